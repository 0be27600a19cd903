#pragma once

#include "menubar/inbox/RemovedApps.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class SerialQueue;

// Notices applications that leave the application folders, and Flatpak
// applications that are uninstalled (their exported desktop entry goes while
// their data folder "~/.var/app/<id>" stays; such a removal has no Trash
// entry and is reported like a deleted bundle). Watches the top level of the
// application folders, the Flatpak export folders and the Trash (inotify), keeps a
// snapshot of the installed applications (key "bid:<identifier>", else
// "path:<path>") and, 1.0 s after the last event of a burst, compares a fresh
// snapshot with it. A removed application is reported once: at once when its
// Trash entry is found, else 0.8 s later unless it is installed again by
// then. Identifiers of newly found applications are reported too.
//
// All work runs on one worker thread, which also calls both callbacks. A
// folder that cannot be read keeps the applications it held (a permission
// change never looks like a mass removal); a Trash folder that does not exist
// counts as empty. While the Trash cannot be read its removals are retried
// with growing pauses; after about ten minutes they are reported without a
// Trash entry, unless installed again.
class AppUninstallMonitor final : public QObject {
    Q_OBJECT
public:
    struct Folders {
        QStringList appDirs;    // "/Applications" (system root), "<home>/Applications"
        QStringList trashDirs;  // "<home>/.Trash", then the desktop's "<data home>/Trash/files"
        // Where Flatpak exports its applications' desktop entries: the
        // person's installation's "exports/share/applications" and the
        // system's "/var/lib/flatpak/exports/share/applications".
        QStringList flatpakExportDirs{};
        // Where Flatpak applications keep their data, "<home>/.var/app".
        QString flatpakDataDir{};
        static Folders standard(bool systemApplications = true, bool userApplications = true);
    };

    static constexpr double debounceInterval = 1.0;
    static constexpr double unresolvedDelay = 0.8;
    static constexpr double trashRetryDelay = 1.0;
    static constexpr double trashRetryMaxDelay = 60.0;
    static constexpr double trashRetryGiveUp = 600.0;

    static AppUninstallMonitor& shared();

    explicit AppUninstallMonitor(Folders folders = Folders::standard(), QObject* parent = nullptr);
    ~AppUninstallMonitor() override;  // stops and joins the worker

    // Set on the GUI thread before the first start; called on the worker.
    std::function<void(const ConfirmedUninstall&)> onConfirmedUninstall;
    std::function<void(const QSet<QString>&)> onAppsAdded;

    // Return at once; the work runs on the worker, in call order.
    void start();
    void stop();
    // Stops, then joins the worker (quit). Nothing runs afterwards.
    void shutdown();

    bool isRunning() const { return running_.load(); }
    // The applications of the current snapshot that have an identifier:
    // lower-cased identifier -> path (any thread). Stands in for asking the
    // system where the application with an identifier is, for the
    // "installed again" check.
    QHash<QString, QString> installedApplications() const;
    const Folders& folders() const { return folders_; }

    // Tests: returns once the worker has run everything posted before.
    void waitUntilIdle();
    // Tests: passes and follow-ups finished so far.
    int completedPasses() const { return passes_.load(); }
    int completedFollowUps() const { return followUps_.load(); }

    // The pair (identifier or none, file name) of the bundle at path.
    static std::pair<std::optional<QString>, QString> bundleIdentifier(const QString& path);

    // One application a Flatpak export folder shows.
    struct FlatpakExport {
        QString id;    // the application identifier
        QString name;  // the entry's Name, else the identifier
        QString path;  // the exported desktop entry
    };
    // The applications of one export folder, by identifier: the target of
    // the entry's link ("…/app/<id>/…"), else its X-Flatpak key, else its
    // file name when that is an identifier. Nothing for a folder that cannot
    // be listed.
    static QList<FlatpakExport> listFlatpakExports(const QString& dir);

private:
    struct Worker;
    Folders folders_;
    std::unique_ptr<SerialQueue> queue_;
    std::unique_ptr<Worker> worker_;
    std::atomic<bool> running_{false};
    std::atomic<int> passes_{0};
    std::atomic<int> followUps_{0};
    mutable QMutex installedMutex_;
    QHash<QString, QString> installed_;
};
