#include "Child.h"

#include "../IETypes.h"
#include "../MemoryBudget.h"
#include "../Parallel.h"
#include "../PixelMemory.h"
#include "../Progress.h"
#include "../readers/Codecs.h"
#include "Channel.h"
#include "Sandbox.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SPLITVIEW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPLITVIEW_ASAN 1
#endif
#endif

namespace sandbox {

namespace {

constexpr int kControl = 3;

std::atomic<bool> sandboxed{false};
TConfinement confinement;
// One request and its answer at a time, whichever thread asks.
std::mutex asking;
// The shared buffers this process has mapped, by address: the ids the viewer gave them.
std::mutex planesLock;
std::map<const uint8_t*, uint32_t> planes;
// The file being decoded, as a library would name it, and its descriptor.
std::string fileProcName;
int fileFd = -1;

// Writes a record or ends the child: a viewer that stopped listening wants nothing more.
void Tell(const TRecord& r) {
    if (!Send(kControl, r)) ::_exit(3);
}

// Sends question and waits for its answer.
TRecord Ask(const TRecord& question, int& fd) {
    const std::lock_guard lock(asking);
    TRecord answer;
    if (!Send(kControl, question) || !Receive(kControl, answer, &fd)) ::_exit(3);
    return answer;
}

uint32_t PlaneOf(const uint8_t* p) {
    const std::lock_guard lock(planesLock);
    const auto it = planes.find(p);
    return it == planes.end() ? 0 : it->second;
}

void UnmapPlane(uint8_t* p, size_t bytes) {
    uint32_t id = 0;
    {
        const std::lock_guard lock(planesLock);
        if (const auto it = planes.find(p); it != planes.end()) {
            id = it->second;
            planes.erase(it);
        }
    }
    ::munmap(p, bytes);
    if (id) Tell(TRecord(kFreePlane).Put<uint32_t>(id));
}

constexpr size_t kPopulateBytes = size_t(32) << 20;

PixelBuffer NewPlane(size_t bytes) {
    int fd = -1;
    TRecord answer = Ask(TRecord(kPlane).Put<uint64_t>(bytes), fd);
    if (answer.Kind() != kPlaneGranted || fd < 0) {
        if (fd >= 0) ::close(fd);
        throw std::bad_alloc();
    }
    const uint32_t id = answer.Get<uint32_t>();
    // A plane of a picture of some megapixels is made present in one call, which costs a
    // fraction of a fault for each of its pages (a batch of such pictures spends much of its
    // time there); a larger one is faulted in by the threads that write it, in parallel.
    const int populate = bytes <= kPopulateBytes ? MAP_POPULATE : 0;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | populate, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        Tell(TRecord(kFreePlane).Put<uint32_t>(id));
        throw std::bad_alloc();
    }
    {
        const std::lock_guard lock(planesLock);
        planes[static_cast<const uint8_t*>(p)] = id;
    }
    return AdoptPixelBuffer(static_cast<uint8_t*>(p), bytes, UnmapPlane);
}

// The bitmap's shape and buffers as a record names them.
TRecord& PutBitmap(TRecord& r, const TIEBitmap* b) {
    const bool pixels = b && b->HasPixels();
    r.Put<uint32_t>(pixels ? PlaneOf(b->ScanLine(0)) : 0);
    r.Put<uint32_t>(pixels && b->HasAlphaChannel() ? PlaneOf(b->AlphaScanLine(0)) : 0);
    r.Put<int32_t>(pixels ? b->Width() : 0).Put<int32_t>(pixels ? b->Height() : 0);
    return r.Put<uint8_t>(pixels ? uint8_t(b->PixelFormat()) : 0);
}

// This process's status in /proc, opened before the sandbox: its peak resident size is read
// from it at the end. (getrusage's figure would be the viewer's, for a process it started.)
int statusFd = -1;

// The peak resident size less the pages of files mapped (the libraries' code and data, which
// the page cache shares with the fork server and the viewer): a fork has few of those in its
// page tables when it starts and maps them as its decoding first runs through them, where a
// new program had mapped them while it loaded. KiB; 0 when not known.
int64_t PeakKiB() {
    char buf[4096];
    const ssize_t n = statusFd >= 0 ? ::pread(statusFd, buf, sizeof buf - 1, 0) : -1;
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* peak = std::strstr(buf, "VmHWM:");
    const char* file = std::strstr(buf, "RssFile:");
    if (!peak) return 0;
    return std::max<int64_t>(1, std::atoll(peak + 6) - (file ? std::atoll(file + 8) : 0));
}

[[noreturn]] void SendError(ErrorKind kind, const char* what) {
    TRecord r(kError);
    r.Put<uint8_t>(kind);
    const std::string_view message = what ? std::string_view(what) : std::string_view();
    r.PutString(message.substr(0, 4096));
    Tell(r);
    ::_exit(0);
}

[[noreturn]] void SendOutcome(const TJobOutcome& o) {
    TRecord r(kResult);
    PutBitmap(r, &o.bitmap);
    if (o.bitmap.HasPixels() && o.bitmap.PixelFormat() == TIEPixelFormat::ie8p)
        for (const TRGB24& c : o.bitmap.Palette())
            r.Put<uint8_t>(c.b).Put<uint8_t>(c.g).Put<uint8_t>(c.r);
    r.Put<uint32_t>(uint32_t(o.values.size()));
    for (int32_t v : o.values)
        r.Put<int32_t>(v);
    r.PutString(o.text);
    r.Put<int64_t>(PeakKiB());
    const bool precise = o.bitmap.HasPixels() && o.bitmap.HasPrecise();
    r.Put<uint32_t>(precise ? PlaneOf(o.bitmap.PreciseRow(0)) : 0);
    r.Put<uint8_t>(precise ? uint8_t(o.bitmap.SampleDepth()) : 0);
    r.Put<uint8_t>(precise ? uint8_t(o.bitmap.PreciseChannels()) : 0);
    Tell(r);
    ::_exit(0);
}

// Quiet, no core files, default signal handling, nothing inherited but its socket; bounded in
// processor time (the viewer's limit comes far sooner). deathSignal: it dies with the viewer's
// thread that started it.
void Surroundings(pid_t viewer, bool deathSignal) {
    if (deathSignal) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != viewer) ::_exit(4);
    ::close_range(kControl + 1, ~0u, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit cpu{600, 600};
    ::setrlimit(RLIMIT_CPU, &cpu);
}

// Room for the image, a library's working copy of it, and its tables; a library that asks for
// more on a damaged file gets a failed allocation instead of the machine's memory.
void LimitAddressSpace() {
#ifndef SPLITVIEW_ASAN
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[64] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    uint64_t pages = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
        pages = pages * 10 + uint64_t(buf[i] - '0');
    const uint64_t now = pages * uint64_t(::sysconf(_SC_PAGESIZE));
    if (now == 0) return;
    const uint64_t cap = now + 2 * ImageMemoryBudget() + (uint64_t(512) << 20);
    const rlimit as{rlim_t(cap), rlim_t(cap)};
    ::setrlimit(RLIMIT_AS, &as);
#endif
}

// The budget as the viewer counts it: its fixed limit, if any, and the pixels it holds.
void TakeBudget(uint64_t fixedMiB, uint64_t heldBytes) {
    if (fixedMiB)
        ::setenv("SPLITVIEW_IMAGE_BUDGET_MIB", std::to_string(fixedMiB).c_str(), 1);
    else
        ::unsetenv("SPLITVIEW_IMAGE_BUDGET_MIB");
    pixelmemory::held.store(heldBytes);
}

// The child's progress to the viewer: rows done and rows final, every kReportRows rows and at
// the end (some decoders report every row, and a record costs more than a call), and at once
// whatever else changes (another bitmap, a step begun again, the rows told withdrawn).
constexpr int64_t kReportRows = 64;

TProgress& ChildProgress() {
    static TProgress progress;
    static int64_t done = -1, total = -1, finalRows = -1;
    static const TIEBitmap* finalBitmap = nullptr;
    static const uint8_t* finalPixels = nullptr;
    progress.Observer = [](TProgress& p) {
        const int64_t d = p.RowsDone(), t = p.RowsTotal();
        if (t == total && d >= done && d < done + kReportRows && d < t) return;
        done = d;
        total = t;
        Tell(TRecord(kProgress).Put<int64_t>(d).Put<int64_t>(t));
    };
    progress.RowsFinal = [](const TIEBitmap* bitmap, int rows) {
        const uint8_t* pixels = bitmap && bitmap->HasPixels() ? bitmap->ScanLine(0) : nullptr;
        if (bitmap && bitmap == finalBitmap && pixels == finalPixels && rows >= finalRows &&
            rows < finalRows + kReportRows && rows < bitmap->Height())
            return;
        finalBitmap = bitmap;
        finalPixels = pixels;
        finalRows = rows;
        TRecord r(kFinal);
        PutBitmap(r, bitmap).Put<int32_t>(bitmap ? rows : 0);
        Tell(r);
    };
    return progress;
}

readers::TImageSource Source(int fd, const std::string& path, int64_t size,
                             std::vector<uint8_t>& head) {
    head.clear();
    if (fd < 0) return {-1, QString::fromStdString(path), head, size};
    head.resize(readers::kHeaderBytes);
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    head.resize(got);
    return {fd, QString::fromStdString(path), head, size};
}

// Runs the job and ends the child with its outcome or its error.
[[noreturn]] void Serve(const TJob& job, const TJobRequest& request, int fd,
                        const std::string& path, int64_t size) {
    try {
        if (request.codecs) readers::Codecs(request.format);
        if (job.prepare) job.prepare(request);
        LimitAddressSpace();
        Confine(confinement, ::getpid());
        readers::SealCodecs();
        sandboxed.store(true);
        if (fd >= 0) fileProcName = "/proc/self/fd/" + std::to_string(fd);
        fileFd = fd;
        std::vector<uint8_t> head;
        const readers::TImageSource source = Source(fd, path, size, head);
        TJobOutcome outcome;
        {
            const TProgressScope scope(&ChildProgress());
            std::optional<TSerialScope> serial;
            if (request.serial) serial.emplace();
            outcome = job.run(request, source);
        }
        SendOutcome(outcome);
    } catch (const readers::ENotMyFormat&) {
        SendError(kNotMine, "");
    } catch (const readers::ENeedsCodecs&) {
        SendError(kNeedsCodecs, "");
    } catch (const readers::EReadApart& apart) {
        try {
            std::rethrow_exception(apart.error);
        } catch (const EUnsupportedFormat& e) {
            SendError(kApartUnsupported, e.what());
        } catch (const EIEError& e) {
            SendError(kApartCorrupt, e.what());
        } catch (...) {
            SendError(kOther, "");
        }
    } catch (const EImageTooLarge& e) {
        SendError(kTooLarge, e.what());
    } catch (const EUnsupportedFormat& e) {
        SendError(kUnsupported, e.what());
    } catch (const ECorruptImage& e) {
        SendError(kCorrupt, e.what());
    } catch (const std::bad_alloc&) {
        SendError(kOutOfMemory, "");
    } catch (...) {
        SendError(kOther, "");
    }
}

} // namespace

bool Sandboxed() {
    return sandboxed.load();
}

std::string SandboxDescription() {
    return Describe(confinement);
}

int BrokerOpen(const char* path, int flags) {
    if (!sandboxed.load()) return -2;
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    // The file's own name is the viewer's to open again: a description of its own, at byte 0.
    const std::string asked = path == fileProcName ? std::string() : std::string(path);
    int fd = -1;
    TRecord answer = Ask(TRecord(kOpen).PutString(asked).Put<int32_t>(flags), fd);
    if (answer.Kind() == kOpened && fd >= 0) return fd;
    if (fd >= 0) ::close(fd);
    int err = EACCES;
    if (answer.Kind() == kOpenRefused) {
        try {
            err = answer.Get<int32_t>();
        } catch (const EBadRecord&) {
        }
    }
    errno = err;
    return -1;
}

int BrokerStat(const char* path, struct stat* st) {
    if (!sandboxed.load()) return -2;
    if (path && fileFd >= 0 && path == fileProcName) return ::fstat(fileFd, st);
    const int fd = BrokerOpen(path, O_RDONLY);
    if (fd < 0) return -1;
    const int r = ::fstat(fd, st);
    ::close(fd);
    return r;
}

int BrokerAccess(const char* path, int mode) {
    if (!sandboxed.load()) return -2;
    if (mode & (W_OK | X_OK)) {
        errno = EACCES;
        return -1;
    }
    struct stat st {};
    return BrokerStat(path, &st) == 0 ? 0 : -1;
}

namespace {

int Threads() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// A child, from its own first step (a single thread, its libraries loaded): it says it is
// ready, takes its one job and ends with it.
int Decode(const std::vector<TJob>& jobs);

// The fork server: a single thread from its start to its end, so that a fork of it is a whole
// process. It forks one child for each kFork record (the child's socket beside it, then a
// kForkStatus record with the pipe for its end), answers kForked with the child's process id
// and a pidfd of it, and writes each child's wait status (an int) to its pipe once it has
// ended. It ends when the viewer has gone; its children end with it.
int ServeForks(const std::vector<TJob>& jobs) {
    struct Child {
        int pidfd = -1;
        int status = -1; // the pipe's end
    };
    std::map<pid_t, Child> children;
    const pid_t self = ::getpid();
    // A library that started a thread of its own would be missing from every fork: then no
    // child is forked here, and the viewer starts each on its own.
    if (Threads() != 1) ::_exit(7);
    while (true) {
        std::vector<pollfd> polled{{kControl, POLLIN, 0}};
        for (const auto& [pid, c] : children)
            polled.push_back({c.pidfd, POLLIN, 0});
        if (::poll(polled.data(), nfds_t(polled.size()), -1) < 0 && errno != EINTR) ::_exit(6);
        for (auto it = children.begin(); it != children.end();) {
            int st = 0;
            const pid_t r = ::waitpid(it->first, &st, WNOHANG);
            if (r == 0) {
                ++it;
                continue;
            }
            if (r == it->first) (void)!::write(it->second.status, &st, sizeof st);
            ::close(it->second.status);
            ::close(it->second.pidfd);
            it = children.erase(it);
        }
        if (!(polled[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        TRecord r, s;
        int socket = -1, status = -1;
        if (!Receive(kControl, r, &socket)) ::_exit(0); // the viewer has gone
        if (r.Kind() != kFork || socket < 0 || !Receive(kControl, s, &status) ||
            s.Kind() != kForkStatus || status < 0)
            ::_exit(5);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(socket, kControl);
            ::close_range(kControl + 1, ~0u, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self) ::_exit(4);
            Isolate(confinement);
            return Decode(jobs);
        }
        const int err = errno;
        ::close(socket);
        const int pidfd = pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (pid > 0 && pidfd < 0) {
            // Without a pidfd its end would not be seen: this child is not had.
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        TRecord answer(kForked);
        answer.Put<int32_t>(pidfd >= 0 ? pid : -1).Put<int32_t>(pid > 0 ? ENOSYS : err);
        const bool sent = Send(kControl, answer, pidfd);
        if (pidfd >= 0)
            children[pid] = Child{pidfd, status};
        else
            ::close(status);
        if (!sent) ::_exit(0);
    }
}

} // namespace

int RunDecoder(int argc, char** argv, const std::vector<TJob>& jobs) {
    if (argc < 2) return 2;
    const std::vector<std::string> options(argv + 2, argv + argc);
    const auto has = [&](const char* o) {
        return std::find(options.begin(), options.end(), o) != options.end();
    };
    const bool server = has("--server");
    // A server's children end with it; it ends when the viewer's socket closes, whichever of
    // the viewer's threads started it.
    Surroundings(pid_t(std::atoll(argv[1])), !server);
    if (!server) Isolate(confinement); // while this process is one thread
    if (has("--codecs")) {
        try {
            readers::Codecs("");
        } catch (const EIEError&) {
            // Said again when a job needs the library.
        }
    }
    // The count of processors is read now, while the system's files may still be read; the
    // workers start at the job's first threaded pass (never, for a read that runs serially).
    ParallelThreads();
    pixelmemory::source = NewPlane;
    return server ? ServeForks(jobs) : Decode(jobs);
}

namespace {

int Decode(const std::vector<TJob>& jobs) {
    statusFd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (!Send(kControl, TRecord(kStarted).Put<int64_t>(PeakKiB()))) return 0;

    TRecord r;
    int fd = -1;
    if (!Receive(kControl, r, &fd) || r.Kind() != kJob) return 0;
    TJobRequest request;
    std::string path;
    int64_t size = 0;
    try {
        request.job = r.GetString();
        request.format = r.GetString();
        path = r.GetString();
        size = r.Get<int64_t>();
        const uint64_t fixedMiB = r.Get<uint64_t>(), held = r.Get<uint64_t>();
        request.codecs = r.Get<uint8_t>() != 0;
        request.args = r.GetString();
        request.serial = r.Get<uint8_t>() != 0;
        SetKeepPrecise(r.Get<uint8_t>() != 0);
        TakeBudget(fixedMiB, held);
    } catch (const EBadRecord&) {
        return 5;
    }
    for (const TJob& job : jobs)
        if (job.name == request.job) Serve(job, request, fd, path, size);
    SendError(kOther, "");
}

} // namespace

} // namespace sandbox
