/*
 * Runs a scan on a worker, takes its groups in on the main thread, then measures the items in the
 * background and keeps selection, sizes and totals in step. A scan goes from beginScan through the
 * worker to finishScan, which queues the sizes that storeQueuedSizes later takes in, a limited
 * number per turn. Workers get copies and post their answers back; the life token and the
 * generation counters drop answers that come too late. The totals are running sums, so a change to
 * a listed url's selection or size has to go through retotal or be followed by a full recount.
 */
#include "features/leftovers/engine/LeftoversVM.h"

#include "modules/IgnoreLists.h"
#include "catalog/PendingUninstallStore.h"
#include "catalog/ResidueRules.h"
#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/ResultBatch.h"
#include "platform/Roots.h"
#include "platform/WorkPool.h"
#include "ui/DeletedPaths.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <limits>

LeftoversVM& LeftoversVM::shared() {
    // The instance belongs to the application object and dies with it. The QPointer then turns
    // null, so a later call makes a new instance instead of returning a dangling one.
    static QPointer<LeftoversVM> instance;
    if (!instance)
        instance = new LeftoversVM(QCoreApplication::instance());
    return *instance;
}

LeftoversVM::LeftoversVM(QObject* parent) : LeftoversVM(Services(), parent) {}

LeftoversVM::LeftoversVM(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    // Two threads match the two runs at most that queueSizes starts for one list.
    sizeQueue_.setMaxThreadCount(2);
    // With one thread the list tasks run one after another, in the order they were queued.
    listPool_.setMaxThreadCount(1);
    // Connected first, so the shown groups are current before any other
    // receiver of this signal reads them.
    connect(this, &LeftoversVM::listChanged, this, &LeftoversVM::refreshShown);
}

LeftoversVM::~LeftoversVM() {
    // Cancelling comes before waiting, so a measurement under way can end early, and runs not yet
    // begun are dropped. Both own pools must be idle before the members go, since their tasks use
    // this object. The scan itself runs on the shared pool and is not waited for: it finds the
    // life token expired.
    scanCancel_.cancel();
    sizingCancel_.cancel();
    sizeQueue_.clear();
    sizeQueue_.waitForDone();
    listPool_.waitForDone();
}

// --- state ---------------------------------------------------------------------

void LeftoversVM::setGlobalMode() {
    // A waiting announcement counts as a change even when the mode is global already, because
    // dropping it alters what the window has to show.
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
    // A new query changes no group: listChanged makes refreshShown work out the shown list again,
    // and the sort setters below rely on the same path.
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
    // Only announced here: scanMode_ keeps its value until startTargetedScan sets the new one, or
    // setGlobalMode drops the announcement.
    announced_ = items;
    emit scanModeChanged();
}

void LeftoversVM::whenScanEnds(QObject* context, std::function<void()> fn) {
    if (!isScanning()) {
        // With no scan running the callback is still posted for a later turn, so it never runs
        // inside this call.
        platform::MainThread::post(context, std::move(fn));
        return;
    }
    scanEndCallbacks_.emplace_back(QPointer<QObject>(context), std::move(fn));
}

void LeftoversVM::runScanEndCallbacks() {
    // The list is moved out before the walk, because a callback may start another scan or register
    // a new callback. Such a callback lands in the emptied list and waits for the next scan end.
    auto callbacks = std::move(scanEndCallbacks_);
    scanEndCallbacks_.clear();
    for (auto& [context, fn] : callbacks) {
        // A callback whose context was destroyed in the meantime is dropped.
        if (context && fn)
            fn();
    }
}

void LeftoversVM::beginScan() {
    // Raised first: finishScan compares this number and drops the result of a scan begun earlier.
    ++scanGeneration_;
    // Raises the sizing generation as well, so sizes still on their way for the old list are
    // skipped when they arrive.
    stopSizing();
    stage_ = Stage::scanning;
    // A long list's parts are freed on the worker.
    freeOnWorker(groups_);
    freeOnWorker(index_);
    freeOnWorker(selectedURLs_);
    freeOnWorker(sizeCache_);
    freeOnWorker(sizingURLs_);
    // The containers were emptied without retotal, so the totals have to be zeroed by hand to
    // match them.
    allTotals_ = {};
    selectedTotals_ = {};
    selectedListed_ = 0;
    ++selectionVersion_;
    ++sizesVersion_;
    scannedCount_ = 0;
    currentPath_.clear();
    progress_ = 0;
    // The signals come after the whole reset, so a receiver of the first one already sees an
    // empty, consistent state.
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
    // Compared before scanMode_ is overwritten. A pending announcement counts as a change even for
    // equal items, since it is dropped just below.
    const bool modeChanged = !(scanMode_ == ScanMode::uninstallTargets(items)) || announced_;
    scanMode_ = ScanMode::uninstallTargets(items);
    announced_.reset();
    if (modeChanged)
        emit scanModeChanged();
    beginScan();

    // Taken after beginScan has raised the number, so that it names this scan.
    const quint64 generation = scanGeneration_;
    const platform::CancelToken cancel = scanCancel_;
    const std::weak_ptr<int> life = life_;
    // The bare pointer is used in posted calls only, after life.lock() has shown that the view
    // model still exists.
    LeftoversVM* self = this;
    const QString home = platform::Roots::home();
    const QString systemRoot = platform::Roots::systemRoot();
    const QString dataHome = platform::Roots::dataHome();
    // The worker gets copies only: it never reads the view model itself.
    auto installed = [source = services_.installedApplications, home, cancel] {
        return source ? source(home) : collectInstalledApplications(home, cancel);
    };
    platform::workPool()->start([items, generation, cancel, life, self, installed, systemRoot, dataHome] {
        if (life.expired())
            return;
        const FlatpakInstallations flatpak = FlatpakInstallations::read(systemRoot, dataHome);
        const ResidueRules rules = ResidueRulesStore::loadDefault();
        std::vector<ResidueSibling> siblings;
        for (const InstalledApplication& app : installed())
            siblings.push_back({app.bundleID, app.name, app.path});
        TargetedScanHooks hooks;
        hooks.cancel = cancel;
        hooks.applicationBegun = [life, self](const QString& name, int count) {
            // The hook runs on the worker, while progress belongs to the main thread, so name and
            // count are copied and posted.
            platform::MainThread::post(nullptr, [life, self, name, count] {
                if (life.lock())
                    self->applyProgress(name, count, 0.25);
            });
        };
        const QList<LeftoverItem> found = runTargetedLeftoverScan(items, rules, siblings, hooks, flatpak);
        // Grouping and indexing happen here on the worker too, which leaves little more than moves
        // for finishScan.
        ScanResult result = scanResultOf(groupLeftoverItems(found));
        result.flatpakAway = flatpak.away;
        platform::MainThread::post(nullptr, [life, self, generation, result = std::move(result)]() mutable {
            // The last argument selects everything found: a targeted scan starts with all its
            // items ticked, a global scan with none.
            if (life.lock())
                self->finishScan(generation, std::move(result), true);
        });
    });
}

void LeftoversVM::startGlobalScan() {
    if (isScanning())
        return;
    // The scan mode is not touched here; setGlobalMode is what changes it.
    beginScan();
    // The ignore list is read before the worker starts, so an item ignored later does not affect
    // this scan.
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
    platform::workPool()->start([ignore, generation, cancel, life, self, home, systemRoot, dataHome,
                                          installed] {
        if (life.expired())
            return;
        const FlatpakInstallations flatpak = FlatpakInstallations::read(systemRoot, dataHome);
        // Flatpak identifiers and bundle identifiers go into one set, so an entry named after an
        // installed Flatpak application counts as installed as well.
        QSet<QString> declared = flatpak.identifiers;
        for (const InstalledApplication& app : installed())
            declared.insert(app.bundleID);
        const InstalledIndex index = InstalledIndex::build(declared);
        GlobalScanHooks hooks;
        hooks.cancel = cancel;
        hooks.entryListed = [life, self](const QString& path, qint64 count) {
            // Only each fiftieth entry is posted, so a large folder does not flood the main
            // thread: 120 entries give two updates, at 50 and at 100.
            if (count % 50 != 0)
                return;
            platform::MainThread::post(nullptr, [life, self, path, count] {
                if (life.lock())
                    self->applyProgress(path, count, 0.2);
            });
        };
        const QList<LeftoverItem> found = scanLeftoverRoots(leftoverScanRoots(home, flatpak), index, ignore, hooks);
        ScanResult result = scanResultOf(groupLeftoverItems(found));
        result.flatpakAway = flatpak.away;
        platform::MainThread::post(nullptr, [life, self, generation, result = std::move(result)]() mutable {
            if (life.lock())
                self->finishScan(generation, std::move(result), false);
        });
    });
}

void LeftoversVM::applyProgress(const QString& path, qint64 count, double step) {
    // Progress posted by the worker may arrive after the scan has ended; it must not move the bar
    // of a finished page.
    if (!isScanning())
        return;
    currentPath_ = path;
    scannedCount_ = count;
    // The total is not known beforehand, so each update covers a part of what is left up to 0.9.
    // From 0 with a step of 0.25 the bar goes to 0.225, then to about 0.394; it slows down and
    // does not pass 0.9.
    progress_ = progress_ + (0.9 - progress_) * step;
    emit progressChanged();
}

LeftoversVM::ScanResult LeftoversVM::scanResultOf(QList<LeftoverGroup> groups) {
    ScanResult r;
    // Works on its argument alone and reads no member, which is why the scan's worker may call it.
    r.index = indexOf(groups);
    r.itemURLs.reserve(size_t(r.index.listed.size()));
    for (const LeftoverGroup& g : std::as_const(groups))
        for (const LeftoverItem& item : g.items) {
            // A url that is listed twice appears twice here and counts twice in the totals, while
            // the sizing set below holds it once.
            r.itemURLs.push_back(item.url);
            ++r.all.count;
            r.all.bytes += item.size;
        }
    r.sizing = QSet<FileURL>(r.itemURLs.cbegin(), r.itemURLs.cend());
    // An empty table with its room already reserved: finishScan swaps it in as the size cache, so
    // the cache need not grow step by step on the main thread.
    r.sizes.reserve(r.index.listed.size());
    r.groups = std::move(groups);
    return r;
}

void LeftoversVM::finishScan(quint64 generation, ScanResult result, bool selectAll) {
    // Drops the result of an older scan, and one that arrives when the page is no longer scanning.
    if (generation != scanGeneration_ || !isScanning())
        return;
    groups_ = std::move(result.groups);
    index_ = std::move(result.index);
    allTotals_ = result.all;
    flatpakAway_ = std::move(result.flatpakAway);
    // Only an empty cache is swapped, so sizes already stored are not lost. The table that comes
    // in is empty too and does not trigger the recount below.
    if (sizeCache_.isEmpty())
        std::swap(sizeCache_, result.sizes);
    // Nothing is selected or measured between the start of a scan and its
    // end; should anything be, the totals are worked out afresh.
    if (!selectedURLs_.isEmpty() || !sizeCache_.isEmpty())
        reindex();
    // The first group in the order the list shows it; worked out here at once
    // (sorting groups by name costs little), whatever way the rows are made.
    if (isLongList()) {
        // Sorting a long list is left to the worker, so the first group is not known yet;
        // applyShown sets the focus once that list arrives.
        focusedGroupID_.reset();
        focusFirstShown_ = true;  // the first group the worker's list shows
    } else {
        const QList<LeftoverGroup> visible = visibleGroups();
        focusedGroupID_ = visible.isEmpty() ? std::nullopt : std::optional<QUuid>(visible.first().id);
    }
    stage_ = groups_.isEmpty() ? Stage::empty : Stage::results;
    // Done before the signals below, so receivers of listChanged find the selection already made.
    if (!groups_.isEmpty() && selectAll)
        this->selectAll();
    // The stage is announced last: when the page switches to its results, list, focus and
    // selection are already current.
    emit listChanged();
    emit focusChanged();
    emit selectionChanged();
    emit stageChanged();
    if (!groups_.isEmpty()) {
        // Every item is measured: the scan's worker has listed them already.
        if (sizeCache_.isEmpty() && sizingURLs_.isEmpty() && sizingRuns_.empty() && !result.itemURLs.empty()) {
            // Moving the prepared vector and set avoids walking the whole list again on the main
            // thread.
            queueSizes(std::move(result.itemURLs), &result.sizing);
            // The barrier stands at the last sequence just handed out, so it settles once all
            // these items are measured.
            barriers_.push_back(nextSizeSequence_);
            emit sizesChanged();
            settleOnNextTurn();
        } else {
            // Something is measured or under way already, so the list is walked and only the
            // missing items are queued.
            sizeAllItems();
        }
    }
    freeOnWorker(result.itemURLs);
    freeOnWorker(result.sizing);
    freeOnWorker(result.sizes);
    // Comes last, because a callback may start a new scan and would otherwise have its fresh state
    // overwritten by the steps above.
    runScanEndCallbacks();
}

// --- the list --------------------------------------------------------------------

LeftoversVM::ListQuery LeftoversVM::listQuery() const { return {groups_, sizeCache_, query_, sortKey_, isAscending_}; }

QList<LeftoverGroup> LeftoversVM::visibleGroups() const { return visibleOf(listQuery()); }

// Counts items, not groups, and a url listed twice counts twice. A list of exactly the threshold
// is still handled as a short one.
bool LeftoversVM::isLongList() const { return allTotals_.count > workerListThreshold_; }

void LeftoversVM::refreshShown() {
    // A number is drawn for a short list as well; applyShown keeps it in shownFor_, which tells
    // which request the shown list answers.
    const quint64 request = shownRequest_.next();
    if (!isLongList()) {
        applyShown(request, visibleGroups());
        return;
    }
    // The worker sorts a snapshot from listQuery. Qt containers share their data until one side
    // changes, so the copy is cheap and later changes on the main thread do not reach it.
    shownRequest_.run<QList<LeftoverGroup>>(
        this, request, [this](std::function<void()> task) { listPool_.start(std::move(task)); },
        [q = listQuery()] { return visibleOf(q); },
        [this, request](QList<LeftoverGroup> shown) { applyShown(request, std::move(shown)); });
}

void LeftoversVM::applyShown(quint64 request, QList<LeftoverGroup> shown) {
    // The list it replaces is freed on the worker, once the views have let
    // go of their copies: whoever lets go last frees the groups' items.
    QList<LeftoverGroup> old = std::exchange(shown_, std::move(shown));
    shownFor_ = request;
    emit shownChanged();
    listPool_.start([old = std::move(old)] {});
    // The flag is cleared as it is read, so one list takes the focus and a later change of sort
    // order or query leaves it alone.
    if (std::exchange(focusFirstShown_, false)) {
        focusedGroupID_ = shown_.isEmpty() ? std::nullopt : std::optional<QUuid>(shown_.first().id);
        emit focusChanged();
    }
}

QList<LeftoverGroup> LeftoversVM::visibleOf(const ListQuery& q) {
    QList<LeftoverGroup> kept;
    // Blanks around the query are ignored; a query of blanks alone keeps every group.
    const QString trimmed = q.query.trimmed();
    if (trimmed.isEmpty()) {
        kept = q.groups;
    } else {
        const QString needle = searchFolded(trimmed);
        for (const LeftoverGroup& g : q.groups) {
            // The needle was folded once before the loop. A group without a bundle identifier
            // offers an empty string there and can still be found by its name.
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
                // A measured size replaces the scan's own. A folder listed with 0 and measured at
                // 10000, next to a file of 4096, makes the group 14096; before the measurement it
                // sorts as 4096.
                total += it != q.sizes.constEnd() ? *it : item.size;
            }
            sizes.insert(g.id, total);
        }
        std::stable_sort(kept.begin(), kept.end(), [&](const LeftoverGroup& a, const LeftoverGroup& b) {
            const qint64 sa = sizes.value(a.id), sb = sizes.value(b.id);
            // Descending order swaps the operands rather than negating the comparison. Equal
            // groups then compare false both ways, as the sort requires, and keep their scan order
            // in either direction.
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
        // Adds up both groups on each call, unlike visibleOf, which sums once per group; costly as
        // the comparison of a whole sort.
        const qint64 sa = groupSize(a), sb = groupSize(b);
        return isAscending_ ? sa < sb : sb < sa;
    }
    const int c = sortNameCollator().compare(a.appName, b.appName);
    return isAscending_ ? c < 0 : c > 0;
}

const LeftoverGroup* LeftoversVM::group(const QUuid& id) const {
    for (const LeftoverGroup& g : groups_) {
        // The pointer leads into groups_ and holds only until that list changes; an unknown id
        // gives null.
        if (g.id == id)
            return &g;
    }
    return nullptr;
}

qint64 LeftoversVM::itemSize(const LeftoverItem& item) const {
    const auto it = sizeCache_.constFind(item.url);
    // Until a folder is measured this is the 0 that the scan gave it.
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
    // The first value says that something is selected, the second that it is only a part. Of three
    // items, none selected gives false and false, two give true and true, three give true and
    // false. An empty group gives false twice.
    return {n > 0, n > 0 && n != group.items.size()};
}

void LeftoversVM::toggleGroup(const LeftoverGroup& group) {
    // A fully selected group is cleared; a partly selected one is filled up first.
    const bool all = std::all_of(group.items.cbegin(), group.items.cend(),
                                 [this](const LeftoverItem& item) { return selectedURLs_.contains(item.url); });
    for (const LeftoverItem& item : group.items) {
        // Picks just the items that have to change: the selected ones when clearing, the
        // unselected ones when filling. A url that occurs twice is thereby changed once and not
        // toggled back.
        if (all == selectedURLs_.contains(item.url))
            retotal(item.url, [&] {
                if (all)
                    selectedURLs_.remove(item.url);
                else
                    selectedURLs_.insert(item.url);
            });
    }
    ++selectionVersion_;
    emit selectionChanged();
}

void LeftoversVM::selectAll() {
    ++selectionVersion_;
    // selectedListed_ counts the selected urls that are in the list, so equal numbers mean that no
    // selected url lies outside it.
    if (selectedURLs_.size() == selectedListed_) {
        // Nothing selected lies outside the list: every listed url is the
        // whole selection, and the set made with the index serves as it.
        selectedURLs_ = index_.urls;
        selectedTotals_ = allTotals_;
        selectedListed_ = index_.listed.size();
    } else {
        // Some selected url is not in the list and has to stay selected, so the listed ones are
        // added one by one.
        for (const LeftoverGroup& g : std::as_const(groups_))
            for (const LeftoverItem& item : g.items)
                if (!selectedURLs_.contains(item.url))
                    retotal(item.url, [&] { selectedURLs_.insert(item.url); });
    }
    emit selectionChanged();
}

void LeftoversVM::toggleItem(const FileURL& url) {
    retotal(url, [&] {
        // remove answers false when the url was not in the set, and then it is inserted. A url
        // outside the list can be selected too; shareOf gives it no share, so the totals stay as
        // they are.
        if (!selectedURLs_.remove(url))
            selectedURLs_.insert(url);
    });
    ++selectionVersion_;
    emit selectionChanged();
}

// --- totals ---------------------------------------------------------------------------

LeftoversVM::ListIndex LeftoversVM::indexOf(const QList<LeftoverGroup>& groups) {
    ListIndex index;
    for (const LeftoverGroup& g : groups)
        for (const LeftoverItem& item : g.items) {
            // The first occurrence creates the entry and later ones add to it, so a url listed
            // twice holds a count of 2 and the sum of both scanned sizes.
            ListedURL& listed = index.listed[item.url];
            ++listed.count;
            listed.scanned += item.size;
        }
    index.urls.reserve(index.listed.size());
    // Kept as a set of its own so that selectAll can take it over whole.
    for (auto it = index.listed.cbegin(); it != index.listed.cend(); ++it)
        index.urls.insert(it.key());
    return index;
}

LeftoversVM::IndexTotals LeftoversVM::totalsOf(const ListIndex& index, const QSet<FileURL>& selected,
                                               const QHash<FileURL, qint64>& sizes) {
    IndexTotals t;
    for (auto it = index.listed.cbegin(); it != index.listed.cend(); ++it) {
        const auto size = sizes.constFind(it.key());
        // A measured size counts once per occurrence, as it does in groupSize. A url listed twice
        // with 100 scanned each gives 200 bytes; once measured at 300 it gives 600.
        const Totals share{it->count, size != sizes.constEnd() ? it->count * *size : it->scanned};
        t.all.count += share.count;
        t.all.bytes += share.bytes;
        if (selected.contains(it.key())) {
            t.selected.count += share.count;
            t.selected.bytes += share.bytes;
            // Counts urls, not occurrences, because selectAll compares it with the size of the
            // selection set.
            ++t.selectedListed;
        }
    }
    return t;
}

LeftoversVM::IndexTotals LeftoversVM::shareOf(const FileURL& url) const {
    const auto it = index_.listed.constFind(url);
    // An unlisted url has no share, so selecting or measuring it leaves the totals alone.
    if (it == index_.listed.constEnd())
        return {};
    const auto size = sizeCache_.constFind(url);
    // Must stay the same formula as in totalsOf; otherwise the running totals would drift away
    // from what reindex works out.
    const Totals share{it->count, size != sizeCache_.constEnd() ? it->count * *size : it->scanned};
    if (!selectedURLs_.contains(url))
        return {share, {}, 0};
    return {share, share, 1};
}

void LeftoversVM::moveTotals(const IndexTotals& before, const IndexTotals& after) {
    // Adds only the difference one url makes. A selected folder that goes from 0 to 8192 bytes
    // adds 8192 to both byte totals and leaves the counts unchanged.
    allTotals_.count += after.all.count - before.all.count;
    allTotals_.bytes += after.all.bytes - before.all.bytes;
    selectedTotals_.count += after.selected.count - before.selected.count;
    selectedTotals_.bytes += after.selected.bytes - before.selected.bytes;
    selectedListed_ += after.selectedListed - before.selectedListed;
}

void LeftoversVM::reindex() {
    // Walks the whole list, for changes that were made without retotal.
    index_ = indexOf(groups_);
    const IndexTotals t = totalsOf(index_, selectedURLs_, sizeCache_);
    allTotals_ = t.all;
    selectedTotals_ = t.selected;
    selectedListed_ = t.selectedListed;
}

// --- sizing --------------------------------------------------------------------------

qint64 LeftoversVM::measureSize(const FileURL& url, const platform::CancelToken& cancel) {
    const auto facts = platform::FileFacts::read(url.path());
    // An item that cannot be read counts as 0, and that 0 is stored like any other size.
    if (!facts)
        return 0;
    if (facts->isDirectory()) {
        // du is tried first, with a deadline; when it gives no answer, the folder is walked
        // instead.
        if (const auto du = folderSizeWithDu(url.path(), kFolderSizeDuDeadlineSeconds, cancel))
            return *du;
        // du may have ended because of the cancellation, and then no walk should begin. This 0 is
        // never stored, since the run checks the token again after measuring.
        if (cancel.isCancelled())
            return 0;
        return folderSizeByEnumeration(url.path(), &cancel);
    }
    return facts->allocatedSize.value_or(0);
}

void LeftoversVM::stopSizing() {
    ++sizingGeneration_;
    // Runs under way hold copies of the old token and stop on it; the new token is for what is
    // queued from now on. Replacing it without cancelling would let the old runs go on.
    sizingCancel_.cancel();
    sizingCancel_ = platform::CancelToken();
    sizeQueue_.clear();
    sizingRuns_.clear();
    barriers_.clear();
    if (sizingURLs_.isEmpty())
        return;
    sizingURLs_.clear();
    emit sizesChanged();
}

void LeftoversVM::queueSize(const FileURL& url) { queueSizes({url}); }

void LeftoversVM::queueSizes(std::vector<FileURL> urls, QSet<FileURL>* urlSet) {
    // Items take their sequences in order from the first; a few runs take the
    // next item from one shared list, so queueing costs the GUI thread little
    // however long the list is, and sizes come back in batches.
    struct Work {
        std::vector<FileURL> urls;
        quint64 first = 0;
        std::atomic<size_t> next{0};
    };
    if (urls.empty())
        return;
    const qsizetype count = qsizetype(urls.size());
    // The prepared set is taken only when nothing else is being measured, since replacing a filled
    // set would lose the urls still under way.
    if (urlSet && sizingURLs_.isEmpty())
        sizingURLs_ = std::move(*urlSet);
    else
        for (const FileURL& url : urls)
            sizingURLs_.insert(url);
    auto work = std::make_shared<Work>();
    work->urls = std::move(urls);
    // Sequences are handed out without gaps: with nextSizeSequence_ at 10, three urls get 11, 12
    // and 13, and the counter then stands at 13, the value a barrier takes.
    work->first = nextSizeSequence_ + 1;
    sizingRuns_.push_back({work->first, nextSizeSequence_ + quint64(count), count});
    nextSizeSequence_ += quint64(count);
    const quint64 generation = sizingGeneration_;
    const platform::CancelToken cancel = sizingCancel_;
    const auto measure = services_.measureSize ? services_.measureSize : &LeftoversVM::measureSize;
    using Size = std::tuple<quint64, quint64, FileURL, qint64>;
    const auto sizes = platform::ResultBatch<Size>::make(this, [this](std::vector<Size> batch) {
        storeSizes(std::move(batch));
    });
    const int runs = int(std::min<size_t>(work->urls.size(), 2));
    for (int i = 0; i < runs; ++i)
        sizeQueue_.start([work, generation, cancel, measure, sizes] {
            // The atomic counter gives each index to one run only, so two runs share the list
            // without a lock, and a slow folder holds up just one of them.
            for (size_t k = work->next++; k < work->urls.size(); k = work->next++) {
                if (cancel.isCancelled())
                    return;
                const FileURL& url = work->urls[k];
                const qint64 size = measure(url, cancel);
                // A cancelled measurement may have returned 0 or a partial sum, which must not
                // pass as a size.
                if (cancel.isCancelled())
                    return;
                // Two runs finish in any order; the sequence tells storeQueuedSizes which run of
                // the queue the size belongs to.
                sizes->add({generation, work->first + k, url, size});
            }
        });
}

void LeftoversVM::sizeAllItems() {
    std::vector<FileURL> urls;
    for (const LeftoverGroup& g : std::as_const(groups_))
        for (const LeftoverItem& item : g.items)
            if (!sizeCache_.contains(item.url) && !sizingURLs_.contains(item.url))
                urls.push_back(item.url);
    if (groups_.isEmpty())
        return;
    const bool queued = !urls.empty();
    if (queued)
        queueSizes(std::move(urls));
    // Set even when nothing new was queued: it then waits for runs queued earlier or, with none
    // left, settles on the next turn.
    barriers_.push_back(nextSizeSequence_);
    if (queued)
        emit sizesChanged();
    settleOnNextTurn();
}

void LeftoversVM::settleOnNextTurn() {
    // Like a barrier behind the queue: it settles on a later turn, never
    // within the call that queued it.
    const std::weak_ptr<int> life = life_;
    LeftoversVM* self = this;
    const quint64 generation = sizingGeneration_;
    platform::MainThread::post(nullptr, [life, self, generation] {
        // stopSizing may have run since the post; the barriers standing now would then belong to
        // other work.
        if (life.lock() && self->sizingGeneration_ == generation)
            self->settleBarriers();
    });
}

void LeftoversVM::ensureSize(const FileURL& url, std::optional<bool>) {
    // A url already measured or under way is not queued again. No barrier is set here, so a single
    // measurement does not by itself bring about the change of sort order.
    if (sizeCache_.contains(url) || sizingURLs_.contains(url))
        return;
    queueSize(url);
    emit sizesChanged();
}

void LeftoversVM::storeSize(quint64 generation, quint64 sequence, const FileURL& url, qint64 size) {
    storeSizes({{generation, sequence, url, size}});
}

void LeftoversVM::storeSizes(std::vector<MeasuredSize> sizes) {
    // Everything before sizesNext_ is stored already. When that is the whole queue the new batch
    // replaces it, otherwise it joins the end and the order of arrival is kept.
    if (sizesNext_ == sizesQueue_.size()) {
        sizesQueue_ = std::move(sizes);
        sizesNext_ = 0;
    } else {
        sizesQueue_.insert(sizesQueue_.end(), std::make_move_iterator(sizes.begin()),
                           std::make_move_iterator(sizes.end()));
    }
    // A turn already posted will reach these sizes too; storing here as well would exceed the
    // limit per turn.
    if (!sizesQueuedTurn_)
        storeQueuedSizes();
}

void LeftoversVM::storeQueuedSizes() {
    sizesQueuedTurn_ = false;
    // At least one size is taken per turn, even with a limit of 0, or the queue would never empty.
    // With a limit of 200, 500 waiting sizes take three turns: 200, 200 and 100.
    const size_t end = std::min(sizesQueue_.size(), sizesNext_ + std::max<size_t>(sizesPerTurn_, 1));
    bool any = false;
    for (; sizesNext_ < end; ++sizesNext_) {
        const auto& [generation, sequence, url, size] = sizesQueue_[sizesNext_];
        if (generation != sizingGeneration_)
            continue;  // measured for an earlier scan's list
        retotal(url, [&] { sizeCache_.insert(url, size); });
        sizingURLs_.remove(url);
        // The runs lie in rising order, so the first whose last sequence is not below this one is
        // the run it came from. With runs 1 to 3 and 4 to 9, sequence 5 finds the second. The run
        // is erased with its last missing size.
        const auto run = std::lower_bound(sizingRuns_.begin(), sizingRuns_.end(), sequence,
                                          [](const SizingRun& r, quint64 s) { return r.last < s; });
        if (run != sizingRuns_.end() && run->first <= sequence && --run->left == 0)
            sizingRuns_.erase(run);
        any = true;
    }
    // The rest waits for a later turn, which leaves the main thread free for other events in
    // between.
    if (sizesNext_ < sizesQueue_.size()) {
        sizesQueuedTurn_ = true;
        const std::weak_ptr<int> life = life_;
        LeftoversVM* self = this;
        platform::MainThread::post(nullptr, [life, self] {
            if (life.lock())
                self->storeQueuedSizes();
        });
    } else {
        sizesQueue_.clear();
        sizesNext_ = 0;
    }
    // Sizes for an earlier list alone change nothing, so no signal is sent.
    if (!any)
        return;
    ++sizesVersion_;
    emit sizesChanged();
    // New sizes can change the order only while the list is sorted by size.
    if (sortKey_ == SortKey::size)
        emit listChanged();
    settleBarriers();
}

void LeftoversVM::settleBarriers() {
    // A barrier stands at the end of a run: it settles once every run up to
    // it is measured.
    const quint64 oldest = sizingRuns_.empty() ? std::numeric_limits<quint64>::max() : sizingRuns_.front().first;
    bool fired = false;
    for (auto it = barriers_.begin(); it != barriers_.end();) {
        // With run 1 to 3 done and run 4 to 9 open, the oldest is 4: a barrier at 3 settles and
        // one at 9 stays.
        if (*it < oldest) {
            it = barriers_.erase(it);
            fired = true;
        } else {
            ++it;
        }
    }
    // Several barriers that settle together switch the order once.
    if (fired)
        autoSwitchSortAfterSizing();
}

void LeftoversVM::autoSwitchSortAfterSizing() {
    // A list sorted by size already keeps its direction; one sorted by name turns to the largest
    // first.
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
    // A focus is lost when its group has left the list. With no focus at all the caller decides: a
    // deletion asks for a new one, ignoring an item does not.
    const bool lost = focusedGroupID_ ? group(*focusedGroupID_) == nullptr : alwaysWhenUnfocused;
    if (!lost)
        return;
    // The callers have sent listChanged by now, so a new list is already requested; the flag is
    // set in time for its answer.
    if (isLongList()) {
        // The first row of the list the worker sends takes the focus.
        focusFirstShown_ = true;
        return;
    }
    const QList<LeftoverGroup> visible = visibleGroups();
    // The query may hide every remaining group, and then nothing has the focus.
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
        // An untouched group is passed on as it is, so its items stay shared and are not copied.
        if (!touched) {
            out.kept.append(g);
            continue;
        }
        LeftoverGroup k = g;
        k.items.removeIf([&](const LeftoverItem& item) { return out.gone.contains(item.url); });
        // A group that lost its last item disappears with it.
        if (!k.items.isEmpty())
            out.kept.append(std::move(k));
    }
    return out;
}

bool LeftoversVM::removeListedItems(const QList<QByteArray>& paths) {
    Pruned p = pruned(groups_, paths);
    // Nothing listed matched: groups, totals and versions stay as they were, and the caller learns
    // that it need not send signals.
    if (p.gone.isEmpty())
        return false;
    applyPruned(std::move(p), paths);
    return true;
}

void LeftoversVM::applyPruned(Pruned pruned, const QList<QByteArray>& paths) {
    // The list it replaces is freed on a worker.
    listPool_.start([old = std::exchange(groups_, std::move(pruned.kept))] {});
    // Every item of a gone url left the list. A selected or measured url
    // that is no listed item goes when its own path was removed.
    for (const FileURL& url : std::as_const(pruned.gone))
        retotal(url, [&] {
            index_.listed.remove(url);
            index_.urls.remove(url);
            selectedURLs_.remove(url);
            sizeCache_.remove(url);
        });
    for (const QByteArray& path : paths) {
        const FileURL url = FileURL::fromPath(path);
        selectedURLs_.remove(url);
        sizeCache_.remove(url);
    }
    // The raised versions tell a comparison still running on a worker that its selection and sizes
    // are out of date.
    ++selectionVersion_;
    ++sizesVersion_;
}

LeftoversVM::PrunedState LeftoversVM::prunedState(const QList<LeftoverGroup>& groups, const QList<QByteArray>& paths,
                                                  QSet<FileURL> selected, QHash<FileURL, qint64> sizes) {
    PrunedState s;
    s.pruned = pruned(groups, paths);
    // The other fields are still empty at this point, so the caller must check gone before
    // applying the state; applied as it is, it would clear the page.
    if (s.pruned.gone.isEmpty())
        return s;
    const QSet<QByteArray> removedPaths(paths.cbegin(), paths.cend());
    // The removed paths are checked as well, because a selected or measured url need not be a
    // listed item.
    auto isGone = [&](const FileURL& url) { return s.pruned.gone.contains(url) || removedPaths.contains(url.path()); };
    selected.removeIf(isGone);
    sizes.removeIf([&](const QHash<FileURL, qint64>::iterator it) { return isGone(it.key()); });
    s.index = indexOf(s.pruned.kept);
    s.totals = totalsOf(s.index, selected, sizes);
    s.selected = std::move(selected);
    s.sizes = std::move(sizes);
    return s;
}

void LeftoversVM::applyPrunedState(PrunedState state) {
    freeOnWorker(groups_);
    freeOnWorker(index_);
    freeOnWorker(selectedURLs_);
    freeOnWorker(sizeCache_);
    groups_ = std::move(state.pruned.kept);
    index_ = std::move(state.index);
    selectedURLs_ = std::move(state.selected);
    sizeCache_ = std::move(state.sizes);
    // Lists, sets and totals come from the same snapshot, so they are taken over together and need
    // no recount.
    allTotals_ = state.totals.all;
    selectedTotals_ = state.totals.selected;
    selectedListed_ = state.totals.selectedListed;
    ++selectionVersion_;
    ++sizesVersion_;
}

void LeftoversVM::emitListAndSelection() {
    emit listChanged();
    emit selectionChanged();
    emit sizesChanged();
}

void LeftoversVM::ignoreItem(const FileURL& url) {
    // Saved before the list is looked at, so the path is ignored by later global scans even when
    // it is not listed now.
    ignorelists::addToIgnoreList(QString::fromLatin1(ignoreKey), url.displayPath());
    if (!removeListedItems({url.path()}))
        return;
    emitListAndSelection();
    focusFirstVisibleIfLost(false);
}

void LeftoversVM::ignoreGroup(const LeftoverGroup& ignored) {
    for (const LeftoverItem& item : ignored.items) {
        ignorelists::addToIgnoreList(QString::fromLatin1(ignoreKey), item.url.displayPath());
        // Removed without retotal, so the totals are wrong until reindex runs below.
        selectedURLs_.remove(item.url);
        sizeCache_.remove(item.url);
    }
    groups_.removeIf([&](const LeftoverGroup& g) { return g.id == ignored.id; });
    // Rare and small beside a deletion: the index is made again.
    reindex();
    ++selectionVersion_;
    ++sizesVersion_;
    emit listChanged();
    emit selectionChanged();
    emit sizesChanged();
    focusFirstVisibleIfLost(false);
}

QList<DeletionSheetViewModel::DeletionItemInit> LeftoverDeletionTargets::inits() const {
    QList<DeletionSheetViewModel::DeletionItemInit> out;
    for (const LeftoverGroup& g : shown_)
        for (const LeftoverItem& item : g.items) {
            if (!selected_.contains(item.url))
                continue;
            // The measured size is used when there is one, otherwise the scanned size, never below
            // 0.
            const auto cached = sizes_.constFind(item.url);
            const qint64 size = cached != sizes_.constEnd() ? *cached : std::max<qint64>(item.size, 0);
            // The very object listed, whatever is in it now.
            std::optional<ItemRemoval::Seen> seen;
            if (item.identity)
                seen = ItemRemoval::Seen{item.identity, std::nullopt, std::nullopt};
            out.append({item.url, QFile::decodeName(item.url.lastPathComponent()), item.url.displayPath(), size, seen});
        }
    return out;
}

QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const LeftoverDeletionTargets& targets) {
    return targets.inits();
}

QSet<QString> LeftoversVM::remainingGroupKeys() const {
    QSet<QString> keys;
    for (const LeftoverGroup& g : groups_)
        keys.insert(leftoverGroupKey(g));
    return keys;
}

void LeftoversVM::applyDeletion(const QList<FileURL>& deleted) {
    QList<QByteArray> paths;
    paths.reserve(deleted.size());
    for (const FileURL& url : deleted)
        paths.append(url.path());
    applyDeletedPaths(paths);
}

void LeftoversVM::applyDeletedPaths(const QList<QByteArray>& paths) {
    // A scan started since the review began lists afresh what is still there.
    if (paths.isEmpty() || isScanning())
        return;
    if (!isLongList()) {
        removeListedItems(paths);
        finishDeletion();
        return;
    }
    // A long list is compared on a worker. The answer is taken in only while
    // the groups it was worked out from are still the page's; otherwise the
    // comparison runs again on what is listed now.
    // The selection, the sizes and the totals after it are made there too,
    // and taken in whole while neither moved meanwhile.
    ++pendingRemovals_;
    const quint64 selection = selectionVersion_, sizes = sizesVersion_;
    // The copy of the groups shares its storage with groups_ and keeps it alive. Any change to
    // groups_ meanwhile has to move to new storage, so an equal address later proves that the list
    // is the same one.
    listPool_.start([this, groups = groups_, paths, selected = selectedURLs_, measured = sizeCache_, selection,
                     sizes]() mutable {
        PrunedState state = prunedState(groups, paths, std::move(selected), std::move(measured));
        platform::MainThread::post(this, [this, groups, paths, state = std::move(state), selection, sizes]() mutable {
            --pendingRemovals_;
            // The new scan lists what is there now, so the answer is dropped whole, without
            // touching the hand-over file.
            if (isScanning())
                return;
            if (groups_.constData() == groups.constData() && groups_.size() == groups.size()) {
                if (state.pruned.gone.isEmpty()) {
                    // Nothing listed went.
                } else if (selection == selectionVersion_ && sizes == sizesVersion_) {
                    applyPrunedState(std::move(state));
                } else {
                    // The list is the same but selection or sizes have moved, so only the groups
                    // are taken and the gone urls are removed from the current sets.
                    applyPruned(std::move(state.pruned), paths);
                }
            } else {
                // The list was replaced in the meantime, so the paths are compared again with what
                // it holds now, here on the main thread.
                removeListedItems(paths);
            }
            listPool_.start([old = std::move(groups)] {});
            finishDeletion();
        });
    });
}

void LeftoversVM::finishDeletion() {
    // Sent before the focus is looked at, so that a long list has its new rows requested by then.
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
        // Say A and B were scanned, the store also holds C, and only A has files left: A and C are
        // kept and their keys posted, while B is dropped.
        if (!scanned.contains(item)) {
            posted.insert(key);
            return true;
        }
        return remaining.contains(key);
    });
    QStringList keys = posted.values();
    // A set has no fixed order; sorting makes the posted list the same for the same keys.
    keys.sort();
    platform::NotificationCenter& center =
        services_.notifications ? *services_.notifications : platform::DistributedNotificationCenter::defaultCenter();
    center.post(QString::fromLatin1(stateChangedNotification),
                                  {{QString::fromLatin1(remainingGroupIDsKey), keys}});
}

void LeftoversVM::setScanningForTesting(double progress, const QString& path, qint64 count) {
    // Sets the visible scanning state alone: no worker starts, the generation stays, and the
    // listed groups are kept.
    stage_ = Stage::scanning;
    progress_ = progress;
    currentPath_ = path;
    scannedCount_ = count;
    emit stageChanged();
    emit progressChanged();
}
