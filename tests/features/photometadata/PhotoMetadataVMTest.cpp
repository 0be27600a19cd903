/*
 * Tests the scan page's model from its first root to its results: filtering and sorting, scan
 * stages and progress, files in use, resetting during a scan, marking items as cleaned, and scans
 * over real folders. A Fixture builds the model with services that point at an in-memory library
 * and run scans on a detached thread. Tests call startScan(), pump the event loop until the stage
 * leaves scanning, and then look at the items; the visible list is rebuilt separately and is
 * waited for on its own. Gates hold a scan at a chosen item, and one test starts its own program
 * again to get a process it can kill.
 */
#include "MediaFixtures.h"
#include "PhotoMetaTestSupport.h"

#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MetadataRemoval.h"
#include "features/photometadata/PhotoMetadataVM.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/DetachedJobs.h"
#include "platform/MainThread.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>

#include <cstdio>

#include <unistd.h>

using namespace photometa;
using namespace phototest;
using Stage = PhotoMetadataVM::Stage;
using tw::test::pumpUntil;

namespace {

// Holds the model together with what its services reach. The service lambdas capture this, so a
// Fixture must not move once make() has run; the library is declared before the model and so
// outlives it.
struct Fixture {
    MemoryLibrary library;
    // Called with the scan's running counter, on the scan's thread. Set it before startScan();
    // left empty it does nothing.
    std::function<void(int)> beforeEach;
    // By default a root resolves to its own folder path, and to nothing if it has none.
    std::function<std::optional<QString>(const TWRootChoice&)> resolve = [](const TWRootChoice& c) {
        return c.folderPath();
    };
    // Number of scan jobs that have returned. Shared with the detached jobs, so that one still
    // running after the Fixture is gone has something valid to count on.
    std::shared_ptr<std::atomic<int>> finishedScans = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<PhotoMetadataVM> vm;

    // The root is set explicitly because the model's own starting root depends on whether the
    // machine has a Photos library.
    PhotoMetadataVM& make() {
        PhotoMetadataServices s = PhotoMetadataServices::standard();
        s.library = [this]() -> platform::PhotoLibrary& { return library; };
        s.resolveRoot = [this](const TWRootChoice& c) { return resolve(c); };
        s.beforeEach = [this](int counter) {
            if (beforeEach)
                beforeEach(counter);
        };
        const auto finished = finishedScans;
        // The count goes up only after the job has returned. A test that sees it rise therefore
        // knows that the scan has already posted whatever it was going to post.
        s.runScan = [finished](std::function<void()> job) {
            platform::runDetached([finished, job] {
                job();
                ++*finished;
            });
        };
        vm = std::make_unique<PhotoMetadataVM>(s);
        vm->setRootChoice(TWRootChoice::photosLibrary());
        return *vm;
    }
    // True as soon as the stage is something other than scanning, so it says that a scan is over,
    // not that it found anything. The visible list may still be on its way by then.
    bool settled() {
        return pumpUntil([&] { return vm->stage() != Stage::scanning; });
    }
    // A page made, pointed at a folder and scanned to its end; none if the
    // scan never ended.
    PhotoMetadataVM* scannedFolder(const QString& folder) {
        PhotoMetadataVM& made = make();
        made.setRootChoice(TWRootChoice::folder(folder));
        made.startScan();
        return settled() ? &made : nullptr;
    }
};

// The id is the folder and the name joined, or the name alone: "c.jpg" in "/home/Reise" becomes
// "/home/Reise/c.jpg". Location and date flags are set whether or not a date is passed.
PhotoMetaItem item(const QString& name, std::optional<QDateTime> date = std::nullopt,
                   std::optional<QString> dir = std::nullopt, bool asset = false) {
    PhotoMetaItem i;
    i.id = (dir ? *dir + QLatin1Char('/') : QString()) + name;
    i.ref = asset ? PhotoMetaRef::asset(i.id) : PhotoMetaRef::file(i.id.toUtf8());
    i.name = name;
    i.dirPath = dir;
    i.dateTaken = date;
    i.flags = MetadataFlags{MetadataFlags::location, MetadataFlags::dateTaken};
    i.locationText = QStringLiteral("Location");
    i.deviceText = QStringLiteral("Tarn One");
    return i;
}

QDateTime day(int d) { return QDateTime(QDate(2025, 3, d), QTime(12, 0), QTimeZone::utc()); }

QStringList names(const std::vector<PhotoMetaItem>& list) {
    QStringList out;
    for (const auto& i : list)
        out << i.name;
    return out;
}

}  // namespace

// Works on the plain function behind the visible list, with one input changed step by step, so
// each check builds on the settings left by the one before.
TEST(PhotoMetadataVM, VisibleListFiltersSearchesAndSorts) {
    VisibleInput in;
    in.items = {item(QStringLiteral("Été.jpg"), day(3)), item(QStringLiteral("b.jpg"), std::nullopt),
                item(QStringLiteral("c.jpg"), day(5), QStringLiteral("/home/Reise")),
                item(QStringLiteral("d.jpg"), day(5)), item(QStringLiteral("x.jpg"), day(1))};
    // Descending by date: no date is the oldest, equal dates keep scan order.
    EXPECT_EQ(names(computeVisibleItems(in)),
              (QStringList{"c.jpg", "d.jpg", "Été.jpg", "x.jpg", "b.jpg"}));
    // Not simply the list above reversed: c.jpg and d.jpg share a date and keep their scan order
    // in both directions, so the sort has to be stable.
    in.ascending = true;
    EXPECT_EQ(names(computeVisibleItems(in)),
              (QStringList{"b.jpg", "x.jpg", "Été.jpg", "c.jpg", "d.jpg"}));
    // "e" finds the accented capital in a name and an e in a folder path.
    in.query = QStringLiteral(" e ");
    // The blanks round the query are trimmed. c.jpg matches through its folder "/home/Reise", and
    // as the order is still ascending, 3 March comes before 5 March.
    EXPECT_EQ(names(computeVisibleItems(in)), (QStringList{"Été.jpg", "c.jpg"}));
    // A query of blanks only filters nothing.
    in.query = QStringLiteral("   ");
    EXPECT_EQ(computeVisibleItems(in).size(), 5u);
    // Size: absent counts as 0.
    in.sortKey = SortKey::size;
    in.ascending = false;
    // The only item with a size; the others count as 0, so it leads in descending order.
    in.items[1].sizeBytes = 10;
    EXPECT_EQ(computeVisibleItems(in).front().name, QStringLiteral("b.jpg"));
    in.left = PhotoMetaLeftNode::cleaned;
    EXPECT_TRUE(computeVisibleItems(in).empty());
    // An empty set of cleaned ids admitted nothing; with one id in it, just that item passes.
    in.cleanedIDs = {in.items[4].id};
    EXPECT_EQ(names(computeVisibleItems(in)), QStringList{"x.jpg"});
}

TEST(PhotoMetadataVM, LibraryScanStatesAndProgressSteps) {
    // The two counts lie on either side of the first status text: 59 assets give none, 60 give
    // "(60/60)". The counter includes the skipped asset, as 60 assets leave 59 items.
    for (int count : {59, 60}) {
        SCOPED_TRACE(count);
        Fixture f;
        f.library.assets = MemoryLibrary::located(count);
        f.library.assets[0].creationDate.reset();  // location only: still listed
        f.library.assets[1].creationDate.reset();
        f.library.assets[1].location.reset();  // neither: skipped
        PhotoMetadataVM& vm = f.make();
        QStringList statuses;
        // Connected before the scan starts, so that no status text is missed.
        QObject::connect(&vm, &PhotoMetadataVM::progressChanged, [&] {
            if (!vm.currentPath().isEmpty())
                statuses << vm.currentPath();
        });
        EXPECT_EQ(vm.stage(), Stage::landing);
        vm.startScan();
        EXPECT_EQ(vm.stage(), Stage::scanning);
        vm.startScan();  // again while scanning: nothing
        ASSERT_TRUE(f.settled());
        EXPECT_EQ(vm.stage(), Stage::results);
        EXPECT_EQ(vm.progress(), 1.0);
        EXPECT_EQ(vm.items().size(), size_t(count - 1));
        EXPECT_EQ(vm.items()[0].flags, MetadataFlags{MetadataFlags::location});
        EXPECT_EQ(statuses, count == 60 ? QStringList{QStringLiteral("Photos\u2026 (60/60)")} : QStringList{});
        // Results are published before the visible list has caught up, hence the second wait.
        ASSERT_TRUE(pumpUntil([&] { return vm.visibleItems().size() == vm.items().size(); }));
    }
}

// Two ways to end without items. Denied access is found out during the scan, so the test waits for
// it; a missing or unusable root ends inside startScan() itself, so the loop checks the stage at
// once.
TEST(PhotoMetadataVM, DeniedAccessOrNoRootEndsEmpty) {
    Fixture f;
    f.library.answer = platform::PhotoAuthorization::denied;
    f.library.assets = MemoryLibrary::located(3);
    PhotoMetadataVM& vm = f.make();
    vm.startScan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_EQ(vm.progress(), 1.0);
    EXPECT_TRUE(vm.items().empty());

    for (auto choice : {std::optional<TWRootChoice>(), std::optional(TWRootChoice::folder(QString())),
                        std::optional(TWRootChoice::chooseFolderPlaceholder())}) {
        // Back to landing each time, or the empty stage left by the round before would satisfy the
        // check even if startScan() did nothing.
        vm.setStage(Stage::landing);
        vm.setRootChoice(choice);
        vm.startScan();
        EXPECT_EQ(vm.stage(), Stage::empty);
        EXPECT_EQ(vm.progress(), 1.0);
    }
}

// The page starts on the Photos library only where there is one; else on
// the home, where a scan finds the person's pictures.
TEST(PhotoMetadataVM, StartsOnTheHomeWhereNoPhotosLibraryExists) {
    tw::test::FixtureTree tree;
    const tw::test::ScopedRoots roots(tree.folder(QStringLiteral("home/ann")));
    // A new model is made for each check, because the starting root is chosen on construction. The
    // folder created in between is empty: its presence is enough.
    EXPECT_EQ(PhotoMetadataVM().rootChoice(), TWRootChoice::home());
    tree.folder(QStringLiteral("home/ann/Pictures/Photos Library.photoslibrary"));
    EXPECT_EQ(PhotoMetadataVM().rootChoice(), TWRootChoice::photosLibrary());
}

// A photo another program still writes (a download, an import) is marked
// as the scan lists it and is never ticked, alone or with the rest.
TEST(PhotoMetadataVM, APhotoStillBeingWrittenIsMarkedAndNeverTicked) {
    tw::test::FixtureTree tree;
    tree.file(QStringLiteral("Reise/Strand ä.jpg"), jpegWithMetadata({}));
    const QString held = tree.file(QStringLiteral("Reise/Laden é.jpg"), jpegWithMetadata({}));
    // Keeps the file open for as long as this object lives, so it has to stay in scope until the
    // scan has looked at the file.
    const tw::test::HeldOpen writer(QFile::encodeName(held));
    ASSERT_TRUE(writer.holding());
    Fixture f;
    PhotoMetadataVM* scanned = f.scannedFolder(tree.root());
    ASSERT_TRUE(scanned);
    PhotoMetadataVM& vm = *scanned;
    ASSERT_EQ(vm.items().size(), 2u);
    QSet<QString> all;
    QString heldID;
    for (const PhotoMetaItem& item : vm.items()) {
        all.insert(item.id);
        const bool isHeld = item.name == QStringLiteral("Laden é.jpg");
        if (isHeld)
            heldID = item.id;
        EXPECT_EQ(item.inUse, isHeld ? platform::FilesInUse::Use::writing : platform::FilesInUse::Use::none);
    }
    // Tried in both ways a tick can be set: singly, and as part of a whole set, where the held
    // item is left out and the others are kept.
    vm.setSelected(heldID, true);
    EXPECT_FALSE(vm.isSelected(heldID));
    vm.setSelectedIDs(all);
    EXPECT_EQ(vm.selectedIDs(), QSet<QString>(all).subtract({heldID}));
}

TEST(PhotoMetadataVM, FolderScanListsMediaWithMetadataOnly) {
    tw::test::FixtureTree tree;
    ImageMeta full;
    ImageMeta authorOnly;
    authorOnly.gps = authorOnly.exif = authorOnly.xmp = false;
    // Only this file and top.jpg are expected in the results. The others are passed over: a hidden
    // file, one inside an app bundle, one inside a Photos library, one without metadata to list
    // and one that is not media.
    tree.file(QStringLiteral("Reise ü/Paris Ω.jpg"), jpegWithMetadata(full));
    tree.file(QStringLiteral("top.jpg"), jpegWithMetadata(full));
    tree.file(QStringLiteral(".hidden.jpg"), jpegWithMetadata(full));
    tree.file(QStringLiteral("Foto.app/inside.jpg"), jpegWithMetadata(full));
    tree.file(QStringLiteral("Pictures/Photos Library.photoslibrary/originals/a.jpg"), jpegWithMetadata(full));
    tree.file(QStringLiteral("plain.jpg"), QByteArray::fromBase64(
        "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHSEfHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5"
        "PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q=="));
    tree.file(QStringLiteral("notes.txt"), "Ω text");
    // Opening a pipe for reading blocks until someone writes to it. A scan that judged by the name
    // alone and opened this one would hang, and the wait for its end would fail.
    tree.fifo(QStringLiteral("pipe.jpg"));

    Fixture f;
    PhotoMetadataVM* scanned = f.scannedFolder(tree.root());
    ASSERT_TRUE(scanned);
    PhotoMetadataVM& vm = *scanned;
    ASSERT_EQ(vm.stage(), Stage::results);
    // Sorted first, because the order in which a folder is walked is not part of what is checked.
    QStringList found = names(vm.items());
    found.sort();
    EXPECT_EQ(found, (QStringList{"Paris Ω.jpg", "top.jpg"}));
    for (const auto& i : vm.items())
        if (i.name == QStringLiteral("Paris Ω.jpg"))
            EXPECT_EQ(i.dirPath, tree.path(QStringLiteral("Reise ü")));

    // A second scan on the same model, which still holds results: a folder without media has to
    // bring it to the empty stage.
    tw::test::FixtureTree documents;
    documents.file(QStringLiteral("a.txt"), "x");
    vm.setRootChoice(TWRootChoice::folder(documents.root()));
    vm.startScan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(vm.stage(), Stage::empty);
}

// Holds a first scan at its first item, resets the model, and lets a second scan finish before the
// first is released. The first must then change nothing. The second half checks which settings
// survive reset() and startOver().
TEST(PhotoMetadataVM, AResetScanPublishesNothing) {
    Fixture f;
    f.library.assets = MemoryLibrary::located(5);
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> first{true};
    f.beforeEach = [gate, &first](int counter) {
        // Only the first scan to reach counter 0 takes the flag and waits. The second finds it
        // already false and runs through, which is what lets both be alive at once.
        if (counter == 0 && first.exchange(false))
            gate->wait();
    };
    PhotoMetadataVM& vm = f.make();
    vm.setQuery(QStringLiteral("kept"));
    vm.startScan();
    ASSERT_TRUE(pumpUntil([&] { return gate->reached(); }));
    vm.reset();
    EXPECT_EQ(vm.stage(), Stage::landing);
    // A new scan runs while the old one is still held.
    vm.startScan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(vm.items().size(), 5u);
    // The spies are set up only after the second scan has settled, so what they count can come
    // only from after that point.
    QSignalSpy items(&vm, &PhotoMetadataVM::itemsChanged);
    QSignalSpy stage(&vm, &PhotoMetadataVM::stageChanged);
    gate->open();
    // The old scan ends on its thread; whatever it posted has run by the next turn.
    ASSERT_TRUE(pumpUntil([&] { return f.finishedScans->load() == 2; }));
    // Both jobs have returned, so anything the old scan sent is already queued. Delivering it now
    // gives a stale result its chance to show before the counts are checked.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(items.count(), 0);
    EXPECT_EQ(stage.count(), 0);
    EXPECT_EQ(vm.stage(), Stage::results);

    // reset() keeps the list settings; startOver() restores them; both keep cleanedIDs.
    vm.setSortKey(SortKey::name);
    vm.setLeftSelection(PhotoMetaLeftNode::videos);
    vm.setQuery(QStringLiteral("q"));
    // Puts one id into the cleaned set, which has to survive both calls below.
    vm.markRemoved({vm.items()[0].id}, true);
    vm.reset();
    EXPECT_EQ(vm.sortKey(), SortKey::name);
    EXPECT_EQ(vm.query(), QStringLiteral("q"));
    EXPECT_EQ(vm.cleanedIDs().size(), 1);
    // Goes further than reset(): the sort returns to date descending, the left selection to all
    // and the query to empty.
    vm.startOver();
    EXPECT_EQ(vm.sortKey(), SortKey::date);
    EXPECT_FALSE(vm.isAscending());
    EXPECT_EQ(vm.leftSelection(), PhotoMetaLeftNode::all);
    EXPECT_TRUE(vm.query().isEmpty());
    EXPECT_EQ(vm.cleanedIDs().size(), 1);
}

TEST(PhotoMetadataVM, MarkRemovedAndPresentedItem) {
    Fixture f;
    PhotoMetadataVM& vm = f.make();
    // Items arrive as a scan would leave them.
    f.library.assets = MemoryLibrary::located(3);
    vm.startScan();
    ASSERT_TRUE(f.settled());
    ASSERT_TRUE(pumpUntil([&] { return vm.visibleItems().size() == 3; }));
    const QString a = vm.items()[0].id, b = vm.items()[1].id;
    vm.setSelectedIDs({a, b});

    QSignalSpy rebuilt(&vm, &PhotoMetadataVM::visibleItemsChanged);
    // An empty set changes nothing at all: the list isn't rebuilt and the ticks stay, although the
    // flag asks for cleaning in place.
    vm.markRemoved({}, true);
    EXPECT_EQ(rebuilt.count(), 0);
    EXPECT_EQ(vm.selectedIDs().size(), 2);

    vm.markRemoved({b}, false);  // copies: only unchecked
    EXPECT_EQ(vm.selectedIDs(), QSet<QString>{a});
    EXPECT_TRUE(vm.cleanedIDs().isEmpty());
    // The original still has its metadata after a copy run, so its texts stay in the list.
    EXPECT_TRUE(vm.items()[1].locationText.has_value());

    // Presented just before the other item is cleaned. That moves the left selection to cleaned,
    // where only the first item is visible, so the presented one has no place in the list any
    // more.
    vm.setPresentedID(b);
    vm.markRemoved({a}, true);
    EXPECT_EQ(vm.leftSelection(), PhotoMetaLeftNode::cleaned);
    // A Photos item keeps its capture date only.
    EXPECT_EQ(vm.items()[0].flags, MetadataFlags{MetadataFlags::dateTaken});
    EXPECT_FALSE(vm.items()[0].locationText || vm.items()[0].deviceText || vm.items()[0].locationCoord);
    ASSERT_TRUE(pumpUntil([&] { return vm.visibleItems().size() == 1; }));
    // The rebuild dropped the presented item.
    EXPECT_FALSE(vm.presentedID());

    // A file cleaned in place loses its date too.
    const PhotoMetaItem file = cleanedCopyOf(item(QStringLiteral("f.jpg"), day(1), QStringLiteral("/d")));
    // The helper had given this item location and date flags; both are gone.
    EXPECT_TRUE(file.flags.isEmpty());
    EXPECT_FALSE(file.dateTaken);
}

// The second call comes while the first read is still under way and must join it instead of
// starting another: one task, one library read. A file item starts none. The asset's id is not in
// the library, so this also shows that a read which finds nothing ends its task.
TEST(PhotoMetadataVM, AssetDetailsAreReadOnceAtATime) {
    Fixture f;
    f.library.assets = MemoryLibrary::located(1);
    PhotoMetadataVM& vm = f.make();
    const PhotoMetaItem asset = item(QStringLiteral("IMG.JPG"), day(1), std::nullopt, true);
    vm.ensureAssetDetails(asset);
    vm.ensureAssetDetails(asset);
    EXPECT_EQ(vm.detailTasks().size(), 1);
    vm.ensureAssetDetails(item(QStringLiteral("file.jpg"), day(1), QStringLiteral("/d")));
    EXPECT_EQ(vm.detailTasks().size(), 1);
    ASSERT_TRUE(pumpUntil([&] { return vm.detailTasks().isEmpty(); }));
    EXPECT_EQ(f.library.detailReads.load(), 1);
}

// The Privacy hub stops a tool whose card it hides unless it shows results.
TEST(PhotoMetadataVM, HiddenCardStopsAScan) {
    Fixture f;
    f.library.assets = MemoryLibrary::located(2);
    auto gate = std::make_shared<Gate>();
    // Holds the scan at its first item. Once opened, the gate lets the later ones pass.
    f.beforeEach = [gate](int) { gate->wait(); };
    PhotoMetadataVM& vm = f.make();
    // Reached through the interface, so the test uses just what a caller that doesn't know the
    // model's type can use.
    FileToolControl& control = vm;
    vm.startScan();
    EXPECT_EQ(control.fileToolStage(), FileToolStage::scanning);
    ASSERT_TRUE(pumpUntil([&] { return gate->reached(); }));
    control.stopForHiddenCard();
    EXPECT_EQ(control.fileToolStage(), FileToolStage::landing);
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return f.finishedScans->load() == 1; }));
    // Delivers what the released scan may have posted, so that the stage and items are checked
    // after it and not before.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_TRUE(vm.items().empty());
}

// A clean killed at its last step leaves its cleaned copy beside the photo
// under our hidden name. The next scan of the folder, a minute on (on the
// clock), removes it, and nothing else: the photo stays as it was, and so
// does a file of someone else's with a name like ours. A scan within the
// minute leaves it (a clean still running is never disturbed).
TEST(PhotoMetadataVM, AScanRemovesWhatAKilledCleanLeft) {
    // This test body runs in two processes. The copy started below takes this branch, stops in the
    // middle of a clean and returns without running the checks; the parent skips it and does the
    // rest.
    if (tw::test::inNewProcess()) {
        // The clean to be killed: it says when its copy is written, then
        // waits for what never comes.
        detail::setBeforeReplaceHookForTesting([](const QByteArray&) {
            std::fputs("written\n", stdout);
            // Output to a pipe is buffered, so without the flush the parent would wait for a word
            // that never leaves this process.
            std::fflush(stdout);
            char word = 0;
            // The loop ends at end of input, so the child does not hang for good if the parent
            // goes away and its end of the pipe closes.
            while (::read(STDIN_FILENO, &word, 1) != 0) {
            }
        });
        ImageMetadataStripper::stripImageMetadataInPlace(qgetenv("TW_TEST_PHOTO_TO_CLEAN"));
        return;
    }
    tw::test::FixtureTree tree;
    const QString folder = tree.folder(QStringLiteral("Urlaub \u00e9"));
    const QByteArray original = jpegWithMetadata({});
    const QString photo = tree.file(QStringLiteral("Urlaub \u00e9/Strand.jpg"), original);
    // Begins like the hidden names the clean uses, but belongs to someone else, so a sweep that
    // went by that beginning alone would delete it.
    const QString lookalike = tree.file(QStringLiteral("Urlaub \u00e9/.Tarnwick_tmp_notes.txt"), "mine");

    QProcess clean;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TW_TEST_NEW_PROCESS"), QStringLiteral("1"));
    env.insert(QStringLiteral("TW_TEST_PHOTO_TO_CLEAN"), photo);
    clean.setProcessEnvironment(env);
    // Starts this same test program again, filtered to this one test; the filter has to follow if
    // the test is renamed.
    clean.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PhotoMetadataVM.AScanRemovesWhatAKilledCleanLeft")});
    QByteArray said;
    // Output can arrive in pieces and the test runner prints lines of its own first, so it is
    // gathered until the word turns up. Each wait is limited to two minutes.
    while (!said.contains("written\n") && clean.waitForReadyRead(120000))
        said += clean.readAllStandardOutput();
    ASSERT_TRUE(said.contains("written\n")) << said.constData();
    // On Unix this is SIGKILL, which the child can't catch, so it gets no chance to tidy up its
    // hidden copy.
    clean.kill();
    clean.waitForFinished();
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // The photo, the lookalike and the copy left behind.
    ASSERT_EQ(left.size(), 3) << left.join(QLatin1Char(' ')).toStdString();

    Fixture f;
    PhotoMetadataVM* scanned = f.scannedFolder(tree.root());
    ASSERT_TRUE(scanned);
    PhotoMetadataVM& vm = *scanned;
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3) << "removed within the minute";

    // Moves the model's clock to twice the waiting time ahead instead of letting the test sleep.
    platform::TestClock later(QDateTime::currentDateTimeUtc().addSecs(2 * platform::FilesInUse::kUnseenWriterSeconds));
    platform::Clock::setCurrent(&later);
    vm.startScan();
    // The result is kept and the clock put back before the assertion. ASSERT_TRUE returns on
    // failure, and the global clock would then still point at a local object that is gone.
    const bool settled = f.settled();
    platform::Clock::setCurrent(nullptr);
    ASSERT_TRUE(settled);
    left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    // In sorted order the leading dot comes before the letter. The leftover is the one name
    // missing.
    EXPECT_EQ(left, (QStringList{QStringLiteral(".Tarnwick_tmp_notes.txt"), QStringLiteral("Strand.jpg")}));
    EXPECT_EQ(readFile(photo), original);
    EXPECT_EQ(readFile(lookalike), QByteArray("mine"));
    EXPECT_EQ(names(vm.items()), QStringList{QStringLiteral("Strand.jpg")});
}

// A film saved as ".jpg" and a photo saved as ".mp4" (as downloads often
// are) are listed and cleaned as what their bytes say, as copies and in
// place, each keeping its kind and its name.
TEST(PhotoMetadataVM, AFilmAndAPhotoNamedAsTheOtherAreCleanedAsWhatTheyAre) {
    tw::test::FixtureTree tree;
    MovieSpec spec;
    spec.mp4 = true;
    const QString film = tree.file(QStringLiteral("Urlaub ü.jpg"), movie(spec));
    const QString photo = tree.file(QStringLiteral("Foto ü.mp4"), jpegWithMetadata(ImageMeta{}));
    const QByteArray copies = QFile::encodeName(tree.folder(QStringLiteral("Kopien")));
    // The answer is optional, so the comparisons with optional(true) and optional(false) also fail
    // if the kind can't be told.
    auto isFilm = [](const QString& path) { return ImageMetadataStripper::isFilmByContent(QFile::encodeName(path)); };
    ASSERT_EQ(isFilm(film), std::optional(true));
    ASSERT_EQ(isFilm(photo), std::optional(false));

    Fixture f;
    PhotoMetadataVM* scanned = f.scannedFolder(tree.root());
    ASSERT_TRUE(scanned);
    PhotoMetadataVM& vm = *scanned;
    ASSERT_EQ(vm.items().size(), 2u);
    // Copies come first, because the pass in place takes the metadata out of the originals. Both
    // passes use the items of the one scan made above.
    for (const bool inPlace : {false, true}) {
        for (const PhotoMetaItem& i : vm.items()) {
            // Looks the wrong way round but is meant: the film is the file that ends in ".jpg".
            EXPECT_EQ(i.isVideo, i.name.endsWith(QStringLiteral(".jpg"))) << i.name.toStdString();
            // A run in place needs no copies folder, so none is passed.
            const RemovalParameters run{false, !inPlace, false, inPlace ? std::nullopt : std::optional(copies)};
            EXPECT_EQ(processRemovalItem(i, run, f.library), std::nullopt) << i.name.toStdString() << inPlace;
        }
    }
    // Each copy is what its original is; each original, cleaned in place,
    // is still what it was, under its name, with nothing left to list.
    const QFileInfoList made = QDir(QFile::decodeName(copies)).entryInfoList(QDir::Files);
    ASSERT_EQ(made.size(), 2);
    for (const QFileInfo& copy : made)
        EXPECT_EQ(isFilm(copy.filePath()), std::optional(copy.fileName().startsWith(QStringLiteral("Urlaub"))))
            << copy.fileName().toStdString();
    EXPECT_EQ(isFilm(film), std::optional(true));
    EXPECT_EQ(isFilm(photo), std::optional(false));
    // The copies folder lies under the scanned root. Removing it first means that the empty result
    // below speaks for the two originals alone.
    ASSERT_TRUE(QDir(QFile::decodeName(copies)).removeRecursively());
    vm.startScan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(vm.stage(), Stage::empty) << names(vm.items()).join(QLatin1Char(',')).toStdString();
}
