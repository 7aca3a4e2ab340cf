#pragma once
// What the benchmark cases share: the shown main window on the offscreen platform, the test
// pictures, the view's geometry cases, and the baselines' building blocks.

#include "IETypes.h"
#include "Main.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TImageEnView;
class TBitmap;
class TIEBitmap;

namespace bench {

// The 24-megapixel test picture, as files of both formats and a 16-bit PNG (made once per run).
constexpr int kImageWidth = 6000;
constexpr int kImageHeight = 4000;
struct TestFiles {
    QString jpeg, png;
    QString png16; // the same picture as a 16-bit PNG (each sample v x 257)
};
// A photograph-like picture of width x height: smooth colour fields, a few hard edges (a disc
// and diagonal bands) and fine noise; another seed gives another picture of the same kind.
QImage MakePicture(int width, int height, uint32_t seed);
// The 1-gigapixel test picture, written as a JPEG row by row (the picture never held whole):
// gradients, the disc and bands of MakePicture's kind, and fine noise. Throws when it cannot.
constexpr int kBigWidth = 40000;
constexpr int kBigHeight = 25000;
void WriteBigJpeg(const QString& path, int width, int height);
// The run's temporary folder, where the pictures are written; set once by the program's main.
void SetFolder(const QString& dir);
const QString& Folder();
// The test picture as both files, written into Folder() at the first call (a picture with
// gradients, edges and fine noise, so that neither format compresses it trivially).
const TestFiles& Files();
// The picture compared with it (another seed): of the same size, or twice as wide and high.
// Written at the first call.
const QString& ComparedFile(bool twice);

// The one main window of the run, shown on the offscreen platform.
TForm1& Form();
TImageEnView& View();
void DestroyForm();
// Runs pending events, paints included.
void Flush();
// Gives the view this client size by resizing the window; throws when it cannot.
void ResizeView(int width, int height);
// The pixel format of the window's backing store: what the view's paint converts into.
QImage::Format BackingStoreFormat();

// Zoom cases of the view: the image fitted, 100 % and 400 % (scrolled to the middle).
enum class ZoomCase { Fit, Z100, Z400 };
const char* ZoomCaseName(ZoomCase z);
// Sets the case on the view, paints, and leaves the render cache clean.
void ApplyZoomCase(ZoomCase z);

// The view sizes of the display cases (client pixels; at a device pixel ratio of 2 the
// widget's pixels, named after their device pixels), and the zooms.
struct ViewSize {
    const char* name;
    int width, height;
};
inline constexpr ViewSize kSizes[] = {{"1080p", 1920, 1080}, {"4k", 3840, 2160}};
inline constexpr ViewSize kHiDpiSizes[] = {{"1080p", 960, 540}, {"4k", 1920, 1080}};
inline constexpr ZoomCase kZooms[] = {ZoomCase::Fit, ZoomCase::Z100, ZoomCase::Z400};
// Opens and peak memory are measured in a view of this size.
inline constexpr ViewSize kOpenSize = kSizes[0];
// "/SIZE/ZOOM" of one display case, and of every size of sizes with every zoom.
std::string DisplaySuffix(const ViewSize& s, ZoomCase z);
std::vector<std::string> DisplaySuffixes(std::span<const ViewSize> sizes = kSizes);

// What the view shows for a display case: the test picture, or the test picture compared with
// a picture of the same size or of twice the size.
enum class Shown { Picture, CompareSame, CompareDouble };
// Prepares the view for one display case: size, what it shows (opened only when it changes),
// zoom.
void Prepare(const ViewSize& s, ZoomCase z, Shown what = Shown::Picture);
// Says that a case opened a picture itself, so that the next Prepare opens what it needs.
void ShownChanged();

// The view's render rectangles (its mapping: the whole image over its whole zoomed extent),
// and the part of the client area they cover, where the render cache lies.
struct Rects {
    int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    TRect shown;
};
Rects GetRects();

// Source column (or row) that the program's point sampler takes for client column c:
// src + floor((c - dst) * dsrc / ddst), clamped to the image of that size.
inline int SampleIndex(int c, int dst, int ddst, int src, int dsrc, int size) {
    return int(std::min<int64_t>(size - 1, src + int64_t(c - dst) * dsrc / ddst));
}

// A drag between two divider positions inside the visible part at the view's current geometry:
// the image columns a and b, their client columns, and the client columns [left, right) that a
// move between them asks to repaint (as SetSplitPos asks: from one divider column to the
// other, both included).
struct Drag {
    int a, b, splitA, splitB, left, right;
};
Drag GetDrag();

// One synchronous repaint of the view; throws unless it rebuilt the back buffer.
void RepaintRebuilt();

// A zoom change that the next repaint shows at the view's present zoom and scroll position:
// to half the zoom and back (neither painted), then the scroll position as it was.
void ZoomAgain();

// What the window shows of the view: its part of the window's backing store as the last paint
// left it, one 32-bit pixel per client pixel.
QImage WindowPixels();

// One pass of nearest sampling of img at the view's rectangles r into pane (the whole of out when
// empty) of the 24-bit buffer out, the background around it in the pane, split across the
// program's threads: a column table, then per row one block copy where the columns run on one to
// one, a copy of the row above where the source row repeats, else three bytes per pixel.
void NearestOnce(const TIEBitmap& img, const Rects& r, TRGB24 background, TBitmap& out,
                 QRect pane = {});

// The view's own drawing of image as the program defines it: the view's background, and image
// point-sampled over it by the program's sampler at the view's render rectangles; client size.
// Made once for a baseline or a check, never timed.
void MakeDrawing(const TIEBitmap& image, TBitmap& out);
// The view's background and image drawn over the part of the view that the reference picture
// ref covers, by the program's sampler for it at the view's render rectangles with the view's
// filter (TIEBitmap::RenderMappedToTBitmap); client size. Made once, never timed.
void MakeMappedDrawing(const TIEBitmap& image, const TIEBitmap& ref, TBitmap& out);

// The process's memory figures from /proc/self/status, in KiB (VmRSS, VmHWM).
int64_t StatusKiB(const char* field);

} // namespace bench
