#include "Comparison.h"

#include "ImageEnView.h"

#include <QLocale>
#include <cmath>

namespace split {

namespace {

QString PixelText(char side, const TIEBitmap& bmp, int x, int y) {
    const TRGB24 c = bmp.Pixel(x, y);
    QString s = QString("%1 %2 %3 %4").arg(side).arg(c.r).arg(c.g).arg(c.b);
    if (bmp.HasAlphaChannel()) s += QString(" %1").arg(bmp.AlphaScanLine(y)[x]);
    return s;
}

} // namespace

QString TComparison::ZoomText(double zoom) {
    const QLocale c = QLocale::c();
    QString n;
    if (zoom < 1.0) {
        n = c.toString(zoom, 'g', 3);
    } else {
        const double tenths = std::round(zoom * 10.0) / 10.0;
        n = c.toString(tenths, 'f', tenths == std::trunc(tenths) ? 0 : 1);
    }
    return QString("Zoom %1 %").arg(n);
}

TComparison::TReadout TComparison::PointReadout(const TImageEnView& ieView, int X, int Y) const {
    const TRenderRects r = ieView.GetRenderRectangles();
    const bool inside = X >= r.xDst && X < r.xDst + r.dxDst && Y >= r.yDst && Y < r.yDst + r.dyDst;
    const TIEBitmap& shown = *ieView.IEBitmap();
    if (!inside || !OrgBitmap.HasPixels() || !shown.HasPixels()) return {};
    const int x = ieView.XScr2Bmp(X), y = ieView.YScr2Bmp(Y);
    // The view's image and OrgBitmap have the same size once an image is open.
    if (x < 0 || y < 0 || x >= OrgBitmap.Width() || y >= OrgBitmap.Height() || x >= shown.Width() ||
        y >= shown.Height())
        return {};
    return {QString("x %1, y %2").arg(x).arg(y), PixelText('L', shown, x, y),
            PixelText('R', OrgBitmap, x, y)};
}

} // namespace split
