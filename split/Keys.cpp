/*
 * Turns a key press into a zoom step, a fit, a divider move or a change of orientation, and
 * returns whether the key was used. The zoom and orientation keys act inside the switch; the
 * divider keys only work out a target there and share one exit through SetSplitPos.
 */
#include "Comparison.h"

#include "ImageEnView.h"

#include <QPoint>
#include <algorithm>

namespace split {

bool TComparison::WindowKey(TImageEnView& ieView, int Key, Qt::KeyboardModifiers Shift) {
    const QPoint centre(ieView.ClientWidth() / 2, ieView.ClientHeight() / 2);
    const bool ctrl = Shift & Qt::ControlModifier;
    const bool alt = Shift & (Qt::AltModifier | Qt::MetaModifier);
    if (alt) return false;
    // The extent the divider travels. An extent of 250 gives a coarse step of 25; one of 7 would
    // give 0, so it is raised to 1.
    const int size = Horizontal ? OrgBitmap.Height() : OrgBitmap.Width();
    // A tenth of the image across the divider, for Shift with the bracket keys.
    const int coarse = std::max(1, size / 10);
    const bool shifted = Shift & Qt::ShiftModifier;
    int divider = SplitPos;
    switch (Key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ieView.StepZoom(1, centre);
        return true;
    case Qt::Key_Minus:
        ieView.StepZoom(-1, centre);
        return true;
    case Qt::Key_0:
        if (!ctrl) return false;
        ieView.Fit(true);
        return true;
    case Qt::Key_1:
        if (!ctrl) return false;
        ieView.SetZoom(100);
        return true;
    case Qt::Key_BracketLeft:
        divider = SplitPos - (shifted ? coarse : 1);
        break;
    case Qt::Key_BracketRight:
        divider = SplitPos + (shifted ? coarse : 1);
        break;
    case Qt::Key_BraceLeft:
        divider = SplitPos - coarse;
        break;
    case Qt::Key_BraceRight:
        divider = SplitPos + coarse;
        break;
    case Qt::Key_Home:
        divider = 0;
        break;
    case Qt::Key_End:
        divider = size - 1;
        break;
    case Qt::Key_V:
        if (ctrl || shifted) return false;
        ToggleOrientation(ieView);
        return true;
    default:
        return false;
    }
    // Only divider keys get here. With no image they still count as used, but nothing moves.
    if (ctrl) return false;
    if (OrgBitmap.HasPixels()) SetSplitPos(ieView, divider);
    return true;
}

} // namespace split
