/*
 * Provides the window under test, synthetic input and the expected pixels for the split tests.
 * SetUp shows a form that lives until TearDown; a test can then size the view, write a PNG and
 * open it through the button, in that order where the fit matters. Painting waits for the event
 * loop, so ExpectComparison needs a Flush before it reads the back buffer.
 */
#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Comparison.h"
#include "ImageEnView.h"
#include "KeyState.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>

// The low bytes of x and y go to red and green, bits 8 to 11 of both to blue, so colours are
// unique up to 4096 x 4096. (300, 600) gives red 44, green 88, blue 1 + 2 * 16 = 33.
QRgb FixtureColor(int x, int y) {
    return qRgb(x & 255, y & 255, ((x >> 8) & 15) | (((y >> 8) & 15) << 4));
}

QImage MakeFixtureImage(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = FixtureColor(x, y);
    }
    return img;
}

TRGB24 ToRGB24(QRgb c) {
    return TRGB24{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))};
}

TRGB24 Negated(TRGB24 c) {
    return TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
}

// Dashes are four pixels long: k from 0 to 3 gives LineColor1, 4 to 7 LineColor2.
TRGB24 DividerColor(int k) {
    return ((k / 4) % 2 == 0) ? split::LineColor1 : split::LineColor2;
}

void ExpectComparison(TImageEnView& view, const split::TComparison& cmp, const QImage& image) {
    const TBitmap& back = view.BackBuffer();
    ASSERT_EQ(back.Width(), view.ClientWidth());
    ASSERT_EQ(back.Height(), view.ClientHeight());
    const int splitX = view.XBmp2Scr(cmp.SplitPos);
    // A divider at client column 0 or outside the view has no line, but the halves still follow
    // splitX.
    const bool line = splitX > 0 && splitX < view.ClientWidth();
    const TRGB24 background = ColorToRGB24(view.Background());
    int bad = 0;
    for (int y = 0; y < back.Height(); ++y)
        for (int x = 0; x < back.Width(); ++x) {
            TRGB24 want = background;
            const auto sx = ShownColumn(view, x), sy = ShownRow(view, y);
            if (line && x == splitX) {
                want = DividerColor(y);
            } else if (sx && sy) {
                const TRGB24 c = ToRGB24(image.pixel(*sx, *sy));
                want = x < splitX ? Negated(c) : c;
            }
            if (back.Pixel(x, y) != want && ++bad <= 5)
                ADD_FAILURE() << "client pixel " << x << "," << y << " (divider at " << splitX
                              << ")";
        }
    EXPECT_EQ(bad, 0);
}

void SplitFormTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    InstallKeyStateTracker();
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Flush();
}

void SplitFormTest::TearDown() {
    form.reset();
    Flush();
}

void SplitFormTest::Flush() {
    // Handling one round of events can queue more, such as a paint after a resize.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void SplitFormTest::WaitForKeyUp() {
    QTest::qWait(TImageEnView::KeyReleaseGrace() * 2);
    Flush();
}

void SplitFormTest::ResizeView(int width, int height) {
    for (int i = 0; i < 3 && (view().width() != width || view().height() != height); ++i) {
        // The form grows by what the view lacks: a view 380 wide in a form 500 wide, wanted at
        // 400, makes the form 520.
        form->resize(form->width() + width - view().width(),
                     form->height() + height - view().height());
        Flush();
    }
    ASSERT_EQ(view().width(), width);
    ASSERT_EQ(view().height(), height);
}

QString SplitFormTest::WritePng(const QString& name, const QImage& image) {
    const QString path = dir.filePath(name);
    // A fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

void SplitFormTest::OpenThroughButton(const QString& path) {
    // Set up before the click, so that it is there when the dialog opens.
    DialogDriver driver(path);
    QTest::mouseClick(form->btnOpen(), Qt::LeftButton);
    Flush();
    EXPECT_TRUE(driver.answered());
    EXPECT_TRUE(driver.messages().isEmpty()) << driver.messages().join('\n').toStdString();
}

void SplitFormTest::ClickView(int x) {
    const QPoint p(x, view().height() / 2);
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, p);
}
