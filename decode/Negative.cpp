#include "Negative.h"

#include "Parallel.h"
#include "PixelOps.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void NegateRow(TIEBitmap& bmp, int y, int w) {
    uint8_t* row = bmp.ScanLine(y);
    switch (bmp.PixelFormat()) {
    case TIEPixelFormat::ie1g:
        CopyFlipped(row, row, size_t(w + 7) / 8);
        break;
    case TIEPixelFormat::ie8g:
        CopyFlipped(row, row, size_t(w));
        break;
    case TIEPixelFormat::ie24RGB:
        CopyFlipped(row, row, 3 * size_t(w));
        break;
    case TIEPixelFormat::ie32RGB:
        for (int x = 0; x < w; ++x) {
            uint8_t* p = row + 4 * x;
            p[0] = uint8_t(255 - p[0]);
            p[1] = uint8_t(255 - p[1]);
            p[2] = uint8_t(255 - p[2]);
        }
        break;
    case TIEPixelFormat::ie8p:
        break;
    }
}

// Where a bitmap's pixels are: what the negative reads of its source. The bitmap object may be
// moved while its rows are read (a reader hands it on); its buffers stay.
struct Pixels {
    const uint8_t* data = nullptr;
    size_t rowLen = 0;
    const uint8_t* alpha = nullptr; // null: none
    int width = 0, height = 0;
    TIEPixelFormat pf = TIEPixelFormat::ie24RGB;

    static Pixels Of(const TIEBitmap& b) {
        return {b.HasPixels() ? b.ScanLine(0) : nullptr,
                b.RowLen(),
                b.HasAlphaChannel() ? b.AlphaScanLine(0) : nullptr,
                b.Width(),
                b.Height(),
                b.PixelFormat()};
    }
    bool SameAs(const Pixels& o) const {
        return data == o.data && rowLen == o.rowLen && alpha == o.alpha && width == o.width &&
               height == o.height && pf == o.pf;
    }
    // Bytes of one row, pixels and alpha.
    int64_t RowBytes() const { return int64_t(rowLen) + (alpha ? width : 0); }
};

// dst row y = the negative of src row y; the row bytes past the pixels are left alone.
void NegateRowInto(const Pixels& src, TIEBitmap& dst, int y) {
    const int w = src.width;
    const uint8_t* from = src.data + size_t(y) * src.rowLen;
    uint8_t* to = dst.ScanLine(y);
    switch (src.pf) {
    case TIEPixelFormat::ie1g:
    case TIEPixelFormat::ie8g:
    case TIEPixelFormat::ie24RGB: {
        CopyFlipped(to, from, (size_t(w) * size_t(BitsPerPixel(src.pf)) + 7) / 8);
        break;
    }
    case TIEPixelFormat::ie32RGB:
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = from + 4 * x;
            uint8_t* q = to + 4 * x;
            q[0] = uint8_t(255 - p[0]);
            q[1] = uint8_t(255 - p[1]);
            q[2] = uint8_t(255 - p[2]);
            q[3] = p[3];
        }
        break;
    case TIEPixelFormat::ie8p:
        std::memcpy(to, from, size_t(w));
        break;
    }
    if (src.alpha) std::memcpy(dst.AlphaScanLine(y), src.alpha + size_t(y) * size_t(w), size_t(w));
}

// A bitmap of src's shape for its negative, with an alpha plane when src has one; its pixels
// not set.
TIEBitmap NegativeShape(const Pixels& src) {
    TIEBitmap dst;
    dst.Allocate(src.width, src.height, src.pf);
    if (src.alpha) dst.AddAlphaChannel();
    return dst;
}

bool HasShape(const TIEBitmap& b, const Pixels& src) {
    return b.Width() == src.width && b.Height() == src.height && b.PixelFormat() == src.pf &&
           b.HasAlphaChannel() == (src.alpha != nullptr);
}

// Rows [y0, y1) of dst: the negative of src's, shared across cores in bands of about 1 MiB.
void NegateRows(const Pixels& src, TIEBitmap& dst, int64_t y0, int64_t y1) {
    const int64_t rowsPerBand = std::max<int64_t>(1, (int64_t(1) << 20) / src.RowBytes());
    ParallelFor(y1 - y0, rowsPerBand, [&](int64_t b, int64_t e) {
        for (int64_t y = y0 + b; y < y0 + e; ++y)
            NegateRowInto(src, dst, int(y));
    });
}

// Rows [y0, y1) of dst as NegateRows makes them, on this thread alone, for a negative made
// beside a decoder and not read before the decode has ended: its bytes go to memory past the
// caches (where the pixel format is plain bytes), which they would otherwise crowd and slow the
// decoder with.
void NegateRowsAside(const Pixels& src, TIEBitmap& dst, int y0, int y1) {
#if defined(__SSE2__)
    if (src.pf == TIEPixelFormat::ie1g || src.pf == TIEPixelFormat::ie8g ||
        src.pf == TIEPixelFormat::ie24RGB) {
        const size_t n = (size_t(src.width) * size_t(BitsPerPixel(src.pf)) + 7) / 8;
        const __m128i ones = _mm_set1_epi8(char(0xFF));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* from = src.data + size_t(y) * src.rowLen;
            uint8_t* to = dst.ScanLine(y);
            size_t i = 0;
            for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 15) != 0; ++i)
                to[i] = uint8_t(~from[i]);
            for (; i + 16 <= n; i += 16)
                _mm_stream_si128(
                    reinterpret_cast<__m128i*>(to + i),
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)),
                                  ones));
            for (; i < n; ++i)
                to[i] = uint8_t(~from[i]);
            if (src.alpha)
                std::memcpy(dst.AlphaScanLine(y), src.alpha + size_t(y) * size_t(src.width),
                            size_t(src.width));
        }
        // The streamed bytes are in memory before the lock that publishes them is let go.
        _mm_sfence();
        return;
    }
#endif
    for (int y = y0; y < y1; ++y)
        NegateRowInto(src, dst, y);
}

// Rows [from, height) of dst, in chunks of about 16 MiB; progress and cancellation between
// chunks, on this thread.
void NegateRest(const Pixels& src, TIEBitmap& dst, int64_t from, TProgress* progress) {
    const int64_t h = src.height;
    const int64_t rowsPerChunk = std::max<int64_t>(1, (int64_t(16) << 20) / src.RowBytes());
    for (int64_t y0 = from; y0 < h; y0 += rowsPerChunk) {
        const int64_t n = std::min<int64_t>(rowsPerChunk, h - y0);
        NegateRows(src, dst, y0, y0 + n);
        if (progress) progress->Rows(y0 + n, h);
    }
}

} // namespace

TIEBitmap NegativeCopy(const TIEBitmap& src, TProgress* progress) {
    const Pixels pixels = Pixels::Of(src);
    TIEBitmap dst = NegativeShape(pixels);
    dst.Palette() = src.Palette();
    if (src.PixelFormat() == TIEPixelFormat::ie8p)
        for (TRGB24& c : dst.Palette())
            c = TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
    if (src.HasPixels()) NegateRest(pixels, dst, 0, progress);
    return dst;
}

// What the decoding thread and the negative's thread share, under m. Rows [0, told) of
// source are final; the thread has made rows [0, done) of negative.
struct TNegativeAlongside::Shared {
    std::mutex m;
    std::condition_variable cv;
    Pixels source; // data null: none (or given up)
    TIEBitmap negative;
    int told = 0, done = 0;
    bool busy = false; // the thread is reading source outside the lock
    bool stop = false;
    std::thread thread;
    // The decoding thread's own, without the lock: the source and rows it last told the
    // thread of (data null: the next report takes the lock).
    Pixels toldSource;
    int toldRows = 0;
};

namespace {

// Final rows are passed on once about this many bytes of them have come together (a reader
// reports a few rows at a time; every report would cost a wake of the thread), or the last.
constexpr int64_t kTellBytes = int64_t(1) << 20;

} // namespace

TNegativeAlongside::TNegativeAlongside() : shared_(new Shared) {}

TNegativeAlongside::~TNegativeAlongside() {
    if (!shared_->thread.joinable()) return;
    {
        const std::lock_guard lock(shared_->m);
        shared_->stop = true;
    }
    shared_->cv.notify_all();
    shared_->thread.join();
}

void TNegativeAlongside::Work() {
    Shared& s = *shared_;
    std::unique_lock lock(s.m);
    while (true) {
        s.cv.wait(lock, [&] { return s.stop || (s.source.data && s.done < s.told); });
        if (s.stop) return;
        const Pixels src = s.source;
        const int from = s.done, to = s.told;
        s.busy = true;
        lock.unlock();
        bool ok = true;
        try {
            // The negative's buffer is made here, off the decoding thread, with its pages
            // faulted across cores: where a page fault is slow (a virtual machine's first
            // touch of its memory), faulting a gigapixel negative on this thread alone took
            // as long as the whole decode, and the Open waited for it.
            if (!HasShape(s.negative, src)) s.negative = NegativeShape(src);
            NegateRowsAside(src, s.negative, from, to);
        } catch (...) { // no memory for it
            ok = false;
        }
        lock.lock();
        s.busy = false;
        if (ok) {
            s.done = to;
        } else {
            s.negative.Clear();
            s.source = Pixels{};
        }
        s.cv.notify_all();
    }
}

void TNegativeAlongside::Rows(const TIEBitmap* bitmap, int rows) noexcept {
    Shared& s = *shared_;
    // Rows of the bitmap told of last, not yet many nor the last: Take makes what the thread
    // was not told of.
    if (bitmap && s.toldSource.data && rows < s.toldSource.height &&
        int64_t(rows - s.toldRows) * s.toldSource.RowBytes() < kTellBytes &&
        s.toldSource.SameAs(Pixels::Of(*bitmap)))
        return;
    s.toldSource = Pixels{};
    std::unique_lock lock(s.m);
    const bool usable =
        bitmap && bitmap->HasPixels() && bitmap->PixelFormat() != TIEPixelFormat::ie8p;
    const Pixels told = usable ? Pixels::Of(*bitmap) : Pixels{};
    if (s.source.data && !s.source.SameAs(told)) {
        // Another bitmap, or none: the last one may go once the thread has let it be.
        s.cv.wait(lock, [&] { return !s.busy; });
        s.source = Pixels{};
        s.told = s.done = 0;
    }
    if (!usable) return;
    if (!s.source.data) {
        s.source = told;
        s.told = s.done = 0;
    }
    s.told = std::clamp(rows, s.told, told.height);
    if (!s.thread.joinable()) {
        try {
            s.thread = std::thread([this] { Work(); });
        } catch (...) {
            s.source = Pixels{};
            return;
        }
    }
    s.toldSource = told;
    s.toldRows = s.told;
    lock.unlock();
    s.cv.notify_all();
}

TIEBitmap TNegativeAlongside::Take(const TIEBitmap& decoded, TProgress* progress) {
    Shared& s = *shared_;
    s.toldSource = Pixels{};
    std::unique_lock lock(s.m);
    // What was told is being made; the rest is made here.
    s.cv.wait(lock, [&] { return !s.busy && (!s.source.data || s.done == s.told); });
    const Pixels pixels = Pixels::Of(decoded);
    if (!s.source.data || !s.source.SameAs(pixels) || !HasShape(s.negative, pixels)) {
        lock.unlock();
        return NegativeCopy(decoded, progress);
    }
    const int done = s.done;
    TIEBitmap negative = std::move(s.negative);
    s.negative.Clear();
    s.source = Pixels{};
    s.told = s.done = 0;
    lock.unlock();
    NegateRest(pixels, negative, done, progress);
    negative.Palette() = decoded.Palette();
    return negative;
}

void NegativeBitmap(TIEBitmap& bmp) {
    if (bmp.PixelFormat() == TIEPixelFormat::ie8p) {
        for (TRGB24& c : bmp.Palette())
            c = TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
        return;
    }
    if (!bmp.HasPixels()) return;
    const int w = bmp.Width();
    // Rows are independent: bands of about 1 MiB go to several cores.
    const int64_t rowsPerBand = std::max<int64_t>(1, (int64_t(1) << 20) / int64_t(bmp.RowLen()));
    ParallelFor(bmp.Height(), rowsPerBand, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y)
            NegateRow(bmp, int(y), w);
    });
}
