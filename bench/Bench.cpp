// splitview-bench: the costs of the comparison on the real window, view and handlers (offscreen
// platform), each next to the baseline it is judged against, then one line per goal.
//
// Every time is the median over repetitions of wall-clock time per iteration.

#include "BenchSupport.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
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
#include <map>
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

// Prepares the view for one display case: size, the picture opened (once), zoom.
void Prepare(const ViewSize& s, ZoomCase z) {
    bench::ResizeView(s.width, s.height);
    if (bench::Form().Comparison().OrgBitmap.Width() != bench::kImageWidth)
        bench::Form().Comparison().OpenFile(bench::View(), files.jpeg);
    bench::ApplyZoomCase(z);
}

void Fail(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
}

// Divider drag: SetSplitPos and the repaint it asks for, with a clean cache.
void DividerMove(benchmark::State& state, ViewSize s, ZoomCase z, bool renderEachMove) {
    Prepare(s, z);
    int a, b;
    bench::DividerPositions(a, b);
    TImageEnView& view = bench::View();
    const int renders = bench::Form().Comparison().DirtyCount;
    int k = 0;
    for (auto _ : state) {
        if (renderEachMove)
            bench::Form().Comparison().Dirty = true; // what a design without the cache does
        bench::Form().Comparison().SetSplitPos(view, (k++ & 1) ? b : a);
        bench::RepaintRebuilt();
    }
    const int rendered = bench::Form().Comparison().DirtyCount - renders;
    if (!renderEachMove && rendered != 0) Fail(state, "a divider move rendered the cache");
    if (renderEachMove && rendered != int(state.iterations())) Fail(state, "moves not rendered");
    bench::Flush();
}

// A zoom change's repaint at this geometry: the render cache and the view's own drawing both
// made anew.
void ZoomRepaint(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z);
    TImageEnView& view = bench::View();
    const int renders = bench::Form().Comparison().DirtyCount;
    for (auto _ : state) {
        bench::Form().Comparison().Dirty = true;
        view.ImageChanged();
        bench::RepaintRebuilt();
    }
    if (bench::Form().Comparison().DirtyCount - renders != int(state.iterations()))
        Fail(state, "cache not rendered");
    bench::Flush();
}

// The least a repaint can cost: one copy of the back buffer's bytes and one conversion into
// the backing store's format, each with the fastest loop there is for it (split across cores
// as the view's own are).
void Floor(benchmark::State& state, ViewSize s) {
    bench::ResizeView(s.width, s.height);
    const QImage::Format format = bench::BackingStoreFormat();
    TBitmap from, to;
    from.SetSize(s.width, s.height);
    to.SetSize(s.width, s.height);
    from.Fill(TRGB24{10, 20, 30});
    to.Fill(TRGB24{0, 0, 0});
    QImage store(s.width, s.height, format);
    if (!IsXrgbFormat(format)) {
        Fail(state, "the backing store's format is not one of 32-bit pixels");
        return;
    }
    for (auto _ : state) {
        CopyPixels(from, to);
        ConvertToScreen(to, store);
        benchmark::DoNotOptimize(store.constBits());
    }
}

struct Rects {
    int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
};
Rects GetRects() {
    Rects r;
    bench::View().GetRenderRectangles(r.xDst, r.yDst, r.dxDst, r.dyDst, r.xSrc, r.ySrc, r.dxSrc,
                                      r.dySrc);
    return r;
}

// One single-threaded pass of nearest sampling of the view's visible part into a 24-bit
// buffer of the view's size: a column table, then three bytes per pixel.
void NearestPass(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z);
    const Rects r = GetRects();
    const TIEBitmap& img = *bench::View().IEBitmap();
    TBitmap out;
    out.SetSize(s.width, s.height);
    std::vector<size_t> colOffset(size_t(r.dxDst));
    for (auto _ : state) {
        for (int i = 0; i < r.dxDst; ++i)
            colOffset[size_t(i)] =
                3 * size_t(std::min(img.Width() - 1, r.xSrc + int(int64_t(i) * r.dxSrc / r.dxDst)));
        for (int j = 0; j < r.dyDst; ++j) {
            const int sy = std::min(img.Height() - 1, r.ySrc + int(int64_t(j) * r.dySrc / r.dyDst));
            const uint8_t* src = img.ScanLine(sy);
            uint8_t* dst = out.ScanLine(r.yDst + j) + 3 * size_t(r.xDst);
            for (int i = 0; i < r.dxDst; ++i, dst += 3) {
                const uint8_t* p = src + colOffset[size_t(i)];
                dst[0] = p[0];
                dst[1] = p[1];
                dst[2] = p[2];
            }
        }
        benchmark::DoNotOptimize(out.Bits());
    }
}

// The comparison as a Qt program would draw it by hand: background, then the two halves from
// images in the format QImage decodes a photograph into, each scaled with nearest sampling,
// then the dashed line, straight into an image of the backing store's format.
void QPainterHalves(benchmark::State& state, ViewSize s, ZoomCase z) {
    Prepare(s, z);
    const QImage::Format format = bench::BackingStoreFormat();
    TImageEnView& view = bench::View();
    auto toQImage = [](const TIEBitmap& b) {
        const QImage wrap(b.ScanLine(0), b.Width(), b.Height(), qsizetype(b.RowLen()),
                          QImage::Format_BGR888);
        return wrap.convertToFormat(QImage::Format_RGB32);
    };
    const QImage negative = toQImage(*view.IEBitmap());
    const QImage original = toQImage(bench::Form().Comparison().OrgBitmap);
    const Rects r = GetRects();
    const int splitX =
        std::clamp(view.XBmp2Scr(bench::Form().Comparison().SplitPos), r.xDst, r.xDst + r.dxDst);
    const double splitSrc = std::clamp(double(bench::Form().Comparison().SplitPos), double(r.xSrc),
                                       double(r.xSrc + r.dxSrc));
    const QRectF leftDst(r.xDst, r.yDst, splitX - r.xDst, r.dyDst);
    const QRectF leftSrc(r.xSrc, r.ySrc, splitSrc - r.xSrc, r.dySrc);
    const QRectF rightDst(splitX, r.yDst, r.xDst + r.dxDst - splitX, r.dyDst);
    const QRectF rightSrc(splitSrc, r.ySrc, r.xSrc + r.dxSrc - splitSrc, r.dySrc);
    const QColor background(QRgb(0xFF000000u | ((view.Background() & 0xFF) << 16) |
                                 (view.Background() & 0xFF00) |
                                 ((view.Background() >> 16) & 0xFF)));
    QImage store(s.width, s.height, format);
    for (auto _ : state) {
        QPainter p(&store);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.fillRect(0, 0, s.width, s.height, background);
        p.drawImage(leftDst, negative, leftSrc, Qt::NoFormatConversion);
        p.drawImage(rightDst, original, rightSrc, Qt::NoFormatConversion);
        for (int y = 0; y < s.height; y += 4)
            p.fillRect(splitX, y, 1, 4, (y / 4) % 2 == 0 ? Qt::magenta : Qt::white);
        p.end();
        benchmark::DoNotOptimize(store.constBits());
    }
}

// Open to first paint: load, copy, negative, fit, and the first composited paint.
void OpenToFirstPaint(benchmark::State& state, const QString* path) {
    bench::ResizeView(kOpenSize.width, kOpenSize.height);
    TImageEnView& view = bench::View();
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

// Decoding the same file alone, with the decoder and settings the program's reader uses
// (libjpeg-turbo or libpng, in this process), straight into a new bitmap of the program's
// kind (so the same allocation as a load's).
void DecodeAlone(benchmark::State& state, const QString* path, const char* format) {
    const std::string native = path->toStdString();
    const bool png = std::strcmp(format, "png") == 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(native.c_str(), "rb");
        if (!f) {
            Fail(state, "cannot open " + native);
            break;
        }
        TIEBitmap pixels;
        std::string error;
        try {
            if (png)
                readers::DecodePng(f, pixels);
            else if (!readers::DecodeJpeg(f, pixels))
                error = "the program does not decode this JPEG in its own process";
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::fclose(f);
        if (!error.empty()) {
            Fail(state, error);
            break;
        }
        benchmark::DoNotOptimize(pixels.ScanLine(0));
    }
}

// Peak memory of opening the picture, in a fresh process of this program: how far the
// process's peak resident size rises above what it held just before the Open, with the window
// shown, plus the memory of its own of a decoder process that the load ran apart, as if both
// peaks fell together. (What it held before is mostly the code of the shared libraries that
// the image readers bring in, the same for any picture.)
void PeakMemory(benchmark::State& state, const QString* path) {
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--memory-child", *path, QString::number(kOpenSize.width),
                     QString::number(kOpenSize.height)});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            Fail(state, "the memory probe failed: " + child.readAllStandardError().toStdString());
            break;
        }
        long long before = 0, peak = 0, decoded = 0, view = 0, helper = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lld %lld %lld %lld %lld",
                        &before, &peak, &decoded, &view, &helper) != 5) {
            Fail(state, "the memory probe gave no figures");
            break;
        }
        state.counters["peak_MiB"] = double(peak) / 1024;
        state.counters["before_MiB"] = double(before) / 1024;
        state.counters["helper_MiB"] = double(helper) / 1024;
        // A decoder process of the load's counts as if its peak fell at the Open's.
        state.counters["growth_MiB"] = double(peak - before + helper) / 1024;
        state.counters["image_MiB"] = double(decoded) / 1048576;
        state.counters["view_MiB"] = double(view) / 1048576;
    }
}

// The child's side: a fresh window, then one Open; prints VmRSS before it, VmHWM after it, the
// decoded image's bytes, one view-sized buffer's bytes, and how far the largest process that
// the load started (a decoder run apart) rose above what it shared with this one at its start.
int MemoryChild(const QString& path, int width, int height) {
    bench::ResizeView(width, height);
    bench::Flush();
    // The high-water mark starts again from here, so that it measures the Open alone.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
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
    const TBitmap& back = bench::View().BackBuffer();
    std::printf("%lld %lld %lld %lld %lld\n", (long long)before, (long long)peak,
                (long long)(img.RowLen() * size_t(img.Height())),
                (long long)(size_t(back.RowBytes()) * size_t(back.Height())), (long long)helper);
    bench::DestroyForm();
    return 0;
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

struct Goal {
    std::string name, baselineName;
    double limit;
    std::function<double(const Reporter&)> ratio; // < 0: not measured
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

// Worst ratio over the zoom cases of one view size.
double WorstOverZooms(const Reporter& r, const std::string& top, const std::string& bottom) {
    double worst = -1;
    for (ZoomCase z : kZooms) {
        const std::string suffix = std::string("/4k/") + bench::ZoomCaseName(z);
        const double t = Time(r, top + suffix);
        const double b = bottom == "floor" ? Time(r, "floor/4k") : Time(r, bottom + suffix);
        if (t < 0 || b <= 0) return -1;
        worst = std::max(worst, t / b);
    }
    return worst;
}

double MemoryRatio(const Reporter& r) {
    double worst = -1;
    for (const char* name : {"memory/jpeg", "memory/png"}) {
        auto it = r.medians.find(name);
        if (it == r.medians.end() || it->second.error_occurred) return -1;
        const auto& c = it->second.counters;
        const double budget = c.at("image_MiB") + 3 * c.at("view_MiB");
        worst = std::max(worst, double(c.at("growth_MiB")) / budget);
    }
    return worst;
}

void RegisterAll() {
    // Every case in the order the table shows them.
    auto add = [](const std::string& name, auto&&... args) {
        Reporter::registered.push_back(name);
        return benchmark::RegisterBenchmark(name.c_str(), args...);
    };
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->MinTime(0.3);
    };
    for (const ViewSize& s : kSizes) {
        timed(add(std::string("floor/") + s.name, Floor, s));
        for (ZoomCase z : kZooms) {
            const std::string suffix = std::string("/") + s.name + "/" + bench::ZoomCaseName(z);
            timed(add("divider" + suffix, DividerMove, s, z, false));
            timed(add("uncached" + suffix, DividerMove, s, z, true));
            timed(add("zoom" + suffix, ZoomRepaint, s, z));
            timed(add("nearest-pass" + suffix, NearestPass, s, z));
            timed(add("qpainter" + suffix, QPainterHalves, s, z));
        }
    }
    auto slow = [](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.5);
    };
    slow(add("open/jpeg", OpenToFirstPaint, &files.jpeg));
    slow(add("decode/jpeg", DecodeAlone, &files.jpeg, "jpeg"));
    slow(add("open/png", OpenToFirstPaint, &files.png));
    slow(add("decode/png", DecodeAlone, &files.png, "png"));
    for (auto [name, path] : {std::pair{"memory/jpeg", &files.jpeg}, {"memory/png", &files.png}})
        add(name, PeakMemory, path)->Iterations(1)->Unit(benchmark::kMillisecond);
}

void PrintGoals(const Reporter& r) {
    const std::vector<Goal> goals = {
        {"divider-move-4k", "floor", 1.5,
         [](const Reporter& x) { return WorstOverZooms(x, "divider", "floor"); }},
        {"zoom-4k", "nearest-pass", 3.0,
         [](const Reporter& x) { return WorstOverZooms(x, "zoom", "nearest-pass"); }},
        {"zoom-vs-qpainter-4k", "qpainter", 1.0,
         [](const Reporter& x) { return WorstOverZooms(x, "zoom", "qpainter"); }},
        {"cache-gain-4k", "uncached", 0.5,
         [](const Reporter& x) { return WorstOverZooms(x, "divider", "uncached"); }},
        {"open-jpeg-24mp", "decode", 1.3,
         [](const Reporter& x) { return Ratio(x, "open/jpeg", "decode/jpeg"); }},
        {"open-png-24mp", "decode", 1.3,
         [](const Reporter& x) { return Ratio(x, "open/png", "decode/png"); }},
        {"memory-24mp", "decoded+3views", 2.2, MemoryRatio},
    };
    std::printf("\nGoals (4k: the worst of the fit, 100 %% and 400 %% cases; %u cores):\n",
                std::thread::hardware_concurrency());
    for (const Goal& g : goals) {
        const double v = g.ratio(r);
        if (v <= 0)
            std::printf("%s  not measured  (goal <= %.2fx)\n", g.name.c_str(), g.limit);
        else
            std::printf("%s  %.2fx %s  (goal <= %.2fx)\n", g.name.c_str(), v,
                        g.baselineName.c_str(), g.limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    try {
        if (argc == 5 && std::strcmp(argv[1], "--memory-child") == 0)
            return MemoryChild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                               std::atoi(argv[4]));

        // Repetitions of different cases interleave by default, so that a change in the
        // machine's load during the run weighs on a case and its baseline alike.
        std::vector<char*> args(argv, argv + argc);
        std::string interleave = "--benchmark_enable_random_interleaving=true";
        if (std::none_of(args.begin(), args.end(), [](const char* a) {
                return std::strstr(a, "random_interleaving") != nullptr;
            }))
            args.insert(args.begin() + 1, interleave.data());
        int count = int(args.size());
        args.push_back(nullptr);
        benchmark::Initialize(&count, args.data());
        if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
        QTemporaryDir dir;
        if (!dir.isValid()) throw std::runtime_error("cannot make a temporary folder");
        std::fprintf(stderr, "writing the %d x %d test pictures...\n", bench::kImageWidth,
                     bench::kImageHeight);
        files = bench::MakeTestFiles(dir.path());
        RegisterAll();
        Reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        PrintGoals(reporter);
        bench::DestroyForm();
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "splitview-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
