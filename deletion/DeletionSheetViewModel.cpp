#include "deletion/DeletionSheetViewModel.h"

#include "deletion/DeletionHistory.h"
#include "deletion/SerialWorker.h"
#include "platform/DetachedJobs.h"
#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/WorkPool.h"
#include "platform/Workspace.h"
#include "ui/Helpers.h"
#include "ui/Sound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <utility>
#include <vector>
#include <sys/stat.h>

// The list as the model keeps it, made from the page's items.
struct DeletionSheetViewModel::Prepared {
    QList<Item> items;
    QHash<QUuid, int> indexes;
    Tally tally;
    QHash<QUuid, QByteArray> reviewPaths;
    std::vector<SortKey> keys;
    QList<int> order;
    // The items' ids and review paths, in list order.
    RunList listed;
};

// The removed items of a run, and their paths, in list order.
struct DeletionSheetViewModel::DoneList {
    QList<Item> items;
    QList<QByteArray> paths;
};

// The icon facts the review read, and whether each item is in use, in list order.
struct DeletionSheetViewModel::ReviewIcons {
    std::vector<QUuid> ids;
    std::vector<ui::WorkspaceIconFacts> facts;
    std::vector<platform::FilesInUse::Use> uses;
};

// The sizes the review read measured, and the display order with them.
struct DeletionSheetViewModel::MeasuredSizes {
    struct Size {
        int index;
        QUuid id;
        qint64 size;
    };
    std::vector<Size> sizes;
    QList<int> order;
    // On the GUI thread: how many have landed, and whether any changed an item.
    size_t landed = 0;
    bool any = false;
};

struct DeletionSheetViewModel::Shared {
    std::mutex mutex;
    // The kind and folder each item had when the sheet was made: what was
    // reviewed.
    QHash<QUuid, ItemRemoval::Reviewed> kinds;
    // The result of the removal that ran last, by its index in the run.
    int resultIndex = -1;
    ItemRemoval::Outcome result;
    // Raised by a cancel: a folder being emptied stops between two entries.
    std::atomic<bool> stop{false};
    // Raised by a cancel or the quit: a long run starts no further item.
    std::atomic<bool> halt{false};
    // A long run's results not yet published, the item it is removing now,
    // whether it has ended, and whether a call to publish them is on its way.
    struct RunResult {
        int index = -1;
        ItemRemoval::Outcome outcome;
    };
    std::vector<RunResult> results;
    int current = -1;
    bool ended = false;
    bool drainPosted = false;
    // The GUI thread's own: results taken but not yet published (a turn
    // publishes what fits a frame), with the current item and the end as
    // last seen.
    std::deque<RunResult> taken;
    int takenCurrent = -1;
    bool takenEnded = false;
    // Raised when the model goes: the review read and its measurements end.
    platform::CancelToken measuring;
    // A list made on the worker, until the model takes it; closed: the model
    // is gone and takes nothing.
    std::unique_ptr<Prepared> arriving;
    bool closed = false;
    // A run's list made on the worker, until the model takes it.
    std::unique_ptr<Prepared> runList;
    // The files held for writing as read lately, on the worker alone: a
    // reading of /proc costs milliseconds, so one serves the items of a
    // review or a run for a second (a download started since still has
    // its name, and a file written since has changed).
    struct InUseReading {
        std::optional<platform::FilesInUse> files;
        std::chrono::steady_clock::time_point at;
        const platform::FilesInUse& now() {
            const auto time = std::chrono::steady_clock::now();
            if (!files || time - at > std::chrono::seconds(1)) {
                files = platform::FilesInUse::read();
                at = time;
            }
            return *files;
        }
    } inUse;
};

namespace {

// The path an item is compared and removed by: "." segments, repeated "/"
// and a trailing "/" dropped as text, ".." kept (only the kernel resolves
// it, after the links before it). A link given with a trailing "/" is thus
// the link itself.
QByteArray reviewPath(const QByteArray& path) {
    if (path.isEmpty())
        return path;
    const bool absolute = path.startsWith('/');
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    }
    const QByteArray joined = parts.join('/');
    if (absolute)
        return '/' + joined;
    return joined.isEmpty() ? QByteArrayLiteral(".") : joined;
}

// The nearest folder (or the item) whose path survives the trip to text and
// back, so the file manager is never sent a mangled path.
QString revealablePath(const QByteArray& path) {
    QByteArray p = path;
    while (!p.isEmpty()) {
        const QString text = QFile::decodeName(p);
        if (QFile::encodeName(text) == p)
            return text;
        const qsizetype slash = p.lastIndexOf('/');
        p = slash <= 0 ? QByteArrayLiteral("/") : p.left(slash);
        if (p == "/")
            return QStringLiteral("/");
    }
    return QString();
}

// The size of an item whose module did not know it, measured as the pages
// measure: a folder by the disk-usage tool (by a walk when that gives no
// value), anything else by the bytes allocated to it; a link is its own size.
// The tool's answer is worked out here without starting it where that is
// sure to be the same: a hundred thousand unmeasured bundles took a child
// process each, and every removal waited behind them.
qint64 measuredSize(const QByteArray& path, ItemRemoval::Kind kind, const platform::CancelToken& cancel) {
    if (kind != ItemRemoval::Kind::folder)
        return platform::allocatedFileSize(path);
    if (const std::optional<qint64> same = folderSizeInProcess(path, cancel))
        return *same;
    if (const std::optional<qint64> du = folderSizeWithDu(path, kFolderSizeDuDeadlineSeconds, cancel))
        return *du;
    return cancel.isCancelled() ? 0 : folderSizeByEnumeration(path, &cancel);
}

}  // namespace

// What the review read works through, in list order.
struct DeletionSheetViewModel::ReviewInput {
    QList<QPair<QUuid, QByteArray>> toReview;
    QHash<QUuid, ItemRemoval::Seen> seenByModule;
    struct ToMeasure {
        int index;
        QUuid id;
        QByteArray path;
    };
    std::vector<ToMeasure> toMeasure;
    // The list's keys, when sizes are to be measured: the order is made
    // again with them on the worker.
    std::vector<SortKey> keys;
};

std::shared_ptr<DeletionSheetViewModel> DeletionSheetViewModel::own(DeletionSheetViewModel* model) {
    // Deleted on a later turn of the event loop, never inside one of its own
    // calls or signals.
    std::shared_ptr<DeletionSheetViewModel> vm(model, [](DeletionSheetViewModel* p) {
        if (QCoreApplication::instance())
            p->deleteLater();
        else
            delete p;
    });
    vm->self_ = vm;
    return vm;
}

std::shared_ptr<DeletionSheetViewModel> DeletionSheetViewModel::create(BarModule module,
                                                                       const QList<DeletionItemInit>& items,
                                                                       bool permanent) {
    auto* vm = new DeletionSheetViewModel(module, permanent);
    Prepared list;
    auto review = std::make_shared<ReviewInput>();
    prepare(items, list, *review);
    vm->adopt(std::move(list));
    // What each item is now, read off the GUI thread: the kind the removal
    // will expect.
    // The job reaches the model only through a guard made here, on the GUI
    // thread: a model closed while a read hangs is gone when it answers.
    vm->worker_->post([self = QPointer<DeletionSheetViewModel>(vm), shared = vm->shared_, review] {
        reviewOnWorker(self, shared, *review);
    });
    return own(vm);
}

std::shared_ptr<DeletionSheetViewModel> DeletionSheetViewModel::createOnWorker(BarModule module,
                                                                               QList<DeletionItemInit> items,
                                                                               bool permanent) {
    return createOnWorker(
        module, [items = std::move(items)]() mutable { return std::move(items); }, permanent);
}

std::shared_ptr<DeletionSheetViewModel> DeletionSheetViewModel::createOnWorker(
    BarModule module, std::function<QList<DeletionItemInit>()> makeItems, bool permanent) {
    auto* vm = new DeletionSheetViewModel(module, permanent);
    vm->listReady_ = false;
    vm->worker_->post([self = QPointer<DeletionSheetViewModel>(vm), shared = vm->shared_,
                       makeItems = std::move(makeItems)]() mutable {
        QList<DeletionItemInit> items = makeItems();
        makeItems = nullptr;  // what the page handed over goes here, off the GUI thread
        auto list = std::make_unique<Prepared>();
        ReviewInput review;
        prepare(items, *list, review);
        items = {};
        bool closed = false;
        {
            std::lock_guard lock(shared->mutex);
            closed = shared->closed;
            if (!closed)
                shared->arriving = std::move(list);
        }
        // A model closed meanwhile never takes it: it is freed here, off the
        // GUI thread, and nothing is read for it.
        if (closed)
            return;
        platform::MainThread::post(nullptr, [self] {
            if (self)
                self->takeArrivedList();
        });
        // Posted after the list, so the list is in when the answers come.
        reviewOnWorker(self, shared, review);
    });
    return own(vm);
}

DeletionSheetViewModel::DeletionSheetViewModel(BarModule module, bool permanent)
    : id_(QUuid::createUuid()),
      module_(module),
      permanentlyDelete_(module == BarModule::trash ? true : permanent),
      shared_(std::make_shared<Shared>()),
      worker_(std::make_unique<SerialWorker>()),
      checker_(std::make_unique<SerialWorker>()) {}

void DeletionSheetViewModel::prepare(const QList<DeletionItemInit>& inits, Prepared& list, ReviewInput& review) {
    const QUuid idBase = QUuid::createUuid();
    QSet<QByteArray> seen;
    seen.reserve(inits.size());
    list.items.reserve(inits.size());
    list.indexes.reserve(inits.size());
    list.reviewPaths.reserve(inits.size());
    review.toReview.reserve(inits.size());
    for (const DeletionItemInit& init : inits) {
        const QByteArray path = reviewPath(init.url.path());
        if (seen.contains(path))
            continue;  // the same item twice: the first entry is kept
        seen.insert(path);
        Item item;
        // Unique within the sheet from one random base: a random id per item
        // costs a call into the kernel each.
        item.id = idBase;
        item.id.data1 ^= static_cast<uint>(list.items.size());
        item.url = init.url;
        item.name = init.name;
        item.path = init.path;
        item.size = init.sizeToMeasure ? 0 : init.size;
        item.sizeKnown = !init.sizeToMeasure;
        list.indexes.insert(item.id, static_cast<int>(list.items.size()));
        tallyInto(list.tally, item, +1);
        list.keys.push_back({item.size, item.state});
        if (init.sizeToMeasure)
            review.toMeasure.push_back({static_cast<int>(list.items.size()), item.id, path});
        list.reviewPaths.insert(item.id, path);
        review.toReview.append({item.id, path});
        if (init.seen)
            review.seenByModule.insert(item.id, *init.seen);
        list.items.append(std::move(item));
    }
    list.order = orderOf(list.keys, false);
    list.listed = review.toReview;  // shared, not copied
    if (!review.toMeasure.empty())
        review.keys = list.keys;
}

QList<int> DeletionSheetViewModel::orderOf(const std::vector<SortKey>& keys, bool finished) {
    auto rank = [](ItemState s) {
        // Failed lead and done trail; pending and deleting count as equal.
        return s == ItemState::failed ? 0 : s == ItemState::done ? 2 : 1;
    };
    // The position breaks ties, so the order is the stable one.
    struct Key {
        int rank;
        int index;
        qint64 size;
    };
    std::vector<Key> sorted;
    sorted.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        sorted.push_back({finished ? rank(keys[i].state) : 0, static_cast<int>(i), keys[i].size});
    std::sort(sorted.begin(), sorted.end(), [](const Key& x, const Key& y) {
        if (x.rank != y.rank)
            return x.rank < y.rank;
        if (x.size != y.size)
            return x.size > y.size;
        return x.index < y.index;
    });
    QList<int> order;
    order.reserve(static_cast<qsizetype>(sorted.size()));
    for (const Key& k : sorted)
        order.append(k.index);
    return order;
}

void DeletionSheetViewModel::adopt(Prepared&& list) {
    itemsTouched();
    items_ = std::move(list.items);
    indexes_ = std::move(list.indexes);
    tally_ = list.tally;
    reviewPaths_ = std::move(list.reviewPaths);
    keys_ = std::move(list.keys);
    order_ = std::move(list.order);
    dropPendingOrder();
    listed_ = std::move(list.listed);
}

void DeletionSheetViewModel::takeArrivedList() {
    std::unique_ptr<Prepared> list;
    {
        std::lock_guard lock(shared_->mutex);
        list = std::move(shared_->arriving);
    }
    if (!list || listReady_)
        return;
    adopt(std::move(*list));
    listReady_ = true;
    emit itemsReset();
    emit flagsChanged();
    emit listReady();
}

void DeletionSheetViewModel::reviewOnWorker(const QPointer<DeletionSheetViewModel>& self,
                                            const std::shared_ptr<Shared>& shared, const ReviewInput& review) {
    // The icons are drawn once the facts are in: what their first drawing
    // loads, it loads here.
    ui::prepareIconDrawing();
    QHash<QUuid, ItemRemoval::Reviewed> kinds;
    kinds.reserve(review.toReview.size());
    auto icons = std::make_shared<ReviewIcons>();
    icons->ids.reserve(review.toReview.size());
    icons->facts.reserve(review.toReview.size());
    icons->uses.reserve(review.toReview.size());
    for (const auto& [id, path] : review.toReview) {
        // A closed sheet's review stops at the next item: a long one would
        // otherwise run on past the quit's wait into the statics it uses.
        if (shared->measuring.isCancelled())
            return;
        ItemRemoval::Reviewed reviewed = ItemRemoval::review(path);
        if (const auto it = review.seenByModule.constFind(id); it != review.seenByModule.cend())
            reviewed.seen = *it;
        kinds.insert(id, reviewed);
        // A folder that holds a file in use is marked, not kept out: its
        // removal leaves that file in place.
        icons->uses.push_back(reviewed.kind == ItemRemoval::Kind::file     ? shared->inUse.now().useOf(path)
                              : reviewed.kind == ItemRemoval::Kind::folder ? shared->inUse.now().useOfFolder(path)
                                                                           : platform::FilesInUse::Use::none);
        // The sheet's rows draw their icons from these: a name that is
        // not text gets the icon of a missing item, as the rows did.
        const QString text = QFile::decodeName(path);
        icons->ids.push_back(id);
        icons->facts.push_back(ui::workspaceIconFacts(QFile::encodeName(text) == path ? text : QString()));
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->kinds = kinds;
    }
    platform::MainThread::post(nullptr, [self, icons = std::move(icons)] {
        if (self)
            self->applyReview(icons, 0);
    });
    if (review.toMeasure.empty())
        return;
    // On the same worker, so every size is known before any removal
    // starts: "freed" and the history count what was there.
    auto measured = std::make_shared<MeasuredSizes>();
    measured->sizes.reserve(review.toMeasure.size());
    std::vector<SortKey> keys = review.keys;
    for (const auto& m : review.toMeasure) {
        if (shared->measuring.isCancelled())
            return;
        const qint64 size = measuredSize(m.path, kinds.value(m.id).kind, shared->measuring);
        measured->sizes.push_back({m.index, m.id, size});
        if (m.index >= 0 && m.index < static_cast<int>(keys.size()))
            keys[m.index].size = size;
    }
    // The order with these sizes, made here rather than on the GUI thread.
    measured->order = orderOf(keys, false);
    platform::MainThread::post(nullptr, [self, measured = std::move(measured)] {
        if (self)
            self->applyMeasuredSizes(measured);
    });
}

void DeletionSheetViewModel::applyReview(const std::shared_ptr<ReviewIcons>& icons, qsizetype from) {
    if (listAway_) {
        heldWrites_.push_back([this, icons, from] { applyReview(icons, from); });
        return;
    }
    // In slices, each well under a frame: a long list's facts are written
    // into items spread over many megabytes.
    constexpr qsizetype kSlice = 8192;
    const qsizetype count = static_cast<qsizetype>(icons->ids.size());
    const qsizetype to = std::min(count, from + kSlice);
    // In list order: while the list is as it was made, the answer at each
    // position is that item's; a run may have kept only some of them since.
    const bool sameList = count == items_.size();
    bool inUseMarked = false;
    itemsTouched();
    for (qsizetype i = from; i < to; ++i) {
        const QUuid& id = icons->ids[i];
        const int at = sameList && items_.at(i).id == id ? static_cast<int>(i) : indexOf(id);
        if (at < 0)
            continue;
        items_[at].iconFacts = std::move(icons->facts[i]);
        if (const platform::FilesInUse::Use use = icons->uses[i]; use != platform::FilesInUse::Use::none) {
            // Kept out of the selection while there is one to make; a run
            // already under way refuses it by itself. A download left
            // behind is only told.
            const bool deselect = phase_ == Phase::review && platform::FilesInUse::refusesChoice(use);
            change(at, [&](Item& item) {
                item.inUse = use;
                if (deselect)
                    item.selected = false;
            });
            inUseMarked = true;
        }
    }
    if (inUseMarked)
        emit itemsChanged();
    if (to < count) {
        platform::MainThread::post(this, [this, icons, to] { applyReview(icons, to); });
        return;
    }
    reviewRead_ = true;
    emit reviewRead();
    // Sizes measured while the facts went in follow them, as they would
    // have on a short list.
    if (const std::shared_ptr<MeasuredSizes> measured = std::move(measuredEarly_))
        applyMeasuredSizes(measured);
}

void DeletionSheetViewModel::applyMeasuredSizes(const std::shared_ptr<MeasuredSizes>& measured) {
    if (listAway_) {
        heldWrites_.push_back([this, measured] { applyMeasuredSizes(measured); });
        return;
    }
    if (!reviewRead_) {
        measuredEarly_ = measured;
        return;
    }
    sizesLanding_ = measured;
    landSizes(measured, 0, false);
}

void DeletionSheetViewModel::landSizes(const std::shared_ptr<MeasuredSizes>& measured, size_t from, bool all) {
    if (sizesLanding_ != measured || measured->landed != from)
        return;  // landed already, all at once
    if (listAway_) {
        // A run's list is being made from the items as they are: the rest
        // lands in it once it is in.
        heldWrites_.push_back([this, measured, from] { landSizes(measured, from, false); });
        return;
    }
    // In slices, each well under a frame: 100,000 sizes written into items
    // spread over many megabytes took more than one. The totals show "…"
    // until the last slice is in.
    constexpr size_t kSlice = 16384;
    const size_t count = measured->sizes.size();
    const size_t to = all ? count : std::min(count, from + kSlice);
    for (size_t k = from; k < to; ++k) {
        const MeasuredSizes::Size& m = measured->sizes[k];
        const int at = m.index < items_.size() && items_.at(m.index).id == m.id ? m.index : indexOf(m.id);
        if (at < 0 || items_.at(at).sizeKnown)
            continue;
        change(at, [&](Item& i) {
            i.size = m.size;
            i.sizeKnown = true;
        });
        measured->any = true;
    }
    measured->landed = to;
    if (to < count) {
        platform::MainThread::post(this, [this, measured, to] { landSizes(measured, to, false); });
        return;
    }
    sizesLanding_.reset();
    // The worker's order holds while the list is the one it was made for
    // and every size it used went in: a run that keeps every item keeps the
    // list, and until the run ends the order does not depend on the items'
    // states. Otherwise it is made again.
    if (phase_ != Phase::finished && measured->order.size() == items_.size() &&
        std::all_of(measured->sizes.cbegin(), measured->sizes.cend(), [&](const MeasuredSizes::Size& m) {
            return m.index >= 0 && m.index < static_cast<int>(keys_.size()) && keys_[m.index].size == m.size;
        })) {
        dropPendingOrder();
        order_ = std::move(measured->order);
    } else if (measured->any) {
        reorder();
    }
    if (measured->any)
        emit itemsChanged();
    emit sizesMeasured();
}

// A job still running (a read held by a slow volume) is not waited for: it
// ends on its own thread with the shared state it holds.
DeletionSheetViewModel::~DeletionSheetViewModel() {
    shared_->measuring.cancel();
    std::unique_ptr<Prepared> arriving;
    std::unique_ptr<Prepared> runList;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        arriving = std::move(shared_->arriving);
        runList = std::move(shared_->runList);
    }
    // A long list goes on another thread: freeing it would hold the screen.
    if (arriving || runList || items_.size() > kListOnWorkerItems ||
        (done_ && done_->items.size() > kListOnWorkerItems))
        platform::runDetached([arriving = std::shared_ptr<Prepared>(std::move(arriving)),
                               runList = std::shared_ptr<Prepared>(std::move(runList)), items = std::move(items_),
                               done = std::move(done_), listed = std::move(listed_),
                               indexes = std::move(indexes_), paths = std::move(reviewPaths_),
                               acted = std::move(actedPaths_), keys = std::move(keys_), order = std::move(order_)] {});
}

void DeletionSheetViewModel::reorder() {
    const bool finished = phase_ == Phase::finished;
    if (items_.size() <= kListOnWorkerItems) {
        dropPendingOrder();
        order_ = orderOf(keys_, finished);
        return;
    }
    // Sorting 100,000 keys holds the screen for 10 ms and more on a busy
    // machine. The keys are copied (1.6 MB), not the items.
    orderPending_ = true;
    ordering_.run<QList<int>>(
        this, ordering_.next(), [](std::function<void()> task) { platform::workPool()->start(std::move(task)); },
        [keys = keys_, finished] { return orderOf(keys, finished); },
        [this](QList<int> order) {
            orderPending_ = false;
            order_ = std::move(order);
            emit itemsChanged();
        });
}

int DeletionSheetViewModel::indexOf(const QUuid& id) const { return indexes_.value(id, -1); }

void DeletionSheetViewModel::setState(int index, ItemState state) {
    if (index < 0 || index >= items_.size())
        return;
    change(index, [state](Item& i) { i.state = state; });
    emit itemChanged(index);
}

void DeletionSheetViewModel::setResult(int index, const ItemRemoval::Outcome& outcome) {
    // Removed for good, an item counts what the volume got back; moved to
    // the Trash, its size.
    const bool freedCounted = outcome.done && permanentlyDelete_;
    change(index, [&](Item& item) {
        item.failureReason = outcome.done ? QString() : outcome.error;
        item.failedInUse = !outcome.done && outcome.inUse;
        item.freedCounted = freedCounted;
        item.freedBytes = !outcome.done || freedCounted ? outcome.freedBytes : 0;
        item.state = outcome.done ? ItemState::done : ItemState::failed;
    });
    emit itemChanged(index);
}

void DeletionSheetViewModel::tallyInto(Tally& tally, const Item& item, int sign) {
    auto add = [&](Group& g, bool freed = false) {
        g.count += sign;
        if (freed)
            g.bytes += sign * item.freedBytes;
        else if (item.sizeKnown)
            g.bytes += sign * item.size;
        else
            g.unknown += sign;
    };
    add(tally.all);
    if (item.selected)
        add(tally.selected);
    if (item.state == ItemState::done) {
        add(tally.done, item.freedCounted);
    } else if (item.state == ItemState::failed) {
        tally.failed += sign;
        if (item.goneElsewhere)
            tally.goneElsewhere += sign;
        tally.partlyFreed += sign * item.freedBytes;
    } else if (item.state == ItemState::deleting) {
        tally.deleting += sign;
    }
}

void DeletionSheetViewModel::retally() {
    tally_ = Tally();
    indexes_.clear();
    indexes_.reserve(items_.size());
    keys_.clear();
    keys_.reserve(items_.size());
    for (int i = 0; i < items_.size(); ++i) {
        indexes_.insert(items_.at(i).id, i);
        tally(items_.at(i), +1);
        keys_.push_back({items_.at(i).size, items_.at(i).state});
    }
}

const DeletionSheetViewModel::Group& DeletionSheetViewModel::countedGroup() const {
    switch (phase_) {
    case Phase::review:
        return tally_.selected;
    case Phase::removing:
        return tally_.all;
    case Phase::finished:
        break;
    }
    return tally_.done;
}

void DeletionSheetViewModel::setPermanentlyDelete(bool permanently) {
    if (phase_ != Phase::review || module_ == BarModule::trash || permanently == permanentlyDelete_)
        return;
    permanentlyDelete_ = permanently;
    emit flagsChanged();
}

void DeletionSheetViewModel::toggleItem(const QUuid& id) {
    if (phase_ != Phase::review)
        return;
    const int i = indexOf(id);
    if (i < 0 || platform::FilesInUse::refusesChoice(items_.at(i).inUse))
        return;
    change(i, [](Item& item) { item.selected = !item.selected; });
    emit itemChanged(i);
}

void DeletionSheetViewModel::revealItem(const QUuid& id) {
    const int i = indexOf(id);
    if (i < 0)
        return;
    const QString path = revealablePath(items_.at(i).url.path());
    if (!path.isEmpty())
        platform::Workspace::shared().revealInFileManager(path);
}

// --- the run -------------------------------------------------------------

void DeletionSheetViewModel::startDeletion() {
    if (phase_ != Phase::review || !listReady_)
        return;
    phase_ = Phase::removing;
    showCloseButton_ = false;
    isCancelling_ = false;
    // The run keeps the selected items in their order. A pass over a long
    // list's items costs tens of milliseconds: none is made here when every
    // item is kept and pending, as is usual, and the worker makes the kept
    // list of a long one.
    const qsizetype reviewed = items_.size();
    const bool allPending = tally_.failed == 0 && tally_.deleting == 0 && tally_.done.count == 0;
    const bool keepsAll = tally_.selected.count == reviewed && allPending;
    runIndex_ = 0;
    runCount_ = static_cast<int>(tally_.selected.count);
    longRun_ = runCount_ > kInStepItems;
    // The run holds the model until it ends, whatever the page does.
    running_ = self_.lock();
    quitConnection_ = connect(qApp, &QCoreApplication::aboutToQuit, this, &DeletionSheetViewModel::stopForQuit);
    if (keepsAll || reviewed <= kListOnWorkerItems) {
        RunList run = listed_;
        if (keepsAll) {
            tally_.all = tally_.selected;  // every item selected and pending
            tally_.done = Group();
            tally_.failed = tally_.deleting = 0;
            itemsTouched();
        } else {
            Prepared kept = keepSelected(items_, order_, reviewPaths_);
            run = kept.listed;
            adoptRun(std::move(kept));
        }
        emit phaseChanged();
        emit itemsReset();
        emit flagsChanged();
        if (longRun_)
            startLongRun(std::move(run));
        else
            platform::MainThread::post(this, [this] { runStep(); });
        return;
    }
    // Until the kept list is in, the summary counts what it will hold: the
    // selected items, all pending.
    listAway_ = true;
    tally_.all = tally_.selected;
    tally_.done = Group();
    tally_.failed = tally_.deleting = 0;
    emit phaseChanged();
    emit flagsChanged();
    worker_->post([self = QPointer<DeletionSheetViewModel>(this), shared = shared_, items = items_, order = order_,
                   paths = reviewPaths_, permanently = permanentlyDelete_, longRun = longRun_]() mutable {
        auto list = std::make_unique<Prepared>(keepSelected(items, order, paths));
        // Let go of the shared list before the GUI thread takes the new one,
        // so the old one is freed where it lets go of it, not here.
        items = {};
        order = {};
        paths = {};
        RunList run = list->listed;
        {
            std::lock_guard lock(shared->mutex);
            shared->runList = std::move(list);
        }
        platform::MainThread::post(nullptr, [self] {
            if (self)
                self->takeRunList();
        });
        // Posted after the list, so the list is in when the results come.
        if (longRun)
            removeOnWorker(self, shared, run, permanently);
    });
}

DeletionSheetViewModel::Prepared DeletionSheetViewModel::keepSelected(const QList<Item>& items,
                                                                      const QList<int>& order,
                                                                      const QHash<QUuid, QByteArray>& reviewPaths) {
    Prepared list;
    // The display order carries over to the kept items without a sort.
    std::vector<int> kept(static_cast<size_t>(items.size()), -1);
    int count = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).selected)
            kept[i] = count++;
    }
    list.items.reserve(count);
    list.indexes.reserve(count);
    list.keys.reserve(count);
    list.listed.reserve(count);
    for (const Item& item : items) {
        if (!item.selected)
            continue;
        Item k = item;
        k.state = ItemState::pending;
        k.failureReason.clear();
        k.failedInUse = false;
        list.indexes.insert(k.id, static_cast<int>(list.items.size()));
        tallyInto(list.tally, k, +1);
        list.keys.push_back({k.size, k.state});
        list.listed.append({k.id, reviewPaths.value(k.id)});
        list.items.append(std::move(k));
    }
    list.order.reserve(count);
    for (const int i : order) {
        if (i >= 0 && i < static_cast<int>(kept.size()) && kept[i] >= 0)
            list.order.append(kept[i]);
    }
    return list;
}

void DeletionSheetViewModel::adoptRun(Prepared&& list) {
    itemsTouched();
    // The reviewed list goes on another thread when long: freeing it would
    // hold the screen.
    QList<Item> old = std::exchange(items_, std::move(list.items));
    QHash<QUuid, int> oldIndexes = std::exchange(indexes_, std::move(list.indexes));
    std::vector<SortKey> oldKeys = std::exchange(keys_, std::move(list.keys));
    QList<int> oldOrder = std::exchange(order_, std::move(list.order));
    tally_ = list.tally;
    // An order still being made was for the reviewed list: the kept list
    // carried the one before it, and is ordered again.
    const bool stale = orderPending_;
    dropPendingOrder();
    if (stale)
        reorder();
    if (old.size() > kListOnWorkerItems)
        platform::runDetached([old = std::move(old), oldIndexes = std::move(oldIndexes), oldKeys = std::move(oldKeys),
                               oldOrder = std::move(oldOrder)] {});
}

void DeletionSheetViewModel::takeRunList(bool now) {
    std::unique_ptr<Prepared> list;
    {
        std::lock_guard lock(shared_->mutex);
        list = std::move(shared_->runList);
    }
    if (!listAway_)
        return;
    if (!list) {
        if (!now)
            return;
        // The quit dropped the worker's job before it ran.
        list = std::make_unique<Prepared>(keepSelected(items_, order_, reviewPaths_));
    }
    listAway_ = false;
    adoptRun(std::move(*list));
    emit itemsReset();
    emit flagsChanged();
    // What the review answered meanwhile goes in now, in its order.
    for (std::function<void()>& write : std::exchange(heldWrites_, {}))
        write();
    if (now)
        return;
    if (longRun_)
        drainLongRun();  // results that came with the list
    else
        platform::MainThread::post(this, [this] { runStep(); });
}

// A long list is removed by the worker without waiting for the GUI thread
// between items: a round trip per item costs more than the removal on a busy
// machine. Results come back in batches, at most one call on its way at a
// time, and are published in list order.
void DeletionSheetViewModel::startLongRun(RunList run) {
    worker_->post([self = QPointer<DeletionSheetViewModel>(this), shared = shared_, run = std::move(run),
                   permanently = permanentlyDelete_] { removeOnWorker(self, shared, run, permanently); });
}

void DeletionSheetViewModel::removeOnWorker(const QPointer<DeletionSheetViewModel>& self,
                                            const std::shared_ptr<Shared>& shared, const RunList& run,
                                            bool permanently) {
    QHash<QUuid, ItemRemoval::Reviewed> kinds;
    {
        std::lock_guard lock(shared->mutex);
        kinds = shared->kinds;
    }
    auto publish = [&](auto&& change) {
        bool post = false;
        {
            std::lock_guard lock(shared->mutex);
            change();
            post = !shared->drainPosted;
            shared->drainPosted = true;
        }
        if (post)
            platform::MainThread::post(nullptr, [self] {
                if (self)
                    self->drainLongRun();
            });
    };
    for (int index = 0; index < static_cast<int>(run.size()); ++index) {
        if (shared->halt.load())
            break;
        {
            std::lock_guard lock(shared->mutex);
            shared->current = index;
        }
        const auto& [id, path] = run.at(index);
        ItemRemoval::Outcome outcome =
            deleteItem(FileURL::fromPath(path), kinds.value(id), permanently, &shared->stop, &shared->inUse.now());
        publish([&] { shared->results.push_back({index, std::move(outcome)}); });
    }
    publish([&] { shared->ended = true; });
}

void DeletionSheetViewModel::drainLongRun(bool all) {
    // Results that come before the run's list are taken with it.
    if (phase_ != Phase::removing || !longRun_ || gathering_ || listAway_)
        return;
    Shared& shared = *shared_;
    std::vector<Shared::RunResult> fresh;
    {
        // The worker holds the lock only to hand over a result, but on a
        // busy machine it can lose its core while it does: the GUI thread
        // does not wait for it and comes back on a later turn (the worker
        // posts nothing more until it is taken).
        std::unique_lock lock(shared.mutex, std::defer_lock);
        if (all) {
            lock.lock();
        } else if (!lock.try_lock()) {
            QTimer::singleShot(1, this, [this] { drainLongRun(); });
            return;
        }
        fresh.swap(shared.results);
        shared.takenCurrent = shared.current;
        shared.takenEnded = shared.ended;
        shared.drainPosted = false;
    }
    for (Shared::RunResult& r : fresh)
        shared.taken.push_back(std::move(r));
    // Results pile up while the GUI thread waits for a core: a turn
    // publishes what fits a frame and leaves the rest to the next.
    QElapsedTimer spent;
    spent.start();
    int published = 0;
    while (!shared.taken.empty()) {
        if (!all && ++published % 128 == 0 && spent.nsecsElapsed() > kDrainTurnNs) {
            platform::MainThread::post(this, [this] { drainLongRun(); });
            return;
        }
        Shared::RunResult r = std::move(shared.taken.front());
        shared.taken.pop_front();
        if (r.index != runIndex_ || r.index >= items_.size())
            continue;
        // Only a failed item is checked again, by the path acted on: a long
        // run's done items would grow a table of 100,000 paths here.
        if (!r.outcome.done && !r.outcome.actedPath.isEmpty())
            actedPaths_.insert(items_.at(r.index).id, r.outcome.actedPath);
        setResult(r.index, r.outcome);
        ++runIndex_;
    }
    if (shared.takenEnded) {
        finalStep(quitting_);
        return;
    }
    const int current = shared.takenCurrent;
    if (current == runIndex_ && current < items_.size() && items_.at(current).state == ItemState::pending)
        setState(current, ItemState::deleting);
}

void DeletionSheetViewModel::runStep() {
    if (phase_ != Phase::removing || awaitingResult_)
        return;
    if (isCancelling_ || runIndex_ >= runCount_) {
        finalStep(quitting_);
        return;
    }
    const int index = runIndex_;
    setState(index, ItemState::deleting);
    const Item& item = items_.at(index);
    const QByteArray path = reviewPaths_.value(item.id);
    awaitingResult_ = true;
    worker_->post([self = QPointer<DeletionSheetViewModel>(this), shared = shared_, index, id = item.id, path,
                   permanently = permanentlyDelete_] {
        ItemRemoval::Reviewed kind;
        {
            std::lock_guard lock(shared->mutex);
            kind = shared->kinds.value(id);
        }
        const ItemRemoval::Outcome outcome =
            deleteItem(FileURL::fromPath(path), kind, permanently, &shared->stop, &shared->inUse.now());
        {
            std::lock_guard lock(shared->mutex);
            shared->resultIndex = index;
            shared->result = outcome;
        }
        platform::MainThread::post(nullptr, [self, index] {
            if (self)
                self->applyResult(index);
        });
    });
}

void DeletionSheetViewModel::applyResult(int index) {
    if (phase_ != Phase::removing || !awaitingResult_ || index != runIndex_)
        return;
    ItemRemoval::Outcome outcome;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->resultIndex != index)
            return;
        outcome = shared_->result;
    }
    awaitingResult_ = false;
    if (index < items_.size()) {
        if (!outcome.actedPath.isEmpty())
            actedPaths_.insert(items_.at(index).id, outcome.actedPath);
        setResult(index, outcome);
    }
    ++runIndex_;
    runStep();
}

void DeletionSheetViewModel::finalStep(bool quitting) {
    // Sizes still landing go in before the run's totals and record are made.
    if (const std::shared_ptr<MeasuredSizes> landing = sizesLanding_)
        landSizes(landing, landing->landed, true);
    const bool doneAll = !isCancelling_;
    if (quitting || items_.size() <= kListOnWorkerItems) {
        endRun(gatherDone(items_, tally_.done.count), endingOrder(), doneAll, quitting);
        return;
    }
    // Gathering 100,000 removed items for the page holds the screen for tens
    // of milliseconds: the worker (idle now: the run has ended) does it from
    // a shared copy of the list, with the finished order, and the run is
    // announced finished when they are in.
    gathering_ = true;
    worker_->post([self = QPointer<DeletionSheetViewModel>(this), items = items_, order = order_, keys = keys_,
                   sortAgain = orderPending_, doneCount = tally_.done.count, generation = itemsGeneration_,
                   doneAll]() mutable {
        auto done = gatherDone(items, doneCount);
        QList<int> finished = sortAgain ? orderOf(keys, true) : finishedOrder(order, keys);
        // Let go of the shared list before the GUI thread hears of it, so
        // its next write copies nothing.
        items = {};
        order = {};
        platform::MainThread::post(nullptr, [self, done = std::move(done), finished = std::move(finished), generation,
                                             doneAll]() mutable {
            if (!self || !self->gathering_)
                return;
            // Nothing writes the items while they are gathered; should
            // anything have, the list is gathered again when asked for.
            self->endRun(generation == self->itemsGeneration_ ? std::move(done) : nullptr, std::move(finished),
                         doneAll, false);
        });
    });
}

void DeletionSheetViewModel::endRun(std::shared_ptr<DoneList> done, QList<int> order, bool doneAll, bool quitting) {
    gathering_ = false;
    phase_ = Phase::finished;
    order_ = std::move(order);
    dropPendingOrder();
    done_ = std::move(done);
    showCloseButton_ = true;
    isDoneAll_ = doneAll;
    disconnect(quitConnection_);
    emit phaseChanged();
    emit flagsChanged();
    finish();
    // It plays even when nothing was recorded; not while the application quits.
    if (!quitting)
        playSound(SoundCue::removalFinished);
    // Re-checks that came while the list was gathered.
    for (auto& [targets, gone] : std::exchange(heldRechecks_, {}))
        applyRecheck(targets, gone);
    // Let go of the run's hold on a later turn, never inside a call of ours.
    platform::MainThread::post(nullptr, [keep = std::move(running_)] {});
}

std::shared_ptr<DeletionSheetViewModel::DoneList> DeletionSheetViewModel::gatherDone(const QList<Item>& items,
                                                                                     qsizetype doneCount) {
    // Sized first: growing a list of 100,000 items step by step copies them
    // over and over.
    auto done = std::make_shared<DoneList>();
    done->items.reserve(doneCount);
    done->paths.reserve(doneCount);
    for (const Item& item : items) {
        if (item.state != ItemState::done)
            continue;
        done->items.append(item);
        done->paths.append(item.url.path());
    }
    return done;
}

QList<int> DeletionSheetViewModel::finishedOrder(const QList<int>& order, const std::vector<SortKey>& keys) {
    // The run's order is by size; failed items now lead and done items
    // trail, each group still by size: a stable split, not a sort.
    QList<int> out;
    out.reserve(order.size());
    for (const ItemState first : {ItemState::failed, ItemState::pending, ItemState::done}) {
        for (const int i : order) {
            const ItemState state = keys[i].state == ItemState::deleting ? ItemState::pending : keys[i].state;
            if (state == first)
                out.append(i);
        }
    }
    return out;
}

void DeletionSheetViewModel::stopForQuit() {
    if (phase_ != Phase::removing)
        return;
    quitting_ = true;
    if (gathering_) {
        // The run has ended; its gathering is not waited for.
        worker_->stopAfterCurrent();
        endRun(gatherDone(items_, tally_.done.count), endingOrder(), !isCancelling_, true);
        return;
    }
    isCancelling_ = true;
    if (listAway_) {
        // The run's list is made before anything is removed: whatever the
        // worker reached is taken in, and nothing after it starts.
        shared_->halt.store(true);
        worker_->stopAfterCurrent();
        takeRunList(true);
        if (!longRun_) {
            finalStep(true);
            return;
        }
    }
    if (longRun_) {
        // The item being removed completes; the run then ends and what it
        // did is published at once.
        shared_->halt.store(true);
        worker_->stopAfterCurrent();
        drainLongRun(true);
        if (phase_ == Phase::removing) {
            if (runIndex_ < items_.size() && items_.at(runIndex_).state == ItemState::deleting)
                setState(runIndex_, ItemState::pending);
            finalStep(true);
        }
        return;
    }
    // The item being removed completes; nothing after it starts.
    worker_->stopAfterCurrent();
    if (awaitingResult_) {
        applyResult(runIndex_);
        if (awaitingResult_) {
            // Its removal never started.
            awaitingResult_ = false;
            setState(runIndex_, ItemState::pending);
            finalStep(true);
        }
    }
}

void DeletionSheetViewModel::cancelDeletion() {
    // Once the run has ended (its removed items being gathered) nothing is
    // left to cancel.
    if (phase_ != Phase::removing || isCancelling_ || gathering_)
        return;
    isCancelling_ = true;
    shared_->halt.store(true);
    shared_->stop.store(true);
    emit flagsChanged();
}

ItemRemoval::Outcome DeletionSheetViewModel::deleteItem(const FileURL& url, const ItemRemoval::Reviewed& reviewed,
                                                       bool permanently, const std::atomic<bool>* stop,
                                                       const platform::FilesInUse* inUse) {
    ItemRemoval::Outcome outcome = ItemRemoval::remove(url.path(), reviewed, permanently, stop, inUse);
    if (!outcome.done) {
        qWarning().noquote() << QStringLiteral("Failed to delete %1 permanently=%2: %3")
                                    .arg(url.absoluteString(), permanently ? QStringLiteral("true") : QStringLiteral("false"),
                                         outcome.error);
    }
    return outcome;
}

void DeletionSheetViewModel::finish() {
    if (historyID_)
        return;
    // A path that is not absolute names no file URL (it never reaches
    // removal either): the history cannot hold it.
    auto recorded = [](const Item& item) {
        return (item.state == ItemState::done || item.state == ItemState::failed) && item.url.isAbsolute();
    };
    if (std::none_of(items_.cbegin(), items_.cend(), recorded))
        return;
    const QUuid id = QUuid::createUuid();
    const double createdAt = referenceSecondsFromDate(platform::Clock::current().wallNow());
    // The record of a long run takes long to make and store: both happen on
    // the history's writer, from the list as it is now (shared, not copied).
    DeletionHistoryStore::appendOnWriter([items = items_, id, createdAt, module = module_, permanently = permanentlyDelete_,
                                  recorded] {
        DeletionHistoryRecord record;
        for (const Item& item : items) {
            if (!recorded(item))
                continue;
            if (item.state == ItemState::done) {
                const qint64 freed = item.freedCounted ? item.freedBytes : item.size;
                record.doneFiles.insert(item.url, freed);
                record.totalDoneBytes += freed;
            } else {
                // What went of a folder removed in part is freed; the rest
                // of its size stays failed.
                const qint64 left = std::max<qint64>(item.size - item.freedBytes, 0);
                record.failedFiles.insert(item.url, left);
                record.totalFailedBytes += left;
                record.totalDoneBytes += item.freedBytes;
            }
        }
        record.id = id;
        record.createdAt = createdAt;
        record.module = module;
        record.permanentlyDelete = permanently;
        return record;
    });
    historyID_ = id;
    emit flagsChanged();
}

// --- re-checks of failed items -------------------------------------------

void DeletionSheetViewModel::checkItemDeleted(const QUuid& id) {
    const int i = indexOf(id);
    if (i < 0 || items_.at(i).state != ItemState::failed || items_.at(i).goneElsewhere || checking_.contains(id))
        return;
    startRecheck({i});
}

void DeletionSheetViewModel::recheckFailedItems() {
    QList<int> indexes;
    for (int i = 0; i < items_.size(); ++i) {
        if (items_.at(i).state == ItemState::failed && !items_.at(i).goneElsewhere &&
            !checking_.contains(items_.at(i).id))
            indexes.append(i);
    }
    if (!indexes.isEmpty())
        startRecheck(indexes);
}

void DeletionSheetViewModel::startRecheck(const QList<int>& indexes) {
    QList<QPair<QUuid, QByteArray>> targets;
    for (int i : indexes) {
        const QUuid id = items_.at(i).id;
        checking_.insert(id);
        targets.append({id, actedPaths_.value(id, reviewPaths_.value(id))});
    }
    // lstat off the GUI thread: a failed item may sit on a slow or dead mount.
    checker_->post([self = QPointer<DeletionSheetViewModel>(this), targets] {
        QSet<QUuid> gone;
        for (const auto& [id, path] : targets) {
            struct stat st {};
            // A dangling link, or an item under a folder that cannot be read,
            // is still there: only these two errors mean gone.
            if (::lstat(path.constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
                gone.insert(id);
        }
        platform::MainThread::post(nullptr, [self, targets, gone] {
            if (self)
                self->applyRecheck(targets, gone);
        });
    });
}

void DeletionSheetViewModel::applyRecheck(const QList<QPair<QUuid, QByteArray>>& targets, const QSet<QUuid>& gone) {
    if (gathering_) {
        heldRechecks_.append({targets, gone});
        return;
    }
    // Gone by another hand (a browser that renamed its download, a person
    // in the file manager): nothing of it was removed here or freed by this
    // run, so it stays failed as the record and the totals have it.
    int changed = -1;
    for (const auto& target : targets) {
        checking_.remove(target.first);
        if (!gone.contains(target.first))
            continue;
        const int i = indexOf(target.first);
        if (i < 0 || items_.at(i).state != ItemState::failed || items_.at(i).goneElsewhere)
            continue;
        change(i, [](Item& item) {
            item.goneElsewhere = true;
            item.failureReason = (item.failureReason.isEmpty() ? QString() : item.failureReason + QLatin1Char(' ')) +
                                 QStringLiteral("Since then another program moved or deleted it: it is no longer "
                                                "here, and it does not count as removed.");
        });
        changed = changed < 0 ? i : -2;
    }
    // One found gone is one row; many at once are one batch.
    if (changed >= 0)
        emit itemChanged(changed);
    else if (changed == -2)
        emit itemsChanged();
    emit recheckApplied();
}

// --- derived values ------------------------------------------------------

QList<DeletionSheetViewModel::Item> DeletionSheetViewModel::doneItems() const {
    if (done_)
        return done_->items;
    return gatherDone(items_, tally_.done.count)->items;
}

QList<FileURL> DeletionSheetViewModel::doneURLs() const {
    QList<FileURL> out;
    out.reserve(tally_.done.count);
    for (const Item& item : done_ ? done_->items : items_) {
        if (item.state == ItemState::done)
            out.append(item.url);
    }
    return out;
}

QList<QByteArray> DeletionSheetViewModel::donePaths() const {
    if (done_)
        return done_->paths;
    return gatherDone(items_, tally_.done.count)->paths;
}

QList<DeletionSheetViewModel::Item> DeletionSheetViewModel::countedItems() const {
    switch (phase_) {
    case Phase::review: {
        QList<Item> out;
        for (const Item& item : items_) {
            if (item.selected)
                out.append(item);
        }
        return out;
    }
    case Phase::removing:
        return items_;
    case Phase::finished:
        return doneItems();
    }
    return {};
}

QString DeletionSheetViewModel::phaseTitle() const {
    switch (phase_) {
    case Phase::review:
        return permanentlyDelete_ ? QStringLiteral("Review files before permanent deletion")
                                  : QStringLiteral("Review files before moving to Trash");
    case Phase::removing:
        return permanentlyDelete_ ? QStringLiteral("Deleting files permanently\u2026")
                                  : QStringLiteral("Moving files to Trash\u2026");
    case Phase::finished:
        return permanentlyDelete_ ? QStringLiteral("Permanent deletion complete") : QStringLiteral("Moved to Trash");
    }
    return QString();
}

QPair<qsizetype, qint64> DeletionSheetViewModel::countedTotals() const {
    const Group& g = countedGroup();
    return {g.count, g.bytes + (phase_ == Phase::finished ? tally_.partlyFreed : 0)};
}

bool DeletionSheetViewModel::countedSizesKnown() const { return countedGroup().unknown == 0; }

bool DeletionSheetViewModel::areSizesKnown() const { return listReady_ && tally_.all.unknown == 0; }

QString DeletionSheetViewModel::summaryText() const {
    if (!listReady_)
        return QStringLiteral("\u2026");
    const auto [counted, bytes] = countedTotals();
    const QString count = QString::number(counted);
    const QString size = countedSizesKnown() ? formatByteCount(bytes) : QStringLiteral("\u2026");
    if (phase_ != Phase::finished)
        return count + QStringLiteral(" selected | ") + size;
    return count + (permanentlyDelete_ ? QStringLiteral(" permanently deleted | ") : QStringLiteral(" moved to Trash | ")) +
           size;
}

QString DeletionSheetViewModel::outcomeText() const {
    if (phase_ != Phase::finished)
        return {};
    // The summary's bar is read out as punctuation: a comma in its place.
    QString line = phaseTitle() + QStringLiteral(": ") + summaryText().replace(QStringLiteral(" | "), QStringLiteral(", ")) +
                   QLatin1Char('.');
    // A cancelled run leaves the items it did not reach where they were.
    if (const qsizetype left = tally_.all.count - tally_.done.count - tally_.failed; left > 0)
        line += QStringLiteral(" Cancelled: %1 left in place.").arg(left);
    if (tally_.failed == 0)
        return line;
    // The reasons of the first few; a long list says how many more.
    constexpr int kNamed = 3;
    QStringList reasons;
    for (const Item& item : items_) {
        if (item.state != ItemState::failed)
            continue;
        if (reasons.size() == kNamed)
            break;
        QString reason = item.failureReason.trimmed();
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        reasons << (reason.isEmpty() ? item.name : item.name + QStringLiteral(", ") + reason);
    }
    line += QStringLiteral(" %1 could not be removed: %2").arg(tally_.failed).arg(reasons.join(QStringLiteral("; ")));
    if (tally_.failed > reasons.size())
        line += QStringLiteral("; and %1 more").arg(tally_.failed - reasons.size());
    return line + QLatin1Char('.');
}
