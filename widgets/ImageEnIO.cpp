/*
 * Loads into a local bitmap before replacing the view's, so a throw changes nothing.
 */
#include "ImageEnIO.h"

#include "ImageEnView.h"
#include "LoadImage.h"

void TImageEnIO::LoadFromFile(const QString& FileName, bool bCheckUnknown) {
    TIEBitmap bmp = LoadImageFile(FileName, bCheckUnknown);
    *view_.IEBitmap() = std::move(bmp);
    view_.ImageChanged();
}
