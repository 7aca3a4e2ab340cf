#include "Launcher.h"

#include "../IETypes.h"
#include "../MemoryBudget.h"
#include "../Parallel.h"
#include "../PixelMemory.h"
#include "../Progress.h"
#include "../readers/ReaderSupport.h"
#include "Channel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sandbox {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProgram = "splitview-decode";
constexpr int kChildSocket = 3;
// A fork server answers at once; one that does not in this time is taken for gone.
constexpr int kServerAnswerMs = 5000;

std::string LibraryFolder() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&LibraryFolder), &info) || !info.dli_fname)
        return {};
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

// A started decoder child and its socket. Forked by a fork server (TForks), it is known by a
// pidfd and the pipe its server writes its wait status to; started directly, by its pid.
class TChild {
public:
    // A child for a job: forked by the server of program and kind when there is one, else
    // started directly; null with errno set when the system would do neither.
    static std::unique_ptr<TChild> Start(const std::string& program, bool codecs);
    // Starts program directly, a fork server when server is set.
    static std::unique_ptr<TChild> Spawn(const std::string& program, bool codecs, bool server) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        // The standard streams from /dev/null, the socket as descriptor 3, nothing else.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, sv[1], kChildSocket);
        posix_spawn_file_actions_addclosefrom_np(&actions, kChildSocket + 1);
        // Every signal at its default and none blocked: not the handlers of this process.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const std::string viewer = std::to_string(::getpid());
        std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                                   const_cast<char*>(viewer.c_str())};
        if (codecs) argv.push_back(const_cast<char*>("--codecs"));
        if (server) argv.push_back(const_cast<char*>("--server"));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(sv[1]);
        if (err != 0) {
            ::close(sv[0]);
            errno = err;
            return nullptr;
        }
        auto c = std::unique_ptr<TChild>(new TChild);
        c->pid = pid;
        c->socket = sv[0];
        c->program = program;
        c->codecs = codecs;
        return c;
    }
    // A child its server forked.
    static std::unique_ptr<TChild> Forked(pid_t pid, int socket, int pidfd, int statusPipe,
                                          const std::string& program, bool codecs) {
        auto c = std::unique_ptr<TChild>(new TChild);
        c->pid = pid;
        c->socket = socket;
        c->pidfd_ = pidfd;
        c->statusPipe_ = statusPipe;
        c->program = program;
        c->codecs = codecs;
        return c;
    }
    ~TChild() {
        if (socket >= 0) ::close(socket);
        if (!reaped) {
            Kill();
            Wait();
        }
        if (pidfd_ >= 0) ::close(pidfd_);
        if (statusPipe_ >= 0) ::close(statusPipe_);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    void Kill() {
        if (reaped) return;
        if (pidfd_ >= 0)
            ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        else
            ::kill(pid, SIGKILL);
    }
    // Reaps the child, blocking; status -1 when it was reaped elsewhere, or when its server
    // ended first or did not say its status within kServerAnswerMs of its end.
    void Wait() {
        if (reaped) return;
        if (statusPipe_ >= 0) {
            pollfd end{pidfd_, POLLIN, 0};
            while (::poll(&end, 1, -1) < 0 && errno == EINTR) {
            }
            pollfd p{statusPipe_, POLLIN, 0};
            int n;
            while ((n = ::poll(&p, 1, kServerAnswerMs)) < 0 && errno == EINTR) {
            }
            if (n > 0) {
                TakeStatus();
            } else {
                reaped = true;
                status = -1;
            }
            return;
        }
        int st = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &st, 0);
        } while (r < 0 && errno == EINTR);
        reaped = true;
        status = r == pid ? st : -1;
    }
    // Reaps it if it has ended; true then.
    bool Ended() {
        if (reaped) return true;
        if (statusPipe_ >= 0) {
            pollfd p{statusPipe_, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) TakeStatus();
            return reaped;
        }
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            reaped = true;
            status = r == pid ? st : -1;
        }
        return reaped;
    }

    pid_t pid = -1;
    int socket = -1;
    std::string program;
    bool codecs = false;
    bool reaped = false;
    int status = -1;

private:
    TChild() = default;
    // The pipe is readable: the status, or its end without one.
    void TakeStatus() {
        int st = 0;
        ssize_t n;
        do {
            n = ::read(statusPipe_, &st, sizeof st);
        } while (n < 0 && errno == EINTR);
        reaped = true;
        status = n == ssize_t(sizeof st) ? st : -1;
    }
    int pidfd_ = -1;
    int statusPipe_ = -1;
};

// The fork servers (Child.cpp: ServeForks), one for each decoder program and kind, each
// started at the first child asked of it: a fork of a process that has its libraries loaded
// and relocated is ready in a fraction of the time a new program takes. A server that cannot
// be started, or will not fork, is not asked again; its children are then started directly.
class TForks {
public:
    static TForks& Get() {
        static TForks* forks = new TForks; // never destroyed: the servers end with this process
        return *forks;
    }

    // A forked child; null when the server is not to be had. A server that has ended (killed,
    // say) is started again; a new one that will not fork is not asked again.
    std::unique_ptr<TChild> Fork(const std::string& program, bool codecs) {
        const std::lock_guard lock(m_);
        Server& s = servers_[{program, codecs}];
        while (!s.failed) {
            if (s.process && s.process->Ended()) s.process.reset();
            const bool fresh = !s.process;
            if (fresh) s.process = TChild::Spawn(program, codecs, true);
            if (!s.process) break;
            if (std::unique_ptr<TChild> c = Ask(*s.process, program, codecs)) return c;
            s.process.reset();
            if (fresh) break;
        }
        s.failed = true;
        return nullptr;
    }

private:
    TForks() = default;

    static std::unique_ptr<TChild> Ask(TChild& server, const std::string& program, bool codecs) {
        int sv[2], pipe[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            ::close(sv[0]);
            ::close(sv[1]);
            return nullptr;
        }
        const bool sent = Send(server.socket, TRecord(kFork), sv[1]) &&
                          Send(server.socket, TRecord(kForkStatus), pipe[1]);
        ::close(sv[1]);
        ::close(pipe[1]);
        TRecord answer;
        int pidfd = -1;
        pollfd p{server.socket, POLLIN, 0};
        int32_t pid = -1;
        if (sent && ::poll(&p, 1, kServerAnswerMs) > 0 && Receive(server.socket, answer, &pidfd) &&
            answer.Kind() == kForked) {
            try {
                pid = answer.Get<int32_t>();
            } catch (const EBadRecord&) {
                pid = -1;
            }
        }
        if (pid <= 0 || pidfd < 0) {
            if (pidfd >= 0) ::close(pidfd);
            ::close(sv[0]);
            ::close(pipe[0]);
            return nullptr;
        }
        return TChild::Forked(pid, sv[0], pidfd, pipe[0], program, codecs);
    }

    struct Server {
        std::unique_ptr<TChild> process;
        bool failed = false;
    };
    std::mutex m_;
    std::map<std::pair<std::string, bool>, Server> servers_;
};

std::unique_ptr<TChild> TChild::Start(const std::string& program, bool codecs) {
    if (auto c = TForks::Get().Fork(program, codecs)) return c;
    return Spawn(program, codecs, false);
}

// The children that wait for a job, of each kind asked for so far: one without the codecs
// library, which starts in some milliseconds, and two with it, which take some hundred each to
// load it, so that reads of such files one after another wait less. Started by a thread that
// lives as long as the program (a child dies with the thread that started it).
class TPool {
public:
    static TPool& Get() {
        static TPool* pool = new TPool; // never destroyed: its thread runs to the end
        return *pool;
    }

    // A child for a job: a waiting one of the kind if it runs the program now wanted, else a
    // new one. Null with errno set when none can be started.
    std::unique_ptr<TChild> Take(bool codecs) {
        const std::string program = DecoderProgram();
        std::unique_ptr<TChild> c;
        std::vector<std::unique_ptr<TChild>> stale;
        {
            const std::lock_guard lock(m_);
            std::vector<std::unique_ptr<TChild>>& spares = spares_[codecs];
            for (auto it = spares.begin(); it != spares.end();) {
                if ((*it)->program != program || (*it)->Ended()) {
                    stale.push_back(std::move(*it));
                    it = spares.erase(it);
                } else {
                    ++it;
                }
            }
            if (!spares.empty()) {
                c = std::move(spares.front());
                spares.erase(spares.begin());
            }
            wanted_[codecs] = true;
            StartThread();
        }
        cv_.notify_all();
        return c ? std::move(c) : TChild::Start(program, codecs);
    }

private:
    TPool() = default;

    void StartThread() {
        if (started_) return;
        try {
            std::thread([this] { Work(); }).detach();
            started_ = true;
        } catch (const std::system_error&) {
            // No spares: each job starts its own child.
        }
    }

    bool Short(int kind) const { return wanted_[kind] && spares_[kind].size() < kSpares[kind]; }

    void Work() {
        std::unique_lock lock(m_);
        while (true) {
            cv_.wait(lock, [&] { return Short(0) || Short(1); });
            const bool codecs = !Short(0);
            lock.unlock();
            std::unique_ptr<TChild> c = TChild::Start(DecoderProgram(), codecs);
            lock.lock();
            if (!c) {
                // Not now; the next Take tries again.
                wanted_[codecs] = false;
                continue;
            }
            spares_[codecs].push_back(std::move(c));
        }
    }

    static constexpr size_t kSpares[2] = {1, 2};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<TChild>> spares_[2];
    bool wanted_[2] = {false, false};
    bool started_ = false;
};

// The last job's child of this process.
std::mutex lastLock;
TChildRecord last;

template <class F> void Record(F&& f) {
    const std::lock_guard lock(lastLock);
    f(last);
}

// Shared memory goes back on a thread of its own: unmapping it takes some milliseconds for
// every 100 MiB (its small pages one by one), where the heap's large pages take almost none,
// and a picture is freed where the viewer waits for it (the Open that replaces it). In pieces,
// so that no unmapping keeps the other threads' page faults waiting long.
class TReaper {
public:
    static TReaper& Get() {
        static TReaper* reaper = new TReaper; // never destroyed: its thread runs to the end
        return *reaper;
    }
    void Give(uint8_t* p, size_t bytes) noexcept {
        try {
            {
                const std::lock_guard lock(m_);
                if (!started_) {
                    std::thread([this] { Work(); }).detach();
                    started_ = true;
                }
                queue_.push_back({p, bytes});
            }
            cv_.notify_one();
        } catch (...) {
            Unmap(p, bytes); // no thread, or no memory for the queue: here
        }
    }

private:
    static void Unmap(uint8_t* p, size_t bytes) {
        constexpr size_t kPiece = size_t(32) << 20;
        for (size_t at = 0; at < bytes; at += kPiece)
            ::munmap(p + at, std::min(kPiece, bytes - at));
    }
    void Work() {
        std::unique_lock lock(m_);
        while (true) {
            cv_.wait(lock, [&] { return !queue_.empty(); });
            const auto [p, bytes] = queue_.front();
            queue_.pop_front();
            lock.unlock();
            Unmap(p, bytes);
            lock.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<uint8_t*, size_t>> queue_;
    bool started_ = false;
};

void UnmapShared(uint8_t* p, size_t bytes) {
    TReaper::Get().Give(p, bytes);
}

// Where the regular files are that a child's libraries may open, read-only: fonts, and the
// dictionaries DCMTK reads as it first decodes.
std::vector<std::string> LibraryData() {
    std::vector<std::string> v = {"/usr/share/fonts/", "/usr/local/share/fonts/",
                                  "/usr/share/libdcmtk"};
    const char* home = std::getenv("HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/')
        v.push_back(std::string(data) + "/fonts/");
    else if (home && *home == '/')
        v.push_back(std::string(home) + "/.local/share/fonts/");
    if (home && *home == '/') v.push_back(std::string(home) + "/.fonts/");
    return v;
}

// One job in one child.
class TRun {
public:
    TRun(const TJobRequest& request, const readers::TImageSource* file,
         std::chrono::milliseconds time, std::unique_ptr<TChild> child)
        : request_(request), file_(file), time_(time), child_(std::move(child)),
          cap_(2 * ImageMemoryBudget() + (uint64_t(512) << 20)) {}

    ~TRun() {
        // The negative's thread may be reading the view until it is told otherwise.
        Retract();
        child_.reset();
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // The outcome; false when the child needs the codecs library.
    bool Run(TJobOutcome& outcome) {
        deadline_ = Clock::now() + time_;
        TRecord job(kJob);
        job.PutString(request_.job).PutString(request_.format);
        job.PutString(file_ ? file_->path.toStdString() : std::string());
        job.Put<int64_t>(file_ ? file_->size : 0);
        const char* fixed = std::getenv("SPLITVIEW_IMAGE_BUDGET_MIB");
        job.Put<uint64_t>(fixed ? std::strtoull(fixed, nullptr, 10) : 0);
        job.Put<uint64_t>(PixelBytesHeld());
        job.Put<uint8_t>(request_.codecs ? 1 : 0).PutString(request_.args);
        job.Put<uint8_t>(InSerialScope() ? 1 : 0);
        job.Put<uint8_t>(KeepPrecise() ? 1 : 0);
        Record([&](TChildRecord& l) { l = {child_->pid, 0, 0}; });
        if (!Send(child_->socket, job, file_ ? file_->fd : -1)) Died();
        while (true) {
            TRecord r;
            int fd = -1;
            Next(r, fd);
            const struct Closer {
                int& fd;
                ~Closer() {
                    if (fd >= 0) ::close(fd);
                }
            } closer{fd};
            try {
                switch (r.Kind()) {
                case kStarted:
                    Record([v = r.Get<int64_t>()](TChildRecord& l) { l.startedKiB = v; });
                    break;
                case kPlane:
                    Grant(r.Get<uint64_t>());
                    break;
                case kFreePlane:
                    Free(r.Get<uint32_t>());
                    break;
                case kProgress: {
                    const int64_t done = r.Get<int64_t>(), total = r.Get<int64_t>();
                    Timed([&] { ReportRows(done, total); });
                    break;
                }
                case kFinal:
                    Final(r);
                    break;
                case kOpen:
                    Open(r);
                    break;
                case kError:
                    return Rethrow(r);
                case kResult:
                    outcome = Result(r);
                    Finish();
                    return true;
                default:
                    NotUnderstood();
                }
            } catch (const EBadRecord&) {
                NotUnderstood();
            }
        }
    }

private:
    [[noreturn]] void Fail(const std::string& detail) {
        readers::ThrowCorrupt(request_.format, detail);
    }
    [[noreturn]] void NotUnderstood() { Fail("the decoder's answer was not understood"); }
    // The child ended before it had said everything: it crashed, was killed by its sandbox or
    // the system.
    [[noreturn]] void Died() {
        AwaitExit();
        Fail("its data made the decoder fail");
    }

    // Work on this thread that is the viewer's, not the child's: its time is not the child's.
    template <class F> void Timed(F&& f) {
        const auto t0 = Clock::now();
        struct Give {
            Clock::time_point& deadline;
            Clock::time_point t0;
            ~Give() { deadline += Clock::now() - t0; }
        } give{deadline_, t0};
        f();
    }

    // The next record, in short waits: a Cancel must end the child within a tenth of a second.
    void Next(TRecord& r, int& fd) {
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                child_->Kill();
                child_->Wait();
                Fail("decoding it did not finish in time");
            }
            if (const TProgress* progress = CurrentProgress()) progress->Check();
            pollfd p{child_->socket, POLLIN, 0};
            const int n = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 40)));
            if (n < 0 && errno != EINTR) Fail("the decoder's answer could not be read");
            if (n <= 0) continue;
            if (!Receive(child_->socket, r, &fd)) Died();
            return;
        }
    }

    void Grant(uint64_t bytes) {
        const auto refuse = [&] {
            if (!Send(child_->socket, TRecord(kPlaneRefused))) Died();
        };
        if (bytes == 0 || bytes > cap_ - std::min(cap_, granted_)) return refuse();
        const int fd = ::memfd_create("splitview-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) return refuse();
        void* p = MAP_FAILED;
        if (::ftruncate(fd, off_t(bytes)) == 0 &&
            ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            p = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return refuse();
        }
        const uint32_t id = ++lastId_;
        planes_[id] = AdoptPixelBuffer(static_cast<uint8_t*>(p), size_t(bytes), UnmapShared);
        sizes_[id] = size_t(bytes);
        granted_ += bytes;
        const bool sent = Send(child_->socket, TRecord(kPlaneGranted).Put<uint32_t>(id), fd);
        ::close(fd);
        if (!sent) Died();
        deadline_ = Clock::now() + time_ +
                    std::chrono::nanoseconds(int64_t(bytes) * readers::kChildNanosPerPixel);
    }

    void Free(uint32_t id) {
        if (id == viewPixels_ || id == viewAlpha_) return; // until the view is retracted
        if (planes_.erase(id)) {
            granted_ -= sizes_[id];
            sizes_.erase(id);
        }
    }

    // A plane holding at least bytes, moved out of the table; throws when there is none.
    PixelBuffer Plane(uint32_t id, uint64_t bytes) {
        const auto it = planes_.find(id);
        if (it == planes_.end() || !it->second || sizes_[id] < bytes) NotUnderstood();
        return std::move(it->second);
    }

    // A bitmap's description in r (as Child.cpp's PutBitmap writes it), its planes taken from
    // the table; empty for none.
    struct Shape {
        uint32_t pixels = 0, alpha = 0;
        int32_t width = 0, height = 0;
        TIEPixelFormat pf = TIEPixelFormat::ie24RGB;
    };
    Shape ReadShape(TRecord& r) {
        Shape s;
        s.pixels = r.Get<uint32_t>();
        s.alpha = r.Get<uint32_t>();
        s.width = r.Get<int32_t>();
        s.height = r.Get<int32_t>();
        const uint8_t pf = r.Get<uint8_t>();
        if (pf > uint8_t(TIEPixelFormat::ie32RGB)) NotUnderstood();
        s.pf = TIEPixelFormat(pf);
        if (s.pixels && (s.width <= 0 || s.height <= 0 || s.alpha == s.pixels)) NotUnderstood();
        return s;
    }
    TIEBitmap Build(const Shape& s, const std::array<TRGB24, 256>& palette) {
        const uint64_t pixelBytes = uint64_t(TIEBitmap::RowLenFor(s.width, s.pf)) * s.height;
        const uint64_t alphaBytes = uint64_t(s.width) * uint64_t(s.height);
        PixelBuffer data = Plane(s.pixels, pixelBytes);
        PixelBuffer alpha;
        if (s.alpha) {
            alpha = Plane(s.alpha, alphaBytes);
            if (!alpha) {
                planes_[s.pixels] = std::move(data);
                NotUnderstood();
            }
        }
        return TIEBitmap::Adopt(s.width, s.height, s.pf, std::move(data), std::move(alpha),
                                palette);
    }

    // The view's planes back to the table, after the negative's thread has let go of them.
    void Retract() {
        if (!view_.HasPixels()) return;
        ReportFinalRows(nullptr, 0);
        PixelBuffer data, alpha;
        view_.TakeBuffers(data, alpha);
        planes_[viewPixels_] = std::move(data);
        if (viewAlpha_) planes_[viewAlpha_] = std::move(alpha);
        viewPixels_ = viewAlpha_ = 0;
    }

    void Final(TRecord& r) {
        const Shape s = ReadShape(r);
        const int32_t rows = r.Get<int32_t>();
        const bool same = s.pixels && s.pixels == viewPixels_ && s.alpha == viewAlpha_ &&
                          s.width == view_.Width() && s.height == view_.Height() &&
                          s.pf == view_.PixelFormat();
        if (!same) {
            Timed([&] { Retract(); });
            if (!s.pixels) return;
            view_ = Build(s, TIEBitmap().Palette());
            viewPixels_ = s.pixels;
            viewAlpha_ = s.alpha;
        }
        if (rows < 0 || rows > s.height) NotUnderstood();
        Timed([&] { ReportFinalRows(&view_, rows); });
    }

    // What a library in the child may open: the file being decoded, again, and LibraryData.
    void Open(TRecord& r) {
        const std::string path = r.GetString();
        const int flags = r.Get<int32_t>();
        int fd = -1, err = EACCES;
        if ((flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC | O_TMPFILE))) {
            if (path.empty() && file_ && file_->fd >= 0) {
                fd = ::open(("/proc/self/fd/" + std::to_string(file_->fd)).c_str(),
                            O_RDONLY | O_CLOEXEC);
                err = errno;
            } else if (!path.empty()) {
                char real[PATH_MAX];
                if (::realpath(path.c_str(), real)) {
                    const std::string p = real;
                    for (const std::string& folder : LibraryData())
                        if (p.compare(0, folder.size(), folder) == 0) {
                            fd = ::open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
                            err = errno;
                            break;
                        }
                } else {
                    err = errno == ENOENT ? ENOENT : EACCES;
                }
            }
        }
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            err = EACCES;
        }
        const bool sent = fd >= 0 ? Send(child_->socket, TRecord(kOpened), fd)
                                  : Send(child_->socket, TRecord(kOpenRefused).Put<int32_t>(err));
        if (fd >= 0) ::close(fd);
        if (!sent) Died();
    }

    bool Rethrow(TRecord& r) {
        const uint8_t kind = r.Get<uint8_t>();
        const std::string msg = r.GetString();
        switch (kind) {
        case kNotMine:
            throw readers::ENotMyFormat();
        case kTooLarge:
            throw EImageTooLarge(msg);
        case kUnsupported:
            throw EUnsupportedFormat(msg);
        case kCorrupt:
            throw ECorruptImage(msg);
        case kOutOfMemory:
            Fail("decoding it needed more memory than this computer allows");
        case kNeedsCodecs:
            return false;
        case kApartCorrupt:
            throw readers::EReadApart(std::make_exception_ptr(ECorruptImage(msg)));
        case kApartUnsupported:
            throw readers::EReadApart(std::make_exception_ptr(EUnsupportedFormat(msg)));
        default:
            Fail("its data made the decoder fail");
        }
    }

    TJobOutcome Result(TRecord& r) {
        const Shape s = ReadShape(r);
        std::array<TRGB24, 256> palette = TIEBitmap().Palette();
        if (s.pixels && s.pf == TIEPixelFormat::ie8p)
            for (TRGB24& c : palette) {
                c.b = r.Get<uint8_t>();
                c.g = r.Get<uint8_t>();
                c.r = r.Get<uint8_t>();
            }
        TJobOutcome o;
        const uint32_t n = r.Get<uint32_t>();
        if (n > 64) NotUnderstood();
        for (uint32_t i = 0; i < n; ++i)
            o.values.push_back(r.Get<int32_t>());
        o.text = r.GetString();
        Record([v = r.Get<int64_t>()](TChildRecord& l) { l.peakKiB = v; });
        const uint32_t preciseId = r.Get<uint32_t>();
        const uint8_t depth = r.Get<uint8_t>(), channels = r.Get<uint8_t>();
        if (!s.pixels) return o;
        if (preciseId && (preciseId == s.pixels || preciseId == s.alpha || depth < 1 ||
                          depth > uint8_t(TSampleDepth::f32) || (channels != 1 && channels != 3)))
            NotUnderstood();
        if (s.pixels == viewPixels_ && s.alpha == viewAlpha_ && s.width == view_.Width() &&
            s.height == view_.Height() && s.pf == view_.PixelFormat()) {
            // The very buffers the negative was told of.
            o.bitmap = std::move(view_);
            o.bitmap.Palette() = palette;
            viewPixels_ = viewAlpha_ = 0;
        } else {
            Retract();
            o.bitmap = Build(s, palette);
        }
        if (preciseId)
            o.bitmap.AdoptPrecise(
                Plane(preciseId,
                      TIEBitmap::PreciseBytesFor(s.width, s.height, TSampleDepth(depth), channels)),
                TSampleDepth(depth), channels);
        return o;
    }

    // After the last record: the child must end well.
    void Finish() {
        TRecord r;
        int fd = -1;
        while (true) {
            pollfd p{child_->socket, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) Fail("decoding it did not finish in time");
            if (::poll(&p, 1, int(std::min<int64_t>(left.count(), 40))) <= 0) continue;
            if (!Receive(child_->socket, r, &fd)) break;
            if (fd >= 0) ::close(fd);
        }
        AwaitExit();
        if (!(WIFEXITED(child_->status) && WEXITSTATUS(child_->status) == 0))
            Fail("its data made the decoder fail");
    }

    // For a child whose socket has closed: it is exiting, or, should it linger past the
    // deadline, is killed.
    void AwaitExit() {
        while (!child_->Ended() && Clock::now() < deadline_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!child_->reaped) child_->Kill();
        child_->Wait();
    }

    const TJobRequest& request_;
    const readers::TImageSource* file_;
    std::chrono::milliseconds time_;
    std::unique_ptr<TChild> child_;
    const uint64_t cap_;
    uint64_t granted_ = 0;
    uint32_t lastId_ = 0;
    std::map<uint32_t, PixelBuffer> planes_;
    std::map<uint32_t, size_t> sizes_;
    // The bitmap of the rows told final, made of two planes that are not in the table.
    TIEBitmap view_;
    uint32_t viewPixels_ = 0, viewAlpha_ = 0;
    Clock::time_point deadline_;
};

} // namespace

std::string DecoderProgram() {
    if (const char* p = std::getenv("SPLITVIEW_DECODER"); p && *p) return p;
    return LibraryFolder() + kProgram;
}

TJobOutcome RunJob(const TJobRequest& request, const readers::TImageSource* file,
                   std::chrono::milliseconds time) {
    if (const TProgress* progress = CurrentProgress()) progress->Check();
    TJobRequest asked = request;
    while (true) {
        std::unique_ptr<TChild> child = TPool::Get().Take(asked.codecs);
        if (!child)
            throw ECorruptImage("The " + request.format + " file could not be read: its decoder (" +
                                DecoderProgram() + ") could not be started (" +
                                std::strerror(errno) + ").");
        TRun run(asked, file, time, std::move(child));
        TJobOutcome outcome;
        if (run.Run(outcome)) return outcome;
        if (asked.codecs) readers::ThrowCorrupt(request.format, "its decoders could not be loaded");
        asked.codecs = true;
    }
}

TChildRecord LastChild() {
    const std::lock_guard lock(lastLock);
    return last;
}

std::string SandboxSummary() {
    try {
        return RunJob({"probe", "decoder", ""}, nullptr).text;
    } catch (const EIEError& e) {
        return std::string("decoder sandbox: not known (") + e.what() + ")";
    }
}

} // namespace sandbox
