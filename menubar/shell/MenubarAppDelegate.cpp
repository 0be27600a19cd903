#include "menubar/shell/MenubarAppDelegate.h"

#include "app/shell/AuxiliaryWindows.h"
#include "features/overview/OverviewViewModel.h"
#include "menubar/MainAppLauncher.h"
#include "menubar/shell/ClipboardCard.h"
#include "menubar/shell/ClipboardCardRecorder.h"
#include "menubar/shell/GearMenu.h"
#include "menubar/shell/PanelBus.h"
#include "menubar/shell/StatusItemButtons.h"
#include "menubar/shell/StatusNotifierItem.h"
#include "platform/Defaults.h"
#include "platform/DetachedJobs.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/TrayHostWatch.h"
#include "platform/Workspace.h"
#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/Pasteboard.h"
#include "ui/Sound.h"
#include "system/PollingControl.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QSystemTrayIcon>

#include <cassert>
#include <cstdio>

MenubarAppDelegate::MenubarAppDelegate(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

MenubarAppDelegate::MenubarAppDelegate() : MenubarAppDelegate(Services{}) {}

MenubarAppDelegate::~MenubarAppDelegate() = default;

OverviewViewModel& MenubarAppDelegate::overviewViewModel() {
    if (!vm_) {
        vm_ = services_.makeOverviewModel ? services_.makeOverviewModel(this)
                                          : new OverviewViewModel(OverviewServices::standard(), this);
        // Only the panel shows the model's figures.
        vm_->setShown(false);
    }
    return *vm_;
}

MainAppLauncher& MenubarAppDelegate::launcher() const {
    return services_.launcher ? *services_.launcher : MainAppLauncher::shared();
}

MenubarAppDelegate::LaunchOutcome MenubarAppDelegate::claimBusName() {
    if (claimed_)
        return *claimed_;
    platform::Workspace& workspace = services_.workspace ? *services_.workspace : platform::Workspace::shared();
    // The bus name is taken atomically: of two copies started together
    // exactly one stays. A second launch leaves the first untouched.
    if (workspace.registerApplication(bundleIdentifier, [] {}) == platform::ApplicationRegistration::Secondary) {
        std::fprintf(stderr, "[Menubar] another instance runs: quitting\n");
        claimed_ = LaunchOutcome::terminates;
        return *claimed_;
    }
    // The panel's object goes on the bus beside the name, before anything
    // else is made. A call is only delivered from the event loop, after the
    // launch; one delivered earlier (a nested loop) is answered from what
    // exists, and its action runs a turn later.
    if (services_.exportPanelOnBus)
        exportPanel();
    claimed_ = LaunchOutcome::running;
    return *claimed_;
}

MenubarAppDelegate::LaunchOutcome MenubarAppDelegate::applicationDidFinishLaunching() {
    if (claimBusName() == LaunchOutcome::terminates)
        return LaunchOutcome::terminates;
    // An accessory application: no window of its own keeps it alive.
    QApplication::setQuitOnLastWindowClosed(false);
    OverviewViewModel& vm = overviewViewModel();

    if (services_.makeStatusItem) {
        statusItem_ = services_.makeStatusItem(this);
    } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
        statusItem_ = makeTrayItem();
    } else {
        statusItem_ = new HeadlessStatusButton(this);
        // At login the panel often starts after us: the item moves to the
        // tray when a tray host comes up.
        trayWatch_ = new platform::TrayHostWatch(this);
        connect(trayWatch_, &platform::TrayHostWatch::mayHaveAppeared, this, &MenubarAppDelegate::trayHostMayHaveAppeared);
        std::fprintf(stderr,
                     "[Menubar] no tray host yet: the panel opens with the bus call %s.Toggle on %s\n",
                     qPrintable(PanelBusAdaptor::interfaceName()), qPrintable(PanelBusAdaptor::objectPath()));
    }
    if (statusItem_)
        StatusBarIconController::shared().attach(statusItem_);

    panelController_ = std::make_unique<MenubarPanelController>(
        [this](std::function<void()> onClose) { return makePopoverView(std::move(onClose)); }, services_.polling);

    PollingControl& polling = services_.polling ? *services_.polling : PollingControl::shared();
    polling.setMemoryModeOnMain(PollingControl::MemoryMode::light);
    polling.setOptions(PollingControl::processor | PollingControl::network | PollingControl::disk |
                       PollingControl::battery | PollingControl::memory);
    if (services_.loadOverview)
        services_.loadOverview(vm);
    else
        vm.loadIfNeeded();

    // The recorder starts polling now when its switch is on and the panel's
    // clipboard setting allows it (a setting never written allows it).
    clipboard::Pasteboard& pasteboard =
        services_.pasteboard ? *services_.pasteboard : clipboard::Pasteboard::general();
    recorder_ = std::make_unique<clipboard::ClipboardRecorder>(pasteboard);
    connect(recorder_.get(), &clipboard::ClipboardRecorder::recordSaved, this, [this](bool playCue) {
        if (!playCue)
            return;
        if (services_.playCaptureCue) {
            services_.playCaptureCue();
            return;
        }
        playSound(SoundCue::tap);
        StatusBarIconController::shared().rollForCapture();
    });
    clipboardSource_ = std::make_unique<RecorderClipboardSource>(*recorder_, pasteboard);

    if (hooks_.didFinishLaunching)
        hooks_.didFinishLaunching();
    applyMenubarSettings();

    platform::DistributedNotificationCenter& distributed =
        services_.distributed ? *services_.distributed : platform::DistributedNotificationCenter::defaultCenter();
    distributed.addObserver(settingsChangedNotification, this,
                            [this](const QString&, const QVariantMap&) { applyMenubarSettings(); });
    platform::NotificationCenter::defaultCenter().addObserver(
        menubarpanel::needsResizeNotification, this, [this](const QString&, const QVariantMap&) {
            // After the code that posted has returned.
            platform::MainThread::post(this, [this] { panelNeedsResize(); });
        });
    distributed.addObserver(leftoversStateChangedNotification, this,
                            [this](const QString&, const QVariantMap& userInfo) {
                                if (hooks_.cleanupFinished)
                                    hooks_.cleanupFinished(userInfo);
                            });

    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, this, &MenubarAppDelegate::applicationWillTerminate,
                Qt::UniqueConnection);
    if (wantsPanelEarly_) {
        wantsPanelEarly_ = false;
        platform::MainThread::post(this, [this] { panelRequest(PanelRequest::show); });
    }
    return LaunchOutcome::running;
}

StatusItemButton* MenubarAppDelegate::makeTrayItem() {
    auto* tray = new TrayStatusButton(this);
    connect(tray, &TrayStatusButton::clicked, this, &MenubarAppDelegate::togglePanel);
    return tray;
}

void MenubarAppDelegate::trayHostMayHaveAppeared() {
    if (!trayWatch_)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // Qt's tray: an XEmbed tray that came up. It takes the place of an
        // item of our own on a StatusNotifier watcher, so no panel shows two.
        trayWatch_->deleteLater();
        trayWatch_ = nullptr;
        moveStatusItem(makeTrayItem());
        std::fprintf(stderr, "[Menubar] a tray host came up: the status item is in the tray\n");
        return;
    }
    if (qobject_cast<StatusNotifierButton*>(statusItem_))
        return;  // registers again by itself with a watcher that comes back
    // Qt chose its tray once, before this host was there, and will not use
    // the host's watcher: an item of our own does.
    StatusNotifierButton::askForHost(QDBusConnection::sessionBus(), trayWatch_, [this](bool hostRuns) {
        if (!hostRuns || !trayWatch_ || qobject_cast<StatusNotifierButton*>(statusItem_))
            return;
        auto* item = new StatusNotifierButton(bundleIdentifier, QStringLiteral("Tarnwick"), QDBusConnection::sessionBus(), this);
        connect(item, &StatusNotifierButton::clicked, this, &MenubarAppDelegate::togglePanel);
        connect(item, &StatusNotifierButton::registered, this, [] {
            std::fprintf(stderr, "[Menubar] a StatusNotifier host came up: the status item is on its watcher\n");
        });
        if (!item->start()) {
            delete item;
            return;
        }
        moveStatusItem(item);
    });
}

void MenubarAppDelegate::moveStatusItem(StatusItemButton* item) {
    // An open panel hangs from the item it was opened from: it closes
    // rather than hang from an item that is gone.
    if (panelController_ && panelController_->isShown())
        panelController_->close();
    StatusItemButton* old = statusItem_;
    statusItem_ = item;
    StatusBarIconController::shared().moveTo(statusItem_);
    if (old)
        old->deleteLater();
}

void MenubarAppDelegate::panelRequest(PanelRequest request) {
    if (!panelController_) {
        // Before the panel exists: kept, and carried out once it does.
        wantsPanelEarly_ = request == PanelRequest::show || (request == PanelRequest::toggle && !wantsPanelEarly_);
        return;
    }
    switch (request) {
    case PanelRequest::toggle: togglePanel(); break;
    case PanelRequest::show:
        if (!panelController_->isShown())
            togglePanel();
        break;
    case PanelRequest::close: panelController_->close(); break;
    }
}

void MenubarAppDelegate::exportPanel() {
    PanelBusAdaptor::Actions actions;
    // Posted, so the bus call is answered before the panel is built.
    const auto post = [this](PanelRequest request) {
        platform::MainThread::post(this, [this, request] { panelRequest(request); });
    };
    actions.toggle = [post] { post(PanelRequest::toggle); };
    actions.show = [post] { post(PanelRequest::show); };
    actions.close = [post] { post(PanelRequest::close); };
    actions.isShown = [this] { return panelController_ && panelController_->isShown(); };
    bus_ = std::make_unique<PanelBusAdaptor>(std::move(actions));
    if (!bus_->exportOn(QDBusConnection::sessionBus()))
        std::fprintf(stderr, "[Menubar] the panel is not on the session bus\n");
}

void MenubarAppDelegate::applicationWillTerminate() {
    if (terminated_)
        return;
    terminated_ = true;
    if (panelController_)
        panelController_->close();
    if (vm_)
        vm_->cancelWork();
    // The recorder's poll ends here; the card's view of it goes first.
    clipboardSource_.reset();
    recorder_.reset();
    if (hooks_.willTerminate)
        hooks_.willTerminate();
    platform::waitForDetachedJobs(5);
}

void MenubarAppDelegate::applyMenubarSettings() {
    // The settings suite is read on the GUI thread only; worker callbacks hop here first.
    assert(platform::MainThread::isCurrent());
    platform::Defaults& suite = platform::Defaults::group();
    const bool suggestCleanup = suite.boolForKey(suggestCleanupKey);
    if (hooks_.setUninstallMonitorEnabled)
        hooks_.setUninstallMonitorEnabled(suggestCleanup);
}

void MenubarAppDelegate::togglePanel() {
    if (router_.route() == PanelRouter::Route::uninstallInbox) {
        const bool pending = hooks_.dropReinstalledApps ? hooks_.dropReinstalledApps() : false;
        if (!pending) {
            platform::MainThread::post(this, [this] {
                router_.setRoute(PanelRouter::Route::overview);
                platform::NotificationCenter::defaultCenter().post(menubarpanel::needsResizeNotification);
            });
        } else if (hooks_.flushPendingUninstalls) {
            platform::MainThread::post(this, [this] { hooks_.flushPendingUninstalls(); });
        }
    }
    if (!statusItem_ || !panelController_)
        return;
    if (!panelController_->isShown())
        panelController_->show(statusItem_);
    else
        panelController_->close();
}

void MenubarAppDelegate::panelNeedsResize() {
    if (panelController_)
        panelController_->resizeToFit(true);
}

QWidget* MenubarAppDelegate::makePopoverView(std::function<void()> onClose) {
    if (contentFactory_)
        return contentFactory_(std::move(onClose));
    return makeStandInContent(std::move(onClose));
}

QWidget* MenubarAppDelegate::makeStandInContent(std::function<void()> onClose) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("menubarStandInContent"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(14, 14, 14, 10);
    column->setSpacing(12);

    auto* title = new QLabel(page);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 15 / 13);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    const auto showRoute = [title](PanelRouter::Route route) {
        title->setText(route == PanelRouter::Route::uninstallInbox ? QStringLiteral("Removed Applications")
                                                                   : QStringLiteral("Tarnwick"));
    };
    showRoute(router_.route());
    connect(&router_, &PanelRouter::routeChanged, title, showRoute);
    column->addWidget(title);

    if (clipboardSource_ && clipboard::ClipboardRecorder::showClipboardSetting())
        column->addWidget(new ClipboardCardView(*clipboardSource_, page));
    column->addStretch(1);

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    GearMenuButton::Actions actions;
    actions.onAbout = [this, onClose] {
        onClose();
        launcher().openAbout();
    };
    actions.onFeedback = [this, onClose] {
        onClose();
        (services_.workspace ? *services_.workspace : platform::Workspace::shared())
            .openURL(makerURL(QStringLiteral("/contact-us/")));
    };
    actions.onSettings = [this, onClose] {
        onClose();
        launcher().openSettings();
    };
    // Ends this application only; the main application keeps running.
    actions.onQuit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    bar->addWidget(new GearMenuButton(200, std::move(actions), page));
    column->addLayout(bar);
    return page;
}
