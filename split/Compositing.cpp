#include "Comparison.h"

#include "Bitmap.h"
#include "ImageEnView.h"
#include "Modes.h"
#include "Parallel.h"
#include "PixelOps.h"

#include <QLabel>
#include <QString>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace split {

namespace {

// Rows the frame's pieces may point into besides the caches and the view's drawing: the
// background, and the dashed row of a horizontal divider (client columns).
struct FrameRows {
    std::vector<uint8_t> background, dashes;
};

// The frame of one rebuild as pieces of rows (TRowPieces): the sides' caches, the negative of
// the cache, the view's drawing or the background around them, the divider. It holds its own
// rows, so that it stays valid after the handler returns as long as the caches are unchanged.
struct FramePieces {
    std::shared_ptr<const FrameRows> own;
    TRect shown;             // where the caches lie, client pixels
    const TBitmap* drawing;  // the fill around the caches; null: the background
    const TBitmap* negative; // the cache whose negative a side without a cache shows, or null
    const TBitmap* leftCache;
    const TBitmap* rightCache;
    // The render cache, and where its rows are held (null: in their places).
    const TBitmap* renderCache;
    std::shared_ptr<const std::vector<const uint8_t*>> renderCacheRows;
    bool fill; // every pixel of the rebuild is written, not only the caches' parts
    bool horizontal, line;
    int split, colLo, colHi;

    int operator()(int y, TRowPiece* out) const {
        int n = 0;
        const auto add = [&](int x0, int x1, const uint8_t* src, bool flip) {
            if (x0 < x1) out[n++] = TRowPiece{x0, x1, src, flip};
        };
        // Client columns [x0, x1) from a side's cache where it has pixels (none: the side shows
        // the view's drawing, or the cache's negative), else from the drawing (or the
        // background) when the rebuild is filled.
        const auto part = [&](int x0, int x1, const TBitmap* cache) {
            if (x0 >= x1) return;
            const bool flip = !cache && negative;
            if (flip) cache = negative;
            int c0 = x1, c1 = x1;
            if (cache && y >= shown.Top && y - shown.Top < cache->Height()) {
                c0 = std::clamp(shown.Left, x0, x1);
                c1 = int(std::clamp<int64_t>(
                    std::min<int64_t>(shown.Right, int64_t(shown.Left) + cache->Width()), c0, x1));
                if (c0 < c1) {
                    const int r = y - shown.Top;
                    const uint8_t* row = cache == renderCache && renderCacheRows
                                             ? (*renderCacheRows)[size_t(r)]
                                             : cache->ScanLine(r);
                    add(c0, c1, row + 3 * std::ptrdiff_t(c0 - shown.Left), flip);
                } else
                    c0 = c1 = x1;
            }
            if (!fill) return;
            const uint8_t* d = drawing ? drawing->ScanLine(y) : own->background.data();
            add(x0, c0, d + 3 * std::ptrdiff_t(x0), false);
            add(c1, x1, d + 3 * std::ptrdiff_t(c1), false);
        };
        if (horizontal) {
            if (line && y == split)
                add(colLo, colHi, own->dashes.data() + 3 * std::ptrdiff_t(colLo), false);
            else
                part(colLo, colHi, y < split ? leftCache : rightCache);
        } else if (line) {
            // The divider's column lies inside [colLo, colHi).
            part(colLo, split, leftCache);
            add(split, split + 1, reinterpret_cast<const uint8_t*>(&DashColor(y)), false);
            part(split + 1, colHi, rightCache);
        } else {
            const int cut = std::clamp(split, colLo, colHi);
            part(colLo, cut, leftCache);
            part(cut, colHi, rightCache);
        }
        return n;
    }
};

} // namespace

void TComparison::DrawBackBuffer(TImageEnView& ieView, TRebuild& rebuild, QLabel& lblBox1) {
    int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    ieView.GetRenderRectangles(xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
    // The cache holds the visible image only: the render rectangles can be far larger.
    const TRect shown = ieView.VisibleRect();

    TBitmap& cache = CacheBitmap;
    // A height change alone must render too, or rows below the old cache height would keep
    // the negative right of the divider.
    const bool render = Dirty || cache.Width() != shown.Width() || cache.Height() != shown.Height();
    const TIEBitmap& org = OrgBitmap;
    if (render) {
        // A new render may differ anywhere right of the divider.
        rebuild.Widen();
        CacheRows.reset();
        cache.SetSize(shown.Width(), shown.Height());
        // Transparent pixels blend over the view's background, as on the view's own half,
        // and never over an earlier render. An opaque render covers the whole cache.
        if (org.HasAlphaChannel() || !org.HasPixels() || dxSrc <= 0 || dySrc <= 0)
            FillRect(cache, 0, 0, cache.Width(), cache.Height(), ColorToRGB24(ieView.Background()));
    }
    // What this rebuild shows; outside it the back buffer keeps the last frame, which this
    // handler's own output there already was.
    const TRect area = rebuild.Rect();
    TBitmap& back = rebuild.BackBuffer();
    const int clientWidth = ieView.ClientWidth(), clientHeight = ieView.ClientHeight();
    const int colLo = std::max(0, area.Left),
              colHi = std::min({clientWidth, back.Width(), area.Right});
    const int rowLo = std::max(0, area.Top),
              rowHi = std::min({clientHeight, back.Height(), area.Bottom});
    const bool empty = colLo >= colHi || rowLo >= rowHi;
    // The cache's bands go on into the frame as they are rendered, unless another picture
    // compared needs its own render before any row of the frame is final.
    const bool bandwise = render && !Comparing() && !empty;
    // With smooth reduction, the view's drawing (OrgBitmap's negative) and the cache come from
    // one reading of OrgBitmap when both are rendered anew; else the view's drawing is made
    // now, with every thread, before a band reads it.
    TBitmap* negativeDrawing = nullptr;
    if (ieView.RenderFilter() != TIEResampleFilter::rfNone) {
        if (bandwise && ieView.RenderFilter() == TIEResampleFilter::rfAreaAverage &&
            ViewShowsNegative(ieView))
            negativeDrawing = rebuild.TakeDrawingRender();
        if (!negativeDrawing) rebuild.DrawRows(0, ieView.ClientHeight());
    }
    // A point-sampled render enlarging the picture writes each repeated row once: the frame's
    // pieces take the others from there.
    if (bandwise && ieView.RenderFilter() == TIEResampleFilter::rfNone) {
        CacheRows = std::make_shared<std::vector<const uint8_t*>>(size_t(cache.Height()));
        for (int y = 0; y < cache.Height(); ++y)
            (*CacheRows)[size_t(y)] = cache.ScanLine(y);
    }
    if (render && !bandwise) {
        org.RenderToTBitmapEx(cache, xDst - shown.Left, yDst - shown.Top, dxDst, dyDst, xSrc, ySrc,
                              dxSrc, dySrc, ieView.RenderFilter());
        CountRender();
    }
    RenderSides(ieView, rebuild, render);
    struct Caption {
        const TComparison& self;
        QLabel& label;
        // Setting an unchanged text would still cost the label a relayout check at every paint.
        ~Caption() {
            const QString text = QString("DirtyCount = %1").arg(self.DirtyCount);
            if (label.text() != text) label.setText(text);
        }
    } caption{*this, lblBox1};
    if (empty) return;

    const int split = SplitScr(ieView);
    const TBitmap& drawing = rebuild.Drawing();
    // Where the view left the rebuilt part as the last frame had it, every pixel of it is
    // written here, once, from wherever the new frame takes it.
    const bool fill = !rebuild.Restored();
    // Point-sampled at the same rectangles, the negative of OrgBitmap is the negative of the
    // cache, pixel for pixel, and the view's drawing is its background around that: both are
    // written from there, and the view need not draw at all.
    const bool negativeOfCache =
        fill && ieView.RenderFilter() == TIEResampleFilter::rfNone && ViewShowsNegative(ieView);
    if (negativeOfCache) rebuild.DeferDrawing();
    const auto own = std::make_shared<FrameRows>();
    if (negativeOfCache) {
        own->background.resize(3 * size_t(clientWidth));
        FillPixels(own->background.data(), size_t(clientWidth), ColorToRGB24(ieView.Background()));
    }
    const bool line = split > 0 && (Horizontal ? split < clientHeight && split < back.Height() &&
                                                     split >= area.Top && split < area.Bottom
                                               : split < clientWidth && split < back.Width() &&
                                                     split >= area.Left && split < area.Right);
    if (line && Horizontal) {
        own->dashes.resize(3 * size_t(clientWidth));
        for (int c = colLo; c < colHi; ++c)
            std::memcpy(&own->dashes[3 * size_t(c)], &DashColor(c), 3);
    }
    const TRowPieces pieces = FramePieces{own,
                                          shown,
                                          negativeOfCache ? nullptr : &drawing,
                                          negativeOfCache ? &CacheBitmap : nullptr,
                                          CacheOf(LeftSide()),
                                          CacheOf(RightSide()),
                                          &CacheBitmap,
                                          CacheRows,
                                          fill,
                                          Horizontal,
                                          line,
                                          split,
                                          colLo,
                                          colHi};
    // The negative's half and everything around it come from the cache and rows of their own.
    // The cache changes only at a render, which widens the rebuild first, so the view may write
    // its back buffer from them only when something reads it, and this pass writes only the
    // window. A compared picture's caches change at other times: not with them.
    const bool deferred = negativeOfCache && !Comparing() && rebuild.DeferBackBuffer(pieces);
    // Region and ignored-area outlines over the difference (only while comparing: never deferred).
    const std::vector<TOutline> outlines = Outlines(ieView);
    const auto rows = [&](int64_t b, int64_t e) {
        const int y0 = rowLo + int(b), y1 = rowLo + int(e);
        if (deferred) {
            rebuild.ShowPieces(y0, y1);
            return;
        }
        // The view's drawing of these rows, made now if this rebuild leaves it to the bands.
        if (!negativeOfCache) rebuild.DrawRows(y0, y1);
        WritePieces(pieces, y0, y1, colLo, colHi, back);
        if (!outlines.empty()) DrawOutlines(outlines, back, colLo, colHi, y0, y1);
        // The band's rows are final: to the window while they are in this core's cache.
        rebuild.ShowRows(y0, y1);
    };
    if (bandwise) {
        // Each band of the cache goes on into the frame, and to the window, while it is still
        // in the core's cache.
        const auto band = [&](int y0, int y1) {
            const int b = std::max(y0 + shown.Top, rowLo), e = std::min(y1 + shown.Top, rowHi);
            if (b < e) rows(b - rowLo, e - rowLo);
        };
        const auto [first, end] =
            negativeDrawing
                ? org.RenderAveragesWithNegative(cache, *negativeDrawing, shown.Left, shown.Top,
                                                 xDst - shown.Left, yDst - shown.Top, dxDst, dyDst,
                                                 xSrc, ySrc, dxSrc, dySrc, band)
                : org.RenderBands(cache, xDst - shown.Left, yDst - shown.Top, dxDst, dyDst, xSrc,
                                  ySrc, dxSrc, dySrc, band, ieView.RenderFilter(), CacheRows.get());
        CountRender();
        // The rows no band covered: the margins above and below the picture.
        const int coveredLo = std::clamp(first < end ? first + shown.Top : rowHi, rowLo, rowHi);
        const int coveredHi = std::clamp(first < end ? end + shown.Top : rowHi, coveredLo, rowHi);
        rows(0, coveredLo - rowLo);
        rows(coveredHi - rowLo, rowHi - rowLo);
        return;
    }
    // One pass over the rows, in bands for the program's threads.
    ParallelFor(rowHi - rowLo, RowsPerBand(3 * int64_t(colHi - colLo)), rows);
}

void TComparison::RenderSides(TImageEnView& ieView, TRebuild& rebuild, bool cacheRendered) {
    if (!Comparing()) {
        SideCaches.Dirty = false;
        return;
    }
    // The same rectangles and visible part as the render cache's, so both sides agree.
    int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    ieView.GetRenderRectangles(xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
    const TRect shown = ieView.VisibleRect();
    const int w = shown.Width(), h = shown.Height();
    TBitmap& other = SideCaches.Other;
    TBitmap& difference = SideCaches.Difference;
    const bool diff = LeftSide().Kind == TSideKind::Difference;
    const bool stale = cacheRendered || SideCaches.Dirty || other.Width() != w ||
                       other.Height() != h ||
                       (diff && (difference.Width() != w || difference.Height() != h));
    if (!stale) return;
    other.SetSize(w, h);
    if (Other.Bitmap.HasAlphaChannel() || dxSrc <= 0 || dySrc <= 0)
        FillRect(other, 0, 0, w, h, ColorToRGB24(ieView.Background()));
    Other.Bitmap.RenderMappedToTBitmap(other, xDst - shown.Left, yDst - shown.Top, dxDst, dyDst,
                                       xSrc, ySrc, dxSrc, dySrc, OrgBitmap.Width(),
                                       OrgBitmap.Height(), ieView.RenderFilter());
    if (diff) {
        difference.SetSize(w, h);
        if (ModePicture)
            measure::RenderModePicture(*ModePicture, difference, xDst - shown.Left,
                                       yDst - shown.Top, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
        else
            difference.Fill(TRGB24{});
    }
    SideCaches.Dirty = false;
    // A new render may differ anywhere on either side.
    rebuild.Widen();
}

const uint8_t* TComparison::CacheRow(int y) const {
    return CacheRows ? (*CacheRows)[size_t(y)] : CacheBitmap.ScanLine(y);
}

bool TComparison::ViewShowsNegative(const TImageEnView& ieView) const {
    const TIEBitmap& shown = *ieView.IEBitmap();
    return NegativeGeneration == ieView.ImageGeneration() && OrgBitmap.AveragesWithNegative() &&
           shown.AveragesWithNegative() && shown.Width() == OrgBitmap.Width() &&
           shown.Height() == OrgBitmap.Height();
}

void TComparison::CountRender() {
    Dirty = false;
    ++DirtyCount;
}

} // namespace split
