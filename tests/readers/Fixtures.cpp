#include "Fixtures.h"

#include "Crc32.h"
#include "Pcx.h"

#include <OpenImageIO/imageio.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <cstring>
#include <stdexcept>

namespace fixtures {

namespace {

// Numbers the quadrants 0 and 1 across the top, 2 and 3 across the bottom. With an odd W or H the
// spare column or row falls to the right or bottom half.
int Quadrant(int x, int y) {
    return (y >= H / 2 ? 2 : 0) + (x >= W / 2 ? 1 : 0);
}

// Indexed by quadrant, as are the two tables below. The palette makers also store these four as
// palette entries 0 to 3, so a pixel's index is its quadrant number.
constexpr TRGB24 kColours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
constexpr uint8_t kGreys[4] = {0, 85, 170, 255};
constexpr uint8_t kAlphas[4] = {255, 128, 32, 200};

// Only the low 16 bits are kept; anything above is dropped without notice.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Low half first, so 0x3ADE68B1 goes out as B1 68 DE 3A.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Overwrites in place and never grows the vector, so at + 1 must already exist (at + 3 for Set32).
void Set16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}

} // namespace

TRGB24 Colour(Picture p, int x, int y) {
    const int q = Quadrant(x, y);
    switch (p) {
    case Picture::Rgb:
    case Picture::Rgba:
        return kColours[q];
    case Picture::Grey:
    case Picture::GreyAlpha:
        return TRGB24{kGreys[q], kGreys[q], kGreys[q]};
    case Picture::BlackWhite: {
        // Quadrants 1 and 2 are white, 0 and 3 black: a checkerboard, so a swapped axis pair looks
        // the same but an inverted or mirrored picture does not.
        const uint8_t v = (q == 1 || q == 2) ? 255 : 0;
        return TRGB24{v, v, v};
    }
    }
    return {};
}

// Pictures without alpha count as opaque, so callers can ask for any kind.
uint8_t Alpha(Picture p, int x, int y) {
    return HasAlpha(p) ? kAlphas[Quadrant(x, y)] : 255;
}

bool HasAlpha(Picture p) {
    return p == Picture::Rgba || p == Picture::GreyAlpha;
}

// Grey and BlackWhite share the default: one sample per pixel, even where the file will hold one
// bit.
int Channels(Picture p) {
    switch (p) {
    case Picture::Rgb:
        return 3;
    case Picture::Rgba:
        return 4;
    case Picture::GreyAlpha:
        return 2;
    default:
        return 1;
    }
}

// Rows run top to bottom with no padding, so the result has W * H * Channels(p) bytes. Alpha comes
// last in each pixel and is not multiplied into the colour.
std::vector<uint8_t> Samples(Picture p) {
    std::vector<uint8_t> s;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const TRGB24 c = Colour(p, x, y);
            if (Channels(p) >= 3) {
                s.push_back(c.r);
                s.push_back(c.g);
                s.push_back(c.b);
            } else {
                // The three components are equal in the grey and black-and-white pictures, so one
                // stands for all.
                s.push_back(c.r);
            }
            if (HasAlpha(p)) s.push_back(Alpha(p, x, y));
        }
    return s;
}

QString TempDir() {
    // Made on the first call and shared by later ones; the folder and its contents are removed
    // when the static is destroyed at exit. Equal names therefore meet in the same file.
    static QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("no temporary folder");
    return dir.path();
}

QString TempPath(const std::string& name) {
    return TempDir() + "/" + QString::fromStdString(name);
}

QString DataPath(const std::string& name) {
    return QString(SPLITVIEW_TEST_DATA) + "/readers/" + QString::fromStdString(name);
}

// Replaces an existing file. A short write counts as a failure and throws, so a test does not go
// on with a truncated fixture.
void WriteFile(const QString& path, std::span<const uint8_t> bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
            qint64(bytes.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    WriteFile(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             size_t(bytes.size())));
}

std::vector<uint8_t> ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray b = f.readAll();
    return std::vector<uint8_t>(b.begin(), b.end());
}

// Returns false, without throwing, when there is no writer for the file name's extension or the
// writer refuses the settings, so the caller decides what that means. A tile of 0 writes
// scanlines.
bool WriteWithOiio(const QString& path, Picture p, int bits, std::vector<Attr> attrs, int tile) {
    const std::string name = QFile::encodeName(path).toStdString();
    auto out = OIIO::ImageOutput::create(name);
    if (!out) {
        // Fetching the message also clears it, so it does not stay pending in the library; the
        // same goes for the writer's own error further down.
        OIIO::geterror();
        return false;
    }
    // One-bit output also goes through UINT8; the attribute set below asks the writer to pack it.
    const OIIO::TypeDesc type = bits == 16   ? OIIO::TypeDesc::UINT16
                                : bits == 32 ? OIIO::TypeDesc::FLOAT
                                             : OIIO::TypeDesc::UINT8;
    OIIO::ImageSpec spec(W, H, Channels(p), type);
    if (HasAlpha(p)) {
        spec.alpha_channel = Channels(p) - 1;
        spec.attribute("oiio:UnassociatedAlpha", 1); // the samples are not premultiplied
    }
    if (bits == 1) spec.attribute("oiio:BitsPerSample", 1);
    if (tile) {
        spec.tile_width = tile;
        spec.tile_height = tile;
    }
    // Applied after the settings above, so an attribute passed by the caller replaces one of the
    // same name.
    for (const Attr& a : attrs) {
        if (a.isText)
            spec.attribute(a.name, a.text);
        else
            spec.attribute(a.name, a.number);
    }
    // The samples are 8-bit whatever the file holds; write_image scales them to the spec's type.
    // 85 becomes 21845 in 16 bits and about 0.333 as a float.
    const std::vector<uint8_t> s = Samples(p);
    bool ok =
        out->open(name, spec) && out->write_image(OIIO::TypeDesc::UINT8, s.data()) && out->close();
    if (!ok) out->geterror();
    return ok;
}

// ---- PCX / DCX ----

namespace {

void PutRle(std::vector<uint8_t>& out, const std::vector<uint8_t>& line, bool rle) {
    if (!rle) {
        out.insert(out.end(), line.begin(), line.end());
        return;
    }
    AppendPcxRle(out, line);
}

} // namespace

// Qt's writers: WBMP from a black-and-white image.
bool WriteWbmp(const QString& path) {
    QImage img(W, H, QImage::Format_Mono);
    img.setColor(0, qRgb(0, 0, 0));
    img.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            img.setPixel(x, y, Colour(Picture::BlackWhite, x, y).r ? 1 : 0);
    QImageWriter w(path, "wbmp");
    return w.write(img);
}

// A cursor is an icon whose directory says type 2 and gives a hot spot.
bool WriteCur(const QString& path) {
    const QString ico = TempPath("cursor-source.ico");
    if (!WriteWithOiio(ico, Picture::Rgba)) return false;
    std::vector<uint8_t> b = ReadFile(ico);
    b[2] = 2;
    b[10] = 3; // hot spot 3, 4 in place of planes and bit count
    b[11] = 0;
    b[12] = 4;
    b[13] = 0;
    WriteFile(path, b);
    return true;
}

std::vector<uint8_t> MakePcx(int bits, int planes, bool rle, bool vgaPalette, int width,
                             int height) {
    // The mode follows from bits and planes: 8 bits with three or more planes is true colour, 8
    // bits with one plane and no VGA palette is grey, one bit in one plane is black and white. The
    // rest store quadrant numbers as palette indexes.
    const bool truecolour = bits == 8 && planes >= 3;
    const bool grey = bits == 8 && planes == 1 && !vgaPalette;
    const bool mono = bits == 1 && planes == 1;
    const Picture pic = truecolour ? (planes == 4 ? Picture::Rgba : Picture::Rgb)
                        : grey     ? Picture::Grey
                        : mono     ? Picture::BlackWhite
                                   : Picture::Rgb;
    // Bytes for one plane of one row: 33 bits need 5 bytes and take 6, while 64 bits need 8 and
    // stay at 8.
    const int bpl = ((W * bits + 7) / 8 + 1) & ~1; // even, as the format asks

    std::vector<uint8_t> f(128, 0);
    f[0] = 0x0A;
    f[1] = 5;
    f[2] = rle ? 1 : 0;
    f[3] = uint8_t(bits);
    // The header stores the last column and row, not the size. The claimed width and height go no
    // further than here; bpl and the rows below come from W and H.
    Set16(f, 8, uint32_t(width - 1));
    Set16(f, 10, uint32_t(height - 1));
    Set16(f, 12, 96);
    Set16(f, 14, 96);
    // The 16-colour palette in the header. The remaining twelve entries stay black from the zero
    // fill.
    for (int i = 0; i < 4; ++i) {
        f[16 + 3 * i] = kColours[i].r;
        f[17 + 3 * i] = kColours[i].g;
        f[18 + 3 * i] = kColours[i].b;
    }
    f[65] = uint8_t(planes);
    Set16(f, 66, uint32_t(bpl));
    Set16(f, 68, grey ? 2 : 1);

    for (int y = 0; y < H; ++y) {
        // The planes of a row lie one after another, each bpl bytes long, so sample x of plane k
        // is at k * bpl + x. Padding stays zero.
        std::vector<uint8_t> line(size_t(bpl) * size_t(planes), 0);
        for (int x = 0; x < W; ++x) {
            const int q = Quadrant(x, y);
            const TRGB24 c = Colour(pic, x, y);
            if (truecolour) {
                line[size_t(x)] = c.r;
                line[size_t(bpl + x)] = c.g;
                line[size_t(2 * bpl + x)] = c.b;
                if (planes == 4) line[size_t(3 * bpl + x)] = Alpha(pic, x, y);
            } else if (bits == 8) {
                line[size_t(x)] = grey ? c.r : uint8_t(q);
            } else if (mono) {
                if (c.r) line[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            } else if (planes == 1) {
                const int per = 8 / bits;
                // Pixels fill a byte from the high bits down. With 2 bits, x = 5 is the second
                // pixel of byte 1 and is shifted left by 4.
                line[size_t(x / per)] |= uint8_t(q << (8 - bits * (x % per + 1)));
            } else {
                // Bit k of the quadrant number goes to plane k, so quadrant 2 sets only plane 1.
                // Two planes are enough for four colours; further ones stay zero.
                for (int k = 0; k < planes; ++k)
                    if ((q >> k) & 1) line[size_t(k * bpl + x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
        }
        PutRle(f, line, rle);
    }
    if (bits == 8 && planes == 1 && vgaPalette) {
        // This marker and the 768 bytes after it must end the file, since readers look for the
        // palette by counting back from the end.
        f.push_back(0x0C);
        for (int i = 0; i < 256; ++i) {
            const TRGB24 c = i < 4 ? kColours[i] : TRGB24{uint8_t(i), uint8_t(i), uint8_t(i)};
            f.push_back(c.r);
            f.push_back(c.g);
            f.push_back(c.b);
        }
    }
    return f;
}

// Joins finished PCX files behind a table of their offsets, which a zero ends.
std::vector<uint8_t> MakeDcx(const std::vector<std::vector<uint8_t>>& pages) {
    std::vector<uint8_t> f;
    Put32(f, 0x3ADE68B1);
    // The first page starts after the signature, one offset per page and the closing zero: for two
    // pages, 4 + 4 * 3 = 16.
    uint32_t at = uint32_t(4 + 4 * (pages.size() + 1));
    for (const auto& p : pages) {
        Put32(f, at);
        at += uint32_t(p.size());
    }
    Put32(f, 0);
    for (const auto& p : pages)
        f.insert(f.end(), p.begin(), p.end());
    return f;
}

std::vector<uint8_t> MakePbm() {
    const std::string header = "P4\n" + std::to_string(W) + " " + std::to_string(H) + "\n";
    std::vector<uint8_t> f(header.begin(), header.end());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; x += 8) {
            uint8_t b = 0;
            // When W is not a multiple of 8 this asks for columns past the edge; Colour answers
            // with the right-hand quadrant, and those bits are only row padding.
            for (int k = 0; k < 8; ++k)
                if (!Colour(Picture::BlackWhite, x + k, y).r) b |= uint8_t(0x80 >> k); // 1 = black
            f.push_back(b);
        }
    return f;
}

// ---- BMP ----

std::vector<uint8_t> MakeBmp1(int claimWidth, int claimHeight) {
    // BMP rows fill whole 32-bit words: 33 pixels take 8 bytes.
    const int rowBytes = ((W + 31) / 32) * 4;
    std::vector<uint8_t> f;
    f.push_back('B');
    f.push_back('M');
    // File header, info header and two palette entries come before the pixels, which thus start at
    // 62. This size and the image size below describe the real data, not the claimed one.
    Put32(f, uint32_t(14 + 40 + 8 + rowBytes * H));
    Put32(f, 0);
    Put32(f, 14 + 40 + 8);
    Put32(f, 40);
    Put32(f, uint32_t(claimWidth));
    Put32(f, uint32_t(claimHeight));
    Put16(f, 1);
    Put16(f, 1);
    Put32(f, 0);
    Put32(f, uint32_t(rowBytes * H));
    Put32(f, 3780);
    Put32(f, 3780);
    Put32(f, 2);
    Put32(f, 2);
    Put32(f, 0x00000000); // black
    Put32(f, 0x00FFFFFF); // white
    // A positive height means the bottom row is stored first.
    for (int y = H - 1; y >= 0; --y) {
        std::vector<uint8_t> row(size_t(rowBytes), 0);
        for (int x = 0; x < W; ++x)
            if (Colour(Picture::BlackWhite, x, y).r) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        f.insert(f.end(), row.begin(), row.end());
    }
    return f;
}

// ---- DICOM ----

namespace {

// Appends one data element in explicit-VR little-endian form, the encoding that the transfer
// syntax in MakeDicom announces. The vr must have two characters.
void DicomElement(std::vector<uint8_t>& f, uint16_t group, uint16_t element, const char* vr,
                  std::vector<uint8_t> value, uint8_t pad = 0) {
    // Values must have an even length. Text is padded with a space, so "RGB" takes four bytes;
    // UIDs and binary values use the default zero.
    if (value.size() % 2) value.push_back(pad);
    Put16(f, group);
    Put16(f, element);
    f.push_back(uint8_t(vr[0]));
    f.push_back(uint8_t(vr[1]));
    const std::string v(vr);
    // These types have two reserved bytes and a 32-bit length; the others written here have a
    // 16-bit length and no gap.
    if (v == "OB" || v == "OW" || v == "UN" || v == "SQ") {
        Put16(f, 0);
        Put32(f, uint32_t(value.size()));
    } else {
        Put16(f, uint32_t(value.size()));
    }
    f.insert(f.end(), value.begin(), value.end());
}

std::vector<uint8_t> Text(const char* s) {
    return std::vector<uint8_t>(s, s + std::strlen(s));
}
std::vector<uint8_t> U16(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}

} // namespace

// Handles Rgb and the one-channel pictures. One with alpha would hold more samples than the header
// says.
std::vector<uint8_t> MakeDicom(Picture p) {
    const char* sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const char* sopInstance = "1.2.826.0.1.3680043.2.1125.1";
    std::vector<uint8_t> meta;
    DicomElement(meta, 0x0002, 0x0001, "OB", {0, 1});
    DicomElement(meta, 0x0002, 0x0002, "UI", Text(sopClass));
    DicomElement(meta, 0x0002, 0x0003, "UI", Text(sopInstance));
    DicomElement(meta, 0x0002, 0x0010, "UI", Text("1.2.840.10008.1.2.1"));
    std::vector<uint8_t> f(132, 0);
    std::memcpy(&f[128], "DICM", 4);
    std::vector<uint8_t> len;
    // The first meta element tells how many bytes of meta elements follow it, so they are built
    // separately before it can be written.
    Put32(len, uint32_t(meta.size()));
    DicomElement(f, 0x0002, 0x0000, "UL", len);
    f.insert(f.end(), meta.begin(), meta.end());

    const bool rgb = p == Picture::Rgb;
    // Elements must keep rising in group and element number; a new one belongs at its sorted
    // place.
    DicomElement(f, 0x0008, 0x0016, "UI", Text(sopClass));
    DicomElement(f, 0x0008, 0x0018, "UI", Text(sopInstance));
    DicomElement(f, 0x0008, 0x0060, "CS", Text("OT"), ' ');
    DicomElement(f, 0x0028, 0x0002, "US", U16(rgb ? 3 : 1));
    DicomElement(f, 0x0028, 0x0004, "CS", Text(rgb ? "RGB" : "MONOCHROME2"), ' ');
    // Zero means the samples are interleaved pixel by pixel, as Samples lays them out. The element
    // applies only with more than one sample per pixel.
    if (rgb) DicomElement(f, 0x0028, 0x0006, "US", U16(0));
    DicomElement(f, 0x0028, 0x0010, "US", U16(H));
    DicomElement(f, 0x0028, 0x0011, "US", U16(W));
    DicomElement(f, 0x0028, 0x0100, "US", U16(8));
    DicomElement(f, 0x0028, 0x0101, "US", U16(8));
    DicomElement(f, 0x0028, 0x0102, "US", U16(7));
    DicomElement(f, 0x0028, 0x0103, "US", U16(0));
    DicomElement(f, 0x7FE0, 0x0010, "OB", Samples(p));
    return f;
}

// ---- Metafiles ----

std::vector<uint8_t> MakeWmf() {
    // The records are collected first because the header in front of them needs their total size
    // and the largest one.
    std::vector<uint8_t> rec;
    int objects = 0, maxRecord = 0;
    auto record = [&](uint16_t function, std::vector<uint16_t> params) {
        // Sizes count 16-bit words: two for the size itself, one for the function, then the
        // parameters. A rectangle has 7, and the pen record is the largest with 8.
        const uint32_t words = uint32_t(3 + params.size());
        Put32(rec, words);
        Put16(rec, function);
        for (uint16_t v : params)
            Put16(rec, v);
        maxRecord = std::max(maxRecord, int(words));
    };
    record(0x020B, {0, 0});          // SetWindowOrg(y, x)
    record(0x020C, {H, W});          // SetWindowExt(y, x)
    record(0x02FA, {5, 0, 0, 0, 0}); // CreatePenIndirect: null pen
    record(0x012D, {0});             // SelectObject(pen)
    ++objects;
    const int rects[4][4] = {
        {0, 0, W / 2, H / 2}, {W / 2, 0, W, H / 2}, {0, H / 2, W / 2, H}, {W / 2, H / 2, W, H}};
    for (int q = 0; q < 4; ++q) {
        const TRGB24 c = kColours[q];
        // Red is in the lowest byte, then green, then blue. The brush record takes it as two
        // words, low word first.
        const uint32_t ref = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;
        record(0x02FC, {0, uint16_t(ref & 0xFFFF), uint16_t(ref >> 16), 0}); // solid brush
        // The pen took slot 0, so each brush lands in slot 1, which the delete at the end of the
        // loop frees again.
        record(0x012D, {uint16_t(1)});                                       // select it
        // Rectangle(bottom, right, top, left); pen-less rectangles leave out the right and
        // bottom edge, so one more on each side.
        const int* r = rects[q];
        record(0x041B, {uint16_t(r[3] + 1), uint16_t(r[2] + 1), uint16_t(r[1]), uint16_t(r[0])});
        record(0x01F0, {uint16_t(1)}); // DeleteObject: the slot is free for the next brush
    }
    // The most objects alive at once: the pen and one brush.
    objects = 2;
    record(0x0000, {}); // EOF

    std::vector<uint8_t> f;
    // Placeable header: 96 units per inch, so one unit is one pixel at 96 dpi.
    Put32(f, 0x9AC6CDD7);
    Put16(f, 0);
    Put16(f, 0);
    Put16(f, 0);
    Put16(f, W);
    Put16(f, H);
    Put16(f, 96);
    Put32(f, 0);
    // The checksum is the XOR of the ten words before it, so it must follow the last change to
    // them.
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
        sum ^= uint16_t(f[i] | f[i + 1] << 8);
    Put16(f, sum);
    Put16(f, 1);
    Put16(f, 9);
    Put16(f, 0x0300);
    // In words again: 9 for this header plus the records. The placeable header in front is not
    // counted.
    Put32(f, uint32_t(9 + rec.size() / 2));
    Put16(f, uint32_t(objects));
    Put32(f, uint32_t(maxRecord));
    Put16(f, 0);
    f.insert(f.end(), rec.begin(), rec.end());
    return f;
}

std::vector<uint8_t> MakeEmf() {
    // Space for the header, filled in last, when the file size and record count are known. The
    // header is itself a record, so the count starts at 1.
    std::vector<uint8_t> f(88, 0);
    uint32_t records = 1;
    auto record = [&](uint32_t type, std::vector<uint32_t> params) {
        Put32(f, type);
        Put32(f, uint32_t(8 + 4 * params.size()));
        for (uint32_t v : params)
            Put32(f, v);
        ++records;
    };
    // The high bit marks a stock object, which needs no creation and takes no handle.
    record(37, {0x80000008}); // SelectObject(NULL_PEN)
    const int rects[4][4] = {
        {0, 0, W / 2, H / 2}, {W / 2, 0, W, H / 2}, {0, H / 2, W / 2, H}, {W / 2, H / 2, W, H}};
    for (int q = 0; q < 4; ++q) {
        const TRGB24 c = kColours[q];
        const uint32_t ref = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;
        record(39, {1, 0, ref, 0}); // CreateBrushIndirect(1, solid)
        record(37, {1});            // SelectObject(1)
        const int* r = rects[q];
        record(43, {uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2]), uint32_t(r[3])});
        record(40, {1}); // DeleteObject(1)
    }
    // No palette entries; the last value repeats the record's own size, 8 + 4 * 3 = 20.
    record(14, {0, 16, 20}); // EOF
    Set32(f, 0, 1);
    Set32(f, 4, 88);
    Set32(f, 8, 0); // bounds, pixels, inclusive
    Set32(f, 12, 0);
    Set32(f, 16, W - 1);
    Set32(f, 20, H - 1);
    // Frame in 0.01 mm on a reference device of 3.2 pixels per millimetre.
    Set32(f, 24, 0);
    Set32(f, 28, 0);
    // Multiplying first keeps the division from losing precision. A width of 64 would give 2000,
    // which is 20 mm, and 20 * 3.2 is 64 pixels again.
    Set32(f, 32, W * 1000 / 32);
    Set32(f, 36, H * 1000 / 32);
    std::memcpy(&f[40], " EMF", 4);
    Set32(f, 44, 0x10000);
    Set32(f, 48, uint32_t(f.size()));
    Set32(f, 52, records);
    // Handle 0 is reserved for the metafile itself, so one brush at a time makes two.
    Set16(f, 56, 2);
    // Device size in pixels, then in millimetres: 3200 / 1000 and 1600 / 500 both give the 3.2
    // pixels per millimetre used for the frame.
    Set32(f, 72, 3200);
    Set32(f, 76, 1600);
    Set32(f, 80, 1000);
    Set32(f, 84, 500);
    return f;
}

// ---- TIFF-based: DNG ----

namespace {

// One directory entry. The size of value must be count times the size of type; MakeTiff writes
// both as given.
struct TiffEntry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value; // little endian, count items of type
};

// Lays out header, directory, values too long for their entry, then the pixels as one strip.
// Entries must arrive in ascending tag order, and offsetTag names the one that receives the
// pixels' position.
std::vector<uint8_t> MakeTiff(std::vector<TiffEntry> entries, const std::vector<uint8_t>& pixels,
                              uint16_t offsetTag) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const size_t ifdSize = 2 + 12 * entries.size() + 4;
    size_t extra = 8 + ifdSize;
    std::vector<uint8_t> tail;
    // The position is needed before the entries are written, so the long values are added up
    // first, each rounded to even. The ten entries of MakeTiffClaiming put the long values at 8 +
    // 126 = 134; its only one has 6 bytes, so the pixels start at 140.
    const size_t pixelAt = [&] {
        size_t n = extra;
        for (const auto& e : entries)
            if (e.value.size() > 4) n += (e.value.size() + 1) & ~size_t(1);
        return n;
    }();
    Put16(f, uint32_t(entries.size()));
    for (auto& e : entries) {
        // Only the low two bytes are filled, so everything before the pixels must stay under 65536
        // bytes.
        if (e.tag == offsetTag) e.value = {uint8_t(pixelAt), uint8_t(pixelAt >> 8), 0, 0};
        Put16(f, e.tag);
        Put16(f, e.type);
        Put32(f, e.count);
        // Values of up to four bytes sit in the entry itself, at its start; longer ones leave a
        // file offset there.
        if (e.value.size() <= 4) {
            std::vector<uint8_t> v = e.value;
            v.resize(4, 0);
            f.insert(f.end(), v.begin(), v.end());
        } else {
            Put32(f, uint32_t(extra + tail.size()));
            tail.insert(tail.end(), e.value.begin(), e.value.end());
            // Must match the rounding in pixelAt, or the strip offset would miss the pixels.
            if (tail.size() % 2) tail.push_back(0);
        }
    }
    Put32(f, 0);
    f.insert(f.end(), tail.begin(), tail.end());
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

std::vector<uint8_t> L32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> S16(std::initializer_list<uint32_t> vs) {
    std::vector<uint8_t> b;
    for (uint32_t v : vs)
        Put16(b, v);
    return b;
}
// Each number becomes itself over 1. It serves signed rationals too, as the cast keeps the bits of
// a negative number.
std::vector<uint8_t> Rationals(std::initializer_list<int> nums) {
    std::vector<uint8_t> b;
    for (int n : nums) {
        Put32(b, uint32_t(n));
        Put32(b, 1);
    }
    return b;
}

} // namespace

std::vector<uint8_t> MakeDng() {
    const std::vector<uint8_t> px = Samples(Picture::Rgb);
    const char model[] = "Split View test";
    // Photometric value 34892 is linear raw: three full samples per pixel, with no mosaic to
    // interpolate. The matrix is the identity and the balances are 1.
    std::vector<TiffEntry> e = {
        {254, 4, 1, L32(0)},
        {256, 3, 1, S16({W})},
        {257, 3, 1, S16({H})},
        {258, 3, 3, S16({8, 8, 8})},
        {259, 3, 1, S16({1})},
        {262, 3, 1, S16({34892})},
        {271, 2, 5, {'T', 'e', 's', 't', 0}},
        {272, 2, 5, {'T', 'e', 's', 't', 0}},
        {273, 4, 1, L32(0)},
        {274, 3, 1, S16({1})},
        {277, 3, 1, S16({3})},
        {278, 3, 1, S16({H})},
        {279, 4, 1, L32(uint32_t(px.size()))},
        {284, 3, 1, S16({1})},
        {50706, 1, 4, {1, 4, 0, 0}},
        {50708, 2, uint32_t(sizeof model), std::vector<uint8_t>(model, model + sizeof model)},
        {50717, 3, 1, S16({255})},
        {50721, 10, 9, Rationals({1, 0, 0, 0, 1, 0, 0, 0, 1})},
        {50727, 5, 3, Rationals({1, 1, 1})},
        {50778, 3, 1, S16({21})},
    };
    // The type of 50721 is SRATIONAL, 50727 (AnalogBalance) and 50728 RATIONAL.
    e.push_back({50728, 5, 3, Rationals({1, 1, 1})});
    // TIFF wants tags in ascending order, and 50728 was added behind 50778.
    std::sort(e.begin(), e.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    return MakeTiff(e, px, 273);
}

// The claimed height is also the rows per strip, so a single strip covers the whole claim, while
// its byte count is that of the real pixels.
std::vector<uint8_t> MakeTiffClaiming(uint32_t width, uint32_t height) {
    const std::vector<uint8_t> px = Samples(Picture::Rgb);
    std::vector<TiffEntry> e = {
        {256, 4, 1, L32(width)}, {257, 4, 1, L32(height)}, {258, 3, 3, S16({8, 8, 8})},
        {259, 3, 1, S16({1})},   {262, 3, 1, S16({2})},    {273, 4, 1, L32(0)},
        {277, 3, 1, S16({3})},   {278, 4, 1, L32(height)}, {279, 4, 1, L32(uint32_t(px.size()))},
        {284, 3, 1, S16({1})},
    };
    return MakeTiff(e, px, 273);
}

// ---- PNG claiming another size ----

std::vector<uint8_t> MakePngClaiming(uint32_t width, uint32_t height) {
    // Starts from a real file and changes only its size fields, so the compressed data still holds
    // W by H pixels.
    const QString path = TempPath("claim-source.png");
    if (!WriteWithOiio(path, Picture::Rgb)) throw std::runtime_error("png writer failed");
    std::vector<uint8_t> f = ReadFile(path);
    // IHDR: length at 8, type at 12, width at 16, height at 20, CRC over type+data at 29.
    auto be32 = [&](size_t at, uint32_t v) {
        // PNG numbers are big-endian, so the Set helpers do not fit here.
        f[at] = uint8_t(v >> 24);
        f[at + 1] = uint8_t(v >> 16);
        f[at + 2] = uint8_t(v >> 8);
        f[at + 3] = uint8_t(v);
    };
    be32(16, width);
    be32(20, height);
    // Comes after both size changes, since it covers them: 4 bytes of type and 13 of data. With
    // the old CRC a reader could reject the chunk before looking at the size.
    be32(29, Crc32(&f[12], 17));
    return f;
}

// Gives string literals, so the pointer stays valid and needs no freeing. A value outside the
// enumerators gives "?" so that a failure message can still be printed.
const char* FormatName(TIEPixelFormat f) {
    switch (f) {
    case TIEPixelFormat::ie1g:
        return "ie1g";
    case TIEPixelFormat::ie8g:
        return "ie8g";
    case TIEPixelFormat::ie8p:
        return "ie8p";
    case TIEPixelFormat::ie24RGB:
        return "ie24RGB";
    case TIEPixelFormat::ie32RGB:
        return "ie32RGB";
    }
    return "?";
}

} // namespace fixtures
