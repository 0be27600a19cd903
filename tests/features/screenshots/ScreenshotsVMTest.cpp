// The screenshots model: age nodes and their bounds, the visible list, the
// scan (batches, folders walked twice, cancel), the generation of the
// visible list, and what a finished deletion takes out.
#include "features/screenshots/ScreenshotsVM.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

namespace {

// What a picture and a movie start with: the scan reads the type from there.
const QByteArray kPngHead("\x89PNG\r\n\x1a\n", 8);
// The literal is split after \x14 because a hex escape takes every hex digit that follows, and the
// next letter is an f. The explicit length is needed as well: the data starts with zero bytes,
// where a length found by scanning would stop at once.
const QByteArray kMovHead("\0\0\0\x14" "ftypqt  ", 12);

using tw::test::FixtureTree;
using tw::test::pumpUntil;
using N = ScreenshotLeftNode;
using Stage = ScreenshotsVM::Stage;

// A fixed clock keeps the ages below exact to the millisecond, whatever day the tests run.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// Builds an item without touching the disk. The age is subtracted from kNow, so a negative one
// gives a date in the future, and nullopt leaves the item undated.
ScreenshotItem item(const QString& name, std::optional<qint64> ageMs, bool video = false, qint64 size = 100,
                    const QString& dir = QStringLiteral("/shots")) {
    ScreenshotItem i;
    i.id = QUuid::createUuid();
    i.name = name;
    i.dirPath = dir;
    i.url = QFile::encodeName(dir + QStringLiteral("/") + name);
    i.size = size;
    if (ageMs)
        i.date = kNow.addMSecs(-*ageMs);
    i.isVideo = video;
    return i;
}

TEST(ScreenshotNodes, AgeBounds) {
    // Upper bounds in seconds: 7, 30, 182 and 365 days. Four bounds separate five nodes, so bound
    // b lies between nodes[b] and nodes[b + 1].
    const qint64 bounds[] = {604800, 2592000, 15724800, 31536000};
    const N nodes[] = {N::within1Week, N::weekToMonth, N::monthTo6Months, N::sixToTwelveMonths, N::olderThan1Year};
    for (int b = 0; b < 4; ++b) {
        // Exactly at a bound: the younger node; half a second past: the older.
        const ScreenshotItem at = item("a.png", bounds[b] * 1000);
        // The extra 500 ms fails any comparison that cuts ages to whole seconds: 604800.5 s would
        // become 604800 and stay in the younger node.
        const ScreenshotItem past = item("b.png", bounds[b] * 1000 + 500);
        for (int n = 0; n < 5; ++n) {
            // Checked against all five nodes, so an item must be in exactly one of them. For b = 0
            // the item at the bound is in within1Week alone, and the later one in weekToMonth
            // alone.
            EXPECT_EQ(itemBelongsToNode(at, nodes[n], kNow), n == b) << bounds[b] << " node " << n;
            EXPECT_EQ(itemBelongsToNode(past, nodes[n], kNow), n == b + 1) << bounds[b] << "+0.5 node " << n;
        }
    }
    // One day after kNow. A negative age counts as the youngest and does not fall out of every
    // node.
    const ScreenshotItem future = item("f.png", -86400000);
    EXPECT_TRUE(itemBelongsToNode(future, N::within1Week, kNow));
    // Without a date no age node may claim the item. It still shows under all and, being a video,
    // under videos.
    const ScreenshotItem undated = item("u.mov", std::nullopt, true);
    for (N node : allScreenshotLeftNodes)
        EXPECT_EQ(itemBelongsToNode(undated, node, kNow), node == N::all || node == N::videos);
}

// Keeps the order of the items, so a comparison checks the sorting as well as the selection.
QStringList names(const QList<ScreenshotItem>& items) {
    QStringList out;
    for (const ScreenshotItem& i : items)
        out << i.name;
    return out;
}

TEST(ScreenshotsVisible, SearchAndSort) {
    ScreenshotsVisibleInput in;
    in.now = kNow;
    in.items = {item(QStringLiteral("Café.png"), 1000), item(QStringLiteral("b.png"), std::nullopt, false, 50),
                item(QStringLiteral("a.png"), 5000, false, 10, QStringLiteral("/shots/CAFE")),
                item(QStringLiteral(" c.png"), 3000, true, -1)};
    // Spaces around the query are dropped, and case and accents are ignored. The first item
    // matches by its name, a.png only by its folder /shots/CAFE.
    in.query = QStringLiteral("  cafe");
    EXPECT_EQ(names(computeScreenshotsVisible(in)), (QStringList{"Café.png", "a.png"}));
    // A query of nothing but spaces filters nothing, so all four items stay.
    in.query = QStringLiteral("   ");
    EXPECT_EQ(computeScreenshotsVisible(in).size(), 4);
    // A leading space in a name is kept.
    in.query = QStringLiteral(" c.png");
    EXPECT_EQ(names(computeScreenshotsVisible(in)), (QStringList{" c.png"}));
    in.query.clear();

    // Undated last in both directions.
    in.sortKey = SortKey::date;
    in.ascending = false;
    // The ages are 1, 3 and 5 seconds, so the newest comes first. b.png has no date to compare and
    // goes to the end.
    EXPECT_EQ(names(computeScreenshotsVisible(in)), (QStringList{"Café.png", " c.png", "a.png", "b.png"}));
    in.ascending = true;
    // Only the dated items turn round. Reversing the whole list would wrongly put b.png first.
    EXPECT_EQ(names(computeScreenshotsVisible(in)), (QStringList{"a.png", " c.png", "Café.png", "b.png"}));
    // A measured size wins over the scanned one; -1 sorts as 0.
    in.sortKey = SortKey::size;
    // The sizes compared are now 0 for the -1, 5 measured, 10 and 50. With its scanned size of 100
    // the first item would sort last instead of second.
    in.sizeCache.insert(in.items.at(0).id, 5);
    EXPECT_EQ(names(computeScreenshotsVisible(in)), (QStringList{" c.png", "Café.png", "a.png", "b.png"}));
    in.left = N::videos;
    EXPECT_EQ(names(computeScreenshotsVisible(in)), (QStringList{" c.png"}));
}

// The tree and hooks behind a model. The afterWalk service keeps a pointer to this object, so a
// Home has to be declared before its model and outlive it.
struct Home {
    FixtureTree tree;
    std::function<void()> afterWalk;
    ScreenshotsServices services(const QString& root) {
        ScreenshotsServices s;
        const QString home = tree.root();
        s.realHome = [home] { return home; };
        s.configHome = [home] { return home + QStringLiteral("/.config"); };
        s.defaultFolder = [root] { return root; };
        s.screenSize = [] { return QSizeF(1440, 900); };
        s.workers = 2;
        // Looks the hook up at each call instead of copying it, so a test can set or clear it
        // after the model has been built.
        s.afterWalk = [this] {
            if (afterWalk)
                afterWalk();
        };
        return s;
    }
};

// Waits until the work has stopped and the stage has moved on. startScan sets the scanning stage
// before it returns, so this cannot pass too early. The visible list is worked out separately, and
// tests that read it wait for it themselves.
bool scanEnds(ScreenshotsVM& vm) {
    return pumpUntil([&] { return !vm.isScanRunning() && vm.stage() != Stage::scanning; });
}

TEST(ScreenshotsScan, BatchesAndProgress) {
    Home h;
    // One file more than a batch of 256 holds, which forces a second batch with a single file.
    for (int i = 0; i < 257; ++i)
        h.tree.file(QStringLiteral("Shots/Screenshot ü %1.png").arg(i), kPngHead);
    ScreenshotsVM vm(h.services(h.tree.path(QStringLiteral("Shots"))));
    QList<double> progress;
    QObject::connect(&vm, &ScreenshotsVM::progressChanged, [&] { progress << vm.progress(); });
    vm.startScan();
    EXPECT_EQ(vm.stage(), Stage::scanning);
    vm.startScan();  // ignored while scanning
    ASSERT_TRUE(scanEnds(vm));
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(vm.items().size(), 257);
    EXPECT_EQ(vm.progress(), 1.0);
    // One step per batch: 256 and 1, in whichever order they finished.
    QList<double> partial;
    for (double p : progress)
        if (p > 0 && p < 1)
            partial << p;
    // The first batch to finish lands strictly between 0 and 1, and the second brings progress to
    // 1.0, which the filter leaves out. More values here would mean steps reported per file.
    ASSERT_EQ(partial.size(), 1);
    EXPECT_TRUE(partial.front() == 256.0 / 257 || partial.front() == 1.0 / 257);
    // The visible list lands after the scan has ended, so it needs a wait of its own. Focus is
    // checked only then, since it falls on the first visible item.
    ASSERT_TRUE(pumpUntil([&] { return vm.visibleItems().size() == 257; }));
    EXPECT_EQ(vm.focusedID(), vm.visibleItems().front().id);
}

TEST(ScreenshotsScan, EmptyAndNoneAccepted) {
    Home h;
    h.tree.folder(QStringLiteral("Leer"));
    ScreenshotsVM vm(h.services(h.tree.path(QStringLiteral("Leer"))));
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    EXPECT_EQ(vm.stage(), Stage::empty);
    // A finished scan counts as complete even when there was nothing to look at.
    EXPECT_EQ(vm.progress(), 1.0);

    h.tree.file(QStringLiteral("Leer/holiday.png"), "not really a picture");
    // Named like a screenshot, but text: its type comes from what it holds.
    h.tree.file(QStringLiteral("Leer/Screenshot fake.png"), "not really a picture");
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_EQ(vm.progress(), 1.0);

    // No reachable folder at all, the home included (where the screenshot
    // tools' names are looked for).
    ScreenshotsServices gone = h.services(h.tree.path(QStringLiteral("gone")));
    // Moving defaultFolder alone is not enough: the existing home would still be searched for the
    // tools' names.
    gone.realHome = [&h] { return h.tree.path(QStringLiteral("gone")); };
    ScreenshotsVM none(gone);
    none.startScan();
    // Read without pumping: with nowhere to look the model goes to empty within startScan.
    // Progress stays 0.0, unlike the finished scan of an empty folder above.
    EXPECT_EQ(none.stage(), Stage::empty);
    EXPECT_EQ(none.progress(), 0.0);
}

TEST(ScreenshotsScan, NestedFolderCollectedOnce) {
    Home h;
    h.tree.file(QStringLiteral("Pictures/Screenshots/Screenshot ä.png"), kPngHead);
    h.tree.file(QStringLiteral("Pictures/Screen Recording ö.mov"), kMovHead);
    h.tree.file(QStringLiteral("Desktop/Screenshot top.png"), kPngHead);
    h.tree.file(QStringLiteral("Desktop/Sub/Screenshot deep.png"), kPngHead);
    ScreenshotsVM vm(h.services(h.tree.path(QStringLiteral("Pictures"))));
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    // The chosen root and the Screenshots folder inside it. The picture in the inner folder can be
    // reached from both, yet must be listed once.
    EXPECT_EQ(vm.scannedFolders().size(), 2);
    // Batches may finish in either order, so names are sorted before they are compared.
    QStringList found = names(vm.items());
    found.sort();
    EXPECT_EQ(found, (QStringList{"Screen Recording ö.mov", "Screenshot ä.png"}));
    for (const ScreenshotItem& i : vm.items())
        EXPECT_EQ(i.isVideo, i.name.endsWith(".mov"));

    vm.setRootURL(h.tree.path(QStringLiteral("Desktop")));
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    found = names(vm.items());
    found.sort();
    // Pictures/Screenshots is searched whatever the root is, so its picture is still found. The
    // recording directly in Pictures is gone with the old root, and the one in Desktop/Sub lies
    // below the top level.
    EXPECT_EQ(found, (QStringList{"Screenshot top.png", "Screenshot ä.png"}));
}

// The names this desktop's screenshot tools give their files, where they
// save them beside every other picture: xfce4-screenshooter and the older
// gnome-screenshot in the pictures folder, mate-screenshot on the desktop,
// scrot in the home. Only those names count there, at the top level; the
// page says where it looked.
TEST(ScreenshotsScan, TheNamesOfXfcesMatesAndScrotsToolsAreFoundWhereTheySave) {
    Home h;
    const QByteArray picture = kPngHead + QByteArray(64, '\0');
    // The root exists but stays empty, so whatever is found must come from the extra places.
    h.tree.folder(QStringLiteral("Pictures/Screenshots"));
    const QStringList tools{QStringLiteral("Pictures/Screenshot_2024-05-01_09-30-12.png"),
                            QStringLiteral("Pictures/Screenshot from 2024-05-01 09-30-12.png"),
                            QStringLiteral("Desktop/Screenshot at 2024-05-01 09-30-12.png"),
                            QStringLiteral("Desktop/Screenshot at 2024-05-01 09-30-12 - 2.png"),
                            QStringLiteral("2024-05-01-093012_1920x1080_scrot.png")};
    for (const QString& path : tools)
        h.tree.file(path, picture);
    // Others' pictures there are no screenshots, whatever their names say,
    // nor is a tool's name below the top level.
    h.tree.file(QStringLiteral("Pictures/Screenshot ideas for the talk.png"), picture);
    h.tree.file(QStringLiteral("Pictures/Trips/Screenshot_2024-05-02_10-00-00.png"), picture);
    h.tree.file(QStringLiteral("holiday.png"), picture);
    ScreenshotsVM vm(h.services(h.tree.path(QStringLiteral("Pictures/Screenshots"))));
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    QStringList found = names(vm.items());
    found.sort();
    QStringList expected;
    // Keeps the file name only. The scrot path has no slash: lastIndexOf gives -1, and mid(0)
    // returns it whole.
    for (const QString& path : tools)
        expected << path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    expected.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(vm.lookedIn(), QStringLiteral("Looked in ~/Pictures/Screenshots, and for the names screenshot tools give "
                                            "their files in ~/Pictures, ~/Desktop and ~."));

    // Nothing there: the empty page says where it looked.
    for (const QString& path : tools)
        QFile::remove(h.tree.path(path));
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_TRUE(vm.lookedIn().startsWith(QStringLiteral("Looked in ~/Pictures/Screenshots")));
}

TEST(ScreenshotsScan, CancelDuringWalkReturnsToLanding) {
    Home h;
    h.tree.file(QStringLiteral("Shots/Screenshot 1.png"), kPngHead);
    ScreenshotsVM vm(h.services(h.tree.path(QStringLiteral("Shots"))));
    std::promise<void> walked, resume;
    std::shared_future<void> go = resume.get_future().share();
    // Atomic because the hook runs on a scan thread while the test's own thread polls it.
    std::atomic<bool> reached{false};
    h.afterWalk = [&] {
        reached = true;
        go.wait();
    };
    vm.startScan();
    ASSERT_TRUE(pumpUntil([&] { return reached.load(); }));
    // The scan is held in the hook here, so the cancel is certain to be set before it goes on.
    // Releasing it must come before scanEnds, which would otherwise wait for a scan that cannot
    // finish.
    vm.cancelScan();
    EXPECT_TRUE(vm.isCancelled());
    resume.set_value();
    ASSERT_TRUE(scanEnds(vm));
    // Nothing had been recognised yet, so there are no results to keep and the page goes back to
    // its start.
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_EQ(vm.progress(), 0.0);
    // A new scan can start.
    h.afterWalk = nullptr;
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    EXPECT_EQ(vm.stage(), Stage::results);
}

TEST(ScreenshotsScan, CancelDuringRecognitionKeepsWhatWasFound) {
    Home h;
    // Enough for three batches: 256, 256 and 88. The second can then be held with a third still to
    // come.
    for (int i = 0; i < 600; ++i)
        {
            const QString path = h.tree.file(QStringLiteral("Shots/Screenshot ü %1.png").arg(i), kPngHead);
            // Each file is a minute older than the one before, which gives the order check at the
            // end distinct dates.
            const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-60 * i);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
        }
    ScreenshotsServices s = h.services(h.tree.path(QStringLiteral("Shots")));
    // A single worker takes the batches in turn. With two, the third could be recognised while the
    // second is held, and the count below would vary.
    s.workers = 1;
    std::promise<void> resume;
    std::shared_future<void> go = resume.get_future().share();
    std::atomic<bool> held{false};
    s.beforeBatch = [&](qsizetype batch) {
        if (batch == 1) {
            held = true;
            go.wait();
        }
    };
    ScreenshotsVM vm(s);
    vm.startScan();
    // The first batch is in; the second waits.
    ASSERT_TRUE(pumpUntil([&] { return held.load() && vm.progress() > 0; }));
    vm.cancelScan();
    resume.set_value();
    ASSERT_TRUE(scanEnds(vm));
    EXPECT_EQ(vm.stage(), Stage::results);
    // Only the batch finished before the cancel counts. The held one is released afterwards and
    // must add nothing.
    EXPECT_EQ(vm.items().size(), ScreenshotsVM::batchSize);
    EXPECT_EQ(vm.progress(), 1.0);
    EXPECT_TRUE(std::is_sorted(vm.items().begin(), vm.items().end(), [](const ScreenshotItem& a, const ScreenshotItem& b) {
        return *a.date > *b.date;
    }));
}

TEST(ScreenshotsVisible, DirectWritesOutrankPendingComputations) {
    Home h;
    h.tree.file(QStringLiteral("Shots/Screenshot 1.png"), kPngHead);
    QList<std::function<void()>> tasks;
    ScreenshotsServices services = h.services(h.tree.path(QStringLiteral("Shots")));
    // Queues the computations instead of running them, so the test decides when each one happens.
    services.runVisibleTask = [&](std::function<void()> task) { tasks.append(std::move(task)); };
    ScreenshotsVM vm(services);
    // The first drain lets posted requests queue their tasks, the loop runs them along with any
    // they add, and the last drain delivers the results to the model.
    auto runTasks = [&] {
        platform::MainThread::drain();
        while (!tasks.isEmpty())
            tasks.takeFirst()();
        platform::MainThread::drain();
    };
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    runTasks();
    ASSERT_EQ(vm.visibleItems().size(), 1);
    // A rebuild starts, then Start Over empties the list directly: the
    // rebuild that lands afterwards must not bring the old item back.
    vm.setQuery(QStringLiteral("screenshot"));
    vm.recomputeVisible();
    platform::MainThread::drain();
    // The new query and the explicit recompute together leave a single pending task.
    ASSERT_EQ(tasks.size(), 1);
    const quint64 before = vm.visibleGeneration();
    vm.reset();
    // The direct write must take a newer generation at once. The queued task still belongs to the
    // older one, which is how its late result is told apart and dropped.
    EXPECT_GT(vm.visibleGeneration(), before);
    runTasks();
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_TRUE(vm.visibleItems().isEmpty());
}

TEST(ScreenshotsDeletion, ResolvedThroughNearestParent) {
    Home h;
    h.tree.file(QStringLiteral("Echt/Screenshot ä.png"), kPngHead);
    h.tree.file(QStringLiteral("Echt/Screenshot ö.png"), kPngHead);
    // The model sees the files through a link to their folder.
    const QString linked = h.tree.symlink(QStringLiteral("Verknüpft"), h.tree.path(QStringLiteral("Echt")));
    ScreenshotsVM vm(h.services(linked));
    new ScreenshotsChangeHandlers(&vm, &vm);
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    ASSERT_EQ(vm.items().size(), 2);
    for (const ScreenshotItem& i : vm.items())
        vm.setSelected(i.id, true);
    // The sheet removed one file and reports it by its real path, now missing.
    const QString removed = h.tree.path(QStringLiteral("Echt/Screenshot ä.png"));
    ASSERT_TRUE(QFile::remove(removed));
    vm.applyDeletion({QFile::encodeName(removed)});
    ASSERT_EQ(vm.items().size(), 1);
    EXPECT_EQ(vm.items().front().name, QStringLiteral("Screenshot ö.png"));
    EXPECT_EQ(vm.selectedIDs().size(), 1);
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_TRUE(QFile::exists(h.tree.path(QStringLiteral("Echt/Screenshot ö.png"))));

    // This file is still on disk: the model takes out what is reported as deleted without
    // checking. The last item leaving turns results into empty, and the visible list is cleared
    // without a wait.
    vm.applyDeletion({QFile::encodeName(linked + QStringLiteral("/Screenshot ö.png"))});
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_TRUE(vm.visibleItems().isEmpty());
}

TEST(ScreenshotsSizes, MeasuredOnceAndCounted) {
    Home h;
    h.tree.file(QStringLiteral("Shots/Screenshot 1.png"), kPngHead + QByteArray(10000, 'p'));
    ScreenshotsVM vm(h.services(h.tree.path(QStringLiteral("Shots"))));
    vm.startScan();
    ASSERT_TRUE(scanEnds(vm));
    ASSERT_TRUE(pumpUntil([&] { return vm.visibleItems().size() == 1; }));
    const ScreenshotItem it = vm.visibleItems().front();
    vm.ensureSize(it);
    // The second request comes while the first is pending and must not start another measurement.
    vm.ensureSize(it);
    EXPECT_EQ(vm.sizingSet().size(), 1);
    ASSERT_TRUE(pumpUntil([&] { return vm.sizeCache().contains(it.id); }));
    // The total comes from measured sizes. The same item is no video, so that node stays at 0, and
    // the selection counts nothing until the item is selected.
    EXPECT_GT(vm.sizeOfNode(N::all), 0);
    EXPECT_EQ(vm.sizeOfNode(N::videos), 0);
    EXPECT_EQ(vm.selectedSize(), 0);
    vm.setSelected(it.id, true);
    EXPECT_EQ(vm.selectedSize(), vm.sizeCache().value(it.id));
}

}  // namespace
