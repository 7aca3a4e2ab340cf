// JPEG XL: its content check here; libjxl decodes it in a child, in libsvcodecs (codecs/Jxl.cpp).

#include "Codecs.h"
#include "Jxl.h"
#include "ReaderSupport.h"

namespace readers {

namespace {

class JxlReader : public ImageReader {
public:
    using ImageReader::ImageReader;
    bool CheckContent(std::span<const uint8_t> head) const override { return IsJxl(head); }
    bool UsesCodecs() const override { return true; }
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        if (!IsJxl(file.head)) throw ENotMyFormat();
        Codecs(Name()).Jxl(file, out);
    }
};

} // namespace

bool IsJxl(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "\xFF\x0A") ||
           HasBytes(h, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12));
}

std::unique_ptr<ImageReader> MakeJxlReader(FormatRow row) {
    return std::make_unique<JxlReader>(std::move(row));
}

} // namespace readers
