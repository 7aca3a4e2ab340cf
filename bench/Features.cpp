#include "Features.h"

#include "BenchSupport.h"
#include "Comparison.h"
#include "ImageEnView.h"

#include <QCheckBox>

#include <stdexcept>

namespace bench {

void OpenCompared(TForm1& form, const QString& left, const QString& right) {
    form.Comparison().OpenFile(*form.ieView(), right);
    form.Comparison().CompareFile(*form.ieView(), left);
}

void LeftDrawing(TForm1& form, TBitmap& out) {
    const split::TComparison& c = form.Comparison();
    if (!c.Comparing()) {
        MakeDrawing(*form.ieView()->IEBitmap(), out);
        return;
    }
    if (c.LeftSide().Kind != split::TSideKind::Other)
        throw std::logic_error("bench::LeftDrawing: the left side does not show the compared "
                               "picture (swapped or difference view on)");
    // The compared picture covers the image-as-loaded's area, drawn by the sampler the program
    // renders it into its side cache with, over the view's background.
    MakeMappedDrawing(c.Other.Bitmap, c.OrgBitmap, out);
}

void ToggleDifference(TForm1& form) {
    form.Comparison().ToggleDifference(*form.ieView());
}

void DifferenceModeChanged(TForm1& form) {
    split::TComparison& c = form.Comparison();
    if (!c.ShowDifference)
        throw std::logic_error("bench::DifferenceModeChanged: the difference is off");
    c.SideCaches.DifferenceDirty = true;
    form.ieView()->Update();
}

void SetSmoothReduction(TForm1& form, bool on) {
    // Through the window's check box, as a click would; its handler sets the view and the cache.
    form.chkSmooth()->setChecked(on);
    if (form.ieView()->Smooth() != on)
        throw std::runtime_error("the Smooth check box did not switch smooth reduction");
}

void SetLook(TForm1& form, int mode) {
    form.Comparison().SetDisplayMode(*form.ieView(), split::TDisplayMode(mode));
}

void SetBlend(TForm1& form, int percent) {
    form.Comparison().SetBlend(*form.ieView(), percent);
}

void SwitchFlicker(TForm1& form) {
    split::TComparison& c = form.Comparison();
    if (!c.Flickering()) throw std::logic_error("bench::SwitchFlicker: the view does not flicker");
    c.FlickerSwitch(*form.ieView());
}

} // namespace bench
