// Reads run in a decoder child (sandbox/Launcher.h), here the test decoder's jobs: what the
// child gives arrives intact, its errors arrive as the same errors, its crashes, aborts and
// hangs become a damaged-file error while this process goes on, and a Cancel ends a child that
// reports nothing.

#include "IEBitmap.h"
#include "Progress.h"
#include "TestDecoder.h"
#include "readers/Registry.h"
#include "sandbox/Launcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace sandbox;

namespace {

TIEBitmap RunTest(const std::string& job, const std::string& args,
                  std::chrono::milliseconds time = readers::kChildTime,
                  const std::string& format = "Test") {
    const testdecoder::TUse use;
    return RunJob({job, format, args}, nullptr, time).bitmap;
}

TEST(Isolation, TheImageArrivesAsSent) {
    const struct {
        TIEPixelFormat pf;
        bool alpha;
    } cases[] = {{TIEPixelFormat::ie1g, false},   {TIEPixelFormat::ie8g, false},
                 {TIEPixelFormat::ie8p, false},   {TIEPixelFormat::ie24RGB, false},
                 {TIEPixelFormat::ie24RGB, true}, {TIEPixelFormat::ie32RGB, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.pf) * 10 + c.alpha);
        const TIEBitmap sent = testdecoder::Sample(c.pf, c.alpha);
        const TIEBitmap got =
            RunTest("sample", std::to_string(int(c.pf)) + " " + std::to_string(int(c.alpha)));
        ASSERT_EQ(got.Width(), 5);
        ASSERT_EQ(got.Height(), 3);
        ASSERT_EQ(got.PixelFormat(), c.pf);
        ASSERT_EQ(got.HasAlphaChannel(), c.alpha);
        const size_t rowBytes = (5 * size_t(BitsPerPixel(c.pf)) + 7) / 8;
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(std::memcmp(got.ScanLine(y), sent.ScanLine(y), rowBytes), 0) << y;
            if (c.alpha) {
                EXPECT_EQ(std::memcmp(got.AlphaScanLine(y), sent.AlphaScanLine(y), 5), 0);
            }
        }
        if (c.pf == TIEPixelFormat::ie8p) {
            EXPECT_EQ(got.Palette(), sent.Palette());
        }
    }
}

TEST(Isolation, ErrorsArriveAsTheSameErrors) {
    EXPECT_THROW(RunTest("throw", "notmine"), readers::ENotMyFormat);
    try {
        RunTest("throw", "toolarge");
        FAIL() << "no error";
    } catch (const EImageTooLarge& e) {
        EXPECT_STREQ(e.what(), "too large, it said");
    }
    EXPECT_THROW(RunTest("throw", "unsupported"), EUnsupportedFormat);
    EXPECT_THROW(RunTest("throw", "corrupt"), ECorruptImage);
    // The child checks the budget before it asks for the memory.
    EXPECT_THROW(RunTest("throw", "budget"), EImageTooLarge);
}

TEST(Isolation, CrashesAndHangsBecomeADamagedFileError) {
    const struct {
        const char* what;
        std::string detail;
    } cases[] = {
        {"abort", "its data made the decoder fail"},
        {"segfault", "its data made the decoder fail"},
        {"exit", "its data made the decoder fail"},
        {"short", "the decoder gave only 1 of its rows"},
        {"hang", "decoding it did not finish in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            RunTest("crash", c.what, std::chrono::milliseconds(500), "HD Photo");
            ADD_FAILURE() << "no error";
        } catch (const ECorruptImage& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The HD Photo file is damaged or truncated: " + c.detail + ".");
        }
    }
}

TEST(Isolation, WhatTheChildPrintsGoesNowhere) {
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), STDERR_FILENO);
    const TIEBitmap out = RunTest("print", "");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(std::ftell(capture), 0L);
    std::fclose(capture);
    ASSERT_EQ(out.Width(), 1);
    EXPECT_EQ(out.ScanLine(0)[0], 77);
}

// A decode that would block for ten minutes, before its first row or after some, stops within
// moments of a Cancel from another thread: EAbort, the child gone.
TEST(Isolation, ACancelEndsAChildThatReportsNothing) {
    for (const char* someRows : {"0", "1"}) {
        SCOPED_TRACE(someRows);
        TProgress progress;
        pid_t child = 0;
        progress.Observer = [&](TProgress&) { child = LastChild().pid; };
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            progress.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        {
            const TProgressScope scope(&progress);
            EXPECT_THROW(RunTest("sleep", someRows, std::chrono::minutes(20)), EAbort);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        user.join();
        // Generous: the point is that it does not wait for the decode's ten minutes.
        EXPECT_LT(took, std::chrono::seconds(60));
        ASSERT_GT(child, 0) << "the child reported nothing";
        errno = 0;
        EXPECT_EQ(::kill(child, 0), -1) << "the child still runs";
        EXPECT_EQ(errno, ESRCH);
    }
}

} // namespace
