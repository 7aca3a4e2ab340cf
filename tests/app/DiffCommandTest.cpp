// `splitview diff`: its command line, and the built program run with no display at all: exit
// statuses, the text and JSON figures against the library's, the picture of each mode, pairs
// of different sizes, an EXIF-rotated copy, formats whose readers need Qt's GUI, errors.

#include "CommandLine.h"
#include "DiffRun.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "Measure.h"
#include "Modes.h"

#include <OpenImageIO/imageio.h>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using Action = TDiffCommandLine::Action;

TEST(DiffCommandLine, ParsesOptionsAndRefusesWhatCannotApply) {
    const struct {
        QStringList args;
        QString error; // empty: accepted
    } cases[] = {
        {{"a.png", "b.png"}, {}},
        {{"--json", "a.png", "--threshold", "2.5", "b.png", "--metric=yiq"}, {}},
        {{"a", "b", "--output", "d.png", "--mode", "amplified", "--gain", "9"}, {}},
        {{"a", "b", "--output=d.png", "--mode=heatmap", "--scale=max"}, {}},
        {{"a", "b", "--ignore", "1,2,3,4", "--ignore=0,0,9,9", "--antialiasing"}, {}},
        {{"--", "--json", "b"}, {}},
        {{"a"}, "diff compares two image files, IMAGE and OTHER, or two folders; 1 given"},
        {{"a", "b", "c"},
         "diff compares two image files, IMAGE and OTHER, or two folders; 3 given"},
        {{"--pairs", "-", "--json", "--report", "r", "--junit=j.xml"}, {}},
        {{"--pairs", "list", "a"},
         "--pairs takes the pairs from a list; give no IMAGE or OTHER besides it (1 given)"},
        {{"--pairs", "list", "--output", "d.png"},
         "--output writes the difference picture of two files; for a list, --report DIR "
         "writes each pair's"},
        {{"a", "b", "--report", "r", "--mode", "heatmap"}, {}},
        {{"a", "b", "--report="}, "--report needs a folder name"},
        {{"--pairs"}, "--pairs needs a value"},
        {{"a", "b", "--bogus"}, "unknown option '--bogus'"},
        {{"a", "b", "--threshold"}, "--threshold needs a value"},
        {{"a", "b", "--threshold", "-1"}, "the threshold must be a number of at least 0, not '-1'"},
        {{"a", "b", "--threshold", "x"}, "the threshold must be a number of at least 0, not 'x'"},
        {{"a", "b", "--metric", "rgb"}, "unknown metric 'rgb': give channel, yiq, oklab or de2000"},
        {{"a", "b", "--output", "d.png", "--mode", "blend"},
         "unknown mode 'blend': give absolute, amplified, heatmap, threshold or ssim"},
        {{"a", "b", "--mode", "ssim"},
         "--mode chooses the picture that --output or --report writes; give --output FILE.png "
         "or --report DIR too"},
        {{"a", "b", "--output", "d.png", "--gain", "3"}, "--gain applies to --mode amplified only"},
        {{"a", "b", "--output", "d.png", "--mode", "amplified", "--gain", "256"},
         "the gain must be a whole number from 1 to 255, not '256'"},
        {{"a", "b", "--output", "d.png", "--scale", "max"},
         "--scale applies to --mode heatmap only"},
        {{"a", "b", "--output", "d.png", "--mode", "heatmap", "--scale", "9"},
         "--scale takes 255 or max, not '9'"},
        {{"a", "b", "--ignore", "1,2,3"},
         "--ignore takes x1,y1,x2,y2 (four whole numbers of at least 0), not '1,2,3'"},
        {{"a", "b", "--json=1"}, "--json takes no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const TDiffCommandLine cl = ParseDiffCommandLine(c.args);
        EXPECT_EQ(cl.action, c.error.isEmpty() ? Action::Run : Action::Error);
        EXPECT_EQ(cl.error, c.error);
    }
    const TDiffCommandLine cl =
        ParseDiffCommandLine({"--json", "x.png", "--threshold", "2.5", "y.png", "--metric=yiq",
                              "--ignore", "1,2,3,4", "--antialiasing", "--allow-resize", "--output",
                              "o.png", "--mode", "amplified", "--gain", "9"});
    EXPECT_EQ(cl.image, "x.png");
    EXPECT_EQ(cl.other, "y.png");
    EXPECT_TRUE(cl.json);
    EXPECT_EQ(cl.options.Threshold, 2.5);
    EXPECT_EQ(cl.options.Metric, measure::TMetric::Yiq);
    EXPECT_EQ(cl.options.Ignore, (std::vector<measure::TIgnoreRect>{{1, 2, 3, 4}}));
    EXPECT_TRUE(cl.options.IgnoreAntialiasing);
    EXPECT_TRUE(cl.allowResize);
    EXPECT_EQ(cl.output, "o.png");
    EXPECT_EQ(cl.mode.Mode, measure::TMode::Amplified);
    EXPECT_EQ(cl.mode.Gain, 9);
    EXPECT_EQ(ParseDiffCommandLine({"a", "--help", "--bogus"}).action, Action::Help);
}

QImage Gradient(int w, int h, int seed = 0) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgb((x * 7 + seed) % 256, (y * 5 + x) % 256, (x * y + 3 * seed) % 256));
    return img;
}

class DiffCommand : public testing::Test {
protected:
    // A PNG file unless the name says otherwise.
    QString Write(const QString& name, const QImage& img) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path, name.contains('.') ? nullptr : "png")) << path.toStdString();
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(DiffCommand, ExitStatusSaysWhetherAnyPixelIsOverTheThreshold) {
    const QImage a = Gradient(40, 30);
    QImage b = a;
    b.setPixel(7, 9, qRgb(0, 0, 0));
    Write("a.png", a);
    Write("same.png", a);
    Write("b.png", b);
    const int d = std::max({std::abs(qRed(a.pixel(7, 9))), std::abs(qGreen(a.pixel(7, 9))),
                            std::abs(qBlue(a.pixel(7, 9)))});
    const struct {
        QStringList args;
        int code;
    } cases[] = {
        {{"diff", "a.png", "same.png"}, 0},
        {{"diff", "a.png", "b.png"}, 1},
        {{"diff", "a.png", "b.png", "--threshold", QString::number(d)}, 0},
        {{"diff", "a.png", "b.png", "--threshold", QString::number(d - 1)}, 1},
        {{"diff", "a.png", "b.png", "--ignore", "7,9,7,9"}, 0},
        {{"diff", "a.png", "b.png", "--metric", "de2000", "--threshold", "200"}, 0},
        {{"diff", "a.png"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = RunDiff(dir, c.args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        if (c.code < 2) {
            EXPECT_EQ(r.err, "");
        }
    }
    const Result text = RunDiff(dir, {"diff", "a.png", "b.png"});
    EXPECT_TRUE(text.out.contains("\nLargest difference: " + QByteArray::number(d) + " at 7,9 in "))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("\nOver threshold: 1 pixel ("));
    EXPECT_TRUE(text.out.contains("\nRegions: 1\n  1. 7,9,7,9: 1 pixel, largest "));
    const Result same = RunDiff(dir, {"diff", "a.png", "same.png"});
    EXPECT_TRUE(same.out.contains("\nIdentical: yes\n"));
    EXPECT_TRUE(same.out.contains("\nPSNR: infinite (R infinite, G infinite, B infinite)\n"));
}

// The JSON carries the library's own figures for the pair as the readers read it.
TEST_F(DiffCommand, JsonHoldsTheLibrarysFigures) {
    QImage a = Gradient(64, 48), b = Gradient(64, 48, 3);
    for (int y = 10; y < 20; ++y)
        for (int x = 30; x < 50; ++x)
            b.setPixel(x, y, qRgb(255, 0, 0));
    const QString pa = Write("a.png", a), pb = Write("b.png", b);
    const Result r = RunDiff(
        dir, {"diff", "--json", "--threshold", "12", "--ignore", "0,0,3,3", "a.png", "b.png"});
    ASSERT_EQ(r.code, 1) << r.err.toStdString();
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();

    measure::TOptions opt;
    opt.Threshold = 12;
    opt.Ignore = {{0, 0, 3, 3}};
    const TIEBitmap ia = LoadImageFile(pa), ib = LoadImageFile(pb);
    const measure::TFigures f = measure::Analyse(ia, ib, opt).Figures;
    EXPECT_EQ(o["version"].toInt(), 1);
    EXPECT_EQ(o["image"]["file"].toString(), "a.png");
    EXPECT_EQ(o["other"]["file"].toString(), "b.png");
    EXPECT_EQ(o["image"]["width"].toInt(), 64);
    EXPECT_EQ(o["other"]["height"].toInt(), 48);
    EXPECT_FALSE(o["identical"].toBool());
    EXPECT_TRUE(o["same_size"].toBool());
    EXPECT_EQ(o["max_difference"]["value"].toInt(), f.MaxDifference);
    EXPECT_EQ(o["max_difference"]["x"].toInt(), f.MaxX);
    EXPECT_EQ(o["max_difference"]["y"].toInt(), f.MaxY);
    EXPECT_EQ(o["max_difference"]["channel"].toString(), QString("RGBA"[f.MaxChannel]));
    EXPECT_DOUBLE_EQ(o["mae"].toDouble(), f.Mae);
    EXPECT_DOUBLE_EQ(o["rmse"].toDouble(), f.Rmse);
    EXPECT_DOUBLE_EQ(o["psnr"].toDouble(), f.Psnr);
    EXPECT_EQ(o["psnr_per_channel"].toObject().keys(), QStringList({"B", "G", "R"}));
    EXPECT_DOUBLE_EQ(o["psnr_per_channel"]["G"].toDouble(), f.PerChannel[1].Psnr);
    ASSERT_TRUE(f.Ssim);
    EXPECT_DOUBLE_EQ(o["ssim"].toDouble(), *f.Ssim);
    EXPECT_EQ(o["metric"].toString(), "channel");
    EXPECT_EQ(o["threshold"].toDouble(), 12);
    EXPECT_EQ(o["ignored"].toArray().size(), 1);
    EXPECT_EQ(o["over_threshold"]["count"].toInteger(), f.OverThreshold);
    EXPECT_DOUBLE_EQ(o["over_threshold"]["percent"].toDouble(), f.OverThresholdPercent);
    EXPECT_EQ(o["regions"]["count"].toInteger(), f.RegionCount);
    const QJsonArray listed = o["regions"]["listed"].toArray();
    ASSERT_EQ(listed.size(), qsizetype(f.Regions.size()));
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(listed[0]["x1"].toInt(), f.Regions[0].X1);
    EXPECT_EQ(listed[0]["y2"].toInt(), f.Regions[0].Y2);
    EXPECT_EQ(listed[0]["pixels"].toInteger(), f.Regions[0].Pixels);

    Write("same.png", a);
    const QJsonObject same =
        QJsonDocument::fromJson(RunDiff(dir, {"diff", "--json", "a.png", "same.png"}).out).object();
    EXPECT_TRUE(same["identical"].toBool());
    EXPECT_TRUE(same["psnr"].isNull());
    EXPECT_TRUE(same["psnr_per_channel"]["R"].isNull());
    EXPECT_EQ(same["ssim"].toDouble(), 1.0);
}

// 16-bit files: each side's bit depth named, and the figures at precision find the one level
// that the 8-bit pictures do not show (so the exit status says they differ).
TEST_F(DiffCommand, SixteenBitPairsAreMeasuredAtTheirPrecision) {
    const auto write16 = [&](const QString& name, int level) {
        const std::string path = dir.filePath(name).toStdString();
        std::vector<uint16_t> s(6 * 4 * 3, 51234);
        s[(2 * 6 + 3) * 3 + 1] = uint16_t(level);
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->open(path, OIIO::ImageSpec(6, 4, 3, OIIO::TypeDesc::UINT16)) &&
                    out->write_image(OIIO::TypeDesc::UINT16, s.data()) && out->close());
    };
    write16("a16.png", 51234);
    write16("b16.png", 51235);
    QImage eight(6, 4, QImage::Format_RGB32);
    eight.fill(qRgb(199, 199, 199)); // 51234 / 257, rounded down as 51234 is
    Write("a8.png", eight);
    const Result r = RunDiff(dir, {"diff", "--json", "a16.png", "b16.png"});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o["image"]["bit_depth"].toString(), "16-bit");
    EXPECT_EQ(o["other"]["bit_depth"].toString(), "16-bit");
    EXPECT_EQ(o["max_difference"]["value"].toInt(), 0);
    EXPECT_FALSE(o["identical"].toBool());
    const QJsonObject p = o["precise"].toObject();
    EXPECT_EQ(p["scale"].toString(), "16-bit");
    EXPECT_EQ(p["full_scale"].toDouble(), 65535);
    EXPECT_EQ(p["max_difference"]["value"].toDouble(), 1);
    EXPECT_EQ(p["max_difference"]["x"].toInt(), 3);
    EXPECT_EQ(p["max_difference"]["y"].toInt(), 2);
    EXPECT_EQ(p["max_difference"]["channel"].toString(), "G");
    EXPECT_EQ(o["over_threshold"]["count"].toInt(), 1);

    const Result mixed = RunDiff(dir, {"diff", "--json", "a8.png", "a16.png"});
    const QJsonObject m = QJsonDocument::fromJson(mixed.out).object();
    EXPECT_EQ(m["image"]["bit_depth"].toString(), "8-bit");
    EXPECT_EQ(m["other"]["bit_depth"].toString(), "16-bit");
    EXPECT_EQ(m["precise"]["scale"].toString(), "16-bit");

    const Result text = RunDiff(dir, {"diff", "a16.png", "b16.png"});
    EXPECT_TRUE(text.out.contains("\nLargest difference (16-bit): 1 at 3,2 in G\n"))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("\nPSNR (16-bit, peak 65535): ")) << text.out.toStdString();
}

// splitview diff never falls back to 8 bits: precise samples past the budget end it with 2 and
// the budget's message.
TEST_F(DiffCommand, PreciseSamplesPastTheBudgetEndWithTwo) {
    QImage deep(400, 300, QImage::Format_RGBX64); // 1080000 bytes with its samples
    deep.fill(QColor::fromRgba64(qRgba64(51234, 1000, 17, 65535)));
    Write("deep.png", deep);
    const QByteArray budget = qgetenv("SPLITVIEW_IMAGE_BUDGET_MIB");
    qputenv("SPLITVIEW_IMAGE_BUDGET_MIB", "1");
    const Result r = RunDiff(dir, {"diff", "deep.png", "deep.png"});
    if (budget.isEmpty())
        qunsetenv("SPLITVIEW_IMAGE_BUDGET_MIB");
    else
        qputenv("SPLITVIEW_IMAGE_BUDGET_MIB", budget);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("with its samples at their precision (9 bytes a pixel) it needs "
                               "more than the 1 MiB this computer allows for one image"))
        << r.err.toStdString();
    EXPECT_EQ(r.out, "");
}

// --output writes the library's picture of each mode, at the image's size.
TEST_F(DiffCommand, OutputWritesEachModesPicture) {
    const QImage a = Gradient(50, 40);
    QImage b = Gradient(50, 40, 1);
    b.setPixel(3, 4, qRgb(0, 255, 0));
    const QString pa = Write("a.png", a), pb = Write("b.png", b);
    const TIEBitmap ia = LoadImageFile(pa), ib = LoadImageFile(pb);
    measure::TOptions opt;
    opt.Threshold = 20;
    const measure::TAnalysis an = measure::Analyse(ia, ib, opt);
    const struct {
        QStringList args;
        measure::TModeSettings settings;
    } cases[] = {
        {{}, {measure::TMode::Absolute}},
        {{"--mode", "absolute"}, {measure::TMode::Absolute}},
        {{"--mode", "amplified"}, {measure::TMode::Amplified}},
        {{"--mode", "amplified", "--gain", "5"}, {measure::TMode::Amplified, 5}},
        {{"--mode", "heatmap"}, {measure::TMode::HeatMap}},
        {{"--mode", "heatmap", "--scale", "max"},
         {measure::TMode::HeatMap, 0, measure::THeatScale::PairMax}},
        {{"--mode", "threshold"}, {measure::TMode::OverThreshold}},
        {{"--mode", "ssim"}, {measure::TMode::Ssim}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QFile::remove(dir.filePath("d.png"));
        const Result r = RunDiff(
            dir, QStringList{"diff", "a.png", "b.png", "--threshold", "20", "--output", "d.png"} +
                     c.args);
        ASSERT_EQ(r.code, 1) << r.err.toStdString();
        const TIEBitmap want = measure::MakeModePicture(ia, ib, an, c.settings).Picture;
        const TIEBitmap got = LoadImageFile(dir.filePath("d.png"));
        ASSERT_EQ(got.Width(), 50);
        ASSERT_EQ(got.Height(), 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x)
                ASSERT_EQ(got.Pixel(x, y), want.Pixel(x, y)) << x << ", " << y;
    }
    const Result bad = RunDiff(dir, {"diff", "a.png", "b.png", "--output", "no/such/folder/d.png"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.startsWith("splitview: Cannot write the file \"no/such/folder/d.png\"."))
        << bad.err.toStdString();
    const Result tiny =
        RunDiff(dir, {"diff", Write("t1.png", Gradient(8, 8)), Write("t2.png", Gradient(8, 8, 1)),
                      "--output", "d.png", "--mode", "ssim"});
    EXPECT_EQ(tiny.code, 2);
    EXPECT_TRUE(tiny.err.contains("at least 11 x 11 pixels")) << tiny.err.toStdString();
}

TEST_F(DiffCommand, DifferentSizesCountAsADifferenceUnlessAllowed) {
    const QImage small = Gradient(20, 10);
    Write("small.png", small);
    Write("large.png", small.scaled(40, 20)); // each pixel a 2 x 2 block: the same when sampled
    Write("other.png", Gradient(40, 20, 5));
    EXPECT_EQ(RunDiff(dir, {"diff", "small.png", "large.png"}).code, 1);
    const Result allowed =
        RunDiff(dir, {"diff", "--allow-resize", "--json", "small.png", "large.png"});
    EXPECT_EQ(allowed.code, 0) << allowed.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(allowed.out).object();
    EXPECT_FALSE(o["same_size"].toBool());
    EXPECT_TRUE(o["identical"].toBool());
    EXPECT_EQ(o["other"]["width"].toInt(), 40);
    EXPECT_EQ(RunDiff(dir, {"diff", "--allow-resize", "small.png", "other.png"}).code, 1);
}

// A JPEG of sides swapped, with an EXIF orientation that turns it upright, against a PNG of
// the upright picture: identical, as the window shows them.
TEST_F(DiffCommand, AnExifRotatedCopyIsIdentical) {
    const QString stored = Write("stored.jpg", Gradient(24, 16));
    QFile f(stored);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray jpeg = f.readAll();
    f.close();
    // APP1 with EXIF orientation 6 (row 0 is the visual right): the picture is 16 x 24 upright.
    const char exif[] = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                         0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, 6,  0, 0, 0, 0, 0, 0};
    QByteArray app1("\xFF\xE1", 2);
    app1.append(char(0)).append(char(sizeof exif + 2)).append(exif, sizeof exif);
    jpeg.insert(2, app1);
    QFile r(dir.filePath("rotated.jpg"));
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.write(jpeg);
    r.close();
    // The upright picture from the stored one's pixels as read, turned here.
    const TIEBitmap s = LoadImageFile(stored);
    QImage upright(s.Height(), s.Width(), QImage::Format_RGB32);
    for (int y = 0; y < upright.height(); ++y)
        for (int x = 0; x < upright.width(); ++x) {
            const TRGB24 p = s.Pixel(y, s.Height() - 1 - x);
            upright.setPixel(x, y, qRgb(p.r, p.g, p.b));
        }
    Write("upright.png", upright);
    const Result res = RunDiff(dir, {"diff", "rotated.jpg", "upright.png"});
    EXPECT_EQ(res.code, 0) << res.out.toStdString() << res.err.toStdString();
    EXPECT_TRUE(res.out.contains("Image: rotated.jpg, 16 x 24\n")) << res.out.toStdString();
    EXPECT_EQ(RunDiff(dir, {"diff", "stored.jpg", "upright.png", "--allow-resize"}).code, 1);
}

// Readers that go through Qt's plug-ins or draw with QPainter work without a display too.
TEST_F(DiffCommand, ReadersThatNeedQtsGuiWorkWithoutADisplay) {
    QImage mono(30, 20, QImage::Format_Mono);
    mono.setColor(0, qRgb(0, 0, 0));
    mono.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            mono.setPixel(x, y, (x / 3 + y / 4) % 2);
    ASSERT_TRUE(mono.save(dir.filePath("a.wbmp"), "wbmp"));
    ASSERT_TRUE(mono.save(dir.filePath("a.png")));
    const Result wbmp = RunDiff(dir, {"diff", "a.wbmp", "a.png"});
    EXPECT_EQ(wbmp.code, 0) << wbmp.out.toStdString() << wbmp.err.toStdString();
    EXPECT_EQ(wbmp.err, "");
    const QString emf = QStringLiteral(SPLITVIEW_TEST_DATA "/readers/ref.emf");
    const Result same = RunDiff(dir, {"diff", emf, emf});
    EXPECT_EQ(same.code, 0) << same.err.toStdString();
    EXPECT_EQ(same.err, "");
    EXPECT_TRUE(same.out.contains("Identical: yes")) << same.out.toStdString();
}

TEST_F(DiffCommand, AnUnreadableFileEndsWithTwoAndItsName) {
    Write("a.png", Gradient(10, 10));
    QFile broken(dir.filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n not really");
    broken.close();
    for (const QString& name : {QString("missing.png"), QString("broken.png")}) {
        SCOPED_TRACE(name.toStdString());
        for (const QStringList& args :
             {QStringList{"diff", "a.png", name}, QStringList{"diff", name, "a.png"}}) {
            const Result r = RunDiff(dir, args);
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.startsWith("splitview: ")) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("/" + name + "\"")) << r.err.toStdString();
            EXPECT_EQ(r.err.count('\n'), 1) << "one line";
        }
    }
    EXPECT_TRUE(RunDiff(dir, {"diff", "a.png", "missing.png"})
                    .err.endsWith("/missing.png\". No such file or directory\n"));
}

// Only a first argument that is exactly "diff" is the command: a file of that name is opened
// by the window as ./diff or after "--" (here: with no display, the window's message).
TEST_F(DiffCommand, AFileNamedDiffIsOpenedAsAFile) {
    Write("diff", Gradient(10, 10)); // a PNG named diff
    const QString noDisplay = "splitview: no display found";
    for (const QStringList& args :
         {QStringList{"./diff"}, QStringList{"--", "diff"}, QStringList{"./diff", "diff"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = RunDiff(dir, args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.startsWith(noDisplay)) << r.err.toStdString();
    }
    const Result command = RunDiff(dir, {"diff", "diff", "./diff"});
    EXPECT_EQ(command.code, 0) << command.err.toStdString();
    EXPECT_TRUE(command.out.contains("Identical: yes"));
    const Result help = RunDiff(dir, {"diff", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(QString::fromLocal8Bit(help.out), UsageText());
}

} // namespace
