#pragma once
// The test decoder (TestDecoder.cpp): its picture, and pointing this process's decoder
// children at it while a scope lasts.

#include "IEBitmap.h"

#include <cstdlib>
#include <string>

namespace testdecoder {

// 5 x 3 pixels of pf, every byte known, with an alpha plane when alpha, and a palette.
inline TIEBitmap Sample(TIEPixelFormat pf, bool alpha) {
    TIEBitmap bmp(5, 3, pf);
    if (alpha) bmp.AddAlphaChannel();
    for (int y = 0; y < 3; ++y) {
        for (size_t i = 0; i < bmp.RowLen(); ++i)
            bmp.ScanLine(y)[i] = uint8_t(41 * y + 7 * i);
        if (alpha)
            for (int x = 0; x < 5; ++x)
                bmp.AlphaScanLine(y)[x] = uint8_t(200 - 30 * x - y);
    }
    for (size_t i = 0; i < 256; ++i)
        bmp.Palette()[i] = TRGB24{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    return bmp;
}

#ifdef SPLITVIEW_TEST_DECODER
// SPLITVIEW_DECODER names the test decoder while this lives.
class TUse {
public:
    TUse() { ::setenv("SPLITVIEW_DECODER", SPLITVIEW_TEST_DECODER, 1); }
    ~TUse() { ::unsetenv("SPLITVIEW_DECODER"); }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
};
#endif

} // namespace testdecoder
