#pragma once
// A list of pairs (two folders paired file by file, or a list) shown one pair at a time, while
// the figures of every pair are made in the background on all cores (batch::RunBatch). Lives on
// the GUI thread; its results arrive there, in the pairs' order, as signals.

#include "Batch.h"
#include "Progress.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace split {

class TPairList : public QObject {
    Q_OBJECT
public:
    explicit TPairList(std::vector<batch::TPair> pairs, QObject* parent = nullptr);
    // Cancels the figures still being made and waits for them.
    ~TPairList() override;
    TPairList(const TPairList&) = delete;
    TPairList& operator=(const TPairList&) = delete;

    const std::vector<batch::TPair>& Pairs() const { return pairs_; }
    // Pair i's result once its figures are in.
    const std::optional<batch::TPairResult>& Result(size_t i) const { return results_[i]; }
    int ResultsIn() const { return resultsIn_; }

    // Makes the figures of every pair under options, in the background: ResultIn for each as it
    // comes (in the pairs' order), then Finished. Once per list.
    void Start(const batch::TBatchOptions& options);
    // Stops the figures being made (those already in stay); Finished(true) follows.
    void Cancel();
    bool Running() const { return running_; }
    // The share of the pairs whose figures are in, 0 to 1.
    double Fraction() const;

    // The list's order: the pairs' own (by name) or most different first (batch::MoreDifferent;
    // pairs whose figures are not in yet after all the others, by name).
    enum class TOrder { Name, Difference };
    TOrder Order = TOrder::Name;
    std::vector<size_t> Ordered() const;
    // The pair of two pictures that differs most (batch::MoreDifferent), -1 when none differs.
    int MostDifferent() const;
    // The pair shown, an index into Pairs(); -1 before the first is shown.
    int Current = -1;
    // Called on the workers at every report of the figures' progress (tests slow or stop the
    // figures from here). Set before Start.
    std::function<void(TProgress&)> ProgressObserver;
    // The user chose a pair (a click, Page Down or Up) since the list was made: when every
    // result is in, the list then keeps the pair shown instead of going to the most different.
    bool UserMoved = false;
    // The pair after (delta 1) or before (-1) Current in the list's order as it stands; -1 at
    // either end.
    int Neighbour(int delta) const;

signals:
    void ResultIn(int index);
    void Finished(bool cancelled);

private:
    std::vector<batch::TPair> pairs_;
    std::vector<std::optional<batch::TPairResult>> results_;
    int resultsIn_ = 0;
    bool running_ = false;
    TProgress progress_;
    std::thread worker_;
};

} // namespace split
