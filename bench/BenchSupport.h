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

namespace bench {

// The 24-megapixel test picture, as files of both formats (made once per run).
constexpr int kImageWidth = 6000;
constexpr int kImageHeight = 4000;
struct TestFiles {
    QString jpeg, png;
};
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

// The process's memory figures from /proc/self/status, in KiB (VmRSS, VmHWM).
int64_t StatusKiB(const char* field);

} // namespace bench
