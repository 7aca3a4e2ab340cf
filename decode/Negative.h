#pragma once
// The negative of a bitmap, in place.

#include "IEBitmap.h"

// Replaces every colour component of bmp by its complement, keeping the pixel format:
// 255 - c for 24-bit (32-bit: the fourth byte kept), every bit for 1-bit, every palette entry
// for palette images, every value for grey. The alpha plane is left alone.
void NegativeBitmap(TIEBitmap& bmp);
