#include "SplitFixture.h"

#include "ComparisonState.h"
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

struct DialogDriver::State {
    QString path;
    bool answered = false;
    QStringList messages;
    QTimer timer;
    QElapsedTimer clock;
};

DialogDriver::DialogDriver(const QString& path) : state_(std::make_shared<State>()) {
    state_->path = path;
    state_->clock.start();
    std::weak_ptr<State> weak = state_;
    QObject::connect(&state_->timer, &QTimer::timeout, [weak] {
        auto s = weak.lock();
        if (!s) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s->messages << box->text();
            box->done(QMessageBox::Ok);
            return;
        }
        if (s->clock.elapsed() > 10000) {
            s->timer.stop();
            return;
        }
        if (s->answered || !modal) return;
        auto* fd = qobject_cast<QFileDialog*>(modal);
        if (!fd) fd = modal->findChild<QFileDialog*>();
        if (!fd) return;
        s->answered = true;
        if (s->path.isEmpty()) {
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
            else
                fd->reject();
            return;
        }
        // As a user who goes to the file's folder and picks (or types) its name: the list's
        // selection of the last chosen file gives way to it.
        // (The dialog fills the name field itself only while the field has no focus.)
        fd->selectFile(s->path);
        auto* edit = fd->findChild<QLineEdit*>("fileNameEdit");
        if (!edit) {
            ADD_FAILURE() << "the file dialog has no file name field";
            fd->reject();
            return;
        }
        edit->setText(QFileInfo(s->path).fileName());
        static_cast<QDialog*>(fd)->accept(); // as the Open button does
    });
    state_->timer.start(10);
}

DialogDriver::~DialogDriver() {
    state_->timer.stop();
}
bool DialogDriver::answered() const {
    return state_->answered;
}
QStringList DialogDriver::messages() const {
    return state_->messages;
}

void SplitFormTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    InstallKeyStateTracker();
    // The form leaves SplitPos and Dragging as the program starts them, zeroed; an earlier
    // test's window in this process must not hand its values on.
    Main::SplitPos = 0;
    Main::Dragging = false;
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
