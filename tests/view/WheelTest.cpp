// Wheel zoom: steps, direction, limits, and the image point under the pointer.
#include "ViewFixture.h"

#include <cmath>
#include <vector>

namespace {

constexpr QPoint kTowardsUser{0, -120};
constexpr QPoint kAwayFromUser{0, 120};

struct SumCase {
    const char* name;
    std::vector<int> deltas; // vertical angle delta of each event, in order
    double zoom;             // reached from 100 %
};

// Deltas are summed and every 120 units of the sum are one step (8 % of the zoom), so a
// high-resolution wheel or a touchpad zooms as fast as a notched wheel.
const SumCase kSumCases[] = {
    {"one notch towards", {-120}, 108},
    {"one notch away", {120}, 92},
    {"eight deltas of 15 towards", {-15, -15, -15, -15, -15, -15, -15, -15}, 108},
    {"seven deltas of 15: no step yet", {-15, -15, -15, -15, -15, -15, -15}, 100},
    {"eight deltas of 15 away", {15, 15, 15, 15, 15, 15, 15, 15}, 92},
    {"sixteen deltas of 15", std::vector<int>(16, -15), 117},
    {"double notch in one event", {-240}, 117},
    {"mixed signs cancel", {-60, 60, -60, 60}, 100},
    {"mixed signs sum to one notch", {-100, 40, -60}, 108},
    {"mixed signs, net away", {90, -30, 60, -15, 15}, 92},
    {"half notches", {-60, -60, -60}, 108},
    {"smallest deltas", std::vector<int>(119, -1), 100},
};

TEST_F(ViewTest, WheelSumsDeltasOneStepPerNotch) {
    for (const SumCase& tc : kSumCases) {
        SCOPED_TRACE(tc.name);
        // A fresh view: no remainder left by an earlier case.
        delete view;
        view = new TImageEnView(window.get());
        view->setGeometry(0, 0, kClientWidth, kClientHeight);
        view->show();
        for (int d : tc.deltas)
            SendWheel(QPointF(100, 75), QPoint(0, d));
        EXPECT_EQ(view->Zoom(), tc.zoom);
    }
}

TEST_F(ViewTest, WheelStepsFrom100) {
    const std::vector<double> towards = {108, 117, 126, 136}, away = {92, 85, 78, 72};
    for (double expected : towards) {
        SendWheel(QPointF(100, 75), QPoint(0, -120));
        EXPECT_EQ(view->Zoom(), expected);
    }
    view->SetZoom(100);
    for (double expected : away) {
        SendWheel(QPointF(100, 75), QPoint(0, 120));
        EXPECT_EQ(view->Zoom(), expected);
    }
}

TEST_F(ViewTest, WheelStepRoundsHalfToEven) {
    // 8 * z / 100 exactly half-way: 2.5 -> 2 (z 31.25), 1.5 -> 2 (z 18.75), 0.5 -> step 1.
    const struct {
        double from, towards, away;
    } cases[] = {{31.25, 33.25, 29.25},
                 {18.75, 20.75, 16.75},
                 {6.25, 7.25, 5.25},
                 {1.5, 2.5, 0.5},
                 {1000, 1080, 920}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.from);
        view->SetZoom(tc.from);
        SendWheel(QPointF(10, 10), kTowardsUser);
        EXPECT_EQ(view->Zoom(), tc.towards);
        view->SetZoom(tc.from);
        SendWheel(QPointF(10, 10), kAwayFromUser);
        EXPECT_EQ(view->Zoom(), tc.away);
    }
}

TEST_F(ViewTest, WheelAwayAtZoomOneIsIgnored) {
    view->SetZoom(1);
    Paint();
    RecordEvents();
    SendWheel(QPointF(100, 75), kAwayFromUser);
    EXPECT_EQ(view->Zoom(), 1.0);
    Flush();
    EXPECT_TRUE(events.isEmpty()) << events.join(" ").toStdString();
    // 0.5 goes one step further down, then stops.
    view->SetZoom(1.5);
    SendWheel(QPointF(100, 75), kAwayFromUser);
    EXPECT_EQ(view->Zoom(), 0.5);
    SendWheel(QPointF(100, 75), kAwayFromUser);
    EXPECT_EQ(view->Zoom(), 0.5);
}

TEST_F(ViewTest, WheelIgnoresHorizontalAndEmptyEventsButNotAlt) {
    SendWheel(QPointF(100, 75), QPoint(120, 0));
    SendWheel(QPointF(100, 75), QPoint(0, 0));
    EXPECT_EQ(view->Zoom(), 100.0);
    // X11 reports the vertical wheel as horizontal while Alt is held.
    SendWheel(QPointF(100, 75), QPoint(-120, 0), Qt::AltModifier);
    EXPECT_EQ(view->Zoom(), 108.0);
    // Modifier keys make no difference.
    for (auto mods : {Qt::ShiftModifier, Qt::ControlModifier, Qt::MetaModifier}) {
        view->SetZoom(100);
        SendWheel(QPointF(100, 75), kAwayFromUser, mods);
        EXPECT_EQ(view->Zoom(), 92.0);
        SendWheel(QPointF(100, 75), kTowardsUser, mods);
        EXPECT_EQ(view->Zoom(), 99.0);
    }
}

TEST_F(ViewTest, WheelStopsAtMaxZoom) {
    SetCodedImage(300, 200);
    const double max = view->MaxZoom();
    EXPECT_DOUBLE_EQ(max, 100000.0);
    view->SetZoom(max * 0.99);
    SendWheel(QPointF(100, 75), kTowardsUser);
    EXPECT_EQ(view->Zoom(), max);
    RecordEvents();
    SendWheel(QPointF(100, 75), kTowardsUser);
    EXPECT_EQ(view->Zoom(), max);
    EXPECT_TRUE(events.isEmpty());
    // Every coordinate stays in 32 bits there.
    EXPECT_LE(std::llround(300 * view->Zoom() / 100), 1LL << 30);
    EXPECT_LE(view->ViewX(), 1 << 30);
    Paint();
}

TEST_F(ViewTest, WheelRaisesZoomThenScrollBeforeTheRebuild) {
    SetCodedImage(1000, 800);
    Paint();
    RecordEvents();
    SendWheel(QPointF(30, 40), kTowardsUser);
    Flush();
    EXPECT_EQ(events, QStringList({"V1", "V0", "D"}));
}

// The image pixel under the pointer before a notch is still under it afterwards, unless the
// scroll range or centring prevents it. Below 100 % one client pixel spans several image
// columns, so the nearest reachable one is accepted.
TEST_F(ViewTest, WheelKeepsImagePointUnderPointer) {
    SetCodedImage(300, 200);
    const double zooms[] = {30, 50, 92, 100, 137.5, 400, 1000};
    const QPoint pointers[] = {{0, 0}, {37, 91}, {100, 75}, {199, 149}, {150, 20}, {63, 130}};
    int exact = 0, checked = 0;
    for (double z : zooms)
        for (QPoint p : pointers)
            for (QPoint delta : {kTowardsUser, kAwayFromUser}) {
                SCOPED_TRACE(testing::Message() << "zoom " << z << " pointer " << p.x() << ","
                                                << p.y() << " delta " << delta.y());
                view->SetZoom(z);
                // Start from the middle of the scroll range.
                view->SetViewXY(1 << 30, 1 << 30);
                view->SetViewXY(view->ViewX() / 2, view->ViewY() / 2);
                const int bx = view->XScr2Bmp(p.x()), by = view->YScr2Bmp(p.y());
                SendWheel(QPointF(p) + QPointF(0.25, 0.25), delta);
                const double z2 = view->Zoom();
                ASSERT_NE(z2, z);
                const int tol = z2 >= 100 ? 0 : int(std::ceil(100 / z2)) - 1;

                const TRenderRects r = view->GetRenderRectangles();
                const int maxX = int(std::llround(300 * z2 / 100)) - kClientWidth;
                const int maxY = int(std::llround(200 * z2 / 100)) - kClientHeight;
                if (maxX <= 0) {
                    EXPECT_EQ(view->ViewX(), 0);
                    EXPECT_EQ(r.xDst, (kClientWidth - r.dxDst) / 2);
                } else if (view->ViewX() > 0 && view->ViewX() < maxX) {
                    EXPECT_NEAR(view->XScr2Bmp(p.x()), bx, tol);
                    exact += view->XScr2Bmp(p.x()) == bx;
                    ++checked;
                }
                if (maxY <= 0) {
                    EXPECT_EQ(view->ViewY(), 0);
                    EXPECT_EQ(r.yDst, (kClientHeight - r.dyDst) / 2);
                } else if (view->ViewY() > 0 && view->ViewY() < maxY) {
                    EXPECT_NEAR(view->YScr2Bmp(p.y()), by, tol);
                    exact += view->YScr2Bmp(p.y()) == by;
                    ++checked;
                }
            }
    // Most cases are away from the scroll limits, so the table really tests the anchoring.
    EXPECT_GT(checked, 100);
    EXPECT_GT(exact, checked * 3 / 4);
}

TEST_F(ViewTest, WheelAtScrollLimitKeepsImageEdgeAtClientEdge) {
    // Pointer in the left margin of a centred image: zooming in until it fills the view puts
    // the image's left edge at the client's left edge.
    SetCodedImage(190, 140);
    SendWheel(QPointF(2, 75), kTowardsUser); // 205 x 151: larger than 200 x 150
    EXPECT_EQ(view->ViewX(), 0);
    EXPECT_EQ(view->XScr2Bmp(0), 0);
    // Scrolled to the end, the last column and row stay at the bottom right corner.
    SetCodedImage(300, 200);
    view->SetZoom(400);
    view->SetViewXY(1 << 30, 1 << 30);
    SendWheel(QPointF(199, 149), kTowardsUser);
    EXPECT_EQ(view->Zoom(), 432.0);
    EXPECT_EQ(view->XScr2Bmp(199), 299);
    EXPECT_EQ(view->YScr2Bmp(149), 199);
}

} // namespace
