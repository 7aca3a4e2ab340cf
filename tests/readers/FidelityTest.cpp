// Pictures as their files mean them: the orientation a file gives is applied on load (every
// format that has one, the eight values on JPEG and TIFF), embedded colour profiles and PNG's
// gamma and chromaticities convert the pixels to sRGB, CMYK goes through its profile. The
// files are written here by the libraries under test (OpenImageIO's writers, libjpeg, libheif,
// libjxl), the profiles built here with Little CMS, and each result is checked against what
// the orientation or the profile predicts, worked out here independently of the reader.

#include "Crc32.h"
#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "Orientation.h"
#include "Profiles.h"
#include "readers/Registry.h"

#include <OpenImageIO/imageio.h>
#include <QByteArray>
#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <jpeglib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

// The upright picture: a photo-like gradient, 24 x 16, no two pixels alike, so a turned or
// mirrored image cannot pass for another.
constexpr int UW = 24, UH = 16;

std::array<uint8_t, 3> Gradient(int x, int y) {
    return {uint8_t(20 + x * 200 / (UW - 1)), uint8_t(30 + y * 190 / (UH - 1)),
            uint8_t(160 - x * 3 - y * 2)};
}

// Where upright pixel (x, y) lies in the stored w x h image, for each orientation: worked out
// from the tag's definition (row 0 / column 0 of the stored image is the visual ...).
std::pair<int, int> StoredAt(int o, int w, int h, int x, int y) {
    switch (o) {
    case 2:
        return {w - 1 - x, y}; // column 0 is the visual right
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y}; // row 0 is the visual bottom
    case 5:
        return {y, x}; // row 0 is the visual left, column 0 the top
    case 6:
        return {y, h - 1 - x}; // row 0 is the visual right, column 0 the top
    case 7:
        return {w - 1 - y, h - 1 - x};
    case 8:
        return {w - 1 - y, x}; // row 0 is the visual left, column 0 the bottom
    default:
        return {x, y};
    }
}

// The stored samples (red, green, blue; plus alpha when asked) that show the upright gradient
// under orientation o.
struct Stored {
    int w, h, channels;
    std::vector<uint8_t> samples;
};
Stored StoredGradient(int o, int channels = 3) {
    const bool swap = SwapsSides(o);
    Stored s{swap ? UH : UW, swap ? UW : UH, channels, {}};
    s.samples.assign(size_t(s.w * s.h * channels), 0);
    for (int y = 0; y < UH; ++y)
        for (int x = 0; x < UW; ++x) {
            const auto [sx, sy] = StoredAt(o, s.w, s.h, x, y);
            uint8_t* p = &s.samples[size_t((sy * s.w + sx) * channels)];
            const auto c = Gradient(x, y);
            for (int k = 0; k < std::min(channels, 3); ++k)
                p[k] = c[size_t(k)];
            if (channels == 4) p[3] = uint8_t(100 + x + y);
        }
    return s;
}

// ---- writers ----

using Attrs = std::function<void(OIIO::ImageSpec&)>;

bool WriteOiio(const QString& path, const Stored& s, const Attrs& attrs = {}) {
    auto out = OIIO::ImageOutput::create(path.toStdString());
    if (!out) return false;
    OIIO::ImageSpec spec(s.w, s.h, s.channels, OIIO::TypeDesc::UINT8);
    if (s.channels == 4) {
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", 1); // colours as given, not divided by alpha
    }
    if (attrs) attrs(spec);
    return out->open(path.toStdString(), spec) &&
           out->write_image(OIIO::TypeDesc::UINT8, s.samples.data()) && out->close();
}

void SetIcc(OIIO::ImageSpec& spec, const std::vector<uint8_t>& icc) {
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())),
                   icc.data());
}

void PutBe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void PutLe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A PNG with chunk inserted right after IHDR.
std::vector<uint8_t> WithPngChunk(std::vector<uint8_t> png, const char* type,
                                  const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    PutBe32(c, uint32_t(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    PutBe32(c, Crc32(c.data() + 4, c.size() - 4));
    png.insert(png.begin() + 33, c.begin(), c.end());
    return png;
}

// TIFF-structured EXIF with one entry, Orientation (big-endian, as cameras often write it).
std::vector<uint8_t> ExifTiff(int o) {
    std::vector<uint8_t> b = {'M', 'M', 0, 42, 0, 0, 0,          8, 0, 1, 0x01, 0x12, 0,
                              3,   0,   0, 0,  1, 0, uint8_t(o), 0, 0, 0, 0,    0,    0};
    return b;
}

// A WebP in the extended format: VP8X, then ICCP, the image chunk of a simple WebP, then EXIF.
std::vector<uint8_t> ExtendedWebp(const std::vector<uint8_t>& simple, int w, int h,
                                  const std::vector<uint8_t>& icc, int orientation) {
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& d) {
        body.insert(body.end(), type, type + 4);
        PutLe32(body, uint32_t(d.size()));
        body.insert(body.end(), d.begin(), d.end());
        if (d.size() % 2) body.push_back(0);
    };
    std::vector<uint8_t> vp8x = {uint8_t((icc.empty() ? 0 : 0x20) | (orientation ? 0x08 : 0)), 0, 0,
                                 0};
    for (int v : {w - 1, h - 1})
        for (int i = 0; i < 3; ++i)
            vp8x.push_back(uint8_t(v >> (8 * i)));
    chunk("VP8X", vp8x);
    if (!icc.empty()) chunk("ICCP", icc);
    // The simple file's own chunks (VP8 or VP8L) follow its 12-byte RIFF header.
    body.insert(body.end(), simple.begin() + 12, simple.end());
    if (orientation) chunk("EXIF", ExifTiff(orientation));
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    PutLe32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// JPEG XL through libjxl's encoder: lossless unless a distance is given.
std::vector<uint8_t> EncodeJxl(const Stored& s, int orientation, const std::vector<uint8_t>& icc) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(s.w);
    info.ysize = uint32_t(s.h);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.alpha_bits = s.channels == 4 ? 8 : 0;
    info.num_extra_channels = s.channels == 4 ? 1 : 0;
    info.orientation = JxlOrientation(orientation);
    info.uses_original_profile = JXL_TRUE;
    std::vector<uint8_t> out;
    if (JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS) {
        bool colour = false;
        if (icc.empty()) {
            JxlColorEncoding c{};
            JxlColorEncodingSetToSRGB(&c, JXL_FALSE);
            colour = JxlEncoderSetColorEncoding(enc, &c) == JXL_ENC_SUCCESS;
        } else {
            colour = JxlEncoderSetICCProfile(enc, icc.data(), icc.size()) == JXL_ENC_SUCCESS;
        }
        JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(enc, nullptr);
        const JxlPixelFormat pf{uint32_t(s.channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        if (colour && JxlEncoderSetFrameLossless(fs, JXL_TRUE) == JXL_ENC_SUCCESS &&
            JxlEncoderAddImageFrame(fs, &pf, s.samples.data(), s.samples.size()) ==
                JXL_ENC_SUCCESS) {
            JxlEncoderCloseInput(enc);
            out.resize(1 << 16);
            uint8_t* next = out.data();
            size_t avail = out.size();
            if (JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_SUCCESS)
                out.resize(out.size() - avail);
            else
                out.clear();
        }
    }
    JxlEncoderDestroy(enc);
    return out;
}

// HEIF (x265) or AVIF (aom) through libheif's encoder, with an irot/imir orientation, EXIF
// saying the same, and a profile when given. Empty when this libheif has no such encoder.
std::vector<uint8_t> EncodeHeif(const Stored& s, bool avif, int orientation,
                                const std::vector<uint8_t>& icc) {
    std::vector<uint8_t> out;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    if (heif_context_get_encoder_for_format(
            ctx, avif ? heif_compression_AV1 : heif_compression_HEVC, &enc)
            .code != heif_error_Ok) {
        heif_context_free(ctx);
        return out;
    }
    heif_encoder_set_lossless(enc, 1);
    heif_encoder_set_lossy_quality(enc, 100);
    heif_image* img = nullptr;
    heif_image_create(s.w, s.h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, s.w, s.h, 8);
    int stride = 0;
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < s.h; ++y)
        std::memcpy(p + y * stride, &s.samples[size_t(y * s.w * 3)], size_t(s.w * 3));
    if (!icc.empty()) heif_image_set_raw_color_profile(img, "prof", icc.data(), icc.size());
    heif_encoding_options* opt = heif_encoding_options_alloc();
    opt->image_orientation = heif_orientation(orientation);
    heif_image_handle* h = nullptr;
    if (heif_context_encode_image(ctx, img, enc, opt, &h).code == heif_error_Ok) {
        const auto t = ExifTiff(orientation);
        heif_context_add_exif_metadata(ctx, h, t.data(), int(t.size()));
        heif_image_handle_release(h);
        heif_writer w;
        w.writer_api_version = 1;
        w.write = [](heif_context*, const void* data, size_t size, void* user) {
            auto* o = static_cast<std::vector<uint8_t>*>(user);
            o->insert(o->end(), static_cast<const uint8_t*>(data),
                      static_cast<const uint8_t*>(data) + size);
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
        };
        heif_context_write(ctx, &w, &out);
    }
    heif_encoding_options_free(opt);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    return out;
}

// ---- profiles ----

uint8_t SrgbEncode(double linear) {
    const double v =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// The sRGB colour (red, green, blue) of CMYK ink values through icc, by Little CMS directly.
std::array<uint8_t, 3> ThroughProfile(const std::vector<uint8_t>& icc,
                                      std::array<uint8_t, 4> cmyk) {
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::array<uint8_t, 3> rgb{};
    cmsDoTransform(t, cmyk.data(), rgb.data(), 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return rgb;
}

// ---- checks ----

// Every pixel of bmp against the upright gradient, within tol.
void ExpectUpright(const TIEBitmap& bmp, int tol, const std::string& what) {
    ASSERT_EQ(bmp.Width(), UW) << what;
    ASSERT_EQ(bmp.Height(), UH) << what;
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < UH; ++y)
        for (int x = 0; x < UW; ++x) {
            const TRGB24 p = bmp.Pixel(x, y);
            const auto c = Gradient(x, y);
            const int d =
                std::max({std::abs(p.r - c[0]), std::abs(p.g - c[1]), std::abs(p.b - c[2])});
            if (d > worst) worst = d, wx = x, wy = y;
        }
    EXPECT_LE(worst, tol) << what << ": worst at (" << wx << ", " << wy << ")";
}

// bmp against twin (the same file without a profile) with colour f applied, within tol;
// alpha exactly as in twin.
void ExpectMapped(const TIEBitmap& bmp, const TIEBitmap& twin,
                  const std::function<TRGB24(TRGB24)>& f, int tol, const std::string& what) {
    ASSERT_EQ(bmp.Width(), twin.Width()) << what;
    ASSERT_EQ(bmp.Height(), twin.Height()) << what;
    ASSERT_EQ(bmp.HasAlphaChannel(), twin.HasAlphaChannel()) << what;
    int worst = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const TRGB24 p = bmp.Pixel(x, y), e = f(twin.Pixel(x, y));
            worst =
                std::max({worst, std::abs(p.r - e.r), std::abs(p.g - e.g), std::abs(p.b - e.b)});
            if (bmp.HasAlphaChannel()) {
                ASSERT_EQ(bmp.AlphaScanLine(y)[x], twin.AlphaScanLine(y)[x]) << what;
            }
        }
    EXPECT_LE(worst, tol) << what;
}

TRGB24 Swapped(TRGB24 c) {
    return TRGB24{c.b, c.r, c.g};
}
TRGB24 Linear(TRGB24 c) {
    return TRGB24{SrgbEncode(c.b / 255.0), SrgbEncode(c.g / 255.0), SrgbEncode(c.r / 255.0)};
}
// Stored v decoded with a pure 2.2 power, then encoded as sRGB; red and green swapped.
TRGB24 Gamma22Swapped(TRGB24 c) {
    auto f = [](uint8_t v) { return SrgbEncode(std::pow(v / 255.0, 2.2)); };
    return TRGB24{f(c.b), f(c.r), f(c.g)};
}
TRGB24 AsStored(TRGB24 c) {
    return c;
}

QString Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    const QString path = TempPath(name);
    WriteFile(path, bytes);
    return path;
}

// ---- orientation ----

struct OrientationCase {
    std::string name;
    // Writes the stored gradient for orientation o to a file; empty path: cannot be made here.
    std::function<QString(const std::string& name, int o)> write;
    int orientation;
    int tol; // what lossy coding allows
};

QString OiioFile(const std::string& name, const std::string& ext, int o, const Attrs& more = {}) {
    const QString path = TempPath(name + "." + ext);
    const bool ok = WriteOiio(path, StoredGradient(o), [&](OIIO::ImageSpec& s) {
        s.attribute("Orientation", o);
        if (more) more(s);
    });
    return ok ? path : QString();
}

void BestJpeg(OIIO::ImageSpec& s) {
    s.attribute("Compression", "jpeg:100");
    s.attribute("jpeg:subsampling", "4:4:4");
}

std::vector<OrientationCase> OrientationCases() {
    std::vector<OrientationCase> v;
    for (int o = 1; o <= 8; ++o) {
        // Baseline JPEG in the viewer's process, at the highest quality without chroma
        // subsampling: every pixel within 10 (a turn or mirror gone wrong is off by 50 and
        // more).
        v.push_back({"jpeg_" + std::to_string(o),
                     [](const std::string& n, int o) { return OiioFile(n, "jpg", o, BestJpeg); }, o,
                     10});
        v.push_back({"tiff_" + std::to_string(o),
                     [](const std::string& n, int o) { return OiioFile(n, "tif", o); }, o, 0});
    }
    // A progressive JPEG decodes in a child process.
    v.push_back({"progressive_jpeg_6",
                 [](const std::string& n, int o) {
                     return OiioFile(n, "jpg", o, [](OIIO::ImageSpec& s) {
                         BestJpeg(s);
                         s.attribute("jpeg:progressive", 1);
                     });
                 },
                 6, 10});
    v.push_back({"png_exif_6",
                 [](const std::string& n, int o) {
                     const QString plain = TempPath(n + "-plain.png");
                     if (!WriteOiio(plain, StoredGradient(o))) return QString();
                     return Save(n + ".png", WithPngChunk(ReadFile(plain), "eXIf", ExifTiff(o)));
                 },
                 6, 0});
    v.push_back({"png_exif_5",
                 [](const std::string& n, int o) {
                     const QString plain = TempPath(n + "-plain.png");
                     if (!WriteOiio(plain, StoredGradient(o))) return QString();
                     return Save(n + ".png", WithPngChunk(ReadFile(plain), "eXIf", ExifTiff(o)));
                 },
                 5, 0});
    // OpenImageIO's WebP writer codes lossily here: within 10.
    v.push_back({"webp_exif_8",
                 [](const std::string& n, int o) {
                     const QString simple = TempPath(n + "-simple.webp");
                     const Stored s = StoredGradient(o);
                     if (!WriteOiio(simple, s, [](OIIO::ImageSpec& sp) {
                             sp.attribute("compression", "lossless");
                         }))
                         return QString();
                     return Save(n + ".webp", ExtendedWebp(ReadFile(simple), s.w, s.h, {}, o));
                 },
                 8, 10});
    // HEIF and AVIF: libheif turns the image by its irot/imir boxes; their EXIF says the same
    // orientation and must not turn it a second time. The encoders' coding through YCbCr with
    // subsampled chroma keeps every pixel within 12.
    for (bool avif : {false, true})
        v.push_back({avif ? "avif_irot_6" : "heif_irot_6",
                     [avif](const std::string& n, int o) {
                         const auto b = EncodeHeif(StoredGradient(o), avif, o, {});
                         return b.empty() ? QString() : Save(n + (avif ? ".avif" : ".heic"), b);
                     },
                     6, 12});
    v.push_back({"jxl_7",
                 [](const std::string& n, int o) {
                     const auto b = EncodeJxl(StoredGradient(o), o, {});
                     return b.empty() ? QString() : Save(n + ".jxl", b);
                 },
                 7, 0});
    return v;
}

class Orientations : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(Orientations, LoadUpright) {
    const OrientationCase& c = GetParam();
    const QString path = c.write(c.name, c.orientation);
    ASSERT_FALSE(path.isEmpty()) << "the fixture could not be written";
    const TIEBitmap bmp = LoadImageFile(path);
    ExpectUpright(bmp, c.tol, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, Orientations, ::testing::ValuesIn(OrientationCases()),
                         [](const auto& info) { return info.param.name; });

TEST(OrientationTag, OutsideOneToEightOrAbsentShowsAsStored) {
    // As stored means the stored gradient of orientation 1, for the tag's values 0 and 9.
    for (int o : {0, 9}) {
        const QString plain = TempPath("exif-" + std::to_string(o) + "-plain.png");
        ASSERT_TRUE(WriteOiio(plain, StoredGradient(1)));
        const TIEBitmap bmp =
            LoadImageFile(Save("exif-" + std::to_string(o) + ".png",
                               WithPngChunk(ReadFile(plain), "eXIf", ExifTiff(o))));
        ExpectUpright(bmp, 0, "eXIf " + std::to_string(o));
    }
    const QString tif = TempPath("no-orientation.tif");
    ASSERT_TRUE(WriteOiio(tif, StoredGradient(1)));
    ExpectUpright(LoadImageFile(tif), 0, "TIFF without the tag");
}

TEST(OrientationTag, TurnsAlphaAndOneBitImagesAlike) {
    // PNG with alpha, orientation 6: the alpha plane turns with the colours.
    const QString plain = TempPath("alpha6-plain.png");
    ASSERT_TRUE(WriteOiio(plain, StoredGradient(6, 4)));
    const TIEBitmap bmp =
        LoadImageFile(Save("alpha6.png", WithPngChunk(ReadFile(plain), "eXIf", ExifTiff(6))));
    ExpectUpright(bmp, 0, "alpha, 6");
    ASSERT_TRUE(bmp.HasAlphaChannel());
    for (int y = 0; y < UH; ++y)
        for (int x = 0; x < UW; ++x)
            ASSERT_EQ(bmp.AlphaScanLine(y)[x], 100 + x + y) << x << ", " << y;

    // A 1-bit image, orientation 8: bits land where the definition puts them.
    TIEBitmap bw(5, 3, TIEPixelFormat::ie1g);
    for (int y = 0; y < 3; ++y)
        bw.ScanLine(y)[0] = uint8_t(y == 0   ? 0x80
                                    : y == 1 ? 0x48
                                             : 0x08); // (0,0) (1,1) (4,1) (4,2)
    TIEBitmap turned;
    turned.Assign(bw);
    ApplyOrientation(turned, 8);
    ASSERT_EQ(turned.Width(), 3);
    ASSERT_EQ(turned.Height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) {
            const auto [sx, sy] = StoredAt(8, 5, 3, x, y);
            EXPECT_EQ(turned.Pixel(x, y), bw.Pixel(sx, sy)) << x << ", " << y;
        }
}

// ---- colour profiles ----

struct ProfileCase {
    std::string name;
    // Writes the plain gradient with the profile (or the chunks) and, as the twin, without.
    std::function<std::pair<QString, QString>(const std::string& name)> write;
    std::function<TRGB24(TRGB24)> expect;
    int tol; // Little CMS's rounding, and what lossy coding adds
};

std::pair<QString, QString> OiioPair(const std::string& n, const std::string& ext,
                                     const std::vector<uint8_t>& icc, int channels = 3,
                                     const Attrs& more = {}) {
    const Stored s = StoredGradient(1, channels);
    const QString with = TempPath(n + "." + ext), without = TempPath(n + "-twin." + ext);
    const bool ok = WriteOiio(with, s,
                              [&](OIIO::ImageSpec& sp) {
                                  SetIcc(sp, icc);
                                  if (more) more(sp);
                              }) &&
                    WriteOiio(without, s, more);
    return ok ? std::pair{with, without} : std::pair<QString, QString>{};
}

std::pair<QString, QString>
PngChunks(const std::string& n, std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks) {
    const QString plain = TempPath(n + "-twin.png");
    if (!WriteOiio(plain, StoredGradient(1))) return {};
    std::vector<uint8_t> png = ReadFile(plain);
    for (const auto& [type, data] : chunks)
        png = WithPngChunk(png, type, data);
    return {Save(n + ".png", png), plain};
}

std::vector<uint8_t> Be32(double v) {
    std::vector<uint8_t> b;
    PutBe32(b, uint32_t(std::lround(v * 100000)));
    return b;
}

std::vector<uint8_t> Chrm(const cmsCIExyYTRIPLE& p) {
    std::vector<uint8_t> b;
    for (double v : {kD65.x, kD65.y, p.Red.x, p.Red.y, p.Green.x, p.Green.y, p.Blue.x, p.Blue.y})
        PutBe32(b, uint32_t(std::lround(v * 100000)));
    return b;
}

std::vector<uint8_t> Garbage() {
    // An ICC header's size and signature with nonsense after them.
    std::vector<uint8_t> b(300, 0x5A);
    b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 44;
    b[36] = 'a', b[37] = 'c', b[38] = 's', b[39] = 'p';
    return b;
}

std::vector<ProfileCase> ProfileCases() {
    const auto swapped = SwappedRgbProfile(), linear = LinearProfile();
    std::vector<ProfileCase> v;
    v.push_back(
        {"png_iccp_swapped", [=](auto n) { return OiioPair(n, "png", swapped); }, Swapped, 2});
    v.push_back({"png_iccp_linear", [=](auto n) { return OiioPair(n, "png", linear); }, Linear, 2});
    v.push_back({"png_iccp_swapped_alpha", [=](auto n) { return OiioPair(n, "png", swapped, 4); },
                 Swapped, 2});
    // Twin and file decode the same lossy data, so the coding adds nothing to the tolerance.
    v.push_back(
        {"jpeg_app2_swapped", [=](auto n) { return OiioPair(n, "jpg", swapped); }, Swapped, 2});
    v.push_back(
        {"jpeg_app2_linear", [=](auto n) { return OiioPair(n, "jpg", linear); }, Linear, 2});
    v.push_back({"progressive_jpeg_app2_swapped",
                 [=](auto n) {
                     return OiioPair(n, "jpg", swapped, 3, [](OIIO::ImageSpec& s) {
                         s.attribute("jpeg:progressive", 1);
                     });
                 },
                 Swapped, 2});
    v.push_back({"tiff_swapped", [=](auto n) { return OiioPair(n, "tif", swapped); }, Swapped, 2});
    v.push_back({"tiff_linear", [=](auto n) { return OiioPair(n, "tif", linear); }, Linear, 2});
    v.push_back(
        {"webp_iccp_swapped",
         [=](const std::string& n) -> std::pair<QString, QString> {
             const Stored s = StoredGradient(1);
             const QString simple = TempPath(n + "-twin.webp");
             if (!WriteOiio(simple, s,
                            [](OIIO::ImageSpec& sp) { sp.attribute("compression", "lossless"); }))
                 return {};
             return {Save(n + ".webp", ExtendedWebp(ReadFile(simple), s.w, s.h, swapped, 0)),
                     simple};
         },
         Swapped, 2});
    v.push_back({"heif_prof_swapped",
                 [=](const std::string& n) -> std::pair<QString, QString> {
                     const auto with = EncodeHeif(StoredGradient(1), false, 1, swapped);
                     const auto without = EncodeHeif(StoredGradient(1), false, 1, {});
                     if (with.empty() || without.empty()) return {};
                     return {Save(n + ".heic", with), Save(n + "-twin.heic", without)};
                 },
                 Swapped, 2});
    v.push_back({"jxl_icc_swapped",
                 [=](const std::string& n) -> std::pair<QString, QString> {
                     const auto with = EncodeJxl(StoredGradient(1), 1, swapped);
                     const auto without = EncodeJxl(StoredGradient(1), 1, {});
                     if (with.empty() || without.empty()) return {};
                     return {Save(n + ".jxl", with), Save(n + "-twin.jxl", without)};
                 },
                 Swapped, 2});
    // PNG without iCCP: gAMA alone (linear), gAMA with cHRM (swapped primaries, sRGB-like
    // gamma), and sRGB, which overrides both.
    v.push_back({"png_gama_linear",
                 [](auto n) {
                     return PngChunks(n, {{"gAMA", Be32(1.0)}});
                 },
                 Linear, 2});
    v.push_back(
        {"png_gama_chrm_swapped",
         [](auto n) {
             return PngChunks(n, {{"cHRM", Chrm(kSwappedPrimaries)}, {"gAMA", Be32(1 / 2.2)}});
         },
         Gamma22Swapped, 2});
    v.push_back({"png_srgb_over_gama",
                 [](auto n) {
                     return PngChunks(n, {{"gAMA", Be32(1.0)}, {"sRGB", {0}}});
                 },
                 AsStored, 0});
    v.push_back({"png_iccp_over_gama",
                 [=](auto n) {
                     auto p = OiioPair(n + "-icc", "png", swapped);
                     std::vector<uint8_t> png = WithPngChunk(ReadFile(p.first), "gAMA", Be32(1.0));
                     return std::pair{Save(n + ".png", png), p.second};
                 },
                 Swapped, 2});
    // Profiles Little CMS cannot parse: the pixels as stored, exactly.
    v.push_back(
        {"jpeg_unparsable", [](auto n) { return OiioPair(n, "jpg", Garbage()); }, AsStored, 0});
    v.push_back(
        {"tiff_unparsable", [](auto n) { return OiioPair(n, "tif", Garbage()); }, AsStored, 0});
    // A grey profile on a colour image does not describe it.
    v.push_back({"tiff_grey_profile_on_colour",
                 [](auto n) { return OiioPair(n, "tif", LinearProfile(true)); }, AsStored, 0});
    return v;
}

class Profiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profiles, ConvertToSrgbAsTheProfileSays) {
    const ProfileCase& c = GetParam();
    const auto [with, without] = c.write(c.name);
    ASSERT_FALSE(with.isEmpty()) << "the fixture could not be written";
    const TIEBitmap twin = LoadImageFile(without);
    // The twin is the gradient as stored, within what lossy coding allows.
    const bool lossy = c.name.find("jpeg") != std::string::npos ||
                       c.name.find("webp") != std::string::npos ||
                       c.name.find("heif") != std::string::npos;
    ExpectUpright(twin, lossy ? 12 : 0, c.name + " twin");
    ExpectMapped(LoadImageFile(with), twin, c.expect, c.tol, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, Profiles, ::testing::ValuesIn(ProfileCases()),
                         [](const auto& info) { return info.param.name; });

TEST(GreyProfile, LinearGreyPngIsEncodedAsSrgb) {
    const QString with = TempPath("grey-linear.png"), without = TempPath("grey-linear-twin.png");
    Stored s{UW, UH, 1, {}};
    for (int i = 0; i < UW * UH; ++i)
        s.samples.push_back(uint8_t(i));
    ASSERT_TRUE(WriteOiio(with, s, [](OIIO::ImageSpec& sp) { SetIcc(sp, LinearProfile(true)); }));
    ASSERT_TRUE(WriteOiio(without, s));
    const TIEBitmap bmp = LoadImageFile(with), twin = LoadImageFile(without);
    ASSERT_EQ(bmp.PixelFormat(), TIEPixelFormat::ie8g);
    ExpectMapped(bmp, twin, Linear, 1, "grey");
}

// ---- CMYK ----

// Four flat 8 x 8 patches of ink (cyan, magenta, yellow, and a mix with black): flat areas
// survive JPEG coding almost exactly.
const std::array<std::array<uint8_t, 4>, 4> kInks = {
    {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {60, 20, 120, 40}}};

std::array<uint8_t, 4> InkAt(int x, int y) {
    return kInks[size_t((y / 8) * 2 + x / 8)];
}

// A CMYK JPEG by libjpeg, Adobe style (its marker, inverted samples), with icc when given.
QString CmykJpeg(const std::string& name, const std::vector<uint8_t>& icc,
                 bool progressive = false) {
    const QString path = TempPath(name);
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f) return {};
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
    std::vector<uint8_t> row(16 * 4);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 4; ++k)
                row[size_t(x * 4 + k)] = uint8_t(255 - InkAt(x, y)[size_t(k)]);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return path;
}

QString CmykTiff(const std::string& name, const std::vector<uint8_t>& icc) {
    const QString path = TempPath(name);
    Stored s{16, 16, 4, {}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (uint8_t v : InkAt(x, y))
                s.samples.push_back(v);
    auto out = OIIO::ImageOutput::create(path.toStdString());
    OIIO::ImageSpec spec(16, 16, 4, OIIO::TypeDesc::UINT8);
    spec.attribute("tiff:ColorSpace", "CMYK");
    if (!icc.empty()) SetIcc(spec, icc);
    return out && out->open(path.toStdString(), spec) &&
                   out->write_image(OIIO::TypeDesc::UINT8, s.samples.data()) && out->close()
               ? path
               : QString();
}

// The plain complement: what the readers have always shown for CMYK without a profile.
std::array<uint8_t, 3> Complement(std::array<uint8_t, 4> i) {
    std::array<uint8_t, 3> rgb{};
    for (int k = 0; k < 3; ++k)
        rgb[size_t(k)] = uint8_t(std::lround((255 - i[size_t(k)]) * (255 - i[3]) / 255.0));
    return rgb;
}

void ExpectPatches(const TIEBitmap& bmp,
                   const std::function<std::array<uint8_t, 3>(std::array<uint8_t, 4>)>& f, int tol,
                   const std::string& what) {
    ASSERT_EQ(bmp.Width(), 16) << what;
    ASSERT_EQ(bmp.Height(), 16) << what;
    for (int y = 2; y < 16; y += 8)
        for (int x = 2; x < 16; x += 8) {
            // The middle of a patch, away from its edges' ringing.
            const auto e = f(InkAt(x, y));
            const TRGB24 p = bmp.Pixel(x + 2, y + 2);
            EXPECT_NEAR(p.r, e[0], tol) << what << " at " << x << ", " << y;
            EXPECT_NEAR(p.g, e[1], tol) << what << " at " << x << ", " << y;
            EXPECT_NEAR(p.b, e[2], tol) << what << " at " << x << ", " << y;
        }
}

TEST(Cmyk, WithoutAProfileShowsTheInksComplement) {
    // Flat patches through JPEG: within 3.
    ExpectPatches(LoadImageFile(CmykJpeg("cmyk-plain.jpg", {})), Complement, 3, "JPEG");
    ExpectPatches(LoadImageFile(CmykTiff("cmyk-plain.tif", {})), Complement, 1, "TIFF");
}

TEST(Cmyk, WithAProfileGoesThroughIt) {
    const auto icc = SwappedCmykProfile();
    ASSERT_FALSE(icc.empty());
    const auto lcms = [&](std::array<uint8_t, 4> i) { return ThroughProfile(icc, i); };
    // The profile swaps red and green: far from the complement for cyan and magenta.
    const auto cyan = lcms(kInks[0]);
    ASSERT_GT(std::abs(cyan[0] - Complement(kInks[0])[0]), 100);
    ExpectPatches(LoadImageFile(CmykJpeg("cmyk-profile.jpg", icc)), lcms, 4, "JPEG");
    // Progressive: decoded in a child, through the same profile.
    ExpectPatches(LoadImageFile(CmykJpeg("cmyk-profile-progressive.jpg", icc, true)), lcms, 4,
                  "progressive JPEG");
    ExpectPatches(LoadImageFile(CmykTiff("cmyk-profile.tif", icc)), lcms, 1, "TIFF");
}

// ---- JPEG XL in the registry ----

TEST(JpegXl, IsInTheRegistryByExtensionAndBothSignatures) {
    const readers::ImageReader* r = readers::ReaderForExtension("jxl");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Name(), "JPEG XL");
    const uint8_t bare[] = {0xFF, 0x0A, 0xFA, 0x12};
    const uint8_t box[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    EXPECT_EQ(readers::ReaderForContent(bare), r);
    EXPECT_EQ(readers::ReaderForContent(box), r);
    // Content decides when the name says nothing: a JPEG XL saved as .png still opens.
    const auto b = EncodeJxl(StoredGradient(1, 4), 1, {});
    ASSERT_FALSE(b.empty());
    const TIEBitmap bmp = LoadImageFile(Save("misnamed-jxl.png", b));
    ExpectUpright(bmp, 0, "JPEG XL named .png");
    ASSERT_TRUE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.AlphaScanLine(3)[5], 100 + 5 + 3);
}

TEST(JpegXl, ADamagedFileIsReportedAsSuch) {
    auto b = EncodeJxl(StoredGradient(1), 1, {});
    ASSERT_GT(b.size(), 40u);
    b.resize(b.size() / 2);
    EXPECT_THROW(LoadImageFile(Save("truncated.jxl", b)), ECorruptImage);
}

} // namespace
