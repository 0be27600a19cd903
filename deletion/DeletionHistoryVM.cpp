#include "deletion/DeletionHistoryVM.h"

#include "platform/DetachedJobs.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

DeletionHistoryVM& DeletionHistoryVM::instance() {
    static DeletionHistoryVM* vm = [] {
        auto* created = new DeletionHistoryVM;
        // Owned by the application object, so it goes with it and not in
        // static destruction after Qt is gone.
        created->setParent(QCoreApplication::instance());
        return created;
    }();
    return *vm;
}

DeletionHistoryVM& DeletionHistoryVM::shared() {
    DeletionHistoryVM& vm = instance();
    // A history of runs of thousands of files each takes a while to decode:
    // the first use has it read on the history's writer, after the writes
    // queued before, and the runs show when that lands.
    if (!vm.published_ && !vm.reloadAsked_) {
        vm.reloadAsked_ = true;
        DeletionHistoryStore::reloadOnWriter();
    }
    return vm;
}

void DeletionHistoryVM::publishShared(QList<DeletionHistoryRecord> shown, const DeletionAggregateStats& stats) {
    // What the writer read back is the whole history: a first use here
    // needs no load of its own, which would read and parse every stored run
    // on the GUI thread (a run of 100,000 files took a third of a second).
    instance().publish(std::move(shown), stats);
}

DeletionHistoryVM::DeletionHistoryVM() = default;

void DeletionHistoryVM::reload() {
    QList<DeletionHistoryRecord> shown = shownRecords(DeletionHistoryStore::load());
    publish(std::move(shown), DeletionAggregateStore::load());
}

QList<DeletionHistoryRecord> DeletionHistoryVM::shownRecords(QList<DeletionHistoryRecord> stored) {
    QList<DeletionHistoryRecord> shown;
    for (DeletionHistoryRecord& r : stored) {
        // A folder removed only in part frees bytes without a done file.
        if (!r.doneFiles.isEmpty() || r.totalDoneBytes > 0)
            shown.append(std::move(r));
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const DeletionHistoryRecord& a, const DeletionHistoryRecord& b) { return a.createdAt > b.createdAt; });
    return shown;
}

void DeletionHistoryVM::publish(QList<DeletionHistoryRecord> shown, const DeletionAggregateStats& stats) {
    published_ = true;
    // The runs shown before may hold many files each: freed off this thread.
    if (!records_.isEmpty())
        platform::runDetached([old = std::exchange(records_, std::move(shown))] {});
    else
        records_ = std::move(shown);
    emit recordsChanged();
    stats_ = stats;
    emit statsChanged();
}
