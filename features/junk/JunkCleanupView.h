#pragma once

// The junk cleanup page: folder-access card, scan progress, the results
// (category sidebar and the detail pane with its rows and detail popover)
// and the nothing-found view, with the selection bar that hands the
// selection to the review sheet.

#include "pages/ModulePageContext.h"
#include "deletion/DeletionSheetViewModel.h"
#include "deletion/ReviewSheet.h"
#include "features/junk/JunkCleanupVM.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class DotProgress20;
class JunkHoverListView;
class JunkItemListModel;
class JunkPopoverContent;
class QDialog;
class QLabel;
class QProgressBar;
class SelectionBar;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class SearchBar;
class SelectMenuCheckbox;
class SortMenuButton;
namespace ui {
class HoverButton;
class Popover;
class ScreenStack;
}

class JunkCleanupView final : public QWidget {
    Q_OBJECT
public:
    // onBack: what Back does (close the card); none means nothing.
    explicit JunkCleanupView(std::function<void()> onBack = {}, QWidget* parent = nullptr);
    ~JunkCleanupView() override;

    JunkCleanupVM* vm() const { return vm_; }
    JunkDetailVM* popVM() const { return popVM_; }

    // The page's actions.
    void rescan();
    void cancelScan();
    void openDeletionSheet();
    // How the review is shown: the sheet itself unless a presenter is set
    // (a benchmark or test drives the review's model through its own). The
    // presenter gets the review's model, the page's action for the removed
    // items and the action for the sheet's closing.
    using DeletionPresenter = deletion::ReviewPresenter<JunkCleanupView, std::shared_ptr<DeletionSheetViewModel>,
                                                        QList<DeletionSheetViewModel::Item>>;
    void setDeletionPresenter(DeletionPresenter present) { presentDeletion_ = std::move(present); }
    // The sheet's end: drops from the lists what it removed (its done items).
    void handleDeletionFinished(const QList<DeletionSheetViewModel::Item>& doneItems);
    void handleRowTap(const JunkItem& item);
    void revealItem(const JunkItem& item);
    void ignoreItem(const JunkItem& item);
    static QString adviceText(const JunkLeftNode& node);

    // What is on screen (the tests and the gallery read it).
    enum class Shown { accessCard, scanning, results, nothingFound };
    Shown shown() const;
    const std::optional<QUuid>& popoverItemID() const { return popoverItemID_; }
    const QString& popoverTitle() const { return popoverTitle_; }
    ui::Popover* popover() const;
    JunkPopoverContent* popoverContent() const;
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    ui::HoverButton* refreshButton() const { return refresh_; }
    DotProgress20* dots() const { return dots_; }
    JunkHoverListView* itemList() const { return list_; }
    JunkItemListModel* itemModel() const { return listModel_; }
    SelectMenuCheckbox* selectMenu() const { return selectMenu_; }
    SelectionBar* bottomBar() const { return bottom_; }
    // The review while its sheet is shown.
    const std::shared_ptr<DeletionSheetViewModel>& deleteVM() const { return deleteVM_; }
    QDialog* deletionSheet() const;
    bool showsNoItems() const;
    // Sidebar rows as shown: "All Items" first, then one per category with items.
    QStringList sidebarTitles() const;
    QString sidebarTotal(const JunkLeftNode& node) const;
    // Runs the refresh that size updates wait for (it is otherwise paced).
    void flushRefresh();

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* buildTopBar();
    QWidget* buildAccessCard();
    QWidget* buildScanningView();
    QWidget* buildNothingFound();
    QWidget* buildResults();
    QWidget* buildDetailPane();

    void refreshStage();
    void refreshProgress();
    void refreshList();
    void showList(JunkCleanupVM::VisibleRows visible);
    void refreshRows();
    void refreshSidebar();
    void refreshHeader();
    void refreshBottom();
    void scheduleSizeRefresh();
    void closePopover();
    void clickSound();
    void presentReview(QList<JunkDeletionTarget> targets);

    std::function<void()> onBack_;
    JunkCleanupVM* vm_;
    JunkDetailVM* popVM_;
    std::optional<QUuid> popoverItemID_;
    QString popoverTitle_;
    QPointer<ui::Popover> popover_;
    std::shared_ptr<DeletionSheetViewModel> deleteVM_;
    DeletionPresenter presentDeletion_;
    QPointer<QDialog> sheet_;

    QWidget* top_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::HoverButton* refresh_ = nullptr;
    DotProgress20* dots_ = nullptr;
    ui::ScreenStack* stages_ = nullptr;
    QProgressBar* scanProgress_ = nullptr;
    QLabel* scanPath_ = nullptr;
    QVBoxLayout* sidebarColumn_ = nullptr;
    QList<QWidget*> sidebarRows_;
    QList<JunkLeftNode> sidebarNodes_;
    SelectMenuCheckbox* selectMenu_ = nullptr;
    QLabel* advice_ = nullptr;
    QStackedWidget* paneStack_ = nullptr;
    QWidget* noItems_ = nullptr;
    JunkHoverListView* list_ = nullptr;
    JunkItemListModel* listModel_ = nullptr;
    QWidget* rowActions_ = nullptr;
    SelectionBar* bottom_ = nullptr;
    QTimer* sizeRefresh_ = nullptr;
    int actionsRow_ = -1;
    bool summaryPending_ = false;
};

// The junk row of the main window's page table.
QWidget* buildJunkCleanupPage(const ModulePageContext& context);
