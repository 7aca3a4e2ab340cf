#include "Actions.h"

#include "Comparison.h"
#include "ImageEnView.h"
#include "Main.h"

namespace {

using split::TComparison;

bool ImageOpen(const TForm1& f) {
    return f.Comparison().OrgBitmap.HasPixels();
}
bool Comparing(const TForm1& f) {
    return f.Comparison().Comparing();
}
bool DifferenceOn(const TForm1& f) {
    return f.Comparison().LeftSide().Kind == split::TSideKind::Difference;
}
bool HasRegions(const TForm1& f) {
    const auto& a = f.Comparison().Analysis;
    return Comparing(f) && a && !a->Figures.Regions.empty();
}
bool Differs(const TForm1& f) {
    const auto& a = f.Comparison().Analysis;
    return Comparing(f) && a && !a->Figures.Identical();
}

bool HasExposure(const TForm1& f) {
    return f.Comparison().HasExposure();
}

bool Blending(const TForm1& f) {
    return f.Comparison().Display == split::TDisplayMode::Blend;
}

QKeySequence Key(QKeyCombination k) {
    return QKeySequence(k);
}

// One zoom step in or out about the middle of the pane, as the wheel steps.
void StepZoom(TForm1& f, int steps) {
    f.OnView([steps](TComparison&, TImageEnView& v) {
        v.StepZoom(steps, QPoint(v.PaneWidth() / 2, v.PaneHeight() / 2));
    });
}

template <split::TDisplayMode mode> void ShowAs(TForm1& f) {
    f.OnView([](TComparison& c, TImageEnView& v) { c.SetDisplayMode(v, mode); });
}

template <int steps> void StepBlend(TForm1& f) {
    f.OnView([](TComparison& c, TImageEnView& v) { c.StepBlend(v, steps); });
}

template <int steps> void StepExposure(TForm1& f) {
    f.OnView([](TComparison& c, TImageEnView& v) { c.StepExposure(v, steps); }, true);
}

} // namespace

const std::vector<TActionRow>& ActionRows() {
    const auto ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    static const std::vector<TActionRow> rows = {
        {"Open...", {Key(ctrl | Qt::Key_O)}, [](TForm1& f) { f.btnOpenClick(); }, nullptr},
        {"Compare with...",
         {Key(ctrl | shift | Qt::Key_O)},
         [](TForm1& f) { f.btnCompareClick(); },
         ImageOpen},
        {"Swap sides", {Key(Qt::Key_S)}, [](TForm1& f) { f.SwapClick(); }, ImageOpen},
        {"Difference", {Key(Qt::Key_D)}, [](TForm1& f) { f.DifferenceClick(); }, Comparing},
        {"Difference mode",
         {Key(Qt::Key_M)},
         [](TForm1& f) {
             f.OnView([](TComparison& c, TImageEnView& v) { c.CycleDifferenceMode(v); }, true);
         },
         DifferenceOn},
        {"Next region",
         {Key(Qt::Key_N)},
         [](TForm1& f) { f.OnView([](TComparison& c, TImageEnView& v) { c.StepRegion(v, 1); }); },
         HasRegions},
        {"Previous region",
         {Key(shift | Qt::Key_N)},
         [](TForm1& f) { f.OnView([](TComparison& c, TImageEnView& v) { c.StepRegion(v, -1); }); },
         HasRegions},
        {"Largest difference",
         {Key(Qt::Key_W)},
         [](TForm1& f) {
             f.OnView([](TComparison& c, TImageEnView& v) { c.GoToLargestDifference(v); });
         },
         Differs},
        {"Copy figures",
         {Key(ctrl | shift | Qt::Key_D)},
         [](TForm1& f) { f.CopyFiguresClick(); },
         Comparing},
        {"Next image", {Key(Qt::Key_PageDown)}, [](TForm1& f) { f.StepClick(1); }, ImageOpen},
        {"Previous image", {Key(Qt::Key_PageUp)}, [](TForm1& f) { f.StepClick(-1); }, ImageOpen},
        {"Reload", {Key(Qt::Key_F5)}, [](TForm1& f) { f.ReloadClick(); }, ImageOpen},
        {"Export view...", {Key(ctrl | Qt::Key_E)}, [](TForm1& f) { f.ExportClick(); }, nullptr},
        {"Copy view", {Key(ctrl | shift | Qt::Key_C)}, [](TForm1& f) { f.CopyClick(); }, nullptr},
        {"Fit",
         {Key(ctrl | Qt::Key_0)},
         [](TForm1& f) { f.OnView([](TComparison&, TImageEnView& v) { v.Fit(true); }); },
         nullptr},
        {"100 %",
         {Key(ctrl | Qt::Key_1)},
         [](TForm1& f) { f.OnView([](TComparison&, TImageEnView& v) { v.SetZoom(100); }); },
         nullptr},
        {"Zoom in",
         {Key(Qt::Key_Plus), Key(Qt::Key_Equal)},
         [](TForm1& f) { StepZoom(f, 1); },
         nullptr},
        {"Zoom out", {Key(Qt::Key_Minus)}, [](TForm1& f) { StepZoom(f, -1); }, nullptr},
        {"Divider back one pixel",
         {Key(Qt::Key_BracketLeft)},
         [](TForm1& f) { f.OnView([](TComparison& c, TImageEnView& v) { c.StepDivider(v, -1); }); },
         ImageOpen},
        {"Divider on one pixel",
         {Key(Qt::Key_BracketRight)},
         [](TForm1& f) { f.OnView([](TComparison& c, TImageEnView& v) { c.StepDivider(v, 1); }); },
         ImageOpen},
        {"Divider back a tenth",
         {Key(Qt::Key_BraceLeft), Key(shift | Qt::Key_BracketLeft)},
         [](TForm1& f) {
             f.OnView([](TComparison& c, TImageEnView& v) { c.StepDividerTenths(v, -1); });
         },
         ImageOpen},
        {"Divider on a tenth",
         {Key(Qt::Key_BraceRight), Key(shift | Qt::Key_BracketRight)},
         [](TForm1& f) {
             f.OnView([](TComparison& c, TImageEnView& v) { c.StepDividerTenths(v, 1); });
         },
         ImageOpen},
        {"Divider to the start",
         {Key(Qt::Key_Home)},
         [](TForm1& f) {
             f.OnView([](TComparison& c, TImageEnView& v) { c.DividerToEdge(v, false); });
         },
         ImageOpen},
        {"Divider to the end",
         {Key(Qt::Key_End)},
         [](TForm1& f) {
             f.OnView([](TComparison& c, TImageEnView& v) { c.DividerToEdge(v, true); });
         },
         ImageOpen},
        {"Turn the divider",
         {Key(Qt::Key_V)},
         [](TForm1& f) {
             f.OnView([](TComparison& c, TImageEnView& v) { c.ToggleOrientation(v); });
         },
         nullptr},
        {"Wipe", {Key(Qt::Key_1)}, ShowAs<split::TDisplayMode::Wipe>, nullptr},
        {"Side by side", {Key(Qt::Key_2)}, ShowAs<split::TDisplayMode::SideBySide>, nullptr},
        {"Blend", {Key(Qt::Key_3)}, ShowAs<split::TDisplayMode::Blend>, nullptr},
        {"Flicker", {Key(Qt::Key_4)}, ShowAs<split::TDisplayMode::Flicker>, nullptr},
        {"Blend towards the right", {Key(Qt::Key_Comma)}, StepBlend<-1>, Blending},
        {"Blend towards the left", {Key(Qt::Key_Period)}, StepBlend<1>, Blending},
        {"Exposure up half a stop", {Key(Qt::Key_E)}, StepExposure<1>, HasExposure},
        {"Exposure down half a stop", {Key(shift | Qt::Key_E)}, StepExposure<-1>, HasExposure},
        {"Keys", {Key(Qt::Key_F1)}, [](TForm1& f) { f.ShowKeys(); }, nullptr},
        {"Actions menu",
         {Key(Qt::Key_Menu), Key(shift | Qt::Key_F10)},
         [](TForm1& f) { f.ShowActionsMenu(); },
         nullptr},
        {"Full screen", {Key(Qt::Key_F11)}, [](TForm1& f) { f.ToggleFullScreen(); }, nullptr},
        {"Quit", {Key(ctrl | Qt::Key_Q)}, [](TForm1& f) { f.close(); }, nullptr},
    };
    return rows;
}

const std::vector<TKeyHint>& ViewKeyHints() {
    static const std::vector<TKeyHint> hints = {
        {"Wheel", "Zoom about the pointer"},
        {"Drag the divider", "Move the divider"},
        {"Space + drag", "Pan"},
        {"Arrow keys", "Scroll one pixel (ten with Shift)"},
        {"Tab, held", "Show the left side"},
        {"Shift + drag", "Leave an area out of the figures"},
    };
    return hints;
}

const TActionRow* ActionForKey(int key, Qt::KeyboardModifiers modifiers) {
    const auto find = [](QKeyCombination k) -> const TActionRow* {
        for (const TActionRow& row : ActionRows())
            for (const QKeySequence& s : row.keys)
                if (s.count() == 1 && s[0] == k) return &row;
        return nullptr;
    };
    modifiers &= ~Qt::KeypadModifier;
    const auto k = Qt::Key(key);
    if (const TActionRow* row = find(QKeyCombination(modifiers, k))) return row;
    if (modifiers & Qt::ShiftModifier)
        return find(QKeyCombination(modifiers & ~Qt::ShiftModifier, k));
    return nullptr;
}
