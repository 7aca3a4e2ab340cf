#pragma once
// Colour profiles: pixels described by an embedded ICC profile (or by PNG's gamma and
// chromaticities) converted to sRGB with Little CMS, perceptual intent. Pixels without a
// description are taken as sRGB and never pass through here, so they stay exactly as stored.
// A profile Little CMS cannot parse, or one of another colour space than the pixels, gives an
// empty transform: the pixels then stay as stored too. Never an error.

#include "IEBitmap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// How the samples handed to a transform are laid out, 8 bits each.
enum class SampleLayout {
    Grey,        // one byte a pixel
    Bgr,         // blue, green, red
    Cmyk,        // cyan, magenta, yellow, black; 0 = no ink
    CmykInverted // the same with every byte inverted, 255 = no ink (Adobe's JPEGs)
};

// PNG's cHRM: white point and primaries as CIE x, y.
struct Chromaticities {
    double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
};

class SrgbTransform {
public:
    SrgbTransform() = default; // empty
    // From an ICC profile; empty when Little CMS cannot parse it or it does not describe
    // samples of layout (an RGB profile for RGB samples, grey for grey, CMYK for CMYK).
    SrgbTransform(std::span<const uint8_t> icc, SampleLayout layout);
    // From PNG's gAMA (the file's gamma, 0.45455 for a 2.2 display; > 0) and, when present,
    // cHRM (otherwise sRGB's primaries and D65); for Grey or Bgr. Empty when that description
    // is sRGB's own within a hundredth (nothing to convert) or is not a usable one.
    static SrgbTransform FromGamma(double fileGamma, const std::optional<Chromaticities>& chrm,
                                   SampleLayout layout);

    bool Valid() const { return transform_ != nullptr; }
    SampleLayout Layout() const { return layout_; }
    // Converts count pixels: from has the transform's layout, to gets grey for Grey, else
    // blue, green, red. from and to may be the same for Grey and Bgr. Only on a valid one.
    void Convert(const uint8_t* from, uint8_t* to, size_t count) const;
    // Converts bmp's pixels in place when bmp is ie8g and the transform Grey, or ie24RGB and
    // the transform Bgr; the alpha plane is never touched. Returns whether it did. Throws
    // EAbort, bmp half converted, when the thread's current progress is cancelled meanwhile.
    bool Apply(TIEBitmap& bmp) const;

private:
    // Grey has 256 values only: they are converted once, exactly, into grey_.
    void Tabulate();

    struct Free {
        void operator()(void* t) const;
    };
    std::unique_ptr<void, Free> transform_;
    SampleLayout layout_ = SampleLayout::Bgr;
    std::array<uint8_t, 256> grey_{};
};

// Convenience: converts bmp (ie8g or ie24RGB) through icc; returns whether it changed.
bool ApplyIccProfile(TIEBitmap& bmp, std::span<const uint8_t> icc);

// The same conversions for bmp's precise samples (IEBitmap.h), in place: Little CMS in 16 bits
// (TYPE_GRAY_16, TYPE_RGB_16) or in float (TYPE_GRAY_FLT, TYPE_RGB_FLT, unbounded: values above
// 1.0 stay so). Returns whether it converted; false, nothing changed, where the 8-bit
// conversion would not apply either (no profile, one Little CMS cannot parse, another colour
// space) or bmp has no precise samples.
bool ApplyIccProfilePrecise(TIEBitmap& bmp, std::span<const uint8_t> icc);
bool ApplyGammaPrecise(TIEBitmap& bmp, double fileGamma, const std::optional<Chromaticities>& chrm);
