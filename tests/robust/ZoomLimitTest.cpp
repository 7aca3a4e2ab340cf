// The wheel may zoom a small image up to the view's limit (its larger side at 2^30 zoomed
// pixels). However far in, what a paint allocates must stay in proportion to the client area,
// not to the zoomed image: each notch is a paint that has to succeed.

#include "RobustSupport.h"

#include "Bitmap.h"
#include "ComparisonState.h"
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

// Far more than a 138 x 38 client needs, far less than a zoomed image can claim.
constexpr uint64_t kMaxPaintBytes = uint64_t(64) << 20;

TEST(ZoomLimit, ZoomingATinyImageToTheLimitKeepsEveryPaintSmall) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    InstallKeyStateTracker();
    const QString path = dir.filePath("column.png");
    QImage img(1, 9, QImage::Format_RGB32);
    for (int y = 0; y < 9; ++y)
        img.setPixel(0, y, qRgb(20 * y, 255 - 20 * y, 128));
    ASSERT_TRUE(img.save(path));

    TForm1 form;
    form.resize(400, 300);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    {
        DialogDriver driver(path);
        QTest::mouseClick(form.btnOpen(), Qt::LeftButton);
        Flush();
        ASSERT_TRUE(driver.messages().isEmpty()) << driver.messages().join('\n').toStdString();
    }
    TImageEnView& view = *form.ieView();
    ASSERT_EQ(Main::OrgBitmap->Height(), 9);
    // A narrow, low client, as a user gets by shrinking the window.
    form.resize(view.width() > 138 ? form.width() - (view.width() - 138) : form.width(),
                form.height() - (view.height() - 38));
    Flush();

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
        const uint64_t cacheBytes =
            uint64_t(Main::CacheBitmap->RowBytes()) * uint64_t(Main::CacheBitmap->Height());
        ASSERT_LE(cacheBytes, kMaxPaintBytes)
            << "the render cache is " << Main::CacheBitmap->Width() << " x "
            << Main::CacheBitmap->Height() << " for a client of " << view.ClientWidth() << " x "
            << view.ClientHeight();
        if (view.Zoom() == before) break;
    }
    EXPECT_EQ(view.Zoom(), view.MaxZoom()) << "the wheel stopped short of the limit";
}

} // namespace
