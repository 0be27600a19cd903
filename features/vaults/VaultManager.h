#pragma once

#include "features/vaults/VaultRecord.h"
#include "features/vaults/VaultRegistry.h"
#include "features/vaults/VaultSecretStore.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vaults {

// Every vault operation: create, unlock, lock, measure, re-key, enlarge,
// delete, and keeping the list in line with what is mounted. Thread-safe: a
// recursive lock guards the list and serialises registry writes. Tool runs,
// the mount listing and keychain look-ups happen outside the lock, so a
// reader of the list never waits for a child process or a prompt.
class VaultManager final {
public:
    VaultManager(std::shared_ptr<VaultStore> store, std::shared_ptr<VaultSecretStore> secrets);
    VaultManager(const VaultManager&) = delete;
    VaultManager& operator=(const VaultManager&) = delete;

    VaultSecretStore& secrets() const { return *secrets_; }
    std::recursive_mutex& lock() const { return lock_; }
    // The list itself; read it only while holding lock().
    const QList<VaultRecord>& vaultsInternal() const { return vaultsInternal_; }
    // A copy taken under the lock.
    QList<VaultRecord> vaults() const;

    // Why the registry could not be read at the last load (at start or on a
    // reload), or nothing when it was read. The vaults page shows "The vault
    // list could not be read." while this is set.
    std::optional<QString> registryProblem() const;

    void reloadAndRefresh();
    // Reads the registry again; on failure the list stays and one console
    // line tells why.
    void reload();
    // Brings states and mount points in line with the tool's listing and the
    // mount table, and saved-password flags with the keychain.
    void refresh();

    VaultResult<VaultRecord> create(const QString& name, qint64 sizeBytes, const QString& password,
                                    bool rememberPassword);
    VaultResult<VaultRecord> open(const QUuid& id, const std::optional<QString>& password, bool rememberPassword);
    VaultResult<void> close(const QUuid& id);
    // What the last open, change of password or enlargement of the vault has
    // to tell the person although it succeeded (what the check before it
    // repaired, items whose names cannot be read); taken once.
    std::optional<QString> takeNotice(const QUuid& id);
    std::optional<qint64> refreshOne(const QUuid& id);
    VaultResult<void> changePassword(const QUuid& id, const std::optional<QString>& oldPassword,
                                     const QString& newPassword, bool rememberPassword);
    VaultResult<void> expandQuota(const QUuid& id, qint64 newSizeBytes);
    VaultResult<void> deleteVault(const QUuid& id);

    // The vault's folder and image paths, computed afresh from bundlePath.
    static QString resolvedBundleURL(const VaultRecord& record);
    static QString imagePath(const VaultRecord& record);

private:
    // A vault's position and a copy of its record, taken under the lock.
    struct Found {
        int position;
        VaultRecord record;
    };
    std::optional<Found> lookup(const QUuid& id) const;
    int indexOf(const QUuid& id) const;  // lock held
    bool stillAt(int position, const QUuid& id) const;  // lock held
    VaultResult<void> commit(std::vector<VaultRegistryChange> changes);  // lock held
    VaultResult<void> markClosed(int position, const QUuid& id, bool presence);  // takes the lock
    // The folders of creates whose application was killed before it recorded
    // them go, with their saved passwords; one recorded after all keeps its
    // vault. Run at start, once the registry has been read.
    void clearUnfinishedCreates();

    std::shared_ptr<VaultStore> store_;
    std::shared_ptr<VaultSecretStore> secrets_;
    QList<VaultRecord> vaultsInternal_;
    std::optional<QString> registryProblem_;
    QHash<QUuid, QString> notices_;
    mutable std::recursive_mutex lock_;
};

// current + additional, or "New quota must be larger than current quota."
// when the sum does not fit in 64 bits.
VaultResult<qint64> checkedQuotaSum(qint64 current, qint64 additional);

}  // namespace vaults
