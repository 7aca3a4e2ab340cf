#pragma once
// What the window shows of a view: its part of the window's backing store (the offscreen
// platform keeps it as an image), in device pixels.

#include "ImageEnView.h"

#include <QBackingStore>
#include <QImage>
#include <QPaintEvent>

#include <cmath>

// The window's device pixels under view (ClientWidth() x ClientHeight()), as its last paint
// left them; null when the window keeps no image.
inline QImage WindowPixels(TImageEnView& view) {
    QBackingStore* store = view.backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return QImage();
    const QPoint at = view.mapTo(view.window(), QPoint());
    const double dpr = view.devicePixelRatioF();
    return static_cast<QImage*>(device)->copy(QRect(int(std::lround(at.x() * dpr)),
                                                    int(std::lround(at.y() * dpr)),
                                                    view.ClientWidth(), view.ClientHeight()));
}

// A view that keeps a copy of the window's pixels under it after each of its paints.
class ScreenProbeView : public TImageEnView {
public:
    QImage screen;

protected:
    void paintEvent(QPaintEvent* e) override {
        TImageEnView::paintEvent(e);
        screen = WindowPixels(*this);
    }
};
