// Divider moves: the drag's repaint on the real window, against the floor (each repainted pixel
// read once and written once in the window's format), with and without a compared picture,
// and at a device pixel ratio of 2.

#include "BenchSupport.h"
#include "Features.h"
#include "Honesty.h"
#include "Registry.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "Parallel.h"
#include "PixelOps.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The frame's rows over the client columns [left, right) with the divider at client column
// split, as pieces (TRowPieces) that point where the frame takes each pixel from: the divider's
// dash in its column, right of the divider columns [c0, c1) from source (source(y) points at
// the pixel of column c0 of row y, or is null where row y has none there), the view's drawing
// elsewhere.
struct ColumnPieces {
    const TBitmap& drawing;
    std::function<const uint8_t*(int y)> source;
    int c0, c1, split, left, right;

    int operator()(int y, TRowPiece* out) const {
        const bool line = split > 0 && split < drawing.Width() && split >= left && split < right;
        int n = 0;
        // Columns [x0, x1) from src (the pixel of column x0), less the divider's column.
        const auto add = [&](int x0, int x1, const uint8_t* src) {
            if (line && split >= x0 && split < x1) {
                if (x0 < split) out[n++] = TRowPiece{x0, split, src};
                if (split + 1 < x1)
                    out[n++] = TRowPiece{split + 1, x1, src + 3 * std::ptrdiff_t(split + 1 - x0)};
            } else if (x0 < x1) {
                out[n++] = TRowPiece{x0, x1, src};
            }
        };
        const uint8_t* d = drawing.ScanLine(y);
        const uint8_t* s = c0 < c1 ? source(y) : nullptr;
        if (s) {
            add(left, c0, d + 3 * std::ptrdiff_t(left));
            add(c0, c1, s);
            add(c1, right, d + 3 * std::ptrdiff_t(c1));
        } else {
            add(left, right, d + 3 * std::ptrdiff_t(left));
        }
        if (line)
            out[n++] =
                TRowPiece{split, split + 1,
                          reinterpret_cast<const uint8_t*>(
                              ((y >> 2) & 1) == 0 ? &split::LineColor1 : &split::LineColor2)};
        return n;
    }
};

// One pass over the rows of the pieces' columns, in bands on the program's threads: before(y0,
// y1), if given, then each pixel of the band read once and written once into store (the
// window's format, client size), as the program's final conversion writes it.
void ConvertColumns(const ColumnPieces& pieces, QImage& store,
                    const std::function<void(int, int)>& before = {}) {
    if (pieces.left >= pieces.right) return;
    uchar* bits = store.bits();
    const qsizetype bpl = store.bytesPerLine();
    const TRowPieces rows = std::cref(pieces);
    ParallelFor(store.height(), RowsPerBand(3 * int64_t(pieces.right - pieces.left)),
                [&](int64_t y0, int64_t y1) {
                    if (before) before(int(y0), int(y1));
                    ConvertPieces(rows, int(y0), int(y1), bits + y0 * bpl, bpl);
                });
}

// The floor of a divider move: the columns the move repaints, each pixel read once from the
// real render cache (right of the divider) or the view's drawing (elsewhere) and written once
// into store.
void FloorOnce(const TBitmap& drawing, const Rects& r, int split, int left, int right,
               QImage& store) {
    const split::TComparison& cmp = Form().Comparison();
    const TBitmap& cache = cmp.CacheBitmap;
    const int x0 = r.shown.Left, y0 = r.shown.Top;
    const int c0 = std::max({split, x0, left}), c1 = std::min(x0 + cache.Width(), right);
    const auto fromCache = [&](int y) -> const uint8_t* {
        return y >= y0 && y < y0 + cache.Height() ? cmp.CacheRow(y - y0) + 3 * size_t(c0 - x0)
                                                  : nullptr;
    };
    ConvertColumns(ColumnPieces{drawing, fromCache, c0, c1, split, left, right}, store);
}

// The repaint of the columns a move changes without a cache: the part right of the divider
// sampled straight from OrgBitmap into the back buffer (column table made per move), then the
// band's columns converted as the floor's, from there and the view's drawing.
void UncachedOnce(const TBitmap& drawing, const Rects& r, int split, int left, int right,
                  QImage& store) {
    const TIEBitmap& org = Form().Comparison().OrgBitmap;
    TBitmap& back = View().BackBuffer();
    const int c0 = std::max({split, r.shown.Left, left}), c1 = std::min(r.shown.Right, right);
    std::vector<uint32_t> offsets(size_t(std::max(0, c1 - c0)));
    for (int c = c0; c < c1; ++c)
        offsets[size_t(c - c0)] =
            3 * uint32_t(SampleIndex(c, r.xDst, r.dxDst, r.xSrc, r.dxSrc, org.Width()));
    const auto inside = [&](int y) { return y >= r.shown.Top && y < r.shown.Bottom; };
    const auto sample = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            if (!inside(y)) continue;
            const uint8_t* row =
                org.ScanLine(SampleIndex(y, r.yDst, r.dyDst, r.ySrc, r.dySrc, org.Height()));
            uint8_t* dst = back.ScanLine(y) + 3 * size_t(c0);
            for (uint32_t o : offsets) {
                std::memcpy(dst, row + o, 3);
                dst += 3;
            }
        }
    };
    const auto sampled = [&](int y) -> const uint8_t* {
        return inside(y) ? back.ScanLine(y) + 3 * size_t(c0) : nullptr;
    };
    ConvertColumns(ColumnPieces{drawing, sampled, c0, c1, split, left, right}, store, sample);
}

// Divider drag: SetSplitPos and the repaint it asks for, with a clean cache.
void DividerMove(benchmark::State& state, ViewSize s, ZoomCase z, Shown what) {
    Prepare(s, z, what);
    const Drag d = GetDrag();
    TImageEnView& view = View();
    const int renders = Form().Comparison().DirtyCount;
    int k = 0;
    for (auto _ : state) {
        Form().Comparison().SetSplitPos(view, (k++ & 1) ? d.b : d.a);
        RepaintRebuilt();
    }
    if (Form().Comparison().DirtyCount != renders) Fail(state, "a divider move rendered the cache");
    Flush();
}

// The divider move's baselines, alternating between the two divider columns as the drag does.
void DividerBaseline(benchmark::State& state, ViewSize s, ZoomCase z, Shown what, bool cached) {
    Prepare(s, z, what);
    const Drag d = GetDrag();
    const Rects r = GetRects();
    TBitmap drawing;
    LeftDrawing(Form(), drawing);
    QImage store(View().ClientWidth(), View().ClientHeight(), BackingStoreFormat());
    int k = 0;
    for (auto _ : state) {
        const int split = (k++ & 1) ? d.splitB : d.splitA;
        if (cached)
            FloorOnce(drawing, r, split, d.left, d.right, store);
        else
            UncachedOnce(drawing, r, split, d.left, d.right, store);
        benchmark::DoNotOptimize(store.constBits());
    }
    // The uncached repaint wrote its own pixels into the back buffer; the next case starts
    // afresh.
    View().Update();
    Flush();
}

// The drag's two frames against the floor and the uncached repaint over the repainted columns;
// with whole, the second frame against the floor's pixels over every column (the view's
// drawing and the cache are what the window shows).
void CheckDivider(THonesty& h, const ViewSize& s, ZoomCase z, Shown what, bool whole) {
    Prepare(s, z, what);
    const std::string name =
        std::string(s.name) + "/" + ZoomCaseName(z) + (what == Shown::Picture ? "" : " (compared)");
    const Drag d = GetDrag();
    const Rects r = GetRects();
    TImageEnView& view = View();
    TBitmap drawing;
    LeftDrawing(Form(), drawing);
    const QImage::Format format = BackingStoreFormat();
    const int w = view.ClientWidth(), ht = view.ClientHeight();
    const QRect columns(d.left, 0, d.right - d.left, ht);
    for (int k = 0; k < 2; ++k) {
        for (int image : {k ? d.a : d.b, k ? d.b : d.a}) {
            Form().Comparison().SetSplitPos(view, image);
            RepaintRebuilt();
        }
        const int split = k ? d.splitB : d.splitA;
        const QImage window = WindowPixels();
        QImage store(w, ht, format);
        store.fill(0);
        FloorOnce(drawing, r, split, d.left, d.right, store);
        h.Same("floor " + name + ": the repainted columns", window, store, columns);
        store.fill(0);
        UncachedOnce(drawing, r, split, d.left, d.right, store);
        h.Same("uncached " + name + ": the repainted columns", window, store, columns);
        if (!whole || k == 0) continue;
        FloorOnce(drawing, r, split, 0, w, store);
        h.Same("the view's drawing and the cache " + name + ": the whole frame", window, store,
               QRect(0, 0, w, ht));
    }
    view.Update();
    RepaintRebuilt();
}

void AddDividerCases(TRegistrar& reg) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms) {
            const std::string suffix = DisplaySuffix(s, z);
            reg.Add("divider" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { DividerMove(st, s, z, Shown::Picture); });
            reg.Add("floor" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { DividerBaseline(st, s, z, Shown::Picture, true); });
            reg.Add("uncached" + suffix, TRepeat::Display, [=](benchmark::State& st) {
                DividerBaseline(st, s, z, Shown::Picture, false);
            });
        }
}

void CheckDividerCases(THonesty& h) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms)
            CheckDivider(h, s, z, Shown::Picture, true);
}

constexpr std::pair<const char*, Shown> kCompared[] = {{"/same", Shown::CompareSame},
                                                       {"/double", Shown::CompareDouble}};

void AddCompareCases(TRegistrar& reg) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms)
            for (auto [tag, what] : kCompared) {
                const std::string suffix = DisplaySuffix(s, z) + tag;
                reg.Add("compare-divider" + suffix, TRepeat::Display,
                        [=, what = what](benchmark::State& st) { DividerMove(st, s, z, what); });
                reg.Add("compare-floor" + suffix, TRepeat::Display,
                        [=, what = what](benchmark::State& st) {
                            DividerBaseline(st, s, z, what, true);
                        });
            }
}

void CheckCompareCases(THonesty& h) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms)
            for (auto [tag, what] : kCompared)
                CheckDivider(h, s, z, what, false);
}

void AddHiDpiCases(TRegistrar& reg) {
    for (const ViewSize& s : kHiDpiSizes)
        for (ZoomCase z : kZooms) {
            const std::string suffix = DisplaySuffix(s, z);
            reg.Add("divider-hidpi" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { DividerMove(st, s, z, Shown::Picture); });
            reg.Add("floor-hidpi" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { DividerBaseline(st, s, z, Shown::Picture, true); });
        }
}

void CheckHiDpiCases(THonesty& h) {
    // The child's cases and floors work in device pixels: the ratio must be the one asked.
    const double ratio = View().devicePixelRatioF();
    if (ratio != 2)
        throw std::runtime_error("the hidpi child runs at a device pixel ratio of " +
                                 std::to_string(ratio) + ", not 2");
    for (const ViewSize& s : kHiDpiSizes)
        for (ZoomCase z : kZooms)
            CheckDivider(h, s, z, Shown::Picture, false);
}

std::vector<std::string> ComparedSuffixes() {
    std::vector<std::string> v;
    for (const std::string& d : DisplaySuffixes())
        for (auto [tag, what] : kCompared)
            v.push_back(d + tag);
    return v;
}

[[maybe_unused]] const bool registered = [] {
    RegisterGroup({"divider", 100, TProcess::Main, CheckDividerCases, AddDividerCases});
    RegisterGoal({"divider-move", "floor", 1.20, 10, TProcess::Main, [](const TResults& r) {
                      return WorstRatio(r, "divider", "floor", DisplaySuffixes());
                  }});
    RegisterGoal({"divider-vs-uncached", "uncached", 0, 20, TProcess::Main, [](const TResults& r) {
                      return WorstRatio(r, "divider", "uncached", DisplaySuffixes());
                  }});
    if constexpr (kHasCompare)
        RegisterGroup({"compare-divider", 400, TProcess::Main, CheckCompareCases, AddCompareCases});
    RegisterGoal({"compare-divider-move", "floor", 1.20, 80, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "compare-divider", "compare-floor", ComparedSuffixes());
                  },
                  kHasCompare});
    if constexpr (kHasHiDpi)
        RegisterGroup({"divider-hidpi", 600, TProcess::HiDpi, CheckHiDpiCases, AddHiDpiCases});
    RegisterGoal({"divider-move-hidpi", "floor", 1.20, 110, TProcess::HiDpi,
                  [](const TResults& r) {
                      return WorstRatio(r, "divider-hidpi", "floor-hidpi",
                                        DisplaySuffixes(kHiDpiSizes));
                  },
                  kHasHiDpi});
    return true;
}();

} // namespace
