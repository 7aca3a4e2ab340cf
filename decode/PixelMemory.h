#pragma once
// Pixel buffers that count themselves: every bitmap's pixels and alpha plane live in one of
// these, so the memory budget knows how much the images of this process hold right now.
//
// A buffer is heap memory, or a shared mapping that a decoder child and the viewer both see
// (decode/sandbox/): the process that holds one frees it the way it was made.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixelmemory {
// Bytes held by all live pixel buffers of this process.
extern std::atomic<uint64_t> held;

struct Release {
    size_t bytes = 0;
    // Null for heap memory (new[]); else what returns a mapping of bytes bytes at p.
    void (*unmap)(uint8_t* p, size_t bytes) = nullptr;
    void operator()(uint8_t* p) const noexcept {
        held.fetch_sub(bytes, std::memory_order_relaxed);
        if (unmap)
            unmap(p, bytes);
        else
            delete[] p;
    }
};
} // namespace pixelmemory

using PixelBuffer = std::unique_ptr<uint8_t[], pixelmemory::Release>;

namespace pixelmemory {
// Where this process's new buffers come from when set: a decoder child has every buffer it
// decodes into mapped from memory the viewer gives it. Set once, before any buffer is made;
// null: the heap. The function counts what it makes in held and throws std::bad_alloc.
extern PixelBuffer (*source)(size_t bytes);
} // namespace pixelmemory

// A new uninitialised buffer of bytes, counted until it is freed. Throws std::bad_alloc.
inline PixelBuffer NewPixelBuffer(size_t bytes) {
    if (pixelmemory::source) return pixelmemory::source(bytes);
    PixelBuffer p(new uint8_t[bytes], pixelmemory::Release{bytes});
    pixelmemory::held.fetch_add(bytes, std::memory_order_relaxed);
    return p;
}

// Takes over a mapping of bytes bytes at p that unmap returns, counted until it is freed.
inline PixelBuffer AdoptPixelBuffer(uint8_t* p, size_t bytes, void (*unmap)(uint8_t*, size_t)) {
    PixelBuffer buffer(p, pixelmemory::Release{bytes, unmap});
    pixelmemory::held.fetch_add(bytes, std::memory_order_relaxed);
    return buffer;
}

// Bytes held by the pixel buffers of every bitmap alive now.
inline uint64_t PixelBytesHeld() {
    return pixelmemory::held.load(std::memory_order_relaxed);
}
