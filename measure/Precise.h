#pragma once
// Figures at the samples' own precision, for a pair of which either picture holds precise
// samples (IEBitmap.h: 16-bit or float): taken on R, G and B of the same grid as the 8-bit
// figures (PairRows.h). The scale is the wider of the two sides': float when either is float,
// else 16-bit; a side without precise samples enters at its 8-bit values on that scale (v x 257,
// or v / 255 of 1.0). Grey samples count as R = G = B.

#include "Measure.h"
#include "PairRows.h"
#include "Passes.h"

namespace measure {

// The threshold's 0 to 255 scale on a precise scale: that share of its full scale (x 257 for
// 16-bit levels, / 255 of 1.0 for float).
double PreciseThreshold(double threshold, TSampleDepth scale);

// Fills f.Precise. With the channel metric and anti-aliased pixels not left out, the pixels over
// the threshold (at precision) replace mask's (its value then the difference on the 0 to 255
// scale, rounded up, at least 1) and f's over-threshold counts, so that the regions are found
// at precision too. mask: the grid's ie8g plane. opt must have passed CheckOptions.
void PrecisePass(const TPairRows& pair, const TOptions& opt, TIEBitmap& mask, TFigures& f,
                 TPasses& passes);

} // namespace measure
