// WebP, through OpenImageIO's plug-in in a child (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

using Head = std::span<const uint8_t>;

bool IsWebp(Head h) {
    return HasBytes(h, 0, "RIFF") && HasBytes(h, 8, "WEBP");
}

// The canvas, which the plug-in allocates before we could check it.
ClaimedSize Claimed(const TImageSource& file) {
    const Head h = file.head;
    if (h.size() < 30) return {};
    if (HasBytes(h, 12, "VP8X")) // canvas size, 24 bits each, minus one
        return ClaimedSize{true, int64_t(Le32(h, 24) & 0xFFFFFF) + 1,
                           int64_t(Le32(h, 27) & 0xFFFFFF) + 1, 3};
    if (HasBytes(h, 12, "VP8L") && h[20] == 0x2F) { // 14 bits each, minus one
        const uint32_t bits = Le32(h, 21);
        return ClaimedSize{true, int64_t(bits & 0x3FFF) + 1, int64_t((bits >> 14) & 0x3FFF) + 1, 3};
    }
    if (HasBytes(h, 12, "VP8 ") && HasBytes(h, 23, "\x9D\x01\x2A")) // key frame: 14 bits each
        return ClaimedSize{true, Le16(h, 26) & 0x3FFF, Le16(h, 28) & 0x3FFF, 3};
    return {};
}

} // namespace

std::unique_ptr<ImageReader> MakeWebpReader(FormatRow row) {
    OiioFormat f{"webp", IsWebp};
    f.claimed = Claimed;
    f.meaning = OiioMeaning::WebpChunks;
    f.premultiplied = true;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
