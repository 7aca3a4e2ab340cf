#include "Ssim.h"

#include "CountedSpans.h"
#include "RowKernels.h"
#include "Simd.h"

#include <array>
#include <cmath>

// Luma is taken as the whole number 1000 Y and centred on a whole number c chosen for each band
// of rows (the mean of the band's first row), so that the products below are of small numbers:
// the variances are differences of sums of squares, and in single precision the squares of
// uncentred values would lose the variance of a flat area. SSIM does not change when both
// signals move by c, nor when they and C1, C2 are scaled alike.
//
// Per input row, a horizontal pass gives the window sums of four signals: x, y, x^2 + y^2 and
// xy (the formula needs sigma_x^2 + sigma_y^2, never each alone); a ring keeps them for the
// band's last eleven rows, and per centre row a vertical pass over the ring gives the windows.
// Eight columns are done at a time: a vector's width with AVX2.
// The weights are symmetric, so each pass adds mirrored pairs first. The same operations in
// the same order on every path (no fused multiply-add), so AVX2 changes nothing.

namespace measure {

namespace {

constexpr float kScale = 1000;
constexpr float kC1 = (0.01f * 255 * kScale) * (0.01f * 255 * kScale);
constexpr float kC2 = (0.03f * 255 * kScale) * (0.03f * 255 * kScale);
constexpr int kSignals = 4;

std::array<float, kSsimWindow> Weights() {
    std::array<double, kSsimWindow> g{};
    double sum = 0;
    for (int i = 0; i < kSsimWindow; ++i) {
        const double d = i - kSsimRadius;
        g[size_t(i)] = std::exp(-d * d / (2 * 1.5 * 1.5));
        sum += g[size_t(i)];
    }
    std::array<float, kSsimWindow> w{};
    for (int i = 0; i < kSsimWindow; ++i)
        w[size_t(i)] = float(g[size_t(i)] / sum);
    return w;
}
const std::array<float, kSsimWindow> kWeights = Weights();

// A ring row holds the four signals (x, y, x^2 + y^2, xy) of each eight columns together:
// signal s of column i at [(i / 8) * 32 + s * 8 + i % 8], so that a pass reads one stream per row.
constexpr int kBlock = 8, kBlockFloats = kBlock * kSignals;

// Window sums along the row for centres [0, n) (input columns [0, n + 10); n a multiple of 8)
// of a, b into out.
[[gnu::always_inline]] inline void
HorizontalImpl(const float* __restrict a, const float* __restrict b, int n, float* __restrict out) {
    const float* g = kWeights.data();
    for (int i0 = 0; i0 < n; i0 += kBlock, out += kBlockFloats)
        for (int j = 0; j < kBlock; ++j) {
            const int i = i0 + j;
            const float a5 = a[i + 5], b5 = b[i + 5];
            float sx = g[5] * a5, sy = g[5] * b5;
            float sq = g[5] * (a5 * a5 + b5 * b5), sp = g[5] * (a5 * b5);
#pragma GCC unroll 5
            for (int k = 0; k < kSsimRadius; ++k) {
                const float p = a[i + k], q = a[i + 10 - k], u = b[i + k], v = b[i + 10 - k];
                sx += g[k] * (p + q);
                sy += g[k] * (u + v);
                sq += g[k] * ((p * p + u * u) + (q * q + v * v));
                sp += g[k] * (p * u + q * v);
            }
            out[j] = sx;
            out[kBlock + j] = sy;
            out[2 * kBlock + j] = sq;
            out[3 * kBlock + j] = sp;
        }
}

// Window sums down the ring's rows r[0..10] and the SSIM of each window, for centres [0, n)
// (a multiple of 8); c: the centre the signals were taken from.
[[gnu::always_inline]] inline void VerticalImpl(const float* const* r, int n, float c,
                                                float* __restrict out) {
    const float* g = kWeights.data();
    for (int i0 = 0; i0 < n; i0 += kBlock) {
        const size_t at = size_t(i0) * kSignals;
        for (int j = 0; j < kBlock; ++j) {
            float m[kSignals];
#pragma GCC unroll 4
            for (int s = 0; s < kSignals; ++s) {
                const size_t e = at + size_t(s * kBlock + j);
                float v = g[5] * r[5][e];
#pragma GCC unroll 5
                for (int k = 0; k < kSsimRadius; ++k)
                    v += g[k] * (r[k][e] + r[10 - k][e]);
                m[s] = v;
            }
            const float mx = m[0], my = m[1];
            const float variances = m[2] - (mx * mx + my * my), covariance = m[3] - mx * my;
            const float ux = mx + c, uy = my + c;
            out[i0 + j] = ((2 * ux * uy + kC1) * (2 * covariance + kC2)) /
                          ((ux * ux + uy * uy + kC1) * (variances + kC2));
        }
    }
}

void HorizontalBase(const float* a, const float* b, int n, float* out) {
    HorizontalImpl(a, b, n, out);
}
void VerticalBase(const float* const* r, int n, float c, float* out) {
    VerticalImpl(r, n, c, out);
}
#if defined(SV_AVX2)
SV_AVX2 void HorizontalAvx2(const float* a, const float* b, int n, float* out) {
    HorizontalImpl(a, b, n, out);
}
SV_AVX2 void VerticalAvx2(const float* const* r, int n, float c, float* out) {
    VerticalImpl(r, n, c, out);
}
#endif

int32_t Luma1000(int b, int g, int r) {
    return 299 * r + 587 * g + 114 * b;
}

// 1000 Y - c of a row's n pixels, bytes pixel bytes apart.
template <int Bytes> void Centred(const uint8_t* p, int n, int32_t c, float* __restrict out) {
    for (int x = 0; x < n; ++x, p += Bytes)
        out[x] = float(Luma1000(p[0], p[1], p[2]) - c);
}

void CentredRow(TRowView v, int n, int32_t c, float* out) {
    const int x = HasRowKernelsAvx2() ? CentredLumaAvx2(v, n, c, out) : 0;
    const int bytes = v.layout == TLayout::Bgr24 ? 3 : 4;
    if (bytes == 3)
        Centred<3>(v.data + 3 * size_t(x), n - x, c, out + x);
    else
        Centred<4>(v.data + 4 * size_t(x), n - x, c, out + x);
}

} // namespace

void SsimRows(const TPairRows& pair, TPasses& passes,
              const std::function<void(int y, const float* values)>& row) {
    const int w = pair.Width(), h = pair.Height(), n = w - 2 * kSsimRadius;
    const bool avx2 = UseAvx2();
    passes.Run(h - 2 * kSsimRadius, 16, [&](int64_t c0, int64_t c1) {
        TPairRows::TReader reader(pair, 1);
        // The band's centre: the mean luma of its first row, both pictures.
        const int first = int(c0);
        int64_t sum = 0;
        for (const TRowView v : {reader.ImageView(first), reader.OtherView(first)})
            for (int x = 0; x < w; ++x) {
                const TRgba p = v.At(x);
                sum += Luma1000(p.b, p.g, p.r);
            }
        const auto c = int32_t(sum / (2 * int64_t(w)));
        // Rows padded to whole blocks of centres (the padding's windows are never used).
        const int blocks = (n + kBlock - 1) / kBlock, padded = blocks * kBlock;
        std::vector<float> a(size_t(padded) + 2 * kSsimRadius, 0.0f), b(a.size(), 0.0f);
        std::vector<float> ring(size_t(kSsimWindow) * size_t(blocks) * kBlockFloats);
        std::vector<float> ssim(static_cast<size_t>(padded));
        const auto slot = [&](int y) {
            return ring.data() + size_t(y % kSsimWindow) * size_t(blocks) * kBlockFloats;
        };
        const auto load = [&](int y) {
            CentredRow(reader.ImageView(y), w, c, a.data());
            CentredRow(reader.OtherView(y), w, c, b.data());
#if defined(SV_AVX2)
            if (avx2) {
                HorizontalAvx2(a.data(), b.data(), padded, slot(y));
                return;
            }
#endif
            HorizontalBase(a.data(), b.data(), padded, slot(y));
        };
        // Centre row y needs rows y - 5 .. y + 5; the band's first centre loads ten of them.
        const int top = first + kSsimRadius;
        for (int y = first; y < top + kSsimRadius; ++y)
            load(y);
        for (int y = top; y < int(c1) + kSsimRadius && !passes.Stop(); ++y) {
            load(y + kSsimRadius);
            const float* r[kSsimWindow];
            for (int k = 0; k < kSsimWindow; ++k)
                r[k] = slot(y - kSsimRadius + k);
#if defined(SV_AVX2)
            if (avx2)
                VerticalAvx2(r, padded, float(c), ssim.data());
            else
#endif
                VerticalBase(r, padded, float(c), ssim.data());
            row(y, ssim.data());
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
    SsimRows(pair, passes, [&](int y, const float* v) {
        TCountedSpans spans(ignore, w);
        // Eight partial sums, added in a fixed order: the same figure whatever the vector width.
        double part[8] = {};
        int64_t count = 0;
        for (const auto& [x0, x1] : spans.Row(y)) {
            const int b = std::max(x0, kSsimRadius), e = std::min(x1, w - kSsimRadius);
            for (int x = b; x < e; ++x)
                part[x % 8] += v[x - kSsimRadius];
            count += std::max(0, e - b);
        }
        double sum = 0;
        for (const double p : part)
            sum += p;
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
