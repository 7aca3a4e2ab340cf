// JPEG: libjpeg-turbo for sequential files, OpenImageIO's plug-in for the rest (OiioReader.h),
// both in the decoder child. The library reports errors through error_exit,
// which must not return, so it longjmps: each call into the library happens in a function
// below marked "setjmp", which holds nothing with a destructor. jpeg_destroy_decompress in
// Decode frees what the library allocated, on every path.

#include "Jpeg.h"

#include "../ColourProfile.h"
#include "../MemoryBudget.h"
#include "../Orientation.h"
#include "../Progress.h"
#include "Metadata.h"
#include "OiioReader.h"
#include "ReaderSupport.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

namespace readers {

namespace {

const std::string kFormat = "JPEG";

// What Decode, the setjmp functions and the library's callbacks share.
struct Job {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    std::jmp_buf jump{};
    // The first message of the library, warning or error: after a warning about data that
    // ends early, the error that follows names only its consequence.
    char message[JMSG_LENGTH_MAX] = {};
    // What the file says about its pixels, from its APP1 and APP2 segments.
    int orientation = 0;
    JOCTET* icc = nullptr; // malloc'd by the library's ICC reader; freed in Decode
    unsigned int iccSize = 0;
    bool cmyk = false;     // four components decoded as CMYK, to go through the profile
    bool inverted = false; // with Adobe's marker, whose CMYK samples are stored inverted
};
static_assert(std::is_trivially_destructible_v<Job>);

Job& JobOf(j_common_ptr c) {
    return *static_cast<Job*>(c->client_data);
}

[[noreturn]] void OnError(j_common_ptr c) {
    Job& j = JobOf(c);
    if (!j.message[0]) (*c->err->format_message)(c, j.message);
    std::longjmp(j.jump, 1);
}

// Warnings do not stop the decoding: damaged or missing data decodes as the library makes of
// it.
void OnMessage(j_common_ptr c, int level) {
    Job& j = JobOf(c);
    if (level < 0 && !j.message[0]) (*c->err->format_message)(c, j.message);
}

void OnOutput(j_common_ptr) {}

enum class Start { Failed, Ready, NotHere };

// setjmp
Start ReadHeader(Job& j, std::FILE* file, std::span<const uint8_t> bytes, bool anyScan) {
    if (setjmp(j.jump)) return Start::Failed;
    jpeg_create_decompress(&j.cinfo);
    // Only progressive images need memory of the whole image's size; they are not decoded
    // here, so this is a backstop.
    j.cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(ImageMemoryBudget(), LONG_MAX));
    if (file)
        jpeg_stdio_src(&j.cinfo, file);
    else
        jpeg_mem_src(&j.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&j.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&j.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&j.cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = j.cinfo.marker_list; m && !j.orientation; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            j.orientation = App1Orientation({m->data, size_t(m->data_length)});
    // Chunks in their sequence numbers' order; a set with one missing or repeated is none.
    if (!jpeg_read_icc_profile(&j.cinfo, &j.icc, &j.iccSize)) j.iccSize = 0;
    const J_COLOR_SPACE space = j.cinfo.jpeg_color_space;
    const int n = j.cinfo.num_components;
    if (j.cinfo.progressive_mode && !anyScan) return Start::NotHere;
    if (space == JCS_GRAYSCALE && n == 1) {
        j.cinfo.out_color_space = JCS_GRAYSCALE;
    } else if ((space == JCS_YCbCr || space == JCS_RGB) && n == 3) {
        j.cinfo.out_color_space = JCS_EXT_BGR;
    } else if ((space == JCS_CMYK || space == JCS_YCCK) && n == 4 && j.iccSize > 0) {
        // The library turns YCCK into CMYK; the profile does the rest.
        j.cinfo.out_color_space = JCS_CMYK;
        j.cmyk = true;
        j.inverted = j.cinfo.saw_Adobe_marker;
    } else {
        return Start::NotHere;
    }
    return Start::Ready;
}

// setjmp
bool StartImage(Job& j) {
    if (setjmp(j.jump)) return false;
    jpeg_start_decompress(&j.cinfo);
    return true;
}

// setjmp. With a CMYK transform the rows go one at a time through scratch and the profile.
// final: the bitmap the rows belong to, when their pixels are final as decoded (else null).
bool ReadRows(Job& j, JSAMPARRAY rows, const SrgbTransform* cmyk, JSAMPLE* scratch,
              const TIEBitmap* final) {
    if (setjmp(j.jump)) return false;
    while (j.cinfo.output_scanline < j.cinfo.output_height) {
        const JDIMENSION at = j.cinfo.output_scanline;
        // Rows reported (and cancellation checked) every 64: this frame holds nothing that an
        // EAbort would have to destroy.
        ReportRows(at, j.cinfo.output_height);
        // The sources here never suspend, so every call gives rows; a stall would be a bug.
        if (jpeg_read_scanlines(&j.cinfo, cmyk ? &scratch : rows + at,
                                cmyk ? 1 : std::min(j.cinfo.output_height - at, 64u)) == 0) {
            std::snprintf(j.message, sizeof j.message, "the decoder stopped at row %u", at);
            return false;
        }
        if (cmyk) cmyk->Convert(scratch, rows[at], j.cinfo.output_width);
        if (final) ReportFinalRows(final, int(j.cinfo.output_scanline));
    }
    // Not jpeg_finish_decompress: what follows the image (its end marker, trailing bytes)
    // does not matter.
    return true;
}

[[noreturn]] void ThrowLibraryError(const Job& j) {
    ThrowDecoderMessage(kFormat, j.message);
}

// The largest reduction (1/8, 1/4, 1/2, none) whose result still has at least the pixels
// minimum asks of the upright image. The library rounds a scaled side up.
int ScaleDenominator(const Job& j, const JpegMinimumSize& minimum) {
    if (!minimum) return 1;
    const bool swap = SwapsSides(j.orientation);
    const int w = int(j.cinfo.image_width), h = int(j.cinfo.image_height);
    const auto [needW, needH] = swap ? minimum(h, w) : minimum(w, h);
    const int needX = swap ? needH : needW, needY = swap ? needW : needH;
    for (int d : {8, 4, 2})
        if ((w + d - 1) / d >= needX && (h + d - 1) / d >= needY) return d;
    return 1;
}

bool Decode(std::FILE* file, std::span<const uint8_t> bytes, TIEBitmap& out, bool anyScan,
            const ShapeKnown& shapeKnown, const JpegMinimumSize& minimum = {},
            int* fullWidth = nullptr, int* fullHeight = nullptr);

// The EXIF thumbnail of the image whose header j has read, when it shows the whole picture
// (its sides in the image's proportions, to a pixel: no bars) at least minimum's size: decoded
// from memory, then the image's profile and orientation applied to it as to the image. A
// thumbnail that cannot be decoded is not there.
bool Thumbnail(const Job& j, const JpegMinimumSize& minimum, TIEBitmap& out, int& fullWidth,
               int& fullHeight) {
    std::span<const uint8_t> thumb;
    for (jpeg_saved_marker_ptr m = j.cinfo.marker_list; m && thumb.empty(); m = m->next)
        if (m->marker == JPEG_APP0 + 1) thumb = App1Thumbnail({m->data, size_t(m->data_length)});
    if (thumb.empty()) return false;
    TIEBitmap t;
    try {
        if (!Decode(nullptr, thumb, t, true, {})) return false;
    } catch (const ECorruptImage&) {
        return false;
    } catch (const EImageTooLarge&) {
        return false;
    }
    const int64_t w = j.cinfo.image_width, h = j.cinfo.image_height;
    if (std::abs(int64_t(t.Width()) * h - int64_t(t.Height()) * w) > std::max(w, h)) return false;
    const bool swap = SwapsSides(j.orientation);
    const int uprightW = int(swap ? h : w), uprightH = int(swap ? w : h);
    const auto [needW, needH] = minimum(uprightW, uprightH);
    if ((swap ? t.Height() : t.Width()) < needW || (swap ? t.Width() : t.Height()) < needH)
        return false;
    ApplyIccProfile(t, {j.icc, j.iccSize});
    ApplyOrientation(t, j.orientation);
    fullWidth = uprightW;
    fullHeight = uprightH;
    out = std::move(t);
    return true;
}

bool Decode(std::FILE* file, std::span<const uint8_t> bytes, TIEBitmap& out, bool anyScan,
            const ShapeKnown& shapeKnown, const JpegMinimumSize& minimum, int* fullWidth,
            int* fullHeight) {
    Job j;
    j.cinfo.err = jpeg_std_error(&j.err);
    j.err.error_exit = OnError;
    j.err.emit_message = OnMessage;
    j.err.output_message = OnOutput;
    j.cinfo.client_data = &j;
    struct Destroy {
        Job& j;
        ~Destroy() {
            jpeg_destroy_decompress(&j.cinfo);
            std::free(j.icc);
        }
    } destroy{j};

    const Start start = ReadHeader(j, file, bytes, anyScan);
    if (start == Start::Failed) ThrowLibraryError(j);
    // A preview's thumbnail serves whatever the image's own coding.
    if (minimum && fullWidth && fullHeight && Thumbnail(j, minimum, out, *fullWidth, *fullHeight))
        return true;
    if (start == Start::NotHere) return false;
    const std::span<const uint8_t> icc(j.icc, j.iccSize);
    // CMYK only with a profile Little CMS accepts; without one it is decoded elsewhere, as
    // before.
    SrgbTransform cmyk;
    if (j.cmyk) {
        cmyk = SrgbTransform(icc, j.inverted ? SampleLayout::CmykInverted : SampleLayout::Cmyk);
        if (!cmyk.Valid()) return false;
    }
    j.cinfo.scale_num = 1;
    j.cinfo.scale_denom = unsigned(ScaleDenominator(j, minimum));
    if (!StartImage(j)) ThrowLibraryError(j);
    const int channels = j.cmyk ? 3 : j.cinfo.output_components;
    CheckImageBudget(kFormat, j.cinfo.output_width, j.cinfo.output_height, channels);
    TIEBitmap bmp;
    const TRetractFinalRowsOnThrow retract;
    std::vector<JSAMPROW> rows;
    std::vector<JSAMPLE> scratch;
    try {
        bmp.Allocate(int(j.cinfo.output_width), int(j.cinfo.output_height),
                     channels == 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g);
        rows.resize(size_t(bmp.Height()));
        if (j.cmyk) scratch.resize(size_t(j.cinfo.output_width) * 4);
    } catch (const std::bad_alloc&) {
        ThrowCorrupt(kFormat, "decoding it needed more memory than this computer allows");
    }
    for (int y = 0; y < bmp.Height(); ++y)
        rows[size_t(y)] = bmp.ScanLine(y);
    if (shapeKnown) {
        const bool swap = SwapsSides(j.orientation);
        shapeKnown(swap ? bmp.Height() : bmp.Width(), swap ? bmp.Width() : bmp.Height(),
                   bmp.PixelFormat(), false);
    }
    // Neither a profile nor a turn follows: the rows are final as they are decoded.
    const bool final =
        !j.cmyk && icc.empty() && (!IsOrientation(j.orientation) || j.orientation == 1);
    if (!ReadRows(j, rows.data(), j.cmyk ? &cmyk : nullptr, scratch.data(), final ? &bmp : nullptr))
        ThrowLibraryError(j);
    if (!j.cmyk) ApplyIccProfile(bmp, icc);
    ApplyOrientation(bmp, j.orientation);
    const bool swap = SwapsSides(j.orientation);
    if (fullWidth) *fullWidth = int(swap ? j.cinfo.image_height : j.cinfo.image_width);
    if (fullHeight) *fullHeight = int(swap ? j.cinfo.image_width : j.cinfo.image_height);
    out = std::move(bmp);
    return true;
}

} // namespace

bool DecodeJpegScaled(std::FILE* file, TIEBitmap& out, const JpegMinimumSize& minimum,
                      int& fullWidth, int& fullHeight) {
    return Decode(file, {}, out, false, {}, minimum, &fullWidth, &fullHeight);
}

bool DecodeJpeg(std::FILE* file, TIEBitmap& out, bool progressive, const ShapeKnown& shapeKnown) {
    return Decode(file, {}, out, progressive, shapeKnown);
}

bool DecodeJpeg(std::span<const uint8_t> bytes, TIEBitmap& out, bool progressive,
                const ShapeKnown& shapeKnown) {
    return Decode(nullptr, bytes, out, progressive, shapeKnown);
}

namespace {

bool IsJpeg(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "\xFF\xD8\xFF");
}

// The frame header (SOFn), after segments that may be far longer than the head (EXIF with its
// thumbnail), so from the file. Some plug-ins allocate for a huge progressive image before we
// could check it.
ClaimedSize Claimed(const TImageSource& file) {
    uint64_t at = 0;
    uint8_t b[8];
    // The next n bytes into to: from the head while it has them.
    const auto get = [&](uint8_t* to, size_t n) {
        const bool ok = at + n <= file.head.size()
                            ? (std::copy_n(file.head.begin() + ptrdiff_t(at), n, to), true)
                            : ReadFileAt(file, at, to, n) == n;
        at += n;
        return ok;
    };
    if (!get(b, 2) || b[0] != 0xFF || b[1] != 0xD8) return {};
    for (int segments = 0; segments < 1024; ++segments) {
        if (!get(b, 2) || b[0] != 0xFF) return {};
        while (b[1] == 0xFF) // fill bytes
            if (!get(b + 1, 1)) return {};
        const uint8_t m = b[1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue; // no length
        if (m == 0xD9 || m == 0xDA) return {};               // image data before any frame
        if (!get(b, 2)) return {};
        const uint32_t length = Be16(std::span<const uint8_t>(b, 2), 0);
        if (length < 2) return {};
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (!get(b, 6)) return {};
            const std::span<const uint8_t> sof(b, 6); // precision, height, width, components
            if (Be16(sof, 1) == 0 || Be16(sof, 3) == 0) return {}; // height in a later DNL
            // Baseline and extended sequential; progressive frames are held whole.
            const bool sequential = m == 0xC0 || m == 0xC1 || m == 0xC9;
            return ClaimedSize{true, Be16(sof, 3), Be16(sof, 1), sof[5] >= 3 ? 3 : 1, sequential};
        }
        at += length - 2;
    }
    return {};
}

// In the child, for every JPEG the plug-in would read: libjpeg-turbo here as well, for all it
// reads (progressive files too), so that one reading gives every JPEG's profile and
// orientation, and CMYK goes through its profile.
bool SendJpeg(const TImageSource& file, const std::string& format, RowSink& sink) {
    const UniqueFile stream = OpenStream(file, format);
    TIEBitmap whole;
    const auto begin = [&](int w, int h, TIEPixelFormat pf, bool alpha) {
        sink.Begin(format, w, h, pf, alpha, {});
    };
    if (!DecodeJpeg(stream.get(), whole, true, begin)) return false;
    sink.Rows(whole.Height(), whole.ScanLine(0), whole.RowLen());
    return true;
}

OiioFormat Format() {
    OiioFormat f{"jpeg", IsJpeg};
    f.claimed = Claimed;
    f.meaning = OiioMeaning::Tags;
    f.childFirst = SendJpeg;
    return f;
}

class JpegReader : public OiioReader {
public:
    explicit JpegReader(FormatRow row) : OiioReader(std::move(row), Format()) {}

    // Sequential JPEGs decode with libjpeg-turbo itself straight into the bitmap (no second
    // copy of the image, no reordering of colours, no codecs library to load). Only once the
    // frame header's size has passed the budget, and not progressive files (the decoder would
    // hold the whole image); those, CMYK and other unusual JPEGs go to the plug-in.
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        if (!IsJpeg(file.head)) throw ENotMyFormat();
        const ClaimedSize claimed = CheckHeader(file);
        if (claimed.known && claimed.rowByRow) {
            TIEBitmap bmp;
            const UniqueFile stream = OpenStream(file, Name(), kDecoderStreamBuffer);
            if (DecodeJpeg(stream.get(), bmp)) {
                out = std::move(bmp);
                return;
            }
        }
        ReadChecked(file, claimed, out);
    }

    // Sequential JPEGs need neither the library nor its plug-in.
    bool UsesCodecs() const override { return false; }
    void Prepare(bool codecs) const override {
        if (codecs) OiioReader::Prepare(codecs);
    }

    // Its EXIF thumbnail or a scaled decode (DecodeJpegScaled), like the ordinary read of a
    // sequential JPEG.
    bool ReadReduced(const TImageSource& file, const MinimumSize& minimum, TIEBitmap& out,
                     int& fullWidth, int& fullHeight) const override {
        if (!IsJpeg(file.head)) return false;
        CheckHeader(file);
        const UniqueFile stream = OpenStream(file, Name());
        return DecodeJpegScaled(stream.get(), out, minimum, fullWidth, fullHeight);
    }
};

} // namespace

std::unique_ptr<ImageReader> MakeJpegReader(FormatRow row) {
    return std::make_unique<JpegReader>(std::move(row));
}

} // namespace readers
