// The view's fast path (its cached drawing, sampling split across cores, whole-row copies,
// the direct conversion into the window's pixels) against the plain definition: every client
// pixel worked out on its own from the render rectangles, then written as 0xFFRRGGBB.
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnProc.h"
#include "ImageEnView.h"
#include "Main.h"
#include "Parallel.h"
#include "PixelOps.h"
#include "Screen.h"
#include "VectorPaths.h"
#include "ViewMapping.h"

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr TColor kBackground = 0x204060;

uint32_t Hash(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

enum class Kind { Rgb24, Grey8, Rgb24Alpha };

// Every byte from a hash of its place, so a pixel taken from the wrong column or row shows.
void FillImage(TIEBitmap& bmp, int w, int h, Kind kind) {
    bmp.Allocate(w, h, kind == Kind::Grey8 ? TIEPixelFormat::ie8g : TIEPixelFormat::ie24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (size_t i = 0; i < bmp.RowLen(); ++i)
            row[i] = uint8_t(Hash(uint32_t(i), uint32_t(y)));
    }
    if (kind == Kind::Rgb24Alpha) {
        bmp.AddAlphaChannel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = Hash(uint32_t(x) + 7, uint32_t(y) * 3) & 3;
                bmp.AlphaScanLine(y)[x] = v == 0 ? 0 : v == 1 ? 255 : uint8_t(Hash(x, y) >> 8);
            }
    }
}

// The view's drawing as defined: background, then each client pixel that shows an image
// pixel (ViewMapping.h) that pixel, blended over the background by its alpha.
std::vector<TRGB24> PlainDrawing(TImageEnView& view) {
    const int w = view.ClientWidth(), h = view.ClientHeight();
    const TRGB24 bg = ColorToRGB24(view.Background());
    std::vector<TRGB24> out(size_t(w) * size_t(h), bg);
    const TIEBitmap& img = *view.IEBitmap();
    if (!img.HasPixels()) return out;
    for (int y = 0; y < h; ++y) {
        const auto row = ShownRow(view, y);
        if (!row) continue;
        const int sy = *row;
        for (int x = 0; x < w; ++x) {
            const auto col = ShownColumn(view, x);
            if (!col) continue;
            const int sx = *col;
            TRGB24 c = img.Pixel(sx, sy);
            if (img.HasAlphaChannel()) {
                const unsigned a = img.AlphaScanLine(sy)[sx];
                const auto mix = [a](uint8_t s, uint8_t d) {
                    return uint8_t((s * a + d * (255 - a) + 127) / 255);
                };
                c = TRGB24{mix(c.b, bg.b), mix(c.g, bg.g), mix(c.r, bg.r)};
            }
            out[size_t(y) * size_t(w) + size_t(x)] = c;
        }
    }
    return out;
}

// Number of back-buffer pixels that differ from want; the first difference goes to where.
int CountDiffs(const TBitmap& got, const std::vector<TRGB24>& want, int w, int h,
               std::string& where) {
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!(got.Pixel(x, y) == want[size_t(y) * size_t(w) + size_t(x)]) && n++ == 0)
                where = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return n;
}

// Number of screen pixels that are not 0xFFRRGGBB of the back buffer's pixel.
int CountScreenDiffs(const QImage& screen, const TBitmap& back, std::string& where) {
    int n = 0;
    for (int y = 0; y < back.Height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(screen.constScanLine(y));
        for (int x = 0; x < back.Width(); ++x) {
            const TRGB24 c = back.Pixel(x, y);
            const uint32_t want = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            if (line[x] != want && n++ == 0)
                where = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    return n;
}

class FastPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        view = new ScreenProbeView;
        view->setParent(window.get());
        view->SetBackground(kBackground);
        // Wide enough rows and enough of them that a render is split into several bands.
        window->resize(1000, 700);
        view->setGeometry(0, 0, 1000, 700);
        window->show();
        Flush();
    }
    void TearDown() override { window.reset(); }

    static void Flush() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Paints, then checks the back buffer against the plain drawing and the screen against the
    // back buffer.
    void PaintAndCompare() {
        view->repaint();
        const std::vector<TRGB24> want = PlainDrawing(*view);
        std::string where;
        EXPECT_EQ(CountDiffs(view->BackBuffer(), want, view->width(), view->height(), where), 0)
            << "back buffer, " << where;
        ASSERT_FALSE(view->screen.isNull()) << "the window's pixels are not an image";
        ASSERT_TRUE(view->screen.format() == QImage::Format_RGB32 ||
                    view->screen.format() == QImage::Format_ARGB32 ||
                    view->screen.format() == QImage::Format_ARGB32_Premultiplied)
            << "the window does not take the 32-bit pixels the direct conversion writes";
        EXPECT_EQ(CountScreenDiffs(view->screen, view->BackBuffer(), where), 0)
            << "screen, " << where;
    }

    std::unique_ptr<QWidget> window;
    ScreenProbeView* view = nullptr;
};

struct ZoomCase {
    const char* name;
    double zoom;
    double fx, fy; // scroll position as a fraction of its range (1 = the end)
};

// Zooms below, at and above 100 %, fractional ones among them, each at the start, middle and
// end of the scroll range; the smallest zooms centre the image on one axis or both.
const ZoomCase kZoomCases[] = {
    {"37.5 % centred", 37.5, 0, 0},
    {"83.3 % centred across, top", 83.3, 0, 0},
    {"83.3 % centred across, end", 83.3, 1, 1},
    {"91 % start", 91.0, 0, 0},
    {"91 % middle", 91.0, 0.5, 0.5},
    {"91 % end", 91.0, 1, 1},
    {"100 % start", 100.0, 0, 0},
    {"100 % middle", 100.0, 0.37, 0.61},
    {"100 % end", 100.0, 1, 1},
    {"133.7 % start", 133.7, 0, 0},
    {"133.7 % middle", 133.7, 0.5, 0.5},
    {"133.7 % end", 133.7, 1, 1},
    {"250.5 % end", 250.5, 1, 1},
    {"400 % start", 400.0, 0, 0},
    {"400 % middle", 400.0, 0.43, 0.52},
    {"400 % end", 400.0, 1, 1},
};

struct ImageCase {
    const char* name;
    int width, height;
    Kind kind;
};

// 1201 columns: the last pixel's four-byte read still ends inside its padded row; 1200: it
// would not, so that pixel is read bytewise.
const ImageCase kImageCases[] = {
    {"24-bit 1201 x 901", 1201, 901, Kind::Rgb24},
    {"24-bit 1200 x 900", 1200, 900, Kind::Rgb24},
    {"8-bit grey 1201 x 901", 1201, 901, Kind::Grey8},
    {"24-bit with alpha 1201 x 901", 1201, 901, Kind::Rgb24Alpha},
};

TEST_F(FastPathTest, PixelsEqualThePlainDefinitionAtEveryZoomAndScrollPosition) {
    ASSERT_GE(ParallelThreads(), 1);
    for (const ImageCase& img : kImageCases) {
        FillImage(*view->IEBitmap(), img.width, img.height, img.kind);
        view->ImageChanged();
        for (const ZoomCase& z : kZoomCases) {
            SCOPED_TRACE(std::string(img.name) + ", " + z.name);
            view->SetZoom(z.zoom);
            const int maxX = std::max(0, int(img.width * z.zoom / 100 + 0.5) - view->width());
            const int maxY = std::max(0, int(img.height * z.zoom / 100 + 0.5) - view->height());
            view->SetViewXY(z.fx >= 1 ? INT_MAX : int(maxX * z.fx),
                            z.fy >= 1 ? INT_MAX : int(maxY * z.fy));
            if (z.fx >= 1) {
                ASSERT_EQ(view->ViewX(), maxX);
            }
            PaintAndCompare();
        }
    }
}

TEST_F(FastPathTest, PaintsThatAreNotIntoTheWindowGoThroughThePainterAlike) {
    FillImage(*view->IEBitmap(), 1201, 901, Kind::Rgb24);
    view->ImageChanged();
    view->SetZoom(133.7);
    PaintAndCompare();
    const QImage grabbed = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::string where;
    EXPECT_EQ(CountScreenDiffs(grabbed, view->BackBuffer(), where), 0) << where;
}

// Records, at every back-buffer rebuild, whether the buffer then held exactly the view's
// drawing, and scribbles over it the way an owner's handler patches it, so that a rebuild
// that merely reused the buffer would show.
struct RebuildRecorder {
    int rebuilds = 0;
    int mismatches = 0;
    std::string firstMismatch;

    void Attach(TImageEnView& view) {
        QObject::connect(&view, &TImageEnView::OnDrawBackBuffer, [this, &view] {
            ++rebuilds;
            std::string where;
            TBitmap& back = view.BackBuffer();
            if (CountDiffs(back, PlainDrawing(view), view.width(), view.height(), where) != 0 &&
                mismatches++ == 0)
                firstMismatch = where;
            for (int y = 0; y < back.Height(); y += 3)
                std::fill_n(back.ScanLine(y) + 3 * (back.Width() / 3), 3 * (back.Width() / 2),
                            uint8_t(0xA5));
        });
    }
};

struct InvalidationCase {
    const char* name;
    std::function<void(TImageEnView&)> action;
    bool redraws; // the view samples its image anew
};

const InvalidationCase kInvalidationCases[] = {
    {"Update", [](TImageEnView& v) { v.Update(); }, false},
    {"pan mode switched",
     [](TImageEnView& v) { v.SetMouseInteractGeneral(MouseInteractSet(miScroll)); }, false},
    {"image changed in place",
     [](TImageEnView& v) {
         v.IEBitmap()->ScanLine(450)[3 * 600] ^= 0xFF;
         v.ImageChanged();
     },
     true},
    {"new image of another size",
     [](TImageEnView& v) {
         FillImage(*v.IEBitmap(), 1500, 800, Kind::Rgb24);
         v.ImageChanged();
     },
     true},
    {"negative in place", [](TImageEnView& v) { v.Proc().Negative(); }, true},
    {"zoom", [](TImageEnView& v) { v.SetZoom(v.Zoom() * 1.08); }, true},
    {"scroll", [](TImageEnView& v) { v.SetViewXY(v.ViewX() + 5, v.ViewY() + 3); }, true},
    {"background", [](TImageEnView& v) { v.SetBackground(0x102030); }, true},
    {"resize", [](TImageEnView& v) { v.resize(v.width() - 37, v.height() - 11); }, true},
    {"fit", [](TImageEnView& v) { v.Fit(true); }, true},
};

TEST_F(FastPathTest, TheViewsDrawingIsMadeAnewExactlyWhenWhatItShowsChanged) {
    RebuildRecorder recorder;
    recorder.Attach(*view);
    FillImage(*view->IEBitmap(), 1201, 901, Kind::Rgb24);
    view->ImageChanged();
    view->SetZoom(150);
    view->SetViewXY(100, 100);
    view->repaint();
    for (const InvalidationCase& c : kInvalidationCases) {
        SCOPED_TRACE(c.name);
        const int draws = view->DrawCount(), rebuilds = recorder.rebuilds;
        recorder.mismatches = 0;
        c.action(*view);
        Flush();
        view->repaint();
        EXPECT_EQ(recorder.rebuilds, rebuilds + 1);
        EXPECT_EQ(view->DrawCount(), draws + (c.redraws ? 1 : 0));
        EXPECT_EQ(recorder.mismatches, 0) << recorder.firstMismatch;
        // Showing the buffer again is no rebuild and draws nothing.
        view->repaint();
        EXPECT_EQ(recorder.rebuilds, rebuilds + 1);
    }
}

// On the real window: a divider drag rebuilds the back buffer at every move and samples
// neither the view's image nor the image as loaded.
TEST(FastPathFormTest, ADividerMoveSamplesNothing) {
    TForm1 form;
    form.resize(900, 600);
    form.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    TImageEnView& view = *form.ieView();
    FillImage(*view.IEBitmap(), 1201, 901, Kind::Rgb24);
    view.ImageChanged();
    form.Comparison().OrgBitmap.Assign(*view.IEBitmap());
    form.Comparison().Dirty = true;
    view.Proc().Negative();
    view.repaint();
    const int draws = view.DrawCount(), rebuilds = view.RebuildCount(),
              renders = form.Comparison().DirtyCount;
    const QString label = form.lblBox1()->text();
    for (int x = 100; x < 700; x += 50) {
        form.Comparison().SetSplitPos(view, view.XScr2Bmp(x));
        view.repaint();
    }
    EXPECT_EQ(view.RebuildCount(), rebuilds + 12);
    EXPECT_EQ(view.DrawCount(), draws);
    EXPECT_EQ(form.Comparison().DirtyCount, renders);
    EXPECT_EQ(form.lblBox1()->text(), label);
}

} // namespace

namespace {

struct DragStep {
    const char* name;
    std::vector<int> moves; // client columns the divider is dragged to before one paint
    bool keyReleasedFirst;  // marks the render cache stale, as a key released over the view does
    bool partial;           // only some columns need to be shown again
};

const DragStep kDragSteps[] = {
    {"one move right", {520}, false, true},
    {"one move left", {430}, false, true},
    {"two moves, one paint", {470, 455}, false, true},
    {"a move to the same column", {455}, false, true},
    {"far left", {-100000}, false, true},
    {"back from far left", {300}, false, true},
    {"far right", {100000}, false, true},
    {"back from far right", {610}, false, true},
    {"after a key release", {640}, true, false},
    {"back and forth", {200, 800, 350}, false, true},
};

struct DragZoom {
    const char* name;
    double zoom; // 0: fitted
    double fx;   // scroll position across, as a fraction of its range
};

const DragZoom kDragZooms[] = {
    {"fitted", 0, 0},           {"37.5 % centred", 37.5, 0}, {"100 % middle", 100, 0.4},
    {"400 % middle", 400, 0.5}, {"133.7 % end", 133.7, 1},
};

// Which side shows what: the handler fills a repainted part from either cache or the view's
// drawing, on either side of a divider across or down the view.
struct DragLayout {
    const char* name;
    bool horizontal, compared, swapped;
};

const DragLayout kDragLayouts[] = {
    {"vertical", false, false, false},
    {"horizontal, swapped", true, false, true},
    {"compared, vertical", false, true, false},
    {"compared, swapped, horizontal", true, true, true},
};

// A drag repaints only the columns (rows) it changes; what the window then shows must be
// exactly what a full rebuild shows, at every zoom, for either orientation and whatever each
// side shows, for moves off the client area, moves merged into one paint, and a move after
// the render cache was marked stale.
TEST(FastPathFormTest, ADividerDragShowsWhatAFullRebuildShows) {
    TForm1 form;
    form.resize(1000, 700);
    form.show();
    const auto flush = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    flush();
    TImageEnView& view = *form.ieView();
    TRect area;
    int rebuilds = 0;
    QObject::connect(&view, &TImageEnView::OnDrawBackBuffer, [&] { ++rebuilds; });
    // Read after the window's own handler, which runs first.
    QObject::connect(&view, &TImageEnView::OnDrawBackBuffer, [&](TRebuild& r) { area = r.Rect(); });
    split::TComparison& cmp = form.Comparison();
    for (const DragLayout& layout : kDragLayouts)
        for (const DragZoom& z : kDragZooms) {
            FillImage(*view.IEBitmap(), 1201, 901, Kind::Rgb24Alpha);
            view.ImageChanged();
            cmp.OrgBitmap.Assign(*view.IEBitmap());
            cmp.Dirty = true;
            view.Proc().Negative();
            cmp.Horizontal = layout.horizontal;
            if (layout.compared)
                FillImage(cmp.Other.Bitmap, 1201, 901, Kind::Rgb24);
            else
                cmp.Other.Bitmap.Allocate(0, 0, TIEPixelFormat::ie24RGB);
            const split::TSideKind left =
                layout.compared ? split::TSideKind::Other : split::TSideKind::Negative;
            cmp.Base[0] = layout.swapped ? split::TSideKind::Image : left;
            cmp.Base[1] = layout.swapped ? left : split::TSideKind::Image;
            cmp.SideCaches.OtherDirty = cmp.SideCaches.DifferenceDirty = true;
            // The client column or row x, as an image column or row along the divider's axis.
            const auto toImage = [&](int x) {
                return layout.horizontal ? view.YScr2Bmp(x) : view.XScr2Bmp(x);
            };
            if (z.zoom == 0) {
                view.SetZoom(1);
                view.Fit(true);
            } else {
                view.SetZoom(z.zoom);
                const int maxX = std::max(0, int(1201 * z.zoom / 100 + 0.5) - view.width());
                view.SetViewXY(int(maxX * z.fx), 0);
            }
            cmp.SetSplitPos(view, toImage((layout.horizontal ? view.height() : view.width()) / 2));
            flush();
            for (const DragStep& step : kDragSteps) {
                SCOPED_TRACE(std::string(layout.name) + ", " + z.name + ", " + step.name);
                if (step.keyReleasedFirst) cmp.KeyUp(view, Qt::Key_Space);
                const int before = rebuilds;
                for (int x : step.moves)
                    cmp.SetSplitPos(view, toImage(x));
                flush();
                ASSERT_EQ(rebuilds, before + 1);
                const bool wholeArea = area.Left == 0 && area.Top == 0 &&
                                       area.Right == view.width() && area.Bottom == view.height();
                EXPECT_EQ(wholeArea, !step.partial);
                const QImage shown = WindowPixels(view);
                ASSERT_FALSE(shown.isNull()) << "the window's pixels are not an image";
                TBitmap patched;
                patched.SetSize(view.width(), view.height());
                CopyPixels(view.BackBuffer(), patched);

                view.Update();
                flush();
                ASSERT_EQ(rebuilds, before + 2);
                std::string where;
                EXPECT_EQ(CountScreenDiffs(shown, view.BackBuffer(), where), 0)
                    << "screen, " << where;
                std::vector<TRGB24> full(size_t(view.width()) * size_t(view.height()));
                for (int y = 0; y < view.height(); ++y)
                    for (int x = 0; x < view.width(); ++x)
                        full[size_t(y) * size_t(view.width()) + size_t(x)] =
                            view.BackBuffer().Pixel(x, y);
                EXPECT_EQ(CountDiffs(patched, full, view.width(), view.height(), where), 0)
                    << "back buffer, " << where;
            }
        }
}

// The conversion into the window's pixels, with the AVX2 loop and without, for rectangles whose
// first output pixel falls at every place of a 32-byte line and whose widths end each vector
// loop at every point, narrow (ordinary stores) and wide (streaming stores): each pixel
// 0xFFRRGGBB, and nothing outside the rectangle written.
TEST(ConvertToScreenTest, EveryPixelOfAnyRectangleAndNothingElse) {
    TBitmap src;
    src.SetSize(1100, 5);
    for (int y = 0; y < src.Height(); ++y)
        for (int i = 0; i < 3 * src.Width(); ++i)
            src.ScanLine(y)[i] = uint8_t(Hash(uint32_t(i), uint32_t(y)));
    constexpr uint32_t kUntouched = 0xFF123456u;
    std::vector<int> widths;
    for (int w = 1; w <= 40; ++w)
        widths.push_back(w);
    for (int w : {64, 91, 1023, 1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1033})
        widths.push_back(w);
    TVectorPaths paths;
    for (const bool avx2 : {true, false}) {
        if (!paths.Use(avx2)) continue;
        for (int left = 0; left < 9; ++left)
            for (int width : widths) {
                if (left + width > src.Width()) continue;
                // Also as far from the right edge, on the last rows: no read past the source.
                for (const QRect r :
                     {QRect(left, 1, width, 3), QRect(src.Width() - left - width, 2, width, 3)}) {
                    SCOPED_TRACE(testing::Message()
                                 << "columns " << r.left() << " to " << r.right() + 1 << ", "
                                 << TVectorPaths::Name(avx2));
                    QImage out(src.Width(), src.Height(), QImage::Format_RGB32);
                    out.fill(kUntouched);
                    ConvertToScreen(src, r,
                                    out.bits() + r.top() * out.bytesPerLine() + 4 * r.left(),
                                    out.bytesPerLine());
                    for (int y = 0; y < src.Height(); ++y)
                        for (int x = 0; x < src.Width(); ++x) {
                            const uint32_t got =
                                reinterpret_cast<const uint32_t*>(out.constScanLine(y))[x];
                            const TRGB24 c = src.Pixel(x, y);
                            const uint32_t want =
                                r.contains(x, y)
                                    ? 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b
                                    : kUntouched;
                            ASSERT_EQ(got, want) << "pixel " << x << "," << y;
                        }
                }
            }
    }
    SKIP_IF_AVX2_ROWS_MISSED(paths);
}

// Rows as pieces (flipped or not, narrow and wide, at every alignment of the window's row),
// with the AVX2 loops and without: WritePieces gives each piece's bytes, flipped where asked,
// within the columns asked for, and ConvertPieces what ConvertToScreen makes of WritePieces'
// rows; nothing else is written.
TEST(PiecesTest, ConvertedPiecesAreTheConversionOfTheWrittenOnes) {
    constexpr int kWidth = 2300;
    TBitmap src;
    src.SetSize(kWidth, 1);
    for (int i = 0; i < 3 * kWidth; ++i)
        src.ScanLine(0)[i] = uint8_t(Hash(uint32_t(i), 7));
    struct Layout {
        const char* name;
        std::vector<int> cuts; // piece k covers [cuts[k], cuts[k + 1]); odd pieces flipped
    };
    const Layout layouts[] = {{"one pixel each", {0, 1, 2, 3}},
                              {"divider", {0, 1150, 1151, 2300}},
                              {"margins", {0, 13, 1037, 1038, 2261, 2300}},
                              {"narrow", {5, 9, 40, 41, 77}},
                              {"wide flipped", {3, 1030, 2299}}};
    TVectorPaths paths;
    constexpr uint32_t kUntouched = 0xFF123456u;
    for (const bool avx2 : {true, false}) {
        if (!paths.Use(avx2)) continue;
        for (const Layout& l : layouts)
            for (int shift = 0; shift < 9; ++shift) {
                SCOPED_TRACE(testing::Message() << l.name << ", shifted " << shift << ", "
                                                << TVectorPaths::Name(avx2));
                // Each piece reads src from a place of its own: not where it is written.
                const TRowPieces rows = [&](int, TRowPiece* out) {
                    int n = 0;
                    for (size_t k = 0; k + 1 < l.cuts.size(); ++k)
                        out[n++] = TRowPiece{l.cuts[k] + shift, l.cuts[k + 1] + shift,
                                             src.ScanLine(0) + 3 * (l.cuts.back() - l.cuts[k + 1]),
                                             k % 2 == 1};
                    return n;
                };
                TBitmap written;
                written.SetSize(kWidth + 9, 2);
                written.Fill(TRGB24{1, 2, 3});
                WritePieces(rows, 1, 2, 0, written.Width(), written);
                const uint8_t* row = written.ScanLine(1);
                int wrong = 0;
                for (size_t k = 0; k + 1 < l.cuts.size(); ++k) {
                    const uint8_t* from = src.ScanLine(0) + 3 * (l.cuts.back() - l.cuts[k + 1]);
                    for (int i = 0; i < 3 * (l.cuts[k + 1] - l.cuts[k]); ++i)
                        wrong += row[3 * (l.cuts[k] + shift) + i] !=
                                 uint8_t(k % 2 == 1 ? ~from[i] : from[i]);
                }
                EXPECT_EQ(wrong, 0) << "written bytes";
                const int x0 = l.cuts.front() + shift, x1 = l.cuts.back() + shift;
                EXPECT_TRUE(x0 == 0 || written.Pixel(x0 - 1, 1) == (TRGB24{1, 2, 3}));
                EXPECT_TRUE(x1 == written.Width() || written.Pixel(x1, 1) == (TRGB24{1, 2, 3}));

                QImage converted(written.Width(), 2, QImage::Format_RGB32);
                converted.fill(kUntouched);
                QImage want = converted.copy();
                ConvertPieces(rows, 1, 2, converted.bits() + converted.bytesPerLine(),
                              converted.bytesPerLine());
                ConvertToScreen(written, QRect(x0, 1, x1 - x0, 1),
                                want.bits() + want.bytesPerLine() + 4 * x0, want.bytesPerLine());
                EXPECT_TRUE(converted == want) << "window pixels";

                // Only the columns asked for, from the middle of a piece on.
                TBitmap window;
                window.SetSize(written.Width(), 2);
                window.Fill(TRGB24{1, 2, 3});
                const int c0 = x0 + (x1 - x0) / 3, c1 = x1 - (x1 - x0) / 4;
                WritePieces(rows, 1, 2, c0, c1, window);
                int wrongWindow = 0;
                for (int x = 0; x < window.Width(); ++x)
                    wrongWindow += window.Pixel(x, 1) !=
                                   (x >= c0 && x < c1 ? written.Pixel(x, 1) : TRGB24{1, 2, 3});
                EXPECT_EQ(wrongWindow, 0) << "columns " << c0 << " to " << c1;
            }
    }
    SKIP_IF_AVX2_ROWS_MISSED(paths);
}

} // namespace
