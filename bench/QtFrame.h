#pragma once
// The comparison's frame as a Qt program would draw it by hand with QPainter: the baselines
// that show what Qt's own drawing costs, and the checks that compare Qt's frame with the
// window's.

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace bench {

// What one frame draws, set up once per geometry: both halves' pictures, and where each goes.
struct QPainterFrame {
    QImage negative, original;
    QRectF leftDst, leftSrc, rightDst, rightSrc;
    int splitX = 0; // the divider's client column
    QColor background;
};

// The frame of the view's present geometry and divider, from both pictures in the format
// QImage decodes a photograph into (RGB32; converted here, once).
QPainterFrame MakeQPainterFrame();
// The same frame from pictures already at the frame's scale (reduced to the image's extent in
// the view, dxDst x dyDst): each half drawn one to one.
QPainterFrame MakeReducedFrame(const QImage& negative, const QImage& original);

// The frame by one QPainter on this thread, straight into store (the backing store's format,
// client size): background, both halves scaled with nearest sampling, the dashed line.
void QPainterOnce(const QPainterFrame& f, QImage& store);
// The same frame by one QPainter per band of rows, on the program's threads (bands as its own
// loops take them), each painting an image over its band's rows of store.
void QPainterBanded(const QPainterFrame& f, QImage& store);

} // namespace bench
