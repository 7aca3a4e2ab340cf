// Wireless bitmaps, through Qt's plug-in in a child (QtPluginReader.h).

#include "../MemoryBudget.h"
#include "QtPluginReader.h"

namespace readers {

namespace {

// A WBMP multi-byte integer: 7 bits a byte, high bit set on all but the last.
bool WbmpInt(std::span<const uint8_t> h, size_t& at, uint64_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= h.size()) return false;
        const uint8_t b = h[at++];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

bool IsWbmp(std::span<const uint8_t> h) {
    // Type 0 and a zero fixed header, then width and height. The format has no signature,
    // so a file that fits in the head must also have exactly the size those imply.
    if (h.size() < 4 || h[0] != 0 || h[1] != 0) return false;
    size_t at = 2;
    uint64_t w = 0, ht = 0;
    if (!WbmpInt(h, at, w) || !WbmpInt(h, at, ht) || w == 0 || ht == 0) return false;
    const uint64_t bytes = at + (w + 7) / 8 * ht;
    return h.size() < kHeaderBytes ? bytes == h.size() : bytes > kHeaderBytes;
}

class WbmpReader : public QtPluginReader {
public:
    explicit WbmpReader(FormatRow row) : QtPluginReader(std::move(row), "wbmp", IsWbmp) {}
    int ContentRank() const override { return 2; }

protected:
    // Qt reads rows past the end of a short file as blank; a shorter file is damaged.
    void CheckFile(const TImageSource& file) const override {
        const std::span<const uint8_t> head = file.head;
        size_t at = 2;
        uint64_t dims[2] = {0, 0};
        for (uint64_t& v : dims) {
            for (int i = 0; i < 4 && at < head.size(); ++i) {
                const uint8_t b = head[at++];
                v = v << 7 | (b & 0x7F);
                if (!(b & 0x80)) break;
            }
        }
        CheckImageBudget(Name(), int64_t(dims[0]), int64_t(dims[1]), 1);
        const uint64_t need = at + (dims[0] + 7) / 8 * dims[1];
        if (uint64_t(file.size) < need)
            ThrowCorrupt(Name(), "the file holds " + std::to_string(file.size) + " bytes of the " +
                                     std::to_string(need) + " its " + std::to_string(dims[0]) +
                                     " x " + std::to_string(dims[1]) + " pixels need");
    }
};

} // namespace

std::unique_ptr<ImageReader> MakeWbmpReader(FormatRow row) {
    return std::make_unique<WbmpReader>(std::move(row));
}

} // namespace readers
