#pragma once
// Helpers shared by the readers: file access by Qt path, error construction, conversion of
// decoded pixels into TIEBitmap, and the factories of the readers the registry holds.

#include "Registry.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace readers {

// The bytes the system uses for path (what open(2) gets).
std::string NativePath(const QString& path);

// The first n bytes of path (fewer when the file is shorter). Throws ECorruptImage when the
// file cannot be read: LoadFromFile has opened it before any reader runs.
std::vector<uint8_t> ReadHead(const QString& path, size_t n = kHeaderBytes);

// Size of the file in bytes, or -1 when it cannot be determined.
int64_t FileSize(const QString& path);

// ECorruptImage("The <format> file is damaged or truncated: <detail>.").
[[noreturn]] void ThrowCorrupt(const std::string& format, const std::string& detail);
// ThrowCorrupt with a decoding library's own message as the detail, its trailing full stop,
// spaces and line breaks dropped; an empty message says the decoder gave no reason.
[[noreturn]] void ThrowDecoderMessage(const std::string& format, std::string message);
// EUnsupportedFormat("<what> cannot be read by this program.").
[[noreturn]] void ThrowUnsupported(const std::string& what);

// A FILE* closed on scope exit, and the buffer it was given, if any, freed after it.
struct FileCloser {
    std::unique_ptr<char[]> buffer;
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;
// Opens path for a reader; throws ECorruptImage naming format when it cannot. buffer: bytes of
// the stream's buffer, for a decoder that reads the whole file in small pieces (0: the
// system's).
UniqueFile OpenForReading(const QString& path, const std::string& format, size_t buffer = 0);
// The buffer of the decoders that read a whole image file through their stream (PNG, JPEG): a
// read of the file every 256 KiB instead of every 4 KiB.
constexpr size_t kDecoderStreamBuffer = size_t(256) << 10;
// Reads n bytes from f into dst in pieces of some MiB, so that a long read of a large file
// stops at a Cancel (throws EAbort, see Progress.h). False when the file ends first.
bool ReadInPieces(std::FILE* f, uint8_t* dst, size_t n);

// Little-endian integers from a byte span; 0 past its end.
inline uint32_t Le16(std::span<const uint8_t> b, size_t at) {
    return at + 2 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 : 0;
}
inline uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return at + 4 <= b.size() ? Le16(b, at) | Le16(b, at + 2) << 16 : 0;
}
inline bool HasBytes(std::span<const uint8_t> b, size_t at, std::string_view s) {
    if (at + s.size() > b.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (b[at + i] != uint8_t(s[i])) return false;
    return true;
}

// Converts a decoded QImage: a two-colour black-and-white image becomes ie1g, a grey one
// ie8g, everything else ie24RGB, with an alpha plane when the image has an alpha channel.
// The budget is checked first (format names the source in its message).
void QImageToBitmap(const QImage& img, const std::string& format, TIEBitmap& out);

// Replaces bmp (ie8g or ie24RGB without alpha) with an ie1g copy when every pixel is pure
// black or pure white; returns whether it did.
bool ReduceToBlackWhite(TIEBitmap& bmp);

// Content checks, shared by the registry and the readers that need them.
bool IsPng(std::span<const uint8_t> h);
bool IsTiff(std::span<const uint8_t> h);
bool IsPcx(std::span<const uint8_t> h);
bool IsDcx(std::span<const uint8_t> h);
bool IsWbmp(std::span<const uint8_t> h);
bool IsCur(std::span<const uint8_t> h);
bool IsWmf(std::span<const uint8_t> h);
bool IsEmf(std::span<const uint8_t> h);
bool IsHdPhoto(std::span<const uint8_t> h);

using ContentCheck = bool (*)(std::span<const uint8_t>);

// Told a decoder's final image shape (after any turn) once it is known and within the budget,
// before the pixels are decoded: a child announces it to its parent, whose time limit then
// grows with the image (Isolation.h).
using ShapeKnown = std::function<void(int width, int height, TIEPixelFormat pf, bool alpha)>;

// The size an image header claims, read without the decoder.
struct ClaimedSize {
    bool known = false;
    int64_t width = 0, height = 0; // as stored, not yet checked
    int channels = 1;              // the fewest 8-bit channels its decoded image can have
    // Rows decode in order with no buffer of the whole image in the decoder (not progressive
    // JPEG, not interlaced PNG). Set for jpeg and png only.
    bool rowByRow = false;
    // The fewest bytes a file can have that holds an image of this size: its header and the
    // pixels at the largest expansion the format's coding allows (RLE runs, deflate's 1032:1).
    // 0 when no such bound is known.
    uint64_t leastFileBytes = 0;
};
// ECorruptImage when the file (fileBytes long, -1 when unknown) is too short to hold the image
// its header claims: nothing of the claimed size needs to be allocated to find that out.
void CheckDataBound(const std::string& format, const ClaimedSize& claimed, int64_t fileBytes);
// For the formats of these OpenImageIO plug-ins: png, targa, pnm, psd, dds, gif, webp
// (from head), tiff (its first directory) and jpeg (its frame header), from the file. Not
// known for other plug-ins and for headers too short to tell.
ClaimedSize HeaderSize(std::string_view plugin, std::span<const uint8_t> head, const QString& path);

// Formats read through OpenImageIO, forced to one of its plug-ins.
struct OiioFormat {
    std::string name;
    QString description;
    std::vector<std::string> extensions;
    const char* plugin; // OpenImageIO's format name: "png", "jpeg2000"...
    ContentCheck check;
    int rank = 1; // see ImageReader::ContentRank
    // The plug-in reads nothing that check rejects, so such a file is not even tried.
    bool signature = true;
};
std::unique_ptr<ImageReader> MakeOiioReader(OiioFormat f);

// Formats read through one of Qt's image plug-ins, forced by its format key.
std::unique_ptr<ImageReader> MakeWbmpReader();
std::unique_ptr<ImageReader> MakeCurReader();

// The first frame of a video; the container is forced by name (AVI, MPEG, WMV).
std::unique_ptr<ImageReader> MakeVideoReader(std::string name, QString description,
                                             std::vector<std::string> exts, ContentCheck check);

std::unique_ptr<ImageReader> MakePngReader();
std::unique_ptr<ImageReader> MakePcxReader();
std::unique_ptr<ImageReader> MakeDcxReader();
std::unique_ptr<ImageReader> MakeWmfReader();
std::unique_ptr<ImageReader> MakeEmfReader();
std::unique_ptr<ImageReader> MakeHdPhotoReader();
std::unique_ptr<ImageReader> MakeJxlReader();

} // namespace readers
