#pragma once
// Pixel buffers that count themselves: every bitmap's pixels and alpha plane live in one of
// these, so the memory budget knows how much the images of this process hold right now.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixelmemory {
// Bytes held by all live pixel buffers of this process.
extern std::atomic<uint64_t> held;

struct Release {
    size_t bytes = 0;
    void operator()(uint8_t* p) const noexcept {
        held.fetch_sub(bytes, std::memory_order_relaxed);
        delete[] p;
    }
};
} // namespace pixelmemory

using PixelBuffer = std::unique_ptr<uint8_t[], pixelmemory::Release>;

// A new uninitialised buffer of bytes, counted until it is freed. Throws std::bad_alloc.
inline PixelBuffer NewPixelBuffer(size_t bytes) {
    PixelBuffer p(new uint8_t[bytes], pixelmemory::Release{bytes});
    pixelmemory::held.fetch_add(bytes, std::memory_order_relaxed);
    return p;
}

// Bytes held by the pixel buffers of every bitmap alive now.
inline uint64_t PixelBytesHeld() {
    return pixelmemory::held.load(std::memory_order_relaxed);
}
