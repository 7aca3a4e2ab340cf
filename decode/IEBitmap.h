#pragma once
// The in-memory image: width x height pixels in one of a few pixel formats, rows top to
// bottom, with an optional separate 8-bit alpha plane.
// Its storage is in IEBitmap.cpp, its renders into a TBitmap in render/.

#include "Bitmap.h"
#include "IETypes.h"
#include "PixelMemory.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

enum class TIEPixelFormat {
    ie1g,    // 1 bit per pixel, most significant bit leftmost; 1 = white, 0 = black
    ie8g,    // 8-bit grey, 0 = black
    ie8p,    // 8-bit index into Palette() (256 entries)
    ie24RGB, // 3 bytes per pixel: blue, green, red
    ie32RGB, // 4 bytes per pixel: blue, green, red, and a fourth byte that is not alpha
};

int BitsPerPixel(TIEPixelFormat pf);

// How finely a picture's file holds its samples, as far as the program keeps them: 8 bits
// (the pixels alone), or precise samples beside them (TIEBitmap::SampleDepth).
enum class TSampleDepth : uint8_t {
    d8 = 0,  // no precise samples
    d16 = 1, // uint16_t, 0 to 65535 full scale
    f32 = 2, // float, 1.0 = full scale (the display's white at exposure 0), any value
};
// Bytes of one precise sample (0 for d8).
size_t SampleBytes(TSampleDepth d);
// "8-bit", "16-bit", "32-bit float": how the figures and `splitview diff --json` name it.
const char* SampleDepthName(TSampleDepth d);

// How a render takes source pixels for a destination pixel.
enum class TIEResampleFilter {
    // Destination column i takes the one source column xSrc + floor(i * dxSrc / dxDst).
    rfNone,
    // Destination column i covers source columns [xSrc + floor(i * dxSrc / dxDst),
    // xSrc + floor((i + 1) * dxSrc / dxDst)) (at least the first of them); rows likewise. The
    // destination pixel is the mean, rounded half up, of what point sampling each covered
    // pixel would give: its colour, or with an alpha plane its colour blended over what Dest
    // held. Where the source is not reduced every destination pixel covers one source pixel,
    // as with rfNone.
    rfAreaAverage,
};

// A run [first, end) of source pixels (columns or rows).
struct TCoverSpan {
    int first = 0, end = 0;
};
// The source pixels that each destination offset i in [begin, end) covers, as rfAreaAverage
// takes them: [start + floor(i * dSrc / dDst), the larger of that + 1 and start + floor((i + 1)
// * dSrc / dDst)), clamped to [0, size). One span per offset.
std::vector<TCoverSpan> CoverSpans(int64_t begin, int64_t end, int64_t start, int64_t dSrc,
                                   int64_t dDst, int size);

class TIEBitmap {
public:
    TIEBitmap() = default; // empty: 0 x 0, ie24RGB, no pixels, no alpha
    TIEBitmap(int width, int height, TIEPixelFormat pf) { Allocate(width, height, pf); }
    TIEBitmap(const TIEBitmap&) = delete;
    TIEBitmap& operator=(const TIEBitmap&) = delete;
    TIEBitmap(TIEBitmap&&) noexcept;
    TIEBitmap& operator=(TIEBitmap&&) noexcept;

    // Sets size and pixel format; pixel contents are undefined (not zeroed, so a decoder can
    // write straight into them) and the alpha plane is removed. The palette is reset to grey
    // ramp. width, height >= 0; a zero size holds no pixels. Throws std::bad_alloc. A new
    // large buffer has its pages faulted across cores before this returns (each first touch
    // of a page is a fault, the kernel clearing it), so that the thread that fills it does not
    // wait for them.
    void Allocate(int width, int height, TIEPixelFormat pf);
    // Back to the empty state.
    void Clear();

    // Bytes per row of a bitmap of width pixels in pf (RowLen()).
    static size_t RowLenFor(int width, TIEPixelFormat pf);
    // A bitmap over buffers made elsewhere (a decoder child's shared memory): data holds
    // RowLenFor(width, pf) x height bytes, alpha (may be null) width x height (at least 1).
    // width, height > 0; the caller has checked the sizes.
    static TIEBitmap Adopt(int width, int height, TIEPixelFormat pf, PixelBuffer data,
                           PixelBuffer alpha, const std::array<TRGB24, 256>& palette);
    // Gives up the buffers (the pixels into data, the alpha plane into alpha) and becomes empty;
    // precise samples, if any, are dropped (TakePrecise first to keep them).
    void TakeBuffers(PixelBuffer& data, PixelBuffer& alpha);

    // Exchanges the pixel buffers with other's, which has the same size and pixel format
    // (std::invalid_argument otherwise); alpha planes, palettes and precise samples stay.
    void SwapPixels(TIEBitmap& other);

    // Precise samples: the file's values (after its colour profile and orientation, as the
    // pixels) of a picture decoded at more than 8 bits a channel, kept beside the 8-bit pixels
    // that the display path reads. Width() x Height() pixels of PreciseChannels() samples each
    // (1: grey; 3: red, green, blue), rows PreciseRowBytes() apart, of SampleDepth()'s type. No
    // alpha: the alpha plane stays 8-bit. d8: none (every picture of 8 bits or fewer).
    TSampleDepth SampleDepth() const { return depth_; }
    bool HasPrecise() const { return depth_ != TSampleDepth::d8; }
    int PreciseChannels() const { return preciseChannels_; }
    size_t PreciseRowBytes() const {
        return size_t(width_) * size_t(preciseChannels_) * SampleBytes(depth_);
    }
    // Bytes of a precise plane of that shape.
    static size_t PreciseBytesFor(int width, int height, TSampleDepth depth, int channels);
    // Adds a precise plane of depth (not d8) and channels (1 or 3) for the current size,
    // contents undefined; replaces any there was. Throws std::bad_alloc.
    void AddPrecise(TSampleDepth depth, int channels);
    void RemovePrecise();
    uint8_t* PreciseRow(int y) { return precise_.get() + size_t(y) * PreciseRowBytes(); }
    const uint8_t* PreciseRow(int y) const {
        return precise_.get() + size_t(y) * PreciseRowBytes();
    }
    // Gives up the precise plane (into data) and keeps the rest; returns its depth and channels.
    std::pair<TSampleDepth, int> TakePrecise(PixelBuffer& data);
    // Takes data (PreciseBytesFor the current size, depth and channels) as the precise plane.
    void AdoptPrecise(PixelBuffer data, TSampleDepth depth, int channels);

    int Width() const { return width_; }
    int Height() const { return height_; }
    TIEPixelFormat PixelFormat() const { return pf_; }
    bool HasPixels() const { return width_ > 0 && height_ > 0; }

    // Bytes per row, a multiple of 4.
    size_t RowLen() const { return rowLen_; }
    uint8_t* ScanLine(int y) { return data_.get() + size_t(y) * rowLen_; }
    const uint8_t* ScanLine(int y) const { return data_.get() + size_t(y) * rowLen_; }

    std::array<TRGB24, 256>& Palette() { return palette_; }
    const std::array<TRGB24, 256>& Palette() const { return palette_; }

    // Alpha plane: Width() bytes per row, 0 = fully transparent, 255 = opaque.
    bool HasAlphaChannel() const { return alpha_ != nullptr; }
    void AddAlphaChannel(uint8_t fill = 255);
    void RemoveAlphaChannel() { alpha_.reset(); }
    uint8_t* AlphaScanLine(int y) { return alpha_.get() + size_t(y) * size_t(width_); }
    const uint8_t* AlphaScanLine(int y) const { return alpha_.get() + size_t(y) * size_t(width_); }

    // The colour of pixel (x, y), whatever the pixel format.
    TRGB24 Pixel(int x, int y) const;

    // Deep copy: size, pixel format, palette and pixels; the alpha plane is copied when the
    // source has one and removed otherwise. Nothing is shared afterwards.
    void Assign(const TIEBitmap& Source);

    // Point-samples the source rectangle of r (xSrc, ySrc, dxSrc, dySrc) of this bitmap into its
    // destination rectangle (xDst, yDst, dxDst, dyDst) of Dest: destination column i (from 0)
    // takes source column xSrc + floor(i * dxSrc / dxDst), clamped to the last column; rows
    // likewise. Destination pixels outside Dest are skipped, and cost nothing: the work is in
    // proportion to the pixels written, however far the rectangle reaches past Dest. With an
    // alpha plane the source is blended over what Dest holds; without one it replaces it. Does
    // nothing when r.Empty() or this bitmap has no pixels. filter rfAreaAverage averages instead
    // of sampling (TIEResampleFilter); the work is shared across cores either way.
    void RenderToTBitmapEx(TBitmap& Dest, const TRenderRects& r,
                           TIEResampleFilter filter = TIEResampleFilter::rfNone) const;
    // RenderToTBitmapEx for this bitmap standing in for a reference bitmap of refWidth x
    // refHeight pixels, covering exactly the reference's area: the source rectangle is in the
    // reference's pixels, and destination column i takes this bitmap's column
    // floor((xSrc + i * dxSrc / dxDst) * Width() / refWidth), exactly, clamped to the last
    // column; rows likewise. Each of this bitmap's pixels stays one sharp block. filter
    // rfAreaAverage averages instead, as TIEResampleFilter defines it, over this bitmap's
    // pixels that the destination pixel's area covers: destination column i covers reference
    // columns [a, b) = [xSrc + i * dxSrc / dxDst, xSrc + (i + 1) * dxSrc / dxDst) (exact
    // fractions), which are this bitmap's columns [floor(a * Width() / refWidth), the larger
    // of that + 1 and floor(b * Width() / refWidth)), clamped to the bitmap; rows likewise. With
    // the reference's size it equals RenderToTBitmapEx with the same filter pixel for pixel. Does
    // nothing when refWidth or refHeight is not positive, or where RenderToTBitmapEx does nothing.
    void RenderMappedToTBitmap(TBitmap& Dest, const TRenderRects& r, int refWidth, int refHeight,
                               TIEResampleFilter filter = TIEResampleFilter::rfNone) const;
    // RenderToTBitmapEx, calling rowsDone(y0, y1) for each band of destination rows [y0, y1)
    // as soon as that band is written, on the thread that wrote it (bands may run on several
    // threads at once and cover the rendered rows exactly once). Returns the destination rows
    // rendered as [first, end), empty when nothing was.
    // rowsAt, where given, holds an address for each of Dest's rows (std::invalid_argument when
    // it holds fewer). A point-sampled render of an opaque source that writes every column of
    // Dest then sets the entry of each row it renders to the address of the row that holds its
    // pixels (a ScanLine of Dest): its own, or, for a row that repeats the row above it in the
    // same band, that row's, and the repeat is not written. Other renders and other rows leave
    // the entries as they were. rowsDone may read a band's rows through them.
    std::pair<int, int> RenderBands(TBitmap& Dest, const TRenderRects& r,
                                    const std::function<void(int y0, int y1)>& rowsDone,
                                    TIEResampleFilter filter = TIEResampleFilter::rfNone,
                                    std::vector<const uint8_t*>* rowsAt = nullptr) const;
    // Whether RenderAveragesWithNegative serves this bitmap: 24-bit, no alpha plane.
    bool AveragesWithNegative() const;
    // RenderBands with rfAreaAverage into Dest, and in the same pass the same render of this
    // bitmap's negative (every byte v as 255 - v) into NegDest, each pixel negDx columns and
    // negDy rows further on than in Dest: the source is read once for both. rowsDone gets
    // Dest's rows, both renders' rows done. Requires AveragesWithNegative() and NegDest to
    // hold every pixel the shifted render writes (std::invalid_argument otherwise).
    std::pair<int, int>
    RenderAveragesWithNegative(TBitmap& Dest, TBitmap& NegDest, int negDx, int negDy,
                               const TRenderRects& r,
                               const std::function<void(int y0, int y1)>& rowsDone) const;

private:
    int width_ = 0, height_ = 0;
    TIEPixelFormat pf_ = TIEPixelFormat::ie24RGB;
    size_t rowLen_ = 0;
    PixelBuffer data_;
    PixelBuffer alpha_;
    std::array<TRGB24, 256> palette_{};
    TSampleDepth depth_ = TSampleDepth::d8;
    int preciseChannels_ = 0;
    PixelBuffer precise_;
};

// A point-sampled render (RenderToTBitmapEx with rfNone) set up once and then made band by
// band of destination rows, on several threads at once for different rows: each row comes out
// exactly as the whole render writes it. Source and Dest must outlive it and keep their sizes
// and pixel formats.
class TRowRender {
public:
    TRowRender(const TIEBitmap& src, TBitmap& Dest, const TRenderRects& r);
    ~TRowRender();
    TRowRender(const TRowRender&) = delete;
    TRowRender& operator=(const TRowRender&) = delete;

    // The destination rows the render writes: [First(), End()), empty where RenderToTBitmapEx
    // writes nothing.
    int First() const;
    int End() const;
    // Writes destination rows [y0, y1) of the render (clipped to [First(), End())) on the
    // calling thread.
    void Rows(int y0, int y1) const;

private:
    struct Job;
    std::unique_ptr<Job> job_;
};
