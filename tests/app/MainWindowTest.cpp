// The main window as the user first sees it: controls and their settings at the design size,
// docking on resize, keyboard focus, the event wiring, and the comparison state's life.

#include "AppFixture.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "DifferencePanel.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "KeyState.h"
#include "Main.h"
#include "Pcx.h"
#include "Progress.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMetaMethod>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Handling one event can post another, such as a repaint after a resize, so one pass may not be
// enough.
void Flush() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A point's offset from the origin of Panel1's client area (inside its frame).
QRect InPanelClient(const TForm1& form, const QWidget* w) {
    // geometry() counts from the panel's outer corner, so the frame is subtracted: with a frame of
    // 2, a button at (6, 10) is reported at (4, 8).
    return w->geometry().translated(-form.Panel1()->contentsRect().topLeft());
}

// Gives each test a new form, not yet shown. Tests that depend on layout, painting or focus call
// Show first; the others read the settings of the hidden form.
class MainWindowTest : public ::testing::Test {
protected:
    void Show() {
        form->show();
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        Flush();
    }
    void ResizeClient(int w, int h) {
        form->resize(w, h);
        // The window system may apply a resize later, so this polls for up to 50 times 5 ms before
        // the size is asserted.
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
}

// A picture of 200 x 120 pixels; patched: with a patch of 6 x 4 pixels off by 90 in red at (40,
// 30), and one of 2 x 2 off by 20 in blue at (150, 90), two regions that differ.
QImage PairPicture(bool patched) {
    QImage img(200, 120, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x & 127, y & 127, ((x + y) / 4) & 127));
    if (!patched) return img;
    for (int y = 30; y < 34; ++y)
        for (int x = 40; x < 46; ++x)
            img.setPixel(x, y, qRgb(x + 90, y, (x + y) / 4));
    for (int y = 90; y < 92; ++y)
        for (int x = 150; x < 152; ++x)
            img.setPixel(x, y, qRgb(x & 127, y, (x + y) / 4 + 20));
    return img;
}

// Each control of the window, used as a user uses it (a click, or keys on the focused control),
// and the change its handler makes.
TEST(MainWindowControls, EachControlDoesWhatItsHandlerSays) {
    InstallKeyStateTracker();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char* name, const QImage& img) {
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    };
    const QString image = write("image.png", PairPicture(false));
    const QString other = write("other.png", PairPicture(true));
    // Read in many steps, each held back by the Cancel row's observer.
    const QString big = dir.filePath("big.pcx");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(GradientPcx(500, 6000));
    }
    auto form = std::make_unique<TForm1>();
    form->resize(900, 700);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    Flush();
    split::TComparison& cmp = form->Comparison();
    TDifferencePanel& panel = *form->Difference();
    // A click where a check box takes it: on its box.
    const auto tick = [](QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        Flush();
    };
    const auto keyOn = [](QWidget* w, Qt::Key key) {
        w->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(w, key);
        Flush();
    };
    const struct {
        const char* name;
        std::function<void()> use;
        std::function<void()> expect;
    } rows[] = {
        {"Open...",
         [&] {
             ModalDriver driver({TypeAndOpen(image)});
             QTest::mouseClick(form->btnOpen(), Qt::LeftButton);
             Flush();
             EXPECT_EQ(driver.done(), 1);
         },
         [&] {
             EXPECT_EQ(cmp.FileName, image);
             EXPECT_TRUE(form->btnCompare()->isEnabled());
         }},
        {"Compare with...",
         [&] {
             ModalDriver driver({TypeAndOpen(other)});
             QTest::mouseClick(form->btnCompare(), Qt::LeftButton);
             Flush();
             EXPECT_EQ(driver.done(), 1);
         },
         [&] {
             EXPECT_EQ(cmp.Other.FileName, other);
             EXPECT_TRUE(panel.isVisible()) << "the measuring group shows for a pair";
         }},
        {"Smooth",
         [&] {
             cmp.DirtyCount = 0;
             tick(form->chkSmooth());
         },
         [&] {
             EXPECT_TRUE(form->ieView()->Smooth());
             EXPECT_EQ(cmp.DirtyCount, 1) << "both halves rendered anew with the filter";
         }},
        {"Smooth off", [&] { tick(form->chkSmooth()); },
         [&] { EXPECT_FALSE(form->ieView()->Smooth()); }},
        {"the mode's list",
         [&] {
             form->DifferenceClick();
             keyOn(panel.cmbMode(), Qt::Key_Down);
         },
         [&] {
             EXPECT_EQ(cmp.DiffMode.Mode, measure::TMode::Amplified);
             ASSERT_TRUE(cmp.ModePicture);
             EXPECT_EQ(cmp.ModePicture->Mode, measure::TMode::Amplified);
         }},
        {"the gain", [&] { keyOn(panel.spnGain(), Qt::Key_Up); },
         [&] { EXPECT_EQ(cmp.DiffMode.Gain, cmp.Analysis->Figures.DefaultGain + 1); }},
        {"the scale of the heat map",
         [&] {
             keyOn(panel.cmbMode(), Qt::Key_Down);
             ASSERT_EQ(cmp.DiffMode.Mode, measure::TMode::HeatMap);
             tick(panel.chkPairScale());
         },
         [&] { EXPECT_EQ(cmp.DiffMode.Scale, measure::THeatScale::PairMax); }},
        {"the threshold",
         [&] {
             const int analyses = cmp.AnalysisCount;
             for (int i = 0; i < 20; ++i)
                 keyOn(panel.spnThreshold(), Qt::Key_Up);
             EXPECT_TRUE(QTest::qWaitFor([&] { return cmp.AnalysisCount > analyses; }, 5000));
         },
         [&] {
             EXPECT_EQ(cmp.Options.Threshold, 20);
             EXPECT_EQ(cmp.Analysis->Figures.OverThreshold, 24) << "the blue patch is not over";
         }},
        {"the metric", [&] { keyOn(panel.cmbMetric(), Qt::Key_Down); },
         [&] {
             EXPECT_EQ(cmp.Options.Metric, measure::TMetric::Yiq);
             EXPECT_EQ(cmp.Options.Threshold, 0);
         }},
        {"Ignore anti-aliasing", [&] { tick(panel.chkAntialiasing()); },
         [&] { EXPECT_TRUE(cmp.Options.IgnoreAntialiasing); }},
        {"Clear of the ignored areas",
         [&] {
             measure::TOptions o = cmp.Options;
             o.Ignore = {measure::TIgnoreRect{38, 28, 47, 35}};
             form->OptionsChosen(o);
             ASSERT_TRUE(panel.btnClearIgnored()->isEnabled());
             QTest::mouseClick(panel.btnClearIgnored(), Qt::LeftButton);
             Flush();
         },
         [&] {
             EXPECT_TRUE(cmp.Options.Ignore.empty());
             EXPECT_FALSE(panel.btnClearIgnored()->isEnabled());
         }},
        {"a region of the list",
         [&] {
             QListWidget& list = *panel.lstRegions();
             ASSERT_GE(list.count(), 2);
             list.scrollToItem(list.item(1));
             QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                               list.visualItemRect(list.item(1)).center());
             Flush();
         },
         [&] {
             EXPECT_EQ(cmp.CurrentRegion, 1);
             EXPECT_GT(form->ieView()->Zoom(), 100) << "the view went to the region";
         }},
        {"Cancel",
         [&] {
             // A read held back at each of its reports, cancelled once Cancel shows.
             cmp.ProgressObserver = [](TProgress&) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(30));
             };
             QTimer user;
             user.setInterval(20);
             QObject::connect(&user, &QTimer::timeout, [&] {
                 if (!form->btnCancel()->isVisible()) return;
                 user.stop();
                 QTest::mouseClick(form->btnCancel(), Qt::LeftButton);
             });
             user.start();
             MessageRecorder recorder;
             QString box;
             ModalDriver driver({CloseMessageBox(&box)}, 3000);
             form->OpenFiles({big});
             cmp.ProgressObserver = {};
             EXPECT_TRUE(box.isEmpty()) << "a cancel is no error: " << box.toStdString();
         },
         [&] {
             EXPECT_EQ(cmp.FileName.toStdString(), image.toStdString()) << "the pair stays";
             EXPECT_EQ(cmp.Other.FileName.toStdString(), other.toStdString());
             EXPECT_FALSE(form->btnCancel()->isVisible());
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.use();
        r.expect();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Emits the view's signals directly and looks for the effect on the comparison state, so a
// connection that is missing or leads to the wrong handler shows up here.
TEST(MainWindowWiring, EachViewEventReachesItsHandler) {
    InstallKeyStateTracker();
    auto form = std::make_unique<TForm1>();
    TImageEnView& view = *form->ieView();

    // A new comparison starts with Dirty true, so without this reset the check below would pass
    // even if the handler never ran.
    form->Comparison().Dirty = false;
    emit view.OnViewChange(vcScroll);
    EXPECT_TRUE(form->Comparison().Dirty) << "OnViewChange marks the render cache stale";

    // Before any image a press on the divider's column grabs it, and a drag stores -1.
    const int x = view.XBmp2Scr(form->Comparison().SplitPos);
    emit view.OnMouseDown(Qt::LeftButton, Qt::NoModifier, x, 10);
    EXPECT_TRUE(form->Comparison().Dragging);
    emit view.OnMouseMove(Qt::NoModifier, x + 5, 10);
    // With no image the width is 0. The position is clamped to at least 0 first and then to at
    // most width - 1, which is -1, so the later limit wins.
    EXPECT_EQ(form->Comparison().SplitPos, -1);
    emit view.OnMouseUp(Qt::LeftButton, Qt::NoModifier, x + 5, 10);
    EXPECT_FALSE(form->Comparison().Dragging);

    // Space held switches pan mode on; any key release marks the cache stale and ends it.
    form->Comparison().Dirty = false;
    QTest::keyPress(&view, Qt::Key_Space);
    // The press must set scrolling and nothing else; the release must bring the set back to empty.
    EXPECT_EQ(view.MouseInteractGeneral(), MouseInteractSet(miScroll));
    QTest::keyRelease(&view, Qt::Key_Space);
    // The release counts once no auto-repeat press follows it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.MouseInteractGeneral() == 0u; }, 5000));
    EXPECT_TRUE(form->Comparison().Dirty);
}

TEST_F(MainWindowTest, ControlsSitWhereTheFormPlacesThemAtTheDesignSize) {
    Show();
    // Stops here if the window is not at its design size, since every rectangle below follows from
    // it: 695 for the view plus 185 for Panel1 makes 880.
    ASSERT_EQ(form->size(), QSize(880, 596));
    // Panel1's frame of 2 leaves 185 - 4 = 181 by 596 - 4 = 592 inside. The label's size depends
    // on its text, so only its corner is compared, with a dummy size of 1 by 1 on both sides.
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
    // Geometry is relative to the parent, so the rectangles above prove the layout only together
    // with these parents.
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
    // Before an Open the view holds a bitmap of 1 by 1, unlike the comparison's OrgBitmap, which
    // starts at 0 by 0.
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
    // The list goes below Panel1's width of 185 and ends at the size it began with, to show that
    // squeezing the window loses nothing.
    const QSize sizes[] = {{880, 596}, {1280, 900}, {400, 300}, {186, 120},
                           {185, 80},  {120, 40},   {1, 1},     {880, 596}};
    for (const QSize s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        ResizeClient(s.width(), s.height());
        // At a width of 120 the view gets 0, not -65, while Panel1 keeps its full width and starts
        // at x = -65, cut off on the left.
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
    // A widget has the keyboard focus only while its window is active, so activation has to come
    // before the focus checks.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->btnOpen()->hasFocus(); }, 2000));
    for (const Qt::KeyboardModifiers mods : {Qt::NoModifier, Qt::ShiftModifier}) {
        // Sent to whichever widget holds the focus at that moment. With a single tab stop, both
        // Tab and Shift+Tab must come round to the same button.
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
        // QTest::toString returns an array made with new[] that the caller must delete, hence the
        // array form of unique_ptr.
        const std::unique_ptr<char[]> name(QTest::toString(key));
        SCOPED_TRACE(name.get());
        // Must exist before the key is sent: the dialog runs its own event loop inside keyClick,
        // which returns only once this driver has cancelled the dialog.
        ModalDriver driver({CancelDialog()});
        QTest::keyClick(form->btnOpen(), key);
        Flush();
        EXPECT_EQ(driver.done(), 1) << "the open dialog did not show";
        EXPECT_FALSE(driver.timedOut());
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->btnOpen()->hasFocus(); }, 2000));
    }
}

// Checks the state twice, before and after the first paint. The constructor leaves Dirty set and
// nothing rendered; showing the window renders once, which clears Dirty and brings the count and
// the label to 1.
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
    // Started after Show, so that only messages from closing and destroying the form are
    // collected.
    MessageRecorder recorder;
    form->close();
    Flush();
    EXPECT_FALSE(form->isVisible());
    // Closing only hides the window, as the form belongs to the fixture. Destroying it must also
    // clear the global Form1.
    form.reset();
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no error box";
    EXPECT_TRUE(recorder.messages().isEmpty()) << recorder.messages().join('\n').toStdString();
}

TEST(TwoWindows, EachHasAComparisonOfItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // PNG is lossless, so the pixels read back below can be compared exactly with the fill colour.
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
    // Taken after the first paints have settled, so any later rise must come from the other
    // window's Open.
    const int twoRenders = two->Comparison().DirtyCount;

    one->Comparison().OpenFile(*one->ieView(), wide);
    Flush();
    EXPECT_EQ(one->Comparison().OrgBitmap.Width(), 60);
    // An Open puts the divider at half the width: 60 >> 1 is 30 here, and 16 >> 1 is 8 for the
    // second window.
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
    // TRGB24 lists blue first, so qRgb(200, 10, 10) reads back as {10, 10, 200}. It also shows
    // that OrgBitmap holds the picture itself and not its negative.
    EXPECT_EQ(one->Comparison().OrgBitmap.Pixel(0, 0), (TRGB24{10, 10, 200}));
    EXPECT_EQ(two->Comparison().OrgBitmap.Pixel(0, 0), (TRGB24{10, 200, 10}));

    // A divider move and a render in one window leave the other's state alone.
    const int oneRenders = one->Comparison().DirtyCount;
    // Position 3 differs from both the 8 stored here and the 30 of the other window, so a value
    // written to the wrong comparison would be noticed.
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
    // 12 lies within the 16 columns of the small image, so it is stored without clamping, and the
    // view being used is the one that survived.
    two->Comparison().SetSplitPos(*two->ieView(), 12);
    Flush();
    EXPECT_EQ(two->Comparison().SplitPos, 12);
}

} // namespace
