#include "Negative.h"

#include "Parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// 255 - v is v with every bit flipped: eight bytes at a time, then the rest one by one.
void FlipBytes(uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        v = ~v;
        std::memcpy(p + i, &v, 8);
    }
    for (; i < n; ++i)
        p[i] = uint8_t(~p[i]);
}

void NegateRow(TIEBitmap& bmp, int y, int w) {
    uint8_t* row = bmp.ScanLine(y);
    switch (bmp.PixelFormat()) {
    case TIEPixelFormat::ie1g:
        FlipBytes(row, size_t(w + 7) / 8);
        break;
    case TIEPixelFormat::ie8g:
        FlipBytes(row, size_t(w));
        break;
    case TIEPixelFormat::ie24RGB:
        FlipBytes(row, 3 * size_t(w));
        break;
    case TIEPixelFormat::ie32RGB:
        for (int x = 0; x < w; ++x) {
            uint8_t* p = row + 4 * x;
            p[0] = uint8_t(255 - p[0]);
            p[1] = uint8_t(255 - p[1]);
            p[2] = uint8_t(255 - p[2]);
        }
        break;
    case TIEPixelFormat::ie8p:
        break;
    }
}

// dst row y = the negative of src row y; the row bytes past the pixels are left alone.
void NegateRowInto(const TIEBitmap& src, TIEBitmap& dst, int y, int w) {
    const uint8_t* from = src.ScanLine(y);
    uint8_t* to = dst.ScanLine(y);
    switch (src.PixelFormat()) {
    case TIEPixelFormat::ie1g:
    case TIEPixelFormat::ie8g:
    case TIEPixelFormat::ie24RGB: {
        const size_t n = (size_t(w) * size_t(BitsPerPixel(src.PixelFormat())) + 7) / 8;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, from + i, 8);
            v = ~v;
            std::memcpy(to + i, &v, 8);
        }
        for (; i < n; ++i)
            to[i] = uint8_t(~from[i]);
        break;
    }
    case TIEPixelFormat::ie32RGB:
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = from + 4 * x;
            uint8_t* q = to + 4 * x;
            q[0] = uint8_t(255 - p[0]);
            q[1] = uint8_t(255 - p[1]);
            q[2] = uint8_t(255 - p[2]);
            q[3] = p[3];
        }
        break;
    case TIEPixelFormat::ie8p:
        std::memcpy(to, from, size_t(w));
        break;
    }
    if (src.HasAlphaChannel()) std::memcpy(dst.AlphaScanLine(y), src.AlphaScanLine(y), size_t(w));
}

} // namespace

TIEBitmap NegativeCopy(const TIEBitmap& src, TProgress* progress) {
    TIEBitmap dst(src.Width(), src.Height(), src.PixelFormat());
    if (src.HasAlphaChannel()) dst.AddAlphaChannel();
    dst.Palette() = src.Palette();
    if (src.PixelFormat() == TIEPixelFormat::ie8p)
        for (TRGB24& c : dst.Palette())
            c = TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
    const int w = src.Width(), h = src.Height();
    if (!src.HasPixels()) return dst;
    // Chunks of about 16 MiB, each shared across cores in bands of about 1 MiB; progress and
    // cancellation between chunks, on this thread.
    const int64_t row = int64_t(src.RowLen()) + (src.HasAlphaChannel() ? w : 0);
    const int64_t rowsPerBand = std::max<int64_t>(1, (int64_t(1) << 20) / row);
    const int64_t rowsPerChunk = std::max<int64_t>(1, (int64_t(16) << 20) / row);
    for (int64_t y0 = 0; y0 < h; y0 += rowsPerChunk) {
        const int64_t n = std::min<int64_t>(rowsPerChunk, h - y0);
        ParallelFor(n, rowsPerBand, [&](int64_t b, int64_t e) {
            for (int64_t y = y0 + b; y < y0 + e; ++y)
                NegateRowInto(src, dst, int(y), w);
        });
        if (progress) progress->Rows(y0 + n, h);
    }
    return dst;
}

void NegativeBitmap(TIEBitmap& bmp) {
    if (bmp.PixelFormat() == TIEPixelFormat::ie8p) {
        for (TRGB24& c : bmp.Palette())
            c = TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
        return;
    }
    if (!bmp.HasPixels()) return;
    const int w = bmp.Width();
    // Rows are independent: bands of about 1 MiB go to several cores.
    const int64_t rowsPerBand = std::max<int64_t>(1, (int64_t(1) << 20) / int64_t(bmp.RowLen()));
    ParallelFor(bmp.Height(), rowsPerBand, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y)
            NegateRow(bmp, int(y), w);
    });
}
