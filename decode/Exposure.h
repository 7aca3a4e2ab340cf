#pragma once
// The exposure of a picture with floating-point samples (IEBitmap.h: TSampleDepth::f32): its
// 8-bit picture made again from the samples times 2^stops, each converted as the readers
// convert float to 8 bits (v x 255 rounded half up, clipped to 0..255: values beyond the
// display's range clip visibly). At 0 stops that is the picture as read, bit for bit. The
// samples themselves never change, so the figures and readouts stay the file's.

#include "IEBitmap.h"

// The exposure's range, in stops either way, and its step (E and Shift+E, the slider's).
constexpr double kMaxExposure = 10;
constexpr double kExposureStep = 0.5;

// One float sample to 8 bits, as the readers convert it (NaN as 0).
inline uint8_t FloatTo8(float v) {
    const float s = v * 255.0f + 0.5f;
    return !(s > 0.0f) ? 0 : s >= 255.0f ? 255 : uint8_t(s);
}

// Whether Expose applies to bmp: float samples, and 8-bit grey or 24-bit pixels.
bool Exposable(const TIEBitmap& bmp);
// bmp's 8-bit pixels made from its float samples at stops (in [-kMaxExposure, kMaxExposure]),
// into a new bitmap of bmp's size and pixel format (a copy of its alpha plane, no samples), which
// the caller swaps in (TIEBitmap::SwapPixels): bmp is only read, so that the window may show it
// meanwhile. Requires Exposable(bmp). On the program's threads; throws EAbort when the thread's
// current progress is cancelled, std::bad_alloc.
TIEBitmap Exposed(const TIEBitmap& bmp, double stops);
// Exposed, swapped into bmp at once; nothing for a bitmap that is not Exposable.
void Expose(TIEBitmap& bmp, double stops);
