#pragma once

#include "deletion/DeletionSheetViewModel.h"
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
#include <tuple>
#include <vector>

namespace platform {
class NotificationCenter;
}

// What the review sheet gets to remove: the selected items of the groups
// the list shows, in its order, each with its size as measured or else as
// scanned. Made from copies, so the sheet's rows can be made on its worker.
class LeftoverDeletionTargets final {
public:
    LeftoverDeletionTargets(QList<LeftoverGroup> shown, QSet<FileURL> selected, QHash<FileURL, qint64> sizes)
        : shown_(std::move(shown)), selected_(std::move(selected)), sizes_(std::move(sizes)) {}
    // At most this many targets: it chooses where the sheet's list is made.
    qsizetype size() const { return selected_.size(); }
    // Any thread.
    QList<DeletionSheetViewModel::DeletionItemInit> inits() const;

private:
    QList<LeftoverGroup> shown_;
    QSet<FileURL> selected_;
    QHash<FileURL, qint64> sizes_;
};

QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const LeftoverDeletionTargets& targets);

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
    // The Flatpak installations that were away at the last scan's end, as
    // named: while there are any, no Flatpak data is offered.
    const QStringList& flatpakInstallationsAway() const { return flatpakAway_; }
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
    // Measured sizes taken in per turn of the event loop.
    static constexpr size_t kSizesPerTurn = 1000;
    void setSizesPerTurnForTesting(size_t sizes) { sizesPerTurn_ = sizes; }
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
    qsizetype selectedCount() const { return selectedTotals_.count; }
    qint64 selectedBytes() const { return selectedTotals_.bytes; }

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
    // The same for the removed paths as the review sheet reports them.
    void applyDeletedPaths(const QList<QByteArray>& paths);

    LeftoverDeletionTargets deletionTargets() const { return {shown_, selectedURLs_, sizeCache_}; }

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

public:
    // The count and bytes of a set of items.
    struct Totals {
        qsizetype count = 0;
        qint64 bytes = 0;
        friend bool operator==(const Totals&, const Totals&) = default;
    };
    // Every url the groups list, with how many items carry it and the sum of
    // their sizes as scanned; made with each new list of groups (on a worker
    // for a long one) and kept in step with it, so the selection's totals
    // move by the items a change touches, never by a recount.
    struct ListedURL {
        qsizetype count = 0;
        qint64 scanned = 0;
    };
    struct ListIndex {
        QHash<FileURL, ListedURL> listed;
        QSet<FileURL> urls;  // the keys of listed, shared by a select-all
    };
    static ListIndex indexOf(const QList<LeftoverGroup>& groups);
    // Every item's totals and the selected items' totals over an index.
    struct IndexTotals {
        Totals all;
        Totals selected;
        qsizetype selectedListed = 0;  // selected urls that are listed
    };
    static IndexTotals totalsOf(const ListIndex& index, const QSet<FileURL>& selected,
                                const QHash<FileURL, qint64>& sizes);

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
    using MeasuredSize = std::tuple<quint64, quint64, FileURL, qint64>;  // generation, sequence, url, size
    // Takes measured sizes in, at most sizesPerTurn_ of them a turn: a batch
    // that grew while the GUI thread was busy is taken in over a few turns,
    // in the order the sizes came.
    void storeSizes(std::vector<MeasuredSize> sizes);
    void storeQueuedSizes();
    // What one url adds to the totals.
    IndexTotals shareOf(const FileURL& url) const;
    // Runs change (which may touch the url's listing, selection or size)
    // and moves the totals by the difference it made to this url's share.
    template <class Change>
    void retotal(const FileURL& url, Change&& change) {
        const IndexTotals before = shareOf(url);
        change();
        const IndexTotals after = shareOf(url);
        moveTotals(before, after);
    }
    void moveTotals(const IndexTotals& before, const IndexTotals& after);
    // Index and totals worked out afresh from groups_ (a short list, or
    // after a change the quick paths do not cover).
    void reindex();
    // Frees a container on the list worker rather than on the GUI thread.
    template <class T>
    void freeOnWorker(T& value) {
        listPool_.start([old = std::exchange(value, T())] {});
    }
    void beginScan();
    void applyProgress(const QString& path, qint64 count, double step);
    // A scan's groups with what the page keeps beside them, made on the
    // scan's worker.
    struct ScanResult {
        QList<LeftoverGroup> groups;
        ListIndex index;
        Totals all;
        std::vector<FileURL> itemURLs;  // every item's url in list order, to be measured in it
        QSet<FileURL> sizing;     // the same as a set (a copy of its own: sizes take urls out of it)
        // Room for every item's size: the measured sizes fill it without its
        // table being made again (a copy of every size, on the GUI thread).
        QHash<FileURL, qint64> sizes;
        QStringList flatpakAway;
    };
    static ScanResult scanResultOf(QList<LeftoverGroup> groups);
    void finishScan(quint64 generation, ScanResult result, bool selectAll);
    void storeSize(quint64 generation, quint64 sequence, const FileURL& url, qint64 size);
    void queueSize(const FileURL& url);
    // urlSet: urls as a set, made beforehand (by the scan's worker) to take
    // the place of sizingURLs_ when nothing else is under way. The urls go
    // to the measuring workers whole: a long list made on the scan's worker
    // is neither copied nor freed on the GUI thread.
    void queueSizes(std::vector<FileURL> urls, QSet<FileURL>* urlSet = nullptr);
    void settleBarriers();
    void settleOnNextTurn();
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
    // A long list's pruning, all made on the list worker: the groups, the
    // index, the selection and the sizes after it, and their totals.
    struct PrunedState {
        Pruned pruned;
        ListIndex index;
        QSet<FileURL> selected;
        QHash<FileURL, qint64> sizes;
        IndexTotals totals;
    };
    static PrunedState prunedState(const QList<LeftoverGroup>& groups, const QList<QByteArray>& paths,
                                   QSet<FileURL> selected, QHash<FileURL, qint64> sizes);
    static Pruned pruned(const QList<LeftoverGroup>& groups, const QList<QByteArray>& paths);
    // Takes the pruned groups in; selection, sizes and totals follow.
    void applyPruned(Pruned pruned, const QList<QByteArray>& paths);
    void applyPrunedState(PrunedState state);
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
    QStringList flatpakAway_;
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
    // Queued measurements, as runs of consecutive sequences with how many of
    // each run are still out.
    struct SizingRun {
        quint64 first = 0;
        quint64 last = 0;
        qsizetype left = 0;
    };
    std::vector<SizingRun> sizingRuns_;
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
    ListIndex index_;
    Totals allTotals_;
    Totals selectedTotals_;
    qsizetype selectedListed_ = 0;
    // Bumped by every change of the selection and the sizes: a pruning made
    // on a worker is taken in whole only when neither moved meanwhile.
    quint64 selectionVersion_ = 0;
    quint64 sizesVersion_ = 0;
    // Measured sizes not taken in yet, oldest first from sizesNext_.
    std::vector<MeasuredSize> sizesQueue_;
    size_t sizesNext_ = 0;
    bool sizesQueuedTurn_ = false;  // a later turn takes the rest in
    size_t sizesPerTurn_ = kSizesPerTurn;
};
