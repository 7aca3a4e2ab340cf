#pragma once
// How a file of the benchmark adds its cases and its goal lines: at start-up, through one
// static registration of its own, without a central table.
//
//     namespace {
//     [[maybe_unused]] const bool registered = [] {
//         bench::RegisterGroup({"zoom", 200, bench::TProcess::Main, CheckZoom, AddZoomCases});
//         bench::RegisterGoal({"zoom", "nearest-pass", 2.50, 30, bench::TProcess::Main,
//                              [](const bench::TResults& r) {
//                                  return bench::WorstRatio(r, "zoom", "nearest-pass",
//                                                           bench::DisplaySuffixes());
//                              }});
//         return true;
//     }();
//     }
//
// A group's cases go into the table in the groups' order (then in the order the group adds
// them); the goal lines are printed in the goals' order. Both orders are plain integers, with
// gaps for what comes later: see README, "Performance".

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class THonesty;

// Where a group's cases run: in the benchmark's own process, or in the child it starts at a
// device pixel ratio of 2 (QT_SCALE_FACTOR=2; the ratio is fixed when an application starts).
enum class TProcess { Main, HiDpi };

// How a case is repeated. Every time is wall-clock time, in milliseconds.
enum class TRepeat {
    // Repetitions interleaved with the other cases' (so that a change in the machine's load
    // weighs on a case and its baseline alike), each of at least 0.2 s of iterations; the
    // table and the goals take the median.
    Display,
    // One iteration that times its own rounds and reports its time through
    // State::SetIterationTime (and its figures as counters).
    Rounds,
    // One iteration of a case that measures something other than time (counters).
    Once,
};

using TCase = std::function<void(benchmark::State&)>;

// What a group's cases are added through.
class TRegistrar {
public:
    virtual ~TRegistrar() = default;
    // Whether this run is to run a case of this name: the filter lets it through and --skip
    // does not leave it out.
    virtual bool Wants(const std::string& name) const = 0;
    // The run's --benchmark_filter, empty when none: a group may run a case the filter names
    // explicitly even where it would otherwise find it unmeasurable.
    virtual const std::string& Filter() const = 0;
    // Adds a case (added to the run only when Wants(name)).
    virtual void Add(const std::string& name, TRepeat repeat, TCase body) = 0;
    // A wanted case that this run cannot measure: it is not run, and every goal that reads it
    // fails the run, naming why.
    virtual void Unmeasurable(const std::string& name, const std::string& why) = 0;
};

struct TGroup {
    std::string name;
    int order;
    TProcess process;
    // Run once before any timing when the run wants one of the group's cases: checks that
    // each baseline gives its case's pixels (or bytes), into h. May be empty.
    std::function<void(THonesty& h)> check;
    // Adds the group's cases. Called once before the check; it writes no fixture and opens
    // nothing (cases that need more do so when they first run, or in prepare).
    std::function<void(TRegistrar& r)> cases;
    // Called after cases and before the check when the run wants one of the group's cases:
    // writes what only this group needs, or marks cases Unmeasurable. May be empty.
    std::function<void(TRegistrar& r)> prepare = {};
};
void RegisterGroup(TGroup group);

// One goal line's figure: a ratio of a case to its baseline, or why there is none.
struct TFigure {
    enum class TState {
        Measured,  // ratio, and text (may be empty) after the goal: "rounds 7, spread ..."
        NotRun,    // the filter left a case out; text says which
        Skipped,   // --skip left a case out; text says which
        Missing,   // a case the run wanted has no figure: the run fails; text says why
        Elsewhere, // measured by another program; text says which
    };
    TState state = TState::Missing;
    double ratio = 0;
    std::string text;

    static TFigure Of(double ratio, std::string detail = {});
    static TFigure Why(TState state, std::string text);
};

// What the run measured, by case name.
class TResults {
public:
    // The median run of a case that ran without error; else null, and why in *why.
    const benchmark::BenchmarkReporter::Run* Find(const std::string& name, TFigure* why) const;
    // A counter of a case's median run; nullopt (and why) as Find.
    std::optional<double> Counter(const std::string& name, const std::string& counter,
                                  TFigure* why) const;

    // Filled by the run.
    enum class TStatus { FilteredOut, Skipped, Unmeasurable, Registered };
    struct TCaseState {
        TStatus status = TStatus::Registered;
        std::string why;
    };
    std::map<std::string, TCaseState> cases;
    std::vector<std::string> order; // the cases registered to run, in the table's order
    std::map<std::string, benchmark::BenchmarkReporter::Run> medians;
    std::map<std::string, std::string> errors;
    std::string skipFlag; // the --skip argument as given, for the goal lines
};

struct TGoal {
    std::string name;     // the goal line's name: "divider-move"
    std::string baseline; // what the ratio is taken against, as the line names it: "floor"
    double limit;         // the goal: ratio <= limit; 0: a figure for information, no goal
    int order;            // where the line goes in the list of goals
    TProcess process;     // where its cases run
    std::function<TFigure(const TResults&)> figure;
    bool built = true; // false: the feature is not in the program yet ("not built")
};
void RegisterGoal(TGoal goal);

// A mode in which the benchmark program starts as a helper process of a case (argv[1] ==
// flag): body gets the arguments after the flag and returns the exit code.
void RegisterChildMode(const std::string& flag, std::function<int(const QStringList& args)> body);

// Ends a case with an error: its goals fail the run, with this message.
void Fail(benchmark::State& state, const std::string& why);

// Figures from medians: top's time over bottom's; the worst of top + s over bottom + s for
// each suffix s (a missing case gives the figure's state and reason).
TFigure TimeRatio(const TResults& r, const std::string& top, const std::string& bottom);
TFigure WorstRatio(const TResults& r, const std::string& top, const std::string& bottom,
                   const std::vector<std::string>& suffixes);

// --- For the program's main (BenchMain.cpp, Goals.cpp).

const std::vector<TGroup>& Groups(); // in their order
const std::vector<TGoal>& Goals();   // in their order
// The child mode of this flag, or null.
const std::function<int(const QStringList&)>* ChildMode(const std::string& flag);

} // namespace bench
