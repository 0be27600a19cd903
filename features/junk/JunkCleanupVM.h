#pragma once

// The view model of the junk page: the scan's results, the sidebar node, the
// search text and sort, the focus, the selection (whole items and parts of
// items), the detail rows and the sizes, filled in the background.
//
// Everything here runs on the GUI thread. Background work (the scan, the
// sizing, the detail listings and measurements) gets snapshots, shares only
// the cancel flag and the size memos (each behind its own lock), and brings
// its results back as one queued call that carries the scan's generation: a
// result of an older scan, or one that arrives after a cancel, is dropped.

#include "deletion/ItemRemoval.h"
#include "features/junk/JunkJobQueue.h"
#include "features/junk/JunkListings.h"
#include "features/junk/JunkModel.h"
#include "features/junk/JunkScan.h"
#include "platform/LatestResult.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <vector>

// One file or folder handed to the review sheet.
struct JunkDeletionTarget {
    QByteArray path;  // as found on disk
    QString name;     // its last component, for showing
    QString displayPath;
    // As the page knows it; nothing when the page has not measured it (the
    // review sheet measures it).
    std::optional<qint64> size;
    // The object listed at path, whatever is in it now (a cache is rewritten
    // as it is used); nothing: not checked.
    std::optional<ItemRemoval::Seen> seen;
    friend bool operator==(const JunkDeletionTarget&, const JunkDeletionTarget&) = default;
};

class JunkCleanupVM final : public QObject {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    enum class SelectionState { off, on, mixed };

    explicit JunkCleanupVM(QObject* parent = nullptr);
    ~JunkCleanupVM() override;

    // ---- state ----------------------------------------------------------------
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    SortKey sortKey() const { return sortKey_; }
    void setSortKey(SortKey key);
    bool isAscending() const { return isAscending_; }
    void setAscending(bool ascending);
    Stage stage() const { return stage_; }
    const JunkLeftNode& leftSelection() const { return leftSelection_; }
    void setLeftSelection(const JunkLeftNode& node);
    const std::vector<JunkItem>& items() const { return *items_; }
    // The same list, shared: it is never changed in place (every change of
    // the items makes a new one), so workers and rows may keep it.
    using ItemList = std::shared_ptr<const std::vector<JunkItem>>;
    const ItemList& itemList() const { return items_; }
    const JunkItem* item(const QUuid& id) const;
    const std::optional<QUuid>& focusedID() const { return focusedID_; }
    void setFocusedID(const std::optional<QUuid>& id);
    const QSet<QUuid>& selectedIDs() const { return selectedIDs_; }
    const QHash<QUuid, QSet<QByteArray>>& partialSelections() const { return partialSelections_; }
    const QHash<QUuid, QList<QByteArray>>& popoverTargets() const { return popoverTargets_; }
    const QHash<QUuid, std::vector<JunkDetailEntry>>& detailCache() const { return detailCache_; }
    const QHash<QUuid, std::vector<SimDeviceEntry>>& simulatorCache() const { return simulatorCache_; }
    const QHash<QString, std::vector<LangAppEntry>>& langApps() const { return langApps_; }
    const QHash<QUuid, qint64>& sizeCache() const { return sizeCache_; }
    const QHash<QByteArray, qint64>& sizeCacheByPath() const { return sizeCacheByPath_; }
    const QSet<QUuid>& parentSizingSet() const { return parentSizingSet_; }
    const QSet<QUuid>& parentSizedSet() const { return parentSizedSet_; }
    const QSet<QUuid>& detailReady() const { return detailReady_; }
    void markDetailReady(const QUuid& id);
    int detailSizeRevision() const { return detailSizeRevision_; }
    bool rootAuthorized() const { return rootAuthorized_; }
    int scannedCount() const { return scannedCount_; }
    const QString& currentPath() const { return currentPath_; }
    int progress() const { return progress_; }
    int parentSizeConcurrency() const { return parentSizeConcurrency_; }
    // The current scan's cancel flag and memos (a new set for every scan).
    const std::shared_ptr<AtomicBool>& cancelFlag() const { return cancelFlag_; }
    const std::shared_ptr<SizeMemo>& parentSizeMemo() const { return parentSizeMemo_; }
    const std::shared_ptr<URLSizeCache>& detailURLSizeCache() const { return detailURLSizeCache_; }
    quint64 generation() const { return generation_; }

    // The item's row URLs when it has any, else its own targets.
    QList<QByteArray> effectiveTargets(const JunkItem& item) const;
    // The item's URL, else the only URL of the list.
    static std::optional<QByteArray> sizeKeyURL(const JunkItem& item, const QList<QByteArray>& urls);

    // ---- scan -----------------------------------------------------------------
    QByteArray realHomeDirectory() const;
    // "Looked in ~/Library/Caches, … and ~/.cache."
    QString placesLookedAt() const;
    void onAppear();
    void startScan(const QByteArray& home);
    // The Cancel of the scanning stage: raises the current scan's flag.
    void cancelScan();
    void reportScanProgress(const QByteArray& path);
    void deliverScanResults(JunkScanResult result);

    // ---- lists ----------------------------------------------------------------
    std::vector<JunkItem> nodeItems() const;
    std::vector<JunkItem> itemsOfNode(const JunkLeftNode& node) const;
    std::vector<JunkItem> visibleItems() const;
    // The visible list as rows of a shared item list (nothing copied).
    struct VisibleRows {
        ItemList source;
        std::vector<const JunkItem*> rows;
    };
    VisibleRows visibleRows() const;
    // The same, made on a worker for a long list: answer runs on this thread,
    // at once for a short list, and never once a newer request came.
    void requestVisibleRows(std::function<void(VisibleRows)> answer);
    // Whether the lists are long enough to be made, sorted and pruned on a
    // worker. For such a list the focus is settled when its rows arrive
    // (settleFocus) rather than by refreshFocusAndStage or a prune.
    bool listsOnWorker() const { return static_cast<qsizetype>(items_->size()) > listOnWorkerItems_; }
    static constexpr qsizetype kListOnWorkerItems = 2000;
    void setListOnWorkerItemsForTesting(qsizetype items) { listOnWorkerItems_ = items; }
    // Lets go of a long list no one else holds on a worker: freeing
    // thousands of items is work that grows with the list.
    static void release(ItemList list);
    // Focuses the first row when the focused item is not among the rows.
    void settleFocus(const std::vector<const JunkItem*>& rows);
    // The first item of visibleItems(), found without sorting.
    std::optional<QUuid> firstVisibleID() const;
    std::vector<JunkItem> sortedItems(std::vector<JunkItem> list) const;
    qint64 nodeTotalBytes(const JunkLeftNode& node) const;
    bool nodeHasItems(const JunkLeftNode& node) const;
    // Every category's items and bytes, in one pass over the items.
    struct CategoryTotal {
        int items = 0;
        qint64 bytes = 0;
    };
    QHash<JunkCategory, CategoryTotal> categoryTotals() const;
    void refreshFocusAndStage();

    // ---- selection ------------------------------------------------------------
    SelectionState selectionState(const JunkItem& item) const;
    void setItemSelected(const JunkItem& item, bool on);
    bool isTargetSelected(const QUuid& id, const QByteArray& url) const;
    void setTargetSelected(const JunkItem& item, const QByteArray& url, bool on);
    void selectItemFully(const JunkItem& item);
    void deselectItem(const JunkItem& item);
    void selectAllVisible();
    void deselectAllVisible();
    // What the review would remove: a target inside another handed-over
    // folder is counted once, with the folder.
    int selectedCount() const;
    qint64 selectedBytes() const;
    struct SelectionTotals {
        int count = 0;
        qint64 bytes = 0;
    };
    // Both at once (the selection bar reads them together).
    SelectionTotals selectionTotals() const;
    // The same, made on a worker for a long selection: answer runs on this
    // thread, at once for a short one, and never once the items, the
    // selection or the targets changed or a newer request came.
    void requestSelectionTotals(std::function<void(SelectionTotals)> answer);
    static constexpr qsizetype kTotalsOnWorkerItems = 2000;
    void setTotalsOnWorkerItemsForTesting(qsizetype items) { totalsOnWorkerItems_ = items; }

    // ---- removal --------------------------------------------------------------
    void removeItem(const JunkItem& item);
    // One target per selected file or folder, in list order; targets never
    // nest (one inside another handed-over folder is left to that folder).
    QList<JunkDeletionTarget> deletionItems() const;
    // The same, made on a worker for a long selection (as the totals are).
    void requestDeletionItems(std::function<void(QList<JunkDeletionTarget>)> answer);
    // Drops what a review removed, without a new scan; anything below a
    // removed folder counts as removed.
    void pruneDeletedURLs(const QList<QByteArray>& urls);
    // Measures again the items that hold what a review removed only part of
    // (a folder that kept a file in use): their rows show what remains.
    void remeasurePartlyRemoved(const QList<QByteArray>& urls);
    // Sizes the review sheet measured for targets the page had not: kept as
    // the rows' sizes, so the page's totals and the sheet's agree.
    // Many are added to the sizes by path on a worker and taken while the
    // scan is the same; sizes stored meanwhile are kept.
    void storeReviewedSizes(QHash<QByteArray, qint64> sizes);

    // ---- sizing and details ---------------------------------------------------
    void startLazySizing();
    std::vector<JunkItem> lazySizingOrder() const;
    std::vector<QUuid> lazySizingIDs() const;
    void refreshItemSize(const JunkItem& item);
    void setPopoverTargets(const QUuid& id, const QList<QByteArray>& urls);
    void loadDetails(const QUuid& id, const QByteArray& folder);
    // Measures one detail row once per scan (the popover's rows call it as
    // they come into view). `kind` is the row's own kind, or folder.
    void ensureDetailSize(const QByteArray& url, JunkItemKind kind);
    double sizingProgress() const;
    QString detailSizeText(const QByteArray& url) const;

    // What one lazy or re-measuring job works on, taken on the GUI thread.
    struct SizingSnapshot {
        std::optional<JunkPayload> payload;
        QList<QByteArray> urls;  // the effective targets
    };
    static qint64 computeItemSize(const SizingSnapshot& snapshot, const AtomicBool& cancel, SizeMemo& memo,
                                  const FolderSizer& sizer);

    // ---- seams for tests and benchmarks ------------------------------------------
    void setFolderSizer(FolderSizer sizer) { sizer_ = std::move(sizer); }
    using EnvironmentProvider = std::function<JunkScanEnvironment(const QByteArray& home)>;
    void setEnvironmentProvider(EnvironmentProvider provider) { environment_ = std::move(provider); }
    const JunkJobQueue& lazySizingQueue() const { return *lazyQueue_; }
    const JunkJobQueue& detailSizingQueue() const { return *detailQueue_; }
    // Whether no background job of this view model runs or waits.
    bool isIdle() const;

signals:
    void stageChanged();
    void queryChanged();
    void sortChanged();
    void leftSelectionChanged();
    void rootAuthorizedChanged();
    void progressChanged();
    void itemsChanged();
    void focusChanged();
    void selectionChanged();
    void sizesChanged();
    void detailsChanged();
    void detailSizeRevisionChanged();
    // A scan's background work has all ended (results, sizing, listings).
    void backgroundIdle();

private:
    struct ScanReports;

    void setStage(Stage stage);
    double computeSizingProgress() const;
    // What the results need besides the scan's own: the index of the items
    // and the items selected by default. Made on the scan's worker.
    struct Landing {
        QHash<QUuid, int> index;
        QSet<QUuid> selected;
    };
    static Landing landingOf(const std::vector<JunkItem>& items);
    void deliverScanResults(JunkScanResult result, Landing landing);
    // What the visible list is made from, shared copies of the live state.
    struct ListInputs {
        ItemList source;
        std::optional<JunkCategory> category;
        QString query;
        SortKey sortKey = SortKey::size;
        bool ascending = false;
        QHash<QUuid, qint64> sizes;
    };
    ListInputs listInputs() const;
    static VisibleRows visibleRowsOf(const ListInputs& in);
    // Calls f with each item of the node that matches the search text, where
    // it lies in the list of items.
    template <typename F>
    static void forEachFiltered(const std::vector<JunkItem>& items, const std::optional<JunkCategory>& category,
                                const QString& query, F&& f);
    template <typename F>
    void forEachFiltered(F&& f) const;
    // The same, in place (valid until the items change).
    std::vector<const JunkItem*> filteredItemPointers() const;
    static QHash<QUuid, int> indexOf(const std::vector<JunkItem>& items);
    void rebuildIndex();
    // What a prune changes, as shared copies: made here for a short list, on
    // a worker for a long one, and taken only if nothing changed meanwhile.
    struct PruneState {
        ItemList items;
        QHash<QUuid, int> index;
        QSet<QUuid> selected;
        QHash<QUuid, QSet<QByteArray>> partial;
        QHash<QUuid, QList<QByteArray>> popoverTargets;
        QHash<QUuid, std::vector<JunkDetailEntry>> details;
        QHash<QUuid, std::vector<SimDeviceEntry>> simulators;
        QHash<QUuid, qint64> sizes;
        QSet<QUuid> detailReady;
        std::vector<QUuid> removed;  // items that went
    };
    PruneState pruneState() const;
    bool isState(const PruneState& state) const;
    static PruneState prunedOf(PruneState state, const QSet<QByteArray>& deleted);
    void adoptPruned(PruneState pruned, bool sizesAsTaken);

    bool isCurrent(quint64 generation) const;
    void storeLazySize(quint64 generation, const QUuid& id, qint64 size, const std::optional<QByteArray>& key);
    void storeRootSize(quint64 generation, const QUuid& id, qint64 size, const std::optional<QByteArray>& key,
                       const QByteArray& folder);
    void storeTargetsSize(quint64 generation, const QUuid& id, qint64 size, const std::optional<QByteArray>& key);
    void storeDetails(quint64 generation, const QUuid& id, std::vector<JunkDetailEntry> entries,
                      const QList<QByteArray>& urls);
    void storeDetailURLSize(quint64 generation, const QByteArray& url, qint64 size);
    void drainReports(quint64 generation);
    void countReport(const QByteArray& path);
    void checkIdle();
    // For every selected item, the targets it hands over (after the nesting
    // rule), with the number it would hand over without it.
    struct Handover {
        QUuid id;
        QList<QByteArray> kept;
        int chosen = 0;  // targets chosen before nesting was applied
        int total = 0;   // effective targets
        bool partial = false;
    };
    // What the hand-overs and their totals are made from; apart from the
    // chosen items' targets, shared copies of the live hashes.
    struct SelectionInputs {
        std::vector<std::pair<QUuid, QList<QByteArray>>> chosen;  // selected items in list order
        QHash<QUuid, QSet<QByteArray>> partial;
        QHash<QUuid, qint64> sizes;
        QHash<QByteArray, qint64> sizesByPath;
        std::shared_ptr<URLSizeCache> urlSizes;
        QHash<QByteArray, platform::FileIdentity> identitiesByPath;
    };
    SelectionInputs selectionInputs() const;
    // The sizes alone: all that totals and targets read of the inputs.
    SelectionInputs sizeInputs() const;
    static std::vector<Handover> makeHandovers(const SelectionInputs& in);
    static SelectionTotals totalsOf(const SelectionInputs& in, const std::vector<Handover>& handovers);
    static QList<JunkDeletionTarget> targetsOf(const SelectionInputs& in, const std::vector<Handover>& handovers);
    // Kept until the items, the selection or the targets change.
    const std::vector<Handover>& handovers() const;
    // A handed-over target's own size, when the page has measured it.
    std::optional<qint64> knownTargetSize(const QByteArray& url) const;
    static std::optional<qint64> knownTargetSize(const SelectionInputs& in, const QByteArray& url);
    mutable std::shared_ptr<const std::vector<Handover>> handovers_;
    template <class T, class Derive>
    void requestFromHandovers(platform::LatestResult& request, Derive derive, T (JunkCleanupVM::*here)() const,
                              std::function<void(T)> answer);
    platform::LatestResult totalsRequest_;
    platform::LatestResult reviewRequest_;
    platform::LatestResult visibleRequest_;
    qsizetype totalsOnWorkerItems_ = kTotalsOnWorkerItems;
    qsizetype listOnWorkerItems_ = kListOnWorkerItems;
    int pruning_ = 0;

    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    Stage stage_ = Stage::landing;
    JunkLeftNode leftSelection_;
    ItemList items_ = std::make_shared<const std::vector<JunkItem>>();
    QHash<QUuid, int> index_;
    std::optional<QUuid> focusedID_;
    QSet<QUuid> selectedIDs_;
    QHash<QUuid, QSet<QByteArray>> partialSelections_;
    QHash<QUuid, QList<QByteArray>> popoverTargets_;
    QHash<QUuid, std::vector<JunkDetailEntry>> detailCache_;
    QHash<QUuid, std::vector<SimDeviceEntry>> simulatorCache_;
    QHash<QString, qint64> simSizeCache_;
    QSet<QString> simSizingSet_;
    QHash<QString, std::vector<LangAppEntry>> langApps_;
    QHash<QUuid, qint64> sizeCache_;
    QSet<QUuid> parentSizingSet_;
    QSet<QUuid> parentSizedSet_;
    // sizingProgress() walks every item; the sizing dots ask for it on every
    // progress and stage change. Its answer holds until the items or their
    // targets change (a new revision) or another item is sized.
    quint64 sizableRevision_ = 0;
    struct SizingMemo {
        quint64 revision = ~quint64(0);
        qsizetype sized = -1;
        double progress = 1;
    };
    mutable SizingMemo sizingMemo_;
    bool didKickoffLazySizing_ = false;
    bool lazySizingPosted_ = false;
    std::shared_ptr<SizeMemo> parentSizeMemo_ = std::make_shared<SizeMemo>();
    int parentSizeConcurrency_ = 3;
    std::shared_ptr<URLSizeCache> detailURLSizeCache_ = std::make_shared<URLSizeCache>();
    int detailSizeRevision_ = 0;
    QHash<QByteArray, qint64> sizeCacheByPath_;
    // Each target path as its latest listing found it.
    QHash<QByteArray, platform::FileIdentity> identitiesByPath_;
    QSet<QUuid> detailReady_;
    bool rootAuthorized_ = false;
    int scannedCount_ = 0;
    QString currentPath_;
    int progress_ = 0;
    std::shared_ptr<AtomicBool> cancelFlag_ = std::make_shared<AtomicBool>();

    quint64 generation_ = 0;
    bool scanRunning_ = false;
    int detailLoads_ = 0;
    std::shared_ptr<ScanReports> reports_;
    FolderSizer sizer_ = diskUsageFolderSizer();
    EnvironmentProvider environment_ = &JunkScanEnvironment::current;
    JunkJobQueue* lazyQueue_;
    JunkJobQueue* refreshQueue_;
    JunkJobQueue* detailQueue_;
    // Totals, hand-overs, visible lists and prunes.
    QThreadPool pool_;
};

// The rows the detail popover shows for a folder group.
class JunkDetailVM final : public QObject {
    Q_OBJECT
public:
    explicit JunkDetailVM(QObject* parent = nullptr) : QObject(parent) {}
    const std::vector<JunkDetailEntry>& entries() const { return entries_; }
    void setEntries(std::vector<JunkDetailEntry> entries) {
        entries_ = std::move(entries);
        emit entriesChanged();
    }

signals:
    void entriesChanged();

private:
    std::vector<JunkDetailEntry> entries_;
};
