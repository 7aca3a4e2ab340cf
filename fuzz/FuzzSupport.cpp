#include "FuzzSupport.h"

#include "IEBitmap.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <unistd.h>

namespace fuzz {

void InitQt() {
    static QApplication* app = [] {
        // The platform is read when QApplication is constructed, so it has to be set first.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Fonts are never drawn; keep fontconfig from scanning the system on start.
        static int argc = 1;
        // QApplication keeps referring to argc and argv for as long as it lives, hence statics
        // rather than locals.
        static char name[] = "splitview-fuzz";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

namespace {

// The folder goes away at normal exit, when the static is destroyed; after an abort it stays
// behind.
QString ScratchDir() {
    // tmpfs when there is one: every input is written there once per run.
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QString base = QDir("/dev/shm").exists() ? "/dev/shm" : QDir::tempPath();
        auto d = std::make_unique<QTemporaryDir>(base + "/splitview-fuzz-XXXXXX");
        if (!d->isValid()) Finding("cannot create a scratch folder in " + base.toStdString());
        return d;
    }();
    return dir->path();
}

} // namespace

QString ScratchPath(const std::string& ext) {
    // One path per extension, so each input replaces the previous one with that extension.
    return ScratchDir() + "/input" + (ext.empty() ? QString() : "." + QString::fromStdString(ext));
}

void WriteFile(const QString& path, const uint8_t* data, size_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        Finding("cannot write the scratch file " + path.toStdString());
}

const std::vector<std::string>& LoadExtensions() {
    static const std::vector<std::string> exts = [] {
        std::vector<std::string> v;
        for (const readers::ImageReader* r : readers::Registry())
            for (const std::string& e : r->Extensions())
                if (std::find(v.begin(), v.end(), e) == v.end()) v.push_back(e);
        // Bit 7 selects upper case, leaving 128 values for the extensions plus the "no extension"
        // slot.
        if (v.size() + 1 > 0x80) Finding("more extensions than one selector byte can pick");
        return v;
    }();
    return exts;
}

uint8_t LoadSelector(const std::string& ext) {
    const auto& v = LoadExtensions();
    // A name not in the list, such as "", yields v.size(), which is exactly the "no extension"
    // slot.
    return uint8_t(std::find(v.begin(), v.end(), ext) - v.begin());
}

bool IsOwnReader(const readers::ImageReader& r) {
    static const std::vector<const readers::ImageReader*> own = {
        readers::ReaderForExtension("pcx"), readers::ReaderForExtension("dcx"),
        readers::ReaderForExtension("bmp")};
    return std::find(own.begin(), own.end(), &r) != own.end();
}

const std::vector<const readers::ImageReader*>& LibraryReaders() {
    static const std::vector<const readers::ImageReader*> v = [] {
        std::vector<const readers::ImageReader*> out;
        // Positions follow the registry, so adding or moving a reader changes which one an
        // existing input's first byte picks.
        for (const readers::ImageReader* r : readers::Registry())
            if (!IsOwnReader(*r)) out.push_back(r);
        return out;
    }();
    return v;
}

void Finding(const std::string& what) {
    std::fprintf(stderr, "==%d== FINDING: %s\n", int(getpid()), what.c_str());
    std::fflush(stderr);
    std::abort();
}

void TouchBitmap(const TIEBitmap& bmp) {
    const int w = bmp.Width(), h = bmp.Height();
    if (w < 0 || h < 0) Finding("a bitmap of negative size");
    // Returning here also keeps the corner reads below from indexing an empty image.
    if (!bmp.HasPixels()) {
        if (w != 0 || h != 0) Finding("a bitmap with one side 0 and the other not");
        return;
    }
    // Rounded up to whole bytes: 9 pixels at 1 bit need 2.
    const size_t rowBytes = (size_t(w) * size_t(BitsPerPixel(bmp.PixelFormat())) + 7) / 8;
    if (bmp.RowLen() < rowBytes || bmp.RowLen() % 4 != 0) Finding("a bitmap row too short");
    // Summing keeps the reads from being optimised away; ASan checks every one of them.
    volatile unsigned sum = 0;
    unsigned s = 0;
    // Large images: the first and last rows and a sample between, to keep each run short.
    const bool all = bmp.RowLen() * size_t(h) <= (size_t(16) << 20);
    // When sampling, 200 rows are visited as 0, 1, 98, 195, 199; the clamp to h - 1 guarantees the
    // last row.
    for (int y = 0; y < h; y = (all || y + 1 == h || y == 0) ? y + 1 : std::min(h - 1, y + 97)) {
        const uint8_t* row = bmp.ScanLine(y);
        for (size_t i = 0; i < rowBytes; ++i)
            s += row[i];
        if (bmp.HasAlphaChannel()) {
            const uint8_t* a = bmp.AlphaScanLine(y);
            for (int x = 0; x < w; ++x)
                s += a[x];
        }
    }
    const TRGB24 first = bmp.Pixel(0, 0), last = bmp.Pixel(w - 1, h - 1);
    sum = s + first.r + last.b;
    (void)sum;
}

} // namespace fuzz
