#pragma once
// Many pairs measured at once: the engine behind `splitview diff DIR_A DIR_B` and the window's
// list of pairs. Each pair is read, measured (measure::Analyse, as for two files) and freed;
// several run at once on the program's threads, as many as the memory budget allows; results
// are handed on in the pairs' order, whatever finished first, and only a bounded number of them
// wait for that, so that ten thousand pairs need no more memory than a few.

#include "Folders.h"
#include "Measure.h"
#include "Report.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TIEBitmap;
class TProgress;

namespace batch {

enum class TStatus {
    Identical,  // no pixel over the threshold, and the same size (or sizes allowed to differ)
    Differs,    // pixels over the threshold, or sizes that differ
    OnlyLeft,   // no file on the right side
    OnlyRight,  // no file on the left side
    CannotRead, // a file could not be read or measured (Reason says why)
};
constexpr int kStatusCount = 5;
// For people: "identical", "differs", "only left", "only right", "cannot be read".
const char* StatusText(TStatus s);
// For programs (JSON, JUnit): "identical", "differs", "only_left", "only_right", "cannot_read".
const char* StatusKey(TStatus s);

struct TPairResult {
    TStatus Status = TStatus::CannotRead;
    // CannotRead: the reader's or the measure's message, naming the file.
    QString Reason;
    // Each side as read: its file and picture size (0 x 0 when it was not read).
    measure::TReportFile Left, Right;
    // Identical and Differs: the pair's figures (TWork decides which).
    measure::TFigures Figures;
    // Wall-clock seconds the pair took to read and measure.
    double Seconds = 0;
};

struct TBatchOptions {
    measure::TOptions Measure;
    measure::TWork Work;
    // Pictures of different sizes are no difference by themselves.
    bool AllowResize = false;
    // Pairs worked on at once at most (>= 1); 0: ParallelThreads().
    int Threads = 0;
    // Bytes of pixels that the pairs worked on at once may hold together (each pair counted by
    // the largest pair seen so far; a pair runs alone when nothing is known yet or it would not
    // fit beside others); 0: half of what the open budget leaves (OpenMemoryBudget() less
    // PixelBytesHeld()).
    uint64_t MemoryBudget = 0;
    // Finished results held at most for the pairs' order to reach them (>= 1); 0: four per
    // thread, at least 16.
    int Ahead = 0;
};

// Work on each pair that was read and measured, with its pictures and analysis while they are
// held (the report's thumbnails): on a worker thread, for several pairs at once. An EIEError from
// it makes the pair CannotRead with its message.
using TMeasuredWork =
    std::function<void(size_t index, const TPair& pair, const TIEBitmap& left,
                       const TIEBitmap& right, const measure::TAnalysis& analysis)>;
// Takes each result, in the pairs' order, one call at a time (from any of the workers).
using TResultSink = std::function<void(size_t index, const TPair& pair, TPairResult&& result)>;

// Measures every pair of pairs with options and hands each result to sink in order; returns when
// all are done. A file that cannot be read, or a pair that cannot be measured, gives its pair
// CannotRead and the others go on; a pair whose picture was too large for the budget beside other
// pairs is tried again alone. progress, when given, hears of the share of pairs done (from
// several threads: its Observer must allow that), and its Cancel stops the work: the pairs being
// read stop at their next report, no new one starts, and RunBatch throws EAbort once every worker
// has stopped (the results handed on by then stay handed on). An exception from sink or work
// other than EIEError stops the batch the same way and is rethrown.
void RunBatch(const std::vector<TPair>& pairs, const TBatchOptions& options,
              const TResultSink& sink, const TMeasuredWork& work = {},
              TProgress* progress = nullptr);

// What the list sorted by difference compares of a pair.
struct TDifferenceKey {
    TStatus Status = TStatus::CannotRead;
    double OverPercent = 0; // share of pixels over the threshold, %
    double Psnr = measure::kInfinity;
    QString Name;
};
TDifferenceKey DifferenceKey(const TPair& pair, const TPairResult& result);

// The order of the list sorted by difference, most different first: pairs that cannot be read,
// then those missing on a side, then pairs that differ and those that do not, each by the share
// of pixels over the threshold (larger first), then by PSNR (lower first); ties in natural path
// order of their names.
bool MoreDifferent(const TDifferenceKey& a, const TDifferenceKey& b);

// A batch summed up as its results come in.
struct TSummary {
    std::array<int64_t, kStatusCount> Counts{}; // by TStatus
    // The most different pair that differs (by MoreDifferent), if any.
    std::optional<TDifferenceKey> Worst;

    void Add(const TPair& pair, const TPairResult& result);
    int64_t Count(TStatus s) const { return Counts[size_t(s)]; }
    int64_t Pairs() const;
    // 2 when a pair could not be read, else 1 when a pair differs or is missing on a side, else 0.
    int ExitStatus() const;
};

} // namespace batch
