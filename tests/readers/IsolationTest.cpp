// Decoders run in a child process: what the child sends arrives intact, its errors arrive as
// the same errors, its crashes, aborts and hangs become a damaged-file error while this
// process goes on, and a Cancel ends a child that reports nothing.

#include "readers/Isolation.h"
#include "IEBitmap.h"
#include "Progress.h"
#include "readers/Registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace readers;

namespace {

// Builds a 5 x 3 test image whose bytes differ from row to row and along a row, so swapped,
// shifted or repeated rows show up in a comparison. Five pixels are an awkward width on purpose of
// the checks: at 1 bit each they leave three bits of a byte unused.
TIEBitmap Sample(TIEPixelFormat pf, bool alpha) {
    TIEBitmap bmp(5, 3, pf);
    if (alpha) bmp.AddAlphaChannel();
    for (int y = 0; y < 3; ++y) {
        for (size_t i = 0; i < bmp.RowLen(); ++i)
            bmp.ScanLine(y)[i] = uint8_t(41 * y + 7 * i);
        // Alpha falls by 30 a pixel and 1 a row, from 200 at the top left to 200 - 120 - 2 = 78 at
        // the bottom right, so it never goes below zero.
        if (alpha)
            for (int x = 0; x < 5; ++x)
                bmp.AlphaScanLine(y)[x] = uint8_t(200 - 30 * x - y);
    }
    for (size_t i = 0; i < 256; ++i)
        bmp.Palette()[i] = TRGB24{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    return bmp;
}

TEST(Isolation, TheImageArrivesAsSent) {
    const struct {
        TIEPixelFormat pf;
        bool alpha;
    } cases[] = {{TIEPixelFormat::ie1g, false},   {TIEPixelFormat::ie8g, false},
                 {TIEPixelFormat::ie8p, false},   {TIEPixelFormat::ie24RGB, false},
                 {TIEPixelFormat::ie24RGB, true}, {TIEPixelFormat::ie32RGB, false}};
    for (const auto& c : cases) {
        // The trace number is the format's enum value times ten, plus 1 for a case with alpha.
        SCOPED_TRACE(int(c.pf) * 10 + c.alpha);
        const TIEBitmap sent = Sample(c.pf, c.alpha);
        // Starts empty, so size, format and alpha can only come from what the child sent.
        TIEBitmap got;
        DecodeIsolated(
            "Test", [&](RowSink& sink) { sink.Send("Test", sent); }, got);
        ASSERT_EQ(got.Width(), 5);
        ASSERT_EQ(got.Height(), 3);
        ASSERT_EQ(got.PixelFormat(), c.pf);
        ASSERT_EQ(got.HasAlphaChannel(), c.alpha);
        // The bytes of a row that hold pixels: (5 + 7) / 8 = 1 at 1 bit, 5 at 8 bits, 15 at 24
        // bits. Comparing just these leaves out any padding at the end of a row.
        const size_t rowBytes = (5 * size_t(BitsPerPixel(c.pf)) + 7) / 8;
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(std::memcmp(got.ScanLine(y), sent.ScanLine(y), rowBytes), 0) << y;
            if (c.alpha) {
                EXPECT_EQ(std::memcmp(got.AlphaScanLine(y), sent.AlphaScanLine(y), 5), 0);
            }
        }
        // Sample fills the palette for every format, but it is compared only where the pixels are
        // indices into it.
        if (c.pf == TIEPixelFormat::ie8p) {
            EXPECT_EQ(got.Palette(), sent.Palette());
        }
    }
}

TEST(Isolation, ErrorsArriveAsTheSameErrors) {
    // All the calls below share this empty bitmap, so the width check at the end covers every one
    // of them.
    TIEBitmap out;
    EXPECT_THROW(DecodeIsolated(
                     "Test", [](RowSink&) { throw ENotMyFormat(); }, out),
                 ENotMyFormat);
    // A plain try, since the text has to survive the trip between the processes as well as the
    // type.
    try {
        DecodeIsolated(
            "Test", [](RowSink&) { throw EImageTooLarge("too large, it said"); }, out);
        FAIL() << "no error";
    } catch (const EImageTooLarge& e) {
        EXPECT_STREQ(e.what(), "too large, it said");
    }
    EXPECT_THROW(DecodeIsolated(
                     "Test", [](RowSink&) { throw EUnsupportedFormat("no"); }, out),
                 EUnsupportedFormat);
    EXPECT_THROW(DecodeIsolated(
                     "Test", [](RowSink&) { throw ECorruptImage("bad"); }, out),
                 ECorruptImage);
    // The child checks the budget before it sends anything.
    EXPECT_THROW(DecodeIsolated(
                     "Test",
                     [](RowSink& sink) {
                         sink.Begin("Test", 1000000, 1000000, TIEPixelFormat::ie24RGB, false, {});
                     },
                     out),
                 EImageTooLarge);
    EXPECT_EQ(out.Width(), 0);
}

TEST(Isolation, CrashesAndHangsBecomeADamagedFileError) {
    // Ways for a decode to end without a whole image, each with the reason expected in the
    // message. The "exit" case ends with status 0, so a successful exit status alone must not
    // count as success.
    const struct {
        const char* what;
        std::function<void(RowSink&)> decode;
        std::string detail;
    } cases[] = {
        {"abort", [](RowSink&) { std::abort(); }, "its data made the decoder fail"},
        {"segfault", [](RowSink&) { std::raise(SIGSEGV); }, "its data made the decoder fail"},
        {"exit", [](RowSink&) { ::_exit(0); }, "its data made the decoder fail"},
        {"short image",
         [](RowSink& sink) {
             // Announces four rows, sends one and returns normally: the count of rows is what
             // gives it away.
             sink.Begin("Test", 4, 4, TIEPixelFormat::ie8g, false, {});
             const uint8_t row[4] = {1, 2, 3, 4};
             sink.Rows(1, row, 4);
         },
         "the decoder gave only 1 of its rows"},
        {"hang",
         [](RowSink&) {
             while (true)
                 std::this_thread::sleep_for(std::chrono::seconds(1));
         },
         "decoding it did not finish in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh 2 x 2 bitmap for each case, to tell an untouched output from one overwritten by
        // the child's 4 x 4 image.
        TIEBitmap out(2, 2, TIEPixelFormat::ie8g);
        try {
            // The half second applies to every case, but only "hang" has to run into it. The
            // format name given here reappears in the message.
            DecodeIsolated("HD Photo", c.decode, out, std::chrono::milliseconds(500));
            ADD_FAILURE() << "no error";
        } catch (const ECorruptImage& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The HD Photo file is damaged or truncated: " + c.detail + ".");
        }
        EXPECT_EQ(out.Width(), 2) << "a failed decode wrote its output";
    }
}

TEST(Isolation, WhatTheChildPrintsGoesNowhere) {
    // Empties the buffer first, so that earlier output does not land in the capture file.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), STDERR_FILENO);
    TIEBitmap out;
    // Prints before it sends, so the pixel value 77 arriving below proves that the printing code
    // ran.
    const auto decode = [](RowSink& sink) {
        std::fprintf(stderr, "Unrecognized tag\n");
        std::fflush(stderr);
        TIEBitmap one(1, 1, TIEPixelFormat::ie8g);
        one.ScanLine(0)[0] = 77;
        sink.Send("EMF", one);
    };
    // No ASSERT stands between the redirection and its undoing: one that failed would return with
    // stderr still pointing at the capture file.
    DecodeIsolated("EMF", decode, out);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Duplicated descriptors share one file offset, also across processes, so a single byte
    // written through stderr by parent or child would move this position from 0.
    EXPECT_EQ(std::ftell(capture), 0L);
    std::fclose(capture);
    ASSERT_EQ(out.Width(), 1);
    EXPECT_EQ(out.ScanLine(0)[0], 77);
}

// A decode that would block for ten minutes, before its first row or after some, stops within
// moments of a Cancel from another thread: EAbort, the child gone, the output untouched.
TEST(Isolation, ACancelEndsAChildThatReportsNothing) {
    const struct {
        const char* what;
        bool someRows;
    } cases[] = {{"blocked before its first row", false}, {"blocked after some rows", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The child reports its process id through this pipe, since DecodeIsolated does not hand
        // it out.
        int pids[2];
        ASSERT_EQ(::pipe(pids), 0);
        const auto decode = [&](RowSink& sink) {
            const pid_t me = ::getpid();
            // An abort here would surface as a damaged-file error instead of EAbort, and so fail
            // the test.
            if (::write(pids[1], &me, sizeof me) != ssize_t(sizeof me)) std::abort();
            if (c.someRows) {
                sink.Begin("Test", 4, 100, TIEPixelFormat::ie8g, false, {});
                const uint8_t rows[8] = {};
                sink.Rows(2, rows, 4);
            }
            std::this_thread::sleep_for(std::chrono::minutes(10));
        };
        TProgress progress;
        TIEBitmap out(2, 2, TIEPixelFormat::ie8g);
        // The delay lets the child start and reach its long sleep before the Cancel comes.
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            progress.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        {
            const TProgressScope scope(&progress);
            // The time limit of twenty minutes is longer than the child's sleep of ten, so a
            // timeout cannot be what ends the decode.
            EXPECT_THROW(DecodeIsolated("Test", decode, out, std::chrono::minutes(20)), EAbort);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // Must come before progress and the thread object go out of scope: the thread uses the
        // first, and destroying a thread not yet joined ends the program.
        user.join();
        // Generous: the point is that it does not wait for the decode's ten minutes.
        EXPECT_LT(took, std::chrono::seconds(60));
        pid_t child = 0;
        ASSERT_EQ(::read(pids[0], &child, sizeof child), ssize_t(sizeof child));
        ::close(pids[0]);
        ::close(pids[1]);
        errno = 0;
        // Signal 0 delivers nothing and only asks whether the process exists. A dead child not yet
        // waited for still counts as existing, so ESRCH shows that it was reaped too.
        EXPECT_EQ(::kill(child, 0), -1) << "the child still runs";
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(out.Width(), 2) << "a cancelled decode wrote its output";
    }
}

} // namespace
