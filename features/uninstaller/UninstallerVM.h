#pragma once

#include "catalog/InstalledApps.h"
#include "catalog/ResidueCollector.h"
#include "catalog/ResidueRules.h"
#include "deletion/DeletionSheetViewModel.h"
#include "modules/ApplicationsHubTargets.h"
#include "platform/LatestResult.h"
#include "platform/Process.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

// The one view model of the application uninstaller: the installed
// applications of the last scan, the stage, the sidebar node, search and
// sort, the selection of applications and related files, the per-application
// caches of sizes and related files, and the ignore list. GUI thread only;
// the enumeration, the lazy sizing (two applications at a time) and the
// on-demand details run on worker threads and come back as queued calls that
// name the pass they belong to: a result of an older pass is dropped.
class UninstallerVM final : public QObject, public UninstallerHubTarget {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };

    explicit UninstallerVM(QObject* parent = nullptr);
    ~UninstallerVM() override;
    UninstallerVM(const UninstallerVM&) = delete;
    UninstallerVM& operator=(const UninstallerVM&) = delete;

    static QString ignoreKey() { return QStringLiteral("settings.ignore.uninstaller"); }
    static QString ignoreSystemAppsKey() { return QStringLiteral("settings.ignore.uninstaller.ignoreSystemApps"); }

    // --- state ---------------------------------------------------------------
    Stage stage() const { return stage_; }
    UninstallLeftNode leftSelection() const { return leftSelection_; }
    void setLeftSelection(UninstallLeftNode node);
    const std::vector<UninstallAppItem>& apps() const { return *apps_; }
    std::optional<QUuid> focusedAppID() const { return focusedAppID_; }
    void setFocusedAppID(std::optional<QUuid> id);
    const QSet<QUuid>& selectedAppIDs() const { return selectedAppIDs_; }
    const QSet<QByteArray>& selectedRelatedURLs() const { return selectedRelatedURLs_; }
    const QHash<QUuid, qint64>& sizeCache() const { return sizeCache_; }
    const QHash<QUuid, UnsupportedInfo>& unsupportedCache() const { return unsupportedCache_; }
    const QHash<QUuid, std::vector<UninstallRelatedFile>>& relatedCache() const { return relatedCache_; }
    bool allowLazyCompute() const { return allowLazyCompute_; }
    void setAllowLazyCompute(bool allow);
    int lazyTotalApps() const { return lazyTotalApps_; }
    int lazyFinishedApps() const { return lazyFinishedApps_; }
    bool allLazyFinished() const { return allLazyFinished_; }
    int scannedCount() const { return scannedCount_; }
    QString currentPath() const { return currentPath_; }
    double scanPercent() const { return scanPercent_; }
    QString query() const { return query_; }
    void setQuery(const QString& query);
    SortKey sortKey() const { return sortKey_; }
    void setSortKey(SortKey key);
    bool isAscending() const { return isAscending_; }
    void setAscending(bool ascending);
    bool hasRootAccess() const { return hasRootAccess_; }
    // The app-group setting, default true; read on any thread.
    static bool ignoreSystemApps();

    // --- scanning ------------------------------------------------------------
    // Refreshes root access and starts a scan when allowed (force: from any
    // stage but scanning; otherwise only from landing or empty).
    void refreshAccessAndScan(bool force) override;
    void observeCounts(QObject* context, std::function<void()> fn) override;
    // Starts a scan unless one runs.
    void startScan();
    // Where each application stands in a list, by id (the first of two equal ids).
    using AppIndex = QHash<QUuid, std::size_t>;
    static std::shared_ptr<const AppIndex> indexApps(const std::vector<UninstallAppItem>& apps);
    // The enumeration's result (also the test entry point), with its index
    // when the enumeration's thread made it (otherwise app() makes it).
    void applyScanResult(std::vector<UninstallAppItem> apps, std::shared_ptr<const AppIndex> index = nullptr);
    // What the screen does each time it comes into view.
    void screenShown();

    // --- list ----------------------------------------------------------------
    int nodeCount(UninstallLeftNode node) const;
    std::vector<UninstallAppItem> nodeApps() const;
    std::vector<UninstallAppItem> visibleApps() const;
    // The rows the screen shows: visibleApps() as of the last change. A long
    // list is filtered and sorted on a worker and swapped in when done
    // (shownChanged); a short one at once.
    const std::vector<UninstallAppItem>& shownApps() const { return *shown_; }
    // The same list, shared rather than copied.
    std::shared_ptr<const std::vector<UninstallAppItem>> shownAppsShared() const { return shown_; }
    // True when shownApps(), the node counts and the selection totals answer
    // the latest change.
    bool isListSettled() const {
        return shownFor_ == shownRequest_.newest() && !summaryQueued_ && !summaryBusy_ && changing_ == 0;
    }
    // Lists longer than this are filtered, sorted, counted and totalled off
    // the GUI thread; until a worker answers, the previous counts and totals
    // stay.
    static constexpr size_t kWorkerListThreshold = 2000;
    void setWorkerListThresholdForTesting(size_t apps) { workerListThreshold_ = apps; }
    int unusedAppStoreCount() const override;
    int unusedOtherCount() const override;
    int usedAppStoreCount() const override;
    int usedOtherCount() const override;
    const UninstallAppItem* app(const QUuid& id) const;
    bool isUnsupported(const UninstallAppItem& app) const;

    // --- selection -----------------------------------------------------------
    // false, true, or nothing for mixed.
    std::optional<bool> selectionState(const UninstallAppItem& app) const;
    void setAppSelected(const UninstallAppItem& app, bool selected);
    // Ticks every application with its related files, at once.
    void selectAll();
    void toggleRelatedFile(const QByteArray& url);
    std::vector<UninstallRelatedFile> selectedRelatedFiles() const;
    int selectedItemCount() const;
    qint64 selectedTotalBytes() const;
    void ignoreApp(const UninstallAppItem& app);

    // --- sizes, related files, removal ---------------------------------------
    void startLazySizing(const std::vector<UninstallAppItem>& apps);
    void loadDetails(const UninstallAppItem& app);
    qint64 bundleSize(const UninstallAppItem& app) const;
    qint64 totalSize(const UninstallAppItem& app) const;
    QString sizeText(const UninstallAppItem& app) const;
    double lazyPercent() const;
    bool isLazySizing() const;
    // What the review sheet receives: the ticked applications, then their
    // ticked related files (bundle entries left out, each location once).
    QList<DeletionSheetViewModel::DeletionItemInit> deletionTargets() const;
    // The same, made later on any thread from a snapshot taken now.
    std::function<QList<DeletionSheetViewModel::DeletionItemInit>()> deletionTargetsMaker() const;
    // At most this many targets: the ticked applications and related files.
    qsizetype deletionTargetBound() const { return selectedAppIDs_.size() + selectedRelatedURLs_.size(); }
    // Drops what the review sheet removed; harmless to repeat. A long list is
    // pruned on a worker and swapped in (isListSettled() until then).
    void applyDeletedURLs(const QList<FileURL>& urls);
    // The same from the removed paths as the review sheet reports them,
    // taken as they are: no URL is made of each on the GUI thread.
    void applyDeletedPaths(const QList<QByteArray>& paths);

    // Tests: the rule set used by sizing (default: the process-wide set), and
    // a step each worker runs before it measures an application.
    void setRulesProviderForTesting(std::function<ResidueRules()> provider);
    void setBeforeMeasureForTesting(std::function<void(const UninstallAppItem&)> hook);
    // Tests and previews: a scan in progress as the enumeration reports it.
    void setScanningForTesting(int scannedCount, const QString& currentPath, double percent);

signals:
    void stageChanged();
    void accessChanged();
    void scanProgressChanged();
    // The rows may have changed: apps, query, sort, node or the sized order.
    void listChanged();
    // Sizes or related files arrived or left.
    void detailsChanged();
    void selectionChanged();
    void lazyProgressChanged();
    void focusChanged();
    void leftSelectionChanged();
    // shownApps() was replaced.
    void shownChanged();
    // The node counts or the selection totals of a long list were replaced.
    void summaryChanged();

private:
    // What decides the visible list, copied for a worker.
    struct ListQuery {
        // The page's own snapshot, shared: a request copies no application.
        std::shared_ptr<const std::vector<UninstallAppItem>> apps;
        UninstallLeftNode node = UninstallLeftNode::all;
        QString query;
        SortKey sortKey = SortKey::size;
        bool ascending = false;
        bool allSized = false;
        QHash<QUuid, qint64> sizes;
        QHash<QUuid, UnsupportedInfo> unsupported;
        QHash<QUuid, std::vector<UninstallRelatedFile>> related;
        QSet<QUuid> selectedApps;
        QSet<QByteArray> selectedRelated;
    };
    ListQuery listQuery() const;
    // The applications with their caches and selection, copied (shared) for
    // a worker that changes them as a whole.
    struct Contents {
        std::shared_ptr<const std::vector<UninstallAppItem>> apps;
        QHash<QUuid, qint64> sizes;
        QHash<QUuid, UnsupportedInfo> unsupported;
        QHash<QUuid, std::vector<UninstallRelatedFile>> related;
        QSet<QUuid> selectedApps;
        QSet<QByteArray> selectedRelated;
        // The index of `apps`, made by a worker that replaced them; none: made when asked.
        std::shared_ptr<const AppIndex> index = nullptr;
    };
    Contents contents() const;
    // Swaps the contents in; what they replace is freed on a worker.
    void replaceContents(Contents contents);
    static void selectAllIn(Contents& c);
    static void pruneIn(Contents& c, const QList<QByteArray>& paths);
    static QList<DeletionSheetViewModel::DeletionItemInit> targetsOf(const Contents& c);
    // Runs change on the contents: at once for a short list, otherwise on the
    // list worker, swapped in when it lands; then finish. Sizes that arrive
    // meanwhile wait for it, and a change it did not see (a tick) makes it
    // run again over what is there now.
    void changeContents(const std::function<void(Contents&)>& change, std::function<void()> finish);
    void finishSelectAll();
    void finishPrune();
    // visibleApps() of a copied state (a worker's own view model, never shown).
    static std::vector<UninstallAppItem> visibleOf(const ListQuery& q);
    void refreshShown();
    void applyShown(quint64 request, std::vector<UninstallAppItem> shown);
    void invalidateCounts();
    void refreshSummary();
    void announceDetails();
    struct Totals {
        int count = 0;
        qint64 bytes = 0;
    };
    const Totals& totals() const;
    struct Summary {
        QHash<int, int> counts;  // by node
        Totals totals;
    };
    // Counts and totals of a copied state.
    static Summary summaryOf(const ListQuery& q);
    struct Measured {
        qint64 bundleSize = 0;
        std::vector<UninstallRelatedFile> related;
    };
    void applyMeasured(std::vector<std::tuple<quint64, UninstallAppItem, Measured>> batch);
    static Measured measure(const UninstallAppItem& app, const ResidueRules& rules,
                            const std::vector<ResidueSibling>& installed, const platform::CancelToken& cancel);
    void storeMeasured(const UninstallAppItem& app, Measured measured);
    // startLazySizing over a shared list: nothing of it is copied on the GUI thread.
    void startLazySizingShared(std::shared_ptr<const std::vector<UninstallAppItem>> apps);
    std::vector<ResidueSibling> siblingsSnapshot() const;
    static std::vector<ResidueSibling> siblingsOf(const std::vector<UninstallAppItem>& apps);
    ResidueRules loadRules() const;
    bool fullDiskAccessProbe() const;
    // The enumeration reached `bundles` more bundles, the last at path.
    void reportEnumerationProgress(const QByteArray& path, int bundles);
    void focusFirstVisible();
    void syncAppSelection(const QUuid& id);
    void postToMain(std::function<void(UninstallerVM&)> fn);

    Stage stage_ = Stage::landing;
    UninstallLeftNode leftSelection_ = UninstallLeftNode::all;
    // Replaced as a whole at every change, never changed in place: list
    // requests and workers share it.
    std::shared_ptr<const std::vector<UninstallAppItem>> apps_ = std::make_shared<const std::vector<UninstallAppItem>>();
    void setApps(std::vector<UninstallAppItem> apps) {
        apps_ = std::make_shared<const std::vector<UninstallAppItem>>(std::move(apps));
        ++contentsVersion_;
    }
    // Where each application of apps_ stands, for app(): made again when
    // apps_ is another list (held weakly, so an old list is still freed
    // where it is let go). A list made on a worker comes with its index made
    // there: a hundred thousand entries took a frame and more on the GUI
    // thread at the first size answer.
    mutable std::weak_ptr<const std::vector<UninstallAppItem>> indexedApps_;
    mutable std::shared_ptr<const AppIndex> appIndex_;
    // Takes index as apps_'s own; the one it replaces is freed on a worker.
    void adoptIndex(std::shared_ptr<const AppIndex> index);
    // Raised by every change of the applications, their caches or the
    // selection: a worker's change made from an older state is redone.
    quint64 contentsVersion_ = 0;
    int changing_ = 0;  // changes of the contents on the worker, not landed yet
    std::vector<std::tuple<quint64, UninstallAppItem, Measured>> heldMeasured_;  // sizes waiting for a change
    std::optional<QUuid> focusedAppID_;
    QSet<QUuid> selectedAppIDs_;
    QSet<QByteArray> selectedRelatedURLs_;
    QThreadPool lazyQueue_;
    QHash<QUuid, qint64> sizeCache_;
    QHash<QUuid, UnsupportedInfo> unsupportedCache_;
    QHash<QUuid, std::vector<UninstallRelatedFile>> relatedCache_;
    bool allowLazyCompute_ = false;
    int lazyTotalApps_ = 0;
    int lazyFinishedApps_ = 0;
    bool allLazyFinished_ = false;
    int scannedCount_ = 0;
    QString currentPath_;
    double scanPercent_ = 0;
    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    bool hasRootAccess_ = false;

    // Raised by startScan (scan and sizing results) and startLazySizing
    // (sizing results); a result carrying an older value is dropped.
    quint64 scanGeneration_ = 0;
    quint64 sizingGeneration_ = 0;
    platform::CancelToken scanCancel_;
    platform::CancelToken sizingCancel_;
    std::function<ResidueRules()> rulesProvider_;
    std::function<void(const UninstallAppItem&)> beforeMeasure_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    std::shared_ptr<const std::vector<UninstallAppItem>> shown_ = std::make_shared<std::vector<UninstallAppItem>>();
    platform::LatestResult shownRequest_;
    quint64 shownFor_ = 0;
    size_t workerListThreshold_ = kWorkerListThreshold;
    QThreadPool listPool_;
    bool focusFirstShown_ = false;  // the next shown list moves the focus to its first row
    static constexpr int kDetailsInterval = 200;  // ms between announcements of arriving sizes
    QTimer detailsTimer_;
    // Worked out once per change of the list, the selection or the details.
    mutable std::optional<QHash<int, int>> counts_;  // by node
    mutable std::optional<Totals> totals_;
    platform::LatestResult summaryRequest_;
    bool summaryQueued_ = false;  // a worker pass is due at the next turn
    bool summaryBusy_ = false;    // a worker pass runs
    bool summaryDirty_ = false;   // something changed since the running pass took its copy
};
