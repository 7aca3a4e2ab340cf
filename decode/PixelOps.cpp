#include "PixelOps.h"

#include "Parallel.h"
#include "Simd.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Rows at least this many pixels wide are written with streaming stores.
constexpr int kStreamPixels = 1024;

#if defined(__x86_64__)
// Pixels [i, ...) of ConvertRow's row while at least ten are left, eight a store: each 128-bit
// lane is shuffled out of sixteen bytes read, the second lane's read twelve bytes on, so that
// reads stop four bytes short of the row's end. d + 4 * i must be 32-byte aligned. Returns
// where it stopped, a multiple of eight pixels on.
SV_AVX2 int ConvertRowAvx2(const uint8_t* s, uchar* d, int i, int n, bool stream, uint32_t flip) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i flipped = _mm256_set1_epi32(int(flip));
    for (; i + 10 <= n; i += 8) {
        const uint8_t* p = s + 3 * size_t(i);
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        const __m256i out =
            _mm256_xor_si256(_mm256_or_si256(_mm256_shuffle_epi8(v, spread), opaque), flipped);
        auto* to = reinterpret_cast<__m256i*>(d + 4 * size_t(i));
        if (stream)
            _mm256_stream_si256(to, out);
        else
            _mm256_store_si256(to, out);
    }
    return i;
}
#endif

// One row of n pixels: 24-bit blue, green, red at s to 0xFFRRGGBB words at d; with flip
// (0x00FFFFFF, else 0) every colour bit flipped.
void ConvertRow(const uint8_t* s, uchar* d, int n, uint32_t flip = 0) {
    int i = 0;
    const auto one = [&](int k) {
        const uint8_t* p = s + 3 * size_t(k);
        const uint32_t v = (0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]) ^ flip;
        std::memcpy(d + 4 * size_t(k), &v, 4);
    };
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        // Up to the first sixteen-byte boundary of the output, then four pixels a store; each
        // sixteen-byte read takes twelve bytes, and stops four bytes short of the row's end.
        // Nothing here reads the window's pixels back: streaming stores spare reading each
        // cache line in before it is overwritten.
        // With AVX2 up to the first 32-byte boundary instead: the AVX2 loop ends on one.
        const bool avx2 = UseAvx2();
        const uintptr_t boundary = avx2 ? 31 : 15;
        for (; i < n && (reinterpret_cast<uintptr_t>(d + 4 * size_t(i)) & boundary) != 0; ++i)
            one(i);
        const __m128i lane0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
        const __m128i lane1 = _mm_slli_si128(lane0, 4), lane2 = _mm_slli_si128(lane0, 8);
        const __m128i lane3 = _mm_slli_si128(lane0, 12);
        const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
        const __m128i flipped = _mm_set1_epi32(int(flip));
        // A narrow span (a divider move's few columns) is written with ordinary stores: the
        // write-combining buffers that streaming stores fill would be flushed half full at
        // every row.
        const bool stream = n >= kStreamPixels;
#if defined(__x86_64__)
        if (avx2) i = ConvertRowAvx2(s, d, i, n, stream, flip);
#endif
        for (; i + 6 <= n; i += 4) {
            // Lane k takes bytes 3k to 3k + 2: the read moved up k bytes.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * size_t(i)));
            const __m128i px = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(v, lane0), _mm_and_si128(_mm_slli_si128(v, 1), lane1)),
                _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 2), lane2),
                             _mm_and_si128(_mm_slli_si128(v, 3), lane3)));
            const __m128i out = _mm_xor_si128(_mm_or_si128(px, opaque), flipped);
            if (stream)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + 4 * size_t(i)), out);
            else
                _mm_store_si128(reinterpret_cast<__m128i*>(d + 4 * size_t(i)), out);
        }
    }
#endif
    for (; i < n; ++i)
        one(i);
}

} // namespace

void CopyPixels(const TBitmap& from, TBitmap& to) {
    const int64_t rowBytes = from.RowBytes();
    if (from.Width() != to.Width() || from.Height() != to.Height() || from.Height() == 0) return;
    const uint8_t* src = from.Bits();
    uint8_t* dst = to.Bits();
    ParallelFor(from.Height(), RowsPerBand(rowBytes), [&](int64_t y0, int64_t y1) {
        std::memcpy(dst + y0 * rowBytes, src + y0 * rowBytes, size_t((y1 - y0) * rowBytes));
    });
}

#if defined(__x86_64__)
namespace {
// CopyFlipped's bytes [0, n - n % 32), 32 a step.
SV_AVX2 void CopyFlippedAvx2(uint8_t* to, const uint8_t* from, size_t n) {
    const __m256i ones = _mm256_set1_epi8(char(0xFF));
    for (size_t i = 0; i + 32 <= n; i += 32)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(to + i),
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)), ones));
}
} // namespace
#endif

void CopyFlipped(uint8_t* to, const uint8_t* from, size_t n) {
    size_t i = 0;
#if defined(__x86_64__)
    if (n >= 32 && UseAvx2()) {
        CopyFlippedAvx2(to, from, n);
        i = n - n % 32;
    }
#endif
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(char(0xFF));
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to + i),
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), ones));
#endif
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, from + i, 8);
        v = ~v;
        std::memcpy(to + i, &v, 8);
    }
    for (; i < n; ++i)
        to[i] = uint8_t(~from[i]);
}

void FillPixels(uint8_t* row, size_t n, TRGB24 c) {
    for (size_t i = 0; i < n; ++i) {
        row[3 * i] = c.b;
        row[3 * i + 1] = c.g;
        row[3 * i + 2] = c.r;
    }
}

void SwapRedBlue(const uint8_t* from, size_t step, uint8_t* to, size_t n, uint8_t* alpha) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = from + i * step;
        to[3 * i] = p[2];
        to[3 * i + 1] = p[1];
        to[3 * i + 2] = p[0];
    }
    if (alpha)
        for (size_t i = 0; i < n; ++i)
            alpha[i] = from[i * step + 3];
}

void FillRect(TBitmap& bmp, int x0, int y0, int x1, int y1, TRGB24 c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, bmp.Width());
    y1 = std::min(y1, bmp.Height());
    if (x0 >= x1 || y0 >= y1) return;
    const size_t n = size_t(x1 - x0);
    ParallelFor(y1 - y0, RowsPerBand(int64_t(n) * 3), [&](int64_t b, int64_t e) {
        uint8_t* first = bmp.ScanLine(int(y0 + b)) + 3 * size_t(x0);
        FillPixels(first, n, c);
        for (int64_t y = b + 1; y < e; ++y)
            std::memcpy(bmp.ScanLine(int(y0 + y)) + 3 * size_t(x0), first, n * 3);
    });
}

bool IsXrgbFormat(QImage::Format f) {
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
           f == QImage::Format_ARGB32_Premultiplied;
}

void ConvertToScreen(const TBitmap& src, const QRect& rect, uchar* dest,
                     qsizetype destBytesPerLine) {
    const QRect r = rect & QRect(0, 0, src.Width(), src.Height());
    if (r.isEmpty()) return;
    const QPoint shift = r.topLeft() - rect.topLeft();
    dest += shift.y() * destBytesPerLine + 4 * qsizetype(shift.x());
    const int n = r.width();
    ParallelFor(r.height(), RowsPerBand(int64_t(n) * 4), [&](int64_t b, int64_t e) {
        for (int64_t j = b; j < e; ++j)
            ConvertRow(src.ScanLine(r.top() + int(j)) + 3 * size_t(r.left()),
                       dest + j * destBytesPerLine, n);
#if defined(__SSE2__)
        // The streamed pixels are visible to every thread once the band returns.
        _mm_sfence();
#endif
    });
}

void ConvertToScreen(const TBitmap& src, QImage& dest) {
    ConvertToScreen(
        src,
        QRect(0, 0, std::min(src.Width(), dest.width()), std::min(src.Height(), dest.height())),
        dest.bits(), dest.bytesPerLine());
}

void WritePieces(const TRowPieces& rows, int y0, int y1, int x0, int x1, TBitmap& to) {
    TRowPiece pieces[kMaxRowPieces];
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = to.ScanLine(y);
        const int n = rows(y, pieces);
        for (int k = 0; k < n; ++k) {
            const TRowPiece& p = pieces[k];
            const int a = std::max(p.x0, x0), b = std::min(p.x1, x1);
            if (a >= b) continue;
            uint8_t* out = row + 3 * std::ptrdiff_t(a);
            const uint8_t* from = p.src + 3 * std::ptrdiff_t(a - p.x0);
            const size_t bytes = 3 * size_t(b - a);
            if (p.flip)
                CopyFlipped(out, from, bytes);
            else
                std::memcpy(out, from, bytes);
        }
    }
}

void ConvertPieces(const TRowPieces& rows, int y0, int y1, uchar* dest,
                   qsizetype destBytesPerLine) {
    TRowPiece pieces[kMaxRowPieces];
    for (int y = y0; y < y1; ++y, dest += destBytesPerLine) {
        const int n = rows(y, pieces);
        for (int k = 0; k < n; ++k) {
            const TRowPiece& p = pieces[k];
            ConvertRow(p.src, dest + 4 * std::ptrdiff_t(p.x0), p.x1 - p.x0,
                       p.flip ? 0x00FFFFFFu : 0u);
        }
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}
