// The wheel may zoom a small image up to the view's limit (one image pixel at most 1000 client
// pixels wide). However far in, what a paint allocates must stay in proportion to the client
// area, not to the zoomed image: each notch is a paint that has to succeed. Before the limit,
// a few pixels zoomed past 10^9 % gave render rectangles of millions of pixels a side, and the
// event soak (seed 20261224, step 983) ended in an "Out of memory." box.

#include "RobustSupport.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "KeyState.h"
#include "Main.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace robust;

namespace {

struct ZoomCase {
    const char* name;
    int width, height; // of the image
    int clientWidth, clientHeight;
};
void PrintTo(const ZoomCase& c, std::ostream* os) {
    *os << c.name;
}

// The client plus one zoomed pixel each way, at the limit's 1000 client pixels per pixel.
uint64_t PaintBound(const TImageEnView& view) {
    return uint64_t(view.ClientWidth() + 1000) * uint64_t(view.ClientHeight() + 1000) * 3 +
           uint64_t(view.ClientHeight() + 1000) * 4;
}

class ZoomLimit : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomLimit, ZoomingATinyImageToTheLimitKeepsEveryPaintSmall) {
    const ZoomCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    InstallKeyStateTracker();
    const QString path = dir.filePath("tiny.png");
    QImage img(c.width, c.height, QImage::Format_RGB32);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            img.setPixel(x, y, qRgb(20 * y, 255 - 20 * x, 128));
    ASSERT_TRUE(img.save(path));

    TForm1 form;
    form.resize(640, 420);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    {
        DialogDriver driver(path);
        QTest::mouseClick(form.btnOpen(), Qt::LeftButton);
        Flush();
        ASSERT_TRUE(driver.messages().isEmpty()) << driver.messages().join('\n').toStdString();
    }
    TImageEnView& view = *form.ieView();
    ASSERT_EQ(form.Comparison().OrgBitmap.Width(), c.width);
    form.resize(form.width() + c.clientWidth - view.width(),
                form.height() + c.clientHeight - view.height());
    Flush();
    ASSERT_EQ(view.ClientWidth(), c.clientWidth);
    ASSERT_EQ(view.ClientHeight(), c.clientHeight);

    DialogDriver boxes{QString()}; // records any error box a paint raises
    const QPoint centre(view.width() / 2, view.height() / 2);
    for (int notch = 0; notch < 1000; ++notch) {
        const double before = view.Zoom();
        QWheelEvent ev(centre, view.mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &ev);
        view.repaint();
        Flush();
        SCOPED_TRACE("notch " + std::to_string(notch) + ", zoom " + std::to_string(view.Zoom()));
        ASSERT_TRUE(boxes.messages().isEmpty()) << boxes.messages().join('\n').toStdString();
        const uint64_t cacheBytes = uint64_t(form.Comparison().CacheBitmap.RowBytes()) *
                                    uint64_t(form.Comparison().CacheBitmap.Height());
        ASSERT_LE(cacheBytes, PaintBound(view))
            << "the render cache is " << form.Comparison().CacheBitmap.Width() << " x "
            << form.Comparison().CacheBitmap.Height() << " for a client of " << view.ClientWidth()
            << " x " << view.ClientHeight();
        if (view.Zoom() == before) break;
    }
    EXPECT_EQ(view.Zoom(), view.MaxZoom()) << "the wheel stopped short of the limit";
}

// A column in a narrow, low window as a user gets by shrinking it; the soak's 7 x 5 picture
// in its first window; a single pixel in a window shrunk to almost nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ZoomLimit,
                         ::testing::Values(ZoomCase{"Column", 1, 9, 138, 38},
                                           ZoomCase{"SoakPicture", 7, 5, 520, 420},
                                           ZoomCase{"OnePixel", 1, 1, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
