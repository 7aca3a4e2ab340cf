// BMP variants written byte by byte from the format's definition, each with the pixels the
// definition gives, read through the whole load path; and the headers that must be refused.

#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <sys/resource.h>

using namespace fixtures;

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

struct Rgb {
    uint8_t r, g, b;
};

// A BMP file as the definition lays it out: file header, info header of infoSize bytes
// (masks inside it from 52 bytes on, after it for 40), palette, pixel data.
struct BmpFile {
    uint32_t infoSize = 40;
    int32_t width = 5, height = 3; // negative height: top-down
    int bits = 24;
    uint32_t compression = 0;
    uint16_t planes = 1;
    std::vector<uint32_t> masks; // red, green, blue (, alpha)
    std::vector<Rgb> palette;
    uint32_t coloursUsed = 0; // 0: as many as the palette holds (or 2^bits when that is full)
    std::vector<uint8_t> data;
    std::optional<uint32_t> dataOffset; // given: stored as is, the data right after the palette

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> info;
        const bool core = infoSize == 12;
        if (core) {
            Put16(info, uint32_t(width));
            Put16(info, uint32_t(height));
            Put16(info, planes);
            Put16(info, uint32_t(bits));
        } else {
            Put32(info, uint32_t(width));
            Put32(info, uint32_t(height));
            Put16(info, planes);
            Put16(info, uint32_t(bits));
            if (infoSize >= 40) {
                Put32(info, compression);
                Put32(info, uint32_t(data.size()));
                Put32(info, 2835);
                Put32(info, 2835);
                Put32(info, coloursUsed ? coloursUsed : uint32_t(palette.size()));
                Put32(info, 0);
            }
            for (size_t i = 0; info.size() + 4 < infoSize && infoSize > 40; ++i)
                Put32(info, infoSize >= 52 && i < masks.size() ? masks[i] : 0);
        }
        info.resize(infoSize - 4, 0);
        std::vector<uint8_t> extra; // masks after a 40-byte header, then the palette
        if (infoSize == 40)
            for (uint32_t m : masks)
                Put32(extra, m);
        for (const Rgb& c : palette) {
            extra.push_back(c.b);
            extra.push_back(c.g);
            extra.push_back(c.r);
            if (!core) extra.push_back(0);
        }
        const uint32_t offset = dataOffset.value_or(uint32_t(14 + infoSize + extra.size()));
        std::vector<uint8_t> f = {'B', 'M'};
        Put32(f, uint32_t(offset + data.size()));
        Put32(f, 0);
        Put32(f, offset);
        Put32(f, infoSize);
        f.insert(f.end(), info.begin(), info.end());
        f.insert(f.end(), extra.begin(), extra.end());
        if (!dataOffset) f.resize(std::max<size_t>(f.size(), offset), 0);
        f.insert(f.end(), data.begin(), data.end());
        return f;
    }
};

// Stored rows of width values each: bits <= 8 packed from the most significant bit, 16 and 32
// little-endian, 24 as blue, green, red of 0xRRGGBB; each row padded to 4 bytes. Rows in
// storage order: from the bottom unless topDown.
std::vector<uint8_t> Rows(int bits, int width, int height, bool topDown,
                          const std::function<uint32_t(int x, int y)>& value) {
    std::vector<uint8_t> out;
    const size_t stride = (size_t(width) * size_t(bits) + 31) / 32 * 4;
    for (int r = 0; r < height; ++r) {
        const int y = topDown ? r : height - 1 - r;
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            if (bits < 8) {
                const size_t bit = size_t(x) * size_t(bits);
                row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
            } else {
                for (int k = 0; k < bits / 8; ++k)
                    row[size_t(x) * size_t(bits / 8) + size_t(k)] = uint8_t(v >> (8 * k));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// A field value v of a mask max wide, as the definition's 8-bit intensity.
uint8_t Scaled(uint32_t v, uint32_t max) {
    return uint8_t(std::lround(double(v) * 255.0 / double(max)));
}

const std::vector<Rgb> kColours = {{10, 20, 30},    {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                   {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {128, 64, 32}};

std::vector<Rgb> Palette(size_t n) {
    std::vector<Rgb> p;
    for (size_t i = 0; i < n; ++i)
        p.push_back(i < kColours.size() ? kColours[i]
                                        : Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    return p;
}

struct Case {
    std::string name; // the trap it shows
    std::function<BmpFile()> make;
    TIEPixelFormat format;
    // The colour and alpha at (x, y) as the definition gives them.
    std::function<Rgb(int x, int y)> colour;
    std::function<int(int x, int y)> alpha; // empty: no alpha plane
};

int Index(int x, int y, int n) {
    return (x + 2 * y) % n;
}

Case Indexed(std::string name, int bits, size_t colours, TIEPixelFormat f,
             std::function<void(BmpFile&)> tweak = {}) {
    return {name,
            [=] {
                BmpFile b;
                b.bits = bits;
                b.palette = Palette(colours);
                const int n = 1 << bits;
                b.data = Rows(bits, b.width, b.height, false,
                              [&](int x, int y) { return uint32_t(Index(x, y, n)); });
                if (tweak) tweak(b);
                return b;
            },
            f,
            [=](int x, int y) {
                const size_t i = size_t(Index(x, y, 1 << bits));
                return i < colours ? Palette(colours)[i] : Rgb{0, 0, 0};
            },
            {}};
}

// 16 or 32-bit pixels from the given masks; pixel (x, y) holds field value (x + y + k) % (max+1)
// in field k, so every field shows its ends and its middle across the 5 x 3 image.
Case Fields(std::string name, int bits, uint32_t compression, uint32_t infoSize,
            std::vector<uint32_t> masks, bool alpha) {
    const auto field = [=](size_t k, int x, int y) -> uint32_t {
        const uint32_t m = masks[k];
        if (m == 0) return 0;
        const uint32_t max = m >> __builtin_ctz(m);
        const uint32_t picks[] = {0, max, max / 2, max / 2 + 1, 1};
        return picks[size_t(x + y + int(k)) % 5];
    };
    const auto pixel = [=](int x, int y) {
        uint32_t v = 0;
        for (size_t k = 0; k < masks.size(); ++k)
            if (masks[k]) v |= field(k, x, y) << __builtin_ctz(masks[k]);
        return v;
    };
    const auto scaled = [=](size_t k, int x, int y) -> uint8_t {
        if (k >= masks.size() || masks[k] == 0) return 0;
        return Scaled(field(k, x, y), masks[k] >> __builtin_ctz(masks[k]));
    };
    Case c{name,
           [=] {
               BmpFile b;
               b.infoSize = infoSize;
               b.bits = bits;
               b.compression = compression;
               b.masks = masks;
               b.data = Rows(bits, b.width, b.height, false, pixel);
               return b;
           },
           TIEPixelFormat::ie24RGB,
           [=](int x, int y) {
               return Rgb{scaled(0, x, y), scaled(1, x, y), scaled(2, x, y)};
           },
           {}};
    if (alpha) c.alpha = [=](int x, int y) { return int(scaled(3, x, y)); };
    return c;
}

// 24-bit colour of (x, y) for the plain cases.
uint32_t Colour24(int x, int y) {
    return uint32_t(x * 50) << 16 | uint32_t(y * 100) << 8 | uint32_t(255 - x * 20 - y);
}
Rgb Rgb24(int x, int y) {
    const uint32_t v = Colour24(x, y);
    return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// RLE8 on a 6 x 4 image, bottom row first:
//   row 0: a run of three 1s, an absolute run 2 3 4 (padded), end of line
//   row 1: a run of two 5s, end of line (the rest of the row skipped)
//   row 2: a run of one 2, a delta of (+2, +1) to row 3, x 3, a run of two 3s, end of bitmap
const std::vector<uint8_t> kRle8 = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 5,
                                    0, 0, 1, 2, 0, 2, 2, 1, 2, 3, 0, 1};
const int kRle8Want[4][6] = {{0, 0, 0, 3, 3, 0}, // top: row 3
                             {2, 0, 0, 0, 0, 0},
                             {5, 5, 0, 0, 0, 0},
                             {1, 1, 1, 2, 3, 4}};
// RLE4 on a 6 x 4 image, bottom row first:
//   row 0: a run of three from 0x12 (1 2 1), an absolute run 3 4 5, end of line
//   row 1: a run of five from 0x45 (4 5 4 5 4), end of line
//   row 2: a run of one 2, a delta of (+2, +1), a run of two 3s; the data ends there, with
//          no end of bitmap
const std::vector<uint8_t> kRle4 = {3, 0x12, 0, 3,    0x34, 0x50, 0, 0, 5, 0x45,
                                    0, 0,    1, 0x20, 0,    2,    2, 1, 2, 0x33};
const int kRle4Want[4][6] = {
    {0, 0, 0, 3, 3, 0}, {2, 0, 0, 0, 0, 0}, {4, 5, 4, 5, 4, 0}, {1, 2, 1, 3, 4, 5}};

Case Rle(std::string name, bool rle4, bool topDown) {
    const auto want = [=](int x, int y) {
        const int row = topDown ? 3 - y : y;
        return Palette(8)[size_t(rle4 ? kRle4Want[row][x] : kRle8Want[row][x])];
    };
    return {name,
            [=] {
                BmpFile b;
                b.width = 6;
                b.height = topDown ? -4 : 4;
                b.bits = rle4 ? 4 : 8;
                b.compression = rle4 ? 2 : 1;
                b.palette = Palette(rle4 ? 16 : 8);
                b.data = rle4 ? kRle4 : kRle8;
                return b;
            },
            TIEPixelFormat::ie8p,
            want,
            {}};
}

std::vector<Case> Cases() {
    using F = TIEPixelFormat;
    std::vector<Case> c = {
        Indexed("bits1-colour-palette", 1, 2, F::ie8p),
        Indexed("bits2", 2, 4, F::ie8p),
        Indexed("bits4", 4, 16, F::ie8p),
        Indexed("bits8", 8, 256, F::ie8p),
        Indexed("bits8-short-palette-index-past-it-is-black", 8, 3, F::ie8p),
        Indexed("bits4-palette-cut-by-data-offset", 4, 5, F::ie8p,
                [](BmpFile& b) {
                    b.coloursUsed = 16; // claims 16; the pixel data starts after 5
                }),
        Rle("rle8-run-absolute-eol-delta-eob", false, false),
        Rle("rle4-run-absolute-eol-delta-no-eob", true, false),
        Rle("rle8-top-down", false, true),
        Fields("bits16-rgb-is-555", 16, 0, 40, {0x7C00, 0x03E0, 0x001F}, false),
        Fields("bitfields-565", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, false),
        Fields("bitfields-555", 16, 3, 40, {0x7C00, 0x03E0, 0x001F}, false),
        Fields("bitfields-10-10-10-2-alpha-v5", 32, 3, 124,
               {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, true),
        Fields("bitfields-12-12-1-bit-masks", 32, 3, 40, {0xFFF00000, 0x000FFF00, 0x00000001},
               false),
        Fields("bitfields-24-bit-pixels", 24, 3, 40, {0x0000FF, 0x00FF00, 0xFF0000}, false),
        Fields("alphabitfields-40", 32, 6, 40, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
               true),
        Fields("bitfields-v2-52-no-alpha", 16, 3, 52, {0xF800, 0x07E0, 0x001F}, false),
        Fields("bitfields-v3-56-alpha", 16, 3, 56, {0x0F00, 0x00F0, 0x000F, 0xF000}, true),
        Fields("bitfields-v4-108-alpha", 32, 3, 108,
               {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, true),
        Fields("bitfields-v5-zero-alpha-mask-is-opaque", 32, 3, 124,
               {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, false),
    };
    // An alpha mask whose field is 0 in every pixel: no alpha, not an invisible image.
    Case allZero = Fields("bitfields-v5-alpha-all-zero-is-opaque", 32, 3, 124,
                          {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, false);
    allZero.make = [make = allZero.make] {
        BmpFile b = make();
        for (size_t i = 3; i < b.data.size(); i += 4)
            b.data[i] = 0;
        return b;
    };
    c.push_back(allZero);
    const auto plain24 = [](std::string name, uint32_t infoSize, bool topDown) {
        return Case{name,
                    [=] {
                        BmpFile b;
                        b.infoSize = infoSize;
                        if (topDown) b.height = -b.height;
                        b.data = Rows(24, b.width, 3, topDown, Colour24);
                        return b;
                    },
                    F::ie24RGB,
                    Rgb24,
                    {}};
    };
    c.push_back(plain24("bits24-bottom-up", 40, false));
    c.push_back(plain24("bits24-top-down", 40, true));
    c.push_back(plain24("header-os2-16", 16, false));
    c.push_back(plain24("header-os2-64", 64, false));
    c.push_back(plain24("header-v4-108", 108, false));
    c.push_back(plain24("header-v5-124", 124, false));
    // The fourth byte of a BI_RGB pixel is no alpha: zero (as most writers leave it) or not.
    for (uint8_t fourth : {uint8_t(0), uint8_t(0x80)})
        c.push_back({"bits32-rgb-fourth-byte-" + std::to_string(fourth) + "-is-opaque",
                     [=] {
                         BmpFile b;
                         b.bits = 32;
                         b.data = Rows(32, b.width, 3, false, [=](int x, int y) {
                             return Colour24(x, y) | uint32_t(fourth) << 24;
                         });
                         return b;
                     },
                     F::ie24RGB,
                     Rgb24,
                     {}});
    // 1 bit in black and white, either order, stays 1 bit.
    for (bool inverted : {false, true}) {
        const Rgb black{0, 0, 0}, white{255, 255, 255};
        c.push_back(
            {inverted ? "bits1-white-black" : "bits1-black-white",
             [=] {
                 BmpFile b;
                 b.width = 13; // a part byte at the end of each row
                 b.bits = 1;
                 b.palette =
                     inverted ? std::vector<Rgb>{white, black} : std::vector<Rgb>{black, white};
                 b.data =
                     Rows(1, 13, 3, false, [](int x, int y) { return uint32_t(Index(x, y, 2)); });
                 return b;
             },
             F::ie1g,
             [=](int x, int y) { return (Index(x, y, 2) == 1) != inverted ? white : black; },
             {}});
    }
    c.push_back({"bits8-grey-ramp",
                 [] {
                     BmpFile b;
                     b.bits = 8;
                     for (int i = 0; i < 256; ++i)
                         b.palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
                     b.data =
                         Rows(8, 5, 3, false, [](int x, int y) { return uint32_t(x * 60 + y); });
                     return b;
                 },
                 F::ie8g,
                 [](int x, int y) {
                     const uint8_t v = uint8_t(x * 60 + y);
                     return Rgb{v, v, v};
                 },
                 {}});
    c.push_back({"header-core-12-three-byte-palette",
                 [] {
                     BmpFile b;
                     b.infoSize = 12;
                     b.bits = 8;
                     b.palette = Palette(256);
                     b.data = Rows(8, 5, 3, false,
                                   [](int x, int y) { return uint32_t(Index(x, y, 256) + 3); });
                     return b;
                 },
                 F::ie8p,
                 [](int x, int y) { return Palette(256)[size_t(Index(x, y, 256) + 3)]; },
                 {}});
    // Cut after the first stored row (the bottom one) and two bytes of the next: the rest is
    // as zeros decode, the first palette entry.
    c.push_back({"bits8-truncated-keeps-its-rows",
                 [] {
                     BmpFile b;
                     b.bits = 8;
                     b.palette = Palette(8);
                     b.data = Rows(8, 5, 3, false,
                                   [](int x, int y) { return uint32_t(Index(x, y, 7) + 1); });
                     b.data.resize(8 + 2);
                     return b;
                 },
                 F::ie8p,
                 [](int x, int y) {
                     const bool there = y == 2 || (y == 1 && x < 2);
                     return Palette(8)[there ? size_t(Index(x, y, 7) + 1) : 0];
                 },
                 {}});
    return c;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class BmpVariants : public ::testing::TestWithParam<Case> {};

TEST_P(BmpVariants, DecodeToThePixelsTheDefinitionGives) {
    const Case& c = GetParam();
    const BmpFile file = c.make();
    const QString path = TempPath(c.name + ".bmp");
    WriteFile(path, file.Bytes());
    const TIEBitmap bmp = LoadImageFile(path, true);
    const int w = file.width, h = std::abs(file.height);
    ASSERT_EQ(bmp.Width(), w);
    ASSERT_EQ(bmp.Height(), h);
    EXPECT_STREQ(FormatName(bmp.PixelFormat()), FormatName(c.format));
    ASSERT_EQ(bmp.HasAlphaChannel(), bool(c.alpha));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb want = c.colour(x, y);
            const TRGB24 got = bmp.Pixel(x, y);
            EXPECT_EQ(got, (TRGB24{want.b, want.g, want.r}))
                << "pixel " << x << ", " << y << ": got " << int(got.r) << " " << int(got.g) << " "
                << int(got.b) << ", want " << int(want.r) << " " << int(want.g) << " "
                << int(want.b);
            if (c.alpha) {
                EXPECT_EQ(bmp.AlphaScanLine(y)[x], c.alpha(x, y)) << x << ", " << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Definition, BmpVariants, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

struct Bad {
    std::string name;
    std::function<std::vector<uint8_t>()> make;
    bool unsupported; // EUnsupportedFormat, else ECorruptImage
    std::string text;
};

std::vector<uint8_t> With(const std::function<void(BmpFile&)>& tweak) {
    BmpFile b;
    b.data = Rows(24, 5, 3, false, Colour24);
    tweak(b);
    return b.Bytes();
}

TEST(BmpRefused, WithTheReasonNamingBmp) {
    const Bad cases[] = {
        {"planes-2", [] { return With([](BmpFile& b) { b.planes = 2; }); }, false,
         "The BMP file is damaged or truncated: the header gives 2 planes, not 1."},
        {"bits-7", [] { return With([](BmpFile& b) { b.bits = 7; }); }, false,
         "the header gives 7 bits per pixel"},
        {"width-0", [] { return With([](BmpFile& b) { b.width = 0; }); }, false,
         "The BMP image claims to be 0 x 3 pixels"},
        {"data-offset-past-end", [] { return With([](BmpFile& b) { b.dataOffset = 100000; }); },
         false, "past the end of the file"},
        {"data-offset-inside-header", [] { return With([](BmpFile& b) { b.dataOffset = 20; }); },
         false, "the pixel data starts at byte 20, inside the header"},
        {"compression-jpeg", [] { return With([](BmpFile& b) { b.compression = 4; }); }, true,
         "A BMP file holding a JPEG image cannot be read by this program."},
        {"compression-9", [] { return With([](BmpFile& b) { b.compression = 9; }); }, false,
         "the unknown compression 9"},
        {"rle8-with-4-bits",
         [] {
             return With([](BmpFile& b) {
                 b.bits = 4;
                 b.compression = 1;
             });
         },
         false, "RLE8 compression with 4 bits per pixel"},
        {"mask-not-one-run",
         [] {
             return With([](BmpFile& b) {
                 b.bits = 16;
                 b.compression = 3;
                 b.masks = {0xF00F, 0x0F00, 0x00F0};
             });
         },
         false, "the red mask 0x0000F00F is not one run of bits"},
        {"mask-wider-than-pixel",
         [] {
             return With([](BmpFile& b) {
                 b.bits = 16;
                 b.compression = 3;
                 b.masks = {0xFF0000, 0xFF00, 0xFF};
             });
         },
         false, "the red mask 0x00FF0000 does not fit in 16-bit pixels"},
        {"header-cut",
         [] {
             return std::vector<uint8_t>{'B', 'M', 0, 0, 0,  0, 0, 0, 0, 0,
                                         54,  0,   0, 0, 40, 0, 0, 0, 5, 0};
         },
         false, "the header ends after 20 bytes"},
        // A hundred bytes cannot hold 16000 x 16000 pixels however they are coded (within
        // the smallest budget, so only the data can refuse it).
        {"tiny-file-claims-256-megapixels",
         [] {
             return With([](BmpFile& b) {
                 b.bits = 8;
                 b.width = 16000;
                 b.height = 16000;
                 b.compression = 1;
                 b.data.resize(40);
             });
         },
         false, "its 40 bytes of pixel data cannot hold 16000 x 16000 pixels"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TempPath("bad-" + c.name + ".bmp");
        WriteFile(path, c.make());
        try {
            LoadImageFile(path, true);
            ADD_FAILURE() << "read";
        } catch (const EUnsupportedFormat& e) {
            EXPECT_TRUE(c.unsupported) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        } catch (const ECorruptImage& e) {
            EXPECT_FALSE(c.unsupported) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
}

long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// About a hundred bytes claiming a gigapixel, uncompressed and RLE: refused from the header,
// before a buffer for the image exists, by the budget or by the data it would need.
TEST(BmpRefused, TinyFileClaimingAGigapixelBeforeAllocating) {
    const long before = PeakKiB();
    for (uint32_t compression : {0u, 1u}) {
        SCOPED_TRACE(compression);
        const std::vector<uint8_t> bytes = With([&](BmpFile& b) {
            b.bits = 8;
            b.compression = compression;
            b.width = 32000;
            b.height = 32000;
            b.palette = Palette(2);
            b.data.resize(40);
        });
        EXPECT_LT(bytes.size(), 120u);
        const QString path = TempPath("gigapixel-" + std::to_string(compression) + ".bmp");
        WriteFile(path, bytes);
        try {
            LoadImageFile(path, true);
            ADD_FAILURE() << "read";
        } catch (const EIEError& e) {
            const std::string m = e.what();
            EXPECT_TRUE(dynamic_cast<const ECorruptImage*>(&e) ||
                        dynamic_cast<const EImageTooLarge*>(&e))
                << m;
            EXPECT_NE(m.find("BMP"), std::string::npos) << m;
            EXPECT_NE(m.find("32000 x 32000 pixels"), std::string::npos) << m;
        }
    }
    EXPECT_LT(PeakKiB() - before, 64 * 1024);
}

} // namespace
