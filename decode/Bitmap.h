#pragma once
// A plain 24-bit device-independent bitmap with a canvas that can copy rectangles:
// the render cache and the view's back buffer are of this type.

#include "IETypes.h"
#include "PixelMemory.h"

#include <cstddef>
#include <memory>

enum class TPixelFormat { pf24bit };

class TBitmap;

class TCanvas {
public:
    explicit TCanvas(TBitmap& owner) : owner_(owner) {}
    // Copies Source of Canvas onto Dest of this canvas, pixel for pixel. Both rectangles are
    // expected to have the same size; the copy is clipped to both bitmaps: only source pixels
    // inside the source bitmap, only onto pixels inside this bitmap, each to the place the
    // one-to-one correspondence of the rectangles gives it. Empty rectangles copy nothing.
    void CopyRect(const TRect& Dest, TCanvas& Canvas, const TRect& Source);

private:
    TBitmap& owner_;
};

class TBitmap {
public:
    TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    TPixelFormat PixelFormat() const { return TPixelFormat::pf24bit; }

    // Resizes to width x height pixels (each >= 0). Contents are undefined afterwards,
    // except that an unchanged size keeps them.
    void SetSize(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Row y (0 = top), 3 bytes per pixel (blue, green, red). Rows are RowBytes() apart,
    // a multiple of 4. Valid for 0 <= y < Height().
    uint8_t* ScanLine(int y) { return data_.get() + std::ptrdiff_t(y) * rowBytes_; }
    const uint8_t* ScanLine(int y) const { return data_.get() + std::ptrdiff_t(y) * rowBytes_; }
    int RowBytes() const { return rowBytes_; }
    uint8_t* Bits() { return data_.get(); }
    const uint8_t* Bits() const { return data_.get(); }

    TRGB24 Pixel(int x, int y) const {
        const uint8_t* p = ScanLine(y) + 3 * x;
        return TRGB24{p[0], p[1], p[2]};
    }
    void Fill(TRGB24 c);

    TCanvas& Canvas() { return canvas_; }

private:
    int width_ = 0, height_ = 0, rowBytes_ = 0;
    size_t capacity_ = 0;
    PixelBuffer data_;
    TCanvas canvas_;
};
