#include "Exposure.h"

#include "Parallel.h"
#include "Progress.h"

#include <cmath>
#include <cstring>

bool Exposable(const TIEBitmap& bmp) {
    return bmp.HasPixels() && bmp.SampleDepth() == TSampleDepth::f32 &&
           ((bmp.PixelFormat() == TIEPixelFormat::ie24RGB && bmp.PreciseChannels() == 3) ||
            (bmp.PixelFormat() == TIEPixelFormat::ie8g && bmp.PreciseChannels() == 1));
}

TIEBitmap Exposed(const TIEBitmap& bmp, double stops) {
    TIEBitmap out(bmp.Width(), bmp.Height(), bmp.PixelFormat());
    if (bmp.HasAlphaChannel()) {
        out.AddAlphaChannel();
        std::memcpy(out.AlphaScanLine(0), bmp.AlphaScanLine(0),
                    size_t(bmp.Width()) * size_t(bmp.Height()));
    }
    const float gain = float(std::exp2(stops));
    const bool colour = bmp.PreciseChannels() == 3;
    const size_t w = size_t(bmp.Width());
    const TCancelPoint cancel;
    ParallelFor(bmp.Height(), 32, [&](int64_t y0, int64_t y1) {
        for (int y = int(y0); y < int(y1) && !cancel.Stop(); ++y) {
            const auto* s = reinterpret_cast<const float*>(bmp.PreciseRow(y));
            uint8_t* d = out.ScanLine(y);
            if (colour) {
                // Samples red, green, blue; pixels blue, green, red.
                for (size_t x = 0; x < w; ++x, s += 3, d += 3) {
                    d[0] = FloatTo8(s[2] * gain);
                    d[1] = FloatTo8(s[1] * gain);
                    d[2] = FloatTo8(s[0] * gain);
                }
            } else {
                for (size_t x = 0; x < w; ++x)
                    d[x] = FloatTo8(s[x] * gain);
            }
        }
    });
    cancel.Check();
    return out;
}

void Expose(TIEBitmap& bmp, double stops) {
    if (!Exposable(bmp)) return;
    TIEBitmap pixels = Exposed(bmp, stops);
    bmp.SwapPixels(pixels);
}
