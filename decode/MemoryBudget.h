#pragma once
// The one memory budget that every image reader honours before it allocates.

#include <cstdint>
#include <string>

// Largest decoded image allowed, in bytes: a sixteenth of physical memory, between 256 MiB
// and 1 GiB. A decoded image is width x height x channels bytes at 8 bits per channel.
uint64_t ImageMemoryBudget();

// While one lives, bytes that images already held take from the budget: the image shown while
// a second one is read to compare with it. Reservations add up; any thread may hold one, and a
// decoder child forked meanwhile sees them.
class TBudgetReservation {
public:
    explicit TBudgetReservation(uint64_t bytes);
    ~TBudgetReservation();
    TBudgetReservation(const TBudgetReservation&) = delete;
    TBudgetReservation& operator=(const TBudgetReservation&) = delete;

private:
    uint64_t bytes_;
};

// Throws EImageTooLarge naming the format, the dimensions and the limit when
// width x height x channels exceeds the budget (less what reservations hold), or either dimension
// exceeds 2^24 or is not positive (ECorruptImage for non-positive).
void CheckImageBudget(const std::string& format, int64_t width, int64_t height, int channels);

// The EImageTooLarge for an image that a decoder refused for its size before the caller could
// check it: names the format, the dimensions and the limit.
[[noreturn]] void ThrowImageTooLarge(const std::string& format, int64_t width, int64_t height);
