#pragma once

#include "features/installers/InstallerAnalysis.h"
#include "features/installers/InstallerModel.h"
#include "features/installers/InstallerProbes.h"
#include "modules/ApplicationsHubTargets.h"
#include "platform/LatestResult.h"
#include "platform/Process.h"
#include "scan/TWRootChoice.h"
#include "scan/TWScanService.h"
#include "ui/SortKey.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <array>
#include <atomic>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace installers {

// How one scan ended, as the view model reads it. `nodes` turns the scan's
// result into the analysis's entries; it is called on a worker.
struct InstallerScanOutcome {
    bool cancelled = false;
    std::function<std::vector<InstallerScanNode>()> nodes;
};

// What the installers view model asks of the outside world. Tests replace parts.
struct InstallersServices {
    // The folder a root choice stands for (asks the folder access manager:
    // GUI thread). Nothing: no scan.
    std::function<std::optional<QByteArray>(const TWRootChoice&)> rootPath;
    // Run on a worker before each scan.
    std::function<QSet<QString>(const platform::CancelToken&)> installedAppIndex;
    std::function<QSet<QByteArray>()> attachedImagePaths;
    // Starts the walk of root; progress and the outcome arrive on the GUI
    // thread, and are dropped once context is gone.
    using ProgressFn = std::function<void(const TWScanService::ProgressInfo&)>;
    using OutcomeFn = std::function<void(InstallerScanOutcome)>;
    std::function<void(const QByteArray& root, ProgressFn progress, OutcomeFn done, QObject* context)> scan;
    // Posts "TWScanServiceRequestCancel".
    std::function<void()> postCancel;
    // Tells the scan service which paths the review sheet removed.
    std::function<void(const std::vector<QByteArray>& paths)> markDeleted;
    // Sizes of single files (sizing, the duplicate pass, the probe's cap).
    std::function<qint64(const QByteArray& path)> allocatedSize;
    // Resolves links and ".." of a found path; called by the analysis worker
    // only, never on the GUI thread. Empty: the analysis's own resolver.
    std::function<QByteArray(const QByteArray& path)> resolvePath;
    // The archive listings.
    ArchiveListingTool unzip = unzipListing();
    ArchiveListingTool tar = tarListing();
    double probeDeadlineSeconds = 1.5;
    int probeLineLimit = 200;
    qint64 probeSizeCap = 2'000'000'000;

    // The shared scan service with the installers preset, the folder access
    // manager, the application folders, the loop devices and "/usr/bin" tools.
    static InstallersServices standard();
};

// Turns a scan result into the analysis's entries: the plain files whose
// extension names an installer kind, in the result's order.
std::vector<InstallerScanNode> installerScanNodes(const TWScanService::Result& result);

// The model of the installers finder: the scan and its preparation, the
// analysis, the list state (sidebar node, search, order, selection, focus),
// lazy sizes and the archive probe. Everything here runs on the GUI thread;
// the preparation, the analysis, sizes and probes run on workers and come
// back with the run number (or item) they answer, and a stale answer is
// dropped. Workers are stopped and joined before it goes away.
class InstallersVM final : public QObject, public HideResetHubTarget {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    using ProbeCompletion = std::function<void(bool keep)>;
    static constexpr int probeCacheCapacity = 20'000;

    explicit InstallersVM(InstallersServices services = InstallersServices::standard(), QObject* parent = nullptr);
    ~InstallersVM() override;
    InstallersVM(const InstallersVM&) = delete;
    InstallersVM& operator=(const InstallersVM&) = delete;

    // Published state.
    Stage stage() const { return stage_; }
    InstallerLeftNode leftSelection() const { return leftSelection_; }
    const std::optional<TWRootChoice>& rootChoice() const { return rootChoice_; }
    const std::vector<InstallerItem>& items() const { return *items_; }
    std::optional<QUuid> focusedID() const { return focusedID_; }
    const QSet<QUuid>& selectedIDs() const { return selectedIDs_; }
    int focusedIndex() const { return focusedIndex_; }
    const QHash<QUuid, qint64>& sizeCache() const { return sizeCache_; }
    const QSet<QUuid>& sizingSet() const { return sizingSet_; }
    const TWScanService::ProgressInfo& progress() const { return progress_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    const QSet<QUuid>& probingIDs() const { return probingIDs_; }
    // Raised by startScan and cancelScanAndReset; work answers only its own run.
    quint64 runNumber() const { return run_; }
    // Whether the preparation (application index, attached images) is still running.
    bool isPreparing() const { return preparing_; }

    // Writes of the page.
    void setStage(Stage stage);
    void setLeftSelection(InstallerLeftNode node);
    void setRootChoice(const std::optional<TWRootChoice>& choice);
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setFocus(std::optional<QUuid> id, int index);
    void setSelected(const QUuid& id, bool on);
    bool isSelected(const QUuid& id) const { return selectedIDs_.contains(id); }

    // The list.
    std::vector<const InstallerItem*> itemsFor(InstallerLeftNode node) const;
    qint64 bytesFor(InstallerLeftNode node) const;
    // Node, then search, then order; cached until an input changes. A list
    // longer than the worker threshold is filtered and sorted on a worker and
    // swapped in when done (visibleChanged); until then the previous rows
    // stay. A short one is worked out when asked.
    const std::vector<const InstallerItem*>& visibleItems() const;
    // True when visibleItems() answers the latest change (and no pruning of
    // a long list is on its way).
    bool isListSettled() const { return pruning_ == 0 && (visibleValid_ || !isLongList()); }
    static constexpr std::size_t kWorkerListThreshold = 2000;
    void setWorkerListThresholdForTesting(std::size_t items) { workerListThreshold_ = items; }
    int visibleIndexOf(const QUuid& id) const;
    // How many times the visible list was replaced, and whether the last
    // replacement held the very rows of the one before in another order (a
    // new sort): the page then paints its rows again instead of placing them.
    quint64 shownGeneration() const { return shownGeneration_; }
    bool shownOrderOnly() const { return shownOrderOnly_; }
    qint64 selectedBytes() const;
    // The size cache's entry, else the listed size when 0 or more, else the
    // allocated size now.
    qint64 effectiveSize(const InstallerItem& item) const;
    // The row's size text: the size cache's or the listed size, else "…".
    QString sizeText(const InstallerItem& item) const;
    // The visible rows and what they are sized and chosen by, held for
    // another thread: the rows point into `items`, which it keeps alive.
    struct SelectionSnapshot {
        std::shared_ptr<const std::vector<InstallerItem>> items;
        std::vector<const InstallerItem*> rows;
        QSet<QUuid> selected;
        QHash<QUuid, qint64> sizes;
        std::function<qint64(const QByteArray&)> allocatedSize;
        // As effectiveSize(), from the snapshot.
        qint64 sizeOf(const InstallerItem& item) const;
    };
    SelectionSnapshot selectionSnapshot() const;
    bool sizeOrder(const InstallerItem& a, const InstallerItem& b) const;
    bool dateOrder(const InstallerItem& a, const InstallerItem& b) const;
    const InstallerItem* itemByID(const QUuid& id) const;

    // Focus rules.
    void refocusFirstVisible();
    void handleItemsChange();
    void focusFirstIfNone();
    void moveFocusUp();
    void moveFocusDown();
    void toggleFocusedSelection();

    // The scan.
    void startScan();
    void cancelScanAndReset();
    void confirmStartOver();
    void analyzeScanResult(std::vector<InstallerScanNode> nodes, QSet<QString> appNames,
                           QSet<QByteArray> attachedPaths);
    void publishResults(std::vector<InstallerItem> items);
    // A long list's removed items are found and dropped on a worker; the
    // rows stay until then.
    void removeDeletedItems(const QList<QByteArray>& urls);
    // Removes one item (an archive whose listing holds no installer); a
    // long list's goes on a worker, the rows staying until then.
    void removeItem(const QUuid& id);

    // Lazy work of the rows.
    void requestSize(const InstallerItem& item);
    void probeArchive(const InstallerItem& item, ProbeCompletion completion);
    // What a row does when it comes into view: its size, and for an archive
    // the probe, whose "no installer" takes the item out of the list.
    void rowAppeared(const QUuid& id);
    std::optional<bool> cachedProbeAnswer(const QString& key) const;

    // The Applications hub, when the installers card hides: a scan or its
    // preparation stops and the page returns to its start; results stay.
    void stopUnlessShowingResults() override;

    // Tests: wait until the workers are idle (the GUI-thread answers still
    // have to be drained).
    void waitForWorkers();

    // The sidebar totals of the items, in allInstallerLeftNodes order, with
    // what unknown sizes measured when they were counted (a size found later
    // takes its place).
    struct NodeTotals {
        std::array<qint64, allInstallerLeftNodes.size()> bytes{};
        QHash<QUuid, qint64> measured;
    };
    static NodeTotals totalsOf(const std::vector<InstallerItem>& items, const QHash<QUuid, qint64>& sizes,
                               const std::function<qint64(const QByteArray&)>& allocatedSize);

signals:
    void stageChanged();
    void leftSelectionChanged();
    void rootChoiceChanged();
    void itemsChanged();
    void focusChanged();
    void selectionChanged();
    void sizesChanged();
    void progressChanged();
    void queryChanged();
    void sortChanged();
    // A list worked out on a worker replaced visibleItems().
    void visibleChanged();

private:
    using ItemsSnapshot = std::shared_ptr<const std::vector<InstallerItem>>;
    // What decides the visible list, for a worker: the items are an immutable
    // snapshot (every change of the items makes a new one), the sizes an
    // implicitly shared copy.
    struct ListQuery {
        ItemsSnapshot items;
        QHash<QUuid, qint64> sizes;
        InstallerLeftNode node = InstallerLeftNode::all;
        QString query;
        SortKey sortKey = SortKey::size;
        bool ascending = false;
        std::function<qint64(const QByteArray&)> allocatedSize;
        QSet<QUuid> selected;
        quint64 selectionVersion = 0;
        quint64 sizesVersion = 0;
    };
    // The rows point into `items`, which they keep alive.
    struct Shown {
        ItemsSnapshot items;
        std::vector<const InstallerItem*> rows;
        QHash<QUuid, int> index;
        // The filter it answers: with the same items, the same rows.
        InstallerLeftNode node = InstallerLeftNode::all;
        QString query;
        // The bytes of the selected rows, for the selection of the query.
        qint64 selectedBytes = 0;
        quint64 selectionVersion = 0;
        quint64 sizesVersion = 0;
    };
    // The items left after a removal, worked out on a worker.
    struct Pruned {
        ItemsSnapshot from;
        ItemsSnapshot kept;
        QHash<QUuid, int> index;
        NodeTotals totals;
        quint64 sizesVersion = 0;
        QList<QUuid> removed;
        // The selection without the removed items, worked out on the worker
        // from the selection it started with; used only if that is still it.
        bool followsSelection = false;
        QSet<QUuid> selectedFrom;
        QSet<QUuid> selectedKept;
    };
    static Shown shownOf(const ListQuery& q);
    ListQuery listQuery() const;
    bool isLongList() const { return items_->size() > workerListThreshold_; }
    void setItems(std::vector<InstallerItem> items, NodeTotals totals);
    void setItems(ItemsSnapshot items, QHash<QUuid, int> index, NodeTotals totals);
    void publish(std::vector<InstallerItem> items, NodeTotals totals);
    void publish(ItemsSnapshot items, QHash<QUuid, int> index, NodeTotals totals);
    void requestPrune(QList<QByteArray> urls);
    void applyPruned(Pruned pruned, const QList<QByteArray>& urls);
    void afterPrune(bool removedAny);
    // Items taken out one by one (archives without installers): a long
    // list's copy without them is made on a worker and swapped in.
    void requestRemoval();
    void applyRemoval(Pruned pruned, const QSet<QUuid>& ids);
    void subtractFromTotals(const InstallerItem& gone, NodeTotals& totals) const;
    // The size an item is counted with in the totals.
    qint64 countedSize(const InstallerItem& item) const;
    // A change of the selection other than one row's.
    void selectionTouched() {
        ++selectionVersion_;
        selectedBytes_.reset();
    }
    void requestShown();
    void applyShown(Shown shown);

    void invalidateVisible();
    quint64 raiseRun();
    void setProgress(const TWScanService::ProgressInfo& progress);
    // The analysis on a worker; nodes are read there too.
    void analyze(std::function<std::vector<InstallerScanNode>()> nodes, QSet<QString> appNames,
                 QSet<QByteArray> attachedPaths);
    void startWalk(quint64 run, const QByteArray& root, QSet<QString> appNames, QSet<QByteArray> attached);
    // Sizes measured on the sizing pool, taken in together on the next turn.
    void applySizeAnswers();
    void finishProbe(const QUuid& id, const QString& key, ArchiveListingAnswer answer, const ProbeCompletion& completion);

    InstallersServices services_;
    QThreadPool workers_;
    QThreadPool sizingPool_;
    QThreadPool probeQueue_;
    platform::CancelToken stopToken_;

    Stage stage_ = Stage::landing;
    InstallerLeftNode leftSelection_ = InstallerLeftNode::all;
    std::optional<TWRootChoice> rootChoice_ = TWRootChoice::home();
    ItemsSnapshot items_ = std::make_shared<const std::vector<InstallerItem>>();
    QHash<QUuid, int> itemIndex_;
    std::optional<QUuid> focusedID_;
    QSet<QUuid> selectedIDs_;
    int focusedIndex_ = 0;
    QHash<QUuid, qint64> sizeCache_;
    quint64 sizesVersion_ = 0;
    NodeTotals totals_;
    quint64 selectionVersion_ = 0;
    mutable std::optional<qint64> selectedBytes_;
    // Prunings of a long list on their way.
    int pruning_ = 0;
    QSet<QUuid> removingIDs_;  // waiting for the next removal on a worker
    bool removingOnWorker_ = false;
    QSet<QUuid> sizingSet_;
    struct SizeAnswer {
        QUuid id;
        qint64 size = 0;
    };
    std::vector<SizeAnswer> sizeAnswers_;
    bool sizeAnswersQueued_ = false;
    TWScanService::ProgressInfo progress_;
    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    QSet<QUuid> probingIDs_;
    QCache<QString, bool> archiveProbeCache_;

    quint64 run_ = 0;
    // The current run for workers, which may not read run_.
    std::shared_ptr<std::atomic<quint64>> liveRun_ = std::make_shared<std::atomic<quint64>>(0);
    bool preparing_ = false;
    bool walking_ = false;
    mutable bool visibleValid_ = false;
    mutable Shown shown_;
    mutable quint64 shownGeneration_ = 0;
    mutable bool shownOrderOnly_ = false;
    void replaceShown(Shown shown) const;
    // Requests for the visible list; a short list computed at once makes
    // answers still on their way stale.
    mutable platform::LatestResult shownRequest_;
    std::size_t workerListThreshold_ = kWorkerListThreshold;
    bool refreshQueued_ = false;
    // The next list swapped in moves the focus to its first row.
    bool focusFirstShown_ = false;
    mutable QThreadPool listPool_;
};

// Runs the page's change rules: a change of the search, the order or the
// node refocuses the first visible item; a change of the items first sends a
// node whose total fell to 0 back to "all".
class InstallersChangeHandlers final : public QObject {
    Q_OBJECT
public:
    explicit InstallersChangeHandlers(InstallersVM* vm, QObject* parent = nullptr);
};

}  // namespace installers
