#include "Comparison.h"

#include "ImageEnView.h"
#include "KeyState.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace split {

namespace {

void ShowResizeCursor(TImageEnView& ieView, bool on, bool horizontal) {
    const Qt::CursorShape shape = horizontal ? Qt::SizeVerCursor : Qt::SizeHorCursor;
    const bool shown = ieView.testAttribute(Qt::WA_SetCursor);
    if (on && (!shown || ieView.cursor().shape() != shape))
        ieView.setCursor(shape);
    else if (!on && shown)
        ieView.unsetCursor();
}

} // namespace

int TComparison::SplitScr(const TImageEnView& ieView) const {
    return Horizontal ? ieView.YBmp2Scr(SplitPos) : ieView.XBmp2Scr(SplitPos);
}

bool TComparison::InGrabZone(const TImageEnView& ieView, int X, int Y) const {
    // Only the wipe shows the divider.
    if (Display != TDisplayMode::Wipe) return false;
    // In 64 bits: columns may be far outside the image, saturated at the int32 limits.
    const int64_t at = Horizontal ? Y : X;
    const int64_t pos = Horizontal ? ieView.YScr2Bmp(Y) : ieView.XScr2Bmp(X);
    // The same reach on the screen at any device pixel ratio.
    const int64_t pixels = std::llround(GrabPixels * ieView.devicePixelRatioF());
    return std::llabs(int64_t(SplitPos) - pos) < GrabDistance ||
           std::llabs(int64_t(SplitScr(ieView)) - at) <= pixels;
}

void TComparison::MouseDown(TImageEnView& ieView, int X, int Y, Qt::MouseButton Button,
                            Qt::KeyboardModifiers Shift) {
    Dragging = InGrabZone(ieView, X, Y);
    const bool panning = ieView.MouseInteractGeneral() & MouseInteractSet(miScroll);
    if (!Dragging && !panning && Comparing() && Button == Qt::LeftButton &&
        (Shift & Qt::ShiftModifier)) {
        IgnoreFrom = QPoint(X, Y);
        ShowIgnoreBand(ieView, QPoint(X, Y));
    }
}

void TComparison::MouseMove(TImageEnView& ieView, int X, int Y) {
    if (IgnoreFrom) {
        ShowIgnoreBand(ieView, QPoint(X, Y));
        return;
    }
    ShowResizeCursor(ieView, Dragging || InGrabZone(ieView, X, Y), Horizontal);
    if (!Dragging) return;
    const int pos = Horizontal ? ieView.YScr2Bmp(Y) : ieView.XScr2Bmp(X);
    // Compared with the stored, clamped value: beyond an edge every move still repaints.
    if (pos == SplitPos) return;
    SetSplitPos(ieView, pos);
}

void TComparison::MouseUp(TImageEnView& ieView, int X, int Y, Qt::MouseButton Button) {
    if (IgnoreFrom && Button == Qt::LeftButton) EndIgnoreDrag(ieView, QPoint(X, Y), true);
    Dragging = false;
    ShowResizeCursor(ieView, InGrabZone(ieView, X, Y), Horizontal);
}

void TComparison::SetSplitPos(TImageEnView& ieView, int v) {
    const int before = SplitScr(ieView);
    const int size = Horizontal ? OrgBitmap.Height() : OrgBitmap.Width();
    SplitPos = v;
    if (SplitPos < 0)
        SplitPos = 0;
    else if (size - 1 < SplitPos)
        SplitPos = size - 1;
    if (Display != TDisplayMode::Wipe) return;
    const int after = SplitScr(ieView);
    // No Dirty: the repaint only copies another part of the cache. Before both divider
    // positions the frame shows the view's drawing, after both the cache, before and after,
    // so only the columns (rows) from one to the other change. At least one is asked for, so
    // that a move beyond the client area still rebuilds.
    const int last = std::max((Horizontal ? ieView.ClientHeight() : ieView.ClientWidth()) - 1, 0);
    const int from = std::clamp(std::min(before, after), 0, last);
    const int to = std::clamp(std::max(before, after), 0, last);
    ieView.Update(Horizontal ? TRect{0, from, ieView.ClientWidth(), to + 1}
                             : TRect{from, 0, to + 1, ieView.ClientHeight()});
}

void TComparison::StepDivider(TImageEnView& ieView, int delta) {
    if (OrgBitmap.HasPixels())
        SetSplitPos(ieView, int(std::clamp<int64_t>(int64_t(SplitPos) + delta, INT_MIN, INT_MAX)));
}

void TComparison::StepDividerTenths(TImageEnView& ieView, int delta) {
    const int size = Horizontal ? OrgBitmap.Height() : OrgBitmap.Width();
    StepDivider(ieView, delta * std::max(1, size / 10));
}

void TComparison::DividerToEdge(TImageEnView& ieView, bool toEnd) {
    const int size = Horizontal ? OrgBitmap.Height() : OrgBitmap.Width();
    if (OrgBitmap.HasPixels()) SetSplitPos(ieView, toEnd ? size - 1 : 0);
}

void TComparison::ToggleOrientation(TImageEnView& ieView) {
    Horizontal = !Horizontal;
    Dragging = false;
    SplitPos = (Horizontal ? OrgBitmap.Height() : OrgBitmap.Width()) >> 1;
    ieView.unsetCursor();
    // Side by side, the panes turn with it.
    ApplyPanes(ieView);
    ieView.Update();
}

void TComparison::KeyDown(TImageEnView& ieView, int Key) {
    if (GetKeyState(VK_SPACE) < 0) ieView.SetMouseInteractGeneral(MouseInteractSet(miScroll));
    if (Key == Qt::Key_Tab && !HoldingLeft && OrgBitmap.HasPixels()) {
        HoldingLeft = true;
        ieView.Update();
    }
}

void TComparison::KeyUp(TImageEnView& ieView, int Key) {
    Dirty = true;
    ieView.SetMouseInteractGeneral(0);
    if (Key == Qt::Key_Tab && HoldingLeft) {
        HoldingLeft = false;
        // A flicker goes on from the right side.
        FlickerShowsLeft = false;
        ieView.Update();
    }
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
