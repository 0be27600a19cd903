#pragma once

#include "platform/UserPresence.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// Outcome of a keychain call, in the platform's categories.
enum class KeychainStatus {
    success,
    itemNotFound,
    userCanceled,           // the person dismissed the presence prompt
    interactionNotAllowed,  // the item needs presence and no prompt was allowed
    failed,                 // anything else; the message says what
};

struct KeychainResult {
    KeychainStatus status = KeychainStatus::failed;
    QString message;  // the system's text, for failed
    bool ok() const { return status == KeychainStatus::success; }
};

// Generic-password items of the user's secret store, one per (service,
// account). An item saved with requireUserPresence releases its secret only
// after a user-presence check, and only when the caller allows a prompt.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Adds an item; an existing item of the same service and account fails.
    virtual KeychainResult add(const QString& service, const QString& account, const QByteArray& secret,
                               bool requireUserPresence) = 0;
    // Removes the item; itemNotFound when there is none.
    virtual KeychainResult remove(const QString& service, const QString& account) = 0;
    // Reads the secret. promptReason set: a presence check may be shown with
    // that text. Not set: interaction is not allowed, and an item that needs
    // presence answers interactionNotAllowed.
    virtual KeychainResult copySecret(const QString& service, const QString& account,
                                      const std::optional<QString>& promptReason, SecretBytes* secret) = 0;
    // Whether the item exists, without ever prompting: success, or
    // interactionNotAllowed for an item that needs presence, or itemNotFound.
    virtual KeychainResult find(const QString& service, const QString& account) = 0;

    // The keychain of the process: the Secret Service unless replaced.
    static Keychain& shared();
    static void setShared(Keychain* keychain);  // nullptr puts the Secret Service back
};

// The freedesktop Secret Service through libsecret (gnome-keyring, KWallet).
// Items go to the default collection; presence is checked through the gate.
class SecretServiceKeychain final : public Keychain {
public:
    // gate: nullptr means UserPresenceGate::shared() at each use.
    explicit SecretServiceKeychain(UserPresenceGate* gate = nullptr) : gate_(gate) {}
    KeychainResult add(const QString& service, const QString& account, const QByteArray& secret,
                       bool requireUserPresence) override;
    KeychainResult remove(const QString& service, const QString& account) override;
    KeychainResult copySecret(const QString& service, const QString& account,
                              const std::optional<QString>& promptReason, SecretBytes* secret) override;
    KeychainResult find(const QString& service, const QString& account) override;

private:
    UserPresenceGate* gate_;
};

// Test double held in memory, with the same presence rules.
class MemoryKeychain final : public Keychain {
public:
    explicit MemoryKeychain(UserPresenceGate* gate) : gate_(gate) {}
    KeychainResult add(const QString& service, const QString& account, const QByteArray& secret,
                       bool requireUserPresence) override;
    KeychainResult remove(const QString& service, const QString& account) override;
    KeychainResult copySecret(const QString& service, const QString& account,
                              const std::optional<QString>& promptReason, SecretBytes* secret) override;
    KeychainResult find(const QString& service, const QString& account) override;

    // The next call of the named kind ("add", "remove", "copy", "find") fails
    // with this message instead of acting.
    void failNext(const QString& call, const QString& message);
    // Puts raw bytes in place, as another program could (tests of bad data).
    void putRaw(const QString& service, const QString& account, const QByteArray& secret, bool requireUserPresence);
    std::optional<QByteArray> peek(const QString& service, const QString& account) const;
    bool needsPresence(const QString& service, const QString& account) const;
    int itemCount() const;

private:
    struct Item {
        QByteArray secret;
        bool presence = false;
    };
    bool takeFailure(const QString& call, KeychainResult* out);

    UserPresenceGate* gate_;
    mutable std::mutex mutex_;
    std::map<std::pair<QString, QString>, Item> items_;
    std::map<QString, QString> failures_;
};

}  // namespace platform
