/*
 * Notices when applications disappear from the watched folders and reports each removal with its
 * Trash entry where one is found. The work runs on one serial queue: inotify events are gathered
 * into a delayed pass, which lists the folders again and compares them with the previous listing.
 * Events only say that something changed; the comparison decides what. Bundles found in a Trash
 * are reported at once, the others after a second look, which drops those that have come back.
 * After a pass the new listing becomes the baseline, and the identified applications are published
 * under a mutex for other threads.
 */
#include "menubar/inbox/AppUninstallMonitor.h"

#include "menubar/inbox/SerialQueue.h"
#include "platform/BundleFacts.h"
#include "platform/MainThread.h"
#include "platform/DesktopApplications.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/SessionLoginItems.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The difference matters to the callers: a missing folder surely holds nothing, while the content
// of an unreadable one is unknown and must not be taken for empty.
enum class ListStatus { ok, missing, unreadable };

struct Listing {
    ListStatus status = ListStatus::ok;
    QStringList paths;  // sorted by name, so "first in the listing" is stable
    QString error;
};

// The top-level entries of dir whose extension is "app" (files and folders
// alike), hidden ones skipped. Only a folder that does not exist is
// "missing"; anything else that stops the listing is "unreadable".
Listing listApplications(const QString& dir) {
    Listing listing;
    const QByteArray encoded = QFile::encodeName(dir);
    DIR* d = ::opendir(encoded.constData());
    if (!d) {
        // Saved at once, because later calls may overwrite errno.
        const int err = errno;
        listing.status = err == ENOENT ? ListStatus::missing : ListStatus::unreadable;
        listing.error = QString::fromLocal8Bit(std::strerror(err));
        return listing;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(d)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || name.size() <= 4)
            continue;
        if (name.right(4).toLower() != ".app")
            continue;
        names << name;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QString text = QFile::decodeName(name);
        // A name that does not survive the trip to text could not be handed
        // on as a path; it is left out rather than mangled.
        if (QFile::encodeName(text) != name)
            continue;
        listing.paths << dir + QLatin1Char('/') + text;
    }
    return listing;
}

// "/a/b" gives "/a"; "/a" and a text without a slash give "/", which is where the climb in
// ensureWatches() ends.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Identity of an application between two listings. With an identifier, a bundle that is renamed or
// moved between the watched folders keeps its key and is no removal. Without one the path has to
// do. The prefixes keep the two kinds apart and are what the mid(4) calls cut off.
QString appKey(const std::optional<QString>& bundleID, const QString& path) {
    if (bundleID && !bundleID->isEmpty())
        return QStringLiteral("bid:") + *bundleID;
    return QStringLiteral("path:") + path;
}

// When readable is false the tables say nothing, so a failed match must not be read as "not in the
// Trash".
struct TrashIndex {
    bool readable = true;
    QHash<QString, QStringList> byID;
    QHash<QString, QStringList> byName;

    // The identifier comes first because it survives a rename in the Trash: "Foo.app" may lie
    // there as "Foo 2.app". The file name is the second try and the only one for bundles without
    // an identifier. Among several hits the first in folder and name order is taken.
    std::optional<QString> match(const RemovedApp& app) const {
        if (app.bundleID && !app.bundleID->isEmpty()) {
            const QStringList hits = byID.value(*app.bundleID);
            if (!hits.isEmpty())
                return hits.first();
        }
        const QStringList hits = byName.value(app.name);
        if (!hits.isEmpty())
            return hits.first();
        return std::nullopt;
    }
};

// Which application an exported entry belongs to: Flatpak's export is a
// link into "…/app/<id>/current/active/export/…"; a copied entry says
// X-Flatpak=<id>; else the file name may be the identifier.
QString flatpakIdOf(const QString& path, const QString& fileName, const QByteArray& text) {
    char target[4096];
    // readlink writes no terminating zero, so n is the length; for a plain file it gives -1 and
    // the next rule applies.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    if (n > 0) {
        const QString link = QFile::decodeName(QByteArray(target, n));
        // For "/x/app/org.example.Foo/current/active" the part after "/app/" up to the next slash
        // is "org.example.Foo". A part that is no valid identifier is passed over.
        const qsizetype at = link.indexOf(QStringLiteral("/app/"));
        if (at >= 0) {
            const QString id = link.mid(at + 5).section(QLatin1Char('/'), 0, 0);
            if (isFlatpakIdentifier(id))
                return id;
        }
    }
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("X-Flatpak=")) {
            const QString id = QString::fromUtf8(line.mid(10).trimmed());
            if (isFlatpakIdentifier(id))
                return id;
        }
    }
    // The suffix has 8 characters: "org.example.Foo.desktop" leaves "org.example.Foo".
    const QString stem = fileName.chopped(8);  // ".desktop"
    return isFlatpakIdentifier(stem) ? stem : QString();
}

QList<AppUninstallMonitor::FlatpakExport> listFlatpakExports(const QString& dir, ListStatus* status) {
    QList<AppUninstallMonitor::FlatpakExport> out;
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d) {
        *status = errno == ENOENT ? ListStatus::missing : ListStatus::unreadable;
        return out;
    }
    *status = ListStatus::ok;
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(d)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith('.') && name.endsWith(".desktop") && name.size() > 8)
            names << name;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    // Identifier to position in out. The positions stay valid because out is only appended to or
    // overwritten in place.
    QHash<QString, qsizetype> byId;
    for (const QByteArray& bytes : names) {
        const QString fileName = QFile::decodeName(bytes);
        if (QFile::encodeName(fileName) != bytes)
            continue;
        const QString path = dir + QLatin1Char('/') + fileName;
        // Entries are links into the installation: read through the link,
        // a regular file only, never blocking.
        const QByteArray text = platform::SafeFile::read(path, 256 * 1024, false, true).value_or(QByteArray());
        // An entry that could not be read has an empty text here; its link or file name can still
        // give the identifier.
        const QString id = flatpakIdOf(path, fileName, text);
        if (id.isEmpty())
            continue;
        // The identifier serves as the name until the entry supplies one. A name that merely
        // equals the file's stem is not taken over.
        QString name = id;
        if (const auto e = platform::SessionLoginItems::describe(path, text, {}, platform::SessionLoginItems::messagesLocale(), {}))
            if (e->name != fileName.chopped(8))
                name = e->name;
        // An application may export several entries; the one named after it speaks for it.
        const auto known = byId.constFind(id);
        // "org.example.Foo.Extra.desktop" sorts before "org.example.Foo.desktop". It is taken
        // first, and the entry named after the application then replaces it at the same position.
        if (known != byId.constEnd()) {
            if (fileName == id + QStringLiteral(".desktop"))
                out[*known] = {id, name, path};
            continue;
        }
        byId.insert(id, out.size());
        out.append({id, name, path});
    }
    return out;
}

}  // namespace

// State of the monitor, touched only from jobs, timers and the notifier on the owner's queue, and
// therefore without a lock. The owner ends the queue before this object is destroyed.
struct AppUninstallMonitor::Worker {
    explicit Worker(AppUninstallMonitor* owner) : owner(owner) {}
    AppUninstallMonitor* owner;
    bool running = false;
    // The baseline of the next comparison. Both tables must come from the same snapshot, or a
    // Flatpak application would be treated as a bundle.
    QHash<QString, QString> lastApps;  // key -> path
    QHash<QString, FlatpakExport> lastFlatpaks;  // key -> the Flatpak application of lastApps
    platform::Cancellable pendingPass;
    int inotifyFd = -1;
    QSocketNotifier* notifier = nullptr;
    // Holds the watched folders themselves. Watches on parents of missing folders are not entered
    // here.
    QHash<int, QString> watches;  // watch descriptor -> folder

    const Folders& folders() const { return owner->folders_; }
    SerialQueue& queue() const { return *owner->queue_; }

    // Lists what is installed now without changing the baseline. One key keeps one path: an
    // application present in two folders is entered under the later one, and deleting one copy is
    // no removal while the other remains. An existing folder that can be listed, or a missing one,
    // is taken at its word.
    QHash<QString, QString> snapshot(QHash<QString, FlatpakExport>* flatpaksOut = nullptr) const {
        QHash<QString, QString> apps;
        QHash<QString, FlatpakExport> flatpaks;
        for (const QString& dir : folders().flatpakExportDirs) {
            ListStatus status = ListStatus::ok;
            const QList<FlatpakExport> exports = ::listFlatpakExports(dir, &status);
            if (status == ListStatus::unreadable) {
                // Unknown is not empty: keep what the folder held.
                for (auto it = lastFlatpaks.cbegin(); it != lastFlatpaks.cend(); ++it) {
                    // The comparison works because listed paths are built as the folder, a slash
                    // and the name, so the parent equals the folder text exactly.
                    if (parentOf(it->path) == dir) {
                        apps.insert(it.key(), it->path);
                        flatpaks.insert(it.key(), *it);
                    }
                }
                continue;
            }
            for (const FlatpakExport& e : exports) {
                const QString key = appKey(e.id, e.path);
                apps.insert(key, e.path);
                flatpaks.insert(key, e);
            }
        }
        if (flatpaksOut)
            *flatpaksOut = std::move(flatpaks);
        for (const QString& dir : folders().appDirs) {
            const Listing listing = listApplications(dir);
            // A folder that does not exist holds no applications; on most
            // machines one of the two is absent, and every check would say so.
            if (listing.status == ListStatus::unreadable)
                qInfo().noquote() << "[UninstallMonitor] ❌ contentsOfDirectory failed: " + dir +
                                         " error=" + listing.error;
            if (listing.status == ListStatus::unreadable) {
                // Unknown is not empty: keep what the folder held.
                for (auto it = lastApps.cbegin(); it != lastApps.cend(); ++it) {
                    if (parentOf(it.value()) == dir)
                        apps.insert(it.key(), it.value());
                }
                continue;
            }
            for (const QString& path : listing.paths)
                apps.insert(appKey(bundleIdentifier(path).first, path), path);
        }
        return apps;
    }

    TrashIndex indexTrash() const {
        TrashIndex index;
        for (const QString& dir : folders().trashDirs) {
            const Listing listing = listApplications(dir);
            if (listing.status == ListStatus::missing)
                continue;
            if (listing.status == ListStatus::unreadable) {
                qInfo().noquote() << "[UninstallMonitor] ❌ Trash not accessible: " + listing.error;
                // One unreadable Trash spoils the whole index, even if others were read: the
                // missing entry could lie in that one.
                return TrashIndex{false, {}, {}};
            }
            // Each bundle is entered under its file name, and under its identifier if it has one,
            // for the two tries of match().
            for (const QString& path : listing.paths) {
                const auto [id, name] = bundleIdentifier(path);
                if (id && !id->isEmpty())
                    index.byID[*id] << path;
                index.byName[name] << path;
            }
        }
        return index;
    }

    // Only applications with an identifier are published, lower-cased: "bid:org.Example.Foo"
    // becomes "org.example.foo". The table is built before the lock is taken, which then covers
    // just the exchange.
    void publish(const QHash<QString, QString>& apps) {
        QHash<QString, QString> ids;
        for (auto it = apps.cbegin(); it != apps.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("bid:")))
                ids.insert(it.key().mid(4).toLower(), it.value());
        }
        QMutexLocker lock(&owner->installedMutex_);
        owner->installed_ = std::move(ids);
    }

    // The callback runs on the queue's thread, not on the caller's of start().
    void report(const RemovedApp& app, const std::optional<QString>& trashURL) {
        if (owner->onConfirmedUninstall)
            owner->onConfirmedUninstall(ConfirmedUninstall{app, trashURL, app.originalURL});
    }

    void start() {
        if (running)
            return;
        running = true;
        // The first listing is only a baseline: nothing is reported for it, and removals from
        // before the start go unseen.
        lastApps = snapshot(&lastFlatpaks);
        publish(lastApps);
        // Without IN_NONBLOCK the loop in readEvents() would hang on its last read and hold up the
        // queue.
        inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd >= 0) {
            // The queue's context object as parent makes the notifier belong to that thread, so
            // readEvents() runs there too.
            notifier = new QSocketNotifier(inotifyFd, QSocketNotifier::Read, queue().context());
            QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { readEvents(); });
            ensureWatches();
        }
        owner->running_ = true;
    }

    void stop() {
        if (!running)
            return;
        running = false;
        // The notifier has to go before the descriptor is closed, or it would go on watching a
        // number that may be used for another file.
        delete notifier;
        notifier = nullptr;
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        inotifyFd = -1;
        // Closing the descriptor dropped the watches in the kernel, so the next start must add
        // them all again.
        watches.clear();
        pendingPass.cancel();
        pendingPass = {};
        owner->running_ = false;
    }

    // A folder that does not exist yet is waited for by watching its nearest
    // existing parent for new entries: its creation starts a pass, which
    // watches it from then on (an app installed into a new Applications
    // folder and removed later is still seen).
    void ensureWatches() {
        if (inotifyFd < 0)
            return;
        // IN_MASK_ADD matters where a folder is already watched as the parent of another one: the
        // kernel keeps one watch per folder, and without the flag the later call would replace the
        // earlier events. IN_ATTRIB also starts a pass when permissions change.
        const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
        const uint32_t parentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
        for (const QString& dir : folders().appDirs + folders().trashDirs + folders().flatpakExportDirs) {
            // Already watched. A deleted folder leaves this table in readEvents() and is then
            // added again here once it exists.
            if (std::find(watches.cbegin(), watches.cend(), dir) != watches.cend())
                continue;
            const int wd = ::inotify_add_watch(inotifyFd, QFile::encodeName(dir).constData(), mask);
            if (wd >= 0) {
                watches.insert(wd, dir);
                continue;
            }
            // Waiting at a parent helps only against a missing folder; after other errors the
            // folder is left until the next pass.
            if (errno != ENOENT)
                continue;
            // For "/h/u/Trash/files" without "Trash", this tries "/h/u/Trash" and settles on
            // "/h/u". When "Trash" appears, the next pass moves one step closer. The root folder
            // itself is not watched. Adding the same parent again on a later pass returns the
            // existing watch.
            for (QString parent = parentOf(dir); parent != QLatin1String("/"); parent = parentOf(parent)) {
                const int pwd = ::inotify_add_watch(inotifyFd, QFile::encodeName(parent).constData(), parentMask);
                if (pwd >= 0 || errno != ENOENT)
                    break;
            }
        }
    }

    void readEvents() {
        // The events are read in place through a cast, so the buffer needs their alignment. The
        // kernel hands over whole events only, so none is split between two reads.
        alignas(inotify_event) char buffer[16384];
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t off = 0; off < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
                // The kernel has dropped this watch, for example because the folder was deleted.
                // Removing the number of a parent watch, which is not in the table, does nothing.
                if (event->mask & IN_IGNORED)
                    watches.remove(event->wd);
                // The kind of event is not examined. Even a notice that the event queue overflowed
                // leads to a complete new listing, so lost events do not matter.
                any = true;
                // The length of the name already includes its padding, so this lands on the next
                // event.
                off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (any)
            scheduleProcessing();
    }

    void scheduleProcessing() {
        // Each new event restarts the wait, so a long copy or delete ends in one pass,
        // debounceInterval after its last event.
        pendingPass.cancel();
        pendingPass = queue().after(debounceInterval, [this] {
            if (running)
                processChanges();
        });
    }

    // Compares the folders with the baseline, reports or postpones what is gone, and then makes
    // the new listing the baseline. Additions are announced before removals.
    void processChanges() {
        pendingPass = {};
        QHash<QString, FlatpakExport> freshFlatpaks;
        const QHash<QString, QString> fresh = snapshot(&freshFlatpaks);

        QSet<QString> addedIDs;
        for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
            // Only applications with an identifier are announced, and here it keeps its original
            // case.
            if (!lastApps.contains(it.key()) && it.key().startsWith(QLatin1String("bid:")))
                addedIDs.insert(it.key().mid(4));
        }
        if (!addedIDs.isEmpty() && owner->onAppsAdded)
            owner->onAppsAdded(addedIDs);

        QStringList removedKeys;
        for (auto it = lastApps.cbegin(); it != lastApps.cend(); ++it) {
            if (!fresh.contains(it.key()))
                removedKeys << it.key();
        }
        // A hash has no fixed order; sorting makes the reports come in the same order each time.
        removedKeys.sort();
        QList<RemovedApp> removed;
        QList<RemovedApp> flatpaksRemoved;
        for (const QString& key : removedKeys) {
            const QString path = lastApps.value(key);
            // Flatpak applications leave the Trash search here, whether or not they are reported.
            if (const auto flatpak = lastFlatpaks.constFind(key); flatpak != lastFlatpaks.constEnd()) {
                // Only an application whose data stayed has anything to clean.
                struct stat st {};
                const QString data = folders().flatpakDataDir + QLatin1Char('/') + flatpak->id;
                // With no data folder configured, Flatpak removals are not reported.
                if (!folders().flatpakDataDir.isEmpty() && ::lstat(QFile::encodeName(data).constData(), &st) == 0)
                    flatpaksRemoved << RemovedApp{flatpak->id, flatpak->name, flatpak->path};
                continue;
            }
            auto [id, name] = bundleIdentifier(path);
            // The bundle is gone from there by now; the identifier it was
            // known by stays the application's.
            if ((!id || id->isEmpty()) && key.startsWith(QLatin1String("bid:")))
                id = key.mid(4);
            removed << RemovedApp{id, name, path};
        }

        // Read after the application folders. A bundle moved to the Trash in between still counts
        // as installed in this pass, and the move's own event brings the next one.
        const TrashIndex index = indexTrash();
        if (!index.readable) {
            // Without a readable Trash none of the removals can be settled, so they wait together.
            if (!removed.isEmpty())
                scheduleTrashRetry(removed, 0, trashRetryDelay);
        } else {
            QList<RemovedApp> unresolved;
            // A match settles the removal at once. A bundle that is in no Trash may be in the
            // middle of an update, so it gets the second look.
            for (const RemovedApp& app : removed) {
                if (const auto entry = index.match(app))
                    report(app, entry);
                else
                    unresolved << app;
            }
            if (!unresolved.isEmpty())
                scheduleUnresolved(unresolved);
        }
        // Never in a Trash: reported after the follow-up unless it is back
        // (an update replaces the export in one burst and is no removal).
        if (!flatpaksRemoved.isEmpty())
            scheduleUnresolved(flatpaksRemoved);
        // The baseline moves on although some removals are still open. Those travel as copies
        // inside their delayed jobs, so the next pass does not find them a second time.
        lastApps = fresh;
        lastFlatpaks = std::move(freshFlatpaks);
        publish(lastApps);
        // Folders created since the last pass get their own watch now.
        ensureWatches();
        ++owner->passes_;
    }

    // Keys of the applications listed now.
    QSet<QString> currentKeys() const {
        const QHash<QString, QString> fresh = snapshot();
        return QSet<QString>(fresh.keyBegin(), fresh.keyEnd());
    }

    // Must give the same key as snapshot() did, since the results are compared with currentKeys().
    static QString keyOf(const RemovedApp& app) { return appKey(app.bundleID, app.originalURL); }

    void scheduleUnresolved(const QList<RemovedApp>& apps) {
        // Not the pending pass: a later pass or a stop leaves it alone.
        queue().after(unresolvedDelay, [this, apps] {
            // An updater that deletes "Foo.app" and writes a new one with the same identifier
            // within the delay has brought the key back, and nothing is reported.
            const QSet<QString> keys = currentKeys();
            for (const RemovedApp& app : apps) {
                if (!keys.contains(keyOf(app)))
                    report(app, std::nullopt);
            }
            ++owner->followUps_;
        });
    }

    void scheduleTrashRetry(const QList<RemovedApp>& apps, int attempt, double delay) {
        // The first try comes delay seconds after the pass, so that much has been waited when it
        // runs.
        queue().after(delay, [this, apps, attempt, waited = delay] { retryTrashMatch(apps, attempt, waited); });
    }

    // waited: seconds since the pass that found the Trash unreadable.
    void retryTrashMatch(const QList<RemovedApp>& apps, int attempt, double waited) {
        const TrashIndex index = indexTrash();
        if (index.readable) {
            // One readable index settles the whole list: each application is reported with its
            // entry or with none.
            for (const RemovedApp& app : apps)
                report(app, index.match(app));
            ++owner->followUps_;
            return;
        }
        // The wait doubles: with a trashRetryDelay of D, the tries come D, 3D and 7D after the
        // pass, from waits of D, 2D and 4D. A wait is limited by trashRetryMaxDelay and by the
        // time left until trashRetryGiveUp, so the last try falls on that limit and the next wait
        // is then zero.
        const double next = std::min({trashRetryDelay * double(2 << attempt), trashRetryMaxDelay,
                                      trashRetryGiveUp - waited});
        if (next > 0) {
            queue().after(next, [this, apps, attempt, waited, next] {
                retryTrashMatch(apps, attempt + 1, waited + next);
            });
            return;
        }
        // Given up on the Trash: the removal is still reported, without an
        // entry, unless the application is back.
        const QSet<QString> keys = currentKeys();
        for (const RemovedApp& app : apps) {
            if (!keys.contains(keyOf(app)))
                report(app, std::nullopt);
        }
        ++owner->followUps_;
    }
};

AppUninstallMonitor::Folders AppUninstallMonitor::Folders::standard(bool systemApplications, bool userApplications) {
    Folders f;
    if (systemApplications)
        f.appDirs << QDir::cleanPath(platform::Roots::system(QStringLiteral("/Applications")));
    if (userApplications)
        f.appDirs << platform::Roots::homePath(QStringLiteral("Applications"));
    // The order counts: for an application lying in both Trash folders, match() returns the entry
    // in the first.
    f.trashDirs << platform::Roots::homePath(QStringLiteral(".Trash"))
                << platform::Roots::dataHome() + QStringLiteral("/Trash/files");
    f.flatpakExportDirs << flatpakUserInstallation(platform::Roots::dataHome()) + QStringLiteral("/exports/share/applications")
                        << QDir::cleanPath(flatpakSystemInstallation(platform::Roots::systemRoot()) +
                                          QStringLiteral("/exports/share/applications"));
    f.flatpakDataDir = platform::Roots::homePath(QStringLiteral(".var/app"));
    return f;
}

AppUninstallMonitor& AppUninstallMonitor::shared() {
    // Not deleted, so no destructor runs during static destruction; the worker is stopped at
    // aboutToQuit, provided the application object exists at the first call.
    static AppUninstallMonitor* monitor = [] {
        auto* m = new AppUninstallMonitor;
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, m, [m] { m->shutdown(); });
        return m;
    }();
    return *monitor;
}

AppUninstallMonitor::AppUninstallMonitor(Folders folders, QObject* parent)
    : QObject(parent),
      folders_(std::move(folders)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("com.quelvo.Tarnwick.uninstallMonitor"))),
      worker_(std::make_unique<Worker>(this)) {}

AppUninstallMonitor::~AppUninstallMonitor() {
    // Queued jobs hold a plain pointer to the worker, so the queue must have ended before the
    // members are destroyed.
    shutdown();
}

void AppUninstallMonitor::start() {
    // Returns before the first listing is made. Calls of start() and stop() take effect in the
    // order they were posted.
    queue_->post([w = worker_.get()] { w->start(); });
}

void AppUninstallMonitor::stop() {
    queue_->post([w = worker_.get()] { w->stop(); });
}

void AppUninstallMonitor::shutdown() {
    // The stop has to run on the queue's thread, because the notifier must be deleted in the
    // thread it lives in. Only then may the queue end. A repeated call finds the worker already
    // stopped.
    queue_->runAndWait([w = worker_.get()] { w->stop(); });
    queue_->shutdown();
}

void AppUninstallMonitor::waitUntilIdle() {
    // An empty job: once it has run, the jobs posted before it are done.
    queue_->runAndWait([] {});
}

// The state after the last pass, keyed by lower-cased identifier. It stays as it was when the
// monitor is stopped.
QHash<QString, QString> AppUninstallMonitor::installedApplications() const {
    QMutexLocker lock(&installedMutex_);
    return installed_;
}

// The name is the file name with its extension, "Foo.app" for "/Applications/Foo.app", and is
// given even when nothing lies at the path any more. An empty identifier is returned as none, so
// callers fall back to the path.
std::pair<std::optional<QString>, QString> AppUninstallMonitor::bundleIdentifier(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const auto facts = platform::BundleFacts::read(path);
    if (facts) {
        const QString id = facts->bundleIdentifier();
        if (!id.isEmpty())
            return {id, name};
    }
    return {std::nullopt, name};
}

// The status is dropped, so a missing folder, an unreadable one and an empty one all give an empty
// list.
QList<AppUninstallMonitor::FlatpakExport> AppUninstallMonitor::listFlatpakExports(const QString& dir) {
    ListStatus status = ListStatus::ok;
    return ::listFlatpakExports(dir, &status);
}
