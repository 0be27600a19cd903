/*
 * Tests the model behind the mail attachments page without any widget: its stages, cancelling,
 * progress, sorting, search, selection, ignoring and removal. Files are really written to a
 * temporary home, while their dates and sizes come from tables that `add()` fills. The usual path
 * is `add()`, `make()`, `scan()`, and then `measureAll()` where sizes matter, because a scan
 * leaves them unknown. Walks run at once unless a test holds them back to look at the model in
 * mid-scan. Two tests pass the model's selection on to the deletion sheet's own model and check
 * what is left on disk.
 */
#include "features/cleanup/MailAttachmentsVM.h"

#include "deletion/ReviewSheet.h"

#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/features/cleanup/CleanupTestPrinters.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using tw::test::FixtureTree;
using Stage = MailAttachmentsVM::Stage;

// A home with Apple Mail and Thunderbird caches; dates come from a table.
class MailVMTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Defaults::setGroupSuiteForTesting(&group);
        apple = home.folder(QStringLiteral("Library/Mail/Downloads"));
        tb = home.folder(QStringLiteral("Library/Thunderbird/Profiles"));
    }
    // The model goes before the defaults are reset, and while the members its service lambdas
    // refer to are alive.
    void TearDown() override {
        vm.reset();
        platform::Defaults::resetForTesting();
    }

    // Writes the file and records its dates and size under the returned path. By default it is
    // modified 4 seconds after creation, which the walk accepts as an unedited copy. The two
    // tables have different keys, encoded bytes for dates and a `QString` for sizes, because the
    // services are called with those types.
    QString add(const QString& root, const QString& rel, qint64 bytes = 10, std::optional<qint64> modifiedMs = 5000,
                std::optional<qint64> createdMs = 1000) {
        const QString p = root + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(bytes, 'x'));
        dates.insert(QFile::encodeName(p), MailFileDates{createdMs, modifiedMs});
        sizes.insert(p, bytes);
        return p;
    }

    // The lambdas look things up when called, so files added and statuses set after `make()` still
    // count. A test that needs a different walk or date reader changes its own copy before
    // building the model.
    MailAttachmentsServices services() {
        MailAttachmentsServices s;
        s.homeFolder = [this] { return home.root(); };
        s.resolveRoots = [this](const QString&) { return status; };
        s.fileDates = [this](const QByteArray& p) { return dates.value(p, MailFileDates{0, 0}); };
        s.allocatedSize = [this](const QString& p) {
            // Counts real measurements, so a test can tell a fresh one from a cached size.
            ++measured;
            return sizes.value(p, 0);
        };
        s.runWalk = [](std::function<void()> w) { w(); };
        s.runSizing = [](std::function<void()> w) { w(); };
        s.playStartSound = [this] { ++sounds; };
        return s;
    }
    MailAttachmentsVM& make() {
        vm = std::make_unique<MailAttachmentsVM>(services());
        return *vm;
    }
    // Needs a model from `make()` first, and overwrites `status` with both folders.
    void scan() {
        status = MailRootStatus::ready({apple, tb});
        vm->requestScan();
        platform::MainThread::drain();
    }
    QStringList visibleNames() const {
        QStringList out;
        for (const AttachmentItem& i : vm->visibleItems())
            out << i.displayName;
        return out;
    }
    // Names must be unique in the test's data, since the first match wins. The reference points
    // into the model's list, so don't hold it across a scan or a removal.
    const AttachmentItem& item(const QString& name) const {
        for (const AttachmentItem& i : vm->items())
            if (i.displayName == name)
                return i;
        // A fatal assertion can't be used in a function that returns a value, so the failure is
        // recorded and the first item is returned. That in turn needs a list that isn't empty.
        ADD_FAILURE() << "no item " << name.toStdString();
        return vm->items().first();
    }
    // Asks for each size one by one; the drain lets the results reach the cache, which sorting and
    // totals read.
    void measureAll() {
        for (const AttachmentItem& i : vm->items())
            vm->ensureSize(i);
        platform::MainThread::drain();
    }

    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    FixtureTree home;
    QString apple, tb;
    QHash<QByteArray, MailFileDates> dates;
    QHash<QString, qint64> sizes;
    MailRootStatus status;
    int sounds = 0, measured = 0;
    std::unique_ptr<MailAttachmentsVM> vm;
};

TEST_F(MailVMTest, FolderStatesMoveTheStage) {
    auto& m = make();
    EXPECT_EQ(m.stage(), Stage::landing);
    EXPECT_EQ(m.rootStatus(), MailRootStatus::unknown());
    status = MailRootStatus::noneFound();
    m.requestScan();
    EXPECT_EQ(m.stage(), Stage::empty);

    add(apple, QStringLiteral("a.pdf"));
    scan();
    EXPECT_EQ(m.stage(), Stage::results);
    // The earlier request found no folders and played nothing, so only the real scan is counted.
    EXPECT_EQ(sounds, 1);
    // Access lost after a scan: back to the access card, results kept.
    status = MailRootStatus::needAuthorization();
    m.requestScan();
    EXPECT_EQ(m.stage(), Stage::landing);
    EXPECT_EQ(m.items().size(), 1);
    // An empty folder list leads straight to the empty stage, with no walk to wait for.
    m.startScan({});
    EXPECT_EQ(m.stage(), Stage::empty);
}

TEST_F(MailVMTest, OneScanAtATime) {
    add(apple, QStringLiteral("a.pdf"));
    MailAttachmentsServices s = services();
    std::function<void()> held;
    // Stores the walk instead of running it, which keeps the first scan open while the second
    // request comes in.
    s.runWalk = [&](std::function<void()> w) { held = std::move(w); };
    vm = std::make_unique<MailAttachmentsVM>(s);
    status = MailRootStatus::ready({apple});
    vm->requestScan();
    EXPECT_EQ(vm->stage(), Stage::scanning);
    // Takes the waiting walk out, so that a second one would show up in `held`.
    auto first = std::move(held);
    vm->requestScan();  // resolves and plays the cue again, starts nothing
    EXPECT_EQ(sounds, 2);
    EXPECT_FALSE(held);
    first();
    platform::MainThread::drain();
    EXPECT_EQ(vm->stage(), Stage::results);
}

TEST_F(MailVMTest, ACancelledWalkStopsAndItsResultsAreDropped) {
    add(apple, QStringLiteral("old.pdf"));
    MailAttachmentsServices s = services();
    // A list, because the cancelled walk and its successor have to wait side by side.
    QList<std::function<void()>> held;
    int filesRead = 0;
    s.runWalk = [&](std::function<void()> w) { held << std::move(w); };
    // The capture copies the old reader before the assignment replaces it; calling `s.fileDates`
    // from inside would make the lambda call itself.
    s.fileDates = [&, dates = s.fileDates](const QByteArray& p) {
        ++filesRead;
        return dates(p);
    };
    vm = std::make_unique<MailAttachmentsVM>(s);
    status = MailRootStatus::ready({apple});
    vm->requestScan();
    ASSERT_EQ(held.size(), 1);
    // Back while the folders are walked: the walk is told to stop, and the
    // next showing of the page scans again.
    vm->cancelScan();
    // Cancelling takes effect at once, although the walk itself has not run yet.
    EXPECT_EQ(vm->stage(), Stage::landing);
    add(apple, QStringLiteral("new.pdf"));
    vm->requestScan();
    ASSERT_EQ(held.size(), 2);
    held[0]();  // the old walk runs down late
    platform::MainThread::drain();
    // The old walk must notice the cancellation before it reads its first file. Its end must not
    // finish the new scan either, which is why the stage is still scanning.
    EXPECT_EQ(filesRead, 0);
    EXPECT_EQ(vm->stage(), Stage::scanning);
    EXPECT_TRUE(vm->items().isEmpty());
    EXPECT_EQ(vm->scannedCount(), 0);
    held[1]();
    platform::MainThread::drain();
    EXPECT_EQ(vm->stage(), Stage::results);
    // The second walk also sees the file added after the cancel. With no sizes measured, the order
    // falls back to the path.
    EXPECT_EQ(visibleNames(), (QStringList{"new.pdf", "old.pdf"}));
    EXPECT_EQ(vm->scannedCount(), 2);

    // The model goes away while a walk waits: the walk stops, and what it
    // posts reaches nobody.
    vm->requestScan();
    ASSERT_EQ(held.size(), 3);
    filesRead = 0;
    // The waiting walk outlives the model here, so it must not touch the model when it runs on the
    // next line.
    vm.reset();
    held[2]();
    platform::MainThread::drain();
    EXPECT_EQ(filesRead, 0);
}

TEST_F(MailVMTest, FoundCopiesStartUnselectedAndTheLowestPathIsFocused) {
    add(tb, QStringLiteral("p/b.pdf"));
    add(apple, QStringLiteral("z.pdf"));
    // The gap is 999999 - 1000 = 998999 ms, against 4000 ms for the others, so the walk takes it
    // as edited and leaves it out.
    add(apple, QStringLiteral("edited.pdf"), 10, 999999);  // modified long after it came
    add(apple, QStringLiteral("m.pdf"));
    auto& m = make();
    scan();
    QStringList order;
    for (const AttachmentItem& i : m.items())
        order << i.displayName;
    // Paths decide, not names: `Library/Mail` sorts before `Library/Thunderbird`, so b.pdf comes
    // last.
    EXPECT_EQ(order, (QStringList{"m.pdf", "z.pdf", "b.pdf"}));
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    EXPECT_TRUE(m.sizeCache().isEmpty());
    // Size order, largest first, every size unknown: ties by path.
    EXPECT_EQ(visibleNames(), (QStringList{"m.pdf", "z.pdf", "b.pdf"}));
    EXPECT_EQ(m.focusedID(), item(QStringLiteral("m.pdf")).id);
    EXPECT_LE(m.progressFraction(), 1.0);
}

TEST_F(MailVMTest, ProgressEstimateGrowsInSteps) {
    auto& m = make();
    add(apple, QStringLiteral("a.pdf"));
    MailAttachmentsServices s = services();
    s.runWalk = [](std::function<void()>) {};  // keep the scan running
    vm = std::make_unique<MailAttachmentsVM>(s);
    // Passes the folder in directly, without asking `resolveRoots`.
    vm->startScan({apple});
    EXPECT_EQ(vm->estimatedTotal(), 120);
    std::vector<int> grewAt;
    int last = 120;
    for (int i = 1; i <= 400; ++i) {
        vm->recordProgress(QStringLiteral("/x/%1").arg(i));
        if (vm->estimatedTotal() != last) {
            grewAt.push_back(i);
            last = vm->estimatedTotal();
        }
        // The bar must stay short of full while the scan is running, however many files turn up.
        EXPECT_LE(vm->progressFraction(), 0.999);
    }
    // The figures fit a step of 300 taken once the count passes 92% of the estimate: 0.92 * 120 =
    // 110.4 is passed at 111, 0.92 * 420 = 386.4 at 387, and 420 + 300 gives the final 720.
    EXPECT_EQ(grewAt, (std::vector<int>{111, 387}));
    EXPECT_EQ(vm->estimatedTotal(), 720);
    EXPECT_EQ(vm->currentPath(), QStringLiteral("/x/400"));
    (void)m;
}

TEST_F(MailVMTest, OrdersTieBreaksAndUndatedItems) {
    // The numbers are bytes, modified, created. Two files share a date and two share a size, so
    // each order has a tie to break.
    add(apple, QStringLiteral("b/Same.pdf"), 300, 7000, 6000);
    add(apple, QStringLiteral("a/same.pdf"), 100, 7000, 6000);
    add(apple, QStringLiteral("c.pdf"), 100, 9000, 9000);
    add(apple, QStringLiteral("undated.pdf"), 200, std::nullopt, std::nullopt);
    auto& m = make();
    // A file without dates is no copy, so the walk never lists one; the
    // result is handed over by hand with c.pdf dated by its creation only and
    // one item without any date.
    scan();
    QList<AttachmentItem> items = m.items();
    for (AttachmentItem& i : items)
        if (i.displayName == QLatin1String("c.pdf"))
            i.modified.reset();
    // Copied from a listed item to get the remaining fields. It needs an id of its own, or it
    // would share the size entry of the item it came from; its path leads to the 200 bytes
    // recorded above.
    AttachmentItem undated = items.first();
    undated.id = QUuid::createUuid();
    undated.displayName = QStringLiteral("undated.pdf");
    undated.path = apple + QStringLiteral("/undated.pdf");
    undated.modified.reset();
    undated.created.reset();
    items << undated;
    // This list did not come from the walk, so it is put into scan order by hand; ties are settled
    // by that order.
    sortMailScanOrder(items);
    m.finishScan(items);
    measureAll();

    m.setSortKey(SortKey::size);
    m.setAscending(true);
    // 100, 100, 200, 300 bytes; between the two of 100, `a/same.pdf` comes before `c.pdf` by path.
    EXPECT_EQ(visibleNames(), (QStringList{"same.pdf", "c.pdf", "undated.pdf", "Same.pdf"}));
    m.setAscending(false);
    // Only the sizes turn round. The tied pair at 100 bytes keeps its path order.
    EXPECT_EQ(visibleNames(), (QStringList{"Same.pdf", "undated.pdf", "same.pdf", "c.pdf"}));

    m.setSortKey(SortKey::date);
    // Still descending: c.pdf at 9000 through its creation date, the two at 7000 by path, and the
    // undated item last.
    EXPECT_EQ(visibleNames(), (QStringList{"c.pdf", "same.pdf", "Same.pdf", "undated.pdf"}));
    m.setAscending(true);
    // The undated item stays last in this direction too, rather than moving to the front as the
    // oldest.
    EXPECT_EQ(visibleNames(), (QStringList{"same.pdf", "Same.pdf", "c.pdf", "undated.pdf"}));

    // Names equal but for case keep the scan order both ways.
    m.setSortKey(SortKey::name);
    // The pair sits in the middle either way, between c.pdf and undated.pdf, so positions 1 and 2
    // are compared.
    EXPECT_EQ(visibleNames().mid(1, 2), (QStringList{"same.pdf", "Same.pdf"}));
    m.setAscending(false);
    EXPECT_EQ(visibleNames().mid(1, 2), (QStringList{"same.pdf", "Same.pdf"}));
}

TEST_F(MailVMTest, SearchNodesAndSelection) {
    // The accents are separate combining marks after a plain e, so a search for the bare letters
    // has to disregard them.
    add(apple, QStringLiteral("Re\u0301sume\u0301 Final.pdf"), 100);
    add(apple, QStringLiteral("invoice.pdf"), 50);
    add(tb, QStringLiteral("x.default/photo.jpg"), 25);
    auto& m = make();
    scan();
    measureAll();
    EXPECT_EQ(m.nodeCount(MailLeftNode::client(MailClient::thunderbird)), 1);
    EXPECT_EQ(m.nodeCount(MailLeftNode::client(MailClient::spark)), 0);
    // 100 + 50 + 25 bytes, which is known only because everything was measured first.
    EXPECT_EQ(m.nodeSize(MailLeftNode::all()), 175);

    // Outer white space, letter case and accents must not matter to the match.
    m.setQuery(QStringLiteral("  resume \n"));
    EXPECT_EQ(visibleNames(), QStringList{"Re\u0301sume\u0301 Final.pdf"});
    m.setQuery(QStringLiteral("DEFAULT"));  // the account name, and the path
    EXPECT_EQ(visibleNames(), QStringList{"photo.jpg"});
    // A query of blanks counts as no query.
    m.setQuery(QStringLiteral("   "));
    EXPECT_EQ(visibleNames().size(), 3);

    // Selections of hidden items stay and count.
    m.setLeftSelection(MailLeftNode::client(MailClient::appleMail));
    m.selectAllVisible();
    EXPECT_EQ(m.selectedIDs().size(), 2);
    m.setLeftSelection(MailLeftNode::client(MailClient::thunderbird));
    // Adds the one Thunderbird item and then drops it again. Deselecting works on visible items
    // only, so 3 - 1 = 2 remain, the Apple Mail pair of 100 + 50 = 150 bytes.
    m.selectAllVisible();
    m.deselectAllVisible();
    EXPECT_EQ(m.selectedIDs().size(), 2);
    EXPECT_EQ(m.selectedBytes(), 150);
    m.setQuery(QStringLiteral("nothing like it"));
    m.ensureFocus();
    EXPECT_EQ(m.focusedID(), std::nullopt);
    // An empty search result is not an empty scan: the focus is cleared but the stage stays.
    EXPECT_EQ(m.stage(), Stage::results);

    // The review gets every selected item in list order, hidden or not.
    const QList<MailDeletionItem> review = m.deletionItems();
    ASSERT_EQ(review.size(), 2);
    EXPECT_EQ(review[0].name, QStringLiteral("Re\u0301sume\u0301 Final.pdf"));
    EXPECT_EQ(review[1].size, 50);
}

TEST_F(MailVMTest, DeletionItemsMeasureWhatHasNoSizeYet) {
    add(apple, QStringLiteral("a.pdf"), 70);
    auto& m = make();
    scan();
    m.setSelected(m.items().first().id, true);
    // Taken after the scan, so the difference shows that building the list measured the one
    // selected item, and did so exactly once.
    const int before = measured;
    EXPECT_EQ(m.deletionItems().first().size, 70);
    EXPECT_EQ(measured, before + 1);
    m.setSelected(m.items().first().id, false);
    EXPECT_TRUE(m.deletionItems().isEmpty());
}

TEST_F(MailVMTest, ACopyEditedAfterTheScanIsNotRemovedByTheSheet) {
    // Two unmodified copies as the walk finds them, dated a while ago.
    const QString a = add(apple, QStringLiteral("edited later.pdf"));
    const QString b = add(apple, QStringLiteral("untouched.pdf"));
    const qint64 thenSeconds = 1767268800;  // 2026-01-01 12:00 UTC
    for (const QString& p : {a, b}) {
        const struct timespec times[2] = {{thenSeconds, 0}, {thenSeconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        // Replaces the dates from `add()` with those just set on disk. The scan's record and the
        // file then agree, and the later edit is the only difference between the two copies.
        dates.insert(QFile::encodeName(p), MailFileDates{thenSeconds * 1000, thenSeconds * 1000});
    }
    tw::test::ScopedRoots roots(home.root());
    auto& m = make();
    scan();
    m.selectAllVisible();
    // Taken before the edit, so the sheet gets the facts as the scan found them.
    const QList<MailDeletionItem> items = m.deletionItems();
    ASSERT_EQ(items.size(), 2);

    // The person opens one and saves a note into it before deleting.
    {
        QFile f(a);
        // Appending makes the file longer and moves its modification time past the one recorded.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("signed");
    }
    auto sheet = DeletionSheetViewModel::create(BarModule::mailAttachments, deletion::deletionItemInits(items), true);
    sheet->startDeletion();
    // The run ends some time after `startDeletion()` returns, so events are pumped until the sheet
    // reports it finished.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    // Refusing one item must not stop the run: the untouched copy is still removed.
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(b));
    for (const DeletionSheetViewModel::Item& item : sheet->items())
        EXPECT_EQ(item.state, item.url.path() == QFile::encodeName(a) ? DeletionSheetViewModel::ItemState::failed
                                                                     : DeletionSheetViewModel::ItemState::done);
}

// Between the scan and the sheet, the folder that holds the listed copies is
// swapped for a link to the person's documents, which hold files of the same
// names and times: the sheet removes none of them.
TEST_F(MailVMTest, AFolderSwappedForALinkAfterTheScanLeadsTheSheetNowhere) {
    const qint64 thenSeconds = 1767268800;  // 2026-01-01 12:00 UTC
    const QString docs = home.folder(QStringLiteral("Dokumente"));
    for (const QString& name : {QStringLiteral("Rechnung \u00e4.pdf"), QStringLiteral("Foto \u00fc.jpg")}) {
        const QString listed = add(apple, QStringLiteral("Konto \u00f6/") + name);
        const QString mine = home.file(QStringLiteral("Dokumente/") + name, "precious");
        // Both files get the same times, so a comparison of dates alone could not tell the listed
        // copy from the personal one.
        for (const QString& p : {listed, mine}) {
            const struct timespec times[2] = {{thenSeconds, 0}, {thenSeconds, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        dates.insert(QFile::encodeName(listed), MailFileDates{thenSeconds * 1000, thenSeconds * 1000});
    }
    tw::test::ScopedRoots roots(home.root());
    auto& m = make();
    scan();
    m.selectAllVisible();
    const QList<MailDeletionItem> items = m.deletionItems();
    ASSERT_EQ(items.size(), 2);

    // Comes after the items were collected: their paths stay the same but now lead into the
    // documents folder.
    tw::test::swapForLink(apple + QStringLiteral("/Konto \u00f6"), docs);
    const QByteArray root = QFile::encodeName(home.root());
    // Taken after the swap, so what the swap itself changed does not count as removed.
    const auto before = tw::test::snapshot(root);
    const auto sheet = tw::test::removeThroughSheet(BarModule::mailAttachments, deletion::deletionItemInits(items));
    tw::test::expectEachRefusedAsNotListed(*sheet);
    // Covers the whole home, so a loss outside the listed paths would show up as well.
    EXPECT_EQ(tw::test::removedEntries(before, tw::test::snapshot(root)), std::set<QByteArray>());
}

TEST_F(MailVMTest, IgnoreDropsTheItemClosesItsPreviewAndRemembersThePath) {
    const QString a = add(apple, QStringLiteral("a.pdf"));
    add(apple, QStringLiteral("b.pdf"));
    auto& m = make();
    scan();
    m.setSelected(item(QStringLiteral("a.pdf")).id, true);
    m.showPreview(item(QStringLiteral("a.pdf")));
    EXPECT_EQ(m.previewURL(), a);
    m.ignore(a);
    EXPECT_EQ(m.previewURL(), std::nullopt);
    EXPECT_EQ(m.items().size(), 1);
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    // The path matches no item but is remembered all the same, in the order the calls came.
    m.ignore(QStringLiteral("/no/such/item.pdf"));
    EXPECT_EQ(group.stringArray(m.ignoreKey), (QStringList{a, QStringLiteral("/no/such/item.pdf")}));
    // The next scan leaves it out.
    scan();
    EXPECT_EQ(visibleNames(), QStringList{"b.pdf"});
    // Ignoring only hides the item; the file stays on disk.
    EXPECT_TRUE(QFile::exists(a));
}

TEST_F(MailVMTest, ThePreviewOpensOnTheScansFacts) {
    const QString a = add(apple, QStringLiteral("a.pdf"));
    auto& m = make();
    scan();
    m.showPreview(m.items().first());
    EXPECT_EQ(m.previewURL(), a);
    // Replaced by a folder after the scan: nothing is read here, the preview
    // itself reads the item off this thread and says what it found.
    m.setPreviewURL(std::nullopt);
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QDir().mkdir(a));
    m.showPreview(m.items().first());
    EXPECT_EQ(m.previewURL(), a);
}

TEST_F(MailVMTest, RemovingDeletedItems) {
    const QString a = add(apple, QStringLiteral("a.pdf"));
    const QString b = add(apple, QStringLiteral("b.pdf"));
    auto& m = make();
    scan();
    for (const AttachmentItem& i : m.items())
        m.setSelected(i.id, true);
    m.removeDeleted({});
    // Same file name in a different folder: removal matches the whole path.
    m.removeDeleted({QStringLiteral("/elsewhere/a.pdf")});
    EXPECT_EQ(m.items().size(), 2);
    EXPECT_EQ(m.stage(), Stage::results);

    // Cleans up to `a.pdf` directly in the folder. There is no `sub` on disk, so the path has to
    // be normalised as text, not resolved through the file system.
    m.removeDeleted({apple + QStringLiteral("/./sub/../a.pdf")});
    EXPECT_EQ(visibleNames(), QStringList{"b.pdf"});
    EXPECT_EQ(m.selectedIDs().size(), 1);
    // The focus was on a.pdf, the lowest path, and has to move to an item that is still there.
    EXPECT_EQ(m.focusedID(), m.items().first().id);
    m.removeDeleted({b});
    EXPECT_EQ(m.stage(), Stage::empty);
    (void)a;
}

TEST_F(MailVMTest, ANewScanKeepsThePreviewOpen) {
    const QString a = add(apple, QStringLiteral("a.pdf"));
    auto& m = make();
    scan();
    m.showPreview(m.items().first());
    scan();
    // The second scan builds the list anew, yet the path being previewed must survive it.
    EXPECT_EQ(m.previewURL(), a);
}

}  // namespace
