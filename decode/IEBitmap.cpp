// The bitmap's storage: allocation, moves and copies, pixel access, the alpha plane and the
// palette. Its renders are in render/.

#include "IEBitmap.h"

#include "Parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <utility>

int BitsPerPixel(TIEPixelFormat pf) {
    switch (pf) {
    case TIEPixelFormat::ie1g:
        return 1;
    case TIEPixelFormat::ie8g:
    case TIEPixelFormat::ie8p:
        return 8;
    case TIEPixelFormat::ie24RGB:
        return 24;
    case TIEPixelFormat::ie32RGB:
        return 32;
    }
    return 24;
}

namespace {

std::array<TRGB24, 256> GreyRamp() {
    std::array<TRGB24, 256> p;
    for (int i = 0; i < 256; ++i)
        p[i] = TRGB24{uint8_t(i), uint8_t(i), uint8_t(i)};
    return p;
}

PixelBuffer NewBuffer(uint64_t bytes) {
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    PixelBuffer p = NewPixelBuffer(size_t(bytes)); // deliberately not zeroed
    // A photograph's pixels fill tens of thousands of small pages, each a fault when first
    // written; asking for large pages over the buffer's whole 2 MiB blocks spares most of
    // them. Only advice: without large pages nothing changes.
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    if (bytes >= 4 * kLarge) {
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(p.get()) + kLarge - 1) & ~(kLarge - 1);
        const uintptr_t end =
            (reinterpret_cast<uintptr_t>(p.get()) + size_t(bytes)) & ~(kLarge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        // The faults themselves (the kernel clearing every page) cost about as much as a
        // decoder's writing the pixels: taken now across cores, they are off the thread that
        // fills the buffer.
        constexpr int64_t kPage = 4096;
        uint8_t* const base = p.get();
        ParallelFor(int64_t((bytes + kPage - 1) / kPage), int64_t(kLarge / kPage),
                    [base](int64_t b, int64_t e) {
                        for (int64_t i = b; i < e; ++i)
                            base[i * kPage] = 0;
                    });
    }
    return p;
}

// memcpy in bands across cores: a whole image's worth of bytes.
void CopyBytes(uint8_t* to, const uint8_t* from, uint64_t bytes) {
    constexpr int64_t kBand = int64_t(1) << 20;
    const int64_t blocks = int64_t((bytes + kBand - 1) / kBand);
    ParallelFor(blocks, 4, [&](int64_t b, int64_t e) {
        const uint64_t first = uint64_t(b) * kBand;
        const uint64_t last = std::min<uint64_t>(bytes, uint64_t(e) * kBand);
        std::memcpy(to + first, from + first, size_t(last - first));
    });
}

} // namespace

TIEBitmap::TIEBitmap(TIEBitmap&& o) noexcept
    : width_(std::exchange(o.width_, 0)), height_(std::exchange(o.height_, 0)),
      pf_(std::exchange(o.pf_, TIEPixelFormat::ie24RGB)), rowLen_(std::exchange(o.rowLen_, 0)),
      data_(std::move(o.data_)), alpha_(std::move(o.alpha_)), palette_(o.palette_),
      depth_(std::exchange(o.depth_, TSampleDepth::d8)),
      preciseChannels_(std::exchange(o.preciseChannels_, 0)), precise_(std::move(o.precise_)) {
    o.palette_ = GreyRamp();
}

TIEBitmap& TIEBitmap::operator=(TIEBitmap&& o) noexcept {
    if (this != &o) {
        width_ = std::exchange(o.width_, 0);
        height_ = std::exchange(o.height_, 0);
        pf_ = std::exchange(o.pf_, TIEPixelFormat::ie24RGB);
        rowLen_ = std::exchange(o.rowLen_, 0);
        data_ = std::move(o.data_);
        alpha_ = std::move(o.alpha_);
        palette_ = o.palette_;
        o.palette_ = GreyRamp();
        depth_ = std::exchange(o.depth_, TSampleDepth::d8);
        preciseChannels_ = std::exchange(o.preciseChannels_, 0);
        precise_ = std::move(o.precise_);
    }
    return *this;
}

void TIEBitmap::Allocate(int width, int height, TIEPixelFormat pf) {
    if (width < 0 || height < 0)
        throw EIEError("An image cannot be " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels: sizes must not be negative.");
    const size_t rowLen = RowLenFor(width, pf);
    const uint64_t bytes = uint64_t(rowLen) * uint64_t(height);
    const uint64_t oldBytes = uint64_t(rowLen_) * uint64_t(height_);
    // Everything that can fail happens before this object changes.
    PixelBuffer data;
    if (bytes > 0 && (bytes != oldBytes || !data_))
        data = NewBuffer(bytes);
    else if (bytes > 0)
        data = std::move(data_);
    width_ = width;
    height_ = height;
    pf_ = pf;
    rowLen_ = rowLen;
    data_ = std::move(data);
    alpha_.reset();
    palette_ = GreyRamp();
    RemovePrecise();
}

// Padded to 4 bytes.
size_t TIEBitmap::RowLenFor(int width, TIEPixelFormat pf) {
    const uint64_t bits = uint64_t(width) * uint64_t(BitsPerPixel(pf));
    return size_t((bits + 31) / 32 * 4);
}

TIEBitmap TIEBitmap::Adopt(int width, int height, TIEPixelFormat pf, PixelBuffer data,
                           PixelBuffer alpha, const std::array<TRGB24, 256>& palette) {
    TIEBitmap b;
    b.width_ = width;
    b.height_ = height;
    b.pf_ = pf;
    b.rowLen_ = RowLenFor(width, pf);
    b.data_ = std::move(data);
    b.alpha_ = std::move(alpha);
    b.palette_ = palette;
    return b;
}

void TIEBitmap::TakeBuffers(PixelBuffer& data, PixelBuffer& alpha) {
    data = std::move(data_);
    alpha = std::move(alpha_);
    Clear();
}

void TIEBitmap::Clear() {
    width_ = height_ = 0;
    pf_ = TIEPixelFormat::ie24RGB;
    rowLen_ = 0;
    data_.reset();
    alpha_.reset();
    palette_ = GreyRamp();
    RemovePrecise();
}

void TIEBitmap::SwapPixels(TIEBitmap& other) {
    if (other.width_ != width_ || other.height_ != height_ || other.pf_ != pf_)
        throw std::invalid_argument("SwapPixels needs bitmaps of one size and pixel format");
    std::swap(data_, other.data_);
}

size_t SampleBytes(TSampleDepth d) {
    return d == TSampleDepth::d16 ? 2 : d == TSampleDepth::f32 ? 4 : 0;
}

const char* SampleDepthName(TSampleDepth d) {
    return d == TSampleDepth::d16 ? "16-bit" : d == TSampleDepth::f32 ? "32-bit float" : "8-bit";
}

size_t TIEBitmap::PreciseBytesFor(int width, int height, TSampleDepth depth, int channels) {
    return size_t(width) * size_t(height) * size_t(channels) * SampleBytes(depth);
}

void TIEBitmap::AddPrecise(TSampleDepth depth, int channels) {
    const size_t bytes = PreciseBytesFor(width_, height_, depth, channels);
    // At least one byte, as for the alpha plane, so that the plane exists for an empty image.
    precise_ = NewBuffer(std::max<size_t>(bytes, 1));
    depth_ = depth;
    preciseChannels_ = channels;
}

void TIEBitmap::RemovePrecise() {
    precise_.reset();
    depth_ = TSampleDepth::d8;
    preciseChannels_ = 0;
}

std::pair<TSampleDepth, int> TIEBitmap::TakePrecise(PixelBuffer& data) {
    const std::pair<TSampleDepth, int> shape{depth_, preciseChannels_};
    data = std::move(precise_);
    RemovePrecise();
    return shape;
}

void TIEBitmap::AdoptPrecise(PixelBuffer data, TSampleDepth depth, int channels) {
    precise_ = std::move(data);
    depth_ = precise_ ? depth : TSampleDepth::d8;
    preciseChannels_ = precise_ ? channels : 0;
}

void TIEBitmap::AddAlphaChannel(uint8_t fill) {
    if (alpha_) return;
    const uint64_t n = uint64_t(width_) * uint64_t(height_);
    // At least one byte, so that an image of no pixels can still carry an (empty) alpha plane.
    alpha_ = NewBuffer(std::max<uint64_t>(n, 1));
    std::memset(alpha_.get(), fill, size_t(n));
}

TRGB24 TIEBitmap::Pixel(int x, int y) const {
    const uint8_t* row = ScanLine(y);
    switch (pf_) {
    case TIEPixelFormat::ie1g: {
        const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        return TRGB24{v, v, v};
    }
    case TIEPixelFormat::ie8g:
        return TRGB24{row[x], row[x], row[x]};
    case TIEPixelFormat::ie8p:
        return palette_[row[x]];
    case TIEPixelFormat::ie24RGB:
        return TRGB24{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case TIEPixelFormat::ie32RGB:
        return TRGB24{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    }
    return TRGB24{};
}

void TIEBitmap::Assign(const TIEBitmap& Source) {
    if (&Source == this) return;
    const uint64_t bytes = uint64_t(Source.rowLen_) * uint64_t(Source.height_);
    const uint64_t oldBytes = uint64_t(rowLen_) * uint64_t(height_);
    const uint64_t alphaBytes =
        Source.alpha_ ? std::max<uint64_t>(uint64_t(Source.width_) * Source.height_, 1) : 0;
    // A buffer of the same size is reused: its pages are already in memory.
    const bool copyPixels = Source.data_ && bytes > 0;
    const bool reuse = copyPixels && data_ && bytes == oldBytes;
    // Everything that can fail happens before this object changes.
    PixelBuffer data, alpha;
    if (copyPixels && !reuse) data = NewBuffer(bytes);
    if (alphaBytes > 0) alpha = NewBuffer(alphaBytes);
    if (reuse) data = std::move(data_);
    if (copyPixels) CopyBytes(data.get(), Source.data_.get(), bytes);
    if (alpha) CopyBytes(alpha.get(), Source.alpha_.get(), alphaBytes);
    width_ = Source.width_;
    height_ = Source.height_;
    pf_ = Source.pf_;
    rowLen_ = Source.rowLen_;
    data_ = std::move(data);
    alpha_ = std::move(alpha);
    palette_ = Source.palette_;
    RemovePrecise();
    if (Source.HasPrecise()) {
        AddPrecise(Source.depth_, Source.preciseChannels_);
        CopyBytes(precise_.get(), Source.precise_.get(),
                  PreciseBytesFor(width_, height_, depth_, preciseChannels_));
    }
}
