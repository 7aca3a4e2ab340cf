// JPEG 2000, as a JP2 file and as a bare code stream, through OpenImageIO's plug-in in a child
// (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

bool IsJp2(std::span<const uint8_t> h) {
    return HasBytes(h, 0, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12));
}

bool IsJ2k(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "\xFF\x4F\xFF\x51");
}

} // namespace

std::unique_ptr<ImageReader> MakeJp2Reader(FormatRow row) {
    OiioFormat f{"jpeg2000", IsJp2};
    f.precise = true;
    return MakeOiioReader(std::move(row), f);
}

std::unique_ptr<ImageReader> MakeJ2kReader(FormatRow row) {
    OiioFormat f{"jpeg2000", IsJ2k};
    f.precise = true;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
