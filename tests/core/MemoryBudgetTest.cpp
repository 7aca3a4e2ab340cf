// The memory budget every reader checks before it allocates.
#include "MemoryBudget.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "PixelMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

// Checks how large a picture may be before a reader refuses it. The budget comes from physical
// memory less the pixels already held, or from an environment variable that FixedBudget sets for
// one scope. CheckImageBudget compares width, height and channels with it and throws
// EImageTooLarge for sizes beyond the limits and ECorruptImage for sizes that are zero or
// negative. Expected values are computed from the machine's own memory, so the tests do not depend
// on its size.
constexpr uint64_t MiB = uint64_t(1) << 20;

uint64_t Physical() {
    return uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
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

TEST(MemoryBudget, HalfOfPhysicalMemoryLessWhatImagesHoldForTwoCopies) {
    FixedBudget none(nullptr);
    // Evaluated anew at each call, because the held bytes change. With 16 GiB of memory and 64 MiB
    // held it gives (8192 - 64) / 2 = 4064 MiB. The comparison keeps the unsigned subtraction from
    // wrapping when more is held than half the memory.
    const auto expected = [] {
        const uint64_t open = Physical() / 2, held = PixelBytesHeld();
        return std::max((open > held ? open - held : 0) / 2 / MiB * MiB, kMinImageBudget);
    };
    EXPECT_EQ(OpenMemoryBudget(), Physical() / 2);
    const uint64_t before = ImageMemoryBudget();
    EXPECT_EQ(before, expected());
    {
        // An image held elsewhere (the previous picture, the other one of a comparison)
        // leaves that much less for the next Open's two copies.
        TIEBitmap held(8192, 8192, TIEPixelFormat::ie8g); // 64 MiB
        EXPECT_EQ(ImageMemoryBudget(), expected());
        // Near the lower bound the budget is clamped and drops by less than 32 MiB, so the exact
        // difference is checked only well above it.
        if (before > kMinImageBudget + 32 * MiB) {
            EXPECT_EQ(ImageMemoryBudget(), before - 32 * MiB);
        }
    }
    EXPECT_EQ(ImageMemoryBudget(), before);
}

TEST(MemoryBudget, AGigapixelPictureFitsAMachineOf24GiB) {
    FixedBudget none(nullptr);
    // The picture needs 32768 * 32768 * 3 bytes, which is 3 GiB. A 16 GiB machine has a budget of
    // 4 GiB when no images are held.
    if (Physical() < 16 * 1024 * MiB) GTEST_SKIP() << "less than 16 GiB of memory";
    EXPECT_NO_THROW(CheckImageBudget("JPEG", 32768, 32768, 3));
    EXPECT_NO_THROW(CheckImageBudget("TIFF", 32768, 32768, 3));
}

TEST(MemoryBudget, TheEnvironmentCanFixIt) {
    {
        FixedBudget fixed("512");
        EXPECT_EQ(ImageMemoryBudget(), 512 * MiB);
        // The variable sets the budget of one copy; the Open as a whole gets twice that.
        EXPECT_EQ(OpenMemoryBudget(), 1024 * MiB);
        TIEBitmap held(8192, 8192, TIEPixelFormat::ie8g);
        EXPECT_EQ(ImageMemoryBudget(), 512 * MiB) << "a fixed budget does not move";
        // 16384 * 16384 * 3 bytes are 768 MiB, more than the fixed 512.
        EXPECT_THROW(CheckImageBudget("PNG", 16384, 16384, 3), EImageTooLarge);
    }
    FixedBudget none(nullptr);
    const uint64_t machine = ImageMemoryBudget();
    // The whole text must be a positive number: "12x" is not read as 12, and the machine's own
    // budget applies instead.
    for (const char* ignored : {"", "0", "abc", "12x", "-5"}) {
        SCOPED_TRACE(ignored);
        FixedBudget bad(ignored);
        EXPECT_EQ(ImageMemoryBudget(), machine);
    }
}

TEST(MemoryBudget, AcceptsUpToTheLimitAndRefusesBeyondIt) {
    const uint64_t budget = ImageMemoryBudget();
    const int64_t w = 16384;
    const int64_t h = int64_t(budget / uint64_t(w)); // w * h <= budget < w * (h + 1)
    EXPECT_NO_THROW(CheckImageBudget("PNG", w, h, 1));
    EXPECT_THROW(CheckImageBudget("PNG", w, h + 1, 1), EImageTooLarge);
    // The same dimensions with a second channel need twice the bytes, which shows that channels
    // count.
    EXPECT_THROW(CheckImageBudget("PNG", w, h, 2), EImageTooLarge);
    EXPECT_NO_THROW(CheckImageBudget("PNG", 1, 1, 4));
}

enum class Outcome { Ok, TooLarge, Corrupt };

TEST(MemoryBudget, DimensionLimitsAndDamagedSizes) {
    using enum Outcome;
    // A side may be 2^24 pixels long but not one more. For 2^40 x 2^40 the product is 2^80, which
    // would wrap to 0 in 64 bits and seem to fit, so the sides must be judged before that product
    // is trusted.
    const struct {
        int64_t w, h;
        Outcome want;
    } cases[] = {
        {int64_t(1) << 24, 1, Ok},
        {1, int64_t(1) << 24, Ok},
        {(int64_t(1) << 24) + 1, 1, TooLarge},
        {1, (int64_t(1) << 24) + 1, TooLarge},
        {int64_t(1) << 40, int64_t(1) << 40, TooLarge},
        {0, 5, Corrupt},
        {5, 0, Corrupt},
        {-1, 5, Corrupt},
        {5, -7, Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        switch (c.want) {
        case Ok:
            EXPECT_NO_THROW(CheckImageBudget("TIFF", c.w, c.h, 1));
            break;
        case TooLarge:
            EXPECT_THROW(CheckImageBudget("TIFF", c.w, c.h, 1), EImageTooLarge);
            break;
        case Corrupt:
            EXPECT_THROW(CheckImageBudget("TIFF", c.w, c.h, 1), ECorruptImage);
            break;
        }
    }
}

TEST(MemoryBudget, MessageNamesFormatDimensionsAndLimit) {
    const uint64_t budget = ImageMemoryBudget();
    try {
        // Both sides are below 2^24, so it is the roughly 3 * 10^12 bytes that cause the refusal,
        // and the message must quote the budget.
        CheckImageBudget("PNG", 1000000, 1000000, 3);
        FAIL() << "not refused";
    } catch (const EImageTooLarge& e) {
        // Compared as a whole, so any change of wording has to be made here too. With a budget of
        // 512 MiB the pixel figure would be 536870912 / 3 = 178956970.
        const std::string want = "The PNG image is 1000000 x 1000000 pixels; images larger than " +
                                 std::to_string(budget / MiB) + " MiB (" +
                                 std::to_string(budget / 3) +
                                 " pixels at 3 channels) cannot be opened on this computer.";
        EXPECT_EQ(e.what(), want);
    }
    try {
        CheckImageBudget("GIF", 0, 10, 3);
        FAIL() << "not refused";
    } catch (const ECorruptImage& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("GIF"), std::string::npos) << msg;
        EXPECT_NE(msg.find("0 x 10"), std::string::npos) << msg;
    }
}

} // namespace
