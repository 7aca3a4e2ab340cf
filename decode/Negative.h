#pragma once
// The negative of a bitmap, in place.

#include "IEBitmap.h"
#include "Progress.h"

// Replaces every colour component of bmp by its complement, keeping the pixel format:
// 255 - c for 24-bit (32-bit: the fourth byte kept), every bit for 1-bit, every palette entry
// for palette images, every value for grey. The alpha plane is left alone.
void NegativeBitmap(TIEBitmap& bmp);

// A new bitmap holding the negative of src (as NegativeBitmap would make it, alpha plane
// copied), written while src is read once. Reports src's rows to progress as they are done
// (on the calling thread) and stops with EAbort when it is cancelled. Throws std::bad_alloc.
TIEBitmap NegativeCopy(const TIEBitmap& src, TProgress* progress = nullptr);
