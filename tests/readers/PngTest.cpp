// The PNG reader on every colour type and bit depth a PNG file can have, plain and interlaced,
// with and without tRNS, each pixel and alpha value against what the file stores; then files
// damaged in the ways that matter. The files come from a small writer of our own, so that
// every combination exists.

#include "Crc32.h"
#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "readers/Registry.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

// The values are the PNG colour type codes; Chunks writes them into the header as they are.
enum Type { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct Shape {
    int width = 13, height = 11; // every pass of an interlaced image has pixels
    Type type = Rgb;
    int depth = 8;
    bool interlaced = false;
    bool trns = false;
    bool blackWhitePalette = false; // a 1-bit palette of black and white
    // Each scan line filtered with the next of the five filters (None, Sub, Up, Average,
    // Paeth) in turn, else all with None.
    bool filtered = false;
};

int SamplesPerPixel(Type t) {
    return t == Rgb ? 3 : t == GreyAlpha ? 2 : t == Rgba ? 4 : 1;
}

// Has to be repeatable, not random: the writer and the check ask for the same pixel separately.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ h >> 12;
}

uint32_t MaxSample(const Shape& s) {
    return s.depth == 16 ? 0xFFFF : (1u << s.depth) - 1;
}

// Palette images use every index the depth allows, up to 256.
int PaletteSize(const Shape& s) {
    return std::min(256, 1 << s.depth);
}

// Stored value of sample c at (x, y). With tRNS a third of the pixels take the transparent
// value (that of pixel 0, 0).
uint32_t Sample(const Shape& s, int x, int y, int c) {
    // Moving the pixel to 0, 0 makes all its samples equal the transparent value: at 1, 1 the sum
    // is 3, so it is moved. Other pixels can hit that value by chance, which is why Want compares
    // samples and not positions.
    if (s.trns && s.type != Palette && (x + 2 * y) % 3 == 0) {
        x = 0;
        y = 0;
    }
    const uint32_t range = s.type == Palette ? uint32_t(PaletteSize(s)) : MaxSample(s) + 1;
    return Hash(uint32_t(x), uint32_t(y), uint32_t(c)) % range;
}

TRGB24 PaletteColour(const Shape& s, int i) {
    if (s.blackWhitePalette) return i ? TRGB24{255, 255, 255} : TRGB24{0, 0, 0};
    return TRGB24{uint8_t(Hash(uint32_t(i), 1, 7)), uint8_t(Hash(uint32_t(i), 2, 7)),
                  uint8_t(Hash(uint32_t(i), 3, 7))};
}

// tRNS of a palette image: alpha for the first half of the entries.
int PaletteAlphaCount(const Shape& s) {
    return s.trns ? std::max(1, PaletteSize(s) / 2) : 0;
}
uint8_t PaletteAlpha(int i) {
    return uint8_t(Hash(uint32_t(i), 4, 7));
}

uint8_t To8(const Shape& s, uint32_t v) {
    // 16 bits are rounded to the nearest: 128 gives 65407 / 65535 = 0 and 129 gives 65662 / 65535
    // = 1. Lower depths divide without a remainder, as 255 is a multiple of 1, 3, 15 and 255: a
    // 2-bit 2 becomes 170.
    if (s.depth == 16) return uint8_t((v * 255 + 32767) / 65535);
    return uint8_t(v * 255 / MaxSample(s));
}

struct Expected {
    TRGB24 colour;
    uint8_t alpha;
};

Expected Want(const Shape& s, int x, int y) {
    if (s.type == Palette) {
        const int i = int(Sample(s, x, y, 0));
        return {PaletteColour(s, i), i < PaletteAlphaCount(s) ? PaletteAlpha(i) : uint8_t(255)};
    }
    const int colours = s.type == Grey || s.type == GreyAlpha ? 1 : 3;
    uint8_t c[3];
    // Stays true only while all colour samples equal those of pixel 0, 0. The stored samples are
    // compared, not the scaled ones, because two 16-bit values can share one 8-bit value while
    // only one of them is transparent.
    bool key = s.trns;
    for (int k = 0; k < colours; ++k) {
        c[k] = To8(s, Sample(s, x, y, k));
        key = key && Sample(s, x, y, k) == Sample(s, 0, 0, k);
    }
    if (colours == 1) c[1] = c[2] = c[0];
    uint8_t a = 255;
    // Alpha is stored after the colours, so its sample number is 1 for grey and 3 for RGB.
    if (s.type == GreyAlpha || s.type == Rgba) a = To8(s, Sample(s, x, y, colours));
    if (key) a = 0;
    // The samples come red first, while TRGB24 takes blue first.
    return {TRGB24{c[2], c[1], c[0]}, a};
}

bool WantsAlpha(const Shape& s) {
    return s.trns || s.type == GreyAlpha || s.type == Rgba;
}

TIEPixelFormat WantsFormat(const Shape& s) {
    // One bit a pixel is expected only for pure black and white with no transparency: 1-bit grey
    // with tRNS becomes ie8g, and a 1-bit palette of other colours becomes ie24RGB.
    const bool blackWhite =
        s.depth == 1 && !s.trns && (s.type == Grey || (s.type == Palette && s.blackWhitePalette));
    if (blackWhite) return TIEPixelFormat::ie1g;
    return s.type == Grey || s.type == GreyAlpha ? TIEPixelFormat::ie8g : TIEPixelFormat::ie24RGB;
}

// ---- a PNG writer ----

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool badCrc = false;
};

uint32_t Crc(const std::string& type, const std::vector<uint8_t>& data) {
    return Crc32(data.data(), data.size(), Crc32(type.data(), type.size()));
}

void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int k = 3; k >= 0; --k)
        v.push_back(uint8_t(x >> (8 * k)));
}

int PaethPredictor(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// line filtered with filter type, prev the unfiltered line above (zeros above a pass's first),
// bpp bytes a pixel (1 below 8 bits).
std::vector<uint8_t> Filtered(int type, const std::vector<uint8_t>& line,
                              const std::vector<uint8_t>& prev, size_t bpp) {
    std::vector<uint8_t> out(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const int a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        const int predicted = type == 1   ? a
                              : type == 2 ? b
                              : type == 3 ? (a + b) / 2
                              : type == 4 ? PaethPredictor(a, b, c)
                                          : 0;
        out[i] = uint8_t(line[i] - predicted);
    }
    return out;
}

// The scan lines of the whole image, or of each pass of an interlaced one, each after its
// filter type.
std::vector<uint8_t> ScanLines(const Shape& s) {
    static constexpr int kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr int kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::vector<uint8_t> out;
    const int spp = SamplesPerPixel(s.type);
    const size_t bpp = size_t(std::max(1, spp * s.depth / 8));
    auto line = [&](int y, int x0, int dx) {
        std::vector<uint8_t> l;
        uint32_t bits = 0;
        int used = 0;
        for (int x = x0; x < s.width; x += dx)
            for (int c = 0; c < spp; ++c) {
                const uint32_t v = Sample(s, x, y, c);
                if (s.depth == 16) {
                    l.push_back(uint8_t(v >> 8));
                    l.push_back(uint8_t(v));
                } else {
                    bits = bits << s.depth | v;
                    used += s.depth;
                    if (used == 8) {
                        l.push_back(uint8_t(bits));
                        bits = 0;
                        used = 0;
                    }
                }
            }
        if (used > 0) l.push_back(uint8_t(bits << (8 - used)));
        return l;
    };
    int n = 0;
    for (int pass = 0; pass < (s.interlaced ? 7 : 1); ++pass) {
        const int x0 = s.interlaced ? kX0[pass] : 0, dx = s.interlaced ? kDx[pass] : 1;
        const int y0 = s.interlaced ? kY0[pass] : 0, dy = s.interlaced ? kDy[pass] : 1;
        if (x0 >= s.width) continue; // an empty pass has no rows at all
        std::vector<uint8_t> prev;
        for (int y = y0; y < s.height; y += dy) {
            const std::vector<uint8_t> l = line(y, x0, dx);
            if (prev.empty()) prev.assign(l.size(), 0);
            const int type = s.filtered ? n++ % 5 : 0;
            const std::vector<uint8_t> f = Filtered(type, l, prev, bpp);
            out.push_back(uint8_t(type));
            out.insert(out.end(), f.begin(), f.end());
            prev = l;
        }
    }
    return out;
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw) {
    const QByteArray z =
        qCompress(reinterpret_cast<const uchar*>(raw.data()), qsizetype(raw.size()), 9);
    return std::vector<uint8_t>(z.begin() + 4, z.end()); // without Qt's length prefix
}

std::vector<Chunk> Chunks(const Shape& s) {
    std::vector<uint8_t> ihdr;
    PutBe32(ihdr, uint32_t(s.width));
    PutBe32(ihdr, uint32_t(s.height));
    // The two zeros are the compression and filter methods, the only ones PNG defines; the
    // interlace flag closes the 13 bytes.
    ihdr.insert(ihdr.end(), {uint8_t(s.depth), uint8_t(s.type), 0, 0, uint8_t(s.interlaced)});
    std::vector<Chunk> c = {{"IHDR", ihdr}};
    if (s.type == Palette) {
        std::vector<uint8_t> plte;
        for (int i = 0; i < PaletteSize(s); ++i) {
            const TRGB24 p = PaletteColour(s, i);
            plte.insert(plte.end(), {p.r, p.g, p.b});
        }
        c.push_back({"PLTE", plte});
    }
    // PNG wants tRNS after PLTE and before IDAT. A palette gets one alpha byte an entry; grey and
    // RGB get the transparent colour as 16 bits a sample at any depth. That colour is pixel 0, 0,
    // to which Sample steers a third of the pixels.
    if (s.trns) {
        std::vector<uint8_t> t;
        if (s.type == Palette)
            for (int i = 0; i < PaletteAlphaCount(s); ++i)
                t.push_back(PaletteAlpha(i));
        else
            for (int k = 0; k < SamplesPerPixel(s.type); ++k)
                t.insert(t.end(), {uint8_t(Sample(s, 0, 0, k) >> 8), uint8_t(Sample(s, 0, 0, k))});
        c.push_back({"tRNS", t});
    }
    c.push_back({"IDAT", Zlib(ScanLines(s))});
    c.push_back({"IEND", {}});
    return c;
}

std::vector<uint8_t> Bytes(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& c : chunks) {
        // The length counts the data alone, without type and CRC.
        PutBe32(b, uint32_t(c.data.size()));
        b.insert(b.end(), c.type.begin(), c.type.end());
        b.insert(b.end(), c.data.begin(), c.data.end());
        // Flipping one bit of the right CRC gives one that is surely wrong.
        PutBe32(b, Crc(c.type, c.data) ^ (c.badCrc ? 1u : 0u));
    }
    return b;
}

// ---- every kind of PNG ----

std::string TypeName(Type t) {
    switch (t) {
    case Grey:
        return "grey";
    case Rgb:
        return "rgb";
    case Palette:
        return "palette";
    case GreyAlpha:
        return "grey_alpha";
    case Rgba:
        return "rgba";
    }
    return "?";
}

struct Kind {
    std::string name;
    Shape shape;
};

// GoogleTest calls this to show a parameter; without it the output would be the bytes of the
// struct.
void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

std::vector<Kind> Kinds() {
    const std::vector<std::pair<Type, std::vector<int>>> depths = {
        {Grey, {1, 2, 4, 8, 16}}, {Rgb, {8, 16}},  {Palette, {1, 2, 4, 8}},
        {GreyAlpha, {8, 16}},     {Rgba, {8, 16}},
    };
    std::vector<Kind> v;
    for (bool interlaced : {false, true})
        for (const auto& [type, list] : depths)
            for (int depth : list)
                for (bool trns : {false, true})
                    for (bool filtered : {false, true}) {
                        if (trns && (type == GreyAlpha || type == Rgba)) continue;
                        Shape s;
                        s.type = type;
                        s.depth = depth;
                        s.interlaced = interlaced;
                        s.trns = trns;
                        s.filtered = filtered;
                        v.push_back({TypeName(type) + "_" + std::to_string(depth) +
                                         (trns ? "_trns" : "") + (interlaced ? "_interlaced" : "") +
                                         (filtered ? "_filtered" : ""),
                                     s});
                    }
    Shape bw;
    bw.type = Palette;
    bw.depth = 1;
    bw.blackWhitePalette = true;
    v.push_back({"palette_1_black_white", bw});
    // Interlaced images so small that some passes are empty.
    for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {5, 1}, {1, 6}}) {
        for (Type type : {Rgb, Grey}) {
            Shape s;
            s.width = w;
            s.height = h;
            s.type = type;
            s.depth = type == Grey ? 2 : 8;
            s.interlaced = true;
            v.push_back(
                {TypeName(type) + "_" + std::to_string(w) + "x" + std::to_string(h) + "_interlaced",
                 s});
        }
    }
    // Large enough that the image data is inflated on a thread of its own beside the
    // unfiltering (more than 4 MiB of rows), with every filter.
    for (Type type : {Grey, GreyAlpha, Rgb, Rgba}) {
        Shape s;
        s.width = 1201;
        s.height = 4400 / SamplesPerPixel(type);
        s.type = type;
        s.filtered = true;
        v.push_back({TypeName(type) + "_8_large_filtered", s});
    }
    return v;
}

class PngKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(PngKinds, EveryPixelAndAlphaAsStored) {
    const Shape& s = GetParam().shape;
    const QString path = TempPath("kind-" + GetParam().name + ".png");
    WriteFile(path, Bytes(Chunks(s)));
    const TIEBitmap bmp = LoadImageFile(path, true);
    ASSERT_EQ(bmp.Width(), s.width);
    ASSERT_EQ(bmp.Height(), s.height);
    EXPECT_STREQ(FormatName(bmp.PixelFormat()), FormatName(WantsFormat(s)));
    ASSERT_EQ(bmp.HasAlphaChannel(), WantsAlpha(s));
    int wrong = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const Expected want = Want(s, x, y);
            const TRGB24 got = bmp.Pixel(x, y);
            // Alpha is left out only where none is wanted, since the ASSERT above has tied the two
            // together.
            const bool same = got.r == want.colour.r && got.g == want.colour.g &&
                              got.b == want.colour.b &&
                              (!bmp.HasAlphaChannel() || bmp.AlphaScanLine(y)[x] == want.alpha);
            // Counts all wrong pixels but prints the first three, so a wholly broken image does
            // not flood the output.
            if (!same && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": got " << int(got.r) << " "
                              << int(got.g) << " " << int(got.b) << " alpha "
                              << (bmp.HasAlphaChannel() ? int(bmp.AlphaScanLine(y)[x]) : 255)
                              << ", want " << int(want.colour.r) << " " << int(want.colour.g) << " "
                              << int(want.colour.b) << " alpha " << int(want.alpha);
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Png, PngKinds, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return info.param.name; });

// ---- damaged files ----

enum class Outcome { Image, Damaged, TooLarge };

// The change is made to the chunks before Bytes adds lengths and CRCs, so altered data still gets
// a matching CRC and reaches the decompressor. A CRC is wrong only where badCrc is set.
struct Damage {
    std::string name;
    std::function<void(std::vector<Chunk>&)> apply; // on the chunks of a 13 x 11 RGB image
    Outcome outcome;
    std::string says = {}; // in the error message
};

// Returns the first chunk of the type, or end() if there is none; the callers use the result at
// once, so the type has to be present.
std::vector<Chunk>::iterator Find(std::vector<Chunk>& c, const std::string& type) {
    return std::find_if(c.begin(), c.end(), [&](const Chunk& k) { return k.type == type; });
}

void SetSize(std::vector<Chunk>& c, uint32_t w, uint32_t h) {
    std::vector<uint8_t>& ihdr = Find(c, "IHDR")->data;
    std::vector<uint8_t> size;
    PutBe32(size, w);
    PutBe32(size, h);
    std::copy(size.begin(), size.end(), ihdr.begin());
}

TEST(PngDamage, DamageToTheImageIsAnErrorDamageElsewhereIsNot) {
    const Damage cases[] = {
        {"image data with a bad CRC", [](auto& c) { Find(c, "IDAT")->badCrc = true; },
         Outcome::Damaged, "IDAT: CRC error"},
        {"header with a bad CRC", [](auto& c) { Find(c, "IHDR")->badCrc = true; }, Outcome::Damaged,
         "IHDR: CRC error"},
        {"image data cut short",
         [](auto& c) {
             auto& d = Find(c, "IDAT")->data;
             d.resize(d.size() / 2);
         },
         Outcome::Damaged},
        {"file ending inside the image data",
         [](auto& c) {
             auto& d = Find(c, "IDAT")->data;
             d.resize(d.size() / 2);
             c.erase(Find(c, "IEND"));
         },
         Outcome::Damaged},
        {"compressed data altered", [](auto& c) { Find(c, "IDAT")->data[2] ^= 0x55; },
         Outcome::Damaged},
        {"no image data", [](auto& c) { c.erase(Find(c, "IDAT")); }, Outcome::Damaged},
        // Where the stream ends, as libpng judges it.
        {"the stream's check value missing",
         [](auto& c) {
             auto& d = Find(c, "IDAT")->data;
             d.resize(d.size() - 4);
         },
         Outcome::Damaged, "Not enough image data"},
        {"a wrong check value", [](auto& c) { Find(c, "IDAT")->data.back() ^= 1; },
         Outcome::Damaged, "IDAT: incorrect data check"},
        {"an unknown filter type",
         [](auto& c) {
             std::vector<uint8_t> lines = ScanLines(Shape{});
             lines[0] = 7;
             Find(c, "IDAT")->data = Zlib(lines);
         },
         Outcome::Damaged, "bad adaptive filter value"},
        {"image data broken by another chunk",
         [](auto& c) {
             const auto at = Find(c, "IDAT");
             const std::vector<uint8_t> d = at->data;
             at->data.resize(d.size() / 2);
             c.insert(at + 1,
                      {Chunk{"tEXt", {'a', 0, 'b'}},
                       Chunk{"IDAT", std::vector<uint8_t>(d.begin() + d.size() / 2, d.end())}});
         },
         Outcome::Damaged, "Not enough image data"},
        {"unknown critical chunk",
         [](auto& c) {
             c.insert(Find(c, "IDAT"), Chunk{"QXYZ", {1, 2, 3}});
         },
         Outcome::Damaged},
        {"zero width", [](auto& c) { SetSize(c, 0, 11); }, Outcome::Damaged},
        {"over the memory budget", [](auto& c) { SetSize(c, 1000000, 1000000); }, Outcome::TooLarge,
         "1000000 x 1000000 pixels"},
        {"wider than any image", [](auto& c) { SetSize(c, 20000000, 1); }, Outcome::TooLarge,
         "20000000 x 1 pixels"},
        // libpng ignores these, as it did before: the image is all there.
        {"text chunk with a bad CRC",
         [](auto& c) {
             c.insert(Find(c, "IDAT"),
                      Chunk{"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}, /*badCrc=*/true});
         },
         Outcome::Image},
        {"damaged colour profile",
         [](auto& c) {
             c.insert(Find(c, "IDAT"), Chunk{"iCCP", {'p', 0, 0, 1, 2, 3, 4, 5}});
         },
         Outcome::Image},
        {"unknown ancillary chunk",
         [](auto& c) {
             c.insert(Find(c, "IDAT"), Chunk{"quUx", {9}});
         },
         Outcome::Image},
        {"no end chunk", [](auto& c) { c.erase(Find(c, "IEND")); }, Outcome::Image},
        {"more image data in the stream than the rows",
         [](auto& c) {
             std::vector<uint8_t> lines = ScanLines(Shape{});
             lines.insert(lines.end(), 100, 0);
             Find(c, "IDAT")->data = Zlib(lines);
         },
         Outcome::Image},
        {"bytes after the stream in its chunk",
         [](auto& c) {
             auto& d = Find(c, "IDAT")->data;
             d.insert(d.end(), {'j', 'u', 'n', 'k'});
         },
         Outcome::Image},
        {"a damaged chunk of image data after the stream's end",
         [](auto& c) {
             c.insert(Find(c, "IEND"), Chunk{"IDAT", {1, 2, 3}, /*badCrc=*/true});
         },
         Outcome::Image},
        {"garbage after the end",
         [](auto& c) {
             c.push_back({"IEND", {1, 2}, true});
         },
         Outcome::Image},
        {"image data split into one-byte chunks",
         [](auto& c) {
             const auto at = Find(c, "IDAT");
             const std::vector<uint8_t> d = at->data;
             std::vector<Chunk> parts;
             for (uint8_t b : d)
                 parts.push_back({"IDAT", {b}});
             c.insert(c.erase(at), parts.begin(), parts.end());
         },
         Outcome::Image},
    };
    const readers::ImageReader* reader = readers::ReaderForExtension("png");
    ASSERT_NE(reader, nullptr);
    Shape shape;
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<Chunk> chunks = Chunks(shape);
        d.apply(chunks);
        const QString path = TempPath("damaged.png");
        WriteFile(path, Bytes(chunks));
        TIEBitmap out;
        try {
            reader->Read(OpenImage(path).Source(), out);
            EXPECT_EQ(d.outcome, Outcome::Image) << "read an image";
            ASSERT_EQ(out.Width(), shape.width);
            ASSERT_EQ(out.Height(), shape.height);
            for (int y = 0; y < shape.height; ++y)
                for (int x = 0; x < shape.width; ++x)
                    ASSERT_EQ(out.Pixel(x, y).g, Want(shape, x, y).colour.g) << x << ", " << y;
        } catch (const ECorruptImage& e) {
            const std::string m = e.what();
            EXPECT_EQ(d.outcome, Outcome::Damaged) << m;
            EXPECT_TRUE(m.rfind("The PNG ", 0) == 0) << m;
            EXPECT_NE(m.find(d.says), std::string::npos) << m;
            EXPECT_FALSE(out.HasPixels());
        } catch (const EImageTooLarge& e) {
            const std::string m = e.what();
            EXPECT_EQ(d.outcome, Outcome::TooLarge) << m;
            EXPECT_NE(m.find(d.says), std::string::npos) << m;
            EXPECT_FALSE(out.HasPixels());
        }
    }
}

// What the reader says for the usual damage, in the user's words.
TEST(PngDamage, TruncationAndCorruptionAreNamed) {
    std::vector<uint8_t> cut = Bytes(Chunks(Shape{}));
    cut.resize(cut.size() - 30);
    std::vector<Chunk> crc = Chunks(Shape{});
    Find(crc, "IDAT")->badCrc = true;
    const struct {
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {cut, "The PNG file is damaged or truncated: the file ends before the image does."},
        {Bytes(crc), "The PNG file is damaged or truncated: IDAT: CRC error."},
    };
    for (const auto& c : cases) {
        const QString path = TempPath("named.png");
        WriteFile(path, c.bytes);
        TIEBitmap out;
        try {
            readers::ReaderForExtension("png")->Read(OpenImage(path).Source(), out);
            ADD_FAILURE() << "read an image";
        } catch (const ECorruptImage& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

} // namespace
