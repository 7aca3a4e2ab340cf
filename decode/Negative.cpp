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

} // namespace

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
