/*
 * Joins the real monitor, collector, inbox and hand-over store on a fixture home and follows one
 * removal from the disk to the stored payload. The file change arms the monitor's timer, its
 * report passes through the collector into the inbox, and the collector then asks for the inbox to
 * be shown. handOver() writes what the main application is to read, and the test reads it back
 * from the store. Work is spread over the worker and the main thread, so each step of the clock is
 * followed by letting both catch up.
 */
#include "catalog/PendingUninstallStore.h"
#include "menubar/inbox/AppUninstallMonitor.h"
#include "menubar/inbox/RemovedAppsCollector.h"
#include "menubar/inbox/UninstallInboxVM.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/Trash.h"
#include "tests/common/TestSupport.h"
#include "tests/menubar/inbox/InboxFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using platform::Clock;
using platform::TestClock;
using tw::test::FixtureTree;
using tw::test::makeAppBundle;
using tw::test::pumpUntil;
using tw::test::ScopedRoots;

// The whole road on a fixture home: an app moved to the Trash the way the
// file tools move it shows up in the inbox, and its action hands exactly that
// app, with its Trash entry, to the main application.
TEST(RemovedAppsInbox, AppMovedToTheTrashReachesTheInboxAndIsHandedOver) {
    FixtureTree tree;
    // Redirects the home and system roots before the monitor is made. It is given no folders here
    // and so must find the fixture's through the roots.
    ScopedRoots roots(tree.folder(QStringLiteral("home Ünï")), tree.folder(QStringLiteral("sys")));
    TestClock clock;
    Clock::setCurrent(&clock);
    {
        const QString app = makeAppBundle(platform::Roots::homePath(QStringLiteral("Applications/Tidepool.app")),
                                          QStringLiteral("com.saltmarsh.Tidepool"), Qt::cyan);
        makeAppBundle(platform::Roots::homePath(QStringLiteral("Applications/Keeps.app")), QStringLiteral("com.k.Keeps"));
        // Made before the monitor starts, so that the Trash is already there when the application
        // is moved into it.
        QDir().mkpath(platform::Roots::homePath(QStringLiteral(".Trash")));

        UninstallInboxVM inbox;
        AppUninstallMonitor monitor;
        int scans = 0;
        QList<bool> shows;
        RemovedAppsCollector::Services services;
        services.suggestCleanup = [] { return true; };
        services.requestScanLeftovers = [&] { ++scans; };
        // An empty image keeps icon lookup out of this test.
        services.icon = [](const auto&, const auto&, const auto&) { return QImage(); };
        RemovedAppsCollector collector(inbox, services);
        // Each request is kept in order, so the comparison with a single true below also rules out
        // a second request or one to hide.
        QObject::connect(&collector, &RemovedAppsCollector::showInboxRequested, [&](bool show) { shows << show; });
        collector.attach(monitor);
        monitor.start();
        // The move may come only once the monitor runs, because changes made before that belong to
        // its starting state.
        ASSERT_TRUE(pumpUntil([&] { return monitor.isRunning(); }));

        const platform::TrashResult moved = platform::HomeTrash().moveToTrash(app);
        ASSERT_TRUE(moved.ok()) << moved.error.toStdString();
        // The clock must not move before the event has armed a timer, or the time would pass with
        // nothing waiting for it.
        ASSERT_TRUE(pumpUntil([&] { return clock.pendingCount() > 0; }));
        // The monitor's debounce, then the inbox's: about two seconds.
        for (int step = 0; step < 40 && shows.isEmpty(); ++step) {
            // The order matters: the clock makes timers due, the worker finishes its pass, and
            // drain() then runs what was posted to the main thread. At most 40 steps of 0.25 s are
            // made, 10 s in all, and the loop ends at the first request.
            clock.advance(0.25);
            monitor.waitUntilIdle();
            platform::MainThread::drain();
        }

        EXPECT_EQ(shows, QList<bool>({true}));
        ASSERT_EQ(inbox.pending().size(), 1);
        const PendingApp entry = inbox.pending().first();
        // The inbox entry's id is in lower case; the payload below carries the identifier as the
        // bundle writes it.
        EXPECT_EQ(entry.id, QStringLiteral("com.saltmarsh.tidepool"));
        EXPECT_EQ(entry.trashURL, QString::fromUtf8(moved.trashedPath));

        collector.handOver(inbox.pending());
        EXPECT_EQ(scans, 1);
        // Read back from the store, as the receiving side would, instead of trusting what was
        // passed in.
        const auto payload = PendingUninstallStore::read();
        ASSERT_TRUE(payload);
        ASSERT_EQ(payload->items.size(), 1);
        EXPECT_EQ(payload->items[0].bundleID, QStringLiteral("com.saltmarsh.Tidepool"));
        EXPECT_EQ(payload->items[0].trashPath, QString::fromUtf8(moved.trashedPath));
        EXPECT_EQ(payload->items[0].referencePath, app);
        // Nothing else was touched.
        EXPECT_TRUE(QFileInfo::exists(platform::Roots::homePath(QStringLiteral("Applications/Keeps.app"))));
    }
    // The scope above has already destroyed the monitor and the collector, so nothing is left that
    // uses the clock.
    Clock::setCurrent(nullptr);
}

// The same road for a Flatpak application uninstalled from the person's
// installation: it reaches the inbox, and the hand-over names it by its
// identifier so the leftovers scan finds its data folder.
TEST(RemovedAppsInbox, UninstalledFlatpakApplicationReachesTheInboxAndIsHandedOver) {
    FixtureTree tree;
    ScopedRoots roots(tree.folder(QStringLiteral("home Ünï")), tree.folder(QStringLiteral("sys")));
    TestClock clock;
    Clock::setCurrent(&clock);
    {
        const QString installation = platform::Roots::dataHome() + QStringLiteral("/flatpak");
        const QString entry = tw::test::makeFlatpakApp(installation, QStringLiteral("org.example.Tidepool"),
                                                       QStringLiteral("Tidepool ü"));
        // Without data left behind the uninstall would not be reported, and the inbox would stay
        // empty.
        tree.file(QStringLiteral("home Ünï/.var/app/org.example.Tidepool/data/db"), "x");

        UninstallInboxVM inbox;
        AppUninstallMonitor monitor;
        QList<bool> shows;
        RemovedAppsCollector::Services services;
        services.suggestCleanup = [] { return true; };
        services.requestScanLeftovers = [] {};
        services.icon = [](const auto&, const auto&, const auto&) { return QImage(); };
        RemovedAppsCollector collector(inbox, services);
        QObject::connect(&collector, &RemovedAppsCollector::showInboxRequested, [&](bool show) { shows << show; });
        collector.attach(monitor);
        monitor.start();
        ASSERT_TRUE(pumpUntil([&] { return monitor.isRunning(); }));

        ASSERT_TRUE(tw::test::removeFlatpakApp(installation, QStringLiteral("org.example.Tidepool")));
        ASSERT_TRUE(pumpUntil([&] { return clock.pendingCount() > 0; }));
        // Up to 15 s here against 10 s in the test above: with no Trash entry to settle the
        // matter, the report waits for the follow-up after the first pass.
        for (int step = 0; step < 60 && shows.isEmpty(); ++step) {
            clock.advance(0.25);
            monitor.waitUntilIdle();
            platform::MainThread::drain();
        }

        EXPECT_EQ(shows, QList<bool>({true}));
        ASSERT_EQ(inbox.pending().size(), 1);
        // The export is gone by now, so the name must have been remembered from before the
        // uninstall.
        EXPECT_EQ(inbox.pending().first().name, QStringLiteral("Tidepool ü"));
        collector.handOver(inbox.pending());
        const auto payload = PendingUninstallStore::read();
        ASSERT_TRUE(payload);
        ASSERT_EQ(payload->items.size(), 1);
        EXPECT_EQ(payload->items[0].bundleID, QStringLiteral("org.example.Tidepool"));
        // A Flatpak uninstall puts nothing in the Trash, so the payload has only the identifier
        // and the former export path.
        EXPECT_EQ(payload->items[0].trashPath, std::nullopt);
        EXPECT_EQ(payload->items[0].referencePath, entry);
    }
    Clock::setCurrent(nullptr);
}
