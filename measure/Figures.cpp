#include "Figures.h"

#include "ColourDelta.h"
#include "CountedSpans.h"
#include "RowKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace measure {

namespace {

// Pixels a span is summed in with 32-bit sums: 65536 squares of 255 stay below 2^32.
constexpr int kSumPixels = 65536;

struct TBand {
    TSpanSums sums;
    int best = 0, bestX = -1, bestY = -1, bestChannel = -1;
    // Four histograms of the largest channel difference, taken in turn, so that neighbouring
    // pixels of one value do not wait on each other's increments.
    uint64_t histogram[4][256] = {};
    // Pixels whose largest difference is 1, 2, 3, where Histogram counts them apart.
    uint64_t small[3] = {};
    int64_t pixels = 0, over = 0, antialiased = 0;
};

// Columns [x0, x1) of a row pair, at most kSumPixels of them: each pixel's largest channel
// difference into m, and the channels' sums and maxima into s.
template <class Px>
void DiffSpan(const Px* a, const Px* b, int x0, int x1, uint8_t* m, TSpanSums& s) {
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, q0 = 0, q1 = 0, q2 = 0, q3 = 0;
    int m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    for (int x = x0; x < x1; ++x) {
        const int d0 = std::abs(int(a[x].r) - int(b[x].r));
        const int d1 = std::abs(int(a[x].g) - int(b[x].g));
        const int d2 = std::abs(int(a[x].b) - int(b[x].b));
        const int d3 = std::abs(int(a[x].a) - int(b[x].a));
        s0 += uint32_t(d0);
        s1 += uint32_t(d1);
        s2 += uint32_t(d2);
        s3 += uint32_t(d3);
        q0 += uint32_t(d0 * d0);
        q1 += uint32_t(d1 * d1);
        q2 += uint32_t(d2 * d2);
        q3 += uint32_t(d3 * d3);
        m0 = std::max(m0, d0);
        m1 = std::max(m1, d1);
        m2 = std::max(m2, d2);
        m3 = std::max(m3, d3);
        m[x] = uint8_t(std::max(std::max(d0, d1), std::max(d2, d3)));
    }
    const uint32_t sa[4] = {s0, s1, s2, s3}, q[4] = {q0, q1, q2, q3};
    const int mx[4] = {m0, m1, m2, m3};
    for (size_t c = 0; c < 4; ++c) {
        s.abs[c] += sa[c];
        s.squares[c] += q[c];
        s.max[c] = std::max(s.max[c], mx[c]);
    }
}

// DiffSpan for the few columns the vector loop leaves, read from the rows as they lie.
void DiffTail(TRowView a, TRowView b, int x0, int x1, uint8_t* m, TSpanSums& s) {
    for (int x = x0; x < x1; ++x) {
        const TRgba p = a.At(x), q = b.At(x);
        DiffSpan(&p - x, &q - x, x, x + 1, m, s);
    }
}

// The first channel of a pixel pair whose difference is d.
template <class Px> int ChannelOf(const Px& a, const Px& b, int d) {
    const int v[4] = {std::abs(int(a.r) - int(b.r)), std::abs(int(a.g) - int(b.g)),
                      std::abs(int(a.b) - int(b.b)), std::abs(int(a.a) - int(b.a))};
    for (int c = 0; c < 4; ++c)
        if (v[c] == d) return c;
    return 3;
}

// One band of rows of the pass.
class TBandPass {
public:
    TBandPass(const TPairRows& pair, const TOptions& opt, TIEBitmap* mask)
        : pair_(pair), opt_(opt), test_(opt.Metric, opt.Threshold), mask_(mask),
          reader_(pair, opt.IgnoreAntialiasing ? 5 : 1), spans_(opt.Ignore, pair.Width()),
          m_(size_t(pair.Width())), maskRow_(mask ? 0 : size_t(pair.Width())) {
        // A channel difference d is over a threshold t exactly when d > floor(t).
        channelLimit_ = int(std::min(std::floor(opt.Threshold), 255.0));
        avx2_ = HasRowKernelsAvx2();
    }

    void Row(int y, TBand& band) {
        uint8_t* mask = mask_ ? mask_->ScanLine(y) : maskRow_.data();
        uint8_t* m = m_.data();
        int x = 0;
        for (const auto& [x0, x1] : spans_.Row(y)) {
            std::fill(mask + x, mask + x0, uint8_t(0));
            Span(y, x0, x1, m, mask, band);
            x = x1;
        }
        std::fill(mask + x, mask + pair_.Width(), uint8_t(0));
    }

private:
    void Span(int y, int x0, int x1, uint8_t* m, uint8_t* mask, TBand& band) {
        TSpanSums& sums = band.sums;
        const auto largest = [&] {
            return std::max(std::max(sums.max[0], sums.max[1]), std::max(sums.max[2], sums.max[3]));
        };
        const int before = largest();
        TRowView va{}, vb{};
        if (avx2_) {
            va = reader_.ImageView(y);
            vb = reader_.OtherView(y);
            for (int s = x0; s < x1; s += kSumPixels) {
                const int e = std::min(x1, s + kSumPixels);
                DiffTail(va, vb, DiffSpanAvx2(va, vb, pair_.Width(), s, e, m, sums), e, m, sums);
            }
        } else {
            const TRgba* a = reader_.Image(y);
            const TRgba* b = reader_.Other(y);
            va = TRowView{reinterpret_cast<const uint8_t*>(a), TLayout::Rgba};
            vb = TRowView{reinterpret_cast<const uint8_t*>(b), TLayout::Rgba};
            for (int s = x0; s < x1; s += kSumPixels)
                DiffSpan(a, b, s, std::min(x1, s + kSumPixels), m, sums);
        }
        band.pixels += x1 - x0;
        Histogram(m, x0, x1, band);
        const int now = largest();
        // Spans come in row order within a band: one beats the band's best only when larger.
        if (now > before) {
            const int at = int(std::find(m + x0, m + x1, uint8_t(now)) - m);
            band.best = now;
            band.bestX = at;
            band.bestY = y;
            band.bestChannel = ChannelOf(va.At(at), vb.At(at), now);
        }
        if (test_.Metric() == TMetric::Channel) {
            const int limit = channelLimit_;
            for (int x = x0; x < x1; ++x)
                mask[x] = m[x] > limit ? m[x] : 0;
        } else {
            const TRgba* a = reader_.Image(y);
            const TRgba* b = reader_.Other(y);
            for (int x = x0; x < x1; ++x)
                mask[x] = m[x] > 0 && test_.Over(a[x], b[x]) ? m[x] : 0;
        }
        if (opt_.IgnoreAntialiasing) LeaveOutAntialiased(y, x0, x1, mask, band);
        int64_t over = 0;
        for (int x = x0; x < x1; ++x)
            over += mask[x] != 0;
        band.over += over;
    }

    // The pixels that differ only, sixteen columns at a time: the small differences that
    // re-encoding leaves everywhere (1 to 3) counted in byte lanes by comparisons, each larger
    // one added to its bin; no branch per pixel to mispredict.
    static void Histogram(const uint8_t* m, int x0, int x1, TBand& band) {
        int x = x0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi8(4);
        const __m128i k[3] = {_mm_set1_epi8(1), _mm_set1_epi8(2), _mm_set1_epi8(3)};
        while (x + 16 <= x1) {
            // Each byte lane counts at most 255 steps before the lanes are added up.
            __m128i counts[3] = {zero, zero, zero};
            for (int step = 0; step < 255 && x + 16 <= x1; ++step, x += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
                for (int i = 0; i < 3; ++i)
                    counts[i] = _mm_sub_epi8(counts[i], _mm_cmpeq_epi8(v, k[i]));
                for (unsigned bits =
                         unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, four), v)));
                     bits; bits &= bits - 1) {
                    const int at = x + std::countr_zero(bits);
                    ++band.histogram[at & 3][m[at]];
                }
            }
            for (int i = 0; i < 3; ++i) {
                const __m128i sums = _mm_sad_epu8(counts[i], zero);
                band.small[i] += uint64_t(_mm_cvtsi128_si32(sums)) +
                                 uint64_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
            }
        }
#endif
        for (; x < x1; ++x)
            if (m[x]) ++band.histogram[x & 3][m[x]];
    }

    void LeaveOutAntialiased(int y, int x0, int x1, uint8_t* mask, TBand& band) {
        bool ready = false;
        TNeighbourhood na{}, nb{};
        for (int x = x0; x < x1; ++x) {
            if (!mask[x]) continue;
            if (!ready) {
                na = nb = TNeighbourhood{{}, y, pair_.Width(), pair_.Height()};
                for (int k = 0; k < 5; ++k) {
                    const int r = y - 2 + k;
                    if (r < 0 || r >= pair_.Height()) continue;
                    na.rows[k] = reader_.Image(r);
                    nb.rows[k] = reader_.Other(r);
                }
                ready = true;
            }
            if (Antialiased(na, nb, x) || Antialiased(nb, na, x)) {
                mask[x] = 0;
                ++band.antialiased;
            }
        }
    }

    const TPairRows& pair_;
    const TOptions& opt_;
    const TMetricTest test_;
    TIEBitmap* mask_;
    TPairRows::TReader reader_;
    TCountedSpans spans_;
    std::vector<uint8_t> m_, maskRow_;
    int channelLimit_ = 0;
    bool avx2_ = false;
};

void Merge(TBand& into, const TBand& b) {
    for (size_t c = 0; c < 4; ++c) {
        into.sums.abs[c] += b.sums.abs[c];
        into.sums.squares[c] += b.sums.squares[c];
        into.sums.max[c] = std::max(into.sums.max[c], b.sums.max[c]);
    }
    const bool earlier = b.bestY < into.bestY || (b.bestY == into.bestY && b.bestX < into.bestX);
    if (b.best > into.best || (b.best == into.best && b.best > 0 && earlier)) {
        into.best = b.best;
        into.bestX = b.bestX;
        into.bestY = b.bestY;
        into.bestChannel = b.bestChannel;
    }
    for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 256; ++v)
            into.histogram[0][v] += b.histogram[k][v];
    for (int v = 1; v <= 3; ++v)
        into.histogram[0][v] += b.small[v - 1];
    into.pixels += b.pixels;
    into.over += b.over;
    into.antialiased += b.antialiased;
}

double Psnr(uint64_t sumSquares, double samples) {
    if (sumSquares == 0) return kInfinity;
    return 10 * std::log10(double(kSampleMax) * kSampleMax * samples / double(sumSquares));
}

void Finish(const TBand& t, int channels, TFigures& f) {
    f.Pixels = t.pixels;
    f.MaxDifference = t.best;
    f.MaxX = t.bestX;
    f.MaxY = t.bestY;
    f.MaxChannel = t.bestChannel;
    const double n = double(t.pixels);
    uint64_t abs = 0, squares = 0;
    for (size_t c = 0; c < 4; ++c) {
        TChannelFigures& cf = f.PerChannel[c];
        cf.Max = t.sums.max[c];
        cf.SumAbs = t.sums.abs[c];
        cf.SumSquares = t.sums.squares[c];
        cf.Mae = n > 0 ? double(cf.SumAbs) / n : 0;
        cf.Rmse = n > 0 ? std::sqrt(double(cf.SumSquares) / n) : 0;
        cf.Psnr = Psnr(cf.SumSquares, n);
        if (int(c) < channels) {
            abs += cf.SumAbs;
            squares += cf.SumSquares;
        }
    }
    const double samples = n * channels;
    f.Mae = samples > 0 ? double(abs) / samples : 0;
    f.Rmse = samples > 0 ? std::sqrt(double(squares) / samples) : 0;
    f.Psnr = Psnr(squares, samples);
    f.OverThreshold = t.over;
    f.OverThresholdPercent = n > 0 ? 100.0 * double(t.over) / n : 0;
    f.AntialiasedLeftOut = t.antialiased;
    // Nearest rank: the smallest difference that at least 99.9 % of the differing pixels
    // do not exceed.
    uint64_t differing = 0;
    for (int v = 1; v < 256; ++v)
        differing += t.histogram[0][v];
    f.Percentile999 = 0;
    f.DefaultGain = 1;
    if (differing > 0) {
        const uint64_t rank = (differing * 999 + 999) / 1000;
        uint64_t seen = 0;
        int v = 1;
        for (; v < 255; ++v)
            if ((seen += t.histogram[0][v]) >= rank) break;
        f.Percentile999 = v;
        f.DefaultGain = std::max(1, 255 / v);
    }
}

} // namespace

void FiguresPass(const TPairRows& pair, const TOptions& opt, TIEBitmap* mask, TFigures& f,
                 TPasses& passes) {
    f.Width = pair.Width();
    f.Height = pair.Height();
    f.OtherWidth = pair.Other().Width();
    f.OtherHeight = pair.Other().Height();
    f.Channels = pair.HasAlpha() ? 4 : 3;
    std::mutex m;
    TBand total;
    passes.Run(pair.Height(), 4, [&](int64_t y0, int64_t y1) {
        TBandPass pass(pair, opt, mask);
        auto band = std::make_unique<TBand>();
        for (int64_t y = y0; y < y1 && !passes.Stop(); ++y)
            pass.Row(int(y), *band);
        const std::lock_guard lock(m);
        Merge(total, *band);
    });
    Finish(total, f.Channels, f);
}

} // namespace measure
