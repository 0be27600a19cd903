#include "features/photometadata/ReplaceInPlace.h"

#include "platform/FileMoves.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QMutex>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photometa::detail {

namespace {

QMutex gHookMutex;
std::function<void(const QByteArray&)> gBeforeReplaceHook;

// Whether the held file still holds what was read from it: a program that
// saves into it where it stands (truncating it and writing, as `>` or `cp`
// over it do) keeps its inode, so only its size and modification time tell.
// Not its change time: a rename changes that too, and a photo merely renamed
// meanwhile has not changed.
bool unchangedSince(int fd, const struct stat& read) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == read.st_mtim.tv_nsec && now.st_nlink == read.st_nlink;
}

}  // namespace

void setBeforeReplaceHookForTesting(std::function<void(const QByteArray&)> hook) {
    QMutexLocker lock(&gHookMutex);
    gBeforeReplaceHook = std::move(hook);
}

StripFailure systemFailure(int err, const QString& what) {
    return StripFailure{SystemError{err, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err))}};
}

QString temporarySiblingName(const QString& extension) {
    return QStringLiteral(".Tarnwick_tmp_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
           QLatin1Char('.') + extension;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

StripStatus replaceInPlace(const QByteArray& path, const QString& temporaryExtension,
                           const std::function<StripStatus(int, int)>& writer) {
    // Everything happens relative to the file's own folder, opened whatever
    // the length of its path, so the temporary is made beside the file (the
    // rename can never cross devices) and never in the current folder.
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    const QByteArray name = slash < 0 ? p : p.mid(slash + 1);
    if (name.isEmpty() || name == "/" || name == "." || name == "..")
        return systemFailure(ENOENT, QStringLiteral("Cannot open the folder"));
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : p.left(slash);
    const int dirFd = platform::SafeFile::openFolder(folder, true);
    if (dirFd < 0)
        return systemFailure(errno, QStringLiteral("Cannot open the folder"));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeFolder{dirFd};

    struct stat before {};
    if (::fstatat(dirFd, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return systemFailure(errno, QStringLiteral("Cannot read the file"));
    if (!S_ISREG(before.st_mode))
        return systemFailure(S_ISLNK(before.st_mode) ? ELOOP : EINVAL,
                             QStringLiteral("Only a regular file is rewritten in place"));
    // The source stays open until its name is settled: a file's inode number
    // is free for the next file made the moment its last descriptor closes,
    // and a file saved anew under the name by another program would then
    // pass for it. Held, the number names the photo and nothing else.
    const platform::UniqueFd source(platform::SafeFile::openRegularAt(dirFd, name.constData(), false));
    if (!source.valid())
        return systemFailure(errno, QStringLiteral("Cannot open the file"));
    const int src = source.get();
    struct stat opened {};
    if (::fstat(src, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        return systemFailure(ESTALE, QStringLiteral("The file changed while it was opened"));
    // The rename gives the cleaned bytes a new inode: every other name of the
    // file would go on holding the location and the camera.
    if (opened.st_nlink > 1) {
        return StripFailure{SystemError{
            EMLINK, QStringLiteral("The file has other hard links; cleaning it would leave the metadata under another name.")}};
    }

    const QByteArray tmpName = QFile::encodeName(temporarySiblingName(temporaryExtension));
    const int tmp = ::openat(dirFd, tmpName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (tmp < 0)
        return systemFailure(errno, QStringLiteral("Cannot create the temporary file"));
    auto fail = [&](StripFailure f) -> StripStatus {
        // Only the temporary itself goes, never what its name may hold instead.
        struct stat mine {};
        struct stat there {};
        if (::fstat(tmp, &mine) == 0 && ::fstatat(dirFd, tmpName.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
            ::unlinkat(dirFd, tmpName.constData(), 0);
        ::close(tmp);
        return f;
    };

    StripStatus written = writer(src, tmp);
    if (written)
        return fail(*written);
    // The replacement keeps the owner and mode of the file it replaces; one
    // that cannot keep them does not replace it.
    if ((opened.st_uid != ::geteuid() || opened.st_gid != ::getegid()) &&
        ::fchown(tmp, opened.st_uid, opened.st_gid) != 0)
        return fail(systemFailure(errno, QStringLiteral("Cannot keep the file's owner")));
    if (::fchmod(tmp, opened.st_mode & 07777) != 0)
        return fail(systemFailure(errno, QStringLiteral("Cannot keep the file's permissions")));
    if (::fsync(tmp) != 0)
        return fail(systemFailure(errno, QStringLiteral("Cannot write the file")));
    struct stat now {};
    if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != opened.st_dev ||
        now.st_ino != opened.st_ino)
        return fail(systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned")));
    {
        std::function<void(const QByteArray&)> hook;
        {
            QMutexLocker lock(&gHookMutex);
            hook = gBeforeReplaceHook;
        }
        if (hook)
            hook(path);
    }
    if (!unchangedSince(src, opened))
        return fail(systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned")));
    // The name may hold another file by now (another process can exchange
    // two names at any moment): the cleaned copy takes the name by exchange,
    // and what it took the place of is checked under the temporary name
    // before it goes, or given its name back.
    if (::renameat2(dirFd, tmpName.constData(), dirFd, name.constData(), RENAME_EXCHANGE) == 0) {
        struct stat taken {};
        if (::fstatat(dirFd, tmpName.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0 || taken.st_dev != opened.st_dev ||
            taken.st_ino != opened.st_ino || !unchangedSince(src, opened)) {
            ::renameat2(dirFd, tmpName.constData(), dirFd, name.constData(), RENAME_EXCHANGE);
            struct stat mine {};
            struct stat back {};
            if (::fstat(tmp, &mine) == 0 && ::fstatat(dirFd, tmpName.constData(), &back, AT_SYMLINK_NOFOLLOW) == 0 &&
                mine.st_dev == back.st_dev && mine.st_ino == back.st_ino)
                return fail(systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned")));
            // The names kept changing: what now holds the temporary name is
            // someone's file, and stays, where the person is told.
            ::close(tmp);
            return systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned, and what was moved "
                                                        "aside is now \u201c%1\u201d in the same folder")
                                             .arg(QFile::decodeName(tmpName)));
        }
        ::unlinkat(dirFd, tmpName.constData(), 0);
    } else if (errno != EINVAL && errno != ENOSYS) {
        return fail(systemFailure(errno, QStringLiteral("Cannot replace the file")));
    } else {
        // Without exchange, two plain renames still swap names: the file is
        // first taken aside under a name of its own and checked there, and
        // the cleaned copy then takes the freed name without replacing what
        // may have come into it.
        QByteArray aside;
        const int err = platform::FileMoves::takeAside(
            dirFd, name, [&] { return QFile::encodeName(temporarySiblingName(temporaryExtension)); }, &aside);
        if (err != 0)
            return fail(systemFailure(err, QStringLiteral("Cannot replace the file")));
        struct stat taken {};
        const bool same = ::fstatat(dirFd, aside.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                          taken.st_dev == opened.st_dev && taken.st_ino == opened.st_ino &&
                          unchangedSince(src, opened);
        const int placed = same ? platform::FileMoves::moveNoReplace(dirFd, tmpName, dirFd, name) : ESTALE;
        if (placed != 0) {
            if (platform::FileMoves::moveNoReplace(dirFd, aside, dirFd, name) == 0)
                return fail(placed == ESTALE ? systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned"))
                                             : systemFailure(placed, QStringLiteral("Cannot replace the file")));
            // The name was taken meanwhile: what was moved aside stays,
            // where the person is told.
            return fail(systemFailure(ESTALE, QStringLiteral("The file changed while it was cleaned, and what was moved "
                                                             "aside is now \u201c%1\u201d in the same folder")
                                                  .arg(QFile::decodeName(aside))));
        }
        ::unlinkat(dirFd, aside.constData(), 0);
    }
    ::close(tmp);
    ::fsync(dirFd);
    return std::nullopt;
}

StripStatus writeNewFile(const QByteArray& path, const std::function<StripStatus(int)>& writer) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return systemFailure(EISDIR, QStringLiteral("Cannot replace a folder"));
        ::unlink(path.constData());  // a failure shows at the exclusive create below
    }
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return systemFailure(errno, QStringLiteral("Cannot create the file"));
    struct stat created {};
    ::fstat(fd, &created);
    StripStatus status = writer(fd);
    if (!status && ::fsync(fd) != 0)
        status = systemFailure(errno, QStringLiteral("Cannot write the file"));
    ::close(fd);
    if (status) {
        // Only the file this call made goes away.
        struct stat now {};
        if (::lstat(path.constData(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino)
            ::unlink(path.constData());
    }
    return status;
}

}  // namespace photometa::detail
