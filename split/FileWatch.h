#pragma once
// Watches the files shown for changes on disk and reports each change once its writes have
// settled: a file rewritten in place, replaced by a rename (as editors and processing scripts
// save), deleted, or back again after a deletion.

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace split {

class TFileWatch : public QObject {
public:
    // changed: files whose content is new; missing: files that are gone. Called on the GUI
    // thread, at most once for each change.
    using Handler = std::function<void(const QStringList& changed, const QStringList& missing)>;
    // A change counts once no event has come for settleMs and the file's state (size, time,
    // identity) has stayed the same over one more such period.
    explicit TFileWatch(Handler handler, int settleMs = 250, QObject* parent = nullptr);

    // Watches these files (absolute paths; empty ones skipped) from their present state on.
    void SetFiles(const QStringList& paths);
    QStringList Files() const { return files_; }

private:
    struct TState {
        bool exists = false;
        int64_t size = 0, mtimeNs = 0;
        uint64_t inode = 0, device = 0;
        bool operator==(const TState&) const = default;
    };
    static TState StateOf(const QString& path);
    void Watch();
    void Poke();
    void Settle();

    Handler handler_;
    QFileSystemWatcher watcher_;
    QTimer timer_;
    QStringList files_;
    // The state last reported (or found when watching began), and the one last seen.
    QHash<QString, TState> reported_, seen_;
};

} // namespace split
