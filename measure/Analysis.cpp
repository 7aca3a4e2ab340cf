#include "Figures.h"
#include "Measure.h"
#include "Precise.h"
#include "Regions.h"
#include "Ssim.h"

#include <cmath>

namespace measure {

const char* MetricName(TMetric m) {
    switch (m) {
    case TMetric::Channel:
        break;
    case TMetric::Yiq:
        return "yiq";
    case TMetric::Oklab:
        return "oklab";
    case TMetric::De2000:
        return "de2000";
    }
    return "channel";
}

std::optional<TMetric> MetricFromName(const std::string& name) {
    for (const TMetric m : {TMetric::Channel, TMetric::Yiq, TMetric::Oklab, TMetric::De2000})
        if (name == MetricName(m)) return m;
    return std::nullopt;
}

void CheckOptions(const TOptions& opt, int width, int height) {
    if (!(opt.Threshold >= 0) || !std::isfinite(opt.Threshold))
        throw EIEError("The threshold must be a number of at least 0, not " +
                       std::to_string(opt.Threshold));
    for (const TIgnoreRect& r : opt.Ignore) {
        const std::string name = std::to_string(r.X1) + "," + std::to_string(r.Y1) + "," +
                                 std::to_string(r.X2) + "," + std::to_string(r.Y2);
        if (r.X1 > r.X2 || r.Y1 > r.Y2)
            throw EIEError("The rectangle to ignore " + name +
                           " has its corners the wrong way round: give x1,y1,x2,y2 with x1 <= "
                           "x2 and y1 <= y2");
        if (r.X2 < 0 || r.Y2 < 0 || r.X1 >= width || r.Y1 >= height)
            throw EIEError("The rectangle to ignore " + name + " lies outside the picture (" +
                           std::to_string(width) + " x " + std::to_string(height) + " pixels)");
    }
}

TAnalysis Analyse(const TIEBitmap& image, const TIEBitmap& other, const TOptions& opt,
                  const TWork& work) {
    const TPairRows pair(image, other);
    CheckOptions(opt, pair.Width(), pair.Height());
    const bool ssim = work.Ssim && HasSsim(pair.Width(), pair.Height());
    const int64_t h = pair.Height();
    const bool precise = image.HasPrecise() || other.HasPrecise();
    TPasses passes(h + (precise ? h : 0) + (work.Regions ? kRegionPasses * h : 0) +
                   (ssim ? h - 2 * kSsimRadius : 0));
    TAnalysis a;
    a.Options = opt;
    a.Mask.Allocate(pair.Width(), pair.Height(), TIEPixelFormat::ie8g);
    FiguresPass(pair, opt, &a.Mask, a.Figures, passes);
    if (precise) PrecisePass(pair, opt, a.Mask, a.Figures, passes);
    if (work.Regions) RegionsPass(pair, opt, a.Mask, a.Figures, passes);
    if (ssim) a.Figures.Ssim = MeanSsim(pair, opt.Ignore, passes);
    return a;
}

} // namespace measure
