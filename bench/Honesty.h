#pragma once
// The benchmark's own honesty: before any timing, each baseline is run once and must give its
// case's pixels (or bytes); the mismatches are collected and end the run.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <string>
#include <vector>

class TBitmap;
class TIEBitmap;

namespace bench {

class THonesty {
public:
    // a and b must agree inside rect: every pixel within tolerance in each channel, but for at
    // most allowedShare of them.
    void Same(const std::string& what, const QImage& a, const QImage& b, const QRect& rect,
              int tolerance = 0, double allowedShare = 0);
    // what names the mismatch when ok is false.
    void True(const std::string& what, bool ok);
    // Throws with every mismatch when there is one; else says how many checks passed.
    void Conclude() const;

private:
    std::vector<std::string> failures_;
    int checks_ = 0;
};

// The bytes of the pixels of two bitmaps, row by row (padding aside): the same.
bool SameBytes(const TBitmap& a, const TBitmap& b);
bool SameBytes(const TIEBitmap& a, const TIEBitmap& b);

} // namespace bench
