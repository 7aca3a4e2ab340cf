#include "Outputs.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace batch {

namespace {

constexpr int kMaxNameWidth = 48;
constexpr int kStatusWidth = 15;
constexpr int kPsnrWidth = 10;

QJsonValue Finite(double v) {
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

QJsonValue Side(const QString& path, const measure::TReportFile& f) {
    if (path.isEmpty()) return QJsonValue(QJsonValue::Null);
    QJsonObject o{{"file", path}};
    if (f.Width > 0) {
        o["width"] = f.Width;
        o["height"] = f.Height;
        o["alpha"] = f.Alpha;
        o["bit_depth"] = SampleDepthName(f.Depth);
    }
    return o;
}

bool Measured(TStatus s) {
    return s == TStatus::Identical || s == TStatus::Differs;
}

} // namespace

QString MarkupEscaped(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (u == '&') {
            out += QStringLiteral("&amp;");
        } else if (u == '<') {
            out += QStringLiteral("&lt;");
        } else if (u == '>') {
            out += QStringLiteral("&gt;");
        } else if (u == '"') {
            out += QStringLiteral("&quot;");
        } else if (u == '\'') {
            out += QStringLiteral("&#39;");
        } else if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE ||
                   u == 0xFFFF || c.isSurrogate()) {
            out += QChar(0xFFFD);
        } else {
            out += c;
        }
    }
    return out;
}

QString DbText(double psnr) {
    return std::isfinite(psnr) ? QString::number(psnr, 'f', 2) + QStringLiteral(" dB")
                               : QStringLiteral("infinite");
}

QString PercentText(double percent) {
    return QString::number(percent, 'g', 4) + QStringLiteral(" %");
}

TTable::TTable(const std::vector<TPair>& pairs) : nameWidth_(4) {
    for (const TPair& p : pairs)
        nameWidth_ = std::max(nameWidth_, int(std::min<qsizetype>(p.Name.size(), kMaxNameWidth)));
}

QString TTable::Header() const {
    return QStringLiteral("%1  %2  %3  %4\n")
        .arg(QStringLiteral("NAME"), -nameWidth_)
        .arg(QStringLiteral("STATUS"), -kStatusWidth)
        .arg(QStringLiteral("PSNR"), kPsnrWidth)
        .arg(QStringLiteral("OVER THRESHOLD"));
}

QString TTable::Line(const TPair& pair, const TPairResult& r) const {
    const bool measured = Measured(r.Status);
    // Joined, not through arg(): a name may hold "%1".
    QString line =
        pair.Name.leftJustified(nameWidth_) + QStringLiteral("  ") +
        QString::fromLatin1(StatusText(r.Status)).leftJustified(kStatusWidth) +
        QStringLiteral("  ") +
        (measured ? DbText(r.Figures.Psnr) : QStringLiteral("-")).rightJustified(kPsnrWidth) +
        QStringLiteral("  ") +
        (measured ? PercentText(r.Figures.OverThresholdPercent) : QStringLiteral("-"));
    if (r.Status == TStatus::CannotRead) line += QStringLiteral("  ") + r.Reason;
    return line + QLatin1Char('\n');
}

QString SummaryText(const TSummary& s) {
    QString text = QStringLiteral("%1 %2: %3 identical, %4 %5, %6 only left, %7 only right, %8 "
                                  "cannot be read")
                       .arg(s.Pairs())
                       .arg(s.Pairs() == 1 ? "pair" : "pairs")
                       .arg(s.Count(TStatus::Identical))
                       .arg(s.Count(TStatus::Differs))
                       .arg(s.Count(TStatus::Differs) == 1 ? "differs" : "differ")
                       .arg(s.Count(TStatus::OnlyLeft))
                       .arg(s.Count(TStatus::OnlyRight))
                       .arg(s.Count(TStatus::CannotRead));
    if (s.Worst)
        text += QStringLiteral("; most different: %1 (%2 over the threshold, PSNR %3)")
                    .arg(s.Worst->Name, PercentText(s.Worst->OverPercent), DbText(s.Worst->Psnr));
    return text + QLatin1Char('\n');
}

QJsonObject PairLine(const TPair& pair, const TPairResult& r, const measure::TOptions& opt) {
    QJsonObject o = Measured(r.Status) ? measure::PairJson(r.Left, r.Right, r.Figures, opt)
                                       : QJsonObject{{"version", measure::kReportVersion},
                                                     {"image", Side(pair.Left, r.Left)},
                                                     {"other", Side(pair.Right, r.Right)}};
    o["name"] = pair.Name;
    o["status"] = StatusKey(r.Status);
    if (r.Status == TStatus::CannotRead) o["reason"] = r.Reason;
    return o;
}

QJsonObject SummaryLine(const TSummary& s) {
    QJsonObject sum{{"pairs", qint64(s.Pairs())}};
    for (int i = 0; i < kStatusCount; ++i)
        sum[StatusKey(TStatus(i))] = qint64(s.Counts[size_t(i)]);
    sum["worst"] = s.Worst
                       ? QJsonValue(QJsonObject{{"name", s.Worst->Name},
                                                {"over_threshold_percent", s.Worst->OverPercent},
                                                {"psnr", Finite(s.Worst->Psnr)}})
                       : QJsonValue(QJsonValue::Null);
    return QJsonObject{{"version", measure::kReportVersion}, {"summary", sum}};
}

} // namespace batch
