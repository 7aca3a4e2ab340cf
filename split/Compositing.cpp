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

// What one rebuild's frame covers, and how the render cache is made for it.
struct TComparison::TFrame {
    TRect shown;          // where the caches lie, client pixels
    TRenderRects inCache; // the render rectangles with the cache's origin
    bool render;          // the render cache is rendered anew
    // The part of the client area this rebuild writes: columns [colLo, colHi), rows [rowLo,
    // rowHi); empty when it writes nothing.
    int colLo, colHi, rowLo, rowHi;
    bool empty;
    // The cache's bands go on into the frame as they are rendered.
    bool bandwise;
    // With smooth reduction, the view's drawing made in the same pass as the cache; or null.
    TBitmap* negativeDrawing;
};

TComparison::TFrame TComparison::BeginFrame(TImageEnView& ieView, TRebuild& rebuild) {
    TFrame f{};
    // The cache holds the visible image only: the render rectangles can be far larger.
    f.shown = ieView.VisibleRect();
    f.inCache = ieView.GetRenderRectangles().Shifted(-f.shown.Left, -f.shown.Top);
    TBitmap& cache = CacheBitmap;
    // A height change alone must render too, or rows below the old cache height would keep
    // the negative right of the divider.
    f.render = Dirty || cache.Width() != f.shown.Width() || cache.Height() != f.shown.Height();
    const TIEBitmap& org = OrgBitmap;
    if (f.render) {
        // A new render may differ anywhere right of the divider.
        rebuild.Widen();
        CacheRows.reset();
        cache.SetSize(f.shown.Width(), f.shown.Height());
        // Transparent pixels blend over the view's background, as on the view's own half,
        // and never over an earlier render. An opaque render covers the whole cache.
        if (org.HasAlphaChannel() || !org.HasPixels() || f.inCache.dxSrc <= 0 ||
            f.inCache.dySrc <= 0)
            FillRect(cache, 0, 0, cache.Width(), cache.Height(), ColorToRGB24(ieView.Background()));
    }
    // What this rebuild shows; outside it the back buffer keeps the last frame, which this
    // handler's own output there already was.
    const TRect area = rebuild.Rect();
    const TBitmap& back = rebuild.BackBuffer();
    f.colLo = std::max(0, area.Left);
    f.colHi = std::min({ieView.ClientWidth(), back.Width(), area.Right});
    f.rowLo = std::max(0, area.Top);
    f.rowHi = std::min({ieView.ClientHeight(), back.Height(), area.Bottom});
    f.empty = f.colLo >= f.colHi || f.rowLo >= f.rowHi;
    // Unless another picture compared needs its own render before any row of the frame is final.
    f.bandwise = f.render && !Comparing() && !f.empty;
    // With smooth reduction, the view's drawing (OrgBitmap's negative) and the cache come from
    // one reading of OrgBitmap when both are rendered anew; else the view's drawing is made
    // now, with every thread, before a band reads it.
    const TIEResampleFilter filter = ieView.RenderFilter();
    f.negativeDrawing = nullptr;
    if (filter != TIEResampleFilter::rfNone) {
        if (f.bandwise && filter == TIEResampleFilter::rfAreaAverage && ViewShowsNegative(ieView))
            f.negativeDrawing = rebuild.TakeDrawingRender();
        if (!f.negativeDrawing) rebuild.DrawRows(0, ieView.ClientHeight());
    }
    // A point-sampled render enlarging the picture writes each repeated row once: the frame's
    // pieces take the others from there.
    if (f.bandwise && filter == TIEResampleFilter::rfNone) {
        CacheRows = std::make_shared<std::vector<const uint8_t*>>(size_t(cache.Height()));
        for (int y = 0; y < cache.Height(); ++y)
            (*CacheRows)[size_t(y)] = cache.ScanLine(y);
    }
    if (f.render && !f.bandwise) {
        org.RenderToTBitmapEx(cache, f.inCache, filter);
        CountRender();
    }
    return f;
}

TRowPieces TComparison::PiecesOf(TImageEnView& ieView, TRebuild& rebuild, const TFrame& f,
                                 bool negativeOfCache) const {
    const int clientWidth = ieView.ClientWidth(), clientHeight = ieView.ClientHeight();
    const TRect area = rebuild.Rect();
    const TBitmap& back = rebuild.BackBuffer();
    const int split = SplitScr(ieView);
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
        for (int c = f.colLo; c < f.colHi; ++c)
            std::memcpy(&own->dashes[3 * size_t(c)], &DashColor(c), 3);
    }
    return FramePieces{own,
                       f.shown,
                       negativeOfCache ? nullptr : &rebuild.Drawing(),
                       negativeOfCache ? &CacheBitmap : nullptr,
                       CacheOf(LeftSide()),
                       CacheOf(RightSide()),
                       &CacheBitmap,
                       CacheRows,
                       !rebuild.Restored(),
                       Horizontal,
                       line,
                       split,
                       f.colLo,
                       f.colHi};
}

void TComparison::DrawBackBuffer(TImageEnView& ieView, TRebuild& rebuild, QLabel& lblBox1) {
    const TFrame f = BeginFrame(ieView, rebuild);
    RenderSides(ieView, rebuild, f.render);
    struct Caption {
        const TComparison& self;
        QLabel& label;
        // Setting an unchanged text would still cost the label a relayout check at every paint.
        ~Caption() {
            const QString text = QString("DirtyCount = %1").arg(self.DirtyCount);
            if (label.text() != text) label.setText(text);
        }
    } caption{*this, lblBox1};
    if (f.empty) return;

    // Where the view left the rebuilt part as the last frame had it, every pixel of it is
    // written here, once, from wherever the new frame takes it. Point-sampled at the same
    // rectangles, the negative of OrgBitmap is then the negative of the cache, pixel for
    // pixel, and the view's drawing is its background around that: both are written from
    // there, and the view need not draw at all.
    const bool negativeOfCache = !rebuild.Restored() &&
                                 ieView.RenderFilter() == TIEResampleFilter::rfNone &&
                                 ViewShowsNegative(ieView);
    if (negativeOfCache) rebuild.DeferDrawing();
    const TRowPieces pieces = PiecesOf(ieView, rebuild, f, negativeOfCache);
    // The negative's half and everything around it come from the cache and rows of their own.
    // The cache changes only at a render, which widens the rebuild first, so the view may write
    // its back buffer from them only when something reads it, and this pass writes only the
    // window. A compared picture's caches change at other times: not with them.
    const bool deferred = negativeOfCache && !Comparing() && rebuild.DeferBackBuffer(pieces);
    // Region and ignored-area outlines over the difference (only while comparing: never deferred).
    const std::vector<TOutline> outlines = Outlines(ieView);
    TBitmap& back = rebuild.BackBuffer();
    const auto rows = [&](int64_t b, int64_t e) {
        const int y0 = f.rowLo + int(b), y1 = f.rowLo + int(e);
        if (deferred) {
            rebuild.ShowPieces(y0, y1);
            return;
        }
        // The view's drawing of these rows, made now if this rebuild leaves it to the bands.
        if (!negativeOfCache) rebuild.DrawRows(y0, y1);
        WritePieces(pieces, y0, y1, f.colLo, f.colHi, back);
        if (!outlines.empty()) DrawOutlines(outlines, back, f.colLo, f.colHi, y0, y1);
        // The band's rows are final: to the window while they are in this core's cache.
        rebuild.ShowRows(y0, y1);
    };
    if (!f.bandwise) {
        // One pass over the rows, in bands for the program's threads.
        ParallelFor(f.rowHi - f.rowLo, RowsPerBand(3 * int64_t(f.colHi - f.colLo)), rows);
        return;
    }
    // Each band of the cache goes on into the frame, and to the window, while it is still in
    // the core's cache.
    const auto band = [&](int y0, int y1) {
        const int b = std::max(y0 + f.shown.Top, f.rowLo), e = std::min(y1 + f.shown.Top, f.rowHi);
        if (b < e) rows(b - f.rowLo, e - f.rowLo);
    };
    const TIEBitmap& org = OrgBitmap;
    const auto [first, end] =
        f.negativeDrawing
            ? org.RenderAveragesWithNegative(CacheBitmap, *f.negativeDrawing, f.shown.Left,
                                             f.shown.Top, f.inCache, band)
            : org.RenderBands(CacheBitmap, f.inCache, band, ieView.RenderFilter(), CacheRows.get());
    CountRender();
    // The rows no band covered: the margins above and below the picture.
    const int coveredLo = std::clamp(first < end ? first + f.shown.Top : f.rowHi, f.rowLo, f.rowHi);
    const int coveredHi = std::clamp(first < end ? end + f.shown.Top : f.rowHi, coveredLo, f.rowHi);
    rows(0, coveredLo - f.rowLo);
    rows(coveredHi - f.rowLo, f.rowHi - f.rowLo);
}

void TComparison::RenderSides(TImageEnView& ieView, TRebuild& rebuild, bool cacheRendered) {
    if (!Comparing()) return;
    // The same rectangles and visible part as the render cache's, so both sides agree.
    const TRect shown = ieView.VisibleRect();
    const TRenderRects inCache = ieView.GetRenderRectangles().Shifted(-shown.Left, -shown.Top);
    const int w = shown.Width(), h = shown.Height();
    TBitmap& other = SideCaches.Other;
    TBitmap& difference = SideCaches.Difference;
    // Only what a side shows is rendered; the other stays stale until it is shown.
    const TSideKind left = LeftSide().Kind, right = RightSide().Kind;
    const auto stale = [&](bool shows, bool& dirty, const TBitmap& cache) {
        dirty = dirty || cacheRendered;
        return shows && (dirty || cache.Width() != w || cache.Height() != h);
    };
    const bool otherStale =
        stale(left == TSideKind::Other || right == TSideKind::Other, SideCaches.OtherDirty, other);
    const bool differenceStale =
        stale(left == TSideKind::Difference, SideCaches.DifferenceDirty, difference);
    if (otherStale) {
        other.SetSize(w, h);
        if (Other.Bitmap.HasAlphaChannel() || inCache.Empty())
            FillRect(other, 0, 0, w, h, ColorToRGB24(ieView.Background()));
        Other.Bitmap.RenderMappedToTBitmap(other, inCache, OrgBitmap.Width(), OrgBitmap.Height(),
                                           ieView.RenderFilter());
        SideCaches.OtherDirty = false;
    }
    if (differenceStale) {
        difference.SetSize(w, h);
        if (ModePicture)
            measure::RenderModePicture(*ModePicture, difference, inCache);
        else
            difference.Fill(TRGB24{});
        SideCaches.DifferenceDirty = false;
    }
    // A new render may differ anywhere on its side.
    if (otherStale || differenceStale) rebuild.Widen();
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
