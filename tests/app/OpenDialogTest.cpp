// The open dialog as the user meets it: the file-type list and what each entry lets through,
// where later openings start, typed names, folders, and the preview pane.

#include "AppFixture.h"
#include "Pcx.h"

#include "OpenImageEnDialog.h"
#include "Progress.h"
#include "readers/Registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

// Drives the open dialog through its widgets and checks what it lists, returns and previews. Each
// test gives a ModalDriver its steps before calling dialog.Execute(); the steps work on the modal
// widget while Execute() runs, look up child widgets and often copy what they see into locals of
// the test. The last step cancels or opens, and the locals are compared once Execute() has
// returned. The preview tests wait on properties of the image label, because files are read on a
// worker.
const char* const kAllImages = "All Image Files (*.jpeg;*.jpg;*.gif;*.bmp;*.tiff...)";

// The file name whose read the preview shows the outcome of ("" while a read runs).
QString PreviewOf(const QLabel* image) {
    // The property holds a path; only its last part is kept, so tests can compare with short names
    // such as "red.png". An empty path gives an empty name, which keeps "a read is running" apart
    // from every real file.
    return QFileInfo(image->property(TOpenImageEnDialog::kPreviewOfProperty).toString()).fileName();
}

// A run-length coded RGB PCX of side x side pixels of one grey: quick to write, slow to read.
QByteArray BigPcx(int side) {
    QByteArray b = PcxHeader(side, side, 8, 3, (side + 1) & ~1);
    QByteArray line;
    for (int left = side; left > 0; left -= 63) {
        line += char(0xC0 | std::min(left, 63));
        line += char(0x80);
    }
    for (int i = 0; i < 3 * side; ++i)
        b += line;
    return b;
}

// Builds the text a reader's entry must have: Entry("JPEG XL", {"jxl"}) gives "JPEG XL (*.jxl)".
// Several patterns are joined by a semicolon without a space.
QString Entry(const QString& name, const std::vector<std::string>& exts) {
    QStringList p;
    for (const std::string& e : exts)
        p << "*." + QString::fromStdString(e);
    return name + " (" + p.join(';') + ")";
}

// Asks the dialog's file system model instead of the view, and sees just the rows loaded at the
// moment of the call, so ExpectListing has to poll it. Without a model the set is empty.
std::set<QString> VisibleNames(QFileDialog* fd, const QString& folder) {
    auto* model = fd->findChild<QFileSystemModel*>();
    std::set<QString> names;
    if (!model) return names;
    const QModelIndex root = model->index(folder);
    for (int i = 0; i < model->rowCount(root); ++i)
        names.insert(model->fileName(model->index(i, 0, root)));
    return names;
}

// Waits until the dialog lists exactly `want` in folder (the model fills in the background).
void ExpectListing(QFileDialog* fd, const QString& folder, const std::set<QString>& want) {
    (void)QTest::qWaitFor([&] { return VisibleNames(fd, folder) == want; }, 5000);
    // The result of the wait is ignored on purpose: after a timeout the two loops below name every
    // missing and every surplus entry, which tells more than the timeout would.
    const std::set<QString> got = VisibleNames(fd, folder);
    for (const QString& n : want)
        EXPECT_TRUE(got.count(n)) << "not listed: " << n.toStdString();
    for (const QString& n : got)
        EXPECT_TRUE(want.count(n)) << "listed: " << n.toStdString();
}

// Changing the index from code does not make a combo box emit activated(), which Qt keeps for a
// choice by the user. The signal is therefore emitted by hand, so that the dialog applies the
// filter of the new entry. A failed ASSERT leaves this helper only; the calling step goes on.
void ChooseFileType(QFileDialog* fd, int index) {
    auto* combo = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// googletest builds a new fixture for each test, so every test has its own temporary folder and
// its own dialog object. The folder is declared before the dialog and therefore outlives it.
class OpenDialogTest : public ::testing::Test {
protected:
    // Creates an empty file in the test's folder and returns its path; the file is closed when f
    // goes out of scope. If it cannot be created, the test is marked as failed but the path is
    // still returned.
    QString Touch(const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        return f.fileName();
    }
    QTemporaryDir dir;
    TOpenImageEnDialog dialog;
};

TEST_F(OpenDialogTest, FileTypeListIsBuiltFromTheReadersInOrder) {
    // The expected order is the two fixed entries, then the readers that are not video and have
    // extensions, in registry order, then the three video entries, which are spelled out below.
    QStringList want{kAllImages, "All Files (*.*)"};
    for (const readers::ImageReader* r : readers::Registry())
        if (!r->IsVideo() && !r->Extensions().empty())
            want << Entry(r->Description(), r->Extensions());
    want << "Windows Video (*.avi)"
         << "MPEG Video (*.mpeg;*.mpg)"
         << "Windows Media Video (*.wmv)";
    EXPECT_EQ(dialog.Filters(), want);
    ASSERT_EQ(dialog.MatchFilters().size(), want.size());
    // Looks at the expected list, not the dialog: that list comes from the same registry as the
    // dialog's, so a missing JPEG XL reader would vanish from both and the comparison above would
    // still hold.
    EXPECT_TRUE(want.contains("JPEG XL (*.jxl)"));

    // The dialog shows exactly these texts, the first one selected.
    QStringList shown;
    // Stays -1, and the list of texts stays empty, if the combo box is not found, so the
    // comparisons after Execute() fail instead of passing without having looked.
    int current = -1;
    ModalDriver driver({[&](QWidget* modal) {
                            QFileDialog* fd = FileDialogOf(modal);
                            if (!fd) return false;
                            auto* combo = fd->findChild<QComboBox*>("fileTypeCombo");
                            if (combo) {
                                for (int i = 0; i < combo->count(); ++i)
                                    shown << combo->itemText(i);
                                current = combo->currentIndex();
                            }
                            return true;
                        },
                        CancelDialog()});
    EXPECT_FALSE(dialog.Execute());
    // The count must equal the number of steps given to the driver; otherwise the expectations
    // inside a step that never completed would go unnoticed.
    EXPECT_EQ(driver.done(), 2);
    EXPECT_EQ(shown, want);
    EXPECT_EQ(current, 0);
}

TEST_F(OpenDialogTest, EachFileTypeListsTheFilesItNames) {
    // A file for every registered extension, in lower and upper case, and some that no
    // image entry names.
    std::set<QString> images;
    // Video readers are not skipped here, unlike in the test above, so "All Image Files" has to
    // let their extensions through as well.
    for (const readers::ImageReader* r : readers::Registry())
        for (const std::string& e : r->Extensions()) {
            const QString ext = QString::fromStdString(e);
            // The prefixes keep the two names apart where the file system ignores case:
            // "low_png.png" and "UP_png.PNG". An extension shared by two readers just yields the
            // same names again, which the set absorbs.
            images.insert(QFileInfo(Touch("low_" + ext + "." + ext)).fileName());
            images.insert(QFileInfo(Touch("UP_" + ext + "." + ext.toUpper())).fileName());
        }
    // "image.png.bak" contains an image extension but does not end in it, so it shows whether a
    // filter matches the end of the name.
    std::set<QString> others{"notes.txt", "README", "image.png.bak"};
    for (const QString& n : others)
        Touch(n);
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    std::set<QString> everything = images;
    everything.insert(others.begin(), others.end());
    // The folder belongs to every expected listing, because a file type must not hide the folders
    // the user moves through.
    everything.insert("sub");
    std::set<QString> allImages = images;
    allImages.insert("sub");

    // The search starts at 2 to pass over the two general entries. If no entry begins its patterns
    // with png, the index stays -1 and the ASSERT below ends the test before a wrong entry is
    // chosen.
    int pngEntry = -1;
    const QStringList labels = dialog.Filters();
    for (int i = 2; i < labels.size(); ++i)
        if (labels[i].contains("(*.png")) pngEntry = i;
    ASSERT_GE(pngEntry, 2) << "no file-type entry for PNG";

    dialog.SetFileName(dir.filePath("low_png.png")); // starts in the test's folder
    ModalDriver driver({[&](QWidget* modal) {
                            QFileDialog* fd = FileDialogOf(modal);
                            if (!fd) return false;
                            {
                                SCOPED_TRACE("All Image Files");
                                ExpectListing(fd, dir.path(), allImages);
                            }
                            {
                                SCOPED_TRACE("All Files");
                                ChooseFileType(fd, 1);
                                ExpectListing(fd, dir.path(), everything);
                            }
                            {
                                SCOPED_TRACE("PNG");
                                ChooseFileType(fd, pngEntry);
                                // Both spellings must appear although the entry names only the
                                // lower-case pattern: file types match without regard to case.
                                ExpectListing(fd, dir.path(), {"low_png.png", "UP_png.PNG", "sub"});
                            }
                            return true;
                        },
                        CancelDialog()});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(driver.done(), 2);
}

TEST_F(OpenDialogTest, DialogIsQtsOwnOpenDialogForOneFileWithoutReadOnlyBox) {
    ModalDriver driver({[&](QWidget* modal) {
                            QFileDialog* fd = FileDialogOf(modal);
                            if (!fd) return false;
                            // The tests depend on this option: they find widgets by the object
                            // names of Qt's own dialog, such as "fileTypeCombo" and "listView",
                            // which a native dialog would not offer.
                            EXPECT_TRUE(fd->testOption(QFileDialog::DontUseNativeDialog));
                            EXPECT_FALSE(fd->testOption(QFileDialog::ReadOnly));
                            EXPECT_EQ(fd->acceptMode(), QFileDialog::AcceptOpen);
                            // AnyFile lets the user confirm a name that does not exist. With
                            // ExistingFile, Qt would stop at its own message, and the missing
                            // file's name could not be passed on to the caller.
                            EXPECT_EQ(fd->fileMode(), QFileDialog::AnyFile);
                            EXPECT_EQ(fd->windowTitle(), "Open");
                            auto* list = fd->findChild<QListView*>("listView");
                            EXPECT_TRUE(list && list->selectionMode() ==
                                                    QAbstractItemView::SingleSelection);
                            // The preview's switch is the dialog's only check box.
                            const auto boxes = fd->findChildren<QCheckBox*>();
                            EXPECT_EQ(boxes.size(), 1);
                            // value(0) gives a null pointer for an empty list, so a dialog without
                            // check boxes fails the comparison instead of crashing the test.
                            EXPECT_EQ(boxes.value(0) ? boxes.value(0)->text() : "", "Preview");
                            return true;
                        },
                        CancelDialog()});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(driver.done(), 2);
}

TEST_F(OpenDialogTest, LaterOpeningsStartWithTheLastChosenFileInItsFolder) {
    QImage(4, 4, QImage::Format_RGB32).save(dir.filePath("first.png"));
    const QString chosen = dir.filePath("first.png");

    // Each Execute() gets its own driver. This one confirms a file, which the dialog object must
    // remember for the second opening below.
    ModalDriver first({TypeAndOpen(chosen)});
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), chosen);

    QString folder, name, selected;
    QStringList selectedRows;
    ModalDriver second({[&](QWidget* modal) {
                            QFileDialog* fd = FileDialogOf(modal);
                            if (!fd) return false;
                            folder = fd->directory().absolutePath();
                            name = fd->findChild<QLineEdit*>("fileNameEdit")->text();
                            selected = fd->selectedFiles().value(0);
                            // The row can be selected only after the model has loaded the folder
                            // in the background, hence the wait. The folder and the typed name are
                            // read above without one.
                            auto* list = fd->findChild<QListView*>("listView");
                            (void)QTest::qWaitFor(
                                [&] { return list->selectionModel()->hasSelection(); }, 3000);
                            for (const QModelIndex& i : list->selectionModel()->selectedRows())
                                selectedRows << i.data().toString();
                            return true;
                        },
                        CancelDialog()});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(second.done(), 2);
    EXPECT_EQ(folder, QDir(dir.path()).absolutePath());
    EXPECT_EQ(name, "first.png");
    EXPECT_EQ(selected, chosen);
    EXPECT_EQ(selectedRows, QStringList{"first.png"});
    EXPECT_EQ(dialog.FileName(), chosen) << "cancelling keeps the last chosen file";
}

// The file is never created. Execute() must still return true with the typed path, which leaves
// dealing with the missing file to the caller.
TEST_F(OpenDialogTest, TypedNameOfAMissingFileIsPassedOn) {
    const QString missing = dir.filePath("not-there.png");
    ModalDriver driver({TypeAndOpen(missing)});
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), missing);
}

TEST_F(OpenDialogTest, ConfirmingAFolderOpensItInsteadOfReturningIt) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const QString sub = dir.filePath("sub");
    QString shown;
    bool stillOpen = false;
    // Three steps: confirm the folder, look at the dialog, cancel. Had the folder been returned as
    // a choice, the dialog would have closed at the first step, and neither stillOpen nor the
    // count of three would come out right.
    ModalDriver driver({TypeAndOpen(sub),
                        [&](QWidget* modal) {
                            QFileDialog* fd = FileDialogOf(modal);
                            if (!fd) return false;
                            stillOpen = fd->isVisible();
                            shown = fd->directory().absolutePath();
                            return true;
                        },
                        CancelDialog()});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(driver.done(), 3);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(shown, QDir(sub).absolutePath());
    // Nothing was ever chosen here, so entering a folder must not leave its path behind as the
    // file name.
    EXPECT_TRUE(dialog.FileName().isEmpty());
}

TEST_F(OpenDialogTest, PreviewShowsTheCurrentFileAtTheChosenZoom) {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(qRgb(200, 30, 60));
    ASSERT_TRUE(img.save(dir.filePath("red.png")));
    {
        // The inner block closes the file, so its bytes are written out before the dialog reads
        // it. The name says PNG but the contents do not, which makes the read fail.
        QFile bad(dir.filePath("bad.png"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("this is no picture at all");
    }

    // What the preview showed for one file at one zoom. Without a pixmap, size keeps its default
    // of -1 x -1, which isValid() reports as false.
    struct Shown {
        QString file, zoom;
        QSize size;
        QRgb middle = 0;
        QString text;
    };
    std::vector<Shown> seen;
    QStringList zoomItems;
    bool ticked = false, hiddenWhenOff = false;
    ModalDriver driver(
        {[&](QWidget* modal) {
             QFileDialog* fd = FileDialogOf(modal);
             if (!fd) return false;
             auto* check = fd->findChild<QCheckBox*>(TOpenImageEnDialog::kPreviewCheckName);
             auto* zoom = fd->findChild<QComboBox*>(TOpenImageEnDialog::kPreviewZoomName);
             auto* image = fd->findChild<QLabel*>(TOpenImageEnDialog::kPreviewImageName);
             auto* list = fd->findChild<QListView*>("listView");
             auto* model = fd->findChild<QFileSystemModel*>();
             if (!check || !zoom || !image || !list || !model) {
                 ADD_FAILURE() << "preview pane incomplete";
                 return true;
             }
             ticked = check->isChecked();
             for (int i = 0; i < zoom->count(); ++i)
                 zoomItems << zoom->itemText(i);
             for (const QString file : {"red.png", "bad.png"}) {
                 list->setCurrentIndex(model->index(dir.filePath(file)));
                 // The file is read on a worker; the dialog goes on meanwhile.
                 EXPECT_TRUE(QTest::qWaitFor([&] { return PreviewOf(image) == file; }, 10000));
                 // Five zooms for each of two files give ten records: 0 to 4 for red.png and 5 to
                 // 9 for bad.png. The checks after Execute() rely on this order.
                 for (int i = 0; i < zoom->count(); ++i) {
                     zoom->setCurrentIndex(i);
                     Shown s{file, zoom->itemText(i), {}, 0, image->text()};
                     const QPixmap pm = image->pixmap();
                     if (!pm.isNull()) {
                         const QImage shot = pm.toImage();
                         s.size = shot.size();
                         // The alpha bits are set because qRgb(), used for the expected colour,
                         // always gives an opaque value.
                         s.middle = shot.pixel(shot.width() / 2, shot.height() / 2) | 0xff000000;
                     }
                     seen.push_back(s);
                 }
             }
             // A message box about the unreadable file would be modal itself and take the dialog's
             // place here.
             EXPECT_EQ(QApplication::activeModalWidget(), fd) << "no error box for a preview";
             check->setChecked(false);
             hiddenWhenOff = !image->isVisible();
             return true;
         },
         CancelDialog()});
    dialog.SetFileName(dir.filePath("red.png"));
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(driver.done(), 2);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(hiddenWhenOff);
    EXPECT_EQ(zoomItems, (QStringList{"Fit", "25%", "50%", "100%", "200%"}));

    // In the order of the zoom entries for a 40 x 20 image. Fit also enlarges: 200 / 40 = 5, so
    // the picture becomes 200 x 100; 25% gives 10 x 5 and 200% gives 80 x 40.
    const QSize sizes[] = {{200, 100}, {10, 5}, {20, 10}, {40, 20}, {80, 40}};
    ASSERT_EQ(seen.size(), 10u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(seen[i].zoom.toStdString());
        EXPECT_EQ(seen[i].size, sizes[i]);
        EXPECT_EQ(seen[i].middle, qRgb(200, 30, 60));
    }
    for (size_t i = 5; i < 10; ++i) {
        SCOPED_TRACE(seen[i].zoom.toStdString());
        EXPECT_FALSE(seen[i].size.isValid());
        EXPECT_EQ(seen[i].text, "No preview");
    }
}

// A large JPEG is decoded for the preview at a reduced scale that still covers what is shown,
// read again when a zoom needs more; the line under it gives the file's full size. A PNG is
// decoded in full.
TEST_F(OpenDialogTest, PreviewDecodesALargeJpegAtTheScaleItShows) {
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(qRgb(30, 90, 220));
    ASSERT_TRUE(big.save(dir.filePath("big.jpg"), "JPEG", 90));
    QImage small(40, 20, QImage::Format_RGB32);
    small.fill(qRgb(200, 30, 60));
    ASSERT_TRUE(small.save(dir.filePath("red.png")));

    struct Shown {
        QString file, zoom;
        QSize decoded, shown;
        QRgb middle = 0;
        QString info;
    };
    std::vector<Shown> seen;
    QSize decodedAfterEarlyZoom;
    ModalDriver driver(
        {[&](QWidget* modal) {
             QFileDialog* fd = FileDialogOf(modal);
             if (!fd) return false;
             auto* zoom = fd->findChild<QComboBox*>(TOpenImageEnDialog::kPreviewZoomName);
             auto* image = fd->findChild<QLabel*>(TOpenImageEnDialog::kPreviewImageName);
             auto* info = fd->findChild<QLabel*>(TOpenImageEnDialog::kPreviewInfoName);
             auto* list = fd->findChild<QListView*>("listView");
             auto* model = fd->findChild<QFileSystemModel*>();
             if (!zoom || !image || !info || !list || !model) {
                 ADD_FAILURE() << "preview pane incomplete";
                 return true;
             }
             for (const QString file : {"big.jpg", "red.png"}) {
                 // Back to Fit before the next file is selected. Otherwise the 100% left over from
                 // the file before would call for a full-size read at once, and a JPEG would not
                 // show the small scale expected for Fit.
                 zoom->setCurrentIndex(0);
                 list->setCurrentIndex(model->index(dir.filePath(file)));
                 // Fit, 25% and 100%. Each needs more of the large JPEG than the one before, so
                 // each can start another read; the label's file name is empty until that read
                 // ends, which is what the wait below looks for.
                 for (int i : {0, 1, 3}) {
                     zoom->setCurrentIndex(i);
                     EXPECT_TRUE(QTest::qWaitFor([&] { return PreviewOf(image) == file; }, 20000));
                     Shown s{file,
                             zoom->itemText(i),
                             image->property(TOpenImageEnDialog::kPreviewDecodedProperty).toSize(),
                             {},
                             0,
                             info->text()};
                     const QImage shot = image->pixmap().toImage();
                     if (!shot.isNull()) {
                         s.shown = shot.size();
                         s.middle = shot.pixel(shot.width() / 2, shot.height() / 2) | 0xff000000;
                     }
                     seen.push_back(s);
                 }
             }
             // A zoom chosen while the read for the one before runs gets what it needs.
             zoom->setCurrentIndex(0);
             list->setCurrentIndex(model->index(dir.filePath("big.jpg")));
             // Set without waiting for the read that the selection above asked for at Fit. The
             // result must be the full 4000 x 3000, not the 500 x 375 that was enough for Fit.
             zoom->setCurrentIndex(3);
             EXPECT_TRUE(QTest::qWaitFor([&] { return PreviewOf(image) == "big.jpg"; }, 20000));
             decodedAfterEarlyZoom =
                 image->property(TOpenImageEnDialog::kPreviewDecodedProperty).toSize();
             return true;
         },
         CancelDialog()});
    dialog.SetFileName(dir.filePath("red.png"));
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(driver.done(), 2);
    EXPECT_EQ(decodedAfterEarlyZoom, QSize(4000, 3000));

    struct Want {
        QSize decoded, shown;
    };
    // Fit shows 200 x 150, for which an eighth of the JPEG (500 x 375) is enough. At 25% the
    // picture measures 1000 x 750, so a quarter is decoded and the 200 x 200 area shows part of
    // it; 100% needs every pixel. The PNG is decoded at 40 x 20 each time.
    const Want want[] = {{{500, 375}, {200, 150}},   {{1000, 750}, {200, 200}},
                         {{4000, 3000}, {200, 200}}, {{40, 20}, {200, 100}},
                         {{40, 20}, {10, 5}},        {{40, 20}, {40, 20}}};
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE((seen[i].file + " " + seen[i].zoom).toStdString());
        EXPECT_EQ(seen[i].decoded, want[i].decoded);
        EXPECT_EQ(seen[i].shown, want[i].shown);
        const QRgb colour = i < 3 ? qRgb(30, 90, 220) : qRgb(200, 30, 60);
        // Compares red, green and blue in turn, with shifts of 16, 8 and 0. JPEG is lossy, so each
        // channel may be off by up to 4.
        for (int c = 0; c < 3; ++c) {
            const int shift = 16 - 8 * c;
            EXPECT_NEAR(int(seen[i].middle >> shift & 0xFF), int(colour >> shift & 0xFF), 4);
        }
        // The line must give the size stored in the file, even where only 500 x 375 pixels were
        // decoded.
        EXPECT_TRUE(
            seen[i].info.startsWith(i < 3 ? "JPEG, 4000 x 3000 pixels, " : "PNG, 40 x 20 pixels, "))
            << seen[i].info.toStdString();
    }
}

// A new selection while a file is still being read: the dialog goes on answering, the new file
// is shown, and the read before it is dropped, never shown over it.
TEST_F(OpenDialogTest, PreviewReadsOnAWorkerAndANewSelectionDropsThePreviousRead) {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(qRgb(200, 30, 60));
    ASSERT_TRUE(img.save(dir.filePath("red.png")));
    {
        QFile big(dir.filePath("big.pcx"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(BigPcx(6000));
    }
    QString finalFile, info;
    QRgb middle = 0;
    int ticks = 0;
    bool stale = false;
    ModalDriver driver(
        {[&](QWidget* modal) {
             QFileDialog* fd = FileDialogOf(modal);
             if (!fd) return false;
             auto* image = fd->findChild<QLabel*>(TOpenImageEnDialog::kPreviewImageName);
             auto* infoLabel = fd->findChild<QLabel*>(TOpenImageEnDialog::kPreviewInfoName);
             auto* list = fd->findChild<QListView*>("listView");
             auto* model = fd->findChild<QFileSystemModel*>();
             if (!image || !infoLabel || !list || !model) {
                 ADD_FAILURE() << "preview pane incomplete";
                 return true;
             }
             // The timer lives on the dialog's thread and fires only while events are handled
             // there, so its ticks show that the dialog keeps running during the reads.
             QTimer tick;
             QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
             tick.start(5);
             for (int round = 0; round < 3; ++round) {
                 list->setCurrentIndex(model->index(dir.filePath("big.pcx")));
                 // Handles events for a moment, so the big file's read can get under way before
                 // the next selection replaces it.
                 QTest::qWait(5);
                 list->setCurrentIndex(model->index(dir.filePath("red.png")));
                 EXPECT_TRUE(QTest::qWaitFor([&] { return PreviewOf(image) == "red.png"; }, 10000));
                 // Long enough for the big file's read to have ended had it not been dropped.
                 for (int i = 0; i < 20; ++i) {
                     QTest::qWait(25);
                     // Once set, stale stays set, so a single wrong sample in any round is enough.
                     // An empty name counts too: after red.png has been shown, no other read may
                     // begin or end. The samples cover about 500 ms a round.
                     stale = stale || PreviewOf(image) != "red.png";
                 }
             }
             finalFile = PreviewOf(image);
             info = infoLabel->text();
             const QImage shot = image->pixmap().toImage();
             // Taken as it is, so the comparison after Execute() adds the alpha bits. If there is
             // no pixmap, middle stays 0 and that comparison fails.
             if (!shot.isNull()) middle = shot.pixel(shot.width() / 2, shot.height() / 2);
             return true;
         },
         CancelDialog()});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(driver.done(), 2);
    EXPECT_FALSE(stale) << "a dropped read was shown";
    EXPECT_EQ(finalFile, "red.png");
    EXPECT_EQ(middle | 0xff000000, qRgb(200, 30, 60));
    EXPECT_TRUE(info.startsWith("PNG, 40 x 20 pixels, ")) << info.toStdString();
    EXPECT_GT(ticks, 10) << "the dialog stopped answering";
}

// Closing the dialog while a preview is read: the read is cancelled, and it has ended (its
// thread done) by the time Execute returns, even when its reader takes a while to notice the
// Cancel, so no read outlives the dialog or touches what the dialog freed.
TEST_F(OpenDialogTest, ClosingTheDialogEndsThePreviewReadBeforeExecuteReturns) {
    {
        QFile big(dir.filePath("big.pcx"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(BigPcx(2000));
    }
    std::atomic<bool> reading{false}, ended{false};
    // Holds the read at its first report until it is cancelled; then it goes on a little.
    dialog.PreviewObserver = [&](TProgress& p) {
        reading = true;
        for (int i = 0; i < 10000 && !p.Cancelled(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ended = true;
    };
    dialog.SetFileName(dir.filePath("big.pcx"));
    bool wasReading = false;
    ModalDriver driver({[&](QWidget* modal) {
                            if (!FileDialogOf(modal)) return false;
                            wasReading = QTest::qWaitFor([&] { return reading.load(); }, 10000);
                            return true;
                        },
                        CancelDialog()});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(driver.done(), 2);
    EXPECT_TRUE(wasReading) << "no preview read began";
    EXPECT_TRUE(ended) << "the preview read was still running after the dialog had gone";
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

} // namespace
