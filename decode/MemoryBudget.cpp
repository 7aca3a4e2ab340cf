#include "MemoryBudget.h"

#include "IETypes.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;
constexpr uint64_t MinBudget = 256 * MiB;
constexpr uint64_t MaxBudget = 1024 * MiB;
constexpr int64_t MaxSide = int64_t(1) << 24;

std::string Dimensions(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::atomic<uint64_t> reserved{0};

} // namespace

TBudgetReservation::TBudgetReservation(uint64_t bytes) : bytes_(bytes) {
    reserved += bytes_;
}

TBudgetReservation::~TBudgetReservation() {
    reserved -= bytes_;
}

uint64_t ImageMemoryBudget() {
    static const uint64_t budget = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // Unknown physical memory: assume the least.
        if (pages <= 0 || pageSize <= 0) return MinBudget;
        const uint64_t physical = uint64_t(pages) * uint64_t(pageSize);
        return std::clamp(physical / 16, MinBudget, MaxBudget);
    }();
    return budget;
}

void CheckImageBudget(const std::string& format, int64_t width, int64_t height, int channels) {
    if (width <= 0 || height <= 0)
        throw ECorruptImage("The " + format + " image claims to be " + Dimensions(width, height) +
                            "; the file is damaged or not a valid " + format + " file.");
    if (width > MaxSide || height > MaxSide)
        throw EImageTooLarge("The " + format + " image is " + Dimensions(width, height) +
                             "; images wider or higher than " + std::to_string(MaxSide) +
                             " pixels cannot be opened.");
    const uint64_t ch = uint64_t(std::max(channels, 1));
    const uint64_t budget = ImageMemoryBudget();
    const uint64_t held = reserved.load();
    const uint64_t maxPixels = (budget - std::min(held, budget)) / ch;
    // width * height <= 2^48, so this cannot overflow.
    if (held > 0 && uint64_t(width) * uint64_t(height) > maxPixels)
        throw EImageTooLarge("The " + format + " image is " + Dimensions(width, height) +
                             "; the images shown already take " + std::to_string(held / MiB) +
                             " MiB of the " + std::to_string(budget / MiB) +
                             " MiB that images may take on this computer, which leaves room for " +
                             std::to_string(maxPixels) + " pixels at " + std::to_string(ch) +
                             " channels.");
    if (uint64_t(width) * uint64_t(height) > maxPixels)
        throw EImageTooLarge("The " + format + " image is " + Dimensions(width, height) +
                             "; images larger than " + std::to_string(budget / MiB) + " MiB (" +
                             std::to_string(maxPixels) + " pixels at " + std::to_string(ch) +
                             " channels) cannot be opened on this computer.");
}

void ThrowImageTooLarge(const std::string& format, int64_t width, int64_t height) {
    throw EImageTooLarge("The " + format + " image is " + Dimensions(width, height) +
                         "; images larger than " + std::to_string(ImageMemoryBudget() / MiB) +
                         " MiB cannot be opened on this computer.");
}
