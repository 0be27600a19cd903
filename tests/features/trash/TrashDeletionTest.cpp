// The Trash page as the app builds it, end to end on a fixture Trash: the
// selection bar opens the review sheet, the sheet removes exactly the chosen
// entries (a link goes as a link), the list drops them without a new scan
// and the history records the run.
#include "deletion/DeletionHistory.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "features/trash/TrashCleanupView.h"
#include "platform/WorkPool.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/deletion/TreeSnapshot.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/InUseMark.h"
#include "ui/results/ResultsList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

using tw::test::FixtureTree;
using tw::test::HistoryEnvironment;
using tw::test::pumpUntil;
using tw::test::ScopedRoots;
using Stage = TrashCleanupVM::Stage;
using SheetVM = DeletionSheetViewModel;

namespace {

// The review sheet the page shows, if any.
DeletionSheetView* sheetOf(QWidget* page) {
    // The search covers the whole subtree, and the visibility check skips a sheet that is closed
    // but still a child of the page. A widget counts as visible only when its ancestors are shown,
    // so the page must be shown before this can find anything.
    for (DeletionSheetView* s : page->findChildren<DeletionSheetView*>())
        if (s->isVisible())
            return s;
    return nullptr;
}

// A small home with its own Trash, built anew for each test. The Trash has four top-level entries:
// a file, a folder, a link and one file that is meant to stay. The files under Documents lie
// outside the Trash, and links inside it lead to them, so a removal that follows a link shows up
// as a lost document.
class TrashDeletionTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared. The tree has to come first, because
    // the home folder, the roots and the encoded root path below are all computed from it.
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("home/ann"));
    ScopedRoots roots{home, tree.root()};
    HistoryEnvironment history;
    tw::test::RecordingPlayer sounds;
    // The fixture root in the file system's own byte encoding, which is the form the tree
    // snapshots take.
    QByteArray R = QFile::encodeName(tree.root());

    void SetUp() override {
        ui::setAnimationsEnabled(false);
        // The player is a member of the fixture and is handed over as a plain pointer, so TearDown
        // has to take it back before the fixture is destroyed.
        SoundPlayer::setCurrent(&sounds);
        tree.file(QStringLiteral("home/ann/Documents/Lettre à Zoé.txt"), "precious");
        tree.file(QStringLiteral("home/ann/Documents/taxes/2025.pdf"), "precious");
        tree.file(QStringLiteral("home/ann/.Trash/Rapport été.pdf"), "pdf");
        tree.file(QStringLiteral("home/ann/.Trash/Old Drafts/draft.txt"), "draft");
        tree.file(QStringLiteral("home/ann/.Trash/Old Drafts/inner/deep.txt"), "deep");
        // This link sits two levels inside a folder that will be deleted. A recursive removal that
        // walked through it would reach Documents, so it tests the descent, while the next link
        // tests a chosen entry that is itself a link.
        tree.symlink(QStringLiteral("home/ann/.Trash/Old Drafts/inner/to-docs"), tree.path(QStringLiteral("home/ann/Documents")));
        tree.symlink(QStringLiteral("home/ann/.Trash/Documents link"), tree.path(QStringLiteral("home/ann/Documents")));
        tree.file(QStringLiteral("home/ann/.Trash/keep.txt"), "stays");
    }
    void TearDown() override { SoundPlayer::setCurrent(nullptr); }
};

}  // namespace

// Goes through one page twice: first the sheet is opened and closed in review, then opened again
// and carried through. The second half compares disk, list, history and sounds against what was
// chosen at the start.
TEST_F(TrashDeletionTest, TheSheetRemovesTheChosenEntriesAndTheListDropsThemWithoutAScan) {
    // The factory returns a plain widget, owned here. The cast below only borrows it, so the page,
    // its view model and the bar stay valid as long as this pointer does.
    std::unique_ptr<QWidget> built(buildTrashCleanupPage(ModulePageContext{BarModule::trash, nullptr, {}}));
    auto* page = qobject_cast<TrashCleanupView*>(built.get());
    ASSERT_TRUE(page);
    page->resize(1000, 700);
    page->show();
    TrashCleanupVM& vm = *page->vm();
    // The listing finishes while events are pumped, so the stage and the count are waited for
    // together. The four entries are the report, Old Drafts, the Documents link and keep.txt; what
    // lies inside Old Drafts is not listed separately.
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results && vm.visibleItems().size() == 4; }));

    QUuid keepID;
    // Paths are gathered as raw bytes, not as display names, so the later comparisons with the
    // sheet and the history also catch a path that was re-encoded on the way.
    QSet<QByteArray> chosen;
    for (const TrashEntry& e : vm.visibleItems()) {
        if (e.displayName == QLatin1String("keep.txt")) {
            keepID = e.id;
        } else {
            vm.setSelected(e.id, true);
            chosen.insert(e.url);
        }
    }
    ASSERT_EQ(chosen.size(), 3);
    SelectionBar* bar = page->selectionBar();
    ASSERT_TRUE(bar->isVisibleTo(page));
    EXPECT_EQ(bar->selectedCount(), 3);

    // Closed in review: nothing is touched and the model goes with the sheet.
    bar->deleteButton()->click();
    // The sheet is looked up straight after the click with no pumping in between, so the page has
    // to open it within the click itself.
    DeletionSheetView* sheet = sheetOf(page);
    ASSERT_TRUE(sheet);
    // A weak pointer watches the model without keeping it alive. A shared pointer held here would
    // make the expiry checks below wait in vain.
    std::weak_ptr<SheetVM> model = page->deletionSheetModel();
    ASSERT_FALSE(model.expired());
    sheet->closeFromButton();
    EXPECT_FALSE(page->deletionSheetModel());
    EXPECT_FALSE(page->isDeletionSheetOpen());
    // The page lets go of the model at once, as the two lines above check, but the last owner may
    // release it only when pending events run, hence the pumping.
    EXPECT_TRUE(pumpUntil([&] { return model.expired(); }));
    EXPECT_EQ(vm.items().size(), 4);

    // Taken after the cancelled review and before the second one, so the difference computed later
    // covers just the run that deletes.
    const auto before = tw::test::snapshot(R);
    bar->deleteButton()->click();
    // The earlier pointer belongs to the closed sheet, so the new one has to be looked up again.
    sheet = sheetOf(page);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(page->deletionSheetModel());
    // This reference is good only while the sheet keeps its model. It is last used while waiting
    // for the finished phase; after the second press of the action button only the weak pointer
    // may be asked.
    SheetVM& sheetVM = *page->deletionSheetModel();
    model = page->deletionSheetModel();
    EXPECT_EQ(sheetVM.module(), BarModule::trash);
    EXPECT_TRUE(sheetVM.permanentlyDelete());
    QSet<QByteArray> handed;
    // Comparing sets leaves the order open but requires the same three paths, so an extra, missing
    // or altered path fails.
    for (const SheetVM::Item& item : sheetVM.items())
        handed.insert(item.url.path());
    EXPECT_EQ(handed, chosen);  // the bytes as found on disk

    // Recording starts after the first listing is done, so a scanning stage in this list could
    // only come from a scan started during or after the deletion.
    QList<Stage> stages;
    QObject::connect(&vm, &TrashCleanupVM::stageChanged, [&] { stages << vm.stage(); });
    // The sheet reads the chosen entries before it can act on them, so the button is pressed only
    // once that reading is reported as done. The same button then serves as Delete and, in the
    // finished phase, as Done.
    ASSERT_TRUE(pumpUntil([&] { return sheetVM.isReviewRead(); }));
    sheet->triggerActionButton();  // Delete
    ASSERT_TRUE(pumpUntil([&] { return sheetVM.phase() == SheetVM::Phase::finished; }));
    sheet->triggerActionButton();  // Done: finalized, closed, then finalized again as it goes
    EXPECT_TRUE(pumpUntil([&] { return model.expired(); }));
    EXPECT_FALSE(page->deletionSheetModel());
    EXPECT_FALSE(page->isDeletionSheetOpen());

    // Only the chosen entries went; the link went as a link.
    const auto gone = tw::test::removedEntries(before, tw::test::snapshot(R));
    // These paths are relative to the fixture root, as the snapshot's are. Each names a top-level
    // entry of the Trash; what was inside a folder is matched through its prefix below.
    const std::set<QByteArray> items{"home/ann/.Trash/Rapport été.pdf", "home/ann/.Trash/Old Drafts",
                                     "home/ann/.Trash/Documents link"};
    for (const QByteArray& entry : gone) {
        // The slash is added so that only real descendants match. "home/ann/.Trash/Old
        // Drafts/inner/deep.txt" starts with "home/ann/.Trash/Old Drafts/", while a neighbour
        // called "Old Drafts 2" would not.
        const bool inChosen = std::any_of(items.begin(), items.end(), [&](const QByteArray& item) {
            return entry == item || entry.startsWith(item + '/');
        });
        EXPECT_TRUE(inChosen) << entry.toStdString();
    }
    // The opposite direction is needed as well: the loop above would pass on an empty difference,
    // so here each chosen entry must really be among the removed ones.
    for (const QByteArray& item : items)
        EXPECT_TRUE(gone.count(item)) << item.toStdString();
    EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/Documents/Lettre à Zoé.txt")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/Documents/taxes/2025.pdf")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/.Trash/keep.txt")));

    // The list kept its own entry (a scan would have made new ones).
    ASSERT_EQ(vm.items().size(), 1);
    // The same identifier as before the run shows that this is the entry from the first listing,
    // not one rebuilt for the same file.
    EXPECT_EQ(vm.items().front().id, keepID);
    EXPECT_FALSE(stages.contains(Stage::scanning));
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_TRUE(vm.selectedIDs().isEmpty());
    EXPECT_EQ(bar->selectedCount(), 0);

    // Exactly one record is expected, although one sheet was closed in review and the other is
    // finalized twice: the cancelled sheet must leave no record and the second finalizing must not
    // add another.
    const QList<DeletionHistoryRecord> records = DeletionHistoryStore::load();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].module, BarModule::trash);
    EXPECT_TRUE(records[0].permanentlyDelete);
    EXPECT_TRUE(records[0].failedFiles.isEmpty());
    QSet<QByteArray> recorded;
    for (const FileURL& url : records[0].doneFiles.keys())
        recorded.insert(url.path());
    EXPECT_EQ(recorded, chosen);
    EXPECT_EQ(sounds.played.size(), 1);  // the sheet's own; the page plays none
}

namespace {

// A file that cannot be opened yields a marker text instead of empty bytes, so a comparison tells
// a missing file from an empty one and a failure prints something readable.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

namespace {

// The desktop's own Trash, in a home whose name is not ASCII.
class TrashDesktopTrash : public ::testing::Test {
protected:
    HistoryEnvironment history;
    tw::test::RecordingPlayer sounds;
    // The tree is declared before the home, the roots and the Trash path because each of these is
    // computed from it, or from the home, during construction.
    FixtureTree tree;
    const QString home = tree.folder(QStringLiteral("home/zo\u00e9"));
    ScopedRoots roots{home, tree.root()};
    // The folder that holds "files" for the items, "info" for their records and the
    // "directorysizes" cache. The tests write below it through paths relative to the tree and
    // check through this absolute path.
    const QString T = home + QStringLiteral("/.local/share/Trash");

    void SetUp() override {
        SoundPlayer::setCurrent(&sounds);
        ui::setAnimationsEnabled(false);
    }
    void TearDown() override { SoundPlayer::setCurrent(nullptr); }

    // Whether the page lists this many entries once its listing is done.
    static bool listed(const TrashCleanupVM& vm, qsizetype count) {
        // Gives false if the state is not reached before the pumping gives up, so callers should
        // assert on it: what follows in a test relies on the entries being there.
        return pumpUntil([&] { return vm.stage() == Stage::results && vm.visibleItems().size() == count; });
    }

    // The page lists the Trash without being asked to, so a test has to put its files in place
    // before calling this. The caller must keep the returned pointer for as long as it uses the
    // page or its view model.
    static std::unique_ptr<QWidget> openPage() {
        std::unique_ptr<QWidget> built(buildTrashCleanupPage(ModulePageContext{BarModule::trash, nullptr, {}}));
        built->resize(1000, 700);
        built->show();
        return built;
    }
};

}  // namespace

// The desktop's Trash beside the system's: entries show where they were and
// when they went, a lone item or a lone record is an entry of its own, and
// emptying takes an item's record (and its cached size) with it.
TEST_F(TrashDesktopTrash, ListedBesideTheSystemsTrashAndEmptiedWithTheirRecords) {
    // Six entries come out of this setup: system.txt from the system's Trash, four items under
    // "files", and gone.txt, which has a record but no item. The link inside Old Drafts is not an
    // entry of its own.
    tree.file(QStringLiteral("home/zo\u00e9/.Trash/system.txt"), "system's");
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/Rapport \u00e9t\u00e9.pdf"), "pdf");
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/Old Drafts/draft.txt"), "draft");
    // The inner call creates the document and returns its path, which becomes the link's target.
    // Emptying Old Drafts must remove the link and leave that document.
    tree.symlink(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/Old Drafts/to-docs"),
                 tree.file(QStringLiteral("home/zo\u00e9/Documents/keep.txt"), "precious"));
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/stray.txt"), "no record");
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/kept.txt"), "kept");
    const QByteArray docs = QFile::encodeName(home + QStringLiteral("/Documents"));
    // Writes a record as the desktop would. The path is percent-encoded from its UTF-8 bytes with
    // the slashes kept, so "été" is stored as "%C3%A9t%C3%A9".
    auto info = [&](const QString& name, const QByteArray& path) {
        tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/") + name + QStringLiteral(".trashinfo"),
                  "[Trash Info]\nPath=" + path.toPercentEncoding("/") + "\nDeletionDate=2026-02-03T04:05:06\n");
    };
    // A hex escape in C++ runs on for as long as hex digits follow. Here it is ended by "t" and by
    // the dot; a following letter from a to f would be taken into the escape.
    info(QStringLiteral("Rapport \u00e9t\u00e9.pdf"), docs + "/Rapport \xc3\xa9t\xc3\xa9.pdf");
    info(QStringLiteral("Old Drafts"), docs + "/Old Drafts");
    info(QStringLiteral("kept.txt"), docs + "/kept.txt");
    info(QStringLiteral("gone.txt"), docs + "/Sub/gone.txt");
    // Two cached lines: one names Old Drafts in percent-encoded form, the other an unrelated "x".
    // Emptying the folder should drop the first and keep the second byte for byte.
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/directorysizes"), "4096 1700000000 Old%20Drafts\n8 1 x\n");

    std::unique_ptr<QWidget> built = openPage();
    auto* page = qobject_cast<TrashCleanupView*>(built.get());
    ASSERT_TRUE(page);
    TrashCleanupVM& vm = *page->vm();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results && vm.visibleItems().size() == 6; }));
    EXPECT_EQ(vm.domains().size(), 2);
    EXPECT_EQ(vm.domains()[1].trashDir(), QFile::encodeName(T + QStringLiteral("/files")));

    // The hash holds copies of the entries, so their identifiers and fields can still be used
    // after the view model's own list has changed.
    QHash<QString, TrashEntry> byName;
    for (const TrashEntry& e : vm.items())
        byName.insert(e.displayName, e);
    const TrashEntry rapport = byName.value(QStringLiteral("Rapport \u00e9t\u00e9.pdf"));
    EXPECT_EQ(rapport.record, TrashEntry::Record::complete);
    // The line shows the folder the item came from, not its full former path: the record ends in
    // "/Documents/Rapport été.pdf" and the line ends in "/Documents".
    EXPECT_EQ(rapport.subline(), home + QStringLiteral("/Documents"));
    ASSERT_TRUE(rapport.date);
    // The record's date carries no time zone and is read as local time. The assertion above guards
    // the dereference when no date was read.
    EXPECT_EQ(*rapport.date, QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::LocalTime));
    EXPECT_EQ(byName.value(QStringLiteral("stray.txt")).record, TrashEntry::Record::itemWithoutRecord);
    const TrashEntry gone = byName.value(QStringLiteral("gone.txt"));
    EXPECT_EQ(gone.record, TrashEntry::Record::recordWithoutItem);
    // With no item to point at, the entry's address is the record file itself, so deleting the
    // entry removes the record.
    EXPECT_EQ(gone.url, QFile::encodeName(T + QStringLiteral("/info/gone.txt.trashinfo")));
    EXPECT_TRUE(gone.subline().contains(home + QStringLiteral("/Documents/Sub"))) << gone.subline().toStdString();
    EXPECT_EQ(byName.value(QStringLiteral("system.txt")).record, TrashEntry::Record::none);

    // One entry of each kind is chosen: a file with a record, a folder with a record and a cached
    // size, an item without a record and a record without an item. That leaves kept.txt and
    // system.txt, the two counted at the end.
    for (const QString& n : {QStringLiteral("Rapport \u00e9t\u00e9.pdf"), QStringLiteral("Old Drafts"),
                             QStringLiteral("stray.txt"), QStringLiteral("gone.txt")})
        vm.setSelected(byName.value(n).id, true);
    page->selectionBar()->deleteButton()->click();
    DeletionSheetView* sheet = sheetOf(page);
    ASSERT_TRUE(sheet);
    SheetVM& sheetVM = *page->deletionSheetModel();
    std::weak_ptr<SheetVM> model = page->deletionSheetModel();
    ASSERT_TRUE(pumpUntil([&] { return sheetVM.isReviewRead(); }));
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return sheetVM.phase() == SheetVM::Phase::finished; }));
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.expired(); }));

    // The records of removed items may be cleared away after the sheet has gone, so this is waited
    // for and not checked at once.
    EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(T + QStringLiteral("/info/Old Drafts.trashinfo")); }));
    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/info/Rapport \u00e9t\u00e9.pdf.trashinfo")));
    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/info/gone.txt.trashinfo")));
    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/files/Rapport \u00e9t\u00e9.pdf")));
    EXPECT_FALSE(QFileInfo::exists(T + QStringLiteral("/files/Old Drafts")));
    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/files/stray.txt")));
    // The whole content is compared: the line for Old Drafts has gone and the unrelated line is
    // unchanged. The wait allows for the cache being rewritten late.
    EXPECT_TRUE(pumpUntil([&] { return readAll(T + QStringLiteral("/directorysizes")) == "8 1 x\n"; }));
    // What was not chosen, and where the link led, stay.
    EXPECT_EQ(readAll(T + QStringLiteral("/files/kept.txt")), "kept");
    EXPECT_TRUE(QFile::exists(T + QStringLiteral("/info/kept.txt.trashinfo")));
    EXPECT_EQ(readAll(home + QStringLiteral("/.Trash/system.txt")), "system's");
    EXPECT_EQ(readAll(home + QStringLiteral("/Documents/keep.txt")), "precious");
    EXPECT_EQ(vm.items().size(), 2);
}

// A record that is itself a link is never read: its item has no record of
// where it was, and emptying the item takes the link with it (never where
// it leads), so the next scan finds no lone record. A record of the home's
// Trash with a relative path names no place, and is shown as not valid.
TEST_F(TrashDesktopTrash, ARecordThatIsALinkGoesWithItsItemAndARelativeHomePathIsShownAsNotValid) {
    // The content is a well-formed record on purpose. If the link were followed, the entry would
    // come out as complete with this path, so the missing record seen below shows that it was not
    // read.
    const QByteArray notes = "[Trash Info]\nPath=/etc/passwd\nDeletionDate=2026-02-03T04:05:06\n";
    const QString elsewhere = tree.file(QStringLiteral("home/zo\u00e9/Notes/linked.txt.trashinfo"), notes);
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/linked.txt"), "item");
    tree.symlink(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/linked.txt.trashinfo"), elsewhere);
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/relative.txt"), "item");
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/relative.txt.trashinfo"),
              "[Trash Info]\nPath=../../secret/relative.txt\nDeletionDate=2026-02-03T04:05:06\n");

    std::unique_ptr<QWidget> built = openPage();
    auto* page = qobject_cast<TrashCleanupView*>(built.get());
    ASSERT_TRUE(page);
    TrashCleanupVM& vm = *page->vm();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results && vm.visibleItems().size() == 2; }));
    QHash<QString, TrashEntry> byName;
    for (const TrashEntry& e : vm.items())
        byName.insert(e.displayName, e);
    EXPECT_EQ(byName.value(QStringLiteral("linked.txt")).record, TrashEntry::Record::itemWithoutRecord);
    const TrashEntry relative = byName.value(QStringLiteral("relative.txt"));
    // The record counts as complete because it is a regular file that could be read; only the line
    // shown for it tells that its path is of no use.
    EXPECT_EQ(relative.record, TrashEntry::Record::complete);
    EXPECT_EQ(relative.subline(), QStringLiteral("Its record's path is not valid: ../../secret/relative.txt"));

    vm.setSelected(byName.value(QStringLiteral("linked.txt")).id, true);
    page->selectionBar()->deleteButton()->click();
    DeletionSheetView* sheet = sheetOf(page);
    ASSERT_TRUE(sheet);
    std::weak_ptr<SheetVM> model = page->deletionSheetModel();
    // The model is locked anew for each look and released at the end of the expression. Keeping
    // the result in a variable would hold the model alive and the expiry wait below would never
    // succeed.
    ASSERT_TRUE(pumpUntil([&] { return model.lock()->isReviewRead(); }));
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.lock()->phase() == SheetVM::Phase::finished; }));
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.expired(); }));

    // Asks about the link itself, since an existence check follows links and would call a dangling
    // one missing. A new file info object is made on each pass because it caches what it has read.
    EXPECT_TRUE(pumpUntil([&] { return !QFileInfo(T + QStringLiteral("/info/linked.txt.trashinfo")).isSymLink(); }));
    EXPECT_FALSE(QFileInfo::exists(T + QStringLiteral("/files/linked.txt")));
    EXPECT_EQ(readAll(elsewhere), notes);
    // Here a real scan is wanted. If the link had been left in "info", it could turn up now as a
    // record without its item, and the list of names would hold more than relative.txt.
    vm.startScan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results; }));
    QStringList names;
    for (const TrashEntry& e : vm.items())
        names << e.displayName;
    EXPECT_EQ(names, QStringList{QStringLiteral("relative.txt")});
}

// A move to the Trash cut short after its record was written leaves the item
// beside its place under a private name. The page gives it its name back
// where the name is free (the record of a move that never happened goes),
// and otherwise lists the record saying where the item is: never as a record
// without its item, which emptying would leave hidden for good.
TEST_F(TrashDesktopTrash, AnItemLeftAsideByAMoveCutShortIsNeverARecordWithoutItem) {
    // No item is written to "files" in this test, so the folder has to be created explicitly.
    tree.folder(QStringLiteral("home/zo\u00e9/.local/share/Trash/files"));
    const QString docs = home + QStringLiteral("/Dokumente");
    auto record = [&](const QString& name) {
        tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/") + name + QStringLiteral(".trashinfo"),
                  "[Trash Info]\nPath=" + QFile::encodeName(docs + QLatin1Char('/') + name).toPercentEncoding("/") +
                      "\nDeletionDate=2026-02-03T04:05:06\n");
    };
    // The first case: the set-aside file carries a hidden prefix, sixteen hex digits and then its
    // old name, and nothing else has that name in the folder. The page can rename it back and drop
    // the record.
    record(QStringLiteral("Brief \u00fc.txt"));
    tree.file(QStringLiteral("home/zo\u00e9/Dokumente/.tarnwick-removing.0123456789abcdef.Brief \u00fc.txt"), "chosen");
    record(QStringLiteral("Notiz.txt"));
    tree.file(QStringLiteral("home/zo\u00e9/Dokumente/.tarnwick-removing.fedcba9876543210.Notiz.txt"), "set aside");
    // The second case: a newer file already has the old name, so renaming the set-aside one back
    // would overwrite it. Both files must stay and the entry must say where the older one is.
    tree.file(QStringLiteral("home/zo\u00e9/Dokumente/Notiz.txt"), "saved anew");
    tree.file(QStringLiteral("home/zo\u00e9/Dokumente/Nachbar.txt"), "neighbour");

    std::unique_ptr<QWidget> built = openPage();
    auto* page = qobject_cast<TrashCleanupView*>(built.get());
    ASSERT_TRUE(page);
    TrashCleanupVM& vm = *page->vm();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results; }));
    // The wait above looks at the stage alone, so a wrong number of entries fails here with the
    // actual count. One is right: the restored letter no longer has a record to list.
    ASSERT_EQ(vm.items().size(), 1);
    const TrashEntry& left = vm.items().at(0);
    EXPECT_EQ(left.record, TrashEntry::Record::itemSetAside);
    EXPECT_EQ(left.displayName, QStringLiteral("Notiz.txt"));
    EXPECT_TRUE(left.subline().contains(QStringLiteral(".tarnwick-removing.fedcba9876543210.Notiz.txt")))
        << left.subline().toStdString();
    EXPECT_TRUE(left.subline().contains(docs)) << left.subline().toStdString();

    EXPECT_EQ(readAll(docs + QStringLiteral("/Brief \u00fc.txt")), "chosen");
    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/info/Brief \u00fc.txt.trashinfo")));
    EXPECT_EQ(readAll(docs + QStringLiteral("/.tarnwick-removing.fedcba9876543210.Notiz.txt")), "set aside");
    EXPECT_EQ(readAll(docs + QStringLiteral("/Notiz.txt")), "saved anew");
    EXPECT_EQ(readAll(docs + QStringLiteral("/Nachbar.txt")), "neighbour");
    // Hidden files are included because the private name starts with a dot. The four are the
    // restored letter, the set-aside note, the newer note and the neighbour, so nothing was lost
    // and no extra copy was left.
    EXPECT_EQ(QDir(docs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);
}

// A lone record goes as the item it is. While the sheet still shows what
// went, the desktop puts a new item of the same name in the Trash, with a
// record of its own under the freed name: that record stays.
TEST_F(TrashDesktopTrash, ARecordTakenByANewItemAfterItsLoneRecordWentStays) {
    tree.folder(QStringLiteral("home/zo\u00e9/.local/share/Trash/files"));
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/Notiz \u00e9t\u00e9.txt.trashinfo"),
              "[Trash Info]\nPath=/home/zo%C3%A9/alt.txt\nDeletionDate=2026-02-03T04:05:06\n");
    std::unique_ptr<QWidget> built = openPage();
    auto* page = qobject_cast<TrashCleanupView*>(built.get());
    ASSERT_TRUE(page);
    TrashCleanupVM& vm = *page->vm();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results && vm.visibleItems().size() == 1; }));
    ASSERT_EQ(vm.items().at(0).record, TrashEntry::Record::recordWithoutItem);
    vm.setSelected(vm.items().at(0).id, true);
    page->selectionBar()->deleteButton()->click();
    DeletionSheetView* sheet = sheetOf(page);
    ASSERT_TRUE(sheet);
    std::weak_ptr<SheetVM> model = page->deletionSheetModel();
    ASSERT_TRUE(pumpUntil([&] { return model.lock()->isReviewRead(); }));
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.lock()->phase() == SheetVM::Phase::finished; }));
    // Checked without waiting: the record was the chosen item itself, so it must already be gone
    // when the sheet reports that it has finished.
    ASSERT_FALSE(QFile::exists(T + QStringLiteral("/info/Notiz \u00e9t\u00e9.txt.trashinfo")));

    // Path and date differ from the first record, so the final comparison recognises the new
    // record and not the old one.
    const QByteArray fresh = "[Trash Info]\nPath=/home/zo%C3%A9/neu.txt\nDeletionDate=2026-02-04T04:05:06\n";
    // Written between the finished phase and the press of Done. Any clearing of records by name
    // that happens as the sheet closes would find this file under the name that was just freed.
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/Notiz \u00e9t\u00e9.txt.trashinfo"), fresh);
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/Notiz \u00e9t\u00e9.txt"), "new item");
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.expired(); }));
    ASSERT_TRUE(pumpUntil([&] { return vm.items().isEmpty(); }));
    // The check that follows is that something did not happen, so the background work has to be
    // over first. Without this wait the test could pass before a late removal had run.
    platform::workPool()->waitForDone();
    EXPECT_EQ(readAll(T + QStringLiteral("/info/Notiz \u00e9t\u00e9.txt.trashinfo")), fresh);
    EXPECT_EQ(readAll(T + QStringLiteral("/files/Notiz \u00e9t\u00e9.txt")), "new item");
}

// The page lists the desktop's Trash, then its "files" and "info" folders are
// swapped for links to the person's own folders, which hold items of the
// same names, before the review sheet reads the chosen entries: emptying
// removes neither, and nothing outside the Trash.
TEST_F(TrashDesktopTrash, FoldersOfTheTrashSwappedForLinksAfterTheListingLeadNowhere) {
    // Both records share this content, since the test depends on their file names and not on the
    // path inside. The three entries are the report with its record, a folder without one and a
    // lone record.
    const QByteArray record = "[Trash Info]\nPath=/tmp/x\nDeletionDate=2026-02-03T04:05:06\n";
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/Bericht \u00fc.pdf"), "trashed");
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/files/Alte Entw\u00fcrfe/draft.txt"), "trashed");
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/Bericht \u00fc.pdf.trashinfo"), record);
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/verwaist.txt.trashinfo"), record);
    const QString docs = tree.folder(QStringLiteral("home/zo\u00e9/Dokumente"));
    // The names match those in the Trash exactly. Once "files" is a link to this folder, the
    // listed path of the report would lead to this document.
    tree.file(QStringLiteral("home/zo\u00e9/Dokumente/Bericht \u00fc.pdf"), "precious");
    tree.file(QStringLiteral("home/zo\u00e9/Dokumente/Alte Entw\u00fcrfe/thesis.tex"), "precious");
    const QString notes = tree.folder(QStringLiteral("home/zo\u00e9/Notizen"));
    tree.file(QStringLiteral("home/zo\u00e9/Notizen/verwaist.txt.trashinfo"), "precious");

    std::unique_ptr<QWidget> built = openPage();
    auto* page = qobject_cast<TrashCleanupView*>(built.get());
    ASSERT_TRUE(page);
    TrashCleanupVM& vm = *page->vm();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results && vm.visibleItems().size() == 3; }));
    for (const TrashEntry& e : vm.items())
        vm.setSelected(e.id, true);

    // Each folder is moved aside and a link is put in its place. Afterwards the path
    // "files/Bericht ü.pdf" below the Trash resolves to the document in Dokumente, while the item
    // that was listed lies in "files.listed".
    for (const auto& [part, target] : {std::pair{QStringLiteral("files"), docs}, std::pair{QStringLiteral("info"), notes}}) {
        const QByteArray at = QFile::encodeName(T + QLatin1Char('/') + part);
        ASSERT_EQ(::rename(at.constData(), (at + ".listed").constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), at.constData()), 0);
    }
    // Taken after the swap, so the renames are not counted as removals and the moved items are
    // covered by the check as well.
    const auto before = tw::test::snapshot(QFile::encodeName(tree.root()));

    page->selectionBar()->deleteButton()->click();
    DeletionSheetView* sheet = sheetOf(page);
    ASSERT_TRUE(sheet);
    std::weak_ptr<SheetVM> model = page->deletionSheetModel();
    ASSERT_TRUE(pumpUntil([&] { return model.lock()->isReviewRead(); }));
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.lock()->phase() == SheetVM::Phase::finished; }));
    // The sheet has to report each entry as failed: an entry shown as deleted would be wrong,
    // since nothing may be removed through the links.
    for (const SheetVM::Item& item : model.lock()->items())
        EXPECT_EQ(item.state, SheetVM::ItemState::failed) << item.name.toStdString();
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.expired(); }));

    EXPECT_EQ(tw::test::removedEntries(before, tw::test::snapshot(QFile::encodeName(tree.root()))),
              std::set<QByteArray>());
    // The snapshots show that no path vanished; reading the files also shows that their contents
    // were left alone.
    EXPECT_EQ(readAll(docs + QStringLiteral("/Bericht \u00fc.pdf")), "precious");
    EXPECT_EQ(readAll(docs + QStringLiteral("/Alte Entw\u00fcrfe/thesis.tex")), "precious");
    EXPECT_EQ(readAll(notes + QStringLiteral("/verwaist.txt.trashinfo")), "precious");
}

// Downloads thrown away: a ".part" nobody holds says it is an unfinished
// download and is chosen by Select All and by its box, then goes with its
// record; one a program still writes into here is marked, never chosen by
// any way there is, and stays with everything not chosen.
TEST_F(TrashDesktopTrash, AnUnfinishedDownloadIsToldAndEmptiedAndOneStillWrittenStays) {
    const QString files = QStringLiteral("home/zo\u00e9/.local/share/Trash/files/");
    tree.file(files + QStringLiteral("Film \u00e9t\u00e9.mkv.part"), "mkv");
    tree.file(QStringLiteral("home/zo\u00e9/.local/share/Trash/info/Film \u00e9t\u00e9.mkv.part.trashinfo"),
              "[Trash Info]\nPath=" + QFile::encodeName(home).toPercentEncoding("/") +
                  "/Downloads/Film%20%C3%A9t%C3%A9.mkv.part\nDeletionDate=2026-02-03T04:05:06\n");
    const QString held = tree.file(files + QStringLiteral("Unconfirmed 48213.crdownload"), "PK");
    tree.file(files + QStringLiteral("kept.txt"), "kept");
    // The file has to be held before the page opens, because the listing decides the marks, and up
    // to the end of the test, because it must still be in use during the deletion.
    tw::test::HeldOpen writer(QFile::encodeName(held));
    ASSERT_TRUE(writer.holding());

    std::unique_ptr<QWidget> built = openPage();
    auto* page = qobject_cast<TrashCleanupView*>(built.get());
    ASSERT_TRUE(page);
    TrashCleanupVM& vm = *page->vm();
    ASSERT_TRUE(listed(vm, 3));
    using Use = platform::FilesInUse::Use;
    // What each name should be marked as. The two downloads differ in whether the file is held
    // open: the one nobody holds is unfinished, the held one is still downloading.
    const QHash<QString, Use> uses{{QStringLiteral("Film \u00e9t\u00e9.mkv.part"), Use::unfinished},
                                   {QStringLiteral("Unconfirmed 48213.crdownload"), Use::downloading},
                                   {QStringLiteral("kept.txt"), Use::none}};
    QHash<QString, QUuid> ids;
    ui::results::ResultsListView* list = page->resultsList();
    for (int row = 0; row < vm.visibleItems().size(); ++row) {
        const TrashEntry& e = vm.visibleItems().at(row);
        ids.insert(e.displayName, e.id);
        // Looking up an unknown name in the hash would quietly give a default value, so the name
        // is checked first.
        ASSERT_TRUE(uses.contains(e.displayName)) << e.displayName.toStdString();
        const Use use = uses.value(e.displayName);
        EXPECT_EQ(e.inUse, use) << e.displayName.toStdString();
        // The list's rows follow the order of the visible items, so one index serves both the
        // entry and the row drawn for it.
        const ui::results::ResultRow r = list->resultsModel()->rowAt(row);
        // Only the running download loses its box. The unfinished one keeps it, and both show
        // their mark at the front of the line below the name.
        EXPECT_EQ(r.checkable, use != Use::downloading) << e.displayName.toStdString();
        if (use == Use::none)
            EXPECT_EQ(r.subline, e.subline());
        else
            EXPECT_TRUE(r.subline.startsWith(ui::inUseMarkPrefix(use))) << r.subline.toStdString();
    }
    const QUuid part = ids.value(QStringLiteral("Film \u00e9t\u00e9.mkv.part"));
    const QUuid running = ids.value(QStringLiteral("Unconfirmed 48213.crdownload"));
    EXPECT_TRUE(ui::inUseMarkPrefix(Use::unfinished).startsWith(QStringLiteral("Unfinished download")));

    vm.selectAllVisible();
    EXPECT_EQ(vm.selectedIDs(), (QSet<QUuid>{part, ids.value(QStringLiteral("kept.txt"))}));
    EXPECT_EQ(vm.selectedVisibleCount(), 2);
    EXPECT_EQ(page->selectionBar()->selectedCount(), 2);
    vm.clearSelection();
    vm.setSelected(running, true);
    // Clicks the boxes of both downloads. From the cleared selection, the click on the unfinished
    // one selects it and the running one must not join, which leaves a single identifier.
    for (int row = 0; row < vm.visibleItems().size(); ++row)
        if (vm.visibleItems().at(row).id != ids.value(QStringLiteral("kept.txt")))
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkboxRect(row).center());
    EXPECT_EQ(vm.selectedIDs(), QSet<QUuid>{part});

    page->selectionBar()->deleteButton()->click();
    DeletionSheetView* sheet = sheetOf(page);
    ASSERT_TRUE(sheet);
    SheetVM& sheetVM = *page->deletionSheetModel();
    std::weak_ptr<SheetVM> model = page->deletionSheetModel();
    ASSERT_TRUE(pumpUntil([&] { return sheetVM.isReviewRead(); }));
    ASSERT_EQ(sheetVM.items().size(), 1);
    // The mark is carried into the review without unticking the item: being unfinished is
    // information for the person and does not hold the deletion back.
    EXPECT_EQ(sheetVM.items().at(0).inUse, Use::unfinished);
    EXPECT_TRUE(sheetVM.items().at(0).selected);
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return sheetVM.phase() == SheetVM::Phase::finished; }));
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.expired(); }));

    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/files/Film \u00e9t\u00e9.mkv.part")));
    EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(T + QStringLiteral("/info/Film \u00e9t\u00e9.mkv.part.trashinfo")); }));
    EXPECT_EQ(readAll(held), "PK");
    EXPECT_EQ(readAll(T + QStringLiteral("/files/kept.txt")), "kept");
    // Three entries were listed and one was deleted, so the running download and kept.txt remain.
    EXPECT_EQ(vm.items().size(), 2);
}

// A folder thrown away while a build still writes its log there: the page
// marks it as a folder holding a file in use, with the reason, and leaves it
// unticked where Select All ticks the rest; ticked by hand it is a choice,
// the review marks it too, and emptying takes what is not in use and leaves
// the log whole with the folders that lead to it.
TEST_F(TrashDesktopTrash, AFolderHoldingAFileStillWrittenIsMarkedAndLeftUnticked) {
    const QString files = QStringLiteral("home/zo\u00e9/.local/share/Trash/files/");
    // The log lies two folders deep, so the mark on the top-level entry has to come from looking
    // inside it. Its neighbours main.o and README are not in use and show how much of the folder
    // can still go.
    const QString log = tree.file(files + QStringLiteral("Projekt \u00fc/build/build.log"), "[1/40] compiling");
    tree.file(files + QStringLiteral("Projekt \u00fc/build/main.o"), QByteArray(4096, 'o'));
    tree.file(files + QStringLiteral("Projekt \u00fc/README"), "readme");
    tree.file(files + QStringLiteral("Alt/notiz.txt"), "old");
    tree.file(files + QStringLiteral("kept.txt"), "kept");
    tw::test::HeldOpen build(QFile::encodeName(log));
    ASSERT_TRUE(build.holding());

    std::unique_ptr<QWidget> built = openPage();
    auto* page = qobject_cast<TrashCleanupView*>(built.get());
    ASSERT_TRUE(page);
    TrashCleanupVM& vm = *page->vm();
    ASSERT_TRUE(listed(vm, 3));
    using Use = platform::FilesInUse::Use;
    QHash<QString, QUuid> ids;
    ui::results::ResultsListView* list = page->resultsList();
    // Stays negative if the project folder is never found; the assertion after the loop then stops
    // the test before the value is used to locate a box.
    int projectRow = -1;
    for (int row = 0; row < vm.visibleItems().size(); ++row) {
        const TrashEntry& e = vm.visibleItems().at(row);
        ids.insert(e.displayName, e.id);
        const bool holds = e.displayName == QStringLiteral("Projekt \u00fc");
        EXPECT_EQ(e.inUse, holds ? Use::writingInside : Use::none) << e.displayName.toStdString();
        const ui::results::ResultRow r = list->resultsModel()->rowAt(row);
        // Unlike a file that is still downloading, a folder that holds one in use keeps its box,
        // so it can be chosen by hand.
        EXPECT_TRUE(r.checkable) << e.displayName.toStdString();
        if (!holds)
            continue;
        projectRow = row;
        EXPECT_TRUE(r.subline.startsWith(QStringLiteral("Holds a file in use"))) << r.subline.toStdString();
        // An assertion and not an expectation, because the next line takes the first badge and
        // there has to be one.
        ASSERT_EQ(r.badges.size(), 1);
        EXPECT_EQ(r.badges.front().toolTip, platform::FilesInUse::reason(Use::writingInside));
    }
    ASSERT_GE(projectRow, 0);
    const QUuid project = ids.value(QStringLiteral("Projekt \u00fc"));
    vm.selectAllVisible();
    EXPECT_EQ(vm.selectedIDs(), (QSet<QUuid>{ids.value(QStringLiteral("Alt")), ids.value(QStringLiteral("kept.txt"))}));
    EXPECT_EQ(page->selectionBar()->selectedCount(), 2);
    // Ticked by hand, it is a choice: its removal leaves the log in place.
    vm.clearSelection();
    // The selection was cleared just before, so the click turns the box on. The click goes to the
    // viewport, where the list draws its rows.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkboxRect(projectRow).center());
    vm.setSelected(ids.value(QStringLiteral("Alt")), true);
    EXPECT_EQ(vm.selectedIDs(), (QSet<QUuid>{project, ids.value(QStringLiteral("Alt"))}));

    page->selectionBar()->deleteButton()->click();
    DeletionSheetView* sheet = sheetOf(page);
    ASSERT_TRUE(sheet);
    SheetVM& sheetVM = *page->deletionSheetModel();
    std::weak_ptr<SheetVM> model = page->deletionSheetModel();
    ASSERT_TRUE(pumpUntil([&] { return sheetVM.isReviewRead(); }));
    ASSERT_EQ(sheetVM.items().size(), 2);
    for (const SheetVM::Item& item : sheetVM.items())
        EXPECT_EQ(item.inUse, item.name == QStringLiteral("Projekt \u00fc") ? Use::writingInside : Use::none)
            << item.name.toStdString();
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return sheetVM.phase() == SheetVM::Phase::finished; }));
    // The folder counts as failed because of the file in use even though part of its content went,
    // while Alt, chosen in the same run, must not be drawn into that failure.
    for (const SheetVM::Item& item : sheetVM.items())
        EXPECT_EQ(item.failedInUse, item.name == QStringLiteral("Projekt \u00fc")) << item.name.toStdString();
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return model.expired(); }));

    // Reading the log at its old path also shows that "Projekt ü" and "build" are still there,
    // since the path leads through both.
    EXPECT_EQ(readAll(log), "[1/40] compiling");
    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/files/Projekt \u00fc/README")));
    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/files/Projekt \u00fc/build/main.o")));
    EXPECT_FALSE(QFile::exists(T + QStringLiteral("/files/Alt")));
    EXPECT_EQ(readAll(T + QStringLiteral("/files/kept.txt")), "kept");
}
