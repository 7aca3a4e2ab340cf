#pragma once
// Reading an image file into a new bitmap: the one entry point into the reader registry for
// the view's loader, the open dialog's preview, the tests and the fuzzers. A read opens its
// file once (OpenImage), picks the readers by its name and the first bytes it read, and has
// each reader it tries read the file in a sandboxed decoder child (sandbox/Launcher.h): no
// other byte of the file is read in this process.

#include "IEBitmap.h"
#include "Progress.h"
#include "readers/Registry.h"

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

// A file opened for reading once, with its first bytes and the readers they and its name
// point to: what OpenImage gives and LoadImage or LoadPreview read. Closed when it goes.
// Movable, not copyable; an empty one (default-made or moved from) holds no file.
class TOpenedImage {
public:
    TOpenedImage() = default;
    TOpenedImage(TOpenedImage&& other) noexcept;
    TOpenedImage& operator=(TOpenedImage&& other) noexcept;
    TOpenedImage(const TOpenedImage&) = delete;
    TOpenedImage& operator=(const TOpenedImage&) = delete;
    ~TOpenedImage();

    explicit operator bool() const { return fd_ >= 0; }
    // The file's absolute, clean path.
    const QString& Path() const { return path_; }
    // What the readers get (valid while this holds the file).
    readers::TImageSource Source() const;
    // The reader its extension (any case) names, or null.
    const readers::ImageReader* ByExtension() const { return byExtension_; }
    // The reader its content names (readers::ReaderForContent), or null.
    const readers::ImageReader* ByContent() const { return byContent_; }

private:
    friend TOpenedImage OpenImage(const QString& FileName);
    int fd_ = -1;
    QString path_;
    std::vector<uint8_t> head_;
    int64_t size_ = 0;
    const readers::ImageReader* byExtension_ = nullptr;
    const readers::ImageReader* byContent_ = nullptr;
};

// Opens FileName (relative to the current folder) for reading, once: open(2), only a regular
// file, its first readers::kHeaderBytes bytes read, the readers of its extension and its
// content found. Throws EFOpenError ("Cannot open file \"path\". reason") when it cannot be
// opened or is not a regular file.
TOpenedImage OpenImage(const QString& FileName);

// The absolute, clean path of FileName (no "." or ".." parts, no doubled separators): how the
// program names a file it reads, in its messages and wherever it compares paths.
QString CleanPath(const QString& FileName);

// Reads the first image of file (closed once this returns) into a new bitmap.
// The extension's reader reads it; if the extension names none, or that reader fails, the
// content picks one (only when bCheckUnknown), which reads it when it differs. Throws
// EImageTooLarge past the memory budget, EUnsupportedFormat or ECorruptImage otherwise; nothing
// is returned then.
// progress, when given, is the current one of this thread for the read: readers report the
// rows they decode to it, and a Cancel() of it ends the read with EAbort.
TIEBitmap LoadImage(TOpenedImage&& file, bool bCheckUnknown = true, TProgress* progress = nullptr);

// LoadImage(OpenImage(FileName), ...): the one call the program reads an image file with. Throws
// EFOpenError as OpenImage, the rest as LoadImage.
TIEBitmap LoadImageFile(const QString& FileName, bool bCheckUnknown = true,
                        TProgress* progress = nullptr);

// Whether LoadImage(file) reads it with the PNG or the JPEG reader alone: the reader of its
// content, and of its extension too when that names one. Those need nothing of Qt but its
// core, so such a file can be read before the application object exists.
bool ReadsAsPngOrJpeg(const TOpenedImage& file);
// The same for FileName; false when it cannot be opened.
bool ReadsAsPngOrJpeg(const QString& FileName);

// What a preview needs of an image: with Zoom > 0 at least Zoom times its size, else at least
// a box of BoxWidth x BoxHeight pixels (never more than the image's own size).
struct TPreviewSize {
    int BoxWidth = 0;
    int BoxHeight = 0;
    double Zoom = 0;
};

// The fewest pixels (width, height) a preview of an image of Width x Height pixels needs.
std::pair<int, int> PreviewMinimum(const TPreviewSize& size, int Width, int Height);

// A preview's image: Bitmap may be smaller than the image, whose full (upright) size is
// FullWidth x FullHeight.
struct TPreviewImage {
    TIEBitmap Bitmap;
    int FullWidth = 0;
    int FullHeight = 0;
};

// Reads file (closed once this returns) for a preview at least PreviewMinimum(size, ...) large,
// upright and through its profile as an Open shows it, by the reduced read of the reader its
// content names (ImageReader::ReadReduced): an embedded thumbnail large enough (JPEG's EXIF
// thumbnail, PSD's thumbnail resource, HEIF's and AVIF's thumbnail items), else the smallest
// reduced resolution the file holds that is large enough (TIFF's reduced-resolution pages, TIFF
// and DDS MIP levels), else JPEG's scaled decoding (by 1/2, 1/4 or 1/8). The header is checked
// first as an Open checks it (the memory budget for the whole image, the data it claims), and
// what the preview decodes against the budget before it is allocated. Every other file as
// LoadImage(file, true, progress) reads it, errors included.
TPreviewImage LoadPreview(TOpenedImage&& file, const TPreviewSize& size,
                          TProgress* progress = nullptr);
// LoadPreview(OpenImage(FileName), ...).
TPreviewImage LoadPreviewFile(const QString& FileName, const TPreviewSize& size,
                              TProgress* progress = nullptr);
