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
    if (c.LeftSide() != split::TComparison::TSide::Other)
        throw std::logic_error("bench::LeftDrawing: the left side does not show the compared "
                               "picture (swapped or difference view on)");
    // The compared picture covers the image-as-loaded's area, drawn by the sampler the program
    // renders it into its side cache with, over the view's background.
    const TImageEnView& view = *form.ieView();
    out.SetSize(view.ClientWidth(), view.ClientHeight());
    out.Fill(ColorToRGB24(view.Background()));
    c.OtherBitmap.RenderMappedToTBitmap(out, view.GetRenderRectangles(), c.OrgBitmap.Width(),
                                        c.OrgBitmap.Height(), view.RenderFilter());
}

void ToggleDifference(TForm1& form) {
    form.Comparison().ToggleDifference(*form.ieView());
}

void SetSmoothReduction(TForm1& form, bool on) {
    // Through the window's check box, as a click would; its handler sets the view and the cache.
    form.chkSmooth()->setChecked(on);
    if (form.ieView()->Smooth() != on)
        throw std::runtime_error("the Smooth check box did not switch smooth reduction");
}

} // namespace bench
