#pragma once
// Passes over the rows of a pair on the program's threads, with the progress and Cancel of the
// calling thread's current progress (Progress.h): an analysis is a few such passes, counted
// together so that the bar moves once from start to end.

#include <cstdint>
#include <functional>

class TProgress;

namespace measure {

class TPasses {
public:
    enum class TReport {
        Rows,       // the rows done, as the work goes
        CancelOnly, // nothing: for work that is a small part of a longer step
    };
    // Passes of rows rows in all are to come, on the calling thread, which reports them to its
    // current progress, if any, and stops when that is cancelled.
    explicit TPasses(int64_t rows, TReport report = TReport::Rows);

    // Calls body(begin, end) for bands that together cover rows [0, rows) exactly once, on the
    // program's threads, several at once. The rows go in a few chunks, one after the other:
    // after each the progress hears of the rows done, and a Cancel ends the pass there with
    // EAbort (from the calling thread; body must not throw). body should end a band early
    // when Stop() is true, which it becomes at a Cancel. minPerBand as for ParallelFor.
    void Run(int64_t rows, int64_t minPerBand,
             const std::function<void(int64_t begin, int64_t end)>& body);
    // Whether the work has been cancelled: bands stop, and Run throws EAbort after them.
    bool Stop() const;

private:
    TProgress* progress_;
    int64_t total_, done_ = 0;
    TReport report_;
};

} // namespace measure
