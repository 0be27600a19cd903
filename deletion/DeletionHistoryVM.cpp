#include "deletion/DeletionHistoryVM.h"

#include <QCoreApplication>

#include <algorithm>

DeletionHistoryVM& DeletionHistoryVM::shared() {
    static DeletionHistoryVM* vm = [] {
        auto* created = new DeletionHistoryVM;
        // Owned by the application object, so it goes with it and not in
        // static destruction after Qt is gone.
        created->setParent(QCoreApplication::instance());
        created->reload();
        return created;
    }();
    return *vm;
}

DeletionHistoryVM::DeletionHistoryVM() = default;

void DeletionHistoryVM::reload() {
    QList<DeletionHistoryRecord> shown;
    for (DeletionHistoryRecord& r : DeletionHistoryStore::load()) {
        if (!r.doneFiles.isEmpty())
            shown.append(std::move(r));
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const DeletionHistoryRecord& a, const DeletionHistoryRecord& b) { return a.createdAt > b.createdAt; });
    records_ = std::move(shown);
    emit recordsChanged();
    stats_ = DeletionAggregateStore::load();
    emit statsChanged();
}
