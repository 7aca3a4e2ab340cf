#include "Split.h"

#include "ComparisonState.h"
#include "IEBitmap.h"
#include "ImageEnIO.h"
#include "ImageEnProc.h"
#include "ImageEnView.h"
#include "OpenImageEnDialog.h"

#include <QDir>
#include <QFileInfo>

namespace split {

void OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView, QWidget* dialogParent) {
    if (!dlgOpen.Execute(dialogParent)) return;
    OpenFile(ieView, dlgOpen.FileName());
}

void OpenFile(TImageEnView& ieView, const QString& FileName) {
    // A load that reads nothing must not go on to copy and invert whatever the view still
    // holds: that would swap the previous image and its negative.
    if (!ieView.IO().LoadFromFile(FileName, true)) {
        const QString path = QDir::toNativeSeparators(QFileInfo(FileName).absoluteFilePath());
        throw EIEError("No image could be read from \"" + path.toStdString() + "\".");
    }

    Main::OrgBitmap->Assign(*ieView.IEBitmap());
    Main::Dirty = true;
    ieView.Proc().Negative();
    Main::SplitPos = ieView.IEBitmap()->Width() >> 1;
    ieView.Fit(true);
}

} // namespace split
