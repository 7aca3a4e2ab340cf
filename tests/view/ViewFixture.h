#pragma once
// A shown image view inside a plain window, at a fixed client size, with helpers to give it an
// image whose every pixel tells its own column and row, and to read those back from the
// view's back buffer.

#include "ImageEnView.h"

#include <QEvent>
#include <QPointF>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

constexpr int kClientWidth = 200;
constexpr int kClientHeight = 150;
constexpr TColor kBackground = 0x303030;

// Pixel (x, y) of a coded image: blue = x low byte, red = y low byte, green = x and y high
// nibbles. Unique for images up to 816 rows, where the first code equal to the background is.
TRGB24 CodeOf(int x, int y);
struct Decoded {
    int x, y;
};
// The image pixel a back-buffer pixel shows, or nothing where it shows the background.
std::optional<Decoded> DecodePixel(TRGB24 c);

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the view's image by a coded image of w x h pixels and tells the view.
    void SetCodedImage(int w, int h);
    // Rebuilds if needed and shows: a synchronous paint.
    void Paint() { view->repaint(); }
    // Delivers pending events (update requests among them).
    static void Flush();

    // Records OnViewChange as "V<code>" and OnDrawBackBuffer as "D" in events.
    void RecordEvents();

    void SendMouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                   Qt::KeyboardModifiers mods = Qt::NoModifier);
    void SendWheel(QPointF pos, QPoint angleDelta, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void SendKey(QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                 bool autoRepeat = false);

    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr; // the window's only other focusable control
    TImageEnView* view = nullptr;
    QStringList events;
};
