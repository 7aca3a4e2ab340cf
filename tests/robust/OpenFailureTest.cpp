// Opening files that cannot be read, through the real window and its open dialog, the way a
// user does: each ends in one error box naming the file, and the comparison on screen (the
// view's image, OrgBitmap, SplitPos, the zoom and scroll position) stays as it was.

#include "RobustSupport.h"
#include "Unprivileged.h"

#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnIO.h"
#include "ImageEnView.h"
#include "KeyState.h"
#include "Main.h"
#include "OpenImageEnDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace robust;

namespace {

// Each test starts with a window that already shows good.pcx, so a refused open has a real
// comparison to spoil. Open drives the dialog, ExpectRefused wraps Open between two snapshots, and
// CannotOpen builds the text expected for an errno value.
class OpenFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        InstallKeyStateTracker();
        form = std::make_unique<TForm1>();
        form->resize(520, 320);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        Flush();
        good = dir.filePath("good.pcx");
        // pcx_rgb comes from a writer in RobustSupport.cpp and not from a Qt plugin, so it exists
        // whatever formats this Qt build can write.
        const std::optional<Fixture> f = GeneratedFixture("pcx_rgb");
        ASSERT_TRUE(f && WriteFile(good, f->bytes));
        const QStringList boxes = Open(good);
        ASSERT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        // Proves that the baseline is really on screen: the fixture is 7 x 5 pixels. Without this,
        // comparing two empty states would pass every refusal.
        ASSERT_EQ(form->Comparison().OrgBitmap.Width(), 7);
        ASSERT_EQ(form->Comparison().SplitPos, 3);
    }
    // A failed ASSERT in SetUp still leads here, so form may be null; reset accepts that. The
    // window goes while dir still exists, and Flush handles what is left in the event queue before
    // the next test.
    void TearDown() override {
        form.reset();
        Flush();
    }

    TImageEnView& view() { return *form->ieView(); }

    // Clicks "Open..." and answers the dialog; returns the texts of the error boxes shown.
    QStringList Open(const QString& path, std::function<void()> beforeAccept = {}) {
        // The driver is created before the click so that it is already waiting when the dialog
        // appears; the click may not return until the dialog has closed.
        DialogDriver driver(path, std::move(beforeAccept));
        QTest::mouseClick(form->btnOpen(), Qt::LeftButton);
        Flush();
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function returns a list.
        EXPECT_TRUE(driver.answered()) << "the open dialog never showed";
        return driver.messages();
    }

    // An Open of path must fail with one box starting with prefix (or naming the file, for an
    // empty prefix) and change nothing.
    void ExpectRefused(const QString& path, const QString& prefix,
                       std::function<void()> beforeAccept = {}) {
        // Handles pending events first, so that a late layout or scroll change is not blamed on
        // the failed open.
        Flush();
        const ComparisonSnapshot before = CaptureComparison(view(), form->Comparison());
        const QStringList boxes = Open(path, std::move(beforeAccept));
        // Stops here unless there is exactly one box: front() below needs one, and a second box
        // for the same file is a failure too.
        ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString()
                                   << " chosen: " << form->dlgOpen()->FileName().toStdString();
        const QString text = boxes.front();
        if (!prefix.isEmpty()) {
            EXPECT_TRUE(text.startsWith(prefix))
                << text.toStdString() << "\nexpected to start with\n"
                << prefix.toStdString();
        } else {
            EXPECT_TRUE(text.contains(QFileInfo(path).fileName())) << text.toStdString();
        }
        const ComparisonSnapshot after = CaptureComparison(view(), form->Comparison());
        EXPECT_TRUE(after == before)
            << "before: " << Describe(before) << "\nafter:  " << Describe(after);
    }

    // For ENOENT and /tmp/a/missing.png this gives: Cannot open file "/tmp/a/missing.png". No such
    // file or directory (in an English locale). The path is made absolute, so the expected text
    // does not depend on how the test spelled it.
    static QString CannotOpen(const QString& path, int err) {
        return "Cannot open file \"" +
               QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) + "\". " +
               QString::fromLocal8Bit(std::strerror(err));
    }

    // Declared before form, so it is destroyed after it and the folder outlives the window.
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    QString good;
};

// In these three cases the path itself cannot be opened, so the whole reason text is known: ENOENT
// for the first two, ENOTDIR for the third.
TEST_F(OpenFailure, MissingAndRemovedFilesNameTheFileAndTheReason) {
    {
        SCOPED_TRACE("a typed name of a file that does not exist");
        const QString missing = dir.filePath("missing.png");
        ExpectRefused(missing, CannotOpen(missing, ENOENT));
    }
    {
        SCOPED_TRACE("a file removed between the dialog and the load");
        const QString doomed = dir.filePath("doomed.pcx");
        ASSERT_TRUE(QFile::copy(good, doomed));
        // The lambda is passed on to run before the dialog is accepted: the file is there while it
        // is being chosen and gone when it is read. It captures the path by value.
        ExpectRefused(doomed, CannotOpen(doomed, ENOENT), [doomed] { QFile::remove(doomed); });
    }
    {
        SCOPED_TRACE("a path through a file, as if it were a folder");
        const QString through = good + "/inner.png";
        ExpectRefused(through, CannotOpen(through, ENOTDIR));
    }
}

// The fault here lies in the content or the kind of file, so there is no errno text to compare
// with. The empty prefix makes ExpectRefused look for the file name only.
TEST_F(OpenFailure, FilesThatAreNotImagesAreRefused) {
    {
        SCOPED_TRACE("an empty file");
        const QString empty = dir.filePath("empty.png");
        ASSERT_TRUE(WriteFile(empty, {}));
        ExpectRefused(empty, {});
    }
    {
        SCOPED_TRACE("a named pipe, which would block a plain read");
        const QString fifo = dir.filePath("pipe.png");
        // Opening a pipe for reading waits for a writer, and none comes here, so a load that
        // simply opened it would hang the test. Mode 0600 lets the owner read, which rules out
        // permissions as the reason for the refusal.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
        ExpectRefused(fifo, {});
    }
    {
        SCOPED_TRACE("text under an image extension");
        const QString text = dir.filePath("notes.jpg");
        ASSERT_TRUE(WriteFile(text, "These are not the pixels you are looking for.\n"));
        ExpectRefused(text, {});
    }
}

TEST_F(OpenFailure, AFolderIsRefused) {
    // The dialog itself opens a typed folder instead of returning it, so the folder is handed
    // to the loader directly, as a dialog that did return it would.
    const QString folder = dir.filePath("folder.png");
    ASSERT_TRUE(QDir().mkdir(folder));
    const ComparisonSnapshot before = CaptureComparison(view(), form->Comparison());
    try {
        view().IO().LoadFromFile(folder, true);
        // Reached only when the load returns normally. An exception of a type other than
        // EFOpenError leaves the test body and is reported by gtest as a failure.
        FAIL() << "a folder loaded as an image";
    } catch (const EFOpenError& e) {
        // On Linux a folder can be opened read-only and it is the read that gives EISDIR, so a
        // successful open alone does not settle the matter.
        EXPECT_EQ(QString::fromStdString(e.what()), CannotOpen(folder, EISDIR));
    }
    EXPECT_TRUE(CaptureComparison(view(), form->Comparison()) == before);
}

// (As root, the Open runs as the user nobody: permissions do not stop root.)
TEST_F(OpenFailure, AFileWithoutReadPermissionIsRefused) {
    const QString locked = dir.filePath("locked.pcx");
    ASSERT_TRUE(QFile::copy(good, locked));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    LetOthersIn(dir.path());
    const AsUnprivileged nobody;
    ExpectRefused(locked, CannotOpen(locked, EACCES));
}

// Creates base/<long names...>/name below base with openat, since no single path to it fits
// PATH_MAX; removes it all again on destruction.
class DeepPath {
public:
    // Each level is made relative to the descriptor of the one above, so each call sees one short
    // name. With a PATH_MAX of 4096 and a base of 20 bytes, each level adds 201 bytes and the loop
    // ends after 22 levels, at 4442 bytes.
    DeepPath(const QString& base, const QByteArray& content) : base_(QFile::encodeName(base)) {
        int fd = ::open(base_.constData(), O_RDONLY | O_DIRECTORY);
        const std::string segment(200, 'd');
        path_ = base_;
        while (path_.size() <= PATH_MAX + 200) {
            if (::mkdirat(fd, segment.c_str(), 0700) != 0) break;
            // The parent is closed once its child is open, so the walk down holds no more than two
            // descriptors at a time.
            const int next = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            ++depth_;
            path_ += "/" + QByteArray::fromStdString(segment);
        }
        const int file = ::openat(fd, "deep.pcx", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // This tells whether the file was written in full, not whether the full depth was reached;
        // the test checks the length of path() for that.
        ok_ = file >= 0 &&
              ::write(file, content.constData(), size_t(content.size())) == content.size();
        if (file >= 0) ::close(file);
        ::close(fd);
        path_ += "/deep.pcx";
    }
    ~DeepPath() {
        // Walk down keeping descriptors, then remove from the bottom up.
        const std::string segment(200, 'd');
        std::vector<int> fds{::open(base_.constData(), O_RDONLY | O_DIRECTORY)};
        // fds[0] is the base and fds[i] is level i. If a level cannot be opened, -1 becomes the
        // last entry and the checks below skip it.
        for (int i = 0; i < depth_ && fds.back() >= 0; ++i)
            fds.push_back(::openat(fds.back(), segment.c_str(), O_RDONLY | O_DIRECTORY));
        if (fds.back() >= 0) ::unlinkat(fds.back(), "deep.pcx", 0);
        // A folder can be removed only when empty, so each level goes after its content, through
        // its parent's descriptor. The base stays, since it belongs to the caller.
        for (size_t i = fds.size() - 1; i > 0; --i) {
            ::close(fds[i]);
            if (fds[i - 1] >= 0) ::unlinkat(fds[i - 1], segment.c_str(), AT_REMOVEDIR);
        }
        ::close(fds[0]);
    }
    bool ok() const { return ok_; }
    QString path() const { return QFile::decodeName(path_); }

private:
    QByteArray base_, path_;
    int depth_ = 0;
    bool ok_ = false;
};

TEST_F(OpenFailure, APathLongerThanTheSystemAllowsIsRefused) {
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    DeepPath deep(dir.path(), f.readAll());
    ASSERT_TRUE(deep.ok());
    ASSERT_GT(deep.path().size(), PATH_MAX);
    ExpectRefused(deep.path(), CannotOpen(deep.path(), ENAMETOOLONG));
}

TEST_F(OpenFailure, AFileNameThatIsNotUtf8OpensOrIsRefusedClearly) {
    // Latin-1 bytes and a byte that starts no UTF-8 sequence.
    const QByteArray name = QFile::encodeName(dir.path()) + "/caf\xE9-\xFF.pcx";
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    // Uses the system call because QFile would need the name as a QString, and these bytes may not
    // survive that conversion.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);

    const QString decoded = QFile::decodeName(name);
    // When decoding is UTF-8, the two odd bytes turn into replacement characters, which encode
    // back to different bytes. The decoded name then points to no file, hence ENOENT below.
    if (QFile::encodeName(decoded) == name) {
        // The name survives Qt's round trip, so the file must open like any other.
        const QStringList boxes = Open(decoded);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        EXPECT_EQ(form->Comparison().OrgBitmap.Width(), 7);
    } else {
        std::printf("the name does not survive QFile::decodeName/encodeName here\n");
        ExpectRefused(decoded, CannotOpen(decoded, ENOENT));
    }
}

TEST_F(OpenFailure, DamagedFilesThroughTheOpenButtonChangeNothing) {
    for (const Fixture& f : GeneratedFixtures()) {
        std::vector<Variant> picks;
        // Keeps the variants that must fail and one truncation that may end either way. The vector
        // from Variants lives until the loop ends, so its elements can be moved out.
        for (Variant& v : Variants(f))
            if (v.expect == Variant::TooLarge || v.expect == Variant::Error ||
                v.what == "truncated to 20 bytes")
                picks.push_back(std::move(v));
        for (const Variant& v : picks) {
            SCOPED_TRACE(f.name + ", " + v.what);
            const QString path = dir.filePath(QString::fromStdString("damaged." + f.ext));
            ASSERT_TRUE(WriteFile(path, v.bytes));
            const ComparisonSnapshot before = CaptureComparison(view(), form->Comparison());
            const QStringList boxes = Open(path);
            if (boxes.isEmpty()) {
                // A decoder that recovered the part it could read: a real Open happened.
                EXPECT_EQ(v.expect, Variant::ImageOrError)
                    << "opened " << form->Comparison().OrgBitmap.Width() << " x "
                    << form->Comparison().OrgBitmap.Height();
                // The image that was read has replaced the baseline, so good is loaded again
                // before the next variant is tried.
                ASSERT_TRUE(Open(good).isEmpty());
                continue;
            }
            EXPECT_EQ(boxes.size(), 1);
            EXPECT_FALSE(boxes.front().isEmpty());
            const ComparisonSnapshot after = CaptureComparison(view(), form->Comparison());
            EXPECT_TRUE(after == before)
                << "before: " << Describe(before) << "\nafter:  " << Describe(after);
        }
    }
}

} // namespace
