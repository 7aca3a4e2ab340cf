#include "Difference.h"

#include "Figures.h"
#include "Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
    const measure::TPairRows pair(image, other);
    measure::TPasses passes(image.Height(), measure::TPasses::TReport::CancelOnly);
    measure::TFigures f;
    measure::FiguresPass(pair, measure::TOptions{}, nullptr, f, passes);
    TDifferenceStats st;
    uint64_t sumSq = 0;
    for (int c = 0; c < 3; ++c) {
        st.MaxDifference = std::max(st.MaxDifference, f.PerChannel[size_t(c)].Max);
        sumSq += f.PerChannel[size_t(c)].SumSquares;
    }
    if (st.MaxDifference > 0) {
        const double mse = double(sumSq) / (double(image.Width()) * double(image.Height()) * 3.0);
        st.Psnr = 10.0 * std::log10(255.0 * 255.0 / mse);
    }
    return st;
}
