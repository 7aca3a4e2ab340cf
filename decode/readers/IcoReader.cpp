// Windows icons, through OpenImageIO's plug-in in a child (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

bool IsIco(std::span<const uint8_t> h) {
    return HasBytes(h, 0, std::string_view("\0\0\1\0", 4)) && Le16(h, 4) > 0;
}

} // namespace

std::unique_ptr<ImageReader> MakeIcoReader(FormatRow row) {
    return MakeOiioReader(std::move(row), {"ico", IsIco});
}

} // namespace readers
