#include "BenchSupport.h"

#include "Features.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "Parallel.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {

namespace {

std::unique_ptr<TForm1> form;
QString folder;
// What the view shows; nothing known before the first Prepare.
std::optional<Shown> shown;

// Depends on nothing but its arguments, so the noise is the same however the rows are shared among
// threads. The unsigned arithmetic wraps by definition.
uint32_t Hash(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Limits before rounding, so the result always fits a byte: 260.3 gives 255 and -4 gives 0.
uint8_t Clamp8(double v) {
    return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

} // namespace

QImage MakePicture(int width, int height, uint32_t seed) {
    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull()) throw std::runtime_error("no memory for a test picture");
    // Fills rows y0 up to but not including y1. The ranges handed out below don't overlap, so the
    // threads need no lock.
    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const double u = x / double(width), v = y / double(height);
                // The low four bits give 0 to 15, so the noise runs from -8 to 7.
                const int n = int(Hash(uint32_t(x) + seed, uint32_t(y)) & 15) - 8;
                // Centre and radius are fixed in pixels, not scaled to the picture: one of 1000 x
                // 1000 lies wholly outside the disc.
                const bool disc = (x - 4200) * (x - 4200) + (y - 1500) * (y - 1500) < 900 * 900;
                const bool band = ((x + 2 * y) / 700) % 2 == 0;
                const double phase = seed * 0.7;
                double r = 128 + 90 * std::sin(6.0 * u + 2.0 * v + phase) + n;
                double g = 120 + 80 * std::sin(4.0 * v - 3.0 * u + 1.3) + n;
                double b = 100 + 70 * std::cos(9.0 * u * v) + (band ? 30 : -30) + n;
                if (disc) {
                    r = 230 - 40 * v + n;
                    g = 60 + n;
                    // Vertical stripes 8 pixels wide, stepping from 40 to 96 and repeating every
                    // 64 pixels; the range needs no clamping.
                    b = 40 + ((x >> 3) & 7) * 8;
                }
                line[x] = qRgb(Clamp8(r), Clamp8(g), Clamp8(b));
            }
        }
    };
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    // Multiplying before dividing leaves no gap between ranges: 4000 rows on 3 threads split at 0,
    // 1333, 2666 and 4000. With more threads than rows, some ranges are empty.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(rows, height * t / threads, height * (t + 1) / threads);
    for (auto& th : pool)
        th.join();
    return img;
}

void WriteBigJpeg(const QString& path, int width, int height) {
    const std::string native = path.toStdString();
    std::FILE* f = std::fopen(native.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + native);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set first; it also resets the quality, so jpeg_set_quality
    // follows it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    // One row is reused for the whole picture, so memory grows with the width but not with the
    // height.
    std::vector<uint8_t> row(3 * size_t(width));
    // Scaled to the size, unlike MakePicture's disc: 40000 x 25000 gives centre (28000, 9375) and
    // radius 6250.
    const int discX = width * 7 / 10, discY = height * 3 / 8, radius = height / 4;
    for (int y = 0; y < height; ++y) {
        const double v = y / double(height);
        for (int x = 0; x < width; ++x) {
            const int n = int(Hash(uint32_t(x), uint32_t(y)) & 15) - 8;
            const double u = x / double(width);
            const int64_t dx = x - discX, dy = y - discY;
            uint8_t* p = &row[3 * size_t(x)];
            if (dx * dx + dy * dy < int64_t(radius) * radius) {
                p[0] = Clamp8(230 - 40 * v + n);
                p[1] = Clamp8(60 + n);
                p[2] = uint8_t(40 + ((x >> 3) & 7) * 8);
            } else {
                p[0] = Clamp8(128 + 90 * (2 * u - 1) * (1 - v) + n);
                p[1] = Clamp8(120 + 80 * (1 - 2 * v) + n);
                p[2] = Clamp8(100 + (((x + 2 * y) / 700) % 2 == 0 ? 30 : -30) + n);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Closing flushes what is still buffered, so a write error can first show here.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + native);
}

void SetFolder(const QString& dir) {
    folder = dir;
}

const QString& Folder() {
    if (folder.isEmpty()) throw std::logic_error("bench::Folder: no folder set");
    return folder;
}

const TestFiles& Files() {
    static const TestFiles files = [] {
        std::fprintf(stderr, "writing the %d x %d test pictures...\n", kImageWidth, kImageHeight);
        const QImage img = MakePicture(kImageWidth, kImageHeight, 0);
        TestFiles f{Folder() + "/picture.jpg", Folder() + "/picture.png",
                    Folder() + "/picture16.png"};
        if (!img.save(f.jpeg, "JPEG", 90) || !img.save(f.png, "PNG") ||
            !img.convertToFormat(QImage::Format_RGBX64).save(f.png16, "PNG"))
            throw std::runtime_error("cannot write the test pictures into " +
                                     Folder().toStdString());
        return f;
    }();
    return files;
}

const QString& ComparedFile(bool twice) {
    const auto write = [](int scale, uint32_t seed, const char* name) {
        const QString path = Folder() + "/" + name;
        if (!MakePicture(scale * kImageWidth, scale * kImageHeight, seed).save(path, "JPEG", 90))
            throw std::runtime_error("cannot write the compared picture " + path.toStdString());
        return path;
    };
    if (twice) {
        static const QString path = write(2, 2, "other-double.jpg");
        return path;
    }
    static const QString path = write(1, 1, "other.jpg");
    return path;
}

TForm1& Form() {
    if (!form) {
        form = std::make_unique<TForm1>();
        form->show();
        // View() calls Form() again, which returns at once because form is already set. The loop
        // ends at the first rebuild, or gives up after 50 rounds.
        for (int i = 0; i < 50 && View().RebuildCount() == 0; ++i)
            Flush();
        if (View().RebuildCount() == 0)
            throw std::runtime_error("the main window never painted on the offscreen platform");
    }
    return *form;
}

TImageEnView& View() {
    return *Form().ieView();
}

void DestroyForm() {
    form.reset();
    Flush();
}

// Handling one event can post another, so several passes are made; the fixed number keeps a steady
// stream of events from holding it here.
void Flush() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void ResizeView(int width, int height) {
    TImageEnView& view = View();
    for (int i = 0; i < 5 && (view.width() != width || view.height() != height); ++i) {
        // Changes the window by what the view lacks: a 1000-wide window with a 980-wide view
        // becomes 820 for a view of 800. Layout may not pass the change on exactly, hence the
        // retries.
        Form().resize(Form().width() + width - view.width(),
                      Form().height() + height - view.height());
        Flush();
    }
    if (view.width() != width || view.height() != height)
        throw std::runtime_error("cannot give the view " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels");
}

QImage::Format BackingStoreFormat() {
    // The backing store's device exists only while a paint is on: look at it from inside one.
    struct Probe : QObject {
        QImage::Format format = QImage::Format_Invalid;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                auto* w = static_cast<QWidget*>(o);
                QPaintDevice* d = w->backingStore() ? w->backingStore()->paintDevice() : nullptr;
                if (d && d->devType() == QInternal::Image)
                    format = static_cast<QImage*>(d)->format();
            }
            // Returning false lets the paint go on to the view as usual.
            return false;
        }
    } probe;
    View().installEventFilter(&probe);
    // repaint() paints before it returns, so the probe has its answer by the time it is removed.
    View().repaint();
    View().removeEventFilter(&probe);
    if (probe.format == QImage::Format_Invalid)
        throw std::runtime_error("the window's backing store is not an image");
    return probe.format;
}

const char* ZoomCaseName(ZoomCase z) {
    switch (z) {
    case ZoomCase::Fit:
        return "fit";
    case ZoomCase::Z100:
        return "100";
    case ZoomCase::Z400:
        return "400";
    }
    return "?";
}

void ApplyZoomCase(ZoomCase z) {
    TImageEnView& view = View();
    switch (z) {
    case ZoomCase::Fit:
        view.SetZoom(1.0); // so that Fit changes the zoom and so repaints
        view.Fit(true);
        break;
    case ZoomCase::Z100:
    case ZoomCase::Z400:
        view.SetZoom(z == ZoomCase::Z100 ? 100.0 : 400.0);
        view.SetViewXY((int(std::llround(kImageWidth * view.Zoom() / 100)) - view.PaneWidth()) / 2,
                       (int(std::llround(kImageHeight * view.Zoom() / 100)) - view.PaneHeight()) /
                           2);
        break;
    }
    Flush();
    view.Update();
    RepaintRebuilt();
    if (Form().Comparison().Dirty)
        throw std::runtime_error("the render cache stayed stale after a paint");
}

std::string DisplaySuffix(const ViewSize& s, ZoomCase z) {
    return std::string("/") + s.name + "/" + ZoomCaseName(z);
}

std::vector<std::string> DisplaySuffixes(std::span<const ViewSize> sizes) {
    std::vector<std::string> v;
    for (const ViewSize& s : sizes)
        for (ZoomCase z : kZooms)
            v.push_back(DisplaySuffix(s, z));
    return v;
}

void Prepare(const ViewSize& s, ZoomCase z, Shown what) {
    ResizeView(s.width, s.height);
    if (shown != what) {
        if (what == Shown::Picture)
            Form().Comparison().OpenFile(View(), Files().jpeg);
        else
            OpenCompared(Form(), ComparedFile(what == Shown::CompareDouble), Files().jpeg);
        shown = what;
    }
    ApplyZoomCase(z);
}

void ShownChanged() {
    shown.reset();
}

Rects GetRects() {
    const TRenderRects g = View().GetRenderRectangles();
    return Rects{
        g.xDst, g.yDst, g.dxDst, g.dyDst, g.xSrc, g.ySrc, g.dxSrc, g.dySrc, View().VisibleRect()};
}

Drag GetDrag() {
    TImageEnView& view = View();
    Drag d;
    d.a = view.XScr2Bmp(view.ClientWidth() * 45 / 100);
    d.b = view.XScr2Bmp(view.ClientWidth() * 55 / 100);
    if (d.a == d.b) ++d.b;
    d.splitA = view.XBmp2Scr(d.a);
    d.splitB = view.XBmp2Scr(d.b);
    const int last = std::max(view.ClientWidth() - 1, 0);
    d.left = std::clamp(std::min(d.splitA, d.splitB), 0, last);
    d.right = std::clamp(std::max(d.splitA, d.splitB), 0, last) + 1;
    return d;
}

void ZoomAgain() {
    TImageEnView& view = View();
    const double zoom = view.Zoom();
    const int x = view.ViewX(), y = view.ViewY();
    view.SetZoom(zoom / 2);
    view.SetZoom(zoom);
    view.SetViewXY(x, y);
}

// The caller must have asked for an update first: with none pending nothing is painted, the count
// stays put and this throws.
void RepaintRebuilt() {
    TImageEnView& view = View();
    const int before = view.RebuildCount();
    // The paint the event loop would make of what was asked for: the window's repaint of its
    // invalid region, and no more.
    QCoreApplication::sendPostedEvents(view.window(), QEvent::UpdateRequest);
    if (view.RebuildCount() == before)
        throw std::runtime_error("a repaint did not rebuild the back buffer");
}

QImage WindowPixels() {
    TImageEnView& view = View();
    QWidget* window = view.window();
    QBackingStore* store = window->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        throw std::runtime_error("the window's backing store is not an image");
    const auto* image = static_cast<QImage*>(device);
    // Widget coordinates are scaled to device pixels: at ratio 2, a view at (10, 20) of 800 x 600
    // is cut out at (20, 40) as 1600 x 1200.
    const QRect r(view.mapTo(window, QPoint()) * image->devicePixelRatio(),
                  view.size() * image->devicePixelRatio());
    return image->copy(r);
}

void NearestOnce(const TIEBitmap& img, const Rects& r, TRGB24 background, TBitmap& out,
                 QRect pane) {
    if (pane.isEmpty()) pane = QRect(0, 0, out.Width(), out.Height());
    const int width = pane.width(), height = pane.height();
    // Pane row y, from the pane's first column.
    const auto rowOf = [&](int y) { return out.ScanLine(pane.y() + y) + 3 * size_t(pane.x()); };
    // Only the columns inside the pane are written.
    const int i0 = std::max(0, -r.xDst), i1 = std::max(i0, std::min(r.dxDst, width - r.xDst));
    // Entry k: column r.xDst + i0 + k.
    std::vector<uint32_t> offsets(size_t(i1 - i0));
    for (int i = i0; i < i1; ++i)
        offsets[size_t(i - i0)] =
            3 * uint32_t(SampleIndex(r.xDst + i, r.xDst, r.dxDst, r.xSrc, r.dxSrc, img.Width()));
    const bool contiguous = r.dxSrc == r.dxDst;
    std::vector<uint8_t> bgRow(3 * size_t(width));
    for (int x = 0; x < width; ++x)
        std::memcpy(&bgRow[3 * size_t(x)], &background, 3);
    ParallelFor(height, RowsPerBand(3 * int64_t(width)), [&](int64_t y0, int64_t y1) {
        int prevSource = -1;
        for (int y = int(y0); y < int(y1); ++y) {
            uint8_t* o = rowOf(y);
            if (y < r.yDst || y >= r.yDst + r.dyDst || i0 >= i1) {
                std::memcpy(o, bgRow.data(), 3 * size_t(width));
                continue;
            }
            const int sy = SampleIndex(y, r.yDst, r.dyDst, r.ySrc, r.dySrc, img.Height());
            const int x0 = r.xDst + i0, x1 = r.xDst + i1;
            std::memcpy(o, bgRow.data(), 3 * size_t(x0));
            std::memcpy(o + 3 * size_t(x1), bgRow.data(), 3 * size_t(width - x1));
            uint8_t* dst = o + 3 * size_t(x0);
            if (sy == prevSource) {
                std::memcpy(dst, rowOf(y - 1) + 3 * size_t(x0), 3 * size_t(i1 - i0));
            } else if (contiguous) {
                std::memcpy(dst, img.ScanLine(sy) + offsets[0], 3 * size_t(i1 - i0));
            } else {
                const uint8_t* src = img.ScanLine(sy);
                for (const uint32_t off : offsets) {
                    std::memcpy(dst, src + off, 3);
                    dst += 3;
                }
            }
            prevSource = sy;
        }
    });
}

void MakeDrawing(const TIEBitmap& image, TBitmap& out) {
    TImageEnView& view = View();
    out.SetSize(view.ClientWidth(), view.ClientHeight());
    out.Fill(ColorToRGB24(view.Background()));
    image.RenderToTBitmapEx(out, view.GetRenderRectangles());
}

void MakeMappedDrawing(const TIEBitmap& image, const TIEBitmap& ref, TBitmap& out) {
    TImageEnView& view = View();
    out.SetSize(view.ClientWidth(), view.ClientHeight());
    out.Fill(ColorToRGB24(view.Background()));
    image.RenderMappedToTBitmap(out, view.GetRenderRectangles(), ref.Width(), ref.Height(),
                                view.RenderFilter());
}

// Takes the name without its colon and requires one right after it, so a mere prefix such as
// "VmRS" doesn't match "VmRSS:". The number parser skips leading blanks and stops at the unit.
// Gives -1 when the field or the file is not there.
int64_t StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stoll(line.substr(n + 1));
    return -1;
}

} // namespace bench
