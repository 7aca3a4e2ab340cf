// HD Photo (JPEG XR) through jxrlib. The decoder is created directly for the stream, not
// through jxrlib's factory, which picks decoders by file extension.

#include "../MemoryBudget.h"
#include "ReaderSupport.h"

#include <cstring>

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
        // The decoder owns the stream once it was initialised with it.
        if (decoder)
            decoder->Release(&decoder);
        else if (stream)
            stream->Close(&stream);
        if (factory) factory->Release(&factory);
    }
};

bool SameGuid(const PKPixelFormatGUID& a, const PKPixelFormatGUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class HdPhotoReader : public ImageReader {
public:
    std::string Name() const override { return kHdPhoto; }
    QString Description() const override { return "HD Photo"; }
    std::vector<std::string> Extensions() const override { return {"wdp", "hdp", "jxr"}; }
    bool CheckContent(std::span<const uint8_t> head) const override { return IsHdPhoto(head); }

    void Read(const QString& path, TIEBitmap& out) const override {
        if (!IsHdPhoto(ReadHead(path, 8))) throw ENotMyFormat();
        Decoder d;
        if (Failed(PKCreateFactory(&d.factory, PK_SDK_VERSION)) ||
            Failed(d.factory->CreateStreamFromFilename(&d.stream, NativePath(path).c_str(), "rb")))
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
        if (alpha) d.decoder->WMP.wmiSCP.uAlphaMode = 2; // decode the alpha plane as well
        // Targets every source format converts to in one step; red and blue are swapped below.
        PKPixelFormatGUID to = alpha  ? GUID_PKPixelFormat32bppRGBA
                               : grey ? GUID_PKPixelFormat8bppGray
                                      : GUID_PKPixelFormat24bppRGB;
        const size_t outBytes = alpha ? 4 : grey ? 1 : 3;
        // The converter works in place, so each row must hold the source's pixels too.
        const size_t srcBytes = std::max<size_t>(1, (info.cbitUnit + 7) / 8);
        CheckImageBudget(kHdPhoto, w, h, int(std::max(outBytes, srcBytes)));
        if (Failed(PKCodecFactory_CreateFormatConverter(&d.converter)) ||
            Failed(d.converter->Initialize(d.converter, d.decoder, const_cast<char*>(".tif"), to)))
            ThrowUnsupported("This HD Photo pixel format");

        const size_t stride = (std::max(outBytes, srcBytes) * size_t(w) + 15) & ~size_t(15);
        // Whole macroblock rows: the decoder writes 16 rows at a time.
        const size_t rows = (size_t(h) + 15) & ~size_t(15);
        if (Failed(PKAllocAligned(&d.buffer, stride * rows, 128))) throw std::bad_alloc();
        PKRect rect{0, 0, w, h};
        if (Failed(d.converter->Copy(d.converter, &rect, static_cast<U8*>(d.buffer), U32(stride))))
            ThrowCorrupt(kHdPhoto, "the image data could not be decoded");

        TIEBitmap bmp(w, h, grey ? TIEPixelFormat::ie8g : TIEPixelFormat::ie24RGB);
        if (alpha) bmp.AddAlphaChannel();
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = static_cast<const uint8_t*>(d.buffer) + size_t(y) * stride;
            uint8_t* dst = bmp.ScanLine(y);
            if (grey) {
                std::memcpy(dst, src, size_t(w));
                continue;
            }
            uint8_t* a = alpha ? bmp.AlphaScanLine(y) : nullptr;
            for (size_t x = 0; x < size_t(w); ++x, src += outBytes) {
                dst[3 * x] = src[2];
                dst[3 * x + 1] = src[1];
                dst[3 * x + 2] = src[0];
                if (a) a[x] = src[3];
            }
        }
        if (SameGuid(from, GUID_PKPixelFormatBlackWhite)) ReduceToBlackWhite(bmp);
        out = std::move(bmp);
    }
};

} // namespace

std::unique_ptr<ImageReader> MakeHdPhotoReader() {
    return std::make_unique<HdPhotoReader>();
}

} // namespace readers
