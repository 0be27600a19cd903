#pragma once

// The review-and-delete sheet: the one way every cleaning module removes
// files.
//
// How a module uses it
// --------------------
//   1. Build one DeletionItemInit per selected file or folder: its URL (the
//      path's bytes as the module found them on disk: FileURL::fromPath),
//      a display name, a display path and the size in bytes the module
//      measured (the size that goes into totals and the history).
//   2. Create the model with the module's BarModule and permanent = true:
//          auto vm = DeletionSheetViewModel::create(BarModule::junkFiles, inits, true);
//   3. Present it with DeletionSheetView::present(page, vm, onClose,
//      onFinalized) (deletion/DeletionSheetView.h). onClose drops the page's
//      own reference to the model; onFinalized receives the items that were
//      removed (state done) and takes them out of the page's lists without a
//      new scan. onFinalized can arrive twice for one review (from Done or
//      the close button, then when the sheet goes away): its handling must be
//      harmless to repeat. It never arrives for a review closed before its
//      run. Modules whose lists come from TWScanService also tell it which
//      paths were deleted (markDeleted).
//
// What the sheet guarantees
// -------------------------
// - Every item starts selected; the person may deselect items and switch to
//   "Move to Trash instead" (never offered for BarModule::trash, which always
//   removes for good). Only the selected items are touched, once each, in list
//   order. The same path given twice ("." segments, repeated and trailing
//   "/" aside; links are not resolved, so a link and its target stay two
//   items) is reviewed and removed once: the first entry is kept.
// - Just before each removal the item is checked again: the deletability
//   guard still allows it, it is still the kind of item it was when the
//   sheet was created (a link, a file, a folder) and still in the same real
//   folder (a folder on the way swapped for a link leads nowhere else), and
//   when the module gave what it saw of a file (DeletionItemInit::seen), the
//   same file with the same size and modification time;
//   otherwise it fails with a message and nothing of it is touched. Removal never follows a link and
//   never crosses into another file system (deletion/ItemRemoval.h). An item
//   counts as done only when it is gone.
// - Only the removal of each item runs off the GUI thread, one item after
//   another; every state change is published on the GUI thread. Cancel takes
//   effect before the next item the worker would start, and stops a folder
//   being emptied between two of its entries (that item fails, partly
//   emptied). A short list goes in step with the screen; a long one is
//   published in batches, at most a frame behind the worker. A running deletion keeps its model alive
//   until it ends, even when the page lets go of it; at quit it stops after
//   the current item. Closing a sheet never waits for a read of its items
//   that hangs (a dead network volume): the read ends on its own.
// - An item whose size the module does not know yet (sizeToMeasure) is
//   measured by the review read, off the GUI thread, before any removal; the
//   total shows once every counted size is known. Until the run, totals
//   count the sizes of the items as handed over or measured; an item moved
//   to the Trash counts that size when done, and an item removed for good
//   counts what the volume got back (the blocks of what went with its last
//   name: a sparse file frees less than its size, a hard link nothing), in
//   the summary and the history alike.
// - A file a person is still using (platform::FilesInUse: a download in
//   progress, a file another program writes to) is marked by the review
//   read, starts unselected and cannot be selected; its removal is refused
//   should it be run before the read is in.
// - The review read notes each item's device and inode: a removal refuses an
//   item that is no longer that object ("The item changed after it was
//   reviewed."), whichever module handed it over.
// - A folder that could be removed only in part fails, says "Partly
//   removed" with what went, and the bytes that went count as freed in the
//   summary and the history (its failed entry keeps the rest of its size).
// - At the end of a run one DeletionHistoryRecord is appended (when anything
//   was done or failed) and the finished-deletion sound plays. A failed item
//   found gone later was moved or removed by another program: it stays
//   failed in the sheet, the record and the totals, and says so.
//
// Everything here runs on the GUI thread.

#include "modules/BarModule.h"
#include "deletion/FileURL.h"
#include "deletion/ItemRemoval.h"
#include "platform/FilesInUse.h"
#include "platform/LatestResult.h"
#include "ui/FileIcons.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SerialWorker;

class DeletionSheetViewModel final : public QObject {
    Q_OBJECT
public:
    struct DeletionItemInit {
        FileURL url;    // the file or folder to remove, as its bytes on disk
        QString name;   // display name
        QString path;   // display path as the module formed it (the sheet shows the url's folder)
        qint64 size = 0;
        // What the module saw of the file, when its removal depends on it
        // being unchanged (ItemRemoval::Seen); nothing: not checked.
        std::optional<ItemRemoval::Seen> seen = std::nullopt;
        // The module does not know the size yet (a row never measured): the
        // review read measures it, and `size` is not used.
        bool sizeToMeasure = false;
    };

    enum class Phase { review, removing, finished };
    enum class ItemState { pending, deleting, done, failed };

    struct Item {
        QUuid id;
        FileURL url;
        QString name;
        QString path;
        qint64 size = 0;
        // False until the review read has measured a size the module did not know.
        bool sizeKnown = true;
        bool selected = true;
        ItemState state = ItemState::pending;
        // Why the removal failed, for the person; empty unless failed.
        QString failureReason;
        // It failed because of a file a person is still using (the item, or
        // one inside the folder): the reason is all there is to say, and
        // nothing is left for the person to remove by hand.
        bool failedInUse = false;
        // A folder that failed part of the way: the bytes that went. They
        // count as freed in the summary and the history.
        qint64 freedBytes = 0;
        // Removed for good: freedBytes is what the volume got back (the
        // blocks of what went with its last name: a sparse file frees far
        // less than its size, a hard link nothing) and counts in place of
        // its size.
        bool freedCounted = false;
        // A file a person is still using (a download in progress, a file
        // another program writes to), as the review read found it: it is
        // never selected, and the row says why.
        platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;
        // A failed item found gone later: another program moved or removed
        // it. It stays failed (not removed here, not freed) and is not
        // checked again.
        bool goneElsewhere = false;
        // What the item's icon depends on, read with the review off the GUI
        // thread; nothing until reviewRead.
        std::optional<ui::WorkspaceIconFacts> iconFacts;
    };

    // The model, owned by whoever holds a reference (the page, the sheet,
    // a running deletion). It is deleted on a later turn of the event loop
    // once the last reference goes.
    static std::shared_ptr<DeletionSheetViewModel> create(BarModule module, const QList<DeletionItemInit>& items,
                                                          bool permanent);
    // The same model with its list made on its worker: it starts empty
    // (isListReady() false, the summary shows "…", nothing to delete) and
    // takes the list in on a later turn of the event loop (itemsReset, then
    // listReady), with the same items, order and totals as create(). A model
    // let go before then drops the list, freed off the GUI thread. For long
    // lists, whose making would hold the screen.
    static std::shared_ptr<DeletionSheetViewModel> createOnWorker(BarModule module, QList<DeletionItemInit> items,
                                                                  bool permanent);
    // The same, the page's items themselves made first on the worker by
    // makeItems (from a snapshot it holds; it runs on the worker's thread):
    // for pages whose items take long to make.
    static std::shared_ptr<DeletionSheetViewModel> createOnWorker(BarModule module,
                                                                  std::function<QList<DeletionItemInit>()> makeItems,
                                                                  bool permanent);
    // Lists longer than this are better made on the worker.
    static constexpr qsizetype kListOnWorkerItems = 2000;

    // What the rows are ordered by, one per item in list order: kept beside
    // the items so an order is made without walking them (100,000 items are
    // ~17 MB; their sizes and states side by side ~1.6 MB).
    struct SortKey {
        qint64 size = 0;
        ItemState state = ItemState::pending;
    };
    // The display order of keys, as indexes into them: by size, largest
    // first; when finished, failed items lead and done items trail. Ties keep
    // the list order.
    static QList<int> orderOf(const std::vector<SortKey>& keys, bool finished);
    ~DeletionSheetViewModel() override;

    QUuid id() const { return id_; }
    BarModule module() const { return module_; }
    Phase phase() const { return phase_; }
    const QList<Item>& items() const { return items_; }
    bool isCancelling() const { return isCancelling_; }
    bool showCloseButton() const { return showCloseButton_; }
    bool isDoneAll() const { return isDoneAll_; }
    bool permanentlyDelete() const { return permanentlyDelete_; }
    // Only in review; ignored for the Trash module, which always removes for good.
    void setPermanentlyDelete(bool permanently);
    // Whether the sheet offers "Move to Trash instead".
    bool offersTrashChoice() const { return phase_ == Phase::review && module_ != BarModule::trash; }
    std::optional<QUuid> historyID() const { return historyID_; }
    // Whether the kind of every item has been read (reviewRead was emitted).
    bool isReviewRead() const { return reviewRead_; }
    // Whether the list is in (always, unless made by createOnWorker).
    bool isListReady() const { return listReady_; }

    // Nothing for an item in use.
    void toggleItem(const QUuid& id);
    void revealItem(const QUuid& id);
    // Keeps the selected items and removes them. When only some of a long
    // list are kept, the kept list is made on the worker and comes in
    // (itemsReset) on a later turn, before any item changes; meanwhile the
    // totals already count it.
    void startDeletion();
    void cancelDeletion();
    // Re-checks one failed item, or every failed item, off the GUI thread
    // (lstat: only "no such file" or "not a directory" counts as gone). What
    // is found gone went by another hand: it stays failed, its reason says
    // so, and it is not checked again. The record is left as written.
    void checkItemDeleted(const QUuid& id);
    void recheckFailedItems();

    // The removed items in list order. A long run's list is gathered on the
    // worker before the run is announced finished, and handed out shared, not
    // copied, until an item changes again.
    QList<Item> doneItems() const;
    QList<FileURL> doneURLs() const;
    // The paths of doneItems(), as bytes on disk (gathered with them).
    QList<QByteArray> donePaths() const;
    QList<Item> countedItems() const;
    // The number and summed size of countedItems(), without copying them;
    // once the run is over the size adds what went of folders removed only
    // in part.
    QPair<qsizetype, qint64> countedTotals() const;
    // Whether every size in countedItems() is known; until then the summary
    // shows "…" in place of the total.
    bool countedSizesKnown() const;
    // Whether the review read has measured every size the modules did not know.
    bool areSizesKnown() const;
    bool hasFailedItems() const { return tally_.failed > 0; }
    // Whether a failed item is still to be checked again (not yet found gone).
    bool hasFailedItemsToCheck() const { return tally_.failed > tally_.goneElsewhere; }
    // Whether an item is being removed right now.
    bool isRemovingAnItem() const { return tally_.deleting > 0; }
    const std::vector<SortKey>& sortKeys() const { return keys_; }
    // orderOf(sortKeys(), phase is finished), kept as the items change: made
    // on the worker with the list and with measured sizes, and derived without
    // a sort when the run starts and ends.
    const QList<int>& displayOrder() const { return order_; }
    QString phaseTitle() const;
    QString summaryText() const;
    // After the run, what it came to in one line for a screen reader: what
    // went, what failed and why ("Permanent deletion complete: 5 permanently
    // deleted, 34.4 MB. 1 could not be removed: a.log, Permission denied.");
    // empty before.
    QString outcomeText() const;

    // The removal primitive: the checked removal of one item, which prints
    // "Failed to delete <url> permanently=<true|false>: <reason>" when it
    // fails. Blocking: the run calls it off the GUI thread.
    static ItemRemoval::Outcome deleteItem(const FileURL& url, const ItemRemoval::Reviewed& reviewed, bool permanently,
                                           const std::atomic<bool>* stop = nullptr,
                                           const platform::FilesInUse* inUse = nullptr);

    // Writes the run's history record (once; not when nothing was done or failed).
    void finish();

signals:
    void phaseChanged();
    // The list was replaced (the run keeps only the selected items).
    void itemsReset();
    void itemChanged(int index);
    // Many items changed at once (sizes measured, failed items found gone):
    // one signal for the batch, in place of one itemChanged each.
    void itemsChanged();
    // isCancelling, showCloseButton, isDoneAll, permanentlyDelete or historyID.
    void flagsChanged();
    // A re-check has been applied (tests and views that wait for it).
    void recheckApplied();
    // The kind of every item (and its icon facts) has been read: from now on
    // a removal expects it.
    void reviewRead();
    // Sizes the modules did not know have been measured (after reviewRead).
    void sizesMeasured();
    // A list made on the worker is in (after its itemsReset).
    void listReady();

private:
    DeletionSheetViewModel(BarModule module, bool permanent);
    static std::shared_ptr<DeletionSheetViewModel> own(DeletionSheetViewModel* vm);

    struct Shared;
    struct Prepared;
    struct ReviewInput;
    // The list and what its review needs, from the page's items: touches no
    // member, so it runs on any thread.
    static void prepare(const QList<DeletionItemInit>& inits, Prepared& list, ReviewInput& review);
    void adopt(Prepared&& list);
    void takeArrivedList();
    // The review read of the kinds and icons, then the sizes to measure, on
    // the worker; it answers through self.
    static void reviewOnWorker(const QPointer<DeletionSheetViewModel>& self, const std::shared_ptr<Shared>& shared,
                               const ReviewInput& review);
    struct ReviewIcons;
    void applyReview(const std::shared_ptr<ReviewIcons>& icons, qsizetype from);
    struct MeasuredSizes;
    void applyMeasuredSizes(const std::shared_ptr<MeasuredSizes>& measured);
    // Writes measured sizes from `from` on, a slice a turn; all: the rest now.
    void landSizes(const std::shared_ptr<MeasuredSizes>& measured, size_t from, bool all);
    void runStep();
    // The run's items with their review paths, in list order.
    using RunList = QList<QPair<QUuid, QByteArray>>;
    void startLongRun(RunList run);
    // The removals of a long run, one after another on the worker; the
    // results go to the GUI thread through shared.
    static void removeOnWorker(const QPointer<DeletionSheetViewModel>& self, const std::shared_ptr<Shared>& shared,
                               const RunList& run, bool permanently);
    // What a run keeps of the reviewed list: the selected items, pending, in
    // their order, with their display order carried over without a sort and
    // their tallies; `listed` holds their ids and review paths. Touches no
    // member, so it runs on any thread.
    static Prepared keepSelected(const QList<Item>& items, const QList<int>& order,
                                 const QHash<QUuid, QByteArray>& reviewPaths);
    void adoptRun(Prepared&& list);
    // Takes in the run's list made on the worker; now: at the quit, made here
    // if the worker never made it, and nothing more is started.
    void takeRunList(bool now = false);
    // Publishes a long run's results; all: everything now, waiting for the
    // worker's lock if need be (the quit).
    void drainLongRun(bool all = false);
    static constexpr qint64 kDrainTurnNs = 4'000'000;
    // Up to this many items a run goes in step with the screen: each item is
    // shown being removed before it is touched, and a cancel seen then stops
    // before the next. Longer runs let the worker go ahead (startLongRun).
    static constexpr int kInStepItems = 64;
    void applyResult(int index);
    void finalStep(bool quitting);
    struct DoneList;
    // The end of a run once its removed items are gathered: the finished
    // order, the flags, the record and the sound.
    void endRun(std::shared_ptr<DoneList> done, QList<int> order, bool doneAll, bool quitting);
    static std::shared_ptr<DoneList> gatherDone(const QList<Item>& items, qsizetype doneCount);
    static QList<int> finishedOrder(const QList<int>& order, const std::vector<SortKey>& keys);
    // Any write to the items: a gathered list no longer answers.
    void itemsTouched() {
        ++itemsGeneration_;
        done_.reset();
    }
    void stopForQuit();
    void startRecheck(const QList<int>& indexes);
    void applyRecheck(const QList<QPair<QUuid, QByteArray>>& targets, const QSet<QUuid>& gone);
    int indexOf(const QUuid& id) const;
    void setState(int index, ItemState state);
    // An item's removal has ended: done, or failed with its reason and what went.
    void setResult(int index, const ItemRemoval::Outcome& outcome);
    // Every change of an item's selection, state or size goes through here,
    // so the tallies and sort keys below follow it without a recount.
    template <typename Change>
    void change(int index, Change&& what) {
        itemsTouched();
        Item& item = items_[index];
        tally(item, -1);
        what(item);
        tally(item, +1);
        keys_[index] = {item.size, item.state};
    }
    // The order made again from the keys: here for a short list; for a long
    // one on a worker, swapped in when it comes (itemsChanged) unless a newer
    // order overtook it. Until then displayOrder() is the one before.
    void reorder();
    // Drops an order still being made on a worker.
    void dropPendingOrder() {
        ordering_.next();
        orderPending_ = false;
    }
    // The order a run ends with: the run's order split by state, or a full
    // sort when the run's order is still being made.
    QList<int> endingOrder() const {
        return orderPending_ ? orderOf(keys_, true) : finishedOrder(order_, keys_);
    }
    void tally(const Item& item, int sign) { tallyInto(tally_, item, sign); }
    void retally();

    // Counts and sums kept as items change: the summary, the Delete button
    // and the failed rows read them once per frame, and a recount of 100,000
    // items per change made a run quadratic.
    struct Group {
        qsizetype count = 0;
        qint64 bytes = 0;
        qsizetype unknown = 0;  // sizes still to be measured
    };
    struct Tally {
        Group selected, all, done;
        qsizetype failed = 0;
        qsizetype goneElsewhere = 0;  // failed items found gone since
        qsizetype deleting = 0;
        qint64 partlyFreed = 0;  // freedBytes of the failed items
    };
    static void tallyInto(Tally& tally, const Item& item, int sign);
    const Group& countedGroup() const;

    const QUuid id_;
    const BarModule module_;
    Phase phase_ = Phase::review;
    QList<Item> items_;
    QHash<QUuid, int> indexes_;  // item id -> its index in items_
    std::vector<SortKey> keys_;  // items_' sizes and states, in list order
    QList<int> order_;           // displayOrder()
    platform::LatestResult ordering_;  // orders made on a worker
    bool orderPending_ = false;        // order_ lags the keys until one comes
    Tally tally_;
    bool isCancelling_ = false;
    bool showCloseButton_ = true;
    bool isDoneAll_ = false;
    bool permanentlyDelete_ = true;
    std::optional<QUuid> historyID_;

    // What the run and the re-checks need apart from the published state.
    QHash<QUuid, QByteArray> reviewPaths_;  // the path each item is removed by
    QHash<QUuid, QByteArray> actedPaths_;   // the judged path a removal acted on
    std::shared_ptr<Shared> shared_;        // with the worker: review kinds and results
    std::unique_ptr<SerialWorker> worker_;   // the review of kinds, then the removals
    std::unique_ptr<SerialWorker> checker_;  // re-checks, never behind a long removal

    std::weak_ptr<DeletionSheetViewModel> self_;
    std::shared_ptr<DeletionSheetViewModel> running_;  // held while the run lasts
    int runIndex_ = 0;
    int runCount_ = 0;
    bool awaitingResult_ = false;
    bool longRun_ = false;
    bool quitting_ = false;
    bool reviewRead_ = false;
    bool listReady_ = true;
    QSet<QUuid> checking_;  // items whose re-check is under way
    // The removed items gathered at the end of the run, while no item
    // changed since (itemsGeneration_ counts the changes).
    std::shared_ptr<const DoneList> done_;
    quint64 itemsGeneration_ = 0;
    // The run has ended and its removed items are being gathered on the
    // worker from a shared copy of the list: no item is written meanwhile (a
    // write would copy the whole list here), so re-checks wait.
    bool gathering_ = false;
    QList<std::pair<QList<QPair<QUuid, QByteArray>>, QSet<QUuid>>> heldRechecks_;
    std::shared_ptr<MeasuredSizes> measuredEarly_;  // sizes that came before the last icon facts
    std::shared_ptr<MeasuredSizes> sizesLanding_;   // sizes being written, a slice a turn
    // The ids and review paths of the list as made, in list order; never
    // written afterwards, so a run hands it to the worker as it is.
    RunList listed_;
    // A run has started and its list (the selected items) is being made on
    // the worker from a shared copy of the reviewed one: until it is in,
    // nothing writes the items (a write would copy the whole list here); the
    // review's late answers wait in heldWrites_.
    bool listAway_ = false;
    std::vector<std::function<void()>> heldWrites_;
    QMetaObject::Connection quitConnection_;
};
