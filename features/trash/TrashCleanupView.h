#pragma once

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "features/trash/TrashCleanupVM.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class DeletionSheetViewModel;
class QLabel;
class QProgressBar;
class QStackedWidget;
class SearchBar;
class SelectionBar;
class SortMenuButton;

namespace ui {
class HoverButton;
class ScreenStack;
}
namespace ui::results {
class ChipsBar;
class ListOrEmpty;
class ResultsHeader;
class ResultsListModel;
class ResultsListView;
class ResultsSidebar;
}  // namespace ui::results

// The page of the Trash cleanup module: header (Back, "Trash Bin" with a
// refresh button, search and sort while there are results), the access
// prompt (what to do when a Trash folder cannot be read), the progress
// screen, the empty state, and the results: the locations sidebar, the
// category chips, the bulk-select header, the list and the selection bar.
// The page owns its model.
class TrashCleanupView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review-and-delete sheet for these items (permanent deletion
    // for the Trash module) and calls onFinalized with the paths of the items
    // it removed, each time the sheet reports a finished run.
    using DeletionPresenter = deletion::ReviewPresenter<TrashCleanupView, TrashDeletionTargets>;

    // The real presenter: the review-and-delete sheet over the page's window,
    // its model held by the page while the sheet is open.
    static void presentDeletionSheet(TrashCleanupView* page, const TrashDeletionTargets& items,
                                     std::function<void(const QList<QByteArray>& doneURLs)> onFinalized,
                                     std::function<void()> onClose);

    struct Options {
        std::function<void()> onBack;
        // Played before each manual rescan (the "scan started" cue).
        std::function<void()> playRefreshSound;
        DeletionPresenter presentDeletion;  // presentDeletionSheet in the app
    };

    enum class Screen { scanning, fullDiskAccessPrompt, empty, results };

    explicit TrashCleanupView(Options options = Options(),
                              TrashCleanupServices services = TrashCleanupServices::standard(),
                              QWidget* parent = nullptr);
    ~TrashCleanupView() override;

    TrashCleanupVM* vm() const { return vm_; }

    // The page's actions.
    void goBack();
    void cancelScanning();
    void refresh();
    void selectNode(const TrashLeftNode& node);
    void openDeletionSheet();
    void finishDeletionSheet(const QList<QByteArray>& doneURLs);
    bool isDeletionSheetOpen() const { return sheetState_.isOpen(); }
    // The open sheet's model (presentDeletionSheet), null once it closed.
    const std::shared_ptr<DeletionSheetViewModel>& deletionSheetModel() const { return deleteVM_; }

    // What is shown (tests, pictures).
    Screen screen() const;
    // The whole-content percent of the progress bar: rounded, held in 1..100.
    static int progressPercent(double progress);
    bool rightPaneShowsPrompt() const;
    bool listShowsNoMatches() const;
    bool chipsBarShown() const;
    QWidget* topBar() const { return topBar_; }
    ui::HoverButton* refreshButton() const { return refreshButton_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    ui::results::ResultsSidebar* sidebar() const { return sidebar_; }
    ui::results::ChipsBar* chipsBar() const { return chips_; }
    ui::results::ResultsHeader* resultsHeader() const { return header_; }
    ui::results::ResultsListView* resultsList() const { return list_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    QLabel* scanningPathLabel() const { return scanningPath_; }
    QProgressBar* progressBar() const { return progressBar_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildScanningView();
    QWidget* buildPrompt();
    QWidget* buildEmptyState();
    QWidget* buildResultsLayout();

    void updateStage();
    void updateProgress();
    void rebuildSidebar();
    void updateSidebarState();
    void updateChips();
    void updateRightPane();
    void updateVisibleList();
    void updateRows();
    void updateSelectionSummary();
    void updatePreview();
    void rowClicked(const QString& key);
    const TrashEntry* entryForKey(const QString& key) const;
    // The row's date text, kept per entry: converting to local time and
    // formatting took most of a row's paint, and rows are painted again on
    // every sort, size landing and scroll.
    const QString& dateTextOf(const TrashEntry& entry);

    Options options_;
    TrashCleanupVM* vm_;
    TrashCleanupChangeHandlers* handlers_;
    deletion::ReviewSheetState sheetState_;
    std::shared_ptr<DeletionSheetViewModel> deleteVM_;

    QWidget* topBar_ = nullptr;
    ui::HoverButton* refreshButton_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* scanningPath_ = nullptr;
    ui::results::ResultsSidebar* sidebar_ = nullptr;
    QStackedWidget* rightPane_ = nullptr;
    QWidget* rightPrompt_ = nullptr;
    QWidget* rightList_ = nullptr;
    ui::results::ChipsBar* chips_ = nullptr;
    QWidget* chipsDivider_ = nullptr;
    ui::results::ResultsHeader* header_ = nullptr;
    ui::results::ListOrEmpty* listStack_ = nullptr;
    ui::results::ResultsListView* list_ = nullptr;
    ui::results::ResultsListModel* model_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
    // Bounded: emptied when full or when a scan starts.
    static constexpr qsizetype kDateTextsKept = 4096;
    QHash<QUuid, QString> dateTexts_;
};

// The page of the Trash module's docked card: its Back hides the card. The
// shell passes the "scan started" sound (features do not reach the shell).
QWidget* buildTrashCleanupPage(const ModulePageContext& context, std::function<void()> playRefreshSound = {});
