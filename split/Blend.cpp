#include "Blend.h"

#include "Simd.h"

#include <immintrin.h>

namespace split {

namespace {

// floor(v / 100) = (v * 41944) >> 22 for every v below 43699, and a blend's sums stay below
// 100 * 255 + 50.
constexpr uint16_t kHundredth = 41944;
constexpr int kHundredthShift = 22 - 16;

uint8_t BlendOne(unsigned l, unsigned r, unsigned p) {
    return uint8_t((p * l + (100 - p) * r + 50) / 100);
}

// Eight 16-bit channels of each side: their blend, still 16 bits wide.
inline __m128i Blend8(__m128i l, __m128i r, __m128i p, __m128i q, __m128i half, __m128i magic) {
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(l, p), _mm_mullo_epi16(r, q)), half);
    return _mm_srli_epi16(_mm_mulhi_epu16(sum, magic), kHundredthShift);
}

size_t BlendSse2(uint8_t* to, const uint8_t* left, uint8_t fl, const uint8_t* right, uint8_t fr,
                 size_t n, int percent) {
    const __m128i p = _mm_set1_epi16(int16_t(percent)), q = _mm_set1_epi16(int16_t(100 - percent));
    const __m128i half = _mm_set1_epi16(50), magic = _mm_set1_epi16(int16_t(kHundredth));
    const __m128i zero = _mm_setzero_si128();
    const __m128i xl = _mm_set1_epi8(char(fl)), xr = _mm_set1_epi8(char(fr));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i)), xl);
        const __m128i b =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i)), xr);
        const __m128i lo =
            Blend8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), p, q, half, magic);
        const __m128i hi =
            Blend8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), p, q, half, magic);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}

#if defined(SV_AVX2)
SV_AVX2 inline __m256i Blend16(__m256i l, __m256i r, __m256i p, __m256i q, __m256i half,
                               __m256i magic) {
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(l, p), _mm256_mullo_epi16(r, q)), half);
    return _mm256_srli_epi16(_mm256_mulhi_epu16(sum, magic), kHundredthShift);
}

SV_AVX2 size_t BlendAvx2(uint8_t* to, const uint8_t* left, uint8_t fl, const uint8_t* right,
                         uint8_t fr, size_t n, int percent) {
    const __m256i p = _mm256_set1_epi16(int16_t(percent));
    const __m256i q = _mm256_set1_epi16(int16_t(100 - percent));
    const __m256i half = _mm256_set1_epi16(50), magic = _mm256_set1_epi16(int16_t(kHundredth));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i xl = _mm256_set1_epi8(char(fl)), xr = _mm256_set1_epi8(char(fr));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i)), xl);
        const __m256i b =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + i)), xr);
        // Unpacking within each 128-bit lane and packing back within it keeps the bytes' order.
        const __m256i lo = Blend16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), p,
                                   q, half, magic);
        const __m256i hi = Blend16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), p,
                                   q, half, magic);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}
#endif

} // namespace

void BlendBytes(uint8_t* to, const uint8_t* left, bool flipLeft, const uint8_t* right,
                bool flipRight, size_t n, int percent) {
    const uint8_t fl = flipLeft ? 0xFF : 0, fr = flipRight ? 0xFF : 0;
    size_t i = 0;
#if defined(SV_AVX2)
    if (n >= 32 && UseAvx2()) i = BlendAvx2(to, left, fl, right, fr, n, percent);
#endif
    i += BlendSse2(to + i, left + i, fl, right + i, fr, n - i, percent);
    for (; i < n; ++i)
        to[i] = BlendOne(left[i] ^ fl, right[i] ^ fr, unsigned(percent));
}

} // namespace split
