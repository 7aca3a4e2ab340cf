// Camera raw files, through OpenImageIO's plug-in (LibRaw) in a child (OiioReader.h).

#include "OiioReader.h"

namespace readers {

namespace {

bool IsCameraRaw(std::span<const uint8_t> h) {
    using std::string_view;
    return (HasBytes(h, 0, "II") && HasBytes(h, 6, "HEAPCCDR")) ||                  // CRW
           (HasBytes(h, 0, string_view("II*\0", 4)) && HasBytes(h, 8, "CR\x02")) || // CR2
           HasBytes(h, 0, "IIRO") || HasBytes(h, 0, "IIRS") || HasBytes(h, 0, "MMOR") ||
           HasBytes(h, 0, string_view("IIU\0", 4)) || // RW2
           HasBytes(h, 0, "FUJIFILMCCD-RAW") || HasBytes(h, 0, string_view("\0MRM", 4)) ||
           HasBytes(h, 0, "FOVb") || HasIsoBrand(h, {"crx "});
}

} // namespace

std::unique_ptr<ImageReader> MakeCameraRawReader(FormatRow row) {
    // Rank 0: most raw files are TIFF inside, and those signatures come before TIFF's.
    OiioFormat f{"raw", IsCameraRaw, 0};
    f.signature = false; // the library also reads files our check does not know
    f.precise = true;
    return MakeOiioReader(std::move(row), f);
}

} // namespace readers
