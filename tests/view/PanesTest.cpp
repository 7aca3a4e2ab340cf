// The view's panes: where they lie and which client pixel belongs to which, both showing the
// image at one geometry of the pane's size, Fit, the wheel's anchor and the pane change keeping
// the middle.
#include "ViewFixture.h"
#include "ViewMapping.h"

#include <cmath>

namespace {

TEST(Panes, LieAtBothEndsWithTheSeparatorAndAnEvenSidesSpareColumnBetween) {
    const struct {
        const char* name;
        TPanes panes;
        int width, height, separator;
        QPoint second;
    } cases[] = {
        {"one", {TPaneLayout::One, 200, 150}, 200, 150, -1, QPoint(0, 0)},
        {"columns, even", {TPaneLayout::Columns, 200, 150}, 99, 150, 99, QPoint(101, 0)},
        {"columns, odd", {TPaneLayout::Columns, 201, 150}, 100, 150, 100, QPoint(101, 0)},
        {"rows, even", {TPaneLayout::Rows, 200, 150}, 200, 74, 74, QPoint(0, 76)},
        {"rows, odd", {TPaneLayout::Rows, 200, 151}, 200, 75, 75, QPoint(0, 76)},
        {"columns, no room", {TPaneLayout::Columns, 1, 10}, 0, 10, 0, QPoint(1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TPanes& p = c.panes;
        EXPECT_EQ(p.Count(), p.Layout == TPaneLayout::One ? 1 : 2);
        EXPECT_EQ(p.Width(), c.width);
        EXPECT_EQ(p.Height(), c.height);
        EXPECT_EQ(p.Separator(), c.separator);
        EXPECT_EQ(p.Origin(0), QPoint(0, 0));
        EXPECT_EQ(p.Origin(p.Count() - 1), c.second);
        // Every client pixel is in at most one pane, at its own offset there.
        for (int y = 0; y < p.ClientHeight; ++y)
            for (int x = 0; x < p.ClientWidth; ++x) {
                const auto hit = p.At(QPoint(x, y));
                int in = 0;
                for (int i = 0; i < p.Count(); ++i) {
                    const TRect r = p.Rect(i);
                    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) {
                        ++in;
                        ASSERT_TRUE(hit);
                        EXPECT_EQ(hit->Pane, i);
                        EXPECT_EQ(hit->At, QPoint(x, y) - p.Origin(i));
                    }
                }
                ASSERT_LE(in, 1);
                if (in == 0) {
                    ASSERT_FALSE(hit) << x << "," << y;
                }
            }
    }
    // Between the panes an anchor goes to the nearer one.
    const TPanes columns{TPaneLayout::Columns, 200, 150};
    EXPECT_EQ(columns.ToPane(QPoint(99, 7)), QPoint(99, 7));
    EXPECT_EQ(columns.ToPane(QPoint(100, 7)), QPoint(-1, 7));
    EXPECT_EQ(columns.ToPane(QPoint(150, 7)), QPoint(49, 7));
}

class PanesTest : public ViewTest {
protected:
    // Every client pixel: inside a pane the image pixel the plain mapping gives for its pane
    // pixel at the pane's size, the background elsewhere.
    void ExpectBothPanes() {
        const TPanes panes = view->Panes();
        const TBitmap& back = view->BackBuffer();
        const int w = view->IEBitmap()->Width(), h = view->IEBitmap()->Height();
        int bad = 0;
        for (int y = 0; y < back.Height(); ++y)
            for (int x = 0; x < back.Width(); ++x) {
                std::optional<Decoded> want;
                if (const auto hit = panes.At(QPoint(x, y))) {
                    const auto sx =
                        ShownIndex(hit->At.x(), w, panes.Width(), view->Zoom(), view->ViewX());
                    const auto sy =
                        ShownIndex(hit->At.y(), h, panes.Height(), view->Zoom(), view->ViewY());
                    if (sx && sy) want = Decoded{*sx, *sy};
                }
                const auto got = DecodePixel(back.Pixel(x, y));
                const bool same = got.has_value() == want.has_value() &&
                                  (!got || (got->x == want->x && got->y == want->y));
                if (!same && ++bad <= 3) ADD_FAILURE() << "client pixel " << x << "," << y;
            }
        EXPECT_EQ(bad, 0);
    }
};

TEST_F(PanesTest, BothPanesShowTheImageAtOneGeometryOfThePanesSize) {
    SetCodedImage(300, 120);
    for (const TPaneLayout layout : {TPaneLayout::Columns, TPaneLayout::Rows}) {
        view->SetPaneLayout(layout);
        for (const double zoom : {25.0, 100.0, 137.5, 400.0}) {
            SCOPED_TRACE(testing::Message()
                         << (layout == TPaneLayout::Columns ? "columns" : "rows") << ", " << zoom);
            view->SetZoom(zoom);
            view->SetViewXY(37, 11);
            Paint();
            EXPECT_EQ(view->Geometry().ClientWidth, view->PaneWidth());
            EXPECT_EQ(view->Geometry().ClientHeight, view->PaneHeight());
            ExpectBothPanes();
        }
        // Fit fits the picture into one pane.
        view->Fit(true);
        EXPECT_DOUBLE_EQ(view->Zoom(),
                         100.0 * std::min(view->PaneWidth() / 300.0, view->PaneHeight() / 120.0));
        Paint();
        ExpectBothPanes();
    }
}

TEST_F(PanesTest, TheWheelOverTheSecondPaneKeepsItsImagePointUnderThePointer) {
    SetCodedImage(400, 300);
    view->SetPaneLayout(TPaneLayout::Columns);
    view->SetZoom(150);
    Paint();
    const TPanes panes = view->Panes();
    const QPoint local(40, 60), client = panes.Origin(1) + local;
    const auto pointAt = [&] {
        return QPoint(view->XScr2Bmp(local.x()), view->YScr2Bmp(local.y()));
    };
    const QPoint before = pointAt();
    SendWheel(QPointF(client), QPoint(0, -120));
    EXPECT_DOUBLE_EQ(view->Zoom(), 162);
    EXPECT_EQ(pointAt(), before);
    // The back buffer's pixel under the pointer still shows that point.
    Paint();
    const auto got = DecodePixel(view->BackBuffer().Pixel(client.x(), client.y()));
    ASSERT_TRUE(got);
    EXPECT_EQ(QPoint(got->x, got->y), before);
}

TEST_F(PanesTest, ANewLayoutKeepsThePointAtTheMiddleOfThePaneAtItsMiddle) {
    SetCodedImage(1000, 800);
    view->SetZoom(200);
    view->SetViewXY(700, 500);
    RecordEvents();
    const auto middle = [&] {
        return QPoint(view->XScr2Bmp(view->PaneWidth() / 2),
                      view->YScr2Bmp(view->PaneHeight() / 2));
    };
    const QPoint before = middle();
    for (const TPaneLayout layout : {TPaneLayout::Columns, TPaneLayout::Rows, TPaneLayout::One}) {
        view->SetPaneLayout(layout);
        // Within a zoomed pixel of it: the middle of an even pane lies between two columns.
        EXPECT_LE(std::abs(middle().x() - before.x()), 1);
        EXPECT_LE(std::abs(middle().y() - before.y()), 1);
    }
    EXPECT_TRUE(events.contains("V0")) << "a scroll change is reported";
}

} // namespace
