#include "IEBitmap.h"

#include "Parallel.h"
#include "Reciprocal.h"
#include "Simd.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    // Where set, indexed by destination row: a row that repeats the one above it in its band is
    // not written, its entry names the row written instead.
    const uint8_t** rowsAt = nullptr;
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
        if (sy == prevRow && job.rowsAt) {
            job.rowsAt[job.dstY0 + j] = prevDst;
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
        if (job.rowsAt) job.rowsAt[job.dstY0 + j] = dst;
        prevRow = sy;
        prevDst = dst;
    }
}

template <class Fetch>
void RunRender(const RenderJob& job, const Fetch& fetch, size_t bytesPP,
               const std::function<void(int, int)>& rowsDone) {
    const int64_t rowBytes = std::max<int64_t>(1, int64_t(job.cols.size()) * 3);
    ParallelFor(int64_t(job.rows.size()), RowsPerBand(rowBytes), [&](int64_t j0, int64_t j1) {
        RenderRows(job, fetch, bytesPP, j0, j1);
        if (rowsDone) rowsDone(job.dstY0 + int(j0), job.dstY0 + int(j1));
    });
}

// Source index for destination offsets [begin, end): start + floor(i * dSrc / dDst), clamped to
// [0, last]. Needs 0 <= begin and dSrc, dDst > 0. The quotient and remainder of i * dSrc / dDst
// are stepped from one offset to the next: a division per entry took as long as the rest of a
// zoom's set-up.
std::vector<int> SampleTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t last) {
    std::vector<int> t(size_t(std::max<int64_t>(0, end - begin)));
    int64_t q = begin * dSrc / dDst, r = begin * dSrc % dDst;
    const int64_t stepQ = dSrc / dDst, stepR = dSrc % dDst;
    for (int& v : t) {
        v = int(std::clamp<int64_t>(start + q, 0, last));
        q += stepQ;
        r += stepR;
        if (r >= dDst) {
            r -= dDst;
            ++q;
        }
    }
    return t;
}

// Fills the job's derived fields once its tables are filled.
void PrepareJob(RenderJob& job, const TIEBitmap& src, int64_t dxSrc, int64_t dxDst) {
    job.contiguous = job.cols.back() - job.cols.front() == int(job.cols.size()) - 1 &&
                     (dxSrc == dxDst || job.cols.size() == 1);
    if (src.PixelFormat() == TIEPixelFormat::ie24RGB && !job.contiguous && !src.HasAlphaChannel()) {
        job.offsets.resize(job.cols.size());
        for (size_t k = 0; k < job.cols.size(); ++k) {
            job.offsets[k] = uint32_t(3 * job.cols[k]);
            if (job.offsets[k] + 4 <= src.RowLen()) job.wideCount = int(k) + 1;
        }
    }
}

// Calls f(fetch, bytes per pixel) with the fetcher of src's pixel format.
template <class F> void WithFetch(const TIEBitmap& src, const F& f) {
    switch (src.PixelFormat()) {
    case TIEPixelFormat::ie1g:
        f(Fetch1g{}, size_t(0));
        break;
    case TIEPixelFormat::ie8g:
        f(Fetch8g{}, size_t(1));
        break;
    case TIEPixelFormat::ie8p:
        f(Fetch8p{src.Palette().data()}, size_t(1));
        break;
    case TIEPixelFormat::ie24RGB:
        f(Fetch24{}, size_t(3));
        break;
    case TIEPixelFormat::ie32RGB:
        f(Fetch32{}, size_t(4));
        break;
    }
}

// The render of a job whose tables are filled: picks the row loop for the pixel format.
std::pair<int, int> RunJob(RenderJob& job, const TIEBitmap& src,
                           const std::function<void(int, int)>& rowsDone, int64_t dxSrc,
                           int64_t dxDst) {
    PrepareJob(job, src, dxSrc, dxDst);
    WithFetch(src,
              [&](const auto& fetch, size_t bytesPP) { RunRender(job, fetch, bytesPP, rowsDone); });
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

// The destination rectangle's offsets [i0, i1) x [j0, j1) that fall inside Dest: empty where
// i0 >= i1 or j0 >= j1.
struct DestClip {
    int64_t i0, i1, j0, j1;
};
DestClip ClipToDest(const TBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst) {
    return DestClip{std::max<int64_t>(0, -int64_t(xDst)),
                    std::min<int64_t>(dxDst, int64_t(Dest.Width()) - xDst),
                    std::max<int64_t>(0, -int64_t(yDst)),
                    std::min<int64_t>(dyDst, int64_t(Dest.Height()) - yDst)};
}

struct AverageJob {
    const TIEBitmap& src;
    TBitmap& dest;
    int dstX0, dstY0;
    std::vector<Span> cols, rows;
    // Where set (an opaque source only), destination row j of the source's negative too, at
    // column negX0 of row negY0 + j.
    TBitmap* negDest = nullptr;
    int negX0 = 0, negY0 = 0;
};

// Row j of the negative's render in job.negDest, at its first column.
inline uint8_t* NegativeRow(const AverageJob& job, int64_t j) {
    return job.negDest->ScanLine(job.negY0 + int(j)) + 3 * size_t(job.negX0);
}

// Area averaging works in two passes per destination row: the source rows it covers are added
// up column by column into one row of sums (reading the source in its own row order, many
// bytes at a time), then each destination column adds up its span of that row and divides by
// a reciprocal that is exact for the sums that can occur (Reciprocal.h). A source pixel is read
// once for each destination row that covers it, however many destination columns do.

// Blue, green and red bytes of columns [x0, x0 + n) of source row y: where they are in a 24-bit
// row, else unpacked into buf (3 * n bytes).
using ColourRow = const uint8_t* (*)(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf);

const uint8_t* Colours24(const TIEBitmap& src, int y, int x0, int, uint8_t*) {
    return src.ScanLine(y) + 3 * size_t(x0);
}

// The grey bytes themselves, one a pixel, for a loop that sums one channel for all three.
const uint8_t* GreyBytes(const TIEBitmap& src, int y, int x0, int, uint8_t*) {
    return src.ScanLine(y) + x0;
}

template <class Fetch>
const uint8_t* UnpackColours(const TIEBitmap& src, const Fetch& fetch, int y, int x0, int n,
                             uint8_t* buf) {
    const uint8_t* row = src.ScanLine(y);
    for (int i = 0; i < n; ++i) {
        const TRGB24 c = fetch(row, x0 + i);
        buf[3 * size_t(i)] = c.b;
        buf[3 * size_t(i) + 1] = c.g;
        buf[3 * size_t(i) + 2] = c.r;
    }
    return buf;
}
const uint8_t* Colours32(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf) {
    return UnpackColours(src, Fetch32{}, y, x0, n, buf);
}
const uint8_t* Colours8g(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf) {
    return UnpackColours(src, Fetch8g{}, y, x0, n, buf);
}
const uint8_t* Colours8p(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf) {
    return UnpackColours(src, Fetch8p{src.Palette().data()}, y, x0, n, buf);
}
const uint8_t* Colours1g(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf) {
    return UnpackColours(src, Fetch1g{}, y, x0, n, buf);
}

ColourRow ColoursFor(TIEPixelFormat pf) {
    switch (pf) {
    case TIEPixelFormat::ie1g:
        return Colours1g;
    case TIEPixelFormat::ie8g:
        return Colours8g;
    case TIEPixelFormat::ie8p:
        return Colours8p;
    case TIEPixelFormat::ie24RGB:
        break;
    case TIEPixelFormat::ie32RGB:
        return Colours32;
    }
    return Colours24;
}

// Whether a row of colours needs a buffer to be unpacked into.
bool Unpacks(ColourRow colours) {
    return colours != Colours24 && colours != GreyBytes;
}

// Source rows added in one sweep over the row of sums.
constexpr int kRowsPerSweep = 8;

// sums[i] (+)= rows[0][i] + ... + rows[count - 1][i] for i < n: added to what sums holds when
// add is set, else in place of it.
template <class Acc>
void AddColumns(const uint8_t* const* rows, int count, size_t n, bool add, Acc* sums) {
    for (size_t i = 0; i < n; ++i) {
        Acc s = add ? sums[i] : 0;
        for (int r = 0; r < count; ++r)
            s += rows[r][i];
        sums[i] = s;
    }
}

#if defined(__x86_64__)
// AddColumns<uint16_t>, 32 bytes at a time.
SV_AVX2 void AddColumns16Avx2(const uint8_t* const* rows, int count, size_t n, bool add,
                              uint16_t* sums) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i* out = reinterpret_cast<__m256i*>(sums + i);
        __m256i lo = add ? _mm256_loadu_si256(out) : _mm256_setzero_si256();
        __m256i hi = add ? _mm256_loadu_si256(out + 1) : _mm256_setzero_si256();
        for (int r = 0; r < count; ++r) {
            const auto* in = reinterpret_cast<const __m128i*>(rows[r] + i);
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128(in)));
            hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm_loadu_si128(in + 1)));
        }
        _mm256_storeu_si256(out, lo);
        _mm256_storeu_si256(out + 1, hi);
    }
    for (; i < n; ++i) {
        uint16_t s = add ? sums[i] : 0;
        for (int r = 0; r < count; ++r)
            s = uint16_t(s + rows[r][i]);
        sums[i] = s;
    }
}
#endif

template <>
void AddColumns<uint16_t>(const uint8_t* const* rows, int count, size_t n, bool add,
                          uint16_t* sums) {
#if defined(__x86_64__)
    if (UseAvx2()) {
        AddColumns16Avx2(rows, count, n, add, sums);
        return;
    }
#endif
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i* out = reinterpret_cast<__m128i*>(sums + i);
        __m128i lo = add ? _mm_loadu_si128(out) : zero;
        __m128i hi = add ? _mm_loadu_si128(out + 1) : zero;
        for (int r = 0; r < count; ++r) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(out, lo);
        _mm_storeu_si128(out + 1, hi);
    }
#endif
    for (; i < n; ++i) {
        uint16_t s = add ? sums[i] : 0;
        for (int r = 0; r < count; ++r)
            s = uint16_t(s + rows[r][i]);
        sums[i] = s;
    }
}

// With an alpha plane: sums[3 * i + c] (+)= the colour bytes times their pixel's alpha, and
// weights[i] (+)= the alphas, over the rows, for pixels i < n.
template <class Acc>
void AddWeightedColumns(const uint8_t* const* rows, const uint8_t* const* alphas, int count,
                        size_t n, bool add, Acc* sums, Acc* weights) {
    for (size_t i = 0; i < n; ++i) {
        Acc b = 0, g = 0, r = 0, w = 0;
        if (add) {
            b = sums[3 * i];
            g = sums[3 * i + 1];
            r = sums[3 * i + 2];
            w = weights[i];
        }
        for (int k = 0; k < count; ++k) {
            const Acc a = alphas[k][i];
            const uint8_t* p = rows[k] + 3 * i;
            b += p[0] * a;
            g += p[1] * a;
            r += p[2] * a;
            w += a;
        }
        sums[3 * i] = b;
        sums[3 * i + 1] = g;
        sums[3 * i + 2] = r;
        weights[i] = w;
    }
}

// What divides one destination pixel's sums: the pixels it covers (times 255 with an alpha
// plane), half of that for the rounding, and its reciprocal multiplier.
struct Divisor {
    uint64_t div, half, mul;
};

template <bool kReciprocal> inline uint8_t Quotient(uint64_t n, const Divisor& d, int shift) {
    if constexpr (kReciprocal)
        return uint8_t(DivideByReciprocal(n, d.mul, shift));
    else
        return uint8_t(n / d.div);
}

// How a job's loops go, worked out once: the union of the columns covered [x0, x0 + width),
// the colour source and its bytes per column, the divisors' scale (1, or 255 with alpha), and
// the reciprocals' shift.
struct AveragePlan {
    int x0, width;
    int shortestSpan, longestSpan; // of the columns
    ColourRow colours;
    int channels;
    uint64_t scale;
    int shift;
};

// Per band: the divisors of each destination column for destination rows that cover a given
// number of source rows, made when first needed (a reduction has two or three such numbers).
class DivisorTables {
public:
    DivisorTables(const AverageJob& job, const AveragePlan& plan) : job_(job), plan_(plan) {}

    const Divisor* For(int rowCount) {
        for (const auto& [count, table] : tables_)
            if (count == rowCount) return table.data();
        if (tables_.size() == kKept) tables_.erase(tables_.begin());
        std::vector<Divisor> t(job_.cols.size());
        for (size_t k = 0; k < t.size(); ++k) {
            const uint64_t div =
                plan_.scale * uint64_t(rowCount) * uint64_t(job_.cols[k].end - job_.cols[k].first);
            t[k] =
                Divisor{div, div / 2, plan_.shift > 0 ? ReciprocalMultiplier(div, plan_.shift) : 0};
        }
        tables_.emplace_back(rowCount, std::move(t));
        return tables_.back().second.data();
    }

private:
    static constexpr size_t kKept = 8;
    const AverageJob& job_;
    const AveragePlan& plan_;
    std::vector<std::pair<int, std::vector<Divisor>>> tables_;
};

// The vertical pass for destination row span rs: sums[i] = the colour bytes i of the covered
// source rows, added up, for the plan.channels * plan.width bytes of the covered columns.
template <class Acc>
void SumRows(const AverageJob& job, const AveragePlan& plan, Span rs, uint8_t* unpacked,
             Acc* sums) {
    const size_t bytes = size_t(plan.channels) * size_t(plan.width);
    const uint8_t* rows[kRowsPerSweep];
    for (int sy = rs.first; sy < rs.end; sy += kRowsPerSweep) {
        const int count = std::min(kRowsPerSweep, rs.end - sy);
        for (int r = 0; r < count; ++r)
            rows[r] =
                plan.colours(job.src, sy + r, plan.x0, plan.width, unpacked + size_t(r) * bytes);
        AddColumns(rows, count, bytes, sy != rs.first, sums);
    }
}

// Whether destination row j (not the band's first) covers the same source rows as the row
// above it, which it then copies: enlarging repeats source rows.
bool CopiesRowAbove(const AverageJob& job, int64_t j, int64_t j0) {
    if (j == j0) return false;
    const Span a = job.rows[size_t(j - 1)], b = job.rows[size_t(j)];
    if (a.first != b.first || a.end != b.end) return false;
    uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
    std::memcpy(dst, job.dest.ScanLine(job.dstY0 + int(j) - 1) + 3 * size_t(job.dstX0),
                3 * job.cols.size());
    if (job.negDest) std::memcpy(NegativeRow(job, j), NegativeRow(job, j - 1), 3 * job.cols.size());
    return true;
}

// Destination rows [j0, j1) of an opaque source.
template <class Acc, bool kReciprocal>
void AverageOpaqueRows(const AverageJob& job, const AveragePlan& plan, int64_t j0, int64_t j1) {
    const size_t n = job.cols.size();
    const size_t bytes = 3 * size_t(plan.width);
    std::vector<Acc> sums(bytes);
    std::vector<uint8_t> unpacked(Unpacks(plan.colours) ? kRowsPerSweep * bytes : 0);
    DivisorTables tables(job, plan);
    for (int64_t j = j0; j < j1; ++j) {
        if (CopiesRowAbove(job, j, j0)) continue;
        const Span rs = job.rows[size_t(j)];
        SumRows(job, plan, rs, unpacked.data(), sums.data());
        const Divisor* div = tables.For(rs.end - rs.first);
        uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
        uint8_t* neg = job.negDest ? NegativeRow(job, j) : nullptr;
        for (size_t k = 0; k < n; ++k, dst += 3) {
            const Acc* p = sums.data() + 3 * size_t(job.cols[k].first - plan.x0);
            const int c = job.cols[k].end - job.cols[k].first;
            uint64_t b = 0, g = 0, r = 0;
            for (int t = 0; t < c; ++t, p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            const Divisor& d = div[k];
            dst[0] = Quotient<kReciprocal>(b + d.half, d, plan.shift);
            dst[1] = Quotient<kReciprocal>(g + d.half, d, plan.shift);
            dst[2] = Quotient<kReciprocal>(r + d.half, d, plan.shift);
            if (neg) {
                // The negative's pixels add up to 255 per pixel covered less these sums.
                const uint64_t all = 255 * d.div + d.half;
                neg[3 * k] = Quotient<kReciprocal>(all - b, d, plan.shift);
                neg[3 * k + 1] = Quotient<kReciprocal>(all - g, d, plan.shift);
                neg[3 * k + 2] = Quotient<kReciprocal>(all - r, d, plan.shift);
            }
        }
    }
}

#if defined(__SSE2__)
// Whether the vector loop below serves a job whose divisors lie in [minDiv, maxDiv], and with
// which shift. It divides in 16-bit lanes: n < 256 * d must fit them, and so must the
// reciprocal m = ReciprocalMultiplier(d, shift) less 65536 where it is larger (the lane then
// adds n once more: floor(n * m / 2^16) = floor(n * (m - 65536) / 2^16) + n), so that
// floor(n * m / 2^16) stays below 2^16 too; the shift beyond 16 then goes by a lane shift.
int NarrowShift(uint64_t minDiv, uint64_t maxDiv) {
    if (maxDiv > 128) return 0;
    const int shift = std::max(16, ReciprocalShift(maxDiv));
    return ReciprocalMultiplier(minDiv, shift) < (uint64_t(1) << 17) ? shift : 0;
}

// Per column, in four 16-bit lanes each (blue, green, red and one unused): half the divisor,
// the reciprocal's low 16 bits, all ones where the reciprocal has its 17th bit, and 255 times
// the divisor plus its half (from which a negative's sums are the source's taken away).
struct NarrowDivisors {
    std::vector<uint64_t> half, mul, high, negBase;
};

#if defined(__x86_64__)
#define SV_AVX2_INLINE SV_AVX2 __attribute__((always_inline)) inline

SV_AVX2_INLINE __m256i Load4(const uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

SV_AVX2_INLINE __m128i Load2(const uint16_t* p, const uint16_t* q) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                     reinterpret_cast<const double*>(q)));
}

// Eight bytes of sums from each of p[0] to p[3], at column t of their spans.
SV_AVX2_INLINE __m256i Column4(const uint16_t* const* p, int t) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load2(p[0] + 3 * t, p[1] + 3 * t)),
                                   Load2(p[2] + 3 * t, p[3] + 3 * t), 1);
}

// num divided as NarrowRowAvx2 divides, for pixels k to k + 3: twelve bytes, then four zeros.
SV_AVX2_INLINE __m128i Divide4(__m256i num, const NarrowDivisors& div, __m128i lanesShift,
                               size_t k) {
    const __m256i q = _mm256_add_epi16(_mm256_mulhi_epu16(num, Load4(&div.mul[k])),
                                       _mm256_and_si256(num, Load4(&div.high[k])));
    const __m256i means = _mm256_srl_epi16(q, lanesShift);
    const __m256i bytes = _mm256_packus_epi16(means, means);
    // Pixels k and k + 1 in the low quarter, k + 2 and k + 3 in the third: both together, then
    // without each pixel's fourth byte.
    const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm_shuffle_epi8(_mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)), drop);
}

// The means of destination pixels k to k + 3 of NarrowRowAvx2, and with kNegative those of
// the source's negative in neg. kShortest and kLongest are the spans' shortest and longest
// lengths where they are known when compiling, else 0, and the arguments give them.
template <int kShortest, int kLongest, bool kNegative>
SV_AVX2_INLINE __m128i Means4(const uint16_t* sums, const uint32_t* first, const uint64_t* length,
                              const NarrowDivisors& div, int shortest, int longest,
                              __m128i lanesShift, size_t k, __m128i& neg) {
    if constexpr (kShortest > 0) {
        shortest = kShortest;
        longest = kLongest;
    }
    const uint16_t* p[4] = {sums + first[k], sums + first[k + 1], sums + first[k + 2],
                            sums + first[k + 3]};
    __m256i sum = _mm256_setzero_si256();
    for (int t = 0; t < shortest; ++t)
        sum = _mm256_add_epi16(sum, Column4(p, t));
    if (shortest < longest) {
        const __m256i len = Load4(&length[k]);
        for (int t = shortest; t < longest; ++t)
            sum = _mm256_add_epi16(
                sum, _mm256_and_si256(Column4(p, t),
                                      _mm256_cmpgt_epi16(len, _mm256_set1_epi16(short(t)))));
    }
    if constexpr (kNegative)
        neg = Divide4(_mm256_sub_epi16(Load4(&div.negBase[k]), sum), div, lanesShift, k);
    return Divide4(_mm256_add_epi16(Load4(&div.half[k]), sum), div, lanesShift, k);
}

// One destination row of AverageNarrowRows<3> below, four destination pixels in one vector:
// the same sums and divisions lane for lane; with kNegative the row of the source's negative
// into neg as well. first, length and div have an entry for each of the row's n pixels and
// three more, repeats of the last.
template <int kShortest, int kLongest, bool kNegative>
SV_AVX2 void NarrowRowAvx2(const uint16_t* sums, const uint32_t* first, const uint64_t* length,
                           const NarrowDivisors& div, int shortest, int longest, int shift,
                           uint8_t* dst, uint8_t* neg, size_t n) {
    const __m128i lanesShift = _mm_cvtsi32_si128(shift - 16);
    size_t k = 0;
    __m128i negative = _mm_setzero_si128();
    // Sixteen bytes a store: the last four are the next two pixels', written after them.
    for (; k + 5 < n; k += 4, dst += 12) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         Means4<kShortest, kLongest, kNegative>(sums, first, length, div, shortest,
                                                                longest, lanesShift, k, negative));
        if constexpr (kNegative) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(neg), negative);
            neg += 12;
        }
    }
    // The last two to five (or fewer in a row that short).
    for (; k < n; k += 4, dst += 12) {
        uint8_t last[16];
        const size_t bytes = 3 * std::min<size_t>(4, n - k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(last),
                         Means4<kShortest, kLongest, kNegative>(sums, first, length, div, shortest,
                                                                longest, lanesShift, k, negative));
        std::memcpy(dst, last, bytes);
        if constexpr (kNegative) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(last), negative);
            std::memcpy(neg, last, bytes);
            neg += 12;
        }
    }
}

using NarrowRow = void (*)(const uint16_t*, const uint32_t*, const uint64_t*, const NarrowDivisors&,
                           int, int, int, uint8_t*, uint8_t*, size_t);

// NarrowRowAvx2 with the spans' lengths built in where a uniform reduction gives them: all
// kShortest or more long, and at most one more.
template <int kShortest, bool kNegative> NarrowRow NarrowRowFor(int shortest, int longest) {
    if constexpr (kShortest > 8) {
        return NarrowRowAvx2<0, 0, kNegative>;
    } else {
        if (shortest != kShortest) return NarrowRowFor<kShortest + 1, kNegative>(shortest, longest);
        if (longest == kShortest) return NarrowRowAvx2<kShortest, kShortest, kNegative>;
        if (longest == kShortest + 1) return NarrowRowAvx2<kShortest, kShortest + 1, kNegative>;
        return NarrowRowAvx2<0, 0, kNegative>;
    }
}
#endif

// AverageOpaqueRows for jobs that NarrowShift serves, two destination pixels in one vector of
// four 16-bit lanes each (blue, green, red and one unused). Each destination pixel adds up
// the column sums of its span: the shortest span's length unconditionally, then up to the
// longest span's under a mask of its own length. kChannels: sums per source column, 3, or 1
// for a grey source (its sum then fills the three lanes).
template <int kChannels>
void AverageNarrowRows(const AverageJob& job, const AveragePlan& plan, int64_t j0, int64_t j1) {
    const size_t n = job.cols.size();
    const size_t bytes = kChannels * size_t(plan.width);
    const int shortest = plan.shortestSpan, longest = plan.longestSpan;
    // Zeros past the sums for the masked reads beyond a short span, and for the unused lane of
    // the last column's eight-byte read.
    std::vector<uint16_t> sums(bytes + kChannels * size_t(longest - shortest) + 1, 0);
    std::vector<uint8_t> unpacked(Unpacks(plan.colours) ? kRowsPerSweep * bytes : 0);
    const auto lanes = [](uint64_t v) { return v * 0x0000000100010001u; };
    // Per column: its first column's sums, and its span's length in every lane. Every table
    // has three entries more, repeats of the last, for a last pair or four that is not full.
    const size_t entries = n + 3;
    std::vector<uint32_t> first(entries);
    std::vector<uint64_t> length(entries);
    for (size_t k = 0; k < entries; ++k) {
        const Span c = job.cols[std::min(k, n - 1)];
        first[k] = uint32_t(kChannels * (c.first - plan.x0));
        length[k] = lanes(uint64_t(c.end - c.first));
    }
    // Divisors for destination rows that cover a given number of source rows (two or three
    // numbers in a reduction).
    std::vector<std::pair<int, NarrowDivisors>> tables;
    const auto divisorsFor = [&](int rowCount) -> const NarrowDivisors& {
        for (const auto& [count, t] : tables)
            if (count == rowCount) return t;
        NarrowDivisors t{std::vector<uint64_t>(entries), std::vector<uint64_t>(entries),
                         std::vector<uint64_t>(entries), std::vector<uint64_t>(entries)};
        for (size_t k = 0; k < entries; ++k) {
            const Span c = job.cols[std::min(k, n - 1)];
            const uint64_t d = uint64_t(rowCount) * uint64_t(c.end - c.first);
            const uint64_t m = ReciprocalMultiplier(d, plan.shift);
            t.half[k] = lanes(d / 2);
            t.mul[k] = lanes(m & 0xFFFF);
            t.high[k] = m >> 16 ? lanes(0xFFFF) : 0;
            t.negBase[k] = lanes(255 * d + d / 2);
        }
        tables.emplace_back(rowCount, std::move(t));
        return tables.back().second;
    };
#if defined(__x86_64__)
    // The AVX2 loop for three channels, else none.
    NarrowRow wideRow = nullptr;
    if constexpr (kChannels == 3)
        if (UseAvx2())
            wideRow = job.negDest ? NarrowRowFor<1, true>(shortest, longest)
                                  : NarrowRowFor<1, false>(shortest, longest);
#endif
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(plan.shift - 16);
    const auto load = [](const uint64_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    // Column t of the spans at p and q: eight bytes of sums from each, or a grey sum in four
    // lanes.
    const auto load2 = [](const uint16_t* p, const uint16_t* q, int t) {
        if constexpr (kChannels == 1)
            return _mm_unpacklo_epi64(_mm_set1_epi16(short(p[t])), _mm_set1_epi16(short(q[t])));
        else
            return _mm_castpd_si128(_mm_loadh_pd(
                _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * t))),
                reinterpret_cast<const double*>(q + 3 * t)));
    };
    for (int64_t j = j0; j < j1; ++j) {
        if (CopiesRowAbove(job, j, j0)) continue;
        const Span rs = job.rows[size_t(j)];
        SumRows(job, plan, rs, unpacked.data(), sums.data());
        const NarrowDivisors& div = divisorsFor(rs.end - rs.first);
        uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
        uint8_t* neg = job.negDest ? NegativeRow(job, j) : nullptr;
#if defined(__x86_64__)
        if (wideRow) {
            wideRow(sums.data(), first.data(), length.data(), div, shortest, longest, plan.shift,
                    dst, neg, n);
            continue;
        }
#endif
        // Sums of destination pixels k and k + 1: lanes 0-2 and 4-6.
        const auto spans = [&](size_t k) __attribute__((always_inline)) {
            const uint16_t* p0 = sums.data() + first[k];
            const uint16_t* p1 = sums.data() + first[k + 1];
            __m128i sum = zero;
            for (int t = 0; t < shortest; ++t)
                sum = _mm_add_epi16(sum, load2(p0, p1, t));
            const __m128i len = load(&length[k]);
            for (int t = shortest; t < longest; ++t)
                sum = _mm_add_epi16(sum,
                                    _mm_and_si128(load2(p0, p1, t),
                                                  _mm_cmpgt_epi16(len, _mm_set1_epi16(short(t)))));
            return sum;
        };
        // num divided for pixels k and k + 1: bytes 0-2 and 4-6.
        const auto divide = [&](__m128i num, size_t k) __attribute__((always_inline)) {
            const __m128i q = _mm_add_epi16(_mm_mulhi_epu16(num, load(&div.mul[k])),
                                            _mm_and_si128(num, load(&div.high[k])));
            return uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(_mm_srl_epi16(q, shift), zero)));
        };
        // Pixels k and k + 1 of out, each fourth byte the next pixel's, written after it.
        const auto put2 = [](uint8_t* out, uint64_t v) {
            const uint32_t lo = uint32_t(v), hi = uint32_t(v >> 32);
            std::memcpy(out, &lo, 4);
            std::memcpy(out + 3, &hi, 4);
        };
        // The last one or two, three bytes each.
        const auto putLast = [](uint8_t* out, uint64_t v, size_t count) {
            for (size_t i = 0; i < count; ++i, out += 3) {
                out[0] = uint8_t(v >> (32 * i));
                out[1] = uint8_t(v >> (32 * i + 8));
                out[2] = uint8_t(v >> (32 * i + 16));
            }
        };
        size_t k = 0;
        for (; k + 2 < n; k += 2) {
            const __m128i sum = spans(k);
            put2(dst + 3 * k, divide(_mm_add_epi16(load(&div.half[k]), sum), k));
            if (neg) put2(neg + 3 * k, divide(_mm_sub_epi16(load(&div.negBase[k]), sum), k));
        }
        const __m128i sum = spans(k);
        putLast(dst + 3 * k, divide(_mm_add_epi16(load(&div.half[k]), sum), k), n - k);
        if (neg) putLast(neg + 3 * k, divide(_mm_sub_epi16(load(&div.negBase[k]), sum), k), n - k);
    }
}
#endif

// Destination rows [j0, j1) of a source with an alpha plane: the mean of each covered pixel
// blended over what the destination held, (s * a + d * (255 - a)) / 255, rounded once.
template <class Acc, bool kReciprocal>
void AverageAlphaRows(const AverageJob& job, const AveragePlan& plan, int64_t j0, int64_t j1) {
    const size_t n = job.cols.size();
    const size_t bytes = 3 * size_t(plan.width);
    std::vector<Acc> sums(bytes), weights(size_t(plan.width));
    std::vector<uint8_t> unpacked(Unpacks(plan.colours) ? kRowsPerSweep * bytes : 0);
    const uint8_t* rows[kRowsPerSweep];
    const uint8_t* alphas[kRowsPerSweep];
    DivisorTables tables(job, plan);
    for (int64_t j = j0; j < j1; ++j) {
        const Span rs = job.rows[size_t(j)];
        for (int sy = rs.first; sy < rs.end; sy += kRowsPerSweep) {
            const int count = std::min(kRowsPerSweep, rs.end - sy);
            for (int r = 0; r < count; ++r) {
                rows[r] = plan.colours(job.src, sy + r, plan.x0, plan.width,
                                       unpacked.data() + size_t(r) * bytes);
                alphas[r] = job.src.AlphaScanLine(sy + r) + plan.x0;
            }
            AddWeightedColumns(rows, alphas, count, size_t(plan.width), sy != rs.first, sums.data(),
                               weights.data());
        }
        const Divisor* div = tables.For(rs.end - rs.first);
        uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
        for (size_t k = 0; k < n; ++k, dst += 3) {
            const size_t first = size_t(job.cols[k].first - plan.x0);
            const int c = job.cols[k].end - job.cols[k].first;
            const Acc* p = sums.data() + 3 * first;
            const Acc* w = weights.data() + first;
            uint64_t b = 0, g = 0, r = 0, a = 0;
            for (int t = 0; t < c; ++t, p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
                a += w[t];
            }
            const Divisor& d = div[k];
            const uint64_t rest = d.div - a;
            dst[0] = Quotient<kReciprocal>(b + dst[0] * rest + d.half, d, plan.shift);
            dst[1] = Quotient<kReciprocal>(g + dst[1] * rest + d.half, d, plan.shift);
            dst[2] = Quotient<kReciprocal>(r + dst[2] * rest + d.half, d, plan.shift);
        }
    }
}

template <class Rows>
void RunAverage(const AverageJob& job, const AveragePlan& plan, const Rows& rowsOf,
                const std::function<void(int, int)>& rowsDone) {
    // Bands of at least 64 Ki source pixels read: enough bands for a 4k reduction to spread
    // evenly over the threads.
    const int64_t perRow =
        std::max<int64_t>(1, int64_t(job.rows[0].end - job.rows[0].first) * int64_t(plan.width));
    ParallelFor(int64_t(job.rows.size()), std::max<int64_t>(1, (1 << 16) / perRow),
                [&](int64_t j0, int64_t j1) {
                    rowsOf(job, plan, j0, j1);
                    if (rowsDone) rowsDone(job.dstY0 + int(j0), job.dstY0 + int(j1));
                });
}

// The average of a job whose tables are filled: the sums' width and the way of dividing that
// the job's largest spans allow.
std::pair<int, int> RunAverageJob(const AverageJob& job,
                                  const std::function<void(int, int)>& rowsDone) {
    int minRows = INT_MAX, maxRows = 0, minCols = INT_MAX, maxCols = 0;
    for (const Span& s : job.rows) {
        minRows = std::min(minRows, s.end - s.first);
        maxRows = std::max(maxRows, s.end - s.first);
    }
    // The columns covered, whatever order the table gives them in.
    int first = INT_MAX, end = 0;
    for (const Span& s : job.cols) {
        minCols = std::min(minCols, s.end - s.first);
        maxCols = std::max(maxCols, s.end - s.first);
        first = std::min(first, s.first);
        end = std::max(end, s.end);
    }
    const bool alpha = job.src.HasAlphaChannel();
    AveragePlan plan{first, end - first,       minCols, maxCols, ColoursFor(job.src.PixelFormat()),
                     3,     alpha ? 255u : 1u, 0};
    const uint64_t minDiv = plan.scale * uint64_t(minRows) * uint64_t(minCols);
    const uint64_t maxDiv = plan.scale * uint64_t(maxRows) * uint64_t(maxCols);
    const bool reciprocal = maxDiv <= kMaxReciprocalDivisor;
    if (reciprocal) plan.shift = ReciprocalShift(maxDiv);
    if (!alpha) {
        // A column of sums holds up to maxRows * 255.
        const bool narrow = uint64_t(maxRows) * 255 <= UINT16_MAX;
#if defined(__SSE2__)
        if (const int shift = NarrowShift(minDiv, maxDiv)) {
            plan.shift = shift;
            if (job.src.PixelFormat() == TIEPixelFormat::ie8g) {
                plan.colours = GreyBytes;
                plan.channels = 1;
                RunAverage(job, plan, AverageNarrowRows<1>, rowsDone);
            } else {
                RunAverage(job, plan, AverageNarrowRows<3>, rowsDone);
            }
        } else
#endif
            if (narrow && reciprocal)
            RunAverage(job, plan, AverageOpaqueRows<uint16_t, true>, rowsDone);
        else if (narrow)
            RunAverage(job, plan, AverageOpaqueRows<uint16_t, false>, rowsDone);
        else if (reciprocal)
            RunAverage(job, plan, AverageOpaqueRows<uint64_t, true>, rowsDone);
        else
            RunAverage(job, plan, AverageOpaqueRows<uint64_t, false>, rowsDone);
    } else {
        // Up to maxRows * 255 * 255; where that needs 64 bits, the divisors are past the
        // reciprocals too.
        if (uint64_t(maxRows) * 255 * 255 > UINT32_MAX)
            RunAverage(job, plan, AverageAlphaRows<uint64_t, false>, rowsDone);
        else if (reciprocal)
            RunAverage(job, plan, AverageAlphaRows<uint32_t, true>, rowsDone);
        else
            RunAverage(job, plan, AverageAlphaRows<uint32_t, false>, rowsDone);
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
                                           TIEResampleFilter filter,
                                           std::vector<const uint8_t*>* rowsAt) const {
    if (rowsAt && rowsAt->size() < size_t(Dest.Height()))
        throw std::invalid_argument("RenderBands: fewer row addresses than rows");
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !HasPixels()) return {0, 0};

    const auto [i0, i1, j0, j1] = ClipToDest(Dest, xDst, yDst, dxDst, dyDst);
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
    // A row left to another is that row in every column: only where the render writes them all.
    if (rowsAt && xDst + i0 == 0 && xDst + i1 == Dest.Width() && !HasAlphaChannel())
        job.rowsAt = rowsAt->data();
    return RunJob(job, *this, rowsDone, dxSrc, dxDst);
}

bool TIEBitmap::AveragesWithNegative() const {
    return pf_ == TIEPixelFormat::ie24RGB && !HasAlphaChannel();
}

std::pair<int, int> TIEBitmap::RenderAveragesWithNegative(
    TBitmap& Dest, TBitmap& NegDest, int negDx, int negDy, int xDst, int yDst, int dxDst, int dyDst,
    int xSrc, int ySrc, int dxSrc, int dySrc, const std::function<void(int, int)>& rowsDone) const {
    if (!AveragesWithNegative())
        throw std::invalid_argument("RenderAveragesWithNegative: not an opaque 24-bit bitmap");
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !HasPixels()) return {0, 0};
    const auto [i0, i1, j0, j1] = ClipToDest(Dest, xDst, yDst, dxDst, dyDst);
    if (i0 >= i1 || j0 >= j1) return {0, 0};
    const int64_t negX = int64_t(xDst) + i0 + negDx, negY = int64_t(yDst) + j0 + negDy;
    if (negX < 0 || negY < 0 || negX + (i1 - i0) > NegDest.Width() ||
        negY + (j1 - j0) > NegDest.Height())
        throw std::invalid_argument("RenderAveragesWithNegative: the negative's render leaves "
                                    "its bitmap");
    AverageJob job{*this,
                   Dest,
                   int(xDst + i0),
                   int(yDst + j0),
                   CoverTable(i0, i1, xSrc, dxSrc, dxDst, width_ - 1),
                   CoverTable(j0, j1, ySrc, dySrc, dyDst, height_ - 1)};
    job.negDest = &NegDest;
    job.negX0 = int(negX);
    job.negY0 = int(negY);
    return RunAverageJob(job, rowsDone);
}

// The job's tables are made by the first Rows() call: a drawing left undrawn costs nothing.
struct TRowRender::Job {
    RenderJob job;
    int64_t i0, i1, j0, j1;
    int xSrc, ySrc, dxSrc, dySrc, dxDst, dyDst;
    std::once_flag tables;
};

TRowRender::TRowRender(const TIEBitmap& src, TBitmap& Dest, int xDst, int yDst, int dxDst,
                       int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc) {
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !src.HasPixels()) return;
    const auto [i0, i1, j0, j1] = ClipToDest(Dest, xDst, yDst, dxDst, dyDst);
    if (i0 >= i1 || j0 >= j1) return;
    job_.reset(new Job{RenderJob{src, Dest, int(xDst + i0), {}, {}, int(yDst + j0), false, {}, 0},
                       i0,
                       i1,
                       j0,
                       j1,
                       xSrc,
                       ySrc,
                       dxSrc,
                       dySrc,
                       dxDst,
                       dyDst,
                       {}});
}

TRowRender::~TRowRender() = default;

int TRowRender::First() const {
    return job_ ? job_->job.dstY0 : 0;
}

int TRowRender::End() const {
    return job_ ? job_->job.dstY0 + int(job_->j1 - job_->j0) : 0;
}

void TRowRender::Rows(int y0, int y1) const {
    y0 = std::max(y0, First());
    y1 = std::min(y1, End());
    if (y0 >= y1) return;
    Job& j = *job_;
    std::call_once(j.tables, [&j] {
        const TIEBitmap& src = j.job.src;
        j.job.cols = SampleTable(j.i0, j.i1, j.xSrc, j.dxSrc, j.dxDst, src.Width() - 1);
        j.job.rows = SampleTable(j.j0, j.j1, j.ySrc, j.dySrc, j.dyDst, src.Height() - 1);
        PrepareJob(j.job, src, j.dxSrc, j.dxDst);
    });
    const RenderJob& job = j.job;
    WithFetch(job.src, [&](const auto& fetch, size_t bytesPP) {
        RenderRows(job, fetch, bytesPP, y0 - job.dstY0, y1 - job.dstY0);
    });
}

void TIEBitmap::RenderMappedToTBitmap(TBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst,
                                      int xSrc, int ySrc, int dxSrc, int dySrc, int refWidth,
                                      int refHeight, TIEResampleFilter filter) const {
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !HasPixels() || refWidth <= 0 ||
        refHeight <= 0)
        return;

    const auto [i0, i1, j0, j1] = ClipToDest(Dest, xDst, yDst, dxDst, dyDst);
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
