// Measuring two pictures: the figures, SSIM and the regions of a 24-megapixel picture and its
// JPEG-compressed copy, against a floor that reads both pictures once; and `splitview diff` on
// the two files, against the two decoded in parallel.

#include "BenchSupport.h"
#include "Honesty.h"
#include "Registry.h"

#include "IEBitmap.h"
#include "LoadImage.h"
#include "Measure.h"
#include "PairRows.h"
#include "Parallel.h"
#include "Passes.h"
#include "Ssim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>

namespace {

using namespace bench;

// The pair: the test picture as its PNG and as its JPEG read it (a picture and its
// compressed copy, differing a little almost everywhere), read in the group's preparation.
struct TPair {
    TIEBitmap image, other;
};
std::unique_ptr<TPair> pair;

void PreparePair(TRegistrar&) {
    pair = std::make_unique<TPair>();
    pair->image = LoadImageFile(Files().png);
    pair->other = LoadImageFile(Files().jpeg);
}

// The floor: every byte of both pictures read once, on the program's threads in bands of about
// 64 KiB, into the sum of their absolute differences (what every measure reads, and no more).
uint64_t ReadBoth(const TIEBitmap& a, const TIEBitmap& b) {
    std::atomic<uint64_t> total{0};
    const size_t bytes = size_t(a.Width()) * 3;
    ParallelFor(a.Height(), RowsPerBand(int64_t(bytes) * 2), [&](int64_t y0, int64_t y1) {
        uint64_t sum = 0;
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* p = a.ScanLine(int(y));
            const uint8_t* q = b.ScanLine(int(y));
            uint32_t row = 0;
            for (size_t i = 0; i < bytes; ++i)
                row += uint32_t(p[i] > q[i] ? p[i] - q[i] : q[i] - p[i]);
            sum += row;
        }
        total += sum;
    });
    return total;
}

void Floor(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadBoth(pair->image, pair->other));
}

void Figures(benchmark::State& state, bool regions) {
    for (auto _ : state) {
        const measure::TAnalysis a =
            measure::Analyse(pair->image, pair->other, {}, {.Ssim = false, .Regions = regions});
        benchmark::DoNotOptimize(a.Figures.Mae);
    }
}

void Ssim(benchmark::State& state) {
    const measure::TPairRows rows(pair->image, pair->other);
    for (auto _ : state) {
        measure::TPasses passes(rows.Height());
        benchmark::DoNotOptimize(measure::MeanSsim(rows, {}, passes));
    }
}

// The figures sum what the floor sums: both read every byte of both pictures.
void CheckFigures(THonesty& h) {
    const measure::TFigures f = measure::Analyse(pair->image, pair->other, {}).Figures;
    uint64_t sum = 0;
    for (int c = 0; c < 3; ++c)
        sum += f.PerChannel[size_t(c)].SumAbs;
    h.True("measure-floor: its sum of differences is not the figures'",
           ReadBoth(pair->image, pair->other) == sum);
    h.True("difference-figures: the compressed copy should differ", f.OverThreshold > 0);
    const measure::TPairRows rows(pair->image, pair->other);
    measure::TPasses passes(rows.Height());
    h.True("ssim: not the analysis's figure", measure::MeanSsim(rows, {}, passes) == f.Ssim);
}

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// `splitview diff PNG JPEG`, as a user runs it: no display, the figures as JSON on standard
// output. Returns that output; throws when the command fails.
QByteArray RunDiff() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(v);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(SPLITVIEW_EXE, {"diff", "--json", Files().png, Files().jpeg});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() > 1)
        throw std::runtime_error("splitview diff failed: " +
                                 p.readAllStandardError().toStdString());
    return p.readAllStandardOutput();
}

// The baseline: both files read by the program's readers at once, on two threads.
void DecodeBoth(TIEBitmap& a, TIEBitmap& b) {
    std::exception_ptr error;
    std::thread other([&] {
        try {
            b = LoadImageFile(Files().jpeg);
        } catch (...) {
            error = std::current_exception();
        }
    });
    a = LoadImageFile(Files().png);
    other.join();
    if (error) std::rethrow_exception(error);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Paired rounds, as the opens: the command's whole run and the two decodes, in turn first.
constexpr int kRounds = 9;
void DiffCommand(benchmark::State& state) {
    for (auto _ : state) {
        try {
            std::vector<double> runs, decodes, ratios;
            const auto run = [] {
                const auto t0 = Clock::now();
                RunDiff();
                return SecondsSince(t0);
            };
            const auto decode = [] {
                TIEBitmap a, b;
                const auto t0 = Clock::now();
                DecodeBoth(a, b);
                return SecondsSince(t0);
            };
            run();
            for (int k = 0; k < kRounds; ++k) {
                double r = 0, d = 0;
                if (k % 2 == 0) {
                    d = decode();
                    r = run();
                } else {
                    r = run();
                    d = decode();
                }
                runs.push_back(r);
                decodes.push_back(d);
                ratios.push_back(r / d);
            }
            state.SetIterationTime(Median(runs));
            state.counters["decode_ms"] = 1000 * Median(decodes);
            state.counters["ratio"] = Median(ratios);
            state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
            state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
            state.counters["rounds"] = kRounds;
        } catch (const std::exception& e) {
            Fail(state, e.what());
            break;
        }
    }
}

// The command reads what the baseline decodes, and reports the library's figures of it.
void CheckDiffCommand(THonesty& h) {
    TIEBitmap a, b;
    DecodeBoth(a, b);
    h.True("diff-cli-24mp: the baseline's pictures are not the pair",
           SameBytes(a, pair->image) && SameBytes(b, pair->other));
    const QJsonObject o = QJsonDocument::fromJson(RunDiff()).object();
    const measure::TFigures f = measure::Analyse(a, b, {}).Figures;
    h.True("diff-cli-24mp: the command's figures are not the library's",
           o["mae"].toDouble() == f.Mae && o["psnr"].toDouble() == f.Psnr &&
               o["regions"]["count"].toInteger() == f.RegionCount &&
               o["ssim"].toDouble() == f.Ssim.value_or(-1));
}

void AddMeasureCases(TRegistrar& reg) {
    reg.Add("measure-floor", TRepeat::Display, Floor);
    reg.Add("difference-figures", TRepeat::Display,
            [](benchmark::State& st) { Figures(st, false); });
    reg.Add("ssim", TRepeat::Display, Ssim);
    reg.Add("regions", TRepeat::Display, [](benchmark::State& st) { Figures(st, true); });
    reg.Add("diff-cli-24mp", TRepeat::Rounds, DiffCommand);
}

void CheckMeasureCases(THonesty& h) {
    CheckFigures(h);
    CheckDiffCommand(h);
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

[[maybe_unused]] const bool registered = [] {
    RegisterGroup(
        {"measure", 800, TProcess::Main, CheckMeasureCases, AddMeasureCases, PreparePair});
    RegisterGoal({"difference-figures", "floor", 1.50, 150, TProcess::Main, [](const TResults& r) {
                      return TimeRatio(r, "difference-figures", "measure-floor");
                  }});
    RegisterGoal({"ssim", "floor", 5.00, 160, TProcess::Main,
                  [](const TResults& r) { return TimeRatio(r, "ssim", "measure-floor"); }});
    RegisterGoal({"regions", "floor", 2.00, 170, TProcess::Main,
                  [](const TResults& r) { return TimeRatio(r, "regions", "measure-floor"); }});
    RegisterGoal({"diff-cli-24mp", "decode-parallel", 1.20, 180, TProcess::Main,
                  [](const TResults& r) { return PairedFigure(r, "diff-cli-24mp"); }});
    return true;
}();

} // namespace
