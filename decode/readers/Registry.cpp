/*
 * Keeps the readers in one fixed list and finds one by file extension or by the first bytes of a
 * file. MakeAll builds the list, Owned keeps the objects until the program ends, and Registry
 * hands out plain pointers to them in the same order, all on first use. An extension goes to the
 * first reader that lists it. Content is asked by rank and then by list order, so the order and
 * the ranks in MakeAll decide who gets a file that fits several checks.
 */
#include "Registry.h"

#include "Bmp.h"
#include "Psd.h"
#include "ReaderSupport.h"

#include <algorithm>
#include <memory>

namespace readers {

namespace {

using Head = std::span<const uint8_t>;
using std::string_view;

bool IsGif(Head h) {
    return HasBytes(h, 0, "GIF87a") || HasBytes(h, 0, "GIF89a");
}
bool IsJpeg(Head h) {
    return HasBytes(h, 0, "\xFF\xD8\xFF");
}
bool IsIco(Head h) {
    // Differs from IsCur only in the type field, 1 here and 2 there. A directory of no images is
    // refused, as is a head too short to hold the count.
    return HasBytes(h, 0, string_view("\0\0\1\0", 4)) && Le16(h, 4) > 0;
}
bool IsDicom(Head h) {
    // The mark follows a preamble of 128 bytes whose content is free, so nothing before it is
    // tested.
    return HasBytes(h, 128, "DICM");
}
bool IsDds(Head h) {
    return HasBytes(h, 0, "DDS ") && Le32(h, 4) == 124;
}
bool IsJp2(Head h) {
    return HasBytes(h, 0, string_view("\0\0\0\x0CjP  \r\n\x87\n", 12));
}
bool IsJ2k(Head h) {
    return HasBytes(h, 0, "\xFF\x4F\xFF\x51");
}
bool IsWebp(Head h) {
    // RIFF is a container shared with AVI; the form type at offset 8 tells them apart, and the
    // size between the two is ignored.
    return HasBytes(h, 0, "RIFF") && HasBytes(h, 8, "WEBP");
}
bool IsAvi(Head h) {
    return HasBytes(h, 0, "RIFF") && HasBytes(h, 8, "AVI ");
}
bool IsAsf(Head h) {
    return HasBytes(h, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
}
bool IsMpeg(Head h) {
    return HasBytes(h, 0, string_view("\0\0\1\xBA", 4)) ||
           HasBytes(h, 0, string_view("\0\0\1\xB3", 4));
}
bool IsPnm(Head h) {
    // The byte after the digit must be white space or the start of a comment, so that text such as
    // "P3x" is not taken for an image.
    if (h.size() < 3 || h[0] != 'P' || h[1] < '1' || h[1] > '6') return false;
    const uint8_t c = h[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

// An ISO media file whose major brand, or one of its compatible brands, is in brands.
bool HasBrand(Head h, std::initializer_list<string_view> brands) {
    if (!HasBytes(h, 4, "ftyp")) return false;
    // The box size is big-endian. Indexing h[0] to h[3] needs no size test, since the match at
    // offset 4 proves at least 8 bytes.
    const uint64_t boxSize = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | h[2] << 8 | h[3];
    const size_t boxEnd = size_t(std::min<uint64_t>(boxSize, h.size()));
    // The major brand is at 8 and the compatible ones start at 16: a box of 24 bytes is searched
    // at 8, 16 and 20. A size below 12 leaves no brand to read, and the answer is false.
    for (size_t at = 8; at + 4 <= boxEnd; at += 4) {
        if (at == 12) continue; // minor version
        for (string_view b : brands)
            if (HasBytes(h, at, b)) return true;
    }
    return false;
}
bool IsHeif(Head h) {
    // AVIF files often list mif1 as a compatible brand. Without the exclusion they would go to the
    // HEIF reader, which comes before AVIF in the list.
    return HasBrand(h, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1",
                        "msf1"}) &&
           !HasBrand(h, {"avif", "avis"});
}
bool IsAvif(Head h) {
    return HasBrand(h, {"avif", "avis"});
}

bool IsCameraRaw(Head h) {
    // CR2 starts with the same four bytes as TIFF, so this check has to be asked before IsTiff;
    // its rank 0 in MakeAll ensures that.
    return (HasBytes(h, 0, "II") && HasBytes(h, 6, "HEAPCCDR")) ||                  // CRW
           (HasBytes(h, 0, string_view("II*\0", 4)) && HasBytes(h, 8, "CR\x02")) || // CR2
           HasBytes(h, 0, "IIRO") || HasBytes(h, 0, "IIRS") || HasBytes(h, 0, "MMOR") ||
           HasBytes(h, 0, string_view("IIU\0", 4)) || // RW2
           HasBytes(h, 0, "FUJIFILMCCD-RAW") || HasBytes(h, 0, string_view("\0MRM", 4)) ||
           HasBytes(h, 0, "FOVb") || HasBrand(h, {"crx "});
}

// Targa has no signature: accept only headers whose every field is consistent.
bool IsTarga(Head h) {
    if (h.size() < 18) return false;
    const uint8_t mapType = h[1], type = h[2], mapBits = h[7], depth = h[16], desc = h[17];
    const uint32_t width = Le16(h, 12), height = Le16(h, 14), mapLength = Le16(h, 5);
    // The low four bits of the descriptor count the alpha bits of a pixel, hence at most 8.
    if (width == 0 || height == 0 || (desc & 0xC0) != 0 || (desc & 0x0F) > 8) return false;
    // With a colour map only the mapped types pass, 1 and its run-length form 9. Likewise 10 and
    // 11 below are the run-length forms of 2 and 3.
    if (mapType == 1)
        return (type == 1 || type == 9) && mapLength > 0 &&
               (mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32) &&
               (depth == 8 || depth == 16);
    if (mapType != 0) return false;
    if (type == 2 || type == 10) return depth == 15 || depth == 16 || depth == 24 || depth == 32;
    if (type == 3 || type == 11) return depth == 8 || depth == 16;
    return false;
}

const QString kRawDescription = "Camera RAW";

std::vector<std::unique_ptr<ImageReader>> MakeAll() {
    std::vector<std::unique_ptr<ImageReader>> r;
    // signature: false where the library also reads files our check does not know.
    auto oiio = [&](std::string name, QString description, std::vector<std::string> exts,
                    const char* plugin, ContentCheck check, int rank = 1, bool signature = true) {
        // The values are matched to OiioFormat by position, so their order must follow its fields.
        r.push_back(MakeOiioReader({std::move(name), std::move(description), std::move(exts),
                                    plugin, check, rank, signature}));
    };
    oiio("TIFF", "TIFF Bitmap", {"tif", "tiff"}, "tiff", IsTiff);
    oiio("GIF", "CompuServe Bitmap", {"gif"}, "gif", IsGif);
    oiio("JPEG", "JPEG Bitmap", {"jpg", "jpeg", "jpe", "jif", "jfif"}, "jpeg", IsJpeg);
    r.push_back(MakePcxReader());
    r.push_back(MakeDcxReader());
    r.push_back(MakeBmpReader());
    oiio("ICO", "Windows Icon", {"ico"}, "ico", IsIco);
    r.push_back(MakeCurReader());
    r.push_back(MakePngReader());
    oiio("DICOM", "DICOM Bitmap", {"dcm", "dic", "dicom"}, "dicom", IsDicom, 1, false);
    r.push_back(MakeWmfReader());
    r.push_back(MakeEmfReader());
    // Rank 2 has this check asked after the formats of rank 0 and 1, as it judges only by
    // plausible fields. WBMP has the same rank and comes later in the list, so Targa is asked
    // first.
    oiio("Targa", "Targa Bitmap", {"tga", "targa", "vda", "icb", "vst", "win"}, "targa", IsTarga, 2,
         false);
    oiio("PNM", "Portable Pixmap, GrayMap, BitMap", {"pbm", "pgm", "ppm", "pnm"}, "pnm", IsPnm, 1,
         false);
    r.push_back(MakeWbmpReader());
    oiio("JPEG 2000", "JPEG2000", {"jp2"}, "jpeg2000", IsJp2);
    oiio("JPEG 2000 code stream", "JPEG2000 Code Stream", {"j2k", "jpc", "j2c"}, "jpeg2000", IsJ2k);
    oiio("Camera RAW", kRawDescription,
         {"crw", "cr2", "cr3", "nef", "nrw", "dng", "arw", "srf", "sr2",
          "orf", "raf", "rw2", "rwl", "pef", "ptx", "srw", "mrw", "dcr",
          "kdc", "k25", "3fr", "erf", "mef", "mos", "x3f", "iiq", "raw"},
         "raw", IsCameraRaw, 0, false);
    r.push_back(MakePsdReader());
    r.push_back(MakeHdPhotoReader());
    oiio("DDS", "DirectDraw Surface", {"dds"}, "dds", IsDds);
    oiio("HEIF", "High Efficiency Image File", {"heif", "heic", "hif"}, "heif", IsHeif);
    // Uses the same plug-in as HEIF; the separate entry gives AVIF its own name, extension and
    // check.
    oiio("AVIF", "AV1 Image File", {"avif"}, "heif", IsAvif);
    oiio("WebP", "Google WebP", {"webp"}, "webp", IsWebp);
    r.push_back(MakeJxlReader());
    r.push_back(MakeVideoReader("AVI", "Windows Video", {"avi"}, IsAvi));
    r.push_back(MakeVideoReader("MPEG", "MPEG Video", {"mpeg", "mpg"}, IsMpeg));
    r.push_back(MakeVideoReader("WMV", "Windows Media Video", {"wmv"}, IsAsf));
    return r;
}

const std::vector<std::unique_ptr<ImageReader>>& Owned() {
    // Built once, on the first call, and not changed afterwards, so the pointers Registry takes
    // from it stay valid.
    static const std::vector<std::unique_ptr<ImageReader>> all = MakeAll();
    return all;
}

} // namespace

bool ImageReader::ReadReduced(const QString&, const MinimumSize&, TIEBitmap&, int&, int&) const {
    // The default for readers with no reduced decode: false, with the output arguments left
    // untouched.
    return false;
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
