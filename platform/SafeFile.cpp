#include "platform/SafeFile.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int SafeFile::openRegular(const QByteArray& path, bool followLinks) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!followLinks)
        flags |= O_NOFOLLOW;
    const int fd = ::open(path.constData(), flags);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int SafeFile::openRegular(const QString& path, bool followLinks) {
    return openRegular(QFile::encodeName(path), followLinks);
}

namespace {
std::optional<QByteArray> readAll(int fd, qint64 maxBytes, bool truncate) {
    QByteArray out;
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
