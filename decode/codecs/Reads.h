/*
 * Each read takes a path and fills the caller's bitmap; Table.cpp gathers them all into one table.
 */
#pragma once
// The reads of libsvcodecs, as its table (readers/Codecs.h) hands them out.

#include "IEBitmap.h"
#include "readers/ReaderSupport.h"
#include "readers/Registry.h"

#include <QString>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace readers {

uint32_t ReadOiio(const OiioFormat& f, const QString& path, std::span<const uint8_t> head,
                  const ClaimedSize& claimed, TIEBitmap& out);
// HEIF sends a thumbnail that meets minimum, else the full image; other plug-ins seek a smaller
// MIP level or TIFF page.
uint32_t ReadOiioReduced(const OiioFormat& f, const QString& path, std::span<const uint8_t> head,
                         const ClaimedSize& claimed, const MinimumSize& minimum, TIEBitmap& out,
                         std::pair<int, int>& full);
void ReadJxl(const QString& path, TIEBitmap& out);
void ReadHdPhoto(const QString& path, TIEBitmap& out);
void ReadWmf(const QString& path, TIEBitmap& out);
void ReadEmf(const QString& path, TIEBitmap& out);
// The name picks the container; head only tells an MPEG elementary stream from a program stream.
void ReadVideo(const std::string& name, const QString& path, std::span<const uint8_t> head,
               TIEBitmap& out);

} // namespace readers
