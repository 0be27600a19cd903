#pragma once

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "features/installers/InstallersVM.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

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

namespace installers {

// One item handed to the review-and-delete sheet.
struct InstallerDeletionTarget {
    QByteArray url;
    QString name;
    QString path;
    qint64 size = 0;
    // The file as the scan found it: the sheet removes it only while it is
    // that file, with that length and modification time.
    std::optional<ItemRemoval::Seen> seen = std::nullopt;
};

// The visible selected items as the review sheet's targets, kept as a
// snapshot of the page's list: making 100,000 targets (each path decoded)
// takes long, so the sheet makes them on its worker. Presenters that want
// the targets themselves take them as a list.
class InstallerDeletionTargets final {
public:
    explicit InstallerDeletionTargets(InstallersVM::SelectionSnapshot snapshot);
    // At most this many targets (the selected items, visible or not): it
    // chooses where the sheet's list is made.
    qsizetype size() const { return qsizetype(std::min<size_t>(snapshot_->selected.size(), snapshot_->rows.size())); }
    // In visible order, sized as the sheet shows them; any thread.
    QList<InstallerDeletionTarget> list() const;
    operator QList<InstallerDeletionTarget>() const { return list(); }

private:
    std::shared_ptr<const InstallersVM::SelectionSnapshot> snapshot_;
};

// The sheet's rows from the targets (the review sheet's presenter finds it
// beside the type).
QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const InstallerDeletionTargets& targets);

// The page of the installers finder: the root picker and "Scan", the
// progress of a scan with "Cancel", "No installers found", and the results:
// the sidebar of nodes with their byte totals, the list with keyboard focus,
// checkboxes and lazy sizes and archive probes, and the selection bar that
// hands the visible selected items to the review sheet. The model belongs to
// the window, so leaving the page and coming back keeps the results.
class InstallersView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review sheet for these items (module installers, permanent)
    // and calls onFinalized with the paths it removed.
    using DeletionPresenter = deletion::ReviewPresenter<InstallersView, InstallerDeletionTargets>;

    struct Options {
        std::function<void()> onBack;
        // Played when "Scan" is pressed, before the scan starts.
        std::function<void()> playScanSound;
        // Empty: the review-and-delete sheet, window-modal over the page.
        DeletionPresenter presentDeletion;
    };

    // A null model: the page makes its own.
    explicit InstallersView(InstallersVM* vm, Options options = Options(), QWidget* parent = nullptr);
    ~InstallersView() override;

    InstallersVM* vm() const { return vm_; }

    // The page's actions.
    void goBack();
    void scan();
    void askStartOver();
    void confirmStartOver();
    void openDeleteSheet();
    void finishDeletion(const QList<QByteArray>& doneURLs);
    // The visible selected items in visible order, sized as the sheet shows them.
    QList<InstallerDeletionTarget> deletionTargets() const;
    void focusRow(const QUuid& id);
    bool isDeletionSheetOpen() const { return sheetState_.isOpen(); }
    QDialog* startOverSheet() const;

    // What is shown (tests, pictures).
    enum class Screen { landing, scanning, empty, results };
    Screen screen() const;
    bool listShowsNoMatches() const;
    QWidget* startOverButton() const { return startOverButton_; }
    QWidget* searchAndSort() const { return searchSort_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    TWRootPicker* rootPicker() const { return picker_; }
    ui::results::ResultsSidebar* sidebar() const { return sidebar_; }
    ui::results::ResultsListView* resultsList() const { return list_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    QProgressBar* progressBar() const { return progressBar_; }
    ui::MiddleElidedLabel* scanningPathLabel() const { return scanningPath_; }
    // The sidebar rows in order, by node.
    QList<InstallerLeftNode> sidebarNodes() const { return sidebarNodes_; }

    // The date and size columns: 160 and 120, narrower while the list is too
    // narrow to leave the names room.
    static std::pair<int, int> columnWidths(int listWidth);

private:
    QWidget* buildTopBar();
    QWidget* buildLanding();
    QWidget* buildScanning();
    QWidget* buildEmpty();
    QWidget* buildResults();

    void updateStage();
    void updateProgress();
    void rebuildSidebar();
    void updateList();
    void updateSelectionSummary();
    void scrollToFocus();

    Options options_;
    InstallersVM* vm_;
    InstallersChangeHandlers* handlers_;
    deletion::ReviewSheetState sheetState_;
    QPointer<QDialog> startOver_;

    QWidget* startOverButton_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    TWRootPicker* picker_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* scanningPath_ = nullptr;
    ui::results::ResultsSidebar* sidebar_ = nullptr;
    QList<InstallerLeftNode> sidebarNodes_;
    ui::results::ListOrEmpty* listStack_ = nullptr;
    ui::results::ResultsListView* list_ = nullptr;
    ui::results::ResultsListModel* model_ = nullptr;
    // The visible list's generation the rows were last placed for.
    std::optional<quint64> placedGeneration_;
    SelectionBar* selectionBar_ = nullptr;
};

}  // namespace installers

// The window keeps one installers model for its whole life.
QObject* makeInstallersVM(QObject* owner);
// The page of the installers docked card: its Back hides the card. The shell
// passes the "scan started" sound (features do not reach the shell).
QWidget* buildInstallersPage(const ModulePageContext& context, std::function<void()> playScanSound = {});
