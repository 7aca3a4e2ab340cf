#include "RowKernels.h"

#include "Simd.h"

#if defined(SV_AVX2)
#include <immintrin.h>
#endif

namespace measure {

#if defined(SV_AVX2)

namespace {

// Eight pixels from column x as blue, green, red, alpha bytes.
template <TLayout L> SV_AVX2 inline __m256i Load8(const uint8_t* row, int x) {
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    if constexpr (L == TLayout::Bgr24) {
        // Each 128-bit lane shuffles four pixels out of sixteen bytes; the second lane's read
        // starts twelve bytes on, so that reads stop four bytes short of the eighth pixel's end.
        const __m256i spread =
            _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                             4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const uint8_t* p = row + 3 * size_t(x);
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        return _mm256_or_si256(_mm256_shuffle_epi8(v, spread), opaque);
    } else {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * size_t(x)));
        return L == TLayout::Bgrx32 ? _mm256_or_si256(v, opaque) : v;
    }
}

// Steps between two flushes of the 16-bit sums: each word gains at most 2 * 255 a step.
constexpr int kStepsPerFlush = 128;

// Byte k of a vector of blue, green, red, alpha pixels is channel kChannel[k % 4] (R 0, G 1,
// B 2, A 3).
constexpr int kChannel[4] = {2, 1, 0, 3};

template <TLayout A, TLayout B>
SV_AVX2 int Span(const uint8_t* a, const uint8_t* b, int w, int x0, int x1, uint8_t* m,
                 TSpanSums& s) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i even = _mm256_set1_epi32(0x0000FFFF), odd = _mm256_set1_epi32(int(0xFFFF0000u));
    // Byte 0 of each pixel to the first four bytes of each lane.
    const __m256i first =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    // A 24-bit row is read four bytes past the eight pixels of a step.
    const int end = (A == TLayout::Bgr24 || B == TLayout::Bgr24) ? std::min(x1, w - 2) : x1;
    __m256i top = zero;
    int x = x0;
    while (x + 8 <= end) {
        __m256i sums = zero, br = zero, ga = zero;
        for (int k = 0; k < kStepsPerFlush && x + 8 <= end; ++k, x += 8) {
            const __m256i p = Load8<A>(a, x), q = Load8<B>(b, x);
            const __m256i d = _mm256_sub_epi8(_mm256_max_epu8(p, q), _mm256_min_epu8(p, q));
            top = _mm256_max_epu8(top, d);
            const __m256i lo = _mm256_unpacklo_epi8(d, zero), hi = _mm256_unpackhi_epi8(d, zero);
            sums = _mm256_add_epi16(sums, _mm256_add_epi16(lo, hi));
            // Each 32-bit lane: the square of its even word (blue or red), of its odd one
            // (green or alpha).
            br = _mm256_add_epi32(
                br, _mm256_add_epi32(_mm256_madd_epi16(lo, _mm256_and_si256(lo, even)),
                                     _mm256_madd_epi16(hi, _mm256_and_si256(hi, even))));
            ga = _mm256_add_epi32(
                ga, _mm256_add_epi32(_mm256_madd_epi16(lo, _mm256_and_si256(lo, odd)),
                                     _mm256_madd_epi16(hi, _mm256_and_si256(hi, odd))));
            __m256i t = _mm256_max_epu8(d, _mm256_srli_epi32(d, 8));
            t = _mm256_max_epu8(t, _mm256_srli_epi32(t, 16));
            const __m256i packed =
                _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(t, first), gather);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(m + x), _mm256_castsi256_si128(packed));
        }
        alignas(32) uint16_t w16[16];
        alignas(32) uint32_t w32[2][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(w16), sums);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w32[0]), br);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w32[1]), ga);
        for (int i = 0; i < 16; ++i)
            s.abs[size_t(kChannel[i % 4])] += w16[i];
        // 32-bit lane i of br holds blue for even i, red for odd i; of ga, green and alpha.
        for (int i = 0; i < 8; ++i) {
            s.squares[size_t(kChannel[(i % 2) * 2])] += w32[0][i];
            s.squares[size_t(kChannel[(i % 2) * 2 + 1])] += w32[1][i];
        }
    }
    alignas(32) uint8_t t8[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t8), top);
    for (int i = 0; i < 32; ++i)
        s.max[size_t(kChannel[i % 4])] = std::max(s.max[size_t(kChannel[i % 4])], int(t8[i]));
    return x;
}

template <TLayout A>
int SpanFor(TLayout lb, const uint8_t* a, const uint8_t* b, int w, int x0, int x1, uint8_t* m,
            TSpanSums& s) {
    switch (lb) {
    case TLayout::Bgr24:
        return Span<A, TLayout::Bgr24>(a, b, w, x0, x1, m, s);
    case TLayout::Bgrx32:
        return Span<A, TLayout::Bgrx32>(a, b, w, x0, x1, m, s);
    case TLayout::Rgba:
        break;
    }
    return Span<A, TLayout::Rgba>(a, b, w, x0, x1, m, s);
}

template <TLayout L> SV_AVX2 int Luma(const uint8_t* row, int w, int32_t c, float* out) {
    // Blue, green, red, alpha words times 114, 587, 299, 0: two products a 32-bit lane.
    const __m256i weights =
        _mm256_setr_epi16(114, 587, 299, 0, 114, 587, 299, 0, 114, 587, 299, 0, 114, 587, 299, 0);
    const __m256i zero = _mm256_setzero_si256(), centre = _mm256_set1_epi32(c);
    const int end = L == TLayout::Bgr24 ? w - 2 : w;
    int x = 0;
    for (; x + 8 <= end; x += 8) {
        const __m256i p = Load8<L>(row, x);
        const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), weights);
        const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), weights);
        // Pixels 0 to 3 in the first lane, 4 to 7 in the second, in order.
        const __m256i luma = _mm256_hadd_epi32(lo, hi);
        _mm256_storeu_ps(out + x, _mm256_cvtepi32_ps(_mm256_sub_epi32(luma, centre)));
    }
    return x;
}

} // namespace

bool HasRowKernelsAvx2() {
    return UseAvx2();
}

int CentredLumaAvx2(TRowView v, int w, int32_t c, float* out) {
    switch (v.layout) {
    case TLayout::Bgr24:
        return Luma<TLayout::Bgr24>(v.data, w, c, out);
    case TLayout::Bgrx32:
        return Luma<TLayout::Bgrx32>(v.data, w, c, out);
    case TLayout::Rgba:
        break;
    }
    return Luma<TLayout::Rgba>(v.data, w, c, out);
}

int DiffSpanAvx2(TRowView a, TRowView b, int w, int x0, int x1, uint8_t* m, TSpanSums& s) {
    switch (a.layout) {
    case TLayout::Bgr24:
        return SpanFor<TLayout::Bgr24>(b.layout, a.data, b.data, w, x0, x1, m, s);
    case TLayout::Bgrx32:
        return SpanFor<TLayout::Bgrx32>(b.layout, a.data, b.data, w, x0, x1, m, s);
    case TLayout::Rgba:
        break;
    }
    return SpanFor<TLayout::Rgba>(b.layout, a.data, b.data, w, x0, x1, m, s);
}

#else

bool HasRowKernelsAvx2() {
    return false;
}

int DiffSpanAvx2(TRowView, TRowView, int, int x0, int, uint8_t*, TSpanSums&) {
    return x0;
}

int CentredLumaAvx2(TRowView, int, int32_t, float*) {
    return 0;
}

#endif

} // namespace measure
