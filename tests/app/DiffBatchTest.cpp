// `splitview diff` on two folders and on a list of pairs, run as a process with no display: exit
// statuses, the table, JSON lines in name order and the summary line, --pairs from standard
// input, --junit's XML, --report's files, and the errors of a batch as a whole.

#include "DiffRun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

class DiffBatch : public testing::Test {
public:
    // A PNG of w x h, its pixels from seed; one pixel white when changed.
    void Png(const QString& rel, int seed, bool changed = false, int w = 24, int h = 16) {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, qRgb((x * 9 + seed) % 256, (y * 13 + seed) % 256, seed % 256));
        if (changed) img.setPixel(w / 2, h / 2, qRgb(255, 255, 255));
        const QString path = dir.filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(img.save(path, "png")) << path.toStdString();
    }
    // The same picture on both sides.
    void Both(const QString& rel, int seed) {
        Png("A/" + rel, seed);
        Png("B/" + rel, seed);
    }
    void Write(const QString& rel, const QByteArray& bytes) {
        QFile f(dir.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

std::vector<QJsonObject> Lines(const QByteArray& out) {
    std::vector<QJsonObject> lines;
    for (const QByteArray& l : out.split('\n')) {
        if (l.isEmpty()) continue;
        QJsonParseError e;
        const QJsonDocument d = QJsonDocument::fromJson(l, &e);
        EXPECT_EQ(e.error, QJsonParseError::NoError) << l.toStdString();
        lines.push_back(d.object());
    }
    return lines;
}

TEST_F(DiffBatch, ExitStatusIsTheWorstOfThePairs) {
    Both("img2.png", 2);
    Both("sub/img10.png", 10);
    const struct {
        const char* what;
        std::function<void(DiffBatch&)> change;
        int code;
    } cases[] = {
        {"all identical", [](DiffBatch&) {}, 0},
        {"one differs", [](DiffBatch& t) { t.Png("B/img2.png", 2, true); }, 1},
        {"one on the left only", [](DiffBatch& t) { t.Png("A/extra.png", 1); }, 1},
        {"one unreadable", [](DiffBatch& t) { t.Write("B/extra.png", "not a picture"); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*this);
        const Result r = RunDiff(dir, {"diff", "A", "B"});
        EXPECT_EQ(r.code, c.code) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.err, "") << "no progress when standard error is no terminal";
    }
}

TEST_F(DiffBatch, TheTableHasALineAPairAndASummary) {
    Both("img2.png", 2);
    Png("A/img10.png", 10);
    Png("B/img10.png", 10, true);
    Png("B/new.png", 3);
    const Result r = RunDiff(dir, {"diff", "A", "B"});
    EXPECT_EQ(r.code, 1);
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("NAME")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QRegularExpression("^img2.png +identical +infinite +0 %$")))
        << lines[1].toStdString();
    const QRegularExpressionMatch differs =
        QRegularExpression("^img10.png +differs +([0-9.]+) dB +0.2604 %$").match(lines[2]);
    EXPECT_TRUE(differs.hasMatch()) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(QRegularExpression("^new.png +only right +- +-$")))
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], "3 pairs: 1 identical, 1 differs, 0 only left, 1 only right, 0 cannot be "
                        "read; most different: img10.png (0.2604 % over the threshold, PSNR " +
                            differs.captured(1) + " dB)");
}

TEST_F(DiffBatch, JsonLinesComeInNameOrderWithASummaryLast) {
    // Larger pictures first in name order, so that later pairs finish before them.
    for (int i = 1; i <= 24; ++i) {
        const QString name = QString("shot%1.png").arg(i);
        const int side = i <= 3 ? 900 : 8;
        Png("A/" + name, i, false, side, side);
        Png("B/" + name, i, i % 5 == 0, side, side);
    }
    Write("B/shot7.png", "broken");
    const Result r = RunDiff(dir, {"diff", "--json", "A", "B"});
    EXPECT_EQ(r.code, 2) << "an unreadable pair, after all the others";
    const std::vector<QJsonObject> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 25u);
    for (int i = 1; i <= 24; ++i) {
        const QJsonObject& o = lines[size_t(i - 1)];
        SCOPED_TRACE(i);
        EXPECT_EQ(o["name"].toString(), QString("shot%1.png").arg(i));
        EXPECT_EQ(o["version"].toInt(), 1);
        const QString status = i == 7 ? "cannot_read" : i % 5 == 0 ? "differs" : "identical";
        EXPECT_EQ(o["status"].toString(), status);
        if (i == 7) {
            EXPECT_TRUE(o["reason"].toString().contains("B/shot7.png\""))
                << o["reason"].toString().toStdString();
            EXPECT_EQ(o["image"]["width"].toInt(), 8) << "the side that was read says its size";
            EXPECT_EQ(o["image"]["bit_depth"].toString(), "8-bit");
        } else {
            EXPECT_EQ(o["over_threshold"]["count"].toInt(), i % 5 == 0 ? 1 : 0);
            EXPECT_TRUE(o["other"]["file"].toString().endsWith(QString("B/shot%1.png").arg(i)));
            EXPECT_TRUE(o.contains("ssim"));
        }
    }
    const QJsonObject sum = lines.back()["summary"].toObject();
    EXPECT_EQ(lines.back()["version"].toInt(), 1);
    EXPECT_EQ(sum["pairs"].toInt(), 24);
    EXPECT_EQ(sum["identical"].toInt(), 19);
    EXPECT_EQ(sum["differs"].toInt(), 4);
    EXPECT_EQ(sum["cannot_read"].toInt(), 1);
    EXPECT_EQ(sum["only_left"].toInt(), 0);
    EXPECT_EQ(sum["only_right"].toInt(), 0);
    // One pixel of 64 (8 x 8) over, as in shot10, shot15 and shot20, but the largest
    // differences: the lowest PSNR.
    EXPECT_EQ(sum["worst"]["name"].toString(), "shot5.png");
    EXPECT_DOUBLE_EQ(sum["worst"]["over_threshold_percent"].toDouble(), 100.0 / 64);
}

TEST_F(DiffBatch, PairsFromStandardInput) {
    Png("a one.png", 1);
    Png("b.png", 1);
    Png("c.png", 2, true);
    const QByteArray list = "# before and after\n"
                            "'a one.png' b.png\n"
                            "\n"
                            "c.png\tb.png\n"
                            "b.png \"a one.png\"\n";
    const Result r = RunDiff(dir, {"diff", "--json", "--pairs", "-"}, list);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const std::vector<QJsonObject> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["name"].toString(), "a one.png");
    EXPECT_EQ(lines[0]["status"].toString(), "identical");
    EXPECT_EQ(lines[1]["name"].toString(), "c.png");
    EXPECT_EQ(lines[1]["status"].toString(), "differs");
    EXPECT_EQ(lines[2]["other"]["file"].toString(), "a one.png");
    EXPECT_EQ(lines[3]["summary"]["pairs"].toInt(), 3);

    const Result bad = RunDiff(dir, {"diff", "--pairs", "-"}, "a.png b.png\nthree words here\n");
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "splitview: standard input:2: a line names two files, IMAGE and OTHER; "
                       "this one names 3\n");
}

TEST_F(DiffBatch, JUnitIsWellFormedWithAFailureOrErrorWhereDue) {
    Both("same.png", 1);
    Png("A/changed.png", 2);
    Png("B/changed.png", 2, true);
    Png("A/gone.png", 3);
    Both("<b>&\"it's\".png", 4);
    Png("A/broken.png", 5);
    Write("B/broken.png", "\x89PNG\r\n\x1a\n cut short");
    const Result r = RunDiff(dir, {"diff", "A", "B", "--junit", "junit.xml"});
    EXPECT_EQ(r.code, 2);
    QFile f(dir.filePath("junit.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QStringList names;
    std::map<QString, QString> outcome; // name -> "", "failure:TYPE" or "error:TYPE"
    QString current;
    QXmlStreamAttributes suite;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"testsuite") suite = xml.attributes();
        if (xml.name() == u"testcase") {
            current = xml.attributes().value("name").toString();
            names << current;
            outcome[current];
            EXPECT_EQ(xml.attributes().value("classname"), u"splitview diff");
            EXPECT_TRUE(xml.attributes().hasAttribute("time"));
        }
        if (xml.name() == u"failure" || xml.name() == u"error") {
            outcome[current] =
                xml.name().toString() + ":" + xml.attributes().value("type").toString();
            EXPECT_FALSE(xml.attributes().value("message").isEmpty());
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(names, (QStringList{"<b>&\"it's\".png", "broken.png", "changed.png", "gone.png",
                                  "same.png"}));
    EXPECT_EQ(outcome["same.png"], "");
    EXPECT_EQ(outcome["<b>&\"it's\".png"], "");
    EXPECT_EQ(outcome["changed.png"], "failure:differs");
    EXPECT_EQ(outcome["gone.png"], "failure:only_left");
    EXPECT_EQ(outcome["broken.png"], "error:cannot_read");
    EXPECT_EQ(suite.value("tests"), u"5");
    EXPECT_EQ(suite.value("failures"), u"2");
    EXPECT_EQ(suite.value("errors"), u"1");
}

TEST_F(DiffBatch, TheReportHasAPageAndThumbnailsOfEachMeasuredPair) {
    Both("same.png", 1);
    Png("A/changed.png", 2);
    Png("B/changed.png", 2, true, 24, 16);
    Png("A/only.png", 3);
    const Result r = RunDiff(dir, {"diff", "A", "B", "--report", "out/report"});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const QDir report(dir.filePath("out/report"));
    QFile page(report.filePath("index.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    // The most different first: the missing one, then the changed one, then the same.
    const qsizetype only = html.indexOf("only.png"), changed = html.indexOf(">changed.png<"),
                    same = html.indexOf(">same.png<");
    EXPECT_TRUE(only >= 0 && only < changed && changed < same) << html.toStdString();
    EXPECT_TRUE(html.contains("href=\"../../A/changed.png\""));
    const QStringList thumbs = report.entryList({"*.png"}, QDir::Files, QDir::Name);
    EXPECT_TRUE(thumbs.isEmpty()) << "thumbnails go in thumbs/";
    // changed.png is pair 1 and same.png pair 3 in name order; only.png (2) has none.
    EXPECT_EQ(QDir(report.filePath("thumbs")).entryList(QDir::Files, QDir::Name),
              (QStringList{"000001-difference.png", "000001-left.png", "000001-right.png",
                           "000003-difference.png", "000003-left.png", "000003-right.png"}));
    // Over the threshold by default: the changed pixel in the highlight colour.
    const QImage d(report.filePath("thumbs/000001-difference.png"));
    EXPECT_EQ(d.size(), QSize(24, 16));
    EXPECT_EQ(d.pixel(12, 8), qRgb(255, 0, 0));
}

TEST_F(DiffBatch, WhatCannotApplyToABatchIsRefused) {
    Both("a.png", 1);
    Png("file.png", 1);
    const struct {
        QStringList args;
        QString error;
    } cases[] = {
        {{"diff", "A", "file.png"},
         "splitview: diff compares two files or two folders; \"A\" is a folder and \"file.png\" "
         "is not\n"},
        {{"diff", "file.png", "B"},
         "splitview: diff compares two files or two folders; \"B\" is a folder and \"file.png\" "
         "is not\n"},
        {{"diff", "A", "B", "--output", "d.png"},
         "splitview: --output writes the difference picture of two files; for folders, --report "
         "DIR writes each pair's\n"},
        {{"diff", "file.png", "file.png", "--junit", "j.xml"},
         "splitview: --report and --junit write the pairs of two folders or of --pairs LIST; for "
         "two files, --output FILE.png writes the difference picture\n"},
        {{"diff", "A", "missing"},
         "splitview: diff compares two files or two folders; \"A\" is a folder and \"missing\" "
         "is not\n"},
        {{"diff", "--pairs", "no-list.txt"},
         "splitview: Cannot read the list of pairs \"no-list.txt\". No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = RunDiff(dir, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
    }
}

} // namespace
