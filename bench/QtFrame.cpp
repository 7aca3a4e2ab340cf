#include "QtFrame.h"

#include "BenchSupport.h"

#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "Parallel.h"

#include <QPainter>

#include <algorithm>

namespace bench {

namespace {

// Where the halves go at the view's geometry, the pictures left to the caller.
QPainterFrame Placement() {
    TImageEnView& view = View();
    const split::TComparison& c = Form().Comparison();
    const Rects r = GetRects();
    QPainterFrame f;
    f.splitX = std::clamp(view.XBmp2Scr(c.SplitPos), r.xDst, r.xDst + r.dxDst);
    const double splitSrc =
        std::clamp(double(c.SplitPos), double(r.xSrc), double(r.xSrc + r.dxSrc));
    f.leftDst = QRectF(r.xDst, r.yDst, f.splitX - r.xDst, r.dyDst);
    f.leftSrc = QRectF(r.xSrc, r.ySrc, splitSrc - r.xSrc, r.dySrc);
    f.rightDst = QRectF(f.splitX, r.yDst, r.xDst + r.dxDst - f.splitX, r.dyDst);
    f.rightSrc = QRectF(splitSrc, r.ySrc, r.xSrc + r.dxSrc - splitSrc, r.dySrc);
    f.background = QColor(QRgb(0xFF000000u | ((view.Background() & 0xFF) << 16) |
                               (view.Background() & 0xFF00) | ((view.Background() >> 16) & 0xFF)));
    return f;
}

// Rows [y0, y1) of the frame through p.
void DrawFrame(QPainter& p, const QPainterFrame& f, int width, int y0, int y1) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.fillRect(0, y0, width, y1 - y0, f.background);
    p.drawImage(f.leftDst, f.negative, f.leftSrc, Qt::NoFormatConversion);
    p.drawImage(f.rightDst, f.original, f.rightSrc, Qt::NoFormatConversion);
    for (int y = y0 - y0 % 4; y < y1; y += 4)
        p.fillRect(f.splitX, y, 1, 4, (y / 4) % 2 == 0 ? Qt::magenta : Qt::white);
}

} // namespace

QPainterFrame MakeQPainterFrame() {
    auto toQImage = [](const TIEBitmap& b) {
        const QImage wrap(b.ScanLine(0), b.Width(), b.Height(), qsizetype(b.RowLen()),
                          QImage::Format_BGR888);
        return wrap.convertToFormat(QImage::Format_RGB32);
    };
    QPainterFrame f = Placement();
    f.negative = toQImage(*View().IEBitmap());
    f.original = toQImage(Form().Comparison().OrgBitmap);
    return f;
}

QPainterFrame MakeReducedFrame(const QImage& negative, const QImage& original) {
    const Rects r = GetRects();
    QPainterFrame f = Placement();
    f.negative = negative;
    f.original = original;
    f.leftSrc = QRectF(0, 0, f.splitX - r.xDst, r.dyDst);
    f.rightSrc = QRectF(f.splitX - r.xDst, 0, r.xDst + r.dxDst - f.splitX, r.dyDst);
    return f;
}

void QPainterOnce(const QPainterFrame& f, QImage& store) {
    QPainter p(&store);
    DrawFrame(p, f, store.width(), 0, store.height());
}

void QPainterBanded(const QPainterFrame& f, QImage& store) {
    uchar* bits = store.bits();
    const qsizetype bpl = store.bytesPerLine();
    const int width = store.width();
    const QImage::Format format = store.format();
    ParallelFor(store.height(), RowsPerBand(4 * int64_t(width)), [&](int64_t y0, int64_t y1) {
        QImage band(bits + y0 * bpl, width, int(y1 - y0), bpl, format);
        QPainter p(&band);
        p.translate(0, -double(y0));
        DrawFrame(p, f, width, int(y0), int(y1));
    });
}

} // namespace bench
