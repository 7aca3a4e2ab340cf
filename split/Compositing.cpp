#include "Comparison.h"

#include "Bitmap.h"
#include "ImageEnView.h"
#include "PixelOps.h"

#include <QLabel>
#include <QString>
#include <algorithm>
#include <cstring>

namespace split {

void TComparison::DrawBackBuffer(TImageEnView& ieView, QLabel& lblBox1) {
    int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    ieView.GetRenderRectangles(xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);

    TBitmap& cache = CacheBitmap;
    // A height change alone must render too, or rows below the old cache height would keep
    // the negative right of the divider.
    if (Dirty || cache.Width() != dxDst || cache.Height() != dyDst) {
        cache.SetSize(dxDst, dyDst);
        // Transparent pixels blend over the view's background, as on the view's own half,
        // and never over an earlier render. An opaque render covers the whole cache.
        const TIEBitmap& org = OrgBitmap;
        if (org.HasAlphaChannel() || !org.HasPixels() || dxSrc <= 0 || dySrc <= 0)
            FillRect(cache, 0, 0, dxDst, dyDst, ColorToRGB24(ieView.Background()));
        org.RenderToTBitmapEx(cache, 0, 0, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                              ieView.RenderFilter());
        Dirty = false;
        ++DirtyCount;
        // A new render may differ anywhere right of the divider.
        ieView.WidenRebuild();
    }
    // What this rebuild shows; outside it the back buffer keeps the last frame, which this
    // handler's own output there already was.
    const TRect area = ieView.RebuildRect();

    const int SplitX = ieView.XBmp2Scr(SplitPos);

    // Setting an unchanged text would still cost the label a relayout check at every paint.
    const QString caption = QString("DirtyCount = %1").arg(DirtyCount);
    if (lblBox1.text() != caption) lblBox1.setText(caption);

    // The copy clips source columns left of the cache anyway, so starting it at xDst gives the
    // same pixels and keeps SplitX - xDst from overflowing when the divider is far off.
    const int left = std::max({SplitX, xDst, area.Left});
    const int top = std::max(yDst, area.Top);
    const TRect dest{left, top, std::min(xDst + dxDst, area.Right),
                     std::min(yDst + cache.Height(), area.Bottom)};
    const TRect source{left - xDst, top - yDst, dest.Right - xDst, dest.Bottom - yDst};
    TBitmap& back = ieView.BackBuffer();
    back.Canvas().CopyRect(dest, cache.Canvas(), source);

    // The dashes count from the client area's top row: four rows LineColor1, four LineColor2.
    const int clientWidth = ieView.ClientWidth();
    if (SplitX > 0 && SplitX < clientWidth && SplitX < back.Width() && SplitX >= area.Left &&
        SplitX < area.Right) {
        const int rows = std::min({ieView.ClientHeight(), back.Height(), area.Bottom});
        for (int r = std::max(0, area.Top); r < rows; ++r) {
            const TRGB24& c = ((r >> 2) & 1) == 0 ? LineColor1 : LineColor2;
            std::memcpy(back.ScanLine(r) + 3 * std::ptrdiff_t(SplitX), &c, 3);
        }
    }
}

} // namespace split
