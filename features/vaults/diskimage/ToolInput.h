#pragma once

#include "platform/UserPresence.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace diskimage {

// A "-size" value: digits with an optional unit (b, k, m, g, t; either case).
// Nothing for anything else or a size that does not fit in 64 bits.
std::optional<qint64> parseImageSize(const QByteArray& text);

// The first `wanted` passwords of what arrived on standard input, each ended
// by a zero byte (or the end). Nothing, with the reason, when one is missing
// or empty.
std::optional<std::vector<platform::SecretBytes>> splitPasswords(const QByteArray& input, int wanted, QString* why);

}  // namespace diskimage
