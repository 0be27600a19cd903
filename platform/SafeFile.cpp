#include "platform/SafeFile.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Opens the item a path-only descriptor stands for, through the descriptor
// itself: the kernel reopens that very inode, so nothing can be swapped in
// between the type check and the open. Without /proc the name is opened
// again and must still be the same file.
int reopen(int pathFd, const struct stat& checked, int dirFd, const char* name, bool followLinks, bool noAtime,
           struct stat* opened = nullptr) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", pathFd);
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    auto attempt = [&](int at, const char* p, int extra) {
        int fd = ::openat(at, p, flags | extra | (noAtime ? O_NOATIME : 0));
        if (fd < 0 && noAtime && errno == EPERM)  // O_NOATIME is for the owner only
            fd = ::openat(at, p, flags | extra);
        return fd;
    };
    int fd = attempt(AT_FDCWD, proc, 0);
    if (fd < 0 && errno == ENOENT)
        fd = attempt(dirFd, name, followLinks ? 0 : O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino ||
        (st.st_mode & S_IFMT) != (checked.st_mode & S_IFMT)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (opened)
        *opened = st;
    return fd;
}

// Opens name in dirFd for reading when its type is one of the wanted ones,
// learned without opening it.
int openTyped(int dirFd, const char* name, bool followLinks, bool noAtime, bool allowFolder,
              struct stat* opened = nullptr) {
    const int pathFd = ::openat(dirFd, name, O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (pathFd < 0)
        return -1;
    struct stat st {};
    if (::fstat(pathFd, &st) != 0) {
        closeKeepingErrno(pathFd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) && !(allowFolder && S_ISDIR(st.st_mode))) {
        ::close(pathFd);
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    const int fd = reopen(pathFd, st, dirFd, name, followLinks, noAtime, opened);
    closeKeepingErrno(pathFd);
    if (fd < 0)
        return -1;
    if (opened)
        return fd;  // read with pread only: O_NONBLOCK changes nothing for a regular file
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

QByteArray withoutTrailingSlashes(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

}  // namespace

int SafeFile::openFolder(const QByteArray& path, bool followLast) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    if (path.size() < PATH_MAX)
        return ::open(path.constData(), flags | (followLast ? 0 : O_NOFOLLOW));
    // Too long for one call: open it in pieces below PATH_MAX, each relative
    // to the folder the previous piece reached. The kernel resolves each
    // piece as it would have resolved the whole path.
    const QByteArray p = withoutTrailingSlashes(path);
    qsizetype pos = 0;
    int dir = AT_FDCWD;
    if (p.startsWith('/')) {
        dir = ::open("/", flags);
        if (dir < 0)
            return -1;
        while (pos < p.size() && p.at(pos) == '/')
            ++pos;
    }
    while (pos < p.size()) {
        qsizetype end = p.size();
        if (end - pos >= PATH_MAX) {
            end = p.lastIndexOf('/', pos + PATH_MAX - 1);
            if (end <= pos) {  // one name longer than PATH_MAX
                if (dir != AT_FDCWD)
                    ::close(dir);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const QByteArray piece = p.mid(pos, end - pos);
        const bool last = end == p.size();
        const int next = ::openat(dir, piece.constData(), flags | (last && !followLast ? O_NOFOLLOW : 0));
        if (dir != AT_FDCWD)
            closeKeepingErrno(dir);
        if (next < 0)
            return -1;
        dir = next;
        pos = end;
        while (pos < p.size() && p.at(pos) == '/')
            ++pos;
    }
    return dir;
}

SafeFile::Parent SafeFile::openParent(const QByteArray& path) {
    Parent out;
    if (path.size() < PATH_MAX) {
        out.fd = AT_FDCWD;
        out.name = path;
        return out;
    }
    const QByteArray p = withoutTrailingSlashes(path);
    const qsizetype slash = p.lastIndexOf('/');
    out.name = slash < 0 ? p : p.mid(slash + 1);
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : p.left(slash);
    out.fd = openFolder(folder, true);
    out.ownsFd = out.fd >= 0;
    if (out.fd < 0)
        out.name.clear();
    return out;
}

namespace {

template <typename Fn>
int atParent(const QByteArray& path, Fn&& fn) {
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const SafeFile::Parent parent = SafeFile::openParent(path);
    if (parent.name.isEmpty())
        return -1;
    const int fd = fn(parent.fd, parent.name.constData());
    if (parent.ownsFd)
        closeKeepingErrno(parent.fd);
    return fd;
}

}  // namespace

int SafeFile::openRegularAt(int dirFd, const char* name, bool followLinks, bool noAtime) {
    return openTyped(dirFd, name, followLinks, noAtime, false);
}

int SafeFile::openRegular(const QByteArray& path, bool followLinks, bool noAtime) {
    return atParent(path, [&](int dirFd, const char* name) {
        return openTyped(dirFd, name, followLinks, noAtime, false);
    });
}

int SafeFile::openRegularForPread(const QByteArray& path, bool followLinks, bool noAtime, struct stat& status) {
    return atParent(path, [&](int dirFd, const char* name) {
        return openTyped(dirFd, name, followLinks, noAtime, false, &status);
    });
}

int SafeFile::openRegular(const QString& path, bool followLinks) {
    return openRegular(QFile::encodeName(path), followLinks);
}

int SafeFile::openFileOrFolder(const QByteArray& path) {
    return atParent(path, [&](int dirFd, const char* name) { return openTyped(dirFd, name, false, false, true); });
}

namespace {
std::optional<QByteArray> readAll(int fd, qint64 maxBytes, bool truncate) {
    QByteArray out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(qsizetype(std::min<qint64>(st.st_size, maxBytes)));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (out.size() + n > maxBytes) {
            if (!truncate)
                return std::nullopt;
            out.append(buf, static_cast<qsizetype>(maxBytes - out.size()));
            break;
        }
        out.append(buf, n);
    }
    return out;
}
}  // namespace

std::optional<QByteArray> SafeFile::readOpen(int fd, qint64 maxBytes, bool truncate) {
    return readAll(fd, maxBytes, truncate);
}

std::optional<QByteArray> SafeFile::read(const QString& path, qint64 maxBytes, bool truncate, bool followLinks) {
    return read(QFile::encodeName(path), maxBytes, truncate, followLinks);
}

std::optional<QByteArray> SafeFile::read(const QByteArray& path, qint64 maxBytes, bool truncate, bool followLinks) {
    const int fd = openRegular(path, followLinks);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > maxBytes && !truncate) {
        ::close(fd);
        return std::nullopt;
    }
    auto out = readAll(fd, maxBytes, truncate);
    ::close(fd);
    return out;
}

std::optional<QByteArray> SafeFile::readPseudo(const QString& path, qint64 maxBytes) {
    // /proc and /sys files report a size of 0 or 4096 whatever they hold, so
    // they are read to their end; they are regular files as fstat sees them.
    const int fd = openRegular(path, true);
    if (fd < 0)
        return std::nullopt;
    auto out = readAll(fd, maxBytes, true);
    ::close(fd);
    return out;
}

namespace {
QList<QByteArray> components(const QByteArray& path) {
    QList<QByteArray> out;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty())
            out << part;
    return out;
}

QByteArray joined(const QList<QByteArray>& parts) {
    QByteArray out;
    for (const QByteArray& p : parts)
        out += '/' + p;
    return out.isEmpty() ? QByteArrayLiteral("/") : out;
}

// The resolved path of an existing item, or nothing.
std::optional<QByteArray> resolved(const QByteArray& path) {
    char* r = ::realpath(path.constData(), nullptr);
    if (!r)
        return std::nullopt;
    QByteArray out(r);
    std::free(r);
    return out;
}

QByteArray currentDirectory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return QByteArrayLiteral("/");
    QByteArray out(cwd);
    std::free(cwd);
    return out;
}
}  // namespace

QByteArray Paths::normalized(const QByteArray& path) {
    if (path.isEmpty())
        return path;
    const QByteArray abs = path.startsWith('/') ? path : currentDirectory() + '/' + path;
    QList<QByteArray> head = components(abs);
    QList<QByteArray> tail;
    // Walk up to the nearest existing ancestor. Dots in the existing part are
    // left to realpath, so "link/.." goes to the link target's parent as the
    // kernel would take it.
    for (;;) {
        if (const auto base = resolved(joined(head))) {
            if (tail.isEmpty())
                return *base;
            QList<QByteArray> parts = components(*base);
            bool folded = false;
            for (const QByteArray& t : tail) {
                if (t == ".") {
                    folded = true;
                } else if (t == "..") {
                    folded = true;
                    if (!parts.isEmpty())
                        parts.removeLast();
                } else {
                    parts << t;
                }
            }
            const QByteArray out = joined(parts);
            // A ".." in the missing tail can climb back into existing folders,
            // which may hold links of their own: resolve once more. The result
            // has no dots left, so this recursion ends.
            return folded ? normalized(out) : out;
        }
        if (head.isEmpty())
            return joined(components(abs));  // not even "/" resolves: keep the text
        tail.prepend(head.takeLast());
    }
}

QString Paths::normalized(const QString& path) {
    return QFile::decodeName(normalized(QFile::encodeName(path)));
}

bool Paths::survivesText(const QByteArray& path) { return QFile::encodeName(QFile::decodeName(path)) == path; }

QByteArray Paths::appending(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

}  // namespace platform
