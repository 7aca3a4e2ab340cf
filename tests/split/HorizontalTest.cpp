// The horizontal divider (key V): the compositing, drag, grab zone, keys and cursor of the
// vertical divider, turned.

#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QtTest/QTest>

#include <optional>

namespace {

// Every back-buffer pixel: background outside the visible image, the negative above the
// divider row, the image as loaded from it down, both of the pixel the sampler picks, and the
// dashed row when the divider is inside the client area.
void ExpectTurnedComparison(TImageEnView& view, const split::TComparison& cmp,
                            const QImage& image) {
    const TBitmap& back = view.BackBuffer();
    ASSERT_EQ(back.Width(), view.ClientWidth());
    ASSERT_EQ(back.Height(), view.ClientHeight());
    const int splitY = view.YBmp2Scr(cmp.SplitPos);
    const bool line = splitY > 0 && splitY < view.ClientHeight();
    const TRGB24 background = ColorToRGB24(view.Background());
    int bad = 0;
    for (int y = 0; y < back.Height(); ++y)
        for (int x = 0; x < back.Width(); ++x) {
            TRGB24 want = background;
            const auto sx = ShownColumn(view, x), sy = ShownRow(view, y);
            if (line && y == splitY) {
                want = DividerColor(x);
            } else if (sx && sy) {
                const TRGB24 c = ToRGB24(image.pixel(*sx, *sy));
                want = y < splitY ? Negated(c) : c;
            }
            if (back.Pixel(x, y) != want && ++bad <= 5)
                ADD_FAILURE() << "client pixel " << x << "," << y << " (divider at row " << splitY
                              << ")";
        }
    EXPECT_EQ(bad, 0);
}

void HoverTo(QWidget& w, QPoint p, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent ev(QEvent::MouseMove, QPointF(p), QPointF(w.mapToGlobal(p)), Qt::NoButton, buttons,
                   Qt::NoModifier);
    QApplication::sendEvent(&w, &ev);
}

} // namespace

TEST_F(SplitFormTest, KeyVTurnsTheDividerWithoutRendering) {
    ResizeView(400, 300);
    const QImage image = MakeFixtureImage(400, 300); // fits at 100 %: client pixel = image pixel
    OpenThroughButton(WritePng("v.png", image));
    ASSERT_EQ(view().Zoom(), 100);
    Flush();
    const int renders = form->Comparison().DirtyCount;
    QTest::keyClick(form->btnOpen(), Qt::Key_V);
    EXPECT_TRUE(form->Comparison().Horizontal);
    EXPECT_EQ(form->Comparison().SplitPos, 150);
    Flush();
    EXPECT_EQ(form->Comparison().DirtyCount, renders);
    ExpectTurnedComparison(view(), form->Comparison(), image);
    QTest::keyClick(form->btnOpen(), Qt::Key_V);
    EXPECT_FALSE(form->Comparison().Horizontal);
    EXPECT_EQ(form->Comparison().SplitPos, 200);
    // Ctrl+V is no divider key.
    QTest::keyClick(form->btnOpen(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(form->Comparison().Horizontal);
}

TEST_F(SplitFormTest, TurnedBothHalvesShowTheSameImagePixelsAtEveryZoomAndScroll) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(1000, 800);
    OpenThroughButton(WritePng("big.png", image));
    QTest::keyClick(form->btnOpen(), Qt::Key_V);
    ASSERT_TRUE(form->Comparison().Horizontal);
    {
        SCOPED_TRACE("after the fit");
        Flush();
        ExpectTurnedComparison(view(), form->Comparison(), image);
    }
    const int ch = view().ClientHeight();
    // A negative split -(k + 1) stands for the row k below the first visible one (ySrc).
    const struct {
        double zoom;
        int viewX, viewY, split;
        std::optional<int> splitY;
    } cases[] = {
        {25, 0, 0, 400, {}},
        {25, 37, 50, 10, {}},          // divider above the visible image
        {25, 37, 50, 799, {}},         // below it
        {100, 50, 100, -1, 0},         // row 0: no line, the copy still runs
        {100, 50, 100, -ch, ch - 1},   // last row: a line
        {100, 50, 100, -(ch + 1), ch}, // just outside: no line, all negative
        {137.5, 77, 333, 400, {}},
        {137.5, 0, 0, 1, {}},
        {137.5, 1000, 900, 799, {}},
        {400, 999, 1234, 340, {}},
        {400, 999, 1234, 300, {}},
        {10, 0, 0, 400, {}}, // centred with margins
        {10, 0, 0, 0, {}},
        {10, 0, 0, 799, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " view " << c.viewX << ","
                                        << c.viewY << " split " << c.split);
        view().SetZoom(c.zoom);
        view().SetViewXY(c.viewX, c.viewY);
        form->Comparison().SplitPos = c.split >= 0 ? c.split : view().YScr2Bmp(0) + (-c.split - 1);
        view().Update();
        Flush();
        if (c.splitY) {
            ASSERT_EQ(view().YBmp2Scr(form->Comparison().SplitPos), *c.splitY);
        }
        ExpectTurnedComparison(view(), form->Comparison(), image);
    }
}

TEST_F(SplitFormTest, TurnedDragGrabZoneKeysAndCursor) {
    ResizeView(400, 300);
    OpenThroughButton(WritePng("t.png", MakeFixtureImage(400, 300)));
    QTest::keyClick(form->btnOpen(), Qt::Key_V);
    int draws = 0;
    QObject::connect(&view(), &TImageEnView::OnDrawBackBuffer, [&draws] { ++draws; });
    Flush();
    split::TComparison& cmp = form->Comparison();
    const int renders = cmp.DirtyCount;

    // Grab zone: rows 141 .. 159 (nine image rows each side at 100 %), whatever the column.
    int rows = 0;
    for (int y = 0; y < 300; ++y) {
        QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(1 + y % 399, y));
        rows += cmp.Dragging;
        if (cmp.Dragging) {
            EXPECT_TRUE(y >= 141 && y <= 159) << y;
        }
        QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(1 + y % 399, y));
    }
    EXPECT_EQ(rows, 19);

    const auto shape = [this] {
        return view().testAttribute(Qt::WA_SetCursor) ? view().cursor().shape() : Qt::ArrowCursor;
    };
    HoverTo(view(), QPoint(30, 155));
    EXPECT_EQ(shape(), Qt::SizeVerCursor);
    HoverTo(view(), QPoint(30, 40));
    EXPECT_EQ(shape(), Qt::ArrowCursor);

    // A drag moves the row and repaints only, clamped to the image.
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 152));
    ASSERT_TRUE(cmp.Dragging);
    for (const auto& [y, want] :
         {std::pair{200, 200}, std::pair{400, 299}, std::pair{-20, 0}, std::pair{77, 77}}) {
        draws = 0;
        HoverTo(view(), QPoint(350, y), Qt::LeftButton);
        EXPECT_EQ(cmp.SplitPos, want);
        EXPECT_EQ(shape(), Qt::SizeVerCursor);
        Flush();
        EXPECT_EQ(draws, 1);
    }
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(350, 77));
    EXPECT_EQ(cmp.DirtyCount, renders) << "a drag renders nothing";

    // Keys move it by rows.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int before, after;
    } keys[] = {{Qt::Key_BracketLeft, Qt::NoModifier, 100, 99},
                {Qt::Key_BracketRight, Qt::NoModifier, 100, 101},
                {Qt::Key_BraceRight, Qt::ShiftModifier, 100, 130},
                {Qt::Key_BracketLeft, Qt::ShiftModifier, 100, 70},
                {Qt::Key_Home, Qt::NoModifier, 100, 0},
                {Qt::Key_End, Qt::NoModifier, 100, 299}};
    for (const auto& k : keys) {
        cmp.SplitPos = k.before;
        QTest::keyClick(form->btnOpen(), k.key, k.mods);
        EXPECT_EQ(cmp.SplitPos, k.after) << k.key;
    }
    Flush();
    EXPECT_EQ(cmp.DirtyCount, renders);
    ExpectTurnedComparison(view(), cmp, MakeFixtureImage(400, 300));
}
