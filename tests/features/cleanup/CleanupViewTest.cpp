/*
 * Checks the cleanup hub and its purgeable-space card with a fake host and fixed disk figures.
 * Scales, drawing frames and byte texts are tested as plain functions, while the cards are real
 * widgets that get clicks, hover and Tab. In the purgeable card's fixture, time comes from a test
 * clock that moves when a test advances it, so a run can be stopped and looked at between steps.
 * The animation switch and the current clock are shared by the whole process, so the fixtures set
 * them before building widgets and put them back afterwards.
 */
#include "features/cleanup/CleanupView.h"
#include "features/cleanup/PurgeableOptimizeCard.h"

#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "platform/MainThread.h"
#include "tests/common/FocusWalk.h"
#include "tests/features/cleanup/CleanupTestPrinters.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The window's side: one card for the system update cache, pages that count
// how often they were built.
class FakeHost final : public ModuleHost {
public:
    // The hub must use this very object for the system update cache, which a test below checks by
    // comparing addresses.
    DockedSidebarController sysUpdate;
    QHash<int, int> builds;
    DockedSidebarController* card(BarModule m) const override {
        return m == BarModule::systemUpdateCache ? const_cast<DockedSidebarController*>(&sysUpdate) : nullptr;
    }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule) const override { return nullptr; }
    QWidget* buildModulePage(BarModule m, DockedSidebarController*) const override {
        // Counts builds by module value, so a page that was thrown away and built again on its
        // second opening would show up as 2. The cast is needed because the interface method is
        // const.
        ++const_cast<FakeHost*>(this)->builds[m.value()];
        return new QLabel(m.title());
    }
    void openModule(BarModule) override {}
};

// Free is what is available now, and important is what could be made available, so their
// difference is the purgeable part: 500 MiB less 300 MiB gives 200 MiB. Used space is the total
// less important. An empty value means that the figure is unknown.
PurgeableServices fixedDisk(qint64 total, std::optional<qint64> free, std::optional<qint64> important) {
    PurgeableServices s;
    s.measure = [=] {
        platform::VolumeCapacity c;
        c.totalSize = total;
        c.available = free;
        c.availableForImportantUsage = important;
        return c;
    };
    // Runs the work before returning, so a measurement needs no waiting in the tests. A test that
    // wants to hold the work back replaces this function.
    s.runOffMain = [](std::function<void()> w) { w(); };
    return s;
}

class CleanupViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::setAnimationsEnabled(false);
        window = new QWidget;
        setWindowIdentifier(window, QStringLiteral("main"));
        window->resize(1200, 800);
        auto* l = new QVBoxLayout(window);
        hub = new CleanupView(host, fixedDisk(1000 * kMiB, 300 * kMiB, 500 * kMiB));
        // The layout makes the window the hub's parent, so deleting the window in TearDown deletes
        // the hub too.
        l->addWidget(hub);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // Hides the cards while their window still exists. Deleting the window first would leave
        // hideAll() to deal with cards whose window has gone.
        DockedSidebarController::hideAll(false);
        delete window;
        ui::setAnimationsEnabled(true);
    }

    // Destroyed after TearDown() has deleted the window, so the hub's reference to the host stays
    // valid for the hub's whole life.
    FakeHost host;
    QWidget* window = nullptr;
    CleanupView* hub = nullptr;
};

TEST(CleanupHub, ScaleOfTheDesign) {
    // The expected values take 24 points off each dimension and divide by a design of 960 by 600,
    // with the smaller ratio winning. A width of 504 leaves 480, and 480 / 960 is 0.5. A height of
    // 324 leaves 300, and 300 / 600 is 0.5 as well.
    struct Case {
        QSizeF available;
        double scale;
    } cases[] = {
        {{984, 624}, 1.0}, {{2000, 1500}, 1.0},  // never scaled up
        {{504, 624}, 0.5},                       // the width is tighter
        {{984, 324}, 0.5},                       // the height is tighter
        {{10, 624}, 1.0 / 960},                  // below 25 points: 1 point
        {{984, 0}, 1.0 / 600},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CleanupView::scaleFor(c.available), c.scale) << c.available.width() << "x"
                                                                       << c.available.height();
}

TEST(CleanupHub, ItemsInIndexOrder) {
    const QList<CleanupItem> items = cleanupItems();
    ASSERT_EQ(items.size(), 5);
    QStringList titles, icons;
    for (const CleanupItem& i : items) {
        titles << i.title;
        icons << i.iconName;
        EXPECT_FALSE(i.scanCount.has_value());
    }
    EXPECT_EQ(titles, (QStringList{"Junk Files", "Mail Attachments Cache", "Trash Bin", "System Update Cache",
                                   "Purgeable Space"}));
    EXPECT_EQ(icons, (QStringList{"trash", "envelope", "trash.circle", "gearshape", "internaldrive"}));
    // Nothing here is purgeable: the card promises no caches or snapshots.
    EXPECT_EQ(items[4].description,
              QStringLiteral("Shows the start-up disk\u2019s used and free space. Linux keeps no purgeable space to reclaim."));
    // A second call gives the same entry a new id, so code that looks items up by id has to keep
    // hold of one list.
    EXPECT_NE(items[0].id, cleanupItems()[0].id);
}

TEST(CleanupHub, SlopeFramesClimbTheCanvas) {
    const auto frames = SlopeFramesArt::frames(20, QSizeF(220, 80), false, 0);
    ASSERT_EQ(frames.size(), 20);
    EXPECT_DOUBLE_EQ(frames[0].t, 0);
    // The position runs from 0 to 1 in steps of 1 / (count - 1), so 20 frames have 19 steps. The
    // shapes repeat after four frames.
    EXPECT_DOUBLE_EQ(frames[1].t, 1.0 / 19);
    EXPECT_DOUBLE_EQ(frames[19].t, 1);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(frames[i].shape, i % 4);
    // With one frame, count - 1 is 0, so the usual division would have no valid result. The frame
    // is expected at position 0.
    const auto one = SlopeFramesArt::frames(1, QSizeF(220, 80), true, 3);
    ASSERT_EQ(one.size(), 1);
    EXPECT_DOUBLE_EQ(one[0].t, 0);
    // The wobble moves frames only while hovered.
    const auto still = SlopeFramesArt::frames(20, QSizeF(220, 80), false, 5);
    EXPECT_EQ(still[7].centre, frames[7].centre);
    EXPECT_NE(SlopeFramesArt::frames(20, QSizeF(220, 80), true, 5)[7].centre, frames[7].centre);
    EXPECT_TRUE(SlopeFramesArt::frames(0, QSizeF(220, 80), false, 0).isEmpty());
}

TEST_F(CleanupViewTest, ModuleCardsToggleTheirOwnCards) {
    struct Case {
        BarModule module;
        DockedSidebarController* controller;
    } cases[] = {{BarModule::junkFiles, hub->junkCleanupSidebar()},
                 {BarModule::mailAttachments, hub->mailAttachmentsSidebar()},
                 {BarModule::trash, hub->trashCleanupSidebar()}};
    for (const Case& c : cases) {
        auto* card = hub->card(c.module);
        ASSERT_NE(card, nullptr);
        card->click();
        EXPECT_TRUE(c.controller->isShown()) << c.module.rawValue().toStdString();
        card->click();
        // Waits because the card need not be hidden by the time click() returns. The 5000 ms are a
        // limit, not a fixed delay.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !c.controller->isShown(); }, 5000));
        card->click();
        EXPECT_TRUE(c.controller->isShown());
        EXPECT_EQ(host.builds.value(c.module.value()), 1);  // built once, kept while hidden
        EXPECT_FALSE(host.sysUpdate.isShown());
        // Closes this card before the next round, so each module starts with none of the hub's
        // cards open.
        c.controller->hide(false);
    }
    // The hub's cards are its own, not the window's.
    EXPECT_NE(hub->junkCleanupSidebar(), hub->sysUpdateCacheSidebar());
    EXPECT_EQ(hub->sysUpdateCacheSidebar(), &host.sysUpdate);
}

TEST_F(CleanupViewTest, SystemUpdateCacheOpensThroughThePresenterAndNeverHides) {
    hub->card(BarModule::systemUpdateCache)->click();
    EXPECT_TRUE(host.sysUpdate.isShown());
    // A second click leaves this card open, unlike the three cards above, which toggle. The build
    // count of 1 shows that the page isn't made again either.
    hub->card(BarModule::systemUpdateCache)->click();
    EXPECT_TRUE(host.sysUpdate.isShown());
    EXPECT_EQ(host.builds.value(BarModule::systemUpdateCache), 1);
}

TEST_F(CleanupViewTest, WithoutAMainWindowCardsDoNothing) {
    // With no window to attach to, the toggles must give up before they ask the host for a page,
    // which is why the build count is checked as well as the cards.
    hub->setWindowResolver([] { return nullptr; });
    hub->toggleJunkCleanup();
    hub->toggleMailAttachments();
    EXPECT_FALSE(hub->junkCleanupSidebar()->isShown());
    EXPECT_FALSE(hub->mailAttachmentsSidebar()->isShown());
    EXPECT_TRUE(host.builds.isEmpty());
}

TEST_F(CleanupViewTest, TheDesignScalesWithTheSpace) {
    hub->resize(1500, 900);
    QApplication::processEvents();
    EXPECT_EQ(hub->currentScale(), 1.0);
    hub->resize(504, 900);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(hub->currentScale(), 0.5);
    // The purgeable card is no button.
    EXPECT_EQ(qobject_cast<QAbstractButton*>(hub->purgeableCard()), nullptr);
}

TEST_F(CleanupViewTest, JunkCardHoverRunsTheDrawing) {
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // The event is sent straight to the card and handled before the call returns, so the result
    // doesn't depend on where the real pointer is.
    QApplication::sendEvent(hub->card(BarModule::junkFiles), &enter);
    EXPECT_TRUE(hub->isJunkCardHover());
    EXPECT_TRUE(hub->junkArt()->isTimerRunning());
    QApplication::sendEvent(hub->card(BarModule::junkFiles), &leave);
    EXPECT_FALSE(hub->junkArt()->isTimerRunning());
    // Leaving puts the phase back to 0 as well as stopping the timer, so the drawing rests in the
    // same position after every hover.
    EXPECT_EQ(hub->junkArt()->phase(), 0.0);
}

// ---- the purgeable card ------------------------------------------------------------

class PurgeableCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::setAnimationsEnabled(false);
        // The test clock has to be in place before make() builds a card, so that the timers the
        // card starts are under the test's control.
        platform::Clock::setCurrent(&clock);
    }
    void TearDown() override {
        // The card goes first, while the clock it may have timers on is still the current one. The
        // clock itself is a member and outlives this method.
        card.reset();
        platform::Clock::setCurrent(nullptr);
        ui::setAnimationsEnabled(true);
    }
    PurgeableOptimizeCard& make(PurgeableServices s) {
        // Replaces and destroys an earlier card, so a reference returned by a previous call is
        // dangling from here on.
        card = std::make_unique<PurgeableOptimizeCard>(QStringLiteral("internaldrive"), QStringLiteral("Purgeable Space"),
                                                       QStringLiteral("sub"), 80, std::move(s));
        card->resize(460, 96);
        card->move(600, 600);  // away from the pointer
        card->show();
        QApplication::processEvents();
        return *card;
    }
    // A point in the middle of the segment spanning [from, to) of the bar.
    QPointF at(double from, double to) const {
        // The bar is taken as the card's rectangle less 8 points on each side, so a card of 460 by
        // 96 has a bar 444 wide. For the span 0.5 to 0.7 the point lies at x = 8 + 0.6 * 444 =
        // 274.4.
        const QRectF bar = QRectF(card->rect()).adjusted(8, 8, -8, -8);
        return QPointF(bar.left() + (from + to) / 2 * bar.width(), bar.top() + 10);
    }

    platform::TestClock clock;
    std::unique_ptr<PurgeableOptimizeCard> card;
};

TEST_F(PurgeableCardTest, HoverShowsTheBarAndTooltipsPerSegment) {
    auto& c = make(fixedDisk(1000 * kMiB, 300 * kMiB, 500 * kMiB));
    EXPECT_FALSE(c.isOverlayShown());
    c.setHovering(true);
    EXPECT_TRUE(c.isOverlayShown());
    // The difference of 200 MiB is 209,715,200 bytes, which reads as 209.7 MB because the texts
    // count in powers of 1000.
    EXPECT_EQ(c.messageText(), QStringLiteral("Approximately 209.7 MB can be reclaimed."));
    EXPECT_TRUE(c.freeUpButton()->isEnabled());
    // The status line has its own row under the title, clear of the button.
    const QRect title = c.titleLabel()->geometry(), status = c.statusLabel()->geometry();
    EXPECT_TRUE(c.titleLabel()->isVisible() && c.statusLabel()->isVisible());
    // QRect::bottom() is the last row inside the rectangle, so rows that touch without a gap pass
    // too.
    EXPECT_GE(status.top(), title.bottom());
    EXPECT_FALSE(status.intersects(c.freeUpButton()->geometry()));
    EXPECT_FALSE(title.intersects(c.freeUpButton()->geometry()));
    // used 0.5, purgeable 0.2, free 0.3
    EXPECT_EQ(c.segmentAt(at(0, 0.5)), 0);
    EXPECT_EQ(c.segmentAt(at(0.5, 0.7)), 1);
    EXPECT_EQ(c.segmentAt(at(0.7, 1)), 2);
    c.hoverSegment(1);
    ASSERT_TRUE(c.tooltip());
    EXPECT_TRUE(c.tooltip()->isVisible());
    EXPECT_EQ(c.tooltip()->text(), QStringLiteral("Purgeable - 209.7 MB"));
    c.setHovering(false);
    EXPECT_FALSE(c.tooltip()->isVisible());
}

TEST_F(PurgeableCardTest, AnEmptyVolumeIsAllFreeAndThinSegmentsHaveNoTooltip) {
    auto& c = make(fixedDisk(0, std::nullopt, std::nullopt));
    c.setHovering(true);
    // A total of 0 can't be divided into shares, so the whole bar counts as the free segment.
    EXPECT_EQ(c.segmentAt(at(0.1, 0.9)), 2);
    c.hoverSegment(2);
    EXPECT_EQ(c.tooltip()->text(), QStringLiteral("Free - Zero KB"));
    EXPECT_EQ(c.messageText(), QStringLiteral("Purgeable space estimate is not available."));
    // A purgeable sliver of a few points is not there to hover.
    card.reset();
    // Purgeable is 1 MiB of 100000, a share of 0.00001, or about 0.004 points of a bar 444 wide.
    // It spans 0.49999 to 0.5, so the first point tested lies inside it and the second, at 0.49,
    // lies in the used part.
    auto& thin = make(fixedDisk(100000 * kMiB, 50000 * kMiB, 50001 * kMiB));
    thin.setHovering(true);
    const QRectF bar = QRectF(thin.rect()).adjusted(8, 8, -8, -8);
    EXPECT_EQ(thin.segmentAt(QPointF(bar.left() + bar.width() * 0.499995, bar.center().y())), std::nullopt);
    EXPECT_EQ(thin.segmentAt(QPointF(bar.left() + bar.width() * 0.49, bar.center().y())), 0);
}

TEST_F(PurgeableCardTest, ARunKeepsTheOverlayAndRevealsTheSegmentsAfterwards) {
    // No estimate on this disk: Free Up ends at once without a file.
    auto& c = make(fixedDisk(1000 * kMiB, 300 * kMiB, std::nullopt));
    c.setHovering(true);
    EXPECT_FALSE(c.freeUpButton()->isEnabled());  // nothing known to free
    c.freeUpButton()->click();
    EXPECT_FALSE(c.vm()->isCleaning());
    // Starts the run directly, because a click on the disabled button does nothing, as the check
    // above shows.
    c.vm()->freeUp();
    EXPECT_TRUE(c.vm()->isCleaning());
    EXPECT_FALSE(c.freeUpButton()->isEnabled());
    EXPECT_EQ(c.freeUpButton()->text(), QStringLiteral("Freeing\u2026"));
    c.setHovering(false);
    EXPECT_TRUE(c.isOverlayShown());  // kept while the run goes on
    clock.advance(0.01);
    ASSERT_TRUE(c.vm()->isCleaning());
    // The bound of 200 steps of 0.01 s makes a run that doesn't end fail at the check below
    // instead of looping for ever.
    for (int i = 0; i < 200 && c.vm()->isCleaning(); ++i)  // the progress animation ends the run
        clock.advance(0.01);
    EXPECT_FALSE(c.vm()->isCleaning());
    EXPECT_EQ(c.freeUpButton()->text(), QStringLiteral("Free Up"));
    // The steps count the segments revealed so far. After the run one is shown, and each further
    // 0.14 s brings the next, until the third is there.
    EXPECT_EQ(c.segmentStep(), 1);
    c.hoverSegment(1);
    EXPECT_FALSE(c.tooltip() && c.tooltip()->isVisible());  // only Used shows yet
    clock.advance(0.14);
    EXPECT_EQ(c.segmentStep(), 2);
    clock.advance(0.14);
    EXPECT_EQ(c.segmentStep(), 3);
    EXPECT_EQ(c.vm()->lastFreed(), std::nullopt);
    EXPECT_EQ(c.messageText(), QStringLiteral("Purgeable space estimate is not available."));
    // Free Up keeps the focus after a run, and reads what it came to.
    EXPECT_EQ(c.freeUpButton()->accessibleDescription(), c.messageText());
}

TEST_F(PurgeableCardTest, ACardClosedDuringARunGoesQuietly) {
    // A scratch file that counts what is done to it.
    struct CountingSink final : PurgeScratchSink {
        int* writes;
        int* closes;
        // The counters live in the test because the sink is destroyed before they are read.
        CountingSink(int* w, int* c) : writes(w), closes(c) {}
        bool writeChunk(const char*, std::size_t) override {
            ++*writes;
            return true;
        }
        void close() override { ++*closes; }
    };
    int writes = 0, closes = 0, opens = 0;
    QList<std::function<void()>> offMain;
    // The estimate is 20000 MiB, so the button is enabled and the click below starts a run.
    PurgeableServices s = fixedDisk(100000 * kMiB, 40000 * kMiB, 60000 * kMiB);
    s.openScratch = [&]() -> std::unique_ptr<PurgeScratchSink> {
        ++opens;
        return std::make_unique<CountingSink>(&writes, &closes);
    };
    // Stores the work instead of running it, which lets the test destroy the card between the
    // request for the file and its arrival.
    s.runOffMain = [&offMain](std::function<void()> work) { offMain.append(std::move(work)); };
    auto& c = make(s);
    c.freeUpButton()->click();
    clock.advance(0.01);
    ASSERT_TRUE(c.vm()->isCleaning());
    ASSERT_EQ(offMain.size(), 1);  // the file is still being made
    card.reset();

    // The file arrives after the card has gone: closed at once, never written.
    for (int i = 0; i < offMain.size(); ++i)
        offMain[i]();
    // Runs whatever the stored work has posted to the main thread. The file must be closed exactly
    // once, although the card that asked for it no longer exists.
    platform::MainThread::drain();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(writes, 0);
    clock.advance(10);
    // Ten more seconds pass without a write, and no timer of the destroyed card is left on the
    // clock.
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_EQ(writes, 0);
}

TEST(PurgeableText, DecimalByteCounts) {
    EXPECT_EQ(formatDecimalBytes(0), QStringLiteral("Zero KB"));
    EXPECT_EQ(formatDecimalBytes(512), QStringLiteral("512 bytes"));
    EXPECT_EQ(formatDecimalBytes(340000), QStringLiteral("340 KB"));
    EXPECT_EQ(formatDecimalBytes(12345678), QStringLiteral("12.3 MB"));
    EXPECT_EQ(formatDecimalBytes(45670000000), QStringLiteral("45.67 GB"));
    // In whole kilobytes this would round to 1000 KB, so the text moves up to the next unit.
    EXPECT_EQ(formatDecimalBytes(999999), QStringLiteral("1.0 MB"));
}

}  // namespace

// ---- the keyboard ------------------------------------------------------------------

// Tab from the window's first control round the hub: every stop shows where
// the focus is, in both palettes; the purgeable card shows its bar to the
// keyboard as to the pointer, so its Free Up button is a stop of its own.
TEST(CleanupHubKeyboard, EveryTabStopIsVisibleAndReachesFreeUp) {
    ui::setAnimationsEnabled(false);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Declared before the window, so it outlives the hub that the window owns. Both are made
        // afresh for each palette.
        FakeHost host;
        QWidget window;
        window.setPalette(tw::gallery::paletteFor(dark));
        window.resize(1100, 720);
        auto* l = new QVBoxLayout(&window);
        auto* before = new QPushButton(QStringLiteral("Zurück"));
        l->addWidget(before);
        auto* hub = new CleanupView(host, fixedDisk(1000 * kMiB, 300 * kMiB, 500 * kMiB));
        l->addWidget(hub);
        window.show();
        QApplication::setActiveWindow(&window);
        before->setFocus(Qt::MouseFocusReason);
        const auto walk = tw::focuswalk::walk(&window, 12);
        // The whole chain of stops goes into the failure messages, since a single stop's name
        // doesn't show how the focus got there.
        const std::string chain = tw::focuswalk::report(walk);
        EXPECT_TRUE(walk.cycled) << chain;
        bool reachedFreeUp = false;
        for (const auto& s : walk.stops) {
            EXPECT_TRUE(s.shown) << s.name.toStdString() << "\n" << chain;
            EXPECT_GE(s.changed, 150) << s.name.toStdString() << "\n" << chain;
            // The button counts as a stop only if the card opens its bar when the focus arrives,
            // so this also checks that keyboard focus does what hovering does.
            reachedFreeUp = reachedFreeUp || s.widget == hub->purgeableCard()->freeUpButton();
        }
        EXPECT_TRUE(reachedFreeUp) << chain;
        // Once the focus has left the card and its button, the bar goes.
        EXPECT_FALSE(hub->purgeableCard()->hasFocusInside());
        EXPECT_FALSE(hub->purgeableCard()->isOverlayShown());
    }
}
