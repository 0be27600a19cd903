#pragma once

#include "deletion/ReviewSheet.h"
#include "pages/ModulePageContext.h"
#include "features/duplicates/DuplicateFinderVM.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ArrowKeyCatcher;
class DeletionSheetViewModel;
class DuplicatePreviewBox;

class QLabel;
class QProgressBar;
class QStackedWidget;
class SearchBar;
class SelectionBar;
class SortMenuButton;
class TWRootPicker;

namespace ui {
class MiddleElidedLabel;
class ScreenStack;
}
namespace ui::results {
class EmptyResultsView;
}
namespace grouprows {
class RowList;
class RowModel;
}  // namespace grouprows

// The page of the duplicate finder: the root picker and Scan, the progress
// with Cancel, "No duplicates found", and the results in two panes (the
// groups; the preview and the files of the current group) with search, sort,
// keyboard navigation, ignoring, reveal, the selection bar and the deletion
// review. The model belongs to the window, so the results stay while the card
// is hidden.
class DuplicateFinderView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review-and-delete sheet for the items and calls onFinalized
    // with the paths it removed (possibly more than once), onClose when it
    // closes. Returns the sheet's window, if any.
    using DeletionPresenter = deletion::ModelPresenter<DuplicateFinderView>;

    struct Options {
        std::function<void()> onBack;
        // Played right after Scan asks for a scan (the "scan started" cue).
        std::function<void()> playScanSound;
        // Empty: the review-and-delete sheet over the page's window.
        DeletionPresenter presentDeletion;
        // Empty: the workspace's reveal (the containing folder when no file
        // manager shows the item; the item itself is never opened).
        std::function<void(const QByteArray& path)> reveal;
    };

    enum class Screen { landing, scanning, empty, results, noMatches };

    explicit DuplicateFinderView(DuplicateFinderVM* vm, Options options = Options(), QWidget* parent = nullptr);
    ~DuplicateFinderView() override;

    DuplicateFinderVM* vm() const { return vm_; }
    Screen screen() const;

    // The page's actions.
    void scan();
    void goBack();
    void confirmStartOver();
    void startOver();
    void openDeletionReview();
    void finishDeletion(const QList<QByteArray>& doneURLs);
    void clickGroup(const QString& key);
    void clickFile(const QByteArray& path);
    void ignoreFileAt(const QByteArray& path);
    void ignoreGroupWithKey(const QString& key);
    void revealFile(const QByteArray& path);

    // Pieces (tests, pictures).
    const std::shared_ptr<DeletionSheetViewModel>& deleteVM() const { return deleteVM_; }
    QWidget* startOverSheet() const { return startOverDialog_; }
    grouprows::RowList* groupList() const { return groupList_; }
    grouprows::RowList* fileList() const { return fileList_; }
    ArrowKeyCatcher* leftCatcher() const { return leftCatcher_; }
    ArrowKeyCatcher* rightCatcher() const { return rightCatcher_; }
    DuplicatePreviewBox* preview() const { return preview_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    TWRootPicker* rootPicker() const { return picker_; }
    QWidget* startOverButton() const { return startOverButton_; }
    const QString& hoverGroupID() const { return hoverGroupID_; }

private:
    QWidget* buildHeader();
    QWidget* buildLanding();
    QWidget* buildScanning();
    QWidget* buildEmpty();
    QWidget* buildResults();

    void updateStage();
    void updateProgress();
    void updateLists();
    void updateRows();
    void updateFiles();
    void updateSelection();
    void updateCatchers();
    void scrollToCurrentGroup();
    void scrollToFocusedFile();
    std::vector<DupNode> shownFiles() const;

    DuplicateFinderVM* vm_;
    Options options_;
    std::shared_ptr<DeletionSheetViewModel> deleteVM_;
    QPointer<QDialog> startOverDialog_;
    QString hoverGroupID_;
    // The lists the panes show, cached between model changes.
    std::shared_ptr<const std::vector<DupGroup>> visible_ = std::make_shared<const std::vector<DupGroup>>();
    std::vector<DupNode> files_;

    QWidget* startOverButton_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    TWRootPicker* picker_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* progressPath_ = nullptr;
    QStackedWidget* resultsStack_ = nullptr;
    QWidget* panes_ = nullptr;
    ui::results::EmptyResultsView* noMatches_ = nullptr;
    ArrowKeyCatcher* leftCatcher_ = nullptr;
    ArrowKeyCatcher* rightCatcher_ = nullptr;
    grouprows::RowModel* groupModel_ = nullptr;
    grouprows::RowModel* fileModel_ = nullptr;
    grouprows::RowList* groupList_ = nullptr;
    grouprows::RowList* fileList_ = nullptr;
    DuplicatePreviewBox* preview_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
};

// The page of the duplicate finder's docked card; the shell passes the
// "scan started" sound (features do not reach the shell).
QWidget* buildDuplicateFinderPage(const ModulePageContext& context, std::function<void()> playScanSound = {});
