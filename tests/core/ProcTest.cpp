// The view's processing object: the negative works on the view's own image and asks it to
// show the result.
#include "IEBitmap.h"
#include "ImageEnProc.h"
#include "ImageEnView.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(TImageEnProcNegative, InvertsTheViewImageInPlaceAndRequestsARebuild) {
    TImageEnView view;
    view.resize(40, 30);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    TIEBitmap* image = view.IEBitmap();
    image->Allocate(2, 1, TIEPixelFormat::ie24RGB);
    const uint8_t before[6] = {0, 10, 20, 200, 250, 255};
    std::copy(before, before + 6, image->ScanLine(0));
    image->AddAlphaChannel(77);
    view.ImageChanged();
    view.repaint();
    const int rebuilds = view.RebuildCount();
    const uint8_t* bits = image->ScanLine(0);

    view.Proc().Negative();

    EXPECT_EQ(view.IEBitmap(), image);
    EXPECT_EQ(image->ScanLine(0), bits); // in place, no new buffer
    EXPECT_EQ(image->PixelFormat(), TIEPixelFormat::ie24RGB);
    EXPECT_EQ(image->Pixel(0, 0), (TRGB24{255, 245, 235}));
    EXPECT_EQ(image->Pixel(1, 0), (TRGB24{55, 5, 0}));
    ASSERT_TRUE(image->HasAlphaChannel());
    EXPECT_EQ(image->AlphaScanLine(0)[1], 77);

    view.repaint();
    EXPECT_GT(view.RebuildCount(), rebuilds);
}

} // namespace
