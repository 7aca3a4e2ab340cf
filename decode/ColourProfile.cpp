#include "ColourProfile.h"

#include "Parallel.h"
#include "Progress.h"

#include <lcms2.h>

#include <cmath>
#include <mutex>

namespace {

// Little CMS reports problems through a global handler; a damaged profile is an expected
// input here, and its messages would only clutter the terminal.
void Quiet(cmsContext, cmsUInt32Number, const char*) {}

// The handler is process-wide; call_once lets several threads make transforms at once while it is
// set a single time, before the first profile is opened.
void Configure() {
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(Quiet); });
}

struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFree {
    void operator()(cmsToneCurve* c) const {
        if (c) cmsFreeToneCurve(c);
    }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

Curve SrgbCurve() {
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, p));
}

cmsCIExyY D65() {
    return cmsCIExyY{0.3127, 0.3290, 1.0};
}

// Grey gets a one-channel profile with sRGB's curve, so grey stays one byte a pixel on the way
// out. The profile keeps its own copy of the curve, which is freed on return.
Profile SrgbOut(SampleLayout layout) {
    if (layout == SampleLayout::Grey) {
        const cmsCIExyY white = D65();
        const Curve c = SrgbCurve();
        return Profile(c ? cmsCreateGrayProfile(&white, c.get()) : nullptr);
    }
    return Profile(cmsCreate_sRGBProfile());
}

cmsColorSpaceSignature SpaceOf(SampleLayout layout) {
    switch (layout) {
    case SampleLayout::Grey:
        return cmsSigGrayData;
    case SampleLayout::Bgr:
        return cmsSigRgbData;
    case SampleLayout::Cmyk:
    case SampleLayout::CmykInverted:
        return cmsSigCmykData;
    }
    return cmsSigRgbData;
}

cmsUInt32Number FormatOf(SampleLayout layout) {
    switch (layout) {
    case SampleLayout::Grey:
        return TYPE_GRAY_8;
    case SampleLayout::Bgr:
        return TYPE_BGR_8;
    case SampleLayout::Cmyk:
        return TYPE_CMYK_8;
    case SampleLayout::CmykInverted:
        return TYPE_CMYK_8_REV;
    }
    return TYPE_BGR_8;
}

// The space is checked first because FormatOf describes the bytes by layout alone: an RGB profile
// offered for grey samples ends here as null. Both CMYK layouts pass the same check and differ
// only in their format. The transform outlives the profiles it was made from.
void* MakeTransform(cmsHPROFILE in, SampleLayout layout) {
    if (!in || cmsGetColorSpace(in) != SpaceOf(layout)) return nullptr;
    const Profile out = SrgbOut(layout);
    if (!out) return nullptr;
    const cmsUInt32Number outFormat = layout == SampleLayout::Grey ? TYPE_GRAY_8 : TYPE_BGR_8;
    // Grey is tabulated from the unoptimised transform (see Tabulate); the optimised one
    // strays by up to a dozen levels near black where a curve is steep.
    const cmsUInt32Number flags =
        cmsFLAGS_NOCACHE | (layout == SampleLayout::Grey ? cmsFLAGS_NOOPTIMIZE : 0);
    return cmsCreateTransform(in, FormatOf(layout), out.get(), outFormat, INTENT_PERCEPTUAL, flags);
}

// The tolerance is relative to b: for 1 / 2.2 it accepts about 0.450 to 0.459.
bool Near(double a, double b) {
    return std::abs(a - b) <= 0.01 * std::abs(b);
}

bool IsSrgbChromaticities(const Chromaticities& c) {
    auto close = [](double a, double b) { return std::abs(a - b) <= 0.001; };
    return close(c.whiteX, 0.3127) && close(c.whiteY, 0.3290) && close(c.redX, 0.64) &&
           close(c.redY, 0.33) && close(c.greenX, 0.30) && close(c.greenY, 0.60) &&
           close(c.blueX, 0.15) && close(c.blueY, 0.06);
}

} // namespace

void SrgbTransform::Free::operator()(void* t) const {
    if (t) cmsDeleteTransform(t);
}

SrgbTransform::SrgbTransform(std::span<const uint8_t> icc, SampleLayout layout) : layout_(layout) {
    Configure();
    if (icc.empty()) return;
    const Profile in(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    transform_.reset(MakeTransform(in.get(), layout));
    Tabulate();
}

// Needs transform_ and layout_ set beforehand. Without a transform grey_ keeps its zeros, so
// Convert on an empty grey one would give black.
void SrgbTransform::Tabulate() {
    if (!transform_ || layout_ != SampleLayout::Grey) return;
    uint8_t in[256];
    for (int i = 0; i < 256; ++i)
        in[i] = uint8_t(i);
    cmsDoTransform(transform_.get(), in, grey_.data(), 256);
}

namespace {

// The profile PNG's gAMA and cHRM describe; null when it is sRGB's own within a hundredth or
// not a usable one.
Profile GammaProfile(double fileGamma, const std::optional<Chromaticities>& chrm, bool grey) {
    if (!(fileGamma > 0.01 && fileGamma < 100)) return nullptr;
    if (Near(fileGamma, 1 / 2.2) && (!chrm || IsSrgbChromaticities(*chrm))) return nullptr;
    const Curve curve(cmsBuildGamma(nullptr, 1 / fileGamma));
    if (!curve) return nullptr;
    const cmsCIExyY white = chrm ? cmsCIExyY{chrm->whiteX, chrm->whiteY, 1.0} : D65();
    if (grey) return Profile(cmsCreateGrayProfile(&white, curve.get()));
    const cmsCIExyYTRIPLE primaries =
        chrm ? cmsCIExyYTRIPLE{{chrm->redX, chrm->redY, 1.0},
                               {chrm->greenX, chrm->greenY, 1.0},
                               {chrm->blueX, chrm->blueY, 1.0}}
             : cmsCIExyYTRIPLE{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

// in's samples, bmp's precise ones, to sRGB in place: 16-bit or float (unbounded) Little CMS.
bool ConvertPrecise(cmsHPROFILE in, TIEBitmap& bmp) {
    if (!in || !bmp.HasPrecise() || !bmp.HasPixels()) return false;
    const bool grey = bmp.PreciseChannels() == 1;
    if (cmsGetColorSpace(in) != (grey ? cmsSigGrayData : cmsSigRgbData)) return false;
    const Profile out = SrgbOut(grey ? SampleLayout::Grey : SampleLayout::Bgr);
    if (!out) return false;
    const bool f = bmp.SampleDepth() == TSampleDepth::f32;
    const cmsUInt32Number format =
        grey ? (f ? TYPE_GRAY_FLT : TYPE_GRAY_16) : (f ? TYPE_RGB_FLT : TYPE_RGB_16);
    const std::unique_ptr<void, void (*)(void*)> t(
        cmsCreateTransform(in, format, out.get(), format, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE),
        [](void* p) {
            if (p) cmsDeleteTransform(p);
        });
    if (!t) return false;
    const TCancelPoint cancel;
    ParallelFor(bmp.Height(), 64, [&](int64_t y0, int64_t y1) {
        for (int y = int(y0); y < int(y1) && !cancel.Stop(); ++y)
            cmsDoTransform(t.get(), bmp.PreciseRow(y), bmp.PreciseRow(y),
                           cmsUInt32Number(bmp.Width()));
    });
    cancel.Check();
    return true;
}

} // namespace

SrgbTransform SrgbTransform::FromGamma(double fileGamma, const std::optional<Chromaticities>& chrm,
                                       SampleLayout layout) {
    Configure();
    SrgbTransform t;
    t.layout_ = layout;
    if (layout != SampleLayout::Grey && layout != SampleLayout::Bgr) return t;
    const Profile in = GammaProfile(fileGamma, chrm, layout == SampleLayout::Grey);
    if (!in) return t;
    t.transform_.reset(MakeTransform(in.get(), layout));
    t.Tabulate();
    return t;
}

bool ApplyIccProfilePrecise(TIEBitmap& bmp, std::span<const uint8_t> icc) {
    Configure();
    if (icc.empty()) return false;
    const Profile in(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    return ConvertPrecise(in.get(), bmp);
}

bool ApplyGammaPrecise(TIEBitmap& bmp, double fileGamma,
                       const std::optional<Chromaticities>& chrm) {
    Configure();
    const Profile in = GammaProfile(fileGamma, chrm, bmp.PreciseChannels() == 1);
    return ConvertPrecise(in.get(), bmp);
}

void SrgbTransform::Convert(const uint8_t* from, uint8_t* to, size_t count) const {
    if (layout_ == SampleLayout::Grey) {
        for (size_t i = 0; i < count; ++i)
            to[i] = grey_[from[i]];
        return;
    }
    cmsDoTransform(transform_.get(), from, to, cmsUInt32Number(count));
}

bool SrgbTransform::Apply(TIEBitmap& bmp) const {
    const TIEPixelFormat pf = bmp.PixelFormat();
    if (!Valid() || !bmp.HasPixels()) return false;
    if (!(pf == TIEPixelFormat::ie8g && layout_ == SampleLayout::Grey) &&
        !(pf == TIEPixelFormat::ie24RGB && layout_ == SampleLayout::Bgr))
        return false;
    // Without its cache (cmsFLAGS_NOCACHE) a transform keeps no state between calls, so bands
    // may run at once.
    // Cancelled half way, the image is of no use: Check throws before anyone sees it.
    const TCancelPoint cancel;
    // Rows are converted one at a time, Width() pixels each, which leaves their padding alone.
    // Bands only poll Stop; the exception comes from Check on the calling thread.
    ParallelFor(bmp.Height(), 64, [&](int64_t y0, int64_t y1) {
        for (int y = int(y0); y < int(y1) && !cancel.Stop(); ++y)
            Convert(bmp.ScanLine(y), bmp.ScanLine(y), size_t(bmp.Width()));
    });
    cancel.Check();
    return true;
}

bool ApplyIccProfile(TIEBitmap& bmp, std::span<const uint8_t> icc) {
    if (icc.empty()) return false;
    // Every format but ie8g is tried as Bgr; Apply then turns down those that are not ie24RGB, so
    // a palette image returns false unchanged.
    const SampleLayout layout =
        bmp.PixelFormat() == TIEPixelFormat::ie8g ? SampleLayout::Grey : SampleLayout::Bgr;
    return SrgbTransform(icc, layout).Apply(bmp);
}
