#pragma once
// PNG decoding with libpng, straight into the bitmap's rows.

#include "../IEBitmap.h"

#include <cstdint>
#include <cstdio>
#include <span>

namespace readers {

// The signature.
bool IsPng(std::span<const uint8_t> head);

// Decodes the image of a PNG file from its first byte on: grey as ie8g, colour and palette
// images as ie24RGB, with an alpha plane when the file has alpha or a tRNS chunk; 16-bit
// samples rounded to 8 bits; a 1-bit grey or palette image that is all pure black and white
// becomes ie1g. The colours are converted to sRGB as the file describes them (iCCP; else,
// without sRGB, gAMA and cHRM: ColourProfile.h) and the image turned upright by the
// orientation of an eXIf chunk before the image data (Orientation.h). Other ancillary chunks
// than these and tRNS are skipped, damaged ones too. The size in
// the header is checked against the memory budget before libpng reads it. out is written only
// on success. Throws ENotMyFormat (no PNG signature), ECorruptImage, EImageTooLarge.
void DecodePng(std::FILE* file, TIEBitmap& out);
// The same from memory.
void DecodePng(std::span<const uint8_t> bytes, TIEBitmap& out);

} // namespace readers
