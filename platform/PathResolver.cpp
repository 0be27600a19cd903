#include "platform/PathResolver.h"

#include "platform/SafeFile.h"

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

QByteArray PathResolver::folder(const QByteArray& path) {
    {
        std::lock_guard lock(mutex_);
        const auto it = folders_.constFind(path);
        if (it != folders_.constEnd())
            return *it;
    }
    // Resolved outside the lock: two threads may both resolve a folder once.
    QByteArray resolved = Paths::normalized(path);
    std::lock_guard lock(mutex_);
    if (folders_.size() >= maxFolders)
        folders_.clear();
    folders_.insert(path, resolved);
    return resolved;
}

QByteArray PathResolver::inFolder(const QByteArray& path, qsizetype slash) {
    // An item that is no link, or is missing, resolves to its folder's real
    // path and its own name.
    const QByteArray base = slash == 0 ? QByteArrayLiteral("/") : folder(path.left(slash));
    return Paths::appending(base, path.mid(slash + 1));
}

QByteArray PathResolver::normalized(const QByteArray& path) {
    const qsizetype slash = plainLastSlash(path);
    if (slash < 0)
        return Paths::normalized(path);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return Paths::normalized(path);
    return inFolder(path, slash);
}

QByteArray PathResolver::normalized(const QByteArray& path, bool isLink) {
    const qsizetype slash = plainLastSlash(path);
    if (slash < 0 || isLink)
        return Paths::normalized(path);
    return inFolder(path, slash);
}

}  // namespace platform
