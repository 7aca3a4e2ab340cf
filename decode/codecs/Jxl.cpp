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

    JxlBasicInfo info{};
    JxlPixelFormat format{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    SrgbTransform profile;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> samples;
    int w = 0, h = 0, colours = 1;
    bool alpha = false;
    // More than 8 bits a sample: decoded as float, kept as 16-bit levels (integer samples) or
    // float (float samples) beside the 8-bit picture, which is made of the same floats as the
    // library makes its 8 bits (v x 255 rounded half up, clipped).
    TSampleDepth depth = TSampleDepth::d8;
    while (true) {
        const JxlDecoderStatus st = JxlDecoderProcessInput(dec.get());
        if (st == JXL_DEC_ERROR) Fail("the decoder could not read it");
        if (st == JXL_DEC_NEED_MORE_INPUT) Fail("the file ends before the image does");
        if (st == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
                Fail("its header could not be read");
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const int64_t iw = turned ? info.ysize : info.xsize;
            const int64_t ih = turned ? info.xsize : info.ysize;
            colours = info.num_color_channels >= 3 ? 3 : 1;
            alpha = info.alpha_bits > 0;
            const int channels = colours + (alpha ? 1 : 0);
            if (info.bits_per_sample > 8 && KeepPrecise())
                depth = info.exponent_bits_per_sample > 0 ? TSampleDepth::f32 : TSampleDepth::d16;
            if (depth == TSampleDepth::d8) {
                CheckImageBudget(kFormat, iw, ih, channels);
            } else {
                // The decoded floats, the pixels and the kept samples.
                CheckPreciseBudget(kFormat, iw, ih,
                                   4 * channels + channels + colours * int(SampleBytes(depth)));
                format.data_type = JXL_TYPE_FLOAT;
            }
            w = int(iw);
            h = int(ih);
            format.num_channels = uint32_t(channels);
            if (shapeKnown)
                shapeKnown(w, h, colours == 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g,
                           alpha);
        } else if (st == JXL_DEC_COLOR_ENCODING) {
            // Asked for sRGB, the library converts images it stores in its own (XYB) space;
            // for the others it declines and gives their own description.
            JxlColorEncoding srgb{};
            srgb.color_space = colours == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
            srgb.white_point = JXL_WHITE_POINT_D65;
            srgb.primaries = JXL_PRIMARIES_SRGB;
            srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
            srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
            JxlDecoderSetPreferredColorProfile(dec.get(), &srgb);
            JxlColorEncoding enc{};
            const bool named = JxlDecoderGetColorAsEncodedProfile(dec.get(), &format,
                                                                  JXL_COLOR_PROFILE_TARGET_DATA,
                                                                  &enc) == JXL_DEC_SUCCESS;
            size_t size = 0;
            if (!(named && IsSrgb(enc)) &&
                JxlDecoderGetICCProfileSize(dec.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA,
                                            &size) == JXL_DEC_SUCCESS &&
                size > 0 && size <= (size_t(16) << 20)) {
                icc.resize(size);
                if (JxlDecoderGetColorAsICCProfile(dec.get(), &format,
                                                   JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                                   icc.size()) == JXL_DEC_SUCCESS)
                    profile =
                        SrgbTransform(icc, colours == 3 ? SampleLayout::Bgr : SampleLayout::Grey);
                else
                    icc.clear();
            }
        } else if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            const size_t sampleBytes = format.data_type == JXL_TYPE_FLOAT ? 4 : 1;
            if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS ||
                size != size_t(w) * size_t(h) * format.num_channels * sampleBytes)
                Fail("its image does not have the size its header gives");
            try {
                samples.resize(size);
            } catch (const std::bad_alloc&) {
                Fail("decoding it needed more memory than this computer allows");
            }
            if (JxlDecoderSetImageOutBuffer(dec.get(), &format, samples.data(), size) !=
                JXL_DEC_SUCCESS)
                Fail("its image could not be decoded");
        } else if (st == JXL_DEC_FULL_IMAGE) {
            break; // the first frame is all this program shows
        } else if (st == JXL_DEC_SUCCESS) {
            Fail("it holds no image");
        }
    }
    if (samples.empty()) Fail("it holds no image");

    TIEBitmap bmp(w, h, colours == 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g);
    if (alpha) bmp.AddAlphaChannel();
    const size_t n = format.num_channels;
    if (depth != TSampleDepth::d8) {
        KeepDeep(samples, n, colours, alpha, depth, bmp);
        samples = {};
        // The samples through the profile at their precision; float ones make the pixels again
        // after it, as an exposure of 0 does, so that both round alike.
        if (!icc.empty()) profile.Apply(bmp);
        if (ApplyIccProfilePrecise(bmp, icc) && depth == TSampleDepth::f32) Expose(bmp, 0);
        out = std::move(bmp);
        return;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = samples.data() + size_t(y) * size_t(w) * n;
        uint8_t* dst = bmp.ScanLine(y);
        uint8_t* a = alpha ? bmp.AlphaScanLine(y) : nullptr;
        if (colours == 3) {
            SwapRedBlue(src, n, dst, size_t(w), a);
            continue;
        }
        for (size_t x = 0; x < size_t(w); ++x, src += n) {
            dst[x] = src[0];
            if (a) a[x] = src[1];
        }
    }
    samples = {};
    profile.Apply(bmp);
    out = std::move(bmp);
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
