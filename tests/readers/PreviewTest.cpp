// Reading for a preview: an embedded thumbnail large enough (JPEG's EXIF thumbnail, PSD's
// thumbnail resource, a HEIF's thumbnail item), else the smallest reduced resolution a TIFF
// holds that is large enough,
// else a sequential JPEG at the smallest of libjpeg-turbo's scales that still covers what the
// preview shows; all upright and through the file's profile as the full decoding makes them,
// after the header has passed the checks an Open makes. Other files decode in full.

#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "Profiles.h"

#include <OpenImageIO/imageio.h>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <libheif/heif.h>

using namespace fixtures;

namespace {

// A smooth w x h colour gradient as a baseline JPEG, with an EXIF orientation when o is set;
// or, with app1, that APP1 payload instead, and an ICC profile when icc is not empty. solid:
// the whole image in that colour instead of the gradient.
std::vector<uint8_t> GradientJpeg(int w, int h, int o = 0, const std::vector<uint8_t>& app1 = {},
                                  const std::vector<uint8_t>& icc = {},
                                  const TRGB24* solid = nullptr) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    if (o) {
        const uint8_t exif[] = {'E', 'x', 'i', 'f',        0, 0,    'M',  'M', 0, 42, 0,
                                0,   0,   8,   0,          1, 0x01, 0x12, 0,   3, 0,  0,
                                0,   1,   0,   uint8_t(o), 0, 0,    0,    0,   0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
    std::vector<uint8_t> row(size_t(w) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3] = solid ? solid->r : uint8_t(x * 255 / w);
            row[size_t(x) * 3 + 1] = solid ? solid->g : uint8_t(y * 255 / h);
            row[size_t(x) * 3 + 2] = solid ? solid->b : uint8_t(64 + (x + y) * 128 / (w + h));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The largest difference of any channel between the preview and the full image averaged over
// each block of d x d pixels.
int MaxDifferenceFromReduced(const TIEBitmap& preview, const TIEBitmap& full, int d) {
    int worst = 0;
    for (int y = 0; y < preview.Height(); ++y)
        for (int x = 0; x < preview.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0, n = 0;
                for (int yy = y * d; yy < std::min(full.Height(), (y + 1) * d); ++yy)
                    for (int xx = x * d; xx < std::min(full.Width(), (x + 1) * d); ++xx, ++n)
                        sum += full.ScanLine(yy)[xx * 3 + c];
                worst = std::max(worst, std::abs(preview.ScanLine(y)[x * 3 + c] - sum / n));
            }
    return worst;
}

struct ScaleCase {
    const char* name;
    TPreviewSize wanted;
    int orientation;
    int width, height; // what the preview decodes, upright
};

TEST(PreviewRead, JpegDecodesAtTheSmallestScaleThatCoversThePreview) {
    const ScaleCase cases[] = {
        {"fit_box", {200, 200, 0}, 0, 500, 375},
        {"fit_box_wider_than_an_eighth", {600, 200, 0}, 0, 1000, 750},
        {"zoom_25", {200, 200, 0.25}, 0, 1000, 750},
        {"zoom_30", {200, 200, 0.30}, 0, 2000, 1500},
        {"zoom_100", {200, 200, 1.0}, 0, 4000, 3000},
        {"rotated_fit_box", {200, 200, 0}, 6, 375, 500},
        {"rotated_zoom_25", {200, 200, 0.25}, 6, 750, 1000},
    };
    for (const ScaleCase& k : cases) {
        SCOPED_TRACE(k.name);
        const QString path = TempPath(std::string("preview_") + k.name + ".jpg");
        WriteFile(path, GradientJpeg(4000, 3000, k.orientation));
        const TPreviewImage p = LoadPreviewFile(path, k.wanted);
        EXPECT_EQ(p.Bitmap.Width(), k.width);
        EXPECT_EQ(p.Bitmap.Height(), k.height);
        const bool turned = k.orientation == 6;
        EXPECT_EQ(p.FullWidth, turned ? 3000 : 4000);
        EXPECT_EQ(p.FullHeight, turned ? 4000 : 3000);
        // The full decoding is upright (tested with the readers); the preview matches it.
        const TIEBitmap full = LoadImageFile(path);
        ASSERT_EQ(full.Width(), p.FullWidth);
        ASSERT_EQ(p.Bitmap.PixelFormat(), TIEPixelFormat::ie24RGB);
        EXPECT_LE(MaxDifferenceFromReduced(p.Bitmap, full, p.FullWidth / k.width), 6);
    }
}

TEST(PreviewRead, OtherFormatsDecodeInFullAndBrokenJpegsFailAsUsual) {
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(qRgb(10, 200, 30));
    const QString png = TempPath("preview_full.png");
    ASSERT_TRUE(img.save(png));
    const TPreviewImage p = LoadPreviewFile(png, {20, 20, 0});
    EXPECT_EQ(p.Bitmap.Width(), 400);
    EXPECT_EQ(p.Bitmap.Height(), 300);
    EXPECT_EQ(p.FullWidth, 400);
    EXPECT_EQ(p.FullHeight, 300);
    // A JPEG the scaled decoding finds broken fails as an ordinary read of it does.
    const QString broken = TempPath("preview_broken.jpg");
    WriteFile(broken, QByteArray("\xFF\xD8\xFF\xE0 not really a picture"));
    EXPECT_THROW(LoadPreviewFile(broken, {20, 20, 0}), ECorruptImage);
}

// The APP1 payload of EXIF data with an orientation (0: none) and a JPEG thumbnail.
std::vector<uint8_t> ExifWithThumbnail(int orientation, const std::vector<uint8_t>& thumb) {
    std::vector<uint8_t> b{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    const auto u16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); };
    const auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    // IFD0 at 8: the orientation; IFD1 after it: where the thumbnail lies.
    u16(1);
    u16(0x0112), u16(3), u32(1), u16(uint32_t(orientation ? orientation : 1)), u16(0);
    const uint32_t ifd1 = 8 + 2 + 12 + 4;
    u32(ifd1);
    const uint32_t data = ifd1 + 2 + 2 * 12 + 4;
    u16(2);
    u16(0x0201), u16(4), u32(1), u32(data);
    u16(0x0202), u16(4), u32(1), u32(uint32_t(thumb.size()));
    u32(0);
    b.insert(b.end(), thumb.begin(), thumb.end());
    return b;
}

bool Near(TRGB24 a, TRGB24 b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

TEST(PreviewRead, AnExifThumbnailLargeEnoughIsShownAsTheImageIsMeant) {
    const TRGB24 colour{90, 40, 200}; // blue, green, red
    const struct {
        const char* name;
        int thumbW, thumbH;
        int orientation;
        bool profile; // red and green swapped
        TPreviewSize wanted;
        bool thumbnail; // shown; else the scaled decode
    } cases[] = {
        {"large enough", 520, 390, 0, false, {200, 200, 0}, true},
        {"turned", 520, 390, 6, false, {200, 200, 0}, true},
        {"through the image's profile", 520, 390, 0, true, {200, 200, 0}, true},
        {"smaller than the preview", 160, 120, 0, false, {200, 200, 0}, false},
        {"smaller than the zoom needs", 520, 390, 0, false, {200, 200, 0.25}, false},
        {"with bars (other proportions)", 520, 520, 0, false, {200, 200, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> thumb = GradientJpeg(c.thumbW, c.thumbH, 0, {}, {}, &colour);
        ASSERT_LT(thumb.size(), 60000u) << "does not fit an APP1 segment";
        const QString path = TempPath(std::string("thumb_") + c.name + ".jpg");
        WriteFile(path, GradientJpeg(4000, 3000, 0, ExifWithThumbnail(c.orientation, thumb),
                                     c.profile ? SwappedRgbProfile() : std::vector<uint8_t>{}));
        const TPreviewImage p = LoadPreviewFile(path, c.wanted);
        const bool turned = c.orientation == 6;
        EXPECT_EQ(p.FullWidth, turned ? 3000 : 4000);
        EXPECT_EQ(p.FullHeight, turned ? 4000 : 3000);
        if (!c.thumbnail) {
            EXPECT_EQ(p.Bitmap.Width(), c.wanted.Zoom > 0 ? 1000 : 500);
            continue;
        }
        EXPECT_EQ(p.Bitmap.Width(), turned ? c.thumbH : c.thumbW);
        EXPECT_EQ(p.Bitmap.Height(), turned ? c.thumbW : c.thumbH);
        const TRGB24 want = c.profile ? TRGB24{colour.b, colour.r, colour.g} : colour;
        const TRGB24 got = p.Bitmap.Pixel(p.Bitmap.Width() / 2, p.Bitmap.Height() / 2);
        EXPECT_TRUE(Near(got, want, 3)) << int(got.r) << " " << int(got.g) << " " << int(got.b);
    }
}

// An RGB TIFF of four resolutions, 800 x 600 down to 100 x 75, each one grey level
// (10, 60, 110, 160) so that the preview tells which it read: as reduced-resolution
// directories, or as MIP levels (a texture). OpenImageIO writes it.
bool WritePyramid(const QString& path, bool mipmap, int orientation,
                  const std::vector<uint8_t>& icc = {}) {
    const std::string name = QFile::encodeName(path).toStdString();
    auto out = OIIO::ImageOutput::create(name);
    if (!out) return false;
    int w = 800, h = 600;
    for (int l = 0; l < 4; ++l, w /= 2, h /= 2) {
        OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
        if (l == 0 && orientation) spec.attribute("Orientation", orientation);
        if (l == 0 && mipmap) spec.attribute("textureformat", "Plain Texture");
        if (l > 0 && !mipmap) spec.attribute("tiff:SubfileType", 1);
        if (!icc.empty())
            spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())),
                           icc.data());
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 3, uint8_t(10 + 50 * l));
        if (!icc.empty())
            for (size_t i = 0; i < px.size(); i += 3)
                px[i] = 200; // red, so that the profile's swap shows
        const auto mode = l == 0 ? OIIO::ImageOutput::Create : OIIO::ImageOutput::AppendSubimage;
        if (!out->open(name, spec, mode) || !out->write_image(OIIO::TypeDesc::UINT8, px.data()))
            return false;
    }
    return out->close();
}

TEST(PreviewRead, TiffReadsTheSmallestReducedResolutionLargeEnough) {
    const struct {
        const char* name;
        bool mipmap;
        int orientation;
        TPreviewSize wanted;
        int width, height; // upright, as read
        uint8_t grey;
    } cases[] = {
        {"fit: the box's 200 x 200", false, 0, {200, 200, 0}, 400, 300, 60},
        {"zoom 25 %", false, 0, {200, 200, 0.25}, 200, 150, 110},
        {"zoom 10 %", false, 0, {200, 200, 0.10}, 100, 75, 160},
        {"zoom 100 %", false, 0, {200, 200, 1.0}, 800, 600, 10},
        {"turned, zoom 25 %", false, 6, {200, 200, 0.25}, 150, 200, 110},
        {"MIP levels, zoom 25 %", true, 0, {200, 200, 0.25}, 200, 150, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TempPath(std::string("pyramid_") + c.name + ".tif");
        ASSERT_TRUE(WritePyramid(path, c.mipmap, c.orientation));
        const TPreviewImage p = LoadPreviewFile(path, c.wanted);
        const bool turned = c.orientation == 6;
        EXPECT_EQ(p.FullWidth, turned ? 600 : 800);
        EXPECT_EQ(p.FullHeight, turned ? 800 : 600);
        EXPECT_EQ(p.Bitmap.Width(), c.width);
        EXPECT_EQ(p.Bitmap.Height(), c.height);
        EXPECT_EQ(p.Bitmap.Pixel(1, 1), (TRGB24{c.grey, c.grey, c.grey}));
    }
    {
        SCOPED_TRACE("through the image's profile");
        const QString path = TempPath("pyramid_profile.tif");
        ASSERT_TRUE(WritePyramid(path, false, 0, SwappedRgbProfile()));
        const TPreviewImage p = LoadPreviewFile(path, {200, 200, 0.25});
        ASSERT_EQ(p.Bitmap.Width(), 200);
        // Stored red 200, green and blue 110: sRGB green 200, red and blue 110.
        EXPECT_TRUE(Near(p.Bitmap.Pixel(1, 1), TRGB24{110, 200, 110}, 2));
        const TIEBitmap full = LoadImageFile(path);
        EXPECT_TRUE(Near(full.Pixel(1, 1), TRGB24{10, 200, 10}, 2));
    }
}

// A w x h RGB PSD with raw merged image data of one colour and, when thumb is not empty, a
// thumbnail resource (1036) holding it.
std::vector<uint8_t> PsdWithThumbnail(int w, int h, const std::vector<uint8_t>& thumb, int tw,
                                      int th) {
    std::vector<uint8_t> b{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    const auto be = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    be(3, 2), be(uint64_t(h), 4), be(uint64_t(w), 4), be(8, 2), be(3, 2);
    be(0, 4); // colour mode data
    std::vector<uint8_t> res;
    if (!thumb.empty()) {
        std::vector<uint8_t> data;
        const auto put = [&](uint64_t v, int n) {
            for (int i = n - 1; i >= 0; --i)
                data.push_back(uint8_t(v >> (8 * i)));
        };
        put(1, 4), put(uint64_t(tw), 4), put(uint64_t(th), 4), put(uint64_t(tw) * 3, 4);
        put(uint64_t(tw) * 3 * uint64_t(th), 4), put(thumb.size(), 4), put(24, 2), put(1, 2);
        data.insert(data.end(), thumb.begin(), thumb.end());
        res = {'8', 'B', 'I', 'M', 0x04, 0x0C, 0, 0};
        for (int i = 3; i >= 0; --i)
            res.push_back(uint8_t(data.size() >> (8 * i)));
        res.insert(res.end(), data.begin(), data.end());
        if (data.size() % 2) res.push_back(0);
    }
    be(res.size(), 4);
    b.insert(b.end(), res.begin(), res.end());
    be(0, 4); // layers
    be(0, 2); // raw merged image: red, green, blue planes
    for (const uint8_t v : {uint8_t(10), uint8_t(120), uint8_t(230)})
        b.insert(b.end(), size_t(w) * size_t(h), v);
    return b;
}

TEST(PreviewRead, APsdThumbnailLargeEnoughIsShown) {
    const TRGB24 colour{90, 40, 200};
    const struct {
        const char* name;
        int tw, th;
        bool thumbnail;
    } cases[] = {
        {"large enough", 250, 200, true},
        {"too small", 100, 80, false},
        {"with bars", 250, 250, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TempPath(std::string("thumb_") + c.name + ".psd");
        WriteFile(path, PsdWithThumbnail(500, 400, GradientJpeg(c.tw, c.th, 0, {}, {}, &colour),
                                         c.tw, c.th));
        const TPreviewImage p = LoadPreviewFile(path, {200, 200, 0});
        EXPECT_EQ(p.FullWidth, 500);
        EXPECT_EQ(p.FullHeight, 400);
        if (c.thumbnail) {
            EXPECT_EQ(p.Bitmap.Width(), c.tw);
            EXPECT_TRUE(Near(p.Bitmap.Pixel(5, 5), colour, 3));
        } else {
            EXPECT_EQ(p.Bitmap.Width(), 500);
            EXPECT_EQ(p.Bitmap.Pixel(5, 5), (TRGB24{230, 120, 10}));
        }
    }
}

// What an Open refuses from the header, the preview refuses as well, before decoding anything
// (the budget of this program is 1 GiB for one image).
TEST(PreviewRead, TheHeaderIsCheckedAsForAnOpen) {
    // A JPEG's frame header claiming 60000 x 60000 pixels (10 GB) over no data: its scaled
    // decoding alone would be 7500 x 7500.
    std::vector<uint8_t> jpeg = GradientJpeg(64, 64);
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = jpeg[i + 7] = 0xEA; // 0xEA60 = 60000
            jpeg[i + 6] = jpeg[i + 8] = 0x60;
            break;
        }
    const QString path = TempPath("preview_huge.jpg");
    WriteFile(path, jpeg);
    EXPECT_THROW(LoadImageFile(path), EImageTooLarge);
    EXPECT_THROW(LoadPreviewFile(path, {200, 200, 0}), EImageTooLarge);
}

// An 800 x 600 HEIF of one colour with a thumbnail of thumbSide pixels on its longer side,
// through libheif's HEVC encoder.
bool WriteHeifWithThumbnail(const QString& path, TRGB24 colour, int thumbSide) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_image* img = nullptr;
    heif_image_handle* handle = nullptr;
    heif_image_handle* thumb = nullptr;
    bool ok =
        heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code ==
            heif_error_Ok &&
        heif_image_create(800, 600, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code ==
            heif_error_Ok &&
        heif_image_add_plane(img, heif_channel_interleaved, 800, 600, 8).code == heif_error_Ok;
    if (ok) {
        heif_encoder_set_lossy_quality(enc, 95);
        int stride = 0;
        uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) {
                uint8_t* q = p + size_t(y) * size_t(stride) + 3 * size_t(x);
                q[0] = colour.r;
                q[1] = colour.g;
                q[2] = colour.b;
            }
        ok =
            heif_context_encode_image(ctx, img, enc, nullptr, &handle).code == heif_error_Ok &&
            heif_context_encode_thumbnail(ctx, img, handle, enc, nullptr, thumbSide, &thumb).code ==
                heif_error_Ok &&
            heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code ==
                heif_error_Ok;
    }
    heif_image_handle_release(thumb);
    heif_image_handle_release(handle);
    heif_image_release(img);
    if (enc) heif_encoder_release(enc);
    heif_context_free(ctx);
    return ok;
}

TEST(PreviewRead, AHeifThumbnailLargeEnoughIsShown) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    const TRGB24 colour{90, 40, 200};
    const QString path = TempPath("thumb.heic");
    ASSERT_TRUE(WriteHeifWithThumbnail(path, colour, 400));
    const struct {
        const char* name;
        TPreviewSize wanted;
        int width; // of what the preview shows
    } cases[] = {
        {"fit: the thumbnail", {200, 200, 0}, 400},
        {"zoom 50 %: the thumbnail", {200, 200, 0.5}, 400},
        {"zoom 100 %: the whole image", {200, 200, 1.0}, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TPreviewImage p = LoadPreviewFile(path, c.wanted);
        EXPECT_EQ(p.FullWidth, 800);
        EXPECT_EQ(p.FullHeight, 600);
        EXPECT_EQ(p.Bitmap.Width(), c.width);
        EXPECT_EQ(p.Bitmap.Height(), c.width * 3 / 4);
        const TRGB24 got = p.Bitmap.Pixel(p.Bitmap.Width() / 2, p.Bitmap.Height() / 2);
        EXPECT_TRUE(Near(got, colour, 6)) << int(got.r) << " " << int(got.g) << " " << int(got.b);
    }
}

} // namespace
