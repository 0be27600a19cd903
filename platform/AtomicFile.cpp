/*
 * Writes a file through a temporary neighbour and a rename, and finds the neighbours that
 * interrupted writes left. Both write functions fill their temporary file through writeAll; one
 * works by path, the other inside an open folder. killedWritesAt knows leftovers only by the name
 * pattern that writeAt builds, so the two have to change together.
 */
#include "platform/AtomicFile.h"

#include <QRandomGenerator>

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Closes fd on every path and returns the first error. A short write goes on from where it
// stopped, EINTR is retried, and a write of 0 bytes becomes EIO so the loop cannot spin.
int writeAll(int fd, const QByteArray& data, mode_t mode) {
    int err = 0;
    qsizetype done = 0;
    while (err == 0 && done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0)
            done += n;
        else if (!(n < 0 && errno == EINTR))
            err = n < 0 ? errno : EIO;
    }
    if (err == 0 && ::fchmod(fd, mode) != 0)
        err = errno;
    // The data has to be flushed before the caller's rename, or a crash could leave the final name
    // on an incomplete file.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

}  // namespace

int AtomicFile::writeAt(int dirFd, const QByteArray& name, const QByteArray& data, mode_t mode) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = name + '.';
        for (int i = 0; i < 6; ++i)
            temp += letters[QRandomGenerator::global()->bounded(62)];
        // O_EXCL refuses a name that exists, links included, and only that case draws new letters.
        // Mode 0600 holds until writeAll sets the real one.
        fd = ::openat(dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int err = writeAll(fd, data, mode);
    if (err == 0 && ::renameat(dirFd, temp.constData(), dirFd, name.constData()) != 0)
        err = errno;
    if (err != 0)
        ::unlinkat(dirFd, temp.constData(), 0);
    return err;
}

std::vector<QByteArray> AtomicFile::killedWritesAt(int dirFd, const QByteArray& name) {
    std::vector<QByteArray> names;
    // A second descriptor, since closedir() closes the one fdopendir() took and dirFd stays the
    // caller's.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    const QByteArray prefix = name + '.';
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray n(e->d_name);
        // For the name "a", only entries of 8 characters that start with "a." pass.
        if (n.size() != prefix.size() + 6 || !n.startsWith(prefix))
            continue;
        bool temporary = true;
        for (qsizetype i = prefix.size(); i < n.size(); ++i) {
            const char c = n.at(i);
            temporary = temporary && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        }
        struct stat st {};
        if (temporary && ::fstatat(dirFd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            names.push_back(n);
    }
    ::closedir(dir);
    return names;
}

void AtomicFile::removeKilledWritesAt(int dirFd, const QByteArray& name) {
    for (const QByteArray& n : killedWritesAt(dirFd, name))
        ::unlinkat(dirFd, n.constData(), 0);
}

int AtomicFile::write(const QByteArray& path, const QByteArray& data, mode_t mode) {
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = writeAll(fd, data, mode);
    if (err == 0 && ::rename(temp.constData(), path.constData()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(temp.constData());
    return err;
}

}  // namespace platform
