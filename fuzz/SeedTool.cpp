// Lays fixture image files out as seed corpora, one folder per harness, in the input layout
// each harness expects (its selector byte first where it has one):
//   fuzz_seeds OUTDIR FILE...   ->  OUTDIR/load, OUTDIR/pcx, OUTDIR/dcx, OUTDIR/bmp,
//                                   OUTDIR/psd, OUTDIR/png, OUTDIR/jpeg, OUTDIR/jxl,
//                                   OUTDIR/metadata, OUTDIR/library
// JPEG XL files (no tool here writes them), colour profiles and EXIF blocks are made here,
// with libjxl's encoder and Little CMS.
// Files are named by the SHA-1 of their content, as libFuzzer names its own.
// The other way round, a harness input becomes the file its reader saw (selector stripped,
// named with the extension the selector picked), for tests/data/regress:
//   fuzz_seeds --fixture HARNESS INPUT OUTBASE   ->  OUTBASE.<ext>

#include "FuzzSupport.h"
#include "readers/Bmp.h"
#include "readers/Jxl.h"
#include "readers/Pcx.h"
#include "readers/Png.h"
#include "readers/Psd.h"
#include "readers/ReaderSupport.h"

#include <jxl/encode.h>
#include <lcms2.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int written = 0;

void Put(const QString& dir, const QByteArray& bytes) {
    QDir().mkpath(dir);
    const QString name = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    QFile f(dir + "/" + name);
    if (f.exists()) return;
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
    ++written;
}

uint32_t Le32(const QByteArray& b, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(b[at + i]);
    return v;
}

QByteArray Dcx(const std::vector<QByteArray>& pages) {
    QByteArray out(int(4 + 4 * (pages.size() + 1)), '\0');
    auto put = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, 0x3ADE68B1);
    for (size_t i = 0; i < pages.size(); ++i) {
        put(int(4 + 4 * i), uint32_t(out.size()));
        out += pages[i];
    }
    return out;
}

// The bytes from the first page's offset to the second's (or the end).
QByteArray FirstDcxPage(const QByteArray& dcx) {
    if (dcx.size() < 12) return {};
    const uint32_t first = Le32(dcx, 4), second = Le32(dcx, 8);
    if (first >= uint32_t(dcx.size())) return {};
    const uint32_t end = second > first && second <= uint32_t(dcx.size()) ? second : dcx.size();
    return dcx.mid(int(first), int(end - first));
}

QByteArray WithSelector(uint8_t selector, const QByteArray& content) {
    return QByteArray(1, char(selector)) + content;
}

// A 7 x 5 gradient as JPEG XL: channels 1 to 4, lossless or not, with an orientation.
QByteArray Jxl(int channels, bool lossless, int orientation) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = 7;
    info.ysize = 5;
    info.bits_per_sample = 8;
    info.num_color_channels = channels >= 3 ? 3 : 1;
    info.alpha_bits = channels % 2 == 0 ? 8 : 0;
    info.num_extra_channels = channels % 2 == 0 ? 1 : 0;
    info.orientation = JxlOrientation(orientation);
    info.uses_original_profile = lossless;
    JxlEncoderSetBasicInfo(enc, &info);
    JxlColorEncoding c{};
    JxlColorEncodingSetToSRGB(&c, channels < 3);
    JxlEncoderSetColorEncoding(enc, &c);
    JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(enc, nullptr);
    JxlEncoderSetFrameLossless(fs, lossless);
    std::vector<uint8_t> px(size_t(7 * 5 * channels));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 7);
    const JxlPixelFormat pf{uint32_t(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderAddImageFrame(fs, &pf, px.data(), px.size());
    JxlEncoderCloseInput(enc);
    QByteArray out(4096, '\0');
    uint8_t* next = reinterpret_cast<uint8_t*>(out.data());
    size_t avail = size_t(out.size());
    const bool ok = JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_SUCCESS;
    JxlEncoderDestroy(enc);
    return ok ? out.left(out.size() - int(avail)) : QByteArray();
}

QByteArray Icc(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    QByteArray b;
    if (p && cmsSaveProfileToMem(p, nullptr, &n)) {
        b.resize(int(n));
        cmsSaveProfileToMem(p, b.data(), &n);
    }
    if (p) cmsCloseProfile(p);
    return b;
}

// TIFF-structured EXIF holding just an orientation, either byte order.
QByteArray Exif(bool big, uint16_t orientation) {
    QByteArray b;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b += char(v >> (8 * (big ? bytes - 1 - i : i)) & 0xFF);
    };
    b += big ? "MM" : "II";
    put(42, 2);
    put(8, 4);      // the first directory
    put(1, 2);      // one entry:
    put(0x0112, 2); //   Orientation
    put(3, 2);      //   SHORT
    put(1, 4);      //   one of them
    put(uint32_t(orientation) << (big ? 16 : 0), 4);
    put(0, 4); // no next directory
    return b;
}

// A 3 x 2 PSD (raw merged image, mode 1 grey, 3 RGB or 4 CMYK) whose image resources hold a
// named block and then icc as the ICC profile block.
QByteArray PsdWithProfile(int mode, const QByteArray& icc) {
    const int channels = mode == 1 ? 1 : mode == 3 ? 3 : 4;
    QByteArray b;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            b += char(v >> (8 * i) & 0xFF);
    };
    b += "8BPS";
    put(1, 2);
    b += QByteArray(6, '\0');
    put(uint32_t(channels), 2);
    put(2, 4); // height
    put(3, 4); // width
    put(8, 2);
    put(uint32_t(mode), 2);
    put(0, 4); // no colour mode data
    QByteArray res = QByteArray("8BIM\x03\xED\x00\x00\x00\x00\x00\x03\x01\x02\x03\x00", 16);
    res += QByteArray("8BIM\x04\x0F\x02"
                      "ab\x00",
                      10);
    for (int i = 3; i >= 0; --i)
        res += char(uint32_t(icc.size()) >> (8 * i) & 0xFF);
    res += icc;
    if (icc.size() % 2) res += '\0';
    put(uint32_t(res.size()), 4);
    b += res;
    put(0, 4); // no layers
    put(0, 2); // raw
    for (int i = 0; i < channels * 6; ++i)
        b += char(i * 37);
    return b;
}

void Generated(const QString& out) {
    const auto& lib = fuzz::LibraryReaders();
    uint8_t jxlReader = 0;
    for (size_t r = 0; r < lib.size(); ++r)
        if (lib[r]->Name() == "JPEG XL") jxlReader = uint8_t(r);
    for (int channels = 1; channels <= 4; ++channels)
        for (bool lossless : {true, false})
            for (int o : {1, 6}) {
                const QByteArray j = Jxl(channels, lossless, o);
                if (j.isEmpty()) continue;
                Put(out + "/jxl", j);
                Put(out + "/library", WithSelector(jxlReader, j));
                Put(out + "/load", WithSelector(fuzz::LoadSelector("jxl"), j));
            }
    cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE prim{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curves[3] = {lin, lin, lin};
    const QByteArray profiles[] = {
        Icc(cmsCreate_sRGBProfile()), Icc(cmsCreateGrayProfile(&d65, lin)),
        Icc(cmsCreateRGBProfile(&d65, &prim, curves)), Icc(cmsCreateLab4Profile(nullptr))};
    cmsFreeToneCurve(lin);
    for (const QByteArray& p : profiles)
        for (uint8_t sel : {0x01, 0x16, 0x27, 0x35})
            Put(out + "/metadata", WithSelector(sel, p));
    // Grey and RGB with a profile of their kind; CMYK with an RGB one (not its kind).
    Put(out + "/psd", PsdWithProfile(1, profiles[1]));
    Put(out + "/psd", PsdWithProfile(3, profiles[2]));
    Put(out + "/psd", PsdWithProfile(4, profiles[2]));
    for (bool big : {false, true})
        for (uint16_t o : {1, 3, 6, 8, 9})
            Put(out + "/metadata", WithSelector(uint8_t(o | 0x80), Exif(big, o)));
}

int MakeFixture(const std::string& harness, const QString& input, const QString& outBase) {
    QFile in(input);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", qPrintable(input));
        return 1;
    }
    QByteArray bytes = in.readAll();
    std::string ext;
    if (harness == "pcx" || harness == "dcx" || harness == "bmp" || harness == "psd" ||
        harness == "png" || harness == "jxl") {
        ext = harness;
    } else if (harness == "metadata") {
        ext = "bin"; // the selector byte stays: it is part of what the harness reads
    } else if (harness == "jpeg") {
        ext = "jpg";
    } else if (harness == "load" || harness == "library") {
        if (bytes.isEmpty()) return 1;
        const uint8_t b = uint8_t(bytes[0]);
        bytes.remove(0, 1);
        if (harness == "load") {
            const auto& exts = fuzz::LoadExtensions();
            const size_t pick = (b & 0x7F) % (exts.size() + 1);
            ext = pick < exts.size() ? exts[pick] : std::string();
            if (b & 0x80)
                for (char& c : ext)
                    c = char(std::toupper(uint8_t(c)));
        } else {
            const auto& lib = fuzz::LibraryReaders();
            const auto e = lib[b % lib.size()]->Extensions();
            ext = e.empty() ? std::string() : e.front();
        }
    } else {
        std::fprintf(stderr, "fuzz_seeds: unknown harness %s\n", harness.c_str());
        return 2;
    }
    const QString path = outBase + (ext.empty() ? QString() : "." + QString::fromStdString(ext));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return 1;
    std::printf("%s\n", qPrintable(path));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--fixture") {
        fuzz::InitQt();
        return MakeFixture(argv[2], QFile::decodeName(argv[3]), QFile::decodeName(argv[4]));
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR FILE...\n");
        return 2;
    }
    fuzz::InitQt();
    const QString out = QFile::decodeName(argv[1]);
    Generated(out);
    for (int i = 2; i < argc; ++i) {
        QFile f(QFile::decodeName(argv[i]));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", argv[i]);
            continue;
        }
        const QByteArray content = f.readAll();
        const std::string ext = QFileInfo(f.fileName()).suffix().toLower().toStdString();
        const std::span<const uint8_t> head(
            reinterpret_cast<const uint8_t*>(content.data()),
            std::min<size_t>(size_t(content.size()), readers::kHeaderBytes));

        // The load path: once under the file's own extension, once with none (content decides).
        const auto& exts = fuzz::LoadExtensions();
        if (std::find(exts.begin(), exts.end(), ext) != exts.end())
            Put(out + "/load", WithSelector(fuzz::LoadSelector(ext), content));
        Put(out + "/load", WithSelector(fuzz::LoadSelector(""), content));

        if (ext == "pcx" || readers::IsPcx(head)) {
            Put(out + "/pcx", content);
            // The same image as a one-page and a two-page DCX.
            Put(out + "/dcx", Dcx({content}));
            Put(out + "/dcx", Dcx({content, content}));
        }
        if (ext == "dcx" || readers::IsDcx(head)) {
            Put(out + "/dcx", content);
            const QByteArray first = FirstDcxPage(content);
            if (!first.isEmpty()) Put(out + "/pcx", first);
        }

        if (ext == "bmp" || readers::IsBmp(head)) Put(out + "/bmp", content);
        if (ext == "psd" || ext == "psb" || readers::IsPsd(head)) Put(out + "/psd", content);
        if (ext == "png" || readers::IsPng(head)) Put(out + "/png", content);
        if (ext == "jxl" || readers::IsJxl(head)) Put(out + "/jxl", content);
        // Files whose structure the metadata parsers read: TIFF (EXIF is TIFF) and WebP.
        if (readers::ReaderForExtension("tif")->CheckContent(head) ||
            (readers::HasBytes(head, 0, "RIFF") && ext == "webp"))
            for (uint8_t sel : {0x06, 0x98})
                Put(out + "/metadata", WithSelector(sel, content));
        if (ext == "jpg" || ext == "jpeg" || readers::HasBytes(head, 0, "\xFF\xD8\xFF"))
            Put(out + "/jpeg", content);

        const auto& lib = fuzz::LibraryReaders();
        for (size_t r = 0; r < lib.size(); ++r) {
            const auto e = lib[r]->Extensions();
            if (std::find(e.begin(), e.end(), ext) != e.end() || lib[r]->CheckContent(head))
                Put(out + "/library", WithSelector(uint8_t(r), content));
        }
    }
    std::printf("fuzz_seeds: %d new seed files in %s\n", written, qPrintable(out));
    return 0;
}
