#include "Psd.h"

#include "../ColourProfile.h"
#include "../MemoryBudget.h"
#include "../Progress.h"
#include "../sandbox/Child.h"
#include "Jpeg.h"
#include "Metadata.h"
#include "OiioReader.h"
#include "ReaderSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace readers {

namespace {

const std::string kPsd = "PSD";
constexpr size_t kHeader = 26;

enum Mode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4 };

uint64_t Be(std::span<const uint8_t> b, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | b[at + i];
    return v;
}

struct PsdHeader {
    bool psb = false;
    int channels = 0;
    int width = 0, height = 0;
    int depth = 0;
    int mode = 0;
    int colours = 1; // channels that make the colour: 1, 3 (RGB) or 4 (CMYK)
    size_t rowBytes = 0;
    size_t LengthBytes() const { return psb ? 8 : 4; } // of the layer section's lengths
};

// The file header, checked, with the budget; the kinds this reader leaves to the library are
// EUnsupportedFormat.
PsdHeader ParseHeader(std::span<const uint8_t> h) {
    if (!IsPsd(h)) throw ENotMyFormat();
    if (h.size() < kHeader) ThrowCorrupt(kPsd, "the header is incomplete");
    PsdHeader p;
    p.psb = h[5] == 2;
    p.channels = int(Be(h, 12, 2));
    const int64_t height = int64_t(Be(h, 14, 4)), width = int64_t(Be(h, 18, 4));
    p.depth = int(Be(h, 22, 2));
    p.mode = int(Be(h, 24, 2));
    if (p.channels < 1 || p.channels > 56)
        ThrowCorrupt(kPsd, "the header gives " + std::to_string(p.channels) + " channels");
    if (p.depth != 1 && p.depth != 8 && p.depth != 16 && p.depth != 32)
        ThrowCorrupt(kPsd, "the header gives " + std::to_string(p.depth) + " bits per channel");
    static const char* const others[] = {nullptr, nullptr, nullptr,        nullptr,   nullptr,
                                         nullptr, nullptr, "multichannel", "duotone", "Lab"};
    if (p.mode < 0 || p.mode > 9 || p.mode == 5 || p.mode == 6)
        ThrowCorrupt(kPsd, "the header gives the unknown colour mode " + std::to_string(p.mode));
    if (p.mode > kCmyk) ThrowUnsupported(std::string("A ") + others[p.mode] + " PSD image");
    if ((p.mode == kBitmap) != (p.depth == 1) || (p.mode == kIndexed && p.depth != 8))
        ThrowCorrupt(kPsd, "the colour mode " + std::to_string(p.mode) + " has " +
                               std::to_string(p.depth) + " bits per channel");
    if (p.depth == 32) ThrowUnsupported("A PSD image of 32 bits per channel");
    p.colours = p.mode == kRgb ? 3 : p.mode == kCmyk ? 4 : 1;
    if (p.channels < p.colours)
        ThrowCorrupt(kPsd, "the image has " + std::to_string(p.channels) + " channels, " +
                               std::to_string(p.colours) + " needed");
    CheckImageBudget(kPsd, width, height, p.mode == kRgb || p.mode == kCmyk ? 4 : 2);
    p.width = int(width);
    p.height = int(height);
    p.rowBytes = (size_t(p.width) * size_t(p.depth) + 7) / 8;
    return p;
}

// Where the sections lie, found by their lengths. read(at, n, dst) fills dst with n bytes of
// the file from at, or returns false when the file ends first.
struct Layout {
    uint64_t colourData = 0, colourLength = 0;
    uint64_t resources = 0, resourcesLength = 0; // the image resources' blocks
    bool transparency = false; // negative layer count: the first extra channel is alpha
    uint64_t imageData = 0;    // the compression field of the merged image
};

using ReadBytes = std::function<bool(uint64_t at, size_t n, uint8_t* dst)>;

Layout Locate(const PsdHeader& p, uint64_t fileSize, const ReadBytes& read) {
    uint8_t b[10];
    const auto length = [&](uint64_t at, size_t n, const char* what) {
        if (!read(at, n, b)) ThrowCorrupt(kPsd, std::string("the file ends before its ") + what);
        const uint64_t v = Be(std::span<const uint8_t>(b, n), 0, n);
        if (v > fileSize - at - n)
            ThrowCorrupt(kPsd, std::string("the ") + what + " runs past the end of the file");
        return v;
    };
    Layout l;
    l.colourData = kHeader + 4;
    l.colourLength = length(kHeader, 4, "colour mode data");
    const uint64_t resources = l.colourData + l.colourLength;
    l.resources = resources + 4;
    l.resourcesLength = length(resources, 4, "image resources");
    const uint64_t layers = l.resources + l.resourcesLength;
    const size_t n = p.LengthBytes();
    const uint64_t layerLength = length(layers, n, "layer and mask information");
    // The layer count opens the layer information, after its own length.
    if (layerLength >= n + 2 && read(layers + n, n + 2, b) && Be({b, n + 2}, 0, n) >= 2)
        l.transparency = int16_t(Be({b, n + 2}, n, 2)) < 0;
    l.imageData = layers + n + layerLength;
    if (l.imageData + 2 > fileSize) ThrowCorrupt(kPsd, "the file ends before its merged image");
    return l;
}

// The data of image resource id (at most kMaxMetadataBytes of it), or empty. Blocks are "8BIM",
// a 2-byte id, a Pascal name padded to even, a 4-byte size and the data padded to even; a
// damaged block ends the walk, as the resources only describe the image.
std::vector<uint8_t> FindResource(const Layout& l, const ReadBytes& read, uint16_t wanted) {
    const uint64_t end = l.resources + l.resourcesLength;
    uint64_t at = l.resources;
    uint8_t b[7];
    while (end - at >= 12 && read(at, 7, b) && std::memcmp(b, "8BIM", 4) == 0) {
        const uint16_t id = uint16_t(b[4] << 8 | b[5]);
        const uint64_t sizeAt = at + 6 + ((size_t(b[6]) + 2) & ~size_t(1));
        if (sizeAt > end - 4 || !read(sizeAt, 4, b)) break;
        const uint64_t size = Be({b, 4}, 0, 4), data = sizeAt + 4;
        if (size > end - data) break;
        if (id == wanted) {
            std::vector<uint8_t> bytes;
            if (size > 0 && size <= kMaxMetadataBytes) {
                bytes.resize(size_t(size));
                if (!read(data, bytes.size(), bytes.data())) bytes.clear();
            }
            return bytes;
        }
        at = data + size + (size & 1);
        if (at > end) break;
    }
    return {};
}

// The embedded ICC profile (resource 1039), or empty.
std::vector<uint8_t> FindProfile(const Layout& l, const ReadBytes& read) {
    return FindResource(l, read, 0x040F);
}

// Channels the merged image is made of: the colours and, with transparency, alpha.
int UsedChannels(const PsdHeader& p, const Layout& l) {
    const bool alpha = l.transparency && p.channels > p.colours &&
                       (p.mode == kGrey || p.mode == kRgb || p.mode == kCmyk);
    return p.colours + (alpha ? 1 : 0);
}

// How many bytes from the compression field on the merged image can use: all its used channels,
// packed rows at most twice their size plus a count byte per 127.
uint64_t ImageBytesWanted(const PsdHeader& p, int used, uint16_t compression) {
    const uint64_t rows = uint64_t(p.height) * uint64_t(used);
    if (compression == 0) return 2 + rows * p.rowBytes;
    const uint64_t table = uint64_t(p.channels) * uint64_t(p.height) * (p.psb ? 4 : 2);
    return 2 + table + rows * (2 * uint64_t(p.rowBytes) + 2);
}

// PackBits: fills row (n bytes) from src; false when src ends first.
bool Unpack(std::span<const uint8_t> src, uint8_t* row, size_t n) {
    size_t at = 0, out = 0;
    while (out < n) {
        if (at >= src.size()) return false;
        const uint8_t c = src[at++];
        if (c < 128) { // c + 1 bytes as they are
            const size_t k = size_t(c) + 1;
            if (at + k > src.size()) return false;
            std::memcpy(row + out, &src[at], std::min(k, n - out));
            at += k;
            out += std::min(k, n - out);
        } else if (c > 128) { // the next byte 257 - c times
            if (at >= src.size()) return false;
            const size_t k = std::min<size_t>(257 - c, n - out);
            std::memset(row + out, src[at++], k);
            out += k;
        }
    }
    return true;
}

uint8_t Unmatte(uint8_t c, uint8_t a) {
    if (a == 0 || a == 255) return c;
    const int num = (int(c) + a - 255) * 255;
    if (num <= 0) return 0;
    return uint8_t(std::min(255, (num + a / 2) / a));
}

// The merged image from its compression field (image) on; colourData is the palette of an
// indexed image, icc the embedded profile (empty: none), applied to grey, RGB and CMYK.
void DecodeComposite(const PsdHeader& p, const Layout& l, std::span<const uint8_t> colourData,
                     std::span<const uint8_t> image, std::span<const uint8_t> icc, TIEBitmap& out) {
    const uint16_t compression = uint16_t(Be(image, 0, 2));
    if (compression == 2 || compression == 3)
        ThrowUnsupported("A PSD file whose merged image is ZIP-compressed");
    if (compression > 3)
        ThrowCorrupt(kPsd,
                     "the merged image has the unknown compression " + std::to_string(compression));
    if (p.mode == kIndexed && l.colourLength != 768)
        ThrowCorrupt(kPsd,
                     "the palette holds " + std::to_string(l.colourLength) + " bytes, not 768");
    const int used = UsedChannels(p, l);
    const size_t w = size_t(p.width), h = size_t(p.height), rowBytes = p.rowBytes;

    // Where each used channel's rows start, checked against the data before allocating.
    std::vector<size_t> at(static_cast<size_t>(used));
    std::vector<std::span<const uint8_t>> packed; // RLE: row y of channel c at c * h + y
    if (compression == 0) {
        if (ImageBytesWanted(p, used, 0) > image.size())
            ThrowCorrupt(kPsd, "the merged image needs " +
                                   std::to_string(ImageBytesWanted(p, used, 0) - 2) +
                                   " bytes, the file holds " + std::to_string(image.size() - 2));
        for (int c = 0; c < used; ++c)
            at[size_t(c)] = 2 + size_t(c) * h * rowBytes;
    } else {
        const size_t entry = p.psb ? 4 : 2;
        const uint64_t table = uint64_t(p.channels) * h * entry;
        if (2 + table > image.size())
            ThrowCorrupt(kPsd, "the file ends inside the row lengths of the merged image");
        uint64_t pos = 2 + table;
        packed.reserve(size_t(used) * h);
        for (size_t r = 0; r < size_t(used) * h; ++r) {
            const uint64_t n = Be(image, 2 + r * entry, entry);
            // A packed pair gives at most 128 bytes.
            if (uint64_t(rowBytes) > 64 * n)
                ThrowCorrupt(kPsd, "a row of " + std::to_string(rowBytes) +
                                       " bytes cannot come from " + std::to_string(n) +
                                       " packed bytes");
            if (n > image.size() - pos) ThrowCorrupt(kPsd, "the merged image is cut short");
            packed.push_back(image.subspan(size_t(pos), size_t(n)));
            pos += n;
        }
    }

    const TIEPixelFormat pf = p.mode == kBitmap    ? TIEPixelFormat::ie1g
                              : p.mode == kIndexed ? TIEPixelFormat::ie8p
                              : p.mode == kGrey    ? TIEPixelFormat::ie8g
                                                   : TIEPixelFormat::ie24RGB;
    // PSD's CMYK samples are stored inverted, 255 = no ink.
    const SrgbTransform profile = p.mode == kGrey   ? SrgbTransform(icc, SampleLayout::Grey)
                                  : p.mode == kRgb  ? SrgbTransform(icc, SampleLayout::Bgr)
                                  : p.mode == kCmyk ? SrgbTransform(icc, SampleLayout::CmykInverted)
                                                    : SrgbTransform();
    const bool cmykProfile = p.mode == kCmyk && profile.Valid();
    std::vector<uint8_t> inks(cmykProfile ? 4 * w : 0);
    TIEBitmap bmp(p.width, p.height, pf);
    const bool alpha = used > p.colours;
    if (alpha) bmp.AddAlphaChannel();
    if (pf == TIEPixelFormat::ie8p)
        for (size_t i = 0; i < 256; ++i)
            bmp.Palette()[i] = TRGB24{colourData[512 + i], colourData[256 + i], colourData[i]};

    std::vector<uint8_t> rows(size_t(used) * rowBytes);
    std::vector<uint8_t> samples(size_t(used) * w); // 8-bit, channel after channel
    for (size_t y = 0; y < h; ++y) {
        if (y % 256 == 0) ReportRows(int64_t(y), int64_t(h));
        for (size_t c = 0; c < size_t(used); ++c) {
            uint8_t* row = rows.data() + c * rowBytes;
            if (compression == 0)
                std::memcpy(row, image.data() + at[c] + y * rowBytes, rowBytes);
            else if (!Unpack(packed[c * h + y], row, rowBytes))
                ThrowCorrupt(kPsd, "a packed row of the merged image ends early");
            uint8_t* s = samples.data() + c * w;
            if (p.depth == 16) {
                for (size_t x = 0; x < w; ++x)
                    s[x] =
                        uint8_t((uint32_t(row[2 * x] << 8 | row[2 * x + 1]) * 255 + 32767) / 65535);
            } else if (p.depth == 8) {
                std::memcpy(s, row, w);
            }
        }
        uint8_t* dst = bmp.ScanLine(int(y));
        if (p.mode == kBitmap) { // 1 is black here, white in the bitmap
            for (size_t i = 0; i < rowBytes; ++i)
                dst[i] = uint8_t(~rows[i]);
            if (w % 8 != 0) dst[rowBytes - 1] &= uint8_t(0xFF << (8 - w % 8));
            continue;
        }
        const uint8_t* s0 = samples.data();
        const uint8_t* a = alpha ? samples.data() + size_t(p.colours) * w : nullptr;
        if (p.colours == 1) {
            for (size_t x = 0; x < w; ++x)
                dst[x] = a ? Unmatte(s0[x], a[x]) : s0[x];
        } else {
            const uint8_t* s1 = s0 + w;
            const uint8_t* s2 = s1 + w;
            const uint8_t* k = p.colours == 4 ? s2 + w : nullptr;
            if (cmykProfile) { // unmatted in ink, where white is no ink, then converted
                for (size_t x = 0; x < w; ++x)
                    for (size_t i = 0; i < 4; ++i) {
                        const uint8_t v = s0[i * w + x];
                        inks[4 * x + i] = a ? Unmatte(v, a[x]) : v;
                    }
                profile.Convert(inks.data(), dst, w);
            } else {
                for (size_t x = 0; x < w; ++x) {
                    uint8_t r = s0[x], g = s1[x], b = s2[x];
                    if (k) {
                        r = uint8_t((r * k[x] + 127) / 255);
                        g = uint8_t((g * k[x] + 127) / 255);
                        b = uint8_t((b * k[x] + 127) / 255);
                    }
                    if (a) {
                        r = Unmatte(r, a[x]);
                        g = Unmatte(g, a[x]);
                        b = Unmatte(b, a[x]);
                    }
                    dst[3 * x] = b;
                    dst[3 * x + 1] = g;
                    dst[3 * x + 2] = r;
                }
            }
        }
        if (a) std::memcpy(bmp.AlphaScanLine(int(y)), a, w);
    }
    if (!cmykProfile) profile.Apply(bmp);
    out = std::move(bmp);
}

} // namespace

bool IsPsd(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "8BPS") && h.size() >= 6 && h[4] == 0 && (h[5] == 1 || h[5] == 2);
}

void DecodePsd(std::span<const uint8_t> file, TIEBitmap& out) {
    const PsdHeader p = ParseHeader(file);
    const ReadBytes read = [&](uint64_t at, size_t n, uint8_t* dst) {
        if (at > file.size() || n > file.size() - at) return false;
        std::memcpy(dst, file.data() + at, n);
        return true;
    };
    const Layout l = Locate(p, file.size(), read);
    DecodeComposite(p, l, file.subspan(size_t(l.colourData), size_t(l.colourLength)),
                    file.subspan(size_t(l.imageData)), FindProfile(l, read), out);
}

namespace {

// For the library's read: the merged image, raw or PackBits (two bytes for up to 128), channel
// after channel.
ClaimedSize Claimed(const TImageSource& file) {
    const std::span<const uint8_t> h = file.head;
    if (h.size() < 26) return {};
    ClaimedSize c{true, Be32(h, 18), Be32(h, 14), 1};
    c.leastFileBytes =
        26 + CeilBytes(uint64_t(c.width), uint64_t(c.height),
                       uint64_t(Be16(h, 12)) * std::min<uint64_t>(Be16(h, 22), 32), 8 * 64);
    return c;
}

OiioFormat LibraryFormat() {
    OiioFormat f{"psd", IsPsd};
    f.claimed = Claimed;
    f.meaning = OiioMeaning::Profile;
    f.precise = true; // 16- and 32-bit documents
    return f;
}

class PsdReader : public ImageReader {
public:
    explicit PsdReader(FormatRow row) : ImageReader(row), library_(row, LibraryFormat()) {}

    bool CheckContent(std::span<const uint8_t> head) const override { return IsPsd(head); }
    // The library, for the files ours leaves to it, reads apart.
    void Prepare(bool codecs) const override {
        if (codecs) library_.Prepare(codecs);
    }

    // The library only for what ours does not read; when both fail, ours says why unless it
    // left the kind of file to the library (ThrowApartFailure). In a decoder child the library
    // reads in a child of its own, which cannot take ours with it whatever it does.
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        std::exception_ptr ours;
        try {
            ReadComposite(file, out);
            return;
        } catch (const EUnsupportedFormat&) {
            ours = std::current_exception();
        } catch (const ECorruptImage&) {
            ours = std::current_exception();
        }
        if (sandbox::Sandboxed()) throw EReadApart(ours);
        try {
            library_.Read(file, out);
        } catch (const ECorruptImage&) {
            ThrowApartFailure(ours, std::current_exception());
        } catch (const EUnsupportedFormat&) {
            ThrowApartFailure(ours, std::current_exception());
        }
    }
    void ReadApart(const TImageSource& file, TIEBitmap& out) const override {
        library_.Read(file, out);
    }

    // The thumbnail resource (1036: JPEG-coded RGB, which Photoshop writes for every colour
    // mode), when it shows the whole picture at least minimum's size. It carries no profile
    // of its own and the document's need not apply to it, so its colours are taken as sRGB.
    bool ReadReduced(const TImageSource& file, const MinimumSize& minimum, TIEBitmap& out,
                     int& fullWidth, int& fullHeight) const override {
        const PsdHeader p = ParseHeader(file.head);
        const ReadBytes read = Reader(file);
        const Layout l = Locate(p, uint64_t(file.size), read);
        const std::vector<uint8_t> r = FindResource(l, read, 0x040C);
        constexpr size_t kThumbnailHeader = 28;
        if (r.size() <= kThumbnailHeader || Be(r, 0, 4) != 1) return false;
        const int64_t tw = int64_t(Be(r, 4, 4)), th = int64_t(Be(r, 8, 4));
        if (std::abs(tw * p.height - th * p.width) > std::max(p.width, p.height)) return false;
        const auto [needW, needH] = minimum(p.width, p.height);
        if (tw < needW || th < needH) return false;
        TIEBitmap t;
        try {
            if (!DecodeJpeg(std::span<const uint8_t>(r).subspan(kThumbnailHeader), t) ||
                t.Width() != tw || t.Height() != th)
                return false;
        } catch (const ECorruptImage&) {
            return false;
        } catch (const EImageTooLarge&) {
            return false;
        }
        fullWidth = p.width;
        fullHeight = p.height;
        out = std::move(t);
        return true;
    }

private:
    // The file, read at any offset.
    static ReadBytes Reader(const TImageSource& file) {
        const uint64_t size = uint64_t(std::max<int64_t>(file.size, 0));
        return [&file, size](uint64_t at, size_t n, uint8_t* dst) {
            return at <= size && n <= size - at && ReadFileAt(file, at, dst, n) == n;
        };
    }

    static void ReadComposite(const TImageSource& file, TIEBitmap& out) {
        const PsdHeader p = ParseHeader(file.head);
        const uint64_t size = uint64_t(std::max<int64_t>(file.size, 0));
        const ReadBytes read = Reader(file);
        const Layout l = Locate(p, size, read);
        std::vector<uint8_t> colourData;
        if (p.mode == kIndexed && l.colourLength == 768) {
            colourData.resize(768);
            if (!read(l.colourData, 768, colourData.data()))
                ThrowCorrupt(kPsd, "the file could not be read");
        }
        uint8_t c[2];
        if (!read(l.imageData, 2, c)) ThrowCorrupt(kPsd, "the file could not be read");
        const uint16_t compression = uint16_t(c[0] << 8 | c[1]);
        // Other codings are refused from their first two bytes.
        const uint64_t wanted =
            compression <= 1 ? ImageBytesWanted(p, UsedChannels(p, l), compression) : 2;
        std::vector<uint8_t> image(size_t(std::min(wanted, size - l.imageData)));
        if (!ReadInPieces(file, l.imageData, image.data(), image.size()))
            ThrowCorrupt(kPsd, "the file could not be read");
        DecodeComposite(p, l, colourData, image, FindProfile(l, read), out);
    }

    OiioReader library_;
};

} // namespace

std::unique_ptr<ImageReader> MakePsdReader(FormatRow row) {
    return std::make_unique<PsdReader>(std::move(row));
}

} // namespace readers
