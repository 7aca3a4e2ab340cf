#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

// A zoom's passes and a smooth reduction still gained a third from 8 to 15 threads on a
// 15-core machine; the cap bounds how many cores a repaint keeps watching for the next step.
constexpr int kMaxThreads = 16;
// Bands per thread: a thread that the system holds back leaves its later bands to the others
// instead of keeping the caller waiting.
constexpr int kBandsPerThread = 4;
// How long a worker, and a caller waiting for its workers, watches for the next step before it
// sleeps: a paint makes several threaded passes in a row, and a core woken from sleep takes
// longer to start than most of those passes run.
constexpr auto kSpin = std::chrono::microseconds(300);

// Calls done() until it is true or kSpin has passed; true when done() became true.
template <class Done> bool SpinUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0;; ++i) {
        if (done()) return true;
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// A child made by fork() has none of the workers, and the pool's lock may have been taken in
// the parent at that moment: there every call runs on the calling thread. A child of a process
// that never made its pool (a single-threaded fork server's) makes one of its own.
std::atomic<bool> poolMade{false};
std::atomic<bool> forkedChild{false};
const bool atForkRegistered = [] {
    return pthread_atfork(nullptr, nullptr, [] {
               if (poolMade.load()) forkedChild.store(true);
           }) == 0;
}();

// The pool's size, read once: a sandboxed process can no longer read the system's files that
// say it.
int ThreadCount() {
    static const int n = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads);
    return n;
}

// Workers wait for a job, take bands from a shared counter until none is left, and report.
// One job at a time; the caller waits until every worker that joined it has left it, so no
// worker ever touches a finished job.
class Pool {
public:
    Pool() {
        for (int i = 1; i < ThreadCount(); ++i)
            threads_.emplace_back([this] { Work(); });
    }
    // Ends the workers and waits for them.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_.store(true);
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    int Threads() const { return int(threads_.size()) + 1; }

    // False when the pool is busy with another job: the caller then runs the work alone.
    bool Run(int64_t count, int bands, const std::function<void(int64_t, int64_t)>& body) {
        if (busy_.exchange(true, std::memory_order_acquire)) return false;
        {
            std::lock_guard<std::mutex> lock(m_);
            body_ = &body;
            count_ = count;
            bands_ = bands;
            next_.store(0, std::memory_order_relaxed);
            done_ = 0;
            finished_flag_.store(false, std::memory_order_relaxed);
            generation_.store(generation_.load(std::memory_order_relaxed) + 1,
                              std::memory_order_release);
        }
        wake_.notify_all();
        const int mine = RunBands();
        std::unique_lock<std::mutex> lock(m_);
        done_ += mine;
        if (!(done_ == bands_ && inside_ == 0)) {
            lock.unlock();
            SpinUntil([this] { return finished_flag_.load(std::memory_order_acquire); });
            lock.lock();
            finished_.wait(lock, [this] { return done_ == bands_ && inside_ == 0; });
        }
        body_ = nullptr;
        busy_.store(false, std::memory_order_release);
        return true;
    }

private:
    int RunBands() {
        int n = 0;
        for (;;) {
            const int b = next_.fetch_add(1, std::memory_order_relaxed);
            if (b >= bands_) return n;
            (*body_)(count_ * b / bands_, count_ * (b + 1) / bands_);
            ++n;
        }
    }

    void Work() {
        uint64_t seen = 0;
        // A new worker has no pass before it to watch for the next one after.
        bool watch = false;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            if (watch && !stop_.load() && generation_.load(std::memory_order_relaxed) == seen) {
                lock.unlock();
                SpinUntil([&] {
                    return stop_.load() || generation_.load(std::memory_order_acquire) != seen;
                });
                lock.lock();
            }
            wake_.wait(lock, [&] { return stop_.load() || generation_.load() != seen; });
            if (stop_.load()) return;
            seen = generation_.load();
            watch = true;
            if (!body_) continue;
            ++inside_;
            lock.unlock();
            const int n = RunBands();
            lock.lock();
            --inside_;
            done_ += n;
            if (done_ == bands_ && inside_ == 0) {
                finished_flag_.store(true, std::memory_order_release);
                finished_.notify_all();
            }
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<bool> busy_{false};
    std::mutex m_;
    std::condition_variable wake_, finished_;
    // Written under m_; read without it only to end a spin early.
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> finished_flag_{false};
    const std::function<void(int64_t, int64_t)>* body_ = nullptr;
    int64_t count_ = 0;
    int bands_ = 0;
    std::atomic<int> next_{0};
    int done_ = 0;
    int inside_ = 0;
};

// The pool itself is never destroyed: in a child made by fork() its lock and conditions may
// still be held or waited on by workers the child does not have. At the parent's exit the
// workers are ended and joined, before anything is checked for leaks.
Pool& ThePool() {
    static Pool* const pool = [] {
        poolMade.store(true);
        return new Pool;
    }();
    static const struct Stopper {
        ~Stopper() {
            if (!forkedChild.load()) pool->Stop();
        }
    } stopper;
    return *pool;
}

} // namespace

namespace {
thread_local bool serial = false;
}

TSerialScope::TSerialScope() : previous_(serial) {
    serial = true;
}

TSerialScope::~TSerialScope() {
    serial = previous_;
}

bool InSerialScope() {
    return serial;
}

int64_t RowsPerBand(int64_t bytesPerRow) {
    return std::max<int64_t>(1, (int64_t(64) << 10) / std::max<int64_t>(1, bytesPerRow));
}

int ParallelThreads() {
    return forkedChild.load() ? 1 : ThreadCount();
}

void ParallelFor(int64_t count, int64_t minPerBand,
                 const std::function<void(int64_t, int64_t)>& body) {
    if (count <= 0) return;
    if (forkedChild.load() || serial) {
        body(0, count);
        return;
    }
    const int64_t most = count / std::max<int64_t>(1, minPerBand);
    const int bands = int(std::min<int64_t>(int64_t(ThePool().Threads()) * kBandsPerThread, most));
    if (bands <= 1 || !ThePool().Run(count, bands, body)) body(0, count);
}
