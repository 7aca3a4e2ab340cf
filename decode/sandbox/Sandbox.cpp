#include "Sandbox.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SPLITVIEW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPLITVIEW_SANITIZED 1
#endif
#endif

namespace sandbox {

namespace {

#ifdef SPLITVIEW_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Landlock's interface as of its sixth version; older kernels accept the struct as long as
// the fields they do not know are zero.
struct LandlockRuleset {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};
constexpr uint32_t kLandlockVersion = 1u << 0;

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_restrict_self 446
#endif

// Every file access right a Landlock of abi knows.
uint64_t FileRights(int abi) {
    uint64_t r = (uint64_t(1) << 13) - 1; // execute ... make symlink
    if (abi >= 2) r |= uint64_t(1) << 13; // refer
    if (abi >= 3) r |= uint64_t(1) << 14; // truncate
    if (abi >= 5) r |= uint64_t(1) << 15; // ioctl on devices
    return r;
}

std::string KernelRelease() {
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.release) : std::string("unknown");
}

void Landlock(TConfinement& c) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockVersion);
    if (abi < 1) {
        c.landlockWhy = errno == EOPNOTSUPP
                            ? "Landlock is turned off (kernel " + KernelRelease() + ")"
                            : "Landlock not available (kernel " + KernelRelease() + ")";
        return;
    }
    // No rule: every handled access is refused, to every path.
    LandlockRuleset attr{};
    attr.handledAccessFs = FileRights(int(abi));
    if (abi >= 4) attr.handledAccessNet = 1 | 2; // bind and connect TCP
    if (abi >= 6) attr.scoped = 1 | 2;           // abstract Unix sockets, signals outside
    const int fd = int(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (fd < 0) {
        c.landlockWhy = std::string("Landlock refused its rules (") + std::strerror(errno) + ")";
        return;
    }
    const bool ok = ::syscall(SYS_landlock_restrict_self, fd, 0) == 0;
    const int err = errno;
    ::close(fd);
    if (ok)
        c.landlockAbi = int(abi);
    else
        c.landlockWhy = std::string("Landlock could not be applied (") + std::strerror(err) + ")";
}

scmp_arg_cmp Arg(unsigned index, scmp_compare op, uint64_t a, uint64_t b = 0) {
    return scmp_arg_cmp{index, op, a, b};
}

struct Filter {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    ~Filter() { seccomp_release(ctx); }
    void Rule(uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args = {}) {
        if (call < 0) return; // a call this architecture does not have
        const int r = seccomp_rule_add_array(ctx, action, call, unsigned(args.size()),
                                             args.size() ? args.begin() : nullptr);
        if (r != 0)
            throw std::runtime_error(std::string("seccomp rule for call ") + std::to_string(call) +
                                     ": " + std::strerror(-r));
    }
    void Allow(std::initializer_list<int> calls) {
        for (int call : calls)
            Rule(SCMP_ACT_ALLOW, call);
    }
    void Kill(std::initializer_list<int> calls) {
        for (int call : calls)
            Rule(SCMP_ACT_KILL_PROCESS, call);
    }
};

void Seccomp(int self) {
    Filter f;
    if (!f.ctx) throw std::runtime_error("seccomp_init failed");
    f.Allow({
        // the descriptors it has
        SCMP_SYS(read),
        SCMP_SYS(write),
        SCMP_SYS(pread64),
        SCMP_SYS(readv),
        SCMP_SYS(writev),
        SCMP_SYS(preadv),
        SCMP_SYS(preadv2),
        SCMP_SYS(lseek),
        SCMP_SYS(close),
        SCMP_SYS(dup),
        SCMP_SYS(dup3),
        SCMP_SYS(fcntl),
        SCMP_SYS(fstat),
        SCMP_SYS(sendmsg),
        SCMP_SYS(recvmsg),
        SCMP_SYS(poll),
        SCMP_SYS(ppoll),
        // memory
        SCMP_SYS(mmap),
        SCMP_SYS(munmap),
        SCMP_SYS(mremap),
        SCMP_SYS(mprotect),
        SCMP_SYS(madvise),
        SCMP_SYS(brk),
        // threads of its own, and waiting for them
        SCMP_SYS(futex),
        SCMP_SYS(set_robust_list),
        SCMP_SYS(get_robust_list),
        SCMP_SYS(rseq),
        SCMP_SYS(set_tid_address),
        SCMP_SYS(sched_yield),
        SCMP_SYS(sched_getaffinity),
        SCMP_SYS(gettid),
        SCMP_SYS(getpid),
        SCMP_SYS(membarrier),
        // clocks and sleeps
        SCMP_SYS(clock_gettime),
        SCMP_SYS(clock_getres),
        SCMP_SYS(clock_nanosleep),
        SCMP_SYS(nanosleep),
        SCMP_SYS(gettimeofday),
        SCMP_SYS(time),
        // signals to itself
        SCMP_SYS(rt_sigaction),
        SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(rt_sigreturn),
        SCMP_SYS(sigaltstack),
        SCMP_SYS(restart_syscall),
        // harmless facts
        SCMP_SYS(getrusage),
        SCMP_SYS(getrandom),
        SCMP_SYS(uname),
        SCMP_SYS(sysinfo),
        SCMP_SYS(getuid),
        SCMP_SYS(geteuid),
        SCMP_SYS(getgid),
        SCMP_SYS(getegid),
        SCMP_SYS(getppid),
        // the end
        SCMP_SYS(exit),
        SCMP_SYS(exit_group),
    });
    // fstat as the C library makes it: the descriptor itself, no path.
    f.Rule(SCMP_ACT_ALLOW, SCMP_SYS(newfstatat),
           {Arg(3, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    // Reading a resource limit, never setting one.
    f.Rule(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {Arg(2, SCMP_CMP_EQ, 0)});
    f.Allow({SCMP_SYS(getrlimit)});
    // A signal to itself (abort, raise), none to another process.
    f.Rule(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {Arg(0, SCMP_CMP_EQ, uint64_t(self))});
    f.Rule(SCMP_ACT_KILL_PROCESS, SCMP_SYS(tgkill), {Arg(0, SCMP_CMP_NE, uint64_t(self))});
    // Threads, and no other kind of child.
    f.Rule(SCMP_ACT_ALLOW, SCMP_SYS(clone),
           {Arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    f.Rule(SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), {Arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
    f.Rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    // Newer ways of asking what stat and the files answer: the C library and Qt fall back.
    f.Rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(statx));
    f.Kill({
        SCMP_SYS(execve),
        SCMP_SYS(execveat),
        SCMP_SYS(fork),
        SCMP_SYS(vfork),
        SCMP_SYS(ptrace),
        SCMP_SYS(process_vm_readv),
        SCMP_SYS(process_vm_writev),
        SCMP_SYS(socket),
        SCMP_SYS(socketpair),
        SCMP_SYS(connect),
        SCMP_SYS(bind),
        SCMP_SYS(listen),
        SCMP_SYS(accept),
        SCMP_SYS(accept4),
        SCMP_SYS(kill),
        SCMP_SYS(tkill),
        SCMP_SYS(rt_sigqueueinfo),
        SCMP_SYS(rt_tgsigqueueinfo),
        SCMP_SYS(pidfd_open),
        SCMP_SYS(pidfd_send_signal),
        SCMP_SYS(pidfd_getfd),
        SCMP_SYS(setns),
        SCMP_SYS(unshare),
        SCMP_SYS(mount),
        SCMP_SYS(bpf),
        SCMP_SYS(perf_event_open),
        SCMP_SYS(keyctl),
        SCMP_SYS(add_key),
        SCMP_SYS(request_key),
        SCMP_SYS(userfaultfd),
    });
    // The sanitizers' runtime: a pipe it writes memory into to learn whether it can be read
    // (UndefinedBehaviorSanitizer's check of an object's type, at every exception caught).
    // Nothing else is added for them.
    if (kSanitized) f.Allow({SCMP_SYS(pipe), SCMP_SYS(pipe2)});
    if (const int r = seccomp_attr_set(f.ctx, SCMP_FLTATR_CTL_TSYNC, 1); r != 0)
        throw std::runtime_error(std::string("seccomp for every thread: ") + std::strerror(-r));
    if (const int r = seccomp_load(f.ctx); r != 0)
        throw std::runtime_error(std::string("seccomp could not be loaded: ") + std::strerror(-r));
}

} // namespace

void Isolate(TConfinement& c) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        c.network = true;
        return;
    }
    const int err = errno;
    c.networkWhy =
        err == EPERM || err == ENOSPC || err == EUSERS
            ? "no network namespace of its own (unprivileged user namespaces are not "
              "allowed here)"
            : std::string("no network namespace of its own (") + std::strerror(err) + ")";
}

void Confine(TConfinement& c, int self) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw std::runtime_error(std::string("no new privileges: ") + std::strerror(errno));
    c.noNewPrivs = true;
    Landlock(c);
    Seccomp(self);
    c.seccomp = true;
}

std::string Describe(const TConfinement& c) {
    std::string s = "decoder sandbox:";
    std::string sep = " ";
    const auto add = [&](const std::string& what) {
        s += sep + what;
        sep = ", ";
    };
    if (c.seccomp) add("seccomp");
    if (c.noNewPrivs) add("no new privileges");
    if (c.landlockAbi > 0) add("Landlock (version " + std::to_string(c.landlockAbi) + ")");
    if (c.network) add("its own network namespace");
    std::string missing;
    for (const std::string* why : {&c.landlockWhy, &c.networkWhy})
        if (!why->empty()) missing += (missing.empty() ? "" : "; ") + *why;
    if (!missing.empty()) s += "; " + missing;
    return s;
}

} // namespace sandbox
