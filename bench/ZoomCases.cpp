// Zoom changes: the repaint with the cache made anew, against one threaded nearest pass of the
// view's image and against the same frame drawn by QPainter (one thread, as a Qt viewer draws,
// and one painter per band of rows on the program's threads).

#include "BenchSupport.h"
#include "Features.h"
#include "Honesty.h"
#include "QtFrame.h"
#include "Registry.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "Parallel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bench;

// A zoom change's repaint at this geometry: the render cache made anew, the window's pixels
// written, and the view's own drawing and the back buffer begun anew (drawn or written where
// the frame needs them; with the negative shown, nowhere until something reads them).
void ZoomRepaint(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z);
    const int renders = Form().Comparison().DirtyCount;
    for (auto _ : state) {
        ZoomAgain();
        RepaintRebuilt();
    }
    if (Form().Comparison().DirtyCount - renders != int(state.iterations()))
        Fail(state, "cache not rendered");
    Flush();
}

void NearestPass(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z);
    const Rects r = GetRects();
    const TIEBitmap& img = *View().IEBitmap();
    TBitmap out;
    out.SetSize(View().ClientWidth(), View().ClientHeight());
    const TRGB24 background = ColorToRGB24(View().Background());
    for (auto _ : state) {
        NearestOnce(img, r, background, out);
        benchmark::DoNotOptimize(out.Bits());
    }
}

void QPainterCase(benchmark::State& state, ViewSize s, ZoomCase z, bool banded) {
    Prepare(s, z);
    const QPainterFrame f = MakeQPainterFrame();
    QImage store(View().ClientWidth(), View().ClientHeight(), BackingStoreFormat());
    for (auto _ : state) {
        if (banded)
            QPainterBanded(f, store);
        else
            QPainterOnce(f, store);
        benchmark::DoNotOptimize(store.constBits());
    }
}

// The nearest pass against the view's drawing, and Qt's frames against the window's.
void CheckZoom(THonesty& h, const ViewSize& s, ZoomCase z) {
    Prepare(s, z);
    const std::string name = std::string(s.name) + "/" + ZoomCaseName(z);
    TImageEnView& view = View();
    const int w = view.ClientWidth(), ht = view.ClientHeight();
    const QImage window = WindowPixels();
    TBitmap nearest, expected;
    nearest.SetSize(w, ht);
    NearestOnce(*view.IEBitmap(), GetRects(), ColorToRGB24(view.Background()), nearest);
    MakeDrawing(*view.IEBitmap(), expected);
    h.True("nearest-pass " + name + ": differs from the view's drawing",
           SameBytes(nearest, expected));
    const QPainterFrame f = MakeQPainterFrame();
    for (bool banded : {false, true}) {
        QImage qt(w, ht, BackingStoreFormat());
        qt.fill(0);
        if (banded)
            QPainterBanded(f, qt);
        else
            QPainterOnce(f, qt);
        const std::string what =
            std::string(banded ? "qpainter-banded " : "qpainter-1thread ") + name;
        // QPainter samples at pixel centres, the view at pixel edges: at a whole zoom factor
        // both take the same source pixels; reduced, a column or row may come from the source
        // pixel next to the view's, so there the colours only have to be close (the picture's
        // neighbouring pixels differ by its noise, a few levels) but for its hard edges.
        if (z == ZoomCase::Fit)
            h.Same(what + ": the whole frame", window, qt, QRect(0, 0, w, ht), 40, 0.01);
        else
            h.Same(what + ": the whole frame", window, qt, QRect(0, 0, w, ht));
    }
}

void AddZoomCases(TRegistrar& reg) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms) {
            const std::string suffix = DisplaySuffix(s, z);
            reg.Add("zoom" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { ZoomRepaint(st, s, z); });
            reg.Add("nearest-pass" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { NearestPass(st, s, z); });
            reg.Add("qpainter-1thread" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { QPainterCase(st, s, z, false); });
            reg.Add("qpainter-banded" + suffix, TRepeat::Display,
                    [=](benchmark::State& st) { QPainterCase(st, s, z, true); });
        }
}

void CheckZoomCases(THonesty& h) {
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms)
            CheckZoom(h, s, z);
}

// Switching the difference view of the two compared pictures on or off, and the repaint.
[[maybe_unused]] const bool registered = [] {
    RegisterGroup({"zoom", 200, TProcess::Main, CheckZoomCases, AddZoomCases});
    RegisterGoal({"zoom", "nearest-pass", 2.50, 30, TProcess::Main, [](const TResults& r) {
                      return WorstRatio(r, "zoom", "nearest-pass", DisplaySuffixes());
                  }});
    RegisterGoal({"zoom-vs-qpainter-1thread", "qpainter-1thread", 1.00, 40, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "zoom", "qpainter-1thread", DisplaySuffixes());
                  }});
    RegisterGoal({"zoom-vs-qpainter-banded", "qpainter-banded", 1.00, 45, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "zoom", "qpainter-banded", DisplaySuffixes());
                  }});
    return true;
}();

} // namespace
