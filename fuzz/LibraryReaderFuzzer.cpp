// Every reader built on a library (OpenImageIO, Qt's plug-ins and the others): the first byte
// picks the reader, the rest is written to a file with that reader's first extension, which is
// opened as a load opens it, and the reader converts it into a TIEBitmap in a decoder child, as
// the viewer has it read. Our glue must turn everything the library says into a clear error and
// never hand on a bitmap that is smaller than it claims.

#include "FuzzSupport.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "sandbox/Jobs.h"

#include <span>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::InitQt();
    fuzz::LibraryReaders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& list = fuzz::LibraryReaders();
    const readers::ImageReader& reader = *list[data[0] % list.size()];
    const std::span<const uint8_t> body(data + 1, size - 1);
    (void)reader.CheckContent(body.first(std::min(body.size(), readers::kHeaderBytes)));

    const auto exts = reader.Extensions();
    const QString path = fuzz::ScratchPath(exts.empty() ? std::string() : exts.front());
    fuzz::WriteFile(path, body.data(), body.size());
    TIEBitmap out;
    if (fuzz::Guarded([&] { sandbox::ReadInChild(reader, OpenImage(path).Source(), out); })) {
        if (!out.HasPixels()) fuzz::Finding(reader.Name() + ": a read that produced no image");
        fuzz::TouchBitmap(out);
    } else if (out.Width() != 0 || out.Height() != 0) {
        fuzz::Finding(reader.Name() + ": a failed read wrote its output bitmap");
    }
    return 0;
}
