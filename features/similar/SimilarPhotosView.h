#pragma once

#include "deletion/ReviewSheet.h"
#include "pages/ModulePageContext.h"
#include "features/similar/SimilarPhotosVM.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ArrowKeyCatcher;
class DeletionSheetViewModel;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QVariantAnimation;
class SearchBar;
class SelectionBar;
class SortMenuButton;
class ThumbnailView;
class TWRootPicker;

namespace ui {
class MiddleElidedLabel;
class ScreenStack;
}  // namespace ui
namespace ui::results {
class EmptyResultsView;
}
namespace grouprows {
class RowList;
class RowModel;
}  // namespace grouprows

// One chip of the level picker: a filled circle for the chosen level, an
// empty one for the others, and the level's label.
class SimilarityLevelChip final : public QAbstractButton {
    Q_OBJECT
public:
    SimilarityLevelChip(SimilarityLevel level, QWidget* parent = nullptr);
    SimilarityLevel level() const { return level_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SimilarityLevel level_;
    bool selected_ = false;
};

// The grouping pass's indicator: a row of dots whose size runs along the row
// as a wave while it is shown.
class DotLoadingBar final : public QWidget {
    Q_OBJECT
public:
    explicit DotLoadingBar(int dotCount, QWidget* parent = nullptr);
    int dotCount() const { return dotCount_; }
    bool isAnimating() const { return animate_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int dotCount_;
    bool animate_ = false;
    QVariantAnimation* wave_;
};

// The page of the similar photos finder: the root picker and Scan, the
// progress of the scan and of the grouping with Cancel, "No similar photos
// found", and the results in two panes (the levels and the groups; the
// preview and the photos of the shown group) with search, sort, keyboard
// navigation, ignoring, reveal, the selection bar and the deletion review.
// The model belongs to the window, so the results stay while the card is
// hidden.
class SimilarPhotosView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review-and-delete sheet and calls onFinalized with the paths
    // it removed (possibly more than once), onClose when it closes.
    using DeletionPresenter = deletion::ModelPresenter<SimilarPhotosView>;

    struct Options {
        std::function<void()> onBack;
        // Played when Scan is pressed (cue 0), before the scan starts.
        std::function<void()> playScanSound;
        // Empty: the review-and-delete sheet over the page's window.
        DeletionPresenter presentDeletion;
        // Empty: the workspace's reveal (never opens the photo itself).
        std::function<void(const QByteArray& path)> reveal;
    };

    explicit SimilarPhotosView(SimilarPhotosVM* vm, Options options = Options(), QWidget* parent = nullptr);
    ~SimilarPhotosView() override;

    SimilarPhotosVM* vm() const { return vm_; }

    // The page's actions.
    void scan();
    void goBack();
    void confirmStartOver();
    void startOver();
    void emptyBack();
    void chooseLevel(SimilarityLevel level);
    void clickGroup(const QString& id);
    void clickPhoto(const QByteArray& path);
    void togglePhoto(const QByteArray& path);
    void ignorePhotoAt(const QByteArray& path);
    void ignoreGroupWithId(const QString& id);
    void revealPhoto(const QByteArray& path);
    void openDeletionReview();
    void finishDeletion(const QList<QByteArray>& doneURLs);

    // Pieces (tests, pictures).
    const std::shared_ptr<DeletionSheetViewModel>& deleteVM() const { return deleteVM_; }
    QWidget* startOverSheet() const { return startOverDialog_; }
    grouprows::RowList* groupList() const { return groupList_; }
    grouprows::RowList* photoList() const { return photoList_; }
    ArrowKeyCatcher* leftCatcher() const { return leftCatcher_; }
    ArrowKeyCatcher* rightCatcher() const { return rightCatcher_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    TWRootPicker* rootPicker() const { return picker_; }
    QWidget* startOverButton() const { return startOverButton_; }
    QWidget* searchAndSort() const { return searchSort_; }
    SimilarityLevelChip* levelChip(SimilarityLevel level) const;
    DotLoadingBar* dotBar() const { return dots_; }
    QProgressBar* progressBar() const { return progressBar_; }
    ui::MiddleElidedLabel* statusLine() const { return status_; }
    // The line under the header naming the photos that could not be
    // compared, and the failure screen's message.
    QLabel* leftOutNote() const { return leftOutNote_; }
    QLabel* failureText() const { return failureText_; }
    QWidget* currentScreen() const;
    bool showsNoMatches() const;
    std::optional<QByteArray> shownPreview() const { return previewPath_; }
    const QString& hoverGroupID() const { return hoverGroupID_; }

private:
    QWidget* buildHeader();
    QWidget* buildLanding();
    QWidget* buildScanning();
    QWidget* buildEmpty();
    QWidget* buildFailed();
    QWidget* buildResults();

    void updateStage();
    void updateProgress();
    void updateLists();
    void updatePhotos();
    void updateRows();
    void updateSelection();
    void updateCatchers();
    void updateLevel();
    void reconcileLater();
    void scrollToCurrentGroup();
    void scrollToFocusedPhoto();

    SimilarPhotosVM* vm_;
    Options options_;
    std::shared_ptr<DeletionSheetViewModel> deleteVM_;
    QPointer<QDialog> startOverDialog_;
    QString hoverGroupID_;
    // The lists the panes show, cached between model changes.
    std::vector<PhotoGroup> visible_;
    std::vector<PhotoNode> photos_;
    std::optional<QByteArray> previewPath_;

    QWidget* startOverButton_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    QLabel* failureText_ = nullptr;
    QLabel* leftOutNote_ = nullptr;
    TWRootPicker* picker_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* status_ = nullptr;
    std::array<SimilarityLevelChip*, 3> chips_{};
    DotLoadingBar* dots_ = nullptr;
    QStackedWidget* rightStack_ = nullptr;
    QWidget* rightPane_ = nullptr;
    ui::results::EmptyResultsView* noMatches_ = nullptr;
    ThumbnailView* preview_ = nullptr;
    QWidget* previewBox_ = nullptr;
    ArrowKeyCatcher* leftCatcher_ = nullptr;
    ArrowKeyCatcher* rightCatcher_ = nullptr;
    grouprows::RowModel* groupModel_ = nullptr;
    grouprows::RowModel* photoModel_ = nullptr;
    grouprows::RowList* groupList_ = nullptr;
    grouprows::RowList* photoList_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
};

// The page of the similar photos finder's docked card; the shell passes the
// scan sound (features do not reach the shell).
QWidget* buildSimilarPhotosPage(const ModulePageContext& context, std::function<void()> playScanSound = {});
