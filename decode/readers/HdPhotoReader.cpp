// HD Photo (JPEG XR): its content check here; jxrlib decodes it in a child, in libsvcodecs
// (codecs/HdPhoto.cpp).

#include "Codecs.h"
#include "ReaderSupport.h"

namespace readers {

namespace {

bool IsHdPhoto(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "II\xBC") && h.size() >= 4 && (h[3] == 0 || h[3] == 1);
}

class HdPhotoReader : public ImageReader {
public:
    using ImageReader::ImageReader;
    bool CheckContent(std::span<const uint8_t> head) const override { return IsHdPhoto(head); }
    bool UsesCodecs() const override { return true; }
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        if (!IsHdPhoto(file.head)) throw ENotMyFormat();
        Codecs(Name()).HdPhoto(file, out);
    }
};

} // namespace

std::unique_ptr<ImageReader> MakeHdPhotoReader(FormatRow row) {
    return std::make_unique<HdPhotoReader>(std::move(row));
}

} // namespace readers
