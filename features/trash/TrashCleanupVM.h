#pragma once

#include "deletion/DeletionSheetViewModel.h"
#include "features/trash/TrashDomain.h"
#include "features/trash/TrashEntry.h"
#include "platform/LatestResult.h"
#include "platform/Process.h"
#include "ui/Helpers.h"
#include "ui/LazySizes.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// What the Trash model asks of the outside world. Tests replace parts.
struct TrashCleanupServices {
    // Access to a folder: granted, with the folder to use.
    struct Access {
        bool granted = false;
        std::optional<QString> url;
    };
    std::function<Access(const QString& folder)> ensureAccess;
    std::function<QList<TrashDomain>(const QByteArray& home)> discover;
    TrashFolderLister lister;
    std::function<void(int ms)> wait;  // between listing attempts (worker thread)
    // Folder sizes, on sizing threads: disk usage first, the walk when that gives nothing.
    std::function<std::optional<qint64>(const QByteArray& path, const platform::CancelToken&)> sizeWithDu;
    std::function<qint64(const QByteArray& path, const platform::CancelToken&)> sizeByEnumeration;
    // Runs a visible-list computation off the GUI thread (the global pool).
    std::function<void(std::function<void()> task)> runVisibleTask;
    // Builds the entry of one listed item (scan thread).
    std::function<TrashEntry(const QByteArray& url, const TrashDomain& domain)> makeEntry;
    // After an emptying: removes the records of the desktop's Trash items
    // that were removed, each (Trash folder, item name), off the GUI thread.
    std::function<void(QList<std::pair<QByteArray, QByteArray>> records)> forgetRecords;

    // The real ones: the folder access manager, discovery under the home,
    // the readdir lister, "/usr/bin/du" and the descriptor walk.
    static TrashCleanupServices standard();
};

// The visible list of the Trash page, computed from a snapshot: the location
// filter, the search (trimmed; case- and accent-insensitive on the name, else
// on the path), the per-category counts (before the category filter; `all`
// counts every entry kept so far), the category filter and a stable sort.
struct TrashVisibleInput {
    QList<TrashEntry> items;
    TrashLeftNode left;
    QString query;
    TrashFileCategory category = TrashFileCategory::all;
    SortKey sortKey = SortKey::date;
    bool ascending = false;
    QHash<QUuid, qint64> sizeCache;
    // The sidebar's location nodes: each gets its byte total.
    QList<TrashLeftNode> locations;
    // The selection when the computation started: its visible count and
    // bytes come back with the list.
    QSet<QUuid> selected;
};
struct TrashVisibleOutput {
    QHash<TrashFileCategory, int> counts;
    QList<TrashEntry> visible;
    // The row of each visible entry.
    QHash<QUuid, int> rowOf;
    // Byte totals of every entry kept (not only the visible ones): "all" and
    // each location, hard links counted once.
    QHash<TrashLeftNode, qint64> leftBytes;
    // The entries whose file another entry shares (hard links): only these
    // need counting once in a total.
    QSet<QUuid> linked;
    // The ids of the visible entries that may be chosen (not a file in
    // use), and their bytes with hard links counted once: what "select all"
    // selects and totals.
    QSet<QUuid> ids;
    qint64 visibleBytes = 0;
    // The input's selection on this list: whether it is exactly the visible
    // entries, how many of them it holds and their bytes (hard links once).
    bool selectionIsVisible = false;
    qsizetype selectedVisible = 0;
    qint64 selectedBytes = 0;
};
TrashVisibleOutput computeTrashVisible(const TrashVisibleInput& input);

// One item handed to the review-and-delete sheet.
struct TrashDeletionTarget {
    QByteArray url;
    QString name;
    QString path;
    std::optional<qint64> size;  // nothing while the page has not measured it
    std::optional<ItemRemoval::Seen> seen;  // the object the page listed
};

// The visible selected entries as the review sheet's targets, kept as a
// snapshot of the page's lists (shared, not copied): making 100,000 targets
// takes long, so the sheet makes them on its worker. Presenters that want the
// targets themselves take them as a list.
class TrashDeletionTargets final {
public:
    TrashDeletionTargets(QList<TrashEntry> visible, QSet<QUuid> selected, QHash<QUuid, qint64> sizes)
        : visible_(std::move(visible)), selected_(std::move(selected)), sizes_(std::move(sizes)) {}
    // At most this many targets: it chooses where the sheet's list is made.
    qsizetype size() const { return std::min(visible_.size(), selected_.size()); }
    // In visible order; any thread.
    QList<TrashDeletionTarget> list() const;
    operator QList<TrashDeletionTarget>() const { return list(); }

private:
    QList<TrashEntry> visible_;
    QSet<QUuid> selected_;
    QHash<QUuid, qint64> sizes_;
};

// The sheet's rows from the targets (the review sheet's presenters find it
// beside the type).
QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const TrashDeletionTargets& targets);

// The model of the Trash cleanup page: finds every Trash location, lists its
// entries on a worker, and publishes the locations, entries, category counts,
// a filtered and sorted visible list (computed off the GUI thread), byte
// totals, lazily measured folder sizes, the selection and the preview target.
// Everything here is called on the GUI thread. Folder measurements share one
// pool of at most `maxConcurrentSizings` threads across the process (the
// program-wide folder sizing pool).
class TrashCleanupVM final : public QObject {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    static constexpr int maxConcurrentSizings = kFolderSizingThreads;
    static constexpr int prefetchLimit = 160;
    // Progress is published when strictly more than this has passed since the last time.
    static constexpr double progressInterval = 0.08;

    struct LeftDomain {
        TrashLeftNode node;
        TrashDomain domain;
        QString title;  // unique among the locations (trashLocationTitles)
    };

    explicit TrashCleanupVM(TrashCleanupServices services = TrashCleanupServices::standard(),
                            QObject* parent = nullptr);
    ~TrashCleanupVM() override;
    TrashCleanupVM(const TrashCleanupVM&) = delete;
    TrashCleanupVM& operator=(const TrashCleanupVM&) = delete;

    // Published state.
    Stage stage() const { return stage_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    const TrashLeftNode& leftSelection() const { return leftSelection_; }
    const QList<DiskTrash>& diskTrashes() const { return diskTrashes_; }  // stays empty: see domains()
    const QList<TrashDomain>& domains() const { return domains_; }
    const QList<LeftDomain>& leftDomains() const { return leftDomains_; }
    const QSet<QString>& deniedDomainKeys() const { return deniedDomainKeys_; }
    const QList<TrashEntry>& items() const { return items_; }
    const QList<TrashEntry>& visibleItems() const { return visibleItems_; }
    // Whether the newest visible list holds the entries of the one before it
    // in another order (a sort, or sizes landing in a sort by size).
    bool visibleOrderOnly() const { return visibleOrderOnly_; }
    std::optional<QUuid> focusedID() const { return focusedID_; }
    const QSet<QUuid>& selectedIDs() const { return selectedIDs_; }
    TrashFileCategory fileCategory() const { return fileCategory_; }
    const QHash<TrashFileCategory, int>& chipCounts() const { return chipCounts_; }
    const QHash<QUuid, qint64>& sizeCache() const { return sizes_.sizes(); }
    const QSet<QUuid>& sizingSet() const { return sizes_.measuring(); }
    const QHash<TrashLeftNode, qint64>& leftBytesCache() const { return leftBytesCache_; }
    double progress() const { return progress_; }
    const QString& currentPath() const { return currentPath_; }
    bool rootAuthorized() const { return rootAuthorized_; }
    bool needsFullDiskAccess() const { return needsFullDiskAccess_; }
    std::optional<QByteArray> previewURL() const { return previewURL_; }
    QUuid scanToken() const { return scanToken_; }
    bool isCancelled() const { return isCancelled_; }

    // Writes from the page and the list.
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setLeftSelection(const TrashLeftNode& node);
    void setFileCategory(TrashFileCategory category);
    void setFocusedID(std::optional<QUuid> id);
    void setPreviewURL(std::optional<QByteArray> url);
    void clearSelection();

    // Operations.
    void refreshAccessAndScan();
    void startScan();
    void cancelScan();
    // Recomputes the visible list off the GUI thread for the scan of `token`
    // (the current one when absent). Only the newest recomputation is applied.
    void recomputeVisible(std::optional<QUuid> token = std::nullopt);
    void ensureSize(const TrashEntry& entry);
    std::optional<QString> leftBytesText(const TrashLeftNode& node) const;
    void setSelected(const QUuid& id, bool on);
    bool isSelected(const QUuid& id) const { return selectedIDs_.contains(id); }
    void selectAllVisible();
    // Kept until the selection or the visible list changes; a folder's size
    // landing adds to it. A measurement lands per folder, and counting
    // 100,000 rows again for each held the screen.
    qint64 selectedBytes() const;
    // The number of visible entries selected, kept likewise.
    qsizetype selectedVisibleCount() const;
    // How many visible entries may be chosen: all but the files in use.
    qsizetype choosableVisibleCount() const { return visibleIDs_.size(); }
    void requestPreview(const TrashEntry& entry);
    bool selectionNeedsAccess() const;
    QList<TrashDeletionTarget> deletionTargets() const;
    TrashDeletionTargets deletionSelection() const { return {visibleItems_, selectedIDs_, sizes_.sizes()}; }
    void handleDeletionFinished(const QList<QByteArray>& urls);

    // The measured size when there is one, else the base size when positive, else 0.
    qint64 effectiveSize(const TrashEntry& entry) const;
    // The row's size text: the measured size, else the base size, else "…".
    QString sizeText(const TrashEntry& entry) const;
    // The row's date text: medium date and short time; empty without a date.
    static QString dateText(const TrashEntry& entry);
    // The visible entry with this id.
    const TrashEntry* visibleEntry(const QUuid& id) const;
    int visibleIndexOf(const QUuid& id) const;

    // The key of the last size prefetch (tests).
    const QString& lastPrefetchKey() const { return lastPrefetchKey_; }

signals:
    void stageChanged();
    void queryChanged();
    void sortKeyChanged();
    void ascendingChanged();
    void leftSelectionChanged();
    void fileCategoryChanged();
    void itemsChanged();
    void visibleItemsChanged();
    void focusChanged();
    void selectionChanged();
    void chipCountsChanged();
    void sizesChanged();
    void leftBytesChanged();
    void progressChanged();
    void domainsChanged();
    void accessChanged();
    void previewChanged();
    // A measured size landed for this entry.
    void sizeMeasured(const QUuid& id);

private:

    void setStage(Stage stage);
    void setProgress(double progress, const QString& path);
    void finishScan(const QUuid& token, bool cancelled, QList<TrashEntry> entries);
    // What a visible list is made from apart from its order: lists made
    // from the same hold the same entries.
    struct VisibleFrom {
        QList<TrashEntry> items;
        TrashLeftNode left;
        QString query;
        TrashFileCategory category = TrashFileCategory::all;
        bool sameEntriesAs(const VisibleFrom& o) const {
            return items.isSharedWith(o.items) && left == o.left && query == o.query && category == o.category;
        }
    };
    // selectionUsed: selectionGeneration_ when the computation started.
    void applyVisible(const QUuid& token, bool startedAfterFinish, const QHash<QUuid, qint64>& sizesUsed,
                      quint64 selectionUsed, VisibleFrom from, TrashVisibleOutput result);
    void applySize(const QUuid& id, const QString& domainKey, qint64 bytes);
    // Bytes counted over the visible entries that pass `counts` with the
    // sizes `countedWith`, brought up to the sizes measured since (which
    // only add folders that counted 0); nothing when that cannot be done
    // without a recount (a size dropped or changed, a hard-linked entry).
    template <typename Counts>
    std::optional<qint64> withSizesSince(qint64 counted, const QHash<QUuid, qint64>& countedWith, Counts counts) const;
    void prefetchSizes();
    void stageFromItems();

    TrashCleanupServices services_;

    Stage stage_ = Stage::landing;
    QString query_;
    SortKey sortKey_ = SortKey::date;
    bool isAscending_ = false;
    TrashLeftNode leftSelection_;
    QList<DiskTrash> diskTrashes_;
    QList<TrashDomain> domains_;
    QList<LeftDomain> leftDomains_;
    QSet<QString> deniedDomainKeys_;
    QList<TrashEntry> items_;
    QList<TrashEntry> visibleItems_;
    VisibleFrom visibleFrom_;
    bool visibleOrderOnly_ = false;
    QHash<QUuid, int> visibleRows_;
    QSet<QUuid> linked_;
    QSet<QUuid> visibleIDs_;
    qint64 visibleBytes_ = 0;
    // The sizes the visible bytes were counted with.
    QHash<QUuid, qint64> visibleBytesSizes_;
    mutable std::optional<qint64> selectedBytes_;
    mutable std::optional<qsizetype> selectedVisible_;
    std::optional<QUuid> focusedID_;
    QSet<QUuid> selectedIDs_;
    // Counts every write to selectedIDs_: a computation's counts of the
    // selection hold only while it is the one the computation saw.
    quint64 selectionGeneration_ = 0;
    TrashFileCategory fileCategory_ = TrashFileCategory::all;
    QHash<TrashFileCategory, int> chipCounts_;
    ui::LazySizes sizes_;
    QHash<TrashLeftNode, qint64> leftBytesCache_;
    // The location of every measured folder, for sizes that land while a
    // computation of the totals is under way.
    QHash<QUuid, QString> measuredDomain_;
    double progress_ = 0;
    QString currentPath_;
    bool rootAuthorized_ = false;
    bool needsFullDiskAccess_ = false;
    QUuid scanToken_ = QUuid::createUuid();
    QString lastPrefetchKey_;
    std::shared_ptr<std::atomic<bool>> cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
    bool isCancelled_ = false;
    std::optional<QByteArray> previewURL_;

    // The newest visible-list computation; older ones are dropped when they land.
    platform::LatestResult visible_;
    // Measurements re-sort the list one computation at a time: while one
    // runs, the next waits for it, however many sizes land meanwhile.
    bool resortRunning_ = false;
    bool resortWaiting_ = false;
    void resortForSizes();
    // Pruning after a deletion: the kept entries, the removed ones and the
    // desktop Trash records that go with them, made from a snapshot (on a
    // worker for a long list).
    static constexpr qsizetype kPruneOnWorkerFrom = 5000;
    struct Pruned {
        QList<TrashEntry> from;
        QList<TrashEntry> kept;
        QList<QUuid> removed;
        QList<std::pair<QByteArray, QByteArray>> records;
        // Worked out on the worker from the selection and sizes as they were
        // when it started; used only if they are still the same.
        bool followsSelection = false;
        QSet<QUuid> selectedFrom;
        QSet<QUuid> selectedKept;
        QHash<QUuid, qint64> sizesFrom;
        QSet<QUuid> measuringFrom;
        QList<QUuid> removedSized;  // removed, and measured or being measured
    };
    static Pruned prunedOf(QList<TrashEntry> from, const QList<QByteArray>& urls);
    void prune(const QList<QByteArray>& urls, bool forgetRecords);
    void applyPruned(Pruned pruned, const QList<QByteArray>& urls, bool forgetRecords);
    int pruning_ = 0;
    // Set when the current scan finished: computations started from then on
    // may move the stage out of scanning.
    std::optional<quint64> finishedAtGeneration_;
    // Raised by a new scan or a cancel: measurements still running are stopped.
};

// Connects the model's filter, sort and list changes to a recomputation of
// the visible list: each change asks for exactly one.
class TrashCleanupChangeHandlers final : public QObject {
    Q_OBJECT
public:
    explicit TrashCleanupChangeHandlers(TrashCleanupVM* vm, QObject* parent = nullptr);
};
