/*
 * Runs a disk usage page from choosing a root to deleting what was found. A scan passes through
 * access checks, the backend's scan, a tree build on a worker and publish, which hands the
 * finished tree to the GUI thread. Focus, hover and list methods then pick which children are
 * shown, and the selection methods keep ticked nodes and byte totals by node index. Background
 * work carries a generation number, and its result counts only while that number is still current.
 * Node indices mean something for one tree only, so the state keyed by them is dropped when
 * another tree is published.
 */
#include "features/space/SpaceAnalyzerVM.h"

#include "platform/Roots.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "platform/WorkPool.h"
#include "ui/ModelWrites.h"

#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

using space::SizeTree;
using platform::MainThread;

namespace {

QByteArray normalizedPath(const QByteArray& path) { return platform::Paths::normalized(path); }

// Trailing slashes of the root go first, so a root of "/" and "a/b" give "/a/b", and "/data/" and
// "a/b" give "/data/a/b". With an empty rel, which is the tree's root, the root comes back as
// written, trailing slash included.
QByteArray joinPath(QByteArray root, const QByteArray& rel) {
    if (rel.isEmpty())
        return root;
    while (root.endsWith('/'))
        root.chop(1);
    return root + '/' + rel;
}

QList<QByteArray> pathsOf(const QList<FileURL>& urls) {
    QList<QByteArray> out;
    out.reserve(urls.size());
    for (const FileURL& u : urls)
        out.append(u.path());
    return out;
}

// Works on the text alone: "/a/b" gives "/a". A path whose last slash is its first byte, such as
// "/a", and a path with no slash at all both give "/".
QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

}  // namespace

SpaceAnalyzerVM::SpaceAnalyzerVM(std::shared_ptr<space::SpaceScanBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), liveEpoch_(std::make_shared<std::atomic<quint64>>(0)),
      arcStableCo_(new space::HoverCoordinator(0.12, this)),
      deletableEpoch_(std::make_shared<std::atomic<quint64>>(0)) {
    // The tree build and the guard checks both start through runner_, so replacing it decides
    // where the two of them run.
    runner_ = [](std::function<void()> work) { platform::workPool()->start(std::move(work)); };
    const QPointer<SpaceAnalyzerVM> self(this);
    // A settled hover is posted to the GUI thread and its epoch is compared there, so one that
    // settled before clearHover raised hoverEpoch_ changes nothing. An empty id is dropped as
    // well: settling on nothing leaves the shown list as it is.
    arcStableCo_->setOnStableHandler([self](std::optional<QUuid> id, quint64 epoch) {
        MainThread::post(self, [self, id, epoch] {
            if (self && self->hoverEpoch_ == epoch && id)
                self->applyStableHover(*id);
        });
    });
    // Whatever the list pane shows is judged ahead of the rows asking.
    connect(this, &SpaceAnalyzerVM::listChanged, this, [this] {
        if (stage_ != Stage::results)
            return;
        // Called for its side effect: isDeletable queues a check for each row without a cached
        // answer, and the value returned here is of no interest. Before the results stage the
        // handler returns early, so lists announced during a scan start no checks.
        for (NodeIndex n : listItems())
            isDeletable(n);
    });
}

// The workers hold the two counters through shared pointers of their own, so they can still read
// them when this object is gone. The largest 64-bit value serves as the end mark because
// generations count up from 0 and do not reach it in practice.
SpaceAnalyzerVM::~SpaceAnalyzerVM() {
    // A build still running on its worker sees the generation move and stops.
    liveEpoch_->store(~quint64(0));
    // So do guard checks still queued on a worker.
    deletableEpoch_->store(~quint64(0));
}

void SpaceAnalyzerVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &SpaceAnalyzerVM::stageChanged);
}

void SpaceAnalyzerVM::setRootChoice(std::optional<TWRootChoice> choice) { rootChoice_ = std::move(choice); }

void SpaceAnalyzerVM::setHoveredIDRaw(std::optional<QUuid> id) { hoveredIDRaw_ = id; }

// --- run ---------------------------------------------------------------------

void SpaceAnalyzerVM::startScan() {
    if (!rootChoice_)
        return;
    // With no rootURLOf set, or one that gives no path or an empty one, the start is given up
    // before any state changes, so the page stays as it was.
    const std::optional<QString> root = rootURLOf ? rootURLOf(*rootChoice_) : std::nullopt;
    if (!root || root->isEmpty())
        return;
    // The epoch moves before the backend is told to cancel, so that what the earlier run still
    // reports carries an outdated number and cannot send this run back to the landing stage. The
    // copy in liveEpoch_ is what a build on a worker compares with, as it must not read members of
    // this object.
    const quint64 epoch = ++scanEpoch_;
    liveEpoch_->store(epoch);
    backend_->requestCancel();
    currentRootURL_ = *root;
    userCancelled_ = false;
    progress_ = Progress();
    buildingProgress_ = 0;
    selection_.clear();
    coverage_.clear();
    selectedBytes_ = 0;
    dropDeletability();
    treeRoot_.reset();
    preparedLayout_.reset();
    usedFraction_.reset();
    focusedID_.reset();
    hoveredIDRaw_.reset();
    debouncedHoverID_.reset();
    breadcrumbTargetID_.reset();
    breadcrumbTail_.reset();
    childrenCache_.clear();
    cacheOrder_.clear();
    listLimit_ = 200;
    overallProgressMax_ = 0;
    skipped_.clear();
    setStage(Stage::scanning);
    emit progressChanged();
    emit treeChanged();
    emit focusChanged();
    emit listChanged();
    emit breadcrumbChanged();
    emit selectionChanged();

    MainThread::after(2.0, this, [this, epoch] { watchdog(epoch); });
    const QString rootPath = *root;
    MainThread::post(this, [this, epoch, rootPath] { runScanTask(epoch, rootPath); });
}

// Only writes a log line; the run goes on. The epoch is compared because the timer of an earlier
// run may fire during a later one, which may have good reason to show no files yet.
void SpaceAnalyzerVM::watchdog(quint64 epoch) {
    if (scanEpoch_ == epoch && stage_ == Stage::scanning && progress_.scannedFiles == 0)
        qWarning().noquote() << "[SpaceAnalyzer] ⚠️ Watchdog: still stuck in .scanning with 0 progress after 2s";
}

// Access is asked for the users' folder first and for the chosen root second, each answer arriving
// in a callback, and the scan is started from the inner one. A refusal returns to landing only
// while scanEpoch_ still equals epoch, because a newer run may have taken over the page while the
// question was open.
void SpaceAnalyzerVM::runScanTask(quint64 epoch, QString root) {
    backend_->ensureAccess(backend_->usersRoot(), this, [this, epoch, root](bool granted) {
        if (!granted) {
            qWarning().noquote() << "[SpaceAnalyzer] 没有权限访问 /Users";
            if (scanEpoch_ == epoch)
                setStage(Stage::landing);
            return;
        }
        backend_->ensureAccess(root, this, [this, epoch, root](bool rootGranted) {
            if (!rootGranted) {
                qWarning().noquote() << "[SpaceAnalyzer] 无权访问 " + root;
                if (scanEpoch_ == epoch)
                    setStage(Stage::landing);
                return;
            }
            performScan(epoch, root);
        });
    });
}

void SpaceAnalyzerVM::performScan(quint64 epoch, QString root) {
    if (isCurrent(epoch)) {
        setStage(Stage::scanning);
        buildingProgress_ = 0;
    }
    runScanSync(epoch, root);
}

void SpaceAnalyzerVM::runScanSync(quint64 epoch, QString root) {
    backend_->ensureAccess(root, this, [this, epoch, root](bool granted) {
        if (!granted) {
            qWarning().noquote() << "[SpaceAnalyzer] 无权访问 " + root;
            // Refused at the second look: back to the start, unless a newer
            // run owns the page.
            if (scanEpoch_ == epoch)
                setStage(Stage::landing);
            return;
        }
        // The root goes to the backend in the file system's byte encoding, the form entry paths
        // have too. Both callbacks carry the epoch they were made with, so onProgress and
        // scanFinished can tell a late report from one of the present run.
        backend_->scan(
            QFile::encodeName(root), this, [this, epoch](const Progress& p) { onProgress(epoch, p); },
            [this, epoch](space::SpaceScanBackend::Completion c) { scanFinished(epoch, std::move(c)); });
    });
}

void SpaceAnalyzerVM::onProgress(quint64 epoch, const Progress& report) {
    if (!isCurrent(epoch))
        return;
    // The share done neither falls nor passes 1 within a run: after 0.5 a report of 0.3 stays at
    // 0.5, and one of 1.2 becomes 1.0. The other fields are taken from the new report as they are.
    const double previous = progress_.percentComplete;
    progress_ = report;
    progress_.percentComplete = std::max(previous, std::min(report.percentComplete, 1.0));
    emit progressChanged();
}

// count is the full number of unreadable folders, while paths may hold fewer. With count 8 and six
// paths, five are named and "and 3 more" follows. A path below home is shortened only at a slash:
// for home "/h", "/h/a" becomes "~/a" and "/hb" stays whole. A count of zero or less gives an
// empty text.
QString SpaceAnalyzerVM::skippedFoldersText(qint64 count, const QList<QByteArray>& paths, const QString& home) {
    if (count <= 0)
        return {};
    // A few names, then how many more: the line stays short.
    QStringList names;
    for (const QByteArray& path : paths.mid(0, 5)) {
        const QString p = QFile::decodeName(path);
        names << (p == home ? QStringLiteral("~")
                  : !home.isEmpty() && p.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + p.mid(home.size())
                                                                              : p);
    }
    const qint64 more = count - names.size();
    QString list = names.join(QStringLiteral(", "));
    if (more > 0)
        list += QStringLiteral(" and %1 more").arg(more);
    return count == 1 ? QStringLiteral("1 folder could not be read and is left out: %1").arg(list)
                      : QStringLiteral("%1 folders could not be read and are left out: %2").arg(count).arg(list);
}

void SpaceAnalyzerVM::scanFinished(quint64 epoch, space::SpaceScanBackend::Completion completion) {
    if (completion.cancelled) {
        // Another tool stopped the scan: the run is over, not waiting.
        if (isCurrent(epoch)) {
            progress_ = Progress();
            setStage(Stage::landing);
            emit progressChanged();
        }
        return;
    }
    if (!isCurrent(epoch) || !completion.entries)
        return;
    // Worded once here, from the completion, before that is moved into buildTree two steps further
    // on; afterwards its fields may no longer be read.
    skipped_ = skippedFoldersText(completion.unreadable, completion.unreadablePaths, platform::Roots::home());
    setStage(Stage::building);
    buildingProgress_ = 0;
    emit progressChanged();
    buildTree(epoch, std::move(completion));
}

void SpaceAnalyzerVM::setChartSize(double width, double height, const space::SunburstGeometry& geometry,
                                   double devicePixelRatio) {
    // Only remembers the chart's size and geometry; no layout is worked out here. buildTree copies
    // the request when it starts, so a size set while a build runs is used by the next build and
    // not by that one.
    space::PreparedLayout request;
    request.width = width;
    request.height = height;
    request.geometry = geometry;
    request.devicePixelRatio = devicePixelRatio;
    chartRequest_ = std::move(request);
}

void SpaceAnalyzerVM::buildTree(quint64 epoch, space::SpaceScanBackend::Completion completion) {
    // The worker's job captures this pointer, the shared counter, the backend and a copy of the
    // chart request instead of the object itself, since the model may be destroyed while the job
    // runs. The pointer is tested only inside functions posted to the GUI thread.
    const QPointer<SpaceAnalyzerVM> self(this);
    auto live = liveEpoch_;
    auto backend = backend_;
    const std::optional<space::PreparedLayout> chart = chartRequest_;
    // From the workers: the model is checked on the GUI thread, where it is
    // destroyed; made into a context here it may be met half destroyed.
    auto step = [self, epoch](double value) {
        MainThread::post(nullptr, [self, epoch, value] {
            if (self && self->isCurrent(epoch)) {
                self->buildingProgress_ = value;
                emit self->progressChanged();
            }
        });
    };
    // The steps run over the whole result on a worker; between them the
    // generation is checked, and inside the long ones every few thousand items.
    runner_([self, epoch, live, backend, step, chart, completion = std::move(completion)] {
        // True as soon as startScan, reset or the destructor has moved liveEpoch_. SizeTree::build
        // receives it as its cancel check and returns null when it stops early, which is why a
        // null tree below ends the job without a message.
        auto stale = [live, epoch] { return live->load() != epoch; };
        if (stale())
            return;
        auto tree = SizeTree::build(*completion.entries, SizeTree::rootNameOf(completion.root), stale);
        if (!tree || stale())
            return;
        // buildingProgress_ fills the last tenth of the whole bar, so 0.8 here shows as 0.9 + 0.1
        // * 0.8 = 0.98.
        step(0.8);
        std::optional<double> used;
        // Resolved on the worker and handed to publish, so that rootDisplayName and isRemoved can
        // use the result on the GUI thread without asking the disk. The used share of the volume
        // is asked for only when the root turns out to be "/".
        QByteArray resolvedRoot = normalizedPath(completion.root);
        if (resolvedRoot == "/")
            used = backend->volumeUsedFraction(completion.root);
        std::shared_ptr<space::PreparedLayout> prepared;
        // A layout is prepared only for a chart of known, positive size and a tree that holds
        // bytes. Otherwise prepared stays null, and publish receives the tree without a layout.
        if (chart && chart->width > 0 && chart->height > 0 && tree->size(SizeTree::root()) > 0) {
            prepared = std::make_shared<space::PreparedLayout>(*chart);
            prepared->usedFraction = used;
            prepared->layout = space::computeLayout(*tree, SizeTree::root(), chart->width, chart->height,
                                                    chart->geometry, true, used);
            // The empty rings object is made before publish is posted, so the GUI thread and this
            // worker share the same one, and the picture is filled in after the post. A run that
            // went stale in between still fills it, with a null image, so the object is not left
            // without an answer.
            if (chart->devicePixelRatio > 0)
                prepared->rings = std::make_shared<space::PreparedRings>();
        }
        step(1.0);
        MainThread::post(nullptr, [self, epoch, completion, tree, used, prepared,
                                resolvedRoot = std::move(resolvedRoot)] {
            if (self)
                self->publish(epoch, completion.root, resolvedRoot, completion.entries, tree, used, prepared);
        });
        // The first frame's rings, while the GUI thread shows the results:
        // under load another worker may wait long for a core, and this one
        // has it now.
        if (prepared && prepared->rings)
            prepared->rings->fill(stale() ? QImage()
                                          : space::paintRings(space::ringPiecesOf(prepared->layout.arcs),
                                                              QSizeF(chart->width, chart->height),
                                                              chart->devicePixelRatio, true));
    });
}

void SpaceAnalyzerVM::publish(quint64 epoch, QByteArray root, QByteArray resolvedRoot,
                              std::shared_ptr<const space::SizeEntrySource> entries,
                              std::shared_ptr<SizeTree> tree, std::optional<double> usedFraction,
                              std::shared_ptr<const space::PreparedLayout> prepared) {
    // The epoch is looked at again because a new scan or a reset may have come between the
    // worker's post and this call; the tree is then let go and the page keeps its state.
    if (!isCurrent(epoch))
        return;
    preparedLayout_ = std::move(prepared);
    resultRoot_ = std::move(root);
    resultResolvedRoot_ = std::move(resolvedRoot);
    resultEntries_ = std::move(entries);
    fullTree_ = std::move(tree);
    usedFractionFull_ = usedFraction;
    // Verdicts, pending checks and ticks still to come are keyed by node index, and the same index
    // names another item in the new tree. Raising the generation also turns away answers for the
    // old one that are still on their way.
    dropDeletability();
    applyFullTree();
    setStage(Stage::results);
    // Comes after the stage has changed: rebuildList emits listChanged, and the handler set up in
    // the constructor asks for guard checks only in the results stage. The other way round, the
    // first rows would not be judged ahead.
    rebuildList();
}

void SpaceAnalyzerVM::applyFullTree() {
    treeRoot_ = fullTree_;
    usedFraction_ = usedFractionFull_;
    emit treeChanged();
}

void SpaceAnalyzerVM::reset() {
    // The engine-wide stop ends other tools' scans too: it is sent only while
    // this page's own scan may be under way, never for a Back or a hidden
    // card at the start or while the tree is built.
    if (stage_ == Stage::scanning)
        backend_->requestCancel();
    // The same two steps as in startScan: the callbacks of the run compare with scanEpoch_, and a
    // build on its worker sees liveEpoch_ move and stops at its next check.
    ++scanEpoch_;
    liveEpoch_->store(scanEpoch_);
    userCancelled_ = true;
    progress_ = Progress();
    focusedID_.reset();
    hoveredIDRaw_.reset();
    debouncedHoverID_.reset();
    specialList_.reset();
    specialTitle_.reset();
    breadcrumbTargetID_.reset();
    breadcrumbTail_.reset();
    selectedBytes_ = 0;
    selection_.clear();
    coverage_.clear();
    dropDeletability();
    childrenCache_.clear();
    cacheOrder_.clear();
    listLimit_ = 200;
    usedFraction_.reset();
    currentRootURL_.reset();
    buildingProgress_ = 0;
    setStage(Stage::landing);
    emit progressChanged();
    emit focusChanged();
    emit listChanged();
    emit breadcrumbChanged();
    emit selectionChanged();
}

FileToolStage SpaceAnalyzerVM::fileToolStage() const {
    switch (stage_) {
    case Stage::landing: return FileToolStage::landing;
    case Stage::scanning: return FileToolStage::scanning;
    case Stage::building: return FileToolStage::building;
    case Stage::results: return FileToolStage::results;
    }
    return FileToolStage::landing;
}

// The scan takes the first nine tenths and the tree build the last: a scan at 0.5 gives 0.45, a
// finished scan 0.9, a build at 0.5 gives 0.95. A negative share counts as 0. Landing and results
// give 1, as nothing is under way there.
double SpaceAnalyzerVM::overallProgress() const {
    switch (stage_) {
    case Stage::scanning: {
        const double p = progress_.percentComplete;
        if (p >= 1)
            return 0.9;
        return 0.9 * std::max(p, 0.0);
    }
    case Stage::building:
        if (buildingProgress_ < 1)
            return 0.9 + 0.1 * std::max(buildingProgress_, 0.0);
        return 1.0;
    case Stage::landing:
    case Stage::results:
        return 1.0;
    }
    return 1.0;
}

// Returns the highest value reached so far, so the bar does not step back when a stage changes.
// Each call may raise the stored maximum, and startScan sets it back to 0 for the next run.
double SpaceAnalyzerVM::displayedProgress() {
    const double p = overallProgress();
    if (p > overallProgressMax_)
        overallProgressMax_ = p;
    return overallProgressMax_;
}

// --- focus, lists and hover ---------------------------------------------------

SpaceAnalyzerVM::NodeIndex SpaceAnalyzerVM::focusedNode() const {
    // kNoNode comes back only when there is no tree. An unset focus stands for the root, and an
    // identifier that the present tree does not know falls back to the root as well, so callers
    // need no case for a lost focus.
    if (!fullTree_)
        return kNoNode;
    if (!focusedID_)
        return SizeTree::root();
    const NodeIndex i = fullTree_->indexOf(*focusedID_);
    return i == kNoNode ? SizeTree::root() : i;
}

SpaceAnalyzerVM::NodeIndex SpaceAnalyzerVM::hoveredOrFocusedNode() const {
    if (fullTree_ && debouncedHoverID_) {
        const NodeIndex i = fullTree_->indexOf(*debouncedHoverID_);
        if (i != kNoNode)
            return i;
    }
    return focusedNode();
}

std::vector<SpaceAnalyzerVM::NodeIndex> SpaceAnalyzerVM::itemsOf(NodeIndex node) const {
    std::vector<NodeIndex> items;
    if (!fullTree_ || !fullTree_->contains(node))
        return items;
    // Children lie largest first in a tree as built, so the cap leaves out the smallest ones.
    // After a deletion has changed sizes, the order is still that of the build.
    const std::uint32_t n = std::min<std::uint32_t>(fullTree_->childCount(node), listHardCap);
    items.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k)
        items.push_back(fullTree_->child(node, k));
    return items;
}

std::vector<SpaceAnalyzerVM::NodeIndex> SpaceAnalyzerVM::visibleList(NodeIndex node) const {
    if (!fullTree_ || !fullTree_->contains(node))
        return {};
    // A cached list wins over the tree's own children: pruneDeletedFromList stores lists without
    // the deleted items there, while their nodes stay in the tree. The limit is applied to a copy,
    // so the cache keeps the full list and a higher limit can show more of it.
    auto it = childrenCache_.constFind(fullTree_->id(node));
    std::vector<NodeIndex> list = it != childrenCache_.constEnd() ? *it : itemsOf(node);
    if (int(list.size()) > listLimit_)
        list.resize(std::max(listLimit_, 0));
    return list;
}

// The length before listLimit_ cuts it, taken from the same source as visibleList, so deleted
// items pruned from a cached list are not counted. showMore uses it as the upper bound for the
// limit.
int SpaceAnalyzerVM::listCount(NodeIndex node) const {
    if (!fullTree_ || !fullTree_->contains(node))
        return 0;
    auto it = childrenCache_.constFind(fullTree_->id(node));
    if (it != childrenCache_.constEnd())
        return int(it->size());
    return int(std::min<std::uint32_t>(fullTree_->childCount(node), listHardCap));
}

std::vector<SpaceAnalyzerVM::NodeIndex> SpaceAnalyzerVM::listItems() const {
    // A special list, such as a single file or the members of "Others", replaces the hovered or
    // focused folder's children and is returned whole, without listLimit_.
    if (specialList_)
        return *specialList_;
    const NodeIndex n = hoveredOrFocusedNode();
    return n == kNoNode ? std::vector<NodeIndex>() : visibleList(n);
}

void SpaceAnalyzerVM::setListLimit(int limit) {
    listLimit_ = std::max(limit, 0);
    emit listChanged();
}

void SpaceAnalyzerVM::showMore() {
    const NodeIndex n = hoveredOrFocusedNode();
    if (n == kNoNode)
        return;
    setListLimit(std::min(listLimit_ + listStep, listCount(n)));
}

// Keeps the identifiers newest first and drops the oldest list once there are more than
// cacheLimit. The old place of the id is erased before it goes to the front, so it stands in the
// order once. storeList calls this right after its insert; a lookup in visibleList does not move
// an id.
void SpaceAnalyzerVM::touchChildrenCache(const QUuid& id) {
    auto it = std::find(cacheOrder_.begin(), cacheOrder_.end(), id);
    if (it != cacheOrder_.end())
        cacheOrder_.erase(it);
    cacheOrder_.push_front(id);
    if (int(cacheOrder_.size()) > cacheLimit) {
        childrenCache_.remove(cacheOrder_.back());
        cacheOrder_.pop_back();
    }
}

// Needs a tree that contains node; the callers have tested this. The insert and the entry in
// cacheOrder_ belong together, because a list missing from the order could not be evicted.
void SpaceAnalyzerVM::storeList(NodeIndex node, std::vector<NodeIndex> items) {
    const QUuid id = fullTree_->id(node);
    childrenCache_.insert(id, std::move(items));
    touchChildrenCache(id);
}

void SpaceAnalyzerVM::rebuildList(std::optional<QUuid> id) {
    // The list to build is that of the id given, else of the focus, else of the root. Without a
    // tree, or with an id the tree does not have, the present list stays and no signal is sent.
    if (!id)
        id = focusedID_;
    if (!id && fullTree_)
        id = fullTree_->id(SizeTree::root());
    if (!id || !fullTree_)
        return;
    const NodeIndex target = fullTree_->indexOf(*id);
    if (target == kNoNode)
        return;
    std::vector<NodeIndex> items = itemsOf(target);
    // Starts over with the first 200 rows at most: a folder of 35 children gets a limit of 35, one
    // of 5000 gets 200, and showMore raises it from there.
    listLimit_ = std::min<int>(int(items.size()), 200);
    storeList(target, std::move(items));
    // The list is shown by making its folder the settled hover, since hoveredOrFocusedNode prefers
    // that to the focus. Without this line a hover settled earlier would keep its own list on
    // screen.
    debouncedHoverID_ = id;
    breadcrumbTargetID_ = id;
    breadcrumbTail_.reset();
    emit listChanged();
    emit breadcrumbChanged();
}

// Unlike rebuildList, this drops a special list first, which would otherwise hide the rebuilt one,
// and with no tree it clears the hover and the breadcrumb target and still announces the change.
void SpaceAnalyzerVM::rebuildFocusedList() {
    specialList_.reset();
    specialTitle_.reset();
    const NodeIndex f = focusedNode();
    if (f != kNoNode) {
        std::vector<NodeIndex> items = itemsOf(f);
        listLimit_ = std::min<int>(int(items.size()), 200);
        storeList(f, std::move(items));
        debouncedHoverID_ = fullTree_->id(f);
        breadcrumbTargetID_ = fullTree_->id(f);
    } else {
        debouncedHoverID_.reset();
        breadcrumbTargetID_.reset();
    }
    breadcrumbTail_.reset();
    emit listChanged();
    emit breadcrumbChanged();
}

std::vector<SpaceAnalyzerVM::NodeIndex> SpaceAnalyzerVM::smallItems(NodeIndex parent) const {
    std::vector<NodeIndex> out;
    if (!fullTree_ || !fullTree_->contains(parent))
        return out;
    const qint64 total = fullTree_->size(parent);
    if (total < 1)
        return out;
    // Picks children that take less than half a degree of their parent's circle, 1/720 of its
    // bytes. For a parent of 720000 bytes a child of 999 is in and one of 1000 is not. Negative
    // sizes count as 0, and the search ends at 200 members. The test for a total below 1 above
    // keeps the division from meeting zero.
    const std::uint32_t n = fullTree_->childCount(parent);
    for (std::uint32_t k = 0; k < n && out.size() < 200; ++k) {
        const NodeIndex c = fullTree_->child(parent, k);
        if (double(std::max<qint64>(fullTree_->size(c), 0)) / double(total) < 1.0 / 720.0)
            out.push_back(c);
    }
    return out;
}

void SpaceAnalyzerVM::showOthers(NodeIndex parent, const std::vector<NodeIndex>* members) {
    specialTitle_ = QStringLiteral("Others");
    // The settled hover is cleared because the rows now come from the special list; the breadcrumb
    // instead shows the parent with "Others" behind it.
    debouncedHoverID_.reset();
    if (fullTree_ && fullTree_->contains(parent)) {
        // The chart groups by the arcs' length on screen, which half a degree
        // alone does not tell: its own members are what the person saw.
        specialList_ = members ? *members : smallItems(parent);
        listLimit_ = int(specialList_->size());
        breadcrumbTargetID_ = fullTree_->id(parent);
        breadcrumbTail_ = QStringLiteral("Others");
    } else {
        // Without a valid parent there is no group to list, so the breadcrumb goes back to the
        // focus, or to the root when no focus is set, and the hover is settled on nothing.
        specialList_.reset();
        breadcrumbTargetID_ = focusedID_;
        if (!breadcrumbTargetID_ && fullTree_)
            breadcrumbTargetID_ = fullTree_->id(SizeTree::root());
        breadcrumbTail_.reset();
        hoveredIDRaw_.reset();
        settleHover(std::nullopt, hoverEpoch_);
    }
    emit listChanged();
    emit breadcrumbChanged();
}

void SpaceAnalyzerVM::focusFromChart(const ChartNode& node) {
    hoveredIDRaw_.reset();
    breadcrumbTail_.reset();
    specialList_.reset();
    specialTitle_.reset();
    if (!fullTree_)
        return;
    if (node.isOthers) {
        // The pointer is valid for the length of this call, as node keeps the members alive, and
        // showOthers copies them into the special list. A null pointer makes it work the group out
        // from the sizes.
        showOthers(node.parent, node.othersMembers.get());
        return;
    }
    if (!fullTree_->contains(node.index))
        return;
    // A file has no ring or children to move into, so it becomes a list of one row and the focus
    // stays on the folder it was on.
    if (fullTree_->isFile(node.index)) {
        specialList_ = std::vector<NodeIndex>{node.index};
        specialTitle_ = fullTree_->name(node.index);
        debouncedHoverID_.reset();
        breadcrumbTargetID_ = node.id;
        emit listChanged();
        emit breadcrumbChanged();
        return;
    }
    // The root is written as an unset focus, which focusedNode reads as the root. rebuildList then
    // puts the root's own identifier in the breadcrumb target, so the empty value assigned below
    // does not last.
    if (node.index == SizeTree::root())
        focusedID_.reset();
    else
        focusedID_ = fullTree_->id(node.index);
    breadcrumbTargetID_ = focusedID_;
    breadcrumbTail_.reset();
    hoveredIDRaw_.reset();
    settleHover(std::nullopt, hoverEpoch_);
    emit focusChanged();
    rebuildList(focusedID_);
}

void SpaceAnalyzerVM::settleHover(std::optional<QUuid> id, quint64 epoch) { arcStableCo_->enqueue(id, epoch); }

void SpaceAnalyzerVM::applyStableHover(const QUuid& id) {
    specialList_.reset();
    specialTitle_.reset();
    const NodeIndex n = fullTree_ ? fullTree_->indexOf(id) : kNoNode;
    // The hover may name an id the present tree does not have. The special list is gone by then,
    // so the change is announced and the folder list that was settled before shows again.
    if (n == kNoNode) {
        emit listChanged();
        return;
    }
    if (fullTree_->isFile(n)) {
        specialList_ = std::vector<NodeIndex>{n};
        specialTitle_ = fullTree_->name(n);
        debouncedHoverID_.reset();
    } else {
        std::vector<NodeIndex> items = itemsOf(n);
        listLimit_ = std::min<int>(int(items.size()), 200);
        storeList(n, std::move(items));
        debouncedHoverID_ = id;
    }
    breadcrumbTargetID_ = id;
    breadcrumbTail_.reset();
    emit listChanged();
    emit breadcrumbChanged();
}

void SpaceAnalyzerVM::clearHover() {
    hoveredIDRaw_.reset();
    specialList_.reset();
    specialTitle_.reset();
    // Both steps are needed: cancel is for a hover still waiting in the coordinator, while the
    // raised epoch stops one that has settled and is already posted to the GUI thread.
    ++hoverEpoch_;
    arcStableCo_->cancel();
    rebuildFocusedList();
}

void SpaceAnalyzerVM::focusListNode(NodeIndex node) {
    if (!fullTree_ || !fullTree_->contains(node))
        return;
    focusedID_ = fullTree_->id(node);
    hoveredIDRaw_.reset();
    settleHover(std::nullopt, hoverEpoch_);
    rebuildList(focusedID_);
    breadcrumbTargetID_ = focusedID_;
    breadcrumbTail_.reset();
    emit focusChanged();
    emit breadcrumbChanged();
}

void SpaceAnalyzerVM::focusRoot() {
    if (!fullTree_)
        return;
    focusedID_.reset();
    rebuildList(focusedID_);
    breadcrumbTargetID_ = fullTree_->id(SizeTree::root());
    breadcrumbTail_.reset();
    emit focusChanged();
    emit breadcrumbChanged();
}

QString SpaceAnalyzerVM::rootDisplayName() const {
    if (!currentRootURL_)
        return QStringLiteral("Disk");
    // The shown result's root, resolved by the tree build's worker; before a
    // result the path as chosen: nothing here reads the disk.
    const QByteArray written = QFile::encodeName(*currentRootURL_);
    const QByteArray resolved = resultRoot_ && !resultResolvedRoot_.isEmpty() ? resultResolvedRoot_ : written;
    // A replaced system root (the demo's sample system) is the file system.
    if (resolved != "/" && resolved != QFile::encodeName(platform::Roots::systemRoot())) {
        // "/data/pics/" loses its last slash and gives "pics". One byte is always kept, so a path
        // made of slashes alone ends with an empty last part and is shown whole.
        QByteArray trimmed = resolved;
        while (trimmed.size() > 1 && trimmed.endsWith('/'))
            trimmed.chop(1);
        const QByteArray last = trimmed.mid(trimmed.lastIndexOf('/') + 1);
        return QFile::decodeName(last.isEmpty() ? resolved : last);
    }
    const QString name = backend_->volumeName("/");
    return name.isEmpty() ? QStringLiteral("Computer") : name;
}

// Needs a result root and a tree that contains node, and tests neither; the callers do so first.
// The path starts with the root as it was scanned, not with its resolved form.
QByteArray SpaceAnalyzerVM::urlOf(NodeIndex node) const { return joinPath(*resultRoot_, fullTree_->relPath(node)); }

bool SpaceAnalyzerVM::isRemoved(const ui::DeletedPaths& removed, NodeIndex node) const {
    // The tree never goes through a link below its root: a node's resolved
    // path is the resolved root (found by the worker) and its own path.
    const QByteArray rel = fullTree_->relPath(node);
    // Both spellings of the path are handed over, under the root as scanned and under the resolved
    // root, so a deletion reported in either form is found. With no resolved root the second one
    // is empty.
    return removed.contains(joinPath(*resultRoot_, rel),
                            resultResolvedRoot_.isEmpty() ? QByteArray() : joinPath(resultResolvedRoot_, rel));
}

std::optional<QByteArray> SpaceAnalyzerVM::nodeFileURL(NodeIndex node) const {
    if (!resultRoot_ || !fullTree_ || !fullTree_->contains(node))
        return std::nullopt;
    return urlOf(node);
}

QColor SpaceAnalyzerVM::nodeDotColor(NodeIndex node, const QHash<QUuid, QColor>& colorMap,
                                     const QColor& secondary) const {
    if (!fullTree_ || !fullTree_->contains(node))
        return secondary;
    // The chart's own colour comes first, so a dot matches its arc. Without one a file is grey and
    // a folder gets its hue; the root has no hue and ends up with the secondary colour at 60
    // percent of its opacity.
    auto it = colorMap.constFind(fullTree_->id(node));
    if (it != colorMap.constEnd())
        return *it;
    if (fullTree_->isFile(node))
        return space::fileGrey();
    if (const std::optional<double> hue = fullTree_->hue(node))
        return QColor::fromHsvF(float(*hue), 0.78f, 0.95f);
    QColor c = secondary;
    c.setAlphaF(c.alphaF() * 0.6f);
    return c;
}

// --- selection -----------------------------------------------------------------

void SpaceAnalyzerVM::addCoverage(NodeIndex node, qint64 delta) {
    // coverage_ holds, for a node, the ticked bytes at or below it. Ticking a file of 30 bytes
    // adds 30 to the file, to each folder above it, to the root and to selectedBytes_. This holds
    // only while no ticked node lies below another, which setSelected sees to; otherwise bytes
    // would count twice.
    for (NodeIndex k = node; k != kNoNode; k = fullTree_->parent(k))
        coverage_[k] += delta;
    selectedBytes_ += delta;
}

int SpaceAnalyzerVM::selectionState(NodeIndex node) const {
    if (!fullTree_ || !fullTree_->contains(node))
        return 0;
    // 1 means fully ticked, 2 partly, 0 not at all. A node below a ticked folder counts as ticked
    // although it is not in the set itself. Otherwise coverage decides: in a folder of 100 bytes
    // with children of 60 and 40, ticking the first gives 2 and ticking both gives 1. Ticked items
    // of zero bytes leave no coverage.
    for (NodeIndex k = node; k != kNoNode; k = fullTree_->parent(k))
        if (selection_.contains(k))
            return 1;
    const qint64 c = coverage_.value(node, 0);
    if (c > 0)
        return c < fullTree_->size(node) ? 2 : 1;
    return 0;
}

void SpaceAnalyzerVM::addToSelection(NodeIndex node) {
    if (selection_.contains(node))
        return;
    selection_.insert(node);
    addCoverage(node, fullTree_->size(node));
}

// Takes off exactly what addToSelection put on, so the node's size must not change while it is
// ticked. After a deletion has changed sizes, the totals are therefore emptied by clearSelection
// and not subtracted. A node that is not ticked is ignored, which lets deselectAllShown try whole
// rows of ancestors.
void SpaceAnalyzerVM::removeFromSelection(NodeIndex node) {
    if (!selection_.remove(node))
        return;
    addCoverage(node, -fullTree_->size(node));
}

void SpaceAnalyzerVM::setSelected(bool selected, NodeIndex node) {
    if (!fullTree_ || !fullTree_->contains(node))
        return;
    if (selected) {
        // Nothing is ticked before the guard has allowed it.
        if (!isDeletable(node))
            return;
        // With the node or a folder above it already ticked, its bytes are counted and nothing is
        // left to do.
        for (NodeIndex k = node; k != kNoNode; k = fullTree_->parent(k))
            if (selection_.contains(k))
                return;
        // Ticked items below the node are taken out before the node goes in, so their bytes count
        // once, as part of the folder. The values are copied first because removeFromSelection
        // changes the set during the loop.
        const QList<NodeIndex> current = selection_.values();
        for (NodeIndex s : current)
            if (fullTree_->isAtOrBelow(s, node))
                removeFromSelection(s);
        addToSelection(node);
        emit selectionChanged();
        return;
    }
    NodeIndex ticked = kNoNode;
    std::vector<NodeIndex> chain;  // from node's parent up to the ticked folder
    for (NodeIndex k = fullTree_->parent(node); k != kNoNode; k = fullTree_->parent(k)) {
        chain.push_back(k);
        if (selection_.contains(k)) {
            ticked = k;
            break;
        }
    }
    if (ticked == kNoNode) {
        removeFromSelection(node);
        emit selectionChanged();
        return;
    }
    // Say A is ticked and holds B and C, and B holds x and y. Unticking x gives the chain B, A.
    // Walked from the top, A ticks C again and passes over B, then B ticks y and passes over x.
    // What stays ticked is C and y.
    removeFromSelection(ticked);
    // Tick again everything under the folder but the way down to node; only
    // what may be deleted, so the sheet never gets a protected item. What the
    // guard has not judged yet is ticked when it says yes.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const NodeIndex p = *it;
        const NodeIndex onTheWay = (it + 1 == chain.rend()) ? node : *(it + 1);
        const std::uint32_t n = fullTree_->childCount(p);
        for (std::uint32_t k = 0; k < n; ++k) {
            const NodeIndex c = fullTree_->child(p, k);
            if (c == onTheWay)
                continue;
            // A false answer alone does not tell a refused item from one not judged yet. The call
            // has queued the check for the latter, and storeDeletability ticks the item if the
            // answer is yes.
            if (isDeletable(c))
                addToSelection(c);
            else if (!isDeletabilityKnown(c))
                retickPending_.insert(c);
        }
    }
    emit selectionChanged();
}

void SpaceAnalyzerVM::clearSelection() {
    // Dropped along with the ticks, or an answer still on its way could tick an item after the
    // selection was emptied.
    retickPending_.clear();
    selection_.clear();
    coverage_.clear();
    selectedBytes_ = 0;
    emit selectionChanged();
}

void SpaceAnalyzerVM::deselectAllShown() {
    if (!fullTree_)
        return;
    retickPending_.clear();
    std::vector<NodeIndex> targets;
    for (NodeIndex n : listItems())
        if (isDeletable(n))
            targets.push_back(n);
    for (NodeIndex t : targets)
        removeFromSelection(t);
    // Whatever lies below a target goes too: one walk up from each selected
    // node, not one per target.
    const QSet<NodeIndex> targetSet(targets.begin(), targets.end());
    const QList<NodeIndex> current = selection_.values();
    for (NodeIndex s : current)
        for (NodeIndex k = fullTree_->parent(s); k != kNoNode; k = fullTree_->parent(k))
            if (targetSet.contains(k)) {
                removeFromSelection(s);
                break;
            }
    // A shown row may be ticked only through a folder above it, so ticked ancestors go as well.
    // Here the ancestor is unticked as a whole; its other contents are not ticked again, as
    // setSelected does for a single row.
    for (NodeIndex t : targets)
        for (NodeIndex o = fullTree_->parent(t); o != kNoNode; o = fullTree_->parent(o))
            removeFromSelection(o);
    emit selectionChanged();
}

void SpaceAnalyzerVM::selectAllVisible() {
    if (!resultRoot_ || !fullTree_)
        return;
    // Rows the guard has not judged yet are passed over in this round, and asking puts them in the
    // queue. The list is copied by listItems, so ticking does not disturb the loop.
    for (NodeIndex n : listItems())
        if (isDeletable(n))
            setSelected(true, n);
}

// Answers from the cache and does not wait: an unknown node gives false and has a check queued,
// and deletabilityChanged tells later that answers are in. So false means "not allowed" or "not
// known yet", and callers that must tell the two apart also ask isDeletabilityKnown.
bool SpaceAnalyzerVM::isDeletable(NodeIndex node) const {
    if (!resultRoot_ || !fullTree_ || !fullTree_->contains(node))
        return false;
    auto it = deletableCache_.constFind(node);
    if (it != deletableCache_.constEnd())
        return *it;
    requestDeletability(node);
    return false;
}

void SpaceAnalyzerVM::requestDeletability(NodeIndex node) const {
    // A node stays pending from the request until its answer is stored or the generation is
    // dropped, so repeated paints of a row do not queue it twice.
    if (deletablePending_.contains(node))
        return;
    deletablePending_.insert(node);
    deletableQueue_.push_back(node);
    if (deletableSendPosted_)
        return;
    // The rows of one paint, the header and select-all ask in one turn: they
    // go to the worker together.
    deletableSendPosted_ = true;
    auto* self = const_cast<SpaceAnalyzerVM*>(this);
    MainThread::post(self, [self] { self->sendDeletabilityChecks(); });
}

void SpaceAnalyzerVM::sendDeletabilityChecks() {
    // Lowered before the queue is read, so a request made after this batch posts a new send.
    deletableSendPosted_ = false;
    if (!resultRoot_ || !fullTree_) {
        deletableQueue_.clear();
        deletablePending_.clear();
        return;
    }
    // dropDeletability can empty the queue after the send was posted, as it leaves the posted flag
    // alone; there is then nothing to check.
    if (deletableQueue_.empty())
        return;
    // The paths are put together here because the tree belongs to the GUI thread; the worker gets
    // plain bytes with each index and does not touch the tree.
    std::vector<std::pair<NodeIndex, QByteArray>> batch;
    batch.reserve(deletableQueue_.size());
    for (NodeIndex n : deletableQueue_)
        batch.emplace_back(n, urlOf(n));
    deletableQueue_.clear();
    const QPointer<SpaceAnalyzerVM> self(this);
    const quint64 generation = deletableEpoch_->load();
    auto live = deletableEpoch_;
    auto backend = backend_;
    runner_([self, generation, live, backend, batch = std::move(batch)] {
        // A file the person is still using is no choice either; who writes
        // to what is read once for the batch, when a file needs it.
        std::optional<platform::FilesInUse> inUse;
        for (const auto& [node, url] : batch) {
            if (live->load() != generation)
                return;
            bool ok = backend->canDeleteItem(url);
            platform::FilesInUse::Use use = platform::FilesInUse::Use::none;
            if (ok) {
                if (!inUse)
                    inUse.emplace(platform::FilesInUse::read());
                use = inUse->useOf(url);
                // The use travels beside the verdict and is kept in inUseCache_, so that
                // notDeletableReason can name it instead of calling the item system-protected.
                ok = !platform::FilesInUse::refusesChoice(use);
            }
            MainThread::post(nullptr, [self, generation, node, ok, use] {
                if (self)
                    self->storeDeletability(generation, node, ok, use);
            });
        }
    });
}

void SpaceAnalyzerVM::storeDeletability(quint64 generation, NodeIndex node, bool ok, platform::FilesInUse::Use use) {
    // An answer from an earlier generation may carry an index that now names another item, or a
    // verdict from before a deletion, so it is not stored.
    if (generation != deletableEpoch_->load())
        return;
    deletablePending_.remove(node);
    deletableCache_.insert(node, ok);
    if (use != platform::FilesInUse::Use::none)
        inUseCache_.insert(node, use);
    else
        inUseCache_.remove(node);
    // Must follow the insert into deletableCache_: setSelected asks isDeletable again, and without
    // the cached yes it would only queue another check. The mark is removed either way, so a
    // refusal ends the wait.
    if (retickPending_.remove(node) && ok)
        setSelected(true, node);
    if (deletableEmitPosted_)
        return;
    // One change for the answers of a burst, not one per row.
    deletableEmitPosted_ = true;
    MainThread::post(this, [this] {
        deletableEmitPosted_ = false;
        emit deletabilityChanged();
    });
}

void SpaceAnalyzerVM::dropDeletability() {
    // The raised generation makes a running batch stop at its next item and storeDeletability
    // refuse what was already posted. Clearing the pending set lets the same nodes be asked about
    // afresh.
    deletableEpoch_->fetch_add(1);
    deletableCache_.clear();
    inUseCache_.clear();
    deletablePending_.clear();
    deletableQueue_.clear();
    retickPending_.clear();
}

QString SpaceAnalyzerVM::notDeletableReason(NodeIndex node) const {
    if (const platform::FilesInUse::Use use = inUseOf(node); use != platform::FilesInUse::Use::none)
        return platform::FilesInUse::reason(use);
    return QStringLiteral("This is a system-protected item. You can\u2019t delete it here.");
}

std::optional<SpaceAnalyzerVM::DeletableEntry> SpaceAnalyzerVM::deletableEntry(NodeIndex node) const {
    if (!resultRoot_ || !fullTree_ || !fullTree_->contains(node))
        return std::nullopt;
    DeletableEntry e;
    // A new random identifier on each call, so two entries for the same node do not compare equal
    // by id. In this entry url is the item itself and path is the folder that holds it.
    e.id = QUuid::createUuid();
    e.url = urlOf(node);
    e.name = fullTree_->name(node);
    e.path = folderOf(e.url);
    e.size = fullTree_->size(node);
    e.identity = fullTree_->identity(node);
    return e;
}

// Gives 0 for nothing ticked, 1 for some and 2 for all, counting only rows that may be deleted: of
// four rows with one protected, three ticked ones give 2. With no such row the answer is 0.
int SpaceAnalyzerVM::selectionMenuState() const {
    int count = 0, full = 0, partial = 0;
    for (NodeIndex n : listItems()) {
        if (!isDeletable(n))
            continue;
        ++count;
        const int s = selectionState(n);
        full += s == 1;
        partial += s == 2;
    }
    if (count == 0)
        return 0;
    if (full == count)
        return 2;
    return full || partial ? 1 : 0;
}

QList<DeletionSheetViewModel::DeletionItemInit> SpaceAnalyzerVM::deletionItems() const {
    std::vector<DeletableEntry> entries;
    QList<NodeIndex> nodes = selection_.values();
    // A set gives its values in no fixed order, so they are sorted by index first. The stable sort
    // by size below then keeps that order among equal sizes, and the same selection lists the same
    // way each time.
    std::sort(nodes.begin(), nodes.end());
    for (NodeIndex n : nodes) {
        if (!isDeletable(n))
            continue;
        if (std::optional<DeletableEntry> e = deletableEntry(n))
            entries.push_back(*e);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DeletableEntry& a, const DeletableEntry& b) { return a.size > b.size; });
    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    // The very object the scan listed, whatever is in it now: the sizes shown
    // are bytes on disk, and a folder's time moves with its contents.
    for (const DeletableEntry& e : entries) {
        std::optional<ItemRemoval::Seen> seen;
        if (e.identity)
            seen = ItemRemoval::Seen{e.identity, std::nullopt, std::nullopt};
        inits.append({FileURL::fromPath(e.url), e.name, QFile::decodeName(e.path), e.size, seen});
    }
    return inits;
}

void SpaceAnalyzerVM::applyFinishedDeletion(const QList<FileURL>& doneURLs) {
    if (fullTree_ && resultRoot_ && !doneURLs.isEmpty()) {
        // Compared by the paths the tree holds: no disk access here.
        const ui::DeletedPaths done(pathsOf(doneURLs));
        // Found in the selection before any size changes, and before afterDeletion, which empties
        // the selection. Ticked items that were not deleted are not matched and keep their bytes
        // in the tree.
        QSet<NodeIndex> matched;
        for (NodeIndex n : selection_)
            if (isRemoved(done, n))
                matched.insert(n);
        bool changed = false;
        for (NodeIndex n : matched) {
            // An item below another deleted one is skipped, because its bytes leave the ancestors
            // together with that folder's.
            bool nested = false;
            for (NodeIndex a = fullTree_->parent(n); a != kNoNode && !nested; a = fullTree_->parent(a))
                nested = matched.contains(a);
            const qint64 s = fullTree_->size(n);
            if (nested || s == 0)
                continue;
            // Deleting a file of 30 bytes in a folder of 100 below a root of 500 leaves 0, 70 and
            // 470. The amount was read into s beforehand, as the first turn sets the node's own
            // size to 0. Sizes are held at 0 from below.
            for (NodeIndex k = n; k != kNoNode; k = fullTree_->parent(k))
                fullTree_->setSize(k, std::max<qint64>(fullTree_->size(k) - s, 0));
            changed = true;
        }
        if (changed)
            emit sizesChanged();
    }
    afterDeletion(doneURLs);
}

void SpaceAnalyzerVM::afterDeletion(const QList<FileURL>& urls) {
    if (urls.isEmpty())
        return;
    std::vector<QByteArray> paths;
    for (const FileURL& u : urls)
        paths.push_back(u.path());
    backend_->markDeleted(paths);
    dropDeletability();
    pruneDeletedFromList(urls);
    clearSelection();
    // If the folder whose list is settled was itself deleted, the hover is cleared and the list
    // returns to the focused folder.
    if (debouncedHoverID_ && fullTree_ && resultRoot_) {
        const NodeIndex n = fullTree_->indexOf(*debouncedHoverID_);
        if (n != kNoNode) {
            const QByteArray url = urlOf(n);
            for (const FileURL& u : urls)
                if (u.path() == url) {
                    clearHover();
                    break;
                }
        }
    }
}

void SpaceAnalyzerVM::pruneDeletedFromList(const QList<FileURL>& urls) {
    const ui::DeletedPaths gone(pathsOf(urls));
    clearSelection();
    NodeIndex l = hoveredOrFocusedNode();
    if (l == kNoNode)
        return;
    // Starts from the cached list, so items pruned after an earlier deletion stay out. The
    // shortened list is stored back rather than taken out of the tree, where removing a node would
    // shift the indices of the others.
    auto it = childrenCache_.constFind(fullTree_->id(l));
    std::vector<NodeIndex> list = it != childrenCache_.constEnd() ? *it : itemsOf(l);
    if (resultRoot_ && !list.empty())
        list.erase(std::remove_if(list.begin(), list.end(), [&](NodeIndex n) { return isRemoved(gone, n); }),
                   list.end());
    const int length = int(list.size());
    storeList(l, std::move(list));
    // The limit only goes down here: with 200 and 35 rows left it becomes 35, while a limit of 20
    // stays at 20.
    listLimit_ = std::min(listLimit_, length);
    emit listChanged();
}
