#pragma once
// Every read of a file's content runs in a decoder child: a program of its own, sandboxed,
// that reads one file and ends (sandbox/Launcher.h, sandbox/Child.h). A crash, an abort, a
// hang or a breach of its sandbox becomes ECorruptImage, so the viewer stays up; what the
// libraries print goes to /dev/null.
//
// Here: the decoders built on libraries that deliver a picture in pieces (OpenImageIO's
// plug-ins, jxrlib, libwmf, libemf2svg, FFmpeg, Qt's plug-ins) give it to a RowSink, which
// checks its shape against the memory budget and writes its rows into the bitmap the read
// returns. They run wherever the reader runs: in the decoder child, or in the process of a
// fuzzer or a test that calls a reader itself.

#include "../IEBitmap.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace readers {

// Time a decoder child gets: kChildTime to read the header and begin, then as long again plus
// kChildNanosPerPixel for each byte of pixels it is given (sandbox/Launcher.h).
constexpr std::chrono::milliseconds kChildTime = std::chrono::seconds(10);
constexpr int kChildNanosPerPixel = 100;

// Where a decoder puts its image, row by row.
class RowSink {
public:
    explicit RowSink(TIEBitmap& bmp) : bmp_(bmp) {}
    // Once, before any row: the image's shape (palette used for ie8p only). Checks the memory
    // budget (format names the source): throws EImageTooLarge or ECorruptImage.
    void Begin(const std::string& format, int width, int height, TIEPixelFormat pf, bool alpha,
               const std::array<TRGB24, 256>& palette);
    // The next count rows, in order from the top: RowBytes() bytes of pixels each, stride
    // apart; and, when the image has alpha, width bytes each, alphaStride apart. Rows past the
    // image's last are dropped. Reports the rows done (ReportRows).
    void Rows(int count, const uint8_t* pixels, size_t stride, const uint8_t* alpha = nullptr,
              size_t alphaStride = 0);
    // After Begin, for an image whose samples are kept at their precision (IEBitmap.h): adds
    // the precise plane, the budget checked for it as well.
    void BeginPrecise(const std::string& format, TSampleDepth depth, int channels);
    // The precise samples of the next count rows (PreciseRowBytes() each, stride apart), sent
    // before Rows sends those rows' pixels.
    void PreciseRows(int count, const uint8_t* samples, size_t stride);
    size_t PreciseRowBytes() const { return bmp_.PreciseRowBytes(); }
    // Begin, then every row of bmp.
    void Send(const std::string& format, const TIEBitmap& bmp);
    // Pixel bytes of one row: (width x bits per pixel + 7) / 8.
    size_t RowBytes() const { return rowBytes_; }
    // A value for the caller of DecodeThroughSink (what the decoder learnt about the source).
    void SetNote(uint32_t note) { note_ = note; }
    uint32_t Note() const { return note_; }
    // When the image sent is a reduction (a preview's thumbnail): the whole image's size.
    void SetFullSize(int width, int height) { fullSize_ = {width, height}; }
    std::pair<int, int> FullSize() const { return fullSize_; }
    bool Begun() const { return begun_; }
    int RowsSent() const { return sent_; }

private:
    TIEBitmap& bmp_;
    uint32_t note_ = 0;
    std::pair<int, int> fullSize_{0, 0};
    int sent_ = 0;
    bool begun_ = false;
    size_t rowBytes_ = 0;
};

// Runs decode with a sink and gives the image it sent in out. ECorruptImage naming format when
// decode returns having sent no image or fewer rows than it announced, or fails in another way
// than by our errors (EIEError, ENotMyFormat, EAbort, ENeedsCodecs), which go through: a failed
// allocation ("decoding it needed more memory than this computer allows"), anything else a
// library threw ("its data made the decoder fail"). out is written only on success. Returns the
// sink's note; fullSize, when given, gets the sink's full size ({0, 0} when the decode set none).
uint32_t DecodeThroughSink(const std::string& format, const std::function<void(RowSink&)>& decode,
                           TIEBitmap& out, std::pair<int, int>* fullSize = nullptr);

} // namespace readers
