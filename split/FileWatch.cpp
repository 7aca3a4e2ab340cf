/*
 * Turns bursts of file system events into one report per settled change. An event only restarts a
 * single-shot timer; when that fires, Settle compares each file's state on disk with the one last
 * seen, waits again if any differs, and otherwise passes the handler what differs from the last
 * report.
 */
#include "FileWatch.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace split {

TFileWatch::TFileWatch(Handler handler, int settleMs, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    timer_.setSingleShot(true);
    timer_.setInterval(settleMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Settle(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Poke(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Poke(); });
}

TFileWatch::TState TFileWatch::StateOf(const QString& path) {
    struct stat st {};
    TState s;
    // Any stat failure yields the default state, so an unreachable file counts as missing and two
    // missing states compare equal.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return s;
    s.exists = true;
    s.size = st.st_size;
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = st.st_ino;
    s.device = st.st_dev;
    return s;
}

void TFileWatch::SetFiles(const QStringList& paths) {
    files_.clear();
    for (const QString& p : paths)
        if (!p.isEmpty() && !files_.contains(p)) files_ << p;
    reported_.clear();
    seen_.clear();
    // Both maps start equal, so nothing is reported until a file's state departs from this one.
    for (const QString& f : files_)
        reported_[f] = seen_[f] = StateOf(f);
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    Watch();
}

// The file itself for writes in place, its folder for renames, deletions and re-creations
// (a watch on a file ends when the file is replaced).
void TFileWatch::Watch() {
    QStringList want;
    for (const QString& f : files_) {
        if (QFileInfo::exists(f)) want << f;
        want << QFileInfo(f).absolutePath();
    }
    QStringList add;
    const QStringList have = watcher_.files() + watcher_.directories();
    for (const QString& p : want)
        if (!have.contains(p) && !add.contains(p) && QFileInfo::exists(p)) add << p;
    if (!add.isEmpty()) watcher_.addPaths(add);
}

void TFileWatch::Poke() {
    // Starting a running timer restarts it, so the quiet period counts from the latest event.
    timer_.start();
}

// With 250 ms, one write at 0 is noticed at about 250 and reported at about 500.
void TFileWatch::Settle() {
    bool moving = false;
    for (const QString& f : files_) {
        const TState s = StateOf(f);
        if (!(s == seen_[f])) {
            seen_[f] = s;
            moving = true;
        }
    }
    // Before the early return, so a file just replaced or re-created is watched again while it
    // settles.
    Watch();
    if (moving) {
        // Still being written: look again after another quiet period.
        timer_.start();
        return;
    }
    QStringList changed, missing;
    for (const QString& f : files_) {
        const TState s = seen_[f];
        // A file created and deleted again between reports ends as it was reported, missing, and
        // is passed over.
        if (s == reported_[f]) continue;
        reported_[f] = s;
        (s.exists ? changed : missing) << f;
    }
    if (!changed.isEmpty() || !missing.isEmpty()) handler_(changed, missing);
}

} // namespace split
