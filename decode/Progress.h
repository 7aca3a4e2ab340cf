#pragma once
// Progress and cancellation of one long piece of work (an Open: the decode, then the copy and
// the negative), shared by the thread that does it and the thread that shows it.
//
// The work is a number of steps, each counted in rows. The working thread reports rows as it
// goes and learns at each report whether to stop: once Cancel() has been called, the next
// report throws EAbort. Readers do not get the object as a parameter: LoadImageFile makes it
// the current one of its thread for the decode (TProgressScope), and ReportRows reaches it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

class TIEBitmap;

class TProgress {
public:
    explicit TProgress(int steps = 1) : steps_(steps < 1 ? 1 : steps) {}
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // Working thread: step index (0-based, < steps) begins; its rows are not known yet.
    void BeginStep(int index);
    // Working thread: done of total rows of the current step are finished. Calls Observer,
    // then throws EAbort when the work has been cancelled.
    void Rows(int64_t done, int64_t total);
    // Working thread: throws EAbort when the work has been cancelled.
    void Check() const;

    // Any thread.
    void Cancel() { cancelled_.store(true); }
    bool Cancelled() const { return cancelled_.load(); }
    // Share of the whole work done, 0 to 1.
    double Fraction() const;
    // The current step's rows as last reported (done <= total).
    int64_t RowsDone() const { return done_.load(); }
    int64_t RowsTotal() const { return total_.load(); }

    // Called on the working thread at every report (tests cancel or fail the work from here at
    // a given point). Set before the work starts.
    std::function<void(TProgress&)> Observer;

    // Called on the working thread (ReportFinalRows) by a reader that decodes the image's rows
    // in order straight into the bitmap it will return, when nothing changes their pixels
    // afterwards: rows [0, rows) of *bitmap, pixels and alpha, are final. A null bitmap says
    // that what was told before no longer holds (the load tries another reader). Must not
    // throw. Set before the work starts; may be empty.
    std::function<void(const TIEBitmap* bitmap, int rows)> RowsFinal;

private:
    const int steps_;
    std::atomic<int> step_{0};
    std::atomic<int64_t> done_{0}, total_{0};
    std::atomic<bool> cancelled_{false};
};

// Makes progress the current one of this thread while the scope lasts (null: none).
class TProgressScope {
public:
    explicit TProgressScope(TProgress* progress);
    ~TProgressScope();
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

private:
    TProgress* previous_;
};

// The current progress of this thread, or null.
TProgress* CurrentProgress();

// For loops over a whole image that report no rows (a turn, a colour conversion, a scan), whose
// bands may run on other threads and must not throw. Made on the thread that runs the work, it
// holds that thread's current progress: the bands end early once Stop() is true, and the
// caller calls Check() after the loop, which throws EAbort so that a half-done image is never
// used. Without a current progress it never stops.
class TCancelPoint {
public:
    TCancelPoint() : progress_(CurrentProgress()) {}
    bool Stop() const { return progress_ && progress_->Cancelled(); }
    void Check() const {
        if (progress_) progress_->Check();
    }

private:
    const TProgress* progress_;
};

// For serial loops that report no rows: throws EAbort when the current progress of this thread
// has been cancelled; does nothing without one.
void CheckCancelled();

// For readers: done of total rows of the image are decoded. Reports to the current progress,
// if any (and throws EAbort when its work has been cancelled); does nothing without one.
void ReportRows(int64_t done, int64_t total);

// For readers and the load: tells the current progress's RowsFinal, if any.
void ReportFinalRows(const TIEBitmap* bitmap, int rows);

// For a reader that reports final rows: made right after the bitmap it reports (so that it
// goes first), it reports a null bitmap when the decode throws, before the bitmap goes.
class TRetractFinalRowsOnThrow {
public:
    TRetractFinalRowsOnThrow() = default;
    ~TRetractFinalRowsOnThrow();
    TRetractFinalRowsOnThrow(const TRetractFinalRowsOnThrow&) = delete;
    TRetractFinalRowsOnThrow& operator=(const TRetractFinalRowsOnThrow&) = delete;

private:
    const int exceptions_ = std::uncaught_exceptions();
};
