#pragma once
// How two pictures differ: the figures, the pixels over a threshold and their regions, for a
// pair of the image as loaded (`image`, whose pixel grid the figures are taken on) and another
// picture (`other`, sampled on that grid as the view shows it at 100 %: PairRows.h). The window
// and `splitview diff` both take their figures from Analyse.
//
// Channels: R, G, B, and A when either picture has an alpha plane (255 where a picture has
// none). A pixel's difference in the `channel` metric is its largest channel difference.
// Units: differences are in sample levels (0 to 255) unless a metric says otherwise.

#include "IEBitmap.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace measure {

// What "the difference of a pixel" means for the threshold, the counts and the regions.
enum class TMetric {
    Channel, // largest channel difference, 0 to 255
    Yiq,     // YIQ difference of pixelmatch (before 8) and odiff, 0 to 1 (ColourDelta.h)
    Oklab,   // OKLab HyAB distance with toe-corrected lightness, 0 to about 1
    De2000,  // CIEDE2000 of the colours over white, delta-E-00 units
};
// "channel", "yiq", "oklab", "de2000".
const char* MetricName(TMetric m);
// The metric of that name, or nullopt.
std::optional<TMetric> MetricFromName(const std::string& name);

// Image pixels to leave out of every figure, count and region: columns X1..X2 and rows Y1..Y2,
// both corners included (X1 <= X2, Y1 <= Y2).
struct TIgnoreRect {
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    friend bool operator==(const TIgnoreRect&, const TIgnoreRect&) = default;
};

struct TOptions {
    TMetric Metric = TMetric::Channel;
    // A pixel is over the threshold when its difference in Metric is greater than this (so 0
    // counts any difference). For yiq, as those tools compare: squared YIQ delta greater than
    // 35215 * Threshold^2.
    double Threshold = 0;
    std::vector<TIgnoreRect> Ignore = {};
    // Leaves out of the counts and regions the pixels over the threshold that the anti-aliasing
    // detector (ColourDelta.h) finds on an edge in either picture.
    bool IgnoreAntialiasing = false;
};

// Throws EIEError naming the problem when opt cannot apply to a grid of width x height: a
// threshold that is negative or not a number, a rectangle with its corners the wrong way
// round or wholly outside the grid.
void CheckOptions(const TOptions& opt, int width, int height);

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct TChannelFigures {
    int Max = 0;         // largest difference of the channel
    uint64_t SumAbs = 0; // sum of its absolute differences
    uint64_t SumSquares = 0;
    double Mae = 0, Rmse = 0;
    double Psnr = kInfinity; // 10 log10(255^2 / mean squared difference), dB; +inf: equal
};

// Pixels over the threshold that chains of such pixels join, each step at most 3 pixels apart
// in both directions (gaps of up to two pixels closed: the 8-connected components of the mask
// grown by one pixel all round, taken on the mask's own pixels).
struct TRegion {
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0; // bounding box, both corners included
    int64_t Pixels = 0;                 // pixels over the threshold in it
    double MaxDifference = 0;           // largest difference of them, in the metric's unit
};
// Regions listed at most (the count covers them all).
constexpr size_t kMaxRegionsListed = 1000;

// The figures at the samples' precision (Precise.h), beside the 8-bit ones.
struct TPreciseFigures {
    TSampleDepth Scale = TSampleDepth::d16; // d16: levels 0 to 65535; f32: 1.0 full scale
    TSampleDepth ImageDepth = TSampleDepth::d8, OtherDepth = TSampleDepth::d8;
    double FullScale = 65535; // PSNR's peak: 65535, or 1.0 for float
    // Largest channel difference (R, G, B) on the scale, and where, as TFigures's.
    double MaxDifference = 0;
    int MaxX = -1, MaxY = -1, MaxChannel = -1;
    double Mae = 0, Rmse = 0, Psnr = kInfinity;
    std::array<double, 3> PsnrPerChannel{kInfinity, kInfinity, kInfinity};
    // Float: whether a sample of either side is above 1.0 (PSNR's peak then means little: RMSE
    // and the relative errors are the figures to read), and the means over the samples whose
    // reference (image's) value is not 0 of |difference| / |reference| and difference^2 /
    // reference^2.
    bool AboveFullScale = false;
    double MeanRelative = 0, MeanRelativeSquared = 0;
    // The threshold on the scale (PreciseThreshold), and the pixels over it (channel metric).
    double Threshold = 0;
    int64_t OverThreshold = 0;
    // Whether the counts, the mask and the regions were taken at precision.
    bool CountsAtPrecision = false;
};

struct TFigures {
    int Width = 0, Height = 0;           // the grid: image's size
    int OtherWidth = 0, OtherHeight = 0; // other's own size
    int Channels = 3;                    // 4 when either picture has alpha
    int64_t Pixels = 0;                  // grid pixels counted: all but the ignored ones
    // Largest channel difference of a counted pixel, and where: the first in row order, the
    // first channel of it (0 R, 1 G, 2 B, 3 A); -1 when no pixel differs.
    int MaxDifference = 0;
    int MaxX = -1, MaxY = -1, MaxChannel = -1;
    // Over every channel of the counted pixels.
    double Mae = 0, Rmse = 0, Psnr = kInfinity;
    std::array<TChannelFigures, 4> PerChannel{}; // R, G, B, A (A only with Channels == 4)
    // Mean SSIM (Ssim.h); none for a grid smaller than the window, or when not asked for.
    std::optional<double> Ssim;
    int64_t OverThreshold = 0;
    double OverThresholdPercent = 0; // of Pixels
    int64_t AntialiasedLeftOut = 0;  // over the threshold but left out as anti-aliased
    bool RegionsCounted = false;     // whether RegionCount and Regions were asked for
    int64_t RegionCount = 0;
    // The first kMaxRegionsListed regions by largest difference, then pixels, then position
    // (top, then left).
    std::vector<TRegion> Regions;
    // The 99.9th percentile (nearest rank) of the largest channel differences of the counted
    // pixels that differ (0 when none does), and the amplified mode's gain that maps it to
    // 255: max(1, floor(255 / it)), 1 when none differs.
    int Percentile999 = 0;
    int DefaultGain = 1;
    // When either picture holds precise samples.
    std::optional<TPreciseFigures> Precise;

    bool SameSize() const { return Width == OtherWidth && Height == OtherHeight; }
    // No counted pixel differs in any channel (at precision, where there are precise samples).
    bool Identical() const {
        return MaxDifference == 0 && (!Precise || Precise->MaxDifference == 0);
    }
};

// What Analyse computes besides the figures of one pass (differences, errors, PSNR, counts).
struct TWork {
    bool Ssim = true;
    bool Regions = true;
};

struct TAnalysis {
    TOptions Options;
    TFigures Figures;
    // The pixels over the threshold that count: an ie8g plane of the grid's size, 0 where a
    // pixel does not count, else its largest channel difference (1 to 255).
    TIEBitmap Mask;
};

// The figures of image and other under opt. Both must have pixels; opt is checked first
// (CheckOptions). A long piece of work on the program's threads: it reports to the calling
// thread's current progress, and stops with EAbort once that is cancelled.
TAnalysis Analyse(const TIEBitmap& image, const TIEBitmap& other, const TOptions& opt,
                  const TWork& work = {});

} // namespace measure
