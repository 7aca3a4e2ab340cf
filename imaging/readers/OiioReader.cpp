// Formats decoded by OpenImageIO. Each reader forces one plug-in by its format name, so the
// file's extension never decides inside the library.

#include "../MemoryBudget.h"
#include "ReaderSupport.h"

#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <cmath>
#include <cstring>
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
    });
}

std::string LibraryError(OIIO::ImageInput* in) {
    std::string e = in ? in->geterror() : OIIO::geterror();
    while (!e.empty() && (e.back() == '\n' || e.back() == '.' || e.back() == ' '))
        e.pop_back();
    if (e.empty()) e = "the decoder gave no reason";
    // Messages from some plug-ins run over many lines; the first says what matters.
    if (const auto nl = e.find('\n'); nl != std::string::npos) e.resize(nl);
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
bool OneBitSource(const OIIO::ImageSpec& spec, std::span<const uint8_t> head) {
    if (IntAttribute(spec, "oiio:BitsPerSample", 8) == 1) return true;
    if (IntAttribute(spec, "bmp:bitsperpixel", 0) == 1) return true;
    // PNG: the bit depth in IHDR, for grey and palette images.
    if (IsPng(head) && head.size() > 25 && head[24] == 1 && (head[25] == 0 || head[25] == 3))
        return true;
    return false;
}

void Unpremultiply(TIEBitmap& bmp) {
    const int n = bmp.PixelFormat() == TIEPixelFormat::ie24RGB ? 3 : 1;
    for (int y = 0; y < bmp.Height(); ++y) {
        uint8_t* p = bmp.ScanLine(y);
        const uint8_t* a = bmp.AlphaScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x)
            for (int k = 0; k < n; ++k) {
                uint8_t& c = p[n * x + k];
                if (a[x] > 0) c = uint8_t(std::min(255, (c * 255 + a[x] / 2) / a[x]));
            }
    }
}

class OiioReader : public ImageReader {
public:
    explicit OiioReader(OiioFormat f) : f_(std::move(f)) {}

    std::string Name() const override { return f_.name; }
    QString Description() const override { return f_.description; }
    std::vector<std::string> Extensions() const override { return f_.extensions; }
    int ContentRank() const override { return f_.rank; }
    bool CheckContent(std::span<const uint8_t> head) const override { return f_.check(head); }

    void Read(const QString& path, TIEBitmap& out) const override {
        try {
            ReadImage(path, out);
        } catch (const EIEError&) {
            throw;
        } catch (const ENotMyFormat&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // The library's own exceptions (std::length_error for sizes it cannot hold...).
            ThrowCorrupt(f_.name, "the decoder failed on its data");
        }
    }

private:
    void ReadImage(const QString& path, TIEBitmap& out) const {
        ConfigureLibrary();
        const std::vector<uint8_t> head = ReadHead(path);
        auto in = OIIO::ImageInput::create(f_.plugin);
        if (!in) {
            LibraryError(nullptr);
            ThrowUnsupported("The " + f_.name + " format");
        }
        OIIO::ImageSpec config;
        // Colours as stored, not multiplied by alpha.
        config.attribute("oiio:UnassociatedAlpha", 1);
        // The budget first, from the header as we read it: some plug-ins refuse or allocate
        // for a huge image while opening it.
        const ClaimedSize claimed =
            f_.check(head) ? HeaderSize(f_.plugin, head, path) : ClaimedSize{};
        if (claimed.known)
            CheckImageBudget(f_.name, claimed.width, claimed.height, claimed.channels);
        OIIO::ImageSpec spec;
        if (!in->open(NativePath(path), spec, config)) {
            const std::string why = LibraryError(in.get());
            if (!f_.check(head)) throw ENotMyFormat();
            if (why.find("limits:imagesize_MB") != std::string::npos) {
                if (claimed.known) ThrowImageTooLarge(f_.name, claimed.width, claimed.height);
                throw EImageTooLarge(
                    "The " + f_.name + " image is larger than this computer's limit of " +
                    std::to_string(ImageMemoryBudget() >> 20) + " MiB for one image.");
            }
            ThrowCorrupt(f_.name, why);
        }
        spec = in->spec();
        if (spec.depth > 1) ThrowUnsupported("A " + f_.name + " volume image");
        const int nch = spec.nchannels;
        if (nch < 1) ThrowCorrupt(f_.name, "the image has no channels");
        const int colours = nch >= 3 ? 3 : 1;
        const int alphaAt = spec.alpha_channel == colours ? colours : nch == 2 ? 1 : -1;
        CheckImageBudget(f_.name, spec.width, spec.height, colours + (alphaAt >= 0 ? 1 : 0));

        TIEBitmap bmp(spec.width, spec.height,
                      colours == 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g);
        if (alphaAt >= 0) bmp.AddAlphaChannel();
        const OIIO::stride_t rowLen = OIIO::stride_t(bmp.RowLen());
        // Straight into the bitmap's rows (colour), then the alpha plane; the library
        // converts any sample type to 8 bits on the way.
        if (!in->read_image(0, 0, 0, colours, OIIO::TypeDesc::UINT8, bmp.ScanLine(0), colours,
                            rowLen))
            ThrowCorrupt(f_.name, LibraryError(in.get()));
        if (alphaAt >= 0 && !in->read_image(0, 0, alphaAt, alphaAt + 1, OIIO::TypeDesc::UINT8,
                                            bmp.AlphaScanLine(0), 1, spec.width))
            ThrowCorrupt(f_.name, LibraryError(in.get()));
        in->close();

        if (colours == 3) {
            for (int y = 0; y < bmp.Height(); ++y) {
                uint8_t* p = bmp.ScanLine(y);
                for (int x = 0; x < bmp.Width(); ++x)
                    std::swap(p[3 * x], p[3 * x + 2]);
            }
        }
        // The WebP plug-in premultiplies whatever it is asked; undo it.
        if (bmp.HasAlphaChannel() && std::string_view(f_.plugin) == "webp") Unpremultiply(bmp);
        // GIF decoders always give an alpha channel; an image without transparent pixels
        // has none.
        if (bmp.HasAlphaChannel() && f_.name == "GIF") {
            bool opaque = true;
            for (int y = 0; y < bmp.Height() && opaque; ++y) {
                const uint8_t* a = bmp.AlphaScanLine(y);
                opaque = std::all_of(a, a + bmp.Width(), [](uint8_t v) { return v == 255; });
            }
            if (opaque) bmp.RemoveAlphaChannel();
        }
        if (OneBitSource(spec, head)) ReduceToBlackWhite(bmp);
        out = std::move(bmp);
    }

    OiioFormat f_;
};

} // namespace

std::unique_ptr<ImageReader> MakeOiioReader(OiioFormat f) {
    return std::make_unique<OiioReader>(std::move(f));
}

} // namespace readers
