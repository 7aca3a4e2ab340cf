#include "LoadImage.h"

#include "readers/Registry.h"
#include "sandbox/Jobs.h"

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
#include <utility>
#include <vector>

namespace {

std::string Quoted(const QString& path) {
    return "\"" + path.toStdString() + "\"";
}

// The reader of path's extension (any case), or null.
const readers::ImageReader* ReaderOfSuffix(const QString& path) {
    const std::string ext = QFileInfo(path).suffix().toLower().toStdString();
    return ext.empty() ? nullptr : readers::ReaderForExtension(ext);
}

} // namespace

TOpenedImage::TOpenedImage(TOpenedImage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)),
      head_(std::move(other.head_)), size_(other.size_), byExtension_(other.byExtension_),
      byContent_(other.byContent_) {}

TOpenedImage& TOpenedImage::operator=(TOpenedImage&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        head_ = std::move(other.head_);
        size_ = other.size_;
        byExtension_ = other.byExtension_;
        byContent_ = other.byContent_;
    }
    return *this;
}

TOpenedImage::~TOpenedImage() {
    if (fd_ >= 0) ::close(fd_);
}

readers::TImageSource TOpenedImage::Source() const {
    return {fd_, path_, head_, size_};
}

QString CleanPath(const QString& FileName) {
    return QDir::cleanPath(QFileInfo(FileName).absoluteFilePath());
}

// O_NONBLOCK keeps a FIFO from blocking the open; only regular files are images.
TOpenedImage OpenImage(const QString& FileName) {
    TOpenedImage file;
    file.path_ = CleanPath(FileName);
    const auto fail = [&](int err) {
        throw EFOpenError("Cannot open file " + Quoted(file.path_) + ". " + std::strerror(err));
    };
    file.fd_ = ::open(QFile::encodeName(file.path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd_ < 0) fail(errno);
    // In a program started with a standard stream closed, the file must not take its number:
    // what a library prints would go into it.
    if (file.fd_ <= STDERR_FILENO) {
        const int above = ::fcntl(file.fd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int err = errno;
        ::close(std::exchange(file.fd_, above));
        if (file.fd_ < 0) fail(err);
    }
    struct stat st {};
    if (::fstat(file.fd_, &st) != 0) fail(errno);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    if (!S_ISREG(st.st_mode))
        throw EFOpenError("Cannot open file " + Quoted(file.path_) + ". It is not a regular file");
    file.size_ = int64_t(st.st_size);
    file.head_.resize(readers::kHeaderBytes);
    size_t got = 0;
    while (got < file.head_.size()) {
        const ssize_t n = ::read(file.fd_, file.head_.data() + got, file.head_.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) break;
        got += size_t(n);
    }
    file.head_.resize(got);
    file.byExtension_ = ReaderOfSuffix(file.path_);
    file.byContent_ = readers::ReaderForContent(file.head_);
    return file;
}

// Which error wins when every attempt failed: the complaint of a reader that recognised the
// content as its own, else that of the extension's reader when it got past "not mine", else
// "unknown format". EImageTooLarge ends the search at once: the reader understood the header,
// and no other reader would fare better with a file of that size.
TIEBitmap LoadImage(TOpenedImage&& opened, bool bCheckUnknown, TProgress* progress) {
    const TOpenedImage file = std::move(opened);
    const TProgressScope scope(progress);
    if (progress) progress->Check();
    const readers::TImageSource source = file.Source();
    const std::string prefix = "Cannot read the file " + Quoted(file.Path()) + ". ";
    if (source.head.empty()) throw ECorruptImage(prefix + "The file is empty.");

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
            sandbox::ReadInChild(*r, source, bmp);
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

    const readers::ImageReader* byExtension = file.ByExtension();
    std::exception_ptr extensionError, contentError;
    bool done = byExtension && tryRead(byExtension, extensionError);
    const readers::ImageReader* byContent = nullptr;
    if (!done && bCheckUnknown) {
        byContent = file.ByContent();
        if (byContent && byContent != byExtension) done = tryRead(byContent, contentError);
    }
    if (!done) {
        if (contentError) rethrowWithFile(contentError);
        if (byExtension && byExtension == byContent && extensionError)
            rethrowWithFile(extensionError);
        if (extensionError && !bCheckUnknown) rethrowWithFile(extensionError);
        if (extensionError && byExtension->CheckContent(source.head))
            rethrowWithFile(extensionError);
        throw EUnsupportedFormat(prefix + "It is not an image in a format this program can read.");
    }

    return bmp;
}

TIEBitmap LoadImageFile(const QString& FileName, bool bCheckUnknown, TProgress* progress) {
    if (progress) progress->Check();
    return LoadImage(OpenImage(FileName), bCheckUnknown, progress);
}

bool ReadsAsPngOrJpeg(const TOpenedImage& file) {
    const readers::ImageReader* byContent = file.ByContent();
    if (!byContent || (byContent->Name() != "PNG" && byContent->Name() != "JPEG")) return false;
    return !file.ByExtension() || file.ByExtension() == byContent;
}

bool ReadsAsPngOrJpeg(const QString& FileName) {
    try {
        return ReadsAsPngOrJpeg(OpenImage(FileName));
    } catch (const EFOpenError&) {
        return false;
    }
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
TPreviewImage LoadPreview(TOpenedImage&& opened, const TPreviewSize& size, TProgress* progress) {
    TOpenedImage file = std::move(opened);
    TPreviewImage p;
    {
        const TProgressScope scope(progress);
        if (progress) progress->Check();
        if (const readers::ImageReader* r = file.ByContent()) {
            try {
                if (sandbox::ReadReducedInChild(*r, file.Source(), size, p.Bitmap, p.FullWidth,
                                                p.FullHeight))
                    return p;
            } catch (const readers::ENotMyFormat&) {
            } catch (const ECorruptImage&) {
            } catch (const EImageTooLarge&) {
            } catch (const EUnsupportedFormat&) {
            }
        }
    }
    p.Bitmap = LoadImage(std::move(file), true, progress);
    p.FullWidth = p.Bitmap.Width();
    p.FullHeight = p.Bitmap.Height();
    return p;
}

TPreviewImage LoadPreviewFile(const QString& FileName, const TPreviewSize& size,
                              TProgress* progress) {
    if (progress) progress->Check();
    return LoadPreview(OpenImage(FileName), size, progress);
}
