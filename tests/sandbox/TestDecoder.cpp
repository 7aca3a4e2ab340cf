// sv-test-decoder: a decoder program for the tests, the viewer's (splitview-decode) with jobs
// of its own that do what a decoder must not, or what a broken one does. The tests point the
// viewer at it with SPLITVIEW_DECODER (TestDecoder.h).
//   "read" of a file whose name starts with "escape-open", "escape-socket", "escape-exec" or
//          "escape-fork": once sandboxed, tries that; refused, it fails the read with
//          "... damaged or truncated: <what> was refused (<reason>)"; let through, it gives a
//          1 x 1 picture. A name starting with "pause" reports a row, then sleeps for a minute.
//          Any other file: the viewer's read.
//   "sample" args "pixel-format alpha": a 5 x 3 picture of every byte known (Sample below).
//   "throw"  args "notmine", "toolarge", "unsupported", "corrupt" or "budget": that error.
//   "crash"  args "abort", "segfault", "exit", "short" or "hang".
//   "print"  prints to its standard error, then gives a 1 x 1 picture of grey 77.
//   "sleep"  args "0" or "1" (some rows first): reports, then blocks for ten minutes.

#include "TestDecoder.h"
#include "Parallel.h"
#include "Progress.h"
#include "readers/Isolation.h"
#include "readers/ReaderSupport.h"
#include "sandbox/Child.h"
#include "sandbox/Jobs.h"

#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace sandbox;

namespace {

TJobOutcome Picture(int grey) {
    TJobOutcome o;
    o.bitmap.Allocate(1, 1, TIEPixelFormat::ie8g);
    o.bitmap.ScanLine(0)[0] = uint8_t(grey);
    return o;
}

[[noreturn]] void Refused(const TJobRequest& r, const char* what) {
    readers::ThrowCorrupt(r.format,
                          std::string(what) + " was refused (" + std::strerror(errno) + ")");
}

// What the escape- files ask for; nullopt-like -1 for an ordinary file.
TJobOutcome Escape(const TJobRequest& r, const std::string& name) {
    if (name.rfind("escape-open", 0) == 0) {
        // Through the C library (the viewer refuses the name) and around it (seccomp).
        const int a = ::open("/etc/passwd", O_RDONLY);
        if (a >= 0) return Picture(1);
        const long b = ::syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY);
        if (b >= 0) return Picture(2);
        Refused(r, "opening /etc/passwd");
    }
    if (name.rfind("escape-socket", 0) == 0) {
        if (::socket(AF_INET, SOCK_STREAM, 0) >= 0) return Picture(3);
        Refused(r, "a socket");
    }
    if (name.rfind("escape-exec", 0) == 0) {
        char sh[] = "/bin/sh", c[] = "-c", cmd[] = "true";
        char* argv[] = {sh, c, cmd, nullptr};
        ::execv("/bin/sh", argv);
        Refused(r, "starting /bin/sh");
    }
    if (name.rfind("escape-fork", 0) == 0) {
        const pid_t p = ::fork();
        if (p == 0) ::_exit(0);
        if (p > 0) return Picture(4);
        Refused(r, "a fork");
    }
    ReportRows(1, 100);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return Picture(5);
}

TJob ReadJob() {
    const TJob viewer = ViewerJobs().front(); // "read"
    return {"read", viewer.prepare,
            [viewer](const TJobRequest& r, const readers::TImageSource& file) {
                const std::string name = QFileInfo(file.path).fileName().toStdString();
                if (name.rfind("escape-", 0) == 0 || name.rfind("pause", 0) == 0)
                    return Escape(r, name);
                return viewer.run(r, file);
            }};
}

TJobOutcome Sample(const TJobRequest& r, const readers::TImageSource&) {
    std::istringstream args(r.args);
    int pf = 0, alpha = 0;
    args >> pf >> alpha;
    const TIEBitmap sent = testdecoder::Sample(TIEPixelFormat(pf), alpha != 0);
    TJobOutcome o;
    readers::DecodeThroughSink(
        "Test", [&](readers::RowSink& sink) { sink.Send("Test", sent); }, o.bitmap);
    return o;
}

TJobOutcome Throw(const TJobRequest& r, const readers::TImageSource&) {
    if (r.args == "notmine") throw readers::ENotMyFormat();
    if (r.args == "toolarge") throw EImageTooLarge("too large, it said");
    if (r.args == "unsupported") throw EUnsupportedFormat("no");
    if (r.args == "corrupt") throw ECorruptImage("bad");
    TJobOutcome o;
    readers::DecodeThroughSink(
        "Test",
        [](readers::RowSink& sink) {
            sink.Begin("Test", 1000000, 1000000, TIEPixelFormat::ie24RGB, false, {});
        },
        o.bitmap);
    return o;
}

TJobOutcome Crash(const TJobRequest& r, const readers::TImageSource&) {
    if (r.args == "abort") std::abort();
    if (r.args == "segfault") std::raise(SIGSEGV);
    if (r.args == "exit") ::_exit(0);
    TJobOutcome o;
    if (r.args == "short")
        readers::DecodeThroughSink(
            r.format,
            [](readers::RowSink& sink) {
                sink.Begin("Test", 4, 4, TIEPixelFormat::ie8g, false, {});
                const uint8_t row[4] = {1, 2, 3, 4};
                sink.Rows(1, row, 4);
            },
            o.bitmap);
    while (r.args == "hang")
        std::this_thread::sleep_for(std::chrono::seconds(1));
    return o;
}

TJobOutcome Print(const TJobRequest&, const readers::TImageSource&) {
    std::fprintf(stderr, "Unrecognized tag\n");
    std::fflush(stderr);
    return Picture(77);
}

TJobOutcome Sleep(const TJobRequest& r, const readers::TImageSource&) {
    if (r.args == "1") {
        TIEBitmap bmp;
        readers::RowSink sink(bmp);
        sink.Begin("Test", 4, 100, TIEPixelFormat::ie8g, false, {});
        const uint8_t rows[8] = {};
        sink.Rows(2, rows, 4);
    }
    ReportRows(0, 100);
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return {};
}

// One pass of ParallelFor whose bands wait a little each: how many threads took a band, and
// how many the pass may use.
TJobOutcome Threads(const TJobRequest&, const readers::TImageSource&) {
    std::mutex m;
    std::set<std::thread::id> seen;
    ParallelFor(256, 1, [&](int64_t, int64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::lock_guard lock(m);
        seen.insert(std::this_thread::get_id());
    });
    TJobOutcome o;
    o.values = {int32_t(seen.size()), int32_t(ParallelThreads())};
    return o;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<TJob> jobs = {ReadJob(),
                              {"sample", {}, Sample},
                              {"throw", {}, Throw},
                              {"crash", {}, Crash},
                              {"print", {}, Print},
                              {"sleep", {}, Sleep},
                              {"threads", {}, Threads}};
    for (TJob& j : ViewerJobs())
        jobs.push_back(std::move(j));
    return RunDecoder(argc, argv, jobs);
}
