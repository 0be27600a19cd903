/*
 * Runs the search for similar photos: a scan delivers hashed photos, a background pass groups them
 * at three levels, and the outcome is published on the main thread for the page to show. Control
 * goes from startScan through the scan's callback to rebucket, whose job posts its progress and
 * result back to the model. Two checks keep late answers out: a run number raised by startScan and
 * reset, and a cancel flag that each pass carries. Once a pass has been applied, changing the
 * level, ignoring or deleting photos works on the prebuilt lists without a new pass. The current
 * group, the anchor photo and the focused photo are carried from one list to the next by path,
 * because groups change their members and order.
 */
#include "features/similar/SimilarPhotosVM.h"

#include "deletion/FileURL.h"
#include "deletion/ItemRemoval.h"
#include "modules/IgnoreLists.h"
#include "platform/Prefault.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/ParallelFor.h"
#include "platform/PathResolver.h"
#include "platform/SafeFile.h"
#include "ui/ModelWrites.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <queue>

// Wires the model to the shared scan engine. The cancel request goes out as a notification rather
// than as a call on one scan. runInBackground is not assigned here; while it is empty, rebucket
// starts its job on worker_.
SimilarPhotosServices SimilarPhotosServices::standard() {
    SimilarPhotosServices s;
    s.resolveRoot = [](const TWRootChoice& choice) { return choice.url(); };
    s.scan = [](const QByteArray& root, const TWScanService::Options& options, TWScanService::ProgressCallback progress,
                ScanDone done, QObject* context) {
        TWScanService::shared().scan(root, options, {}, std::move(progress), std::move(done), context);
    };
    s.requestCancelAll = [] {
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(TWScanServiceRequestCancel));
    };
    s.markDeleted = [](const std::vector<QByteArray>& paths) { TWScanService::shared().markDeleted(paths); };
    return s;
}

namespace {

// A group's items begin with its centre while that photo is still there, so this is normally the
// centre's path; an empty group has none.
std::optional<QByteArray> firstURL(const PhotoGroup& g) {
    return g.items.empty() ? std::nullopt : std::optional<QByteArray>(g.items.front().path);
}

// The group of `list` sharing the most photo URLs with `old`: the first group
// is the starting best and only a strictly larger count replaces it.
std::optional<PhotoGroup> largestOverlap(const std::vector<PhotoGroup>& list, const PhotoGroup& old) {
    if (list.empty())
        return std::nullopt;
    QSet<QByteArray> urls;
    for (const PhotoNode& p : old.items)
        urls.insert(p.path);
    size_t best = 0;
    // Starting below zero lets the first group win even when it shares nothing, so a list that is
    // not empty always gives an answer. Counts of 0, 2 and 2 choose the second group.
    int bestCount = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        const int n = int(std::count_if(list[i].items.begin(), list[i].items.end(),
                                        [&](const PhotoNode& p) { return urls.contains(p.path); }));
        if (n > bestCount) {
            best = i;
            bestCount = n;
        }
    }
    return list[best];
}

std::optional<PhotoGroup> firstHolding(const std::vector<PhotoGroup>& list, const QByteArray& url) {
    for (const PhotoGroup& g : list)
        if (g.contains(url))
            return g;
    return std::nullopt;
}

// An id that is not found gives 0, the same as a match at the front, so the answer cannot be used
// to test whether the group is there.
int positionOfId(const std::vector<PhotoGroup>& list, const QString& id) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id() == id)
            return int(i);
    return 0;
}

// NaN needs its own test: it compares false with everything, so it would slip past `v < 0` and
// come out of std::min unchanged.
double clamped01(double v) {
    if (std::isnan(v) || v < 0)
        return 0;
    return std::min(v, 1.0);
}

}  // namespace

SimilarPhotosVM::SimilarPhotosVM(SimilarPhotosServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // With one thread, passes run one after the other: a replaced pass has to notice its flag and
    // return before the next one starts.
    worker_.setMaxThreadCount(1);
}

SimilarPhotosVM::~SimilarPhotosVM() {
    // Quitting during a pass: the pass stops at its next photo, and its
    // posts name this object, so none of them runs once it is gone.
    if (rebucketTask_)
        *rebucketTask_->cancelled = true;
    // The job holds this object as a plain pointer and posts through it, so it must have ended
    // before the members go. A pass still waiting in the queue returns at its first look at the
    // flag.
    worker_.waitForDone();
}

// Without a stored value the default applies, and a negative stored value counts as 0.
qint64 SimilarPhotosVM::minSimularFileSizeBytes() {
    return std::max<qint64>(0, platform::Defaults::group().integerValue(minimumSizeKey()).value_or(defaultMinimumSize));
}

// ---- writes from the page --------------------------------------------------------------

void SimilarPhotosVM::setRootChoice(const std::optional<TWRootChoice>& choice) {
    setAndNotify(rootChoice_, choice, this, &SimilarPhotosVM::rootChoiceChanged);
}
void SimilarPhotosVM::setQuery(const QString& query) { setAndNotify(query_, query, this, &SimilarPhotosVM::queryChanged); }
void SimilarPhotosVM::setSortKey(SortKey key) { setAndNotify(sortKey_, key, this, &SimilarPhotosVM::sortChanged); }
void SimilarPhotosVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &SimilarPhotosVM::sortChanged);
}
void SimilarPhotosVM::setStage(Stage stage) { setAndNotify(stage_, stage, this, &SimilarPhotosVM::stageChanged); }
void SimilarPhotosVM::setActivePane(Pane pane) { setAndNotify(activePane_, pane, this, &SimilarPhotosVM::focusChanged); }
void SimilarPhotosVM::setFocusedURL(const std::optional<QByteArray>& url) {
    setAndNotify(focusedURL_, url, this, &SimilarPhotosVM::focusChanged);
}
void SimilarPhotosVM::setFileIndex(int index) { setAndNotify(fileIndex_, index, this, &SimilarPhotosVM::focusChanged); }
void SimilarPhotosVM::setSelected(const PhotoNode& node, bool on) {
    // Only choosing is refused for a photo in use; taking a choice back goes through whatever the
    // file's state.
    if (on && platform::FilesInUse::refusesChoice(inUseOf(node)))
        return;
    if (setMember(sel_, node, on))
        emit selectionChanged();
}

void SimilarPhotosVM::setProgress(const TWScanService::ProgressInfo& info) {
    progress_ = info;
    emit progressChanged();
}

void SimilarPhotosVM::setRebucketState(bool running, double progress) {
    isRebucketing_ = running;
    rebucketProgress_ = progress;
    emit rebucketChanged();
}

// ---- the scan ------------------------------------------------------------------------------

void SimilarPhotosVM::cancelTasks() {
    // Dropping the task does not stop the engine's scan; its late callbacks are turned away by the
    // run number. A pass is different: its job shares the Pass object, so the flag has to be
    // raised before the pointer is let go.
    scanTask_.reset();
    if (rebucketTask_) {
        *rebucketTask_->cancelled = true;
        rebucketTask_.reset();
    }
}

void SimilarPhotosVM::startScan() {
    const std::optional<QString> root = folderToScan(rootChoice_, services_.resolveRoot);
    if (!root)
        return;

    // The fields are cleared first and the signals follow together, so a slot that reads several
    // of them does not meet a mix of old and new results.
    stage_ = Stage::scanning;
    progress_ = {};
    rebucketProgress_ = 0;
    isRebucketing_ = false;
    groups_.clear();
    current_.reset();
    sel_.clear();
    focusedURL_.reset();
    currentAnchorURL_.reset();
    groupIndex_ = 0;
    fileIndex_ = 0;
    activePane_ = Pane::left;
    cachedImgs_.clear();
    prebuiltGroups_.clear();
    comparable_.clear();
    folded_.clear();
    setLeftOut({}, QString());
    emit stageChanged();
    emit progressChanged();
    emit rebucketChanged();
    emit groupsChanged();
    emit selectionChanged();
    emit focusChanged();

    // Only this model's tasks: the engine may already be serving a newer
    // request of the same root, which this scan then joins.
    ++run_;
    // The run number has gone up by now, so whatever an earlier scan or pass still delivers fails
    // isCurrentRun.
    cancelTasks();
    // Read once at the start and handed on to the pass, so entries added while the scan runs do
    // not count for its grouping.
    const QStringList ignoreList = ignorelists::loadIgnoreList(ignoreKey());
    auto task = std::make_shared<ScanTask>(ScanTask{run_});
    scanTask_ = task;
    if (!services_.scan) {
        scanTask_.reset();
        return;
    }
    const QByteArray rootBytes = QFile::encodeName(*root);
    TWScanService::Options options =
        TWScanService::Options::preset(TWScanService::Options::PresetKind::similarPhotos, rootBytes);
    options.minFileSize = minSimularFileSizeBytes();
    // The callbacks may come after the model is gone; the guarded pointer is then null and they do
    // nothing.
    const QPointer<SimilarPhotosVM> self(this);
    services_.scan(
        rootBytes, options,
        [self, run = task->run](const TWScanService::ProgressInfo& info) {
            if (self && self->isCurrentRun(run))
                self->setProgress(info);
        },
        [self, task, ignoreList, linksFollowed = options.followSymlink](const TWScanService::Result& result) {
            if (!self)
                return;
            if (!self->isCurrentRun(task->run)) {
                // A newer scan may already have put its own task here, so an outdated callback
                // clears the pointer only if it is still its own.
                if (self->scanTask_ == task)
                    self->scanTask_.reset();
                return;
            }
            self->scanTask_.reset();
            if (result.isCancelled()) {
                // Stopped from elsewhere (another tool's reset, the engine):
                // back to the picker, never "no similar photos". No second
                // cancel is posted.
                self->publishResetState();
                return;
            }
            // Without its decoder no photo got a hash: that is a failure to
            // show, not an empty result.
            if (result.imagesLeftOut.decoderUnavailable > 0) {
                self->setLeftOut(result.imagesLeftOut,
                                 QStringLiteral("The image decoder could not be loaded."));
                self->setStage(Stage::failed);
                return;
            }
            self->setLeftOut(result.imagesLeftOut, QString());
            self->rebucket(result.nodes, ignoreList, linksFollowed);
        },
        this);
}

// Starts a grouping pass and makes it the only live one. It runs on the main thread up to the
// hand-over: the job gets copies of the selection, the current group and the level, because it
// must not read the model's members from its own thread.
void SimilarPhotosVM::rebucket(TWScanService::NodeList nodes, QStringList ignoreList, bool linksFollowed) {
    if (rebucketTask_)
        *rebucketTask_->cancelled = true;
    Captured captured;
    captured.sel = sel_;
    // The anchor is the photo by which the person's place is found again. Without a stored one,
    // the first photo of the current group takes that part.
    captured.anchor = currentAnchorURL_ ? currentAnchorURL_ : (current_ ? firstURL(*current_) : std::nullopt);
    captured.current = current_;
    auto pass = std::make_shared<Pass>();
    // `run` ties the pass to its scan, while `id` tells passes apart, so that the progress
    // indicator can belong to exactly one of them.
    pass->run = run_;
    pass->id = ++passSeq_;
    rebucketTask_ = pass;

    // The job uses this pointer only to address its posts; members are read and written inside the
    // posted functions, on the main thread.
    SimilarPhotosVM* vm = this;
    auto job = [vm, pass, nodes = std::move(nodes), ignoreList = std::move(ignoreList), linksFollowed,
                captured = std::move(captured), shownLevel = level_]() mutable {
        const std::atomic<bool>* cancel = pass->cancelled.get();
        auto finish = [vm, pass] { platform::MainThread::post(vm, [vm, pass] { vm->passFinished(pass); }); };
        // Nothing has been posted yet, so there is no indicator to take down and finish is not
        // needed.
        if (cancel->load())
            return;
        platform::MainThread::post(vm, [vm, pass] { vm->passStarted(pass); });

        // The photos that take part: hashed, not ignored, in path order.
        // Resolving their paths reads the file system, so it is done here
        // rather than on the GUI thread, in slices on every core.
        const QList<QByteArray> entries = ignoreEntriesLongestFirst(ignoreList);
        auto result = std::make_shared<PassResult>();
        result->shownLevel = shownLevel;
        platform::PathResolver resolver;
        // `images` and `comparable` run in parallel: the same position means the same photo in
        // both. `order` lists those positions by path, so neither vector has to be rearranged.
        struct Slice {
            std::vector<HashedPhoto> images;
            std::vector<QByteArray> comparable;
            std::vector<std::uint32_t> order;  // positions in path order
        };
        constexpr std::size_t kSlice = 2048;
        // Rounds up: 5000 nodes give (5000 + 2047) / 2048 = 3 slices, the last holding nodes 4096
        // to 4999. No nodes give no slices, and the pass ends in the empty case below.
        std::vector<Slice> slices((nodes.size() + kSlice - 1) / kSlice);
        // A slice is filled by one thread alone, so its vectors need no lock.
        platform::parallelFor(0, slices.size(), 1, [&](std::size_t from, std::size_t to, int) {
            for (std::size_t sl = from; sl < to; ++sl) {
                Slice& slice = slices[sl];
                const std::size_t end = std::min(nodes.size(), (sl + 1) * kSlice);
                slice.images.reserve(end - sl * kSlice);
                slice.comparable.reserve(end - sl * kSlice);
                for (std::size_t i = sl * kSlice; i < end; ++i) {
                    if (cancel->load(std::memory_order_relaxed))
                        return;
                    const TWScanService::NodeRef ref = nodes.ref(i);
                    // Asked of the light reference first, so that a full node is built only for
                    // files that carry a hash.
                    if (ref.isDir() || !ref.hasPHash())
                        continue;
                    PhotoNode node = ref.node();
                    if (!node.pHash64)
                        continue;
                    // A scan that follows no links lists none as a photo.
                    QByteArray comparable = comparablePhotoPath(
                        node.path, resolver, linksFollowed ? std::nullopt : std::optional<bool>(false));
                    if (ignorelists::coversPath(entries, comparable))
                        continue;
                    // Copied out before the node is moved into the list in the push below, after
                    // which its own fields can no longer be relied on.
                    const quint64 hash = *node.pHash64;
                    slice.comparable.push_back(std::move(comparable));
                    slice.images.push_back({std::move(node), hash});
                }
                // Each slice in path order here, on its own core; they are
                // merged below.
                slice.order.resize(slice.images.size());
                for (std::uint32_t k = 0; k < slice.order.size(); ++k)
                    slice.order[k] = k;
                // Sorting positions moves four-byte numbers instead of whole photos and keeps both
                // vectors in step. Stability leaves equal paths in scan order, which the merge
                // relies on for its ties.
                std::stable_sort(slice.order.begin(), slice.order.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return photoPathBefore(slice.images[a], slice.images[b]);
                });
            }
        });
        // This must come before the merge: a slice that stopped early can hold photos while its
        // `order` is still empty, and the merge reads order[0] of each slice that has photos.
        if (cancel->load()) {
            finish();
            return;
        }
        // Path order, the comparable paths alongside: the sorted slices
        // merged, equal paths in slice order (as one stable sort of them
        // all gives); each node moves once, from its slice to its place.
        struct Head {
            std::size_t slice;
            std::size_t at;
        };
        auto pathOf = [&](const Head& h) -> const HashedPhoto& {
            return slices[h.slice].images[slices[h.slice].order[h.at]];
        };
        // std::priority_queue keeps its greatest element on top, so the comparison is turned
        // round: it answers whether a comes later than b, which brings the smallest path to the
        // top. With equal paths in slices 0 and 2, the head of slice 2 counts as later and slice 0
        // goes first.
        auto after = [&](const Head& a, const Head& b) {
            if (photoPathBefore(pathOf(b), pathOf(a)))
                return true;
            return !photoPathBefore(pathOf(a), pathOf(b)) && a.slice > b.slice;
        };
        std::priority_queue<Head, std::vector<Head>, decltype(after)> heads(after);
        std::size_t total = 0;
        for (std::size_t sl = 0; sl < slices.size(); ++sl) {
            total += slices[sl].images.size();
            if (!slices[sl].images.empty())
                heads.push({sl, 0});
        }
        // The room has to be reserved before the prefault, which is given the still unused block
        // behind data(); the pushes then fill that block without a reallocation.
        result->images.reserve(total);
        std::vector<QByteArray> comparableInOrder;
        comparableInOrder.reserve(total);
        platform::prefaultWritten(result->images.data(), total * sizeof(HashedPhoto));
        platform::prefaultWritten(comparableInOrder.data(), total * sizeof(QByteArray));
        while (!heads.empty()) {
            Head h = heads.top();
            // The head leaves the heap before its photo is moved out. Comparisons in the heap read
            // the paths the heads point at, so no head in it may point at a photo already taken.
            // Slices [a, d] and [b] give a; the first head then goes back in pointing at d, and b
            // and d follow.
            heads.pop();
            Slice& slice = slices[h.slice];
            const std::uint32_t k = slice.order[h.at];
            result->images.push_back(std::move(slice.images[k]));
            comparableInOrder.push_back(std::move(slice.comparable[k]));
            if (++h.at < slice.order.size())
                heads.push(h);
        }
        // The emptied slices and the scan's nodes are released here, before grouping needs memory
        // of its own.
        slices = {};
        nodes = TWScanService::NodeList();
        if (result->images.empty()) {
            // The flag and the run are looked at again inside the post, since the person may reset
            // or start another scan between posting and running.
            platform::MainThread::post(vm, [vm, pass] {
                if (vm->isCurrentRun(pass->run) && !*pass->cancelled)
                    vm->applyEmptyImages();
            });
            finish();
            return;
        }
        // Who writes to what, read once for the pass.
        {
            const platform::FilesInUse reading = platform::FilesInUse::read();
            for (const HashedPhoto& p : result->images) {
                // A file is identified by device and inode together; if either is missing, the
                // lookup has only the path and size to go by.
                std::optional<std::pair<quint64, quint64>> identity;
                if (p.node.dev && p.node.inode)
                    identity.emplace(static_cast<quint64>(*p.node.dev), static_cast<quint64>(*p.node.inode));
                if (const auto use = reading.useOfListed(p.node.path, p.node.size, identity);
                    use != platform::FilesInUse::Use::none)
                    result->inUse.insert(p.node.path, use);
            }
        }
        // Each photo's neighbours within the loosest level's reach, found
        // once on every core; then the three levels at once, each on a
        // thread of its own, and beside them the map of comparable paths
        // and the shown level's list (built again beside them rather than
        // copied after its level, which would add the copy to that level's
        // time).
        const auto& levels = allSimilarityLevels();
        // One search at the widest distance serves the three levels, as each pair's distance is
        // kept. A pair 6 bits apart is in the list, is passed over at the near level (4) and can
        // count at similar (8) and loose (13). Without a list, groupsForLevel does its own search.
        std::optional<PhotoNeighbours> neighbours;
        {
            std::vector<quint64> hashes;
            // The hashes stand in the order of result->images, and the neighbour lists refer to
            // photos by those positions, so the images must not be reordered or removed from here
            // on.
            hashes.reserve(result->images.size());
            for (const HashedPhoto& p : result->images)
                hashes.push_back(p.hash);
            neighbours = neighboursWithin(hashes, int(levels.back()), cancel);
        }
        // The size here and the divisor 3.0 below both stand for the number of levels and have to
        // change with it.
        std::array<std::optional<std::vector<PhotoGroup>>, 3> built;
        std::atomic<int> done{0};
        std::optional<std::vector<PhotoGroup>> shown;
        // Tasks 0 to 2 are the levels, 3 is the path map and 4 the list for the shown level. The
        // tasks share result->images for reading only, and each writes to a target of its own.
        const std::size_t mapTask = levels.size(), shownTask = levels.size() + 1;
        platform::parallelFor(0, levels.size() + 2, 1, [&](std::size_t from, std::size_t to, int) {
            for (std::size_t l = from; l < to; ++l) {
                // Leaving early keeps the slot in `built` or `shown` empty, which the checks after
                // the loop take as a pass without a result.
                if (cancel->load())
                    return;
                if (l == mapTask) {
                    // This is the only task that touches comparableInOrder, so it can move the
                    // paths out while the levels are being built.
                    result->comparable.reserve(qsizetype(total));
                    for (std::size_t i = 0; i < total; ++i)
                        result->comparable.insert(result->images[i].node.path, std::move(comparableInOrder[i]));
                    continue;
                }
                if (l == shownTask) {
                    shown = groupsForLevel(result->images, shownLevel, cancel, neighbours ? &*neighbours : nullptr);
                    continue;
                }
                built[l] = groupsForLevel(result->images, levels[l], cancel, neighbours ? &*neighbours : nullptr);
                if (!built[l])
                    return;
                // fetch_add returns the count before the addition, so the levels report 1/3, 2/3
                // and 1 in the order they finish, whichever level that is.
                const double progress = double(done.fetch_add(1) + 1) / 3.0;
                // Levels finish in any order and their posts may cross: the
                // bar only moves on.
                platform::MainThread::post(vm, [vm, pass, progress] {
                    if (vm->isCurrentRun(pass->run) && !*pass->cancelled && vm->shownPass_ == pass->id)
                        vm->setRebucketState(true, std::max(progress, vm->rebucketProgress_));
                });
            }
        });
        // A pass counts as a whole: if one level is missing, nothing is applied and the lists
        // already on the page stay as they are.
        for (std::size_t l = 0; l < levels.size(); ++l) {
            if (!built[l]) {
                finish();
                return;
            }
            result->groups[levels[l]] = std::move(*built[l]);
        }
        if (!shown) {
            finish();
            return;
        }
        result->shown = std::move(*shown);
        if (cancel->load()) {
            finish();
            return;
        }
        // Shared ownership keeps the result alive until the post runs. The job no longer uses it
        // by then, so the post may move its contents out.
        platform::MainThread::post(vm, [vm, pass, result, captured = std::move(captured)]() mutable {
            if (vm->isCurrentRun(pass->run) && !*pass->cancelled)
                vm->applyRebucketResult(std::move(*result), captured);
        });
        // Posted after the result on purpose: passFinished looks at stage_, which
        // applyRebucketResult has to set first.
        finish();
    };
    if (services_.runInBackground)
        services_.runInBackground(std::move(job));
    else
        worker_.start(std::move(job));
}

// Hands the progress indicator to this pass. A pass cancelled while it waited never takes it, so
// it cannot disturb the one that replaced it.
void SimilarPhotosVM::passStarted(const std::shared_ptr<Pass>& pass) {
    if (!isCurrentRun(pass->run) || *pass->cancelled)
        return;
    shownPass_ = pass->id;
    setRebucketState(true, 0);
}

void SimilarPhotosVM::passFinished(const std::shared_ptr<Pass>& pass) {
    // A newer pass may already be stored here, and it must not be dropped by the end of an older
    // one.
    if (rebucketTask_ == pass)
        rebucketTask_.reset();
    // A pass that was never shown, or that a newer shown pass replaced,
    // leaves the indicator to that one.
    if (pass->id != shownPass_)
        return;
    isRebucketing_ = false;
    // Full progress is shown only if results, or the lack of them, were published; after a reset
    // the stage is landing and the bar stays at 0.
    if (stage_ == Stage::results || stage_ == Stage::empty)
        rebucketProgress_ = 1;
    emit rebucketChanged();
}

void SimilarPhotosVM::setLeftOut(const TWScanService::Result::ImagesLeftOut& leftOut, const QString& failure) {
    // The counts and the failure text change together under one signal, and the same values again
    // send nothing.
    if (leftOut_ == leftOut && failure_ == failure)
        return;
    leftOut_ = leftOut;
    failure_ = failure;
    emit leftOutChanged();
}

FileToolStage SimilarPhotosVM::fileToolStage() const {
    switch (stage_) {
    case Stage::landing: return FileToolStage::landing;
    case Stage::scanning: return FileToolStage::scanning;
    case Stage::results: return FileToolStage::results;
    case Stage::empty: return FileToolStage::empty;
    case Stage::failed: return FileToolStage::empty;  // holds nothing, as an empty one
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new stage is not handled.
    return FileToolStage::landing;
}

// Builds one sentence from the reasons that occurred and nothing when no photo was left out. One
// photo with too many scans and two damaged ones give "3 photos could not be compared: 1 with too
// many scans to decode safely, 2 damaged or of an unknown format."
QString similarLeftOutText(const TWScanService::Result::ImagesLeftOut& leftOut) {
    const qint64 total = leftOut.total();
    if (total == 0)
        return {};
    QStringList parts;
    auto add = [&](qint64 count, const char* why) {
        if (count > 0)
            parts << QString::number(count) + QLatin1Char(' ') + QLatin1String(why);
    };
    add(leftOut.tooMuchMemory, "too large to decode safely");
    add(leftOut.tooManyScans, "with too many scans to decode safely");
    add(leftOut.heifUnavailable, "in HEIF, which cannot be read without libheif");
    add(leftOut.decoderUnavailable, "unread, as the image decoder could not be loaded");
    add(leftOut.notDecoded, "damaged or of an unknown format");
    return QString::number(total) + (total == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos")) +
           QStringLiteral(" could not be compared: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

void SimilarPhotosVM::applyEmptyImages() {
    cachedImgs_.clear();
    comparable_.clear();
    folded_.clear();
    prebuiltGroups_.clear();
    groups_.clear();
    current_.reset();
    focusedURL_.reset();
    groupIndex_ = 0;
    fileIndex_ = 0;
    stage_ = Stage::empty;
    rebucketProgress_ = 1;
    emit groupsChanged();
    emit focusChanged();
    emit stageChanged();
    emit rebucketChanged();
}

// Takes over a finished pass on the main thread. The selection and the place come from what was
// captured when the pass began, then are fitted to the new list.
void SimilarPhotosVM::applyRebucketResult(PassResult result, const Captured& captured) {
    cachedImgs_ = std::move(result.images);
    comparable_ = std::move(result.comparable);
    inUse_ = std::move(result.inUse);
    folded_.clear();
    prebuiltGroups_ = std::move(result.groups);
    std::vector<PhotoGroup> list;
    // The ready list fits only if the level is still the one the pass started with. If the person
    // changed it meanwhile, the list is copied from the prebuilt levels, which keep their own for
    // later changes.
    if (result.shownLevel == level_) {
        list = std::move(result.shown);
    } else if (const auto it = prebuiltGroups_.find(level_); it != prebuiltGroups_.end()) {
        list = it->second;
    }

    // A choice survives only if its path is in a group of the level now shown and the file is not
    // in use; otherwise photos nobody can see there would stay chosen.
    QSet<PhotoNode> kept;
    if (!captured.sel.isEmpty()) {
        QSet<QByteArray> urls;
        for (const PhotoGroup& g : list)
            for (const PhotoNode& p : g.items)
                urls.insert(p.path);
        for (const PhotoNode& n : captured.sel)
            if (urls.contains(n.path) && !platform::FilesInUse::refusesChoice(inUseOf(n)))
                kept.insert(n);
    }
    sel_ = std::move(kept);

    // The group is looked for in three steps: the one holding the anchor, then the one sharing
    // most photos with the former group, then the first one if there was no former group. As
    // largestOverlap answers for each list that has groups, nothing is chosen only when the list
    // is empty.
    std::optional<PhotoGroup> chosen;
    if (captured.anchor)
        chosen = firstHolding(list, *captured.anchor);
    if (!chosen && captured.current)
        chosen = largestOverlap(list, *captured.current);
    if (!chosen && !captured.current && !list.empty())
        chosen = list.front();
    emit selectionChanged();
    applyGroups(std::move(list), chosen);
    rebucketProgress_ = 1;
    emit rebucketChanged();
}

// Publishes a level's list with its chosen group: the place the person was
// at, kept where it still exists.
void SimilarPhotosVM::applyGroups(std::vector<PhotoGroup> list, const std::optional<PhotoGroup>& chosen) {
    groups_ = std::move(list);
    current_ = chosen;
    currentAnchorURL_ = chosen ? firstURL(*chosen) : std::nullopt;
    if (chosen) {
        // A focused photo that is still in the group keeps both focus and index; otherwise both go
        // back to the group's first photo.
        if (!focusedURL_ || !chosen->contains(*focusedURL_)) {
            focusedURL_ = firstURL(*chosen);
            fileIndex_ = 0;
        }
        // Its place in the list shown; the same centre and count make the
        // same group (its id), found without copying the list.
        groupIndex_ = 0;
        const std::vector<std::size_t> order =
            visiblePhotoGroupOrder(groups_, query_, sortKey_, isAscending_, &folded_);
        for (std::size_t k = 0; k < order.size(); ++k) {
            const PhotoGroup& g = groups_[order[k]];
            if (g.center == chosen->center && g.items.size() == chosen->items.size()) {
                groupIndex_ = int(k);
                break;
            }
        }
    } else {
        focusedURL_.reset();
        groupIndex_ = 0;
        fileIndex_ = 0;
    }
    stage_ = groups_.empty() ? Stage::empty : Stage::results;
    emit groupsChanged();
    emit focusChanged();
    emit stageChanged();
}

// Switches between lists that the last pass already built, so no photo is compared again. The list
// is copied, because the prebuilt one is needed when the person comes back to this level.
void SimilarPhotosVM::setLevel(SimilarityLevel level) {
    if (level == level_)
        return;
    level_ = level;
    const auto it = prebuiltGroups_.find(level);
    groups_ = it != prebuiltGroups_.end() ? it->second : std::vector<PhotoGroup>();
    emit levelChanged();
    emit groupsChanged();
    reconcileSelection();
}

// The scan fills nine tenths of the bar and the grouping the last tenth. A finished scan with one
// of three levels done shows 0.9 + 0.1 / 3, about 0.93.
double SimilarPhotosVM::overallProgress() const {
    return std::min(1.0, 0.9 * clamped01(progress_.percentComplete) + 0.1 * clamped01(rebucketProgress_));
}

// Puts the page back to its start without touching the run number or the tasks, so a scan's own
// callback can use it. The query, the sort order and the level are kept.
void SimilarPhotosVM::publishResetState() {
    setLeftOut({}, QString());
    progress_ = {};
    rebucketProgress_ = 0;
    isRebucketing_ = false;
    stage_ = Stage::landing;
    groups_.clear();
    prebuiltGroups_.clear();
    current_.reset();
    sel_.clear();
    focusedURL_.reset();
    currentAnchorURL_.reset();
    groupIndex_ = 0;
    fileIndex_ = 0;
    emit progressChanged();
    emit rebucketChanged();
    emit stageChanged();
    emit groupsChanged();
    emit selectionChanged();
    emit focusChanged();
}

void SimilarPhotosVM::reset() {
    // Raised before the cancel request goes out: the cancelled scan's answer then belongs to an
    // old run and does not publish the reset state a second time.
    ++run_;
    cancelTasks();
    if (services_.requestCancelAll)
        services_.requestCancelAll();
    publishResetState();
}

// Unlike reset, this also brings the search, the sort order (largest first) and the active pane
// back to their start values, while it leaves the run number and the tasks alone.
void SimilarPhotosVM::startOverReset() {
    setLeftOut({}, QString());
    stage_ = Stage::landing;
    progress_ = {};
    groups_.clear();
    current_.reset();
    sel_.clear();
    query_.clear();
    sortKey_ = SortKey::size;
    isAscending_ = false;
    focusedURL_.reset();
    currentAnchorURL_.reset();
    groupIndex_ = 0;
    fileIndex_ = 0;
    activePane_ = Pane::left;
    emit stageChanged();
    emit progressChanged();
    emit groupsChanged();
    emit selectionChanged();
    emit queryChanged();
    emit sortChanged();
    emit focusChanged();
}

// ---- derived lists ------------------------------------------------------------------------

std::vector<PhotoGroup> SimilarPhotosVM::visibleGroups() const {
    // The cache is filled even from this const method, so repeated searches do not fold the same
    // names and paths again.
    return visiblePhotoGroups(groups_, query_, sortKey_, isAscending_, &folded_);
}

bool SimilarPhotosVM::groupOrder(const PhotoGroup& a, const PhotoGroup& b) const {
    return photoGroupOrder(a, b, sortKey_, isAscending_);
}

bool SimilarPhotosVM::itemOrder(const PhotoNode& a, const PhotoNode& b) const {
    return photoItemOrder(a, b, sortKey_, isAscending_);
}

// This is the order that fileIndex_ counts in for photoStep and photoToggle, as opposed to the
// joining order of group.items. Photos that compare equal keep their joining order.
std::vector<PhotoNode> SimilarPhotosVM::orderedItems(const PhotoGroup& group) const {
    std::vector<PhotoNode> out(group.items.begin(), group.items.end());
    std::stable_sort(out.begin(), out.end(), [this](const PhotoNode& a, const PhotoNode& b) { return itemOrder(a, b); });
    return out;
}

// Falls back to the first visible group, so the page has something to show before a group has been
// picked.
std::optional<PhotoGroup> SimilarPhotosVM::shownGroup() const {
    if (current_)
        return current_;
    const std::vector<PhotoGroup> visible = visibleGroups();
    if (visible.empty())
        return std::nullopt;
    return visible.front();
}

// Prefers the focused photo if it belongs to this group, then the first chosen one in joining
// order, then the group's first photo.
std::optional<QByteArray> SimilarPhotosVM::previewURL(const std::optional<PhotoGroup>& group) const {
    if (!group)
        return std::nullopt;
    if (focusedURL_ && group->contains(*focusedURL_))
        return focusedURL_;
    if (group->items.empty())
        return std::nullopt;
    for (const PhotoNode& p : group->items)
        if (sel_.contains(p))
            return p.path;
    return group->items.front().path;
}

qint64 SimilarPhotosVM::selectedBytes() const {
    // Adds up over the shown level's groups, including those the search hides; a chosen photo that
    // is in none of them adds nothing.
    qint64 total = 0;
    for (const PhotoGroup& g : groups_)
        for (const PhotoNode& p : g.items)
            if (sel_.contains(p))
                total += p.size;
    return total;
}

int SimilarPhotosVM::selectedCountIn(const PhotoGroup& group) const {
    return int(std::count_if(group.items.begin(), group.items.end(), [this](const PhotoNode& p) { return sel_.contains(p); }));
}

// ---- place in the results -----------------------------------------------------------------

void SimilarPhotosVM::selectGroup(const PhotoGroup& group, std::optional<int> index) {
    current_ = group;
    currentAnchorURL_ = firstURL(group);
    // A caller that knows the place passes it and spares the filtering and sorting of the whole
    // list.
    groupIndex_ = index ? *index : positionOfId(visibleGroups(), group.id());
    fileIndex_ = 0;
    if (!group.items.empty())
        focusedURL_ = group.items.front().path;
    activePane_ = Pane::left;
    emit focusChanged();
}

// Finds the person's place again after the visible list changed, by anchor first and by shared
// photos second.
void SimilarPhotosVM::reconcileSelection() {
    const std::vector<PhotoGroup> visible = visibleGroups();
    if (visible.empty()) {
        // The anchor is left in place, so once the search shows groups again the former one can be
        // found.
        current_.reset();
        focusedURL_.reset();
        emit focusChanged();
        // Groups that exist but are hidden by the search still count as results; only a level
        // without groups is empty.
        setStage(groups_.empty() ? Stage::empty : Stage::results);
        return;
    }
    std::optional<PhotoGroup> target;
    if (currentAnchorURL_)
        target = firstHolding(visible, *currentAnchorURL_);
    if (!target && current_)
        target = largestOverlap(visible, *current_);
    // Reached only when there is no current group, because largestOverlap finds one in each list
    // that is not empty.
    if (!target) {
        current_ = visible.front();
        groupIndex_ = 0;
        focusedURL_ = firstURL(visible.front());
        fileIndex_ = 0;
    } else {
        current_ = target;
        groupIndex_ = positionOfId(visible, target->id());
        // If no photo has the focus, as after ignoring the focused one, it stays that way and
        // previewURL picks the photo to show.
        if (focusedURL_ && !target->contains(*focusedURL_)) {
            focusedURL_ = firstURL(*target);
            fileIndex_ = 0;
        }
    }
    emit focusChanged();
    setStage(Stage::results);
}

bool SimilarPhotosVM::groupStep(int delta) {
    const std::vector<PhotoGroup> visible = visibleGroups();
    if (visible.empty())
        return false;
    const int count = int(visible.size());
    // Only the sign of delta matters: the step is one group whatever its size, and the list does
    // not wrap round at its ends.
    if ((delta < 0 && groupIndex_ <= 0) || (delta > 0 && groupIndex_ >= count - 1))
        return false;
    const int next = groupIndex_ + (delta < 0 ? -1 : 1);
    // Needed besides the test above, because 0 steps forward like a positive delta without being
    // caught there, and groupIndex_ may lie past a list that has become shorter. With 3 groups and
    // index 2, a delta of 0 gives 3 and is refused.
    if (next < 0 || next >= count)
        return false;
    selectGroup(visible[size_t(next)], next);
    return true;
}

// Steps like groupStep, but through the sorted photos of the shown group, and moves the focus
// along with the index.
bool SimilarPhotosVM::photoStep(int delta) {
    const std::optional<PhotoGroup> g = shownGroup();
    const std::vector<PhotoNode> order = g ? orderedItems(*g) : std::vector<PhotoNode>();
    const int count = int(order.size());
    if (count == 0)
        return false;
    if ((delta < 0 && fileIndex_ < 1) || (delta > 0 && fileIndex_ >= count - 1))
        return false;
    const int next = fileIndex_ + (delta < 0 ? -1 : 1);
    if (next < 0 || next >= count)
        return false;
    fileIndex_ = next;
    focusedURL_ = order[size_t(next)].path;
    emit focusChanged();
    return true;
}

// The answer says that there was a photo at fileIndex_, not that its choice changed: setSelected
// may refuse one that is in use, and the focus moves to it all the same.
bool SimilarPhotosVM::photoToggle() {
    const std::optional<PhotoGroup> g = shownGroup();
    const std::vector<PhotoNode> order = g ? orderedItems(*g) : std::vector<PhotoNode>();
    if (fileIndex_ < 0 || fileIndex_ >= int(order.size()))
        return false;
    const PhotoNode& photo = order[size_t(fileIndex_)];
    setSelected(photo, !sel_.contains(photo));
    setFocusedURL(photo.path);
    return true;
}

void SimilarPhotosVM::photoClick(const QByteArray& url, int position) {
    activePane_ = Pane::right;
    focusedURL_ = url;
    // Taken as given, so it has to be a position in the order of orderedItems, from which
    // photoStep then goes on.
    fileIndex_ = position;
    emit focusChanged();
}

// ---- ignoring and deletion ----------------------------------------------------------------

QByteArray SimilarPhotosVM::comparableOf(const QByteArray& path) const {
    // The pass has already resolved its photos, so this is normally a lookup; a path it did not
    // see is resolved through the file system.
    const auto it = comparable_.constFind(path);
    return it != comparable_.cend() ? *it : comparablePhotoPath(path);
}

// Gives each level's lists without the named photos, which must be given as comparable paths. A
// group keeps its centre hash even if the centre photo itself is gone, and the next photo that
// joined then stands first.
LevelGroups SimilarPhotosVM::rebuiltWithout(const QSet<QByteArray>& paths) const {
    LevelGroups out;
    for (const auto& [level, list] : prebuiltGroups_) {
        std::vector<PhotoGroup> next;
        next.reserve(list.size());
        for (const PhotoGroup& g : list) {
            PhotoGroup kept{g.center, {}};
            for (const PhotoNode& p : g.items)
                if (!paths.contains(comparableOf(p.path)))
                    kept.items.push_back(p);
            // One photo alone is similar to nothing, so a group of three that loses two
            // disappears.
            if (kept.items.size() >= 2)
                next.push_back(std::move(kept));
        }
        // Totals shrink with the photos, so the order has to be made again: a group of 6 + 3 + 2 =
        // 11 that loses the 3 falls to 8 and goes behind one of 10.
        sortGroupsBySizeDescending(next);
        out[level] = std::move(next);
    }
    return out;
}

namespace {

// The ignore list holds text: a path that does not survive the trip is not
// stored (a mangled entry could name another file).
void addIgnoreEntry(const QByteArray& path) {
    if (platform::Paths::survivesText(path))
        ignorelists::addToIgnoreList(SimilarPhotosVM::ignoreKey(), QFile::decodeName(path));
}

}  // namespace

void SimilarPhotosVM::ignoreItem(const PhotoNode& photo) {
    const QByteArray comparable = comparableOf(photo.path);
    // Even if the path cannot be stored as text, the photo still leaves the lists below; it is
    // then ignored only until the next scan.
    addIgnoreEntry(comparable);
    if (sel_.remove(photo))
        emit selectionChanged();
    if (focusedURL_ == photo.path)
        focusedURL_.reset();
    // Taken out of all the levels at once, so it does not come back when the level is changed.
    prebuiltGroups_ = rebuiltWithout({comparable});
    const auto it = prebuiltGroups_.find(level_);
    groups_ = it != prebuiltGroups_.end() ? it->second : std::vector<PhotoGroup>();
    emit groupsChanged();
    reconcileSelection();
}

void SimilarPhotosVM::ignoreGroup(const PhotoGroup& group) {
    bool unchecked = false;
    for (const PhotoNode& p : group.items) {
        addIgnoreEntry(comparableOf(p.path));
        // The |= calls remove for each photo; a short-circuiting || would stop at the first chosen
        // one and leave the others chosen.
        unchecked |= sel_.remove(p);
    }
    if (unchecked)
        emit selectionChanged();
    if (focusedURL_ && group.contains(*focusedURL_))
        focusedURL_.reset();
    // Matched by centre hash, so the group around the same centre goes from the other levels too.
    // Within a level no two groups built by a pass share a centre, since an equal hash lies at
    // distance 0 and joins. The remaining totals do not change, so no new sort is needed.
    for (auto& [level, list] : prebuiltGroups_)
        list.erase(std::remove_if(list.begin(), list.end(), [&](const PhotoGroup& g) { return g.center == group.center; }),
                   list.end());
    const auto it = prebuiltGroups_.find(level_);
    groups_ = it != prebuiltGroups_.end() ? it->second : std::vector<PhotoGroup>();
    emit groupsChanged();
    reconcileSelection();
}

void SimilarPhotosVM::handleDeleted(const QList<QByteArray>& urls) {
    if (urls.isEmpty())
        return;
    // Both sides are compared in their comparable form, so a deleted path that is spelled
    // differently, for example through a link, still finds its photo.
    QSet<QByteArray> deleted;
    for (const QByteArray& u : urls)
        deleted.insert(comparableOf(u));
    auto isDeleted = [&](const QByteArray& path) { return deleted.contains(comparableOf(path)); };

    QSet<PhotoNode> kept;
    for (const PhotoNode& n : sel_)
        if (!isDeleted(n.path))
            kept.insert(n);
    if (kept.size() != sel_.size()) {
        sel_ = std::move(kept);
        emit selectionChanged();
    }

    // The place is held by the focused photo if it survived, otherwise by the first survivor of
    // the current group. If the whole group is gone there is no anchor, and largestOverlap chooses
    // below.
    std::optional<QByteArray> anchor;
    if (focusedURL_ && !isDeleted(*focusedURL_)) {
        anchor = focusedURL_;
    } else if (current_) {
        for (const PhotoNode& p : current_->items)
            if (!isDeleted(p.path)) {
                anchor = p.path;
                break;
            }
    }

    prebuiltGroups_ = rebuiltWithout(deleted);
    const auto it = prebuiltGroups_.find(level_);
    std::vector<PhotoGroup> list = it != prebuiltGroups_.end() ? it->second : std::vector<PhotoGroup>();
    std::optional<PhotoGroup> chosen;
    if (anchor)
        chosen = firstHolding(list, *anchor);
    if (!chosen && current_)
        chosen = largestOverlap(list, *current_);
    if (!chosen && !current_ && !list.empty())
        chosen = list.front();
    applyGroups(std::move(list), chosen);

    // The engine gets the paths as they were reported, not their comparable form.
    if (services_.markDeleted)
        services_.markDeleted(std::vector<QByteArray>(urls.begin(), urls.end()));
}

QList<DeletionSheetViewModel::DeletionItemInit> similarDeletionItems(const QSet<PhotoNode>& chosen) {
    // A QSet has no fixed order, so the items are sorted by path to give the same list for the
    // same choice. The pointers refer to elements of `chosen`, which stays unchanged while they
    // are used.
    std::vector<const PhotoNode*> ordered;
    ordered.reserve(size_t(chosen.size()));
    for (const PhotoNode& n : chosen)
        ordered.push_back(&n);
    std::sort(ordered.begin(), ordered.end(), [](const PhotoNode* a, const PhotoNode* b) { return a->path < b->path; });
    QList<DeletionSheetViewModel::DeletionItemInit> items;
    items.reserve(qsizetype(ordered.size()));
    for (const PhotoNode* n : ordered) {
        // A photo is removed only while it is still the file that was
        // compared: one edited or saved anew since is another picture.
        ItemRemoval::Seen seen;
        // What the scan saw is handed on for the later comparison: identity only with both device
        // and inode, and the time in whole seconds.
        if (n->dev && n->inode)
            seen.identity = std::pair<quint64, quint64>(quint64(*n->dev), quint64(*n->inode));
        seen.size = n->size;
        if (n->mtime)
            seen.mtimeSeconds = n->mtime->toSecsSinceEpoch();
        items.append({FileURL::fromPath(n->path), QFile::decodeName(n->name()), QFile::decodeName(n->path), n->size, seen});
    }
    return items;
}

// The owner becomes the Qt parent and deletes the model with itself.
QObject* makeSimilarPhotosVM(QObject* owner) { return new SimilarPhotosVM(SimilarPhotosServices::standard(), owner); }
