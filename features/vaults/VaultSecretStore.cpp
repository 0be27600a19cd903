/*
 * Keeps one password per vault in the platform keychain, under a fixed service and with the
 * vault's id text as the account. Each call goes through keychain(), which picks the injected
 * keychain or the shared one, and turns the keychain's status into a result for the caller. A
 * missing item is an ordinary outcome here, not an error. Real failures pass through
 * keychainError.
 */
#include "features/vaults/VaultSecretStore.h"

#include "features/vaults/DiskImageTool.h"
#include "platform/Keychain.h"

#include <QStringDecoder>

namespace vaults {

namespace {

VaultError keychainError(const platform::KeychainResult& r) {
    return VaultError::processFailed(
        friendlyHdiutilMessage(r.message.isEmpty() ? QStringLiteral("Operation failed.") : r.message));
}

}  // namespace

KeychainVaultSecretStore::KeychainVaultSecretStore(QString service, QString accessGroup, platform::Keychain* keychain)
    : service_(std::move(service)), accessGroup_(std::move(accessGroup)), keychain_(keychain) {}

QString KeychainVaultSecretStore::defaultAccessGroup() {
    // There is no bundle information list here, so the prefix is empty.
    return QStringLiteral("com.quelvo.Tarnwick");
}

platform::Keychain& KeychainVaultSecretStore::keychain() const {
    return keychain_ ? *keychain_ : platform::Keychain::shared();
}

VaultResult<void> KeychainVaultSecretStore::save(const QString& password, const QUuid& id, bool requireUserPresence) {
    const QString account = VaultRecord::idText(id);
    // The old item goes first, so the add never meets one with the same account. On a first save
    // there is nothing to remove, which is why itemNotFound passes.
    const platform::KeychainResult removed = keychain().remove(service_, account);
    if (!removed.ok() && removed.status != platform::KeychainStatus::itemNotFound)
        return keychainError(removed);
    platform::SecretBytes secret(password.toUtf8());
    const platform::KeychainResult added = keychain().add(service_, account, secret.bytes(), requireUserPresence);
    if (!added.ok())
        return keychainError(added);
    return {};
}

VaultResult<std::optional<QString>> KeychainVaultSecretStore::read(const QUuid& id, bool useAuthenticationContext,
                                                                  const QString& reason) {
    platform::SecretBytes secret;
    const platform::KeychainResult r =
        keychain().copySecret(service_, VaultRecord::idText(id),
                              useAuthenticationContext ? std::optional<QString>(reason) : std::nullopt, &secret);
    switch (r.status) {
    case platform::KeychainStatus::success: {
        // Stateless makes a sequence cut off at the end count as an error. The result must land in
        // a QString before hasError is asked, because the decoder converts only on that
        // assignment.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(secret.bytes());
        if (decoder.hasError()) {
            platform::wipeSecret(text);
            return std::optional<QString>();
        }
        return std::optional<QString>(std::move(text));
    }
    case platform::KeychainStatus::itemNotFound:
    case platform::KeychainStatus::userCanceled:
        return std::optional<QString>();
    // Only these two statuses reach the caller as errors. A missing item, a cancelled prompt and
    // bytes that are not UTF-8 all come back as an empty optional.
    case platform::KeychainStatus::interactionNotAllowed:
    case platform::KeychainStatus::failed:
        break;
    }
    return keychainError(r);
}

bool KeychainVaultSecretStore::hasItem(const QUuid& id) {
    const platform::KeychainResult r = keychain().find(service_, VaultRecord::idText(id));
    // An item that is locked or needs a prompt still exists, so those statuses count as present;
    // itemNotFound and failed give false.
    return r.status == platform::KeychainStatus::success ||
           r.status == platform::KeychainStatus::interactionNotAllowed ||
           r.status == platform::KeychainStatus::userCanceled;
}

VaultResult<void> KeychainVaultSecretStore::remove(const QUuid& id) {
    const platform::KeychainResult r = keychain().remove(service_, VaultRecord::idText(id));
    if (r.ok() || r.status == platform::KeychainStatus::itemNotFound)
        return {};
    return keychainError(r);
}

}  // namespace vaults
