// Deletion end to end on fixture trees: a real scan of a sample home, items
// removed through the review sheet's model, the tree and lists brought up to
// date, and nothing outside the chosen items touched.
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "tests/features/space/SpaceFakes.h"

#include "platform/SafeFile.h"
#include "scan/DirectoryAccessManager.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tw::test::space;
using Stage = SpaceAnalyzerVM::Stage;

namespace {

bool waitFor(const std::function<bool()>& pred) { return tw::test::pumpUntil(pred, 60000); }

// Scans the fixture home through the real scan; true when results came.
bool scanHome(SpaceAnalyzerVM& vm, const QString& home) {
    DirectoryAccessManager::shared().setReadableCheckForTesting([](const QString&) { return true; });
    vm.setRootChoice(TWRootChoice::home());
    vm.rootURLOf = [home](const TWRootChoice&) { return std::optional<QString>(home); };
    vm.startScan();
    const bool ended = waitFor([&] { return vm.stage() == Stage::results || vm.stage() == Stage::landing; });
    DirectoryAccessManager::shared().setReadableCheckForTesting({});
    return ended && vm.stage() == Stage::results;
}

}  // namespace

TEST(SpaceAnalyzerDeletion, ScansAHomeDeletesTheChosenItemsAndUpdatesTheTree) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("home/ann/Movies/trip.mov"), 400000);
    tree.sizedFile(QStringLiteral("home/ann/Movies/clips/a.mp4"), 120000);
    tree.sizedFile(QStringLiteral("home/ann/Documents/Con 자백.txt"), 9000);
    tree.sizedFile(QStringLiteral("home/ann/Documents/keep.pdf"), 50000);
    tree.sizedFile(QStringLiteral("home/ann/Archive/old.zip"), 200000);
    tree.symlink(QStringLiteral("home/ann/Archive/to-outside"), tree.path(QStringLiteral("outside")));
    tree.sizedFile(QStringLiteral("outside/precious.bin"), 70000);
    const QString home = tree.path(QStringLiteral("home/ann"));
    tw::test::ScopedRoots roots(home);

    SpaceAnalyzerVM vm;
    ASSERT_TRUE(scanHome(vm, home));
    const SizeTree& t = *vm.scanTreeFull();
    const std::uint32_t movies = at(t, "Movies"), trip = at(t, "Movies/trip.mov"), archive = at(t, "Archive"),
                        zip = at(t, "Archive/old.zip");
    ASSERT_NE(trip, space::kNoNode);
    ASSERT_TRUE(judged(vm, {movies, trip, archive}));
    EXPECT_FALSE(vm.isDeletable(movies));  // a standard folder of the home
    // The walk does not follow the link: nothing of its target is counted.
    EXPECT_EQ(at(t, "Archive/to-outside/precious.bin"), space::kNoNode);
    EXPECT_GE(t.size(trip), 400000);  // on-disk sizes
    const qint64 rootBefore = t.size(0), moviesBefore = t.size(movies), tripSize = t.size(trip);

    // The person drills into Movies, ticks the film, and ticks Archive
    // whole (the link inside it included).
    vm.focusFromChart(space::ChartNode::of(t, movies));
    EXPECT_EQ(vm.listItems().front(), trip);
    vm.setSelected(true, trip);
    vm.setSelected(true, archive);
    const QList<DeletionSheetViewModel::DeletionItemInit> items = vm.deletionItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].url.path(), QFile::encodeName(home) + "/Movies/trip.mov");

    const QByteArray R = QFile::encodeName(tree.root());
    auto before = tw::test::snapshot(R);
    {
        tw::test::HistoryEnvironment env;
        auto sheet = DeletionSheetViewModel::create(BarModule::spaceAnalyzer, items, true);
        sheet->startDeletion();
        ASSERT_TRUE(tw::test::pumpUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
        ASSERT_EQ(sheet->doneURLs().size(), 2);
        // The sheet reports its end twice: the second report changes nothing.
        vm.applyFinishedDeletion(sheet->doneURLs());
        const qint64 afterOnce = t.size(0);
        vm.applyFinishedDeletion(sheet->doneURLs());
        EXPECT_EQ(t.size(0), afterOnce);
        platform::MainThread::drain();
    }
    // Exactly the two items are gone; the link's target is untouched.
    auto after = tw::test::snapshot(R);
    for (const QByteArray& path : before) {
        const bool chosen = path.contains("/Movies/trip.mov") || path.contains("/Archive");
        EXPECT_EQ(after.count(path) == 1, !chosen) << path.constData();
    }
    EXPECT_TRUE(QFile::exists(tree.path(QStringLiteral("outside/precious.bin"))));

    // Sizes subtracted up the chain; removed items stay with size 0.
    EXPECT_EQ(t.size(trip), 0);
    EXPECT_GT(t.size(zip), 0);  // below a removed folder sizes stay
    EXPECT_EQ(t.size(archive), 0);
    EXPECT_EQ(t.size(movies), moviesBefore - tripSize);
    EXPECT_LT(t.size(0), rootBefore);
    EXPECT_TRUE(vm.selection().isEmpty());
    EXPECT_EQ(vm.selectedBytes(), 0);
    // The shown list (Movies) lost the film.
    const std::vector<std::uint32_t> shown = vm.listItems();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), trip), 0);
}

// Every top folder of the home the desktop names is protected as Movies
// is: the videos folder under its default name and under the name
// user-dirs.dirs gives it, and any other folder the file names. A folder of
// the person's own keeps its check box.
TEST(SpaceAnalyzerDeletion, TheDesktopsStandardFoldersHaveNoCheckBox) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("home/ann/Videos/film.mp4"), 90000);
    tree.sizedFile(QStringLiteral("home/ann/Filme \u00fc/urlaub.mkv"), 90000);
    tree.sizedFile(QStringLiteral("home/ann/Vorlagen/brief.odt"), 9000);
    tree.sizedFile(QStringLiteral("home/ann/Movies/trip.mov"), 9000);
    tree.sizedFile(QStringLiteral("home/ann/Archive/old.zip"), 9000);
    tree.file(QStringLiteral("home/ann/.config/user-dirs.dirs"),
              "XDG_VIDEOS_DIR=\"$HOME/Filme \xc3\xbc\"\nXDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
    const QString home = tree.path(QStringLiteral("home/ann"));
    tw::test::ScopedRoots roots(home);

    SpaceAnalyzerVM vm;
    ASSERT_TRUE(scanHome(vm, home));
    const SizeTree& t = *vm.scanTreeFull();
    const std::uint32_t videos = at(t, "Videos"), filme = at(t, "Filme \xc3\xbc"), vorlagen = at(t, "Vorlagen"),
                        movies = at(t, "Movies"), archive = at(t, "Archive"), film = at(t, "Videos/film.mp4");
    ASSERT_TRUE(judged(vm, {videos, filme, vorlagen, movies, archive, film}));
    for (const std::uint32_t folder : {videos, filme, vorlagen, movies})
        EXPECT_FALSE(vm.isDeletable(folder)) << folder;
    EXPECT_TRUE(vm.isDeletable(archive));
    EXPECT_TRUE(vm.isDeletable(film));  // what the folder holds may still be chosen
}

// Between the scan and the sheet, the folder that holds the chosen items (a
// folder, a package and a file) is swapped for a link to the person's
// documents, which hold items of the same names and kinds: the sheet removes
// none of them.
TEST(SpaceAnalyzerDeletion, AFolderSwappedForALinkAfterTheScanLeadsTheSheetNowhere) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("home/ann/Projekte \u00fc/Entw\u00fcrfe/alt.txt"), 9000);
    tree.sizedFile(QStringLiteral("home/ann/Projekte \u00fc/Werkzeug.app/Contents/x"), 9000);
    tree.sizedFile(QStringLiteral("home/ann/Projekte \u00fc/Bericht \u00e4.pdf"), 9000);
    const QString docs = tree.folder(QStringLiteral("home/ann/Dokumente"));
    tree.file(QStringLiteral("home/ann/Dokumente/Entw\u00fcrfe/Diplomarbeit.tex"), "precious");
    tree.file(QStringLiteral("home/ann/Dokumente/Werkzeug.app/Contents/Notizen.txt"), "precious");
    tree.file(QStringLiteral("home/ann/Dokumente/Bericht \u00e4.pdf"), "precious");
    const QString home = tree.path(QStringLiteral("home/ann"));
    tw::test::ScopedRoots roots(home);
    SpaceAnalyzerVM vm;
    ASSERT_TRUE(scanHome(vm, home));
    const SizeTree& t = *vm.scanTreeFull();
    const std::vector<std::uint32_t> chosen{at(t, "Projekte \xc3\xbc/Entw\xc3\xbcrfe"),
                                            at(t, "Projekte \xc3\xbc/Werkzeug.app"),
                                            at(t, "Projekte \xc3\xbc/Bericht \xc3\xa4.pdf")};
    ASSERT_TRUE(judged(vm, chosen));
    for (std::uint32_t n : chosen) {
        ASSERT_TRUE(vm.isDeletable(n)) << n;
        vm.setSelected(true, n);
    }
    const QList<DeletionSheetViewModel::DeletionItemInit> items = vm.deletionItems();
    ASSERT_EQ(items.size(), 3);

    tw::test::swapForLink(tree.path(QStringLiteral("home/ann/Projekte \u00fc")), docs);
    const QByteArray R = QFile::encodeName(tree.root());
    const auto before = tw::test::snapshot(R);
    tw::test::HistoryEnvironment env;
    const auto sheet = tw::test::removeThroughSheet(BarModule::spaceAnalyzer, items);
    tw::test::expectEachRefusedAsNotListed(*sheet);
    EXPECT_EQ(tw::test::removedEntries(before, tw::test::snapshot(R)), std::set<QByteArray>());
}

TEST(SpaceAnalyzerDeletion, PruningMatchesMissingPathsThroughTheNearestParent) {
    // Two removed items below a folder that is itself a link: each resolves
    // through the real folder with its own missing tail, so neither is
    // mistaken for the other (or for nothing).
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("real/a.bin"), 10);
    tree.sizedFile(QStringLiteral("real/b.bin"), 20);
    tree.sizedFile(QStringLiteral("real/c.bin"), 30);
    tree.symlink(QStringLiteral("via"), tree.path(QStringLiteral("real")));
    const QByteArray via = QFile::encodeName(tree.path(QStringLiteral("via")));

    VMFixture f(tree.path(QStringLiteral("via")));
    auto source = std::make_shared<VectorEntrySource>(
        via, std::vector<SizeEntrySource::Entry>{{via + "/a.bin", 10, false, false},
                                                 {via + "/b.bin", 20, false, false},
                                                 {via + "/c.bin", 30, false, false}});
    f.scanned(source);
    ASSERT_EQ(f.vm->listItems().size(), 3u);
    QFile::remove(tree.path(QStringLiteral("real/a.bin")));
    QFile::remove(tree.path(QStringLiteral("real/b.bin")));
    // The sheet reports the real paths; the list holds them by the link.
    const QByteArray real = platform::Paths::normalized(QFile::encodeName(tree.path(QStringLiteral("real"))));
    f.vm->setSelected(true, f.node("a.bin"));
    f.vm->setSelected(true, f.node("b.bin"));
    f.vm->applyFinishedDeletion({FileURL::fromPath(real + "/a.bin"), FileURL::fromPath(real + "/b.bin")});
    EXPECT_EQ(f.vm->listItems(), std::vector<std::uint32_t>{f.node("c.bin")});
    EXPECT_EQ(f.vm->listLimit(), 1);
    EXPECT_EQ(f.vm->scanTreeFull()->size(0), 30);
    EXPECT_EQ(f.backend->marked.size(), 2u);
}

TEST(SpaceAnalyzerDeletion, FailedRunsAndHoveredFolders) {
    VMFixture f;
    f.scanned(entries("/r", {{"/r/F/a", 100}, {"/r/F/b", 300}, {"/r/G/x", 50}}));
    const auto F = f.node("F"), G = f.node("G");
    ASSERT_TRUE(judged(*f.vm, {f.node("F/a"), G}));
    f.vm->setSelected(true, f.node("F/a"));
    // Nothing removed: sizes, list and selection stay.
    f.vm->applyFinishedDeletion({});
    EXPECT_EQ(f.vm->selectedBytes(), 100);
    EXPECT_EQ(f.vm->scanTreeFull()->size(F), 400);
    EXPECT_TRUE(f.backend->marked.empty());

    // Deleting the folder whose items were shown by hovering returns the
    // list to the focused folder, where the folder stays with size 0.
    f.vm->setSelected(true, G);
    f.vm->applyStableHover(f.vm->scanTreeFull()->id(G));
    f.vm->applyFinishedDeletion({FileURL::fromPath("/r/G")});
    EXPECT_EQ(f.vm->scanTreeFull()->size(G), 0);
    EXPECT_EQ(f.vm->debouncedHoverID(), f.vm->scanTreeFull()->id(0));
    const auto shown = f.vm->listItems();
    EXPECT_NE(std::find(shown.begin(), shown.end(), G), shown.end());
    // A second report of the same URLs: no new mark is lost and the list
    // that was prepared anew loses the removed entry.
    f.vm->afterDeletion({FileURL::fromPath("/r/G")});
    const auto again = f.vm->listItems();
    EXPECT_EQ(std::find(again.begin(), again.end(), G), again.end());
}

// A file with several names (hard links): the disk holds its bytes once.
TEST(SpaceAnalyzerDeletion, AFileWithSeveralNamesIsCountedOnce) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("home/ann/Backups/mon/movie.mov"), 800000);
    tree.hardlink(QStringLiteral("home/ann/Backups/tue/movie.mov"), QStringLiteral("home/ann/Backups/mon/movie.mov"));
    tree.hardlink(QStringLiteral("home/ann/Backups/wed/movie.mov"), QStringLiteral("home/ann/Backups/mon/movie.mov"));
    tree.sizedFile(QStringLiteral("home/ann/Backups/wed/notes.txt"), 40000);
    const QString home = tree.path(QStringLiteral("home/ann"));
    tw::test::ScopedRoots roots(home);

    SpaceAnalyzerVM vm;
    ASSERT_TRUE(scanHome(vm, home));
    const SizeTree& t = *vm.scanTreeFull();
    const std::uint32_t notes = at(t, "Backups/wed/notes.txt");
    ASSERT_NE(notes, space::kNoNode);
    qint64 movieBytes = 0;
    int named = 0;
    for (const char* day : {"mon", "tue", "wed"}) {
        const std::uint32_t movie = at(t, QByteArray("Backups/") + day + "/movie.mov");
        ASSERT_NE(movie, space::kNoNode) << day;  // every name is shown
        movieBytes += t.size(movie);
        named += t.size(movie) > 0 ? 1 : 0;
    }
    EXPECT_GE(movieBytes, 800000);
    EXPECT_LT(movieBytes, 2 * 800000);  // one copy's bytes, under one of its names
    EXPECT_EQ(named, 1);
    EXPECT_EQ(t.size(at(t, "Backups")), movieBytes + t.size(notes));
    EXPECT_EQ(t.size(0), t.size(at(t, "Backups")));
}

// A download in progress (a ".part" beside its placeholder, a ".crdownload")
// and a file another process writes to cannot be ticked, alone or by Select
// All, say why, and never reach the sheet; a download left behind 90 days
// ago says it is unfinished and is chosen like any file.
TEST(SpaceAnalyzerDeletion, FilesStillInUseAreNeverTickedAndSayWhy) {
    using Use = platform::FilesInUse::Use;
    tw::test::FixtureTree tree;
    const std::vector<std::pair<QByteArray, Use>> table{
        {"Box/Film.Xy12ab.mkv.part", Use::downloading},
        {"Box/Film.mkv", Use::downloading},
        {"Box/Unconfirmed 123456.crdownload", Use::downloading},
        {"Box/Aufnahme \xc3\xa9t\xc3\xa9.mkv", Use::writing},
        {"Box/Bericht \xc3\xbc.pdf.part", Use::unfinished},
        {"Box/fertig.mov", Use::none},
    };
    for (const auto& [rel, use] : table)
        tree.sizedFile(QStringLiteral("home/ann/") + QString::fromUtf8(rel), rel == "Box/Film.mkv" ? 0 : 90000);
    const QString home = tree.path(QStringLiteral("home/ann"));
    ASSERT_TRUE(tw::test::writtenAgo(QFile::encodeName(home) + "/" + table[4].first, 90 * 24 * 3600));
    const tw::test::HeldOpen writer(QFile::encodeName(home) + "/" + table[3].first);
    ASSERT_TRUE(writer.holding());
    tw::test::ScopedRoots roots(home);

    SpaceAnalyzerVM vm;
    ASSERT_TRUE(scanHome(vm, home));
    const SizeTree& t = *vm.scanTreeFull();
    std::vector<std::uint32_t> nodes;
    for (const auto& [rel, use] : table) {
        nodes.push_back(at(t, rel));
        ASSERT_NE(nodes.back(), space::kNoNode) << rel.constData();
    }
    ASSERT_TRUE(judged(vm, nodes));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Use use = table[i].second;
        const bool choice = use == Use::none || use == Use::unfinished;
        EXPECT_EQ(vm.isDeletable(nodes[i]), choice) << table[i].first.constData();
        EXPECT_EQ(vm.inUseOf(nodes[i]), use) << table[i].first.constData();
        if (!choice)
            EXPECT_EQ(vm.notDeletableReason(nodes[i]), platform::FilesInUse::reason(use)) << table[i].first.constData();
        vm.setSelected(true, nodes[i]);
        EXPECT_EQ(vm.selection().contains(nodes[i]), choice) << table[i].first.constData();
    }
    vm.clearSelection();
    vm.focusListNode(at(t, "Box"));
    vm.selectAllVisible();
    const std::uint32_t left = nodes[4], done = nodes[5];
    EXPECT_EQ(vm.selection(), (QSet<std::uint32_t>{left, done}));
    EXPECT_EQ(vm.selectedBytes(), t.size(left) + t.size(done));
    QSet<QByteArray> handed;
    for (const DeletionSheetViewModel::DeletionItemInit& item : vm.deletionItems())
        handed.insert(item.url.path());
    EXPECT_EQ(handed, (QSet<QByteArray>{QFile::encodeName(home) + "/Box/fertig.mov",
                                        QFile::encodeName(home) + "/" + table[4].first}));
}
