#include "Ssim.h"

#include "CountedSpans.h"
#include "Simd.h"

#include <array>
#include <cmath>

// Luma is kept as the whole number 1000 Y (exact); the constants are scaled to match
// (SSIM does not change when the signal and C1, C2 are scaled alike). Each band of centre rows
// keeps its 11 luma rows in a ring: per centre row, a vertical pass makes the five weighted
// sums (of x, y, x^2, y^2, xy) for every column, and a horizontal pass over them gives the
// windows. The weights are symmetric, so each pass adds mirrored pairs first.

namespace measure {

namespace {

constexpr double kScale = 1000;
constexpr double kC1 = (0.01 * 255 * kScale) * (0.01 * 255 * kScale);
constexpr double kC2 = (0.03 * 255 * kScale) * (0.03 * 255 * kScale);

std::array<double, kSsimWindow> Weights() {
    std::array<double, kSsimWindow> g{};
    double sum = 0;
    for (int i = 0; i < kSsimWindow; ++i) {
        const double d = i - kSsimRadius;
        g[size_t(i)] = std::exp(-d * d / (2 * 1.5 * 1.5));
        sum += g[size_t(i)];
    }
    for (double& v : g)
        v /= sum;
    return g;
}
const std::array<double, kSsimWindow> kWeights = Weights();

struct TSums {
    double* __restrict x;
    double* __restrict y;
    double* __restrict xx;
    double* __restrict yy;
    double* __restrict xy;
};

// The five vertical sums for columns [0, n) from the window's rows a[0..10], b[0..10]. The rows
// are named one by one: the vectoriser cannot follow a table of row pointers.
[[gnu::always_inline]] inline void VerticalImpl(const int32_t* const* a, const int32_t* const* b,
                                                int n, const TSums& s) {
    const double* g = kWeights.data();
    const double g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4], g5 = g[5];
    const int32_t* __restrict a0 = a[0], * __restrict a1 = a[1], * __restrict a2 = a[2], * __restrict a3 = a[3], * __restrict a4 = a[4], * __restrict a5 = a[5], * __restrict a6 = a[6], * __restrict a7 = a[7], * __restrict a8 = a[8], * __restrict a9 = a[9], * __restrict a10 = a[10];
    const int32_t* __restrict b0 = b[0], * __restrict b1 = b[1], * __restrict b2 = b[2], * __restrict b3 = b[3], * __restrict b4 = b[4], * __restrict b5 = b[5], * __restrict b6 = b[6], * __restrict b7 = b[7], * __restrict b8 = b[8], * __restrict b9 = b[9], * __restrict b10 = b[10];
    for (int i = 0; i < n; ++i) {
        const double p[11] = {double(a0[i]), double(a1[i]), double(a2[i]), double(a3[i]),
                              double(a4[i]), double(a5[i]), double(a6[i]), double(a7[i]),
                              double(a8[i]), double(a9[i]), double(a10[i])};
        const double q[11] = {double(b0[i]), double(b1[i]), double(b2[i]), double(b3[i]),
                              double(b4[i]), double(b5[i]), double(b6[i]), double(b7[i]),
                              double(b8[i]), double(b9[i]), double(b10[i])};
        const double w[6] = {g0, g1, g2, g3, g4, g5};
        double sx = w[5] * p[5], sy = w[5] * q[5];
        double sxx = w[5] * (p[5] * p[5]), syy = w[5] * (q[5] * q[5]), sxy = w[5] * (p[5] * q[5]);
#pragma GCC unroll 5
        for (int k = 0; k < kSsimRadius; ++k) {
            sx += w[k] * (p[k] + p[10 - k]);
            sy += w[k] * (q[k] + q[10 - k]);
            sxx += w[k] * (p[k] * p[k] + p[10 - k] * p[10 - k]);
            syy += w[k] * (q[k] * q[k] + q[10 - k] * q[10 - k]);
            sxy += w[k] * (p[k] * q[k] + p[10 - k] * q[10 - k]);
        }
        s.x[i] = sx;
        s.y[i] = sy;
        s.xx[i] = sxx;
        s.yy[i] = syy;
        s.xy[i] = sxy;
    }
}

// Horizontal sums of windows [i, i + 11) for i in [0, n) and their SSIM into out.
[[gnu::always_inline]] inline void HorizontalImpl(const TSums& s, int n, double* __restrict out) {
    const double* g = kWeights.data();
    for (int i = 0; i < n; ++i) {
        double mx = g[5] * s.x[i + 5], my = g[5] * s.y[i + 5];
        double exx = g[5] * s.xx[i + 5], eyy = g[5] * s.yy[i + 5], exy = g[5] * s.xy[i + 5];
#pragma GCC unroll 5
        for (int k = 0; k < kSsimRadius; ++k) {
            mx += g[k] * (s.x[i + k] + s.x[i + 10 - k]);
            my += g[k] * (s.y[i + k] + s.y[i + 10 - k]);
            exx += g[k] * (s.xx[i + k] + s.xx[i + 10 - k]);
            eyy += g[k] * (s.yy[i + k] + s.yy[i + 10 - k]);
            exy += g[k] * (s.xy[i + k] + s.xy[i + 10 - k]);
        }
        const double vx = exx - mx * mx, vy = eyy - my * my, cxy = exy - mx * my;
        out[i] =
            ((2 * mx * my + kC1) * (2 * cxy + kC2)) / ((mx * mx + my * my + kC1) * (vx + vy + kC2));
    }
}

void VerticalBase(const int32_t* const* a, const int32_t* const* b, int n, const TSums& s) {
    VerticalImpl(a, b, n, s);
}
void HorizontalBase(const TSums& s, int n, double* out) {
    HorizontalImpl(s, n, out);
}
#if defined(SV_AVX2)
SV_AVX2 void VerticalAvx2(const int32_t* const* a, const int32_t* const* b, int n, const TSums& s) {
    VerticalImpl(a, b, n, s);
}
SV_AVX2 void HorizontalAvx2(const TSums& s, int n, double* out) {
    HorizontalImpl(s, n, out);
}
#endif

void LumaRow(const TRgba* p, int n, int32_t* out) {
    for (int x = 0; x < n; ++x)
        out[x] = 299 * p[x].r + 587 * p[x].g + 114 * p[x].b;
}

} // namespace

void SsimRows(const TPairRows& pair, TPasses& passes,
              const std::function<void(int y, const double* values)>& row) {
    const int w = pair.Width(), h = pair.Height();
    const bool avx2 = UseAvx2();
    passes.Run(h - 2 * kSsimRadius, 16, [&](int64_t c0, int64_t c1) {
        TPairRows::TReader reader(pair, 1);
        std::vector<int32_t> lumaA(size_t(kSsimWindow) * size_t(w)),
            lumaB(size_t(kSsimWindow) * size_t(w));
        std::vector<double> sums(size_t(5) * size_t(w)), out(static_cast<size_t>(w));
        const TSums s{sums.data(), sums.data() + w, sums.data() + 2 * w, sums.data() + 3 * w,
                      sums.data() + 4 * w};
        const auto slot = [&](std::vector<int32_t>& v, int y) {
            return v.data() + size_t(y % kSsimWindow) * size_t(w);
        };
        // Centre row y needs rows y - 5 .. y + 5; the first centre of the band loads ten.
        const int first = int(c0) + kSsimRadius;
        for (int y = first - kSsimRadius; y < first + kSsimRadius; ++y) {
            LumaRow(reader.Image(y), w, slot(lumaA, y));
            LumaRow(reader.Other(y), w, slot(lumaB, y));
        }
        for (int y = first; y < int(c1) + kSsimRadius && !passes.Stop(); ++y) {
            const int last = y + kSsimRadius;
            LumaRow(reader.Image(last), w, slot(lumaA, last));
            LumaRow(reader.Other(last), w, slot(lumaB, last));
            const int32_t* a[kSsimWindow];
            const int32_t* b[kSsimWindow];
            for (int k = 0; k < kSsimWindow; ++k) {
                a[k] = slot(lumaA, y - kSsimRadius + k);
                b[k] = slot(lumaB, y - kSsimRadius + k);
            }
            const int n = w - 2 * kSsimRadius;
#if defined(SV_AVX2)
            if (avx2) {
                VerticalAvx2(a, b, w, s);
                HorizontalAvx2(s, n, out.data());
            } else
#endif
            {
                VerticalBase(a, b, w, s);
                HorizontalBase(s, n, out.data());
            }
            row(y, out.data());
        }
    });
}

std::optional<double> MeanSsim(const TPairRows& pair, const std::vector<TIgnoreRect>& ignore,
                               TPasses& passes) {
    const int w = pair.Width(), h = pair.Height();
    if (!HasSsim(w, h)) return std::nullopt;
    // Per row, so that the sum does not depend on how the rows were shared out.
    std::vector<double> rowSums(size_t(h), 0.0);
    std::vector<int64_t> rowCounts(size_t(h), 0);
    SsimRows(pair, passes, [&](int y, const double* v) {
        TCountedSpans spans(ignore, w);
        double sum = 0;
        int64_t count = 0;
        for (const auto& [x0, x1] : spans.Row(y)) {
            const int b = std::max(x0, kSsimRadius), e = std::min(x1, w - kSsimRadius);
            for (int x = b; x < e; ++x)
                sum += v[x - kSsimRadius];
            count += std::max(0, e - b);
        }
        rowSums[size_t(y)] = sum;
        rowCounts[size_t(y)] = count;
    });
    double sum = 0;
    int64_t count = 0;
    for (int y = 0; y < h; ++y) {
        sum += rowSums[size_t(y)];
        count += rowCounts[size_t(y)];
    }
    if (count == 0) return std::nullopt;
    return sum / double(count);
}

} // namespace measure
