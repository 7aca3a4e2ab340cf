#include "DiffBatch.h"

#include "Batch.h"
#include "HtmlReport.h"
#include "Outputs.h"
#include "PairsList.h"
#include "Progress.h"
#include "Records.h"

#include <QJsonDocument>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

void Print(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The share done, redrawn on standard error a few times a second while the batch runs (only
// when that is a terminal); a result printed clears it first, so the lines stay whole when
// both streams go to the same terminal.
class TProgressLine {
public:
    TProgressLine(const TProgress& progress, size_t pairs)
        : progress_(progress), pairs_(pairs), shown_(::isatty(STDERR_FILENO) == 1) {
        if (shown_) ticker_ = std::thread([this] { Tick(); });
    }
    ~TProgressLine() {
        if (!shown_) return;
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        ticker_.join();
        Clear();
    }
    // Runs print with the line cleared.
    template <class F> void Around(F&& print) {
        const std::lock_guard lock(mutex_);
        Clear();
        print();
    }

private:
    void Tick() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
            std::fprintf(stderr, "\rsplitview diff: %3d %% of %zu pairs",
                         int(progress_.Fraction() * 100), pairs_);
            std::fflush(stderr);
            drawn_ = true;
        }
    }
    // Under the lock.
    void Clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

    const TProgress& progress_;
    const size_t pairs_;
    const bool shown_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false, drawn_ = false;
    std::thread ticker_;
};

QString Title(const TDiffCommandLine& cl) {
    return cl.pairs.isEmpty()
               ? cl.image + QStringLiteral(" and ") + cl.other
               : QStringLiteral("the pairs of ") +
                     (cl.pairs == QLatin1String("-") ? QStringLiteral("standard input") : cl.pairs);
}

} // namespace

int RunDiffBatch(const TDiffCommandLine& cl) {
    const std::vector<batch::TPair> pairs = cl.pairs.isEmpty()
                                                ? batch::PairFolders(cl.image, cl.other)
                                                : batch::ReadPairsList(cl.pairs);
    std::optional<batch::THtmlReport> report;
    if (!cl.report.isEmpty()) {
        measure::TModeSettings mode = cl.mode;
        if (!cl.modeGiven) mode.Mode = measure::TMode::OverThreshold;
        report.emplace(cl.report, mode);
    }
    const bool keep = report || !cl.junit.isEmpty();
    std::vector<batch::TRecord> records;
    batch::TSummary summary;
    const batch::TTable table(pairs);
    if (!cl.json) Print(table.Header().toLocal8Bit());

    batch::TBatchOptions options;
    options.Measure = cl.options;
    options.AllowResize = cl.allowResize;
    TProgress progress;
    {
        TProgressLine line(progress, pairs.size());
        const batch::TResultSink sink = [&](size_t index, const batch::TPair& pair,
                                            batch::TPairResult&& result) {
            summary.Add(pair, result);
            const QByteArray text = cl.json
                                        ? QJsonDocument(batch::PairLine(pair, result, cl.options))
                                                  .toJson(QJsonDocument::Compact) +
                                              '\n'
                                        : table.Line(pair, result).toLocal8Bit();
            line.Around([&] { Print(text); });
            if (keep) records.push_back(batch::Recorded(index, pair, std::move(result)));
        };
        batch::TMeasuredWork work;
        if (report)
            work = [&](size_t index, const batch::TPair&, const TIEBitmap& left,
                       const TIEBitmap& right, const measure::TAnalysis& analysis) {
                report->AddThumbnails(index, left, right, analysis);
            };
        batch::RunBatch(pairs, options, sink, work, &progress);
    }
    Print(cl.json ? QJsonDocument(batch::SummaryLine(summary)).toJson(QJsonDocument::Compact) + '\n'
                  : batch::SummaryText(summary).toLocal8Bit());
    if (report) report->Write(Title(cl), records, summary, cl.options);
    if (!cl.junit.isEmpty()) batch::WriteJUnit(cl.junit, records, cl.options);
    return summary.ExitStatus();
}
