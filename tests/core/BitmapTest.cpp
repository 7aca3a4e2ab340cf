// TBitmap storage, TCanvas::CopyRect clipping, and SwapRedBlue's rows between byte orders.
#include "Bitmap.h"
#include "PixelOps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Source pixel (x, y) holds (x + 1, y + 1, 0xAA), so a copied pixel tells where it came from.
void FillCoords(TBitmap& b) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            // Each row is addressed through ScanLine() because rows may end in padding bytes;
            // within a row a pixel takes three bytes.
            uint8_t* p = b.ScanLine(y) + 3 * x;
            // The cast would wrap from x = 255 on. The largest bitmap filled here is 8 x 6, so
            // every pixel keeps its own value.
            p[0] = uint8_t(x + 1);
            p[1] = uint8_t(y + 1);
            p[2] = 0xAA;
        }
}

// Cannot be mistaken for a copied pixel, whose third value is 0xAA.
const TRGB24 kUntouched{7, 7, 7};

// Rectangles are left, top, right, bottom, with right and bottom exclusive. The area in copied is
// given in destination coordinates, after clipping to both bitmaps.
struct CopyCase {
    const char* name;
    TRect dest, source;
    TRect copied; // destination pixels expected to change (empty: none)
};

// Source 4 x 3, destination 5 x 4.
const CopyCase kCopyCases[] = {
    {"whole source", {0, 0, 4, 3}, {0, 0, 4, 3}, {0, 0, 4, 3}},
    {"offset inside both", {1, 1, 4, 3}, {0, 0, 3, 2}, {1, 1, 4, 3}},
    {"negative destination offset", {-2, -1, 2, 2}, {0, 0, 4, 3}, {0, 0, 2, 2}},
    {"negative source offset", {0, 0, 4, 3}, {-1, -2, 3, 1}, {1, 2, 4, 3}},
    {"partly outside both, bottom right", {3, 2, 7, 6}, {2, 1, 6, 5}, {3, 2, 5, 4}},
    {"source beyond right, destination beyond left", {-1, 0, 3, 3}, {2, 0, 6, 3}, {0, 0, 1, 3}},
    {"destination entirely right of bitmap", {5, 0, 9, 3}, {0, 0, 4, 3}, {}},
    {"source entirely right of bitmap", {0, 0, 4, 3}, {4, 0, 8, 3}, {}},
    {"zero width", {1, 1, 1, 3}, {0, 0, 0, 2}, {}},
    {"zero height", {0, 2, 4, 2}, {0, 1, 4, 1}, {}},
    {"negative width", {3, 0, 1, 2}, {3, 0, 1, 2}, {}},
};

TEST(CopyRect, ClipsToBothBitmaps) {
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        TBitmap src, dst;
        src.SetSize(4, 3);
        FillCoords(src);
        dst.SetSize(5, 4);
        dst.Fill(kUntouched);
        dst.Canvas().CopyRect(c.dest, src.Canvas(), c.source);
        for (int y = 0; y < dst.Height(); ++y)
            for (int x = 0; x < dst.Width(); ++x) {
                SCOPED_TRACE(testing::Message() << "destination pixel " << x << "," << y);
                // An empty area {} is 0, 0, 0, 0 and contains no pixel, so those cases require the
                // whole destination to stay untouched.
                const bool copied = x >= c.copied.Left && x < c.copied.Right && y >= c.copied.Top &&
                                    y < c.copied.Bottom;
                if (!copied) {
                    EXPECT_EQ(dst.Pixel(x, y), kUntouched);
                    continue;
                }
                // Maps back to the source by the unclipped rectangles, since clipping must not
                // shift the picture. For "negative source offset", destination (1, 2) comes from
                // source (1 - 1, 2 - 2) = (0, 0), which holds (1, 1, 0xAA).
                const int sx = x - c.dest.Left + c.source.Left;
                const int sy = y - c.dest.Top + c.source.Top;
                EXPECT_EQ(dst.Pixel(x, y), (TRGB24{uint8_t(sx + 1), uint8_t(sy + 1), 0xAA}));
            }
    }
}

TEST(CopyRect, OverlappingCopyWithinOneBitmapReadsOriginalPixels) {
    TBitmap b;
    b.SetSize(3, 4);
    FillCoords(b);
    // Move rows 0..2 down by one and columns right by one: every copied pixel must come from
    // the bitmap as it was before the copy.
    b.Canvas().CopyRect({1, 1, 3, 4}, b.Canvas(), {0, 0, 2, 3});
    // Pixel (x, y) comes from (x - 1, y - 1), which held (x, y, 0xAA). Copying rows from the top
    // down would overwrite row 1 before it is read for row 2.
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 3; ++x)
            EXPECT_EQ(b.Pixel(x, y), (TRGB24{uint8_t(x), uint8_t(y), 0xAA})) << x << "," << y;
    EXPECT_EQ(b.Pixel(0, 3), (TRGB24{1, 4, 0xAA}));
}

// A row takes three bytes per pixel, rounded up to a multiple of four: width 5 needs 15 and gets
// 16, width 7 needs 21 and gets 24.
TEST(TBitmapStorage, RowsArePaddedToFourBytes) {
    const struct {
        int width, rowBytes;
    } cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {7, 24}};
    for (const auto& c : cases) {
        TBitmap b;
        b.SetSize(c.width, 2);
        EXPECT_EQ(b.RowBytes(), c.rowBytes) << "width " << c.width;
        EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
    }
}

TEST(TBitmapStorage, SameSizeKeepsContentsAndShrinkingReusesTheBuffer) {
    TBitmap b;
    b.SetSize(8, 6);
    FillCoords(b);
    // The address is kept to show that no new buffer is allocated while the size stays within 8 x
    // 6.
    const uint8_t* bits = b.Bits();
    b.SetSize(8, 6);
    EXPECT_EQ(b.Bits(), bits);
    EXPECT_EQ(b.Pixel(7, 5), (TRGB24{8, 6, 0xAA}));

    b.SetSize(3, 2);
    EXPECT_EQ(b.Bits(), bits);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    b.SetSize(8, 6); // back within the capacity already held
    EXPECT_EQ(b.Bits(), bits);

    // Larger than anything held so far, so the address may change and is not compared. Writing and
    // reading the last pixel checks the new size.
    b.SetSize(20, 20);
    b.Fill({1, 2, 3});
    EXPECT_EQ(b.Pixel(19, 19), (TRGB24{1, 2, 3}));
}

TEST(TBitmapStorage, NegativeSizeIsRefusedAndChangesNothing) {
    TBitmap b;
    b.SetSize(2, 2);
    b.Fill({9, 9, 9});
    // Width and height are tried separately. Both calls must throw before any member changes, as
    // the checks below show.
    EXPECT_THROW(b.SetSize(-1, 2), EIEError);
    EXPECT_THROW(b.SetSize(2, -5), EIEError);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Pixel(1, 1), (TRGB24{9, 9, 9}));
}

TEST(TBitmapStorage, EmptyBitmapFillsAndCopiesNothing) {
    TBitmap empty, other;
    other.SetSize(2, 2);
    other.Fill(kUntouched);
    // An empty bitmap is used for filling, as a source and as a destination. Clipping leaves
    // nothing to copy either way, so the other bitmap keeps its pixels.
    empty.SetSize(0, 0);
    empty.Fill({1, 1, 1});
    other.Canvas().CopyRect({0, 0, 2, 2}, empty.Canvas(), {0, 0, 2, 2});
    empty.Canvas().CopyRect({0, 0, 2, 2}, other.Canvas(), {0, 0, 2, 2});
    EXPECT_EQ(other.Pixel(0, 0), kUntouched);
}

TEST(SwapRedBlue, FirstAndThirdBytesSwappedAndAlphaTakenFromTheFourth) {
    const struct {
        const char* name;
        size_t step;
        bool alpha;
        std::vector<uint8_t> from, to, alphas;
    } cases[] = {
        {"three bytes a pixel", 3, false, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, {}},
        {"four, with alpha", 4, true, {1, 2, 3, 40, 5, 6, 7, 80}, {3, 2, 1, 7, 6, 5}, {40, 80}},
        {"four, the fourth left", 4, false, {1, 2, 3, 40, 5, 6, 7, 80}, {3, 2, 1, 7, 6, 5}, {}},
        {"five, with alpha",
         5,
         true,
         {1, 2, 3, 40, 9, 5, 6, 7, 80, 9},
         {3, 2, 1, 7, 6, 5},
         {40, 80}},
        {"no pixels", 4, true, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = c.from.size() / c.step;
        // One pixel more than written, which must keep its bytes.
        std::vector<uint8_t> to(3 * n + 3, 0xEE), alphas(n + 1, 0xEE);
        SwapRedBlue(c.from.data(), c.step, to.data(), n, c.alpha ? alphas.data() : nullptr);
        EXPECT_EQ(std::vector<uint8_t>(to.begin(), to.end() - 3), c.to);
        EXPECT_EQ(std::vector<uint8_t>(to.end() - 3, to.end()), std::vector<uint8_t>(3, 0xEE));
        std::vector<uint8_t> wantAlphas = c.alpha ? c.alphas : std::vector<uint8_t>(n, 0xEE);
        wantAlphas.push_back(0xEE);
        EXPECT_EQ(alphas, wantAlphas);
    }
}

} // namespace
