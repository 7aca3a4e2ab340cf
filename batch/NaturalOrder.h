#pragma once
// The natural order of names, as a file manager sorts them, the same whatever the locale: runs
// of the digits 0 to 9 compare as whole numbers ("img2" before "img10"; leading zeros do not
// count), every other character by its Unicode case folding ("B" with "b", both after "a");
// names equal that way compare by their UTF-8 bytes, so that the order is total and "a" and
// "A", or "1" and "01", still have a fixed order.

#include <QString>
#include <QStringView>

namespace batch {

// < 0 when a comes before b, 0 when they are the same name, > 0 when after.
int NaturalCompare(QStringView a, QStringView b);
inline bool NaturalLess(QStringView a, QStringView b) {
    return NaturalCompare(a, b) < 0;
}

// For relative paths ("sub/x.png"): the parts between '/' compared in turn by NaturalCompare,
// and when every part of one is the same part of the other, the shorter first. A folder's files
// and sub-folders stay together: "a/x.png" and "a/b/y.png" compare as "x.png" and "b".
int NaturalPathCompare(QStringView a, QStringView b);
inline bool NaturalPathLess(QStringView a, QStringView b) {
    return NaturalPathCompare(a, b) < 0;
}

} // namespace batch
