#include "Fixtures.h"

#include <cmath>
#include <map>
#include <random>

namespace fixtures {

TIEBitmap Photo(int w, int h, uint32_t seed) {
    TIEBitmap b(w, h, TIEPixelFormat::ie24RGB);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / std::max(1, w - 1), v = double(y) / std::max(1, h - 1);
            const int r = int(40 + 180 * u) + grain(rng);
            const int g = int(60 + 120 * v + 40 * std::sin(x * 0.7)) + grain(rng);
            const int bl = int(200 - 150 * u * v) + grain(rng);
            Set(b, x, y, std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(bl, 0, 255));
        }
    return b;
}

TIEBitmap Noise(int w, int h, uint32_t seed) {
    TIEBitmap b(w, h, TIEPixelFormat::ie24RGB);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < size_t(w) * 3; ++i)
            b.ScanLine(y)[i] = uint8_t(rng());
    return b;
}

TIEBitmap Copy(const TIEBitmap& b) {
    TIEBitmap c;
    c.Assign(b);
    return c;
}

void Set(TIEBitmap& b, int x, int y, int r, int g, int bl) {
    uint8_t* p = b.ScanLine(y) + 3 * x;
    p[0] = uint8_t(bl);
    p[1] = uint8_t(g);
    p[2] = uint8_t(r);
}

void Fill(TIEBitmap& b, int x0, int y0, int x1, int y1, int r, int g, int bl) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            Set(b, x, y, r, g, bl);
}

TIEBitmap Converted(const TIEBitmap& b, TIEPixelFormat pf) {
    TIEBitmap c(b.Width(), b.Height(), pf);
    std::map<uint32_t, int> palette;
    if (pf == TIEPixelFormat::ie8p) {
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const TRGB24 p = b.Pixel(x, y);
                const uint32_t k = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
                if (!palette.count(k) && palette.size() < 256) {
                    const int i = int(palette.size());
                    palette[k] = i;
                    c.Palette()[size_t(i)] = p;
                }
            }
    }
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* row = c.ScanLine(y);
        if (pf == TIEPixelFormat::ie1g) std::fill_n(row, c.RowLen(), uint8_t(0));
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB24 p = b.Pixel(x, y);
            switch (pf) {
            case TIEPixelFormat::ie1g:
                if (p.g >= 128) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                break;
            case TIEPixelFormat::ie8g:
                row[x] = p.g;
                break;
            case TIEPixelFormat::ie8p: {
                const uint32_t k = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
                row[x] = uint8_t(palette.count(k) ? palette[k] : p.g);
                break;
            }
            case TIEPixelFormat::ie24RGB:
                row[3 * x] = p.b;
                row[3 * x + 1] = p.g;
                row[3 * x + 2] = p.r;
                break;
            case TIEPixelFormat::ie32RGB:
                row[4 * x] = p.b;
                row[4 * x + 1] = p.g;
                row[4 * x + 2] = p.r;
                row[4 * x + 3] = uint8_t(x * 7); // not alpha: must not count
                break;
            }
        }
    }
    if (b.HasAlphaChannel()) {
        c.AddAlphaChannel();
        for (int y = 0; y < b.Height(); ++y)
            std::copy_n(b.AlphaScanLine(y), b.Width(), c.AlphaScanLine(y));
    }
    return c;
}

} // namespace fixtures
