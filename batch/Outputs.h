#pragma once
// What `splitview diff` prints of a batch: a table for a person (one line a pair), or JSON lines
// for a program (one object a pair, the same figures as for two files, and a last line that sums
// the batch up).

#include "Batch.h"

#include <QJsonObject>
#include <QString>
#include <vector>

namespace batch {

// The table: name, status, PSNR and share of pixels over the threshold, columns aligned for the
// names of pairs (up to a width; a longer name pushes its line's other columns right).
class TTable {
public:
    explicit TTable(const std::vector<TPair>& pairs);
    // The column heads, with a newline.
    QString Header() const;
    // One pair's line, with a newline; a pair that cannot be read ends with the reason.
    QString Line(const TPair& pair, const TPairResult& result) const;

private:
    int nameWidth_;
};

// "N pairs: A identical, B differ, C only left, D only right, E cannot be read; most different:
// NAME (P % over the threshold, PSNR Q dB)", with a newline.
QString SummaryText(const TSummary& summary);

// A pair's JSON line: "version", "name", "status" (StatusKey); for a pair that was measured,
// everything measure::PairJson gives; else "image" and "other" ({"file", and "width", "height",
// "alpha" of a side that was read}; null for a side missing from the pairing) and, for one that
// cannot be read, "reason".
QJsonObject PairLine(const TPair& pair, const TPairResult& result, const measure::TOptions& opt);

// The last line: {"version", "summary": {"pairs", "identical", "differs", "only_left",
// "only_right", "cannot_read", "worst": {"name", "over_threshold_percent", "psnr"} or null}}.
QJsonObject SummaryLine(const TSummary& summary);

// text for XML and HTML, as element content or a quoted attribute value: & < > " ' as
// references, and every character that XML 1.0 does not allow (control characters but tab, line
// feed and carriage return; U+FFFE, U+FFFF; a lone surrogate) as U+FFFD.
QString MarkupEscaped(const QString& text);

// "41.20 dB", or "infinite".
QString DbText(double psnr);
// "0.0123 %" (four significant digits).
QString PercentText(double percent);

} // namespace batch
