/*
 * Runs the search for duplicate files behind its page and holds everything the page shows: stage,
 * groups, marks, search, order and focus. A scan goes from the folder access check to the engine's
 * search, then to a worker that turns raw groups into shown ones, and comes back to the GUI thread
 * to be applied. Slower look-ups for the files follow in a second delivery. Each scan carries a
 * shared task with a cancel flag, and results of a task that is no longer current are dropped.
 * Groups are immutable shared snapshots, replaced as a whole, so the worker can read them while
 * the page moves on. Deletions are pruned on the worker too, and a scan asked for meanwhile waits
 * until the engine has heard of them.
 */
#include "features/duplicates/DuplicateFinderVM.h"
#include "platform/ConsoleLog.h"

#include "modules/IgnoreLists.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/ModelWrites.h"

#include <QDebug>
#include <QFile>
#include <QPointer>

#include <algorithm>

// Binds the model's outside calls to the shared engine, the access manager and the notification
// center. The model reaches them through these function members, so a caller can hand in others.
DuplicateFinderServices DuplicateFinderServices::standard() {
    DuplicateFinderServices s;
    s.resolveRoot = [](const TWRootChoice& choice) { return choice.url(); };
    s.ensureAccess = [](const QString& folder, QObject* context, std::function<void(bool)> done) {
        DirectoryAccessManager::shared().ensureAccessAsync(
            folder, context, [done = std::move(done)](DirectoryAccessManager::AccessResult r) { done(r.granted); });
    };
    s.findDuplicates = [](const QByteArray& root, const TWScanService::Options& options, bool useFullHash,
                          TWScanService::ProgressCallback progress, GroupsDone done, QObject* context) {
        TWScanService::shared().findDuplicates(
            root, options, useFullHash, std::move(progress),
            [done = std::move(done)](std::vector<TWScanService::Group> groups, TWScanService::Outcome outcome) {
                // The outcome is reduced to one flag: cancelled or not. The model takes a
                // cancelled search back to the picker, whereas a finished search without groups
                // leads to the empty stage.
                done(std::move(groups), outcome == TWScanService::Outcome::cancelled);
            },
            context);
    };
    s.requestCancelAll = [] {
        // A broadcast without a task or sender attached, so it cannot be aimed at one scan. That
        // is why cancelScan checks first that a scan of this page is under way.
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(TWScanServiceRequestCancel));
    };
    s.markDeleted = [](const std::vector<QByteArray>& paths) { TWScanService::shared().markDeleted(paths); };
    return s;
}

DuplicateFinderVM::DuplicateFinderVM(DuplicateFinderServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // One thread makes the jobs run one after another in the order they were queued, so building
    // groups and pruning after a deletion do not overlap on this pool.
    worker_.setMaxThreadCount(1);
}

// The flags are raised before the wait so that a running job can stop early. The wait then keeps
// the pool's jobs from outliving the model.
DuplicateFinderVM::~DuplicateFinderVM() {
    if (scanTask_)
        *scanTask_->cancelled = true;
    forgetShownTask();
    worker_.waitForDone();
}

qint64 DuplicateFinderVM::minDuplicateFileSizeBytes() {
    // An unset value falls back to the default, and a negative one is raised to zero: a stored -5
    // gives 0, which sets no lower limit.
    return std::max<qint64>(0, platform::Defaults::group().integerValue(minimumSizeKey()).value_or(defaultMinimumSize));
}

// ---- writes from the page ----------------------------------------------------------

void DuplicateFinderVM::setRootChoice(const std::optional<TWRootChoice>& choice) {
    setAndNotify(rootChoice_, choice, this, &DuplicateFinderVM::rootChoiceChanged);
}

void DuplicateFinderVM::setQuery(const QString& query) {
    // The same text again must not throw away the finished list or move the focus.
    if (query_ == query)
        return;
    visible_.reset();  // before the page hears of it
    // Slots of this signal may ask for the visible list at once. With the old list already dropped
    // they get one made for the new query. The focus is reconciled after that.
    setAndNotify(query_, query, this, &DuplicateFinderVM::queryChanged);
    listOrderChanged();
}

void DuplicateFinderVM::setSortKey(SortKey key) {
    if (sortKey_ == key)
        return;
    visible_.reset();  // before the page hears of it
    setAndNotify(sortKey_, key, this, &DuplicateFinderVM::sortChanged);
    listOrderChanged();
}

void DuplicateFinderVM::setAscending(bool ascending) {
    if (isAscending_ == ascending)
        return;
    visible_.reset();  // before the page hears of it
    setAndNotify(isAscending_, ascending, this, &DuplicateFinderVM::sortChanged);
    listOrderChanged();
}

void DuplicateFinderVM::listOrderChanged() {
    // Start over resets the search and order on the picker: it stays there.
    if (stage_ == Stage::results || stage_ == Stage::empty)
        reconcileFocus();
}

void DuplicateFinderVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &DuplicateFinderVM::stageChanged);
}

void DuplicateFinderVM::setActivePane(Pane pane) {
    setAndNotify(activePane_, pane, this, &DuplicateFinderVM::focusChanged);
}

void DuplicateFinderVM::setFocusedURL(const std::optional<QByteArray>& url) {
    setAndNotify(focusedURL_, url, this, &DuplicateFinderVM::focusChanged);
}

void DuplicateFinderVM::setProgress(const TWScanService::ProgressInfo& info) {
    progress_ = info;
    emit progressChanged();
}

void DuplicateFinderVM::setGroups(std::vector<DupGroup> groups) {
    // A new vector is put in place and the old one is never edited: jobs and callers that hold the
    // previous pointer keep reading an unchanged list.
    groups_ = std::make_shared<const std::vector<DupGroup>>(std::move(groups));
    visible_.reset();
    // The path index points into the old groups, so it has to go together with them.
    dropSelectionTotals();
    emit groupsChanged();
}

// ---- the scan ------------------------------------------------------------------------

void DuplicateFinderVM::startScan() {
    // Without a folder to scan nothing is touched, and earlier results stay on screen.
    const std::optional<QString> root = folderToScan(rootChoice_, services_.resolveRoot);
    if (!root)
        return;

    // The fields are written directly and the signals come afterwards. A slot that reads several
    // of them then sees a complete fresh state, not new groups beside old marks.
    stage_ = Stage::scanning;
    progress_ = {};
    forgetShownTask();
    groups_ = std::make_shared<const std::vector<DupGroup>>();
    visible_.reset();
    comparable_.clear();
    inUse_.clear();
    folded_.clear();
    currentGroup_.reset();
    sel_.clear();
    dropSelectionTotals();
    focusedURL_.reset();
    activePane_ = Pane::left;
    groupIndex_ = 0;
    fileIndex_ = 0;
    emit stageChanged();
    emit progressChanged();
    emit groupsChanged();
    emit selectionChanged();
    emit focusChanged();

    // Only the task: the engine may already be serving a newer request.
    if (scanTask_)
        *scanTask_->cancelled = true;
    // Read once at the start and handed along by value, so the whole scan works with one state of
    // the list even if an entry is added meanwhile.
    QStringList ignoreList = ignorelists::loadIgnoreList(ignoreKey());
    auto task = std::make_shared<ScanTask>();
    scanTask_ = task;
    // The task is already current while its start is parked, so cancelling or scanning again works
    // as for a running scan. A later scan replaces the parked start, and the last one asked for is
    // the one that runs.
    if (marksInFlight_ > 0) {
        // The engine hears of a deletion on the worker: a search asked for
        // before it has must not find the removed files in a cached walk.
        scanAfterMarks_ = [this, task, root = *root, ignoreList = std::move(ignoreList)]() mutable {
            if (isCurrent(task))
                runFindDuplicates(task, root, std::move(ignoreList));
            else
                endTask(task);
        };
        return;
    }
    runFindDuplicates(task, *root, std::move(ignoreList));
}

void DuplicateFinderVM::endTask(const std::shared_ptr<ScanTask>& task) {
    // A task that ends after a newer one started leaves the newer handle alone.
    if (scanTask_ == task)
        scanTask_.reset();
}

void DuplicateFinderVM::runFindDuplicates(std::shared_ptr<ScanTask> task, const QString& root,
                                          QStringList ignoreList) {
    if (!services_.ensureAccess || !services_.findDuplicates) {
        endTask(task);
        return;
    }
    services_.ensureAccess(root, this, [this, task, root, ignoreList](bool granted) {
        // The answer may come after a cancel or a newer scan. Going on would then start a search
        // nobody waits for, or change the stage under the newer one.
        if (!isCurrent(task)) {
            endTask(task);
            return;
        }
        if (!granted) {
            // A folder that was never read has no "no duplicates" to show.
            qInfo().noquote() << QStringLiteral("无权访问 ") + root;
            setProgress({});
            setStage(Stage::landing);
            endTask(task);
            return;
        }
        // The engine gets the path as file system bytes, the form in which the groups' files are
        // named as well.
        const QByteArray rootBytes = QFile::encodeName(root);
        TWScanService::Options options =
            TWScanService::Options::preset(TWScanService::Options::PresetKind::duplicateFinder, rootBytes);
        // Set after the preset so that the user's limit wins. It is read for each search, so a
        // changed setting takes effect with the next scan.
        options.minFileSize = minDuplicateFileSizeBytes();
        // The engine's callbacks hold a guarded pointer, which turns null when the model is
        // destroyed, and check it before touching the model.
        const QPointer<DuplicateFinderVM> self(this);
        // Groups are always confirmed by whole-file hashes: equal samples
        // never make equal contents.
        services_.findDuplicates(
            rootBytes, options, true,
            [self, task](const TWScanService::ProgressInfo& info) {
                // Late progress of a replaced scan would otherwise overwrite the figures of the
                // new one.
                if (self && self->isCurrent(task))
                    self->setProgress(info);
            },
            [self, task, ignoreList](std::vector<TWScanService::Group> groups, bool cancelled) {
                if (!self)
                    return;
                if (!self->isCurrent(task)) {
                    self->endTask(task);
                    return;
                }
                if (cancelled) {
                    // Stopped from elsewhere (another tool, the engine):
                    // back to the picker, never "no duplicates".
                    self->setProgress({});
                    self->setStage(Stage::landing);
                    self->endTask(task);
                    return;
                }
                self->buildAndApply(task, std::move(groups), ignoreList);
            },
            this);
    });
}

void DuplicateFinderVM::buildAndApply(std::shared_ptr<ScanTask> task, std::vector<TWScanService::Group> raw,
                                      QStringList ignoreList) {
    const QPointer<DuplicateFinderVM> self(this);
    // Resolving every member's path reads the file system: never on the GUI thread.
    // The groups are shown in the order and with the search of the moment:
    // that list is made here too.
    auto job = [self, task, raw = std::move(raw), ignoreList = std::move(ignoreList), order = listOrder()]() mutable {
        // The groups go out first; what only a search, an ignore or a
        // deletion needs of their files follows from the same worker.
        putRawGroupsInPathOrder(raw);
        // A missing result is not an empty one. Missing means nothing is applied and the task
        // merely ends; empty groups are applied and lead to the empty stage.
        std::optional<BuiltGroups> built =
            buildDuplicateGroups(std::move(raw), ignoreList, task->cancelled.get(), false);
        if (built)
            markFilesInUse(*built, platform::FilesInUse::read());
        std::vector<DupGroup> visible;
        // When the stored order is what the page shows, no second list is made: applyScanResult
        // then shares the groups themselves.
        if (built && !showsGroupsAsStored(order.query, order.key, order.ascending))
            visible = visibleDuplicateGroups(built->groups, order.query, order.key, order.ascending);
        if (!self)
            return;
        // The paths are copied, and the need for comparable paths noted, before the built groups
        // are moved into the closure for the GUI thread. Afterwards this job can no longer read
        // them.
        std::vector<QByteArray> paths;
        const bool needComparable = built && built->comparable.isEmpty();
        if (built)
            for (const DupGroup& g : built->groups)
                for (const DupNode& f : g.files)
                    paths.push_back(f.path);
        platform::MainThread::post(self, [self, task, built = std::move(built), visible = std::move(visible),
                                                 order]() mutable {
            if (!self)
                return;
            // Checked again on the GUI thread, since the scan may have been cancelled or replaced
            // while the groups were being built.
            if (built && self->isCurrent(task)) {
                // Marks these groups as belonging to this task. The look-ups that follow are
                // accepted by that mark, and forgetShownTask stops them through it.
                self->shownTask_ = task;
                self->applyScanResult(std::move(*built), std::move(visible), order);
            }
            self->endTask(task);
        });
        // Without files, or without a result at all, there is nothing to look up.
        if (paths.empty())
            return;
        std::optional<DuplicateFileLookups> lookups = duplicateFileLookups(paths, needComparable, task->cancelled.get());
        if (!lookups)
            return;
        platform::MainThread::post(self, [self, task, lookups = std::move(*lookups)]() mutable {
            if (self)
                self->addLookups(task, std::move(lookups));
        });
    };
    // A background runner among the services takes the place of the model's own pool, for this job
    // and for pruning alike.
    if (services_.runInBackground)
        services_.runInBackground(std::move(job));
    else
        worker_.start(std::move(job));
}

void DuplicateFinderVM::applyScanResult(BuiltGroups built, std::vector<DupGroup> visible, const ListOrder& madeFor) {
    groups_ = std::make_shared<const std::vector<DupGroup>>(std::move(built.groups));
    // The list made on the worker is used only if search and order are still those it was made
    // for. If the user changed the sort during the scan, the cache stays empty and visibleList
    // makes the right list when first asked.
    visible_.reset();
    if (showsGroupsAsStored(query_, sortKey_, isAscending_))
        visible_ = groups_;
    else if (madeFor == listOrder())
        visible_ = std::make_shared<const std::vector<DupGroup>>(std::move(visible));
    dropSelectionTotals();
    comparable_ = std::move(built.comparable);
    folded_ = std::move(built.folded);
    inUse_ = std::move(built.inUse);
    currentGroup_ = groups_->empty() ? std::nullopt : std::optional<DupGroup>(groups_->front());
    groupIndex_ = 0;
    fileIndex_ = 0;
    // Both an empty result and a first group without files leave no file in focus; front() on
    // either would be undefined.
    focusedURL_ = groups_->empty() || groups_->front().files.empty()
                      ? std::nullopt
                      : std::optional<QByteArray>(groups_->front().files.front().path);
    stage_ = groups_->empty() ? Stage::empty : Stage::results;
    emit groupsChanged();
    emit focusChanged();
    emit stageChanged();
}

// Look-ups arrive after the groups are on screen, so they are matched against the task whose
// groups are shown. Those of an earlier scan, or from before Start Over, are dropped.
void DuplicateFinderVM::addLookups(const std::shared_ptr<ScanTask>& task, DuplicateFileLookups lookups) {
    if (!task || shownTask_ != task)
        return;
    // Keyed by path: entries of files an ignore or a deletion has removed
    // since are never asked for.
    if (comparable_.isEmpty())
        comparable_ = std::move(lookups.comparable);
    else
        for (auto it = lookups.comparable.cbegin(); it != lookups.comparable.cend(); ++it)
            comparable_.insert(it.key(), it.value());
    // An empty table takes over the whole result. Otherwise the entries are merged in, and a path
    // already present gets the new value.
    if (folded_.isEmpty())
        folded_ = std::move(lookups.folded);
    else
        for (auto it = lookups.folded.cbegin(); it != lookups.folded.cend(); ++it)
            folded_.insert(it.key(), it.value());
}

void DuplicateFinderVM::forgetShownTask() {
    // Its look-ups may still be in the making: stop them.
    if (shownTask_)
        *shownTask_->cancelled = true;
    // This drops just the model's handle. A job still running holds its own share of the task, so
    // the flag it polls stays valid.
    shownTask_.reset();
}

void DuplicateFinderVM::cancelScan() {
    // The engine-wide stop ends other tools' scans too: it is sent only while
    // a scan of this page is under way, never for a Back from the picker.
    const bool scanning = scanTask_ != nullptr || stage_ == Stage::scanning;
    // This comes after the test above, which needs the handle to tell whether a scan is under way.
    // A start still parked behind a deletion finds its task no longer current and does not search.
    if (scanTask_) {
        *scanTask_->cancelled = true;
        scanTask_.reset();
    }
    if (scanning && services_.requestCancelAll)
        services_.requestCancelAll();
    setProgress({});
    setStage(Stage::landing);
    qCDebug(twTrace).noquote() << QStringLiteral("🔹 DuplicateFinderVM: scan cancelled.");
}

void DuplicateFinderVM::startOver() {
    // Like the reset in startScan, but search and order return to their defaults too: no query,
    // largest first. The chosen folder is kept. Signals follow once every field is written.
    stage_ = Stage::landing;
    progress_ = {};
    forgetShownTask();
    groups_ = std::make_shared<const std::vector<DupGroup>>();
    visible_.reset();
    comparable_.clear();
    inUse_.clear();
    folded_.clear();
    currentGroup_.reset();
    sel_.clear();
    dropSelectionTotals();
    query_.clear();
    sortKey_ = SortKey::size;
    isAscending_ = false;
    focusedURL_.reset();
    activePane_ = Pane::left;
    groupIndex_ = 0;
    fileIndex_ = 0;
    emit stageChanged();
    emit progressChanged();
    emit groupsChanged();
    emit selectionChanged();
    emit queryChanged();
    emit sortChanged();
    emit focusChanged();
}

// ---- derived lists -------------------------------------------------------------------

std::shared_ptr<const std::vector<DupGroup>> DuplicateFinderVM::visibleList() const {
    // The list is made on first demand and kept until groups, search or order change. Whatever
    // changes one of these must reset visible_, or the page keeps showing the old list.
    if (!visible_)
        visible_ = showsGroupsAsStored(query_, sortKey_, isAscending_)
                       ? groups_
                       : std::make_shared<const std::vector<DupGroup>>(
                             visibleDuplicateGroups(*groups_, query_, sortKey_, isAscending_, &folded_));
    return visible_;
}

std::vector<DupNode> DuplicateFinderVM::sortedFiles(const std::vector<DupNode>& files) const {
    return ::sortedFiles(files, sortKey_, isAscending_);
}

std::optional<DupGroup> DuplicateFinderVM::shownGroup() const {
    // The remembered group wins even over the index. Without one, the index is clamped into the
    // visible list: index 7 with 3 groups gives the last, index 2. The list must not be empty
    // here, as the upper bound would be -1.
    if (currentGroup_)
        return currentGroup_;
    const auto list = visibleList();
    const std::vector<DupGroup>& visible = *list;
    if (visible.empty())
        return std::nullopt;
    return visible[size_t(std::clamp(groupIndex_, 0, int(visible.size()) - 1))];
}

std::optional<QByteArray> DuplicateFinderVM::previewURL(const std::optional<DupGroup>& group) const {
    if (!group)
        return std::nullopt;
    // The focused file comes first if it belongs to this group, then the group's first marked
    // file, then its first file. A focus left over from another group is passed over.
    if (focusedURL_) {
        for (const DupNode& f : group->files)
            if (f.path == *focusedURL_)
                return focusedURL_;
    }
    for (const DupNode& f : group->files)
        if (sel_.contains(f))
            return f.path;
    if (group->files.empty())
        return std::nullopt;
    return group->files.front().path;
}

// ---- marks ---------------------------------------------------------------------------

void DuplicateFinderVM::setSelected(const DupNode& node, bool on) {
    // Only marking is refused for a file in use; taking a mark away always goes through, so a mark
    // can never get stuck.
    if (on && platform::FilesInUse::refusesChoice(inUseOf(node)))
        return;
    if (!setMember(sel_, node, on))
        return;
    // Tells a pruning job under way that its copy of the marks is out of date.
    ++revision_;
    // The total is kept up only once someone has asked for it. The first mark after that indexes
    // the files by path, and later ones look at the entries of one path instead of every group.
    if (selectedBytes_) {
        // Every copy of the node the groups hold counts, as in the full count.
        if (!filesIndexed_) {
            for (const DupGroup& g : *groups_)
                for (const DupNode& f : g.files)
                    filesByPath_.insert(f.path, &f);
            filesIndexed_ = true;
        }
        // Entries with an equal key stand next to each other in the hash, so the walk ends at the
        // first other path. A file of 4096 bytes held by two groups adds 8192, just as the full
        // count would.
        for (auto it = filesByPath_.constFind(node.path); it != filesByPath_.cend() && it.key() == node.path; ++it)
            if (**it == node)
                *selectedBytes_ += on ? node.size : -node.size;
    }
    emit selectionChanged();
}

qint64 DuplicateFinderVM::selectedBytes() const {
    // Counted from the groups' files, not from the marks, so a mark on a file no group holds adds
    // nothing.
    if (!selectedBytes_) {
        qint64 total = 0;
        for (const DupGroup& g : *groups_)
            for (const DupNode& f : g.files)
                if (sel_.contains(f))
                    total += f.size;
        selectedBytes_ = total;
    }
    return *selectedBytes_;
}

void DuplicateFinderVM::dropSelectionTotals() {
    // Has to be called whenever the groups are replaced or marks change other than through
    // setSelected. The raised revision also makes a pruning job in flight start over from the new
    // state.
    ++revision_;
    selectedBytes_.reset();
    filesByPath_.clear();
    filesIndexed_ = false;
}

int DuplicateFinderVM::selectedCountIn(const DupGroup& group) const {
    return int(std::count_if(group.files.begin(), group.files.end(), [this](const DupNode& f) { return sel_.contains(f); }));
}

// ---- focus and keys ------------------------------------------------------------------

void DuplicateFinderVM::selectGroup(const DupGroup& group, int position) {
    // The position must be the group's place in the visible list, because the arrow keys step from
    // it.
    currentGroup_ = group;
    groupIndex_ = position;
    fileIndex_ = 0;
    focusedURL_ = group.files.empty() ? std::nullopt : std::optional<QByteArray>(group.files.front().path);
    activePane_ = Pane::left;
    emit focusChanged();
}

void DuplicateFinderVM::reconcileFocus() {
    // The shared pointer keeps the list alive for the whole method, even if a slot of the signals
    // below makes the model drop its cached one.
    const auto list = visibleList();
    const std::vector<DupGroup>& visible = *list;
    if (visible.empty()) {
        currentGroup_.reset();
        focusedURL_.reset();
        groupIndex_ = 0;
        fileIndex_ = 0;
        emit focusChanged();
        // A search that hides every group is still a results stage, so the page can keep its
        // search field. The empty stage is for when no groups are left at all.
        setStage(groups_->empty() ? Stage::empty : Stage::results);
        return;
    }
    std::optional<size_t> at;
    // The group is found by key because its place shifts with search and order: one at index 5 may
    // stand at 1 after a new sort, and the index follows it.
    if (currentGroup_) {
        for (size_t i = 0; i < visible.size(); ++i)
            if (visible[i].key == currentGroup_->key) {
                at = i;
                break;
            }
    }
    auto firstURL = [](const DupGroup& g) {
        return g.files.empty() ? std::nullopt : std::optional<QByteArray>(g.files.front().path);
    };
    if (at) {
        groupIndex_ = int(*at);
        // Taken anew from the list, since the remembered copy may still hold files that were
        // ignored or deleted.
        currentGroup_ = visible[*at];
        if (focusedURL_) {
            const bool inGroup = std::any_of(currentGroup_->files.begin(), currentGroup_->files.end(),
                                             [this](const DupNode& f) { return f.path == *focusedURL_; });
            if (!inGroup) {
                focusedURL_ = firstURL(*currentGroup_);
                fileIndex_ = 0;
            }
        }
    } else {
        // The remembered group is no longer visible, so the focus falls to the first one that is.
        currentGroup_ = visible.front();
        groupIndex_ = 0;
        focusedURL_ = firstURL(visible.front());
        fileIndex_ = 0;
    }
    emit focusChanged();
    setStage(Stage::results);
}

bool DuplicateFinderVM::keyUpLeft() {
    const auto list = visibleList();
    const std::vector<DupGroup>& visible = *list;
    if (visible.empty() || groupIndex_ <= 0)
        return false;
    const int n = groupIndex_ - 1;
    // The index may be stale after the list has shrunk: from index 9 in a list of 4 the step gives
    // 8, which is out of range. False means the focus did not move.
    if (n >= int(visible.size()))
        return false;
    selectGroup(visible[size_t(n)], n);
    return true;
}

bool DuplicateFinderVM::keyDownLeft() {
    const auto list = visibleList();
    const std::vector<DupGroup>& visible = *list;
    if (visible.empty() || groupIndex_ >= int(visible.size()) - 1)
        return false;
    const int n = groupIndex_ + 1;
    if (n < 0)
        return false;
    selectGroup(visible[size_t(n)], n);
    return true;
}

bool DuplicateFinderVM::keyUpRight() { return stepFileFocus(-1); }

bool DuplicateFinderVM::keyDownRight() { return stepFileFocus(+1); }

bool DuplicateFinderVM::stepFileFocus(int delta) {
    const std::optional<DupGroup> g = shownGroup();
    const std::vector<DupNode> files = g ? sortedFiles(g->files) : std::vector<DupNode>();
    // The index counts in the sorted order the page shows. With three files, a step down from
    // index 2 gives 3 and is refused: the focus stops at the ends and does not wrap.
    const int n = fileIndex_ + delta;
    if (n < 0 || n >= int(files.size()))
        return false;
    fileIndex_ = n;
    focusedURL_ = files[size_t(n)].path;
    emit focusChanged();
    return true;
}

void DuplicateFinderVM::keyToggleRight() {
    const std::optional<DupGroup> g = shownGroup();
    const std::vector<DupNode> files = g ? sortedFiles(g->files) : std::vector<DupNode>();
    if (fileIndex_ < 0 || fileIndex_ >= int(files.size()))
        return;
    const DupNode& f = files[size_t(fileIndex_)];
    // Goes through setSelected, so a file in use is refused here as well.
    setSelected(f, !sel_.contains(f));
}

void DuplicateFinderVM::clickGroup(const QString& key) {
    const auto list = visibleList();
    const std::vector<DupGroup>& visible = *list;
    for (size_t i = 0; i < visible.size(); ++i)
        if (visible[i].key == key) {
            // The position found in the visible list is passed along, so the arrow keys go on from
            // the clicked row. A key that is not visible changes nothing.
            selectGroup(visible[i], int(i));
            return;
        }
}

void DuplicateFinderVM::clickFile(const QByteArray& url) {
    // Pane and file are written directly to send one focusChanged for the click rather than one
    // for each.
    activePane_ = Pane::right;
    focusedURL_ = url;
    const std::optional<DupGroup> g = shownGroup();
    if (g) {
        const std::vector<DupNode> files = sortedFiles(g->files);
        // Brings the index in line with the clicked file so that the arrow keys continue from it.
        // If the shown group does not hold the file, the index stays as it was.
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].path == url)
                fileIndex_ = int(i);
    }
    emit focusChanged();
}

// ---- ignoring ------------------------------------------------------------------------

QByteArray DuplicateFinderVM::comparableOf(const DupNode& node) const {
    // The look-ups arrive after the groups, so an entry may not be there yet. The path is then
    // worked out on the spot.
    const auto it = comparable_.constFind(node.path);
    return it != comparable_.cend() ? *it : comparablePath(node.path);
}

namespace {

// The ignore list holds text: a path that does not survive the trip is not
// stored (a mangled entry could name another file).
void addIgnoreEntry(const QByteArray& path) {
    const QString text = QFile::decodeName(path);
    if (QFile::encodeName(text) == path)
        ignorelists::addToIgnoreList(DuplicateFinderVM::ignoreKey(), text);
}

}  // namespace

void DuplicateFinderVM::removeFilesFromGroups(const QSet<QByteArray>& paths) {
    // The paths are expected in the form comparableOf gives, which may differ from the path a file
    // is listed under.
    setGroups(groupsWithoutFiles(*groups_, paths, comparable_));
}

void DuplicateFinderVM::ignoreFile(const DupNode& node) {
    const QByteArray path = comparableOf(node);
    addIgnoreEntry(path);
    // The mark goes before the file does, or it would stay behind for a file no group shows.
    if (sel_.remove(node)) {
        dropSelectionTotals();
        emit selectionChanged();
    }
    removeFilesFromGroups({path});
    reconcileFocus();
}

void DuplicateFinderVM::ignoreGroup(const DupGroup& group) {
    bool unmarked = false;
    for (const DupNode& f : group.files) {
        addIgnoreEntry(comparableOf(f));
        // The compound assignment runs remove for every file. A short-circuiting "or" would stop
        // removing after the first marked one and leave the other marks in place.
        unmarked |= sel_.remove(f);
    }
    dropSelectionTotals();
    if (unmarked)
        emit selectionChanged();
    std::vector<DupGroup> next;
    for (const DupGroup& g : *groups_)
        if (g.key != group.key)
            next.push_back(g);
    setGroups(std::move(next));
    reconcileFocus();
}

// ---- deletion ------------------------------------------------------------------------

void DuplicateFinderVM::applyDeletion(const QList<QByteArray>& urls) {
    // The groups change later, once the worker has pruned them, so a caller must not expect them
    // updated on return.
    if (urls.isEmpty())
        return;
    pruneAfterDeletion(urls, true);
}

void DuplicateFinderVM::pruneAfterDeletion(const QList<QByteArray>& urls, bool tellEngine) {
    // Every file of the groups and every mark is looked at, and paths the
    // groups never held are resolved: on the worker, from snapshots, the
    // result swapped in unless the groups or the marks changed meanwhile.
    const QPointer<DuplicateFinderVM> self(this);
    // Counted before the job is queued, so a scan started right after this call already sees the
    // deletion and waits.
    if (tellEngine)
        ++marksInFlight_;
    // The revision taken with these copies later tells whether the groups or marks have changed
    // since.
    auto job = [self, urls, groups = groups_, marks = sel_, comparable = comparable_, shown = shownTask_,
                revision = revision_, markDeleted = tellEngine ? services_.markDeleted : nullptr]() mutable {
        AfterDeletion after = withoutRemovedFiles(*groups, marks, comparable, urls);
        // Done before the result is posted: by the time the count drops on the GUI thread, the
        // engine has been told.
        if (markDeleted)
            markDeleted(std::vector<QByteArray>(urls.begin(), urls.end()));
        const bool told = bool(markDeleted);
        platform::MainThread::post(self, [self, urls, after = std::move(after), shown, revision, told]() mutable {
            if (!self)
                return;
            // Comes before the checks that may return early. If the count did not drop for groups
            // that have been replaced, a scan parked behind this deletion would never start.
            if (told)
                self->engineToldOfDeletion();
            // A new scan or Start Over since: those groups never held these files.
            if (self->shownTask_ != shown)
                return;
            // If the user marked a file while the worker ran, swapping in the result would undo
            // that mark. The pruning is repeated from the present state, without telling the
            // engine a second time.
            if (self->revision_ != revision)
                self->pruneAfterDeletion(urls, false);
            else
                self->applyAfterDeletion(std::move(after));
        });
    };
    if (services_.runInBackground)
        services_.runInBackground(std::move(job));
    else
        worker_.start(std::move(job));
}

void DuplicateFinderVM::engineToldOfDeletion() {
    // With two deletions in flight, the first report lowers the count to 1 and goes on waiting;
    // the second brings it to 0 and releases the parked scan.
    if (--marksInFlight_ > 0 || !scanAfterMarks_)
        return;
    // Moved out and cleared before the call, so it runs once and a scan parked during the call is
    // not wiped afterwards.
    auto start = std::move(scanAfterMarks_);
    scanAfterMarks_ = nullptr;
    start();
}

void DuplicateFinderVM::applyAfterDeletion(AfterDeletion after) {
    // A different number of marks shows that some belonged to removed files. With an equal number
    // the present marks stay and no selection signal is sent.
    if (after.marks.size() != sel_.size()) {
        sel_ = std::move(after.marks);
        dropSelectionTotals();
        emit selectionChanged();
    }
    setGroups(std::move(after.groups));

    // The group in focus is looked up again by key, as its copy still lists the removed files. If
    // the deletion dissolved it, the first remaining group takes its place.
    std::optional<DupGroup> current;
    if (currentGroup_)
        for (const DupGroup& g : *groups_)
            if (g.key == currentGroup_->key)
                current = g;
    if (current) {
        currentGroup_ = current;
    } else {
        currentGroup_ = groups_->empty() ? std::nullopt : std::optional<DupGroup>(groups_->front());
        groupIndex_ = 0;
    }
    if (currentGroup_ && focusedURL_) {
        const bool inGroup = std::any_of(currentGroup_->files.begin(), currentGroup_->files.end(),
                                         [this](const DupNode& f) { return f.path == *focusedURL_; });
        if (!inGroup) {
            focusedURL_ = currentGroup_->files.empty() ? std::nullopt
                                                       : std::optional<QByteArray>(currentGroup_->files.front().path);
            fileIndex_ = 0;
        }
    }
    if (groups_->empty())
        setStage(Stage::empty);
    // The group index follows the visible groups, not the stored order.
    reconcileFocus();
}

FileToolStage DuplicateFinderVM::fileToolStage() const { return fileToolStageOf(stage_); }

// The owner becomes the Qt parent and so deletes the model with itself.
QObject* makeDuplicateFinderVM(QObject* owner) { return new DuplicateFinderVM(DuplicateFinderServices::standard(), owner); }
