// Pictures of more than 8 bits a channel: the readers keep the file's samples (16-bit or float)
// beside the 8-bit picture, through the decoder child, with the file's profile and orientation
// applied to both; the figures of a pair are taken at that precision.

#include "Exposure.h"
#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "Measure.h"
#include "MemoryBudget.h"
#include "Profiles.h"

#include <OpenImageIO/imageio.h>
#include <QFile>
#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

constexpr int kW = 5, kH = 4;

// Samples of a kW x kH RGB picture, row by row: 16-bit levels, or float values.
using Levels = std::vector<double>;

Levels Base(bool f32) {
    Levels v;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (f32) {
                v.insert(v.end(), {0.1 * x + 0.05 * y, 1.25 + 0.5 * x, 0.0031 * (y + 1)});
            } else {
                v.insert(v.end(), {1000.0 * x + 100 * y, 51234, 17.0 + y});
            }
        }
    return v;
}

size_t At(int x, int y, int c) {
    return (size_t(y) * kW + size_t(x)) * 3 + size_t(c);
}

// A file of samples through OpenImageIO's writer of its extension; float or 16-bit.
void Write(const QString& path, const Levels& v, bool f32, const std::vector<uint8_t>& icc = {},
           int orientation = 0) {
    const std::string name = QFile::encodeName(path).toStdString();
    auto out = OIIO::ImageOutput::create(name);
    ASSERT_TRUE(out) << name;
    const OIIO::TypeDesc type = f32 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT16;
    OIIO::ImageSpec spec(kW, kH, 3, type);
    if (!icc.empty())
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())),
                       icc.data());
    if (orientation) spec.attribute("Orientation", orientation);
    std::vector<float> fs(v.begin(), v.end());
    std::vector<uint16_t> us(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        us[i] = uint16_t(v[i]);
    ASSERT_TRUE(out->open(name, spec) &&
                out->write_image(type, f32 ? static_cast<const void*>(fs.data()) : us.data()) &&
                out->close())
        << out->geterror();
}

// A Portable FloatMap: little-endian floats, rows from the bottom up.
void WritePfm(const QString& path, const Levels& v) {
    std::string s = "PF\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n-1.0\n";
    for (int y = kH - 1; y >= 0; --y)
        for (int i = 0; i < kW * 3; ++i) {
            const float f = float(v[size_t(y) * kW * 3 + size_t(i)]);
            s.append(reinterpret_cast<const char*>(&f), 4);
        }
    WriteFile(path, QByteArray::fromStdString(s));
}

double Sample(const TIEBitmap& b, int x, int y, int c) {
    const uint8_t* row = b.PreciseRow(y);
    const size_t i = size_t(x) * size_t(b.PreciseChannels()) + size_t(c);
    return b.SampleDepth() == TSampleDepth::f32 ? double(reinterpret_cast<const float*>(row)[i])
                                                : double(reinterpret_cast<const uint16_t*>(row)[i]);
}

struct Case {
    const char* name;
    const char* ext;
    bool f32;
};

const Case kCases[] = {
    {"png16", "png", false}, {"tif16", "tif", false}, {"tiff_float", "tif", true},
    {"exr", "exr", true},    {"pfm", "pfm", true},    {"jxl16", "jxl", false},
};

// JPEG XL through libjxl's encoder: 16-bit levels, lossless, or 32-bit floats, lossy (its
// lossless float does not keep the values here), in sRGB.
void WriteJxl(const QString& path, const Levels& v, bool f32) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = kW;
    info.ysize = kH;
    info.bits_per_sample = f32 ? 32 : 16;
    info.exponent_bits_per_sample = f32 ? 8 : 0;
    info.num_color_channels = 3;
    info.uses_original_profile = f32 ? JXL_FALSE : JXL_TRUE;
    JxlColorEncoding c{};
    JxlColorEncodingSetToSRGB(&c, JXL_FALSE);
    std::vector<float> fs(v.begin(), v.end());
    std::vector<uint16_t> us(v.begin(), v.end());
    const JxlPixelFormat pf{3, f32 ? JXL_TYPE_FLOAT : JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderFrameSettings* frame = nullptr;
    std::vector<uint8_t> out(1 << 16);
    uint8_t* next = out.data();
    size_t avail = out.size();
    const bool ok =
        JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS &&
        JxlEncoderSetColorEncoding(enc, &c) == JXL_ENC_SUCCESS &&
        (frame = JxlEncoderFrameSettingsCreate(enc, nullptr)) != nullptr &&
        (f32 ? JxlEncoderSetFrameDistance(frame, 0.1f)
             : JxlEncoderSetFrameLossless(frame, JXL_TRUE)) == JXL_ENC_SUCCESS &&
        (f32 ? JxlEncoderAddImageFrame(frame, &pf, fs.data(), fs.size() * sizeof(float))
             : JxlEncoderAddImageFrame(frame, &pf, us.data(), us.size() * sizeof(uint16_t))) ==
            JXL_ENC_SUCCESS &&
        (JxlEncoderCloseInput(enc), JxlEncoderProcessOutput(enc, &next, &avail)) == JXL_ENC_SUCCESS;
    JxlEncoderDestroy(enc);
    ASSERT_TRUE(ok) << "libjxl could not encode " << path.toStdString();
    out.resize(out.size() - avail);
    WriteFile(path, QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())));
}

void WriteCase(const Case& c, const QString& path, const Levels& v) {
    if (std::string(c.ext) == "pfm")
        WritePfm(path, v);
    else if (std::string(c.ext) == "jxl")
        WriteJxl(path, v, c.f32);
    else
        Write(path, v, c.f32);
}

class Depth : public ::testing::TestWithParam<Case> {};

// The samples as written, through the child's shared memory; the 8-bit picture as it was
// before there were precise samples: the library's own conversion to 8 bits (libpng's
// rounding for PNG, libjxl's of its floats for JPEG XL).
TEST_P(Depth, KeepsTheFilesSamplesBesideTheEightBitPicture) {
    const Case& c = GetParam();
    const QString path = TempPath(std::string("keep_") + c.name + "." + c.ext);
    const Levels v = Base(c.f32);
    WriteCase(c, path, v);
    const TIEBitmap b = LoadImageFile(path);
    ASSERT_EQ(b.SampleDepth(), c.f32 ? TSampleDepth::f32 : TSampleDepth::d16);
    ASSERT_EQ(b.PreciseChannels(), 3);
    ASSERT_EQ(b.Width(), kW);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const double want = c.f32 ? double(float(v[At(x, y, ch)])) : v[At(x, y, ch)];
                EXPECT_EQ(Sample(b, x, y, ch), want) << x << "," << y << " channel " << ch;
                uint8_t eight = 0;
                if (std::string(c.ext) == "png") {
                    eight = uint8_t((uint32_t(want) * 255 + 32895) >> 16);
                } else if (std::string(c.ext) == "jxl") {
                    // libjxl's samples as floats, 1.0 full scale, to 8 bits as it rounds them.
                    eight = FloatTo8(c.f32 ? float(want) : float(want) / 65535.0f);
                } else if (c.f32) {
                    const float f = float(want);
                    OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &f, OIIO::TypeDesc::UINT8,
                                               &eight, 1);
                } else {
                    const uint16_t u = uint16_t(want);
                    OIIO::convert_pixel_values(OIIO::TypeDesc::UINT16, &u, OIIO::TypeDesc::UINT8,
                                               &eight, 1);
                }
                const TRGB24 p = b.Pixel(x, y);
                EXPECT_EQ(ch == 0 ? p.r : ch == 1 ? p.g : p.b, eight) << x << "," << y;
            }
}

// An exposure of 0 makes the float picture's pixels again exactly as the reader made them;
// one stop doubles the samples before they become 8 bits, clipping above 1.0.
TEST_P(Depth, ExposureZeroIsThePictureAsReadAndAStopDoublesTheSamples) {
    const Case& c = GetParam();
    if (!c.f32) GTEST_SKIP() << "exposure is for float pictures";
    const QString path = TempPath(std::string("exposed_") + c.name + "." + c.ext);
    WriteCase(c, path, Base(true));
    const TIEBitmap b = LoadImageFile(path);
    ASSERT_TRUE(Exposable(b));
    const TIEBitmap same = Exposed(b, 0), brighter = Exposed(b, 1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            EXPECT_EQ(same.Pixel(x, y), b.Pixel(x, y)) << x << "," << y;
            const TRGB24 p = brighter.Pixel(x, y);
            EXPECT_EQ(p.r, FloatTo8(2 * float(Sample(b, x, y, 0))));
            EXPECT_EQ(p.g, 255) << "1.25 and more, doubled, clip";
            EXPECT_EQ(p.b, FloatTo8(2 * float(Sample(b, x, y, 2))));
        }
}

// Pairs that differ in one sample: by one 16-bit level (the 8-bit pictures equal), or, for
// float, by 0.5 at a value above 1.0. The figures name exactly that pixel, channel and amount.
TEST_P(Depth, FiguresFindTheOneDifferenceAtPrecision) {
    const Case& c = GetParam();
    const QString a = TempPath(std::string("pair_a_") + c.name + "." + c.ext);
    const QString b = TempPath(std::string("pair_b_") + c.name + "." + c.ext);
    const Levels v = Base(c.f32);
    Levels w = v;
    w[At(3, 2, 1)] += c.f32 ? 0.5 : 1;
    WriteCase(c, a, v);
    WriteCase(c, b, w);
    const TIEBitmap image = LoadImageFile(a), other = LoadImageFile(b);
    const measure::TFigures f = measure::Analyse(image, other, {}).Figures;
    if (!c.f32) {
        EXPECT_EQ(f.MaxDifference, 0) << "the 8-bit pictures are equal";
    }
    ASSERT_TRUE(f.Precise);
    const measure::TPreciseFigures& p = *f.Precise;
    EXPECT_FALSE(f.Identical());
    EXPECT_EQ(p.Scale, c.f32 ? TSampleDepth::f32 : TSampleDepth::d16);
    EXPECT_EQ(p.MaxDifference, c.f32 ? 0.5 : 1.0);
    EXPECT_EQ(p.MaxX, 3);
    EXPECT_EQ(p.MaxY, 2);
    EXPECT_EQ(p.MaxChannel, 1);
    EXPECT_EQ(p.OverThreshold, 1);
    EXPECT_EQ(f.OverThreshold, 1);
    EXPECT_EQ(f.RegionCount, 1);
    const double n = 3.0 * kW * kH, d = c.f32 ? 0.5 : 1.0;
    EXPECT_NEAR(p.Rmse, std::sqrt(d * d / n), 1e-12);
    EXPECT_NEAR(p.Psnr, 10 * std::log10(p.FullScale * p.FullScale * n / (d * d)), 1e-9);
    if (c.f32) {
        EXPECT_TRUE(p.AboveFullScale);
        // Over the samples whose reference is not 0.
        const double ref = double(float(v[At(3, 2, 1)]));
        const double nonZero =
            double(std::count_if(v.begin(), v.end(), [](double s) { return float(s) != 0; }));
        EXPECT_NEAR(p.MeanRelative, d / ref / nonZero, 1e-12);
        EXPECT_NEAR(p.MeanRelativeSquared, d * d / (ref * ref) / nonZero, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, Depth, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A profile goes through Little CMS at the samples' own precision: the reader's samples are
// Little CMS's 16-bit (float) conversion of the stored ones to sRGB, perceptual, the 8-bit
// picture its 8-bit conversion as before.
TEST(DepthProfile, SixteenBitAndFloatSamplesGoThroughTheProfileAtTheirPrecision) {
    const std::vector<uint8_t> icc = SwappedRgbProfile();
    for (const bool f32 : {false, true}) {
        const QString path = TempPath(f32 ? "icc_float.tif" : "icc16.png");
        const Levels v = Base(f32);
        Write(path, v, f32, icc);
        const TIEBitmap b = LoadImageFile(path);
        ASSERT_TRUE(b.HasPrecise()) << f32;
        cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        cmsHPROFILE out = cmsCreate_sRGBProfile();
        const cmsUInt32Number format = f32 ? TYPE_RGB_FLT : TYPE_RGB_16;
        cmsHTRANSFORM t =
            cmsCreateTransform(in, format, out, format, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        ASSERT_TRUE(t);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                double want[3];
                if (f32) {
                    float from[3], to[3];
                    for (int c = 0; c < 3; ++c)
                        from[c] = float(v[At(x, y, c)]);
                    cmsDoTransform(t, from, to, 1);
                    for (int c = 0; c < 3; ++c)
                        want[c] = to[c];
                } else {
                    uint16_t from[3], to[3];
                    for (int c = 0; c < 3; ++c)
                        from[c] = uint16_t(v[At(x, y, c)]);
                    cmsDoTransform(t, from, to, 1);
                    for (int c = 0; c < 3; ++c)
                        want[c] = to[c];
                }
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(Sample(b, x, y, c), want[c]) << f32 << " " << x << "," << y;
            }
        cmsDeleteTransform(t);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
        // Red and green swapped by the profile: the stored green 51234 (or 1.25 and more) is
        // now red, in the precise samples as in the pixels.
        EXPECT_GT(Sample(b, 0, 0, 0), Sample(b, 0, 0, 1)) << f32;
        EXPECT_GT(b.Pixel(0, 0).r, b.Pixel(0, 0).g) << f32;
    }
}

// libjxl's floats of a float JPEG XL, as it gives them in sRGB.
std::vector<float> JxlFloats(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(dec, JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(dec, reinterpret_cast<const uint8_t*>(bytes.data()), size_t(bytes.size()));
    JxlDecoderCloseInput(dec);
    const JxlPixelFormat pf{3, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    std::vector<float> out(size_t(kW) * kH * 3);
    for (bool done = false; !done;) {
        switch (JxlDecoderProcessInput(dec)) {
        case JXL_DEC_COLOR_ENCODING: {
            JxlColorEncoding srgb{};
            JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
            JxlDecoderSetPreferredColorProfile(dec, &srgb);
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            JxlDecoderSetImageOutBuffer(dec, &pf, out.data(), out.size() * sizeof(float));
            break;
        case JXL_DEC_FULL_IMAGE:
            done = true;
            break;
        default:
            out.clear();
            done = true;
        }
    }
    JxlDecoderDestroy(dec);
    return out;
}

// A float JPEG XL keeps libjxl's floats, above 1.0 too, and its pixels are those floats in 8
// bits as an exposure of 0 makes them; read where precise samples are not kept, a float or a
// 16-bit file is the same picture without them.
TEST(DepthJxl, FloatSamplesAreTheLibrarysBesideThePicture) {
    const QString path = TempPath("float.jxl");
    WriteJxl(path, Base(true), true);
    const std::vector<float> want = JxlFloats(path);
    ASSERT_EQ(want.size(), size_t(kW) * kH * 3) << "libjxl could not decode its own file";
    const TIEBitmap b = LoadImageFile(path);
    ASSERT_EQ(b.SampleDepth(), TSampleDepth::f32);
    ASSERT_EQ(b.PreciseChannels(), 3);
    bool above = false;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float w = want[At(x, y, c)];
                EXPECT_EQ(Sample(b, x, y, c), double(w)) << x << "," << y << " channel " << c;
                above = above || w > 1.0f;
            }
            const TRGB24 p = b.Pixel(x, y);
            EXPECT_EQ(p.r, FloatTo8(want[At(x, y, 0)])) << x << "," << y;
            EXPECT_EQ(p.g, FloatTo8(want[At(x, y, 1)])) << x << "," << y;
            EXPECT_EQ(p.b, FloatTo8(want[At(x, y, 2)])) << x << "," << y;
        }
    EXPECT_TRUE(above) << "the file's values above 1.0 came back below it";
    // The 16-bit file's pixels too are libjxl's own 8 bits.
    const QString sixteen = TempPath("sixteen.jxl");
    WriteJxl(sixteen, Base(false), false);
    for (const QString& file : {path, sixteen}) {
        const TIEBitmap deep = LoadImageFile(file);
        const TEightBitOnly eight;
        const TIEBitmap plain = LoadImageFile(file);
        EXPECT_FALSE(plain.HasPrecise());
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                EXPECT_EQ(plain.Pixel(x, y), deep.Pixel(x, y))
                    << file.toStdString() << " " << x << "," << y;
    }
}

// The file's orientation turns the precise samples as it turns the pixels.
TEST(DepthOrientation, PreciseSamplesAreTurnedWithThePixels) {
    const QString path = TempPath("turned16.tif");
    const Levels v = Base(false);
    Write(path, v, false, {}, 6);
    const TIEBitmap b = LoadImageFile(path);
    ASSERT_TRUE(b.HasPrecise());
    ASSERT_EQ(b.Width(), kH);
    ASSERT_EQ(b.Height(), kW);
    // Orientation 6: shown pixel (x, y) is stored pixel (y, height - 1 - x).
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            EXPECT_EQ(Sample(b, x, y, 0), v[At(y, kH - 1 - x, 0)]) << x << "," << y;
}

} // namespace
