// HEIF and AVIF, through OpenImageIO's plug-in (libheif) in a child (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

bool IsHeif(std::span<const uint8_t> h) {
    return HasIsoBrand(h, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1",
                           "msf1"}) &&
           !HasIsoBrand(h, {"avif", "avis"});
}

bool IsAvif(std::span<const uint8_t> h) {
    return HasIsoBrand(h, {"avif", "avis"});
}

OiioFormat Format(ContentCheck check) {
    OiioFormat f{"heif", check};
    f.meaning = OiioMeaning::HeifBoxes;
    f.reduced = OiioReduced::HeifThumbnails;
    f.precise = true; // 10 and 12 bits
    return f;
}

} // namespace

std::unique_ptr<ImageReader> MakeHeifReader(FormatRow row) {
    return MakeOiioReader(std::move(row), Format(IsHeif));
}

std::unique_ptr<ImageReader> MakeAvifReader(FormatRow row) {
    return MakeOiioReader(std::move(row), Format(IsAvif));
}

} // namespace readers
