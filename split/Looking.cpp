// The ways of showing the two sides: the mode, the blend's weight, the flicker's side, Tab held
// and the side-by-side cross. Each is state the compositing reads; a change asks for a repaint
// from the caches and renders nothing.
#include "Comparison.h"

#include "ImageEnView.h"

#include <algorithm>
#include <string>

namespace split {

void TComparison::ApplyPanes(TImageEnView& ieView) {
    const TPaneLayout layout = Display != TDisplayMode::SideBySide ? TPaneLayout::One
                               : Horizontal                        ? TPaneLayout::Rows
                                                                   : TPaneLayout::Columns;
    if (layout == ieView.PaneLayout()) return;
    // The cross belongs to the panes it was drawn for.
    Pointer.reset();
    ieView.SetPaneLayout(layout);
}

void TComparison::SetDisplayMode(TImageEnView& ieView, TDisplayMode mode) {
    if (mode == Display) return;
    Display = mode;
    // A flicker begins with the left side, and so does a wipe after it.
    FlickerShowsLeft = true;
    ApplyPanes(ieView);
    ieView.Update();
}

void TComparison::SetBlend(TImageEnView& ieView, int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == BlendPercent) return;
    BlendPercent = percent;
    if (Display == TDisplayMode::Blend) ieView.Update();
}

void TComparison::StepBlend(TImageEnView& ieView, int steps) {
    SetBlend(ieView, int(std::clamp<int64_t>(BlendPercent + int64_t(steps) * 10, 0, 100)));
}

void TComparison::SetFlickerInterval(int ms) {
    if (ms < 100 || ms > 2000)
        throw EIEError("The flicker's interval must lie between 100 and 2000 ms, not " +
                       std::to_string(ms) + " ms");
    FlickerMs = ms;
}

bool TComparison::Flickering() const {
    return Display == TDisplayMode::Flicker && OrgBitmap.HasPixels() && !HoldingLeft;
}

void TComparison::FlickerSwitch(TImageEnView& ieView) {
    if (!Flickering()) return;
    FlickerShowsLeft = !FlickerShowsLeft;
    ieView.Update();
}

QString TComparison::ShownCaption() const {
    if (!OrgBitmap.HasPixels()) return {};
    if (HoldingLeft) return QStringLiteral("On screen: left (Tab held)");
    if (Display != TDisplayMode::Flicker) return {};
    return FlickerShowsLeft ? QStringLiteral("On screen: left")
                            : QStringLiteral("On screen: right");
}

std::vector<TMark> TComparison::CrossMarks(const TImageEnView& ieView) const {
    if (Display != TDisplayMode::SideBySide || !Pointer) return {};
    const TPanes panes = ieView.Panes();
    const auto hit = panes.At(*Pointer);
    if (!hit || panes.Count() != 2) return {};
    const TRect other = panes.Rect(1 - hit->Pane);
    const QPoint at = panes.Origin(1 - hit->Pane) + hit->At;
    std::vector<TMark> out;
    const auto put = [&](QPoint p, int k) {
        if (p.x() >= other.Left && p.x() < other.Right && p.y() >= other.Top &&
            p.y() < other.Bottom)
            out.push_back({p, DashColor(k)});
    };
    for (int d = CrossGap; d <= CrossArm; ++d) {
        put(at + QPoint(-d, 0), at.x() - d);
        put(at + QPoint(d, 0), at.x() + d);
        put(at + QPoint(0, -d), at.y() - d);
        put(at + QPoint(0, d), at.y() + d);
    }
    return out;
}

void TComparison::RepaintCross(TImageEnView& ieView) {
    const std::vector<TMark> cross = CrossMarks(ieView);
    if (cross.empty()) return;
    TRect box{cross[0].At.x(), cross[0].At.y(), cross[0].At.x() + 1, cross[0].At.y() + 1};
    for (const TMark& m : cross)
        box = TRect{std::min(box.Left, m.At.x()), std::min(box.Top, m.At.y()),
                    std::max(box.Right, m.At.x() + 1), std::max(box.Bottom, m.At.y() + 1)};
    ieView.Update(box);
}

void TComparison::PointerMoved(TImageEnView& ieView, std::optional<QPoint> p) {
    if (Display != TDisplayMode::SideBySide) {
        Pointer.reset();
        return;
    }
    // Only over a pane's picture: the cross marks an image point.
    if (p) {
        const auto hit = ieView.Panes().At(*p);
        const TRect shown = ieView.VisibleRect();
        if (!hit || hit->At.x() < shown.Left || hit->At.x() >= shown.Right ||
            hit->At.y() < shown.Top || hit->At.y() >= shown.Bottom)
            p.reset();
    }
    if (p == Pointer) return;
    RepaintCross(ieView);
    Pointer = p;
    RepaintCross(ieView);
}

} // namespace split
