#include "RobustSupport.h"

#include "Crc32.h"
#include "Pcx.h"

#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnIO.h"
#include "ImageEnView.h"
#include "readers/Registry.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageWriter>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <typeinfo>

namespace robust {

namespace {

// ---- little-endian / big-endian helpers on QByteArray ----

void PutLe16(QByteArray& b, int at, uint32_t v) {
    // These helpers overwrite bytes that must already exist, so callers check the size first. Bits
    // above the field are dropped: 65541 is stored as 5.
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
void PutLe32(QByteArray& b, int at, uint32_t v) {
    PutLe16(b, at, v & 0xFFFF);
    PutLe16(b, at + 2, v >> 16);
}
void PutBe32(QByteArray& b, int at, uint32_t v) {
    // Highest byte first: 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}
uint32_t GetLe16(const QByteArray& b, int at) {
    // The cast to uint8_t matters where char is signed: 0xFF would otherwise widen to a negative
    // number and fill the upper bits.
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t GetLe32(const QByteArray& b, int at) {
    return GetLe16(b, at) | GetLe16(b, at + 2) << 16;
}
// be selects big-endian order. TIFF files come in both orders, and PatchTiff reads the choice from
// the first byte.
uint32_t Get16(const QByteArray& b, int at, bool be) {
    return be ? uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]) : GetLe16(b, at);
}
uint32_t Get32(const QByteArray& b, int at, bool be) {
    return be ? Get16(b, at, true) << 16 | Get16(b, at + 2, true) : GetLe32(b, at);
}
void Put16(QByteArray& b, int at, uint32_t v, bool be) {
    if (be) {
        b[at] = char((v >> 8) & 0xFF);
        b[at + 1] = char(v & 0xFF);
    } else {
        PutLe16(b, at, v);
    }
}
void Put32(QByteArray& b, int at, uint32_t v, bool be) {
    if (be)
        PutBe32(b, at, v);
    else
        PutLe32(b, at, v);
}

// ---- source images ----

QImage Colourful(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    // qRgb keeps the low 8 bits of each part, so the values may run past 255: pixel (8, 1) has a
    // red of 307, stored as 51.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(37 * x + 11 * y, 200 - 23 * y, 90 + 13 * x * y));
    return img;
}
QImage WithAlpha(int w, int h) {
    QImage img = Colourful(w, h).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The alpha varies from pixel to pixel and wraps at 256. Pixel (0, 0) gets 0 and is
            // fully transparent, yet keeps its colour, because ARGB32 is not premultiplied.
            const QRgb c = img.pixel(x, y);
            img.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), (x * 50 + y * 30) & 255));
        }
    return img;
}
QImage Grey(int w, int h) {
    return Colourful(w, h).convertToFormat(QImage::Format_Grayscale8);
}
QImage Mono(int w, int h) {
    // In this format setPixel takes a colour index and not a colour: index 1, white, wherever x +
    // y is a multiple of 3.
    QImage img(w, h, QImage::Format_Mono);
    img.setColor(0, qRgb(0, 0, 0));
    img.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, (x + y) % 3 == 0);
    return img;
}
QImage Palette(int w, int h) {
    return Colourful(w, h).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
}

// Gives no value when this Qt build has no writer for the format or the write fails; callers then
// go without the fixture. A negative quality leaves the writer's own default in place.
std::optional<QByteArray> QtWrite(const QImage& img, const char* format, int quality = -1) {
    if (!QImageWriter::supportedImageFormats().contains(format)) return std::nullopt;
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, format);
    if (quality >= 0) w.setQuality(quality);
    if (!w.write(img)) return std::nullopt;
    return out;
}

// ---- our own small writers ----

QByteArray Dcx(const std::vector<QByteArray>& pages) {
    // Room for the magic, one offset per page and a closing zero: two pages need 4 + 4 * 3 = 16
    // bytes, so the first page starts at 16.
    QByteArray out(int(4 + 4 * (pages.size() + 1)), '\0');
    PutLe32(out, 0, 0x3ADE68B1);
    for (size_t i = 0; i < pages.size(); ++i) {
        // The offset is the file's size before the page is added, so this must come before the
        // append. The last slot is never written, and its zero ends the table.
        PutLe32(out, int(4 + 4 * i), uint32_t(out.size()));
        out.append(pages[i]);
    }
    return out;
}

QByteArray Tga(const QImage& img, bool rle) {
    QByteArray out(18, '\0');
    // Type 2 is plain true colour, type 10 the same with run-length packets.
    out[2] = char(rle ? 10 : 2);
    PutLe16(out, 12, uint32_t(img.width()));
    PutLe16(out, 14, uint32_t(img.height()));
    out[16] = 24;
    out[17] = 0x20; // top-left origin
    for (int y = 0; y < img.height(); ++y) {
        std::vector<QRgb> row(size_t(img.width()));
        for (int x = 0; x < img.width(); ++x)
            row[size_t(x)] = img.pixel(x, y);
        // TGA stores a 24-bit pixel as blue, green, red.
        auto put = [&](QRgb c) {
            out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
        };
        if (!rle) {
            for (QRgb c : row)
                put(c);
            continue;
        }
        // Packets never cross a row: runs of equal pixels, else raw packets.
        for (size_t x = 0; x < row.size();) {
            size_t run = 1;
            while (x + run < row.size() && run < 128 && row[x + run] == row[x])
                ++run;
            if (run > 1) {
                // The top bit marks a run and the rest holds the length minus one, which is why
                // 128 is the limit: five equal pixels give 0x84 and one pixel.
                out.append(char(0x80 | (run - 1)));
                put(row[x]);
                x += run;
            } else {
                // Takes pixels until one equals its successor, so that a following run gets its
                // own packet: for A B C C the raw packet holds A and B. The last pixel of the row
                // has no successor and is taken as well.
                size_t n = 1;
                while (x + n < row.size() && n < 128 &&
                       (x + n + 1 >= row.size() || row[x + n] != row[x + n + 1]))
                    ++n;
                out.append(char(n - 1));
                for (size_t i = 0; i < n; ++i)
                    put(row[x + i]);
                x += n;
            }
        }
    }
    // The footer is 26 bytes: two zero offsets, meaning no extra areas, then the signature with
    // its dot and closing zero.
    out.append(QByteArray(8, '\0')).append("TRUEVISION-XFILE.").append('\0');
    return out;
}

QByteArray WbmpInt(uint64_t v) {
    QByteArray groups;
    // Seven bits a byte, highest group first, with the top bit set on all but the last: 300
    // becomes 82 2C. The loop body runs at least once, so 0 still yields one byte.
    do {
        groups.prepend(char(v & 0x7F));
        v >>= 7;
    } while (v);
    for (int i = 0; i + 1 < groups.size(); ++i)
        groups[i] = char(groups[i] | 0x80);
    return groups;
}

QByteArray Wbmp(const QImage& mono) {
    QByteArray out;
    out.append('\0')
        .append('\0')
        .append(WbmpInt(uint64_t(mono.width())))
        .append(WbmpInt(uint64_t(mono.height())));
    // Rows fill whole bytes: 10 pixels take 2. A set bit means white here, the reverse of the P4
    // case in Pnm.
    const int bpl = (mono.width() + 7) / 8;
    for (int y = 0; y < mono.height(); ++y) {
        QByteArray row(bpl, '\0');
        for (int x = 0; x < mono.width(); ++x)
            if (qGray(mono.pixel(x, y)) > 127) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

QByteArray Pnm(const char* magic, const QImage& img) {
    // The comment line is valid in this header and makes PatchPnm step over a comment when it
    // looks for the numbers.
    QByteArray out = QByteArray(magic) + "\n# robustness fixture\n" +
                     QByteArray::number(img.width()) + " " + QByteArray::number(img.height()) +
                     "\n";
    // P4 holds single bits and has no maximum value; P5 and P6 need one before the pixels.
    if (magic[1] != '4') out += "255\n";
    for (int y = 0; y < img.height(); ++y) {
        if (magic[1] == '4') {
            QByteArray row((img.width() + 7) / 8, '\0');
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) <= 127)
                    row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            out += row;
        } else {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (magic[1] == '5')
                    out.append(char(qGray(c)));
                else
                    out.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
            }
        }
    }
    return out;
}

// make runs anew on each request and gives no value when the format cannot be written. layout
// tells PatchDimensions where the size is stored; with Unknown the fixture gets no patched sizes.
struct Recipe {
    const char* name;
    const char* ext;
    Layout layout;
    std::function<std::optional<QByteArray>()> make;
};

// Names must be unique, since GeneratedFixture takes the first match, and may hold only letters,
// digits and underscores, because they also serve as gtest parameter names.
const std::vector<Recipe>& Recipes() {
    static const std::vector<Recipe> r = {
        {"png_rgb", "png", Layout::Png, [] { return QtWrite(Colourful(7, 5), "png"); }},
        {"png_alpha", "png", Layout::Png, [] { return QtWrite(WithAlpha(6, 6), "png"); }},
        {"png_grey", "png", Layout::Png, [] { return QtWrite(Grey(9, 3), "png"); }},
        {"png_palette", "png", Layout::Png, [] { return QtWrite(Palette(8, 4), "png"); }},
        {"png_mono", "png", Layout::Png, [] { return QtWrite(Mono(11, 4), "png"); }},
        {"bmp_rgb", "bmp", Layout::Bmp, [] { return QtWrite(Colourful(7, 5), "bmp"); }},
        {"bmp_palette", "bmp", Layout::Bmp, [] { return QtWrite(Palette(5, 5), "bmp"); }},
        {"bmp_mono", "bmp", Layout::Bmp, [] { return QtWrite(Mono(13, 3), "bmp"); }},
        {"jpeg", "jpg", Layout::Unknown, [] { return QtWrite(Colourful(16, 9), "jpeg", 80); }},
        {"tiff_rgb", "tif", Layout::Tiff, [] { return QtWrite(Colourful(7, 5), "tiff"); }},
        {"tiff_alpha", "tif", Layout::Tiff, [] { return QtWrite(WithAlpha(5, 4), "tiff"); }},
        {"tiff_mono", "tif", Layout::Tiff, [] { return QtWrite(Mono(10, 3), "tiff"); }},
        {"ppm", "ppm", Layout::Pnm, [] { return std::optional(Pnm("P6", Colourful(7, 5))); }},
        {"pgm", "pgm", Layout::Pnm, [] { return std::optional(Pnm("P5", Grey(6, 4))); }},
        {"pbm", "pbm", Layout::Pnm, [] { return std::optional(Pnm("P4", Mono(12, 3))); }},
        {"ico", "ico", Layout::Unknown, [] { return QtWrite(WithAlpha(16, 16), "ico"); }},
        {"webp", "webp", Layout::Unknown, [] { return QtWrite(Colourful(8, 6), "webp", 90); }},
        {"pcx_palette", "pcx", Layout::Pcx, [] { return std::optional(Pcx8(Palette(7, 5))); }},
        {"pcx_rgb", "pcx", Layout::Pcx, [] { return std::optional(Pcx24(Colourful(7, 5))); }},
        {"pcx_mono", "pcx", Layout::Pcx, [] { return std::optional(Pcx1(Mono(19, 4))); }},
        {"dcx", "dcx", Layout::Dcx,
         [] {
             // Two pages of different size and pixel kind. PatchDimensions changes only the first.
             return std::optional(Dcx({Pcx24(Colourful(6, 4)), Pcx8(Palette(3, 3))}));
         }},
        {"tga_rgb", "tga", Layout::Tga, [] { return std::optional(Tga(Colourful(7, 5), false)); }},
        {"tga_rle", "tga", Layout::Tga, [] { return std::optional(Tga(Colourful(9, 4), true)); }},
        {"wbmp", "wbmp", Layout::Wbmp, [] { return std::optional(Wbmp(Mono(10, 6))); }},
    };
    return r;
}

} // namespace

// Lists names without running the recipes, so formats that this Qt build cannot write are
// included.
std::vector<std::string> GeneratedFixtureNames() {
    std::vector<std::string> v;
    for (const Recipe& r : Recipes())
        v.push_back(r.name);
    return v;
}

// An unknown name and a recipe that produced nothing both give no value.
std::optional<Fixture> GeneratedFixture(const std::string& name) {
    for (const Recipe& r : Recipes())
        if (name == r.name) {
            std::optional<QByteArray> bytes = r.make();
            if (!bytes) return std::nullopt;
            return Fixture{r.name, r.ext, *bytes, r.layout};
        }
    return std::nullopt;
}

std::vector<Fixture> GeneratedFixtures() {
    std::vector<Fixture> v;
    for (const std::string& n : GeneratedFixtureNames()) {
        if (auto f = GeneratedFixture(n))
            v.push_back(*f);
        else
            // Not left out in silence: every writer comes with the packages scripts/bootstrap.sh
            // installs (Qt's TIFF, WebP and ICO writers with qt6-image-formats-plugins).
            ADD_FAILURE() << "no writer for the " << n << " fixture on this system";
    }
    return v;
}

std::vector<std::string> CommittedFixturePaths() {
    namespace fs = std::filesystem;
    std::vector<std::string> v;
    const fs::path root(SPLITVIEW_TEST_DATA);
    std::error_code ec;
    // Without a data folder the list is empty, and that is not an error.
    if (!fs::is_directory(root, ec)) return v;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path rel = fs::relative(it->path(), root, ec);
        // These inputs have their own test with stated outcomes. Skipping the entry is not enough:
        // the iterator must also be told not to enter the folder.
        if (!rel.empty() && *rel.begin() == "regress") {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // Fixtures are small; anything large is not meant for a byte-by-byte table.
        if (it->is_regular_file() && it->file_size() <= 512 * 1024 && it->path().has_extension() &&
            it->path().extension() != ".md" && it->path().extension() != ".txt")
            v.push_back(it->path().string());
    }
    // Folder order is unspecified; sorting gives the tests a stable order.
    std::sort(v.begin(), v.end());
    return v;
}

// The first bytes decide where the format has a clear signature. PCX and DCX need the extension as
// well, and TGA and WBMP go by extension alone, as they start with no signature.
Layout LayoutFor(const std::string& ext, const QByteArray& b) {
    if (b.startsWith("BM")) return Layout::Bmp;
    if (b.startsWith("\x89PNG\r\n\x1a\n")) return Layout::Png;
    // The big-endian mark contains a zero byte, so its length is given; as a plain string it would
    // end after MM.
    if (b.startsWith("II*") || b.startsWith(QByteArray("MM\0*", 4))) return Layout::Tiff;
    if (b.size() > 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return Layout::Pnm;
    if (ext == "pcx" && b.startsWith('\x0A')) return Layout::Pcx;
    if (ext == "dcx" && b.startsWith("\xB1\x68\xDE\x3A")) return Layout::Dcx;
    if (ext == "tga") return Layout::Tga;
    if (ext == "wbmp") return Layout::Wbmp;
    return Layout::Unknown;
}

// TGA, PCX and DCX store sizes in 16 bits, so 65535 is the most they can state. For the others
// 1000000 on both sides asks for 10^12 pixels.
int64_t HugeDimension(Layout layout) {
    switch (layout) {
    case Layout::Tga:
    case Layout::Pcx:
    case Layout::Dcx:
        return 65535;
    default:
        return 1000000;
    }
}

namespace {

std::optional<QByteArray> PatchPcxAt(QByteArray b, int at, int64_t w, int64_t h) {
    // at is 0 for a PCX file and the page's offset within a DCX file; a whole 128-byte header must
    // fit behind it.
    if (b.size() < at + 128 || b[at] != 0x0A) return std::nullopt;
    const int bits = uint8_t(b[at + 3]);
    // Width 0 needs an inverted window; otherwise the window starts at 0.
    PutLe16(b, at + 4, w == 0 ? 1 : 0);
    // The size is max - min + 1, so a height of 0 is stored as min 1 and max 0, while 7 is stored
    // as 0 and 6.
    PutLe16(b, at + 6, h == 0 ? 1 : 0);
    PutLe16(b, at + 8, uint32_t(w == 0 ? 0 : w - 1));
    PutLe16(b, at + 10, uint32_t(h == 0 ? 0 : h - 1));
    // A scan line long enough for the width, so only the size can be the complaint.
    const uint64_t need = (uint64_t(w) * uint64_t(std::max(bits, 1)) + 7) / 8;
    // A longer stated line is kept. The field has 16 bits, so the value is capped: 65535 pixels of
    // 8 bits need 65535 bytes, which just fits.
    if (need > GetLe16(b, at + 66)) PutLe16(b, at + 66, uint32_t(std::min<uint64_t>(need, 0xFFFF)));
    return b;
}

std::optional<QByteArray> PatchPnm(const QByteArray& b, int64_t w, int64_t h) {
    // Magic, then width and height as decimal tokens with whitespace and comments between.
    int at = 2, starts[2] = {0, 0}, ends[2] = {0, 0};
    for (int t = 0; t < 2; ++t) {
        while (at < b.size()) {
            // Skips up to the newline, which the whitespace branch then takes; a second comment
            // line is handled on the next round.
            if (b[at] == '#') {
                while (at < b.size() && b[at] != '\n')
                    ++at;
            } else if (std::isspace(uint8_t(b[at]))) {
                ++at;
            } else {
                break;
            }
        }
        starts[t] = at;
        while (at < b.size() && std::isdigit(uint8_t(b[at])))
            ++at;
        ends[t] = at;
        // No digits where a number belongs: the header cannot be patched.
        if (ends[t] == starts[t]) return std::nullopt;
    }
    // The new numbers may have more or fewer digits, so the file is put together again and not
    // overwritten: "7 5" becomes "1000000 7", with whatever stood between and after them kept.
    return b.left(starts[0]) + QByteArray::number(qint64(w)) + b.mid(ends[0], starts[1] - ends[0]) +
           QByteArray::number(qint64(h)) + b.mid(ends[1]);
}

std::optional<QByteArray> PatchTiff(QByteArray b, int64_t w, int64_t h) {
    if (b.size() < 8) return std::nullopt;
    const bool be = b[0] == 'M';
    // Offset of the first directory, which is a 2-byte count followed by entries of 12 bytes.
    // Later directories are left alone.
    const uint32_t ifd = Get32(b, 4, be);
    if (ifd + 2 > uint32_t(b.size())) return std::nullopt;
    const uint32_t n = Get16(b, int(ifd), be);
    bool found = false;
    for (uint32_t i = 0; i < n; ++i) {
        // With the directory at 8, entry 0 starts at 10 and entry 1 at 22.
        const int e = int(ifd + 2 + 12 * i);
        if (e + 12 > b.size()) return std::nullopt;
        const uint32_t tag = Get16(b, e, be);
        // In TIFF 256 is the width and 257 the height. They may be stored as 16-bit values, too
        // small for 1000000, hence the change of type below.
        if (tag != 256 && tag != 257) continue;
        // Rewrite as one LONG held in the entry itself.
        Put16(b, e + 2, 4, be);
        Put32(b, e + 4, 1, be);
        Put32(b, e + 8, uint32_t(tag == 256 ? w : h), be);
        found = true;
    }
    // One of the two tags is enough for a result; with neither there is nothing to patch.
    return found ? std::optional(b) : std::nullopt;
}

std::optional<QByteArray> PatchWbmp(const QByteArray& b, int64_t w, int64_t h) {
    // Type, fixed header, width, height: multi-byte integers of 7 bits a byte.
    int at = 0;
    // Steps over one integer: bytes with the top bit set continue it, and the first one without
    // ends it. It may leave at past the end, but it reads nothing there; the size check after the
    // last call covers that.
    auto skip = [&] {
        while (at < b.size() && (uint8_t(b[at]) & 0x80))
            ++at;
        ++at;
    };
    skip();
    const int fixedEnd = at + 1;
    at = fixedEnd;
    skip();
    skip();
    if (at > b.size()) return std::nullopt;
    // The new integers may differ in length from the old ones, so the parts are joined again, with
    // the pixel data unchanged.
    return b.left(fixedEnd) + WbmpInt(uint64_t(w)) + WbmpInt(uint64_t(h)) + b.mid(at);
}

} // namespace

// Changes the stated size and whatever must agree with it, and leaves the pixel data as it was.
// Gives no value when the layout is Unknown or the bytes do not fit it. Sizes for 16-bit fields
// are capped at 65535.
std::optional<QByteArray> PatchDimensions(Layout layout, const QByteArray& in, int64_t w,
                                          int64_t h) {
    QByteArray b = in;
    switch (layout) {
    case Layout::Bmp: {
        if (b.size() < 26 || !b.startsWith("BM")) return std::nullopt;
        // A header size of 12 is the old BMP core header with 16-bit sizes; otherwise width and
        // height are 32-bit values at 18 and 22.
        if (GetLe32(b, 14) == 12) {
            PutLe16(b, 18, uint32_t(std::min<int64_t>(w, 0xFFFF)));
            PutLe16(b, 20, uint32_t(std::min<int64_t>(h, 0xFFFF)));
        } else {
            PutLe32(b, 18, uint32_t(w));
            // Keep the row order: a negative height means top-down.
            PutLe32(b, 22, int32_t(GetLe32(b, 22)) < 0 ? uint32_t(-h) : uint32_t(h));
        }
        return b;
    }
    case Layout::Png: {
        if (b.size() < 33 || b.mid(12, 4) != "IHDR") return std::nullopt;
        PutBe32(b, 16, uint32_t(w));
        PutBe32(b, 20, uint32_t(h));
        // The checksum covers the chunk type and its 13 data bytes, 17 in all from byte 12. With
        // the old one a reader could refuse the file for the checksum and never look at the size.
        PutBe32(b, 29, Crc32(b.constData() + 12, 17));
        return b;
    }
    case Layout::Tga:
        if (b.size() < 18) return std::nullopt;
        PutLe16(b, 12, uint32_t(std::min<int64_t>(w, 0xFFFF)));
        PutLe16(b, 14, uint32_t(std::min<int64_t>(h, 0xFFFF)));
        return b;
    case Layout::Pcx:
        return PatchPcxAt(b, 0, std::min<int64_t>(w, 0xFFFF), std::min<int64_t>(h, 0xFFFF));
    case Layout::Dcx: {
        if (b.size() < 8) return std::nullopt;
        // The first entry of the page table, right after the magic, gives the offset of the page
        // to patch.
        const uint32_t first = GetLe32(b, 4);
        if (first >= uint32_t(b.size())) return std::nullopt;
        return PatchPcxAt(b, int(first), std::min<int64_t>(w, 0xFFFF),
                          std::min<int64_t>(h, 0xFFFF));
    }
    case Layout::Pnm:
        return PatchPnm(b, w, h);
    case Layout::Tiff:
        return PatchTiff(b, w, h);
    case Layout::Wbmp:
        return PatchWbmp(b, w, h);
    case Layout::Unknown:
        break;
    }
    return std::nullopt;
}

std::vector<Variant> Variants(const Fixture& f) {
    std::vector<Variant> v;
    const int n = int(f.bytes.size());
    // Truncated: inside the signature, inside the header, and through the pixel data.
    std::vector<int> cuts = {1,  2,   4,   8,   12,  16,  18,    20,    26,        33,    40,   54,
                             64, 100, 128, 130, 200, 800, n / 4, n / 2, 3 * n / 4, n - 2, n - 1};
    // In small files the fractions meet the fixed cuts: for n = 20, n - 2 is 18, which is already
    // listed. Duplicates go here, and the loop skips cuts outside 1 to n - 1.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (int c : cuts)
        if (c > 0 && c < n)
            v.push_back({"truncated to " + std::to_string(c) + " bytes", f.bytes.left(c), f.ext});
    // Every header byte inverted, one at a time.
    for (int i = 0; i < std::min(n, 48); ++i) {
        QByteArray b = f.bytes;
        b[i] = char(~uint8_t(b[i]));
        v.push_back({"byte " + std::to_string(i) + " inverted", b, f.ext});
    }
    // Seeded random damage anywhere in the file.
    std::mt19937 rng(uint32_t(std::hash<std::string>{}(f.name)));
    // The generator is seeded from the fixture's name, so a numbered variant comes out the same on
    // each run of the same build. std::hash may differ between standard libraries.
    for (int k = 0; k < 24 && n > 0; ++k) {
        QByteArray b = f.bytes;
        // One to four hits, each with about equal chances of setting a byte to 0xFF, setting it to
        // 0 or flipping one bit. A hit can leave a byte as it was, so no outcome is demanded.
        const int hits = 1 + int(rng() % 4);
        for (int j = 0; j < hits; ++j) {
            const int at = int(rng() % uint32_t(n));
            b[at] = char(rng() % 3 == 0   ? 0xFF
                         : rng() % 2 == 0 ? 0
                                          : uint8_t(b[at]) ^ (1u << (rng() % 8)));
        }
        v.push_back({"random damage #" + std::to_string(k), b, f.ext});
    }
    // Dimensions: huge must be refused by the budget; zero is a damaged header.
    const int64_t huge = HugeDimension(f.layout);
    if (auto b = PatchDimensions(f.layout, f.bytes, huge, huge))
        v.push_back({"dimensions patched to " + std::to_string(huge) + " x " + std::to_string(huge),
                     *b, f.ext, Variant::TooLarge});
    // Either ending is accepted: 1000000 x 7 is only 7 million pixels, which may fit the budget.
    if (auto b = PatchDimensions(f.layout, f.bytes, huge, 7))
        v.push_back({"width patched to " + std::to_string(huge), *b, f.ext, Variant::ImageOrError});
    if (auto b = PatchDimensions(f.layout, f.bytes, 0, 0))
        v.push_back({"dimensions patched to 0 x 0", *b, f.ext, Variant::Error});
    if (auto b = PatchDimensions(f.layout, f.bytes, 0, 5))
        v.push_back({"width patched to 0", *b, f.ext, Variant::Error});
    // The whole file under every other reader's extension, and under none.
    v.push_back({"no extension", f.bytes, ""});
    for (const readers::ImageReader* r : readers::Registry()) {
        // Takes the first extension of each reader, so the file's true content meets a name that
        // promises another format.
        const auto exts = r->Extensions();
        if (!exts.empty() && exts.front() != f.ext)
            v.push_back({"named ." + exts.front(), f.bytes, exts.front()});
    }
    return v;
}

// A short write counts as a failure, so a test does not run on a file cut by accident.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Handlers are tried in order, so EIEError comes before the general one. Any other exception is
// recorded as a test failure but still returned as an Outcome, which lets the caller go on to
// compare the view's state.
Outcome Load(TImageEnView& view, const QString& path) {
    Outcome o;
    try {
        view.IO().LoadFromFile(path, true);
        o.image = true;
    } catch (const EIEError& e) {
        // typeid on the reference gives the class that was thrown, not EIEError itself, so tests
        // can tell the error classes apart.
        o.type = typeid(e).name();
        o.message = e.what();
        EXPECT_FALSE(o.message.empty()) << "an error without a message (" << o.type << ")";
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an EIEError: " << typeid(e).name() << ": " << e.what();
        o.type = typeid(e).name();
        o.message = e.what();
    } catch (...) {
        ADD_FAILURE() << "an exception of unknown type";
        o.type = "unknown";
    }
    return o;
}

std::string Describe(const Outcome& o) {
    if (o.image) return "image";
    return "error " + o.type + ": " + o.message;
}

uint64_t BitmapHash(const TIEBitmap& bmp) {
    uint64_t h = 1469598103934665603ull;
    // Each byte is mixed in by xor and then multiplied, so the result depends on the order of the
    // bytes as well as on their values.
    auto mix = [&](uint8_t c) { h = (h ^ c) * 1099511628211ull; };
    // Only the low byte of width and height goes in; the snapshots carry the full sizes next to
    // the hash.
    for (uint8_t c : {uint8_t(bmp.Width()), uint8_t(bmp.Height()), uint8_t(bmp.PixelFormat())})
        mix(c);
    if (!bmp.HasPixels()) return h;
    // Counts just the bytes that hold pixels: 10 pixels of one bit take 2 bytes. Padding at the
    // end of a row is left out, since it is not part of the image.
    const size_t rowBytes = (size_t(bmp.Width()) * size_t(BitsPerPixel(bmp.PixelFormat())) + 7) / 8;
    for (int y = 0; y < bmp.Height(); ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        for (size_t i = 0; i < rowBytes; ++i)
            mix(row[i]);
        if (bmp.HasAlphaChannel())
            for (int x = 0; x < bmp.Width(); ++x)
                mix(bmp.AlphaScanLine(y)[x]);
    }
    // The pixels of this format are indices, so without the palette a change of colours alone
    // would go unnoticed.
    if (bmp.PixelFormat() == TIEPixelFormat::ie8p)
        for (const TRGB24& c : bmp.Palette())
            mix(c.r), mix(c.g), mix(c.b);
    return h;
}

ViewState CaptureView(TImageEnView& view) {
    const TIEBitmap& b = *view.IEBitmap();
    return ViewState{b.Width(),   b.Height(),   int(b.PixelFormat()), BitmapHash(b),
                     view.Zoom(), view.ViewX(), view.ViewY()};
}

void SetKnownImage(TImageEnView& view) {
    TIEBitmap& b = *view.IEBitmap();
    b.Allocate(5, 4, TIEPixelFormat::ie24RGB);
    // Each value depends on its row and its place in the row, so shifted or swapped rows change
    // the hash.
    for (int y = 0; y < 4; ++y)
        for (size_t i = 0; i < b.RowLen(); ++i)
            b.ScanLine(y)[i] = uint8_t(31 * y + 7 * i);
    // The pixels were written straight into the bitmap, so the view has to be told, and only after
    // the last one is in place.
    view.ImageChanged();
}

ComparisonSnapshot CaptureComparison(TImageEnView& view, const split::TComparison& cmp) {
    ComparisonSnapshot s;
    s.view = CaptureView(view);
    s.orgWidth = cmp.OrgBitmap.Width();
    s.orgHeight = cmp.OrgBitmap.Height();
    s.orgHash = BitmapHash(cmp.OrgBitmap);
    s.splitPos = cmp.SplitPos;
    return s;
}

std::string Describe(const ComparisonSnapshot& s) {
    char buf[256];
    // snprintf cuts the text at the buffer's size. It serves failure messages only; comparisons
    // use the snapshot itself.
    std::snprintf(buf, sizeof buf,
                  "view %dx%d pf %d hash %llx zoom %g scroll %d,%d; OrgBitmap %dx%d hash %llx; "
                  "SplitPos %d",
                  s.view.width, s.view.height, s.view.pf, (unsigned long long)s.view.hash,
                  s.view.zoom, s.view.viewX, s.view.viewY, s.orgWidth, s.orgHeight,
                  (unsigned long long)s.orgHash, s.splitPos);
    return buf;
}

void Flush() {
    // Handling one event can post others, so a few rounds are made; the fixed count keeps this
    // from running on when events keep coming.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The thread sleeps without limit while nothing is guarded, and until the deadline otherwise.
// Start, Stop and the destructor change the shared fields under m_ and then wake it, and it looks
// at them afresh each round.
Watchdog::Watchdog(std::chrono::seconds bound) : bound_(bound) {
    thread_ = std::thread([this] {
        std::unique_lock lock(m_);
        while (!quit_) {
            if (!active_) {
                cv_.wait(lock);
                continue;
            }
            // A timeout alone is not enough: by the time the thread has the lock again, Stop may
            // have cleared active_ or a new Start may have moved the deadline.
            if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && active_ &&
                std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "robustness: \"%s\" did not end within %lld s\n",
                             what_.c_str(), (long long)bound_.count());
                std::fflush(stderr);
                // A hung load cannot be stopped from another thread, so the whole process ends,
                // after the name of the case has been written out.
                std::abort();
            }
        }
    });
}

Watchdog::~Watchdog() {
    {
        // The lock is held only for the flag. Keeping it during join would deadlock, as the thread
        // needs m_ to leave its wait.
        std::lock_guard lock(m_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Watchdog::Start(std::string what) {
    {
        std::lock_guard lock(m_);
        what_ = std::move(what);
        // Each Start sets a new deadline, so the bound applies to one load and not to a whole
        // table of them. steady_clock is not moved by changes to the system time.
        deadline_ = std::chrono::steady_clock::now() + bound_;
        active_ = true;
    }
    cv_.notify_all();
}

void Watchdog::Stop() {
    {
        std::lock_guard lock(m_);
        // The deadline stays set, but the thread ignores it while active_ is false.
        active_ = false;
    }
    cv_.notify_all();
}

long EnvLong(const char* name, long fallback) {
    const char* s = std::getenv(name);
    if (!s || !*s) return fallback;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    // The whole text must be a number: 12 gives 12, while 12x gives the fallback. Text without
    // digits leaves end at its start and gives the fallback too.
    return end && *end == '\0' ? v : fallback;
}

} // namespace robust
