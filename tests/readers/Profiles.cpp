/*
 * Builds ICC profiles in memory with Little CMS and returns them as the bytes of a profile file.
 * Each builder creates a profile handle and ends by passing it to SaveProfile, which serialises
 * and closes it, so the handle is dead afterwards. Curves, the transform and the pipeline stay
 * with the builder, which frees them itself.
 */
#include "Profiles.h"

std::vector<uint8_t> SaveProfile(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    std::vector<uint8_t> b;
    // The first call, with no buffer, just reports the size in n; the second fills b.
    if (p && cmsSaveProfileToMem(p, nullptr, &n)) {
        b.resize(n);
        cmsSaveProfileToMem(p, b.data(), &n);
    }
    if (p) cmsCloseProfile(p);
    return b;
}

namespace {

cmsToneCurve* SrgbCurve() {
    // Gamma, a, b, c and d of type 4: (a x + b)^gamma from d up, c x below. Stored 0.5 gives about
    // 0.214.
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

} // namespace

std::vector<uint8_t> SwappedRgbProfile() {
    cmsToneCurve* c = SrgbCurve();
    cmsToneCurve* curves[3] = {c, c, c};
    auto b = SaveProfile(cmsCreateRGBProfile(&kD65, &kSwappedPrimaries, curves));
    cmsFreeToneCurve(c);
    return b;
}

std::vector<uint8_t> LinearProfile(bool grey) {
    cmsToneCurve* c = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {c, c, c};
    auto b = SaveProfile(grey ? cmsCreateGrayProfile(&kD65, c)
                              : cmsCreateRGBProfile(&kD65, &kSrgbPrimaries, curves));
    cmsFreeToneCurve(c);
    return b;
}

std::vector<uint8_t> SwappedCmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    // Set before the table is written, since Little CMS picks the tag's layout from the version.
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            const double k = 1 - in[3] / 65535.0;
            // Magenta drives red and cyan drives green: full cyan alone gives (1, 0, 1), magenta.
            const double rgb[3] = {(1 - in[1] / 65535.0) * k, (1 - in[0] / 65535.0) * k,
                                   (1 - in[2] / 65535.0) * k};
            cmsCIELab l;
            cmsDoTransform(cargo, rgb, &l, 1);
            cmsFloat2LabEncoded(out, &l);
            return 1;
        },
        toLab, 0);
    // The A-to-B form wants curves around the table; identity ones.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    // The pipeline owns its stages, so cmsPipelineFree releases them too.
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return SaveProfile(p);
}
