#include "Records.h"

#include "IETypes.h"
#include "Outputs.h"

#include <QSaveFile>
#include <QStringList>
#include <algorithm>

namespace batch {

TRecord Recorded(size_t index, const TPair& pair, TPairResult&& result) {
    TRecord r{index, pair, std::move(result)};
    r.Result.Figures.Regions = {};
    return r;
}

void SortByDifference(std::vector<TRecord>& records) {
    std::vector<std::pair<TDifferenceKey, size_t>> keys;
    keys.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        keys.emplace_back(DifferenceKey(records[i].Pair, records[i].Result), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return MoreDifferent(a.first, b.first); });
    std::vector<TRecord> sorted;
    sorted.reserve(records.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(records[k.second]));
    records = std::move(sorted);
}

namespace {

// What a failing or erring test case says.
QString Message(const TRecord& r, const measure::TOptions& opt) {
    const TPairResult& x = r.Result;
    switch (x.Status) {
    case TStatus::Differs:
        if (!x.Figures.SameSize())
            return QStringLiteral("the sizes differ: %1 x %2 and %3 x %4")
                .arg(x.Figures.Width)
                .arg(x.Figures.Height)
                .arg(x.Figures.OtherWidth)
                .arg(x.Figures.OtherHeight);
        return QStringLiteral("%1 pixels (%2) over the threshold (%3 > %4), PSNR %5")
            .arg(x.Figures.OverThreshold)
            .arg(PercentText(x.Figures.OverThresholdPercent),
                 QString::fromLatin1(measure::MetricName(opt.Metric)))
            .arg(opt.Threshold)
            .arg(DbText(x.Figures.Psnr));
    case TStatus::OnlyLeft:
        return QStringLiteral("no file on the right side for %1").arg(r.Pair.Left);
    case TStatus::OnlyRight:
        return QStringLiteral("no file on the left side for %1").arg(r.Pair.Right);
    case TStatus::CannotRead:
        return x.Reason;
    case TStatus::Identical:
        break;
    }
    return {};
}

} // namespace

void WriteJUnit(const QString& path, const std::vector<TRecord>& records,
                const measure::TOptions& opt) {
    int64_t failures = 0, errors = 0;
    double seconds = 0;
    QStringList cases;
    for (const TRecord& r : records) {
        seconds += r.Result.Seconds;
        QString c = QStringLiteral("    <testcase classname=\"splitview diff\" name=\"%1\" "
                                   "time=\"%2\"")
                        .arg(MarkupEscaped(r.Pair.Name), QString::number(r.Result.Seconds, 'f', 3));
        const TStatus s = r.Result.Status;
        if (s == TStatus::Identical) {
            cases << c + QStringLiteral("/>");
            continue;
        }
        const bool error = s == TStatus::CannotRead;
        ++(error ? errors : failures);
        cases << c + QStringLiteral(">\n      <%1 type=\"%2\" message=\"%3\"/>\n    </testcase>")
                         .arg(QString::fromLatin1(error ? "error" : "failure"),
                              QString::fromLatin1(StatusKey(s)), MarkupEscaped(Message(r, opt)));
    }
    const QString counts = QStringLiteral("tests=\"%1\" failures=\"%2\" errors=\"%3\" time=\"%4\"")
                               .arg(records.size())
                               .arg(failures)
                               .arg(errors)
                               .arg(seconds, 0, 'f', 3);
    const QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites %1>\n  "
                       "<testsuite name=\"splitview diff\" skipped=\"0\" %1>\n%2%3  "
                       "</testsuite>\n</testsuites>\n")
            .arg(counts, cases.join('\n'), cases.isEmpty() ? QString() : QStringLiteral("\n"));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml.toUtf8()) < 0 || !f.commit())
        throw EIEError("Cannot write the file \"" + path.toStdString() + "\". " +
                       f.errorString().toStdString());
}

} // namespace batch
