// splitview-bench: the costs of the comparison on the real window, view and handlers (offscreen
// platform), each next to the baseline it is judged against, then one line per goal.
//
// Every time is the median over repetitions of wall-clock time per iteration. Each baseline is
// the case's own work done the plainest fast way, on the same threads; before any timing, each
// is checked once to give its case's pixels (or bytes), and a mismatch ends the run.

#include "BenchSupport.h"
#include "Features.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "Parallel.h"
#include "PixelOps.h"
#include "readers/Jpeg.h"
#include "readers/Png.h"

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::ZoomCase;

struct ViewSize {
    const char* name;
    int width, height;
};
constexpr ViewSize kSizes[] = {{"1080p", 1920, 1080}, {"4k", 3840, 2160}};
constexpr ZoomCase kZooms[] = {ZoomCase::Fit, ZoomCase::Z100, ZoomCase::Z400};
// Open and peak memory are measured in a view of this size.
constexpr ViewSize kOpenSize = kSizes[0];

bench::TestFiles files;

// What the view is showing, so that a case opens only what it needs.
enum class Shown { Nothing, Picture, CompareSame, CompareDouble };
Shown shown = Shown::Nothing;
// Further pictures, written only when a switched-on feature needs them.
QString otherSame, otherDouble;

// Prepares the view for one display case: size, what it shows (opened only when it changes),
// zoom.
void Prepare(const ViewSize& s, ZoomCase z, Shown what = Shown::Picture) {
    bench::ResizeView(s.width, s.height);
    if (shown != what) {
        if (what == Shown::Picture)
            bench::Form().Comparison().OpenFile(bench::View(), files.jpeg);
        else
            bench::OpenCompared(bench::Form(), what == Shown::CompareSame ? otherSame : otherDouble,
                                files.jpeg);
        shown = what;
    }
    bench::ApplyZoomCase(z);
}

void Fail(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
}

// The view's render rectangles (its mapping: the whole image over its whole zoomed extent)
// and the part of the client area they cover, where the render cache lies.
struct Rects : TRenderRects {
    TRect shown;
};
Rects GetRects() {
    return Rects{bench::View().GetRenderRectangles(), bench::View().VisibleRect()};
}

// The view's client size: device pixels.
int ClientW() {
    return bench::View().ClientWidth();
}
int ClientH() {
    return bench::View().ClientHeight();
}

// A drag between two divider positions at the view's current geometry: the image columns a
// and b, their client columns, and the client columns [left, right) that a move between them
// asks to repaint (as SetSplitPos asks: from one divider column to the other, both included).
struct Drag {
    int a, b, splitA, splitB, left, right;
};
Drag GetDrag() {
    TImageEnView& view = bench::View();
    Drag d;
    bench::DividerPositions(d.a, d.b);
    d.splitA = view.XBmp2Scr(d.a);
    d.splitB = view.XBmp2Scr(d.b);
    const int last = std::max(view.ClientWidth() - 1, 0);
    d.left = std::clamp(std::min(d.splitA, d.splitB), 0, last);
    d.right = std::clamp(std::max(d.splitA, d.splitB), 0, last) + 1;
    return d;
}

// The columns [left, right) of the frame whose divider is at client column split, each pixel
// written once into back from where the frame takes it: the divider's colour in its column,
// right of it the part the right-hand source covers, the view's drawing elsewhere. source(y,
// c0, c1, dst) writes the right-hand part of row y, client columns [c0, c1), to dst; rows
// [top, bottom) and columns [x0, x1) are what it covers. Then one conversion of the columns
// into store (the window's format, client size). Threads and bands as the program's loops.
template <class Source>
void ComposeColumns(const TBitmap& drawing, int x0, int x1, int top, int bottom,
                    const Source& source, int split, int left, int right, TBitmap& back,
                    QImage& store) {
    const int width = back.Width(), height = back.Height();
    if (left >= right) return;
    const int c0 = std::max({split, x0, left}), c1 = std::min(x1, right);
    const size_t leftBytes = 3 * size_t(std::max(0, c0 - left));
    ParallelFor(height, RowsPerBand(3 * int64_t(right - left)), [&](int64_t y0, int64_t y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const uint8_t* d = drawing.ScanLine(y);
            uint8_t* o = back.ScanLine(y);
            if (y >= top && y < bottom && c0 < c1) {
                std::memcpy(o + 3 * size_t(left), d + 3 * size_t(left), leftBytes);
                source(y, c0, c1, o + 3 * size_t(c0));
                std::memcpy(o + 3 * size_t(c1), d + 3 * size_t(c1), 3 * size_t(right - c1));
            } else {
                std::memcpy(o + 3 * size_t(left), d + 3 * size_t(left), 3 * size_t(right - left));
            }
            if (split > 0 && split < width && split >= left && split < right)
                std::memcpy(o + 3 * size_t(split),
                            ((y >> 2) & 1) == 0 ? &split::LineColor1 : &split::LineColor2, 3);
        }
    });
    ConvertToScreen(back, QRect(left, 0, right - left, height), store.bits() + 4 * size_t(left),
                    store.bytesPerLine());
}

// The floor of a divider move: one copy of the columns the move repaints, from the real
// render cache (right of the divider) and the view's drawing (elsewhere) into the real back
// buffer, and one conversion of them into the window's format.
void FloorOnce(const TBitmap& drawing, const Rects& r, int split, int left, int right,
               QImage& store) {
    const split::TComparison& cmp = bench::Form().Comparison();
    const TBitmap& cache = cmp.CacheBitmap;
    const int x0 = r.shown.Left, y0 = r.shown.Top;
    const auto fromCache = [&](int y, int c0, int c1, uint8_t* dst) {
        std::memcpy(dst, cmp.CacheRow(y - y0) + 3 * size_t(c0 - x0), 3 * size_t(c1 - c0));
    };
    ComposeColumns(drawing, x0, x0 + cache.Width(), y0, y0 + cache.Height(), fromCache, split, left,
                   right, bench::View().BackBuffer(), store);
}

// Source column (or row) that the program's point sampler takes for client column c:
// src + floor((c - dst) * dsrc / ddst), clamped to the image.
int SampleIndex(int c, int dst, int ddst, int src, int dsrc, int size) {
    return int(std::min<int64_t>(size - 1, src + int64_t(c - dst) * dsrc / ddst));
}

// The repaint of the columns a move changes without a cache: the part right of the divider
// sampled straight from OrgBitmap (column table made per move), the rest copied from the
// view's drawing, into the back buffer, then the same conversion.
void UncachedOnce(const TBitmap& drawing, const Rects& r, int split, int left, int right,
                  QImage& store) {
    const TIEBitmap& org = bench::Form().Comparison().OrgBitmap;
    const int c0 = std::max({split, r.shown.Left, left}), c1 = std::min(r.shown.Right, right);
    std::vector<uint32_t> offsets(size_t(std::max(0, c1 - c0)));
    for (int c = c0; c < c1; ++c)
        offsets[size_t(c - c0)] =
            3 * uint32_t(SampleIndex(c, r.xDst, r.dxDst, r.xSrc, r.dxSrc, org.Width()));
    const auto sampled = [&](int y, int, int, uint8_t* dst) {
        const uint8_t* row =
            org.ScanLine(SampleIndex(y, r.yDst, r.dyDst, r.ySrc, r.dySrc, org.Height()));
        for (uint32_t o : offsets) {
            std::memcpy(dst, row + o, 3);
            dst += 3;
        }
    };
    ComposeColumns(drawing, r.shown.Left, r.shown.Right, r.shown.Top, r.shown.Bottom, sampled,
                   split, left, right, bench::View().BackBuffer(), store);
}

// Divider drag: SetSplitPos and the repaint it asks for, with a clean cache.
void DividerMove(benchmark::State& state, ViewSize s, ZoomCase z, Shown what) {
    Prepare(s, z, what);
    const Drag d = GetDrag();
    TImageEnView& view = bench::View();
    const int renders = bench::Form().Comparison().DirtyCount;
    int k = 0;
    for (auto _ : state) {
        bench::Form().Comparison().SetSplitPos(view, (k++ & 1) ? d.b : d.a);
        bench::RepaintRebuilt();
    }
    if (bench::Form().Comparison().DirtyCount != renders)
        Fail(state, "a divider move rendered the cache");
    bench::Flush();
}

// The divider move's baselines, alternating between the two divider columns as the drag does.
void DividerBaseline(benchmark::State& state, ViewSize s, ZoomCase z, Shown what, bool cached) {
    Prepare(s, z, what);
    const Drag d = GetDrag();
    const Rects r = GetRects();
    TBitmap drawing;
    bench::LeftDrawing(bench::Form(), drawing);
    QImage store(ClientW(), ClientH(), bench::BackingStoreFormat());
    int k = 0;
    for (auto _ : state) {
        const int split = (k++ & 1) ? d.splitB : d.splitA;
        if (cached)
            FloorOnce(drawing, r, split, d.left, d.right, store);
        else
            UncachedOnce(drawing, r, split, d.left, d.right, store);
        benchmark::DoNotOptimize(store.constBits());
    }
    // The floor wrote the frames' own pixels into the back buffer; the next case starts afresh.
    bench::View().Update();
    bench::Flush();
}

// A zoom change's repaint at this geometry: the render cache made anew, the window's pixels
// written, and the view's own drawing and the back buffer begun anew (drawn or written where
// the frame needs them; with the negative shown, nowhere until something reads them).
void ZoomRepaint(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z);
    const int renders = bench::Form().Comparison().DirtyCount;
    for (auto _ : state) {
        bench::ZoomAgain();
        bench::RepaintRebuilt();
    }
    if (bench::Form().Comparison().DirtyCount - renders != int(state.iterations()))
        Fail(state, "cache not rendered");
    bench::Flush();
}

// One pass of nearest sampling of the view's image into a 24-bit buffer of the view's size,
// background around it, split across the program's threads: a column table, then per row one
// block copy where the columns run on one to one, a copy of the row above where the source
// row repeats, else three bytes per pixel.
void NearestOnce(const TIEBitmap& img, const Rects& r, TRGB24 background, TBitmap& out) {
    const int width = out.Width(), height = out.Height();
    // Only the columns inside the client area are written.
    const int i0 = std::max(0, -r.xDst), i1 = std::max(i0, std::min(r.dxDst, width - r.xDst));
    // Entry k: column r.xDst + i0 + k.
    std::vector<uint32_t> offsets(size_t(i1 - i0));
    for (int i = i0; i < i1; ++i)
        offsets[size_t(i - i0)] =
            3 * uint32_t(SampleIndex(r.xDst + i, r.xDst, r.dxDst, r.xSrc, r.dxSrc, img.Width()));
    const bool contiguous = r.dxSrc == r.dxDst;
    std::vector<uint8_t> bgRow(3 * size_t(width));
    for (int x = 0; x < width; ++x)
        std::memcpy(&bgRow[3 * size_t(x)], &background, 3);
    ParallelFor(height, RowsPerBand(3 * int64_t(width)), [&](int64_t y0, int64_t y1) {
        int prevSource = -1;
        for (int y = int(y0); y < int(y1); ++y) {
            uint8_t* o = out.ScanLine(y);
            if (y < r.yDst || y >= r.yDst + r.dyDst || i0 >= i1) {
                std::memcpy(o, bgRow.data(), 3 * size_t(width));
                continue;
            }
            const int sy = SampleIndex(y, r.yDst, r.dyDst, r.ySrc, r.dySrc, img.Height());
            const int x0 = r.xDst + i0, x1 = r.xDst + i1;
            std::memcpy(o, bgRow.data(), 3 * size_t(x0));
            std::memcpy(o + 3 * size_t(x1), bgRow.data(), 3 * size_t(width - x1));
            uint8_t* dst = o + 3 * size_t(x0);
            if (sy == prevSource) {
                std::memcpy(dst, out.ScanLine(y - 1) + 3 * size_t(x0), 3 * size_t(i1 - i0));
            } else if (contiguous) {
                std::memcpy(dst, img.ScanLine(sy) + offsets[0], 3 * size_t(i1 - i0));
            } else {
                const uint8_t* src = img.ScanLine(sy);
                for (const uint32_t off : offsets) {
                    std::memcpy(dst, src + off, 3);
                    dst += 3;
                }
            }
            prevSource = sy;
        }
    });
}

void NearestPass(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z);
    const Rects r = GetRects();
    const TIEBitmap& img = *bench::View().IEBitmap();
    TBitmap out;
    out.SetSize(ClientW(), ClientH());
    const TRGB24 background = ColorToRGB24(bench::View().Background());
    for (auto _ : state) {
        NearestOnce(img, r, background, out);
        benchmark::DoNotOptimize(out.Bits());
    }
}

// The comparison as a Qt program would draw it by hand, set up once per geometry: both
// pictures in the format QImage decodes a photograph into, and where each half goes.
struct QPainterFrame {
    QImage negative, original;
    QRectF leftDst, leftSrc, rightDst, rightSrc;
    int splitX = 0;
    QColor background;
};

QPainterFrame MakeQPainterFrame() {
    TImageEnView& view = bench::View();
    auto toQImage = [](const TIEBitmap& b) {
        const QImage wrap(b.ScanLine(0), b.Width(), b.Height(), qsizetype(b.RowLen()),
                          QImage::Format_BGR888);
        return wrap.convertToFormat(QImage::Format_RGB32);
    };
    QPainterFrame f;
    f.negative = toQImage(*view.IEBitmap());
    f.original = toQImage(bench::Form().Comparison().OrgBitmap);
    const Rects r = GetRects();
    f.splitX =
        std::clamp(view.XBmp2Scr(bench::Form().Comparison().SplitPos), r.xDst, r.xDst + r.dxDst);
    const double splitSrc = std::clamp(double(bench::Form().Comparison().SplitPos), double(r.xSrc),
                                       double(r.xSrc + r.dxSrc));
    f.leftDst = QRectF(r.xDst, r.yDst, f.splitX - r.xDst, r.dyDst);
    f.leftSrc = QRectF(r.xSrc, r.ySrc, splitSrc - r.xSrc, r.dySrc);
    f.rightDst = QRectF(f.splitX, r.yDst, r.xDst + r.dxDst - f.splitX, r.dyDst);
    f.rightSrc = QRectF(splitSrc, r.ySrc, r.xSrc + r.dxSrc - splitSrc, r.dySrc);
    f.background = QColor(QRgb(0xFF000000u | ((view.Background() & 0xFF) << 16) |
                               (view.Background() & 0xFF00) | ((view.Background() >> 16) & 0xFF)));
    return f;
}

// Background, the two halves scaled with nearest sampling, the dashed line, straight into an
// image of the backing store's format.
void QPainterOnce(const QPainterFrame& f, QImage& store) {
    QPainter p(&store);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.fillRect(0, 0, store.width(), store.height(), f.background);
    p.drawImage(f.leftDst, f.negative, f.leftSrc, Qt::NoFormatConversion);
    p.drawImage(f.rightDst, f.original, f.rightSrc, Qt::NoFormatConversion);
    for (int y = 0; y < store.height(); y += 4)
        p.fillRect(f.splitX, y, 1, 4, (y / 4) % 2 == 0 ? Qt::magenta : Qt::white);
    p.end();
}

void QPainterHalves(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z);
    const QPainterFrame f = MakeQPainterFrame();
    QImage store(ClientW(), ClientH(), bench::BackingStoreFormat());
    for (auto _ : state) {
        QPainterOnce(f, store);
        benchmark::DoNotOptimize(store.constBits());
    }
}

// Open to first paint: load, copy, negative, fit, and the first composited paint.
void OpenToFirstPaint(benchmark::State& state, const QString* path) {
    bench::ResizeView(kOpenSize.width, kOpenSize.height);
    TImageEnView& view = bench::View();
    shown = Shown::Nothing;
    for (auto _ : state) {
        state.PauseTiming();
        view.SetZoom(1.0); // so that the fit changes the zoom, as after opening another picture
        bench::Flush();
        const int rebuilds = view.RebuildCount();
        state.ResumeTiming();
        bench::Form().Comparison().OpenFile(view, *path);
        if (view.RebuildCount() == rebuilds) bench::RepaintRebuilt();
    }
    bench::Flush();
}

// Decodes the file with the decoder and settings the program's reader uses (libjpeg-turbo or
// libpng, in this process), straight into a new bitmap of the program's kind (so the same
// allocation as a load's). Throws what the decoder throws.
void DecodeOnce(const std::string& path, bool png, TIEBitmap& pixels) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::vector<char> buffer(readers::kDecoderStreamBuffer);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    try {
        if (png)
            readers::DecodePng(f, pixels);
        else if (!readers::DecodeJpeg(f, pixels))
            throw std::runtime_error("the program does not decode this JPEG in its own process");
    } catch (...) {
        std::fclose(f);
        throw;
    }
    std::fclose(f);
}

// Decoding the same file alone.
void DecodeAlone(benchmark::State& state, const QString* path, const char* format) {
    const std::string native = path->toStdString();
    const bool png = std::strcmp(format, "png") == 0;
    for (auto _ : state) {
        TIEBitmap pixels;
        try {
            DecodeOnce(native, png, pixels);
        } catch (const std::exception& e) {
            Fail(state, e.what());
            break;
        }
        benchmark::DoNotOptimize(pixels.ScanLine(0));
    }
}

// Peak memory of opening the picture, in a fresh process of this program: how far the
// process's peak resident size rises above what it held just before the Open, with the window
// shown, plus the memory of its own of a decoder process that the load ran apart, as if both
// peaks fell together. (What it held before is mostly the code of the shared libraries that
// the image readers bring in, the same for any picture.) Judged against the bytes of what an
// Open must hold afterwards: the view's image (the negative), OrgBitmap, the render cache, the
// back buffer and the view's own drawing.
void PeakMemory(benchmark::State& state, const QString* path, ViewSize s) {
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--memory-child", *path, QString::number(s.width), QString::number(s.height)});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            Fail(state, "the memory probe failed: " + child.readAllStandardError().toStdString());
            break;
        }
        long long before = 0, held = 0, peak = 0, helper = 0, image = 0, org = 0, cache = 0,
                  back = 0, drawing = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(),
                        "%lld %lld %lld %lld %lld %lld %lld %lld %lld", &before, &held, &peak,
                        &helper, &image, &org, &cache, &back, &drawing) != 9) {
            Fail(state, "the memory probe gave no figures");
            break;
        }
        state.counters["peak_MiB"] = double(peak) / 1024;
        state.counters["before_MiB"] = double(before) / 1024;
        state.counters["helper_MiB"] = double(helper) / 1024;
        // A decoder process of the load's counts as if its peak fell at the Open's; the view's
        // buffers that the shown window held before count as the Open's, as in what it must
        // hold.
        state.counters["growth_MiB"] =
            double(peak - before + helper) / 1024 + double(held) / 1048576;
        state.counters["must_hold_MiB"] = double(image + org + cache + back + drawing) / 1048576;
    }
}

// The child's side: a fresh window, then one Open; prints VmRSS before it, the bytes of the
// cache, back buffer and drawing that the shown window held already, VmHWM after it, how
// far the largest process that the load started (a decoder run apart) rose above what it
// shared with this one at its start, then the bytes of the view's image, OrgBitmap, the cache,
// the back buffer and the view's drawing (of the client size, as the back buffer).
int MemoryChild(const QString& path, int width, int height) {
    bench::ResizeView(width, height);
    bench::Flush();
    // The high-water mark starts again from here, so that it measures the Open alone.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const auto bytes = [](const TBitmap& b) {
        return (long long)(size_t(b.RowBytes()) * size_t(b.Height()));
    };
    // The view's drawing has the size of its back buffer.
    const long long held =
        bytes(bench::Form().Comparison().CacheBitmap) + 2 * bytes(bench::View().BackBuffer());
    const int64_t before = bench::StatusKiB("VmRSS");
    const int64_t anonymousBefore = bench::StatusKiB("RssAnon");
    bench::Form().Comparison().OpenFile(bench::View(), path);
    bench::View().repaint();
    bench::Flush();
    const int64_t peak = bench::StatusKiB("VmHWM");
    // A forked child starts with this process's anonymous pages in its resident size (the
    // libraries' pages come in only as it touches them); what it rises above those is, near
    // enough, memory of its own.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const int64_t helper =
        children.ru_maxrss > 0 ? std::max<int64_t>(0, children.ru_maxrss - anonymousBefore) : 0;
    const TIEBitmap& img = *bench::View().IEBitmap();
    const TIEBitmap& org = bench::Form().Comparison().OrgBitmap;
    const TBitmap& cache = bench::Form().Comparison().CacheBitmap;
    const TBitmap& back = bench::View().BackBuffer();
    std::printf(
        "%lld %lld %lld %lld %lld %lld %lld %lld %lld\n", (long long)before, held, (long long)peak,
        (long long)helper, (long long)(img.RowLen() * size_t(img.Height())),
        (long long)(org.RowLen() * size_t(org.Height())), bytes(cache), bytes(back), bytes(back));
    bench::DestroyForm();
    return 0;
}

// A pass with smooth reduction on: the repaint at the fitted zoom with both pictures reduced
// anew, after a zoom change.
void SmoothFit(benchmark::State& state, ViewSize s) {
    Prepare(s, ZoomCase::Fit);
    bench::SetSmoothReduction(bench::Form(), true);
    TImageEnView& view = bench::View();
    const int renders = bench::Form().Comparison().DirtyCount;
    for (auto _ : state) {
        bench::ZoomAgain();
        bench::RepaintRebuilt();
    }
    if (bench::Form().Comparison().DirtyCount - renders != int(state.iterations()))
        Fail(state, "cache not rendered");
    bench::SetSmoothReduction(bench::Form(), false);
    view.Update();
    bench::Flush();
}

// Qt's smooth reduction of both pictures (the negative and the picture as loaded) to the
// fitted size: the two reductions that a smooth repaint at the fitted zoom makes.
void QImageSmooth(benchmark::State& state, ViewSize s) {
    Prepare(s, ZoomCase::Fit);
    const Rects r = GetRects();
    const QPainterFrame f = MakeQPainterFrame();
    for (auto _ : state) {
        const QImage a =
            f.negative.scaled(r.dxDst, r.dyDst, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage b =
            f.original.scaled(r.dxDst, r.dyDst, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(a.constBits());
        benchmark::DoNotOptimize(b.constBits());
    }
}

// Switching the difference view of the two compared pictures on or off, and the repaint.
void DifferenceToggle(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z, Shown::CompareSame);
    for (auto _ : state) {
        bench::ToggleDifference(bench::Form());
        bench::RepaintRebuilt();
    }
    if (state.iterations() % 2 != 0) bench::ToggleDifference(bench::Form());
    bench::View().Update();
    bench::Flush();
}

// ---- The benchmark's own honesty: each baseline gives the pixels (or bytes) of its case.

// Pixels of rect whose colour differs between a and b by more than tolerance in a channel.
int64_t Differing(const QImage& a, const QImage& b, const QRect& rect, int tolerance) {
    int64_t n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (std::abs(qRed(p[x]) - qRed(q[x])) > tolerance ||
                std::abs(qGreen(p[x]) - qGreen(q[x])) > tolerance ||
                std::abs(qBlue(p[x]) - qBlue(q[x])) > tolerance)
                ++n;
    }
    return n;
}

struct Honesty {
    std::vector<std::string> failures;
    int checks = 0;
    // a and b must agree inside rect: every pixel within tolerance, but for at most
    // allowedShare of them.
    void Same(const std::string& what, const QImage& a, const QImage& b, const QRect& rect,
              int tolerance = 0, double allowedShare = 0) {
        ++checks;
        if (a.size() != b.size()) {
            failures.push_back(what + ": sizes differ");
            return;
        }
        const int64_t n = Differing(a, b, rect, tolerance);
        const double share =
            double(n) / std::max<int64_t>(1, int64_t(rect.width()) * rect.height());
        if (share > allowedShare)
            failures.push_back(what + ": " + std::to_string(n) + " of " +
                               std::to_string(int64_t(rect.width()) * rect.height()) +
                               " pixels differ");
    }
    void True(const std::string& what, bool ok) {
        ++checks;
        if (!ok) failures.push_back(what);
    }
};

bool SameBytes(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * size_t(a.Width())) != 0) return false;
    return true;
}

bool SameBytes(const TIEBitmap& a, const TIEBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat() ||
        a.HasAlphaChannel() != b.HasAlphaChannel())
        return false;
    const size_t row = size_t(a.Width()) * size_t(BitsPerPixel(a.PixelFormat())) / 8;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), row) != 0) return false;
    return true;
}

// The drag's two frames against the floor and the uncached repaint over the repainted
// columns, the whole frame against the floor's pixels everywhere, the nearest pass against the
// view's drawing, and Qt's frame against the window's.
void CheckDisplay(Honesty& h, const ViewSize& s, ZoomCase z, Shown what, bool all) {
    Prepare(s, z, what);
    const std::string name = std::string(s.name) + "/" + bench::ZoomCaseName(z) +
                             (what == Shown::Picture ? "" : " (compared)");
    const Drag d = GetDrag();
    const Rects r = GetRects();
    TImageEnView& view = bench::View();
    TBitmap drawing;
    bench::LeftDrawing(bench::Form(), drawing);
    const QImage::Format format = bench::BackingStoreFormat();
    const int w = ClientW(), ht = ClientH();
    const QRect columns(d.left, 0, d.right - d.left, ht);
    const QRect frame(0, 0, w, ht);
    for (int k = 0; k < 2; ++k) {
        for (int image : {k ? d.a : d.b, k ? d.b : d.a}) {
            bench::Form().Comparison().SetSplitPos(view, image);
            bench::RepaintRebuilt();
        }
        const int split = k ? d.splitB : d.splitA;
        const QImage window = bench::WindowPixels();
        QImage store(w, ht, format);
        store.fill(0);
        FloorOnce(drawing, r, split, d.left, d.right, store);
        h.Same("floor " + name + ": the repainted columns", window, store, columns);
        store.fill(0);
        UncachedOnce(drawing, r, split, d.left, d.right, store);
        h.Same("uncached " + name + ": the repainted columns", window, store, columns);
        if (!all || k == 0) continue;
        FloorOnce(drawing, r, split, 0, w, store);
        h.Same("the view's drawing and the cache " + name + ": the whole frame", window, store,
               frame);
        TBitmap nearest, expected;
        nearest.SetSize(w, ht);
        NearestOnce(*view.IEBitmap(), r, ColorToRGB24(view.Background()), nearest);
        bench::MakeDrawing(*view.IEBitmap(), expected);
        h.True("nearest-pass " + name + ": differs from the view's drawing",
               SameBytes(nearest, expected));
        QImage qt(w, ht, format);
        QPainterOnce(MakeQPainterFrame(), qt);
        // QPainter samples at pixel centres, the view at pixel edges: at a whole zoom factor
        // both take the same source pixels; reduced, a column or row may come from the source
        // pixel next to the view's, so there the colours only have to be close (the picture's
        // neighbouring pixels differ by its noise, a few levels) but for its hard edges.
        if (z == ZoomCase::Fit)
            h.Same("qpainter " + name + ": the whole frame", window, qt, frame, 40, 0.01);
        else
            h.Same("qpainter " + name + ": the whole frame", window, qt, frame);
    }
    view.Update();
    bench::RepaintRebuilt();
}

// Decoding alone gives the bytes that Open loads into OrgBitmap.
void CheckDecode(Honesty& h, const QString& path, bool png) {
    TIEBitmap pixels;
    DecodeOnce(path.toStdString(), png, pixels);
    bench::Form().Comparison().OpenFile(bench::View(), path);
    shown = Shown::Nothing;
    h.True("decode of " + path.toStdString() + ": differs from the picture the Open loaded",
           SameBytes(pixels, bench::Form().Comparison().OrgBitmap));
}

// Qt's smooth reduction and the program's are different filters: the same picture at the same
// place and size, each pixel's colour close.
void CheckSmooth(Honesty& h, const ViewSize& s) {
    Prepare(s, ZoomCase::Fit);
    bench::SetSmoothReduction(bench::Form(), true);
    bench::ZoomAgain();
    bench::RepaintRebuilt();
    const QImage window = bench::WindowPixels();
    bench::SetSmoothReduction(bench::Form(), false);
    const Rects r = GetRects();
    QPainterFrame f = MakeQPainterFrame();
    f.negative =
        f.negative.scaled(r.dxDst, r.dyDst, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    f.original =
        f.original.scaled(r.dxDst, r.dyDst, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    f.leftSrc = QRectF(0, 0, f.splitX - r.xDst, r.dyDst);
    f.rightSrc = QRectF(f.splitX - r.xDst, 0, r.xDst + r.dxDst - f.splitX, r.dyDst);
    QImage qt(s.width, s.height, window.format());
    QPainterOnce(f, qt);
    h.Same(std::string("qimage-smooth/") + s.name + ": the whole frame", window, qt,
           QRect(0, 0, s.width, s.height), 16, 0.01);
    bench::View().Update();
    bench::RepaintRebuilt();
}

// Keeps the median of each case for the goals and shows only the medians in the table.
class Reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved table reads plainly.
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, benchmark::BenchmarkReporter::Run> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            const bool single = run.repetitions <= 1 && run.run_type == Run::RT_Iteration;
            if (single || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
                medians[run.run_name.function_name] = run;
                // The table names each case alone; every row is a median.
                Run row = run;
                row.run_type = Run::RT_Iteration;
                row.run_name.min_time.clear();
                row.run_name.repetitions.clear();
                row.run_name.time_type.clear();
                row.run_name.iterations.clear();
                shown.push_back(row);
            }
            if (run.error_occurred) shown.push_back(run);
        }
        rows.insert(rows.end(), shown.begin(), shown.end());
    }

    // Interleaved repetitions finish in any order: the table keeps the order of registration.
    void Finalize() override {
        const auto rank = [](const Run& run) {
            const auto it =
                std::find(registered.begin(), registered.end(), run.run_name.function_name);
            return it - registered.begin();
        };
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const Run& a, const Run& b) { return rank(a) < rank(b); });
        if (!rows.empty()) ConsoleReporter::ReportRuns(rows);
        ConsoleReporter::Finalize();
    }

    static inline std::vector<std::string> registered;

private:
    std::vector<Run> rows;
};

double Time(const Reporter& r, const std::string& name) {
    auto it = r.medians.find(name);
    if (it == r.medians.end() || it->second.error_occurred) return -1;
    return it->second.GetAdjustedRealTime();
}

double Ratio(const Reporter& r, const std::string& top, const std::string& bottom) {
    const double t = Time(r, top), b = Time(r, bottom);
    return t < 0 || b <= 0 ? -1 : t / b;
}

// The "/SIZE/ZOOM" suffixes of the display cases: both view sizes, the three zooms.
std::vector<std::string> DisplaySuffixes() {
    std::vector<std::string> v;
    for (const ViewSize& s : kSizes)
        for (ZoomCase z : kZooms)
            v.push_back(std::string("/") + s.name + "/" + bench::ZoomCaseName(z));
    return v;
}

// The worst ratio of top + suffix to bottom + suffix; < 0 when any of them is missing.
double Worst(const Reporter& r, const std::string& top, const std::string& bottom,
             const std::vector<std::string>& suffixes) {
    double worst = -1;
    for (const std::string& suffix : suffixes) {
        const double v = Ratio(r, top + suffix, bottom + suffix);
        if (v < 0) return -1;
        worst = std::max(worst, v);
    }
    return worst;
}

double MemoryRatio(const Reporter& r, const std::vector<std::string>& names) {
    double worst = -1;
    for (const std::string& name : names) {
        auto it = r.medians.find(name);
        if (it == r.medians.end() || it->second.error_occurred) return -1;
        const auto& c = it->second.counters;
        worst = std::max(worst, double(c.at("growth_MiB")) / double(c.at("must_hold_MiB")));
    }
    return worst;
}

// The divider case and its floor at a device pixel ratio of 2: view sizes in logical pixels,
// named after their device pixels (1920 x 1080 and 3840 x 2160).
constexpr ViewSize kHiDpiSizes[] = {{"1080p", 960, 540}, {"4k", 1920, 1080}};

// Set when the 1-gigapixel cases run, else why not.
std::string bigSkipped = "not built";
QString bigJpeg;

// Free memory now, from /proc/meminfo, in KiB.
int64_t AvailableKiB() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

void RegisterAll(bool hidpiChild, bool bigWanted, bool bigAsked, const QString& dir) {
    // Every case in the order the table shows them.
    auto add = [](const std::string& name, auto&&... args) {
        Reporter::registered.push_back(name);
        return benchmark::RegisterBenchmark(name.c_str(), args...);
    };
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->MinTime(0.2);
    };
    if (hidpiChild) {
        for (const ViewSize& s : kHiDpiSizes)
            for (ZoomCase z : kZooms) {
                const std::string suffix = std::string("/") + s.name + "/" + bench::ZoomCaseName(z);
                timed(add("divider-hidpi" + suffix, DividerMove, s, z, Shown::Picture));
                // Baseline: the floor in device pixels, one copy and one conversion of the
                // device columns the move repaints, from the cache and the view's drawing.
                timed(add("floor-hidpi" + suffix, DividerBaseline, s, z, Shown::Picture, true));
            }
        return;
    }
    for (const ViewSize& s : kSizes) {
        for (ZoomCase z : kZooms) {
            const std::string suffix = std::string("/") + s.name + "/" + bench::ZoomCaseName(z);
            timed(add("divider" + suffix, DividerMove, s, z, Shown::Picture));
            // Baseline: one copy and one conversion of the columns the move repaints.
            timed(add("floor" + suffix, DividerBaseline, s, z, Shown::Picture, true));
            // Information: those columns repainted sampling straight from OrgBitmap, no cache.
            timed(add("uncached" + suffix, DividerBaseline, s, z, Shown::Picture, false));
            timed(add("zoom" + suffix, ZoomRepaint, s, z));
            // Baseline: one threaded nearest pass of the view's image into a view-sized buffer.
            timed(add("nearest-pass" + suffix, NearestPass, s, z));
            // Baseline: the same frame by QPainter, nearest scaling, in the window's format.
            timed(add("qpainter" + suffix, QPainterHalves, s, z));
            if constexpr (bench::kHasCompare) {
                for (auto [tag, what] :
                     {std::pair{"/same", Shown::CompareSame}, {"/double", Shown::CompareDouble}}) {
                    timed(add("compare-divider" + suffix + tag, DividerMove, s, z, what));
                    // Baseline: the floor, with the compared picture's drawing left of the divider.
                    timed(add("compare-floor" + suffix + tag, DividerBaseline, s, z, what, true));
                }
            }
            if constexpr (bench::kHasDifference)
                timed(add("difference-toggle" + suffix, DifferenceToggle, s, z));
        }
        if constexpr (bench::kHasSmooth) {
            timed(add(std::string("smooth-fit/") + s.name, SmoothFit, s));
            // Baseline: QImage::scaled, SmoothTransformation, of both pictures to the fitted size.
            timed(add(std::string("qimage-smooth/") + s.name, QImageSmooth, s));
        }
    }
    auto slow = [](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);
    };
    slow(add("open/jpeg", OpenToFirstPaint, &files.jpeg));
    // Baseline: the program's own decoder alone, into a new bitmap.
    slow(add("decode/jpeg", DecodeAlone, &files.jpeg, "jpeg"));
    slow(add("open/png", OpenToFirstPaint, &files.png));
    slow(add("decode/png", DecodeAlone, &files.png, "png"));
    // Judged against the bytes an Open must hold: image, OrgBitmap, cache, back buffer, drawing.
    for (auto [name, path] : {std::pair{"memory/jpeg", &files.jpeg}, {"memory/png", &files.png}})
        add(name, PeakMemory, path, kOpenSize)->Iterations(1)->Unit(benchmark::kMillisecond);

    if constexpr (bench::kHasBigImages) {
        // The image, OrgBitmap and a decode beside them, with room to spare.
        const int64_t needKiB = 4 * int64_t(bench::kBigWidth) * bench::kBigHeight * 3 / 1024;
        const int64_t freeKiB = AvailableKiB();
        if (!bigWanted) {
            bigSkipped = "not run (the filter leaves it out)";
        } else if (!bigAsked && freeKiB < needKiB) {
            bigSkipped = "skipped: needs " + std::to_string(needKiB >> 20) + " GiB free, " +
                         std::to_string(freeKiB >> 20) +
                         " GiB are; --benchmark_filter=1gp runs them anyway";
        } else {
            std::fprintf(stderr, "writing the %d x %d test picture...\n", bench::kBigWidth,
                         bench::kBigHeight);
            bigJpeg = dir + "/big.jpg";
            bench::WriteBigJpeg(bigJpeg, bench::kBigWidth, bench::kBigHeight);
            bigSkipped = "not measured";
            Honesty h;
            CheckDecode(h, bigJpeg, false);
            if (!h.failures.empty())
                throw std::runtime_error("a baseline does not give its case's bytes, so no "
                                         "timing:\n  " +
                                         h.failures.front());
            // Back to the small picture, so that the big one is held only while a case runs.
            bench::Form().Comparison().OpenFile(bench::View(), files.jpeg);
            auto once = [](benchmark::internal::Benchmark* b) {
                b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1);
            };
            once(add("open/jpeg-1gp", OpenToFirstPaint, &bigJpeg));
            once(add("decode/jpeg-1gp", DecodeAlone, &bigJpeg, "jpeg"));
            add("memory/jpeg-1gp", PeakMemory, &bigJpeg, kOpenSize)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// The hidpi cases run in a child process started at a device pixel ratio of 2 (the ratio is
// fixed when the application starts): its table goes to this process's error output, its
// goal's ratio comes back on its standard output.
double HiDpiRatio(const std::vector<std::string>& passOn) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--hidpi-child"};
    for (const std::string& a : passOn)
        args << QString::fromStdString(a);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(-1) || child.exitCode() != 0) return -1;
    bool ok = false;
    const double v = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? v : -1;
}

double HiDpiChildRatio(const Reporter& r) {
    std::vector<std::string> suffixes;
    for (const ViewSize& s : kHiDpiSizes)
        for (ZoomCase z : kZooms)
            suffixes.push_back(std::string("/") + s.name + "/" + bench::ZoomCaseName(z));
    return Worst(r, "divider-hidpi", "floor-hidpi", suffixes);
}

struct Goal {
    std::string name, baselineName;
    double limit; // <= 0: printed as information, no goal
    bool built;
    std::function<double()> ratio; // < 0: not measured
    std::string notRun = "not measured";
};

void PrintGoals(const Reporter& r, double hidpi) {
    const auto display = DisplaySuffixes();
    std::vector<std::string> compare;
    for (const std::string& d : display)
        for (const char* tag : {"/same", "/double"})
            compare.push_back(d + tag);
    std::vector<std::string> sizes;
    for (const ViewSize& s : kSizes)
        sizes.push_back(std::string("/") + s.name);
    const std::vector<Goal> goals = {
        {"divider-move", "floor", 1.20, true,
         [&] { return Worst(r, "divider", "floor", display); }},
        {"divider-vs-uncached", "uncached", 0, true,
         [&] { return Worst(r, "divider", "uncached", display); }},
        {"zoom", "nearest-pass", 2.50, true,
         [&] { return Worst(r, "zoom", "nearest-pass", display); }},
        {"zoom-vs-qpainter", "qpainter", 1.00, true,
         [&] { return Worst(r, "zoom", "qpainter", display); }},
        {"open-jpeg-24mp", "decode", 1.10, true,
         [&] { return Ratio(r, "open/jpeg", "decode/jpeg"); }},
        {"open-png-24mp", "decode", 1.10, true, [&] { return Ratio(r, "open/png", "decode/png"); }},
        {"memory-24mp", "image+org+cache+back+drawing", 1.05, true,
         [&] {
             return MemoryRatio(r, {"memory/jpeg", "memory/png"});
         }},
        {"compare-divider-move", "floor", 1.20, bench::kHasCompare,
         [&] { return Worst(r, "compare-divider", "compare-floor", compare); }},
        {"difference-toggle", "zoom", 0, bench::kHasDifference,
         [&] { return Worst(r, "difference-toggle", "zoom", display); }},
        {"smooth-fit", "qimage-smooth", 0.50, bench::kHasSmooth,
         [&] { return Worst(r, "smooth-fit", "qimage-smooth", sizes); }},
        {"divider-move-hidpi", "floor", 1.20, bench::kHasHiDpi, [&] { return hidpi; }},
        {"open-jpeg-1gp", "decode", 1.15, bench::kHasBigImages,
         [&] { return Ratio(r, "open/jpeg-1gp", "decode/jpeg-1gp"); }, bigSkipped},
        {"memory-1gp", "image+org+cache+back+drawing", 1.05, bench::kHasBigImages,
         [&] { return MemoryRatio(r, {"memory/jpeg-1gp"}); }, bigSkipped},
    };
    std::printf("\nGoals (each the worst over the fit, 100 %% and 400 %% cases and the 1920 x 1080 "
                "and 3840 x 2160 views; the program's pixel loops and the baselines use %d "
                "threads; %u cores):\n",
                ParallelThreads(), std::thread::hardware_concurrency());
    for (const Goal& g : goals) {
        const std::string tail =
            g.limit > 0 ? "(goal <= " + QString::number(g.limit, 'f', 2).toStdString() + "x)"
                        : std::string("(information, no goal)");
        const double v = g.built ? g.ratio() : -1;
        if (!g.built)
            std::printf("%s  not built  %s\n", g.name.c_str(), tail.c_str());
        else if (v <= 0)
            std::printf("%s  %s  %s\n", g.name.c_str(), g.notRun.c_str(), tail.c_str());
        else
            std::printf("%s  %.2fx %s  %s\n", g.name.c_str(), v, g.baselineName.c_str(),
                        tail.c_str());
    }
    std::printf("open-vs-peers  run bench/open-vs-peers.py  (goal <= 1.00x)\n");
}

// Runs every check once; throws with the list of mismatches.
void CheckHonesty(bool hidpiChild) {
    Honesty h;
    if (hidpiChild) {
        // The child's cases and floors work in device pixels: the ratio must be the one asked.
        const double ratio = bench::View().devicePixelRatioF();
        if (ratio != 2)
            throw std::runtime_error("the hidpi child runs at a device pixel ratio of " +
                                     std::to_string(ratio) + ", not 2");
        for (const ViewSize& s : kHiDpiSizes)
            for (ZoomCase z : kZooms)
                CheckDisplay(h, s, z, Shown::Picture, false);
    } else {
        for (const ViewSize& s : kSizes)
            for (ZoomCase z : kZooms) {
                CheckDisplay(h, s, z, Shown::Picture, true);
                if constexpr (bench::kHasCompare)
                    for (Shown what : {Shown::CompareSame, Shown::CompareDouble})
                        CheckDisplay(h, s, z, what, false);
            }
        if constexpr (bench::kHasSmooth)
            for (const ViewSize& s : kSizes)
                CheckSmooth(h, s);
        CheckDecode(h, files.jpeg, false);
        CheckDecode(h, files.png, true);
    }
    if (!h.failures.empty()) {
        std::string all;
        for (const std::string& f : h.failures)
            all += "\n  " + f;
        throw std::runtime_error("a baseline does not give its case's pixels, so no timing:" + all);
    }
    std::fprintf(stderr, "honesty: %d checks, every baseline gives its case's pixels\n", h.checks);
}

} // namespace

int main(int argc, char** argv) {
    const bool hidpiChild = argc > 1 && std::strcmp(argv[1], "--hidpi-child") == 0;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The window goes before the application, on every way out of here (a failed check too).
    struct FormGuard {
        ~FormGuard() { bench::DestroyForm(); }
    } formGuard;
    try {
        if (argc == 5 && std::strcmp(argv[1], "--memory-child") == 0)
            return MemoryChild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                               std::atoi(argv[4]));

        std::vector<char*> args(argv, argv + argc);
        if (hidpiChild) args.erase(args.begin() + 1);
        // What a hidpi child is given: the run's own arguments.
        const std::vector<std::string> passOn(args.begin() + 1, args.end());
        // Repetitions of different cases interleave by default, so that a change in the
        // machine's load during the run weighs on a case and its baseline alike.
        std::string interleave = "--benchmark_enable_random_interleaving=true";
        if (std::none_of(args.begin(), args.end(), [](const char* a) {
                return std::strstr(a, "random_interleaving") != nullptr;
            }))
            args.insert(args.begin() + 1, interleave.data());
        // Whether the filter, if any, lets a case of this name through.
        std::string filter;
        for (const char* a : args)
            if (std::strncmp(a, "--benchmark_filter=", 19) == 0) filter = a + 19;
        const auto lets = [&](const std::string& name) {
            return filter.empty() || std::regex_search(name, std::regex(filter));
        };
        // The hidpi child and the big picture only when their cases are to run.
        bool hidpiWanted = false;
        for (const ViewSize& s : kHiDpiSizes)
            for (ZoomCase z : kZooms)
                hidpiWanted = hidpiWanted || lets(std::string("divider-hidpi/") + s.name + "/" +
                                                  bench::ZoomCaseName(z));
        const bool bigWanted =
            lets("open/jpeg-1gp") || lets("decode/jpeg-1gp") || lets("memory/jpeg-1gp");
        const bool bigAsked = filter.find("1gp") != std::string::npos;
        int count = int(args.size());
        args.push_back(nullptr);
        benchmark::Initialize(&count, args.data());
        if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
        QTemporaryDir dir;
        if (!dir.isValid()) throw std::runtime_error("cannot make a temporary folder");
        std::fprintf(stderr, "writing the %d x %d test pictures...\n", bench::kImageWidth,
                     bench::kImageHeight);
        files = bench::MakeTestFiles(dir.path());
        if constexpr (bench::kHasCompare) {
            otherSame = dir.path() + "/other.jpg";
            otherDouble = dir.path() + "/other-double.jpg";
            if (!bench::MakePicture(bench::kImageWidth, bench::kImageHeight, 1)
                     .save(otherSame, "JPEG", 90) ||
                !bench::MakePicture(2 * bench::kImageWidth, 2 * bench::kImageHeight, 2)
                     .save(otherDouble, "JPEG", 90))
                throw std::runtime_error("cannot write the compared pictures");
        }
        CheckHonesty(hidpiChild);
        RegisterAll(hidpiChild, bigWanted, bigAsked, dir.path());
        Reporter reporter;
        if (hidpiChild) reporter.SetOutputStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        if (hidpiChild) {
            std::printf("%.6f\n", HiDpiChildRatio(reporter));
        } else {
            double hidpi = -1;
            if constexpr (bench::kHasHiDpi)
                if (hidpiWanted) hidpi = HiDpiRatio(passOn);
            PrintGoals(reporter, hidpi);
        }
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "splitview-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
