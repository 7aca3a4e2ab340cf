// The area average's vector loops: the vertical pass 32 bytes at a time with AVX2, and the
// division of each destination pixel's sums in 16-bit lanes (SSE2, and AVX2 where the processor
// has it) for the reductions whose divisors are small enough. Each gives exactly what the
// scalar loops in AreaAverage.cpp give.

#include "AreaAverage.h"

#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace render {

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

namespace {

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

// One destination row of AverageNarrowRows<kChannels> on SSE2 alone, two destination pixels in
// one vector: the same sums and divisions lane for lane as NarrowRowAvx2, whose arguments it
// takes. Always inlined into the row loop, which keeps its set-up out of the loop.
template <int kChannels>
__attribute__((always_inline)) inline void
NarrowRowSse2(const uint16_t* sums, const uint32_t* first, const uint64_t* length,
              const NarrowDivisors& div, int shortest, int longest, int shiftBits, uint8_t* dst,
              uint8_t* neg, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(shiftBits - 16);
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
    // Sums of destination pixels k and k + 1: lanes 0-2 and 4-6.
    const auto spans = [&](size_t k) __attribute__((always_inline)) {
        const uint16_t* p0 = sums + first[k];
        const uint16_t* p1 = sums + first[k + 1];
        __m128i sum = zero;
        for (int t = 0; t < shortest; ++t)
            sum = _mm_add_epi16(sum, load2(p0, p1, t));
        const __m128i len = load(&length[k]);
        for (int t = shortest; t < longest; ++t)
            sum = _mm_add_epi16(sum, _mm_and_si128(load2(p0, p1, t),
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

} // namespace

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
        NarrowRowSse2<kChannels>(sums.data(), first.data(), length.data(), div, shortest, longest,
                                 plan.shift, dst, neg, n);
    }
}

template void AverageNarrowRows<1>(const AverageJob&, const AveragePlan&, int64_t, int64_t);
template void AverageNarrowRows<3>(const AverageJob&, const AveragePlan&, int64_t, int64_t);
#endif

} // namespace render
