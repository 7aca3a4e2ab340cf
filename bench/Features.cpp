#include "Features.h"

#include "BenchSupport.h"
#include "Comparison.h"
#include "ImageEnView.h"

#include <stdexcept>

namespace bench {

namespace {
[[noreturn]] void NotBuilt(const char* what) {
    throw std::logic_error(std::string("bench/Features.cpp: ") + what +
                           " is switched on but its adapter is not filled in");
}
} // namespace

void OpenCompared(TForm1& form, const QString& left, const QString& right) {
    form.Comparison().OpenFile(*form.ieView(), right);
    form.Comparison().CompareFile(*form.ieView(), left);
}

void LeftDrawing(TForm1& form, TBitmap& out) {
    MakeDrawing(*form.ieView()->IEBitmap(), out);
}

void ToggleDifference(TForm1& form) {
    form.Comparison().ToggleDifference(*form.ieView());
}

void SetSmoothReduction(TForm1&, bool) {
    NotBuilt("SetSmoothReduction");
}

} // namespace bench
