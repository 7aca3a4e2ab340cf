#include "Bitmap.h"

#include "Parallel.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

TBitmap::TBitmap() : canvas_(*this) {}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0)
        throw EIEError("A bitmap cannot be " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels: sizes must not be negative.");
    if (width == width_ && height == height_) return;

    const int64_t rowBytes = (int64_t(width) * 3 + 3) & ~int64_t(3);
    if (rowBytes > INT_MAX) throw std::bad_alloc();
    const uint64_t total = uint64_t(rowBytes) * uint64_t(height);
    if (total > SIZE_MAX / 2) throw std::bad_alloc();

    // Growing needs a new buffer; shrinking keeps the old one, so a cache that is resized
    // back and forth does not reallocate every time.
    if (total > capacity_) {
        data_ = NewPixelBuffer(size_t(total));
        capacity_ = size_t(total);
    }
    width_ = width;
    height_ = height;
    rowBytes_ = int(rowBytes);
}

void TBitmap::Fill(TRGB24 c) {
    if (width_ <= 0 || height_ <= 0) return;
    uint8_t* first = ScanLine(0);
    for (int x = 0; x < width_; ++x) {
        first[3 * x] = c.b;
        first[3 * x + 1] = c.g;
        first[3 * x + 2] = c.r;
    }
    for (int y = 1; y < height_; ++y)
        std::memcpy(ScanLine(y), first, size_t(width_) * 3);
}

namespace {

// The offsets k of the run [0, n) for which both start + k lie inside [0, limit) for each of
// the two (start, limit) pairs; begin >= end means none.
void ClipRun(int64_t n, int64_t startA, int64_t limitA, int64_t startB, int64_t limitB,
             int64_t& begin, int64_t& end) {
    begin = std::max({int64_t(0), -startA, -startB});
    end = std::min({n, limitA - startA, limitB - startB});
}

} // namespace

void TCanvas::CopyRect(const TRect& Dest, TCanvas& Canvas, const TRect& Source) {
    TBitmap& dst = owner_;
    const TBitmap& src = Canvas.owner_;
    // Sizes are expected equal; taking the smaller keeps both rectangles honoured if not.
    const int64_t w =
        std::min(int64_t(Dest.Right) - Dest.Left, int64_t(Source.Right) - Source.Left);
    const int64_t h =
        std::min(int64_t(Dest.Bottom) - Dest.Top, int64_t(Source.Bottom) - Source.Top);
    if (w <= 0 || h <= 0) return;

    int64_t x0, x1, y0, y1;
    ClipRun(w, Source.Left, src.Width(), Dest.Left, dst.Width(), x0, x1);
    ClipRun(h, Source.Top, src.Height(), Dest.Top, dst.Height(), y0, y1);
    if (x0 >= x1 || y0 >= y1) return;

    const size_t bytes = size_t(x1 - x0) * 3;
    const int sx = int(Source.Left + x0), dx = int(Dest.Left + x0);
    // Copying within one bitmap may overlap: walk rows so that no source row is overwritten
    // before it is read.
    const auto copyRow = [&](int64_t j) {
        std::memmove(dst.ScanLine(int(Dest.Top + j)) + 3 * size_t(dx),
                     src.ScanLine(int(Source.Top + j)) + 3 * size_t(sx), bytes);
    };
    if (&dst == &src) {
        const bool upward = Dest.Top > Source.Top;
        for (int64_t k = 0; k < y1 - y0; ++k)
            copyRow(upward ? y1 - 1 - k : y0 + k);
        return;
    }
    // Two bitmaps: rows are independent, so bands of them can go to several cores.
    ParallelFor(y1 - y0, RowsPerBand(int64_t(bytes)), [&](int64_t b, int64_t e) {
        for (int64_t j = y0 + b; j < y0 + e; ++j)
            copyRow(j);
    });
}
