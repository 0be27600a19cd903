#pragma once

// How a cleaning page opens the review-and-delete sheet: the items it chose
// become the sheet's rows, the paths removed come back as bytes, and the page
// knows whether its sheet is still open.
//
//   QList<DeletionItemInit> items = deletionItemInits(vm_->deletionTargets());
//   auto closed = sheetState_.open();
//   presentReviewSheet(this, BarModule::trash, items,
//                      [self](const QList<QByteArray>& done) { ... }, closed, options);

#include "deletion/DeletionSheetViewModel.h"

#include <QFile>
#include <QPointer>
#include <QSize>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace deletion {

struct ReviewSheetOptions {
    // The sheet's smallest size; an empty size keeps the sheet's own.
    QSize minimumSize;
    // When set, *keptModel holds the sheet's model while the sheet is open
    // (for tests that drive it); it is let go only while it is still this
    // sheet's model, never one a later sheet put there, and not after
    // keeper is gone.
    QPointer<QObject> keeper;
    std::shared_ptr<DeletionSheetViewModel>* keptModel = nullptr;
};

// Presents the sheet (permanent deletion) window-modally over page.
// onFinalized gets the paths of the items removed, as bytes on disk, each
// time the sheet reports its run final; onClose follows every closing by the
// sheet's own buttons. Either may be empty.
QDialog* presentReviewSheet(QWidget* page, BarModule module, const QList<DeletionSheetViewModel::DeletionItemInit>& items,
                            std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                            std::function<void()> onClose, const ReviewSheetOptions& options = {});

inline FileURL deletionURL(const QByteArray& path) { return FileURL::fromPath(path); }
inline FileURL deletionURL(const QString& path) { return FileURL::fromLocalFile(path); }

// The sheet's rows from a page's deletion targets: anything with a `url`
// (bytes on disk, or text for paths known to be text), `name`, `path` and
// `size`, and, when the target has one, what the page saw of the file
// (`seen`), in their order.
template <class Target>
QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const QList<Target>& targets) {
    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    inits.reserve(targets.size());
    for (const Target& t : targets) {
        inits.append({deletionURL(t.url), t.name, t.path, t.size});
        if constexpr (requires { t.seen; })
            inits.last().seen = t.seen;
    }
    return inits;
}

// Whether a page's review sheet is open. open() marks it open and gives the
// action that marks it closed again; a late close of an earlier sheet leaves
// a later one open, and the action does nothing once the state is gone.
class ReviewSheetState final {
public:
    ReviewSheetState() = default;
    ReviewSheetState(const ReviewSheetState&) = delete;
    ReviewSheetState& operator=(const ReviewSheetState&) = delete;

    std::function<void()> open();
    bool isOpen() const { return shared_->open; }
    void markClosed() { shared_->open = false; }

private:
    struct Shared {
        bool open = false;
        quint64 generation = 0;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace deletion
