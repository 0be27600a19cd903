#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// The three recent-items lists of the system.
enum class SystemRecentKind { documents, applications, servers };

inline constexpr SystemRecentKind allSystemRecentKinds[] = {SystemRecentKind::documents, SystemRecentKind::applications,
                                                           SystemRecentKind::servers};

// "System Recent Documents", "System Recent Applications", "System Recent Servers".
QString scanPhaseText(SystemRecentKind kind);

// One entry of a system list as read; an entry has no identity across reads.
struct SystemRecentEntry {
    QUuid id;
    SystemRecentKind kind = SystemRecentKind::documents;
    QString displayName;
    std::optional<QString> url;  // the target resolved at read time
    QString address;             // the href as the list holds it, resolved or not
    friend bool operator==(const SystemRecentEntry&, const SystemRecentEntry&) = default;
};

// What a row of the cleanup is.
class RecentItemKind final {
public:
    enum class Case { systemDocuments, systemApplications, systemServers, appSpecific };

    RecentItemKind() = default;
    static RecentItemKind systemDocuments() { return RecentItemKind(Case::systemDocuments); }
    static RecentItemKind systemApplications() { return RecentItemKind(Case::systemApplications); }
    static RecentItemKind systemServers() { return RecentItemKind(Case::systemServers); }
    static RecentItemKind appSpecific(QString appId) { return RecentItemKind(Case::appSpecific, std::move(appId)); }
    static RecentItemKind forSystem(SystemRecentKind kind);

    Case kase() const { return case_; }
    bool isSystem() const { return case_ != Case::appSpecific; }
    const QString& appId() const { return appId_; }
    // systemDocuments 0, systemApplications 1, systemServers 2, appSpecific 3.
    int rank() const { return static_cast<int>(case_); }

    // {"systemDocuments": {}} ... {"appSpecific": {"appId": "..."}}.
    QJsonObject toJson() const;
    // Members with other names are ignored; exactly one known member must
    // remain. *error says why decoding failed.
    static std::optional<RecentItemKind> fromJson(const QJsonObject& object, QString* error = nullptr);

    friend bool operator==(const RecentItemKind& a, const RecentItemKind& b) {
        return a.case_ == b.case_ && (a.case_ != Case::appSpecific || a.appId_ == b.appId_);
    }

private:
    explicit RecentItemKind(Case c, QString appId = QString()) : case_(c), appId_(std::move(appId)) {}
    Case case_ = Case::systemDocuments;
    QString appId_;
};

// One row of the cleanup's lists.
struct RecentItem {
    QUuid id;
    RecentItemKind kind;
    QString path;  // the target's path ("/" when a system target did not resolve); a URL's text for non-file targets
    qint64 size = -1;
    std::optional<QString> appName;
    std::optional<QString> ruleLabel;
    friend bool operator==(const RecentItem&, const RecentItem&) = default;
};

// The node chosen in the left pane.
class RecentLeftNode final {
public:
    enum class Case { systemDocuments, systemApplications, systemServers, app };

    RecentLeftNode() = default;
    static RecentLeftNode system(SystemRecentKind kind);
    static RecentLeftNode app(const QUuid& id) { return RecentLeftNode(Case::app, id); }

    Case kase() const { return case_; }
    const QUuid& appID() const { return id_; }
    std::optional<SystemRecentKind> systemKind() const;
    // "system-docs", "system-apps", "system-servers", "app-<UUID upper case>".
    QString identity() const;

    friend bool operator==(const RecentLeftNode& a, const RecentLeftNode& b) {
        return a.case_ == b.case_ && (a.case_ != Case::app || a.id_ == b.id_);
    }

private:
    RecentLeftNode(Case c, QUuid id) : case_(c), id_(id) {}
    Case case_ = Case::systemDocuments;
    QUuid id_;
};

// The system lists. Both calls touch the file system and may block on a dead
// mount: workers only.
class SystemRecentLists final {
public:
    SystemRecentLists() = delete;

    static QList<SystemRecentEntry> readSystemEntries(SystemRecentKind kind);
    // "url:" + the target URL when there is one, else "name:" + the display
    // name in lower case.
    static QString listItemKey(const std::optional<QString>& url, const QString& displayName);
    static QString entryKey(const SystemRecentEntry& entry) { return listItemKey(entry.url, entry.displayName); }
    // Removes every item of the list whose key is one of the entries'.
    // Returns the keys of the entries that are absent from the list after
    // the write (removed now or gone already): those entries count as
    // cleared; the others failed.
    static QSet<QString> removeSystemEntries(SystemRecentKind kind, const QList<SystemRecentEntry>& entries);
};
