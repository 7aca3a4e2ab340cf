// Every format the loader reads, from a small fixture: size, pixel format, alpha and the
// colours of the reference picture. Each fixture is loaded twice: under its own extension,
// and without extension, where the content alone must pick the same reader.

#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace fixtures;

namespace {

struct Case {
    std::string name; // also the file name: <name>.<ext>
    std::string ext;
    // Writes the fixture to path; false when this system has no writer for it (skipped).
    std::function<bool(const QString& path)> make;
    Picture picture;
    TIEPixelFormat format;
    int tolerance = 0;      // per colour component, for lossy formats
    bool exactEdges = true; // lossless: also check pixels at the quadrant borders
    bool byContent = true;  // the content alone picks a reader that gives the same image
};

std::function<bool(const QString&)> Oiio(Picture p, int bits = 8, std::vector<Attr> attrs = {},
                                         int tile = 0) {
    return [=](const QString& path) { return WriteWithOiio(path, p, bits, attrs, tile); };
}

std::function<bool(const QString&)> Bytes(std::function<std::vector<uint8_t>()> make) {
    return [=](const QString& path) {
        WriteFile(path, make());
        return true;
    };
}

std::function<bool(const QString&)> Committed(const std::string& name) {
    return [=](const QString& path) {
        QFile::remove(path);
        return QFile::exists(DataPath(name)) && QFile::copy(DataPath(name), path);
    };
}

// Qt writes a black-and-white image as a 1-bit PNG.
bool WritePng1(const QString& path) {
    QImage img(W, H, QImage::Format_Mono);
    img.setColor(0, qRgb(0, 0, 0));
    img.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            img.setPixel(x, y, Colour(Picture::BlackWhite, x, y).r ? 1 : 0);
    return QImageWriter(path, "png").write(img);
}

// Written by OpenImageIO under its own extension, then renamed.
std::function<bool(const QString&)> Renamed(const std::string& ext, Picture p) {
    return [=](const QString& path) {
        const QString source = TempPath("renamed-source." + ext);
        return WriteWithOiio(source, p) && (QFile::remove(path), QFile::copy(source, path));
    };
}

std::vector<Case> Cases() {
    using P = Picture;
    using F = TIEPixelFormat;
    std::vector<Case> c = {
        {"png_rgb", "png", Oiio(P::Rgb), P::Rgb, F::ie24RGB},
        {"png_rgba", "png", Oiio(P::Rgba), P::Rgba, F::ie24RGB},
        {"png_grey", "png", Oiio(P::Grey), P::Grey, F::ie8g},
        {"png_grey_alpha", "png", Oiio(P::GreyAlpha), P::GreyAlpha, F::ie8g},
        {"png_16bit", "png", Oiio(P::Rgb, 16), P::Rgb, F::ie24RGB},
        {"png_1bit", "png", WritePng1, P::BlackWhite, F::ie1g},
        {"tif_rgb", "tif", Oiio(P::Rgb), P::Rgb, F::ie24RGB},
        {"tif_rgba", "tiff", Oiio(P::Rgba), P::Rgba, F::ie24RGB},
        {"tif_1bit", "tif", Oiio(P::BlackWhite, 1), P::BlackWhite, F::ie1g},
        {"tif_float", "tif", Oiio(P::Rgb, 32), P::Rgb, F::ie24RGB},
        {"tif_16bit_grey", "tif", Oiio(P::Grey, 16), P::Grey, F::ie8g},
        {"tif_tiled", "tif", Oiio(P::Rgb, 8, {}, 16), P::Rgb, F::ie24RGB},
        {"jpg_rgb", "jpg", Oiio(P::Rgb), P::Rgb, F::ie24RGB, 48, false},
        {"jpeg_grey", "jpeg", Oiio(P::Grey), P::Grey, F::ie8g, 8, false},
        // Decoded in a child, where baseline JPEG is decoded in the viewer's process.
        {"jpg_progressive", "jpg", Oiio(P::Rgb, 8, {{"jpeg:progressive", "", 1}}), P::Rgb,
         F::ie24RGB, 48, false},
        {"bmp_rgb", "bmp", Oiio(P::Rgb), P::Rgb, F::ie24RGB},
        {"bmp_1bit", "bmp", Bytes([] { return MakeBmp1(); }), P::BlackWhite, F::ie1g},
        {"dib", "dib", Renamed("bmp", P::Rgb), P::Rgb, F::ie24RGB},
        {"rle", "rle", Renamed("bmp", P::Rgb), P::Rgb, F::ie24RGB},
        {"gif", "gif", Oiio(P::Rgb), P::Rgb, F::ie24RGB},
        {"ico", "ico", Oiio(P::Rgba), P::Rgba, F::ie24RGB},
        {"cur", "cur", WriteCur, P::Rgba, F::ie24RGB},
        {"tga_rgb", "tga", Oiio(P::Rgb), P::Rgb, F::ie24RGB},
        {"tga_rgba", "tga", Oiio(P::Rgba), P::Rgba, F::ie24RGB},
        {"ppm", "ppm", Oiio(P::Rgb), P::Rgb, F::ie24RGB},
        {"pgm", "pgm", Oiio(P::Grey), P::Grey, F::ie8g},
        {"pbm", "pbm", Bytes(MakePbm), P::BlackWhite, F::ie1g},
        {"wbmp", "wbmp", WriteWbmp, P::BlackWhite, F::ie1g},
        // OpenImageIO's JPEG 2000 writer is broken in Debian 12; these come from ImageMagick.
        {"jp2", "jp2", Committed("ref.jp2"), P::Rgb, F::ie24RGB, 2},
        {"j2k", "j2k", Committed("ref.j2k"), P::Rgb, F::ie24RGB, 2},
        {"webp", "webp", Oiio(P::Rgb), P::Rgb, F::ie24RGB, 48, false},
        {"webp_alpha", "webp", Oiio(P::Rgba), P::Rgba, F::ie24RGB, 48, false},
        {"heic", "heic", Oiio(P::Rgb), P::Rgb, F::ie24RGB, 48, false},
        {"dds", "dds", Committed("ref.dds"), P::Rgb, F::ie24RGB},
        // The merged image, its colours unblended from white and kept within 0 to 255.
        {"psd_rgba", "psd", Committed("refa.psd"), P::Rgba, F::ie24RGB},
        {"jxr_rgb", "jxr", Committed("ref.jxr"), P::Rgb, F::ie24RGB, 2},
        {"wdp_grey", "wdp", Committed("grey.jxr"), P::Grey, F::ie8g, 2},
        {"hdp_rgba", "hdp", Committed("refa.jxr"), P::Rgba, F::ie24RGB, 2},
        {"jxr_48bit", "jxr", Committed("ref48.jxr"), P::Rgb, F::ie24RGB, 2},
        {"dcm_grey", "dcm", Bytes([] { return MakeDicom(P::Grey); }), P::Grey, F::ie8g},
        {"dcm_rgb", "dcm", Bytes([] { return MakeDicom(P::Rgb); }), P::Rgb, F::ie24RGB},
        {"wmf", "wmf", Bytes(MakeWmf), P::Rgb, F::ie24RGB, 0, false},
        {"emf", "emf", Bytes(MakeEmf), P::Rgb, F::ie24RGB, 0, false},
        {"pcx_mono", "pcx", Bytes([] { return MakePcx(1, 1); }), P::BlackWhite, F::ie1g},
        {"pcx_cga", "pcx", Bytes([] { return MakePcx(2, 1); }), P::Rgb, F::ie8p},
        {"pcx_16", "pcx", Bytes([] { return MakePcx(4, 1); }), P::Rgb, F::ie8p},
        {"pcx_ega", "pcx", Bytes([] { return MakePcx(1, 4); }), P::Rgb, F::ie8p},
        {"pcx_ega_3planes", "pcx", Bytes([] { return MakePcx(1, 3); }), P::Rgb, F::ie8p},
        {"pcx_256", "pcx", Bytes([] { return MakePcx(8, 1); }), P::Rgb, F::ie8p},
        {"pcx_grey", "pcx", Bytes([] { return MakePcx(8, 1, true, false); }), P::Grey, F::ie8g},
        {"pcx_24", "pcx", Bytes([] { return MakePcx(8, 3); }), P::Rgb, F::ie24RGB},
        {"pcx_24_plain", "pcx", Bytes([] { return MakePcx(8, 3, false); }), P::Rgb, F::ie24RGB},
        {"pcx_32", "pcx", Bytes([] { return MakePcx(8, 4); }), P::Rgba, F::ie24RGB},
        {"dcx", "dcx", Bytes([] {
             return MakeDcx({MakePcx(8, 3), MakePcx(1, 1)});
         }),
         P::Rgb, F::ie24RGB},
        {"avi", "avi", Committed("ref.avi"), P::Rgb, F::ie24RGB, 48, false},
        {"mpg", "mpg", Committed("ref.mpg"), P::Rgb, F::ie24RGB, 48, false},
        {"wmv", "wmv", Committed("ref.wmv"), P::Rgb, F::ie24RGB, 48, false},
    };
    // A DNG is also a TIFF: by content it goes to the TIFF reader, which does not develop it.
    Case dng{"dng", "dng", Bytes(MakeDng), P::Rgb, F::ie24RGB, 96, false};
    dng.byContent = false;
    c.push_back(dng);
    return c;
}

struct Param {
    Case c;
    bool withExtension;
};

void PrintTo(const Param& p, std::ostream* os) {
    *os << p.c.name << (p.withExtension ? "" : " (by content)");
}

std::vector<Param> Params() {
    std::vector<Param> p;
    for (const Case& c : Cases()) {
        p.push_back({c, true});
        if (c.byContent) p.push_back({c, false});
    }
    return p;
}

class FormatTable : public ::testing::TestWithParam<Param> {};

TEST_P(FormatTable, LoadsSizePixelFormatColoursAndAlpha) {
    const Param& p = GetParam();
    const Case& c = p.c;
    const QString source = TempPath(c.name + "." + c.ext);
    if (!c.make(source)) GTEST_SKIP() << "no writer for " << c.name << " on this system";
    QString path = source;
    if (!p.withExtension) {
        path = TempPath(c.name + "-noext");
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(source, path));
    }

    const TIEBitmap bmp = LoadImageFile(path, true);
    ASSERT_EQ(bmp.Width(), W);
    ASSERT_EQ(bmp.Height(), H);
    EXPECT_STREQ(FormatName(bmp.PixelFormat()), FormatName(c.format));
    ASSERT_EQ(bmp.HasAlphaChannel(), HasAlpha(c.picture));

    std::vector<std::pair<int, int>> points = {{8, 4}, {24, 4}, {8, 12}, {24, 12}};
    if (c.exactEdges)
        points.insert(points.end(), {{0, 0}, {15, 7}, {16, 7}, {15, 8}, {16, 8}, {31, 15}});
    for (auto [x, y] : points) {
        SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
        const TRGB24 want = Colour(c.picture, x, y), got = bmp.Pixel(x, y);
        EXPECT_NEAR(got.r, want.r, c.tolerance);
        EXPECT_NEAR(got.g, want.g, c.tolerance);
        EXPECT_NEAR(got.b, want.b, c.tolerance);
        if (bmp.HasAlphaChannel()) {
            EXPECT_NEAR(bmp.AlphaScanLine(y)[x], Alpha(c.picture, x, y), 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, ::testing::ValuesIn(Params()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return i.param.c.name + (i.param.withExtension ? "" : "_by_content");
                         });

} // namespace
