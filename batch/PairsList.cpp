#include "PairsList.h"

#include "IETypes.h"

#include <QFile>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace batch {

namespace {

// The words of a line split as a POSIX shell splits them, or what is wrong with it.
struct TWords {
    QStringList Words;
    QString Error;
};

TWords ShellWords(const QString& line) {
    TWords w;
    std::optional<QString> word; // the word being read, if any
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char(' ')) {
            if (word) w.Words << *std::exchange(word, std::nullopt);
        } else if (c == QLatin1Char('#') && !word) {
            break;
        } else if (c == QLatin1Char('\\')) {
            if (++i == n) return {{}, QStringLiteral("the line ends with a backslash")};
            word = word.value_or(QString()) + line[i];
        } else if (c == QLatin1Char('\'')) {
            const qsizetype end = line.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0) return {{}, QStringLiteral("a quote ' is not closed")};
            word = word.value_or(QString()) + line.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == QLatin1Char('"')) {
            QString quoted;
            for (++i; i < n && line[i] != QLatin1Char('"'); ++i) {
                if (line[i] == QLatin1Char('\\') && i + 1 < n &&
                    QStringLiteral("\\\"$`").contains(line[i + 1]))
                    ++i;
                quoted += line[i];
            }
            if (i == n) return {{}, QStringLiteral("a quote \" is not closed")};
            word = word.value_or(QString()) + quoted;
        } else {
            word = word.value_or(QString()) + c;
        }
    }
    if (word) w.Words << *word;
    return w;
}

bool Skipped(const QString& line) {
    const QString t = line.trimmed();
    return t.isEmpty() || t.startsWith(QLatin1Char('#'));
}

} // namespace

std::vector<TPair> ParsePairsList(const QByteArray& text, const QString& listName) {
    std::vector<TPair> pairs;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = QString::fromUtf8(lines[n]);
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (Skipped(line)) continue;
        const auto fail = [&](const QString& why) {
            throw EIEError(QStringLiteral("%1:%2: %3")
                               .arg(listName, QString::number(n + 1), why)
                               .toStdString());
        };
        TWords w;
        if (line.contains(QLatin1Char('\t'))) {
            w.Words = line.split(QLatin1Char('\t'));
            if (w.Words.size() != 2)
                fail(QStringLiteral("a line with tabs names two files with one tab between "
                                    "them; this one has %1 tabs")
                         .arg(w.Words.size() - 1));
        } else {
            w = ShellWords(line);
            if (!w.Error.isEmpty()) fail(w.Error);
            if (w.Words.size() != 2)
                fail(QStringLiteral("a line names two files, IMAGE and OTHER; this one names %1")
                         .arg(w.Words.size()));
        }
        if (w.Words[0].isEmpty() || w.Words[1].isEmpty())
            fail(QStringLiteral("a file name is empty"));
        pairs.push_back({w.Words[0], w.Words[0], w.Words[1]});
    }
    return pairs;
}

std::vector<TPair> ReadPairsList(const QString& path) {
    QFile f;
    const bool input = path == QLatin1String("-");
    const bool open = input ? f.open(stdin, QIODevice::ReadOnly)
                            : (f.setFileName(path), f.open(QIODevice::ReadOnly));
    if (!open)
        throw EIEError("Cannot read the list of pairs \"" + path.toStdString() + "\". " +
                       f.errorString().toStdString());
    const QByteArray text = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EIEError("Cannot read the list of pairs \"" + path.toStdString() + "\". " +
                       f.errorString().toStdString());
    return ParsePairsList(text, input ? QStringLiteral("standard input") : path);
}

} // namespace batch
