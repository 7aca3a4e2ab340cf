// The view and the window at the device pixel ratio that QT_SCALE_FACTOR asks for (ctest runs
// this program at 1, 1.5 and 2): the back buffer, the view's drawing and the render cache are
// in device pixels, 100 % shows one image pixel per device pixel, the divider is one device
// pixel wide in dashes of four, both halves agree, and the window's pixels are the back
// buffer's, written by the direct conversion.

#include "Screen.h"
#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Comparison.h"
#include "ImageEnView.h"
#include "PixelOps.h"

#include <QApplication>
#include <QBackingStore>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QtTest/QTest>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

double AskedRatio() {
    const QByteArray f = qgetenv("QT_SCALE_FACTOR");
    return f.isEmpty() ? 1.0 : f.toDouble();
}

// Window pixels that are not 0xFFRRGGBB of the back buffer's pixel at the same place.
int ScreenDiffs(const QImage& screen, const TBitmap& back, std::string& where) {
    if (screen.width() != back.Width() || screen.height() != back.Height()) {
        where = "the window's area under the view is not the back buffer's size";
        return -1;
    }
    int n = 0;
    for (int y = 0; y < back.Height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(screen.constScanLine(y));
        for (int x = 0; x < back.Width(); ++x) {
            const TRGB24 c = back.Pixel(x, y);
            const uint32_t want = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            if ((line[x] | 0xFF000000u) != want && n++ == 0)
                where = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    return n;
}

// Pixel (x, y): blue and green the low bytes of x and y, red their high nibbles.
TRGB24 CodeOf(int x, int y) {
    return TRGB24{uint8_t(x), uint8_t(y), uint8_t(((x >> 8) & 15) | (((y >> 8) & 15) << 4))};
}

class HiDpiViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        view = new ScreenProbeView;
        view->setParent(window.get());
        window->resize(320, 240);
        view->setGeometry(0, 0, 300, 200);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_EQ(view->devicePixelRatioF(), AskedRatio());
        TIEBitmap& bmp = *view->IEBitmap();
        bmp.Allocate(900, 700, TIEPixelFormat::ie24RGB);
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) {
                const TRGB24 c = CodeOf(x, y);
                std::memcpy(bmp.ScanLine(y) + 3 * x, &c, 3);
            }
        view->ImageChanged();
    }
    void TearDown() override { window.reset(); }

    // Back-buffer pixels that differ from the plain mapping.
    int DrawingDiffs(std::string& where) const {
        const TBitmap& back = view->BackBuffer();
        int n = 0;
        for (int y = 0; y < back.Height(); ++y)
            for (int x = 0; x < back.Width(); ++x) {
                const auto sx = ShownColumn(*view, x), sy = ShownRow(*view, y);
                const TRGB24 want = sx && sy ? CodeOf(*sx, *sy) : ColorToRGB24(view->Background());
                if (back.Pixel(x, y) != want && n++ == 0)
                    where = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        return n;
    }

    std::unique_ptr<QWidget> window;
    ScreenProbeView* view = nullptr;
};

TEST_F(HiDpiViewTest, ViewAndWindowPixelsAreDevicePixelsOfThePlainMapping) {
    const double r = AskedRatio();
    EXPECT_EQ(view->ClientWidth(), std::lround(300 * r));
    EXPECT_EQ(view->ClientHeight(), std::lround(200 * r));
    const struct {
        double zoom;
        int viewX, viewY;
    } cases[] = {{100, 0, 0},   {100, 123, 77},    {25, 0, 0},
                 {61.8, 40, 9}, {137.5, 301, 155}, {400, 1234, 999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom);
        view->SetZoom(c.zoom);
        view->SetViewXY(c.viewX, c.viewY);
        const int direct = view->DirectShowCount();
        view->repaint();
        ASSERT_EQ(view->BackBuffer().Width(), view->ClientWidth());
        ASSERT_EQ(view->BackBuffer().Height(), view->ClientHeight());
        std::string where;
        EXPECT_EQ(DrawingDiffs(where), 0) << "back buffer, " << where;
        EXPECT_EQ(ScreenDiffs(view->screen, view->BackBuffer(), where), 0) << "window, " << where;
        EXPECT_GT(view->DirectShowCount(), direct) << "the direct conversion did the paint";
        if (c.zoom == 100) {
            // One image pixel per device pixel.
            for (const int x : {0, 1, 2, view->ClientWidth() - 1}) {
                EXPECT_EQ(view->BackBuffer().Pixel(x, 5),
                          CodeOf(x + view->ViewX(), 5 + view->ViewY()));
            }
        }
    }
}

TEST_F(HiDpiViewTest, FitAndPointerPositionsAreInDevicePixels) {
    const double r = AskedRatio();
    view->Fit(true);
    // 900 x 700 into 300r x 200r device pixels: the height limits.
    EXPECT_DOUBLE_EQ(view->Zoom(), 100.0 * std::lround(200 * r) / 700);
    EXPECT_EQ(view->ToClient(QPointF(10, 20)),
              QPoint(int(std::floor(10 * r)), int(std::floor(20 * r))));
    EXPECT_EQ(view->ToClient(QPointF(10.9, 0.4)),
              QPoint(int(std::floor(10.9 * r)), int(std::floor(0.4 * r))));
    int x = -1, y = -1;
    QObject::connect(view, &TImageEnView::OnMouseMove, [&](Qt::KeyboardModifiers, int X, int Y) {
        x = X;
        y = Y;
    });
    const QPointF at(101.5, 33.25);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    EXPECT_EQ(x, int(std::floor(101.5 * r)));
    EXPECT_EQ(y, int(std::floor(33.25 * r)));
}

TEST_F(HiDpiViewTest, APartialRepaintShowsEveryDeviceColumnItChanged) {
    view->SetZoom(100);
    // Each rebuild paints the part it restored in a colour of its own, as an owner's patch.
    int rebuilds = 0;
    QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&](TRebuild& rebuild) {
        const TRect r = rebuild.Rect();
        FillRect(rebuild.BackBuffer(), r.Left, r.Top, r.Right, r.Bottom,
                 TRGB24{uint8_t(37 * ++rebuilds), 200, 0});
    });
    view->repaint();
    const int w = view->ClientWidth(), h = view->ClientHeight();
    // Odd and even edges, one column and several, at both ends.
    for (const auto& [left, right] :
         {std::pair{7, 8}, {10, 13}, {101, 104}, {0, 1}, {w - 1, w}, {w - 4, w - 1}}) {
        SCOPED_TRACE(testing::Message() << "columns " << left << " to " << right);
        const int before = rebuilds;
        view->Update(TRect{left, 3, right, h - 5});
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        ASSERT_EQ(rebuilds, before + 1);
        // The request; at a whole ratio widened to the device pixels of the widget pixels it
        // touches.
        const double dpr = view->devicePixelRatioF();
        const int k = int(dpr);
        EXPECT_EQ(view->LastRebuildRect().Left, dpr == k ? left / k * k : left);
        EXPECT_EQ(view->LastRebuildRect().Right,
                  dpr == k ? std::min(w, (right + k - 1) / k * k) : right);
        std::string where;
        EXPECT_EQ(ScreenDiffs(view->screen, view->BackBuffer(), where), 0) << where;
    }
}

class HiDpiFormTest : public SplitFormTest {};

TEST_F(HiDpiFormTest, HundredPercentDividerAndDragInDevicePixels) {
    const double r = AskedRatio();
    ASSERT_EQ(view().devicePixelRatioF(), r);
    ResizeView(300, 200);
    const QImage image = MakeFixtureImage(1000, 600);
    OpenThroughButton(WritePng("hidpi.png", image));
    Flush();
    split::TComparison& cmp = form->Comparison();
    ASSERT_EQ(cmp.CacheBitmap.Width(), view().VisibleRect().Width());
    ExpectComparison(view(), cmp, image);

    QTest::keyClick(form->btnOpen(), Qt::Key_1, Qt::ControlModifier);
    Flush();
    ASSERT_EQ(view().Zoom(), 100);
    ExpectComparison(view(), cmp, image);
    // The render cache is in device pixels too.
    EXPECT_EQ(cmp.CacheBitmap.Width(), view().ClientWidth());
    EXPECT_EQ(cmp.CacheBitmap.Height(), view().ClientHeight());
    // One image pixel per device pixel on both sides of the divider.
    const int splitX = view().XBmp2Scr(cmp.SplitPos);
    ASSERT_GT(splitX, 10);
    ASSERT_LT(splitX, view().ClientWidth() - 10);
    const int row = 9;
    for (const int x : {splitX - 3, splitX - 2, splitX + 1, splitX + 2}) {
        const TRGB24 c = ToRGB24(image.pixel(x + view().ViewX(), row + view().ViewY()));
        EXPECT_EQ(view().BackBuffer().Pixel(x, row), x < splitX ? Negated(c) : c) << x;
    }
    // The divider: one device column, dashes of four device rows.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(view().BackBuffer().Pixel(splitX, y), DividerColor(y)) << y;
    EXPECT_NE(view().BackBuffer().Pixel(splitX + 1, 0), DividerColor(0));
    EXPECT_NE(view().BackBuffer().Pixel(splitX - 1, 0), DividerColor(0));

    // A drag: logical pointer positions, device pixel columns, no render.
    const int renders = cmp.DirtyCount;
    const QPoint grab(int(std::ceil(splitX / r)), 50);
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, grab);
    ASSERT_TRUE(cmp.Dragging);
    const QPoint to = grab + QPoint(20, 0);
    QTest::mouseMove(&view(), to);
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, to);
    Flush();
    EXPECT_EQ(cmp.SplitPos, view().XScr2Bmp(int(std::floor(to.x() * r))));
    EXPECT_EQ(cmp.DirtyCount, renders) << "a divider move renders nothing";
    ExpectComparison(view(), cmp, image);

    // The drag's partial repaints reached every device column they changed.
    std::string where;
    EXPECT_EQ(ScreenDiffs(WindowPixels(view()), view().BackBuffer(), where), 0)
        << "after the drag, " << where;

    // What the window shows is the patched back buffer, converted straight into its pixels.
    const int direct = view().DirectShowCount();
    view().Update();
    view().repaint();
    EXPECT_GT(view().DirectShowCount(), direct);
    EXPECT_EQ(ScreenDiffs(WindowPixels(view()), view().BackBuffer(), where), 0) << where;
}

// A compared picture, the difference and Smooth at this ratio: the back buffer, the export and
// the window's pixels are the plain frame in device pixels.
TEST_F(HiDpiFormTest, CompareSmoothAndExportInDevicePixels) {
    ResizeView(300, 200);
    const QImage image = MakeFixtureImage(1000, 600), other = MakeOtherImage(430, 270);
    form->OpenFiles({WritePng("image.png", image), WritePng("other.png", other)});
    split::TComparison& cmp = form->Comparison();
    ASSERT_TRUE(cmp.Comparing());
    const struct {
        const char* name;
        double zoom; // 0: fit
        bool smooth, difference, turned;
    } rows[] = {
        {"fit", 0, false, false, false},
        {"fit, smooth", 0, true, false, false},
        {"61.5 %, smooth", 61.5, true, false, true},
        {"100 %", 100, false, false, false},
        {"137.5 %, difference", 137.5, false, true, false},
        {"41 %, difference, smooth", 41, true, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        form->chkSmooth()->setChecked(r.smooth);
        if (cmp.ShowDifference != r.difference) form->DifferenceClick();
        if (cmp.Horizontal != r.turned) cmp.ToggleOrientation(view());
        if (r.zoom == 0) {
            view().Fit(true);
        } else {
            view().SetZoom(r.zoom);
            view().SetViewXY(int(130 * r.zoom / 100), int(70 * r.zoom / 100));
        }
        cmp.SetSplitPos(view(), r.turned ? view().YScr2Bmp(view().ClientHeight() / 2)
                                         : view().XScr2Bmp(view().ClientWidth() / 3));
        view().repaint();
        Flush();
        const TFrameWant frame{image, other, r.difference ? Shows::Difference : Shows::Other,
                               Shows::Image, r.smooth};
        ExpectFrame(view(), cmp, frame);
        const QString out = dir.filePath("view.png");
        form->ExportTo(out);
        const QImage exported(out);
        // The frame's own size, as the widget and the ratio give it: the checks above take
        // theirs from the view.
        EXPECT_EQ(exported.size(), QSize(int(std::lround(view().width() * AskedRatio())),
                                         int(std::lround(view().height() * AskedRatio()))));
        ExpectFrameImage(view(), cmp, frame, exported);
        std::string where;
        EXPECT_EQ(ScreenDiffs(WindowPixels(view()), view().BackBuffer(), where), 0) << where;
    }
}

// The other picture of a pair: another size, colours unlike the fixture's anywhere.
QImage MakeOtherPicture(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb((x * 7 + 3) & 255, (y * 5 + 11) & 255, (x ^ y) & 255));
    return img;
}

// The readouts name, for each side, the pixel that side shows under the pointer: in every state
// the sides can be in, and at each device pixel ratio.
TEST_F(HiDpiFormTest, ReadoutsNameThePixelEachSideShowsUnderThePointer) {
    const double r = AskedRatio();
    ResizeView(300, 200);
    const QImage image = MakeFixtureImage(160, 120);
    const QImage other = MakeOtherPicture(70, 50);
    const QString imagePath = WritePng("image.png", image),
                  otherPath = WritePng("other.png", other);
    split::TComparison& cmp = form->Comparison();
    enum class Shows { Negative, Image, Other, Difference };
    const auto pick = [&](Shows s, int x, int y) {
        const TRGB24 mine = ToRGB24(image.pixel(x, y));
        const TRGB24 theirs = ToRGB24(
            other.pixel(x * other.width() / image.width(), y * other.height() / image.height()));
        const auto d = [](uint8_t a, uint8_t b) { return uint8_t(a > b ? a - b : b - a); };
        switch (s) {
        case Shows::Negative:
            return Negated(mine);
        case Shows::Image:
            return mine;
        case Shows::Other:
            return theirs;
        case Shows::Difference:
            return TRGB24{d(mine.b, theirs.b), d(mine.g, theirs.g), d(mine.r, theirs.r)};
        }
        return TRGB24{};
    };
    const struct {
        const char* name;
        bool compare, swap, difference, horizontal;
        Shows left, right;
    } states[] = {
        {"negative", false, false, false, false, Shows::Negative, Shows::Image},
        {"negative, swapped", false, true, false, false, Shows::Image, Shows::Negative},
        {"compared", true, false, false, false, Shows::Other, Shows::Image},
        {"compared, swapped", true, true, false, false, Shows::Image, Shows::Other},
        {"difference", true, false, true, false, Shows::Difference, Shows::Image},
        {"difference, swapped", true, true, true, false, Shows::Difference, Shows::Other},
        {"compared, horizontal", true, false, false, true, Shows::Other, Shows::Image},
        {"difference, horizontal, swapped", true, true, true, true, Shows::Difference,
         Shows::Other},
    };
    for (const auto& st : states) {
        SCOPED_TRACE(st.name);
        OpenThroughButton(imagePath);
        if (st.compare) cmp.CompareFile(view(), otherPath);
        // (An Open keeps the divider's direction.)
        if (cmp.Horizontal != st.horizontal) cmp.ToggleOrientation(view());
        if (st.swap) form->SwapClick();
        if (st.difference) form->DifferenceClick();
        view().SetZoom(300);
        Flush();
        const int split = cmp.SplitScr(view());
        // Client pixels on both sides of the divider, well inside the visible image.
        const TRect in = view().VisibleRect();
        for (const int k : {-25, -4, 3, 40}) {
            const QPoint p = st.horizontal ? QPoint((in.Left + in.Right) / 2, split + k)
                                           : QPoint(split + k, (in.Top + in.Bottom) / 2);
            SCOPED_TRACE(testing::Message() << "client " << p.x() << "," << p.y());
            // The middle of the client pixel, in the widget's own pixels.
            const QPointF at((p.x() + 0.5) / r, (p.y() + 0.5) / r);
            QMouseEvent move(QEvent::MouseMove, at, view().mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(&view(), &move);
            const int x = view().XScr2Bmp(p.x()), y = view().YScr2Bmp(p.y());
            ASSERT_EQ(form->lblPoint()->text(), QString("x %1, y %2").arg(x).arg(y));
            const auto text = [](char side, TRGB24 c) {
                return QString("%1 %2 %3 %4").arg(side).arg(c.r).arg(c.g).arg(c.b);
            };
            const TRGB24 left = pick(st.left, x, y), right = pick(st.right, x, y);
            EXPECT_EQ(form->lblLeftPixel()->text(), text('L', left));
            EXPECT_EQ(form->lblRightPixel()->text(), text('R', right));
            // And it is what the screen shows there, on the side the pointer is on.
            EXPECT_EQ(view().BackBuffer().Pixel(p.x(), p.y()), k < 0 ? left : right);
        }
    }
}

} // namespace
