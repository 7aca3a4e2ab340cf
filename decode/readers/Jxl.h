#pragma once
// JPEG XL: its content check, and its decoding with libjxl (in libsvcodecs, Codecs.h).

#include "../IEBitmap.h"
#include "ReaderSupport.h"

#include <cstdint>
#include <span>

namespace readers {

// The two signatures: a bare code stream (FF 0A) or the container's first box.
bool IsJxl(std::span<const uint8_t> head);

// Decodes the first frame of a JPEG XL file held in bytes: grey as ie8g, colour as ie24RGB,
// with an alpha plane when the image has alpha (colours not multiplied by it); samples of more
// than 8 bits rounded to 8. The library turns the image upright by its orientation, and its
// colours are converted to sRGB through the profile the library gives for its pixels
// (ColourProfile.h; none when that is sRGB already). The size from the header, turned, is
// checked against the memory budget before any pixel buffer exists. out is written only on
// success; shapeKnown, when given, is called once before the pixels are decoded. Throws
// ENotMyFormat, ECorruptImage, EImageTooLarge.
void DecodeJxl(std::span<const uint8_t> bytes, TIEBitmap& out, const ShapeKnown& shapeKnown = {});

} // namespace readers
