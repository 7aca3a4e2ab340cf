#include "QtPluginReader.h"

#include "../MemoryBudget.h"
#include "Isolation.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
#include <algorithm>

namespace readers {

namespace {

void ApplyBudgetToQt() {
    const uint64_t mb = (ImageMemoryBudget() + (1u << 20) - 1) >> 20;
    QImageReader::setAllocationLimit(int(std::min<uint64_t>(mb, INT32_MAX)));
}

// The opened file as Qt reads it: at any position, by pread on its descriptor.
class SourceDevice : public QIODevice {
public:
    explicit SourceDevice(const TImageSource& file) : file_(file) {
        QIODevice::open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return file_.size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (maxSize <= 0) return 0;
        return qint64(ReadFileAt(file_, uint64_t(pos()), data, size_t(maxSize)));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const TImageSource& file_;
};

} // namespace

void QtPluginReader::Prepare(bool) const {
    QImageReader::supportedImageFormats();
    QBuffer none;
    none.open(QIODevice::ReadOnly);
    QImageReader reader(&none, key_);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.canRead();
}

void QtPluginReader::Read(const TImageSource& file, TIEBitmap& out) const {
    if (!check_(file.head)) throw ENotMyFormat();
    ApplyBudgetToQt();
    SourceDevice device(file);
    QImageReader reader(&device, key_);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead()) {
        if (!QImageReader::supportedImageFormats().contains(key_))
            ThrowUnsupported("The " + Name() + " format (its Qt image plug-in is missing)");
        ThrowCorrupt(Name(), "the header is not valid");
    }
    const QSize size = reader.size();
    if (size.isValid()) CheckImageBudget(Name(), size.width(), size.height(), 4);
    CheckFile(file);
    DecodeThroughSink(
        Name(),
        [&](RowSink& sink) {
            const QImage img = reader.read();
            if (img.isNull()) ThrowCorrupt(Name(), reader.errorString().toStdString());
            TIEBitmap bmp;
            QImageToBitmap(img, Name(), bmp);
            sink.Send(Name(), bmp);
        },
        out);
}

} // namespace readers
