#include "PixelOps.h"

#include "Parallel.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Rows per band: enough work per band that handing it to another thread pays.
int64_t RowsPerBand(int64_t bytesPerRow) {
    return std::max<int64_t>(1, (256 * 1024) / std::max<int64_t>(1, bytesPerRow));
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

void FillRect(TBitmap& bmp, int x0, int y0, int x1, int y1, TRGB24 c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, bmp.Width());
    y1 = std::min(y1, bmp.Height());
    if (x0 >= x1 || y0 >= y1) return;
    const size_t n = size_t(x1 - x0);
    ParallelFor(y1 - y0, RowsPerBand(int64_t(n) * 3), [&](int64_t b, int64_t e) {
        uint8_t* first = bmp.ScanLine(int(y0 + b)) + 3 * size_t(x0);
        for (size_t i = 0; i < n; ++i) {
            first[3 * i] = c.b;
            first[3 * i + 1] = c.g;
            first[3 * i + 2] = c.r;
        }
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
        for (int64_t j = b; j < e; ++j) {
            const uint8_t* s = src.ScanLine(r.top() + int(j)) + 3 * size_t(r.left());
            uchar* d = dest + j * destBytesPerLine;
            // Four bytes read at a time give blue, green, red and one byte of the next pixel,
            // which the alpha byte replaces; the last pixel is read bytewise so that no read
            // leaves the row.
            int i = 0;
            if constexpr (std::endian::native == std::endian::little)
                for (; i < n - 1; ++i) {
                    uint32_t v;
                    std::memcpy(&v, s + 3 * size_t(i), 4);
                    v |= 0xFF000000u;
#if defined(__SSE2__)
                    // Nothing here reads the window's pixels back: streaming stores spare
                    // reading each cache line in before it is overwritten.
                    _mm_stream_si32(reinterpret_cast<int*>(d + 4 * size_t(i)), int(v));
#else
                    std::memcpy(d + 4 * size_t(i), &v, 4);
#endif
                }
            for (; i < n; ++i) {
                const uint8_t* p = s + 3 * size_t(i);
                const uint32_t v = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                std::memcpy(d + 4 * size_t(i), &v, 4);
            }
        }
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
