#include "Comparison.h"

#include "ImageEnIO.h"
#include "ImageEnProc.h"
#include "ImageEnView.h"
#include "OpenImageEnDialog.h"

namespace split {

void TComparison::OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView,
                            QWidget* dialogParent) {
    if (!dlgOpen.Execute(dialogParent)) return;
    OpenFile(ieView, dlgOpen.FileName());
}

void TComparison::OpenFile(TImageEnView& ieView, const QString& FileName) {
    // A load that fails throws before anything here has changed.
    ieView.IO().LoadFromFile(FileName, true);
    StartOver(FileName);

    OrgBitmap.Assign(*ieView.IEBitmap());
    Dirty = true;
    ieView.Proc().Negative();
    SplitPos = (Horizontal ? ieView.IEBitmap()->Height() : ieView.IEBitmap()->Width()) >> 1;
    ieView.Fit(true);
}

} // namespace split
