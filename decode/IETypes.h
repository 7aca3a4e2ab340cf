#pragma once
// Basic types shared by every layer: pixel records, rectangles, a render's rectangles, colours
// and the exceptions that carry a user-facing message.

#include <cstdint>
#include <stdexcept>
#include <string>

// One 24-bit pixel in memory order: blue, green, red.
struct TRGB24 {
    uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const TRGB24&, const TRGB24&) = default;
};
static_assert(sizeof(TRGB24) == 3);

// A colour as 0x00BBGGRR (red in the low byte), the way colour constants are written.
using TColor = uint32_t;
inline TRGB24 ColorToRGB24(TColor c) {
    return TRGB24{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)};
}

// Left, top inclusive; right, bottom exclusive. An empty or inverted rectangle covers nothing.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

// The rectangles of one render (TIEBitmap::RenderToTBitmapEx and its kin): the source
// rectangle, in the source image's pixels, drawn onto the destination rectangle, in the
// destination bitmap's pixels (the view's client pixels where it renders what the view shows).
// Each is its top-left corner and its size. The destination rectangle may lie partly or wholly
// outside the bitmap it is drawn into (its corner negative, its size far beyond the bitmap's):
// a render writes only the pixels inside.
struct TRenderRects {
    int xDst = 0, yDst = 0;   // destination's top-left corner
    int dxDst = 0, dyDst = 0; // destination's width and height
    int xSrc = 0, ySrc = 0;   // source's top-left corner
    int dxSrc = 0, dySrc = 0; // source's width and height

    // Whether a render at these rectangles draws nothing: a size of 0 or less.
    bool Empty() const { return dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0; }
    // The same render with the destination moved by (dx, dy) pixels: into a bitmap whose
    // pixel (0, 0) stands for pixel (-dx, -dy) of the original destination.
    TRenderRects Shifted(int dx, int dy) const {
        TRenderRects r = *this;
        r.xDst += dx;
        r.yDst += dy;
        return r;
    }
};

// Error with a message meant for the user. Every failure the program reports is one of these
// (or std::bad_alloc).
class EIEError : public std::runtime_error {
public:
    explicit EIEError(const std::string& msg) : std::runtime_error(msg) {}
};

// A file that could not be opened for reading.
class EFOpenError : public EIEError {
public:
    using EIEError::EIEError;
};

// The file's content is not an image this program can read.
class EUnsupportedFormat : public EIEError {
public:
    using EIEError::EIEError;
};

// The file is of a known format but damaged or truncated.
class ECorruptImage : public EIEError {
public:
    using EIEError::EIEError;
};

// The image's dimensions exceed the memory budget.
class EImageTooLarge : public EIEError {
public:
    using EIEError::EIEError;
};

// Cancels an operation silently: the error box shows nothing for it.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};
