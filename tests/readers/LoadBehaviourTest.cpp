// LoadFromFile beyond the formats: choosing the reader, the errors it raises, decompression
// bombs, and that a failed load leaves the view as it was.

#include "Fixtures.h"
#include "IEBitmap.h"
#include "ImageEnIO.h"
#include "ImageEnView.h"
#include "LoadImage.h"
#include "Unprivileged.h"
#include "readers/Pcx.h"
#include "readers/Registry.h"
#include "sandbox/Launcher.h"

#include <OpenImageIO/imageio.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

#include <fstream>

#include <link.h>
#include <set>
#include <sys/resource.h>
#include <typeinfo>
#include <unistd.h>

using namespace fixtures;

namespace {

QString Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const QString path = TempPath(name);
    WriteFile(path, bytes);
    return path;
}

QString WriteText(const std::string& name, const std::string& text) {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

QString WritePng(const std::string& name, Picture p = Picture::Rgb) {
    const QString source = TempPath("source-" + name + ".png");
    EXPECT_TRUE(WriteWithOiio(source, p));
    const QString path = TempPath(name);
    // QFile::copy does not overwrite, so a file left by an earlier run would make the copy below
    // fail.
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path));
    return path;
}

// A load that succeeds gives "(no error)", so a test that wanted an error fails with a readable
// text. Exceptions other than EIEError pass through and end the calling test.
std::string Message(const QString& path, bool checkUnknown = true) {
    try {
        LoadImageFile(path, checkUnknown);
    } catch (const EIEError& e) {
        return e.what();
    }
    return "(no error)";
}

std::string Quoted(const QString& path) {
    return "\"" + path.toStdString() + "\"";
}

// The std::min matters: resize would otherwise pad with zeros when n is past the end.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(std::min(n, bytes.size()));
    return bytes;
}

// The size comes first because the pixel at 31, 15 needs an image that large. A failed ASSERT
// leaves this helper only; the calling test goes on.
void ExpectPicture(const TIEBitmap& bmp, Picture p) {
    ASSERT_EQ(bmp.Width(), W);
    ASSERT_EQ(bmp.Height(), H);
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 15}, {31, 15}}) {
        EXPECT_EQ(bmp.Pixel(x, y), Colour(p, x, y)) << x << ", " << y;
    }
}

// ---- choosing the reader ----

TEST(ReaderChoice, PngNamedJpgOpensByContent) {
    ExpectPicture(LoadImageFile(WritePng("photo.jpg"), true), Picture::Rgb);
}

TEST(ReaderChoice, ExtensionIsCaseInsensitive) {
    ExpectPicture(LoadImageFile(WritePng("LOUD.PNG"), true), Picture::Rgb);
}

TEST(ReaderChoice, MisleadingExtensionsGiveWayToContent) {
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"pcx-as.gif", MakePcx(8, 3)}, {"dcx-as.pcx", MakeDcx({MakePcx(8, 3)})},
        {"bmp-as.tga", MakeBmp1()},    {"pcx-as.wbmp", MakePcx(8, 3)},
        {"pcx-as.avi", MakePcx(8, 3)}, {"pcx-as.emf", MakePcx(8, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TIEBitmap bmp = LoadImageFile(Write(c.name, c.bytes), true);
        EXPECT_EQ(bmp.Width(), W);
        EXPECT_EQ(bmp.Height(), H);
    }
}

TEST(ReaderChoice, WithoutCheckUnknownOnlyTheExtensionDecides) {
    const QString jpg = WritePng("only-extension.jpg");
    const QString none = WritePng("only-extension");
    EXPECT_EQ(Message(jpg, false), "Cannot read the file " + Quoted(jpg) +
                                       ". It is not an image in a format this program can read.");
    EXPECT_EQ(Message(none, false), "Cannot read the file " + Quoted(none) +
                                        ". It is not an image in a format this program can read.");
    // The same file opens once checkUnknown is on, so the refusal above came from the choice of
    // the reader and not from the file.
    EXPECT_NO_THROW(LoadImageFile(jpg, true));
}

TEST(ReaderChoice, NotImagesAreRefusedAndSvgNeverReachesQt) {
    const std::string svg =
        "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" "
        "height=\"16\"><rect width=\"32\" height=\"16\" fill=\"red\"/></svg>\n";
    // The SVG comes under its own extension, under .png and with none, so it is offered both to
    // the choice by extension and to the choice by content.
    const struct {
        std::string name, text;
    } cases[] = {
        {"drawing.svg", svg},
        {"drawing-named.png", svg},
        {"drawing-without-extension", svg},
        {"document.pdf", "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n"},
        {"page.ps", "%!PS-Adobe-3.0\n/Helvetica findfont 12 scalefont setfont\nshowpage\n"},
        {"page.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 32 16\n"},
        {"notes.txt", "Just some words, not a picture.\n"},
        {"notes-named.bmp", "Just some words, not a picture.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteText(c.name, c.text);
        try {
            LoadImageFile(path, true);
            ADD_FAILURE() << "read as an image";
        } catch (const EIEError& e) {
            const std::string m = e.what();
            // rfind with position 0 can match at the start only, so this asks whether the message
            // begins with the prefix.
            EXPECT_EQ(m.rfind("Cannot read the file " + Quoted(path) + ". ", 0), 0u) << m;
        }
    }
}

TEST(Registry, ExtensionsAreLowerCaseAndOwnedOnce) {
    // Shared by the whole loop: an extension that two readers list, or one reader lists twice,
    // makes the second insert return false.
    std::set<std::string> seen;
    for (const readers::ImageReader* r : readers::Registry()) {
        SCOPED_TRACE(r->Name());
        EXPECT_FALSE(r->Description().isEmpty());
        ASSERT_FALSE(r->Extensions().empty());
        for (const std::string& e : r->Extensions()) {
            EXPECT_TRUE(seen.insert(e).second) << e << " is owned twice";
            EXPECT_EQ(e, QString::fromStdString(e).toLower().toStdString());
            EXPECT_EQ(e.find('.'), std::string::npos);
            // The lookup gets the extension in capitals, PNG for png, and must return the same
            // reader, so it has to ignore case itself.
            EXPECT_EQ(
                readers::ReaderForExtension(QString::fromStdString(e).toUpper().toStdString()), r);
        }
    }
    for (const char* e : {"svg", "svgz", "pdf", "ps", "eps", "txt", ""})
        EXPECT_EQ(readers::ReaderForExtension(e), nullptr) << e;
    EXPECT_EQ(readers::ReaderForContent({}), nullptr);
}

TEST(Registry, VideoReadersAreTheThreeVideoFormats) {
    std::vector<std::string> videos;
    for (const readers::ImageReader* r : readers::Registry())
        if (r->IsVideo()) videos.push_back(r->Name());
    // The vectors are compared in order, so swapping two video readers in the registry breaks this
    // as surely as adding one.
    EXPECT_EQ(videos, (std::vector<std::string>{"AVI", "MPEG", "WMV"}));
}

// ---- files that cannot be opened ----

TEST(OpenErrors, MissingFileGivesTheSystemsMessage) {
    const QString missing = TempPath("no-such-picture.png");
    EXPECT_EQ(Message(missing),
              "Cannot open file " + Quoted(missing) + ". No such file or directory");
}

// The loader must resolve the name against the current directory and fold the ".." before it
// reports it: sub/../missing.jpg comes out as missing.jpg inside TempDir().
TEST(OpenErrors, RelativeNameIsExpanded) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(TempDir()));
    const std::string m = Message("sub/../missing.jpg");
    // The current directory belongs to the whole process, so it is put back before the check, for
    // the tests that follow.
    QDir::setCurrent(before);
    EXPECT_EQ(m, "Cannot open file " + Quoted(QDir(TempDir()).absoluteFilePath("missing.jpg")) +
                     ". No such file or directory");
}

// On Linux a directory can be opened for reading and only the read fails, so a successful open
// does not prove that there is a file. The error must be EFOpenError all the same.
TEST(OpenErrors, DirectoryIsNotAFile) {
    const QString dir = TempPath("folder.png");
    ASSERT_TRUE(QDir().mkpath(dir));
    try {
        LoadImageFile(dir, true);
        FAIL() << "a directory was read";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + Quoted(dir) + ". Is a directory");
    }
}

// (As root, the read runs as the user nobody: permissions do not stop root.)
TEST(OpenErrors, UnreadableFileGivesTheSystemsMessage) {
    const QString path = WritePng("locked.png");
    const QString readable = WritePng("readable.png");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(readable, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    LetOthersIn(TempDir());
    const AsUnprivileged nobody;
    EXPECT_EQ(Message(path), "Cannot open file " + Quoted(path) + ". Permission denied");
    EXPECT_EQ(Message(readable), "(no error)") << "the folder itself lets the reader in";
}

// The message names no format although the name ends in .png: an empty file is reported as empty,
// not as a damaged PNG.
TEST(OpenErrors, EmptyFile) {
    const QString path = Write("empty.png", {});
    EXPECT_EQ(Message(path), "Cannot read the file " + Quoted(path) + ". The file is empty.");
}

// ---- damaged files ----

TEST(Damaged, TruncatedFilesGiveAClearErrorOrTheDecodedPart) {
    const QString png = WritePng("whole.png");
    const std::vector<uint8_t> whole = ReadFile(png);
    // The first 20 bytes of a PNG are 8 of signature, 8 for the length and type of the first chunk
    // and 4 of width, so the height is gone. 60 bytes end inside the 128-byte PCX header, and 6
    // bytes end inside the first DCX page offset, which starts at 4. The file without an extension
    // must still be called a PNG, from its content.
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string format; // named in the error
    } cases[] = {
        {"cut-header.png", Prefix(whole, 20), "PNG"},
        {"cut-data.png", Prefix(whole, whole.size() / 2), "PNG"},
        {"cut-data-noext", Prefix(whole, whole.size() / 2), "PNG"},
        {"cut-header.pcx", Prefix(MakePcx(8, 3), 60), "PCX"},
        {"cut-table.dcx", Prefix(MakeDcx({MakePcx(8, 3)}), 6), "DCX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.name, c.bytes);
        try {
            LoadImageFile(path, true);
            ADD_FAILURE() << "read";
        } catch (const ECorruptImage& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind("Cannot read the file " + Quoted(path) + ". The " + c.format, 0), 0u)
                << m;
        }
    }
}

TEST(Damaged, TruncatedPcxKeepsTheRowsItHas) {
    std::vector<uint8_t> pcx = MakePcx(8, 3, false);
    const size_t row = 3 * 32; // three planes of 32 bytes
    // Header, five whole rows and ten bytes more: 128 + 5 * 96 + 10 = 618. Rows 0 to 4 are
    // complete, and row 5 has the first ten bytes of its first plane, for x from 0 to 9. The sum
    // works only for rows stored at their full 96 bytes.
    pcx.resize(128 + 5 * row + 10);
    const TIEBitmap bmp = LoadImageFile(Write("cut.pcx", pcx), true);
    EXPECT_EQ(bmp.Pixel(0, 4), Colour(Picture::Rgb, 0, 4));
    EXPECT_EQ(bmp.Pixel(3, 5), Colour(Picture::Rgb, 3, 5)); // the part of row 5 that is there
    EXPECT_EQ(bmp.Pixel(31, 15), (TRGB24{0, 0, 0}));        // the rest black
}

// Each file starts out good and has one field changed, so the message can be tied to that field.
// The fields are little-endian: bytes 66 and 67 together say 4 bytes a line, and 0xF0, 0xFF put
// the first page at 65520 or beyond, past the end of this small file.
TEST(Damaged, PcxHeadersThatCannotBeRight) {
    std::vector<uint8_t> narrow = MakePcx(8, 3);
    narrow[66] = 4; // 4 bytes a plane line for 32 pixels
    narrow[67] = 0;
    std::vector<uint8_t> inverted = MakePcx(8, 3);
    inverted[4] = 40; // xmin past xmax
    std::vector<uint8_t> planes = MakePcx(8, 3);
    planes[65] = 2; // 2 planes of 8 bits: no such layout
    std::vector<uint8_t> dcx = MakeDcx({MakePcx(8, 3)});
    dcx[4] = 0xF0; // first page beyond the end
    dcx[5] = 0xFF;

    EXPECT_NE(Message(Write("narrow.pcx", narrow)).find("cannot hold 32 pixels"),
              std::string::npos);
    EXPECT_NE(Message(Write("inverted.pcx", inverted)).find("is empty"), std::string::npos);
    EXPECT_NE(Message(Write("planes.pcx", planes))
                  .find("A PCX image of 2 planes of 8 bits cannot be read by this program."),
              std::string::npos);
    EXPECT_NE(Message(Write("far.dcx", dcx)).find("outside the file"), std::string::npos);
}

// ---- decompression bombs ----

long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // On Linux ru_maxrss is in KiB and is the highest resident size so far; it does not fall when
    // memory is freed. A buffer that was filled and released between two calls still shows if it
    // raised the peak.
    return u.ru_maxrss;
}

// Changes the header alone and keeps the small data. The header stores the last column and row,
// not the size, low byte first: 20000 becomes 19999, 0x4E1F, written as 1F 4E. This relies on xmin
// and ymin being 0.
std::vector<uint8_t> PcxClaiming(int width, int height) {
    std::vector<uint8_t> pcx = MakePcx(8, 3);
    pcx[8] = uint8_t(width - 1);
    pcx[9] = uint8_t((width - 1) >> 8);
    pcx[10] = uint8_t(height - 1);
    pcx[11] = uint8_t((height - 1) >> 8);
    // A PCX line has an even number of bytes, so an odd width is rounded up; a smaller value could
    // be refused as a line that cannot hold its pixels and not for the size. Width 65535 would
    // give 65536, which does not fit the 16-bit field, hence the limit.
    const int bpl = std::min(65535, (width + 1) & ~1);
    pcx[66] = uint8_t(bpl);
    pcx[67] = uint8_t(bpl >> 8);
    return pcx;
}

// A GIF whose logical screen, which the decoder allocates for, claims width x height.
std::vector<uint8_t> GifClaiming(int width, int height) {
    const QString source = TempPath("source-claiming.gif");
    EXPECT_TRUE(WriteWithOiio(source, Picture::Rgb));
    std::vector<uint8_t> gif = ReadFile(source);
    EXPECT_GE(gif.size(), 10u);
    gif[6] = uint8_t(width);
    gif[7] = uint8_t(width >> 8);
    gif[8] = uint8_t(height);
    gif[9] = uint8_t(height >> 8);
    return gif;
}

// A JPEG of Rgb whose frame header claims width x height (a progressive decoder allocates for
// all of it when it starts).
std::vector<uint8_t> JpegClaiming(int width, int height, std::vector<Attr> attrs = {}) {
    const QString source = TempPath("source-claiming.jpg");
    EXPECT_TRUE(WriteWithOiio(source, Picture::Rgb, 8, attrs));
    std::vector<uint8_t> jpg = ReadFile(source);
    size_t at = 2; // past SOI, segment by segment to the frame header
    // A segment is FF, a marker, and a big-endian length that counts itself but not the two bytes
    // before it, hence 2 + length: from 2, a length of 16 leads to 20. Markers C0 to C2 are the
    // baseline, extended and progressive frame headers. The + 9 keeps the writes below, up to at +
    // 8, inside the buffer.
    while (at + 9 < jpg.size() && !(jpg[at + 1] >= 0xC0 && jpg[at + 1] <= 0xC2))
        at += 2 + size_t(jpg[at + 2] << 8 | jpg[at + 3]);
    EXPECT_LT(at + 9, jpg.size());
    // EXPECT_LT only records a failure and goes on, so this return is what prevents writing past
    // the end when no frame header was found.
    if (at + 9 >= jpg.size()) return jpg;
    // After the marker, the length and a byte of sample precision come the height and then the
    // width, high byte first.
    jpg[at + 5] = uint8_t(height >> 8);
    jpg[at + 6] = uint8_t(height);
    jpg[at + 7] = uint8_t(width >> 8);
    jpg[at + 8] = uint8_t(width);
    return jpg;
}

TEST(Bombs, HugeClaimsAreRefusedBeforeAllocating) {
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string dims;
    } cases[] = {
        {"bomb-20000.png", MakePngClaiming(20000, 20000), "20000 x 20000"},
        {"bomb-1000000.png", MakePngClaiming(1000000, 1000000), "1000000 x 1000000"},
        {"bomb-wide.png", MakePngClaiming(1000000, 20000), "1000000 x 20000"},
        {"bomb-png-named.jpg", MakePngClaiming(1000000, 1000000), "1000000 x 1000000"},
        {"bomb-20000.tif", MakeTiffClaiming(20000, 20000), "20000 x 20000"},
        {"bomb-1000000.tif", MakeTiffClaiming(1000000, 1000000), "1000000 x 1000000"},
        {"bomb-1000000.bmp", MakeBmp1(1000000, 1000000), "1000000 x 1000000"},
        {"bomb-65535.gif", GifClaiming(65535, 65535), "65535 x 65535"},
        {"bomb-65535.jpg", JpegClaiming(65535, 65535), "65535 x 65535"},
        {"bomb-progressive.jpg", JpegClaiming(65535, 65535, {{"jpeg:progressive", "", 1}}),
         "65535 x 65535"},
        // The frame header far past the first bytes, after a long comment.
        {"bomb-late-frame.jpg",
         JpegClaiming(
             65535, 65535,
             {{"jpeg:progressive", "", 1}, {"ImageDescription", std::string(20000, 'c'), 0, true}}),
         "65535 x 65535"},
        {"bomb-20000.pcx", PcxClaiming(20000, 20000), "20000 x 20000"},
        {"bomb-65535.pcx", PcxClaiming(65535, 65535), "65535 x 65535"},
        {"bomb-65535.dcx", MakeDcx({PcxClaiming(65535, 65535)}), "65535 x 65535"},
    };
    // Taken after the table is built, so the memory for making the files does not count. The limit
    // at the end is 200 MiB for the whole table together.
    const long before = PeakKiB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.name, c.bytes);
        try {
            LoadImageFile(path, true);
            ADD_FAILURE() << "read";
        } catch (const EImageTooLarge& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind("Cannot read the file " + Quoted(path) + ". ", 0), 0u) << m;
            EXPECT_NE(m.find(c.dims + " pixels"), std::string::npos) << m;
            EXPECT_NE(m.find("MiB"), std::string::npos) << m;
        }
    }
    // None of them got as far as a buffer for its image (the smallest would be 1.2 GB).
    EXPECT_LT(PeakKiB() - before, 200 * 1024);
}

// Headers of a few formats claiming width x height, followed by a few bytes of data.
std::vector<uint8_t> Bytes(std::string_view head, size_t data = 16) {
    std::vector<uint8_t> b(head.begin(), head.end());
    b.resize(b.size() + data, 0x55);
    return b;
}
// Overwrites in place, low byte first. The buffer must already reach to at + 1, since nothing here
// grows it.
void Le16At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Le32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Le16At(b, at, v & 0xFFFF);
    Le16At(b, at + 2, v >> 16);
}
void Be32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
std::vector<uint8_t> TargaClaiming(int w, int h, bool rle) {
    std::vector<uint8_t> b = Bytes(std::string(18, '\0'));
    // Type 10 is run-length coded colour and type 2 is plain; the two allow a different largest
    // expansion, so both are tried.
    b[2] = rle ? 10 : 2;
    Le16At(b, 12, uint32_t(w));
    Le16At(b, 14, uint32_t(h));
    b[16] = 24;
    return b;
}
std::vector<uint8_t> PsdClaiming(int w, int h) {
    // The length 6 is given because the literal holds a zero byte, at which the string would
    // otherwise end. With the 20 zeros it makes the 26-byte PSD header, which is big-endian and
    // has the height before the width.
    std::vector<uint8_t> b = Bytes(std::string("8BPS\0\1", 6) + std::string(20, '\0'));
    b[13] = 3; // channels
    Be32At(b, 14, uint32_t(h));
    Be32At(b, 18, uint32_t(w));
    b[23] = 8; // bits
    b[25] = 3; // RGB
    return b;
}
std::vector<uint8_t> DdsClaiming(int w, int h) {
    std::vector<uint8_t> b = Bytes(std::string("DDS ", 4) + std::string(124, '\0'));
    Le32At(b, 4, 124);
    Le32At(b, 12, uint32_t(h));
    Le32At(b, 16, uint32_t(w));
    return b;
}

// Within the budget, but more pixels than the bytes of the file could encode at the largest
// expansion its coding allows: refused as damage before anything of that size is allocated.
TEST(Bombs, ClaimsTheirDataCannotHoldAreRefusedBeforeAllocating) {
    // Three channels take 18000 * 18000 * 3 = 972,000,000 bytes, under the 1,073,741,824 of 1 GiB,
    // so the budget alone lets the claim pass. Four channels would take 1,296,000,000 and go over
    // it.
    constexpr int kSide = 18000; // 972 MB in three channels, inside the 1 GiB of this program
    const std::string dims = "18000 x 18000 pixels";
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"data-rle.pcx", PcxClaiming(kSide, kSide)},
        {"data-plain.pcx",
         [] {
             std::vector<uint8_t> b = PcxClaiming(kSide, kSide);
             // Byte 2 is the PCX encoding flag; 0 says the lines are stored as they are, so one
             // byte of the file gives no more than one byte of the image.
             b[2] = 0;
             return b;
         }()},
        {"data.dcx", MakeDcx({PcxClaiming(kSide, kSide)})},
        {"data.png", MakePngClaiming(kSide, kSide)},
        {"data.tif", MakeTiffClaiming(kSide, kSide)},
        {"data.tga", TargaClaiming(kSide, kSide, false)},
        {"data-rle.tga", TargaClaiming(kSide, kSide, true)},
        {"data.ppm", Bytes("P6\n18000 18000\n255\n")},
        {"data.pgm", Bytes("P2\n18000 18000\n255\n")},
        {"data.psd", PsdClaiming(kSide, kSide)},
        {"data.dds", DdsClaiming(kSide, kSide)},
    };
    const long before = PeakKiB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.name, c.bytes);
        try {
            LoadImageFile(path, true);
            ADD_FAILURE() << "read";
        } catch (const ECorruptImage& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("damaged or truncated: its header claims " + dims + ", more than"),
                      std::string::npos)
                << m;
        } catch (const EImageTooLarge& e) {
            // Our PSD reader counts four channels, so the budget refuses this claim first:
            // also before anything is allocated.
            EXPECT_EQ(c.name, "data.psd") << e.what();
        } catch (const std::exception& e) {
            // typeid on the reference gives the type that was really thrown, so a failed
            // allocation shows by name, and the loop goes on to the next case.
            ADD_FAILURE() << typeid(e).name() << ": " << e.what();
        }
    }
    EXPECT_LT(PeakKiB() - before, 200 * 1024);
}

// The bound is the coding's largest expansion, not a guess: deflate at its best still opens.
TEST(Bombs, TheMostCompressedPngStillOpens) {
    // 33,554,432 zero bytes shrink about a thousandfold, close to the 1032 to 1 that deflate can
    // reach at most, so a check with a tighter bound would refuse this good file. Quality 0 asks
    // Qt for the strongest compression.
    QImage zeros(8192, 4096, QImage::Format_Grayscale8);
    zeros.fill(0);
    const QString path = TempPath("zeros.png");
    ASSERT_TRUE(zeros.save(path, "PNG", 0));
    const TIEBitmap bmp = LoadImageFile(path, true);
    EXPECT_EQ(bmp.Width(), 8192);
    EXPECT_EQ(bmp.Height(), 4096);
}

// Calls the decoder on bytes in memory, not through LoadImageFile, so the decoder has to make the
// check itself and leave the output empty.
TEST(Bombs, PcxDecoderChecksTheBudgetFromMemoryToo) {
    TIEBitmap out;
    EXPECT_THROW(readers::DecodePcx(PcxClaiming(65535, 65535), out), EImageTooLarge);
    EXPECT_EQ(out.Width(), 0);
}

// An EMF is converted and drawn in a decoder child; a large picture too (Qt's drawing there
// must not wait on anything the viewer's threads held).
TEST(Metafiles, ALargeEmfIsDrawnInTheChild) {
    std::vector<uint8_t> emf = ReadFile(DataPath("ref.emf"));
    ASSERT_GE(emf.size(), 88u);
    Le32At(emf, 32, 75000); // the frame: 750 x 375 mm, 2400 x 1200 pixels on its device
    Le32At(emf, 36, 37500);
    const TIEBitmap bmp = LoadImageFile(Write("large.emf", emf), true);
    ASSERT_EQ(bmp.Width(), 2400);
    ASSERT_EQ(bmp.Height(), 1200);
    // The stored picture is 32 x 16, and 2400 / 32 = 1200 / 16 = 75, so pixel 8, 4 lands at 600,
    // 300. The points are the middles of the four quarters, away from the edges between them.
    for (const auto& [x, y] : {std::pair{8, 4}, {24, 4}, {8, 12}, {24, 12}})
        EXPECT_EQ(bmp.Pixel(x * 75, y * 75), Colour(Picture::Rgb, x, y)) << x << "," << y;
}

// ---- the view after a load ----

TEST(ViewState, FailedLoadsLeaveTheImageAsItWas) {
    // One view goes through all the failures, so damage done by one of them would also show in the
    // checks after it.
    TImageEnView view;
    ASSERT_NO_THROW(view.IO().LoadFromFile(WritePng("kept.png", Picture::Rgba), true));
    view.SetZoom(250);
    const QString dir = TempPath("a-folder.png");
    QDir().mkpath(dir);
    const std::vector<QString> failures = {
        TempPath("missing.png"),
        dir,
        Write("nothing.png", {}),
        WriteText("words.png", "not an image"),
        Write("half.png",
              [] {
                  std::vector<uint8_t> b = ReadFile(WritePng("half-source.png"));
                  b.resize(b.size() / 2);
                  return b;
              }()),
        Write("bomb.png", MakePngClaiming(1000000, 1000000)),
        Write("bomb.pcx", PcxClaiming(65535, 65535)),
    };
    for (const QString& path : failures) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(view.IO().LoadFromFile(path, true), EIEError);
        const TIEBitmap& bmp = *view.IEBitmap();
        ExpectPicture(bmp, Picture::Rgba);
        ASSERT_TRUE(bmp.HasAlphaChannel());
        EXPECT_EQ(bmp.AlphaScanLine(15)[31], Alpha(Picture::Rgba, 31, 15));
        EXPECT_EQ(view.Zoom(), 250);
    }
}

// The zoom is set before anything is loaded and must outlast two loads. The second picture has one
// bit a pixel and no alpha, so a bitmap that kept its old format or alpha channel would show here.
TEST(ViewState, LoadReplacesTheImageAndKeepsTheZoom) {
    TImageEnView view;
    view.SetZoom(37.5);
    ASSERT_NO_THROW(view.IO().LoadFromFile(WritePng("with-alpha.png", Picture::Rgba), true));
    ASSERT_TRUE(view.IEBitmap()->HasAlphaChannel());
    ASSERT_NO_THROW(view.IO().LoadFromFile(Write("plain.pcx", MakePcx(1, 1)), true));
    EXPECT_EQ(view.IEBitmap()->PixelFormat(), TIEPixelFormat::ie1g);
    EXPECT_FALSE(view.IEBitmap()->HasAlphaChannel());
    EXPECT_EQ(view.Zoom(), 37.5);
}

// The large decoding libraries come with the first read that needs them: PNG and baseline
// JPEG are read without them. Reads happen in decoder children, so the viewer never loads
// them at all; a child loads them for a read that needs them.
TEST(CodecLibrary, IsLoadedByTheFirstReadThatNeedsIt) {
    const auto loaded = [] {
        bool found = false;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                const std::string name = info->dlpi_name ? info->dlpi_name : "";
                const std::string lib = "/libsvcodecs.so";
                if (name.size() >= lib.size() &&
                    name.compare(name.size() - lib.size(), lib.size(), lib) == 0)
                    *static_cast<bool*>(data) = true;
                return 0;
            },
            &found);
        return found;
    };
    const QString png = TempPath("codecs.png"), jpeg = TempPath("codecs.jpg"),
                  tiff = TempPath("codecs.tif");
    // Tall enough to be decoded in several bands, so that each child is still at work after its
    // first report of rows.
    QImage picture(1200, 2400, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(png));
    ASSERT_TRUE(picture.save(jpeg));
    {
        const std::string name = QFile::encodeName(tiff).toStdString();
        const std::vector<uint8_t> samples(size_t(1200) * 2400 * 3, 90);
        auto out = OIIO::ImageOutput::create(name);
        ASSERT_TRUE(out && out->open(name, OIIO::ImageSpec(1200, 2400, 3, OIIO::TypeDesc::UINT8)) &&
                    out->write_image(OIIO::TypeDesc::UINT8, samples.data()) && out->close());
    }
    // Whether the child that reads path has the library, seen at a report of rows while it
    // still has its memory (a child already ending shows no mappings at all). On a busy machine
    // every report of one read may come after its child ended; the read is made again then, up
    // to ten times: each read's child loads the same.
    const auto inChild = [](const QString& path) {
        bool seen = false, found = false;
        for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
            TProgress progress;
            progress.Observer = [&](TProgress&) {
                if (seen) return;
                std::ifstream maps("/proc/" + std::to_string(sandbox::LastChild().pid) + "/maps");
                for (std::string line; std::getline(maps, line);) {
                    seen = true;
                    found = found || line.find("/libsvcodecs.so") != std::string::npos;
                }
            };
            EXPECT_GT(LoadImageFile(path, true, &progress).Width(), 0) << path.toStdString();
        }
        EXPECT_TRUE(seen) << path.toStdString() << ": no child seen at work in ten reads";
        return found;
    };
    ASSERT_FALSE(loaded()) << "loaded before any read";
    EXPECT_FALSE(inChild(png));
    EXPECT_FALSE(inChild(jpeg));
    EXPECT_TRUE(inChild(tiff));
    EXPECT_FALSE(loaded());
}

// What may be read before the application object exists: PNG and JPEG, by content and by
// extension both.
TEST(ReadsAsPngOrJpeg, NeedsTheContentAndAnyExtensionToAgree) {
    QImage picture(8, 6, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    const QString png = TempPath("agree.png"), jpeg = TempPath("agree.jpg"),
                  bmp = TempPath("agree.bmp");
    ASSERT_TRUE(picture.save(png));
    ASSERT_TRUE(picture.save(jpeg));
    ASSERT_TRUE(picture.save(bmp));
    const QString bare = TempPath("agree-png"), misnamed = TempPath("agree-png.bmp"),
                  unknown = TempPath("agree-png.xyz");
    for (const QString& copy : {bare, misnamed, unknown}) {
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(png, copy));
    }
    // An extension of another format vetoes PNG content, as agree-png.bmp shows, while a missing
    // or unknown one leaves the content to decide. A file that does not exist gives false, not an
    // exception.
    const struct {
        QString path;
        bool expected;
    } cases[] = {{png, true},
                 {jpeg, true},
                 {bare, true},
                 {misnamed, false},
                 {unknown, true},
                 {bmp, false},
                 {TempPath("agree-missing.png"), false}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadsAsPngOrJpeg(c.path), c.expected) << c.path.toStdString();
}

} // namespace
