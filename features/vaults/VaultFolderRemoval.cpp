/*
 * Works out which folder on disk belongs to a vault record, and removes it. checkVaultFolder()
 * accepts a path whose last name is the record's id with the vault suffix and whose parent is the
 * vaults folder itself. The target it returns holds the resolved path that removeVaultFolder()
 * then deletes.
 */
#include "features/vaults/VaultFolderRemoval.h"

#include "deletion/ItemRemoval.h"
#include "features/vaults/DiskImageTool.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace vaults {

namespace {

VaultError systemError(int err) { return VaultError::system(QString::fromLocal8Bit(std::strerror(err))); }

}  // namespace

VaultResult<VaultFolderTarget> checkVaultFolder(const VaultRecord& record, const QString& vaultsRoot) {
    const VaultError refused = VaultError::processFailed(QStringLiteral("Vault folder is not inside the vaults folder."));
    QString text = record.bundlePath;
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = normalizedPath(QStringLiteral("~")) + text.mid(1);
    // Reduces "/a/b//" to "/a/b", so that the last slash really stands before the name; a lone "/"
    // is kept.
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (!text.startsWith(QLatin1Char('/')) || slash < 0)
        return refused;
    VaultFolderTarget target;
    const QString name = text.mid(slash + 1);
    if (name != record.idText() + QStringLiteral(".tarnwickvault"))
        return refused;
    const QByteArray parent = QFile::encodeName(slash == 0 ? QStringLiteral("/") : text.left(slash));
    // Just the parent is resolved, not the last name, so a symbolic link in the folder's place is
    // seen as a link by lstat below and refused. A parent or root that cannot be resolved gives
    // null and is refused too.
    char* resolved = ::realpath(parent.constData(), nullptr);
    const QByteArray root = QFile::encodeName(vaultsRoot);
    char* resolvedRoot = ::realpath(root.constData(), nullptr);
    const bool same = resolved && resolvedRoot && std::strcmp(resolved, resolvedRoot) == 0;
    if (same)
        target.path = QByteArray(resolved) + '/' + QFile::encodeName(name);
    std::free(resolved);
    std::free(resolvedRoot);
    if (!same)
        return refused;
    struct stat st {};
    if (::lstat(target.path.constData(), &st) != 0) {
        // A folder that is already gone is no error: the target goes back with its path and exists
        // still unset.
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
    const ItemRemoval::Outcome out = ItemRemoval::remove(target.path, ItemRemoval::Kind::folder, true);
    // ENOENT counts as success when a second look confirms that the folder itself is missing.
    if (out.done || (out.errorCode == ENOENT && ItemRemoval::kindOf(target.path) == ItemRemoval::Kind::missing))
        return {};
    return VaultError::system(out.error);
}

}  // namespace vaults
