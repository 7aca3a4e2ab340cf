// The memory budget every reader checks before it allocates.
#include "MemoryBudget.h"
#include "IETypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

TEST(MemoryBudget, IsASixteenthOfPhysicalMemoryWithinBounds) {
    const uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t budget = ImageMemoryBudget();
    EXPECT_EQ(budget, std::clamp(physical / 16, 256 * MiB, 1024 * MiB));
    EXPECT_EQ(ImageMemoryBudget(), budget);
}

TEST(MemoryBudget, AcceptsUpToTheLimitAndRefusesBeyondIt) {
    const uint64_t budget = ImageMemoryBudget();
    const int64_t w = 16384;
    const int64_t h = int64_t(budget / uint64_t(w)); // w * h <= budget < w * (h + 1)
    EXPECT_NO_THROW(CheckImageBudget("PNG", w, h, 1));
    EXPECT_THROW(CheckImageBudget("PNG", w, h + 1, 1), EImageTooLarge);
    EXPECT_THROW(CheckImageBudget("PNG", w, h, 2), EImageTooLarge);
    EXPECT_NO_THROW(CheckImageBudget("PNG", 1, 1, 4));
}

enum class Outcome { Ok, TooLarge, Corrupt };

TEST(MemoryBudget, DimensionLimitsAndDamagedSizes) {
    using enum Outcome;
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
        CheckImageBudget("PNG", 1000000, 1000000, 3);
        FAIL() << "not refused";
    } catch (const EImageTooLarge& e) {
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

namespace {

TEST(MemoryBudget, ReservationsTakeFromTheBudgetWhileTheyLive) {
    const uint64_t budget = ImageMemoryBudget();
    const int64_t w = 4096;
    const int64_t h = int64_t(budget / 2 / uint64_t(w));
    EXPECT_NO_THROW(CheckImageBudget("PNG", w, h, 1));
    {
        const TBudgetReservation a(budget / 4), b(budget / 4 + 1);
        EXPECT_NO_THROW(CheckImageBudget("PNG", w, h / 2, 1));
        try {
            CheckImageBudget("PNG", w, h, 1);
            ADD_FAILURE() << "no error";
        } catch (const EImageTooLarge& e) {
            EXPECT_NE(std::string(e.what()).find("the images shown already take"),
                      std::string::npos)
                << e.what();
        }
        // More reserved than there is: nothing fits.
        const TBudgetReservation c(budget);
        EXPECT_THROW(CheckImageBudget("PNG", 1, 1, 1), EImageTooLarge);
    }
    EXPECT_NO_THROW(CheckImageBudget("PNG", w, h, 1));
}

} // namespace
