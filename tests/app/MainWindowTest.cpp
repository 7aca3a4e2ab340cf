// The main window as the user first sees it: controls and their settings at the design size,
// docking on resize, keyboard focus, the event wiring, and the comparison state's life.

#include "AppFixture.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "KeyState.h"
#include "Main.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

void Flush() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A point's offset from the origin of Panel1's client area (inside its frame).
QRect InPanelClient(const TForm1& form, const QWidget* w) {
    return w->geometry().translated(-form.Panel1()->contentsRect().topLeft());
}

class MainWindowTest : public ::testing::Test {
protected:
    void Show() {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        Flush();
    }
    void ResizeClient(int w, int h) {
        form->resize(w, h);
        for (int i = 0; i < 50 && form->size() != QSize(w, h); ++i)
            QTest::qWait(5);
        Flush();
        ASSERT_EQ(form->size(), QSize(w, h));
    }
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>();
};

TEST(MainWindowWiring, EveryConnectionOfTheFormIsMade) {
    // The form's connections are made by name at run time; Qt only warns when one fails.
    MessageRecorder recorder;
    auto form = std::make_unique<TForm1>();
    for (const QString& m : recorder.messages())
        EXPECT_FALSE(m.contains(QLatin1String("QObject::connect"))) << m.toStdString();
    EXPECT_FALSE(recorder.messages().join('\n').contains(QLatin1String("connectSlotsByName")));

    // And each handler is reached through its event.
    const struct {
        const char* signal;
        const char* slot;
    } rows[] = {
        {"OnDrawBackBuffer(TRebuild&)", "ieViewDrawBackBuffer(TRebuild&)"},
        {"OnViewChange(int)", "ieViewViewChange(int)"},
        {"OnMouseDown(Qt::MouseButton,Qt::KeyboardModifiers,int,int)",
         "ieViewMouseDown(Qt::MouseButton,Qt::KeyboardModifiers,int,int)"},
        {"OnMouseMove(Qt::KeyboardModifiers,int,int)",
         "ieViewMouseMove(Qt::KeyboardModifiers,int,int)"},
        {"OnMouseUp(Qt::MouseButton,Qt::KeyboardModifiers,int,int)",
         "ieViewMouseUp(Qt::MouseButton,Qt::KeyboardModifiers,int,int)"},
        {"OnKeyDown(int,Qt::KeyboardModifiers)", "ieViewKeyDown(int,Qt::KeyboardModifiers)"},
        {"OnKeyUp(int,Qt::KeyboardModifiers)", "ieViewKeyUp(int,Qt::KeyboardModifiers)"},
    };
    const QMetaObject* view = form->ieView()->metaObject();
    const QMetaObject* window = form->metaObject();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.signal);
        EXPECT_GE(view->indexOfSignal(r.signal), 0);
        EXPECT_GE(window->indexOfSlot(r.slot), 0);
    }
    EXPECT_GE(window->indexOfSlot("btnOpenClick()"), 0);
}

TEST(MainWindowWiring, EachViewEventReachesItsHandler) {
    InstallKeyStateTracker();
    auto form = std::make_unique<TForm1>();
    TImageEnView& view = *form->ieView();

    form->Comparison().Dirty = false;
    emit view.OnViewChange(vcScroll);
    EXPECT_TRUE(form->Comparison().Dirty) << "OnViewChange marks the render cache stale";

    // Before any image a press on the divider's column grabs it, and a drag stores -1.
    const int x = view.XBmp2Scr(form->Comparison().SplitPos);
    emit view.OnMouseDown(Qt::LeftButton, Qt::NoModifier, x, 10);
    EXPECT_TRUE(form->Comparison().Dragging);
    emit view.OnMouseMove(Qt::NoModifier, x + 5, 10);
    EXPECT_EQ(form->Comparison().SplitPos, -1);
    emit view.OnMouseUp(Qt::LeftButton, Qt::NoModifier, x + 5, 10);
    EXPECT_FALSE(form->Comparison().Dragging);

    // Space held switches pan mode on; any key release marks the cache stale and ends it.
    form->Comparison().Dirty = false;
    QTest::keyPress(&view, Qt::Key_Space);
    EXPECT_EQ(view.MouseInteractGeneral(), MouseInteractSet(miScroll));
    QTest::keyRelease(&view, Qt::Key_Space);
    // The release counts once no auto-repeat press follows it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.MouseInteractGeneral() == 0u; }, 5000));
    EXPECT_TRUE(form->Comparison().Dirty);
}

TEST_F(MainWindowTest, ControlsSitWhereTheFormPlacesThemAtTheDesignSize) {
    Show();
    ASSERT_EQ(form->size(), QSize(880, 596));
    const struct {
        const char* name;
        QRect got;
        QRect want;
    } rows[] = {
        {"pnlView", form->pnlView()->geometry(), QRect(0, 0, 695, 596)},
        {"ieView", form->ieView()->geometry(), QRect(0, 0, 695, 596)},
        {"Panel1", form->Panel1()->geometry(), QRect(695, 0, 185, 596)},
        {"Panel1 client", form->Panel1()->contentsRect(), QRect(2, 2, 181, 592)},
        {"btnOpen", InPanelClient(*form, form->btnOpen()), QRect(4, 8, 75, 25)},
        {"lblBox1 place", QRect(InPanelClient(*form, form->lblBox1()).topLeft(), QSize(1, 1)),
         QRect(4, 64, 1, 1)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.got, r.want);
    }
    EXPECT_EQ(form->ieView()->parentWidget(), form->pnlView());
    EXPECT_EQ(form->btnOpen()->parentWidget(), form->Panel1());
    EXPECT_EQ(form->lblBox1()->parentWidget(), form->Panel1());
    EXPECT_EQ(form->ieView()->ClientWidth(), 695);
    EXPECT_EQ(form->ieView()->ClientHeight(), 596);
}

TEST_F(MainWindowTest, ControlsCarryTheirSettings) {
    EXPECT_EQ(form->windowTitle(), "ZEB - Split view   <https://splitview.example.org>");
    EXPECT_EQ(form->font().family(), "Tahoma");
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->btnOpen()->font().pixelSize(), 11) << "the window's font is inherited";
    EXPECT_EQ(form->btnOpen()->text(), "Open...");
    EXPECT_EQ(form->lblBox1()->text(), "DirtyCount:");
    EXPECT_EQ(form->lblBox1()->size(), form->lblBox1()->sizeHint())
        << "the label sizes itself to its text";
    EXPECT_EQ(form->pnlView()->frameWidth(), 0);
    EXPECT_EQ(form->Panel1()->frameWidth(), 2);
    EXPECT_EQ(form->ieView()->Background(), 0x303030u);
    EXPECT_EQ(form->ieView()->MouseWheelParams().Action, iemwZoom);
    EXPECT_EQ(form->ieView()->MouseWheelParams().ZoomPosition, iemwMouse);
    EXPECT_EQ(form->ieView()->MouseWheelParams().Variation, iemwPercentage);
    EXPECT_EQ(form->ieView()->MouseWheelParams().Value, 8);
    EXPECT_FALSE(form->ieView()->MouseWheelParams().InvertDirection);
    EXPECT_EQ(form->ieView()->Zoom(), 100);
    EXPECT_EQ(form->ieView()->MouseInteractGeneral(), 0u);
    EXPECT_EQ(form->ieView()->IEBitmap()->Width(), 1);
    EXPECT_EQ(form->ieView()->IEBitmap()->Height(), 1);
    EXPECT_NE(form->dlgOpen(), nullptr);

    // btnOpen is the only tab stop.
    EXPECT_TRUE(form->btnOpen()->focusPolicy() & Qt::TabFocus);
    for (QWidget* w :
         {static_cast<QWidget*>(form->pnlView()), static_cast<QWidget*>(form->ieView()),
          static_cast<QWidget*>(form->Panel1()), static_cast<QWidget*>(form->lblBox1())}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(MainWindowTest, ResizingKeepsPanel1DockedRightAndGivesTheRestToTheView) {
    Show();
    const QSize sizes[] = {{880, 596}, {1280, 900}, {400, 300}, {186, 120},
                           {185, 80},  {120, 40},   {1, 1},     {880, 596}};
    for (const QSize s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        ResizeClient(s.width(), s.height());
        const int rest = std::max(0, s.width() - 185);
        EXPECT_EQ(form->Panel1()->geometry(), QRect(s.width() - 185, 0, 185, s.height()));
        EXPECT_EQ(form->pnlView()->geometry(), QRect(0, 0, rest, s.height()));
        EXPECT_EQ(form->ieView()->geometry(), QRect(0, 0, rest, s.height()));
        EXPECT_EQ(InPanelClient(*form, form->btnOpen()), QRect(4, 8, 75, 25));
    }
    EXPECT_EQ(form->minimumSize(), QSize(0, 0)) << "the window has no minimum size";
}

// At whatever font the desktop sets, the buttons show their whole labels (as large as each asks,
// not overlapping each other or the counter), inside the panel, which grows for them; back at
// the form's font, everything is where the form puts it.
TEST_F(MainWindowTest, TheButtonsShowTheirWholeLabelsAtALargeFont) {
    Show();
    for (const int pixels : {24, 40}) {
        SCOPED_TRACE(pixels);
        QFont f = form->font();
        f.setPixelSize(pixels);
        form->setFont(f);
        Flush();
        QPushButton* const buttons[] = {form->btnOpen(), form->btnMenu(), form->btnCompare()};
        for (QPushButton* b : buttons) {
            SCOPED_TRACE(b->text().toStdString());
            EXPECT_GE(b->width(), b->sizeHint().width());
            EXPECT_GE(b->height(), b->sizeHint().height());
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()));
            EXPECT_TRUE(form->Panel1()->contentsRect().contains(b->geometry()))
                << "outside the panel";
            EXPECT_FALSE(b->geometry().intersects(form->lblBox1()->geometry()));
        }
        EXPECT_FALSE(form->btnOpen()->geometry().intersects(form->btnMenu()->geometry()));
        EXPECT_GT(form->btnCompare()->y(), form->btnOpen()->geometry().bottom());
        EXPECT_GT(form->lblBox1()->y(), form->btnCompare()->geometry().bottom());
        EXPECT_EQ(form->Panel1()->geometry().right(), form->width() - 1);
        EXPECT_EQ(form->ieView()->width(), form->width() - form->Panel1()->width());
    }
    QFont f = form->font();
    f.setPixelSize(11);
    form->setFont(f);
    Flush();
    EXPECT_EQ(form->Panel1()->geometry(), QRect(695, 0, 185, 596));
    EXPECT_EQ(InPanelClient(*form, form->btnOpen()), QRect(4, 8, 75, 25));
    EXPECT_EQ(InPanelClient(*form, form->lblBox1()).topLeft(), QPoint(4, 64));
}

TEST_F(MainWindowTest, FocusStartsOnOpenAndTabKeepsItThere) {
    Show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->btnOpen()->hasFocus(); }, 2000));
    for (const Qt::KeyboardModifiers mods : {Qt::NoModifier, Qt::ShiftModifier}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, mods);
        EXPECT_TRUE(form->btnOpen()->hasFocus());
    }
}

TEST_F(MainWindowTest, SpaceOrEnterOnOpenRunsTheDialogAndTheFocusComesBack) {
    Show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnOpen()->hasFocus(); }, 2000));
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        const std::unique_ptr<char[]> name(QTest::toString(key));
        SCOPED_TRACE(name.get());
        ModalDriver driver({CancelDialog()});
        QTest::keyClick(form->btnOpen(), key);
        Flush();
        EXPECT_EQ(driver.done(), 1) << "the open dialog did not show";
        EXPECT_FALSE(driver.timedOut());
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->btnOpen()->hasFocus(); }, 2000));
    }
}

TEST_F(MainWindowTest, ComparisonStateStartsAsTheFormCreatesIt) {
    EXPECT_EQ(Form1, form.get());
    EXPECT_EQ(form->Comparison().OrgBitmap.Width(), 0);
    EXPECT_EQ(form->Comparison().OrgBitmap.Height(), 0);
    EXPECT_FALSE(form->Comparison().OrgBitmap.HasPixels());
    EXPECT_EQ(form->Comparison().CacheBitmap.Width(), 0);
    EXPECT_EQ(form->Comparison().CacheBitmap.Height(), 0);
    EXPECT_EQ(form->Comparison().CacheBitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(form->Comparison().SplitPos, 0);
    EXPECT_FALSE(form->Comparison().Dragging);
    EXPECT_TRUE(form->Comparison().Dirty);
    EXPECT_EQ(form->Comparison().DirtyCount, 0);

    Show();
    EXPECT_FALSE(form->Comparison().Dirty);
    EXPECT_EQ(form->Comparison().DirtyCount, 1);
    EXPECT_EQ(form->lblBox1()->text(), "DirtyCount = 1");
    EXPECT_EQ(form->lblBox1()->size(), form->lblBox1()->sizeHint());
    EXPECT_EQ(form->Comparison().SplitPos, 0);
    EXPECT_FALSE(form->Comparison().Dragging);
}

TEST_F(MainWindowTest, ClosingBeforeAnyImageFreesEverything) {
    Show();
    MessageRecorder recorder;
    form->close();
    Flush();
    EXPECT_FALSE(form->isVisible());
    form.reset();
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no error box";
    EXPECT_TRUE(recorder.messages().isEmpty()) << recorder.messages().join('\n').toStdString();
}

TEST(TwoWindows, EachHasAComparisonOfItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char* name, int w, int h, QRgb colour) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(colour);
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    };
    const QString wide = write("wide.png", 60, 20, qRgb(200, 10, 10));
    const QString small = write("small.png", 16, 30, qRgb(10, 200, 10));

    auto one = std::make_unique<TForm1>();
    auto two = std::make_unique<TForm1>();
    for (TForm1* f : {one.get(), two.get()}) {
        f->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    }
    Flush();
    ASSERT_NE(&one->Comparison(), &two->Comparison());
    const int twoRenders = two->Comparison().DirtyCount;

    one->Comparison().OpenFile(*one->ieView(), wide);
    Flush();
    EXPECT_EQ(one->Comparison().OrgBitmap.Width(), 60);
    EXPECT_EQ(one->Comparison().SplitPos, 30);
    EXPECT_FALSE(two->Comparison().OrgBitmap.HasPixels())
        << "an Open in one window reached the other";
    EXPECT_EQ(two->Comparison().SplitPos, 0);
    EXPECT_EQ(two->Comparison().DirtyCount, twoRenders);

    two->Comparison().OpenFile(*two->ieView(), small);
    Flush();
    EXPECT_EQ(two->Comparison().OrgBitmap.Width(), 16);
    EXPECT_EQ(two->Comparison().SplitPos, 8);
    EXPECT_EQ(one->Comparison().OrgBitmap.Width(), 60);
    EXPECT_EQ(one->Comparison().OrgBitmap.Pixel(0, 0), (TRGB24{10, 10, 200}));
    EXPECT_EQ(two->Comparison().OrgBitmap.Pixel(0, 0), (TRGB24{10, 200, 10}));

    // A divider move and a render in one window leave the other's state alone.
    const int oneRenders = one->Comparison().DirtyCount;
    two->Comparison().SetSplitPos(*two->ieView(), 3);
    two->Comparison().ViewChange();
    two->ieView()->Update();
    Flush();
    EXPECT_EQ(two->Comparison().SplitPos, 3);
    EXPECT_EQ(one->Comparison().SplitPos, 30);
    EXPECT_EQ(one->Comparison().DirtyCount, oneRenders);
    EXPECT_EQ(one->lblBox1()->text(), QString("DirtyCount = %1").arg(oneRenders));
    EXPECT_EQ(two->lblBox1()->text(), QString("DirtyCount = %1").arg(two->Comparison().DirtyCount));

    // Closing one window leaves the other working.
    one.reset();
    Flush();
    two->Comparison().SetSplitPos(*two->ieView(), 12);
    Flush();
    EXPECT_EQ(two->Comparison().SplitPos, 12);
}

} // namespace
