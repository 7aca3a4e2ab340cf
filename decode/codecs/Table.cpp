#include "Reads.h"
#include "readers/Codecs.h"

namespace {

void Prepare(const std::string& format) {
    if (format == "WMF" || format == "EMF")
        readers::PrepareMetafile(format);
    else if (!format.empty())
        readers::PrepareOiio(format);
}

} // namespace

const readers::CodecReads* SplitViewCodecReads() {
    static const readers::CodecReads table{
        readers::ReadOiio, readers::ReadOiioReduced, readers::ReadJxl,   readers::ReadHdPhoto,
        readers::ReadWmf,  readers::ReadEmf,         readers::ReadVideo, Prepare};
    return &table;
}
