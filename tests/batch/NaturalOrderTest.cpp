// The natural order of names and paths: a table of pairs in order, and a list sorted back from a
// shuffle.

#include "NaturalOrder.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using batch::NaturalCompare;
using batch::NaturalPathCompare;

TEST(NaturalOrder, NumbersLettersAndTies) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"img2.png", "img10.png"}, // numbers by value
        {"img9", "img10"},         // across a carry
        {"img02", "img2"},         // equal values: the bytes decide ('0' < '2')
        {"img2", "img003"},        // leading zeros do not count
        {"a99999999999999999999", "a100000000000000000000"}, // past 64 bits
        {"x.png", "x1.png"},                                 // '.' before a digit
        {"file", "file1"},                                   // a leading part first
        {"apple", "Banana"},                                 // letters in either case alike
        {"Banana", "cherry"},
        {"A", "a"}, // the same but for case: the bytes decide
        {"IMG1", "img1"},
        {"a b", "a-b"},                    // other characters by code point
        {"zebra", "\u00e9clair"},          // no locale: 'z' before 'e' with an accent
        {"\u00c9clair", "\u00e9clair"},    // folded alike, then by bytes
        {"\u00e9clair2", "\u00c9CLAIR10"}, // folded alike: the numbers decide
        {"page 9 of 10", "page 10 of 10"},
        {"v1.9.2", "v1.10.0"},
        {"\U0001F600a", "\U0001F600b"}, // beyond the basic plane
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.before), b = QString::fromUtf8(c.after);
        SCOPED_TRACE(a.toStdString() + " < " + b.toStdString());
        EXPECT_LT(NaturalCompare(a, b), 0);
        EXPECT_GT(NaturalCompare(b, a), 0);
        EXPECT_EQ(NaturalCompare(a, a), 0);
    }
}

TEST(NaturalOrder, AShuffledListSortsBack) {
    const QStringList sorted{"1.png",    "01a.png",   "2.png",      "10.png", "a.png", "A1.png",
                             "a1.png",   "a2.png",    "a10.png",    "B.png",  "b.png", "img 2.png",
                             "img2.png", "img10.png", "img100.png", "z.png"};
    std::mt19937 random(29);
    for (int round = 0; round < 20; ++round) {
        QStringList l = sorted;
        std::shuffle(l.begin(), l.end(), random);
        std::sort(l.begin(), l.end(),
                  [](const QString& a, const QString& b) { return batch::NaturalLess(a, b); });
        EXPECT_EQ(l, sorted);
    }
}

TEST(NaturalOrder, PathsComparePartByPart) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"a/b/y.png", "a/x.png"}, // "b" before "x.png": a folder's contents stay together
        {"img2/x.png", "img10/a.png"}, {"a/x.png", "a2/x.png"},         {"a", "a/x.png"},
        {"A/x.png", "a/x.png"},        {"sub/b.png", "sub/deep/c.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " < " + c.after);
        EXPECT_LT(NaturalPathCompare(QString(c.before), QString(c.after)), 0);
        EXPECT_GT(NaturalPathCompare(QString(c.after), QString(c.before)), 0);
    }
    EXPECT_EQ(NaturalPathCompare(u"a/b", u"a/b"), 0);
}

} // namespace
