#pragma once
// The registry of image readers: one fixed order, built once. Each reader has the extensions
// it owns, a cheap content check and a read. LoadFromFile picks readers from here and the
// open dialog builds its file-type list from here.

#include "../IEBitmap.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace readers {

// Thrown by Read when the content is not this reader's format at all ("not my format"),
// as opposed to ECorruptImage ("my format, but broken"). Never leaves LoadFromFile.
class ENotMyFormat : public std::exception {
public:
    const char* what() const noexcept override { return "not this reader's format"; }
};

// The fewest pixels (width, height) a reduced image must have, given the upright image's full
// size.
using MinimumSize = std::function<std::pair<int, int>(int width, int height)>;

// At most this many leading bytes are given to content checks.
constexpr size_t kHeaderBytes = 4096;

class ImageReader {
public:
    virtual ~ImageReader() = default;
    // Short name, as in error messages: "PNG", "PCX".
    virtual std::string Name() const = 0;
    // Label of its file-type entry in the open dialog: "Portable Network Graphics".
    virtual QString Description() const = 0;
    // Extensions it owns, lower case, without the dot.
    virtual std::vector<std::string> Extensions() const = 0;
    // Video formats get their own entries at the end of the dialog's list.
    virtual bool IsVideo() const { return false; }
    // Cheap test on the first bytes of the file (fewer when the file is shorter).
    virtual bool CheckContent(std::span<const uint8_t> head) const = 0;
    // Order of content checks across readers: 0 for signatures inside another format's
    // (camera raw files that are also TIFF), 1 for real signatures, 2 for formats without
    // one (Targa, WBMP), which are tried only after every other reader declined.
    virtual int ContentRank() const { return 1; }
    // Reads the first image or frame of path into out (out is only written on success).
    // Throws ENotMyFormat, ECorruptImage, EImageTooLarge, EUnsupportedFormat.
    virtual void Read(const QString& path, TIEBitmap& out) const = 0;
    // For a preview: an image of path smaller than the whole one but at least minimum's size,
    // as the file means it (upright, its colours as Read gives them), from an embedded
    // thumbnail, a reduced resolution the file holds, or a scaled decode; fullWidth x
    // fullHeight get the upright image's own size. The file's header is checked as Read
    // checks it (the budget for the whole image, the data it claims) before anything is
    // decoded, and what is decoded against the budget before it is allocated. False, with out
    // untouched, when the format or the file offers no such image: Read then gives the whole
    // one (a reader that finds that out only while decoding gives the whole image here, as
    // Read gives it). Throws as Read.
    virtual bool ReadReduced(const QString& path, const MinimumSize& minimum, TIEBitmap& out,
                             int& fullWidth, int& fullHeight) const;
};

// All readers, in the fixed order in which content checks run.
const std::vector<const ImageReader*>& Registry();
// The reader owning this extension (lower case, no dot), or nullptr.
const ImageReader* ReaderForExtension(const std::string& ext);
// The first reader whose content check accepts head, by ContentRank then registry order,
// or nullptr.
const ImageReader* ReaderForContent(std::span<const uint8_t> head);

} // namespace readers
