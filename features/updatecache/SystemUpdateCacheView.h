#pragma once

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "features/updatecache/SystemUpdateCacheVM.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QStackedWidget;
class SearchBar;
class SelectionBar;
class SortMenuButton;

namespace ui {
class HoverButton;
class MiddleElidedLabel;
class ScreenStack;
}  // namespace ui
namespace ui::results {
class ListOrEmpty;
class ResultsHeader;
class ResultsListModel;
class ResultsListView;
class ResultsSidebar;
}  // namespace ui::results

// The page of the system update cache cleaner: header (Back, the title with
// its refresh button, search and sort while there are results), the root
// access card, the scan progress, "Nothing to clean", and the results: the
// categories sidebar, the bulk-select header with its advice, the list and
// the selection bar. The page owns its model.
class SystemUpdateCacheView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review-and-delete sheet for these items (permanent deletion)
    // and calls onFinalized with the paths of the items it removed; onClose
    // when the sheet goes away.
    using DeletionPresenter = deletion::ReviewPresenter<QWidget, QList<UpdateDeletionItem>>;

    struct Options {
        std::function<void()> onBack;
        // The "scan started" cue, played before a scan or an access request
        // that the person started.
        std::function<void()> playScanSound;
        // Empty: the review-and-delete sheet (presentDeletionSheet).
        DeletionPresenter presentDeletion;
    };

    explicit SystemUpdateCacheView(Options options = Options(),
                                   SystemUpdateCacheServices services = SystemUpdateCacheServices::standard(),
                                   QWidget* parent = nullptr);
    ~SystemUpdateCacheView() override;

    SystemUpdateCacheVM* vm() const { return vm_; }

    // The page's actions.
    void goBack();
    void refresh();
    void grantAccess();
    void startOver();
    void selectNode(SUCLeftNode node);
    void deleteSelection();
    bool isDeletionSheetOpen() const;

    // What is shown (tests, pictures).
    QWidget* currentStageView() const;
    QWidget* accessCard() const { return accessCard_; }
    QWidget* scanningView() const { return scanningView_; }
    QWidget* emptyView() const { return emptyView_; }
    QWidget* resultsView() const { return results_; }
    ui::HoverButton* refreshButton() const { return refreshButton_; }
    QWidget* searchAndSort() const { return searchSort_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    QLabel* scanningTitle() const { return scanningTitle_; }
    QString scanningPathText() const;
    QProgressBar* progressBar() const { return progressBar_; }
    ui::results::ResultsSidebar* sidebar() const { return sidebar_; }
    ui::results::ResultsHeader* resultsHeader() const { return header_; }
    ui::results::ResultsListView* resultsList() const { return list_; }
    bool listShowsNoItems() const;
    // The selection bar, or the busy row while sizes are measured for the sheet.
    QDialog* deletionSheet() const { return sheet_; }
    QWidget* bottomBar() const { return bottom_; }
    QWidget* selectionBar() const;
    QWidget* preparingRow() const { return preparing_; }
    bool bottomBarShown() const;
    QString selectionSummary() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildAccessCard();
    QWidget* buildScanningView();
    QWidget* buildEmptyView();
    QWidget* buildResultsView();
    QWidget* buildBottom();

    void updateStage();
    void updateProgress();
    void updateSidebar();
    void updateVisibleList();
    void updateRows();
    void updateSelection();
    void updateBottom();
    void requestVisibleSizes();
    void rowClicked(const QString& key);
    void presentSheet(const QList<UpdateDeletionItem>& items);
    const UpdateTarget* visibleItemForKey(const QString& key) const;

    Options options_;
    SystemUpdateCacheVM* vm_;
    deletion::ReviewSheetState sheetState_;
    // What the visible sizes were last asked for: the node and the item count.
    std::optional<std::pair<SUCLeftNode, qsizetype>> sizesAskedFor_;

    ui::HoverButton* refreshButton_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    QWidget* accessCard_ = nullptr;
    QWidget* scanningView_ = nullptr;
    QLabel* scanningTitle_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* scanningPath_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QWidget* results_ = nullptr;
    ui::results::ResultsSidebar* sidebar_ = nullptr;
    QString sidebarLayoutKey_;
    ui::results::ListOrEmpty* listPane_ = nullptr;
    QWidget* listColumn_ = nullptr;
    ui::results::ResultsHeader* header_ = nullptr;
    ui::results::ResultsListView* list_ = nullptr;
    ui::results::ResultsListModel* model_ = nullptr;
    QList<UpdateTarget> shown_;  // the rows the list shows
    QHash<QString, int> rowOfKey_;
    QWidget* bottom_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
    QPointer<QDialog> sheet_;
    QWidget* preparing_ = nullptr;
};

// Opens the review-and-delete sheet of the module over the page for these
// items (permanent deletion); onFinalized gets the paths of the removed items.
QDialog* presentDeletionSheet(QWidget* page, const QList<UpdateDeletionItem>& items,
                              std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                              std::function<void()> onClose);

// The page of the module's docked card: its Back hides the card.
QWidget* buildSystemUpdateCachePage(const ModulePageContext& context);
