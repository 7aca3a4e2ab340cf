#pragma once
// PCX and DCX (multipage PCX) decoding from memory, for the readers and the fuzzers.

#include "../IEBitmap.h"

#include <cstdint>
#include <span>

namespace readers {

// PCX's first header bytes (its manufacturer byte and a known version, coding and depth), and
// DCX's signature.
bool IsPcx(std::span<const uint8_t> head);
bool IsDcx(std::span<const uint8_t> head);

// Decodes one PCX image: the 128-byte header, the pixel data and, for 256-colour images, the
// palette in the last 769 bytes. 1 bit x 1 plane gives ie1g; 1 bit x 2-4 planes, 2, 4 and
// 8 bits x 1 plane give ie8p (ie8g when the palette is a grey ramp or missing); 8 bits x 3
// planes ie24RGB, x 4 planes ie24RGB with alpha. Data that ends early leaves the rest of
// the image black. Checks the memory budget before allocating.
// Throws ENotMyFormat, ECorruptImage, EUnsupportedFormat, EImageTooLarge.
void DecodePcx(std::span<const uint8_t> page, TIEBitmap& out);

// The first page of a DCX file held in memory.
void DecodeDcx(std::span<const uint8_t> file, TIEBitmap& out);

} // namespace readers
