#pragma once
// Small pictures for the measuring tests, made from a seed so that each is the same every run.

#include "IEBitmap.h"

#include <cstdint>
#include <functional>

namespace fixtures {

// A 24-bit picture of smooth gradients with some texture.
TIEBitmap Photo(int w, int h, uint32_t seed = 1);
// Every byte random.
TIEBitmap Noise(int w, int h, uint32_t seed);
// A deep copy.
TIEBitmap Copy(const TIEBitmap& b);
// Sets pixel (x, y) of a 24-bit bitmap to (r, g, b).
void Set(TIEBitmap& b, int x, int y, int r, int g, int bl);
// Fills columns x0..x1, rows y0..y1 (inclusive) of a 24-bit bitmap.
void Fill(TIEBitmap& b, int x0, int y0, int x1, int y1, int r, int g, int bl);
// The same picture in pixel format pf (ie8g and ie1g from its green channel, ie8p through a
// palette of its own colours where they fit, else a grey ramp).
TIEBitmap Converted(const TIEBitmap& b, TIEPixelFormat pf);

} // namespace fixtures
