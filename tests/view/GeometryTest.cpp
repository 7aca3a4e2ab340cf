// Where the view draws its image, compared with what its geometry queries report.
#include "ViewFixture.h"
#include "ViewMapping.h"

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

namespace {

struct Rects {
    int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    friend bool operator==(const Rects&, const Rects&) = default;
};

Rects RenderRects(const TImageEnView& v) {
    const TRenderRects r = v.GetRenderRectangles();
    return Rects{r.xDst, r.yDst, r.dxDst, r.dyDst, r.xSrc, r.ySrc, r.dxSrc, r.dySrc};
}

std::ostream& operator<<(std::ostream& os, const Rects& r) {
    return os << "dst (" << r.xDst << ", " << r.yDst << ", " << r.dxDst << ", " << r.dyDst
              << ") src (" << r.xSrc << ", " << r.ySrc << ", " << r.dxSrc << ", " << r.dySrc << ")";
}

struct GeometryCase {
    const char* name;
    int w, h;
    double zoom;
    int viewX, viewY; // requested; the view clamps
    Rects expected;
};

// Client area 200 x 150. The rectangles map the whole image onto its whole zoomed extent, which
// starts at minus the scroll position, or centred.
const GeometryCase kGeometryCases[] = {
    {"centred 25", 40, 30, 25, 0, 0, {95, 71, 10, 8, 0, 0, 40, 30}},
    {"centred 100", 40, 30, 100, 0, 0, {80, 60, 40, 30, 0, 0, 40, 30}},
    {"centred 137.5", 40, 30, 137.5, 0, 0, {72, 54, 55, 41, 0, 0, 40, 30}},
    {"centred 400", 40, 30, 400, 0, 0, {20, 15, 160, 120, 0, 0, 40, 30}},
    {"scrolled 25", 1000, 800, 25, 37, 23, {-37, -23, 250, 200, 0, 0, 1000, 800}},
    {"scrolled 100", 1000, 800, 100, 413, 377, {-413, -377, 1000, 800, 0, 0, 1000, 800}},
    {"scrolled 137.5", 1000, 800, 137.5, 601, 333, {-601, -333, 1375, 1100, 0, 0, 1000, 800}},
    {"scrolled 400", 1000, 800, 400, 1234, 2999, {-1234, -2999, 4000, 3200, 0, 0, 1000, 800}},
    {"scrolled to the end 137.5",
     1000,
     800,
     137.5,
     99999,
     99999,
     {-1175, -950, 1375, 1100, 0, 0, 1000, 800}},
    {"scrolled to the end 400",
     1000,
     800,
     400,
     99999,
     99999,
     {-3800, -3050, 4000, 3200, 0, 0, 1000, 800}},
    {"centred across, scrolled down 137.5",
     100,
     800,
     137.5,
     0,
     500,
     {31, -500, 138, 1100, 0, 0, 100, 800}},
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

class Geometry : public ViewTest, public ::testing::WithParamInterface<GeometryCase> {};

// For one axis: drawn[c] is the image column (or row) the back buffer shows at client column c,
// -1 for the background; shown(c) the plain definition of what it must be. The drawing, the
// plain mapping and both conversions agree.
void CheckAxis(const std::vector<int>& drawn, int dst, int ddst, int src, int dsrc,
               const std::function<std::optional<int>(int)>& shown,
               int (TImageEnView::*toScr)(int) const, int (TImageEnView::*toBmp)(int) const,
               const TImageEnView& v) {
    const int client = int(drawn.size());
    for (int c = 0; c < client; ++c) {
        SCOPED_TRACE(testing::Message() << "client " << c);
        const bool inside = c >= dst && c < dst + ddst;
        EXPECT_EQ(inside, shown(c).has_value());
        if (!inside) {
            EXPECT_EQ(drawn[c], -1);
            continue;
        }
        ASSERT_NE(drawn[c], -1);
        EXPECT_EQ(drawn[c], *shown(c));
        EXPECT_EQ((v.*toBmp)(c), drawn[c]);
        // The column drawn here starts at or left of here, the next one right of here.
        EXPECT_LE((v.*toScr)(drawn[c]), c);
        EXPECT_GT((v.*toScr)(drawn[c] + 1), c);
    }
    // Every visible image column: its left edge is the first client column drawing it (or,
    // for a column the sampler skips, the first drawing a later one).
    for (int k = src; k < src + dsrc; ++k) {
        SCOPED_TRACE(testing::Message() << "image " << k);
        int first = -1;
        for (int c = 0; c < client; ++c)
            if (drawn[c] >= k) {
                first = c;
                break;
            }
        const int scr = (v.*toScr)(k);
        if (first != -1 && first == std::max(dst, 0) && (drawn[first] > k || first == 0)) {
            // Left of the client area, partly scrolled off it, or a skipped column left of the
            // first one drawn: at or left of there.
            EXPECT_LE(scr, first);
            continue;
        }
        if (first == -1) {
            // Past the right edge of the client, or a skipped column at the right of the
            // drawn image: the first client column after it.
            EXPECT_GE(scr, std::min(client, dst + ddst));
        } else {
            EXPECT_EQ(scr, first);
        }
        if (first != -1 && drawn[first] == k) {
            EXPECT_EQ((v.*toBmp)(scr), k);
        }
    }
}

TEST_P(Geometry, DrawingRectanglesAndConversionsAgree) {
    const GeometryCase& tc = GetParam();
    SetCodedImage(tc.w, tc.h);
    view->SetZoom(tc.zoom);
    view->SetViewXY(tc.viewX, tc.viewY);
    Paint();

    const Rects r = RenderRects(*view);
    EXPECT_EQ(r, tc.expected);

    const TBitmap& bb = view->BackBuffer();
    ASSERT_EQ(bb.Width(), kClientWidth);
    ASSERT_EQ(bb.Height(), kClientHeight);

    // A row and a column through the middle of the drawn image.
    const TRect shown = view->VisibleRect();
    const int row = (shown.Top + shown.Bottom) / 2;
    const int col = (shown.Left + shown.Right) / 2;
    std::vector<int> across(kClientWidth, -1), down(kClientHeight, -1);
    for (int c = 0; c < kClientWidth; ++c)
        if (auto d = DecodePixel(bb.Pixel(c, row))) {
            across[c] = d->x;
            EXPECT_EQ(d->y, view->YScr2Bmp(row));
        }
    for (int c = 0; c < kClientHeight; ++c)
        if (auto d = DecodePixel(bb.Pixel(col, c))) {
            down[c] = d->y;
            EXPECT_EQ(d->x, view->XScr2Bmp(col));
        }
    {
        SCOPED_TRACE("columns");
        CheckAxis(
            across, r.xDst, r.dxDst, r.xSrc, r.dxSrc, [&](int c) { return ShownColumn(*view, c); },
            &TImageEnView::XBmp2Scr, &TImageEnView::XScr2Bmp, *view);
    }
    {
        SCOPED_TRACE("rows");
        CheckAxis(
            down, r.yDst, r.dyDst, r.ySrc, r.dySrc, [&](int c) { return ShownRow(*view, c); },
            &TImageEnView::YBmp2Scr, &TImageEnView::YScr2Bmp, *view);
    }

    // Outside the image both conversions continue linearly from its left edge.
    const double f = view->Zoom() / 100.0;
    const int s = r.xSrc;
    for (int x : {r.xSrc - 1, r.xSrc - 7, -300, r.xSrc + r.dxSrc, tc.w + 40}) {
        if (x >= r.xSrc && x < r.xSrc + r.dxSrc) continue;
        EXPECT_EQ(view->XBmp2Scr(x), std::llround((x - s) * f) + r.xDst) << "image " << x;
    }
    for (int c : {r.xDst - 1, r.xDst - 13, -500, r.xDst + r.dxDst, 1000}) {
        if (c >= r.xDst && c < r.xDst + r.dxDst) continue;
        EXPECT_EQ(view->XScr2Bmp(c), int(std::trunc((c - r.xDst) * 100.0 / view->Zoom())) + r.xSrc)
            << "client " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Geometry, ::testing::ValuesIn(kGeometryCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(ViewTest, StartsWithCentredPlaceholderOnBackground) {
    EXPECT_EQ(view->Zoom(), 100.0);
    EXPECT_EQ(view->ViewX(), 0);
    EXPECT_EQ(view->ViewY(), 0);
    EXPECT_EQ(view->Background(), kBackground);
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(view->MouseInteractGeneral(), 0u);
    ASSERT_EQ(view->IEBitmap()->Width(), 1);
    ASSERT_EQ(view->IEBitmap()->Height(), 1);
    EXPECT_EQ(view->IEBitmap()->PixelFormat(), TIEPixelFormat::ie24RGB);
    EXPECT_EQ(RenderRects(*view), (Rects{99, 74, 1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(view->XBmp2Scr(0), 99);

    Paint();
    const TBitmap& bb = view->BackBuffer();
    ASSERT_EQ(bb.Width(), kClientWidth);
    ASSERT_EQ(bb.Height(), kClientHeight);
    for (int y = 0; y < kClientHeight; ++y)
        for (int x = 0; x < kClientWidth; ++x) {
            const TRGB24 expected = (x == 99 && y == 74) ? TRGB24{0, 0, 0} : TRGB24{48, 48, 48};
            ASSERT_EQ(bb.Pixel(x, y), expected) << x << ", " << y;
        }
    // The screen shows the buffer.
    const QImage shown = view->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(48, 48, 48));
    EXPECT_EQ(QColor(shown.pixel(99, 74)), QColor(0, 0, 0));
}

TEST_F(ViewTest, ImageOfNoPixelsHasEmptyRectangles) {
    view->IEBitmap()->Clear();
    view->ImageChanged();
    EXPECT_EQ(RenderRects(*view), (Rects{100, 75, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(view->XBmp2Scr(0), 100);
    EXPECT_EQ(view->XScr2Bmp(100), 0);
    EXPECT_EQ(view->XScr2Bmp(0), -100);
    Paint();
    EXPECT_EQ(view->BackBuffer().Pixel(100, 75), ColorToRGB24(kBackground));
}

TEST_F(ViewTest, ConversionsSaturateFarOutside) {
    SetCodedImage(1000, 800);
    view->SetZoom(1);
    EXPECT_EQ(view->XScr2Bmp(INT_MIN), INT_MIN);
    EXPECT_EQ(view->XScr2Bmp(INT_MAX), INT_MAX);
    EXPECT_EQ(view->YScr2Bmp(INT_MIN), INT_MIN);
    view->SetZoom(view->MaxZoom());
    EXPECT_EQ(view->XBmp2Scr(INT_MAX), INT_MAX);
    EXPECT_EQ(view->XBmp2Scr(INT_MIN), INT_MIN);
    EXPECT_EQ(view->YBmp2Scr(-2000000000), INT_MIN);
}

TEST_F(ViewTest, LinearContinuationTruncatesTowardZero) {
    // Less than one image column left of the image is still column 0.
    SetCodedImage(40, 30);
    view->SetZoom(400);
    const int left = view->XBmp2Scr(0);
    EXPECT_EQ(left, 20);
    EXPECT_EQ(view->XScr2Bmp(left - 1), 0);
    EXPECT_EQ(view->XScr2Bmp(left - 4), -1);
    EXPECT_EQ(view->XScr2Bmp(left + 160), 40);
}

TEST_F(ViewTest, SetZoomRejectsNonPositiveAndCapsAtMaxZoom) {
    SetCodedImage(300, 200);
    for (double z : {0.0, -5.0, std::nan("")}) {
        EXPECT_THROW(view->SetZoom(z), EIEError) << z;
        EXPECT_EQ(view->Zoom(), 100.0);
    }
    EXPECT_DOUBLE_EQ(view->MaxZoom(), 100000.0); // one image pixel at most 1000 client pixels
    view->SetZoom(1e300);
    EXPECT_EQ(view->Zoom(), view->MaxZoom());
    view->GetRenderRectangles();
    EXPECT_LE(view->ViewX(), 1 << 30);
    // One image pixel covers the whole client area.
    EXPECT_EQ(view->XScr2Bmp(0), view->XScr2Bmp(view->ClientWidth() - 1));
    EXPECT_EQ(view->YScr2Bmp(0), view->YScr2Bmp(view->ClientHeight() - 1));
}

TEST_F(ViewTest, MaxZoomKeepsZoomedCoordinatesIn32BitsAndPixelsAtMost1000Wide) {
    struct Case {
        int w, h;
        double max;
    };
    for (const Case& c :
         {Case{1, 1, 100000.0}, Case{300, 200, 100000.0}, Case{1073741, 3, 100000.0},
          Case{2000000, 1, 1073741824.0 * 100 / 2000000},
          Case{1, 4000000, 1073741824.0 * 100 / 4000000}}) {
        SetCodedImage(c.w, c.h);
        EXPECT_DOUBLE_EQ(view->MaxZoom(), c.max) << c.w << " x " << c.h;
        view->SetZoom(1e300);
        const TRenderRects r = view->GetRenderRectangles();
        EXPECT_LE(int64_t(r.xDst) + r.dxDst, 1 << 30) << c.w << " x " << c.h;
        EXPECT_LE(int64_t(r.yDst) + r.dyDst, 1 << 30) << c.w << " x " << c.h;
        Paint();
        // What a paint holds stays of the client's size however far the image is zoomed.
        EXPECT_EQ(view->BackBuffer().Width(), view->ClientWidth());
        EXPECT_EQ(view->BackBuffer().Height(), view->ClientHeight());
    }
}

TEST_F(ViewTest, IOAndProcAreCreatedOnceAndBound) {
    TImageEnIO* io = &view->IO();
    EXPECT_EQ(io, &view->IO());
    TImageEnProc* proc = &view->Proc();
    EXPECT_EQ(proc, &view->Proc());
}

} // namespace

namespace {

// The geometry needs no widget: for each case as plain values, every client column's image
// column is the plain mapping's, and a zoom about a client pixel keeps the image column under
// it wherever the scroll range lets it.
TEST(ViewGeometryAlone, ConversionsAndZoomAboutAPointFollowThePlainMapping) {
    for (const GeometryCase& c : kGeometryCases) {
        SCOPED_TRACE(c.name);
        TViewGeometry g{.ImageWidth = c.w,
                        .ImageHeight = c.h,
                        .ClientWidth = 200,
                        .ClientHeight = 150,
                        .Zoom = c.zoom,
                        .ViewX = c.viewX,
                        .ViewY = c.viewY};
        g = g.Clamped();
        const TRenderRects g2 = g.GetRenderRectangles();
        const Rects r{g2.xDst, g2.yDst, g2.dxDst, g2.dyDst, g2.xSrc, g2.ySrc, g2.dxSrc, g2.dySrc};
        EXPECT_EQ(r, c.expected);
        for (int x = 0; x < g.ClientWidth; ++x) {
            const auto shown = ShownIndex(x, c.w, g.ClientWidth, g.Zoom, g.ViewX);
            if (!shown) continue;
            EXPECT_EQ(g.XScr2Bmp(x), *shown) << "client " << x;
            EXPECT_LE(g.XBmp2Scr(*shown), x) << "client " << x;
        }
        for (const double z : {c.zoom * 2, c.zoom / 3}) {
            const QPoint anchor(77, 41);
            const auto before = ShownIndex(anchor.x(), c.w, g.ClientWidth, g.Zoom, g.ViewX);
            TViewGeometry after = g;
            after.Zoom = z;
            const QPoint view = g.AnchoredView(z, anchor);
            after.ViewX = view.x();
            after.ViewY = view.y();
            EXPECT_EQ(after.Clamped().ViewX, after.ViewX) << "a scroll position in range";
            const auto now = ShownIndex(anchor.x(), c.w, after.ClientWidth, z, after.ViewX);
            // Where the range did not stop it: the same image column stays under the anchor.
            if (before && now && view.x() > 0 && view.x() < after.MaxViewX()) {
                EXPECT_NEAR(*now, *before, 1.0 + 100.0 / z) << "zoom " << z;
            }
        }
    }
}

} // namespace
