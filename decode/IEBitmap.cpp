#include "IEBitmap.h"

#include "Parallel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Row length in bytes for width pixels, padded to 4 bytes; 0 when it does not fit memory.
size_t RowLenFor(int width, TIEPixelFormat pf) {
    const uint64_t bits = uint64_t(width) * uint64_t(BitsPerPixel(pf));
    return size_t((bits + 31) / 32 * 4);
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
      data_(std::move(o.data_)), alpha_(std::move(o.alpha_)), palette_(o.palette_) {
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
}

void TIEBitmap::Clear() {
    width_ = height_ = 0;
    pf_ = TIEPixelFormat::ie24RGB;
    rowLen_ = 0;
    data_.reset();
    alpha_.reset();
    palette_ = GreyRamp();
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
}

namespace {

// Source pixel fetchers: colour of the pixel at column c of a row.
struct Fetch24 {
    TRGB24 operator()(const uint8_t* row, int c) const {
        const uint8_t* p = row + 3 * size_t(c);
        return TRGB24{p[0], p[1], p[2]};
    }
};
struct Fetch32 {
    TRGB24 operator()(const uint8_t* row, int c) const {
        const uint8_t* p = row + 4 * size_t(c);
        return TRGB24{p[0], p[1], p[2]};
    }
};
struct Fetch8g {
    TRGB24 operator()(const uint8_t* row, int c) const { return TRGB24{row[c], row[c], row[c]}; }
};
struct Fetch8p {
    const TRGB24* pal;
    TRGB24 operator()(const uint8_t* row, int c) const { return pal[row[c]]; }
};
struct Fetch1g {
    TRGB24 operator()(const uint8_t* row, int c) const {
        const uint8_t v = (row[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
        return TRGB24{v, v, v};
    }
};

inline uint8_t Blend(uint8_t s, uint8_t d, unsigned a) {
    return uint8_t((s * a + d * (255 - a) + 127) / 255);
}

// One destination row span: n pixels from the column table into dst.
template <class Fetch>
void OpaqueRow(const Fetch& fetch, const uint8_t* srcRow, const int* cols, int n, uint8_t* dst) {
    for (int k = 0; k < n; ++k, dst += 3) {
        const TRGB24 c = fetch(srcRow, cols[k]);
        dst[0] = c.b;
        dst[1] = c.g;
        dst[2] = c.r;
    }
}

// The 24-bit case of OpaqueRow: four-byte loads and stores, the fourth byte of each store
// overwritten by the next pixel; the last pixel, and sources whose four-byte read would leave
// the row, go bytewise.
inline void OpaqueRow24(const uint8_t* srcRow, const uint32_t* offsets, int wideCount, int n,
                        uint8_t* dst) {
    const int wide = std::min(wideCount, n - 1);
    int k = 0;
    for (; k < wide; ++k) {
        uint32_t v;
        std::memcpy(&v, srcRow + offsets[k], 4);
        std::memcpy(dst + 3 * size_t(k), &v, 4);
    }
    for (; k < n; ++k) {
        const uint8_t* p = srcRow + offsets[k];
        uint8_t* d = dst + 3 * size_t(k);
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
    }
}

template <class Fetch>
void BlendRow(const Fetch& fetch, const uint8_t* srcRow, const uint8_t* alphaRow, const int* cols,
              int n, uint8_t* dst) {
    for (int k = 0; k < n; ++k, dst += 3) {
        const int c = cols[k];
        const unsigned a = alphaRow[c];
        if (a == 0) continue;
        const TRGB24 s = fetch(srcRow, c);
        if (a == 255) {
            dst[0] = s.b;
            dst[1] = s.g;
            dst[2] = s.r;
        } else {
            dst[0] = Blend(s.b, dst[0], a);
            dst[1] = Blend(s.g, dst[1], a);
            dst[2] = Blend(s.r, dst[2], a);
        }
    }
}

struct RenderJob {
    const TIEBitmap& src;
    TBitmap& dest;
    int dstX0;             // first destination column written
    std::vector<int> cols; // source column for each written destination column
    std::vector<int> rows; // source row for each written destination row
    int dstY0;             // first destination row written
    bool contiguous;       // cols is one run of consecutive columns
    // 24-bit sources: byte offset of each column in a row, and how many leading entries may
    // be read as four bytes without leaving the row (the rest are read bytewise).
    std::vector<uint32_t> offsets;
    int wideCount = 0;
};

// Rows [j0, j1) of the job. Each band starts from its own first row, so the result does not
// depend on how the rows were split.
template <class Fetch>
void RenderRows(const RenderJob& job, const Fetch& fetch, size_t bytesPP, int64_t j0, int64_t j1) {
    const int n = int(job.cols.size());
    const int* cols = job.cols.data();
    const bool alpha = job.src.HasAlphaChannel();
    const size_t spanBytes = size_t(n) * 3;
    int prevRow = -1;
    uint8_t* prevDst = nullptr;
    for (int64_t j = j0; j < j1; ++j) {
        const int sy = job.rows[size_t(j)];
        uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
        const uint8_t* srcRow = job.src.ScanLine(sy);
        if (alpha) {
            BlendRow(fetch, srcRow, job.src.AlphaScanLine(sy), cols, n, dst);
            continue;
        }
        if (sy == prevRow) {
            // Enlarging repeats source rows: the row just written is the answer.
            std::memcpy(dst, prevDst, spanBytes);
        } else if (bytesPP == 3 && job.contiguous) {
            std::memcpy(dst, srcRow + 3 * size_t(cols[0]), spanBytes);
        } else if (bytesPP == 3) {
            OpaqueRow24(srcRow, job.offsets.data(), job.wideCount, n, dst);
        } else {
            OpaqueRow(fetch, srcRow, cols, n, dst);
        }
        prevRow = sy;
        prevDst = dst;
    }
}

template <class Fetch>
void RunRender(const RenderJob& job, const Fetch& fetch, size_t bytesPP,
               const std::function<void(int, int)>& rowsDone) {
    // Bands of about 256 KiB of output: big enough that handing one to another core pays.
    const int64_t rowBytes = std::max<int64_t>(1, int64_t(job.cols.size()) * 3);
    ParallelFor(int64_t(job.rows.size()), std::max<int64_t>(1, (256 << 10) / rowBytes),
                [&](int64_t j0, int64_t j1) {
                    RenderRows(job, fetch, bytesPP, j0, j1);
                    if (rowsDone) rowsDone(job.dstY0 + int(j0), job.dstY0 + int(j1));
                });
}

// Source index for destination offsets [begin, end): start + floor(i * dSrc / dDst), clamped to
// [0, last].
std::vector<int> SampleTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t last) {
    std::vector<int> t(size_t(end - begin));
    for (int64_t i = begin; i < end; ++i) {
        int64_t v = start + i * dSrc / dDst;
        t[size_t(i - begin)] = int(std::clamp<int64_t>(v, 0, last));
    }
    return t;
}

// The render of a job whose tables are filled: picks the row loop for the pixel format.
std::pair<int, int> RunJob(RenderJob& job, const TIEBitmap& src,
                           const std::function<void(int, int)>& rowsDone, int64_t dxSrc,
                           int64_t dxDst) {
    job.contiguous = job.cols.back() - job.cols.front() == int(job.cols.size()) - 1 &&
                     (dxSrc == dxDst || job.cols.size() == 1);
    if (src.PixelFormat() == TIEPixelFormat::ie24RGB && !job.contiguous && !src.HasAlphaChannel()) {
        job.offsets.resize(job.cols.size());
        for (size_t k = 0; k < job.cols.size(); ++k) {
            job.offsets[k] = uint32_t(3 * job.cols[k]);
            if (job.offsets[k] + 4 <= src.RowLen()) job.wideCount = int(k) + 1;
        }
    }

    switch (src.PixelFormat()) {
    case TIEPixelFormat::ie1g:
        RunRender(job, Fetch1g{}, 0, rowsDone);
        break;
    case TIEPixelFormat::ie8g:
        RunRender(job, Fetch8g{}, 1, rowsDone);
        break;
    case TIEPixelFormat::ie8p:
        RunRender(job, Fetch8p{src.Palette().data()}, 1, rowsDone);
        break;
    case TIEPixelFormat::ie24RGB:
        RunRender(job, Fetch24{}, 3, rowsDone);
        break;
    case TIEPixelFormat::ie32RGB:
        RunRender(job, Fetch32{}, 4, rowsDone);
        break;
    }
    return {job.dstY0, job.dstY0 + int(job.rows.size())};
}

// Source index for destination offsets [begin, end) of a bitmap standing in for a reference of
// refSize pixels: floor((start + i * dSrc / dDst) * size / refSize), clamped to [0, size - 1].
// The product reaches about 2^79, hence 128 bits.
std::vector<int> MappedTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t size, int64_t refSize) {
    std::vector<int> t(size_t(end - begin));
    const __int128 den = __int128(dDst) * refSize;
    for (int64_t i = begin; i < end; ++i) {
        const __int128 num = (__int128(start) * dDst + __int128(i) * dSrc) * size;
        const __int128 v = num >= 0 ? num / den : -((-num + den - 1) / den);
        t[size_t(i - begin)] = int(std::clamp<__int128>(v, 0, size - 1));
    }
    return t;
}

// Area averaging: for destination offsets [begin, end), the first source index covered and
// one past the last, as TIEResampleFilter::rfAreaAverage defines them, within [0, last].
struct Span {
    int first, end;
};
std::vector<Span> CoverTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t last) {
    std::vector<Span> t(size_t(end - begin));
    for (int64_t i = begin; i < end; ++i) {
        const int64_t a = std::clamp<int64_t>(start + i * dSrc / dDst, 0, last);
        const int64_t b = std::clamp<int64_t>(start + (i + 1) * dSrc / dDst, a + 1, last + 1);
        t[size_t(i - begin)] = Span{int(a), int(b)};
    }
    return t;
}

// CoverTable for a bitmap of size pixels standing in for a reference of refSize: destination
// offset i covers reference positions [start + i * dSrc / dDst, start + (i + 1) * dSrc / dDst),
// which are this bitmap's indices [floor(that start * size / refSize), the larger of that + 1
// and floor(that end * size / refSize)), within [0, size). With size == refSize this is
// CoverTable. 128 bits for the same reason as MappedTable.
std::vector<Span> MappedCoverTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc,
                                   int64_t dDst, int64_t size, int64_t refSize) {
    std::vector<Span> t(size_t(end - begin));
    const __int128 den = __int128(dDst) * refSize;
    const auto at = [&](int64_t i) {
        const __int128 num = (__int128(start) * dDst + __int128(i) * dSrc) * size;
        return num >= 0 ? num / den : -((-num + den - 1) / den);
    };
    for (int64_t i = begin; i < end; ++i) {
        const __int128 a = std::clamp<__int128>(at(i), 0, size - 1);
        const __int128 b = std::clamp<__int128>(at(i + 1), a + 1, size);
        t[size_t(i - begin)] = Span{int(a), int(b)};
    }
    return t;
}

struct AverageJob {
    const TIEBitmap& src;
    TBitmap& dest;
    int dstX0, dstY0;
    std::vector<Span> cols, rows;
};

template <class Fetch>
void AverageRows(const AverageJob& job, const Fetch& fetch, int64_t j0, int64_t j1) {
    const size_t n = job.cols.size();
    const bool alpha = job.src.HasAlphaChannel();
    // Per destination column: sums of blue, green, red (weighted by alpha with an alpha
    // plane), of alpha, and the number of pixels covered.
    std::vector<uint64_t> sum(4 * n);
    for (int64_t j = j0; j < j1; ++j) {
        std::fill(sum.begin(), sum.end(), 0);
        const Span rs = job.rows[size_t(j)];
        for (int sy = rs.first; sy < rs.end; ++sy) {
            const uint8_t* row = job.src.ScanLine(sy);
            const uint8_t* arow = alpha ? job.src.AlphaScanLine(sy) : nullptr;
            for (size_t k = 0; k < n; ++k) {
                uint64_t* s = &sum[4 * k];
                for (int sx = job.cols[k].first; sx < job.cols[k].end; ++sx) {
                    const TRGB24 c = fetch(row, sx);
                    const unsigned a = alpha ? arow[sx] : 1;
                    s[0] += c.b * a;
                    s[1] += c.g * a;
                    s[2] += c.r * a;
                    s[3] += a;
                }
            }
        }
        uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
        for (size_t k = 0; k < n; ++k, dst += 3) {
            const uint64_t* s = &sum[4 * k];
            const uint64_t count =
                uint64_t(rs.end - rs.first) * (job.cols[k].end - job.cols[k].first);
            if (!alpha) {
                for (int ch = 0; ch < 3; ++ch)
                    dst[ch] = uint8_t((s[ch] + count / 2) / count);
                continue;
            }
            // Mean of (s * a + d * (255 - a)) / 255 over the covered pixels, rounded once.
            const uint64_t div = 255 * count;
            const uint64_t rest = div - s[3];
            for (int ch = 0; ch < 3; ++ch)
                dst[ch] = uint8_t((s[ch] + dst[ch] * rest + div / 2) / div);
        }
    }
}

template <class Fetch>
void RunAverage(const AverageJob& job, const Fetch& fetch,
                const std::function<void(int, int)>& rowsDone) {
    // Bands of about a million source pixels read.
    const int64_t perRow =
        std::max<int64_t>(1, int64_t(job.rows.empty() ? 1 : job.rows[0].end - job.rows[0].first) *
                                 (job.cols.back().end - job.cols.front().first));
    ParallelFor(int64_t(job.rows.size()), std::max<int64_t>(1, (1 << 20) / perRow),
                [&](int64_t j0, int64_t j1) {
                    AverageRows(job, fetch, j0, j1);
                    if (rowsDone) rowsDone(job.dstY0 + int(j0), job.dstY0 + int(j1));
                });
}

// The average of a job whose tables are filled: picks the row loop for the pixel format.
std::pair<int, int> RunAverageJob(const AverageJob& job,
                                  const std::function<void(int, int)>& rowsDone) {
    switch (job.src.PixelFormat()) {
    case TIEPixelFormat::ie1g:
        RunAverage(job, Fetch1g{}, rowsDone);
        break;
    case TIEPixelFormat::ie8g:
        RunAverage(job, Fetch8g{}, rowsDone);
        break;
    case TIEPixelFormat::ie8p:
        RunAverage(job, Fetch8p{job.src.Palette().data()}, rowsDone);
        break;
    case TIEPixelFormat::ie24RGB:
        RunAverage(job, Fetch24{}, rowsDone);
        break;
    case TIEPixelFormat::ie32RGB:
        RunAverage(job, Fetch32{}, rowsDone);
        break;
    }
    return {job.dstY0, job.dstY0 + int(job.rows.size())};
}

} // namespace

void TIEBitmap::RenderToTBitmapEx(TBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                                  int ySrc, int dxSrc, int dySrc, TIEResampleFilter filter) const {
    RenderBands(Dest, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, {}, filter);
}

std::pair<int, int> TIEBitmap::RenderBands(TBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst,
                                           int xSrc, int ySrc, int dxSrc, int dySrc,
                                           const std::function<void(int, int)>& rowsDone,
                                           TIEResampleFilter filter) const {
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !HasPixels()) return {0, 0};

    const int64_t i0 = std::max<int64_t>(0, -int64_t(xDst));
    const int64_t i1 = std::min<int64_t>(dxDst, int64_t(Dest.Width()) - xDst);
    const int64_t j0 = std::max<int64_t>(0, -int64_t(yDst));
    const int64_t j1 = std::min<int64_t>(dyDst, int64_t(Dest.Height()) - yDst);
    if (i0 >= i1 || j0 >= j1) return {0, 0};

    if (filter == TIEResampleFilter::rfAreaAverage) {
        const AverageJob job{*this,
                             Dest,
                             int(xDst + i0),
                             int(yDst + j0),
                             CoverTable(i0, i1, xSrc, dxSrc, dxDst, width_ - 1),
                             CoverTable(j0, j1, ySrc, dySrc, dyDst, height_ - 1)};
        return RunAverageJob(job, rowsDone);
    }

    RenderJob job{*this,
                  Dest,
                  int(xDst + i0),
                  SampleTable(i0, i1, xSrc, dxSrc, dxDst, width_ - 1),
                  SampleTable(j0, j1, ySrc, dySrc, dyDst, height_ - 1),
                  int(yDst + j0),
                  false,
                  {},
                  0};
    return RunJob(job, *this, rowsDone, dxSrc, dxDst);
}

void TIEBitmap::RenderMappedToTBitmap(TBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst,
                                      int xSrc, int ySrc, int dxSrc, int dySrc, int refWidth,
                                      int refHeight, TIEResampleFilter filter) const {
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !HasPixels() || refWidth <= 0 ||
        refHeight <= 0)
        return;

    const int64_t i0 = std::max<int64_t>(0, -int64_t(xDst));
    const int64_t i1 = std::min<int64_t>(dxDst, int64_t(Dest.Width()) - xDst);
    const int64_t j0 = std::max<int64_t>(0, -int64_t(yDst));
    const int64_t j1 = std::min<int64_t>(dyDst, int64_t(Dest.Height()) - yDst);
    if (i0 >= i1 || j0 >= j1) return;

    if (filter == TIEResampleFilter::rfAreaAverage) {
        RunAverageJob(AverageJob{*this, Dest, int(xDst + i0), int(yDst + j0),
                                 MappedCoverTable(i0, i1, xSrc, dxSrc, dxDst, width_, refWidth),
                                 MappedCoverTable(j0, j1, ySrc, dySrc, dyDst, height_, refHeight)},
                      {});
        return;
    }

    RenderJob job{*this,
                  Dest,
                  int(xDst + i0),
                  MappedTable(i0, i1, xSrc, dxSrc, dxDst, width_, refWidth),
                  MappedTable(j0, j1, ySrc, dySrc, dyDst, height_, refHeight),
                  int(yDst + j0),
                  false,
                  {},
                  0};
    // Consecutive columns are one run only when the mapping is one to one.
    RunJob(job, *this, {}, int64_t(dxSrc) * width_, int64_t(dxDst) * refWidth);
}
