#include "Isolation.h"

#include "../MemoryBudget.h"
#include "../Progress.h"
#include "ReaderSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SPLITVIEW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPLITVIEW_ASAN 1
#endif
#endif

namespace readers {

namespace {

using Clock = std::chrono::steady_clock;

// Records from the child, each a kind byte and its payload.
enum Kind : uint8_t {
    kBegin = 1, // int32 width, int32 height, uint8 pixel format, uint8 alpha, [768 palette]
    kRows = 2,  // uint32 count, then the rows' pixel bytes, then their alpha bytes
    kEnd = 3,   // the image is complete; uint32 note, int32 full width, int32 full height
    kError = 5, // uint8 error kind, uint32 length, the message
};
enum ErrorKind : uint8_t {
    kNotMine = 1,
    kCorrupt = 2,
    kTooLarge = 3,
    kUnsupported = 4,
    kOutOfMemory = 5,
    kOther = 6,
};
constexpr size_t kMaxMessage = 4096;

// ---- the child's side ----

// Writes everything or ends the child: a parent that stopped reading wants no more.
void WriteAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) ::_exit(3);
        p += k;
        n -= size_t(k);
    }
}

template <class T> void Put(std::vector<uint8_t>& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

int ChannelsOf(TIEPixelFormat pf, bool alpha) {
    const int colour = pf == TIEPixelFormat::ie24RGB ? 3 : pf == TIEPixelFormat::ie32RGB ? 4 : 1;
    return colour + (alpha ? 1 : 0);
}

size_t PixelBytes(TIEPixelFormat pf, int width) {
    return (size_t(width) * size_t(BitsPerPixel(pf)) + 7) / 8;
}

#ifndef SPLITVIEW_ASAN
// The process's address space in bytes, from /proc (no stdio: this runs in the child).
uint64_t AddressSpace() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    uint64_t pages = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
        pages = pages * 10 + uint64_t(buf[i] - '0');
    return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}
#endif

// The child's surroundings: quiet, no core files, dies with its parent, crashes kill it (not
// the handlers the parent installed, a fuzzer's for one), bounded in time and memory.
void PrepareChild(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(4);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGPIPE, SIGXCPU,
                    SIGTERM, SIGINT})
        ::sigaction(sig, &dfl, nullptr);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // A backstop: the parent kills the child long before this.
    const rlimit cpu{600, 600};
    ::setrlimit(RLIMIT_CPU, &cpu);
#ifndef SPLITVIEW_ASAN
    // Room for the image, a library's working copy of it, and its tables; a library that
    // asks for more on a damaged file gets a failed allocation instead of the machine's memory.
    if (const uint64_t now = AddressSpace()) {
        const uint64_t cap = now + 2 * ImageMemoryBudget() + (uint64_t(512) << 20);
        const rlimit as{rlim_t(cap), rlim_t(cap)};
        ::setrlimit(RLIMIT_AS, &as);
    }
#endif
}

[[noreturn]] void SendError(int fd, ErrorKind kind, const char* what) {
    std::vector<uint8_t> b;
    Put<uint8_t>(b, kError);
    Put<uint8_t>(b, kind);
    const size_t n = what ? std::min(std::strlen(what), kMaxMessage) : 0;
    Put<uint32_t>(b, uint32_t(n));
    b.insert(b.end(), what, what + n);
    WriteAll(fd, b.data(), b.size());
    ::_exit(0);
}

// Runs work in the child and ends it; never returns.
[[noreturn]] void ChildMain(int fd, pid_t parent, const std::function<void()>& work) {
    PrepareChild(parent);
    try {
        work();
    } catch (const ENotMyFormat&) {
        SendError(fd, kNotMine, "");
    } catch (const EImageTooLarge& e) {
        SendError(fd, kTooLarge, e.what());
    } catch (const EUnsupportedFormat& e) {
        SendError(fd, kUnsupported, e.what());
    } catch (const ECorruptImage& e) {
        SendError(fd, kCorrupt, e.what());
    } catch (const std::bad_alloc&) {
        SendError(fd, kOutOfMemory, "");
    } catch (...) {
        SendError(fd, kOther, "");
    }
    ::_exit(0);
}

// ---- the parent's side ----

class Child {
public:
    Child(const std::string& format, std::chrono::milliseconds time,
          const std::function<void(int fd)>& work)
        : format_(format), time_(time) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) CannotStart();
        // Nothing buffered may be written twice, once by each process.
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ChildMain(fds[1], parent, [&] { work(fds[1]); });
        }
        ::close(fds[1]);
        fd_ = fds[0];
        if (pid_ < 0) {
            const int err = errno;
            ::close(fd_);
            errno = err;
            CannotStart();
        }
        deadline_ = Clock::now() + time_;
    }
    ~Child() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The decode has its time again from now, and extra on top.
    void Allow(Clock::duration extra = {}) { deadline_ = Clock::now() + time_ + extra; }

    template <class T> T Get() {
        T v{};
        Read(&v, sizeof v);
        return v;
    }

    void Read(void* dst, size_t n) {
        auto* p = static_cast<uint8_t*>(dst);
        const size_t fromBuffer = std::min(n, len_ - pos_);
        std::memcpy(p, buf_.data() + pos_, fromBuffer);
        pos_ += fromBuffer;
        p += fromBuffer;
        n -= fromBuffer;
        while (n > 0) {
            // Large reads go straight to their destination; small ones through the buffer.
            const bool direct = n >= buf_.size();
            const size_t got = ReadSome(direct ? p : buf_.data(), direct ? n : buf_.size());
            if (direct) {
                p += got;
                n -= got;
            } else {
                pos_ = 0;
                len_ = got;
                const size_t k = std::min(n, len_);
                std::memcpy(p, buf_.data(), k);
                pos_ = k;
                p += k;
                n -= k;
            }
        }
    }

    // After the last record: the child must have ended well.
    void Finish() {
        Allow();
        // The child exits right after its last record; its end of the pipe closes with it.
        uint8_t extra;
        while (true) {
            const size_t got = ReadSome(&extra, 1, true);
            if (got == 0) break;
        }
        AwaitExit();
        if (status_ >= 0 && !(WIFEXITED(status_) && WEXITSTATUS(status_) == 0))
            Fail("its data made the decoder fail");
    }

    [[noreturn]] void Fail(const std::string& detail) { ThrowCorrupt(format_, detail); }
    // Not the file's fault: the system would not give us a process (errno says why).
    [[noreturn]] void CannotStart() {
        throw ECorruptImage("The " + format_ + " file could not be read: its decoder could not " +
                            "be started (" + std::strerror(errno) + ").");
    }

    // Rethrows an error record's content as the error it was in the child.
    [[noreturn]] void RethrowError() {
        const uint8_t kind = Get<uint8_t>();
        const uint32_t n = Get<uint32_t>();
        if (n > kMaxMessage) Fail("the decoder's answer was not understood");
        std::string msg(n, '\0');
        Read(msg.data(), n);
        switch (kind) {
        case kNotMine:
            throw ENotMyFormat();
        case kTooLarge:
            throw EImageTooLarge(msg);
        case kUnsupported:
            throw EUnsupportedFormat(msg);
        case kCorrupt:
            throw ECorruptImage(msg);
        case kOutOfMemory:
            Fail("decoding it needed more memory than this computer allows");
        default:
            Fail("its data made the decoder fail");
        }
    }

private:
    // Reads 1 to n bytes before the deadline. At the end of the data: 0 when eofOk, else the
    // child's fate decides the error.
    size_t ReadSome(void* dst, size_t n, bool eofOk = false) {
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                ::kill(pid_, SIGKILL);
                Wait();
                Fail("decoding it did not finish in time");
            }
            // Short waits: a cancelled read must end within a tenth of a second.
            if (const TProgress* progress = CurrentProgress())
                progress->Check(); // EAbort when cancelled; the destructor kills the child
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 40)));
            if (r < 0 && errno != EINTR) Fail("the decoder's answer could not be read");
            if (r <= 0) continue;
            const ssize_t k = ::read(fd_, dst, n);
            if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (k > 0) return size_t(k);
            if (eofOk) return 0;
            // The child ended before it had said everything: it crashed or was killed.
            AwaitExit();
            Fail("its data made the decoder fail");
        }
    }

    // For a child whose end of the pipe has closed: it is exiting, or, should it linger past
    // the deadline, is killed.
    void AwaitExit() {
        while (!reaped_ && Clock::now() < deadline_) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                reaped_ = true;
                status_ = r == pid_ ? st : -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!reaped_) ::kill(pid_, SIGKILL);
        Wait();
    }

    void Wait() {
        if (reaped_) return;
        int st = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &st, 0);
        } while (r < 0 && errno == EINTR);
        reaped_ = true;
        // Unknown (children reaped elsewhere) when waitpid fails.
        status_ = r == pid_ ? st : -1;
    }

    std::string format_;
    std::chrono::milliseconds time_;
    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    Clock::time_point deadline_;
    std::array<uint8_t, 1 << 16> buf_{};
    size_t pos_ = 0, len_ = 0;
};

} // namespace

void RowSink::Begin(const std::string& format, int width, int height, TIEPixelFormat pf, bool alpha,
                    const std::array<TRGB24, 256>& palette) {
    CheckImageBudget(format, width, height, ChannelsOf(pf, alpha));
    width_ = width;
    height_ = height;
    alpha_ = alpha;
    rowBytes_ = PixelBytes(pf, width);
    std::vector<uint8_t> b;
    Put<uint8_t>(b, kBegin);
    Put<int32_t>(b, width);
    Put<int32_t>(b, height);
    Put<uint8_t>(b, uint8_t(pf));
    Put<uint8_t>(b, alpha ? 1 : 0);
    if (pf == TIEPixelFormat::ie8p)
        for (const TRGB24& c : palette)
            b.insert(b.end(), {c.b, c.g, c.r});
    WriteAll(fd_, b.data(), b.size());
}

void RowSink::Rows(int count, const uint8_t* pixels, size_t stride, const uint8_t* alpha,
                   size_t alphaStride) {
    count = std::min(count, height_ - sent_);
    if (count <= 0) return;
    // In pieces of about 64 KiB: few writes, little memory.
    constexpr size_t kPiece = size_t(1) << 16;
    const size_t perRow = rowBytes_ + (alpha_ ? size_t(width_) : 0);
    const int rowsPerPiece = int(std::clamp<size_t>(kPiece / std::max<size_t>(perRow, 1), 1, 4096));
    std::vector<uint8_t> b;
    for (int first = 0; first < count; first += rowsPerPiece) {
        const int n = std::min(rowsPerPiece, count - first);
        b.clear();
        Put<uint8_t>(b, kRows);
        Put<uint32_t>(b, uint32_t(n));
        for (int y = first; y < first + n; ++y) {
            const uint8_t* row = pixels + size_t(y) * stride;
            b.insert(b.end(), row, row + rowBytes_);
        }
        if (alpha_)
            for (int y = first; y < first + n; ++y) {
                const uint8_t* row = alpha + size_t(y) * alphaStride;
                b.insert(b.end(), row, row + width_);
            }
        WriteAll(fd_, b.data(), b.size());
    }
    sent_ += count;
}

void RowSink::Send(const std::string& format, const TIEBitmap& bmp) {
    Begin(format, bmp.Width(), bmp.Height(), bmp.PixelFormat(), bmp.HasAlphaChannel(),
          bmp.Palette());
    if (!bmp.HasPixels()) return;
    Rows(bmp.Height(), bmp.ScanLine(0), bmp.RowLen(),
         bmp.HasAlphaChannel() ? bmp.AlphaScanLine(0) : nullptr, size_t(bmp.Width()));
}

uint32_t DecodeIsolated(const std::string& format, const std::function<void(RowSink&)>& decode,
                        TIEBitmap& out, std::chrono::milliseconds time,
                        std::pair<int, int>* fullSize) {
    Child child(format, time, [&](int fd) {
        RowSink sink(fd);
        decode(sink);
        std::vector<uint8_t> b;
        Put<uint8_t>(b, kEnd);
        Put<uint32_t>(b, sink.Note());
        Put<int32_t>(b, sink.FullSize().first);
        Put<int32_t>(b, sink.FullSize().second);
        WriteAll(fd, b.data(), b.size());
    });

    uint8_t kind = child.Get<uint8_t>();
    if (kind == kError) child.RethrowError();
    if (kind != kBegin) child.Fail("the decoder's answer was not understood");
    const int32_t w = child.Get<int32_t>(), h = child.Get<int32_t>();
    const uint8_t pfByte = child.Get<uint8_t>(), alphaByte = child.Get<uint8_t>();
    if (pfByte > uint8_t(TIEPixelFormat::ie32RGB) || alphaByte > 1)
        child.Fail("the decoder's answer was not understood");
    const auto pf = TIEPixelFormat(pfByte);
    const bool alpha = alphaByte == 1;
    // Never trust the child with the budget: its memory may be what the damage corrupted.
    CheckImageBudget(format, w, h, ChannelsOf(pf, alpha));
    child.Allow(std::chrono::nanoseconds(int64_t(w) * h * kChildNanosPerPixel));

    TIEBitmap bmp(w, h, pf);
    if (alpha) bmp.AddAlphaChannel();
    if (pf == TIEPixelFormat::ie8p)
        for (TRGB24& c : bmp.Palette()) {
            uint8_t bgr[3];
            child.Read(bgr, 3);
            c = TRGB24{bgr[0], bgr[1], bgr[2]};
        }
    const size_t rowBytes = PixelBytes(pf, w);
    int y = 0;
    while (true) {
        kind = child.Get<uint8_t>();
        if (kind == kError) child.RethrowError();
        if (kind == kEnd) break;
        if (kind != kRows) child.Fail("the decoder's answer was not understood");
        const uint32_t n = child.Get<uint32_t>();
        if (n == 0 || n > uint32_t(h - y)) child.Fail("the decoder's answer was not understood");
        for (uint32_t i = 0; i < n; ++i)
            child.Read(bmp.ScanLine(y + int(i)), rowBytes);
        if (alpha)
            for (uint32_t i = 0; i < n; ++i)
                child.Read(bmp.AlphaScanLine(y + int(i)), size_t(w));
        y += int(n);
        ReportRows(y, h);
    }
    const uint32_t note = child.Get<uint32_t>();
    const int32_t fullWidth = child.Get<int32_t>(), fullHeight = child.Get<int32_t>();
    if (y != h) child.Fail("the decoder gave only " + std::to_string(y) + " of its rows");
    child.Finish();
    out = std::move(bmp);
    if (fullSize) *fullSize = {fullWidth, fullHeight};
    return note;
}

} // namespace readers
