/*
 * Stores and tests paths that the user has excluded. Entries and queries pass through
 * standardizedPath, so that plain text comparison is enough in isPathIgnored; coversPath applies
 * the same rule to raw bytes and leaves that preparation to its caller.
 */
#include "modules/IgnoreLists.h"

#include "platform/Defaults.h"

#include <QDir>

namespace ignorelists {

QString standardizedPath(const QString& path) {
    if (path.isEmpty())
        return {};
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    // The loop below cuts three characters per pass: "/../../a" becomes "/../a", then "/a". A name
    // such as "/..a" stays, since its fourth character is no slash.
    QString clean = QDir::cleanPath(absolute);
    // cleanPath keeps ".." that climb above the root ("/../a"); the root is
    // its own parent, so they fold away.
    while (clean.startsWith(QLatin1String("/..")) && (clean.size() == 3 || clean.at(3) == QLatin1Char('/')))
        clean = clean.size() == 3 ? QStringLiteral("/") : clean.mid(3);
    return clean;
}

QStringList loadIgnoreList(const QString& key) {
    QStringList out;
    for (const QString& entry : platform::Defaults::group().stringArray(key).value_or(QStringList())) {
        const QString p = standardizedPath(entry);
        if (!p.isEmpty())
            out << p;
    }
    return out;
}

void addToIgnoreList(const QString& key, const QString& path) {
    const QString p = standardizedPath(path);
    if (p.isEmpty())
        return;
    QStringList list = loadIgnoreList(key);
    if (list.contains(p))
        return;
    list << p;
    QVariantList stored;
    stored.reserve(list.size());
    for (const QString& entry : list)
        stored << entry;
    platform::Defaults::group().set(key, stored);
}

bool isPathIgnored(const QStringList& list, const QString& path) {
    const QString p = standardizedPath(path);
    for (const QString& entry : list) {
        if (entry.isEmpty())
            continue;
        if (entry == p)
            return true;
        // The root entry keeps its single slash; "//" would match no standardized path.
        const QString prefix = entry.endsWith(QLatin1Char('/')) ? entry : entry + QLatin1Char('/');
        if (p.startsWith(prefix))
            return true;
    }
    return false;
}

// The size test comes first so that the index stays inside path: for the 7-byte entry "/a/Mail",
// path[7] must be the slash. An entry "/a/" covers what lies below it but not "/a" itself.
bool coversPath(const QList<QByteArray>& entries, const QByteArray& path) {
    for (const QByteArray& entry : entries) {
        if (entry.isEmpty())
            continue;
        if (path == entry)
            return true;
        // "/" and "/a/" already end in the separator: no second one.
        if (entry.endsWith('/') ? path.startsWith(entry)
                                : (path.size() > entry.size() && path.startsWith(entry) && path[entry.size()] == '/'))
            return true;
    }
    return false;
}

}  // namespace ignorelists
