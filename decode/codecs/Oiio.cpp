// OpenImageIO's side of the readers in readers/OiioReader.h: the plug-in, forced by its format
// name, reads from the descriptor the loader opened (in the decoder child) into a RowSink.

#include "ColourProfile.h"
#include "Exposure.h"
#include "MemoryBudget.h"
#include "Orientation.h"
#include "PixelOps.h"
#include "Reads.h"
#include "readers/Codecs.h"
#include "readers/Isolation.h"
#include "readers/Jpeg.h"
#include "readers/Metadata.h"
#include "readers/ReaderSupport.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/thread.h>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <libheif/heif.h>
#include <mutex>

namespace readers {

namespace {

// The library's limit counts stored samples, up to 4 bytes each where we keep 1, so it is set
// to four times our budget: a backstop for plug-ins that allocate while opening. Not every
// plug-in applies it, so the reader checks the budget itself as well.
int LibraryLimitMB() {
    return int(std::min<uint64_t>(4 * (ImageMemoryBudget() >> 20), INT32_MAX));
}

void ConfigureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        OIIO::attribute("limits:imagesize_MB", LibraryLimitMB());
        // Plug-ins are looked up by name only; the library's own fallbacks stay off.
        OIIO::attribute("try_all_readers", 0);
        // A decode is one file on one thread, as it was when the library first ran here; its
        // pool would only compete with the viewer's threads.
        OIIO::attribute("threads", 1);
        OIIO::attribute("tiff:multithread", 0);
    });
}

// The name a plug-in opens the file by when it cannot read the descriptor (an IOProxy, see
// Decode): the descriptor's own name in /proc, which opens the same file however it has been
// renamed or replaced since the loader opened it. In OpenImageIO 2.4 the ico, dicom, raw and
// heif plug-ins take no proxy, so they open the file again: in the sandboxed decoder child the
// viewer opens it for them (sandbox/Child.h: BrokerOpen). Those that take one get the file's
// path, for their messages.
std::string ProcName(const TImageSource& file) {
    return "/proc/self/fd/" + std::to_string(file.fd);
}

// What the library says went wrong, its first line, with the file named by its path.
std::string LibraryError(OIIO::ImageInput* in, const TImageSource& file) {
    std::string e = in ? in->geterror() : OIIO::geterror();
    while (!e.empty() && (e.back() == '\n' || e.back() == '.' || e.back() == ' '))
        e.pop_back();
    if (e.empty()) e = "the decoder gave no reason";
    // Messages from some plug-ins run over many lines; the first says what matters.
    if (const auto nl = e.find('\n'); nl != std::string::npos) e.resize(nl);
    const std::string proc = ProcName(file), path = QFile::encodeName(file.path).toStdString();
    for (size_t at = e.find(proc); at != std::string::npos; at = e.find(proc, at + path.size()))
        e.replace(at, proc.size(), path);
    return e;
}

// A numeric attribute of whatever type the plug-in stored it as (the PNM plug-in stores
// its bit depth as a float, which get_int_attribute does not read).
int IntAttribute(const OIIO::ImageSpec& spec, const char* name, int otherwise) {
    const OIIO::ParamValue* p = spec.find_attribute(name);
    if (!p) return otherwise;
    if (p->type().is_floating_point()) return int(std::lround(p->get_float(float(otherwise))));
    return p->get_int(otherwise);
}

// Whether the source stores one bit per pixel, so a black-and-white result may stay 1-bit.
bool OneBitSource(const OIIO::ImageSpec& spec) {
    return IntAttribute(spec, "oiio:BitsPerSample", 8) == 1;
}

// How the pixels are meant, as far as the plug-in's format says it.
struct Meaning {
    int orientation = 0; // 1 to 8, or 0: as stored
    std::vector<uint8_t> icc;
};

std::vector<uint8_t> IccAttribute(const OIIO::ImageSpec& spec) {
    const OIIO::ParamValue* p = spec.find_attribute("ICCProfile");
    if (!p || p->type().basetype != OIIO::TypeDesc::UINT8) return {};
    const auto* b = static_cast<const uint8_t*>(p->data());
    return std::vector<uint8_t>(b, b + p->type().size());
}

// libheif reading the file through its descriptor. Lives as long as the context it reads for.
struct HeifSource {
    const TImageSource& file;
    int64_t pos = 0;

    static int64_t Position(void* self) { return static_cast<HeifSource*>(self)->pos; }
    static int Read(void* data, size_t size, void* self) {
        auto& s = *static_cast<HeifSource*>(self);
        if (s.pos < 0 || ReadFileAt(s.file, uint64_t(s.pos), data, size) != size) return 1;
        s.pos += int64_t(size);
        return 0;
    }
    static int Seek(int64_t position, void* self) {
        static_cast<HeifSource*>(self)->pos = position;
        return 0;
    }
    static heif_reader_grow_status WaitForSize(int64_t target, void* self) {
        return target > static_cast<HeifSource*>(self)->file.size
                   ? heif_reader_grow_status_size_beyond_eof
                   : heif_reader_grow_status_size_reached;
    }
    heif_error ReadInto(heif_context* ctx) {
        static const heif_reader reader{1, Position, Read, Seek, WaitForSize};
        return heif_context_read_from_reader(ctx, &reader, this, nullptr);
    }
};

// The ICC profile of a HEIF or AVIF file's primary image ('colr' of type prof or rICC);
// empty for an nclx description, which is taken as sRGB.
std::vector<uint8_t> HeifProfile(const TImageSource& file) {
    std::vector<uint8_t> icc;
    HeifSource source{file};
    heif_context* ctx = heif_context_alloc();
    if (!ctx) return icc;
    heif_image_handle* h = nullptr;
    if (source.ReadInto(ctx).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &h).code == heif_error_Ok) {
        const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
        const size_t n = heif_image_handle_get_raw_color_profile_size(h);
        if ((type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) &&
            n > 0 && n <= kMaxMetadataBytes) {
            icc.resize(n);
            if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok)
                icc.clear();
        }
        heif_image_handle_release(h);
    }
    heif_context_free(ctx);
    return icc;
}

WebpMetadata WebpMeaning(const TImageSource& file) {
    return ReadWebpMetadata(
        [&](uint64_t at, uint8_t* to, size_t n) -> size_t {
            return at > uint64_t(file.size) ? 0 : ReadFileAt(file, at, to, n);
        },
        uint64_t(file.size));
}

// As the format's OiioMeaning says. HEIF's orientation (its irot and imir boxes) is applied by
// libheif as it decodes, and its EXIF orientation is by the format's definition only a note of
// what those boxes did, so it is not applied again.
Meaning MeaningOf(OiioMeaning from, const OIIO::ImageSpec& spec, const TImageSource& file) {
    Meaning m;
    switch (from) {
    case OiioMeaning::None:
        break;
    case OiioMeaning::Tags: {
        const int o = spec.get_int_attribute("Orientation", 0);
        m.orientation = IsOrientation(o) ? o : 0;
        m.icc = IccAttribute(spec);
        break;
    }
    case OiioMeaning::Profile:
        m.icc = IccAttribute(spec);
        break;
    case OiioMeaning::WebpChunks: {
        WebpMetadata w = WebpMeaning(file);
        m.orientation = w.orientation;
        m.icc = std::move(w.icc);
        break;
    }
    case OiioMeaning::HeifBoxes:
        m.icc = HeifProfile(file);
        break;
    }
    return m;
}

// Where Decode puts the image's rows, in a child: a band of rows at a time into a RowSink.
class SinkTarget {
public:
    SinkTarget(const std::string& format, RowSink& sink) : format_(format), sink_(sink) {}
    void Begin(int width, int height, TIEPixelFormat pf, bool alpha, int band) {
        sink_.Begin(format_, width, height, pf, alpha, {});
        width_ = size_t(width);
        band_ = band;
        rows_.resize(sink_.RowBytes() * size_t(band));
        alphas_.resize(alpha ? width_ * size_t(band) : 0);
    }
    uint8_t* Row(int y) { return rows_.data() + size_t(y % band_) * sink_.RowBytes(); }
    uint8_t* AlphaRow(int y) { return alphas_.data() + size_t(y % band_) * width_; }
    void Flush(int /*y0*/, int count) {
        sink_.Rows(count, rows_.data(), sink_.RowBytes(),
                   alphas_.empty() ? nullptr : alphas_.data(), width_);
    }
    void SetNote(uint32_t note) { sink_.SetNote(note); }
    void BeginPrecise(TSampleDepth depth, int channels) {
        sink_.BeginPrecise(format_, depth, channels);
        precise_.resize(sink_.PreciseRowBytes() * size_t(band_));
    }
    uint8_t* PreciseRow(int y) {
        return precise_.data() + size_t(y % band_) * sink_.PreciseRowBytes();
    }
    void FlushPrecise(int count) {
        sink_.PreciseRows(count, precise_.data(), sink_.PreciseRowBytes());
    }
    // The profile the precise samples are to go through once the image is whole.
    std::vector<uint8_t> icc;

private:
    const std::string& format_;
    RowSink& sink_;
    size_t width_ = 0;
    int band_ = 1;
    std::vector<uint8_t> rows_, alphas_, precise_;
};

// The precision of spec's samples as the program keeps them.
TSampleDepth DepthOf(const OIIO::TypeDesc& t) {
    switch (t.basetype) {
    case OIIO::TypeDesc::HALF:
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
        return TSampleDepth::f32;
    case OIIO::TypeDesc::UINT16:
    case OIIO::TypeDesc::INT16:
    case OIIO::TypeDesc::UINT32:
    case OIIO::TypeDesc::INT32:
        return TSampleDepth::d16;
    default:
        return TSampleDepth::d8;
    }
}

// Opens the file with the plug-in and puts its first image into target, a band of rows at a
// time, as 8-bit grey or blue, green, red, with alpha as the alpha plane. With minimum: the
// smallest reduced resolution of that image at least minimum's size (upright, of those
// f.reduced names), read as the file means the image (its orientation and profile).
// Rows y0 .. y0 + n of w pixels read at wideType (pixelBytes samples a pixel, the colours
// first): their 8 bits, as the library converts to them, into samples, and their colours to
// target as precise samples. False when the library cannot convert them.
template <class Target>
bool SplitWideBand(const OIIO::TypeDesc& wideType, const uint8_t* wide, uint8_t* samples, int w,
                   int n, size_t pixelBytes, int colours, int y0, Target& target) {
    const size_t wideBytes = wideType.size();
    if (!OIIO::convert_pixel_values(wideType, wide, OIIO::TypeDesc::UINT8, samples,
                                    int(size_t(w) * pixelBytes * size_t(n))))
        return false;
    const size_t keep = size_t(colours) * wideBytes;
    for (int y = 0; y < n; ++y) {
        const uint8_t* src = wide + size_t(y) * size_t(w) * pixelBytes * wideBytes;
        uint8_t* dst = target.PreciseRow(y0 + y);
        for (size_t x = 0; x < size_t(w); ++x)
            std::memcpy(dst + x * keep, src + x * pixelBytes * wideBytes, keep);
    }
    target.FlushPrecise(n);
    return true;
}

template <class Target>
void Decode(const std::string& name, const OiioFormat& f, const TImageSource& file,
            const ClaimedSize& claimed, Target& target, const MinimumSize* minimum = nullptr) {
    // The plug-ins that take a proxy read the descriptor through a stream of their own, as they
    // would a file they opened (the JPEG plug-in takes no other kind of proxy). Made before the
    // plug-in, gone after it.
    const UniqueFile stream = OpenStream(file, name);
    OIIO::Filesystem::IOFile proxy(stream.get(), OIIO::Filesystem::IOProxy::Read);
    auto in = OIIO::ImageInput::create(f.plugin);
    if (!in) {
        LibraryError(nullptr, file);
        ThrowUnsupported("The " + name + " format");
    }
    in->threads(1);
    OIIO::ImageSpec config;
    // Colours as stored, not multiplied by alpha.
    config.attribute("oiio:UnassociatedAlpha", 1);
    const std::string path = QFile::encodeName(file.path).toStdString();
    const bool proxied = in->supports("ioproxy") && in->set_ioproxy(&proxy);
    OIIO::ImageSpec spec;
    if (!in->open(proxied ? path : ProcName(file), spec, config)) {
        const std::string why = LibraryError(in.get(), file);
        if (!f.check(file.head)) throw ENotMyFormat();
        if (why.find("limits:imagesize_MB") != std::string::npos) {
            if (claimed.known) ThrowImageTooLarge(name, claimed.width, claimed.height);
            throw EImageTooLarge("The " + name + " image is larger than this computer's limit of " +
                                 std::to_string(ImageMemoryBudget() >> 20) + " MiB for one image.");
        }
        ThrowCorrupt(name, why);
    }
    spec = in->spec();
    const Meaning meaning = MeaningOf(f.meaning, spec, file);
    int subimage = 0, level = 0;
    if (minimum) {
        const bool swap = SwapsSides(meaning.orientation);
        const auto [needW, needH] =
            (*minimum)(swap ? spec.height : spec.width, swap ? spec.width : spec.height);
        const int needX = swap ? needH : needW, needY = swap ? needW : needH;
        const int64_t w0 = spec.width, h0 = spec.height;
        const auto enough = [&](const OIIO::ImageSpec& s) {
            return s.width >= needX && s.height >= needY;
        };
        OIIO::ImageSpec smaller;
        // MIP levels, each half the one before.
        for (int l = 1; in->seek_subimage(0, l, smaller) && enough(smaller); ++l)
            level = l;
        // TIFF's reduced-resolution versions of the image (NewSubfileType bit 0) that
        // follow it, in the image's proportions to a pixel.
        for (int i = 1; level == 0 && f.reduced == OiioReduced::LevelsAndPages &&
                        in->seek_subimage(i, 0, smaller) &&
                        (smaller.get_int_attribute("tiff:SubfileType", 0) & 1) &&
                        std::abs(smaller.width * h0 - smaller.height * w0) <= std::max(w0, h0) &&
                        enough(smaller);
             ++i)
            subimage = i;
        // A probe past the last level or page leaves an error behind; it is no error here.
        in->geterror();
        if (!in->seek_subimage(subimage, level, spec))
            ThrowCorrupt(name, LibraryError(in.get(), file));
    }
    if (spec.depth > 1) ThrowUnsupported("A " + name + " volume image");
    const int w = spec.width, h = spec.height;
    const int nch = spec.nchannels;
    if (nch < 1) ThrowCorrupt(name, "the image has no channels");
    const bool cmyk = f.separatedAsStored && nch >= 4 &&
                      spec.get_int_attribute("tiff:PhotometricInterpretation", 0) == 5;
    const int stored = cmyk ? 4 : nch >= 3 ? 3 : 1;
    const int colours = cmyk ? 3 : stored;
    const bool alpha = spec.alpha_channel == stored || nch == 2;
    const int channels = stored + (alpha ? 1 : 0); // alpha, if any, right after the colours
    const SrgbTransform profile(meaning.icc, cmyk           ? SampleLayout::Cmyk
                                             : colours == 3 ? SampleLayout::Bgr
                                                            : SampleLayout::Grey);
    std::vector<uint8_t> inks(cmyk ? size_t(w) * 4 : 0);
    // Tiled files are read a row of tiles at a time, others in bands of about 4 MiB.
    const size_t pixelBytes = size_t(channels);
    const int band = spec.tile_width > 0
                         ? std::max(spec.tile_height, 1)
                         : int(std::clamp<size_t>((size_t(4) << 20) /
                                                      std::max<size_t>(size_t(w) * pixelBytes, 1),
                                                  1, size_t(std::max(h, 1))));
    // Checks the budget before anything the size of the image is allocated.
    target.Begin(w, h, colours == 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g, alpha,
                 std::min(band, h));
    target.SetNote((OneBitSource(spec) ? kOiioOneBitSource : 0) | uint32_t(meaning.orientation)
                                                                      << kOiioOrientationShift);
    const TSampleDepth depth =
        f.precise && !minimum && !cmyk && KeepPrecise() ? DepthOf(spec.format) : TSampleDepth::d8;
    const OIIO::TypeDesc wideType =
        depth == TSampleDepth::f32 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT16;
    if (depth != TSampleDepth::d8) {
        target.BeginPrecise(depth, colours);
        target.icc = meaning.icc;
    }
    const size_t wideBytes = depth != TSampleDepth::d8 ? wideType.size() : 0;

    const size_t bandSamples = size_t(w) * pixelBytes * size_t(std::min(band, h));
    std::vector<uint8_t> samples(bandSamples), wide(bandSamples * wideBytes);
    for (int y0 = 0; y0 < h; y0 += band) {
        const int n = std::min(band, h - y0);
        // The library converts any sample type to 8 bits on the way; precise samples are read
        // at 16 bits or as float and converted to 8 bits here, by the library's same conversion.
        const OIIO::TypeDesc type = wideBytes ? wideType : OIIO::TypeDesc::UINT8;
        uint8_t* into = wideBytes ? wide.data() : samples.data();
        bool ok = spec.tile_width > 0
                      ? in->read_tiles(subimage, level, spec.x, spec.x + w, spec.y + y0,
                                       spec.y + y0 + n, spec.z, spec.z + 1, 0, channels, type, into)
                      : in->read_scanlines(subimage, level, spec.y + y0, spec.y + y0 + n, spec.z, 0,
                                           channels, type, into);
        if (ok && wideBytes)
            ok = SplitWideBand(wideType, wide.data(), samples.data(), w, n, pixelBytes, colours, y0,
                               target);
        if (!ok) ThrowCorrupt(name, LibraryError(in.get(), file));
        for (int y = 0; y < n; ++y) {
            const uint8_t* src = samples.data() + size_t(y) * size_t(w) * pixelBytes;
            uint8_t* dst = target.Row(y0 + y);
            uint8_t* a = alpha ? target.AlphaRow(y0 + y) : nullptr;
            if (colours == 3 && !cmyk)
                SwapRedBlue(src, pixelBytes, dst, size_t(w), a);
            else
                for (size_t x = 0; x < size_t(w); ++x, src += pixelBytes) {
                    if (cmyk) {
                        std::memcpy(&inks[4 * x], src, 4);
                        // Without a profile: each ink's complement, darkened by the black.
                        const int white = 255 - src[3];
                        for (int k = 0; k < 3; ++k)
                            dst[3 * x + 2 - size_t(k)] =
                                uint8_t(((255 - src[k]) * white + 127) / 255);
                    } else {
                        dst[x] = src[0];
                    }
                    if (a) a[x] = src[stored];
                }
            if (profile.Valid()) profile.Convert(cmyk ? inks.data() : dst, dst, size_t(w));
        }
        target.Flush(y0, n);
    }
    in->close();
}

// In the child: the primary image's smallest thumbnail that shows the whole picture (in its
// proportions, to a pixel) at least minimum's size, decoded by libheif with its own
// transforms (so upright, as the image) and through its own profile, else the image's.
// Sent to sink with the image's size; false, nothing sent, when no thumbnail serves.
bool SendHeifThumbnail(const std::string& name, const TImageSource& file,
                       const MinimumSize& minimum, RowSink& sink) {
    HeifSource source{file};
    struct Heif {
        heif_context* ctx = heif_context_alloc();
        heif_image_handle* primary = nullptr;
        heif_image_handle* thumb = nullptr;
        heif_image* image = nullptr;
        ~Heif() {
            heif_image_release(image);
            heif_image_handle_release(thumb);
            heif_image_handle_release(primary);
            heif_context_free(ctx);
        }
    } h;
    if (!h.ctx) throw std::bad_alloc();
    if (source.ReadInto(h.ctx).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(h.ctx, &h.primary).code != heif_error_Ok)
        return false;
    const int64_t w = heif_image_handle_get_width(h.primary);
    const int64_t ht = heif_image_handle_get_height(h.primary);
    if (w <= 0 || ht <= 0) return false;
    const auto [needW, needH] = minimum(int(w), int(ht));
    const int n = heif_image_handle_get_number_of_thumbnails(h.primary);
    std::vector<heif_item_id> ids(size_t(std::max(n, 0)));
    heif_image_handle_get_list_of_thumbnail_IDs(h.primary, ids.data(), int(ids.size()));
    int64_t bestPixels = 0;
    for (const heif_item_id id : ids) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(h.primary, id, &t).code != heif_error_Ok) continue;
        const int64_t tw = heif_image_handle_get_width(t), th = heif_image_handle_get_height(t);
        const bool serves = tw >= needW && th >= needH &&
                            std::abs(tw * ht - th * w) <= std::max(w, ht) &&
                            (!h.thumb || tw * th < bestPixels);
        if (serves) {
            heif_image_handle_release(h.thumb);
            h.thumb = t;
            bestPixels = tw * th;
        } else {
            heif_image_handle_release(t);
        }
    }
    if (!h.thumb) return false;
    const bool alpha = heif_image_handle_has_alpha_channel(h.thumb) != 0;
    // libheif allocates the decoded thumbnail itself.
    CheckImageBudget(name, heif_image_handle_get_width(h.thumb),
                     heif_image_handle_get_height(h.thumb), alpha ? 4 : 3);
    if (heif_decode_image(h.thumb, &h.image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return false;
    int stride = 0;
    const uint8_t* px = heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
    const int iw = heif_image_get_width(h.image, heif_channel_interleaved);
    const int ih = heif_image_get_height(h.image, heif_channel_interleaved);
    if (!px || iw <= 0 || ih <= 0) return false;
    std::vector<uint8_t> icc;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h.thumb);
    const size_t iccBytes = heif_image_handle_get_raw_color_profile_size(h.thumb);
    if ((type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) &&
        iccBytes > 0 && iccBytes <= kMaxMetadataBytes) {
        icc.resize(iccBytes);
        if (heif_image_handle_get_raw_color_profile(h.thumb, icc.data()).code != heif_error_Ok)
            icc.clear();
    }
    if (icc.empty()) icc = HeifProfile(file);
    const SrgbTransform profile(icc, SampleLayout::Bgr);
    sink.Begin(name, iw, ih, TIEPixelFormat::ie24RGB, alpha, {});
    sink.SetFullSize(int(w), int(ht));
    const size_t step = alpha ? 4 : 3;
    std::vector<uint8_t> row(size_t(iw) * 3), a(alpha ? size_t(iw) : 0);
    for (int y = 0; y < ih; ++y) {
        SwapRedBlue(px + size_t(y) * size_t(stride), step, row.data(), size_t(iw),
                    alpha ? a.data() : nullptr);
        if (profile.Valid()) profile.Convert(row.data(), row.data(), size_t(iw));
        sink.Rows(1, row.data(), row.size(), alpha ? a.data() : nullptr, size_t(iw));
    }
    return true;
}

} // namespace

void PrepareOiio(const std::string& plugin) {
    ConfigureLibrary();
    // Finding the plug-ins lists folders, and some plug-ins load libraries of their own.
    OIIO::ImageInput::create(plugin);
    OIIO::geterror();
}

uint32_t ReadOiio(const std::string& name, const OiioFormat& f, const TImageSource& file,
                  const ClaimedSize& claimed, TIEBitmap& out) {
    ConfigureLibrary();
    std::vector<uint8_t> icc;
    const uint32_t note = DecodeThroughSink(
        name,
        [&](RowSink& sink) {
            if (f.childFirst && f.childFirst(file, name, sink)) return;
            SinkTarget target(name, sink);
            Decode(name, f, file, claimed, target);
            icc = std::move(target.icc);
        },
        out);
    // Through a profile the float samples and the 8 bits made of the stored ones would round
    // apart: the pixels are made of the samples, as an exposure of 0 makes them.
    if (ApplyIccProfilePrecise(out, icc) && out.SampleDepth() == TSampleDepth::f32) Expose(out, 0);
    return note;
}

uint32_t ReadOiioReduced(const std::string& name, const OiioFormat& f, const TImageSource& file,
                         const ClaimedSize& claimed, const MinimumSize& minimum, TIEBitmap& out,
                         std::pair<int, int>& full) {
    ConfigureLibrary();
    const bool thumbnails = f.reduced == OiioReduced::HeifThumbnails;
    return DecodeThroughSink(
        name,
        [&](RowSink& sink) {
            if (thumbnails && SendHeifThumbnail(name, file, minimum, sink)) return;
            SinkTarget target(name, sink);
            Decode(name, f, file, claimed, target, thumbnails ? nullptr : &minimum);
        },
        out, &full);
}

} // namespace readers
