// Exact scrolling on the real window: at every zoom an arrow press and a pan move the whole
// picture, both halves and the divider, by exactly the client pixels asked for.

#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Comparison.h"
#include "ImageEnView.h"
#include "PixelOps.h"

#include <QLabel>
#include <QMouseEvent>
#include <QtTest/QTest>

#include <cstring>

namespace {

class ScrollTest : public SplitFormTest {
protected:
    void SetUp() override {
        SplitFormTest::SetUp();
        if (HasFatalFailure()) return;
        ResizeView(400, 300);
        image = MakeFixtureImage(1000, 500);
        OpenThroughButton(WritePng("scroll.png", image));
    }
    // The zoom, the scroll position near the middle of its range, the divider on client column
    // dividerX, everything painted.
    void Show(double zoom, int dividerX) {
        view().SetZoom(zoom);
        view().SetViewXY(1 << 30, 1 << 30);
        view().SetViewXY(view().ViewX() / 2 + 3, view().ViewY() / 2 + 1);
        form->Comparison().SplitPos = view().XScr2Bmp(dividerX);
        view().Update();
        Flush();
    }
    void Frame(TBitmap& b) {
        b.SetSize(view().BackBuffer().Width(), view().BackBuffer().Height());
        CopyPixels(view().BackBuffer(), b);
    }
    // Client pixels (x, y) of `after` that differ from pixel (x + dx, y + dy) of `before`, where
    // both exist; column skip is left out (a divider, whose dashes stay with the client rows).
    static int Shifted(const TBitmap& before, const TBitmap& after, int dx, int dy, int skip = -1) {
        int bad = 0;
        for (int y = 0; y < after.Height(); ++y)
            for (int x = 0; x < after.Width(); ++x) {
                const int u = x + dx, v = y + dy;
                if (x == skip || u < 0 || v < 0 || u >= before.Width() || v >= before.Height())
                    continue;
                if (after.Pixel(x, y) != before.Pixel(u, v) && ++bad <= 3)
                    ADD_FAILURE() << "client pixel " << x << "," << y;
            }
        return bad;
    }
    QImage image;
};

const double kZooms[] = {137.5, 400, 5000};

} // namespace

TEST_F(ScrollTest, OneArrowPressMovesThePictureByOneClientPixel) {
    view().setFocus();
    ASSERT_TRUE(view().hasFocus());
    for (const double zoom : kZooms) {
        SCOPED_TRACE(testing::Message() << "zoom " << zoom);
        Show(zoom, 200);
        TBitmap before;
        Frame(before);
        const int viewX = view().ViewX(), viewY = view().ViewY();
        const int splitX = view().XBmp2Scr(form->Comparison().SplitPos);
        const int renders = form->Comparison().DirtyCount;

        QTest::keyPress(&view(), Qt::Key_Right);
        Flush();
        EXPECT_EQ(view().ViewX(), viewX + 1);
        EXPECT_EQ(view().ViewY(), viewY);
        EXPECT_EQ(form->Comparison().DirtyCount, renders + 1) << "one render for the new place";
        // Everything, the divider with it, one client pixel to the left.
        EXPECT_EQ(view().XBmp2Scr(form->Comparison().SplitPos), splitX - 1);
        EXPECT_EQ(Shifted(before, view().BackBuffer(), 1, 0), 0);
        ExpectComparison(view(), form->Comparison(), image);

        QTest::keyPress(&view(), Qt::Key_Down);
        Flush();
        EXPECT_EQ(view().ViewY(), viewY + 1);
        EXPECT_EQ(form->Comparison().DirtyCount, renders + 2);
        ExpectComparison(view(), form->Comparison(), image);

        // Back again: the first frame exactly.
        QTest::keyPress(&view(), Qt::Key_Left);
        QTest::keyPress(&view(), Qt::Key_Up);
        Flush();
        EXPECT_EQ(Shifted(before, view().BackBuffer(), 0, 0), 0);
        QTest::keyRelease(&view(), Qt::Key_Up);
        WaitForKeyUp();
    }
}

TEST_F(ScrollTest, SpaceDragKeepsTheImagePointUnderThePointerToThePixel) {
    ClickView(390);
    ASSERT_TRUE(view().hasFocus());
    for (const double zoom : kZooms) {
        SCOPED_TRACE(testing::Message() << "zoom " << zoom);
        // The divider off to the left of the view, out of the press's grab zone.
        Show(zoom, 0);
        form->Comparison().SplitPos -= 20;
        view().Update();
        Flush();
        const QPoint press(250, 150);
        ASSERT_FALSE(form->Comparison().InGrabZone(view(), press.x(), press.y()));
        TBitmap before;
        Frame(before);
        const int viewX = view().ViewX(), viewY = view().ViewY();
        const int bx = view().XScr2Bmp(press.x()), by = view().YScr2Bmp(press.y());

        QTest::keyPress(&view(), Qt::Key_Space);
        ASSERT_EQ(view().MouseInteractGeneral(), MouseInteractSet(miScroll));
        QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, press);
        for (const QPoint to : {QPoint(249, 150), QPoint(243, 147), QPoint(238, 146)}) {
            SCOPED_TRACE(testing::Message() << "to " << to.x() << "," << to.y());
            QTest::mouseMove(&view(), to);
            Flush();
            const QPoint d = press - to;
            EXPECT_EQ(view().ViewX(), viewX + d.x());
            EXPECT_EQ(view().ViewY(), viewY + d.y());
            // The image point under the pointer is still under it, and so is every other.
            EXPECT_EQ(view().XScr2Bmp(to.x()), bx);
            EXPECT_EQ(view().YScr2Bmp(to.y()), by);
            EXPECT_EQ(Shifted(before, view().BackBuffer(), d.x(), d.y()), 0);
        }
        QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(238, 146));
        QTest::keyRelease(&view(), Qt::Key_Space);
        WaitForKeyUp();
        ExpectComparison(view(), form->Comparison(), image);
    }
}

TEST_F(ScrollTest, ReadoutsAndGrabZoneFollowThePictureAfterASubPixelScroll) {
    view().setFocus();
    for (const double zoom : kZooms) {
        SCOPED_TRACE(testing::Message() << "zoom " << zoom);
        Show(zoom, 200);
        QTest::keyPress(&view(), Qt::Key_Right);
        Flush();
        const int splitX = view().XBmp2Scr(form->Comparison().SplitPos);
        for (const int x : {0, 57, 199, 201, 399}) {
            const int y = 123;
            const auto readout = form->Comparison().PointReadout(view(), x, y);
            EXPECT_EQ(readout.Point,
                      QString("x %1, y %2").arg(*ShownColumn(view(), x)).arg(*ShownRow(view(), y)))
                << "client " << x;
        }
        // Five client pixels each side of the divider at least, however far zoomed.
        EXPECT_TRUE(form->Comparison().InGrabZone(view(), splitX - 5, 10));
        EXPECT_TRUE(form->Comparison().InGrabZone(view(), splitX + 5, 10));
        // Ten image columns each side at most where they are wider.
        const int beyond = view().XBmp2Scr(form->Comparison().SplitPos + 10);
        if (beyond > splitX + 5) {
            EXPECT_FALSE(form->Comparison().InGrabZone(view(), beyond, 10));
        }
        QTest::keyRelease(&view(), Qt::Key_Right);
        WaitForKeyUp();
    }
}
