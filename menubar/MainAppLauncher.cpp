/*
 * Brings the main application forward and hands it requests as distributed notifications. The
 * module, settings, about and scan requests go through postToMainApp, which has two paths: a
 * running application is activated and the notification follows after a fixed delay; otherwise the
 * application is launched and the notification is held until the ready notification arrives.
 * readyObserver_ tracks the one wait in progress, with 0 meaning none.
 */
#include "menubar/MainAppLauncher.h"

#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/Workspace.h"

#include <cstdio>
#include <memory>

MainAppLauncher& MainAppLauncher::shared() {
    // Never deleted, so the destructor does not run for the shared instance, not even at exit.
    static MainAppLauncher* launcher = new MainAppLauncher;
    return *launcher;
}

MainAppLauncher::MainAppLauncher(platform::Workspace* workspace, platform::DistributedNotificationCenter* center,
                                 QObject* parent)
    : QObject(parent), workspace_(workspace), center_(center) {}

MainAppLauncher::~MainAppLauncher() {
    if (readyObserver_)
        center().removeObserver(readyObserver_);
}

platform::Workspace& MainAppLauncher::workspace() const {
    // A null pointer given to the constructor means the process-wide instance, looked up at each
    // call.
    return workspace_ ? *workspace_ : platform::Workspace::shared();
}

platform::DistributedNotificationCenter& MainAppLauncher::center() const {
    return center_ ? *center_ : platform::DistributedNotificationCenter::defaultCenter();
}

bool MainAppLauncher::isMainAppRunning() { return !workspace().runningApplications(mainAppBundleID_).isEmpty(); }

void MainAppLauncher::openMainApp() {
    platform::Workspace& ws = workspace();
    const auto running = ws.runningApplications(mainAppBundleID_);
    if (!running.isEmpty()) {
        ws.activate(running.first());
        return;
    }
    // An application without a known path is passed over silently; only a launch that was tried
    // and failed is reported.
    if (ws.applicationPath(mainAppBundleID_).isEmpty())
        return;
    if (!ws.launchApplication(mainAppBundleID_))
        std::fprintf(stderr, "❌ Failed to launch main app: %s could not be started\n", qPrintable(mainAppBundleID_));
}

void MainAppLauncher::post(const QString& name, const QVariantMap& userInfo) { center().post(name, userInfo); }

void MainAppLauncher::postToMainApp(const QString& name, const QVariantMap& userInfo) {
    if (isMainAppRunning()) {
        openMainApp();
        // Each request gets its own delayed post; none replaces another.
        platform::MainThread::after(postDelayAfterActivation, this, [this, name, userInfo] { post(name, userInfo); });
        return;
    }
    launchAndWaitForReady([this] { openMainApp(); }, [this, name, userInfo] { post(name, userInfo); },
                          mainAppReadyNotification);
}

void MainAppLauncher::launchAndWaitForReady(std::function<void()> open, std::function<void()> onReady,
                                            const QString& readyName) {
    platform::DistributedNotificationCenter& c = center();
    // A request still waiting for an earlier launch is dropped.
    if (readyObserver_) {
        c.removeObserver(readyObserver_);
        readyObserver_ = 0;
    }
    open();
    // The observer's id is known only once addObserver returns, after the callback has been built,
    // so both share it through this cell. Zero in it also marks the callback as spent.
    auto token = std::make_shared<int>(0);
    *token = c.addObserver(readyName, this, [this, token, onReady = std::move(onReady)](const QString&,
                                                                                       const QVariantMap&) {
        if (*token == 0)
            return;  // already ran once
        const int mine = *token;
        *token = 0;
        center().removeObserver(mine);
        if (readyObserver_ == mine)
            readyObserver_ = 0;
        // Runs last, with the wait already cleared, so onReady could start another wait without
        // this callback wiping the new observer's id.
        onReady();
    });
    readyObserver_ = *token;
}

void MainAppLauncher::openModule(BarModule module) {
    postToMainApp(openModuleNotification, {{QStringLiteral("module"), module.rawValue()}});
}

void MainAppLauncher::openSettings() { postToMainApp(openSettingsNotification); }
void MainAppLauncher::openAbout() { postToMainApp(openAboutNotification); }
void MainAppLauncher::requestScanLeftovers() { postToMainApp(requestScanLeftoversNotification); }
