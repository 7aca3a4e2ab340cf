#include "Folders.h"

#include "IETypes.h"
#include "NaturalOrder.h"
#include "readers/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace batch {

namespace {

struct TCloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};

[[noreturn]] void ThrowUnreadable(const QString& folder, int err) {
    throw EIEError("Cannot read the folder \"" + QDir::cleanPath(folder).toStdString() + "\". " +
                   std::strerror(err));
}

// What a folder holds, symbolic links followed: its images' names and its sub-folders' names.
// A name whose link leads nowhere counts as a file (reading it says why it cannot be read).
struct TListing {
    dev_t Device = 0;
    ino_t Inode = 0;
    QStringList Images, Folders;
};

TListing List(const QString& folder) {
    const std::unique_ptr<DIR, TCloseDir> d(::opendir(QFile::encodeName(folder).constData()));
    if (!d) ThrowUnreadable(folder, errno);
    TListing l;
    struct stat st {};
    if (::fstat(::dirfd(d.get()), &st) != 0) ThrowUnreadable(folder, errno);
    l.Device = st.st_dev;
    l.Inode = st.st_ino;
    errno = 0;
    while (const dirent* e = ::readdir(d.get())) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const QString name = QFile::decodeName(e->d_name);
        const bool known = ::fstatat(::dirfd(d.get()), e->d_name, &st, 0) == 0;
        if (known && S_ISDIR(st.st_mode))
            l.Folders << name;
        else if ((!known || S_ISREG(st.st_mode)) && IsImageName(name))
            l.Images << name;
        errno = 0;
    }
    if (errno != 0) ThrowUnreadable(folder, errno);
    return l;
}

void SortNaturally(QStringList& names) {
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return NaturalLess(a, b); });
}

QString Joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The device and inode of each folder from the top of the walk down to the one being listed.
using TWalkPath = std::vector<std::pair<dev_t, ino_t>>;

// The images below folder, as paths relative to the walk's top (prefix + name).
void Walk(const QString& folder, const QString& prefix, TWalkPath& path, QStringList& out) {
    const TListing l = List(folder);
    const std::pair<dev_t, ino_t> self{l.Device, l.Inode};
    if (std::find(path.begin(), path.end(), self) != path.end()) return; // a loop
    path.push_back(self);
    for (const QString& name : l.Images)
        out << prefix + name;
    for (const QString& name : l.Folders)
        Walk(Joined(folder, name), prefix + name + QLatin1Char('/'), path, out);
    path.pop_back();
}

QStringList ImagesBelow(const QString& folder) {
    TWalkPath path;
    QStringList out;
    Walk(folder, QString(), path, out);
    return out;
}

// The relative path without the extension of its last part ("a/x.png" -> "a/x").
QString Stem(const QString& rel) {
    const qsizetype dot = rel.lastIndexOf(QLatin1Char('.'));
    return dot > rel.lastIndexOf(QLatin1Char('/')) + 1 ? rel.left(dot) : rel;
}

QHash<QString, QStringList> ByStem(const QStringList& rels) {
    QHash<QString, QStringList> h;
    for (const QString& r : rels)
        h[Stem(r)] << r;
    return h;
}

} // namespace

bool IsImageName(const QString& name) {
    const std::string ext = QFileInfo(name).suffix().toLower().toStdString();
    return !ext.empty() && readers::ReaderForExtension(ext) != nullptr;
}

QStringList FolderImages(const QString& folder) {
    QStringList names = List(folder).Images;
    SortNaturally(names);
    for (QString& n : names)
        n = Joined(folder, n);
    return names;
}

QStringList ImagesBeyond(const QString& file, int direction) {
    const QFileInfo info(file);
    const QString folder = info.path(), name = info.fileName();
    QStringList names = List(folder).Images;
    SortNaturally(names);
    QStringList out;
    for (const QString& n : names) {
        const int c = NaturalCompare(n, name);
        if (direction > 0 ? c > 0 : c < 0) out << Joined(folder, n);
    }
    if (direction < 0) std::reverse(out.begin(), out.end());
    return out;
}

TFolderStep StepFolder(const QString& file, int direction,
                       const std::function<void(const QString& path)>& read) {
    TFolderStep step;
    for (const QString& path : ImagesBeyond(file, direction)) {
        try {
            read(path);
            step.Path = path;
            return step;
        } catch (const EIEError& e) {
            step.Skipped.push_back({path, QString::fromStdString(e.what())});
        }
    }
    return step;
}

std::vector<TPair> PairFolders(const QString& left, const QString& right) {
    const QStringList l = ImagesBelow(left), r = ImagesBelow(right);
    const QSet<QString> lSet(l.begin(), l.end()), rSet(r.begin(), r.end());
    // (left relative path, right relative path), either empty when missing.
    std::vector<std::pair<QString, QString>> found;
    QStringList lOnly, rOnly;
    for (const QString& rel : l) {
        if (rSet.contains(rel))
            found.emplace_back(rel, rel);
        else
            lOnly << rel;
    }
    for (const QString& rel : r)
        if (!lSet.contains(rel)) rOnly << rel;
    const QHash<QString, QStringList> lStems = ByStem(lOnly), rStems = ByStem(rOnly);
    for (const QString& rel : lOnly) {
        const QStringList& mine = lStems[Stem(rel)];
        const auto theirs = rStems.constFind(Stem(rel));
        if (mine.size() == 1 && theirs != rStems.cend() && theirs->size() == 1)
            found.emplace_back(rel, theirs->front());
        else
            found.emplace_back(rel, QString());
    }
    for (const QString& rel : rOnly) {
        const auto mine = lStems.constFind(Stem(rel));
        if (!(mine != lStems.cend() && mine->size() == 1 && rStems[Stem(rel)].size() == 1))
            found.emplace_back(QString(), rel);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return NaturalPathLess(a.first.isEmpty() ? a.second : a.first,
                               b.first.isEmpty() ? b.second : b.first);
    });
    std::vector<TPair> pairs;
    pairs.reserve(found.size());
    for (const auto& [lr, rr] : found) {
        TPair p;
        p.Name = lr.isEmpty() ? rr : rr.isEmpty() || rr == lr ? lr : lr + " -> " + rr;
        if (!lr.isEmpty()) p.Left = Joined(left, lr);
        if (!rr.isEmpty()) p.Right = Joined(right, rr);
        pairs.push_back(std::move(p));
    }
    return pairs;
}

} // namespace batch
