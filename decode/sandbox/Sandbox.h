#pragma once
// The confinement of a decoder child, in two steps: Isolate while the child is still a single
// thread (its own user and network namespaces), then Confine once its libraries are loaded and
// before it reads a byte of the file: no new privileges, Landlock without any file or network
// access, and a seccomp-bpf allow-list.
//
// What the allow-list holds: reads and writes on descriptors the child already has (the file,
// its socket, the shared memory; FILE streams over duplicates of them), fstat, seeks, mapping
// and unmapping memory, futexes, clocks and sleeps, threads of its own (clone with
// CLONE_THREAD; clone3 fails with ENOSYS so that the C library falls back to clone), signals
// to itself (abort), its resource usage, random bytes, and exit. Any other call fails with
// EPERM; those that would reach outside (a socket, a connection, starting a program, a child
// process that is not a thread, tracing another process, another process's memory, a signal
// to another process) end the child at once (SIGSYS). Opening a file by name fails: what the
// libraries insist on opening later goes through the viewer (Child.h: BrokerOpen).

#include <string>

namespace sandbox {

// What a child got, and why not the rest.
struct TConfinement {
    bool noNewPrivs = false;
    bool seccomp = false;
    int landlockAbi = 0; // 0: none
    std::string landlockWhy;
    bool network = false; // its own, empty network namespace
    std::string networkWhy;
};

// First, while this process has one thread: its own user and network namespaces, where the
// system allows unprivileged user namespaces. Sets c.network or c.networkWhy.
void Isolate(TConfinement& c);
// Then, with the libraries loaded: no new privileges, Landlock where the kernel has it, and
// the allow-list for every thread of the process. self: this process's id (signals only to
// it). Throws std::runtime_error when no new privileges or the allow-list cannot be had: a
// child without them must not decode.
void Confine(TConfinement& c, int self);
// One line for --version: "decoder sandbox: seccomp, no new privileges, ..." and, for what is
// missing, "...; Landlock not available (...)".
std::string Describe(const TConfinement& c);

} // namespace sandbox
