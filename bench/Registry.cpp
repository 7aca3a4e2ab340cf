#include "Registry.h"

#include <algorithm>
#include <stdexcept>

namespace bench {

namespace {

// Function-local, so that files registering at start-up find them made whatever the order in
// which the files' static objects are initialised.
std::vector<TGroup>& GroupList() {
    static std::vector<TGroup> groups;
    return groups;
}
std::vector<TGoal>& GoalList() {
    static std::vector<TGoal> goals;
    return goals;
}
std::map<std::string, std::function<int(const QStringList&)>>& ChildModes() {
    static std::map<std::string, std::function<int(const QStringList&)>> modes;
    return modes;
}

} // namespace

void RegisterGroup(TGroup group) {
    auto& groups = GroupList();
    const auto at = std::upper_bound(groups.begin(), groups.end(), group.order,
                                     [](int order, const TGroup& g) { return order < g.order; });
    groups.insert(at, std::move(group));
}

void RegisterGoal(TGoal goal) {
    auto& goals = GoalList();
    for (const TGoal& g : goals)
        if (g.name == goal.name || g.order == goal.order)
            throw std::logic_error("two goal lines named " + goal.name + " or at order " +
                                   std::to_string(goal.order));
    const auto at = std::upper_bound(goals.begin(), goals.end(), goal.order,
                                     [](int order, const TGoal& g) { return order < g.order; });
    goals.insert(at, std::move(goal));
}

void RegisterChildMode(const std::string& flag, std::function<int(const QStringList&)> body) {
    ChildModes()[flag] = std::move(body);
}

const std::vector<TGroup>& Groups() {
    return GroupList();
}

const std::vector<TGoal>& Goals() {
    return GoalList();
}

const std::function<int(const QStringList&)>* ChildMode(const std::string& flag) {
    const auto it = ChildModes().find(flag);
    return it == ChildModes().end() ? nullptr : &it->second;
}

void Fail(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
}

TFigure TFigure::Of(double ratio, std::string detail) {
    return TFigure{TState::Measured, ratio, std::move(detail)};
}

TFigure TFigure::Why(TState state, std::string text) {
    return TFigure{state, 0, std::move(text)};
}

const benchmark::BenchmarkReporter::Run* TResults::Find(const std::string& name,
                                                        TFigure* why) const {
    using S = TFigure::TState;
    const auto set = [&](S state, const std::string& text) {
        if (why) *why = TFigure::Why(state, text);
        return nullptr;
    };
    const auto c = cases.find(name);
    if (c == cases.end()) return set(S::Missing, name + ": no such case");
    switch (c->second.status) {
    case TStatus::FilteredOut:
        return set(S::NotRun, "the filter leaves out " + name);
    case TStatus::Skipped:
        return set(S::Skipped, skipFlag + " leaves out " + name);
    case TStatus::Unmeasurable:
        return set(S::Missing, name + ": " + c->second.why);
    case TStatus::Registered:
        break;
    }
    if (const auto e = errors.find(name); e != errors.end())
        return set(S::Missing, name + ": " + e->second);
    const auto m = medians.find(name);
    if (m == medians.end()) return set(S::Missing, name + ": never reported");
    return &m->second;
}

std::optional<double> TResults::Counter(const std::string& name, const std::string& counter,
                                        TFigure* why) const {
    const benchmark::BenchmarkReporter::Run* run = Find(name, why);
    if (!run) return std::nullopt;
    const auto it = run->counters.find(counter);
    if (it == run->counters.end()) {
        if (why) *why = TFigure::Why(TFigure::TState::Missing, name + ": no " + counter);
        return std::nullopt;
    }
    return double(it->second);
}

TFigure TimeRatio(const TResults& r, const std::string& top, const std::string& bottom) {
    TFigure why;
    const auto* t = r.Find(top, &why);
    if (!t) return why;
    const auto* b = r.Find(bottom, &why);
    if (!b) return why;
    const double bt = b->GetAdjustedRealTime();
    if (!(bt > 0)) return TFigure::Why(TFigure::TState::Missing, bottom + ": a time of 0");
    return TFigure::Of(t->GetAdjustedRealTime() / bt);
}

TFigure WorstRatio(const TResults& r, const std::string& top, const std::string& bottom,
                   const std::vector<std::string>& suffixes) {
    // A missing figure outweighs a skip, which outweighs a case the filter left out: the line
    // says the gravest reason.
    const auto rank = [](TFigure::TState s) {
        switch (s) {
        case TFigure::TState::Missing:
            return 3;
        case TFigure::TState::Skipped:
            return 2;
        case TFigure::TState::NotRun:
            return 1;
        default:
            return 0;
        }
    };
    std::optional<TFigure> worst, gap;
    for (const std::string& suffix : suffixes) {
        const TFigure f = TimeRatio(r, top + suffix, bottom + suffix);
        if (f.state != TFigure::TState::Measured) {
            if (!gap || rank(f.state) > rank(gap->state)) gap = f;
        } else if (!worst || f.ratio > worst->ratio) {
            worst = f;
        }
    }
    if (gap) return *gap;
    if (!worst) return TFigure::Why(TFigure::TState::Missing, top + ": no sizes to take");
    return *worst;
}

} // namespace bench
