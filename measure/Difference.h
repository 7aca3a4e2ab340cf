#pragma once
// Comparing two pictures pixel by pixel: the picture of their differences and its summary.

#include "Bitmap.h"
#include "IEBitmap.h"

#include <cstdint>

// The per-channel absolute difference of a and b into out, over the area both cover (out is
// resized to it): black where they agree.
void DifferenceBitmap(const TBitmap& a, const TBitmap& b, TBitmap& out);

// How far two images are apart, over every pixel of image's grid: each is compared with the
// pixel of other that the point sampler maps there (other covering image's area exactly, as
// TIEBitmap::RenderMappedToTBitmap places it). Colours only; alpha planes are not compared.
struct TDifferenceStats {
    int MaxDifference = 0; // largest absolute channel difference, 0..255
    double Psnr = 0;       // 10 log10(255^2 / mean squared channel difference), in dB
    bool Identical() const { return MaxDifference == 0; }
};
// Both images must have pixels. A long piece of work: it stops with EAbort when the calling
// thread's current progress (TProgressScope) is cancelled.
TDifferenceStats DifferenceStats(const TIEBitmap& image, const TIEBitmap& other);
