#pragma once

#include "pages/ModulePageContext.h"
#include "features/photometadata/MetadataRemoval.h"
#include "features/photometadata/PhotoMetaCells.h"
#include "features/photometadata/PhotoMetadataVM.h"
#include "ui/results/GridOrList.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QDialog;
class QLabel;
class QProgressBar;
class QStackedWidget;
class SearchBar;
class SortMenuButton;
class TWRootPicker;

namespace ui {
class HoverButton;
class MiddleElidedLabel;
class Popover;
class ScreenStack;
}  // namespace ui
namespace ui::results {
class ListOrEmpty;
class ResultsListModel;
class ResultsListView;
class ResultsSidebar;
}  // namespace ui::results

namespace photometa {

// The page of the photo metadata tool: the root to scan (the Photos library
// or a folder), the scan's progress, the empty state, and the results: a
// sidebar by type and by kind of metadata, a grid or a list, the detail of
// an item on a click, and the selection bar whose "Clean Metadata" opens the
// removal confirmation and then the run's progress. The model belongs to the
// creator (the main window keeps one for its whole life).
class PhotoMetadataView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onBack;
        std::function<void()> playScanSound;
        // Start Over asks first; empty: the kit's confirmation sheet.
        std::function<void(QWidget* page, std::function<void()> confirm)> confirmStartOver;
        // Shows a sheet over the page; empty: a window-modal dialog.
        std::function<QDialog*(QWidget* page, QWidget* sheet)> presentSheet;
        // Parts left empty take the standard ones.
        MetadataRemovalFlow::Services removal;
    };

    explicit PhotoMetadataView(PhotoMetadataVM* vm, Options options = Options(), QWidget* parent = nullptr);
    ~PhotoMetadataView() override;

    PhotoMetadataVM* vm() const { return vm_; }
    MetadataRemovalFlow* removal() const { return flow_; }
    PhotoMetaLayoutMode layoutMode() const { return layoutMode_; }

    void goBack();
    void scan();
    void askStartOver();
    void toggleLayout();
    void focusItem(const QString& id);
    void openRemoveConfirm();

    enum class Screen { landing, scanning, empty, results };
    Screen screen() const;
    bool listShowsNoMatches() const;
    QString layoutSymbol() const;
    QWidget* searchAndSort() const { return trailing_; }
    QWidget* startOverButton() const { return startOver_; }
    SearchBar* searchBar() const { return search_; }
    ui::HoverButton* layoutButton() const { return layoutButton_; }
    ui::results::ResultsSidebar* sidebar() const { return sidebar_; }
    ui::results::ResultsListView* resultsList() const { return list_; }
    PhotoMetaGridView* grid() const { return grid_; }
    QWidget* selectionBar() const { return selectionBar_; }
    QLabel* selectionCount() const { return selectedCount_; }
    ui::HoverButton* cleanButton() const { return clean_; }
    QProgressBar* progressBar() const { return progressBar_; }
    ui::MiddleElidedLabel* scanningPathLabel() const { return scanningPath_; }
    TWRootPicker* rootPicker() const { return picker_; }
    PhotoMetaDetailPopover* openPopover() const;
    QWidget* confirmSheet() const { return confirmSheet_; }
    QWidget* progressSheet() const { return progressSheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildLanding();
    QWidget* buildScanning();
    QWidget* buildEmpty();
    QWidget* buildResults();
    QWidget* buildSelectionBar();

    void updateStage();
    void updateProgress();
    void buildSidebarRows();
    void updateVisibleList();
    void updateSelection();
    void refreshRows();
    void onItemsChanged();
    void updatePresented();
    void closePopover();
    void showProgressSheet();
    void giveFocusBack();
    QString mediaPathOf(const PhotoMetaItem& item) const;
    const PhotoMetaItem* itemForKey(const QString& key) const;

    Options options_;
    PhotoMetadataVM* vm_;
    MetadataRemovalFlow* flow_;
    PhotoMetaLayoutMode layoutMode_ = PhotoMetaLayoutMode::grid;
    // The visible list before the newest change of the items (the sidebar
    // falls back to "All Photos" only when it was empty).
    bool visibleWasEmpty_ = true;

    QWidget* startOver_ = nullptr;
    QWidget* trailing_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::HoverButton* layoutButton_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    TWRootPicker* picker_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* scanningPath_ = nullptr;
    ui::results::ResultsSidebar* sidebar_ = nullptr;
    ui::results::GridOrListColumn views_;
    ui::results::ResultsListView* list_ = nullptr;
    PhotoMetaGridView* grid_ = nullptr;
    ui::results::ResultsListModel* listModel_ = nullptr;
    ui::results::ResultsListModel* gridModel_ = nullptr;
    QWidget* selectionBar_ = nullptr;
    QLabel* selectedCount_ = nullptr;
    ui::HoverButton* clean_ = nullptr;
    QPointer<ui::Popover> gridPopover_;
    QString popoverID_;
    QPointer<QDialog> startOverSheet_;
    QPointer<QWidget> confirmSheet_;
    QPointer<QDialog> confirmDialog_;
    QPointer<QWidget> progressSheet_;
    QPointer<QDialog> progressDialog_;
    bool sidebarHasCleaned_ = false;
};

// The window keeps one photo metadata model for its whole life.
QObject* makePhotoMetadataVM(QObject* owner);
// The page of the module's docked card: Back resets the model and hides the card.
QWidget* buildPhotoMetadataPage(const ModulePageContext& context, std::function<void()> playScanSound = {});

}  // namespace photometa
