#include "features/uninstaller/engine/IgnoreList.h"

#include "platform/Defaults.h"

#include <QDir>

QString standardizedPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    return QDir::cleanPath(path);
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
    for (const QString& entry : list)
        stored << entry;
    platform::Defaults::group().set(key, stored);
}
