#include "Orientation.h"

#include "Parallel.h"
#include "Progress.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Where output pixel (x, y) of an ow x oh image comes from in the stored w x h one.
struct Source {
    int orientation, w, h;
    std::pair<int, int> operator()(int x, int y) const {
        switch (orientation) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {y, h - 1 - x};
        case 7:
            return {w - 1 - y, h - 1 - x};
        case 8:
            return {w - 1 - y, x};
        default:
            return {x, y};
        }
    }
};

size_t BytesPerPixel(TIEPixelFormat pf) {
    return size_t(BitsPerPixel(pf) / 8);
}

// Fills the ow x oh plane at to (rows toStride apart) from the stored plane at from, whose
// pixels are n bytes each (n = 0: one bit each, most significant bit leftmost). Stops early
// once cancel says so.
void Remap(const Source& src, const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride,
           int ow, int oh, size_t n, const TCancelPoint& cancel) {
    ParallelFor(oh, 16, [&](int64_t y0, int64_t y1) {
        for (int y = int(y0); y < int(y1) && !cancel.Stop(); ++y) {
            uint8_t* out = to + size_t(y) * toStride;
            if (n == 0) std::memset(out, 0, toStride);
            for (int x = 0; x < ow; ++x) {
                const auto [sx, sy] = src(x, y);
                const uint8_t* in = from + size_t(sy) * fromStride;
                if (n == 0) {
                    if (in[sx >> 3] & (0x80 >> (sx & 7))) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
                } else {
                    std::memcpy(out + size_t(x) * n, in + size_t(sx) * n, n);
                }
            }
        }
    });
}

// Mirrors left to right in place, row by row (each row through a copy of itself).
void MirrorRows(uint8_t* plane, size_t stride, int w, int h, size_t n, const TCancelPoint& cancel) {
    ParallelFor(h, 16, [&](int64_t y0, int64_t y1) {
        std::vector<uint8_t> copy(stride);
        const Source mirror{2, w, h};
        for (int y = int(y0); y < int(y1) && !cancel.Stop(); ++y) {
            uint8_t* row = plane + size_t(y) * stride;
            std::memcpy(copy.data(), row, stride);
            Remap(mirror, copy.data(), stride, row, stride, w, 1, n, cancel);
        }
    });
}

void SwapRows(uint8_t* plane, size_t stride, int h, const TCancelPoint& cancel) {
    std::vector<uint8_t> t(stride);
    for (int y = 0; y < h / 2 && !cancel.Stop(); ++y) {
        uint8_t* a = plane + size_t(y) * stride;
        uint8_t* b = plane + size_t(h - 1 - y) * stride;
        std::memcpy(t.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, t.data(), stride);
    }
}

// In place for one plane: 2, 3 and 4.
void Flip(int orientation, uint8_t* plane, size_t stride, int w, int h, size_t n,
          const TCancelPoint& cancel) {
    if (orientation == 2 || orientation == 3) MirrorRows(plane, stride, w, h, n, cancel);
    if (orientation == 3 || orientation == 4) SwapRows(plane, stride, h, cancel);
}

} // namespace

void ApplyOrientation(TIEBitmap& bmp, int orientation) {
    if (!IsOrientation(orientation) || orientation == 1 || !bmp.HasPixels()) return;
    const int w = bmp.Width(), h = bmp.Height();
    const size_t n = BytesPerPixel(bmp.PixelFormat());
    // Cancelled half way, the image is of no use: Check throws before anyone sees it.
    const TCancelPoint cancel;
    if (!SwapsSides(orientation)) {
        Flip(orientation, bmp.ScanLine(0), bmp.RowLen(), w, h, n, cancel);
        if (bmp.HasAlphaChannel())
            Flip(orientation, bmp.AlphaScanLine(0), size_t(w), w, h, 1, cancel);
        if (bmp.HasPrecise())
            Flip(orientation, bmp.PreciseRow(0), bmp.PreciseRowBytes(), w, h,
                 size_t(bmp.PreciseChannels()) * SampleBytes(bmp.SampleDepth()), cancel);
        cancel.Check();
        return;
    }
    const Source src{orientation, w, h};
    TIEBitmap turned(h, w, bmp.PixelFormat());
    turned.Palette() = bmp.Palette();
    Remap(src, bmp.ScanLine(0), bmp.RowLen(), turned.ScanLine(0), turned.RowLen(), h, w, n, cancel);
    if (bmp.HasAlphaChannel()) {
        turned.AddAlphaChannel();
        Remap(src, bmp.AlphaScanLine(0), size_t(w), turned.AlphaScanLine(0), size_t(h), h, w, 1,
              cancel);
    }
    if (bmp.HasPrecise()) {
        turned.AddPrecise(bmp.SampleDepth(), bmp.PreciseChannels());
        Remap(src, bmp.PreciseRow(0), bmp.PreciseRowBytes(), turned.PreciseRow(0),
              turned.PreciseRowBytes(), h, w,
              size_t(bmp.PreciseChannels()) * SampleBytes(bmp.SampleDepth()), cancel);
    }
    cancel.Check();
    bmp = std::move(turned);
}
