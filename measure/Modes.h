#pragma once
// The difference pictures of the view's modes, at full resolution on the grid, each with a key
// per pixel that says how different the pixel is; and their render at any zoom, which below
// 100 % shows for each screen pixel the covered pixel with the largest key, so that a one-pixel
// change stays visible when the whole picture is fitted to the view.

#include "Bitmap.h"
#include "IEBitmap.h"
#include "Measure.h"

#include <array>

namespace measure {

enum class TMode {
    Absolute,      // per-channel |a - b| of R, G, B
    Amplified,     // that times a gain, clamped at 255
    HeatMap,       // the largest channel difference through the inferno colour map
    OverThreshold, // pixels over the threshold in red over a faded grey copy of the image
    Ssim,          // the local SSIM as grey, dark where the structure differs
};
// "absolute", "amplified", "heatmap", "threshold", "ssim".
const char* ModeName(TMode m);
std::optional<TMode> ModeFromName(const std::string& name);

// The heat map's scale: the largest difference that maps to the colour map's end.
enum class THeatScale {
    Full,    // 255, the same for every pair
    PairMax, // this pair's largest channel difference
};

struct TModeSettings {
    TMode Mode = TMode::Absolute;
    // Amplified: 1 to 255; 0 takes the analysis's TFigures::DefaultGain.
    int Gain = 0;
    THeatScale Scale = THeatScale::Full;
};

// The highlight of the over-threshold mode, and how strongly the image shows beneath it: the
// grey v = 255 + (Y - 255) * kFadedShare, rounded, Y the BT.601 luma of the image's pixel.
constexpr TRGB24 kOverColour{0, 0, 255}; // red
constexpr double kFadedShare = 0.1;

// matplotlib's inferno colour map, 256 entries from black to pale yellow (the published
// floating-point table, each value times 255 rounded).
const std::array<TRGB24, 256>& InfernoColours();

struct TModePicture {
    TMode Mode = TMode::Absolute;
    TIEBitmap Picture; // ie24RGB, opaque, the grid's size
    // ie8g, the grid's size: for absolute, amplified and heat map the pixel's largest channel
    // difference (alpha included); for over threshold 1 where the pixel counts as over, else
    // 0; for SSIM 255 minus the grey shown (1 - ssim, at the grey's own precision).
    TIEBitmap Key;
};

// The picture of mode s.Mode for the pair that analysis was made of (image and other must be
// those pictures). Every pixel of the grid, ignored ones included; the over-threshold mode
// marks the analysis's mask only. Throws EIEError for an SSIM picture of a grid smaller than
// the window, or a gain outside 0 to 255. Reports and stops as Analyse does.
TModePicture MakeModePicture(const TIEBitmap& image, const TIEBitmap& other,
                             const TAnalysis& analysis, const TModeSettings& s);

// Renders picture's rectangle (xSrc, ySrc, dxSrc, dySrc) of r into its rectangle (xDst, yDst,
// dxDst, dyDst) of Dest, as TIEBitmap::RenderToTBitmapEx with rfAreaAverage places and covers
// pixels: destination column i covers source columns [xSrc + floor(i * dxSrc / dxDst),
// max(that + 1, xSrc + floor((i + 1) * dxSrc / dxDst))), clamped to the picture; rows alike.
// Each destination pixel takes the colour of the covered pixel with the largest key, the
// first in row order on ties: at 100 % and above, point sampling. Destination pixels outside
// Dest are skipped; nothing happens when a size is 0 or the picture is empty. On the program's
// threads.
void RenderModePicture(const TModePicture& picture, TBitmap& Dest, const TRenderRects& r);

} // namespace measure
