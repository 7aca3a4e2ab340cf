#pragma once
// What the renders of TIEBitmap share (private to decode/render): the source pixel fetchers,
// the clipping to the destination, and the jobs that Render.cpp sets up and the point sampler
// (PointSampler.cpp) and the area average (AreaAverage.cpp) carry out.

#include "IEBitmap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Hidden: these are calls within the library, never part of its interface.
#pragma GCC visibility push(hidden)
namespace render {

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

// The destination rectangle's offsets [i0, i1) x [j0, j1) that fall inside Dest: empty where
// i0 >= i1 or j0 >= j1.
struct DestClip {
    int64_t i0, i1, j0, j1;
};
inline DestClip ClipToDest(const TBitmap& Dest, const TRenderRects& r) {
    return DestClip{std::max<int64_t>(0, -int64_t(r.xDst)),
                    std::min<int64_t>(r.dxDst, int64_t(Dest.Width()) - r.xDst),
                    std::max<int64_t>(0, -int64_t(r.yDst)),
                    std::min<int64_t>(r.dyDst, int64_t(Dest.Height()) - r.yDst)};
}

// ---- The point sampler (PointSampler.cpp)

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

// Source index for destination offsets [begin, end): start + floor(i * dSrc / dDst), clamped to
// [0, last]. Needs 0 <= begin and dSrc, dDst > 0.
std::vector<int> SampleTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t last);
// Source index for destination offsets [begin, end) of a bitmap standing in for a reference of
// refSize pixels: floor((start + i * dSrc / dDst) * size / refSize), clamped to [0, size - 1].
std::vector<int> MappedTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t size, int64_t refSize);
// The render of a job whose tables are filled, its bands across cores; dxSrc and dxDst are the
// horizontal scale's numerator and denominator. Returns the destination rows written.
std::pair<int, int> RunJob(RenderJob& job, const TIEBitmap& src,
                           const std::function<void(int, int)>& rowsDone, int64_t dxSrc,
                           int64_t dxDst);

// ---- The area average (AreaAverage.cpp, its vector loops in AreaAverageSimd.cpp)

// For one destination column or row: the first source index covered and one past the last.
using Span = TCoverSpan;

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

// For destination offsets [begin, end), the source indices covered as
// TIEResampleFilter::rfAreaAverage defines them, within [0, last].
std::vector<Span> CoverTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t last);
// CoverTable for a bitmap of size pixels standing in for a reference of refSize pixels.
std::vector<Span> MappedCoverTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc,
                                   int64_t dDst, int64_t size, int64_t refSize);
// The average of a job whose tables are filled, its bands across cores. Returns the
// destination rows written.
std::pair<int, int> RunAverageJob(const AverageJob& job,
                                  const std::function<void(int, int)>& rowsDone);

} // namespace render
#pragma GCC visibility pop
