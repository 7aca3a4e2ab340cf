// A read opens its file once: the loader opens it, and every reader, in this process or in a
// decoder child, reads that descriptor. Counted by the kernel (OpenCounter.h), for an Open and
// for the open dialog's preview, a format of each kind of reader. And the descriptor reaches
// the child whatever number it has.

#include "Fixtures.h"
#include "LoadImage.h"
#include "OpenCounter.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <unistd.h>

using namespace fixtures;

namespace {

struct Case {
    std::string name; // the file's name
    std::function<bool(const QString& path)> make;
    // OpenImageIO 2.4's plug-ins for ICO, DICOM, camera raw and HEIF take no IOProxy: they
    // open the descriptor's name in /proc (the same file) in the child, as often as they do
    // (DICOM's twice). A DNG's preview is the TIFF reader's, which takes the descriptor.
    int opens = 1, previewOpens = 1;
};

std::function<bool(const QString&)> Oiio(Picture p, std::vector<Attr> attrs = {}) {
    return [=](const QString& path) { return WriteWithOiio(path, p, 8, attrs); };
}

std::function<bool(const QString&)> Bytes(std::function<std::vector<uint8_t>()> make) {
    return [=](const QString& path) {
        WriteFile(path, make());
        return true;
    };
}

// Picture p written by OpenImageIO as a file of ext, under another name.
std::function<bool(const QString&)> As(const std::string& ext, Picture p) {
    return [=](const QString& path) {
        const QString source = TempPath("once-source." + ext);
        QFile::remove(path);
        return WriteWithOiio(source, p) && QFile::copy(source, path);
    };
}

std::function<bool(const QString&)> Committed(const std::string& name) {
    return [=](const QString& path) {
        QFile::remove(path);
        return QFile::copy(DataPath(name), path);
    };
}

const Case kCases[] = {
    // libpng and libjpeg-turbo in this process, and JPEG in a child.
    {"rgb.png", Oiio(Picture::Rgb)},
    {"rgb.jpg", Oiio(Picture::Rgb)},
    {"progressive.jpg", Oiio(Picture::Rgb, {{"jpeg:progressive", "", 1}})},
    // Our own readers.
    {"rgb.bmp", Oiio(Picture::Rgb)},
    {"rgb.pcx", Bytes([] { return MakePcx(8, 3); })},
    {"pages.dcx", Bytes([] { return MakeDcx({MakePcx(8, 3)}); })},
    {"rgba.psd", Committed("refa.psd")},
    // OpenImageIO's plug-ins, in a child, through the descriptor.
    {"rgb.tif", Oiio(Picture::Rgb)},
    {"rgb.gif", Oiio(Picture::Rgb)},
    {"rgb.webp", Oiio(Picture::Rgb)},
    {"rgb.tga", Oiio(Picture::Rgb)},
    {"rgb.dds", Committed("ref.dds")},
    {"rgb.jp2", Committed("ref.jp2")},
    {"rgba.ico", Oiio(Picture::Rgba), 2, 2},
    {"grey.dcm", Bytes([] { return MakeDicom(Picture::Grey); }), 3, 3},
    {"rgb.dng", Bytes(MakeDng), 2, 1},
    {"rgb.heic", Oiio(Picture::Rgb), 2, 2},
    // Qt's plug-ins, in a child.
    {"bw.wbmp", WriteWbmp},
    {"rgba.cur", WriteCur},
    // The other libraries, in a child.
    {"rgb.jxr", Committed("ref.jxr")},
    {"rgb.wmf", Bytes(MakeWmf)},
    {"rgb.emf", Bytes(MakeEmf)},
    {"rgb.avi", Committed("ref.avi")},
    // The extension's reader declines, the content's reads: still one open.
    {"png-named.bmp", As("png", Picture::Rgb)},
};

class OpenOnce : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        path = TempPath("once-" + GetParam().name);
        if (!GetParam().make(path)) GTEST_SKIP() << "no writer for " << GetParam().name;
    }
    QString path;
};

TEST_P(OpenOnce, AnOpenReadsTheFileOpenedOnce) {
    OpenCounter counter(path);
    const TIEBitmap bmp = LoadImageFile(path, true);
    EXPECT_EQ(bmp.Width(), W);
    EXPECT_EQ(counter.Opens(), GetParam().opens);
}

TEST_P(OpenOnce, APreviewReadsTheFileOpenedOnce) {
    OpenCounter counter(path);
    const TPreviewImage p = LoadPreviewFile(path, {8, 8, 0});
    EXPECT_EQ(p.FullWidth, W);
    EXPECT_EQ(counter.Opens(), GetParam().previewOpens);
}

INSTANTIATE_TEST_SUITE_P(Formats, OpenOnce, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(uint8_t(ch))) ch = '_';
                             return n;
                         });

// In a program started with its standard input closed, open(2) gives the file that number,
// which a decoder child covers with /dev/null: the loader keeps the file above the three.
TEST(OpenedFile, ReadsInAChildWhenTheStandardInputWasClosed) {
    const QString path = TempPath("once-stdin.tif");
    ASSERT_TRUE(WriteWithOiio(path, Picture::Rgb));
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ::close(STDIN_FILENO);
    TIEBitmap bmp;
    std::string error;
    try {
        bmp = LoadImageFile(path, true);
    } catch (const EIEError& e) {
        error = e.what();
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(error, "");
    EXPECT_EQ(bmp.Pixel(24, 12), Colour(Picture::Rgb, 24, 12));
}

} // namespace
