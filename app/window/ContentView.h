#pragma once

#include "pages/ModuleHost.h"
#include "modules/BarModule.h"
#include "modules/PendingUninstallPayload.h"
#include "modules/SidebarItem.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

class AuxiliaryWindows;
class BarShortcutStore;
class CommandCenter;
class DockedSidebarController;
class DockedSidebarOverlayState;
class LeftoversRequestTarget;
class ModuleShortcutBar;
class PollingControl;
class QStackedLayout;
class UpdateCenterStandIn;
namespace platform {
class Workspace;
}
namespace ui {
class HoverButton;
}

// The content of the main window: the section sidebar, the six section pages
// (only the selected one shown), the Feedback button, and the bottom bar with
// the module shortcuts and the maker's mark. It keeps, for the window's life,
// one docked card per module and the module view models of the page table,
// opens modules, and carries out the menu-bar application's requests that wait
// in CommandCenter.
//
// Only the selected page is built before the first paint; the other pages and
// the view models follow one per turn of the event loop after it, or at once
// when something asks for them (page(), viewModel(), selecting a section).
class ContentView final : public QWidget, public ModuleHost {
    Q_OBJECT
public:
    // What the window works with; unset members are the process-wide ones.
    struct Services {
        CommandCenter* commands = nullptr;
        BarShortcutStore* shortcuts = nullptr;
        DockedSidebarOverlayState* overlayState = nullptr;
        PollingControl* polling = nullptr;
        AuxiliaryWindows* windows = nullptr;
        UpdateCenterStandIn* updates = nullptr;
        platform::Workspace* workspace = nullptr;
        // Default: the view model of the leftovers row of the page table.
        LeftoversRequestTarget* leftovers = nullptr;
    };

    explicit ContentView(QWidget* parent = nullptr);
    ContentView(Services services, QWidget* parent);
    ~ContentView() override;

    // ModuleHost
    DockedSidebarController* card(BarModule module) const override;
    DockedSidebarController* extraCard(ExtraCard which) const override;
    QObject* viewModel(BarModule module) const override;
    QWidget* buildModulePage(BarModule module, DockedSidebarController* card) const override;
    void openModule(BarModule module) override;

    SidebarItem selection() const { return selection_; }
    void selectSection(SidebarItem item);
    QWidget* page(SidebarItem item) const;

    // "Version: " and the short version string, "1.0" without one.
    static QString versionText(const QString& shortVersion);
    QString versionText() const;
    void checkForUpdates();
    void openFeedback();
    void openMakerWebsite();

    // The four request handlers, run on every change of their value once the
    // window has been shown (and once, one turn after the first show, for
    // requests that arrived before it).
    void handlePendingModule(std::optional<BarModule> module);
    void handleOpenSettings(bool value);
    void handleOpenAbout(bool value);
    void handleScanLeftoversRequest(bool value);

    // The applications whose scan waits for the running Leftovers scan.
    std::optional<PendingUninstallPayload> waitingLeftovers() const { return waitingLeftovers_; }

    ModuleShortcutBar* shortcutBar() const { return shortcutBar_; }
    ui::HoverButton* feedbackButton() const { return feedback_; }

    // The size the content is designed for, and its minimum where the screen
    // leaves room for it.
    static constexpr QSize designSize{1200, 680};
    QSize minimumSizeHint() const override;
    // The smallest the content may be: its design size, or less where the
    // screen leaves less room (the pages scale down).
    void setSmallestSize(QSize size);

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildState();
    void buildLayout();
    QWidget* ensurePage(SidebarItem item);
    QObject* ensureViewModel(BarModule module);
    // Builds the next page or view model not yet made, then schedules itself
    // for the following turn until nothing is left.
    void buildNextDeferred();
    LeftoversRequestTarget* leftoversTarget() const;
    void startLeftoversScan(const PendingUninstallPayload& payload);
    void startWaitingLeftovers();
    void fadeFrom(QWidget* oldPage);
    // After a card closed or the page changed: the focus that was in what went
    // away comes to the selected section's entry, so it is always on a
    // control in sight and Tab always moves a ring a person can see.
    void keepFocusInSight();
    // The sidebar's one Tab stop, and the arrows' moves among its entries.
    QWidget* sidebarStop() const;
    void moveInSidebar(QWidget* from, int key);

    Services s_;
    std::array<DockedSidebarController*, BarModule::caseCount> cards_{};
    std::array<DockedSidebarController*, 2> extraCards_{};
    std::array<QObject*, BarModule::caseCount> viewModels_{};
    std::array<bool, BarModule::caseCount> viewModelMade_{};
    std::array<QWidget*, SidebarItem::caseCount> pages_{};
    std::array<QWidget*, SidebarItem::caseCount> sidebarButtons_{};
    SidebarItem selection_ = SidebarItem::overview;
    QStackedLayout* pageStack_ = nullptr;
    QWidget* pageHost_ = nullptr;
    QWidget* sidebarEntries_ = nullptr;
    QWidget* versionRow_ = nullptr;
    QWidget* watermark_ = nullptr;
    ModuleShortcutBar* shortcutBar_ = nullptr;
    ui::HoverButton* feedback_ = nullptr;
    QWidget* updateDot_ = nullptr;
    bool firstShown_ = false;
    bool handlersLive_ = false;
    std::optional<PendingUninstallPayload> waitingLeftovers_;
    QSize smallest_ = designSize;
};
