// Saving and copying what the view shows.
#include "Comparison.h"

#include "ImageEnView.h"
#include "PixelOps.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace split {

QImage TComparison::ViewPicture(TImageEnView& ieView) const {
    // A pending rebuild first, so that the picture is the frame the screen gets.
    if (ieView.isVisible()) ieView.repaint();
    const TBitmap& back = ieView.BackBuffer();
    if (back.Width() <= 0 || back.Height() <= 0)
        throw EIEError("There is nothing to export: the view has no pixels");
    QImage img(back.Width(), back.Height(), QImage::Format_RGB888);
    for (int y = 0; y < back.Height(); ++y)
        SwapRedBlue(back.ScanLine(y), 3, img.scanLine(y), size_t(back.Width()));
    return img;
}

void TComparison::ExportPicture(TImageEnView& ieView, const QString& path) const {
    const QImage img = ViewPicture(ieView);
    const auto fail = [&](const QString& why) {
        throw EIEError("Cannot save the view to \"" + path.toStdString() + "\". " +
                       why.toStdString());
    };
    // QSaveFile writes a temporary file beside the target and renames it over the target
    // only once everything is written: a failure leaves no partial file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
    QImageWriter writer(&file, "png");
    if (!writer.write(img)) {
        file.cancelWriting();
        fail(writer.errorString());
    }
    if (!file.commit()) fail(file.errorString());
}

void TComparison::ExportImage(TImageEnView& ieView, QWidget* dialogParent,
                              QString& lastPath) const {
    QString start = lastPath;
    if (start.isEmpty() && !FileName.isEmpty()) {
        const QFileInfo fi(FileName);
        start = fi.absolutePath() + "/" + fi.completeBaseName() + "-view.png";
    }
    QString path = QFileDialog::getSaveFileName(dialogParent, QStringLiteral("Export view"), start,
                                                QStringLiteral("PNG image (*.png)"));
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += ".png";
    ExportPicture(ieView, path);
    lastPath = path;
}

void TComparison::CopyPicture(TImageEnView& ieView) const {
    QGuiApplication::clipboard()->setImage(ViewPicture(ieView));
}

} // namespace split
