/*
 * Runs UpdaterVM through whole scans of application folders made on disk, answered by an HTTPS
 * server on the loopback interface. SetUp points the HTTP hosts at that server and the scan roots
 * at two temporary folders; a test then lays out bundles, sets the reply handler, builds the model
 * and pumps the event loop until scanFinished arrives. What is expected is read from the model and
 * from the server's hit counts, which also show the addresses that must not be asked. The host
 * override is static state that outlives the fixture, so TearDown clears it.
 */
#include "features/updater/UpdaterVM.h"

#include "features/updater/MASClient.h"
#include "platform/MainThread.h"
#include "UpdaterFixtures.h"

#include <QSignalSpy>
#include <QTcpServer>

using tw::test::CannedReply;
using tw::test::FixtureTree;
using tw::test::LoopbackHttps;
using tw::test::pumpUntil;
using updater_test::makeBundle;

namespace {

class UpdaterVMTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so no scan starts without the
        // loopback server and the override in place.
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(platform::HttpHosts::setBaseOverride(QUrl(server.base())));
        // The accented folder names put non-ASCII characters into the path of every bundle, so a
        // path that lost its encoding on the way would show as a missing application.
        home = tree.folder("hôme");
        system = tree.folder("sÿstem");
        roots = std::make_unique<tw::test::ScopedRoots>(home, system);
    }
    void TearDown() override { platform::HttpHosts::setBaseOverride(QUrl()); }

    // The server sees this address as the target "/feeds/<name>", which is what the handler and
    // the hit counts compare.
    QString feed(const char* name) const { return server.base() + "/feeds/" + name; }

    // The sample installation: store and feed applications, newer, equal,
    // plain-http, nested, without identifiers, duplicated and in the system's
    // own folder.
    void installApplications() {
        // A null id leaves CFBundleIdentifier out altogether, which is not the same as an empty
        // one.
        auto app = [](const char* id, const char* name, const char* version) {
            QList<std::pair<QString, QString>> keys{{"CFBundleName", QString::fromUtf8(name)},
                                                    {"CFBundleShortVersionString", version}};
            if (id)
                keys << std::pair<QString, QString>{"CFBundleIdentifier", id};
            return keys;
        };
        auto withFeed = [](QList<std::pair<QString, QString>> keys, const QString& url) {
            keys << std::pair<QString, QString>{"SUFeedURL", url};
            return keys;
        };
        // Installed 1.2 against the store's 1.10: newer when the parts are compared as numbers (10
        // > 2), older when compared as text.
        makeBundle(tree, "sÿstem/Applications/Störe.app", app("com.x.store", "Störe", "1.2"), true);
        // The store offers the installed version, 2.0, so there is no update. The feed address is
        // there to show that it is not requested.
        makeBundle(tree, "sÿstem/Applications/Same.app",
                   withFeed(app("com.x.same", "Same", "2.0"), feed("never-read.xml")), true);
        makeBundle(tree, "sÿstem/Applications/Feedy.app", withFeed(app("com.x.feedy", "Feedy", "1.4"), feed("feedy.xml")));
        // The same host and port as the other feeds; the scheme is what sets it apart.
        makeBundle(tree, "sÿstem/Applications/Plain.app",
                   withFeed(app("com.x.plain", "Plain", "1.0"),
                            QStringLiteral("http://127.0.0.1:%1/feeds/plain.xml").arg(server.port())));
        makeBundle(tree, "sÿstem/Applications/Utilities/Tool.app", withFeed(app(nullptr, "Tool", "1.0"), feed("two.xml")));
        makeBundle(tree, "sÿstem/Applications/Földer/Nested.app", withFeed(app(nullptr, "Nested", "1.0"), feed("two.xml")));
        makeBundle(tree, "sÿstem/Applications/Dup.app", withFeed(app("com.x.dup", "Dup", "1.0"), feed("two.xml")));
        // Its feed would offer 9.0, so this application would stand out in the list if it were
        // checked.
        makeBundle(tree, "sÿstem/System/Applications/Sys.app", withFeed(app("com.x.sys", "Sys", "1.0"), feed("sys.xml")));
        makeBundle(tree, "hôme/Applications/Other.app", withFeed(app(nullptr, "Other", "1.0"), feed("two.xml")));
        // The same identifier and installed version as the copy in the system root, but with a
        // feed that offers 3.0 instead of 2.0. The merged list must hold one Dup, with the higher
        // version.
        makeBundle(tree, "hôme/Applications/Dup.app", withFeed(app("com.x.dup", "Dup", "1.0"), feed("three.xml")));
        // Has no .app ending, so it must not add to the scanned count.
        tree.file("sÿstem/Applications/Notes.txt", "not an app");

        // The delay and the hang flag are read at every request, so a test can set them after this
        // call. Targets without a branch here get a 404.
        server.setHandler([this](const QByteArray& target) {
            CannedReply r;
            r.delayMs = replyDelayMs;
            r.hang = hangFeeds && target.startsWith("/feeds/");
            // The trailing & makes the identifier match whole, while the query parameters after it
            // are left open.
            if (target.startsWith("/lookup?bundleId=com.x.store&"))
                r.body = updater_test::storeReply(
                    7, "1.10", R"(,"fileSizeBytes":"2048","currentVersionReleaseDate":"2024-03-05T10:00:00Z")");
            else if (target.startsWith("/lookup?bundleId=com.x.same&"))
                r.body = updater_test::storeReply(8, "2.0");
            else if (target == "/feeds/feedy.xml")
                r.body = updater_test::feedWith(
                    "", R"(<sparkle:version>812</sparkle:version><enclosure url="https://dl.example/f.zip" length="500"/>
                           <pubDate>Tue, 05 Mar 2024 14:30:00 +0000</pubDate>
                           <sparkle:releaseNotesLink>)" + server.base().toUtf8() + "/notes/feedy</sparkle:releaseNotesLink>");
            else if (target == "/feeds/two.xml")
                r.body = updater_test::feedWith("2.0", R"(<enclosure url="https://dl.example/t.zip" length="100"/>)");
            else if (target == "/feeds/three.xml")
                r.body = updater_test::feedWith("3.0");
            else if (target == "/feeds/sys.xml")
                r.body = updater_test::feedWith("9.0");
            else if (target == "/notes/feedy")
                r.body = "<h1>Feedy 812</h1><p>Faster.</p>";
            else
                r.status = 404;
            return r;
        });
    }

    // The openers note what they were given and open nothing. They capture the fixture and the
    // store is passed by address, so a model built from these services must not outlive the test.
    UpdaterVM::Services services() {
        UpdaterVM::Services s;
        s.store = &store;
        s.openURL = [this](const QUrl& url) {
            opened << url.toString();
            return true;
        };
        // The prefix tells an opened application from an opened address, as both go to one list.
        s.openApplication = [this](const QString& path) {
            opened << QStringLiteral("app:") + path;
            return true;
        };
        return s;
    }

    // Joins name and new version, so that one comparison checks the rows, their order and the
    // version chosen.
    static QStringList names(const QList<UpdateItem>& items) {
        QStringList out;
        for (const UpdateItem& u : items)
            out << u.name + QLatin1Char(' ') + u.newVersion;
        return out;
    }

    // Members are destroyed from the last to the first: the store client and the roots go before
    // the folder tree and the server.
    LoopbackHttps server;
    FixtureTree tree;
    QString home, system;
    std::unique_ptr<tw::test::ScopedRoots> roots;
    MASClient store;
    QStringList opened;
    int replyDelayMs = 0;
    bool hangFeeds = false;
};

TEST_F(UpdaterVMTest, ScanListsNewerVersionsOncePerApplication) {
    installApplications();
    UpdaterVM vm(services());
    QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
    // A query and a sort key other than the defaults, so the expectations below show that starting
    // a scan resets both.
    vm.setQuery("old");
    vm.setSortKey(SortKey::size);
    vm.refreshAccessAndScan();
    EXPECT_TRUE(vm.rootAuthorized());
    // Read before the event loop has turned, so the stage must change within the call itself.
    EXPECT_EQ(vm.stage(), UpdaterVM::Stage::scanning);
    EXPECT_EQ(vm.query(), QString());
    EXPECT_EQ(vm.sortKey(), SortKey::name);
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000));

    EXPECT_EQ(vm.stage(), UpdaterVM::Stage::results);
    EXPECT_EQ(vm.scanPercent(), 100);
    // Seven under /Applications, the utility again as its own root, two in
    // the home; nothing under /System/Applications.
    EXPECT_EQ(vm.scannedCount(), 10);
    // Tool is scanned twice but listed once, although it has no identifier. Feedy's feed has an
    // empty short version, so its 812 comes from sparkle:version. Same is missing because 2.0 is
    // not newer than 2.0, and Störe sorts between Other and Tool.
    EXPECT_EQ(names(vm.updates()),
              QStringList({"Dup 3.0", "Feedy 812", "Nested 2.0", "Other 2.0", "Störe 1.10", "Tool 2.0"}));
    EXPECT_EQ(server.hitCount("/feeds/plain.xml"), 0);
    EXPECT_EQ(server.hitCount("/feeds/sys.xml"), 0);
    EXPECT_EQ(server.hitCount("/feeds/never-read.xml"), 0);  // a store app never falls back to its feed
    // The plain-http feed is never read, so that application was not checked.
    EXPECT_EQ(vm.uncheckedCount(), 1);
    EXPECT_EQ(vm.checkFailure(), QStringLiteral("Plain: Its update feed is not a secure (https) address."));

    // Index 4 relies on the name order checked above: Dup, Feedy, Nested, Other, Störe, Tool.
    const UpdateItem store = vm.updates()[4];
    EXPECT_EQ(store.source, UpdateSource::appStore);
    EXPECT_EQ(store.currentVersion, "1.2");
    // The store sends the size as the string "2048"; the model holds a number.
    EXPECT_EQ(store.downloadSize, 2048);
    EXPECT_EQ(store.releaseDate, QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC));
    const UpdateItem feedy = vm.updates()[1];
    EXPECT_EQ(feedy.source, UpdateSource::updateFeed);
    // A feed update takes its homepage from the feed's releaseNotesLink.
    EXPECT_EQ(feedy.homepageURL, QUrl(server.base() + "/notes/feedy"));
    // The first update merged is focused (a later duplicate that replaces
    // it leaves the id with no row).
    EXPECT_TRUE(vm.focusedID());

    // Search folds case and accents and reaches the identifier.
    vm.setQuery("  store ");
    // The spaces around the query are dropped, and "store" finds "Störe".
    EXPECT_EQ(names(vm.visibleUpdates()), QStringList({"Störe 1.10"}));
    vm.setQuery("com.x.dup");
    EXPECT_EQ(names(vm.visibleUpdates()), QStringList({"Dup 3.0"}));
    vm.setQuery("");
    // Unknown sizes count as 0; undated updates go last both ways.
    vm.setSortKey(SortKey::size);
    vm.setAscending(false);
    // Descending by size: Störe 2048, Feedy 500, three applications with 100, and Dup, whose feed
    // has no enclosure, with 0.
    EXPECT_EQ(names(vm.visibleUpdates()).first(), "Störe 1.10");
    EXPECT_EQ(names(vm.visibleUpdates()).last(), "Dup 3.0");
    vm.setSortKey(SortKey::date);
    for (bool ascending : {true, false}) {
        vm.setAscending(ascending);
        const QStringList byDate = names(vm.visibleUpdates());
        // Compared as a set because the two dated updates swap places with the direction; what
        // matters is that they stay ahead of the undated ones.
        EXPECT_EQ(QSet<QString>(byDate.begin(), byDate.begin() + 2), QSet<QString>({"Störe 1.10", "Feedy 812"}));
    }
    // The loop ended with descending order, so the later time on the same day comes first: 14:30
    // for Feedy, 10:00 for Störe.
    EXPECT_EQ(names(vm.visibleUpdates()).first(), "Feedy 812");
}

TEST_F(UpdaterVMTest, DetailsComeFromTheReleaseNotesPageAndActionsOpenTheRightPlace) {
    installApplications();
    UpdaterVM vm(services());
    QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
    vm.refreshAccessAndScan();
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000));
    // A copy, so its id and path stay usable when the details change the list.
    const UpdateItem feedy = vm.updates()[1];
    ASSERT_EQ(feedy.name, "Feedy");
    vm.loadDetails(feedy.id);
    vm.loadDetails(feedy.id);  // a click and the focus change
    ASSERT_TRUE(pumpUntil([&] { return vm.updates()[1].whatsNew.has_value(); }));
    // First the workers end, then the main thread runs what they posted. In this order a late
    // second result would already be in the list when it is checked.
    vm.waitForWorkers();
    platform::MainThread::drain();
    // The tags are gone, and the heading and the paragraph are joined by one space.
    EXPECT_EQ(vm.updates()[1].whatsNew, "Feedy 812 Faster.");

    vm.performAction(vm.updates()[1]);
    // A feed update opens the installed application, although this one also has a homepage.
    EXPECT_EQ(opened, QStringList({"app:" + feedy.appPath}));
    opened.clear();

    // Items made by hand, as the actions need no scan; unset fields keep their defaults.
    UpdateItem stored;
    stored.source = UpdateSource::appStore;
    stored.appStoreTrackID = 42;
    vm.performAction(stored);
    stored.appStoreURL = QUrl("javascript:alert(1)");
    vm.performAction(stored);
    stored.appStoreURL = QUrl("HTTPS://apps.apple.com/app/id42");
    vm.performAction(stored);
    UpdateItem site;
    site.source = UpdateSource::website;
    site.homepageURL = QUrl("file:///etc/passwd");
    vm.performAction(site);
    // Four actions, two openings. The macappstore address is made from track id 42, the https
    // address is accepted in capitals and comes out in lower case, and neither the javascript nor
    // the file address is passed on.
    EXPECT_EQ(opened, QStringList({"macappstore://apps.apple.com/app/id42", "https://apps.apple.com/app/id42"}));
}

TEST_F(UpdaterVMTest, ErrorPagesAreNoReleaseNotes) {
    installApplications();
    // Set after installApplications, so it replaces the handler set there. Store lookups and the
    // other feeds now get a 404, and updates can come only from two.xml.
    server.setHandler([this](const QByteArray& target) {
        CannedReply r;
        if (target == "/feeds/two.xml")
            r.body = updater_test::feedWith("2.0", "<sparkle:releaseNotesLink>" + server.base().toUtf8() +
                                                       "/notes/missing</sparkle:releaseNotesLink>");
        else {
            r.status = 404;
            r.body = "<html>Not Found</html>";
        }
        return r;
    });
    UpdaterVM vm(services());
    QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
    vm.refreshAccessAndScan();
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000));
    ASSERT_FALSE(vm.updates().isEmpty());
    // Any row will do: they all come from two.xml and so share the missing notes page.
    const QUuid id = vm.updates().first().id;
    vm.loadDetails(id);
    // The expectation is that nothing appears, so the reply must have been asked for and handled
    // first. Without these three waits the test would pass just because it looked too early.
    ASSERT_TRUE(pumpUntil([&] { return server.hitCount("/notes/missing") == 1; }));
    vm.waitForWorkers();
    platform::MainThread::drain();
    EXPECT_FALSE(vm.updates().first().whatsNew);
}

TEST_F(UpdaterVMTest, NothingFoundEndsEmptyAtOnce) {
    UpdaterVM vm(services());
    QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
    // Both roots exist but hold no bundles, so the scan ends without a request to wait for.
    vm.refreshAccessAndScan();
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(vm.stage(), UpdaterVM::Stage::empty);
    EXPECT_EQ(vm.scanPercent(), 100);
    EXPECT_EQ(vm.scannedCount(), 0);
    EXPECT_EQ(vm.uncheckedCount(), 0);
}

// A store that cannot be asked leaves its applications unchecked, with the
// reason; a store that answers it knows nothing newer checks them.
TEST_F(UpdaterVMTest, AStoreThatFailsLeavesItsApplicationsUnchecked) {
    makeBundle(tree, "sÿstem/Applications/Störe.app",
               {{"CFBundleName", "Störe"}, {"CFBundleIdentifier", "com.x.store"}, {"CFBundleShortVersionString", "1.2"}},
               true);
    makeBundle(tree, "hôme/Applications/Zwei.app",
               {{"CFBundleName", "Zwei"}, {"CFBundleIdentifier", "com.x.zwei"}, {"CFBundleShortVersionString", "1.0"}},
               true);
    // Listening for a moment gets a free port from the system; once closed, it refuses
    // connections. The port is read before close() because a server that no longer listens reports
    // 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedBase = QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    struct Case {
        const char* name;
        CannedReply reply;
        bool unreachable;
        int unchecked;
        const char* reason;  // how the first failure ends
    };
    // Both bundles have a receipt and no feed, so the store decides for both: a failure leaves 2
    // unchecked, while a valid reply with no results counts as an answer and leaves 0.
    const Case cases[] = {
        {"refuses", CannedReply{503}, false, 2, "The update service answered with status 503."},
        {"unreachable", CannedReply{}, true, 2, "The update service could not be reached."},
        {"times out", CannedReply{.hang = true}, false, 2, "The update service did not answer in time."},
        {"knows nothing newer", CannedReply{200, "{\"resultCount\":0,\"results\":[]}"}, false, 0, ""},
    };
    for (const Case& c : cases) {
        // A new client for every case, so neither a deadline nor anything learned from an earlier
        // reply carries over.
        MASClient fresh;
        // Only the service that never answers meets the short deadline; the
        // others have all the time a loaded machine needs.
        fresh.setRequestDeadline(c.reply.hang ? 0.3 : 60);
        server.setHandler([&](const QByteArray&) { return c.reply; });
        ASSERT_TRUE(platform::HttpHosts::setBaseOverride(QUrl(c.unreachable ? closedBase : server.base())));
        UpdaterVM::Services s = services();
        s.store = &fresh;
        // Declared after the client, so the model is destroyed first and is never left with a
        // pointer to a client that is gone.
        UpdaterVM vm(s);
        QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
        vm.refreshAccessAndScan();
        ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000)) << c.name;
        EXPECT_EQ(vm.stage(), UpdaterVM::Stage::empty) << c.name;
        EXPECT_EQ(vm.scannedCount(), 2) << c.name;
        EXPECT_EQ(vm.uncheckedCount(), c.unchecked) << c.name;
        // Either application may fail first, so both names are accepted and the reason is compared
        // at the end of the text.
        if (c.unchecked == 0)
            EXPECT_TRUE(vm.checkFailure().isEmpty()) << c.name;
        else
            // The first failure to come back, named after its application.
            EXPECT_TRUE((vm.checkFailure().startsWith(QStringLiteral("Störe: ")) ||
                         vm.checkFailure().startsWith(QStringLiteral("Zwei: "))) &&
                        vm.checkFailure().endsWith(QString::fromUtf8(c.reason)))
                << c.name << " " << qPrintable(vm.checkFailure());
    }
}

TEST_F(UpdaterVMTest, RefusedAccessStartsNothing) {
    UpdaterVM::Services s = services();
    s.ensureRootAccess = [] { return false; };
    UpdaterVM vm(s);
    // No waiting is needed: a refusal leaves the model on its landing stage within the call.
    vm.refreshAccessAndScan();
    EXPECT_FALSE(vm.rootAuthorized());
    EXPECT_EQ(vm.stage(), UpdaterVM::Stage::landing);
}

// A rescan supersedes the running scan: the first one's late notes, merges
// and finish are dropped, so the list and the counts are the second's alone.
TEST_F(UpdaterVMTest, SupersededScanAddsNothing) {
    installApplications();
    // Holds every reply back, so the first scan still has requests open when the second one
    // starts.
    replyDelayMs = 200;
    UpdaterVM vm(services());
    QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
    vm.refreshAccessAndScan();
    // Two requests at the server prove that the first scan has reached its checks.
    ASSERT_TRUE(pumpUntil([&] { return server.hits().size() >= 2; }));
    vm.setStage(UpdaterVM::Stage::landing);
    vm.refreshAccessAndScan();
    // Waits for at least one finish: if two signals came in one turn of the loop, a wait for
    // exactly one would miss them. The exact count is checked after the workers are done.
    ASSERT_TRUE(pumpUntil([&] { return finished.count() >= 1; }, 60000));
    vm.waitForWorkers();
    platform::MainThread::drain();
    EXPECT_EQ(finished.count(), 1);
    // Ten as for a single scan; counts from both scans would add up to more.
    EXPECT_EQ(vm.scannedCount(), 10);
    EXPECT_EQ(vm.updates().size(), 6);
}

// The check phase ends 25 seconds (test clock) after the walk: the scan
// finishes with what it has, and only its own unstarted checks are dropped.
TEST_F(UpdaterVMTest, CheckPhaseTimeOutDropsUnstartedChecks) {
    installApplications();
    // Only the feeds hang; store lookups are still answered.
    hangFeeds = true;
    platform::TestClock clock;
    // Installed before the model exists, so the timer for the check phase is set on the test clock
    // and real time cannot end the phase.
    platform::Clock::setCurrent(&clock);
    {
        UpdaterVM vm(services());
        QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
        vm.refreshAccessAndScan();
        // Ten applications counted and one timer pending mean that the walk is over and the
        // phase's time limit is running. Advancing the clock earlier would miss that timer.
        ASSERT_TRUE(pumpUntil([&] { return vm.scannedCount() == 10 && clock.pendingCount() == 1; }, 60000));
        ASSERT_TRUE(pumpUntil([&] { return server.hitCount("/feeds/") >= 3; }, 60000));
        EXPECT_EQ(finished.count(), 0);
        // The finish is expected within advance() itself; the event loop is not pumped before the
        // count is read.
        clock.advance(UpdaterVM::checkPhaseSeconds);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(vm.scanPercent(), 100);
        // The feeds never answered: those applications are not checked.
        EXPECT_GE(vm.uncheckedCount(), 8);
        const int started = server.hitCount("/feeds/");
        EXPECT_LE(started, UpdaterVM::maxConcurrentChecks);
    }  // the model's end aborts the running checks; the rest never start
    // Counted again after the model is gone, to show that its destruction let no waiting check
    // start.
    EXPECT_LE(server.hitCount("/feeds/"), UpdaterVM::maxConcurrentChecks);
    // Only now, since the model that used the clock ended with the block above.
    platform::Clock::setCurrent(nullptr);
}

}  // namespace
