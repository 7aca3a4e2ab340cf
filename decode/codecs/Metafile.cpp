// Windows metafiles. WMF is played by libwmf's raster (gd) device; EMF is converted to SVG by
// libemf2svg and drawn by Qt's SVG renderer. Both are drawn at the metafile's own size, on
// white, as 24-bit images. Like every read, in the sandboxed decoder child (Isolation.h).

#include "readers/Metafile.h"
#include "MemoryBudget.h"
#include "Reads.h"
#include "readers/Isolation.h"
#include "readers/ReaderSupport.h"

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
}

namespace readers {

namespace {

// Metafiles are small; anything past this is not one we can sensibly play.
constexpr int64_t kMaxMetafileBytes = int64_t(256) << 20;
// Nor would we draw an SVG document larger than this.
constexpr size_t kMaxSvgBytes = size_t(128) << 20;

std::vector<uint8_t> ReadWholeFile(const TImageSource& file, const std::string& format) {
    if (file.size > kMaxMetafileBytes)
        throw EImageTooLarge("The " + format + " file is " + std::to_string(file.size >> 20) +
                             " MiB; metafiles over " + std::to_string(kMaxMetafileBytes >> 20) +
                             " MiB cannot be opened.");
    return ReadWhole(file, size_t(file.size));
}

// ---- WMF ----

const char* WmfError(wmf_error_t e) {
    switch (e) {
    case wmf_E_InsMem:
        return "out of memory";
    case wmf_E_BadFile:
        return "the file could not be read";
    case wmf_E_BadFormat:
        return "the records are not valid";
    case wmf_E_EOF:
        return "the file ends early";
    default:
        return "the player failed";
    }
}

// libwmf draws text with the PostScript base fonts, which it looks up in Ghostscript's font
// map; without Ghostscript's fonts it refuses to start. Map those names to DejaVu instead.
constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

struct WmfFonts {
    std::vector<std::string> files;
    std::vector<wmfMapping> ps;
    wmfFontMap noWmf[1] = {{nullptr, nullptr, nullptr, nullptr, nullptr}};
    wmfMapping noSub[1] = {{nullptr, nullptr, FT_ENCODING_NONE}};
    bool ok = true;

    WmfFonts() {
        static const char* const map[][2] = {
            {"Times-Roman", "DejaVuSerif"},
            {"Times-Italic", "DejaVuSerif-Italic"},
            {"Times-Bold", "DejaVuSerif-Bold"},
            {"Times-BoldItalic", "DejaVuSerif-BoldItalic"},
            {"Helvetica", "DejaVuSans"},
            {"Helvetica-Oblique", "DejaVuSans-Oblique"},
            {"Helvetica-Bold", "DejaVuSans-Bold"},
            {"Helvetica-BoldOblique", "DejaVuSans-BoldOblique"},
            {"Courier", "DejaVuSansMono"},
            {"Courier-Oblique", "DejaVuSansMono-Oblique"},
            {"Courier-Bold", "DejaVuSansMono-Bold"},
            {"Courier-BoldOblique", "DejaVuSansMono-BoldOblique"},
            {"Symbol", "DejaVuSans"},
        };
        files.reserve(std::size(map));
        for (const auto& m : map) {
            files.push_back(std::string(kFontDir) + m[1] + ".ttf");
            ok = ok && QFile::exists(QString::fromStdString(files.back()));
            ps.push_back({const_cast<char*>(m[0]), files.back().data(), FT_ENCODING_NONE});
        }
        ps.push_back({nullptr, nullptr, FT_ENCODING_NONE});
    }
};

const WmfFonts& Fonts() {
    static const WmfFonts fonts;
    return fonts;
}

class WmfPlayer {
public:
    ~WmfPlayer() {
        if (api_) wmf_api_destroy(api_);
    }
    wmfAPI* api_ = nullptr;
};

class WmfDecoder {
public:
    std::string Name() const { return "WMF"; }

    // libwmf crashes on some damaged files, so it plays in a child process.
    void Read(const TImageSource& file, TIEBitmap& out) const {
        std::vector<uint8_t> data = ReadWholeFile(file, Name());
        if (!IsWmf(data)) throw ENotMyFormat();
        const WmfFonts& fonts = Fonts();
        if (!fonts.ok)
            ThrowUnsupported("Windows metafiles (the DejaVu fonts in " + std::string(kFontDir) +
                             " are missing)");
        DecodeThroughSink(
            Name(), [&](RowSink& sink) { Play(data, fonts, sink); }, out);
    }

private:
    // In the child: plays the metafile into gd's image and sends it on.
    void Play(std::vector<uint8_t>& data, const WmfFonts& fonts, RowSink& sink) const {
        WmfPlayer player;
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        options.font.wmf = const_cast<wmfFontMap*>(fonts.noWmf);
        options.font.sub = const_cast<wmfMapping*>(fonts.noSub);
        options.font.ps = const_cast<wmfMapping*>(fonts.ps.data());
        const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_FONTMAP | WMF_OPT_IGNORE_NONFATAL |
                                    WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&player.api_, flags, &options) != wmf_E_None)
            ThrowUnsupported("The WMF format (the metafile player could not start)");
        wmfAPI* api = player.api_;
        if (wmf_mem_open(api, data.data(), long(data.size())) != wmf_E_None)
            ThrowCorrupt(Name(), WmfError(api->err));
        wmfD_Rect bbox{};
        if (wmf_scan(api, 0, &bbox) != wmf_E_None) ThrowCorrupt(Name(), WmfError(api->err));
        unsigned int w = 0, h = 0;
        if (wmf_display_size(api, &w, &h, 96, 96) != wmf_E_None)
            ThrowCorrupt(Name(), WmfError(api->err));
        // gd's image holds 4 bytes a pixel.
        CheckImageBudget(Name(), w, h, 4);

        wmf_gd_t* gd = WMF_GD_GetData(api);
        gd->type = wmf_gd_image;
        gd->width = w;
        gd->height = h;
        gd->bbox = bbox;
        if (wmf_play(api, 0, &bbox) != wmf_E_None) ThrowCorrupt(Name(), WmfError(api->err));
        const int* pixels = gd->gd_image ? wmf_gd_image_pixels(gd->gd_image) : nullptr;
        if (!pixels) ThrowCorrupt(Name(), "nothing was drawn");

        sink.Begin(Name(), int(w), int(h), TIEPixelFormat::ie24RGB, false, {});
        // gd's true-colour pixels: 7 bits of transparency (0 = opaque), then red, green, blue.
        constexpr unsigned kBand = 64;
        std::vector<uint8_t> rows(sink.RowBytes() * kBand);
        for (unsigned y0 = 0; y0 < h; y0 += kBand) {
            const unsigned n = std::min(kBand, h - y0);
            for (unsigned y = 0; y < n; ++y) {
                uint8_t* row = rows.data() + size_t(y) * sink.RowBytes();
                const int* src = pixels + size_t(y0 + y) * w;
                for (unsigned x = 0; x < w; ++x) {
                    const uint32_t p = uint32_t(src[x]);
                    const unsigned t = (p >> 24) & 0x7F;
                    const auto over_white = [t](unsigned c) {
                        return uint8_t((c * (127 - t) + 255 * t + 63) / 127);
                    };
                    row[3 * x] = over_white(p & 0xFF);
                    row[3 * x + 1] = over_white((p >> 8) & 0xFF);
                    row[3 * x + 2] = over_white((p >> 16) & 0xFF);
                }
            }
            sink.Rows(int(n), rows.data(), sink.RowBytes());
        }
    }
};

// ---- EMF ----

// Picture size in pixels of the reference device: the frame (in 0.01 mm) scaled by the
// device's pixels per millimetre; the bounds (in pixels) when the frame is unusable.
bool EmfSize(std::span<const uint8_t> d, int64_t& w, int64_t& h) {
    auto i32 = [&](size_t at) { return int64_t(int32_t(Le32(d, at))); };
    const int64_t fw = i32(32) - i32(24), fh = i32(36) - i32(28);
    const int64_t devW = i32(72), devH = i32(76), mmW = i32(80), mmH = i32(84);
    if (fw > 0 && fh > 0 && devW > 0 && devH > 0 && mmW > 0 && mmH > 0) {
        w = std::llround(double(fw) * double(devW) / (double(mmW) * 100.0));
        h = std::llround(double(fh) * double(devH) / (double(mmH) * 100.0));
        if (w > 0 && h > 0) return true;
    }
    w = i32(16) - i32(8) + 1;
    h = i32(20) - i32(12) + 1;
    return w > 0 && h > 0;
}

// The SVG text of an EMF, in the child.
std::vector<uint8_t> ToSvg(std::vector<uint8_t>& data, int64_t w, int64_t h) {
    generatorOptions options{};
    options.nameSpace = const_cast<char*>("svg");
    options.svgDelimiter = true;
    options.emfplus = true;
    options.imgWidth = double(w);
    options.imgHeight = double(h);
    char* svg = nullptr;
    size_t svgLen = 0;
    const int ok =
        emf2svg(reinterpret_cast<char*>(data.data()), data.size(), &svg, &svgLen, &options);
    std::vector<uint8_t> doc;
    if (svg) doc.assign(svg, svg + svgLen);
    std::free(svg);
    if (!ok || doc.empty()) ThrowCorrupt("EMF", "its records could not be converted");
    return doc;
}

class EmfDecoder {
public:
    std::string Name() const { return "EMF"; }

    void Read(const TImageSource& file, TIEBitmap& out) const {
        std::vector<uint8_t> data = ReadWholeFile(file, Name());
        if (!IsEmf(data)) throw ENotMyFormat();
        if (data.size() < 88) ThrowCorrupt(Name(), "the header is incomplete");
        int64_t w = 0, h = 0;
        if (!EmfSize(data, w, h)) ThrowCorrupt(Name(), "the picture has no size");
        CheckImageBudget(Name(), w, h, 4);

        // libemf2svg crashes on some damaged files, and drawing what it makes of them can take
        // without bound, so both happen in a child process, under its time limit; the child
        // sends the picture's rows.
        const std::string name = Name();
        DecodeThroughSink(
            name,
            [&](RowSink& sink) {
                const std::vector<uint8_t> svg = ToSvg(data, w, h);
                if (svg.size() > kMaxSvgBytes) ThrowCorrupt(name, "it converts to too much data");
                const QByteArray doc(reinterpret_cast<const char*>(svg.data()),
                                     qsizetype(svg.size()));
                QSvgRenderer renderer(doc);
                if (!renderer.isValid()) ThrowCorrupt(name, "its records could not be drawn");
                QImage img(int(w), int(h), QImage::Format_RGB32);
                if (img.isNull()) throw std::bad_alloc();
                img.fill(Qt::white);
                {
                    QPainter painter(&img);
                    renderer.render(&painter, QRectF(0, 0, double(w), double(h)));
                }
                TIEBitmap bmp;
                QImageToBitmap(img, name, bmp);
                img = QImage();
                sink.Send(name, bmp);
            },
            out);
    }
};

} // namespace

// In the decoder child, before its sandbox: the WMF player's fonts are found (it opens them by
// name as it draws, which the viewer does for it); the SVG renderer draws text through Qt's
// font database, which needs an application of the offscreen platform and is filled now.
void PrepareMetafile(const std::string& format) {
    if (format == "WMF") {
        Fonts();
        return;
    }
    if (QGuiApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "splitview-decode";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives as long as the child
    QFontDatabase::families();
}

void ReadWmf(const TImageSource& file, TIEBitmap& out) {
    WmfDecoder().Read(file, out);
}
void ReadEmf(const TImageSource& file, TIEBitmap& out) {
    EmfDecoder().Read(file, out);
}

} // namespace readers
