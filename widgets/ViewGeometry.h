#pragma once
// The image view's whole geometry, as plain values and pure functions: drawing, every hit test,
// the wheel's anchoring and an owner's renders all come from here, so they agree.
//
// Units: image pixels (columns and rows of the view's image, 0 = left, top); client pixels
// (device pixels of the view's client area, 0 = left, top); zoomed pixels (client pixels along
// the zoomed image, 0 = its first column or row).
//
// The geometry is the zoom Z in percent (> 0), the image's size W x H (0 x 0: no image), the
// client's size, and the scroll position (ViewX, ViewY) in zoomed pixels. The zoomed width is
// Zw = llround(W * Z / 100). Invariant: 0 <= ViewX <= max(0, Zw - ClientWidth), rows alike
// (the view keeps it; Clamped() restores it). The zoomed image starts at client column
// x0 = -ViewX, or centred, x0 = (ClientWidth - Zw) / 2, while Zw < ClientWidth; client column c
// inside [x0, x0 + Zw) shows image column floor((c - x0) * W / Zw). That one mapping holds at
// every zoom and depends on the scroll position only through x0, so scrolling by one client
// pixel moves the whole picture by exactly one.

#include "IETypes.h"

#include <QPoint>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>

// v within int's range.
inline int SaturateToInt(int64_t v) {
    return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}
// v truncated toward zero after clamping into a range that int64_t holds (NaN: 0).
inline int64_t TruncClamped(double v) {
    if (std::isnan(v)) return 0;
    return int64_t(std::trunc(std::clamp(v, -4.0e18, 4.0e18)));
}

// One axis of the geometry (columns; rows alike): the whole zoomed image, `zoomed` client pixels
// long, starts at client pixel dst; client pixel c inside it shows image pixel
// floor((c - dst) * size / zoomed).
struct TViewAxis {
    int64_t dst = 0, zoomed = 0, size = 0;

    bool Inside(int64_t c) const { return c >= dst && c < dst + zoomed; }
    // The image pixel that the point sampler draws at client pixel c, for Inside(c).
    int64_t SampleAt(int64_t c) const { return (c - dst) * size / zoomed; }
    // Client pixel -> the image pixel drawn there inside; outside, (c - dst) * 100 / Z
    // truncated toward zero, not clamped.
    int64_t Scr2Bmp(int64_t c, double zoom) const;
    // Image pixel -> the first client pixel whose sample is that pixel or a later one (below
    // 100 % some pixels are drawn nowhere); outside the image llround(x * Z / 100) + dst.
    int64_t Bmp2Scr(int64_t x, double zoom) const;
};

// The zoom beyond which nothing new can be shown, for an image whose larger side is `side`
// pixels: the zoomed image's larger side stays at most 2^30 pixels (so every client and zoomed
// coordinate fits 32 bits), and one image pixel covers at most 1000 x 1000 client pixels.
double MaxZoomFor(int side);

struct TViewGeometry {
    int ImageWidth = 0, ImageHeight = 0;
    int ClientWidth = 0, ClientHeight = 0;
    double Zoom = 100.0;
    int ViewX = 0, ViewY = 0;

    TViewAxis Columns() const;
    TViewAxis Rows() const;
    // The mapping as sampler rectangles: the whole image (xSrc = ySrc = 0, dxSrc = W, dySrc = H)
    // onto the zoomed image's extent (xDst = x0, dxDst = Zw; rows alike), which can be far
    // larger than the client area and start left of it. All zero sizes without an image.
    TRenderRects GetRenderRectangles() const;
    // The client pixels the image covers: the rectangles' destination clipped to the client.
    TRect VisibleRect() const;
    // Image column (row) -> client column (row) and back; see TViewAxis. Saturated to int.
    int XBmp2Scr(int x) const;
    int YBmp2Scr(int y) const;
    int XScr2Bmp(int x) const;
    int YScr2Bmp(int y) const;

    double MaxZoom() const { return MaxZoomFor(std::max({ImageWidth, ImageHeight, 1})); }
    // The largest scroll positions: the zoomed image beyond the client area, or 0.
    int MaxViewX() const;
    int MaxViewY() const;
    // The zoom pulled to MaxZoom() and the scroll position into range.
    TViewGeometry Clamped() const;
    // The scroll position at zoom z (keeping everything else) that keeps the image point under
    // client pixel anchor where it is, as far as the scroll range allows.
    QPoint AnchoredView(double z, QPoint anchor) const;
    // The zoom that fits the whole image into the client area: 100 * min(ClientWidth / W,
    // ClientHeight / H), not rounded, at most 100 unless stretchSmall.
    double FitZoom(bool stretchSmall) const;
};

// How the view's client area is divided into panes that show the image at one geometry, whose
// client is a pane: one pane is the whole client area (the geometry's client pixels are then
// the view's); two panes, left and right (Columns) or above and below (Rows), are of equal
// size, (ClientWidth - 1) / 2 columns (rows) each at the left (top) and right (bottom) edges,
// with the separator's column (row) right after the first and, where the client has an even
// number of columns (rows), one more column (row) beside it that no pane covers. Pane pixels
// count from a pane's top-left corner; the same pane pixel of both panes shows the same image
// point.
enum class TPaneLayout { One, Columns, Rows };

struct TPanes {
    TPaneLayout Layout = TPaneLayout::One;
    int ClientWidth = 0, ClientHeight = 0;

    int Count() const { return Layout == TPaneLayout::One ? 1 : 2; }
    // Each pane's size in client pixels.
    int Width() const;
    int Height() const;
    // Pane i's top-left client pixel, and its client pixels (0 <= i < Count()).
    QPoint Origin(int i) const;
    TRect Rect(int i) const;
    // The separator's client column (Columns) or row (Rows); -1 for one pane.
    int Separator() const;
    // The pane that holds client pixel p, and p in its pane pixels; nothing outside the panes.
    struct THit {
        int Pane;
        QPoint At;
    };
    std::optional<THit> At(QPoint p) const;
    // Client pixel p in the pane pixels of the pane that holds it or, between and beside the
    // panes, of the nearer one (an anchor for zooming).
    QPoint ToPane(QPoint p) const;
};
