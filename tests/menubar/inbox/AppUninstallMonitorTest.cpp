/*
 * Drives the uninstall monitor with real file changes in a fixture tree while its timers run on a
 * test clock. A change raises a file-system event that arms a debounce; the pass that follows
 * compares the folders with the known applications, and a removal it cannot settle waits for a
 * follow-up or a Trash retry. The tests therefore wait in real time for the event first and only
 * then move the clock. Bundles made before start() are the known state, and later changes are what
 * may be reported. MonitorHarness collects the monitor's callbacks under a mutex for the tests to
 * read.
 */
#include "menubar/inbox/AppUninstallMonitor.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/menubar/inbox/InboxFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <mutex>

using platform::Clock;
using platform::TestClock;
using tw::test::FixtureTree;
using tw::test::makeAppBundle;
using tw::test::makeFlatpakApp;
using tw::test::removeFlatpakApp;
using tw::test::pumpUntil;

namespace {

// A fixture system with "/Applications", a home with "Applications" and
// both Trash layouts' places, and a monitor over them on the test clock.
struct MonitorHarness {
    FixtureTree tree;
    TestClock clock;
    std::unique_ptr<AppUninstallMonitor> monitor;
    // Guards reports and added, which the monitor's callbacks fill while the test reads them.
    std::mutex mutex;
    QList<ConfirmedUninstall> reports;
    // One set for each onAppsAdded call, so the length of the list counts the announcements.
    QList<QSet<QString>> added;

    QString sysApps() const { return tree.path(QStringLiteral("sys/Applications")); }
    QString homeApps() const { return tree.path(QStringLiteral("home Ünï/Applications")); }
    QString homeTrash() const { return tree.path(QStringLiteral("home Ünï/.Trash")); }
    QString desktopTrash() const { return tree.path(QStringLiteral("home Ünï/.local/share/Trash/files")); }

    MonitorHarness() {
        // Has to come before the monitor is made, so that its timers land on this clock.
        Clock::setCurrent(&clock);
        // Only the application folders are made here. Each test decides whether a Trash is
        // missing, a folder, or a plain file that cannot be listed.
        tree.folder(QStringLiteral("sys/Applications"));
        tree.folder(QStringLiteral("home Ünï/Applications"));
    }
    ~MonitorHarness() {
        // The monitor goes first, by hand. Members are destroyed in reverse order, so the lists
        // and the mutex its callbacks use would otherwise be gone before it, and the clock would
        // be uninstalled while it still runs.
        monitor.reset();
        Clock::setCurrent(nullptr);
    }

    QString userFlatpak() const { return tree.path(QStringLiteral("home Ünï/.local/share/flatpak")); }
    QString systemFlatpak() const { return tree.path(QStringLiteral("sys/var/lib/flatpak")); }
    QString flatpakData() const { return tree.path(QStringLiteral("home Ünï/.var/app")); }

    // Builds the monitor over the fixture folders, hooks up the callbacks before starting it, and
    // returns once it is running. Whatever a test puts on disk before this call counts as already
    // installed. Without the flag the monitor gets no Flatpak folders at all.
    void start(bool flatpak = false) {
        AppUninstallMonitor::Folders folders{{sysApps(), homeApps()}, {homeTrash(), desktopTrash()}, {}, {}};
        if (flatpak) {
            folders.flatpakExportDirs = {userFlatpak() + QStringLiteral("/exports/share/applications"),
                                         systemFlatpak() + QStringLiteral("/exports/share/applications")};
            folders.flatpakDataDir = flatpakData();
        }
        monitor = std::make_unique<AppUninstallMonitor>(folders);
        monitor->onConfirmedUninstall = [this](const ConfirmedUninstall& r) {
            std::lock_guard lock(mutex);
            reports << r;
        };
        monitor->onAppsAdded = [this](const QSet<QString>& ids) {
            std::lock_guard lock(mutex);
            added << ids;
        };
        monitor->start();
        ASSERT_TRUE(pumpUntil([this] { return monitor->isRunning(); }));
    }

    // Moves the clock in small steps, letting the worker run what came due
    // (and schedule what follows) after each.
    void advance(double seconds) {
        const double step = 0.25;
        // The last step is cut to what remains: advance(1.9) makes seven steps of 0.25 and one of
        // 0.15. One big jump would not do, because a timer that the worker sets in answer to an
        // earlier one would then start counting too late.
        for (double done = 0; done < seconds;) {
            const double s = std::min(step, seconds - done);
            clock.advance(s);
            monitor->waitUntilIdle();
            done += s;
        }
    }
    // Waits in real time, since file-system events do not follow the test clock. It tells
    // something only while no other timer is pending: one left from before would satisfy the wait
    // at once.
    void armed() {
        ASSERT_TRUE(pumpUntil([this] { return clock.pendingCount() > 0; })) << "no file-system event arrived";
        monitor->waitUntilIdle();
    }
    // Waits until the file-system events have armed the debounce, then runs
    // the pass.
    void runPass() {
        // Read before the wait, so that a pass is counted against the state at the call and not
        // against zero. This lets a test call runPass() more than once.
        const int before = monitor->completedPasses();
        armed();
        // On a loaded machine the worker may read one burst's events in
        // several goes, each re-arming the debounce: keep the clock going
        // until the pass has run.
        for (int i = 0; i < 40 && monitor->completedPasses() <= before; ++i)
            advance(AppUninstallMonitor::debounceInterval);
        ASSERT_GT(monitor->completedPasses(), before);
    }
    // Hands out a copy made under the lock, so callers can look at it without holding the mutex.
    // The list is not emptied: a later call returns the earlier reports too.
    QList<ConfirmedUninstall> taken() {
        std::lock_guard lock(mutex);
        return reports;
    }
};

// Makes the target's parent folder first, since a rename does not create it. QFile::rename does
// not overwrite, so a target that already exists gives false.
bool moveTo(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    return QFile::rename(from, to);
}

}  // namespace

TEST(AppUninstallMonitor, AppMovedToEitherTrashIsReportedOnceWithItsEntryAfterTheDebounce) {
    struct Case {
        const char* label;
        bool desktopTrash;
        QString trashName;
    };
    for (const Case& c : {Case{"home .Trash", false, QStringLiteral("Édit.app")},
                          // The desktop numbers a clashing name: matched by identifier.
                          Case{"desktop Trash", true, QStringLiteral("Édit.2.app")}}) {
        SCOPED_TRACE(c.label);
        // A new harness for each case, so that the counts of passes and reports start from zero.
        MonitorHarness h;
        const QString app = makeAppBundle(h.sysApps() + QStringLiteral("/Édit.app"), QStringLiteral("com.example.Edit"));
        makeAppBundle(h.sysApps() + QStringLiteral("/Stays.app"), QStringLiteral("com.example.Stays"));
        // The Trash is there before the move, so the move is the burst's only
        // event and the debounce is armed once.
        QDir().mkpath(c.desktopTrash ? h.desktopTrash() : h.homeTrash());
        h.start();

        const QString entry = (c.desktopTrash ? h.desktopTrash() : h.homeTrash()) + QLatin1Char('/') + c.trashName;
        ASSERT_TRUE(moveTo(app, entry));
        h.armed();
        // A hundredth of a second before the debounce ends no pass may have run; the next
        // hundredth brings it on. This is why the test calls armed() and advance() itself instead
        // of runPass(), which may go past the end.
        h.advance(AppUninstallMonitor::debounceInterval - 0.01);
        EXPECT_EQ(h.monitor->completedPasses(), 0);
        h.advance(0.01);
        EXPECT_EQ(h.monitor->completedPasses(), 1);

        const auto reports = h.taken();
        // The entry found in the Trash settles the removal, so the report comes with the pass
        // itself and needs no follow-up.
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].removed.bundleID, QStringLiteral("com.example.Edit"));
        EXPECT_EQ(reports[0].removed.name, QStringLiteral("Édit.app"));
        // In the desktop case the entry is called "Édit.2.app", while removed.name above is still
        // the name the application had when installed.
        EXPECT_EQ(reports[0].trashURL, entry);
        EXPECT_EQ(reports[0].referenceURL, app);
        h.advance(5);  // nothing was left for a follow-up
        EXPECT_EQ(h.taken().size(), 1);
        EXPECT_EQ(h.monitor->completedFollowUps(), 0);
    }
}

TEST(AppUninstallMonitor, DeletedAppIsReportedWithoutEntryUnlessItIsBackByTheFollowUp) {
    for (const bool comesBack : {false, true}) {
        SCOPED_TRACE(comesBack ? "back" : "gone");
        MonitorHarness h;  // no Trash folder exists: an empty Trash, not an unreadable one
        const QString app = makeAppBundle(h.homeApps() + QStringLiteral("/Tool.app"), QStringLiteral("org.tool.Tool"));
        h.start();
        ASSERT_TRUE(QDir(app).removeRecursively());
        h.runPass();
        // The pass sees that the application is gone but finds no Trash entry. It holds the report
        // back, since the application may still turn up elsewhere.
        EXPECT_TRUE(h.taken().isEmpty());
        // It comes back in the other application folder and under another name, so only the
        // identifier can show that it is the same one.
        if (comesBack)
            makeAppBundle(h.sysApps() + QStringLiteral("/Tool renamed.app"), QStringLiteral("org.tool.Tool"));

        h.advance(AppUninstallMonitor::unresolvedDelay);
        // The follow-up is counted in both cases; whether it reports anything is the difference
        // between them.
        EXPECT_EQ(h.monitor->completedFollowUps(), 1);
        const auto reports = h.taken();
        if (comesBack) {
            EXPECT_TRUE(reports.isEmpty());
        } else {
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(reports[0].trashURL, std::nullopt);
            EXPECT_EQ(reports[0].referenceURL, app);
        }
    }
}

TEST(AppUninstallMonitor, ReplacedMovedAndRenamedAppsWithAnIdentifierReportNothing) {
    MonitorHarness h;
    const QString replaced = makeAppBundle(h.sysApps() + QStringLiteral("/Viewer.app"), QStringLiteral("com.v.Viewer"));
    const QString moved = makeAppBundle(h.sysApps() + QStringLiteral("/Mover.app"), QStringLiteral("com.m.Mover"));
    const QString renamed = makeAppBundle(h.homeApps() + QStringLiteral("/Old.app"), QStringLiteral("com.r.Renamed"));
    h.start();

    // A newer copy takes the old one's place in the same burst.
    ASSERT_TRUE(moveTo(replaced, h.tree.path(QStringLiteral("staging/Viewer old.app"))));
    makeAppBundle(replaced, QStringLiteral("com.v.Viewer"));
    // The identifier is still found after the pass, in another folder here and under another name
    // in the next line. So neither counts as removed, nor as added.
    ASSERT_TRUE(moveTo(moved, h.homeApps() + QStringLiteral("/Mover.app")));
    ASSERT_TRUE(moveTo(renamed, h.homeApps() + QStringLiteral("/Neu.app")));
    h.runPass();
    h.advance(5);
    EXPECT_TRUE(h.taken().isEmpty());
    // The list is read directly, so the test takes the lock itself. It must do so after taken(),
    // which locks the same mutex and would deadlock if this thread already held it.
    std::lock_guard lock(h.mutex);
    EXPECT_TRUE(h.added.isEmpty());
}

TEST(AppUninstallMonitor, RenamingAnAppWithoutIdentifierReportsItAndAddsNoIdentifier) {
    MonitorHarness h;
    const QString app = makeAppBundle(h.sysApps() + QStringLiteral("/Plain.app"), QString());
    h.start();
    // With no identifier, nothing ties "Plain 2.app" to "Plain.app", so the rename looks like a
    // removal. It is reported only after the follow-up, because no Trash entry explains it.
    ASSERT_TRUE(moveTo(app, h.sysApps() + QStringLiteral("/Plain 2.app")));
    h.runPass();
    EXPECT_TRUE(h.taken().isEmpty());
    h.advance(AppUninstallMonitor::unresolvedDelay);
    const auto reports = h.taken();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].removed.bundleID, std::nullopt);
    EXPECT_EQ(reports[0].removed.name, QStringLiteral("Plain.app"));
    std::lock_guard lock(h.mutex);
    // The new name is not announced either, as announcements carry identifiers and this bundle has
    // none.
    EXPECT_TRUE(h.added.isEmpty());
}

TEST(AppUninstallMonitor, AppsInstalledInOneBurstAreAnnouncedOnceTogether) {
    MonitorHarness h;
    h.start();
    // Three bundles in two folders before the clock moves: one pass must gather them into one
    // announcement. NoID.app has no identifier to contribute, which leaves two in the set.
    makeAppBundle(h.sysApps() + QStringLiteral("/One.app"), QStringLiteral("com.a.One"));
    makeAppBundle(h.homeApps() + QStringLiteral("/Two.app"), QStringLiteral("com.a.Two"));
    makeAppBundle(h.homeApps() + QStringLiteral("/NoID.app"), QString());
    h.runPass();
    std::lock_guard lock(h.mutex);
    ASSERT_EQ(h.added.size(), 1);
    EXPECT_EQ(h.added[0], QSet<QString>({QStringLiteral("com.a.One"), QStringLiteral("com.a.Two")}));
    // Read directly, because taken() would lock the mutex that is already held here.
    EXPECT_TRUE(h.reports.isEmpty());
}

TEST(AppUninstallMonitor, UnreadableApplicationFolderKeepsItsAppsInsteadOfReportingThemRemoved) {
    MonitorHarness h;
    makeAppBundle(h.homeApps() + QStringLiteral("/A.app"), QStringLiteral("com.a.A"));
    makeAppBundle(h.homeApps() + QStringLiteral("/B.app"), QStringLiteral("com.b.B"));
    h.start();
    // Something that cannot be listed takes the folder's place (a folder
    // without permission reads alike, but the tests may run as root).
    ASSERT_TRUE(QFile::rename(h.homeApps(), h.tree.path(QStringLiteral("aside"))));
    // A plain file at the folder's path makes the listing fail. A failed listing must not be taken
    // for an empty folder, or both applications would be reported as removed.
    h.tree.file(QStringLiteral("home Ünï/Applications"), "not a folder");
    h.runPass();
    h.advance(5);
    EXPECT_TRUE(h.taken().isEmpty());
    // Both applications are still known, though neither can be seen at its old path any more.
    EXPECT_EQ(h.monitor->installedApplications().size(), 2);
}

TEST(AppUninstallMonitor, UnreadableTrashIsRetriedUntilReadableThenReportsTheEntry) {
    MonitorHarness h;
    const QString app = makeAppBundle(h.sysApps() + QStringLiteral("/Mail Ü.app"), QStringLiteral("com.m.Mail"));
    // A file in place of the Trash folder makes it unreadable. That differs from a missing Trash,
    // which counts as empty and lets the follow-up decide.
    h.tree.file(QStringLiteral("home Ünï/.Trash"), "cannot be listed");
    h.start();
    // Out of sight of the monitor, while the Trash cannot say whether it holds the application:
    // the question has to stay open.
    ASSERT_TRUE(moveTo(app, h.tree.path(QStringLiteral("outside/Mail Ü.app"))));
    h.runPass();
    EXPECT_TRUE(h.taken().isEmpty());
    h.advance(1.0);  // first retry: still unreadable
    // Now 2.9 s after the pass. The retries are due at 1 s and, 2 s later, at 3 s, so the second
    // has not run yet.
    h.advance(1.9);
    EXPECT_TRUE(h.taken().isEmpty());
    // A retry that still cannot read the Trash is not counted as a completed follow-up.
    EXPECT_EQ(h.monitor->completedFollowUps(), 0);

    // The file has to go first, or moveTo() could not make a folder at the same path.
    QFile::remove(h.homeTrash());
    ASSERT_TRUE(moveTo(h.tree.path(QStringLiteral("outside/Mail Ü.app")), h.homeTrash() + QStringLiteral("/Mail Ü.app")));
    h.advance(0.1);  // second retry, 2 s after the first
    EXPECT_EQ(h.monitor->completedFollowUps(), 1);
    const auto reports = h.taken();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].trashURL, h.homeTrash() + QStringLiteral("/Mail Ü.app"));
}

TEST(AppUninstallMonitor, TrashThatStaysUnreadableIsGivenUpAfterTenMinutesWithoutDroppingTheApp) {
    for (const bool comesBack : {false, true}) {
        SCOPED_TRACE(comesBack ? "back" : "gone");
        MonitorHarness h;
        const QString app = makeAppBundle(h.sysApps() + QStringLiteral("/Notes.app"), QString());
        h.tree.file(QStringLiteral("home Ünï/.Trash"), "cannot be listed");
        h.start();
        ASSERT_TRUE(QDir(app).removeRecursively());
        h.runPass();
        // With no identifier the application can be known again only by its old place and name, so
        // it returns to exactly the same path.
        if (comesBack)
            makeAppBundle(app, QString());
        // One second before the limit the retries are still going on and nothing has been decided.
        h.advance(AppUninstallMonitor::trashRetryGiveUp - 1);
        EXPECT_TRUE(h.taken().isEmpty());
        h.advance(2);
        // Giving up closes the follow-up in both cases. What it then reports depends on whether
        // the application is back.
        EXPECT_EQ(h.monitor->completedFollowUps(), 1);
        const auto reports = h.taken();
        if (comesBack) {
            EXPECT_TRUE(reports.isEmpty());
        } else {
            // The application is reported without a Trash entry instead of being forgotten.
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(reports[0].trashURL, std::nullopt);
            EXPECT_EQ(reports[0].removed.name, QStringLiteral("Notes.app"));
            // Given up: nothing more is scheduled.
            EXPECT_EQ(h.clock.pendingCount(), 0);
        }
    }
}

TEST(AppUninstallMonitor, ChangesWhileStoppedAreNeverReported) {
    MonitorHarness h;
    const QString app = makeAppBundle(h.sysApps() + QStringLiteral("/Gone.app"), QStringLiteral("com.g.Gone"));
    h.start();
    h.monitor->stop();
    // stop() does not take effect at once. Deleting the bundle before the monitor has stopped
    // could still be noticed as a removal.
    ASSERT_TRUE(pumpUntil([&] { return !h.monitor->isRunning(); }));
    ASSERT_TRUE(QDir(app).removeRecursively());
    // The restart takes what is on disk now as the known state, so the application deleted in
    // between is not missed by any later pass.
    h.monitor->start();
    ASSERT_TRUE(pumpUntil([&] { return h.monitor->isRunning(); }));
    h.advance(10);
    EXPECT_TRUE(h.taken().isEmpty());
    // The list is asked with the identifier in lower case, whereas reports keep it as the bundle
    // writes it.
    EXPECT_FALSE(h.monitor->installedApplications().contains(QStringLiteral("com.g.gone")));
}

TEST(AppUninstallMonitor, ApplicationFolderMadeAfterTheStartIsWatchedFromItsCreation) {
    MonitorHarness h;
    // The harness made this folder, so it is removed again to let the monitor start without it.
    QDir(h.homeApps()).removeRecursively();
    h.start();
    // Makes the folder and the bundle in one go. The bundle may be there before the new folder is
    // watched, so the monitor has to look into the folder as well as watch it.
    const QString app = makeAppBundle(h.homeApps() + QStringLiteral("/Late Ö.app"), QStringLiteral("com.l.Late"));
    h.runPass();
    ASSERT_TRUE(h.monitor->installedApplications().contains(QStringLiteral("com.l.late")));

    // The second half shows that the folder is really watched now: a removal inside it must raise
    // an event of its own.
    ASSERT_TRUE(QDir(app).removeRecursively());
    h.runPass();
    h.advance(AppUninstallMonitor::unresolvedDelay);
    const auto reports = h.taken();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].referenceURL, app);
}

// An uninstalled Flatpak application whose data stayed is reported like a
// deleted bundle (no Trash entry, after the follow-up), under its identifier
// and its name; one that left no data, and one updated in place, are not.
TEST(AppUninstallMonitor, UninstalledFlatpakApplicationWhoseDataStayedIsReported) {
    MonitorHarness h;
    const QString notes = makeFlatpakApp(h.userFlatpak(), QStringLiteral("org.example.Notes"), QStringLiteral("Notizen ü"));
    makeFlatpakApp(h.systemFlatpak(), QStringLiteral("org.example.Clean"), QStringLiteral("Clean"));
    const QString updated = makeFlatpakApp(h.systemFlatpak(), QStringLiteral("org.example.Kept"), QStringLiteral("Kept"));
    // Notes keeps a data file and Kept a data folder, while Clean has neither. Clean is thus the
    // one whose removal leaves nothing behind to report.
    h.tree.file(QStringLiteral("home Ünï/.var/app/org.example.Notes/config/a.conf"), "x");
    h.tree.folder(QStringLiteral("home Ünï/.var/app/org.example.Kept"));
    h.start(true);
    EXPECT_TRUE(h.monitor->installedApplications().contains(QStringLiteral("org.example.notes")));

    ASSERT_TRUE(removeFlatpakApp(h.userFlatpak(), QStringLiteral("org.example.Notes")));
    ASSERT_TRUE(removeFlatpakApp(h.systemFlatpak(), QStringLiteral("org.example.Clean")));
    // An update swaps the export within one burst.
    ASSERT_TRUE(removeFlatpakApp(h.systemFlatpak(), QStringLiteral("org.example.Kept")));
    // The export must come back under the same path as before, or this would not be an update in
    // place.
    ASSERT_EQ(makeFlatpakApp(h.systemFlatpak(), QStringLiteral("org.example.Kept"), QStringLiteral("Kept")), updated);
    h.runPass();
    EXPECT_TRUE(h.taken().isEmpty());
    h.advance(AppUninstallMonitor::unresolvedDelay);

    const auto reports = h.taken();
    // Only Notes remains: Clean left no data, and Kept was back before the pass looked.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].removed.bundleID, QStringLiteral("org.example.Notes"));
    EXPECT_EQ(reports[0].removed.name, QStringLiteral("Notizen ü"));
    EXPECT_EQ(reports[0].trashURL, std::nullopt);
    // With no bundle to point to, the reference is the path that makeFlatpakApp returned for the
    // export.
    EXPECT_EQ(reports[0].referenceURL, notes);
    EXPECT_FALSE(h.monitor->installedApplications().contains(QStringLiteral("org.example.notes")));
    // Its data is the leftovers' to offer: the monitor touched nothing.
    EXPECT_TRUE(h.tree.exists(QStringLiteral("home Ünï/.var/app/org.example.Notes/config/a.conf")));
}

TEST(AppUninstallMonitor, FlatpakExportsAreNamedByTheirInstallation) {
    FixtureTree tree;
    const QString installation = tree.path(QStringLiteral("flatpak"));
    makeFlatpakApp(installation, QStringLiteral("org.example.Notes"), QStringLiteral("Notizen"));
    const QString exports = installation + QStringLiteral("/exports/share/applications");
    // A second export of the same application, a copy that says whose it
    // is, and entries of no Flatpak application.
    tree.symlink(QStringLiteral("flatpak/exports/share/applications/org.example.Notes.Viewer.desktop"),
                 exports + QStringLiteral("/org.example.Notes.desktop"));
    // The file name says nothing about the application here; the identifier comes from the
    // X-Flatpak key.
    tree.file(QStringLiteral("flatpak/exports/share/applications/copied.desktop"),
              "[Desktop Entry]\nName=Copied\nX-Flatpak=org.example.Copied\n");
    tree.file(QStringLiteral("flatpak/exports/share/applications/plain.desktop"), "[Desktop Entry]\nName=Plain\n");
    // Opening a pipe for reading can block until something writes to it, so the listing must not
    // wait on this one. It still appears, with the identifier from its file name standing in for
    // the name it cannot read.
    tree.fifo(QStringLiteral("flatpak/exports/share/applications/org.example.Pipe.desktop"));

    QStringList found;
    for (const auto& e : AppUninstallMonitor::listFlatpakExports(exports))
        found << e.id + QLatin1Char('|') + e.name + QLatin1Char('|') + QFileInfo(e.path).fileName();
    // The comparison minds the order, so the entries must come sorted by identifier and not by
    // file name: Copied, Notes, Pipe. plain.desktop belongs to no Flatpak application and is left
    // out.
    EXPECT_EQ(found, (QStringList{"org.example.Copied|Copied|copied.desktop",
                                  "org.example.Notes|Notizen|org.example.Notes.desktop",
                                  "org.example.Pipe|org.example.Pipe|org.example.Pipe.desktop"}));
    EXPECT_TRUE(AppUninstallMonitor::listFlatpakExports(tree.path(QStringLiteral("none"))).isEmpty());
}
