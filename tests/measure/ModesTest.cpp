// The mode pictures and their keys against their plain definitions, and their render, which
// below 100 % shows the most different pixel that a screen pixel covers.
#include "Modes.h"
#include "Fixtures.h"
#include "Measure.h"
#include "Reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using namespace measure;

struct ModePair {
    const char* name;
    TIEBitmap image, other;
};

std::vector<ModePair> Pairs() {
    std::vector<ModePair> v;
    TIEBitmap image = fixtures::Photo(41, 33), other = fixtures::Copy(image);
    fixtures::Fill(other, 10, 8, 19, 13, 255, 0, 0);
    fixtures::Set(other, 30, 25, 0, 0, 0);
    v.push_back({"a painted patch", std::move(image), std::move(other)});
    TIEBitmap a = fixtures::Photo(30, 20), b = fixtures::Copy(a);
    b.AddAlphaChannel();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            b.AlphaScanLine(y)[x] = uint8_t(255 - x * 3);
    fixtures::Fill(b, 3, 3, 6, 5, 20, 200, 40);
    v.push_back({"alpha", std::move(a), std::move(b)});
    v.push_back({"different sizes", fixtures::Photo(37, 29, 3), fixtures::Photo(50, 41, 4)});
    v.push_back({"noise", fixtures::Noise(23, 19, 1), fixtures::Noise(23, 19, 2)});
    v.push_back({"1 x 1", fixtures::Photo(1, 1), fixtures::Noise(1, 1, 5)});
    return v;
}

TRGB24 At(const TIEBitmap& b, int x, int y) {
    return b.Pixel(x, y);
}

// What each mode shows at (x, y), and its key, by definition.
struct Want {
    TRGB24 colour;
    int key;
};
using Definition = std::function<Want(const reference::Pair&, const TAnalysis&, int, int)>;

Want Absolute(const reference::Pair& p, const TAnalysis&, int x, int y, int gain) {
    const reference::Px a = p.A(x, y), b = p.B(x, y);
    const auto d = [&](int c) {
        return uint8_t(
            std::min(255, gain * std::abs(reference::Channel(a, c) - reference::Channel(b, c))));
    };
    return {TRGB24{d(2), d(1), d(0)}, reference::LargestDifference(a, b)};
}

Want Heat(const reference::Pair& p, const TAnalysis&, int x, int y, int scale) {
    const int m = reference::LargestDifference(p.A(x, y), p.B(x, y));
    const int i = std::min(255, int(std::floor(m * 255.0 / scale + 0.5)));
    return {InfernoColours()[size_t(i)], m};
}

Want Threshold(const reference::Pair& p, const TAnalysis& a, int x, int y) {
    if (a.Mask.ScanLine(y)[x]) return {TRGB24{0, 0, 255}, 1};
    const reference::Px c = p.A(x, y);
    const double luma = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    const auto v = uint8_t(std::floor(255 + (luma - 255) * 0.1 + 0.5));
    return {TRGB24{v, v, v}, 0};
}

Want Ssim(const reference::Pair& p, const TAnalysis&, int x, int y) {
    const double s = reference::WindowSsim(p, std::clamp(x, 5, p.w - 6), std::clamp(y, 5, p.h - 6));
    const auto v = uint8_t(std::floor(255 * std::clamp(s, 0.0, 1.0) + 0.5));
    return {TRGB24{v, v, v}, 255 - v};
}

TEST(Modes, EachPictureAndKeyMatchTheirDefinitions) {
    for (const ModePair& pair : Pairs()) {
        SCOPED_TRACE(pair.name);
        TOptions opt;
        opt.Threshold = 30;
        opt.Ignore = {{0, 0, 1, 1}};
        const TAnalysis an = Analyse(pair.image, pair.other, opt);
        const reference::Pair p = reference::MakePair(pair.image, pair.other);
        const int gain = an.Figures.DefaultGain;
        const int pairMax = std::max(1, an.Figures.MaxDifference);
        const struct {
            const char* name;
            TModeSettings settings;
            Definition want;
        } modes[] = {
            {"absolute",
             {TMode::Absolute},
             [](auto& p, auto& a, int x, int y) { return Absolute(p, a, x, y, 1); }},
            {"amplified by default",
             {TMode::Amplified},
             [gain](auto& p, auto& a, int x, int y) { return Absolute(p, a, x, y, gain); }},
            {"amplified by 7",
             {TMode::Amplified, 7},
             [](auto& p, auto& a, int x, int y) { return Absolute(p, a, x, y, 7); }},
            {"heat map",
             {TMode::HeatMap},
             [](auto& p, auto& a, int x, int y) { return Heat(p, a, x, y, 255); }},
            {"heat map to the pair's largest",
             {TMode::HeatMap, 0, THeatScale::PairMax},
             [pairMax](auto& p, auto& a, int x, int y) { return Heat(p, a, x, y, pairMax); }},
            {"over threshold", {TMode::OverThreshold}, Threshold},
            {"SSIM", {TMode::Ssim}, Ssim},
        };
        for (const auto& mode : modes) {
            SCOPED_TRACE(mode.name);
            if (mode.settings.Mode == TMode::Ssim && (p.w < 11 || p.h < 11)) {
                EXPECT_THROW(MakeModePicture(pair.image, pair.other, an, mode.settings), EIEError);
                continue;
            }
            const TModePicture pic = MakeModePicture(pair.image, pair.other, an, mode.settings);
            ASSERT_EQ(pic.Picture.PixelFormat(), TIEPixelFormat::ie24RGB);
            ASSERT_FALSE(pic.Picture.HasAlphaChannel());
            ASSERT_EQ(pic.Picture.Width(), p.w);
            ASSERT_EQ(pic.Picture.Height(), p.h);
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x) {
                    const Want w = mode.want(p, an, x, y);
                    ASSERT_EQ(At(pic.Picture, x, y), w.colour) << x << ", " << y;
                    ASSERT_EQ(pic.Key.ScanLine(y)[x], w.key) << x << ", " << y;
                }
        }
    }
}

TEST(Modes, InfernoRunsFromBlackToPaleYellow) {
    const auto& t = InfernoColours();
    EXPECT_EQ(t[0], (TRGB24{4, 0, 0}));
    EXPECT_EQ(t[128], (TRGB24{84, 55, 188}));
    EXPECT_EQ(t[255], (TRGB24{164, 255, 252}));
}

TEST(Modes, AGainOutsideItsRangeIsRefused) {
    const TIEBitmap a = fixtures::Photo(12, 12), b = fixtures::Photo(12, 12, 2);
    const TAnalysis an = Analyse(a, b, {});
    for (const int gain : {-1, 256})
        EXPECT_THROW(MakeModePicture(a, b, an, {TMode::Amplified, gain}), EIEError) << gain;
}

struct RenderCase {
    const char* name;
    int destW, destH;
    int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
};

// Destination offset i covers source [start + floor(i * dSrc / dDst), ...) at least one,
// within the picture.
std::pair<int, int> Covers(long i, long start, long dSrc, long dDst, long size) {
    const long a = std::clamp<long>(start + i * dSrc / dDst, 0, size - 1);
    const long b = std::clamp<long>(start + (i + 1) * dSrc / dDst, a + 1, size);
    return {int(a), int(b)};
}

TEST(Modes, RenderShowsTheMostDifferentCoveredPixel) {
    TIEBitmap image = fixtures::Photo(97, 61), other = fixtures::Copy(image);
    fixtures::Fill(other, 40, 30, 40, 30, 0, 0, 0); // one pixel
    fixtures::Fill(other, 5, 5, 20, 9, 90, 90, 90);
    const TAnalysis an = Analyse(image, other, {});
    const TModePicture pic = MakeModePicture(image, other, an, {TMode::Absolute});
    const RenderCase cases[] = {
        {"fit, reduced by about 5", 20, 13, 0, 0, 20, 13, 0, 0, 97, 61},
        {"reduced by 3 in part", 30, 20, 2, 3, 25, 15, 10, 4, 75, 45},
        {"reduced past the destination's edges", 16, 10, -5, -4, 30, 20, 0, 0, 97, 61},
        {"100 %", 50, 40, 0, 0, 50, 40, 20, 10, 50, 40},
        {"enlarged 2.5 times", 40, 30, 0, 0, 40, 30, 30, 20, 16, 12},
        {"enlarged past the picture's edge", 40, 30, 3, 1, 30, 25, 90, 55, 12, 10},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap dest;
        dest.SetSize(c.destW, c.destH);
        dest.Fill(TRGB24{1, 2, 3});
        const TRenderRects r{.xDst = c.xDst,
                             .yDst = c.yDst,
                             .dxDst = c.dxDst,
                             .dyDst = c.dyDst,
                             .xSrc = c.xSrc,
                             .ySrc = c.ySrc,
                             .dxSrc = c.dxSrc,
                             .dySrc = c.dySrc};
        RenderModePicture(pic, dest, r);
        for (int dy = 0; dy < c.destH; ++dy)
            for (int dx = 0; dx < c.destW; ++dx) {
                const int i = dx - c.xDst, j = dy - c.yDst;
                if (i < 0 || j < 0 || i >= c.dxDst || j >= c.dyDst) {
                    ASSERT_EQ(dest.Pixel(dx, dy), (TRGB24{1, 2, 3})) << dx << ", " << dy;
                    continue;
                }
                const auto [x0, x1] = Covers(i, c.xSrc, c.dxSrc, c.dxDst, 97);
                const auto [y0, y1] = Covers(j, c.ySrc, c.dySrc, c.dyDst, 61);
                int best = -1, bx = 0, by = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        if (pic.Key.ScanLine(y)[x] > best) {
                            best = pic.Key.ScanLine(y)[x];
                            bx = x;
                            by = y;
                        }
                ASSERT_EQ(dest.Pixel(dx, dy), At(pic.Picture, bx, by)) << dx << ", " << dy;
            }
        if (c.dxDst >= c.dxSrc && c.dyDst >= c.dySrc) {
            TBitmap sampled;
            sampled.SetSize(c.destW, c.destH);
            sampled.Fill(TRGB24{1, 2, 3});
            pic.Picture.RenderToTBitmapEx(sampled, r);
            for (int y = 0; y < c.destH; ++y)
                ASSERT_EQ(std::memcmp(sampled.ScanLine(y), dest.ScanLine(y), size_t(c.destW) * 3),
                          0)
                    << "point sampling at row " << y;
        }
    }
    // At fit, the one changed pixel shows.
    TBitmap fit;
    fit.SetSize(20, 13);
    RenderModePicture(pic, fit, TRenderRects{.dxDst = 20, .dyDst = 13, .dxSrc = 97, .dySrc = 61});
    EXPECT_EQ(fit.Pixel(40 * 20 / 97, 30 * 13 / 61), At(pic.Picture, 40, 30));
}

} // namespace
