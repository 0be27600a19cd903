/*
 * Turns startup entries into named, sorted groups, and gives sections a text form and entries and
 * groups a hash. Grouping first picks a key for each entry, then collects entries with equal keys,
 * and sorts only once the groups are complete. The section names are read back through the same
 * function that writes them, so the two directions cannot drift apart. Nothing here keeps state
 * between calls.
 */
#include "features/startup/StartupModel.h"

#include "ui/SortKey.h"

#include <algorithm>

QString rawValue(StartupSection section) {
    switch (section) {
    case StartupSection::loginItems:
        return QStringLiteral("loginItems");
    case StartupSection::userLaunchAgents:
        return QStringLiteral("userLaunchAgents");
    case StartupSection::globalLaunchAgents:
        return QStringLiteral("globalLaunchAgents");
    case StartupSection::globalLaunchDaemons:
        return QStringLiteral("globalLaunchDaemons");
    case StartupSection::embeddedHelpers:
        return QStringLiteral("embeddedHelpers");
    }
    return {};
}

std::optional<StartupSection> startupSectionFromRawValue(const QString& raw) {
    for (StartupSection s : allStartupSections) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

bool isGlobal(StartupSection section) {
    return section == StartupSection::globalLaunchAgents || section == StartupSection::globalLaunchDaemons;
}

namespace {

template <class T>
size_t hashOptional(const std::optional<T>& value, size_t seed) {
    // An absent value passes the seed through unchanged, while a present one is hashed with an
    // altered seed, so even an empty string goes through a hashing step.
    return value ? ::qHash(*value, seed ^ 0x9e3779b9u) : seed;
}

}  // namespace

size_t qHash(const StartupEntry& e, size_t seed) noexcept {
    size_t h = ::qHash(e.id, seed);
    h = ::qHash(e.name, h);
    h = hashOptional(e.bundleID, h);
    h = hashOptional(e.path, h);
    h = hashOptional(e.details, h);
    h = hashOptional(e.isLoaded, h);
    h = hashOptional(e.iconPath, h);
    h = qHash(e.control, h);
    return hashOptional(e.parentAppPath, h);
}

size_t qHash(const StartupGroup& g, size_t seed) noexcept {
    size_t h = ::qHash(g.id, seed);
    h = ::qHash(g.groupName, h);
    h = hashOptional(g.iconPath, h);
    // Items are chained in list order, so the same items in another order normally hash
    // differently.
    for (const StartupEntry& e : g.items)
        h = qHash(e, h);
    return h;
}

namespace {

QString groupKey(const StartupEntry& entry) {
    if (entry.parentAppPath && entry.parentAppPath->endsWith(QStringLiteral(".app"))) {
        QString last = entry.parentAppPath->section(QLatin1Char('/'), -1);
        return last.remove(QStringLiteral(".app"));
    }
    // Without a parent path ending in ".app", the last non-empty part of the identifier is the
    // key: "com.example.agent" gives "agent". An identifier of dots alone has no parts and falls
    // through to the name.
    if (entry.bundleID) {
        const QStringList pieces = entry.bundleID->split(QLatin1Char('.'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty())
            return pieces.last();
    }
    return entry.name;
}

}  // namespace

QList<StartupGroup> groupEntries(const QList<StartupEntry>& entries) {
    QList<StartupGroup> groups;
    // Holds positions, not pointers, because appending to the list can move its groups. The
    // positions hold only until the sort below.
    QHash<QString, qsizetype> indexByKey;
    for (const StartupEntry& entry : entries) {
        const QString key = groupKey(entry);
        auto it = indexByKey.constFind(key);
        if (it == indexByKey.constEnd()) {
            StartupGroup group;
            // The id is new on every call, so it cannot match a group across two calls.
            group.id = QUuid::createUuid();
            group.groupName = key;
            // The first entry of a group sets its icon path, and later ones leave it as it is,
            // even if it is empty.
            group.iconPath = entry.parentAppPath;
            groups << group;
            it = indexByKey.insert(key, groups.size() - 1);
        }
        groups[*it].items << entry;
    }
    const QCollator collator = sortNameCollator();
    std::stable_sort(groups.begin(), groups.end(), [&](const StartupGroup& a, const StartupGroup& b) {
        return collator.compare(a.groupName, b.groupName) < 0;
    });
    for (StartupGroup& group : groups) {
        std::stable_sort(group.items.begin(), group.items.end(), [&](const StartupEntry& a, const StartupEntry& b) {
            return collator.compare(a.name, b.name) < 0;
        });
    }
    return groups;
}
