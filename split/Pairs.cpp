#include "Pairs.h"

#include "IETypes.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <exception>

namespace split {

TPairList::TPairList(std::vector<batch::TPair> pairs, QObject* parent)
    : QObject(parent), pairs_(std::move(pairs)), results_(pairs_.size()) {}

TPairList::~TPairList() {
    progress_.Cancel();
    if (worker_.joinable()) worker_.join();
}

void TPairList::Start(const batch::TBatchOptions& options) {
    if (running_ || worker_.joinable()) return;
    running_ = true;
    progress_.Observer = ProgressObserver;
    worker_ = std::thread([this, options] {
        bool cancelled = false;
        try {
            batch::RunBatch(
                pairs_, options,
                [this](size_t index, const batch::TPair&, batch::TPairResult&& result) {
                    // To the GUI thread; dropped there if this list has gone meanwhile.
                    QMetaObject::invokeMethod(
                        this,
                        [this, index, r = std::move(result)]() mutable {
                            results_[index] = std::move(r);
                            ++resultsIn_;
                            emit ResultIn(int(index));
                        },
                        Qt::QueuedConnection);
                },
                {}, &progress_);
        } catch (...) {
            // EAbort after a Cancel; anything else leaves the pairs without figures as they are.
            cancelled = true;
        }
        QMetaObject::invokeMethod(
            this,
            [this, cancelled] {
                running_ = false;
                emit Finished(cancelled);
            },
            Qt::QueuedConnection);
    });
}

void TPairList::Cancel() {
    progress_.Cancel();
}

double TPairList::Fraction() const {
    return pairs_.empty() ? 1.0 : double(resultsIn_) / double(pairs_.size());
}

std::vector<size_t> TPairList::Ordered() const {
    std::vector<size_t> order(pairs_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (Order == TOrder::Name) return order;
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        const auto& ra = results_[a];
        const auto& rb = results_[b];
        if (!ra || !rb) return ra.has_value() && !rb.has_value();
        return batch::MoreDifferent(batch::DifferenceKey(pairs_[a], *ra),
                                    batch::DifferenceKey(pairs_[b], *rb));
    });
    return order;
}

int TPairList::MostDifferent() const {
    int most = -1;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        const auto& r = results_[i];
        if (!r || r->Status != batch::TStatus::Differs) continue;
        if (most < 0 || batch::MoreDifferent(
                            batch::DifferenceKey(pairs_[i], *r),
                            batch::DifferenceKey(pairs_[size_t(most)], *results_[size_t(most)])))
            most = int(i);
    }
    return most;
}

int TPairList::Neighbour(int delta) const {
    const std::vector<size_t> order = Ordered();
    const auto at = std::find(order.begin(), order.end(), size_t(Current));
    if (at == order.end()) return order.empty() ? -1 : int(order.front());
    const auto pos = (at - order.begin()) + delta;
    if (pos < 0 || pos >= std::ptrdiff_t(order.size())) return -1;
    return int(order[size_t(pos)]);
}

} // namespace split
