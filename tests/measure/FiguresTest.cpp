// The figures, the mask and the regions of Analyse against their plain definitions, on a table
// of pairs; the pixel formats; ignored rectangles; Cancel.
#include "Fixtures.h"
#include "Measure.h"
#include "Progress.h"
#include "Reference.h"
#include "VectorPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace measure;

struct PairCase {
    std::string name;
    std::function<TIEBitmap()> image, other;
    double threshold = 0;
};

TIEBitmap WithAlpha(TIEBitmap b, int seed) {
    b.AddAlphaChannel();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            b.AlphaScanLine(y)[x] = uint8_t((x * 13 + y * 7 + seed) % 256);
    return b;
}

std::vector<PairCase> Cases() {
    using fixtures::Copy;
    using fixtures::Photo;
    return {
        {"identical", [] { return Photo(40, 30); }, [] { return Photo(40, 30); }},
        {"one pixel one level off", [] { return Photo(40, 30); },
         [] {
             TIEBitmap b = Photo(40, 30);
             b.ScanLine(17)[3 * 23 + 1] += 1;
             return b;
         }},
        {"uniform noise", [] { return fixtures::Noise(33, 27, 1); },
         [] { return fixtures::Noise(33, 27, 2); }, 100},
        {"a painted patch", [] { return Photo(48, 36); },
         [] {
             TIEBitmap b = Photo(48, 36);
             fixtures::Fill(b, 10, 8, 19, 13, 255, 0, 0);
             fixtures::Fill(b, 22, 8, 24, 9, 0, 0, 0);     // two columns off the first: joined
             fixtures::Fill(b, 40, 30, 40, 30, 0, 255, 0); // far away: a region of its own
             return b;
         }},
        {"a painted patch over a threshold", [] { return Photo(48, 36); },
         [] {
             TIEBitmap b = Photo(48, 36);
             fixtures::Fill(b, 10, 8, 19, 13, 255, 0, 0);
             return b;
         },
         40.5},
        {"alpha on one side", [] { return WithAlpha(Photo(30, 20), 0); },
         [] { return Photo(30, 20); }},
        {"alpha on both", [] { return WithAlpha(Photo(30, 20), 0); },
         [] { return WithAlpha(Photo(30, 20), 9); }, 5},
        {"different sizes, other larger", [] { return Photo(37, 29, 3); },
         [] { return Photo(50, 41, 3); }},
        {"different sizes, other smaller", [] { return Photo(37, 29, 3); },
         [] { return Photo(12, 11, 4); }},
        {"1 x 1", [] { return Photo(1, 1); },
         [] {
             TIEBitmap b = Photo(1, 1);
             fixtures::Set(b, 0, 0, 9, 9, 9);
             return b;
         }},
        // Rows longer than the histogram's byte counters hold (255 steps of 16 pixels).
        {"wide rows of small differences", [] { return Photo(4500, 12); },
         [] {
             TIEBitmap b = Photo(4500, 12);
             for (int y = 0; y < 12; ++y)
                 for (int x = 0; x < 4500; ++x) {
                     uint8_t& g = b.ScanLine(y)[3 * x + 1];
                     g = uint8_t(std::min(255, g + (x * 7 + y) % 4 + (x % 1499 == 0 ? 40 : 0)));
                 }
             return b;
         }},
        {"palette against one bit",
         [] { return fixtures::Converted(Photo(25, 14), TIEPixelFormat::ie8p); },
         [] { return fixtures::Converted(Photo(25, 14), TIEPixelFormat::ie1g); }},
        {"32-bit against grey",
         [] { return fixtures::Converted(Photo(25, 14), TIEPixelFormat::ie32RGB); },
         [] { return fixtures::Converted(Photo(25, 14, 2), TIEPixelFormat::ie8g); }},
    };
}

struct Expected {
    TFigures f;
    std::vector<bool> over;
    std::vector<double> value;
};

// Every figure from its definition, on the counted pixels.
Expected Plain(const reference::Pair& p, double threshold) {
    Expected e;
    TFigures& f = e.f;
    f.Channels = p.alpha ? 4 : 3;
    uint64_t abs[4] = {}, sq[4] = {};
    std::vector<int> differing;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const reference::Px a = p.A(x, y), b = p.B(x, y);
            for (int c = 0; c < 4; ++c) {
                const int d = std::abs(reference::Channel(a, c) - reference::Channel(b, c));
                abs[c] += uint64_t(d);
                sq[c] += uint64_t(d * d);
                f.PerChannel[size_t(c)].Max = std::max(f.PerChannel[size_t(c)].Max, d);
                if (d > f.MaxDifference) {
                    f.MaxDifference = d;
                    f.MaxX = x;
                    f.MaxY = y;
                    f.MaxChannel = c;
                }
            }
            const int m = reference::LargestDifference(a, b);
            if (m > 0) differing.push_back(m);
            e.over.push_back(m > threshold);
            e.value.push_back(m);
            f.OverThreshold += m > threshold;
        }
    const double n = double(p.w) * p.h;
    uint64_t tabs = 0, tsq = 0;
    for (int c = 0; c < 4; ++c) {
        TChannelFigures& cf = f.PerChannel[size_t(c)];
        cf.Mae = double(abs[c]) / n;
        cf.Rmse = std::sqrt(double(sq[c]) / n);
        cf.Psnr = sq[c] ? 10 * std::log10(255.0 * 255.0 / (double(sq[c]) / n)) : kInfinity;
        if (c < f.Channels) {
            tabs += abs[c];
            tsq += sq[c];
        }
    }
    f.Mae = double(tabs) / (n * f.Channels);
    f.Rmse = std::sqrt(double(tsq) / (n * f.Channels));
    f.Psnr = tsq ? 10 * std::log10(255.0 * 255.0 / (double(tsq) / (n * f.Channels))) : kInfinity;
    f.OverThresholdPercent = 100.0 * double(f.OverThreshold) / n;
    std::sort(differing.begin(), differing.end());
    if (!differing.empty()) {
        // Nearest rank: the ceil(0.999 n)-th smallest.
        const size_t rank = size_t(std::ceil(0.999 * double(differing.size())));
        f.Percentile999 = differing[rank - 1];
        f.DefaultGain = std::max(1, 255 / f.Percentile999);
    }
    for (const auto& r : reference::Regions(p.w, p.h, e.over, e.value))
        f.Regions.push_back(TRegion{r.x1, r.y1, r.x2, r.y2, r.pixels, r.max});
    f.RegionCount = int64_t(f.Regions.size());
    if (p.w >= 11 && p.h >= 11) f.Ssim = reference::MeanSsim(p);
    return e;
}

void ExpectNear(double got, double want, const char* what) {
    if (std::isinf(want)) {
        EXPECT_TRUE(std::isinf(got) && got > 0) << what << " = " << got;
    } else {
        EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::abs(want))) << what;
    }
}

TEST(Figures, EachPairMatchesThePlainDefinitions) {
    for (const PairCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const TIEBitmap image = c.image(), other = c.other();
        TOptions opt;
        opt.Threshold = c.threshold;
        const TAnalysis a = Analyse(image, other, opt);
        const TFigures& f = a.Figures;
        const reference::Pair p = reference::MakePair(image, other);
        const Expected e = Plain(p, c.threshold);
        EXPECT_EQ(f.Width, image.Width());
        EXPECT_EQ(f.Height, image.Height());
        EXPECT_EQ(f.OtherWidth, other.Width());
        EXPECT_EQ(f.OtherHeight, other.Height());
        EXPECT_EQ(f.Channels, e.f.Channels);
        EXPECT_EQ(f.Pixels, int64_t(p.w) * p.h);
        EXPECT_EQ(f.MaxDifference, e.f.MaxDifference);
        EXPECT_EQ(f.Identical(), e.f.MaxDifference == 0);
        if (e.f.MaxDifference > 0) {
            EXPECT_EQ(f.MaxX, e.f.MaxX);
            EXPECT_EQ(f.MaxY, e.f.MaxY);
            EXPECT_EQ(f.MaxChannel, e.f.MaxChannel);
        }
        ExpectNear(f.Mae, e.f.Mae, "MAE");
        ExpectNear(f.Rmse, e.f.Rmse, "RMSE");
        ExpectNear(f.Psnr, e.f.Psnr, "PSNR");
        for (size_t ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            EXPECT_EQ(f.PerChannel[ch].Max, e.f.PerChannel[ch].Max);
            ExpectNear(f.PerChannel[ch].Mae, e.f.PerChannel[ch].Mae, "MAE");
            ExpectNear(f.PerChannel[ch].Rmse, e.f.PerChannel[ch].Rmse, "RMSE");
            ExpectNear(f.PerChannel[ch].Psnr, e.f.PerChannel[ch].Psnr, "PSNR");
        }
        EXPECT_EQ(f.OverThreshold, e.f.OverThreshold);
        ExpectNear(f.OverThresholdPercent, e.f.OverThresholdPercent, "percent");
        EXPECT_EQ(f.Percentile999, e.f.Percentile999);
        EXPECT_EQ(f.DefaultGain, e.f.DefaultGain);
        ASSERT_EQ(f.Ssim.has_value(), e.f.Ssim.has_value());
        if (f.Ssim) {
            EXPECT_NEAR(*f.Ssim, *e.f.Ssim, 1e-6);
            if (f.Identical()) {
                EXPECT_EQ(*f.Ssim, 1.0);
            }
        }
        // The mask: the largest channel difference of each pixel over the threshold.
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const size_t i = size_t(y) * size_t(p.w) + size_t(x);
                ASSERT_EQ(a.Mask.ScanLine(y)[x], e.over[i] ? int(e.value[i]) : 0)
                    << "mask at " << x << ", " << y;
            }
        EXPECT_TRUE(f.RegionsCounted);
        EXPECT_EQ(f.RegionCount, e.f.RegionCount);
        ASSERT_EQ(f.Regions.size(), e.f.Regions.size());
        for (size_t r = 0; r < f.Regions.size(); ++r) {
            SCOPED_TRACE("region " + std::to_string(r));
            const TRegion &g = f.Regions[r], &w = e.f.Regions[r];
            EXPECT_EQ((std::array{g.X1, g.Y1, g.X2, g.Y2}), (std::array{w.X1, w.Y1, w.X2, w.Y2}));
            EXPECT_EQ(g.Pixels, w.Pixels);
            EXPECT_EQ(g.MaxDifference, w.MaxDifference);
        }
    }
}

// The AVX2 loops (reading 24- and 32-bit rows as they lie) and the portable ones give the same
// figures, bit for bit, and the same mask.
TEST(Figures, VectorAndPortableLoopsAgree) {
    TVectorPaths paths;
    if (!paths.HasAvx2())
        GTEST_SKIP() << "this processor has no AVX2: the AVX2 loops cannot be checked here";
    for (const PairCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const TIEBitmap image = c.image(), other = c.other();
        TOptions opt;
        opt.Threshold = c.threshold;
        AllowAvx2(false);
        const TAnalysis portable = Analyse(image, other, opt);
        AllowAvx2(true);
        const TAnalysis vector = Analyse(image, other, opt);
        const TFigures &p = portable.Figures, &v = vector.Figures;
        EXPECT_EQ(p.MaxDifference, v.MaxDifference);
        EXPECT_EQ((std::array{p.MaxX, p.MaxY, p.MaxChannel}),
                  (std::array{v.MaxX, v.MaxY, v.MaxChannel}));
        for (size_t ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(p.PerChannel[ch].SumAbs, v.PerChannel[ch].SumAbs);
            EXPECT_EQ(p.PerChannel[ch].SumSquares, v.PerChannel[ch].SumSquares);
            EXPECT_EQ(p.PerChannel[ch].Max, v.PerChannel[ch].Max);
        }
        EXPECT_EQ(p.Ssim, v.Ssim);
        EXPECT_EQ(p.Percentile999, v.Percentile999);
        EXPECT_EQ(p.OverThreshold, v.OverThreshold);
        EXPECT_EQ(p.RegionCount, v.RegionCount);
        for (int y = 0; y < image.Height(); ++y)
            ASSERT_EQ(std::memcmp(portable.Mask.ScanLine(y), vector.Mask.ScanLine(y),
                                  size_t(image.Width())),
                      0)
                << y;
    }
}

// The painted patch's regions, spelled out: the patch and the stroke two columns beside it
// are one region, the far pixel another.
TEST(Figures, RegionsCloseGapsOfTwoPixels) {
    TIEBitmap image = fixtures::Photo(48, 36), other = fixtures::Copy(image);
    fixtures::Fill(other, 10, 8, 19, 13, 255, 0, 0);
    fixtures::Fill(other, 22, 8, 24, 9, 0, 0, 0);
    fixtures::Fill(other, 28, 8, 28, 8, 0, 0, 0); // three columns off: apart
    const TFigures f = Analyse(image, other, {}).Figures;
    ASSERT_EQ(f.RegionCount, 2);
    EXPECT_EQ((std::array{f.Regions[0].X1, f.Regions[0].Y1, f.Regions[0].X2, f.Regions[0].Y2}),
              (std::array{10, 8, 24, 13}));
    EXPECT_EQ(f.Regions[0].Pixels, 60 + 6);
    EXPECT_EQ((std::array{f.Regions[1].X1, f.Regions[1].Y1, f.Regions[1].X2, f.Regions[1].Y2}),
              (std::array{28, 8, 28, 8}));
}

// A picture that differs in many separate places: the count covers all, the list the first
// kMaxRegionsListed by largest difference.
TEST(Figures, ManyRegionsAreCountedAndTheLargestListed) {
    TIEBitmap image(300, 200, TIEPixelFormat::ie24RGB);
    for (int y = 0; y < 200; ++y)
        std::fill_n(image.ScanLine(y), image.RowLen(), uint8_t(100));
    TIEBitmap other = fixtures::Copy(image);
    int n = 0;
    for (int y = 0; y < 200; y += 4)
        for (int x = 0; x < 300; x += 4, ++n)
            fixtures::Set(other, x, y, 100 + 1 + n % 150, 100, 100);
    const TFigures f = Analyse(image, other, {}).Figures;
    EXPECT_EQ(f.RegionCount, n);
    ASSERT_EQ(f.Regions.size(), kMaxRegionsListed);
    EXPECT_EQ(f.Regions.front().MaxDifference, 150);
    for (size_t i = 1; i < f.Regions.size(); ++i) {
        const TRegion &a = f.Regions[i - 1], &b = f.Regions[i];
        ASSERT_TRUE(
            a.MaxDifference > b.MaxDifference ||
            (a.MaxDifference == b.MaxDifference && (a.Y1 < b.Y1 || (a.Y1 == b.Y1 && a.X1 < b.X1))))
            << i;
    }
}

// Ignored pixels count nowhere: a difference inside a rectangle leaves every figure as for
// identical pictures, and the mask clear there.
TEST(Figures, IgnoredRectanglesCountNowhere) {
    TIEBitmap image = fixtures::Photo(40, 30), other = fixtures::Copy(image);
    fixtures::Fill(other, 5, 6, 9, 8, 0, 0, 0);
    fixtures::Fill(other, 30, 20, 30, 20, 255, 255, 255);
    TOptions opt;
    opt.Ignore = {{4, 6, 9, 8}, {30, 19, 31, 20}, {38, 0, 60, 50}};
    const TAnalysis a = Analyse(image, other, opt);
    EXPECT_TRUE(a.Figures.Identical());
    EXPECT_EQ(a.Figures.Pixels, 40 * 30 - 6 * 3 - 2 * 2 - 2 * 30);
    EXPECT_EQ(a.Figures.OverThreshold, 0);
    EXPECT_EQ(a.Figures.RegionCount, 0);
    EXPECT_TRUE(std::isinf(a.Figures.Psnr));
    opt.Ignore.pop_back();
    opt.Ignore[0].X1 = 6; // column 5 of the patch now counts
    const TAnalysis b = Analyse(image, other, opt);
    EXPECT_EQ(b.Figures.OverThreshold, 3);
    EXPECT_EQ(b.Figures.MaxX, 5);
    EXPECT_EQ(b.Figures.MaxY, 6);
    EXPECT_EQ(b.Figures.RegionCount, 1);
}

TEST(Figures, OptionsThatCannotApplyAreRefused) {
    const TIEBitmap a = fixtures::Photo(20, 10), b = fixtures::Photo(20, 10);
    const struct {
        TOptions opt;
        const char* message;
    } cases[] = {
        {{TMetric::Channel, -1, {}, false}, "The threshold must be a number of at least 0"},
        {{TMetric::Channel, std::nan(""), {}, false}, "The threshold must be"},
        {{TMetric::Channel, 0, {{5, 2, 4, 3}}, false}, "has its corners the wrong way round"},
        {{TMetric::Channel, 0, {{20, 0, 25, 3}}, false},
         "The rectangle to ignore 20,0,25,3 lies outside the picture (20 x 10 pixels)"},
    };
    for (const auto& c : cases) {
        try {
            Analyse(a, b, c.opt);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const EIEError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Analyse reports to the current progress and stops with EAbort once it is cancelled; without
// one it runs to the end.
TEST(Figures, CancelStopsALongAnalysis) {
    const TIEBitmap a = fixtures::Noise(1500, 1200, 1), b = fixtures::Noise(1500, 1200, 2);
    TProgress progress;
    int reports = 0;
    double last = 0;
    progress.Observer = [&](TProgress& p) {
        ++reports;
        EXPECT_GE(p.Fraction(), last);
        last = p.Fraction();
    };
    {
        const TProgressScope scope(&progress);
        Analyse(a, b, {});
    }
    // A few reports in each pass: the figures', the regions' and SSIM's.
    EXPECT_GE(reports, 3);
    EXPECT_DOUBLE_EQ(last, 1.0);
    for (const int at : {1, reports / 2, reports}) {
        SCOPED_TRACE(at);
        TProgress p;
        int seen = 0;
        p.Observer = [&](TProgress& self) {
            if (++seen == at) self.Cancel();
        };
        const TProgressScope scope(&p);
        EXPECT_THROW(Analyse(a, b, {}), EAbort);
        EXPECT_EQ(seen, at) << "no report after the Cancel";
    }
    TProgress cancelled;
    cancelled.Cancel();
    EXPECT_EQ(Analyse(a, b, {}, {false, false}).Figures.Channels, 3) << "not the current one";
    const TProgressScope scope(&cancelled);
    EXPECT_THROW(Analyse(a, b, {}), EAbort);
}

} // namespace
