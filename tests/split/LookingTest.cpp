// The ways of looking at the two sides on the real window: every mode's frame against its plain
// per-pixel definition (back buffer and window), the blend's arithmetic, the flicker's timer and
// the blend's slider repainting without a render, Tab held, the side-by-side cross, readouts and
// the mode kept across an Open.

#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Actions.h"
#include "ActionsMenu.h"
#include "Blend.h"
#include "Comparison.h"
#include "ImageEnView.h"
#include "MainLooking.h"
#include "Simd.h"

#include <QApplication>
#include <QBackingStore>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using split::CrossArm;
using split::CrossGap;
using split::TDisplayMode;

// The compared picture's colours: the fixture's with red and green exchanged.
QImage MakeOtherImage(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb c = FixtureColor(x, y);
            img.setPixel(x, y, qRgb(qGreen(c), qRed(c), qBlue(c) ^ 0x5A));
        }
    return img;
}

// The fixture with every seventh diagonal transparent.
QImage MakeHoledImage(int width, int height) {
    QImage img = MakeFixtureImage(width, height).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x + y) % 7 == 0) img.setPixel(x, y, qRgba(0, 0, 0, 0));
    return img;
}

// round((1 - a) * right + a * left) per channel, a = percent / 100, an exact half rounded up.
TRGB24 Blended(TRGB24 left, TRGB24 right, int percent) {
    const auto mix = [percent](uint8_t l, uint8_t r) {
        return uint8_t(std::lround((double(percent) * l + double(100 - percent) * r) / 100.0));
    };
    return TRGB24{mix(left.b, right.b), mix(left.g, right.g), mix(left.r, right.r)};
}

// One frame as the modes define it.
struct Look {
    const char* name;
    TDisplayMode mode;
    int percent = 50;         // the blend's
    bool flickerLeft = true;  // the flicker's side
    bool holdingLeft = false; // Tab held
};
const Look kLooks[] = {
    {"wipe", TDisplayMode::Wipe},
    {"side by side", TDisplayMode::SideBySide},
    {"side by side, Tab held", TDisplayMode::SideBySide, 50, true, true},
    {"blend 0 %", TDisplayMode::Blend, 0},
    {"blend 50 %", TDisplayMode::Blend, 50},
    {"blend 100 %", TDisplayMode::Blend, 100},
    {"blend 37 %", TDisplayMode::Blend, 37},
    {"blend, Tab held", TDisplayMode::Blend, 50, true, true},
    {"flicker, left", TDisplayMode::Flicker, 50, true},
    {"flicker, right", TDisplayMode::Flicker, 50, false},
};

// What is compared: the image (left its negative, or the other picture) and the view.
struct Pair {
    const QImage& image;
    const QImage* other; // null: the negative
    bool smooth = false; // below 100 %, each pixel the mean of those it covers
};

// The mean, rounded half up, of img's pixels in [x0, x1) x [y0, y1), each negated first when
// negate.
TRGB24 MeanOf(const QImage& img, int x0, int x1, int y0, int y1, bool negate) {
    uint64_t s[3] = {0, 0, 0}, n = 0;
    for (int v = y0; v < y1; ++v)
        for (int u = x0; u < x1; ++u, ++n) {
            const TRGB24 c = negate ? Negated(ToRGB24(img.pixel(u, v))) : ToRGB24(img.pixel(u, v));
            s[0] += c.b;
            s[1] += c.g;
            s[2] += c.r;
        }
    return TRGB24{uint8_t((s[0] + n / 2) / n), uint8_t((s[1] + n / 2) / n),
                  uint8_t((s[2] + n / 2) / n)};
}

// The pixel a side shows at pane pixel (px, py) of a pane pw x ph, or nothing (the
// background): the plain mapping (ViewMapping.h) at the view's zoom and scroll.
std::optional<TRGB24> SideAt(const TImageEnView& v, const Pair& p, bool left, int px, int py,
                             int pw, int ph) {
    const int w = p.image.width(), h = p.image.height();
    const auto sx = ShownIndex(px, w, pw, v.Zoom(), v.ViewX());
    const auto sy = ShownIndex(py, h, ph, v.Zoom(), v.ViewY());
    if (!sx || !sy) return std::nullopt;
    if (p.smooth && v.Zoom() < 100) {
        const QImage& img = left && p.other ? *p.other : p.image;
        const auto cx = CoveredRange(px, w, pw, v.Zoom(), v.ViewX(), img.width());
        const auto cy = CoveredRange(py, h, ph, v.Zoom(), v.ViewY(), img.height());
        return MeanOf(img, cx->first, cx->end, cy->first, cy->end, left && !p.other);
    }
    if (left && p.other)
        return ToRGB24(
            p.other->pixel(*ShownIndex(px, w, pw, v.Zoom(), v.ViewX(), p.other->width()),
                           *ShownIndex(py, h, ph, v.Zoom(), v.ViewY(), p.other->height())));
    const QRgb c = p.image.pixel(*sx, *sy);
    if (qAlpha(c) == 0) return std::nullopt;
    return left ? Negated(ToRGB24(c)) : ToRGB24(c);
}

// Client pixel (x, y) of the frame, from the look, the divider and the view's geometry alone.
TRGB24 Expected(const TImageEnView& v, const split::TComparison& cmp, const Pair& p,
                const Look& look, int x, int y) {
    const TRGB24 background = ColorToRGB24(v.Background());
    const int cw = v.ClientWidth(), ch = v.ClientHeight();
    const auto side = [&](bool left, int px, int py, int pw, int ph) {
        return SideAt(v, p, left, px, py, pw, ph).value_or(background);
    };
    if (look.mode == TDisplayMode::SideBySide) {
        // Two panes of (n - 1) / 2 pixels at both ends, the dashed separator after the first.
        const bool columns = !cmp.Horizontal;
        const int n = columns ? cw : ch, along = columns ? x : y;
        const int pane = (n - 1) / 2;
        const int pw = columns ? pane : cw, ph = columns ? ch : pane;
        if (along < pane) return side(true, x, y, pw, ph);
        if (along == pane) return DividerColor(columns ? y : x);
        if (along < n - pane) return background;
        const int o = n - pane;
        return side(look.holdingLeft, columns ? x - o : x, columns ? y : y - o, pw, ph);
    }
    if (look.holdingLeft) return side(true, x, y, cw, ch);
    switch (look.mode) {
    case TDisplayMode::Blend:
        return Blended(side(true, x, y, cw, ch), side(false, x, y, cw, ch), look.percent);
    case TDisplayMode::Flicker:
        return side(look.flickerLeft, x, y, cw, ch);
    default: {
        const bool h = cmp.Horizontal;
        const int split = h ? v.YBmp2Scr(cmp.SplitPos) : v.XBmp2Scr(cmp.SplitPos);
        const int along = h ? y : x;
        if (split > 0 && split < (h ? ch : cw) && along == split) return DividerColor(h ? x : y);
        return side(along < split, x, y, cw, ch);
    }
    }
}

class LookingTest : public SplitFormTest {
protected:
    split::TComparison& cmp() { return form->Comparison(); }
    void Show() {
        view().Update();
        Flush();
    }
    // What the window shows of the view, one pixel per client pixel.
    QImage Window() {
        QWidget& window = *view().window();
        QPaintDevice* device = window.backingStore()->paintDevice();
        if (!device || device->devType() != QInternal::Image) return {};
        return static_cast<QImage*>(device)->copy(
            QRect(view().mapTo(&window, QPoint()), view().size()));
    }
    // The look on the comparison, as its keys and the timer leave it.
    void Apply(const Look& look) {
        cmp().SetDisplayMode(view(), look.mode);
        cmp().SetBlend(view(), look.percent);
        if (look.mode == TDisplayMode::Flicker && cmp().FlickerShowsLeft != look.flickerLeft)
            cmp().FlickerSwitch(view());
        if (look.holdingLeft) cmp().KeyDown(view(), Qt::Key_Tab);
    }
    // Every pixel of the back buffer and of the window against Expected.
    void ExpectFrame(const Pair& p, const Look& look) {
        const TBitmap& back = view().BackBuffer();
        ASSERT_EQ(back.Width(), view().ClientWidth());
        ASSERT_EQ(back.Height(), view().ClientHeight());
        const QImage window = Window();
        ASSERT_EQ(window.size(), QSize(back.Width(), back.Height()));
        int bad = 0, badWindow = 0;
        for (int y = 0; y < back.Height(); ++y)
            for (int x = 0; x < back.Width(); ++x) {
                const TRGB24 want = Expected(view(), cmp(), p, look, x, y);
                if (back.Pixel(x, y) != want && ++bad <= 3)
                    ADD_FAILURE() << "client pixel " << x << "," << y;
                badWindow += window.pixel(x, y) != qRgb(want.r, want.g, want.b);
            }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(badWindow, 0) << "window pixels";
    }
};

// Every look at 25 %, 100 %, 137.5 % and 400 %, centred and scrolled, with the divider either way,
// with the negative (opaque, and with transparent pixels) and with a compared picture of another
// size, each also with smooth reduction: the back buffer and the window are the plain
// definition, pixel for pixel.
TEST_F(LookingTest, EveryModeIsItsPlainDefinitionAtEveryZoomScrollAndDirection) {
    // An even width (the panes side by side have a column between them beside the separator)
    // and an odd height (above and below, none).
    ResizeView(240, 151);
    const QImage image = MakeFixtureImage(300, 200), holed = MakeHoledImage(300, 200);
    const QImage other = MakeOtherImage(170, 130);
    const QString imagePath = WritePng("image.png", image),
                  holedPath = WritePng("holed.png", holed);
    const QString otherPath = WritePng("other.png", other);
    const struct {
        const char* name;
        const QString& path;
        Pair pair;
    } pictures[] = {
        {"the negative", imagePath, {image, nullptr}},
        {"the negative of a picture with transparent pixels", holedPath, {holed, nullptr}},
        {"a compared picture of another size", imagePath, {image, &other}},
        {"the negative, smooth", imagePath, {image, nullptr, true}},
        {"a compared picture of another size, smooth", imagePath, {image, &other, true}},
    };
    for (const auto& pic : pictures) {
        SCOPED_TRACE(pic.name);
        OpenThroughButton(pic.path);
        if (pic.pair.other) form->OpenFiles({pic.path, otherPath});
        form->chkSmooth()->setChecked(pic.pair.smooth);
        ASSERT_EQ(cmp().Comparing(), pic.pair.other != nullptr);
        for (const bool horizontal : {false, true}) {
            if (cmp().Horizontal != horizontal) cmp().ToggleOrientation(view());
            cmp().SetSplitPos(view(), horizontal ? 70 : 110);
            for (const Look& look : kLooks) {
                Apply(look);
                for (const double zoom : {25.0, 100.0, 137.5, 400.0})
                    for (const bool scrolled : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << look.name << (horizontal ? ", horizontal" : "") << ", zoom "
                                     << zoom << (scrolled ? ", scrolled" : ""));
                        view().SetZoom(zoom);
                        const int zw = int(std::lround(300 * zoom / 100));
                        const int zh = int(std::lround(200 * zoom / 100));
                        const int rx = std::max(0, zw - view().PaneWidth());
                        const int ry = std::max(0, zh - view().PaneHeight());
                        view().SetViewXY(scrolled ? rx / 3 : rx / 2, scrolled ? ry / 3 : ry / 2);
                        Show();
                        ExpectFrame(pic.pair, look);
                    }
                if (look.holdingLeft) cmp().KeyUp(view(), Qt::Key_Tab);
            }
            cmp().SetDisplayMode(view(), TDisplayMode::Wipe);
        }
    }
}

void HoverTo(QWidget& w, QPoint p) {
    QMouseEvent ev(QEvent::MouseMove, QPointF(p), QPointF(w.mapToGlobal(p)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &ev);
}

class LookingKeysTest : public LookingTest {
protected:
    void SetUp() override {
        LookingTest::SetUp();
        ResizeView(300, 200);
        OpenThroughButton(WritePng("image.png", MakeFixtureImage(200, 150)));
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // Gives the view the keyboard: a click far right of the divider.
    void FocusView() {
        ClickView(view().width() - 3);
        Flush();
        ASSERT_TRUE(view().hasFocus());
    }
};

// The flicker's timer switches the whole view between the sides at its interval, the panel
// naming the side on screen, and never renders; it stops with another mode.
TEST_F(LookingKeysTest, TheFlickersSwitchesRepaintFromTheCachesWithoutRendering) {
    QTest::keyClick(form->btnOpen(), Qt::Key_4);
    ASSERT_EQ(cmp().Display, TDisplayMode::Flicker);
    form->Looking()->spnInterval()->setValue(0.1);
    EXPECT_EQ(cmp().FlickerMs, 100);
    EXPECT_TRUE(form->FlickerTimer()->isActive());
    EXPECT_EQ(form->FlickerTimer()->interval(), 100);
    Flush();
    const int renders = cmp().DirtyCount, rebuilds = view().RebuildCount();
    int switches = 0;
    bool named = true;
    const auto c = QObject::connect(form->FlickerTimer(), &QTimer::timeout, [&] {
        ++switches;
        named = named && form->Looking()->lblShown()->text() ==
                             (cmp().FlickerShowsLeft ? "On screen: left" : "On screen: right");
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return switches >= 4; }, 10000));
    Flush();
    QObject::disconnect(c);
    EXPECT_TRUE(named) << "the panel names the side on screen";
    EXPECT_EQ(cmp().DirtyCount, renders) << "a switch rendered";
    EXPECT_GE(view().RebuildCount(), rebuilds + 4);
    QTest::keyClick(form->btnOpen(), Qt::Key_1);
    EXPECT_FALSE(form->FlickerTimer()->isActive());
    EXPECT_TRUE(form->Looking()->lblShown()->isHidden());
    // Out of range, the interval is refused and nothing changes.
    EXPECT_THROW(cmp().SetFlickerInterval(50), EIEError);
    EXPECT_EQ(cmp().FlickerMs, 100);
}

// A drag of the blend's slider repaints at every step from the caches; , and . step by tenths,
// from 0 to 100 %.
TEST_F(LookingKeysTest, TheBlendsSliderAndKeysRepaintWithoutRendering) {
    QTest::keyClick(form->btnOpen(), Qt::Key_3);
    ASSERT_EQ(cmp().Display, TDisplayMode::Blend);
    EXPECT_EQ(cmp().BlendPercent, 50);
    QSlider& slider = *form->Looking()->sldBlend();
    ASSERT_TRUE(slider.isVisible());
    Flush();
    const int renders = cmp().DirtyCount, rebuilds = view().RebuildCount();
    // A drag of the handle from the middle to the left end, in steps, each painted.
    const QPoint from(slider.width() / 2, slider.height() / 2);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, from);
    for (int x = from.x(); x >= 0; x -= 4) {
        QTest::mouseMove(&slider, QPoint(x, from.y()));
        Flush();
    }
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, from.y()));
    Flush();
    EXPECT_EQ(cmp().BlendPercent, slider.value());
    EXPECT_LT(cmp().BlendPercent, 20);
    EXPECT_EQ(form->Looking()->lblBlend()->text(), QString("%1 % left").arg(cmp().BlendPercent));
    EXPECT_GT(view().RebuildCount(), rebuilds + 3);
    EXPECT_EQ(cmp().DirtyCount, renders) << "a slider move rendered";
    // What the view shows is the blend at the slider's weight.
    const QPoint centre(view().ClientWidth() / 2, view().ClientHeight() / 2);
    const TRGB24 c =
        ToRGB24(FixtureColor(view().XScr2Bmp(centre.x()), view().YScr2Bmp(centre.y())));
    EXPECT_EQ(view().BackBuffer().Pixel(centre.x(), centre.y()),
              Blended(Negated(c), c, cmp().BlendPercent));

    cmp().SetBlend(view(), 85);
    for (const auto& [key, want] : {std::pair{Qt::Key_Period, 95}, std::pair{Qt::Key_Period, 100},
                                    std::pair{Qt::Key_Period, 100}, std::pair{Qt::Key_Comma, 90}}) {
        QTest::keyClick(form->btnOpen(), key);
        EXPECT_EQ(cmp().BlendPercent, want);
        EXPECT_EQ(slider.value(), want);
    }
    cmp().SetBlend(view(), 5);
    QTest::keyClick(form->btnOpen(), Qt::Key_Comma);
    EXPECT_EQ(cmp().BlendPercent, 0);
    EXPECT_EQ(cmp().DirtyCount, renders);
    // Only while blending.
    QTest::keyClick(form->btnOpen(), Qt::Key_1);
    QTest::keyClick(form->btnOpen(), Qt::Key_Period);
    EXPECT_EQ(cmp().BlendPercent, 0);
}

// Tab held over the view shows the left side whole: the view takes it before the focus chain,
// auto-repeat (release and press pairs, also a release that looks real followed in time by the
// press) never ends it, and the release shows the right side again (and, as every release over
// the view, marks the cache stale).
TEST_F(LookingKeysTest, TabHeldOverTheViewShowsTheLeftSideUntilItIsReleased) {
    QTest::keyClick(form->btnOpen(), Qt::Key_4);
    FocusView();
    QTest::keyPress(&view(), Qt::Key_Tab);
    EXPECT_TRUE(view().hasFocus()) << "Tab moved the focus";
    EXPECT_TRUE(cmp().HoldingLeft);
    EXPECT_FALSE(form->FlickerTimer()->isActive()) << "the flicker waits while Tab is held";
    EXPECT_EQ(form->Looking()->lblShown()->text(), "On screen: left (Tab held)");
    Flush();
    const QPoint centre(view().ClientWidth() / 2, view().ClientHeight() / 2);
    const TRGB24 c =
        ToRGB24(FixtureColor(view().XScr2Bmp(centre.x()), view().YScr2Bmp(centre.y())));
    EXPECT_EQ(view().BackBuffer().Pixel(centre.x(), centre.y()), Negated(c));
    const int renders = cmp().DirtyCount;
    int ended = 0;
    for (int i = 0; i < 4; ++i) {
        // The X server's pairs: marked as auto-repeat, or not (read in separate batches).
        QTest::keyEvent(QTest::Release, &view(), Qt::Key_Tab, Qt::NoModifier, -1);
        QTest::qWait(TImageEnView::KeyReleaseGrace() / 3);
        ended += !cmp().HoldingLeft;
        QTest::keyEvent(QTest::Press, &view(), Qt::Key_Tab, Qt::NoModifier, -1);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(&view(), &release);
        ended += !cmp().HoldingLeft;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(&view(), &press);
    }
    WaitForKeyUp();
    EXPECT_EQ(ended, 0) << "auto-repeat ended the hold";
    EXPECT_TRUE(cmp().HoldingLeft);
    EXPECT_EQ(cmp().DirtyCount, renders) << "an auto-repeat release counted as a release";
    EXPECT_TRUE(view().hasFocus());
    QTest::keyRelease(&view(), Qt::Key_Tab);
    WaitForKeyUp();
    EXPECT_FALSE(cmp().HoldingLeft);
    EXPECT_FALSE(cmp().FlickerShowsLeft) << "the right side again";
    EXPECT_TRUE(form->FlickerTimer()->isActive());
    EXPECT_EQ(view().BackBuffer().Pixel(centre.x(), centre.y()), c);
    // Outside the view Tab still moves the focus as it always has.
    form->btnOpen()->setFocus();
    QTest::keyClick(form->btnOpen(), Qt::Key_Tab);
    EXPECT_FALSE(cmp().HoldingLeft);
}

// Side by side, the pointer over a pane's picture is marked in the other pane by the cross, at
// the same pane pixel; a move repaints only where the cross was and is, renders nothing, and
// the readouts name the point under the pointer in either pane.
TEST_F(LookingKeysTest, TheOtherPaneMarksThePointersImagePointWithTheCross) {
    QTest::keyClick(form->btnOpen(), Qt::Key_2);
    view().SetZoom(300);
    view().SetViewXY(40, 30);
    Flush();
    const TPanes panes = view().Panes();
    const Pair pair{MakeFixtureImage(200, 150), nullptr};
    const int renders = cmp().DirtyCount;
    const QPoint local(50, 40);
    for (const int pane : {0, 1}) {
        SCOPED_TRACE(pane);
        const QPoint at = panes.Origin(pane) + local, mark = panes.Origin(1 - pane) + local;
        HoverTo(view(), at);
        Flush();
        // Only the cross's boxes, old and new, are repainted.
        EXPECT_LT(view().LastRebuildRect().Width(), view().ClientWidth());
        const TBitmap& back = view().BackBuffer();
        int bad = 0;
        for (int y = 0; y < back.Height(); ++y)
            for (int x = 0; x < back.Width(); ++x) {
                const QPoint d = QPoint(x, y) - mark;
                const int off = std::max(std::abs(d.x()), std::abs(d.y()));
                const bool arm = (d.x() == 0 || d.y() == 0) && off >= CrossGap && off <= CrossArm;
                const TRGB24 want = arm ? DividerColor(d.y() == 0 ? x : y)
                                        : Expected(view(), cmp(), pair, kLooks[1], x, y);
                bad += back.Pixel(x, y) != want;
            }
        EXPECT_EQ(bad, 0);
        const QString point =
            QString("x %1, y %2").arg(view().XScr2Bmp(local.x())).arg(view().YScr2Bmp(local.y()));
        EXPECT_EQ(form->lblPoint()->text(), point);
    }
    // Over the background between the panes: no cross, no readout.
    HoverTo(view(), QPoint(panes.Separator(), 10));
    Flush();
    EXPECT_FALSE(cmp().Pointer);
    EXPECT_EQ(form->lblPoint()->text(), "");
    EXPECT_EQ(cmp().DirtyCount, renders) << "the cross rendered";
}

// The way chosen stays for the next image; every action of the table is in the menu with its
// keys and no shortcut of its own, and choosing one runs it; F1 lists the keys until a key.
TEST_F(LookingKeysTest, TheModeStaysForTheNextImageAndEveryActionIsFindable) {
    QTest::keyClick(form->btnOpen(), Qt::Key_3);
    cmp().SetBlend(view(), 30);
    OpenThroughButton(WritePng("next.png", MakeFixtureImage(120, 90)));
    EXPECT_EQ(cmp().Display, TDisplayMode::Blend);
    EXPECT_EQ(cmp().BlendPercent, 30);

    TActionsMenu& menu = *form->mnuActions();
    const QList<QAction*> items = menu.actions();
    ASSERT_EQ(size_t(items.size()), ActionRows().size());
    for (size_t i = 0; i < ActionRows().size(); ++i) {
        const TActionRow& row = ActionRows()[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(items[qsizetype(i)]->text(), QString(row.name) + '\t' + KeysText(row.keys));
        EXPECT_TRUE(items[qsizetype(i)]->shortcut().isEmpty());
    }
    // Shift+F10 over the view opens it; an action chosen there runs.
    FocusView();
    QTest::keyClick(&view(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }));
    const auto flicker = std::find_if(items.begin(), items.end(),
                                      [](QAction* a) { return a->text().startsWith("Flicker\t"); });
    ASSERT_NE(flicker, items.end());
    EXPECT_TRUE((*flicker)->isEnabled());
    const auto missingBlendSteps = std::count_if(items.begin(), items.end(), [](QAction* a) {
        return a->text().startsWith("Blend towards") && a->isEnabled();
    });
    EXPECT_EQ(missingBlendSteps, 2) << "enabled while blending";
    (*flicker)->trigger();
    menu.close();
    EXPECT_EQ(cmp().Display, TDisplayMode::Flicker);

    // F1: the list names every action and its keys; the next key closes it and still acts.
    QTest::keyClick(&view(), Qt::Key_F1);
    TKeyList& keys = *form->lblKeys();
    ASSERT_TRUE(keys.isVisible());
    for (const TActionRow& row : ActionRows())
        EXPECT_TRUE(keys.text().contains(QString(row.name).toHtmlEscaped())) << row.name;
    EXPECT_TRUE(keys.text().contains("Tab, held"));
    QTest::keyClick(&view(), Qt::Key_F1);
    EXPECT_FALSE(keys.isVisible()) << "F1 closes its own list";
    QTest::keyClick(&view(), Qt::Key_F1);
    EXPECT_TRUE(keys.isVisible());
    QTest::keyClick(&view(), Qt::Key_2);
    EXPECT_FALSE(keys.isVisible());
    EXPECT_EQ(cmp().Display, TDisplayMode::SideBySide);
}

// The blend's bytes are the formula for every pair of values and every weight, either way of
// flipping, with and without AVX2, whatever the length (vector loops and the tail).
TEST(BlendBytes, IsTheRoundedFormulaForEveryValueWeightAndLength) {
    std::vector<uint8_t> left(256 * 256 + 7), right(left.size()), out(left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = uint8_t(i & 255);
        right[i] = uint8_t((i >> 8) & 255);
    }
    for (const bool avx2 : {true, false}) {
        AllowAvx2(avx2);
        for (int p = 0; p <= 100; ++p)
            for (const bool fl : {false, true})
                for (const bool fr : {false, true}) {
                    // An odd length, so that the tail after the vectors is taken too.
                    split::BlendBytes(out.data(), left.data(), fl, right.data(), fr, out.size(), p);
                    int bad = 0;
                    for (size_t i = 0; i < out.size(); ++i) {
                        const int l = fl ? 255 - left[i] : left[i];
                        const int r = fr ? 255 - right[i] : right[i];
                        bad += out[i] != std::lround((double(p) * l + double(100 - p) * r) / 100.0);
                    }
                    ASSERT_EQ(bad, 0)
                        << "weight " << p << (fl ? ", left flipped" : "")
                        << (fr ? ", right flipped" : "") << (avx2 ? "" : ", without AVX2");
                }
    }
    AllowAvx2(true);
    // An exact half goes up: 0.5 * 1 + 0.5 * 0.
    const uint8_t one = 1, zero = 0;
    uint8_t half = 0;
    split::BlendBytes(&half, &one, false, &zero, false, 1, 50);
    EXPECT_EQ(half, 1);
}

} // namespace
