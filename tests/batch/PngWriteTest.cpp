// PNG files written in parallel bands read back exactly, by our reader and by Qt's.

#include "PngWrite.h"
#include "Bitmap.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "LoadImage.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace {

TEST(PngWrite, ReadsBackExactlyAcrossBands) {
    QTemporaryDir dir;
    // Rows of noise, flat runs and gradients, so that every filter wins somewhere; tall enough
    // for several bands, and a picture of one pixel.
    for (const auto& [w, h] : {std::pair{333, 4000}, std::pair{1, 1}, std::pair{2000, 3}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        TIEBitmap b(w, h, TIEPixelFormat::ie24RGB);
        std::mt19937 random(w * 7 + h);
        for (int y = 0; y < h; ++y) {
            uint8_t* p = b.ScanLine(y);
            for (int x = 0; x < 3 * w; ++x)
                p[x] = y % 3 == 0 ? uint8_t(random()) : y % 3 == 1 ? uint8_t(x + y) : uint8_t(7);
        }
        const QString path = dir.filePath("out.png");
        batch::WritePng(path, b);
        const TIEBitmap back = LoadImageFile(path);
        ASSERT_EQ(back.Width(), w);
        ASSERT_EQ(back.Height(), h);
        ASSERT_EQ(back.PixelFormat(), TIEPixelFormat::ie24RGB);
        const QImage qt(path);
        ASSERT_EQ(qt.size(), QSize(w, h));
        for (int y = 0; y < h; ++y) {
            ASSERT_EQ(std::memcmp(back.ScanLine(y), b.ScanLine(y), size_t(3 * w)), 0) << y;
            for (int x = 0; x < w; x += 37) {
                const uint8_t* p = b.ScanLine(y) + 3 * x;
                ASSERT_EQ(qt.pixel(x, y), qRgb(p[2], p[1], p[0])) << x << "," << y;
            }
        }
    }
}

TEST(PngWrite, AFileThatCannotBeWrittenIsNamed) {
    TBitmap b;
    b.SetSize(2, 2);
    b.Fill(TRGB24{1, 2, 3});
    try {
        batch::WritePng("/no/such/folder/x.png", b);
        ADD_FAILURE() << "no error";
    } catch (const EIEError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot write the file \"/no/such/folder/x.png\". No such file or directory");
    }
}

} // namespace
