// Opens and their memory: Open to first paint against the program's decoder alone, in paired
// rounds; the peak resident size an Open adds against the bytes it must hold; both for the
// 24-megapixel picture and, when memory allows, a 1-gigapixel one.

#include "BenchSupport.h"
#include "Features.h"
#include "Honesty.h"
#include "Registry.h"

#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "LoadImage.h"
#include "sandbox/Launcher.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

// Decodes the file as an Open does, without the negative: opened, its reader (libjpeg-turbo or
// libpng) picked, and decoded in a decoder child (the waiting one) straight into the shared
// memory that becomes the bitmap. Throws what the load throws, and when another reader than
// png's would read it.
void DecodeOnce(const QString& path, bool png, TIEBitmap& pixels) {
    TOpenedImage file = OpenImage(path);
    if (!file.ByContent() || file.ByContent()->Name() != (png ? "PNG" : "JPEG"))
        throw std::runtime_error("not read by the " + std::string(png ? "PNG" : "JPEG") +
                                 " reader: " + path.toStdString());
    pixels = LoadImage(std::move(file));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Open to first paint (load, negative, fit, and the first composited paint) and the decode
// alone, in paired rounds: each round times one of each, in turn first, and takes the ratio of
// the two, so that a change in the machine's state weighs on both alike. After one Open
// untimed, every Open replaces the same picture, as opening another picture does; the decoded
// bitmap is freed after its time is taken. The case's time is the median Open; its counters
// give the median decode, the median and the range of the rounds' ratios.
void OpenVsDecode(benchmark::State& state, const QString& path, bool png, int rounds) {
    ResizeView(kOpenSize.width, kOpenSize.height);
    ShownChanged();
    TImageEnView& view = View();
    const auto open = [&] {
        view.SetZoom(1.0); // so that the fit changes the zoom, as after opening another picture
        Flush();
        const int rebuilds = view.RebuildCount();
        const auto t0 = Clock::now();
        Form().Comparison().OpenFile(view, path);
        if (view.RebuildCount() == rebuilds) RepaintRebuilt();
        return SecondsSince(t0);
    };
    const auto decode = [&] {
        TIEBitmap pixels;
        const auto t0 = Clock::now();
        DecodeOnce(path, png, pixels);
        const double t = SecondsSince(t0);
        benchmark::DoNotOptimize(pixels.ScanLine(0));
        return t;
    };
    for (auto _ : state) {
        try {
            open();
            std::vector<double> opens, decodes, ratios;
            for (int k = 0; k < rounds; ++k) {
                double o = 0, d = 0;
                if (k % 2 == 0) {
                    d = decode();
                    o = open();
                } else {
                    o = open();
                    d = decode();
                }
                opens.push_back(o);
                decodes.push_back(d);
                ratios.push_back(o / d);
            }
            state.SetIterationTime(Median(opens));
            state.counters["decode_ms"] = 1000 * Median(decodes);
            state.counters["ratio"] = Median(ratios);
            state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
            state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
            state.counters["rounds"] = rounds;
        } catch (const std::exception& e) {
            Fail(state, e.what());
            break;
        }
    }
    // Back to the small picture, so that a big one is held only while its case runs.
    Form().Comparison().OpenFile(view, Files().jpeg);
    Flush();
}

TFigure PairedFigure(const TResults& r, const std::string& name) {
    TFigure why;
    const auto ratio = r.Counter(name, "ratio", &why);
    const auto lo = r.Counter(name, "ratio_lo", &why);
    const auto hi = r.Counter(name, "ratio_hi", &why);
    const auto rounds = r.Counter(name, "rounds", &why);
    if (!ratio || !lo || !hi || !rounds) return why;
    char detail[96];
    std::snprintf(detail, sizeof detail, "rounds %d, spread %.2fx..%.2fx", int(*rounds), *lo, *hi);
    return TFigure::Of(*ratio, detail);
}

// Decoding alone gives the bytes that Open loads into OrgBitmap.
void CheckDecode(THonesty& h, const QString& path, bool png) {
    TIEBitmap pixels;
    DecodeOnce(path, png, pixels);
    Form().Comparison().OpenFile(View(), path);
    ShownChanged();
    h.True("decode of " + path.toStdString() + ": differs from the picture the Open loaded",
           SameBytes(pixels, Form().Comparison().OrgBitmap));
}

// Peak memory of opening the picture, in a fresh process of this program (MemoryChild): how
// far the process's peak resident size rises above what it held just before the Open, plus
// the memory of its own of the decoder child that read the picture, as if both peaks fell
// together. What it held before is mostly the code of the shared libraries that the image
// readers bring in, and the view's buffers of the shown window (back buffer and drawing, of
// the client size already): counted there, in neither figure. Judged against the bytes that
// the Open adds and must hold afterwards: the view's image (the negative), OrgBitmap, and what
// the view's buffers grew by (the render cache, made by the first render).
void PeakMemory(benchmark::State& state, const QString& path, ViewSize s) {
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--memory-child", path, QString::number(s.width), QString::number(s.height)});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            Fail(state, "the memory probe failed: " + child.readAllStandardError().toStdString());
            break;
        }
        long long before = 0, peak = 0, helper = 0, image = 0, org = 0, held = 0, grown = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(),
                        "%lld %lld %lld %lld %lld %lld %lld", &before, &peak, &helper, &image, &org,
                        &held, &grown) != 7) {
            Fail(state, "the memory probe gave no figures");
            break;
        }
        state.counters["before_MiB"] = double(before) / 1024;
        state.counters["held_MiB"] = double(held) / 1048576;
        state.counters["peak_MiB"] = double(peak) / 1024;
        state.counters["helper_MiB"] = double(helper) / 1024;
        state.counters["growth_MiB"] = double(peak - before + helper) / 1024;
        state.counters["must_hold_MiB"] = double(image + org + grown) / 1048576;
    }
}

// The child's side: a fresh window of the given client size, then one Open; prints VmRSS
// before it and VmHWM after it (KiB), how far the largest process that the load started (a
// decoder run apart) rose above what it shared with this one at its start (KiB), then the
// bytes of the view's image and OrgBitmap, of the view's buffers (render cache, back buffer,
// drawing) before the Open, and what those grew by in it.
int MemoryChild(const QStringList& args) {
    if (args.size() != 3) throw std::invalid_argument("--memory-child FILE WIDTH HEIGHT");
    ResizeView(args[1].toInt(), args[2].toInt());
    Flush();
    // The high-water mark starts again from here, so that it measures the Open alone.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    // The view's drawing has the size of its back buffer.
    const auto buffers = [] {
        const auto bytes = [](const TBitmap& b) {
            return (long long)(size_t(b.RowBytes()) * size_t(b.Height()));
        };
        return bytes(Form().Comparison().CacheBitmap) + 2 * bytes(View().BackBuffer());
    };
    const long long held = buffers();
    const int64_t before = StatusKiB("VmRSS");
    Form().Comparison().OpenFile(View(), args[0]);
    View().repaint();
    Flush();
    const int64_t peak = StatusKiB("VmHWM");
    const TIEBitmap& img = *View().IEBitmap();
    const TIEBitmap& org = Form().Comparison().OrgBitmap;
    // The decoder child rose from its resident size when it took the job by the picture's
    // shared memory, which this process holds and counts as well, and by memory of its own;
    // both figures leave out its pages of mapped files (its libraries, shared with the fork
    // server it was forked from and with this process).
    const sandbox::TChildRecord child = sandbox::LastChild();
    const int64_t shared = int64_t(org.RowLen() * size_t(org.Height())) / 1024;
    const int64_t helper =
        child.peakKiB > 0 ? std::max<int64_t>(0, child.peakKiB - child.startedKiB - shared) : 0;
    std::printf("%lld %lld %lld %lld %lld %lld %lld\n", (long long)before, (long long)peak,
                (long long)helper, (long long)(img.RowLen() * size_t(img.Height())),
                (long long)(org.RowLen() * size_t(org.Height())), held, buffers() - held);
    DestroyForm();
    return 0;
}

TFigure MemoryFigure(const TResults& r, const std::vector<std::string>& names) {
    std::optional<TFigure> worst;
    for (const std::string& name : names) {
        TFigure why;
        const auto growth = r.Counter(name, "growth_MiB", &why);
        const auto hold = r.Counter(name, "must_hold_MiB", &why);
        if (!growth || !hold) return why;
        const double ratio = *growth / *hold;
        if (!worst || ratio > worst->ratio) worst = TFigure::Of(ratio);
    }
    return *worst;
}

// Rounds of the paired opens: enough that the median's ratio agrees within a few per cent
// from run to run.
constexpr int kRounds = 15;
constexpr int kBigRounds = 7;

void AddOpenCases(TRegistrar& reg) {
    reg.Add("open-vs-decode/jpeg", TRepeat::Rounds,
            [](benchmark::State& st) { OpenVsDecode(st, Files().jpeg, false, kRounds); });
    reg.Add("open-vs-decode/png", TRepeat::Rounds,
            [](benchmark::State& st) { OpenVsDecode(st, Files().png, true, kRounds); });
    reg.Add("open-vs-decode/png16", TRepeat::Rounds,
            [](benchmark::State& st) { OpenVsDecode(st, Files().png16, true, kRounds); });
    reg.Add("memory/jpeg", TRepeat::Once,
            [](benchmark::State& st) { PeakMemory(st, Files().jpeg, kOpenSize); });
    reg.Add("memory/png", TRepeat::Once,
            [](benchmark::State& st) { PeakMemory(st, Files().png, kOpenSize); });
}

void CheckOpenCases(THonesty& h) {
    CheckDecode(h, Files().jpeg, false);
    CheckDecode(h, Files().png, true);
    CheckDecode(h, Files().png16, true);
}

// The 1-gigapixel picture, written by the group's preparation.
QString bigJpeg;
const char* const kBigCases[] = {"open-vs-decode/jpeg-1gp", "memory/jpeg-1gp"};

void AddBigCases(TRegistrar& reg) {
    reg.Add(kBigCases[0], TRepeat::Rounds,
            [](benchmark::State& st) { OpenVsDecode(st, bigJpeg, false, kBigRounds); });
    reg.Add(kBigCases[1], TRepeat::Once,
            [](benchmark::State& st) { PeakMemory(st, bigJpeg, kOpenSize); });
}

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

void PrepareBigCases(TRegistrar& reg) {
    // The image, OrgBitmap and an Open's two new ones beside them.
    const int64_t needKiB = 4 * int64_t(kBigWidth) * kBigHeight * 3 / 1024;
    const int64_t freeKiB = AvailableKiB();
    if (reg.Filter().find("1gp") == std::string::npos && freeKiB < needKiB) {
        const std::string why = "needs " + std::to_string(needKiB >> 20) + " GiB free, " +
                                std::to_string(freeKiB >> 20) +
                                " GiB are (--skip=1gp leaves the 1-gigapixel cases out, "
                                "--benchmark_filter=1gp runs them anyway)";
        for (const char* name : kBigCases)
            reg.Unmeasurable(name, why);
        return;
    }
    std::fprintf(stderr, "writing the %d x %d test picture...\n", kBigWidth, kBigHeight);
    bigJpeg = Folder() + "/big.jpg";
    WriteBigJpeg(bigJpeg, kBigWidth, kBigHeight);
}

void CheckBigCases(THonesty& h) {
    CheckDecode(h, bigJpeg, false);
    // Back to the small picture, so that the big one is held only while a case runs.
    Form().Comparison().OpenFile(View(), Files().jpeg);
}

[[maybe_unused]] const bool registered = [] {
    RegisterGroup({"open", 300, TProcess::Main, CheckOpenCases, AddOpenCases});
    RegisterGoal({"open-jpeg-24mp", "decode", 1.10, 50, TProcess::Main,
                  [](const TResults& r) { return PairedFigure(r, "open-vs-decode/jpeg"); }});
    RegisterGoal({"open-png-24mp", "decode", 1.10, 60, TProcess::Main,
                  [](const TResults& r) { return PairedFigure(r, "open-vs-decode/png"); }});
    // The 16-bit samples kept beside the picture cost the Open no more than their decode.
    RegisterGoal({"open-png16-24mp", "decode", 1.15, 65, TProcess::Main,
                  [](const TResults& r) { return PairedFigure(r, "open-vs-decode/png16"); }});
    RegisterGoal(
        {"memory-24mp", "image+org+cache", 1.05, 70, TProcess::Main, [](const TResults& r) {
             return MemoryFigure(r, {"memory/jpeg", "memory/png"});
         }});
    if constexpr (kHasBigImages)
        RegisterGroup(
            {"open-1gp", 700, TProcess::Main, CheckBigCases, AddBigCases, PrepareBigCases});
    RegisterGoal({"open-jpeg-1gp", "decode", 1.15, 120, TProcess::Main,
                  [](const TResults& r) { return PairedFigure(r, kBigCases[0]); }, kHasBigImages});
    RegisterGoal({"memory-1gp", "image+org+cache", 1.05, 130, TProcess::Main,
                  [](const TResults& r) { return MemoryFigure(r, {kBigCases[1]}); },
                  kHasBigImages});
    RegisterGoal({"open-vs-peers", "fastest-peer", 1.00, 140, TProcess::Main, [](const TResults&) {
                      return TFigure::Why(TFigure::TState::Elsewhere, "run bench/open-vs-peers.py");
                  }});
    RegisterChildMode("--memory-child", MemoryChild);
    return true;
}();

} // namespace
