// splitview-bench: the costs of the comparison on the real window, view and handlers (offscreen
// platform), each next to the baseline it is judged against, then one line per goal.
//
// Every time is the median over repetitions of wall-clock time per iteration. Each baseline is
// the case's own work done the plainest fast way, on the same threads; before any timing, each
// is checked once to give its case's pixels (or bytes), and a mismatch ends the run. A goal
// that the run wanted and could not measure fails the run.
//
// The cases and the goals come from the files that measure them (Registry.h).

#include "BenchSupport.h"
#include "Goals.h"
#include "Honesty.h"
#include "Registry.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

// Whether pattern (a --benchmark_filter or --skip regular expression, a leading '-' negating
// it) lets name through; an empty pattern lets everything through.
bool Matches(const std::string& pattern, const std::string& name) {
    if (pattern.empty()) return true;
    if (pattern[0] == '-') return !std::regex_search(name, std::regex(pattern.substr(1)));
    return std::regex_search(name, std::regex(pattern));
}

// The registrar of one process's groups: it notes each case's state in results and keeps the
// wanted ones for the benchmark library.
class Registrar : public TRegistrar {
public:
    Registrar(std::string filter, std::string skip, TResults& results)
        : filter_(std::move(filter)), skip_(std::move(skip)), results_(results) {}

    bool Wants(const std::string& name) const override {
        return Matches(filter_, name) && !Skips(name);
    }
    const std::string& Filter() const override { return filter_; }

    void Add(const std::string& name, TRepeat repeat, TCase body) override {
        if (results_.cases.count(name)) throw std::logic_error("two cases named " + name);
        auto& state = results_.cases[name];
        if (!Matches(filter_, name)) {
            state.status = TResults::TStatus::FilteredOut;
        } else if (Skips(name)) {
            state.status = TResults::TStatus::Skipped;
        } else {
            pending_.push_back({name, repeat, std::move(body)});
            groupWanted_ = true;
        }
    }

    void Unmeasurable(const std::string& name, const std::string& why) override {
        results_.cases[name] = {TResults::TStatus::Unmeasurable, why};
        std::erase_if(pending_, [&](const Pending& p) { return p.name == name; });
    }

    void BeginGroup() {
        groupWanted_ = false;
        groupStart_ = pending_.size();
    }
    // The group begun last has a case the run wants; and one it can still measure.
    bool GroupWanted() const { return groupWanted_; }
    bool GroupMeasurable() const { return pending_.size() > groupStart_; }

    // Hands the wanted cases to the benchmark library, in their order.
    void RegisterWanted() {
        for (Pending& p : pending_) {
            benchmark::internal::Benchmark* b =
                benchmark::RegisterBenchmark(p.name.c_str(), std::move(p.body));
            b->Unit(benchmark::kMillisecond);
            switch (p.repeat) {
            case TRepeat::Display:
                b->UseRealTime()->Repetitions(5)->MinTime(0.2);
                break;
            case TRepeat::Rounds:
                b->UseManualTime()->Iterations(1);
                break;
            case TRepeat::Once:
                b->UseRealTime()->Iterations(1);
                break;
            }
            results_.order.push_back(p.name);
        }
        pending_.clear();
    }

private:
    bool Skips(const std::string& name) const {
        return !skip_.empty() && std::regex_search(name, std::regex(skip_));
    }

    struct Pending {
        std::string name;
        TRepeat repeat;
        TCase body;
    };
    std::string filter_, skip_;
    TResults& results_;
    std::vector<Pending> pending_;
    size_t groupStart_ = 0;
    bool groupWanted_ = false;
};

// Adds the cases of every group of process; with honesty, prepares and checks the groups the
// run wants (throwing at a mismatch). Returns whether the run wants any of their cases.
bool AddGroups(TProcess process, Registrar& reg, THonesty* honesty) {
    bool wanted = false;
    for (const TGroup& g : Groups()) {
        if (g.process != process) continue;
        reg.BeginGroup();
        g.cases(reg);
        if (!reg.GroupWanted()) continue;
        wanted = true;
        if (!honesty) continue;
        if (g.prepare) g.prepare(reg);
        if (reg.GroupMeasurable() && g.check) g.check(*honesty);
    }
    return wanted;
}

// The figures of the goals whose cases run at a device pixel ratio of 2, from a child process
// started so with the run's own arguments: its table goes to this process's error output, its
// figures come back on its standard output.
TFigures HiDpiFigures(const std::vector<std::string>& passOn, const std::string& filter,
                      const std::string& skip) {
    TResults dry;
    dry.skipFlag = "--skip=" + skip;
    Registrar reg(filter, skip, dry);
    if (!AddGroups(TProcess::HiDpi, reg, nullptr)) return Figures(TProcess::HiDpi, dry);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--hidpi-child"};
    for (const std::string& a : passOn)
        args << QString::fromStdString(a);
    child.start(QCoreApplication::applicationFilePath(), args);
    const bool finished = child.waitForFinished(-1);
    if (finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return DecodeFigures(QString::fromLocal8Bit(child.readAllStandardOutput()));
    const std::string why =
        "the child at a device pixel ratio of 2 failed (" +
        (finished && child.exitStatus() == QProcess::NormalExit
             ? "exit code " + std::to_string(child.exitCode()) + "; its message is above"
             : std::string("it crashed or never ended")) +
        ")";
    TFigures failed = Figures(TProcess::HiDpi, dry);
    for (auto& [name, f] : failed)
        f = TFigure::Why(TFigure::TState::Missing, why);
    return failed;
}

int Run(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const bool hidpiChild = argc > 1 && std::strcmp(argv[1], "--hidpi-child") == 0;
    if (hidpiChild) args.erase(args.begin() + 1);
    // What a hidpi child is given: the run's own arguments.
    const std::vector<std::string> passOn(args.begin() + 1, args.end());
    // --benchmark_filter=REGEX runs only the cases whose names (as the table shows them) it
    // matches; --skip=REGEX leaves out the cases it matches, and their goals read "skipped".
    // Both are applied here, at registration.
    std::string filter, skip;
    std::erase_if(args, [&](const char* a) {
        for (auto [flag, value] : {std::pair{"--benchmark_filter=", &filter}, {"--skip=", &skip}})
            if (std::strncmp(a, flag, std::strlen(flag)) == 0) {
                *value = a + std::strlen(flag);
                return true;
            }
        return false;
    });
    // Repetitions of different cases interleave by default, so that a change in the machine's
    // load during the run weighs on a case and its baseline alike.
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
    SetFolder(dir.path());

    const TProcess process = hidpiChild ? TProcess::HiDpi : TProcess::Main;
    TResults results;
    results.skipFlag = "--skip=" + skip;
    Registrar reg(filter, skip, results);
    THonesty honesty;
    AddGroups(process, reg, &honesty);
    honesty.Conclude();
    reg.RegisterWanted();
    RunTable(results, hidpiChild);
    TFigures figures = Figures(process, results);
    benchmark::Shutdown();
    if (hidpiChild) {
        std::printf("%s", EncodeFigures(figures).c_str());
        return 0;
    }
    figures.merge(HiDpiFigures(passOn, filter, skip));
    return PrintGoals(figures) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The window goes before the application, on every way out of here (a failed check too).
    struct FormGuard {
        ~FormGuard() { DestroyForm(); }
    } formGuard;
    try {
        if (argc > 1)
            if (const auto* mode = ChildMode(argv[1])) {
                QStringList rest;
                for (int i = 2; i < argc; ++i)
                    rest << QString::fromLocal8Bit(argv[i]);
                return (*mode)(rest);
            }
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "splitview-bench: %s\n", e.what());
        return 1;
    }
}
