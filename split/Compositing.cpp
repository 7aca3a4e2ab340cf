#include "Comparison.h"

#include "Bitmap.h"
#include "Blend.h"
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
// background, and the dashed row of a horizontal divider or separator (client columns).
struct FrameRows {
    std::vector<uint8_t> background, dashes;
};

// How the frame shows the sides now (TDisplayMode, and Tab held).
enum class TFrameKind {
    Wipe,  // the left side before the divider, the right side from it on
    Whole, // one side over the whole view
    Panes, // each pane one side, at the view's one geometry
    Blend, // the blend of the two
};

// Where a frame's sides take their pixels: the caches at the view's geometry (pane pixels), the
// render cache's negative for a side without a cache, or the view's drawing.
struct FrameSources {
    std::shared_ptr<const FrameRows> own;
    TRect shown;             // where the caches lie, pane pixels
    const TBitmap* drawing;  // the fill around the caches, pane size; null: the background
    const TBitmap* negative; // the cache whose negative a side without a cache shows, or null
    // The render cache, and where its rows are held (null: in their places).
    const TBitmap* renderCache;
    std::shared_ptr<const std::vector<const uint8_t*>> renderCacheRows;

    // Row r of a cache (0 <= r < its height), wherever it is held.
    const uint8_t* Row(const TBitmap* cache, int r) const {
        return cache == renderCache && renderCacheRows ? (*renderCacheRows)[size_t(r)]
                                                       : cache->ScanLine(r);
    }
};

// The frame of one rebuild as pieces of rows (TRowPieces): the sides' caches, the negative of
// the cache, the view's drawing or the background around them, the divider or the separator. It
// holds its own rows, so that it stays valid after the handler returns as long as the caches
// are unchanged.
struct FramePieces {
    FrameSources from;
    const TBitmap* leftCache; // for Whole, the side shown
    const TBitmap* rightCache;
    bool fill;       // every pixel of the rebuild is written, not only the caches' parts
    TFrameKind kind; // Wipe, Whole or Panes (a blend is BlendFrame's)
    TPanes panes;
    bool horizontal, line;
    int split, colLo, colHi;

    int operator()(int y, TRowPiece* out) const {
        int n = 0;
        const auto add = [&](int x0, int x1, const uint8_t* src, bool flip) {
            if (x0 < x1) out[n++] = TRowPiece{x0, x1, src, flip};
        };
        const TRect& shown = from.shown;
        const uint8_t* background = from.own->background.data();
        // Client columns [x0, x1) of the pane at client pixel o, its pane row ly, from a side's
        // cache where it has pixels (none: the side shows the view's drawing, or the cache's
        // negative), else from the drawing (or the background) when the rebuild is filled.
        const auto part = [&](int x0, int x1, const TBitmap* cache, QPoint o, int ly) {
            if (x0 >= x1) return;
            const bool flip = !cache && from.negative;
            if (flip) cache = from.negative;
            const int64_t left = int64_t(o.x()) + shown.Left;
            int c0 = x1, c1 = x1;
            if (cache && ly >= shown.Top && ly - shown.Top < cache->Height()) {
                c0 = int(std::clamp<int64_t>(left, x0, x1));
                c1 = int(std::clamp<int64_t>(
                    std::min<int64_t>(int64_t(o.x()) + shown.Right, left + cache->Width()), c0,
                    x1));
                if (c0 < c1)
                    add(c0, c1, from.Row(cache, ly - shown.Top) + 3 * (c0 - left), flip);
                else
                    c0 = c1 = x1;
            }
            if (!fill) return;
            // Client column x of the fill.
            const auto at = [&](int x) {
                return from.drawing ? from.drawing->ScanLine(ly) + 3 * std::ptrdiff_t(x - o.x())
                                    : background + 3 * std::ptrdiff_t(x);
            };
            add(x0, c0, at(x0), false);
            add(c1, x1, at(c1), false);
        };
        const auto dash = [&](int x0, int x1) {
            if (horizontal || panes.Layout == TPaneLayout::Rows)
                add(x0, x1, from.own->dashes.data() + 3 * std::ptrdiff_t(x0), false);
            else
                add(x0, x1, reinterpret_cast<const uint8_t*>(&DashColor(y)), false);
        };
        const auto gap = [&](int x0, int x1) {
            if (fill) add(x0, x1, background + 3 * std::ptrdiff_t(x0), false);
        };
        if (kind == TFrameKind::Whole) {
            part(colLo, colHi, leftCache, QPoint(), y);
        } else if (kind == TFrameKind::Panes) {
            const TRect a = panes.Rect(0), b = panes.Rect(1);
            const int sep = panes.Separator();
            if (panes.Layout == TPaneLayout::Columns) {
                const auto clip = [&](int x) { return std::clamp(x, colLo, colHi); };
                part(clip(a.Left), clip(a.Right), leftCache, panes.Origin(0), y);
                dash(clip(sep), clip(sep + 1));
                gap(clip(sep + 1), clip(b.Left));
                part(clip(b.Left), clip(b.Right), rightCache, panes.Origin(1), y);
            } else if (y < a.Bottom) {
                part(colLo, colHi, leftCache, panes.Origin(0), y);
            } else if (y == sep) {
                dash(colLo, colHi);
            } else if (y >= b.Top) {
                part(colLo, colHi, rightCache, panes.Origin(1), y - b.Top);
            } else {
                gap(colLo, colHi);
            }
        } else if (horizontal) {
            if (line && y == split)
                dash(colLo, colHi);
            else
                part(colLo, colHi, y < split ? leftCache : rightCache, QPoint(), y);
        } else if (line) {
            // The divider's column lies inside [colLo, colHi).
            part(colLo, split, leftCache, QPoint(), y);
            dash(split, split + 1);
            part(split + 1, colHi, rightCache, QPoint(), y);
        } else {
            const int cut = std::clamp(split, colLo, colHi);
            part(colLo, cut, leftCache, QPoint(), y);
            part(cut, colHi, rightCache, QPoint(), y);
        }
        return n;
    }
};

// The blend's frame: inside the caches' rectangle each pixel the blend of the two sides'
// (Blend.h), the background elsewhere (where both sides show it). One pane.
struct BlendFrame {
    FrameSources from;
    const TBitmap* leftCache;
    const TBitmap* rightCache;
    int percent, width;

    // A side's pixel at client column shown.Left of row y (inside the caches' rows), and
    // whether it is to be flipped (the negative).
    const uint8_t* Source(const TBitmap* cache, int y, bool& flip) const {
        flip = !cache && from.negative;
        if (flip) cache = from.negative;
        if (!cache) return from.drawing->ScanLine(y) + 3 * std::ptrdiff_t(from.shown.Left);
        return from.Row(cache, y - from.shown.Top);
    }
    bool Inside(int y) const { return y >= from.shown.Top && y < from.shown.Bottom; }
    // Client columns [x0, x1) of row y (inside), x0 and x1 within the caches' columns.
    void BlendRow(int y, int x0, int x1, uint8_t* to) const {
        bool fl, fr;
        const uint8_t* l = Source(leftCache, y, fl);
        const uint8_t* r = Source(rightCache, y, fr);
        const std::ptrdiff_t at = 3 * std::ptrdiff_t(x0 - from.shown.Left);
        BlendBytes(to, l + at, fl, r + at, fr, 3 * size_t(x1 - x0), percent);
    }

    void Write(int y0, int y1, int x0, int x1, TBitmap& to) const {
        const uint8_t* bg = from.own->background.data();
        const auto background = [&](uint8_t* row, int a, int b) {
            if (a < b)
                std::memcpy(row + 3 * std::ptrdiff_t(a), bg + 3 * std::ptrdiff_t(a),
                            3 * size_t(b - a));
        };
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = to.ScanLine(y);
            if (!Inside(y)) {
                background(row, x0, x1);
                continue;
            }
            const int a = std::clamp(from.shown.Left, x0, x1);
            const int b = std::clamp(from.shown.Right, a, x1);
            background(row, x0, a);
            if (a < b) BlendRow(y, a, b, row + 3 * std::ptrdiff_t(a));
            background(row, b, x1);
        }
    }

    // Each row blended into a row of its own while it is in the core's cache, then converted.
    void Convert(int y0, int y1, uchar* dest, qsizetype bpl) const {
        const TRect& s = from.shown;
        std::vector<uint8_t> blended(3 * size_t(std::max(s.Width(), 0)));
        const uint8_t* bg = from.own->background.data();
        bool inside = false;
        const TRowPieces row = [&](int, TRowPiece* out) {
            if (!inside) {
                out[0] = TRowPiece{0, width, bg};
                return 1;
            }
            out[0] = TRowPiece{0, s.Left, bg};
            out[1] = TRowPiece{s.Left, s.Right, blended.data()};
            out[2] = TRowPiece{s.Right, width, bg + 3 * std::ptrdiff_t(s.Right)};
            return 3;
        };
        for (int y = y0; y < y1; ++y, dest += bpl) {
            inside = Inside(y) && s.Left < s.Right;
            if (inside) BlendRow(y, s.Left, s.Right, blended.data());
            ConvertPieces(row, y, y + 1, dest, bpl);
        }
    }
};

} // namespace

// What one rebuild's frame covers, and how the render cache is made for it.
struct TComparison::TFrame {
    TRect shown;          // where the caches lie, pane pixels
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
        if (!f.negativeDrawing) rebuild.DrawRows(0, ieView.PaneHeight());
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

struct TComparison::TFrameShows {
    TFrameKind kind;
    // The sides: before and after the divider, the two panes, the blend's left and right; for
    // Whole, first.
    TSideContent first, second;
};

TComparison::TFrameShows TComparison::FrameShows() const {
    const TSideContent left = LeftSide(), right = RightSide();
    switch (Display) {
    case TDisplayMode::Wipe:
        return HoldingLeft ? TFrameShows{TFrameKind::Whole, left, left}
                           : TFrameShows{TFrameKind::Wipe, left, right};
    case TDisplayMode::SideBySide:
        return {TFrameKind::Panes, left, HoldingLeft ? left : right};
    case TDisplayMode::Blend:
        return HoldingLeft ? TFrameShows{TFrameKind::Whole, left, left}
                           : TFrameShows{TFrameKind::Blend, left, right};
    case TDisplayMode::Flicker: {
        const TSideContent& shown = HoldingLeft || FlickerShowsLeft ? left : right;
        return {TFrameKind::Whole, shown, shown};
    }
    }
    return {TFrameKind::Wipe, left, right};
}

TFrameRows TComparison::RowsOf(TImageEnView& ieView, TRebuild& rebuild, const TFrame& f,
                               const TFrameShows& shows, bool negativeOfCache) const {
    const int clientWidth = ieView.ClientWidth(), clientHeight = ieView.ClientHeight();
    const TRect area = rebuild.Rect();
    const TBitmap& back = rebuild.BackBuffer();
    const TPanes panes = ieView.Panes();
    const int split = SplitScr(ieView);
    const bool line = shows.kind == TFrameKind::Wipe && split > 0 &&
                      (Horizontal ? split < clientHeight && split < back.Height() &&
                                        split >= area.Top && split < area.Bottom
                                  : split < clientWidth && split < back.Width() &&
                                        split >= area.Left && split < area.Right);
    const auto own = std::make_shared<FrameRows>();
    if (negativeOfCache || shows.kind == TFrameKind::Panes || shows.kind == TFrameKind::Blend) {
        own->background.resize(3 * size_t(clientWidth));
        FillPixels(own->background.data(), size_t(clientWidth), ColorToRGB24(ieView.Background()));
    }
    if ((line && Horizontal) || panes.Layout == TPaneLayout::Rows) {
        own->dashes.resize(3 * size_t(clientWidth));
        for (int c = f.colLo; c < f.colHi; ++c)
            std::memcpy(&own->dashes[3 * size_t(c)], &DashColor(c), 3);
    }
    const FrameSources from{own,
                            f.shown,
                            negativeOfCache ? nullptr : &rebuild.Drawing(),
                            negativeOfCache ? &CacheBitmap : nullptr,
                            &CacheBitmap,
                            CacheRows};
    const TBitmap* first = CacheOf(shows.first);
    const TBitmap* second = CacheOf(shows.second);
    if (shows.kind != TFrameKind::Blend)
        return TFrameRows::Of(FramePieces{from, first, second, !rebuild.Restored(), shows.kind,
                                          panes, Horizontal, line, split, f.colLo, f.colHi});
    const auto blend = std::make_shared<const BlendFrame>(
        BlendFrame{from, first, second, BlendPercent, clientWidth});
    return TFrameRows{
        [blend](int y0, int y1, int x0, int x1, TBitmap& to) { blend->Write(y0, y1, x0, x1, to); },
        [blend](int y0, int y1, uchar* dest, qsizetype bpl) { blend->Convert(y0, y1, dest, bpl); }};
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
    // Two panes above and below each other take the same rows of the drawing: it is drawn
    // before the bands, which then only read it.
    const TPanes panes = ieView.Panes();
    const bool drawByBand = !negativeOfCache && panes.Layout != TPaneLayout::Rows;
    if (!negativeOfCache && !drawByBand)
        ParallelFor(ieView.PaneHeight(), RowsPerBand(3 * int64_t(ieView.PaneWidth())),
                    [&](int64_t b, int64_t e) { rebuild.DrawRows(int(b), int(e)); });
    const TFrameShows shows = FrameShows();
    const TFrameRows frame = RowsOf(ieView, rebuild, f, shows, negativeOfCache);
    // Region and ignored-area outlines over the difference, and the cross side by side: drawn
    // over the rows, never deferred.
    const std::vector<TOutline> outlines = Outlines(ieView);
    const std::vector<TMark> cross = CrossMarks(ieView);
    // Everything comes from the caches and rows of the frame's own. The caches change only at
    // a render, which widens the rebuild first, or at an Open, which writes the back buffer
    // first, so the view may write its back buffer from them only when something reads it, and
    // this pass writes only the window. The wipe of a compared picture writes its back buffer
    // as it always has.
    const bool deferred =
        negativeOfCache &&
        (shows.kind == TFrameKind::Wipe ? !Comparing() : outlines.empty() && cross.empty()) &&
        rebuild.DeferBackBuffer(frame);
    TBitmap& back = rebuild.BackBuffer();
    const auto rows = [&](int64_t b, int64_t e) {
        const int y0 = f.rowLo + int(b), y1 = f.rowLo + int(e);
        if (deferred) {
            rebuild.ShowPieces(y0, y1);
            return;
        }
        // The view's drawing of these rows, made now if this rebuild leaves it to the bands.
        if (drawByBand) rebuild.DrawRows(y0, y1);
        frame.Write(y0, y1, f.colLo, f.colHi, back);
        if (!outlines.empty()) DrawOutlines(outlines, back, f.colLo, f.colHi, y0, y1);
        for (const TMark& m : cross)
            if (m.At.y() >= y0 && m.At.y() < y1 && m.At.x() >= f.colLo && m.At.x() < f.colHi)
                std::memcpy(back.ScanLine(m.At.y()) + 3 * std::ptrdiff_t(m.At.x()), &m.Color, 3);
        // The band's rows are final: to the window while they are in this core's cache.
        rebuild.ShowRows(y0, y1);
    };
    if (!f.bandwise) {
        // One pass over the rows, in bands for the program's threads.
        ParallelFor(f.rowHi - f.rowLo, RowsPerBand(3 * int64_t(f.colHi - f.colLo)), rows);
        return;
    }
    // The client row of each pane's row 0: a band of the cache goes to each pane.
    std::vector<int> origins{0};
    if (panes.Layout == TPaneLayout::Rows) origins.push_back(panes.Origin(1).y());
    // Each band of the cache goes on into the frame, and to the window, while it is still in
    // the core's cache.
    const auto band = [&](int y0, int y1) {
        for (const int o : origins) {
            const int b = std::max(o + y0 + f.shown.Top, f.rowLo);
            const int e = std::min(o + y1 + f.shown.Top, f.rowHi);
            if (b < e) rows(b - f.rowLo, e - f.rowLo);
        }
    };
    const TIEBitmap& org = OrgBitmap;
    const auto [first, end] =
        f.negativeDrawing
            ? org.RenderAveragesWithNegative(CacheBitmap, *f.negativeDrawing, f.shown.Left,
                                             f.shown.Top, f.inCache, band)
            : org.RenderBands(CacheBitmap, f.inCache, band, ieView.RenderFilter(), CacheRows.get());
    CountRender();
    // The rows no band covered: the margins above and below the picture in each pane.
    int next = f.rowLo;
    for (const int o : origins) {
        const int lo = std::clamp(first < end ? o + first + f.shown.Top : f.rowHi, next, f.rowHi);
        const int hi = std::clamp(first < end ? o + end + f.shown.Top : f.rowHi, lo, f.rowHi);
        rows(next - f.rowLo, lo - f.rowLo);
        next = hi;
    }
    rows(next - f.rowLo, f.rowHi - f.rowLo);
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
