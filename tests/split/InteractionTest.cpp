// The divider under the mouse (grab zone, drag, clamping, repaint requests) and pan mode under
// the Space key, with synthetic input sent to the real view.

#include "Pointer.h"
#include "SplitFixture.h"

#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"

#include <QLabel>
#include <QMouseEvent>
#include <QtTest/QTest>

namespace {

// One auto-repeat pair is a release followed by a press, both flagged as repeats, so Space counts
// as held again afterwards.
void AutoRepeatSpace(QWidget& w) {
    QTest::simulateEvent(&w, false, Qt::Key_Space, Qt::NoModifier, " ", true);
    QTest::simulateEvent(&w, true, Qt::Key_Space, Qt::NoModifier, " ", true);
}

class DividerTest : public SplitFormTest {
protected:
    void SetUp() override {
        SplitFormTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function; without this check
        // the lines below could go on without a form.
        if (HasFatalFailure()) return;
        ResizeView(400, 300);
        // Fits at exactly 100 %: image column c is client column c, rows 100 to 199.
        OpenThroughButton(WritePng("grab.png", MakeFixtureImage(400, 100)));
        ASSERT_EQ(view().Zoom(), 100);
        QObject::connect(&view(), &TImageEnView::OnDrawBackBuffer, [this] { ++draws; });
        Flush();
        draws = 0;
    }
    // Presses at client column x, reports whether that grabbed, and releases.
    bool Grabs(int x, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier, int y = 150) {
        const int before = form->Comparison().SplitPos;
        QTest::mousePress(&view(), button, mods, QPoint(x, y));
        const bool grabbed = form->Comparison().Dragging;
        EXPECT_EQ(form->Comparison().SplitPos, before) << "a press never moves the divider";
        QTest::mouseRelease(&view(), button, mods, QPoint(x, y));
        EXPECT_FALSE(form->Comparison().Dragging);
        return grabbed;
    }
    int draws = 0;
};

} // namespace

TEST_F(DividerTest, GrabZoneIsNineImageColumnsEachSideForAnyButtonAndModifier) {
    // At 100 % nine columns each side of 100 are 91 to 109, so 90 and 110 are the first misses.
    // The row plays no part, margins included.
    form->Comparison().SplitPos = 100;
    const struct {
        int x;
        Qt::MouseButton button;
        Qt::KeyboardModifiers mods;
        int y;
        bool grabs;
    } cases[] = {
        {91, Qt::LeftButton, Qt::NoModifier, 150, true},
        {109, Qt::LeftButton, Qt::NoModifier, 150, true},
        {90, Qt::LeftButton, Qt::NoModifier, 150, false},
        {110, Qt::LeftButton, Qt::NoModifier, 150, false},
        {100, Qt::RightButton, Qt::NoModifier, 150, true},
        {95, Qt::MiddleButton, Qt::NoModifier, 150, true},
        {120, Qt::RightButton, Qt::NoModifier, 150, false},
        {105, Qt::LeftButton, Qt::ShiftModifier, 150, true},
        {97, Qt::LeftButton, Qt::ControlModifier, 150, true},
        {100, Qt::LeftButton, Qt::AltModifier, 150, true},
        {89, Qt::LeftButton, Qt::AltModifier, 150, false},
        {91, Qt::LeftButton, Qt::NoModifier, 10, true},   // margin above the image
        {109, Qt::LeftButton, Qt::NoModifier, 290, true}, // margin below
        {110, Qt::LeftButton, Qt::NoModifier, 290, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " button "
                                        << int(c.button) << " mods " << int(c.mods));
        EXPECT_EQ(Grabs(c.x, c.button, c.mods, c.y), c.grabs);
    }
    // A repaint request shows up in draws only once events run, so the zero below means something
    // only after this Flush.
    Flush();
    EXPECT_EQ(draws, 0) << "presses request no repaint";
}

TEST_F(DividerTest, EveryPressDecidesTheDragAnew) {
    form->Comparison().SplitPos = 100;
    QTest::mousePress(&view(), Qt::RightButton, Qt::NoModifier, QPoint(100, 150));
    EXPECT_TRUE(form->Comparison().Dragging);
    // The right button is still down here. Column 300 is 200 columns from the divider, so this
    // press has to clear the drag that the first one set.
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 150));
    EXPECT_FALSE(form->Comparison().Dragging);
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 150));
    QTest::mouseRelease(&view(), Qt::RightButton, Qt::NoModifier, QPoint(300, 150));
    EXPECT_EQ(form->Comparison().SplitPos, 100);
}

// Presses on each client column and counts the grabs. At 400 % the 19 image columns 91 to 109 are
// 19 * 4 = 76 pixels wide. At 25 % they would shrink to about 5, so the minimum of five pixels a
// side takes over: 5 + 1 + 5 = 11.
TEST_F(DividerTest, GrabZoneWidthOnScreenFollowsTheZoom) {
    form->Comparison().SplitPos = 100;
    const struct {
        double zoom;
        int viewX, minWidth, maxWidth;
    } cases[] = {{400, 200, 76, 76}, {25, 0, 11, 11}, {100, 0, 19, 19}}; // 25 %: 5 pixels a side
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        view().SetZoom(c.zoom);
        // At 400 % column 100 starts at pixel 400, just outside the 400-pixel view; scrolling by
        // 200 brings it to client column 200 and the whole zone into sight.
        view().SetViewXY(c.viewX, 0);
        int width = 0;
        for (int x = 0; x < view().ClientWidth(); ++x)
            width += Grabs(x) ? 1 : 0;
        EXPECT_GE(width, c.minWidth);
        EXPECT_LE(width, c.maxWidth);
    }
}

// The divider takes the pointer's column itself, not the distance moved since the press: pressed
// at 205 with the divider at 200, a move to 250 gives 250. A move is skipped when the unclamped
// column equals the stored one, so 520 repaints although the divider stays at 399, while 0 after
// -60 does not.
TEST_F(DividerTest, DragFollowsThePointerClampedToTheImageWithoutRendering) {
    form->Comparison().SplitPos = 200;
    const int dirtyCount = form->Comparison().DirtyCount;
    const QString caption = form->lblBox1()->text();
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(205, 150));
    ASSERT_TRUE(form->Comparison().Dragging);
    const struct {
        int x, split, draws; // draws: repaints this move leads to
    } moves[] = {
        {250, 250, 1}, {251, 251, 1}, {251, 251, 0}, // same column: no repaint
        {500, 399, 1}, {520, 399, 1}, // past the right edge: clamped, still repainted
        {-50, 0, 1},   {-60, 0, 1},   // past the left edge
        {0, 0, 0},     {40, 40, 1},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.x);
        draws = 0;
        QTest::mouseMove(&view(), QPoint(m.x, 150));
        EXPECT_EQ(form->Comparison().SplitPos, m.split);
        Flush();
        EXPECT_EQ(draws, m.draws);
    }
    // Requests before a paint merge into one.
    draws = 0;
    for (int x = 60; x < 70; ++x)
        QTest::mouseMove(&view(), QPoint(x, 150));
    Flush();
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(form->Comparison().SplitPos, 69);

    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(69, 150));
    EXPECT_FALSE(form->Comparison().Dragging);
    draws = 0;
    HoverTo(view(), QPoint(300, 150));
    Flush();
    EXPECT_EQ(form->Comparison().SplitPos, 69) << "a release ends the drag";
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(form->Comparison().DirtyCount, dirtyCount);
    EXPECT_EQ(form->lblBox1()->text(), caption);
}

// A press six columns off grabs without snapping the divider to the pointer.
TEST_F(DividerTest, PressWithoutMoveLeavesTheDivider) {
    form->Comparison().SplitPos = 200;
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(206, 150));
    EXPECT_TRUE(form->Comparison().Dragging);
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(206, 150));
    EXPECT_EQ(form->Comparison().SplitPos, 200);
}

// HoverTo reports no button held, so reaching 230 shows that the drag depends on the Dragging
// state and not on the buttons in the move event. After the release the same kind of move to 260
// is ignored.
TEST_F(DividerTest, RightButtonDragNeedsNoButtonHeldUntilAMouseUp) {
    form->Comparison().SplitPos = 200;
    QTest::mousePress(&view(), Qt::RightButton, Qt::NoModifier, QPoint(200, 150));
    HoverTo(view(), QPoint(230, 150));
    EXPECT_EQ(form->Comparison().SplitPos, 230);
    QTest::mouseRelease(&view(), Qt::RightButton, Qt::NoModifier, QPoint(230, 150));
    HoverTo(view(), QPoint(260, 150));
    EXPECT_EQ(form->Comparison().SplitPos, 230);
}

// With a width of 0 the last column is 0 - 1 = -1, so the range 0 to -1 is empty and the result
// depends on the side: right of the last column gives -1, left of column 0 gives 0. A pointer at
// -1 matches the stored -1 and changes nothing, whereas -2 is clamped up to 0.
TEST_F(SplitFormTest, DragBeforeAnyImageGivesMinusOneOrZero) {
    ASSERT_EQ(form->Comparison().OrgBitmap.Width(), 0);
    const int xc = view().XBmp2Scr(0); // the placeholder's column
    const int y = view().height() / 2;
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(xc, y));
    ASSERT_TRUE(form->Comparison().Dragging);
    const struct {
        int dx, split;
    } moves[] = {{5, -1},   {-20, 0}, {3, -1},
                 {300, -1}, {-1, -1}, // column -1 equals the stored -1: no step
                 {-2, 0}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.dx);
        QTest::mouseMove(&view(), QPoint(xc + m.dx, y));
        EXPECT_EQ(form->Comparison().SplitPos, m.split);
        Flush(); // paints with the divider off the empty image
    }
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(xc - 1, y));
    EXPECT_EQ(form->Comparison().DirtyCount, 1);
}

TEST_F(SplitFormTest, SpaceSwitchesPanModeAndItsReleaseRendersOnce) {
    ResizeView(400, 300);
    OpenThroughButton(WritePng("pan.png", MakeFixtureImage(1000, 800)));
    view().SetZoom(100);
    view().SetViewXY(0, 0);
    ClickView(350); // the view takes the focus, as from a user's click
    Flush();
    int draws = 0;
    QObject::connect(&view(), &TImageEnView::OnDrawBackBuffer, [&draws] { ++draws; });
    int count = form->Comparison().DirtyCount;

    QTest::keyPress(&view(), Qt::Key_Space);
    EXPECT_EQ(view().MouseInteractGeneral(), MouseInteractSet(miScroll));
    Flush();
    EXPECT_EQ(draws, 1) << "switching pan mode on repaints";
    EXPECT_EQ(form->Comparison().DirtyCount, count);

    draws = 0;
    // Each pair starts with a release; if that ended pan mode, the switching off and on would show
    // up as extra draws or renders.
    for (int i = 0; i < 5; ++i)
        AutoRepeatSpace(view());
    Flush();
    EXPECT_EQ(view().MouseInteractGeneral(), MouseInteractSet(miScroll));
    EXPECT_EQ(form->Comparison().DirtyCount, count) << "auto-repeat adds nothing";
    EXPECT_EQ(draws, 0);

    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseMove(&view(), QPoint(260, 170));
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(260, 170));
    Flush();
    EXPECT_EQ(view().ViewX(), 40);
    EXPECT_EQ(view().ViewY(), 30);
    // Read again because panning may have rendered for the new place; the checks below count from
    // here.
    count = form->Comparison().DirtyCount;

    QTest::keyRelease(&view(), Qt::Key_Space);
    EXPECT_EQ(view().MouseInteractGeneral(), MouseInteractSet(miScroll))
        << "a release waits for the press of an auto-repeat pair";
    // The wait outlasts the grace period; with no repeat press arriving in it, the release is
    // taken as real and pan mode ends.
    WaitForKeyUp(); // paints too
    EXPECT_EQ(view().MouseInteractGeneral(), 0u);
    Flush();
    EXPECT_EQ(form->Comparison().DirtyCount, count + 1);
    EXPECT_FALSE(form->Comparison().Dirty);

    // With pan mode already off a key-up only marks the cache; the next paint renders.
    draws = 0;
    QTest::keyClick(&view(), Qt::Key_A);
    WaitForKeyUp();
    Flush();
    EXPECT_TRUE(form->Comparison().Dirty);
    EXPECT_EQ(draws, 0);
    // Needed because nothing has asked for a paint yet. The render it causes is the second since
    // count was read, after the one for Space.
    view().Update();
    Flush();
    EXPECT_EQ(form->Comparison().DirtyCount, count + 2);
}

// Pan mode changes on key events, but whether Space is down is known apart from them: releasing A
// ends the mode with Space held, and pressing B brings it back.
TEST_F(SplitFormTest, AnyKeyUpEndsPanModeAndAKeyDownWithSpaceHeldRestartsIt) {
    ClickView(10);
    QTest::keyPress(&view(), Qt::Key_Space);
    EXPECT_EQ(view().MouseInteractGeneral(), MouseInteractSet(miScroll));
    QTest::keyPress(&view(), Qt::Key_A);
    QTest::keyRelease(&view(), Qt::Key_A);
    WaitForKeyUp();
    EXPECT_EQ(view().MouseInteractGeneral(), 0u) << "Space is still held";
    QTest::keyPress(&view(), Qt::Key_B);
    EXPECT_EQ(view().MouseInteractGeneral(), MouseInteractSet(miScroll));
    QTest::keyRelease(&view(), Qt::Key_B);
    QTest::keyRelease(&view(), Qt::Key_Space);
    WaitForKeyUp();
    EXPECT_EQ(view().MouseInteractGeneral(), 0u);
    // With Space up, C must not start pan mode; it would if the held state had outlived the
    // release.
    QTest::keyClick(&view(), Qt::Key_C);
    WaitForKeyUp();
    EXPECT_EQ(view().MouseInteractGeneral(), 0u);
}
