// The Windows metafiles, WMF and EMF: their content checks here; libwmf and libemf2svg play
// them in a child, in libsvcodecs (codecs/Metafile.cpp), which checks the whole file as it
// reads it.

#include "Codecs.h"
#include "Metafile.h"
#include "ReaderSupport.h"

namespace readers {

bool IsWmf(std::span<const uint8_t> h) {
    if (HasBytes(h, 0, "\xD7\xCD\xC6\x9A")) return true; // placeable metafile
    const uint32_t type = Le16(h, 0), headerWords = Le16(h, 2), version = Le16(h, 4);
    return h.size() >= 18 && (type == 1 || type == 2) && headerWords == 9 &&
           (version == 0x0100 || version == 0x0300);
}

bool IsEmf(std::span<const uint8_t> h) {
    return Le32(h, 0) == 1 && HasBytes(h, 40, " EMF");
}

namespace {

// The read in the table of libsvcodecs.
using CodecRead = void (*CodecReads::*)(const TImageSource&, TIEBitmap&);

class MetafileReader : public ImageReader {
public:
    MetafileReader(FormatRow row, ContentCheck check, CodecRead read)
        : ImageReader(std::move(row)), check_(check), read_(read) {}
    bool CheckContent(std::span<const uint8_t> head) const override { return check_(head); }
    bool UsesCodecs() const override { return true; }
    // The fonts the player draws text with.
    void Prepare(bool) const override { Codecs(Name()).Prepare(Name()); }
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        (Codecs(Name()).*read_)(file, out);
    }

private:
    ContentCheck check_;
    CodecRead read_;
};

} // namespace

std::unique_ptr<ImageReader> MakeWmfReader(FormatRow row) {
    return std::make_unique<MetafileReader>(std::move(row), IsWmf, &CodecReads::Wmf);
}

std::unique_ptr<ImageReader> MakeEmfReader(FormatRow row) {
    return std::make_unique<MetafileReader>(std::move(row), IsEmf, &CodecReads::Emf);
}

} // namespace readers
