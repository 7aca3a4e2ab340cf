// Formats decoded by Qt's image plug-ins. The plug-in is forced by its key and Qt's own
// format detection stays off, so no other plug-in (SVG in particular) is ever reached. The
// plug-ins report no progress, so the decode runs in a child process that a Cancel ends at
// once (Isolation.h); the reader is made ready here first (the plug-in loaded, the header
// read), so that the child only decodes.

#include "../MemoryBudget.h"
#include "Isolation.h"
#include "ReaderSupport.h"

#include <QImageReader>
#include <algorithm>

namespace readers {

namespace {

void ApplyBudgetToQt() {
    const uint64_t mb = (ImageMemoryBudget() + (1u << 20) - 1) >> 20;
    QImageReader::setAllocationLimit(int(std::min<uint64_t>(mb, INT32_MAX)));
}

class QtPluginReader : public ImageReader {
public:
    QtPluginReader(std::string name, QString description, std::string ext, QByteArray key,
                   ContentCheck check)
        : name_(std::move(name)), description_(std::move(description)), ext_(std::move(ext)),
          key_(std::move(key)), check_(check) {}

    std::string Name() const override { return name_; }
    QString Description() const override { return description_; }
    std::vector<std::string> Extensions() const override { return {ext_}; }
    bool CheckContent(std::span<const uint8_t> head) const override { return check_(head); }

    void Read(const QString& path, TIEBitmap& out) const override {
        const std::vector<uint8_t> head = ReadHead(path);
        if (!check_(head)) throw ENotMyFormat();
        ApplyBudgetToQt();
        QImageReader reader(path, key_);
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        if (!reader.canRead()) {
            if (!QImageReader::supportedImageFormats().contains(key_))
                ThrowUnsupported("The " + name_ + " format (its Qt image plug-in is missing)");
            ThrowCorrupt(name_, "the header is not valid");
        }
        const QSize size = reader.size();
        if (size.isValid()) CheckImageBudget(name_, size.width(), size.height(), 4);
        CheckSize(path, head);
        DecodeIsolated(
            name_,
            [&](RowSink& sink) {
                const QImage img = reader.read();
                if (img.isNull()) ThrowCorrupt(name_, reader.errorString().toStdString());
                TIEBitmap bmp;
                QImageToBitmap(img, name_, bmp);
                sink.Send(name_, bmp);
            },
            out);
    }

protected:
    // Format-specific checks against the file before decoding.
    virtual void CheckSize(const QString&, std::span<const uint8_t>) const {}

    std::string name_;

private:
    QString description_;
    std::string ext_;
    QByteArray key_;
    ContentCheck check_;
};

class WbmpReader : public QtPluginReader {
public:
    WbmpReader() : QtPluginReader("WBMP", "Wireless Bitmap", "wbmp", "wbmp", IsWbmp) {}
    int ContentRank() const override { return 2; }

protected:
    // Qt reads rows past the end of a short file as blank; a shorter file is damaged.
    void CheckSize(const QString& path, std::span<const uint8_t> head) const override {
        size_t at = 2;
        uint64_t dims[2] = {0, 0};
        for (uint64_t& v : dims) {
            for (int i = 0; i < 4 && at < head.size(); ++i) {
                const uint8_t b = head[at++];
                v = v << 7 | (b & 0x7F);
                if (!(b & 0x80)) break;
            }
        }
        CheckImageBudget(name_, int64_t(dims[0]), int64_t(dims[1]), 1);
        const uint64_t need = at + (dims[0] + 7) / 8 * dims[1];
        const int64_t size = FileSize(path);
        if (size >= 0 && uint64_t(size) < need)
            ThrowCorrupt(name_, "the file holds " + std::to_string(size) + " bytes of the " +
                                    std::to_string(need) + " its " + std::to_string(dims[0]) +
                                    " x " + std::to_string(dims[1]) + " pixels need");
    }
};

} // namespace

std::unique_ptr<ImageReader> MakeWbmpReader() {
    return std::make_unique<WbmpReader>();
}

std::unique_ptr<ImageReader> MakeCurReader() {
    return std::make_unique<QtPluginReader>("CUR", "Windows Cursor", "cur", "cur", IsCur);
}

} // namespace readers
