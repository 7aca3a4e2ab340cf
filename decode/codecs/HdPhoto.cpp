// HD Photo (JPEG XR) through jxrlib, in a child process. The decoder is created directly for
// the stream, not through jxrlib's factory, which picks decoders by file extension; the stream
// is the file read whole in the child (jxrlib reads a file only by its name, or memory).

#include "MemoryBudget.h"
#include "PixelOps.h"
#include "Reads.h"
#include "readers/Isolation.h"
#include "readers/ReaderSupport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <JXRGlue.h>
// jxrlib defines these as macros.
#undef min
#undef max

namespace readers {

namespace {

const std::string kHdPhoto = "HD Photo";

struct Decoder {
    PKFactory* factory = nullptr;
    WMPStream* stream = nullptr;
    PKImageDecode* decoder = nullptr;
    PKFormatConverter* converter = nullptr;
    void* buffer = nullptr;
    ~Decoder() {
        if (buffer) PKFreeAligned(&buffer);
        if (converter) converter->Release(&converter);
        // A decoder made without jxrlib's factory does not own the stream it reads.
        const bool owned = decoder && decoder->fStreamOwner;
        if (decoder) decoder->Release(&decoder);
        if (stream && !owned) stream->Close(&stream);
        if (factory) factory->Release(&factory);
    }
};

bool SameGuid(const PKPixelFormatGUID& a, const PKPixelFormatGUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs in the child process (see Isolation.h): decodes 16 rows (one macroblock row) at a time
// and sends them on, so the child never holds the whole image.
void Decode(const TImageSource& file, RowSink& sink) {
    std::vector<uint8_t> bytes = ReadWhole(file, size_t(file.size));
    Decoder d;
    if (Failed(PKCreateFactory(&d.factory, PK_SDK_VERSION)) ||
        Failed(CreateWS_Memory(&d.stream, bytes.data(), bytes.size())))
        ThrowCorrupt(kHdPhoto, "the file could not be read");
    if (Failed(PKImageDecode_Create_WMP(&d.decoder))) throw std::bad_alloc();
    if (Failed(d.decoder->Initialize(d.decoder, d.stream)))
        ThrowCorrupt(kHdPhoto, "the header is not valid");

    PKPixelFormatGUID from{};
    I32 w = 0, h = 0;
    d.decoder->GetPixelFormat(d.decoder, &from);
    d.decoder->GetSize(d.decoder, &w, &h);
    PKPixelInfo info{};
    info.pGUIDPixFmt = &from;
    if (Failed(PixelFormatLookup(&info, LOOKUP_FORWARD)))
        ThrowUnsupported("This HD Photo pixel format");

    const bool alpha = (info.grBit & PK_pixfmtHasAlpha) != 0;
    const bool grey = info.cfColorFormat == Y_ONLY && !alpha;
    const bool blackWhite = SameGuid(from, GUID_PKPixelFormatBlackWhite);
    if (alpha) d.decoder->WMP.wmiSCP.uAlphaMode = 2; // decode the alpha plane as well
    // Targets every source format converts to in one step; red and blue are swapped below.
    const PKPixelFormatGUID to = alpha  ? GUID_PKPixelFormat32bppRGBA
                                 : grey ? GUID_PKPixelFormat8bppGray
                                        : GUID_PKPixelFormat24bppRGB;
    const size_t outBytes = alpha ? 4 : grey ? 1 : 3;
    const TIEPixelFormat pf = blackWhite ? TIEPixelFormat::ie1g
                              : grey     ? TIEPixelFormat::ie8g
                                         : TIEPixelFormat::ie24RGB;
    sink.Begin(kHdPhoto, w, h, pf, alpha, {});

    // The converter works in place, so each row must hold the source's pixels too; the
    // decoder writes whole macroblock rows of 16.
    const size_t srcBytes = std::max<size_t>(1, (info.cbitUnit + 7) / 8);
    const size_t stride = (std::max(outBytes, srcBytes) * size_t(w) + 15) & ~size_t(15);
    constexpr int kBand = 16;
    if (stride * kBand > ImageMemoryBudget()) ThrowImageTooLarge(kHdPhoto, w, h);
    if (Failed(PKCodecFactory_CreateFormatConverter(&d.converter)) ||
        Failed(d.converter->Initialize(d.converter, d.decoder, const_cast<char*>(".tif"), to)))
        ThrowUnsupported("This HD Photo pixel format");
    if (Failed(PKAllocAligned(&d.buffer, stride * kBand, 128))) throw std::bad_alloc();

    const size_t rowBytes = sink.RowBytes();
    std::vector<uint8_t> rows(rowBytes * kBand), alphas(alpha ? size_t(w) * kBand : 0);
    for (int y0 = 0; y0 < h; y0 += kBand) {
        const int n = std::min(kBand, h - y0);
        PKRect rect{0, y0, w, n};
        if (Failed(d.converter->Copy(d.converter, &rect, static_cast<U8*>(d.buffer), U32(stride))))
            ThrowCorrupt(kHdPhoto, "the image data could not be decoded");
        for (int y = 0; y < n; ++y) {
            const uint8_t* src = static_cast<const uint8_t*>(d.buffer) + size_t(y) * stride;
            uint8_t* dst = rows.data() + size_t(y) * rowBytes;
            if (blackWhite) {
                std::memset(dst, 0, rowBytes);
                for (size_t x = 0; x < size_t(w); ++x)
                    if (src[x] >= 128) dst[x / 8] |= uint8_t(0x80 >> (x % 8));
                continue;
            }
            if (grey) {
                std::memcpy(dst, src, size_t(w));
                continue;
            }
            SwapRedBlue(src, outBytes, dst, size_t(w),
                        alpha ? alphas.data() + size_t(y) * size_t(w) : nullptr);
        }
        sink.Rows(n, rows.data(), rowBytes, alpha ? alphas.data() : nullptr, size_t(w));
    }
}

} // namespace

// jxrlib crashes and aborts on some damaged files, so it runs in a child process.
void ReadHdPhoto(const TImageSource& file, TIEBitmap& out) {
    DecodeThroughSink(
        kHdPhoto, [&](RowSink& sink) { Decode(file, sink); }, out);
}

} // namespace readers
