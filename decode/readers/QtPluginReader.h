#pragma once
// Formats decoded by Qt's image plug-ins (WbmpReader.cpp, CurReader.cpp). The plug-in is forced
// by its key and Qt's own format detection stays off, so no other plug-in (SVG in particular)
// is ever reached. The plug-ins report no progress; like every read, this one runs in a decoder
// child, which a Cancel ends at once (Isolation.h), with the plug-in loaded before the child's
// sandbox goes on (Prepare).

#include "ReaderSupport.h"
#include "Registry.h"

#include <QByteArray>

namespace readers {

class QtPluginReader : public ImageReader {
public:
    QtPluginReader(FormatRow row, QByteArray key, ContentCheck check)
        : ImageReader(std::move(row)), key_(std::move(key)), check_(check) {}

    bool CheckContent(std::span<const uint8_t> head) const override { return check_(head); }
    void Read(const TImageSource& file, TIEBitmap& out) const override;
    // Qt's list of plug-ins, and this one loaded.
    void Prepare(bool codecs) const override;

protected:
    // What the format checks of the file before it is decoded (the header has passed the
    // content check and the plug-in's own reading).
    virtual void CheckFile(const TImageSource&) const {}

private:
    QByteArray key_;
    ContentCheck check_;
};

} // namespace readers
