#pragma once

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "features/downloads/DownloadsVM.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QStackedWidget;
class SearchBar;
class SortMenuButton;

namespace ui {
class HoverButton;
class MiddleElidedLabel;
class ScreenStack;
}
namespace ui::results {
class ChipsBar;
class ListOrEmpty;
class ResultsListModel;
class ResultsListView;
class ResultsSidebar;
}  // namespace ui::results
class SelectionBar;

// The page of the downloads manager: header (Back, "Downloads Manager" with a
// refresh button, search and sort while there are results), the landing and
// progress screens, the empty state, and the results: the sources sidebar,
// the category chips, the list with keyboard focus, the preview beside a
// clicked row, and the selection bar. The model belongs to the creator (the
// main window keeps one for its whole life), so leaving the page and coming
// back keeps the results.
class DownloadsView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review-and-delete sheet for these items (permanent deletion,
    // module `downloads`) and calls onFinalized with the paths of the items
    // it removed, each time the sheet reports a finished run.
    using DeletionPresenter = deletion::ReviewPresenter<DownloadsView, QList<DownloadDeletionTarget>>;

    struct Options {
        std::function<void()> onBack;
        // Played before each manual rescan (the "scan started" cue).
        std::function<void()> playRefreshSound;
        // Empty: the review-and-delete sheet, window-modal over the page.
        DeletionPresenter presentDeletion;
    };

    // A null model: the page makes its own.
    explicit DownloadsView(DownloadsVM* vm, Options options = Options(), QWidget* parent = nullptr);
    ~DownloadsView() override;

    DownloadsVM* vm() const { return vm_; }

    // The page's actions.
    void goBack();
    void refresh();
    void selectNode(const DownloadLeftNode& node);
    void moveFocusUp();
    void moveFocusDown();
    void toggleFocusedSelection();
    void focusRow(const QUuid& id);
    void openDeletionReview();
    void finishDeletion(const QList<QByteArray>& doneURLs);
    bool isDeletionSheetOpen() const { return sheetState_.isOpen(); }

    // What is shown (tests, pictures).
    enum class Screen { landing, scanning, empty, results };
    Screen screen() const;
    bool listShowsNoMatches() const;
    ui::HoverButton* refreshButton() const { return refreshButton_; }
    QWidget* searchAndSort() const { return searchSort_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    ui::results::ResultsSidebar* sidebar() const { return sidebar_; }
    ui::results::ChipsBar* chipsBar() const { return chips_; }
    ui::results::ResultsListView* resultsList() const { return list_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    QProgressBar* progressBar() const { return progressBar_; }
    ui::MiddleElidedLabel* scanningPathLabel() const { return scanningPath_; }
    // The sidebar node of a row id.
    std::optional<DownloadLeftNode> nodeForRowId(const QString& id) const { return nodeOfRow_.value(id); }

    // The date and size columns: 120 points each, narrower while the list is
    // too narrow to leave the names room (the page's minimum width).
    static std::pair<int, int> columnWidths(int listWidth);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildLanding();
    QWidget* buildScanningView();
    QWidget* buildEmptyState();
    QWidget* buildResultsLayout();

    void updateStage();
    void updateProgress();
    void rebuildSidebar();
    void updateChips();
    void updateVisibleList();
    void updateSelectionSummary();
    void updatePreview();
    void scrollToFocus();
    void moveFocusBy(int step);
    const DownloadItem* itemForKey(const QString& key) const;

    Options options_;
    DownloadsVM* vm_;
    DownloadsChangeHandlers* handlers_;
    deletion::ReviewSheetState sheetState_;

    ui::HoverButton* refreshButton_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* scanningPath_ = nullptr;
    ui::results::ResultsSidebar* sidebar_ = nullptr;
    QHash<QString, DownloadLeftNode> nodeOfRow_;
    ui::results::ChipsBar* chips_ = nullptr;
    ui::results::ListOrEmpty* listStack_ = nullptr;
    ui::results::ResultsListView* list_ = nullptr;
    ui::results::ResultsListModel* model_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
};

// The window keeps one downloads model for its whole life.
QObject* makeDownloadsVM(QObject* owner);
// The page of the downloads module's docked card: its Back hides the card.
// The shell passes the "scan started" sound (features do not reach the shell).
QWidget* buildDownloadsPage(const ModulePageContext& context, std::function<void()> playRefreshSound = {});
