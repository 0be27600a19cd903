#pragma once

#include "pages/ModulePageContext.h"
#include "features/updater/UpdaterVM.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;
class SearchBar;
class SortMenuButton;

namespace ui {
class HoverButton;
class ListKeys;
class MiddleElidedLabel;
class ScreenStack;
class SymbolView;
}  // namespace ui

// The App Updates page: the scan's progress, the list of updates with a
// detail pane (release notes, store screenshots) and the button that opens
// where the update is installed; "All up to date" only when every
// application was checked and nothing is newer.
class UpdaterView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onBack;
        // Played before each manual rescan (the "scan started" cue).
        std::function<void()> playRefreshSound;
    };

    // A null model: the page makes its own.
    explicit UpdaterView(UpdaterVM* vm, Options options = Options(), QWidget* parent = nullptr);
    ~UpdaterView() override;

    UpdaterVM* vm() const { return vm_; }

    // The rescan action of the title's button and of "Rescan".
    void rescan();
    // A row's click: focus, then the details.
    void clickRow(const QUuid& id);

    // What is shown (tests, pictures).
    enum class Screen { progress, empty, results };
    Screen screen() const;
    int rowCount() const;
    QString countText() const;
    // The empty screen's message and its detail (the reason a check failed).
    QString emptyMessage() const;
    QString emptyDetail() const;
    QString emptyActionTitle() const;
    QString actionTitle() const;   // empty without a focused update
    QString notesText() const;     // the detail pane's notes, or its placeholder
    bool notesAreSecondary() const;
    bool showsScreenshotArea() const;
    QString detailPlaceholder() const;  // "Select an app on the left" when shown
    SearchBar* searchBar() const { return search_; }
    ui::HoverButton* refreshButton() const { return refresh_; }
    QWidget* listPane() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildProgress();
    QWidget* buildEmpty();
    QWidget* buildResults();
    QWidget* buildBottomBar();
    void updateStage();
    void updateEmpty();
    void updateProgress();
    void rebuildList();
    void rebuildDetail();
    void updateBottomBar();

    UpdaterVM* vm_;
    Options options_;
    ui::ScreenStack* stack_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::HoverButton* refresh_ = nullptr;
    QProgressBar* progress_ = nullptr;
    ui::MiddleElidedLabel* path_ = nullptr;
    QScrollArea* listScroll_ = nullptr;
    ui::ListKeys* listKeys_ = nullptr;
    QWidget* listBody_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QWidget* bottom_ = nullptr;
    QWidget* bottomRow_ = nullptr;
    QLabel* count_ = nullptr;
    ui::SymbolView* emptySymbol_ = nullptr;
    QLabel* emptyMessage_ = nullptr;
    QLabel* emptyDetail_ = nullptr;
    ui::HoverButton* emptyAction_ = nullptr;
    ui::HoverButton* action_ = nullptr;
    QLabel* notes_ = nullptr;
    QLabel* detailPlaceholder_ = nullptr;
    bool screenshotArea_ = false;
    bool notesSecondary_ = false;
    int rows_ = 0;
};

// The window keeps one updates model for its whole life.
QObject* makeUpdaterVM(QObject* owner);
// The page of the updater module's docked card: its Back hides the card.
QWidget* buildUpdaterPage(const ModulePageContext& context, std::function<void()> playRefreshSound = {});
