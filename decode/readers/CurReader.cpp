// Windows cursors, through Qt's plug-in in a child (QtPluginReader.h).

#include "QtPluginReader.h"

namespace readers {

namespace {

bool IsCur(std::span<const uint8_t> h) {
    return HasBytes(h, 0, std::string_view("\0\0\2\0", 4)) && Le16(h, 4) > 0;
}

} // namespace

std::unique_ptr<ImageReader> MakeCurReader(FormatRow row) {
    return std::make_unique<QtPluginReader>(std::move(row), "cur", IsCur);
}

} // namespace readers
