#pragma once

#include "deletion/ReviewSheet.h"
#include "features/leftovers/engine/LeftoversVM.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DeletionSheetViewModel;
class LeftoverDetailPane;
class LeftoverGroupListView;
class QLabel;
class QProgressBar;
class QStackedWidget;
class SearchBar;
class SelectionBar;
class SortMenuButton;
struct ModulePageContext;
namespace ui {
class HoverButton;
}

class LeftoversView;

struct LeftoversViewOptions {
    // The host's close action (hides the docked card).
    std::function<void()> onBack;
    // Whether the root folder may be read, asking when needed (default: the
    // folder-access manager for the system root).
    std::function<bool()> ensureRootAccess;
    // The scan-start sound of Refresh and Rescan (default: the kit's cue).
    std::function<void()> playScanSound;
    // Shows the review sheet for the targets (default: the sheet itself,
    // its rows made on its worker for a long list).
    deletion::ReviewPresenter<LeftoversView, LeftoverDeletionTargets> presentDeletion;
};

// The Leftovers screen: the header (back, title with refresh, and in results
// the search and sort controls), the stage content (root-access prompt, scan
// progress, empty result, or the group list and the focused group's files)
// and, in results, the selection bar whose Delete opens the review sheet.
class LeftoversView final : public QWidget {
    Q_OBJECT
public:
    LeftoversView(LeftoversVM* vm, LeftoversViewOptions options, QWidget* parent = nullptr);
    // A closed page leaves no measurement running behind it.
    ~LeftoversView() override;

    enum class Screen { rootPrompt, scanning, empty, results };
    Screen currentScreen() const;

    // Operations of the screen (also for tests).
    void checkRootAccessAndScan();
    void refresh();
    void rescan();
    void goBack();
    void deleteSelected();
    void finishDeletion(const QList<FileURL>& done);

    bool rootAuthorized() const { return rootAuthorized_; }
    LeftoversVM* viewModel() const { return vm_; }
    std::shared_ptr<DeletionSheetViewModel> deletionSheet() const { return deleteVM_; }
    ui::HoverButton* refreshButton() const { return refresh_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    SelectionBar* footer() const { return footer_; }
    LeftoverGroupListView* groupList() const { return groups_; }
    LeftoverDetailPane* detail() const { return detail_; }
    QLabel* flatpakNote() const { return flatpakNote_; }
    // Why no Flatpak data is listed while these installations are away
    // (empty when none is).
    static QString flatpakAwayNote(const QStringList& away);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildRootPrompt();
    QWidget* buildScanning();
    QWidget* buildEmpty();
    QWidget* buildResults();
    void syncStage();
    void syncProgress();
    void syncFooter();
    void paintRowsAhead();

    LeftoversVM* vm_;
    QPointer<LeftoversVM> liveVM_;  // the shared model may go first at quit
    LeftoversViewOptions options_;
    bool rootAuthorized_ = false;
    bool rowsPaintedAhead_ = false;
    std::shared_ptr<DeletionSheetViewModel> deleteVM_;
    QStackedWidget* stages_ = nullptr;
    ui::HoverButton* refresh_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* path_ = nullptr;
    SelectionBar* footer_ = nullptr;
    LeftoverGroupListView* groups_ = nullptr;
    LeftoverDetailPane* detail_ = nullptr;
    QLabel* flatpakNote_ = nullptr;
};

// The window's page table row: the process-wide view model, and the page.
QObject* makeLeftoversVM(QObject* owner);
QWidget* buildLeftoversPage(const ModulePageContext& context);
