// Rows a reader reports final while it decodes (TProgress::RowsFinal, which the Open's
// negative is made from) are the rows the load returns, and the readers that turn or convert
// the pixels after decoding them report none.

#include "Fixtures.h"
#include "IETypes.h"
#include "LoadImage.h"
#include "Progress.h"

#include <QColorSpace>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// A picture tall enough for several reports, with different pixels in every row.
QImage Picture(QImage::Format format) {
    QImage img(61, 700, QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(
                x, y,
                qRgba((x * 7 + y) & 255, (y * 3) & 255, (x + y * 5) & 255, (x * 11 + y * 2) & 255));
    return img.convertToFormat(format);
}

QString Write(const std::string& name, const QImage& img) {
    const QString path = fixtures::TempPath(name);
    QImageWriter w(path);
    w.setQuality(95);
    EXPECT_TRUE(w.write(img)) << name << ": " << w.errorString().toStdString();
    return path;
}

// The JPEG at path with an EXIF segment saying it is to be turned a quarter clockwise.
QString Turned(const QString& path) {
    std::vector<uint8_t> jpeg = fixtures::ReadFile(path);
    // "Exif\0\0", then a big-endian TIFF structure with one entry: Orientation = 6.
    const std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0,    0,    'M', 'M', 0, 42, 0, 0,
                                       0,   8,   0,   1,   0x01, 0x12, 0,   3,   0, 0,  0, 1,
                                       0,   6,   0,   0,   0,    0,    0,   0,   0, 0};
    const size_t length = exif.size() + 2;
    std::vector<uint8_t> app1 = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
    app1.insert(app1.end(), exif.begin(), exif.end());
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    const QString turned = path + "-turned.jpg";
    fixtures::WriteFile(turned, jpeg);
    return turned;
}

TEST(FinalRows, AreTheRowsTheLoadReturnsAndOnlyWhereNothingFollows) {
    QImage p3 = Picture(QImage::Format_RGB888);
    p3.setColorSpace(QColorSpace::DisplayP3);
    const struct {
        const char* name;
        QString path;
        bool told; // every row is reported final
    } cases[] = {
        {"PNG, colour", Write("final-rgb.png", Picture(QImage::Format_RGB888)), true},
        {"PNG, with alpha", Write("final-rgba.png", Picture(QImage::Format_ARGB32)), true},
        {"PNG, grey", Write("final-grey.png", Picture(QImage::Format_Grayscale8)), true},
        {"PNG, with a profile", Write("final-p3.png", p3), false},
        {"JPEG, colour", Write("final-rgb.jpg", Picture(QImage::Format_RGB888)), true},
        {"JPEG, grey", Write("final-grey.jpg", Picture(QImage::Format_Grayscale8)), true},
        {"JPEG, with a profile", Write("final-p3.jpg", p3), false},
        {"JPEG, turned", Turned(Write("final-turn.jpg", Picture(QImage::Format_RGB888))), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes of every row as they were when reported, for the last bitmap reported.
        const TIEBitmap* reported = nullptr;
        std::map<int, std::vector<uint8_t>> rows;
        int told = 0;
        TProgress progress;
        progress.RowsFinal = [&](const TIEBitmap* bmp, int n) {
            if (bmp != reported) rows.clear();
            reported = bmp;
            if (!bmp) return;
            for (int y = 0; y < n; ++y) {
                std::vector<uint8_t> bytes(bmp->ScanLine(y), bmp->ScanLine(y) + bmp->RowLen());
                if (bmp->HasAlphaChannel())
                    bytes.insert(bytes.end(), bmp->AlphaScanLine(y),
                                 bmp->AlphaScanLine(y) + bmp->Width());
                rows[y] = std::move(bytes);
            }
            told = std::max(told, n);
        };
        const TIEBitmap loaded = LoadImageFile(c.path, true, &progress);
        ASSERT_TRUE(loaded.HasPixels());
        if (!c.told) {
            EXPECT_EQ(told, 0);
            continue;
        }
        EXPECT_EQ(told, loaded.Height());
        ASSERT_EQ(int(rows.size()), loaded.Height());
        for (const auto& [y, bytes] : rows) {
            std::vector<uint8_t> now(loaded.ScanLine(y), loaded.ScanLine(y) + loaded.RowLen());
            if (loaded.HasAlphaChannel())
                now.insert(now.end(), loaded.AlphaScanLine(y),
                           loaded.AlphaScanLine(y) + loaded.Width());
            ASSERT_EQ(bytes, now) << "row " << y;
        }
    }
}

// A decode that stops after reporting rows (here: cancelled) takes them back before its bitmap
// goes: the last report is of no bitmap.
TEST(FinalRows, AreTakenBackWhenTheDecodeStops) {
    const QString files[] = {Write("stop.png", Picture(QImage::Format_RGB888)),
                             Write("stop.jpg", Picture(QImage::Format_RGB888))};
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        TProgress progress;
        std::vector<const TIEBitmap*> reports;
        progress.RowsFinal = [&](const TIEBitmap* bmp, int) { reports.push_back(bmp); };
        progress.Observer = [&](TProgress& p) {
            if (std::count(reports.begin(), reports.end(), nullptr) < int(reports.size()))
                p.Cancel();
        };
        EXPECT_THROW(LoadImageFile(path, true, &progress), EAbort);
        ASSERT_GE(reports.size(), 2u);
        EXPECT_NE(reports[reports.size() - 2], nullptr);
        EXPECT_EQ(reports.back(), nullptr);
    }
}

} // namespace
