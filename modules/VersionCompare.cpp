/*
 * Compares version strings number by number rather than as text. Each string becomes a list of
 * integers, and the lists are walked together until two positions differ.
 */
#include "modules/VersionCompare.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace {

qint64 versionPart(const QString& part) {
    const QByteArray bytes = part.toLatin1();
    if (bytes.size() != part.size())
        return 0;  // a character outside Latin-1 is never a digit or a sign
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end)
        return 0;
    // One stray character voids the whole part: "3b2" counts as 0, not as 3.
    for (const char* c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
    }
    // Read with the sign in place, so the smallest 64-bit value still parses.
    std::string text = (negative ? "-" : "") + std::string(begin, end);
    // from_chars accepts a leading "-" but no "+", so only the minus was put back.
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return 0;
    return value;
}

std::vector<qint64> versionParts(const QString& text) {
    std::vector<qint64> out;
    // "1..2" gives {1, 2}, and an empty string gives no parts.
    for (const QString& part : text.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        out.push_back(versionPart(part));
    return out;
}

}  // namespace

int compareVersions(const QString& a, const QString& b) {
    const std::vector<qint64> pa = versionParts(a);
    const std::vector<qint64> pb = versionParts(b);
    const size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        // Padding with 0 makes "1.2" equal to "1.2.0", yet greater than "1.2.-1". For "2.10.1"
        // against "2.9", 10 against 9 decides and gives 1.
        const qint64 x = i < pa.size() ? pa[i] : 0;
        const qint64 y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
