#include "MemoryBudget.h"

#include "IETypes.h"
#include "PixelMemory.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

std::atomic<uint64_t> pixelmemory::held{0};
PixelBuffer (*pixelmemory::source)(size_t) = nullptr;

namespace {

thread_local bool keepPrecise = true;

constexpr uint64_t MiB = uint64_t(1) << 20;
constexpr int64_t MaxSide = int64_t(1) << 24;

std::string Dimensions(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// SPLITVIEW_IMAGE_BUDGET_MIB in bytes, or 0 when it is unset or not a positive number.
uint64_t FixedBudget() {
    const char* v = std::getenv("SPLITVIEW_IMAGE_BUDGET_MIB");
    if (!v || !*v) return 0;
    char* end = nullptr;
    const unsigned long long mib = std::strtoull(v, &end, 10);
    // Trailing text such as "64MB" rejects the whole value. The cap of 2^40 MiB keeps the product
    // at 2^60 bytes, so doubling it in OpenMemoryBudget still fits 64 bits; it also catches
    // strtoull's overflow result and a wrapped "-1".
    if (*end != '\0' || mib == 0 || mib > (uint64_t(1) << 40)) return 0;
    return uint64_t(mib) * MiB;
}

uint64_t PhysicalMemory() {
    // Asked of the system once; a failed sysconf gives 0, which OpenMemoryBudget's minimum then
    // covers.
    static const uint64_t physical = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    }();
    return physical;
}

} // namespace

uint64_t OpenMemoryBudget() {
    if (const uint64_t fixed = FixedBudget()) return 2 * fixed;
    // Unknown physical memory: assume the least.
    return std::max(PhysicalMemory() / 2, 2 * kMinImageBudget);
}

uint64_t ImageMemoryBudget() {
    if (const uint64_t fixed = FixedBudget()) return fixed;
    const uint64_t open = OpenMemoryBudget();
    const uint64_t held = PixelBytesHeld();
    // With 16 GiB of memory and 2 GiB held: 8 - 2 = 6 GiB left, so 3 GiB for one image.
    const uint64_t left = open > held ? open - held : 0;
    // Whole MiB, so that the limit a message names is the one applied.
    return std::max(left / 2 / MiB * MiB, kMinImageBudget);
}

void CheckImageBudget(const std::string& format, int64_t width, int64_t height, int channels) {
    if (width <= 0 || height <= 0)
        throw ECorruptImage("The " + format + " image claims to be " + Dimensions(width, height) +
                            "; the file is damaged or not a valid " + format + " file.");
    if (width > MaxSide || height > MaxSide)
        throw EImageTooLarge("The " + format + " image is " + Dimensions(width, height) +
                             "; images wider or higher than " + std::to_string(MaxSide) +
                             " pixels cannot be opened.");
    // A channel count below 1 counts as 1, which keeps the division below from dividing by zero.
    const uint64_t ch = uint64_t(std::max(channels, 1));
    const uint64_t budget = ImageMemoryBudget();
    const uint64_t maxPixels = budget / ch;
    // width * height <= 2^48, so this cannot overflow.
    if (uint64_t(width) * uint64_t(height) > maxPixels)
        throw EImageTooLarge("The " + format + " image is " + Dimensions(width, height) +
                             "; images larger than " + std::to_string(budget / MiB) + " MiB (" +
                             std::to_string(maxPixels) + " pixels at " + std::to_string(ch) +
                             " channels) cannot be opened on this computer.");
}

void CheckPreciseBudget(const std::string& format, int64_t width, int64_t height,
                        int bytesPerPixel) {
    try {
        CheckImageBudget(format, width, height, bytesPerPixel);
    } catch (const EImageTooLarge&) {
        if (width > MaxSide || height > MaxSide) throw;
        throw EImageTooLarge(
            "The " + format + " image is " + Dimensions(width, height) +
            "; with its samples at their precision (" + std::to_string(bytesPerPixel) +
            " bytes a pixel) it needs more than the " + std::to_string(ImageMemoryBudget() / MiB) +
            " MiB this computer allows for one image.");
    }
}

void ThrowImageTooLarge(const std::string& format, int64_t width, int64_t height) {
    throw EImageTooLarge("The " + format + " image is " + Dimensions(width, height) +
                         "; images larger than " + std::to_string(ImageMemoryBudget() / MiB) +
                         " MiB cannot be opened on this computer.");
}

bool KeepPrecise() {
    return keepPrecise;
}

void SetKeepPrecise(bool keep) {
    keepPrecise = keep;
}
