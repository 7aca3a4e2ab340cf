// The figures at the samples' precision: the threshold's 0 to 255 scale as a share of the
// precise scale, a side without precise samples on the other's scale, the ignored areas, and
// the mask the regions are found on.

#include "Fixtures.h"
#include "IEBitmap.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int kW = 6, kH = 5;

// A 24-bit picture with 16-bit or float samples beside it: every sample base, its 8-bit pixels
// those of base (rounded).
TIEBitmap WithSamples(TSampleDepth depth, double base) {
    TIEBitmap b(kW, kH, TIEPixelFormat::ie24RGB);
    b.AddPrecise(depth, 3);
    const bool f = depth == TSampleDepth::f32;
    const uint8_t eight = uint8_t(f ? std::min(base, 1.0) * 255 + 0.5 : base / 257 + 0.5);
    for (int y = 0; y < kH; ++y) {
        std::memset(b.ScanLine(y), eight, size_t(kW) * 3);
        for (int i = 0; i < 3 * kW; ++i) {
            if (f)
                reinterpret_cast<float*>(b.PreciseRow(y))[i] = float(base);
            else
                reinterpret_cast<uint16_t*>(b.PreciseRow(y))[i] = uint16_t(base);
        }
    }
    return b;
}

void SetSample(TIEBitmap& b, int x, int y, int c, double v) {
    const size_t i = size_t(x) * 3 + size_t(c);
    if (b.SampleDepth() == TSampleDepth::f32)
        reinterpret_cast<float*>(b.PreciseRow(y))[i] = float(v);
    else
        reinterpret_cast<uint16_t*>(b.PreciseRow(y))[i] = uint16_t(v);
}

// The threshold (0 to 255) means that share of the full scale: x 257 for 16-bit levels, / 255
// of 1.0 for float. A difference of 300 levels is over 1 (257) and not over 2 (514); one of
// 0.5 is over 127 (0.498) and not over 128 (0.502).
TEST(PreciseFigures, TheThresholdIsAShareOfTheFullScale) {
    struct Row {
        TSampleDepth depth;
        double base, changed, threshold;
        int64_t over;
        uint8_t mask; // the mask's value at the pixel: the difference on 0 to 255, rounded up
    };
    const Row rows[] = {
        {TSampleDepth::d16, 30000, 30300, 0, 1, 2},  {TSampleDepth::d16, 30000, 30300, 1, 1, 2},
        {TSampleDepth::d16, 30000, 30300, 2, 0, 0},  {TSampleDepth::d16, 30000, 30001, 0, 1, 1},
        {TSampleDepth::f32, 1.5, 2.0, 127, 1, 128},  {TSampleDepth::f32, 1.5, 2.0, 128, 0, 0},
        {TSampleDepth::f32, 0.25, 0.25001, 0, 1, 1},
    };
    for (const Row& r : rows) {
        const TIEBitmap image = WithSamples(r.depth, r.base);
        TIEBitmap other = WithSamples(r.depth, r.base);
        SetSample(other, 4, 1, 2, r.changed);
        measure::TOptions opt;
        opt.Threshold = r.threshold;
        const measure::TAnalysis a = measure::Analyse(image, other, opt);
        ASSERT_TRUE(a.Figures.Precise);
        const auto& p = *a.Figures.Precise;
        const std::string what = std::to_string(r.changed) + " > " + std::to_string(r.threshold);
        EXPECT_EQ(p.OverThreshold, r.over) << what;
        EXPECT_EQ(a.Figures.OverThreshold, r.over) << what;
        EXPECT_EQ(a.Figures.RegionCount, r.over) << what;
        EXPECT_EQ(a.Mask.ScanLine(1)[4], r.mask) << what;
        EXPECT_EQ(p.MaxChannel, 2) << what;
        EXPECT_NEAR(p.MaxDifference, r.changed - r.base, 1e-6) << what;
    }
}

// Only one side with precise samples: the other enters at its 8-bit values on that scale
// (v x 257; v / 255 for float), so an 8-bit picture equal to the 16-bit one's levels is
// identical and one level off is found.
TEST(PreciseFigures, ASideWithoutPreciseSamplesEntersOnTheWiderScale) {
    TIEBitmap eight(kW, kH, TIEPixelFormat::ie24RGB);
    for (int y = 0; y < kH; ++y)
        std::memset(eight.ScanLine(y), 199, size_t(kW) * 3);
    TIEBitmap sixteen = WithSamples(TSampleDepth::d16, 199 * 257);
    measure::TFigures f = measure::Analyse(sixteen, eight, {}).Figures;
    ASSERT_TRUE(f.Precise);
    EXPECT_EQ(f.Precise->Scale, TSampleDepth::d16);
    EXPECT_EQ(f.Precise->OtherDepth, TSampleDepth::d8);
    EXPECT_TRUE(f.Identical());
    SetSample(sixteen, 2, 3, 0, 199 * 257 + 1);
    f = measure::Analyse(sixteen, eight, {}).Figures;
    EXPECT_FALSE(f.Identical());
    EXPECT_EQ(f.Precise->MaxDifference, 1);
    EXPECT_EQ(f.Precise->MaxX, 2);
    EXPECT_EQ(f.Precise->MaxY, 3);

    const TIEBitmap real = WithSamples(TSampleDepth::f32, 199 / 255.0);
    f = measure::Analyse(eight, real, {}).Figures;
    EXPECT_EQ(f.Precise->Scale, TSampleDepth::f32);
    EXPECT_NEAR(f.Precise->MaxDifference, 0, 1e-7);
}

// An ignored area leaves the precise difference out of every figure.
TEST(PreciseFigures, IgnoredAreasLeaveThePreciseDifferenceOut) {
    const TIEBitmap image = WithSamples(TSampleDepth::d16, 1000);
    TIEBitmap other = WithSamples(TSampleDepth::d16, 1000);
    SetSample(other, 1, 1, 0, 1007);
    measure::TOptions opt;
    opt.Ignore = {{0, 0, 2, 2}};
    const measure::TFigures f = measure::Analyse(image, other, opt).Figures;
    EXPECT_TRUE(f.Identical());
    EXPECT_EQ(f.Precise->OverThreshold, 0);
    EXPECT_EQ(f.RegionCount, 0);
}

// A picture of 8 bits has no precise figures: its figures are those of before.
TEST(PreciseFigures, EightBitPairsHaveNone) {
    const TIEBitmap a = fixtures::Photo(kW, kH, 3), b = fixtures::Photo(kW, kH, 4);
    EXPECT_FALSE(measure::Analyse(a, b, {}).Figures.Precise);
}

} // namespace
