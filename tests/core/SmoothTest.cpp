// TIEBitmap::RenderToTBitmapEx with TIEResampleFilter::rfAreaAverage: every destination pixel
// is the mean of the source pixels it covers, for every pixel format, with and without alpha,
// at reductions of many ratios and where the source is enlarged; and RenderMappedToTBitmap's
// average over the pixels of a bitmap standing in for a reference of another size.
#include "IEBitmap.h"
#include "Negative.h"
#include "Reciprocal.h"
#include "VectorPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TIEBitmap RandomBitmap(int w, int h, TIEPixelFormat pf, bool alpha, unsigned seed) {
    std::mt19937 rng(seed);
    TIEBitmap b(w, h, pf);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (size_t i = 0; i < b.RowLen(); ++i)
            row[i] = uint8_t(rng());
    }
    if (pf == TIEPixelFormat::ie8p)
        for (auto& c : b.Palette())
            c = TRGB24{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    if (alpha) {
        b.AddAlphaChannel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                // Fully transparent and opaque pixels among the rest.
                b.AlphaScanLine(y)[x] = uint8_t(rng() % 3 == 0 ? (rng() % 2) * 255 : rng());
    }
    return b;
}

// The definition, pixel by pixel: source columns [floor(i*ds/dd), floor((i+1)*ds/dd)), at
// least one; the mean, rounded half up, of each covered pixel blended over the destination.
TRGB24 Expected(const TIEBitmap& src, int i, int j, int xSrc, int ySrc, int dxSrc, int dySrc,
                int dxDst, int dyDst, TRGB24 under) {
    const auto span = [](int k, int start, int ds, int dd, int last, int& a, int& b) {
        a = std::min<int>(start + int64_t(k) * ds / dd, last);
        b = std::clamp<int>(start + int64_t(k + 1) * ds / dd, a + 1, last + 1);
    };
    int x0, x1, y0, y1;
    span(i, xSrc, dxSrc, dxDst, src.Width() - 1, x0, x1);
    span(j, ySrc, dySrc, dyDst, src.Height() - 1, y0, y1);
    uint64_t num[3] = {0, 0, 0};
    uint64_t n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const TRGB24 c = src.Pixel(x, y);
            const unsigned a = src.HasAlphaChannel() ? src.AlphaScanLine(y)[x] : 255;
            num[0] += c.b * a + under.b * (255 - a);
            num[1] += c.g * a + under.g * (255 - a);
            num[2] += c.r * a + under.r * (255 - a);
            ++n;
        }
    const uint64_t div = 255 * n;
    return TRGB24{uint8_t((num[0] + div / 2) / div), uint8_t((num[1] + div / 2) / div),
                  uint8_t((num[2] + div / 2) / div)};
}

// floor(n * m / 2^s) grows with n, and floor(n / d) is constant between multiples of d: the
// reciprocal is exact for every n in [0, 256 * d) when it is at each q * d and q * d + d - 1.
TEST(Reciprocal, ExactForEveryNumeratorOfARoundedMean) {
    std::vector<uint64_t> divisors;
    for (uint64_t d = 1; d <= 4096; ++d)
        divisors.push_back(d);
    for (int k = 13; k <= 23; ++k)
        for (int64_t delta : {-1, 0, 1})
            if ((uint64_t(1) << k) + delta <= kMaxReciprocalDivisor)
                divisors.push_back((uint64_t(1) << k) + delta);
    divisors.push_back(3 * 2600000 + 1); // odd, a reduction's product of spans
    const int widest = ReciprocalShift(kMaxReciprocalDivisor);
    EXPECT_EQ(widest, 54);
    for (uint64_t d : divisors)
        for (int shift : {ReciprocalShift(d), (ReciprocalShift(d) + widest) / 2, widest}) {
            const uint64_t m = ReciprocalMultiplier(d, shift);
            for (uint64_t q = 0; q < 256; ++q)
                for (uint64_t n : {q * d, q * d + d - 1})
                    if (DivideByReciprocal(n, m, shift) != n / d)
                        FAIL() << n << " / " << d << " with shift " << shift;
        }
}

TEST(AreaAverage, EveryPixelIsTheMeanOfTheSourcePixelsItCovers) {
    const TRGB24 under{90, 160, 20};
    const struct {
        const char* name;
        TIEPixelFormat pf;
        bool alpha;
        int w, h;         // source
        int dxDst, dyDst; // destination size (the whole source is rendered)
    } cases[] = {
        {"24-bit halved", TIEPixelFormat::ie24RGB, false, 64, 48, 32, 24},
        {"24-bit to a third, uneven", TIEPixelFormat::ie24RGB, false, 100, 70, 33, 23},
        {"24-bit 7 %", TIEPixelFormat::ie24RGB, false, 300, 200, 21, 14},
        {"24-bit to one pixel", TIEPixelFormat::ie24RGB, false, 57, 31, 1, 1},
        {"24-bit 137.5 % (enlarged: point samples)", TIEPixelFormat::ie24RGB, false, 16, 8, 22, 11},
        {"24-bit reduced across, enlarged down", TIEPixelFormat::ie24RGB, false, 40, 5, 13, 9},
        {"32-bit", TIEPixelFormat::ie32RGB, false, 90, 60, 37, 26},
        {"8-bit grey", TIEPixelFormat::ie8g, false, 81, 50, 27, 17},
        {"palette", TIEPixelFormat::ie8p, false, 64, 64, 29, 29},
        {"1-bit", TIEPixelFormat::ie1g, false, 77, 41, 12, 9},
        {"24-bit with alpha", TIEPixelFormat::ie24RGB, true, 60, 45, 17, 13},
        {"grey with alpha", TIEPixelFormat::ie8g, true, 33, 33, 10, 10},
        // Where the loops change: bands of rows on several threads, an odd last pixel, spans
        // of one or two columns, sums too wide for 16 bits, divisors past the reciprocals.
        {"24-bit, many bands of rows", TIEPixelFormat::ie24RGB, false, 2000, 1200, 301, 179},
        {"24-bit to an odd width of three", TIEPixelFormat::ie24RGB, false, 101, 7, 3, 2},
        {"24-bit 61 % across, rows one to one", TIEPixelFormat::ie24RGB, false, 100, 50, 61, 50},
        {"24-bit 8 %", TIEPixelFormat::ie24RGB, false, 250, 250, 21, 20},
        {"24-bit, over 257 rows each", TIEPixelFormat::ie24RGB, false, 10, 600, 3, 2},
        {"24-bit, over 2^23 pixels each", TIEPixelFormat::ie24RGB, false, 2900, 2900, 1, 1},
        {"24-bit, over 2^23 pixels in 257 rows each", TIEPixelFormat::ie24RGB, false, 33000, 257, 1,
         1},
        {"grey, over 257 rows each", TIEPixelFormat::ie8g, false, 40, 1000, 7, 3},
        {"24-bit with alpha, many bands of rows", TIEPixelFormat::ie24RGB, true, 900, 700, 97, 83},
        {"24-bit with alpha, over 2^23 / 255 pixels each", TIEPixelFormat::ie24RGB, true, 200, 200,
         1, 1},
        {"24-bit with alpha, over 66051 rows each", TIEPixelFormat::ie24RGB, true, 1, 70000, 1, 1},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TIEBitmap src = RandomBitmap(c.w, c.h, c.pf, c.alpha, seed++);
        TBitmap dest;
        dest.SetSize(c.dxDst + 4, c.dyDst + 2);
        for (int y = 0; y < dest.Height(); ++y)
            for (int x = 0; x < dest.Width(); ++x) {
                uint8_t* p = dest.ScanLine(y) + 3 * x;
                p[0] = under.b;
                p[1] = under.g;
                p[2] = under.r;
            }
        src.RenderToTBitmapEx(dest,
                              TRenderRects{.xDst = 2,
                                           .yDst = 1,
                                           .dxDst = c.dxDst,
                                           .dyDst = c.dyDst,
                                           .dxSrc = c.w,
                                           .dySrc = c.h},
                              TIEResampleFilter::rfAreaAverage);
        int bad = 0;
        for (int j = 0; j < c.dyDst; ++j)
            for (int i = 0; i < c.dxDst; ++i) {
                const TRGB24 want = Expected(src, i, j, 0, 0, c.w, c.h, c.dxDst, c.dyDst, under);
                const uint8_t* p = dest.ScanLine(1 + j) + 3 * (2 + i);
                if (p[0] != want.b || p[1] != want.g || p[2] != want.r) {
                    if (++bad <= 3)
                        ADD_FAILURE() << "pixel " << i << "," << j << " is " << int(p[2]) << " "
                                      << int(p[1]) << " " << int(p[0]) << ", want " << int(want.r)
                                      << " " << int(want.g) << " " << int(want.b);
                }
            }
        EXPECT_EQ(bad, 0);
        // Outside the destination rectangle nothing changed.
        const uint8_t* corner = dest.ScanLine(0);
        EXPECT_EQ(corner[0], under.b);
    }
}

TEST(AreaAverage, EveryWidthAroundTheVectorsIsTheMeanAndWritesNothingBesideIt) {
    // The reduced rows go four or two destination pixels a vector, with a store that reaches
    // past them: widths around those, at reductions whose spans the loops know in advance
    // (one or two columns up to eight) and where they do not (longer, or shortened where the
    // source rectangle runs past the bitmap), with the AVX2 loops and without them.
    const TRGB24 under{90, 160, 20};
    const TIEBitmap src = RandomBitmap(400, 6, TIEPixelFormat::ie24RGB, false, 31);
    const struct {
        const char* name;
        int num, den; // source columns per destination column
        int xSrc;
    } ratios[] = {
        {"spans of 1 or 2", 37, 20, 0}, {"spans of 2 or 3", 5, 2, 0},
        {"spans of 3 or 4", 37, 10, 0}, {"spans of 8", 8, 1, 0},
        {"spans of 10", 10, 1, 0},      {"past the right edge", 3, 1, 380},
    };
    TVectorPaths paths;
    for (const bool avx2 : {true, false}) {
        if (!paths.Use(avx2)) continue;
        for (const auto& r : ratios)
            for (int w = 1; w <= 36; ++w) {
                SCOPED_TRACE(std::string(r.name) + ", " + TVectorPaths::Name(avx2) + ", width " +
                             std::to_string(w));
                const int dxSrc = std::max(w + 1, w * r.num / r.den), dySrc = 5, dyDst = 3;
                TBitmap dest;
                dest.SetSize(w + 3, dyDst);
                dest.Fill(under);
                src.RenderToTBitmapEx(
                    dest,
                    TRenderRects{
                        .dxDst = w, .dyDst = dyDst, .xSrc = r.xSrc, .dxSrc = dxSrc, .dySrc = dySrc},
                    TIEResampleFilter::rfAreaAverage);
                for (int j = 0; j < dyDst; ++j) {
                    for (int i = 0; i < w; ++i) {
                        const TRGB24 want =
                            Expected(src, i, j, r.xSrc, 0, dxSrc, dySrc, w, dyDst, under);
                        const uint8_t* p = dest.ScanLine(j) + 3 * i;
                        ASSERT_TRUE(p[0] == want.b && p[1] == want.g && p[2] == want.r)
                            << "pixel " << i << "," << j;
                    }
                    for (int i = w; i < w + 3; ++i) {
                        const uint8_t* p = dest.ScanLine(j) + 3 * i;
                        ASSERT_TRUE(p[0] == under.b && p[1] == under.g && p[2] == under.r)
                            << "beside the destination: pixel " << i << "," << j;
                    }
                }
            }
    }
    SKIP_IF_AVX2_ROWS_MISSED(paths);
}

TEST(AreaAverage, WithTheNegativeBothRendersAreThoseOfTheirOwnSources) {
    // One reading of the source gives its render and its negative's, which must be the render
    // of NegativeCopy pixel for pixel: through the vector loops (with and without AVX2) and the
    // scalar ones (a reduction whose divisors are past the vectors', and one whose sums need
    // 64 bits), at widths around the vectors', with a repeated row, clipped and shifted.
    const TIEBitmap src = RandomBitmap(700, 600, TIEPixelFormat::ie24RGB, false, 57);
    const TIEBitmap neg = NegativeCopy(src, nullptr);
    const TRGB24 under{90, 160, 20};
    const struct {
        const char* name;
        int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    } cases[] = {
        {"spans of 1 or 2", 0, 0, 37, 9, 0, 0, 68, 17},
        {"spans of 2 or 3, width 6", 0, 0, 6, 4, 3, 1, 15, 10},
        {"spans of 10", 0, 0, 13, 7, 0, 0, 130, 10},
        {"divisors past the vectors'", 0, 0, 9, 5, 0, 0, 180, 100},
        {"64-bit sums", 0, 0, 2, 1, 0, 0, 700, 600},
        {"enlarged rows", 0, 0, 20, 30, 10, 10, 40, 12},
        {"clipped", -7, -3, 50, 20, 100, 50, 190, 120},
    };
    const int negDx = 5, negDy = 2;
    TVectorPaths paths;
    for (const bool avx2 : {true, false}) {
        if (!paths.Use(avx2)) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + TVectorPaths::Name(avx2));
            // The negative's render is Dest's, negDx columns and negDy rows further on.
            TBitmap want, wantNeg, got, gotNeg;
            for (TBitmap* b : {&want, &wantNeg, &got})
                b->SetSize(40, 24);
            gotNeg.SetSize(40 + negDx + 3, 24 + negDy + 1);
            for (TBitmap* b : {&want, &wantNeg, &got, &gotNeg})
                b->Fill(under);
            const TRenderRects r{.xDst = c.xDst,
                                 .yDst = c.yDst,
                                 .dxDst = c.dxDst,
                                 .dyDst = c.dyDst,
                                 .xSrc = c.xSrc,
                                 .ySrc = c.ySrc,
                                 .dxSrc = c.dxSrc,
                                 .dySrc = c.dySrc};
            src.RenderToTBitmapEx(want, r, TIEResampleFilter::rfAreaAverage);
            neg.RenderToTBitmapEx(wantNeg, r, TIEResampleFilter::rfAreaAverage);
            int bands = 0;
            src.RenderAveragesWithNegative(got, gotNeg, negDx, negDy, r,
                                           [&](int, int) { ++bands; });
            EXPECT_GT(bands, 0);
            for (int y = 0; y < want.Height(); ++y)
                ASSERT_EQ(std::memcmp(want.ScanLine(y), got.ScanLine(y), 3 * size_t(want.Width())),
                          0)
                    << "row " << y;
            for (int y = 0; y < gotNeg.Height(); ++y)
                for (int x = 0; x < gotNeg.Width(); ++x) {
                    const bool in = x >= negDx && x < negDx + 40 && y >= negDy && y < negDy + 24;
                    const uint8_t* w = in ? wantNeg.ScanLine(y - negDy) + 3 * (x - negDx)
                                          : reinterpret_cast<const uint8_t*>(&under);
                    ASSERT_EQ(std::memcmp(gotNeg.ScanLine(y) + 3 * x, w, 3), 0)
                        << "negative's pixel " << x << "," << y;
                }
        }
    }
    AllowAvx2(true);

    // Only an opaque 24-bit bitmap, and only into a bitmap that holds the shifted render.
    TBitmap a, small;
    a.SetSize(10, 10);
    small.SetSize(10, 10);
    EXPECT_THROW(
        src.RenderAveragesWithNegative(
            a, small, 1, 0, TRenderRects{.dxDst = 10, .dyDst = 10, .dxSrc = 70, .dySrc = 60}, {}),
        std::invalid_argument);
    const TIEBitmap grey = RandomBitmap(20, 20, TIEPixelFormat::ie8g, false, 3);
    const TIEBitmap alpha = RandomBitmap(20, 20, TIEPixelFormat::ie24RGB, true, 4);
    EXPECT_FALSE(grey.AveragesWithNegative());
    EXPECT_FALSE(alpha.AveragesWithNegative());
    EXPECT_TRUE(src.AveragesWithNegative());
    EXPECT_THROW(
        alpha.RenderAveragesWithNegative(
            a, small, 0, 0, TRenderRects{.dxDst = 10, .dyDst = 10, .dxSrc = 20, .dySrc = 20}, {}),
        std::invalid_argument);
    SKIP_IF_AVX2_ROWS_MISSED(paths);
}

TEST(AreaAverage, WhereNothingIsReducedItIsPointSampling) {
    const TIEBitmap src = RandomBitmap(20, 10, TIEPixelFormat::ie24RGB, false, 99);
    for (const auto& [dx, dy] : {std::pair{20, 10}, std::pair{55, 27}, std::pair{400, 200}}) {
        TBitmap a, b;
        a.SetSize(dx, dy);
        b.SetSize(dx, dy);
        const TRenderRects r{.dxDst = dx, .dyDst = dy, .dxSrc = 20, .dySrc = 10};
        src.RenderToTBitmapEx(a, r, TIEResampleFilter::rfNone);
        src.RenderToTBitmapEx(b, r, TIEResampleFilter::rfAreaAverage);
        for (int y = 0; y < dy; ++y)
            ASSERT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(dx) * 3), 0) << dx;
    }
}

TEST(AreaAverage, APartOfTheSourceAndADestinationPartlyOutside) {
    // The view's case: a visible part of a large image, and a destination rectangle that runs
    // past the bitmap's edges (clipped, the same pixels as the unclipped render).
    const TIEBitmap src = RandomBitmap(500, 300, TIEPixelFormat::ie24RGB, false, 7);
    TBitmap whole, clipped;
    whole.SetSize(60, 40);
    clipped.SetSize(40, 30);
    const TRenderRects r{
        .dxDst = 60, .dyDst = 40, .xSrc = 100, .ySrc = 50, .dxSrc = 190, .dySrc = 120};
    src.RenderToTBitmapEx(whole, r, TIEResampleFilter::rfAreaAverage);
    src.RenderToTBitmapEx(clipped, r.Shifted(-10, -5), TIEResampleFilter::rfAreaAverage);
    for (int y = 0; y < 30; ++y)
        ASSERT_EQ(std::memcmp(clipped.ScanLine(y), whole.ScanLine(y + 5) + 30, 40 * 3), 0) << y;
    const TRGB24 want = Expected(src, 17, 9, 100, 50, 190, 120, 60, 40, TRGB24{});
    const uint8_t* p = whole.ScanLine(9) + 3 * 17;
    EXPECT_EQ(p[0], want.b);
    EXPECT_EQ(p[1], want.g);
    EXPECT_EQ(p[2], want.r);
}

// The other image's indices [a, b) that destination offset k covers: reference positions
// [start + k * ds / dd, start + (k + 1) * ds / dd) scaled by size / ref; a the floor of the
// first, b the larger of a + 1 and the floor of the second, within the bitmap.
void MappedSpan(int k, int start, int ds, int dd, int size, int ref, int& a, int& b) {
    const auto at = [&](int m) {
        return (int64_t(start) * dd + int64_t(m) * ds) * size / (int64_t(dd) * ref);
    };
    a = int(std::min<int64_t>(at(k), size - 1));
    b = int(std::clamp<int64_t>(at(k + 1), a + 1, size));
}

TEST(AreaAverage, MappedEveryPixelIsTheMeanOfTheOtherBitmapsCoveredPixels) {
    const TRGB24 under{90, 160, 20};
    const struct {
        const char* name;
        TIEPixelFormat pf;
        bool alpha;
        int w, h;                     // the bitmap rendered
        int refW, refH;               // the reference it stands in for
        int xSrc, ySrc, dxSrc, dySrc; // in the reference's pixels
        int dxDst, dyDst;
    } cases[] = {
        {"twice the reference, halved", TIEPixelFormat::ie24RGB, false, 120, 80, 60, 40, 0, 0, 60,
         40, 30, 20},
        {"twice the reference, 23 %", TIEPixelFormat::ie24RGB, false, 600, 400, 300, 200, 0, 0, 300,
         200, 69, 46},
        {"half the reference, 25 %", TIEPixelFormat::ie24RGB, false, 150, 100, 300, 200, 0, 0, 300,
         200, 75, 50},
        {"half the reference, 77 % (less than one pixel each)", TIEPixelFormat::ie24RGB, false, 150,
         100, 300, 200, 0, 0, 300, 200, 231, 154},
        {"another aspect, a part at 41 %", TIEPixelFormat::ie24RGB, false, 120, 250, 300, 200, 37,
         21, 190, 130, 78, 53},
        {"uneven ratio, 7 %", TIEPixelFormat::ie24RGB, false, 333, 221, 500, 300, 0, 0, 500, 300,
         35, 21},
        {"1 x 1", TIEPixelFormat::ie24RGB, false, 1, 1, 300, 200, 0, 0, 300, 200, 75, 50},
        {"to one pixel", TIEPixelFormat::ie24RGB, false, 90, 70, 40, 30, 0, 0, 40, 30, 1, 1},
        {"enlarged", TIEPixelFormat::ie24RGB, false, 30, 20, 60, 40, 5, 3, 20, 10, 55, 31},
        {"32-bit", TIEPixelFormat::ie32RGB, false, 90, 60, 45, 50, 0, 0, 45, 50, 20, 21},
        {"8-bit grey", TIEPixelFormat::ie8g, false, 81, 50, 100, 100, 10, 0, 80, 90, 27, 31},
        {"palette", TIEPixelFormat::ie8p, false, 64, 64, 50, 70, 0, 0, 50, 70, 19, 23},
        {"1-bit", TIEPixelFormat::ie1g, false, 77, 41, 60, 60, 0, 0, 60, 60, 12, 13},
        {"24-bit with alpha", TIEPixelFormat::ie24RGB, true, 60, 45, 100, 80, 0, 0, 100, 80, 17,
         13},
        {"grey with alpha", TIEPixelFormat::ie8g, true, 33, 33, 20, 20, 0, 0, 20, 20, 10, 9},
    };
    unsigned seed = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TIEBitmap src = RandomBitmap(c.w, c.h, c.pf, c.alpha, seed++);
        TBitmap dest;
        dest.SetSize(c.dxDst + 4, c.dyDst + 2);
        for (int y = 0; y < dest.Height(); ++y)
            for (int x = 0; x < dest.Width(); ++x) {
                uint8_t* p = dest.ScanLine(y) + 3 * x;
                p[0] = under.b;
                p[1] = under.g;
                p[2] = under.r;
            }
        src.RenderMappedToTBitmap(dest,
                                  TRenderRects{.xDst = 2,
                                               .yDst = 1,
                                               .dxDst = c.dxDst,
                                               .dyDst = c.dyDst,
                                               .xSrc = c.xSrc,
                                               .ySrc = c.ySrc,
                                               .dxSrc = c.dxSrc,
                                               .dySrc = c.dySrc},
                                  c.refW, c.refH, TIEResampleFilter::rfAreaAverage);
        int bad = 0;
        for (int j = 0; j < c.dyDst; ++j)
            for (int i = 0; i < c.dxDst; ++i) {
                int x0, x1, y0, y1;
                MappedSpan(i, c.xSrc, c.dxSrc, c.dxDst, c.w, c.refW, x0, x1);
                MappedSpan(j, c.ySrc, c.dySrc, c.dyDst, c.h, c.refH, y0, y1);
                // Expected() over the rectangle [x0, x1) x [y0, y1), taken one to one.
                const TRGB24 want = Expected(src, 0, 0, x0, y0, x1 - x0, y1 - y0, 1, 1, under);
                const uint8_t* p = dest.ScanLine(1 + j) + 3 * (2 + i);
                if (p[0] != want.b || p[1] != want.g || p[2] != want.r) {
                    if (++bad <= 3)
                        ADD_FAILURE() << "pixel " << i << "," << j << " is " << int(p[2]) << " "
                                      << int(p[1]) << " " << int(p[0]) << ", want " << int(want.r)
                                      << " " << int(want.g) << " " << int(want.b);
                }
            }
        EXPECT_EQ(bad, 0);
        const uint8_t* corner = dest.ScanLine(0);
        EXPECT_EQ(corner[0], under.b);
    }
}

TEST(AreaAverage, MappedAtTheReferencesOwnSizeEqualsRenderToTBitmapEx) {
    std::mt19937 rng(4242);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const TIEPixelFormat formats[] = {TIEPixelFormat::ie1g, TIEPixelFormat::ie8g,
                                      TIEPixelFormat::ie8p, TIEPixelFormat::ie24RGB,
                                      TIEPixelFormat::ie32RGB};
    unsigned seed = 300;
    for (TIEPixelFormat pf : formats)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << "bits " << BitsPerPixel(pf) << " alpha " << alpha);
            const int w = rnd(1, 60), h = rnd(1, 40);
            const TIEBitmap s = RandomBitmap(w, h, pf, alpha, seed++);
            for (int iter = 0; iter < 100; ++iter) {
                const int dw = rnd(1, 30), dh = rnd(1, 20);
                const int xDst = rnd(-6, dw), yDst = rnd(-6, dh);
                const int dxDst = rnd(1, 40), dyDst = rnd(1, 30);
                const int xSrc = rnd(0, w - 1), ySrc = rnd(0, h - 1);
                const int dxSrc = rnd(1, w + 3), dySrc = rnd(1, h + 3);
                TBitmap got, want;
                got.SetSize(dw, dh);
                want.SetSize(dw, dh);
                for (int y = 0; y < dh; ++y)
                    for (int k = 0; k < 3 * dw; ++k)
                        got.ScanLine(y)[k] = want.ScanLine(y)[k] = uint8_t(rnd(0, 255));
                const TRenderRects r{.xDst = xDst,
                                     .yDst = yDst,
                                     .dxDst = dxDst,
                                     .dyDst = dyDst,
                                     .xSrc = xSrc,
                                     .ySrc = ySrc,
                                     .dxSrc = dxSrc,
                                     .dySrc = dySrc};
                s.RenderMappedToTBitmap(got, r, w, h, TIEResampleFilter::rfAreaAverage);
                s.RenderToTBitmapEx(want, r, TIEResampleFilter::rfAreaAverage);
                for (int y = 0; y < dh; ++y)
                    ASSERT_EQ(std::memcmp(got.ScanLine(y), want.ScanLine(y), size_t(dw) * 3), 0)
                        << "row " << y << " of " << w << "x" << h << " src " << xSrc << "," << ySrc
                        << " " << dxSrc << "x" << dySrc << " to " << dxDst << "x" << dyDst;
            }
        }
}

} // namespace
