// Measuring a pair on the real window: each difference mode as the view shows it, M, the
// threshold's spin box, N, Shift+N and W, Shift+drag to ignore an area, the figures copied, and
// the analysis made once per pair and options.

#include "Pointer.h"
#include "SplitFixture.h"
#include "ViewMapping.h"

#include "Comparison.h"
#include "DifferencePanel.h"
#include "ImageEnView.h"
#include "LongWork.h"
#include "Progress.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace {

// A picture with two painted patches: 6 x 4 pixels at (40, 30), off by 90 in red, and 2 x 2 at
// (150, 90), off by 20 in blue; everything else equal.
QImage Patched(const QImage& base) {
    QImage img = base.convertToFormat(QImage::Format_RGB32);
    for (int y = 30; y < 34; ++y)
        for (int x = 40; x < 46; ++x) {
            const QRgb c = img.pixel(x, y);
            img.setPixel(x, y, qRgb((qRed(c) + 90) & 255, qGreen(c), qBlue(c)));
        }
    for (int y = 90; y < 92; ++y)
        for (int x = 150; x < 152; ++x) {
            const QRgb c = img.pixel(x, y);
            img.setPixel(x, y, qRgb(qRed(c), qGreen(c), (qBlue(c) + 20) & 255));
        }
    return img;
}

int Wrapped90(int v) {
    const int d = std::abs(((v + 90) & 255) - v);
    return d;
}

class MeasuringTest : public SplitFormTest {
protected:
    split::TComparison& cmp() { return form->Comparison(); }
    TDifferencePanel& panel() { return *form->Difference(); }
    void SetUp() override {
        SplitFormTest::SetUp();
        if (HasFatalFailure()) return;
        ResizeView(240, 180);
        image = MakeFixtureImage(200, 120);
        other = Patched(image);
        form->OpenFiles({WritePng("image.png", image), WritePng("other.png", other)});
        ASSERT_TRUE(cmp().Comparing());
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->btnOpen()->setFocus();
    }
    void Key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, mods);
        Flush();
    }
    // Every pixel of the left side (above a horizontal divider): of the picture's pixels the
    // client pixel covers, the colour of the one with the largest key, the first in row order.
    void ExpectDifferenceSide() {
        ASSERT_TRUE(cmp().ModePicture);
        const TIEBitmap& pic = cmp().ModePicture->Picture;
        const TIEBitmap& key = cmp().ModePicture->Key;
        view().Update();
        Flush();
        const TBitmap& back = view().BackBuffer();
        const int split = cmp().SplitScr(view());
        int bad = 0;
        for (int y = 0; y < back.Height(); ++y)
            for (int x = 0; x < back.Width(); ++x) {
                if ((cmp().Horizontal ? y : x) >= split) continue;
                const auto cols = CoveredColumns(view(), x), rows = CoveredRows(view(), y);
                if (!cols || !rows) continue;
                int best = -1;
                TRGB24 want{};
                for (int j = rows->first; j < rows->end; ++j)
                    for (int i = cols->first; i < cols->end; ++i)
                        if (key.ScanLine(j)[i] > best) {
                            best = key.ScanLine(j)[i];
                            want = pic.Pixel(i, j);
                        }
                if (back.Pixel(x, y) != want && ++bad <= 3)
                    ADD_FAILURE() << "client pixel " << x << "," << y;
            }
        EXPECT_EQ(bad, 0);
    }
    QImage image, other;
};

} // namespace

// Each mode chosen in the panel, at fit (a reduction), 100 %, 137.5 % and 400 %, with the
// divider either way: the left side is the mode's picture as the view shows a difference.
TEST_F(MeasuringTest, EachModeShowsItsPictureAtEveryZoomAndDirection) {
    Key(Qt::Key_D);
    ASSERT_TRUE(cmp().ShowDifference);
    for (int mode = 0; mode < panel().cmbMode()->count(); ++mode) {
        SCOPED_TRACE(panel().cmbMode()->itemText(mode).toStdString());
        panel().cmbMode()->setCurrentIndex(mode);
        emit panel().cmbMode()->activated(mode);
        Flush();
        ASSERT_EQ(int(cmp().DiffMode.Mode), mode);
        ASSERT_EQ(int(cmp().ModePicture->Mode), mode);
        EXPECT_TRUE(form->lblLeft()->text().startsWith("Left: ")) << "the caption names it";
        for (const bool horizontal : {false, true}) {
            if (cmp().Horizontal != horizontal) cmp().ToggleOrientation(view());
            for (const double zoom : {0.0, 100.0, 137.5, 400.0}) {
                SCOPED_TRACE(testing::Message()
                             << "zoom " << zoom << (horizontal ? ", turned" : ""));
                if (zoom == 0)
                    Key(Qt::Key_0, Qt::ControlModifier);
                else
                    view().SetZoom(zoom);
                // The patch at (40, 30) in the left side's part of the view.
                view().SetViewXY(int(30 * view().Zoom() / 100), int(20 * view().Zoom() / 100));
                cmp().SetSplitPos(view(), horizontal ? 100 : 180);
                ExpectDifferenceSide();
            }
        }
    }
    // At the absolute mode, the picture is the plain difference.
    panel().cmbMode()->setCurrentIndex(0);
    emit panel().cmbMode()->activated(0);
    Flush();
    const TIEBitmap& pic = cmp().ModePicture->Picture;
    EXPECT_EQ(pic.Pixel(41, 31), (TRGB24{0, 0, uint8_t(Wrapped90(41))}));
    EXPECT_EQ(pic.Pixel(150, 90), (TRGB24{20, 0, 0}));
    EXPECT_EQ(pic.Pixel(0, 0), TRGB24{});
}

TEST_F(MeasuringTest, MStepsThroughTheModesWhileTheDifferenceIsOn) {
    Key(Qt::Key_M);
    EXPECT_FALSE(cmp().ShowDifference) << "M does nothing with the difference off";
    Key(Qt::Key_D);
    const measure::TMode order[] = {measure::TMode::Amplified, measure::TMode::HeatMap,
                                    measure::TMode::OverThreshold, measure::TMode::Ssim,
                                    measure::TMode::Absolute};
    for (const measure::TMode m : order) {
        Key(Qt::Key_M);
        EXPECT_EQ(cmp().DiffMode.Mode, m);
        EXPECT_EQ(cmp().ModePicture->Mode, m);
        EXPECT_EQ(panel().cmbMode()->currentIndex(), int(m));
    }
    // The amplified mode's gain: the default for the pair, then the one set in the panel.
    Key(Qt::Key_M);
    ASSERT_EQ(cmp().DiffMode.Mode, measure::TMode::Amplified);
    EXPECT_EQ(panel().spnGain()->value(), cmp().Analysis->Figures.DefaultGain);
    panel().spnGain()->setValue(3);
    Flush();
    EXPECT_EQ(cmp().DiffMode.Gain, 3);
    EXPECT_EQ(cmp().ModePicture->Picture.Pixel(150, 90), (TRGB24{60, 0, 0}));
}

// The spin box's value counts once it has rested: a run of steps makes one analysis, and the
// count over the threshold is the plain count.
TEST_F(MeasuringTest, TheThresholdSpinBoxAnalysesOnceItRests) {
    const int analyses = cmp().AnalysisCount;
    ASSERT_EQ(cmp().Analysis->Figures.OverThreshold, 24 + 4);
    QDoubleSpinBox& spin = *panel().spnThreshold();
    for (const double t : {5.0, 10.0, 19.0, 20.0})
        spin.setValue(t);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cmp().AnalysisCount > analyses; }, 5000));
    QTest::qWait(2 * TDifferencePanel::kThresholdSettleMs);
    EXPECT_EQ(cmp().AnalysisCount, analyses + 1);
    EXPECT_EQ(cmp().Options.Threshold, 20);
    // Over 20: only the red patch's differences (the blue ones are exactly 20).
    int over = 0;
    for (int y = 30; y < 34; ++y)
        for (int x = 40; x < 46; ++x)
            over += Wrapped90(x) > 20;
    EXPECT_EQ(cmp().Analysis->Figures.OverThreshold, over);
    EXPECT_TRUE(panel().lblFigures()->text().contains(QString("Over the threshold: %1").arg(over)))
        << panel().lblFigures()->text().toStdString();
    // Another metric starts its threshold at 0 and analyses at once.
    panel().cmbMetric()->setCurrentIndex(1);
    emit panel().cmbMetric()->activated(1);
    Flush();
    EXPECT_EQ(cmp().Options.Metric, measure::TMetric::Yiq);
    EXPECT_EQ(cmp().Options.Threshold, 0);
    EXPECT_EQ(cmp().AnalysisCount, analyses + 2);
}

// A threshold and a gain chosen while other work runs (the analysis of the value typed before)
// are applied once it has ended, and the panel shows them: the last choice is never dropped.
TEST_F(MeasuringTest, ChoicesMadeWhileWorkRunsAreAppliedAfterIt) {
    Key(Qt::Key_D);
    Key(Qt::Key_M);
    ASSERT_EQ(cmp().DiffMode.Mode, measure::TMode::Amplified);
    const int analyses = cmp().AnalysisCount;
    std::atomic<bool> release{false};
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(longwork::Running());
        panel().spnGain()->setValue(4);
        panel().spnThreshold()->setValue(19);
        // Once the threshold has rested and been chosen, the work ends.
        QTimer::singleShot(3 * TDifferencePanel::kThresholdSettleMs, [&] { release = true; });
    });
    TProgress progress(1);
    longwork::Run(form.get(), progress, [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return cmp().AnalysisCount > analyses; }, 5000));
    Flush();
    EXPECT_EQ(cmp().Options.Threshold, 19);
    EXPECT_EQ(cmp().DiffMode.Gain, 4);
    EXPECT_EQ(panel().spnThreshold()->value(), 19);
    EXPECT_EQ(panel().spnGain()->value(), 4);
}

// N goes to the regions in the list's order (the largest difference first) and wraps; Shift+N
// goes back. Each time the region's box fills half the view along the axis that limits it,
// centred, and is outlined; W centres the largest difference at 800 %.
TEST_F(MeasuringTest, NShiftNAndWGoWhereTheFiguresSay) {
    Key(Qt::Key_D);
    const auto& regions = cmp().Analysis->Figures.Regions;
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].X1, 40) << "the red patch differs most";
    EXPECT_EQ(panel().lstRegions()->count(), 2);
    const auto at = [&](int index) {
        const measure::TRegion& r = regions[size_t(index)];
        SCOPED_TRACE(index);
        EXPECT_EQ(cmp().CurrentRegion, index);
        const double w = r.X2 - r.X1 + 1, h = r.Y2 - r.Y1 + 1;
        const double zoom = std::min(
            view().MaxZoom(), 50.0 * std::min(view().ClientWidth() / w, view().ClientHeight() / h));
        EXPECT_DOUBLE_EQ(view().Zoom(), zoom);
        // The box's middle under the client area's middle, within a zoomed pixel.
        const double cx = view().ViewX() + view().ClientWidth() / 2.0;
        EXPECT_NEAR(cx * 100 / view().Zoom(), r.X1 + w / 2, 1.0);
        const double cy = view().ViewY() + view().ClientHeight() / 2.0;
        EXPECT_NEAR(cy * 100 / view().Zoom(), r.Y1 + h / 2, 1.0);
        // Outlined just outside its box, in the divider's dashes.
        view().Update();
        Flush();
        const int left = view().XBmp2Scr(r.X1) - 1, top = view().YBmp2Scr(r.Y1) - 1;
        for (const int y : {top + 1, top + 5})
            EXPECT_EQ(view().BackBuffer().Pixel(left, y), split::DashColor(y)) << "row " << y;
    };
    Key(Qt::Key_N);
    at(0);
    Key(Qt::Key_N);
    at(1);
    Key(Qt::Key_N);
    at(0);
    Key(Qt::Key_N, Qt::ShiftModifier);
    at(1);
    // A click in the list goes there too.
    emit panel().lstRegions()->itemClicked(panel().lstRegions()->item(0));
    at(0);

    Key(Qt::Key_W);
    EXPECT_EQ(view().Zoom(), 800);
    const measure::TFigures& f = cmp().Analysis->Figures;
    EXPECT_EQ(view().XScr2Bmp(view().ClientWidth() / 2), f.MaxX);
    EXPECT_EQ(view().YScr2Bmp(view().ClientHeight() / 2), f.MaxY);
}

// Shift+drag over the red patch leaves it out of every figure: what differs then is the blue
// patch alone; "Clear" brings it back. A drag that starts on the divider moves the divider.
TEST_F(MeasuringTest, AShiftDragIgnoresAnAreaAndClearTakesItBack) {
    view().SetZoom(100);
    view().SetViewXY(0, 0);
    Flush();
    const QPoint from(view().XBmp2Scr(38), view().YBmp2Scr(28));
    const QPoint to(view().XBmp2Scr(47), view().YBmp2Scr(35));
    QTest::mousePress(&view(), Qt::LeftButton, Qt::ShiftModifier, from);
    QTest::mouseMove(&view(), to);
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::ShiftModifier, to);
    Flush();
    ASSERT_EQ(cmp().Options.Ignore.size(), 1u);
    EXPECT_EQ(cmp().Options.Ignore[0], (measure::TIgnoreRect{38, 28, 47, 35}));
    EXPECT_EQ(cmp().Analysis->Figures.OverThreshold, 4);
    EXPECT_EQ(cmp().Analysis->Figures.MaxDifference, 20);
    EXPECT_EQ(panel().lblIgnored()->text(), "1 ignored area");
    QTest::mouseClick(panel().btnClearIgnored(), Qt::LeftButton);
    Flush();
    EXPECT_TRUE(cmp().Options.Ignore.empty());
    EXPECT_EQ(cmp().Analysis->Figures.OverThreshold, 28);

    const int split = cmp().SplitScr(view());
    QTest::mousePress(&view(), Qt::LeftButton, Qt::ShiftModifier, QPoint(split, 50));
    QTest::mouseMove(&view(), QPoint(split + 20, 60));
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::ShiftModifier, QPoint(split + 20, 60));
    Flush();
    EXPECT_TRUE(cmp().Options.Ignore.empty());
    EXPECT_EQ(cmp().SplitPos, view().XScr2Bmp(split + 20));
}

// An Open starts over with a new image: the areas ignored in the one before (image pixels of
// it) are dropped, and the new pair, here smaller than they reach, is measured whole.
TEST_F(MeasuringTest, AnOpenDropsTheIgnoredAreasOfTheImageBefore) {
    view().SetZoom(100);
    view().SetViewXY(0, 0);
    Flush();
    const QPoint from(view().XBmp2Scr(120), view().YBmp2Scr(60));
    const QPoint to(view().XBmp2Scr(190), view().YBmp2Scr(110));
    QTest::mousePress(&view(), Qt::LeftButton, Qt::ShiftModifier, from);
    QTest::mouseMove(&view(), to);
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::ShiftModifier, to);
    Flush();
    ASSERT_EQ(cmp().Options.Ignore.size(), 1u);
    const QImage small = MakeFixtureImage(60, 40);
    QImage changed = small;
    changed.setPixel(50, 30, qRgb(0, 0, 0));
    const QString a = WritePng("small.png", small), b = WritePng("changed.png", changed);
    QString box;
    {
        DialogDriver driver(QString{});
        EXPECT_TRUE(
            DropUrls(view(), {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}, QPoint(20, 20)));
        Flush();
        EXPECT_TRUE(driver.messages().isEmpty()) << driver.messages().join('\n').toStdString();
    }
    EXPECT_EQ(cmp().FileName, a);
    EXPECT_EQ(cmp().Other.FileName, b);
    EXPECT_TRUE(cmp().Options.Ignore.empty());
    ASSERT_TRUE(cmp().Analysis);
    EXPECT_EQ(cmp().Analysis->Figures.MaxX, 50);
    EXPECT_EQ(panel().lblIgnored()->text(), "No ignored areas");
}

// The analysis is made once per pair and options: the command line's pair, a Compare, F5 and a
// drop of two files make one each; neither a repaint, a zoom, a divider move, a swap nor the
// difference's modes make another.
TEST_F(MeasuringTest, TheFiguresAreMadeOncePerPairAndOptions) {
    EXPECT_EQ(cmp().AnalysisCount, 1) << "the command line's pair";
    const auto none = [&](const char* what, const std::function<void()>& act) {
        SCOPED_TRACE(what);
        const int before = cmp().AnalysisCount;
        act();
        Flush();
        EXPECT_EQ(cmp().AnalysisCount, before);
    };
    const auto one = [&](const char* what, const std::function<void()>& act) {
        SCOPED_TRACE(what);
        const int before = cmp().AnalysisCount;
        act();
        Flush();
        EXPECT_EQ(cmp().AnalysisCount, before + 1);
        EXPECT_TRUE(cmp().Analysis);
    };
    none("D", [&] { Key(Qt::Key_D); });
    none("M", [&] { Key(Qt::Key_M); });
    none("S", [&] { Key(Qt::Key_S); });
    none("a zoom", [&] { Key(Qt::Key_Plus); });
    none("a zoom by the wheel", [&] { Wheel(view(), QPoint(50, 50), 120); });
    none("a divider move", [&] { Key(Qt::Key_BracketRight); });
    none("a divider drag", [&] {
        const int x = cmp().SplitScr(view());
        QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 40));
        QTest::mouseMove(&view(), QPoint(x + 15, 40));
        QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(x + 15, 40));
    });
    none("V", [&] { Key(Qt::Key_V); });
    none("a repaint", [&] {
        view().Update();
        view().repaint();
    });
    const QString third = WritePng("third.png", Patched(MakeFixtureImage(200, 120)).mirrored());
    one("a Compare", [&] {
        DialogDriver driver(third);
        QTest::mouseClick(form->btnCompare(), Qt::LeftButton);
        Flush();
        EXPECT_TRUE(driver.answered());
    });
    one("F5", [&] { Key(Qt::Key_F5); });
    one("a drop of two files", [&] {
        EXPECT_TRUE(DropUrls(view(),
                             {QUrl::fromLocalFile(dir.filePath("image.png")),
                              QUrl::fromLocalFile(dir.filePath("other.png"))},
                             QPoint(20, 20)));
    });
    one("new options", [&] { form->OptionsChosen(measure::TOptions{.Threshold = 50}); });
    // Copied as the command prints them.
    QGuiApplication::clipboard()->clear();
    Key(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), cmp().FiguresReport());
    EXPECT_TRUE(cmp().FiguresReport().contains("other.png"));
}
