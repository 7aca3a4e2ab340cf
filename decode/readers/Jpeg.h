#pragma once
// JPEG decoding with libjpeg-turbo, straight into the bitmap's rows.

#include "../IEBitmap.h"
#include "ReaderSupport.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <utility>

namespace readers {

// Decodes a sequential (not progressive, unless progressive is set) JPEG of one grey or three
// colour components (YCbCr or RGB), or of four (CMYK or YCCK) with an embedded CMYK profile,
// from its first byte on: grey as ie8g, colour as ie24RGB, colours converted by the library
// straight into blue, green, red order, CMYK through its profile into sRGB. An embedded ICC
// profile (APP2 chunks, in their order) converts grey and colour images to sRGB; the EXIF
// orientation (APP1) turns the image upright (Orientation.h). What the library only warns about
// (data that ends early or is damaged inside the image) decodes as it makes of it, the rest of the
// image grey; what it cannot decode past is an error, named by its first complaint. The size is
// checked against the memory budget before the bitmap is allocated. Returns false, with out
// untouched, for any other kind of JPEG (progressive, CMYK or YCCK without a profile Little CMS
// accepts, other component counts), which
// the caller decodes by other means. Throws ECorruptImage, EImageTooLarge; out is written only on
// success.
// shapeKnown, when given, is called once before the rows are decoded.
bool DecodeJpeg(std::FILE* file, TIEBitmap& out, bool progressive = false,
                const ShapeKnown& shapeKnown = {});
// The same from memory.
bool DecodeJpeg(std::span<const uint8_t> bytes, TIEBitmap& out, bool progressive = false,
                const ShapeKnown& shapeKnown = {});

// The fewest pixels (width, height) a scaled decoding must give of an upright image of the
// given full size.
using JpegMinimumSize = std::function<std::pair<int, int>(int width, int height)>;

// As DecodeJpeg (sequential files only), decoded at the smallest of the library's scales 1/8,
// 1/4, 1/2 and 1 that gives at least minimum's size; orientation and profile applied as there.
// An EXIF thumbnail (APP1) that shows the whole picture at least minimum's size is taken
// instead, whatever the image's coding, through the image's profile and orientation (a CMYK
// image's profile cannot apply to it: its colours are taken as sRGB). fullWidth and
// fullHeight get the upright image's full size, read from its header.
bool DecodeJpegScaled(std::FILE* file, TIEBitmap& out, const JpegMinimumSize& minimum,
                      int& fullWidth, int& fullHeight);

} // namespace readers
