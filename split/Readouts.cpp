#include "Comparison.h"

#include "ImageEnView.h"

#include <QLocale>
#include <QPoint>
#include <QStringList>
#include <cmath>
#include <optional>

namespace split {

namespace {

QString PixelText(char label, TRGB24 c, std::optional<uint8_t> alpha) {
    QString s = QString("%1 %2 %3 %4").arg(label).arg(c.r).arg(c.g).arg(c.b);
    if (alpha) s += QString(" %1").arg(*alpha);
    return s;
}

// The pixel of other that covers image pixel (x, y) of an image width x height, as the view
// samples it at 100 %.
QPoint Mapped(const TIEBitmap& other, int x, int y, int width, int height) {
    return QPoint(int(int64_t(x) * other.Width() / width),
                  int(int64_t(y) * other.Height() / height));
}

// The file's own values of bmp's pixel p, for a picture with precise samples: " (51234 0 17)",
// or " (0.7312 1.2500 0.0031)" for float; empty for one without.
QString PreciseText(const TIEBitmap& bmp, QPoint p) {
    if (!bmp.HasPrecise()) return QString();
    const int n = bmp.PreciseChannels();
    const size_t at = size_t(p.x()) * size_t(n);
    const uint8_t* row = bmp.PreciseRow(p.y());
    QStringList values;
    for (int c = 0; c < 3; ++c) {
        const size_t i = at + size_t(n == 1 ? 0 : c);
        values << (bmp.SampleDepth() == TSampleDepth::f32
                       ? QLocale::c().toString(double(reinterpret_cast<const float*>(row)[i]), 'f',
                                               4)
                       : QString::number(reinterpret_cast<const uint16_t*>(row)[i]));
    }
    return " (" + values.join(' ') + ")";
}

std::optional<uint8_t> AlphaAt(const TIEBitmap& bmp, QPoint p) {
    if (!bmp.HasAlphaChannel()) return std::nullopt;
    return bmp.AlphaScanLine(p.y())[p.x()];
}

} // namespace

QString TComparison::ZoomText(double zoom) {
    const QLocale c = QLocale::c();
    QString n;
    if (zoom < 1.0) {
        n = c.toString(zoom, 'g', 3);
    } else {
        // Rounding comes before the choice of decimals: 99.96 becomes 100 and prints as "100",
        // while 12.34 prints as "12.3".
        const double tenths = std::round(zoom * 10.0) / 10.0;
        n = c.toString(tenths, 'f', tenths == std::trunc(tenths) ? 0 : 1);
    }
    // The last % has no digit after it, so arg leaves it as text.
    return QString("Zoom %1 %").arg(n);
}

TComparison::TReadout TComparison::PointReadout(const TImageEnView& ieView, int X, int Y) const {
    // Side by side, the point under the pointer in whichever pane it is.
    if (ieView.PaneLayout() != TPaneLayout::One) {
        const auto hit = ieView.Panes().At(QPoint(X, Y));
        if (!hit) return {};
        X = hit->At.x();
        Y = hit->At.y();
    }
    const TRenderRects r = ieView.GetRenderRectangles();
    const bool inside = X >= r.xDst && X < r.xDst + r.dxDst && Y >= r.yDst && Y < r.yDst + r.dyDst;
    const TIEBitmap& shown = *ieView.IEBitmap();
    if (!inside || !OrgBitmap.HasPixels() || !shown.HasPixels()) return {};
    const int x = ieView.XScr2Bmp(X), y = ieView.YScr2Bmp(Y);
    // The view's image (the negative) and OrgBitmap have the same size once an image is open.
    if (x < 0 || y < 0 || x >= OrgBitmap.Width() || y >= OrgBitmap.Height() || x >= shown.Width() ||
        y >= shown.Height())
        return {};
    const auto side = [&](char label, const TSideContent& content) {
        const QPoint p(x, y);
        switch (content.Kind) {
        case TSideKind::Negative:
            return PixelText(label, shown.Pixel(x, y), AlphaAt(shown, p));
        case TSideKind::Image:
            return PixelText(label, OrgBitmap.Pixel(x, y), AlphaAt(OrgBitmap, p)) +
                   PreciseText(OrgBitmap, p);
        case TSideKind::Other: {
            const QPoint o = Mapped(Other.Bitmap, x, y, OrgBitmap.Width(), OrgBitmap.Height());
            return PixelText(label, Other.Bitmap.Pixel(o.x(), o.y()), AlphaAt(Other.Bitmap, o)) +
                   PreciseText(Other.Bitmap, o);
        }
        case TSideKind::Difference: {
            const QPoint o = Mapped(Other.Bitmap, x, y, OrgBitmap.Width(), OrgBitmap.Height());
            const TRGB24 a = OrgBitmap.Pixel(x, y), b = Other.Bitmap.Pixel(o.x(), o.y());
            const auto d = [](uint8_t u, uint8_t v) { return uint8_t(u > v ? u - v : v - u); };
            return PixelText(label, TRGB24{d(a.b, b.b), d(a.g, b.g), d(a.r, b.r)}, std::nullopt);
        }
        }
        return QString();
    };
    return {QString("x %1, y %2").arg(x).arg(y), side('L', LeftSide()), side('R', RightSide())};
}

} // namespace split
