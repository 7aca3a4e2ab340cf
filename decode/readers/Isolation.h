#pragma once
// Decoders that cannot be trusted with damaged files (libraries that crash, abort, loop or
// allocate without bound on some inputs: jxrlib, libwmf, libemf2svg, FFmpeg and most of
// OpenImageIO's plug-ins) run in a child process of their own. A crash, an
// abort or a hang of the child becomes ECorruptImage, so the viewer stays up; what the library
// prints goes to /dev/null.
//
// Decoders that report no progress run here as well (Qt's image plug-ins), so that a Cancel
// stops them: the parent waits for the child's records in short polls, and once the current
// progress of its thread (Progress.h) is cancelled, DecodeIsolated kills the child and throws
// EAbort within a tenth of a second, whatever the child was doing. Nothing of the decode is
// left behind: no thread, no memory, no output.
//
// The child inherits the caller's descriptors: it reads the file the loader opened
// (Registry.h: TImageSource), and opens no file by its name but where a library insists (four
// of OpenImageIO's plug-ins: codecs/Oiio.cpp).
//
// The child is forked from the caller: the work it runs must touch the caller's state only to
// read it, and use of Qt there is limited to drawing into a QImage on the calling thread (the
// EMF reader's SVG) and to reading with a QImageReader the parent has made ready (its plug-in
// loaded): Qt's locks may be held by another thread at the fork, and should the work wait on
// one, the time limit ends the child like any other hang.

#include "../IEBitmap.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace readers {

// Time a child gets: kChildTime to read the header and begin, then as long again plus
// kChildNanosPerPixel for each pixel of the image it announced.
constexpr std::chrono::milliseconds kChildTime = std::chrono::seconds(10);
constexpr int kChildNanosPerPixel = 100;

// Where the work in the child sends its image, row by row, so that neither process holds a
// second copy of the whole image.
class RowSink {
public:
    explicit RowSink(int fd) : fd_(fd) {}
    // Once, before any row: the image's shape (palette used for ie8p only). Checks the memory
    // budget (format names the source): throws EImageTooLarge or ECorruptImage.
    void Begin(const std::string& format, int width, int height, TIEPixelFormat pf, bool alpha,
               const std::array<TRGB24, 256>& palette);
    // The next count rows, in order from the top: RowBytes() bytes of pixels each, stride
    // apart; and, when the image has alpha, width bytes each, alphaStride apart.
    void Rows(int count, const uint8_t* pixels, size_t stride, const uint8_t* alpha = nullptr,
              size_t alphaStride = 0);
    // Begin, then every row of bmp.
    void Send(const std::string& format, const TIEBitmap& bmp);
    // Pixel bytes of one row: (width x bits per pixel + 7) / 8.
    size_t RowBytes() const { return rowBytes_; }
    // A value for the caller of DecodeIsolated (what the decoder learnt about the source).
    void SetNote(uint32_t note) { note_ = note; }
    uint32_t Note() const { return note_; }
    // When the image sent is a reduction (a preview's thumbnail): the whole image's size.
    void SetFullSize(int width, int height) { fullSize_ = {width, height}; }
    std::pair<int, int> FullSize() const { return fullSize_; }

private:
    int fd_;
    uint32_t note_ = 0;
    std::pair<int, int> fullSize_{0, 0};
    int width_ = 0, height_ = 0, sent_ = 0;
    bool alpha_ = false;
    size_t rowBytes_ = 0;
};

// Runs decode in a forked child and rebuilds in out the image it sends, after checking its
// shape against the memory budget. ENotMyFormat and the EIEError kinds that decode throws are
// rethrown here as the same kind with the same message. Anything else (a crash, an abort, a
// run past the time limit, a short image) is ECorruptImage naming format. out is written only
// on success. Returns the sink's note; fullSize, when given, gets the sink's full size ({0, 0}
// when the decode set none). Throws EAbort when the current progress of the calling thread is
// cancelled before the child has finished.
uint32_t DecodeIsolated(const std::string& format, const std::function<void(RowSink&)>& decode,
                        TIEBitmap& out, std::chrono::milliseconds time = kChildTime,
                        std::pair<int, int>* fullSize = nullptr);

} // namespace readers
