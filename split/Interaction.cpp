#include "Comparison.h"

#include "ImageEnView.h"
#include "KeyState.h"

#include <algorithm>
#include <cstdlib>

namespace split {

namespace {

void ShowResizeCursor(TImageEnView& ieView, bool on) {
    const bool shown = ieView.testAttribute(Qt::WA_SetCursor);
    if (on && !shown)
        ieView.setCursor(Qt::SizeHorCursor);
    else if (!on && shown)
        ieView.unsetCursor();
}

} // namespace

bool TComparison::InGrabZone(const TImageEnView& ieView, int X) const {
    // In 64 bits: columns may be far outside the image, saturated at the int32 limits.
    const int64_t col = ieView.XScr2Bmp(X);
    const int64_t splitX = ieView.XBmp2Scr(SplitPos);
    return std::llabs(int64_t(SplitPos) - col) < GrabDistance ||
           std::llabs(splitX - X) <= GrabPixels;
}

void TComparison::MouseDown(TImageEnView& ieView, int X) {
    Dragging = InGrabZone(ieView, X);
}

void TComparison::MouseMove(TImageEnView& ieView, int X) {
    ShowResizeCursor(ieView, Dragging || InGrabZone(ieView, X));
    if (!Dragging) return;
    const int col = ieView.XScr2Bmp(X);
    // Compared with the stored, clamped value: beyond an edge every move still repaints.
    if (col == SplitPos) return;
    SetSplitPos(ieView, col);
}

void TComparison::MouseUp(TImageEnView& ieView, int X) {
    Dragging = false;
    ShowResizeCursor(ieView, InGrabZone(ieView, X));
}

void TComparison::SetSplitPos(TImageEnView& ieView, int v) {
    const int before = ieView.XBmp2Scr(SplitPos);
    SplitPos = v;
    if (SplitPos < 0)
        SplitPos = 0;
    else if (OrgBitmap.Width() - 1 < SplitPos)
        SplitPos = OrgBitmap.Width() - 1;
    const int after = ieView.XBmp2Scr(SplitPos);
    // No Dirty: the repaint only copies another part of the cache. Left of both divider
    // columns the frame shows the view's drawing, right of both the cache, before and after,
    // so only the columns from one to the other change. At least one column is asked for, so
    // that a move beyond the client area still rebuilds.
    const int last = std::max(ieView.ClientWidth() - 1, 0);
    const int from = std::clamp(std::min(before, after), 0, last);
    const int to = std::clamp(std::max(before, after), 0, last);
    ieView.Update(TRect{from, 0, to + 1, ieView.ClientHeight()});
}

void TComparison::KeyDown(TImageEnView& ieView) {
    if (GetKeyState(VK_SPACE) < 0) ieView.SetMouseInteractGeneral(MouseInteractSet(miScroll));
}

void TComparison::KeyUp(TImageEnView& ieView) {
    Dirty = true;
    ieView.SetMouseInteractGeneral(0);
}

void TComparison::ViewChange() {
    Dirty = true;
}

void TComparison::SetSmooth(TImageEnView& ieView, bool on) {
    if (ieView.Smooth() == on) return;
    Dirty = true;
    ieView.SetSmooth(on);
}

} // namespace split
