#pragma once
// The split comparison: its state and the handlers the main window forwards to. One object
// per window, created and freed with it; everything here runs on the GUI thread.
//
// Coordinates: SplitPos is a column of OrgBitmap (image columns, 0 = leftmost); the view
// converts it to and from client columns (XBmp2Scr, XScr2Bmp) at its current zoom and scroll.

#include "Bitmap.h"
#include "IEBitmap.h"
#include "IETypes.h"

#include <cstdint>
#include <functional>

class TImageEnView;
class TProgress;
class TOpenImageEnDialog;
class QLabel;
class QString;
class QWidget;

namespace split {

// Divider colours, in pixel byte order.
constexpr TRGB24 LineColor1{255, 0, 255};   // magenta
constexpr TRGB24 LineColor2{255, 255, 255}; // white
// A press grabs the divider when |SplitPos - column| < GrabDistance (image columns).
constexpr int GrabDistance = 10;

class TComparison {
public:
    // The image as loaded (before the negative). Filled by every Open; empty before the first.
    TIEBitmap OrgBitmap;
    // Render cache: OrgBitmap's visible part at screen size, 24-bit, dxDst x dyDst of its last
    // render. Cache pixel (i, j) stands for client pixel (xDst + i, yDst + j).
    TBitmap CacheBitmap;
    // Divider position, a column of OrgBitmap, within 0 .. width - 1 once an image is open.
    int32_t SplitPos = 0;
    // A divider drag is on.
    bool Dragging = false;
    // The render cache must be rendered again at the next back-buffer rebuild.
    bool Dirty = true;
    // Number of cache renders so far; never decreases.
    int32_t DirtyCount = 0;

    // Called on the Open's worker thread at each of its progress reports (the tests cancel or
    // fail an Open from here at a given point); empty normally.
    std::function<void(TProgress&)> ProgressObserver;

    // Open: dialog, load, copy to OrgBitmap, Dirty, negative, SplitPos = width / 2, fit.
    // dialogParent is the window the dialog is modal over.
    void OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView, QWidget* dialogParent);
    // Everything Open does once the dialog has named FileName. The load and the copy with its
    // negative run on a worker (longwork::Run, with the progress and Cancel of ieView's
    // window); then, on this thread: OrgBitmap assigned, Dirty, the view's image replaced by
    // the negative, SplitPos = width / 2, fit. Any failure (EAbort for Cancel) is thrown before
    // anything here or in the view has changed.
    void OpenFile(TImageEnView& ieView, const QString& FileName);

    // Patches ieView's freshly drawn back buffer: the cache right of the divider, the divider,
    // and the label "DirtyCount = n".
    void DrawBackBuffer(TImageEnView& ieView, QLabel& lblBox1);

    void MouseDown(TImageEnView& ieView, int X);
    void MouseMove(TImageEnView& ieView, int X);
    void MouseUp();
    // Stores v clamped to the image (0 first, then width - 1) and requests a repaint of the
    // client columns from the old divider to the new one.
    void SetSplitPos(TImageEnView& ieView, int v);
    void KeyDown(TImageEnView& ieView);
    void KeyUp(TImageEnView& ieView);
    void ViewChange();
};

} // namespace split
