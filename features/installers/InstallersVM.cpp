/*
 * Drives the installers finder from the GUI thread: a scan is prepared, walked, analyzed on a
 * worker and published as one immutable snapshot of items. The shown rows point into such a
 * snapshot, so each removal copies the kept items into a new one and replaces items, index and
 * totals together. Short lists are filtered and sorted on demand, long ones on a worker that reads
 * a copied query. A run number, raised by each new scan or cancel, lets late answers be recognized
 * and dropped. Measured sizes and archive answers arrive later, row by row, and correct totals,
 * order and contents.
 */
#include "features/installers/InstallersVM.h"

#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/SafeFile.h"
#include "ui/DeletedPaths.h"
#include "ui/Helpers.h"
#include "ui/LazySizes.h"
#include "ui/ModelWrites.h"

#include <QCollator>

#include <algorithm>

namespace installers {

// ---- services -------------------------------------------------------------------

namespace {

// The dot must not be the first character: "setup.DEB" is tested as "deb", while ".deb" (dot at 0)
// and a name without a dot (-1) are refused.
bool isInstallerName(QByteArrayView name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot > 0 && isInstallerExtension(QString::fromLatin1(name.sliced(dot + 1)).toLower());
}

}  // namespace

// The result is read through the engine's light references: no full node is
// made for the many entries that are no installers.
std::vector<InstallerScanNode> installerScanNodes(const TWScanService::Result& result) {
    std::vector<InstallerScanNode> out;
    const TWScanService::NodeList& nodes = result.nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TWScanService::NodeRef ref = nodes.ref(i);
        // Tested on the light reference first, so the path and identity below are fetched for
        // installers alone.
        if (ref.isDir() || !isInstallerName(ref.name()))
            continue;
        std::optional<QDateTime> mtime;
        if (const std::optional<qint64> secs = ref.mtimeSeconds())
            mtime = QDateTime::fromSecsSinceEpoch(*secs);
        // An inode number is unique only within its device, so an identity is made when both are
        // known and is left empty otherwise.
        std::optional<platform::FileIdentity> identity;
        if (ref.dev() && ref.inode())
            identity = platform::FileIdentity(quint64(*ref.dev()), quint64(*ref.inode()));
        out.push_back({ref.path(), false, ref.size(), mtime, identity});
    }
    return out;
}

InstallersServices InstallersServices::standard() {
    InstallersServices s;
    // No URL or an empty one gives no path, and startScan() then returns before it has touched the
    // results on show.
    s.rootPath = [](const TWRootChoice& choice) -> std::optional<QByteArray> {
        const std::optional<QString> url = choice.url();
        if (!url || url->isEmpty())
            return std::nullopt;
        return QFile::encodeName(*url);
    };
    s.installedAppIndex = [](const platform::CancelToken& cancel) {
        return installers::installedAppIndex(applicationFolders(), &cancel);
    };
    s.attachedImagePaths = [] { return installers::attachedImagePaths(); };
    s.scan = [](const QByteArray& root, InstallersServices::ProgressFn progress, InstallersServices::OutcomeFn done,
                QObject* context) {
        const TWScanService::Options options =
            TWScanService::Options::preset(TWScanService::Options::PresetKind::installersFinder, root);
        TWScanService::shared().scan(
            root, options, {}, std::move(progress),
            [done = std::move(done)](const TWScanService::Result& result) {
                // A cancelled outcome carries no node function: the caller must look at the
                // cancelled flag before it goes on to the analysis.
                InstallerScanOutcome outcome;
                outcome.cancelled = result.isCancelled();
                // A result shares its node store: the copy is cheap, and the
                // nodes are read on the analysis's worker.
                if (!outcome.cancelled)
                    outcome.nodes = [result] { return installerScanNodes(result); };
                done(std::move(outcome));
            },
            context);
    };
    s.postCancel = [] {
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(TWScanServiceRequestCancel));
    };
    s.markDeleted = [](const std::vector<QByteArray>& paths) { TWScanService::shared().markDeleted(paths); };
    s.allocatedSize = &allocatedFileSize;
    // Left empty: the analysis resolves with one resolver per pass.
    return s;
}

// ---- the model --------------------------------------------------------------------

InstallersVM::InstallersVM(InstallersServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // The one service that gets a default here, because sizes are asked for in many places without
    // testing whether the function is set.
    if (!services_.allocatedSize)
        services_.allocatedSize = &allocatedFileSize;
    // Two threads, so that the next run can prepare while an analysis that was superseded is still
    // winding down on the other.
    workers_.setMaxThreadCount(2);
    sizingPool_.setMaxThreadCount(4);
    // Archive listings run one after another, in the order they were asked for.
    probeQueue_.setMaxThreadCount(1);
    for (QThreadPool* pool : {&workers_, &sizingPool_, &probeQueue_})
        pool->setThreadPriority(QThread::LowPriority);
    // The page waits for its list: normal priority.
    listPool_.setMaxThreadCount(2);
    // Each answer is inserted at QCache's default cost of 1, so this limit is a number of answers;
    // beyond it the least recently used ones go.
    archiveProbeCache_.setMaxCost(probeCacheCapacity);
}

// The token is cancelled before the waits, so that work which polls it ends early. Probes and
// sizings still queued are dropped, but those already running capture this object and have to
// finish before its members go.
InstallersVM::~InstallersVM() {
    stopToken_.cancel();
    probeQueue_.clear();
    sizingPool_.clear();
    workers_.waitForDone();
    sizingPool_.waitForDone();
    probeQueue_.waitForDone();
}

// Unlike the destructor this cancels nothing: queued work runs to its end. What the workers posted
// to the main thread still needs the event loop before it shows in the model, and may start new
// work there.
void InstallersVM::waitForWorkers() {
    workers_.waitForDone();
    sizingPool_.waitForDone();
    probeQueue_.waitForDone();
    listPool_.waitForDone();
}

// ---- writes ----------------------------------------------------------------------

void InstallersVM::invalidateVisible() {
    // For a short list the flag is enough, since the next visibleItems() rebuilds the rows. A long
    // list goes on showing its old rows until the new ones arrive.
    visibleValid_ = false;
    if (!isLongList())
        return;
    // A list on its way answers an older state now; the new one is asked for
    // once per turn of the event loop, however many inputs change in it.
    shownRequest_.next();
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    // The flag falls before the request is made, so a change that comes after it queues a refresh
    // of its own.
    platform::MainThread::post(this, [this] {
        refreshQueued_ = false;
        requestShown();
    });
}

namespace {

// Positions hold only for the vector they were counted in, so an index has to be replaced whenever
// its items are. Should an id occur twice, the later position wins.
QHash<QUuid, int> indexOf(const std::vector<InstallerItem>& items) {
    QHash<QUuid, int> index;
    index.reserve(qsizetype(items.size()));
    for (int i = 0; i < int(items.size()); ++i)
        index.insert(items[i].id, i);
    return index;
}

}  // namespace

void InstallersVM::setItems(std::vector<InstallerItem> items, NodeTotals totals) {
    auto snapshot = std::make_shared<const std::vector<InstallerItem>>(std::move(items));
    // Built in a statement of its own: as an argument beside the moved snapshot it could be
    // evaluated after the move and read a null pointer.
    QHash<QUuid, int> index = indexOf(*snapshot);
    setItems(std::move(snapshot), std::move(index), std::move(totals));
}

// Items, index and totals must describe the same list, because itemByID() uses a position from the
// index unchecked. Nothing is invalidated or signalled here: each caller calls invalidateVisible()
// afterwards and sends its signals once its own state is complete.
void InstallersVM::setItems(ItemsSnapshot items, QHash<QUuid, int> index, NodeTotals totals) {
    // A new snapshot: lists on workers and the rows shown keep the old one,
    // and the old items and index are let go on a worker.
    listPool_.start([oldItems = std::exchange(items_, std::move(items)),
                     oldIndex = std::exchange(itemIndex_, std::move(index))] {});
    totals_ = std::move(totals);
}

// Adds each item's size to every left node that holds it, so the nodes overlap and their sums must
// not be added up. A measured size goes before the scan's, and the disk is read only when neither
// is known. It works on its arguments alone, which lets workers call it.
InstallersVM::NodeTotals InstallersVM::totalsOf(const std::vector<InstallerItem>& items,
                                                const QHash<QUuid, qint64>& sizes,
                                                const std::function<qint64(const QByteArray&)>& allocatedSize) {
    NodeTotals t;
    for (const InstallerItem& item : items) {
        qint64 size = 0;
        if (const auto cached = sizes.constFind(item.id); cached != sizes.constEnd()) {
            size = *cached;
        } else if (item.size >= 0) {
            size = item.size;
        } else {
            size = allocatedSize(item.url);
            // Remembered because the file may change: if 4096 bytes were counted here, a later
            // removal must take away 4096, whatever the file occupies by then.
            t.measured.insert(item.id, size);
        }
        for (std::size_t n = 0; n < allInstallerLeftNodes.size(); ++n)
            if (nodeHolds(allInstallerLeftNodes[n], item))
                t.bytes[n] += size;
    }
    return t;
}

// The number that totals_ holds for this item, found without touching the disk. Corrections of the
// totals must start from it and not from effectiveSize(), which could measure the file anew and
// leave a remainder behind.
qint64 InstallersVM::countedSize(const InstallerItem& item) const {
    if (const auto cached = sizeCache_.constFind(item.id); cached != sizeCache_.constEnd())
        return *cached;
    if (item.size >= 0)
        return item.size;
    return totals_.measured.value(item.id, 0);
}

void InstallersVM::requestShown() {
    if (visibleValid_ || !isLongList())
        return;
    const quint64 request = shownRequest_.newest();
    // The query is captured by value, so the worker reads no member that the GUI thread may change
    // meanwhile; its hold on the items keeps the row pointers valid.
    shownRequest_.run<Shown>(
        this, request, [this](std::function<void()> task) { listPool_.start(std::move(task)); },
        [q = listQuery()] { return shownOf(q); }, [this](Shown shown) { applyShown(std::move(shown)); });
}

void InstallersVM::applyShown(Shown shown) {
    replaceShown(std::move(shown));
    selectedBytes_.reset();
    // Set before the signal, so that a listener asking for visibleItems() gets these rows. The
    // postponed focus move comes last for the same reason: it needs the new first row.
    visibleValid_ = true;
    emit visibleChanged();
    if (std::exchange(focusFirstShown_, false))
        refocusFirstVisible();
}

// Compares with the rows still in place, so it has to run before they are exchanged. With the same
// snapshot, node, query and number of rows, only the order can differ. A first list, with no
// earlier snapshot, does not count as a mere reordering.
void InstallersVM::replaceShown(Shown shown) const {
    shownOrderOnly_ = shown.items && shown.items == shown_.items && shown.node == shown_.node &&
                      shown.query == shown_.query && shown.rows.size() == shown_.rows.size();
    ++shownGeneration_;
    // The rows it replaces (and perhaps the last hold on their items) are
    // let go on a worker.
    listPool_.start([old = std::exchange(shown_, std::move(shown))] {});
}

// Workers read the shared atomic, the GUI thread reads run_; both change together. When run 4 is
// analyzing and this gives 5, the analysis sees 5 instead of 4 and may stop, and whatever it still
// posts is dropped by the run comparison.
quint64 InstallersVM::raiseRun() {
    liveRun_->store(++run_);
    return run_;
}

void InstallersVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &InstallersVM::stageChanged);
}

void InstallersVM::setLeftSelection(InstallerLeftNode node) {
    if (leftSelection_ == node)
        return;
    leftSelection_ = node;
    // The rows are invalidated before the signal because the change handlers react by focusing the
    // first row, which must come from the new list. The setters for query, sort key and direction
    // keep the same order.
    invalidateVisible();
    emit leftSelectionChanged();
}

void InstallersVM::setRootChoice(const std::optional<TWRootChoice>& choice) {
    setAndNotify(rootChoice_, choice, this, &InstallersVM::rootChoiceChanged);
}

void InstallersVM::setQuery(const QString& query) {
    if (query_ == query)
        return;
    query_ = query;
    invalidateVisible();
    emit queryChanged();
}

void InstallersVM::setSortKey(SortKey key) {
    if (sortKey_ == key)
        return;
    sortKey_ = key;
    invalidateVisible();
    emit sortChanged();
}

void InstallersVM::setAscending(bool ascending) {
    if (isAscending_ == ascending)
        return;
    isAscending_ = ascending;
    invalidateVisible();
    emit sortChanged();
}

// Id and position are stored as given, without a check against each other: pass a pair read from
// the same list. The arrow keys and the selection toggle go by the position.
void InstallersVM::setFocus(std::optional<QUuid> id, int index) {
    if (focusedID_ == id && focusedIndex_ == index)
        return;
    focusedID_ = id;
    focusedIndex_ = index;
    emit focusChanged();
}

// A file whose use forbids the choice cannot be selected, and that request ends without a signal.
// Deselecting is not refused, so a row can always be taken out of the selection.
void InstallersVM::setSelected(const QUuid& id, bool on) {
    if (on)
        if (const InstallerItem* item = itemByID(id); item && platform::FilesInUse::refusesChoice(item->inUse))
            return;
    // Found out before the insertion below, after which the id would always be present. Removing
    // tells by its own result whether the id was there.
    const bool changed = on ? !selectedIDs_.contains(id) : selectedIDs_.remove(id);
    if (on)
        selectedIDs_.insert(id);
    if (!changed)
        return;
    // Makes a sum that a list worker counted for the earlier selection unusable in
    // selectedBytes().
    ++selectionVersion_;
    // The selected bytes of the rows shown follow the one row.
    if (selectedBytes_) {
        // A row hidden by the filter has no position and adds nothing, as the sum covers shown
        // rows only. Selecting a shown 3000-byte row turns 10000 into 13000, deselecting it gives
        // 10000 again.
        const int row = shown_.index.value(id, -1);
        if (row >= 0)
            *selectedBytes_ += (on ? 1 : -1) * effectiveSize(*shown_.rows[row]);
    }
    emit selectionChanged();
}

void InstallersVM::setProgress(const TWScanService::ProgressInfo& progress) {
    progress_ = progress;
    emit progressChanged();
}

// ---- the list --------------------------------------------------------------------

const InstallerItem* InstallersVM::itemByID(const QUuid& id) const {
    // The pointer leads into the current snapshot. Don't keep it across a call that may replace
    // the items, since the old ones are then released on a worker.
    const int i = itemIndex_.value(id, -1);
    return i < 0 ? nullptr : &(*items_)[i];
}

// Goes by the node alone, without the search text, in the order of the snapshot. The pointers are
// valid as long as that snapshot is held.
std::vector<const InstallerItem*> InstallersVM::itemsFor(InstallerLeftNode node) const {
    std::vector<const InstallerItem*> out;
    for (const InstallerItem& item : *items_)
        if (nodeHolds(node, item))
            out.push_back(&item);
    return out;
}

// A negative size means that none is known yet. The file is then measured on each call and the
// result is not stored, so this can read the disk repeatedly on the calling thread until
// requestSize() has filled the cache.
qint64 InstallersVM::effectiveSize(const InstallerItem& item) const {
    const auto cached = sizeCache_.constFind(item.id);
    if (cached != sizeCache_.constEnd())
        return *cached;
    if (item.size >= 0)
        return item.size;
    return services_.allocatedSize(item.url);
}

InstallersVM::SelectionSnapshot InstallersVM::selectionSnapshot() const {
    // Asked first, because this may replace shown_. Items and rows are then taken from the same
    // state, and the shared items keep the row pointers valid for whoever holds the snapshot.
    const auto& rows = visibleItems();
    return {shown_.items, rows, selectedIDs_, sizeCache_, services_.allocatedSize};
}

// Follows the order of effectiveSize(), but over the copies in the snapshot, so the answer does
// not depend on what the model has become since.
qint64 InstallersVM::SelectionSnapshot::sizeOf(const InstallerItem& item) const {
    const auto cached = sizes.constFind(item.id);
    if (cached != sizes.constEnd())
        return *cached;
    if (item.size >= 0)
        return item.size;
    return allocatedSize(item.url);
}

QString InstallersVM::sizeText(const InstallerItem& item) const {
    return ui::measuredOrText(sizeCache_, item.id, item.size);
}

// The node's value serves as the index, while the sums are filled by position in
// allInstallerLeftNodes: the two orders must agree.
qint64 InstallersVM::bytesFor(InstallerLeftNode node) const {
    // Kept with the items and as sizes arrive.
    return totals_.bytes[std::size_t(node)];
}

// Strict in both directions, so equal sizes come before each other in neither. Either size may be
// read from disk here, which is why the sort of a whole list collects its sizes beforehand.
bool InstallersVM::sizeOrder(const InstallerItem& a, const InstallerItem& b) const {
    const qint64 sa = effectiveSize(a), sb = effectiveSize(b);
    return isAscending_ ? sa < sb : sa > sb;
}

bool InstallersVM::dateOrder(const InstallerItem& a, const InstallerItem& b) const {
    return compareOptionalDates(a.effectiveDate(), b.effectiveDate(), isAscending_);
}

// The containers are implicitly shared and the items are held by pointer, so this copy is cheap.
// The two versions tell later whether the bytes counted from it still fit the selection and the
// sizes.
InstallersVM::ListQuery InstallersVM::listQuery() const {
    return {items_,       sizeCache_,        leftSelection_, query_, sortKey_, isAscending_, services_.allocatedSize,
            selectedIDs_, selectionVersion_, sizesVersion_};
}

// Runs on a worker for a long list: reads only the query.
InstallersVM::Shown InstallersVM::shownOf(const ListQuery& q) {
    // Repeats the choice made by effectiveSize() on the query's copies, since the model's own
    // members are out of bounds on a worker.
    auto effective = [&q](const InstallerItem& item) -> qint64 {
        const auto cached = q.sizes.constFind(item.id);
        if (cached != q.sizes.constEnd())
            return *cached;
        if (item.size >= 0)
            return item.size;
        return q.allocatedSize(item.url);
    };
    std::vector<const InstallerItem*> list;
    for (const InstallerItem& item : *q.items)
        if (nodeHolds(q.node, item))
            list.push_back(&item);
    const QString trimmed = q.query.trimmed();
    // A search text of spaces only filters nothing.
    if (!trimmed.isEmpty()) {
        const QString folded = searchFolded(trimmed);
        std::erase_if(list, [&](const InstallerItem* item) { return !searchFinds(folded, {item->name, item->path()}); });
    }
    // Keys are computed once per item; each equals what a comparison would read now.
    std::vector<int> order(list.size());
    // Positions are sorted instead of the items, so the keys computed beside the list stay aligned
    // with it. Sizes 10, 30, 20 in descending order give the positions 1, 2, 0.
    for (int i = 0; i < int(order.size()); ++i)
        order[i] = i;
    const bool ascending = q.ascending;
    switch (q.sortKey) {
    case SortKey::name: {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(list.size());
        for (const InstallerItem* item : list)
            keys.push_back(nameSortKey(item->name));
        // Descending uses c > 0 and not the negation of c < 0, which would be true for equal names
        // and break the sort's ordering rule. Equal names thus keep the order of the snapshot in
        // both directions, as equal sizes do below.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const int c = keys[a].compare(keys[b]);
            return ascending ? c < 0 : c > 0;
        });
        break;
    }
    case SortKey::size: {
        // Measured once and kept: a file growing during the sort would otherwise give
        // contradictory comparisons.
        std::vector<qint64> sizes;
        sizes.reserve(list.size());
        for (const InstallerItem* item : list)
            sizes.push_back(effective(*item));
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return ascending ? sizes[a] < sizes[b] : sizes[a] > sizes[b]; });
        break;
    }
    case SortKey::date:
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return compareOptionalDates(list[a]->effectiveDate(), list[b]->effectiveDate(), ascending);
        });
        break;
    }
    Shown shown;
    // The rows are bare pointers into these items, so the list has to hold the snapshot for as
    // long as it is shown.
    shown.items = q.items;
    shown.node = q.node;
    shown.query = q.query;
    shown.rows.reserve(list.size());
    shown.index.reserve(qsizetype(list.size()));
    shown.selectionVersion = q.selectionVersion;
    shown.sizesVersion = q.sizesVersion;
    for (int i : order) {
        // Inserted before the row is appended, when the number of rows so far is exactly the
        // position this row will get.
        shown.index.insert(list[i]->id, int(shown.rows.size()));
        shown.rows.push_back(list[i]);
        // Only selected rows that passed the filter are counted, the same rule that
        // selectedBytes() follows when it counts by itself.
        if (!q.selected.isEmpty() && q.selected.contains(list[i]->id))
            shown.selectedBytes += effective(*list[i]);
    }
    return shown;
}

// Builds a short list on the spot when it is out of date. A long list is returned as last
// delivered, possibly older than the current query, since building it here would hold up the GUI
// thread. The reference shows other rows once the list is replaced.
const std::vector<const InstallerItem*>& InstallersVM::visibleItems() const {
    if (visibleValid_ || isLongList())
        return shown_.rows;
    // A short list at once; an answer for a longer one still on its way is stale.
    shownRequest_.next();
    replaceShown(shownOf(listQuery()));
    selectedBytes_.reset();
    visibleValid_ = true;
    return shown_.rows;
}

int InstallersVM::visibleIndexOf(const QUuid& id) const {
    // Called for its effect: it brings a short list's index up to date. An id that is filtered out
    // or unknown gives -1.
    visibleItems();
    return shown_.index.value(id, -1);
}

qint64 InstallersVM::selectedBytes() const {
    // Comes before the look at the kept sum, because rebuilding the rows discards that sum.
    const auto& rows = visibleItems();
    if (selectedBytes_)
        return *selectedBytes_;
    // The list's worker counted them for the selection it was asked with.
    if (shown_.selectionVersion == selectionVersion_ && shown_.sizesVersion == sizesVersion_) {
        selectedBytes_ = shown_.selectedBytes;
        return *selectedBytes_;
    }
    // Reached when the selection or the sizes changed after the list was asked for. The result is
    // kept, and setSelected() and applySizeAnswers() then adjust it by single rows.
    qint64 total = 0;
    if (!selectedIDs_.isEmpty())
        for (const InstallerItem* item : rows)
            if (selectedIDs_.contains(item->id))
                total += effectiveSize(*item);
    selectedBytes_ = total;
    return total;
}

// ---- focus rules -----------------------------------------------------------------

void InstallersVM::refocusFirstVisible() {
    // While a long list is on its way, its first row is not known: the wish is noted and
    // applyShown() carries it out.
    if (!isListSettled()) {
        focusFirstShown_ = true;
        return;
    }
    const auto& list = visibleItems();
    setFocus(list.empty() ? std::nullopt : std::optional<QUuid>(list.front()->id), 0);
}

void InstallersVM::handleItemsChange() {
    // When the chosen node has no bytes left, the choice falls back to all items. This comes
    // before the focus move, which has to see the list of the new node.
    if (leftSelection_ != InstallerLeftNode::all && bytesFor(leftSelection_) == 0)
        setLeftSelection(InstallerLeftNode::all);
    refocusFirstVisible();
}

void InstallersVM::focusFirstIfNone() {
    const auto& list = visibleItems();
    if (!focusedID_ && !list.empty())
        setFocus(list.front()->id, 0);
}

void InstallersVM::moveFocusUp() {
    const auto& list = visibleItems();
    const int i = focusedIndex_;
    // A position equal to the number of rows is let through: with three rows, position 3 moves up
    // to row 2, the last one. Row 0 stays where it is.
    if (list.empty() || i <= 0 || i > int(list.size()))
        return;
    setFocus(list[i - 1]->id, i - 1);
}

void InstallersVM::moveFocusDown() {
    const auto& list = visibleItems();
    const int i = focusedIndex_;
    // Stops at the last row: with three rows, position 2 does not move. The count is made an int
    // before 1 is subtracted, as an unsigned count would wrap around at zero.
    if (list.empty() || i < 0 || i >= int(list.size()) - 1)
        return;
    setFocus(list[i + 1]->id, i + 1);
}

void InstallersVM::toggleFocusedSelection() {
    const auto& list = visibleItems();
    const int i = focusedIndex_;
    if (i < 0 || i >= int(list.size()))
        return;
    // Copied, because listeners to the selection signal may have the rows rebuilt.
    const QUuid id = list[i]->id;
    setSelected(id, !selectedIDs_.contains(id));
}

// ---- the scan --------------------------------------------------------------------

void InstallersVM::startScan() {
    // All refusals come before the first change: with a scan running, no root chosen or no path
    // for it, the current results stay untouched.
    if (stage_ == Stage::scanning || !rootChoice_)
        return;
    const std::optional<QByteArray> root = services_.rootPath ? services_.rootPath(*rootChoice_) : std::nullopt;
    if (!root)
        return;

    // Raised before anything is cleared, so that answers of the former run which are still queued
    // no longer match and cannot fill the emptied model.
    const quint64 run = raiseRun();
    progress_ = TWScanService::ProgressInfo();
    setItems({}, NodeTotals());
    selectedIDs_.clear();
    selectionTouched();
    sizeCache_.clear();
    ++sizesVersion_;
    sizingSet_.clear();
    focusedID_.reset();
    focusedIndex_ = 0;
    // Written directly and not through the setters, whose signals would reach listeners while
    // other fields still hold the old run's values.
    query_.clear();
    sortKey_ = SortKey::size;
    isAscending_ = false;
    invalidateVisible();
    preparing_ = true;
    setStage(Stage::scanning);
    // The remaining signals go out after every field has its starting value. With the change
    // handlers attached, itemsChanged also brings the left selection back to all, since the
    // emptied totals give 0 bytes for the chosen node.
    emit progressChanged();
    emit itemsChanged();
    emit selectionChanged();
    emit sizesChanged();
    emit focusChanged();
    emit queryChanged();
    emit sortChanged();

    // The application index and the attached images are read on a worker;
    // the scan is asked for only if this run is still current by then.
    auto appIndex = services_.installedAppIndex;
    // The services are copied for the worker. One that is not set gives an empty set, and the scan
    // goes on without that knowledge.
    auto attached = services_.attachedImagePaths;
    const platform::CancelToken stop = stopToken_;
    workers_.start([this, run, root = *root, appIndex, attached, stop] {
        QSet<QString> apps = appIndex ? appIndex(stop) : QSet<QString>();
        QSet<QByteArray> images = attached ? attached() : QSet<QByteArray>();
        platform::MainThread::post(this, [this, run, root, apps = std::move(apps), images = std::move(images)] {
            // A cancel or another start has raised the run meanwhile: this one must neither clear
            // the newer run's preparing flag nor begin a walk.
            if (run != run_)
                return;
            preparing_ = false;
            startWalk(run, root, apps, images);
        });
    });
}

void InstallersVM::startWalk(quint64 run, const QByteArray& root, QSet<QString> appNames, QSet<QByteArray> attached) {
    if (!services_.scan)
        return;
    // Tells cancelScanAndReset() that there is a walk to stop. It is set before the call, so that
    // it is already in place should an answer come at once.
    walking_ = true;
    services_.scan(
        root,
        [this, run](const TWScanService::ProgressInfo& info) {
            if (run == run_)
                setProgress(info);
        },
        [this, run, appNames = std::move(appNames), attached = std::move(attached)](InstallerScanOutcome outcome) {
            // Checked before the flag is cleared, because the flag may belong to a newer walk by
            // now.
            if (run != run_)
                return;
            walking_ = false;
            if (outcome.cancelled) {
                // Another tool stopped every scan: back to the start.
                setStage(Stage::landing);
                setProgress(TWScanService::ProgressInfo());
                return;
            }
            analyze(outcome.nodes, appNames, attached);
        },
        this);
}

void InstallersVM::cancelScanAndReset() {
    // Read before the flags are cleared. The cancel request reaches scans of other tools too, so
    // it is posted only while this model prepares or walks; an analysis is stopped by the raised
    // run alone.
    const bool ownWorkRuns = stage_ == Stage::scanning && (preparing_ || walking_);
    // Raised before the request is posted, so the cancelled outcome of our own walk is ignored
    // instead of being handled as a stop from elsewhere.
    raiseRun();
    preparing_ = false;
    walking_ = false;
    if (ownWorkRuns && services_.postCancel)
        services_.postCancel();
    setStage(Stage::landing);
    setProgress(TWScanService::ProgressInfo());
}

void InstallersVM::stopUnlessShowingResults() {
    // Results are left alone; any other stage, the empty one included, goes back to the start.
    if (stage_ != Stage::results)
        cancelScanAndReset();
}

void InstallersVM::confirmStartOver() {
    // Unlike startScan(), this keeps the measured sizes and leaves the list sorted by name,
    // ascending; the next scan sets size, descending.
    setStage(Stage::landing);
    setItems({}, NodeTotals());
    selectedIDs_.clear();
    selectionTouched();
    focusedID_.reset();
    focusedIndex_ = 0;
    query_.clear();
    sortKey_ = SortKey::name;
    isAscending_ = true;
    invalidateVisible();
    emit selectionChanged();
    emit focusChanged();
    emit queryChanged();
    emit sortChanged();
    emit itemsChanged();
}

void InstallersVM::analyzeScanResult(std::vector<InstallerScanNode> nodes, QSet<QString> appNames,
                                     QSet<QByteArray> attachedPaths) {
    // Wraps nodes that are already at hand in the function analyze() expects, so both ways into
    // the analysis run the same code.
    analyze([nodes = std::move(nodes)] { return nodes; }, std::move(appNames), std::move(attachedPaths));
}

void InstallersVM::analyze(std::function<std::vector<InstallerScanNode>()> nodes, QSet<QString> appNames,
                           QSet<QByteArray> attachedPaths) {
    // The analysis joins the current run and does not raise it: a scan or cancel that follows
    // makes its result stale.
    const quint64 run = run_;
    InstallerAnalysisInput input;
    input.installedAppNames = std::move(appNames);
    input.attachedImagePaths = std::move(attachedPaths);
    input.resolvePath = services_.resolvePath;
    // The shared counter is captured because run_ belongs to the GUI thread; holding the pointer
    // also keeps the counter alive for the worker.
    const auto currentRun = liveRun_;
    const platform::CancelToken stop = stopToken_;
    // The duplicate pass reads the disk: the whole analysis runs on a worker.
    // A new scan starts with no measured sizes: the totals are counted here too.
    auto allocatedSize = services_.allocatedSize;
    workers_.start([this, run, input = std::move(input), nodes = std::move(nodes), currentRun, stop,
                    allocatedSize]() mutable {
        // The nodes are produced here, on the worker. An unset function leaves the input without
        // nodes.
        if (nodes)
            input.nodes = nodes();
        std::vector<InstallerItem> items =
            analyzeInstallers(input, [&] { return stop.isCancelled() || currentRun->load() != run; });
        // Who writes to what, read once for the list. A size not known yet
        // is looked at on disk.
        const platform::FilesInUse inUse = platform::FilesInUse::read();
        // An unknown size is negative and is passed on as 0.
        for (InstallerItem& item : items)
            item.inUse = inUse.useOfListed(item.url, std::max<qint64>(item.size, 0), item.identity);
        NodeTotals totals = totalsOf(items, {}, allocatedSize);
        // The lookup by id grows with the list: it is built here too.
        QHash<QUuid, int> index = indexOf(items);
        auto snapshot = std::make_shared<const std::vector<InstallerItem>>(std::move(items));
        platform::MainThread::post(this, [this, run, snapshot = std::move(snapshot), index = std::move(index),
                                          totals = std::move(totals)]() mutable {
            // The last check before publishing: an analysis that ended just before a cancel is
            // dropped here, together with its snapshot.
            if (run != run_)
                return;
            // Sizes measured since the scan began are counted again.
            if (!sizeCache_.isEmpty())
                totals = totalsOf(*snapshot, sizeCache_, services_.allocatedSize);
            publish(std::move(snapshot), std::move(index), std::move(totals));
        });
    });
}

void InstallersVM::publishResults(std::vector<InstallerItem> items) {
    // Counted before the items are moved away in the next call.
    NodeTotals totals = totalsOf(items, sizeCache_, services_.allocatedSize);
    publish(std::move(items), std::move(totals));
}

void InstallersVM::publish(std::vector<InstallerItem> items, NodeTotals totals) {
    auto snapshot = std::make_shared<const std::vector<InstallerItem>>(std::move(items));
    QHash<QUuid, int> index = indexOf(*snapshot);
    publish(std::move(snapshot), std::move(index), std::move(totals));
}

// State first, signals last: listeners find items, stage and focus already in agreement. An empty
// list leads to the empty stage instead of the results.
void InstallersVM::publish(ItemsSnapshot items, QHash<QUuid, int> index, NodeTotals totals) {
    setItems(std::move(items), std::move(index), std::move(totals));
    invalidateVisible();
    setStage(items_->empty() ? Stage::empty : Stage::results);
    focusedIndex_ = 0;
    if (isListSettled()) {
        const auto& list = visibleItems();
        // Set directly, so that focusChanged is sent once, after itemsChanged, even if the focus
        // happens to be the same as before.
        focusedID_ = list.empty() ? std::nullopt : std::optional<QUuid>(list.front()->id);
    } else {
        // No row can be named before the worker has sorted a long list: the focus stays empty
        // until applyShown() sets it.
        focusedID_.reset();
        focusFirstShown_ = true;
    }
    emit itemsChanged();
    emit focusChanged();
}

// Looks the size up in the live totals_ and changes the totals passed in. Several items can
// therefore be taken from one copy, whose own record of measured sizes shrinks on the way.
void InstallersVM::subtractFromTotals(const InstallerItem& gone, NodeTotals& totals) const {
    const qint64 size = countedSize(gone);
    for (std::size_t n = 0; n < allInstallerLeftNodes.size(); ++n)
        if (nodeHolds(allInstallerLeftNodes[n], gone))
            totals.bytes[n] -= size;
    totals.measured.remove(gone.id);
}

void InstallersVM::removeItem(const QUuid& id) {
    const int i = itemIndex_.value(id, -1);
    if (i < 0)
        return;
    // A pending prune also sends a short list this way: replacing the items now would make its
    // copy stale and have it done over.
    if (isLongList() || pruning_ > 0) {
        // A long list is copied without the item on a worker; archives found
        // empty meanwhile go in the same copy.
        removingIDs_.insert(id);
        // While one removal is on its way, further ids only gather here; applyRemoval() starts the
        // next copy for all of them together.
        if (!removingOnWorker_)
            requestRemoval();
        return;
    }
    // A reference into the current snapshot, to be used up before setItems() lets that snapshot
    // go.
    const InstallerItem& gone = (*items_)[i];
    NodeTotals totals = totals_;
    subtractFromTotals(gone, totals);
    std::vector<InstallerItem> kept;
    kept.reserve(items_->size() - 1);
    // Everything before and after the item: for position 2 of five, items 0 and 1, then 3 and 4.
    // The order of the rest is unchanged.
    kept.insert(kept.end(), items_->begin(), items_->begin() + i);
    kept.insert(kept.end(), items_->begin() + i + 1, items_->end());
    setItems(std::move(kept), std::move(totals));
    invalidateVisible();
    emit itemsChanged();
}

namespace {

// The items of `items` that are not among the removed paths (compared by the
// paths the analysis stored: no disk access), and the ids of those that are.
std::pair<std::vector<InstallerItem>, QList<QUuid>> withoutRemoved(const std::vector<InstallerItem>& items,
                                                                   const QList<QByteArray>& urls) {
    // Two passes: the paths of all items are learned before the first one is judged, so the
    // outcome does not hang on the order of the items.
    ui::DeletedPaths gone(urls);
    for (const InstallerItem& item : items)
        gone.learn(item.url, item.resolvedPath);
    std::vector<InstallerItem> kept;
    kept.reserve(items.size());
    QList<QUuid> removed;
    for (const InstallerItem& item : items) {
        if (gone.contains(item.url, item.resolvedPath))
            removed.append(item.id);
        else
            kept.push_back(item);
    }
    return {std::move(kept), std::move(removed)};
}

}  // namespace

void InstallersVM::removeDeletedItems(const QList<QByteArray>& urls) {
    if (urls.isEmpty())
        return;
    if (isLongList() || pruning_ > 0) {
        // The scan service resolves the paths it is told of: a long list's
        // are told from the pruning worker.
        if (services_.markDeleted)
            listPool_.start([markDeleted = services_.markDeleted,
                             paths = std::vector<QByteArray>(urls.begin(), urls.end())] { markDeleted(paths); });
        requestPrune(urls);
        return;
    }
    if (services_.markDeleted) {
        std::vector<QByteArray> paths(urls.begin(), urls.end());
        services_.markDeleted(paths);
    }
    // The items are shared with the rows shown and lists on workers: the
    // kept ones are copied into a new snapshot.
    auto [kept, removed] = withoutRemoved(*items_, urls);
    // Ids of items that are gone must leave the selection too, or it would count entries that no
    // longer exist.
    for (const QUuid& id : removed)
        selectedIDs_.remove(id);
    selectionTouched();
    NodeTotals totals = totalsOf(kept, sizeCache_, services_.allocatedSize);
    setItems(std::move(kept), std::move(totals));
    invalidateVisible();
    afterPrune(!removed.isEmpty());
}

void InstallersVM::requestPrune(QList<QByteArray> urls) {
    // Counted up here and down in applyPruned(), once per request. While it is above zero, other
    // removals take the worker's way as well.
    ++pruning_;
    // Made stale by a later change of the items: then pruned again.
    const QPointer<InstallersVM> self(this);
    // The worker gets copies of all it reads, along with the snapshot they belong to. It holds a
    // guarded pointer to the model, which is tested on the main thread before use.
    listPool_.start([self, from = items_, urls, sizes = sizeCache_, sizesVersion = sizesVersion_,
                     allocatedSize = services_.allocatedSize, selected = selectedIDs_] {
        Pruned p;
        p.from = from;
        auto [kept, removed] = withoutRemoved(*from, urls);
        // A deletion of everything would walk every id on the GUI thread.
        const QSet<QUuid> gone(removed.cbegin(), removed.cend());
        p.followsSelection = true;
        p.selectedFrom = selected;
        // The remaining selection is computed as a complete set, so the GUI thread can put it in
        // place with one exchange.
        for (const QUuid& id : selected)
            if (!gone.contains(id))
                p.selectedKept.insert(id);
        p.totals = totalsOf(kept, sizes, allocatedSize);
        p.index = indexOf(kept);
        p.kept = std::make_shared<const std::vector<InstallerItem>>(std::move(kept));
        p.removed = std::move(removed);
        p.sizesVersion = sizesVersion;
        auto shared = std::make_shared<Pruned>(std::move(p));
        platform::MainThread::post(self, [self, shared, urls] {
            if (self)
                self->applyPruned(std::move(*shared), urls);
        });
    });
}

void InstallersVM::applyPruned(Pruned pruned, const QList<QByteArray>& urls) {
    --pruning_;
    // Each change of the items makes a new snapshot, so comparing pointers is enough. The held one
    // cannot have been freed and its address used again, since the answer still owns it.
    if (pruned.from != items_) {
        // The items changed meanwhile (another removal, a new scan): the
        // removal is applied to what is there now.
        if (!items_->empty())
            requestPrune(urls);
        return;
    }
    bool selectionChanged = false;
    // The prepared set fits only if the selection is still the one it was made from; otherwise the
    // removed ids are taken out one by one, which keeps what was selected meanwhile.
    if (pruned.followsSelection && selectedIDs_ == pruned.selectedFrom) {
        // The kept set is a part of the old one, so a different size is the same as a different
        // content.
        selectionChanged = pruned.selectedKept.size() != selectedIDs_.size();
        QSet<QUuid> old = std::exchange(selectedIDs_, std::move(pruned.selectedKept));
        // Drops this thread's other hold on the old set, so that the worker can be the one to free
        // it.
        pruned.selectedFrom = {};
        listPool_.start([old = std::move(old)] {});
    } else {
        for (const QUuid& id : std::as_const(pruned.removed))
            selectionChanged |= selectedIDs_.remove(id);
    }
    if (selectionChanged)
        selectionTouched();
    if (pruned.sizesVersion != sizesVersion_)  // sizes arrived meanwhile
        pruned.totals = totalsOf(*pruned.kept, sizeCache_, services_.allocatedSize);
    // Released before the exchange for the same reason: setItems() hands the old snapshot to a
    // worker, and a hold left here could bring its destruction back to the GUI thread.
    pruned.from.reset();
    setItems(std::move(pruned.kept), std::move(pruned.index), std::move(pruned.totals));
    invalidateVisible();
    afterPrune(!pruned.removed.isEmpty());
}

void InstallersVM::requestRemoval() {
    ++pruning_;
    // One removal at a time. The ids are taken out of removingIDs_ below, so those that arrive
    // during the copy form the next batch.
    removingOnWorker_ = true;
    const QPointer<InstallersVM> self(this);
    listPool_.start([self, from = items_, ids = std::exchange(removingIDs_, {})] {
        Pruned p;
        p.from = from;
        std::vector<InstallerItem> kept;
        kept.reserve(from->size());
        for (const InstallerItem& item : *from) {
            if (ids.contains(item.id))
                p.removed.append(item.id);
            else
                kept.push_back(item);
        }
        p.index = indexOf(kept);
        p.kept = std::make_shared<const std::vector<InstallerItem>>(std::move(kept));
        auto shared = std::make_shared<Pruned>(std::move(p));
        platform::MainThread::post(self, [self, shared, ids] {
            if (self)
                self->applyRemoval(std::move(*shared), ids);
        });
    });
}

void InstallersVM::applyRemoval(Pruned pruned, const QSet<QUuid>& ids) {
    --pruning_;
    removingOnWorker_ = false;
    // The copy was made from items that are no longer current and is thrown away. Ids still listed
    // go back to the waiting ones, the others need no more work.
    if (pruned.from != items_) {
        // The items changed meanwhile: those still listed go from what is there now.
        for (const QUuid& id : ids)
            if (itemIndex_.contains(id))
                removingIDs_.insert(id);
    } else {
        // The totals lose what each item counted, as a direct removal does.
        NodeTotals totals = totals_;
        // Looks the items up through the current index, which is valid because the snapshot is
        // still the same; it has to happen before setItems() replaces both.
        for (const QUuid& id : std::as_const(pruned.removed))
            subtractFromTotals((*items_)[itemIndex_.value(id)], totals);
        pruned.from.reset();
        setItems(std::move(pruned.kept), std::move(pruned.index), std::move(totals));
        invalidateVisible();
        if (!pruned.removed.isEmpty())
            emit itemsChanged();
    }
    // Starts the next batch, be it ids put back above or gathered during the copy. The flag is
    // tested again because a listener to itemsChanged may already have started one.
    if (!removingIDs_.isEmpty() && !removingOnWorker_)
        requestRemoval();
}

// Follows a removal by path: an emptied list changes the stage, any other gets its focus back on
// the first row, as the old position may now name a different item or none.
void InstallersVM::afterPrune(bool removedAny) {
    emit selectionChanged();
    if (removedAny)
        emit itemsChanged();
    if (items_->empty())
        setStage(Stage::empty);
    else
        refocusFirstVisible();
}

// ---- lazy work ---------------------------------------------------------------------

void InstallersVM::requestSize(const InstallerItem& item) {
    // A size known from the scan does not prevent measuring; only a measured one or a measurement
    // under way does. The measured size then goes before the scan's wherever sizes are read.
    if (sizeCache_.contains(item.id) || sizingSet_.contains(item.id))
        return;
    sizingSet_.insert(item.id);
    // Copied, since the item's snapshot may be replaced before the worker gets to it.
    const QUuid id = item.id;
    const QByteArray url = item.url;
    auto measure = services_.allocatedSize;
    sizingPool_.start([this, id, url, measure] {
        const qint64 size = measure(url);
        platform::MainThread::post(this, [this, id, size] {
            // A screenful of rows is measured at once: their sizes are taken
            // in together, so a list ordered by size is sorted and redrawn
            // once for them, not once a row.
            sizeAnswers_.push_back({id, size});
            // The first answer queues the call, and those that come in before it runs join the
            // same batch.
            if (!std::exchange(sizeAnswersQueued_, true))
                platform::MainThread::post(this, [this] { applySizeAnswers(); });
        });
    });
}

void InstallersVM::applySizeAnswers() {
    // Cleared together with taking the answers, so that the next answer queues a new call.
    sizeAnswersQueued_ = false;
    const std::vector<SizeAnswer> answers = std::exchange(sizeAnswers_, {});
    if (answers.empty())
        return;
    for (const auto& [id, size] : answers) {
        // The totals and the selected bytes follow the one item.
        if (const InstallerItem* item = itemByID(id)) {
            // Tells whether the old size can be had without the disk, which decides below if the
            // selected bytes can be corrected or must be counted anew.
            const bool known = item->size >= 0 || sizeCache_.contains(id);
            // Taken before the cache receives the new size, because countedSize() looks there
            // first. An item counted with 4096 and now measured at 8192 adds 4096 to each node
            // that holds it.
            const qint64 delta = size - countedSize(*item);
            for (std::size_t n = 0; n < allInstallerLeftNodes.size(); ++n)
                if (nodeHolds(allInstallerLeftNodes[n], *item))
                    totals_.bytes[n] += delta;
            // Only a shown, selected row is part of the kept sum. With 1000 known so far and 4096
            // measured, the sum grows by 3096.
            if (selectedBytes_ && selectedIDs_.contains(id) && shown_.index.contains(id)) {
                if (known)
                    *selectedBytes_ += size - effectiveSize(*item);
                else
                    selectedBytes_.reset();
            }
        }
        // Done last for each answer, as the differences above need the old value. An id that is no
        // longer listed is stored too, but moves no totals.
        sizeCache_.insert(id, size);
        sizingSet_.remove(id);
    }
    // Selected bytes that a list worker counts with the former sizes are no longer accepted. Only
    // an order by size depends on them, so other orders keep their rows.
    ++sizesVersion_;
    if (sortKey_ == SortKey::size)
        invalidateVisible();
    emit sizesChanged();
}

// An empty result means that nothing is remembered, which is different from a remembered "no". The
// value is copied because the cache owns it and may discard it at a later insertion.
std::optional<bool> InstallersVM::cachedProbeAnswer(const QString& key) const {
    if (const bool* answer = archiveProbeCache_.object(key))
        return *answer;
    return std::nullopt;
}

// Answers at once, before returning, when kind, size or cache decide; otherwise later on the main
// thread. The completion may remove the item, so the reference must not be used after it was
// called.
void InstallersVM::probeArchive(const InstallerItem& item, ProbeCompletion completion) {
    if (item.kind != InstallerKind::archive) {
        completion(true);
        return;
    }
    // Very large archives are judged by their names alone.
    if (services_.allocatedSize(item.url) > services_.probeSizeCap) {
        completion(looksLikeInstallerName(item.name));
        return;
    }
    // The key contains modification time and size, so a changed archive is listed again and does
    // not get the old answer.
    const QString key = archiveProbeKey(item.url);
    if (const std::optional<bool> cached = cachedProbeAnswer(key)) {
        completion(*cached);
        return;
    }
    // One listing per item: a second request during it is dropped and its completion is not
    // called, as the first one's will be.
    if (probingIDs_.contains(item.id))
        return;
    probingIDs_.insert(item.id);

    const bool hint = looksLikeInstallerName(item.name);
    const QUuid id = item.id;
    const QByteArray url = item.url;
    const QString ext = item.ext;
    const InstallersServices& s = services_;
    const ArchiveListingTool unzip = s.unzip, tar = s.tar;
    const int lineLimit = s.probeLineLimit;
    const double deadline = s.probeDeadlineSeconds;
    const platform::CancelToken stop = stopToken_;
    probeQueue_.start([this, hint, id, url, ext, key, unzip, tar, lineLimit, deadline, stop,
                       completion = std::move(completion)] {
        if (stop.isCancelled())
            return;
        // Starts as "holds an installer", to be remembered: a telling name needs no listing.
        ArchiveListingAnswer answer{true, true};
        // Without a telling name, a zip or a tar-like archive is listed by its tool. Any other
        // archive type is answered "no" without being opened, and that answer is remembered as
        // well.
        if (!hint) {
            static const QStringList tarred{QStringLiteral("tar"), QStringLiteral("tgz"), QStringLiteral("tbz"),
                                            QStringLiteral("txz"), QStringLiteral("gz"),  QStringLiteral("bz2"),
                                            QStringLiteral("xz")};
            if (ext == QLatin1String("zip"))
                answer = archiveListingHasInstaller(url, unzip, lineLimit, deadline, &stop);
            else if (tarred.contains(ext))
                answer = archiveListingHasInstaller(url, tar, lineLimit, deadline, &stop);
            else
                answer = {false, true};
        }
        // A listing cut short by the token has no meaningful answer, so nothing is posted.
        if (stop.isCancelled())
            return;
        platform::MainThread::post(this, [this, id, key, answer, completion] { finishProbe(id, key, answer, completion); });
    });
}

void InstallersVM::finishProbe(const QUuid& id, const QString& key, ArchiveListingAnswer answer,
                               const ProbeCompletion& completion) {
    // An answer from a tool that failed is passed on but not stored, so the next appearance of the
    // row asks again. The cache takes ownership of the new value.
    if (answer.cacheable)
        archiveProbeCache_.insert(key, new bool(answer.holdsInstaller));
    // Cleared before the completion runs, so that the completion may ask for the same item again.
    probingIDs_.remove(id);
    completion(answer.holdsInstaller);
}

// Called with the id of a row that has come into view, possibly after its item was removed, which
// is then ignored. Sizes and archive contents are thus looked at for rows that appear and not for
// the whole list.
void InstallersVM::rowAppeared(const QUuid& id) {
    const InstallerItem* item = itemByID(id);
    if (!item)
        return;
    requestSize(*item);
    // An archive found to hold no installer leaves the list. The answer may come before this call
    // returns, so the item is not touched afterwards.
    if (item->kind == InstallerKind::archive)
        probeArchive(*item, [this, id](bool keep) {
            if (!keep)
                removeItem(id);
        });
}

// ---- change handlers ---------------------------------------------------------------

InstallersChangeHandlers::InstallersChangeHandlers(InstallersVM* vm, QObject* parent) : QObject(parent) {
    // Moves the focus after changes by signal, so the setters need not know the focus rules. Each
    // connection ends when either object is destroyed, which keeps the captured pointer from being
    // used too late.
    connect(vm, &InstallersVM::queryChanged, this, [vm] { vm->refocusFirstVisible(); });
    connect(vm, &InstallersVM::sortChanged, this, [vm] { vm->refocusFirstVisible(); });
    connect(vm, &InstallersVM::leftSelectionChanged, this, [vm] { vm->refocusFirstVisible(); });
    connect(vm, &InstallersVM::itemsChanged, this, [vm] { vm->handleItemsChange(); });
}

}  // namespace installers
