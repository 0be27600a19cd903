/*
 * Runs plug-in scans off the GUI thread and keeps the resulting list, its selection, sizes,
 * filter, sort order and focus for a page to show. A scan collects on scanPool_, comes back
 * through finishRun and is published; sizing workers then fill sizeCache_ in batches, and a
 * repeating check drops plug-ins that have vanished. State belongs to the GUI thread: workers get
 * copies and post their answers back, and a run pointer, sizing pass or version number decides
 * whether an answer still applies. Changes to the list or filter emit listChanged, which rebuilds
 * the shown rows, inline for a short list and on listPool_ for a long one.
 */
#include "features/plugins/PluginManagerVM.h"

#include "features/plugins/PluginDiscovery.h"
#include "platform/FileFacts.h"
#include "platform/ResultBatch.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/DeletedPaths.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QFile>

#include <algorithm>
#include <mutex>

namespace {

// QList cannot take over a vector's storage, so the items are moved across one at a time; the
// strings inside them are not copied.
QList<PluginItem> toList(std::vector<PluginItem> items) {
    QList<PluginItem> out;
    out.reserve(qsizetype(items.size()));
    for (PluginItem& item : items)
        out.append(std::move(item));
    return out;
}

}  // namespace

// The real disk-backed services. They are plain function objects, so another set can be handed to
// the constructor in their place.
PluginScanServices PluginScanServices::standard() {
    PluginScanServices s;
    // The scan calls this on its worker. The folder the access manager granted is preferred, and
    // the plain home path is used when access was refused or came back without a usable URL.
    s.resolveHome = [] {
        const QString home = platform::Roots::home();
        const auto access = DirectoryAccessManager::shared().ensureAccess(home);
        return QFile::encodeName(access.granted && access.url && !access.url->isEmpty() ? *access.url : home);
    };
    s.collect = &collectPlugins;
    // An answer is given in every case: an unreadable path, or a folder whose measuring yields
    // nothing within the deadline, counts as 0. Sizing relies on one report per plug-in to know
    // when it has finished.
    s.measureSize = [](const QByteArray& path, const platform::CancelToken& cancel) -> qint64 {
        const auto facts = platform::FileFacts::read(path);
        if (!facts)
            return 0;
        if (facts->isDirectory())
            return folderSizeWithDu(path, kFolderSizeDuDeadlineSeconds, cancel).value_or(0);
        return facts->allocatedSize.value_or(0);  // a link is sized as a link
    };
    s.exists = [](const QByteArray& path) { return platform::FileFacts::read(path).has_value(); };
    return s;
}

const QStringList& PluginManagerVM::heavyAppSupportPrefixes() {
    static const QStringList list{"Adobe/CameraRaw", "Adobe/Lightroom", "Adobe/Adobe Media Encoder",
                                  "Adobe/Common/Media Cache Files", "MobileSync", "com.apple.TCC",
                                  "com.apple.cloudphotosd", "com.apple.spotlight", "com.apple.MediaLibraryService",
                                  "com.apple.AMPArtworkAgent"};
    return list;
}

const QStringList& PluginManagerVM::heavyContainerPathFragments() {
    static const QStringList list{"/Library/Caches/", "/Library/CloudKit/", "/Library/CloudStorage/",
                                  "/Library/Group Containers/", "/tmp/", "/TemporaryItems/"};
    return list;
}

// Several scan threads let a new scan start while a superseded one is still winding down, and
// leave room for existence checks and removals. The list pool has a single thread, so its sorts,
// counts and frees run one after another.
PluginManagerVM::PluginManagerVM(PluginScanServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    scanPool_.setMaxThreadCount(4);
    lazyQueue_.setMaxThreadCount(kSizingThreads);
    listPool_.setMaxThreadCount(1);
    // Connected first, so the rows are current before any other receiver
    // of these signals reads them.
    connect(this, &PluginManagerVM::listChanged, this, &PluginManagerVM::refreshShown);
}

// Tasks in all three pools hold a bare pointer to this object, so they are told to stop first and
// then waited for, before any member is destroyed.
PluginManagerVM::~PluginManagerVM() {
    existenceTimer_.cancel();
    if (run_)
        run_->cancelled = true;
    // Superseded runs were flagged when they were superseded.
    stopSizing();
    lazyQueue_.waitForDone();
    scanPool_.waitForDone();
    listPool_.waitForDone();
}

// ---- setters ---------------------------------------------------------------

void PluginManagerVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &PluginManagerVM::stageChanged);
}

// setAndNotify returns false when the value did not change, and then the list is not rebuilt. The
// query and sort setters follow the same pattern.
void PluginManagerVM::setLeftSelection(PluginLeftNode node) {
    if (!setAndNotify(leftSelection_, node, this, &PluginManagerVM::leftSelectionChanged))
        return;
    emit listChanged();
}

void PluginManagerVM::setFocusedPluginID(std::optional<QUuid> id) {
    setAndNotify(focusedPluginID_, id, this, &PluginManagerVM::focusChanged);
}

void PluginManagerVM::setQuery(const QString& query) {
    if (!setAndNotify(query_, query, this, &PluginManagerVM::queryChanged))
        return;
    emit listChanged();
}

void PluginManagerVM::setSortKey(SortKey key) {
    if (!setAndNotify(sortKey_, key, this, &PluginManagerVM::sortChanged))
        return;
    emit listChanged();
}

void PluginManagerVM::setAscending(bool ascending) {
    if (!setAndNotify(isAscending_, ascending, this, &PluginManagerVM::sortChanged))
        return;
    emit listChanged();
}

// Replaces the whole selection. The version goes up even when the set is equal, so a removal being
// prepared on a worker is made again from the current state.
void PluginManagerVM::setSelectedPluginIDs(const QSet<QUuid>& ids) {
    ++selectionVersion_;
    if (selectedPluginIDs_ == ids)
        return;
    selectedPluginIDs_ = ids;
    if (ids.size() <= workerListThreshold_) {
        setTotals(totalsOf(plugins_, *index_, selectedPluginIDs_, sizeCache_));
    } else {
        // A long selection is counted on the list worker from copies. Ticks
        // and sizes that come meanwhile move the totals kept here by what
        // they change, and the worker's count is added to them when it lands.
        const quint64 request = totalsRequest_.next();
        // Starting from zero lets changes gather as differences until the base count lands. If the
        // worker counts 5,000 plug-ins and one of them is unticked meanwhile, the value here is -1
        // and the sum becomes 4,999.
        selectedTotals_ = {};
        totalsRequest_.run<Totals>(
            this, request, [this](std::function<void()> task) { listPool_.start(std::move(task)); },
            [plugins = plugins_, index = index_, selected = selectedPluginIDs_, sizes = sizeCache_] {
                return totalsOf(plugins, *index, selected, sizes);
            },
            [this, request](Totals base) {
                // Only now do the totals belong to this request; until then selectedTotals_ holds
                // just the differences gathered since the selection was set.
                totalsFor_ = request;
                selectedTotals_.count += base.count;
                selectedTotals_.bytes += base.bytes;
                emit selectionTotalsChanged();
            });
    }
    emit selectionChanged();
}

// Only raises a flag. The scan stops when its worker notices, and the stage changes when finishRun
// arrives. Passing false does not revive a run that was already cancelled.
void PluginManagerVM::setCancelRequested(bool requested) {
    cancelRequested_ = requested;
    if (requested && run_)
        run_->cancelled = true;
}

void PluginManagerVM::stopUnlessShowingResults() {
    if (stage_ != Stage::results)
        setCancelRequested(true);
}

// Adjusts the totals by the difference one tick makes instead of recounting the selection. Say A
// holds 100 bytes including a nested B of 30, and B is ticked: ticking A moves its share from one
// item and 30 bytes to one item and 100 bytes, so the count stays and 70 bytes are added.
void PluginManagerVM::toggleSelection(const QUuid& id) {
    const PluginItem* item = plugin(id);
    if (!item || !isRemovable(*item))
        return;
    // The tick decides whether this plug-in counts, and whether those inside it do.
    const Totals before = shareOf(id);
    if (!selectedPluginIDs_.remove(id))
        selectedPluginIDs_.insert(id);
    const Totals after = shareOf(id);
    selectedTotals_.count += after.count - before.count;
    selectedTotals_.bytes += after.bytes - before.bytes;
    ++selectionVersion_;
    emit selectionChanged();
}

// Returns null for an unknown id. The pointer goes into plugins_, so it must not be kept across
// anything that changes the list.
const PluginItem* PluginManagerVM::plugin(const QUuid& id) const {
    const auto row = index_->rows.constFind(id);
    return row != index_->rows.constEnd() ? &plugins_.at(*row) : nullptr;
}

// ---- scan ------------------------------------------------------------------

void PluginManagerVM::startScan(bool force) {
    // Without force, a second start during a scan is ignored. With force, the running scan is
    // flagged and a new one takes its place.
    if (stage_ == Stage::scanning && !force)
        return;
    // The running scan stops; whatever it still sends is dropped.
    if (run_)
        run_->cancelled = true;
    stopSizing();

    cancelRequested_ = false;
    setStage(Stage::scanning);
    scanPercent_ = 0;
    scannedCount_ = 0;
    // The old list, selection and index are swapped for empty ones here. index_ gets a fresh empty
    // object rather than null, because lookups dereference it without a check.
    currentPath_.clear();
    // A long list's parts are freed on the worker.
    listPool_.start([old = std::exchange(plugins_, {}), selected = std::exchange(selectedPluginIDs_, {}),
                     index = std::exchange(index_, std::make_shared<const ListIndex>())] {});
    setTotals({});
    // Raising both versions makes answers still on their way for the old list recognisable: an
    // existence check is then dropped and a removal is made again.
    ++listVersion_;
    ++selectionVersion_;
    // Both comparisons must come before the resets below, so that queryChanged and sortChanged are
    // sent only when the value really moved.
    const bool sortReset = sortKey_ != SortKey::size || isAscending_;
    const bool queryReset = !query_.isEmpty();
    query_.clear();
    sortKey_ = SortKey::size;
    isAscending_ = false;
    lazyTotalItems_ = 0;
    lazyFinishedItems_ = 0;
    allLazyFinished_ = false;
    emit progressChanged();
    if (queryReset)
        emit queryChanged();
    if (sortReset)
        emit sortChanged();
    emit listChanged();
    emit selectionChanged();
    emit sizingChanged();

    // Each scan has its own shared object. Its address tells the current scan from superseded
    // ones, and its atomic flag can be read from the worker without a lock.
    auto run = std::make_shared<ScanRun>();
    run->generation = ++generation_;
    run_ = run;
    // A copy, so the worker does not read the member while the GUI thread is using the object.
    const PluginScanServices services = services_;
    scanPool_.start([this, run, services] {
        const QByteArray home = services.resolveHome();
        auto isCancelled = [run] { return run->cancelled.load(); };
        // Items built while a report is still queued join it: the GUI thread
        // takes a few reports a frame, not one per plug-in.
        struct Pending {
            std::mutex mutex;
            int count = 0;
            QByteArray url;
            bool queued = false;
        };
        auto pending = std::make_shared<Pending>();
        // Adds to the pending count and posts only if no report is waiting. If three plug-ins are
        // built before the GUI thread gets to the first report, a single call arrives with a count
        // of 3 and the last path.
        auto onBuilt = [this, run, pending](const QByteArray& url) {
            std::lock_guard lock(pending->mutex);
            ++pending->count;
            pending->url = url;
            if (pending->queued)
                return;
            pending->queued = true;
            platform::MainThread::post(this, [this, run, pending] {
                int count = 0;
                QByteArray last;
                {
                    std::lock_guard lock(pending->mutex);
                    // Taking the count and clearing `queued` under one lock means a plug-in built
                    // right afterwards posts a new report, so none goes uncounted.
                    std::swap(count, pending->count);
                    last = pending->url;
                    pending->queued = false;
                }
                // The report may arrive after its scan was cancelled or replaced, and must not
                // move the progress of the newer one.
                if (run == run_ && !run->cancelled)
                    advanceScanProgress(QFile::decodeName(last), count);
            });
        };
        std::vector<PluginItem> items = services.collect(home, isCancelled, onBuilt);
        // Read once and passed along, so the emptied list and the outcome agree. A cancel that
        // arrives after this point does not stop the results from being published.
        const bool cancelled = run->cancelled.load();
        if (cancelled)
            items.clear();
        else
            sortPluginsByName(items);
        // The page keeps a list and its index: made here, not on the GUI thread.
        QList<PluginItem> list = toList(std::move(items));
        // Built after sorting, because the index stores row numbers of this exact list.
        ListIndex index = indexOf(list);
        platform::MainThread::post(this, [this, run, list = std::move(list), index = std::move(index),
                                          cancelled]() mutable {
            finishRun(run, std::move(list), std::move(index), cancelled);
        });
    });
}

void PluginManagerVM::advanceScanProgress(const QString& path, int items) {
    scannedCount_ += items;
    currentPath_ = path;
    // Each plug-in counts as one percent, capped at 95 because the total is unknown: 40 found
    // gives 40, 300 gives 95. The outer maximum keeps the bar from moving back, and 100 is set
    // only on publishing.
    scanPercent_ = std::max(scanPercent_, std::min(double(scannedCount_), 95.0));
    emit progressChanged();
}

void PluginManagerVM::finishRun(const std::shared_ptr<ScanRun>& run, QList<PluginItem> items, ListIndex index,
                                bool cancelled) {
    // A superseded scan ends silently: the newer one decides the page.
    if (run != run_) {
        // Moving the dropped list into a task leaves the cost of freeing it to the worker.
        listPool_.start([items = std::move(items), index = std::move(index)] {});
        return;
    }
    // Cleared before the outcome is handled, so a later cancel request finds no run to flag.
    run_.reset();
    if (cancelled)
        finishCancelledScan();
    else
        publishScanResults(std::move(items), std::move(index));
}

// The list stays empty, since startScan had already cleared it; nothing found before the cancel is
// shown.
void PluginManagerVM::finishCancelledScan() {
    scanPercent_ = 0;
    currentPath_.clear();
    emit progressChanged();
    setStage(Stage::cancelled);
}

void PluginManagerVM::publishScanResults(QList<PluginItem> items, ListIndex index) {
    // List and index are replaced together, because rows in one index are positions in one list.
    // The old pair is freed on the worker.
    listPool_.start([old = std::exchange(plugins_, std::move(items)), oldIndex = std::exchange(index_, std::make_shared<const ListIndex>(std::move(index)))] {});
    // The scan started with nothing selected.
    setTotals(totalsOf(plugins_, *index_, selectedPluginIDs_, sizeCache_));
    ++listVersion_;
    scanPercent_ = 100;
    // The first row of the list as it will show takes the focus; a long list
    // is sorted on a worker, and the focus follows when it arrives.
    focusedPluginID_.reset();
    // applyShown serves and clears this flag. For a short list that happens during the listChanged
    // emitted below; for a long one, when the worker's rows arrive.
    focusFirstShown_ = true;
    setStage(plugins_.isEmpty() ? Stage::empty : Stage::results);
    emit progressChanged();
    emit listChanged();
    emit focusChanged();
    // Comes after the new list and index are in place, as it recounts the totals from them and
    // sends its own listChanged.
    startLazySizing(plugins_);
    startExistenceTimer();
}

// ---- sizing ----------------------------------------------------------------

void PluginManagerVM::stopSizing() {
    ++sizingPass_;
    sizingCancel_.cancel();
    // A cancelled token is replaced, otherwise the next pass would start out cancelled.
    sizingCancel_ = platform::CancelToken();
    lazyQueue_.clear();
}

void PluginManagerVM::startLazySizing(const QList<PluginItem>& items) {
    stopSizing();
    // Sizes are keyed by item id and belong to one pass, so the cache starts empty, and the totals
    // are recounted without the old sizes.
    listPool_.start([old = std::exchange(sizeCache_, {})] {});
    heldSizes_.clear();
    setTotals(totalsOf(plugins_, *index_, selectedPluginIDs_, sizeCache_));
    lazyTotalItems_ = int(items.size());
    lazyFinishedItems_ = 0;
    allLazyFinished_ = false;
    emit sizingChanged();
    emit listChanged();
    // The pass and token are copied for the workers, because stopSizing changes the members while
    // they run.
    const quint64 pass = sizingPass_;
    const platform::CancelToken cancel = sizingCancel_;
    const auto measure = services_.measureSize;
    using Size = std::tuple<quint64, QUuid, qint64>;
    // Plug-ins measure quickly: while the GUI thread is busy tens of
    // thousands of sizes gather, and they land a few thousand a turn.
    const auto sizes = platform::ResultBatch<Size>::make(
        this, [this](std::vector<Size> batch) { applySizes(std::move(batch)); }, kSizesPerTurn);
    // A few runs that take the next item from one shared copy of the list:
    // queueing one task per plug-in, or copying out what each needs, would
    // cost the GUI thread as much as the list is long.
    struct Work {
        QList<PluginItem> items;
        std::atomic<qsizetype> next{0};
    };
    auto work = std::make_shared<Work>();
    // QList shares its data on copying, so this is cheap. A later removal from plugins_ detaches
    // that list and leaves this one as it was.
    work->items = items;
    for (int i = 0; i < kSizingThreads; ++i)
        lazyQueue_.start([pass, cancel, measure, sizes, work] {
            // The atomic step hands each position to exactly one thread. With positions 0 and 1
            // taken by two threads, whichever finishes first takes 2, so one slow folder does not
            // hold up the rest.
            for (qsizetype k = work->next++; k < work->items.size(); k = work->next++) {
                if (cancel.isCancelled())
                    return;
                const PluginItem& item = work->items.at(k);
                // The pass travels with the size, so applySizes can tell a late report from a
                // current one.
                sizes->add({pass, item.id, measure(item.url, cancel)});
            }
        });
}

// Takes measured sizes into the cache and the running totals. Reports are held back while a
// removal is pending, because the removal will replace sizeCache_ with a set built from an earlier
// copy.
void PluginManagerVM::applySizes(std::vector<std::tuple<quint64, QUuid, qint64>> sizes) {
    if (pendingRemovals_ > 0) {
        // A removal is being made on the worker from the sizes as they were:
        // these wait for it rather than make it start over.
        std::move(sizes.begin(), sizes.end(), std::back_inserter(heldSizes_));
        return;
    }
    bool any = false;
    for (const auto& [pass, id, size] : sizes) {
        // A report of an earlier pass counts toward nothing.
        if (pass != sizingPass_)
            continue;
        // Counted before the lookup below, so a plug-in removed during measuring still counts as
        // finished. Otherwise 10 started and 1 removed would end at 9 of 10 and sizing would never
        // complete.
        ++lazyFinishedItems_;
        any = true;
        const auto row = index_->rows.constFind(id);
        if (row == index_->rows.constEnd())
            continue;  // removed while it was measured
        // Must run before the size is stored, since effectiveSize reads the cache. A plug-in that
        // counted as 0 and measures 500 adds 500; one nested in another selected plug-in adds
        // nothing.
        if (countsIn(plugins_, *index_, selectedPluginIDs_, id))
            selectedTotals_.bytes += size - effectiveSize(plugins_.at(*row));
        sizeCache_.insert(id, size);
    }
    // A batch made up only of late reports from earlier passes sends no signal.
    if (!any)
        return;
    if (lazyFinishedItems_ == lazyTotalItems_)
        allLazyFinished_ = true;
    emit sizingChanged();
    // While sizes arrive the order does not change (size order waits for the
    // last one), so only the last report reorders the list.
    if (allLazyFinished_)
        emit listChanged();
}

void PluginManagerVM::recordMeasuredSize(quint64 pass, const QUuid& id, qint64 size) { applySizes({{pass, id, size}}); }

// ---- existence refresh -----------------------------------------------------

void PluginManagerVM::startExistenceTimer() {
    existenceTimer_.cancel();
    existenceTimer_ = platform::MainThread::after(kExistenceInterval, this, [this] {
        refreshExistence();
        startExistenceTimer();
    });
}

void PluginManagerVM::refreshExistence() {
    if (stage_ != Stage::results)
        return;
    // The checks run off the GUI thread: a dead disk must not freeze the page.
    QList<QPair<QUuid, QByteArray>> snapshot;
    // Only ids and paths are taken, which is all the check needs.
    snapshot.reserve(plugins_.size());
    for (const PluginItem& p : plugins_)
        snapshot.append({p.id, p.url});
    // The answer is tied to this version of the list; removeMissingPlugins drops it if the list
    // has changed by then.
    const quint64 version = listVersion_;
    const auto exists = services_.exists;
    scanPool_.start([this, snapshot, version, exists] {
        QSet<QUuid> missing;
        for (const auto& [id, url] : snapshot)
            if (!exists(url))
                missing.insert(id);
        platform::MainThread::post(this, [this, missing, version] { removeMissingPlugins(missing, version); });
    });
}

void PluginManagerVM::removeMissingPlugins(const QSet<QUuid>& missing, quint64 version) {
    // The list was replaced meanwhile (a new scan): the answer is about another list.
    if (version != listVersion_ || stage_ != Stage::results)
        return;
    // A long list is pruned on the worker. So is a short one while another removal is pending,
    // which keeps the two from working on the same list in different ways. The ids are fixed, so
    // the function ignores the list it is given.
    if (!missing.isEmpty() && (plugins_.size() > workerListThreshold_ || pendingRemovals_ > 0)) {
        pruneOnWorker([missing](const QList<PluginItem>&) { return missing; }, false);
        return;
    }
    if (!missing.isEmpty()) {
        plugins_.removeIf([&](const PluginItem& p) { return missing.contains(p.id); });
        // Ids leave the selection and cache before reindex, which recounts the totals from both.
        for (const QUuid& id : missing) {
            selectedPluginIDs_.remove(id);
            sizeCache_.remove(id);
        }
        reindex();
        ++listVersion_;
        ++selectionVersion_;
        emit listChanged();
        emit selectionChanged();
    }
    // Also reached when nothing was missing. Focus is changed only when the list is empty;
    // otherwise it stays where it was.
    if (plugins_.isEmpty()) {
        focusedPluginID_.reset();
        emit focusChanged();
        setStage(Stage::empty);
    }
}

// ---- list ------------------------------------------------------------------

qint64 PluginManagerVM::effectiveSize(const PluginItem& item, const QHash<QUuid, qint64>& sizeCache) {
    const auto it = sizeCache.constFind(item.id);
    if (it != sizeCache.constEnd())
        return *it;
    return std::max<qint64>(item.size, 0);
}

QList<PluginItem> PluginManagerVM::nodePlugins() const {
    QList<PluginItem> out;
    for (const PluginItem& p : plugins_)
        if (nodeShows(leftSelection_, p))
            out.append(p);
    return out;
}

int PluginManagerVM::count(PluginLeftNode node) const {
    if (node == PluginLeftNode::all || node == PluginLeftNode::groupsKinds)
        return int(plugins_.size());
    // The position in allPluginLeftNodes is also the position in counts, as indexOf fills them in
    // that order. A node passed here must therefore be in that list.
    const auto at = std::find(allPluginLeftNodes.begin(), allPluginLeftNodes.end(), node);
    return index_->counts.at(std::size_t(at - allPluginLeftNodes.begin()));
}

// Builds everything later lookups need in two passes: rows, counts per node and removable paths
// first, then which removable plug-in lies inside which. The second pass needs the finished path
// table, because an outer plug-in may come later in the list than an inner one.
PluginManagerVM::ListIndex PluginManagerVM::indexOf(const QList<PluginItem>& plugins) {
    ListIndex index;
    index.rows.reserve(plugins.size());
    // A list of ids per path, so two items with the same path are both kept.
    QHash<QByteArray, QList<QUuid>> removable;
    for (qsizetype i = 0; i < plugins.size(); ++i) {
        const PluginItem& p = plugins.at(i);
        index.rows.insert(p.id, i);
        for (std::size_t n = 0; n < allPluginLeftNodes.size(); ++n)
            if (nodeShows(allPluginLeftNodes[n], p))
                ++index.counts[n];
        if (isRemovable(p))
            removable[p.url].append(p.id);
    }
    // As outermostSelected compares them: the folders on a plug-in's way,
    // as text.
    for (const PluginItem& p : plugins) {
        if (!isRemovable(p))
            continue;
        // Cuts the path at each slash from the right. "/a/B.bundle/C.bundle" looks up
        // "/a/B.bundle" and then "/a", and stops before the root. Cutting at slashes keeps "/a/B"
        // from matching "/a/B2".
        for (qsizetype slash = p.url.lastIndexOf('/'); slash > 0; slash = p.url.lastIndexOf('/', slash - 1)) {
            // fromRawData borrows the bytes instead of copying them. That is enough here, since
            // the key is used only for this lookup while the path is alive.
            const auto outer = removable.constFind(QByteArray::fromRawData(p.url.constData(), slash));
            if (outer == removable.constEnd())
                continue;
            for (const QUuid& o : *outer) {
                // Every enclosing plug-in is recorded, not just the nearest, and in both
                // directions: `inside` serves countsIn and `holds` serves shareOf.
                index.inside[p.id].append(o);
                index.holds[o].append(p.id);
            }
        }
    }
    return index;
}

// An id counts if it is selected, removable and not inside another selected plug-in, whose size
// already covers it. An id that is no longer in the list gives false.
bool PluginManagerVM::countsIn(const QList<PluginItem>& plugins, const ListIndex& index, const QSet<QUuid>& selected,
                               const QUuid& id) {
    if (!selected.contains(id))
        return false;
    const auto row = index.rows.constFind(id);
    if (row == index.rows.constEnd() || !isRemovable(plugins.at(*row)))
        return false;
    const auto outer = index.inside.constFind(id);
    if (outer != index.inside.constEnd())
        for (const QUuid& o : *outer)
            if (selected.contains(o))
                return false;
    return true;
}

// Walks the selection rather than the list, so the cost follows the number of ticks. It is static
// and reads only its arguments, so it can run on a worker from copies.
PluginManagerVM::Totals PluginManagerVM::totalsOf(const QList<PluginItem>& plugins, const ListIndex& index,
                                                  const QSet<QUuid>& selected, const QHash<QUuid, qint64>& sizes) {
    Totals t;
    for (const QUuid& id : selected)
        if (countsIn(plugins, index, selected, id)) {
            ++t.count;
            t.bytes += effectiveSize(plugins.at(index.rows.value(id)), sizes);
        }
    return t;
}

// What one plug-in and those nested in it add to the totals. Ticking it can change the standing of
// these and no others, which is why toggleSelection needs only this share before and after.
PluginManagerVM::Totals PluginManagerVM::shareOf(const QUuid& id) const {
    Totals t;
    auto add = [&](const QUuid& one) {
        if (countsIn(plugins_, *index_, selectedPluginIDs_, one)) {
            ++t.count;
            t.bytes += effectiveSize(plugins_.at(index_->rows.value(one)));
        }
    };
    add(id);
    for (const QUuid& inner : index_->holds.value(id))
        add(inner);
    return t;
}

// Call it after plugins_, the selection and the size cache have all been updated; the totals are
// worked out from the three together.
void PluginManagerVM::reindex() {
    index_ = std::make_shared<const ListIndex>(indexOf(plugins_));
    setTotals(totalsOf(plugins_, *index_, selectedPluginIDs_, sizeCache_));
}

void PluginManagerVM::setTotals(Totals totals) {
    // Worked out whole: a count still on the worker is of no use.
    totalsFor_ = totalsRequest_.next();
    selectedTotals_ = totals;
}

PluginManagerVM::ListQuery PluginManagerVM::listQuery() const {
    // The containers share their data with the members until one side changes, so this is a cheap
    // snapshot that a worker can read while the GUI thread goes on.
    return {plugins_, sizeCache_, leftSelection_, query_, sortKey_, isAscending_, allLazyFinished_};
}

QList<PluginItem> PluginManagerVM::visiblePlugins() const { return visibleOf(listQuery()); }

// Up to the threshold the rows are rebuilt before this returns, so whoever receives listChanged
// next sees them. Above it, shown_ keeps the previous rows until the worker's answer arrives.
void PluginManagerVM::refreshShown() {
    const quint64 request = shownRequest_.next();
    if (plugins_.size() <= workerListThreshold_) {
        applyShown(request, shownOf(listQuery()));
        return;
    }
    shownRequest_.run<Shown>(
        this, request, [this](std::function<void()> task) { listPool_.start(std::move(task)); },
        [q = listQuery()] { return shownOf(q); },
        [this, request](Shown shown) { applyShown(request, std::move(shown)); });
}

PluginManagerVM::Shown PluginManagerVM::shownOf(const ListQuery& q) {
    Shown shown{visibleOf(q), {}};
    // These rows are positions in the filtered and sorted list, unlike those in ListIndex, which
    // are positions in plugins_.
    shown.rows.reserve(shown.items.size());
    for (qsizetype i = 0; i < shown.items.size(); ++i)
        shown.rows.insert(shown.items.at(i).id, int(i));
    return shown;
}

void PluginManagerVM::applyShown(quint64 request, Shown shown) {
    // The list it replaces is freed on the worker (100,000 items take a
    // while), once the page has let go of its copy: whoever lets go last
    // frees it.
    Shown old = std::exchange(shown_, std::move(shown));
    shownFor_ = request;
    emit shownChanged();
    listPool_.start([old = std::move(old)] {});
    // The flag is cleared as it is read, so only the first rows to arrive take the focus and later
    // refreshes leave it alone.
    if (std::exchange(focusFirstShown_, false)) {
        const QList<PluginItem>& items = shown_.items;
        // The first shown row is preferred. If the filter hides everything, the first plug-in of
        // the whole list is used, and with an empty list there is no focus.
        focusedPluginID_ = items.isEmpty() ? (plugins_.isEmpty() ? std::nullopt : std::optional(plugins_.front().id))
                                           : std::optional(items.front().id);
        emit focusChanged();
    }
}

// Filters by node, then by query, then sorts. Being static it cannot reach the members: the two
// locals that carry member names below are the query's own values.
QList<PluginItem> PluginManagerVM::visibleOf(const ListQuery& q) {
    QList<PluginItem> items;
    for (const PluginItem& p : q.plugins)
        if (nodeShows(q.node, p))
            items.append(p);
    const bool isAscending_ = q.ascending;
    const bool allLazyFinished_ = q.allSized;
    auto sizeOrdered = [&q](const PluginItem& a, const PluginItem& b) {
        const qint64 sa = effectiveSize(a, q.sizes), sb = effectiveSize(b, q.sizes);
        return q.ascending ? sa < sb : sa > sb;
    };
    auto dateOrdered = [&q](const PluginItem& a, const PluginItem& b) {
        return compareOptionalDates(a.modifiedAt, b.modifiedAt, q.ascending);
    };
    // A query of spaces only is treated as no query.
    const QString trimmed = q.query.trimmed();
    if (!trimmed.isEmpty()) {
        // Folded once here rather than for each item; a match in the name, the path or the host
        // application's name is enough.
        const QString needle = searchFolded(trimmed);
        items.removeIf([&](const PluginItem& p) {
            return !searchFinds(needle, {p.name, p.path(), p.hostAppName.value_or(QString())});
        });
    }
    switch (q.sortKey) {
    case SortKey::name: {
        const QCollator collator = sortNameCollator();
        std::stable_sort(items.begin(), items.end(), [&](const PluginItem& a, const PluginItem& b) {
            const int order = collator.compare(a.name, b.name);
            // Equal names give false in both directions, as a sort comparison must, and the stable
            // sort then leaves them in their earlier order.
            return isAscending_ ? order < 0 : order > 0;
        });
        break;
    }
    case SortKey::size:
        // While sizes arrive the rows stay in name order, so they do not jump about.
        if (allLazyFinished_)
            std::stable_sort(items.begin(), items.end(), sizeOrdered);
        else
            sortPluginsByName(items);
        break;
    case SortKey::date:
        std::stable_sort(items.begin(), items.end(), dateOrdered);
        break;
    }
    return items;
}

bool PluginManagerVM::sizeOrdered(const PluginItem& a, const PluginItem& b) const {
    const qint64 sa = effectiveSize(a), sb = effectiveSize(b);
    return isAscending_ ? sa < sb : sa > sb;
}

bool PluginManagerVM::dateOrdered(const PluginItem& a, const PluginItem& b) const {
    return compareOptionalDates(a.modifiedAt, b.modifiedAt, isAscending_);
}

// Gives 0 when nothing was queued, which avoids dividing by zero; 3 of 8 finished gives 37.5.
double PluginManagerVM::sizingPercent() const {
    if (lazyTotalItems_ < 1)
        return 0;
    return std::clamp(double(lazyFinishedItems_) / double(lazyTotalItems_), 0.0, 1.0) * 100;
}

bool PluginManagerVM::isSizing() const {
    return stage_ == Stage::results && lazyTotalItems_ > 0 && !allLazyFinished_;
}

// Drops selected plug-ins that lie inside another selected one, so a folder and its contents are
// not both listed for deletion. The pointers go into the list passed in, which must outlive them
// unchanged.
QList<const PluginItem*> PluginManagerVM::outermostSelected(const QList<PluginItem>& plugins,
                                                            const QSet<QUuid>& selectedIDs) {
    QList<const PluginItem*> selected;
    QSet<QByteArray> urls;
    for (const PluginItem& p : plugins) {
        if (isRemovable(p) && selectedIDs.contains(p.id)) {
            selected.append(&p);
            urls.insert(p.url);
        }
    }
    // Walks find nested bundles below their outer one's own spelling: the
    // folders on the way are compared as text, no disk access.
    selected.removeIf([&](const PluginItem* p) {
        // `urls` keeps the dropped paths too, so the order does not matter: with A, B inside A and
        // C inside B all selected, only A is left.
        for (qsizetype slash = p->url.lastIndexOf('/'); slash > 0; slash = p->url.lastIndexOf('/', slash - 1)) {
            if (urls.contains(QByteArray::fromRawData(p->url.constData(), slash)))
                return true;
        }
        return false;
    });
    return selected;
}

QList<const PluginItem*> PluginManagerVM::selectedRemovableOutermost() const {
    return outermostSelected(plugins_, selectedPluginIDs_);
}

QList<DeletionSheetViewModel::DeletionItemInit> PluginManagerVM::deletionItemsOf(
    const QList<const PluginItem*>& outermost, const QHash<QUuid, qint64>& sizes) {
    QList<DeletionSheetViewModel::DeletionItemInit> out;
    out.reserve(outermost.size());
    for (const PluginItem* p : outermost) {
        // A folder's time moves with what is put in it: only a file is held
        // to the time it was listed with.
        std::optional<ItemRemoval::Seen> seen;
        // Without a recorded identity `seen` stays empty, and neither the identity nor the time
        // goes along with the item.
        if (p->identity) {
            seen = ItemRemoval::Seen{p->identity, std::nullopt, std::nullopt};
            if (!p->isFolder && p->modifiedAt)
                seen->mtimeSeconds = p->modifiedAt->toSecsSinceEpoch();
        }
        out.append({FileURL::fromPath(p->url), p->name, p->path(), effectiveSize(*p, sizes), seen});
        // Not measured yet: the sheet measures it rather than counting 0.
        out.last().sizeToMeasure = !sizes.contains(p->id) && p->size < 0;
    }
    return out;
}

QList<DeletionSheetViewModel::DeletionItemInit> PluginManagerVM::deletionItems() const {
    return deletionItemsOf(selectedRemovableOutermost(), sizeCache_);
}

// Uses the same two static steps as deletionItems, but on the list, selection and sizes held here,
// so no view model is needed.
QList<DeletionSheetViewModel::DeletionItemInit> PluginDeletionTargets::inits() const {
    return PluginManagerVM::deletionItemsOf(PluginManagerVM::outermostSelected(plugins_, selected_), sizes_);
}

QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const PluginDeletionTargets& targets) {
    return targets.inits();
}

QSet<QUuid> PluginManagerVM::deletedIds(const QList<PluginItem>& plugins, const QList<QByteArray>& urls) {
    // Compared by the paths the scan stored: no disk access here.
    ui::DeletedPaths gone(urls);
    // The paths of the whole list are handed over before any plug-in is tested below, so the
    // result does not depend on list order.
    for (const PluginItem& p : plugins)
        gone.learn(p.url, p.resolvedPath);
    // What lay inside a removed plug-in went with it.
    QSet<QUuid> ids;
    for (const PluginItem& p : plugins)
        if (gone.containsOrInside(p.url, p.resolvedPath))
            ids.insert(p.id);
    return ids;
}

// Works out the complete state after a removal without touching the members. The selection and
// sizes come by value because they are edited here.
PluginManagerVM::Removal PluginManagerVM::removalOf(const QList<PluginItem>& plugins, const QSet<QUuid>& ids,
                                                    QSet<QUuid> selected, QHash<QUuid, qint64> sizes) {
    Removal r;
    // Keeps only ids that are in this list, which makes the reserved size below exact. If none is,
    // the result returns with `kept` empty, so callers must check `ids` before applying it, or the
    // whole list would be lost.
    for (const PluginItem& p : plugins)
        if (ids.contains(p.id))
            r.ids.insert(p.id);
    if (r.ids.isEmpty())
        return r;
    r.kept.reserve(plugins.size() - r.ids.size());
    for (const PluginItem& p : plugins)
        if (!r.ids.contains(p.id))
            r.kept.append(p);
    for (const QUuid& id : std::as_const(r.ids)) {
        selected.remove(id);
        sizes.remove(id);
    }
    r.selected = std::move(selected);
    r.sizes = std::move(sizes);
    r.index = indexOf(r.kept);
    r.totals = totalsOf(r.kept, r.index, r.selected, r.sizes);
    return r;
}

void PluginManagerVM::removeDeleted(const QList<QByteArray>& urls) {
    if (urls.isEmpty())
        return;
    if (plugins_.size() > workerListThreshold_ || pendingRemovals_ > 0) {
        // Compared on a worker, which also makes what is left. Ids of a list
        // replaced meanwhile match nothing; the urls are matched again.
        pruneOnWorker([urls](const QList<PluginItem>& plugins) { return deletedIds(plugins, urls); }, true);
        return;
    }
    applyRemoval(deletedIds(plugins_, urls));
}

// Prepares a removal from copies and applies it only if neither list nor selection has changed
// since. idsOf is a function rather than a fixed set, so a repeated attempt can match against the
// list as it is then.
void PluginManagerVM::pruneOnWorker(IdsOf idsOf, bool refocus) {
    // While this is above zero, applySizes holds its reports back.
    ++pendingRemovals_;
    const quint64 list = listVersion_, selection = selectionVersion_;
    scanPool_.start([this, idsOf, refocus, list, selection, plugins = plugins_, selected = selectedPluginIDs_,
                     sizes = sizeCache_]() mutable {
        Removal removal = removalOf(plugins, idsOf(plugins), std::move(selected), std::move(sizes));
        platform::MainThread::post(this, [this, idsOf, refocus, list, selection,
                                          removal = std::move(removal)]() mutable {
            --pendingRemovals_;
            if (list != listVersion_ || selection != selectionVersion_) {
                // Made from a list or a selection that has moved since (a
                // tick): made again from what is there now.
                listPool_.start([stale = std::move(removal)] {});
                // Raises the pending count again at once, so sizes stay held until an attempt
                // succeeds.
                pruneOnWorker(idsOf, refocus);
                return;
            }
            // Nothing matched, so the result has no kept list to put in place.
            if (!removal.ids.isEmpty()) {
                if (refocus && removal.kept.size() > workerListThreshold_)
                    focusFirstShown_ = true;  // the focus follows the first row the worker sends
                applyRemovalState(std::move(removal), refocus);
            }
            // Held sizes go in only after the last pending removal has replaced sizeCache_,
            // otherwise they would be overwritten.
            if (pendingRemovals_ == 0 && !heldSizes_.empty())
                applySizes(std::exchange(heldSizes_, {}));
        });
    });
}

// Swaps list, selection, sizes and index in together before any signal goes out, so receivers do
// not see rows of one list with the index of another. The replaced parts are freed on the worker.
void PluginManagerVM::applyRemovalState(Removal removal, bool refocus) {
    listPool_.start([plugins = std::exchange(plugins_, std::move(removal.kept)),
                     selected = std::exchange(selectedPluginIDs_, std::move(removal.selected)),
                     sizes = std::exchange(sizeCache_, std::move(removal.sizes)),
                     index = std::exchange(index_, std::make_shared<const ListIndex>(std::move(removal.index))),
                     ids = std::move(removal.ids)] {});
    // Still correct although counted earlier: a changed selection would have rejected the removal,
    // and new sizes were held back.
    setTotals(removal.totals);
    // Another removal still on the worker sees these changes and is made again from the shorter
    // list.
    ++listVersion_;
    ++selectionVersion_;
    emit listChanged();
    emit selectionChanged();
    if (!refocus) {
        // As the existence check does with a short list: the focus stays
        // unless nothing is left.
        if (plugins_.isEmpty()) {
            focusedPluginID_.reset();
            emit focusChanged();
            setStage(Stage::empty);
        }
        return;
    }
    // As applyRemoval does after its own removal.
    if (focusFirstShown_ && !plugins_.isEmpty())
        return;
    focusFirstShown_ = false;
    focusAfterRemoval();
}

void PluginManagerVM::focusAfterRemoval() {
    if (plugins_.isEmpty()) {
        focusedPluginID_.reset();
        setStage(Stage::empty);
    } else {
        // Worked out afresh, because shown_ may still hold rows from before the removal.
        const QList<PluginItem> visible = visiblePlugins();
        focusedPluginID_ = visible.isEmpty() ? plugins_.front().id : visible.front().id;
    }
    emit focusChanged();
}

// If the focus is already waiting for the next rows, the listChanged sent by removeIds leads to
// applyShown, which sets it. Focus is chosen here only when nobody else will do it or the list has
// become empty.
void PluginManagerVM::applyRemoval(const QSet<QUuid>& ids) {
    if (focusFirstShown_ && !ids.isEmpty()) {
        removeIds(ids);
        if (!plugins_.isEmpty())
            return;
        focusFirstShown_ = false;
    } else {
        removeIds(ids);
    }
    focusAfterRemoval();
}

void PluginManagerVM::removeIds(const QSet<QUuid>& ids) {
    if (ids.isEmpty())
        return;
    plugins_.removeIf([&](const PluginItem& p) { return ids.contains(p.id); });
    ++listVersion_;
    ++selectionVersion_;
    // As in removeMissingPlugins, this must come before reindex so the totals leave the removed
    // plug-ins out.
    for (const QUuid& id : ids) {
        selectedPluginIDs_.remove(id);
        sizeCache_.remove(id);
    }
    reindex();
    emit listChanged();
    emit selectionChanged();
}

// Always ascending. The collator is created once per sort and shared by the comparisons, and equal
// names keep their order.
void PluginManagerVM::sortPluginsByName(std::vector<PluginItem>& items) {
    const QCollator collator = sortNameCollator();
    std::stable_sort(items.begin(), items.end(),
                     [&](const PluginItem& a, const PluginItem& b) { return collator.compare(a.name, b.name) < 0; });
}

// The same order for the list type the page keeps, used while sizes are still arriving, whatever
// direction is set.
void PluginManagerVM::sortPluginsByName(QList<PluginItem>& items) {
    const QCollator collator = sortNameCollator();
    std::stable_sort(items.begin(), items.end(),
                     [&](const PluginItem& a, const PluginItem& b) { return collator.compare(a.name, b.name) < 0; });
}
