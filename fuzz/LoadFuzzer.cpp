// The whole load path as the Open button drives it: the input is written to a file whose
// extension the first byte picks (or none), then TImageEnIO::LoadFromFile reads it into a view.
// A failed load must leave the view's image as it was; no load may change the zoom.

#include "FuzzSupport.h"
#include "IEBitmap.h"
#include "ImageEnIO.h"
#include "ImageEnView.h"

#include <QString>
#include <cstring>

namespace {

// The view's image before each load: small and recognisable.
void SetKnownImage(TIEBitmap& bmp) {
    bmp.Allocate(3, 2, TIEPixelFormat::ie24RGB);
    for (int y = 0; y < 2; ++y)
        for (size_t i = 0; i < bmp.RowLen(); ++i)
            bmp.ScanLine(y)[i] = uint8_t(17 * y + i);
}

bool IsKnownImage(const TIEBitmap& bmp) {
    if (bmp.Width() != 3 || bmp.Height() != 2 || bmp.PixelFormat() != TIEPixelFormat::ie24RGB ||
        bmp.HasAlphaChannel())
        return false;
    for (int y = 0; y < 2; ++y)
        for (size_t i = 0; i < bmp.RowLen(); ++i)
            if (bmp.ScanLine(y)[i] != uint8_t(17 * y + i)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    fuzz::LoadExtensions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static TImageEnView* view = new TImageEnView; // never shown: nothing paints

    const auto& exts = fuzz::LoadExtensions();
    const size_t pick = (data[0] & 0x7F) % (exts.size() + 1);
    std::string ext = pick < exts.size() ? exts[pick] : std::string();
    if (data[0] & 0x80)
        for (char& c : ext)
            c = char(std::toupper(uint8_t(c)));
    const QString path = fuzz::ScratchPath(ext);
    fuzz::WriteFile(path, data + 1, size - 1);

    SetKnownImage(*view->IEBitmap());
    view->ImageChanged();
    const double zoom = view->Zoom();
    const bool ok = fuzz::Guarded([&] { view->IO().LoadFromFile(path, true); });
    if (view->Zoom() != zoom) fuzz::Finding("LoadFromFile changed the zoom");
    if (ok) {
        if (!view->IEBitmap()->HasPixels()) fuzz::Finding("a load that read an empty image");
        fuzz::TouchBitmap(*view->IEBitmap());
    } else if (!IsKnownImage(*view->IEBitmap())) {
        fuzz::Finding("a failed load changed the view's image");
    }
    // Give the memory back before the next input.
    SetKnownImage(*view->IEBitmap());
    return 0;
}
