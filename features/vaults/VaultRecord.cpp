/*
 * Turns a VaultError into the sentence shown to the person: two kinds can carry their own message,
 * the others have a fixed one.
 */
#include "features/vaults/VaultRecord.h"

namespace vaults {

QString VaultError::errorDescription() const {
    switch (kind_) {
    case Kind::processFailed:
        return message_.isEmpty() ? QStringLiteral("Operation failed.") : message_;
    case Kind::invalidName:
        return QStringLiteral("Invalid vault name.");
    case Kind::passwordEmpty:
        return QStringLiteral("Password is empty.");
    case Kind::passwordMissing:
        return QStringLiteral("Password not found in the keyring.");
    case Kind::passwordRequired:
        return QStringLiteral("Password required.");
    case Kind::vaultMustBeClosed:
        return QStringLiteral("Please close the vault first.");
    case Kind::notFound:
        return QStringLiteral("Vault not found.");
    case Kind::system:
        return message_.isEmpty() ? QStringLiteral("Operation failed.") : message_;
    }
    // Reached only when kind_ holds none of the listed values; with no default label the compiler
    // can warn about a kind added without a case.
    return QStringLiteral("Operation failed.");
}

}  // namespace vaults
