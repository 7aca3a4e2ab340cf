// Decoders run in a child process: what the child sends arrives intact, its errors arrive as
// the same errors, and its crashes, aborts and hangs become a damaged-file error while this
// process goes on.

#include "readers/Isolation.h"
#include "IEBitmap.h"
#include "readers/Registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace readers;

namespace {

TIEBitmap Sample(TIEPixelFormat pf, bool alpha) {
    TIEBitmap bmp(5, 3, pf);
    if (alpha) bmp.AddAlphaChannel();
    for (int y = 0; y < 3; ++y) {
        for (size_t i = 0; i < bmp.RowLen(); ++i)
            bmp.ScanLine(y)[i] = uint8_t(41 * y + 7 * i);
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
        SCOPED_TRACE(int(c.pf) * 10 + c.alpha);
        const TIEBitmap sent = Sample(c.pf, c.alpha);
        TIEBitmap got;
        DecodeIsolated(
            "Test", [&](RowSink& sink) { sink.Send("Test", sent); }, got);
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
    TIEBitmap out;
    EXPECT_THROW(DecodeIsolated(
                     "Test", [](RowSink&) { throw ENotMyFormat(); }, out),
                 ENotMyFormat);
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
        TIEBitmap out(2, 2, TIEPixelFormat::ie8g);
        try {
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
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), STDERR_FILENO);
    TIEBitmap out;
    const auto decode = [](RowSink& sink) {
        std::fprintf(stderr, "Unrecognized tag\n");
        std::fflush(stderr);
        TIEBitmap one(1, 1, TIEPixelFormat::ie8g);
        one.ScanLine(0)[0] = 77;
        sink.Send("EMF", one);
    };
    DecodeIsolated("EMF", decode, out);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(std::ftell(capture), 0L);
    std::fclose(capture);
    ASSERT_EQ(out.Width(), 1);
    EXPECT_EQ(out.ScanLine(0)[0], 77);
}

} // namespace
