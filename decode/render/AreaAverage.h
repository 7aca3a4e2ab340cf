#pragma once
// What the area average's scalar loops (AreaAverage.cpp) and its vector loops
// (AreaAverageSimd.cpp) share: the plan of a job, the vertical pass that adds up source rows
// into a row of sums, and the copy of a row that an enlargement repeats.
//
// Area averaging works in two passes per destination row: the source rows it covers are added
// up column by column into one row of sums (reading the source in its own row order, many
// bytes at a time), then each destination column adds up its span of that row and divides by
// a reciprocal that is exact for the sums that can occur (Reciprocal.h). A source pixel is read
// once for each destination row that covers it, however many destination columns do.

#include "RenderInternals.h"

#include "Reciprocal.h"
#include "Simd.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#pragma GCC visibility push(hidden)
namespace render {

// Blue, green and red bytes of columns [x0, x0 + n) of source row y: where they are in a 24-bit
// row, else unpacked into buf (3 * n bytes).
using ColourRow = const uint8_t* (*)(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf);

// Whether a row of colours needs a buffer to be unpacked into.
bool Unpacks(ColourRow colours);

// Source rows added in one sweep over the row of sums.
constexpr int kRowsPerSweep = 8;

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

// Row j of the negative's render in job.negDest, at its first column.
inline uint8_t* NegativeRow(const AverageJob& job, int64_t j) {
    return job.negDest->ScanLine(job.negY0 + int(j)) + 3 * size_t(job.negX0);
}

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
void AddColumns16Avx2(const uint8_t* const* rows, int count, size_t n, bool add, uint16_t* sums);
#endif

template <>
inline void AddColumns<uint16_t>(const uint8_t* const* rows, int count, size_t n, bool add,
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
inline bool CopiesRowAbove(const AverageJob& job, int64_t j, int64_t j0) {
    if (j == j0) return false;
    const Span a = job.rows[size_t(j - 1)], b = job.rows[size_t(j)];
    if (a.first != b.first || a.end != b.end) return false;
    uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
    std::memcpy(dst, job.dest.ScanLine(job.dstY0 + int(j) - 1) + 3 * size_t(job.dstX0),
                3 * job.cols.size());
    if (job.negDest) std::memcpy(NegativeRow(job, j), NegativeRow(job, j - 1), 3 * job.cols.size());
    return true;
}

#if defined(__SSE2__)
// Whether AverageNarrowRows serves a job whose divisors lie in [minDiv, maxDiv], and with
// which shift: 0 where it does not.
int NarrowShift(uint64_t minDiv, uint64_t maxDiv);

// The destination rows [j0, j1) of an opaque source for a job that NarrowShift serves, in
// 16-bit lanes. kChannels: sums per source column, 3, or 1 for a grey source whose colours are
// its grey bytes themselves. Made for 1 and 3.
template <int kChannels>
void AverageNarrowRows(const AverageJob& job, const AveragePlan& plan, int64_t j0, int64_t j1);
#endif

} // namespace render
#pragma GCC visibility pop
