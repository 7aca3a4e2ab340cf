// Many pictures: the folder's next and previous image, and the pairs of a list.
#include "Comparison.h"

#include "Folders.h"
#include "ImageEnView.h"
#include "LoadImage.h"

#include <QFileInfo>

namespace split {

void TComparison::StepImage(TImageEnView& ieView, int direction) {
    if (!OrgBitmap.HasPixels()) return;
    const bool other = LeftSide().Kind == TSideKind::Other;
    const QString from = other ? Other.FileName : FileName;
    const batch::TFolderStep step = batch::StepFolder(from, direction, [&](const QString& path) {
        Read(ieView, other ? TReadRequest{.Other = path} : TReadRequest{.Image = path});
    });
    QStringList notes;
    for (const batch::TSkippedFile& s : step.Skipped)
        notes
            << QStringLiteral("%1 was passed over: %2").arg(QFileInfo(s.Path).fileName(), s.Reason);
    if (step.AtEnd())
        notes << (direction > 0 ? QStringLiteral("%1 is the last image of its folder")
                                : QStringLiteral("%1 is the first image of its folder"))
                     .arg(QFileInfo(from).fileName());
    StepNote = notes.join('\n');
}

void TComparison::ShowPair(TImageEnView& ieView, const QString& image, const QString& other,
                           bool first) {
    // A pair without its image as loaded shows its other image in its place.
    const QString shown = image.isEmpty() ? other : image;
    const QString compared = image.isEmpty() ? QString() : other;
    Read(ieView,
         TReadRequest{.Image = shown, .Other = compared, .StartOver = first, .DropOther = true});
    StepNote.clear();
}

} // namespace split
