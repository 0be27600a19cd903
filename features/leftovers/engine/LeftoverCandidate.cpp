/*
 * Works out from a file name which application it points to, as a shortened bundle token plus a
 * display name. leftoverCandidateForPath cuts the last component out of a path, leftoverCandidate
 * strips a known ending, and extractBundleToken looks for an identifier in what is left. Without a
 * token the stripped name stands alone.
 */
#include "features/leftovers/engine/LeftoverCandidate.h"

#include <QFile>
#include <QStringList>

namespace {

bool isTokenPart(const QString& part) {
    if (part.isEmpty())
        return false;
    for (QChar c : part) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

qsizetype firstComPart(const QStringList& parts) {
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts.at(i).startsWith(QLatin1String("com")))
            return i;
    }
    return -1;
}

}  // namespace

std::optional<QString> extractBundleToken(const QString& baseName) {
    const QStringList parts = baseName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const qsizetype start = firstComPart(parts);
    if (start < 0 || parts.size() - start < 2)
        return std::nullopt;
    const QStringList tail = parts.mid(start);
    for (const QString& part : tail) {
        if (!isTokenPart(part))
            return std::nullopt;
    }
    return tail.join(QLatin1Char('.'));
}

// "group.com.acme.tool.helper.plist" gives the token "com.acme.tool" and the name "tool";
// "com.acme" has one part after "com", so it is kept whole with the name "acme".
LeftoverCandidate leftoverCandidate(const QString& last) {
    QString base = last;
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // The 11 characters chopped are the length of ".savedState".
    if (last.endsWith(QLatin1String(".savedState")))
        base = last.chopped(11);
    else if (dot > 0 && last.mid(dot + 1).toLower() == QLatin1String("plist"))
        base = last.left(dot);

    const auto token = extractBundleToken(base);
    if (!token)
        return {std::nullopt, base};
    const QStringList parts = token->split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const qsizetype start = firstComPart(parts);
    // With two parts here the first part is rewritten as plain "com", so "company.x.y" becomes
    // "com.x.y".
    const QStringList rest = parts.mid(start + 1, 2);
    if (rest.size() == 2)
        return {QStringLiteral("com.") + rest.at(0) + QLatin1Char('.') + rest.at(1), rest.at(1)};
    return {*token, parts.last()};
}

LeftoverCandidate leftoverCandidateForPath(const QByteArray& path) {
    QByteArray p = path;
    // The size test leaves "/" itself in place, which then yields an empty name.
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    return leftoverCandidate(QFile::decodeName(p.mid(slash + 1)));
}
