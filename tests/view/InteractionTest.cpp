// Mouse, keyboard and focus: the owner's handlers run first, then the view pans, scrolls and
// takes the focus.
#include "ViewFixture.h"

#include <QApplication>
#include <QCursor>
#include <QTest>

namespace {

// miScroll alone makes a set whose value is 2, the number the setter test below reads back.
constexpr TIEMouseInteract kPan = MouseInteractSet(miScroll);

// The override cursor belongs to the whole application and is null while none is pushed, so the
// pointer is tested before its shape.
bool HandCursorShown() {
    return QApplication::overrideCursor() &&
           QApplication::overrideCursor()->shape() == Qt::ClosedHandCursor;
}

class PanTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        SetCodedImage(1000, 800); // scroll range 0..800 x 0..650 at 100 %
        view->SetViewXY(300, 300);
        view->SetMouseInteractGeneral(kPan);
        // Painting here gets the pending rebuild over with, so a test that records events
        // afterwards sees only what its own input causes.
        Paint();
    }
    void Press(QPointF p, Qt::MouseButton b = Qt::LeftButton) {
        SendMouse(QEvent::MouseButtonPress, p, b, b);
    }
    void Move(QPointF p, Qt::MouseButtons held = Qt::LeftButton) {
        SendMouse(QEvent::MouseMove, p, Qt::NoButton, held);
    }
    void Release(QPointF p, Qt::MouseButton b = Qt::LeftButton) {
        SendMouse(QEvent::MouseButtonRelease, p, b, Qt::NoButton);
    }
    QPoint Scroll() const { return QPoint(view->ViewX(), view->ViewY()); }
};

// The expected scroll is the value at the press plus press point minus pointer: 300 + 100 - 90 =
// 310, then 300 + 100 - 150 = 250.
TEST_F(PanTest, ImageFollowsThePointer) {
    Press(QPointF(100, 75));
    EXPECT_EQ(Scroll(), QPoint(300, 300));
    EXPECT_TRUE(HandCursorShown());
    Move(QPointF(90, 60));
    EXPECT_EQ(Scroll(), QPoint(310, 315));
    Move(QPointF(150, 100));
    EXPECT_EQ(Scroll(), QPoint(250, 275));
    // Fractions of a pixel do not count; the release applies the offset once more.
    Release(QPointF(160.75, 110.5));
    // Pointer (160, 110) gives 300 - 60 and 300 - 35; the fractions are dropped.
    EXPECT_EQ(Scroll(), QPoint(240, 265));
    EXPECT_FALSE(HandCursorShown());
    // Moves after the release do nothing.
    Move(QPointF(0, 0), Qt::NoButton);
    EXPECT_EQ(Scroll(), QPoint(240, 265));
}

TEST_F(PanTest, ScrollStaysInRangeAndRaisesViewChange) {
    RecordEvents();
    Press(QPointF(100, 75));
    Move(QPointF(100 + 5000, 75 + 5000)); // far outside: the view holds the mouse
    EXPECT_EQ(Scroll(), QPoint(0, 0));
    Move(QPointF(100 - 5000, 75 - 5000));
    EXPECT_EQ(Scroll(), QPoint(800, 650));
    Move(QPointF(100 - 6000, 75 - 6000)); // already at the end: no change, no event
    Release(QPointF(100 - 6000, 75 - 6000));
    Flush();
    // One V0 for each of the two moves that changed the scroll, but a single D, since the rebuild
    // waits for Flush and serves both.
    EXPECT_EQ(events, QStringList({"V0", "V0", "D"}));
}

TEST_F(PanTest, OtherButtonsAndPanModeOffDoNotPan) {
    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
        Press(QPointF(100, 75), b);
        EXPECT_FALSE(HandCursorShown());
        Move(QPointF(50, 50), b);
        Release(QPointF(40, 40), b);
        EXPECT_EQ(Scroll(), QPoint(300, 300));
    }
    view->SetMouseInteractGeneral(0);
    Press(QPointF(100, 75));
    EXPECT_FALSE(HandCursorShown());
    Move(QPointF(50, 50));
    Release(QPointF(40, 40));
    EXPECT_EQ(Scroll(), QPoint(300, 300));
}

TEST_F(PanTest, SwitchingPanModeOffEndsThePanAndTheHandCursor) {
    // Setting a cursor also sets WA_SetCursor, so the later check shows that ending the pan
    // cleared the widget's own cursor too and not just the override.
    view->setCursor(Qt::CrossCursor);
    Press(QPointF(100, 75));
    Move(QPointF(90, 75));
    EXPECT_TRUE(HandCursorShown());
    view->SetMouseInteractGeneral(0);
    EXPECT_FALSE(HandCursorShown());
    EXPECT_FALSE(view->testAttribute(Qt::WA_SetCursor)); // normal cursor back
    Move(QPointF(50, 75));
    Release(QPointF(50, 75));
    // The 10 pixels panned before the switch stay; a pan still running would have reached 350.
    EXPECT_EQ(Scroll(), QPoint(310, 300));
}

TEST_F(PanTest, NoHandCursorAndNoScrollWhenImageFits) {
    SetCodedImage(200, 150); // exactly the client size: nothing to scroll
    Press(QPointF(100, 75));
    EXPECT_FALSE(HandCursorShown());
    Move(QPointF(50, 20));
    Release(QPointF(50, 20));
    EXPECT_EQ(Scroll(), QPoint(0, 0));
    // Larger in one direction only is enough for the hand.
    SetCodedImage(201, 10);
    Press(QPointF(100, 75));
    EXPECT_TRUE(HandCursorShown());
    Release(QPointF(100, 75));
    EXPECT_FALSE(HandCursorShown());
}

TEST_F(ViewTest, PanModeSetterIgnoresTheCurrentValue) {
    Paint();
    RecordEvents();
    // The fresh view already has the value 0, so this call must cause no repaint.
    view->SetMouseInteractGeneral(0);
    Flush();
    EXPECT_TRUE(events.isEmpty());
    view->SetMouseInteractGeneral(kPan);
    EXPECT_EQ(view->MouseInteractGeneral(), 2u);
    view->SetMouseInteractGeneral(kPan);
    Flush();
    EXPECT_EQ(events, QStringList({"D"}));
    view->SetMouseInteractGeneral(0);
    Flush();
    EXPECT_EQ(events, QStringList({"D", "D"}));
}

// The owner's handler sees each event before the view acts on it, with the client
// coordinates, negative or beyond the size included.
TEST_F(PanTest, HandlersRunBeforeTheViewsOwnHandling) {
    // Each entry stores the view's state at the moment the handler runs, which is how the order
    // shows. The handlers hold this local by reference and stay connected until TearDown deletes
    // the view, so no mouse event may be sent once the body has ended.
    QStringList seen;
    QObject::connect(view, &TImageEnView::OnMouseDown,
                     [&](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
                         seen << QString("down %1 %2 %3 %4 focus %5")
                                     .arg(int(b))
                                     .arg(int(m))
                                     .arg(x)
                                     .arg(y)
                                     .arg(view->hasFocus());
                     });
    QObject::connect(view, &TImageEnView::OnMouseMove, [&](Qt::KeyboardModifiers, int x, int y) {
        seen << QString("move %1 %2 scroll %3").arg(x).arg(y).arg(view->ViewX());
    });
    QObject::connect(
        view, &TImageEnView::OnMouseUp,
        [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
            seen << QString("up %1 %2 %3 scroll %4").arg(int(b)).arg(x).arg(y).arg(view->ViewX());
        });
    // The button has the focus from SetUp, so focus 0 in the down entry means the handler ran
    // before the view took it.
    EXPECT_TRUE(button->hasFocus());
    SendMouse(QEvent::MouseButtonPress, QPointF(100, 75), Qt::LeftButton, Qt::LeftButton,
              Qt::ShiftModifier);
    EXPECT_TRUE(view->hasFocus());
    Move(QPointF(-20, 300));
    Release(QPointF(-30.5, 310));
    // 33554432 is Qt::ShiftModifier. The up entry still shows 420, that is 300 + 100 + 20 from the
    // move, and -30.5 arrives as -31, rounded down and not towards zero.
    EXPECT_EQ(seen, QStringList({"down 1 33554432 100 75 focus 0", "move -20 300 scroll 300",
                                 "up 1 -31 310 scroll 420"}));
    // The release has now been applied: 300 + 100 + 31.
    EXPECT_EQ(view->ViewX(), 431);
}

TEST_F(ViewTest, AnyPressTakesTheFocusButTabDoesNot) {
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        button->setFocus();
        ASSERT_TRUE(button->hasFocus());
        SendMouse(QEvent::MouseButtonPress, QPointF(10, 10), b, b);
        SendMouse(QEvent::MouseButtonRelease, QPointF(10, 10), b, Qt::NoButton);
        EXPECT_TRUE(view->hasFocus()) << int(b);
    }
    button->setFocus();
    // The view is the only other control Tab could reach, so the focus stays on the button if the
    // view refuses it.
    QTest::keyClick(button, Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus());
    EXPECT_FALSE(view->hasFocus());
}

TEST_F(ViewTest, ArrowKeysScrollOneOrTenPixels) {
    SetCodedImage(1000, 800);
    view->SetViewXY(100, 100);
    RecordEvents();
    // The steps build on one another: each expected scroll starts from the row before, the first
    // from (100, 100). Key_A is the control case that neither scrolls nor raises an event.
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        QPoint scroll;
    } steps[] = {
        {Qt::Key_Right, Qt::NoModifier, {101, 100}},   {Qt::Key_Down, Qt::NoModifier, {101, 101}},
        {Qt::Key_Left, Qt::ShiftModifier, {91, 101}},  {Qt::Key_Up, Qt::ShiftModifier, {91, 91}},
        {Qt::Key_Right, Qt::ShiftModifier, {101, 91}}, {Qt::Key_Left, Qt::NoModifier, {100, 91}},
        {Qt::Key_Up, Qt::NoModifier, {100, 90}},       {Qt::Key_A, Qt::NoModifier, {100, 90}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        events.clear();
        SendKey(QEvent::KeyPress, s.key, s.mods);
        EXPECT_EQ(QPoint(view->ViewX(), view->ViewY()), s.scroll);
        EXPECT_EQ(events, s.key == Qt::Key_A ? QStringList() : QStringList({"V0"}));
        SendKey(QEvent::KeyRelease, s.key, s.mods);
    }
    view->SetViewXY(0, 0);
    events.clear();
    SendKey(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier); // at the limit: nothing
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(ViewTest, KeyEventsAutoRepeatRaiseKeyDownOnly) {
    QStringList seen;
    QObject::connect(view, &TImageEnView::OnKeyDown, [&](int key, Qt::KeyboardModifiers m) {
        seen << QString("down %1 %2").arg(key).arg(int(m));
    });
    QObject::connect(view, &TImageEnView::OnKeyUp,
                     [&](int key, Qt::KeyboardModifiers) { seen << QString("up %1").arg(key); });
    SendKey(QEvent::KeyPress, Qt::Key_Space);
    // An auto-repeat release raises nothing, while the auto-repeat press after it raises OnKeyDown
    // again, so a held key gives many downs and one up.
    SendKey(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, true);
    SendKey(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, true);
    SendKey(QEvent::KeyRelease, Qt::Key_Space);
    SendKey(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier);
    // 16777236 is Qt::Key_Right and 67108864 is Qt::ControlModifier.
    EXPECT_EQ(seen, QStringList({"down 32 0", "down 32 0", "up 32", "down 16777236 67108864"}));
}

} // namespace
