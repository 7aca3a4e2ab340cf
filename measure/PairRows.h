#pragma once
// The rows of a pair of pictures on the reference grid, unpacked once per row into R, G, B, A
// samples: the one place that knows the pixel formats, so that every measuring loop reads one
// layout. (decode/IEBitmap.cpp has its own row unpackers for rendering; both read a
// TIEBitmap's formats the same way.)
//
// The grid is the image's: Width() x Height() pixels. The other picture covers it exactly, as
// the view maps it at 100 %: grid pixel (x, y) shows other's pixel
// (floor(x * Wo / Wi), floor(y * Ho / Hi)), Wo x Ho being other's size and Wi x Hi image's.
//
// Samples are 8-bit now (TSample); the loops that read them are written for a sample type so
// that wider samples can share them later.

#include "IEBitmap.h"

#include <cstdint>
#include <vector>

namespace measure {

using TSample = uint8_t;
// The full scale of a sample: an opaque alpha, the peak of PSNR.
constexpr int kSampleMax = 255;

// One pixel of a grid row: samples of blue, green, red and alpha (kSampleMax where a picture
// has no alpha plane), in the byte order of TIEBitmap's colours.
struct TRgba {
    TSample b, g, r, a;
    friend bool operator==(const TRgba&, const TRgba&) = default;
};
static_assert(sizeof(TRgba) == 4);

// How a row's pixels lie in memory, for the loops that read 8-bit rows without unpacking them.
enum class TLayout {
    Bgr24,  // 3 bytes a pixel: blue, green, red; opaque
    Bgrx32, // 4 bytes a pixel: blue, green, red and a byte that is not alpha; opaque
    Rgba,   // TRgba
};
struct TRowView {
    const uint8_t* data;
    TLayout layout;
    TRgba At(int x) const {
        const uint8_t* p = data + (layout == TLayout::Bgr24 ? 3 : 4) * size_t(x);
        return TRgba{p[0], p[1], p[2], layout == TLayout::Rgba ? p[3] : TSample(kSampleMax)};
    }
};

// Row y of bmp, every column, as TRgba into out (bmp.Width() entries).
void UnpackRow(const TIEBitmap& bmp, int y, TRgba* out);

class TPairRows {
public:
    // Both pictures must have pixels and outlive this object.
    TPairRows(const TIEBitmap& image, const TIEBitmap& other);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool SameSize() const { return same_; }
    // Whether either picture has an alpha plane: the pair then has a fourth channel.
    bool HasAlpha() const { return alpha_; }
    const TIEBitmap& Image() const { return image_; }
    const TIEBitmap& Other() const { return other_; }

    // Rows of one thread: each row asked for is unpacked once and kept while it is among the
    // last `keep` grid rows asked for of that picture (rows y - keep / 2 .. y + keep / 2 all stay
    // while they are asked for around row y). Pointers stay valid as long as their row is kept.
    class TReader {
    public:
        TReader(const TPairRows& pair, int keep);
        const TRgba* Image(int y);
        const TRgba* Other(int y);
        // Row y as it lies in the picture where it can be read so (an opaque 24- or 32-bit
        // picture, other of the grid's size), else as Image(y) or Other(y) give it.
        TRowView ImageView(int y);
        TRowView OtherView(int y);

    private:
        struct TSlot {
            int y = -1;
            std::vector<TRgba> row;
        };
        const TRgba* Fetch(std::vector<TSlot>& slots, int y, bool other);

        const TPairRows& pair_;
        std::vector<TSlot> image_, other_;
        // Other's source row last unpacked (for a grid row of a different size): grid rows
        // that map to the same source row sample it again without unpacking it again.
        int sourceY_ = -1;
        std::vector<TRgba> source_;
    };

private:
    const TIEBitmap& image_;
    const TIEBitmap& other_;
    int width_, height_;
    bool same_, alpha_;
    // Other's column for each grid column, other's row for each grid row.
    std::vector<int> cols_, rows_;
};

} // namespace measure
