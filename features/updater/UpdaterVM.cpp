/*
 * Finds installed application bundles, checks each for a newer version and keeps the list of
 * updates that the page shows. startScan runs a walk on its own pool; the walk posts each bundle
 * found to the GUI thread, then queues one check per bundle, and the checks report back through
 * mergeUpdate and checkEnded. Published fields are written on the GUI thread and need no lock;
 * workers share only a Scan and cancel tokens with it. finishScan ends a scan once, after the last
 * check or when the check phase runs out. Detail loads use a third pool and return through
 * replaceUpdate.
 */
#include "features/updater/UpdaterVM.h"

#include "features/updater/MASClient.h"
#include "features/updater/UpdateChecks.h"
#include "platform/HttpClient.h"
#include "modules/VersionCompare.h"
#include "platform/BundleFacts.h"
#include "platform/DirectoryWalk.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/Workspace.h"
#include "ui/ModelWrites.h"
#include "ui/TextFold.h"

#include <QCollator>
#include <QFileInfo>
#include <QFile>
#include <QPointer>

#include <unistd.h>

#include <algorithm>

using platform::MainThread;

QString rawValue(UpdaterVM::Stage stage) {
    switch (stage) {
    case UpdaterVM::Stage::landing: return QStringLiteral("landing");
    case UpdaterVM::Stage::scanning: return QStringLiteral("scanning");
    case UpdaterVM::Stage::results: return QStringLiteral("results");
    case UpdaterVM::Stage::empty: return QStringLiteral("empty");
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new stage is missing above.
    return {};
}

// One scan: what its workers share with the model. A scan that is no longer
// the model's current one is superseded, and everything it still reports is
// dropped.
struct UpdaterVM::Scan {
    platform::CancelToken cancel;        // superseded or the model gone
    // Written on the GUI thread and read on the check pool, hence atomic.
    std::atomic<bool> checkPhaseOver{false};  // unstarted checks no longer run
    // Goes below zero if checks report before walkEnded has added their number; walkDone keeps
    // that from passing for the end.
    int pendingChecks = 0;               // GUI thread
    bool walkDone = false;               // GUI thread
    bool finished = false;               // GUI thread
    platform::Cancellable timeout;
};

namespace {

// Fills only the functions left empty, so a caller may replace one and keep the others. The store
// stays null here and is resolved in store().
UpdaterVM::Services withDefaults(UpdaterVM::Services s) {
    if (!s.ensureRootAccess)
        s.ensureRootAccess = [] {
            // Listing a directory needs read permission and entering it needs execute permission,
            // so both are asked for.
            return ::access(QFile::encodeName(platform::Roots::systemRoot()).constData(), R_OK | X_OK) == 0;
        };
    if (!s.openURL)
        s.openURL = [](const QUrl& url) { return platform::Workspace::shared().openURL(url); };
    if (!s.openApplication)
        s.openApplication = [](const QString& path) {
            return platform::Workspace::shared().openURL(QUrl::fromLocalFile(path));
        };
    return s;
}

// The descending order swaps the comparison instead of reversing the result, so items with equal
// names keep their relative order both ways.
void sortByName(QList<UpdateItem>& items, bool ascending = true) {
    const QCollator collator = sortNameCollator();
    std::stable_sort(items.begin(), items.end(), [&](const UpdateItem& a, const UpdateItem& b) {
        const int c = collator.compare(a.name, b.name);
        return ascending ? c < 0 : c > 0;
    });
}

}  // namespace

UpdaterVM::UpdaterVM(QObject* parent) : UpdaterVM(Services(), parent) {}

UpdaterVM::UpdaterVM(Services services, QObject* parent) : QObject(parent), services_(withDefaults(std::move(services))) {
    platform::HttpHosts::loadRunTimeSettings();
    // One thread makes walks run one after another: a new scan's walk starts only when the
    // superseded one has stopped.
    walkPool_.setMaxThreadCount(1);
    checkPool_.setMaxThreadCount(maxConcurrentChecks);
    loadPool_.setMaxThreadCount(4);
}

UpdaterVM::~UpdaterVM() {
    // Cancel first, then drop what has not started, then wait for what is running. The workers use
    // this object's members, so none may outlive this body. The walk pool is waited for first
    // because a walk that is ending can still queue checks.
    lifetime_.cancel();
    if (scan_)
        scan_->cancel.cancel();
    checkPool_.clear();
    loadPool_.clear();
    walkPool_.clear();
    // Every request in flight sees the cancel within a fraction of a second.
    walkPool_.waitForDone();
    checkPool_.waitForDone();
    loadPool_.waitForDone();
}

// The walk comes first since it fills the check pool. Results that workers posted are still queued
// afterwards and need the event loop to arrive.
void UpdaterVM::waitForWorkers() {
    walkPool_.waitForDone();
    checkPool_.waitForDone();
    loadPool_.waitForDone();
}

// A store passed in is not owned here, and workers hold a plain pointer to it until the destructor
// has waited for them, so it must outlive the model.
MASClient& UpdaterVM::store() const { return services_.store ? *services_.store : MASClient::shared(); }

void UpdaterVM::setStage(Stage stage) { setAndNotify(stage_, stage, this, &UpdaterVM::stageChanged); }
void UpdaterVM::setFocusedID(std::optional<QUuid> id) { setAndNotify(focusedID_, id, this, &UpdaterVM::focusedIDChanged); }
void UpdaterVM::setQuery(const QString& query) { setAndNotify(query_, query, this, &UpdaterVM::queryChanged); }
// Key and direction share one signal, so a listener has to read both again.
void UpdaterVM::setSortKey(SortKey key) { setAndNotify(sortKey_, key, this, &UpdaterVM::sortChanged); }
void UpdaterVM::setAscending(bool ascending) { setAndNotify(ascending_, ascending, this, &UpdaterVM::sortChanged); }

QStringList UpdaterVM::scanRoots() {
    return {platform::Roots::system(QStringLiteral("/Applications")),
            platform::Roots::system(QStringLiteral("/Applications/Utilities")),
            platform::Roots::system(QStringLiteral("/System/Applications")),
            platform::Roots::homePath(QStringLiteral("Applications"))};
}

void UpdaterVM::refreshAccessAndScan() {
    // Without access nothing is scanned and the stage stays as it was; a page still at landing
    // asks again the next time it is shown.
    const bool granted = services_.ensureRootAccess();
    setAndNotify(rootAuthorized_, granted, this, &UpdaterVM::rootAuthorizedChanged);
    if (granted)
        startScan();
}

// The connection ends with the context object. The callback gets no number and is not called at
// once, so the caller reads updateCount() itself, also for the first value.
void UpdaterVM::observeUpdateCount(QObject* context, std::function<void()> fn) {
    connect(this, &UpdaterVM::updatesChanged, context, [fn = std::move(fn)] { fn(); });
}

void UpdaterVM::startScan() {
    // Guards only the scanning stage. After the first update the stage is results while checks may
    // still run, and a start then supersedes that scan.
    if (stage_ == Stage::scanning)
        return;
    if (scan_) {
        scan_->cancel.cancel();
        scan_->timeout.cancel();
    }
    // A new object is what makes isCurrent fail for reports still queued from the previous scan.
    scan_ = std::make_shared<Scan>();
    setStage(Stage::scanning);
    scannedCount_ = 0;
    checkedCount_ = 0;
    checkFailure_.clear();
    currentPath_.clear();
    scanPercent_ = 0;
    emit progressChanged();
    // The list is emptied before the focus: in between, focusedItem() finds no entry for the old
    // id and gives nothing.
    updates_.clear();
    emit updatesChanged();
    setQuery(QString());
    setSortKey(SortKey::name);
    setAscending(true);
    setFocusedID(std::nullopt);

    QPointer<UpdaterVM> self(this);
    // The lambda holds its own reference to the scan, so the scan stays alive after scan_ moves on
    // to another.
    walkPool_.start([self, scan = scan_, this] {
        if (!self || scan->cancel.isCancelled())
            return;
        walk(scan);
    });
}

void UpdaterVM::walk(std::shared_ptr<Scan> scan) {
    // Runs on the walk pool; reads nothing of the published state.
    const QByteArray systemApps =
        QFile::encodeName(platform::Roots::system(QStringLiteral("/System/Applications"))) + '/';
    // Collected here and checked only after the whole walk, so the number of checks is known
    // before the first one starts.
    QStringList found;
    const QPointer<UpdaterVM> self(this);
    for (const QString& root : scanRoots()) {
        platform::DirectoryWalk::Options options;
        options.skipHidden = true;
        options.cancel = scan->cancel;
        platform::DirectoryWalk::walk(QFile::encodeName(root), options, [&](const platform::DirectoryWalk::Entry& e) {
            if (scan->cancel.isCancelled())
                return platform::DirectoryWalk::Step::stop;
            // The suffix is compared in lower case, so "Foo.APP" counts too. Other directories are
            // descended into, which finds bundles in subfolders.
            const bool isApp = e.name.toLower().endsWith(".app");
            if (!isApp)
                return e.facts.isDirectory() ? platform::DirectoryWalk::Step::descend
                                             : platform::DirectoryWalk::Step::skip;
            if (!e.facts.isDirectory() || e.path.startsWith(systemApps))
                return platform::DirectoryWalk::Step::skip;
            const QString path = QFile::decodeName(e.path);
            // A name that does not survive the trip to text is not a bundle
            // this page can name or open.
            if (QFile::encodeName(path) != e.path || !platform::BundleFacts::read(e.path))
                return platform::DirectoryWalk::Step::skip;
            // Each path added is also posted once, so scannedCount_ and the number of checks agree
            // when the walk ends.
            found << path;
            MainThread::post(this, [self, scan, path] {
                if (self && self->isCurrent(scan))
                    self->noteFoundApplication(path);
            });
            // Bundles are not entered: an application nested inside another is not listed.
            return platform::DirectoryWalk::Step::skip;
        });
    }
    // Posted even when the walk was cancelled; walkEnded drops it if the scan is no longer
    // current.
    MainThread::post(this, [self, scan, n = int(found.size())] {
        if (self)
            self->walkEnded(scan, n);
    });
    for (const QString& path : found) {
        // The token is copied into the task, and the store is resolved before the check starts, so
        // the task reads neither from the model.
        checkPool_.start([self, scan, path, store = &store(), lifetime = lifetime_] {
            if (scan->cancel.isCancelled() || scan->checkPhaseOver.load() || lifetime.isCancelled()) {
                // A check that never ran still releases its scan's wait, once.
                MainThread::post(self, [self, scan] {
                    if (self)
                        self->checkEnded(scan, false, std::nullopt);
                });
                return;
            }
            UpdateCheck check;
            // Read again because a check may wait long after the walk and the bundle can be gone
            // by then. For "/Applications/Foo 2.1.app" the failure begins with "Foo 2.1:", as only
            // the last suffix is cut.
            if (const auto bundle = platform::BundleFacts::read(path))
                check = checkApplication(path, *bundle, *store, scan->cancel);
            else
                check.failure = QStringLiteral("%1: %2").arg(QFileInfo(path).completeBaseName(),
                                                              QStringLiteral("Its information could no longer be read."));
            // A cancelled check asked nothing: it is neither checked nor failed.
            const bool checked = !check.failure && !scan->cancel.isCancelled();
            MainThread::post(self, [self, scan, check = std::move(check), checked] {
                if (!self)
                    return;
                // The update is merged before checkEnded, which may finish the scan and choose the
                // empty stage from the list as it then stands.
                if (check.update && self->isCurrent(scan))
                    self->mergeUpdate(*check.update);
                self->checkEnded(scan, checked, check.failure);
            });
        });
    }
}

void UpdaterVM::noteFoundApplication(const QString& path) {
    currentPath_ = path;
    ++scannedCount_;
    // The total is unknown during the walk, so each bundle adds one point up to 99: after 42
    // bundles it is 42, after 150 still 99. Only finishScan sets 100, which the view reads as
    // finished.
    scanPercent_ = std::min(scanPercent_ + 1, 99.0);
    emit progressChanged();
}

void UpdaterVM::walkEnded(const std::shared_ptr<Scan>& scan, int checks) {
    if (!isCurrent(scan))
        return;
    scan->walkDone = true;
    // Added rather than assigned, so checks that have already reported still count: from -2, five
    // checks leave 3 pending.
    scan->pendingChecks += checks;
    // With no application found there is nothing to wait for, and the scan finishes at once.
    if (scan->pendingChecks <= 0) {
        finishScan(scan);
        return;
    }
    const QPointer<UpdaterVM> self(this);
    scan->timeout = MainThread::after(checkPhaseSeconds, this, [self, scan] {
        if (!self || !self->isCurrent(scan))
            return;
        // Only this scan's checks that have not started are dropped; those
        // running go on and still add what they find.
        scan->checkPhaseOver = true;
        self->finishScan(scan);
    });
}

void UpdaterVM::checkEnded(const std::shared_ptr<Scan>& scan, bool checked, const std::optional<QString>& failure) {
    // Counted down for superseded scans too, but only the current one may change the published
    // counts.
    --scan->pendingChecks;
    if (!isCurrent(scan))
        return;
    // Only the first failure's text is kept. A check that never ran has neither flag nor text: it
    // changes nothing here and so stays in uncheckedCount().
    if (checked || (failure && checkFailure_.isEmpty())) {
        // A check still running at the end of the check phase may end after
        // the finish: the counts then change once more.
        if (checked)
            ++checkedCount_;
        else
            checkFailure_ = *failure;
        if (scan->finished)
            emit progressChanged();
    }
    if (!scan->walkDone)
        return;
    if (scan->pendingChecks <= 0)
        finishScan(scan);
}

// Keeps one entry per merge key, the one with the highest version. With 2.0 listed, 2.1 replaces
// it; with 2.1 listed, 2.0 is ignored and no signal is sent.
void UpdaterVM::mergeUpdate(const UpdateItem& item) {
    const QString key = item.mergeKey();
    auto it = std::find_if(updates_.begin(), updates_.end(), [&](const UpdateItem& u) { return u.mergeKey() == key; });
    if (it == updates_.end()) {
        updates_.append(item);
    } else if (compareVersions(it->newVersion, item.newVersion) == -1) {
        *it = item;
    } else {
        return;
    }
    emit updatesChanged();
    // The first update brings up the results while other checks go on; one that arrives after an
    // empty finish also leads there.
    if (stage_ != Stage::results)
        setStage(Stage::results);
    // Only the first update takes the focus, so later finds do not pull the user away from the one
    // being read.
    if (!focusedID_)
        setFocusedID(item.id);
}

void UpdaterVM::finishScan(const std::shared_ptr<Scan>& scan) {
    // Both the last check and the timeout lead here, so the flag keeps the finish to a single run.
    if (!isCurrent(scan) || scan->finished)
        return;
    scan->finished = true;
    scan->timeout.cancel();
    sortByName(updates_);
    emit updatesChanged();
    // Otherwise mergeUpdate has already set the results stage.
    if (updates_.isEmpty())
        setStage(Stage::empty);
    scanPercent_ = 100;
    emit progressChanged();
    emit scanFinished();
}

// Works on a copy and leaves updates_ in its own order, which decides ties since the sorts are
// stable. A query of blanks only counts as none.
QList<UpdateItem> UpdaterVM::visibleUpdates() const {
    QList<UpdateItem> list;
    const QString trimmed = query_.trimmed();
    if (trimmed.isEmpty()) {
        list = updates_;
    } else {
        const QString q = ui::foldForSearch(trimmed);
        for (const UpdateItem& u : updates_)
            if (ui::foldForSearch(u.name).contains(q) || ui::foldForSearch(u.bundleID).contains(q))
                list << u;
    }
    const bool asc = ascending_;
    switch (sortKey_) {
    case SortKey::name:
        sortByName(list, asc);
        break;
    case SortKey::size:
        std::stable_sort(list.begin(), list.end(), [asc](const UpdateItem& a, const UpdateItem& b) {
            // An unknown size counts as 0: it comes first in ascending order and last in
            // descending.
            const qint64 sa = a.downloadSize.value_or(0), sb = b.downloadSize.value_or(0);
            return asc ? sa < sb : sa > sb;
        });
        break;
    case SortKey::date:
        std::stable_sort(list.begin(), list.end(), [asc](const UpdateItem& a, const UpdateItem& b) {
            // Undated updates go last in both directions. Two undated ones compare as equal, which
            // the sort needs for a consistent order.
            if (a.releaseDate.has_value() != b.releaseDate.has_value())
                return a.releaseDate.has_value();
            if (!a.releaseDate)
                return false;
            return asc ? *a.releaseDate < *b.releaseDate : *a.releaseDate > *b.releaseDate;
        });
        break;
    }
    return list;
}

// Searches the full list, not the filtered one, so the focus survives a search that hides its row.
// The copy stays valid when the list changes.
std::optional<UpdateItem> UpdaterVM::focusedItem() const {
    if (!focusedID_)
        return std::nullopt;
    for (const UpdateItem& u : updates_)
        if (u.id == *focusedID_)
            return u;
    return std::nullopt;
}

// Loads finish late: if a new scan has removed the id meanwhile, their result is dropped here.
void UpdaterVM::replaceUpdate(const UpdateItem& item) {
    for (UpdateItem& u : updates_) {
        if (u.id == item.id) {
            u = item;
            emit updatesChanged();
            return;
        }
    }
}

// ---- details -------------------------------------------------------------------

void UpdaterVM::loadDetails(const QUuid& id) {
    const auto it = std::find_if(updates_.cbegin(), updates_.cend(), [&](const UpdateItem& u) { return u.id == id; });
    if (it == updates_.cend())
        return;
    const UpdateItem& u = *it;
    switch (u.source) {
    case UpdateSource::appStore:
        // Notes that are present but empty count as loaded; only an absent value starts a load.
        if (!u.whatsNew || u.screenshotURLs.isEmpty())
            loadAppStoreDetails(u);
        break;
    case UpdateSource::updateFeed:
        if (!u.whatsNew)
            loadFeedDetails(u);
        break;
    case UpdateSource::website:
        if (!u.whatsNew && u.homepageURL)
            loadWebsiteDetails(u, *u.homepageURL);
        break;
    }
}

// Takes the item by value, since the worker goes on after the list may have changed.
void UpdaterVM::loadAppStoreDetails(UpdateItem item) {
    const QPointer<UpdaterVM> self(this);
    loadPool_.start([self, item, store = &store(), cancel = lifetime_]() mutable {
        const auto record = store->lookup(item.bundleID, item.name, cancel);
        // Without a record the entry is left untouched and no signal is sent.
        if (!record)
            return;
        const auto notes = tidyReleaseNotes(record->releaseNotes);
        QList<QUrl> shots;
        for (const QString& text : record->screenshotUrls.value_or(QStringList()))
            if (auto url = urlFromText(text); url && isOpenableRemoteURL(*url))
                shots << *url;
        MainThread::post(self, [self, item, notes, shots]() mutable {
            if (!self)
                return;
            // The record only fills gaps: notes or screenshots the item already had are kept.
            if (!item.whatsNew)
                item.whatsNew = notes;
            if (item.screenshotURLs.isEmpty())
                item.screenshotURLs = shots;
            self->replaceUpdate(item);
        });
    });
}

// Notes come from the feed itself, then from the page the feed links to if its own are missing or
// empty. The home page is read only when there is no feed summary at all.
void UpdaterVM::loadFeedDetails(UpdateItem item) {
    const QPointer<UpdaterVM> self(this);
    loadPool_.start([self, item, cancel = lifetime_]() mutable {
        std::optional<QString> notes;
        std::optional<FeedSummary> summary;
        if (item.updateFeedURL)
            summary = fetchFeedSummary(*item.updateFeedURL, cancel);
        if (summary) {
            qInfo().noquote() << item.updateFeedURL->toString();
            notes = summary->releaseNotes;
            if ((!notes || notes->isEmpty()) && summary->releaseNotesLink)
                notes = fetchPageText(*summary->releaseNotesLink, cancel);
        } else if (item.homepageURL) {
            notes = fetchPageText(*item.homepageURL, cancel);
        }
        MainThread::post(self, [self, item, notes]() mutable {
            if (!self)
                return;
            item.whatsNew = tidyReleaseNotes(notes);
            self->replaceUpdate(item);
        });
    });
}

// Fetches and tidies the page on the load pool, so only the finished text reaches the GUI thread.
void UpdaterVM::loadWebsiteDetails(UpdateItem item, QUrl url) {
    const QPointer<UpdaterVM> self(this);
    loadPool_.start([self, item, url, cancel = lifetime_]() mutable {
        const auto notes = tidyReleaseNotes(fetchPageText(url, cancel));
        MainThread::post(self, [self, item, notes]() mutable {
            if (!self)
                return;
            item.whatsNew = notes;
            self->replaceUpdate(item);
        });
    });
}

void UpdaterVM::performAction(const UpdateItem& item) {
    switch (item.source) {
    case UpdateSource::appStore: {
        std::optional<QUrl> url;
        // The address is built from the track id only when the item has no address at all, as in
        // ".../app/id123" for 123. One that fails the check opens nothing and does not fall back
        // to the id.
        if (item.appStoreURL && isOpenableRemoteURL(*item.appStoreURL, true))
            url = item.appStoreURL;
        else if (!item.appStoreURL && item.appStoreTrackID)
            url = QUrl(QStringLiteral("macappstore://") + platform::HttpHosts::host(platform::HostRole::storeWeb) +
                       QStringLiteral("/app/id") + QString::number(*item.appStoreTrackID));
        if (url && url->isValid())
            services_.openURL(*url);
        break;
    }
    case UpdateSource::updateFeed:
        services_.openApplication(item.appPath);
        break;
    case UpdateSource::website:
        // The store address stands in only for a missing home page, not for one that fails the
        // check.
        if (item.homepageURL) {
            if (isOpenableRemoteURL(*item.homepageURL))
                services_.openURL(*item.homepageURL);
        } else if (item.appStoreURL && isOpenableRemoteURL(*item.appStoreURL, true)) {
            services_.openURL(*item.appStoreURL);
        }
        break;
    }
}
