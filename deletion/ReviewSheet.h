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
#include <utility>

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

    // The sheet's model held in *model while keeper lives.
    static ReviewSheetOptions keeping(QObject* keeper, std::shared_ptr<DeletionSheetViewModel>* model,
                                      QSize minimumSize = QSize()) {
        ReviewSheetOptions o;
        o.minimumSize = minimumSize;
        o.keeper = keeper;
        o.keptModel = model;
        return o;
    }
};

// Presents the sheet (permanent deletion) window-modally over page.
// onFinalized gets the paths of the items removed, as bytes on disk, each
// time the sheet reports its run final; onClose follows every closing by the
// sheet's own buttons. Either may be empty.
QDialog* presentReviewSheet(QWidget* page, BarModule module, const QList<DeletionSheetViewModel::DeletionItemInit>& items,
                            std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                            std::function<void()> onClose, const ReviewSheetOptions& options = {});
// The same for count items that makeItems makes (from a snapshot it holds):
// for more than DeletionSheetViewModel::kListOnWorkerItems it runs on the
// model's worker while the sheet shows, otherwise at once.
QDialog* presentReviewSheet(QWidget* page, BarModule module, qsizetype count,
                            std::function<QList<DeletionSheetViewModel::DeletionItemInit>()> makeItems,
                            std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                            std::function<void()> onClose, const ReviewSheetOptions& options = {});

// The sheet's model for count items that makeItems makes (from a snapshot it
// holds): for more than listOnWorkerAbove they are made on the model's worker
// while the sheet shows, otherwise at once. A page whose items cost more to
// make than most passes its own, lower, bound.
std::shared_ptr<DeletionSheetViewModel> makeReviewModel(
    BarModule module, qsizetype count, std::function<QList<DeletionSheetViewModel::DeletionItemInit>()> makeItems,
    qsizetype listOnWorkerAbove = DeletionSheetViewModel::kListOnWorkerItems);
// Presents the sheet of a model the page made itself, as presentReviewSheet
// does.
QDialog* presentReviewModel(QWidget* page, std::shared_ptr<DeletionSheetViewModel> model,
                            std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                            std::function<void()> onClose, const ReviewSheetOptions& options = {});

inline FileURL deletionURL(const QByteArray& path) { return FileURL::fromPath(path); }
inline FileURL deletionURL(const QString& path) { return FileURL::fromLocalFile(path); }
// The removed paths a presenter reports, as the URLs a page's model keeps.
inline QList<FileURL> deletionURLs(const QList<QByteArray>& paths) {
    QList<FileURL> urls;
    urls.reserve(paths.size());
    for (const QByteArray& path : paths)
        urls.append(FileURL::fromPath(path));
    return urls;
}

// The sheet's rows from a page's deletion targets: anything with a `url`
// (bytes on disk, or text for paths known to be text), `name`, `path` and
// `size` (bytes, or an optional that is empty while unknown), and, when the target has one, what the page saw of the file
// (`seen`), in their order.
template <class Target>
QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const QList<Target>& targets) {
    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    inits.reserve(targets.size());
    for (const Target& t : targets) {
        // A size the page has not measured yet (an empty optional) is
        // measured by the sheet's review read.
        if constexpr (requires { t.size.has_value(); }) {
            inits.append({deletionURL(t.url), t.name, t.path, t.size.value_or(0)});
            inits.last().sizeToMeasure = !t.size.has_value();
        } else {
            inits.append({deletionURL(t.url), t.name, t.path, t.size});
        }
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

// A page's review presenter (the sheet in the app, a stand-in in tests): it
// gets the page, the items, the action for what a run removed (`Done`: the
// paths as bytes, unless the page takes them otherwise) and the action for
// the sheet's closing.
template <class Page, class Items, class Done = QList<QByteArray>>
using ReviewPresenter = std::function<void(Page* page, const Items& items,
                                           std::function<void(const Done& done)> onFinalized,
                                           std::function<void()> onClose)>;

// The presenter that shows the sheet itself, for items that deletionItemInits
// takes.
template <class Page, class Items>
ReviewPresenter<Page, Items> sheetPresenter(BarModule module) {
    return [module](Page* page, const Items& items, std::function<void(const QList<QByteArray>&)> onFinalized,
                    std::function<void()> onClose) {
        // The targets are plain values: a long list's rows are made from
        // this copy on the sheet's worker.
        presentReviewSheet(
            page, module, items.size(), [items] { return deletionItemInits(items); }, std::move(onFinalized),
            std::move(onClose));
    };
}

// A page's presenter of a review model it made itself (the sheet in the app,
// a stand-in in tests): it gets the page, the model, the action for the paths
// a run removed and the action for the sheet's closing, and returns the
// sheet's window, if any.
template <class Page>
using ModelPresenter = std::function<QDialog*(Page* page, std::shared_ptr<DeletionSheetViewModel> sheet,
                                              std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                                              std::function<void()> onClose)>;

// The presenter that shows the sheet itself, window-modal over the page, no
// smaller than minimumSize (an empty size keeps the sheet's own).
template <class Page>
ModelPresenter<Page> modelSheetPresenter(QSize minimumSize = QSize()) {
    return [minimumSize](Page* page, std::shared_ptr<DeletionSheetViewModel> sheet,
                         std::function<void(const QList<QByteArray>&)> onFinalized, std::function<void()> onClose) {
        ReviewSheetOptions options;
        options.minimumSize = minimumSize;
        return presentReviewModel(page, std::move(sheet), std::move(onFinalized), std::move(onClose), options);
    };
}

// Opens a page's review of a model it made, through its presenter: *held
// keeps the model while the sheet is open (the page opens no second one
// meanwhile; tests drive it there) and is let go when the sheet closes, only
// while it is still this sheet's model, never one a later sheet put there;
// finish gets the removed paths, and neither runs once the page is gone.
// With no presenter the model stays held.
template <class Page, class Finish>
void openModelReview(Page* page, std::shared_ptr<DeletionSheetViewModel>* held,
                     std::shared_ptr<DeletionSheetViewModel> model, const ModelPresenter<Page>& present,
                     Finish finish) {
    *held = model;
    if (!present)
        return;
    const QPointer<Page> self(page);
    const std::weak_ptr<DeletionSheetViewModel> mine = model;
    present(
        page, std::move(model),
        [self, finish](const QList<QByteArray>& done) {
            if (self)
                std::invoke(finish, self.data(), done);
        },
        [self, held, mine] {
            if (self && *held && *held == mine.lock())
                held->reset();
        });
}

// Opens a page's review through its presenter (the sheet in the app, a
// stand-in in tests): marks `state` open, then hands the presenter the page,
// the items, the page's `finish` (skipped once the page is gone) and the
// action that marks the state closed. With no presenter the state stays open.
template <class Page, class Presenter, class Items, class Finish>
void openReview(Page* page, ReviewSheetState& state, const Presenter& present, const Items& items, Finish finish) {
    std::function<void()> closed = state.open();
    if (!present)
        return;
    const QPointer<Page> self(page);
    present(
        page, items,
        [self, finish](const auto& done) {
            if (self)
                std::invoke(finish, self.data(), done);
        },
        std::move(closed));
}

}  // namespace deletion
