/*
 * Compares two pictures channel by channel, either into a picture of absolute differences or into
 * a maximum and a PSNR. Both split the rows into bands: the first writes separate rows and shares
 * nothing, the second sums within each band and merges the results under a mutex.
 */
#include "Difference.h"

#include "Parallel.h"
#include "Progress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

void DifferenceBitmap(const TBitmap& a, const TBitmap& b, TBitmap& out) {
    const int w = std::min(a.Width(), b.Width()), h = std::min(a.Height(), b.Height());
    out.SetSize(w, h);
    const size_t n = size_t(w) * 3;
    ParallelFor(h, 64, [&](int64_t y0, int64_t y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const uint8_t* pa = a.ScanLine(y);
            const uint8_t* pb = b.ScanLine(y);
            uint8_t* d = out.ScanLine(y);
            for (size_t k = 0; k < n; ++k)
                d[k] = uint8_t(std::abs(int(pa[k]) - int(pb[k])));
        }
    });
}

TDifferenceStats DifferenceStats(const TIEBitmap& image, const TIEBitmap& other) {
    const int w = image.Width(), h = image.Height();
    const int ow = other.Width(), oh = other.Height();
    // Column mapping is the same for every row, so it is divided out once: w = 4 and ow = 2 give
    // 0, 0, 1, 1.
    std::vector<int> cols(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        cols[size_t(x)] = int(int64_t(x) * ow / w);
    std::mutex m;
    uint64_t sumSq = 0;
    int maxDiff = 0;
    const TCancelPoint cancel;
    ParallelFor(h, 16, [&](int64_t y0, int64_t y1) {
        uint64_t s = 0;
        int mx = 0;
        for (int y = int(y0); y < int(y1) && !cancel.Stop(); ++y) {
            const int oy = int(int64_t(y) * oh / h);
            for (int x = 0; x < w; ++x) {
                const TRGB24 p = image.Pixel(x, y), q = other.Pixel(cols[size_t(x)], oy);
                const int d[3] = {std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r)};
                for (const int v : d) {
                    s += uint64_t(v * v);
                    mx = std::max(mx, v);
                }
            }
        }
        // Taken once per band, not per pixel; integer sums make the result independent of the
        // order in which bands finish.
        const std::lock_guard lock(m);
        sumSq += s;
        maxDiff = std::max(maxDiff, mx);
    });
    cancel.Check();
    TDifferenceStats st;
    st.MaxDifference = maxDiff;
    // Identical images would divide by a zero mse, so Psnr stays 0 for them. A difference of 1 in
    // every channel gives mse 1 and about 48.1 dB.
    if (maxDiff > 0) {
        const double mse = double(sumSq) / (double(w) * double(h) * 3.0);
        st.Psnr = 10.0 * std::log10(255.0 * 255.0 / mse);
    }
    return st;
}
