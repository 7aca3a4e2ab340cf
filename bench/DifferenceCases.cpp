// The difference view: its toggle (the mode's picture made on the worker, and the repaint)
// against the zoom, for information; and the repaint after a change of its mode, against one
// threaded pass that makes the difference side's pixels from the mode's picture.

#include "BenchSupport.h"
#include "Features.h"
#include "Honesty.h"
#include "Registry.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "Modes.h"
#include "Parallel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bench;

// Picture pixels [first, end) that client pixel c of an axis covers, as a reduction of the
// difference shows them (at 100 % and above, the one pixel sampled).
struct Span {
    int first, end;
};
Span Covered(int c, int dst, int ddst, int src, int dsrc, int size) {
    const int first = SampleIndex(c, dst, ddst, src, dsrc, size);
    const int64_t next = src + int64_t(c + 1 - dst) * dsrc / ddst;
    return Span{first, int(std::clamp<int64_t>(next, first + 1, size))};
}

// The baseline: reads the keys of the picture's pixels each client pixel covers once, and
// writes the colour of the first with the largest key into a client-sized 24-bit buffer, the
// background around the picture's area; rows in bands on the program's threads.
void DifferencePass(const measure::TModePicture& p, const Rects& r, TRGB24 background,
                    TBitmap& out) {
    const TIEBitmap& pic = p.Picture;
    const TRect in = r.shown;
    std::vector<Span> cols(size_t(std::max(0, in.Width())));
    for (int x = in.Left; x < in.Right; ++x)
        cols[size_t(x - in.Left)] = Covered(x, r.xDst, r.dxDst, r.xSrc, r.dxSrc, pic.Width());
    const int w = out.Width();
    ParallelFor(out.Height(), RowsPerBand(3 * int64_t(w)), [&](int64_t b, int64_t e) {
        std::vector<int> best(cols.size()), at(cols.size()), atRow(cols.size());
        for (int y = int(b); y < int(e); ++y) {
            uint8_t* row = out.ScanLine(y);
            if (y < in.Top || y >= in.Bottom) {
                FillPixels(row, size_t(w), background);
                continue;
            }
            FillPixels(row, size_t(in.Left), background);
            FillPixels(row + 3 * size_t(in.Right), size_t(w - in.Right), background);
            const Span rows = Covered(y, r.yDst, r.dyDst, r.ySrc, r.dySrc, pic.Height());
            std::fill(best.begin(), best.end(), -1);
            for (int sy = rows.first; sy < rows.end; ++sy) {
                const uint8_t* key = p.Key.ScanLine(sy);
                for (size_t i = 0; i < cols.size(); ++i)
                    for (int sx = cols[i].first; sx < cols[i].end; ++sx)
                        if (key[sx] > best[i]) {
                            best[i] = key[sx];
                            at[i] = sx;
                            atRow[i] = sy;
                        }
            }
            for (size_t i = 0; i < cols.size(); ++i)
                std::memcpy(row + 3 * (size_t(in.Left) + i), pic.ScanLine(atRow[i]) + 3 * at[i], 3);
        }
    });
}

const measure::TModePicture& ShownPicture() {
    const split::TComparison& c = Form().Comparison();
    if (!c.ModePicture) throw std::logic_error("the difference shows no picture");
    return *c.ModePicture;
}

void DifferenceToggle(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z, Shown::CompareSame);
    for (auto _ : state) {
        ToggleDifference(Form());
        RepaintRebuilt();
    }
    if (state.iterations() % 2 != 0) ToggleDifference(Form());
    View().Update();
    Flush();
}

// The repaint after the difference's mode changed (its picture made on the worker before): the
// difference side rendered from its picture, and the frame.
void DifferenceModeRepaint(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z, Shown::CompareSame);
    ToggleDifference(Form());
    RepaintRebuilt();
    for (auto _ : state) {
        DifferenceModeChanged(Form());
        RepaintRebuilt();
    }
    ToggleDifference(Form());
    View().Update();
    Flush();
}

void DifferencePassCase(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z, Shown::CompareSame);
    ToggleDifference(Form());
    RepaintRebuilt();
    const Rects r = GetRects();
    TBitmap out;
    out.SetSize(View().ClientWidth(), View().ClientHeight());
    const TRGB24 background = ColorToRGB24(View().Background());
    for (auto _ : state) {
        DifferencePass(ShownPicture(), r, background, out);
        benchmark::DoNotOptimize(out.Bits());
    }
    ToggleDifference(Form());
    View().Update();
    Flush();
}

// The baseline's pixels are the difference side's: left of the divider in the view's frame.
void CheckDifference(THonesty& h) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms) {
            Prepare(s, z, Shown::CompareSame);
            ToggleDifference(Form());
            RepaintRebuilt();
            TBitmap pass;
            pass.SetSize(View().ClientWidth(), View().ClientHeight());
            DifferencePass(ShownPicture(), GetRects(), ColorToRGB24(View().Background()), pass);
            const TBitmap& back = View().BackBuffer();
            const int split = Form().Comparison().SplitScr(View());
            bool same = true;
            for (int y = 0; y < back.Height() && same; ++y)
                same = std::memcmp(back.ScanLine(y), pass.ScanLine(y),
                                   3 * size_t(std::clamp(split, 0, back.Width()))) == 0;
            h.True("difference-pass " + DisplaySuffix(s, z) + ": differs from the view's left side",
                   same);
            ToggleDifference(Form());
        }
    View().Update();
    Flush();
}

void AddDifferenceCases(TRegistrar& reg) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms) {
            const std::string suffix = DisplaySuffix(s, z);
            reg.Add("difference-toggle" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { DifferenceToggle(st, s, z); });
            reg.Add("difference-mode" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { DifferenceModeRepaint(st, s, z); });
            reg.Add("difference-pass" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { DifferencePassCase(st, s, z); });
        }
}

[[maybe_unused]] const bool registered = [] {
    if constexpr (kHasDifference)
        RegisterGroup({"difference", 450, TProcess::Main, CheckDifference, AddDifferenceCases});
    RegisterGoal({"difference-toggle", "zoom", 0, 90, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "difference-toggle", "zoom", DisplaySuffixes());
                  },
                  kHasDifference});
    // The mode switch's repaint is held to the zoom's goal, against the pass that makes the
    // difference side's pixels as the zoom's nearest pass makes the image's.
    RegisterGoal({"difference-mode", "difference-pass", 2.50, 95, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "difference-mode", "difference-pass", DisplaySuffixes());
                  },
                  kHasDifference});
    return true;
}();

} // namespace
