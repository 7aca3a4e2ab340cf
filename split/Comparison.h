#pragma once
// The split comparison: its state and the handlers the main window forwards to. One object
// per window, created and freed with it; everything here runs on the GUI thread.
//
// Coordinates: SplitPos is a column of OrgBitmap (image columns, 0 = leftmost) while the
// divider is vertical, a row (0 = top) while it is horizontal; the view converts it to and
// from client columns (XBmp2Scr, XScr2Bmp) or rows (YBmp2Scr, YScr2Bmp) at its current zoom
// and scroll. "Across" below is the divider's axis: columns when vertical, rows when not.

#include "Bitmap.h"
#include "IEBitmap.h"
#include "IETypes.h"

#include <QString>
#include <QtCore/qnamespace.h>
#include <cstdint>

class TImageEnView;
class TOpenImageEnDialog;
class QLabel;
class QWidget;

namespace split {

// Divider colours, in pixel byte order.
constexpr TRGB24 LineColor1{255, 0, 255};   // magenta
constexpr TRGB24 LineColor2{255, 255, 255}; // white
// A press grabs the divider when |SplitPos - column| < GrabDistance (image columns; rows for
// a horizontal divider) or when it is at most GrabPixels client pixels from the divider's
// client column (row), whichever zone is wider.
constexpr int GrabDistance = 10;
constexpr int GrabPixels = 5;

class TComparison {
public:
    // The image as loaded (before the negative). Filled by every Open; empty before the first.
    TIEBitmap OrgBitmap;
    // Render cache: OrgBitmap's visible part at screen size, 24-bit, dxDst x dyDst of its last
    // render. Cache pixel (i, j) stands for client pixel (xDst + i, yDst + j).
    TBitmap CacheBitmap;
    // Divider position, a column (a row when Horizontal) of OrgBitmap, within 0 .. width - 1
    // (height - 1) once an image is open.
    int32_t SplitPos = 0;
    // The divider is a dashed row, the negative above it and the image as loaded below it;
    // false (the default): a dashed column, the negative left of it.
    bool Horizontal = false;
    // A divider drag is on.
    bool Dragging = false;
    // The render cache must be rendered again at the next back-buffer rebuild.
    bool Dirty = true;
    // Number of cache renders so far; never decreases.
    int32_t DirtyCount = 0;

    // Open: dialog, load, copy to OrgBitmap, Dirty, negative, SplitPos = width / 2 (height / 2
    // when Horizontal), fit.
    // dialogParent is the window the dialog is modal over.
    void OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView, QWidget* dialogParent);
    // Everything Open does once the dialog has named FileName: load, copy, negative, fit.
    void OpenFile(TImageEnView& ieView, const QString& FileName);

    // Patches ieView's freshly drawn back buffer: the cache right of (below) the divider, the
    // divider, and the label "DirtyCount = n". The dashes are four pixels LineColor1, four
    // LineColor2, counted from the client area's top row (left column when Horizontal).
    void DrawBackBuffer(TImageEnView& ieView, QLabel& lblBox1);

    // The divider's client column (row when Horizontal).
    int SplitScr(const TImageEnView& ieView) const;
    // Whether a press at client pixel (X, Y) grabs the divider.
    bool InGrabZone(const TImageEnView& ieView, int X, int Y) const;
    void MouseDown(TImageEnView& ieView, int X, int Y);
    // Drags the divider when a drag is on; either way the view shows the resize cursor across
    // the divider while a drag is on or (X, Y) is in the grab zone, its own cursor otherwise.
    void MouseMove(TImageEnView& ieView, int X, int Y);
    void MouseUp(TImageEnView& ieView, int X, int Y);
    // Stores v clamped to the image (0 first, then width - 1, or height - 1 when Horizontal)
    // and requests a repaint of the client columns (rows) from the old divider to the new one.
    void SetSplitPos(TImageEnView& ieView, int v);
    // Key V: the divider turns (vertical <-> horizontal) and goes to the middle of the image,
    // as after an Open; a repaint, no render (the cache holds the whole visible image).
    void ToggleOrientation(TImageEnView& ieView);
    void KeyDown(TImageEnView& ieView);
    void KeyUp(TImageEnView& ieView);
    void ViewChange();
    // The "Smooth" check box: the view's smooth reduction on or off, and the cache stale so
    // that both halves use the same filter.
    void SetSmooth(TImageEnView& ieView, bool on);

    // The window-wide keys that act on the view and the divider (split/Keys.cpp): + and = zoom
    // in and - out by one wheel step about the view's centre; Ctrl+0 fits as an Open does;
    // Ctrl+1 sets 100 % about the centre; [ and ] move the divider one image column left and
    // right (row up and down when Horizontal), with Shift ({ and }) a tenth of the image width
    // (height; at least one); Home and End to the first and the last column (row); V turns the
    // divider. Divider moves do nothing before an image is open. Returns whether the key was
    // one of these.
    bool WindowKey(TImageEnView& ieView, int Key, Qt::KeyboardModifiers Shift);

    // Readout texts for the panel (split/Readouts.cpp).
    // "Zoom 137.5 %": one decimal, none when it is 0; three significant digits below 1 %.
    static QString ZoomText(double zoom);
    // For the pointer at client pixel (X, Y): "x 1203, y 88", and the left side's (the view's
    // image) and the right side's (OrgBitmap) pixel there as "L r g b" and "R r g b", with the
    // alpha value appended for an image that has an alpha plane. All three empty when the
    // pointer is outside the image or no image is open.
    struct TReadout {
        QString Point, Left, Right;
    };
    TReadout PointReadout(const TImageEnView& ieView, int X, int Y) const;
};

} // namespace split
