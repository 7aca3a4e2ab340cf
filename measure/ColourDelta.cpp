#include "ColourDelta.h"

#include <array>
#include <cmath>
#include <numbers>

namespace measure {

namespace {

struct TRgb {
    double r, g, b;
};

// The colour on a white background, in 0 .. 255.
TRgb OverWhite(TRgba c) {
    if (c.a == kSampleMax) return TRgb{double(c.r), double(c.g), double(c.b)};
    const double a = c.a / 255.0;
    const auto blend = [a](double v) { return 255 + (v - 255) * a; };
    return TRgb{blend(c.r), blend(c.g), blend(c.b)};
}

double Y(const TRgb& c) {
    return c.r * 0.29889531 + c.g * 0.58662247 + c.b * 0.11448223;
}
double I(const TRgb& c) {
    return c.r * 0.59597799 - c.g * 0.27417610 - c.b * 0.32180189;
}
double Q(const TRgb& c) {
    return c.r * 0.21147017 - c.g * 0.52261711 + c.b * 0.31114694;
}

double Linear(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Linear-light sRGB in 0 .. 1 of a colour over white; 8-bit values from a table.
TRgb LinearOverWhite(TRgba c) {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = Linear(i / 255.0);
        return t;
    }();
    if (c.a == kSampleMax) return TRgb{table[c.r], table[c.g], table[c.b]};
    const TRgb w = OverWhite(c);
    return TRgb{Linear(w.r / 255), Linear(w.g / 255), Linear(w.b / 255)};
}

// OKLab with the toe-corrected lightness Lr in place of L.
TLab Oklab(TRgba c) {
    const TRgb v = LinearOverWhite(c);
    const double l = std::cbrt(0.4122214708 * v.r + 0.5363325363 * v.g + 0.0514459929 * v.b);
    const double m = std::cbrt(0.2119034982 * v.r + 0.6806995451 * v.g + 0.1073969566 * v.b);
    const double s = std::cbrt(0.0883024619 * v.r + 0.2817188376 * v.g + 0.6299787005 * v.b);
    const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    constexpr double k1 = 0.206, k2 = 0.03, k3 = (1 + k1) / (1 + k2);
    const double t = k3 * L - k1;
    return TLab{0.5 * (t + std::sqrt(t * t + 4 * k2 * k3 * L)),
                1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
                0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double HyAB(const TLab& x, const TLab& y) {
    return std::abs(x.L - y.L) + std::hypot(x.a - y.a, x.b - y.b);
}

double Degrees(double radians) {
    return radians * 180 / std::numbers::pi;
}
double Radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

// More than two of pixel (x1, y1)'s neighbours have exactly its colour (a pixel on the border
// counts one more).
bool HasManySiblings(const TNeighbourhood& n, int x1, int y1) {
    const int x0 = std::max(x1 - 1, 0), y0 = std::max(y1 - 1, 0);
    const int x2 = std::min(x1 + 1, n.width - 1), y2 = std::min(y1 + 1, n.height - 1);
    int zeroes = (x1 == x0 || x1 == x2 || y1 == y0 || y1 == y2) ? 1 : 0;
    const TRgba c = n.At(x1, y1);
    for (int x = x0; x <= x2; ++x)
        for (int y = y0; y <= y2; ++y) {
            if (x == x1 && y == y1) continue;
            if (n.At(x, y) == c) ++zeroes;
            if (zeroes > 2) return true;
        }
    return false;
}

} // namespace

double YiqDelta(TRgba a, TRgba b) {
    if (a == b) return 0;
    const TRgb p = OverWhite(a), q = OverWhite(b);
    const double y = Y(p) - Y(q), i = I(p) - I(q), k = Q(p) - Q(q);
    return 0.5053 * y * y + 0.299 * i * i + 0.1957 * k * k;
}

double YiqBrightnessDelta(TRgba a, TRgba b) {
    if (a == b) return 0;
    return Y(OverWhite(a)) - Y(OverWhite(b));
}

double OklabDistance(TRgba a, TRgba b) {
    if (a == b) return 0;
    static const double blackToWhite =
        HyAB(Oklab(TRgba{0, 0, 0, kSampleMax}),
             Oklab(TRgba{kSampleMax, kSampleMax, kSampleMax, kSampleMax}));
    return HyAB(Oklab(a), Oklab(b)) / blackToWhite;
}

TLab SrgbToLab(TRgba c) {
    const TRgb v = LinearOverWhite(c);
    // sRGB's primaries to XYZ; the white point is the image of (1, 1, 1), so white is exact.
    constexpr double m[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                {0.2126729, 0.7151522, 0.0721750},
                                {0.0193339, 0.1191920, 0.9503041}};
    double f[3];
    for (int i = 0; i < 3; ++i) {
        const double t =
            (m[i][0] * v.r + m[i][1] * v.g + m[i][2] * v.b) / (m[i][0] + m[i][1] + m[i][2]);
        constexpr double e = 6.0 / 29;
        f[i] = t > e * e * e ? std::cbrt(t) : t / (3 * e * e) + 4.0 / 29;
    }
    return TLab{116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// Sharma, Wu and Dalal's formulation, angles in degrees.
double Ciede2000(const TLab& x, const TLab& y) {
    const double pow25_7 = 6103515625.0; // 25^7
    const double cBar = (std::hypot(x.a, x.b) + std::hypot(y.a, y.b)) / 2;
    const double cBar7 = std::pow(cBar, 7);
    const double g = 0.5 * (1 - std::sqrt(cBar7 / (cBar7 + pow25_7)));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double c1 = std::hypot(a1, x.b), c2 = std::hypot(a2, y.b);
    const auto hue = [](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        const double h = Degrees(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);
    const double dL = y.L - x.L, dC = c2 - c1;
    double dh = 0;
    if (c1 * c2 != 0) {
        dh = h2 - h1;
        if (dh > 180)
            dh -= 360;
        else if (dh < -180)
            dh += 360;
    }
    const double dH = 2 * std::sqrt(c1 * c2) * std::sin(Radians(dh / 2));
    const double lBar = (x.L + y.L) / 2, cBarP = (c1 + c2) / 2;
    double hBar = h1 + h2;
    if (c1 * c2 != 0) {
        if (std::abs(h1 - h2) <= 180)
            hBar = (h1 + h2) / 2;
        else if (h1 + h2 < 360)
            hBar = (h1 + h2 + 360) / 2;
        else
            hBar = (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(Radians(hBar - 30)) + 0.24 * std::cos(Radians(2 * hBar)) +
                     0.32 * std::cos(Radians(3 * hBar + 6)) -
                     0.20 * std::cos(Radians(4 * hBar - 63));
    const double dTheta = 30 * std::exp(-std::pow((hBar - 275) / 25, 2));
    const double cBarP7 = std::pow(cBarP, 7);
    const double rC = 2 * std::sqrt(cBarP7 / (cBarP7 + pow25_7));
    const double l50 = (lBar - 50) * (lBar - 50);
    const double sL = 1 + 0.015 * l50 / std::sqrt(20 + l50);
    const double sC = 1 + 0.045 * cBarP, sH = 1 + 0.015 * cBarP * t;
    const double rT = -std::sin(Radians(2 * dTheta)) * rC;
    const double l = dL / sL, c = dC / sC, h = dH / sH;
    return std::sqrt(l * l + c * c + h * h + rT * c * h);
}

// The neighbours in pixelmatch's order (columns outer, rows inner): which of equally dark (or
// bright) neighbours is "the darkest" depends on it.
bool Antialiased(const TNeighbourhood& n, const TNeighbourhood& m, int x1) {
    const int y1 = n.y;
    const int x0 = std::max(x1 - 1, 0), y0 = std::max(y1 - 1, 0);
    const int x2 = std::min(x1 + 1, n.width - 1), y2 = std::min(y1 + 1, n.height - 1);
    int zeroes = (x1 == x0 || x1 == x2 || y1 == y0 || y1 == y2) ? 1 : 0;
    double min = 0, max = 0;
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    const TRgba c = n.At(x1, y1);
    for (int x = x0; x <= x2; ++x)
        for (int y = y0; y <= y2; ++y) {
            if (x == x1 && y == y1) continue;
            const double delta = YiqBrightnessDelta(c, n.At(x, y));
            if (delta == 0) {
                if (++zeroes > 2) return false;
            } else if (delta < min) {
                min = delta;
                minX = x;
                minY = y;
            } else if (delta > max) {
                max = delta;
                maxX = x;
                maxY = y;
            }
        }
    if (min == 0 || max == 0) return false;
    return (HasManySiblings(n, minX, minY) && HasManySiblings(m, minX, minY)) ||
           (HasManySiblings(n, maxX, maxY) && HasManySiblings(m, maxX, maxY));
}

double TMetricTest::Value(TRgba a, TRgba b) const {
    switch (metric_) {
    case TMetric::Channel:
        break;
    case TMetric::Yiq:
        return std::sqrt(YiqDelta(a, b) / kYiqMaxDelta);
    case TMetric::Oklab:
        return OklabDistance(a, b);
    case TMetric::De2000:
        return a == b ? 0 : Ciede2000(SrgbToLab(a), SrgbToLab(b));
    }
    return ChannelDifference(a, b);
}

bool TMetricTest::Over(TRgba a, TRgba b) const {
    // As the tools that use it compare: the squared delta against the squared threshold.
    if (metric_ == TMetric::Yiq) return YiqDelta(a, b) > yiqLimit_;
    return Value(a, b) > threshold_;
}

} // namespace measure
