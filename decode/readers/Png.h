#pragma once
// PNG decoding with libpng, in this process, straight into the bitmap's rows.

#include "../IEBitmap.h"

#include <cstdint>
#include <cstdio>
#include <span>

namespace readers {

// Decodes the image of a PNG file from its first byte on: grey as ie8g, colour and palette
// images as ie24RGB, with an alpha plane when the file has alpha or a tRNS chunk; 16-bit
// samples rounded to 8 bits; a 1-bit grey or palette image that is all pure black and white
// becomes ie1g. Ancillary chunks other than tRNS are skipped, damaged ones too. The size in
// the header is checked against the memory budget before libpng reads it. out is written only
// on success. Throws ENotMyFormat (no PNG signature), ECorruptImage, EImageTooLarge.
void DecodePng(std::FILE* file, TIEBitmap& out);
// The same from memory.
void DecodePng(std::span<const uint8_t> bytes, TIEBitmap& out);

} // namespace readers
