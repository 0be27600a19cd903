#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class CommandCenter;
namespace platform {
class DistributedNotificationCenter;
class Workspace;
}  // namespace platform

// The main application's delegate: turns the menu-bar application's requests
// into CommandCenter values, announces readiness, keeps a single running
// instance and decides whether to quit when the last window closes.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    static inline const QString openModuleNotification = QStringLiteral("com.quelvo.Tarnwick.openModule");
    static inline const QString openSettingsNotification = QStringLiteral("com.quelvo.Tarnwick.openSettings");
    static inline const QString openAboutNotification = QStringLiteral("com.quelvo.Tarnwick.openAbout");
    static inline const QString requestScanLeftoversNotification =
        QStringLiteral("com.quelvo.Tarnwick.requestScanLeftovers");
    static inline const QString readyNotification = QStringLiteral("com.quelvo.Tarnwick.ready");

    enum class RequestFlag { openSettings, openAbout, requestScanLeftovers };
    enum class LaunchOutcome { stays, terminates };

    // What the delegate works with; the defaults are the process-wide ones.
    struct Services {
        platform::DistributedNotificationCenter* center = nullptr;
        platform::Workspace* workspace = nullptr;
        CommandCenter* commands = nullptr;
        std::function<void()> syncLoginItem;  // default: LoginItemManager::shared().syncFromSettings()
        QString bundleIdentifier;             // default: AppIdentity::bundleIdentifier()
        qint64 processIdentifier = 0;         // default: this process
    };

    explicit AppDelegate(QObject* parent = nullptr);
    AppDelegate(Services services, QObject* parent = nullptr);

    // Before the window is built: the request observers.
    void applicationWillFinishLaunching();
    // After the observers, before the window is built (its requests wait in
    // CommandCenter until the window's first show). When another instance
    // owns the application's name this one activates it and asks the event
    // loop to quit.
    LaunchOutcome applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return noWindowVisible(); }

    void installCommandObservers();
    void handleOpenModule(const QVariantMap& userInfo);
    void raiseRequestFlag(RequestFlag flag);
    // Claims the application's bus name. The owner stays, announces "ready"
    // (its observers already listen) and brings the login item in line with
    // the settings; any other copy activates the owner and terminates without
    // announcing anything or touching the login item, so a launcher never
    // sends its request to a copy that is about to quit.
    LaunchOutcome enforceSingleInstance();
    // True when none of the application's windows is visible.
    static bool noWindowVisible();

    // What an "Activate" call from another copy does (default: raise and
    // activate the first visible window).
    void setActivationHandler(std::function<void()> handler) { activate_ = std::move(handler); }

private:
    Services services_;
    std::function<void()> activate_;
};
