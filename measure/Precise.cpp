#include "Precise.h"

#include "CountedSpans.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace measure {

namespace {

// Row sy of bmp's R, G, B on the scale, for the grid columns cols (bmp's column of each).
void ScaledRow(const TIEBitmap& bmp, int sy, const std::vector<int>& cols, TSampleDepth scale,
               double* out) {
    const bool f = scale == TSampleDepth::f32;
    const size_t w = cols.size();
    if (bmp.HasPrecise()) {
        const int n = bmp.PreciseChannels();
        const uint8_t* row = bmp.PreciseRow(sy);
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t at = size_t(cols[x]) * size_t(n) + size_t(n == 1 ? 0 : c);
                double v;
                if (bmp.SampleDepth() == TSampleDepth::f32) {
                    v = double(reinterpret_cast<const float*>(row)[at]);
                } else {
                    v = double(reinterpret_cast<const uint16_t*>(row)[at]);
                    if (f) v /= 65535.0;
                }
                out[3 * x + size_t(c)] = v;
            }
        return;
    }
    const double k = f ? 1.0 / 255.0 : 257.0;
    for (size_t x = 0; x < w; ++x) {
        const TRGB24 p = bmp.Pixel(cols[x], sy);
        out[3 * x] = p.r * k;
        out[3 * x + 1] = p.g * k;
        out[3 * x + 2] = p.b * k;
    }
}

// What one band of rows adds up.
struct TSums {
    double maxDiff = 0;
    int maxX = -1, maxY = -1, maxC = -1;
    std::array<double, 3> sumAbs{}, sumSq{};
    double sumRel = 0, sumRelSq = 0;
    int64_t relCount = 0, over = 0, pixels = 0;
    bool above = false;

    void Add(const TSums& b) {
        // The first in row order wins a tie: bands merge in any order.
        if (b.maxDiff > maxDiff ||
            (b.maxDiff == maxDiff && b.maxY >= 0 &&
             (maxY < 0 || b.maxY < maxY || (b.maxY == maxY && b.maxX < maxX)))) {
            maxDiff = b.maxDiff;
            maxX = b.maxX;
            maxY = b.maxY;
            maxC = b.maxC;
        }
        for (size_t c = 0; c < 3; ++c) {
            sumAbs[c] += b.sumAbs[c];
            sumSq[c] += b.sumSq[c];
        }
        sumRel += b.sumRel;
        sumRelSq += b.sumRelSq;
        relCount += b.relCount;
        over += b.over;
        pixels += b.pixels;
        above = above || b.above;
    }
};

double Psnr(double peak, double meanSquare) {
    return meanSquare > 0 ? 10 * std::log10(peak * peak / meanSquare) : kInfinity;
}

} // namespace

double PreciseThreshold(double threshold, TSampleDepth scale) {
    return scale == TSampleDepth::f32 ? threshold / 255.0 : threshold * 257.0;
}

void PrecisePass(const TPairRows& pair, const TOptions& opt, TIEBitmap& mask, TFigures& f,
                 TPasses& passes) {
    const TIEBitmap& image = pair.Image();
    const TIEBitmap& other = pair.Other();
    TPreciseFigures p;
    p.ImageDepth = image.SampleDepth();
    p.OtherDepth = other.SampleDepth();
    p.Scale = p.ImageDepth == TSampleDepth::f32 || p.OtherDepth == TSampleDepth::f32
                  ? TSampleDepth::f32
                  : TSampleDepth::d16;
    p.FullScale = p.Scale == TSampleDepth::f32 ? 1.0 : 65535.0;
    p.Threshold = PreciseThreshold(opt.Threshold, p.Scale);
    p.CountsAtPrecision = opt.Metric == TMetric::Channel && !opt.IgnoreAntialiasing;
    const int w = pair.Width(), h = pair.Height();
    std::vector<int> imageCols(static_cast<size_t>(w)), otherCols(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        imageCols[size_t(x)] = x;
        otherCols[size_t(x)] = int(int64_t(x) * other.Width() / w);
    }
    const bool f32 = p.Scale == TSampleDepth::f32;
    TSums all;
    std::mutex lock;
    passes.Run(h, 16, [&](int64_t y0, int64_t y1) {
        TSums s;
        std::vector<double> a(3 * size_t(w)), b(3 * size_t(w));
        TCountedSpans counted(opt.Ignore, w);
        for (int y = int(y0); y < int(y1) && !passes.Stop(); ++y) {
            ScaledRow(image, y, imageCols, p.Scale, a.data());
            ScaledRow(other, int(int64_t(y) * other.Height() / h), otherCols, p.Scale, b.data());
            uint8_t* m = mask.ScanLine(y);
            if (p.CountsAtPrecision) std::fill(m, m + w, uint8_t(0));
            for (const auto& [x0, x1] : counted.Row(y))
                for (int x = x0; x < x1; ++x) {
                    double largest = 0;
                    int largestC = 0;
                    for (int c = 0; c < 3; ++c) {
                        const double ref = a[3 * size_t(x) + size_t(c)];
                        const double oth = b[3 * size_t(x) + size_t(c)];
                        const double d = std::abs(oth - ref);
                        s.sumAbs[size_t(c)] += d;
                        s.sumSq[size_t(c)] += d * d;
                        if (d > largest) {
                            largest = d;
                            largestC = c;
                        }
                        if (f32) {
                            s.above = s.above || ref > 1.0 || oth > 1.0;
                            if (ref != 0) {
                                s.sumRel += d / std::abs(ref);
                                s.sumRelSq += d * d / (ref * ref);
                                ++s.relCount;
                            }
                        }
                    }
                    ++s.pixels;
                    if (largest > s.maxDiff) {
                        s.maxDiff = largest;
                        s.maxX = x;
                        s.maxY = y;
                        s.maxC = largestC;
                    }
                    if (largest > p.Threshold) {
                        ++s.over;
                        if (p.CountsAtPrecision)
                            m[x] = uint8_t(std::clamp(
                                std::ceil(largest / p.FullScale * 255.0 - 1e-9), 1.0, 255.0));
                    }
                }
        }
        const std::lock_guard guard(lock);
        all.Add(s);
    });
    p.MaxDifference = all.maxDiff;
    p.MaxX = all.maxX;
    p.MaxY = all.maxY;
    p.MaxChannel = all.maxC;
    const double samples = double(std::max<int64_t>(all.pixels, 1));
    double sumAbs = 0, sumSq = 0;
    for (size_t c = 0; c < 3; ++c) {
        sumAbs += all.sumAbs[c];
        sumSq += all.sumSq[c];
        p.PsnrPerChannel[c] = Psnr(p.FullScale, all.sumSq[c] / samples);
    }
    p.Mae = sumAbs / (3 * samples);
    p.Rmse = std::sqrt(sumSq / (3 * samples));
    p.Psnr = Psnr(p.FullScale, sumSq / (3 * samples));
    p.AboveFullScale = all.above;
    if (all.relCount > 0) {
        p.MeanRelative = all.sumRel / double(all.relCount);
        p.MeanRelativeSquared = all.sumRelSq / double(all.relCount);
    }
    p.OverThreshold = all.over;
    if (p.CountsAtPrecision) {
        f.OverThreshold = all.over;
        f.OverThresholdPercent = f.Pixels > 0 ? 100.0 * double(all.over) / double(f.Pixels) : 0;
    }
    f.Precise = p;
}

} // namespace measure
