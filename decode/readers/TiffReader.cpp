// TIFF, through OpenImageIO's plug-in in a child (OiioReader.h).

#include "OiioReader.h"

#include <algorithm>
#include <vector>

namespace readers {

namespace {

using Head = std::span<const uint8_t>;

bool IsTiff(Head h) {
    return HasBytes(h, 0, std::string_view("II*\0", 4)) ||
           HasBytes(h, 0, std::string_view("MM\0*", 4)) ||
           HasBytes(h, 0, std::string_view("II+\0", 4)) ||
           HasBytes(h, 0, std::string_view("MM\0+", 4));
}

// The first directory of a TIFF or BigTIFF file, which may lie anywhere in the file. Some
// plug-ins refuse a huge image while opening it with a message that does not name its size.
ClaimedSize Claimed(const TImageSource& file) {
    uint8_t hd[16] = {};
    if (ReadFileAt(file, 0, hd, sizeof hd) < 8) return {};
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
    if (ifd > uint64_t(INT64_MAX)) return {};
    std::vector<uint8_t> dir(countBytes + kMaxEntries * entryBytes);
    dir.resize(ReadFileAt(file, ifd, dir.data(), dir.size()));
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
            if (tag == 258 && at < uint64_t(INT64_MAX) && ReadFileAt(file, at, first, 2) == 2)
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
        c.leastFileBytes = 8 + CeilBytes(uint64_t(w), uint64_t(ht),
                                         std::max<uint64_t>(bits, 1) * samples, 8 * ratio);
    return c;
}

} // namespace

std::unique_ptr<ImageReader> MakeTiffReader(FormatRow row) {
    OiioFormat f{"tiff", IsTiff};
    f.claimed = Claimed;
    f.meaning = OiioMeaning::Tags;
    f.reduced = OiioReduced::LevelsAndPages;
    f.separatedAsStored = true;
    f.precise = true;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
