#include "Comparison.h"

#include "Exposure.h"
#include "ImageEnView.h"
#include "LongWork.h"
#include "Negative.h"
#include "Progress.h"

#include <algorithm>
#include <cmath>

namespace split {

bool TComparison::HasExposure() const {
    return Exposable(OrgBitmap) || (Comparing() && Exposable(Other.Bitmap));
}

void TComparison::SetExposure(TImageEnView& ieView, double stops) {
    stops =
        std::clamp(std::round(stops / kExposureStep) * kExposureStep, -kMaxExposure, kMaxExposure);
    if (stops == Exposure || !HasExposure()) return;
    const bool image = Exposable(OrgBitmap), other = Comparing() && Exposable(Other.Bitmap);
    TProgress progress(1);
    progress.Observer = ProgressObserver;
    TIEBitmap imagePixels, negative, otherPixels;
    // Into new buffers: the window shows the pictures meanwhile.
    longwork::Run(ieView.window(), progress, [&] {
        const TProgressScope scope(&progress);
        if (image) {
            imagePixels = Exposed(OrgBitmap, stops);
            negative = NegativeCopy(imagePixels);
        }
        if (other) otherPixels = Exposed(Other.Bitmap, stops);
    });
    Exposure = stops;
    if (image) {
        OrgBitmap.SwapPixels(imagePixels);
        std::swap(*ieView.IEBitmap(), negative);
        ieView.ImageChanged();
        NegativeGeneration = ieView.ImageGeneration();
        Dirty = true;
    }
    if (other) Other.Bitmap.SwapPixels(otherPixels);
    SideCaches.OtherDirty = SideCaches.DifferenceDirty = true;
    ieView.Update();
}

void TComparison::StepExposure(TImageEnView& ieView, int steps) {
    SetExposure(ieView, Exposure + steps * kExposureStep);
}

} // namespace split
