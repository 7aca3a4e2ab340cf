// One of our own decoders, straight from memory (FUZZ_DECODER names it): PCX, DCX, BMP, the
// merged image of PSD, PNG and JPEG on libpng and libjpeg-turbo in the viewer's process, and
// JPEG XL on libjxl (which the reader runs in a child; here it runs in the harness, so that the
// sanitizers see it). The decoders are pure functions of their bytes, so this reaches deeper
// per second than going through files.

#include "FuzzSupport.h"
#include "IEBitmap.h"
#include "readers/Bmp.h"
#include "readers/Jpeg.h"
#include "readers/Jxl.h"
#include "readers/Pcx.h"
#include "readers/Png.h"
#include "readers/Psd.h"

#include <span>
#include <type_traits>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    TIEBitmap out;
    // false: a JPEG of a kind decoded elsewhere (in a child), which must leave out alone.
    bool decoded = true;
    const auto decode = [&](auto& bmp) {
        if constexpr (std::is_void_v<decltype(readers::FUZZ_DECODER(bytes, bmp))>) {
            readers::FUZZ_DECODER(bytes, bmp);
            return true;
        } else {
            return bool(readers::FUZZ_DECODER(bytes, bmp));
        }
    };
    if (fuzz::Guarded([&] { decoded = decode(out); }) && decoded) {
        if (!out.HasPixels()) fuzz::Finding("a decode that produced an empty image");
        fuzz::TouchBitmap(out);
    } else if (out.Width() != 0 || out.Height() != 0) {
        fuzz::Finding("a failed or declined decode wrote its output bitmap");
    }
    return 0;
}
