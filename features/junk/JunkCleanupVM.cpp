/*
 * Scans the junk places on a worker, shows what it found as a filtered and sorted list, and keeps
 * the user's choice together with sizes measured in the background. A scan lands through
 * deliverScanResults, which replaces the item list and its caches, and a short timer then starts
 * the sizing. Workers get copies or shared snapshots and hand their answers back, where the
 * generation counter and the cancel flag decide whether an answer still counts. The selection is
 * turned into hand-overs, from which both the totals and the review targets are made. After a
 * deletion the lists are pruned as one state, which is adopted only if the lists did not change
 * meanwhile.
 */
#include "features/junk/JunkCleanupVM.h"

#include "features/junk/JunkOrdering.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/FileIcons.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace junk;

// Paths the scan reported and the GUI thread has not taken yet. One queued
// call takes every path waiting, in order, so a scan of many thousands of
// entries does not flood the event loop; every path still counts.
struct JunkCleanupVM::ScanReports {
    // Guards both fields below: the scan's worker appends under it, and drainReports empties the
    // list under it.
    QMutex lock;
    QList<QByteArray> paths;
    // True from the moment a drain is queued until that drain has taken the list. As both changes
    // happen under the lock, a path appended after the swap finds false and queues the next drain,
    // so no path is left waiting without one.
    bool posted = false;
};

// First sizing, re-measuring after a change, and the sizes of detail rows each have a queue of
// their own, so pending work of one kind does not stand in line behind another kind. Each queue's
// idle signal leads to checkIdle, since one idle queue does not make the whole model idle.
JunkCleanupVM::JunkCleanupVM(QObject* parent)
    : QObject(parent),
      lazyQueue_(new JunkJobQueue(3, this)),
      refreshQueue_(new JunkJobQueue(3, this)),
      detailQueue_(new JunkJobQueue(3, this)) {
    for (JunkJobQueue* q : {lazyQueue_, refreshQueue_, detailQueue_})
        connect(q, &JunkJobQueue::idle, this, &JunkCleanupVM::checkIdle);
    // Every change of the items, the selection or the rows is announced by
    // one of these; made first, this connection runs before any view reads.
    for (auto signal : {&JunkCleanupVM::itemsChanged, &JunkCleanupVM::selectionChanged, &JunkCleanupVM::detailsChanged})
        connect(this, signal, this, [this] {
            // The cached hand-overs describe the old choice, so they go, and both requests move to
            // a new generation so that an answer still being made for the old choice is dropped. A
            // change of sizes does not come through here: hand-overs hold paths and counts but no
            // sizes, and stay right when a size lands.
            handovers_.reset();
            totalsRequest_.next();
            reviewRequest_.next();
        });
}

JunkCleanupVM::~JunkCleanupVM() {
    // Work that outlives the page has nobody to report to: stop it (a
    // disk-usage run is ended at once through the flag's token).
    cancelFlag_->set(true);
    // Tasks of the model's own pool are waited for, after the flag has told the measuring jobs to
    // stop. Jobs on the shared workers are not waited for: they hold a QPointer and a shared flag,
    // not the model itself.
    pool_.waitForDone();
}

// ---- state ------------------------------------------------------------------

void JunkCleanupVM::setQuery(const QString& query) {
    setAndNotify(query_, query, this, &JunkCleanupVM::queryChanged);
}

void JunkCleanupVM::setSortKey(SortKey key) {
    setAndNotify(sortKey_, key, this, &JunkCleanupVM::sortChanged);
}

void JunkCleanupVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &JunkCleanupVM::sortChanged);
}

void JunkCleanupVM::setLeftSelection(const JunkLeftNode& node) {
    setAndNotify(leftSelection_, node, this, &JunkCleanupVM::leftSelectionChanged);
}

void JunkCleanupVM::setFocusedID(const std::optional<QUuid>& id) {
    setAndNotify(focusedID_, id, this, &JunkCleanupVM::focusChanged);
}

void JunkCleanupVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &JunkCleanupVM::stageChanged);
}

// The pointer leads into the current list and holds until items_ is replaced by a scan, a removal
// or a prune, so it must not be kept across these. An id that is not listed gives null.
const JunkItem* JunkCleanupVM::item(const QUuid& id) const {
    const auto it = index_.constFind(id);
    return it == index_.constEnd() ? nullptr : &(*items_)[static_cast<size_t>(*it)];
}

// Maps each id to its position, so it is right only for the very order it was made from: a list
// that loses an item needs a new index, or item() would return a neighbour. It touches no member
// and therefore also runs on workers. Should an id occur twice, the later position wins.
QHash<QUuid, int> JunkCleanupVM::indexOf(const std::vector<JunkItem>& items) {
    QHash<QUuid, int> index;
    index.reserve(static_cast<qsizetype>(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
        index.insert(items[i].id, static_cast<int>(i));
    return index;
}

void JunkCleanupVM::rebuildIndex() { index_ = indexOf(*items_); }

// Destroying a long list takes time, so the last holder gives it to a worker. The list is taken by
// value and callers move theirs in, which is what makes a use count of 1 mean that nobody else has
// it. If a snapshot still shares the list, only this reference goes, and the snapshot's holder
// frees it later.
void JunkCleanupVM::release(ItemList list) {
    if (list.use_count() == 1 && list->size() > kListOnWorkerItems)
        JunkJobQueue::workers().start([list = std::move(list)]() mutable { list.reset(); });
}

void JunkCleanupVM::markDetailReady(const QUuid& id) {
    if (detailReady_.contains(id))
        return;
    detailReady_.insert(id);
    emit detailsChanged();
}

// Both tests are needed: a new scan changes the generation, while cancelScan sets the flag and
// leaves the generation as it is.
bool JunkCleanupVM::isCurrent(quint64 generation) const { return generation == generation_ && !cancelFlag_->value(); }

// What a folder's detail listing found takes the place of the scan's own targets. An entry that
// exists but is empty does not count as a listing, so the item falls back to the targets it came
// with.
QList<QByteArray> JunkCleanupVM::effectiveTargets(const JunkItem& item) const {
    const auto it = popoverTargets_.constFind(item.id);
    if (it != popoverTargets_.constEnd() && !it->isEmpty())
        return *it;
    return item.targets;
}

// The path under which an item's size may also be stored in sizeCacheByPath_. With several targets
// and no path of its own there is none, because the sum belongs to no single path: {/a} gives /a,
// {/a, /b} gives nothing.
std::optional<QByteArray> JunkCleanupVM::sizeKeyURL(const JunkItem& item, const QList<QByteArray>& urls) {
    if (item.url)
        return item.url;
    if (urls.size() == 1)
        return urls.first();
    return std::nullopt;
}

// Idle means that nothing runs, waits or is about to start in the scan, the sizing and the detail
// loads. Tasks of pool_, such as the rows of a long list, the totals and the prunes, are not part
// of the test.
bool JunkCleanupVM::isIdle() const {
    return !scanRunning_ && !lazySizingPosted_ && detailLoads_ == 0 && lazyQueue_->running() == 0 &&
           lazyQueue_->pending() == 0 && refreshQueue_->running() == 0 && refreshQueue_->pending() == 0 &&
           detailQueue_->running() == 0 && detailQueue_->pending() == 0;
}

void JunkCleanupVM::checkIdle() {
    if (isIdle())
        emit backgroundIdle();
}

// ---- scan -------------------------------------------------------------------

QByteArray JunkCleanupVM::realHomeDirectory() const {
    // The foundation's home root: on this system there is no "/Users/<name>"
    // to ask access for.
    QByteArray home = QFile::encodeName(DirectoryAccessManager::shared().realHomeURL());
    // Paths are joined and compared without a trailing slash, so "/home/x//" becomes "/home/x".
    // The size test keeps the root "/" from becoming empty.
    while (home.size() > 1 && home.endsWith('/'))
        home.chop(1);
    return home;
}

QString JunkCleanupVM::placesLookedAt() const {
    return QStringLiteral("Looked in ") + junkPlacesLookedAt(realHomeDirectory()) + QLatin1Char('.');
}

// Three cases: a root that can be read means authorized and a scan; roots that exist but cannot be
// read mean not authorized and no scan; no root at all counts as authorized, and the scan comes
// back with its answer. Each call with access starts a new scan unless one is running.
void JunkCleanupVM::onAppear() {
    const QByteArray home = realHomeDirectory();
    // Where none of the places exists there is nothing to ask for: the scan
    // runs and the page says where it looked.
    const bool authorized = !accessibleJunkRoots(home).isEmpty() || !anyJunkRootExists(home);
    if (rootAuthorized_ != authorized) {
        rootAuthorized_ = authorized;
        emit rootAuthorizedChanged();
    }
    if (authorized)
        startScan(home);
}

void JunkCleanupVM::startScan(const QByteArray& home) {
    if (stage_ == Stage::scanning)
        return;
    // Everything of the previous scan stops and can store nothing more.
    cancelFlag_->set(true);
    // From here on, answers of the previous scan fail the generation test when they arrive, even
    // if their job was already past its last look at the flag.
    ++generation_;
    // A new flag instead of a reset one: running jobs share the old object and still see it set,
    // while the new scan starts with one that is clear. The two caches below are replaced for the
    // same reason, since an old job may still write into the ones it holds.
    cancelFlag_ = std::make_shared<AtomicBool>();
    parentSizeMemo_ = std::make_shared<SizeMemo>();
    detailURLSizeCache_ = std::make_shared<URLSizeCache>();
    for (JunkJobQueue* q : {lazyQueue_, refreshQueue_, detailQueue_})
        q->clearPending();

    // The fields are written directly and not through the setters, so that no signal goes out
    // before all of them are reset. A view that reads the model on the first signal below then
    // finds no remains of the previous scan.
    stage_ = Stage::scanning;
    leftSelection_ = JunkLeftNode::all();
    query_.clear();
    progress_ = 1;
    release(std::exchange(items_, std::make_shared<const std::vector<JunkItem>>()));
    // sizingProgress keeps its answer until this number changes, so whatever replaces items_ or
    // popoverTargets_ has to raise it too.
    ++sizableRevision_;
    index_.clear();
    selectedIDs_.clear();
    partialSelections_.clear();
    popoverTargets_.clear();
    detailCache_.clear();
    simulatorCache_.clear();
    sizeCache_.clear();
    parentSizingSet_.clear();
    parentSizedSet_.clear();
    didKickoffLazySizing_ = false;
    detailReady_.clear();
    simSizeCache_.clear();
    simSizingSet_.clear();
    ++detailSizeRevision_;
    sizeCacheByPath_.clear();
    identitiesByPath_.clear();
    langApps_.clear();
    scannedCount_ = 0;
    currentPath_.clear();
    emit stageChanged();
    emit leftSelectionChanged();
    emit queryChanged();
    emit itemsChanged();
    emit selectionChanged();
    emit sizesChanged();
    emit detailsChanged();
    emit detailSizeRevisionChanged();
    emit progressChanged();

    const quint64 generation = generation_;
    const std::shared_ptr<AtomicBool> flag = cancelFlag_;
    // Each scan reports into an object of its own, so a worker that is still finishing an older
    // scan cannot mix its paths into the new count.
    reports_ = std::make_shared<ScanReports>();
    const std::shared_ptr<ScanReports> reports = reports_;
    scanRunning_ = true;
    QPointer<JunkCleanupVM> self(this);
    // The environment (installed applications, ignore lists) is read on the
    // worker too: it touches the disk.
    JunkJobQueue::workers().start([self, generation, flag, reports, provider = environment_, home] {
        const JunkScanEnvironment environment = provider(home);
        // If the scan reports 1,000 paths before the GUI thread gets a turn, the first one queues
        // a drain and the other 999 are only appended. The lock is let go before the call is
        // queued, so posting does not happen while the drain could be waiting for it.
        auto report = [&](const QByteArray& path) {
            QMutexLocker locker(&reports->lock);
            reports->paths << path;
            if (reports->posted)
                return;
            reports->posted = true;
            locker.unlock();
            JunkJobQueue::deliver(self, [self, generation] { self->drainReports(generation); });
        };
        JunkScanResult result = runJunkScan(environment, *flag, report);
        // Who writes to what, read once for the results: a file item in use
        // is never ticked, and an item that holds one is not ticked by the
        // defaults.
        markJunkInUse(result, platform::FilesInUse::read());
        // The rows draw icons once the results are in: what the first one
        // drawn would load (every image decoder), it loads here.
        ui::prepareIconDrawing();
        // Both grow with the items: made here rather than on the GUI thread.
        auto landing = std::make_shared<Landing>(landingOf(result.items));
        auto shared = std::make_shared<JunkScanResult>(std::move(result));
        JunkJobQueue::deliver(self, [self, generation, shared, landing] {
            // If a newer scan has started, scanRunning_ and the stage belong to that one, and the
            // late result must leave them alone.
            if (generation != self->generation_)
                return;
            // The last paths have to be counted before the results land. Counted afterwards, they
            // could pull a finished progress of 100 back to 99, as countReport caps at that.
            self->drainReports(generation);
            self->scanRunning_ = false;
            self->deliverScanResults(std::move(*shared), std::move(*landing));
            self->checkIdle();
        });
    });
}

// The list is swapped out under the lock and counted after it is released, so the scan's worker is
// held up for the swap alone. An empty list means that an earlier drain took everything, and
// nothing is announced.
void JunkCleanupVM::drainReports(quint64 generation) {
    if (generation != generation_ || !reports_)
        return;
    QList<QByteArray> paths;
    {
        QMutexLocker locker(&reports_->lock);
        paths.swap(reports_->paths);
        reports_->posted = false;
    }
    if (paths.isEmpty())
        return;
    for (const QByteArray& p : std::as_const(paths))
        countReport(p);
    emit progressChanged();
}

// The number of entries is not known beforehand, so the progress is an estimate: it starts at 1,
// gains 1 with every 55th path and stops at 99, which it reaches at path 5,390 (98 steps of 55).
// The 100 comes from deliverScanResults.
void JunkCleanupVM::countReport(const QByteArray& path) {
    currentPath_ = displayText(path);
    ++scannedCount_;
    if (scannedCount_ % 55 == 0)
        progress_ = std::max(1, std::min(progress_ + 1, 99));
}

void JunkCleanupVM::reportScanProgress(const QByteArray& path) {
    countReport(path);
    emit progressChanged();
}

// Only asks the scan to stop. The stage stays at scanning until the worker hands in its result and
// deliverScanResults, seeing the flag, goes back to landing; until then startScan does nothing.
// The generation is left alone, as otherwise that last delivery would be dropped and the page
// would stay at scanning.
void JunkCleanupVM::cancelScan() {
    if (stage_ == Stage::scanning)
        cancelFlag_->set(true);
}

// Makes the index and the first ticks from the items alone and reads no member, so the scan's
// worker can do it before the items reach the GUI thread.
JunkCleanupVM::Landing JunkCleanupVM::landingOf(const std::vector<JunkItem>& items) {
    Landing landing{indexOf(items), {}};
    for (const JunkItem& i : items)
        // Nothing in use, nor a folder whose cleaning leaves a file in use,
        // starts ticked; a download left behind is junk like any other.
        if (i.defaultChecked &&
            (i.inUse == platform::FilesInUse::Use::none || i.inUse == platform::FilesInUse::Use::unfinished))
            landing.selected.insert(i.id);
    return landing;
}

void JunkCleanupVM::deliverScanResults(JunkScanResult result) {
    // Has to come before the call below, which moves the items out of the result.
    Landing landing = landingOf(result.items);
    deliverScanResults(std::move(result), std::move(landing));
}

void JunkCleanupVM::deliverScanResults(JunkScanResult result, Landing landing) {
    // A cancelled scan's result is thrown away whole, even if it found something. The lists were
    // already emptied by startScan, so only the stage and the progress have to be announced.
    if (cancelFlag_->value()) {
        stage_ = Stage::landing;
        progress_ = 0;
        currentPath_.clear();
        emit stageChanged();
        emit progressChanged();
        return;
    }
    // Moving the vector keeps the order of its items, so the positions in landing.index still fit.
    // The landing must have been made from this same result.
    release(std::exchange(items_, std::make_shared<const std::vector<JunkItem>>(std::move(result.items))));
    index_ = std::move(landing.index);
    popoverTargets_ = std::move(result.targets);
    ++sizableRevision_;
    detailCache_ = std::move(result.details);
    simulatorCache_ = std::move(result.simulators);
    sizeCache_ = std::move(result.sizes);
    sizeCacheByPath_ = std::move(result.sizesByPath);
    identitiesByPath_ = std::move(result.identitiesByPath);
    langApps_ = std::move(result.langApps);
    // Follows from the unfiltered items, so the empty page stands for a scan that found nothing,
    // not for a filter that hides everything.
    stage_ = items_->empty() ? Stage::empty : Stage::results;
    progress_ = 100;
    selectedIDs_ = std::move(landing.selected);
    // A long list's first row is focused when its rows arrive.
    focusedID_ = listsOnWorker() ? std::nullopt : firstVisibleID();
    emit itemsChanged();
    emit detailsChanged();
    emit sizesChanged();
    emit selectionChanged();
    emit focusChanged();
    emit progressChanged();
    emit stageChanged();
    // Handing every item to the sizing queue grows with the items: it waits
    // a frame, so the results are painted first (a zero timer would run
    // before the paint, in the same stretch of posted events). Until then
    // the page is not idle: the sizing is about to start.
    constexpr int kSizingAfterLandingMs = 16;
    lazySizingPosted_ = true;
    QTimer::singleShot(kSizingAfterLandingMs, this, [this, generation = generation_] {
        lazySizingPosted_ = false;
        // A new scan may have started within the wait; its own landing sets its own timer. The
        // posted mark is cleared in either case, as otherwise isIdle could not become true again.
        if (generation == generation_)
            startLazySizing();
        checkIdle();
    });
}

// ---- lists ------------------------------------------------------------------

std::vector<JunkItem> JunkCleanupVM::itemsOfNode(const JunkLeftNode& node) const {
    if (node.isAll())
        return *items_;
    std::vector<JunkItem> out;
    for (const JunkItem& i : *items_)
        if (i.category == *node.category)
            out.push_back(i);
    return out;
}

std::vector<JunkItem> JunkCleanupVM::nodeItems() const { return itemsOfNode(leftSelection_); }

std::vector<JunkItem> JunkCleanupVM::sortedItems(std::vector<JunkItem> list) const {
    sortJunkItems(list, sortKey_, isAscending_, sizeCache_);
    return list;
}

// Calls f for the items that pass, in the order of the list and without copying them. No category
// lets each category through, and a query of blanks is trimmed to nothing and filters nothing. The
// query is folded once before the loop and then looked for in the name, the path and the
// category's title, so typing a category's title finds its items.
template <typename F>
void JunkCleanupVM::forEachFiltered(const std::vector<JunkItem>& items, const std::optional<JunkCategory>& category,
                                    const QString& query, F&& f) {
    const QString q = query.trimmed();
    const QString folded = q.isEmpty() ? QString() : searchFolded(q);
    for (const JunkItem& i : items) {
        if (category && i.category != *category)
            continue;
        if (!folded.isEmpty() && !searchFinds(folded, {i.displayName, i.detailPath, title(i.category)}))
            continue;
        f(i);
    }
}

template <typename F>
void JunkCleanupVM::forEachFiltered(F&& f) const {
    forEachFiltered(*items_, leftSelection_.category, query_, std::forward<F>(f));
}

std::vector<JunkItem> JunkCleanupVM::visibleItems() const {
    std::vector<JunkItem> out;
    const VisibleRows visible = visibleRows();
    out.reserve(visible.rows.size());
    for (const JunkItem* i : visible.rows)
        out.push_back(*i);
    return out;
}

// A snapshot that a worker can read while the model goes on changing. The items are shared by
// pointer and the sizes are an implicitly shared hash, so taking it copies neither; when the model
// next writes a size, it detaches to a hash of its own.
JunkCleanupVM::ListInputs JunkCleanupVM::listInputs() const {
    return {items_, leftSelection_.category, query_, sortKey_, isAscending_, sizeCache_};
}

// The rows are bare pointers into the source list, so the result carries the list along. Whoever
// uses the rows must keep the whole VisibleRows, which keeps them valid even after the model has
// replaced items_.
JunkCleanupVM::VisibleRows JunkCleanupVM::visibleRowsOf(const ListInputs& in) {
    VisibleRows out{in.source, {}};
    out.rows.reserve(in.source->size());
    forEachFiltered(*in.source, in.category, in.query, [&](const JunkItem& i) { out.rows.push_back(&i); });
    sortJunkRows(out.rows, in.sortKey, in.ascending, in.sizes);
    return out;
}

JunkCleanupVM::VisibleRows JunkCleanupVM::visibleRows() const { return visibleRowsOf(listInputs()); }

void JunkCleanupVM::requestVisibleRows(std::function<void(VisibleRows)> answer) {
    // Taken before the size of the list is looked at, so that an older request still on the worker
    // is outdated even when this one is answered on the spot. A short list calls answer before
    // this method returns, a long one some time later.
    const quint64 generation = visibleRequest_.next();
    if (!listsOnWorker()) {
        answer(visibleRows());
        return;
    }
    visibleRequest_.run<std::shared_ptr<VisibleRows>>(
        this, generation, [this](std::function<void()> task) { pool_.start(std::move(task)); },
        [in = listInputs()] { return std::make_shared<VisibleRows>(visibleRowsOf(in)); },
        [answer = std::move(answer)](std::shared_ptr<VisibleRows> made) { answer(std::move(*made)); });
}

// Gives a long list its focus once the rows are there. A focused item that is still listed keeps
// the focus; otherwise the front row gets it, so the rows must come in the order shown. No rows
// clear the focus.
void JunkCleanupVM::settleFocus(const std::vector<const JunkItem*>& rows) {
    const bool listed =
        focusedID_ && std::any_of(rows.begin(), rows.end(), [&](const JunkItem* i) { return i->id == *focusedID_; });
    if (!listed)
        setFocusedID(rows.empty() ? std::nullopt : std::optional<QUuid>(rows.front()->id));
}

std::vector<const JunkItem*> JunkCleanupVM::filteredItemPointers() const {
    std::vector<const JunkItem*> kept;
    kept.reserve(items_->size());
    forEachFiltered([&](const JunkItem& i) { kept.push_back(&i); });
    return kept;
}

// The filtered pointers are in list order, not in sorted order, so firstJunkItem is given the sort
// settings and the sizes to pick the item that will stand on top. No visible item gives no id.
std::optional<QUuid> JunkCleanupVM::firstVisibleID() const {
    const JunkItem* first = firstJunkItem(filteredItemPointers(), sortKey_, isAscending_, sizeCache_);
    return first ? std::optional<QUuid>(first->id) : std::nullopt;
}

// An item that has no size yet counts as 0, so the total grows while the sizing goes on.
qint64 JunkCleanupVM::nodeTotalBytes(const JunkLeftNode& node) const {
    qint64 total = 0;
    for (const JunkItem& i : *items_)
        if (node.isAll() || i.category == *node.category)
            total += sizeCache_.value(i.id, 0);
    return total;
}

bool JunkCleanupVM::nodeHasItems(const JunkLeftNode& node) const {
    if (node.isAll())
        return !items_->empty();
    return std::any_of(items_->begin(), items_->end(), [&](const JunkItem& i) { return i.category == *node.category; });
}

// One pass gives the figures of the whole sidebar, where nodeTotalBytes would walk the items once
// for each node. A category without items has no entry.
QHash<JunkCategory, JunkCleanupVM::CategoryTotal> JunkCleanupVM::categoryTotals() const {
    QHash<JunkCategory, CategoryTotal> totals;
    for (const JunkItem& i : *items_) {
        CategoryTotal& t = totals[i.category];
        ++t.items;
        t.bytes += sizeCache_.value(i.id, 0);
    }
    return totals;
}

void JunkCleanupVM::refreshFocusAndStage() {
    if (listsOnWorker()) {
        // The stage follows from the items alone; the focus waits for the rows.
        if (stage_ != Stage::scanning)
            setStage(Stage::results);
        return;
    }
    const std::vector<const JunkItem*> visible = filteredItemPointers();
    if (!visible.empty()) {
        const bool listed = focusedID_ && std::any_of(visible.begin(), visible.end(),
                                                      [&](const JunkItem* i) { return i->id == *focusedID_; });
        if (!listed)
            setFocusedID(firstJunkItem(visible, sortKey_, isAscending_, sizeCache_)->id);
        if (stage_ != Stage::scanning)
            setStage(Stage::results);
    } else {
        // A query that matches nothing takes the focus away but leaves the stage at results; only
        // a list without items leads to empty.
        setFocusedID(std::nullopt);
        if (stage_ != Stage::scanning)
            setStage(items_->empty() ? Stage::empty : Stage::results);
    }
}

// ---- selection ----------------------------------------------------------------

JunkCleanupVM::SelectionState JunkCleanupVM::selectionState(const JunkItem& item) const {
    // A partial entry outweighs selectedIDs_. Of 5 targets, 2 in the entry give mixed, 5 give on
    // and 0 give off. Without an entry, or for an item that has no targets, the item's own tick
    // decides.
    const qsizetype total = effectiveTargets(item).size();
    const auto partial = partialSelections_.constFind(item.id);
    if (total > 0 && partial != partialSelections_.constEnd()) {
        const qsizetype n = partial->size();
        if (n == 0)
            return SelectionState::off;
        return n < total ? SelectionState::mixed : SelectionState::on;
    }
    return selectedIDs_.contains(item.id) ? SelectionState::on : SelectionState::off;
}

void JunkCleanupVM::setItemSelected(const JunkItem& item, bool on) {
    // The refusal concerns ticking alone; an item in use can still be unticked.
    if (on && platform::FilesInUse::refusesChoice(item.inUse))
        return;
    if (on)
        selectedIDs_.insert(item.id);
    else
        selectedIDs_.remove(item.id);
    // A tick or untick of the whole item replaces an earlier choice among its targets. A leftover
    // entry would outweigh it in selectionState.
    partialSelections_.remove(item.id);
    emit selectionChanged();
}

// Without a partial entry the targets simply follow their item: all are ticked or none is.
bool JunkCleanupVM::isTargetSelected(const QUuid& id, const QByteArray& url) const {
    const auto partial = partialSelections_.constFind(id);
    if (partial != partialSelections_.constEnd())
        return partial->contains(url);
    return selectedIDs_.contains(id);
}

void JunkCleanupVM::setTargetSelected(const JunkItem& item, const QByteArray& url, bool on) {
    if (on && platform::FilesInUse::refusesChoice(item.inUse))
        return;
    const QList<QByteArray> targets = effectiveTargets(item);
    if (targets.isEmpty())
        return;
    // Starts from what is ticked now. A fully ticked item has no partial entry, so its set is
    // first written out: with 3 targets, unticking one goes from all 3 to a stored set of 2.
    QSet<QByteArray> current;
    const auto partial = partialSelections_.constFind(item.id);
    if (partial != partialSelections_.constEnd())
        current = *partial;
    else if (selectedIDs_.contains(item.id))
        current = QSet<QByteArray>(targets.begin(), targets.end());
    if (on)
        current.insert(url);
    else
        current.remove(url);
    // Keeps the rule that a partial entry holds at least one target and fewer than all, and that
    // its item is in selectedIDs_ as well. With 3 targets, ticking the third removes the entry and
    // leaves a plain tick, while unticking the last one removes both.
    if (!current.isEmpty()) {
        selectedIDs_.insert(item.id);
        if (current.size() < targets.size())
            partialSelections_.insert(item.id, current);
        else
            partialSelections_.remove(item.id);
    } else {
        selectedIDs_.remove(item.id);
        partialSelections_.remove(item.id);
    }
    emit selectionChanged();
}

void JunkCleanupVM::selectItemFully(const JunkItem& item) {
    if (platform::FilesInUse::refusesChoice(item.inUse))
        return;
    selectedIDs_.insert(item.id);
    partialSelections_.remove(item.id);
    emit selectionChanged();
}

void JunkCleanupVM::deselectItem(const JunkItem& item) {
    selectedIDs_.remove(item.id);
    partialSelections_.remove(item.id);
    emit selectionChanged();
}

// The order of the rows does not matter here: the listed items are walked
// in place, neither copied nor sorted.
void JunkCleanupVM::selectAllVisible() {
    // Items hidden by the chosen node or the query keep the choice they had. The signal comes once
    // after the walk and not for each item, as it drops the cached hand-overs and outdates running
    // requests.
    forEachFiltered([this](const JunkItem& i) {
        if (platform::FilesInUse::refusesChoice(i.inUse))
            return;
        selectedIDs_.insert(i.id);
        partialSelections_.remove(i.id);
    });
    emit selectionChanged();
}

void JunkCleanupVM::deselectAllVisible() {
    forEachFiltered([this](const JunkItem& i) {
        selectedIDs_.remove(i.id);
        partialSelections_.remove(i.id);
    });
    emit selectionChanged();
}

JunkCleanupVM::SelectionInputs JunkCleanupVM::selectionInputs() const {
    SelectionInputs in = sizeInputs();
    in.chosen.reserve(static_cast<size_t>(selectedIDs_.size()));
    // Walks the items and not the set of ids, because a hash set has no fixed order: the list's
    // order decides which item keeps a path that two of them share. The targets are looked up
    // here, so makeHandovers needs nothing of the live model.
    for (const JunkItem& i : *items_)
        if (selectedIDs_.contains(i.id))
            in.chosen.push_back({i.id, effectiveTargets(i)});
    in.partial = partialSelections_;
    return in;
}

// The hashes are snapshots, but urlSizes points to the live cache, so a size measured while a
// worker counts can still be found by it.
JunkCleanupVM::SelectionInputs JunkCleanupVM::sizeInputs() const {
    SelectionInputs in;
    in.sizes = sizeCache_;
    in.sizesByPath = sizeCacheByPath_;
    in.urlSizes = detailURLSizeCache_;
    in.identitiesByPath = identitiesByPath_;
    return in;
}

// For each chosen item, total is the number of its targets, chosen the number ticked, and kept the
// paths it really hands over. If A has /c and B has /c/x and /d, then /c/x goes with /c: B ends
// with total 2, chosen 2 and only /d kept. totalsOf relies on the difference between chosen and
// kept.
std::vector<JunkCleanupVM::Handover> JunkCleanupVM::makeHandovers(const SelectionInputs& in) {
    std::vector<Handover> out;
    out.reserve(in.chosen.size());
    QSet<QByteArray> all;
    for (const auto& [id, targets] : in.chosen) {
        Handover h{id, {}, 0, 0, false};
        h.total = static_cast<int>(targets.size());
        const auto partial = in.partial.constFind(id);
        if (targets.isEmpty()) {
            // nothing to hand over
        } else if (partial != in.partial.constEnd()) {
            h.partial = true;
            QList<QByteArray> chosen(partial->begin(), partial->end());
            // The set gives its paths in no fixed order; sorting makes the same choice yield the
            // same list each time.
            std::sort(chosen.begin(), chosen.end());  // plain order of the paths
            h.kept = chosen;
        } else {
            h.kept = targets;
        }
        h.chosen = static_cast<int>(h.kept.size());
        for (const QByteArray& t : h.kept)
            all.insert(t);
        out.push_back(std::move(h));
    }
    // A target inside another handed-over folder goes with that folder, and
    // the same path is handed over once, by the first item that has it. In
    // path order with "/" before every other byte, everything inside a
    // folder follows the folder directly, so one sweep finds what nests.
    std::vector<std::pair<QByteArray, QByteArray>> sorted;  // (sort key, path)
    sorted.reserve(static_cast<size_t>(all.size()));
    for (const QByteArray& p : std::as_const(all)) {
        QByteArray key = p;
        // Plain byte order would put /a-b between /a and /a/c, because "-" sorts before "/". The
        // sweep would then compare /a/c with /a-b and miss that it lies in /a. With the slash as
        // the lowest byte the order is /a, /a/c, /a-b.
        key.replace('/', '\0');  // no path holds a NUL byte
        sorted.emplace_back(std::move(key), p);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QSet<QByteArray> nested;
    QByteArray outer;
    for (const auto& [key, p] : sorted) {
        // A nested path does not become the new outer one, so after /a both /a/c and /a/c/d are
        // measured against /a.
        if (!outer.isEmpty() && isSameOrInside(p, outer))
            nested.insert(p);
        else
            outer = p;
    }
    QSet<QByteArray> seen;
    for (Handover& h : out) {
        QList<QByteArray> kept;
        for (const QByteArray& t : std::as_const(h.kept)) {
            // The sweep looked at the paths of all items together, so a path is dropped here even
            // if the folder around it belongs to another item. An item can end with nothing kept
            // and still stays in the result, with its counts.
            if (nested.contains(t) || seen.contains(t))
                continue;
            seen.insert(t);
            kept << t;
        }
        h.kept = kept;
    }
    return out;
}

// Made on first use and then kept, so the totals and the review list work from the same paths. The
// reference holds until the cache is dropped, which happens on itemsChanged, selectionChanged and
// detailsChanged.
const std::vector<JunkCleanupVM::Handover>& JunkCleanupVM::handovers() const {
    if (!handovers_)
        handovers_ = std::make_shared<const std::vector<Handover>>(makeHandovers(selectionInputs()));
    return *handovers_;
}

// A size measured for the path itself comes before one stored by path. No value means not
// measured, which is something else than a size of 0, and totalsOf depends on that difference.
std::optional<qint64> JunkCleanupVM::knownTargetSize(const QByteArray& url) const {
    if (const std::optional<qint64> measured = detailURLSizeCache_->get(url))
        return measured;
    if (const auto it = sizeCacheByPath_.constFind(url); it != sizeCacheByPath_.cend())
        return *it;
    return std::nullopt;
}

std::optional<qint64> JunkCleanupVM::knownTargetSize(const SelectionInputs& in, const QByteArray& url) {
    if (const std::optional<qint64> measured = in.urlSizes->get(url))
        return measured;
    if (const auto it = in.sizesByPath.constFind(url); it != in.sizesByPath.cend())
        return *it;
    return std::nullopt;
}

JunkCleanupVM::SelectionTotals JunkCleanupVM::totalsOf(const SelectionInputs& in,
                                                       const std::vector<Handover>& handovers) {
    SelectionTotals totals;
    for (const Handover& h : handovers) {
        // Paths are what is counted; an item that has no targets counts as 1. An item whose paths
        // all went with other folders counts as 0 here.
        totals.count += h.total > 0 ? static_cast<int>(h.kept.size()) : 1;
        // When every target handed over has a size of its own, the total is
        // theirs: exactly what the review sheet counts for the same targets.
        qint64 known = 0;
        bool allKnown = !h.kept.isEmpty();
        for (const QByteArray& url : h.kept) {
            const std::optional<qint64> size = knownTargetSize(in, url);
            if (!size) {
                allKnown = false;
                break;
            }
            known += *size;
        }
        if (allKnown) {
            totals.bytes += known;
            continue;
        }
        // Some path has no size of its own, so the item's size has to do. It counts in full if the
        // item hands over all it has, else by the share of paths kept: 1,000 bytes with 1 of 4
        // targets kept add 250, and with none kept add 0. This takes the targets as equally large,
        // so it is an estimate until they are measured.
        const qint64 size = in.sizes.value(h.id, 0);
        if (h.total == 0 || (!h.partial && h.kept.size() == h.chosen))
            totals.bytes += size;
        else
            totals.bytes += static_cast<qint64>(static_cast<double>(size) * (static_cast<double>(h.kept.size()) /
                                                                             static_cast<double>(h.total)));
    }
    return totals;
}

JunkCleanupVM::SelectionTotals JunkCleanupVM::selectionTotals() const {
    return totalsOf(sizeInputs(), handovers());  // the totals read only the sizes
}

// For a long selection the hand-overs and what `derive` makes of them are
// made on the worker (the hand-overs only when not known yet: what derive
// makes of them grows with the selection too); the hand-overs are kept (the
// review asks for them next): no change of the items, the selection or the
// targets came in between, as each one starts a new generation of `request`.
template <class T, class Derive>
void JunkCleanupVM::requestFromHandovers(platform::LatestResult& request, Derive derive, T (JunkCleanupVM::*here)() const,
                                         std::function<void(T)> answer) {
    // The new generation is taken even for a selection short enough to answer at once, so that an
    // older answer still on the worker cannot arrive later and replace this one.
    const quint64 generation = request.next();
    if (selectedIDs_.size() <= totalsOnWorkerItems_) {
        answer((this->*here)());
        return;
    }
    struct Made {
        std::shared_ptr<const std::vector<Handover>> handovers;
        T result;
    };
    request.run<std::shared_ptr<Made>>(
        this, generation, [this](std::function<void()> task) { pool_.start(std::move(task)); },
        [in = handovers_ ? sizeInputs() : selectionInputs(), known = handovers_, derive] {
            auto made = std::make_shared<Made>();
            made->handovers = known ? known : std::make_shared<const std::vector<Handover>>(makeHandovers(in));
            made->result = derive(in, *made->handovers);
            return made;
        },
        [this, answer = std::move(answer)](std::shared_ptr<Made> made) {
            handovers_ = std::move(made->handovers);
            answer(std::move(made->result));
        });
}

void JunkCleanupVM::requestSelectionTotals(std::function<void(SelectionTotals)> answer) {
    requestFromHandovers(totalsRequest_, &JunkCleanupVM::totalsOf, &JunkCleanupVM::selectionTotals, std::move(answer));
}

int JunkCleanupVM::selectedCount() const { return selectionTotals().count; }

qint64 JunkCleanupVM::selectedBytes() const { return selectionTotals().bytes; }

// ---- removal --------------------------------------------------------------------

void JunkCleanupVM::removeItem(const JunkItem& item) {
    // Copied first, because the caller's item may be a reference into the very list that is
    // replaced and released below.
    const QUuid id = item.id;
    // The remaining items go into a new list instead of being erased in place, as a snapshot on a
    // worker may still be reading the old one. Nothing is deleted from disk here; the item just
    // leaves the lists.
    auto kept = std::make_shared<std::vector<JunkItem>>();
    kept->reserve(items_->size());
    std::copy_if(items_->begin(), items_->end(), std::back_inserter(*kept), [&](const JunkItem& i) { return i.id != id; });
    release(std::exchange(items_, std::move(kept)));
    rebuildIndex();
    selectedIDs_.remove(id);
    partialSelections_.remove(id);
    popoverTargets_.remove(id);
    ++sizableRevision_;
    detailCache_.remove(id);
    simulatorCache_.remove(id);
    sizeCache_.remove(id);
    parentSizingSet_.remove(id);
    parentSizedSet_.remove(id);
    detailReady_.remove(id);
    if (focusedID_ == id)
        focusedID_.reset();
    emit itemsChanged();
    emit selectionChanged();
    emit detailsChanged();
    emit sizesChanged();
    emit focusChanged();
}

QList<JunkDeletionTarget> JunkCleanupVM::targetsOf(const SelectionInputs& in, const std::vector<Handover>& handovers) {
    QList<JunkDeletionTarget> out;
    for (const Handover& h : handovers) {
        for (const QByteArray& url : h.kept) {
            JunkDeletionTarget t;
            t.path = url;
            t.name = displayText(lastPathComponent(url));
            t.displayPath = displayText(url);
            t.size = knownTargetSize(in, url);
            // The identity recorded for the path by the scan or the detail listing goes along,
            // with the other two parts of Seen left unset. A path without a recorded identity
            // leaves seen empty.
            if (const auto it = in.identitiesByPath.constFind(url); it != in.identitiesByPath.cend())
                t.seen = ItemRemoval::Seen{*it, std::nullopt, std::nullopt};
            out << t;
        }
    }
    return out;
}

QList<JunkDeletionTarget> JunkCleanupVM::deletionItems() const {
    return targetsOf(sizeInputs(), handovers());  // the targets read only the sizes
}

void JunkCleanupVM::requestDeletionItems(std::function<void(QList<JunkDeletionTarget>)> answer) {
    requestFromHandovers(reviewRequest_, &JunkCleanupVM::targetsOf, &JunkCleanupVM::deletionItems, std::move(answer));
}

void JunkCleanupVM::storeReviewedSizes(QHash<QByteArray, qint64> sizes) {
    if (sizes.isEmpty())
        return;
    if (sizes.size() <= listOnWorkerItems_) {
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            detailURLSizeCache_->finishSizing(it.key(), it.value());
            sizeCacheByPath_.insert(it.key(), it.value());
        }
        ++detailSizeRevision_;
        emit detailSizeRevisionChanged();
        emit sizesChanged();
        return;
    }
    struct Merged {
        QHash<QByteArray, qint64> sizes;
        QHash<QByteArray, qint64> from;  // the sizes by path the merge started from
        QHash<QByteArray, qint64> merged;
    };
    auto m = std::make_shared<Merged>();
    m->sizes = std::move(sizes);
    // Shares its data with the live hash and copies nothing yet. While this reference is held, a
    // write by the model must detach, and that is how the test after the merge can tell whether
    // sizes were stored in between.
    m->from = sizeCacheByPath_;
    // The memo of the measured paths takes the sizes on the worker (it has a
    // lock of its own); an older scan's memo is no one's any more.
    pool_.start([self = QPointer<JunkCleanupVM>(this), generation = generation_, m,
                 urlSizes = detailURLSizeCache_]() mutable {
        // The first insert below makes the full copy, which is the slow part and happens here on
        // the worker.
        m->merged = m->from;
        for (auto it = m->sizes.cbegin(); it != m->sizes.cend(); ++it) {
            urlSizes->finishSizing(it.key(), it.value());
            m->merged.insert(it.key(), it.value());
        }
        platform::MainThread::post(nullptr, [self, generation, m = std::move(m)]() mutable {
            // After a new scan these sizes belong to files that may have changed, so the merge is
            // dropped.
            if (!self || self->generation_ != generation)
                return;
            if (self->sizeCacheByPath_.isSharedWith(m->from)) {
                // Nothing was stored meanwhile, so the merged hash can take the place of the live
                // one as it is. The old hash goes into the merge object, so that it too is freed
                // by the task at the end and not on this thread.
                m->from = std::exchange(self->sizeCacheByPath_, std::move(m->merged));
            } else {
                // Sizes were stored since the merge started: these join them here.
                for (auto it = m->sizes.cbegin(); it != m->sizes.cend(); ++it)
                    self->sizeCacheByPath_.insert(it.key(), it.value());
            }
            ++self->detailSizeRevision_;
            emit self->detailSizeRevisionChanged();
            emit self->sizesChanged();
            // What is left of the merge is let go off this thread.
            self->pool_.start([m = std::move(m)]() mutable { m.reset(); });
        });
    });
}

// Shares the hashes and the item list instead of copying them, so taking the state is cheap even
// for a long list. The last member, the removed ids, starts empty and is filled by prunedOf.
JunkCleanupVM::PruneState JunkCleanupVM::pruneState() const {
    return {items_,       index_,         selectedIDs_, partialSelections_, popoverTargets_,
            detailCache_, simulatorCache_, sizeCache_,  detailReady_,       {}};
}

// The two sets are compared by content, the hashes only by whether they still share their storage.
// That test does not grow with the hash, but it also reports a change after a write that put the
// same value back; the prune then merely runs again.
bool JunkCleanupVM::isState(const PruneState& state) const {
    // Every change since the state was taken made a copy of its own; the
    // sizes are not asked: they go by the removed items (adoptPruned).
    return state.items == items_ && state.selected == selectedIDs_ && state.partial.isSharedWith(partialSelections_) &&
           state.popoverTargets.isSharedWith(popoverTargets_) && state.details.isSharedWith(detailCache_) &&
           state.simulators.isSharedWith(simulatorCache_) && state.detailReady == detailReady_;
}

JunkCleanupVM::PruneState JunkCleanupVM::prunedOf(PruneState state, const QSet<QByteArray>& deleted) {
    auto isDeleted = [&](const QByteArray& path) {
        // Looks up the path and each folder above it, so the cost follows the depth and not the
        // number of deleted paths. With /a/b deleted, /a/b/c/d is tried as itself, as /a/b/c and
        // then as /a/b, which is found. The walk ends at the root or at an empty path.
        for (QByteArray p = path; !p.isEmpty(); p = deletingLastPathComponent(p)) {
            if (deleted.contains(p))
                return true;
            if (p == "/")
                break;
        }
        return false;
    };

    // First the items whose contents were listed: their targets, detail rows and partial choice
    // lose what was deleted. An item whose ticked targets are all gone loses its tick as well, or
    // the missing entry would read as a choice of the whole item.
    for (auto it = state.popoverTargets.begin(); it != state.popoverTargets.end(); ++it) {
        const QUuid k = it.key();
        QList<QByteArray> remaining;
        for (const QByteArray& u : std::as_const(*it))
            if (!isDeleted(u))
                remaining << u;
        *it = remaining;
        const auto details = state.details.find(k);
        if (details != state.details.end())
            details->erase(std::remove_if(details->begin(), details->end(),
                                          [&](const JunkDetailEntry& e) { return isDeleted(e.url); }),
                           details->end());
        const auto partial = state.partial.find(k);
        if (partial != state.partial.end()) {
            QSet<QByteArray> left;
            for (const QByteArray& u : std::as_const(*partial))
                if (!isDeleted(u))
                    left.insert(u);
            if (!left.isEmpty()) {
                *partial = left;
            } else {
                state.partial.erase(partial);
                state.selected.remove(k);
            }
        }
    }

    auto kept = std::make_shared<std::vector<JunkItem>>();
    kept->reserve(state.items->size());
    for (const JunkItem& original : *state.items) {
        // An item with listed contents left over stays as it is, its own targets included. One
        // without a listing, or with nothing left of it, is judged by its own targets below.
        if (!state.popoverTargets.value(original.id).isEmpty()) {
            kept->push_back(original);
            continue;
        }
        JunkItem i = original;
        QList<QByteArray> left;
        for (const QByteArray& t : std::as_const(i.targets))
            if (!isDeleted(t))
                left << t;
        i.targets = left;
        if (left.isEmpty()) {
            state.selected.remove(i.id);
            state.partial.remove(i.id);
            state.sizes.remove(i.id);
            state.details.remove(i.id);
            state.simulators.remove(i.id);
            state.detailReady.remove(i.id);
            // The ids are kept apart because the sizes may have moved on while this ran;
            // adoptPruned then takes just these out of the live hash.
            state.removed.push_back(i.id);
            continue;
        }
        // Brings the partial choice in line with the targets left. With a and b ticked out of a,
        // b, c and d, deleting c and d leaves 2 ticked of 2, so the entry goes and the item is
        // plainly ticked. Deleting a and b leaves none ticked, and the item is unticked.
        const auto partial = state.partial.find(i.id);
        if (partial != state.partial.end()) {
            QSet<QByteArray> remaining;
            for (const QByteArray& u : std::as_const(*partial))
                if (!isDeleted(u))
                    remaining.insert(u);
            if (remaining.isEmpty()) {
                state.partial.erase(partial);
                state.selected.remove(i.id);
            } else if (remaining.size() == left.size()) {
                state.partial.erase(partial);
            } else {
                *partial = remaining;
                state.selected.insert(i.id);
            }
        }
        kept->push_back(std::move(i));
    }
    state.items = std::move(kept);
    // Comes last, as dropped items move the positions of those after them.
    state.index = indexOf(*state.items);
    return state;
}

void JunkCleanupVM::pruneDeletedURLs(const QList<QByteArray>& urls) {
    if (urls.isEmpty())
        return;
    const QSet<QByteArray> deleted(urls.begin(), urls.end());
    // The direct way is taken only while no other prune is on a worker. Otherwise this one goes to
    // the pool too and is checked against the live lists when it comes back.
    if (!listsOnWorker() && pruning_ == 0) {
        adoptPruned(prunedOf(pruneState(), deleted), true);
        return;
    }
    // A long list is pruned on a worker; the rows stay until then. A prune
    // that finds the lists changed meanwhile (another prune, a new scan, a
    // click) starts again from what is there now.
    ++pruning_;
    QPointer<JunkCleanupVM> self(this);
    pool_.start([self, from = pruneState(), deleted, urls] {
        auto pruned = std::make_shared<PruneState>(prunedOf(from, deleted));
        platform::MainThread::post(self, [self, from, pruned, urls] {
            if (!self)
                return;
            // Taken down before the lists are compared, because a retry counts itself anew. If the
            // list has become short and no other prune is under way, the retry can then finish
            // directly.
            --self->pruning_;
            if (self->isState(from))
                self->adoptPruned(std::move(*pruned), from.sizes.isSharedWith(self->sizeCache_));
            else
                self->pruneDeletedURLs(urls);
        });
    });
}

void JunkCleanupVM::remeasurePartlyRemoved(const QList<QByteArray>& urls) {
    if (urls.isEmpty())
        return;
    // True for the same path and for a path inside the other, in either direction. The slash test
    // keeps /a/b and /a/bc apart, which share a prefix only. Equal paths are settled first, so the
    // longer one always has a byte at that position.
    auto related = [](const QByteArray& a, const QByteArray& b) {
        return a == b || (a.startsWith(b) && a.at(b.size()) == '/') || (b.startsWith(a) && b.at(a.size()) == '/');
    };
    for (const JunkItem& i : *items_) {
        QList<QByteArray> mine = effectiveTargets(i);
        if (i.url)
            mine << *i.url;
        const bool holds = std::any_of(mine.cbegin(), mine.cend(), [&](const QByteArray& t) {
            return std::any_of(urls.cbegin(), urls.cend(), [&](const QByteArray& u) { return related(t, u); });
        });
        if (holds)
            refreshItemSize(i);
    }
}

void JunkCleanupVM::adoptPruned(PruneState pruned, bool sizesAsTaken) {
    release(std::exchange(items_, std::move(pruned.items)));
    index_ = std::move(pruned.index);
    selectedIDs_ = std::move(pruned.selected);
    partialSelections_ = std::move(pruned.partial);
    popoverTargets_ = std::move(pruned.popoverTargets);
    ++sizableRevision_;
    detailCache_ = std::move(pruned.details);
    simulatorCache_ = std::move(pruned.simulators);
    detailReady_ = std::move(pruned.detailReady);
    // Sizes may have landed meanwhile; the removed items' go either way.
    if (sizesAsTaken)
        sizeCache_ = std::move(pruned.sizes);
    else
        for (const QUuid& id : pruned.removed)
            sizeCache_.remove(id);
    emit itemsChanged();
    emit selectionChanged();
    emit detailsChanged();
    emit sizesChanged();

    // Groups and items still ticked may have lost part of what they held, so they are measured
    // again; the others keep the sizes they have.
    for (const JunkItem& i : *items_)
        if (i.kind == JunkItemKind::virtualGroup || selectedIDs_.contains(i.id))
            refreshItemSize(i);

    // A long list's first row is focused when its rows arrive.
    if (focusedID_ && !index_.contains(*focusedID_))
        setFocusedID(listsOnWorker() ? std::nullopt : firstVisibleID());
}

// ---- sizing and details ---------------------------------------------------------

std::vector<QUuid> JunkCleanupVM::lazySizingIDs() const {
    // Read in place: the order is all the sizing needs of the items here.
    std::vector<QUuid> order;
    order.reserve(items_->size());
    // Decides what is measured first: the Xcode items, then user caches and logs, then the rest.
    // Within each pass the list's order is kept. The three conditions exclude one another and
    // together cover every category, so each id comes exactly once.
    for (const JunkItem& i : *items_)
        if (i.category == JunkCategory::xcodeJunk)
            order.push_back(i.id);
    for (const JunkItem& i : *items_)
        if (i.category == JunkCategory::userCache || i.category == JunkCategory::userLogs)
            order.push_back(i.id);
    for (const JunkItem& i : *items_)
        if (i.category != JunkCategory::xcodeJunk && i.category != JunkCategory::userCache &&
            i.category != JunkCategory::userLogs)
            order.push_back(i.id);
    return order;
}

std::vector<JunkItem> JunkCleanupVM::lazySizingOrder() const {
    std::vector<JunkItem> order;
    // The ids come straight from items_, so item() finds each of them as long as index_ matches
    // the list.
    for (const QUuid& id : lazySizingIDs())
        order.push_back(*item(id));
    return order;
}

// Runs on a worker with copies alone. An item with a payload other than languages is measured as
// one folder, the rest as the sum of their paths. A cancelled call may return 0 or a part of the
// size, which does no harm because storeLazySize drops the answer once the flag is set.
qint64 JunkCleanupVM::computeItemSize(const SizingSnapshot& snapshot, const AtomicBool& cancel, SizeMemo& memo,
                                      const FolderSizer& sizer) {
    if (cancel.value())
        return 0;
    if (snapshot.payload && snapshot.payload->kind != JunkPayload::Kind::languages) {
        const QByteArray folder = snapshot.payload->kind == JunkPayload::Kind::oneLevel
                                      ? snapshot.payload->url
                                      : platform::Paths::appending(snapshot.payload->url, "Devices");
        if (cancel.value())
            return 0;
        // The memo lasts for the whole scan and is shared by its jobs, so a folder that an earlier
        // item already measured is not walked again.
        if (const std::optional<qint64> known = memo.get(folder))
            return *known;
        qint64 size = 0;
        if (isDirectoryURL(folder)) {
            // The sizer is asked first. If there is none or it gives no answer, the folder is
            // walked here, bounded by a number of entries and a time budget, so one huge folder
            // cannot hold up the queue for long.
            const std::optional<qint64> du = sizer ? sizer(folder, cancel.token()) : std::nullopt;
            size = du ? *du
                      : boundedFolderSize(folder, kItemWalkEntryLimit, cancel, platform::Clock::current().now(), 0.25);
        } else {
            size = platform::allocatedFileSize(folder);
        }
        memo.set(folder, size);
        return size;
    }
    if (snapshot.urls.isEmpty())
        return 0;
    return memoizedTotalSize(snapshot.urls, memo, cancel, 0.15, sizer);
}

void JunkCleanupVM::startLazySizing() {
    // Runs once for each scan: startScan clears the mark, and a later call would otherwise queue
    // each item again.
    if (stage_ != Stage::results || didKickoffLazySizing_)
        return;
    didKickoffLazySizing_ = true;
    const quint64 generation = generation_;
    const std::shared_ptr<AtomicBool> flag = cancelFlag_;
    const std::shared_ptr<SizeMemo> memo = parentSizeMemo_;
    for (const QUuid& id : lazySizingIDs()) {
        if (flag->value())
            break;
        if (parentSizedSet_.contains(id))
            continue;
        // Marked as being sized before the job starts, so the rows can show it at once; the one
        // signal after the loop announces all of them.
        parentSizingSet_.insert(id);
        QPointer<JunkCleanupVM> self(this);
        // A job has three steps: this function reads the live model on the model's thread, the
        // Work it returns measures on a worker, and the Completion that returns stores the size
        // back on the model's thread. An empty return at a step ends the job there.
        lazyQueue_->submit([self, id, generation, flag, memo]() -> JunkJobQueue::Work {
            if (!self || !self->isCurrent(generation))
                return {};
            const JunkItem* item = self->item(id);
            if (!item)
                return {};
            // The targets as they are now, read on this thread; the job never
            // sees the live lists.
            SizingSnapshot snapshot{item->payload, self->effectiveTargets(*item)};
            // Taken from the item's own targets and not from the listed contents, so the size is
            // stored under the same path whether or not the contents have been listed meanwhile.
            const std::optional<QByteArray> key = sizeKeyURL(*item, item->targets);
            FolderSizer sizer = self->sizer_;
            return [self, id, generation, flag, memo, snapshot, key, sizer]() -> JunkJobQueue::Completion {
                const qint64 size = computeItemSize(snapshot, *flag, *memo, sizer);
                return [self, id, generation, size, key] {
                    if (self)
                        self->storeLazySize(generation, id, size, key);
                };
            };
        });
    }
    emit sizesChanged();
}

void JunkCleanupVM::storeLazySize(quint64 generation, const QUuid& id, qint64 size,
                                  const std::optional<QByteArray>& key) {
    // A size that arrives after a cancel or a new scan may be incomplete or belong to items that
    // are gone, so nothing of it is kept.
    if (!isCurrent(generation))
        return;
    sizeCache_.insert(id, size);
    parentSizingSet_.remove(id);
    parentSizedSet_.insert(id);
    if (key)
        sizeCacheByPath_.insert(*key, size);
    emit sizesChanged();
}

void JunkCleanupVM::refreshItemSize(const JunkItem& item) {
    const QList<QByteArray> targets = effectiveTargets(item);
    // Nothing is left to measure, so the size is 0 at once and no job is queued. The size by path
    // is set as well, or the totals would go on finding the old one.
    if (targets.isEmpty()) {
        sizeCache_.insert(item.id, 0);
        if (const std::optional<QByteArray> key = sizeKeyURL(item, item.targets))
            sizeCacheByPath_.insert(*key, 0);
        emit sizesChanged();
        return;
    }
    const std::optional<QByteArray> key = sizeKeyURL(item, targets);
    const std::optional<QByteArray> ownKey = sizeKeyURL(item, item.targets);
    const quint64 generation = generation_;
    const std::shared_ptr<AtomicBool> flag = cancelFlag_;
    // Taken when the job is queued, unlike in the first sizing, which reads the targets when the
    // job starts. A later change of the targets therefore needs a call of its own, as
    // setPopoverTargets makes.
    const SizingSnapshot snapshot{item.payload, targets};
    const QUuid id = item.id;
    QPointer<JunkCleanupVM> self(this);
    refreshQueue_->submit([self, id, generation, flag, snapshot, key, ownKey]() -> JunkJobQueue::Work {
        if (!self || !self->isCurrent(generation))
            return {};
        FolderSizer sizer = self->sizer_;
        return [self, id, generation, flag, snapshot, key, ownKey, sizer]() -> JunkJobQueue::Completion {
            if (flag->value())
                return {};
            if (snapshot.payload && snapshot.payload->kind != JunkPayload::Kind::languages) {
                const bool simulators = snapshot.payload->kind == JunkPayload::Kind::xcodeSimulators;
                const QByteArray folder =
                    simulators ? platform::Paths::appending(snapshot.payload->url, "Devices") : snapshot.payload->url;
                // Larger than the budget of 0.25 in the first sizing, so a walk that was cut short
                // there can get further here.
                const double budget = simulators ? 1.0 : 0.8;
                qint64 size = 0;
                if (isDirectoryURL(folder)) {
                    const std::optional<qint64> du = sizer ? sizer(folder, flag->token()) : std::nullopt;
                    size = du ? *du
                              : boundedFolderSize(
                                    folder, kItemWalkEntryLimit, [flag] { return flag->value(); },
                                    platform::Clock::current().now(), budget);
                } else {
                    size = platform::allocatedFileSize(folder);
                }
                return [self, id, generation, size, key, folder] {
                    if (self)
                        self->storeRootSize(generation, id, size, key, folder);
                };
            }
            // An empty memo of its own: the scan's memo holds sizes from before the change, and
            // using it would return the very number this refresh is meant to replace.
            SizeMemo memo;
            const qint64 size = memoizedTotalSize(snapshot.urls, memo, *flag, 0.25, sizer);
            // The current targets name the path if they can, else the item's original ones do. An
            // item without a path of its own that came with /a and is now listed as three entries
            // has no current key, so the sum is stored under /a.
            const std::optional<QByteArray> u = key ? key : ownKey;
            return [self, id, generation, size, u] {
                if (self)
                    self->storeTargetsSize(generation, id, size, u);
            };
        };
    });
}

void JunkCleanupVM::storeRootSize(quint64 generation, const QUuid& id, qint64 size,
                                  const std::optional<QByteArray>& key, const QByteArray& folder) {
    if (!isCurrent(generation))
        return;
    sizeCache_.insert(id, size);
    // Without a key the size goes to the folder that was really measured, which for simulators is
    // the "Devices" folder and not the payload's own path.
    sizeCacheByPath_.insert(key ? *key : folder, size);
    emit sizesChanged();
}

void JunkCleanupVM::storeTargetsSize(quint64 generation, const QUuid& id, qint64 size,
                                     const std::optional<QByteArray>& key) {
    if (!isCurrent(generation))
        return;
    sizeCache_.insert(id, size);
    if (key)
        sizeCacheByPath_.insert(*key, size);
    emit sizesChanged();
}

void JunkCleanupVM::setPopoverTargets(const QUuid& id, const QList<QByteArray>& urls) {
    // Made unique and put in one order first, so the comparison below finds the same paths in
    // another order to be no change and spares the signal and a new measurement. For an id without
    // an entry an empty list is no change either.
    const QList<QByteArray> list = uniqueLocalizedPathOrder(urls);
    if (list == popoverTargets_.value(id))
        return;
    popoverTargets_.insert(id, list);
    ++sizableRevision_;
    emit detailsChanged();
    if (const JunkItem* i = item(id))
        refreshItemSize(*i);
}

void JunkCleanupVM::loadDetails(const QUuid& id, const QByteArray& folder) {
    if (cancelFlag_->value())
        return;
    if (detailCache_.contains(id) && detailReady_.contains(id))
        return;
    const quint64 generation = generation_;
    const std::shared_ptr<AtomicBool> flag = cancelFlag_;
    QPointer<JunkCleanupVM> self(this);
    // These loads go straight to the shared workers and not through a queue, so isIdle needs this
    // count to know of them.
    ++detailLoads_;
    JunkJobQueue::workers().start([self, id, folder, generation, flag] {
        std::vector<JunkDetailEntry> entries = listChildrenBounded(folder, kDetailListingLimit, true, *flag);
        // Read after the listing, since a cancel during it may have cut the list short. Such a
        // list is not stored, as missing entries would look like missing files.
        const bool cancelled = flag->value();
        auto shared = std::make_shared<std::vector<JunkDetailEntry>>(std::move(entries));
        JunkJobQueue::deliver(self, [self, id, generation, shared, cancelled] {
            // Counted down before anything is checked: startScan does not reset the count, so a
            // load from an older scan must take itself off too, or the model would not become idle
            // again.
            --self->detailLoads_;
            if (!cancelled) {
                QList<QByteArray> urls;
                for (const JunkDetailEntry& e : *shared)
                    urls << e.url;
                self->storeDetails(generation, id, std::move(*shared), urls);
            }
            self->checkIdle();
        });
    });
}

void JunkCleanupVM::storeDetails(quint64 generation, const QUuid& id, std::vector<JunkDetailEntry> entries,
                                 const QList<QByteArray>& urls) {
    // The item may have been removed while its folder was being listed; storing would leave
    // entries for an id that is no longer listed.
    if (!isCurrent(generation) || !item(id))
        return;
    // targetsOf later reads these identities to tell the review which file was seen under a path.
    for (const JunkDetailEntry& e : entries)
        if (e.identity)
            identitiesByPath_.insert(e.url, *e.identity);
    // Stored before setPopoverTargets, which emits detailsChanged: a view that reads on that
    // signal must find the entries already there.
    detailCache_.insert(id, std::move(entries));
    setPopoverTargets(id, urls);
    detailReady_.insert(id);
    emit detailsChanged();
}

void JunkCleanupVM::ensureDetailSize(const QByteArray& url, JunkItemKind kind) {
    // The path is claimed in the cache of this scan, and a refused claim queues nothing, so rows
    // can ask again each time they are drawn. A cancelled measurement leaves its claim standing;
    // the next scan brings a new cache without it.
    const std::shared_ptr<URLSizeCache> cache = detailURLSizeCache_;
    if (!cache->beginSizing(url))
        return;
    const quint64 generation = generation_;
    const std::shared_ptr<AtomicBool> flag = cancelFlag_;
    QPointer<JunkCleanupVM> self(this);
    detailQueue_->submit([self, url, kind, generation, flag]() -> JunkJobQueue::Work {
        if (!self || flag->value())
            return {};
        FolderSizer sizer = self->sizer_;
        return [self, url, kind, generation, flag, sizer]() -> JunkJobQueue::Completion {
            if (flag->value())
                return {};
            qint64 size = 0;
            if (kind == JunkItemKind::file) {
                size = platform::allocatedFileSize(url);
            } else {
                const std::optional<qint64> du = sizer ? sizer(url, flag->token()) : std::nullopt;
                size = du ? *du : boundedFolderSize(url, kDetailWalkEntryLimit, *flag, StopTest());
            }
            if (flag->value())
                return {};  // left in flight: a cancelled measurement stores nothing
            return [self, url, generation, size] {
                if (self)
                    self->storeDetailURLSize(generation, url, size);
            };
        };
    });
}

void JunkCleanupVM::storeDetailURLSize(quint64 generation, const QByteArray& url, qint64 size) {
    if (generation != generation_)
        return;
    // Stored in both places: the cache is where knownTargetSize looks first, and the hash by path
    // is what snapshots carry along.
    detailURLSizeCache_->finishSizing(url, size);
    sizeCacheByPath_.insert(url, size);
    ++detailSizeRevision_;
    emit detailSizeRevisionChanged();
}

double JunkCleanupVM::sizingProgress() const {
    // Rows may ask often, so the answer is kept. Within one revision the sized set only grows, and
    // whatever takes ids out of it raises the revision too, so comparing its size is enough to
    // notice a change.
    if (sizingMemo_.revision == sizableRevision_ && sizingMemo_.sized == parentSizedSet_.size())
        return sizingMemo_.progress;
    sizingMemo_ = {sizableRevision_, parentSizedSet_.size(), computeSizingProgress()};
    return sizingMemo_.progress;
}

double JunkCleanupVM::computeSizingProgress() const {
    int sizable = 0;
    int sized = 0;
    for (const JunkItem& i : *items_) {
        // An item with neither a payload nor targets has nothing to measure and is left out of the
        // count. With 8 items to measure and 2 done the result is 0.25; with none to measure it is
        // 1, so the progress does not wait for sizes that will not come.
        if (!i.payload && effectiveTargets(i).isEmpty())
            continue;
        ++sizable;
        if (parentSizedSet_.contains(i.id))
            ++sized;
    }
    if (sizable == 0)
        return 1;
    return std::clamp(static_cast<double>(sized) / static_cast<double>(sizable), 0.0, 1.0);
}

// Shows an ellipsis until the path has been measured, so an unknown size does not look like a size
// of zero.
QString JunkCleanupVM::detailSizeText(const QByteArray& url) const {
    if (const std::optional<qint64> size = detailURLSizeCache_->get(url))
        return formatByteCount(*size);
    return QStringLiteral("\u2026");
}
