// The formats of floating-point pictures (OpenEXR, PFM, Radiance HDR), through OpenImageIO's
// plug-ins in a child (OiioReader.h). Their samples are kept as float beside the 8-bit pixels.

#include "OiioReader.h"

namespace readers {

namespace {

using Head = std::span<const uint8_t>;

bool IsExr(Head h) {
    return HasBytes(h, 0, "\x76\x2F\x31\x01");
}

// "PF" (colour) or "Pf" (grey), then white space before the width.
bool IsPfm(Head h) {
    return h.size() >= 3 && h[0] == 'P' && (h[1] == 'F' || h[1] == 'f') &&
           (h[2] == '\n' || h[2] == '\r' || h[2] == ' ' || h[2] == '\t');
}

bool IsRadiance(Head h) {
    return HasBytes(h, 0, "#?RADIANCE") || HasBytes(h, 0, "#?RGBE");
}

std::unique_ptr<ImageReader> MakeFloatReader(FormatRow row, const char* plugin, ContentCheck check,
                                             OiioMeaning meaning) {
    OiioFormat f{plugin, check};
    f.meaning = meaning;
    f.precise = true;
    return MakeOiioReader(std::move(row), f);
}

} // namespace

std::unique_ptr<ImageReader> MakeExrReader(FormatRow row) {
    return MakeFloatReader(std::move(row), "openexr", IsExr, OiioMeaning::None);
}

std::unique_ptr<ImageReader> MakePfmReader(FormatRow row) {
    return MakeFloatReader(std::move(row), "pnm", IsPfm, OiioMeaning::None);
}

std::unique_ptr<ImageReader> MakeRadianceReader(FormatRow row) {
    return MakeFloatReader(std::move(row), "hdr", IsRadiance, OiioMeaning::None);
}

} // namespace readers
