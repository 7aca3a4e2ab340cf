#include "Split.h"

#include "ComparisonState.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "KeyState.h"

#include <algorithm>
#include <cstdlib>

namespace split {

void MouseDown(TImageEnView& ieView, int X) {
    const int col = ieView.XScr2Bmp(X, false);
    // In 64 bits: col may be far outside the image, saturated at the int32 limits.
    Main::Dragging = std::llabs(int64_t(Main::SplitPos) - col) < GrabDistance;
}

void MouseMove(TImageEnView& ieView, int X) {
    if (!Main::Dragging) return;
    const int col = ieView.XScr2Bmp(X, false);
    // Compared with the stored, clamped value: beyond an edge every move still repaints.
    if (col == Main::SplitPos) return;
    SetSplitPos(ieView, col);
}

void MouseUp() {
    Main::Dragging = false;
}

void SetSplitPos(TImageEnView& ieView, int v) {
    const int before = ieView.XBmp2Scr(Main::SplitPos, false);
    Main::SplitPos = v;
    if (Main::SplitPos < 0)
        Main::SplitPos = 0;
    else if (Main::OrgBitmap->Width() - 1 < Main::SplitPos)
        Main::SplitPos = Main::OrgBitmap->Width() - 1;
    const int after = ieView.XBmp2Scr(Main::SplitPos, false);
    // No Dirty: the repaint only copies another part of the cache. Left of both divider
    // columns the frame shows the view's drawing, right of both the cache, before and after,
    // so only the columns from one to the other change. At least one column is asked for, so
    // that a move beyond the client area still rebuilds.
    const int last = std::max(ieView.ClientWidth() - 1, 0);
    const int from = std::clamp(std::min(before, after), 0, last);
    const int to = std::clamp(std::max(before, after), 0, last);
    ieView.Update(TRect{from, 0, to + 1, ieView.ClientHeight()});
}

void KeyDown(TImageEnView& ieView) {
    if (GetKeyState(VK_SPACE) < 0) ieView.SetMouseInteractGeneral(MouseInteractSet(miScroll));
}

void KeyUp(TImageEnView& ieView) {
    Main::Dirty = true;
    ieView.SetMouseInteractGeneral(0);
}

void ViewChange() {
    Main::Dirty = true;
}

} // namespace split
