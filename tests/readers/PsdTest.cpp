// Photoshop files written byte by byte from the format's definition: the merged image in each
// colour mode, depth and compression the reader takes, with and without layers (ZIP-compressed
// ones among them, which the library refuses), each against the pixels the definition gives;
// and damaged ones.

#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "Profiles.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace fixtures;

namespace {

// Appends v in the given number of bytes, most significant first, as the format stores its
// numbers: 0x03ED in 2 bytes gives 03 ED. Higher bits are dropped without a check.
void PutBe(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// PackBits of one row: runs of 3 or more equal bytes repeated, the rest literal.
std::vector<uint8_t> PackBits(const std::vector<uint8_t>& row) {
    // For example 204 204 204 51 153, the first row Make gives an 8-bit file, packs to FE CC 01 33
    // 99: a repeat of 3, then 2 literals.
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            // A repeat's header is 257 minus its length, so 3 gives 254 and the cap of 128 gives
            // 129; a header of 128 is never written.
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // Literals stop before three equal bytes, so that the next pass packs those as a repeat.
        // Three equal bytes at i would have taken the branch above, so lit is at least 1 and lit -
        // 1 does not wrap.
        size_t lit = 0;
        while (i + lit < row.size() && lit < 128 &&
               !(i + lit + 2 < row.size() && row[i + lit] == row[i + lit + 1] &&
                 row[i + lit] == row[i + lit + 2]))
            ++lit;
        out.push_back(uint8_t(lit - 1));
        out.insert(out.end(), row.begin() + long(i), row.begin() + long(i + lit));
        i += lit;
    }
    return out;
}

enum Mode { Bitmap = 0, Grey = 1, Indexed = 2, Rgb = 3, Cmyk = 4, Lab = 9 };

// Describes a file, which Bytes() then serialises; tests start from Make and change fields.
// Nothing is checked, so impossible files can be described too, but each channel must hold width *
// height samples, or Row reads past its end.
struct PsdFile {
    int version = 1; // 2: PSB
    int width = 5, height = 3, depth = 8, mode = Rgb;
    // Samples of each channel, row after row (0 or 1 for depth 1, 1 = black).
    std::vector<std::vector<uint32_t>> channels;
    uint16_t compression = 0;      // of the merged image: 0 raw, 1 RLE (PackBits)
    int layerCount = 0;            // 0: no layer information; negative: the merged image has alpha
    uint16_t layerCompression = 2; // of the one layer's channels: 2 is ZIP
    std::vector<uint8_t> colourData;
    bool mergedImage = true; // false: the file ends after the layers
    // An ICC profile resource after the other one when not empty; its block claims iccClaim
    // bytes when that is not 0.
    std::vector<uint8_t> icc;
    uint32_t iccClaim = 0;
    bool resolution = true; // a short resolution resource first, which the library refuses

    // One uncompressed row of channel c. At depth 1 eight pixels share a byte, the leftmost in the
    // top bit, and each row starts a new byte: 1 0 1 0 1 gives A8, its low three bits unused.
    // Deeper samples take depth / 8 bytes each, high byte first.
    std::vector<uint8_t> Row(size_t c, int y) const {
        std::vector<uint8_t> r;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = channels[c][size_t(y * width + x)];
            if (depth == 1) {
                if (x % 8 == 0) r.push_back(0);
                r.back() |= uint8_t(v << (7 - x % 8));
            } else {
                PutBe(r, v, depth / 8);
            }
        }
        return r;
    }
    std::vector<uint8_t> Plane(size_t c) const {
        std::vector<uint8_t> p;
        for (int y = 0; y < height; ++y) {
            const auto r = Row(c, y);
            p.insert(p.end(), r.begin(), r.end());
        }
        return p;
    }

    // Writes the sections in the order the format fixes: a 26-byte header, colour data, resources,
    // layers, merged image. The damaged tests patch the result by offset (channel count at 12,
    // height at 14, width at 18), so a change of layout here must be carried over to them.
    std::vector<uint8_t> Bytes() const {
        // PSB widens the layer lengths to 8 bytes; the colour data, resource and mask lengths stay
        // at 4.
        const int len = version == 2 ? 8 : 4;
        std::vector<uint8_t> f = {'8', 'B', 'P', 'S'};
        PutBe(f, uint64_t(version), 2);
        f.insert(f.end(), 6, 0);
        PutBe(f, channels.size(), 2);
        PutBe(f, uint64_t(height), 4);
        PutBe(f, uint64_t(width), 4);
        PutBe(f, uint64_t(depth), 2);
        PutBe(f, uint64_t(mode), 2);
        PutBe(f, colourData.size(), 4);
        f.insert(f.end(), colourData.begin(), colourData.end());
        // One resource, of odd length (padded), to be skipped.
        std::vector<uint8_t> resource = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0,
                                         0,   0,   0,   3,   1,    2,    3, 0};
        if (!resolution) resource.clear();
        if (!icc.empty()) { // named "ab": a Pascal name padded to even
            resource.insert(resource.end(), {'8', 'B', 'I', 'M', 0x04, 0x0F, 2, 'a', 'b', 0});
            // Just the block's own length can lie; the section length below is taken from the real
            // bytes. A claim of size + 2 therefore ends past the section, even when a pad byte
            // follows an odd-sized profile.
            PutBe(resource, iccClaim ? iccClaim : icc.size(), 4);
            resource.insert(resource.end(), icc.begin(), icc.end());
            if (icc.size() % 2) resource.push_back(0);
        }
        PutBe(f, resource.size(), 4);
        f.insert(f.end(), resource.begin(), resource.end());

        std::vector<uint8_t> layers;
        if (layerCount != 0) {
            std::vector<uint8_t> info, data;
            // -1 becomes FFFF in two's complement. One layer record follows whatever the count, so
            // 1 and -1 are the values that match the data.
            PutBe(info, uint64_t(uint16_t(int16_t(layerCount))), 2);
            PutBe(info, 0, 4); // top, left, bottom, right
            PutBe(info, 0, 4);
            PutBe(info, uint64_t(height), 4);
            PutBe(info, uint64_t(width), 4);
            PutBe(info, channels.size(), 2);
            std::vector<std::vector<uint8_t>> channelData;
            for (size_t c = 0; c < channels.size(); ++c) {
                std::vector<uint8_t> d;
                PutBe(d, layerCompression, 2);
                const std::vector<uint8_t> plane = Plane(c);
                if (layerCompression == 2) {
                    const QByteArray z =
                        qCompress(reinterpret_cast<const uchar*>(plane.data()), int(plane.size()))
                            .mid(4); // past Qt's length: the zlib stream
                    d.insert(d.end(), z.begin(), z.end());
                } else {
                    d.insert(d.end(), plane.begin(), plane.end());
                }
                // Colour channels are numbered from 0 and what follows them gets -1, transparency:
                // four RGB channels get 0, 1, 2, -1.
                const int id = c < size_t(mode == Cmyk ? 4 : mode == Rgb ? 3 : 1) ? int(c) : -1;
                PutBe(info, uint64_t(uint16_t(int16_t(id))), 2);
                // The length counts the two compression bytes in front of the data.
                PutBe(info, d.size(), len);
                channelData.push_back(d);
            }
            info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0});
            const std::vector<uint8_t> extra = {0, 0, 0, 0, 0, 0, 0, 0, 3, 'L', 'y', 'r'};
            PutBe(info, extra.size(), 4);
            info.insert(info.end(), extra.begin(), extra.end());
            for (const auto& d : channelData)
                info.insert(info.end(), d.begin(), d.end());
            // Padded before the length is taken, so the length includes the pad byte.
            if (info.size() % 2) info.push_back(0);
            PutBe(layers, info.size(), len);
            layers.insert(layers.end(), info.begin(), info.end());
            PutBe(layers, 0, 4); // global layer mask
        }
        PutBe(f, layers.size(), len);
        f.insert(f.end(), layers.begin(), layers.end());
        if (!mergedImage) return f;

        // One compression value serves the whole merged image. Any value but 0 packs the rows
        // below, so the ZIP case has to patch this field in the finished bytes.
        PutBe(f, compression, 2);
        if (compression == 0) {
            for (size_t c = 0; c < channels.size(); ++c) {
                const auto p = Plane(c);
                f.insert(f.end(), p.begin(), p.end());
            }
        } else {
            // The format puts the lengths of all rows, channel by channel, ahead of the first
            // packed row, so everything is packed before anything is written. Three channels of 3
            // rows give 9 lengths, 18 bytes in a PSD and 36 in a PSB.
            std::vector<std::vector<uint8_t>> packed;
            for (size_t c = 0; c < channels.size(); ++c)
                for (int y = 0; y < height; ++y)
                    packed.push_back(PackBits(Row(c, y)));
            for (const auto& p : packed)
                PutBe(f, p.size(), version == 2 ? 4 : 2);
            for (const auto& p : packed)
                f.insert(f.end(), p.begin(), p.end());
        }
        return f;
    }
};

// Sample of channel k at (x, y): spread over the whole range of depth bits, with runs (the
// first two columns equal) for PackBits to find.
uint32_t Sample(int depth, size_t k, int x, int y) {
    if (depth == 1) return uint32_t(x + y + int(k)) % 2;
    const uint32_t max = (1u << depth) - 1;
    // Columns 0 to 2 take the same value, which at 8 bits is the shortest run PackBits repeats.
    // Row 0 of channel 0 is 204 204 204 51 153. The final remainder keeps values below max, so 255
    // does not occur at 8 bits.
    const int xx = std::max(x, 2);
    return uint32_t((uint64_t(xx) * 977 * max / 5 + uint64_t(y) * max / 3 + k * max / 7) % max);
}

uint8_t To8(uint32_t v, int depth) {
    // 65535 / 255 is 257, so 16-bit values are divided by 257 and rounded to nearest: 128 gives 0,
    // 129 gives 1. Other depths pass through, cut to their low byte.
    return depth == 16 ? uint8_t(std::floor(v * 255.0 / 65535.0 + 0.5)) : uint8_t(v);
}

// Undoes a blend over white, where the stored value is colour * a / 255 + (255 - a). Stored 204
// with alpha 58 gives 7 * 255 / 58, rounded to 31. Alpha 0 would divide by zero and keeps the
// stored value. The samples were never really blended, so the result can leave the range: 51 with
// alpha 160 comes out negative and is clamped to 0.
uint8_t Unmatte(uint8_t c, uint8_t a) {
    if (a == 0 || a == 255) return c;
    const double v = std::floor((double(c) - (255 - a)) * 255.0 / a + 0.5);
    return uint8_t(std::clamp(v, 0.0, 255.0));
}

struct Case {
    std::string name;
    PsdFile file;
    TIEPixelFormat format;
    bool alpha = false;
};

PsdFile Make(int mode, int depth, int channels, uint16_t compression, int layerCount = 0) {
    PsdFile f;
    f.mode = mode;
    f.depth = depth;
    f.compression = compression;
    f.layerCount = layerCount;
    for (int k = 0; k < channels; ++k) {
        std::vector<uint32_t> s;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                s.push_back(Sample(depth, size_t(k), x, y));
        f.channels.push_back(s);
    }
    // The palette is planar: 256 reds, 256 greens, 256 blues. i / 256 sets the planes apart, since
    // i * 7 alone repeats after 256; entry 1 is red 7, green 8, blue 9.
    if (mode == Indexed)
        for (int i = 0; i < 768; ++i)
            f.colourData.push_back(uint8_t(i * 7 + i / 256));
    return f;
}

// The colour the definition gives at (x, y).
TRGB24 Want(const PsdFile& f, int x, int y, bool alpha) {
    const size_t at = size_t(y * f.width + x);
    const auto s = [&](size_t k) { return To8(f.channels[k][at], f.depth); };
    if (f.mode == Bitmap) {
        const uint8_t v = f.channels[0][at] ? 0 : 255;
        return TRGB24{v, v, v};
    }
    if (f.mode == Indexed) {
        const size_t i = f.channels[0][at];
        return TRGB24{f.colourData[512 + i], f.colourData[256 + i], f.colourData[i]};
    }
    const size_t colours = f.mode == Grey ? 1 : f.mode == Rgb ? 3 : 4;
    // Grey uses its one sample three times. For CMYK these are inverted cyan, magenta and yellow,
    // which already read as red, green and blue before black darkens them.
    uint8_t r = s(0), g = colours > 1 ? s(1) : r, b = colours > 1 ? s(2) : r;
    if (f.mode == Cmyk) { // stored inverted: 255 is no ink
        // Pixel (0, 0) of the 8-bit file holds 204, 240, 21 and 58, which gives red 204 * 58 / 255
        // = 46.4, rounded to 46, green 55 and blue 5.
        const double k = s(3);
        r = uint8_t(std::floor(r * k / 255.0 + 0.5));
        g = uint8_t(std::floor(g * k / 255.0 + 0.5));
        b = uint8_t(std::floor(b * k / 255.0 + 0.5));
    }
    if (alpha) {
        // Alpha is the channel right after the colour ones. For CMYK the matte is undone here on
        // the RGB result; the profile test undoes it on the inks.
        const uint8_t a = s(colours);
        r = Unmatte(r, a), g = Unmatte(g, a), b = Unmatte(b, a);
    }
    return TRGB24{b, g, r};
}

std::vector<Case> Cases() {
    using F = TIEPixelFormat;
    PsdFile psb = Make(Rgb, 8, 4, 1, -1);
    psb.version = 2;
    psb.layerCompression = 0;
    return {
        {"rgb8-raw", Make(Rgb, 8, 3, 0), F::ie24RGB},
        {"rgb8-rle", Make(Rgb, 8, 3, 1), F::ie24RGB},
        {"rgb16-raw", Make(Rgb, 16, 3, 0), F::ie24RGB},
        {"rgb16-rle", Make(Rgb, 16, 3, 1), F::ie24RGB},
        {"grey8-rle", Make(Grey, 8, 1, 1), F::ie8g},
        {"grey16-raw", Make(Grey, 16, 1, 0), F::ie8g},
        {"cmyk8-rle-no-profile", Make(Cmyk, 8, 4, 1), F::ie24RGB},
        {"cmyk16-raw-no-profile", Make(Cmyk, 16, 4, 0), F::ie24RGB},
        {"bitmap1-one-is-black", Make(Bitmap, 1, 1, 1), F::ie1g},
        {"indexed8-palette-planar", Make(Indexed, 8, 1, 0), F::ie8p},
        // An extra channel without a negative layer count is a saved selection, not alpha.
        {"rgb8-extra-channel-is-no-alpha", Make(Rgb, 8, 4, 1, 1), F::ie24RGB},
        // The library refuses ZIP-compressed layer channels; the merged image is there.
        {"zip-layer-merged-rgb8", Make(Rgb, 8, 3, 1, 1), F::ie24RGB},
        {"zip-layer-merged-rgba8-matted-on-white", Make(Rgb, 8, 4, 1, -1), F::ie24RGB, true},
        {"zip-layer-merged-grey16-alpha", Make(Grey, 16, 2, 0, -1), F::ie8g, true},
        {"zip-layer-merged-cmyk8-alpha", Make(Cmyk, 8, 5, 1, -1), F::ie24RGB, true},
        {"psb-rle-raw-layer-alpha", psb, F::ie24RGB, true},
    };
}

// googletest finds this by argument-dependent lookup, so it must stay in Case's namespace; it
// prints the name instead of the object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PsdMergedImage : public ::testing::TestWithParam<Case> {};

TEST_P(PsdMergedImage, DecodesToThePixelsTheDefinitionGives) {
    const Case& c = GetParam();
    const QString path = TempPath(c.name + (c.file.version == 2 ? ".psb" : ".psd"));
    WriteFile(path, c.file.Bytes());
    const TIEBitmap bmp = LoadImageFile(path, true);
    // Size and alpha are asserted, not just expected, because the loops below index the bitmap by
    // them.
    ASSERT_EQ(bmp.Width(), c.file.width);
    ASSERT_EQ(bmp.Height(), c.file.height);
    EXPECT_STREQ(FormatName(bmp.PixelFormat()), FormatName(c.format));
    ASSERT_EQ(bmp.HasAlphaChannel(), c.alpha);
    const size_t colours = c.file.mode == Rgb ? 3 : c.file.mode == Cmyk ? 4 : 1;
    for (int y = 0; y < c.file.height; ++y)
        for (int x = 0; x < c.file.width; ++x) {
            const TRGB24 want = Want(c.file, x, y, c.alpha), got = bmp.Pixel(x, y);
            EXPECT_EQ(got, want) << "pixel " << x << ", " << y << ": got " << int(got.r) << " "
                                 << int(got.g) << " " << int(got.b) << ", want " << int(want.r)
                                 << " " << int(want.g) << " " << int(want.b);
            if (c.alpha) {
                EXPECT_EQ(
                    bmp.AlphaScanLine(y)[x],
                    To8(c.file.channels[colours][size_t(y * c.file.width + x)], c.file.depth));
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Definition, PsdMergedImage, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             // googletest allows letters, digits and underscores in these names,
                             // so the dashes are replaced.
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// ---- embedded profiles ----

// The sRGB colour of one pixel's samples (grey, RGB or CMYK with 0 = no ink) through icc.
TRGB24 ThroughProfile(const std::vector<uint8_t>& icc, cmsUInt32Number format,
                      std::vector<uint8_t> samples) {
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, format, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    uint8_t rgb[3] = {};
    if (t) cmsDoTransform(t, samples.data(), rgb, 1);
    if (t) cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return TRGB24{rgb[2], rgb[1], rgb[0]};
}

uint8_t SrgbEncode(double linear) {
    // Linear 0.2, a stored 51, gives 0.4845 and so 124, which is what a grey file with the linear
    // profile must show.
    const double v =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

struct ProfileCase {
    std::string name;
    PsdFile file;
    bool applied; // false: the pixels as stored
};

TEST(PsdProfile, IsAppliedToGreyRgbAndCmyk) {
    const auto rgbIcc = SwappedRgbProfile(), greyIcc = LinearProfile(true),
               cmykIcc = SwappedCmykProfile();
    // An empty profile would leave the resource out of the file, and the cases would no longer
    // test one.
    ASSERT_FALSE(rgbIcc.empty());
    ASSERT_FALSE(greyIcc.empty());
    ASSERT_FALSE(cmykIcc.empty());
    const auto with = [](PsdFile f, std::vector<uint8_t> icc, uint32_t claim = 0) {
        f.icc = std::move(icc);
        f.iccClaim = claim;
        return f;
    };
    const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
    // In the last four cases the profile cannot be used: it does not parse, belongs to another
    // colour space, or claims more than its section holds. The pixels must then come out as
    // stored.
    const ProfileCase cases[] = {
        {"rgb8-swapped-primaries", with(Make(Rgb, 8, 3, 0), rgbIcc), true},
        {"rgb16-rle-swapped-primaries", with(Make(Rgb, 16, 3, 1), rgbIcc), true},
        {"rgba8-unmatted-then-converted", with(Make(Rgb, 8, 4, 1, -1), rgbIcc), true},
        {"grey8-linear", with(Make(Grey, 8, 1, 1), greyIcc), true},
        {"grey16-alpha-linear", with(Make(Grey, 16, 2, 0, -1), greyIcc), true},
        {"cmyk8-swapped", with(Make(Cmyk, 8, 4, 1), cmykIcc), true},
        {"cmyk8-alpha-swapped", with(Make(Cmyk, 8, 5, 1, -1), cmykIcc), true},
        {"psb-rgb8-swapped-primaries",
         [&] {
             PsdFile f = with(Make(Rgb, 8, 3, 1), rgbIcc);
             f.version = 2;
             return f;
         }(),
         true},
        {"unparsable-profile", with(Make(Rgb, 8, 3, 0), garbage), false},
        {"rgb-profile-on-cmyk", with(Make(Cmyk, 8, 4, 0), rgbIcc), false},
        {"grey-profile-on-rgb", with(Make(Rgb, 8, 3, 0), greyIcc), false},
        {"block-past-its-section", with(Make(Rgb, 8, 3, 0), rgbIcc, uint32_t(rgbIcc.size() + 2)),
         false},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TempPath("icc-" + c.name + (c.file.version == 2 ? ".psb" : ".psd"));
        WriteFile(path, c.file.Bytes());
        const TIEBitmap bmp = LoadImageFile(path, true);
        ASSERT_EQ(bmp.Width(), c.file.width);
        ASSERT_EQ(bmp.Height(), c.file.height);
        const bool alpha = c.file.layerCount < 0;
        ASSERT_EQ(bmp.HasAlphaChannel(), alpha);
        const size_t colours = c.file.mode == Rgb ? 3 : c.file.mode == Cmyk ? 4 : 1;
        int farFromStored = 0; // pixels where the profile makes a visible difference
        for (int y = 0; y < c.file.height; ++y)
            for (int x = 0; x < c.file.width; ++x) {
                const size_t at = size_t(y * c.file.width + x);
                const auto s = [&](size_t k) { return To8(c.file.channels[k][at], c.file.depth); };
                // 255 makes Unmatte return its input, so files without alpha take the same path
                // below.
                const uint8_t a = alpha ? s(colours) : 255;
                const TRGB24 stored = Want(c.file, x, y, alpha);
                TRGB24 want = stored;
                // The matte is undone before the curve: the blend is over stored values and the
                // sRGB encoding is not linear, so the other order gives other numbers.
                if (c.applied && c.file.mode == Grey) {
                    const uint8_t v = SrgbEncode(Unmatte(s(0), a) / 255.0);
                    want = TRGB24{v, v, v};
                } else if (c.applied && c.file.mode == Rgb) {
                    want = ThroughProfile(c.file.icc, TYPE_RGB_8,
                                          {Unmatte(s(0), a), Unmatte(s(1), a), Unmatte(s(2), a)});
                } else if (c.applied) { // stored inverted; matted over no ink
                    // Inks are unmatted while still inverted, where 255 is no ink, and then turned
                    // round for Little CMS. At pixel (0, 0) of the alpha file, cyan 204 with alpha
                    // 94 unmattes to 117, which is ink 138.
                    std::vector<uint8_t> inks;
                    for (size_t k = 0; k < 4; ++k)
                        inks.push_back(uint8_t(255 - Unmatte(s(k), a)));
                    want = ThroughProfile(c.file.icc, TYPE_CMYK_8, inks);
                }
                const TRGB24 got = bmp.Pixel(x, y);
                // One step of slack covers rounding in the colour conversion; pixels left as
                // stored must match exactly.
                const int tol = c.applied ? 1 : 0;
                EXPECT_NEAR(got.r, want.r, tol) << "pixel " << x << ", " << y;
                EXPECT_NEAR(got.g, want.g, tol) << "pixel " << x << ", " << y;
                EXPECT_NEAR(got.b, want.b, tol) << "pixel " << x << ", " << y;
                if (alpha) {
                    EXPECT_EQ(bmp.AlphaScanLine(y)[x], a);
                }
                if (std::abs(want.r - stored.r) + std::abs(want.g - stored.g) +
                        std::abs(want.b - stored.b) >
                    20)
                    ++farFromStored;
            }
        // An applied case needs a pixel that clearly differs from its stored colour, or a reader
        // that ignores the profile could pass too. In the other cases want equals stored, so the
        // count is 0.
        EXPECT_EQ(farFromStored > 0, c.applied) << farFromStored;
    }
}

// What ours leaves to the library (32-bit floats here) gets its profile too.
TEST(PsdProfile, IsAppliedToWhatTheLibraryReads) {
    // Made at 8 bits and relabelled as 32 below, because Sample's shift by depth is undefined at
    // 32; the loop then replaces the samples with floats.
    PsdFile f = Make(Rgb, 8, 3, 0);
    f.depth = 32;
    f.resolution = false;
    std::vector<std::vector<uint8_t>> stored(3); // the 8-bit values the floats stand for
    for (size_t k = 0; k < 3; ++k)
        for (uint32_t& v : f.channels[k]) {
            const uint8_t n = uint8_t(v);
            const float x = float(n) / 255.0f;
            // The float's bits take the sample's place, and Row writes them high byte first: 204
            // becomes 0.8, bytes 3F 4C CC CD. n has to be read before v is overwritten.
            std::memcpy(&v, &x, 4);
            stored[k].push_back(n);
        }
    f.icc = SwappedRgbProfile();
    const QString path = TempPath("icc-float.psd");
    WriteFile(path, f.Bytes());
    const TIEBitmap bmp = LoadImageFile(path, true);
    ASSERT_EQ(bmp.Width(), f.width);
    ASSERT_EQ(bmp.Height(), f.height);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const size_t at = size_t(y * f.width + x);
            const TRGB24 want =
                ThroughProfile(f.icc, TYPE_RGB_8, {stored[0][at], stored[1][at], stored[2][at]});
            const TRGB24 got = bmp.Pixel(x, y);
            EXPECT_NEAR(got.r, want.r, 1) << "pixel " << x << ", " << y;
            EXPECT_NEAR(got.g, want.g, 1) << "pixel " << x << ", " << y;
            EXPECT_NEAR(got.b, want.b, 1) << "pixel " << x << ", " << y;
        }
}

TEST(PsdDamaged, WhenNeitherTheMergedImageNorTheLayersRead) {
    struct Bad {
        std::string name;
        std::function<std::vector<uint8_t>()> make;
        std::string text;
    };
    // Drops bytes from the end, which here is the merged image. Raw RGB needs 5 * 3 * 3 = 45
    // bytes, so losing 4 leaves the 41 the message must name.
    const auto cut = [](PsdFile f, size_t drop) {
        std::vector<uint8_t> b = f.Bytes();
        b.resize(b.size() > drop ? b.size() - drop : 0);
        return b;
    };
    const Bad cases[] = {
        {"zip-layers-no-merged-image",
         [] {
             PsdFile f = Make(Rgb, 8, 3, 0, 1);
             f.mergedImage = false;
             return f.Bytes();
         },
         "the file ends before its merged image"},
        {"raw-merged-image-cut", [&] { return cut(Make(Rgb, 8, 3, 0, 1), 4); },
         "the merged image needs 45 bytes, the file holds 41"},
        {"rle-merged-image-cut", [&] { return cut(Make(Rgb, 8, 3, 1, 1), 3); },
         "the merged image is cut short"},
        {"no-channels",
         [] {
             PsdFile f = Make(Rgb, 8, 3, 0);
             std::vector<uint8_t> b = f.Bytes();
             b[12] = b[13] = 0;
             return b;
         },
         "the header gives 0 channels"},
        {"rgb-of-two-channels", [] { return Make(Rgb, 8, 2, 0, 1).Bytes(); },
         "the image has 2 channels, 3 needed"},
        {"layer-section-past-end",
         [] {
             PsdFile f = Make(Rgb, 8, 3, 0, 1);
             std::vector<uint8_t> b = f.Bytes();
             // The header, the colour data length, the resource section length and the one 16-byte
             // resource put this at offset 50. 7F in the top byte of four makes the length over 2
             // billion.
             b[26 + 4 + 4 + 16] = 0x7F; // the layer section's length
             return b;
         },
         "the layer and mask information runs past the end of the file"},
        // A ZIP-compressed merged image is left to the library, which refuses the layers.
        {"zip-merged-image-and-zip-layers",
         [] {
             PsdFile f = Make(Rgb, 8, 3, 0, 1);
             std::vector<uint8_t> b = f.Bytes();
             // The low byte of the compression value, just before the 45 bytes of raw samples; 2
             // says ZIP, though the data stays raw.
             b[b.size() - 45 - 1] = 2;
             return b;
         },
         "PSD"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TempPath("bad-" + c.name + ".psd");
        WriteFile(path, c.make());
        try {
            LoadImageFile(path, true);
            ADD_FAILURE() << "read";
        } catch (const ECorruptImage& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("The PSD file is damaged or truncated"), std::string::npos) << m;
            EXPECT_NE(m.find(c.text), std::string::npos) << m;
        }
    }
}

// A few bytes claiming a huge merged image are refused from the header, by the budget or by
// the data the image would need, before anything the size of the image exists.
TEST(PsdDamaged, HugeClaimIsRefusedBeforeAllocating) {
    for (uint16_t compression : {0, 1}) {
        PsdFile f = Make(Rgb, 8, 3, compression);
        std::vector<uint8_t> b = f.Bytes();
        // 3E 80 goes into the low half of each 4-byte field, whose upper half is already 0. Three
        // channels of 16000 by 16000 would take 768,000,000 bytes, while the raw file carries 45.
        for (int at : {14, 18}) { // height, width: 16000
            b[size_t(at) + 2] = 0x3E;
            b[size_t(at) + 3] = 0x80;
        }
        const QString path = TempPath("huge-" + std::to_string(compression) + ".psd");
        WriteFile(path, b);
        try {
            LoadImageFile(path, true);
            ADD_FAILURE() << "read";
        } catch (const EIEError& e) {
            const std::string m = e.what();
            // Either type will do, since which check refuses first depends on the memory budget;
            // another kind of EIEError fails.
            EXPECT_TRUE(dynamic_cast<const ECorruptImage*>(&e) ||
                        dynamic_cast<const EImageTooLarge*>(&e))
                << m;
            EXPECT_NE(m.find("PSD"), std::string::npos) << m;
        }
    }
}

} // namespace
