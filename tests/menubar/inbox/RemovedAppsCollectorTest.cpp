/*
 * Drives a RemovedAppsCollector from the report of a removed application through the inbox and the
 * hand-over to the result of a cleaning. A harness gives it roots in a temporary tree, a clock
 * moved by hand and lambdas in place of the real services. Reports go in through receive(),
 * advance() lets the 0.8 s wait run out, and the tests then compare the inbox, the collector's own
 * records and the counted signals. Both helpers drain the main-thread queue, so work queued there
 * has run before anything is checked.
 */
#include "catalog/PendingUninstallStore.h"
#include "menubar/inbox/AppUninstallMonitor.h"
#include "menubar/inbox/RemovedAppsCollector.h"
#include "platform/Notifications.h"
#include "menubar/inbox/UninstallInboxVM.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <thread>

using platform::Clock;
using platform::MainThread;
using platform::TestClock;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

// The reference path is built from the name alone and no such bundle is created; without a trash
// argument the report carries no trash entry.
ConfirmedUninstall report(const QString& name, const std::optional<QString>& bundleID,
                          const std::optional<QString>& trash = std::nullopt) {
    const QString ref = QStringLiteral("/Applications/") + name;
    return ConfirmedUninstall{RemovedApp{bundleID, name, ref}, trash, ref};
}

// Member order matters: roots is initialised from tree, and collector, built in the constructor,
// works on inbox and on lambdas that read the fields above it.
struct CollectorHarness {
    FixtureTree tree;
    ScopedRoots roots{tree.folder(QStringLiteral("home Ö")), tree.folder(QStringLiteral("sys"))};
    TestClock clock;
    UninstallInboxVM inbox;
    QHash<QString, QString> installed;  // bundle identifier -> path
    bool suggest = true;
    int scanRequests = 0;
    QList<bool> shows;
    int emptied = 0;
    std::unique_ptr<RemovedAppsCollector> collector;

    // The test clock is made current before the collector exists, so no time the collector takes
    // comes from the real clock.
    CollectorHarness() {
        Clock::setCurrent(&clock);
        RemovedAppsCollector::Services services;
        // An identifier missing from the hash gives an empty path, which stands for "not
        // installed".
        services.applicationPath = [this](const QString& id) { return installed.value(id); };
        services.icon = [](const auto&, const auto&, const auto&) { return QImage(); };
        services.suggestCleanup = [this] { return suggest; };
        services.requestScanLeftovers = [this] { ++scanRequests; };
        collector = std::make_unique<RemovedAppsCollector>(inbox, services);
        QObject::connect(collector.get(), &RemovedAppsCollector::showInboxRequested,
                         [this](bool show) { shows << show; });
        QObject::connect(collector.get(), &RemovedAppsCollector::inboxEmptied, [this] { ++emptied; });
    }
    // The collector goes while the test clock is still current; left to member destruction it
    // would go only after this body, with the clock already reset. Resetting the clock keeps later
    // tests from using a destroyed one.
    ~CollectorHarness() {
        collector.reset();
        Clock::setCurrent(nullptr);
    }
    // Handling a report leaves work for the GUI thread, so without the drain a test could look
    // before the report is recorded.
    void receive(const ConfirmedUninstall& r) {
        collector->handleConfirmedUninstall(r);
        MainThread::drain();
    }
    void advance(double s) {
        clock.advance(s);
        MainThread::drain();
    }
    QStringList names() const {
        QStringList out;
        for (const PendingApp& a : inbox.pending())
            out << a.name;
        return out;
    }
};

}  // namespace

TEST(RemovedAppsCollector, BurstOfRemovalsGivesOneInboxDisplayAfterTheLast) {
    CollectorHarness h;
    h.receive(report(QStringLiteral("A.app"), QStringLiteral("com.a.A")));
    h.advance(0.5);
    h.receive(report(QStringLiteral("B.app"), QStringLiteral("com.b.B")));
    h.advance(0.5);
    h.receive(report(QStringLiteral("C.app"), std::nullopt));
    // The reports came at 0, 0.5 and 1.0 s, and this reaches 1.79 s. A's own 0.8 s passed long
    // ago, so the silence shows that a later report restarts the wait; the next 0.01 s completes
    // 0.8 s after C.
    h.advance(0.79);
    EXPECT_TRUE(h.shows.isEmpty());
    h.advance(0.01);
    EXPECT_EQ(h.shows, QList<bool>({true}));
    EXPECT_EQ(h.names(), QStringList({"C.app", "B.app", "A.app"}));
    EXPECT_EQ(h.inbox.pending()[0].id, QStringLiteral("c"));
}

TEST(RemovedAppsCollector, RepeatedReportsOfOneAppMergeAndKeepTheLastTrashEntry) {
    CollectorHarness h;
    h.receive(report(QStringLiteral("Ed.app"), QStringLiteral("com.Ed.Ed")));
    h.receive(report(QStringLiteral("Ed.app"), QStringLiteral("COM.ed.ed"), QStringLiteral("/t/.Trash/Ed.app")));
    // This report has no trash entry, so it must not wipe the one the second report brought, while
    // its spelling of the identifier replaces the earlier ones.
    h.receive(report(QStringLiteral("Ed.app"), QStringLiteral("com.ed.ed")));
    h.receive(report(QStringLiteral("Plain.app"), std::nullopt));
    // Without identifiers the names are matched, also ignoring case, and the later spelling is
    // kept.
    h.receive(report(QStringLiteral("PLAIN.app"), std::nullopt));
    const auto& records = h.collector->pendingUninstalls();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].scanURL, QStringLiteral("/t/.Trash/Ed.app"));
    EXPECT_EQ(records[0].bundleID, QStringLiteral("com.ed.ed"));
    EXPECT_EQ(records[1].name, QStringLiteral("PLAIN.app"));
}

// Uses a collector of its own, whose setting lambda notes the thread it is called on.
TEST(RemovedAppsCollector, ReportsFromTheMonitorThreadReadTheSettingOnTheGuiThreadAndAreDroppedWhileItIsOff) {
    CollectorHarness h;
    QList<bool> readOnGui;
    h.suggest = false;
    RemovedAppsCollector::Services services;
    services.applicationPath = [](const QString&) { return QString(); };
    services.icon = [](const auto&, const auto&, const auto&) { return QImage(); };
    services.suggestCleanup = [&] {
        readOnGui << MainThread::isCurrent();
        return h.suggest;
    };
    RemovedAppsCollector collector(h.inbox, services);
    std::thread monitorThread([&] { collector.handleConfirmedUninstall(report(QStringLiteral("A.app"), QStringLiteral("com.a.A"))); });
    // The join comes before the drain, so the report has been handed in completely from the other
    // thread and what remains runs here, on the GUI thread.
    monitorThread.join();
    MainThread::drain();
    h.advance(5);
    // Exactly one entry: the setting was read once, on the GUI thread, and the dropped report
    // started no wait that would read it again during the 5 s.
    EXPECT_EQ(readOnGui, QList<bool>({true}));
    EXPECT_TRUE(collector.pendingUninstalls().isEmpty());
    EXPECT_TRUE(h.inbox.pending().isEmpty());
}

TEST(RemovedAppsCollector, AppsInstalledAgainAreLeftOutAndAnEmptyCollectionLeavesTheInbox) {
    CollectorHarness h;
    h.receive(report(QStringLiteral("A.app"), QStringLiteral("com.a.A")));
    h.receive(report(QStringLiteral("Plain.app"), std::nullopt));
    // A is back before its wait ends, so the collection at 0.8 s finds a path for its identifier
    // and lists Plain alone.
    h.installed.insert(QStringLiteral("com.a.A"), QStringLiteral("/Applications/A.app"));
    h.advance(0.8);
    EXPECT_EQ(h.names(), QStringList({"Plain.app"}));

    // Without an identifier: back when a folder of its name is in an application folder.
    QDir().mkpath(platform::Roots::homePath(QStringLiteral("Applications/Plain.app")));
    h.collector->appsAddedRefresh();
    MainThread::drain();
    EXPECT_TRUE(h.collector->pendingUninstalls().isEmpty());
    EXPECT_EQ(h.emptied, 1);
    // Still the one request from the first collection: emptying the inbox is told by inboxEmptied,
    // not by another showInboxRequested.
    EXPECT_EQ(h.shows.size(), 1);
}

TEST(RemovedAppsCollector, RecordsOlderThanAnHourAreNeverShown) {
    CollectorHarness h;
    h.receive(report(QStringLiteral("Old.app"), QStringLiteral("com.o.Old")));
    h.advance(RemovedAppsCollector::recordLifetime - 0.5);
    EXPECT_EQ(h.names(), QStringList({"Old.app"}));
    h.receive(report(QStringLiteral("New.app"), QStringLiteral("com.n.New")));
    // Old is now recordLifetime - 0.5 + 0.8, so 0.3 s past its lifetime, while New is 0.8 s old.
    // The collection that shows New also drops Old from the records.
    h.advance(0.8);
    EXPECT_EQ(h.names(), QStringList({"New.app"}));
    EXPECT_EQ(h.collector->pendingUninstalls().size(), 1);
}

TEST(RemovedAppsCollector, InboxIdsAreTheLeftoversGroupKeys) {
    CollectorHarness h;
    h.receive(report(QStringLiteral("Notes.app"), std::nullopt));
    h.advance(0.1);
    // The key is trimmed, lowercased and cut to three parts, so "com.Vendor.Suite.Writer" gives
    // "com.vendor.suite"; without an identifier it is the lowercased name less ".app".
    h.receive(report(QStringLiteral("Suite.app"), QStringLiteral("  com.Vendor.Suite.Writer \n")));
    h.advance(0.8);
    QStringList ids;
    for (const PendingApp& a : h.inbox.pending())
        ids << a.id;
    EXPECT_EQ(ids, QStringList({"com.vendor.suite", "notes"}));
    // The bundle identifier itself travels unchanged.
    EXPECT_EQ(h.inbox.pending()[0].bundleID, QStringLiteral("  com.Vendor.Suite.Writer \n"));
}

TEST(RemovedAppsCollector, HandOverWritesTheWholeListAndAsksForTheScan) {
    CollectorHarness h;
    h.receive(report(QStringLiteral("A.app"), QStringLiteral("com.a.A"), QStringLiteral("/h/.Trash/A.app")));
    // The step gives the two reports different times, which fixes the newest-first order checked
    // in the payload.
    h.advance(0.1);
    h.receive(report(QStringLiteral("B.app"), std::nullopt));
    h.advance(0.8);
    h.collector->handOver(h.inbox.pending());
    EXPECT_EQ(h.scanRequests, 1);
    const auto payload = PendingUninstallStore::read();
    ASSERT_TRUE(payload);
    // The file's time is in seconds with a fraction, the clock's in whole milliseconds: 1500 ms is
    // written as 1.5.
    EXPECT_DOUBLE_EQ(payload->ts, double(h.clock.wallNow().toMSecsSinceEpoch()) / 1000.0);
    ASSERT_EQ(payload->items.size(), 2);
    EXPECT_EQ(payload->items[0].name, QStringLiteral("B.app"));
    EXPECT_EQ(payload->items[0].trashPath, std::nullopt);
    EXPECT_EQ(payload->items[1].bundleID, QStringLiteral("com.a.A"));
    EXPECT_EQ(payload->items[1].trashPath, QStringLiteral("/h/.Trash/A.app"));
    EXPECT_EQ(payload->items[1].referencePath, QStringLiteral("/Applications/A.app"));
}

// Cases for the list of groups that remain after a cleaning. A and B are handed over and C arrives
// later, so a valid list may remove A and B but not C.
TEST(RemovedAppsCollector, CleaningResultPrunesOnlyWhatWasHandedOverAndOnlyOnAValidList) {
    struct Case {
        const char* label;
        std::optional<QVariant> remaining;  // none: key missing
        QStringList inboxAfter;
        bool fileKept;
    };
    // Entries are group keys, "com.a.a" for A and "b" for B. The invalid values hold "com.a",
    // which matches neither, so a lenient reading would prune both and the case would fail. The
    // file goes once nothing handed over remains.
    const QList<Case> cases{
        {"missing key", std::nullopt, {"C.app", "B.app", "A.app"}, true},
        {"not a list", QVariant(QStringLiteral("com.a")), {"C.app", "B.app", "A.app"}, true},
        {"list with a number", QVariant(QVariantList{QStringLiteral("com.a"), 3}), {"C.app", "B.app", "A.app"}, true},
        // An explicit empty list prunes what was handed over; C never was.
        {"empty list", QVariant(QStringList{}), {"C.app"}, false},
        {"A remains", QVariant(QVariantList{QStringLiteral("com.a.a")}), {"C.app", "A.app"}, true},
        {"all remain", QVariant(QStringList{"com.a.a", "b"}), {"C.app", "B.app", "A.app"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new harness per case starts with an empty inbox and roots of its own, so one case's
        // pruning does not reach the next.
        CollectorHarness h;
        h.receive(report(QStringLiteral("A.app"), QStringLiteral("com.a.A")));
        h.advance(0.1);
        h.receive(report(QStringLiteral("B.app"), std::nullopt));
        h.advance(0.8);
        h.collector->handOver(h.inbox.pending());
        h.advance(0.1);
        h.receive(report(QStringLiteral("C.app"), QStringLiteral("org.c.C")));
        h.advance(0.8);
        ASSERT_EQ(h.names(), QStringList({"C.app", "B.app", "A.app"}));

        // The unrelated entry keeps the map non-empty, so the first case tests a missing key and
        // not a missing result.
        QVariantMap info{{QStringLiteral("other"), 1}};
        if (c.remaining)
            info.insert(RemovedAppsCollector::remainingGroupIDsKey, *c.remaining);
        h.collector->handleCleanupFinished(info);
        MainThread::drain();
        EXPECT_EQ(h.names(), c.inboxAfter);
        EXPECT_EQ(h.collector->pendingUninstalls().size(), c.inboxAfter.size());
        EXPECT_EQ(PendingUninstallStore::read().has_value(), c.fileKept);
    }
}

TEST(RemovedAppsCollector, TheSettingStartsAndStopsTheMonitorOnEveryChange) {
    CollectorHarness h;
    AppUninstallMonitor monitor(AppUninstallMonitor::Folders{{h.tree.path(QStringLiteral("none"))}, {}});
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    h.collector->observeSettingsChanges(center, monitor);
    h.collector->applySuggestCleanupSetting(monitor);
    // Starting is not complete when the call returns, so the test pumps events until the monitor
    // runs; stopping it before that would prove nothing.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return monitor.isRunning(); }));
    h.suggest = false;
    center.post(RemovedAppsCollector::settingsChangedNotification);
    // The notification only sets the stop going; the monitor's pending work has to finish before
    // its state can be judged.
    monitor.waitUntilIdle();
    EXPECT_FALSE(monitor.isRunning());
}
