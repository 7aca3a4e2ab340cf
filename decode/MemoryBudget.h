#pragma once
// The one memory budget that every image reader honours before it allocates.
//
// An Open holds, at the moment it is about to succeed, everything the window showed before
// (the previous image, its negative, OrgBitmap, another image being compared, the render cache
// and the view's buffers: all counted by PixelBytesHeld()) plus the new image twice (as
// decoded, which becomes OrgBitmap, and its negative). The budget for all of that is half of
// the machine's physical memory; the largest decoded image allowed is what is left of it after
// the pixels held now, halved, and at least kMinImageBudget.
//
// The environment variable SPLITVIEW_IMAGE_BUDGET_MIB (a positive whole number of MiB), when
// set, replaces all of this with a fixed limit for one decoded image: the fuzzers and the tests
// that need a limit that does not depend on the machine set it.

#include <cstdint>
#include <string>

constexpr uint64_t kMinImageBudget = uint64_t(64) << 20;

// Largest decoded image allowed now, in bytes (width x height x channels at 8 bits per
// channel). Changes as bitmaps are made and freed, unless SPLITVIEW_IMAGE_BUDGET_MIB is set.
uint64_t ImageMemoryBudget();

// The memory the budget of an Open is taken from: half of physical memory (or twice
// SPLITVIEW_IMAGE_BUDGET_MIB), in bytes.
uint64_t OpenMemoryBudget();

// Throws EImageTooLarge naming the format, the dimensions and the limit when
// width x height x channels exceeds the budget, or either dimension exceeds 2^24
// or is not positive (ECorruptImage for non-positive).
void CheckImageBudget(const std::string& format, int64_t width, int64_t height, int channels);

// CheckImageBudget for an image whose samples are kept at their precision beside its pixels:
// bytes per pixel in all (channels at 8 bits plus the precise samples). The message says that it
// is the precise samples that do not fit.
void CheckPreciseBudget(const std::string& format, int64_t width, int64_t height,
                        int bytesPerPixel);

// The EImageTooLarge for an image that a decoder refused for its size before the caller could
// check it: names the format, the dimensions and the limit.
[[noreturn]] void ThrowImageTooLarge(const std::string& format, int64_t width, int64_t height);

// Whether the readers keep precise samples (IEBitmap.h) beside the 8-bit picture, counted in
// the budget: yes, unless the calling thread is inside a TEightBitOnly (the window's second
// read of a picture whose samples did not fit). A read in a decoder child takes the answer of
// the thread that started it.
bool KeepPrecise();
void SetKeepPrecise(bool keep); // for the calling thread
class TEightBitOnly {
public:
    TEightBitOnly() : was_(KeepPrecise()) { SetKeepPrecise(false); }
    ~TEightBitOnly() { SetKeepPrecise(was_); }
    TEightBitOnly(const TEightBitOnly&) = delete;
    TEightBitOnly& operator=(const TEightBitOnly&) = delete;

private:
    bool was_;
};
