#pragma once
// The CRC-32 of PNG chunks and ZIP (polynomial 0xEDB88320, reflected, preset and final
// inversion), bit by bit: the tests' writers of PNG files use it.

#include <cstddef>
#include <cstdint>

// The CRC of size bytes at data; crc: the CRC of the bytes before them (0 for none), so that
// Crc32(b, m, Crc32(a, n)) is the CRC of a's n bytes followed by b's m.
inline uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    for (size_t i = 0; i < size; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}
