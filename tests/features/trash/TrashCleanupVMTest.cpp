// The Trash page model: stages, cancel, the visible list (filters, counts,
// sort ties), the newest-computation rule, selection, lazy sizing and
// prefetch, and what a finished deletion changes.
#include "features/trash/TrashCleanupVM.h"
#include "deletion/ReviewSheet.h"
#include "tests/common/TestSupport.h"
#include "tests/features/trash/TrashFakes.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/Helpers.h"

#include <QFile>

namespace {

using namespace tw::test::trash;
using C = TrashFileCategory;
using Stage = TrashCleanupVM::Stage;

bool scanned(TrashCleanupVM& vm) {
    return waitFor([&] { return vm.stage() != Stage::scanning && vm.stage() != Stage::landing; });
}

bool scan(TrashCleanupVM& vm) {
    vm.refreshAccessAndScan();
    return scanned(vm);
}

// Two locations, one with a picture, a document and a folder.
Fake twoLocations() {
    Fake f;
    f.domains = {diskDomain("/home/.Trash"), diskDomain("/Volumes/B/.Trashes/501", "B")};
    f.listings.insert("/home/.Trash", QList<QByteArray>{"photo.jpg", "notes.txt", "Folder", ".DS_Store"});
    f.listings.insert("/Volumes/B/.Trashes/501", QList<QByteArray>{"clip.mov"});
    f.entries.insert("/home/.Trash/photo.jpg", entry("/home/.Trash/photo.jpg", C::images, 3000, 300));
    f.entries.insert("/home/.Trash/notes.txt", entry("/home/.Trash/notes.txt", C::documents, 1000, 200));
    f.entries.insert("/home/.Trash/Folder", entry("/home/.Trash/Folder", C::others, -1, 100));
    f.entries.insert("/Volumes/B/.Trashes/501/clip.mov", entry("/Volumes/B/.Trashes/501/clip.mov", C::videos, 5000));
    return f;
}

TEST(TrashCleanupVM, ScanPublishesLocationsEntriesAndResults) {
    Fake f = twoLocations();
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_TRUE(scan(vm));
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_TRUE(vm.rootAuthorized());
    EXPECT_EQ(vm.domains().size(), 2);
    EXPECT_EQ(vm.leftDomains().size(), 2);
    EXPECT_EQ(vm.leftDomains()[1].node, TrashLeftNode::domain(vm.domains()[1].key()));
    EXPECT_EQ(vm.leftSelection(), TrashLeftNode::all());
    EXPECT_EQ(vm.items().size(), 4);  // ".DS_Store" is dropped
    EXPECT_EQ(vm.progress(), 1.0);
    EXPECT_TRUE(vm.currentPath().isEmpty());
    // Newest first by default; undated last.
    EXPECT_EQ(names(vm.visibleItems()), (QStringList{"photo.jpg", "notes.txt", "Folder", "clip.mov"}));
    EXPECT_EQ(vm.focusedID(), vm.visibleItems().front().id);
    EXPECT_EQ(vm.chipCounts().value(C::all), 4);
    EXPECT_FALSE(vm.chipCounts().contains(C::audio));
    EXPECT_TRUE(vm.diskTrashes().isEmpty());
}

TEST(TrashCleanupVM, LocationCountsDecideTheSelectionAndTheStage) {
    {
        Fake f;  // no Trash at all
        TrashCleanupVM vm(f.services());
        ASSERT_TRUE(scan(vm));
        EXPECT_EQ(vm.stage(), Stage::empty);
        EXPECT_TRUE(vm.domains().isEmpty());
        EXPECT_EQ(vm.leftSelection(), TrashLeftNode::all());
    }
    {
        Fake f;  // one location, listed and empty; a failed one is left out silently
        f.domains = {diskDomain("/home/.Trash"), diskDomain("/gone/.Trash", "Gone")};
        f.listings.insert("/home/.Trash", QList<QByteArray>{});
        TrashCleanupVM vm(f.services());
        ASSERT_TRUE(scan(vm));
        EXPECT_EQ(vm.stage(), Stage::empty);
        ASSERT_EQ(vm.domains().size(), 1);
        EXPECT_EQ(vm.leftSelection(), TrashLeftNode::domain(vm.domains()[0].key()));
        EXPECT_FALSE(vm.needsFullDiskAccess());
    }
    {
        Fake f;  // every location refused
        f.domains = {diskDomain("/a/.Trash", "A"), diskDomain("/b/.Trash", "B")};
        f.listings.insert("/a/.Trash", TrashListingError{EACCES, true});
        f.listings.insert("/b/.Trash", TrashListingError{EPERM, false});
        TrashCleanupVM vm(f.services());
        ASSERT_TRUE(scan(vm));
        EXPECT_EQ(vm.stage(), Stage::results);
        EXPECT_TRUE(vm.items().isEmpty());
        EXPECT_TRUE(vm.needsFullDiskAccess());
        EXPECT_EQ(vm.deniedDomainKeys().size(), 2);
        EXPECT_TRUE(vm.selectionNeedsAccess());
        for (const auto& d : vm.leftDomains()) {
            vm.setLeftSelection(d.node);
            EXPECT_TRUE(vm.selectionNeedsAccess());
        }
    }
}

TEST(TrashCleanupVM, WithoutAccessToTheStartupVolumeNothingIsScanned) {
    Fake f = twoLocations();
    f.rootGranted = false;
    TrashCleanupVM vm(f.services());
    vm.refreshAccessAndScan();
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_FALSE(vm.rootAuthorized());
    vm.startScan();
    EXPECT_EQ(vm.stage(), Stage::landing);
    QCoreApplication::processEvents();
    EXPECT_EQ(*f.discoverCalls, 0);
}

TEST(TrashCleanupVM, CancelReturnsAtOnceEvenWhileAListingIsBlocked) {
    Fake f = twoLocations();
    f.listingGate = std::make_shared<Gate>();
    TrashCleanupVM vm(f.services());
    vm.refreshAccessAndScan();
    ASSERT_TRUE(f.listingGate->waitEntered());
    ASSERT_EQ(vm.stage(), Stage::scanning);
    vm.startScan();  // a running scan is never restarted
    EXPECT_EQ(*f.discoverCalls, 1);

    vm.cancelScan();
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_EQ(vm.progress(), 0.0);
    EXPECT_TRUE(vm.currentPath().isEmpty());
    EXPECT_FALSE(vm.isCancelled());

    // The blocked scan finishes later: nothing of it lands.
    f.listingGate->release();
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_TRUE(vm.items().isEmpty());

    // A new scan never sees the old cancel request.
    vm.startScan();
    ASSERT_TRUE(scanned(vm));
    EXPECT_EQ(vm.items().size(), 4);
}

// Scans the two locations of twoLocations() with the visible list computed
// only when the test runs it, then lands the first computation.
void scanWithHeldLists(Fake& f, TrashCleanupVM& vm) {
    vm.refreshAccessAndScan();
    ASSERT_TRUE(waitFor([&] { return vm.items().size() == 4; }));
    f.runAllVisible();
    ASSERT_EQ(vm.stage(), Stage::results);
}

TEST(TrashCleanupVM, OnlyTheNewestComputationIsApplied) {
    Fake f = twoLocations();
    f.manualVisible = true;
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_NO_FATAL_FAILURE(scanWithHeldLists(f, vm));

    vm.setQuery("photo");   // computation 1
    vm.setQuery("notes");   // computation 2
    ASSERT_EQ(f.visibleTasks->size(), 2u);
    f.runVisible(1);  // the newer lands first
    EXPECT_EQ(names(vm.visibleItems()), QStringList{"notes.txt"});
    f.runVisible(0);  // the older lands last and is dropped
    EXPECT_EQ(names(vm.visibleItems()), QStringList{"notes.txt"});
}

TEST(TrashCleanupVM, ComputationsDuringAScanOrAfterACancelNeverMoveTheStage) {
    Fake f = twoLocations();
    f.manualVisible = true;
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_NO_FATAL_FAILURE(scanWithHeldLists(f, vm));

    // A rescan empties the list; the computation that follows lands while
    // scanning and must not show "empty".
    f.listingGate = std::make_shared<Gate>();
    TrashCleanupVM blocked(f.services());
    TrashCleanupChangeHandlers blockedHandlers(&blocked);
    blocked.refreshAccessAndScan();
    ASSERT_TRUE(f.listingGate->waitEntered());
    f.runAllVisible();
    EXPECT_EQ(blocked.stage(), Stage::scanning);
    blocked.recomputeVisible();
    f.runAllVisible();
    EXPECT_EQ(blocked.stage(), Stage::scanning);

    // After a cancel, a late computation leaves the landing stage alone.
    blocked.recomputeVisible();
    blocked.cancelScan();
    blocked.recomputeVisible();
    f.runAllVisible();
    EXPECT_EQ(blocked.stage(), Stage::landing);
    f.listingGate->release();
}

TEST(TrashVisibleList, FiltersCountsAndSearch) {
    const auto home = diskDomain("/Users/me/.Trash"), disk = diskDomain("/Volumes/D/.Trashes/501", "D");
    TrashVisibleInput in;
    auto add = [&](const QByteArray& url, C c, const TrashDomain& d) {
        TrashEntry e = entry(url, c, 10);
        e.domain = d;
        in.items.append(e);
    };
    add("/Users/me/.Trash/CAF\xc3\x89 menu.pdf", C::documents, home);
    add("/Users/me/.Trash/cat.jpg", C::images, home);
    add("/Users/me/.Trash/dog.jpg", C::images, home);
    add("/Volumes/D/.Trashes/501/cafe.png", C::images, disk);
    add("/Volumes/D/.Trashes/501/song.mp3", C::audio, disk);

    in.query = "  \n ";  // white space only filters nothing
    auto out = computeTrashVisible(in);
    EXPECT_EQ(out.visible.size(), 5);
    EXPECT_EQ(out.counts.value(C::all), 5);
    EXPECT_EQ(out.counts.value(C::images), 3);
    EXPECT_FALSE(out.counts.contains(C::videos));

    in.query = " cafe ";  // case and accents fold both ways
    EXPECT_EQ(names(computeTrashVisible(in).visible).size(), 2);

    in.query = "Trashes/501";  // the folder's path matches too
    EXPECT_EQ(names(computeTrashVisible(in).visible), (QStringList{"cafe.png", "song.mp3"}));

    in.query.clear();
    in.left = TrashLeftNode::domain(home.key());
    in.category = C::images;
    out = computeTrashVisible(in);
    EXPECT_EQ(names(out.visible), (QStringList{"cat.jpg", "dog.jpg"}));
    // Counts are taken after the location and search filters, before the category.
    EXPECT_EQ(out.counts.value(C::all), 3);
    EXPECT_EQ(out.counts.value(C::documents), 1);
    EXPECT_FALSE(out.counts.contains(C::audio));
}

TEST(TrashVisibleList, SortsAreStableAndUndatedGoLast) {
    TrashVisibleInput in;
    in.items = {entry("/t/b", C::others, 5, 100), entry("/t/a", C::others, -1, std::nullopt),
                entry("/t/B", C::others, 5, 100), entry("/t/c", C::others, 7, std::nullopt),
                entry("/t/d", C::others, 0, 50)};
    struct Case {
        SortKey key;
        bool ascending;
        QStringList expected;
    };
    const QList<Case> cases{
        {SortKey::date, true, {"d", "b", "B", "a", "c"}},
        {SortKey::date, false, {"b", "B", "d", "a", "c"}},
        // The unmeasured folder counts as 0 and ties keep the scan order.
        {SortKey::size, true, {"a", "d", "b", "B", "c"}},
        {SortKey::size, false, {"c", "b", "B", "a", "d"}},
        {SortKey::name, true, {"a", "b", "B", "c", "d"}},
        {SortKey::name, false, {"d", "c", "b", "B", "a"}},
    };
    for (const Case& c : cases) {
        in.sortKey = c.key;
        in.ascending = c.ascending;
        EXPECT_EQ(names(computeTrashVisible(in).visible), c.expected) << int(c.key) << c.ascending;
    }
    // A measured size takes the place of the base size.
    in.sortKey = SortKey::size;
    in.ascending = false;
    in.sizeCache.insert(in.items[1].id, 1000);
    EXPECT_EQ(names(computeTrashVisible(in).visible).front(), QStringLiteral("a"));
}

TEST(TrashCleanupVM, ACategoryWithoutEntriesFallsBackToAll) {
    Fake f = twoLocations();
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_TRUE(scan(vm));
    vm.setFileCategory(C::images);
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 1; }));
    vm.setQuery("notes");
    ASSERT_TRUE(waitFor([&] { return vm.fileCategory() == C::all && vm.visibleItems().size() == 1; }));
    EXPECT_EQ(vm.visibleItems().front().displayName, QStringLiteral("notes.txt"));
}

TEST(TrashCleanupVM, SelectionCoversVisibleEntriesOnly) {
    Fake f = twoLocations();
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_TRUE(scan(vm));
    vm.selectAllVisible();
    EXPECT_EQ(vm.selectedIDs().size(), 4);
    EXPECT_EQ(vm.selectedBytes(), 3000 + 1000 + 5000);  // the unmeasured folder counts 0
    // ...and goes to the review sheet without a size, for the sheet to measure.
    const QList<TrashDeletionTarget> all = vm.deletionTargets();
    const auto folder = std::find_if(all.begin(), all.end(), [](const TrashDeletionTarget& t) {
        return t.url == QByteArray("/home/.Trash/Folder");
    });
    ASSERT_NE(folder, all.end());
    EXPECT_FALSE(folder->size.has_value());
    EXPECT_TRUE(deletion::deletionItemInits(QList<TrashDeletionTarget>{*folder}).first().sizeToMeasure);

    vm.setQuery("photo");
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 1; }));
    // Hidden selections stay selected but are neither counted in bytes nor deleted.
    EXPECT_EQ(vm.selectedIDs().size(), 4);
    EXPECT_EQ(vm.selectedBytes(), 3000);
    ASSERT_EQ(vm.deletionTargets().size(), 1);
    EXPECT_EQ(vm.deletionTargets()[0].url, QByteArray("/home/.Trash/photo.jpg"));
    EXPECT_EQ(vm.deletionTargets()[0].size, 3000);

    vm.selectAllVisible();  // hidden ones are dropped
    EXPECT_EQ(vm.selectedIDs().size(), 1);
    vm.setQuery(QString());
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 4; }));
    vm.setSelected(vm.visibleItems()[3].id, true);
    vm.setQuery("photo");
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 1; }));
    vm.clearSelection();
    EXPECT_TRUE(vm.selectedIDs().isEmpty());
}

TEST(TrashCleanupVM, FoldersAreMeasuredOnceWithTheWalkAsFallback) {
    Fake f = twoLocations();
    f.duSize = std::nullopt;
    f.walkSize = 7000;
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_TRUE(scan(vm));
    // The prefetch measures the one folder; files are never measured.
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().size() == 1; }));
    const TrashEntry folder = *std::find_if(vm.items().begin(), vm.items().end(),
                                            [](const TrashEntry& e) { return e.baseSize < 0; });
    EXPECT_EQ(vm.sizeCache().value(folder.id), 7000);
    for (const TrashEntry& e : vm.items())
        vm.ensureSize(e);
    QTest::qWait(20);
    EXPECT_EQ(f.duCalls->load(), 1);
    EXPECT_EQ(f.walkCalls->load(), 1);
    EXPECT_EQ(vm.sizeText(folder), formatByteCount(7000));
    EXPECT_EQ(vm.leftBytesText(TrashLeftNode::all()), formatByteCount(3000 + 1000 + 7000 + 5000));
}

TEST(TrashCleanupVM, AMeasurementResortsOnlyBySize) {
    Fake f;
    f.manualVisible = true;
    f.domains = {diskDomain("/t")};
    f.listings.insert("/t", QList<QByteArray>{"small", "Folder"});
    f.entries.insert("/t/small", entry("/t/small", C::others, 10, 20));
    f.entries.insert("/t/Folder", entry("/t/Folder", C::others, -1, 10));
    f.duSize = 99999;
    f.sizingGate = std::make_shared<Gate>();
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    vm.setSortKey(SortKey::size);
    vm.refreshAccessAndScan();
    ASSERT_TRUE(waitFor([&] { return vm.items().size() == 2; }));
    f.runAllVisible();
    EXPECT_EQ(names(vm.visibleItems()), (QStringList{"small", "Folder"}));  // unmeasured counts 0
    EXPECT_EQ(vm.sizeText(vm.visibleItems()[1]), QStringLiteral("\u2026"));
    f.sizingGate->release();
    ASSERT_TRUE(waitFor([&] { return !f.visibleTasks->empty(); }));
    f.runAllVisible();
    EXPECT_EQ(names(vm.visibleItems()), (QStringList{"Folder", "small"}));

    // By name, a measurement asks for no recomputation.
    Fake g = f;
    g.sizingGate.reset();
    g.visibleTasks = std::make_shared<std::deque<std::function<void()>>>();
    TrashCleanupVM byName(g.services());
    TrashCleanupChangeHandlers h2(&byName);
    byName.setSortKey(SortKey::name);
    byName.refreshAccessAndScan();
    ASSERT_TRUE(waitFor([&] { return byName.items().size() == 2; }));
    g.runAllVisible();
    ASSERT_TRUE(waitFor([&] { return byName.sizeCache().size() == 1; }));
    EXPECT_TRUE(g.visibleTasks->empty());
}

TEST(TrashCleanupVM, PrefetchMeasuresTheFirst160VisibleFoldersOncePerKey) {
    Fake f;
    f.domains = {diskDomain("/t")};
    QList<QByteArray> listed;
    for (int i = 0; i < 200; ++i) {
        const QByteArray name = "F" + QByteArray::number(1000 + i);
        listed << name;
        f.entries.insert("/t/" + name, entry("/t/" + name, C::others, -1, 5000 - i));
    }
    f.listings.insert("/t", listed);
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_TRUE(scan(vm));
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().size() == 160; }));
    QTest::qWait(30);
    EXPECT_EQ(f.duCalls->load(), 160);
    {
        std::lock_guard lock(*f.sizedMutex);
        for (const QByteArray& p : *f.sized)
            EXPECT_LT(p.mid(4).toInt(), 1160) << p.data();  // newest first: F1000..F1159
    }
    EXPECT_EQ(vm.lastPrefetchKey(), QStringLiteral("domain-%1|all||date|false|200").arg(vm.domains()[0].key()));

    // The same key again prefetches nothing; a new one takes the rest.
    vm.recomputeVisible();
    QTest::qWait(30);
    EXPECT_EQ(f.duCalls->load(), 160);
    vm.setAscending(true);
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().size() == 200; }));
}

TEST(TrashCleanupVM, AFinishedDeletionDropsExactlyTheDoneEntries) {
    Fake f = twoLocations();
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_TRUE(scan(vm));
    const TrashEntry clip = vm.items()[3];
    // The file is not there (the fake's entries have no files), yet the
    // preview opens on what the scan found: nothing is read on this thread.
    vm.requestPreview(clip);
    EXPECT_EQ(vm.previewURL(), clip.url);
    vm.selectAllVisible();

    vm.handleDeletionFinished({"/nowhere/x"});
    EXPECT_EQ(vm.items().size(), 4);
    vm.handleDeletionFinished({});
    EXPECT_EQ(vm.items().size(), 4);

    vm.handleDeletionFinished({clip.url});
    EXPECT_EQ(vm.items().size(), 3);
    EXPECT_FALSE(vm.previewURL());
    EXPECT_EQ(vm.selectedIDs().size(), 3);
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 3; }));
    // The emptied location keeps its node, now without a byte total.
    EXPECT_EQ(vm.leftDomains().size(), 2);
    EXPECT_FALSE(vm.leftBytesText(vm.leftDomains()[1].node));
    EXPECT_EQ(vm.stage(), Stage::results);

    QList<QByteArray> rest;
    for (const auto& e : vm.items())
        rest << e.url;
    vm.handleDeletionFinished(rest);
    EXPECT_EQ(vm.stage(), Stage::empty);
}

// A long list is pruned on a worker: two deletions land back to back, the
// second made from the list the first has not yet pruned. The rows stay until
// each lands; in the end exactly the done items are gone, odd names included.
TEST(TrashCleanupVM, ALongListIsPrunedExactlyWhenDeletionsOverlap) {
    Fake f;
    f.manualVisible = true;
    f.domains = {diskDomain("/t")};
    QList<QByteArray> listed;
    const int count = 6000;
    for (int i = 0; i < count; ++i) {
        QByteArray name = "F" + QByteArray::number(i);
        if (i % 3 == 0)
            name += "\xff\xfe";  // not UTF-8
        else if (i % 3 == 1)
            name += "\nline";
        else
            name += QStringLiteral("한글").toUtf8();
        listed << name;
    }
    listed[7] += ".mov";  // one that can be previewed
    f.listings.insert("/t", listed);
    const QByteArray previewed = "/t/" + listed[7];
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    vm.refreshAccessAndScan();
    ASSERT_TRUE(waitFor([&] { return vm.items().size() == count; }));
    f.runAllVisible();
    ASSERT_EQ(vm.stage(), Stage::results);
    vm.selectAllVisible();
    ASSERT_EQ(vm.selectedIDs().size(), count);
    for (const TrashEntry& e : vm.items())
        if (e.url == previewed)
            vm.requestPreview(e);
    ASSERT_EQ(vm.previewURL(), previewed);

    // The first deletion: every even item, and one that is not listed.
    QList<QByteArray> first{"/t/nowhere"};
    QList<QByteArray> second;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            first << "/t/" + listed[i];
        else if (i % 5 == 0)  // the second: every fifth odd one
            second << "/t/" + listed[i];
    }
    second << previewed;
    vm.handleDeletionFinished(first);
    vm.handleDeletionFinished(second);
    EXPECT_EQ(vm.items().size(), count);  // nothing pruned on this thread
    f.runAllVisible();

    QSet<QByteArray> expected;
    for (int i = 0; i < count; ++i)
        if (i % 2 == 1 && i % 5 != 0 && "/t/" + listed[i] != previewed)
            expected.insert("/t/" + listed[i]);
    QSet<QByteArray> left;
    for (const TrashEntry& e : vm.items())
        left.insert(e.url);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(vm.visibleItems().size(), expected.size());
    EXPECT_EQ(vm.selectedIDs().size(), expected.size());
    EXPECT_FALSE(vm.previewURL());
    EXPECT_EQ(vm.stage(), Stage::results);
}

TEST(TrashCleanupVM, ALocationOfUnmeasuredFoldersHasNoByteText) {
    Fake f;
    f.domains = {diskDomain("/t")};
    f.listings.insert("/t", QList<QByteArray>{"A"});
    f.entries.insert("/t/A", entry("/t/A", C::others, -1));
    f.sizingGate = std::make_shared<Gate>();
    TrashCleanupVM vm(f.services());
    ASSERT_TRUE(scan(vm));
    EXPECT_FALSE(vm.leftBytesText(vm.leftDomains()[0].node));
    EXPECT_FALSE(vm.leftBytesText(TrashLeftNode::all()));
    f.sizingGate->release();
}

TEST(TrashCleanupVM, RealSizingNeverEntersALink) {
    tw::test::FixtureTree t;
    t.sizedFile("big/blob", 4 * 1024 * 1024);
    t.file(".Trash/Folder/small.txt", "x");
    t.symlink(".Trash/Folder/to-big", t.path("big"));
    t.symlink(".Trash/Link", t.path("big"));
    const QByteArray trash = QFile::encodeName(t.path(".Trash"));
    for (bool withDu : {true, false}) {
        TrashCleanupServices s;
        s.ensureAccess = [](const QString& folder) { return TrashCleanupServices::Access{true, folder}; };
        s.discover = [trash](const QByteArray&) { return QList<TrashDomain>{diskDomain(trash)}; };
        if (!withDu)
            s.sizeWithDu = [](const QByteArray&, const platform::CancelToken&) { return std::optional<qint64>(); };
        TrashCleanupVM vm(s);
        TrashCleanupChangeHandlers handlers(&vm);
        ASSERT_TRUE(scan(vm));
        ASSERT_EQ(vm.items().size(), 2);
        ASSERT_TRUE(waitFor([&] { return vm.sizeCache().size() == 1; }));
        for (const TrashEntry& e : vm.items())
            EXPECT_LT(vm.effectiveSize(e), 1024 * 1024) << e.displayName.toStdString() << withDu;
    }
}

TEST(TrashCleanupVM, HardLinksAreListedEachButCountedOnceInTotals) {
    tw::test::FixtureTree t;
    t.file(".Trash/film.mp4", QByteArray(64 * 1024, 'f'));
    t.hardlink(".Trash/film copy.mp4", ".Trash/film.mp4");
    t.file(".Trash/notes.txt", QByteArray(8 * 1024, 'n'));
    const QByteArray trash = QFile::encodeName(t.path(".Trash"));
    TrashCleanupServices s;
    s.ensureAccess = [](const QString& folder) { return TrashCleanupServices::Access{true, folder}; };
    s.discover = [trash](const QByteArray&) { return QList<TrashDomain>{diskDomain(trash)}; };
    TrashCleanupVM vm(s);
    TrashCleanupChangeHandlers handlers(&vm);
    vm.refreshAccessAndScan();
    ASSERT_TRUE(scanned(vm));
    ASSERT_EQ(vm.items().size(), 3);
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 3; }));
    qint64 film = 0, notes = 0;
    for (const TrashEntry& e : vm.items())
        (e.displayName == QLatin1String("notes.txt") ? notes : film) = vm.effectiveSize(e);
    ASSERT_GT(film, 0);
    EXPECT_EQ(vm.leftBytesText(TrashLeftNode::all()), formatByteCount(film + notes));
    vm.selectAllVisible();
    EXPECT_EQ(vm.selectedBytes(), film + notes);
}

TEST(TrashCleanupVM, ProgressStaysWithinItsBoundsAndNeverFalls) {
    Fake f;
    f.domains = {diskDomain("/t")};
    QList<QByteArray> listed;
    for (int i = 0; i < 20000; ++i)
        listed << "f" + QByteArray::number(i);
    f.listings.insert("/t", listed);
    TrashCleanupVM vm(f.services());
    QList<double> seen;
    QObject::connect(&vm, &TrashCleanupVM::progressChanged, [&] {
        if (vm.stage() == Stage::scanning)
            seen << vm.progress();
    });
    ASSERT_TRUE(scan(vm));
    ASSERT_FALSE(seen.isEmpty());
    for (qsizetype i = 0; i < seen.size(); ++i) {
        if (i > 0 && seen[i] != 1.0)
            EXPECT_GE(seen[i], seen[i - 1]);
        EXPECT_TRUE((seen[i] >= 0.05 && seen[i] <= 0.95) || seen[i] == 0 || seen[i] == 1.0) << seen[i];
    }
    EXPECT_EQ(vm.progress(), 1.0);
}

}  // namespace

namespace {

// The selected bytes and count counted again from scratch, as the page once
// did for every change.
std::pair<qint64, qsizetype> countedByHand(const TrashCleanupVM& vm) {
    qint64 bytes = 0;
    qsizetype count = 0;
    for (const TrashEntry& e : vm.visibleItems())
        if (vm.isSelected(e.id)) {
            bytes += vm.effectiveSize(e);
            ++count;
        }
    return {bytes, count};
}

// One location of `count` entries named after `odd` in turn (Hangul, a
// newline, a name that is no UTF-8), every `sizedEvery`-th one a file whose
// size is known at once, the rest folders measured once the gate opens.
void fillOddNames(Fake& f, int count, const QList<QByteArray>& odd, int sizedEvery) {
    f.domains = {diskDomain("/t")};
    QList<QByteArray> names;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = odd[i % odd.size()] + ' ' + QByteArray::number(i);
        names << name;
        f.entries.insert("/t/" + name, entry("/t/" + name, C::others, i % sizedEvery ? -1 : 100 * i, 10 + i));
    }
    f.listings.insert("/t", names);
    f.duSize = 4000;
    f.sizingGate = std::make_shared<Gate>();
}

}  // namespace

// The selection's bytes are kept as folders' sizes land one by one, and
// dropped when the selection or the visible list changes: at every point
// they equal a full count (a selected folder hidden by the search counts
// nothing when it lands).
TEST(TrashCleanupVM, SelectedBytesKeptAsFoldersAreMeasuredEqualAFullCount) {
    Fake f;
    fillOddNames(f, 12, {"한글 폴더", "new\nline", "latin1-\xe9", "Folder"}, 3);
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_TRUE(scan(vm));
    vm.selectAllVisible();
    vm.setSelected(vm.visibleItems()[1].id, false);
    vm.setQuery(QStringLiteral("한글"));
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 3; }));
    EXPECT_EQ(vm.selectedBytes(), countedByHand(vm).first);
    vm.setQuery(QString());
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 12; }));
    vm.setQuery(QStringLiteral("line"));
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 3; }));
    EXPECT_EQ(vm.selectedBytes(), countedByHand(vm).first);
    EXPECT_EQ(vm.selectedVisibleCount(), countedByHand(vm).second);

    int landed = 0;
    QList<std::pair<qint64, qint64>> seen;  // kept, counted by hand
    QObject::connect(&vm, &TrashCleanupVM::sizesChanged, [&] {
        ++landed;
        seen.append({vm.selectedBytes(), countedByHand(vm).first});
    });
    f.sizingGate->release();
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().size() == 8; }));
    for (const auto& [kept, byHand] : seen)
        EXPECT_EQ(kept, byHand);
    EXPECT_GT(landed, 0);
    vm.setQuery(QString());
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 12; }));
    EXPECT_EQ(vm.selectedBytes(), countedByHand(vm).first);
    EXPECT_EQ(vm.selectedVisibleCount(), 11);
    EXPECT_EQ(vm.selectedVisibleCount(), countedByHand(vm).second);
}

// "Select all" takes the ids and the total the list's worker gathered: on a
// searched list and as folders' sizes land afterwards, they still equal a
// full count.
TEST(TrashCleanupVM, SelectAllOfASearchedListEqualsAFullCountAsSizesLand) {
    Fake f;
    fillOddNames(f, 9, {"한글 폴더", "new\nline", "latin1-\xe9"}, 2);
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    ASSERT_TRUE(scan(vm));
    vm.setQuery(QStringLiteral("한글"));
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 3; }));
    vm.selectAllVisible();
    EXPECT_EQ(vm.selectedIDs().size(), 3);
    EXPECT_EQ(vm.selectedVisibleCount(), 3);
    EXPECT_EQ(vm.selectedBytes(), countedByHand(vm).first);

    QList<std::pair<qint64, qint64>> seen;  // kept, counted by hand
    QObject::connect(&vm, &TrashCleanupVM::sizesChanged,
                     [&] { seen.append({vm.selectedBytes(), countedByHand(vm).first}); });
    f.sizingGate->release();
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().size() == 4; }));
    EXPECT_FALSE(seen.isEmpty());
    for (const auto& [kept, byHand] : seen)
        EXPECT_EQ(kept, byHand);
    // Selected again after the sizes landed: the list made before them is
    // not trusted for the total.
    vm.clearSelection();
    vm.selectAllVisible();
    EXPECT_EQ(vm.selectedBytes(), countedByHand(vm).first);
    EXPECT_GT(vm.selectedBytes(), 0);
}

// A computation of the list counts the selection it started with: its count
// is used only while that selection stands, with the sizes measured while it
// ran added on top; at every step it equals a full count.
TEST(TrashCleanupVM, TheListsCountOfTheSelectionHoldsAcrossSizesAndSelectionChanges) {
    Fake f;
    fillOddNames(f, 12, {"한글 폴더", "new\nline", "latin1-\xe9"}, 3);
    f.manualVisible = true;
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    vm.refreshAccessAndScan();
    ASSERT_TRUE(waitFor([&] { return vm.items().size() == 12; }));
    f.runAllVisible();
    auto expectFullCount = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(vm.selectedBytes(), countedByHand(vm).first);
        EXPECT_EQ(vm.selectedVisibleCount(), countedByHand(vm).second);
    };

    vm.selectAllVisible();
    vm.setSelected(vm.visibleItems()[4].id, false);
    vm.setQuery(QStringLiteral("e"));  // held while the folders are measured
    f.sizingGate->release();
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().size() == 8; }));
    f.runAllVisible();
    expectFullCount("sizes landed while the list was made");
    EXPECT_GT(vm.selectedBytes(), 0);

    vm.setQuery(QString());
    vm.setSelected(vm.visibleItems()[0].id, !vm.isSelected(vm.visibleItems()[0].id));
    f.runAllVisible();
    ASSERT_EQ(vm.visibleItems().size(), 12);
    expectFullCount("the selection changed while the list was made");

    vm.clearSelection();
    vm.selectAllVisible();
    vm.setSortKey(SortKey::name);
    f.runAllVisible();
    EXPECT_EQ(vm.selectedVisibleCount(), 12);
    expectFullCount("every entry selected, the list sorted again");
    // Selected again while a new order is made: the new order brings the same
    // entries, and the selection of every one of them still counts them all.
    vm.setAscending(false);
    vm.clearSelection();
    vm.selectAllVisible();
    f.runAllVisible();
    EXPECT_EQ(vm.selectedVisibleCount(), 12);
    expectFullCount("every entry selected while the list was sorted again");
    vm.setSelected(vm.visibleItems()[1].id, false);
    EXPECT_EQ(vm.selectedVisibleCount(), 11);
    expectFullCount("one entry let go after the new order");
    vm.selectAllVisible();
    vm.setQuery(QStringLiteral("한글"));
    f.runAllVisible();
    EXPECT_EQ(vm.selectedVisibleCount(), 4);
    expectFullCount("every entry selected, the list searched");
}

// A long list's pruning also drops the removed entries from the selection
// and the measured sizes on its worker: what it worked out is used only if
// the selection is the one it started from, else the removed ids go from the
// selection as it is now. Kept entries stay selected and keep their sizes.
TEST(TrashCleanupVM, ALongListsPruningKeepsTheSelectionAndSizesOfWhatIsLeft) {
    Fake f;
    f.manualVisible = true;
    f.domains = {diskDomain("/t")};
    QList<QByteArray> listed;
    const int count = 12000;  // still long after the first deletion
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "F" + QByteArray::number(i) + (i % 2 ? "\xff" : " 한글");
        listed << name;
        if (i % 1000 <= 1)  // a folder, measured once listed
            f.entries.insert("/t/" + name, entry("/t/" + name, C::others, -1, 10));
    }
    f.listings.insert("/t", listed);
    TrashCleanupVM vm(f.services());
    TrashCleanupChangeHandlers handlers(&vm);
    vm.refreshAccessAndScan();
    ASSERT_TRUE(waitFor([&] { return vm.items().size() == count; }));
    f.runAllVisible();
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().size() == 24; }));
    f.runAllVisible();
    vm.selectAllVisible();
    ASSERT_EQ(vm.selectedIDs().size(), count);
    QHash<QByteArray, QUuid> ids;
    for (const TrashEntry& e : vm.items())
        ids.insert(e.url, e.id);
    auto idOf = [&](int i) { return ids.value("/t/" + listed[i]); };

    // Every even one goes; the selection is untouched meanwhile.
    QList<QByteArray> evens;
    QSet<QUuid> odd;
    for (int i = 0; i < count; ++i)
        if (i % 2 == 0)
            evens << "/t/" + listed[i];
        else
            odd.insert(idOf(i));
    vm.handleDeletionFinished(evens);
    f.runAllVisible();
    EXPECT_EQ(vm.items().size(), count / 2);
    EXPECT_EQ(vm.selectedIDs(), odd);
    QSet<QUuid> sized(vm.sizeCache().keyBegin(), vm.sizeCache().keyEnd());
    QSet<QUuid> oddFolders;
    for (int i = 1; i < count; i += 1000)
        oddFolders.insert(idOf(i));
    EXPECT_EQ(sized, oddFolders);

    // Then every third of the rest, with the selection changed before it lands.
    QList<QByteArray> thirds;
    QSet<QUuid> expected = odd;
    QSet<QUuid> expectedSized = oddFolders;
    for (int i = 1; i < count; i += 2)
        if (i % 3 == 0) {
            thirds << "/t/" + listed[i];
            expected.remove(idOf(i));
            expectedSized.remove(idOf(i));
        }
    ASSERT_EQ(expectedSized.size(), 8);  // 2001, 5001, 8001 and 11001 go
    vm.handleDeletionFinished(thirds);
    vm.setSelected(idOf(1), false);  // stays listed
    vm.setSelected(idOf(3), false);  // goes
    expected.remove(idOf(1));
    f.runAllVisible();
    EXPECT_EQ(vm.items().size(), count / 2 - thirds.size());
    EXPECT_EQ(vm.selectedIDs(), expected);
    sized = QSet<QUuid>(vm.sizeCache().keyBegin(), vm.sizeCache().keyEnd());
    EXPECT_EQ(sized, expectedSized);
}
