#pragma once

#include "modules/BarModule.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace platform {
class DistributedNotificationCenter;
class Workspace;
}  // namespace platform

// Hands requests to the main application: when it runs, activates it and
// posts 0.15 s later; when it does not, launches it and posts as soon as it
// announces "com.quelvo.Tarnwick.ready". Only the newest request waiting for
// a launch is kept.
class MainAppLauncher final : public QObject {
    Q_OBJECT
public:
    static inline const QString mainAppReadyNotification = QStringLiteral("com.quelvo.Tarnwick.ready");
    static inline const QString openModuleNotification = QStringLiteral("com.quelvo.Tarnwick.openModule");
    static inline const QString openSettingsNotification = QStringLiteral("com.quelvo.Tarnwick.openSettings");
    static inline const QString openAboutNotification = QStringLiteral("com.quelvo.Tarnwick.openAbout");
    static inline const QString requestScanLeftoversNotification =
        QStringLiteral("com.quelvo.Tarnwick.requestScanLeftovers");
    static constexpr double postDelayAfterActivation = 0.15;

    static MainAppLauncher& shared();

    // nullptr means the process-wide workspace and distributed centre.
    explicit MainAppLauncher(platform::Workspace* workspace = nullptr,
                             platform::DistributedNotificationCenter* center = nullptr, QObject* parent = nullptr);
    ~MainAppLauncher() override;

    // "com.quelvo.Tarnwick" unless a test names another application.
    QString mainAppBundleID() const { return mainAppBundleID_; }
    void setMainAppBundleID(const QString& id) { mainAppBundleID_ = id; }

    bool isMainAppRunning();
    // Activates the running main application or starts it; no request.
    void openMainApp();
    void postToMainApp(const QString& name, const QVariantMap& userInfo = {});
    void launchAndWaitForReady(std::function<void()> open, std::function<void()> onReady, const QString& readyName);
    void post(const QString& name, const QVariantMap& userInfo = {});

    void openModule(BarModule module);
    void openSettings();
    void openAbout();
    void requestScanLeftovers();

private:
    platform::Workspace& workspace() const;
    platform::DistributedNotificationCenter& center() const;

    platform::Workspace* workspace_;
    platform::DistributedNotificationCenter* center_;
    QString mainAppBundleID_ = QStringLiteral("com.quelvo.Tarnwick");
    int readyObserver_ = 0;
};
