// Smooth reduction at the fitted zoom: the repaint after a zoom change, against Qt's smooth
// reduction of the same picture and the negative made from it.

#include "BenchSupport.h"
#include "Features.h"
#include "Honesty.h"
#include "QtFrame.h"
#include "Registry.h"

#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "Parallel.h"
#include "PixelOps.h"

#include <cstring>
#include <string>

namespace {

using namespace bench;

// A pass with smooth reduction on: the repaint at the fitted zoom with the picture and its
// negative reduced anew, after a zoom change.
void SmoothFit(benchmark::State& state, ViewSize s) {
    Prepare(s, ZoomCase::Fit);
    SetSmoothReduction(Form(), true);
    const int renders = Form().Comparison().DirtyCount;
    for (auto _ : state) {
        ZoomAgain();
        RepaintRebuilt();
    }
    if (Form().Comparison().DirtyCount - renders != int(state.iterations()))
        Fail(state, "cache not rendered");
    SetSmoothReduction(Form(), false);
    View().Update();
    Flush();
}

// out: the negative of in (every colour bit flipped), in its format, on the program's threads;
// out is made anew only when its size or format is not in's.
void NegativeOf(const QImage& in, QImage& out) {
    if (out.size() != in.size() || out.format() != in.format())
        out = QImage(in.size(), in.format());
    const uchar* from = in.constBits();
    uchar* to = out.bits();
    const qsizetype inBpl = in.bytesPerLine(), outBpl = out.bytesPerLine();
    const size_t rowBytes = size_t(in.width()) * size_t(in.depth() / 8);
    const bool words = in.depth() == 32;
    ParallelFor(in.height(), RowsPerBand(int64_t(rowBytes)), [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const uchar* s = from + y * inBpl;
            uchar* d = to + y * outBpl;
            if (!words) {
                CopyFlipped(d, s, rowBytes);
                continue;
            }
            // 0xAARRGGBB words: the alpha byte stays.
            for (int x = 0; x < in.width(); ++x) {
                uint32_t v;
                std::memcpy(&v, s + 4 * size_t(x), 4);
                v ^= 0x00FFFFFFu;
                std::memcpy(d + 4 * size_t(x), &v, 4);
            }
        }
    });
}

// The picture as loaded, OrgBitmap's own bytes seen as a QImage (no copy, no conversion).
QImage Original24() {
    const TIEBitmap& b = Form().Comparison().OrgBitmap;
    return QImage(b.ScanLine(0), b.Width(), b.Height(), qsizetype(b.RowLen()),
                  QImage::Format_BGR888);
}

// Qt's smooth reduction of src to the fitted size, and the negative made from its result: the
// two halves a smooth repaint at the fitted zoom shows.
void QImageSmoothOnce(const QImage& src, const Rects& r, QImage& reduced, QImage& negative) {
    reduced = src.scaled(r.dxDst, r.dyDst, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    NegativeOf(reduced, negative);
}

// from32: the picture kept as a Qt viewer keeps a photograph, in 32-bit pixels (converted once,
// before the timing); else the picture's own 24-bit bytes.
void QImageSmooth(benchmark::State& state, ViewSize s, bool from32) {
    Prepare(s, ZoomCase::Fit);
    const Rects r = GetRects();
    const QImage src = from32 ? Original24().convertToFormat(QImage::Format_RGB32) : Original24();
    QImage reduced, negative;
    for (auto _ : state) {
        QImageSmoothOnce(src, r, reduced, negative);
        benchmark::DoNotOptimize(negative.constBits());
    }
}

// Qt's smooth reduction and the program's are different filters: the same picture at the same
// place and size, each pixel's colour close.
void CheckSmooth(THonesty& h, const ViewSize& s) {
    Prepare(s, ZoomCase::Fit);
    SetSmoothReduction(Form(), true);
    ZoomAgain();
    RepaintRebuilt();
    const QImage window = WindowPixels();
    SetSmoothReduction(Form(), false);
    const Rects r = GetRects();
    for (bool from32 : {false, true}) {
        QImage reduced, negative;
        const QImage src24 = Original24();
        QImageSmoothOnce(from32 ? src24.convertToFormat(QImage::Format_RGB32) : src24, r, reduced,
                         negative);
        QImage qt(s.width, s.height, window.format());
        QPainterOnce(MakeReducedFrame(negative, reduced), qt);
        h.Same(std::string(from32 ? "qimage-smooth-rgb32/" : "qimage-smooth/") + s.name +
                   ": the whole frame",
               window, qt, QRect(0, 0, s.width, s.height), 16, 0.01);
    }
    View().Update();
    RepaintRebuilt();
}

void AddSmoothCases(TRegistrar& reg) {
    for (const ViewSize& s : kSizes) {
        reg.Add(std::string("smooth-fit/") + s.name, TRepeat::Display,
                [=](benchmark::State& st) { SmoothFit(st, s); });
        reg.Add(std::string("qimage-smooth/") + s.name, TRepeat::Display,
                [=](benchmark::State& st) { QImageSmooth(st, s, false); });
        reg.Add(std::string("qimage-smooth-rgb32/") + s.name, TRepeat::Display,
                [=](benchmark::State& st) { QImageSmooth(st, s, true); });
    }
}

void CheckSmoothCases(THonesty& h) {
    for (const ViewSize& s : kSizes)
        CheckSmooth(h, s);
}

std::vector<std::string> SizeSuffixes() {
    std::vector<std::string> v;
    for (const ViewSize& s : kSizes)
        v.push_back(std::string("/") + s.name);
    return v;
}

[[maybe_unused]] const bool registered = [] {
    if constexpr (kHasSmooth)
        RegisterGroup({"smooth", 500, TProcess::Main, CheckSmoothCases, AddSmoothCases});
    RegisterGoal({"smooth-fit", "qimage-smooth", 0.50, 100, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "smooth-fit", "qimage-smooth", SizeSuffixes());
                  },
                  kHasSmooth});
    RegisterGoal({"smooth-fit-vs-rgb32", "qimage-smooth-rgb32", 0, 105, TProcess::Main,
                  [](const TResults& r) {
                      return WorstRatio(r, "smooth-fit", "qimage-smooth-rgb32", SizeSuffixes());
                  },
                  kHasSmooth});
    return true;
}();

} // namespace
