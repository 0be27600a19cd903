/*
 * Checks the shortcut strip at three levels: scroll measurement, the arithmetic of a reordering
 * drag, and the bar widget working on a stored module list. The measuring and drag objects
 * remember earlier calls, so the order of calls within a test is part of what it checks. The
 * widget tests use in-memory defaults and a recording notification center, and call the bar's
 * hover, drag and timer handlers directly instead of sending pointer events. Work queued for the
 * main thread is drained before the strip's metrics are read.
 */
#include "app/shortcuts/HorizontalScrollMetricsReader.h"
#include "app/shortcuts/ModuleShortcutBar.h"
#include "app/shortcuts/ShortcutDrag.h"

#include "pages/DockedSidebarController.h"
#include "modules/BarShortcutStore.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "ui/HoverButton.h"
#include "ui/Popover.h"
#include "ui/Tooltips.h"

#include <gtest/gtest.h>

#include <QScrollArea>

namespace {

using M = BarModule;
using Result = HorizontalScrollMetricsReader::Result;

TEST(HorizontalScrollMetrics, MeasureTable) {
    HorizontalScrollMetricsReader::Measure m;  // edge zone 18
    // Content 400, visible 300, first at raw 0: eff 81.
    Result r = m.measure(0, 300, 400);
    EXPECT_EQ(r, (Result{0, 300, 400, true, false, true}));
    r = m.measure(81, 300, 400);
    EXPECT_EQ(r, (Result{81, 300, 400, true, true, false}));  // 80.5 is not above 81

    // At most 19.5 points over: nothing overflows and the bias clears.
    HorizontalScrollMetricsReader::Measure fits;
    // This call only gives the object a bias to lose; the next one is 319.5 - 300 = 19.5 over and
    // must clear it.
    fits.measure(5, 300, 400);
    EXPECT_TRUE(fits.didInitLeftBias);
    r = fits.measure(3, 300, 319.5);
    EXPECT_FALSE(r.isOverflowing || r.canLeft || r.canRight);
    EXPECT_FALSE(fits.didInitLeftBias);
    EXPECT_EQ(fits.leftBias, 0);

    // Bias taken at 5, raised below 40, kept above it.
    HorizontalScrollMetricsReader::Measure bias;
    r = bias.measure(5, 300, 600);
    EXPECT_EQ(bias.leftBias, 5);
    EXPECT_FALSE(r.canLeft);
    r = bias.measure(30, 300, 600);
    EXPECT_EQ(bias.leftBias, 30);
    EXPECT_FALSE(r.canLeft);
    // 60 is past the limit of 40, so the bias stays at 30 and the reported offset is 60 - 30 = 30.
    r = bias.measure(60, 300, 600);
    EXPECT_EQ(bias.leftBias, 30);
    EXPECT_TRUE(r.canLeft);
    EXPECT_EQ(r.offsetX, 30);

    // Pulled past the start: the bias never drops, offset 0.
    r = bias.measure(-10, 300, 600);
    // -10 less the bias of 30 would be -40; the offset is held at 0 instead.
    EXPECT_EQ(bias.leftBias, 30);
    EXPECT_FALSE(r.canLeft);
    EXPECT_EQ(r.offsetX, 0);
}

TEST(HorizontalScrollMetrics, ReaderOutsideAScrollAreaReportsNothing) {
    int reports = 0;
    HorizontalScrollMetricsReader reader(18, [&](const Result&) { ++reports; });
    reader.attachToScrollView(nullptr);
    QScrollArea empty;  // no content widget
    reader.attachToScrollView(&empty);
    // A report queued by either attach would run here, so the count also covers late ones.
    platform::MainThread::drain();
    EXPECT_EQ(reports, 0);
}

// The order matters to the drag tests: trash is at index 0 with no room to its left, leftovers at
// index 3 with one place to its right.
QList<BarModule> five() { return {M::trash, M::vaults, M::downloads, M::leftovers, M::junkFiles}; }

TEST(ShortcutDrag, StepsWithHysteresis) {
    ShortcutDrag d;
    const QList<BarModule> list = five();
    d.changed(M::trash, 58, list);
    EXPECT_EQ(d.dragSteps, 0);
    d.changed(M::trash, 60, list);
    EXPECT_EQ(d.dragSteps, 1);
    // The shift is the translation less the slots already stepped over: 60 - 58 = 2.
    EXPECT_DOUBLE_EQ(d.shift(), 2);  // drawn 2 points right of its new slot
    EXPECT_EQ(d.tempOrder, (QList<BarModule>{M::vaults, M::trash, M::downloads, M::leftovers, M::junkFiles}));
    d.changed(M::trash, 1, list);
    EXPECT_EQ(d.dragSteps, 1);  // back to 0 needs a translation below 0
    d.changed(M::trash, -1, list);
    EXPECT_EQ(d.dragSteps, 0);
    d.changed(M::trash, 116, list);
    EXPECT_EQ(d.dragSteps, 1);  // the count moves one step per change
    d.changed(M::trash, 117, list);
    EXPECT_EQ(d.dragSteps, 2);
    d.changed(M::vaults, 500, list);  // another button's drag is ignored
    EXPECT_EQ(d.dragSteps, 2);
    // Trash began at index 0 and stepped twice, so the move names index 2. Ending also clears the
    // drag's temporary order.
    const auto move = d.ended(M::trash, list);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->first, M::trash);
    EXPECT_EQ(move->second, 2);
    EXPECT_FALSE(d.isReordering);
    EXPECT_FALSE(d.tempOrder);
}

TEST(ShortcutDrag, ClampsAndNoOps) {
    ShortcutDrag d;
    const QList<BarModule> list = five();
    d.changed(M::trash, -300, list);  // the first button cannot go left
    EXPECT_EQ(d.dragSteps, 0);
    // A drag that made no step yields no move. It must still end here, since changes for another
    // button are ignored while a drag runs.
    EXPECT_FALSE(d.ended(M::trash, list));
    // Each change moves at most one step, so one big jump could not show the clamp; many growing
    // ones can.
    for (double t = 0; t <= 2000; t += 30)
        d.changed(M::leftovers, t, list);
    EXPECT_EQ(d.dragSteps, 1);  // stops at the last position
    EXPECT_EQ(d.ended(M::leftovers, list)->second, 4);

    d.changed(M::trash, 80, {M::trash});  // one module: shifts, never steps
    EXPECT_EQ(d.dragSteps, 0);
    EXPECT_DOUBLE_EQ(d.shift(), 80);
    EXPECT_FALSE(d.ended(M::trash, {M::trash}));

    d.changed(M::vaults, 200, {M::trash, M::junkFiles});  // not in the list
    EXPECT_FALSE(d.ended(M::vaults, {M::trash, M::junkFiles}));
    EXPECT_FALSE(d.draggingModule);
}

// Keeps the names of posted notifications in place of sending them, so a test can count how often
// the bar's changes are announced.
class RecordingCenter final : public platform::DistributedNotificationCenter {
public:
    QStringList posted;
    void post(const QString& name, const QVariantMap&) override { posted << name; }
};

class Bar : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults and the center are put in place before the store and the bar are built, so
        // both start on the test's own.
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::DistributedNotificationCenter::setDefaultForTesting(&center);
        store = std::make_unique<BarShortcutStore>();
        bar = std::make_unique<ModuleShortcutBar>(*store, overlay, [this](BarModule m) { taps << m; });
        bar->resize(300, 40);
        bar->show();
        platform::MainThread::drain();
    }
    void TearDown() override {
        // The bar was built on a reference to the store, so it goes first. The global pointers are
        // then cleared before the members they point to are destroyed.
        bar.reset();
        store.reset();
        platform::DistributedNotificationCenter::setDefaultForTesting(nullptr);
        platform::Defaults::resetForTesting();
    }
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    RecordingCenter center;
    DockedSidebarOverlayState overlay;
    std::unique_ptr<BarShortcutStore> store;
    std::unique_ptr<ModuleShortcutBar> bar;
    QList<BarModule> taps;
};

TEST_F(Bar, ShowsTheStoreClicksOpenAndADragSavesOnce) {
    EXPECT_EQ(bar->displayedModules(), BarShortcutStore::defaultModules());
    bar->button(M::duplicateFinder)->click();
    EXPECT_EQ(taps, QList<BarModule>{M::duplicateFinder});
    // 60 passes one slot of 58, so the button moves from index 0 to 1 in the displayed order
    // alone; the store follows when the drag ends.
    bar->handleDragChanged(M::spaceAnalyzer, 60);
    EXPECT_EQ(bar->displayedModules().at(1), M::spaceAnalyzer);
    EXPECT_TRUE(center.posted.isEmpty());  // nothing saved mid-drag
    bar->handleDragEnded(M::spaceAnalyzer);
    EXPECT_EQ(store->modules().at(1), M::spaceAnalyzer);
    EXPECT_EQ(center.posted.size(), 1);
}

TEST_F(Bar, OverflowEdgeZonesAndAShownCard) {
    platform::MainThread::drain();
    EXPECT_TRUE(bar->metrics().isOverflowing);  // nine buttons in 300 points
    EXPECT_TRUE(bar->metrics().canRight);
    bar->handleEdgeHover(+1, true);
    EXPECT_EQ(bar->autoScrollDirection(), 1);
    bar->handleEdgeHover(-1, true);  // nothing to the left: no scrolling that way
    EXPECT_EQ(bar->autoScrollDirection(), 1);
    overlay.setAnyShown(true);  // a card opens: scrolling stops, buttons go dead
    EXPECT_EQ(bar->autoScrollDirection(), 0);
    EXPECT_FALSE(bar->button(M::trash)->isEnabled());
    bar->handleEdgeHover(+1, true);
    EXPECT_EQ(bar->autoScrollDirection(), 0);
    overlay.setAnyShown(false);
    EXPECT_TRUE(bar->button(M::trash)->isEnabled());
    // A tick that finds the strip at its end stops the timer.
    bar->handleEdgeHover(+1, true);
    // A copy of the metrics with no room to the right stands for a strip scrolled to its end,
    // without waiting for real scrolling.
    Result end = bar->metrics();
    end.canRight = false;
    bar->applyMetrics(end);
    bar->autoScrollTick();
    EXPECT_EQ(bar->autoScrollDirection(), 0);
}

TEST_F(Bar, EmptyListHoldsNoButtonsAndKeepsItsHeight) {
    // Each default module is shown at the start, so toggling each once removes them all.
    for (BarModule m : BarShortcutStore::defaultModules())
        store->toggle(m);
    EXPECT_TRUE(bar->displayedModules().isEmpty());
    EXPECT_EQ(bar->button(M::trash), nullptr);
    EXPECT_GE(bar->height(), 28);
    // A hover may name a module that has no button; it must show no tooltip.
    bar->handleItemHover(M::trash, true);
    EXPECT_TRUE(!bar->tooltip() || !bar->tooltip()->isVisible());
}

}  // namespace
