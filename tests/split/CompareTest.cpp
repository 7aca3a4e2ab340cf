// Comparing with another image: every client pixel against the two fixture images at the
// geometry the view reports, swap, difference, export, drops, reload and failures.

#include "OpenCounter.h"
#include "Pointer.h"
#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Comparison.h"
#include "FileWatch.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "LongWork.h"
#include "MemoryBudget.h"
#include "OpenImageEnDialog.h"
#include "Pcx.h"
#include "Progress.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Records and closes every message box shown while it exists.
class BoxRecorder {
public:
    // A modal message box runs its own event loop, in which this timer keeps firing, so a box can
    // be read and closed while the call that raised it is still waiting. Only a QMessageBox is
    // touched; another modal widget, such as a file dialog, is left open.
    BoxRecorder() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(5);
    }
    QStringList texts;

private:
    // Declared after texts and so destroyed before it: the lambda appending to texts cannot run
    // once that list is gone. The connection ends with the timer, its sender.
    QTimer timer_;
};

class CompareTest : public SplitFormTest {
protected:
    split::TComparison& cmp() { return form->Comparison(); }
    // Answers "Compare with..."'s dialog with path; fails on any error box.
    void CompareThroughButton(const QString& path) {
        ASSERT_TRUE(form->btnCompare()->isEnabled());
        DialogDriver driver(path);
        QTest::mouseClick(form->btnCompare(), Qt::LeftButton);
        Flush();
        EXPECT_TRUE(driver.answered());
        EXPECT_TRUE(driver.messages().isEmpty()) << driver.messages().join('\n').toStdString();
    }
    void Show() {
        view().Update();
        Flush();
    }
    // Drags urls over client point p and drops them there (DropUrls); returns whether the view
    // accepted the drag.
    bool Drop(const QList<QUrl>& urls, QPoint p) {
        const bool accepted = DropUrls(view(), urls, p);
        Flush();
        return accepted;
    }
    QPoint LeftOfDivider() { return {view().XBmp2Scr(cmp().SplitPos) - 5, 20}; }
    QPoint RightOfDivider() { return {view().XBmp2Scr(cmp().SplitPos) + 5, 20}; }
};

} // namespace

TEST_F(CompareTest, OtherImageCoversTheImageAreaAtEveryZoomAndScrollForEverySizePair) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    const QString imagePath = WritePng("image.png", image);
    const struct {
        const char* name;
        int w, h;
    } pairs[] = {
        {"same size", 300, 200},
        {"twice as large", 600, 400},
        {"half as large", 150, 100},
        {"another aspect", 120, 250},
        {"1 x 1", 1, 1},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        OpenThroughButton(imagePath);
        const QImage other = MakeOtherImage(pair.w, pair.h);
        CompareThroughButton(WritePng(QString("other-%1x%2.png").arg(pair.w).arg(pair.h), other));
        ASSERT_TRUE(cmp().Comparing());
        for (const double zoom : {25.0, 100.0, 137.5, 400.0})
            for (const bool scrolled : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "zoom " << zoom << (scrolled ? " scrolled" : ""));
                view().SetZoom(zoom);
                // Centred: the middle of the scroll range; scrolled: a third of it.
                const int zw = int(std::lround(300 * zoom / 100)),
                          zh = int(std::lround(200 * zoom / 100));
                const int rx = std::max(0, zw - 200), ry = std::max(0, zh - 150);
                view().SetViewXY(scrolled ? rx / 3 : rx / 2, scrolled ? ry / 3 : ry / 2);
                cmp().SetSplitPos(view(), view().XScr2Bmp(90));
                Show();
                // The compared picture's cache may change before the back buffer is read.
                EXPECT_FALSE(view().BackBufferDeferred());
                ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
            }
    }
}

TEST_F(CompareTest, SameSizeIsPixelForPixelAndTheImageSideKeepsItsRenderCount) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    OpenThroughButton(WritePng("image.png", image));
    const int renders = cmp().DirtyCount;
    const QImage other = MakeOtherImage(300, 200);
    CompareThroughButton(WritePng("other.png", other));
    EXPECT_EQ(cmp().DirtyCount, renders) << "comparing renders only the other side";
    // Same size: the other image's pixel is the one the image-as-loaded sampler picks.
    ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});

    // A divider move only copies: no render of either side.
    const int rebuilt = view().DrawCount();
    cmp().SetSplitPos(view(), cmp().SplitPos + 30);
    Flush();
    EXPECT_EQ(cmp().DirtyCount, renders);
    EXPECT_EQ(view().DrawCount(), rebuilt);
    ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
}

TEST_F(CompareTest, ADragAndAWheelZoomKeepBothSidesAligned) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    OpenThroughButton(WritePng("image.png", image));
    const QImage other = MakeOtherImage(450, 130);
    CompareThroughButton(WritePng("other.png", other));
    const int x = view().XBmp2Scr(cmp().SplitPos);
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 50));
    QTest::mouseMove(&view(), QPoint(x - 37, 50));
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(x - 37, 50));
    Flush();
    EXPECT_LT(view().XBmp2Scr(cmp().SplitPos), x);
    ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
    for (const int delta : {-120, -120, -120, 120}) {
        const QPoint at(60, 70);
        Wheel(view(), at, delta);
        Flush();
        SCOPED_TRACE(testing::Message() << "zoom " << view().Zoom());
        ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
    }
}

TEST_F(CompareTest, SmoothAveragesTheComparedImageOverTheAreaItCoversAsTheImageSide) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    const QString imagePath = WritePng("image.png", image);
    const struct {
        const char* name;
        int w, h;
    } pairs[] = {
        {"same size", 300, 200},
        {"twice as large", 600, 400},
        {"half as large", 150, 100},
        {"another aspect", 120, 250},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        OpenThroughButton(imagePath);
        const QImage other = MakeOtherImage(pair.w, pair.h);
        CompareThroughButton(WritePng(QString("other-%1x%2.png").arg(pair.w).arg(pair.h), other));
        for (const double zoom : {25.0, 61.5, 100.0}) {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom);
            form->chkSmooth()->setChecked(false);
            view().SetZoom(zoom);
            const int zw = int(std::lround(300 * zoom / 100)),
                      zh = int(std::lround(200 * zoom / 100));
            view().SetViewXY(std::max(0, zw - 200) / 3, std::max(0, zh - 150) / 3);
            cmp().SetSplitPos(view(), view().XScr2Bmp(90));
            Show();
            ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
            const int renders = cmp().DirtyCount;
            form->chkSmooth()->setChecked(true);
            Flush();
            EXPECT_EQ(cmp().DirtyCount, renders + 1);
            if (zoom < 100) {
                ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image, true});
                // The difference shows the largest difference a client pixel covers, whatever
                // the other sides' filter.
                cmp().ToggleDifference(view());
                Flush();
                ExpectFrame(view(), cmp(), {image, other, Shows::Difference, Shows::Image, true});
                cmp().ToggleDifference(view());
                Flush();
            } else {
                ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
            }
            // Off again: exactly the sharp picture, for one more render.
            form->chkSmooth()->setChecked(false);
            Flush();
            EXPECT_EQ(cmp().DirtyCount, renders + 2);
            ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
        }
    }
}

TEST_F(CompareTest, SwapExchangesTheSidesAndKeepsThePartOfThePictureShown) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    OpenThroughButton(WritePng("image.png", image));
    view().SetZoom(137.5);
    view().SetViewXY(40, 30);
    Show();
    const int vx = view().ViewX(), vy = view().ViewY(), split = cmp().SplitPos;
    // With the negative: the image as loaded goes left, the negative right.
    form->SwapClick();
    Flush();
    ExpectFrame(view(), cmp(), {image, QImage(), Shows::Image, Shows::Negative});
    EXPECT_EQ(form->lblLeft()->text(), "Left: image.png (300 \u00d7 200)");
    EXPECT_EQ(form->lblRight()->text(), "Right: negative of image.png");
    form->SwapClick();
    Flush();
    ExpectFrame(view(), cmp(), {image, QImage(), Shows::Negative, Shows::Image});

    const QImage other = MakeOtherImage(150, 100);
    CompareThroughButton(WritePng("other.png", other));
    form->SwapClick();
    Flush();
    ExpectFrame(view(), cmp(), {image, other, Shows::Image, Shows::Other});
    EXPECT_EQ(form->lblLeft()->text(), "Left: image.png (300 \u00d7 200)");
    EXPECT_EQ(form->lblRight()->text(), "Right: other.png (150 \u00d7 100)");
    EXPECT_EQ(view().ViewX(), vx);
    EXPECT_EQ(view().ViewY(), vy);
    EXPECT_EQ(cmp().SplitPos, split);
    EXPECT_EQ(view().Zoom(), 137.5);

    // The key, with the window active.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S);
    Flush();
    EXPECT_FALSE(cmp().Swapped());
    ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
}

TEST_F(CompareTest, DifferenceShowsTheAbsoluteDifferenceAndItsSummaryOnce) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    OpenThroughButton(WritePng("image.png", image));
    const QImage other = MakeOtherImage(600, 400);
    CompareThroughButton(WritePng("other.png", other));
    // The pair's figures, made by the Compare: neither the difference, its zooms, the swap nor
    // turning it off makes them again.
    const int analyses = cmp().AnalysisCount;
    ASSERT_GE(analyses, 1);
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D);
    Flush();
    ASSERT_TRUE(cmp().ShowDifference);
    for (const double zoom : {25.0, 400.0}) {
        view().SetZoom(zoom);
        Show();
        ExpectFrame(view(), cmp(), {image, other, Shows::Difference, Shows::Image});
    }
    form->SwapClick();
    Flush();
    ExpectFrame(view(), cmp(), {image, other, Shows::Difference, Shows::Other});
    EXPECT_TRUE(form->lblDifference()->text().startsWith("Difference: max "));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D);
    Flush();
    EXPECT_FALSE(cmp().ShowDifference);
    EXPECT_EQ(form->lblDifference()->text(), "");
    ExpectFrame(view(), cmp(), {image, other, Shows::Image, Shows::Other});
    EXPECT_EQ(cmp().AnalysisCount, analyses) << "the summary's figures are made once per pair";
}

TEST_F(CompareTest, DifferenceSummaryIsTheLargestChannelDifferenceAndThePsnr) {
    QImage a(40, 30, QImage::Format_RGB32), b(40, 30, QImage::Format_RGB32);
    a.fill(qRgb(100, 100, 100));
    b.fill(qRgb(100, 100, 100));
    OpenThroughButton(WritePng("a.png", a));
    CompareThroughButton(WritePng("same.png", b));
    form->DifferenceClick();
    Flush();
    // Equal images have a mean squared error of 0, for which the PSNR formula has no finite value,
    // so the summary is a word instead of figures.
    EXPECT_EQ(form->lblDifference()->text(), "Difference: identical");
    // Exact: black everywhere on the left.
    const TRect shown = view().VisibleRect();
    // One pixel in from the corner of the visible area, so the sample lies on the image and not on
    // the background around it.
    EXPECT_EQ(view().BackBuffer().Pixel(shown.Left + 1, shown.Top + 1), TRGB24{});

    // One pixel now differs by 37 in red, 0 in green and 10 in blue, so the largest channel
    // difference is 37.
    b.setPixel(3, 4, qRgb(137, 100, 90));
    CompareThroughButton(WritePng("b.png", b));
    // Squared differences 37^2 + 10^2 over 40 x 30 x 3 channels.
    const double psnr = 10 * std::log10(255.0 * 255 / ((37.0 * 37 + 10 * 10) / (40 * 30 * 3)));
    // The mean squared error is 1469 / 3600, about 0.408. 65025 divided by that is about 159353,
    // and ten times its logarithm gives 52.0 dB.
    EXPECT_EQ(form->lblDifference()->text(),
              QString("Difference: max 37, PSNR %1 dB").arg(psnr, 0, 'f', 1));
    EXPECT_TRUE(cmp().ShowDifference) << "the mode stays for the new pair";
}

TEST_F(CompareTest, PanelLinesNameEachSideElidedWithThePathAsTooltip) {
    EXPECT_FALSE(form->btnCompare()->isEnabled());
    // As tall as "Open...", and wide enough for its whole label.
    EXPECT_EQ(form->btnCompare()->height(), form->btnOpen()->height());
    EXPECT_GE(form->btnCompare()->width(), form->btnCompare()->sizeHint().width());
    EXPECT_EQ(form->btnCompare()->x(), form->btnOpen()->x());
    EXPECT_GT(form->btnCompare()->y(), form->btnOpen()->y());
    EXPECT_LT(form->btnCompare()->y() + form->btnCompare()->height(), form->lblBox1()->y());
    const auto top = [&](const QWidget* w) { return w->mapTo(form.get(), QPoint()).y(); };
    EXPECT_GT(top(form->lblLeft()), top(form->lblBox1()));
    EXPECT_GT(top(form->lblRight()), top(form->lblLeft()));

    const QImage image = MakeFixtureImage(30, 20);
    const QString path = WritePng("image.png", image);
    OpenThroughButton(path);
    EXPECT_TRUE(form->btnCompare()->isEnabled());
    EXPECT_EQ(form->lblLeft()->text(), "Left: negative of image.png");
    EXPECT_EQ(form->lblRight()->text(), "Right: image.png (30 \u00d7 20)");
    EXPECT_TRUE(form->lblRight()->toolTip().contains(QFileInfo(path).absoluteFilePath()));

    const QString longName = QString("a-very-long-file-name-").repeated(4) + "end.png";
    const QString longPath = WritePng(longName, MakeOtherImage(10, 10));
    CompareThroughButton(longPath);
    const QString left = form->lblLeft()->text();
    EXPECT_TRUE(left.startsWith("Left: a-very")) << left.toStdString();
    EXPECT_TRUE(left.endsWith("(10 \u00d7 10)")) << left.toStdString();
    EXPECT_TRUE(left.contains(QChar(0x2026))) << "elided in the middle";
    EXPECT_LE(form->lblLeft()->fontMetrics().horizontalAdvance(left), form->lblLeft()->width());
    EXPECT_TRUE(form->lblLeft()->toolTip().contains(QFileInfo(longPath).absoluteFilePath()));

    // Open starts over: the negative on the left again.
    OpenThroughButton(path);
    EXPECT_FALSE(cmp().Comparing());
    EXPECT_EQ(form->lblLeft()->text(), "Left: negative of image.png");
    EXPECT_EQ(form->dlgCompare()->FileName(), QFileInfo(longPath).absoluteFilePath())
        << "each dialog remembers its own last file";
    EXPECT_EQ(form->dlgOpen()->FileName(), QFileInfo(path).absoluteFilePath());
}

TEST_F(CompareTest, AFailedCompareChangesNothing) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    OpenThroughButton(WritePng("image.png", image));
    const QImage other = MakeOtherImage(100, 100);
    CompareThroughButton(WritePng("other.png", other));
    const QString bad = dir.filePath("bad.png");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not an image at all");
    }
    const QString left = form->lblLeft()->text();
    const int renders = cmp().DirtyCount;
    for (const QString& path : {bad, dir.filePath("missing.png")}) {
        SCOPED_TRACE(path.toStdString());
        DialogDriver driver(path);
        QTest::mouseClick(form->btnCompare(), Qt::LeftButton);
        Flush();
        ASSERT_EQ(driver.messages().size(), 1);
        EXPECT_TRUE(driver.messages()[0].contains(path)) << driver.messages()[0].toStdString();
        EXPECT_EQ(cmp().Other.Bitmap.Width(), 100);
        EXPECT_EQ(form->lblLeft()->text(), left);
        EXPECT_EQ(cmp().DirtyCount, renders);
        Show();
        ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
    }
}

// The export and the clipboard hold the frame as the plain mapping defines it: here the
// difference at 400 %, scrolled, beside the image.
TEST_F(CompareTest, ExportSavesWhatTheViewShowsAndAFailedSaveLeavesNoFile) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200), other = MakeOtherImage(150, 100);
    OpenThroughButton(WritePng("image.png", image));
    CompareThroughButton(WritePng("other.png", other));
    view().SetZoom(400);
    view().SetViewXY(310, 170);
    cmp().SetSplitPos(view(), view().XScr2Bmp(120));
    form->DifferenceClick();
    Show();
    const QString out = dir.filePath("view.png");
    BoxRecorder boxes;
    form->ExportTo(out);
    EXPECT_TRUE(boxes.texts.isEmpty());
    const TFrameWant frame{image, other, Shows::Difference, Shows::Image};
    ExpectFrameImage(view(), cmp(), frame, QImage(out));
    QGuiApplication::clipboard()->clear();
    form->CopyClick();
    ExpectFrameImage(view(), cmp(), frame, QGuiApplication::clipboard()->image());

    // A folder where the file should go: an error box, and nothing written beside it.
    const QStringList before = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    ASSERT_TRUE(before.contains("view.png"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.png"));
    form->ExportTo(dir.filePath("taken.png"));
    (void)QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 5000);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith("Cannot save the view")) << boxes.texts[0].toStdString();
    QStringList want = before + QStringList{"taken.png"};
    want.sort();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name),
              want);
}

TEST_F(CompareTest, DropsOpenOrCompareAndUnreadableDropsChangeNothing) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    const QString a = WritePng("a.png", image);
    const QImage other = MakeOtherImage(60, 40);
    const QString b = WritePng("b.png", other);
    const QString text = dir.filePath("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello");
    }
    const auto url = [](const QString& p) { return QUrl::fromLocalFile(p); };

    // One file with nothing open: opened wherever it lands.
    EXPECT_TRUE(Drop({url(a)}, QPoint(10, 10)));
    EXPECT_EQ(cmp().FileName, a);
    EXPECT_FALSE(cmp().Comparing());
    // Left of the divider: compared with; right of it: opened.
    EXPECT_TRUE(Drop({url(b)}, LeftOfDivider()));
    EXPECT_EQ(cmp().Other.FileName, b);
    ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
    EXPECT_TRUE(Drop({url(b)}, RightOfDivider()));
    EXPECT_EQ(cmp().FileName, b);
    EXPECT_FALSE(cmp().Comparing());
    // Two files: the first opened, compared with the second.
    EXPECT_TRUE(Drop({url(a), url(b)}, RightOfDivider()));
    EXPECT_EQ(cmp().FileName, a);
    EXPECT_EQ(cmp().Other.FileName, b);
    Show();
    ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});

    const struct {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
        const char* message;
    } bad[] = {
        {"a folder", {url(dir.path())}, true, "Cannot open file"},
        {"not an image", {url(text)}, true, "not an image"},
        {"three files", {url(a), url(b), url(a)}, true, "3 files were dropped"},
        {"two with a bad second", {url(b), url(text)}, true, "not an image"},
        // Refused at the drag already: nothing to drop.
        {"a remote address", {QUrl("https://example.org/a.png")}, false, nullptr},
        {"a local and a remote one", {url(a), QUrl("https://example.org/a.png")}, false, nullptr},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        BoxRecorder boxes;
        const int renders = cmp().DirtyCount;
        EXPECT_EQ(Drop(c.urls, LeftOfDivider()), c.accepted);
        if (c.message) {
            (void)QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 5000);
            ASSERT_EQ(boxes.texts.size(), 1);
            EXPECT_TRUE(boxes.texts[0].contains(c.message)) << boxes.texts[0].toStdString();
        } else {
            EXPECT_TRUE(boxes.texts.isEmpty());
        }
        EXPECT_EQ(cmp().FileName, a);
        EXPECT_EQ(cmp().Other.FileName, b);
        EXPECT_EQ(cmp().DirtyCount, renders);
        ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});
    }
    // The handler itself refuses an address of another computer, should one reach it.
    BoxRecorder boxes;
    form->ieViewDropFiles({QUrl("https://example.org/a.png")}, 10, 10);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains("Only files on this computer"));
    EXPECT_EQ(cmp().FileName, a);
}

// With the divider turned, the left side is the one above it: a drop there compares, a drop
// below it opens; the point's column plays no part.
TEST_F(CompareTest, WithAHorizontalDividerADropAboveComparesAndOneBelowOpens) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    const QString a = WritePng("a.png", image);
    const QString b = WritePng("b.png", MakeOtherImage(60, 40));
    OpenThroughButton(a);
    cmp().ToggleOrientation(view());
    ASSERT_TRUE(cmp().Horizontal);
    const int splitY = view().YBmp2Scr(cmp().SplitPos);
    // Right of the vertical divider's column, so that a drop judged by X would open.
    const int x = view().XBmp2Scr(cmp().SplitPos) + 20;
    const auto url = [](const QString& p) { return QUrl::fromLocalFile(p); };
    EXPECT_TRUE(Drop({url(b)}, QPoint(x, splitY - 5)));
    EXPECT_EQ(cmp().FileName, a);
    EXPECT_EQ(cmp().Other.FileName, b);
    // Left of that column, below the divider: an Open.
    EXPECT_TRUE(Drop({url(b)}, QPoint(5, splitY + 5)));
    EXPECT_EQ(cmp().FileName, b);
    EXPECT_FALSE(cmp().Comparing());
}

// A reload keeps a horizontal divider where it was, clamped by the image's height: at the
// last row of a picture taller than it is wide.
TEST_F(CompareTest, AReloadWithAHorizontalDividerAtTheLastRowKeepsIt) {
    ResizeView(200, 150);
    const QString a = WritePng("tall.png", MakeFixtureImage(100, 300));
    OpenThroughButton(a);
    cmp().ToggleOrientation(view());
    cmp().DividerToEdge(view(), true);
    ASSERT_EQ(cmp().SplitPos, 299);
    form->ReloadClick();
    EXPECT_EQ(cmp().ReloadCount, 1);
    EXPECT_EQ(cmp().SplitPos, 299);
    // A picture that comes back shorter pulls it to its own last row.
    WritePng("tall.png", MakeFixtureImage(100, 250));
    form->ReloadClick();
    EXPECT_EQ(cmp().SplitPos, 249);
}

// A drop of two files opens each of them once, as the system's record of opens of each shows.
TEST_F(CompareTest, ADropOfTwoFilesReadsEachOnce) {
    const QString a = WritePng("once_a.png", MakeFixtureImage(120, 80));
    const QString b = WritePng("once_b.png", MakeOtherImage(90, 60));
    OpenCounter opensA(a), opensB(b);
    const auto url = [](const QString& p) { return QUrl::fromLocalFile(p); };
    ASSERT_TRUE(Drop({url(a), url(b)}, QPoint(10, 10)));
    EXPECT_EQ(cmp().FileName, a);
    EXPECT_EQ(cmp().Other.FileName, b);
    EXPECT_EQ(opensA.Opens(), 1);
    EXPECT_EQ(opensB.Opens(), 1);
}

TEST_F(CompareTest, CommandLineOtherIsComparedAndAnUnreadableOneIsLeftOut) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    const QString a = WritePng("a.png", image);
    const QImage other = MakeOtherImage(30, 20);
    form->OpenFiles({a, WritePng("b.png", other)});
    Show();
    ExpectFrame(view(), cmp(), {image, other, Shows::Other, Shows::Image});

    BoxRecorder boxes;
    const QString missing = dir.filePath("missing.png");
    form->OpenFiles({a, missing});
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(missing));
    EXPECT_FALSE(cmp().Comparing());
    EXPECT_EQ(cmp().FileName, a);
    EXPECT_EQ(form->lblLeft()->text(), "Left: negative of a.png");
}

// Writes image to path through a temporary file renamed over it, as editors save.
void ReplaceByRename(const QString& path, const QImage& image) {
    // Beside the target, so that the rename stays within one file system. It puts a different file
    // under the old name, which a watch on the old file itself would not report as a write.
    const QString tmp = path + ".tmp.png";
    ASSERT_TRUE(image.save(tmp, "PNG"));
    ASSERT_EQ(std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()),
              0);
}

TEST_F(CompareTest, ShownFilesReloadOnceWhenRewrittenOrReplacedAndADeletionKeepsTheImage) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    const QString a = WritePng("a.png", image);
    const QString b = WritePng("b.png", MakeOtherImage(30, 20));
    form->OpenFiles({a, b});
    view().SetZoom(137.5);
    view().SetViewXY(50, 40);
    cmp().SetSplitPos(view(), 111);
    Show();
    const int vx = view().ViewX(), vy = view().ViewY();

    const auto settledAt = [&](int count) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return cmp().ReloadCount >= count; }, 20000));
        // And no second reload for the same change.
        QTest::qWait(1500);
        EXPECT_EQ(cmp().ReloadCount, count);
        Show();
    };

    // In place.
    const QImage other2 = MakeOtherImage(40, 50);
    ASSERT_TRUE(other2.save(b, "PNG"));
    settledAt(1);
    ExpectFrame(view(), cmp(), {image, other2, Shows::Other, Shows::Image});
    EXPECT_EQ(form->lblLeft()->text(), "Left: b.png (40 \u00d7 50)");
    EXPECT_EQ(view().ViewX(), vx);
    EXPECT_EQ(view().ViewY(), vy);
    EXPECT_EQ(cmp().SplitPos, 111);

    // By a rename over it.
    QImage image2 = MakeFixtureImage(300, 200);
    image2.invertPixels();
    ReplaceByRename(a, image2);
    settledAt(2);
    ExpectFrame(view(), cmp(), {image2, other2, Shows::Other, Shows::Image});

    // Deleted: the last image stays, the panel says so.
    ASSERT_TRUE(QFile::remove(b));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->lblNote()->text().isEmpty(); }, 20000));
    EXPECT_EQ(form->lblNote()->text(), "b.png was deleted; the last image read is shown");
    EXPECT_EQ(cmp().ReloadCount, 2);
    Show();
    ExpectFrame(view(), cmp(), {image2, other2, Shows::Other, Shows::Image});

    // Back again: read once more, the note gone.
    ASSERT_TRUE(other2.save(b, "PNG"));
    settledAt(3);
    EXPECT_EQ(form->lblNote()->text(), "");
}

TEST_F(CompareTest, F5ReloadsBothAndAFailedReloadKeepsWhatWasShown) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    const QString a = WritePng("a.png", image);
    const QImage other = MakeOtherImage(30, 20);
    const QString b = WritePng("b.png", other);
    form->OpenFiles({a, b});
    form->SwapClick();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->btnOpen()->setFocus();
    const auto pressF5 = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        Flush();
    };
    pressF5();
    EXPECT_EQ(cmp().ReloadCount, 1);
    EXPECT_TRUE(cmp().Swapped());
    Show();
    ExpectFrame(view(), cmp(), {image, other, Shows::Image, Shows::Other});

    {
        QFile f(b);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("broken");
    }
    BoxRecorder boxes;
    pressF5();
    (void)QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 5000);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(b)) << boxes.texts[0].toStdString();
    EXPECT_EQ(cmp().ReloadCount, 1);
    Show();
    ExpectFrame(view(), cmp(), {image, other, Shows::Image, Shows::Other});
}

// While a read runs (here a slow Compare), what would start another is ignored, not queued:
// S, D, F5, a drop and a change of a shown file on disk; the read ends as it would have.
TEST_F(CompareTest, KeysDropsAndFileChangesAreIgnoredWhileAReadRuns) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    const QString a = WritePng("a.png", image);
    const QString b = WritePng("b.png", MakeOtherImage(30, 20));
    const QString slow = dir.filePath("slow.pcx");
    {
        QFile f(slow);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(GradientPcx(500, 6000));
    }
    form->OpenFiles({a, b});
    ASSERT_TRUE(cmp().Comparing());
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->btnOpen()->setFocus();
    Flush();
    cmp().ProgressObserver = [](TProgress&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    BoxRecorder boxes;
    int sentWhileRunning = 0;
    QTimer::singleShot(300, form.get(), [&] {
        if (!longwork::Running()) return;
        for (const Qt::Key k : {Qt::Key_S, Qt::Key_D, Qt::Key_F5}) {
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : form.get(), k);
        }
        DropUrls(view(), {QUrl::fromLocalFile(b)}, QPoint(5, 20));
        DropUrls(view(), {QUrl::fromLocalFile(b)}, QPoint(195, 20));
        // The image shown, rewritten: the watch reports it once it has settled, still during
        // the read.
        image.mirrored().save(a, "PNG");
        sentWhileRunning = longwork::Running() ? 1 : 0;
    });
    form->OnView([&](split::TComparison& c, TImageEnView& v) { c.CompareFile(v, slow); }, true);
    cmp().ProgressObserver = {};
    ASSERT_EQ(sentWhileRunning, 1) << "the read ended before the events were sent";
    EXPECT_EQ(cmp().Other.FileName, slow) << "the read ended as it would have";
    EXPECT_EQ(cmp().FileName, a);
    EXPECT_FALSE(cmp().Swapped());
    EXPECT_FALSE(cmp().ShowDifference);
    // Nor later: nothing was queued.
    QTest::qWait(700);
    Flush();
    EXPECT_EQ(cmp().ReloadCount, 0);
    EXPECT_FALSE(cmp().Swapped());
    EXPECT_FALSE(cmp().ShowDifference);
    EXPECT_EQ(cmp().FileName, a);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
}

TEST_F(CompareTest, ASecondImagePastTheMemoryBudgetIsRefusedAndChangesNothing) {
    ResizeView(200, 150);
    const QImage image = MakeFixtureImage(300, 200);
    OpenThroughButton(WritePng("image.png", image));
    const QString other = WritePng("other.png", MakeOtherImage(700, 600));
    // A limit of 1 MiB per image leaves no room for the other picture.
    qputenv("SPLITVIEW_IMAGE_BUDGET_MIB", "1");
    struct Restore {
        ~Restore() { qunsetenv("SPLITVIEW_IMAGE_BUDGET_MIB"); }
    } restore;
    DialogDriver driver(other);
    QTest::mouseClick(form->btnCompare(), Qt::LeftButton);
    Flush();
    ASSERT_EQ(driver.messages().size(), 1);
    EXPECT_TRUE(driver.messages()[0].contains("700 x 600 pixels") &&
                driver.messages()[0].contains("1 MiB"))
        << driver.messages()[0].toStdString();
    EXPECT_FALSE(cmp().Comparing());
    EXPECT_EQ(form->lblLeft()->text(), "Left: negative of image.png");
    Show();
    ExpectFrame(view(), cmp(), {image, QImage(), Shows::Negative, Shows::Image});
}

TEST_F(CompareTest, CtrlOOpensAndCtrlShiftOComparesOnceAnImageIsOpen) {
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QString a = WritePng("a.png", MakeFixtureImage(30, 20));
    const QString b = WritePng("b.png", MakeOtherImage(10, 10));
    {
        // Nothing open yet: Ctrl+Shift+O does nothing, like its disabled button.
        BoxRecorder boxes;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O,
                        Qt::ControlModifier | Qt::ShiftModifier);
        Flush();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
    {
        DialogDriver driver(a);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
        Flush();
        EXPECT_TRUE(driver.answered());
    }
    EXPECT_EQ(cmp().FileName, a);
    {
        DialogDriver driver(b);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O,
                        Qt::ControlModifier | Qt::ShiftModifier);
        Flush();
        EXPECT_TRUE(driver.answered());
    }
    EXPECT_EQ(cmp().Other.FileName, b);
}

TEST_F(CompareTest, CtrlESavesThroughTheDialogAndCtrlShiftCCopiesTheSamePicture) {
    ResizeView(200, 150);
    EXPECT_THROW(cmp().CompareFile(view(), dir.filePath("x.png")), EIEError)
        << "nothing to compare with before an Open";
    const QImage image = MakeFixtureImage(300, 200), other = MakeOtherImage(70, 40);
    OpenThroughButton(WritePng("image.png", image));
    CompareThroughButton(WritePng("other.png", other));
    Show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QString out = dir.filePath("saved");
    {
        DialogDriver driver(out);
        QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
        Flush();
        EXPECT_TRUE(driver.answered());
        EXPECT_TRUE(driver.messages().isEmpty()) << driver.messages().join('\n').toStdString();
    }
    const QImage saved(out + ".png");
    ASSERT_EQ(saved.size(), QSize(200, 150)) << "a name without an extension gets .png";
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const TFrameWant frame{image, other, Shows::Other, Shows::Image};
    ExpectFrameImage(view(), cmp(), frame, saved);
    ExpectFrameImage(view(), cmp(), frame, QGuiApplication::clipboard()->image());
}
