#pragma once
// The analysis's first pass: one read of the pair for every figure but SSIM and the regions.

#include "Measure.h"
#include "PairRows.h"
#include "Passes.h"

namespace measure {

// Fills f's sizes, differences, errors, PSNR, percentile and gain, and over-threshold counts
// (the grid's less the ignored pixels), and, when mask is given (an ie8g bitmap of the grid's
// size), writes TAnalysis::Mask into it, all in one pass. opt must have passed CheckOptions.
void FiguresPass(const TPairRows& pair, const TOptions& opt, TIEBitmap* mask, TFigures& f,
                 TPasses& passes);

} // namespace measure
