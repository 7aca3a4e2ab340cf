#pragma once
// What a file says about how its pixels are meant, read without the decoding library: the
// EXIF orientation (TIFF-structured EXIF data, as JPEG's APP1 and PNG's eXIf carry it) and
// WebP's ICCP and EXIF chunks. Every read is bounds-checked; anything malformed means
// "not said".

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace readers {

// The Orientation (tag 0x0112) of the first image directory of TIFF-structured EXIF data that
// begins with its byte-order mark ("II*\0" or "MM\0*"): 1 to 8, or 0 when there is none or
// its value is outside 1 to 8.
int ExifOrientation(std::span<const uint8_t> tiff);
// The same for the payload of a JPEG APP1 segment: "Exif\0\0" and then the TIFF data; 0 for
// other APP1 segments (XMP).
int App1Orientation(std::span<const uint8_t> app1);

// The JPEG thumbnail of TIFF-structured EXIF data (its second image directory's
// JPEGInterchangeFormat and JPEGInterchangeFormatLength, 0x0201 and 0x0202), or empty when
// there is none or it lies outside tiff. It shows the picture as stored, before the first
// directory's orientation is applied.
std::span<const uint8_t> ExifThumbnail(std::span<const uint8_t> tiff);
// The same for the payload of a JPEG APP1 segment.
std::span<const uint8_t> App1Thumbnail(std::span<const uint8_t> app1);

// Reads up to n bytes at offset into to; returns how many it read.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* to, size_t n)>;

struct WebpMetadata {
    std::vector<uint8_t> icc; // the ICCP chunk's payload, empty without one
    int orientation = 0;      // from the EXIF chunk, as ExifOrientation
};
// The metadata of a WebP file of size bytes (RIFF, WEBP, then chunks). The extended format's
// VP8X flags say whether ICCP and EXIF chunks are there; chunks past the file's end or larger
// than kMaxMetadataBytes are not read.
WebpMetadata ReadWebpMetadata(const ReadAt& read, uint64_t size);

constexpr size_t kMaxMetadataBytes = size_t(16) << 20;

} // namespace readers
