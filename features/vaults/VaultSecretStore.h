#pragma once

#include "features/vaults/VaultRecord.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace platform {
class Keychain;
}

namespace vaults {

// Remembered vault passwords, one per vault.
class VaultSecretStore {
public:
    virtual ~VaultSecretStore() = default;
    virtual VaultResult<void> save(const QString& password, const QUuid& id, bool requireUserPresence) = 0;
    // Nothing when no password is kept or the person cancels the prompt.
    virtual VaultResult<std::optional<QString>> read(const QUuid& id, bool useAuthenticationContext,
                                                    const QString& reason) = 0;
    // Never prompts; every failure reads as absent.
    virtual bool hasItem(const QUuid& id) = 0;
    // A missing item is success.
    virtual VaultResult<void> remove(const QUuid& id) = 0;
};

// Vault passwords as generic-password items of the keychain: service
// "com.quelvo.Tarnwick.Vault", account the vault's UUID in upper case.
class KeychainVaultSecretStore final : public VaultSecretStore {
public:
    // keychain: nullptr means platform::Keychain::shared() at each use.
    KeychainVaultSecretStore(QString service, QString accessGroup, platform::Keychain* keychain = nullptr);

    // "AppIdentifierPrefix" of the main bundle (none on this platform) and
    // "com.quelvo.Tarnwick". Kept only: no query names it.
    static QString defaultAccessGroup();
    static QString defaultService() { return QStringLiteral("com.quelvo.Tarnwick.Vault"); }

    const QString& service() const { return service_; }
    const QString& accessGroup() const { return accessGroup_; }

    VaultResult<void> save(const QString& password, const QUuid& id, bool requireUserPresence) override;
    VaultResult<std::optional<QString>> read(const QUuid& id, bool useAuthenticationContext,
                                            const QString& reason) override;
    bool hasItem(const QUuid& id) override;
    VaultResult<void> remove(const QUuid& id) override;

private:
    platform::Keychain& keychain() const;
    const QString service_;
    const QString accessGroup_;
    platform::Keychain* keychain_;
};

}  // namespace vaults
