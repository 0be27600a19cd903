/*
 * Judges from the bytes alone, without a password, whether they form a gocryptfs key file.
 * keyFileFault checks field by field and returns the first fault; the features come before the
 * wrapped key because they set its length and decide whether password parameters are needed.
 * looksLikeKeyFile is a much looser test, so bytes it accepts can still have a fault.
 * keyFileChecksum covers the exact bytes, so it also shows a change that leaves the form intact.
 */
#include "features/vaults/diskimage/KeyFile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace diskimage {

namespace {

// Standard base64 with its padding, as gocryptfs writes byte fields; nothing
// when it is not.
std::optional<QByteArray> base64Field(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QByteArray text = value.toString().toLatin1();
    // A 32-byte salt takes 44 characters; cut to 43 it is refused here. Empty text counts the same
    // as a missing field.
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// A power of two shares no bit with the number below it: 1024 & 1023 is 0, 1025 & 1024 is not.
// Zero would pass that test, so n > 0 comes first.
bool isPowerOfTwo(qint64 n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

std::optional<QString> keyFileFault(const QByteArray& conf) {
    if (conf.size() > 64 * 1024)
        return QStringLiteral("it is no longer a readable key file");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(conf, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("it is no longer a readable key file");
    const QJsonObject o = doc.object();
    // A version that is missing, or is text such as "2", reads as -1 and fails like a wrong
    // number.
    if (o.value(QStringLiteral("Version")).toInt(-1) != 2)
        return QStringLiteral("its version is wrong");
    static const QSet<QString> known = {
        QStringLiteral("HKDF"),     QStringLiteral("GCMIV128"),       QStringLiteral("DirIV"),
        QStringLiteral("EMENames"), QStringLiteral("LongNames"),      QStringLiteral("Raw64"),
        QStringLiteral("AESSIV"),   QStringLiteral("PlaintextNames"), QStringLiteral("XChaCha20Poly1305"),
        QStringLiteral("LongNameMax"), QStringLiteral("FIDO2")};
    const QJsonValue flagsValue = o.value(QStringLiteral("FeatureFlags"));
    if (!flagsValue.isArray())
        return QStringLiteral("its list of features is gone");
    QSet<QString> flags;
    for (const QJsonValue& f : flagsValue.toArray()) {
        // One unknown name refuses the whole file. An empty list passes, and leads to the 12-byte
        // nonce below.
        if (!f.isString() || !known.contains(f.toString()))
            return QStringLiteral("its list of features holds something unknown");
        flags.insert(f.toString());
    }
    // The wrapped key: a nonce, the 32-byte key and a 16-byte tag; the
    // nonce's length follows the cipher the features name.
    const qsizetype nonce = flags.contains(QStringLiteral("XChaCha20Poly1305")) ? 24
                            : flags.contains(QStringLiteral("GCMIV128")) || flags.contains(QStringLiteral("AESSIV"))
                                ? 16
                                : 12;
    const std::optional<QByteArray> key = base64Field(o.value(QStringLiteral("EncryptedKey")));
    // The exact length is required: 72 bytes with a 24-byte nonce, 64 with 16, 60 with 12.
    if (!key || key->size() != nonce + 32 + 16)
        return QStringLiteral("its wrapped key is cut short or overwritten");
    // Placed after the key check, so a file with this feature must still hold a wrapped key of the
    // right length.
    if (flags.contains(QStringLiteral("FIDO2")))
        return std::nullopt;  // wrapped by a security key: no scrypt parameters
    const QJsonValue scryptValue = o.value(QStringLiteral("ScryptObject"));
    if (!scryptValue.isObject())
        return QStringLiteral("its password parameters are gone");
    const QJsonObject scrypt = scryptValue.toObject();
    const std::optional<QByteArray> salt = base64Field(scrypt.value(QStringLiteral("Salt")));
    if (!salt || salt->size() != 32)
        return QStringLiteral("its salt is cut short or overwritten");
    // A missing or non-integer value becomes -1, which fails the bounds below for each of the
    // four.
    const qint64 n = scrypt.value(QStringLiteral("N")).toInteger(-1);
    const qint64 r = scrypt.value(QStringLiteral("R")).toInteger(-1);
    const qint64 p = scrypt.value(QStringLiteral("P")).toInteger(-1);
    const qint64 keyLen = scrypt.value(QStringLiteral("KeyLen")).toInteger(-1);
    // The bounds gocryptfs itself keeps: N from 2^10 to 2^28, R at least 8,
    // P at least 1, a 32-byte key.
    if (!isPowerOfTwo(n) || n < (1 << 10) || n > (1 << 28) || r < 8 || r > 1024 || p < 1 || p > 1024 || keyLen != 32)
        return QStringLiteral("its password parameters are overwritten");
    return std::nullopt;
}

bool looksLikeKeyFile(const QByteArray& bytes) {
    if (bytes.size() > 64 * 1024 || !bytes.trimmed().startsWith('{'))
        return false;
    // Bytes that do not parse give an empty object, so both field tests below fail without a
    // separate error check.
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    return o.value(QStringLiteral("EncryptedKey")).isString() && o.value(QStringLiteral("Version")).isDouble();
}

QByteArray keyFileChecksum(const QByteArray& conf) {
    // 64 hex digits and the line feed make 65 bytes, the length a kept checksum must have to be
    // compared at all.
    return QCryptographicHash::hash(conf, QCryptographicHash::Sha256).toHex() + '\n';
}

}  // namespace diskimage
