#include "deletion/DeletionSheetView.h"
#include "deletion/DeletionSheetViewModel.h"
#include "deletion/SelectionBar.h"
#include "ui/results/GroupRows.h"
#include "features/duplicates/DuplicateFinderView.h"
#include "features/duplicates/DuplicatePreview.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "tests/features/duplicates/DuplicateFixtures.h"
#include "ui/KeyCatcher.h"
#include "ui/MediaModule.h"
#include "ui/StandardButtons.h"

#include <QApplication>
#include <QUrl>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using dupfix::FakeEngine;
using dupfix::node;
using dupfix::pumpUntil;
using Stage = DuplicateFinderVM::Stage;
using Screen = DuplicateFinderView::Screen;

namespace {

QByteArray bytesOf(const QString& s) { return QFile::encodeName(s); }

// The real scan engine over a home folder.
DuplicateFinderServices realEngine(TWScanService& service, const QString& home) {
    DuplicateFinderServices s = DuplicateFinderServices::standard();
    s.resolveRoot = [home](const TWRootChoice&) { return std::optional<QString>(home); };
    s.findDuplicates = [&service](const QByteArray& root, const TWScanService::Options& o, bool full,
                                  TWScanService::ProgressCallback p, DuplicateFinderServices::GroupsDone d, QObject* c) {
        service.findDuplicates(root, o, full, std::move(p),
                               [d](std::vector<TWScanService::Group> g, TWScanService::Outcome out) {
                                   d(std::move(g), out == TWScanService::Outcome::cancelled);
                               },
                               c);
    };
    s.markDeleted = [&service](const std::vector<QByteArray>& paths) { service.markDeleted(paths); };
    return s;
}

// A page over a model fed by the fake engine, with three groups.
struct PageFixture {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots{tree.path(QStringLiteral("home"))};
    FakeEngine engine;
    DuplicateFinderVM vm{engine.services()};
    int backs = 0, sounds = 0;
    QList<QByteArray> revealed;
    DuplicateFinderView page{&vm, options()};

    DuplicateFinderView::Options options() {
        DuplicateFinderView::Options o;
        o.onBack = [this] { ++backs; };
        o.playScanSound = [this] { ++sounds; };
        o.reveal = [this](const QByteArray& p) { revealed << p; };
        return o;
    }

    DupNode a1 = node("/h/Movies/a.mov", 300, "a"), a2 = node("/h/Backup/a.mov", 300, "a");
    DupNode b1 = node("/h/Docs/b.pdf", 250, "b"), b2 = node("/h/Mail/b.pdf", 250, "b"), b3 = node("/h/Old/b.pdf", 250, "b");
    DupNode c1 = node("/h/Music/c.mp3", 50, "c"), c2 = node("/h/Music/d.mp3", 50, "c");

    void showResults() {
        page.resize(1000, 700);
        page.show();
        page.scan();
        engine.requests.back().done({{a1, a2}, {b1, b2, b3}, {c1, c2}}, false);
        platform::MainThread::drain();
        QApplication::processEvents();
    }
};

// The key of the shown group that holds `path`, or an empty key when none does.
QString groupKeyHolding(const DuplicateFinderVM& vm, const QByteArray& path) {
    for (const DupGroup& g : vm.visibleGroups())
        for (const DupNode& f : g.files)
            if (f.path == path)
                return g.key;
    return QString();
}

void press(QWidget* w, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(w, &e);
}

}  // namespace

// Back, Cancel, the empty page's Back and Scan's sound, stage by stage.
TEST(DuplicateFinderView, HeaderAndStageButtons) {
    PageFixture f;
    EXPECT_EQ(f.page.screen(), Screen::landing);
    f.engine.root.reset();
    f.page.scan();  // no usable root: nothing starts, the sound still plays
    EXPECT_EQ(f.sounds, 1);
    EXPECT_EQ(f.page.screen(), Screen::landing);

    f.engine.root = QStringLiteral("/fixture");
    f.page.scan();
    EXPECT_EQ(f.page.screen(), Screen::scanning);
    f.page.goBack();  // during a scan: cancelled first, then the card closes
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_EQ(f.engine.cancelAllPosts, 1);
    EXPECT_EQ(f.backs, 1);

    f.page.scan();
    f.engine.requests.back().done({}, false);
    platform::MainThread::drain();
    EXPECT_EQ(f.page.screen(), Screen::empty);
    // The empty page's own Start Over returns to the picker without leaving.
    QAbstractButton* inner = nullptr;
    for (QAbstractButton* b : f.page.findChildren<QAbstractButton*>(QStringLiteral("startOver")))
        if (b->isVisibleTo(&f.page) && b != f.page.startOverButton() && b->text() == QStringLiteral("Start Over"))
            inner = b;
    ASSERT_TRUE(inner);
    inner->click();
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_EQ(f.backs, 1);

    f.showResults();
    f.page.goBack();  // results stay
    EXPECT_EQ(f.vm.stage(), Stage::results);
    EXPECT_EQ(f.backs, 2);
    EXPECT_EQ(f.engine.cancelAllPosts, 1);
}

TEST(DuplicateFinderView, ResultsPanesSearchAndStartOver) {
    PageFixture f;
    f.showResults();
    EXPECT_EQ(f.page.screen(), Screen::results);
    EXPECT_TRUE(f.page.startOverButton()->isVisible());
    EXPECT_TRUE(f.page.selectionBar()->isVisible());
    EXPECT_EQ(f.page.groupList()->rowModel()->rowCount(), 3);
    EXPECT_EQ(f.page.fileList()->rowModel()->rowCount(), 3);  // the biggest group: b
    const grouprows::RowData first = f.page.groupList()->rowModel()->rowAt(0);
    EXPECT_EQ(first.title, QStringLiteral("b.pdf"));
    EXPECT_EQ(first.totalCount, 3);
    EXPECT_TRUE(first.active);

    // A file's checkbox marks it; the group's pill counts it; the bar follows.
    emit f.page.fileList()->checkToggled(1, f.page.fileList()->rowModel()->rowAt(1).key);
    EXPECT_EQ(f.vm.sel().size(), 1);
    EXPECT_EQ(f.page.groupList()->rowModel()->rowAt(0).selectedCount, 1);
    EXPECT_EQ(f.page.selectionBar()->selectedCount(), 1);

    // A search that hides everything: "No matches", the bar stays.
    f.vm.setQuery(QStringLiteral("zzz"));
    EXPECT_EQ(f.page.screen(), Screen::noMatches);
    EXPECT_TRUE(f.page.selectionBar()->isVisible());
    f.vm.setQuery(QStringLiteral("music"));
    EXPECT_EQ(f.page.groupList()->rowModel()->rowCount(), 1);

    f.vm.setSortKey(SortKey::name);
    f.page.confirmStartOver();
    ASSERT_TRUE(f.page.startOverSheet());
    f.page.startOver();
    EXPECT_EQ(f.page.screen(), Screen::landing);
    EXPECT_EQ(f.vm.sortKey(), SortKey::size);
    EXPECT_TRUE(f.vm.query().isEmpty());
}

// Up, Down and Space reach the panes through their catchers only while the
// search is empty; the groups pane swallows Space.
TEST(DuplicateFinderView, KeysThroughTheCatchers) {
    PageFixture f;
    f.showResults();
    ASSERT_TRUE(f.page.leftCatcher()->isActive());
    EXPECT_FALSE(f.page.rightCatcher()->isActive());
    press(f.page.leftCatcher(), Qt::Key_Down);
    EXPECT_EQ(f.vm.groupIndex(), 1);
    press(f.page.leftCatcher(), Qt::Key_Space);
    EXPECT_TRUE(f.vm.sel().isEmpty());

    emit f.page.fileList()->rowEntered(0, f.page.fileList()->rowModel()->rowAt(0).key);
    ASSERT_TRUE(f.page.rightCatcher()->isActive());
    press(f.page.rightCatcher(), Qt::Key_Down);
    press(f.page.rightCatcher(), Qt::Key_Space);
    EXPECT_EQ(f.vm.sel().size(), 1);

    f.vm.setQuery(QStringLiteral("a"));
    EXPECT_FALSE(f.page.rightCatcher()->isActive());
    EXPECT_FALSE(f.page.leftCatcher()->isActive());
}

TEST(DuplicateFinderView, RevealAndIgnoreFromTheRows) {
    PageFixture f;
    f.showResults();
    emit f.page.fileList()->revealRequested(grouprows::fileKey(f.b2.path));
    EXPECT_EQ(f.revealed, QList<QByteArray>{f.b2.path});
    emit f.page.fileList()->ignoreRequested(grouprows::fileKey(f.b2.path));
    EXPECT_EQ(f.vm.currentGroup()->files.size(), 2u);
    emit f.page.groupList()->ignoreRequested(f.vm.groups().back().key);
    EXPECT_EQ(f.vm.groups().size(), 2u);

    // The real reveal goes to the workspace, which shows the item or opens
    // its folder; it never opens the item.
    platform::FakeWorkspace workspace;
    platform::Workspace::setSharedForTesting(&workspace);
    DuplicateFinderView plain(&f.vm);
    plain.revealFile(f.a1.path);
    platform::Workspace::setSharedForTesting(nullptr);
    EXPECT_EQ(workspace.revealedPaths, QStringList{QStringLiteral("/h/Movies/a.mov")});
    EXPECT_TRUE(workspace.openedURLs.isEmpty());
}

// The rows' own controls: the ignore button shows over the row under the
// pointer only and acts only after its alert is confirmed; the checkbox marks,
// a click elsewhere on a file row focuses it.
TEST(DuplicateFinderView, RowControlsUnderThePointer) {
    PageFixture f;
    f.showResults();
    grouprows::RowList* groups = f.page.groupList();
    EXPECT_FALSE(groups->ignoreButton()->isVisible());
    auto move = [](grouprows::RowList* list, QPoint at) {
        QMouseEvent e(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &e);
    };
    move(groups, groups->rowRect(2).center());
    ASSERT_TRUE(groups->ignoreButton()->isVisible());
    EXPECT_EQ(f.page.hoverGroupID(), groups->rowModel()->rowAt(2).key);
    EXPECT_TRUE(groups->rowGeometry(2).ignore.toAlignedRect().intersects(groups->ignoreButton()->geometry()));
    groups->ignoreButton()->click();
    QMessageBox* alert = groups->ignoreButton()->confirmation();
    ASSERT_TRUE(alert);
    EXPECT_EQ(f.vm.groups().size(), 3u);  // nothing until confirmed
    for (QAbstractButton* b : alert->buttons())
        if (b->text() == QStringLiteral("Ignore"))
            b->click();
    EXPECT_EQ(f.vm.groups().size(), 2u);

    grouprows::RowList* files = f.page.fileList();
    const auto geometry = files->rowGeometry(1);
    auto click = [&](QPointF at) {
        const QPoint p = at.toPoint();
        QTest::mousePress(files->viewport(), Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(files->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    };
    click(geometry.checkbox.center());
    EXPECT_EQ(f.vm.sel().size(), 1);
    click(geometry.date.center());
    EXPECT_EQ(f.vm.focusedURL(), grouprows::pathOfFileKey(files->rowModel()->rowAt(1).key));
    EXPECT_EQ(f.vm.activePane(), DuplicateFinderVM::Pane::right);
    EXPECT_EQ(f.vm.sel().size(), 1);
}

// Only local, regular media files are played, never through a link and never
// a playlist or reference file; the player stops with a group click and with
// ignoring the playing file.
TEST(DuplicateFinderView, PreviewPlaysOnlyLocalMedia) {
    tw::test::FixtureTree tree;
    struct Case {
        QString name;
        bool playable;
    };
    tree.file(QStringLiteral("clip.mp4"), "v");
    tree.file(QStringLiteral("song.mp3"), "a");
    tree.file(QStringLiteral("list.m3u"), "http://example.com/a.mp3\n");
    tree.file(QStringLiteral("radio.pls"), "[playlist]\n");
    tree.file(QStringLiteral("notes.txt"), "t");
    tree.fifo(QStringLiteral("fifo.mp4"));
    tree.symlink(QStringLiteral("link.mp4"), tree.path(QStringLiteral("clip.mp4")));
    for (const Case& c : {Case{"clip.mp4", true}, Case{"song.mp3", true}, Case{"list.m3u", false},
                          Case{"radio.pls", false}, Case{"notes.txt", false}, Case{"fifo.mp4", false},
                          Case{"link.mp4", false}, Case{"missing.mp4", false}})
        EXPECT_EQ(isPlayableMedia(bytesOf(tree.path(c.name))), c.playable) << c.name.toStdString();
    {  // a FIFO named like a document or a film never holds the preview up
        tree.fifo(QStringLiteral("pipe.txt"));
        DuplicatePreviewBox box;
        box.setPath(bytesOf(tree.path(QStringLiteral("pipe.txt"))));
        box.setPath(bytesOf(tree.path(QStringLiteral("fifo.mp4"))));
        EXPECT_FALSE(box.offersPlay());
    }

    int players = 0;
    const DuplicatePlayerFactory kitPlayer = DuplicatePreviewBox::playerFactory();
    DuplicatePreviewBox::setPlayerFactory([&](const QString&, QSize, QWidget* parent) {
        ++players;
        return new QLabel(QStringLiteral("playing"), parent);
    });
    PageFixture f;
    const DupNode clip = node(tree.path("clip.mp4"), 1, "m"), song = node(tree.path("song.mp3"), 1, "m");
    f.page.resize(1000, 700);
    f.page.show();
    f.page.scan();
    f.engine.requests.back().done({{clip, song}, {f.a1, f.a2}}, false);
    platform::MainThread::drain();
    ASSERT_EQ(f.vm.visibleGroups().size(), 2u);
    f.page.clickGroup(groupKeyHolding(f.vm, clip.path));
    f.page.clickFile(clip.path);
    ASSERT_TRUE(f.page.preview()->offersPlay());
    f.page.preview()->playButton()->click();
    EXPECT_EQ(players, 1);
    EXPECT_TRUE(f.page.preview()->isShowingPlayer());
    f.page.clickFile(song.path);  // another file: its picture, the player kept
    EXPECT_FALSE(f.page.preview()->isShowingPlayer());
    EXPECT_EQ(f.page.preview()->playingPath(), clip.path);
    f.page.ignoreFileAt(song.path);  // ignoring another file keeps it
    EXPECT_EQ(f.page.preview()->playingPath(), clip.path);

    // The song is ignored now, so the clip's group holds a copy of its own.
    f.vm.startOver();
    f.page.scan();
    const DupNode copy = node(tree.file(QStringLiteral("copy.mp4"), "v"), 1, "m");
    f.engine.requests.back().done({{clip, song, copy}, {f.a1, f.a2}}, false);
    platform::MainThread::drain();
    ASSERT_EQ(f.vm.visibleGroups().size(), 2u);
    f.page.clickGroup(groupKeyHolding(f.vm, clip.path));
    f.page.clickFile(clip.path);
    f.page.preview()->play();
    ASSERT_EQ(f.page.preview()->playingPath(), clip.path);
    f.page.ignoreFileAt(clip.path);  // the playing file: stopped
    EXPECT_FALSE(f.page.preview()->playingPath());
    f.page.clickGroup(f.vm.visibleGroups()[0].key);
    f.page.preview()->play();
    f.page.clickGroup(f.vm.visibleGroups()[0].key);  // a group click stops it
    EXPECT_FALSE(f.page.preview()->playingPath());
    DuplicatePreviewBox::setPlayerFactory(kitPlayer);
}

// Without a factory of its own the box plays through the kit's preview, from
// the local file and nothing else.
TEST(DuplicatePreview, PlaysThroughTheKitsPreviewOfTheLocalFile) {
    if (!ui::results::PreviewPane::playbackAvailable())
        GTEST_SKIP() << "no media framework plug-ins on this machine";
    tw::test::FixtureTree tree;
    const QString song = tree.file(QStringLiteral("song \u00e9t\u00e9.wav"), QByteArray(64, '\0'));
    DuplicatePreviewBox box;
    box.setPath(QFile::encodeName(song));
    ASSERT_TRUE(box.offersPlay());
    box.play();
    ASSERT_TRUE(box.isShowingPlayer());
    ui::results::PreviewPane* player = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* pane : box.findChildren<ui::results::PreviewPane*>())
            if (pane->player())
                player = pane;
        return player != nullptr;
    }, 10000));
    EXPECT_EQ(player->player()->source(), QUrl::fromLocalFile(song));
    box.stop();
}

// A copy changed after the scan holds data of its own: it is never removed
// as a copy, whether it was written in place or replaced by a new file.
TEST(DuplicateFinderView, ACopyChangedAfterTheScanIsNotRemoved) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    platform::Defaults::group().set(DuplicateFinderVM::minimumSizeKey(), 1);
    const QByteArray text(9000, 'n');
    tree.file(QStringLiteral("home/Documents/notes.txt"), text);
    tree.file(QStringLiteral("home/Documents/grown.txt"), text);
    tree.file(QStringLiteral("home/Documents/resaved.txt"), text);
    tree.file(QStringLiteral("home/Documents/same.txt"), text);

    TWScanService service;
    DuplicateFinderVM vm(realEngine(service, tree.path(QStringLiteral("home"))));
    DuplicateFinderView page(&vm);
    page.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() != Stage::scanning; }));
    ASSERT_EQ(vm.groups().size(), 1u);
    ASSERT_EQ(vm.groups()[0].files.size(), 4u);
    for (const DupNode& n : vm.groups()[0].files)
        if (!n.path.endsWith("/notes.txt"))
            vm.setSelected(n, true);

    // After the scan: one copy grows in place, one is saved anew (a new file
    // renamed over it, same size, other contents), one stays as it was.
    const QByteArray grown = bytesOf(tree.path(QStringLiteral("home/Documents/grown.txt")));
    const QByteArray resaved = bytesOf(tree.path(QStringLiteral("home/Documents/resaved.txt")));
    const QByteArray same = bytesOf(tree.path(QStringLiteral("home/Documents/same.txt")));
    {
        QFile f(QFile::decodeName(grown));
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write("my own words"), 12);
    }
    const QString fresh = tree.file(QStringLiteral("home/Documents/.resaved.tmp"), QByteArray(9000, 'm'));
    ASSERT_EQ(::rename(bytesOf(fresh).constData(), resaved.constData()), 0);

    page.openDeletionReview();
    std::shared_ptr<DeletionSheetViewModel> sheet = page.deleteVM();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->items().size(), 3);
    sheet->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    for (const DeletionSheetViewModel::Item& item : sheet->items()) {
        const bool changed = item.url.path() != same;
        EXPECT_EQ(item.state, changed ? DeletionSheetViewModel::ItemState::failed : DeletionSheetViewModel::ItemState::done)
            << item.url.path().constData();
        if (changed)
            EXPECT_TRUE(item.failureReason.contains(QStringLiteral("changed"))) << item.failureReason.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(grown)));
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(resaved)));
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(same)));
    sheet.reset();
}

// Copies that are a download in progress (a ".part" beside its placeholder, a
// ".crdownload") or that another process writes to are marked with why and
// never marked for removal: they count in no total and never reach the sheet.
TEST(DuplicateFinderView, CopiesStillInUseAreMarkedAndNeverChosen) {
    using Use = platform::FilesInUse::Use;
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    platform::Defaults::group().set(DuplicateFinderVM::minimumSizeKey(), 1);
    const QByteArray data(9000, 'f');
    const std::vector<std::pair<QString, Use>> table{
        {QStringLiteral("home/Downloads/Film.Xy12ab.mkv.part"), Use::downloading},
        {QStringLiteral("home/Downloads/Unconfirmed 123456.crdownload"), Use::downloading},
        {QStringLiteral("home/Movies/Aufnahme \u00e9t\u00e9.mkv"), Use::writing},
        {QStringLiteral("home/Movies/fertig.mkv"), Use::none},
    };
    for (const auto& [rel, use] : table)
        tree.file(rel, data);
    tree.file(QStringLiteral("home/Downloads/Film.mkv"));
    const tw::test::HeldOpen writer(bytesOf(tree.path(table[2].first)));
    ASSERT_TRUE(writer.holding());

    TWScanService service;
    DuplicateFinderVM vm(realEngine(service, tree.path(QStringLiteral("home"))));
    DuplicateFinderView page(&vm);
    page.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() != Stage::scanning; }));
    ASSERT_EQ(vm.groups().size(), 1u);
    ASSERT_EQ(vm.groups()[0].files.size(), 4u);
    QApplication::processEvents();
    grouprows::RowModel* rows = page.fileList()->rowModel();
    ASSERT_EQ(rows->rowCount(), 4);
    for (int row = 0; row < rows->rowCount(); ++row) {
        const grouprows::RowData r = rows->rowAt(row);
        const auto it = std::find_if(table.begin(), table.end(),
                                     [&](const auto& c) { return bytesOf(tree.path(c.first)) == grouprows::pathOfFileKey(r.key); });
        ASSERT_NE(it, table.end()) << r.title.toStdString();
        EXPECT_EQ(r.inUse, it->second) << r.title.toStdString();
        EXPECT_EQ(rows->data(rows->index(row), Qt::ToolTipRole).toString(), platform::FilesInUse::reason(it->second));
    }
    for (const DupNode& n : vm.groups()[0].files)
        vm.setSelected(n, true);
    for (const DupNode& n : vm.groups()[0].files)
        EXPECT_EQ(vm.isSelected(n), n.path.endsWith("/fertig.mkv")) << n.path.constData();
    EXPECT_EQ(vm.selectedBytes(), vm.groups()[0].files.front().size);
    EXPECT_EQ(page.selectionBar()->selectedCount(), 1);
    page.openDeletionReview();
    std::shared_ptr<DeletionSheetViewModel> sheet = page.deleteVM();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->items().size(), 1);
    EXPECT_EQ(sheet->items().front().url.path(), bytesOf(tree.path(table[3].first)));
    sheet.reset();
}

// Between the scan and the sheet, the folder that holds the chosen copies is
// swapped for a link to the person's documents, which hold files of the same
// names, contents and times: the sheet removes none of them.
TEST(DuplicateFinderView, AFolderSwappedForALinkAfterTheScanLeadsTheSheetNowhere) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    platform::Defaults::group().set(DuplicateFinderVM::minimumSizeKey(), 1);
    const QByteArray text(9000, 'n');
    tree.file(QStringLiteral("home/Documents/Original.txt"), text);
    const QString copies = tree.folder(QStringLiteral("home/Kopien \u00fc"));
    const QString mine = tree.folder(QStringLiteral("home/Eigene \u00e4"));
    const qint64 then = 1767268800;
    for (const QString& name : {QStringLiteral("Kopie 1.txt"), QStringLiteral("Kopie \u00e9 2.txt")})
        for (const QString& folder : {copies, mine}) {
            const QByteArray path = bytesOf(folder + QLatin1Char('/') + name);
            tree.file(QFile::decodeName(path).mid(tree.root().size() + 1), text);
            const struct timespec times[2] = {{then, 0}, {then, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        }
    TWScanService service;
    DuplicateFinderVM vm(realEngine(service, copies));
    DuplicateFinderView page(&vm);
    page.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() != Stage::scanning; }));
    ASSERT_EQ(vm.groups().size(), 1u);
    for (const DupNode& n : vm.groups()[0].files)
        vm.setSelected(n, true);

    tw::test::swapForLink(copies, mine);
    const QByteArray root = bytesOf(tree.root());
    const auto before = tw::test::snapshot(root);
    page.openDeletionReview();
    std::shared_ptr<DeletionSheetViewModel> sheet = page.deleteVM();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->items().size(), 2);
    tw::test::expectTheSheetRemovesNothing(*sheet, root, before);
    sheet.reset();
}

// A long selection goes to a sheet whose list is made on its worker: once the
// list is in, the sheet holds what a sheet made at once from the same
// selection holds, in the same order, and its run removes exactly the chosen
// copies.
TEST(DuplicateFinderView, ALongSelectionGoesToASheetMadeOnItsWorkerThatEndsLikeOneMadeAtOnce) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    platform::Defaults::group().set(DuplicateFinderVM::minimumSizeKey(), 1);
    const QByteArray text(3000, 'k');
    for (int i = 0; i < 2101; ++i)
        tree.file(QStringLiteral("home/사본 %1/%2 %3.txt").arg(i % 5).arg(i % 4 ? QStringLiteral("복사") : QStringLiteral("줄\n바꿈")).arg(i),
                  text);
    tree.file(QStringLiteral("home/Documents/unique.txt"), QByteArray(3000, 'u'));

    TWScanService service;
    DuplicateFinderVM vm(realEngine(service, tree.path(QStringLiteral("home"))));
    DuplicateFinderView page(&vm);
    page.resize(1000, 700);
    page.show();
    page.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() != Stage::scanning; }));
    ASSERT_EQ(vm.groups().size(), 1u);
    ASSERT_EQ(vm.groups()[0].files.size(), 2101u);
    QSet<QByteArray> chosen;
    for (size_t i = 1; i < vm.groups()[0].files.size(); ++i) {
        vm.setSelected(vm.groups()[0].files[i], true);
        chosen.insert(vm.groups()[0].files[i].path);
    }
    const QByteArray root = bytesOf(tree.root());
    const std::set<QByteArray> before = tw::test::snapshot(root);

    auto direct = DeletionSheetViewModel::create(BarModule::duplicateFinder, vm.deletionItems(), true);
    page.openDeletionReview();
    std::shared_ptr<DeletionSheetViewModel> sheet = page.deleteVM();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isListReady());
    for (const auto& s : {direct, sheet})
        ASSERT_TRUE(pumpUntil([&] { return s->isListReady() && s->isReviewRead() && s->areSizesKnown(); }));
    ASSERT_EQ(sheet->items().size(), direct->items().size());
    ASSERT_EQ(sheet->items().size(), chosen.size());
    for (qsizetype i = 0; i < direct->items().size(); ++i) {
        const DeletionSheetViewModel::Item& a = direct->items().at(i);
        const DeletionSheetViewModel::Item& b = sheet->items().at(i);
        ASSERT_EQ(b.url, a.url) << i;
        ASSERT_EQ(b.name, a.name) << i;
        ASSERT_EQ(b.path, a.path) << i;
        ASSERT_EQ(b.size, a.size) << i;
        ASSERT_EQ(b.selected, a.selected) << i;
    }
    EXPECT_EQ(sheet->displayOrder(), direct->displayOrder());
    EXPECT_EQ(sheet->summaryText(), direct->summaryText());
    direct.reset();

    sheet->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    EXPECT_EQ(sheet->doneItems().size(), chosen.size());
    sheet.reset();
    auto* view = page.findChild<DeletionSheetView*>();
    if (!view)
        for (QWidget* w : QApplication::topLevelWidgets())
            if ((view = w->findChild<DeletionSheetView*>()))
                break;
    ASSERT_TRUE(view);
    view->triggerActionButton();  // Done
    ASSERT_TRUE(pumpUntil([&] { return !page.deleteVM(); }));
    std::set<QByteArray> gone;
    for (const QByteArray& rel : tw::test::removedEntries(before, tw::test::snapshot(root)))
        gone.insert(root + '/' + rel);
    EXPECT_EQ(gone, std::set<QByteArray>(chosen.begin(), chosen.end()));
    EXPECT_TRUE(QFileInfo::exists(tree.path(QStringLiteral("home/Documents/unique.txt"))));
}

// The whole way, as a person would: a home with copies, a hard link, a link
// and one-byte variants is scanned by the real engine, the extra copies are
// marked and removed through the deletion sheet, and one of each remains;
// nothing else on disk changes.
TEST(DuplicateFinderView, FindsAndRemovesTheExtraCopies) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    platform::Defaults::group().set(DuplicateFinderVM::minimumSizeKey(), 1);
    QByteArray photo(70000, 'p');
    for (int i = 0; i < photo.size(); i += 61)
        photo[i] = char(i % 199);
    QByteArray variantEnd = photo, variantMid = photo;
    variantEnd[photo.size() - 1] = 'X';
    variantMid[photo.size() / 2] = 'Y';
    const QByteArray notes(9000, 'n');
    tree.file(QStringLiteral("home/Pictures/Trip/Beach é.jpg"), photo);
    tree.file(QStringLiteral("home/Desktop/Beach é copy.jpg"), photo);
    tree.file(QStringLiteral("home/Downloads/IMG_2041.jpg"), photo);
    tree.hardlink(QStringLiteral("home/Pictures/Trip/Beach hard.jpg"), QStringLiteral("home/Pictures/Trip/Beach é.jpg"));
    tree.symlink(QStringLiteral("home/Desktop/Beach link.jpg"), tree.path(QStringLiteral("home/Pictures/Trip/Beach é.jpg")));
    tree.file(QStringLiteral("home/Pictures/Beach edited.jpg"), variantEnd);
    tree.file(QStringLiteral("home/Pictures/Beach crop.jpg"), variantMid);
    tree.file(QStringLiteral("home/Documents/notes.txt"), notes);
    tree.file(QStringLiteral("home/Documents/Old/notes.txt"), notes);
    tree.file(QStringLiteral("home/Documents/unique.txt"), QByteArray(5000, 'u'));

    TWScanService service;
    DuplicateFinderVM vm(realEngine(service, tree.path(QStringLiteral("home"))));
    DuplicateFinderView page(&vm);
    page.resize(1000, 700);
    page.show();
    page.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() != Stage::scanning; }));
    ASSERT_EQ(vm.stage(), Stage::results);

    // Two groups: the three copies of the photo (the hard link is the same
    // file, the link no copy, the variants other contents) and the notes.
    ASSERT_EQ(vm.groups().size(), 2u);
    EXPECT_EQ(vm.groups()[0].files.size(), 3u);
    EXPECT_EQ(vm.groups()[0].totalBytes, 3 * photo.size());
    EXPECT_EQ(vm.groups()[1].files.size(), 2u);
    for (const DupGroup& g : vm.groups())
        for (const DupNode& n : g.files) {
            EXPECT_FALSE(n.path.contains("edited") || n.path.contains("crop") || n.path.contains("link"))
                << n.path.constData();
            EXPECT_TRUE(n.fullHash);
        }

    // Every copy but one of each group; of the photo, the one that also has
    // the hard-linked name is kept (removing one name of it frees nothing).
    QSet<QByteArray> chosen;
    for (const DupGroup& g : vm.groups()) {
        size_t keep = 0;
        for (size_t i = 0; i < g.files.size(); ++i) {
            struct stat st {};
            if (::lstat(g.files[i].path.constData(), &st) == 0 && st.st_nlink == 2)
                keep = i;
        }
        for (size_t i = 0; i < g.files.size(); ++i)
            if (i != keep) {
                vm.setSelected(g.files[i], true);
                chosen.insert(g.files[i].path);
            }
    }
    const QByteArray root = bytesOf(tree.root());
    const std::set<QByteArray> before = tw::test::snapshot(root);

    page.openDeletionReview();
    std::shared_ptr<DeletionSheetViewModel> sheet = page.deleteVM();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->module(), BarModule::duplicateFinder);
    EXPECT_TRUE(sheet->permanentlyDelete());
    EXPECT_EQ(sheet->items().size(), chosen.size());
    sheet->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    auto* view = page.findChild<DeletionSheetView*>();
    if (!view)
        for (QWidget* w : QApplication::topLevelWidgets())
            if ((view = w->findChild<DeletionSheetView*>()))
                break;
    ASSERT_TRUE(view);
    view->triggerActionButton();  // Done: the page drops the removed copies
    ASSERT_TRUE(pumpUntil([&] { return !page.deleteVM(); }));

    EXPECT_TRUE(pumpUntil([&] { return vm.stage() == Stage::empty; }));
    const std::set<QByteArray> after = tw::test::snapshot(root);
    std::set<QByteArray> gone;
    for (const QByteArray& rel : tw::test::removedEntries(before, after))
        gone.insert(root + '/' + rel);
    EXPECT_EQ(gone, std::set<QByteArray>(chosen.begin(), chosen.end()));
    for (const char* kept : {"home/Pictures/Beach edited.jpg", "home/Pictures/Beach crop.jpg", "home/Documents/unique.txt"})
        EXPECT_TRUE(QFileInfo::exists(tree.path(QString::fromUtf8(kept)))) << kept;
    // One copy of each content is left (the photo under one or both of its
    // hard-linked names).
    std::set<ino_t> photos;
    int notesLeft = 0;
    for (const char* p : {"home/Pictures/Trip/Beach é.jpg", "home/Pictures/Trip/Beach hard.jpg",
                          "home/Desktop/Beach é copy.jpg", "home/Downloads/IMG_2041.jpg"}) {
        struct stat st {};
        if (::lstat(bytesOf(tree.path(QString::fromUtf8(p))).constData(), &st) == 0)
            photos.insert(st.st_ino);
    }
    for (const char* p : {"home/Documents/notes.txt", "home/Documents/Old/notes.txt"})
        notesLeft += QFileInfo::exists(tree.path(QString::fromUtf8(p))) ? 1 : 0;
    EXPECT_EQ(photos.size(), 1u);
    EXPECT_EQ(notesLeft, 1);
    EXPECT_TRUE(QFileInfo(tree.path(QStringLiteral("home/Desktop/Beach link.jpg"))).isSymLink());
}
