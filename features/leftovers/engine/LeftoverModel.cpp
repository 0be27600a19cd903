/*
 * Collects scanned items into one group per application in a single pass. A hash maps each key to
 * the group's position in the list, and leftoverGroupKey later rebuilds such a key from a finished
 * group.
 */
#include "features/leftovers/engine/LeftoverModel.h"

#include "features/leftovers/engine/LeftoverCandidate.h"
#include "catalog/PendingUninstallStore.h"

QList<LeftoverGroup> groupLeftoverItems(const QList<LeftoverItem>& items) {
    QList<LeftoverGroup> groups;
    QHash<QString, qsizetype> indexOfKey;
    for (const LeftoverItem& item : items) {
        const LeftoverCandidate c = leftoverCandidateForPath(item.url.path());
        const QString key = c.token ? normalizeBundleKey(c.token->trimmed()) : normalizeNameKey(c.name);
        auto it = indexOfKey.constFind(key);
        if (it == indexOfKey.constEnd()) {
            // The size before the append is the new group's index. Positions are stored because
            // appending may move the groups in memory.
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
        // An identifier of blanks alone counts as none, so the name decides.
        const QString id = group.bundleID->trimmed();
        if (!id.isEmpty())
            return normalizeBundleKey(id);
    }
    return normalizeNameKey(group.appName);
}
