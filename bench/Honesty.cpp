#include "Honesty.h"

#include "Bitmap.h"
#include "IEBitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// Pixels of rect whose colour differs between a and b by more than tolerance in a channel.
int64_t Differing(const QImage& a, const QImage& b, const QRect& rect, int tolerance) {
    int64_t n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (std::abs(qRed(p[x]) - qRed(q[x])) > tolerance ||
                std::abs(qGreen(p[x]) - qGreen(q[x])) > tolerance ||
                std::abs(qBlue(p[x]) - qBlue(q[x])) > tolerance)
                ++n;
    }
    return n;
}

} // namespace

void THonesty::Same(const std::string& what, const QImage& a, const QImage& b, const QRect& rect,
                    int tolerance, double allowedShare) {
    ++checks_;
    if (a.size() != b.size() || a.depth() != 32 || b.depth() != 32) {
        failures_.push_back(what + ": sizes or formats differ");
        return;
    }
    const int64_t n = Differing(a, b, rect, tolerance);
    const int64_t all = int64_t(rect.width()) * rect.height();
    if (double(n) / std::max<int64_t>(1, all) > allowedShare)
        failures_.push_back(what + ": " + std::to_string(n) + " of " + std::to_string(all) +
                            " pixels differ");
}

void THonesty::True(const std::string& what, bool ok) {
    ++checks_;
    if (!ok) failures_.push_back(what);
}

void THonesty::Conclude() const {
    if (!failures_.empty()) {
        std::string all;
        for (const std::string& f : failures_)
            all += "\n  " + f;
        throw std::runtime_error("a baseline does not give its case's pixels, so no timing:" + all);
    }
    std::fprintf(stderr, "honesty: %d checks, every baseline gives its case's pixels\n", checks_);
}

bool SameBytes(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * size_t(a.Width())) != 0) return false;
    return true;
}

bool SameBytes(const TIEBitmap& a, const TIEBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat() ||
        a.HasAlphaChannel() != b.HasAlphaChannel())
        return false;
    const size_t row = size_t(a.Width()) * size_t(BitsPerPixel(a.PixelFormat())) / 8;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), row) != 0) return false;
    return true;
}

} // namespace bench
