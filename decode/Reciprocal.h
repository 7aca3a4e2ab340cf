#pragma once
// Division by a divisor that is fixed for many numerators, as one multiply and one shift, exact
// for the numerators that a rounded mean of 8-bit values gives (below 256 times the divisor).
//
// For 1 <= d <= kMaxReciprocalDivisor and a shift s with 8 + 2 * ceil(log2 d) <= s <= 55,
// m = floor(2^s / d) + 1 gives floor(n / d) == (n * m) >> s for every 0 <= n < 256 * d, and
// n * m fits 64 bits. Why: m * d = 2^s + e with 0 < e <= d, so n * m / 2^s =
// n / d + n * e / (d * 2^s). With n = q * d + r (0 <= r < d) that lies in
// [q, q + (d - 1) / d + n / 2^s), and n < 256 * d <= 2^s / d keeps it below q + 1. The product
// is below 256 * d * (2^s / d + 1) = 2^(s + 8) + 256 * d <= 2^63 + 2^31.

#include <bit>
#include <cstdint>

constexpr uint64_t kMaxReciprocalDivisor = uint64_t(1) << 23;

// The smallest shift that serves every divisor in [1, maxDivisor], maxDivisor <=
// kMaxReciprocalDivisor (at most 54).
constexpr int ReciprocalShift(uint64_t maxDivisor) {
    return 8 + 2 * int(std::bit_width(maxDivisor - 1));
}

constexpr uint64_t ReciprocalMultiplier(uint64_t d, int shift) {
    return (uint64_t(1) << shift) / d + 1;
}

// floor(n / d) for n < 256 * d, given m = ReciprocalMultiplier(d, shift).
constexpr uint64_t DivideByReciprocal(uint64_t n, uint64_t m, int shift) {
    return (n * m) >> shift;
}
