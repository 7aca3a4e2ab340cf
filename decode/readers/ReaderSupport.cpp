#include "ReaderSupport.h"

#include "../MemoryBudget.h"
#include "../Progress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace readers {

size_t ReadFileAt(const TImageSource& file, uint64_t offset, void* dst, size_t n) {
    auto* p = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < n && offset + got <= uint64_t(INT64_MAX)) {
        const ssize_t k = ::pread(file.fd, p + got, n - got, off_t(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += size_t(k);
    }
    return got;
}

bool ReadInPieces(const TImageSource& file, uint64_t offset, uint8_t* dst, size_t n) {
    constexpr size_t kPiece = size_t(16) << 20;
    for (size_t done = 0; done < n;) {
        CheckCancelled();
        const size_t k = std::min(kPiece, n - done);
        if (ReadFileAt(file, offset + done, dst + done, k) != k) return false;
        done += k;
    }
    return true;
}

std::vector<uint8_t> ReadWhole(const TImageSource& file, size_t n) {
    std::vector<uint8_t> bytes(std::min(n, size_t(std::max<int64_t>(file.size, 0))));
    // A file that shrank since it was opened ends early: what is there.
    constexpr size_t kPiece = size_t(16) << 20;
    size_t done = 0;
    while (done < bytes.size()) {
        CheckCancelled();
        const size_t want = std::min(kPiece, bytes.size() - done);
        const size_t k = ReadFileAt(file, done, bytes.data() + done, want);
        done += k;
        if (k < want) break;
    }
    bytes.resize(done);
    return bytes;
}

UniqueFile OpenStream(const TImageSource& file, const std::string& format, size_t buffer) {
    const auto fail = [&] {
        throw ECorruptImage("The " + format + " file could not be read: " + std::strerror(errno) +
                            ".");
    };
    const int fd = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail();
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
        fail();
    }
    UniqueFile stream(f);
    if (buffer > 0) {
        // The C library takes a size only with a buffer of the caller's.
        stream.get_deleter().buffer = std::make_unique_for_overwrite<char[]>(buffer);
        std::setvbuf(f, stream.get_deleter().buffer.get(), _IOFBF, buffer);
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) fail();
    return stream;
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

uint64_t CeilBytes(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    constexpr uint64_t kCap = uint64_t(1) << 40;
    const unsigned __int128 n =
        (unsigned __int128)std::min(a, kCap) * std::min(b, kCap) * std::min(c, uint64_t(1) << 20);
    return uint64_t(std::min<unsigned __int128>((n + d - 1) / d, UINT64_MAX));
}

// ---- pixel conversion ----

bool HasIsoBrand(std::span<const uint8_t> h, std::initializer_list<std::string_view> brands) {
    if (!HasBytes(h, 4, "ftyp")) return false;
    const uint64_t boxSize = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | h[2] << 8 | h[3];
    const size_t boxEnd = size_t(std::min<uint64_t>(boxSize, h.size()));
    for (size_t at = 8; at + 4 <= boxEnd; at += 4) {
        if (at == 12) continue; // minor version
        for (std::string_view b : brands)
            if (HasBytes(h, at, b)) return true;
    }
    return false;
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
