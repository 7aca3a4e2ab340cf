// Reading for a preview: a sequential JPEG decodes at the smallest of libjpeg-turbo's scales that
// still covers what the preview shows, upright and otherwise as the full decoding makes it;
// other files decode in full.

#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace fixtures;

namespace {

// A smooth w x h colour gradient as a baseline JPEG, with an EXIF orientation when o is set.
std::vector<uint8_t> GradientJpeg(int w, int h, int o = 0) {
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
    std::vector<uint8_t> row(size_t(w) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3] = uint8_t(x * 255 / w);
            row[size_t(x) * 3 + 1] = uint8_t(y * 255 / h);
            row[size_t(x) * 3 + 2] = uint8_t(64 + (x + y) * 128 / (w + h));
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

} // namespace
