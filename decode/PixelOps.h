#pragma once
// Whole-buffer pixel loops of the display path, each split across cores (Parallel.h) and each
// giving exactly what its plain one-thread loop gives.

#include "Bitmap.h"
#include "IETypes.h"

#include <QImage>
#include <QRect>
#include <functional>

// Copies every pixel of from into to; both must have the same size.
void CopyPixels(const TBitmap& from, TBitmap& to);

// to[i] = 255 - from[i] for the n bytes: the negative of n bytes of 8-bit channels. to may be
// from itself (in place); otherwise the two must not overlap.
void CopyFlipped(uint8_t* to, const uint8_t* from, size_t n);

// One piece of a row of 24-bit pixels: columns [x0, x1) are the pixels at src on (src points
// at the pixel of column x0), each bit flipped when flip (the negative).
struct TRowPiece {
    int x0 = 0, x1 = 0;
    const uint8_t* src = nullptr;
    bool flip = false;
};
constexpr int kMaxRowPieces = 8;
// Row y of a picture as at most kMaxRowPieces pieces that do not overlap, in any order; returns
// how many it wrote to pieces. Safe to call from several threads at once.
using TRowPieces = std::function<int(int y, TRowPiece* pieces)>;

// Rows [y0, y1) of rows, columns [x0, x1) of each, into the same pixels of the 24-bit bitmap
// to, on the calling thread.
void WritePieces(const TRowPieces& rows, int y0, int y1, int x0, int x1, TBitmap& to);
// Rows [y0, y1) of rows as 0xFFRRGGBB words, on the calling thread: row y0's column 0 at dest,
// rows destBytesPerLine apart. What ConvertToScreen gives for them once written by WritePieces.
void ConvertPieces(const TRowPieces& rows, int y0, int y1, uchar* dest, qsizetype destBytesPerLine);

// Writes the colour c to the n 24-bit pixels at row.
void FillPixels(uint8_t* row, size_t n, TRGB24 c);

// n pixels of 8-bit red, green and blue at from, step bytes apart (step >= 3), as blue, green
// and red at to, three bytes a pixel; blue, green and red become red, green and blue alike
// (the swap of the first and third byte). Where alpha is given (step >= 4), each pixel's fourth
// byte goes to it, one byte a pixel. to and alpha must not overlap from.
void SwapRedBlue(const uint8_t* from, size_t step, uint8_t* to, size_t n, uint8_t* alpha = nullptr);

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
