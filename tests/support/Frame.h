#pragma once
// The comparison's frame written out plainly, one client pixel at a time, from the pictures
// the test wrote and the plain mapping (ViewMapping.h): what every pixel-exact test of the
// window checks its back buffer (and what it exports) against.
//
// A client pixel shows the background outside the image's area; the dashed divider on its
// client column (row when the divider is horizontal) while that lies inside the client area;
// elsewhere what its side shows: the left side before the divider's column (above its row),
// the right side from it on. A side shows the image as loaded, its negative, the other image
// over the image's area, or their difference, each as ViewMapping.h maps it: point-sampled, or
// with Smooth below 100 % the mean of the picture's pixels the client pixel covers (the
// difference never averages: ShownDifference).

#include "Pixels.h"
#include "ViewMapping.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "ImageEnView.h"

#include <QImage>
#include <gtest/gtest.h>

// What one side of the divider shows.
enum class Shows { Negative, Image, Other, Difference };

struct TFrameWant {
    QImage image;      // the image as loaded
    QImage other = {}; // the other image (for Other and Difference)
    Shows left = Shows::Negative, right = Shows::Image;
    bool smooth = false; // the "Smooth" check box is on
};

// The divider's colour at offset k along it (rows when vertical): dashes of four.
inline TRGB24 DividerColor(int k) {
    return ((k / 4) % 2 == 0) ? split::LineColor1 : split::LineColor2;
}

// What side `s` shows at client pixel (x, y) inside the image's area.
inline TRGB24 SidePixel(const TImageEnView& view, const TFrameWant& f, Shows s, int x, int y) {
    const QImage& pic = s == Shows::Other ? f.other : f.image;
    const auto at = [&](int u, int v) {
        const TRGB24 c = ToRGB24(pic.pixel(u, v));
        return s == Shows::Negative ? Negated(c) : c;
    };
    if (s == Shows::Difference) {
        const auto of = [](const QImage& img) {
            return [&img](int i, int j) { return ToRGB24(img.pixel(i, j)); };
        };
        const auto diff = [](TRGB24 a, TRGB24 b) {
            const auto d = [](uint8_t p, uint8_t q) { return uint8_t(p > q ? p - q : q - p); };
            return TRGB24{d(a.b, b.b), d(a.g, b.g), d(a.r, b.r)};
        };
        return ShownDifference(view, x, y, f.other.width(), f.other.height(), of(f.image),
                               of(f.other), diff);
    }
    const int onto = s == Shows::Other ? pic.width() : 0,
              ontoRows = s == Shows::Other ? pic.height() : 0;
    if (f.smooth && view.Zoom() < 100) {
        const Covered u = *CoveredColumns(view, x, onto), v = *CoveredRows(view, y, ontoRows);
        return MeanOf(u.first, u.end, v.first, v.end, at);
    }
    return at(*ShownColumn(view, x, onto), *ShownRow(view, y, ontoRows));
}

// What client pixel (x, y) of the frame must be.
inline TRGB24 FramePixel(const TImageEnView& view, const split::TComparison& cmp,
                         const TFrameWant& f, int x, int y) {
    const bool turned = cmp.Horizontal;
    const int splitAt = turned ? view.YBmp2Scr(cmp.SplitPos) : view.XBmp2Scr(cmp.SplitPos);
    const int across = turned ? view.ClientHeight() : view.ClientWidth();
    const int along = turned ? y : x;
    if (splitAt > 0 && splitAt < across && along == splitAt) return DividerColor(turned ? x : y);
    if (!ShownColumn(view, x) || !ShownRow(view, y)) return ColorToRGB24(view.Background());
    return SidePixel(view, f, along < splitAt ? f.left : f.right, x, y);
}

// Every pixel of frame (the view's back buffer, or a picture of the same size read from what
// the window exported) against FramePixel; reports the first few that differ.
template <class FrameAt>
void ExpectFramePixels(const TImageEnView& view, const split::TComparison& cmp, const TFrameWant& f,
                       const FrameAt& frameAt) {
    int bad = 0;
    for (int y = 0; y < view.ClientHeight(); ++y)
        for (int x = 0; x < view.ClientWidth(); ++x) {
            const TRGB24 got = frameAt(x, y), want = FramePixel(view, cmp, f, x, y);
            if (got != want && ++bad <= 5)
                ADD_FAILURE() << "client pixel " << x << "," << y << ": b g r " << int(got.b) << " "
                              << int(got.g) << " " << int(got.r) << ", want " << int(want.b) << " "
                              << int(want.g) << " " << int(want.r) << " (divider at "
                              << cmp.SplitScr(view) << (cmp.Horizontal ? ", horizontal)" : ")");
        }
    EXPECT_EQ(bad, 0);
}

// The view's back buffer against the plain frame.
inline void ExpectFrame(TImageEnView& view, const split::TComparison& cmp, const TFrameWant& f) {
    const TBitmap& back = view.BackBuffer();
    ASSERT_EQ(back.Width(), view.ClientWidth());
    ASSERT_EQ(back.Height(), view.ClientHeight());
    ExpectFramePixels(view, cmp, f, [&](int x, int y) { return back.Pixel(x, y); });
}

// A picture the window made of its frame (an export, the clipboard's) against the plain frame.
inline void ExpectFrameImage(TImageEnView& view, const split::TComparison& cmp, const TFrameWant& f,
                             const QImage& picture) {
    ASSERT_EQ(picture.size(), QSize(view.ClientWidth(), view.ClientHeight()));
    ExpectFramePixels(view, cmp, f, [&](int x, int y) { return ToRGB24(picture.pixel(x, y)); });
}
