#pragma once
// The analysis's regions (TRegion): the mask's pixels joined by a labelling on the program's
// threads.

#include "Measure.h"
#include "PairRows.h"
#include "Passes.h"

namespace measure {

// Passes over the rows that RegionsPass makes (for the progress).
constexpr int kRegionPasses = 1;

// Fills f.RegionsCounted, f.RegionCount and f.Regions from mask (TAnalysis::Mask of pair under
// opt); the largest difference of a region in opt.Metric's unit.
void RegionsPass(const TPairRows& pair, const TOptions& opt, const TIEBitmap& mask, TFigures& f,
                 TPasses& passes);

} // namespace measure
