// The horizontal divider (key V): the drag, grab zone, keys and cursor of the vertical divider,
// turned (its frames: CompositingTest.cpp).

#include "Pointer.h"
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
    ExpectComparison(view(), form->Comparison(), image);
    QTest::keyClick(form->btnOpen(), Qt::Key_V);
    EXPECT_FALSE(form->Comparison().Horizontal);
    EXPECT_EQ(form->Comparison().SplitPos, 200);
    // Ctrl+V is no divider key.
    QTest::keyClick(form->btnOpen(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(form->Comparison().Horizontal);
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
    ExpectComparison(view(), cmp, MakeFixtureImage(400, 300));
}
