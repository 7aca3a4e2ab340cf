#pragma once
// Formats decoded by OpenImageIO in a child process. Each reader forces one plug-in by its
// format name, so the file's extension never decides inside the library. How a format differs
// from the others is said by its OiioFormat, as data and small hooks, beside its content check
// in the format's own reader file (TiffReader.cpp, GifReader.cpp...); the generic reader here
// tests no format's name. The library's side is in libsvcodecs (codecs/Oiio.cpp, Codecs.h).

#include "Isolation.h"
#include "ReaderSupport.h"
#include "Registry.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace readers {

// Where the plug-in's image gets the file's meaning of its pixels (its orientation and colour
// profile) from.
enum class OiioMeaning {
    None,       // nothing: pixels as stored
    Tags,       // the plug-in's Orientation and ICCProfile attributes (TIFF, JPEG)
    Profile,    // its ICCProfile attribute alone (PSD's profile resource)
    WebpChunks, // WebP's own ICCP and EXIF chunks, read from the file (Metadata.h)
    HeifBoxes,  // the primary image's colour box, read from the file by libheif; libheif turns
                // the image upright itself as it decodes
};

// What a preview can take of a file of the format instead of its whole image.
enum class OiioReduced {
    None,
    Levels,         // the smallest MIP level large enough (DDS)
    LevelsAndPages, // that, or a reduced-resolution page after the image (TIFF)
    HeifThumbnails, // the smallest thumbnail item large enough (HEIF, AVIF)
};

struct OiioFormat {
    const char* plugin; // OpenImageIO's format name: "tiff", "jpeg2000"...
    ContentCheck check;
    int rank = 1; // see ImageReader::ContentRank
    // The plug-in reads nothing that check rejects, so such a file is not even tried.
    bool signature = true;
    // The size the header claims, checked against the budget and the file's length before the
    // library sees the file; null when not read here.
    ClaimedSizeOf claimed = nullptr;
    OiioMeaning meaning = OiioMeaning::None;
    OiioReduced reduced = OiioReduced::None;
    // The plug-in multiplies colours by alpha whatever it is asked (WebP): undone here.
    bool premultiplied = false;
    // The plug-in gives an alpha plane for every image (GIF): dropped when all of it is opaque.
    bool alwaysAlpha = false;
    // The plug-in gives separated (CMYK) images as they are stored (TIFF): converted here.
    bool separatedAsStored = false;
    // Samples of more than 8 bits (16-bit integers, half, float, double) are kept at their
    // precision beside the 8-bit pixels (IEBitmap.h: 16-bit or float), through the file's
    // profile as those.
    bool precise = false;
    // In the child, before the plug-in: another decoder of the format (JPEG: libjpeg-turbo, for
    // one reading of every JPEG's profile and orientation). It sends the image to sink and
    // returns true, or returns false, having sent nothing, for a file it leaves to the plug-in.
    bool (*childFirst)(const TImageSource& file, const std::string& format,
                       RowSink& sink) = nullptr;
};

class OiioReader : public ImageReader {
public:
    OiioReader(FormatRow row, OiioFormat format);

    bool CheckContent(std::span<const uint8_t> head) const override { return f_.check(head); }
    int ContentRank() const override { return f_.rank; }
    void Read(const TImageSource& file, TIEBitmap& out) const override;
    // The reduced image OiioFormat::reduced names, in the child like any read of the format.
    bool ReadReduced(const TImageSource& file, const MinimumSize& minimum, TIEBitmap& out,
                     int& fullWidth, int& fullHeight) const override;
    // The plug-in, loaded and made once (the library finds its plug-ins on the disk).
    void Prepare(bool codecs) const override;
    bool UsesCodecs() const override { return true; }

    // The budget first, from the header as we read it (some plug-ins refuse or allocate for a
    // huge image while opening it), then the data the header claims. Nothing claimed for a file
    // that fails the content check.
    ClaimedSize CheckHeader(const TImageSource& file) const;
    // Read after CheckHeader: the plug-in in the child, the image it sends finished here.
    void ReadChecked(const TImageSource& file, const ClaimedSize& claimed, TIEBitmap& out) const;

private:
    // What the child's image still needs here, with the note it sent.
    void Finish(TIEBitmap& bmp, uint32_t note) const;

    OiioFormat f_;
};

std::unique_ptr<ImageReader> MakeOiioReader(FormatRow row, OiioFormat format);

} // namespace readers
