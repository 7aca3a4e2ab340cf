// What the readers make of a file's description of its pixels, apart from any decoder: the
// EXIF orientation and thumbnail parsers, WebP's metadata chunks, a colour profile (the input as
// ICC data, and PNG's gamma and chromaticities) applied through Little CMS, and the orientation
// applied to a small bitmap of every pixel format, checked pixel by pixel against where each must
// go. The first byte chooses: bits 0-3 the orientation (0 to 15), bits 4-5 the sample layout, bits
// 6-7 the pixel format; the rest is the data.

#include "ColourProfile.h"
#include "FuzzSupport.h"
#include "IEBitmap.h"
#include "Orientation.h"
#include "readers/Metadata.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

namespace {

// Where output (x, y) comes from in a stored w x h image, written out case by case.
std::pair<int, int> Expected(int o, int w, int h, int x, int y) {
    if (o == 2) return {w - 1 - x, y};
    if (o == 3) return {w - 1 - x, h - 1 - y};
    if (o == 4) return {x, h - 1 - y};
    if (o == 5) return {y, x};
    if (o == 6) return {y, h - 1 - x};
    if (o == 7) return {w - 1 - y, h - 1 - x};
    if (o == 8) return {w - 1 - y, x};
    return {x, y};
}

void CheckOrientation(uint8_t sel, std::span<const uint8_t> data) {
    static const TIEPixelFormat kFormats[] = {TIEPixelFormat::ie1g, TIEPixelFormat::ie8p,
                                              TIEPixelFormat::ie24RGB, TIEPixelFormat::ie32RGB};
    const int o = sel & 15;
    const int w = 1 + (data.size() > 0 ? data[0] % 19 : 0);
    const int h = 1 + (data.size() > 1 ? data[1] % 13 : 0);
    TIEBitmap bmp(w, h, kFormats[sel >> 6]);
    const bool alpha = data.size() > 2 && (data[2] & 1);
    if (alpha) bmp.AddAlphaChannel();
    size_t at = 0;
    auto next = [&] { return data.empty() ? uint8_t(at++) : data[at++ % data.size()]; };
    for (int y = 0; y < h; ++y) {
        for (size_t i = 0; i < bmp.RowLen(); ++i)
            bmp.ScanLine(y)[i] = next();
        if (alpha)
            for (int x = 0; x < w; ++x)
                bmp.AlphaScanLine(y)[x] = next();
    }
    for (TRGB24& c : bmp.Palette())
        c = TRGB24{next(), next(), next()};
    TIEBitmap stored;
    stored.Assign(bmp);
    ApplyOrientation(bmp, o);
    const bool swap = SwapsSides(o);
    if (bmp.Width() != (swap ? h : w) || bmp.Height() != (swap ? w : h) ||
        bmp.PixelFormat() != stored.PixelFormat() || bmp.HasAlphaChannel() != alpha ||
        bmp.Palette() != stored.Palette())
        fuzz::Finding("orientation " + std::to_string(o) + " changed the bitmap's shape wrongly");
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const auto [sx, sy] = Expected(IsOrientation(o) ? o : 1, w, h, x, y);
            if (!(bmp.Pixel(x, y) == stored.Pixel(sx, sy)) ||
                (alpha && bmp.AlphaScanLine(y)[x] != stored.AlphaScanLine(sy)[sx]))
                fuzz::Finding("orientation " + std::to_string(o) + " misplaced a pixel");
        }
    fuzz::TouchBitmap(bmp);
}

void CheckProfile(uint8_t sel, std::span<const uint8_t> data) {
    static const SampleLayout kLayouts[] = {SampleLayout::Grey, SampleLayout::Bgr,
                                            SampleLayout::Cmyk, SampleLayout::CmykInverted};
    const SampleLayout layout = kLayouts[(sel >> 4) & 3];
    const SrgbTransform t(data, layout);
    uint8_t in[64 * 4], out[64 * 3];
    for (size_t i = 0; i < sizeof in; ++i)
        in[i] = uint8_t(i * 37);
    if (t.Valid()) t.Convert(in, out, 64);
    // The same bytes read as PNG's gAMA and cHRM.
    auto num = [&](size_t i) {
        return i + 4 <= data.size() ? double(uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 |
                                             uint32_t(data[i + 2]) << 8 | data[i + 3]) /
                                          100000
                                    : 0.0;
    };
    std::optional<Chromaticities> chrm;
    if (data.size() >= 36)
        chrm = Chromaticities{num(4), num(8), num(12), num(16), num(20), num(24), num(28), num(32)};
    const SampleLayout pngLayout = layout == SampleLayout::Grey ? layout : SampleLayout::Bgr;
    TIEBitmap bmp(5, 3,
                  layout == SampleLayout::Grey ? TIEPixelFormat::ie8g : TIEPixelFormat::ie24RGB);
    for (int y = 0; y < 3; ++y)
        std::memset(bmp.ScanLine(y), 40 * y, bmp.RowLen());
    SrgbTransform::FromGamma(num(0), chrm, pngLayout).Apply(bmp);
    t.Apply(bmp);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t sel = bytes[0];
    const std::span<const uint8_t> data(bytes + 1, size - 1);

    for (int o : {readers::ExifOrientation(data), readers::App1Orientation(data)})
        if (o != 0 && !IsOrientation(o)) fuzz::Finding("an orientation outside 0 to 8");
    // A thumbnail is a part of the data it was found in.
    for (const auto& [thumb, in] : {std::pair{readers::ExifThumbnail(data), data},
                                    std::pair{readers::App1Thumbnail(data), data}})
        if (!thumb.empty() &&
            (thumb.data() < in.data() || thumb.data() + thumb.size() > in.data() + in.size()))
            fuzz::Finding("a thumbnail outside its EXIF data");
    const readers::WebpMetadata webp = readers::ReadWebpMetadata(
        [&](uint64_t at, uint8_t* to, size_t n) -> size_t {
            if (at >= data.size()) return 0;
            const size_t k = std::min<size_t>(n, data.size() - size_t(at));
            if (k > 0) std::memcpy(to, data.data() + at, k);
            return k;
        },
        data.size());
    if ((webp.orientation != 0 && !IsOrientation(webp.orientation)) ||
        webp.icc.size() > data.size())
        fuzz::Finding("WebP metadata that the file does not hold");

    CheckProfile(sel, data);
    CheckOrientation(sel, data);
    return 0;
}
