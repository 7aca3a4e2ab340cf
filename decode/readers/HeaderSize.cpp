// The dimensions that image headers claim, read by us before the decoder sees the file. Some of
// OpenImageIO's plug-ins refuse a huge image while opening it with a message that does not name
// its size (TIFF) or allocate for it before we could check (GIF, WebP, progressive JPEG).

#include "ReaderSupport.h"

#include <algorithm>
#include <cctype>

namespace readers {

namespace {

using Head = std::span<const uint8_t>;

inline uint32_t Be16(Head b, size_t at) {
    return at + 2 <= b.size() ? uint32_t(b[at]) << 8 | b[at + 1] : 0;
}
inline uint32_t Be32(Head b, size_t at) {
    return at + 4 <= b.size() ? Be16(b, at) << 16 | Be16(b, at + 2) : 0;
}

// ceil(a * b * c / d) (d > 0), saturated at 2^64 - 1.
uint64_t Bytes(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    constexpr uint64_t kCap = uint64_t(1) << 40;
    const unsigned __int128 n =
        (unsigned __int128)std::min(a, kCap) * std::min(b, kCap) * std::min(c, uint64_t(1) << 20);
    return uint64_t(std::min<unsigned __int128>((n + d - 1) / d, UINT64_MAX));
}

ClaimedSize Png(Head h) {
    if (h.size() < 26 || !HasBytes(h, 12, "IHDR")) return {};
    static constexpr int kChannels[7] = {1, 1, 3, 1, 2, 1, 4}; // by colour type
    const uint8_t type = h[25];
    const int channels = type < 7 ? kChannels[type] : 1;
    ClaimedSize c{true, Be32(h, 16), Be32(h, 20), channels, h.size() > 28 && h[28] == 0};
    // Every pixel's bits (as stored: a palette index is one sample) come out of deflate, which
    // expands at most 1032 times; interlacing and filters only add bytes.
    c.leastFileBytes = 33 + Bytes(uint64_t(c.width), uint64_t(c.height),
                                  uint64_t(h[24]) * uint64_t(channels), 8 * 1033);
    return c;
}

// The frame header (SOFn), after segments that may be far longer than the head (Exif with
// its thumbnail), so from the file.
ClaimedSize Jpeg(const QString& path) {
    UniqueFile f = OpenForReading(path, "JPEG");
    uint8_t b[8];
    if (std::fread(b, 1, 2, f.get()) < 2 || b[0] != 0xFF || b[1] != 0xD8) return {};
    for (int segments = 0; segments < 1024; ++segments) {
        if (std::fread(b, 1, 2, f.get()) < 2 || b[0] != 0xFF) return {};
        while (b[1] == 0xFF) // fill bytes
            if (std::fread(b + 1, 1, 1, f.get()) < 1) return {};
        const uint8_t m = b[1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue; // no length
        if (m == 0xD9 || m == 0xDA) return {};               // image data before any frame
        if (std::fread(b, 1, 2, f.get()) < 2) return {};
        const uint32_t length = Be16(Head(b, 2), 0);
        if (length < 2) return {};
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (std::fread(b, 1, 6, f.get()) < 6) return {};
            const Head sof(b, 6); // precision, height, width, components
            if (Be16(sof, 1) == 0 || Be16(sof, 3) == 0) return {}; // height in a later DNL
            // Baseline and extended sequential; progressive frames are held whole.
            const bool sequential = m == 0xC0 || m == 0xC1 || m == 0xC9;
            return ClaimedSize{true, Be16(sof, 3), Be16(sof, 1), sof[5] >= 3 ? 3 : 1, sequential};
        }
        if (std::fseek(f.get(), long(length) - 2, SEEK_CUR) != 0) return {};
    }
    return {};
}

ClaimedSize Targa(Head h) {
    if (h.size() < 18) return {};
    ClaimedSize c{true, Le16(h, 12), Le16(h, 14), 1};
    const uint64_t pixelBytes = (uint64_t(h[16]) + 7) / 8, pixels = uint64_t(c.width) * c.height;
    // Run-length packets: a byte and one pixel for up to 128 pixels.
    c.leastFileBytes =
        18 + (h[2] & 8 ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes);
    return c;
}

// Magic, then width and height as decimal numbers, with white space and comments between.
ClaimedSize Pnm(Head h) {
    size_t at = 2;
    int64_t dims[2] = {0, 0};
    for (int64_t& v : dims) {
        while (at < h.size() && (std::isspace(h[at]) || h[at] == '#')) {
            if (h[at] == '#')
                while (at < h.size() && h[at] != '\n')
                    ++at;
            else
                ++at;
        }
        const size_t start = at;
        while (at < h.size() && std::isdigit(h[at]) && at - start < 12)
            v = v * 10 + (h[at++] - '0');
        if (at == start || at >= h.size() || std::isdigit(h[at])) return {};
    }
    ClaimedSize c{true, dims[0], dims[1], h[1] == '3' || h[1] == '6' ? 3 : 1};
    // At least a byte a sample (a character, for the text forms), eight pixels a byte in P4.
    c.leastFileBytes = h[1] == '4' ? Bytes(uint64_t(c.width), 1, 1, 8) * uint64_t(c.height)
                                   : uint64_t(c.width) * uint64_t(c.height) * uint64_t(c.channels);
    return c;
}

ClaimedSize Psd(Head h) {
    if (h.size() < 26) return {};
    ClaimedSize c{true, Be32(h, 18), Be32(h, 14), 1};
    // The merged image, raw or PackBits (two bytes for up to 128), channel after channel.
    c.leastFileBytes =
        26 + Bytes(uint64_t(c.width), uint64_t(c.height),
                   uint64_t(Be16(h, 12)) * std::min<uint64_t>(Be16(h, 22), 32), 8 * 64);
    return c;
}

ClaimedSize Dds(Head h) {
    if (h.size() < 20) return {};
    ClaimedSize c{true, Le32(h, 16), Le32(h, 12), 1};
    // No surface format takes less than a bit a pixel.
    c.leastFileBytes = 128 + Bytes(uint64_t(c.width), uint64_t(c.height), 1, 8);
    return c;
}

// The logical screen, which the decoder allocates (as RGBA) whatever the frames' sizes.
ClaimedSize Gif(Head h) {
    if (h.size() < 10) return {};
    return ClaimedSize{true, Le16(h, 6), Le16(h, 8), 4};
}

ClaimedSize Webp(Head h) {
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

// The first directory of a TIFF or BigTIFF file, which may lie anywhere in the file.
ClaimedSize Tiff(const QString& path) {
    UniqueFile f = OpenForReading(path, "TIFF");
    uint8_t hd[16] = {};
    if (std::fread(hd, 1, sizeof hd, f.get()) < 8) return {};
    const Head head(hd, sizeof hd);
    const bool be = hd[0] == 'M';
    const auto u16 = [be](Head b, size_t at) { return be ? Be16(b, at) : Le16(b, at); };
    const auto u32 = [&](Head b, size_t at) { return be ? Be32(b, at) : Le32(b, at); };
    const auto u64 = [&](Head b, size_t at) {
        const uint64_t a = u32(b, at), c = u32(b, at + 4);
        return be ? a << 32 | c : c << 32 | a;
    };
    const bool big = u16(head, 2) == 43;
    const uint64_t ifd = big ? u64(head, 8) : u32(head, 4);
    const size_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12;
    constexpr uint64_t kMaxEntries = 1024; // more than any real directory has
    if (ifd > uint64_t(INT64_MAX) || std::fseek(f.get(), long(ifd), SEEK_SET) != 0) return {};
    std::vector<uint8_t> dir(countBytes + kMaxEntries * entryBytes);
    dir.resize(std::fread(dir.data(), 1, dir.size(), f.get()));
    const Head d(dir);
    if (d.size() < countBytes) return {};
    const uint64_t n = std::min(big ? u64(d, 0) : u16(d, 0), kMaxEntries);
    int64_t w = -1, ht = -1;
    uint64_t samples = 1, photometric = 1, compression = 1, bits = 1;
    for (uint64_t i = 0; i < n; ++i) {
        const size_t e = countBytes + size_t(i) * entryBytes;
        if (e + entryBytes > d.size()) break;
        const uint32_t tag = u16(d, e), type = u16(d, e + 2);
        const size_t value = e + (big ? 12 : 8);
        uint64_t v = 0;
        const uint64_t count = big ? u64(d, e + 4) : u32(d, e + 4);
        if (type == 3 && count * 2 > (big ? 8u : 4u)) { // SHORTs elsewhere: the first one
            const uint64_t at = big ? u64(d, value) : u32(d, value);
            uint8_t first[2] = {};
            if (tag == 258 && at < uint64_t(INT64_MAX) &&
                std::fseek(f.get(), long(at), SEEK_SET) == 0 &&
                std::fread(first, 1, 2, f.get()) == 2)
                bits = u16(Head(first, 2), 0);
            continue;
        }
        if (type == 3) // SHORT
            v = u16(d, value);
        else if (type == 4) // LONG
            v = u32(d, value);
        else if (type == 16) // LONG8
            v = u64(d, value);
        else
            continue;
        if (tag == 256) w = int64_t(std::min<uint64_t>(v, INT64_MAX));
        if (tag == 257) ht = int64_t(std::min<uint64_t>(v, INT64_MAX));
        if (tag == 262) photometric = v;
        if (tag == 277) samples = v;
        if (tag == 258) bits = v;
        if (tag == 259) compression = v;
    }
    if (w < 0 || ht < 0) return {};
    const int channels = samples >= 3 || photometric == 3 ? 3 : samples == 2 ? 2 : 1;
    ClaimedSize c{true, w, ht, channels};
    // The largest expansion of the codings whose worst case is known: none, PackBits (two
    // bytes for 128), deflate (1032:1) and LZW (a 12-bit code for at most 4096 bytes).
    uint64_t ratio = 0;
    if (compression == 1) ratio = 1;
    if (compression == 32773) ratio = 64;
    if (compression == 8 || compression == 32946) ratio = 1033;
    if (compression == 5) ratio = 2731;
    if (ratio > 0)
        c.leastFileBytes =
            8 + Bytes(uint64_t(w), uint64_t(ht), std::max<uint64_t>(bits, 1) * samples, 8 * ratio);
    return c;
}

} // namespace

ClaimedSize HeaderSize(std::string_view plugin, std::span<const uint8_t> head,
                       const QString& path) {
    if (plugin == "png") return Png(head);
    if (plugin == "targa") return Targa(head);
    if (plugin == "pnm") return Pnm(head);
    if (plugin == "psd") return Psd(head);
    if (plugin == "dds") return Dds(head);
    if (plugin == "gif") return Gif(head);
    if (plugin == "webp") return Webp(head);
    if (plugin == "tiff") return Tiff(path);
    if (plugin == "jpeg") return Jpeg(path);
    return {};
}

} // namespace readers
