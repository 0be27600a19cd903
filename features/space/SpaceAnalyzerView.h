#pragma once

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "features/space/SpaceAnalyzerVM.h"
#include "features/space/SunburstView.h"

#include <QHash>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DeletionSheetViewModel;
class HoverExpandableBreadcrumbView;
class QDialog;
class QLabel;
class QProgressBar;
class QStackedWidget;
class SelectionBar;
class SelectMenuCheckbox;
class TWRootPicker;
namespace ui {
class HoverButton;
}
class SpaceItemList;
class SpaceListModel;

// Reports when the pointer leaves a widget (an event filter: the widget
// keeps every click and scroll). The first callback stays in force.
class HoverExitCatcher final : public QObject {
    Q_OBJECT
public:
    HoverExitCatcher(QWidget* watched, std::function<void()> onExit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onExit_;
};

// The space analyzer's page: the root picker and Scan on the landing stage,
// the progress page while the scan runs and the tree is built, and the
// results: the breadcrumb bar, the sunburst and the list of the folder under
// the pointer or in focus, the selection menu, the selection bar and the
// deletion review. The view model belongs to the window; the page only
// resets it when it is destroyed (never when its card is hidden).
class SpaceAnalyzerView final : public QWidget {
    Q_OBJECT
public:
    struct Crumb {
        QUuid id;
        QString displayName;
        std::uint32_t node = space::kNoNode;
        bool isLabel = false;  // the trailing "Others" label
    };

    // Shows the review sheet for the items and calls onFinalized with the
    // removed URLs each time the sheet reports a finished run.
    using DeletionPresenter =
        deletion::ReviewPresenter<SpaceAnalyzerView, QList<DeletionSheetViewModel::DeletionItemInit>, QList<FileURL>>;

    struct Options {
        std::function<void()> onBack;
        std::function<void()> playScanSound;  // the "scan started" cue by default
        DeletionPresenter presentDeletion;    // presentDeletionSheet by default
    };

    SpaceAnalyzerView(SpaceAnalyzerVM* vm, Options options, QWidget* parent = nullptr);
    ~SpaceAnalyzerView() override;

    static void presentDeletionSheet(SpaceAnalyzerView* page,
                                     const QList<DeletionSheetViewModel::DeletionItemInit>& items,
                                     std::function<void(const QList<FileURL>&)> onFinalized,
                                     std::function<void()> onClose);

    SpaceAnalyzerVM* vm() const { return vm_; }

    // --- actions -------------------------------------------------------------
    void goBack();
    void scan();
    void cancel();
    void requestStartOver();
    void confirmStartOver();
    void openDeletionReview();
    void finishDeletion(const QList<FileURL>& doneURLs);
    void handleCrumbTap(const Crumb& crumb);
    // Backspace or Alt+Up in the results: the breadcrumb's chip before the
    // last one.
    void goUp();
    void handleRowHover(std::uint32_t node, bool hovering);
    void revealNode(std::uint32_t node);
    void rowClicked(std::uint32_t node);
    void checkboxClicked(std::uint32_t node);

    // --- what is shown (tests, pictures) ---------------------------------------
    QList<Crumb> crumbs() const;
    std::uint32_t breadcrumbTargetNode() const;
    bool isTailCrumb(const Crumb& crumb) const;
    std::optional<QUuid> chartHoverID() const { return chartHoverID_; }
    std::optional<QUuid> listHoverID() const { return listHoverID_; }
    const QHash<QUuid, QColor>& sunburstColorMap() const { return colorMap_; }
    bool isDeletionSheetOpen() const { return sheetState_.isOpen(); }
    std::vector<std::uint32_t> shownRows() const;
    QString showMoreTitle() const;  // empty when the bar is hidden
    QString phaseLine() const;

    QWidget* header() const { return header_; }
    SunburstView* chart() const { return chart_; }
    SpaceItemList* list() const { return list_; }
    SpaceListModel* listModel() const { return model_; }
    HoverExpandableBreadcrumbView* breadcrumbBar() const { return breadcrumbs_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    SelectMenuCheckbox* selectionMenu() const { return selectionMenu_; }
    QProgressBar* progressBar() const { return progressBar_; }
    ui::HoverButton* showMoreButton() const { return showMore_; }
    QWidget* startOverButton() const { return startOver_; }
    QStackedWidget* stack() const { return stack_; }

    static constexpr double arcHoverDelay = 0.08;

    // The chart's size once the results show (its size now when they do).
    QSize chartSizeAtResults();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildLanding();
    QWidget* buildProgress();
    QWidget* buildResults();
    void updateStage();
    void updateProgress();
    void updateTree();
    void updateList();
    void updateBreadcrumbs();
    void updateSelection();
    // Tells the view model the chart's size at the results, for the first
    // layout the tree's worker makes.
    void tellChartSize();

    QPointer<SpaceAnalyzerVM> vm_;
    Options options_;
    std::optional<QUuid> listHoverID_;
    std::optional<QUuid> chartHoverID_;
    platform::Cancellable arcHoverTask_;
    QHash<QUuid, QColor> colorMap_;
    deletion::ReviewSheetState sheetState_;
    QPointer<QDialog> startOverSheet_;

    QWidget* header_ = nullptr;
    QWidget* back_ = nullptr;
    QWidget* startOver_ = nullptr;
    SelectMenuCheckbox* selectionMenu_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* landing_ = nullptr;
    QWidget* progressPage_ = nullptr;
    QWidget* results_ = nullptr;
    TWRootPicker* picker_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* phase_ = nullptr;
    HoverExpandableBreadcrumbView* breadcrumbs_ = nullptr;
    QLabel* skippedNote_ = nullptr;
    SunburstView* chart_ = nullptr;
    QWidget* area_ = nullptr;
    QWidget* spinner_ = nullptr;
    SpaceItemList* list_ = nullptr;
    SpaceListModel* model_ = nullptr;
    ui::HoverButton* showMore_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
    QWidget* bottom_ = nullptr;
    QList<Crumb> shownCrumbs_;
    bool scanByKeyboard_ = false;
};

// The window's view model for the module, and its page.
QObject* makeSpaceAnalyzerVM(QObject* owner);
QWidget* buildSpaceAnalyzerPage(const ModulePageContext& context);
