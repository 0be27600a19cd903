#pragma once

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "features/screenshots/ScreenshotCells.h"
#include "features/screenshots/ScreenshotsVM.h"
#include "ui/Popover.h"
#include "ui/results/GridOrList.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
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
class WrappingLabel;
}  // namespace ui
namespace ui::results {
class ListOrEmpty;
class ResultsListModel;
class ResultsListView;
class ResultsSidebar;
}  // namespace ui::results

// The page of the screenshots manager: the folder to scan with its chooser
// and the control that moves the system's screenshot location, the scan's
// progress, the empty state, and the results: a sidebar by type and by age,
// a grid or a list with keyboard focus, a preview on a click, and the
// selection bar that opens the review-and-delete sheet. The model belongs to
// the creator (the main window keeps one for its whole life).
class ScreenshotsView final : public QWidget {
    Q_OBJECT
public:
    using DeletionPresenter = deletion::ReviewPresenter<ScreenshotsView, QList<ScreenshotDeletionTarget>>;

    struct Options {
        std::function<void()> onBack;
        // Played when the scan button starts a scan.
        std::function<void()> playScanSound;
        // Empty: the review-and-delete sheet, window-modal over the page.
        DeletionPresenter presentDeletion;
        // Asks for a folder (the folder button, the location change); empty:
        // a folder dialog. Nothing when the person cancels.
        std::function<std::optional<QString>(QWidget* page, const QString& startIn)> chooseFolder;
        // Writes the system's screenshot location off the GUI thread and
        // answers on it; empty: the capture domain on a worker.
        std::function<void(const QString& folder, std::function<void(bool ok)> done)> writeLocation;
        // Tells the person the location could not be changed; empty: a message box.
        std::function<void(QWidget* page)> reportLocationFailure;
        // Start Over asks first; empty: the kit's confirmation sheet.
        std::function<void(QWidget* page, std::function<void()> confirm)> confirmStartOver;
    };

    explicit ScreenshotsView(ScreenshotsVM* vm, Options options = Options(), QWidget* parent = nullptr);
    ~ScreenshotsView() override;

    ScreenshotsVM* vm() const { return vm_; }
    ScreenshotsLayoutMode layoutMode() const { return layoutMode_; }

    // The page's actions.
    void goBack();
    void scan();
    void cancelScan();
    void chooseScreenshotFolder();
    void changeScreenshotLocation();
    void askStartOver();
    void confirmStartOver();
    void toggleLayout();
    void focusItem(const QUuid& id);
    void moveFocusUp();
    void moveFocusDown();
    void toggleFocusedSelection();
    void openDeleteSheet();
    void finalizeDeletion(const QList<QByteArray>& doneURLs);
    // Opens the preview of a visible item beside its row or cell; closes any other.
    void showPreview(const QUuid& id);
    void closePreview();

    // What is shown (tests, pictures).
    enum class Screen { landing, scanning, empty, results };
    Screen screen() const;
    bool listShowsNoMatches() const;
    QString folderLineText() const;
    QString layoutSymbol() const;
    QWidget* searchAndSort() const { return trailing_; }
    QWidget* startOverButton() const { return startOver_; }
    // The system-location note and its button (hidden where nothing holds the location).
    QWidget* locationBlock() const { return locationBlock_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    ui::HoverButton* layoutButton() const { return layoutButton_; }
    ui::results::ResultsSidebar* sidebar() const { return sidebar_; }
    ui::results::ResultsListView* resultsList() const { return list_; }
    ScreenshotGridView* grid() const { return grid_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    QProgressBar* progressBar() const { return progressBar_; }
    ui::MiddleElidedLabel* scanningPathLabel() const { return scanningPath_; }
    ScreenshotPreview* openPreview() const;
    bool isDeletionSheetOpen() const { return sheetState_.isOpen(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildLanding();
    QWidget* buildScanning();
    QWidget* buildEmpty();
    QWidget* buildResults();

    void updateStage();
    void updateProgress();
    void updateFolderLine();
    void buildSidebarRows();
    void updateSidebar();
    void updateSidebarNow();
    void updateVisibleList();
    void updateSelectionSummary();
    void refreshRows();
    void scrollToFocus();
    void moveFocusBy(int step);
    const ScreenshotItem* itemForKey(const QString& key) const;

    Options options_;
    ScreenshotsVM* vm_;
    ScreenshotsChangeHandlers* handlers_;
    deletion::ReviewSheetState sheetState_;
    ScreenshotsLayoutMode layoutMode_ = ScreenshotsLayoutMode::grid;

    QWidget* startOver_ = nullptr;
    QWidget* trailing_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::HoverButton* layoutButton_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    QLabel* folderIcon_ = nullptr;
    ui::WrappingLabel* lookedIn_ = nullptr;  // the empty page's "Looked in …"
    QWidget* locationBlock_ = nullptr;
    ui::MiddleElidedLabel* folderPath_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* scanningPath_ = nullptr;
    ui::results::ResultsSidebar* sidebar_ = nullptr;
    ui::results::GridOrListColumn views_;
    ui::results::ResultsListView* list_ = nullptr;
    ScreenshotGridView* grid_ = nullptr;
    ui::results::ResultsListModel* listModel_ = nullptr;
    ui::results::ResultsListModel* gridModel_ = nullptr;
    QPointer<ui::Popover> gridPreview_;
    std::optional<QUuid> gridPreviewID_;  // the item the grid's preview shows
    QPointer<QDialog> startOverSheet_;
    bool sidebarQueued_ = false;
    SelectionBar* selectionBar_ = nullptr;
};

// The window keeps one screenshots model for its whole life.
QObject* makeScreenshotsVM(QObject* owner);
// The page of the screenshots module's docked card: its Back hides the card.
QWidget* buildScreenshotsPage(const ModulePageContext& context, std::function<void()> playScanSound = {});
