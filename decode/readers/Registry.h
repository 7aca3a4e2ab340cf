#pragma once
// The registry of image readers: one list in one fixed order, built once. Each reader has its
// format's row (name, extensions, MIME types, description, video group), a cheap content check
// and a read of a file the loader has opened (TImageSource). The loader (LoadImage.h) picks
// readers from here; the open dialog's file types and the desktop entry's MIME types are made
// from the rows.

#include "../IEBitmap.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace readers {

// Thrown by Read when the content is not this reader's format at all ("not my format": the
// loader tries the next reader), as opposed to ECorruptImage ("my format, but broken"). Never
// leaves the loader.
class ENotMyFormat : public std::exception {
public:
    const char* what() const noexcept override { return "not this reader's format"; }
};

// Thrown by a reader's Read in a decoder child when another decoder is to try the file, in a
// child of its own (ImageReader::ReadApart), after the reader's own error: whatever the other
// does, a crash included, cannot take that error away. error: an ECorruptImage or an
// EUnsupportedFormat.
class EReadApart : public std::exception {
public:
    explicit EReadApart(std::exception_ptr e) : error(std::move(e)) {}
    const char* what() const noexcept override { return "another decoder is to read it"; }
    std::exception_ptr error;
};
// When the other decoder failed too (others, an ECorruptImage or EUnsupportedFormat): the
// reader's error, unless it was EUnsupportedFormat (it left the kind of file to the other), then
// the other's.
[[noreturn]] void ThrowApartFailure(const std::exception_ptr& ours,
                                    const std::exception_ptr& others);

// The fewest pixels (width, height) a reduced image must have, given the upright image's full
// size.
using MinimumSize = std::function<std::pair<int, int>(int width, int height)>;

// At most this many leading bytes are given to content checks.
constexpr size_t kHeaderBytes = 4096;

// A file the loader has opened for a read, once: readers read it through fd and never open
// path. fd is open for reading (O_RDONLY, O_NONBLOCK, O_CLOEXEC) on a regular file, owned by
// the loader, valid until the read returns, and passed to the decoder child (sandbox/);
// readers read it with pread (ReaderSupport.h), which leaves its offset alone, or through a
// stream of their own (OpenStream), which starts at byte 0. head: its first
// min(size, kHeaderBytes) bytes. size: its length in bytes when it was opened.
struct TImageSource {
    int fd = -1;
    QString path; // the file's absolute, clean path: for messages, and the libraries that need one
    std::span<const uint8_t> head;
    int64_t size = 0;
};

// What the program says of a format: one row per reader.
struct FormatRow {
    std::string name;                    // short, as in error messages: "PNG", "PCX"
    QString description;                 // its file-type entry in the open dialog
    std::vector<std::string> extensions; // lower case, without the dot; owned by this reader only
    std::vector<std::string> mimeTypes;  // as the desktop entry lists them, in this order
    // Empty for an image format. A video format's entry in the open dialog's video group of that
    // label, which comes after the image formats' entries and holds every video format's
    // extensions that share the label.
    QString videoGroup = {};
};

class ImageReader {
public:
    explicit ImageReader(FormatRow row) : row_(std::move(row)) {}
    virtual ~ImageReader() = default;
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    const FormatRow& Row() const { return row_; }
    const std::string& Name() const { return row_.name; }
    const QString& Description() const { return row_.description; }
    const std::vector<std::string>& Extensions() const { return row_.extensions; }
    const std::vector<std::string>& MimeTypes() const { return row_.mimeTypes; }
    bool IsVideo() const { return !row_.videoGroup.isEmpty(); }

    // Cheap test on the first bytes of the file (fewer when the file is shorter).
    virtual bool CheckContent(std::span<const uint8_t> head) const = 0;
    // Order of content checks across readers: 0 for signatures inside another format's
    // (camera raw files that are also TIFF), 1 for real signatures, 2 for formats without
    // one (Targa, WBMP), which are tried only after every other reader declined.
    virtual int ContentRank() const { return 1; }
    // Reads the first image or frame of file into out (out is only written on success).
    // Throws ENotMyFormat, ECorruptImage, EImageTooLarge, EUnsupportedFormat.
    virtual void Read(const TImageSource& file, TIEBitmap& out) const = 0;
    // For a preview: an image of file smaller than the whole one but at least minimum's size,
    // as the file means it (upright, its colours as Read gives them), from an embedded
    // thumbnail, a reduced resolution the file holds, or a scaled decode; fullWidth x
    // fullHeight get the upright image's own size. The file's header is checked as Read
    // checks it (the budget for the whole image, the data it claims) before anything is
    // decoded, and what is decoded against the budget before it is allocated. False, with out
    // untouched, when the format or the file offers no such image: Read then gives the whole
    // one (a reader that finds that out only while decoding gives the whole image here, as
    // Read gives it). Throws as Read.
    virtual bool ReadReduced(const TImageSource& file, const MinimumSize& minimum, TIEBitmap& out,
                             int& fullWidth, int& fullHeight) const;

    // In a decoder child, before its sandbox goes on (sandbox/Child.h): loads what Read and
    // ReadReduced need from the file system (plug-ins, fonts). codecs: the child has loaded
    // the codecs library (Codecs.h), as it does first when UsesCodecs().
    virtual void Prepare(bool codecs) const;
    // Whether every read needs the codecs library. A reader that needs it for some files only
    // says no; such a file is read again in a child that loads it (Codecs.h: ENeedsCodecs).
    virtual bool UsesCodecs() const { return false; }
    // The decoder child's time to begin (Isolation.h: kChildTime).
    virtual std::chrono::milliseconds ChildTime() const;
    // The other decoder's read of a file Read threw EReadApart for. Throws as Read; the
    // default, for readers that never throw it, ENotMyFormat.
    virtual void ReadApart(const TImageSource& file, TIEBitmap& out) const;

private:
    FormatRow row_;
};

// All readers, in the fixed order in which content checks run.
const std::vector<const ImageReader*>& Registry();
// The reader owning this extension (any case, no dot), or nullptr.
const ImageReader* ReaderForExtension(const std::string& ext);
// The first reader whose content check accepts head, by ContentRank then registry order,
// or nullptr.
const ImageReader* ReaderForContent(std::span<const uint8_t> head);

} // namespace readers
