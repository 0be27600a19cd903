/*
 * Produces a writable file that exists only as an open descriptor, wrapped in a sink. The folder
 * is opened once, and the file system check, the device check, the stale file's removal and the
 * creation go through that descriptor, so they concern one directory even if its path is replaced
 * meanwhile. Nothing is removed or created until both checks pass.
 */
#include "features/cleanup/PurgeScratchFile.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

class FdSink final : public PurgeScratchSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    ~FdSink() override { close(); }
    // A write may take only part of the chunk: if 600 of 1000 bytes go in, the next call asks for
    // 400 from offset 600. After a failure, bytes already written stay in the file.
    bool writeChunk(const char* data, std::size_t length) override {
        if (!fd_.valid())
            return false;
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd_.get(), data + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero counts as failure too, since retrying without progress could loop forever.
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Later writeChunk calls return false, because the descriptor is no longer valid.
    void close() override { fd_.reset(); }

private:
    platform::UniqueFd fd_;
};

void setWhy(QString* why, const QString& text) {
    if (why)
        *why = text;
}

// Call it before anything else can change errno.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

std::unique_ptr<PurgeScratchSink> openPurgeScratchFile(const QByteArray& folder, const QByteArray& systemRoot,
                                                       QString* why, PurgeScratchOptions options) {
    platform::UniqueFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        setWhy(why, QStringLiteral("cannot open the temporary folder: ") + errnoText());
        return nullptr;
    }
    struct statfs fs {};
    if (::fstatfs(dir.get(), &fs) != 0) {
        setWhy(why, QStringLiteral("cannot read the temporary folder's file system: ") + errnoText());
        return nullptr;
    }
    if (static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC || static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC) {
        setWhy(why, QStringLiteral("the temporary folder is held in memory"));
        return nullptr;
    }
    struct stat dirStat {}, rootStat {};
    if (::fstat(dir.get(), &dirStat) != 0 || ::stat(systemRoot.constData(), &rootStat) != 0) {
        setWhy(why, QStringLiteral("cannot compare the temporary folder with the start-up disk: ") + errnoText());
        return nullptr;
    }
    if (dirStat.st_dev != rootStat.st_dev) {
        setWhy(why, QStringLiteral("the temporary folder is not on the start-up disk"));
        return nullptr;
    }

    // A file left by a run that crashed before it could unlink its name.
    struct stat stale {};
    // Without following links, a symlink fails the regular-file test and is left alone. The unlink
    // result is ignored: a name that remains makes the exclusive create below fail.
    if (::fstatat(dir.get(), purgeScratchFileName, &stale, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(stale.st_mode) &&
        stale.st_uid == ::geteuid())
        ::unlinkat(dir.get(), purgeScratchFileName, 0);

    if (options.allowUnnamed) {
        const int fd = ::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return std::make_unique<FdSink>(fd);
        // These codes mean unnamed files are unsupported here, so the named route is tried;
        // others, such as a full disk, end the attempt.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            setWhy(why, QStringLiteral("cannot create the scratch file: ") + errnoText());
            return nullptr;
        }
    }
    platform::UniqueFd fd(
        ::openat(dir.get(), purgeScratchFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        setWhy(why, QStringLiteral("cannot create the scratch file: ") + errnoText());
        return nullptr;
    }
    // Only the name of the file just made is taken away.
    struct stat made {}, named {};
    // Matching device and inode shows the name still leads to the descriptor's file.
    const bool same = ::fstat(fd.get(), &made) == 0 &&
                      ::fstatat(dir.get(), purgeScratchFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      made.st_dev == named.st_dev && made.st_ino == named.st_ino;
    if (!same || ::unlinkat(dir.get(), purgeScratchFileName, 0) != 0) {
        setWhy(why, QStringLiteral("cannot unlink the scratch file: ") + errnoText());
        return nullptr;
    }
    // Ownership moves to the sink, so the local wrapper does not close the descriptor on return.
    return std::make_unique<FdSink>(fd.release());
}
