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
    // The cache holds the visible image only: the render rectangles can be far larger.
    const TRect shown = ieView.VisibleRect();

    TBitmap& cache = CacheBitmap;
    // A height change alone must render too, or rows below the old cache height would keep
    // the negative right of the divider.
    const bool render = Dirty || cache.Width() != shown.Width() || cache.Height() != shown.Height();
    if (render) {
        cache.SetSize(shown.Width(), shown.Height());
        // Transparent pixels blend over the view's background, as on the view's own half,
        // and never over an earlier render. An opaque render covers the whole cache.
        const TIEBitmap& org = OrgBitmap;
        if (org.HasAlphaChannel() || !org.HasPixels() || dxSrc <= 0 || dySrc <= 0)
            FillRect(cache, 0, 0, cache.Width(), cache.Height(), ColorToRGB24(ieView.Background()));
        org.RenderToTBitmapEx(cache, xDst - shown.Left, yDst - shown.Top, dxDst, dyDst, xSrc, ySrc,
                              dxSrc, dySrc, ieView.RenderFilter());
        Dirty = false;
        ++DirtyCount;
        // A new render may differ anywhere right of the divider.
        ieView.WidenRebuild();
    }
    RenderSides(ieView, render);
    // What this rebuild shows; outside it the back buffer keeps the last frame, which this
    // handler's own output there already was.
    const TRect area = ieView.RebuildRect();

    const int split = SplitScr(ieView);

    // Setting an unchanged text would still cost the label a relayout check at every paint.
    const QString caption = QString("DirtyCount = %1").arg(DirtyCount);
    if (lblBox1.text() != caption) lblBox1.setText(caption);

    TBitmap& back = ieView.BackBuffer();
    // Copies the part of a side's cache from `from` to `to` (client columns, rows when the
    // divider is horizontal) that this rebuild shows. The copy clips source pixels outside the
    // cache anyway, so starting it at the visible image's edge gives the same pixels and keeps
    // split - shown.Left from overflowing when the divider is far off. A side without a cache
    // shows the view's own drawing, which the rebuild has restored.
    const auto copyPart = [&](TBitmap* src, int from, int to) {
        if (!src) return;
        int left = std::max(shown.Left, area.Left), top = std::max(shown.Top, area.Top);
        int right = std::min(shown.Right, area.Right);
        int bottom = std::min(shown.Top + src->Height(), area.Bottom);
        if (Horizontal) {
            top = std::max(top, from);
            bottom = std::min(bottom, to);
        } else {
            left = std::max(left, from);
            right = std::min(right, to);
        }
        const TRect dest{left, top, right, bottom};
        const TRect source{left - shown.Left, top - shown.Top, right - shown.Left,
                           bottom - shown.Top};
        back.Canvas().CopyRect(dest, src->Canvas(), source);
    };
    copyPart(CacheOf(RightSide()), split, Horizontal ? shown.Bottom : shown.Right);
    copyPart(CacheOf(LeftSide()), Horizontal ? shown.Top : shown.Left, split);

    if (Horizontal) {
        if (split > 0 && split < ieView.ClientHeight() && split < back.Height() &&
            split >= area.Top && split < area.Bottom) {
            uint8_t* row = back.ScanLine(split);
            const int cols = std::min({ieView.ClientWidth(), back.Width(), area.Right});
            for (int c = std::max(0, area.Left); c < cols; ++c) {
                const TRGB24& col = ((c >> 2) & 1) == 0 ? LineColor1 : LineColor2;
                std::memcpy(row + 3 * std::ptrdiff_t(c), &col, 3);
            }
        }
        return;
    }
    const int clientWidth = ieView.ClientWidth();
    if (split > 0 && split < clientWidth && split < back.Width() && split >= area.Left &&
        split < area.Right) {
        const int rows = std::min({ieView.ClientHeight(), back.Height(), area.Bottom});
        for (int r = std::max(0, area.Top); r < rows; ++r) {
            const TRGB24& c = ((r >> 2) & 1) == 0 ? LineColor1 : LineColor2;
            std::memcpy(back.ScanLine(r) + 3 * std::ptrdiff_t(split), &c, 3);
        }
    }
}

} // namespace split
