// GIF, through OpenImageIO's plug-in in a child (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

bool IsGif(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "GIF87a") || HasBytes(h, 0, "GIF89a");
}

// The logical screen, which the decoder allocates (as RGBA) whatever the frames' sizes.
ClaimedSize Claimed(const TImageSource& file) {
    const std::span<const uint8_t> h = file.head;
    if (h.size() < 10) return {};
    return ClaimedSize{true, Le16(h, 6), Le16(h, 8), 4};
}

} // namespace

std::unique_ptr<ImageReader> MakeGifReader(FormatRow row) {
    OiioFormat f{"gif", IsGif};
    f.claimed = Claimed;
    f.alwaysAlpha = true;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
