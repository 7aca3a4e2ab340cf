// The negative in every pixel format.
#include "Negative.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "PixelOps.h"
#include "Progress.h"
#include "VectorPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Checks three ways of making a negative against each other: NegativeBitmap in place, NegativeCopy
// into a new bitmap, and TNegativeAlongside, which is told of finished rows during a decode and
// completes the rest in Take. The first two are held to the byte tables of kCases, and
// NegativeCopy then serves as the reference for the third. In all of them alpha must stay as it
// was, and a palette picture changes its colours but not its indices. The long variants also take
// a TProgress, whose Cancel ends the work with EAbort.
struct NegCase {
    const char* name;
    TIEPixelFormat pf;
    int width;
    std::vector<uint8_t> before, after; // the first row's pixel bytes
};

// The 1-bit row uses 10 of its 16 bits, and the six unused bits of the second byte are expected to
// flip as well.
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
        // Gives entry 1 a colour of its own, so its negative (245, 235, 225) cannot be confused
        // with an inverted grey ramp entry.
        b.Palette()[1] = {10, 20, 30};
        b.AddAlphaChannel();
        // The widest case has 17 pixels, so the largest value is 16 * 13 = 208 and fits a byte;
        // the check below can compare with x * 13 directly.
        for (int x = 0; x < c.width; ++x)
            b.AlphaScanLine(0)[x] = uint8_t(x * 13);

        NegativeBitmap(b);

        EXPECT_EQ(b.PixelFormat(), c.pf);
        EXPECT_EQ(b.Width(), c.width);
        // Compares just the listed bytes, leaving out the padding at the end of the row.
        EXPECT_EQ(std::vector<uint8_t>(b.ScanLine(0), b.ScanLine(0) + c.after.size()), c.after);
        ASSERT_TRUE(b.HasAlphaChannel());
        for (int x = 0; x < c.width; ++x)
            EXPECT_EQ(b.AlphaScanLine(0)[x], x * 13) << x;
        if (c.pf == TIEPixelFormat::ie8p) {
            EXPECT_EQ(b.Palette()[1], (TRGB24{245, 235, 225}));
            // The untouched entries are the grey ramp, so black at 0 becomes white and white at
            // 255 becomes black.
            EXPECT_EQ(b.Palette()[0], (TRGB24{255, 255, 255}));
            EXPECT_EQ(b.Palette()[255], (TRGB24{0, 0, 0}));
            // The index is still 1; the pixel's colour changes because its palette entry did.
            EXPECT_EQ(b.Pixel(1, 0), (TRGB24{245, 235, 225}));
        }
    }
}

TEST(NegativeBitmap, TwiceGivesTheOriginalAndEmptyIsFine) {
    TIEBitmap b(3, 2, TIEPixelFormat::ie24RGB);
    // Nine bytes are the three pixels of a row without padding. Pixel (2, 1) gets bytes 6 to 8 of
    // row 1: 40 + 42 = 82, then 89 and 96.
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

// The Open's negative: a new bitmap written while the source is read once, equal to what the
// negative in place makes, the source untouched.
TEST(NegativeCopy, EqualsTheNegativeInPlaceAndLeavesTheSource) {
    for (const NegCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TIEBitmap src(c.width, 1, c.pf);
        std::copy(c.before.begin(), c.before.end(), src.ScanLine(0));
        src.Palette()[1] = {10, 20, 30};
        src.AddAlphaChannel();
        for (int x = 0; x < c.width; ++x)
            src.AlphaScanLine(0)[x] = uint8_t(x * 13);

        const TIEBitmap neg = NegativeCopy(src);

        // The source row must still hold the bytes from before, since the copy may only read it.
        EXPECT_EQ(std::vector<uint8_t>(src.ScanLine(0), src.ScanLine(0) + c.before.size()),
                  c.before);
        EXPECT_EQ(neg.PixelFormat(), c.pf);
        EXPECT_EQ(std::vector<uint8_t>(neg.ScanLine(0), neg.ScanLine(0) + c.after.size()), c.after);
        ASSERT_TRUE(neg.HasAlphaChannel());
        for (int x = 0; x < c.width; ++x)
            EXPECT_EQ(neg.AlphaScanLine(0)[x], x * 13) << x;
        // The palette is inverted only where pixels are looked up in it; in the other formats it
        // is carried over unchanged.
        EXPECT_EQ(neg.Palette()[1],
                  c.pf == TIEPixelFormat::ie8p ? (TRGB24{245, 235, 225}) : (TRGB24{10, 20, 30}));
    }
}

TEST(NegativeCopy, ReportsItsRowsAndStopsWhenCancelled) {
    TIEBitmap src(4000, 3000, TIEPixelFormat::ie24RGB); // 36 MB: three chunks
    for (int y = 0; y < src.Height(); ++y)
        std::fill_n(src.ScanLine(y), src.RowLen(), uint8_t(y));
    TProgress progress;
    int reports = 0;
    progress.Observer = [&](TProgress& p) {
        ++reports;
        // A report has to come after some rows are done, so the fraction is never zero when the
        // observer runs.
        EXPECT_GT(p.Fraction(), 0.0);
    };
    EXPECT_EQ(NegativeCopy(src, &progress).Height(), 3000);
    EXPECT_EQ(progress.Fraction(), 1.0);
    EXPECT_GE(reports, 3);

    TProgress cancelled;
    // Cancels at the first report. The copy must then throw and not return a half-finished bitmap.
    cancelled.Observer = [](TProgress& p) { p.Cancel(); };
    EXPECT_THROW(NegativeCopy(src, &cancelled), EAbort);
}

// The negative made while a decode tells its final rows equals NegativeCopy's, whatever it was
// told: all rows, a part, rows of another bitmap of the same shape, a restart, nothing.
TEST(NegativeAlongside, EqualsTheCopyWhateverItWasTold) {
    // Fills rows, padding included, with values that depend on the seed, row and byte, so rows
    // that are swapped, skipped or taken from the other picture show up.
    const auto picture = [](int seed) {
        TIEBitmap b(37, 300, TIEPixelFormat::ie24RGB);
        b.AddAlphaChannel();
        for (int y = 0; y < b.Height(); ++y) {
            for (size_t k = 0; k < b.RowLen(); ++k)
                b.ScanLine(y)[k] = uint8_t(seed + y * 7 + int(k) * 13);
            for (int x = 0; x < b.Width(); ++x)
                b.AlphaScanLine(y)[x] = uint8_t(seed + x + y);
        }
        return b;
    };
    const TIEBitmap decoded = picture(1);
    const TIEBitmap other = picture(2); // same shape, other pixels
    const TIEBitmap grey(37, 300, TIEPixelFormat::ie8g);
    // One call of Rows. The count is a running total from the top, not the number of new rows, and
    // a null bitmap with 0 rows stands for a restart.
    struct Told {
        const TIEBitmap* bitmap;
        int rows;
    };
    // Work done on the other picture or on the grey one must be thrown away, as Take is given the
    // decoded picture. Totals may also go backwards or past the 300 rows that exist, and with
    // nothing told Take makes the whole negative.
    const struct {
        const char* name;
        std::vector<Told> told;
    } cases[] = {
        {"every row, in steps", {{&decoded, 64}, {&decoded, 128}, {&decoded, 300}}},
        {"the first rows only", {{&decoded, 100}}},
        {"rows of another bitmap", {{&other, 300}}},
        {"another bitmap, then this one", {{&other, 300}, {nullptr, 0}, {&decoded, 50}}},
        {"a restart after every row", {{&decoded, 300}, {nullptr, 0}}},
        {"another shape first", {{&grey, 300}, {&decoded, 10}}},
        {"a step back and past the end", {{&decoded, 200}, {&decoded, 10}, {&decoded, 999}}},
        {"nothing", {}},
    };
    const TIEBitmap expected = NegativeCopy(decoded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TNegativeAlongside alongside;
        for (const Told& t : c.told)
            alongside.Rows(t.bitmap, t.rows);
        const TIEBitmap neg = alongside.Take(decoded, nullptr);
        ASSERT_EQ(neg.Width(), decoded.Width());
        ASSERT_EQ(neg.Height(), decoded.Height());
        ASSERT_EQ(neg.PixelFormat(), decoded.PixelFormat());
        ASSERT_TRUE(neg.HasAlphaChannel());
        for (int y = 0; y < neg.Height(); ++y) {
            // Three bytes a pixel make 111 of the row's 112 bytes; the last one is padding and is
            // not compared.
            ASSERT_TRUE(std::equal(neg.ScanLine(y), neg.ScanLine(y) + 3 * neg.Width(),
                                   expected.ScanLine(y)))
                << "row " << y;
            ASSERT_TRUE(std::equal(neg.AlphaScanLine(y), neg.AlphaScanLine(y) + neg.Width(),
                                   expected.AlphaScanLine(y)))
                << "alpha row " << y;
        }
    }
}

// A decoder tells a few rows at a time; the rows are passed on in batches, the last rows and
// those after the last report made by Take. Rows wide enough for several batches, in each
// format the thread streams, and misaligned (an odd width), to the last row or stopping short.
TEST(NegativeAlongside, EqualsTheCopyWhenToldAFewRowsAtATime) {
    // The odd widths leave a tail in every row: 6001 pixels of colour are 18003 bytes, and 160001
    // bits end one bit into byte 20001.
    const struct {
        const char* name;
        TIEPixelFormat pf;
        int width;
    } formats[] = {
        {"colour", TIEPixelFormat::ie24RGB, 6001},
        {"grey", TIEPixelFormat::ie8g, 20001},
        {"black and white", TIEPixelFormat::ie1g, 160001},
    };
    for (const auto& f : formats) {
        TIEBitmap decoded(f.width, 400, f.pf);
        for (int y = 0; y < decoded.Height(); ++y)
            for (size_t k = 0; k < decoded.RowLen(); ++k)
                decoded.ScanLine(y)[k] = uint8_t(y * 7 + int(k) * 13);
        const TIEBitmap expected = NegativeCopy(decoded);
        // With 299 the steps of two end at 298, so rows 298 to 399 are never told and Take has to
        // make them.
        for (const int last : {decoded.Height(), 299}) {
            SCOPED_TRACE(std::string(f.name) + ", told up to row " + std::to_string(last));
            TNegativeAlongside alongside;
            for (int rows = 2; rows <= last; rows += 2)
                alongside.Rows(&decoded, rows);
            const TIEBitmap neg = alongside.Take(decoded, nullptr);
            ASSERT_EQ(neg.RowLen(), expected.RowLen());
            // Rounds bits up to whole bytes, which drops the row padding: for black and white
            // (160001 + 7) / 8 = 20001.
            const size_t bytes = (size_t(f.width) * size_t(BitsPerPixel(f.pf)) + 7) / 8;
            for (int y = 0; y < neg.Height(); ++y)
                ASSERT_TRUE(
                    std::equal(neg.ScanLine(y), neg.ScanLine(y) + bytes, expected.ScanLine(y)))
                    << "row " << y;
        }
    }
}

// What it was not told of is made by Take, with its progress and its Cancel.
TEST(NegativeAlongside, TakeReportsTheRestAndStopsWhenCancelled) {
    TIEBitmap src(4000, 3000, TIEPixelFormat::ie24RGB);
    for (int y = 0; y < src.Height(); ++y)
        std::fill_n(src.ScanLine(y), src.RowLen(), uint8_t(y));
    TNegativeAlongside part;
    part.Rows(&src, 1000);
    TProgress progress;
    // Row 2999 lies beyond the 1000 rows told, so Take itself made it. It was filled with 2999
    // modulo 256, which is 183.
    EXPECT_EQ(part.Take(src, &progress).Pixel(5, 2999), (TRGB24{255 - 183, 255 - 183, 255 - 183}));
    // Progress must reach the end even though a third of the rows was reported before Take began.
    EXPECT_EQ(progress.Fraction(), 1.0);

    TNegativeAlongside cancelledPart;
    cancelledPart.Rows(&src, 1000);
    TProgress cancelled;
    // 2000 rows are left for Take, so there is still work to report and the cancel takes effect
    // there.
    cancelled.Observer = [](TProgress& p) { p.Cancel(); };
    EXPECT_THROW(cancelledPart.Take(src, &cancelled), EAbort);
}

// The flipping copy under every vector loop: lengths that end each loop at every point, from
// and to every alignment, in place too; nothing outside the n bytes written.
TEST(CopyFlipped, EveryByteAs255LessItselfWithAndWithoutAvx2) {
    TVectorPaths paths;
    std::vector<uint8_t> from(200), to(200);
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = uint8_t(i * 37 + 11);
    for (const bool avx2 : {true, false}) {
        if (!paths.Use(avx2)) continue;
        for (size_t offset = 0; offset < 5; ++offset)
            for (size_t n = 0; n <= 150; ++n) {
                SCOPED_TRACE(testing::Message()
                             << n << " bytes at " << offset << ", " << TVectorPaths::Name(avx2));
                std::fill(to.begin(), to.end(), uint8_t(0x5A));
                CopyFlipped(to.data() + offset, from.data() + 2 * offset, n);
                for (size_t i = 0; i < to.size(); ++i) {
                    const bool inside = i >= offset && i < offset + n;
                    ASSERT_EQ(to[i], inside ? uint8_t(255 - from[i - offset + 2 * offset]) : 0x5A)
                        << "byte " << i;
                }
                std::vector<uint8_t> self(from.begin(), from.begin() + long(n));
                CopyFlipped(self.data(), self.data(), n);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(self[i], uint8_t(255 - from[i])) << "in place, byte " << i;
            }
    }
    SKIP_IF_AVX2_ROWS_MISSED(paths);
}

} // namespace
