#pragma once
// Which vector instructions the pixel loops use beyond the x86-64 baseline (SSE2), decided once
// from what the processor has. Every choice gives the same pixels, byte for byte.

// Whether the AVX2 loops run: the processor has AVX2 and AllowAvx2(false) is not in force.
bool UseAvx2();

// Turns the AVX2 loops off, or back on where the processor has them, so that a test can check
// both ways against each other. Not while a pixel loop runs.
void AllowAvx2(bool allowed);

#if defined(__x86_64__)
// For loops that run only where UseAvx2() says so.
#define SV_AVX2 __attribute__((target("avx2")))
#endif
