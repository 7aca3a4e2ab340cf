#pragma once
// ICC profiles the reader tests build with Little CMS and embed in their files, each with a
// colour the test can predict.

#include <lcms2.h>

#include <cstdint>
#include <vector>

// sRGB's white, sRGB's primaries, and those with red and green swapped.
inline const cmsCIExyY kD65{0.3127, 0.3290, 1.0};
inline const cmsCIExyYTRIPLE kSrgbPrimaries{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
inline const cmsCIExyYTRIPLE kSwappedPrimaries{{0.30, 0.60, 1}, {0.64, 0.33, 1}, {0.15, 0.06, 1}};

// The profile's bytes; closes p (an empty result for a null p).
std::vector<uint8_t> SaveProfile(cmsHPROFILE p);
// sRGB's curve and white with red and green primaries swapped: stored (r, g, b) means sRGB
// (g, r, b).
std::vector<uint8_t> SwappedRgbProfile();
// sRGB's primaries (or, with grey, sRGB's white) with a linear curve: stored v means sRGB's
// encoding of v as linear light.
std::vector<uint8_t> LinearProfile(bool grey = false);
// A CMYK profile (a lookup table into Lab) whose colours are CMYK's plain complement with red
// and green swapped, so that a reader ignoring it shows something else.
std::vector<uint8_t> SwappedCmykProfile();
