// TIEBitmap storage: allocation, deep copies and moves.
#include "IEBitmap.h"

#include <gtest/gtest.h>

namespace {

// Checks how TIEBitmap lays out, copies and hands over its storage: the pixel rows, the palette
// and the optional alpha channel. The tests write through ScanLine, Palette and AlphaScanLine and
// read back through the same calls or through Pixel, which turns grey values and palette indices
// into colours. Copies must be independent in both directions, while moves must pass on the same
// buffer and leave the source empty. This helper checks that the palette is the default one, where
// entry i is the grey (i, i, i).
void ExpectGreyRamp(const TIEBitmap& b) {
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(b.Palette()[i], (TRGB24{uint8_t(i), uint8_t(i), uint8_t(i)})) << "entry " << i;
}

TEST(TIEBitmapStorage, RowLengthIsPaddedToFourBytesInEveryFormat) {
    // Row lengths round up to a multiple of four bytes. 33 one-bit pixels need 5 bytes and take 8;
    // five 24-bit pixels need 15 and take 16.
    const struct {
        TIEPixelFormat pf;
        int width;
        size_t rowLen;
        int bits;
    } cases[] = {
        {TIEPixelFormat::ie1g, 1, 4, 1},      {TIEPixelFormat::ie1g, 32, 4, 1},
        {TIEPixelFormat::ie1g, 33, 8, 1},     {TIEPixelFormat::ie8g, 5, 8, 8},
        {TIEPixelFormat::ie8p, 4, 4, 8},      {TIEPixelFormat::ie24RGB, 1, 4, 24},
        {TIEPixelFormat::ie24RGB, 5, 16, 24}, {TIEPixelFormat::ie32RGB, 3, 12, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " width " << c.width);
        TIEBitmap b(c.width, 2, c.pf);
        EXPECT_EQ(b.RowLen(), c.rowLen);
        EXPECT_EQ(BitsPerPixel(c.pf), c.bits);
        // Row 1 lies exactly one row length above row 0 in memory, so rows are stored top down
        // without gaps.
        EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), std::ptrdiff_t(c.rowLen));
    }
}

TEST(TIEBitmapStorage, DefaultIsEmpty24Bit) {
    TIEBitmap b;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.PixelFormat(), TIEPixelFormat::ie24RGB);
    EXPECT_FALSE(b.HasPixels());
    EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(TIEBitmapStorage, AllocateRemovesAlphaAndResetsPalette) {
    TIEBitmap b(2, 2, TIEPixelFormat::ie8p);
    b.AddAlphaChannel(7);
    EXPECT_EQ(b.AlphaScanLine(1)[1], 7);
    // Spoils one entry of the grey ramp, so that the check after Allocate can tell a reset palette
    // from one left alone.
    b.Palette()[3] = {1, 2, 3};
    b.Allocate(3, 1, TIEPixelFormat::ie8p);
    EXPECT_FALSE(b.HasAlphaChannel());
    ExpectGreyRamp(b);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 1);

    // A width of zero is accepted, unlike a negative one, and gives a bitmap without pixels.
    b.Allocate(0, 5, TIEPixelFormat::ie24RGB);
    EXPECT_FALSE(b.HasPixels());
    b.Clear();
    EXPECT_EQ(b.Height(), 0);
}

TEST(TIEBitmapStorage, NegativeSizeIsRefusedAndChangesNothing) {
    TIEBitmap b(2, 1, TIEPixelFormat::ie8g);
    b.ScanLine(0)[1] = 42;
    // The size has to be checked before the old storage is touched, since width, format and pixels
    // must all survive the exception.
    EXPECT_THROW(b.Allocate(-1, 1, TIEPixelFormat::ie24RGB), EIEError);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelFormat(), TIEPixelFormat::ie8g);
    EXPECT_EQ(b.Pixel(1, 0), (TRGB24{42, 42, 42}));
}

TEST(TIEBitmapAssign, CopiesEverythingAndSharesNothing) {
    TIEBitmap src(3, 2, TIEPixelFormat::ie8p);
    // Stores y * 3 + x, so pixel (1, 1) holds index 4, the entry that gets its own colour below.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.ScanLine(y)[x] = uint8_t(y * 3 + x);
    src.Palette()[4] = {9, 8, 7};
    // Without an argument the channel starts at 255, which the untouched alpha at (0, 0) confirms
    // after the copy.
    src.AddAlphaChannel();
    src.AlphaScanLine(1)[1] = 33;

    // Starts with another size and format and no alpha, so a property that Assign forgot would
    // show.
    TIEBitmap dst(1, 1, TIEPixelFormat::ie24RGB);
    dst.Assign(src);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.Height(), 2);
    EXPECT_EQ(dst.PixelFormat(), TIEPixelFormat::ie8p);
    EXPECT_EQ(dst.Pixel(1, 1), (TRGB24{9, 8, 7}));
    ASSERT_TRUE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.AlphaScanLine(1)[1], 33);
    EXPECT_EQ(dst.AlphaScanLine(0)[0], 255);

    // Later changes to either side stay on that side.
    src.ScanLine(1)[1] = 0;
    src.Palette()[4] = {0, 0, 0};
    src.AlphaScanLine(1)[1] = 0;
    EXPECT_NE(dst.ScanLine(0), src.ScanLine(0));
    EXPECT_EQ(dst.ScanLine(1)[1], 4);
    EXPECT_EQ(dst.Palette()[4], (TRGB24{9, 8, 7}));
    EXPECT_EQ(dst.AlphaScanLine(1)[1], 33);
    // The other direction: writing to the copy must not reach the source, whose first index is
    // still 0.
    dst.ScanLine(0)[0] = 99;
    EXPECT_EQ(src.ScanLine(0)[0], 0);
}

TEST(TIEBitmapAssign, RemovesAlphaWhenTheSourceHasNone) {
    TIEBitmap src(2, 2, TIEPixelFormat::ie24RGB);
    TIEBitmap dst(2, 2, TIEPixelFormat::ie24RGB);
    // Gives the target an alpha channel that Assign must drop; left in place, it would belong to
    // the old picture.
    dst.AddAlphaChannel();
    dst.Assign(src);
    EXPECT_FALSE(dst.HasAlphaChannel());
}

TEST(TIEBitmapAssign, FromEmptyGivesEmptyAndSelfAssignKeepsPixels) {
    TIEBitmap empty;
    TIEBitmap b(2, 2, TIEPixelFormat::ie8g);
    b.ScanLine(1)[1] = 5;
    // Freeing or clearing the target before copying would destroy the source here, as both are the
    // same object.
    b.Assign(b);
    EXPECT_EQ(b.Pixel(1, 1), (TRGB24{5, 5, 5}));
    b.Assign(empty);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_FALSE(b.HasPixels());
}

TEST(TIEBitmapMove, TakesThePixelsAndLeavesTheSourceEmpty) {
    TIEBitmap a(2, 1, TIEPixelFormat::ie24RGB);
    a.AddAlphaChannel(9);
    // Remembers the buffer's address. Finding it again after both moves proves that the pixels
    // were handed over and not copied.
    const uint8_t* bits = a.ScanLine(0);
    TIEBitmap b(std::move(a));
    EXPECT_EQ(b.ScanLine(0), bits);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(a.Width(), 0); // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_FALSE(a.HasPixels());
    EXPECT_FALSE(a.HasAlphaChannel());

    TIEBitmap c;
    // Move assignment must do the same as the move constructor, and the alpha value 9 has to
    // survive both steps.
    c = std::move(b);
    EXPECT_EQ(c.ScanLine(0), bits);
    EXPECT_EQ(c.AlphaScanLine(0)[1], 9);
    EXPECT_FALSE(b.HasPixels()); // NOLINT(bugprone-use-after-move)
}

} // namespace
