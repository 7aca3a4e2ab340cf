// The memory budget every reader checks before it allocates: its figures and messages stated
// as numbers, for a fixed budget and for the machine's.
#include "MemoryBudget.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "PixelMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Checks how large a picture may be before a reader refuses it. The budget comes from physical
// memory less the pixels already held, or from an environment variable that FixedBudget sets for
// one scope. CheckImageBudget compares width, height and channels with it and throws
// EImageTooLarge for sizes beyond the limits and ECorruptImage for sizes that are zero or
// negative. Expected values are computed from the machine's own memory, so the tests do not depend
// on its size.
constexpr uint64_t MiB = uint64_t(1) << 20;

// Physical memory as the kernel's own report states it.
uint64_t MemTotal() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    while (meminfo >> key)
        if (key == "MemTotal:" && meminfo >> kib) return kib * 1024;
    return 0;
}

// Sets or clears the fixed budget for one scope.
struct FixedBudget {
    // A null v means no fixed budget. The destructor removes the variable whatever it held before,
    // so an outer scope's value does not come back after an inner one.
    explicit FixedBudget(const char* v) {
        if (v)
            setenv("SPLITVIEW_IMAGE_BUDGET_MIB", v, 1);
        else
            unsetenv("SPLITVIEW_IMAGE_BUDGET_MIB");
    }
    ~FixedBudget() { unsetenv("SPLITVIEW_IMAGE_BUDGET_MIB"); }
};

std::string Refusal(const std::string& format, int64_t w, int64_t h, int channels) {
    try {
        CheckImageBudget(format, w, h, channels);
    } catch (const EIEError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(MemoryBudget, AFixedBudgetIsItsFiguresAndTheLimitsFollowIt) {
    FixedBudget fixed("512");
    EXPECT_EQ(ImageMemoryBudget(), uint64_t(536870912));
    EXPECT_EQ(OpenMemoryBudget(), uint64_t(1073741824));
    {
        TIEBitmap held(8192, 8192, TIEPixelFormat::ie8g); // 64 MiB
        EXPECT_EQ(ImageMemoryBudget(), uint64_t(536870912)) << "a fixed budget does not move";
    }
    // 16384 x 32768 one-byte pixels are exactly 512 MiB.
    EXPECT_EQ(Refusal("PNG", 16384, 32768, 1), "accepted");
    EXPECT_EQ(Refusal("PNG", 1, 1, 4), "accepted");
    EXPECT_EQ(Refusal("PNG", 16384, 32769, 1),
              "The PNG image is 16384 x 32769 pixels; images larger than 512 MiB (536870912 "
              "pixels at 1 channels) cannot be opened on this computer.");
    EXPECT_EQ(Refusal("PNG", 16384, 32768, 2),
              "The PNG image is 16384 x 32768 pixels; images larger than 512 MiB (268435456 "
              "pixels at 2 channels) cannot be opened on this computer.");
    EXPECT_EQ(Refusal("PNG", 1000000, 1000000, 3),
              "The PNG image is 1000000 x 1000000 pixels; images larger than 512 MiB (178956970 "
              "pixels at 3 channels) cannot be opened on this computer.");
    try {
        ThrowImageTooLarge("HEIF", 70000, 70000);
    } catch (const EImageTooLarge& e) {
        EXPECT_STREQ(e.what(), "The HEIF image is 70000 x 70000 pixels; images larger than 512 "
                               "MiB cannot be opened on this computer.");
    }
}

TEST(MemoryBudget, TheMachinesBudgetIsHalfItsMemoryLessWhatIsHeldForTwoCopies) {
    FixedBudget none(nullptr);
    const uint64_t physical = MemTotal();
    ASSERT_GT(physical, 0u);
    EXPECT_EQ(OpenMemoryBudget(), physical / 2);
    const uint64_t before = ImageMemoryBudget();
    EXPECT_EQ(before % MiB, 0u) << "whole MiB, as the message names it";
    EXPECT_LE(before, physical / 4);
    {
        // An image held elsewhere (the previous picture, the other one of a comparison) leaves
        // half as much less for the next Open's two copies.
        TIEBitmap held(8192, 8192, TIEPixelFormat::ie8g); // 64 MiB
        EXPECT_EQ(ImageMemoryBudget(), before - 32 * MiB);
    }
    EXPECT_EQ(ImageMemoryBudget(), before);
    // Never below 64 MiB, however much is held.
    pixelmemory::held += physical;
    EXPECT_EQ(ImageMemoryBudget(), 64 * MiB);
    pixelmemory::held -= physical;
    // A value that is no positive whole number leaves the machine's budget.
    for (const char* ignored : {"", "0", "abc", "12x", "-5"}) {
        SCOPED_TRACE(ignored);
        FixedBudget bad(ignored);
        EXPECT_EQ(ImageMemoryBudget(), before);
        EXPECT_EQ(OpenMemoryBudget(), physical / 2);
    }
}

TEST(MemoryBudget, AGigapixelPictureFitsAMachineOf24GiB) {
    FixedBudget none(nullptr);
    if (MemTotal() < 16 * 1024 * MiB) GTEST_SKIP() << "less than 16 GiB of memory";
    EXPECT_EQ(Refusal("JPEG", 32768, 32768, 3), "accepted");
    EXPECT_EQ(Refusal("TIFF", 32768, 32768, 3), "accepted");
}

TEST(MemoryBudget, DimensionLimitsAndDamagedSizes) {
    FixedBudget fixed("1048576"); // 1 TiB: only the sides limit
    const struct {
        int64_t w, h;
        const char* want;
    } cases[] = {
        {int64_t(1) << 24, 1, "accepted"},
        {1, int64_t(1) << 24, "accepted"},
        {(int64_t(1) << 24) + 1, 1,
         "The TIFF image is 16777217 x 1 pixels; images wider or higher than 16777216 pixels "
         "cannot be opened."},
        {1, (int64_t(1) << 24) + 1,
         "The TIFF image is 1 x 16777217 pixels; images wider or higher than 16777216 pixels "
         "cannot be opened."},
        {0, 5,
         "The TIFF image claims to be 0 x 5 pixels; the file is damaged or not a valid TIFF "
         "file."},
        {5, -7,
         "The TIFF image claims to be 5 x -7 pixels; the file is damaged or not a valid TIFF "
         "file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(Refusal("TIFF", c.w, c.h, 1), c.want);
    }
    EXPECT_THROW(CheckImageBudget("TIFF", int64_t(1) << 40, int64_t(1) << 40, 1), EImageTooLarge);
    EXPECT_THROW(CheckImageBudget("TIFF", 0, 5, 1), ECorruptImage);
    EXPECT_THROW(CheckImageBudget("TIFF", -1, 5, 1), ECorruptImage);
}

} // namespace
