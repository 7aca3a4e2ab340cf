// DICOM, through OpenImageIO's plug-in in a child (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

bool IsDicom(std::span<const uint8_t> h) {
    return HasBytes(h, 128, "DICM");
}

} // namespace

std::unique_ptr<ImageReader> MakeDicomReader(FormatRow row) {
    OiioFormat f{"dicom", IsDicom};
    f.signature = false; // the library also reads files our check does not know
    f.precise = true;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
