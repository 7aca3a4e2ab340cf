#include "Pcx.h"

#include "../MemoryBudget.h"
#include "../Progress.h"
#include "ReaderSupport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace readers {

namespace {

constexpr size_t kPcxHeader = 128;
constexpr size_t kVgaPalette = 769; // 0x0C, then 256 x (red, green, blue)

struct PcxHeader {
    int width = 0, height = 0;
    int bits = 0;   // bits per pixel in each plane
    int planes = 0; // colour planes
    size_t bytesPerLine = 0;
    bool rle = false;
    // Bytes of one decoded scan line (all planes).
    size_t LineBytes() const { return bytesPerLine * size_t(planes); }
};

const std::string kPcx = "PCX";
const std::string kDcx = "DCX";

// The standard 16-colour EGA palette, for files that carry none (version 3).
constexpr uint8_t kEgaDefault[16][3] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

// Validates the header, the memory budget and that pageBytes (the header, the pixel data and a
// palette) can hold the image the header claims; nothing is allocated here.
PcxHeader ParseHeader(std::span<const uint8_t> h, uint64_t pageBytes, const std::string& format) {
    if (!IsPcx(h)) throw ENotMyFormat();
    if (h.size() < kPcxHeader) ThrowCorrupt(kPcx, "the header is incomplete");
    PcxHeader p;
    p.rle = h[2] == 1;
    p.bits = h[3];
    p.planes = h[65];
    p.bytesPerLine = Le16(h, 66);
    const int64_t xmin = Le16(h, 4), ymin = Le16(h, 6), xmax = Le16(h, 8), ymax = Le16(h, 10);
    const int64_t w = xmax - xmin + 1, h64 = ymax - ymin + 1;
    if (w <= 0 || h64 <= 0)
        ThrowCorrupt(kPcx, "the image window " + std::to_string(xmin) + "," + std::to_string(ymin) +
                               " - " + std::to_string(xmax) + "," + std::to_string(ymax) +
                               " is empty");
    const bool supported =
        (p.planes == 1 && (p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8)) ||
        (p.bits == 1 && p.planes >= 2 && p.planes <= 4) ||
        (p.bits == 8 && (p.planes == 3 || p.planes == 4));
    if (!supported)
        ThrowUnsupported("A PCX image of " + std::to_string(p.planes) + " planes of " +
                         std::to_string(p.bits) + " bits");
    if (uint64_t(p.bytesPerLine) * 8 < uint64_t(w) * uint64_t(p.bits))
        ThrowCorrupt(kPcx, "a scan line of " + std::to_string(p.bytesPerLine) +
                               " bytes cannot hold " + std::to_string(w) + " pixels");
    CheckImageBudget(kPcx, w, h64, p.bits == 8 && p.planes >= 3 ? p.planes : 1);
    // A run of at most 63 bytes takes two bytes of data. Uncoded data cut short still opens
    // (the rest black), so it gets the same bound: a little data never claims a huge image.
    const uint64_t data = pageBytes > kPcxHeader ? pageBytes - kPcxHeader : 0;
    const uint64_t most = data / 2 * 63 + data % 2;
    if (uint64_t(p.LineBytes()) * uint64_t(h64) > most)
        ThrowCorrupt(format, "its header claims " + std::to_string(w) + " x " +
                                 std::to_string(h64) + " pixels, more than " +
                                 std::to_string(data) + " bytes of pixel data can hold");
    p.width = int(w);
    p.height = int(h64);
    return p;
}

// Run-length decoder over the pixel data; after the data ends it yields zeros.
class Unpacker {
public:
    Unpacker(std::span<const uint8_t> data, bool rle) : data_(data), rle_(rle) {}
    // Fills line; returns false when the data ended before the line was complete.
    bool Line(uint8_t* line, size_t n) {
        size_t i = 0;
        while (i < n) {
            if (run_ > 0) {
                const size_t k = std::min(size_t(run_), n - i);
                std::memset(line + i, runValue_, k);
                run_ -= int(k);
                i += k;
                continue;
            }
            if (pos_ >= data_.size()) {
                std::memset(line + i, 0, n - i);
                return false;
            }
            const uint8_t b = data_[pos_++];
            if (rle_ && (b & 0xC0) == 0xC0) {
                if (pos_ >= data_.size()) {
                    std::memset(line + i, 0, n - i);
                    return false;
                }
                run_ = b & 0x3F;
                runValue_ = data_[pos_++];
            } else {
                line[i++] = b;
            }
        }
        return true;
    }

private:
    std::span<const uint8_t> data_;
    bool rle_;
    size_t pos_ = 0;
    int run_ = 0;
    uint8_t runValue_ = 0;
};

void SetPaletteFromHeader(std::span<const uint8_t> h, TIEBitmap& bmp, int colours) {
    bool any = false;
    for (size_t i = 16; i < 16 + 48; ++i)
        any = any || h[i] != 0;
    const bool useDefault = h[1] == 3 || !any;
    for (int i = 0; i < colours; ++i) {
        const uint8_t* c = useDefault ? kEgaDefault[i] : &h[16 + 3 * size_t(i)];
        bmp.Palette()[size_t(i)] = TRGB24{c[2], c[1], c[0]};
    }
}

// Where the first page lies, from the page table at the start of the file: the offset of each
// page in turn, ended by 0. A page ends where the next one starts, or at the end of the file.
struct DcxPage {
    int64_t begin = 0, end = 0;
};
DcxPage FirstDcxPage(std::span<const uint8_t> head, int64_t fileSize) {
    const int64_t have = std::min(fileSize, int64_t(head.size()));
    if (have < 8)
        ThrowCorrupt(kDcx, "its page table ends after " +
                               std::to_string(std::max<int64_t>(have, 0)) + " bytes");
    DcxPage p;
    p.begin = Le32(head, 4);
    if (p.begin == 0) ThrowCorrupt(kDcx, "it holds no pages");
    if (p.begin < 8 || p.begin >= fileSize)
        ThrowCorrupt(kDcx, "the first page starts at " + std::to_string(p.begin) +
                               ", outside the file of " + std::to_string(fileSize) + " bytes");
    p.end = Le32(head, 8);
    if (p.end <= p.begin || p.end > fileSize) p.end = fileSize;
    return p;
}

} // namespace

void DecodePcx(std::span<const uint8_t> page, TIEBitmap& out) {
    const PcxHeader p = ParseHeader(page, page.size(), kPcx);

    // 256-colour images keep their palette in the last 769 bytes, after the pixel data.
    std::span<const uint8_t> data = page.subspan(kPcxHeader);
    std::span<const uint8_t> vga;
    if (p.bits == 8 && p.planes == 1 && data.size() >= kVgaPalette &&
        data[data.size() - kVgaPalette] == 0x0C) {
        vga = data.subspan(data.size() - kVgaPalette + 1);
        data = data.first(data.size() - kVgaPalette);
    }

    TIEPixelFormat pf = TIEPixelFormat::ie8p;
    if (p.bits == 1 && p.planes == 1)
        pf = TIEPixelFormat::ie1g;
    else if (p.planes >= 3 && p.bits == 8)
        pf = TIEPixelFormat::ie24RGB;
    else if (p.bits == 8) {
        // No palette, or a grey ramp: a grey image.
        bool grey = true;
        for (size_t i = 0; i < 256 && !vga.empty(); ++i)
            grey = grey && vga[3 * i] == i && vga[3 * i + 1] == i && vga[3 * i + 2] == i;
        if (grey) pf = TIEPixelFormat::ie8g;
    }
    TIEBitmap bmp(p.width, p.height, pf);
    if (p.planes == 4 && p.bits == 8) bmp.AddAlphaChannel();
    if (pf == TIEPixelFormat::ie8p && p.bits == 8) {
        for (size_t i = 0; i < 256; ++i)
            bmp.Palette()[i] = TRGB24{vga[3 * i + 2], vga[3 * i + 1], vga[3 * i]};
    } else if (pf == TIEPixelFormat::ie8p) {
        SetPaletteFromHeader(page, bmp, 1 << (p.bits * p.planes));
    }

    Unpacker unpack(data, p.rle);
    std::vector<uint8_t> line(p.LineBytes());
    const size_t bpl = p.bytesPerLine;
    const size_t w = size_t(p.width);
    for (int y = 0; y < p.height; ++y) {
        if (y % 256 == 0) ReportRows(y, p.height);
        const bool whole = unpack.Line(line.data(), line.size());
        uint8_t* row = bmp.ScanLine(y);
        if (pf == TIEPixelFormat::ie1g) {
            std::memcpy(row, line.data(), (w + 7) / 8);
        } else if (pf == TIEPixelFormat::ie24RGB) {
            const uint8_t* r = line.data();
            const uint8_t* g = r + bpl;
            const uint8_t* b = g + bpl;
            for (size_t x = 0; x < w; ++x) {
                row[3 * x] = b[x];
                row[3 * x + 1] = g[x];
                row[3 * x + 2] = r[x];
            }
            if (p.planes == 4) std::memcpy(bmp.AlphaScanLine(y), b + bpl, w);
        } else if (p.bits == 8) {
            std::memcpy(row, line.data(), w);
        } else if (p.planes == 1) { // 2 or 4 bits per pixel, packed
            const int per = 8 / p.bits;
            const int mask = (1 << p.bits) - 1;
            for (size_t x = 0; x < w; ++x) {
                const int shift = 8 - p.bits * (int(x % size_t(per)) + 1);
                row[x] = uint8_t((line[x / size_t(per)] >> shift) & mask);
            }
        } else { // 1 bit in each of 2-4 planes; plane k gives bit k of the index
            for (size_t x = 0; x < w; ++x) {
                uint8_t v = 0;
                for (int k = 0; k < p.planes; ++k)
                    v |= uint8_t(((line[size_t(k) * bpl + x / 8] >> (7 - x % 8)) & 1) << k);
                row[x] = v;
            }
        }
        if (!whole) {
            // The data ended in this row: every later row is as all-zero data decodes (zero
            // pixels, transparent), set at once instead of one pixel at a time.
            for (int k = y + 1; k < p.height; ++k) {
                std::memset(bmp.ScanLine(k), 0, bmp.RowLen());
                if (bmp.HasAlphaChannel()) std::memset(bmp.AlphaScanLine(k), 0, w);
            }
            break;
        }
    }
    // Bits past the width in the last byte of a 1-bit row are whatever the file had; clear
    // them so equal images compare equal.
    if (pf == TIEPixelFormat::ie1g && w % 8 != 0) {
        const uint8_t keep = uint8_t(0xFF << (8 - w % 8));
        for (int y = 0; y < p.height; ++y)
            bmp.ScanLine(y)[w / 8] &= keep;
    }
    out = std::move(bmp);
}

void DecodeDcx(std::span<const uint8_t> file, TIEBitmap& out) {
    if (!IsDcx(file)) throw ENotMyFormat();
    const DcxPage page = FirstDcxPage(file, int64_t(file.size()));
    try {
        DecodePcx(file.subspan(size_t(page.begin), size_t(page.end - page.begin)), out);
    } catch (const ENotMyFormat&) {
        ThrowCorrupt(kDcx, "its first page is not a PCX image");
    }
}

namespace {

// Reads the part of [begin, end) of file that a PCX decoder can use: the header and at most as
// much pixel data as the worst run-length coding of the header's image takes, plus the
// trailing palette. The budget is checked before the data is read.
std::vector<uint8_t> ReadPcxPage(const TImageSource& file, int64_t begin, int64_t end,
                                 const std::string& format) {
    auto readAt = [&](int64_t at, size_t n, uint8_t* dst) {
        if (at < 0 || ReadFileAt(file, uint64_t(at), dst, n) != n)
            ThrowCorrupt(format, "the file could not be read");
    };
    const size_t pageSize = size_t(end - begin);
    std::vector<uint8_t> head(std::min(pageSize, kPcxHeader));
    readAt(begin, head.size(), head.data());
    PcxHeader p;
    try {
        p = ParseHeader(head, pageSize, format);
    } catch (const ENotMyFormat&) {
        if (format == kPcx) throw;
        ThrowCorrupt(format, "its first page is not a PCX image");
    }
    const uint64_t worst =
        kPcxHeader + 2 * uint64_t(p.LineBytes()) * uint64_t(p.height) + kVgaPalette;
    std::vector<uint8_t> page;
    if (pageSize <= worst) {
        page.resize(pageSize);
        readAt(begin, pageSize, page.data());
    } else {
        // Junk after the image: keep the useful start and the palette at the very end.
        const size_t lead = size_t(worst - kVgaPalette);
        page.resize(lead + kVgaPalette);
        readAt(begin, lead, page.data());
        readAt(end - int64_t(kVgaPalette), kVgaPalette, page.data() + lead);
    }
    return page;
}

class PcxReader : public ImageReader {
public:
    using ImageReader::ImageReader;
    bool CheckContent(std::span<const uint8_t> head) const override { return IsPcx(head); }
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        if (file.size <= 0) throw ENotMyFormat();
        const std::vector<uint8_t> page = ReadPcxPage(file, 0, file.size, kPcx);
        DecodePcx(page, out);
    }
};

class DcxReader : public ImageReader {
public:
    using ImageReader::ImageReader;
    bool CheckContent(std::span<const uint8_t> head) const override { return IsDcx(head); }
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        if (!IsDcx(file.head)) throw ENotMyFormat();
        const DcxPage p = FirstDcxPage(file.head, file.size);
        const std::vector<uint8_t> page = ReadPcxPage(file, p.begin, p.end, kDcx);
        try {
            DecodePcx(page, out);
        } catch (const ENotMyFormat&) {
            ThrowCorrupt(kDcx, "its first page is not a PCX image");
        }
    }
};

} // namespace

bool IsPcx(std::span<const uint8_t> h) {
    if (h.size() < 4 || h[0] != 0x0A) return false;
    const uint8_t version = h[1], encoding = h[2], bits = h[3];
    return (version == 0 || version == 2 || version == 3 || version == 4 || version == 5) &&
           (encoding == 0 || encoding == 1) && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

bool IsDcx(std::span<const uint8_t> h) {
    // The signature alone: a file cut inside its page table is still a (damaged) DCX.
    return h.size() >= 4 && Le32(h, 0) == 0x3ADE68B1;
}

std::unique_ptr<ImageReader> MakePcxReader(FormatRow row) {
    return std::make_unique<PcxReader>(std::move(row));
}
std::unique_ptr<ImageReader> MakeDcxReader(FormatRow row) {
    return std::make_unique<DcxReader>(std::move(row));
}

} // namespace readers
