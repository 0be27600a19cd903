#pragma once

#include "menubar/inbox/RemovedApps.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "platform/MainThread.h"

class AppUninstallMonitor;
class UninstallInboxVM;

namespace platform {
class NotificationCenter;
}

// Collects the monitor's removal reports on the GUI thread, merges repeats of
// one application, shows the inbox 0.8 s after the last report of a burst
// (applications installed again left out), hands the listed applications to
// the main application's Leftovers scan, and prunes what was handed over when
// the main application reports which groups still hold files.
//
// Owned by the menu-bar delegate, which follows two signals with the panel:
// showInboxRequested (route to the inbox; when `show`, open the panel) and
// inboxEmptied (leave the inbox route if it is the current one).
class RemovedAppsCollector final : public QObject {
    Q_OBJECT
public:
    static constexpr double recordLifetime = 3600.0;
    static constexpr double displayDelay = 0.8;
    static inline const QString suggestCleanupKey = QStringLiteral("settings.menubar.suggestCleanupAfterAppRemoval");
    static inline const QString cleanupFinishedNotification =
        QStringLiteral("com.quelvo.Tarnwick.leftoversStateChanged");
    static inline const QString remainingGroupIDsKey = QStringLiteral("remainingGroupIDs");

    // One collected removal.
    struct PendingUninstall {
        std::optional<QString> bundleID;
        QString name;
        QString referenceURL;
        std::optional<QString> scanURL;
        QDateTime ts;

        // Same application inside this process: "bid:<id lower>", else "name:<name lower>".
        QString groupID() const;
        // The Leftovers group key; the inbox entry's id.
        QString cleanupKey() const;
    };

    // What the collector asks of the rest of the application; each has a
    // working default.
    struct Services {
        // Where the application with this identifier is installed; empty when
        // it is not. Default: the workspace, then the monitor's snapshot.
        std::function<QString(const QString& bundleID)> applicationPath;
        // The icon of a removed application. Default: AppIconCache::icon.
        std::function<QImage(const std::optional<QString>& bundleID, const std::optional<QString>& current,
                             const QString& reference)>
            icon;
        // Whether removals are collected at all (read on the GUI thread).
        // Default: "settings.menubar.suggestCleanupAfterAppRemoval" of the
        // group suite, false when missing.
        std::function<bool()> suggestCleanup;
        // Sends the request to scan leftovers. Default: the launcher's.
        std::function<void()> requestScanLeftovers;
    };

    explicit RemovedAppsCollector(UninstallInboxVM& inbox, Services services = {},
                                  AppUninstallMonitor* monitor = nullptr, QObject* parent = nullptr);

    // Installs the two receivers on the monitor (before its first start).
    void attach(AppUninstallMonitor& monitor);
    // Listens for the main application's cleaning results.
    void observeCleanupResults(platform::NotificationCenter& center);
    // Starts the monitor when removals are collected, stops it otherwise:
    // at launch, and again on every "com.quelvo.Tarnwick.menubar.settingsChanged".
    void applySuggestCleanupSetting(AppUninstallMonitor& monitor);
    void observeSettingsChanges(platform::NotificationCenter& center, AppUninstallMonitor& monitor);
    static inline const QString settingsChangedNotification =
        QStringLiteral("com.quelvo.Tarnwick.menubar.settingsChanged");

    // Receivers of the monitor; any thread.
    void handleConfirmedUninstall(const ConfirmedUninstall& report);
    void appsAddedRefresh();

    // GUI thread from here on.
    void enqueuePendingUninstall(const ConfirmedUninstall& report);
    void flushPendingUninstalls(bool show);
    void dropReinstalledApps();
    bool isInstalledAgain(const PendingUninstall& record) const;
    PendingApp makePendingApp(const PendingUninstall& record) const;
    void handleCleanupFinished(const QVariantMap& userInfo);

    // The inbox action: writes the hand-over file with these applications,
    // remembers them as this process's hand-over, and asks the main
    // application to scan their leftovers.
    void handOver(const QList<PendingApp>& apps);
    static void savePendingApps(const QList<PendingApp>& apps);

    const QList<PendingUninstall>& pendingUninstalls() const { return pending_; }
    QSet<QString> lastHandOver() const { return handedOver_; }
    bool hasScheduledDisplay() const { return workItem_.isValid(); }

signals:
    void showInboxRequested(bool show);
    void inboxEmptied();

private:
    void pruneOld();

    UninstallInboxVM& inbox_;
    Services services_;
    AppUninstallMonitor* monitor_;
    QList<PendingUninstall> pending_;
    platform::Cancellable workItem_;
    QSet<QString> handedOver_;
};
