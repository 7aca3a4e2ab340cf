// The portable any-map formats (PBM, PGM, PPM), through OpenImageIO's plug-in in a child
// (OiioReader.h).

#include "OiioReader.h"

#include <cctype>

namespace readers {

namespace {

using Head = std::span<const uint8_t>;

bool IsPnm(Head h) {
    if (h.size() < 3 || h[0] != 'P' || h[1] < '1' || h[1] > '6') return false;
    const uint8_t c = h[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

// Magic, then width and height as decimal numbers, with white space and comments between.
ClaimedSize Claimed(const TImageSource& file) {
    const Head h = file.head;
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
    c.leastFileBytes = h[1] == '4' ? CeilBytes(uint64_t(c.width), 1, 1, 8) * uint64_t(c.height)
                                   : uint64_t(c.width) * uint64_t(c.height) * uint64_t(c.channels);
    return c;
}

} // namespace

std::unique_ptr<ImageReader> MakePnmReader(FormatRow row) {
    OiioFormat f{"pnm", IsPnm};
    f.signature = false; // the library also reads files our check does not know
    f.claimed = Claimed;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
