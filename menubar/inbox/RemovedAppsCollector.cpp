/*
 * Keeps the list of applications that were removed and not reinstalled, and feeds it to the inbox.
 * Reports arrive from the monitor's worker and are posted to the GUI thread, where they are merged
 * into pending_ by group and shown after a delay that restarts with each report. Flushing first
 * drops expired and reinstalled records, then replaces the inbox's content. Handing entries over
 * saves them, remembers their keys and requests a scan; the later cleaning result is compared with
 * those keys to decide which records go. attach() has to run before the monitor's first start,
 * because it sets the monitor's callbacks.
 */
#include "menubar/inbox/RemovedAppsCollector.h"

#include "catalog/PendingUninstallStore.h"
#include "menubar/MainAppLauncher.h"
#include "menubar/inbox/AppIconCache.h"
#include "menubar/inbox/AppUninstallMonitor.h"
#include "menubar/inbox/UninstallInboxVM.h"
#include "platform/Defaults.h"
#include "platform/Notifications.h"
#include "platform/Roots.h"
#include "platform/Workspace.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

// An empty path is returned as it is, so "no path" stays recognisable; others lose doubled slashes
// and dot segments, e.g. "/Applications//Foo.app/" becomes "/Applications/Foo.app".
QString standardized(const QString& path) {
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// A list of strings, or nothing when the value is anything else.
std::optional<QSet<QString>> stringSet(const QVariant& value) {
    // Nothing and an empty set mean different things to handleCleanupFinished: nothing makes it
    // ignore the result, while an empty set says that no group remains.
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        return QSet<QString>(list.cbegin(), list.cend());
    }
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QSet<QString> set;
    for (const QVariant& member : value.toList()) {
        // One member of another type rejects the whole list, since a partial set would make the
        // missing groups look cleaned.
        if (member.typeId() != QMetaType::QString)
            return std::nullopt;
        set.insert(member.toString());
    }
    return set;
}

}  // namespace

// Decides which reports are about the same application. Case is ignored: "com.Foo.Bar" gives
// "bid:com.foo.bar", and a bundle "Foo.app" without an identifier gives "name:foo.app". The
// prefixes keep an identifier from matching an equal file name.
QString RemovedAppsCollector::PendingUninstall::groupID() const {
    if (bundleID && !bundleID->isEmpty())
        return QStringLiteral("bid:") + bundleID->toLower();
    return QStringLiteral("name:") + name.toLower();
}

// Takes the key from the store, so that inbox ids, handedOver_ and the groups of a cleaning result
// can be compared with each other.
QString RemovedAppsCollector::PendingUninstall::cleanupKey() const {
    PendingUninstallItem item;
    item.bundleID = bundleID;
    item.name = name;
    return PendingUninstallStore::key(item);
}

RemovedAppsCollector::RemovedAppsCollector(UninstallInboxVM& inbox, Services services, AppUninstallMonitor* monitor,
                                           QObject* parent)
    : QObject(parent), inbox_(inbox), services_(std::move(services)), monitor_(monitor) {
    // Only services the caller left empty get a default. This one reads monitor_ when it is
    // called, so a monitor attached later is used as well.
    if (!services_.applicationPath) {
        services_.applicationPath = [this](const QString& bundleID) {
            QString path = platform::Workspace::shared().applicationPath(bundleID);
            // The monitor's snapshot is the fallback when the workspace finds nothing; its keys
            // are lower-cased, hence the conversion.
            if (path.isEmpty() && monitor_)
                path = monitor_->installedApplications().value(bundleID.toLower());
            return path;
        };
    }
    if (!services_.icon)
        services_.icon = &AppIconCache::icon;
    if (!services_.suggestCleanup) {
        services_.suggestCleanup = [] {
            // Without a stored value the suggestion is off.
            return platform::Defaults::group().boolValue(suggestCleanupKey).value_or(false);
        };
    }
    if (!services_.requestScanLeftovers)
        services_.requestScanLeftovers = [] { MainAppLauncher::shared().requestScanLeftovers(); };
}

void RemovedAppsCollector::attach(AppUninstallMonitor& monitor) {
    monitor_ = &monitor;
    // The monitor keeps these callbacks and may outlive the collector; the guarded pointer turns a
    // later call into a no-op.
    QPointer<RemovedAppsCollector> self(this);
    monitor.onConfirmedUninstall = [self](const ConfirmedUninstall& report) {
        if (self)
            self->handleConfirmedUninstall(report);
    };
    // The reported identifiers are not needed, because the refresh checks each pending record
    // again.
    monitor.onAppsAdded = [self](const QSet<QString>&) {
        if (self)
            self->appsAddedRefresh();
    };
}

void RemovedAppsCollector::observeCleanupResults(platform::NotificationCenter& center) {
    center.addObserver(cleanupFinishedNotification, this,
                       [this](const QString&, const QVariantMap& userInfo) { handleCleanupFinished(userInfo); });
}

void RemovedAppsCollector::applySuggestCleanupSetting(AppUninstallMonitor& monitor) {
    if (services_.suggestCleanup())
        monitor.start();
    else
        monitor.stop();
}

void RemovedAppsCollector::observeSettingsChanges(platform::NotificationCenter& center, AppUninstallMonitor& monitor) {
    // The observer is tied to the collector's lifetime, not the monitor's, so the monitor is
    // checked before use.
    QPointer<AppUninstallMonitor> target(&monitor);
    center.addObserver(settingsChangedNotification, this, [this, target](const QString&, const QVariantMap&) {
        if (target)
            applySuggestCleanupSetting(*target);
    });
}

// Called on the monitor's worker; nothing but the post happens there, so pending_ is changed on
// the GUI thread. The setting is read when the posted call runs, so a report still queued when the
// suggestion is switched off is dropped.
void RemovedAppsCollector::handleConfirmedUninstall(const ConfirmedUninstall& report) {
    // The settings are read on the GUI thread only.
    platform::MainThread::post(this, [this, report] {
        if (services_.suggestCleanup())
            enqueuePendingUninstall(report);
    });
}

void RemovedAppsCollector::appsAddedRefresh() {
    platform::MainThread::post(this, [this] {
        dropReinstalledApps();
        flushPendingUninstalls(false);
    });
}

void RemovedAppsCollector::pruneOld() {
    // recordLifetime is in seconds and the clock call takes milliseconds. A record exactly as old
    // as the lifetime is kept.
    const QDateTime limit = platform::Clock::current().wallNow().addMSecs(qint64(-recordLifetime * 1000));
    pending_.removeIf([&limit](const PendingUninstall& r) { return r.ts < limit; });
}

void RemovedAppsCollector::enqueuePendingUninstall(const ConfirmedUninstall& report) {
    pruneOld();
    PendingUninstall incoming;
    incoming.bundleID = report.removed.bundleID;
    incoming.name = report.removed.name;
    incoming.referenceURL = standardized(report.referenceURL);
    if (report.trashURL)
        incoming.scanURL = standardized(*report.trashURL);
    incoming.ts = platform::Clock::current().wallNow();

    // pending_ holds at most one record per group; a repeated report updates the existing one in
    // place and restarts its lifetime.
    const QString group = incoming.groupID();
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&group](const PendingUninstall& r) { return r.groupID() == group; });
    if (it != pending_.end()) {
        it->ts = incoming.ts;
        it->bundleID = incoming.bundleID;
        it->name = incoming.name;
        it->referenceURL = incoming.referenceURL;
        // A report without a Trash entry must not erase a location found earlier. If the first
        // report named a Trash path and the second has none, the first path stays.
        if (incoming.scanURL)
            it->scanURL = incoming.scanURL;
    } else {
        pending_.append(incoming);
    }

    // Each report pushes the display back, so a burst of removals is shown once, displayDelay
    // after its last report.
    workItem_.cancel();
    workItem_ = platform::MainThread::after(displayDelay, this, [this] { flushPendingUninstalls(true); });
}

void RemovedAppsCollector::flushPendingUninstalls(bool show) {
    pruneOld();
    dropReinstalledApps();
    // Cleared, not cancelled: a display scheduled by a report still runs.
    workItem_ = {};
    if (pending_.isEmpty()) {
        // Posted like the branch below, so the signal is emitted after this call has returned, and
        // in order with earlier posts.
        platform::MainThread::post(this, [this] { emit inboxEmptied(); });
        return;
    }
    QList<PendingApp> apps;
    for (const PendingUninstall& record : std::as_const(pending_))
        apps << makePendingApp(record);
    // The list is captured by value, as pending_ may change before this runs. The inbox is filled
    // before the signal, so that receivers find the new entries.
    platform::MainThread::post(this, [this, apps, show] {
        inbox_.setPending(apps);
        emit showInboxRequested(show);
    });
}

void RemovedAppsCollector::dropReinstalledApps() {
    pruneOld();
    // Collected first and removed afterwards, because pending_ must not change while it is being
    // iterated.
    QList<PendingUninstall> back;
    for (const PendingUninstall& r : std::as_const(pending_)) {
        // Used for the log only: "skip" means no identifier to look up, "nil" means the lookup
        // found nothing.
        QString ws = QStringLiteral("skip");
        if (r.bundleID && !r.bundleID->isEmpty()) {
            const QString path = services_.applicationPath(*r.bundleID);
            ws = path.isEmpty() ? QStringLiteral("nil") : path;
        }
        qInfo().noquote() << QStringLiteral("[cleanup] pending: bid=%1 name=%2 ws=%3 ref=%4")
                                 .arg(r.bundleID ? *r.bundleID : QStringLiteral("nil"), r.name, ws, r.referenceURL);
        if (isInstalledAgain(r))
            back << r;
    }
    qInfo().noquote() << QStringLiteral("[cleanup] installedBack count=%1").arg(back.size());
    for (const PendingUninstall& r : std::as_const(back)) {
        const QString group = r.groupID();
        pending_.removeIf([&group](const PendingUninstall& p) { return p.groupID() == group; });
    }
}

// With an identifier the lookup alone decides, so a copy at a new path or under a new name counts
// too. Without one, a folder of the same file name must exist at the old path or directly in one
// of the two application folders.
bool RemovedAppsCollector::isInstalledAgain(const PendingUninstall& record) const {
    if (record.bundleID && !record.bundleID->isEmpty())
        return !services_.applicationPath(*record.bundleID).isEmpty();
    const QStringList places{
        record.referenceURL,
        platform::Roots::system(QStringLiteral("/Applications")) + QLatin1Char('/') + record.name,
        platform::Roots::homePath(QStringLiteral("Applications")) + QLatin1Char('/') + record.name,
    };
    return std::any_of(places.cbegin(), places.cend(), [](const QString& p) { return QFileInfo(p).isDir(); });
}

PendingApp RemovedAppsCollector::makePendingApp(const PendingUninstall& record) const {
    PendingApp app;
    app.id = record.cleanupKey();
    app.bundleID = record.bundleID;
    app.name = record.name;
    app.trashURL = record.scanURL;
    app.referenceURL = record.referenceURL;
    app.icon = services_.icon(record.bundleID, record.scanURL, record.referenceURL);
    app.ts = record.ts;
    return app;
}

void RemovedAppsCollector::handleCleanupFinished(const QVariantMap& userInfo) {
    // Only a real list decides anything: a result that says nothing must not
    // empty the inbox. And only what this process handed over can have been
    // cleaned; entries never handed over stay.
    const auto remaining = stringSet(userInfo.value(remainingGroupIDsKey));
    if (!remaining) {
        qInfo().noquote() << "[cleanup] cleaning result without a list of remaining groups; ignored";
        return;
    }
    // Handed over minus remaining: with {a, b} handed over and {b, c} remaining, only a is done. c
    // was not part of the last hand-over and does not matter here.
    const QSet<QString> done = handedOver_ - *remaining;
    platform::MainThread::post(this, [this, done] {
        inbox_.removeWhere([&done](const PendingApp& app) { return done.contains(app.id); });
    });
    PendingUninstallStore::retainItems(*remaining);
    // Without this the next flush would put the cleaned entries back into the inbox, since it
    // rebuilds the list from pending_.
    pending_.removeIf([&done](const PendingUninstall& r) { return done.contains(r.cleanupKey()); });
}

// Saving comes before the request, so the items are in the store when the scan is asked for. The
// keys replace those of the previous hand-over, so a result is judged against the latest batch
// only.
void RemovedAppsCollector::handOver(const QList<PendingApp>& apps) {
    savePendingApps(apps);
    handedOver_.clear();
    for (const PendingApp& app : apps)
        handedOver_.insert(app.id);
    services_.requestScanLeftovers();
}

void RemovedAppsCollector::savePendingApps(const QList<PendingApp>& apps) {
    // Seconds since the epoch with a fraction, e.g. 1500 ms becomes 1.5; one time stamp covers the
    // whole list.
    const double ts = double(platform::Clock::current().wallNow().toMSecsSinceEpoch()) / 1000.0;
    QList<PendingUninstallItem> items;
    for (const PendingApp& app : apps) {
        PendingUninstallItem item;
        item.bundleID = app.bundleID;
        item.name = app.name;
        item.trashPath = app.trashURL;
        item.referencePath = app.referenceURL;
        items << item;
    }
    PendingUninstallStore::save(items, ts);
}
