// PNG through libpng (in the decoder child, like every read). libpng reports every error by
// longjmp, so each call into it happens in a function below marked "setjmp": such a function holds
// nothing with a destructor, nor do the callbacks libpng jumps out of. What libpng allocated is
// freed by png_destroy_read_struct in Decode, on every path.

#include "Png.h"

#include "../ColourProfile.h"
#include "../MemoryBudget.h"
#include "../Orientation.h"
#include "../Progress.h"
#include "Metadata.h"
#include "PngRows.h"
#include "ReaderSupport.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace readers {

namespace {

const std::string kFormat = "PNG";
// The signature and the IHDR chunk, which must come first.
constexpr size_t kPrefixBytes = 33;
// As CheckImageBudget allows; libpng's own default stops at 1000000.
constexpr png_uint_32 kMaxSide = png_uint_32(1) << 24;

// What Decode, the setjmp functions and libpng's callbacks share.
struct Job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // The source: a file, or bytes in memory.
    std::FILE* file = nullptr;
    const uint8_t* bytes = nullptr;
    size_t size = 0, pos = 0;
    // Read before libpng starts, to check the header; handed to libpng first.
    uint8_t prefix[kPrefixBytes] = {};
    size_t prefixSize = 0, prefixPos = 0;
    // The last 8 bytes libpng was given: after png_read_info, the first IDAT chunk's header.
    uint8_t last[8] = {};
    char message[256] = {};
};
static_assert(std::is_trivially_destructible_v<Job>);

size_t Take(Job& j, uint8_t* to, size_t n) {
    size_t got = 0;
    if (j.prefixPos < j.prefixSize) {
        got = std::min(n, j.prefixSize - j.prefixPos);
        std::memcpy(to, j.prefix + j.prefixPos, got);
        j.prefixPos += got;
    }
    if (got == n) return got;
    if (j.file) return got + std::fread(to + got, 1, n - got, j.file);
    const size_t k = std::min(n - got, j.size - j.pos);
    if (k > 0) std::memcpy(to + got, j.bytes + j.pos, k);
    j.pos += k;
    return got + k;
}

void ReadData(png_structp png, png_bytep to, size_t n) {
    Job& j = *static_cast<Job*>(png_get_io_ptr(png));
    if (Take(j, to, n) == n) {
        const size_t k = std::min<size_t>(n, 8);
        std::memmove(j.last, j.last + k, 8 - k);
        std::memcpy(j.last + 8 - k, to + n - k, k);
        return;
    }
    png_error(png, j.file && std::ferror(j.file) ? "reading the file failed"
                                                 : "the file ends before the image does");
}

// The size the header claims, from the signature and IHDR.
ClaimedSize Claimed(std::span<const uint8_t> h) {
    if (h.size() < 26 || !HasBytes(h, 12, "IHDR")) return {};
    static constexpr int kChannels[7] = {1, 1, 3, 1, 2, 1, 4}; // by colour type
    const uint8_t type = h[25];
    const int channels = type < 7 ? kChannels[type] : 1;
    ClaimedSize c{true, Be32(h, 16), Be32(h, 20), channels, h.size() > 28 && h[28] == 0};
    // Every pixel's bits (as stored: a palette index is one sample) come out of deflate, which
    // expands at most 1032 times; interlacing and filters only add bytes.
    c.leastFileBytes = 33 + CeilBytes(uint64_t(c.width), uint64_t(c.height),
                                      uint64_t(h[24]) * uint64_t(channels), 8 * 1033);
    return c;
}

// Bytes of the whole source, -1 when unknown.
int64_t SourceBytes(const Job& j) {
    if (!j.file) return int64_t(j.size);
    struct stat st {};
    return ::fstat(::fileno(j.file), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

void OnError(png_structp png, png_const_charp message) {
    Job& j = *static_cast<Job*>(png_get_error_ptr(png));
    std::snprintf(j.message, sizeof j.message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The decoded image as libpng delivers it: 8-bit samples, grey or blue, green, red, then
// alpha when there is one.
struct Shape {
    png_uint_32 width = 0, height = 0;
    int channels = 0; // 1 to 4
    bool interlaced = false;
    int depth = 0, colourType = 0; // as the file stores them
    bool sixteen = false;          // 16-bit samples, kept beside the pixels
    bool trns = false;
    bool oneBit = false; // 1-bit grey or palette in the file
    // How the pixels are meant, from the chunks before the image data. icc points into
    // libpng's memory, valid until the read struct is destroyed.
    png_bytep icc = nullptr;
    png_uint_32 iccSize = 0;
    bool srgb = false;
    bool hasGamma = false;
    double gamma = 0;
    bool hasChrm = false;
    Chromaticities chrm{};
    int orientation = 0;
};

// setjmp
bool ReadHeader(Job& j, Shape& s) {
    if (setjmp(png_jmpbuf(j.png))) return false;
    png_set_user_limits(j.png, kMaxSide, kMaxSide);
    // Nothing but the pixels and what says how they are meant matters here: every other
    // ancillary chunk except tRNS is skipped unread (its CRC is still checked, and a bad one
    // only warns).
    png_set_keep_unknown_chunks(j.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kMeaning[] = "iCCP\0sRGB\0gAMA\0cHRM\0eXIf";
    png_set_keep_unknown_chunks(j.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kMeaning, 5);
    png_read_info(j.png, j.info);
    // libpng fills gAMA and cHRM in from sRGB and iCCP as well, so the chunks' own presence
    // decides.
    if (png_get_valid(j.png, j.info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_get_iCCP(j.png, j.info, &name, &compression, &s.icc, &s.iccSize);
    }
    s.srgb = png_get_valid(j.png, j.info, PNG_INFO_sRGB) != 0;
    s.hasGamma =
        png_get_valid(j.png, j.info, PNG_INFO_gAMA) && png_get_gAMA(j.png, j.info, &s.gamma);
    Chromaticities& c = s.chrm;
    s.hasChrm = png_get_valid(j.png, j.info, PNG_INFO_cHRM) &&
                png_get_cHRM(j.png, j.info, &c.whiteX, &c.whiteY, &c.redX, &c.redY, &c.greenX,
                             &c.greenY, &c.blueX, &c.blueY);
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(j.png, j.info, &exifSize, &exif) && exif)
        s.orientation = ExifOrientation({exif, size_t(exifSize)});
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(j.png, j.info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    // Palette to colours, grey below 8 bits to 8, tRNS to alpha. 16 bits stay 16 where their
    // samples are kept, red, green, blue in the host's byte order (Place16 makes the 8-bit
    // pixels of them); else they are rounded to 8.
    png_set_expand(j.png);
    s.sixteen = depth == 16 && KeepPrecise();
    if (s.sixteen) {
        png_set_swap(j.png);
    } else {
        png_set_scale_16(j.png);
        png_set_bgr(j.png);
    }
    // Interlaced images are left to us: each pass's pixels go to their places (Place), so
    // that no buffer of the whole image is needed.
    png_read_update_info(j.png, j.info);
    s.width = w;
    s.height = h;
    s.channels = png_get_channels(j.png, j.info);
    s.interlaced = interlace != PNG_INTERLACE_NONE;
    s.depth = depth;
    s.colourType = type;
    s.trns = png_get_valid(j.png, j.info, PNG_INFO_tRNS) != 0;
    s.oneBit = depth == 1 && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE);
    return true;
}

// Where the rows go.
struct Plan {
    uint8_t* pixels;
    size_t stride;
    uint8_t* alpha;   // width bytes a row; null without alpha
    uint8_t* scratch; // one decoded row, when rows cannot be decoded in place; else null
};

// Puts count decoded pixels of row y (from scratch) at columns x0, x0 + 2^shift...
void Place(const Shape& s, const Plan& p, size_t y, size_t count, size_t x0, unsigned shift) {
    const bool alpha = p.alpha != nullptr;
    const int colours = alpha ? s.channels - 1 : s.channels;
    const size_t n = size_t(s.channels);
    const uint8_t* src = p.scratch;
    uint8_t* dst = p.pixels + y * p.stride;
    uint8_t* a = alpha ? p.alpha + y * size_t(s.width) : nullptr;
    for (size_t i = 0; i < count; ++i, src += n) {
        const size_t x = x0 + (i << shift);
        if (colours == 3) {
            std::memcpy(dst + 3 * x, src, 3);
        } else {
            dst[x] = src[0];
        }
        if (a) a[x] = src[colours];
    }
}

// A 16-bit sample rounded to 8 bits as libpng's png_set_scale_16 rounds it.
inline uint8_t Scale16(uint32_t v) {
    return uint8_t((v * 255 + 32895) >> 16);
}

// Place for 16-bit rows (scratch: samples in the file's order, host byte order): the precise
// samples as they are, the pixels and alpha rounded to 8 bits.
void Place16(const Shape& s, const Plan& p, TIEBitmap& bmp, size_t y, size_t count, size_t x0,
             unsigned shift) {
    const bool alpha = p.alpha != nullptr;
    const int colours = alpha ? s.channels - 1 : s.channels;
    const size_t n = size_t(s.channels);
    const auto* src = reinterpret_cast<const uint16_t*>(p.scratch);
    uint8_t* dst = p.pixels + y * p.stride;
    auto* exact = reinterpret_cast<uint16_t*>(bmp.PreciseRow(int(y)));
    uint8_t* a = alpha ? p.alpha + y * size_t(s.width) : nullptr;
    for (size_t i = 0; i < count; ++i, src += n) {
        const size_t x = x0 + (i << shift);
        if (colours == 3) {
            std::memcpy(exact + 3 * x, src, 6);
            dst[3 * x] = Scale16(src[2]);
            dst[3 * x + 1] = Scale16(src[1]);
            dst[3 * x + 2] = Scale16(src[0]);
        } else {
            exact[x] = src[0];
            dst[x] = Scale16(src[0]);
        }
        if (a) a[x] = Scale16(src[colours]);
    }
}

// setjmp. final: the bitmap the rows belong to, when their pixels are final as decoded.
bool ReadRows(Job& j, const Shape& s, const Plan& p, TIEBitmap& bmp, const TIEBitmap* final) {
    if (setjmp(png_jmpbuf(j.png))) return false;
    const int passes = s.interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 rows = s.interlaced ? PNG_PASS_ROWS(s.height, pass) : s.height;
        const png_uint_32 cols = s.interlaced ? PNG_PASS_COLS(s.width, pass) : s.width;
        if (rows == 0 || cols == 0) continue; // libpng skips empty passes as well
        const size_t y0 = s.interlaced ? PNG_PASS_START_ROW(pass) : 0;
        const size_t x0 = s.interlaced ? PNG_PASS_START_COL(pass) : 0;
        const unsigned yShift = s.interlaced ? PNG_PASS_ROW_SHIFT(pass) : 0;
        const unsigned xShift = s.interlaced ? PNG_PASS_COL_SHIFT(pass) : 0;
        for (png_uint_32 i = 0; i < rows; ++i) {
            // Every pass counts once; this frame holds nothing an EAbort would have to destroy.
            if (i % 256 == 0) {
                if (final && i > 0) ReportFinalRows(final, int(i));
                ReportRows(int64_t(pass) * s.height + i, int64_t(passes) * s.height);
            }
            const size_t y = y0 + (size_t(i) << yShift);
            if (!p.scratch) {
                png_read_row(j.png, p.pixels + y * p.stride, nullptr);
            } else {
                png_read_row(j.png, p.scratch, nullptr);
                if (s.sixteen)
                    Place16(s, p, bmp, y, cols, x0, xShift);
                else
                    Place(s, p, y, cols, x0, xShift);
            }
        }
    }
    return true;
}

[[noreturn]] void ThrowLibraryError(const Job& j) {
    ThrowDecoderMessage(kFormat, j.message);
}

[[noreturn]] void ThrowOutOfMemory() {
    ThrowCorrupt(kFormat, "decoding it needed more memory than this computer allows");
}

void Decode(Job& j, TIEBitmap& out) {
    j.prefixSize = Take(j, j.prefix, kPrefixBytes);
    const std::span<const uint8_t> head(j.prefix, j.prefixSize);
    if (!IsPng(head)) throw ENotMyFormat();
    // The budget first, from the header as stored: libpng would refuse a side past its limit
    // as damage, not name the size.
    const ClaimedSize claimed = Claimed(head);
    if (claimed.known) CheckImageBudget(kFormat, claimed.width, claimed.height, claimed.channels);
    CheckDataBound(kFormat, claimed, SourceBytes(j));

    j.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &j, OnError, OnWarning);
    struct Destroy {
        Job& j;
        ~Destroy() { png_destroy_read_struct(&j.png, &j.info, nullptr); }
    } destroy{j};
    if (!j.png) ThrowOutOfMemory();
    j.info = png_create_info_struct(j.png);
    if (!j.info) ThrowOutOfMemory();
    png_set_read_fn(j.png, &j, ReadData);

    Shape s;
    if (!ReadHeader(j, s)) ThrowLibraryError(j);
    const bool alpha = s.channels == 2 || s.channels == 4;
    const int colours = alpha ? s.channels - 1 : s.channels;
    const bool sixteen = s.sixteen;
    // 16-bit samples are kept beside the pixels: two bytes more for each colour.
    if (sixteen)
        CheckPreciseBudget(kFormat, s.width, s.height, s.channels + 2 * colours);
    else
        CheckImageBudget(kFormat, s.width, s.height, s.channels);
    TIEBitmap bmp;
    const TRetractFinalRowsOnThrow retract;
    std::vector<uint8_t> scratch;
    try {
        bmp.Allocate(int(s.width), int(s.height),
                     s.channels >= 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g);
        if (alpha) bmp.AddAlphaChannel();
        if (sixteen) bmp.AddPrecise(TSampleDepth::d16, colours);
        if (alpha || s.interlaced || sixteen)
            scratch.resize(size_t(s.width) * size_t(s.channels) * (sixteen ? 2 : 1));
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
    const Plan plan{bmp.ScanLine(0), bmp.RowLen(), alpha ? bmp.AlphaScanLine(0) : nullptr,
                    scratch.empty() ? nullptr : scratch.data()};
    // Rows in order, and neither a profile, a gamma, a reduction to black and white nor a turn
    // follows: the rows are final as they are decoded.
    const bool final = !s.interlaced && s.iccSize == 0 && (s.srgb || !s.hasGamma) &&
                       !(s.oneBit && !alpha) &&
                       (!IsOrientation(s.orientation) || s.orientation == 1);
    if (pngrows::Applies(s.depth, s.colourType, s.interlaced, s.trns) &&
        std::memcmp(j.last + 4, "IDAT", 4) == 0) {
        const pngrows::TTarget target{int(s.width),          int(s.height), s.channels,
                                      plan.pixels,           plan.stride,   plan.alpha,
                                      final ? &bmp : nullptr};
        const uint32_t length = uint32_t(j.last[0]) << 24 | uint32_t(j.last[1]) << 16 |
                                uint32_t(j.last[2]) << 8 | j.last[3];
        pngrows::ReadImageData(
            [&j](uint8_t* to, size_t n) {
                const size_t got = Take(j, to, n);
                if (got < n && j.file && std::ferror(j.file))
                    ThrowCorrupt(kFormat, "reading the file failed");
                return got;
            },
            length, target);
    } else if (!ReadRows(j, s, plan, bmp, final ? &bmp : nullptr)) {
        ThrowLibraryError(j);
    }
    if (final) ReportFinalRows(&bmp, bmp.Height());
    // As libpng's documentation orders them: iCCP, else sRGB (nothing to do), else gAMA with
    // cHRM.
    const SampleLayout layout = s.channels >= 3 ? SampleLayout::Bgr : SampleLayout::Grey;
    const std::optional<Chromaticities> chrm = s.hasChrm ? std::optional(s.chrm) : std::nullopt;
    if (s.iccSize > 0) {
        ApplyIccProfile(bmp, {s.icc, size_t(s.iccSize)});
        ApplyIccProfilePrecise(bmp, {s.icc, size_t(s.iccSize)});
    } else if (!s.srgb && s.hasGamma) {
        SrgbTransform::FromGamma(s.gamma, chrm, layout).Apply(bmp);
        ApplyGammaPrecise(bmp, s.gamma, chrm);
    }
    if (s.oneBit && !alpha) ReduceToBlackWhite(bmp);
    ApplyOrientation(bmp, s.orientation);
    out = std::move(bmp);
}

class PngReader : public ImageReader {
public:
    using ImageReader::ImageReader;
    bool CheckContent(std::span<const uint8_t> head) const override { return IsPng(head); }
    void Read(const TImageSource& file, TIEBitmap& out) const override {
        const UniqueFile f = OpenStream(file, kFormat, kDecoderStreamBuffer);
        DecodePng(f.get(), out);
    }
};

} // namespace

void DecodePng(std::FILE* file, TIEBitmap& out) {
    Job j;
    j.file = file;
    Decode(j, out);
}

void DecodePng(std::span<const uint8_t> bytes, TIEBitmap& out) {
    Job j;
    j.bytes = bytes.data();
    j.size = bytes.size();
    Decode(j, out);
}

bool IsPng(std::span<const uint8_t> h) {
    return HasBytes(h, 0, "\x89PNG\r\n\x1A\n");
}

std::unique_ptr<ImageReader> MakePngReader(FormatRow row) {
    return std::make_unique<PngReader>(std::move(row));
}

} // namespace readers
