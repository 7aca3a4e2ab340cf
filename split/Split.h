#pragma once
// The split comparison: opening an image, compositing the back buffer, and the divider,
// pan and view-change handling. The main window's handlers forward here; all of it works on
// the comparison state (ComparisonState.h) and the controls passed in.

#include "IETypes.h"

class TImageEnView;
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

// Open: dialog, load, copy to OrgBitmap, Dirty, negative, SplitPos = width / 2, fit.
// dialogParent is the window the dialog is modal over.
void OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView, QWidget* dialogParent);
// Everything Open does once the dialog has named FileName: load, copy, negative, fit.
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

} // namespace split
