// The decoder children's sandbox (decode/sandbox/): a decoder that a file has taken over and
// that tries to open a file, make a socket, start a program or fork is refused or ended, and the
// Open says the file could not be read and changes nothing; a decoding child has no new
// privileges and its seccomp filter; opens while the viewer's own threads are busy never hang.

#include "Comparison.h"
#include "DialogDriver.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "LoadImage.h"
#include "Main.h"
#include "Parallel.h"
#include "Progress.h"
#include "TestDecoder.h"
#include "sandbox/Launcher.h"

#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

QImage Picture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255));
    return img;
}

void Flush() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// What an Open may change.
struct Shown {
    int width, height, orgWidth, orgHeight, splitPos;
    double zoom;
    TRGB24 pixel, orgPixel;
    bool operator==(const Shown&) const = default;
};

Shown Take(TForm1& form) {
    const TIEBitmap& v = *form.ieView()->IEBitmap();
    const TIEBitmap& o = form.Comparison().OrgBitmap;
    return {v.Width(),
            v.Height(),
            o.Width(),
            o.Height(),
            form.Comparison().SplitPos,
            form.ieView()->Zoom(),
            v.Pixel(v.Width() - 1, v.Height() - 1),
            o.Pixel(o.Width() - 1, o.Height() - 1)};
}

// The Open button, the dialog answered with path; the messages shown.
QStringList OpenThroughButton(TForm1& form, const QString& path) {
    DialogDriver driver(path);
    QTest::mouseClick(form.btnOpen(), Qt::LeftButton);
    Flush();
    EXPECT_TRUE(driver.answered());
    return driver.messages();
}

TEST(Sandbox, ADecoderThatReachesOutIsRefusedOrEndedAndTheOpenChangesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QImage picture = Picture(60, 40);
    ASSERT_TRUE(picture.save(dir.filePath("good.png")));
    ASSERT_TRUE(OpenThroughButton(form, dir.filePath("good.png")).isEmpty());
    const Shown before = Take(form);
    ASSERT_EQ(before.orgWidth, 60);

    const testdecoder::TUse use;
    const std::string ended = "its data made the decoder fail";
    const struct {
        const char* name;
        std::string detail;
    } cases[] = {
        {"escape-open.png", "opening /etc/passwd was refused (Operation not permitted)"},
        {"escape-socket.png", ended},
        {"escape-exec.png", ended},
        {"escape-fork.png", ended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good picture: the viewer's own decoder reads it.
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(picture.save(path, "PNG"));
        const QStringList shown = OpenThroughButton(form, path);
        ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
        EXPECT_TRUE(shown[0].contains(
            "Cannot read the file \"" + path +
            "\". The PNG file is damaged or truncated: " + QString::fromStdString(c.detail) + "."))
            << shown[0].toStdString();
        EXPECT_TRUE(Take(form) == before) << "the Open changed what is shown";
    }
}

// The fields of /proc/<pid>/status.
std::map<std::string, std::string> Status(pid_t pid) {
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const size_t value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// Seen while the viewer's own decoder reads a picture: at its first report of rows.
TEST(Sandbox, ADecodingChildHasNoNewPrivilegesAndItsFilter) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("rows.png");
    ASSERT_TRUE(Picture(300, 1200).save(path));
    std::map<std::string, std::string> status;
    TProgress progress;
    progress.Observer = [&](TProgress&) {
        if (status.empty()) status = Status(sandbox::LastChild().pid);
    };
    EXPECT_EQ(LoadImageFile(path, true, &progress).Height(), 1200);
    ASSERT_FALSE(status.empty()) << "no child seen";
    EXPECT_EQ(status["NoNewPrivs"], "1");
    EXPECT_EQ(status["Seccomp"], "2");
}

// A decoder child is a fork of a helper that this process started, which has one thread (so
// the fork is a whole process, no other thread's lock held in it); a helper that is killed is
// started again, and each read after it is still a fork of one.
TEST(Sandbox, ChildrenAreForksOfASingleThreadedHelperStartedAgainWhenKilled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("rows.png");
    ASSERT_TRUE(Picture(300, 1200).save(path));
    std::vector<pid_t> helpers;
    for (int read = 0; read < 3; ++read) {
        SCOPED_TRACE(testing::Message() << "read " << read);
        std::map<std::string, std::string> child, helper;
        TProgress progress;
        progress.Observer = [&](TProgress&) {
            if (!child.empty()) return;
            child = Status(sandbox::LastChild().pid);
            if (child.count("PPid")) helper = Status(pid_t(std::stoi(child["PPid"])));
        };
        EXPECT_EQ(LoadImageFile(path, true, &progress).Height(), 1200);
        ASSERT_FALSE(child.empty()) << "no child seen";
        const pid_t parent = pid_t(std::stoi(child["PPid"]));
        EXPECT_NE(parent, ::getpid()) << "the child was started by the viewer itself";
        EXPECT_EQ(helper["PPid"], std::to_string(::getpid()));
        EXPECT_EQ(helper["Threads"], "1");
        EXPECT_EQ(helper["Name"], child["Name"]) << "the helper is the decoder program";
        if (!helpers.empty()) {
            EXPECT_NE(parent, helpers.back()) << "the killed one forked it";
        }
        helpers.push_back(parent);
        ::kill(parent, SIGKILL);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::string state = Status(parent)["State"];
                return state.empty() || state[0] == 'Z';
            },
            5000));
    }
}

// A decoder child, a fork of a helper that never made a pool of threads, shares a pass across
// threads of its own (a fork of a process that had a pool could not: its workers are missing).
TEST(Sandbox, AForkedChildSharesItsPassesAcrossThreadsOfItsOwn) {
    if (ParallelThreads() < 2) GTEST_SKIP() << "one processor";
    const testdecoder::TUse use;
    const sandbox::TJobOutcome o = sandbox::RunJob({"threads", "Test", ""}, nullptr);
    ASSERT_EQ(o.values.size(), 2u);
    EXPECT_EQ(o.values[1], ParallelThreads()) << "the child may use as many threads as this";
    EXPECT_GT(o.values[0], 1) << "the child's pass ran on one thread";
}

// A read made inside a TSerialScope (a batch gives each pair a core of its own) runs on one
// thread in the child too; outside one, a large PNG's inflating has a thread of its own there.
TEST(Sandbox, AReadInASerialScopeRunsOnOneThreadInTheChild) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("large.png");
    ASSERT_TRUE(Picture(1400, 1200).save(path)); // 5 MB of rows: more than one thread's share
    const auto mostThreads = [&](bool serialRead) {
        int most = 0;
        TProgress progress;
        progress.Observer = [&](TProgress&) {
            const auto status = Status(sandbox::LastChild().pid);
            if (const auto t = status.find("Threads"); t != status.end())
                most = std::max(most, std::stoi(t->second));
        };
        std::optional<TSerialScope> scope;
        if (serialRead) scope.emplace();
        EXPECT_EQ(LoadImageFile(path, true, &progress).Height(), 1200);
        return most;
    };
    EXPECT_EQ(mostThreads(true), 1);
    // The reports are samples: on a busy machine a read's second thread can start and end
    // between two of them, so the threaded read gets a few tries to be seen as such.
    int threaded = 0;
    for (int attempt = 0; attempt < 8 && threaded <= 1; ++attempt)
        threaded = mostThreads(false);
    EXPECT_GT(threaded, 1);
}

// Every open ends, with its picture, while other threads keep the pool of ParallelFor and some
// locks busy: a decoder child shares none of this process's threads or locks.
TEST(Sandbox, OpensWhileTheViewersThreadsAreBusyNeverHang) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<QString> files = {dir.filePath("a.png"), dir.filePath("b.jpg"),
                                        dir.filePath("c.bmp")};
    for (const QString& f : files)
        ASSERT_TRUE(Picture(33, 21).save(f));
    std::atomic<bool> stop{false};
    std::mutex a, b;
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i)
        busy.emplace_back([&] {
            std::vector<uint8_t> v(1 << 20);
            while (!stop.load())
                ParallelFor(int64_t(v.size()), 4096, [&](int64_t b0, int64_t e) {
                    for (int64_t k = b0; k < e; ++k)
                        v[size_t(k)] = uint8_t(v[size_t(k)] + 1);
                });
        });
    for (std::mutex* m : {&a, &b})
        busy.emplace_back([&, m] {
            while (!stop.load()) {
                const std::lock_guard lock(*m);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    int opened = 0;
    for (int k = 0; k < 200; ++k) {
        const TIEBitmap bmp = LoadImageFile(files[size_t(k) % files.size()]);
        opened += bmp.Width() == 33 && bmp.Height() == 21;
    }
    stop.store(true);
    for (std::thread& t : busy)
        t.join();
    EXPECT_EQ(opened, 200);
}

} // namespace
