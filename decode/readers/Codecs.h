#pragma once
// The reads built on the large decoding libraries (OpenImageIO and its plug-ins, libheif,
// libjxl, jxrlib, libwmf, libemf2svg, FFmpeg) live in a library of their own, libsvcodecs,
// which the first read of such a format loads: the program starts without those libraries
// (some 250 shared objects), and an Open of a PNG or a baseline JPEG never loads them. The
// readers in the registry keep their rows and content checks in svdecode; only their reads
// call into the library, through this table.

#include "ReaderSupport.h"
#include "Registry.h"

#include <QString>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace readers {

struct OiioFormat;

// Each reads the file the loader opened, through its descriptor (Registry.h: TImageSource).
struct CodecReads {
    // The first image of file through OpenImageIO's plug-in f.plugin, in a child process, as
    // 8-bit grey or blue, green, red with alpha as the alpha plane (f.childFirst's decoder
    // first, if any). name: the format's, for messages; claimed: what its header says.
    // Returns the note of the child: kOiioOneBitSource and the orientation, to apply to out.
    uint32_t (*Oiio)(const std::string& name, const OiioFormat& f, const TImageSource& file,
                     const ClaimedSize& claimed, TIEBitmap& out);
    // Oiio for the preview: the reduced image f.reduced names, at least minimum's size
    // (upright), else the whole image. full: the whole image's size (upright) when the child
    // knows it, else (0, 0).
    uint32_t (*OiioReduced)(const std::string& name, const OiioFormat& f, const TImageSource& file,
                            const ClaimedSize& claimed, const MinimumSize& minimum, TIEBitmap& out,
                            std::pair<int, int>& full);
    // Each as the reader's Read of the format (ImageReader::Read).
    void (*Jxl)(const TImageSource& file, TIEBitmap& out);
    void (*HdPhoto)(const TImageSource& file, TIEBitmap& out);
    void (*Wmf)(const TImageSource& file, TIEBitmap& out);
    void (*Emf)(const TImageSource& file, TIEBitmap& out);
    // The first frame of a video whose container is forced by format (AVI, MPEG, WMV); the
    // file's head is already accepted by the format's content check.
    void (*Video)(const std::string& format, const TImageSource& file, TIEBitmap& out);
    // Before a decoder child's sandbox: loads what the reads of format need from the file
    // system (OpenImageIO's plug-in by its name, the metafiles' fonts and Qt's font database).
    // format: an OpenImageIO plug-in's name ("tiff"), "WMF" or "EMF"; any other loads nothing.
    void (*Prepare)(const std::string& format);
};

// The bits of the note that CodecReads::Oiio returns.
constexpr uint32_t kOiioOneBitSource = 1;
// The orientation (Orientation.h) is in bits 8 to 11.
constexpr int kOiioOrientationShift = 8;

// The table, the library loaded on the first call (from the folder that holds this program's
// decoding library). Throws EUnsupportedFormat naming format when the library cannot be
// loaded, ENeedsCodecs in a sandboxed decoder child that had not loaded it.
const CodecReads& Codecs(const std::string& format);

// Thrown by Codecs in a decoder child whose sandbox is on before the library was loaded: the
// viewer runs the job again in a child that loads it first (sandbox/Launcher.h).
class ENeedsCodecs : public std::exception {
public:
    const char* what() const noexcept override { return "the decoders' library is not loaded"; }
};
// In a decoder child as its sandbox goes on: no library is loaded from now on.
void SealCodecs();

} // namespace readers

// What libsvcodecs exports: its table.
extern "C" const readers::CodecReads* SplitViewCodecReads();
