#include "Comparison.h"

#include "ImageEnView.h"
#include "LoadImage.h"
#include "LongWork.h"
#include "Negative.h"
#include "OpenImageEnDialog.h"

namespace split {

void TComparison::OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView,
                            QWidget* dialogParent) {
    if (!dlgOpen.Execute(dialogParent)) return;
    OpenFile(ieView, dlgOpen.FileName());
}

void TComparison::OpenFile(TImageEnView& ieView, const QString& FileName) {
    // Everything that can fail (the read, the budget, an allocation, Cancel) happens on the
    // worker, into bitmaps of its own; nothing shown or held changes before it has all
    // succeeded. The copy for OrgBitmap is the decoded image itself; the negative is written
    // while it is decoded, where the reader allows, else while it is read once.
    TProgress progress(2);
    progress.Observer = ProgressObserver;
    // The negative's thread may read loaded until alongside has gone.
    TIEBitmap loaded, negative;
    TNegativeAlongside alongside;
    progress.RowsFinal = [&alongside](const TIEBitmap* bmp, int rows) {
        alongside.Rows(bmp, rows);
    };
    longwork::Run(ieView.window(), progress, [&] {
        loaded = LoadImageFile(FileName, true, &progress);
        progress.BeginStep(1);
        negative = alongside.Take(loaded, &progress);
    });
    StartOver(FileName);

    OrgBitmap = std::move(loaded);
    Dirty = true;
    *ieView.IEBitmap() = std::move(negative);
    ieView.ImageChanged();
    SplitPos = (Horizontal ? OrgBitmap.Height() : OrgBitmap.Width()) >> 1;
    ieView.Fit(true);
}

} // namespace split
