#include "Channel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace sandbox {

bool Send(int socket, const TRecord& record, int fd) {
    const std::vector<uint8_t>& b = record.Bytes();
    if (b.empty() || b.size() > kMaxRecord) return false;
    iovec iov{const_cast<uint8_t*>(b.data()), b.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    while (true) {
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(b.size());
    }
}

bool Receive(int socket, TRecord& record, int* fd) {
    *fd = -1;
    std::vector<uint8_t>& b = record.Bytes();
    b.resize(kMaxRecord);
    iovec iov{b.data(), b.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            // One descriptor is all a record may carry; any more are closed.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int got;
                std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                if (*fd < 0)
                    *fd = got;
                else
                    ::close(got);
            }
        }
    const bool ok = n > 0 && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    if (!ok && *fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
    b.resize(ok ? size_t(n) : 0);
    record.Rewind();
    return ok;
}

} // namespace sandbox
