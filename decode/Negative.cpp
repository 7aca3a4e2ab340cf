#include "Negative.h"

#include "Parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// 255 - v is v with every bit flipped: eight bytes at a time, then the rest one by one.
void FlipBytes(uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        v = ~v;
        std::memcpy(p + i, &v, 8);
    }
    for (; i < n; ++i)
        p[i] = uint8_t(~p[i]);
}

void NegateRow(TIEBitmap& bmp, int y, int w) {
    uint8_t* row = bmp.ScanLine(y);
    switch (bmp.PixelFormat()) {
    case TIEPixelFormat::ie1g:
        FlipBytes(row, size_t(w + 7) / 8);
        break;
    case TIEPixelFormat::ie8g:
        FlipBytes(row, size_t(w));
        break;
    case TIEPixelFormat::ie24RGB:
        FlipBytes(row, 3 * size_t(w));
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

// dst row y = the negative of src row y; the row bytes past the pixels are left alone.
void NegateRowInto(const TIEBitmap& src, TIEBitmap& dst, int y, int w) {
    const uint8_t* from = src.ScanLine(y);
    uint8_t* to = dst.ScanLine(y);
    switch (src.PixelFormat()) {
    case TIEPixelFormat::ie1g:
    case TIEPixelFormat::ie8g:
    case TIEPixelFormat::ie24RGB: {
        const size_t n = (size_t(w) * size_t(BitsPerPixel(src.PixelFormat())) + 7) / 8;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, from + i, 8);
            v = ~v;
            std::memcpy(to + i, &v, 8);
        }
        for (; i < n; ++i)
            to[i] = uint8_t(~from[i]);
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
    if (src.HasAlphaChannel()) std::memcpy(dst.AlphaScanLine(y), src.AlphaScanLine(y), size_t(w));
}

// A bitmap of src's shape for its negative: alpha plane and palette (negated) set, pixels not.
TIEBitmap NegativeShape(const TIEBitmap& src) {
    TIEBitmap dst(src.Width(), src.Height(), src.PixelFormat());
    if (src.HasAlphaChannel()) dst.AddAlphaChannel();
    dst.Palette() = src.Palette();
    if (src.PixelFormat() == TIEPixelFormat::ie8p)
        for (TRGB24& c : dst.Palette())
            c = TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
    return dst;
}

// Bytes of one row, pixels and alpha.
int64_t RowBytes(const TIEBitmap& bmp) {
    return int64_t(bmp.RowLen()) + (bmp.HasAlphaChannel() ? bmp.Width() : 0);
}

// Rows [y0, y1) of dst: the negative of src's, shared across cores in bands of about 1 MiB.
void NegateRows(const TIEBitmap& src, TIEBitmap& dst, int64_t y0, int64_t y1) {
    const int64_t rowsPerBand = std::max<int64_t>(1, (int64_t(1) << 20) / RowBytes(src));
    ParallelFor(y1 - y0, rowsPerBand, [&](int64_t b, int64_t e) {
        for (int64_t y = y0 + b; y < y0 + e; ++y)
            NegateRowInto(src, dst, int(y), src.Width());
    });
}

// Rows [from, height) of dst, in chunks of about 16 MiB; progress and cancellation between
// chunks, on this thread.
void NegateRest(const TIEBitmap& src, TIEBitmap& dst, int64_t from, TProgress* progress) {
    const int64_t h = src.Height();
    const int64_t rowsPerChunk = std::max<int64_t>(1, (int64_t(16) << 20) / RowBytes(src));
    for (int64_t y0 = from; y0 < h; y0 += rowsPerChunk) {
        const int64_t n = std::min<int64_t>(rowsPerChunk, h - y0);
        NegateRows(src, dst, y0, y0 + n);
        if (progress) progress->Rows(y0 + n, h);
    }
}

} // namespace

TIEBitmap NegativeCopy(const TIEBitmap& src, TProgress* progress) {
    TIEBitmap dst = NegativeShape(src);
    if (src.HasPixels()) NegateRest(src, dst, 0, progress);
    return dst;
}

TNegativeAlongside::TNegativeAlongside() : process_(::getpid()) {}

bool TNegativeAlongside::Matches(const TIEBitmap& bmp) const {
    return pixels_ && bmp.HasPixels() && bmp.ScanLine(0) == pixels_ &&
           negative_.Width() == bmp.Width() && negative_.Height() == bmp.Height() &&
           negative_.PixelFormat() == bmp.PixelFormat() &&
           negative_.HasAlphaChannel() == bmp.HasAlphaChannel();
}

void TNegativeAlongside::Rows(const TIEBitmap* bitmap, int rows) noexcept {
    // A decoder process forked from the load tells its own copy of this object: nothing of
    // its work reaches the load.
    if (::getpid() != process_) return;
    if (!bitmap || !bitmap->HasPixels() || bitmap->PixelFormat() == TIEPixelFormat::ie8p) {
        pixels_ = nullptr;
        return;
    }
    if (!Matches(*bitmap)) {
        pixels_ = nullptr;
        done_ = 0;
        try {
            if (negative_.Width() != bitmap->Width() || negative_.Height() != bitmap->Height() ||
                negative_.PixelFormat() != bitmap->PixelFormat() ||
                negative_.HasAlphaChannel() != bitmap->HasAlphaChannel())
                negative_ = NegativeShape(*bitmap);
        } catch (const std::bad_alloc&) {
            negative_.Clear();
            return;
        }
        pixels_ = bitmap->ScanLine(0);
    }
    const int upTo = std::clamp(rows, done_, bitmap->Height());
    try {
        NegateRows(*bitmap, negative_, done_, upTo);
    } catch (...) { // the cores' threads could not be started
        pixels_ = nullptr;
        return;
    }
    done_ = upTo;
}

TIEBitmap TNegativeAlongside::Take(const TIEBitmap& decoded, TProgress* progress) {
    if (!Matches(decoded)) return NegativeCopy(decoded, progress);
    NegateRest(decoded, negative_, done_, progress);
    negative_.Palette() = decoded.Palette();
    pixels_ = nullptr;
    done_ = 0;
    return std::move(negative_);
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
