// The ways of looking beside the wipe: a step of the blend's weight and a switch of the flicker,
// each repainted from the caches, against a floor that reads the caches it needs once and writes
// the window's pixels once (one pass, as the divider's floor); and a zoom side by side against
// the nearest pass into both panes, held to the zoom's goal.

#include "BenchSupport.h"
#include "Features.h"
#include "Honesty.h"
#include "Registry.h"

#include "Bitmap.h"
#include "Blend.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "Parallel.h"
#include "PixelOps.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The modes as SetLook takes them.
constexpr int kWipe = 0, kSideBySide = 1, kBlend = 2, kFlicker = 3;

// What the two sides show: the picture's negative and the picture, or the picture compared with
// another of the same size and the picture.
constexpr std::pair<const char*, Shown> kShown[] = {{"/negative", Shown::Picture},
                                                    {"/same", Shown::CompareSame}};

std::vector<std::string> LookingSuffixes() {
    std::vector<std::string> v;
    for (const std::string& d : DisplaySuffixes())
        for (auto [tag, what] : kShown)
            v.push_back(d + tag);
    return v;
}

// Where a side's rows are for the frame: a cache (rows of the render cache as it holds them),
// and whether they are flipped (the negative is the render cache's).
struct SideRows {
    const TBitmap* cache;
    bool flip;
    const uint8_t* Row(int r) const {
        const split::TComparison& c = Form().Comparison();
        return cache == &c.CacheBitmap ? c.CacheRow(r) : cache->ScanLine(r);
    }
};

SideRows Side(bool left) {
    const split::TComparison& c = Form().Comparison();
    if (c.Swapped() || c.ShowDifference)
        throw std::logic_error("the looking cases need the negative or the compared picture left");
    if (!left) return {&c.CacheBitmap, false};
    return c.Comparing() ? SideRows{&c.SideCaches.Other, false} : SideRows{&c.CacheBitmap, true};
}

// One pass over the window's rows, in bands on the program's threads: each row's pieces (the
// background outside the caches' rectangle, and what inside(y, row) gives inside it, a row of
// the rectangle's width) converted into store, the window's format.
void OnePass(const Rects& r, TRGB24 background, QImage& store,
             const std::function<TRowPiece(int y, std::vector<uint8_t>& scratch)>& inside) {
    const int w = store.width();
    const TRect s = r.shown;
    std::vector<uint8_t> bg(3 * size_t(w));
    FillPixels(bg.data(), size_t(w), background);
    uchar* bits = store.bits();
    const qsizetype bpl = store.bytesPerLine();
    ParallelFor(store.height(), RowsPerBand(3 * int64_t(w)), [&](int64_t b, int64_t e) {
        std::vector<uint8_t> scratch(3 * size_t(s.Width()));
        TRowPiece middle;
        bool in = false;
        const TRowPieces row = [&](int, TRowPiece* out) {
            if (!in) {
                out[0] = TRowPiece{0, w, bg.data()};
                return 1;
            }
            out[0] = TRowPiece{0, s.Left, bg.data()};
            out[1] = middle;
            out[2] = TRowPiece{s.Right, w, bg.data() + 3 * size_t(s.Right)};
            return 3;
        };
        for (int y = int(b); y < int(e); ++y) {
            in = y >= s.Top && y < s.Bottom && s.Left < s.Right;
            if (in) middle = inside(y, scratch);
            ConvertPieces(row, y, y + 1, bits + y * bpl, bpl);
        }
    });
}

// The blend's floor: both sides' cache rows read once, blended (the program's arithmetic) into a
// row that stays in the core's cache, and written once as the window's pixels.
void BlendFloorOnce(const Rects& r, int percent, TRGB24 background, QImage& store) {
    const SideRows left = Side(true), right = Side(false);
    const TRect s = r.shown;
    OnePass(r, background, store, [&](int y, std::vector<uint8_t>& scratch) {
        split::BlendBytes(scratch.data(), left.Row(y - s.Top), left.flip, right.Row(y - s.Top),
                          right.flip, scratch.size(), percent);
        return TRowPiece{s.Left, s.Right, scratch.data()};
    });
}

// The flicker's floor: the shown side's cache rows read once and written once as the window's
// pixels.
void FlickerFloorOnce(const Rects& r, bool left, TRGB24 background, QImage& store) {
    const SideRows side = Side(left);
    const TRect s = r.shown;
    OnePass(r, background, store, [&](int y, std::vector<uint8_t>&) {
        return TRowPiece{s.Left, s.Right, side.Row(y - s.Top), side.flip};
    });
}

// The nearest pass into both panes of a client-sized 24-bit buffer, and the separator's column
// and the one beside it.
void NearestPanesOnce(const TIEBitmap& img, const Rects& r, TRGB24 background, const TPanes& p,
                      TBitmap& out) {
    for (int i = 0; i < p.Count(); ++i) {
        const TRect pane = p.Rect(i);
        NearestOnce(img, r, background, out,
                    QRect(pane.Left, pane.Top, pane.Right - pane.Left, pane.Bottom - pane.Top));
    }
    const int sep = p.Separator();
    for (int y = 0; y < out.Height(); ++y) {
        uint8_t* row = out.ScanLine(y);
        std::memcpy(row + 3 * size_t(sep), &split::DashColor(y), 3);
        if (sep + 1 < p.Origin(1).x()) std::memcpy(row + 3 * size_t(sep + 1), &background, 3);
    }
}

void Looked(ViewSize s, ZoomCase z, Shown what, int mode) {
    Prepare(s, z, what);
    SetLook(Form(), mode);
    // Side by side the panes make a geometry of their own.
    ApplyZoomCase(z);
}

void Unlooked() {
    SetLook(Form(), kWipe);
    View().Update();
    Flush();
}

// A step of the blend's weight (a slider move) and its repaint.
void BlendStep(benchmark::State& state, ViewSize s, ZoomCase z, Shown what) {
    Looked(s, z, what, kBlend);
    SetBlend(Form(), 50);
    const int renders = Form().Comparison().DirtyCount;
    int k = 0;
    for (auto _ : state) {
        SetBlend(Form(), (k++ & 1) ? 60 : 40);
        RepaintRebuilt();
    }
    if (Form().Comparison().DirtyCount != renders) Fail(state, "a step of the blend rendered");
    Unlooked();
}

// A switch of the flicker (its timer's) and its repaint.
void FlickerStep(benchmark::State& state, ViewSize s, ZoomCase z, Shown what) {
    Looked(s, z, what, kFlicker);
    const int renders = Form().Comparison().DirtyCount;
    for (auto _ : state) {
        SwitchFlicker(Form());
        RepaintRebuilt();
    }
    if (Form().Comparison().DirtyCount != renders) Fail(state, "a switch of the flicker rendered");
    Unlooked();
}

void LookingFloor(benchmark::State& state, ViewSize s, ZoomCase z, Shown what, int mode) {
    Looked(s, z, what, mode);
    const Rects r = GetRects();
    const TRGB24 background = ColorToRGB24(View().Background());
    QImage store(View().ClientWidth(), View().ClientHeight(), BackingStoreFormat());
    int k = 0;
    for (auto _ : state) {
        if (mode == kBlend)
            BlendFloorOnce(r, (k++ & 1) ? 60 : 40, background, store);
        else
            FlickerFloorOnce(r, (k++ & 1) != 0, background, store);
        benchmark::DoNotOptimize(store.constBits());
    }
    Unlooked();
}

// A zoom change side by side and its repaint, as the zoom case.
void SideBySideZoom(benchmark::State& state, ViewSize s, ZoomCase z) {
    Looked(s, z, Shown::Picture, kSideBySide);
    const int renders = Form().Comparison().DirtyCount;
    for (auto _ : state) {
        ZoomAgain();
        RepaintRebuilt();
    }
    if (Form().Comparison().DirtyCount - renders != int(state.iterations()))
        Fail(state, "cache not rendered");
    Unlooked();
}

void NearestPanes(benchmark::State& state, ViewSize s, ZoomCase z) {
    Looked(s, z, Shown::Picture, kSideBySide);
    const Rects r = GetRects();
    const TPanes panes = View().Panes();
    TBitmap out;
    out.SetSize(View().ClientWidth(), View().ClientHeight());
    const TRGB24 background = ColorToRGB24(View().Background());
    for (auto _ : state) {
        NearestPanesOnce(*View().IEBitmap(), r, background, panes, out);
        benchmark::DoNotOptimize(out.Bits());
    }
    Unlooked();
}

// The floors give the window's pixels of their frames; the nearest pass gives the view's drawing
// (of the pane's size) in each pane.
void CheckLooking(THonesty& h) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms) {
            const std::string name = DisplaySuffix(s, z);
            for (auto [tag, what] : kShown) {
                Looked(s, z, what, kBlend);
                SetBlend(Form(), 40);
                View().Update();
                RepaintRebuilt();
                const TRGB24 background = ColorToRGB24(View().Background());
                QImage store(View().ClientWidth(), View().ClientHeight(), BackingStoreFormat());
                BlendFloorOnce(GetRects(), 40, background, store);
                h.Same("blend-floor" + name + tag, WindowPixels(), store, store.rect());
                SetLook(Form(), kFlicker);
                for (const bool left : {true, false}) {
                    if (Form().Comparison().FlickerShowsLeft != left) SwitchFlicker(Form());
                    View().Update();
                    RepaintRebuilt();
                    store.fill(0);
                    FlickerFloorOnce(GetRects(), left, background, store);
                    h.Same("flicker-floor" + name + tag + (left ? " left" : " right"),
                           WindowPixels(), store, store.rect());
                }
                Unlooked();
            }
            Looked(s, z, Shown::Picture, kSideBySide);
            const TPanes panes = View().Panes();
            TBitmap out;
            out.SetSize(View().ClientWidth(), View().ClientHeight());
            NearestPanesOnce(*View().IEBitmap(), GetRects(), ColorToRGB24(View().Background()),
                             panes, out);
            const TBitmap& drawing = View().Drawing();
            bool same = true;
            for (int i = 0; i < panes.Count(); ++i)
                for (int y = 0; y < drawing.Height() && same; ++y)
                    same = std::memcmp(out.ScanLine(y + panes.Origin(i).y()) +
                                           3 * size_t(panes.Origin(i).x()),
                                       drawing.ScanLine(y), 3 * size_t(drawing.Width())) == 0;
            h.True("nearest-pass-panes" + name + ": differs from the view's drawing in a pane",
                   same);
            Unlooked();
        }
}

void AddLookingCases(TRegistrar& reg) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms) {
            const std::string suffix = DisplaySuffix(s, z);
            for (auto [tag, what] : kShown) {
                const std::string name = suffix + tag;
                reg.Add("blend-step" + name, TRepeat::Display,
                        [=, what = what](benchmark::State& st) { BlendStep(st, s, z, what); });
                reg.Add("blend-floor" + name, TRepeat::Display,
                        [=, what = what](benchmark::State& st) {
                            LookingFloor(st, s, z, what, kBlend);
                        });
                reg.Add("flicker-step" + name, TRepeat::Display,
                        [=, what = what](benchmark::State& st) { FlickerStep(st, s, z, what); });
                reg.Add("flicker-floor" + name, TRepeat::Display,
                        [=, what = what](benchmark::State& st) {
                            LookingFloor(st, s, z, what, kFlicker);
                        });
            }
            reg.Add("side-by-side-zoom" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { SideBySideZoom(st, s, z); });
            reg.Add("nearest-pass-panes" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { NearestPanes(st, s, z); });
        }
}

[[maybe_unused]] const bool registered = [] {
    if constexpr (kHasLooking)
        RegisterGroup({"looking", 470, TProcess::Main, CheckLooking, AddLookingCases});
    RegisterGoal({"blend-step", "blend-floor", 1.20, 190, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "blend-step", "blend-floor", LookingSuffixes());
                  },
                  kHasLooking});
    RegisterGoal({"flicker-step", "flicker-floor", 1.20, 200, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "flicker-step", "flicker-floor", LookingSuffixes());
                  },
                  kHasLooking});
    // Side by side, a zoom is held to the zoom's goal, against the nearest pass into both panes.
    RegisterGoal({"side-by-side-zoom", "nearest-pass-panes", 2.50, 210, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "side-by-side-zoom", "nearest-pass-panes",
                                        DisplaySuffixes());
                  },
                  kHasLooking});
    return true;
}();

} // namespace
