#include "Passes.h"

#include "Parallel.h"
#include "Progress.h"

#include <algorithm>

namespace measure {

namespace {
// Chunks a pass is cut into: enough for the bar to move, few enough that the threads rarely
// wait for each other at a chunk's end.
constexpr int64_t kChunks = 8;
} // namespace

TPasses::TPasses(int64_t rows, TReport report)
    : progress_(CurrentProgress()), total_(std::max<int64_t>(1, rows)), report_(report) {}

bool TPasses::Stop() const {
    return progress_ && progress_->Cancelled();
}

void TPasses::Run(int64_t rows, int64_t minPerBand,
                  const std::function<void(int64_t begin, int64_t end)>& body) {
    CheckCancelled();
    // A chunk keeps every thread busy with a few bands of at least minPerBand rows.
    const int64_t least = std::max<int64_t>(1, minPerBand) * ParallelThreads() * 4;
    const int64_t chunk = std::max(least, (rows + kChunks - 1) / kChunks);
    for (int64_t c0 = 0; c0 < rows; c0 += chunk) {
        const int64_t c1 = std::min(rows, c0 + chunk);
        ParallelFor(c1 - c0, minPerBand, [&](int64_t b, int64_t e) { body(c0 + b, c0 + e); });
        done_ += c1 - c0;
        // Throws EAbort when cancelled, after the bands have ended.
        if (progress_ && report_ == TReport::Rows)
            progress_->Rows(std::min(done_, total_), total_);
        else
            CheckCancelled();
    }
}

} // namespace measure
