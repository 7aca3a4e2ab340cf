// DirectDraw surfaces, through OpenImageIO's plug-in in a child (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

bool IsDds(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "DDS ") && Le32(h, 4) == 124;
}

ClaimedSize Claimed(const TImageSource& file) {
    const std::span<const uint8_t> h = file.head;
    if (h.size() < 20) return {};
    ClaimedSize c{true, Le32(h, 16), Le32(h, 12), 1};
    // No surface format takes less than a bit a pixel.
    c.leastFileBytes = 128 + CeilBytes(uint64_t(c.width), uint64_t(c.height), 1, 8);
    return c;
}

} // namespace

std::unique_ptr<ImageReader> MakeDdsReader(FormatRow row) {
    OiioFormat f{"dds", IsDds};
    f.claimed = Claimed;
    f.reduced = OiioReduced::Levels;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
