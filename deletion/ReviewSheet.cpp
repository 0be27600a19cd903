/*
 * Builds the model for a deletion review and shows it in a sheet, passing the removed paths and
 * the closing back to the page that asked. Both presentReviewSheet overloads choose between making
 * the list at once and making it on a worker, then go through presentReviewModel. That function
 * can also keep the model in a slot owned by the caller, which the sheet's callbacks empty again.
 * ReviewSheetState separately tracks whether the latest opened sheet is still open.
 */
#include "deletion/ReviewSheet.h"

#include "deletion/DeletionSheetView.h"

#include <QDialog>

namespace deletion {

QDialog* presentReviewModel(QWidget* page, std::shared_ptr<DeletionSheetViewModel> model,
                            std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                            std::function<void()> onClose, const ReviewSheetOptions& options) {
    // Stays a no-op when no slot is kept, so both callbacks below can call it unconditionally.
    std::function<void()> drop = [] {};
    if (options.keptModel && options.keeper) {
        *options.keptModel = model;
        // The slot is a raw pointer, so it is read only while the keeper lives; the keeper must
        // not outlive the slot.
        const QPointer<QObject> keeper = options.keeper;
        std::shared_ptr<DeletionSheetViewModel>* slot = options.keptModel;
        // Weak, so the callbacks do not keep the model alive themselves. Comparing with it leaves
        // the slot alone if a later sheet has put its own model there.
        const std::weak_ptr<DeletionSheetViewModel> mine = model;
        drop = [keeper, slot, mine] {
            if (keeper && *slot && *slot == mine.lock())
                slot->reset();
        };
    }
    // The sheet reports its model's removed items; their paths were gathered
    // with them (on the worker, for a long run).
    const std::weak_ptr<DeletionSheetViewModel> reported = model;
    QDialog* sheet = DeletionSheetView::present(
        page, std::move(model),
        [drop, onClose = std::move(onClose)] {
            // Dropped first, so onClose no longer finds this model in the slot.
            drop();
            if (onClose)
                onClose();
        },
        [drop, reported, onFinalized = std::move(onFinalized)](const QList<DeletionSheetViewModel::Item>& done) {
            QList<QByteArray> paths;
            if (const auto m = reported.lock()) {
                // Taken before drop() below, which may release the model.
                paths = m->donePaths();
            } else {
                paths.reserve(done.size());
                for (const DeletionSheetViewModel::Item& item : done)
                    paths.append(item.url.path());
            }
            if (onFinalized)
                onFinalized(paths);
            drop();
        });
    if (sheet && !options.minimumSize.isEmpty())
        sheet->setMinimumSize(options.minimumSize);
    return sheet;
}

std::shared_ptr<DeletionSheetViewModel> makeReviewModel(
    BarModule module, qsizetype count, std::function<QList<DeletionSheetViewModel::DeletionItemInit>()> makeItems,
    qsizetype listOnWorkerAbove) {
    // A count equal to the limit still runs makeItems here, on the calling thread; one more hands
    // it to the worker, so what it captures must be usable there.
    return count > listOnWorkerAbove ? DeletionSheetViewModel::createOnWorker(module, std::move(makeItems), true)
                                     : DeletionSheetViewModel::create(module, makeItems(), true);
}

QDialog* presentReviewSheet(QWidget* page, BarModule module, const QList<DeletionSheetViewModel::DeletionItemInit>& items,
                            std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                            std::function<void()> onClose, const ReviewSheetOptions& options) {
    // A long list is made on the model's worker while the sheet shows.
    auto model = items.size() > DeletionSheetViewModel::kListOnWorkerItems
                     ? DeletionSheetViewModel::createOnWorker(module, items, true)
                     : DeletionSheetViewModel::create(module, items, true);
    return presentReviewModel(page, std::move(model), std::move(onFinalized), std::move(onClose), options);
}

QDialog* presentReviewSheet(QWidget* page, BarModule module, qsizetype count,
                            std::function<QList<DeletionSheetViewModel::DeletionItemInit>()> makeItems,
                            std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                            std::function<void()> onClose, const ReviewSheetOptions& options) {
    return presentReviewModel(page, makeReviewModel(module, count, std::move(makeItems)), std::move(onFinalized),
                              std::move(onClose), options);
}

// Each call outdates the closures returned earlier: after two calls the first holds generation 1
// while the state is at 2, so a late close of the first sheet leaves open true. The weak pointer
// lets a closure outlive the state and then do nothing.
std::function<void()> ReviewSheetState::open() {
    shared_->open = true;
    const quint64 generation = ++shared_->generation;
    const std::weak_ptr<Shared> weak = shared_;
    return [weak, generation] {
        if (const auto s = weak.lock(); s && s->generation == generation)
            s->open = false;
    };
}

}  // namespace deletion
