#pragma once

#include "deletion/DeletionSheetViewModel.h"
#include "platform/MainThread.h"

#include "ui/Popover.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QDialog;
class QLabel;
class QListView;
class QTimer;
class CustomCheckbox;
class DeletionRowModel;
class DeletionRowDelegate;
namespace ui {
class HoverButton;
}  // namespace ui

// The review-and-delete sheet of every cleaning module (700 x 500): the
// phase's title, the items as rows, the "Move to Trash instead" choice, the
// count-and-size summary and the phase's button (Delete, Cancel, Done).
// A file in use shows its mark in place of the check box and says why in
// its tooltip. After a run, failed rows explain themselves in a popover (the
// first one opens it by itself) and are re-checked on hover, when their
// popover opens and every second until each is found gone (which it says).
//
//   DeletionSheetView::present(page, vm,
//       [this] { sheetModel_.reset(); },                         // onClose
//       [this](const auto& done) { removeFromLists(done); });    // onFinalized
//
// onClose follows every closing by the sheet's own buttons; the sheet then
// closes itself. onFinalized follows every closing after the run (Done, the
// close button, the window's close button) and the sheet's disappearance
// after the run, so a page can see it twice; a sheet destroyed with the window
// that holds it (the page going away too) calls neither. No key closes or cancels the
// sheet; Return activates Done after the run. While items are being removed
// neither Escape nor the window's close button closes it; a page that must
// close it anyway calls close() on the dialog (the run still goes on to its
// end in the model).
class DeletionSheetView final : public QWidget {
    Q_OBJECT
public:
    using Item = DeletionSheetViewModel::Item;
    using FinalizedAction = std::function<void(const QList<Item>& doneItems)>;

    DeletionSheetView(std::shared_ptr<DeletionSheetViewModel> vm, std::function<void()> onClose,
                      FinalizedAction onFinalized, QWidget* parent = nullptr);
    ~DeletionSheetView() override;

    // At a start: items a removal cut short left under a private name get
    // their names back off the GUI thread; a message over window says where
    // the others are.
    static void recoverSetAsideItems(QWidget* window);

    // Presents the sheet window-modally over parent's window. The dialog is
    // deleted when it closes; it holds the model until then.
    static QDialog* present(QWidget* parent, std::shared_ptr<DeletionSheetViewModel> vm, std::function<void()> onClose,
                            FinalizedAction onFinalized);

    DeletionSheetViewModel& viewModel() const { return *vm_; }

    // Display order, as indexes into the model's items: by size, largest
    // first; after the run failed items lead and done items trail. Stable.
    static QList<int> sortedIndexes(const DeletionSheetViewModel& vm);
    // The first failed item in the model's order (not the display order).
    static std::optional<QUuid> firstFailedID(const DeletionSheetViewModel& vm);

    // The close button's action: onFinalized after the run, then onClose,
    // then the sheet closes.
    void closeFromButton();
    // The window's own close button: refused while items are being removed
    // (false), otherwise the close button's action.
    bool windowCloseRequested();
    // The phase button's action (Delete, Cancel or Done).
    void triggerActionButton();
    // The sheet goes away with the window that holds it (the page's widgets
    // may be gone already): from now on it calls neither onClose nor
    // onFinalized.
    void forgetPage();
    // Opens the failure popover of the item (and re-checks it).
    void showFailurePopover(const QUuid& itemID);

    // For tests and the gallery.
    enum class RowPart { stateControl, reveal, block };
    // Where a part of the row at display position `row` lies, in the list's
    // viewport coordinates.
    QRect rowPartRect(int row, RowPart part) const;
    QAbstractButton* closeButton() const;
    QWidget* trashChoice() const { return trashChoice_; }
    ui::HoverButton* actionButton() const { return actionButton_; }
    QListView* listView() const { return list_; }
    ui::Popover* failurePopover() const { return popover_; }
    bool isCheckTimerRunning() const { return checkTimer_.isValid() && !checkTimer_.isCancelled(); }
    QString titleText() const;
    QString summaryLabelText() const;

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshChrome();
    void onPhaseChanged();
    void onItemChanged(int index);
    void onItemsChanged();
    void scheduleRunRefresh();
    void resort();
    void updateCheckTimer();
    void scheduleTick();
    void finalize();
    void setHoveredRow(int row);
    void handleClick(const QPoint& pos);
    void clickRow(int row, RowPart part);
    void updateSpinner();
    // Once the run is over: the focus on Done (unless a failure's popover
    // holds it) and what the run came to announced, once.
    void tellOutcome();

    std::shared_ptr<DeletionSheetViewModel> vm_;
    std::function<void()> onClose_;
    FinalizedAction onFinalized_;

    QAbstractButton* closeButton_ = nullptr;
    QLabel* title_ = nullptr;
    QListView* list_ = nullptr;
    DeletionRowModel* model_ = nullptr;
    DeletionRowDelegate* delegate_ = nullptr;
    QWidget* trashChoice_ = nullptr;
    CustomCheckbox* trashBox_ = nullptr;
    QLabel* summary_ = nullptr;
    ui::HoverButton* actionButton_ = nullptr;
    QPointer<ui::Popover> popover_;
    QTimer* spinner_ = nullptr;  // turns the progress arc while an item is removed

    platform::Cancellable checkTimer_;
    platform::Cancellable spinnerTick_;
    QTimer* runRefresh_ = nullptr;  // the one pending redraw of a run's changes
    QSet<QUuid> autoShownFailed_;
    int hoveredRow_ = -1;
    bool closing_ = false;
    bool outcomeTold_ = false;
};
