#include "features/leftovers/engine/LeftoversVM.h"

#include "modules/IgnoreLists.h"
#include "catalog/PendingUninstallStore.h"
#include "catalog/ResidueRules.h"
#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/ResultBatch.h"
#include "platform/Roots.h"
#include "ui/DeletedPaths.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <limits>

LeftoversVM& LeftoversVM::shared() {
    static QPointer<LeftoversVM> instance;
    if (!instance)
        instance = new LeftoversVM(QCoreApplication::instance());
    return *instance;
}

LeftoversVM::LeftoversVM(QObject* parent) : LeftoversVM(Services(), parent) {}

LeftoversVM::LeftoversVM(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    sizeQueue_.setMaxThreadCount(2);
    listPool_.setMaxThreadCount(1);
    // Connected first, so the shown groups and the totals are current before
    // any other receiver of these signals reads them.
    connect(this, &LeftoversVM::listChanged, this, [this] {
        invalidateTotals();
        refreshShown();
    });
    connect(this, &LeftoversVM::selectionChanged, this, &LeftoversVM::invalidateTotals);
    connect(this, &LeftoversVM::sizesChanged, this, &LeftoversVM::invalidateTotals);
}

LeftoversVM::~LeftoversVM() {
    scanCancel_.cancel();
    sizingCancel_.cancel();
    sizeQueue_.clear();
    sizeQueue_.waitForDone();
    listPool_.waitForDone();
}

// --- state ---------------------------------------------------------------------

void LeftoversVM::setGlobalMode() {
    const bool changed = scanMode_.targeted || announced_;
    scanMode_ = ScanMode::global();
    announced_.reset();
    if (changed)
        emit scanModeChanged();
}

void LeftoversVM::returnToLanding() {
    if (stage_ == Stage::landing)
        return;
    stage_ = Stage::landing;
    emit stageChanged();
}

void LeftoversVM::setFocusedGroupID(const std::optional<QUuid>& id) {
    setAndNotify(focusedGroupID_, id, this, &LeftoversVM::focusChanged);
}

void LeftoversVM::setQuery(const QString& query) {
    setAndNotify(query_, query, this, &LeftoversVM::listChanged);
}

void LeftoversVM::setSortKey(SortKey key) {
    setAndNotify(sortKey_, key, this, &LeftoversVM::listChanged);
}

void LeftoversVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &LeftoversVM::listChanged);
}

// --- scans ---------------------------------------------------------------------

void LeftoversVM::setUninstallTargets(const QList<PendingUninstallItem>& items) {
    if (isScanning())
        return;  // the running scan keeps its mode; the window waits for it
    announced_ = items;
    emit scanModeChanged();
}

void LeftoversVM::whenScanEnds(QObject* context, std::function<void()> fn) {
    if (!isScanning()) {
        platform::MainThread::post(context, std::move(fn));
        return;
    }
    scanEndCallbacks_.emplace_back(QPointer<QObject>(context), std::move(fn));
}

void LeftoversVM::runScanEndCallbacks() {
    auto callbacks = std::move(scanEndCallbacks_);
    scanEndCallbacks_.clear();
    for (auto& [context, fn] : callbacks) {
        if (context && fn)
            fn();
    }
}

void LeftoversVM::beginScan() {
    ++scanGeneration_;
    stopSizing();
    stage_ = Stage::scanning;
    groups_.clear();
    selectedURLs_.clear();
    sizeCache_.clear();
    sizingURLs_.clear();
    scannedCount_ = 0;
    currentPath_.clear();
    progress_ = 0;
    emit stageChanged();
    emit listChanged();
    emit selectionChanged();
    emit sizesChanged();
    emit progressChanged();
}

void LeftoversVM::startTargetedScan(const QList<PendingUninstallItem>& items) {
    if (isScanning()) {
        announced_.reset();
        return;
    }
    const bool modeChanged = !(scanMode_ == ScanMode::uninstallTargets(items)) || announced_;
    scanMode_ = ScanMode::uninstallTargets(items);
    announced_.reset();
    if (modeChanged)
        emit scanModeChanged();
    beginScan();

    const quint64 generation = scanGeneration_;
    const platform::CancelToken cancel = scanCancel_;
    const std::weak_ptr<int> life = life_;
    LeftoversVM* self = this;
    const QString home = platform::Roots::home();
    // The worker gets copies only: it never reads the view model itself.
    auto installed = [source = services_.installedApplications, home, cancel] {
        return source ? source(home) : collectInstalledApplications(home, cancel);
    };
    QThreadPool::globalInstance()->start([items, generation, cancel, life, self, installed] {
        if (life.expired())
            return;
        const ResidueRules rules = ResidueRulesStore::loadDefault();
        std::vector<ResidueSibling> siblings;
        for (const InstalledApplication& app : installed())
            siblings.push_back({app.bundleID, app.name, app.path});
        TargetedScanHooks hooks;
        hooks.cancel = cancel;
        hooks.applicationBegun = [life, self](const QString& name, int count) {
            platform::MainThread::post(nullptr, [life, self, name, count] {
                if (life.lock())
                    self->applyProgress(name, count, 0.25);
            });
        };
        const QList<LeftoverItem> found = runTargetedLeftoverScan(items, rules, siblings, hooks);
        const QList<LeftoverGroup> groups = groupLeftoverItems(found);
        platform::MainThread::post(nullptr, [life, self, generation, groups] {
            if (life.lock())
                self->finishScan(generation, groups, true);
        });
    });
}

void LeftoversVM::startGlobalScan() {
    if (isScanning())
        return;
    beginScan();
    const QStringList ignore = ignorelists::loadIgnoreList(QString::fromLatin1(ignoreKey));

    const quint64 generation = scanGeneration_;
    const platform::CancelToken cancel = scanCancel_;
    const std::weak_ptr<int> life = life_;
    LeftoversVM* self = this;
    const QString home = platform::Roots::home();
    const QString systemRoot = platform::Roots::systemRoot();
    const QString dataHome = platform::Roots::dataHome();
    auto installed = [source = services_.installedApplications, home, cancel] {
        return source ? source(home) : collectInstalledApplications(home, cancel);
    };
    QThreadPool::globalInstance()->start([ignore, generation, cancel, life, self, home, systemRoot, dataHome,
                                          installed] {
        if (life.expired())
            return;
        QSet<QString> declared = collectFlatpakIdentifiers(systemRoot, dataHome);
        for (const InstalledApplication& app : installed())
            declared.insert(app.bundleID);
        const InstalledIndex index = InstalledIndex::build(declared);
        GlobalScanHooks hooks;
        hooks.cancel = cancel;
        hooks.entryListed = [life, self](const QString& path, qint64 count) {
            if (count % 50 != 0)
                return;
            platform::MainThread::post(nullptr, [life, self, path, count] {
                if (life.lock())
                    self->applyProgress(path, count, 0.2);
            });
        };
        const QList<LeftoverItem> found = scanLeftoverRoots(leftoverScanRoots(home), index, ignore, hooks);
        const QList<LeftoverGroup> groups = groupLeftoverItems(found);
        platform::MainThread::post(nullptr, [life, self, generation, groups] {
            if (life.lock())
                self->finishScan(generation, groups, false);
        });
    });
}

void LeftoversVM::applyProgress(const QString& path, qint64 count, double step) {
    if (!isScanning())
        return;
    currentPath_ = path;
    scannedCount_ = count;
    progress_ = progress_ + (0.9 - progress_) * step;
    emit progressChanged();
}

void LeftoversVM::finishScan(quint64 generation, const QList<LeftoverGroup>& groups, bool selectAll) {
    if (generation != scanGeneration_ || !isScanning())
        return;
    groups_ = groups;
    // The first group in the order the list shows it; worked out here at once
    // (sorting groups by name costs little), whatever way the rows are made.
    if (isLongList()) {
        focusedGroupID_.reset();
        focusFirstShown_ = true;  // the first group the worker's list shows
    } else {
        const QList<LeftoverGroup> visible = visibleGroups();
        focusedGroupID_ = visible.isEmpty() ? std::nullopt : std::optional<QUuid>(visible.first().id);
    }
    stage_ = groups_.isEmpty() ? Stage::empty : Stage::results;
    if (!groups_.isEmpty() && selectAll) {
        for (const LeftoverGroup& g : std::as_const(groups_))
            for (const LeftoverItem& item : g.items)
                selectedURLs_.insert(item.url);
    }
    invalidateTotals();
    emit listChanged();
    emit focusChanged();
    emit selectionChanged();
    emit stageChanged();
    if (!groups_.isEmpty())
        sizeAllItems();
    runScanEndCallbacks();
}

// --- the list --------------------------------------------------------------------

LeftoversVM::ListQuery LeftoversVM::listQuery() const { return {groups_, sizeCache_, query_, sortKey_, isAscending_}; }

QList<LeftoverGroup> LeftoversVM::visibleGroups() const { return visibleOf(listQuery()); }

bool LeftoversVM::isLongList() const {
    qsizetype items = 0;
    for (const LeftoverGroup& g : groups_)
        items += g.items.size();
    return items > workerListThreshold_;
}

void LeftoversVM::refreshShown() {
    const quint64 request = shownRequest_.next();
    if (!isLongList()) {
        applyShown(request, visibleGroups());
        return;
    }
    shownRequest_.run<QList<LeftoverGroup>>(
        this, request, [this](std::function<void()> task) { listPool_.start(std::move(task)); },
        [q = listQuery()] { return visibleOf(q); },
        [this, request](QList<LeftoverGroup> shown) { applyShown(request, std::move(shown)); });
}

void LeftoversVM::applyShown(quint64 request, QList<LeftoverGroup> shown) {
    // The list it replaces is freed on the worker.
    listPool_.start([old = std::exchange(shown_, std::move(shown))] {});
    shownFor_ = request;
    emit shownChanged();
    if (std::exchange(focusFirstShown_, false)) {
        focusedGroupID_ = shown_.isEmpty() ? std::nullopt : std::optional<QUuid>(shown_.first().id);
        emit focusChanged();
    }
}

QList<LeftoverGroup> LeftoversVM::visibleOf(const ListQuery& q) {
    QList<LeftoverGroup> kept;
    const QString trimmed = q.query.trimmed();
    if (trimmed.isEmpty()) {
        kept = q.groups;
    } else {
        const QString needle = searchFolded(trimmed);
        for (const LeftoverGroup& g : q.groups) {
            if (searchFinds(needle, {g.appName, g.bundleID.value_or(QString())}))
                kept.append(g);
        }
    }
    if (q.sortKey == SortKey::size) {
        // Sizes summed once per group, not once per comparison.
        QHash<QUuid, qint64> sizes;
        for (const LeftoverGroup& g : std::as_const(kept)) {
            qint64 total = 0;
            for (const LeftoverItem& item : g.items) {
                const auto it = q.sizes.constFind(item.url);
                total += it != q.sizes.constEnd() ? *it : item.size;
            }
            sizes.insert(g.id, total);
        }
        std::stable_sort(kept.begin(), kept.end(), [&](const LeftoverGroup& a, const LeftoverGroup& b) {
            const qint64 sa = sizes.value(a.id), sb = sizes.value(b.id);
            return q.ascending ? sa < sb : sb < sa;
        });
    } else {
        const QCollator collator = sortNameCollator();
        std::stable_sort(kept.begin(), kept.end(), [&](const LeftoverGroup& a, const LeftoverGroup& b) {
            const int c = collator.compare(a.appName, b.appName);
            return q.ascending ? c < 0 : c > 0;
        });
    }
    return kept;
}

bool LeftoversVM::groupOrderedBefore(const LeftoverGroup& a, const LeftoverGroup& b) const {
    if (sortKey_ == SortKey::size) {
        const qint64 sa = groupSize(a), sb = groupSize(b);
        return isAscending_ ? sa < sb : sb < sa;
    }
    const int c = sortNameCollator().compare(a.appName, b.appName);
    return isAscending_ ? c < 0 : c > 0;
}

const LeftoverGroup* LeftoversVM::group(const QUuid& id) const {
    for (const LeftoverGroup& g : groups_) {
        if (g.id == id)
            return &g;
    }
    return nullptr;
}

qint64 LeftoversVM::itemSize(const LeftoverItem& item) const {
    const auto it = sizeCache_.constFind(item.url);
    return it != sizeCache_.constEnd() ? *it : item.size;
}

qint64 LeftoversVM::groupSize(const LeftoverGroup& group) const {
    qint64 total = 0;
    for (const LeftoverItem& item : group.items)
        total += itemSize(item);
    return total;
}

QList<LeftoverItem> LeftoversVM::allItems() const {
    QList<LeftoverItem> out;
    for (const LeftoverGroup& g : groups_)
        out.append(g.items);
    return out;
}

// --- selection -------------------------------------------------------------------

LeftoversVM::SelectionState LeftoversVM::groupSelectionState(const LeftoverGroup& group) const {
    qsizetype n = 0;
    for (const LeftoverItem& item : group.items) {
        if (selectedURLs_.contains(item.url))
            ++n;
    }
    return {n > 0, n > 0 && n != group.items.size()};
}

void LeftoversVM::toggleGroup(const LeftoverGroup& group) {
    const bool all = std::all_of(group.items.cbegin(), group.items.cend(),
                                 [this](const LeftoverItem& item) { return selectedURLs_.contains(item.url); });
    for (const LeftoverItem& item : group.items) {
        if (all)
            selectedURLs_.remove(item.url);
        else
            selectedURLs_.insert(item.url);
    }
    emit selectionChanged();
}

void LeftoversVM::selectAll() {
    for (const LeftoverGroup& g : std::as_const(groups_))
        for (const LeftoverItem& item : g.items)
            selectedURLs_.insert(item.url);
    emit selectionChanged();
}

void LeftoversVM::toggleItem(const FileURL& url) {
    if (!selectedURLs_.remove(url))
        selectedURLs_.insert(url);
    emit selectionChanged();
}

const LeftoversVM::Totals& LeftoversVM::totals() const {
    if (!totals_) {
        Totals t;
        for (const LeftoverGroup& g : groups_)
            for (const LeftoverItem& item : g.items)
                if (selectedURLs_.contains(item.url)) {
                    ++t.count;
                    t.bytes += itemSize(item);
                }
        totals_ = t;
    }
    return *totals_;
}

qsizetype LeftoversVM::selectedCount() const { return totals().count; }

qint64 LeftoversVM::selectedBytes() const { return totals().bytes; }

// --- sizing --------------------------------------------------------------------------

qint64 LeftoversVM::measureSize(const FileURL& url, const platform::CancelToken& cancel) {
    const auto facts = platform::FileFacts::read(url.path());
    if (!facts)
        return 0;
    if (facts->isDirectory()) {
        if (const auto du = folderSizeWithDu(url.path(), kFolderSizeDuDeadlineSeconds, cancel))
            return *du;
        if (cancel.isCancelled())
            return 0;
        return folderSizeByEnumeration(url.path(), &cancel);
    }
    return facts->allocatedSize.value_or(0);
}

void LeftoversVM::stopSizing() {
    ++sizingGeneration_;
    sizingCancel_.cancel();
    sizingCancel_ = platform::CancelToken();
    sizeQueue_.clear();
    sizingUnderWay_.clear();
    barriers_.clear();
    if (sizingURLs_.isEmpty())
        return;
    sizingURLs_.clear();
    emit sizesChanged();
}

void LeftoversVM::queueSize(const FileURL& url) { queueSizes({url}); }

void LeftoversVM::queueSizes(const QList<FileURL>& urls) {
    // Items take their sequences in order; a few runs take the next item from
    // one shared list, so queueing costs the GUI thread little however long
    // the list is, and sizes come back in batches.
    struct Work {
        std::vector<std::pair<FileURL, quint64>> items;
        std::atomic<size_t> next{0};
    };
    auto work = std::make_shared<Work>();
    work->items.reserve(size_t(urls.size()));
    for (const FileURL& url : urls) {
        sizingURLs_.insert(url);
        const quint64 sequence = ++nextSizeSequence_;
        sizingUnderWay_.insert(sizingUnderWay_.end(), sequence);
        work->items.emplace_back(url, sequence);
    }
    const quint64 generation = sizingGeneration_;
    const platform::CancelToken cancel = sizingCancel_;
    const auto measure = services_.measureSize ? services_.measureSize : &LeftoversVM::measureSize;
    using Size = std::tuple<quint64, quint64, FileURL, qint64>;
    const auto sizes = platform::ResultBatch<Size>::make(this, [this](std::vector<Size> batch) {
        storeSizes(std::move(batch));
    });
    const int runs = int(std::min<size_t>(work->items.size(), 2));
    for (int i = 0; i < runs; ++i)
        sizeQueue_.start([work, generation, cancel, measure, sizes] {
            for (size_t k = work->next++; k < work->items.size(); k = work->next++) {
                if (cancel.isCancelled())
                    return;
                const auto& [url, sequence] = work->items[k];
                const qint64 size = measure(url, cancel);
                if (cancel.isCancelled())
                    return;
                sizes->add({generation, sequence, url, size});
            }
        });
}

void LeftoversVM::sizeAllItems() {
    QList<FileURL> urls;
    for (const LeftoverGroup& g : std::as_const(groups_))
        for (const LeftoverItem& item : g.items)
            if (!sizeCache_.contains(item.url) && !sizingURLs_.contains(item.url))
                urls.append(item.url);
    if (groups_.isEmpty())
        return;
    const bool queued = !urls.isEmpty();
    if (queued)
        queueSizes(urls);
    barriers_.push_back(nextSizeSequence_);
    if (queued)
        emit sizesChanged();
    // Like a barrier behind the queue: it settles on a later turn, never
    // within this call.
    const std::weak_ptr<int> life = life_;
    LeftoversVM* self = this;
    const quint64 generation = sizingGeneration_;
    platform::MainThread::post(nullptr, [life, self, generation] {
        if (life.lock() && self->sizingGeneration_ == generation)
            self->settleBarriers();
    });
}

void LeftoversVM::ensureSize(const FileURL& url, std::optional<bool>) {
    if (sizeCache_.contains(url) || sizingURLs_.contains(url))
        return;
    queueSize(url);
    emit sizesChanged();
}

void LeftoversVM::storeSize(quint64 generation, quint64 sequence, const FileURL& url, qint64 size) {
    storeSizes({{generation, sequence, url, size}});
}

void LeftoversVM::storeSizes(std::vector<std::tuple<quint64, quint64, FileURL, qint64>> sizes) {
    bool any = false;
    for (const auto& [generation, sequence, url, size] : sizes) {
        if (generation != sizingGeneration_)
            continue;  // measured for an earlier scan's list
        sizeCache_.insert(url, size);
        sizingURLs_.remove(url);
        sizingUnderWay_.erase(sequence);
        any = true;
    }
    if (!any)
        return;
    emit sizesChanged();
    if (sortKey_ == SortKey::size)
        emit listChanged();
    settleBarriers();
}

void LeftoversVM::settleBarriers() {
    const quint64 oldest = sizingUnderWay_.empty() ? std::numeric_limits<quint64>::max() : *sizingUnderWay_.begin();
    bool fired = false;
    for (auto it = barriers_.begin(); it != barriers_.end();) {
        if (*it < oldest) {
            it = barriers_.erase(it);
            fired = true;
        } else {
            ++it;
        }
    }
    if (fired)
        autoSwitchSortAfterSizing();
}

void LeftoversVM::autoSwitchSortAfterSizing() {
    if (sortKey_ != SortKey::name)
        return;
    sortKey_ = SortKey::size;
    isAscending_ = false;
    emit listChanged();
}

// --- ignore and clean-up -------------------------------------------------------------

void LeftoversVM::focusFirstVisibleIfLost(bool alwaysWhenUnfocused) {
    if (groups_.isEmpty()) {
        focusedGroupID_.reset();
        emit focusChanged();
        if (stage_ == Stage::results) {
            stage_ = Stage::empty;
            emit stageChanged();
        }
        return;
    }
    const bool lost = focusedGroupID_ ? group(*focusedGroupID_) == nullptr : alwaysWhenUnfocused;
    if (!lost)
        return;
    if (isLongList()) {
        // The first row of the list the worker sends takes the focus.
        focusFirstShown_ = true;
        return;
    }
    const QList<LeftoverGroup> visible = visibleGroups();
    focusedGroupID_ = visible.isEmpty() ? std::nullopt : std::optional<QUuid>(visible.first().id);
    emit focusChanged();
}

LeftoversVM::Pruned LeftoversVM::pruned(const QList<LeftoverGroup>& groups, const QList<QByteArray>& paths) {
    // Compared by the paths the scan stored: no disk access here.
    ui::DeletedPaths removed(paths);
    for (const LeftoverGroup& g : groups)
        for (const LeftoverItem& item : g.items)
            removed.learn(item.url.path(), item.resolvedPath);
    Pruned out;
    out.kept.reserve(groups.size());
    for (const LeftoverGroup& g : groups) {
        bool touched = false;
        for (const LeftoverItem& item : g.items)
            if (removed.contains(item.url.path(), item.resolvedPath)) {
                out.gone.insert(item.url);
                touched = true;
            }
        if (!touched) {
            out.kept.append(g);
            continue;
        }
        LeftoverGroup k = g;
        k.items.removeIf([&](const LeftoverItem& item) { return out.gone.contains(item.url); });
        if (!k.items.isEmpty())
            out.kept.append(std::move(k));
    }
    return out;
}

bool LeftoversVM::removeListedItems(const QList<QByteArray>& paths) {
    Pruned p = pruned(groups_, paths);
    if (p.gone.isEmpty())
        return false;
    applyPruned(std::move(p), paths);
    return true;
}

void LeftoversVM::applyPruned(Pruned pruned, const QList<QByteArray>& paths) {
    // The list it replaces is freed on a worker.
    listPool_.start([old = std::exchange(groups_, std::move(pruned.kept))] {});
    // A selected or measured url that is no listed item goes when its own
    // path was removed.
    const QSet<QByteArray> removedPaths(paths.cbegin(), paths.cend());
    auto isGone = [&](const FileURL& url) { return pruned.gone.contains(url) || removedPaths.contains(url.path()); };
    selectedURLs_.removeIf(isGone);
    sizeCache_.removeIf([&](const QHash<FileURL, qint64>::iterator it) { return isGone(it.key()); });
}

void LeftoversVM::emitListAndSelection() {
    emit listChanged();
    emit selectionChanged();
    emit sizesChanged();
}

void LeftoversVM::ignoreItem(const FileURL& url) {
    ignorelists::addToIgnoreList(QString::fromLatin1(ignoreKey), url.displayPath());
    if (!removeListedItems({url.path()}))
        return;
    emitListAndSelection();
    focusFirstVisibleIfLost(false);
}

void LeftoversVM::ignoreGroup(const LeftoverGroup& ignored) {
    for (const LeftoverItem& item : ignored.items) {
        ignorelists::addToIgnoreList(QString::fromLatin1(ignoreKey), item.url.displayPath());
        selectedURLs_.remove(item.url);
        sizeCache_.remove(item.url);
    }
    groups_.removeIf([&](const LeftoverGroup& g) { return g.id == ignored.id; });
    emit listChanged();
    emit selectionChanged();
    emit sizesChanged();
    focusFirstVisibleIfLost(false);
}

QSet<QString> LeftoversVM::remainingGroupKeys() const {
    QSet<QString> keys;
    for (const LeftoverGroup& g : groups_)
        keys.insert(leftoverGroupKey(g));
    return keys;
}

void LeftoversVM::applyDeletion(const QList<FileURL>& deleted) {
    // A scan started since the review began lists afresh what is still there.
    if (deleted.isEmpty() || isScanning())
        return;
    QList<QByteArray> paths;
    for (const FileURL& url : deleted)
        paths.append(url.path());
    if (!isLongList()) {
        removeListedItems(paths);
        finishDeletion();
        return;
    }
    // A long list is compared on a worker. The answer is taken in only while
    // the groups it was worked out from are still the page's; otherwise the
    // comparison runs again on what is listed now.
    ++pendingRemovals_;
    listPool_.start([this, groups = groups_, paths] {
        Pruned p = pruned(groups, paths);
        platform::MainThread::post(this, [this, groups, paths, p = std::move(p)]() mutable {
            --pendingRemovals_;
            if (isScanning())
                return;
            if (groups_.constData() == groups.constData() && groups_.size() == groups.size()) {
                if (!p.gone.isEmpty())
                    applyPruned(std::move(p), paths);
            } else {
                removeListedItems(paths);
            }
            finishDeletion();
        });
    });
}

void LeftoversVM::finishDeletion() {
    emitListAndSelection();
    focusFirstVisibleIfLost(true);

    if (!scanMode_.targeted)
        return;
    // The hand-over file keeps what still has files, and every application
    // the scan never saw (the menu-bar application may have written a new
    // batch since); the menu-bar application keeps the same keys.
    const QSet<QString> remaining = remainingGroupKeys();
    QSet<QString> posted = remaining;
    const QList<PendingUninstallItem> scanned = scanMode_.items;
    PendingUninstallStore::retainItemsWhere([&](const PendingUninstallItem& item) {
        const QString key = PendingUninstallStore::key(item);
        if (!scanned.contains(item)) {
            posted.insert(key);
            return true;
        }
        return remaining.contains(key);
    });
    QStringList keys = posted.values();
    keys.sort();
    platform::NotificationCenter& center =
        services_.notifications ? *services_.notifications : platform::DistributedNotificationCenter::defaultCenter();
    center.post(QString::fromLatin1(stateChangedNotification),
                                  {{QString::fromLatin1(remainingGroupIDsKey), keys}});
}

void LeftoversVM::setScanningForTesting(double progress, const QString& path, qint64 count) {
    stage_ = Stage::scanning;
    progress_ = progress;
    currentPath_ = path;
    scannedCount_ = count;
    emit stageChanged();
    emit progressChanged();
}
