/*
 * Builds the window the view tests run in and feeds the view coded images and synthetic input.
 * DecodePixel undoes CodeOf, so a pixel read back names its image column and row. Input goes
 * through sendEvent, so the view has handled it when a Send call returns, whereas requested
 * repaints wait for Flush or Paint.
 */
#include "ViewFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

TRGB24 CodeOf(int x, int y) {
    // Example: (300, 260) gives blue 44, green 0x11 and red 4. Each coordinate has 12 bits, so
    // 4096 would repeat 0.
    return TRGB24{uint8_t(x & 0xFF), uint8_t(((x >> 8) & 0xF) | (((y >> 8) & 0xF) << 4)),
                  uint8_t(y & 0xFF)};
}

std::optional<Decoded> DecodePixel(TRGB24 c) {
    // Pixel (48, 816) codes to 0x303030 too and would read as background.
    if (c == ColorToRGB24(kBackground)) return std::nullopt;
    return Decoded{c.b | ((c.g & 0xF) << 8), c.r | ((c.g >> 4) << 8)};
}

void ViewTest::SetUp() {
    window = std::make_unique<QWidget>();
    window->resize(kClientWidth + 100, kClientHeight + 50);
    view = new TImageEnView(window.get());
    view->setGeometry(0, 0, kClientWidth, kClientHeight);
    button = new QPushButton("Open...", window.get());
    button->setGeometry(kClientWidth + 5, 5, 80, 25);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::setActiveWindow(window.get());
    button->setFocus();
    Flush();
}

void ViewTest::TearDown() {
    // The window owns the view, so the recording handlers, which append to events, are gone before
    // the fixture's members are destroyed.
    window.reset();
    // Override cursors outlive the window and would show up in the next test.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void ViewTest::SetCodedImage(int w, int h) {
    TIEBitmap& bmp = *view->IEBitmap();
    bmp.Allocate(w, h, TIEPixelFormat::ie24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const TRGB24 c = CodeOf(x, y);
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
    }
    view->ImageChanged();
}

void ViewTest::Flush() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void ViewTest::RecordEvents() {
    QObject::connect(view, &TImageEnView::OnViewChange,
                     [this](int change) { events << QString("V%1").arg(change); });
    QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [this] { events << "D"; });
}

void ViewTest::SendMouse(QEvent::Type type, QPointF pos, Qt::MouseButton button,
                         Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    // Sent directly, so a position outside the view reaches it too.
    QMouseEvent e(type, pos, view->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(view, &e);
}

void ViewTest::SendWheel(QPointF pos, QPoint angleDelta, Qt::KeyboardModifiers mods) {
    QWheelEvent e(pos, view->mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &e);
}

void ViewTest::SendKey(QEvent::Type type, int key, Qt::KeyboardModifiers mods, bool autoRepeat) {
    QKeyEvent e(type, key, mods, QString(), autoRepeat);
    QApplication::sendEvent(view, &e);
}
