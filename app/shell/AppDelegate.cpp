/*
 * Links this process to the menu-bar application and to other copies of itself. Notifications
 * become CommandCenter values through the observers; the launch step then claims the application's
 * name and either announces readiness or activates the other copy and queues a quit.
 * applicationWillFinishLaunching has to run first, since a request may follow the ready
 * notification at once. The constructor fills the services left empty, so the other methods use
 * those pointers without checking them.
 */
#include "app/shell/AppDelegate.h"

#include "modules/BarModule.h"
#include "app/shell/CommandCenter.h"
#include "app/shell/LoginItemManager.h"
#include "platform/Notifications.h"
#include "platform/Roots.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {

void raiseFirstVisibleWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The exact comparison passes over dialogs, tool windows and popups; if no plain window is
        // visible, nothing happens.
        if (!w->isVisible() || w->windowType() != Qt::Window)
            continue;
        // Qt counts a minimized window as visible, so it gets this far and has to be restored
        // before raising it can show it.
        if (w->isMinimized())
            w->showNormal();
        w->raise();
        w->activateWindow();
        return;
    }
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent) : AppDelegate(Services{}, parent) {}

AppDelegate::AppDelegate(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.center)
        services_.center = &platform::DistributedNotificationCenter::defaultCenter();
    if (!services_.workspace)
        services_.workspace = &platform::Workspace::shared();
    if (!services_.commands)
        services_.commands = &CommandCenter::shared();
    if (!services_.syncLoginItem)
        services_.syncLoginItem = [] { LoginItemManager::shared().syncFromSettings(); };
    if (services_.bundleIdentifier.isEmpty())
        services_.bundleIdentifier = platform::AppIdentity::bundleIdentifier();
    if (services_.processIdentifier == 0)
        services_.processIdentifier = QCoreApplication::applicationPid();
    activate_ = raiseFirstVisibleWindow;
}

void AppDelegate::applicationWillFinishLaunching() { installCommandObservers(); }

AppDelegate::LaunchOutcome AppDelegate::applicationDidFinishLaunching() {
    const LaunchOutcome outcome = enforceSingleInstance();
    // quit() has no effect before the event loop runs; queued, it is carried out once the loop
    // starts.
    if (outcome == LaunchOutcome::terminates)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return outcome;
}

void AppDelegate::installCommandObservers() {
    platform::DistributedNotificationCenter& center = *services_.center;
    center.addObserver(openModuleNotification, this,
                       [this](const QString&, const QVariantMap& userInfo) { handleOpenModule(userInfo); });
    center.addObserver(openSettingsNotification, this,
                       [this](const QString&, const QVariantMap&) { raiseRequestFlag(RequestFlag::openSettings); });
    center.addObserver(openAboutNotification, this,
                       [this](const QString&, const QVariantMap&) { raiseRequestFlag(RequestFlag::openAbout); });
    center.addObserver(requestScanLeftoversNotification, this, [this](const QString&, const QVariantMap&) {
        raiseRequestFlag(RequestFlag::requestScanLeftovers);
    });
}

void AppDelegate::handleOpenModule(const QVariantMap& userInfo) {
    const auto it = userInfo.constFind(QStringLiteral("module"));
    // toString() would also turn a number into text, so the type is tested first and a missing or
    // non-string value is dropped.
    if (it == userInfo.cend() || it->typeId() != QMetaType::QString)
        return;
    // A name that yields no module leaves an earlier pending request as it is.
    if (const auto module = BarModule::initRawValue(it->toString()))
        services_.commands->setPendingOpenModule(*module);
}

void AppDelegate::raiseRequestFlag(RequestFlag flag) {
    switch (flag) {
    case RequestFlag::openSettings:
        services_.commands->setOpenSettings(true);
        break;
    case RequestFlag::openAbout:
        services_.commands->setOpenAbout(true);
        break;
    case RequestFlag::requestScanLeftovers:
        services_.commands->setRequestScanLeftovers(true);
        break;
    }
}

AppDelegate::LaunchOutcome AppDelegate::enforceSingleInstance() {
    platform::Workspace& workspace = *services_.workspace;
    // activate_ is read when the call arrives, so a handler set after registration still takes
    // effect, and an empty one is skipped.
    const auto registration = workspace.registerApplication(services_.bundleIdentifier, [this] {
        if (activate_)
            activate_();
    });
    // Only Secondary leads to termination; with any other result this copy stays.
    if (registration == platform::ApplicationRegistration::Secondary) {
        for (const platform::RunningApplication& app : workspace.runningApplications(services_.bundleIdentifier)) {
            // The list may include this process: with our identifier 100 and entries 100 and 80,
            // the first is skipped, 80 is activated and this copy terminates.
            if (app.processIdentifier != services_.processIdentifier) {
                workspace.activate(app);
                return LaunchOutcome::terminates;
            }
        }
        // The owner went away while we asked: the name passes to this copy.
    }
    services_.center->post(readyNotification);
    services_.syncLoginItem();
    return LaunchOutcome::stays;
}

// Native windows of every type count, so a single visible dialog or panel is enough for false.
bool AppDelegate::noWindowVisible() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            return false;
    return true;
}
