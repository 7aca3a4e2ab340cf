#pragma once
// Counts the opens of one file while it lives, in this process and in its children alike: the
// kernel's inotify queues an IN_OPEN event for every open(2) of the file before the call
// returns, so the count is complete as soon as the opening code has returned. inotify merges an
// event into the one queued before it when the two are the same, so reads and closes are
// watched too: two opens count as one only when nothing read or closed the file between them.

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

class OpenCounter {
public:
    explicit OpenCounter(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << "inotify: " << std::strerror(errno);
        const uint32_t events = IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE;
        EXPECT_GE(::inotify_add_watch(fd_, QFile::encodeName(path).constData(), events), 0)
            << "cannot watch " << path.toStdString() << ": " << std::strerror(errno);
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens since the counter was made.
    int Opens() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                EXPECT_FALSE(e->mask & IN_Q_OVERFLOW) << "inotify lost events";
                if (e->mask & IN_OPEN) ++opens_;
                p += sizeof(inotify_event) + e->len;
            }
        return opens_;
    }

private:
    int fd_;
    int opens_ = 0;
};
