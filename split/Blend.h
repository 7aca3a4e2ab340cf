#pragma once
// The blend of the two sides: every channel round((1 - a) * right + a * left), a = percent / 100,
// in integers and exactly: (percent * L + (100 - percent) * R + 50) / 100, an exact half
// rounded up.

#include <cstddef>
#include <cstdint>

namespace split {

// n bytes of 8-bit channels into to: the blend of left and right at percent (0 to 100), where L
// is left[i], or 255 - left[i] when flipLeft (the negative of what left holds), and R likewise.
// to must not overlap the others. The same bytes on every processor (SSE2, or AVX2 where there
// is AVX2).
void BlendBytes(uint8_t* to, const uint8_t* left, bool flipLeft, const uint8_t* right,
                bool flipRight, size_t n, int percent);

} // namespace split
