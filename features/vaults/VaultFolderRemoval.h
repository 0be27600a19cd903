#pragma once

#include "features/vaults/VaultRecord.h"

#include <QString>

namespace vaults {

// Checks that a record's folder is a vault folder of the vaults root, judged
// on the path text: its parent, links resolved, is the vaults root, its name
// is "<id>.tarnwickvault", and it is a folder (not a link) or gone. Gives the
// resolved parent and the name to act on.
struct VaultFolderTarget {
    QString parent;  // resolved vaults root
    QString name;
    bool exists = false;
};
VaultResult<VaultFolderTarget> checkVaultFolder(const VaultRecord& record, const QString& vaultsRoot);

// Removes the folder and everything in it, walking by descriptor: links are
// removed as links and never followed, and nothing on another file system is
// entered (a mount inside the folder fails the removal). The folder's
// parent is opened first, so the folder that goes is the one that was judged.
VaultResult<void> removeVaultFolder(const VaultFolderTarget& target);

}  // namespace vaults
