// The negative in every pixel format.
#include "Negative.h"
#include "IEBitmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct NegCase {
    const char* name;
    TIEPixelFormat pf;
    int width;
    std::vector<uint8_t> before, after; // the first row's pixel bytes
};

const NegCase kCases[] = {
    {"1-bit: every bit",
     TIEPixelFormat::ie1g,
     10,
     {0b10100000, 0b11000000},
     {0b01011111, 0b00111111}},
    {"8-bit grey", TIEPixelFormat::ie8g, 3, {0, 100, 255}, {255, 155, 0}},
    {"24-bit", TIEPixelFormat::ie24RGB, 2, {0, 1, 2, 253, 254, 255}, {255, 254, 253, 2, 1, 0}},
    {"32-bit keeps the fourth byte",
     TIEPixelFormat::ie32RGB,
     2,
     {0, 10, 20, 0x77, 200, 210, 220, 5},
     {255, 245, 235, 0x77, 55, 45, 35, 5}},
    {"palette: indices unchanged", TIEPixelFormat::ie8p, 3, {0, 1, 2}, {0, 1, 2}},
    // Rows of several words and a tail, flipped a word at a time and then bytewise.
    {"24-bit, 7 pixels",
     TIEPixelFormat::ie24RGB,
     7,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 128},
     {255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245,
      244, 243, 242, 241, 240, 239, 238, 237, 236, 127}},
    {"8-bit grey, 17 pixels",
     TIEPixelFormat::ie8g,
     17,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 200},
     {255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240, 55}},
};

TEST(NegativeBitmap, InvertsEachPixelFormatAndLeavesAlphaAlone) {
    for (const NegCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TIEBitmap b(c.width, 1, c.pf);
        std::copy(c.before.begin(), c.before.end(), b.ScanLine(0));
        b.Palette()[1] = {10, 20, 30};
        b.AddAlphaChannel();
        for (int x = 0; x < c.width; ++x)
            b.AlphaScanLine(0)[x] = uint8_t(x * 13);

        NegativeBitmap(b);

        EXPECT_EQ(b.PixelFormat(), c.pf);
        EXPECT_EQ(b.Width(), c.width);
        EXPECT_EQ(std::vector<uint8_t>(b.ScanLine(0), b.ScanLine(0) + c.after.size()), c.after);
        ASSERT_TRUE(b.HasAlphaChannel());
        for (int x = 0; x < c.width; ++x)
            EXPECT_EQ(b.AlphaScanLine(0)[x], x * 13) << x;
        if (c.pf == TIEPixelFormat::ie8p) {
            EXPECT_EQ(b.Palette()[1], (TRGB24{245, 235, 225}));
            EXPECT_EQ(b.Palette()[0], (TRGB24{255, 255, 255}));
            EXPECT_EQ(b.Palette()[255], (TRGB24{0, 0, 0}));
            EXPECT_EQ(b.Pixel(1, 0), (TRGB24{245, 235, 225}));
        }
    }
}

TEST(NegativeBitmap, TwiceGivesTheOriginalAndEmptyIsFine) {
    TIEBitmap b(3, 2, TIEPixelFormat::ie24RGB);
    for (int y = 0; y < 2; ++y)
        for (int k = 0; k < 9; ++k)
            b.ScanLine(y)[k] = uint8_t(y * 40 + k * 7);
    NegativeBitmap(b);
    EXPECT_EQ(b.Pixel(2, 1), (TRGB24{255 - 82, 255 - 89, 255 - 96}));
    NegativeBitmap(b);
    EXPECT_EQ(b.Pixel(2, 1), (TRGB24{82, 89, 96}));

    TIEBitmap empty;
    NegativeBitmap(empty);
    EXPECT_FALSE(empty.HasPixels());
}

} // namespace
