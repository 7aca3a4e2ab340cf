#pragma once
// The features that some goals measure, switched on one line each when the program has them.
// A switch that is off leaves its cases unregistered and its goal line reading "not built".
// Where a case needs to reach a feature through the program's own interface, the adapter below
// is the one place that does (Features.cpp); each throws until it is filled in.

#include <QString>

class TBitmap;
class TForm1;

namespace bench {

// A second picture compared on the left of the divider (OpenCompared, LeftDrawing).
constexpr bool kHasCompare = true;
// The difference view of the two compared pictures (ToggleDifference); needs kHasCompare.
constexpr bool kHasDifference = true;
// Smooth reduction of a picture shown smaller than 100 % (SetSmoothReduction).
constexpr bool kHasSmooth = true;
// Drawing at a device pixel ratio above 1: the view's pixels are device pixels, so a divider
// move repaints device columns. No adapter: the cases run in a child started with
// QT_SCALE_FACTOR=2.
constexpr bool kHasHiDpi = true;
// Opening a 1-gigapixel picture. No adapter: the cases use Open as it is.
constexpr bool kHasBigImages = true;
// The ways of looking beside the wipe: side by side, the blend and the flicker (SetLook,
// SetBlend, SwitchFlicker).
constexpr bool kHasLooking = true;

// Opens `right` as Open does (the picture as loaded, shown right of the divider) and `left` as
// the picture it is compared with (shown left of the divider), in the window's view.
void OpenCompared(TForm1& form, const QString& left, const QString& right);
// What the frame shows left of the divider, at the view's current geometry and client size:
// without a compared picture, the view's own drawing of its image (bench::MakeDrawing); with
// one, the view's background and the compared picture over the image-as-loaded's area, drawn
// by the program's sampler for it (TIEBitmap::RenderMappedToTBitmap with the view's
// RenderFilter()). Throws when the left side shows something else (swapped, or the difference
// view).
void LeftDrawing(TForm1& form, TBitmap& out);
// Switches the difference view on or off; it shows at the next repaint.
void ToggleDifference(TForm1& form);
// With the difference on: its side marked stale as a change of its mode leaves it (the new
// mode's picture made), so that the next repaint renders that side from its picture.
void DifferenceModeChanged(TForm1& form);
// Switches smooth reduction on or off; it shows at the next repaint.
void SetSmoothReduction(TForm1& form, bool on);
// The way the view shows the sides (the mode keys 1 to 4): 0 the wipe, 1 side by side, 2 the
// blend, 3 the flicker; it shows at the next repaint.
void SetLook(TForm1& form, int mode);
// The blend's weight of the left side in per cent, as a move of its slider sets it.
void SetBlend(TForm1& form, int percent);
// The flicker's switch to the other side, as its timer makes it.
void SwitchFlicker(TForm1& form);

} // namespace bench
