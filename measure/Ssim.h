#pragma once
// SSIM (Wang, Bovik, Sheikh and Simoncelli 2004, without their reference code's downsampling)
// of the pair's luma: Y = 0.299 R + 0.587 G + 0.114 B of the colours as stored (alpha not
// applied), Gaussian-weighted means, variances and covariance over an 11 x 11 window
// (sigma 1.5, weights summing to 1), K1 = 0.01, K2 = 0.03, L = 255. A window is taken for each
// centre whose window lies wholly inside the grid: columns 5 .. W - 6, rows 5 .. H - 6. Computed
// in single precision on luma centred per band of rows (Ssim.cpp), within about 1e-6 of the
// exact figure on ordinary pictures.

#include "Measure.h"
#include "PairRows.h"
#include "Passes.h"

#include <functional>
#include <optional>
#include <vector>

namespace measure {

constexpr int kSsimRadius = 5, kSsimWindow = 2 * kSsimRadius + 1;

// Whether the grid is large enough for one window.
inline bool HasSsim(int width, int height) {
    return width >= kSsimWindow && height >= kSsimWindow;
}

// Calls row(y, values) for each centre row y (5 .. H - 6), values[i] being the SSIM of the
// window centred on column 5 + i (W - 10 of them), once per row, from several threads at once
// for different rows. Requires HasSsim. One pass of passes over H - 10 rows.
void SsimRows(const TPairRows& pair, TPasses& passes,
              const std::function<void(int y, const float* values)>& row);

// The mean SSIM over the windows whose centre counts (not in an ignored rectangle); nullopt
// without such a window.
std::optional<double> MeanSsim(const TPairRows& pair, const std::vector<TIgnoreRect>& ignore,
                               TPasses& passes);

} // namespace measure
