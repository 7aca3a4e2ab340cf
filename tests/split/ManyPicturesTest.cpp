// Many pictures on the real window: Page Down and Page Up through a folder (natural order, a
// file that cannot be read passed over, the ends), the compared picture's folder, and two
// folders compared pair by pair (the first pair at once, the most different once the figures
// are in, the user's choice kept, a pair that cannot be read, Cancel of the figures).

#include "SplitFixture.h"

#include "Comparison.h"
#include "ImageEnView.h"
#include "OpenImageEnDialog.h"
#include "Pairs.h"
#include "PairsPanel.h"
#include "Progress.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A fixture picture with a patch of red painted over a size x size square.
QImage Painted(int size) {
    QImage img = MakeFixtureImage(160, 120).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            img.setPixel(10 + x, 10 + y, qRgb(255, 0, 0));
    return img;
}

class ManyPicturesTest : public SplitFormTest {
protected:
    split::TComparison& cmp() { return form->Comparison(); }
    void SetUp() override {
        SplitFormTest::SetUp();
        if (HasFatalFailure()) return;
        ResizeView(240, 180);
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    QString Write(const QString& folder, const QString& name, const QImage& img) {
        const QString path = folder + "/" + name;
        QDir(dir.path()).mkpath(QFileInfo(path).path());
        return WritePng(path, img);
    }
    void WriteText(const QString& path, const char* text) {
        QFile f(dir.filePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void Key(Qt::Key k) {
        QTest::keyClick(QApplication::focusWidget(), k);
        Flush();
    }
    // Waits for the list's figures to be in.
    void WaitForFigures() {
        ASSERT_TRUE(form->PairList());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->PairList()->Running(); }, 20000));
        Flush();
    }
    QString Name(const QString& path) { return QFileInfo(path).fileName(); }
};

} // namespace

// Page Down and Page Up go through the folder in natural order (img2 before img10), pass over
// a file that cannot be read with a note and stop at the ends with one; zoom, scroll, divider
// and the difference's mode stay.
TEST_F(ManyPicturesTest, PageDownAndUpStepThroughTheFolderKeepingTheView) {
    const QString first = Write("f", "img1.png", MakeFixtureImage(160, 120));
    Write("f", "img2.png", Painted(4));
    WriteText("f/img3.png", "not a picture");
    WriteText("f/notes.txt", "not an image by its name");
    Write("f", "img10.png", Painted(8));
    OpenThroughButton(first);
    form->btnOpen()->setFocus();
    view().SetZoom(250);
    view().SetViewXY(30, 20);
    cmp().SetSplitPos(view(), 60);
    Flush();
    const auto expectKept = [&] {
        EXPECT_EQ(view().Zoom(), 250);
        EXPECT_EQ(view().ViewX(), 30);
        EXPECT_EQ(view().ViewY(), 20);
        EXPECT_EQ(cmp().SplitPos, 60);
    };
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Name(cmp().FileName), "img2.png");
    expectKept();
    EXPECT_TRUE(form->lblNote()->text().isEmpty());
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Name(cmp().FileName), "img10.png") << "img3.png cannot be read";
    EXPECT_TRUE(form->lblNote()->text().contains("img3.png was passed over"))
        << form->lblNote()->text().toStdString();
    expectKept();
    const int reads = cmp().ReadCount;
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Name(cmp().FileName), "img10.png");
    EXPECT_EQ(cmp().ReadCount, reads) << "nothing read at the end";
    EXPECT_TRUE(form->lblNote()->text().contains("img10.png is the last image of its folder"));
    Key(Qt::Key_PageUp);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(Name(cmp().FileName), "img1.png");
    Key(Qt::Key_PageUp);
    EXPECT_TRUE(form->lblNote()->text().contains("img1.png is the first image of its folder"));
    expectKept();
}

// With a compared picture on the left, its own folder is stepped, the image as loaded and the
// difference's mode staying (with the difference on, the left side is no file of its own: the
// image as loaded's folder is stepped then).
TEST_F(ManyPicturesTest, PageDownStepsTheComparedPicturesFolder) {
    const QString image = Write("a", "image.png", MakeFixtureImage(160, 120));
    const QString v1 = Write("b", "v1.png", Painted(4));
    Write("b", "v2.png", Painted(12));
    form->OpenFiles({image, v1});
    form->btnOpen()->setFocus();
    cmp().SetDifferenceMode(view(), {.Mode = measure::TMode::HeatMap});
    form->DifferenceClick();
    ASSERT_FALSE(cmp().ShowDifference);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Name(cmp().Other.FileName), "v2.png");
    EXPECT_EQ(cmp().FileName, QFileInfo(image).absoluteFilePath());
    EXPECT_EQ(cmp().Analysis->Figures.MaxX, 10);
    EXPECT_EQ(cmp().Analysis->Figures.OverThreshold, 12 * 12);
    form->DifferenceClick();
    EXPECT_EQ(cmp().ModePicture->Mode, measure::TMode::HeatMap) << "the mode stays";
}

// Two folders: the first pair by name at once; once the figures are in, the list most
// different first and that pair shown; Page Down follows the list as it stands.
TEST_F(ManyPicturesTest, TwoFoldersShowTheFirstPairThenTheMostDifferent) {
    const char* names[] = {"p1.png", "p2.png", "p10.png", "sub/p3.png"};
    const int patches[] = {2, 0, 20, 6};
    for (int i = 0; i < 4; ++i) {
        Write("left", names[i], MakeFixtureImage(160, 120));
        Write("right", names[i], patches[i] ? Painted(patches[i]) : MakeFixtureImage(160, 120));
    }
    Write("left", "only.png", MakeFixtureImage(50, 40));
    form->OpenFolders(dir.filePath("left"), dir.filePath("right"));
    split::TPairList* list = form->PairList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Pairs().size(), 5u);
    EXPECT_EQ(list->Pairs()[0].Name, "only.png") << "natural path order, names before folders";
    EXPECT_EQ(Name(cmp().FileName), "only.png") << "the first pair by name, at once";
    WaitForFigures();
    EXPECT_EQ(list->Order, split::TPairList::TOrder::Difference);
    EXPECT_EQ(Name(cmp().FileName), "p10.png") << "the most different";
    EXPECT_EQ(Name(cmp().Other.FileName), "p10.png");
    QTreeWidget& rows = *form->Pairs()->lstPairs();
    ASSERT_EQ(rows.topLevelItemCount(), 5);
    const QStringList order = {"only.png", "p10.png", "sub/p3.png", "p1.png", "p2.png"};
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(rows.topLevelItem(r)->text(0), order[r]) << r;
    EXPECT_EQ(rows.topLevelItem(0)->text(1), "only left");
    EXPECT_TRUE(rows.topLevelItem(1)->text(1).startsWith("differs: ")) << "PSNR and share";
    EXPECT_EQ(rows.topLevelItem(4)->text(1), "identical");
    // Page Down: the next in the list as it stands.
    form->btnOpen()->setFocus();
    Key(Qt::Key_PageDown);
    EXPECT_EQ(cmp().FileName, QFileInfo(dir.filePath("left/sub/p3.png")).absoluteFilePath());
    // A click on the header: name order again, and Page Down follows it.
    emit form->Pairs()->OrderToggled();
    EXPECT_EQ(rows.topLevelItem(0)->text(0), "only.png");
    EXPECT_EQ(rows.topLevelItem(1)->text(0), "p1.png");
    Key(Qt::Key_PageUp);
    EXPECT_EQ(Name(cmp().FileName), "p10.png") << "before sub/p3.png by name";
}

// A pair chosen while the figures are made is kept when they are in; a pair that cannot be
// read says so and leaves the view; Cancel stops the figures, keeping those that are in.
TEST_F(ManyPicturesTest, TheUsersChoiceStaysAndAPairThatCannotBeReadChangesNothing) {
    for (int i = 0; i < 12; ++i) {
        const QString name = QString("q%1.png").arg(i);
        Write("l", name, MakeFixtureImage(160, 120));
        Write("r", name, i == 7 ? Painted(30) : MakeFixtureImage(160, 120));
    }
    WriteText("r/q3.png", "broken");
    // Each report of the figures waits a little, so that the choice comes before they are in.
    std::atomic<bool> chosen{false};
    form->PairsObserver = [&](TProgress&) {
        if (!chosen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    form->OpenFolders(dir.filePath("l"), dir.filePath("r"));
    split::TPairList* list = form->PairList();
    ASSERT_TRUE(list);
    form->PairChosen(2);
    chosen = true;
    WaitForFigures();
    EXPECT_EQ(Name(cmp().FileName), "q2.png") << "the user's choice, not the most different";
    const auto at = [&](const QString& n) {
        for (size_t i = 0; i < list->Pairs().size(); ++i)
            if (list->Pairs()[i].Name == n) return int(i);
        return -1;
    };
    EXPECT_EQ(list->Result(size_t(at("q3.png")))->Status, batch::TStatus::CannotRead);
    EXPECT_EQ(list->Ordered().front(), size_t(at("q3.png"))) << "what cannot be read first";
    const int reads = cmp().ReadCount;
    form->PairChosen(at("q3.png"));
    EXPECT_EQ(cmp().ReadCount, reads);
    EXPECT_EQ(Name(cmp().FileName), "q2.png");
    EXPECT_TRUE(form->lblNote()->text().startsWith("q3.png cannot be read"))
        << form->lblNote()->text().toStdString();
}

TEST_F(ManyPicturesTest, CancelStopsTheFiguresAndKeepsThoseIn) {
    for (int i = 0; i < 40; ++i) {
        const QString name = QString("c%1.png").arg(i);
        Write("l", name, MakeFixtureImage(160, 120));
        Write("r", name, Painted(1 + i % 9));
    }
    // The list's figures, slowed at each report until the test has pressed Cancel.
    std::atomic<bool> cancelled{false};
    form->PairsObserver = [&](TProgress&) {
        if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    form->OpenFolders(dir.filePath("l"), dir.filePath("r"));
    split::TPairList* list = form->PairList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(form->Pairs()->btnCancelFigures()->isVisible() || !list->Running());
    QTest::mouseClick(form->Pairs()->btnCancelFigures(), Qt::LeftButton);
    cancelled = true;
    WaitForFigures();
    EXPECT_FALSE(list->Running());
    EXPECT_FALSE(form->Pairs()->btnCancelFigures()->isVisible());
    // What came in stays in; the rest shows as not measured.
    int in = 0;
    for (size_t i = 0; i < list->Pairs().size(); ++i)
        in += list->Result(i).has_value();
    EXPECT_EQ(in, list->ResultsIn());
    EXPECT_LT(in, 40) << "cancelled before the end";
}

namespace {

// Answers the next file dialog with its "Choose Folder" button, in folder.
void ChooseFolderInNextDialog(const QString& folder) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, folder] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd) return;
        timer->stop();
        timer->deleteLater();
        fd->setDirectory(folder);
        auto* choose = fd->findChild<QPushButton*>(TOpenImageEnDialog::kChooseFolderName);
        ASSERT_TRUE(choose);
        choose->click();
    });
    timer->start(10);
}

} // namespace

// A folder chosen in the open dialog opens its first image; one chosen in "Compare with..."
// compares the image's folder with it pair by pair.
TEST_F(ManyPicturesTest, FoldersChosenInTheDialogsOpenAndPair) {
    Write("x", "b2.png", MakeFixtureImage(160, 120));
    Write("x", "b10.png", MakeFixtureImage(160, 120));
    Write("y", "b2.png", Painted(5));
    Write("y", "b10.png", Painted(9));
    ChooseFolderInNextDialog(dir.filePath("x"));
    QTest::mouseClick(form->btnOpen(), Qt::LeftButton);
    Flush();
    EXPECT_EQ(Name(cmp().FileName), "b2.png");
    EXPECT_FALSE(form->PairList());
    ChooseFolderInNextDialog(dir.filePath("y"));
    QTest::mouseClick(form->btnCompare(), Qt::LeftButton);
    Flush();
    ASSERT_TRUE(form->PairList());
    EXPECT_EQ(form->PairList()->Pairs().size(), 2u);
    WaitForFigures();
    EXPECT_EQ(Name(cmp().Other.FileName), "b10.png") << "the most different";
    // An Open of a file ends the list.
    OpenThroughButton(dir.filePath("y/b2.png"));
    EXPECT_FALSE(form->PairList());
}

// A step to a smaller image keeps the areas ignored that still lie on it and drops the others,
// instead of refusing the image.
TEST_F(ManyPicturesTest, AStepKeepsTheIgnoredAreasThatStillLieOnTheImage) {
    const QString image = Write("g", "g1.png", MakeFixtureImage(160, 120));
    Write("g", "g2.png", MakeFixtureImage(100, 80));
    form->OpenFiles({image, Write("h", "other.png", Painted(4))});
    measure::TOptions o = cmp().Options;
    o.Ignore = {{10, 10, 20, 20}, {120, 90, 150, 110}};
    form->OptionsChosen(o);
    ASSERT_EQ(cmp().Options.Ignore.size(), 2u);
    // The image as loaded on the left: its folder is the one stepped.
    form->btnOpen()->setFocus();
    cmp().Swap(view());
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Name(cmp().FileName), "g2.png");
    ASSERT_EQ(cmp().Options.Ignore.size(), 1u);
    EXPECT_EQ(cmp().Options.Ignore[0], (measure::TIgnoreRect{10, 10, 20, 20}));
    EXPECT_EQ(cmp().Analysis->Options.Ignore.size(), 1u);
}
