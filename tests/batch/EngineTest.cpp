// The batch engine: statuses, results in the pairs' order whatever finished first, the memory
// budget and the bound on results held, Cancel of a running batch; the list's sort and the
// summary.

#include "Batch.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "Progress.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using batch::TPair;
using batch::TPairResult;
using batch::TStatus;

class Engine : public testing::Test {
protected:
    QString Png(const QString& name, int w, int h, int seed, QPoint changed = {-1, -1}) {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, qRgb((x + seed) % 256, (y * 3) % 256, (x * y) % 256));
        if (changed.x() >= 0) img.setPixel(changed, qRgb(255, 255, 255));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path, "png"));
        return path;
    }
    // n pairs of identical pictures named p0..p(n-1).
    std::vector<TPair> Same(int n, int side = 16) {
        std::vector<TPair> pairs;
        for (int i = 0; i < n; ++i) {
            const QString a = Png(QString("l%1.png").arg(i), side, side, i);
            const QString b = Png(QString("r%1.png").arg(i), side, side, i);
            pairs.push_back({QString("p%1").arg(i), a, b});
        }
        return pairs;
    }
    QTemporaryDir dir;
};

struct Collected {
    std::vector<size_t> order;
    std::vector<TPairResult> results;
};

batch::TResultSink Collect(Collected& c) {
    return [&c](size_t index, const TPair&, TPairResult&& r) {
        c.order.push_back(index);
        c.results.push_back(std::move(r));
    };
}

TEST_F(Engine, EachPairGetsItsStatusAndAnUnreadableOneStopsNothing) {
    const QString a = Png("a.png", 20, 10, 0), same = Png("same.png", 20, 10, 0);
    const QString changed = Png("changed.png", 20, 10, 0, {3, 4});
    // One colour, so that the smaller picture sampled onto the larger's pixels equals it.
    QImage flat(20, 10, QImage::Format_RGB32);
    flat.fill(qRgb(10, 20, 30));
    ASSERT_TRUE(flat.save(dir.filePath("flat.png")));
    ASSERT_TRUE(flat.scaled(10, 5).save(dir.filePath("small.png")));
    const QString large = dir.filePath("flat.png"), small = dir.filePath("small.png");
    QFile broken(dir.filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n broken");
    broken.close();
    const std::vector<TPair> pairs{
        {"same", a, same},
        {"changed", a, changed},
        {"resized", large, small},
        {"left only", a, {}},
        {"right only", {}, a},
        {"broken", dir.filePath("broken.png"), a},
        {"missing", a, dir.filePath("missing.png")},
        {"after", a, same},
    };
    for (const bool allowResize : {false, true}) {
        SCOPED_TRACE(allowResize);
        batch::TBatchOptions options;
        options.AllowResize = allowResize;
        Collected c;
        batch::RunBatch(pairs, options, Collect(c));
        ASSERT_EQ(c.results.size(), pairs.size());
        const std::vector<TStatus> expected{TStatus::Identical,
                                            TStatus::Differs,
                                            allowResize ? TStatus::Identical : TStatus::Differs,
                                            TStatus::OnlyLeft,
                                            TStatus::OnlyRight,
                                            TStatus::CannotRead,
                                            TStatus::CannotRead,
                                            TStatus::Identical};
        for (size_t i = 0; i < pairs.size(); ++i)
            EXPECT_EQ(c.results[i].Status, expected[i]) << pairs[i].Name.toStdString();
        const TPairResult& d = c.results[1];
        EXPECT_EQ(d.Figures.OverThreshold, 1);
        EXPECT_EQ(d.Figures.MaxX, 3);
        EXPECT_EQ(d.Left.Width, 20);
        EXPECT_EQ(d.Right.Path, changed);
        EXPECT_TRUE(c.results[5].Reason.contains("broken.png"))
            << c.results[5].Reason.toStdString();
        EXPECT_TRUE(c.results[6].Reason.contains("missing.png\". No such file"))
            << c.results[6].Reason.toStdString();
        EXPECT_EQ(c.results[3].Right.Path, "");
    }
}

TEST_F(Engine, ResultsComeInTheListsOrderWhateverFinishesFirst) {
    const std::vector<TPair> pairs = Same(12);
    std::mutex m;
    std::vector<size_t> finished;
    const batch::TMeasuredWork slowFirst = [&](size_t index, const TPair&, const TIEBitmap&,
                                               const TIEBitmap&, const measure::TAnalysis&) {
        // The first pairs take longest, so later ones finish before them.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(index < 3 ? 150 - 40 * int(index) : 1));
        const std::lock_guard lock(m);
        finished.push_back(index);
    };
    batch::TBatchOptions options;
    options.Threads = 4;
    options.MemoryBudget = uint64_t(1) << 30;
    Collected c;
    TProgress progress;
    batch::RunBatch(pairs, options, Collect(c), slowFirst, &progress);
    std::vector<size_t> inOrder(pairs.size());
    for (size_t i = 0; i < inOrder.size(); ++i)
        inOrder[i] = i;
    EXPECT_EQ(c.order, inOrder);
    EXPECT_NE(finished, inOrder) << "the pairs were not measured out of order";
    EXPECT_DOUBLE_EQ(progress.Fraction(), 1.0);
}

// Pairs running at once, at most: what the work on each pair sees.
struct Overlap {
    std::atomic<int> now{0}, most{0};
    batch::TMeasuredWork Work(int ms) {
        return [this, ms](size_t, const TPair&, const TIEBitmap&, const TIEBitmap&,
                          const measure::TAnalysis&) {
            const int n = ++now;
            int m = most.load();
            while (n > m && !most.compare_exchange_weak(m, n)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            --now;
        };
    }
};

TEST_F(Engine, TheMemoryBudgetDecidesHowManyPairsRunAtOnce) {
    const std::vector<TPair> pairs = Same(12, 64);
    for (const uint64_t budget : {uint64_t(1), uint64_t(1) << 30}) {
        SCOPED_TRACE(budget);
        batch::TBatchOptions options;
        options.Threads = 4;
        options.MemoryBudget = budget;
        Overlap o;
        Collected c;
        batch::RunBatch(pairs, options, Collect(c), o.Work(30));
        EXPECT_EQ(c.results.size(), pairs.size());
        if (budget == 1) {
            EXPECT_EQ(o.most.load(), 1) << "a budget below one pair's bytes runs them one by one";
        } else {
            EXPECT_GT(o.most.load(), 1) << "room for many: they overlap";
        }
    }
}

TEST_F(Engine, FinishedResultsWaitingForTheOrderAreBounded) {
    const std::vector<TPair> pairs = Same(16);
    batch::TBatchOptions options;
    options.Threads = 4;
    options.Ahead = 3;
    options.MemoryBudget = uint64_t(1) << 30;
    std::atomic<size_t> emitted{0};
    std::atomic<bool> tooFar{false};
    const batch::TMeasuredWork work = [&](size_t index, const TPair&, const TIEBitmap&,
                                          const TIEBitmap&, const measure::TAnalysis&) {
        if (index >= emitted.load() + 3) tooFar = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(index % 4 == 0 ? 60 : 1));
    };
    batch::RunBatch(
        pairs, options, [&](size_t, const TPair&, TPairResult&&) { ++emitted; }, work);
    EXPECT_EQ(emitted.load(), pairs.size());
    EXPECT_FALSE(tooFar.load()) << "a pair started more than Ahead past the next one due";
}

TEST_F(Engine, CancelStopsARunningBatch) {
    const std::vector<TPair> pairs = Same(40, 300);
    for (const bool duringARead : {false, true}) {
        SCOPED_TRACE(duringARead);
        batch::TBatchOptions options;
        options.Threads = 3;
        TProgress progress;
        Collected c;
        std::atomic<int> startedAfterCancel{0};
        if (duringARead)
            progress.Observer = [](TProgress& p) {
                if (p.Fraction() > 0.1) p.Cancel();
            };
        const batch::TResultSink sink = [&](size_t index, const TPair& p, TPairResult&& r) {
            Collect(c)(index, p, std::move(r));
            if (!duringARead && c.results.size() == 3) progress.Cancel();
        };
        const batch::TMeasuredWork work = [&](size_t, const TPair&, const TIEBitmap&,
                                              const TIEBitmap&, const measure::TAnalysis&) {
            if (progress.Cancelled()) ++startedAfterCancel;
        };
        EXPECT_THROW(batch::RunBatch(pairs, options, sink, work, &progress), EAbort);
        EXPECT_LT(c.results.size(), pairs.size());
        if (!duringARead) {
            EXPECT_EQ(c.results.size(), 3u);
        }
        EXPECT_LE(startedAfterCancel.load(), options.Threads)
            << "only pairs already past their reads finish";
        for (size_t i = 0; i < c.order.size(); ++i)
            EXPECT_EQ(c.order[i], i);
    }
}

TEST_F(Engine, AFailingSinkStopsTheBatchWithItsError) {
    const std::vector<TPair> pairs = Same(10);
    int calls = 0;
    EXPECT_THROW(batch::RunBatch(pairs, {},
                                 [&](size_t, const TPair&, TPairResult&&) {
                                     if (++calls == 2) throw std::runtime_error("disk full");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
}

batch::TDifferenceKey Key(TStatus s, double over, double psnr, const char* name) {
    return {s, over, psnr, name};
}

TEST(DifferenceOrder, MostDifferentFirstThenByName) {
    const std::vector<batch::TDifferenceKey> sorted{
        Key(TStatus::CannotRead, 0, measure::kInfinity, "a"),
        Key(TStatus::CannotRead, 0, measure::kInfinity, "b"),
        Key(TStatus::OnlyRight, 0, measure::kInfinity, "a2"),
        Key(TStatus::OnlyLeft, 0, measure::kInfinity, "a10"),
        Key(TStatus::Differs, 50, 20, "z"),
        Key(TStatus::Differs, 5, 10, "y"), // fewer over the threshold, though a lower PSNR
        Key(TStatus::Differs, 5, 30, "img2"),
        Key(TStatus::Differs, 5, 30, "img10"),  // a tie: natural name order
        Key(TStatus::Differs, 0, 40, "sizes"),  // sizes differ, nothing over
        Key(TStatus::Identical, 0, 60, "near"), // under a threshold
        Key(TStatus::Identical, 0, measure::kInfinity, "a"),
        Key(TStatus::Identical, 0, measure::kInfinity, "b"),
    };
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t j = 0; j < sorted.size(); ++j)
            EXPECT_EQ(batch::MoreDifferent(sorted[i], sorted[j]), i < j) << i << " " << j;
}

TEST(Summary, CountsTheWorstAndTheExitStatus) {
    batch::TSummary s;
    EXPECT_EQ(s.ExitStatus(), 0);
    const auto add = [&](TStatus st, double over, const char* name) {
        TPairResult r;
        r.Status = st;
        r.Figures.OverThresholdPercent = over;
        r.Figures.Psnr = 30;
        s.Add(TPair{name, "l", "r"}, r);
    };
    add(TStatus::Identical, 0, "a");
    EXPECT_EQ(s.ExitStatus(), 0);
    add(TStatus::Differs, 2, "b");
    add(TStatus::Differs, 7, "c");
    add(TStatus::Differs, 1, "d");
    EXPECT_EQ(s.ExitStatus(), 1);
    add(TStatus::OnlyLeft, 0, "e");
    EXPECT_EQ(s.ExitStatus(), 1);
    add(TStatus::CannotRead, 0, "f");
    EXPECT_EQ(s.ExitStatus(), 2);
    EXPECT_EQ(s.Pairs(), 6);
    EXPECT_EQ(s.Count(TStatus::Differs), 3);
    ASSERT_TRUE(s.Worst);
    EXPECT_EQ(s.Worst->Name, "c");
    batch::TSummary missing;
    TPairResult onlyRight;
    onlyRight.Status = TStatus::OnlyRight;
    missing.Add(TPair{"g", {}, "r"}, onlyRight);
    EXPECT_EQ(missing.ExitStatus(), 1);
    EXPECT_FALSE(missing.Worst);
}

} // namespace
