#pragma once
// Windows and OS/2 bitmaps (BMP, DIB) decoded from memory, for the reader (BmpReader.cpp: the
// header and the budget from the first bytes, then the file read whole) and the fuzzers.
//
// Headers: the 12-byte OS/2 core header, the 16- and 64-byte OS/2 2.x headers and the 40-,
// 52-, 56-, 108- and 124-byte Windows headers. 1, 2, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed, RLE8, RLE4 and bit fields (BI_BITFIELDS, BI_ALPHABITFIELDS and the masks of
// the larger headers), bottom-up or top-down (negative height).
//
// What comes out:
// - 1 bit whose two colours are black and white (either order): ie1g; other 1, 2, 4 and 8-bit
//   images: ie8p with the file's palette (ie8g when it is the 256-entry grey ramp). Palette
//   entries the file does not have are black, so an index past the palette shows black.
// - 16, 24 and 32 bits: ie24RGB. Each bit field is scaled to 8 bits as v * 255 / max,
//   rounded (a 5-bit 31 is 255). A bitmap gets an alpha plane only when it has an alpha mask
//   (BI_ALPHABITFIELDS, or BI_BITFIELDS with the 56-byte or larger header) and some pixel's
//   alpha is not 0 (all zero is a writer that left the field empty, as careful viewers take
//   it); the fourth byte of a BI_RGB 32-bit pixel is never alpha, whatever it holds.
// - Pixels that an RLE delta or end of line or end of bitmap skips, and those past the end of
//   a truncated file, are as all-zero data decodes: the first palette entry, black, alpha 0
//   (as a truncated PCX ends). RLE runs and deltas past the end of a row are cut there.
// Refused before anything is allocated: a header claiming more pixels than the memory budget,
// or more than the file's pixel data could encode at the densest (RLE: 255 pixels in 2 bytes;
// the same bound serves uncompressed data, so a truncated file keeps the rows it has but a
// few bytes cannot claim a huge image).

#include "../IEBitmap.h"
#include <cstdint>
#include <span>

namespace readers {

// "BM" and one of the header sizes above.
bool IsBmp(std::span<const uint8_t> head);

// The first bytes of a BMP file (up to the end of its palette; 4096 are always enough) and
// the size of the whole file: how many bytes of it the decoder can use (junk after the last
// row is not needed). Checks the header and the memory budget. Throws as DecodeBmp does.
uint64_t BmpBytesNeeded(std::span<const uint8_t> head, uint64_t fileSize);

// Decodes a whole BMP file held in memory. Throws ENotMyFormat, ECorruptImage,
// EUnsupportedFormat (JPEG, PNG, CMYK and OS/2 Huffman or RLE24 compression) and
// EImageTooLarge, all naming "BMP"; out is written only on success.
void DecodeBmp(std::span<const uint8_t> file, TIEBitmap& out);

} // namespace readers
