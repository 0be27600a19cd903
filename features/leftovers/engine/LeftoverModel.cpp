#include "features/leftovers/engine/LeftoverModel.h"

#include "features/leftovers/engine/LeftoverCandidate.h"
#include "features/uninstaller/engine/PendingUninstallStore.h"
#include "platform/SafeFile.h"

QList<LeftoverGroup> groupLeftoverItems(const QList<LeftoverItem>& items) {
    QList<LeftoverGroup> groups;
    QHash<QString, qsizetype> indexOfKey;
    for (const LeftoverItem& item : items) {
        const LeftoverCandidate c = leftoverCandidateForPath(item.url.path());
        const QString key = c.token ? normalizeBundleKey(c.token->trimmed()) : normalizeNameKey(c.name);
        auto it = indexOfKey.constFind(key);
        if (it == indexOfKey.constEnd()) {
            it = indexOfKey.insert(key, groups.size());
            LeftoverGroup g;
            g.id = QUuid::createUuid();
            g.key = key;
            groups.append(g);
        }
        LeftoverGroup& g = groups[*it];
        g.items.append(item);
        g.appName = c.name;
        if (c.token)
            g.bundleID = normalizeBundleKey(*c.token);
    }
    return groups;
}

QString leftoverGroupKey(const LeftoverGroup& group) {
    if (group.bundleID) {
        const QString id = group.bundleID->trimmed();
        if (!id.isEmpty())
            return normalizeBundleKey(id);
    }
    return normalizeNameKey(group.appName);
}

FileURL normalizedFileURL(const FileURL& url) {
    if (url.isEmpty())
        return url;
    return FileURL::fromPath(platform::Paths::normalized(url.path()));
}

QSet<FileURL> removeDeletedURLs(const QSet<FileURL>& urls, const QSet<FileURL>& deleted) {
    if (deleted.isEmpty())
        return urls;
    QSet<FileURL> kept;
    kept.reserve(urls.size());
    for (const FileURL& url : urls) {
        if (!deleted.contains(normalizedFileURL(url)))
            kept.insert(url);
    }
    return kept;
}

QHash<FileURL, qint64> removeDeletedURLKeys(const QHash<FileURL, qint64>& sizes, const QSet<FileURL>& deleted) {
    if (deleted.isEmpty())
        return sizes;
    QHash<FileURL, qint64> kept;
    kept.reserve(sizes.size());
    for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it) {
        if (!deleted.contains(normalizedFileURL(it.key())))
            kept.insert(it.key(), it.value());
    }
    return kept;
}
