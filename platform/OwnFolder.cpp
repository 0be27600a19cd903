#include "platform/OwnFolder.h"

#include "platform/UniqueFd.h"

#include <QList>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder above the one we use: this user's or root's, and written in by no
// one else; root's may let everyone write in it with the sticky bit.
bool safeAbove(const struct stat& st) {
    if (!S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0))
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_uid == 0 && (st.st_mode & S_ISVTX));
}

// The folder we use itself: this user's own, written in by no one else.
bool ownPrivate(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The path with its links resolved as far as it exists, the rest kept; the
// number of leading names that exist goes to *existing.
std::optional<QList<QByteArray>> resolvedNames(const QByteArray& path, qsizetype* existing) {
    if (!path.startsWith('/'))
        return std::nullopt;
    QList<QByteArray> names;
    for (const QByteArray& name : path.split('/')) {
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..")
            return std::nullopt;  // never folded as text before links are resolved
        names << name;
    }
    // The longest prefix that exists, resolved; the missing tail kept.
    qsizetype known = names.size();
    char* real = nullptr;
    for (; known >= 0; --known) {
        const QByteArray prefix = '/' + names.mid(0, known).join('/');
        real = ::realpath(prefix.constData(), nullptr);
        if (real || errno != ENOENT)
            break;
    }
    if (!real)
        return std::nullopt;
    QList<QByteArray> out;
    for (const QByteArray& name : QByteArray(real).split('/')) {
        if (!name.isEmpty())
            out << name;
    }
    std::free(real);
    *existing = out.size();
    out << names.mid(known);
    return out;
}

QByteArray joined(const QList<QByteArray>& names, qsizetype count) { return '/' + names.mid(0, count).join('/'); }

}  // namespace

std::optional<QByteArray> folderOthersCanChange(const QByteArray& path) {
    qsizetype existing = 0;
    const std::optional<QList<QByteArray>> names = resolvedNames(path, &existing);
    if (!names)
        return path;
    for (qsizetype i = 0; i <= existing; ++i) {
        struct stat st {};
        const QByteArray folder = joined(*names, i);
        if (::lstat(folder.constData(), &st) != 0)
            return folder;
        const bool last = i == names->size();
        if (!(last ? ownPrivate(st) : safeAbove(st)))
            return folder;
    }
    return std::nullopt;
}

int openOwnFolder(const QByteArray& path, QByteArray* unsafe) {
    qsizetype existing = 0;
    const std::optional<QList<QByteArray>> names = resolvedNames(path, &existing);
    if (!names) {
        errno = EINVAL;
        return -1;
    }
    auto refuse = [&](const QByteArray& folder) {
        if (unsafe)
            *unsafe = folder;
        errno = EPERM;
        return -1;
    };
    // The folders on the way are opened for their place only (O_PATH): that
    // takes the right to pass through a folder, not to list it, so a folder
    // of root's that others may pass but not read (0711 above the homes) is
    // no obstacle. Each is still judged by its owner and mode as it is opened.
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (qsizetype i = 0;; ++i) {
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
            return -1;
        const bool last = i == names->size();
        if (!(last ? ownPrivate(st) : safeAbove(st)))
            return refuse(joined(*names, i));
        if (last) {
            // Our own folder, opened for use from the descriptor that was judged.
            return ::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        const QByteArray& name = (*names)[i];
        if (::mkdirat(fd.get(), name.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
        fd.reset(::openat(fd.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() && (errno == ELOOP || errno == ENOTDIR))
            return refuse(joined(*names, i + 1));
    }
}

}  // namespace platform
