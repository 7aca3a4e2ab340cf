// The window-wide keys, the readouts under the counter, the divider's grab zone and cursor,
// and pan mode across the X server's auto-repeat pairs, on the real window.

#include "Pointer.h"
#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnProc.h"
#include "ImageEnView.h"
#include "PixelOps.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Fixes the view at 400 by 300, which the literal client coordinates and fitted zooms below depend
// on. draws counts the view's back-buffer draw signals; a test zeroes it just before the step it
// wants to measure.
class ConventionsTest : public SplitFormTest {
protected:
    void SetUp() override {
        SplitFormTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the code below would go on with a half-built form.
        if (HasFatalFailure()) return;
        ResizeView(400, 300);
        QObject::connect(&view(), &TImageEnView::OnDrawBackBuffer, [this] { ++draws; });
    }
    // The image point at the middle of the client area.
    QPoint CentrePoint() {
        return QPoint(view().XScr2Bmp(view().ClientWidth() / 2),
                      view().YScr2Bmp(view().ClientHeight() / 2));
    }
    int draws = 0;
};

} // namespace

// Runs each row twice, first with the focus on the Open button and then on the view, to show that
// the keys work window-wide. Each row sets its own zoom, scroll and divider, so no row depends on
// the one before.
TEST_F(ConventionsTest, EachWindowKeyFromTheButtonOrTheView) {
    OpenThroughButton(WritePng("keys.png", MakeFixtureImage(1000, 500)));
    const double fit = view().Zoom();
    // The width decides the fit: 400 / 1000 gives 40 %, while 300 / 500 would allow 60 %.
    ASSERT_DOUBLE_EQ(fit, 40.0);
    // Plus multiplies the zoom by 1.08 (250 becomes 270) and minus by 0.92, but minus stops at 1
    // %. Brackets move the divider by one column, or by 100 with Shift, clamped to the image: 950
    // + 100 ends at 999, the last of 1000 columns.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        double zoomBefore;
        int splitBefore;
        double zoomAfter; // 0: the fitted zoom
        int splitAfter;
    } rows[] = {
        {"+", Qt::Key_Plus, Qt::NoModifier, 100, 500, 108, 500},
        {"+ typed with Shift", Qt::Key_Plus, Qt::ShiftModifier, 100, 500, 108, 500},
        {"= ", Qt::Key_Equal, Qt::NoModifier, 250, 500, 270, 500},
        {"keypad +", Qt::Key_Plus, Qt::KeypadModifier, 100, 500, 108, 500},
        {"-", Qt::Key_Minus, Qt::NoModifier, 100, 500, 92, 500},
        {"- at 1 %", Qt::Key_Minus, Qt::NoModifier, 1, 500, 1, 500},
        {"Ctrl+0", Qt::Key_0, Qt::ControlModifier, 350, 500, 0, 500},
        {"0 alone", Qt::Key_0, Qt::NoModifier, 350, 500, 350, 500},
        {"Ctrl+1", Qt::Key_1, Qt::ControlModifier, 37.5, 500, 100, 500},
        {"[", Qt::Key_BracketLeft, Qt::NoModifier, 100, 500, 100, 499},
        {"]", Qt::Key_BracketRight, Qt::NoModifier, 100, 500, 100, 501},
        {"Shift+[", Qt::Key_BracketLeft, Qt::ShiftModifier, 100, 500, 100, 400},
        {"{", Qt::Key_BraceLeft, Qt::ShiftModifier, 100, 500, 100, 400},
        {"}", Qt::Key_BraceRight, Qt::ShiftModifier, 100, 500, 100, 600},
        {"} near the end", Qt::Key_BraceRight, Qt::ShiftModifier, 100, 950, 100, 999},
        {"[ at the first column", Qt::Key_BracketLeft, Qt::NoModifier, 100, 0, 100, 0},
        {"Home", Qt::Key_Home, Qt::NoModifier, 100, 500, 100, 0},
        {"End", Qt::Key_End, Qt::NoModifier, 100, 500, 100, 999},
    };
    for (const bool fromView : {false, true}) {
        // The button pass has to come first, because this click takes the focus away from the
        // button.
        if (fromView) ClickView(395); // far right of the divider: no grab, the view has the focus
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << (fromView ? " (view)" : " (button)"));
            view().SetZoom(r.zoomBefore);
            // Scrolled off the start, so that a zoom about the centre shows.
            view().SetViewXY(100, 50);
            form->Comparison().SplitPos = r.splitBefore;
            // Paints what the setup above left pending, so that the counts taken below start from
            // a settled view.
            Flush();
            ASSERT_TRUE(fromView ? view().hasFocus() : form->btnOpen()->hasFocus());
            const QPoint centre = CentrePoint();
            const int renders = form->Comparison().DirtyCount;
            draws = 0;
            QTest::keyClick(QApplication::focusWidget(), r.key, r.mods);
            EXPECT_EQ(view().Zoom(), r.zoomAfter == 0 ? fit : r.zoomAfter);
            EXPECT_EQ(form->Comparison().SplitPos, r.splitAfter);
            // The centre can only be compared where the zoom changed to a listed value and the
            // view is still scrolled. The fitted zoom shows the whole width, and a scroll position
            // of 0 may have been clamped, which shifts the centre.
            if (r.zoomAfter != r.zoomBefore && r.zoomAfter != 0 && view().ViewX() > 0) {
                // About the centre: the image point there stays within a pixel's reach.
                const double tol = std::max(1.0, 100.0 / view().Zoom());
                // Below 100 % one client pixel spans more than one image column, about 1.09 at 92
                // %, so the tolerance grows with it. From 100 % up it is one column.
                EXPECT_NEAR(CentrePoint().x(), centre.x(), tol);
            }
            // Key handling only requests a repaint; the paint has to run before the render and
            // draw counts mean anything.
            Flush();
            // (With the view focused, the last key's release marked the cache stale.)
            if (r.splitAfter != r.splitBefore && !fromView) {
                EXPECT_EQ(form->Comparison().DirtyCount, renders)
                    << "a divider move renders nothing";
                // Exactly one draw: the divider did move on screen, yet it was composed from the
                // cached render.
                EXPECT_EQ(draws, 1);
            }
        }
    }
}

TEST_F(ConventionsTest, DividerKeysBeforeAnyImageDoNothing) {
    for (Qt::Key k : {Qt::Key_BracketLeft, Qt::Key_BracketRight, Qt::Key_Home, Qt::Key_End}) {
        QTest::keyClick(form->btnOpen(), k);
        EXPECT_EQ(form->Comparison().SplitPos, 0);
    }
}

TEST_F(ConventionsTest, F11SwitchesFullScreenAndCtrlQCloses) {
    ASSERT_FALSE(form->isFullScreen());
    QTest::keyClick(form->btnOpen(), Qt::Key_F11);
    EXPECT_TRUE(form->windowState() & Qt::WindowFullScreen);
    QTest::keyClick(form->btnOpen(), Qt::Key_F11);
    EXPECT_FALSE(form->windowState() & Qt::WindowFullScreen);
    // Plain Q is tried while the window is still open; Ctrl+Q has to come last because it hides
    // the form.
    QTest::keyClick(form->btnOpen(), Qt::Key_Q);
    EXPECT_TRUE(form->isVisible()) << "Q alone is no shortcut";
    QTest::keyClick(form->btnOpen(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form->isVisible());
}

// Hovers over points on both sides of the divider and checks that both labels are filled whichever
// side the pointer is on, L with the negative and R with the original.
TEST_F(ConventionsTest, ReadoutsShowThePixelsOnEachSideWithoutRendering) {
    OpenThroughButton(WritePng("read.png", MakeFixtureImage(400, 100)));
    ASSERT_EQ(view().Zoom(), 100); // column c is client column c, rows 100 to 199
    Flush();
    EXPECT_EQ(form->lblZoom()->text(), "Zoom 100 %");
    const int renders = form->Comparison().DirtyCount;
    draws = 0;
    const TBitmap& back = view().BackBuffer();
    // The first and last points lie on the image's top and bottom rows. 199 and 201 sit next to
    // the divider at 200, whose own column shows the dashed line instead of an image pixel.
    for (const QPoint p : {QPoint(3, 100), QPoint(199, 150), QPoint(201, 150), QPoint(399, 199)}) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        HoverTo(view(), p);
        // The 100-row image is centred in 300 rows, so (300 - 100) / 2 = 100 rows of margin come
        // off the client y.
        const int x = p.x(), y = p.y() - 100;
        EXPECT_EQ(form->lblPoint()->text(), QString("x %1, y %2").arg(x).arg(y));
        const TRGB24 org = ToRGB24(FixtureColor(x, y));
        const TRGB24 neg = Negated(org);
        EXPECT_EQ(form->lblLeftPixel()->text(),
                  QString("L %1 %2 %3").arg(neg.r).arg(neg.g).arg(neg.b));
        EXPECT_EQ(form->lblRightPixel()->text(),
                  QString("R %1 %2 %3").arg(org.r).arg(org.g).arg(org.b));
        // What the screen shows there is the side's value.
        const uint8_t* px = back.ScanLine(p.y()) + 3 * p.x();
        const TRGB24 shown = x < 200 ? neg : org;
        EXPECT_EQ(px[0], shown.b);
        EXPECT_EQ(px[1], shown.g);
        EXPECT_EQ(px[2], shown.r);
    }
    // A repaint requested by the hovering would still be pending; running it here lets the draw
    // count catch it.
    Flush();
    EXPECT_EQ(draws, 0) << "readouts render nothing";
    EXPECT_EQ(form->Comparison().DirtyCount, renders);

    // Outside the image (the margin above it) and after the pointer left: blank.
    HoverTo(view(), QPoint(50, 20));
    EXPECT_EQ(form->lblPoint()->text(), "");
    EXPECT_EQ(form->lblLeftPixel()->text(), "");
    EXPECT_EQ(form->lblRightPixel()->text(), "");
    HoverTo(view(), QPoint(50, 120));
    EXPECT_NE(form->lblPoint()->text(), "");
    // The moves above were synthetic and the real pointer never entered the view, so the leave
    // event has to be sent by hand too.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view(), &leave);
    EXPECT_EQ(form->lblPoint()->text(), "");
    EXPECT_EQ(form->lblRightPixel()->text(), "");

    view().SetZoom(137.5);
    // The label follows SetZoom at once, without a Flush. A third of 100 is rounded to one
    // decimal, while 0.25 keeps both of its decimals.
    EXPECT_EQ(form->lblZoom()->text(), "Zoom 137.5 %");
    view().SetZoom(100.0 / 3);
    EXPECT_EQ(form->lblZoom()->text(), "Zoom 33.3 %");
    view().SetZoom(0.25);
    EXPECT_EQ(form->lblZoom()->text(), "Zoom 0.25 %");
}

TEST_F(ConventionsTest, ReadoutsAppendAlphaWhenTheImageHasIt) {
    // Unpremultiplied ARGB keeps the colour channels exact even where alpha is low, so the readout
    // can be compared digit for digit.
    QImage img(400, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x)
            img.setPixel(x, y, qRgba(x & 255, y, 7, (x + y) & 255));
    OpenThroughButton(WritePng("alpha.png", img));
    ASSERT_EQ(view().Zoom(), 100);
    const int x0 = view().XBmp2Scr(0), y0 = view().YBmp2Scr(0);
    HoverTo(view(), QPoint(x0 + 10, y0 + 20));
    EXPECT_EQ(form->lblPoint()->text(), "x 10, y 20");
    EXPECT_EQ(form->lblRightPixel()->text(), "R 10 20 7 30");
    // Only the colours are negated: 255 - 10, 255 - 20 and 255 - 7 give 245, 235 and 248. Alpha
    // stays 10 + 20 = 30 on both sides.
    EXPECT_EQ(form->lblLeftPixel()->text(), "L 245 235 248 30");
}

// A picture of more than 8 bits: its readout gives the file's own values after the 8-bit ones,
// 16-bit levels or floats with four decimals (a PFM written here, values above 1.0 kept).
TEST_F(ConventionsTest, ReadoutsAddTheFilesOwnValuesAtItsDepth) {
    QImage deep(400, 100, QImage::Format_RGBX64);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x)
            deep.setPixelColor(x, y, QColor::fromRgba64(qRgba64(51234, 0, quint16(17 + x), 65535)));
    const QString deepPath = WritePng("deep.png", deep);
    {
        // As the command line's first file, read before the window is there.
        split::TOpenAhead ahead(deepPath);
        form->OpenFiles({deepPath}, &ahead);
        Flush();
        EXPECT_TRUE(form->Comparison().OrgBitmap.HasPrecise()) << "read ahead";
    }
    OpenThroughButton(deepPath);
    ASSERT_EQ(view().Zoom(), 100);
    const int x0 = view().XBmp2Scr(0), y0 = view().YBmp2Scr(0);
    HoverTo(view(), QPoint(x0 + 300, y0 + 20));
    EXPECT_EQ(form->lblRightPixel()->text(), "R 199 0 1 (51234 0 317)");
    EXPECT_EQ(form->lblLeftPixel()->text(), "L 56 255 254") << "the negative is 8-bit";

    QByteArray pfm = "PF\n400 100\n-1.0\n";
    for (int y = 99; y >= 0; --y)
        for (int x = 0; x < 400; ++x)
            for (const float v : {0.7312f, 1.25f, 0.0031f}) {
                const float f = x == 300 && y == 20 ? v : 0.5f;
                pfm.append(reinterpret_cast<const char*>(&f), 4);
            }
    QFile file(dir.filePath("float.pfm"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pfm) == pfm.size());
    file.close();
    form->Comparison().CompareFile(view(), file.fileName());
    Flush();
    ASSERT_TRUE(form->Comparison().Comparing());
    HoverTo(view(), QPoint(x0 + 300, y0 + 21));
    HoverTo(view(), QPoint(x0 + 300, y0 + 20));
    EXPECT_EQ(form->lblLeftPixel()->text(), "L 186 255 1 (0.7312 1.2500 0.0031)");
}

// Precise samples past the memory budget: the window reads both pictures at 8 bits, as it did
// before there were any, and the figures say that they are 8-bit; within it, at precision.
TEST_F(ConventionsTest, PreciseSamplesPastTheBudgetFallBackToEightBits) {
    // 400 x 300: 360000 bytes at 8 bits, 1080000 with the 16-bit samples, past 1 MiB.
    QImage deep(400, 300, QImage::Format_RGBX64);
    deep.fill(QColor::fromRgba64(qRgba64(51234, 1000, 17, 65535)));
    const QString a = WritePng("deep_a.png", deep);
    deep.setPixelColor(7, 5, QColor::fromRgba64(qRgba64(51235, 1000, 17, 65535)));
    const QString b = WritePng("deep_b.png", deep);
    const split::TComparison& c = form->Comparison();
    const QByteArray budget = qgetenv("SPLITVIEW_IMAGE_BUDGET_MIB");
    qputenv("SPLITVIEW_IMAGE_BUDGET_MIB", "1");
    form->OpenFiles({a, b});
    Flush();
    if (budget.isEmpty())
        qunsetenv("SPLITVIEW_IMAGE_BUDGET_MIB");
    else
        qputenv("SPLITVIEW_IMAGE_BUDGET_MIB", budget);
    ASSERT_TRUE(c.Comparing());
    EXPECT_FALSE(c.OrgBitmap.HasPrecise());
    EXPECT_FALSE(c.Other.Bitmap.HasPrecise());
    EXPECT_TRUE(c.ImageAtEightBits && c.OtherAtEightBits);
    ASSERT_TRUE(c.Analysis);
    EXPECT_FALSE(c.Analysis->Figures.Precise);
    EXPECT_TRUE(c.Analysis->Figures.Identical()) << "one 16-bit level is no 8-bit one";
    EXPECT_TRUE(c.FiguresText().startsWith(
        "Figures at 8 bits: the precise samples of both pictures do not fit in memory"))
        << c.FiguresText().toStdString();

    form->OpenFiles({a, b});
    Flush();
    EXPECT_TRUE(c.OrgBitmap.HasPrecise());
    EXPECT_FALSE(c.ImageAtEightBits || c.OtherAtEightBits);
    ASSERT_TRUE(c.Analysis && c.Analysis->Figures.Precise);
    EXPECT_EQ(c.Analysis->Figures.Precise->MaxX, 7);
    EXPECT_FALSE(c.FiguresText().contains("Figures at 8 bits"));

    // The command line's first file, read ahead before the window is there, falls back too.
    qputenv("SPLITVIEW_IMAGE_BUDGET_MIB", "1");
    {
        split::TOpenAhead ahead(a);
        form->OpenFiles({a}, &ahead);
        Flush();
    }
    if (budget.isEmpty())
        qunsetenv("SPLITVIEW_IMAGE_BUDGET_MIB");
    else
        qputenv("SPLITVIEW_IMAGE_BUDGET_MIB", budget);
    EXPECT_EQ(c.FileName, a);
    EXPECT_FALSE(c.OrgBitmap.HasPrecise());
    EXPECT_TRUE(c.ImageAtEightBits);
}

// Measures the zone by pressing on every client column of one row and counting the presses that
// start a drag.
TEST_F(ConventionsTest, GrabZoneAtAFittedWideImageAndAt1000Percent) {
    OpenThroughButton(WritePng("wide.png", MakeFixtureImage(6000, 200)));
    ASSERT_NEAR(view().Zoom(), 100.0 * 400 / 6000, 1e-9);
    const struct {
        double zoom;
        int width; // client columns whose press grabs
    } cases[] = {{0, 11}, {1000, 190}};
    // Zoom 0 leaves the fitted zoom in place. There the zone is 11 client columns, the divider's
    // own and 5 on each side. At 1000 % an image column is 10 client pixels wide, so 190 pixels
    // equal 19 image columns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        if (c.zoom > 0) {
            view().SetZoom(c.zoom);
            // The divider (column 3000) in the middle of the client area.
            view().SetViewXY(3000 * 10 - 200, 0);
        }
        const int splitX = view().XBmp2Scr(form->Comparison().SplitPos);
        int width = 0, first = -1;
        for (int x = 0; x < view().ClientWidth(); ++x) {
            const QPoint p(x, 150);
            QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, p);
            if (form->Comparison().Dragging) {
                ++width;
                if (first < 0) first = x;
            }
            // Released at the same point, so the drag ends before the next column is tried and the
            // pointer never moves while the button is down.
            QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, p);
        }
        EXPECT_EQ(width, c.width);
        if (c.zoom == 0) {
            EXPECT_EQ(first, splitX - 5);
        }
        // A press and release without a move must leave the divider where it was, even when it
        // grabbed off-centre.
        EXPECT_EQ(form->Comparison().SplitPos, 3000);
    }
}

TEST_F(ConventionsTest, ResizeCursorOverTheGrabZoneAndDuringADrag) {
    OpenThroughButton(WritePng("cursor.png", MakeFixtureImage(400, 100)));
    const auto shape = [this] {
        // Without a cursor of its own a widget reports its parent's, so the attribute is checked
        // first and an unset cursor counts as the arrow.
        return view().testAttribute(Qt::WA_SetCursor) ? view().cursor().shape() : Qt::ArrowCursor;
    };
    HoverTo(view(), QPoint(50, 150));
    EXPECT_EQ(shape(), Qt::ArrowCursor);
    // The image fits at 100 % with the divider at client column 200, so 205 and 195 are the
    // outermost columns of the grab zone.
    HoverTo(view(), QPoint(205, 150));
    EXPECT_EQ(shape(), Qt::SizeHorCursor);
    HoverTo(view(), QPoint(300, 150));
    EXPECT_EQ(shape(), Qt::ArrowCursor);
    HoverTo(view(), QPoint(195, 150));
    EXPECT_EQ(shape(), Qt::SizeHorCursor);
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(195, 150));
    HoverTo(view(), QPoint(100, 150), Qt::LeftButton);
    HoverTo(view(), QPoint(20, 150), Qt::LeftButton);
    // The drag was not fast enough to leave the divider behind: it follows the pointer.
    EXPECT_EQ(form->Comparison().SplitPos, 20);
    EXPECT_EQ(shape(), Qt::SizeHorCursor);
    // The divider stays at 20, so a release at 80 is 60 columns away, well outside the grab zone,
    // and the resize cursor has to go.
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 150));
    EXPECT_EQ(shape(), Qt::ArrowCursor) << "released away from the divider";
}

TEST_F(ConventionsTest, AutoRepeatPairsSplitAcrossBatchesKeepPanning) {
    OpenThroughButton(WritePng("pan.png", MakeFixtureImage(1000, 800)));
    view().SetZoom(100);
    view().SetViewXY(0, 0);
    ClickView(350);
    QTest::keyPress(&view(), Qt::Key_Space);
    Flush();
    int keyUps = 0;
    // Connected after the first press, so only key-ups reported from here on are counted.
    QObject::connect(&view(), &TImageEnView::OnKeyUp, [&keyUps] { ++keyUps; });
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    for (int i = 1; i <= 10; ++i) {
        // What Qt hands over when the press of a pair has not been read yet: a plain release,
        // then, a little later, a plain press.
        QTest::keyRelease(&view(), Qt::Key_Space);
        // A third of the grace keeps each release followed by a press in time. Ten rounds last
        // over three graces, so a pending release that a press did not cancel would fire inside
        // the loop.
        QTest::qWait(TImageEnView::KeyReleaseGrace() / 3);
        QTest::keyPress(&view(), Qt::Key_Space);
        HoverTo(view(), QPoint(300 - 5 * i, 200 - 2 * i), Qt::LeftButton);
        EXPECT_EQ(view().MouseInteractGeneral(), MouseInteractSet(miScroll));
        // Scrolling follows the distance from the press point: 5 pixels to the left per round
        // moves the view 5 to the right, reaching 50 and 20 after ten rounds. An interrupted pan
        // would fall short.
        EXPECT_EQ(view().ViewX(), 5 * i);
        EXPECT_EQ(view().ViewY(), 2 * i);
    }
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 180));
    Flush();
    EXPECT_EQ(view().ViewX(), 50);
    EXPECT_EQ(keyUps, 0) << "no key-up: the cache was never marked stale by a release";
    // The real release ends pan mode once the grace has passed.
    QTest::keyRelease(&view(), Qt::Key_Space);
    // The key-up is reported only after the grace runs out, so checking right after the release
    // would still find pan mode on.
    WaitForKeyUp();
    EXPECT_EQ(view().MouseInteractGeneral(), 0u);
    EXPECT_EQ(keyUps, 1);
}

namespace {

// The mean, rounded half up, of the opaque image pixels that client pixel (x, y) of view
// covers.
TRGB24 MeanCovered(const TIEBitmap& img, const TImageEnView& view, int x, int y) {
    const Covered cx = *CoveredColumns(view, x), cy = *CoveredRows(view, y);
    return MeanOf(cx.first, cx.end, cy.first, cy.end,
                  [&](int u, int v) { return img.Pixel(u, v); });
}

} // namespace

TEST_F(ConventionsTest, SmoothAveragesBothHalvesBelow100PercentAndCostsOneRender) {
    ASSERT_FALSE(form->chkSmooth()->isChecked());
    OpenThroughButton(WritePng("smooth.png", MakeFixtureImage(1000, 500)));
    const struct {
        double zoom;
        int viewX, viewY;
        bool averaged;
    } cases[] = {{0, 0, 0, true},
                 {23.5, 17, 0, true},
                 {77, 100, 40, true},
                 {100, 30, 20, false},
                 {137.5, 50, 9, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        form->chkSmooth()->setChecked(false);
        if (c.zoom > 0) view().SetZoom(c.zoom);
        view().SetViewXY(c.viewX, c.viewY);
        form->Comparison().SplitPos = 450;
        view().Update();
        Flush();
        TBitmap sharp;
        sharp.SetSize(view().BackBuffer().Width(), view().BackBuffer().Height());
        CopyPixels(view().BackBuffer(), sharp);
        const int renders = form->Comparison().DirtyCount;
        form->chkSmooth()->setChecked(true);
        Flush();
        EXPECT_EQ(form->Comparison().DirtyCount, renders + 1);
        const TRect shown = view().VisibleRect();
        const int splitX = view().XBmp2Scr(450);
        const TBitmap& back = view().BackBuffer();
        int bad = 0, differs = 0;
        for (int y = shown.Top; y < shown.Bottom; ++y)
            for (int x = shown.Left; x < shown.Right; ++x) {
                if (x == splitX) continue;
                const uint8_t* p = back.ScanLine(y) + 3 * x;
                differs += std::memcmp(p, sharp.ScanLine(y) + 3 * x, 3) != 0;
                if (!c.averaged) continue;
                const TRGB24 want = x < splitX
                                        ? MeanCovered(*view().IEBitmap(), view(), x, y)
                                        : MeanCovered(form->Comparison().OrgBitmap, view(), x, y);
                if (p[0] != want.b || p[1] != want.g || p[2] != want.r) ++bad;
            }
        EXPECT_EQ(bad, 0);
        if (c.averaged)
            EXPECT_GT(differs, 0) << "averaging shows";
        else
            EXPECT_EQ(differs, 0) << "at 100 % and above point sampling as before";
        // Off again: the sharp picture comes back, for one more render.
        form->chkSmooth()->setChecked(false);
        Flush();
        EXPECT_EQ(form->Comparison().DirtyCount, renders + 2);
        const TBitmap& again = view().BackBuffer();
        for (int y = 0; y < again.Height(); ++y)
            ASSERT_EQ(std::memcmp(again.ScanLine(y), sharp.ScanLine(y), size_t(again.Width()) * 3),
                      0);
    }
}

TEST_F(ConventionsTest, SmoothLeftHalfIsTheViewsOwnImageOnceItIsNoLongerTheNegative) {
    // One reading of OrgBitmap gives both smooth halves only while the view shows its
    // negative; once the view's image has changed, each half is the mean of its own image.
    OpenThroughButton(WritePng("own.png", MakeFixtureImage(900, 600)));
    form->chkSmooth()->setChecked(true);
    const auto leftHalfIsMeanOf = [&](const TIEBitmap& img) {
        const TRect shown = view().VisibleRect();
        const int splitX = view().XBmp2Scr(form->Comparison().SplitPos);
        int bad = 0;
        for (int y = shown.Top; y < shown.Bottom; ++y)
            for (int x = shown.Left; x < std::min(splitX, shown.Right); ++x) {
                const uint8_t* p = view().BackBuffer().ScanLine(y) + 3 * x;
                const TRGB24 want = MeanCovered(img, view(), x, y);
                bad += p[0] != want.b || p[1] != want.g || p[2] != want.r;
            }
        return bad;
    };
    for (const bool negated : {false, true}) {
        SCOPED_TRACE(negated ? "the view's image negated again" : "just opened");
        if (negated) view().Proc().Negative();
        // A zoom change renders the cache and the view's drawing anew together.
        view().SetZoom(negated ? 41 : 57);
        Flush();
        EXPECT_EQ(leftHalfIsMeanOf(*view().IEBitmap()), 0);
    }
    EXPECT_EQ(leftHalfIsMeanOf(form->Comparison().OrgBitmap), 0) << "it shows the image as loaded";
}
