// The window's table of actions: each key belongs to one action, and each action's key, pressed
// on the real window, does what the action says.

#include "SplitFixture.h"

#include "Actions.h"
#include "ActionsMenu.h"
#include "Comparison.h"
#include "ImageEnView.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QtTest/QTest>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

TEST(ActionTable, EveryKeyBelongsToOneActionAndFindsIt) {
    std::set<int> seen;
    for (const TActionRow& row : ActionRows()) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.keys.isEmpty());
        for (const QKeySequence& k : row.keys) {
            ASSERT_EQ(k.count(), 1) << k.toString().toStdString();
            EXPECT_TRUE(seen.insert(k[0].toCombined()).second)
                << k.toString().toStdString() << " is taken by two actions";
            EXPECT_EQ(ActionForKey(k[0].key(), k[0].keyboardModifiers()), &row)
                << k.toString().toStdString();
        }
    }
    // A symbol typed with Shift, or on the keypad, is the symbol's key.
    EXPECT_STREQ(ActionForKey(Qt::Key_Plus, Qt::ShiftModifier)->name, "Zoom in");
    EXPECT_STREQ(ActionForKey(Qt::Key_Minus, Qt::KeypadModifier)->name, "Zoom out");
    EXPECT_STREQ(ActionForKey(Qt::Key_BraceLeft, Qt::ShiftModifier)->name, "Divider back a tenth");
    // Shift that a row asks for is not dropped, and other modifiers always count.
    EXPECT_STREQ(ActionForKey(Qt::Key_BracketLeft, Qt::ShiftModifier)->name,
                 "Divider back a tenth");
    EXPECT_EQ(ActionForKey(Qt::Key_S, Qt::ControlModifier), nullptr);
    EXPECT_EQ(ActionForKey(Qt::Key_Q, Qt::NoModifier), nullptr);
}

class ActionsTest : public SplitFormTest {
protected:
    split::TComparison& cmp() { return form->Comparison(); }
    // Presses the action's first key on the focused control, as a user does.
    void Press(const TActionRow& row) {
        const QKeyCombination k = row.keys.first()[0];
        QTest::keyClick(QApplication::focusWidget(), k.key(), k.keyboardModifiers());
        Flush();
    }
};

// Each row, pressed from the "Open..." button, and the change it must make. A row without a
// check here fails the test, so that every new action is driven too.
TEST_F(ActionsTest, EachActionsKeyDoesWhatTheActionSays) {
    ResizeView(300, 200);
    const QString image = WritePng("image.png", MakeFixtureImage(400, 300));
    const QString other = WritePng("other.png", MakeFixtureImage(50, 40));
    OpenThroughButton(image);
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->btnOpen()->setFocus();
    const QString saved = dir.filePath("saved.png");
    const auto split = [this] { return cmp().SplitPos; };
    // name -> {what to do around the press (null: just press), the check after it}
    struct Check {
        std::function<void(const std::function<void()>& press)> around;
        std::function<void(int before)> expect;
        std::function<int()> before = [] { return 0; };
    };
    const auto answer = [](const QString& path) {
        return [path](const std::function<void()>& press) {
            DialogDriver driver(path);
            press();
            EXPECT_TRUE(driver.answered());
        };
    };
    const std::map<std::string, Check> checks = {
        {"Open...", {answer(image), [&](int) { EXPECT_EQ(cmp().FileName, image); }}},
        {"Compare with...", {answer(other), [&](int) { EXPECT_EQ(cmp().Other.FileName, other); }}},
        {"Swap sides", {nullptr, [&](int) { EXPECT_TRUE(cmp().Swapped()); }}},
        {"Difference", {nullptr, [&](int) { EXPECT_TRUE(cmp().ShowDifference); }}},
        {"Difference mode",
         {nullptr, [&](int) { EXPECT_EQ(cmp().DiffMode.Mode, measure::TMode::Amplified); }}},
        {"Next region", {nullptr, [&](int) { EXPECT_EQ(cmp().CurrentRegion, 0); }}},
        {"Previous region",
         {nullptr,
          [&](int) {
              EXPECT_EQ(cmp().CurrentRegion, int(cmp().Analysis->Figures.Regions.size()) - 1);
          }}},
        {"Largest difference", {nullptr, [&](int) { EXPECT_EQ(view().Zoom(), 800); }}},
        {"Copy figures",
         {nullptr,
          [&](int) {
              EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("PSNR"))
                  << QGuiApplication::clipboard()->text().toStdString();
          },
          [] {
              QGuiApplication::clipboard()->clear();
              return 0;
          }}},
        // The folder holds image.png and other.png, in that order.
        {"Next image", {nullptr, [&](int) { EXPECT_EQ(cmp().FileName, other); }}},
        {"Previous image", {nullptr, [&](int) { EXPECT_EQ(cmp().FileName, image); }}},
        {"Reload",
         {nullptr, [&](int before) { EXPECT_EQ(cmp().ReloadCount, before + 1); },
          [&] { return cmp().ReloadCount; }}},
        {"Export view...",
         {answer(saved),
          [&](int) {
              EXPECT_EQ(QImage(saved).size(), QSize(view().ClientWidth(), view().ClientHeight()));
          }}},
        // The same frame as the export just made (which CompareTest checks pixel for pixel).
        {"Copy view",
         {nullptr,
          [&](int) {
              const QImage copied = QGuiApplication::clipboard()->image();
              ASSERT_FALSE(copied.isNull());
              EXPECT_TRUE(copied.convertToFormat(QImage::Format_RGB32) ==
                          QImage(saved).convertToFormat(QImage::Format_RGB32));
          },
          [] {
              QGuiApplication::clipboard()->clear();
              return 0;
          }}},
        {"Fit",
         {nullptr, [&](int) { EXPECT_DOUBLE_EQ(view().Zoom(), 200.0 / 3); },
          [&] {
              view().SetZoom(250);
              return 0;
          }}},
        {"100 %", {nullptr, [&](int) { EXPECT_EQ(view().Zoom(), 100); }}},
        {"Zoom in", {nullptr, [&](int) { EXPECT_EQ(view().Zoom(), 108); }}},
        {"Zoom out",
         {nullptr, [&](int) { EXPECT_EQ(view().Zoom(), 92); },
          [&] {
              view().SetZoom(100);
              return 0;
          }}},
        {"Divider back one pixel",
         {nullptr, [&](int before) { EXPECT_EQ(split(), before - 1); }, split}},
        {"Divider on one pixel",
         {nullptr, [&](int before) { EXPECT_EQ(split(), before + 1); }, split}},
        {"Divider back a tenth",
         {nullptr, [&](int before) { EXPECT_EQ(split(), before - 40); }, split}},
        {"Divider on a tenth",
         {nullptr, [&](int before) { EXPECT_EQ(split(), before + 40); }, split}},
        {"Divider to the start", {nullptr, [&](int) { EXPECT_EQ(split(), 0); }}},
        {"Divider to the end", {nullptr, [&](int) { EXPECT_EQ(split(), 399); }}},
        {"Turn the divider", {nullptr, [&](int) { EXPECT_TRUE(cmp().Horizontal); }}},
        {"Wipe",
         {nullptr, [&](int) { EXPECT_EQ(cmp().Display, split::TDisplayMode::Wipe); },
          [&] {
              cmp().SetDisplayMode(view(), split::TDisplayMode::Flicker);
              return 0;
          }}},
        {"Side by side",
         {nullptr,
          [&](int) {
              EXPECT_EQ(cmp().Display, split::TDisplayMode::SideBySide);
              // Above and below: the divider was turned.
              EXPECT_EQ(view().PaneLayout(), TPaneLayout::Rows);
          }}},
        {"Blend", {nullptr, [&](int) { EXPECT_EQ(cmp().Display, split::TDisplayMode::Blend); }}},
        {"Flicker",
         {nullptr,
          [&](int) {
              EXPECT_EQ(cmp().Display, split::TDisplayMode::Flicker);
              EXPECT_EQ(view().PaneLayout(), TPaneLayout::One);
          }}},
        {"Blend towards the right",
         {nullptr, [&](int before) { EXPECT_EQ(cmp().BlendPercent, before - 10); },
          [&] {
              cmp().SetDisplayMode(view(), split::TDisplayMode::Blend);
              return cmp().BlendPercent;
          }}},
        {"Blend towards the left",
         {nullptr, [&](int before) { EXPECT_EQ(cmp().BlendPercent, before + 10); },
          [&] { return cmp().BlendPercent; }}},
        // A float picture compared first (0.25 everywhere: 64 at exposure 0, 90 half a stop up).
        {"Exposure up half a stop",
         {nullptr,
          [&](int) {
              EXPECT_EQ(cmp().Exposure, 0.5);
              EXPECT_EQ(cmp().Other.Bitmap.Pixel(0, 0).r, 90);
          },
          [&] {
              QByteArray pfm = "PF\n8 6\n-1.0\n";
              const float quarter = 0.25f;
              for (int i = 0; i < 8 * 6 * 3; ++i)
                  pfm.append(reinterpret_cast<const char*>(&quarter), 4);
              QFile f(dir.filePath("float.pfm"));
              EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(pfm) == pfm.size());
              f.close();
              cmp().CompareFile(view(), f.fileName());
              Flush();
              EXPECT_EQ(cmp().Other.Bitmap.Pixel(0, 0).r, 64);
              return 0;
          }}},
        {"Exposure down half a stop",
         {nullptr,
          [&](int) {
              EXPECT_EQ(cmp().Exposure, 0);
              EXPECT_EQ(cmp().Other.Bitmap.Pixel(0, 0).r, 64);
          }}},
        {"Keys", {nullptr, [&](int) { EXPECT_TRUE(form->lblKeys()->isVisible()); }}},
        {"Actions menu",
         {nullptr,
          [&](int) {
              // The key list goes at the next key, which still does its action.
              EXPECT_FALSE(form->lblKeys()->isVisible());
              EXPECT_TRUE(QTest::qWaitFor([&] { return form->mnuActions()->isVisible(); }));
              form->mnuActions()->close();
          }}},
        {"Full screen", {nullptr, [&](int) { EXPECT_TRUE(form->isFullScreen()); }}},
        {"Quit", {nullptr, [&](int) { EXPECT_FALSE(form->isVisible()); }}},
    };
    for (const TActionRow& row : ActionRows()) {
        SCOPED_TRACE(row.name);
        const auto c = checks.find(row.name);
        ASSERT_NE(c, checks.end()) << "no check for this action";
        const int before = c->second.before();
        const auto press = [&] { Press(row); };
        if (c->second.around)
            c->second.around(press);
        else
            press();
        c->second.expect(before);
        if (!form->isVisible()) continue;
        // Back to the button, for the next row (a dialog or full screen moved the focus).
        QApplication::setActiveWindow(form.get());
        form->btnOpen()->setFocus();
        Flush();
    }
}

// An action that cannot run now takes its key and does nothing; before any image is open.
TEST_F(ActionsTest, ActionsThatNeedAnImageDoNothingBeforeOne) {
    form->btnOpen()->setFocus();
    for (const char* name : {"Swap sides", "Difference", "Reload", "Divider on one pixel"}) {
        SCOPED_TRACE(name);
        for (const TActionRow& row : ActionRows())
            if (std::string(row.name) == name) {
                EXPECT_FALSE(row.enabled(*form));
                Press(row);
            }
        EXPECT_FALSE(cmp().Swapped());
        EXPECT_FALSE(cmp().ShowDifference);
        EXPECT_EQ(cmp().ReloadCount, 0);
        EXPECT_EQ(cmp().SplitPos, 0);
    }
}

} // namespace
