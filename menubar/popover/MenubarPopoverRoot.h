#pragma once

#include "features/vaults/VaultsVM.h"
#include "modules/BarModule.h"
#include "menubar/shell/PanelRouter.h"
#include "menubar/popover/VaultsMenubarCard.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BarShortcutStore;
class DockedSidebarOverlayState;
class MainAppLauncher;
class ModuleShortcutBar;
class OverviewViewModel;
class QHBoxLayout;
class QLabel;
class QVariantAnimation;
class QVBoxLayout;
class SystemPollingController;
namespace platform {
class Defaults;
class DistributedNotificationCenter;
class NotificationCenter;
class Workspace;
}  // namespace platform
namespace ui {
class HoverButton;
}

namespace popover {

// The side of the status item the panel is aligned to; the content slides in
// from the other side.
enum class PanelAlign { left, right };

// What the gear menu does.
struct GearActions {
    std::function<void()> about, feedback, settings, quit;
};

// What the removed-applications page may ask of the panel. openMainAndScan
// runs writeHandOver (the leftovers hand-over file) before it sends the
// request, so the main application finds the file when the request arrives.
struct InboxCallbacks {
    std::function<void()> onBack;
    std::function<void()> onClose;
    std::function<void(const std::function<void()>& writeHandOver)> onOpenMainAndScan;
};

// Pieces of the panel that are built elsewhere; empty ones get plain
// stand-ins.
struct PopoverParts {
    std::function<QWidget*(const GearActions&)> makeGearButton;
    std::function<QWidget*()> makeClipboardCard;
    std::function<QWidget*(const InboxCallbacks&)> makeInboxPage;
};

// The shared objects the panel reads. Null members take the process-wide ones.
struct PopoverEnvironment {
    OverviewViewModel* vm = nullptr;
    PanelRouter* router = nullptr;
    PanelAlign align = PanelAlign::right;
    MainAppLauncher* launcher = nullptr;
    SystemPollingController* polling = nullptr;
    BarShortcutStore* shortcuts = nullptr;
    DockedSidebarOverlayState* overlay = nullptr;
    platform::Defaults* defaults = nullptr;                       // the app-group suite
    platform::DistributedNotificationCenter* distributed = nullptr;
    platform::NotificationCenter* local = nullptr;
    platform::Workspace* workspace = nullptr;
    vaults::VaultsVM::Options vaultOptions;
    PanelVaults::RegistryReader readVaultRegistry;
    std::function<void()> terminate;                              // empty: quit the application
};

}  // namespace popover

// The content of the menu-bar panel: the machine header, the live sections,
// the clipboard and vault cards, the module shortcuts and the bottom bar, or
// the removed-applications page. Each showing of the panel builds a new one.
// Every request for the main application goes through the launcher.
class MenubarPopoverRoot final : public QWidget {
    Q_OBJECT
public:
    static inline const QString panelNeedsResizeNotification =
        QStringLiteral("com.quelvo.Tarnwick.menubarPanelNeedsResize");
    static inline const QString showClipboardKey = QStringLiteral("settings.menubar.showClipboard");
    static inline const QString showVaultsKey = QStringLiteral("settings.menubar.showVaults");
    // As wide as the panel that shows it, and narrower where the panel's
    // scroll bar takes room: nothing of it is drawn outside the panel.
    static constexpr int rootWidth = 466;

    MenubarPopoverRoot(std::function<void()> onClose, popover::PopoverEnvironment environment = {},
                       popover::PopoverParts parts = {}, QWidget* parent = nullptr);
    ~MenubarPopoverRoot() override;

    // Requests (each closes the panel first, except feedback).
    void openMainApp();
    void postToMainApp(const QString& name, const QVariantMap& userInfo = {});
    void openModule(BarModule module);
    void openMainAndScan(const std::function<void()>& writeHandOver);
    void openAbout();
    void openSettings();
    void openFeedback();
    void quitApp();

    bool showClipboardInMenu() const;
    bool showVaultsInMenu() const;
    bool appear() const { return appear_; }

    // Parts, for tests and pictures.
    QWidget* overviewPage() const { return overview_; }
    QWidget* inboxPage() const { return inbox_; }
    QList<QWidget*> metricSections() const;  // first row, then second row
    QWidget* clipboardSlot() const { return clipboardSlot_; }
    popover::VaultsMenubarCard* vaultCard() const { return vaultCard_; }
    ModuleShortcutBar* shortcutBar() const { return shortcutBar_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* machinePicture() const { return picture_; }
    ui::HoverButton* openButton() const { return openButton_; }
    popover::PanelVaults& panelVaults() { return *vaults_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* buildOverview();
    void syncRoute();
    void syncMetricRows();
    void syncHeader();
    void syncCards();
    void noteHeight();
    void setAppear(bool appear);
    void closePanel();

    std::function<void()> onClose_;
    popover::PopoverEnvironment env_;
    popover::PopoverParts parts_;
    std::unique_ptr<popover::PanelVaults> vaults_;
    bool builtDark_ = false;
    QFont builtFont_;
    bool appear_ = false;
    int lastHeight_ = -1;
    int shortcutObserver_ = 0;
    std::optional<bool> rowsForBattery_;

    QWidget* content_ = nullptr;       // the page holder, slid and faded in
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* overview_ = nullptr;
    QPointer<QWidget> inbox_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* picture_ = nullptr;
    QHBoxLayout* firstRow_ = nullptr;
    QHBoxLayout* secondRow_ = nullptr;
    QList<QWidget*> sections_;
    QWidget* clipboardSlot_ = nullptr;
    QWidget* clipboardCard_ = nullptr;
    popover::VaultsMenubarCard* vaultCard_ = nullptr;
    ModuleShortcutBar* shortcutBar_ = nullptr;
    ui::HoverButton* openButton_ = nullptr;
    QVariantAnimation* slide_ = nullptr;
};
