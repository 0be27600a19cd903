#pragma once

#include "features/uninstaller/UninstallerVM.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QStackedWidget;
class DeletionSheetViewModel;
class SearchBar;
class SelectionBar;
class SortMenuButton;
class UninstallAppListView;
struct ModulePageContext;
namespace ui {
class HoverButton;
class TenDotProgressView;
}

struct UninstallerViewOptions {
    std::function<void()> onBack;
};

// The uninstaller's screen: the header (back, title with refresh and sizing
// dots, search and sort), one of four stage screens (access prompt, loading,
// results, empty) and the selection bar. Reads the view model and calls its
// operations; holds no list logic of its own.
class UninstallerView final : public QWidget {
    Q_OBJECT
public:
    UninstallerView(UninstallerVM* vm, UninstallerViewOptions options, QWidget* parent = nullptr);

    enum class Screen { accessPrompt, loading, results, empty };
    Screen currentScreen() const;

    // Parts, for tests and the gallery.
    UninstallerVM* viewModel() const { return vm_; }
    UninstallAppListView* list() const { return list_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    ui::HoverButton* refreshButton() const { return refresh_; }
    ui::TenDotProgressView* dots() const { return dots_; }
    SelectionBar* footer() const { return footer_; }
    QWidget* sidebar() const { return sidebar_; }
    // The delete action of the selection bar: the review sheet over the page.
    void deleteSelection();
    // The review sheet's model while the sheet is up.
    std::shared_ptr<DeletionSheetViewModel> deletionSheet() const { return deleteVM_; }
    // What the empty screen says the page looks for.
    static QString emptyExplanation();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildAccessPrompt();
    QWidget* buildLoading();
    QWidget* buildResults();
    QWidget* buildEmpty();
    SelectionBar* buildFooter();
    void refreshSidebarCounts();
    void syncStage();
    void syncProgress();
    void syncFooter();

    UninstallerVM* vm_;
    UninstallerViewOptions options_;
    QStackedWidget* stages_ = nullptr;
    QWidget* header_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::HoverButton* refresh_ = nullptr;
    ui::TenDotProgressView* dots_ = nullptr;
    QWidget* sidebar_ = nullptr;
    UninstallAppListView* list_ = nullptr;
    QProgressBar* scanBar_ = nullptr;
    QLabel* scanPath_ = nullptr;
    SelectionBar* footer_ = nullptr;
    std::shared_ptr<DeletionSheetViewModel> deleteVM_;
};

// The window's page table row: the view model the window keeps, and the page.
QObject* makeUninstallerVM(QObject* owner);
QWidget* buildUninstallerPage(const ModulePageContext& context);
