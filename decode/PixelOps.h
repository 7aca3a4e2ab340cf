#pragma once
// Whole-buffer pixel loops of the display path, each split across cores (Parallel.h) and each
// giving exactly what its plain one-thread loop gives.

#include "Bitmap.h"
#include "IETypes.h"

#include <QImage>
#include <QRect>

// Copies every pixel of from into to; both must have the same size.
void CopyPixels(const TBitmap& from, TBitmap& to);

// to[i] = 255 - from[i] for the n bytes: the negative of n bytes of 8-bit channels. to may be
// from itself (in place); otherwise the two must not overlap.
void CopyFlipped(uint8_t* to, const uint8_t* from, size_t n);

// Writes the colour c to the n 24-bit pixels at row.
void FillPixels(uint8_t* row, size_t n, TRGB24 c);

// Fills the rows [y0, y1) of bmp, columns [x0, x1) of each, with c; the ranges are clipped to
// the bitmap.
void FillRect(TBitmap& bmp, int x0, int y0, int x1, int y1, TRGB24 c);

// Formats whose pixels are 32-bit 0xAARRGGBB words, so that an opaque 24-bit pixel becomes
// 0xFFRRGGBB in each: what ConvertToScreen writes.
bool IsXrgbFormat(QImage::Format f);

// Writes the rectangle r of src (clipped to src) as 0xFFRRGGBB words into dest, whose first
// pixel stands for src pixel r.topLeft() and whose rows are destBytesPerLine apart.
void ConvertToScreen(const TBitmap& src, const QRect& r, uchar* dest, qsizetype destBytesPerLine);
// The same for the whole of src into dest (IsXrgbFormat, same size) from its top-left corner.
void ConvertToScreen(const TBitmap& src, QImage& dest);
