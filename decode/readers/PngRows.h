#pragma once
// The image data of the PNG files most pictures are: 8 bits a sample, not interlaced, grey,
// grey and alpha, RGB or RGBA, without tRNS. Their rows need nothing of libpng's transforms, so
// the reader inflates them with ISA-L's inflate (several times as fast as zlib's) and
// unfilters them itself, straight into the bitmap: the same pixels as libpng gives, and the
// same verdict on damage (each IDAT chunk's CRC, the stream's Adler-32, a stream that ends
// before the rows or runs past the image data, a bad filter type).

#include <cstddef>
#include <cstdint>
#include <functional>

class TIEBitmap;

namespace readers::pngrows {

// Whether the image data of a PNG of this bit depth and colour type (as IHDR gives them) is
// read here.
bool Applies(int depth, int colourType, bool interlaced, bool trns);

// Where the rows go: colour (3 bytes a pixel, blue, green, red) or grey rows of stride bytes,
// and an alpha plane of width bytes a row for grey-and-alpha and RGBA.
struct TTarget {
    int Width = 0, Height = 0;
    int Channels = 0; // in the file: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    uint8_t* Pixels = nullptr;
    size_t Stride = 0;
    uint8_t* Alpha = nullptr;
    // The bitmap whose rows are final as they are decoded (Progress.h's RowsFinal), or null.
    const TIEBitmap* Final = nullptr;
};

// Reads n bytes of the file at its current place into to; returns how many it read (fewer at
// its end); throws ECorruptImage when reading fails.
using TReadBytes = std::function<size_t(uint8_t* to, size_t n)>;

// Reads the image data from the first IDAT chunk's data on (its header, with length
// firstLength, read already) to the end of the chunk the stream ends in, into target, reporting
// the rows as they are done (ReportRows, ReportFinalRows). Throws ECorruptImage in libpng's
// words ("IDAT: CRC error", "Not enough image data", ...), EAbort when cancelled.
void ReadImageData(const TReadBytes& read, uint32_t firstLength, const TTarget& target);

} // namespace readers::pngrows
