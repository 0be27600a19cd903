#include "features/space/SunburstView.h"
#include "platform/WorkPool.h"
#include "tests/common/Gate.h"
#include "tests/common/TestSupport.h"
#include "tests/features/space/SpaceFakes.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tw::test::space;

namespace {

struct ChartFixture : ::testing::Test {
    platform::TestClock clock;
    std::shared_ptr<SizeTree> tree;
    std::unique_ptr<SunburstView> chart;
    std::vector<std::optional<space::ChartNode>> stable;
    std::vector<space::ChartNode> focus;
    int colourMaps = 0;

    void SetUp() override {
        platform::Clock::setCurrent(&clock);
        tree = buildTree("/r", {{"/r/F/a", 300}, {"/r/F/b", 100}, {"/r/G/x", 200}, {"/r/h", 400}});
        chart = std::make_unique<SunburstView>();
        chart->resize(400, 400);
        chart->onStableHover = [this](std::optional<space::ChartNode> n) { stable.push_back(n); };
        chart->onFocusChange = [this](const space::ChartNode& n) { focus.push_back(n); };
        chart->onColorMapUpdate = [this](const QHash<QUuid, QColor>&) { ++colourMaps; };
        chart->setTree(tree, std::nullopt);
        chart->show();
        settle();
        chart->runPendingLayout();
    }
    void TearDown() override {
        chart.reset();
        settle();
        platform::Clock::setCurrent(nullptr);
    }
    void advance(double s) {
        clock.advance(s);
        settle();
    }
    // The middle of the arc of a node.
    QPointF pointOf(std::uint32_t node) const {
        for (const auto& a : chart->layout().arcs)
            if (!a.node.isOthers && a.node.index == node) {
                const double mid = (a.start + a.end) / 2, r = (a.innerR + a.outerR) / 2;
                return chart->centre() + QPointF(r * std::cos(mid), r * std::sin(mid));
            }
        ADD_FAILURE() << "no arc";
        return {};
    }
};

}  // namespace

TEST_F(ChartFixture, AppearingReportsTheFocusAndLaysOut) {
    ASSERT_EQ(focus.size(), 1u);
    EXPECT_EQ(focus[0].index, SizeTree::root());
    EXPECT_EQ(chart->layout().ringCount, 3);
    EXPECT_EQ(colourMaps, 1);
    EXPECT_NEAR(chart->holeRadius(), chart->layout().ringStartR, 1e-9);
}

TEST_F(ChartFixture, HoverSettlesAfterTheDelayAndPulses) {
    const std::uint32_t F = at(*tree, "F");
    chart->handlePointerMove(true, pointOf(F));
    EXPECT_EQ(chart->hoverID(), tree->id(F));
    EXPECT_TRUE(chart->isHoverAnimating());
    advance(0.11);
    EXPECT_TRUE(stable.empty());
    EXPECT_FALSE(chart->pulseID());
    advance(0.02);
    ASSERT_EQ(stable.size(), 1u);
    EXPECT_EQ(stable[0]->index, F);
    EXPECT_EQ(chart->pulseID(), tree->id(F));
    // The phase rises to 1 in 0.6 s and falls back.
    advance(0.47);
    EXPECT_NEAR(chart->hoverPhase(), 1.0, 0.05);
    advance(0.6);
    EXPECT_NEAR(chart->hoverPhase(), 0.0, 0.05);

    // A second move within the same arc before the delay commits at once.
    chart->handlePointerMove(true, pointOf(at(*tree, "h")));
    chart->handlePointerMove(true, pointOf(at(*tree, "h")) + QPointF(0.5, 0.5));
    settle();
    EXPECT_EQ(stable.back()->index, at(*tree, "h"));

    // Into a gap (outside every ring): nothing at once, the pulse stops.
    chart->handlePointerMove(true, chart->centre() + QPointF(0, 195));
    EXPECT_FALSE(stable.back().has_value());
    EXPECT_FALSE(chart->pulseID());
    EXPECT_FALSE(chart->isHoverAnimating());
    EXPECT_EQ(chart->hoverPhase(), 0.0);
}

TEST_F(ChartFixture, TheCentreHoversTheFocusedNode) {
    chart->handlePointerMove(true, chart->centre() + QPointF(chart->holeRadius() - 1e-6, 0));
    EXPECT_TRUE(chart->hoverRoot());
    advance(0.13);
    ASSERT_FALSE(stable.empty());
    EXPECT_EQ(stable.back()->index, SizeTree::root());
    advance(0.3);
    EXPECT_NEAR(chart->centreShading(), 1.0, 1e-9);
    chart->handlePointerMove(false, {});
    EXPECT_FALSE(chart->hoverRoot());
    advance(0.3);
    EXPECT_NEAR(chart->centreShading(), 0.0, 1e-9);
}

TEST_F(ChartFixture, ClickingAFileFlashesWithoutZooming) {
    const std::uint32_t h = at(*tree, "h");
    const int ticks = chart->layoutTick();
    chart->clickAt(pointOf(h));
    EXPECT_EQ(chart->clickFlashID(), tree->id(h));
    EXPECT_EQ(focus.back().index, h);
    EXPECT_FALSE(chart->isTransitioning());
    advance(0.2);
    EXPECT_GT(chart->clickFlashPhase(), 0.5);
    advance(0.17);
    EXPECT_FALSE(chart->clickFlashID());
    EXPECT_EQ(chart->layoutTick(), ticks);
    EXPECT_FALSE(chart->focusNodeID());
}

TEST_F(ChartFixture, ZoomInAndOutThroughTheCentre) {
    const std::uint32_t F = at(*tree, "F");
    chart->clickAt(pointOf(F));
    EXPECT_TRUE(chart->isTransitioning());
    EXPECT_EQ(chart->focusNodeID(), tree->id(F));
    EXPECT_EQ(focus.back().index, F);
    // Arcs ignore clicks during the cross-fade.
    const std::size_t reports = focus.size();
    chart->clickAt(chart->centre() + QPointF(-100, 0));
    EXPECT_EQ(focus.size(), reports);
    chart->runPendingLayout();
    EXPECT_EQ(chart->layout().arcs.size(), 2u);  // a and b fill the circle
    advance(0.36);
    EXPECT_FALSE(chart->isTransitioning());
    EXPECT_EQ(chart->transitionPhase(), 1.0);

    // The centre: up to the root's own id (the full circle), then unset.
    chart->clickAt(chart->centre());
    EXPECT_EQ(chart->focusNodeID(), tree->id(SizeTree::root()));
    EXPECT_EQ(focus.back().index, SizeTree::root());
    chart->clickAt(chart->centre());  // the centre stays clickable during a fade
    EXPECT_FALSE(chart->focusNodeID());
    EXPECT_EQ(focus.back().index, SizeTree::root());
}

TEST_F(ChartFixture, OwnerFocusAndHoverTakeEffectSilently) {
    const std::size_t reports = focus.size();
    const std::uint32_t G = at(*tree, "G");
    chart->setExternalFocusID(tree->id(G));
    settle();
    EXPECT_EQ(chart->focusNodeID(), tree->id(G));
    EXPECT_FALSE(chart->isTransitioning());
    EXPECT_EQ(focus.size(), reports);
    chart->setExternalFocusID(tree->id(G));
    EXPECT_FALSE(chart->isLayoutPending());

    // An external hover highlights without starting the swell.
    chart->setExternalHoverID(tree->id(at(*tree, "G/x")));
    EXPECT_EQ(chart->effectiveHoverID(), tree->id(at(*tree, "G/x")));
    EXPECT_FALSE(chart->isHoverAnimating());

    // A new tree starts afresh: nothing hovered, focus from the owner.
    chart->setTree(buildTree("/r", {{"/r/z", 1}}), std::nullopt);
    EXPECT_FALSE(chart->hoverID());
    EXPECT_FALSE(chart->pulseID());
    EXPECT_TRUE(chart->layout().arcs.empty());
}

TEST_F(ChartFixture, PaintsEveryState) {
    // Smoke: frames paint in each state without touching stale arcs.
    chart->handlePointerMove(true, pointOf(at(*tree, "F")));
    advance(0.3);
    EXPECT_FALSE(chart->renderFrame().isNull());
    chart->clickAt(pointOf(at(*tree, "F")));
    advance(0.1);
    EXPECT_FALSE(chart->renderFrame().isNull());
    chart->setTree(nullptr, std::nullopt);
    EXPECT_FALSE(chart->renderFrame().isNull());
}

// A layout prepared with the tree serves the first frame when it was made for
// the chart's size; a relayout, another size or a focus computes from the tree.
TEST_F(ChartFixture, APreparedLayoutServesOnlyTheFirstFrameOfItsSize) {
    auto prepare = [this](const SizeTree& t, double w, double h) {
        auto p = std::make_shared<space::PreparedLayout>();
        p->width = w;
        p->height = h;
        p->geometry = chart->geometryOptions();
        p->layout = space::computeLayout(t, SizeTree::root(), w, h, p->geometry, true, std::nullopt);
        // Only its first arc kept, so the chart shows whether it took it.
        p->layout.arcs.resize(1);
        for (auto& bin : p->layout.bins)
            std::erase_if(bin, [](std::uint32_t i) { return i >= 1; });
        return p;
    };
    const std::vector<FileSpec> files{{"/r/F/a", 300}, {"/r/F/b", 100}, {"/r/G/x", 200}, {"/r/h", 400}};
    auto next = buildTree("/r", files);
    chart->setTree(next, std::nullopt, prepare(*next, 400, 400));
    settle();
    chart->runPendingLayout();
    EXPECT_EQ(chart->layout().arcs.size(), 1u);
    chart->scheduleLayout();
    chart->runPendingLayout();
    EXPECT_GT(chart->layout().arcs.size(), 1u);

    auto other = buildTree("/r", files);
    chart->setTree(other, std::nullopt, prepare(*other, 300, 300));
    settle();
    chart->runPendingLayout();
    EXPECT_GT(chart->layout().arcs.size(), 1u);
}

// Rings painted with the prepared layout are shown with it when they were
// painted at the chart's pixel ratio, whether they are done before the chart
// takes the layout or after; rings for another ratio, or arriving after a
// resize, are not shown, and rings the worker gave up on leave the chart to
// paint its own.
TEST_F(ChartFixture, PreparedRingsAreTakenOnlyForTheChartsFrame) {
    const std::vector<FileSpec> files{{"/r/F/a", 300}, {"/r/F/b", 100}, {"/r/G/x", 200}, {"/r/h", 400}};
    const qreal dpr = chart->devicePixelRatioF();
    enum class When { before, after, afterResize, givenUp };
    struct Case {
        qreal paintedAt;
        When when;
        bool shown;
    };
    for (const Case& c : {Case{dpr, When::before, true}, Case{dpr, When::after, true}, Case{2 * dpr, When::before, false},
                          Case{dpr, When::afterResize, false}, Case{dpr, When::givenUp, false}}) {
        SCOPED_TRACE(int(c.when) * 10 + int(c.paintedAt));
        chart->resize(400, 400);
        auto next = buildTree("/r", files);
        auto p = std::make_shared<space::PreparedLayout>();
        p->width = p->height = 400;
        p->geometry = chart->geometryOptions();
        p->layout = space::computeLayout(*next, SizeTree::root(), 400, 400, p->geometry, true, std::nullopt);
        p->devicePixelRatio = c.paintedAt;
        p->rings = std::make_shared<space::PreparedRings>();
        // A marker in place of rings: the frame shows whether it was taken.
        QImage marker(QSize(400, 400) * c.paintedAt, QImage::Format_ARGB32_Premultiplied);
        marker.setDevicePixelRatio(c.paintedAt);
        marker.fill(Qt::red);
        if (c.when == When::before)
            p->rings->fill(marker);
        chart->setTree(next, std::nullopt, p);
        chart->runPendingLayout();
        EXPECT_EQ(chart->layout().arcs.size(), p->layout.arcs.size());
        if (c.when == When::afterResize)
            chart->resize(420, 420);
        if (c.when != When::before)
            p->rings->fill(c.when == When::givenUp ? QImage() : marker);
        settle();
        const QImage frame = chart->renderFrame();
        EXPECT_EQ(frame.pixelColor(1, 1) == QColor(Qt::red), c.shown);
        // The chart's own rings otherwise: never an empty chart.
        EXPECT_TRUE(chart->ringsCurrent());
        EXPECT_NE(frame.pixelColor(200, 60), QColor(Qt::transparent));
    }
}

// A large layout's rings are painted on a worker: the picture it hands back
// is the one the GUI thread would have painted, and an answer for a size the
// chart no longer has is dropped.
TEST_F(ChartFixture, RingsPaintedOnAWorkerEqualRingsPaintedInPlace) {
    std::vector<std::pair<QByteArray, qint64>> specs;
    for (int f = 0; f < 12; ++f)
        for (int k = 0; k < 40; ++k)
            specs.push_back({"/r/폴더 " + QByteArray::number(f) + "/파일 " + QByteArray::number(k),
                             qint64(1000 + 37 * f + k)});
    std::vector<FileSpec> files;
    for (const auto& [path, size] : specs)
        files.push_back({path.constData(), size});
    auto big = buildTree("/r", files);

    auto waitForRings = [](SunburstView& c) {
        QElapsedTimer waited;
        waited.start();
        while (!c.ringsCurrent() && waited.elapsed() < 30000) {
            c.update();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            platform::MainThread::drain();
            platform::workPool()->waitForDone(20);
        }
        return c.ringsCurrent();
    };
    // Laid out while hidden, so no worker is asked: the frame is painted here.
    auto inPlace = [&](QSize size) {
        SunburstView other;
        other.resize(size);
        other.setTree(big, std::nullopt);
        other.scheduleLayout();
        other.runPendingLayout();
        EXPECT_FALSE(other.ringsCurrent());
        return other.renderFrame();
    };

    chart->setTree(big, std::nullopt);
    settle();
    chart->runPendingLayout();
    ASSERT_GE(chart->layout().arcs.size(), SunburstView::workerPaintArcs);
    ASSERT_TRUE(waitForRings(*chart));
    EXPECT_EQ(chart->renderFrame(), inPlace(QSize(400, 400)));

    // A resize while the worker paints: its answer is for the old size.
    chart->resize(500, 500);
    chart->runPendingLayout();
    chart->repaint();
    chart->resize(460, 460);
    chart->runPendingLayout();
    ASSERT_TRUE(waitForRings(*chart));
    const QImage shown = chart->renderFrame();
    EXPECT_EQ(shown.size(), QSize(460, 460) * chart->devicePixelRatioF());
    EXPECT_EQ(shown, inPlace(QSize(460, 460)));
}

// A large tree's layout is made on a worker when the one prepared with the
// tree is for another size: no rings are shown meanwhile, a paint lays
// nothing out, only the answer for the chart's latest size is taken, and
// whatever waits for the tree to be free runs once no worker reads it.
TEST_F(ChartFixture, ALargeTreeIsLaidOutOnAWorkerForTheChartsLatestSize) {
    const LargeTreeFiles tree = largeHangulTree();
    auto big = buildTree("/r", tree.files);
    auto prepared = std::make_shared<space::PreparedLayout>();
    prepared->width = 640;
    prepared->height = 480;
    prepared->geometry = chart->geometryOptions();
    prepared->layout = space::computeLayout(*big, SizeTree::root(), 640, 480, prepared->geometry, true, std::nullopt);

    const int mapsBefore = colourMaps;
    chart->setTree(big, std::nullopt, prepared);
    chart->repaint();
    EXPECT_TRUE(chart->isLayoutPending());
    chart->startPendingLayout();
    EXPECT_TRUE(chart->isLayoutOnWorker());
    EXPECT_TRUE(chart->layout().arcs.empty());
    EXPECT_FALSE(chart->ringsCurrent());
    bool freed = false;
    chart->whenTreeFree([&] { freed = true; });
    EXPECT_FALSE(freed);

    // Resized while the worker lays out for 400 x 400.
    chart->resize(460, 460);
    chart->startPendingLayout();
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        platform::workPool()->waitForDone(10);
        return freed;
    }));
    EXPECT_FALSE(chart->isLayoutOnWorker());
    EXPECT_EQ(colourMaps, mapsBefore + 1);

    const space::SunburstLayout expected =
        space::computeLayout(*big, SizeTree::root(), 460, 460, chart->geometryOptions(), true, std::nullopt);
    const space::SunburstLayout& got = chart->layout();
    ASSERT_GT(expected.arcs.size(), 30u);
    ASSERT_EQ(got.arcs.size(), expected.arcs.size());
    for (std::size_t i = 0; i < expected.arcs.size(); ++i) {
        if (!expected.arcs[i].node.isOthers)
            EXPECT_EQ(got.arcs[i].id, expected.arcs[i].id);
        EXPECT_EQ(got.arcs[i].node.relPath(*big), expected.arcs[i].node.relPath(*big));
        EXPECT_EQ(got.arcs[i].start, expected.arcs[i].start);
        EXPECT_EQ(got.arcs[i].end, expected.arcs[i].end);
        EXPECT_EQ(got.arcs[i].innerR, expected.arcs[i].innerR);
        EXPECT_EQ(got.arcs[i].outerR, expected.arcs[i].outerR);
    }
    EXPECT_EQ(got.bins, expected.bins);

    // Nothing on a worker: the wait is over at once.
    bool now = false;
    chart->whenTreeFree([&] { now = true; });
    EXPECT_TRUE(now);
}

// A paint never lays out, however small the tree: on first show, after a
// resize and after a zoom it draws the rings it has (none, or the last ones
// for its size) until the worker's layout for the chart's state is in.
TEST_F(ChartFixture, APaintDrawsOnlyLaidOutRings) {
    auto landed = [](SunburstView& c) {
        return tw::test::pumpUntil([&] {
            platform::workPool()->waitForDone(10);
            return c.isLayoutSettled();
        });
    };
    auto expected = [&](SunburstView& c, std::uint32_t root) {
        return space::computeLayout(*tree, root, c.width(), c.height(), c.geometryOptions(),
                                    root == SizeTree::root(), std::nullopt);
    };

    SunburstView fresh;
    fresh.resize(400, 400);
    fresh.setTree(tree, std::nullopt);
    fresh.show();
    fresh.grab();
    EXPECT_TRUE(fresh.isLayoutPending());
    EXPECT_TRUE(fresh.layout().arcs.empty());
    EXPECT_FALSE(fresh.ringsCurrent());
    ASSERT_TRUE(landed(fresh));
    EXPECT_EQ(fresh.layout().arcs.size(), expected(fresh, SizeTree::root()).arcs.size());

    const int ticks = chart->layoutTick();
    chart->resize(300, 300);
    chart->repaint();
    EXPECT_EQ(chart->layoutTick(), ticks);
    EXPECT_FALSE(chart->ringsCurrent()) << "no rings painted for the old size's layout";
    ASSERT_TRUE(landed(*chart));
    EXPECT_EQ(chart->layout().ringEdges, expected(*chart, SizeTree::root()).ringEdges);
    chart->repaint();
    EXPECT_TRUE(chart->ringsCurrent());

    const std::uint32_t F = at(*tree, "F");
    const std::size_t atRoot = chart->layout().arcs.size();
    chart->clickAt(pointOf(F));
    chart->repaint();
    EXPECT_EQ(chart->layout().arcs.size(), atRoot);
    ASSERT_TRUE(landed(*chart));
    EXPECT_EQ(chart->layout().arcs.size(), expected(*chart, F).arcs.size());
}

// A deletion lowers the tree's sizes in place and the chart is laid out
// anew on a worker: until that layout is in, the rings on screen still name
// what was removed, and a click or a press and release on one acts on
// nothing. Once it is in, clicks count again.
TEST_F(ChartFixture, ARingOfARemovedItemIsNotClickableBeforeTheNewLayout) {
    const std::uint32_t F = at(*tree, "F");
    const QPointF onF = pointOf(F);
    const std::size_t reported = focus.size();
    const qint64 removed = tree->size(F);
    for (std::uint32_t k = F; k != space::kNoNode; k = tree->parent(k))
        tree->setSize(k, tree->size(k) - removed);
    chart->scheduleLayout();
    chart->clickAt(onF);
    QTest::mouseClick(chart.get(), Qt::LeftButton, {}, onF.toPoint());
    EXPECT_EQ(focus.size(), reported);
    EXPECT_FALSE(chart->focusNodeID());
    EXPECT_FALSE(chart->clickFlashID());

    ASSERT_TRUE(tw::test::pumpUntil([&] {
        platform::workPool()->waitForDone(10);
        return chart->isLayoutSettled();
    }));
    const std::uint32_t h = at(*tree, "h");
    chart->clickAt(pointOf(h));
    ASSERT_EQ(focus.size(), reported + 1);
    EXPECT_EQ(focus.back().index, h);
}

// Nor does hovering them name anything: the hover label stays empty until
// the new layout is in (its worker is held here, so the old rings stay up),
// and a hover that rested on the removed item is not named after it.
TEST_F(ChartFixture, ARingOfARemovedItemIsNotNamedOnHoverBeforeTheNewLayout) {
    const std::uint32_t F = at(*tree, "F");
    const std::uint32_t h = at(*tree, "h");
    const QPointF onF = pointOf(F);
    auto named = [&](std::uint32_t node) {
        return std::any_of(stable.cbegin(), stable.cend(), [&](const auto& n) { return n && n->index == node; });
    };
    auto remove = [&](std::uint32_t node) {
        const qint64 removed = tree->size(node);
        for (std::uint32_t k = node; k != space::kNoNode; k = tree->parent(k))
            tree->setSize(k, tree->size(k) - removed);
        chart->scheduleLayout();
    };
    auto land = [&] {
        return tw::test::pumpUntil([&] {
            platform::workPool()->waitForDone(10);
            return chart->isLayoutSettled();
        });
    };
    {
        // Shared with the held workers, which may wake after this block.
        const auto gate = std::make_shared<tw::test::Gate>();
        const struct Opens {
            tw::test::Gate& gate;
            ~Opens() { gate.release(); }
        } opens{*gate};
        for (int i = 0; i < platform::workPool()->maxThreadCount(); ++i)
            platform::workPool()->start([gate] { gate->wait(); });
        remove(F);
        chart->handlePointerMove(true, pointOf(h));
        chart->handlePointerMove(true, onF);
        EXPECT_FALSE(chart->hoverID());
        advance(0.13);
        ASSERT_TRUE(chart->isLayoutOnWorker());
        EXPECT_FALSE(named(F));
        EXPECT_FALSE(named(h));
    }
    ASSERT_TRUE(land());
    const std::uint32_t G = at(*tree, "G");
    chart->handlePointerMove(true, pointOf(G));
    advance(0.13);
    ASSERT_FALSE(stable.empty());
    ASSERT_TRUE(stable.back());
    EXPECT_EQ(stable.back()->index, G);

    // Resting on h as it goes: its delay ends after the layout without it.
    stable.clear();
    chart->handlePointerMove(true, pointOf(h));
    remove(h);
    ASSERT_TRUE(land());
    advance(0.13);
    EXPECT_FALSE(named(h));
}

// Pictures taken again: an unchanged frame is the last one, and a frame where
// only the hover, the pulse or the centre changed, repainted in part over the
// last, is the frame a chart in that state paints whole. A frame handed out
// earlier is never painted over.
TEST_F(ChartFixture, FramesRepaintedInPartEqualFramesPaintedWhole) {
    SunburstView other;
    other.resize(400, 400);
    other.setTree(tree, std::nullopt);
    other.show();
    settle();
    other.runPendingLayout();

    const QImage first = chart->renderFrame();
    const QImage kept = first.copy();
    EXPECT_EQ(chart->renderFrame().constBits(), first.constBits()) << "nothing changed: the same frame";

    const QPointF onF = pointOf(at(*tree, "F"));
    const struct {
        const char* what;
        QPointF point;
        bool inside;
    } steps[] = {
        {"an arc hovered, then pulsing", onF, true},
        {"another arc hovered", pointOf(at(*tree, "h")), true},
        {"the centre hovered", chart->centre(), true},
        {"the pointer gone", QPointF(), false},
    };
    for (const auto& step : steps) {
        chart->handlePointerMove(step.inside, step.point);
        other.handlePointerMove(step.inside, step.point);
        advance(0.05);
        EXPECT_EQ(chart->renderFrame(), other.renderFrame()) << step.what;
        advance(0.3);
        const QImage wholeFirst = other.renderFrame();
        EXPECT_EQ(chart->renderFrame(), wholeFirst) << step.what << ", later";
    }
    EXPECT_EQ(first, kept);
}
