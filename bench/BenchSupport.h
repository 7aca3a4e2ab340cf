#pragma once
// What the benchmark cases share: the shown main window on the offscreen platform, the test
// pictures, the view's geometry cases, and the baselines' building blocks.

#include "Main.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class TImageEnView;
class TBitmap;
class TIEBitmap;

namespace bench {

// The 24-megapixel test picture, as files of both formats (made once per run).
constexpr int kImageWidth = 6000;
constexpr int kImageHeight = 4000;
struct TestFiles {
    QString jpeg, png;
};
// A photograph-like picture of width x height: smooth colour fields, a few hard edges (a disc
// and diagonal bands) and fine noise; another seed gives another picture of the same kind.
QImage MakePicture(int width, int height, uint32_t seed);
// The 1-gigapixel test picture, written as a JPEG row by row (the picture never held whole):
// gradients, the disc and bands of MakePicture's kind, and fine noise. Throws when it cannot.
constexpr int kBigWidth = 40000;
constexpr int kBigHeight = 25000;
void WriteBigJpeg(const QString& path, int width, int height);
// Writes both files into dir (a picture with gradients, edges and fine noise, so that neither
// format compresses it trivially).
TestFiles MakeTestFiles(const QString& dir);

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
// Two divider positions (image columns) inside the visible part: a drag alternates between them.
void DividerPositions(int& a, int& b);

// One synchronous repaint of the view; throws unless it rebuilt the back buffer.
void RepaintRebuilt();

// A zoom change that the next repaint shows at the view's present zoom and scroll position:
// to half the zoom and back (neither painted), then the scroll position as it was.
void ZoomAgain();

// What the window shows of the view: its part of the window's backing store as the last paint
// left it, one 32-bit pixel per client pixel.
QImage WindowPixels();

// The view's own drawing of image as the program defines it: the view's background, and image
// point-sampled over it by the program's sampler at the view's render rectangles; client size.
// Made once for a baseline or a check, never timed.
void MakeDrawing(const TIEBitmap& image, TBitmap& out);

// The process's memory figures from /proc/self/status, in KiB (VmRSS, VmHWM).
int64_t StatusKiB(const char* field);

} // namespace bench
