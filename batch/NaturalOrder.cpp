#include "NaturalOrder.h"

namespace batch {

namespace {

bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The code point at s[i], and i past it (a lone surrogate stands for itself).
char32_t Take(QStringView s, qsizetype& i) {
    const QChar c = s[i++];
    if (c.isHighSurrogate() && i < s.size() && s[i].isLowSurrogate())
        return QChar::surrogateToUcs4(c, s[i++]);
    return c.unicode();
}

// The run of digits at s[i] without its leading zeros: [begin, i) afterwards.
qsizetype DigitRun(QStringView s, qsizetype& i) {
    while (i < s.size() && s[i] == QLatin1Char('0'))
        ++i;
    const qsizetype begin = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    return begin;
}

int Sign(bool less) {
    return less ? -1 : 1;
}

// Code point by code point: the order of the names' UTF-8 bytes.
int CodePointCompare(QStringView a, QStringView b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = Take(a, i), cb = Take(b, j);
        if (ca != cb) return Sign(ca < cb);
    }
    if (i < a.size()) return 1;
    return j < b.size() ? -1 : 0;
}

} // namespace

int NaturalCompare(QStringView a, QStringView b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const qsizetype ai = DigitRun(a, i), bj = DigitRun(b, j);
            // Without leading zeros, the longer run is the larger number.
            if (i - ai != j - bj) return Sign(i - ai < j - bj);
            for (qsizetype k = 0; k < i - ai; ++k)
                if (a[ai + k] != b[bj + k]) return Sign(a[ai + k] < b[bj + k]);
            continue;
        }
        const char32_t ca = QChar::toCaseFolded(Take(a, i)), cb = QChar::toCaseFolded(Take(b, j));
        if (ca != cb) return Sign(ca < cb);
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return CodePointCompare(a, b);
}

int NaturalPathCompare(QStringView a, QStringView b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        qsizetype ei = a.indexOf(QLatin1Char('/'), i), ej = b.indexOf(QLatin1Char('/'), j);
        if (ei < 0) ei = a.size();
        if (ej < 0) ej = b.size();
        if (const int c = NaturalCompare(a.sliced(i, ei - i), b.sliced(j, ej - j))) return c;
        i = ei + 1;
        j = ej + 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return CodePointCompare(a, b); // "a" and "a/"
}

} // namespace batch
