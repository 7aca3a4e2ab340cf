// JPEG XL through libjxl. The library is new to this program and has not had a long fuzzing
// campaign here, so, like the OpenImageIO formats, it decodes in a child process
// (Isolation.h); the file is read whole in the child and the library fed from memory.

#include "readers/Jxl.h"
#include "ColourProfile.h"
#include "Exposure.h"
#include "MemoryBudget.h"
#include "PixelOps.h"
#include "Reads.h"
#include "readers/Isolation.h"
#include "readers/ReaderSupport.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <cstring>
#include <new>
#include <vector>

namespace readers {

namespace {

const std::string kFormat = "JPEG XL";

// Decides whether the samples can skip the ICC transform. Grey has no primaries, so they are
// compared only for colour.
bool IsSrgb(const JxlColorEncoding& c) {
    return c.color_space != JXL_COLOR_SPACE_UNKNOWN && c.color_space != JXL_COLOR_SPACE_XYB &&
           c.white_point == JXL_WHITE_POINT_D65 &&
           c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
           (c.color_space == JXL_COLOR_SPACE_GRAY || c.primaries == JXL_PRIMARIES_SRGB);
}

[[noreturn]] void Fail(const char* what) {
    ThrowCorrupt(kFormat, what);
}

// The decoded floats (n a pixel, the colours first) into bmp's pixels and alpha, as 8 bits,
// and its precise plane of depth.
void KeepDeep(const std::vector<uint8_t>& decoded, size_t n, int colours, bool alpha,
              TSampleDepth depth, TIEBitmap& bmp) {
    bmp.AddPrecise(depth, colours);
    const size_t w = size_t(bmp.Width());
    for (int y = 0; y < bmp.Height(); ++y) {
        const float* src = reinterpret_cast<const float*>(decoded.data()) + size_t(y) * w * n;
        uint8_t* dst = bmp.ScanLine(y);
        uint8_t* a = alpha ? bmp.AlphaScanLine(y) : nullptr;
        uint8_t* keep = bmp.PreciseRow(y);
        for (size_t x = 0; x < w; ++x, src += n) {
            for (int c = 0; c < colours; ++c) {
                // Blue, green, red in the pixels; red, green, blue in the samples.
                dst[colours == 3 ? x * 3 + size_t(2 - c) : x] = FloatTo8(src[c]);
                const size_t i = x * size_t(colours) + size_t(c);
                if (depth == TSampleDepth::f32) {
                    reinterpret_cast<float*>(keep)[i] = src[c];
                } else {
                    const float v = src[c] * 65535.0f + 0.5f;
                    reinterpret_cast<uint16_t*>(keep)[i] = !(v > 0.0f)     ? 0
                                                           : v >= 65535.0f ? 65535
                                                                           : uint16_t(v);
                }
            }
            if (a) a[x] = FloatTo8(src[colours]);
        }
    }
}

} // namespace

namespace {

// One decoding, event by event of the library's.
class TJxlRead {
public:
    explicit TJxlRead(JxlDecoder* dec) : dec_(dec) {}

    void BasicInfo(const ShapeKnown& shapeKnown) {
        if (JxlDecoderGetBasicInfo(dec_, &info_) != JXL_DEC_SUCCESS)
            Fail("its header could not be read");
        const bool turned = info_.orientation >= JXL_ORIENT_TRANSPOSE;
        const int64_t iw = turned ? info_.ysize : info_.xsize;
        const int64_t ih = turned ? info_.xsize : info_.ysize;
        colours_ = info_.num_color_channels >= 3 ? 3 : 1;
        alpha_ = info_.alpha_bits > 0;
        const int channels = colours_ + (alpha_ ? 1 : 0);
        if (info_.bits_per_sample > 8 && KeepPrecise())
            depth_ = info_.exponent_bits_per_sample > 0 ? TSampleDepth::f32 : TSampleDepth::d16;
        if (depth_ == TSampleDepth::d8) {
            CheckImageBudget(kFormat, iw, ih, channels);
        } else {
            // The decoded floats, the pixels and the kept samples.
            CheckPreciseBudget(kFormat, iw, ih,
                               4 * channels + channels + colours_ * int(SampleBytes(depth_)));
            format_.data_type = JXL_TYPE_FLOAT;
        }
        w_ = int(iw);
        h_ = int(ih);
        format_.num_channels = uint32_t(channels);
        if (shapeKnown)
            shapeKnown(w_, h_, colours_ == 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g,
                       alpha_);
    }

    void ColourEncoding() {
        // Asked for sRGB, the library converts images it stores in its own (XYB) space; for
        // the others it declines and gives their own description.
        JxlColorEncoding srgb{};
        srgb.color_space = colours_ == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
        srgb.white_point = JXL_WHITE_POINT_D65;
        srgb.primaries = JXL_PRIMARIES_SRGB;
        srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
        srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
        JxlDecoderSetPreferredColorProfile(dec_, &srgb);
        JxlColorEncoding enc{};
        const bool named =
            JxlDecoderGetColorAsEncodedProfile(dec_, &format_, JXL_COLOR_PROFILE_TARGET_DATA,
                                               &enc) == JXL_DEC_SUCCESS;
        size_t size = 0;
        if ((named && IsSrgb(enc)) ||
            JxlDecoderGetICCProfileSize(dec_, &format_, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
                JXL_DEC_SUCCESS ||
            size == 0 || size > (size_t(16) << 20))
            return;
        icc_.resize(size);
        if (JxlDecoderGetColorAsICCProfile(dec_, &format_, JXL_COLOR_PROFILE_TARGET_DATA,
                                           icc_.data(), icc_.size()) == JXL_DEC_SUCCESS)
            profile_ = SrgbTransform(icc_, colours_ == 3 ? SampleLayout::Bgr : SampleLayout::Grey);
        else
            icc_.clear();
    }

    void OutBuffer() {
        size_t size = 0;
        const size_t sampleBytes = format_.data_type == JXL_TYPE_FLOAT ? 4 : 1;
        if (JxlDecoderImageOutBufferSize(dec_, &format_, &size) != JXL_DEC_SUCCESS ||
            size != size_t(w_) * size_t(h_) * format_.num_channels * sampleBytes)
            Fail("its image does not have the size its header gives");
        try {
            samples_.resize(size);
        } catch (const std::bad_alloc&) {
            Fail("decoding it needed more memory than this computer allows");
        }
        if (JxlDecoderSetImageOutBuffer(dec_, &format_, samples_.data(), size) != JXL_DEC_SUCCESS)
            Fail("its image could not be decoded");
    }

    // The decoded image as the bitmap, through its profile.
    void Finish(TIEBitmap& out) {
        if (samples_.empty()) Fail("it holds no image");
        TIEBitmap bmp(w_, h_, colours_ == 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g);
        if (alpha_) bmp.AddAlphaChannel();
        const size_t n = format_.num_channels;
        if (depth_ != TSampleDepth::d8) {
            KeepDeep(samples_, n, colours_, alpha_, depth_, bmp);
            samples_ = {};
            // The samples through the profile at their precision; float ones make the pixels
            // again after it, as an exposure of 0 does, so that both round alike.
            if (!icc_.empty()) profile_.Apply(bmp);
            if (ApplyIccProfilePrecise(bmp, icc_) && depth_ == TSampleDepth::f32) Expose(bmp, 0);
            out = std::move(bmp);
            return;
        }
        for (int y = 0; y < h_; ++y) {
            const uint8_t* src = samples_.data() + size_t(y) * size_t(w_) * n;
            uint8_t* dst = bmp.ScanLine(y);
            uint8_t* a = alpha_ ? bmp.AlphaScanLine(y) : nullptr;
            if (colours_ == 3) {
                SwapRedBlue(src, n, dst, size_t(w_), a);
                continue;
            }
            for (size_t x = 0; x < size_t(w_); ++x, src += n) {
                dst[x] = src[0];
                if (a) a[x] = src[1];
            }
        }
        samples_ = {};
        profile_.Apply(bmp);
        out = std::move(bmp);
    }

private:
    JxlDecoder* dec_;
    JxlBasicInfo info_{};
    JxlPixelFormat format_{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    SrgbTransform profile_;
    std::vector<uint8_t> icc_;
    std::vector<uint8_t> samples_;
    int w_ = 0, h_ = 0, colours_ = 1;
    bool alpha_ = false;
    // More than 8 bits a sample: decoded as float, kept as 16-bit levels (integer samples) or
    // float (float samples) beside the 8-bit picture, which is made of the same floats as the
    // library makes its 8 bits (v x 255 rounded half up, clipped).
    TSampleDepth depth_ = TSampleDepth::d8;
};

} // namespace

void DecodeJxl(std::span<const uint8_t> bytes, TIEBitmap& out, const ShapeKnown& shapeKnown) {
    if (!IsJxl(bytes)) throw ENotMyFormat();
    const JxlDecoderPtr dec = JxlDecoderMake(nullptr);
    if (!dec) Fail("its decoder could not be made");
    if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                 JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        Fail("its decoder could not be set up");
    // Upright (the library's default, said so that it stays so) and colours not multiplied by
    // alpha.
    JxlDecoderSetKeepOrientation(dec.get(), JXL_FALSE);
    JxlDecoderSetUnpremultiplyAlpha(dec.get(), JXL_TRUE);
    JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
    JxlDecoderCloseInput(dec.get());
    TJxlRead read(dec.get());
    while (true) {
        const JxlDecoderStatus st = JxlDecoderProcessInput(dec.get());
        if (st == JXL_DEC_ERROR) Fail("the decoder could not read it");
        if (st == JXL_DEC_NEED_MORE_INPUT) Fail("the file ends before the image does");
        if (st == JXL_DEC_BASIC_INFO)
            read.BasicInfo(shapeKnown);
        else if (st == JXL_DEC_COLOR_ENCODING)
            read.ColourEncoding();
        else if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER)
            read.OutBuffer();
        else if (st == JXL_DEC_FULL_IMAGE)
            break; // the first frame is all this program shows
        else if (st == JXL_DEC_SUCCESS)
            Fail("it holds no image");
    }
    read.Finish(out);
}

void ReadJxl(const TImageSource& file, TIEBitmap& out) {
    TIEBitmap bmp;
    DecodeThroughSink(
        kFormat,
        [&](RowSink& sink) {
            const std::vector<uint8_t> bytes = ReadWhole(file, size_t(file.size));
            TIEBitmap whole;
            DecodeJxl(bytes, whole, [&](int w, int h, TIEPixelFormat pf, bool alpha) {
                sink.Begin(kFormat, w, h, pf, alpha, {});
            });
            if (whole.HasPrecise()) {
                sink.BeginPrecise(kFormat, whole.SampleDepth(), whole.PreciseChannels());
                sink.PreciseRows(whole.Height(), whole.PreciseRow(0), whole.PreciseRowBytes());
            }
            sink.Rows(whole.Height(), whole.ScanLine(0), whole.RowLen(),
                      whole.HasAlphaChannel() ? whole.AlphaScanLine(0) : nullptr,
                      size_t(whole.Width()));
        },
        bmp);
    out = std::move(bmp);
}

} // namespace readers
