#pragma once

#include "menubar/shell/MenubarPanel.h"
#include "menubar/shell/PanelRouter.h"
#include "menubar/shell/StatusIcon.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ClipboardCardSource;
namespace clipboard {
class ClipboardRecorder;
class Pasteboard;
}  // namespace clipboard
class MainAppLauncher;
class OverviewViewModel;
class PanelBusAdaptor;
class PollingControl;
namespace platform {
class Defaults;
class DistributedNotificationCenter;
class TrayHostWatch;
class NotificationCenter;
class Workspace;
}  // namespace platform

// The menu-bar application's delegate: at launch it makes sure it is the only
// instance and puts the panel on the session bus, then makes the overview
// model, puts up the status item with its animated icon, creates the floating
// panel's controller, starts the live readings, and listens for the
// notifications of the main application and of the panel. It lives as long as
// the process and owns the status item, the panel controller, the overview
// model and the panel router.
class MenubarAppDelegate final : public QObject {
    Q_OBJECT
public:
    static inline const QString bundleIdentifier = QStringLiteral("com.quelvo.Tarnwick.Menubar");
    static inline const QString settingsChangedNotification =
        QStringLiteral("com.quelvo.Tarnwick.menubar.settingsChanged");
    static inline const QString leftoversStateChangedNotification =
        QStringLiteral("com.quelvo.Tarnwick.leftoversStateChanged");
    static inline const QString suggestCleanupKey = QStringLiteral("settings.menubar.suggestCleanupAfterAppRemoval");

    // What the delegate reaches outside itself. Nulls mean the process-wide
    // instances; tests give their own.
    struct Services {
        platform::Workspace* workspace = nullptr;
        platform::DistributedNotificationCenter* distributed = nullptr;
        PollingControl* polling = nullptr;
        MainAppLauncher* launcher = nullptr;
        // Makes the status item; null: a tray icon where a tray host runs,
        // else an invisible item at the top right of the screen.
        std::function<StatusItemButton*(QObject* parent)> makeStatusItem;
        // The overview model; null: a new one with the standard services.
        std::function<OverviewViewModel*(QObject* parent)> makeOverviewModel;
        // Starts the model's readings; null: its loadIfNeeded.
        std::function<void(OverviewViewModel&)> loadOverview;
        // Whether to export the panel on the session bus.
        bool exportPanelOnBus = true;
        // The clipboard the recorder polls; null: the system clipboard.
        clipboard::Pasteboard* pasteboard = nullptr;
        // What a stored capture plays (not the first of the process); null:
        // the capture sound and the status icon's roll.
        std::function<void()> playCaptureCue;
    };

    // The parts of the removed-applications road and of clipboard recording
    // that live outside the shell, called at the points of the launch, the
    // status item's action, the settings change and the quit.
    struct Hooks {
        // Start-up: create the clipboard store, start the icon cache, install
        // the removal monitor's callbacks.
        std::function<void()> didFinishLaunching;
        // The removal monitor's switch, applied at launch and on each settings change.
        std::function<void(bool enabled)> setUninstallMonitorEnabled;
        // The status item's action while the inbox is routed: drops the apps
        // that came back and answers whether removals are still pending.
        std::function<bool()> dropReinstalledApps;
        // Shows the pending removals in the inbox (scheduled after the toggle).
        std::function<void()> flushPendingUninstalls;
        // "com.quelvo.Tarnwick.leftoversStateChanged".
        std::function<void(const QVariantMap& userInfo)> cleanupFinished;
        // At quit: stop and join the worker threads (monitor, icon rendering).
        std::function<void()> willTerminate;
    };

    enum class LaunchOutcome { running, terminates };

    MenubarAppDelegate();
    explicit MenubarAppDelegate(Services services, QObject* parent = nullptr);
    ~MenubarAppDelegate() override;
    MenubarAppDelegate(const MenubarAppDelegate&) = delete;
    MenubarAppDelegate& operator=(const MenubarAppDelegate&) = delete;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // The panel's content, built anew at each show; the default is a simple
    // page with the clipboard card and the gear.
    void setContentFactory(MenubarPanelController::MakeView factory) { contentFactory_ = std::move(factory); }
    // The clipboard recorder of this process, made at launch, and the card's
    // view of it.
    clipboard::ClipboardRecorder* clipboardRecorder() const { return recorder_.get(); }
    ClipboardCardSource* clipboardSource() const { return clipboardSource_.get(); }

    // Takes the application's name on the session bus and puts the panel's
    // object beside it. main calls it as soon as the application object
    // exists, so the name is owned, and a second copy ends, before the rest of
    // the start-up; the launch calls it too and then gets the first answer.
    LaunchOutcome claimBusName();
    LaunchOutcome applicationDidFinishLaunching();
    // Closes the panel and stops the background work; connected to the
    // application's aboutToQuit.
    void applicationWillTerminate();

    // The status item's action.
    void togglePanel();
    void applyMenubarSettings();
    // Re-fits the panel to its content (the resize notification's handler).
    void panelNeedsResize();

    PanelRouter& router() { return router_; }
    // Made at launch, after the bus name and the panel's object (or by the
    // first caller before that).
    OverviewViewModel& overviewViewModel();
    MenubarPanelController* panelController() const { return panelController_.get(); }
    StatusItemButton* statusItem() const { return statusItem_; }
    MainAppLauncher& launcher() const;

    // The default content of the panel.
    QWidget* makeStandInContent(std::function<void()> onClose);

private:
    QWidget* makePopoverView(std::function<void()> onClose);
    enum class PanelRequest { toggle, show, close };
    void exportPanel();
    StatusItemButton* makeTrayItem();
    // A tray host may have come up after the headless item was made: Qt's
    // tray where it sees one, else an item of our own on a StatusNotifier
    // watcher with a host.
    void trayHostMayHaveAppeared();
    // The status item from now on; the one before goes.
    void moveStatusItem(StatusItemButton* item);
    // A request of the panel's bus object, carried out on the GUI thread.
    void panelRequest(PanelRequest request);

    Services services_;
    std::optional<LaunchOutcome> claimed_;
    Hooks hooks_;
    MenubarPanelController::MakeView contentFactory_;
    PanelRouter router_;
    OverviewViewModel* vm_ = nullptr;
    QPointer<StatusItemButton> statusItem_;
    // Watches for a tray host while the item is not in Qt's tray.
    platform::TrayHostWatch* trayWatch_ = nullptr;
    std::unique_ptr<MenubarPanelController> panelController_;
    std::unique_ptr<PanelBusAdaptor> bus_;
    std::unique_ptr<clipboard::ClipboardRecorder> recorder_;
    std::unique_ptr<ClipboardCardSource> clipboardSource_;
    bool terminated_ = false;
    // What the bus asked for the panel before it existed.
    bool wantsPanelEarly_ = false;
};
