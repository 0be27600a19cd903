#pragma once

#include "features/recent/RecentRules.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

namespace platform {
class PlistValue;
}

// One existing file or folder that one rule found.
struct AppRecentResolvedItem {
    QUuid id;
    QString appId;
    QString appName;
    QString ruleLabel;
    QString kind;
    QString path;
    QStringList previewLines;
    qint64 size = 0;
    bool requiresQuit = false;
    bool showInUI = true;
    QStringList bundleIDs;
    friend bool operator==(const AppRecentResolvedItem&, const AppRecentResolvedItem&) = default;
};

// Turns a rule set into the per-application recent items on disk now, and
// clears them by their rules. Its two fields never change after
// construction, so one engine serves any thread; every call blocks on the
// file system (and on "du"), so workers only.
class AppRecentRulesEngine final {
public:
    AppRecentRulesEngine(RulesRoot rules, QMap<QString, QString> variables);

    const RulesRoot& rules() const { return rules_; }
    const QMap<QString, QString>& variables() const { return variables_; }

    QList<AppRecentResolvedItem> resolveItems() const;

    // Replaces ${NAME} references (capital letters and "_") in at most five
    // passes, then a leading "~" by HOME.
    QString expandVariables(const QString& path) const;
    // The existing entries a pattern names, "*" matching any run of
    // characters within one path name; hidden names never match.
    QList<QString> expandGlob(const QString& pattern) const;
    void walkGlob(const QString& folder, int index, const QStringList& components, QList<QString>& results) const;
    // "du -sk -- <folder>" with a deadline: the size in bytes, or nothing.
    static std::optional<qint64> folderSizeWithTimeout(const QString& folder, double timeoutSeconds);
    // The folder's files added up by allocated size, hidden entries skipped.
    static qint64 enumeratedFolderSize(const QString& folder);

    // Previews (read only).
    static std::optional<QStringList> jsonPreview(const QString& path, const QString& pointer);
    static std::optional<QStringList> plistPreview(const QString& path, const QStringList& keys);
    static QString previewValueText(const platform::PlistValue& value);

    // Clearing. One outcome per item, in the items' order: cleared means the
    // entry is gone (trash, remove) or its record no longer holds the keys.
    struct DeleteOutcome {
        bool cleared = false;
        QString reason;  // why not, for the console; empty when cleared
    };
    QList<DeleteOutcome> deleteItems(const QList<AppRecentResolvedItem>& items) const;
    const RuleNode* findRule(const QString& appId, const QString& label) const;
    DeleteOutcome deleteItem(const AppRecentResolvedItem& item, const RuleNode& rule) const;
    static DeleteOutcome clearJSONKeys(const QString& path, const QStringList& keys);
    static DeleteOutcome clearPlistKeys(const QString& path, const QStringList& keys);
    static bool removeKeyPath(QJsonObject& object, const QStringList& pieces);
    // "trash" and "remove": only an entry that lies strictly inside the
    // canonical home, and that the deletability guard allows; a link goes
    // as the link.
    static DeleteOutcome removeEntry(const QString& path, bool permanently);

    static constexpr double duTimeoutSeconds = 1.6;
    static constexpr int jsonPreviewLineCap = 50;

private:
    RulesRoot rules_;
    QMap<QString, QString> variables_;
};

std::shared_ptr<const AppRecentRulesEngine> makeDefaultRecentRulesEngine();
std::variant<std::shared_ptr<const AppRecentRulesEngine>, RulesDecodeError> makeRecentRulesEngineFromData(const QByteArray& data);
std::variant<std::shared_ptr<const AppRecentRulesEngine>, RulesDecodeError> makeRecentRulesEngineFromFile(const QString& path);
