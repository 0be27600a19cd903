#pragma once

// The space analyzer's view model: the run (access checks, scan, the size
// tree built off the GUI thread, publication), the focus and the lists that
// follow the chart, the hover pipeline, the selection and the bookkeeping
// after a deletion. Everything here lives on the GUI thread; runs end by a
// generation number (scanEpoch), hover requests by another (hoverEpoch).

#include "deletion/DeletionSheetViewModel.h"
#include "features/space/HoverCoordinator.h"
#include "features/space/SizeTree.h"
#include "features/space/SpaceScanBackend.h"
#include "features/space/SunburstLayout.h"
#include "modules/FileToolControl.h"
#include "platform/FilesInUse.h"
#include "scan/TWRootChoice.h"
#include "scan/TWScanService.h"
#include "ui/DeletedPaths.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SpaceAnalyzerVM final : public QObject, public FileToolControl {
    Q_OBJECT
public:
    using SizeTree = space::SizeTree;
    using ChartNode = space::ChartNode;
    using NodeIndex = std::uint32_t;
    using Progress = TWScanService::ProgressInfo;
    static constexpr NodeIndex kNoNode = space::kNoNode;

    enum class Stage { landing, scanning, building, results };

    // One item handed towards the deletion sheet.
    struct DeletableEntry {
        QUuid id;
        QByteArray url;  // the item's path, as bytes
        QString name;
        QByteArray path;  // the folder that holds it
        qint64 size = 0;
        // Device and inode as the scan read them; none: not known.
        std::optional<platform::FileIdentity> identity;
        bool operator==(const DeletableEntry&) const = default;
    };

    // Runs a step of the tree build away from the GUI thread (a thread pool
    // by default; tests may run it in place).
    using BackgroundRunner = std::function<void(std::function<void()>)>;

    explicit SpaceAnalyzerVM(std::shared_ptr<space::SpaceScanBackend> backend = space::SpaceScanBackend::standard(),
                             QObject* parent = nullptr);
    ~SpaceAnalyzerVM() override;

    void setBackgroundRunner(BackgroundRunner runner) { runner_ = std::move(runner); }
    space::SpaceScanBackend& backend() const { return *backend_; }

    // --- run --------------------------------------------------------------
    Stage stage() const { return stage_; }
    // What the last scan could not read and left out, for a person ("2
    // folders could not be read and are left out: ~/a, ~/b"); empty when it
    // read everything.
    const QString& skippedFolders() const { return skipped_; }
    static QString skippedFoldersText(qint64 count, const QList<QByteArray>& paths, const QString& home);
    const std::optional<TWRootChoice>& rootChoice() const { return rootChoice_; }
    void setRootChoice(std::optional<TWRootChoice> choice);
    const Progress& progress() const { return progress_; }
    double buildingProgress() const { return buildingProgress_; }
    bool userCancelled() const { return userCancelled_; }
    quint64 scanEpoch() const { return scanEpoch_; }
    const std::optional<QString>& currentRootURL() const { return currentRootURL_; }

    // The root URL of a choice (asks for access, as TWRootChoice::url does).
    // Tests replace it.
    std::function<std::optional<QString>(const TWRootChoice&)> rootURLOf = [](const TWRootChoice& c) { return c.url(); };

    void startScan();
    void reset();
    // The chart's size and geometry: the next tree comes with the chart's
    // first layout made on the worker that builds it, and with its rings
    // painted there too when the pixel ratio is given.
    void setChartSize(double width, double height, const space::SunburstGeometry& geometry,
                      double devicePixelRatio = 0);
    // What the chart was last said to be (its layout and rings left empty).
    const std::optional<space::PreparedLayout>& chartRequest() const { return chartRequest_; }
    // What the last published tree came with for the chart (once).
    std::shared_ptr<const space::PreparedLayout> takePreparedLayout() { return std::move(preparedLayout_); }

    // The Files hub stops a run whose card hides before it shows results.
    FileToolStage fileToolStage() const override;
    void stopForHiddenCard() override { reset(); }
    double overallProgress() const;
    // The bar's value: never moves back during a run.
    double displayedProgress();

    // --- what a run published ---------------------------------------------
    // The last published tree (focus, lists, selection and deletion work on
    // it) and the tree the screen draws (cleared when a run starts).
    const std::shared_ptr<SizeTree>& scanTreeFull() const { return fullTree_; }
    const std::shared_ptr<SizeTree>& treeRoot() const { return treeRoot_; }
    std::optional<double> usedFraction() const { return usedFraction_; }
    std::optional<double> scanUsedFractionFull() const { return usedFractionFull_; }
    // The root of the scan result whose tree is published; nothing before.
    const std::optional<QByteArray>& scanResultRoot() const { return resultRoot_; }
    bool hasScanResult() const { return resultRoot_.has_value(); }

    // --- focus, lists and hover -------------------------------------------
    const std::optional<QUuid>& focusedID() const { return focusedID_; }
    const std::optional<QUuid>& hoveredIDRaw() const { return hoveredIDRaw_; }
    void setHoveredIDRaw(std::optional<QUuid> id);
    const std::optional<QUuid>& debouncedHoverID() const { return debouncedHoverID_; }
    quint64 hoverEpoch() const { return hoverEpoch_; }
    const std::optional<QUuid>& breadcrumbTargetID() const { return breadcrumbTargetID_; }
    const std::optional<QString>& breadcrumbTail() const { return breadcrumbTail_; }
    int listLimit() const { return listLimit_; }
    void setListLimit(int limit);
    static constexpr int listStep = 200;
    static constexpr int listHardCap = 5000;
    static constexpr int hoverCap = 400;
    static constexpr int cacheLimit = 128;
    const std::optional<std::vector<NodeIndex>>& specialList() const { return specialList_; }
    const std::optional<QString>& specialTitle() const { return specialTitle_; }
    space::HoverCoordinator& hoverCoordinator() const { return *arcStableCo_; }

    NodeIndex focusedNode() const;
    NodeIndex hoveredOrFocusedNode() const;
    std::vector<NodeIndex> visibleList(NodeIndex node) const;
    int listCount(NodeIndex node) const;
    // What the list pane shows: the special list, else the visible list of
    // the hovered or focused folder.
    std::vector<NodeIndex> listItems() const;
    // "Show More": min(listLimit + listStep, listCount).
    void showMore();

    void rebuildList(std::optional<QUuid> id = std::nullopt);
    void rebuildFocusedList();
    void touchChildrenCache(const QUuid& id);
    const std::deque<QUuid>& cacheOrder() const { return cacheOrder_; }
    bool isCached(const QUuid& id) const { return childrenCache_.contains(id); }
    void focusFromChart(const ChartNode& node);
    // The Others list of a folder: the members the chart grouped when it
    // names them, else the children below half a degree of the folder.
    void showOthers(NodeIndex parent, const std::vector<NodeIndex>* members = nullptr);
    void settleHover(std::optional<QUuid> id, quint64 epoch);
    void applyStableHover(const QUuid& id);
    void clearHover();
    // Breadcrumb and row clicks: focus a folder (the root clears the focus).
    void focusListNode(NodeIndex node);
    void focusRoot();

    QString rootDisplayName() const;
    // Where the node lies: the result's root joined with its path below it.
    std::optional<QByteArray> nodeFileURL(NodeIndex node) const;
    QColor nodeDotColor(NodeIndex node, const QHash<QUuid, QColor>& colorMap, const QColor& secondary) const;
    // Children of P whose share is below half a degree, at most 200.
    std::vector<NodeIndex> smallItems(NodeIndex parent) const;

    // --- selection and deletion -------------------------------------------
    const QSet<NodeIndex>& selection() const { return selection_; }
    qint64 selectedBytes() const { return selectedBytes_; }
    qint64 coverageBytes(NodeIndex node) const { return coverage_.value(node, 0); }
    // 0 unchecked, 1 checked, 2 mixed.
    int selectionState(NodeIndex node) const;
    void setSelected(bool selected, NodeIndex node);
    void addToSelection(NodeIndex node);
    void clearSelection();
    void deselectAllShown();
    void selectAllVisible();
    // Whether the deletability guard allowed the node. The guard reads the
    // disk (a slow or hung mount can stall it), so it is asked on a worker:
    // until its answer is in, a node counts as not deletable and is queued
    // for a check; deletabilityChanged() tells when answers arrive.
    bool isDeletable(NodeIndex node) const;
    bool isDeletabilityKnown(NodeIndex node) const { return deletableCache_.contains(node); }
    // A file the person is still using (a download in progress, a file
    // another process writes to), as the guard's worker found it.
    platform::FilesInUse::Use inUseOf(NodeIndex node) const {
        return inUseCache_.value(node, platform::FilesInUse::Use::none);
    }
    // Why a node that may not be deleted cannot be ticked.
    QString notDeletableReason(NodeIndex node) const;
    std::optional<DeletableEntry> deletableEntry(NodeIndex node) const;
    // The header's state over the deletable shown items: 0 none, 1 partial, 2 all.
    int selectionMenuState() const;
    // The sheet's items: one per selected node that may be deleted, largest first.
    QList<DeletionSheetViewModel::DeletionItemInit> deletionItems() const;
    // After the sheet finished: sizes of the removed items subtracted, then
    // afterDeletion. Harmless to repeat with the same URLs.
    void applyFinishedDeletion(const QList<FileURL>& doneURLs);
    void afterDeletion(const QList<FileURL>& urls);
    void pruneDeletedFromList(const QList<FileURL>& urls);

signals:
    void stageChanged();
    void progressChanged();
    void treeChanged();
    void focusChanged();
    void listChanged();
    void breadcrumbChanged();
    void selectionChanged();
    // A deletion changed sizes in the tree.
    void sizesChanged();
    // Guard answers arrived: checkboxes and the header's state may change.
    void deletabilityChanged();

private:
    void setStage(Stage stage);
    bool isCurrent(quint64 epoch) const { return scanEpoch_ == epoch && !userCancelled_; }
    void runScanTask(quint64 epoch, QString root);
    void performScan(quint64 epoch, QString root);
    void runScanSync(quint64 epoch, QString root);
    void scanFinished(quint64 epoch, space::SpaceScanBackend::Completion completion);
    void buildTree(quint64 epoch, space::SpaceScanBackend::Completion completion);
    void publish(quint64 epoch, QByteArray root, QByteArray resolvedRoot,
                 std::shared_ptr<const space::SizeEntrySource> entries, std::shared_ptr<SizeTree> tree,
                 std::optional<double> usedFraction, std::shared_ptr<const space::PreparedLayout> prepared);
    void applyFullTree();
    void onProgress(quint64 epoch, const Progress& report);
    void watchdog(quint64 epoch);
    std::vector<NodeIndex> itemsOf(NodeIndex node) const;
    void storeList(NodeIndex node, std::vector<NodeIndex> items);
    void removeFromSelection(NodeIndex node);
    void addCoverage(NodeIndex node, qint64 delta);
    QByteArray urlOf(NodeIndex node) const;
    // Whether a finished deletion removed the node (by the paths the tree holds).
    bool isRemoved(const ui::DeletedPaths& removed, NodeIndex node) const;
    void clearShownState();
    // Guard checks: queued on the GUI thread, sent to a worker in one batch
    // per turn, answers stored on the GUI thread if their generation is live.
    void requestDeletability(NodeIndex node) const;
    void sendDeletabilityChecks();
    void storeDeletability(quint64 generation, NodeIndex node, bool ok, platform::FilesInUse::Use use);
    void dropDeletability();

    std::shared_ptr<space::SpaceScanBackend> backend_;
    BackgroundRunner runner_;
    // The live generation, read by the tree build on its worker.
    std::shared_ptr<std::atomic<quint64>> liveEpoch_;

    Stage stage_ = Stage::landing;
    QString skipped_;
    std::optional<TWRootChoice> rootChoice_ = TWRootChoice::home();
    Progress progress_;
    std::optional<QByteArray> resultRoot_;
    QByteArray resultResolvedRoot_;  // resultRoot_ with links resolved, by the tree build's worker
    std::shared_ptr<const space::SizeEntrySource> resultEntries_;
    std::shared_ptr<SizeTree> fullTree_;
    std::optional<space::PreparedLayout> chartRequest_;  // size, geometry and pixel ratio only
    std::shared_ptr<const space::PreparedLayout> preparedLayout_;
    std::optional<double> usedFractionFull_;
    std::shared_ptr<SizeTree> treeRoot_;
    std::optional<double> usedFraction_;
    std::optional<QUuid> focusedID_;
    std::optional<QUuid> hoveredIDRaw_;
    std::optional<QUuid> debouncedHoverID_;
    quint64 hoverEpoch_ = 1;
    std::optional<QUuid> breadcrumbTargetID_;
    std::optional<QString> breadcrumbTail_;
    int listLimit_ = 200;
    std::optional<std::vector<NodeIndex>> specialList_;
    std::optional<QString> specialTitle_;
    bool userCancelled_ = false;
    std::optional<QString> currentRootURL_;
    quint64 scanEpoch_ = 0;
    double buildingProgress_ = 0;
    double overallProgressMax_ = 0;
    QHash<QUuid, std::vector<NodeIndex>> childrenCache_;
    std::deque<QUuid> cacheOrder_;
    space::HoverCoordinator* arcStableCo_;
    qint64 selectedBytes_ = 0;
    QSet<NodeIndex> selection_;
    QHash<NodeIndex, qint64> coverage_;
    QHash<NodeIndex, bool> deletableCache_;
    QHash<NodeIndex, platform::FilesInUse::Use> inUseCache_;
    // Asked of a worker or queued for one, not answered yet.
    mutable QSet<NodeIndex> deletablePending_;
    mutable std::vector<NodeIndex> deletableQueue_;
    mutable bool deletableSendPosted_ = false;
    // Left out of a ticked folder's re-tick because the guard had not
    // answered yet: ticked when it says yes.
    QSet<NodeIndex> retickPending_;
    bool deletableEmitPosted_ = false;
    // The generation of the answers: a new tree, a reset or a deletion moves it.
    std::shared_ptr<std::atomic<quint64>> deletableEpoch_;
};
