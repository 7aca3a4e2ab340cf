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
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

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
    Be32(out, crc32_gzip_refl(0, out.data() + start, uint64_t(out.size() - start)));
}

// Row y as RGB into rgb (3 x width bytes).
void ToRgb(const uint8_t* bgr, int width, uint8_t* rgb) {
    for (int x = 0; x < width; ++x, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

// |v| of a filtered byte read as signed, libpng's measure of how well a filter did.
inline unsigned Cost(uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// Of None, Sub and Up, the filter whose filtered row has the smallest sum of Cost (ties: the
// first), applied to cur (prev: the row above, zeros for the first); out gets the filter byte,
// then the row. Avg and Paeth cost more to try than they save on the pictures written here
// (difference pictures: flat runs, grey copies, highlights), and ISA-L's deflate does better
// on the rows Sub and Up leave.
void Filter(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
            std::vector<uint8_t>& trial) {
    trial.resize(2 * n);
    uint8_t *sub = trial.data(), *up = sub + n;
    for (size_t i = 0; i < n && i < 3; ++i)
        sub[i] = cur[i];
    for (size_t i = 3; i < n; ++i)
        sub[i] = uint8_t(cur[i] - cur[i - 3]);
    for (size_t i = 0; i < n; ++i)
        up[i] = uint8_t(cur[i] - prev[i]);
    unsigned sum[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        sum[0] += Cost(cur[i]);
        sum[1] += Cost(sub[i]);
        sum[2] += Cost(up[i]);
    }
    const int best = int(std::min_element(sum, sum + 3) - sum);
    out[0] = uint8_t(best); // None 0, Sub 1, Up 2
    const uint8_t* rows[3] = {cur, sub, up};
    std::memcpy(out + 1, rows[best], n);
}

// One band: its rows filtered and deflated, ended by a sync flush (or, for the last, the end of
// the stream's blocks), and the Adler-32 of its filtered bytes.
struct TBand {
    std::vector<uint8_t> Deflated;
    uint32_t Adler = 1;
    size_t Raw = 0;
    bool Failed = false;
};

// A thread's buffers for its bands, kept from band to band: fresh ones would cost a page fault
// for every 4 KiB they hold.
struct TScratch {
    std::vector<uint8_t> raw, cur, prev, trial, level, out;
};

void DeflateBand(const std::function<const uint8_t*(int)>& row, int width, int y0, int y1,
                 bool last, TBand& band) {
    thread_local TScratch t;
    const size_t n = size_t(width) * 3;
    const size_t rawBytes = size_t(y1 - y0) * (n + 1);
    t.raw.resize(std::max(t.raw.size(), rawBytes));
    t.cur.resize(std::max(t.cur.size(), n));
    t.prev.resize(std::max(t.prev.size(), n));
    if (y0 > 0)
        ToRgb(row(y0 - 1), width, t.prev.data());
    else
        std::fill_n(t.prev.begin(), n, uint8_t(0));
    for (int y = y0; y < y1; ++y) {
        ToRgb(row(y), width, t.cur.data());
        Filter(t.cur.data(), t.prev.data(), n, t.raw.data() + size_t(y - y0) * (n + 1), t.trial);
        std::swap(t.cur, t.prev);
    }
    band.Raw = rawBytes;
    band.Adler = isal_adler32(1, t.raw.data(), rawBytes);
    // ISA-L's fastest level with a table; a band ends with a sync flush (an empty stored
    // block, byte aligned), the last with the final block.
    t.level.resize(ISAL_DEF_LVL1_DEFAULT);
    isal_zstream z;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = t.level.data();
    z.level_buf_size = uint32_t(t.level.size());
    z.gzip_flag = IGZIP_DEFLATE;
    z.flush = last ? NO_FLUSH : SYNC_FLUSH;
    z.end_of_stream = last ? 1 : 0;
    // Stored blocks at worst: 5 bytes per 64 KiB, and a few more.
    t.out.resize(std::max(t.out.size(), rawBytes + rawBytes / 1000 + 1024));
    z.next_in = t.raw.data();
    z.avail_in = uint32_t(rawBytes);
    z.next_out = t.out.data();
    z.avail_out = uint32_t(t.out.size());
    const int rc = isal_deflate(&z);
    band.Failed = rc != COMP_OK || z.avail_in != 0 ||
                  z.internal_state.state != (last ? ZSTATE_END : ZSTATE_NEW_HDR);
    band.Deflated.assign(t.out.data(), t.out.data() + (t.out.size() - z.avail_out));
}

// The Adler-32 of two runs of bytes joined, from each one's and the second's length.
uint32_t AdlerCombine(uint32_t first, uint32_t second, size_t length) {
    constexpr uint32_t kBase = 65521;
    const uint32_t rem = uint32_t(length % kBase);
    uint32_t s1 = first & 0xFFFF;
    uint32_t s2 = uint32_t((uint64_t(rem) * s1) % kBase);
    s1 += (second & 0xFFFF) + kBase - 1;
    s2 += (first >> 16) + (second >> 16) + kBase - rem;
    s1 %= kBase;
    s2 %= kBase;
    return s2 << 16 | s1;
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
    uint32_t adler = 1;
    for (const TBand& b : band) {
        if (b.Failed) ThrowUnwritable(path, "Compressing the picture failed.");
        adler = AdlerCombine(adler, b.Adler, b.Raw);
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
