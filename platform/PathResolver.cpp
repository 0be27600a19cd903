#include "platform/PathResolver.h"

#include "platform/SafeFile.h"

#include <atomic>
#include <cerrno>

#include <sys/stat.h>

namespace platform {

namespace {

// The slash before the last name, or -1 when the path must go the long way.
qsizetype plainLastSlash(const QByteArray& path) {
    if (!path.startsWith('/') || path.endsWith('/') || path.contains("//") || path.contains("/./") ||
        path.contains("/../") || path.endsWith("/.") || path.endsWith("/.."))
        return -1;
    return path.lastIndexOf('/');
}

}  // namespace

namespace {

std::atomic<quint64> gNextResolver{1};

// The folder this thread asked its resolver for last: a scan's items come
// folder by folder, and the shared table's lock is then taken once a folder.
struct LastFolder {
    quint64 resolver = 0;
    QByteArray path;
    PathResolver::Folder answer;
};
thread_local LastFolder tLast;

}  // namespace

PathResolver::PathResolver() : id_(gNextResolver.fetch_add(1)) {}

PathResolver::Folder PathResolver::folder(const QByteArray& path) {
    if (tLast.resolver == id_ && tLast.path == path)
        return tLast.answer;
    Folder f;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = folders_.constFind(path);
        if (it != folders_.constEnd()) {
            f = *it;
            known = true;
        }
    }
    if (!known) {
        // Resolved outside the lock: two threads may both resolve a folder once.
        f = resolveFolder(path);
        std::lock_guard lock(mutex_);
        if (folders_.size() >= maxFolders)
            folders_.clear();
        folders_.insert(path, f);
    }
    tLast = {id_, path, f};
    return f;
}

PathResolver::Folder PathResolver::resolveFolder(const QByteArray& path) {
    // A plain path (see plainLastSlash): the parent's answer and the folder's
    // own lstat decide, where resolving it whole reads every component.
    const qsizetype slash = plainLastSlash(path);
    if (slash < 0)
        return {Paths::normalized(path), false};
    const Folder parent = slash == 0 ? Folder{QByteArrayLiteral("/"), false} : folder(path.left(slash));
    if (parent.missing)
        return {Paths::appending(parent.resolved, path.mid(slash + 1)), true};
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        // Missing (or out of reach): the path keeps its name after the
        // parent's answer, as normalizing it whole gives.
        return {Paths::appending(parent.resolved, path.mid(slash + 1)), errno == ENOENT || errno == ENOTDIR};
    }
    if (S_ISLNK(st.st_mode))
        return {Paths::normalized(path), false};
    return {Paths::appending(parent.resolved, path.mid(slash + 1)), false};
}

QByteArray PathResolver::inFolder(const QByteArray& path, qsizetype slash, const Folder& f) {
    // An item that is no link, or is missing, resolves to its folder's real
    // path and its own name: the path itself when its folder is no link
    // (shared, not copied).
    const QByteArrayView name = QByteArrayView(path).sliced(slash + 1);
    if (slash > 0 && QByteArrayView(f.resolved) == QByteArrayView(path).first(slash))
        return path;
    QByteArray out;
    out.reserve(f.resolved.size() + 1 + name.size());
    out.append(f.resolved);
    if (!f.resolved.endsWith('/'))
        out.append('/');
    out.append(name);
    return out;
}

QByteArray PathResolver::normalized(const QByteArray& path) {
    const qsizetype slash = plainLastSlash(path);
    if (slash < 0)
        return Paths::normalized(path);
    const Folder f = slash == 0 ? Folder{QByteArrayLiteral("/"), false} : folder(path.left(slash));
    // Nothing is inside a missing folder, so no link either.
    if (!f.missing) {
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return Paths::normalized(path);
    }
    return inFolder(path, slash, f);
}

std::optional<PathResolver::Folder> PathResolver::folderOf(const QByteArray& path) {
    const qsizetype slash = plainLastSlash(path);
    if (slash < 0)
        return std::nullopt;
    return slash == 0 ? Folder{QByteArrayLiteral("/"), false} : folder(path.left(slash));
}

QByteArray PathResolver::normalized(const QByteArray& path, bool isLink) {
    const qsizetype slash = plainLastSlash(path);
    if (slash < 0 || isLink)
        return Paths::normalized(path);
    return inFolder(path, slash, slash == 0 ? Folder{QByteArrayLiteral("/"), false} : folder(path.left(slash)));
}

}  // namespace platform
