/*
 * Finds the installed applications, measures them and their related files in the background, and
 * keeps the ticks, filters, counts and totals derived from them. A scan on the shared work pool
 * fills apps_ and starts lazy sizing, whose batched answers fill the size and related-file tables.
 * Rows and figures are computed from those tables directly for a list up to workerListThreshold_,
 * and from a copy on the one-thread listPool_ for a longer one. Worker results return to the GUI
 * thread with a generation, request or version number that exposes stale ones. Ticks become
 * deletion targets, and deleted paths come back to be pruned from the tables.
 */
#include "features/uninstaller/UninstallerVM.h"
#include "platform/ConsoleLog.h"

#include "catalog/AppOrdering.h"
#include "modules/IgnoreLists.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/ResultBatch.h"
#include "platform/Roots.h"
#include "platform/WorkPool.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/DeletedPaths.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QDebug>
#include <QFile>
#include <QPointer>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

namespace {

// The caches a node test and the size order read: the view model's own, or
// a worker's copy of them.
struct ListState {
    // These are references, so a ListState is valid only while the tables behind it live. It is
    // built for one calculation and dropped; on a worker it points into the copy that the task
    // owns.
    const QHash<QUuid, qint64>& sizes;
    const QHash<QUuid, UnsupportedInfo>& unsupported;
    const QHash<QUuid, std::vector<UninstallRelatedFile>>& related;
    const QSet<QUuid>& selectedApps;
    const QSet<QByteArray>& selectedRelated;

    // An entry in the table wins even when it says the application is supported; the value found
    // with the item itself is only the fallback.
    bool isUnsupported(const UninstallAppItem& app) const {
        const auto it = unsupported.constFind(app.id);
        return it != unsupported.constEnd() ? it->isUnsupported() : app.unsupported.isUnsupported();
    }
    // Three answers: false when nothing is ticked, true when the application and its listed files
    // all are, and no value when only some are.
    std::optional<bool> selectionState(const UninstallAppItem& app) const {
        const auto it = related.constFind(app.id);
        const qsizetype files = it == related.constEnd() ? 0 : qsizetype(it->size());
        qsizetype ticked = selectedApps.contains(app.id) ? 1 : 0;
        if (it != related.constEnd()) {
            for (const UninstallRelatedFile& f : *it)
                ticked += selectedRelated.contains(f.url) ? 1 : 0;
        }
        if (ticked == 0)
            return false;
        // The application counts as one item besides its files. With 3 related entries a full tick
        // is 4; an application ticked before it was measured has 0 entries, so 1 of 1 gives true,
        // and it may turn mixed once its files arrive.
        if (ticked == files + 1)
            return true;
        return std::nullopt;
    }
    qint64 bundleSize(const UninstallAppItem& app) const {
        const auto it = sizes.constFind(app.id);
        // The measured size goes before the one found by the scan. A negative size means unknown
        // and counts as 0, so it can't lower a sum.
        return std::max<qint64>(it != sizes.constEnd() ? *it : app.size, 0);
    }
    qint64 totalSize(const UninstallAppItem& app) const {
        qint64 total = bundleSize(app);
        const auto it = related.constFind(app.id);
        if (it == related.constEnd())
            return total;
        QSet<QByteArray> counted;
        for (const UninstallRelatedFile& f : *it) {
            // The related list holds the bundle itself as an entry, and its size is already in
            // total. With a bundle of 100, its own entry of 100 and a folder of 30 listed twice,
            // the result is 130.
            if (f.url == app.url || counted.contains(f.url))
                continue;
            counted.insert(f.url);
            total += f.size;
        }
        return total;
    }
};

// vendor: the app's vendor key, worked out once by the caller for a pass.
bool nodeMatches(UninstallLeftNode node, const UninstallAppItem& app, const ListState& state, const QString& vendor) {
    switch (node) {
    case UninstallLeftNode::all:
    case UninstallLeftNode::stores:
    case UninstallLeftNode::vendors:
        return true;
    case UninstallLeftNode::allUnused:
        return app.isUnused;
    case UninstallLeftNode::allUnsupported:
        return state.isUnsupported(app);
    case UninstallLeftNode::allSelected: {
        // A mixed application belongs to this node too, so a missing value matches. The value has
        // to be read as well, since an optional that holds false would itself test as true.
        const auto selected = state.selectionState(app);
        return !selected || *selected;
    }
    case UninstallLeftNode::storesAppStore:
        return app.store == UninstallStoreKind::appStore;
    case UninstallLeftNode::storesOther:
        return app.store == UninstallStoreKind::other;
    case UninstallLeftNode::vendorApple:
    case UninstallLeftNode::vendorAdobe:
    case UninstallLeftNode::vendorGoogle:
    case UninstallLeftNode::vendorMicrosoft:
    case UninstallLeftNode::vendorQuelvo:
    case UninstallLeftNode::vendorOther:
        // The vendor key is compared with the node's title as text, so the two must be spelled
        // alike. The caller may pass an empty key for the other nodes because they return before
        // this point.
        return vendor == title(node);
    }
    return false;
}

// Tells callers when the vendor key is worth computing. It must list the same nodes as the vendor
// cases in nodeMatches: one left out here would be compared with an empty key.
bool isVendorNode(UninstallLeftNode node) {
    switch (node) {
    case UninstallLeftNode::vendorApple:
    case UninstallLeftNode::vendorAdobe:
    case UninstallLeftNode::vendorGoogle:
    case UninstallLeftNode::vendorMicrosoft:
    case UninstallLeftNode::vendorQuelvo:
    case UninstallLeftNode::vendorOther:
        return true;
    default:
        return false;
    }
}

// Every node counted in one pass, the vendor key once per application.
QHash<int, int> countsOf(const std::vector<UninstallAppItem>& apps, const ListState& state) {
    QHash<int, int> counts;
    for (const UninstallAppItem& a : apps) {
        const QString vendor = vendorKeyForBundleID(a.bundleID);
        // Walks the nodes by number from 0 to vendorOther, so a node numbered above that gets no
        // count. A node that matches nothing has no entry either, and is read back as 0.
        for (int i = 0; i <= int(UninstallLeftNode::vendorOther); ++i) {
            const auto n = UninstallLeftNode(i);
            if (nodeMatches(n, a, state, isVendorNode(n) ? vendor : QString()))
                ++counts[i];
        }
    }
    return counts;
}

// The ticked related files, bundle entries left out, each location once.
std::vector<UninstallRelatedFile> selectedRelatedOf(const std::vector<UninstallAppItem>& apps, const ListState& state) {
    std::vector<UninstallRelatedFile> out;
    QSet<QByteArray> seen;
    for (const UninstallAppItem& a : apps) {
        const auto it = state.related.constFind(a.id);
        if (it == state.related.constEnd())
            continue;
        for (const UninstallRelatedFile& f : *it) {
            // The bundle is left out because the application's own tick stands for it; callers add
            // that separately, and it would otherwise be counted or deleted twice.
            if (!state.selectedRelated.contains(f.url) || f.url == a.url)
                continue;
            // The resolved path is the better key where there is one: two applications that reach
            // the same folder by different paths then yield it once.
            const QByteArray key = f.resolvedPath.isEmpty() ? f.url : f.resolvedPath;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            out.push_back(f);
        }
    }
    return out;
}

// Ticked items and their bytes: applications, then their related files.
std::pair<int, qint64> totalsOf(const std::vector<UninstallAppItem>& apps, const ListState& state) {
    int count = 0;
    qint64 bytes = 0;
    for (const UninstallAppItem& a : apps) {
        // The bundle enters through the application's tick and the files through their own. A
        // ticked application of 100 bytes with ticked files of 30 and 20 gives 3 items and 150
        // bytes.
        if (state.selectedApps.contains(a.id)) {
            ++count;
            bytes += state.bundleSize(a);
        }
    }
    for (const UninstallRelatedFile& f : selectedRelatedOf(apps, state)) {
        ++count;
        bytes += f.size;
    }
    return {count, bytes};
}

}  // namespace

UninstallerVM::UninstallerVM(QObject* parent) : QObject(parent) {
    lazyQueue_.setMaxThreadCount(2);
    lazyQueue_.setThreadPriority(QThread::LowPriority);
    // One thread, so list tasks run one after another in the order they were started.
    // changeContents relies on this for the order in which changes land.
    listPool_.setMaxThreadCount(1);
    detailsTimer_.setSingleShot(true);
    detailsTimer_.setInterval(kDetailsInterval);
    connect(&detailsTimer_, &QTimer::timeout, this, &UninstallerVM::announceDetails);
    // Connected first, so the rows, the counts and the totals are current
    // before any other receiver of these signals reads them.
    connect(this, &UninstallerVM::listChanged, this, [this] {
        // The counts go first: for a short list refreshShown emits shownChanged before it returns,
        // and a receiver may ask for counts or totals right then.
        invalidateCounts();
        refreshShown();
    });
    connect(this, &UninstallerVM::selectionChanged, this, &UninstallerVM::invalidateCounts);
    connect(this, &UninstallerVM::detailsChanged, this, &UninstallerVM::invalidateCounts);
}

void UninstallerVM::invalidateCounts() {
    if (apps_->size() <= workerListThreshold_) {
        // A short list only forgets its figures here; nodeCount and totals work them out again
        // when next asked, so several changes in a row cost one computation.
        counts_.reset();
        totals_.reset();
        summaryRequest_.next();  // a worker's answer of a longer list is stale
        summaryBusy_ = summaryDirty_ = false;
        return;
    }
    // A long list is recounted on a worker, once per turn however many
    // changes came in it, and never more than one pass at a time: a pass
    // still running is applied, then the next one starts. Changes that come
    // faster than a pass (sizes arriving) would otherwise never settle. The
    // previous figures show until then.
    summaryDirty_ = true;
    // The order of the two tests matters. While a pass runs, nothing is queued and summaryQueued_
    // stays as it is, because the pass starts the next one itself when it finds summaryDirty_ set.
    if (summaryBusy_ || std::exchange(summaryQueued_, true))
        return;
    QTimer::singleShot(0, this, [this] {
        summaryQueued_ = false;
        refreshSummary();
    });
}

void UninstallerVM::refreshSummary() {
    if (!summaryDirty_ || summaryBusy_)
        return;
    // Cleared before the tables are copied for the worker, so that a change made during the pass
    // sets it again and isn't lost.
    summaryDirty_ = false;
    const quint64 request = summaryRequest_.next();
    // The list may have become short since this was queued. Dropping the figures is then enough,
    // as the getters compute them on demand.
    if (apps_->size() <= workerListThreshold_) {
        counts_.reset();
        totals_.reset();
        emit summaryChanged();
        return;
    }
    summaryBusy_ = true;
    summaryRequest_.run<Summary>(
        this, request, [this](std::function<void()> task) { listPool_.start(std::move(task)); },
        [q = listQuery()] { return summaryOf(q); },
        [this](Summary summary) {
            summaryBusy_ = false;
            counts_ = std::move(summary.counts);
            totals_ = summary.totals;
            emit summaryChanged();
            if (summaryDirty_)
                refreshSummary();
        });
}

UninstallerVM::Summary UninstallerVM::summaryOf(const ListQuery& q) {
    const ListState state{q.sizes, q.unsupported, q.related, q.selectedApps, q.selectedRelated};
    const auto [count, bytes] = totalsOf(*q.apps, state);
    return {countsOf(*q.apps, state), Totals{count, bytes}};
}

UninstallerVM::~UninstallerVM() {
    // The token goes first, so results already posted are dropped when they arrive. Cancelling
    // lets running measurements end early, and the waits keep both pools from outliving the
    // members. Tasks on the shared work pool aren't waited for: they use this object only after
    // checking the token on the GUI thread.
    life_.reset();
    scanCancel_.cancel();
    sizingCancel_.cancel();
    lazyQueue_.clear();
    lazyQueue_.waitForDone();
    listPool_.waitForDone();
}

void UninstallerVM::postToMain(std::function<void(UninstallerVM&)> fn) {
    // The liveness token is only ever checked and dropped on the GUI thread,
    // so a result never reaches a view model that is gone.
    std::weak_ptr<int> life = life_;
    UninstallerVM* self = this;
    platform::MainThread::post(nullptr, [life, self, fn = std::move(fn)] {
        if (life.lock())
            fn(*self);
    });
}

bool UninstallerVM::ignoreSystemApps() {
    // System applications are left out unless the setting says otherwise, also when it was never
    // stored.
    return platform::Defaults::group().boolValue(ignoreSystemAppsKey()).value_or(true);
}

void UninstallerVM::setLeftSelection(UninstallLeftNode node) {
    if (!setAndNotify(leftSelection_, node, this, &UninstallerVM::leftSelectionChanged))
        return;
    // leftSelectionChanged alone doesn't refilter anything; the refresh of the rows hangs on
    // listChanged. Choosing the node already chosen causes neither.
    emit listChanged();
}

void UninstallerVM::setFocusedAppID(std::optional<QUuid> id) {
    setAndNotify(focusedAppID_, id, this, &UninstallerVM::focusChanged);
}

void UninstallerVM::setAllowLazyCompute(bool allow) {
    allowLazyCompute_ = allow;
}

void UninstallerVM::setQuery(const QString& query) {
    // Emitting listChanged is all that the query, sort key and direction need: the connection made
    // in the constructor rebuilds the rows from the new values.
    setAndNotify(query_, query, this, &UninstallerVM::listChanged);
}

void UninstallerVM::setSortKey(SortKey key) {
    setAndNotify(sortKey_, key, this, &UninstallerVM::listChanged);
}

void UninstallerVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &UninstallerVM::listChanged);
}

void UninstallerVM::setRulesProviderForTesting(std::function<ResidueRules()> provider) {
    rulesProvider_ = std::move(provider);
}

void UninstallerVM::setBeforeMeasureForTesting(std::function<void(const UninstallAppItem&)> hook) {
    beforeMeasure_ = std::move(hook);
}

void UninstallerVM::setScanningForTesting(int scannedCount, const QString& currentPath, double percent) {
    ++scanGeneration_;  // whatever scan runs no longer reports here
    stage_ = Stage::scanning;
    scannedCount_ = scannedCount;
    currentPath_ = currentPath;
    scanPercent_ = percent;
    emit stageChanged();
    emit scanProgressChanged();
}

ResidueRules UninstallerVM::loadRules() const {
    // Called on the thread that starts the measuring, before the work is queued; workers are given
    // a copy of the rules and never call the provider.
    return rulesProvider_ ? rulesProvider_() : ResidueRulesStore::loadDefault();
}

bool UninstallerVM::fullDiskAccessProbe() const {
    // macOS lets an application open this folder only with Full Disk Access, so opening it serves
    // as the test. A folder that can't be opened for another reason, such as not existing, also
    // gives false.
    const QByteArray messages = QFile::encodeName(platform::Roots::homePath(QStringLiteral("Library/Messages")));
    DIR* dir = ::opendir(messages.constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

// --- scanning -----------------------------------------------------------------

void UninstallerVM::refreshAccessAndScan(bool force) {
    // Access is requested only while it is missing; once granted, later calls go straight to the
    // stage test. Without it no scan starts, not even a forced one.
    if (!hasRootAccess_) {
        const auto access = DirectoryAccessManager::shared().ensureAccess(platform::Roots::systemRoot());
        if (access.granted != hasRootAccess_) {
            hasRootAccess_ = access.granted;
            emit accessChanged();
        }
    }
    if (!hasRootAccess_)
        return;
    // An unforced call must not throw away results on show or disturb a scan, so it goes on only
    // from the landing and empty stages.
    if (!force && stage_ != Stage::landing && stage_ != Stage::empty)
        return;
    startScan();
}

void UninstallerVM::startScan() {
    // A scan under way is left to finish, even for a forced request.
    if (stage_ == Stage::scanning)
        return;
    qCDebug(twTrace).noquote() << QStringLiteral("startScan on vm: 0x%1").arg(quintptr(this), 0, 16);
    stage_ = Stage::scanning;
    scannedCount_ = 0;
    currentPath_.clear();
    scanPercent_ = 0;
    setApps({});
    sizeCache_.clear();
    unsupportedCache_.clear();
    relatedCache_.clear();
    selectedAppIDs_.clear();
    selectedRelatedURLs_.clear();
    query_.clear();
    sortKey_ = SortKey::size;
    isAscending_ = false;
    lazyTotalApps_ = 0;
    lazyFinishedApps_ = 0;
    allLazyFinished_ = false;

    // Work of the previous list is of no use any more.
    ++scanGeneration_;
    // Sizing has a generation of its own because it can be restarted for the same scan. Raising
    // both makes answers that are already posted count as stale.
    ++sizingGeneration_;
    scanCancel_.cancel();
    sizingCancel_.cancel();
    lazyQueue_.clear();
    // Running work holds copies of the old tokens, which have just been cancelled. The new work
    // needs new ones, or it would stop at its first check.
    scanCancel_ = platform::CancelToken();
    sizingCancel_ = platform::CancelToken();

    // The signals wait until all the resets are done, because receivers run at once and may read
    // several of the tables together.
    emit stageChanged();
    emit scanProgressChanged();
    emit listChanged();
    emit detailsChanged();
    emit selectionChanged();
    emit lazyProgressChanged();

    InstalledAppsOptions options;
    options.ignoredPaths = ignorelists::loadIgnoreList(ignoreKey());
    options.ignoreSystemApps = [] { return UninstallerVM::ignoreSystemApps(); };
    options.cancel = scanCancel_;
    const quint64 generation = scanGeneration_;
    std::weak_ptr<int> life = life_;
    UninstallerVM* self = this;
    // Bundles found while a report is still queued join it, so a folder of
    // hundreds of bundles costs the GUI thread a few reports, not hundreds.
    struct Pending {
        std::mutex mutex;
        int count = 0;
        QByteArray path;
        bool queued = false;
    };
    auto pending = std::make_shared<Pending>();
    options.progress = [life, self, generation, pending](const QByteArray& path) {
        std::lock_guard lock(pending->mutex);
        ++pending->count;
        pending->path = path;
        // The report already queued will pick up this bundle. If five are found before the GUI
        // thread gets to it, there is one report with a count of 5 and the last path.
        if (pending->queued)
            return;
        pending->queued = true;
        platform::MainThread::post(nullptr, [life, self, generation, pending] {
            int count = 0;
            QByteArray last;
            {
                std::lock_guard lock(pending->mutex);
                // The count is taken and queued is cleared under one lock. A bundle found just
                // before is in this count, and one found just after queues a report of its own, so
                // none is lost between the two.
                std::swap(count, pending->count);
                last = pending->path;
                pending->queued = false;
            }
            // Checked and reported after the lock is released, so the scan isn't held up while
            // receivers of the progress signal run.
            if (life.lock() && self->scanGeneration_ == generation)
                self->reportEnumerationProgress(last, count);
        });
    };
    platform::workPool()->start([options, life, self, generation] {
        std::vector<UninstallAppItem> found = enumerateInstalledApps(options);
        // A cancelled enumeration may have stopped halfway, so its list is never shown.
        if (options.cancel.isCancelled())
            return;
        // Built on the worker to spare the GUI thread. It stores positions, not pointers, so it
        // stays right when the vector is moved into the posted call.
        std::shared_ptr<const AppIndex> index = indexApps(found);
        platform::MainThread::post(nullptr, [life, self, generation, found = std::move(found),
                                             index = std::move(index)]() mutable {
            if (life.lock() && self->scanGeneration_ == generation && self->stage_ == Stage::scanning)
                self->applyScanResult(std::move(found), std::move(index));
        });
    });
}

void UninstallerVM::reportEnumerationProgress(const QByteArray& path, int bundles) {
    currentPath_ = QFile::decodeName(path);
    scannedCount_ += bundles;
    // The number of bundles isn't known in advance, so each adds one percent up to 99: at 97, a
    // report of 5 gives 99. Only applyScanResult sets 100, which keeps the bar from looking
    // finished early.
    scanPercent_ = std::min(scanPercent_ + bundles, 99.0);
    emit scanProgressChanged();
}

void UninstallerVM::applyScanResult(std::vector<UninstallAppItem> apps, std::shared_ptr<const AppIndex> index) {
    setApps(std::move(apps));
    // Must follow setApps, because adoptIndex ties the index to whatever list apps_ holds at that
    // moment.
    if (index)
        adoptIndex(std::move(index));
    invalidateCounts();
    if (apps_->size() > workerListThreshold_) {
        focusedAppID_.reset();
        focusFirstShown_ = true;  // the first row of the worker's list
    } else {
        const auto visible = visibleApps();
        focusedAppID_ = visible.empty() ? std::nullopt : std::optional<QUuid>(visible.front().id);
    }
    stage_ = apps_->empty() ? Stage::empty : Stage::results;
    scanPercent_ = 100;
    emit listChanged();
    emit focusChanged();
    emit scanProgressChanged();
    emit stageChanged();
    // Measuring waits for the screen to be shown or for Full Disk Access. The total of 0 and the
    // unfinished flag left here are what screenShown looks for to start it later.
    if (!allowLazyCompute_ && !fullDiskAccessProbe()) {
        lazyTotalApps_ = 0;
        lazyFinishedApps_ = 0;
        allLazyFinished_ = false;
        emit lazyProgressChanged();
        return;
    }
    startLazySizingShared(apps_);
}

void UninstallerVM::screenShown() {
    if (stage_ == Stage::landing)
        refreshAccessAndScan(false);
    allowLazyCompute_ = true;
    // Catches up on a scan whose results came before the screen was shown. The zero total keeps a
    // second visit from restarting sizing that is running or done.
    if (stage_ == Stage::results && lazyTotalApps_ == 0 && !allLazyFinished_ && !apps_->empty())
        startLazySizingShared(apps_);
}

// --- list ---------------------------------------------------------------------

std::shared_ptr<const UninstallerVM::AppIndex> UninstallerVM::indexApps(const std::vector<UninstallAppItem>& apps) {
    auto index = std::make_shared<AppIndex>();
    index->reserve(qsizetype(apps.size()));
    // Backwards, so that the first of two equal ids is the one found.
    for (std::size_t i = apps.size(); i-- > 0;)
        index->insert(apps[i].id, i);
    return index;
}

void UninstallerVM::adoptIndex(std::shared_ptr<const AppIndex> index) {
    auto old = std::exchange(appIndex_, std::move(index));
    // Remembers which list the index was made for, so that app() can tell when apps_ has been
    // replaced. The caller has to set apps_ first.
    indexedApps_ = apps_;
    if (old)
        listPool_.start([old = std::move(old)] {});
}

const UninstallAppItem* UninstallerVM::app(const QUuid& id) const {
    // Every size answer looks its application up: the index is made once
    // for each list rather than the list walked for each answer.
    if (!appIndex_ || indexedApps_.owner_before(apps_) || apps_.owner_before(indexedApps_)) {
        appIndex_ = indexApps(*apps_);
        indexedApps_ = apps_;
    }
    const auto it = appIndex_->constFind(id);
    // The pointer leads into the current list and is good only until apps_ is replaced. An unknown
    // id gives nullptr, which callers use to notice an application that has gone.
    return it == appIndex_->constEnd() ? nullptr : &(*apps_)[*it];
}

bool UninstallerVM::isUnsupported(const UninstallAppItem& app) const {
    // Same rule as ListState::isUnsupported. The two must stay alike, or a row and the count of
    // its node would disagree.
    const auto it = unsupportedCache_.constFind(app.id);
    return it != unsupportedCache_.constEnd() ? it->isUnsupported() : app.unsupported.isUnsupported();
}

int UninstallerVM::nodeCount(UninstallLeftNode node) const {
    // Worked out once per change: the sidebar asks for each node on every
    // repaint. A long list's counts come from a worker (refreshSummary).
    if (!counts_) {
        // Nothing has come back from the worker yet, and counting here would block a repaint; 0 is
        // shown until summaryChanged.
        if (apps_->size() > workerListThreshold_)
            return 0;
        counts_ = countsOf(*apps_, {sizeCache_, unsupportedCache_, relatedCache_, selectedAppIDs_, selectedRelatedURLs_});
    }
    return counts_->value(int(node));
}

std::vector<UninstallAppItem> UninstallerVM::nodeApps() const {
    std::vector<UninstallAppItem> out;
    const ListState state{sizeCache_, unsupportedCache_, relatedCache_, selectedAppIDs_, selectedRelatedURLs_};
    const bool vendorNode = isVendorNode(leftSelection_);
    for (const UninstallAppItem& a : *apps_) {
        // The vendor key is worked out only when a vendor node is selected, since the other nodes
        // don't look at it.
        if (nodeMatches(leftSelection_, a, state, vendorNode ? vendorKeyForBundleID(a.bundleID) : QString()))
            out.push_back(a);
    }
    return out;
}

UninstallerVM::ListQuery UninstallerVM::listQuery() const {
    // The values are matched by position, so they must keep the order that ListQuery declares.
    // apps_ is shared, not copied, which is fine because the list it points to is const.
    return {apps_,           leftSelection_,   query_,          sortKey_,       isAscending_, allLazyFinished_,
            sizeCache_,      unsupportedCache_, relatedCache_,  selectedAppIDs_, selectedRelatedURLs_};
}

std::vector<UninstallAppItem> UninstallerVM::visibleApps() const {
    // This runs on the calling thread whatever the length. The code here that refreshes rows or
    // picks the focus therefore avoids it for a long list and waits for applyShown.
    if (apps_->size() > workerListThreshold_)
        return visibleOf(listQuery());
    // A short list is filtered from the view model's own state, no copy.
    std::vector<UninstallAppItem> out = nodeApps();
    const QString q = query_.trimmed();
    if (!q.isEmpty()) {
        const QString needle = searchFolded(q);
        std::vector<UninstallAppItem> kept;
        for (UninstallAppItem& a : out) {
            // A hit in the name, the path or the vendor is enough. The query was trimmed and
            // folded once before the loop, and a query of spaces alone filters nothing.
            if (searchFinds(needle, {a.name, a.path(), a.vendor}))
                kept.push_back(std::move(a));
        }
        out = std::move(kept);
    }
    sortApps(out, sortKey_, isAscending_, allLazyFinished_, [this](const UninstallAppItem& a) { return totalSize(a); });
    return out;
}

std::vector<UninstallAppItem> UninstallerVM::visibleOf(const ListQuery& q) {
    // Does for a copied query what nodeApps and visibleApps do for the live state: node, then
    // text, then order. A change to one filter has to be made in the other, or rows would differ
    // with the length of the list.
    const ListState state{q.sizes, q.unsupported, q.related, q.selectedApps, q.selectedRelated};
    const bool vendorNode = isVendorNode(q.node);
    const QString trimmed = q.query.trimmed();
    const QString needle = trimmed.isEmpty() ? QString() : searchFolded(trimmed);
    std::vector<UninstallAppItem> out;
    for (const UninstallAppItem& a : *q.apps) {
        if (!nodeMatches(q.node, a, state, vendorNode ? vendorKeyForBundleID(a.bundleID) : QString()))
            continue;
        if (!needle.isEmpty() && !searchFinds(needle, {a.name, a.path(), a.vendor}))
            continue;
        out.push_back(a);
    }
    sortApps(out, q.sortKey, q.ascending, q.allSized, [&state](const UninstallAppItem& a) { return state.totalSize(a); });
    return out;
}

void UninstallerVM::refreshShown() {
    // Taken for a short list as well, so that an answer still on its way for an earlier, longer
    // list no longer counts.
    const quint64 request = shownRequest_.next();
    if (apps_->size() <= workerListThreshold_) {
        applyShown(request, visibleApps());
        return;
    }
    shownRequest_.run<std::vector<UninstallAppItem>>(
        this, request, [this](std::function<void()> task) { listPool_.start(std::move(task)); },
        [q = listQuery()] { return visibleOf(q); },
        [this, request](std::vector<UninstallAppItem> shown) { applyShown(request, std::move(shown)); });
}

void UninstallerVM::applyShown(quint64 request, std::vector<UninstallAppItem> shown) {
    // The list it replaces is freed on the worker, once the rows that share
    // it have moved to the new one.
    auto old = std::exchange(shown_, std::make_shared<const std::vector<UninstallAppItem>>(std::move(shown)));
    shownFor_ = request;
    emit shownChanged();
    listPool_.start([old = std::move(old)] {});
    if (std::exchange(focusFirstShown_, false)) {
        // The flag is used up by the first list that arrives. If the filter hides everything, the
        // focus goes to the first application of the whole list, and it is cleared only when there
        // are no applications.
        focusedAppID_ = shown_->empty() ? (apps_->empty() ? std::nullopt : std::optional(apps_->front().id))
                                        : std::optional(shown_->front().id);
        emit focusChanged();
    }
}

int UninstallerVM::unusedAppStoreCount() const {
    // This count and the three after it go over the whole list, whatever node or query is set, and
    // are worked out on each call.
    return int(std::count_if(apps_->begin(), apps_->end(),
                             [](const auto& a) { return a.isUnused && a.store == UninstallStoreKind::appStore; }));
}

int UninstallerVM::unusedOtherCount() const {
    return int(std::count_if(apps_->begin(), apps_->end(),
                             [](const auto& a) { return a.isUnused && a.store == UninstallStoreKind::other; }));
}

int UninstallerVM::usedAppStoreCount() const {
    return int(std::count_if(apps_->begin(), apps_->end(),
                             [](const auto& a) { return !a.isUnused && a.store == UninstallStoreKind::appStore; }));
}

int UninstallerVM::usedOtherCount() const {
    return int(std::count_if(apps_->begin(), apps_->end(),
                             [](const auto& a) { return !a.isUnused && a.store == UninstallStoreKind::other; }));
}

void UninstallerVM::focusFirstVisible() {
    if (apps_->empty()) {
        // Sets the stage without emitting stageChanged. ignoreApp and finishPrune remember the
        // stage from before the call and emit the signal themselves if it differs.
        stage_ = Stage::empty;
        focusedAppID_.reset();
    } else if (apps_->size() > workerListThreshold_) {
        focusFirstShown_ = true;  // the first row of the worker's next list
        // No focusChanged yet, as the focus hasn't moved: applyShown sets it and emits the signal
        // when the rows that the caller's listChanged asks for come in.
        return;
    } else {
        const auto visible = visibleApps();
        focusedAppID_ = visible.empty() ? apps_->front().id : visible.front().id;
    }
    emit focusChanged();
}

// --- selection ----------------------------------------------------------------

std::optional<bool> UninstallerVM::selectionState(const UninstallAppItem& app) const {
    return ListState{sizeCache_, unsupportedCache_, relatedCache_, selectedAppIDs_, selectedRelatedURLs_}.selectionState(app);
}

void UninstallerVM::selectAll() {
    // Made here, at once: a tick given right after it must land on top of
    // it, never under it (a whole list's ticks take a frame at most).
    Contents c = contents();
    selectAllIn(c);
    // This raises contentsVersion_, so a prune still running on the worker from the state before
    // is redone and doesn't wipe out the new ticks.
    replaceContents(std::move(c));
    finishSelectAll();
}

void UninstallerVM::selectAllIn(Contents& c) {
    // Sized once: grown step by step, a set of a hundred thousand ids is
    // rehashed over and over.
    c.selectedApps.reserve(qsizetype(c.apps->size()));
    // Covers every application, also those the node or query hides. One not measured yet gets only
    // its own tick, and storeMeasured adds its files when they are known.
    for (const UninstallAppItem& app : *c.apps) {
        c.selectedApps.insert(app.id);
        const auto it = c.related.constFind(app.id);
        if (it != c.related.constEnd())
            for (const UninstallRelatedFile& f : *it)
                c.selectedRelated.insert(f.url);
    }
}

void UninstallerVM::finishSelectAll() {
    emit selectionChanged();
    // With this node selected the ticks decide which rows exist, so a change of ticks is a change
    // of the list. The same test follows the other tick changes.
    if (leftSelection_ == UninstallLeftNode::allSelected)
        emit listChanged();
}

UninstallerVM::Contents UninstallerVM::contents() const {
    return {apps_, sizeCache_, unsupportedCache_, relatedCache_, selectedAppIDs_, selectedRelatedURLs_};
}

void UninstallerVM::replaceContents(Contents c) {
    // Holds on to the old tables during the assignments below; without it they would be freed
    // right there, on the GUI thread.
    Contents old = contents();
    apps_ = std::move(c.apps);
    // An index comes along only when the worker made a new list. It is adopted after apps_ is set,
    // since it is tied to that list.
    if (c.index)
        adoptIndex(std::move(c.index));
    sizeCache_ = std::move(c.sizes);
    unsupportedCache_ = std::move(c.unsupported);
    relatedCache_ = std::move(c.related);
    selectedAppIDs_ = std::move(c.selectedApps);
    selectedRelatedURLs_ = std::move(c.selectedRelated);
    ++contentsVersion_;
    // The replaced tables may be the last holders of a hundred thousand
    // entries: they are freed off the GUI thread.
    listPool_.start([old = std::move(old)] {});
}

void UninstallerVM::changeContents(const std::function<void(Contents&)>& change, std::function<void()> finish) {
    // Done at once only when no earlier change is still on the worker; otherwise this one would
    // overtake it.
    if (apps_->size() <= workerListThreshold_ && changing_ == 0) {
        Contents c = contents();
        change(c);
        replaceContents(std::move(c));
        finish();
        return;
    }
    // Changes land in the order asked (one list worker); a later one made
    // from an older state than it finds is redone, so a prune never undoes
    // another or a tick.
    ++changing_;
    // Read in the same turn as contents() below, so the number describes exactly the copy that the
    // worker gets.
    const quint64 version = contentsVersion_;
    const QPointer<UninstallerVM> self(this);
    listPool_.start([self, version, change, finish = std::move(finish), c = contents()]() mutable {
        const auto before = c.apps;
        // Runs off the GUI thread and possibly more than once, so the change may touch nothing but
        // the contents passed in and must work from any state of them.
        change(c);
        if (c.apps != before)
            c.index = indexApps(*c.apps);
        platform::MainThread::post(self, [self, version, change, finish = std::move(finish),
                                                 c = std::move(c)]() mutable {
            if (!self)
                return;
            UninstallerVM& vm = *self;
            // Taken off before the version test, because a redo goes through changeContents again,
            // which counts it anew.
            --vm.changing_;
            // Say the copy was made at version 7 and a tick has raised it to 8. Applying the copy
            // would lose the tick, so it is dropped and the change is made again from version 8.
            if (vm.contentsVersion_ != version) {
                vm.listPool_.start([stale = std::move(c)] {});
                vm.changeContents(change, std::move(finish));
                return;
            }
            vm.replaceContents(std::move(c));
            finish();
            // Measurements that came in meanwhile go in after the last change has landed, so that
            // applications it removed are recognised as gone.
            if (vm.changing_ == 0 && !vm.heldMeasured_.empty())
                vm.applyMeasured(std::exchange(vm.heldMeasured_, {}));
        });
    });
}

void UninstallerVM::setAppSelected(const UninstallAppItem& app, bool selected) {
    const auto it = relatedCache_.constFind(app.id);
    if (selected) {
        selectedAppIDs_.insert(app.id);
        if (it != relatedCache_.constEnd()) {
            for (const UninstallRelatedFile& f : *it)
                selectedRelatedURLs_.insert(f.url);
        }
    } else {
        selectedAppIDs_.remove(app.id);
        // Ticks are kept by location, not by application: unticking this one also unticks a file
        // that another application lists under the same url.
        if (it != relatedCache_.constEnd()) {
            for (const UninstallRelatedFile& f : *it)
                selectedRelatedURLs_.remove(f.url);
        }
    }
    // Tells a list change running on the worker that its copy lacks this tick, so it is redone.
    ++contentsVersion_;
    emit selectionChanged();
    if (leftSelection_ == UninstallLeftNode::allSelected)
        emit listChanged();
}

void UninstallerVM::toggleRelatedFile(const QByteArray& url) {
    if (selectedRelatedURLs_.contains(url))
        selectedRelatedURLs_.remove(url);
    else
        selectedRelatedURLs_.insert(url);
    // Several applications can list the same url, so the search goes through all of them; the
    // break only leaves the files of the current one.
    for (auto it = relatedCache_.cbegin(); it != relatedCache_.cend(); ++it) {
        for (const UninstallRelatedFile& f : it.value()) {
            if (f.url == url) {
                syncAppSelection(it.key());
                break;
            }
        }
    }
    ++contentsVersion_;
    emit selectionChanged();
    if (leftSelection_ == UninstallLeftNode::allSelected)
        emit listChanged();
}

void UninstallerVM::syncAppSelection(const QUuid& id) {
    if (!app(id))
        return;
    // Only ever takes a tick away. With files A and B ticked, unticking A leaves the application
    // ticked and unticking B then unticks it too; ticking a file doesn't tick the application.
    for (const UninstallRelatedFile& f : relatedCache_.value(id)) {
        if (selectedRelatedURLs_.contains(f.url))
            return;
    }
    selectedAppIDs_.remove(id);
}

std::vector<UninstallRelatedFile> UninstallerVM::selectedRelatedFiles() const {
    return selectedRelatedOf(*apps_, {sizeCache_, unsupportedCache_, relatedCache_, selectedAppIDs_, selectedRelatedURLs_});
}

const UninstallerVM::Totals& UninstallerVM::totals() const {
    if (!totals_) {
        if (apps_->size() > workerListThreshold_) {
            // Static because a reference to it is returned. A long list shows zeros until the
            // worker's first answer fills totals_.
            static const Totals none;
            return none;
        }
        const auto [count, bytes] =
            totalsOf(*apps_, {sizeCache_, unsupportedCache_, relatedCache_, selectedAppIDs_, selectedRelatedURLs_});
        totals_ = Totals{count, bytes};
    }
    return *totals_;
}

int UninstallerVM::selectedItemCount() const { return totals().count; }

qint64 UninstallerVM::selectedTotalBytes() const { return totals().bytes; }

void UninstallerVM::ignoreApp(const UninstallAppItem& target) {
    const UninstallAppItem app = target;  // the reference may point into apps_
    // The scan reads its ignored paths from the same key, so the application stays away from the
    // next scan as well as from this list.
    ignorelists::addToIgnoreList(ignoreKey(), app.path());
    {
        std::vector<UninstallAppItem> kept;
        kept.reserve(apps_->size());
        std::copy_if(apps_->begin(), apps_->end(), std::back_inserter(kept),
                     [&](const UninstallAppItem& a) { return a.id != app.id; });
        setApps(std::move(kept));
    }
    selectedAppIDs_.remove(app.id);
    // The related files say which ticks to drop, so this comes before their entry is removed from
    // the table.
    for (const UninstallRelatedFile& f : relatedCache_.value(app.id))
        selectedRelatedURLs_.remove(f.url);
    relatedCache_.remove(app.id);
    sizeCache_.remove(app.id);
    unsupportedCache_.remove(app.id);
    const Stage before = stage_;
    if (!apps_->empty())
        stage_ = Stage::results;
    focusFirstVisible();
    emit listChanged();
    emit selectionChanged();
    emit detailsChanged();
    if (stage_ != before)
        emit stageChanged();
}

// --- sizes, related files, removal --------------------------------------------

std::vector<ResidueSibling> UninstallerVM::siblingsSnapshot() const { return siblingsOf(*apps_); }

std::vector<ResidueSibling> UninstallerVM::siblingsOf(const std::vector<UninstallAppItem>& apps) {
    std::vector<ResidueSibling> out;
    out.reserve(apps.size());
    for (const UninstallAppItem& a : apps)
        out.push_back(ResidueSibling{a.bundleID, a.name, a.url});
    return out;
}

UninstallerVM::Measured UninstallerVM::measure(const UninstallAppItem& app, const ResidueRules& rules,
                                               const std::vector<ResidueSibling>& installed,
                                               const platform::CancelToken& cancel) {
    Measured m;
    // A size that can't be had, for instance because the deadline passes, becomes 0; the related
    // files are still collected.
    m.bundleSize = folderSizeWithDu(app.url, kFolderSizeDuDeadlineSeconds, cancel).value_or(0);
    ResidueCollectOptions options;
    options.cancel = cancel;
    for (const ResidueSibling& s : installed) {
        // Keeps the application out of the list of others. Both values have to match: one that
        // shares only the bundle id or only the name still counts as another installed
        // application.
        if (s.bundleID != app.bundleID || s.name != app.name)
            options.installed.push_back(s);
    }
    m.related = ResidueCollector::collect(app.bundleID, app.name, app.url, rules, ResidueScanMode::quick, options);
    // The bundle goes in front as an entry of its own, with the application's url. That equal url
    // is how the totals, the ticks and the deletion list recognise it and avoid counting it twice.
    m.related.insert(m.related.begin(), UninstallRelatedFile{QUuid::createUuid(), app.url, m.bundleSize,
                                                             QStringLiteral("Application Bundle"), app.resolvedPath,
                                                             app.identity});
    return m;
}

void UninstallerVM::storeMeasured(const UninstallAppItem& app, Measured measured) {
    ++contentsVersion_;
    sizeCache_.insert(app.id, measured.bundleSize);
    // An application ticked before its files were known takes them along, but
    // not its bundle entry: it then shows mixed.
    if (selectedAppIDs_.contains(app.id)) {
        for (const UninstallRelatedFile& f : measured.related) {
            if (f.url != app.url)
                selectedRelatedURLs_.insert(f.url);
        }
    }
    // Stored last, as the vector is moved away and the loop above still reads it.
    relatedCache_.insert(app.id, std::move(measured.related));
}

void UninstallerVM::startLazySizing(const std::vector<UninstallAppItem>& apps) {
    startLazySizingShared(std::make_shared<const std::vector<UninstallAppItem>>(apps));
}

void UninstallerVM::startLazySizingShared(std::shared_ptr<const std::vector<UninstallAppItem>> apps) {
    sizingCancel_.cancel();
    lazyQueue_.clear();
    sizingCancel_ = platform::CancelToken();
    const quint64 generation = ++sizingGeneration_;
    detailsTimer_.stop();
    sizeCache_.clear();
    unsupportedCache_.clear();
    relatedCache_.clear();
    // Batches held back during a list change belong to the sizing run that has just been replaced.
    heldMeasured_.clear();
    ++contentsVersion_;
    lazyTotalApps_ = int(apps->size());
    lazyFinishedApps_ = 0;
    allLazyFinished_ = false;
    emit lazyProgressChanged();
    emit detailsChanged();
    emit selectionChanged();
    emit listChanged();

    const ResidueRules rules = loadRules();
    const platform::CancelToken cancel = sizingCancel_;
    // Two runs take the next application from one shared list, and what they
    // measure comes back in batches: queueing and answering cost the GUI
    // thread a few turns, not one per application. The lists are shared, and
    // the installed applications are listed by the first run that needs them.
    struct Work {
        std::shared_ptr<const std::vector<UninstallAppItem>> apps;
        std::shared_ptr<const std::vector<UninstallAppItem>> all;
        std::once_flag listed;
        std::vector<ResidueSibling> installed;
        std::atomic<size_t> next{0};
    };
    auto work = std::make_shared<Work>();
    work->apps = std::move(apps);
    // The related files are judged against the whole installed list, even when only some
    // applications are to be measured.
    work->all = apps_;
    using Answer = std::tuple<quint64, UninstallAppItem, Measured>;
    const auto answers = platform::ResultBatch<Answer>::make(this, [this](std::vector<Answer> batch) {
        applyMeasured(std::move(batch));
    });
    const int runs = int(std::min<size_t>(work->apps->size(), 2));
    for (int i = 0; i < runs; ++i) {
        lazyQueue_.start([work, rules, cancel, answers, generation, hook = beforeMeasure_] {
            // Whichever run comes first makes the list, and the other waits until it is complete
            // before reading it.
            std::call_once(work->listed, [&] { work->installed = siblingsOf(*work->all); });
            // Each increment hands out a different position, so no application is measured twice.
            // With three applications the runs take 0 and 1, the one that finishes first takes 2,
            // and the next number, 3, ends the loop.
            for (size_t k = work->next++; k < work->apps->size(); k = work->next++) {
                const UninstallAppItem& app = (*work->apps)[k];
                if (hook)
                    hook(app);
                if (cancel.isCancelled())
                    return;
                Measured m = measure(app, rules, work->installed, cancel);
                if (cancel.isCancelled())
                    return;  // cut short: never applied
                answers->add({generation, app, std::move(m)});
            }
        });
    }
}

void UninstallerVM::applyMeasured(std::vector<std::tuple<quint64, UninstallAppItem, Measured>> batch) {
    if (changing_ > 0) {
        // A change of the whole list runs on the worker: these wait for it
        // rather than make it start over.
        std::move(batch.begin(), batch.end(), std::back_inserter(heldMeasured_));
        return;
    }
    bool any = false;
    for (auto& [generation, app, m] : batch) {
        if (sizingGeneration_ != generation)
            continue;
        // An application removed while it was being measured isn't stored but is still counted
        // below; otherwise the finished number would never reach the total.
        if (this->app(app.id))
            storeMeasured(app, std::move(m));
        ++lazyFinishedApps_;
        any = true;
    }
    if (!any)
        return;
    const bool finished = lazyFinishedApps_ == lazyTotalApps_;
    if (finished)
        allLazyFinished_ = true;
    invalidateCounts();
    // Sizes keep coming for a long list: the page hears of them a few times a
    // second, and of the last at once.
    if (!finished) {
        // A timer already running is left alone. Restarting it for each batch would push the
        // announcement back for as long as sizes keep coming.
        if (!detailsTimer_.isActive())
            detailsTimer_.start();
        return;
    }
    detailsTimer_.stop();
    announceDetails();
    // Only now are all sizes known, so the rows are sorted again and sizeText switches from bundle
    // sizes to totals.
    emit listChanged();
}

void UninstallerVM::announceDetails() {
    emit detailsChanged();
    emit selectionChanged();
    emit lazyProgressChanged();
}

void UninstallerVM::loadDetails(const UninstallAppItem& app) {
    if (!allowLazyCompute_ && !fullDiskAccessProbe())
        return;
    // Nothing to do once both are known. Lazy sizing may have been there first, or an earlier
    // call.
    if (sizeCache_.contains(app.id) && relatedCache_.contains(app.id))
        return;
    const ResidueRules rules = loadRules();
    const auto installed = siblingsSnapshot();
    // Uses the token and generation of the scan, not of the sizing: restarting the sizing leaves
    // this request alone, while a new scan ends it.
    const platform::CancelToken cancel = scanCancel_;
    const quint64 generation = scanGeneration_;
    std::weak_ptr<int> life = life_;
    UninstallerVM* self = this;
    platform::workPool()->start([app, rules, installed, cancel, life, self, generation, hook = beforeMeasure_] {
        if (hook)
            hook(app);
        if (cancel.isCancelled())
            return;
        Measured m = measure(app, rules, installed, cancel);
        if (cancel.isCancelled())
            return;
        platform::MainThread::post(nullptr, [life, self, generation, app, m = std::move(m)]() mutable {
            if (!life.lock() || self->scanGeneration_ != generation || !self->app(app.id))
                return;
            UninstallerVM& vm = *self;
            // The finished count isn't raised here, since the sizing run measures and counts this
            // application itself.
            vm.storeMeasured(app, std::move(m));
            emit vm.detailsChanged();
            emit vm.selectionChanged();
        });
    });
}

qint64 UninstallerVM::bundleSize(const UninstallAppItem& app) const {
    const ListState state{sizeCache_, unsupportedCache_, relatedCache_, selectedAppIDs_, selectedRelatedURLs_};
    return state.bundleSize(app);
}

qint64 UninstallerVM::totalSize(const UninstallAppItem& app) const {
    const ListState state{sizeCache_, unsupportedCache_, relatedCache_, selectedAppIDs_, selectedRelatedURLs_};
    return state.totalSize(app);
}

QString UninstallerVM::sizeText(const UninstallAppItem& app) const {
    // Until the last application is measured, rows show the bundle alone; then they all switch to
    // the total with related files. A size below 1 byte, known or not, appears as an ellipsis.
    const qint64 value = allLazyFinished_ ? totalSize(app) : bundleSize(app);
    return value < 1 ? QStringLiteral("…") : formatByteCount(value);
}

double UninstallerVM::lazyPercent() const {
    if (lazyTotalApps_ < 1)
        return 0;
    // With 3 of 8 applications measured this gives 37.5. A total of 0 was answered above, so there
    // is no division by zero.
    return std::clamp(double(lazyFinishedApps_) / double(lazyTotalApps_), 0.0, 1.0) * 100.0;
}

bool UninstallerVM::isLazySizing() const {
    return stage_ == Stage::results && lazyTotalApps_ > 0 && !allLazyFinished_;
}

QList<DeletionSheetViewModel::DeletionItemInit> UninstallerVM::deletionTargets() const {
    return targetsOf(contents());
}

std::function<QList<DeletionSheetViewModel::DeletionItemInit>()> UninstallerVM::deletionTargetsMaker() const {
    // The contents are captured now, so the targets match the ticks at this moment even if the
    // function is called later, and calling it doesn't touch the view model.
    return [c = contents()] { return targetsOf(c); };
}

QList<DeletionSheetViewModel::DeletionItemInit> UninstallerVM::targetsOf(const Contents& c) {
    const ListState state{c.sizes, c.unsupported, c.related, c.selectedApps, c.selectedRelated};
    QList<DeletionSheetViewModel::DeletionItemInit> out;
    // The very objects listed, whatever is in them now: a bundle or a folder
    // changes its size and time as it is used.
    auto listed = [](const std::optional<platform::FileIdentity>& identity) -> std::optional<ItemRemoval::Seen> {
        if (!identity)
            return std::nullopt;
        return ItemRemoval::Seen{identity, std::nullopt, std::nullopt};
    };
    for (const UninstallAppItem& a : *c.apps) {
        if (c.selectedApps.contains(a.id)) {
            out.append({FileURL::fromPath(a.url), a.name, a.path(), state.bundleSize(a), listed(a.identity)});
            // Not measured yet: the sheet measures it rather than counting 0.
            out.last().sizeToMeasure = !c.sizes.contains(a.id) && a.size < 0;
        }
    }
    // The files follow the applications. selectedRelatedOf leaves out bundle entries and repeated
    // locations, so a bundle listed above doesn't appear again here.
    for (const UninstallRelatedFile& f : selectedRelatedOf(*c.apps, state))
        out.append({FileURL::fromPath(f.url), f.name(), f.path(), f.size, listed(f.identity)});
    return out;
}

void UninstallerVM::applyDeletedURLs(const QList<FileURL>& urls) {
    QList<QByteArray> paths;
    paths.reserve(urls.size());
    for (const FileURL& url : urls)
        paths.append(url.path());
    applyDeletedPaths(paths);
}

void UninstallerVM::applyDeletedPaths(const QList<QByteArray>& paths) {
    if (paths.isEmpty())
        return;
    // The paths are captured by value because the prune may run later on the worker, and again if
    // it has to be redone.
    changeContents([paths](Contents& c) { pruneIn(c, paths); }, [this] { finishPrune(); });
}

void UninstallerVM::pruneIn(Contents& c, const QList<QByteArray>& paths) {
    // Deleted locations as given and as resolved when they were found: no
    // disk access here, the items are gone anyway.
    ui::DeletedPaths deleted(paths);
    for (const UninstallAppItem& a : *c.apps)
        deleted.learn(a.url, a.resolvedPath);
    for (const auto& files : std::as_const(c.related)) {
        for (const UninstallRelatedFile& f : files)
            deleted.learn(f.url, f.resolvedPath);
    }
    auto gone = [&](const QByteArray& url, const QByteArray& resolved) { return deleted.contains(url, resolved); };

    // Noted before anything is removed: the last loop still needs the resolved path of ticked
    // files whose entries the loops before it erase.
    QHash<QByteArray, QByteArray> resolvedOf;
    for (const auto& files : std::as_const(c.related)) {
        for (const UninstallRelatedFile& f : files)
            resolvedOf.insert(f.url, f.resolvedPath);
    }
    std::vector<UninstallAppItem> kept;
    for (const UninstallAppItem& a : *c.apps) {
        if (gone(a.url, a.resolvedPath)) {
            c.selectedApps.remove(a.id);
            c.related.remove(a.id);
            c.sizes.remove(a.id);
            c.unsupported.remove(a.id);
        } else {
            kept.push_back(a);
        }
    }
    // This is a new list object even if nothing was removed, and the changed pointer is what makes
    // changeContents build a new index for it.
    c.apps = std::make_shared<const std::vector<UninstallAppItem>>(std::move(kept));
    for (auto it = c.related.begin(); it != c.related.end(); ++it) {
        std::vector<UninstallRelatedFile>& files = it.value();
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const UninstallRelatedFile& f) { return gone(f.url, f.resolvedPath); }),
                    files.end());
    }
    for (auto it = c.selectedRelated.begin(); it != c.selectedRelated.end();) {
        // Erasing returns the next position, so the iterator moves forward only when the tick is
        // kept.
        if (gone(*it, resolvedOf.value(*it)))
            it = c.selectedRelated.erase(it);
        else
            ++it;
    }
}

void UninstallerVM::finishPrune() {
    const Stage before = stage_;
    // Comes before the signals, so that their receivers already find the stage that the shortened
    // list leads to.
    focusFirstVisible();
    emit listChanged();
    emit detailsChanged();
    emit selectionChanged();
    if (stage_ != before)
        emit stageChanged();
}

void UninstallerVM::observeCounts(QObject* context, std::function<void()> fn) {
    // The function may run several times for one event: startScan emits all three signals in a
    // row. It should therefore give the same result when repeated. The connections end when the
    // context object is destroyed.
    for (auto signal : {&UninstallerVM::listChanged, &UninstallerVM::detailsChanged, &UninstallerVM::stageChanged})
        connect(this, signal, context, fn);
}
