/*
 * Walks EXIF and WebP bytes by hand to find an image's orientation, its embedded thumbnail and its
 * colour profile. One endian-aware reader serves both directory walks: the first directory gives
 * the orientation, the second the thumbnail. The APP1 variants check and strip a six-byte prefix,
 * then hand on the rest. The WebP walk fetches chunks through the caller's read function and
 * passes an EXIF payload to the same orientation code.
 */
#include "Metadata.h"

#include "ReaderSupport.h"

#include <algorithm>
#include <cstring>

namespace readers {

namespace {

struct Tiff {
    std::span<const uint8_t> b;
    bool big; // "MM": most significant byte first
    uint32_t U16(size_t at) const {
        // Past the end the value is 0, which the callers treat as an absent entry, offset or
        // count.
        if (at + 2 > b.size()) return 0;
        return big ? uint32_t(b[at]) << 8 | b[at + 1] : Le16(b, at);
    }
    uint32_t U32(size_t at) const {
        if (at + 4 > b.size()) return 0;
        return big ? U16(at) << 16 | U16(at + 2) : Le32(b, at);
    }
};

} // namespace

int ExifOrientation(std::span<const uint8_t> b) {
    Tiff t{b, false};
    if (HasBytes(b, 0, std::string_view("MM\0*", 4)))
        t.big = true;
    else if (!HasBytes(b, 0, std::string_view("II*\0", 4)))
        return 0;
    // Offsets count from the byte-order mark, so b must begin there. Anything below 8 would point
    // into the header itself.
    const uint64_t ifd = t.U32(4);
    if (ifd < 8 || ifd + 2 > b.size()) return 0;
    const uint32_t entries = t.U16(size_t(ifd));
    for (uint32_t i = 0; i < entries; ++i) {
        // An entry is 12 bytes: tag at 0, type at 2, count at 4, value at 8. With the directory at
        // 8, the second entry starts at 8 + 2 + 12 = 22.
        const uint64_t at = ifd + 2 + uint64_t(i) * 12;
        if (at + 12 > b.size()) return 0;
        if (t.U16(size_t(at)) != 0x0112) continue;
        const uint32_t type = t.U16(size_t(at) + 2), count = t.U32(size_t(at) + 4);
        // The first orientation entry decides; a later duplicate is not looked at.
        if (count != 1) return 0;
        // SHORT as the standard has it; LONG from writers that got the type wrong.
        const uint32_t v = type == 3   ? t.U16(size_t(at) + 8)
                           : type == 4 ? t.U32(size_t(at) + 8)
                                       : 0;
        return v >= 1 && v <= 8 ? int(v) : 0;
    }
    return 0;
}

int App1Orientation(std::span<const uint8_t> app1) {
    if (!HasBytes(app1, 0, std::string_view("Exif\0\0", 6))) return 0;
    return ExifOrientation(app1.subspan(6));
}

std::span<const uint8_t> ExifThumbnail(std::span<const uint8_t> b) {
    Tiff t{b, false};
    if (HasBytes(b, 0, std::string_view("MM\0*", 4)))
        t.big = true;
    else if (!HasBytes(b, 0, std::string_view("II*\0", 4)))
        return {};
    const uint64_t ifd0 = t.U32(4);
    if (ifd0 < 8 || ifd0 + 2 > b.size()) return {};
    // The link to the second directory follows the last entry: a directory at 8 with 10 entries
    // has it at 130.
    const uint64_t next = ifd0 + 2 + uint64_t(t.U16(size_t(ifd0))) * 12;
    if (next + 4 > b.size()) return {};
    const uint64_t ifd1 = t.U32(size_t(next));
    // A link of 0 means no second directory; a link back to the first would describe the main
    // image.
    if (ifd1 < 8 || ifd1 == ifd0 || ifd1 + 2 > b.size()) return {};
    uint64_t offset = 0, length = 0;
    const uint32_t entries = t.U16(size_t(ifd1));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t at = ifd1 + 2 + uint64_t(i) * 12;
        if (at + 12 > b.size()) return {};
        const uint32_t tag = t.U16(size_t(at)), type = t.U16(size_t(at) + 2);
        const uint64_t v = type == 3   ? t.U16(size_t(at) + 8)
                           : type == 4 ? t.U32(size_t(at) + 8)
                                       : 0;
        if (tag == 0x0201) offset = v;
        if (tag == 0x0202) length = v;
    }
    // Offset is checked first, so the subtraction cannot wrap. The result is a view into b and is
    // valid only while those bytes are.
    if (offset == 0 || length == 0 || offset > b.size() || length > b.size() - offset) return {};
    return b.subspan(size_t(offset), size_t(length));
}

std::span<const uint8_t> App1Thumbnail(std::span<const uint8_t> app1) {
    if (!HasBytes(app1, 0, std::string_view("Exif\0\0", 6))) return {};
    return ExifThumbnail(app1.subspan(6));
}

WebpMetadata ReadWebpMetadata(const ReadAt& read, uint64_t size) {
    WebpMetadata m;
    uint8_t head[30] = {};
    const size_t got = read(0, head, sizeof head);
    const std::span<const uint8_t> h(head, got);
    if (!HasBytes(h, 0, "RIFF") || !HasBytes(h, 8, "WEBP") || !HasBytes(h, 12, "VP8X")) return m;
    const uint8_t flags = h.size() > 20 ? h[20] : 0;
    const bool hasIcc = flags & 0x20, hasExif = flags & 0x08;
    if (!hasIcc && !hasExif) return m;
    // The RIFF size counts from byte 8; a file shorter than it claims is read as far as it goes.
    const uint64_t end = std::min<uint64_t>(size, uint64_t(Le32(h, 4)) + 8);
    uint64_t at = 12;
    while (at + 8 <= end) {
        uint8_t ch[8];
        if (read(at, ch, 8) != 8) break;
        const std::span<const uint8_t> c(ch, 8);
        const uint64_t len = Le32(c, 4);
        const uint64_t body = at + 8;
        // The first ICCP chunk with a payload wins, while EXIF chunks are tried until one gives an
        // orientation.
        const bool icc = hasIcc && HasBytes(c, 0, "ICCP") && m.icc.empty();
        const bool exif = hasExif && HasBytes(c, 0, "EXIF") && m.orientation == 0;
        // An empty chunk says nothing (and has no bytes to read).
        if ((icc || exif) && len > 0 && len <= kMaxMetadataBytes && body + len <= end) {
            std::vector<uint8_t> payload(static_cast<size_t>(len));
            // A short read ends the walk but keeps what earlier chunks gave.
            if (read(body, payload.data(), payload.size()) != payload.size()) break;
            if (icc) m.icc = std::move(payload);
            // Some writers put JPEG's "Exif\0\0" in front of the TIFF data.
            if (exif) {
                const int o = ExifOrientation(payload);
                m.orientation = o != 0 ? o : App1Orientation(payload);
            }
        }
        // A payload of 5 bytes moves on by 8 + 5 + 1 = 14.
        at = body + len + (len & 1); // chunks are padded to an even size
    }
    return m;
}

} // namespace readers
