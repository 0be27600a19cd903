#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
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
QString foldDots(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList out;
    for (const QString& p : parts) {
        if (p == QLatin1String("."))
            continue;
        if (p == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << p;
    }
    return QLatin1Char('/') + out.join(QLatin1Char('/'));
}
}  // namespace

QString Paths::normalized(const QString& path) {
    if (path.isEmpty())
        return path;
    QString abs = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    abs = foldDots(abs);
    // Walk up to the nearest existing ancestor, resolve it, and re-attach the tail.
    QString head = abs;
    QStringList tail;
    for (;;) {
        char resolved[PATH_MAX];
        const QByteArray enc = QFile::encodeName(head);
        if (::realpath(enc.constData(), resolved)) {
            QString base = QFile::decodeName(resolved);
            if (tail.isEmpty())
                return base;
            if (!base.endsWith(QLatin1Char('/')))
                base += QLatin1Char('/');
            return base + tail.join(QLatin1Char('/'));
        }
        if (head == QLatin1String("/"))
            return abs;
        const int slash = head.lastIndexOf(QLatin1Char('/'));
        tail.prepend(head.mid(slash + 1));
        head = slash <= 0 ? QStringLiteral("/") : head.left(slash);
    }
}

QByteArray Paths::normalized(const QByteArray& path) {
    return QFile::encodeName(normalized(QFile::decodeName(path)));
}

}  // namespace platform
