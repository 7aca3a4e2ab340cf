#pragma once
// The one memory budget that every image reader honours before it allocates.

#include <cstdint>
#include <string>

// Largest decoded image allowed, in bytes: a sixteenth of physical memory, between 256 MiB
// and 1 GiB. A decoded image is width x height x channels bytes at 8 bits per channel.
uint64_t ImageMemoryBudget();

// Throws EImageTooLarge naming the format, the dimensions and the limit when
// width x height x channels exceeds the budget, or either dimension exceeds 2^24
// or is not positive (ECorruptImage for non-positive).
void CheckImageBudget(const std::string& format, int64_t width, int64_t height, int channels);

// The EImageTooLarge for an image that a decoder refused for its size before the caller could
// check it: names the format, the dimensions and the limit.
[[noreturn]] void ThrowImageTooLarge(const std::string& format, int64_t width, int64_t height);
