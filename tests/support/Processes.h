#pragma once
// The processes this one has started, however they were started (forked, or forked and then
// made another program), as /proc lists them.

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <map>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// Every process below root (its children, theirs, ...), zombies included, in pid order.
inline std::vector<pid_t> Descendants(pid_t root = ::getpid()) {
    std::multimap<pid_t, pid_t> children; // parent -> child
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number) continue;
        QFile stat("/proc/" + name + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue; // gone meanwhile
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2) continue;
        children.emplace(pid_t(fields[1].toInt()), pid);
    }
    std::vector<pid_t> found, todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        const auto [b, e] = children.equal_range(p);
        for (auto it = b; it != e; ++it) {
            found.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The process pid exists (as anything, a zombie too).
inline bool ProcessExists(pid_t pid) {
    return QFile::exists("/proc/" + QString::number(pid));
}
