// The comparison as it reaches the screen: every back-buffer pixel against the fixture image,
// the dashed divider, transparency, and when the render cache is rendered again.

#include "Pointer.h"
#include "Screen.h"
#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnProc.h"
#include "ImageEnView.h"

#include <QBackingStore>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <optional>

namespace {

QString Caption(const TForm1& form) {
    return form.lblBox1()->text();
}

} // namespace

TEST_F(SplitFormTest, FirstPaintWithoutAnImageRendersOnceAndDrawsTheDivider) {
    EXPECT_EQ(form->Comparison().DirtyCount, 1);
    EXPECT_FALSE(form->Comparison().Dirty);
    EXPECT_EQ(Caption(*form), "DirtyCount = 1");
    // SplitPos 0 is the placeholder's column, centred at zoom 100.
    const int splitX = (view().ClientWidth() - 1) / 2;
    EXPECT_EQ(view().XBmp2Scr(form->Comparison().SplitPos), splitX);
    for (int y = 0; y < view().ClientHeight(); ++y)
        ASSERT_EQ(view().BackBuffer().Pixel(splitX, y), DividerColor(y)) << "row " << y;
}

// Every back-buffer pixel against the plain frame: one table for both directions of the
// divider (V), with the negative, a compared picture of another size, the difference, and
// Smooth. A negative split -(k + 1) stands for the column (row, when turned) k after the first
// visible one, to land the divider on chosen client pixels at 100 %.
TEST_F(SplitFormTest, EveryPixelOfTheFrameForEitherDividerAtEveryZoomAndScroll) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(1000, 800);
    const QImage other = MakeOtherImage(450, 370);
    OpenThroughButton(WritePng("big.png", image));
    const QString otherPath = WritePng("other.png", other);
    split::TComparison& cmp = form->Comparison();
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "after the fit, turned" : "after the fit");
        if (cmp.Horizontal != turned) QTest::keyClick(form->btnOpen(), Qt::Key_V);
        Flush();
        ExpectComparison(view(), cmp, image);
    }
    const int cw = view().ClientWidth(), ch = view().ClientHeight();
    constexpr bool V = false, H = true;
    const Shows N = Shows::Negative, O = Shows::Other, D = Shows::Difference;
    const struct {
        bool turned;
        Shows left; // the right side shows the image as loaded
        bool smooth;
        double zoom;
        int viewX, viewY, split;
        std::optional<int> splitAt;
    } rows[] = {
        {V, N, false, 25, 0, 0, 500, {}},
        {V, N, false, 25, 50, 37, 10, {}},          // divider left of the visible image
        {V, N, false, 25, 50, 37, 999, {}},         // right of it
        {V, N, false, 100, 100, 50, -1, 0},         // column 0: no line, the copy still runs
        {V, N, false, 100, 100, 50, -cw, cw - 1},   // last column: a line
        {V, N, false, 100, 100, 50, -(cw + 1), cw}, // just outside: no line, all negative
        {V, N, false, 100, 300, 13, 50, {}},        // far left
        {V, N, false, 137.5, 333, 77, 400, {}},
        {V, N, false, 137.5, 0, 0, 1, {}},
        {V, N, false, 137.5, 1000, 900, 999, {}},
        {V, N, false, 400, 1234, 999, 340, {}},
        {V, N, false, 400, 1234, 999, 300, {}},
        {V, N, false, 400, 1234, 999, 400, {}},
        {V, N, false, 10, 0, 0, 500, {}}, // centred with margins
        {V, N, false, 10, 0, 0, 0, {}},   // at the image's left edge
        {V, N, false, 10, 0, 0, 999, {}},
        {H, N, false, 25, 0, 0, 400, {}},
        {H, N, false, 25, 37, 50, 10, {}},  // above the visible image
        {H, N, false, 25, 37, 50, 799, {}}, // below it
        {H, N, false, 100, 50, 100, -1, 0},
        {H, N, false, 100, 50, 100, -ch, ch - 1},
        {H, N, false, 100, 50, 100, -(ch + 1), ch},
        {H, N, false, 137.5, 77, 333, 400, {}},
        {H, N, false, 137.5, 0, 0, 1, {}},
        {H, N, false, 137.5, 1000, 900, 799, {}},
        {H, N, false, 400, 999, 1234, 340, {}},
        {H, N, false, 400, 999, 1234, 300, {}},
        {H, N, false, 10, 0, 0, 400, {}},
        {H, N, false, 10, 0, 0, 0, {}},
        {H, N, false, 10, 0, 0, 799, {}},
        // A compared picture, the difference and Smooth: the negative rows above come first,
        // the compared ones after a Compare with the other picture.
        {V, O, false, 61.5, 100, 40, 500, {}},
        {V, O, true, 41, 30, 20, 520, {}},
        {H, O, false, 137.5, 77, 333, 400, {}},
        {H, O, false, 100, 50, 100, -ch, ch - 1},
        {H, O, true, 25, 37, 50, 400, {}},
        {H, O, true, 10, 0, 0, 300, {}},
        {V, D, false, 400, 1234, 999, 340, {}},
        {V, D, true, 23.5, 0, 10, 610, {}},
        {H, D, false, 400, 999, 1234, 340, {}},
        {H, D, false, 25, 37, 50, 420, {}},
        {H, D, true, 61.5, 90, 60, 380, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << (r.turned ? "turned, " : "")
                     << (r.left == O   ? "compared, "
                         : r.left == D ? "difference, "
                                       : "")
                     << (r.smooth ? "smooth, " : "") << "zoom " << r.zoom << " view " << r.viewX
                     << "," << r.viewY << " split " << r.split);
        if (r.left != N && !cmp.Comparing()) cmp.CompareFile(view(), otherPath);
        if (cmp.ShowDifference != (r.left == D)) form->DifferenceClick();
        form->chkSmooth()->setChecked(r.smooth);
        if (cmp.Horizontal != r.turned) cmp.ToggleOrientation(view());
        view().SetZoom(r.zoom);
        view().SetViewXY(r.viewX, r.viewY);
        const int first = r.turned ? view().YScr2Bmp(0) : view().XScr2Bmp(0);
        cmp.SplitPos = r.split >= 0 ? r.split : first + (-r.split - 1);
        view().Update();
        Flush();
        if (r.splitAt) {
            ASSERT_EQ(cmp.SplitScr(view()), *r.splitAt);
        }
        ExpectFrame(view(), cmp, {image, other, r.left, Shows::Image, r.smooth});
    }
}

TEST_F(SplitFormTest, DividerColumnIsTheLeftEdgeOfItsImageColumn) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 100);
    OpenThroughButton(WritePng("e.png", image));
    for (double zoom : {25.0, 100.0, 137.5, 400.0}) {
        view().SetZoom(zoom);
        view().SetViewXY(int(60 * zoom / 100), 0);
        for (int col = 1; col < image.width(); ++col) {
            const int x = view().XBmp2Scr(col);
            if (!ShownColumn(view(), x) || !ShownColumn(view(), x - 1)) continue;
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << " column " << col);
            // Below 100 % some columns are not drawn at all; then the next drawn one starts.
            EXPECT_GE(*ShownColumn(view(), x), col);
            EXPECT_LT(*ShownColumn(view(), x - 1), col);
        }
    }
}

TEST_F(SplitFormTest, TransparentPixelsShowTheBackgroundOnBothSides) {
    ResizeView(200, 150);
    // The opaque image first, so a cache that is not cleared would still hold it.
    OpenThroughButton(WritePng("opaque.png", MakeFixtureImage(100, 80)));
    QImage clear = MakeFixtureImage(100, 80).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < clear.height(); ++y)
        for (int x = 0; x < clear.width(); x += 3)
            clear.setPixel(x, y,
                           qRgba(qRed(clear.pixel(x, y)), qGreen(clear.pixel(x, y)),
                                 qBlue(clear.pixel(x, y)), 0));
    const int before = form->Comparison().DirtyCount;
    OpenThroughButton(WritePng("clear.png", clear));
    Flush();
    EXPECT_EQ(form->Comparison().DirtyCount, before + 1);

    const int splitX = view().XBmp2Scr(form->Comparison().SplitPos);
    const TRGB24 background = ColorToRGB24(view().Background());
    int bad = 0, transparentSeen[2] = {0, 0};
    for (int y = 0; y < view().ClientHeight(); ++y)
        for (int x = 0; x < view().ClientWidth(); ++x) {
            const auto sx = ShownColumn(view(), x), sy = ShownRow(view(), y);
            if (x == splitX || !sx || !sy) continue;
            const QRgb px = clear.pixel(*sx, *sy);
            const TRGB24 c = ToRGB24(px);
            TRGB24 want = x < splitX ? Negated(c) : c;
            if (qAlpha(px) == 0) {
                want = background;
                ++transparentSeen[x < splitX ? 0 : 1];
            }
            if (view().BackBuffer().Pixel(x, y) != want && ++bad <= 5)
                ADD_FAILURE() << "client pixel " << x << "," << y;
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(transparentSeen[0], 0);
    EXPECT_GT(transparentSeen[1], 0);
}

TEST_F(SplitFormTest, SecondImageOfTheSameSizeRendersAfresh) {
    ResizeView(200, 150);
    OpenThroughButton(WritePng("one.png", MakeFixtureImage(120, 90)));
    Flush();
    const int before = form->Comparison().DirtyCount;
    const double zoom = view().Zoom();
    QImage other = MakeFixtureImage(120, 90).mirrored(true, true);
    OpenThroughButton(WritePng("two.png", other));
    Flush();
    EXPECT_EQ(view().Zoom(), zoom);
    EXPECT_EQ(form->Comparison().DirtyCount, before + 1);
    EXPECT_EQ(Caption(*form), QString("DirtyCount = %1").arg(before + 1));
    ExpectComparison(view(), form->Comparison(), other);
}

TEST_F(SplitFormTest, ZoomAndScrollRenderOnceAtTheNextPaint) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(600, 500);
    OpenThroughButton(WritePng("z.png", image));
    Flush();
    int count = form->Comparison().DirtyCount;

    Wheel(view(), QPoint(80, 60), -120); // towards the user: zoom in
    Flush();
    EXPECT_EQ(form->Comparison().DirtyCount, ++count);
    ExpectComparison(view(), form->Comparison(), image);

    view().SetViewXY(view().ViewX() + 17, view().ViewY() + 9);
    Flush();
    EXPECT_EQ(form->Comparison().DirtyCount, ++count);
    ExpectComparison(view(), form->Comparison(), image);

    // A repaint request with nothing changed reuses the cache.
    view().Update();
    Flush();
    EXPECT_EQ(form->Comparison().DirtyCount, count);
    EXPECT_EQ(Caption(*form), QString("DirtyCount = %1").arg(count));
}

TEST_F(SplitFormTest, HeightChangeAloneRendersAgain) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(1000, 800);
    OpenThroughButton(WritePng("h.png", image));
    view().SetZoom(100);
    view().SetViewXY(0, 0);
    form->Comparison().SplitPos = 50; // on screen, so the right part comes from the cache
    view().Update();
    Flush();
    const int count = form->Comparison().DirtyCount;
    // Wider and taller than the view at both sizes: only dyDst changes.
    ResizeView(200, 250);
    Flush();
    EXPECT_EQ(form->Comparison().DirtyCount, count + 1);
    ExpectComparison(view(), form->Comparison(), image);
}

// The negative half is written from the render cache only while the view's image is the
// negative the Open made. Once it has changed, the half left of the divider is the view's own
// drawing of its image, after a zoom and after a divider move; and the view's drawing, left
// undrawn while the cache gave that half, is its image's when read.
TEST_F(SplitFormTest, TheLeftHalfIsTheViewsOwnDrawingOnceItsImageIsNoLongerTheNegative) {
    ResizeView(200, 150);
    OpenThroughButton(WritePng("own.png", MakeFixtureImage(600, 500)));
    const auto wrongLeft = [&] {
        const TBitmap& drawing = view().Drawing();
        TBitmap want;
        want.SetSize(view().ClientWidth(), view().ClientHeight());
        want.Fill(ColorToRGB24(view().Background()));
        view().IEBitmap()->RenderToTBitmapEx(want, view().GetRenderRectangles());
        const int splitX = view().XBmp2Scr(form->Comparison().SplitPos);
        int wrong = 0;
        for (int y = 0; y < want.Height(); ++y)
            for (int x = 0; x < want.Width(); ++x) {
                wrong += drawing.Pixel(x, y) != want.Pixel(x, y);
                if (x < splitX) wrong += view().BackBuffer().Pixel(x, y) != want.Pixel(x, y);
            }
        return wrong;
    };
    for (const bool negated : {false, true}) {
        SCOPED_TRACE(negated ? "the view's image negated again" : "just opened");
        if (negated) view().Proc().Negative();
        const double zoom = negated ? 230 : 170;
        view().SetZoom(zoom);
        // The divider in the middle of the view.
        view().SetViewXY(int(form->Comparison().SplitPos * zoom / 100) - 100, 0);
        Flush();
        EXPECT_EQ(wrongLeft(), 0) << "after a zoom";
        form->Comparison().SetSplitPos(view(), form->Comparison().SplitPos + 40);
        Flush();
        EXPECT_EQ(wrongLeft(), 0) << "after a divider move";
    }
}

// A render of the whole frame (a zoom change's, say) with the negative on one side makes the
// cache and the window's pixels in one pass of bands, the negative's pixels taken from the
// cache, and leaves the frame to be written when read: all three as a render and a plain
// composition would make them, for either divider, either side, and every kind of zoom, with
// rows wide enough for streaming stores.
TEST_F(SplitFormTest, AFullRenderMakesTheCacheTheFrameAndTheWindowInOnePassAlike) {
    ResizeView(1150, 260);
    OpenThroughButton(WritePng("wide.png", MakeFixtureImage(1300, 700)));
    split::TComparison& cmp = form->Comparison();
    struct Zoom {
        const char* name;
        double zoom;
        int viewX, viewY;
    };
    for (const bool horizontal : {false, true})
        for (const bool swapped : {false, true})
            for (const Zoom& z : {Zoom{"fit", 0, 0, 0}, Zoom{"100 %", 100, 70, 210},
                                  Zoom{"400 %", 400, 2311, 1187}, Zoom{"317 %", 317, 905, 643}}) {
                SCOPED_TRACE(testing::Message() << z.name << (horizontal ? ", turned" : "")
                                                << (swapped ? ", swapped" : ""));
                cmp.Horizontal = horizontal;
                if (cmp.Swapped() != swapped) std::swap(cmp.Base[0], cmp.Base[1]);
                if (z.zoom == 0) {
                    view().SetZoom(1);
                    view().Fit(true);
                } else {
                    view().SetZoom(z.zoom);
                    view().SetViewXY(z.viewX, z.viewY);
                }
                // The divider across the middle of what is shown.
                cmp.SetSplitPos(view(), horizontal ? view().YScr2Bmp(view().ClientHeight() / 2)
                                                   : view().XScr2Bmp(view().ClientWidth() / 2));
                const int renders = cmp.DirtyCount;
                cmp.Dirty = true;
                view().Update();
                Flush();
                ASSERT_GT(cmp.DirtyCount, renders) << "the cache was rendered anew";

                const TRect shown = view().VisibleRect();
                TBitmap want;
                want.SetSize(shown.Width(), shown.Height());
                cmp.OrgBitmap.RenderToTBitmapEx(
                    want, view().GetRenderRectangles().Shifted(-shown.Left, -shown.Top));
                int wrongCache = 0;
                ASSERT_EQ(cmp.CacheBitmap.Width(), want.Width());
                ASSERT_EQ(cmp.CacheBitmap.Height(), want.Height());
                for (int y = 0; y < want.Height(); ++y)
                    wrongCache += std::memcmp(cmp.CacheRow(y), want.ScanLine(y),
                                              3 * size_t(want.Width())) != 0;
                EXPECT_EQ(wrongCache, 0) << "cache rows";

                // The frame: the negative of the cache on the negative's side, the cache on the
                // other, the background around them, the dashed divider.
                const int splitAt =
                    horizontal ? view().YBmp2Scr(cmp.SplitPos) : view().XBmp2Scr(cmp.SplitPos);
                const int across = horizontal ? view().ClientHeight() : view().ClientWidth();
                // Only the window was written; the back buffer is written now, as it is read.
                EXPECT_TRUE(view().BackBufferDeferred());
                const TBitmap& back = view().BackBuffer();
                int wrongFrame = 0;
                for (int y = 0; y < back.Height(); ++y)
                    for (int x = 0; x < back.Width(); ++x) {
                        const int along = horizontal ? y : x;
                        TRGB24 c = ColorToRGB24(view().Background());
                        if (splitAt > 0 && splitAt < across && along == splitAt) {
                            c = DividerColor(horizontal ? x : y);
                        } else if (x >= shown.Left && x < shown.Right && y >= shown.Top &&
                                   y < shown.Bottom) {
                            c = want.Pixel(x - shown.Left, y - shown.Top);
                            if ((along < splitAt) != swapped) c = Negated(c);
                        }
                        wrongFrame += back.Pixel(x, y) != c;
                    }
                EXPECT_EQ(wrongFrame, 0) << "frame pixels";

                const QImage screen = WindowPixels(view());
                ASSERT_FALSE(screen.isNull());
                int wrongScreen = 0;
                for (int y = 0; y < back.Height(); ++y)
                    for (int x = 0; x < back.Width(); ++x) {
                        const TRGB24 c = back.Pixel(x, y);
                        wrongScreen += screen.pixel(x, y) != qRgb(c.r, c.g, c.b);
                    }
                EXPECT_EQ(wrongScreen, 0) << "window pixels";
            }
}
