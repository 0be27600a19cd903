#include "platform/WorkPool.h"
#include "tests/common/Gate.h"
#include "tests/common/TestSupport.h"
#include "tests/features/space/SpaceFakes.h"

#include "features/space/SunburstView.h"

#include <QFile>
#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

using namespace tw::test::space;
using Stage = SpaceAnalyzerVM::Stage;

namespace {

std::shared_ptr<VectorEntrySource> sample() {
    return entries("/r", {{"/r/F/a", 100}, {"/r/F/b", 300}, {"/r/F/c", 600}, {"/r/G/x", 50}, {"/r/h", 10}});
}

}  // namespace

TEST(SpaceAnalyzerRun, StartWithoutARootDoesNothing) {
    VMFixture f;
    for (std::optional<TWRootChoice> choice : {std::optional<TWRootChoice>(), std::optional(TWRootChoice::chooseFolderPlaceholder())}) {
        f.vm->setRootChoice(choice);
        f.vm->rootURLOf = [](const TWRootChoice& c) { return c.url(); };
        f.vm->startScan();
        settle();
        EXPECT_EQ(f.vm->scanEpoch(), 0u);
        EXPECT_EQ(f.vm->stage(), Stage::landing);
        EXPECT_EQ(f.backend->cancelRequests, 0);
    }
}

TEST(SpaceAnalyzerRun, ScansBuildsAndPublishes) {
    VMFixture f;
    f.backend->usedFraction = 0.75;
    f.start();
    EXPECT_EQ(f.vm->stage(), Stage::scanning);
    EXPECT_EQ(f.backend->cancelRequests, 1);
    // The users root and the root are both checked before the scan.
    EXPECT_EQ(f.backend->accessAsked[QStringLiteral("/home")], 1);
    EXPECT_EQ(f.backend->accessAsked[QStringLiteral("/r")], 2);
    ASSERT_EQ(f.backend->scans.size(), 1u);
    EXPECT_EQ(f.backend->scans[0].root, "/r");

    // Progress never falls back; a report above 1 counts as 1.
    f.backend->scans[0].progress(SpaceAnalyzerVM::Progress(3, 1, 100, "/r/F", 0.5));
    f.backend->scans[0].progress(SpaceAnalyzerVM::Progress(4, 1, 100, "/r/G", 0.3));
    EXPECT_EQ(f.vm->progress().percentComplete, 0.5);
    EXPECT_EQ(f.vm->progress().currentPath, "/r/G");
    EXPECT_NEAR(f.vm->displayedProgress(), 0.45, 1e-12);
    f.backend->scans[0].progress(SpaceAnalyzerVM::Progress(5, 1, 100, "/r/G", 1.7));
    EXPECT_EQ(f.vm->progress().percentComplete, 1.0);

    f.backend->finish(sample());
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::results);
    ASSERT_TRUE(f.vm->treeRoot());
    EXPECT_EQ(f.vm->treeRoot(), f.vm->scanTreeFull());
    EXPECT_EQ(f.vm->treeRoot()->size(0), 1060);
    // Not the file-system root: no used fraction.
    EXPECT_FALSE(f.vm->usedFraction());
    EXPECT_EQ(f.vm->displayedProgress(), 1.0);
    // The list starts at the root.
    EXPECT_EQ(f.vm->listItems(), (std::vector<std::uint32_t>{f.node("F"), f.node("G"), f.node("h")}));
    EXPECT_EQ(f.vm->breadcrumbTargetID(), f.vm->scanTreeFull()->id(0));

    // The next start clears the shown values and the bar starts from 0.
    f.start();
    EXPECT_FALSE(f.vm->treeRoot());
    EXPECT_TRUE(f.vm->scanTreeFull());
    EXPECT_EQ(f.vm->displayedProgress(), 0.0);
}

TEST(SpaceAnalyzerRun, UsedFractionOnlyForTheFileSystemRoot) {
    VMFixture f(QStringLiteral("/"));
    f.backend->usedFraction = 0.75;
    f.scanned(entries("/", {{"/a", 5}}));
    EXPECT_EQ(f.vm->usedFraction(), 0.75);
    EXPECT_EQ(space::usedFractionOf(1000, 250), 0.75);
    EXPECT_EQ(space::usedFractionOf(0, 0), std::nullopt);
    EXPECT_EQ(space::usedFractionOf(std::nullopt, 5), std::nullopt);
    EXPECT_EQ(space::usedFractionOf(1000, std::nullopt), 1.0);
    EXPECT_EQ(f.vm->rootDisplayName(), QStringLiteral("Computer"));
    f.backend->volume = QStringLiteral("Data");
    EXPECT_EQ(f.vm->rootDisplayName(), QStringLiteral("Data"));
}

TEST(SpaceAnalyzerRun, RefusedAccessReturnsToLanding) {
    struct Case {
        const char* what;
        std::map<QString, std::vector<bool>> access;
    } cases[] = {
        {"users root", {{QStringLiteral("/home"), {false}}}},
        {"root", {{QStringLiteral("/r"), {false}}}},
        // Granted at the first look, refused at the second.
        {"second look", {{QStringLiteral("/r"), {true, false}}}},
    };
    for (const Case& c : cases) {
        VMFixture f;
        f.backend->access = c.access;
        f.start();
        EXPECT_EQ(f.vm->stage(), Stage::landing) << c.what;
        EXPECT_TRUE(f.backend->scans.empty()) << c.what;
    }
    // A refusal that arrives after a newer start leaves the newer run alone.
    VMFixture f;
    f.backend->access = {{QStringLiteral("/r"), {true, false, true}}};
    f.vm->startScan();
    platform::MainThread::drain();  // first run: first look granted
    f.vm->startScan();              // a newer run
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::scanning);
}

TEST(SpaceAnalyzerRun, CancelledScanIsNotNoResult) {
    // Another tool cancelled the scan: the current run goes back to landing.
    VMFixture f;
    f.start();
    f.backend->scans[0].progress(SpaceAnalyzerVM::Progress(3, 1, 100, "/r/F", 0.5));
    f.backend->finishCancelled();
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::landing);
    EXPECT_EQ(f.vm->progress().percentComplete, 0.0);

    // A superseded run's cancellation changes nothing.
    VMFixture g;
    g.start();
    g.start();
    g.backend->finishCancelled(0);
    settle();
    EXPECT_EQ(g.vm->stage(), Stage::scanning);
    g.backend->finish(sample(), 0);  // the old run's late result is dropped too
    settle();
    EXPECT_EQ(g.vm->stage(), Stage::scanning);
    EXPECT_FALSE(g.vm->scanTreeFull());
}

TEST(SpaceAnalyzerRun, ResetEndsTheRun) {
    VMFixture f;
    f.start();
    f.vm->reset();
    EXPECT_EQ(f.vm->stage(), Stage::landing);
    EXPECT_TRUE(f.vm->userCancelled());
    f.backend->scans[0].progress(SpaceAnalyzerVM::Progress(3, 1, 100, "/r/F", 0.5));
    f.backend->finish(sample());
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::landing);
    EXPECT_EQ(f.vm->progress().scannedFiles, 0);
    EXPECT_EQ(f.vm->buildingProgress(), 0.0);
    EXPECT_FALSE(f.vm->scanTreeFull());
    // A cancelled outcome after a start-over changes nothing either.
    f.backend->finishCancelled();
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::landing);
}

TEST(SpaceAnalyzerRun, TheFilesHubStopsARunWhoseCardIsHidden) {
    // The hub finds the window's model as a plain object and stops it through
    // the file tools' contract, unless it shows results.
    // Stopping never ends other tools' scans unless this page's own scan
    // may still run: the engine-wide stop is sent only while scanning.
    VMFixture f;
    QObject* model = f.vm.get();
    auto* control = dynamic_cast<FileToolControl*>(model);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->fileToolStage(), FileToolStage::landing);
    control->stopForHiddenCard();
    EXPECT_EQ(f.backend->cancelRequests, 0);
    f.start();
    EXPECT_EQ(control->fileToolStage(), FileToolStage::scanning);
    const int started = f.backend->cancelRequests;
    control->stopForHiddenCard();
    EXPECT_EQ(f.vm->stage(), Stage::landing);
    EXPECT_EQ(f.backend->cancelRequests, started + 1);

    std::vector<std::function<void()>> work;
    f.vm->setBackgroundRunner([&](std::function<void()> w) { work.push_back(std::move(w)); });
    f.start();
    f.backend->finish(sample());
    settle();
    EXPECT_EQ(control->fileToolStage(), FileToolStage::building);
    const int building = f.backend->cancelRequests;
    control->stopForHiddenCard();
    EXPECT_EQ(f.vm->stage(), Stage::landing);
    EXPECT_EQ(f.backend->cancelRequests, building);
    for (auto& w : work)
        w();  // the build that was under way publishes nothing
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::landing);
    EXPECT_FALSE(f.vm->scanTreeFull());
    f.vm->setBackgroundRunner([](std::function<void()> w) { w(); });
    f.start();
    f.backend->finish(sample());
    settle();
    EXPECT_EQ(control->fileToolStage(), FileToolStage::results);
}

TEST(SpaceAnalyzerRun, ASecondStartStopsTheFirstBuild) {
    VMFixture f;
    std::vector<std::function<void()>> work;
    f.vm->setBackgroundRunner([&](std::function<void()> w) { work.push_back(std::move(w)); });
    f.start();
    f.backend->finish(sample());
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::building);
    f.start();  // the first build is still waiting for its worker
    ASSERT_EQ(work.size(), 1u);
    work[0]();
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::scanning);
    EXPECT_FALSE(f.vm->scanTreeFull());
    EXPECT_EQ(f.vm->buildingProgress(), 0.0);
    // The second run builds and publishes its own tree.
    f.backend->finish(entries("/r", {{"/r/z", 1}}));
    settle();
    ASSERT_EQ(work.size(), 2u);
    work[1]();
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::results);
    EXPECT_EQ(f.vm->scanTreeFull()->size(0), 1);
}

TEST(SpaceAnalyzerRun, ProgressBarShares) {
    VMFixture f;
    std::vector<std::function<void()>> work;
    f.vm->setBackgroundRunner([&](std::function<void()> w) { work.push_back(std::move(w)); });
    f.start();
    f.backend->finish(sample());
    settle();
    EXPECT_EQ(f.vm->stage(), Stage::building);
    EXPECT_NEAR(f.vm->overallProgress(), 0.9, 1e-12);
    work[0]();
    platform::MainThread::drain();
    EXPECT_EQ(f.vm->stage(), Stage::results);
}

TEST(SpaceAnalyzerRun, WatchdogOnlyWhileStuck) {
    QStringList lines;
    static QStringList* sink = nullptr;
    sink = &lines;
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink)
            sink->append(m);
    });
    {
        VMFixture f;
        f.start();
        f.clock.advance(2.0);
        settle();
        EXPECT_EQ(lines.filter(QStringLiteral("Watchdog")).size(), 1);
        lines.clear();
        VMFixture g;
        g.start();
        g.backend->scans[0].progress(SpaceAnalyzerVM::Progress(1, 0, 0, "/r/a", 0.1));
        g.clock.advance(2.0);
        settle();
        EXPECT_TRUE(lines.filter(QStringLiteral("Watchdog")).isEmpty());
    }
    qInstallMessageHandler(previous);
    sink = nullptr;
}

// --- lists, focus and hover -------------------------------------------------------

TEST(SpaceAnalyzerLists, PagingOfTwelveThousandChildren) {
    VMFixture f;
    std::vector<std::string> names;
    for (int i = 0; i < 12000; ++i)
        names.push_back("/r/big/f" + std::to_string(i));
    std::vector<FileSpec> files;
    for (int i = 0; i < 12000; ++i)
        files.push_back({names[i].c_str(), 12000 - i});
    f.scanned(entries("/r", files));
    const std::uint32_t big = f.node("big");
    f.vm->focusListNode(big);
    EXPECT_EQ(f.vm->listItems().size(), 200u);
    EXPECT_EQ(f.vm->listItems()[0], f.vm->scanTreeFull()->child(big, 0));
    EXPECT_EQ(f.vm->listCount(big), 5000);
    int presses = 0;
    while (f.vm->listLimit() < f.vm->listCount(big)) {
        f.vm->showMore();
        ++presses;
    }
    EXPECT_EQ(presses, 24);
    EXPECT_EQ(f.vm->listItems().size(), 5000u);
    f.vm->showMore();
    EXPECT_EQ(f.vm->listLimit(), 5000);
}

TEST(SpaceAnalyzerLists, ChildrenCacheKeepsTheLastHundredTwentyEight) {
    VMFixture f;
    std::vector<std::string> names;
    for (int i = 0; i < 130; ++i)
        names.push_back("/r/d" + std::to_string(i) + "/x");
    std::vector<FileSpec> files;
    for (const std::string& n : names)
        files.push_back({n.c_str(), 5});
    f.scanned(entries("/r", files));
    const SizeTree& t = *f.vm->scanTreeFull();
    QUuid first;
    for (int i = 0; i < 128; ++i) {
        const QUuid id = t.id(t.child(0, i));
        if (i == 0)
            first = id;
        f.vm->touchChildrenCache(id);
    }
    // The root's list came first (publication), then 128 more: the root is gone.
    EXPECT_FALSE(f.vm->isCached(t.id(0)));
    EXPECT_EQ(f.vm->cacheOrder().size(), 128u);
    f.vm->touchChildrenCache(first);  // already there: only moves to the front
    EXPECT_EQ(f.vm->cacheOrder().front(), first);
    EXPECT_EQ(f.vm->cacheOrder().size(), 128u);
}

TEST(SpaceAnalyzerLists, OthersListHoldsTheSmallItems) {
    VMFixture f;
    f.scanned(entries("/r", {{"/r/P/a", 994223}, {"/r/P/b", 3000}, {"/r/P/c", 1389}, {"/r/P/d", 1388}, {"/r/P/e", 0}}));
    const std::uint32_t p = f.node("P");
    EXPECT_EQ(f.vm->smallItems(p), (std::vector<std::uint32_t>{f.node("P/d"), f.node("P/e")}));
    space::ChartNode others;
    others.id = QUuid::createUuid();
    others.isOthers = true;
    others.parent = p;
    f.vm->focusFromChart(others);
    ASSERT_TRUE(f.vm->specialList());
    EXPECT_EQ(f.vm->specialList()->size(), 2u);
    EXPECT_EQ(f.vm->specialTitle(), QStringLiteral("Others"));
    EXPECT_EQ(f.vm->breadcrumbTail(), QStringLiteral("Others"));
    EXPECT_EQ(f.vm->breadcrumbTargetID(), f.vm->scanTreeFull()->id(p));
    EXPECT_EQ(f.vm->listLimit(), 2);

    // A real folder named "Others" is a folder like any other.
    VMFixture g;
    g.scanned(entries("/r", {{"/r/Others/x", 10}, {"/r/Others/y", 5}}));
    g.vm->focusFromChart(space::ChartNode::of(*g.vm->scanTreeFull(), g.node("Others")));
    EXPECT_FALSE(g.vm->specialList());
    EXPECT_EQ(g.vm->focusedID(), g.vm->scanTreeFull()->id(g.node("Others")));
    EXPECT_EQ(g.vm->listItems().size(), 2u);
    g.vm->applyStableHover(g.vm->scanTreeFull()->id(g.node("Others")));
    EXPECT_FALSE(g.vm->specialList());
    EXPECT_EQ(g.vm->debouncedHoverID(), g.vm->scanTreeFull()->id(g.node("Others")));

    // The Others list of a folder of size 0 is empty.
    VMFixture h;
    h.scanned(entries("/r", {{"/r/Z/a", 0}}));
    EXPECT_TRUE(h.vm->smallItems(h.node("Z")).empty());
}

TEST(SpaceAnalyzerLists, FocusFromTheChart) {
    VMFixture f;
    f.scanned(sample());
    const SizeTree& t = *f.vm->scanTreeFull();
    // A file: shown alone, focus unchanged.
    f.vm->focusFromChart(space::ChartNode::of(t, f.node("h")));
    EXPECT_EQ(f.vm->listItems(), std::vector<std::uint32_t>{f.node("h")});
    EXPECT_EQ(f.vm->breadcrumbTargetID(), t.id(f.node("h")));
    EXPECT_FALSE(f.vm->focusedID());
    // A folder: focused; the root: focus none (not the root's id).
    f.vm->focusFromChart(space::ChartNode::of(t, f.node("F")));
    EXPECT_EQ(f.vm->focusedID(), t.id(f.node("F")));
    EXPECT_EQ(f.vm->listItems().size(), 3u);
    EXPECT_FALSE(f.vm->specialList());
    f.vm->focusFromChart(space::ChartNode::of(t, 0));
    EXPECT_FALSE(f.vm->focusedID());
    EXPECT_EQ(f.vm->listItems().size(), 3u);
}

TEST(SpaceAnalyzerLists, HoverPipelineDropsStaleDeliveries) {
    VMFixture f;
    f.scanned(sample());
    const SizeTree& t = *f.vm->scanTreeFull();
    const QUuid g = t.id(f.node("G"));
    f.vm->settleHover(g, f.vm->hoverEpoch());
    f.clock.advance(0.12);
    settle();
    EXPECT_EQ(f.vm->debouncedHoverID(), g);
    EXPECT_EQ(f.vm->listItems(), std::vector<std::uint32_t>{f.node("G/x")});
    EXPECT_EQ(f.vm->focusedID(), std::nullopt);  // hovering never focuses

    // The pointer leaves 50 ms after a hover request: back to the focused
    // folder, and the late delivery changes nothing.
    const QUuid folder = t.id(f.node("F"));
    f.vm->settleHover(folder, f.vm->hoverEpoch());
    f.clock.advance(0.05);
    settle();
    f.vm->clearHover();
    settle();
    f.clock.advance(0.2);
    settle();
    EXPECT_EQ(f.vm->debouncedHoverID(), t.id(0));
    EXPECT_EQ(f.vm->listItems().size(), 3u);

    // An id a new scan replaced only clears the special list.
    f.vm->focusFromChart(space::ChartNode::of(t, f.node("h")));
    f.vm->applyStableHover(QUuid::createUuid());
    EXPECT_FALSE(f.vm->specialList());
}

// --- selection ---------------------------------------------------------------------

TEST(SpaceAnalyzerSelection, TickAndUntickWithoutCountingTwice) {
    VMFixture f;
    f.scanned(sample());
    const auto F = f.node("F"), a = f.node("F/a"), b = f.node("F/b"), c = f.node("F/c");
    ASSERT_TRUE(judged(*f.vm, {F, a, b, c}));
    f.vm->setSelected(true, a);
    EXPECT_EQ(f.vm->selectionState(F), 2);
    EXPECT_EQ(f.vm->selectedBytes(), 100);
    f.vm->setSelected(true, F);
    EXPECT_EQ(f.vm->selection(), QSet<std::uint32_t>{F});
    EXPECT_EQ(f.vm->selectedBytes(), 1000);
    EXPECT_EQ(f.vm->selectionState(a), 1);
    // Untick b inside the ticked folder: a and c are ticked instead.
    f.vm->setSelected(false, b);
    EXPECT_EQ(f.vm->selection(), (QSet<std::uint32_t>{a, c}));
    EXPECT_EQ(f.vm->selectedBytes(), 700);
    EXPECT_EQ(f.vm->selectionState(F), 2);
    // Unticking what is neither ticked nor inside a ticked folder: nothing.
    f.vm->setSelected(false, F);
    EXPECT_EQ(f.vm->selectedBytes(), 700);
    // All three ticked one by one: the folder shows checked, the sheet gets three.
    f.vm->setSelected(true, b);
    EXPECT_EQ(f.vm->selectionState(F), 1);
    EXPECT_EQ(f.vm->deletionItems().size(), 3);
    // With F's list shown, Select All changes nothing.
    f.vm->setSelected(true, F);
    f.vm->focusListNode(F);
    f.vm->selectAllVisible();
    EXPECT_EQ(f.vm->selectedBytes(), 1000);
    EXPECT_EQ(f.vm->selectionMenuState(), 2);
    // Deselect All unticks F as a whole.
    f.vm->deselectAllShown();
    EXPECT_TRUE(f.vm->selection().isEmpty());
    EXPECT_EQ(f.vm->selectedBytes(), 0);
    EXPECT_EQ(f.vm->selectionMenuState(), 0);
}

TEST(SpaceAnalyzerSelection, DeselectAllReachesGrandchildren) {
    VMFixture f;
    f.scanned(entries("/r", {{"/r/A/x/1", 5}, {"/r/A/x/2", 5}, {"/r/B", 1}}));
    ASSERT_TRUE(judged(*f.vm, {f.node("A/x/1")}));
    f.vm->setSelected(true, f.node("A/x/1"));
    EXPECT_EQ(f.vm->selectionMenuState(), 1);  // A is mixed
    f.vm->deselectAllShown();
    EXPECT_TRUE(f.vm->selection().isEmpty());
}

TEST(SpaceAnalyzerSelection, ProtectedItemsAreNeverHandedOver) {
    VMFixture f;
    f.backend->canDelete = [](const QByteArray& p) { return !p.endsWith("/F/c"); };
    f.scanned(sample());
    const auto F = f.node("F"), a = f.node("F/a"), b = f.node("F/b"), c = f.node("F/c");
    ASSERT_TRUE(judged(*f.vm, {F, a, b, c}));
    EXPECT_FALSE(f.vm->isDeletable(c));
    EXPECT_TRUE(f.vm->isDeletable(a));
    // A ticked folder covers its protected item...
    f.vm->setSelected(true, F);
    EXPECT_EQ(f.vm->selectionState(c), 1);
    // ...but unticking a sibling re-ticks only what may be deleted.
    f.vm->setSelected(false, a);
    EXPECT_EQ(f.vm->selection(), QSet<std::uint32_t>{b});
    // Select All skips the protected item; the sheet never sees it.
    f.vm->focusListNode(F);
    f.vm->selectAllVisible();
    EXPECT_EQ(f.vm->selection(), (QSet<std::uint32_t>{a, b}));
    const auto items = f.vm->deletionItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].url.path(), "/r/F/b");  // largest first
    EXPECT_EQ(items[0].name, QStringLiteral("b"));
    EXPECT_EQ(items[0].path, QStringLiteral("/r/F"));
    EXPECT_EQ(items[0].size, 300);
    EXPECT_EQ(items[1].url.path(), "/r/F/a");
}

TEST(SpaceAnalyzerSelection, UntickingInsideATickedFolderWaitsForTheGuardOnUnjudgedSiblings) {
    // A/y was never listed: its answer is asked when A/x/1 is unticked, and
    // it is ticked again only if the guard allows it.
    for (const bool yAllowed : {true, false}) {
        VMFixture f;
        f.backend->canDelete = [yAllowed](const QByteArray& p) { return yAllowed || !p.endsWith("/A/y"); };
        f.scanned(entries("/r", {{"/r/A/x/1", 5}, {"/r/A/x/2", 7}, {"/r/A/y", 11}, {"/r/B", 1}}));
        const auto A = f.node("A"), x1 = f.node("A/x/1"), x2 = f.node("A/x/2"), y = f.node("A/y");
        ASSERT_TRUE(judged(*f.vm, {A, x1, x2}));
        ASSERT_FALSE(f.vm->isDeletabilityKnown(y));
        f.vm->setSelected(true, A);
        f.vm->setSelected(false, x1);
        EXPECT_EQ(f.vm->selection(), QSet<std::uint32_t>{x2});
        settle();
        EXPECT_EQ(f.vm->selection(), yAllowed ? (QSet<std::uint32_t>{x2, y}) : QSet<std::uint32_t>{x2}) << yAllowed;
        EXPECT_EQ(f.vm->selectedBytes(), yAllowed ? 18 : 7);
    }
}

// --- the guard on a worker -----------------------------------------------------------

namespace {

// A view model whose guard checks and tree builds run on a pool of their own,
// with a guard the test holds: `blockFirst` holds only the first check (which
// then answers no), otherwise every check waits for the gate and answers yes.
struct HeldGuard {
    VMFixture f;
    tw::test::Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> askedOnGuiThread{false};
    QThreadPool pool;
    // Declared last: the gate opens before the pool waits for its workers.
    struct Opener {
        tw::test::Gate& gate;
        ~Opener() { gate.release(); }
    } opener{gate};

    explicit HeldGuard(bool blockFirst) {
        pool.setMaxThreadCount(4);
        f.vm->setBackgroundRunner([this](std::function<void()> w) { pool.start(std::move(w)); });
        f.backend->canDelete = [this, blockFirst](const QByteArray&) {
            if (platform::MainThread::isCurrent()) {
                askedOnGuiThread = true;
                return true;
            }
            const int n = calls++;
            if (!blockFirst || n == 0)
                gate.wait();
            return !(blockFirst && n == 0);
        };
    }
    bool publish() {
        f.start();
        f.backend->finish(sample());
        return tw::test::pumpUntil([&] {
            platform::MainThread::drain();
            return f.vm->stage() == Stage::results;
        });
    }
};

}  // namespace

TEST(SpaceAnalyzerGuard, AHungGuardLeavesTheWindowResponsiveAndNothingSelectable) {
    HeldGuard g(false);
    int changes = 0;
    QObject::connect(g.f.vm.get(), &SpaceAnalyzerVM::deletabilityChanged, [&] { ++changes; });
    ASSERT_TRUE(g.publish());
    ASSERT_TRUE(g.gate.waitEntered());
    const std::vector<std::uint32_t> shown = g.f.vm->listItems();
    ASSERT_EQ(shown.size(), 3u);
    // The guard hangs on a worker; the model answers at once: not yet.
    settle();
    for (std::uint32_t n : shown) {
        EXPECT_FALSE(g.f.vm->isDeletable(n));
        EXPECT_FALSE(g.f.vm->isDeletabilityKnown(n));
    }
    g.f.vm->selectAllVisible();
    g.f.vm->setSelected(true, g.f.node("F"));
    EXPECT_TRUE(g.f.vm->selection().isEmpty());
    EXPECT_EQ(g.f.vm->selectionMenuState(), 0);
    EXPECT_TRUE(g.f.vm->deletionItems().isEmpty());
    EXPECT_EQ(changes, 0);

    g.gate.release();
    ASSERT_TRUE(judged(*g.f.vm, shown));
    EXPECT_GT(changes, 0);
    g.f.vm->selectAllVisible();
    EXPECT_EQ(g.f.vm->selectedBytes(), 1060);
    EXPECT_EQ(g.f.vm->selectionMenuState(), 2);
    EXPECT_EQ(g.f.vm->deletionItems().size(), 3);
    EXPECT_FALSE(g.askedOnGuiThread);
}

TEST(SpaceAnalyzerGuard, AnswersAboutAnOlderTreeAreDropped) {
    HeldGuard g(true);
    ASSERT_TRUE(g.publish());
    ASSERT_TRUE(g.gate.waitEntered());  // the first check (F) hangs; it will say no
    // A rescan publishes a new tree while the old check still hangs; its own
    // checks answer yes.
    ASSERT_TRUE(g.publish());
    const std::uint32_t F = g.f.node("F");
    ASSERT_TRUE(judged(*g.f.vm, {F}));
    g.gate.release();
    g.pool.waitForDone();
    settle();
    EXPECT_TRUE(g.f.vm->isDeletable(F));
    // Start over drops the answers too: they are asked anew.
    g.f.vm->reset();
    EXPECT_FALSE(g.f.vm->isDeletabilityKnown(F));
    EXPECT_FALSE(g.askedOnGuiThread);
}

// The chart's first layout is made with the tree, on its worker, for the size
// the chart had when Scan was pressed; it is handed over once.
TEST(SpaceAnalyzerRun, TheTreeComesWithTheChartsFirstLayout) {
    VMFixture f;
    const space::SunburstGeometry geometry;
    f.vm->setChartSize(400, 300, geometry);
    f.scanned(sample());
    ASSERT_EQ(f.vm->stage(), Stage::results);
    const auto prepared = f.vm->takePreparedLayout();
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->width, 400);
    EXPECT_EQ(prepared->height, 300);
    const space::SunburstLayout expected =
        space::computeLayout(*f.vm->treeRoot(), SizeTree::root(), 400, 300, geometry, true, std::nullopt);
    ASSERT_FALSE(expected.arcs.empty());
    ASSERT_EQ(prepared->layout.arcs.size(), expected.arcs.size());
    for (std::size_t i = 0; i < expected.arcs.size(); ++i) {
        EXPECT_EQ(prepared->layout.arcs[i].id, expected.arcs[i].id);
        EXPECT_EQ(prepared->layout.arcs[i].start, expected.arcs[i].start);
        EXPECT_EQ(prepared->layout.arcs[i].end, expected.arcs[i].end);
    }
    EXPECT_EQ(prepared->layout.bins, expected.bins);
    EXPECT_FALSE(f.vm->takePreparedLayout());

    // Without a chart size nothing is prepared.
    VMFixture bare;
    bare.scanned(sample());
    EXPECT_FALSE(bare.vm->takePreparedLayout());
}

// What the worker hands the chart (the first layout's arcs and their painted
// rings) equals a layout over the whole tree made from the entries' paths,
// on a real scan with odd names: Hangul, a name that is not UTF-8, files of
// equal sizes, empty folders and a deep branch.
TEST(SpaceAnalyzerRun, TheChartsRingsFromTheWorkerEqualALayoutOverTheWholeTree) {
    tw::test::FixtureTree fixture{tw::test::FixtureTree::InMemory{}};
    for (int f = 0; f < 60; ++f) {
        const QString folder = QStringLiteral("폴더 %1").arg(f);
        for (int k = 0; k < 6; ++k)
            fixture.sizedFile(folder + QStringLiteral("/노래 %1.m4a").arg(k), 4096 * (3 + (f * 7 + k) % 4));
        fixture.folder(folder + QStringLiteral("/빈 폴더"));
    }
    fixture.folder(QStringLiteral("empty"));
    const QByteArray root = QFile::encodeName(fixture.root());
    const QByteArray odd = root + "/Con \xff\xfe latin1 \xe9.dat";
    const std::shared_ptr<void> removeOdd(nullptr, [odd](void*) { ::unlink(odd.constData()); });
    {
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, QByteArray(9000, 'o').constData(), 9000), 9000);
        ::close(fd);
    }
    tw::test::DeepChain deep(fixture.root(), 300, "bottom.txt", QByteArray(70000, 'z'));

    TWScanService service;
    const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, root);
    std::optional<TWScanService::Result> result;
    service.scan(root, options, {}, {}, [&](const TWScanService::Result& r) { result = r; });
    ASSERT_TRUE(tw::test::pumpUntil([&] { return result.has_value(); }, 60000));
    const auto source = space::SpaceScanBackend::entriesOf(*result);
    ASSERT_TRUE(SizeTree::readsStoreDirectly(*source));

    VMFixture f(QFile::decodeName(root));
    const space::SunburstGeometry geometry;
    f.vm->setChartSize(800, 800, geometry, 1.0);
    f.scanned(source);
    ASSERT_EQ(f.vm->stage(), Stage::results);
    const auto prepared = f.vm->takePreparedLayout();
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(prepared->rings);
    const std::optional<QImage> rings = prepared->rings->takeOr({});
    ASSERT_TRUE(rings);
    EXPECT_EQ(rings->size(), QSize(800, 800));

    auto fromPaths = SizeTree::makeTree(*SizeTree::makeIntermediateFromPaths(*source), SizeTree::rootNameOf(root));
    fromPaths->assignHues();
    const space::SunburstLayout expected =
        space::computeLayout(*fromPaths, SizeTree::root(), 800, 800, geometry, true, std::nullopt);
    const space::SunburstLayout& got = prepared->layout;
    ASSERT_GE(expected.arcs.size(), SunburstView::workerPaintArcs);
    ASSERT_EQ(got.arcs.size(), expected.arcs.size());
    for (std::size_t i = 0; i < expected.arcs.size(); ++i) {
        const space::ArcItem& a = got.arcs[i];
        const space::ArcItem& e = expected.arcs[i];
        SCOPED_TRACE(e.node.relPath(*fromPaths).toStdString());
        // An Others arc has an identity of its own per layout; it is named
        // by the folder it stands in.
        if (!e.node.isOthers)
            EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(a.node.relPath(*f.vm->treeRoot()), e.node.relPath(*fromPaths));
        EXPECT_EQ(a.node.isOthers, e.node.isOthers);
        EXPECT_EQ(a.node.othersSize, e.node.othersSize);
        EXPECT_EQ(a.depth, e.depth);
        EXPECT_EQ(a.start, e.start);
        EXPECT_EQ(a.end, e.end);
        EXPECT_EQ(a.innerR, e.innerR);
        EXPECT_EQ(a.outerR, e.outerR);
        EXPECT_EQ(a.hue, e.hue);
        EXPECT_EQ(a.sat, e.sat);
        EXPECT_EQ(a.briIn, e.briIn);
        EXPECT_EQ(a.briOut, e.briOut);
        EXPECT_EQ(a.sibIndex, e.sibIndex);
        EXPECT_EQ(a.sibCount, e.sibCount);
        EXPECT_EQ(a.frac, e.frac);
        EXPECT_EQ(a.isFile, e.isFile);
    }
    EXPECT_EQ(got.bins, expected.bins);
    EXPECT_EQ(got.ringEdges, expected.ringEdges);
    EXPECT_EQ(got.ringCount, expected.ringCount);

    // The chart takes those arcs with the rings painted with them: the
    // picture is the one painted in place from the layout over the path tree.
    auto frameOf = [](std::shared_ptr<const SizeTree> tree, std::shared_ptr<const space::PreparedLayout> layout,
                      bool waitForWorker) {
        // Shown, it takes the prepared rings; laid out hidden with no
        // layout prepared, it paints them itself.
        SunburstView chart;
        chart.resize(800, 800);
        chart.setTree(std::move(tree), std::nullopt, std::move(layout));
        if (waitForWorker) {
            chart.show();
            settle();
        } else {
            chart.scheduleLayout();
        }
        chart.runPendingLayout();
        if (!waitForWorker)
            EXPECT_FALSE(chart.ringsCurrent());
        if (waitForWorker) {
            chart.repaint();
            EXPECT_TRUE(tw::test::pumpUntil(
                [&] {
                    chart.update();
                    platform::workPool()->waitForDone(10);
                    return chart.ringsCurrent();
                },
                30000));
        }
        return std::pair(chart.layout().arcs.size(), chart.renderFrame());
    };
    const auto [workerArcs, workerFrame] = frameOf(f.vm->treeRoot(), prepared, true);
    const auto [pathArcs, pathFrame] = frameOf(fromPaths, nullptr, false);
    EXPECT_EQ(workerArcs, expected.arcs.size());
    EXPECT_EQ(pathArcs, expected.arcs.size());
    EXPECT_EQ(workerFrame, pathFrame);

    // The fixture's facts, so the comparison is not of two empty trees.
    const SizeTree& tree = *f.vm->treeRoot();
    EXPECT_NE(at(tree, "폴더 3/노래 5.m4a"), space::kNoNode);
    EXPECT_NE(at(tree, "Con \xff\xfe latin1 \xe9.dat"), space::kNoNode);
    EXPECT_EQ(at(tree, "empty"), space::kNoNode);
    EXPECT_GE(tree.height(SizeTree::root()), 250);
}
