#pragma once

// Two vaults, locked, in the registry of the sample home the test programs
// run on (their images need not exist to be listed). False when the
// registry could not be written.

#include "features/vaults/VaultRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace sample {

inline bool writeVaults() {
    QList<vaults::VaultRecord> records;
    for (const QString& name : {QStringLiteral("Reisepässe"), QStringLiteral("Steuern 2026")}) {
        vaults::VaultRecord r;
        r.id = QUuid::createUuidV5(QUuid(), name);
        r.name = name;
        r.createdAt = r.updatedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        r.maxSizeBytes = qint64(2) << 30;
        r.usedBytes = qint64(300) << 20;
        r.bundlePath = vaults::vaultsRootURL() + QLatin1Char('/') + name + QStringLiteral(".tarnwickvault");
        QDir().mkpath(r.bundlePath);
        records << r;
    }
    QDir().mkpath(QFileInfo(vaults::vaultRegistryURL()).absolutePath());
    return vaults::FileVaultStore(vaults::vaultRegistryURL()).save(records).ok();
}

}  // namespace sample
