#pragma once
// File permissions do not stop root: a test of them, when the suite runs as root, runs its case
// as the unprivileged user nobody instead of skipping it.

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// While it lives, every thread of this process (and each one it starts) acts as the user and
// group nobody (65534), with no other groups, when the process runs as root; otherwise it
// changes nothing. Only the effective ids change, so that root's own come back at its end.
class AsUnprivileged {
public:
    static constexpr uid_t kNobody = 65534;
    AsUnprivileged() : wasRoot_(::geteuid() == 0) {
        if (!wasRoot_) return;
        gid_ = ::getegid();
        groups_.resize(size_t(std::max(0, ::getgroups(0, nullptr))));
        groups_.resize(size_t(std::max(0, ::getgroups(int(groups_.size()), groups_.data()))));
        EXPECT_EQ(::setgroups(0, nullptr), 0) << "setgroups: " << std::strerror(errno);
        EXPECT_EQ(::setegid(kNobody), 0) << "setegid: " << std::strerror(errno);
        EXPECT_EQ(::seteuid(kNobody), 0) << "seteuid: " << std::strerror(errno);
    }
    ~AsUnprivileged() {
        if (!wasRoot_) return;
        EXPECT_EQ(::seteuid(0), 0) << "seteuid back: " << std::strerror(errno);
        EXPECT_EQ(::setegid(gid_), 0) << "setegid back: " << std::strerror(errno);
        EXPECT_EQ(::setgroups(groups_.size(), groups_.data()), 0)
            << "setgroups back: " << std::strerror(errno);
    }
    AsUnprivileged(const AsUnprivileged&) = delete;
    AsUnprivileged& operator=(const AsUnprivileged&) = delete;

private:
    bool wasRoot_;
    gid_t gid_ = 0;
    std::vector<gid_t> groups_;
};

// Lets other users into folder (a test's temporary folder is its owner's alone), so that a
// file's own permissions are what decides there.
inline void LetOthersIn(const QString& folder) {
    EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0)
        << folder.toStdString() << ": " << std::strerror(errno);
}
