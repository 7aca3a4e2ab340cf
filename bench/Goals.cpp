#include "Goals.h"

#include "Parallel.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

// Keeps the median of each case for the goals and shows only the medians in the table.
class Reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved table reads plainly.
    explicit Reporter(TResults& results)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), results_(results) {
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.error_occurred) {
                results_.errors[name] = run.error_message;
                rows_.push_back(run);
                continue;
            }
            const bool single = run.repetitions <= 1 && run.run_type == Run::RT_Iteration;
            if (single || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
                results_.medians[name] = run;
                // The table names each case alone; every row is a median.
                Run row = run;
                row.run_type = Run::RT_Iteration;
                row.run_name.min_time.clear();
                row.run_name.repetitions.clear();
                row.run_name.time_type.clear();
                row.run_name.iterations.clear();
                rows_.push_back(row);
            }
        }
    }

    // Interleaved repetitions finish in any order: the table keeps the order of registration.
    void Finalize() override {
        const auto rank = [&](const Run& run) {
            const auto& order = results_.order;
            return std::find(order.begin(), order.end(), run.run_name.function_name) -
                   order.begin();
        };
        std::stable_sort(rows_.begin(), rows_.end(),
                         [&](const Run& a, const Run& b) { return rank(a) < rank(b); });
        if (!rows_.empty()) ConsoleReporter::ReportRuns(rows_);
        ConsoleReporter::Finalize();
    }

private:
    TResults& results_;
    std::vector<Run> rows_;
};

const char* StateName(TFigure::TState s) {
    switch (s) {
    case TFigure::TState::Measured:
        return "measured";
    case TFigure::TState::NotRun:
        return "not-run";
    case TFigure::TState::Skipped:
        return "skipped";
    case TFigure::TState::Missing:
        return "missing";
    case TFigure::TState::Elsewhere:
        return "elsewhere";
    }
    return "missing";
}

} // namespace

void RunTable(TResults& results, bool toErrorOutput) {
    Reporter reporter(results);
    if (toErrorOutput) reporter.SetOutputStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

TFigures Figures(TProcess process, const TResults& results) {
    TFigures figures;
    for (const TGoal& g : Goals())
        if (g.built && g.process == process) figures[g.name] = g.figure(results);
    return figures;
}

std::string EncodeFigures(const TFigures& figures) {
    std::string text;
    for (const auto& [name, f] : figures)
        text += name + "\t" + StateName(f.state) + "\t" + std::to_string(f.ratio) + "\t" + f.text +
                "\n";
    return text;
}

TFigures DecodeFigures(const QString& text) {
    TFigures figures;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        if (f.size() != 4) continue;
        TFigure figure = TFigure::Why(TFigure::TState::Missing, f[3].toStdString());
        for (auto s : {TFigure::TState::Measured, TFigure::TState::NotRun, TFigure::TState::Skipped,
                       TFigure::TState::Elsewhere})
            if (f[1] == StateName(s)) figure.state = s;
        figure.ratio = f[2].toDouble();
        figures[f[0].toStdString()] = figure;
    }
    return figures;
}

bool PrintGoals(const TFigures& figures) {
    std::printf("\nGoals (each the worst over the fit, 100 %% and 400 %% cases and the 1920 x 1080 "
                "and 3840 x 2160 views; the program's pixel loops and the baselines use %d "
                "threads; %u cores):\n",
                ParallelThreads(), std::thread::hardware_concurrency());
    std::vector<std::string> missing;
    for (const TGoal& g : Goals()) {
        const auto it = figures.find(g.name);
        const TFigure f = !g.built ? TFigure{}
                          : it != figures.end()
                              ? it->second
                              : TFigure::Why(TFigure::TState::Missing, "no figure came back");
        char goal[32];
        std::snprintf(goal, sizeof goal, "goal <= %.2fx", g.limit);
        const std::string detail =
            f.state == TFigure::TState::Measured && !f.text.empty() ? "; " + f.text : "";
        const std::string tail =
            "(" + (g.limit > 0 ? std::string(goal) : std::string("information, no goal")) + detail +
            ")";
        const char* name = g.name.c_str();
        if (!g.built) {
            std::printf("%s  not built  %s\n", name, tail.c_str());
            continue;
        }
        switch (f.state) {
        case TFigure::TState::Measured:
            std::printf("%s  %.2fx %s  %s\n", name, f.ratio, g.baseline.c_str(), tail.c_str());
            break;
        case TFigure::TState::NotRun:
            std::printf("%s  not run: %s  %s\n", name, f.text.c_str(), tail.c_str());
            break;
        case TFigure::TState::Skipped:
            std::printf("%s  skipped: %s  %s\n", name, f.text.c_str(), tail.c_str());
            break;
        case TFigure::TState::Elsewhere:
            std::printf("%s  %s  %s\n", name, f.text.c_str(), tail.c_str());
            break;
        case TFigure::TState::Missing:
            std::printf("%s  NOT MEASURED: %s  %s\n", name, f.text.c_str(), tail.c_str());
            missing.push_back(g.name);
            break;
        }
    }
    std::fflush(stdout);
    if (missing.empty()) return true;
    std::string names;
    for (const std::string& m : missing)
        names += (names.empty() ? "" : ", ") + m;
    std::fprintf(stderr, "splitview-bench: not measured: %s (see their lines above)\n",
                 names.c_str());
    return false;
}

} // namespace bench
