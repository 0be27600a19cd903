#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace diskimage {

// The vault's key file ("gocryptfs.conf") holds its master key wrapped by the
// password. gocryptfs cannot tell a wrong password from a wrapped key whose
// bytes changed: both fail the same authentication and it answers "Password
// incorrect." What can be told apart is read here: the file's form (fields,
// their base64 and lengths, the scrypt parameters), and whether it still is
// the file the vault last opened with, by a checksum the tool keeps beside it.

// Why the key file's form is wrong, or nothing when it is well formed.
std::optional<QString> keyFileFault(const QByteArray& conf);

// Whether these bytes have the form of a key file at all: how a key file set
// aside by a repair, nameless, is known among the vault's encrypted files.
bool looksLikeKeyFile(const QByteArray& bytes);

// The checksum kept of a key file that opened (or was made): hex SHA-256 and
// a line feed.
QByteArray keyFileChecksum(const QByteArray& conf);

}  // namespace diskimage
