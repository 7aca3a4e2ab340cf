#include "ViewGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kMaxZoomedSize = double(1 << 30);
// At most 1000 x 1000 client pixels for one image pixel: zooming further shows nothing new.
constexpr double kMaxPixelZoom = 100000.0;

// Rounds to nearest (halves away from zero) after clamping into a range llround can take.
int64_t RoundClamped(double v) {
    if (std::isnan(v)) return 0;
    return std::llround(std::clamp(v, -4.0e18, 4.0e18));
}

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t CeilDiv(int64_t a, int64_t b) {
    return -FloorDiv(-a, b);
}

// Zoomed size of an image side: llround(size * Z / 100).
int64_t ZoomedSize(int size, double zoom) {
    return RoundClamped(size * (zoom / 100.0));
}

// The geometry of one axis for an image of `size` pixels (0 for no image) in a client of
// `client` pixels at zoom and scroll position `view` (zoomed pixels, in range). dst depends only
// on the scroll position: -view while the zoomed image is at least as long as the client, the
// centring offset otherwise.
TViewAxis ComputeAxis(int size, int client, double zoom, int view) {
    TViewAxis a;
    if (size <= 0) {
        a.dst = std::max(client, 0) / 2;
        return a;
    }
    a.size = size;
    a.zoomed = ZoomedSize(size, zoom);
    a.dst = a.zoomed < client ? (client - a.zoomed) / 2 : -int64_t(view);
    return a;
}

int MaxView(int size, int client, double zoom) {
    if (size <= 0) return 0;
    return SaturateToInt(std::max<int64_t>(0, ZoomedSize(size, zoom) - client));
}

// The scroll position at zoom z2 that keeps the image point under client pixel p (at zoom z1,
// scroll v1) under p, as far as the scroll range allows. The point is the centre of p,
// u = (p + 0.5 - dst1) * size / zoomed1 in image columns; at z2 it lies at zoomed position
// u * zoomed2 / size, which is client position p + 0.5 for the scroll position
// u * zoomed2 / size - p - 0.5. Rounding that can put a neighbouring column under p; where
// the column under p at z1 is drawn at all at z2, the result is pulled into the scroll
// positions that show it there.
int AnchorView(int size, int client, double z1, int v1, double z2, int p) {
    const int maxView = MaxView(size, client, z2);
    if (maxView == 0) return 0;
    const TViewAxis old = ComputeAxis(size, client, z1, v1);
    const int64_t zoomed2 = ZoomedSize(size, z2);
    const double u = old.zoomed > 0 ? (p + 0.5 - double(old.dst)) * size / double(old.zoomed)
                                    : (p + 0.5 - double(old.dst)) * 100.0 / z1;
    int64_t v =
        RoundClamped(std::clamp(u * double(zoomed2) / size - p - 0.5, 0.0, double(maxView)));
    if (old.Inside(p)) {
        const int64_t t = old.SampleAt(p);
        // Scroll positions v with floor((p + v) * size / zoomed2) == t: [lo, hi).
        const int64_t lo = CeilDiv(t * zoomed2, size) - p;
        const int64_t hi = CeilDiv((t + 1) * zoomed2, size) - p;
        if (lo < hi) v = std::clamp(v, lo, hi - 1);
    }
    return int(std::clamp<int64_t>(v, 0, maxView));
}

} // namespace

int64_t TViewAxis::Scr2Bmp(int64_t c, double zoom) const {
    if (Inside(c)) return SampleAt(c);
    return TruncClamped(double(c - dst) * 100.0 / zoom);
}

int64_t TViewAxis::Bmp2Scr(int64_t x, double zoom) const {
    if (x >= 0 && x < size) return dst + CeilDiv(x * zoomed, size);
    return RoundClamped(double(x) * (zoom / 100.0)) + dst;
}

double MaxZoomFor(int side) {
    return std::min(kMaxZoomedSize * 100.0 / std::max(side, 1), kMaxPixelZoom);
}

TViewAxis TViewGeometry::Columns() const {
    return ComputeAxis(ImageWidth, ClientWidth, Zoom, ViewX);
}

TViewAxis TViewGeometry::Rows() const {
    return ComputeAxis(ImageHeight, ClientHeight, Zoom, ViewY);
}

TRenderRects TViewGeometry::GetRenderRectangles() const {
    const TViewAxis h = Columns(), v = Rows();
    return TRenderRects{.xDst = SaturateToInt(h.dst),
                        .yDst = SaturateToInt(v.dst),
                        .dxDst = SaturateToInt(h.zoomed),
                        .dyDst = SaturateToInt(v.zoomed),
                        .xSrc = 0,
                        .ySrc = 0,
                        .dxSrc = SaturateToInt(h.size),
                        .dySrc = SaturateToInt(v.size)};
}

TRect TViewGeometry::VisibleRect() const {
    const TViewAxis h = Columns(), v = Rows();
    const auto clip = [](int64_t c, int client) { return int(std::clamp<int64_t>(c, 0, client)); };
    return TRect{clip(h.dst, ClientWidth), clip(v.dst, ClientHeight),
                 clip(h.dst + h.zoomed, ClientWidth), clip(v.dst + v.zoomed, ClientHeight)};
}

int TViewGeometry::XBmp2Scr(int x) const {
    return SaturateToInt(Columns().Bmp2Scr(x, Zoom));
}

int TViewGeometry::YBmp2Scr(int y) const {
    return SaturateToInt(Rows().Bmp2Scr(y, Zoom));
}

int TViewGeometry::XScr2Bmp(int x) const {
    return SaturateToInt(Columns().Scr2Bmp(x, Zoom));
}

int TViewGeometry::YScr2Bmp(int y) const {
    return SaturateToInt(Rows().Scr2Bmp(y, Zoom));
}

int TViewGeometry::MaxViewX() const {
    return MaxView(ImageWidth, ClientWidth, Zoom);
}

int TViewGeometry::MaxViewY() const {
    return MaxView(ImageHeight, ClientHeight, Zoom);
}

TViewGeometry TViewGeometry::Clamped() const {
    TViewGeometry g = *this;
    g.Zoom = std::min(g.Zoom, g.MaxZoom());
    g.ViewX = std::clamp(g.ViewX, 0, g.MaxViewX());
    g.ViewY = std::clamp(g.ViewY, 0, g.MaxViewY());
    return g;
}

QPoint TViewGeometry::AnchoredView(double z, QPoint anchor) const {
    return QPoint(AnchorView(ImageWidth, ClientWidth, Zoom, ViewX, z, anchor.x()),
                  AnchorView(ImageHeight, ClientHeight, Zoom, ViewY, z, anchor.y()));
}

double TViewGeometry::FitZoom(bool stretchSmall) const {
    const double z =
        100.0 * std::min(double(ClientWidth) / ImageWidth, double(ClientHeight) / ImageHeight);
    return stretchSmall ? z : std::min(z, 100.0);
}

namespace {

// Each of two panes along a client side of `client` pixels: the separator and, for an even
// side, one more pixel lie between them.
int HalfPane(int client) {
    return std::max(client - 1, 0) / 2;
}

} // namespace

int TPanes::Width() const {
    return Layout == TPaneLayout::Columns ? HalfPane(ClientWidth) : ClientWidth;
}

int TPanes::Height() const {
    return Layout == TPaneLayout::Rows ? HalfPane(ClientHeight) : ClientHeight;
}

QPoint TPanes::Origin(int i) const {
    if (i == 0 || Layout == TPaneLayout::One) return QPoint(0, 0);
    return Layout == TPaneLayout::Columns ? QPoint(ClientWidth - Width(), 0)
                                          : QPoint(0, ClientHeight - Height());
}

TRect TPanes::Rect(int i) const {
    const QPoint o = Origin(i);
    return TRect{o.x(), o.y(), o.x() + Width(), o.y() + Height()};
}

int TPanes::Separator() const {
    switch (Layout) {
    case TPaneLayout::One:
        return -1;
    case TPaneLayout::Columns:
        return Width();
    case TPaneLayout::Rows:
        return Height();
    }
    return -1;
}

std::optional<TPanes::THit> TPanes::At(QPoint p) const {
    for (int i = 0; i < Count(); ++i) {
        const TRect r = Rect(i);
        if (p.x() >= r.Left && p.x() < r.Right && p.y() >= r.Top && p.y() < r.Bottom)
            return THit{i, p - Origin(i)};
    }
    return std::nullopt;
}

QPoint TPanes::ToPane(QPoint p) const {
    const bool second = Layout == TPaneLayout::Columns ? 2 * p.x() >= ClientWidth
                        : Layout == TPaneLayout::Rows  ? 2 * p.y() >= ClientHeight
                                                       : false;
    return p - Origin(second ? 1 : 0);
}
