#include "OiioReader.h"

#include "../MemoryBudget.h"
#include "../Orientation.h"
#include "../Progress.h"
#include "Codecs.h"

#include <algorithm>

namespace readers {

namespace {

void Unpremultiply(TIEBitmap& bmp) {
    const int n = bmp.PixelFormat() == TIEPixelFormat::ie24RGB ? 3 : 1;
    for (int y = 0; y < bmp.Height(); ++y) {
        if (y % 256 == 0) CheckCancelled();
        uint8_t* p = bmp.ScanLine(y);
        const uint8_t* a = bmp.AlphaScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x)
            for (int k = 0; k < n; ++k) {
                uint8_t& c = p[n * x + k];
                if (a[x] > 0) c = uint8_t(std::min(255, (c * 255 + a[x] / 2) / a[x]));
            }
    }
}

void RemoveOpaqueAlpha(TIEBitmap& bmp) {
    bool opaque = true;
    for (int y = 0; y < bmp.Height() && opaque; ++y) {
        if (y % 256 == 0) CheckCancelled();
        const uint8_t* a = bmp.AlphaScanLine(y);
        opaque = std::all_of(a, a + bmp.Width(), [](uint8_t v) { return v == 255; });
    }
    if (opaque) bmp.RemoveAlphaChannel();
}

} // namespace

OiioReader::OiioReader(FormatRow row, OiioFormat format)
    : ImageReader(std::move(row)), f_(format) {}

// The plug-ins crash on some damaged files (DDS divides by zero, PSD allocates what its
// layers claim), so the library reads in a child process; what it sends back is finished here.
void OiioReader::Read(const TImageSource& file, TIEBitmap& out) const {
    if (f_.signature && !f_.check(file.head)) throw ENotMyFormat();
    ReadChecked(file, CheckHeader(file), out);
}

void OiioReader::ReadChecked(const TImageSource& file, const ClaimedSize& claimed,
                             TIEBitmap& out) const {
    TIEBitmap bmp;
    const uint32_t note = Codecs(Name()).Oiio(Name(), f_, file, claimed, bmp);
    Finish(bmp, note);
    out = std::move(bmp);
}

bool OiioReader::ReadReduced(const TImageSource& file, const MinimumSize& minimum, TIEBitmap& out,
                             int& fullWidth, int& fullHeight) const {
    if (f_.reduced == OiioReduced::None || !f_.check(file.head)) return false;
    const ClaimedSize claimed = CheckHeader(file);
    const bool thumbnails = f_.reduced == OiioReduced::HeifThumbnails;
    // The levels are chosen by the image's size, so without it the whole image is read.
    if (!claimed.known && !thumbnails) return false;
    TIEBitmap bmp;
    std::pair<int, int> full;
    const uint32_t note = Codecs(Name()).OiioReduced(Name(), f_, file, claimed, minimum, bmp, full);
    Finish(bmp, note);
    const bool swap = SwapsSides(int(note >> kOiioOrientationShift & 0xF));
    if (full.first > 0) {
        fullWidth = full.first;
        fullHeight = full.second;
    } else if (thumbnails) {
        fullWidth = bmp.Width();
        fullHeight = bmp.Height();
    } else {
        fullWidth = int(swap ? claimed.height : claimed.width);
        fullHeight = int(swap ? claimed.width : claimed.height);
    }
    out = std::move(bmp);
    return true;
}

void OiioReader::Prepare(bool) const {
    Codecs(Name()).Prepare(f_.plugin);
}

ClaimedSize OiioReader::CheckHeader(const TImageSource& file) const {
    const ClaimedSize claimed =
        f_.claimed && f_.check(file.head) ? f_.claimed(file) : ClaimedSize{};
    if (claimed.known) CheckImageBudget(Name(), claimed.width, claimed.height, claimed.channels);
    CheckDataBound(Name(), claimed, file.size);
    return claimed;
}

void OiioReader::Finish(TIEBitmap& bmp, uint32_t note) const {
    if (bmp.HasAlphaChannel() && f_.premultiplied) Unpremultiply(bmp);
    if (bmp.HasAlphaChannel() && f_.alwaysAlpha) RemoveOpaqueAlpha(bmp);
    if (note & kOiioOneBitSource) ReduceToBlackWhite(bmp);
    ApplyOrientation(bmp, int(note >> kOiioOrientationShift & 0xF));
}

std::unique_ptr<ImageReader> MakeOiioReader(FormatRow row, OiioFormat format) {
    return std::make_unique<OiioReader>(std::move(row), format);
}

} // namespace readers
