#pragma once
// Pixel helpers the pixel-exact tests share: Qt's colours in the bitmaps' byte order, the
// negative, and the mean of an area as the smooth reduction defines it.

#include "IETypes.h"

#include <QColor>
#include <cstdint>

inline TRGB24 ToRGB24(QRgb c) {
    return TRGB24{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))};
}

inline TRGB24 Negated(TRGB24 c) {
    return TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
}

// The mean, each channel rounded half up, of at(u, v) over [x0, x1) x [y0, y1) (not empty).
template <class PixelAt> TRGB24 MeanOf(int x0, int x1, int y0, int y1, const PixelAt& at) {
    uint64_t s[3] = {0, 0, 0}, n = 0;
    for (int v = y0; v < y1; ++v)
        for (int u = x0; u < x1; ++u, ++n) {
            const TRGB24 c = at(u, v);
            s[0] += c.b;
            s[1] += c.g;
            s[2] += c.r;
        }
    return TRGB24{uint8_t((s[0] + n / 2) / n), uint8_t((s[1] + n / 2) / n),
                  uint8_t((s[2] + n / 2) / n)};
}
