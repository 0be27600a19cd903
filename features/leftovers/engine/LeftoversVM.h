#pragma once

#include "deletion/FileURL.h"
#include "features/leftovers/engine/LeftoverModel.h"
#include "features/leftovers/engine/LeftoverScans.h"
#include "modules/LeftoversRequestTarget.h"
#include "modules/PendingUninstallPayload.h"
#include "platform/LatestResult.h"
#include "platform/Process.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace platform {
class NotificationCenter;
}

// The state of the Leftovers feature: the groups of leftover files of the
// last scan, the screen's stage, scan progress, the selection, the sizes
// measured so far, the search text and the sort order. One instance serves
// the whole application (shared()): the Applications page, the main window's
// hand-over of just-removed applications and the Leftovers screen.
//
// Scans run on the global pool and hand their results back to the GUI
// thread, one scan at a time (a start is refused while one runs); sizes are
// measured afterwards, two at a time, on a pool of the view model's own.
// Everything here changes on the GUI thread only.
class LeftoversVM final : public QObject, public LeftoversRequestTarget {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };

    // Which scan the screen's scan action runs, and whether a clean-up
    // prunes the hand-over file and tells the menu-bar application.
    struct ScanMode {
        bool targeted = false;  // uninstallTargets(items), else global
        QList<PendingUninstallItem> items;
        static ScanMode global() { return {}; }
        static ScanMode uninstallTargets(const QList<PendingUninstallItem>& items) { return {true, items}; }
        friend bool operator==(const ScanMode&, const ScanMode&) = default;
    };

    struct Services {
        // Where "leftoversStateChanged" goes; null: the distributed default
        // centre of the moment of the post.
        platform::NotificationCenter* notifications = nullptr;
        // What the targeted scan sees as installed (siblings of the residue
        // rules) and what the global scan's index is built from; empty: the
        // application folders are walked. Runs on a worker thread.
        std::function<std::vector<InstalledApplication>(const QString& home)> installedApplications;
        // One item's size (worker threads); it ends early, killing its "du",
        // once the token is cancelled. Empty: measureSize.
        std::function<qint64(const FileURL& url, const platform::CancelToken& cancel)> measureSize;
    };

    static constexpr const char* ignoreKey = "settings.ignore.leftovers";
    static constexpr const char* stateChangedNotification = "com.quelvo.Tarnwick.leftoversStateChanged";
    static constexpr const char* remainingGroupIDsKey = "remainingGroupIDs";

    // The process-wide instance, made on first use, owned by the application.
    static LeftoversVM& shared();

    explicit LeftoversVM(QObject* parent = nullptr);
    LeftoversVM(Services services, QObject* parent);
    ~LeftoversVM() override;

    // --- state --------------------------------------------------------------
    const ScanMode& scanMode() const { return scanMode_; }
    // Back and Rescan: the global mode (also drops an announced hand-over).
    void setGlobalMode();
    // Whether the screen serves a hand-over: the mode is targeted, or the
    // main window has announced a targeted scan that is about to start.
    bool isServingTargets() const { return scanMode_.targeted || announced_.has_value(); }

    Stage stage() const { return stage_; }
    // The screen's root-access check goes back to `landing` before it scans.
    void returnToLanding();
    QString currentPath() const { return currentPath_; }
    qint64 scannedCount() const { return scannedCount_; }
    double progress() const { return progress_; }
    const QList<LeftoverGroup>& groups() const { return groups_; }
    std::optional<QUuid> focusedGroupID() const { return focusedGroupID_; }
    void setFocusedGroupID(const std::optional<QUuid>& id);
    const QSet<FileURL>& sizingURLs() const { return sizingURLs_; }
    const QHash<FileURL, qint64>& sizeCache() const { return sizeCache_; }
    const QSet<FileURL>& selectedURLs() const { return selectedURLs_; }
    QString query() const { return query_; }
    void setQuery(const QString& query);
    SortKey sortKey() const { return sortKey_; }
    void setSortKey(SortKey key);
    bool isAscending() const { return isAscending_; }
    void setAscending(bool ascending);

    // --- scans ---------------------------------------------------------------
    // Both are refused while a scan runs. The targeted scan makes the mode
    // uninstallTargets(items) only when it really starts.
    void startTargetedScan(const QList<PendingUninstallItem>& items) override;
    void startGlobalScan();

    // --- LeftoversRequestTarget ---------------------------------------------
    bool isScanning() const override { return stage_ == Stage::scanning; }
    // Announces the targeted scan that the window starts next: the screen
    // then shows the scan view and starts no global scan of its own.
    void setUninstallTargets(const QList<PendingUninstallItem>& items) override;
    void whenScanEnds(QObject* context, std::function<void()> fn) override;

    // --- the list --------------------------------------------------------------
    // The groups the screen lists: filtered by the query (case and
    // diacritics ignored, name or bundle identifier) and sorted.
    QList<LeftoverGroup> visibleGroups() const;
    // The groups the screen shows: visibleGroups() as of the last change. A
    // long list is filtered and sorted on a worker and swapped in when done
    // (shownChanged); a short one at once.
    const QList<LeftoverGroup>& shownGroups() const { return shown_; }
    // True when shownGroups() answers the latest change.
    bool isListSettled() const { return shownFor_ == shownRequest_.newest() && pendingRemovals_ == 0; }
    // Lists of more items than this are filtered and sorted off the GUI thread.
    static constexpr qsizetype kWorkerListThreshold = 2000;
    void setWorkerListThresholdForTesting(qsizetype items) { workerListThreshold_ = items; }
    bool groupOrderedBefore(const LeftoverGroup& a, const LeftoverGroup& b) const;
    const LeftoverGroup* group(const QUuid& id) const;
    // An item's size: measured when known, else as scanned.
    qint64 itemSize(const LeftoverItem& item) const;
    qint64 groupSize(const LeftoverGroup& group) const;
    QList<LeftoverItem> allItems() const;

    // --- selection -------------------------------------------------------------
    struct SelectionState {
        bool any = false;    // at least one item selected
        bool mixed = false;  // some but not all
    };
    SelectionState groupSelectionState(const LeftoverGroup& group) const;
    void toggleGroup(const LeftoverGroup& group);
    void toggleItem(const FileURL& url);
    // Ticks every item of every group.
    void selectAll();
    qsizetype selectedCount() const;
    qint64 selectedBytes() const;

    // --- sizing ------------------------------------------------------------------
    // Queues every item not measured yet, then the switch to size order.
    void sizeAllItems();
    // Queues one item unless it is known or under way. A link is always
    // measured as a link, whatever the hint says.
    void ensureSize(const FileURL& url, std::optional<bool> isFolder = std::nullopt);
    // Stops every measurement queued or under way (a running "du" is killed)
    // and forgets them: a rescan and a closed page never wait behind them.
    // Sizes measured so far are kept; items not measured are queued again on
    // demand.
    void stopSizing();
    // The measurement itself (worker threads): a folder by "du", else by
    // walking it; anything else, links included, its own allocated size.
    // Cancelled, it ends early and its result is dropped.
    static qint64 measureSize(const FileURL& url, const platform::CancelToken& cancel);

    // --- ignore and clean-up -------------------------------------------------
    void ignoreItem(const FileURL& url);
    void ignoreGroup(const LeftoverGroup& group);
    // After the review sheet has removed these files (harmless to repeat).
    // Serving a hand-over, it also prunes the hand-over file and tells the
    // menu-bar application which groups remain.
    void applyDeletion(const QList<FileURL>& deleted);

    // The keys of the groups left, as "remainingGroupIDs" carries them.
    QSet<QString> remainingGroupKeys() const;

    // Galleries: shows a running scan's progress without a scan.
    void setScanningForTesting(double progress, const QString& path, qint64 count);

signals:
    void scanModeChanged();
    void stageChanged();
    void progressChanged();
    // Groups, query or sort changed: the visible list must be read again.
    void listChanged();
    void selectionChanged();
    // sizeCache or sizingURLs changed.
    void sizesChanged();
    void focusChanged();
    // shownGroups() was replaced.
    void shownChanged();

private:
    // What decides the visible list, copied for a worker.
    struct ListQuery {
        QList<LeftoverGroup> groups;
        QHash<FileURL, qint64> sizes;
        QString query;
        SortKey sortKey = SortKey::name;
        bool ascending = true;
    };
    ListQuery listQuery() const;
    static QList<LeftoverGroup> visibleOf(const ListQuery& q);
    bool isLongList() const;
    void refreshShown();
    void applyShown(quint64 request, QList<LeftoverGroup> shown);
    void storeSizes(std::vector<std::tuple<quint64, quint64, FileURL, qint64>> sizes);
    void invalidateTotals() { totals_.reset(); }
    struct Totals {
        qsizetype count = 0;
        qint64 bytes = 0;
    };
    const Totals& totals() const;
    void beginScan();
    void applyProgress(const QString& path, qint64 count, double step);
    void finishScan(quint64 generation, const QList<LeftoverGroup>& groups, bool selectAll);
    void storeSize(quint64 generation, quint64 sequence, const FileURL& url, qint64 size);
    void queueSize(const FileURL& url);
    void queueSizes(const QList<FileURL>& urls);
    void settleBarriers();
    void autoSwitchSortAfterSizing();
    void focusFirstVisibleIfLost(bool alwaysWhenUnfocused);
    void runScanEndCallbacks();
    // Takes the items listed under these paths (or resolved to them when
    // found) out of the groups, the selection and the sizes; whether any went.
    bool removeListedItems(const QList<QByteArray>& paths);
    // The groups without the removed items (empty groups dropped) and the
    // urls of the items that went; reads only its arguments.
    struct Pruned {
        QList<LeftoverGroup> kept;
        QSet<FileURL> gone;
    };
    static Pruned pruned(const QList<LeftoverGroup>& groups, const QList<QByteArray>& paths);
    // Takes the pruned groups in; selection and sizes follow.
    void applyPruned(Pruned pruned, const QList<QByteArray>& paths);
    void finishDeletion();
    void emitListAndSelection();

    Services services_;
    ScanMode scanMode_;
    std::optional<QList<PendingUninstallItem>> announced_;
    Stage stage_ = Stage::landing;
    QString currentPath_;
    qint64 scannedCount_ = 0;
    double progress_ = 0;
    QList<LeftoverGroup> groups_;
    std::optional<QUuid> focusedGroupID_;
    QSet<FileURL> sizingURLs_;
    QHash<FileURL, qint64> sizeCache_;
    QSet<FileURL> selectedURLs_;
    QString query_;
    SortKey sortKey_ = SortKey::name;
    bool isAscending_ = true;

    quint64 scanGeneration_ = 0;
    platform::CancelToken scanCancel_;
    QThreadPool sizeQueue_;
    platform::CancelToken sizingCancel_;  // of the measurements of sizingGeneration_
    quint64 sizingGeneration_ = 0;
    quint64 nextSizeSequence_ = 0;
    std::set<quint64> sizingUnderWay_;  // sequences of queued measurements
    std::vector<quint64> barriers_;     // each waits for the sequences up to it
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> scanEndCallbacks_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    QList<LeftoverGroup> shown_;
    platform::LatestResult shownRequest_;
    quint64 shownFor_ = 0;
    int pendingRemovals_ = 0;  // deletions being pruned on a worker
    qsizetype workerListThreshold_ = kWorkerListThreshold;
    QThreadPool listPool_;
    bool focusFirstShown_ = false;  // the next shown list moves the focus to its first group
    // The selection's count and bytes, worked out once per change of the
    // list, the selection or the sizes.
    mutable std::optional<Totals> totals_;
};
