/*
 * Runs the metadata removal flow against a scanned model and checks its progress, its cancelling,
 * what Done does afterwards, the confirmation text and the work done per item. Most tests scan an
 * in-memory library, tick the results and pass the model plus recording stub services to a
 * MetadataRemovalFlow. A run begins with startRemove() or confirm(), is pumped on the event loop
 * until its progress object reports done, and is closed with finishRemoval(), which then acts on
 * the model or opens the copies folder. The dispatch test goes round the flow and calls
 * processRemovalItem directly on real files in a temporary tree.
 */
#include "MediaFixtures.h"
#include "PhotoMetaTestSupport.h"

#include "features/photometadata/MediaMetadataReader.h"
#include "features/photometadata/MetadataRemoval.h"
#include "features/photometadata/PhotoMetadataVM.h"
#include "platform/DetachedJobs.h"
#include "tests/common/TestSupport.h"

#include <QDir>

using namespace photometa;
using namespace phototest;
using tw::test::pumpUntil;
using State = MetadataRemovalProgressVM::StateKind;

namespace {

// A model holding a scan's results over a library of `count` assets.
struct Scanned {
    // Declared before the model so that it is destroyed after it: the service lambda below hands
    // out a reference to this member. The lambda captures this, so the object has to stay where it
    // was built.
    MemoryLibrary library;
    std::unique_ptr<PhotoMetadataVM> vm;

    // The scan runs over the Photos library whatever root is passed, and the root is switched only
    // afterwards. A test that passes a folder therefore gets asset items under a folder root,
    // which is what lets it take the in-place path without any files on disk.
    explicit Scanned(int count, std::optional<TWRootChoice> root = TWRootChoice::photosLibrary()) {
        library.assets = MemoryLibrary::located(count);
        PhotoMetadataServices s = PhotoMetadataServices::standard();
        s.library = [this]() -> platform::PhotoLibrary& { return library; };
        vm = std::make_unique<PhotoMetadataVM>(s);
        vm->setRootChoice(TWRootChoice::photosLibrary());
        vm->startScan();
        // EXPECT and not ASSERT, because ASSERT expands to a return with a value, which a
        // constructor can't have. A scan that never ends is reported as a failure and the
        // construction goes on.
        EXPECT_TRUE(pumpUntil([&] { return vm->stage() != PhotoMetadataVM::Stage::scanning; }));
        vm->setRootChoice(root);
        // Ticking comes last, after both the scan and the change of root, so the selection is made
        // on the state the flow will see.
        QSet<QString> all;
        for (const auto& i : vm->items())
            all.insert(i.id);
        vm->setSelectedIDs(all);
    }
};

// Stub services that note what a run asks of them. The lambdas capture this, so a Recorder has to
// outlive the flow using it; the tests get that by declaring it first. The items are processed on
// a detached job, so the tests read the processed list only after runDone() has returned.
struct Recorder {
    QStringList processed;
    QList<QByteArray> opened;
    int sounds = 0;
    // Id of the single item that should fail. It has to be set before the run starts, since the
    // worker reads it without a lock.
    QString failFor;

    MetadataRemovalFlow::Services services() {
        MetadataRemovalFlow::Services s;
        // The folder need not exist: the stub for processItem writes nothing, and the path is only
        // handed on to openFolder, where a test can compare it.
        s.outputFolder = [] { return std::optional<QByteArray>("/nonexistent/Tarnwick Cleaned"); };
        s.runTask = [](std::function<void()> job) { platform::runDetached(std::move(job)); };
        // The return value is the failure reason; nullopt means the item succeeded. The id is
        // noted before the failure check, so failed items count as processed too.
        s.processItem = [this](const PhotoMetaItem& item, const RemovalParameters&) -> std::optional<QString> {
            processed << item.id;  // one item at a time: the run is sequential
            if (item.id == failFor)
                return QStringLiteral("Cannot read image.");
            return std::nullopt;
        };
        s.openFolder = [this](const QByteArray& f) { opened << f; };
        s.playFinishedSound = [this] { ++sounds; };
        return s;
    }
};

// The null check covers a flow without a progress object, as before a start or after
// finishRemoval(). The result is false if the pump gives up first, so callers wrap it in
// ASSERT_TRUE before they read the summary.
bool runDone(MetadataRemovalFlow& flow) {
    return pumpUntil([&] { return flow.progressVM() && flow.progressVM()->state().kind == State::done; });
}

}  // namespace

// Four items with the last one failing. Progress moves by a quarter for each item, failed or not,
// so it reaches 1.0 although the summary has three successes and one failure.
TEST(MetadataRemoval, ProgressStepsAndSummary) {
    Scanned s(4, TWRootChoice::folder(QStringLiteral("/tmp")));
    Recorder r;
    r.failFor = s.vm->items()[3].id;
    MetadataRemovalFlow flow(s.vm.get(), r.services());
    // The second argument chooses copies; false makes this a run in place.
    flow.startRemove(false, false);
    ASSERT_TRUE(flow.progressVM());
    QList<double> steps;
    QStringList details;
    // Connected before the loop is first pumped, because the expected steps begin at 0. The signal
    // also fires when progress or detail has not moved, so a value equal to the last one noted is
    // dropped.
    QObject::connect(flow.progressVM(), &MetadataRemovalProgressVM::changed, [&] {
        const auto* p = flow.progressVM();
        if (steps.isEmpty() || steps.last() != p->progress())
            steps << p->progress();
        if (!p->detail().isEmpty() && (details.isEmpty() || details.last() != p->detail()))
            details << p->detail();
    });
    ASSERT_TRUE(runDone(flow));
    // Comparing doubles exactly is fine here: quarters have an exact binary form.
    EXPECT_EQ(steps, (QList<double>{0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(details.first(), s.vm->items()[0].name);
    EXPECT_EQ(details.last(), QStringLiteral("Finished"));
    const auto* p = flow.progressVM();
    EXPECT_EQ(p->successCount(), 3);
    ASSERT_EQ(p->failedItems().size(), 1u);
    EXPECT_EQ(p->failedItems()[0].reason, QStringLiteral("Cannot read image."));
    // The root is a folder in this test, but the item came from the library scan and has no folder
    // path, so the record names the library instead.
    EXPECT_EQ(p->failedItems()[0].path, QStringLiteral("Photos Library"));
    EXPECT_EQ(p->removedIDs().size(), 3);
    EXPECT_EQ(p->title(), QStringLiteral("Removing metadata\u2026"));
    EXPECT_EQ(r.sounds, 1);
    EXPECT_EQ(r.processed, (QStringList{s.vm->items()[0].id, s.vm->items()[1].id, s.vm->items()[2].id,
                                        s.vm->items()[3].id}));

    // Done after a run in place marks the removed items cleaned and opens nothing.
    flow.finishRemoval(flow.progressVM());
    // The flow has let go of its progress object, so p is not read past this point.
    EXPECT_FALSE(flow.progressVM());
    // Three of four: the failed item is not marked.
    EXPECT_EQ(s.vm->cleanedIDs().size(), 3);
    EXPECT_TRUE(r.opened.isEmpty());
}

// The selection is not empty but holds an id that matches no item. confirm() must see that nothing
// is left to process and create no progress object.
TEST(MetadataRemoval, NothingSelectedStartsNothing) {
    Scanned s(2);
    s.vm->setSelectedIDs({QStringLiteral("not an item")});
    Recorder r;
    MetadataRemovalFlow flow(s.vm.get(), r.services());
    flow.confirm();
    EXPECT_FALSE(flow.progressVM());
}

// The worker is held inside the third item while the test cancels. Cancelling does not break off
// the item in hand: it is finished and counted, and items four and five are never begun, hence
// three processed and three successes.
TEST(MetadataRemoval, CancelAtTheThirdOfFiveItems) {
    Scanned s(5, TWRootChoice::folder(QStringLiteral("/tmp")));
    Recorder r;
    // Shared, so that the lambda held by the detached job keeps the gate alive even if a failed
    // assertion ends the test body early.
    auto gate = std::make_shared<Gate>();
    MetadataRemovalFlow::Services services = r.services();
    const QString third = s.vm->items()[2].id;
    // The wrapper waits before it calls the recorder's own function, so the third id is not noted
    // until the gate opens.
    auto inner = services.processItem;
    services.processItem = [inner, gate, third](const PhotoMetaItem& item, const RemovalParameters& p) {
        if (item.id == third)
            gate->wait();
        return inner(item, p);
    };
    MetadataRemovalFlow flow(s.vm.get(), services);
    flow.startRemove(false, true);
    ASSERT_TRUE(pumpUntil([&] { return gate->reached(); }));
    // The window still answers while an item is processed: Cancel works at once.
    flow.progressVM()->cancelHandler();
    EXPECT_EQ(flow.progressVM()->title(), QStringLiteral("Cancelling\u2026"));
    EXPECT_EQ(flow.progressVM()->detail(), QStringLiteral("Stopping\u2026"));
    // Still working, not done: the run ends only when the held item has been finished.
    EXPECT_EQ(flow.progressVM()->state().kind, State::working);
    gate->open();
    ASSERT_TRUE(runDone(flow));
    const auto* p = flow.progressVM();
    EXPECT_EQ(r.processed.size(), 3);
    EXPECT_EQ(p->successCount(), 3);
    EXPECT_EQ(p->title(), QStringLiteral("Cancelling\u2026"));
    EXPECT_EQ(p->detail(), QStringLiteral("Finished"));
    // A cancelled run also ends at 1.0, though two of its five items were never touched.
    EXPECT_EQ(p->progress(), 1.0);
    EXPECT_EQ(r.sounds, 1);
    // A copy run: Done opens the copies folder and marks nothing cleaned.
    flow.finishRemoval(flow.progressVM());
    EXPECT_EQ(r.opened, QList<QByteArray>{"/nonexistent/Tarnwick Cleaned"});
    EXPECT_TRUE(s.vm->cleanedIDs().isEmpty());
}

// The run's own copies flag decides what Done does, not the toggle at that time.
TEST(MetadataRemoval, DoneGoesByTheRunsCopiesFlag) {
    {
        // A Photos library run writes copies even with the toggle off.
        Scanned s(2);
        Recorder r;
        MetadataRemovalFlow flow(s.vm.get(), r.services());
        flow.createCopies = false;
        flow.reencodeVideos = true;
        flow.confirm();
        ASSERT_TRUE(runDone(flow));
        // The toggle was off, yet the run reports copies, because the root is the Photos library.
        EXPECT_TRUE(flow.progressVM()->createsCopies());
        flow.finishRemoval(flow.progressVM());
        EXPECT_EQ(r.opened.size(), 1);
        EXPECT_TRUE(s.vm->cleanedIDs().isEmpty());
    }
    {
        // A folder run with copies, the toggle switched off while it ran.
        Scanned s(2, TWRootChoice::folder(QStringLiteral("/tmp")));
        Recorder r;
        MetadataRemovalFlow flow(s.vm.get(), r.services());
        flow.confirm();
        ASSERT_TRUE(runDone(flow));
        // Changed after the run and before Done, so a finishRemoval() that read the toggle would
        // mark items as cleaned and open nothing.
        flow.createCopies = false;
        flow.finishRemoval(flow.progressVM());
        EXPECT_EQ(r.opened.size(), 1);
        EXPECT_TRUE(s.vm->cleanedIDs().isEmpty());
    }
    {
        // Every item failed: Done opens nothing and marks nothing.
        Scanned s(1, TWRootChoice::folder(QStringLiteral("/tmp")));
        Recorder r;
        r.failFor = s.vm->items()[0].id;
        MetadataRemovalFlow flow(s.vm.get(), r.services());
        flow.confirm();
        ASSERT_TRUE(runDone(flow));
        flow.finishRemoval(flow.progressVM());
        EXPECT_TRUE(r.opened.isEmpty());
        // The failed item stays ticked.
        EXPECT_EQ(s.vm->selectedIDs().size(), 1);
    }
}

// The first argument says whether the root is the Photos library, the second is the copies toggle.
// The four combinations give three texts, as the toggle makes no difference for the library.
TEST(MetadataRemoval, WarningOfTheConfirmation) {
    const QString photos = QStringLiteral(
        "Cleaned copies will be created in your Downloads folder. Photos Library will not be modified.");
    EXPECT_EQ(removalWarning(true, true), photos);
    EXPECT_EQ(removalWarning(true, false), photos);  // the run writes copies whatever the toggle
    EXPECT_EQ(removalWarning(false, true),
              QStringLiteral("Cleaned copies will be created in your Downloads folder. Original files will not be "
                             "modified."));
    EXPECT_EQ(removalWarning(false, false),
              QStringLiteral("Files will be replaced to remove metadata. Back up important files if needed."));
}

// The real dispatch on fixture files and a folder-backed library.
TEST(MetadataRemoval, DispatchCopiesAndRefusals) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder(QStringLiteral("home")));
    const QByteArray folder = QFile::encodeName(tree.folder(QStringLiteral("home/Downloads/Tarnwick Cleaned")));
    const QByteArray jpeg = jpegWithMetadata({});
    const QString source = tree.file(QStringLiteral("home/Bilder/Strand ä.jpg"), jpeg);
    // Takes the first name a copy would get, so the two copies made below have to become "(cleaned
    // 2)" and "(cleaned 3)".
    tree.file(QStringLiteral("home/Downloads/Tarnwick Cleaned/Strand ä (cleaned).jpg"), "taken");
    const auto reading = MediaMetadataReader::readImageFile(QFile::encodeName(source));
    ASSERT_TRUE(reading);
    const PhotoMetaItem file = PhotoMetaItem::fromImageFile(QFile::encodeName(source), *reading, 10);

    platform::FolderPhotoLibrary library(platform::FolderPhotoLibrary::defaultRoot());
    // The name on disk differs on purpose from the resource name given to addAsset. The copy is
    // expected as "IMG_7 (cleaned).JPG", so it is named after the resource.
    const QString still = tree.file(QStringLiteral("src/IMG_7.HEIC.jpg"), jpeg);
    platform::PhotoAsset a;
    a.localIdentifier = QStringLiteral("LIVE/L0/001");
    a.mediaType = platform::PhotoMediaType::image;
    a.isLivePhoto = true;
    a.location = platform::GeoCoordinate{1, 2};
    ASSERT_TRUE(library.addAsset(a, {{platform::PhotoResourceType::photo, QStringLiteral("IMG_7.JPG"), still, {}},
                                     {platform::PhotoResourceType::pairedVideo, QStringLiteral("IMG_7.MOV"),
                                      tree.file(QStringLiteral("src/IMG_7.MOV"), movie({})), {}}}));
    PhotoMetaItem live = PhotoMetaItem::fromAsset(a, QStringLiteral("IMG_7.JPG"));
    // Same kind as the live photo but with an id that was never added, so it passes as an asset
    // and fails at the lookup.
    PhotoMetaItem gone = live;
    gone.id = QStringLiteral("GONE/L0/001");
    gone.ref = PhotoMetaRef::asset(gone.id);

    // The first field tells a library run from a folder run, the second asks for copies and the
    // last is the copies folder. The first has to agree with the kind of item: a file item needs
    // false, an asset needs true.
    RemovalParameters folderRun{false, true, false, folder};
    RemovalParameters libraryRun{true, true, false, folder};

    // Copies never replace a file: the next free numbered name is taken.
    EXPECT_EQ(processRemovalItem(file, folderRun, library), std::nullopt);
    EXPECT_EQ(processRemovalItem(file, folderRun, library), std::nullopt);
    EXPECT_EQ(readFile(tree.path(QStringLiteral("home/Downloads/Tarnwick Cleaned/Strand ä (cleaned).jpg"))), "taken");
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Downloads/Tarnwick Cleaned/Strand ä (cleaned 2).jpg")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Downloads/Tarnwick Cleaned/Strand ä (cleaned 3).jpg")));
    EXPECT_EQ(readFile(source), jpeg);  // the source is not changed

    // Items of the wrong kind, a deleted asset, no copies folder.
    EXPECT_EQ(processRemovalItem(file, libraryRun, library), QStringLiteral("Unsupported item"));
    EXPECT_EQ(processRemovalItem(live, folderRun, library), QStringLiteral("Unsupported item"));
    EXPECT_EQ(processRemovalItem(gone, libraryRun, library), QStringLiteral("Cannot load Photos asset"));
    EXPECT_EQ(failureRecord(gone, QString()).path, QStringLiteral("Photos Library"));
    EXPECT_EQ(processRemovalItem(file, {false, true, false, std::nullopt}, library),
              QStringLiteral("Missing output folder"));

    // A live photo gives one still copy and no video.
    EXPECT_EQ(processRemovalItem(live, libraryRun, library), std::nullopt);
    QStringList copies = QDir(QFile::decodeName(folder)).entryList(QDir::Files);
    // Sorted by character code, so the expected order doesn't depend on the folder listing: the
    // space in "(cleaned 2)" comes before the bracket that closes "(cleaned)". The list is
    // compared whole, so a copied MOV would make the test fail.
    copies.sort();
    EXPECT_EQ(copies, (QStringList{"IMG_7 (cleaned).JPG", "Strand ä (cleaned 2).jpg", "Strand ä (cleaned 3).jpg",
                                   "Strand ä (cleaned).jpg"}));
    const auto cleaned = MediaMetadataReader::readImageFile(
        QFile::encodeName(tree.path(QStringLiteral("home/Downloads/Tarnwick Cleaned/IMG_7 (cleaned).JPG"))));
    ASSERT_TRUE(cleaned);
    // A stripped image still gives a reading; it just has neither coordinates nor a device.
    EXPECT_FALSE(cleaned->coord || cleaned->device);
}
