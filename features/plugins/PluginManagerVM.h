#pragma once

#include "deletion/DeletionSheetViewModel.h"
#include "features/plugins/PluginModel.h"
#include "modules/ApplicationsHubTargets.h"
#include "platform/LatestResult.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

// What the review sheet gets to remove: the selected removable plug-ins in
// list order, those inside another of them left out, each with its size.
// Made from copies, so the sheet's rows can be made on its worker.
class PluginDeletionTargets final {
public:
    PluginDeletionTargets(QList<PluginItem> plugins, QSet<QUuid> selected, QHash<QUuid, qint64> sizes)
        : plugins_(std::move(plugins)), selected_(std::move(selected)), sizes_(std::move(sizes)) {}
    // At most this many targets: it chooses where the sheet's list is made.
    qsizetype size() const { return selected_.size(); }
    // Any thread.
    QList<DeletionSheetViewModel::DeletionItemInit> inits() const;

private:
    QList<PluginItem> plugins_;
    QSet<QUuid> selected_;
    QHash<QUuid, qint64> sizes_;
};

QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const PluginDeletionTargets& targets);

// What a plug-in scan asks of the outside world. Tests replace parts.
struct PluginScanServices {
    // The home folder to scan (on the scan's thread): the folder-access
    // manager's answer for the home, else the home of platform::Roots.
    std::function<QByteArray()> resolveHome;
    // The scanner runs (on the scan's thread); collectPlugins in the app.
    std::function<std::vector<PluginItem>(const QByteArray& home, std::function<bool()> isCancelled,
                                          std::function<void(const QByteArray& url)> onBuilt)>
        collect;
    // Bytes on disk of one plug-in (on a sizing thread): a folder through
    // "du", a file or link by its allocated size, 0 when nothing is there.
    std::function<qint64(const QByteArray& path, const platform::CancelToken& cancel)> measureSize;
    // Whether something (a link included) is still at the path (on a worker).
    std::function<bool(const QByteArray& path)> exists;

    static PluginScanServices standard();
};

// The view model of the plug-ins manager, kept by the main window for its
// whole life. Published state is read and written on the GUI thread; scans,
// sizing and existence checks run on the model's own pools and come back
// with a queued call that names the scan or sizing pass it answers, so an
// answer of a superseded scan or pass does nothing. All workers are stopped
// and joined before the model goes away.
class PluginManagerVM final : public QObject, public HideResetHubTarget {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty, cancelled };

    static constexpr double kExistenceInterval = 300;
    static constexpr int kSizingThreads = 2;
    static constexpr std::size_t kSizesPerTurn = 4096;
    // Folders known to be heavy; the walks do not skip them (kept for reference).
    static const QStringList& heavyAppSupportPrefixes();
    static const QStringList& heavyContainerPathFragments();

    explicit PluginManagerVM(PluginScanServices services = PluginScanServices::standard(), QObject* parent = nullptr);
    ~PluginManagerVM() override;
    PluginManagerVM(const PluginManagerVM&) = delete;
    PluginManagerVM& operator=(const PluginManagerVM&) = delete;

    // ---- published state
    Stage stage() const { return stage_; }
    PluginLeftNode leftSelection() const { return leftSelection_; }
    const QList<PluginItem>& plugins() const { return plugins_; }
    std::optional<QUuid> focusedPluginID() const { return focusedPluginID_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    const QSet<QUuid>& selectedPluginIDs() const { return selectedPluginIDs_; }
    const QHash<QUuid, qint64>& sizeCache() const { return sizeCache_; }
    int lazyTotalItems() const { return lazyTotalItems_; }
    int lazyFinishedItems() const { return lazyFinishedItems_; }
    bool allLazyFinished() const { return allLazyFinished_; }
    double scanPercent() const { return scanPercent_; }
    const QString& currentPath() const { return currentPath_; }
    int scannedCount() const { return scannedCount_; }
    bool cancelRequested() const { return cancelRequested_; }

    void setLeftSelection(PluginLeftNode node);
    void setFocusedPluginID(std::optional<QUuid> id);
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setSelectedPluginIDs(const QSet<QUuid>& ids);
    // Setting it to true stops the running scan at its next test.
    void setCancelRequested(bool requested);
    // The docked card hid: a scan that has not produced results is cancelled
    // (the request is raised unless the stage is results); results stay.
    void stopUnlessShowingResults() override;

    // ---- scan
    // Starts a scan unless one runs and force is false. A forced start stops
    // the running scan, which then publishes nothing.
    void startScan(bool force);
    // The 300-second check: drops plug-ins that are no longer on disk. Only
    // in the results stage.
    void refreshExistence();

    // ---- list
    static qint64 effectiveSize(const PluginItem& item, const QHash<QUuid, qint64>& sizeCache);
    qint64 effectiveSize(const PluginItem& item) const { return effectiveSize(item, sizeCache_); }
    static bool isRemovable(const PluginItem& item) { return item.isOrphan && !item.isSystem; }
    // The selected removable plug-ins in list order, those inside another
    // of them left out.
    QList<const PluginItem*> selectedRemovableOutermost() const;
    QList<PluginItem> nodePlugins() const;
    int count(PluginLeftNode node) const;
    QList<PluginItem> visiblePlugins() const;
    // The rows the page shows: visiblePlugins() as of the last change. A
    // long list is filtered and sorted on a worker and swapped in when done
    // (shownChanged); a short one at once.
    const QList<PluginItem>& shownPlugins() const { return shown_.items; }
    // The row of a plug-in in shownPlugins(), -1 when it is not shown.
    int shownRow(const QUuid& id) const { return shown_.rows.value(id, -1); }
    // True when shownPlugins() answers the latest change.
    bool isListSettled() const {
        return shownFor_ == shownRequest_.newest() && pendingRemovals_ == 0 && areTotalsSettled();
    }
    // False while a long selection is still counted on the worker.
    bool areTotalsSettled() const { return totalsFor_ == totalsRequest_.newest(); }
    // Lists longer than this are filtered and sorted off the GUI thread.
    static constexpr qsizetype kWorkerListThreshold = 2000;
    void setWorkerListThresholdForTesting(qsizetype items) { workerListThreshold_ = items; }
    double sizingPercent() const;
    bool isSizing() const;
    bool dateOrdered(const PluginItem& a, const PluginItem& b) const;
    bool sizeOrdered(const PluginItem& a, const PluginItem& b) const;
    // A selected plug-in inside another selected one goes with it: it is
    // neither counted nor handed to the sheet on its own. Kept as running
    // totals: a tick or a size moves them by what it changed.
    int selectedRemovableCount() const { return selectedTotals_.count; }
    qint64 selectedRemovableBytes() const { return selectedTotals_.bytes; }
    QList<DeletionSheetViewModel::DeletionItemInit> deletionItems() const;
    PluginDeletionTargets deletionTargets() const { return {plugins_, selectedPluginIDs_, sizeCache_}; }
    // The selected removable plug-ins of a list, outermost only, in its
    // order (any thread).
    static QList<const PluginItem*> outermostSelected(const QList<PluginItem>& plugins, const QSet<QUuid>& selected);
    static QList<DeletionSheetViewModel::DeletionItemInit> deletionItemsOf(const QList<const PluginItem*>& outermost,
                                                                          const QHash<QUuid, qint64>& sizes);
    // Takes out the plug-ins whose files the review sheet removed (paths as
    // bytes; compared with links resolved on both sides).
    void removeDeleted(const QList<QByteArray>& urls);
    // Toggles a removable plug-in's check mark; others are left alone.
    void toggleSelection(const QUuid& id);
    const PluginItem* plugin(const QUuid& id) const;

    // What decides the visible list, copied for a worker.
    struct ListQuery {
        QList<PluginItem> plugins;
        QHash<QUuid, qint64> sizes;
        PluginLeftNode node = PluginLeftNode::all;
        QString query;
        SortKey sortKey = SortKey::size;
        bool ascending = false;
        bool allSized = false;
    };
    ListQuery listQuery() const;
    static QList<PluginItem> visibleOf(const ListQuery& q);
    struct Shown {
        QList<PluginItem> items;
        QHash<QUuid, int> rows;
    };
    static Shown shownOf(const ListQuery& q);

    // Made once per list (on a worker for a long one) and replaced with it:
    // the row of each plug-in, which removable plug-ins lie inside which
    // (by the paths as listed), and how many plug-ins each node shows.
    struct ListIndex {
        QHash<QUuid, qsizetype> rows;
        QHash<QUuid, QList<QUuid>> inside;  // removable → the removable ones it lies in
        QHash<QUuid, QList<QUuid>> holds;   // removable → the removable ones that lie in it
        std::array<int, allPluginLeftNodes.size()> counts{};
    };
    static ListIndex indexOf(const QList<PluginItem>& plugins);
    struct Totals {
        int count = 0;
        qint64 bytes = 0;
    };
    // selectedRemovableCount() and selectedRemovableBytes() of a copied state.
    static Totals totalsOf(const QList<PluginItem>& plugins, const ListIndex& index, const QSet<QUuid>& selected,
                           const QHash<QUuid, qint64>& sizes);

    // Stable, by name, localized and case-insensitive, A to Z.
    static void sortPluginsByName(std::vector<PluginItem>& items);
    static void sortPluginsByName(QList<PluginItem>& items);

signals:
    void stageChanged();
    void progressChanged();
    // The plug-ins, the node, the search or the order changed (also when the
    // last size of a sizing pass arrives: size order starts then).
    void listChanged();
    void selectionChanged();
    void focusChanged();
    // A size arrived or a sizing pass started: size texts and totals change.
    void sizingChanged();
    void leftSelectionChanged();
    void queryChanged();
    void sortChanged();
    // shownPlugins() was replaced.
    void shownChanged();
    // The worker's count of a long selection landed.
    void selectionTotalsChanged();

private:
    struct ScanRun {
        quint64 generation = 0;
        std::atomic<bool> cancelled{false};
    };

    void setStage(Stage stage);
    void advanceScanProgress(const QString& path, int items);
    void finishRun(const std::shared_ptr<ScanRun>& run, QList<PluginItem> items, ListIndex index, bool cancelled);
    void finishCancelledScan();
    void publishScanResults(QList<PluginItem> items, ListIndex index);
    void stopSizing();
    void startLazySizing(const QList<PluginItem>& items);
    void recordMeasuredSize(quint64 pass, const QUuid& id, qint64 size);
    void startExistenceTimer();
    void removeMissingPlugins(const QSet<QUuid>& missing, quint64 listVersion);
    void removeIds(const QSet<QUuid>& ids);
    static QSet<QUuid> deletedIds(const QList<PluginItem>& plugins, const QList<QByteArray>& urls);
    // Whether a selected plug-in counts toward the totals: removable and
    // inside no selected removable one.
    static bool countsIn(const QList<PluginItem>& plugins, const ListIndex& index, const QSet<QUuid>& selected,
                         const QUuid& id);
    // What id and the plug-ins inside it add to the totals now.
    Totals shareOf(const QUuid& id) const;
    void reindex();
    void setTotals(Totals totals);
    // A long list's removal, all made on a worker: the ids that go, and the
    // plug-ins, selection, sizes, index and totals without them.
    struct Removal {
        QSet<QUuid> ids;
        QList<PluginItem> kept;
        QSet<QUuid> selected;
        QHash<QUuid, qint64> sizes;
        ListIndex index;
        Totals totals;
    };
    using IdsOf = std::function<QSet<QUuid>(const QList<PluginItem>&)>;
    static Removal removalOf(const QList<PluginItem>& plugins, const QSet<QUuid>& ids, QSet<QUuid> selected,
                             QHash<QUuid, qint64> sizes);
    // Removes what idsOf picks from the list on a worker and swaps the result
    // in. Sizes that arrive meanwhile wait for it; a change of the selection
    // or the list it did not see makes it run again over what is there now.
    // refocus: the focus moves as after a deletion (else it stays, unless
    // nothing is left).
    void pruneOnWorker(IdsOf idsOf, bool refocus);
    void applyRemovalState(Removal removal, bool refocus);
    // The focus once a removal is in: the first shown plug-in, or none.
    void focusAfterRemoval();
    void applyRemoval(const QSet<QUuid>& ids);
    void refreshShown();
    void applyShown(quint64 request, Shown shown);
    void applySizes(std::vector<std::tuple<quint64, QUuid, qint64>> sizes);

    PluginScanServices services_;
    Stage stage_ = Stage::landing;
    PluginLeftNode leftSelection_ = PluginLeftNode::all;
    QList<PluginItem> plugins_;
    std::optional<QUuid> focusedPluginID_;
    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    QSet<QUuid> selectedPluginIDs_;
    QHash<QUuid, qint64> sizeCache_;
    // Of plugins_; shared with the workers that count a selection.
    std::shared_ptr<const ListIndex> index_ = std::make_shared<const ListIndex>();
    Totals selectedTotals_;
    platform::LatestResult totalsRequest_;
    quint64 totalsFor_ = 0;
    // Bumped by every change of the selection: a removal made on a worker is
    // taken only when neither it nor the list moved meanwhile.
    quint64 selectionVersion_ = 0;
    int lazyTotalItems_ = 0;
    int lazyFinishedItems_ = 0;
    bool allLazyFinished_ = false;
    double scanPercent_ = 0;
    QString currentPath_;
    int scannedCount_ = 0;
    bool cancelRequested_ = false;

    quint64 generation_ = 0;
    std::shared_ptr<ScanRun> run_;  // the scan whose answers count
    quint64 sizingPass_ = 0;
    platform::CancelToken sizingCancel_;
    quint64 listVersion_ = 0;  // bumped whenever plugins_ is replaced or shrinks
    platform::Cancellable existenceTimer_;
    Shown shown_;
    platform::LatestResult shownRequest_;
    quint64 shownFor_ = 0;
    qsizetype workerListThreshold_ = kWorkerListThreshold;
    bool focusFirstShown_ = false;  // the next shown list moves the focus to its first row
    int pendingRemovals_ = 0;  // removals on the worker, not landed yet
    std::vector<std::tuple<quint64, QUuid, qint64>> heldSizes_;  // sizes waiting for a removal
    // Own pools: scans (each waits for its scanner threads) and existence
    // checks; sizing, at most two at a time. Nothing waits on the global pool.
    QThreadPool scanPool_;
    QThreadPool lazyQueue_;
    QThreadPool listPool_;
};
