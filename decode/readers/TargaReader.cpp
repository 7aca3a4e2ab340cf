// Targa, through OpenImageIO's plug-in in a child (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

using Head = std::span<const uint8_t>;

// Targa has no signature: accept only headers whose every field is consistent.
bool IsTarga(Head h) {
    if (h.size() < 18) return false;
    const uint8_t mapType = h[1], type = h[2], mapBits = h[7], depth = h[16], desc = h[17];
    const uint32_t width = Le16(h, 12), height = Le16(h, 14), mapLength = Le16(h, 5);
    if (width == 0 || height == 0 || (desc & 0xC0) != 0 || (desc & 0x0F) > 8) return false;
    if (mapType == 1)
        return (type == 1 || type == 9) && mapLength > 0 &&
               (mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32) &&
               (depth == 8 || depth == 16);
    if (mapType != 0) return false;
    if (type == 2 || type == 10) return depth == 15 || depth == 16 || depth == 24 || depth == 32;
    if (type == 3 || type == 11) return depth == 8 || depth == 16;
    return false;
}

ClaimedSize Claimed(const TImageSource& file) {
    const Head h = file.head;
    if (h.size() < 18) return {};
    ClaimedSize c{true, Le16(h, 12), Le16(h, 14), 1};
    const uint64_t pixelBytes = (uint64_t(h[16]) + 7) / 8, pixels = uint64_t(c.width) * c.height;
    // Run-length packets: a byte and one pixel for up to 128 pixels.
    c.leastFileBytes =
        18 + (h[2] & 8 ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes);
    return c;
}

} // namespace

std::unique_ptr<ImageReader> MakeTargaReader(FormatRow row) {
    OiioFormat f{"targa", IsTarga, 2};
    f.signature = false; // the check is stricter than the library
    f.claimed = Claimed;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
