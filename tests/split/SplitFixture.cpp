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

QImage MakeOtherImage(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb c = FixtureColor(x, y);
            img.setPixel(x, y, qRgb(qGreen(c), qRed(c), qBlue(c) ^ 0x55));
        }
    return img;
}

void ExpectComparison(TImageEnView& view, const split::TComparison& cmp, const QImage& image) {
    ExpectFrame(view, cmp, TFrameWant{.image = image});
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
