#pragma once

#include "features/vaults/VaultRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace vaults {

// "<container>/Vaults/registry.json", the app-group container being the base
// folder (the data home, this desktop's Application Support, when there is
// no container).
QString vaultRegistryURL();
// "<container>/Vaults"; each vault's folder is made in it.
QString vaultsRootURL();
// The two above for a given container; an empty container means the data
// home.
QString vaultRegistryPath(const QString& container);
QString vaultsRootPath(const QString& container);

// The registry as JSON bytes and back. Decoding is strict: every key but
// "mountPoint" must be there with a value of its kind, or nothing is read.
QByteArray encodeVaultRegistry(const QList<VaultRecord>& records);
VaultResult<QList<VaultRecord>> decodeVaultRegistry(const QByteArray& json);

// One change of an operation, applied to the registry record by record.
struct VaultRegistryChange {
    enum class Kind {
        update,  // replaces the record with this id; a record no longer in the file stays out
        append,  // adds a new record (only creation appends)
        remove,  // drops the record with this id (only deletion removes)
    };
    Kind kind = Kind::update;
    VaultRecord record;
};

// Where the manager keeps its list.
class VaultStore {
public:
    virtual ~VaultStore() = default;
    virtual VaultResult<QList<VaultRecord>> load() = 0;
    // Writes the whole list.
    virtual VaultResult<void> save(const QList<VaultRecord>& records) = 0;
    // Writes the changes of one operation over what the file holds now, so a
    // vault another process added or removed in between is kept as it is.
    // memory is the caller's list with the changes applied: it is written
    // whole when the file cannot be read, once the unreadable item has been
    // renamed aside (nothing is written when it cannot be).
    virtual VaultResult<void> commit(const QList<VaultRecord>& memory, const std::vector<VaultRegistryChange>& changes) = 0;
};

// The registry file. Writes take an flock on a lock file beside it only for
// the re-read and the write, and replace the file atomically.
class FileVaultStore final : public VaultStore {
public:
    explicit FileVaultStore(QString registryURL) : registryURL_(std::move(registryURL)) {}
    const QString& registryURL() const { return registryURL_; }

    VaultResult<QList<VaultRecord>> load() override;
    VaultResult<void> save(const QList<VaultRecord>& records) override;
    VaultResult<void> commit(const QList<VaultRecord>& memory, const std::vector<VaultRegistryChange>& changes) override;

    // Applies changes to a list as commit does (tests and the manager).
    static void apply(QList<VaultRecord>& records, const std::vector<VaultRegistryChange>& changes);

private:
    QString registryURL_;
};

}  // namespace vaults
