#pragma once
// Inner loops for 8-bit rows with AVX2: eight pixels a step, read from the rows as they lie
// (TRowView), so that a 24-bit picture is never unpacked. Each gives exactly what the portable
// loop beside its caller gives.

#include "PairRows.h"

#include <array>
#include <cstdint>

namespace measure {

// Per channel R, G, B, A: sums of the absolute differences and of their squares, the largest.
struct TSpanSums {
    std::array<uint64_t, 4> abs{}, squares{};
    std::array<int, 4> max{};
};

// Whether the loops below run here.
bool HasRowKernelsAvx2();

// Columns [x0, x1) of rows a and b (of width w pixels): each pixel's largest channel difference
// (alpha included) into m[x], the channels' sums and maxima added into s. Returns the column
// where it stopped, at most 15 before x1: the caller does the rest. Requires HasRowKernelsAvx2().
int DiffSpanAvx2(TRowView a, TRowView b, int w, int x0, int x1, uint8_t* m, TSpanSums& s);

// 1000 Y - c (Y = 0.299 R + 0.587 G + 0.114 B, 1000 Y a whole number) of row v's pixels from
// column 0 into out, as floats (exact). Returns the column where it stopped, at most 9 before w.
// Requires HasRowKernelsAvx2().
int CentredLumaAvx2(TRowView v, int w, int32_t c, float* out);

} // namespace measure
