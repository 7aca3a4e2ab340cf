#include "PngWrite.h"

#include "Bitmap.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "Parallel.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace batch {

namespace {

// Raw bytes of about this much go into one band.
constexpr size_t kBandBytes = size_t(1) << 20;

void Be32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// A chunk: length, type, data, CRC of type and data.
void Chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    Be32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    Be32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row y as RGB into rgb (3 x width bytes).
void ToRgb(const uint8_t* bgr, int width, uint8_t* rgb) {
    for (int x = 0; x < width; ++x, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

// The filter of the smallest sum of absolute filtered bytes (as signed), libpng's heuristic,
// applied to cur (prev: the row above, zeros for the first): out gets the filter byte, then
// the row.
void Filter(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
            std::vector<uint8_t>& trial) {
    trial.resize(4 * n);
    uint8_t* f[4] = {trial.data(), trial.data() + n, trial.data() + 2 * n, trial.data() + 3 * n};
    uint64_t sum[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= 3 ? cur[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
        f[0][i] = uint8_t(cur[i] - a);
        f[1][i] = uint8_t(cur[i] - b);
        f[2][i] = uint8_t(cur[i] - ((a + b) >> 1));
        f[3][i] = uint8_t(cur[i] - Paeth(a, b, c));
        sum[0] += cur[i] < 128 ? cur[i] : 256 - cur[i];
        for (int k = 0; k < 4; ++k)
            sum[k + 1] += f[k][i] < 128 ? f[k][i] : 256 - f[k][i];
    }
    const int best = int(std::min_element(sum, sum + 5) - sum);
    out[0] = uint8_t(best);
    std::memcpy(out + 1, best == 0 ? cur : f[best - 1], n);
}

// One band: its rows filtered and deflated, ended by a sync flush (or, for the last, the end of
// the stream's blocks), and the Adler-32 of its filtered bytes.
struct TBand {
    std::vector<uint8_t> Deflated;
    uLong Adler = 1;
    size_t Raw = 0;
    bool Failed = false;
};

void DeflateBand(const std::function<const uint8_t*(int)>& row, int width, int y0, int y1,
                 bool last, TBand& band) {
    const size_t n = size_t(width) * 3;
    std::vector<uint8_t> raw(size_t(y1 - y0) * (n + 1)), cur(n), prev(n, 0), trial;
    if (y0 > 0) ToRgb(row(y0 - 1), width, prev.data());
    for (int y = y0; y < y1; ++y) {
        ToRgb(row(y), width, cur.data());
        Filter(cur.data(), prev.data(), n, raw.data() + size_t(y - y0) * (n + 1), trial);
        std::swap(cur, prev);
    }
    band.Raw = raw.size();
    band.Adler = adler32(1, raw.data(), uInt(raw.size()));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_FILTERED) != Z_OK) {
        band.Failed = true;
        return;
    }
    band.Deflated.resize(deflateBound(&z, uLong(raw.size())) + 16);
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = band.Deflated.data();
    z.avail_out = uInt(band.Deflated.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.Failed = last ? rc != Z_STREAM_END : rc != Z_OK || z.avail_in != 0;
    band.Deflated.resize(band.Deflated.size() - z.avail_out);
    deflateEnd(&z);
}

[[noreturn]] void ThrowUnwritable(const QString& path, const std::string& why) {
    throw EIEError("Cannot write the file \"" + path.toStdString() + "\". " + why);
}

void WriteAll(const QString& path, const std::vector<std::vector<uint8_t>>& parts) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) ThrowUnwritable(path, std::strerror(errno));
    for (const std::vector<uint8_t>& p : parts) {
        size_t done = 0;
        while (done < p.size()) {
            const ssize_t k = ::write(fd, p.data() + done, p.size() - done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                const int err = k < 0 ? errno : ENOSPC;
                ::close(fd);
                ThrowUnwritable(path, std::strerror(err));
            }
            done += size_t(k);
        }
    }
    if (::close(fd) != 0) ThrowUnwritable(path, std::strerror(errno));
}

} // namespace

void WritePng(const QString& path, int width, int height,
              const std::function<const uint8_t*(int y)>& row) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("WritePng: an empty picture");
    const size_t rowBytes = size_t(width) * 3 + 1;
    const int rowsPerBand = int(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(height)));
    const int bands = (height + rowsPerBand - 1) / rowsPerBand;
    std::vector<TBand> band(static_cast<size_t>(bands));
    ParallelFor(bands, 1, [&](int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; ++b) {
            const int y0 = int(b) * rowsPerBand, y1 = std::min(height, y0 + rowsPerBand);
            DeflateBand(row, width, y0, y1, b + 1 == bands, band[size_t(b)]);
        }
    });
    uLong adler = 1;
    for (const TBand& b : band) {
        if (b.Failed) ThrowUnwritable(path, "Compressing the picture failed.");
        adler = adler32_combine(adler, b.Adler, z_off_t(b.Raw));
    }
    // Signature, header, the zlib stream's header (deflate, 32 KiB window, fastest), a chunk per
    // band, its check value, the end.
    std::vector<std::vector<uint8_t>> parts(static_cast<size_t>(bands) + 2);
    std::vector<uint8_t>& head = parts.front();
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    head.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    Be32(ihdr, uint32_t(width));
    Be32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(),
                {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, adaptive filters, no interlace
    Chunk(head, "IHDR", ihdr.data(), ihdr.size());
    static const uint8_t kZlibHeader[2] = {0x78, 0x01};
    Chunk(head, "IDAT", kZlibHeader, 2);
    ParallelFor(bands, 1, [&](int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; ++b) {
            const std::vector<uint8_t>& d = band[size_t(b)].Deflated;
            Chunk(parts[size_t(b) + 1], "IDAT", d.data(), d.size());
        }
    });
    std::vector<uint8_t>& tail = parts.back();
    std::vector<uint8_t> check;
    Be32(check, uint32_t(adler));
    Chunk(tail, "IDAT", check.data(), check.size());
    Chunk(tail, "IEND", nullptr, 0);
    WriteAll(path, parts);
}

void WritePng(const QString& path, const TIEBitmap& picture) {
    if (picture.PixelFormat() != TIEPixelFormat::ie24RGB)
        throw std::invalid_argument("WritePng: a picture of 24-bit pixels is needed");
    WritePng(path, picture.Width(), picture.Height(), [&](int y) { return picture.ScanLine(y); });
}

void WritePng(const QString& path, const TBitmap& picture) {
    WritePng(path, picture.Width(), picture.Height(), [&](int y) { return picture.ScanLine(y); });
}

} // namespace batch
