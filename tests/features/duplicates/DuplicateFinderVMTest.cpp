#include "features/duplicates/DuplicateFinderVM.h"
#include "modules/IgnoreLists.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/features/duplicates/DuplicateFixtures.h"

#include <QFile>

using dupfix::FakeEngine;
using dupfix::node;
using Stage = DuplicateFinderVM::Stage;
using Pane = DuplicateFinderVM::Pane;

namespace {

struct VMFixture {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots{tree.path(QStringLiteral("home"))};
    FakeEngine engine;
    DuplicateFinderVM vm{engine.services()};

    // Three groups: big (3 copies of 300), mid (2 of 200), small (2 of 50).
    DupNode big1 = node(p("home/Movies/big.mov"), 300, "big"), big2 = node(p("home/Backup/big.mov"), 300, "big"),
            big3 = node(p("home/Old/big-copy.mov"), 300, "big");
    DupNode mid1 = node(p("home/Docs/report.pdf"), 200, "mid"), mid2 = node(p("home/Mail/report.pdf"), 200, "mid");
    DupNode small1 = node(p("home/Music/a.mp3"), 50, "small"), small2 = node(p("home/Music/b.mp3"), 50, "small");

    QString p(const QString& rel) const { return tree.path(rel); }

    void scanWith(std::vector<TWScanService::Group> raw) {
        vm.startScan();
        ASSERT_EQ(vm.stage(), Stage::scanning);
        ASSERT_FALSE(engine.requests.empty());
        engine.requests.back().done(std::move(raw), false);
        platform::MainThread::drain();
    }
    void scanAll() { scanWith({{big1, big2, big3}, {mid1, mid2}, {small1, small2}}); }
    QString groupKeyAt(size_t i) const { return vm.groups().at(i).key; }
};

}  // namespace

TEST(DuplicateFinderVM, ScanPublishesGroupsWithTheSettingsAndFullConfirmation) {
    VMFixture f;
    f.scanAll();
    ASSERT_EQ(f.engine.requests.size(), 1u);
    const auto& r = f.engine.requests[0];
    EXPECT_EQ(r.root, QByteArray("/fixture/home"));
    EXPECT_TRUE(r.useFullHash);  // always confirmed by whole-file hashes
    EXPECT_EQ(r.options.minFileSize, 204800);
    EXPECT_EQ(r.options.scanKey, QStringLiteral("duplicateFinder"));

    EXPECT_EQ(f.vm.stage(), Stage::results);
    ASSERT_EQ(f.vm.groups().size(), 3u);
    EXPECT_EQ(f.vm.groups()[0].totalBytes, 900);
    ASSERT_TRUE(f.vm.currentGroup());
    EXPECT_EQ(f.vm.currentGroup()->key, f.groupKeyAt(0));
    EXPECT_EQ(f.vm.focusedURL(), f.vm.groups()[0].files[0].path);
    EXPECT_FALSE(f.vm.hasScanTask());

    // A new value of the setting is read by the next scan.
    platform::Defaults::group().set(DuplicateFinderVM::minimumSizeKey(), 1024);
    f.vm.startScan();
    EXPECT_EQ(f.engine.requests.back().options.minFileSize, 1024);
    EXPECT_TRUE(f.vm.groups().empty());  // a new scan clears the old results
    EXPECT_TRUE(f.vm.sel().isEmpty());
}

TEST(DuplicateFinderVM, ScanOutcomes) {
    {  // nothing found: the empty page, no current group, no focus
        VMFixture f;
        f.scanWith({});
        EXPECT_EQ(f.vm.stage(), Stage::empty);
        EXPECT_FALSE(f.vm.currentGroup());
        EXPECT_FALSE(f.vm.focusedURL());
    }
    {  // cancelled by another tool: back to the picker, never "no duplicates"
        VMFixture f;
        f.vm.startScan();
        f.engine.requests.back().progress(TWScanService::ProgressInfo(5, 1, 10, "/x", 0.4));
        EXPECT_DOUBLE_EQ(f.vm.progress().percentComplete, 0.4);
        f.engine.requests.back().done({}, true);
        EXPECT_EQ(f.vm.stage(), Stage::landing);
        EXPECT_DOUBLE_EQ(f.vm.progress().percentComplete, 0.0);
        EXPECT_FALSE(f.vm.hasScanTask());
    }
    {  // folder access refused: landing, the engine is never asked
        VMFixture f;
        f.engine.grantAccess = false;
        f.vm.startScan();
        EXPECT_EQ(f.vm.stage(), Stage::landing);
        EXPECT_TRUE(f.engine.requests.empty());
        EXPECT_FALSE(f.vm.hasScanTask());
    }
    {  // no root: nothing happens at all
        VMFixture f;
        f.engine.root.reset();
        f.vm.startScan();
        EXPECT_EQ(f.vm.stage(), Stage::landing);
        EXPECT_TRUE(f.engine.requests.empty());
    }
}

// The person's cancel wins over whatever the engine still delivers; a task
// that ends after a newer one started leaves the newer one alone.
TEST(DuplicateFinderVM, CancelAndStaleTasks) {
    VMFixture f;
    f.vm.cancelScan();  // nothing of ours runs: other tools' scans are left alone
    EXPECT_EQ(f.engine.cancelAllPosts, 0);
    f.vm.startScan();
    f.vm.cancelScan();
    EXPECT_EQ(f.engine.cancelAllPosts, 1);
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_FALSE(f.vm.hasScanTask());
    f.engine.requests[0].progress(TWScanService::ProgressInfo(1, 1, 1, "/late", 0.9));
    f.engine.requests[0].done({{f.big1, f.big2}}, false);
    platform::MainThread::drain();
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_TRUE(f.vm.groups().empty());
    EXPECT_DOUBLE_EQ(f.vm.progress().percentComplete, 0.0);

    // Scan A, then B before A answers: A's late answer (found, or cancelled)
    // changes nothing and keeps B's handle; B then publishes.
    f.vm.startScan();
    f.vm.startScan();
    ASSERT_EQ(f.engine.requests.size(), 3u);
    f.engine.requests[1].done({{f.small1, f.small2}}, false);
    f.engine.requests[1].done({}, true);
    platform::MainThread::drain();
    EXPECT_EQ(f.vm.stage(), Stage::scanning);
    EXPECT_TRUE(f.vm.hasScanTask());
    f.engine.requests[2].done({{f.mid1, f.mid2}}, false);
    platform::MainThread::drain();
    EXPECT_EQ(f.vm.stage(), Stage::results);
    ASSERT_EQ(f.vm.groups().size(), 1u);
    EXPECT_EQ(f.vm.groups()[0].totalBytes, 400);
    EXPECT_FALSE(f.vm.hasScanTask());

    // Access answered after a cancel: the task ends without asking the engine.
    f.engine.answerAccessAtOnce = false;
    f.vm.startScan();
    f.vm.cancelScan();
    f.engine.pendingAccess.back()(true);
    EXPECT_EQ(f.engine.requests.size(), 3u);
    EXPECT_EQ(f.vm.stage(), Stage::landing);
}

TEST(DuplicateFinderVM, KeysMoveWithinBoundsAndOnlyWithoutSearchText) {
    VMFixture f;
    f.scanAll();
    EXPECT_FALSE(f.vm.keyUpLeft());  // first group
    EXPECT_TRUE(f.vm.keyDownLeft());
    EXPECT_TRUE(f.vm.keyDownLeft());
    EXPECT_FALSE(f.vm.keyDownLeft());  // last group: no wrap
    EXPECT_EQ(f.vm.groupIndex(), 2);
    EXPECT_EQ(f.vm.currentGroup()->key, f.groupKeyAt(2));
    EXPECT_TRUE(f.vm.keyUpLeft());
    EXPECT_EQ(f.vm.currentGroup()->key, f.groupKeyAt(1));

    // Files pane: the order shown (size descending, then stable).
    f.vm.clickGroup(f.groupKeyAt(0));
    f.vm.setActivePane(Pane::right);
    EXPECT_TRUE(f.vm.rightKeysActive());
    EXPECT_FALSE(f.vm.keyUpRight());
    EXPECT_TRUE(f.vm.keyDownRight());
    const auto files = f.vm.sortedFiles(f.vm.currentGroup()->files);
    EXPECT_EQ(f.vm.focusedURL(), files[1].path);
    f.vm.keyToggleRight();
    EXPECT_TRUE(f.vm.isSelected(files[1]));
    EXPECT_EQ(f.vm.selectedBytes(), 300);
    f.vm.keyToggleRight();
    EXPECT_TRUE(f.vm.sel().isEmpty());  // twice: as it was
    EXPECT_TRUE(f.vm.keyDownRight());
    EXPECT_FALSE(f.vm.keyDownRight());

    // A click on a file focuses it at its shown position.
    f.vm.setActivePane(Pane::left);
    f.vm.clickFile(files[0].path);
    EXPECT_EQ(f.vm.activePane(), Pane::right);
    EXPECT_EQ(f.vm.fileIndex(), 0);

    f.vm.setQuery(QStringLiteral(" "));
    EXPECT_FALSE(f.vm.rightKeysActive());
    f.vm.setActivePane(Pane::left);
    EXPECT_FALSE(f.vm.leftKeysActive());
    f.vm.setQuery(QString());
    EXPECT_TRUE(f.vm.leftKeysActive());
}

TEST(DuplicateFinderVM, FocusFollowsSearchAndSort) {
    VMFixture f;
    f.scanAll();
    f.vm.clickGroup(f.groupKeyAt(1));  // mid, position 1 by size
    f.vm.setAscending(true);           // by size ascending mid stays in the middle
    f.vm.setSortKey(SortKey::name);    // a.mp3, big.mov, report.pdf: mid moves to 2
    EXPECT_EQ(f.vm.currentGroup()->key, f.groupKeyAt(1));
    EXPECT_EQ(f.vm.groupIndex(), 2);

    f.vm.setQuery(QStringLiteral("no such file"));
    EXPECT_EQ(f.vm.stage(), Stage::results);  // the search hides, it does not empty
    EXPECT_FALSE(f.vm.currentGroup());
    EXPECT_FALSE(f.vm.focusedURL());
    f.vm.setQuery(QString());
    ASSERT_TRUE(f.vm.currentGroup());
    EXPECT_EQ(f.vm.currentGroup()->key, f.vm.visibleGroups()[0].key);
    EXPECT_EQ(f.vm.groupIndex(), 0);

    // The preview: the focused file of the group, else its first marked
    // file, else its first file.
    const DupGroup g = *f.vm.currentGroup();
    EXPECT_EQ(f.vm.previewURL(g), g.files[0].path);
    f.vm.setFocusedURL(QByteArray("/elsewhere"));
    f.vm.setSelected(g.files[1], true);
    EXPECT_EQ(f.vm.previewURL(g), g.files[1].path);
    EXPECT_FALSE(f.vm.previewURL(std::nullopt));
}

TEST(DuplicateFinderVM, IgnoringUpdatesGroupsAndStoresOneEntryPerFile) {
    VMFixture f;
    f.scanAll();
    const DupGroup big = f.vm.groups()[0];
    f.vm.setSelected(big.files[0], true);
    f.vm.ignoreFile(big.files[0]);  // the focused file of the current group
    EXPECT_EQ(ignorelists::loadIgnoreList(DuplicateFinderVM::ignoreKey()), QStringList{QFile::decodeName(big.files[0].path)});
    EXPECT_TRUE(f.vm.sel().isEmpty());
    ASSERT_EQ(f.vm.currentGroup()->files.size(), 2u);
    EXPECT_EQ(f.vm.currentGroup()->totalBytes, 600);
    EXPECT_EQ(f.vm.focusedURL(), f.vm.currentGroup()->files[0].path);

    // A file of a two-file group: the group goes, the first visible is current.
    f.vm.clickGroup(f.vm.groups()[1].key);
    f.vm.ignoreFile(f.mid2);
    EXPECT_EQ(f.vm.groups().size(), 2u);
    EXPECT_EQ(f.vm.currentGroup()->key, f.vm.visibleGroups()[0].key);

    // A whole group: one entry per file, never the folder.
    f.vm.ignoreGroup(f.vm.groups()[1]);  // small: both in Music
    const QStringList list = ignorelists::loadIgnoreList(DuplicateFinderVM::ignoreKey());
    EXPECT_EQ(list.size(), 4);
    EXPECT_FALSE(list.contains(f.p("home/Music")));
    EXPECT_TRUE(list.contains(QFile::decodeName(f.small2.path)));
    EXPECT_EQ(f.vm.groups().size(), 1u);

    f.vm.ignoreGroup(f.vm.groups()[0]);
    EXPECT_EQ(f.vm.stage(), Stage::empty);
}

TEST(DuplicateFinderVM, DeletionUpdatesWithoutRescan) {
    VMFixture f;
    f.scanAll();
    f.vm.clickGroup(f.groupKeyAt(2));  // small, at the end
    f.vm.setSelected(f.big3, true);
    f.vm.setSelected(f.small1, true);
    f.vm.setSelected(f.mid1, true);  // its deletion will fail

    const auto items = f.vm.deletionItems();
    ASSERT_EQ(items.size(), 3);

    f.vm.applyDeletion({f.big3.path, f.small1.path});
    platform::MainThread::drain();  // the groups and marks are pruned on the worker
    EXPECT_EQ(f.engine.marked, (std::vector<std::vector<QByteArray>>{{f.big3.path, f.small1.path}}));
    ASSERT_EQ(f.vm.groups().size(), 2u);
    EXPECT_EQ(f.vm.groups()[0].totalBytes, 600);  // three copies became two
    EXPECT_EQ(f.vm.groups()[1].totalBytes, 400);
    EXPECT_EQ(f.vm.sel(), QSet<DupNode>{f.mid1});  // the failed one stays marked
    // The small group is gone: the first visible group is current, index 0.
    EXPECT_EQ(f.vm.currentGroup()->key, f.vm.visibleGroups()[0].key);
    EXPECT_EQ(f.vm.groupIndex(), 0);

    f.vm.applyDeletion({});  // nothing removed: nothing changes, the engine is not told
    EXPECT_EQ(f.engine.marked.size(), 1u);

    f.vm.applyDeletion({f.big1.path, f.mid2.path});
    platform::MainThread::drain();
    EXPECT_EQ(f.vm.stage(), Stage::empty);
    EXPECT_FALSE(f.vm.currentGroup());
}

// The groups and marks are pruned on the worker from snapshots: a result
// made before the marks changed is made again, never swapped in; a scan asked
// for before the engine heard of a deletion starts once it has, and the
// older groups' pruning is dropped.
TEST(DuplicateFinderVM, ADeletionPrunedOnTheWorkerYieldsToNewerMarksAndANewScan) {
    VMFixture f;
    std::vector<std::function<void()>> jobs;
    DuplicateFinderServices services = f.engine.services();
    services.runInBackground = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
    DuplicateFinderVM vm(services);
    auto runJobs = [&] {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.erase(jobs.begin());
            job();
            platform::MainThread::drain();
        }
    };
    vm.startScan();
    f.engine.requests.back().done({{f.big1, f.big2, f.big3}, {f.mid1, f.mid2}, {f.small1, f.small2}}, false);
    platform::MainThread::drain();
    runJobs();
    ASSERT_EQ(vm.groups().size(), 3u);
    vm.setSelected(f.big3, true);
    vm.setSelected(f.small1, true);

    vm.applyDeletion({f.big3.path, f.small1.path});
    EXPECT_EQ(vm.groups().size(), 3u);  // nothing changes before the worker answers
    vm.setSelected(f.mid1, true);       // marked meanwhile
    runJobs();
    EXPECT_EQ(f.engine.marked, (std::vector<std::vector<QByteArray>>{{f.big3.path, f.small1.path}}));
    ASSERT_EQ(vm.groups().size(), 2u);
    EXPECT_EQ(vm.groups()[0].totalBytes, 600);
    EXPECT_EQ(vm.sel(), QSet<DupNode>{f.mid1});  // the later mark is kept
    EXPECT_EQ(vm.selectedBytes(), 200);

    const size_t requests = f.engine.requests.size();
    vm.applyDeletion({f.mid2.path});
    vm.startScan();
    EXPECT_EQ(f.engine.requests.size(), requests);  // waits for the engine to hear of the removal
    runJobs();
    EXPECT_EQ(f.engine.marked.size(), 2u);
    ASSERT_EQ(f.engine.requests.size(), requests + 1);
    EXPECT_EQ(vm.stage(), Stage::scanning);
    EXPECT_TRUE(vm.groups().empty());
}

// The shown order is made with the groups on the worker for the search and
// order of the moment; changed before the groups land, it is made again for
// the new ones. Either way it is the list the GUI thread would make.
TEST(DuplicateFinderVM, TheShownOrderMadeWithTheGroupsIsTheOneOfTheMoment) {
    VMFixture f;
    std::vector<std::function<void()>> jobs;
    DuplicateFinderServices services = f.engine.services();
    services.runInBackground = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
    const DupNode e1 = node(f.p("home/Ärger/Éclair.txt"), 120, "e"), e2 = node(f.p("home/ärger/eclair\nzwei.txt"), 120, "e");
    const std::vector<TWScanService::Group> raw{{f.big1, f.big2, f.big3}, {f.mid1, f.mid2}, {f.small1, f.small2}, {e1, e2}};
    for (const bool changedMeanwhile : {false, true}) {
        DuplicateFinderVM vm(services);
        vm.setQuery(QStringLiteral(" ARGER "));
        vm.setSortKey(SortKey::name);
        vm.startScan();
        f.engine.requests.back().done(raw, false);
        platform::MainThread::drain();
        if (changedMeanwhile) {
            vm.setQuery(QStringLiteral("MP3"));
            vm.setAscending(true);
        }
        ASSERT_EQ(jobs.size(), 1u);
        auto job = std::move(jobs.front());
        jobs.clear();
        job();
        platform::MainThread::drain();
        const auto expected = visibleDuplicateGroups(vm.groups(), vm.query(), vm.sortKey(), vm.isAscending());
        EXPECT_EQ(vm.visibleGroups(), expected) << changedMeanwhile;
        ASSERT_EQ(vm.visibleGroups().size(), 1u);
        EXPECT_EQ(vm.visibleGroups()[0].files[0].size, changedMeanwhile ? 50 : 120);

        // Back to no search and the largest first: the stored list is shown,
        // as it is after an ignore reorders the groups.
        vm.setQuery(QString());
        vm.setSortKey(SortKey::size);
        vm.setAscending(false);
        EXPECT_EQ(vm.visibleGroups(), visibleDuplicateGroups(vm.groups(), QString(), SortKey::size, false));
        vm.ignoreFile(vm.groups().front().files.front());
        EXPECT_EQ(vm.visibleGroups(), visibleDuplicateGroups(vm.groups(), QString(), SortKey::size, false));
    }
}

TEST(DuplicateFinderVM, StartOverAndTheFilesHub) {
    VMFixture f;
    f.scanAll();
    EXPECT_EQ(f.vm.fileToolStage(), FileToolStage::results);
    f.vm.setQuery(QStringLiteral("report"));
    f.vm.setSortKey(SortKey::date);
    f.vm.setSelected(f.mid1, true);
    f.vm.startOver();
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_TRUE(f.vm.query().isEmpty());
    EXPECT_EQ(f.vm.sortKey(), SortKey::size);
    EXPECT_FALSE(f.vm.isAscending());
    EXPECT_TRUE(f.vm.groups().empty());
    EXPECT_TRUE(f.vm.sel().isEmpty());
    EXPECT_TRUE(f.vm.rootChoice().has_value());

    f.vm.startScan();
    EXPECT_EQ(f.vm.fileToolStage(), FileToolStage::scanning);
    f.vm.stopForHiddenCard();
    EXPECT_EQ(f.vm.stage(), Stage::landing);
}

// The total is kept up to date mark by mark: after every kind of change of
// the marks or the groups it equals a full count over the groups.
TEST(DuplicateFinderVM, SelectedTotalEqualsAFullCountAfterEveryChange) {
    VMFixture f;
    f.scanAll();
    auto fullCount = [&] {
        qint64 total = 0;
        for (const DupGroup& g : f.vm.groups())
            for (const DupNode& n : g.files)
                if (f.vm.sel().contains(n))
                    total += n.size;
        return total;
    };
    const DupNode stray = node(f.p("home/elsewhere/한글.bin"), 70, "stray");  // in no group
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"mark big1", [&] { f.vm.setSelected(f.big1, true); }},
        {"mark big2", [&] { f.vm.setSelected(f.big2, true); }},
        {"mark it again", [&] { f.vm.setSelected(f.big2, true); }},
        {"mark a file of no group", [&] { f.vm.setSelected(stray, true); }},
        {"unmark big1", [&] { f.vm.setSelected(f.big1, false); }},
        {"ignore a marked file", [&] { f.vm.ignoreFile(f.big2); }},
        {"mark mid1 and small1", [&] {
             f.vm.setSelected(f.mid1, true);
             f.vm.setSelected(f.small1, true);
         }},
        {"delete mid2: its group goes, mid1 stays marked", [&] {
             f.vm.applyDeletion({f.mid2.path});
             platform::MainThread::drain();
         }},
        {"mark big3", [&] { f.vm.setSelected(f.big3, true); }},
        {"ignore a group", [&] { f.vm.ignoreGroup(f.vm.groups().back()); }},
        {"unmark mid1, outside the groups now", [&] { f.vm.setSelected(f.mid1, false); }},
        {"a new scan", [&] { f.scanAll(); }},
        {"mark small2", [&] { f.vm.setSelected(f.small2, true); }},
        {"start over", [&] { f.vm.startOver(); }},
    };
    for (const auto& [what, run] : steps) {
        run();
        EXPECT_EQ(f.vm.selectedBytes(), fullCount()) << what;
    }
}
