#pragma once
// The measures written out plainly, one pixel at a time, in double precision: what the tests
// check the library against. Nothing here shares code with the library.

#include "IEBitmap.h"

#include <array>
#include <vector>

namespace reference {

struct Px {
    int r = 0, g = 0, b = 0, a = 255;
};

// The pair on image's grid: other's pixel (floor(x * Wo / Wi), floor(y * Ho / Hi)).
struct Pair {
    int w = 0, h = 0;
    bool alpha = false;
    std::vector<Px> a, b;
    Px A(int x, int y) const { return a[size_t(y) * size_t(w) + size_t(x)]; }
    Px B(int x, int y) const { return b[size_t(y) * size_t(w) + size_t(x)]; }
};
Pair MakePair(const TIEBitmap& image, const TIEBitmap& other);

// Channel c (0 R, 1 G, 2 B, 3 A) of p.
int Channel(const Px& p, int c);
int LargestDifference(const Px& p, const Px& q);

// pixelmatch's colorDelta, as published (squared YIQ, blended over white).
double ColorDelta(const Px& p, const Px& q, bool yOnly = false);

// Mean SSIM of the windows wholly inside, and the SSIM of the window centred at (x, y).
double WindowSsim(const Pair& p, int x, int y);
double MeanSsim(const Pair& p);

struct Region {
    int x1, y1, x2, y2;
    long pixels;
    double max;
};
// Components of the marked pixels, two joined when at most 3 apart in both directions; value
// gives each marked pixel's difference. Sorted by max, pixels (both descending), top, left.
std::vector<Region> Regions(int w, int h, const std::vector<bool>& marked,
                            const std::vector<double>& value);

} // namespace reference
