/*
 * Turns the tool's raw input into checked values: a size in bytes, or a list of passwords. Each
 * function gives a complete result or nothing, never a part.
 */
#include "features/vaults/diskimage/ToolInput.h"

namespace diskimage {

std::optional<qint64> parseImageSize(const QByteArray& text) {
    if (text.isEmpty())
        return std::nullopt;
    QByteArray digits = text;
    qint64 unit = 1;
    switch (text.back()) {
    case 'b': case 'B': unit = 1; digits.chop(1); break;
    case 'k': case 'K': unit = qint64(1) << 10; digits.chop(1); break;
    case 'm': case 'M': unit = qint64(1) << 20; digits.chop(1); break;
    case 'g': case 'G': unit = qint64(1) << 30; digits.chop(1); break;
    case 't': case 'T': unit = qint64(1) << 40; digits.chop(1); break;
    default: break;
    }
    if (digits.isEmpty())
        return std::nullopt;
    // toLongLong alone would also take a sign or surrounding spaces, so "-5" is stopped here.
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    qint64 bytes = 0;
    // "2g" gives 2147483648; "8388608t" would be 2^63, one more than fits, and is refused.
    if (!ok || __builtin_mul_overflow(n, unit, &bytes))
        return std::nullopt;
    return bytes;
}

std::optional<std::vector<platform::SecretBytes>> splitPasswords(const QByteArray& input, int wanted, QString* why) {
    std::vector<platform::SecretBytes> out;
    qsizetype start = 0;
    while (static_cast<int>(out.size()) < wanted && start < input.size()) {
        qsizetype end = input.indexOf('\0', start);
        if (end < 0)
            end = input.size();
        out.emplace_back(input.mid(start, end - start));
        // Steps over the zero byte, so one that ends the input starts no further password. Input
        // past the wanted count is ignored.
        start = end + 1;
    }
    if (static_cast<int>(out.size()) < wanted) {
        *why = QStringLiteral("a password is missing on standard input");
        return std::nullopt;
    }
    for (const platform::SecretBytes& p : out) {
        // Two zero bytes in a row give an empty password, which is told apart from a missing one.
        if (p.bytes().isEmpty()) {
            *why = QStringLiteral("the password is empty");
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace diskimage
