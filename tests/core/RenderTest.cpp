// TIEBitmap::RenderToTBitmapEx: which source pixel each destination pixel gets, every pixel
// format, and alpha blending over what the destination already holds; TRowRender gives the same
// rows band by band.
#include "IEBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// The third component is 252, while CoordBitmap gives its pixels 200 there, so a pixel left alone
// by the renderer can't be mistaken for a sampled one.
const TRGB24 kUntouched{250, 251, 252};

// 24-bit bitmap whose pixel (x, y) is (x, y, 200): a rendered pixel names its source.
TIEBitmap CoordBitmap(int w, int h) {
    // Coordinates are cut to a byte, so pixels are told apart only up to 256 columns and rows. The
    // largest source in kMapCases is 6 x 4.
    TIEBitmap b(w, h, TIEPixelFormat::ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 200;
        }
    return b;
}

struct MapCase {
    const char* name;
    int srcW, srcH, destW, destH;
    int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    std::vector<int> cols; // source column per destination column, -1 = left untouched
    std::vector<int> rows; // likewise for rows
    TRenderRects Rects() const {
        return TRenderRects{.xDst = xDst,
                            .yDst = yDst,
                            .dxDst = dxDst,
                            .dyDst = dyDst,
                            .xSrc = xSrc,
                            .ySrc = ySrc,
                            .dxSrc = dxSrc,
                            .dySrc = dySrc};
    }
};

// Without clamping, column i of the destination rectangle reads xSrc + floor(i * dxSrc / dxDst).
// For "5 columns to 3" that is 0, 5/3 = 1 and 10/3 = 3. In "last column clamps" it gives 1, 1, 2,
// 3, and the 3 becomes 2, the last column of a source 3 wide. Where the rectangle starts left of
// the destination, i still counts from the rectangle's own edge: with xDst = -2, destination
// column 0 is i = 2.
const MapCase kMapCases[] = {
    {"identity", 4, 3, 4, 3, 0, 0, 4, 3, 0, 0, 4, 3, {0, 1, 2, 3}, {0, 1, 2}},
    {"one pixel enlarged to 3 x 3", 1, 1, 3, 3, 0, 0, 3, 3, 0, 0, 1, 1, {0, 0, 0}, {0, 0, 0}},
    {"2 columns enlarged to 5", 2, 1, 5, 1, 0, 0, 5, 1, 0, 0, 2, 1, {0, 0, 0, 1, 1}, {0}},
    {"halved", 6, 4, 3, 2, 0, 0, 3, 2, 0, 0, 6, 4, {0, 2, 4}, {0, 2}},
    {"5 columns to 3", 5, 1, 3, 1, 0, 0, 3, 1, 0, 0, 5, 1, {0, 1, 3}, {0}},
    {"last column clamps", 3, 2, 4, 2, 0, 0, 4, 2, 1, 0, 3, 2, {1, 1, 2, 2}, {0, 1}},
    {"last row clamps", 2, 3, 2, 3, 0, 0, 2, 3, 0, 2, 2, 3, {0, 1}, {2, 2, 2}},
    {"offsets in both",
     4,
     4,
     6,
     5,
     2,
     1,
     2,
     2,
     1,
     2,
     2,
     2,
     {-1, -1, 1, 2, -1, -1},
     {-1, 2, 3, -1, -1}},
    {"partly left of and above destination",
     4,
     4,
     3,
     3,
     -2,
     -1,
     4,
     4,
     0,
     0,
     4,
     4,
     {2, 3, -1},
     {1, 2, 3}},
    {"partly right of and below destination",
     4,
     4,
     3,
     3,
     1,
     2,
     4,
     4,
     0,
     0,
     4,
     4,
     {-1, 0, 1},
     {-1, -1, 0}},
    {"entirely outside destination",
     2,
     2,
     3,
     3,
     3,
     0,
     2,
     2,
     0,
     0,
     2,
     2,
     {-1, -1, -1},
     {-1, -1, -1}},
    // 2 * (2^31 - 1) does not fit 32 bits.
    {"products beyond 32 bits", 5, 1, 3, 1, 0, 0, 1 << 30, 1, 0, 0, 0x7FFFFFFF, 1, {0, 1, 3}, {0}},
    {"zero destination width", 2, 2, 2, 2, 0, 0, 0, 2, 0, 0, 2, 2, {-1, -1}, {-1, -1}},
    {"zero destination height", 2, 2, 2, 2, 0, 0, 2, 0, 0, 0, 2, 2, {-1, -1}, {-1, -1}},
    {"zero source width", 2, 2, 2, 2, 0, 0, 2, 2, 0, 0, 0, 2, {-1, -1}, {-1, -1}},
    {"zero source height", 2, 2, 2, 2, 0, 0, 2, 2, 0, 0, 2, 0, {-1, -1}, {-1, -1}},
};

TEST(RenderToTBitmapEx, SamplesTheExpectedSourcePixels) {
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.name);
        const TIEBitmap src = CoordBitmap(c.srcW, c.srcH);
        TBitmap dest;
        dest.SetSize(c.destW, c.destH);
        dest.Fill(kUntouched);
        src.RenderToTBitmapEx(dest, c.Rects());
        ASSERT_EQ(int(c.cols.size()), c.destW);
        ASSERT_EQ(int(c.rows.size()), c.destH);
        for (int y = 0; y < c.destH; ++y)
            for (int x = 0; x < c.destW; ++x) {
                const int sx = c.cols[x], sy = c.rows[y];
                const TRGB24 want =
                    sx < 0 || sy < 0 ? kUntouched : TRGB24{uint8_t(sx), uint8_t(sy), 200};
                EXPECT_EQ(dest.Pixel(x, y), want) << "destination pixel " << x << "," << y;
            }
    }
}

TEST(RenderToTBitmapEx, EmptyBitmapDrawsNothing) {
    TIEBitmap empty;
    TBitmap dest;
    dest.SetSize(2, 2);
    dest.Fill(kUntouched);
    empty.RenderToTBitmapEx(dest, TRenderRects{.dxDst = 2, .dyDst = 2, .dxSrc = 2, .dySrc = 2});
    EXPECT_EQ(dest.Pixel(0, 0), kUntouched);
    EXPECT_EQ(dest.Pixel(1, 1), kUntouched);
}

// A 3 x 2 image in each pixel format and the colours it stands for.
struct FormatCase {
    const char* name;
    TIEPixelFormat pf;
    // Indexed [y][x], row first, like the nested initialisers in kFormats.
    TRGB24 colours[2][3];
};

TRGB24 Grey(uint8_t v) {
    return {v, v, v};
}

// MakeFormatBitmap limits what may stand here. The 1-bit and grey cases need equal components, as
// just one of them is stored. The palette case needs first components that give a separate index
// for each colour when divided by 30.
const FormatCase kFormats[] = {
    {"1-bit",
     TIEPixelFormat::ie1g,
     {{Grey(255), Grey(0), Grey(255)}, {Grey(0), Grey(255), Grey(0)}}},
    {"8-bit grey",
     TIEPixelFormat::ie8g,
     {{Grey(0), Grey(100), Grey(255)}, {Grey(30), Grey(60), Grey(90)}}},
    {"8-bit palette",
     TIEPixelFormat::ie8p,
     {{{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {{70, 80, 90}, {40, 50, 60}, {10, 20, 30}}}},
    {"24-bit",
     TIEPixelFormat::ie24RGB,
     {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{10, 11, 12}, {13, 14, 15}, {16, 17, 18}}}},
    {"32-bit",
     TIEPixelFormat::ie32RGB,
     {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{10, 11, 12}, {13, 14, 15}, {16, 17, 18}}}},
};

// Writes c.colours into a bitmap of c.pf, the way a reader of that format would.
TIEBitmap MakeFormatBitmap(const FormatCase& c) {
    TIEBitmap b(3, 2, c.pf);
    for (int y = 0; y < 2; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < 3; ++x) {
            const TRGB24 col = c.colours[y][x];
            switch (c.pf) {
            case TIEPixelFormat::ie1g:
                // The bits are ORed in one by one, so the byte has to be cleared before the first
                // pixel. The leftmost pixel is the highest bit: 255, 0, 255 becomes 0x80 | 0x20 =
                // 0xA0.
                if (x == 0) row[0] = 0;
                if (col.b) row[0] |= uint8_t(0x80 >> x);
                break;
            case TIEPixelFormat::ie8g:
                row[x] = col.b;
                break;
            case TIEPixelFormat::ie8p:
                row[x] = uint8_t(col.b / 30); // 10 -> 0, 40 -> 1, 70 -> 2
                // A colour that comes up again writes its own entry a second time with the same
                // value, so the order of the pixels doesn't matter.
                b.Palette()[row[x]] = col;
                break;
            case TIEPixelFormat::ie24RGB:
                row[3 * x] = col.b, row[3 * x + 1] = col.g, row[3 * x + 2] = col.r;
                break;
            case TIEPixelFormat::ie32RGB:
                row[4 * x] = col.b, row[4 * x + 1] = col.g, row[4 * x + 2] = col.r;
                row[4 * x + 3] = 0x77; // not alpha: must not show anywhere
                break;
            }
        }
    }
    return b;
}

TEST(RenderToTBitmapEx, EveryPixelFormatAtOneToOneAndEnlarged) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        const TIEBitmap b = MakeFormatBitmap(c);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(b.Pixel(x, y), c.colours[y][x]);

        TBitmap same;
        same.SetSize(3, 2);
        b.RenderToTBitmapEx(same, TRenderRects{.dxDst = 3, .dyDst = 2, .dxSrc = 3, .dySrc = 2});
        TBitmap twice;
        twice.SetSize(6, 4);
        b.RenderToTBitmapEx(twice, TRenderRects{.dxDst = 6, .dyDst = 4, .dxSrc = 3, .dySrc = 2});
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(twice.Pixel(x, y), c.colours[y / 2][x / 2]) << x << "," << y;
                if (x < 3 && y < 2) {
                    EXPECT_EQ(same.Pixel(x, y), c.colours[y][x]) << x << "," << y;
                }
            }
    }
}

TEST(RenderToTBitmapEx, AlphaBlendsOverTheDestination) {
    TIEBitmap b(4, 1, TIEPixelFormat::ie24RGB);
    b.AddAlphaChannel();
    const uint8_t alpha[4] = {0, 1, 128, 255};
    for (int x = 0; x < 4; ++x) {
        uint8_t* p = b.ScanLine(0) + 3 * x;
        p[0] = 200, p[1] = 100, p[2] = 50;
        b.AlphaScanLine(0)[x] = alpha[x];
    }
    TBitmap dest;
    dest.SetSize(4, 1);
    dest.Fill({10, 20, 30});
    b.RenderToTBitmapEx(dest, TRenderRects{.dxDst = 4, .dyDst = 1, .dxSrc = 4, .dySrc = 1});
    // (src * a + dst * (255 - a) + 127) / 255, worked out by hand.
    EXPECT_EQ(dest.Pixel(0, 0), (TRGB24{10, 20, 30}));
    EXPECT_EQ(dest.Pixel(1, 0), (TRGB24{11, 20, 30}));
    EXPECT_EQ(dest.Pixel(2, 0), (TRGB24{105, 60, 40}));
    EXPECT_EQ(dest.Pixel(3, 0), (TRGB24{200, 100, 50}));
}

TEST(RenderToTBitmapEx, EnlargedAlphaBlendsOverEachDestinationRowOwnPixels) {
    TIEBitmap b(1, 1, TIEPixelFormat::ie24RGB);
    b.ScanLine(0)[0] = b.ScanLine(0)[1] = b.ScanLine(0)[2] = 255;
    b.AddAlphaChannel(128);
    TBitmap dest;
    dest.SetSize(2, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            std::fill_n(dest.ScanLine(y) + 3 * x, 3, uint8_t(y * 100));
    b.RenderToTBitmapEx(dest, TRenderRects{.dxDst = 2, .dyDst = 3, .dxSrc = 1, .dySrc = 1});
    for (int y = 0; y < 3; ++y) {
        const uint8_t v = uint8_t((255 * 128 + y * 100 * 127 + 127) / 255);
        EXPECT_EQ(dest.Pixel(0, y), Grey(v)) << "row " << y;
        EXPECT_EQ(dest.Pixel(1, y), Grey(v)) << "row " << y;
    }
}

// Plain per-pixel statement of the sampling and blending rules, for comparison with the
// table-driven renderer over many random rectangles.
void ReferenceRender(const TIEBitmap& s, TBitmap& d, int xDst, int yDst, int dxDst, int dyDst,
                     int xSrc, int ySrc, int dxSrc, int dySrc) {
    // A zero source extent has to be caught here, because the loops would otherwise paint its
    // first pixel over the whole rectangle. Without pixels, the clamp to Width() - 1 would have no
    // valid column to give.
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !s.HasPixels()) return;
    for (int j = 0; j < dyDst; ++j)
        for (int i = 0; i < dxDst; ++i) {
            const int x = xDst + i, y = yDst + j;
            // Clipping skips pixels but leaves i and j counting from the rectangle's corner, so
            // the part that remains samples the same source pixels as an unclipped render.
            if (x < 0 || y < 0 || x >= d.Width() || y >= d.Height()) continue;
            // The product is taken in 64 bits before the division. Only the upper end is clamped,
            // so callers must pass an xSrc and ySrc that aren't negative.
            const int sx = std::min<int>(xSrc + int(int64_t(i) * dxSrc / dxDst), s.Width() - 1);
            const int sy = std::min<int>(ySrc + int(int64_t(j) * dySrc / dyDst), s.Height() - 1);
            const TRGB24 c = s.Pixel(sx, sy);
            uint8_t* p = d.ScanLine(y) + 3 * x;
            // A missing alpha channel counts as 255. The blend then gives (src * 255 + 127) / 255
            // = src, so opaque bitmaps need no separate path.
            const unsigned a = s.HasAlphaChannel() ? s.AlphaScanLine(sy)[sx] : 255;
            const uint8_t src[3] = {c.b, c.g, c.r};
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t((src[k] * a + p[k] * (255 - a) + 127) / 255);
        }
}

TEST(RenderToTBitmapEx, MatchesPerPixelRulesForRandomRectanglesInEveryFormat) {
    std::mt19937 rng(12345);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const TIEPixelFormat formats[] = {TIEPixelFormat::ie1g, TIEPixelFormat::ie8g,
                                      TIEPixelFormat::ie8p, TIEPixelFormat::ie24RGB,
                                      TIEPixelFormat::ie32RGB};
    for (TIEPixelFormat pf : formats)
        for (bool withAlpha : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "bits " << BitsPerPixel(pf) << " alpha " << withAlpha);
            const int w = rnd(1, 13), h = rnd(1, 9);
            TIEBitmap s(w, h, pf);
            for (int y = 0; y < h; ++y)
                for (size_t k = 0; k < s.RowLen(); ++k)
                    s.ScanLine(y)[k] = uint8_t(rnd(0, 255));
            for (TRGB24& c : s.Palette())
                c = {uint8_t(rnd(0, 255)), uint8_t(rnd(0, 255)), uint8_t(rnd(0, 255))};
            if (withAlpha) {
                s.AddAlphaChannel();
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        s.AlphaScanLine(y)[x] = uint8_t(rnd(0, 255));
            }
            for (int iter = 0; iter < 150; ++iter) {
                const int dw = rnd(1, 12), dh = rnd(1, 8);
                const int xDst = rnd(-4, dw), yDst = rnd(-4, dh);
                const int dxDst = rnd(1, 16), dyDst = rnd(1, 12);
                const int xSrc = rnd(0, w - 1), ySrc = rnd(0, h - 1);
                // Mostly within the bitmap, sometimes beyond it (the clamp), often 1:1.
                const int dxSrc = rnd(0, 2) == 0 ? dxDst : rnd(1, w + 3);
                const int dySrc = rnd(0, 2) == 0 ? dyDst : rnd(1, h + 3);
                TBitmap got, want, banded;
                got.SetSize(dw, dh);
                want.SetSize(dw, dh);
                banded.SetSize(dw, dh);
                for (int y = 0; y < dh; ++y)
                    for (int k = 0; k < 3 * dw; ++k)
                        got.ScanLine(y)[k] = want.ScanLine(y)[k] = banded.ScanLine(y)[k] =
                            uint8_t(rnd(0, 255));
                const TRenderRects r{.xDst = xDst,
                                     .yDst = yDst,
                                     .dxDst = dxDst,
                                     .dyDst = dyDst,
                                     .xSrc = xSrc,
                                     .ySrc = ySrc,
                                     .dxSrc = dxSrc,
                                     .dySrc = dySrc};
                s.RenderToTBitmapEx(got, r);
                ReferenceRender(s, want, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
                // The same render made band by band, bands of random heights in random order,
                // some beyond the rows it writes.
                {
                    const TRowRender rows(s, banded, r);
                    std::vector<std::pair<int, int>> bands;
                    for (int y = -2; y < dh + 2;) {
                        const int e = y + rnd(1, 3);
                        bands.emplace_back(y, e);
                        y = e;
                    }
                    std::shuffle(bands.begin(), bands.end(), rng);
                    for (const auto& [b, e] : bands)
                        rows.Rows(b, e);
                }
                for (int y = 0; y < dh; ++y)
                    for (int x = 0; x < dw; ++x) {
                        ASSERT_EQ(banded.Pixel(x, y), got.Pixel(x, y))
                            << "band by band, pixel " << x << "," << y;
                        ASSERT_EQ(got.Pixel(x, y), want.Pixel(x, y))
                            << "pixel " << x << "," << y << " of " << dw << "x" << dh << " from ("
                            << xDst << "," << yDst << "," << dxDst << "," << dyDst << ") <- ("
                            << xSrc << "," << ySrc << "," << dxSrc << "," << dySrc << ") of " << w
                            << "x" << h;
                    }
            }
        }
}

} // namespace

namespace {

// RenderMappedToTBitmap's rule, pixel by pixel: column floor((xSrc + i * dxSrc / dxDst) * W /
// refW), exactly, clamped; rows likewise; blended by alpha like RenderToTBitmapEx.
void ReferenceMapped(const TIEBitmap& s, TBitmap& d, int xDst, int yDst, int dxDst, int dyDst,
                     int xSrc, int ySrc, int dxSrc, int dySrc, int refW, int refH) {
    for (int j = 0; j < dyDst; ++j)
        for (int i = 0; i < dxDst; ++i) {
            const int x = xDst + i, y = yDst + j;
            if (x < 0 || y < 0 || x >= d.Width() || y >= d.Height()) continue;
            // Both steps are put over one denominator, dxDst * refW, and rounded down once. With
            // xSrc = 0, dxSrc = 3, dxDst = 2, W = 4 and refW = 3, column 1 gives 3 * 4 / 6 = 2;
            // rounding 3 / 2 down to 1 first would give 4 / 3 = 1.
            const int64_t mx =
                (int64_t(xSrc) * dxDst + int64_t(i) * dxSrc) * s.Width() / (int64_t(dxDst) * refW);
            const int64_t my =
                (int64_t(ySrc) * dyDst + int64_t(j) * dySrc) * s.Height() / (int64_t(dyDst) * refH);
            // The source rectangle may run past the reference's edge, so the mapped position can
            // lie beyond the bitmap and is held at its last column.
            const int sx = int(std::min<int64_t>(mx, s.Width() - 1));
            const int sy = int(std::min<int64_t>(my, s.Height() - 1));
            const TRGB24 c = s.Pixel(sx, sy);
            uint8_t* p = d.ScanLine(y) + 3 * x;
            const unsigned a = s.HasAlphaChannel() ? s.AlphaScanLine(sy)[sx] : 255;
            const uint8_t src[3] = {c.b, c.g, c.r};
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t((src[k] * a + p[k] * (255 - a) + 127) / 255);
        }
}

TEST(RenderMappedToTBitmap, EqualsRenderToTBitmapExAtItsOwnSizeAndMapsOtherSizesExactly) {
    std::mt19937 rng(777);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const TIEPixelFormat formats[] = {TIEPixelFormat::ie1g, TIEPixelFormat::ie8g,
                                      TIEPixelFormat::ie8p, TIEPixelFormat::ie24RGB,
                                      TIEPixelFormat::ie32RGB};
    for (TIEPixelFormat pf : formats)
        for (bool withAlpha : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "bits " << BitsPerPixel(pf) << " alpha " << withAlpha);
            const int w = rnd(1, 13), h = rnd(1, 9);
            TIEBitmap s(w, h, pf);
            for (int y = 0; y < h; ++y)
                for (size_t k = 0; k < s.RowLen(); ++k)
                    s.ScanLine(y)[k] = uint8_t(rnd(0, 255));
            for (TRGB24& c : s.Palette())
                c = {uint8_t(rnd(0, 255)), uint8_t(rnd(0, 255)), uint8_t(rnd(0, 255))};
            if (withAlpha) {
                s.AddAlphaChannel();
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        s.AlphaScanLine(y)[x] = uint8_t(rnd(0, 255));
            }
            for (int iter = 0; iter < 200; ++iter) {
                // Half the time the reference is this bitmap's own size.
                const bool own = iter % 2 == 0;
                const int refW = own ? w : rnd(1, 30), refH = own ? h : rnd(1, 20);
                const int dw = rnd(1, 12), dh = rnd(1, 8);
                const int xDst = rnd(-4, dw), yDst = rnd(-4, dh);
                const int dxDst = rnd(1, 16), dyDst = rnd(1, 12);
                const int xSrc = rnd(0, refW - 1), ySrc = rnd(0, refH - 1);
                const int dxSrc = rnd(0, 2) == 0 ? dxDst : rnd(1, refW + 3);
                const int dySrc = rnd(0, 2) == 0 ? dyDst : rnd(1, refH + 3);
                TBitmap got, want;
                got.SetSize(dw, dh);
                want.SetSize(dw, dh);
                for (int y = 0; y < dh; ++y)
                    for (int k = 0; k < 3 * dw; ++k)
                        got.ScanLine(y)[k] = want.ScanLine(y)[k] = uint8_t(rnd(0, 255));
                const TRenderRects r{.xDst = xDst,
                                     .yDst = yDst,
                                     .dxDst = dxDst,
                                     .dyDst = dyDst,
                                     .xSrc = xSrc,
                                     .ySrc = ySrc,
                                     .dxSrc = dxSrc,
                                     .dySrc = dySrc};
                s.RenderMappedToTBitmap(got, r, refW, refH);
                if (own)
                    s.RenderToTBitmapEx(want, r);
                else
                    ReferenceMapped(s, want, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                                    refW, refH);
                for (int y = 0; y < dh; ++y)
                    for (int x = 0; x < dw; ++x)
                        ASSERT_EQ(got.Pixel(x, y), want.Pixel(x, y))
                            << "pixel " << x << "," << y << " ref " << refW << "x" << refH << " of "
                            << w << "x" << h;
            }
        }
}

TEST(RenderMappedToTBitmap, HugeCoordinatesDoNotOverflow) {
    // A 2 x 1 bitmap standing in for one 2^24 columns wide, seen at its right end at 2^30 px.
    TIEBitmap s(2, 1, TIEPixelFormat::ie8g);
    s.ScanLine(0)[0] = 10;
    s.ScanLine(0)[1] = 20;
    TBitmap d;
    d.SetSize(4, 1);
    const int refW = 1 << 24;
    s.RenderMappedToTBitmap(
        d, TRenderRects{.dxDst = 1 << 30, .dyDst = 1, .xSrc = refW - 4, .dxSrc = 4, .dySrc = 1},
        refW, 1);
    EXPECT_EQ(d.Pixel(0, 0), (TRGB24{20, 20, 20}));
    s.RenderMappedToTBitmap(d, TRenderRects{.dxDst = 1 << 30, .dyDst = 1, .dxSrc = 4, .dySrc = 1},
                            refW, 1);
    EXPECT_EQ(d.Pixel(3, 0), (TRGB24{10, 10, 10}));
}

} // namespace

namespace {

// A render with row addresses: where each destination row's pixels are, and which rows it
// wrote (the rest keep kUntouched), band by band.
struct AddressedRender {
    TBitmap dest;
    std::vector<const uint8_t*> at;
    std::vector<int> bandOf; // band number of each rendered row, -1 elsewhere
};

void RenderAddressed(AddressedRender& r, const TIEBitmap& src, int destW, int destH, int xDst,
                     int yDst, int dxDst, int dyDst, TIEResampleFilter filter) {
    r.dest.SetSize(destW, destH);
    r.dest.Fill(kUntouched);
    r.at.assign(size_t(destH), nullptr);
    r.bandOf.assign(size_t(destH), -1);
    std::atomic<int> bands{0};
    src.RenderBands(
        r.dest,
        TRenderRects{.xDst = xDst,
                     .yDst = yDst,
                     .dxDst = dxDst,
                     .dyDst = dyDst,
                     .dxSrc = src.Width(),
                     .dySrc = src.Height()},
        [&](int y0, int y1) {
            const int band = bands++;
            for (int y = y0; y < y1; ++y)
                r.bandOf[size_t(y)] = band;
        },
        filter, &r.at);
}

TEST(RenderBands, RowsThatRepeatInABandAreHeldByTheRowAbove) {
    // 1000 columns of output are about 21 rows a band: an enlargement by 4 has runs that
    // cross bands.
    const TIEBitmap src = CoordBitmap(250, 100);
    TIEBitmap alpha = CoordBitmap(250, 100);
    alpha.AddAlphaChannel(200);
    struct Case {
        const char* name;
        const TIEBitmap& src;
        int xDst, yDst, dxDst, dyDst;
        TIEResampleFilter filter;
        bool addressed; // the rendered rows' entries are set
        bool repeats;   // and some of them are left to the row above
    } const cases[] = {
        {"enlarged, every column", src, 0, 0, 1000, 400, TIEResampleFilter::rfNone, true, true},
        {"enlarged, rows below the render", src, 0, 0, 1000, 300, TIEResampleFilter::rfNone, true,
         true},
        {"enlarged, wider than the bitmap", src, -8, 0, 1016, 400, TIEResampleFilter::rfNone, true,
         true},
        {"one to one", CoordBitmap(1000, 400), 0, 0, 1000, 400, TIEResampleFilter::rfNone, true,
         false},
        {"enlarged, a margin on the left", src, 4, 0, 996, 400, TIEResampleFilter::rfNone, false,
         false},
        {"enlarged, a margin on the right", src, 0, 0, 996, 400, TIEResampleFilter::rfNone, false,
         false},
        {"with an alpha plane", alpha, 0, 0, 1000, 400, TIEResampleFilter::rfNone, false, false},
        {"smooth", src, 0, 0, 1000, 400, TIEResampleFilter::rfAreaAverage, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddressedRender r;
        RenderAddressed(r, c.src, 1000, 400, c.xDst, c.yDst, c.dxDst, c.dyDst, c.filter);
        TBitmap want;
        want.SetSize(1000, 400);
        want.Fill(kUntouched);
        c.src.RenderToTBitmapEx(want,
                                TRenderRects{.xDst = c.xDst,
                                             .yDst = c.yDst,
                                             .dxDst = c.dxDst,
                                             .dyDst = c.dyDst,
                                             .dxSrc = c.src.Width(),
                                             .dySrc = c.src.Height()},
                                c.filter);
        int shared = 0, wrong = 0, rendered = 0;
        for (int y = 0; y < 400; ++y) {
            const uint8_t* row = r.at[size_t(y)];
            rendered += r.bandOf[size_t(y)] >= 0;
            if (!c.addressed || r.bandOf[size_t(y)] < 0) {
                // Not a row this render addressed: its entry as it was, its pixels in place.
                EXPECT_EQ(row, nullptr) << "row " << y;
                wrong += std::memcmp(r.dest.ScanLine(y), want.ScanLine(y), 3000) != 0;
                continue;
            }
            ASSERT_NE(row, nullptr) << "row " << y;
            wrong += std::memcmp(row, want.ScanLine(y), 3000) != 0;
            if (row == r.dest.ScanLine(y)) continue;
            ++shared;
            // The row holding it was written in the same band; this one was not written.
            const int from = int((row - r.dest.ScanLine(0)) / r.dest.RowBytes());
            EXPECT_LT(from, y);
            EXPECT_EQ(r.dest.ScanLine(from), row);
            EXPECT_EQ(r.bandOf[size_t(from)], r.bandOf[size_t(y)]) << "row " << y;
            EXPECT_EQ(r.dest.Pixel(500, y), kUntouched) << "row " << y;
        }
        EXPECT_EQ(wrong, 0) << "rows whose pixels differ from the plain render";
        // Three of each four rows, less the bands' first rows.
        if (c.repeats) {
            EXPECT_GT(shared, rendered / 2);
        } else {
            EXPECT_EQ(shared, 0);
        }
    }
}

TEST(RenderBands, TooFewRowAddressesAreRefusedBeforeAnythingIsWritten) {
    const TIEBitmap src = CoordBitmap(4, 4);
    TBitmap dest;
    dest.SetSize(8, 8);
    dest.Fill(kUntouched);
    std::vector<const uint8_t*> at(7);
    EXPECT_THROW(src.RenderBands(dest, TRenderRects{.dxDst = 8, .dyDst = 8, .dxSrc = 4, .dySrc = 4},
                                 {}, TIEResampleFilter::rfNone, &at),
                 std::invalid_argument);
    EXPECT_EQ(dest.Pixel(0, 0), kUntouched);
}

} // namespace
