// The large and old files page over a model fed by hand: its stages and
// header actions, the sidebar's filters, the keyboard, the row click and the
// preview, and a deletion through the real review sheet on a fixture tree
// that removes exactly the chosen files.
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "features/largeold/LargeOldScanSource.h"
#include "features/largeold/LargeOldView.h"
#include "scan/DirectoryAccessManager.h"
#include "scan/picker/TWRootPicker.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "tests/features/largeold/LargeOldFixtures.h"
#include "ui/HoverButton.h"
#include "ui/InUseMark.h"
#include "ui/KitTheme.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test;
using namespace tw::test::largeold;
using Stage = LargeOldVM::Stage;
using Screen = LargeOldView::Screen;
using ui::results::SidebarRow;

namespace {

class LargeOldViewTest : public ::testing::Test {
protected:
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("home"));
    ScopedRoots roots{home, tree.root()};
    HistoryEnvironment history;
    RecordingPlayer sounds;
    Harness h;
    int backs = 0;
    int scanSounds = 0;
    std::unique_ptr<LargeOldView> page;

    void SetUp() override {
        ui::setAnimationsEnabled(false);
        SoundPlayer::setCurrent(&sounds);
        LargeOldView::Options o;
        o.onBack = [this] { ++backs; };
        o.playScanSound = [this] { ++scanSounds; };
        page = std::make_unique<LargeOldView>(h.vm.get(), o);
        page->resize(1000, 700);
        page->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        page.reset();
        SoundPlayer::setCurrent(nullptr);
    }
    QByteArray p(const QString& relative) const { return QFile::encodeName(tree.path(relative)); }
    // A row shows its use: a file in use has no check box, its mark before
    // its folder and its reason as its badge's tooltip.
    static void expectShowsUse(const ui::results::ResultRow& r, platform::FilesInUse::Use use) {
        const bool none = use == platform::FilesInUse::Use::none;
        EXPECT_EQ(r.checkable, none) << r.name.toStdString();
        ASSERT_EQ(r.badges.size(), none ? 0 : 1) << r.name.toStdString();
        if (none)
            return;
        EXPECT_EQ(r.badges.front().toolTip, platform::FilesInUse::reason(use));
        EXPECT_TRUE(r.subline.startsWith(ui::inUseMark(use))) << r.subline.toStdString();
    }

    // Scans and answers with these files (made on disk, sparse, of the size
    // and date the records give).
    void scanWith(const std::vector<std::pair<QString, qint64>>& files) {
        std::vector<LargeOldRecord> records;
        for (const auto& [rel, size] : files) {
            tree.file(rel);
            const QDateTime date = h.now.addDays(-10);
            ASSERT_EQ(::truncate(p(rel).constData(), size), 0);
            const struct timespec times[2] = {{date.toSecsSinceEpoch(), 0}, {date.toSecsSinceEpoch(), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, p(rel).constData(), times, 0), 0);
            records.push_back(record(p(rel), size, date));
        }
        page->startScan();
        h.source->calls.back().done(LargeOldScanSource::Outcome::finished, records);
        Harness::settle();
    }
};

}  // namespace

TEST_F(LargeOldViewTest, StagesAndTheHeaderBack) {
    EXPECT_EQ(page->screen(), Screen::landing);
    EXPECT_TRUE(page->rootPicker()->isVisibleTo(page.get()));
    EXPECT_FALSE(page->searchAndSort()->isVisibleTo(page.get()));
    EXPECT_FALSE(page->selectionBar()->isVisibleTo(page.get()));

    page->startScan();
    EXPECT_EQ(scanSounds, 1);
    EXPECT_EQ(page->screen(), Screen::scanning);
    h.source->calls.back().progress({10, 2, 5, "/home/sample/Movies/a.mov", 0.4});
    EXPECT_EQ(page->progressBar()->value(), 400);
    // Back while scanning cancels, then closes.
    page->goBack();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(h.source->cancels, 1);
    EXPECT_EQ(page->screen(), Screen::landing);

    scanWith({{QStringLiteral("a.mov"), 80 * MiB}});
    EXPECT_EQ(page->screen(), Screen::results);
    EXPECT_TRUE(page->searchAndSort()->isVisibleTo(page.get()));
    EXPECT_TRUE(page->startOverButton()->isVisibleTo(page.get()));
    EXPECT_TRUE(page->selectionBar()->isVisibleTo(page.get()));
    // Back with results only closes: nothing is cancelled or reset.
    page->goBack();
    EXPECT_EQ(backs, 2);
    EXPECT_EQ(h.source->cancels, 1);
    EXPECT_EQ(h.vm->stage(), Stage::results);

    // Nothing kept: the empty stage, whose Back returns to the landing stage.
    scanWith({{QStringLiteral("tiny"), 10}});
    EXPECT_EQ(page->screen(), Screen::empty);
    h.vm->setStage(Stage::landing);
    EXPECT_EQ(page->screen(), Screen::landing);

    // Back from an idle page sends no engine-wide stop: it would end the
    // scans of other tools.
    scanWith({{QStringLiteral("tiny"), 10}});
    EXPECT_EQ(page->screen(), Screen::empty);
    page->goBack();
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    page->goBack();
    EXPECT_EQ(h.source->cancels, 1);
}

TEST_F(LargeOldViewTest, SidebarShowsFiltersWithBytesAndPicksOne) {
    scanWith({{QStringLiteral("a.mov"), 80 * MiB}, {QStringLiteral("b.zip"), 300 * MiB}});
    EXPECT_EQ(page->sidebar()->shownKinds(),
              (QList<FilterKind>{FilterKind::all, FilterKind::kindArchives, FilterKind::kindVideos,
                                 FilterKind::sizeMedium, FilterKind::sizeSmall, FilterKind::dateMonth}));
    // A click on the row, as the person does it.
    SidebarRow* videos = page->sidebar()->list()->row(QString::number(int(FilterKind::kindVideos)));
    ASSERT_TRUE(videos);
    QTest::mouseClick(videos, Qt::LeftButton);
    EXPECT_EQ(h.vm->selectedKind(), FilterKind::kindVideos);
    EXPECT_TRUE(videos->isActive());
    EXPECT_EQ(page->shownFiles().size(), 1u);
    EXPECT_EQ(h.vm->focusedURL(), p(QStringLiteral("a.mov")));
    // The picked filter's last file goes: its row goes, the filter stays picked.
    h.vm->ignore(h.vm->files()[h.vm->visibleFiles().front()]);
    EXPECT_FALSE(page->sidebar()->shownKinds().contains(FilterKind::kindVideos));
    EXPECT_EQ(h.vm->selectedKind(), FilterKind::kindVideos);
    EXPECT_TRUE(page->listShowsNoMatches());
    EXPECT_EQ(page->screen(), Screen::results);
}

TEST_F(LargeOldViewTest, KeyboardMovesFocusAndSpaceTogglesOnlyWithoutAQuery) {
    scanWith({{QStringLiteral("a.mov"), 300 * MiB}, {QStringLiteral("b.mov"), 200 * MiB}, {QStringLiteral("c.mov"), 100 * MiB}});
    EXPECT_EQ(h.vm->fileIndex(), 0);
    page->moveFocusUp();  // on the first row: nothing
    EXPECT_EQ(h.vm->fileIndex(), 0);
    page->moveFocusDown();
    page->moveFocusDown();
    page->moveFocusDown();  // on the last row: nothing
    EXPECT_EQ(h.vm->fileIndex(), 2);
    EXPECT_EQ(h.vm->focusedURL(), p(QStringLiteral("c.mov")));
    page->toggleFocusedSelection();
    EXPECT_EQ(h.vm->sel().size(), 1u);
    EXPECT_FALSE(h.vm->previewURL());  // moving and toggling never preview

    auto* list = page->resultsList();
    list->setFocus();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(list, &up);
    EXPECT_EQ(h.vm->fileIndex(), 1);
    h.vm->setQuery(QStringLiteral("mov"));
    QApplication::sendEvent(list, &up);
    EXPECT_EQ(h.vm->fileIndex(), 1);
}

// A refresh of the results (another order, a filter picked from the
// keyboard) leaves the focus on the control the person put it on; the list
// takes it, for its arrows, only where it is on nothing in sight.
TEST_F(LargeOldViewTest, NoRefreshTakesTheFocusFromTheControlThePersonIsOn) {
    QApplication::setActiveWindow(page.get());
    scanWith({{QStringLiteral("a.mov"), 300 * MiB}, {QStringLiteral("b.zip"), 200 * MiB}});
    QWidget* list = page->resultsList();
    for (QWidget* control : {page->startOverButton(), static_cast<QWidget*>(page->sidebar()->list()),
                             static_cast<QWidget*>(page->sortMenu())}) {
        SCOPED_TRACE(control->metaObject()->className());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        h.vm->setSortKey(h.vm->sortKey() == SortKey::name ? SortKey::size : SortKey::name);
        h.vm->setAscending(!h.vm->isAscending());
        page->sidebar()->pick(FilterKind::kindVideos);
        Harness::settle();
        page->sidebar()->pick(FilterKind::all);
        Harness::settle();
        EXPECT_TRUE(control->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    }
    page->startOverButton()->setFocus(Qt::TabFocusReason);
    page->startOverButton()->hide();
    ASSERT_FALSE(page->startOverButton()->hasFocus());
    page->setFocus(Qt::OtherFocusReason);
    h.vm->setSortKey(SortKey::size);
    Harness::settle();
    EXPECT_TRUE(list->hasFocus());
}

TEST_F(LargeOldViewTest, RowClickFocusesAndTogglesThePreview) {
    scanWith({{QStringLiteral("a.mov"), 300 * MiB}, {QStringLiteral("b.txt"), 200 * MiB}});
    page->clickRow(1);
    EXPECT_EQ(h.vm->fileIndex(), 1);
    EXPECT_EQ(h.vm->previewURL(), p(QStringLiteral("b.txt")));
    ASSERT_TRUE(page->resultsList()->previewPopover());
    // Dismissing the popover clears the model's preview.
    page->resultsList()->previewPopover()->close();
    QApplication::processEvents();
    EXPECT_FALSE(h.vm->previewURL());
    page->clickRow(0);
    page->clickRow(0);
    EXPECT_FALSE(h.vm->previewURL());
}

// Rows of a long list are placed a batch per turn: a preview beside a row
// of a later batch still ends beside its row once the row is placed.
TEST_F(LargeOldViewTest, APreviewBesideARowOfALaterBatchEndsBesideItsRow) {
    page->resultsList()->setBatchSize(1);
    scanWith({{QStringLiteral("a.mov"), 400 * MiB},
              {QStringLiteral("b.txt"), 300 * MiB},
              {QStringLiteral("c.txt"), 200 * MiB},
              {QStringLiteral("서울.txt"), 100 * MiB}});
    page->clickRow(3);
    ASSERT_TRUE(page->resultsList()->previewPopover());
    // The list made anew: its rows are placed one a turn.
    h.vm->setAscending(true);
    h.vm->setAscending(false);
    ui::results::ResultsListView* list = page->resultsList();
    for (int turn = 0; turn < 100 && !list->visualRect(list->model()->index(3, 0)).isValid(); ++turn)
        Harness::settle();
    Harness::settle();
    ASSERT_TRUE(list->previewPopover());
    const QRect placed = list->previewPopover()->geometry();
    // Placed again now that every row is: it does not move.
    list->setPreviewKey(list->previewKey());
    EXPECT_EQ(list->previewPopover()->geometry(), placed);
}

TEST_F(LargeOldViewTest, StartOverAfterConfirmingResetsTheResults) {
    std::function<void()> confirm;
    LargeOldView::Options o;
    o.confirmStartOver = [&](LargeOldView*, std::function<void()> c) { confirm = std::move(c); };
    page = std::make_unique<LargeOldView>(h.vm.get(), o);
    scanWith({{QStringLiteral("a.mov"), 300 * MiB}});
    h.vm->setQuery(QStringLiteral("a"));
    h.vm->setSortKey(SortKey::date);
    qobject_cast<QAbstractButton*>(page->startOverButton())->click();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(h.vm->stage(), Stage::results);
    confirm();
    EXPECT_EQ(page->screen(), Screen::landing);
    EXPECT_TRUE(h.vm->files().empty());
    EXPECT_EQ(h.vm->sortKey(), SortKey::size);
    EXPECT_TRUE(page->searchBar()->text().isEmpty());
}

TEST_F(LargeOldViewTest, DeletionRemovesExactlyTheChosenFilesAndDropsTheirRows) {
    tree.file(QStringLiteral("home/Documents/keep me.txt"), "precious");
    tree.symlink(QStringLiteral("home/Movies/link to documents"), tree.path(QStringLiteral("home/Documents")));
    scanWith({{QStringLiteral("home/Movies/Été.mov"), 400 * MiB},
              {QStringLiteral("home/Movies/trailer.mov"), 300 * MiB},
              {QStringLiteral("home/Downloads/backup.zip"), 200 * MiB},
              {QStringLiteral("home/Downloads/stay.iso"), 100 * MiB}});
    QSet<QByteArray> chosen;
    for (const LargeOldFile& f : h.vm->files())
        if (f.name != QLatin1String("stay.iso") && f.name != QLatin1String("trailer.mov")) {
            h.vm->setSelected(f.id, true);
            chosen.insert(f.path);
        }
    const auto before = snapshot(QFile::encodeName(tree.root()));
    SelectionBar* bar = page->selectionBar();
    EXPECT_EQ(bar->selectedCount(), 2);
    auto visibleSheet = [&]() -> DeletionSheetView* {
        for (DeletionSheetView* s : page->findChildren<DeletionSheetView*>())
            if (s->isVisible())
                return s;
        return nullptr;
    };

    // Closed before its run: nothing is touched and the list stays as it was.
    bar->deleteButton()->click();
    ASSERT_TRUE(visibleSheet());
    visibleSheet()->closeFromButton();
    EXPECT_FALSE(page->deletionSheetModel());
    EXPECT_FALSE(page->isDeletionSheetOpen());
    EXPECT_EQ(h.vm->files().size(), 4u);
    EXPECT_EQ(h.vm->sel().size(), 2);
    EXPECT_TRUE(h.source->marked.isEmpty());

    bar->deleteButton()->click();
    auto model = page->deletionSheetModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->module(), BarModule::largeOldFiles);
    EXPECT_TRUE(model->permanentlyDelete());
    QSet<QByteArray> handed;
    for (const auto& item : model->items())
        handed.insert(item.url.path());
    EXPECT_EQ(handed, chosen);
    DeletionSheetView* sheet = visibleSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(pumpUntil([&] { return model->isReviewRead(); }));
    sheet->triggerActionButton();  // Delete
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DeletionSheetViewModel::Phase::finished; }));
    sheet->triggerActionButton();  // Done
    std::weak_ptr<DeletionSheetViewModel> weak = model;
    model.reset();
    EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }));

    const auto gone = removedEntries(before, snapshot(QFile::encodeName(tree.root())));
    EXPECT_EQ(gone, (std::set<QByteArray>{"home/Movies/Été.mov", "home/Downloads/backup.zip"}));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Documents/keep me.txt")));
    // The rows went without a scan, the rest kept their order, the scanner was told.
    EXPECT_EQ(h.source->calls.size(), 1u);
    EXPECT_EQ(h.visibleNames(), (QStringList{"trailer.mov", "stay.iso"}));
    EXPECT_TRUE(h.vm->sel().isEmpty());
    EXPECT_EQ(QSet<QByteArray>(h.source->marked.begin(), h.source->marked.end()), chosen);
    EXPECT_FALSE(page->isDeletionSheetOpen());
}

// Downloads in progress and a file another process writes to are marked
// with why, offer no check box and are never ticked (a click, Space, the
// model); they count in no total and never reach the review sheet.
TEST_F(LargeOldViewTest, FilesStillInUseAreMarkedAndNeverSelected) {
    using Use = platform::FilesInUse::Use;
    const QString written = QStringLiteral("home/Movies/Aufnahme \u00e9t\u00e9.mkv");
    tree.file(written);
    const HeldOpen writer(p(written));
    ASSERT_TRUE(writer.holding());
    scanWith({{QStringLiteral("home/Downloads/Film.Xy12ab.mkv.part"), 400 * MiB},
              {QStringLiteral("home/Downloads/Unconfirmed 123456.crdownload"), 300 * MiB},
              {written, 200 * MiB},
              {QStringLiteral("home/Movies/fertig.mov"), 100 * MiB}});
    const QHash<QString, Use> expected{{QStringLiteral("Film.Xy12ab.mkv.part"), Use::downloading},
                                      {QStringLiteral("Unconfirmed 123456.crdownload"), Use::downloading},
                                      {QStringLiteral("Aufnahme \u00e9t\u00e9.mkv"), Use::writing},
                                      {QStringLiteral("fertig.mov"), Use::none}};
    ui::results::ResultsListView* list = page->resultsList();
    ASSERT_EQ(list->resultsModel()->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const ui::results::ResultRow r = list->resultsModel()->rowAt(row);
        ASSERT_TRUE(expected.contains(r.name)) << r.name.toStdString();
        const Use use = expected.value(r.name);
        expectShowsUse(r, use);
        if (use == Use::none)
            continue;
        const LargeOldFile* f = nullptr;
        for (const LargeOldFile& file : h.vm->files())
            if (file.name == r.name)
                f = &file;
        ASSERT_TRUE(f);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkboxRect(row).center());
        h.vm->setFocus(f->path, row);
        page->toggleFocusedSelection();
        h.vm->setSelected(f->id, true);
        EXPECT_FALSE(h.vm->isSelected(f->id)) << r.name.toStdString();
    }
    for (const LargeOldFile& f : h.vm->files())
        h.vm->setSelected(f.id, true);
    EXPECT_EQ(h.vm->selectedBytes(), 100 * MiB);
    EXPECT_EQ(page->selectionBar()->selectedCount(), 1);
    page->selectionBar()->deleteButton()->click();
    const auto model = page->deletionSheetModel();
    ASSERT_TRUE(model);
    ASSERT_EQ(model->items().size(), 1);
    EXPECT_EQ(model->items().front().url.path(), p(QStringLiteral("home/Movies/fertig.mov")));
    for (DeletionSheetView* sheet : page->findChildren<DeletionSheetView*>())
        if (sheet->isVisible())
            sheet->closeFromButton();
}

// A virtual machine reads its base image through its overlay: the base
// held for reading only, the overlay written. Both are marked with why and
// never ticked, a film a player only reads is a file like any other; the
// review gets the rest, removes it for good and the machine's disks stay
// whole, as the tree shows.
TEST_F(LargeOldViewTest, TheDisksOfARunningMachineAreMarkedAndNeverRemoved) {
    using Use = platform::FilesInUse::Use;
    const QString base = QStringLiteral("home/VMs \u00e9t\u00e9/debian-basis.qcow2");
    const QString overlay = QStringLiteral("home/VMs \u00e9t\u00e9/debian-overlay.qcow2");
    const QString film = QStringLiteral("home/Movies/Urlaub.mkv");
    for (const QString& file : {base, overlay, film})
        tree.file(file);
    const HeldOpen readsBase(p(base), O_RDONLY);
    const HeldOpen writesOverlay(p(overlay), O_RDWR);
    const HeldOpen player(p(film), O_RDONLY);
    ASSERT_TRUE(readsBase.holding() && writesOverlay.holding() && player.holding());
    scanWith({{base, 400 * MiB}, {overlay, 300 * MiB}, {film, 200 * MiB},
              {QStringLiteral("home/VMs \u00e9t\u00e9/alt.qcow2"), 100 * MiB}});
    const QHash<QString, Use> expected{{QStringLiteral("debian-basis.qcow2"), Use::diskInUse},
                                      {QStringLiteral("debian-overlay.qcow2"), Use::writing},
                                      {QStringLiteral("Urlaub.mkv"), Use::none},
                                      {QStringLiteral("alt.qcow2"), Use::none}};
    ui::results::ResultsListView* list = page->resultsList();
    ASSERT_EQ(list->resultsModel()->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const ui::results::ResultRow r = list->resultsModel()->rowAt(row);
        ASSERT_TRUE(expected.contains(r.name)) << r.name.toStdString();
        expectShowsUse(r, expected.value(r.name));
    }
    for (const LargeOldFile& f : h.vm->files())
        h.vm->setSelected(f.id, true);
    EXPECT_EQ(page->selectionBar()->selectedCount(), 2);
    const auto before = snapshot(QFile::encodeName(tree.root()));
    page->selectionBar()->deleteButton()->click();
    const auto model = page->deletionSheetModel();
    ASSERT_TRUE(model);
    ASSERT_TRUE(pumpUntil([&] { return model->isReviewRead(); }));
    model->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DeletionSheetViewModel::Phase::finished; }));
    EXPECT_EQ(removedEntries(before, snapshot(QFile::encodeName(tree.root()))),
              (std::set<QByteArray>{"home/Movies/Urlaub.mkv", "home/VMs \xc3\xa9t\xc3\xa9/alt.qcow2"}));
    for (DeletionSheetView* sheet : page->findChildren<DeletionSheetView*>())
        if (sheet->isVisible())
            sheet->closeFromButton();
}

TEST_F(LargeOldViewTest, AFileChangedAfterTheScanIsNotRemoved) {
    // Listed as old and untouched; put to use again before the deletion runs.
    scanWith({{QStringLiteral("home/VMs/disk.img"), 300 * MiB}, {QStringLiteral("home/VMs/old.iso"), 200 * MiB}});
    for (const LargeOldFile& f : h.vm->files())
        h.vm->setSelected(f.id, true);
    {
        QFile f(tree.path(QStringLiteral("home/VMs/disk.img")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(4096));
        ASSERT_EQ(f.write("fresh work"), 10);
    }
    page->selectionBar()->deleteButton()->click();
    auto model = page->deletionSheetModel();
    ASSERT_TRUE(model);
    model->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DeletionSheetViewModel::Phase::finished; }));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/VMs/disk.img")));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/VMs/old.iso")));
    for (const auto& item : model->items())
        EXPECT_EQ(item.state, item.name == QLatin1String("disk.img") ? DeletionSheetViewModel::ItemState::failed
                                                                      : DeletionSheetViewModel::ItemState::done);
}

// Between the scan and the sheet, the folder that holds the chosen files is
// swapped for a link to the person's documents, which hold files of the same
// names, sizes and times: the sheet removes none of them.
TEST_F(LargeOldViewTest, AFolderSwappedForALinkAfterTheScanLeadsTheSheetNowhere) {
    const QString films = tree.folder(QStringLiteral("home/Filme \u00fc"));
    const QString docs = tree.folder(QStringLiteral("home/Dokumente"));
    const qint64 then = h.now.addDays(-400).toSecsSinceEpoch();
    for (const QString& name : {QStringLiteral("Reise \u00e4.mov"), QStringLiteral("Hochzeit.mkv")})
        for (const QString& folder : {films, docs}) {
            const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
            tree.sizedFile(QFile::decodeName(path).mid(tree.root().size() + 1), 9000);
            const struct timespec times[2] = {{then, 0}, {then, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        }
    platform::Defaults::group().set(LargeOldVM::minSizeKey, 1);
    TWScanService service;
    LargeOldServices s = LargeOldServices::standard();
    s.resolveRoot = [films](const TWRootChoice&) { return std::optional<QString>(films); };
    s.source = std::make_shared<ScanServiceLargeOldSource>(service);
    s.now = [this] { return h.now; };
    LargeOldVM vm(std::move(s));
    DirectoryAccessManager::shared().setReadableCheckForTesting([](const QString&) { return true; });
    vm.scan();
    const bool ended = pumpUntil([&] { return vm.stage() != Stage::scanning; }, 60000);
    DirectoryAccessManager::shared().setReadableCheckForTesting({});
    ASSERT_TRUE(ended);
    ASSERT_EQ(vm.files().size(), 2u);
    for (const LargeOldFile& f : vm.files())
        vm.setSelected(f.id, true);
    const QList<DeletionSheetViewModel::DeletionItemInit> inits = LargeOldView::deletionItems(vm.selectedFiles());

    swapForLink(films, docs);
    const QByteArray root = QFile::encodeName(tree.root());
    const auto before = snapshot(root);
    const auto sheet = removeThroughSheet(BarModule::largeOldFiles, inits);
    expectEachRefusedAsNotListed(*sheet);
    EXPECT_EQ(removedEntries(before, snapshot(root)), std::set<QByteArray>());
}

TEST_F(LargeOldViewTest, DateFilteredListFollowsTheClock) {
    platform::TestClock clock(QDateTime(QDate(2026, 6, 15), QTime(10, 0), Qt::LocalTime));
    platform::Clock::setCurrent(&clock);
    struct Restore {
        ~Restore() { platform::Clock::setCurrent(nullptr); }
    } restore;
    h.now = clock.wallNow();
    tree.file(QStringLiteral("week.mov"));
    // Seven days old in one minute.
    const QDateTime m = clock.wallNow().addDays(-7).addSecs(60);
    page->startScan();
    h.source->calls.back().done(LargeOldScanSource::Outcome::finished, {record(p(QStringLiteral("week.mov")), 60 * MiB, m)});
    Harness::settle();
    page->sidebar()->pick(FilterKind::dateWeek);
    EXPECT_EQ(page->shownFiles().size(), 1u);
    clock.advance(30);
    h.now = clock.wallNow();
    EXPECT_EQ(page->shownFiles().size(), 1u);
    h.now = clock.wallNow().addSecs(90);
    clock.advance(90);
    EXPECT_TRUE(page->shownFiles().empty());
    EXPECT_TRUE(page->listShowsNoMatches());
}

TEST_F(LargeOldViewTest, StartOverSheetCancelsOrConfirms) {
    scanWith({{QStringLiteral("a.mov"), 300 * MiB}});
    auto clickIn = [&](const char* buttonClass) {
        qobject_cast<QAbstractButton*>(page->startOverButton())->click();
        QApplication::processEvents();
        auto sheets = page->findChildren<StartOverConfirmSheet*>();
        EXPECT_EQ(sheets.size(), 1);
        if (sheets.isEmpty())
            return;
        for (QAbstractButton* b : sheets.front()->findChildren<QAbstractButton*>())
            if (b->inherits(buttonClass))
                b->click();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    clickIn("CancelButton");
    EXPECT_EQ(h.vm->stage(), Stage::results);
    EXPECT_EQ(h.vm->files().size(), 1u);
    clickIn("ConfirmButton");
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_TRUE(h.vm->files().empty());
    EXPECT_TRUE(page->findChildren<StartOverConfirmSheet*>().isEmpty());
}
