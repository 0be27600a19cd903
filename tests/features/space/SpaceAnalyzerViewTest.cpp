#include "features/space/SpaceAnalyzerView.h"
#include "platform/WorkPool.h"
#include "platform/Workspace.h"
#include "tests/common/TestSupport.h"
#include "tests/features/space/SpaceFakes.h"
#include "ui/Breadcrumbs.h"

#include <QStackedWidget>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace tw::test::space;
using Stage = SpaceAnalyzerVM::Stage;

namespace {

struct PageFixture : ::testing::Test {
    platform::TestClock clock;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    QPointer<SpaceAnalyzerVM> vm;
    std::unique_ptr<SpaceAnalyzerView> page;
    int backs = 0;
    int sheets = 0;
    std::function<void(const QList<FileURL>&)> finalize;

    void SetUp() override {
        platform::Clock::setCurrent(&clock);
        vm = new SpaceAnalyzerVM(backend);
        vm->setBackgroundRunner([](std::function<void()> w) { w(); });
        vm->rootURLOf = [](const TWRootChoice&) { return std::optional<QString>(QStringLiteral("/r")); };
        SpaceAnalyzerView::Options o;
        o.onBack = [this] { ++backs; };
        o.playScanSound = [] {};
        o.presentDeletion = [this](SpaceAnalyzerView*, const QList<DeletionSheetViewModel::DeletionItemInit>&,
                                   std::function<void(const QList<FileURL>&)> done, std::function<void()>) {
            ++sheets;
            finalize = std::move(done);
        };
        page = std::make_unique<SpaceAnalyzerView>(vm, o);
        page->resize(1000, 700);
        page->show();
        settle();
    }
    void TearDown() override {
        page.reset();
        delete vm;
        settle();
        platform::Clock::setCurrent(nullptr);
    }
    void results(std::shared_ptr<const SizeEntrySource> source) {
        page->scan();
        settle();
        backend->finish(std::move(source));
        settle();
        page->chart()->runPendingLayout();
        settle();
    }
    std::uint32_t node(const QByteArray& rel) const { return at(*vm->scanTreeFull(), rel); }
};

std::shared_ptr<VectorEntrySource> sample() {
    return entries("/r", {{"/r/F/a", 100}, {"/r/F/b", 300}, {"/r/F/c", 600}, {"/r/G/x", 50}, {"/r/h", 10}});
}

}  // namespace

TEST_F(PageFixture, BackKeepsResultsAndResetsElsewhere) {
    page->scan();
    settle();
    EXPECT_EQ(page->phaseLine(), QString());
    backend->scans.back().progress(SpaceAnalyzerVM::Progress(1, 1, 1, "/r/F/a", 0.2));
    EXPECT_EQ(page->phaseLine(), QStringLiteral("/r/F/a"));
    page->goBack();  // while scanning: the run ends
    EXPECT_EQ(vm->stage(), Stage::landing);
    EXPECT_EQ(backs, 1);

    results(sample());
    EXPECT_EQ(vm->stage(), Stage::results);
    EXPECT_TRUE(page->startOverButton()->isVisibleTo(page.get()));
    page->goBack();
    EXPECT_EQ(vm->stage(), Stage::results);
    EXPECT_EQ(backs, 2);
    // Hiding the page (its card) keeps the results; only destruction resets.
    page->hide();
    settle();
    EXPECT_EQ(vm->stage(), Stage::results);
    page.reset();
    EXPECT_EQ(vm->stage(), Stage::landing);
}

TEST_F(PageFixture, APageWhoseViewModelIsGoneDoesNothing) {
    results(sample());
    const std::uint32_t F = node("F");
    const size_t scans = backend->scans.size();
    delete vm;
    EXPECT_TRUE(vm.isNull());
    EXPECT_EQ(page->vm(), nullptr);
    // Its actions start nothing and open nothing; it shows nothing of the old tree.
    page->scan();
    page->checkboxClicked(F);
    page->openDeletionReview();
    page->rowClicked(F);
    page->handleRowHover(F, true);
    EXPECT_EQ(backend->scans.size(), scans);
    EXPECT_EQ(sheets, 0);
    EXPECT_TRUE(page->crumbs().isEmpty());
    EXPECT_TRUE(page->shownRows().empty());
    page->goBack();
    EXPECT_EQ(backs, 1);  // Back still leaves the page
    page.reset();  // its destruction reaches for no view model either
    clock.advance(60);
    EXPECT_EQ(backend->scans.size(), scans);
}

TEST_F(PageFixture, BreadcrumbsFollowTheTargetAndTheOthersLabel) {
    results(sample());
    QList<SpaceAnalyzerView::Crumb> crumbs = page->crumbs();
    ASSERT_EQ(crumbs.size(), 1);
    EXPECT_EQ(crumbs[0].displayName, QStringLiteral("r"));
    EXPECT_TRUE(page->isTailCrumb(crumbs[0]));

    const std::uint32_t F = node("F");
    vm->showOthers(F);
    crumbs = page->crumbs();
    ASSERT_EQ(crumbs.size(), 3);
    EXPECT_EQ(crumbs[1].displayName, QStringLiteral("F"));
    EXPECT_EQ(crumbs[2].displayName, QStringLiteral("Others"));
    EXPECT_TRUE(page->isTailCrumb(crumbs[1]));
    EXPECT_TRUE(page->isTailCrumb(crumbs[2]));
    EXPECT_TRUE(page->showMoreTitle().isEmpty());
    // The label crumb does nothing; a folder's chip focuses it; the root's clears the focus.
    page->handleCrumbTap(crumbs[2]);
    EXPECT_FALSE(vm->focusedID());
    page->handleCrumbTap(crumbs[1]);
    EXPECT_EQ(vm->focusedID(), vm->scanTreeFull()->id(F));
    page->handleCrumbTap(page->crumbs()[0]);
    EXPECT_FALSE(vm->focusedID());
    EXPECT_EQ(vm->breadcrumbTargetID(), vm->scanTreeFull()->id(0));
    EXPECT_FALSE(vm->breadcrumbTail());
    EXPECT_EQ(page->breadcrumbBar()->items().size(), 1);
}

TEST_F(PageFixture, ShowMorePagesFourHundredFiftyItems) {
    std::vector<std::string> names;
    for (int i = 0; i < 450; ++i)
        names.push_back("/r/D/f" + std::to_string(i));
    std::vector<FileSpec> files;
    for (int i = 0; i < 450; ++i)
        files.push_back({names[i].c_str(), 1000 - i});
    results(entries("/r", files));
    page->rowClicked(node("D"));
    EXPECT_EQ(page->shownRows().size(), 200u);
    EXPECT_EQ(page->showMoreTitle(), QStringLiteral("Show More (200)"));
    vm->showMore();
    EXPECT_EQ(page->showMoreTitle(), QStringLiteral("Show More (50)"));
    vm->showMore();
    EXPECT_TRUE(page->showMoreTitle().isEmpty());
    EXPECT_EQ(page->shownRows().size(), 450u);
}

TEST_F(PageFixture, RowsClickTickAndHighlight) {
    backend->canDelete = [](const QByteArray& p) { return !p.endsWith("/h"); };
    results(sample());
    const std::uint32_t F = node("F"), G = node("G"), h = node("h");
    // A protected file's row does nothing; a folder's row focuses it.
    page->rowClicked(h);
    EXPECT_TRUE(vm->selection().isEmpty());
    // A mixed checkbox selects the folder fully.
    ASSERT_TRUE(judged(*vm, {node("F/a")}));
    vm->setSelected(true, node("F/a"));
    page->checkboxClicked(F);
    EXPECT_EQ(vm->selection(), QSet<std::uint32_t>{F});
    page->checkboxClicked(F);
    EXPECT_TRUE(vm->selection().isEmpty());
    page->rowClicked(F);
    EXPECT_EQ(vm->focusedID(), vm->scanTreeFull()->id(F));
    // A file's row ticks nothing: a tick takes its check box (or Space).
    page->rowClicked(node("F/a"));
    EXPECT_EQ(vm->selectionState(node("F/a")), 0);
    page->checkboxClicked(node("F/a"));
    EXPECT_EQ(vm->selectionState(node("F/a")), 1);

    // Moving from row A to row B within 80 ms: only B is lit, 80 ms after it was entered.
    page->handleRowHover(F, true);
    clock.advance(0.05);
    page->handleRowHover(G, true);
    page->handleRowHover(F, false);
    EXPECT_EQ(page->listHoverID(), vm->scanTreeFull()->id(G));
    clock.advance(0.05);
    settle();
    EXPECT_FALSE(page->chartHoverID());
    clock.advance(0.031);
    settle();
    EXPECT_EQ(page->chartHoverID(), vm->scanTreeFull()->id(G));
    EXPECT_EQ(page->chart()->effectiveHoverID(), vm->scanTreeFull()->id(G));
    page->handleRowHover(G, false);
    EXPECT_FALSE(page->chartHoverID());
}

TEST_F(PageFixture, DeletionReviewAndItsDoubleReport) {
    results(sample());
    page->openDeletionReview();  // nothing selected: no sheet
    EXPECT_EQ(sheets, 0);
    ASSERT_TRUE(judged(*vm, {node("F/c"), node("G")}));
    vm->setSelected(true, node("F/c"));
    vm->setSelected(true, node("G"));
    page->openDeletionReview();
    ASSERT_EQ(sheets, 1);
    EXPECT_TRUE(page->isDeletionSheetOpen());
    finalize({FileURL::fromPath("/r/F/c")});  // G failed
    finalize({FileURL::fromPath("/r/F/c")});  // the sheet reports twice
    EXPECT_EQ(vm->scanTreeFull()->size(node("F/c")), 0);
    EXPECT_EQ(vm->scanTreeFull()->size(node("F")), 400);
    EXPECT_EQ(vm->scanTreeFull()->size(0), 460);
    EXPECT_EQ(vm->scanTreeFull()->size(node("G")), 50);
    EXPECT_TRUE(vm->selection().isEmpty());
    // The chart lays out again: the removed file no longer has an arc.
    page->chart()->runPendingLayout();
    for (const auto& a : page->chart()->layout().arcs)
        EXPECT_NE(a.node.index, node("F/c"));
}

// A large tree's chart is laid out on a worker that reads the tree: a
// finished deletion changes the tree's sizes only once that worker is done,
// and the chart then loses the removed folder.
// The chart's first frame after a scan is laid out and painted by the tree's
// worker for the size the chart has once the results show, worked out while
// they are hidden, also after a resize during the scan: the chart takes it
// as it shows, asks no other worker, and it is the frame the chart would
// paint itself.
TEST_F(PageFixture, TheFirstChartAfterAScanIsPreparedForItsSize) {
    const LargeTreeFiles tree = largeHangulTree();
    SunburstView* chart = page->chart();
    for (const bool resizedWhileScanning : {false, true}) {
        SCOPED_TRACE(resizedWhileScanning);
        page->scan();
        settle();
        if (resizedWhileScanning) {
            page->resize(1180, 820);
            settle();
        }
        backend->finish(entries("/r", tree.files));
        settle();
        ASSERT_EQ(vm->stage(), Stage::results);
        ASSERT_TRUE(vm->chartRequest());
        EXPECT_EQ(QSizeF(vm->chartRequest()->width, vm->chartRequest()->height), QSizeF(chart->size()));
        EXPECT_EQ(vm->chartRequest()->devicePixelRatio, chart->devicePixelRatioF());
        EXPECT_GT(chart->width(), 300);
        EXPECT_FALSE(chart->isLayoutOnWorker());
        EXPECT_FALSE(chart->layout().arcs.empty());
        EXPECT_TRUE(chart->ringsCurrent());

        SunburstView inPlace;
        inPlace.resize(chart->size());
        inPlace.setTree(vm->treeRoot(), std::nullopt);
        inPlace.scheduleLayout();
        inPlace.runPendingLayout();
        EXPECT_EQ(chart->renderFrame(), inPlace.renderFrame());
        page->confirmStartOver();
        settle();
    }
}

TEST_F(PageFixture, ADeletionWaitsForTheChartsWorkerToLeaveTheTree) {
    const LargeTreeFiles tree = largeHangulTree();
    results(entries("/r", tree.files));
    SunburstView* chart = page->chart();
    // Settled: no layout on a worker, nor one posted to start there (the
    // deletion's new sizes post one).
    auto workerDone = [&] {
        return tw::test::pumpUntil([&] {
            platform::workPool()->waitForDone(10);
            return chart->isLayoutSettled();
        });
    };
    ASSERT_TRUE(workerDone());
    const std::uint32_t gone = node("폴더 29");
    const qint64 total = vm->scanTreeFull()->size(0), goneSize = vm->scanTreeFull()->size(gone);
    ASSERT_TRUE(judged(*vm, {gone}));
    vm->setSelected(true, gone);

    chart->scheduleLayout();
    chart->startPendingLayout();
    ASSERT_TRUE(chart->isLayoutOnWorker());
    page->finishDeletion({FileURL::fromPath("/r/폴더 29")});
    EXPECT_EQ(vm->scanTreeFull()->size(0), total);
    EXPECT_EQ(vm->selection().size(), 1);

    ASSERT_TRUE(tw::test::pumpUntil([&] {
        platform::workPool()->waitForDone(10);
        return vm->selection().isEmpty();
    }));
    EXPECT_EQ(vm->scanTreeFull()->size(0), total - goneSize);
    EXPECT_EQ(vm->scanTreeFull()->size(gone), 0);
    chart->repaint();
    ASSERT_TRUE(workerDone());
    ASSERT_FALSE(chart->layout().arcs.empty());
    for (const auto& a : chart->layout().arcs)
        EXPECT_NE(a.node.index, gone);
}

TEST_F(PageFixture, RevealShowsTheItemThroughTheBackend) {
    results(sample());
    page->revealNode(node("F/a"));
    ASSERT_EQ(backend->revealed.size(), 1u);
    EXPECT_EQ(backend->revealed[0], "/r/F/a");
}

TEST(SpaceAnalyzerReveal, StandardBackendRevealsTheItemNeverOpensIt) {
    platform::FakeWorkspace workspace;
    platform::Workspace::setSharedForTesting(&workspace);
    space::SpaceScanBackend::standard()->reveal("/r/F/a.sh");
    platform::Workspace::setSharedForTesting(nullptr);
    EXPECT_EQ(workspace.revealedPaths, QStringList{QStringLiteral("/r/F/a.sh")});
    EXPECT_TRUE(workspace.openedURLs.isEmpty());
}

TEST(SpaceAnalyzerRoots, UsersRootIsTheParentOfTheHome) {
    tw::test::FixtureTree tree;
    tree.folder(QStringLiteral("people/ann"));
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("people/ann")));
    EXPECT_EQ(space::SpaceScanBackend::standard()->usersRoot(), tree.path(QStringLiteral("people")));
}
