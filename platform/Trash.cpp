#include "platform/Trash.h"

#include "platform/Roots.h"
#include "platform/UniqueFd.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<Trash*> installed{nullptr};

TrashResult failure(int code, const QString& message) {
    TrashResult r;
    r.errorCode = code;
    r.error = message;
    return r;
}

TrashResult failureFromErrno(int code) {
    switch (code) {
    case ENOENT:
        return failure(code, QStringLiteral("The item no longer exists."));
    case EACCES:
    case EPERM:
        return failure(code, QStringLiteral("Permission denied."));
    case EXDEV:
        return failure(code, QStringLiteral("The item is on another volume and cannot be moved to the Trash."));
    case EBUSY:
        return failure(code, QStringLiteral("The item is in use and cannot be moved to the Trash."));
    case EROFS:
        return failure(code, QStringLiteral("The item is on a read-only volume."));
    case EINVAL:
        return failure(code, QStringLiteral("This item cannot be moved to the Trash."));
    default: {
        QString text = qt_error_string(code);
        if (!text.endsWith(QLatin1Char('.')))
            text += QLatin1Char('.');
        return failure(code, text);
    }
    }
}

}  // namespace

TrashResult Trash::moveToTrash(const QString& path) { return moveToTrash(QFile::encodeName(path)); }

Trash& Trash::current() {
    static HomeTrash home;
    Trash* t = installed.load();
    return t ? *t : home;
}

void Trash::setCurrent(Trash* trash) { installed.store(trash); }

QByteArray HomeTrash::folder() { return QFile::encodeName(Roots::home()) + "/.Trash"; }

QByteArray HomeTrash::numberedName(const QByteArray& name, int number, bool isFolder) {
    const QByteArray suffix = ' ' + QByteArray::number(number);
    QByteArray base = name;
    QByteArray ext;
    if (!isFolder) {
        const qsizetype dot = name.lastIndexOf('.');
        // Position 0 is a dot-file's leading dot, and a final dot has nothing after it.
        if (dot > 0 && dot < name.size() - 1) {
            base = name.left(dot);
            ext = name.mid(dot);
        }
    }
    if (ext.size() + suffix.size() >= NAME_MAX) {
        base = name;
        ext.clear();
    }
    const qsizetype room = NAME_MAX - suffix.size() - ext.size();
    if (base.size() > room) {
        qsizetype cut = room;
        // Back off to the start of a UTF-8 sequence so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(base.at(cut)) & 0xC0) == 0x80)
            --cut;
        base.truncate(cut);
    }
    return base + suffix + ext;
}

TrashResult HomeTrash::moveToTrash(const QByteArray& input) {
    QByteArray path = input;
    // "link/" would make rename follow the link; the item is the link itself.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = slash < 0 ? path : path.mid(slash + 1);
    const QByteArray parent = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
    if (name.isEmpty() || name == "." || name == "..")
        return failureFromErrno(EINVAL);

    struct stat item {};
    if (::lstat(path.constData(), &item) != 0)
        return failureFromErrno(errno);

    const QByteArray home = QFile::encodeName(Roots::home());
    const UniqueFd homeFd(::open(home.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (homeFd.get() < 0)
        return failure(errno, QStringLiteral("The Trash folder cannot be used."));
    if (::mkdirat(homeFd.get(), ".Trash", 0700) != 0 && errno != EEXIST)
        return failure(errno, QStringLiteral("The Trash folder cannot be created."));
    // O_NOFOLLOW: a link planted as ".Trash" must not send items elsewhere.
    const UniqueFd trashFd(::openat(homeFd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (trashFd.get() < 0)
        return failure(errno, QStringLiteral("The Trash folder cannot be used."));
    struct stat trash {};
    if (::fstat(trashFd.get(), &trash) != 0)
        return failure(errno, QStringLiteral("The Trash folder cannot be used."));
    if (item.st_dev != trash.st_dev)
        return failureFromErrno(EXDEV);

    const UniqueFd parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0)
        return failureFromErrno(errno);
    struct stat parentSt {};
    if (::fstat(parentFd.get(), &parentSt) == 0 && parentSt.st_dev == trash.st_dev && parentSt.st_ino == trash.st_ino) {
        TrashResult already;
        already.trashedPath = folder() + '/' + name;
        return already;
    }

    const bool isFolder = S_ISDIR(item.st_mode);
    for (int number = 1; number < 100000; ++number) {
        const QByteArray candidate = number == 1 ? name : numberedName(name, number, isFolder);
        // RENAME_NOREPLACE: a name taken a moment ago (or an empty folder,
        // which plain rename would replace) is never overwritten.
        if (::renameat2(parentFd.get(), name.constData(), trashFd.get(), candidate.constData(), RENAME_NOREPLACE) == 0) {
            TrashResult done;
            done.trashedPath = folder() + '/' + candidate;
            return done;
        }
        const int err = errno;
        if (err == EEXIST || err == ENOTEMPTY)
            continue;
        if (err == EINVAL) {
            // Either the file system lacks RENAME_NOREPLACE or the move itself is
            // invalid (a folder into itself). Check by hand and try a plain rename.
            struct stat taken {};
            if (::fstatat(trashFd.get(), candidate.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            if (::renameat(parentFd.get(), name.constData(), trashFd.get(), candidate.constData()) == 0) {
                TrashResult done;
                done.trashedPath = folder() + '/' + candidate;
                return done;
            }
            return failureFromErrno(errno);
        }
        return failureFromErrno(err);
    }
    return failureFromErrno(EEXIST);
}

}  // namespace platform
