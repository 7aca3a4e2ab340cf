// When the back buffer is rebuilt, what OnDrawBackBuffer sees, and the order of view changes.
#include "Screen.h"
#include "ViewFixture.h"

#include "Parallel.h"
#include "PixelOps.h"

#include <QBackingStore>
#include <QTest>

#include <atomic>
#include <cstring>
#include <functional>

namespace {

TEST_F(ViewTest, SeveralUpdatesGiveOneRebuild) {
    Paint();
    RecordEvents();
    view->Update();
    view->Update();
    view->Update();
    EXPECT_TRUE(events.isEmpty()); // Update never paints by itself
    Flush();
    EXPECT_EQ(events, QStringList({"D"}));
    Flush();
    EXPECT_EQ(events, QStringList({"D"}));
}

TEST_F(ViewTest, ShowingAgainWithoutChangeDoesNotRebuild) {
    Paint();
    RecordEvents();
    const int before = view->RebuildCount();
    Paint();
    window->hide();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Flush();
    Paint();
    (void)view->grab();
    EXPECT_TRUE(events.isEmpty()) << events.join(" ").toStdString();
    EXPECT_EQ(view->RebuildCount(), before);
}

TEST_F(ViewTest, ResizeRebuildsOnceAtTheNewSize) {
    Paint();
    QList<QSize> sizes;
    QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&] {
        sizes << QSize(view->BackBuffer().Width(), view->BackBuffer().Height());
    });
    view->resize(150, 90);
    Flush();
    Paint();
    EXPECT_EQ(sizes, QList<QSize>({QSize(150, 90)}));
}

TEST_F(ViewTest, EmptyClientAreaDoesNotPaint) {
    Paint();
    RecordEvents();
    for (QSize s : {QSize(0, 100), QSize(100, 0)}) {
        view->resize(s);
        view->Update();
        Flush();
        Paint();
    }
    EXPECT_TRUE(events.isEmpty()) << events.join(" ").toStdString();
}

// The handler sees the view's drawing complete, and what it writes reaches the screen.
TEST_F(ViewTest, HandlerPatchesBufferBeforeItIsShown) {
    SetCodedImage(40, 30);
    TRGB24 seenImage{}, seenBackground{};
    QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&] {
        TBitmap& bb = view->BackBuffer();
        seenImage = bb.Pixel(80 + 3, 60 + 2);
        seenBackground = bb.Pixel(0, 0);
        uint8_t* p = bb.ScanLine(10) + 3 * 10;
        p[0] = 0, p[1] = 0, p[2] = 255; // red
    });
    Paint();
    EXPECT_EQ(seenImage, CodeOf(3, 2));
    EXPECT_EQ(seenBackground, ColorToRGB24(kBackground));
    const QImage shown = view->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(10, 10)), QColor(255, 0, 0));
    const TRGB24 c = CodeOf(3, 2);
    EXPECT_EQ(QColor(shown.pixel(83, 62)), QColor(c.r, c.g, c.b));
}

TEST_F(ViewTest, AlphaBlendsOverTheBackground) {
    TIEBitmap& bmp = *view->IEBitmap();
    bmp.Allocate(2, 1, TIEPixelFormat::ie24RGB);
    uint8_t* row = bmp.ScanLine(0);
    for (int i = 0; i < 6; ++i)
        row[i] = 255;
    bmp.AddAlphaChannel(255);
    bmp.AlphaScanLine(0)[0] = 0; // fully transparent
    view->ImageChanged();
    Paint();
    EXPECT_EQ(view->BackBuffer().Pixel(99, 74), ColorToRGB24(kBackground));
    EXPECT_EQ(view->BackBuffer().Pixel(100, 74), (TRGB24{255, 255, 255}));
}

TEST_F(ViewTest, BackgroundChangeRebuilds) {
    Paint();
    RecordEvents();
    view->SetBackground(kBackground);
    Flush();
    EXPECT_TRUE(events.isEmpty());
    view->SetBackground(0x0000FF); // red
    Flush();
    EXPECT_EQ(events, QStringList({"D"}));
    EXPECT_EQ(view->BackBuffer().Pixel(0, 0), (TRGB24{0, 0, 255}));
}

// Every actual change of zoom or scroll position raises OnViewChange before the rebuild that
// shows it; requests that change nothing raise nothing and rebuild nothing.
TEST_F(ViewTest, ViewChangesComeBeforeTheirRebuild) {
    SetCodedImage(1000, 800);
    Paint();
    RecordEvents();
    const struct {
        const char* name;
        std::function<void(TImageEnView&)> act;
        QStringList expected;
    } cases[] = {
        {"zoom about the centre moves the scroll position",
         [](TImageEnView& v) { v.SetZoom(200); },
         {"V1", "V0", "D"}},
        {"same zoom", [](TImageEnView& v) { v.SetZoom(200); }, {}},
        {"scroll", [](TImageEnView& v) { v.SetViewXY(10, 20); }, {"V0", "D"}},
        {"same scroll", [](TImageEnView& v) { v.SetViewXY(10, 20); }, {}},
        {"scroll clamped to where it is",
         [](TImageEnView& v) { v.SetViewXY(-5, -7); },
         {"V0", "D"}},
        {"clamped again", [](TImageEnView& v) { v.SetViewXY(-5, -7); }, {}},
        {"zoom out at the origin keeps the scroll position",
         [](TImageEnView& v) { v.SetZoom(100); },
         {"V1", "D"}},
        {"update with nothing to clamp", [](TImageEnView& v) { v.Update(); }, {"D"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        events.clear();
        tc.act(*view);
        Flush();
        EXPECT_EQ(events, tc.expected) << events.join(" ").toStdString();
    }
}

TEST_F(ViewTest, ZoomAboutTopLeftRaisesOnlyZoom) {
    SetCodedImage(1000, 800);
    view->SetZoom(50); // scroll stays at 0, 0: the centre anchors, but the origin is the limit
    Paint();
    RecordEvents();
    view->SetViewXY(0, 0);
    SendWheel(QPointF(0, 0), QPoint(0, -120));
    Flush();
    EXPECT_EQ(events, QStringList({"V1", "D"}));
}

TEST_F(ViewTest, ImageChangeAndGrowthPullScrollBack) {
    SetCodedImage(1000, 800);
    view->SetViewXY(1 << 30, 1 << 30);
    EXPECT_EQ(view->ViewX(), 800);
    EXPECT_EQ(view->ViewY(), 650);
    Paint();
    RecordEvents();

    SetCodedImage(300, 200); // ImageChanged
    EXPECT_EQ(view->ViewX(), 100);
    EXPECT_EQ(view->ViewY(), 50);
    EXPECT_EQ(events, QStringList({"V0"})); // no paint inside
    Flush();
    EXPECT_EQ(events, QStringList({"V0", "D"}));

    events.clear();
    view->resize(250, 150); // the view grew: the scroll position is pulled back first
    EXPECT_EQ(view->ViewX(), 50);
    Flush();
    Paint();
    EXPECT_EQ(events, QStringList({"V0", "D"}));
}

struct FitCase {
    const char* name;
    int w, h;
    bool stretchSmall;
    double startZoom, zoom;
    bool scrollMoves;             // the view starts scrolled to the end where it can scroll
    int xDst, yDst, dxDst, dyDst; // expected drawn rectangle after the fit
};

// Client area 200 x 150.
const FitCase kFitCases[] = {
    {"small, same shape", 40, 30, true, 100, 500, false, 0, 0, 200, 150},
    {"small and wide meets left and right", 50, 20, true, 100, 400, false, 0, 35, 200, 80},
    {"large meets top and bottom", 1000, 800, true, 100, 18.75, true, 6, 0, 188, 150},
    {"large and tall", 300, 1000, true, 100, 15, true, 77, 0, 45, 150},
    {"small without stretch stays at 100", 40, 30, false, 50, 100, false, 80, 60, 40, 30},
    {"large without stretch", 1000, 800, false, 100, 18.75, true, 6, 0, 188, 150},
};

TEST_F(ViewTest, FitZoomsSoTheWholeImageFits) {
    RecordEvents();
    for (const FitCase& tc : kFitCases) {
        SCOPED_TRACE(tc.name);
        SetCodedImage(tc.w, tc.h);
        view->SetZoom(tc.startZoom);
        view->SetViewXY(1 << 30, 1 << 30);
        Paint();
        events.clear();
        view->Fit(tc.stretchSmall);
        // Zoom first, then the scroll position, then the rebuild, all inside the fit.
        QStringList expected{"V1"};
        if (tc.scrollMoves) expected << "V0";
        expected << "D";
        EXPECT_EQ(events, expected);
        EXPECT_DOUBLE_EQ(view->Zoom(), tc.zoom);
        EXPECT_EQ(view->ViewX(), 0);
        EXPECT_EQ(view->ViewY(), 0);
        const TRenderRects r = view->GetRenderRectangles();
        EXPECT_EQ(r.xDst, tc.xDst);
        EXPECT_EQ(r.yDst, tc.yDst);
        EXPECT_EQ(r.dxDst, tc.dxDst);
        EXPECT_EQ(r.dyDst, tc.dyDst);
        EXPECT_EQ(r.xSrc, 0);
        EXPECT_EQ(r.ySrc, 0);
        EXPECT_EQ(r.dxSrc, tc.w);
        EXPECT_EQ(r.dySrc, tc.h);

        // A second fit has nothing to do.
        events.clear();
        view->Fit(tc.stretchSmall);
        Flush();
        EXPECT_TRUE(events.isEmpty()) << events.join(" ").toStdString();
    }
}

TEST_F(ViewTest, FitLeavesThinImagesAndEmptyViewsAlone) {
    RecordEvents();
    const QSize sizes[] = {{1, 100}, {100, 1}, {1, 1}, {0, 0}};
    for (QSize s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width() << " x " << s.height());
        view->IEBitmap()->Allocate(s.width(), s.height(), TIEPixelFormat::ie24RGB);
        view->ImageChanged();
        view->SetZoom(250);
        Paint();
        events.clear();
        view->Fit(true);
        Flush();
        EXPECT_EQ(view->Zoom(), 250.0);
        EXPECT_TRUE(events.isEmpty()) << events.join(" ").toStdString();
    }
    SetCodedImage(40, 30);
    view->resize(0, 150);
    events.clear();
    view->Fit(true);
    EXPECT_EQ(view->Zoom(), 250.0);
    EXPECT_TRUE(events.isEmpty()) << events.join(" ").toStdString();
}

TEST_F(ViewTest, FitOnHiddenViewRebuildsAtTheNextPaint) {
    SetCodedImage(40, 30);
    window->hide();
    RecordEvents();
    view->Fit(true);
    EXPECT_EQ(events, QStringList({"V1"}));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Flush();
    EXPECT_EQ(events, QStringList({"V1", "D"}));
}

struct PartialCase {
    const char* name;
    std::function<void(TImageEnView&)> alsoBefore; // other requests made before the paint
    std::vector<TRect> requests;                   // Update(changed) calls
    TRect want;                                    // the rebuild's area; Right 0: all of it
};

const PartialCase kPartialCases[] = {
    {"one request", nullptr, {{20, 0, 31, kClientHeight}}, {20, 0, 31, kClientHeight}},
    {"two requests unite", nullptr, {{20, 0, 31, 40}, {50, 30, 60, 90}}, {20, 0, 60, 90}},
    {"clipped to the client area", nullptr, {{-5, -5, 10, 500}}, {0, 0, 10, kClientHeight}},
    {"nothing inside the client area", nullptr, {{kClientWidth, 0, kClientWidth + 9, 10}}, {}},
    {"with an Update()", [](TImageEnView& v) { v.Update(); }, {{20, 0, 31, 10}}, {}},
    {"after a zoom", [](TImageEnView& v) { v.SetZoom(150); }, {{20, 0, 31, 10}}, {}},
    {"after a scroll", [](TImageEnView& v) { v.SetViewXY(7, 3); }, {{20, 0, 31, 10}}, {}},
    {"after a resize", [](TImageEnView& v) { v.resize(180, 140); }, {{20, 0, 31, 10}}, {}},
    {"after an image change", [](TImageEnView& v) { v.ImageChanged(); }, {{20, 0, 31, 10}}, {}},
};

// A frame whose every pixel the handler marked, so that a pixel the view restores shows.
const TRGB24 kMark{1, 2, 3};
void ShowMarkedFrame(TImageEnView& view) {
    auto scribble = QObject::connect(&view, &TImageEnView::OnDrawBackBuffer,
                                     [&] { view.BackBuffer().Fill(kMark); });
    view.Update();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QObject::disconnect(scribble);
}

// A rebuild for a few changed columns restores the view's drawing only there and keeps the
// handler's last frame elsewhere; anything else asked for since makes it a full rebuild.
TEST_F(ViewTest, AnUpdateOfSomeColumnsRestoresOnlyThose) {
    SetCodedImage(300, 200);
    for (const PartialCase& c : kPartialCases) {
        SCOPED_TRACE(c.name);
        view->resize(kClientWidth, kClientHeight);
        view->SetZoom(100);
        view->SetViewXY(0, 0);
        Paint();
        ShowMarkedFrame(*view);

        TRect area;
        TBitmap seen;
        auto record = QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&](TRebuild& r) {
            area = r.Rect();
            seen.SetSize(view->BackBuffer().Width(), view->BackBuffer().Height());
            CopyPixels(view->BackBuffer(), seen);
        });
        if (c.alsoBefore) c.alsoBefore(*view);
        for (const TRect& r : c.requests)
            view->Update(r);
        Flush();
        QObject::disconnect(record);

        const TRect want = c.want.Right == 0 ? TRect{0, 0, view->width(), view->height()} : c.want;
        EXPECT_EQ(area.Left, want.Left);
        EXPECT_EQ(area.Top, want.Top);
        EXPECT_EQ(area.Right, want.Right);
        EXPECT_EQ(area.Bottom, want.Bottom);
        int wrong = 0;
        for (int y = 0; y < seen.Height(); ++y)
            for (int x = 0; x < seen.Width(); ++x) {
                const bool inside =
                    x >= want.Left && x < want.Right && y >= want.Top && y < want.Bottom;
                wrong += inside == (seen.Pixel(x, y) == kMark);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A handler that is about to change pixels outside the area widens the rebuild: the view's
// drawing is restored everywhere and the whole client area is shown.
TEST_F(ViewTest, WideningARebuildRestoresAndShowsEverything) {
    SetCodedImage(300, 200);
    Paint();
    ShowMarkedFrame(*view);
    TRect area;
    QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&](TRebuild& r) {
        r.Widen();
        area = r.Rect();
    });
    view->Update(TRect{20, 0, 31, kClientHeight});
    Flush();
    EXPECT_EQ(area.Left, 0);
    EXPECT_EQ(area.Right, kClientWidth);
    EXPECT_EQ(area.Bottom, kClientHeight);
    EXPECT_EQ(view->BackBuffer().Pixel(150, 100), CodeOf(150, 100));
    // What the window's pixels hold once the event loop is done.
    const QImage shown = WindowPixels(*view);
    ASSERT_FALSE(shown.isNull());
    const TRGB24 c = CodeOf(150, 100);
    EXPECT_EQ(QColor(shown.pixel(150, 100)), QColor(c.r, c.g, c.b));
}

// With the owner filling every pixel, a rebuild that draws anew leaves the view's drawing to
// the handler's bands: each band asked for is drawn when asked, on whichever thread asks, and
// the rows no one asked for are drawn after the handler.
TEST_F(ViewTest, WithTheOwnerFillingTheDrawingIsDrawnBandByBandAsAskedFor) {
    SetCodedImage(300, 200);
    view->SetOwnerFills(true);
    struct Case {
        const char* name;
        double zoom;
        int viewX, viewY;
        bool alpha;
    };
    // Margins on every side, scrolled, enlarged, and transparent pixels over the background.
    for (const Case& c : {Case{"reduced", 50, 0, 0, false}, Case{"scrolled", 100, 37, 21, false},
                          Case{"enlarged", 250, 101, 55, false}, Case{"alpha", 50, 0, 0, true}}) {
        SCOPED_TRACE(c.name);
        TIEBitmap& image = *view->IEBitmap();
        if (c.alpha) {
            image.AddAlphaChannel();
            for (int y = 0; y < image.Height(); ++y)
                for (int x = 0; x < image.Width(); ++x)
                    image.AlphaScanLine(y)[x] = uint8_t(x * 7 + y);
        }
        view->SetZoom(c.zoom);
        view->SetViewXY(c.viewX, c.viewY);
        view->ImageChanged();

        TBitmap want;
        want.SetSize(view->ClientWidth(), view->ClientHeight());
        want.Fill(ColorToRGB24(view->Background()));
        image.RenderToTBitmapEx(want, view->GetRenderRectangles());

        // The handler asks for all but the last rows, in bands on the program's threads, and
        // writes what it got into the frame; the last rows it leaves as they were.
        const int asked = view->ClientHeight() - 7;
        bool restored = true;
        auto handler = QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&](TRebuild& r) {
            restored = r.Restored();
            TBitmap& back = view->BackBuffer();
            ParallelFor(asked, 3, [&](int64_t b, int64_t e) {
                r.DrawRows(int(b), int(e));
                for (int64_t y = b; y < e; ++y)
                    std::memcpy(back.ScanLine(int(y)), view->Drawing().ScanLine(int(y)),
                                3 * size_t(back.Width()));
            });
            for (int y = asked; y < back.Height(); ++y)
                std::memset(back.ScanLine(y), 0, 3 * size_t(back.Width()));
        });
        const int draws = view->DrawCount();
        Paint();
        QObject::disconnect(handler);
        EXPECT_EQ(view->DrawCount(), draws + 1);
        EXPECT_FALSE(restored) << "the owner writes the whole frame";
        int wrongBack = 0, wrongDrawing = 0;
        for (int y = 0; y < want.Height(); ++y)
            for (int x = 0; x < want.Width(); ++x) {
                wrongDrawing += view->Drawing().Pixel(x, y) != want.Pixel(x, y);
                if (y < asked) wrongBack += view->BackBuffer().Pixel(x, y) != want.Pixel(x, y);
            }
        EXPECT_EQ(wrongBack, 0) << "rows as the handler saw them";
        EXPECT_EQ(wrongDrawing, 0) << "the whole drawing after the rebuild";
    }
}

// A handler that has the pixels from elsewhere defers the drawing: the rows it did not ask for
// stay undrawn after it, a later rebuild draws those it asks for and, not deferring, the rest;
// reading Drawing() outside a rebuild draws them, unless the image has changed since.
TEST_F(ViewTest, ADeferredDrawingIsDrawnOnlyWhenSomeoneAsks) {
    SetCodedImage(300, 200);
    view->SetOwnerFills(true);
    const auto wanted = [&](TBitmap& want) {
        want.SetSize(view->ClientWidth(), view->ClientHeight());
        want.Fill(ColorToRGB24(view->Background()));
        view->IEBitmap()->RenderToTBitmapEx(want, view->GetRenderRectangles());
    };
    // Rows [y0, y1) of the drawing that differ from want's.
    const auto wrongRows = [&](const TBitmap& drawing, const TBitmap& want, int y0, int y1) {
        int wrong = 0;
        for (int y = y0; y < y1; ++y)
            wrong +=
                std::memcmp(drawing.ScanLine(y), want.ScanLine(y), 3 * size_t(want.Width())) != 0;
        return wrong;
    };
    const int h = view->ClientHeight();
    // A drawing at another zoom first, so that undrawn rows show.
    view->SetZoom(100);
    Paint();
    std::function<void(TRebuild&)> inHandler;
    auto handler =
        QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&](TRebuild& r) { inHandler(r); });

    view->SetZoom(250);
    view->SetViewXY(101, 55);
    TBitmap want;
    wanted(want);
    inHandler = [&](TRebuild& r) {
        r.DeferDrawing();
        r.DrawRows(0, 10);
    };
    const int draws = view->DrawCount();
    Paint();
    EXPECT_EQ(view->DrawCount(), draws + 1);

    // The next rebuild (same geometry) sees the rows asked for, and the rest as they were.
    int wrongAsked = -1, wrongLeft = -1, wrongNowAsked = -1;
    inHandler = [&](TRebuild& r) {
        const TBitmap& d = view->Drawing();
        wrongAsked = wrongRows(d, want, 0, 10);
        wrongLeft = wrongRows(d, want, 10, h);
        r.DrawRows(10, 20);
        wrongNowAsked = wrongRows(d, want, 10, 20);
    };
    view->Update();
    Paint();
    EXPECT_EQ(wrongAsked, 0);
    EXPECT_EQ(wrongLeft, h - 10) << "left undrawn after the deferring handler";
    EXPECT_EQ(wrongNowAsked, 0) << "drawn when a later rebuild asks";
    EXPECT_EQ(view->DrawCount(), draws + 1) << "the same drawing, not a new one";
    // That handler did not defer: the rest was drawn after it.
    inHandler = [&](TRebuild&) { wrongLeft = wrongRows(view->Drawing(), want, 0, h); };
    view->Update();
    Paint();
    EXPECT_EQ(wrongLeft, 0);

    // Outside a rebuild, Drawing() draws what a deferring handler left.
    view->SetViewXY(40, 30);
    inHandler = [&](TRebuild& r) { r.DeferDrawing(); };
    Paint();
    inHandler = [](TRebuild&) {};
    wanted(want);
    EXPECT_EQ(wrongRows(view->Drawing(), want, 0, h), 0);

    // Left undrawn, then the image changes to a smaller one: Drawing() samples nothing at the
    // old geometry (the sanitizer build would see the reads past its end), and the next rebuild
    // draws it anew.
    view->SetViewXY(160, 90);
    inHandler = [&](TRebuild& r) { r.DeferDrawing(); };
    Paint();
    inHandler = [](TRebuild&) {};
    SetCodedImage(60, 40);
    (void)view->Drawing();
    Paint();
    wanted(want);
    EXPECT_EQ(wrongRows(view->Drawing(), want, 0, h), 0);
    QObject::disconnect(handler);
}

// A handler that hands over its full frame as pieces of rows: the window shows them at once;
// the back buffer is written from them only when read (BackBuffer(), a paint that shows the
// back buffer without a rebuild), never where a rebuild of a part has written since, and not
// at all once a full rebuild has replaced them.
TEST_F(ViewTest, ABackBufferLeftToPiecesIsWrittenOnlyWhenRead) {
    SetCodedImage(300, 200);
    view->SetOwnerFills(true);
    Paint();
    const int w = view->ClientWidth(), h = view->ClientHeight();
    // Each row: its first third the negative of src's row, the rest src's row as it is; src
    // has rows of their own for every client row.
    TBitmap src;
    src.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i)
            src.ScanLine(y)[i] = uint8_t(i * 7 + y * 13);
    const int third = w / 3;
    std::atomic<int> calls{0};
    const TRowPieces pieces = [&](int y, TRowPiece* out) {
        ++calls;
        out[0] = TRowPiece{third, w, src.ScanLine(y) + 3 * third, false};
        out[1] = TRowPiece{0, third, src.ScanLine(y), true};
        return 2;
    };
    const auto want = [&](int x, int y) {
        const uint8_t* p = src.ScanLine(y) + 3 * x;
        const TRGB24 c{p[0], p[1], p[2]};
        return x < third ? TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)} : c;
    };
    const auto wrongBack = [&](const TBitmap& b) {
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += b.Pixel(x, y) != want(x, y);
        return wrong;
    };
    const auto wrongWindow = [&] {
        const QImage shown = WindowPixels(*view);
        if (shown.isNull()) return -1;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB24 c = want(x, y);
                wrong += shown.pixel(x, y) != qRgb(c.r, c.g, c.b);
            }
        return wrong;
    };
    std::function<void(TRebuild&)> inHandler;
    auto handler =
        QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&](TRebuild& r) { inHandler(r); });
    bool took = false;
    const auto deferring = [&](TRebuild& r) {
        took = r.DeferBackBuffer(pieces);
        if (took) r.ShowPieces(0, h);
    };

    inHandler = deferring;
    view->Update();
    Paint();
    ASSERT_TRUE(took) << "a full rebuild whose rows go straight to the window";
    EXPECT_TRUE(view->BackBufferDeferred());
    EXPECT_EQ(calls, h) << "each row once, for the window";
    EXPECT_EQ(wrongWindow(), 0);
    EXPECT_EQ(wrongBack(view->BackBuffer()), 0) << "written when read";
    EXPECT_FALSE(view->BackBufferDeferred());
    EXPECT_EQ(calls, 2 * h);

    // A paint that shows the back buffer without rebuilding it writes it first.
    view->Update();
    Paint();
    ASSERT_TRUE(took);
    inHandler = [](TRebuild&) {};
    QPaintDevice* device = window->backingStore()->paintDevice();
    ASSERT_TRUE(device && device->devType() == QInternal::Image);
    static_cast<QImage*>(device)->fill(Qt::black);
    const int rebuilds = view->RebuildCount();
    Paint();
    EXPECT_EQ(view->RebuildCount(), rebuilds);
    EXPECT_FALSE(view->BackBufferDeferred());
    EXPECT_EQ(wrongWindow(), 0);

    // Rebuilds of parts write only their parts, and cannot hand pieces of their own over: the
    // pieces still give the rest, and nothing the rebuilds wrote.
    inHandler = deferring;
    view->Update();
    Paint();
    ASSERT_TRUE(took);
    const TRect parts[] = {{20, 0, 31, h}, {w - 5, 10, w, 60}};
    const int callsBefore = calls;
    for (const TRect& part : parts) {
        inHandler = [&](TRebuild& r) {
            took = r.DeferBackBuffer(pieces);
            FillRect(view->BackBuffer(), part.Left, part.Top, part.Right, part.Bottom, kMark);
            r.ShowRows(0, h);
        };
        const int rebuilds = view->RebuildCount();
        // The paint the event loop makes of the part alone.
        view->Update(part);
        Flush();
        EXPECT_EQ(view->RebuildCount(), rebuilds + 1);
        EXPECT_FALSE(took) << "a rebuild of a part";
    }
    EXPECT_EQ(calls, callsBefore) << "nothing written from the pieces yet";
    EXPECT_TRUE(view->BackBufferDeferred());
    const TBitmap& patched = view->BackBuffer();
    int wrongPatched = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool inPart = false;
            for (const TRect& p : parts)
                inPart |= x >= p.Left && x < p.Right && y >= p.Top && y < p.Bottom;
            wrongPatched += patched.Pixel(x, y) != (inPart ? kMark : want(x, y));
        }
    EXPECT_EQ(wrongPatched, 0);

    // A full rebuild replaces pieces never read: they are not written at all.
    inHandler = deferring;
    view->Update();
    Paint();
    ASSERT_TRUE(took);
    const int before = calls;
    inHandler = [&](TRebuild&) { FillRect(view->BackBuffer(), 0, 0, w, h, kMark); };
    view->Update();
    Paint();
    EXPECT_EQ(calls, before);
    EXPECT_FALSE(view->BackBufferDeferred());
    EXPECT_EQ(view->BackBuffer().Pixel(w - 1, h - 1), kMark);
    QObject::disconnect(handler);
}

// With smooth reduction the drawing's render is one pass: made at the first DrawRows (from
// whichever band asks first), after the handler when no one asked, or handed to the owner,
// which then renders it itself.
TEST_F(ViewTest, WithTheOwnerFillingTheSmoothDrawingIsMadeOnceWhereverItIsAskedFor) {
    SetCodedImage(300, 200);
    view->SetOwnerFills(true);
    view->SetSmooth(true);
    enum class Mode { Bands, NoOne, Owner };
    for (const Mode mode : {Mode::Bands, Mode::NoOne, Mode::Owner}) {
        SCOPED_TRACE(int(mode));
        view->SetZoom(mode == Mode::Owner ? 45 : 60);
        view->SetViewXY(0, 0);
        TBitmap want;
        want.SetSize(view->ClientWidth(), view->ClientHeight());
        want.Fill(ColorToRGB24(view->Background()));
        const TRenderRects rects = view->GetRenderRectangles();
        ASSERT_EQ(view->RenderFilter(), TIEResampleFilter::rfAreaAverage);
        view->IEBitmap()->RenderToTBitmapEx(want, rects, TIEResampleFilter::rfAreaAverage);
        int wrongInBands = 0;
        bool taken = false, takenTwice = false;
        auto handler = QObject::connect(view, &TImageEnView::OnDrawBackBuffer, [&](TRebuild& r) {
            if (mode == Mode::Owner) {
                TBitmap* drawing = r.TakeDrawingRender();
                taken = drawing != nullptr;
                if (drawing)
                    view->IEBitmap()->RenderToTBitmapEx(*drawing, rects,
                                                        TIEResampleFilter::rfAreaAverage);
                takenTwice = r.TakeDrawingRender() != nullptr;
            } else if (mode == Mode::Bands) {
                std::atomic<int> wrong{0};
                ParallelFor(view->ClientHeight(), 3, [&](int64_t b, int64_t e) {
                    r.DrawRows(int(b), int(e));
                    for (int y = int(b); y < int(e); ++y)
                        wrong += std::memcmp(view->Drawing().ScanLine(y), want.ScanLine(y),
                                             3 * size_t(want.Width())) != 0;
                });
                wrongInBands = wrong;
            }
        });
        Paint();
        QObject::disconnect(handler);
        EXPECT_EQ(wrongInBands, 0) << "rows as the bands saw them";
        if (mode == Mode::Owner) {
            EXPECT_TRUE(taken);
            EXPECT_FALSE(takenTwice) << "handed over once";
        }
        int wrong = 0;
        for (int y = 0; y < want.Height(); ++y)
            wrong += std::memcmp(view->Drawing().ScanLine(y), want.ScanLine(y),
                                 3 * size_t(want.Width())) != 0;
        EXPECT_EQ(wrong, 0) << "the whole drawing after the rebuild";
    }
}

} // namespace
