#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <variant>

namespace vaults {

// The live state of a vault; never stored.
class VaultOpenState final {
public:
    enum class Kind { closed, unlocking, open, error };

    VaultOpenState() = default;
    static VaultOpenState closed() { return VaultOpenState(Kind::closed, {}); }
    static VaultOpenState unlocking() { return VaultOpenState(Kind::unlocking, {}); }
    static VaultOpenState open() { return VaultOpenState(Kind::open, {}); }
    static VaultOpenState error(QString message) { return VaultOpenState(Kind::error, std::move(message)); }

    Kind kind() const { return kind_; }
    bool isOpen() const { return kind_ == Kind::open; }
    const QString& message() const { return message_; }  // for error
    bool operator==(const VaultOpenState&) const = default;

private:
    VaultOpenState(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_ = Kind::closed;
    QString message_;
};

// One vault, as the registry lists it. Equality covers every field, the
// state included.
struct VaultRecord {
    QUuid id;
    QString name;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 maxSizeBytes = 0;
    qint64 usedBytes = 0;
    bool requireUserPresence = false;
    bool autoMountOnLaunch = false;
    bool hasSavedPassword = false;
    QString bundlePath;
    std::optional<QString> mountPoint;
    VaultOpenState state;

    bool operator==(const VaultRecord&) const = default;

    // The UUID in the registry's and keychain's form: upper case, no braces.
    QString idText() const { return idText(id); }
    static QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
};

// The one error type of the vault code.
class VaultError final {
public:
    enum class Kind {
        processFailed,
        invalidName,
        passwordEmpty,
        passwordMissing,
        passwordRequired,
        vaultMustBeClosed,
        notFound,
        system,  // a file-system error: message is the system's own description
    };

    static VaultError processFailed(QString message) { return VaultError(Kind::processFailed, std::move(message)); }
    static VaultError system(QString description) { return VaultError(Kind::system, std::move(description)); }
    static VaultError of(Kind kind) { return VaultError(kind, {}); }

    Kind kind() const { return kind_; }
    const QString& message() const { return message_; }
    // The sentence the person sees.
    QString errorDescription() const;
    bool operator==(const VaultError&) const = default;

private:
    VaultError(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    QString message_;
};

// A value or the VaultError that kept it from being made.
template <typename T>
class VaultResult final {
public:
    VaultResult(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
    VaultResult(VaultError error) : v_(std::move(error)) {}  // NOLINT
    bool ok() const { return std::holds_alternative<T>(v_); }
    const T& value() const { return std::get<T>(v_); }
    T& value() { return std::get<T>(v_); }
    const VaultError& error() const { return std::get<VaultError>(v_); }

private:
    std::variant<T, VaultError> v_;
};

template <>
class VaultResult<void> final {
public:
    VaultResult() = default;
    VaultResult(VaultError error) : error_(std::move(error)) {}  // NOLINT
    bool ok() const { return !error_; }
    const VaultError& error() const { return *error_; }

private:
    std::optional<VaultError> error_;
};

}  // namespace vaults

Q_DECLARE_METATYPE(vaults::VaultRecord)
