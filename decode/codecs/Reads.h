#pragma once
// The reads of libsvcodecs, as its table (readers/Codecs.h) hands them out.

#include "IEBitmap.h"
#include "readers/OiioReader.h"
#include "readers/ReaderSupport.h"
#include "readers/Registry.h"

#include <QString>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace readers {

uint32_t ReadOiio(const std::string& name, const OiioFormat& f, const TImageSource& file,
                  const ClaimedSize& claimed, TIEBitmap& out);
uint32_t ReadOiioReduced(const std::string& name, const OiioFormat& f, const TImageSource& file,
                         const ClaimedSize& claimed, const MinimumSize& minimum, TIEBitmap& out,
                         std::pair<int, int>& full);
void ReadJxl(const TImageSource& file, TIEBitmap& out);
void ReadHdPhoto(const TImageSource& file, TIEBitmap& out);
void ReadWmf(const TImageSource& file, TIEBitmap& out);
void ReadEmf(const TImageSource& file, TIEBitmap& out);
void ReadVideo(const std::string& name, const TImageSource& file, TIEBitmap& out);
// CodecReads::Prepare for OpenImageIO's plug-in of that name, and for WMF and EMF.
void PrepareOiio(const std::string& plugin);
void PrepareMetafile(const std::string& format);

} // namespace readers
