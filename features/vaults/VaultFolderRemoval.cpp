#include "features/vaults/VaultFolderRemoval.h"

#include "features/vaults/DiskImageTool.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vaults {

namespace {

constexpr int kMaxDepth = 256;

VaultError systemError(int err) { return VaultError::system(QString::fromLocal8Bit(std::strerror(err))); }

// Empties and removes dir/name, which must be a folder on device dev.
int removeTree(int parentFd, const char* name, dev_t dev, int depth) {
    if (depth > kMaxDepth)
        return ELOOP;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (st.st_dev != dev) {
        ::close(fd);
        return EXDEV;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    int failure = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat child {};
        if (::fstatat(fd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                failure = failure ? failure : errno;
            continue;
        }
        if (S_ISDIR(child.st_mode)) {
            if (child.st_dev != dev) {
                failure = failure ? failure : EXDEV;
                continue;
            }
            if (const int err = removeTree(fd, entry->d_name, dev, depth + 1))
                failure = failure ? failure : err;
        } else if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
            failure = failure ? failure : errno;
        }
    }
    ::closedir(dir);
    if (failure)
        return failure;
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

}  // namespace

VaultResult<VaultFolderTarget> checkVaultFolder(const VaultRecord& record, const QString& vaultsRoot) {
    const VaultError refused = VaultError::processFailed(QStringLiteral("Vault folder is not inside the vaults folder."));
    QString text = record.bundlePath;
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = normalizedPath(QStringLiteral("~")) + text.mid(1);
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (!text.startsWith(QLatin1Char('/')) || slash < 0)
        return refused;
    VaultFolderTarget target;
    target.name = text.mid(slash + 1);
    if (target.name != record.idText() + QStringLiteral(".tarnwickvault"))
        return refused;
    const QByteArray parent = QFile::encodeName(slash == 0 ? QStringLiteral("/") : text.left(slash));
    char* resolved = ::realpath(parent.constData(), nullptr);
    const QByteArray root = QFile::encodeName(vaultsRoot);
    char* resolvedRoot = ::realpath(root.constData(), nullptr);
    const bool same = resolved && resolvedRoot && std::strcmp(resolved, resolvedRoot) == 0;
    if (resolved)
        target.parent = QFile::decodeName(resolved);
    std::free(resolved);
    std::free(resolvedRoot);
    if (!same)
        return refused;
    struct stat st {};
    const QByteArray folder = QFile::encodeName(target.parent + QLatin1Char('/') + target.name);
    if (::lstat(folder.constData(), &st) != 0) {
        if (errno == ENOENT)
            return target;
        return systemError(errno);
    }
    if (!S_ISDIR(st.st_mode))
        return refused;
    target.exists = true;
    return target;
}

VaultResult<void> removeVaultFolder(const VaultFolderTarget& target) {
    const QByteArray parent = QFile::encodeName(target.parent);
    const QByteArray name = QFile::encodeName(target.name);
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parentFd < 0)
        return systemError(errno);
    struct stat st {};
    int err = 0;
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        err = errno == ENOENT ? 0 : errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;  // swapped for something else since it was judged
    else
        err = removeTree(parentFd, name.constData(), st.st_dev, 0);
    ::close(parentFd);
    if (err)
        return systemError(err);
    return {};
}

}  // namespace vaults
