#include "LoadImage.h"

#include "readers/ReaderSupport.h"
#include "readers/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Quoted(const QString& path) {
    return "\"" + path.toStdString() + "\"";
}

// Opens the file the way a reader will and takes its first bytes. O_NONBLOCK keeps a FIFO
// from blocking the open; only regular files are images.
std::vector<uint8_t> ReadHeadOrThrow(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const auto fail = [&](int err) {
        throw EFOpenError("Cannot open file " + Quoted(path) + ". " + std::strerror(err));
    };
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    if (!S_ISREG(st.st_mode))
        throw EFOpenError("Cannot open file " + Quoted(path) + ". It is not a regular file");
    std::vector<uint8_t> head(readers::kHeaderBytes);
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) break;
        got += size_t(n);
    }
    head.resize(got);
    return head;
}

} // namespace

// Which error wins when every attempt failed: the complaint of a reader that recognised the
// content as its own, else that of the extension's reader when it got past "not mine", else
// "unknown format". EImageTooLarge ends the search at once: the reader understood the header,
// and no other reader would fare better with a file of that size.
TIEBitmap LoadImageFile(const QString& FileName, bool bCheckUnknown, TProgress* progress) {
    const TProgressScope scope(progress);
    if (progress) progress->Check();
    const QString path = QDir::cleanPath(QFileInfo(FileName).absoluteFilePath());
    const std::vector<uint8_t> head = ReadHeadOrThrow(path);
    const std::string prefix = "Cannot read the file " + Quoted(path) + ". ";
    if (head.empty()) throw ECorruptImage(prefix + "The file is empty.");

    const auto rethrowWithFile = [&](const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const EImageTooLarge& x) {
            throw EImageTooLarge(prefix + x.what());
        } catch (const EUnsupportedFormat& x) {
            throw EUnsupportedFormat(prefix + x.what());
        } catch (const ECorruptImage& x) {
            throw ECorruptImage(prefix + x.what());
        }
    };

    TIEBitmap bmp;
    const auto tryRead = [&](const readers::ImageReader* r, std::exception_ptr& error) {
        ReportFinalRows(nullptr, 0);
        try {
            r->Read(path, bmp);
            return true;
        } catch (const readers::ENotMyFormat&) {
        } catch (const EImageTooLarge&) {
            rethrowWithFile(std::current_exception());
        } catch (const EUnsupportedFormat&) {
            error = std::current_exception();
        } catch (const ECorruptImage&) {
            error = std::current_exception();
        }
        return false;
    };

    const std::string ext = QFileInfo(path).suffix().toLower().toStdString();
    const readers::ImageReader* byExtension =
        ext.empty() ? nullptr : readers::ReaderForExtension(ext);
    std::exception_ptr extensionError, contentError;
    bool done = byExtension && tryRead(byExtension, extensionError);
    const readers::ImageReader* byContent = nullptr;
    if (!done && bCheckUnknown) {
        byContent = readers::ReaderForContent(head);
        if (byContent && byContent != byExtension) done = tryRead(byContent, contentError);
    }
    if (!done) {
        if (contentError) rethrowWithFile(contentError);
        if (byExtension && byExtension == byContent && extensionError)
            rethrowWithFile(extensionError);
        if (extensionError && !bCheckUnknown) rethrowWithFile(extensionError);
        if (extensionError && byExtension->CheckContent(head)) rethrowWithFile(extensionError);
        throw EUnsupportedFormat(prefix + "It is not an image in a format this program can read.");
    }

    return bmp;
}

bool ReadsAsPngOrJpeg(const QString& FileName) {
    const QString path = QDir::cleanPath(QFileInfo(FileName).absoluteFilePath());
    std::vector<uint8_t> head;
    try {
        head = ReadHeadOrThrow(path);
    } catch (const EFOpenError&) {
        return false;
    }
    const readers::ImageReader* byContent = readers::ReaderForContent(head);
    if (!byContent || (byContent->Name() != "PNG" && byContent->Name() != "JPEG")) return false;
    const std::string ext = QFileInfo(path).suffix().toLower().toStdString();
    const readers::ImageReader* byExtension =
        ext.empty() ? nullptr : readers::ReaderForExtension(ext);
    return !byExtension || byExtension == byContent;
}

std::pair<int, int> PreviewMinimum(const TPreviewSize& size, int Width, int Height) {
    if (size.Zoom > 0)
        return {std::min(Width, int(std::ceil(Width * size.Zoom))),
                std::min(Height, int(std::ceil(Height * size.Zoom)))};
    return {std::min(Width, size.BoxWidth), std::min(Height, size.BoxHeight)};
}

// The reader the content names gets the first go, by its reduced read. A file it offers no
// reduced image of, or one it finds broken, goes the ordinary way, which decodes it by other
// means or names what is wrong with it.
TPreviewImage LoadPreviewFile(const QString& FileName, const TPreviewSize& size,
                              TProgress* progress) {
    TPreviewImage p;
    {
        const TProgressScope scope(progress);
        if (progress) progress->Check();
        const QString path = QDir::cleanPath(QFileInfo(FileName).absoluteFilePath());
        const std::vector<uint8_t> head = ReadHeadOrThrow(path);
        if (const readers::ImageReader* r = readers::ReaderForContent(head)) {
            try {
                const auto minimum = [&](int w, int h) { return PreviewMinimum(size, w, h); };
                if (r->ReadReduced(path, minimum, p.Bitmap, p.FullWidth, p.FullHeight)) return p;
            } catch (const readers::ENotMyFormat&) {
            } catch (const ECorruptImage&) {
            } catch (const EImageTooLarge&) {
            } catch (const EUnsupportedFormat&) {
            }
        }
    }
    p.Bitmap = LoadImageFile(FileName, true, progress);
    p.FullWidth = p.Bitmap.Width();
    p.FullHeight = p.Bitmap.Height();
    return p;
}
