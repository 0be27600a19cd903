#pragma once

#include "features/recent/AppRecentRulesEngine.h"
#include "features/recent/RecentModel.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// One entry row of an application's list.
struct AppRecentEntryRow {
    QUuid id;
    QString title;
    QString subtitle;
    std::optional<QString> url;
    friend bool operator==(const AppRecentEntryRow&, const AppRecentEntryRow&) = default;
};

// A node checkbox's pair: every item selected (on), some (mixed).
struct NodeCheckState {
    bool on = false;
    bool mixed = false;
    friend bool operator==(const NodeCheckState&, const NodeCheckState&) = default;
};

// What the view model uses of the world; tests replace any of them.
struct RecentItemsServices {
    // Access to the shared-file-list folder: the folder to use and whether
    // access was granted. May prompt (GUI thread).
    std::function<std::pair<std::optional<QString>, bool>(const QString& folder)> ensureAccess;
    // The rules engine of a scan, made on the GUI thread.
    std::function<std::shared_ptr<const AppRecentRulesEngine>()> makeEngine;
    // Runs a task off the GUI thread.
    std::function<void(std::function<void()>)> runInBackground;

    static RecentItemsServices standard();
    // Where a rule set for the standard engine may be placed:
    // "<group container>/Recent Items Rules.json".
    static QString rulesFilePath();
};

// The state and logic of the recent-items cleanup: access, the scan of the
// three system lists and the rule-described recents, the left pane, the
// application list's search and order, the selection, and clearing. Lives on
// the GUI thread; list reads, rule resolving and clearing run on workers on
// snapshots and come back with a queued call.
class RecentItemsCleanupVM final : public QObject {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };

    explicit RecentItemsCleanupVM(RecentItemsServices services = RecentItemsServices::standard(), QObject* parent = nullptr);
    ~RecentItemsCleanupVM() override;

    Stage stage() const { return stage_; }
    void setStage(Stage stage);
    const QList<RecentItem>& items() const { return items_; }
    const RecentLeftNode& leftSelection() const { return leftSelection_; }
    void setLeftSelection(const RecentLeftNode& node);
    const QSet<QUuid>& selectedIDs() const { return selectedIDs_; }
    bool rootAuthorized() const { return rootAuthorized_; }
    int scannedCount() const { return scannedCount_; }
    const QString& currentPath() const { return currentPath_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    bool isScanRunning() const { return scanRunning_; }

    // The shared-file-list folder of the real home.
    static QString sharedFileListFolder();

    void refreshAccessAndScan();
    void scan();

    QList<RecentItem> systemItems(SystemRecentKind kind) const;
    QList<RecentItem> appSpecificItems() const;
    QList<RecentItem> visibleAppNodes() const;
    int entryCount(const RecentItem& item) const;
    QList<AppRecentEntryRow> entries(const QUuid& nodeID) const;
    std::optional<RecentItem> item(const QUuid& id) const;

    void toggleItem(const QUuid& id);
    NodeCheckState systemNodeCheckState(SystemRecentKind kind) const;
    void toggleSystemNode(SystemRecentKind kind);
    NodeCheckState appNodeCheckState(const RecentItem& item) const;
    void toggleAppNode(const RecentItem& item);

    // Clearing in three steps: the selection, the entries behind it and the
    // engine are taken on the GUI thread; the removal runs anywhere; the
    // outcome is applied on the GUI thread.
    struct ClearJob {
        QList<RecentItem> items;
        QHash<QUuid, SystemRecentEntry> systemEntries;
        QHash<QUuid, AppRecentResolvedItem> resolvedItems;
        std::shared_ptr<const AppRecentRulesEngine> engine;
    };
    struct ClearOutcome {
        // Per system kind, the keys absent from the list after the write.
        QHash<int, QSet<QString>> goneKeys;
        QSet<QUuid> clearedAppItems;
    };
    ClearJob prepareClear() const;
    static ClearOutcome runClear(const ClearJob& job);
    void applyClearOutcome(const ClearJob& job, const ClearOutcome& outcome);
    // All three at once on the calling (GUI) thread.
    void clearSelected();
    // The failures of the last clearing ("2 items could not be cleared."),
    // empty when everything went. The page shows it once the sheet closed.
    const QString& clearMessage() const { return clearMessage_; }
    void dismissClearMessage();

    // The application list's search and order.
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);

    // Combined order of a scan's rows.
    static bool combinedOrder(const RecentItem& a, const RecentItem& b);
    // Case and diacritics no longer count.
    static QString fold(const QString& text);

signals:
    void stageChanged();
    void itemsChanged();
    void leftSelectionChanged();
    void selectionChanged();
    void progressChanged();
    void accessChanged();
    void queryChanged();
    void sortKeyChanged();
    void ascendingChanged();
    void clearMessageChanged();

private:
    struct ScanResult;
    void publishScanResults(quint64 generation, const ScanResult& result);
    bool appMatches(const RecentItem& item, const QString& foldedQuery) const;
    QList<QUuid> idsOfApp(const QString& appId) const;
    NodeCheckState checkState(const QList<QUuid>& ids) const;
    void toggleAll(const QList<QUuid>& ids);

    RecentItemsServices services_;
    Stage stage_ = Stage::landing;
    QList<RecentItem> items_;
    RecentLeftNode leftSelection_;
    QSet<QUuid> selectedIDs_;
    bool rootAuthorized_ = false;
    int scannedCount_ = 0;
    QString currentPath_;
    QString query_;
    SortKey sortKey_ = SortKey::name;
    bool isAscending_ = true;

    QHash<QUuid, SystemRecentEntry> systemEntryByID_;
    QHash<QUuid, AppRecentResolvedItem> engineItemByID_;
    std::shared_ptr<const AppRecentRulesEngine> rulesEngine_;
    std::optional<QString> sflRootURL_;

    quint64 generation_ = 0;
    bool scanRunning_ = false;
    QString clearMessage_;
};
