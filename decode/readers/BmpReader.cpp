#include "Bmp.h"

#include "../MemoryBudget.h"
#include "../Progress.h"
#include "ReaderSupport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace readers {

namespace {

const std::string kBmp = "BMP";
constexpr size_t kFileHeader = 14;

// After parsing, Plain means a palette image or 24 bits: uncompressed 16 and 32-bit pixels are
// given their usual masks and become Fields.
enum class Coding { Plain, Rle8, Rle4, Fields };

// One bit field: where it lies in the pixel value and its 8-bit value for each field value
// (a table for fields up to 16 bits wide, arithmetic beyond).
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0; // mask >> shift; 0 for an absent field
    std::vector<uint8_t> table;

    explicit Field(uint32_t m = 0) : mask(m) {
        // An absent field stops here: countr_zero(0) is 32, and a shift by 32 is undefined. max
        // stays 0, which makes Of return 0 before Scale can divide by it.
        if (m == 0) return;
        // 0x7C00 gives shift 10 and max 31; the field value 16 then scales to (16 * 255 + 15) / 31
        // = 132.
        shift = std::countr_zero(m);
        max = m >> shift;
        if (max <= 0xFFFF) {
            table.resize(size_t(max) + 1);
            for (uint32_t v = 0; v <= max; ++v)
                table[v] = Scale(v);
        }
    }
    uint8_t Scale(uint32_t v) const { return uint8_t((uint64_t(v) * 255 + max / 2) / max); }
    uint8_t Of(uint32_t pixel) const {
        if (max == 0) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        return table.empty() ? Scale(v) : table[v];
    }
};

struct BmpHeader {
    int width = 0, height = 0;
    bool topDown = false;
    int bits = 0;
    Coding coding = Coding::Plain;
    uint32_t masks[4] = {}; // red, green, blue, alpha (fields only)
    bool alpha = false;
    uint64_t dataOffset = 0;
    size_t stride = 0; // bytes of one stored row, a multiple of 4
    std::array<TRGB24, 256> palette{};
    // File row r (in storage order) is bitmap row Row(r).
    int Row(int r) const { return topDown ? r : height - 1 - r; }
};

std::string Hex(uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int i = 28; i >= 0; i -= 4)
        s += digits[(v >> i) & 15];
    return s;
}

// The coding the header's compression names, and for bit fields their masks. Returns where the
// palette starts (after the masks that follow a 40-byte header).
uint64_t ReadCoding(std::span<const uint8_t> h, uint32_t infoSize, uint32_t compression,
                    BmpHeader& b) {
    const bool os2 = infoSize == 16 || infoSize == 64;
    uint64_t paletteAt = kFileHeader + infoSize;
    switch (compression) {
    case 0:
        b.coding = Coding::Plain;
        break;
    case 1:
        b.coding = Coding::Rle8;
        break;
    case 2:
        b.coding = Coding::Rle4;
        break;
    case 3:
    case 6:
        if (os2)
            ThrowUnsupported(compression == 3 ? "A BMP image in OS/2 Huffman coding"
                                              : "A BMP image of an unknown OS/2 coding");
        b.coding = Coding::Fields;
        if (infoSize == 40) {
            const int n = compression == 6 ? 4 : 3;
            if (h.size() < paletteAt + 4 * size_t(n))
                ThrowCorrupt(kBmp, "the colour masks are missing");
            for (int i = 0; i < n; ++i)
                b.masks[i] = Le32(h, paletteAt + 4 * size_t(i));
            paletteAt += 4 * uint64_t(n);
        } else {
            for (int i = 0; i < 4; ++i)
                b.masks[i] = infoSize >= 56 || i < 3 ? Le32(h, 54 + 4 * size_t(i)) : 0;
        }
        b.alpha = b.masks[3] != 0;
        break;
    case 4:
        if (os2) ThrowUnsupported("A BMP image in OS/2 RLE24 coding");
        ThrowUnsupported("A BMP file holding a JPEG image");
    case 5:
        ThrowUnsupported("A BMP file holding a PNG image");
    case 11:
    case 12:
    case 13:
        ThrowUnsupported("A CMYK BMP image");
    default:
        ThrowCorrupt(kBmp,
                     "the header gives the unknown compression " + std::to_string(compression));
    }
    return paletteAt;
}

// The bits per pixel against the coding; each bit field one run of bits inside the pixel; 16-
// and 32-bit pixels without fields get the fields Windows gives them.
void CheckBitsAndFields(BmpHeader& b) {
    const int bits = b.bits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        ThrowCorrupt(kBmp, "the header gives " + std::to_string(bits) + " bits per pixel");
    if ((b.coding == Coding::Rle8 && bits != 8) || (b.coding == Coding::Rle4 && bits != 4))
        ThrowCorrupt(kBmp, "RLE" + std::to_string(b.coding == Coding::Rle8 ? 8 : 4) +
                               " compression with " + std::to_string(bits) + " bits per pixel");
    if (b.coding == Coding::Fields) {
        if (bits < 16)
            ThrowCorrupt(kBmp, "bit fields with " + std::to_string(bits) + " bits per pixel");
        static const char* names[] = {"red", "green", "blue", "alpha"};
        for (int i = 0; i < 4; ++i) {
            const uint32_t m = b.masks[i];
            if (m == 0) continue;
            const uint32_t run = m >> std::countr_zero(m);
            if ((run & (run + 1)) != 0)
                ThrowCorrupt(kBmp, std::string("the ") + names[i] + " mask " + Hex(m) +
                                       " is not one run of bits");
            if (bits < 32 && (m >> bits) != 0)
                ThrowCorrupt(kBmp, std::string("the ") + names[i] + " mask " + Hex(m) +
                                       " does not fit in " + std::to_string(bits) + "-bit pixels");
        }
    } else if (bits == 16) {
        b.masks[0] = 0x7C00, b.masks[1] = 0x03E0, b.masks[2] = 0x001F;
        b.coding = Coding::Fields;
    } else if (bits == 32) {
        b.masks[0] = 0xFF0000, b.masks[1] = 0xFF00, b.masks[2] = 0xFF;
        b.coding = Coding::Fields;
    }
}

// The palette's entries that the header holds before the pixel data begins.
void ReadPalette(std::span<const uint8_t> h, bool core, uint32_t colours, uint64_t paletteAt,
                 BmpHeader& b) {
    const size_t entry = core ? 3 : 4;
    uint64_t n = colours == 0 || colours > (1u << b.bits) ? (1u << b.bits) : colours;
    n = std::min<uint64_t>(n, (b.dataOffset - paletteAt) / entry);
    n = std::min<uint64_t>(n, (h.size() - std::min<uint64_t>(h.size(), paletteAt)) / entry);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = size_t(paletteAt) + entry * i;
        b.palette[i] = TRGB24{h[at], h[at + 1], h[at + 2]};
    }
}

// Everything the first bytes say, checked; nothing the size of the image is allocated.
BmpHeader ParseHeader(std::span<const uint8_t> h, uint64_t fileSize) {
    if (!IsBmp(h)) throw ENotMyFormat();
    const uint32_t infoSize = Le32(h, 14);
    if (h.size() < kFileHeader + infoSize)
        ThrowCorrupt(kBmp, "the header ends after " + std::to_string(h.size()) + " bytes");
    const bool core = infoSize == 12;
    BmpHeader b;
    int64_t width = 0, height = 0;
    uint32_t planes = 0, compression = 0, colours = 0;
    if (core) {
        width = Le16(h, 18);
        height = Le16(h, 20);
        planes = Le16(h, 22);
        b.bits = int(Le16(h, 24));
    } else {
        width = int32_t(Le32(h, 18));
        height = int32_t(Le32(h, 22));
        planes = Le16(h, 26);
        b.bits = int(Le16(h, 28));
        if (infoSize >= 40) {
            compression = Le32(h, 30);
            colours = Le32(h, 46);
        }
    }
    if (height < 0) {
        b.topDown = true;
        height = -height;
    }
    if (planes != 1)
        ThrowCorrupt(kBmp, "the header gives " + std::to_string(planes) + " planes, not 1");

    const uint64_t paletteAt = ReadCoding(h, infoSize, compression, b);
    CheckBitsAndFields(b);
    CheckImageBudget(kBmp, width, height, b.bits <= 8 ? 1 : b.alpha ? 4 : 3);
    b.width = int(width);
    b.height = int(height);

    b.dataOffset = Le32(h, 10);
    if (b.dataOffset < paletteAt)
        ThrowCorrupt(kBmp, "the pixel data starts at byte " + std::to_string(b.dataOffset) +
                               ", inside the header");
    if (b.dataOffset >= fileSize)
        ThrowCorrupt(kBmp, "the pixel data starts at byte " + std::to_string(b.dataOffset) +
                               ", past the end of the file of " + std::to_string(fileSize) +
                               " bytes");
    if (b.bits <= 8) ReadPalette(h, core, colours, paletteAt, b);

    b.stride = size_t((uint64_t(b.width) * uint64_t(b.bits) + 31) / 32 * 4);
    // The densest coding is RLE, 255 pixels in 2 bytes: data that could not hold the image
    // even so is not an image of this size, however it is coded.
    const uint64_t dataBytes = fileSize - b.dataOffset;
    if (uint64_t(b.width) * uint64_t(b.height) * 2 > dataBytes * 255)
        ThrowCorrupt(kBmp, "its " + std::to_string(dataBytes) +
                               " bytes of pixel data cannot hold " + std::to_string(b.width) +
                               " x " + std::to_string(b.height) + " pixels");
    return b;
}

// All 256 entries must match, so a grey palette that was cut short, its tail black, stays a
// palette image.
bool IsGreyRamp(const std::array<TRGB24, 256>& p) {
    for (size_t i = 0; i < 256; ++i)
        if (p[i].r != i || p[i].g != i || p[i].b != i) return false;
    return true;
}

// Sets inverted when the first colour is white and the second black: ie1g shows 0 as black, so
// DecodeRow has to flip the bits. A 1-bit image in other colours becomes ie8p.
TIEPixelFormat OutputFormat(const BmpHeader& b, bool& inverted) {
    inverted = false;
    if (b.bits > 8) return TIEPixelFormat::ie24RGB;
    const TRGB24 black{0, 0, 0}, white{255, 255, 255};
    if (b.bits == 1) {
        if (b.palette[0] == black && b.palette[1] == white) return TIEPixelFormat::ie1g;
        if (b.palette[0] == white && b.palette[1] == black) {
            inverted = true;
            return TIEPixelFormat::ie1g;
        }
    }
    if (b.bits == 8 && IsGreyRamp(b.palette)) return TIEPixelFormat::ie8g;
    return TIEPixelFormat::ie8p;
}

// One stored row (stride bytes, zero past the end of the data) into bitmap row dst.
void DecodeRow(const BmpHeader& b, TIEPixelFormat pf, bool inverted,
               const std::array<Field, 4>& fields, const uint8_t* src, uint8_t* dst,
               uint8_t* alpha) {
    const size_t w = size_t(b.width);
    if (pf == TIEPixelFormat::ie1g) {
        // For a width of 10, n is 2 and the last byte is masked with 0xC0, which keeps its top two
        // bits.
        const size_t n = (w + 7) / 8;
        for (size_t i = 0; i < n; ++i)
            dst[i] = inverted ? uint8_t(~src[i]) : src[i];
        // Bits past the width are whatever the file had; cleared so equal images compare equal.
        if (w % 8 != 0) dst[n - 1] &= uint8_t(0xFF << (8 - w % 8));
        return;
    }
    if (b.bits <= 8) {
        const int bits = b.bits, per = 8 / bits, mask = (1 << bits) - 1;
        if (bits == 8) {
            std::memcpy(dst, src, w);
            return;
        }
        for (size_t x = 0; x < w; ++x) {
            // The leftmost pixel is in the high bits: with 4 bits, x = 0 shifts by 8 - 4 * 1 = 4
            // and x = 1 by 0.
            const int shift = 8 - bits * (int(x % size_t(per)) + 1);
            dst[x] = uint8_t((src[x / size_t(per)] >> shift) & mask);
        }
        return;
    }
    if (b.coding == Coding::Plain) { // 24 bits: blue, green, red as the bitmap keeps them
        std::memcpy(dst, src, 3 * w);
        return;
    }
    const size_t bytes = size_t(b.bits / 8);
    for (size_t x = 0; x < w; ++x, src += bytes) {
        // Little-endian, put together byte by byte. Fields needs at least 16 bits, so two bytes
        // are there in every case; reading more than the pixel has could run past the end of the
        // row.
        uint32_t v = src[0] | uint32_t(src[1]) << 8;
        if (bytes >= 3) v |= uint32_t(src[2]) << 16;
        if (bytes == 4) v |= uint32_t(src[3]) << 24;
        dst[3 * x] = fields[2].Of(v);
        dst[3 * x + 1] = fields[1].Of(v);
        dst[3 * x + 2] = fields[0].Of(v);
        if (alpha) alpha[x] = fields[3].Of(v);
    }
}

// RLE8 and RLE4 into an ie8p or ie8g bitmap whose pixels are all 0.
void DecodeRle(const BmpHeader& b, std::span<const uint8_t> data, TIEBitmap& bmp) {
    const bool rle4 = b.coding == Coding::Rle4;
    const size_t w = size_t(b.width);
    const size_t h = size_t(b.height);
    size_t x = 0, r = 0, at = 0;
    uint8_t* row = bmp.ScanLine(b.Row(0));
    // x may run past the width: such pixels are dropped but still counted, so a following delta
    // starts from where the data says it is.
    const auto put = [&](uint8_t v) {
        if (x < w) row[x] = v;
        ++x;
    };
    // Each command is two bytes; a lone last byte ends the picture, and so does leaving the last
    // row. Inside the loop row therefore points to a row of the bitmap.
    while (at + 2 <= data.size() && r < h) {
        const uint8_t n = data[at], v = data[at + 1];
        at += 2;
        if (n > 0) { // a run of n pixels: v, or v's two halves in turn
            if (!rle4) {
                // x < w is tested first, as w - x would wrap round.
                if (x < w) std::memset(row + x, v, std::min<size_t>(n, w - x));
                x += n;
            } else {
                for (int i = 0; i < n; ++i)
                    put(i % 2 == 0 ? uint8_t(v >> 4) : uint8_t(v & 15));
            }
            continue;
        }
        if (v == 0 || v == 2) { // end of line, or a delta of (dx, dy)
            size_t dx = 0, dy = 1;
            if (v == 2) {
                if (at + 2 > data.size()) break;
                // A delta is relative to the current pixel and may have dy = 0, which stays on the
                // row; an end of line goes to column 0 of the next.
                dx = x + data[at];
                dy = data[at + 1];
                at += 2;
            }
            x = dx;
            // Compares blocks of 256 rows instead of testing r % 256, because a delta can jump
            // over the multiple: from row 250 by 10 to 260 goes from block 0 to block 1 and
            // reports.
            if ((r + dy) / 256 != r / 256) ReportRows(int64_t(std::min(r + dy, h)), int64_t(h));
            r += dy;
            if (r < h) row = bmp.ScanLine(b.Row(int(r)));
            continue;
        }
        if (v == 1) break; // end of bitmap
        // Absolute: v pixels as they are, padded to a whole number of 16-bit words.
        const size_t bytes = rle4 ? (size_t(v) + 1) / 2 : v;
        // The data may end inside the literal pixels: those that exist are still written, and at
        // then moves past the end, which stops the loop.
        const size_t have = std::min(bytes, data.size() - at);
        for (size_t i = 0; i < have; ++i) {
            const uint8_t c = data[at + i];
            if (!rle4) {
                put(c);
            } else {
                put(uint8_t(c >> 4));
                // An odd count leaves the last low half unused: v = 5 takes 3 bytes, plus one of
                // padding, and the sixth half is dropped.
                if (2 * i + 1 < v) put(uint8_t(c & 15));
            }
        }
        at += bytes + (bytes & 1);
    }
}

} // namespace

bool IsBmp(std::span<const uint8_t> h) {
    if (!HasBytes(h, 0, "BM")) return false;
    const uint32_t info = Le32(h, 14);
    return info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 ||
           info == 108 || info == 124;
}

uint64_t BmpBytesNeeded(std::span<const uint8_t> head, uint64_t fileSize) {
    const BmpHeader b = ParseHeader(head, fileSize);
    // How long RLE data is shows only while decoding, so all of the file is asked for.
    if (b.coding == Coding::Rle8 || b.coding == Coding::Rle4) return fileSize;
    // A file cut to this length still passes the parse in DecodeBmp: complete rows hold far more
    // bytes than the RLE bound asks for.
    return std::min(fileSize, b.dataOffset + uint64_t(b.stride) * uint64_t(b.height));
}

void DecodeBmp(std::span<const uint8_t> file, TIEBitmap& out) {
    const BmpHeader b = ParseHeader(file, file.size());
    bool inverted = false;
    const TIEPixelFormat pf = OutputFormat(b, inverted);
    TIEBitmap bmp(b.width, b.height, pf);
    if (pf == TIEPixelFormat::ie8p) bmp.Palette() = b.palette;
    if (b.alpha) bmp.AddAlphaChannel();
    const std::span<const uint8_t> data = file.subspan(size_t(b.dataOffset));

    if (b.coding == Coding::Rle8 || b.coding == Coding::Rle4) {
        for (int y = 0; y < b.height; ++y)
            std::memset(bmp.ScanLine(y), 0, bmp.RowLen());
        DecodeRle(b, data, bmp);
        out = std::move(bmp);
        return;
    }

    std::array<Field, 4> fields;
    if (b.coding == Coding::Fields)
        for (int i = 0; i < 4; ++i)
            fields[size_t(i)] = Field(b.masks[i]);
    // The rows a truncated file lacks decode from zeros, like the rest of its last row.
    std::vector<uint8_t> partial(b.stride);
    for (int r = 0; r < b.height; ++r) {
        const size_t at = size_t(r) * b.stride;
        const uint8_t* src = data.data() + std::min(at, data.size());
        // With a stride of 16 and 40 bytes of data, row 2 starts at 32 and gets 8 bytes and 8
        // zeros, and row 3 gets zeros alone.
        if (at + b.stride > data.size()) {
            std::fill(partial.begin(), partial.end(), 0);
            if (at < data.size()) std::memcpy(partial.data(), src, data.size() - at);
            src = partial.data();
        }
        if (r % 256 == 0) ReportRows(r, b.height);
        const int y = b.Row(r);
        DecodeRow(b, pf, inverted, fields, src, bmp.ScanLine(y),
                  b.alpha ? bmp.AlphaScanLine(y) : nullptr);
    }
    // Writers that fill the alpha field with zeros mean no alpha: an image that shows nothing.
    if (b.alpha) {
        bool none = true;
        for (int y = 0; y < b.height && none; ++y) {
            const uint8_t* a = bmp.AlphaScanLine(y);
            none = std::all_of(a, a + b.width, [](uint8_t v) { return v == 0; });
        }
        if (none) bmp.RemoveAlphaChannel();
    }
    out = std::move(bmp);
}

namespace {

class BmpReader : public ImageReader {
public:
    using ImageReader::ImageReader;
    bool CheckContent(std::span<const uint8_t> head) const override { return IsBmp(head); }
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        if (!IsBmp(file.head)) throw ENotMyFormat();
        if (file.size <= 0) ThrowCorrupt(kBmp, "the file could not be read");
        // The header and the budget before the file is read whole.
        const uint64_t needed = BmpBytesNeeded(file.head, uint64_t(file.size));
        std::vector<uint8_t> bytes(static_cast<size_t>(needed));
        if (!ReadInPieces(file, 0, bytes.data(), bytes.size()))
            ThrowCorrupt(kBmp, "the file could not be read");
        DecodeBmp(bytes, out);
    }
};

} // namespace

std::unique_ptr<ImageReader> MakeBmpReader(FormatRow row) {
    return std::make_unique<BmpReader>(std::move(row));
}

} // namespace readers
