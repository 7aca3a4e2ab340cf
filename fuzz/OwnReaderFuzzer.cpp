// One of our own decoders, straight from memory (FUZZ_DECODER names it). The decoders are
// pure functions of their bytes, so this reaches deeper per second than going through files.

#include "FuzzSupport.h"
#include "IEBitmap.h"
#include "readers/Pcx.h"

#include <span>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    TIEBitmap out;
    if (fuzz::Guarded([&] { readers::FUZZ_DECODER(bytes, out); })) {
        if (!out.HasPixels()) fuzz::Finding("a decode that produced an empty image");
        fuzz::TouchBitmap(out);
    } else if (out.Width() != 0 || out.Height() != 0) {
        fuzz::Finding("a failed decode wrote its output bitmap");
    }
    return 0;
}
