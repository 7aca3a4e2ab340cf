#pragma once
// How far apart two colours are, in the units of the metrics that visual-regression tools use,
// and the anti-aliased-pixel detector they use with them. Colours are 8-bit sRGB with a
// straight (not premultiplied) alpha; a translucent colour is blended over white first, as
// those tools do.

#include "Measure.h"
#include "PairRows.h"

#include <algorithm>

namespace measure {

// The squared YIQ difference of Kotsarenko and Ramos as pixelmatch (before version 8) and odiff
// compute it: 0 for equal colours, at most about 35215 (black against white). A tool's
// threshold t (0 to 1) counts a pixel when this exceeds 35215 * t * t.
double YiqDelta(TRgba a, TRgba b);
// YIQ's brightness alone, Y(a) - Y(b) (signed): what the anti-aliasing detector compares.
double YiqBrightnessDelta(TRgba a, TRgba b);
// The largest possible YiqDelta, which the 0 to 1 scale is taken against.
constexpr double kYiqMaxDelta = 35215;

// The HyAB distance |dLr| + sqrt(da^2 + db^2) in OKLab with the lightness estimate Lr of
// Ottosson's toe function, divided by the distance of black and white: 0 to about 1.
double OklabDistance(TRgba a, TRgba b);

struct TLab {
    double L, a, b;
};
// CIELAB of an sRGB colour (alpha blended over white first), D65 white: white is
// (100, 0, 0).
TLab SrgbToLab(TRgba c);
// CIEDE2000 with kL = kC = kH = 1, in delta-E-00 units.
double Ciede2000(const TLab& x, const TLab& y);

// Rows y - 2 .. y + 2 of one picture on the grid, around row y (null outside the picture).
struct TNeighbourhood {
    const TRgba* rows[5];
    int y, width, height;
    TRgba At(int px, int py) const { return rows[py - y + 2][px]; }
};

// Whether pixel (x, n.y) of picture n lies on an anti-aliased edge, by Vysniauskas's detector
// (2009) as pixelmatch implements it: among its eight neighbours at most two have its
// brightness, some are darker and some brighter, and the darkest or the brightest of them has
// more than two neighbours of exactly its colour in both n and m (the other picture, on the
// same grid).
bool Antialiased(const TNeighbourhood& n, const TNeighbourhood& m, int x);

// A pixel's largest channel difference, alpha included.
inline int ChannelDifference(TRgba a, TRgba b) {
    const auto d = [](int u, int v) { return u > v ? u - v : v - u; };
    return std::max(std::max(d(a.r, b.r), d(a.g, b.g)), std::max(d(a.b, b.b), d(a.a, b.a)));
}

// The difference of a pair of pixels in one metric, and whether it is over a threshold
// (TOptions::Threshold).
class TMetricTest {
public:
    TMetricTest(TMetric metric, double threshold)
        : metric_(metric), threshold_(threshold), yiqLimit_(kYiqMaxDelta * threshold * threshold) {}
    TMetric Metric() const { return metric_; }
    double Value(TRgba a, TRgba b) const;
    bool Over(TRgba a, TRgba b) const;

private:
    TMetric metric_;
    double threshold_, yiqLimit_;
};

} // namespace measure
