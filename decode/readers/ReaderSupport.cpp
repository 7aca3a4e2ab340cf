/*
 * Gives the readers their common steps from a path to a bitmap: open the file and take its head,
 * recognise a format from those bytes, and turn decoded pixels into a TIEBitmap. The content
 * checks rely on HasBytes, Le16 and Le32 to answer false or 0 past the end, so a short head needs
 * a size test only where a check indexes bytes directly. The two pixel functions fill a local
 * bitmap and move it to the caller's when it is complete, so a Cancel or an error part way leaves
 * the caller's bitmap as it was.
 */
#include "ReaderSupport.h"

#include "../MemoryBudget.h"
#include "../Progress.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace readers {

std::string NativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

UniqueFile OpenForReading(const QString& path, const std::string& format, size_t buffer) {
    std::FILE* f = std::fopen(NativePath(path).c_str(), "rb");
    if (!f)
        throw ECorruptImage("The " + format + " file could not be read: " + std::strerror(errno) +
                            ".");
    UniqueFile file(f);
    if (buffer > 0) {
        // The C library takes a size only with a buffer of the caller's.
        file.get_deleter().buffer = std::make_unique_for_overwrite<char[]>(buffer);
        // setvbuf must come before the first read, and the stream uses this memory until fclose.
        // The deleter owns it because the deleter outlives the close.
        std::setvbuf(f, file.get_deleter().buffer.get(), _IOFBF, buffer);
    }
    return file;
}

std::vector<uint8_t> ReadHead(const QString& path, size_t n) {
    UniqueFile f = OpenForReading(path, "image");
    std::vector<uint8_t> head(n);
    // Cut to what fread delivered: a 10-byte file gives a 10-byte head. IsWbmp depends on this, as
    // it takes a short head for the whole file.
    head.resize(std::fread(head.data(), 1, n, f.get()));
    return head;
}

int64_t FileSize(const QString& path) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0) return -1;
    return int64_t(st.st_size);
}

void ThrowCorrupt(const std::string& format, const std::string& detail) {
    throw ECorruptImage("The " + format + " file is damaged or truncated: " + detail + ".");
}

void ThrowDecoderMessage(const std::string& format, std::string message) {
    // ThrowCorrupt adds its own full stop, so "bad marker.\n" is cut to "bad marker" first. A
    // message of nothing but these characters ends up empty.
    while (!message.empty() &&
           (message.back() == '.' || message.back() == ' ' || message.back() == '\n'))
        message.pop_back();
    ThrowCorrupt(format, message.empty() ? "the decoder gave no reason" : message);
}

void ThrowUnsupported(const std::string& what) {
    throw EUnsupportedFormat(what + " cannot be read by this program.");
}

void CheckDataBound(const std::string& format, const ClaimedSize& claimed, int64_t fileBytes) {
    // An unknown claim or file size passes, and so does a bound of 0. With a bound of 1000, a file
    // of 999 bytes throws and one of 1000 passes.
    if (!claimed.known || fileBytes < 0 || uint64_t(fileBytes) >= claimed.leastFileBytes) return;
    ThrowCorrupt(format, "its header claims " + std::to_string(claimed.width) + " x " +
                             std::to_string(claimed.height) + " pixels, more than a file of " +
                             std::to_string(fileBytes) + " bytes can hold");
}

// ---- content checks ----

bool IsPng(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "\x89PNG\r\n\x1A\n");
}

bool IsTiff(std::span<const uint8_t> h) {
    // The explicit length keeps the zero byte: a string_view of the bare literal would end there,
    // and "MM\0*" would match on "MM" alone.
    return HasBytes(h, 0, std::string_view("II*\0", 4)) ||
           HasBytes(h, 0, std::string_view("MM\0*", 4)) ||
           HasBytes(h, 0, std::string_view("II+\0", 4)) ||
           HasBytes(h, 0, std::string_view("MM\0+", 4));
}

bool IsPcx(std::span<const uint8_t> h) {
    if (h.size() < 4 || h[0] != 0x0A) return false;
    const uint8_t version = h[1], encoding = h[2], bits = h[3];
    return (version == 0 || version == 2 || version == 3 || version == 4 || version == 5) &&
           (encoding == 0 || encoding == 1) && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

bool IsDcx(std::span<const uint8_t> h) {
    // The signature alone: a file cut inside its page table is still a (damaged) DCX.
    return h.size() >= 4 && Le32(h, 0) == 0x3ADE68B1;
}

namespace {

// A WBMP multi-byte integer: 7 bits a byte, high bit set on all but the last.
bool WbmpInt(std::span<const uint8_t> h, size_t& at, uint64_t& v) {
    v = 0;
    // Four bytes limit a value to 28 bits, so the size IsWbmp computes from two of them stays far
    // below 64 bits.
    for (int i = 0; i < 4; ++i) {
        if (at >= h.size()) return false;
        const uint8_t b = h[at++];
        // The bytes 81 00 give 1 << 7 | 0 = 128.
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

} // namespace

bool IsWbmp(std::span<const uint8_t> h) {
    // Type 0 and a zero fixed header, then width and height. The format has no signature,
    // so a file that fits in the head must also have exactly the size those imply.
    if (h.size() < 4 || h[0] != 0 || h[1] != 0) return false;
    size_t at = 2;
    uint64_t w = 0, ht = 0;
    if (!WbmpInt(h, at, w) || !WbmpInt(h, at, ht) || w == 0 || ht == 0) return false;
    // One bit a pixel, each row padded to a whole byte: 10 x 3 pixels with one-byte dimensions
    // need 4 + 2 * 3 = 10 bytes.
    const uint64_t bytes = at + (w + 7) / 8 * ht;
    return h.size() < kHeaderBytes ? bytes == h.size() : bytes > kHeaderBytes;
}

bool IsCur(std::span<const uint8_t> h) {
    return HasBytes(h, 0, std::string_view("\0\0\2\0", 4)) && Le16(h, 4) > 0;
}

bool IsWmf(std::span<const uint8_t> h) {
    if (HasBytes(h, 0, "\xD7\xCD\xC6\x9A")) return true; // placeable metafile
    const uint32_t type = Le16(h, 0), headerWords = Le16(h, 2), version = Le16(h, 4);
    // A plain header is 9 words of 16 bits, the 18 bytes asked for here.
    return h.size() >= 18 && (type == 1 || type == 2) && headerWords == 9 &&
           (version == 0x0100 || version == 0x0300);
}

bool IsEmf(std::span<const uint8_t> h) {
    // A leading 1 is too common to decide alone, so the signature at offset 40 must match too.
    return Le32(h, 0) == 1 && HasBytes(h, 40, " EMF");
}

bool IsHdPhoto(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "II\xBC") && h.size() >= 4 && (h[3] == 0 || h[3] == 1);
}

// ---- pixel conversion ----

bool ReadInPieces(std::FILE* f, uint8_t* dst, size_t n) {
    constexpr size_t kPiece = size_t(16) << 20;
    // 40 MiB are read as 16, 16 and 8, with a Cancel noticed before each piece. After a short read
    // dst holds the part that did arrive.
    for (size_t done = 0; done < n;) {
        CheckCancelled();
        const size_t k = std::min(kPiece, n - done);
        if (std::fread(dst + done, 1, k, f) != k) return false;
        done += k;
    }
    return true;
}

bool ReduceToBlackWhite(TIEBitmap& bmp) {
    const TIEPixelFormat pf = bmp.PixelFormat();
    if (bmp.HasAlphaChannel() || !bmp.HasPixels() ||
        (pf != TIEPixelFormat::ie8g && pf != TIEPixelFormat::ie24RGB))
        return false;
    const int w = bmp.Width(), h = bmp.Height();
    const size_t bpp = pf == TIEPixelFormat::ie8g ? 1 : 3;
    for (int y = 0; y < h; ++y) {
        if (y % 256 == 0) CheckCancelled();
        const uint8_t* row = bmp.ScanLine(y);
        // Stops at the first sample that is neither 0 nor 255, so most photographs cost little and
        // no second bitmap is allocated for them.
        for (size_t i = 0; i < size_t(w) * bpp; ++i)
            if (row[i] != 0 && row[i] != 255) return false;
        // Pure red (255, 0, 0) passes the test above, so the three samples must also be equal.
        if (bpp == 3)
            for (size_t x = 0; x < size_t(w); ++x)
                if (row[3 * x] != row[3 * x + 1] || row[3 * x] != row[3 * x + 2]) return false;
    }
    TIEBitmap bw(w, h, TIEPixelFormat::ie1g);
    for (int y = 0; y < h; ++y) {
        if (y % 256 == 0) CheckCancelled();
        const uint8_t* src = bmp.ScanLine(y);
        uint8_t* dst = bw.ScanLine(y);
        // The loop below only sets bits for white pixels, so the row has to start out black.
        std::memset(dst, 0, bw.RowLen());
        for (size_t x = 0; x < size_t(w); ++x)
            if (src[x * bpp]) dst[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    bmp = std::move(bw);
    return true;
}

void QImageToBitmap(const QImage& src, const std::string& format, TIEBitmap& out) {
    CheckImageBudget(format, src.width(), src.height(), src.hasAlphaChannel() ? 4 : 3);
    const int w = src.width(), h = src.height();

    const bool mono = src.format() == QImage::Format_Mono || src.format() == QImage::Format_MonoLSB;
    if (mono && src.colorCount() == 2 && !src.hasAlphaChannel()) {
        const QRgb c0 = src.color(0) & 0xFFFFFF, c1 = src.color(1) & 0xFFFFFF;
        if ((c0 == 0 && c1 == 0xFFFFFF) || (c0 == 0xFFFFFF && c1 == 0)) {
            // MonoLSB keeps the leftmost pixel in the lowest bit; Format_Mono has it in the
            // highest, as ie1g does.
            const QImage m = src.convertToFormat(QImage::Format_Mono);
            // A set bit means white in ie1g, but in QImage it means palette index 1. The palette
            // is read from m, whose bits are the ones copied.
            const bool invert = (m.color(0) & 0xFFFFFF) == 0xFFFFFF; // index 0 is white
            TIEBitmap bmp(w, h, TIEPixelFormat::ie1g);
            const size_t n = size_t(w + 7) / 8;
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = m.constScanLine(y);
                uint8_t* d = bmp.ScanLine(y);
                for (size_t i = 0; i < n; ++i)
                    d[i] = invert ? uint8_t(~s[i]) : s[i];
                // Clears the padding bits, which the inversion may have set. At w = 10 the last
                // byte holds two pixels and the mask is 0xC0.
                if (w % 8) d[n - 1] &= uint8_t(0xFF << (8 - w % 8));
            }
            out = std::move(bmp);
            return;
        }
    }
    if (src.isGrayscale() && !src.hasAlphaChannel()) {
        const QImage g = src.convertToFormat(QImage::Format_Grayscale8);
        TIEBitmap bmp(w, h, TIEPixelFormat::ie8g);
        // Copied row by row, only w bytes each, because QImage pads its rows to a multiple of 4
        // bytes.
        for (int y = 0; y < h; ++y)
            std::memcpy(bmp.ScanLine(y), g.constScanLine(y), size_t(w));
        out = std::move(bmp);
        return;
    }
    const bool alpha = src.hasAlphaChannel();
    // ARGB32 is not premultiplied, so the colours stored below are independent of the alpha plane
    // beside them.
    const QImage c = src.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    TIEBitmap bmp(w, h, TIEPixelFormat::ie24RGB);
    if (alpha) bmp.AddAlphaChannel();
    for (int y = 0; y < h; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(c.constScanLine(y));
        uint8_t* d = bmp.ScanLine(y);
        uint8_t* a = alpha ? bmp.AlphaScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            // The samples go in as blue, green, red, despite the name ie24RGB.
            d[3 * x] = uint8_t(qBlue(s[x]));
            d[3 * x + 1] = uint8_t(qGreen(s[x]));
            d[3 * x + 2] = uint8_t(qRed(s[x]));
            if (a) a[x] = uint8_t(qAlpha(s[x]));
        }
    }
    out = std::move(bmp);
}

} // namespace readers
