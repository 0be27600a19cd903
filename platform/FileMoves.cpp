/*
 * Renames entries between open folders without replacing what is there, trying renameat2 with
 * RENAME_NOREPLACE first and falling back where that is not supported. moveToFreeName builds on
 * moveNoReplace and relies on EEXIST meaning "try another name"; takeAside does its own rename and
 * fallback.
 */
#include "platform/FileMoves.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int FileMoves::moveNoReplace(int fromDirFd, const QByteArray& name, int toDirFd, const QByteArray& toName) {
    if (::renameat2(fromDirFd, name.constData(), toDirFd, toName.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    // Folded into EEXIST so that moveToFreeName goes on to its next name instead of giving up.
    if (err == ENOTEMPTY)
        return EEXIST;
    // These two are what a missing flag or system call answers; any other error, such as EXDEV, is
    // final.
    if (err != EINVAL && err != ENOSYS)
        return err;

    struct stat st {};
    if (::fstatat(fromDirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        // linkat fails with EEXIST rather than replacing, so the name is
        // claimed atomically; only then does the old name go.
        if (::linkat(fromDirFd, name.constData(), toDirFd, toName.constData(), 0) != 0)
            return errno;
        if (::unlinkat(fromDirFd, name.constData(), 0) != 0) {
            // Saved before the new link is taken back, as that call may overwrite errno.
            const int unlinkErr = errno;
            ::unlinkat(toDirFd, toName.constData(), 0);
            return unlinkErr;
        }
        return 0;
    }
    // Folders cannot be hard-linked, so the name is looked up before a plain rename, which would
    // replace an empty folder.
    struct stat taken {};
    if (::fstatat(toDirFd, toName.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromDirFd, name.constData(), toDirFd, toName.constData()) == 0 ? 0 : errno;
}

int FileMoves::moveToFreeName(int fromDirFd, const QByteArray& name, int toDirFd,
                              const std::function<QByteArray(int)>& nameFor, QByteArray* chosen) {
    // Each number is tried by moving, not by checking first. nameFor has to give a new name for
    // each number, or a taken one is retried over and over.
    for (int number = 0; number < INT_MAX; ++number) {
        const QByteArray candidate = nameFor(number);
        const int err = moveNoReplace(fromDirFd, name, toDirFd, candidate);
        if (err == 0) {
            if (chosen)
                *chosen = candidate;
            return 0;
        }
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

int FileMoves::takeAside(int dirFd, const QByteArray& name, const std::function<QByteArray()>& freshName,
                         QByteArray* taken) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray candidate = freshName();
        if (::renameat2(dirFd, name.constData(), dirFd, candidate.constData(), RENAME_NOREPLACE) == 0) {
            *taken = candidate;
            return 0;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        struct stat st {};
        if (::fstatat(dirFd, candidate.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        // Only ENOENT shows the name to be free; any other failure leaves that unknown, so nothing
        // is moved.
        if (errno != ENOENT)
            return errno;
        if (::renameat(dirFd, name.constData(), dirFd, candidate.constData()) != 0)
            return errno;
        *taken = candidate;
        return 0;
    }
    return EEXIST;
}

}  // namespace platform
