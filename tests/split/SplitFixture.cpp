#include "SplitFixture.h"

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

RenderRects GetRects(TImageEnView& view) {
    RenderRects r{};
    view.GetRenderRectangles(r.xDst, r.yDst, r.dxDst, r.dyDst, r.xSrc, r.ySrc, r.dxSrc, r.dySrc);
    return r;
}

int SampleOf(int i, int src, int dSrc, int dDst, int limit) {
    return int(std::min<int64_t>(src + int64_t(i) * dSrc / dDst, limit - 1));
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
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void SplitFormTest::WaitForKeyUp() {
    QTest::qWait(TImageEnView::KeyReleaseGrace() * 2);
    Flush();
}

void SplitFormTest::ResizeView(int width, int height) {
    for (int i = 0; i < 3 && (view().width() != width || view().height() != height); ++i) {
        form->resize(form->width() + width - view().width(),
                     form->height() + height - view().height());
        Flush();
    }
    ASSERT_EQ(view().ClientWidth(), width);
    ASSERT_EQ(view().ClientHeight(), height);
}

QString SplitFormTest::WritePng(const QString& name, const QImage& image) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

void SplitFormTest::OpenThroughButton(const QString& path) {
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
