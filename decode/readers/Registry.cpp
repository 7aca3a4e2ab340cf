#include "Registry.h"

#include "Isolation.h"
#include "ReaderSupport.h"

#include <algorithm>
#include <memory>

namespace readers {

namespace {

using Factory = std::unique_ptr<ImageReader> (*)(FormatRow);

struct Entry {
    FormatRow row;
    Factory make;
};

// Every reader, each with its format's row, in the registry's order. The order matters:
// - content checks of one rank run in it, and the first that accepts a file reads it: Targa
//   before WBMP (a few bytes of either, neither with a signature, can pass both checks);
// - the open dialog lists the formats in it;
// - the load fuzzer's first byte picks an extension by its index in it (fuzz/FuzzSupport.h),
//   so a corpus stays valid only while the order does: new readers go at the end.
// The MIME types are those shared-mime-info gives the extensions (tests/packaging checks them
// against its database, and the desktop entry's list against these rows).
std::vector<Entry> Entries() {
    const QString raw = "Camera RAW";
    return {
        {{"TIFF", "TIFF Bitmap", {"tif", "tiff"}, {"image/tiff"}}, MakeTiffReader},
        {{"GIF", "CompuServe Bitmap", {"gif"}, {"image/gif"}}, MakeGifReader},
        {{"JPEG", "JPEG Bitmap", {"jpg", "jpeg", "jpe", "jif", "jfif"}, {"image/jpeg"}},
         MakeJpegReader},
        {{"PCX", "PaintBrush", {"pcx"}, {"image/vnd.zbrush.pcx"}}, MakePcxReader},
        {{"DCX", "Multipage PCX", {"dcx"}, {}}, MakeDcxReader},
        {{"BMP", "Windows Bitmap", {"bmp", "dib", "rle"}, {"image/bmp", "image/rle"}},
         MakeBmpReader},
        {{"ICO", "Windows Icon", {"ico"}, {"image/vnd.microsoft.icon"}}, MakeIcoReader},
        {{"CUR", "Windows Cursor", {"cur"}, {"image/x-win-bitmap"}}, MakeCurReader},
        {{"PNG", "Portable Network Graphics", {"png"}, {"image/png"}}, MakePngReader},
        {{"DICOM", "DICOM Bitmap", {"dcm", "dic", "dicom"}, {"application/dicom"}},
         MakeDicomReader},
        {{"WMF", "Windows Metafile", {"wmf"}, {"image/wmf"}}, MakeWmfReader},
        {{"EMF", "Enhanced Windows Metafile", {"emf"}, {"image/emf"}}, MakeEmfReader},
        {{"Targa", "Targa Bitmap", {"tga", "targa", "vda", "icb", "vst", "win"}, {"image/x-tga"}},
         MakeTargaReader},
        {{"PNM",
          "Portable Pixmap, GrayMap, BitMap",
          {"pbm", "pgm", "ppm", "pnm"},
          {"image/x-portable-bitmap", "image/x-portable-graymap", "image/x-portable-pixmap",
           "image/x-portable-anymap"}},
         MakePnmReader},
        {{"WBMP", "Wireless Bitmap", {"wbmp"}, {"image/vnd.wap.wbmp"}}, MakeWbmpReader},
        {{"JPEG 2000", "JPEG2000", {"jp2"}, {"image/jp2"}}, MakeJp2Reader},
        {{"JPEG 2000 code stream",
          "JPEG2000 Code Stream",
          {"j2k", "jpc", "j2c"},
          {"image/x-jp2-codestream"}},
         MakeJ2kReader},
        {{"Camera RAW",
          raw,
          {"crw", "cr2", "cr3", "nef", "nrw", "dng", "arw", "srf", "sr2",
           "orf", "raf", "rw2", "rwl", "pef", "ptx", "srw", "mrw", "dcr",
           "kdc", "k25", "3fr", "erf", "mef", "mos", "x3f", "iiq", "raw"},
          {"image/x-canon-crw", "image/x-canon-cr2", "image/x-canon-cr3", "image/x-nikon-nef",
           "image/x-nikon-nrw", "image/x-adobe-dng", "image/x-sony-arw", "image/x-sony-srf",
           "image/x-sony-sr2", "image/x-olympus-orf", "image/x-fuji-raf", "image/x-panasonic-rw2",
           "image/x-pentax-pef", "image/x-minolta-mrw", "image/x-kodak-dcr", "image/x-kodak-kdc",
           "image/x-kodak-k25", "image/x-sigma-x3f", "image/x-panasonic-rw"}},
         MakeCameraRawReader},
        {{"PSD", "Photoshop PSD", {"psd", "psb"}, {"image/vnd.adobe.photoshop"}}, MakePsdReader},
        {{"HD Photo", "HD Photo", {"wdp", "hdp", "jxr"}, {}}, MakeHdPhotoReader},
        {{"DDS", "DirectDraw Surface", {"dds"}, {"image/x-dds"}}, MakeDdsReader},
        {{"HEIF", "High Efficiency Image File", {"heif", "heic", "hif"}, {"image/heif"}},
         MakeHeifReader},
        {{"AVIF", "AV1 Image File", {"avif"}, {"image/avif"}}, MakeAvifReader},
        {{"WebP", "Google WebP", {"webp"}, {"image/webp"}}, MakeWebpReader},
        {{"JPEG XL", "JPEG XL", {"jxl"}, {"image/jxl"}}, MakeJxlReader},
        {{"AVI", "Windows Video", {"avi"}, {"video/x-msvideo"}, "Windows Video"}, MakeAviReader},
        {{"MPEG", "MPEG Video", {"mpeg", "mpg"}, {"video/mpeg"}, "MPEG Video"}, MakeMpegReader},
        {{"WMV", "Windows Media Video", {"wmv"}, {"video/x-ms-wmv"}, "Windows Media Video"},
         MakeWmvReader},
        {{"OpenEXR", "OpenEXR", {"exr"}, {"image/x-exr"}}, MakeExrReader},
        {{"PFM", "Portable FloatMap", {"pfm"}, {}}, MakePfmReader},
        {{"Radiance HDR", "Radiance HDR", {"hdr"}, {}}, MakeRadianceReader},
    };
}

const std::vector<std::unique_ptr<ImageReader>>& Owned() {
    static const std::vector<std::unique_ptr<ImageReader>> all = [] {
        std::vector<std::unique_ptr<ImageReader>> r;
        for (Entry& e : Entries())
            r.push_back(e.make(std::move(e.row)));
        return r;
    }();
    return all;
}

} // namespace

bool ImageReader::ReadReduced(const TImageSource&, const MinimumSize&, TIEBitmap&, int&,
                              int&) const {
    return false;
}

void ImageReader::Prepare(bool) const {}

void ImageReader::ReadApart(const TImageSource&, TIEBitmap&) const {
    throw ENotMyFormat();
}

void ThrowApartFailure(const std::exception_ptr& ours, const std::exception_ptr& others) {
    try {
        std::rethrow_exception(ours);
    } catch (const EUnsupportedFormat&) {
        std::rethrow_exception(others);
    }
}

std::chrono::milliseconds ImageReader::ChildTime() const {
    return kChildTime;
}

const std::vector<const ImageReader*>& Registry() {
    static const std::vector<const ImageReader*> list = [] {
        std::vector<const ImageReader*> v;
        for (const auto& r : Owned())
            v.push_back(r.get());
        return v;
    }();
    return list;
}

const ImageReader* ReaderForExtension(const std::string& ext) {
    std::string lower = ext;
    // tolower is undefined for negative values, which a plain char can have, hence the unsigned
    // char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Extensions are compared without a dot and in lower case: "TIF" finds TIFF, ".tif" does not.
    for (const ImageReader* r : Registry())
        for (const std::string& e : r->Extensions())
            if (e == lower) return r;
    return nullptr;
}

const ImageReader* ReaderForContent(std::span<const uint8_t> head) {
    // A CR2 file fits both TIFF, first in the list with rank 1, and Camera RAW with rank 0; the
    // outer loop lets Camera RAW win. A reader with a rank outside 0 to 2 would not be asked.
    for (int rank = 0; rank <= 2; ++rank)
        for (const ImageReader* r : Registry())
            if (r->ContentRank() == rank && r->CheckContent(head)) return r;
    return nullptr;
}

} // namespace readers
