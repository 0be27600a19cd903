/*
 * Maps the three system lists to the texts, row kinds, left-pane nodes and JSON forms used for
 * them, and reads and clears those lists through SharedFileList. Reading gives each entry a fresh
 * UUID, so clearing can't go by id: it matches by a key made from the URL or the name. The same
 * key function serves the entries passed in and the items in the list, and a change to it must
 * hold for both.
 */
#include "features/recent/RecentModel.h"

#include "platform/SharedFileList.h"

using platform::SharedFileList;

namespace {

SharedFileList::Type listType(SystemRecentKind kind) {
    switch (kind) {
    case SystemRecentKind::documents: return SharedFileList::Type::recentDocuments;
    case SystemRecentKind::applications: return SharedFileList::Type::recentApplications;
    case SystemRecentKind::servers: return SharedFileList::Type::recentServers;
    }
    return SharedFileList::Type::recentDocuments;
}

// Indexed by RecentItemKind::rank(), so the order must follow RecentItemKind::Case. Reordering one
// without the other would write and read kinds under the wrong name.
const char* const kindKeys[] = {"systemDocuments", "systemApplications", "systemServers", "appSpecific"};

}  // namespace

QString scanPhaseText(SystemRecentKind kind) {
    switch (kind) {
    case SystemRecentKind::documents: return QStringLiteral("System Recent Documents");
    case SystemRecentKind::applications: return QStringLiteral("System Recent Applications");
    case SystemRecentKind::servers: return QStringLiteral("System Recent Servers");
    }
    return {};
}

RecentItemKind RecentItemKind::forSystem(SystemRecentKind kind) {
    switch (kind) {
    case SystemRecentKind::documents: return systemDocuments();
    case SystemRecentKind::applications: return systemApplications();
    case SystemRecentKind::servers: return systemServers();
    }
    return systemDocuments();
}

QJsonObject RecentItemKind::toJson() const {
    QJsonObject value;
    if (case_ == Case::appSpecific)
        value.insert(QStringLiteral("appId"), appId_);
    QJsonObject out;
    out.insert(QLatin1String(kindKeys[rank()]), value);
    return out;
}

std::optional<RecentItemKind> RecentItemKind::fromJson(const QJsonObject& object, QString* error) {
    auto fail = [error](const QString& why) -> std::optional<RecentItemKind> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // `found` is only used when `count` is 1. {"systemServers": {}, "other": 1} gives found 2 and
    // count 1 and goes on; an object with no known key, or with two, fails.
    int found = -1;
    int count = 0;
    for (int i = 0; i < 4; ++i)
        if (object.contains(QLatin1String(kindKeys[i]))) {
            found = i;
            ++count;
        }
    if (count != 1)
        return fail(QStringLiteral("Invalid number of keys found, expected one."));
    const QJsonValue value = object.value(QLatin1String(kindKeys[found]));
    if (!value.isObject())
        return fail(QStringLiteral("Expected to decode a dictionary for \"%1\".").arg(QLatin1String(kindKeys[found])));
    // Indexes 0 to 2 are the system kinds, which need an object as value but ignore what is in it.
    // Index 3 goes on to read its appId.
    if (found < 3)
        return RecentItemKind(static_cast<Case>(found));
    const QJsonValue appId = value.toObject().value(QStringLiteral("appId"));
    if (appId.isUndefined() || appId.isNull())
        return fail(QStringLiteral("No value associated with key \"appId\"."));
    if (!appId.isString())
        return fail(QStringLiteral("Expected to decode a string for \"appId\"."));
    return appSpecific(appId.toString());
}

RecentLeftNode RecentLeftNode::system(SystemRecentKind kind) {
    switch (kind) {
    case SystemRecentKind::documents: return RecentLeftNode(Case::systemDocuments, {});
    case SystemRecentKind::applications: return RecentLeftNode(Case::systemApplications, {});
    case SystemRecentKind::servers: return RecentLeftNode(Case::systemServers, {});
    }
    return {};
}

// The inverse of system() for the three list nodes; an app node has no list and gives nothing.
std::optional<SystemRecentKind> RecentLeftNode::systemKind() const {
    switch (case_) {
    case Case::systemDocuments: return SystemRecentKind::documents;
    case Case::systemApplications: return SystemRecentKind::applications;
    case Case::systemServers: return SystemRecentKind::servers;
    case Case::app: return std::nullopt;
    }
    return std::nullopt;
}

QString RecentLeftNode::identity() const {
    switch (case_) {
    case Case::systemDocuments: return QStringLiteral("system-docs");
    case Case::systemApplications: return QStringLiteral("system-apps");
    case Case::systemServers: return QStringLiteral("system-servers");
    // QUuid prints its digits in lower case, so a lookup by this text must use the upper-case form
    // made here.
    case Case::app: return QStringLiteral("app-") + id_.toString(QUuid::WithoutBraces).toUpper();
    }
    return {};
}

QList<SystemRecentEntry> SystemRecentLists::readSystemEntries(SystemRecentKind kind) {
    QList<SystemRecentEntry> out;
    for (const SharedFileList::Item& item : SharedFileList::snapshot(listType(kind)))
        out.append(SystemRecentEntry{QUuid::createUuid(), kind, item.displayName, item.resolvedURL, item.address});
    return out;
}

// The prefixes keep a name that reads like a URL from matching a real one. Unresolved items called
// "Report" and "report" share the key "name:report" and count as the same, while URLs are compared
// exactly.
QString SystemRecentLists::listItemKey(const std::optional<QString>& url, const QString& displayName) {
    if (url)
        return QStringLiteral("url:") + *url;
    return QStringLiteral("name:") + displayName.toLower();
}

QSet<QString> SystemRecentLists::removeSystemEntries(SystemRecentKind kind, const QList<SystemRecentEntry>& entries) {
    QSet<QString> keys;
    for (const SystemRecentEntry& e : entries)
        keys.insert(entryKey(e));
    // With nothing to match, the list is neither written nor read again.
    if (keys.isEmpty())
        return {};
    SharedFileList::remove(listType(kind), [&keys](const SharedFileList::Item& item) {
        return keys.contains(listItemKey(item.resolvedURL, item.displayName));
    });
    // What counts is what the list holds now, whatever the writes said.
    for (const SharedFileList::Item& item : SharedFileList::snapshot(listType(kind)))
        keys.remove(listItemKey(item.resolvedURL, item.displayName));
    // Keys still found in the list have been dropped: with A and B asked for and B still there,
    // the result is {A}.
    return keys;
}
