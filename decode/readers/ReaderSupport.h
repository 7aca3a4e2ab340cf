#pragma once
// Helpers shared by the readers: reading the file the loader opened, error construction,
// conversion of decoded pixels into TIEBitmap, and the factories of the readers the registry
// holds.

#include "Registry.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace readers {

// Reads up to n bytes of file at offset into dst (pread, so from any thread and without moving
// the descriptor's offset); fewer only at the end of the file or on a read error. Returns how
// many it read.
size_t ReadFileAt(const TImageSource& file, uint64_t offset, void* dst, size_t n);
// Reads exactly n bytes at offset in pieces of some MiB, so that a long read of a large file
// stops at a Cancel (throws EAbort, see Progress.h). False when the file ends first.
bool ReadInPieces(const TImageSource& file, uint64_t offset, uint8_t* dst, size_t n);
// The first n bytes of file (fewer when it is shorter), read whole (ReadInPieces).
std::vector<uint8_t> ReadWhole(const TImageSource& file, size_t n);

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
// A stream of its own over file's descriptor (a duplicate of it), at byte 0, for a decoder that
// reads through a FILE*; throws ECorruptImage naming format when there is none. buffer: bytes
// of the stream's buffer, for a decoder that reads the whole file in small pieces (0: the
// system's). The duplicate shares the descriptor's offset: one stream of a file at a time.
UniqueFile OpenStream(const TImageSource& file, const std::string& format, size_t buffer = 0);
// The buffer of the decoders that read a whole image file through their stream (PNG, JPEG): a
// read of the file every 256 KiB instead of every 4 KiB.
constexpr size_t kDecoderStreamBuffer = size_t(256) << 10;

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

// Whether head is an ISO media file (HEIF, AVIF, CR3) whose major brand, or one of its
// compatible brands, is in brands.
bool HasIsoBrand(std::span<const uint8_t> head, std::initializer_list<std::string_view> brands);

// Converts a decoded QImage: a two-colour black-and-white image becomes ie1g, a grey one
// ie8g, everything else ie24RGB, with an alpha plane when the image has an alpha channel.
// The budget is checked first (format names the source in its message).
void QImageToBitmap(const QImage& img, const std::string& format, TIEBitmap& out);

// Replaces bmp (ie8g or ie24RGB without alpha) with an ie1g copy when every pixel is pure
// black or pure white; returns whether it did.
bool ReduceToBlackWhite(TIEBitmap& bmp);

// A content check: whether a file's first bytes are of a format (ImageReader::CheckContent).
using ContentCheck = bool (*)(std::span<const uint8_t>);

// Told a decoder's final image shape (after any turn) once it is known and within the budget,
// before the pixels are decoded: where a second decoder's rows go through a sink, the sink is
// begun with it (Isolation.h: RowSink).
using ShapeKnown = std::function<void(int width, int height, TIEPixelFormat pf, bool alpha)>;

// The size an image header claims, read without the decoder.
struct ClaimedSize {
    bool known = false;
    int64_t width = 0, height = 0; // as stored, not yet checked
    int channels = 1;              // the fewest 8-bit channels its decoded image can have
    // Rows decode in order with no buffer of the whole image in the decoder (not progressive
    // JPEG, not interlaced PNG). Set for JPEG and PNG only.
    bool rowByRow = false;
    // The fewest bytes a file can have that holds an image of this size: its header and the
    // pixels at the largest expansion the format's coding allows (RLE runs, deflate's 1032:1).
    // 0 when no such bound is known.
    uint64_t leastFileBytes = 0;
};
// The size a format's header claims (for the readers that check it before a library decodes);
// not known for headers too short to tell.
using ClaimedSizeOf = ClaimedSize (*)(const TImageSource& file);
// ECorruptImage when the file (fileBytes long, -1 when unknown) is too short to hold the image
// its header claims: nothing of the claimed size needs to be allocated to find that out.
void CheckDataBound(const std::string& format, const ClaimedSize& claimed, int64_t fileBytes);
// ceil(a x b x c / d) bytes (d > 0), saturated: for the least file bytes of a claimed size.
uint64_t CeilBytes(uint64_t a, uint64_t b, uint64_t c, uint64_t d);

// Big-endian integers from a byte span; 0 past its end.
inline uint32_t Be16(std::span<const uint8_t> b, size_t at) {
    return at + 2 <= b.size() ? uint32_t(b[at]) << 8 | b[at + 1] : 0;
}
inline uint32_t Be32(std::span<const uint8_t> b, size_t at) {
    return at + 4 <= b.size() ? Be16(b, at) << 16 | Be16(b, at + 2) : 0;
}

// ---- the readers the registry holds, each made from its format's row (Registry.cpp) ----

// Own readers and those on libpng and libjpeg-turbo (svdecode).
std::unique_ptr<ImageReader> MakePngReader(FormatRow row);
std::unique_ptr<ImageReader> MakeJpegReader(FormatRow row);
std::unique_ptr<ImageReader> MakeBmpReader(FormatRow row);
std::unique_ptr<ImageReader> MakePcxReader(FormatRow row);
std::unique_ptr<ImageReader> MakeDcxReader(FormatRow row);
std::unique_ptr<ImageReader> MakePsdReader(FormatRow row);
// Through OpenImageIO's plug-ins, in a child (OiioReader.h).
std::unique_ptr<ImageReader> MakeTiffReader(FormatRow row);
std::unique_ptr<ImageReader> MakeGifReader(FormatRow row);
std::unique_ptr<ImageReader> MakeIcoReader(FormatRow row);
std::unique_ptr<ImageReader> MakeDicomReader(FormatRow row);
std::unique_ptr<ImageReader> MakeTargaReader(FormatRow row);
std::unique_ptr<ImageReader> MakePnmReader(FormatRow row);
std::unique_ptr<ImageReader> MakeJp2Reader(FormatRow row);
std::unique_ptr<ImageReader> MakeJ2kReader(FormatRow row);
std::unique_ptr<ImageReader> MakeCameraRawReader(FormatRow row);
std::unique_ptr<ImageReader> MakeDdsReader(FormatRow row);
std::unique_ptr<ImageReader> MakeHeifReader(FormatRow row);
std::unique_ptr<ImageReader> MakeAvifReader(FormatRow row);
std::unique_ptr<ImageReader> MakeWebpReader(FormatRow row);
std::unique_ptr<ImageReader> MakeExrReader(FormatRow row);
std::unique_ptr<ImageReader> MakePfmReader(FormatRow row);
std::unique_ptr<ImageReader> MakeRadianceReader(FormatRow row);
// Through Qt's image plug-ins, in a child (QtPluginReader.h).
std::unique_ptr<ImageReader> MakeCurReader(FormatRow row);
std::unique_ptr<ImageReader> MakeWbmpReader(FormatRow row);
// Through the other libraries of libsvcodecs, in a child (Codecs.h).
std::unique_ptr<ImageReader> MakeJxlReader(FormatRow row);
std::unique_ptr<ImageReader> MakeHdPhotoReader(FormatRow row);
std::unique_ptr<ImageReader> MakeWmfReader(FormatRow row);
std::unique_ptr<ImageReader> MakeEmfReader(FormatRow row);
std::unique_ptr<ImageReader> MakeAviReader(FormatRow row);
std::unique_ptr<ImageReader> MakeMpegReader(FormatRow row);
std::unique_ptr<ImageReader> MakeWmvReader(FormatRow row);

} // namespace readers
