// The metrics: CIEDE2000 against Sharma, Wu and Dalal's published pairs, the sRGB to CIELAB
// conversion, the yiq metric's counts against pixelmatch's colorDelta, OKLab's scale, and the
// anti-aliasing detector on a drawn edge.
#include "ColourDelta.h"
#include "Fixtures.h"
#include "Measure.h"
#include "Reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace measure;

TEST(Metrics, Ciede2000MatchesThePublishedTestPairs) {
    // Sharma, Wu and Dalal (2005), Table 1: L1 a1 b1 L2 a2 b2 and the difference.
    const double pairs[34][7] = {
        {50.0000, 2.6772, -79.7751, 50.0000, 0.0000, -82.7485, 2.0425},
        {50.0000, 3.1571, -77.2803, 50.0000, 0.0000, -82.7485, 2.8615},
        {50.0000, 2.8361, -74.0200, 50.0000, 0.0000, -82.7485, 3.4412},
        {50.0000, -1.3802, -84.2814, 50.0000, 0.0000, -82.7485, 1.0000},
        {50.0000, -1.1848, -84.8006, 50.0000, 0.0000, -82.7485, 1.0000},
        {50.0000, -0.9009, -85.5211, 50.0000, 0.0000, -82.7485, 1.0000},
        {50.0000, 0.0000, 0.0000, 50.0000, -1.0000, 2.0000, 2.3669},
        {50.0000, -1.0000, 2.0000, 50.0000, 0.0000, 0.0000, 2.3669},
        {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0009, 7.1792},
        {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0010, 7.1792},
        {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0011, 7.2195},
        {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0012, 7.2195},
        {50.0000, -0.0010, 2.4900, 50.0000, 0.0009, -2.4900, 4.8045},
        {50.0000, -0.0010, 2.4900, 50.0000, 0.0010, -2.4900, 4.8045},
        {50.0000, -0.0010, 2.4900, 50.0000, 0.0011, -2.4900, 4.7461},
        {50.0000, 2.5000, 0.0000, 50.0000, 0.0000, -2.5000, 4.3065},
        {50.0000, 2.5000, 0.0000, 73.0000, 25.0000, -18.0000, 27.1492},
        {50.0000, 2.5000, 0.0000, 61.0000, -5.0000, 29.0000, 22.8977},
        {50.0000, 2.5000, 0.0000, 56.0000, -27.0000, -3.0000, 31.9030},
        {50.0000, 2.5000, 0.0000, 58.0000, 24.0000, 15.0000, 19.4535},
        {50.0000, 2.5000, 0.0000, 50.0000, 3.1736, 0.5854, 1.0000},
        {50.0000, 2.5000, 0.0000, 50.0000, 3.2972, 0.0000, 1.0000},
        {50.0000, 2.5000, 0.0000, 50.0000, 1.8634, 0.5757, 1.0000},
        {50.0000, 2.5000, 0.0000, 50.0000, 3.2592, 0.3350, 1.0000},
        {60.2574, -34.0099, 36.2677, 60.4626, -34.1751, 39.4387, 1.2644},
        {63.0109, -31.0961, -5.8663, 62.8187, -29.7946, -4.0864, 1.2630},
        {61.2901, 3.7196, -5.3901, 61.4292, 2.2480, -4.9620, 1.8731},
        {35.0831, -44.1164, 3.7933, 35.0232, -40.0716, 1.5901, 1.8645},
        {22.7233, 20.0904, -46.6940, 23.0331, 14.9730, -42.5619, 2.0373},
        {36.4612, 47.8580, 18.3852, 36.2715, 50.5065, 21.2231, 1.4146},
        {90.8027, -2.0831, 1.4410, 91.1528, -1.6435, 0.0447, 1.4441},
        {90.9257, -0.5406, -0.9208, 88.6381, -0.8985, -0.7239, 1.5381},
        {6.7747, -0.2908, -2.4247, 5.8714, -0.0985, -2.2286, 0.6377},
        {2.0776, 0.0795, -1.1350, 0.9033, -0.0636, -0.5514, 0.9082},
    };
    for (int i = 0; i < 34; ++i) {
        SCOPED_TRACE("pair " + std::to_string(i + 1));
        const TLab x{pairs[i][0], pairs[i][1], pairs[i][2]};
        const TLab y{pairs[i][3], pairs[i][4], pairs[i][5]};
        EXPECT_NEAR(Ciede2000(x, y), pairs[i][6], 5e-5);
        EXPECT_NEAR(Ciede2000(y, x), pairs[i][6], 5e-5);
    }
}

TEST(Metrics, SrgbToLabTakesD65White) {
    const struct {
        TRgba c;
        double L, a, b;
    } cases[] = {
        {{.b = 255, .g = 255, .r = 255, .a = 255}, 100, 0, 0},
        {{.b = 0, .g = 0, .r = 0, .a = 255}, 0, 0, 0},
        {{.b = 0, .g = 0, .r = 255, .a = 255}, 53.2408, 80.0925, 67.2032},
        {{.b = 255, .g = 0, .r = 0, .a = 255}, 32.2970, 79.1875, -107.8602},
        {{.b = 128, .g = 128, .r = 128, .a = 255}, 53.5850, 0, 0},
        {{.b = 0, .g = 0, .r = 0, .a = 0}, 100, 0, 0}, // transparent: over white
    };
    for (const auto& c : cases) {
        const TLab lab = SrgbToLab(c.c);
        EXPECT_NEAR(lab.L, c.L, 2e-3);
        EXPECT_NEAR(lab.a, c.a, 2e-3);
        EXPECT_NEAR(lab.b, c.b, 2e-3);
    }
}

// With the anti-aliasing detector off, the yiq metric counts exactly the pixels that
// pixelmatch's colorDelta puts over maxDelta = 35215 t^2, translucent ones included.
TEST(Metrics, YiqCountsThePixelsPixelmatchCounts) {
    TIEBitmap a = fixtures::Photo(60, 40, 1), b = fixtures::Noise(60, 40, 7);
    TIEBitmap c = fixtures::Copy(a);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            if ((x + y) % 3 == 0) c.ScanLine(y)[3 * x] ^= uint8_t(1 + x % 40);
    c.AddAlphaChannel();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            c.AlphaScanLine(y)[x] = uint8_t(255 - (x * y) % 64);
    for (const auto* other : {&b, &c}) {
        const reference::Pair p = reference::MakePair(a, *other);
        for (const double t : {0.0, 0.01, 0.05, 0.1, 0.3}) {
            SCOPED_TRACE(t);
            int64_t want = 0;
            double largest = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 60; ++x) {
                    const double d = reference::ColorDelta(p.A(x, y), p.B(x, y));
                    want += d > 35215 * t * t;
                    largest = std::max(largest, d);
                }
            TOptions opt;
            opt.Metric = TMetric::Yiq;
            opt.Threshold = t;
            const TFigures f = Analyse(a, *other, opt).Figures;
            EXPECT_EQ(f.OverThreshold, want);
            if (want == 0) continue;
            ASSERT_GE(f.RegionCount, 1);
            EXPECT_NEAR(f.Regions[0].MaxDifference, std::sqrt(largest / 35215), 1e-12)
                << "in the metric's unit";
        }
    }
}

TEST(Metrics, OklabIsScaledToBlackAndWhite) {
    const TRgba black{.b = 0, .g = 0, .r = 0, .a = 255};
    const TRgba white{.b = 255, .g = 255, .r = 255, .a = 255};
    const TRgba red{.b = 0, .g = 0, .r = 255, .a = 255};
    EXPECT_NEAR(OklabDistance(black, white), 1.0, 1e-12);
    EXPECT_EQ(OklabDistance(red, red), 0.0);
    // Ottosson's OKLab of sRGB red, with the toe applied to its lightness.
    const double L = 0.627955, a = 0.224863, b = 0.125846;
    const double k1 = 0.206, k2 = 0.03, k3 = (1 + k1) / (1 + k2);
    const double lr =
        (k3 * L - k1 + std::sqrt((k3 * L - k1) * (k3 * L - k1) + 4 * k2 * k3 * L)) / 2;
    EXPECT_NEAR(OklabDistance(red, black), lr + std::hypot(a, b), 2e-5);
    EXPECT_NEAR(OklabDistance(TRgba{0, 0, 0, 0}, white), 0.0, 1e-12) << "transparent: white";
}

// An edge between black and white with a grey column between them (what a renderer's
// anti-aliasing draws), drawn a little differently in the two pictures: the grey pixels are
// anti-aliased and left out; a dot painted in the flat white is not.
TEST(Metrics, AntialiasingDetectorFindsTheGreyOfADrawnEdge) {
    TIEBitmap a(16, 12, TIEPixelFormat::ie24RGB);
    fixtures::Fill(a, 0, 0, 6, 11, 0, 0, 0);
    fixtures::Fill(a, 7, 0, 7, 11, 128, 128, 128);
    fixtures::Fill(a, 8, 0, 15, 11, 255, 255, 255);
    TIEBitmap b = fixtures::Copy(a);
    fixtures::Fill(b, 7, 2, 7, 9, 96, 96, 96);
    fixtures::Set(b, 12, 5, 250, 250, 250);
    TOptions opt;
    const TFigures all = Analyse(a, b, opt).Figures;
    EXPECT_EQ(all.OverThreshold, 8 + 1);
    EXPECT_EQ(all.AntialiasedLeftOut, 0);
    opt.IgnoreAntialiasing = true;
    const TAnalysis aa = Analyse(a, b, opt);
    EXPECT_EQ(aa.Figures.OverThreshold, 1);
    EXPECT_EQ(aa.Figures.AntialiasedLeftOut, 8);
    EXPECT_NE(aa.Mask.ScanLine(5)[12], 0);
    EXPECT_EQ(aa.Mask.ScanLine(5)[7], 0);
    ASSERT_EQ(aa.Figures.RegionCount, 1);
    EXPECT_EQ(aa.Figures.Regions[0].X1, 12);

    // The detector's conditions one by one, on a 3 x 3 neighbourhood picture.
    const auto flagged = [](const TIEBitmap& p, const TIEBitmap& q, int x, int y) {
        const reference::Pair r = reference::MakePair(p, q);
        std::vector<TRgba> rows[2][5];
        TNeighbourhood n[2];
        for (int s = 0; s < 2; ++s) {
            n[s] = TNeighbourhood{{}, y, p.Width(), p.Height()};
            for (int k = 0; k < 5; ++k) {
                const int yy = y - 2 + k;
                if (yy < 0 || yy >= p.Height()) continue;
                for (int xx = 0; xx < p.Width(); ++xx) {
                    const reference::Px v = s == 0 ? r.A(xx, yy) : r.B(xx, yy);
                    rows[s][k].push_back(
                        TRgba{uint8_t(v.b), uint8_t(v.g), uint8_t(v.r), uint8_t(v.a)});
                }
                n[s].rows[k] = rows[s][k].data();
            }
        }
        return Antialiased(n[0], n[1], x);
    };
    EXPECT_TRUE(flagged(a, b, 7, 5)) << "grey between flat black and flat white";
    EXPECT_FALSE(flagged(b, a, 12, 5)) << "a dot in flat white: all neighbours equal";
    TIEBitmap noisy = fixtures::Noise(16, 12, 3);
    fixtures::Fill(noisy, 7, 0, 7, 11, 128, 128, 128);
    EXPECT_FALSE(flagged(noisy, noisy, 7, 5)) << "no neighbour with many equal siblings";
}

// The detector's last condition at its edge: the darkest neighbour has exactly three
// neighbours of its own colour (anti-aliased), or two (not).
TEST(Metrics, AntialiasingNeedsMoreThanTwoEqualSiblings) {
    for (const int siblings : {3, 2}) {
        SCOPED_TRACE(siblings);
        TIEBitmap a(7, 7, TIEPixelFormat::ie24RGB);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) {
                const int v = 30 + x * 7 + y * 13;
                fixtures::Set(a, x, y, v, v, v);
            }
        const auto grey = [&](int x, int y, int v) { fixtures::Set(a, x, y, v, v, v); };
        grey(3, 3, 128); // the pixel, between its darkest (2, 3) and brightest (4, 3) neighbour
        grey(2, 3, 0);
        grey(4, 3, 255);
        const int others[6][3] = {{2, 2, 100}, {3, 2, 110}, {4, 2, 120},
                                  {2, 4, 140}, {3, 4, 150}, {4, 4, 160}};
        for (const auto& o : others)
            grey(o[0], o[1], o[2]);
        for (int y = 2; y <= 4; ++y) // the brightest's other neighbours: none of its colour
            grey(5, y, 200 + 10 * (y - 2));
        for (int y = 2; y < 2 + siblings; ++y) // the darkest's own
            grey(1, y, 0);
        TIEBitmap b = fixtures::Copy(a);
        fixtures::Set(b, 3, 3, 90, 90, 90);
        TOptions opt;
        opt.IgnoreAntialiasing = true;
        const TFigures f = Analyse(a, b, opt).Figures;
        EXPECT_EQ(f.OverThreshold, siblings == 3 ? 0 : 1);
        EXPECT_EQ(f.AntialiasedLeftOut, siblings == 3 ? 1 : 0);
    }
}

} // namespace
