// The registry's readers whose reads are in libsvcodecs (Codecs.h): JPEG XL (libjxl), HD Photo
// (jxrlib), the Windows metafiles (libwmf; libemf2svg and Qt's SVG renderer) and the first
// frame of a video (FFmpeg). Each decodes in a child process.

#include "Codecs.h"
#include "Jxl.h"
#include "ReaderSupport.h"

namespace readers {

namespace {

class JxlReader : public ImageReader {
public:
    std::string Name() const override { return "JPEG XL"; }
    QString Description() const override { return "JPEG XL"; }
    std::vector<std::string> Extensions() const override { return {"jxl"}; }
    bool CheckContent(std::span<const uint8_t> head) const override { return IsJxl(head); }
    void Read(const QString& path, TIEBitmap& out) const override {
        if (!IsJxl(ReadHead(path))) throw ENotMyFormat();
        Codecs(Name()).Jxl(path, out);
    }
};

class HdPhotoReader : public ImageReader {
public:
    std::string Name() const override { return "HD Photo"; }
    QString Description() const override { return "HD Photo"; }
    std::vector<std::string> Extensions() const override { return {"wdp", "hdp", "jxr"}; }
    bool CheckContent(std::span<const uint8_t> head) const override { return IsHdPhoto(head); }
    void Read(const QString& path, TIEBitmap& out) const override {
        if (!IsHdPhoto(ReadHead(path, 8))) throw ENotMyFormat();
        Codecs(Name()).HdPhoto(path, out);
    }
};

// The metafile is read whole and checked in the library's read.
class WmfReader : public ImageReader {
public:
    std::string Name() const override { return "WMF"; }
    QString Description() const override { return "Windows Metafile"; }
    std::vector<std::string> Extensions() const override { return {"wmf"}; }
    bool CheckContent(std::span<const uint8_t> head) const override { return IsWmf(head); }
    void Read(const QString& path, TIEBitmap& out) const override { Codecs(Name()).Wmf(path, out); }
};

class EmfReader : public ImageReader {
public:
    std::string Name() const override { return "EMF"; }
    QString Description() const override { return "Enhanced Windows Metafile"; }
    std::vector<std::string> Extensions() const override { return {"emf"}; }
    bool CheckContent(std::span<const uint8_t> head) const override { return IsEmf(head); }
    void Read(const QString& path, TIEBitmap& out) const override { Codecs(Name()).Emf(path, out); }
};

class VideoReader : public ImageReader {
public:
    VideoReader(std::string name, QString description, std::vector<std::string> exts,
                ContentCheck check)
        : name_(std::move(name)), description_(std::move(description)), exts_(std::move(exts)),
          check_(check) {}

    std::string Name() const override { return name_; }
    QString Description() const override { return description_; }
    std::vector<std::string> Extensions() const override { return exts_; }
    bool IsVideo() const override { return true; }
    bool CheckContent(std::span<const uint8_t> head) const override { return check_(head); }
    void Read(const QString& path, TIEBitmap& out) const override {
        const std::vector<uint8_t> head = ReadHead(path);
        if (!check_(head)) throw ENotMyFormat();
        Codecs(name_).Video(name_, path, head, out);
    }

private:
    std::string name_;
    QString description_;
    std::vector<std::string> exts_;
    ContentCheck check_;
};

} // namespace

bool IsJxl(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "\xFF\x0A") ||
           HasBytes(h, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12));
}

std::unique_ptr<ImageReader> MakeJxlReader() {
    return std::make_unique<JxlReader>();
}
std::unique_ptr<ImageReader> MakeHdPhotoReader() {
    return std::make_unique<HdPhotoReader>();
}
std::unique_ptr<ImageReader> MakeWmfReader() {
    return std::make_unique<WmfReader>();
}
std::unique_ptr<ImageReader> MakeEmfReader() {
    return std::make_unique<EmfReader>();
}
std::unique_ptr<ImageReader> MakeVideoReader(std::string name, QString description,
                                             std::vector<std::string> exts, ContentCheck check) {
    return std::make_unique<VideoReader>(std::move(name), std::move(description), std::move(exts),
                                         check);
}

} // namespace readers
