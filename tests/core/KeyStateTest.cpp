// GetKeyState as fed by the application-wide key tracker.
#include "KeyState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Feeds key events to widgets and reads the result back through GetKeyState. SetUp installs the
// tracker and waits for an active window; the tests then send presses and releases. The widget is
// new for each test but the tracker serves the whole application, so every test ends with its keys
// up again.
class KeyState : public testing::Test {
protected:
    void SetUp() override {
        InstallKeyStateTracker();
        InstallKeyStateTracker(); // a second call must not double anything
        widget.resize(100, 100);
        widget.setFocusPolicy(Qt::StrongFocus);
        widget.show();
        widget.activateWindow();
        widget.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    }
    // A held key sets the top bit of the 16-bit state, which makes the value negative: 0x8000
    // reads as -32768.
    bool Down(int vk) const { return GetKeyState(vk) < 0; }
    QWidget widget;
};

TEST_F(KeyState, SpaceIsDownBetweenPressAndRelease) {
    EXPECT_EQ(GetKeyState(VK_SPACE), 0);
    QTest::keyPress(&widget, Qt::Key_Space);
    EXPECT_EQ(GetKeyState(VK_SPACE), int16_t(0x8000));
    EXPECT_TRUE(Down(VK_SPACE));
    QTest::keyRelease(&widget, Qt::Key_Space);
    EXPECT_EQ(GetKeyState(VK_SPACE), 0);
}

TEST_F(KeyState, AutoRepeatReleaseKeepsTheKeyDown) {
    QTest::keyPress(&widget, Qt::Key_Space);
    // What X11 delivers while a key is held: release + press pairs flagged as auto-repeat.
    for (int i = 0; i < 3; ++i) {
        // The last argument marks the event as auto-repeat. Such a release must be ignored, or a
        // held key would seem to flicker.
        QKeyEvent rel(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(&widget, &rel);
        EXPECT_TRUE(Down(VK_SPACE)) << "after auto-repeat release " << i;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(&widget, &press);
        EXPECT_TRUE(Down(VK_SPACE));
    }
    QTest::keyRelease(&widget, Qt::Key_Space);
    EXPECT_FALSE(Down(VK_SPACE));
}

TEST_F(KeyState, KeysAreTrackedIndependently) {
    QTest::keyPress(&widget, Qt::Key_Space);
    QTest::keyPress(&widget, Qt::Key_A);
    EXPECT_TRUE(Down(VK_SPACE));
    // Letters are asked for by their Qt key code, with no separate VK_ constant.
    EXPECT_TRUE(Down(Qt::Key_A));
    EXPECT_FALSE(Down(Qt::Key_B));
    QTest::keyRelease(&widget, Qt::Key_A);
    EXPECT_TRUE(Down(VK_SPACE));
    EXPECT_FALSE(Down(Qt::Key_A));
    QTest::keyRelease(&widget, Qt::Key_Space);
    EXPECT_FALSE(Down(VK_SPACE));
}

TEST_F(KeyState, KeysReachingAnyWidgetCount) {
    QWidget other;
    QTest::keyPress(&other, Qt::Key_Space);
    EXPECT_TRUE(Down(VK_SPACE));
    // The release goes to a different widget than the press, so the state cannot be kept per
    // widget.
    QTest::keyRelease(&widget, Qt::Key_Space);
    EXPECT_FALSE(Down(VK_SPACE));
}

TEST_F(KeyState, LosingTheApplicationFocusForgetsHeldKeys) {
    QTest::keyPress(&widget, Qt::Key_Space);
    ASSERT_TRUE(Down(VK_SPACE));
    // No release is sent here: becoming inactive must by itself clear the key, which would
    // otherwise stay down.
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    QApplication::sendEvent(qApp, &inactive);
    EXPECT_FALSE(Down(VK_SPACE));
}

} // namespace
