#pragma once
// The view's mapping from client pixels to image pixels, written out plainly one pixel at a
// time: what the pixel-exact tests of the view and of the comparison check the screen against.
// The zoomed side is llround(size * Z / 100) client pixels long and starts at -view, or centred
// while it is shorter than the client; client pixel c at offset p into it shows image pixel
// floor(p * size / zoomed).

#include "ImageEnView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

// Offset of client pixel c into the zoomed side, or nothing where c shows the background.
inline std::optional<int64_t> ZoomedOffset(int c, int size, int client, double zoom, int view) {
    const int64_t zoomed = std::llround(size * (zoom / 100.0));
    const int64_t origin = zoomed < client ? (client - zoomed) / 2 : -int64_t(view);
    const int64_t p = int64_t(c) - origin;
    if (size <= 0 || p < 0 || p >= zoomed) return std::nullopt;
    return p;
}

// The image pixel (column or row) that client pixel c shows, or nothing for the background.
// onto: the pixels of a picture drawn over the image's area instead (a compared image); 0 for
// the image itself.
inline std::optional<int> ShownIndex(int c, int size, int client, double zoom, int view,
                                     int onto = 0) {
    const auto p = ZoomedOffset(c, size, client, zoom, view);
    if (!p) return std::nullopt;
    return int(*p * (onto > 0 ? onto : size) / std::llround(size * (zoom / 100.0)));
}

// The pixels [first, end) that client pixel c covers when the view reduces by area averaging:
// from the one shown there up to the one shown at the next client pixel, at least one. Nothing
// for the background; onto as for ShownIndex.
struct Covered {
    int first, end;
};
inline std::optional<Covered> CoveredRange(int c, int size, int client, double zoom, int view,
                                           int onto = 0) {
    const auto p = ZoomedOffset(c, size, client, zoom, view);
    if (!p) return std::nullopt;
    const int64_t zoomed = std::llround(size * (zoom / 100.0));
    const int64_t n = onto > 0 ? onto : size;
    const int first = int(*p * n / zoomed);
    return Covered{first, std::max(first + 1, int((*p + 1) * n / zoomed))};
}

// The same for a view's columns and rows, at its current geometry.
inline std::optional<int> ShownColumn(const TImageEnView& v, int c, int onto = 0) {
    return ShownIndex(c, v.IEBitmap()->Width(), v.ClientWidth(), v.Zoom(), v.ViewX(), onto);
}
inline std::optional<int> ShownRow(const TImageEnView& v, int r, int onto = 0) {
    return ShownIndex(r, v.IEBitmap()->Height(), v.ClientHeight(), v.Zoom(), v.ViewY(), onto);
}
inline std::optional<Covered> CoveredColumns(const TImageEnView& v, int c, int onto = 0) {
    return CoveredRange(c, v.IEBitmap()->Width(), v.ClientWidth(), v.Zoom(), v.ViewX(), onto);
}
inline std::optional<Covered> CoveredRows(const TImageEnView& v, int r, int onto = 0) {
    return CoveredRange(r, v.IEBitmap()->Height(), v.ClientHeight(), v.Zoom(), v.ViewY(), onto);
}

// The absolute difference of two pictures on the grid of the first (image, the image as
// loaded), other covering it as the view places it at 100 %: per channel |image(x, y) -
// other(floor(x * Wo / Wi), floor(y * Ho / Hi))|. What the difference side shows at client
// pixel (c, r): of the grid pixels the client pixel covers (one at 100 % and above), the one
// whose largest channel difference is largest, the first in row order on ties.
template <class Pixel, class Diff>
inline auto ShownDifference(const TImageEnView& v, int c, int r, int otherWidth, int otherHeight,
                            const Pixel& imagePixel, const Pixel& otherPixel, const Diff& diff)
    -> decltype(diff(imagePixel(0, 0), otherPixel(0, 0))) {
    const Covered cols = *CoveredColumns(v, c), rows = *CoveredRows(v, r);
    const int w = v.IEBitmap()->Width(), h = v.IEBitmap()->Height();
    decltype(diff(imagePixel(0, 0), otherPixel(0, 0))) best{};
    int bestKey = -1;
    for (int y = rows.first; y < std::min(rows.end, h); ++y)
        for (int x = cols.first; x < std::min(cols.end, w); ++x) {
            const auto d = diff(imagePixel(x, y), otherPixel(int(int64_t(x) * otherWidth / w),
                                                             int(int64_t(y) * otherHeight / h)));
            const int key = std::max({int(d.r), int(d.g), int(d.b)});
            if (key > bestKey) {
                bestKey = key;
                best = d;
            }
        }
    return best;
}
