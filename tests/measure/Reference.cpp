#include "Reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>

namespace reference {

namespace {
Px At(const TIEBitmap& b, int x, int y) {
    const TRGB24 c = b.Pixel(x, y);
    return Px{c.r, c.g, c.b, b.HasAlphaChannel() ? b.AlphaScanLine(y)[x] : 255};
}
} // namespace

Pair MakePair(const TIEBitmap& image, const TIEBitmap& other) {
    Pair p;
    p.w = image.Width();
    p.h = image.Height();
    p.alpha = image.HasAlphaChannel() || other.HasAlphaChannel();
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            p.a.push_back(At(image, x, y));
            p.b.push_back(
                At(other, int(long(x) * other.Width() / p.w), int(long(y) * other.Height() / p.h)));
        }
    return p;
}

int Channel(const Px& p, int c) {
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

int LargestDifference(const Px& p, const Px& q) {
    int m = 0;
    for (int c = 0; c < 4; ++c)
        m = std::max(m, std::abs(Channel(p, c) - Channel(q, c)));
    return m;
}

double ColorDelta(const Px& p, const Px& q, bool yOnly) {
    double r1 = p.r, g1 = p.g, b1 = p.b, a1 = p.a;
    double r2 = q.r, g2 = q.g, b2 = q.b, a2 = q.a;
    if (a1 == a2 && r1 == r2 && g1 == g2 && b1 == b2) return 0;
    const auto blend = [](double c, double a) { return 255 + (c - 255) * a; };
    if (a1 < 255) {
        a1 /= 255;
        r1 = blend(r1, a1);
        g1 = blend(g1, a1);
        b1 = blend(b1, a1);
    }
    if (a2 < 255) {
        a2 /= 255;
        r2 = blend(r2, a2);
        g2 = blend(g2, a2);
        b2 = blend(b2, a2);
    }
    const auto rgb2y = [](double r, double g, double b) {
        return r * 0.29889531 + g * 0.58662247 + b * 0.11448223;
    };
    const auto rgb2i = [](double r, double g, double b) {
        return r * 0.59597799 - g * 0.27417610 - b * 0.32180189;
    };
    const auto rgb2q = [](double r, double g, double b) {
        return r * 0.21147017 - g * 0.52261711 + b * 0.31114694;
    };
    const double y = rgb2y(r1, g1, b1) - rgb2y(r2, g2, b2);
    if (yOnly) return y;
    const double i = rgb2i(r1, g1, b1) - rgb2i(r2, g2, b2);
    const double k = rgb2q(r1, g1, b1) - rgb2q(r2, g2, b2);
    return 0.5053 * y * y + 0.299 * i * i + 0.1957 * k * k;
}

double WindowSsim(const Pair& p, int cx, int cy) {
    double g[11], sum = 0;
    for (int i = 0; i < 11; ++i)
        sum += g[i] = std::exp(-double((i - 5) * (i - 5)) / (2 * 1.5 * 1.5));
    const auto luma = [](const Px& q) { return 0.299 * q.r + 0.587 * q.g + 0.114 * q.b; };
    double mx = 0, my = 0, xx = 0, yy = 0, xy = 0;
    for (int j = 0; j < 11; ++j)
        for (int i = 0; i < 11; ++i) {
            const double w = g[i] * g[j] / (sum * sum);
            const double x = luma(p.A(cx - 5 + i, cy - 5 + j)),
                         y = luma(p.B(cx - 5 + i, cy - 5 + j));
            mx += w * x;
            my += w * y;
            xx += w * x * x;
            yy += w * y * y;
            xy += w * x * y;
        }
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    const double vx = xx - mx * mx, vy = yy - my * my, cov = xy - mx * my;
    return (2 * mx * my + c1) * (2 * cov + c2) / ((mx * mx + my * my + c1) * (vx + vy + c2));
}

double MeanSsim(const Pair& p) {
    double s = 0;
    long n = 0;
    for (int y = 5; y < p.h - 5; ++y)
        for (int x = 5; x < p.w - 5; ++x, ++n)
            s += WindowSsim(p, x, y);
    return s / double(n);
}

std::vector<Region> Regions(int w, int h, const std::vector<bool>& marked,
                            const std::vector<double>& value) {
    std::vector<int> label(marked.size(), -1);
    std::vector<Region> out;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            const size_t i0 = size_t(y0) * size_t(w) + size_t(x0);
            if (!marked[i0] || label[i0] >= 0) continue;
            Region r{x0, y0, x0, y0, 0, 0};
            std::deque<std::pair<int, int>> todo{{x0, y0}};
            label[i0] = int(out.size());
            while (!todo.empty()) {
                const auto [x, y] = todo.front();
                todo.pop_front();
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                r.x1 = std::min(r.x1, x);
                r.y1 = std::min(r.y1, y);
                r.x2 = std::max(r.x2, x);
                r.y2 = std::max(r.y2, y);
                ++r.pixels;
                r.max = std::max(r.max, value[i]);
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        const size_t n = size_t(ny) * size_t(w) + size_t(nx);
                        if (marked[n] && label[n] < 0) {
                            label[n] = int(out.size());
                            todo.emplace_back(nx, ny);
                        }
                    }
            }
            out.push_back(r);
        }
    std::stable_sort(out.begin(), out.end(), [](const Region& a, const Region& b) {
        if (a.max != b.max) return a.max > b.max;
        if (a.pixels != b.pixels) return a.pixels > b.pixels;
        if (a.y1 != b.y1) return a.y1 < b.y1;
        return a.x1 < b.x1;
    });
    return out;
}

} // namespace reference
