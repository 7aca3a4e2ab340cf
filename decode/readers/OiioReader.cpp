// Formats decoded by OpenImageIO in a child process (and baseline JPEG by libjpeg-turbo here).
// Each reader forces one plug-in by its format name, so the file's extension never decides
// inside the library. The library's side is in libsvcodecs (Codecs.h).

#include "../MemoryBudget.h"
#include "../Orientation.h"
#include "../Progress.h"
#include "Codecs.h"
#include "Jpeg.h"
#include "ReaderSupport.h"

#include <algorithm>

namespace readers {

namespace {

void Unpremultiply(TIEBitmap& bmp) {
    const int n = bmp.PixelFormat() == TIEPixelFormat::ie24RGB ? 3 : 1;
    for (int y = 0; y < bmp.Height(); ++y) {
        if (y % 256 == 0) CheckCancelled();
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

    // The plug-ins crash on some damaged files (DDS divides by zero, PSD allocates what
    // its layers claim), so the library reads in a child process; what it sends back is
    // finished here. JPEG decodes here instead, with libjpeg-turbo itself straight into the
    // bitmap (no second copy of the image, no process to start, no reordering of colours):
    // the library is mature and heavily fuzzed. Only when the frame header's size has passed
    // the budget and the file is not progressive (the decoder would hold the whole image,
    // and its scans can take minutes, which only a child can cut short); CMYK and other
    // unusual JPEGs go to the child as well.
    void Read(const QString& path, TIEBitmap& out) const override {
        const std::vector<uint8_t> head = ReadHead(path);
        if (f_.signature && !f_.check(head)) throw ENotMyFormat();
        const ClaimedSize claimed = CheckHeader(path, head);
        TIEBitmap bmp;
        uint32_t note = 0;
        bool decoded = false;
        if (std::string_view(f_.plugin) == "jpeg" && claimed.known && claimed.rowByRow) {
            const UniqueFile file = OpenForReading(path, f_.name, kDecoderStreamBuffer);
            decoded = DecodeJpeg(file.get(), bmp);
        }
        if (!decoded) note = Codecs(f_.name).Oiio(f_, path, head, claimed, bmp);
        Finish(bmp, note);
        out = std::move(bmp);
    }

    // JPEG: its EXIF thumbnail or a scaled decode (DecodeJpegScaled), in this process like
    // the ordinary read of a sequential JPEG. TIFF and DDS: the smallest of the reduced
    // resolutions the file holds (MIP levels; TIFF's reduced-resolution directories) that is
    // large enough, else the whole image; HEIF and AVIF: the smallest thumbnail large enough,
    // else the whole image; in the child like any read of theirs.
    bool ReadReduced(const QString& path, const MinimumSize& minimum, TIEBitmap& out,
                     int& fullWidth, int& fullHeight) const override {
        const std::string_view plugin(f_.plugin);
        const bool heif = plugin == "heif";
        if (plugin != "jpeg" && plugin != "tiff" && plugin != "dds" && !heif) return false;
        const std::vector<uint8_t> head = ReadHead(path);
        if (!f_.check(head)) return false;
        const ClaimedSize claimed = CheckHeader(path, head);
        if (plugin == "jpeg") {
            const UniqueFile file = OpenForReading(path, f_.name);
            return DecodeJpegScaled(file.get(), out, minimum, fullWidth, fullHeight);
        }
        if (!claimed.known && !heif) return false;
        TIEBitmap bmp;
        std::pair<int, int> full;
        const uint32_t note =
            Codecs(f_.name).OiioReduced(f_, path, head, claimed, minimum, bmp, full);
        Finish(bmp, note);
        const bool swap = SwapsSides(int(note >> kOiioOrientationShift & 0xF));
        if (full.first > 0) {
            fullWidth = full.first;
            fullHeight = full.second;
        } else if (heif) {
            fullWidth = bmp.Width();
            fullHeight = bmp.Height();
        } else {
            fullWidth = int(swap ? claimed.height : claimed.width);
            fullHeight = int(swap ? claimed.width : claimed.height);
        }
        out = std::move(bmp);
        return true;
    }

private:
    // The budget first, from the header as we read it: some plug-ins refuse or allocate for a
    // huge image while opening it. Then the data the header claims.
    ClaimedSize CheckHeader(const QString& path, std::span<const uint8_t> head) const {
        const ClaimedSize claimed =
            f_.check(head) ? HeaderSize(f_.plugin, head, path) : ClaimedSize{};
        if (claimed.known)
            CheckImageBudget(f_.name, claimed.width, claimed.height, claimed.channels);
        CheckDataBound(f_.name, claimed, FileSize(path));
        return claimed;
    }

    // What the child's image still needs here, with the note it sent.
    void Finish(TIEBitmap& bmp, uint32_t note) const {
        // The WebP plug-in premultiplies whatever it is asked; undo it.
        if (bmp.HasAlphaChannel() && std::string_view(f_.plugin) == "webp") Unpremultiply(bmp);
        // GIF decoders always give an alpha channel; an image without transparent pixels
        // has none.
        if (bmp.HasAlphaChannel() && f_.name == "GIF") {
            bool opaque = true;
            for (int y = 0; y < bmp.Height() && opaque; ++y) {
                if (y % 256 == 0) CheckCancelled();
                const uint8_t* a = bmp.AlphaScanLine(y);
                opaque = std::all_of(a, a + bmp.Width(), [](uint8_t v) { return v == 255; });
            }
            if (opaque) bmp.RemoveAlphaChannel();
        }
        if (note & kOiioOneBitSource) ReduceToBlackWhite(bmp);
        ApplyOrientation(bmp, int(note >> kOiioOrientationShift & 0xF));
    }

    OiioFormat f_;
};

} // namespace

std::unique_ptr<ImageReader> MakeOiioReader(OiioFormat f) {
    return std::make_unique<OiioReader>(std::move(f));
}

} // namespace readers
