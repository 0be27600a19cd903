#pragma once

#include "pages/ModulePageContext.h"
#include "deletion/DeletionSheetViewModel.h"
#include "deletion/ReviewSheet.h"
#include "features/largeold/LargeOldVM.h"
#include "platform/MainThread.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QDialog;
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
class ListOrEmpty;
class ResultsListModel;
class ResultsListView;
class ResultsSidebar;
}  // namespace ui::results

// The filter list beside the results: "All files", then the "By type",
// "By size" and "By date" groups, each filter with its byte total; a filter
// whose files add up to nothing is left out (the group headers stay). A click
// picks the filter and re-places the focus.
class FilterSidebar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 220;

    explicit FilterSidebar(LargeOldVM* vm, QWidget* parent = nullptr);
    void rebuild(const std::array<qint64, kFilterKindCount>& totals);
    ui::results::ResultsSidebar* list() const { return list_; }
    // The shown filters, in order.
    QList<FilterKind> shownKinds() const { return shown_; }
    void pick(FilterKind kind);

private:
    LargeOldVM* vm_;
    ui::results::ResultsSidebar* list_;
    QList<FilterKind> shown_;
    std::optional<std::array<qint64, kFilterKindCount>> totals_;
};

// The page of the large and old files finder: choose a root and scan, watch
// the scan, then filter, search, sort, select, preview, ignore and delete the
// files found; or learn that nothing was found. The model belongs to the
// window (one for its whole life), so leaving the page with Back and coming
// back shows the same stage and results.
class LargeOldView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review-and-delete sheet for the files (permanent deletion,
    // module largeOldFiles); onFinalized gets the removed paths.
    using DeletionPresenter = deletion::ReviewPresenter<LargeOldView, std::vector<LargeOldFile>>;
    // Shows the start-over confirmation; the page runs onConfirm's reset.
    using ConfirmPresenter = std::function<void(LargeOldView* page, std::function<void()> onConfirm)>;

    struct Options {
        std::function<void()> onBack;
        // The "scan started" sound, played before each scan.
        std::function<void()> playScanSound;
        DeletionPresenter presentDeletion;  // empty: the review-and-delete sheet
        ConfirmPresenter confirmStartOver;  // empty: the "Start Over?" sheet
    };

    // A null model: the page makes its own.
    explicit LargeOldView(LargeOldVM* vm, Options options = Options(), QWidget* parent = nullptr);
    ~LargeOldView() override;

    LargeOldVM* vm() const { return vm_; }

    // The page's actions.
    void goBack();
    void startScan();
    void startOver();
    void moveFocusUp();
    void moveFocusDown();
    void toggleFocusedSelection();
    void clickRow(int row);
    void openDeletionReview();
    bool isDeletionSheetOpen() const { return sheetState_.isOpen(); }
    // The review in progress (the standard sheet), else null.
    std::shared_ptr<DeletionSheetViewModel> deletionSheetModel() const { return deleteVM_; }

    // What is shown (tests, pictures).
    enum class Screen { landing, scanning, results, empty };
    Screen screen() const;
    bool listShowsNoMatches() const;
    const std::vector<std::uint32_t>& shownFiles() const { return shown_->rows; }
    FilterSidebar* sidebar() const { return sidebar_; }
    ui::results::ResultsListView* resultsList() const { return list_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    QWidget* searchAndSort() const { return searchSort_; }
    QWidget* startOverButton() const { return startOverButton_; }
    TWRootPicker* rootPicker() const { return picker_; }
    QProgressBar* progressBar() const { return progressBar_; }

    // The review sheet's items for these files, each with what the scan saw
    // of it (a file changed since is not removed).
    static QList<DeletionSheetViewModel::DeletionItemInit> deletionItems(const std::vector<LargeOldFile>& files);
    static void presentDeletionSheet(LargeOldView* page, const std::vector<LargeOldFile>& files,
                                     std::function<void(const QList<QByteArray>& doneURLs)> onFinalized,
                                     std::function<void()> onClose);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildLanding();
    QWidget* buildScanning();
    QWidget* buildEmpty();
    QWidget* buildResults();
    void updateStage();
    void updateProgress();
    void updateList();
    void updateSelection();
    void updatePreview();
    void onInputsChanged();
    void focusFirstRowIfNone();
    void scrollToFocus();
    void moveFocusBy(int step);
    const LargeOldFile* fileForKey(const QString& key) const;
    int rowOfKey(const QString& key) const;

    Options options_;
    LargeOldVM* vm_;
    // The list shown, with the files its rows point into.
    std::shared_ptr<const LargeOldVM::VisibleList> shown_;
    std::shared_ptr<DeletionSheetViewModel> deleteVM_;
    platform::Cancellable ageRefresh_;
    deletion::ReviewSheetState sheetState_;
    QPointer<QDialog> startOverDialog_;
    // Turns the preview has waited for its row to be placed.
    int previewWaits_ = 0;

    QWidget* startOverButton_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    TWRootPicker* picker_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* scanningPath_ = nullptr;
    FilterSidebar* sidebar_ = nullptr;
    ui::results::ListOrEmpty* listStack_ = nullptr;
    ui::results::ResultsListView* list_ = nullptr;
    ui::results::ResultsListModel* model_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
};

// The window keeps one model for its whole life.
QObject* makeLargeOldVM(QObject* owner);
// The page of the module's docked card: its Back hides the card. The shell
// passes the "scan started" sound.
QWidget* buildLargeOldPage(const ModulePageContext& context, std::function<void()> playScanSound = {});
