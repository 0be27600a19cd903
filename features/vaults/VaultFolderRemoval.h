#pragma once

#include "features/vaults/VaultRecord.h"

#include <QByteArray>
#include <QString>

namespace vaults {

// Checks that a record's folder is a vault folder of the vaults root, judged
// on the path text: its parent, links resolved, is the vaults root, its name
// is "<id>.tarnwickvault", and it is a folder (not a link) or gone. Gives the
// path to act on: the resolved parent's bytes and the name.
struct VaultFolderTarget {
    QByteArray path;
    bool exists = false;
};
VaultResult<VaultFolderTarget> checkVaultFolder(const VaultRecord& record, const QString& vaultsRoot);

// Removes the checked folder and everything in it through the deletion layer
// (ItemRemoval): judged again by the deletability guard, removed only while
// it is still a folder, links inside removed as links and never followed,
// nothing on another file system entered. A folder already gone counts as
// removed.
VaultResult<void> removeVaultFolder(const VaultFolderTarget& target);

}  // namespace vaults
