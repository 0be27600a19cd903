/*
 * Finds screenshots and screen recordings on a scan thread and keeps them as a list that is
 * filtered and sorted away from the GUI thread. startScan walks the folders, has a pool of workers
 * recognise the candidates in batches, and posts progress and the finished list back; the scan
 * thread works on copies and reaches the model only through those posts. A scan number drops posts
 * of an older scan, and a shared cancel token ends the work early. A change to the items, the
 * query, the sort order or the node asks for recomputeVisible, which leads through launchVisible
 * and computeScreenshotsVisible to applyVisible.
 */
#include "features/screenshots/ScreenshotsVM.h"

#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/DeletedPaths.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

using platform::MainThread;

namespace {

// The scan yields to the GUI thread on a busy machine.
void lowerThreadPriority() { setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 5); }

// A positive request is taken as it is. Otherwise the machine decides, within 2 to 8: 16 hardware
// threads give 8, and hardware_concurrency() returning 0 for "unknown" gives 2.
int workerCount(int asked) {
    if (asked > 0)
        return asked;
    return std::clamp(int(std::thread::hardware_concurrency()), 2, 8);
}

// The one size rule behind both the sort by size and the sums, so the order of the rows and the
// totals agree.
qint64 effective(const ScreenshotItem& item, const QHash<QUuid, qint64>& sizes) {
    return ui::measuredOr(sizes, item.id, item.size);
}

// Seconds in 7, 30, 182 and 365 days.
constexpr qint64 kWeek = 604800, kMonth = 2592000, kHalfYear = 15724800, kYear = 31536000;

}  // namespace

// ---- nodes ----------------------------------------------------------------------

QString screenshotNodeId(ScreenshotLeftNode node) {
    // screenshotNodeFromId compares against these texts, so each must stay distinct.
    switch (node) {
    case ScreenshotLeftNode::all: return QStringLiteral("all");
    case ScreenshotLeftNode::images: return QStringLiteral("images");
    case ScreenshotLeftNode::videos: return QStringLiteral("videos");
    case ScreenshotLeftNode::within1Week: return QStringLiteral("within1Week");
    case ScreenshotLeftNode::weekToMonth: return QStringLiteral("weekToMonth");
    case ScreenshotLeftNode::monthTo6Months: return QStringLiteral("monthTo6Months");
    case ScreenshotLeftNode::sixToTwelveMonths: return QStringLiteral("sixToTwelveMonths");
    case ScreenshotLeftNode::olderThan1Year: return QStringLiteral("olderThan1Year");
    }
    return {};
}

std::optional<ScreenshotLeftNode> screenshotNodeFromId(const QString& id) {
    // The reverse lookup renders each node's id and compares, so there is no second table to keep
    // in step. The comparison is exact, case included.
    for (ScreenshotLeftNode node : allScreenshotLeftNodes)
        if (screenshotNodeId(node) == id)
            return node;
    return std::nullopt;
}

// The age titles name bands that do not overlap: a file three days old is under "Past Week" and
// not under "Past Month", which starts after day 7.
QString screenshotNodeTitle(ScreenshotLeftNode node) {
    switch (node) {
    case ScreenshotLeftNode::all: return QStringLiteral("All Screenshots");
    case ScreenshotLeftNode::images: return QStringLiteral("Screenshots");
    case ScreenshotLeftNode::videos: return QStringLiteral("Screen Recordings");
    case ScreenshotLeftNode::within1Week: return QStringLiteral("Past Week");
    case ScreenshotLeftNode::weekToMonth: return QStringLiteral("Past Month");
    case ScreenshotLeftNode::monthTo6Months: return QStringLiteral("Past 6 Months");
    case ScreenshotLeftNode::sixToTwelveMonths: return QStringLiteral("Past Year");
    case ScreenshotLeftNode::olderThan1Year: return QStringLiteral("Over a Year Ago");
    }
    return {};
}

// An item with a date falls into exactly one age node, an undated one into none, though it still
// counts under "all" and its kind. Each bound belongs to the younger node: an age of exactly
// 604,800,000 ms is still within the week, one millisecond more is weekToMonth.
bool itemBelongsToNode(const ScreenshotItem& item, ScreenshotLeftNode node, const QDateTime& now) {
    switch (node) {
    case ScreenshotLeftNode::all: return true;
    case ScreenshotLeftNode::images: return !item.isVideo;
    case ScreenshotLeftNode::videos: return item.isVideo;
    default: break;
    }
    if (!item.date)
        return false;
    // Milliseconds, so a half second past a bound is past it.
    const qint64 ms = item.date->msecsTo(now);
    auto within = [ms](qint64 lowSeconds, qint64 highSeconds) {
        return ms > lowSeconds * 1000 && ms <= highSeconds * 1000;
    };
    switch (node) {
    case ScreenshotLeftNode::within1Week: return ms <= kWeek * 1000;  // the future included
    case ScreenshotLeftNode::weekToMonth: return within(kWeek, kMonth);
    case ScreenshotLeftNode::monthTo6Months: return within(kMonth, kHalfYear);
    case ScreenshotLeftNode::sixToTwelveMonths: return within(kHalfYear, kYear);
    case ScreenshotLeftNode::olderThan1Year: return ms > kYear * 1000;
    default: return false;
    }
}

// Reads nothing but its input, so it can run on a pool thread while the model changes. Node first,
// then search, then sort.
QList<ScreenshotItem> computeScreenshotsVisible(const ScreenshotsVisibleInput& s) {
    // Pointers into s.items, so filtering and sorting move no items; they stay valid because the
    // input is const and outlives this call.
    QList<const ScreenshotItem*> kept;
    kept.reserve(s.items.size());
    for (const ScreenshotItem& item : s.items)
        if (itemBelongsToNode(item, s.left, s.now))
            kept.append(&item);
    const QString trimmed = s.query.trimmed();
    if (!trimmed.isEmpty()) {
        // Folded once here, not once per item. A query of blanks alone never gets this far and
        // filters nothing.
        const QString needle = searchFolded(trimmed);
        QList<const ScreenshotItem*> matched;
        for (const ScreenshotItem* item : std::as_const(kept))
            if (searchFinds(needle, {item->name, item->path()}))
                matched.append(item);
        kept.swap(matched);
    }
    stableSortRows(
        kept, s.sortKey, s.ascending, [](const ScreenshotItem& i) -> const QString& { return i.name; },
        [&](const ScreenshotItem& i) { return effective(i, s.sizeCache); },
        [](const ScreenshotItem& i) { return i.date; });
    // Full copies, because the result outlives the snapshot the pointers lead into.
    QList<ScreenshotItem> out;
    out.reserve(kept.size());
    for (const ScreenshotItem* item : std::as_const(kept))
        out.append(*item);
    return out;
}

// ---- recognition -------------------------------------------------------------------

QList<ScreenshotItem> recognizeScreenshotBatch(const QList<screenshots::ScreenshotCandidate>& batch, QSizeF screen,
                                               const platform::CancelToken& cancel) {
    using screenshots::MediaKind;
    QList<ScreenshotItem> out;
    for (const screenshots::ScreenshotCandidate& c : batch) {
        // A cancelled batch returns what it has so far; the collecting loop in startScan still
        // needs a list from it.
        if (cancel.isCancelled())
            break;
        // For "/a/b.png" the name is "b.png" and the folder "/a". For "/b.png" the slash is at 0
        // and the folder would come out empty, hence the explicit "/" below.
        const qsizetype slash = c.path.lastIndexOf('/');
        const QByteArray name = c.path.mid(slash + 1);
        // The content decides first: a file with a screenshot tool's name is still dropped when it
        // holds no image or movie. That name only spares it the name and size test.
        const MediaKind kind = screenshots::mediaKindOfFile(c.path);
        if (kind == MediaKind::none || (!c.namedByItsTool && !screenshots::isScreenshotFile(c.path, kind, screen)))
            continue;
        ScreenshotItem item;
        // A fresh id per scan: selection, focus and measured sizes are keyed by it, so none of
        // them can carry over from an earlier list.
        item.id = QUuid::createUuid();
        item.url = c.path;
        item.name = QFile::decodeName(name);
        item.dirPath = QFile::decodeName(slash > 0 ? c.path.left(slash) : QByteArray("/"));
        // -1 marks a size that could not be read.
        item.size = c.facts.allocatedSize.value_or(-1);
        // The time of the last change counts; the creation time only stands in when there is none.
        item.date = platform::dateFromMs(c.facts.modifiedMs ? c.facts.modifiedMs : c.facts.birthMs);
        item.isVideo = kind == MediaKind::video;
        item.identity = {c.facts.device, c.facts.inode};
        // Resolved now, while the file exists; applyDeletion compares by it once the file may be
        // gone.
        item.resolvedPath = platform::Paths::normalized(c.path);
        out.append(std::move(item));
    }
    return out;
}

// ---- services --------------------------------------------------------------------------

ScreenshotsServices ScreenshotsServices::standard() {
    ScreenshotsServices s;
    s.realHome = [] { return DirectoryAccessManager::shared().realHomeURL(); };
    s.configHome = [] { return platform::Roots::configHome(); };
    s.defaultFolder = [] { return screenshots::defaultScreenshotFolder(); };
    s.locationSetting = [] {
        return screenshots::screenshotLocationSetting(screenshots::ScreenshotDesktop::current());
    };
    // QScreen belongs to the GUI thread, so this must be called there. The size is in
    // device-independent pixels; without a screen it is 0 by 0.
    s.screenSize = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? QSizeF(screen->size()) : QSizeF(0, 0);
    };
    return s;
}

// ---- the model -----------------------------------------------------------------------------

ScreenshotsVM::ScreenshotsVM(ScreenshotsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // A caller may supply only some of the services, and the gaps are filled from the standard
    // set. The optional hooks and the worker count are left alone, since empty or zero has its own
    // meaning where they are used.
    const ScreenshotsServices standard = ScreenshotsServices::standard();
    if (!services_.realHome)
        services_.realHome = standard.realHome;
    if (!services_.configHome)
        services_.configHome = standard.configHome;
    if (!services_.defaultFolder)
        services_.defaultFolder = standard.defaultFolder;
    if (!services_.screenSize)
        services_.screenSize = standard.screenSize;
    if (!services_.locationSetting)
        services_.locationSetting = standard.locationSetting;
    // One thread, so computations of the visible list run one after another.
    visiblePool_.setMaxThreadCount(1);
    sizingPool_.setMaxThreadCount(4);
    // Must follow the filling in above: calling an empty std::function throws.
    rootURL_ = services_.defaultFolder();
    locationSetting_ = services_.locationSetting();
}

// Cancel first, so the waits are short, then wait for everything that was started. The scan thread
// has to be joined because destroying a joinable std::thread ends the process.
ScreenshotsVM::~ScreenshotsVM() {
    cancel_.cancel();
    sizes_.cancelRunning();
    joinScanThread();
    visiblePool_.waitForDone();
    sizingPool_.waitForDone();
}

// Can be called at any time: before the first scan and after an earlier join there is nothing
// joinable.
void ScreenshotsVM::joinScanThread() {
    if (scanThread_.joinable())
        scanThread_.join();
}

// Only records the folder; it is read by the next startScan.
void ScreenshotsVM::setRootURL(const QString& folder) { setAndNotify(rootURL_, folder, this, &ScreenshotsVM::rootURLChanged); }
void ScreenshotsVM::setStage(Stage stage) { setAndNotify(stage_, stage, this, &ScreenshotsVM::stageChanged); }
void ScreenshotsVM::setLeftSelection(ScreenshotLeftNode node) {
    setAndNotify(leftSelection_, node, this, &ScreenshotsVM::leftSelectionChanged);
}
void ScreenshotsVM::setQuery(const QString& query) { setAndNotify(query_, query, this, &ScreenshotsVM::queryChanged); }
void ScreenshotsVM::setSortKey(SortKey key) { setAndNotify(sortKey_, key, this, &ScreenshotsVM::sortKeyChanged); }
void ScreenshotsVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &ScreenshotsVM::ascendingChanged);
}

// Id and row change together under one signal, so a listener never sees a new id with an old row.
void ScreenshotsVM::setFocus(std::optional<QUuid> id, int index) {
    if (focusedID_ == id && focusedIndex_ == index)
        return;
    focusedID_ = id;
    focusedIndex_ = index;
    emit focusChanged();
}

void ScreenshotsVM::setProgress(double progress, const QString& path) {
    if (progress_ == progress && currentPath_ == path)
        return;
    progress_ = progress;
    currentPath_ = path;
    emit progressChanged();
}

void ScreenshotsVM::setVisibleDirectly(QList<ScreenshotItem> items) {
    // A computation still running or queued must not overwrite this list.
    visible_.next();
    // 0 means that no request is waiting; a launch already queued finds it and does nothing.
    pendingRequest_ = 0;
    visibleItems_ = std::move(items);
    // The map from id to row has to match the list before the signal goes out, because listeners
    // may look rows up at once.
    visibleIndex_.clear();
    for (qsizetype i = 0; i < visibleItems_.size(); ++i)
        visibleIndex_.insert(visibleItems_.at(i).id, int(i));
    emit visibleItemsChanged();
}

void ScreenshotsVM::setItems(QList<ScreenshotItem> items) {
    items_ = std::move(items);
    emit itemsChanged();
}

// ---- scanning ----------------------------------------------------------------------------

void ScreenshotsVM::startScan() {
    // One scan at a time. Past this check the old thread has nothing left to do but return, so the
    // join below does not hold up the GUI.
    if (stage_ == Stage::scanning)
        return;
    // The previous scan posted its end as its last step: its thread is ending.
    joinScanThread();
    const QString home = services_.realHome();
    const QStringList folders = screenshots::screenshotScanFolders(rootURL_, home, services_.configHome());
    // Where the tools save beside every other picture, their own names alone.
    const QStringList toolFolders = screenshots::screenshotToolFolders(home, services_.configHome(), folders);
    scannedFolders_ = folders;
    lookedIn_ = screenshots::lookedInText(folders, toolFolders, home, rootURL_);
    // With nowhere to look no thread is started. The text in lookedIn_ is already set, so the
    // empty page can say why.
    if (folders.isEmpty() && toolFolders.isEmpty()) {
        setVisibleDirectly({});
        setItems({});
        setProgress(0, QString());
        isCancelled_ = false;
        setStage(Stage::empty);
        return;
    }

    // Each post of a scan carries this number; raising it makes leftovers of earlier scans fall
    // away.
    const quint64 scan = ++scanNumber_;
    // Set before the lists are emptied: ScreenshotsChangeHandlers ignores item changes while
    // scanning, and would otherwise react to the emptying.
    setStage(Stage::scanning);
    setVisibleDirectly({});
    setItems({});
    setFocus(std::nullopt, 0);
    sizes_.reset();
    emit sizesChanged();
    selectedIDs_.clear();
    emit selectionChanged();
    setQuery(QString());
    setSortKey(SortKey::date);
    setAscending(false);
    setProgress(0, QString());
    isCancelled_ = false;
    // A cancelled token stays cancelled, so every scan needs its own. The thread holds a copy that
    // shares its state with cancel_, which is how cancelScan reaches it.
    cancel_.cancel();
    cancel_ = platform::CancelToken();
    scanRunning_ = true;

    // The screen is the GUI thread's to read: once, here.
    const QSizeF screen = services_.screenSize();
    // Cleaned and encoded just as each folder is in the walk below, so a plain byte comparison
    // recognises the Desktop even when it was given with a trailing slash.
    const QByteArray desktop = QFile::encodeName(QDir::cleanPath(home + QStringLiteral("/Desktop")));
    const QPointer<ScreenshotsVM> self(this);
    // The model may be deleted or have begun another scan by the time the GUI thread gets to a
    // post; either way the function is dropped without running.
    auto post = [self, scan](std::function<void(ScreenshotsVM&)> fn) {
        MainThread::post(nullptr, [self, scan, fn = std::move(fn)] {
            if (self && self->scanNumber_ == scan)
                fn(*self);
        });
    };
    const platform::CancelToken cancel = cancel_;
    const int workers = workerCount(services_.workers);
    // Copied here so the scan thread never reads services_.
    const auto afterWalk = services_.afterWalk;
    const auto beforeBatch = services_.beforeBatch;

    scanThread_ = std::thread([post, cancel, workers, folders, toolFolders, desktop, screen, afterWalk, beforeBatch,
                               scan]() mutable {
        lowerThreadPriority();
        // Walk every folder; a file reached twice (a folder inside another,
        // two names for one folder) is kept the first time only.
        QList<screenshots::ScreenshotCandidate> candidates;
        // Device and inode identify a file where paths cannot, as one file can be reached under
        // several. Hard links to one file therefore count once too.
        QSet<std::pair<quint64, quint64>> seen;
        for (const QString& folder : folders) {
            if (cancel.isCancelled())
                break;
            const QByteArray bytes = QFile::encodeName(QDir::cleanPath(folder));
            for (screenshots::ScreenshotCandidate& c : screenshots::walkScreenshotFolder(bytes, bytes == desktop, cancel)) {
                const std::pair<quint64, quint64> id{c.facts.device, c.facts.inode};
                if (!seen.contains(id)) {
                    seen.insert(id);
                    candidates.append(std::move(c));
                }
            }
        }
        // Walked after the whole folders, so a file already found there keeps the ordinary
        // screenshot test and is not marked as named by its tool.
        for (const QString& folder : toolFolders) {
            if (cancel.isCancelled())
                break;
            const QByteArray bytes = QFile::encodeName(QDir::cleanPath(folder));
            // Top level only, whatever the folder: these are places such as the home, which must
            // not be searched in depth.
            for (screenshots::ScreenshotCandidate& c : screenshots::walkScreenshotFolder(bytes, true, cancel)) {
                const std::pair<quint64, quint64> id{c.facts.device, c.facts.inode};
                if (seen.contains(id) ||
                    !screenshots::nameIsAScreenshotToolsOwn(QFile::decodeName(c.path.mid(c.path.lastIndexOf('/') + 1))))
                    continue;
                seen.insert(id);
                c.namedByItsTool = true;
                candidates.append(std::move(c));
            }
        }
        if (afterWalk)
            afterWalk();
        // Tested before the empty case, so a cancelled walk returns to the landing page and is not
        // shown as a scan that found nothing.
        if (cancel.isCancelled())
            return post([scan](ScreenshotsVM& vm) { vm.endCancelledWalk(scan); });
        if (candidates.isEmpty())
            return post([scan](ScreenshotsVM& vm) { vm.finishScan(scan, {}); });

        const qsizetype total = candidates.size();
        // Rounded up, so a last partial batch is counted: were batchSize 50, 101 files would make
        // (101 + 49) / 50 = 3 batches.
        const qsizetype batches = (total + batchSize - 1) / batchSize;
        std::atomic<qsizetype> nextBatch{0};
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<QList<ScreenshotItem>> done;
        std::vector<std::thread> pool;
        // No more threads than batches, and at least one, since there is a candidate and the
        // worker count is positive. The workers hold references to the locals above, so they must
        // be joined before this function is left.
        const int threads = int(std::min<qsizetype>(workers, batches));
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                lowerThreadPriority();
                for (;;) {
                    // The atomic step gives each batch to exactly one worker. Every worker draws
                    // one number past the end, and that is its signal to stop.
                    const qsizetype b = nextBatch.fetch_add(1);
                    if (b >= batches)
                        return;
                    if (beforeBatch)
                        beforeBatch(b);
                    const QList<screenshots::ScreenshotCandidate> slice = candidates.mid(b * batchSize, batchSize);
                    QList<ScreenshotItem> list = recognizeScreenshotBatch(slice, screen, cancel);
                    // Locked only for handing over, not for the recognition, which reads files. A
                    // list is pushed for every batch, even an empty or cancelled one, because the
                    // collector counts them.
                    std::lock_guard lock(mutex);
                    done.push_back(std::move(list));
                    ready.notify_one();
                }
            });

        QList<ScreenshotItem> collected;
        qsizetype taken = 0, accepted = 0;
        // Counts batches, not items. If a batch handed in no list, the wait below would never end.
        while (taken < batches) {
            QList<ScreenshotItem> list;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return !done.empty(); });
                list = std::move(done.front());
                done.pop_front();
            }
            ++taken;
            // After a cancel, what the batches still hand in is dropped.
            if (cancel.isCancelled())
                break;
            accepted += list.size();
            // Progress counts accepted items: it rises as screenshots are found.
            const double fraction = double(accepted) / double(total);
            // With 200 candidates and 30 accepted so far the fraction is 0.15; it usually ends
            // short of 1, which finishScan then sets. A batch without screenshots has no last path
            // and leaves the shown one in place. Read before the list is moved away.
            const QString last = list.isEmpty() ? QString() : list.back().path();
            collected.append(std::move(list));
            post([fraction, last](ScreenshotsVM& vm) {
                vm.setProgress(fraction, last.isEmpty() ? vm.currentPath_ : last);
            });
        }
        // Needed after a cancel as well: the workers still use the locals here. The batches left
        // over then end at their first check.
        for (std::thread& t : pool)
            t.join();

        // Newest first, undated last; stable.
        std::stable_sort(collected.begin(), collected.end(), [](const ScreenshotItem& a, const ScreenshotItem& b) {
            return compareOptionalDates(a.date, b.date, false);
        });
        // Who writes to what, read once for the list.
        const platform::FilesInUse inUse = platform::FilesInUse::read();
        // An unknown size of -1 is passed as 0. The answer is kept in the item, and setSelected
        // consults it to refuse files in use.
        for (ScreenshotItem& item : collected)
            item.inUse = inUse.useOfListed(item.url, std::max<qint64>(item.size, 0), item.identity);
        // Reached after a cancel during recognition too: the screenshots collected up to then are
        // shown as the result.
        post([scan, collected = std::move(collected)](ScreenshotsVM& vm) mutable {
            vm.finishScan(scan, std::move(collected));
        });
    });
}

// Only asks. The stage stays at scanning until the thread posts its end, through endCancelledWalk
// or finishScan, so a new scan cannot start in between.
void ScreenshotsVM::cancelScan() {
    if (stage_ != Stage::scanning)
        return;
    isCancelled_ = true;
    cancel_.cancel();
}

void ScreenshotsVM::endCancelledWalk(quint64 scan) {
    if (scan != scanNumber_)
        return;
    scanRunning_ = false;
    setProgress(0, QString());
    // Nothing was found yet: the page goes back to where a scan starts.
    setStage(Stage::landing);
}

void ScreenshotsVM::finishScan(quint64 scan, QList<ScreenshotItem> items) {
    if (scan != scanNumber_)
        return;
    scanRunning_ = false;
    // Taken before the items are moved away; the stage below depends on it.
    const bool none = items.isEmpty();
    if (none)
        setVisibleDirectly({});
    setItems(std::move(items));
    setProgress(1, QString());
    isCancelled_ = false;
    setStage(none ? Stage::empty : Stage::results);
    // setItems ran while the stage was still scanning, so the change handlers skipped it; without
    // this call the found items would not be shown.
    recomputeVisible();
}

// ---- the visible list ----------------------------------------------------------------------

void ScreenshotsVM::recomputeVisible() {
    // Requests of one turn of the event loop share one computation, made from
    // the state at the end of that turn.
    pendingRequest_ = visible_.next();
    // A launch is already queued and will pick up the request number just drawn. Changing the
    // query and the sort key in one handler thus computes the list once.
    if (launchQueued_)
        return;
    launchQueued_ = true;
    MainThread::post(this, [this] {
        // Cleared before launching, so a request made from here on queues a launch of its own.
        launchQueued_ = false;
        launchVisible();
    });
}

void ScreenshotsVM::launchVisible() {
    if (pendingRequest_ == 0)
        return;  // a direct write of the list replaced the request
    const quint64 generation = pendingRequest_;
    pendingRequest_ = 0;
    // Copies, so the task never touches the model. The time is read once, so all items are judged
    // against the same moment and none slips between two age nodes.
    ScreenshotsVisibleInput snapshot{items_, leftSelection_, query_, sortKey_, isAscending_, sizes_.sizes(),
                                     platform::Clock::current().wallNow()};
    const platform::LatestResult::Runner runner =
        services_.runVisibleTask ? services_.runVisibleTask
                                 : platform::LatestResult::Runner([this](std::function<void()> task) {
                                       visiblePool_.start(std::move(task));
                                   });
    // The number was drawn in recomputeVisible. A newer request or a direct write draws another,
    // and the result of this one is then not applied.
    visible_.run<QList<ScreenshotItem>>(
        this, generation, runner,
        [snapshot = std::move(snapshot)] { return computeScreenshotsVisible(snapshot); },
        [this](QList<ScreenshotItem> result) { applyVisible(std::move(result)); });
}

// Runs on every recomputed list, so a new filter or sort order always puts the focus back on the
// first row. The list is announced before the focus, whose row refers to it.
void ScreenshotsVM::applyVisible(QList<ScreenshotItem> visible) {
    visibleItems_ = std::move(visible);
    visibleIndex_.clear();
    for (qsizetype i = 0; i < visibleItems_.size(); ++i)
        visibleIndex_.insert(visibleItems_.at(i).id, int(i));
    emit visibleItemsChanged();
    focusedIndex_ = 0;
    focusedID_ = visibleItems_.isEmpty() ? std::nullopt : std::optional(visibleItems_.front().id);
    emit focusChanged();
}

// ---- sizes and selection ---------------------------------------------------------------------

qint64 ScreenshotsVM::effectiveSize(const ScreenshotItem& item) const { return effective(item, sizes_.sizes()); }

QString ScreenshotsVM::sizeText(const ScreenshotItem& item) const {
    return ui::measuredOrText(sizes_.sizes(), item.id, item.size);
}

// Counts all items of the node, whatever the search hides. The ages are taken at the time of the
// call, so an item can change node between two calls without a scan.
qint64 ScreenshotsVM::sizeOfNode(ScreenshotLeftNode node) const {
    const QDateTime now = platform::Clock::current().wallNow();
    qint64 sum = 0;
    for (const ScreenshotItem& item : items_)
        if (itemBelongsToNode(item, node, now))
            sum += effectiveSize(item);
    return sum;
}

// Selected items hidden by the node or the search are not counted, which matches what
// deletionTargets would hand over.
qint64 ScreenshotsVM::selectedSize() const {
    qint64 sum = 0;
    for (const ScreenshotItem& item : visibleItems_)
        if (selectedIDs_.contains(item.id))
            sum += effectiveSize(item);
    return sum;
}

// Only selecting can be refused, for a file that is in use; taking an item out of the selection
// always works.
void ScreenshotsVM::setSelected(const QUuid& id, bool on) {
    if (on)
        for (const ScreenshotItem& item : std::as_const(items_))
            if (item.id == id && platform::FilesInUse::refusesChoice(item.inUse))
                return;
    if (setMember(selectedIDs_, id, on))
        emit selectionChanged();
}

// The task takes a copy of the path because it runs on the sizing pool, where the item may be
// gone. A size that arrives is announced but does not sort the list again; the order changes with
// the next recomputeVisible.
void ScreenshotsVM::ensureSize(const ScreenshotItem& item) {
    const QByteArray path = item.url;
    sizes_.request(
        this, item.id, [this](std::function<void()> work) { sizingPool_.start(std::move(work)); },
        [path](const platform::CancelToken&) -> std::optional<qint64> { return platform::allocatedFileSize(path); },
        [this](const QUuid&, qint64) { emit sizesChanged(); });
}

// ---- deletion ------------------------------------------------------------------------------------

QList<ScreenshotDeletionTarget> ScreenshotsVM::deletionTargets() const {
    // Only what is both selected and visible, in the order shown: a selected item that a search
    // hides is not offered for deletion.
    QList<ScreenshotDeletionTarget> out;
    for (const ScreenshotItem& item : visibleItems_) {
        if (!selectedIDs_.contains(item.id))
            continue;
        ItemRemoval::Seen seen;
        // The device and inode from the scan go along, so the target stands for the file that was
        // listed and not just for its path.
        seen.identity = item.identity;
        out.append({item.url, item.name, item.path(), effectiveSize(item), seen});
    }
    return out;
}

void ScreenshotsVM::applyDeletion(const QList<QByteArray>& doneURLs) {
    if (doneURLs.isEmpty())
        return;
    // Each side is compared through its nearest existing parent: a removed
    // file resolves to its own path, never to an empty key.
    QList<QByteArray> removed;
    removed.reserve(doneURLs.size());
    for (const QByteArray& url : doneURLs)
        removed.append(platform::Paths::normalized(url));
    // Every item is made known first, and only then is the first one asked about.
    ui::DeletedPaths gone(removed);
    for (const ScreenshotItem& item : std::as_const(items_))
        gone.learn(item.url, item.resolvedPath);
    QList<ScreenshotItem> kept;
    kept.reserve(items_.size());
    for (const ScreenshotItem& item : std::as_const(items_))
        if (!gone.contains(item.url, item.resolvedPath))
            kept.append(item);
    // The selection loses the ids of removed items; left in, they would stay selected with no row
    // to deselect them by.
    QSet<QUuid> keptIDs;
    for (const ScreenshotItem& item : std::as_const(kept))
        keptIDs.insert(item.id);
    QSet<QUuid> selected;
    for (const QUuid& id : std::as_const(selectedIDs_))
        if (keptIDs.contains(id))
            selected.insert(id);
    // Compared before the new set is moved in, so the signal goes out only for a real change.
    const bool selectionMoved = selected != selectedIDs_;
    selectedIDs_ = std::move(selected);
    const bool empty = kept.isEmpty();
    if (empty) {
        setStage(Stage::empty);
        setVisibleDirectly({});
    }
    // This lets the change handlers leave a node that has become empty. The recompute they ask for
    // and the one at the end merge into a single computation.
    setItems(std::move(kept));
    if (selectionMoved)
        emit selectionChanged();
    setFocus(std::nullopt, 0);
    if (!empty)
        recomputeVisible();
}

// Back to the landing page with no items, selection or sizes. The folder, the query and the sort
// order are kept; a new scan resets the last two itself.
void ScreenshotsVM::reset() {
    setStage(Stage::landing);
    setVisibleDirectly({});
    setItems({});
    setFocus(std::nullopt, 0);
    selectedIDs_.clear();
    emit selectionChanged();
    sizes_.reset();
    emit sizesChanged();
    setProgress(0, QString());
}

// ---- change handlers ---------------------------------------------------------------------------

ScreenshotsChangeHandlers::ScreenshotsChangeHandlers(ScreenshotsVM* vm, QObject* parent) : QObject(parent) {
    // The handlers can outlive the model, so each checks the guarded pointer before using it.
    const QPointer<ScreenshotsVM> model(vm);
    auto recompute = [model] {
        if (model)
            model->recomputeVisible();
    };
    // All four change only what is shown of the items, so one slot serves them; several changes in
    // one turn still cost one computation.
    for (auto signal : {&ScreenshotsVM::queryChanged, &ScreenshotsVM::sortKeyChanged, &ScreenshotsVM::ascendingChanged,
                        &ScreenshotsVM::leftSelectionChanged})
        connect(vm, signal, this, recompute);
    connect(vm, &ScreenshotsVM::itemsChanged, this, [model] {
        if (!model || model->stage() == ScreenshotsVM::Stage::scanning)
            return;  // emptied for a new scan: its end brings the next change
        // When the chosen node holds nothing any more, for instance after its last file was
        // deleted, the page falls back to "all". Emptiness is judged by the size sum, so a node
        // whose files take up 0 bytes counts as empty too.
        const ScreenshotLeftNode node = model->leftSelection();
        if (node != ScreenshotLeftNode::all && model->sizeOfNode(node) == 0)
            model->setLeftSelection(ScreenshotLeftNode::all);
        model->recomputeVisible();
    });
}
