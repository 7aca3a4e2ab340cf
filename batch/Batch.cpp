#include "Batch.h"

#include "IEBitmap.h"
#include "LoadImage.h"
#include "MemoryBudget.h"
#include "NaturalOrder.h"
#include "Parallel.h"
#include "Progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace batch {

const char* StatusText(TStatus s) {
    switch (s) {
    case TStatus::Identical:
        return "identical";
    case TStatus::Differs:
        return "differs";
    case TStatus::OnlyLeft:
        return "only left";
    case TStatus::OnlyRight:
        return "only right";
    case TStatus::CannotRead:
        break;
    }
    return "cannot be read";
}

const char* StatusKey(TStatus s) {
    switch (s) {
    case TStatus::Identical:
        return "identical";
    case TStatus::Differs:
        return "differs";
    case TStatus::OnlyLeft:
        return "only_left";
    case TStatus::OnlyRight:
        return "only_right";
    case TStatus::CannotRead:
        break;
    }
    return "cannot_read";
}

namespace {

using TClock = std::chrono::steady_clock;

uint64_t BitmapBytes(const TIEBitmap& b) {
    const uint64_t pixels = uint64_t(b.Width()) * uint64_t(b.Height());
    return uint64_t(b.RowLen()) * uint64_t(b.Height()) + (b.HasAlphaChannel() ? pixels : 0);
}

measure::TReportFile Described(const QString& path, const TIEBitmap& b) {
    return measure::TReportFile{path, b.Width(), b.Height(), b.HasAlphaChannel(), b.SampleDepth()};
}

// Progress units of one pair.
constexpr int64_t kUnits = 1000;

class TEngine {
public:
    TEngine(const std::vector<TPair>& pairs, const TBatchOptions& options, const TResultSink& sink,
            const TMeasuredWork& work, TProgress* progress)
        : pairs_(pairs), options_(options), sink_(sink), work_(work), progress_(progress) {
        threads_ = options.Threads > 0 ? options.Threads : ParallelThreads();
        ahead_ = size_t(options.Ahead > 0 ? options.Ahead : std::max(16, 4 * threads_));
        if (options.MemoryBudget > 0) {
            budget_ = options.MemoryBudget;
        } else {
            const uint64_t open = OpenMemoryBudget(), held = PixelBytesHeld();
            budget_ = std::max(open > held ? (open - held) / 2 : 0, kMinImageBudget);
        }
        for (const TPair& p : pairs)
            twoSidedLeft_ += OneSided(p) ? 0 : 1;
        slots_ = std::make_unique<std::atomic<int64_t>[]>(size_t(threads_));
        for (int i = 0; i < threads_; ++i)
            slots_[size_t(i)] = 0;
    }

    void Run() {
        std::vector<std::thread> others;
        for (int t = 1; t < threads_; ++t)
            others.emplace_back([this, t] { Work(t); });
        Work(0);
        for (std::thread& t : others)
            t.join();
        if (failure_) std::rethrow_exception(failure_);
        if (cancelled_) throw EAbort();
    }

private:
    // What a worker takes next: a pair, whether it is to run alone, and what it reserves.
    struct TTask {
        size_t Index = 0;
        bool Alone = false;
        uint64_t Reserved = 0;
        bool Serial = false; // inside a TSerialScope
    };

    static bool OneSided(const TPair& p) { return p.Left.isEmpty() || p.Right.isEmpty(); }

    // Under the lock: whether the next task may start now.
    bool MayStart(const TTask& t) const {
        if (running_ == 0) return true;
        if (alone_ || t.Alone) return false;
        return largest_ > 0 && reserved_ + largest_ <= budget_;
    }

    void Work(int slot) {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::optional<TTask> task;
            cv_.wait(lock, [&] {
                if (stop_) return true;
                task = NextTask();
                return task.has_value() || (retry_.empty() && next_ == pairs_.size());
            });
            if (stop_ || !task) return;
            const bool oneSided = OneSided(pairs_[task->Index]);
            if (!oneSided) {
                task->Reserved = largest_;
                reserved_ += task->Reserved;
                ++running_;
                alone_ = alone_ || task->Alone;
                // With a pair for every thread to come, and room for them, each pair keeps to
                // its thread; else the pair shares its passes across the cores.
                task->Serial = !task->Alone && twoSidedLeft_ >= size_t(threads_) && largest_ > 0 &&
                               budget_ / largest_ >= uint64_t(threads_);
                --twoSidedLeft_;
            }
            lock.unlock();
            std::optional<TPairResult> result;
            uint64_t bytes = 0;
            bool again = false;
            try {
                result =
                    oneSided ? Missing(pairs_[task->Index]) : Measure(*task, slot, bytes, again);
            } catch (const EAbort&) {
                lock.lock();
                cancelled_ = true;
                stop_ = true;
            } catch (...) {
                lock.lock();
                if (!failure_) failure_ = std::current_exception();
                stop_ = true;
            }
            if (!lock.owns_lock()) lock.lock();
            if (!oneSided) {
                reserved_ -= task->Reserved;
                --running_;
                if (task->Alone) alone_ = false;
                largest_ = std::max(largest_, bytes);
            }
            slots_[size_t(slot)] = 0;
            if (again && !stop_) {
                retry_.push_back(task->Index);
                ++twoSidedLeft_;
            } else if (result && !stop_)
                Finish(lock, task->Index, std::move(*result));
            cv_.notify_all();
        }
    }

    // Under the lock: the task that may start now, taken, or none.
    std::optional<TTask> NextTask() {
        if (!retry_.empty()) {
            const TTask t{retry_.front(), true, 0};
            if (!MayStart(t)) return std::nullopt;
            retry_.erase(retry_.begin());
            return t;
        }
        if (next_ == pairs_.size() || next_ >= emitted_ + ahead_) return std::nullopt;
        const TTask t{next_, false, 0};
        if (!OneSided(pairs_[next_]) && !MayStart(t)) return std::nullopt;
        ++next_;
        return t;
    }

    static TPairResult Missing(const TPair& p) {
        TPairResult r;
        r.Status = p.Left.isEmpty() ? TStatus::OnlyRight : TStatus::OnlyLeft;
        r.Left.Path = p.Left;
        r.Right.Path = p.Right;
        return r;
    }

    // Reads and measures pair t.Index. bytes: the pixels it held. again: it met the budget
    // beside other pairs and is to be tried alone.
    TPairResult Measure(const TTask& t, int slot, uint64_t& bytes, bool& again) {
        const TPair& pair = pairs_[t.Index];
        const auto start = TClock::now();
        TPairResult r;
        r.Left.Path = pair.Left;
        r.Right.Path = pair.Right;
        TProgress progress(3);
        progress.Observer = [this, slot](TProgress& p) { Report(slot, p); };
        std::optional<TSerialScope> serial;
        if (t.Serial) serial.emplace();
        try {
            const TIEBitmap left = LoadImageFile(pair.Left, true, &progress);
            r.Left = Described(pair.Left, left);
            progress.BeginStep(1);
            const TIEBitmap right = LoadImageFile(pair.Right, true, &progress);
            r.Right = Described(pair.Right, right);
            bytes = BitmapBytes(left) + BitmapBytes(right);
            progress.BeginStep(2);
            const TProgressScope scope(&progress);
            const measure::TAnalysis a =
                measure::Analyse(left, right, options_.Measure, options_.Work);
            bytes += BitmapBytes(a.Mask);
            if (work_) {
                // The work (the report's thumbnails) makes a mode picture and its key: 4 bytes
                // a pixel of the grid.
                bytes += 4 * BitmapBytes(a.Mask);
                work_(t.Index, pair, left, right, a);
            }
            r.Figures = a.Figures;
            const bool sizes = !r.Figures.SameSize() && !options_.AllowResize;
            r.Status = r.Figures.OverThreshold > 0 || sizes ? TStatus::Differs : TStatus::Identical;
        } catch (const EImageTooLarge& e) {
            again = !t.Alone;
            r.Reason = QString::fromStdString(e.what());
        } catch (const EIEError& e) {
            r.Reason = QString::fromStdString(e.what());
        } catch (const std::bad_alloc&) {
            again = !t.Alone;
            r.Reason = QStringLiteral("There is not enough memory to compare \"%1\" and \"%2\"")
                           .arg(pair.Left, pair.Right);
        }
        r.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
        return r;
    }

    // On a worker: the pair in slot is p.Fraction() done; tells the batch's progress, which
    // throws EAbort once it is cancelled.
    void Report(int slot, TProgress& p) {
        if (!progress_) return;
        slots_[size_t(slot)] = int64_t(p.Fraction() * kUnits);
        int64_t units = done_.load() * kUnits;
        for (int i = 0; i < threads_; ++i)
            units += slots_[size_t(i)];
        progress_->Rows(units, int64_t(pairs_.size()) * kUnits);
    }

    // Under the lock: the result of pair index is in; hands on every result that is next in
    // order, one thread at a time, without the lock.
    void Finish(std::unique_lock<std::mutex>& lock, size_t index, TPairResult&& r) {
        ready_.emplace(index, std::move(r));
        ++done_;
        if (emitting_) return;
        emitting_ = true;
        while (!stop_ && !ready_.empty() && ready_.begin()->first == emitted_) {
            auto node = ready_.extract(ready_.begin());
            lock.unlock();
            try {
                sink_(node.key(), pairs_[node.key()], std::move(node.mapped()));
                if (progress_)
                    progress_->Rows(done_.load() * kUnits, int64_t(pairs_.size()) * kUnits);
            } catch (const EAbort&) {
                lock.lock();
                cancelled_ = stop_ = true;
                break;
            } catch (...) {
                lock.lock();
                if (!failure_) failure_ = std::current_exception();
                stop_ = true;
                break;
            }
            lock.lock();
            ++emitted_;
        }
        emitting_ = false;
    }

    const std::vector<TPair>& pairs_;
    const TBatchOptions& options_;
    const TResultSink& sink_;
    const TMeasuredWork& work_;
    TProgress* const progress_;
    int threads_ = 1;
    size_t ahead_ = 16;
    uint64_t budget_ = 0;
    std::unique_ptr<std::atomic<int64_t>[]> slots_;
    std::atomic<int64_t> done_{0};

    std::mutex mutex_;
    std::condition_variable cv_;
    // Under mutex_:
    size_t next_ = 0;    // the next pair not yet started
    size_t emitted_ = 0; // the next pair to hand on
    std::vector<size_t> retry_;
    std::map<size_t, TPairResult> ready_;
    bool emitting_ = false;
    int running_ = 0;
    bool alone_ = false;      // a pair runs alone now
    uint64_t reserved_ = 0;   // bytes reserved by the pairs running
    uint64_t largest_ = 0;    // the most bytes a pair has held so far
    size_t twoSidedLeft_ = 0; // pairs with two files not started (a retry counts again)
    bool stop_ = false, cancelled_ = false;
    std::exception_ptr failure_;
};

} // namespace

void RunBatch(const std::vector<TPair>& pairs, const TBatchOptions& options,
              const TResultSink& sink, const TMeasuredWork& work, TProgress* progress) {
    if (progress) progress->Check();
    if (pairs.empty()) return;
    TEngine(pairs, options, sink, work, progress).Run();
}

TDifferenceKey DifferenceKey(const TPair& pair, const TPairResult& result) {
    const bool measured = result.Status == TStatus::Identical || result.Status == TStatus::Differs;
    return TDifferenceKey{result.Status, measured ? result.Figures.OverThresholdPercent : 0,
                          measured ? result.Figures.Psnr : measure::kInfinity, pair.Name};
}

namespace {

int Rank(TStatus s) {
    switch (s) {
    case TStatus::CannotRead:
        return 0;
    case TStatus::OnlyLeft:
    case TStatus::OnlyRight:
        return 1;
    case TStatus::Differs:
        return 2;
    case TStatus::Identical:
        break;
    }
    return 3;
}

} // namespace

bool MoreDifferent(const TDifferenceKey& a, const TDifferenceKey& b) {
    if (Rank(a.Status) != Rank(b.Status)) return Rank(a.Status) < Rank(b.Status);
    if (a.OverPercent != b.OverPercent) return a.OverPercent > b.OverPercent;
    if (a.Psnr != b.Psnr) return a.Psnr < b.Psnr;
    return NaturalPathLess(a.Name, b.Name);
}

void TSummary::Add(const TPair& pair, const TPairResult& result) {
    ++Counts[size_t(result.Status)];
    if (result.Status != TStatus::Differs) return;
    TDifferenceKey k = DifferenceKey(pair, result);
    if (!Worst || MoreDifferent(k, *Worst)) Worst = std::move(k);
}

int64_t TSummary::Pairs() const {
    int64_t n = 0;
    for (const int64_t c : Counts)
        n += c;
    return n;
}

int TSummary::ExitStatus() const {
    if (Count(TStatus::CannotRead) > 0) return 2;
    return Count(TStatus::Differs) + Count(TStatus::OnlyLeft) + Count(TStatus::OnlyRight) > 0 ? 1
                                                                                              : 0;
}

} // namespace batch
