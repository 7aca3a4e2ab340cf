// The first frame of a video (AVI, MPEG, WMV): the containers' content checks here; FFmpeg
// decodes it in a child, in libsvcodecs (codecs/Video.cpp), the container forced by the
// format's name.

#include "Codecs.h"
#include "ReaderSupport.h"

namespace readers {

namespace {

bool IsAvi(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "RIFF") && HasBytes(h, 8, "AVI ");
}

bool IsAsf(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
}

// A program stream's pack header or an elementary stream's sequence header.
bool IsMpeg(std::span<const uint8_t> h) {
    return HasBytes(h, 0, std::string_view("\0\0\1\xBA", 4)) ||
           HasBytes(h, 0, std::string_view("\0\0\1\xB3", 4));
}

class VideoReader : public ImageReader {
public:
    VideoReader(FormatRow row, ContentCheck check) : ImageReader(std::move(row)), check_(check) {}
    bool CheckContent(std::span<const uint8_t> head) const override { return check_(head); }
    bool UsesCodecs() const override { return true; }
    // Finding the first frame may take FFmpeg as long as its own limit (codecs/Video.cpp).
    std::chrono::milliseconds ChildTime() const override { return std::chrono::seconds(40); }
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        if (!check_(file.head)) throw ENotMyFormat();
        Codecs(Name()).Video(Name(), file, out);
    }

private:
    ContentCheck check_;
};

} // namespace

std::unique_ptr<ImageReader> MakeAviReader(FormatRow row) {
    return std::make_unique<VideoReader>(std::move(row), IsAvi);
}

std::unique_ptr<ImageReader> MakeMpegReader(FormatRow row) {
    return std::make_unique<VideoReader>(std::move(row), IsMpeg);
}

std::unique_ptr<ImageReader> MakeWmvReader(FormatRow row) {
    return std::make_unique<VideoReader>(std::move(row), IsAsf);
}

} // namespace readers
