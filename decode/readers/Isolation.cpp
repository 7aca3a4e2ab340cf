#include "Isolation.h"

#include "../MemoryBudget.h"
#include "../Progress.h"
#include "Codecs.h"
#include "ReaderSupport.h"

#include <algorithm>
#include <cstring>

namespace readers {

namespace {

int ChannelsOf(TIEPixelFormat pf, bool alpha) {
    const int colour = pf == TIEPixelFormat::ie24RGB ? 3 : pf == TIEPixelFormat::ie32RGB ? 4 : 1;
    return colour + (alpha ? 1 : 0);
}

} // namespace

void RowSink::Begin(const std::string& format, int width, int height, TIEPixelFormat pf, bool alpha,
                    const std::array<TRGB24, 256>& palette) {
    CheckImageBudget(format, width, height, ChannelsOf(pf, alpha));
    bmp_.Allocate(width, height, pf);
    if (alpha) bmp_.AddAlphaChannel();
    if (pf == TIEPixelFormat::ie8p) bmp_.Palette() = palette;
    rowBytes_ = (size_t(width) * size_t(BitsPerPixel(pf)) + 7) / 8;
    sent_ = 0;
    begun_ = true;
}

void RowSink::BeginPrecise(const std::string& format, TSampleDepth depth, int channels) {
    CheckPreciseBudget(format, bmp_.Width(), bmp_.Height(),
                       ChannelsOf(bmp_.PixelFormat(), bmp_.HasAlphaChannel()) +
                           channels * int(SampleBytes(depth)));
    bmp_.AddPrecise(depth, channels);
}

void RowSink::PreciseRows(int count, const uint8_t* samples, size_t stride) {
    count = std::min(count, bmp_.Height() - sent_);
    if (!begun_ || !bmp_.HasPrecise()) return;
    for (int y = 0; y < count; ++y)
        std::memcpy(bmp_.PreciseRow(sent_ + y), samples + size_t(y) * stride,
                    bmp_.PreciseRowBytes());
}

void RowSink::Rows(int count, const uint8_t* pixels, size_t stride, const uint8_t* alpha,
                   size_t alphaStride) {
    count = std::min(count, bmp_.Height() - sent_);
    if (!begun_ || count <= 0) return;
    const bool withAlpha = bmp_.HasAlphaChannel() && alpha;
    for (int y = 0; y < count; ++y) {
        std::memcpy(bmp_.ScanLine(sent_ + y), pixels + size_t(y) * stride, rowBytes_);
        if (withAlpha)
            std::memcpy(bmp_.AlphaScanLine(sent_ + y), alpha + size_t(y) * alphaStride,
                        size_t(bmp_.Width()));
    }
    sent_ += count;
    ReportRows(sent_, bmp_.Height());
}

void RowSink::Send(const std::string& format, const TIEBitmap& bmp) {
    Begin(format, bmp.Width(), bmp.Height(), bmp.PixelFormat(), bmp.HasAlphaChannel(),
          bmp.Palette());
    if (!bmp.HasPixels()) return;
    Rows(bmp.Height(), bmp.ScanLine(0), bmp.RowLen(),
         bmp.HasAlphaChannel() ? bmp.AlphaScanLine(0) : nullptr, size_t(bmp.Width()));
}

uint32_t DecodeThroughSink(const std::string& format, const std::function<void(RowSink&)>& decode,
                           TIEBitmap& out, std::pair<int, int>* fullSize) {
    TIEBitmap bmp;
    RowSink sink(bmp);
    // What the libraries throw besides our errors is their failure on this file.
    try {
        decode(sink);
    } catch (const EIEError&) {
        throw;
    } catch (const ENotMyFormat&) {
        throw;
    } catch (const EAbort&) {
        throw;
    } catch (const ENeedsCodecs&) {
        throw;
    } catch (const std::bad_alloc&) {
        ThrowCorrupt(format, "decoding it needed more memory than this computer allows");
    } catch (...) {
        ThrowCorrupt(format, "its data made the decoder fail");
    }
    if (!sink.Begun()) ThrowCorrupt(format, "the decoder gave no image");
    if (sink.RowsSent() != bmp.Height())
        ThrowCorrupt(format,
                     "the decoder gave only " + std::to_string(sink.RowsSent()) + " of its rows");
    out = std::move(bmp);
    if (fullSize) *fullSize = sink.FullSize();
    return sink.Note();
}

} // namespace readers
