// The decoder program's own open, openat, fopen, stat and access, which every library in it
// calls instead of the C library's: until the sandbox is on they do as usual; after, the file a
// library insists on opening or looking at by name is asked of the viewer (sandbox::BrokerOpen),
// which opens only the file being decoded, fonts and DCMTK's dictionaries. Linked into the
// decoder programs only, never into the viewer.

#include "sandbox/Child.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int Open(int dirfd, const char* path, int flags, mode_t mode) {
    if (sandbox::Sandboxed() && dirfd != AT_FDCWD && path && path[0] != '/') {
        errno = EACCES; // nothing relative to a folder the child could not have opened
        return -1;
    }
    const int fd = sandbox::BrokerOpen(path, flags);
    if (fd != -2) return fd;
    return int(::syscall(SYS_openat, dirfd, path, flags, mode));
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

// fopen's mode as open's flags.
int FlagsOf(const char* mode) {
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    for (const char* m = mode + 1; *m && *m != ','; ++m) {
        if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*m == 'e') flags |= O_CLOEXEC;
        if (*m == 'x') flags |= O_EXCL;
    }
    return flags;
}

FILE* OpenStream(const char* path, const char* mode) {
    const int flags = mode ? FlagsOf(mode) : -1;
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = Open(AT_FDCWD, path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
}

int Stat(int dirfd, const char* path, struct stat* st, int flags) {
    if (sandbox::Sandboxed() && !((flags & AT_EMPTY_PATH) && path && !*path)) {
        if (dirfd != AT_FDCWD && path && path[0] != '/') {
            errno = EACCES;
            return -1;
        }
        return sandbox::BrokerStat(path, st);
    }
    return int(::syscall(SYS_newfstatat, dirfd, path, st, flags));
}

int Access(int dirfd, const char* path, int mode, int flags) {
    if (sandbox::Sandboxed()) {
        if (dirfd != AT_FDCWD && path && path[0] != '/') {
            errno = EACCES;
            return -1;
        }
        return sandbox::BrokerAccess(path, mode);
    }
    return int(flags ? ::syscall(SYS_faccessat2, dirfd, path, mode, flags)
                     : ::syscall(SYS_faccessat, dirfd, path, mode));
}

} // namespace

extern "C" {

int stat(const char* path, struct stat* st) {
    return Stat(AT_FDCWD, path, st, 0);
}
int stat64(const char* path, struct stat64* st) {
    return Stat(AT_FDCWD, path, reinterpret_cast<struct stat*>(st), 0);
}
int lstat(const char* path, struct stat* st) {
    return Stat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}
int lstat64(const char* path, struct stat64* st) {
    return Stat(AT_FDCWD, path, reinterpret_cast<struct stat*>(st), AT_SYMLINK_NOFOLLOW);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    return Stat(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    return Stat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}
int access(const char* path, int mode) {
    return Access(AT_FDCWD, path, mode, 0);
}
int faccessat(int dirfd, const char* path, int mode, int flags) {
    return Access(dirfd, path, mode, flags);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Open(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Open(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Open(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Open(dirfd, path, flags, mode);
}

// What the C library's headers make of open when they check its arguments.
int __open_2(const char* path, int flags) {
    return Open(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
    return Open(AT_FDCWD, path, flags, 0);
}
int __openat_2(int dirfd, const char* path, int flags) {
    return Open(dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return Open(dirfd, path, flags, 0);
}

FILE* fopen(const char* path, const char* mode) {
    return OpenStream(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    return OpenStream(path, mode);
}

} // extern "C"
