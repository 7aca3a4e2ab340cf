// ParallelFor: every item exactly once, whatever the threads are doing, in calls back to back
// (workers still watching for the next job), nested, from two threads at once, and in a child
// made by fork().
#include "Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs one call over count items and returns how many items were not visited exactly once.
int64_t Miscounted(int64_t count, int64_t minPerBand) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    ParallelFor(count, minPerBand, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            seen[size_t(i)].fetch_add(1, std::memory_order_relaxed);
    });
    int64_t wrong = 0;
    for (const auto& n : seen)
        wrong += n.load() != 1;
    return wrong;
}

TEST(ParallelFor, CoversEveryItemOnceInCallsBackToBack) {
    // Sizes below, at and above one band; thousands of calls so that many start while the
    // workers of the last one are still about.
    for (int round = 0; round < 2000; ++round) {
        const int64_t count = 1 + (round * 37) % 700;
        ASSERT_EQ(Miscounted(count, 1 + round % 5), 0) << "round " << round;
    }
}

TEST(ParallelFor, NestedAndConcurrentCallsStillCoverEverything) {
    std::atomic<int64_t> wrong{0};
    const auto work = [&] {
        for (int round = 0; round < 300; ++round)
            ParallelFor(16, 1, [&](int64_t b, int64_t e) {
                // Inside a shared call the pool is busy: these run on their caller alone.
                for (int64_t i = b; i < e; ++i)
                    wrong += Miscounted(50, 1);
            });
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A child made by fork() has none of the workers: its calls run on the calling thread, and
// it may end the ordinary way, with exit().
TEST(ParallelFor, ASerialScopeKeepsTheWorkOnItsThread) {
    const auto calls = [] {
        std::vector<std::pair<int64_t, int64_t>> bands;
        std::atomic<bool> elsewhere{false};
        const std::thread::id self = std::this_thread::get_id();
        std::mutex m;
        ParallelFor(1 << 20, 1, [&](int64_t b, int64_t e) {
            if (std::this_thread::get_id() != self) elsewhere = true;
            const std::lock_guard lock(m);
            bands.emplace_back(b, e);
        });
        return std::pair{bands.size(), elsewhere.load()};
    };
    EXPECT_FALSE(InSerialScope());
    if (ParallelThreads() > 1) {
        EXPECT_GT(calls().first, 1u) << "shared outside a scope";
    }
    {
        const TSerialScope scope;
        const TSerialScope nested;
        EXPECT_TRUE(InSerialScope());
        const auto [bands, elsewhere] = calls();
        EXPECT_EQ(bands, 1u);
        EXPECT_FALSE(elsewhere);
    }
    EXPECT_FALSE(InSerialScope()) << "the scopes ended";
    EXPECT_EQ(Miscounted(100000, 1), 0);
}

TEST(ParallelFor, AForkedChildWorksAloneAndExitsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak check at exit does not finish in a forked child of a process "
                    "with threads";
#endif
    ASSERT_EQ(Miscounted(1000, 1), 0); // the pool is up, with its workers
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) std::exit(Miscounted(1000, 1) == 0 ? 0 : 3);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
