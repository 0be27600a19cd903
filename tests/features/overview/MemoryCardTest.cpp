/*
 * Checks the memory view model, the wave's geometry, the card that draws it and the popover
 * listing top applications. The memory tests build on Polling, whose timer does nothing, so a
 * snapshot arrives through apply or through a tick made by the test. The popover tests pass in
 * their own scan and quit functions. Two of them also replace the process-wide clock with one that
 * moves when advanced; the popover sits in an inner block there, so it is gone before the clock is
 * put back.
 */
#include "features/overview/MemoryOptimizeCard.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "ui/ScaledPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStackedLayout>

#include <gtest/gtest.h>

#include <numbers>

namespace {

// A polling chain that does nothing until a test calls tick. The order of the members matters: the
// later ones are built from the earlier ones, and destruction runs in reverse.
struct Polling {
    struct NoTimer final : PollTimer {
        void start(int, int, int, std::function<void()>) override {}
        void stop() override {}
    };
    SMCMonitor smc{nullptr};
    TemperatureCenter temps{smc};
    // Drops the work it is handed, so nothing runs in the background during a test.
    SmartStatusCache smart{nullptr, [](std::function<void()>) {}};
    HardwareMonitor monitor{temps, smart, [](int) {}, [](const QString&) { return std::optional<QString>(); }};
    SystemPollingController controller{5, 0.8, monitor, std::make_unique<NoTimer>()};
};

TEST(MemoryVM, ClampsFiguresAndSmoothsThePressure) {
    Polling polling;
    MemoryVM vm(polling.controller);
    MemorySnapshot m;
    // Figures out of range must be clamped: a total of 0 becomes 1, so the used ratio has no
    // division by zero, and negative byte counts become 0.
    m.totalBytes = 0;
    m.usedBytes = -3;
    m.cachedBytes = -1;
    m.pressure01 = 1.7;
    m.pressureText = QStringLiteral("High");
    vm.apply(m);
    EXPECT_EQ(vm.totalBytes, 1);
    EXPECT_EQ(vm.usedBytes, 0);
    EXPECT_EQ(vm.cachedBytes, 0);
    EXPECT_EQ(vm.pressureText, QStringLiteral("High"));
    // The pressure moves 22% of the way to each new reading. From 0, with 1.7 clamped to 1, it
    // gives 0.22; the next reading of 1 gives 0.22 * 0.78 + 0.22 = 0.3916, shown as 39%, and
    // another gives 0.5254, shown as 53%.
    EXPECT_EQ(vm.pressureValueText, QStringLiteral("22%"));
    m.pressure01 = 1;
    vm.apply(m);
    EXPECT_EQ(vm.pressureValueText, QStringLiteral("39%"));
    vm.apply(m);
    EXPECT_EQ(vm.pressureValueText, QStringLiteral("53%"));
    // A negative reading counts as 0, so only the decay is left: 78% of the value before.
    m.pressure01 = -0.2;
    const double before = vm.pressure01;
    vm.apply(m);
    EXPECT_DOUBLE_EQ(vm.pressure01, before * 0.78);

    m.totalBytes = 100;
    m.usedBytes = 500;
    vm.apply(m);
    EXPECT_EQ(vm.usedRatio(), 1);
}

TEST(MemoryVM, FollowsTheSamplersMemorySnapshots) {
    Polling polling;
    MemoryVM vm(polling.controller);
    polling.controller.setOptions(PollingControl::memory);
    polling.controller.setMemoryMode(PollingControl::MemoryMode::full);
    polling.controller.tick();
    // What the tick posted for the main thread is delivered here; without it the view model would
    // still hold its starting figures.
    platform::MainThread::drain();
    // The sampler may have no memory snapshot, and then nothing is compared. The expected total
    // has the same lower limit of 1 as in apply.
    if (polling.controller.memory())
        EXPECT_EQ(vm.totalBytes, std::max<std::int64_t>(1, polling.controller.memory()->totalBytes));
}

TEST(MemoryWave, LevelAmplitudeAndWavelength) {
    const WaveShape full = WaveShape::forCard({200, 160}, 1.5, 0, 0);
    EXPECT_EQ(full.level, 0);  // more used than total: surface at the top
    // 190 is 0.95 of the width of 200. For the card 90 wide below, the same share would be 85.5,
    // but 90 is expected: the wavelength has a lower limit.
    EXPECT_NEAR(full.wavelength, 190, 1e-9);
    EXPECT_NEAR(full.amplitude, 0.6, 1e-9);
    const WaveShape empty = WaveShape::forCard({90, 160}, 0, 2, 0);
    // The level is measured from the top, so an empty card has its surface at the full height of
    // 160.
    EXPECT_EQ(empty.level, 160);
    EXPECT_EQ(empty.wavelength, 90);
    EXPECT_NEAR(empty.amplitude, 6.2, 1e-9);

    // The surface is sampled every 12 points (never finer than 4) and always
    // reaches the right edge: the xs of the path's corners tell (at phase 0
    // the first sample is the left edge's own point).
    auto xs = [](const QPainterPath& p) {
        QList<double> out;
        for (int i = 0; i < p.elementCount(); ++i)
            out.append(p.elementAt(i).x);
        return out;
    };
    // The samples fall at 12 and 24; the next would be 36, past the edge, so the surface ends at
    // 30. The remaining points are the path's start and its way back to the left.
    EXPECT_EQ(xs(full.path(QRectF(0, 0, 30, 160))), (QList<double>{0, 0, 12, 24, 30, 30, 0}));
    WaveShape fine = full;
    // A step of 1 is raised to 4, so the samples run from 4 to 28 and the edge at 30 closes the
    // surface.
    fine.step = 1;
    EXPECT_EQ(xs(fine.path(QRectF(0, 0, 30, 160))), (QList<double>{0, 0, 4, 8, 12, 16, 20, 24, 28, 30, 30, 0}));
}

TEST(MemoryCard, PhaseAdvancesAndWrapsAndTheTimerFollowsHover) {
    Polling polling;
    MemoryOptimizeCard card(160, &polling.controller);
    // 29 is the first count that passes a full turn: 28 steps of 0.22 make 6.16, 29 make 6.38, and
    // taking off 2 pi (about 6.283) leaves about 0.097.
    for (int i = 0; i < 29; ++i)
        card.advancePhase();
    EXPECT_NEAR(card.phase(), 29 * 0.22 - 2 * std::numbers::pi, 1e-9);
    // A rate of 0 is raised to 1 here, so a phaseRate of 0 can stand for a stopped timer.
    card.startPhaseTimer(0);
    EXPECT_EQ(card.phaseRate(), 1);
    card.stopPhaseTimer();
    EXPECT_EQ(card.phaseRate(), 0);
}

TEST(MemoryCard, TheFiguresShareTheSpareHeightWithNoEmptyBand) {
    Polling polling;
    // 0 keeps the default font and 11 sets a point size, so the spacing is checked with two text
    // heights.
    for (int points : {0, 11}) {
        MemoryOptimizeCard card(160, &polling.controller);
        if (points) {
            QFont f = card.font();
            f.setPointSize(points);
            card.setFont(f);
        }
        card.resize(470, 160);
        card.show();
        QApplication::processEvents();
        // Finds a label by its exact text. The lambda returns a value, so it cannot use ASSERT; a
        // missing label is recorded as a failure and an empty rectangle comes back.
        auto label = [&](const char* text) {
            for (QLabel* l : card.findChildren<QLabel*>())
                if (l->text() == QLatin1String(text))
                    return l->geometry();
            ADD_FAILURE() << text;
            return QRect();
        };
        const QRect title = label("Memory"), used = label("Memory Used"), cached = label("Cached Files"),
                    swap = label("Swap Used");
        // Text is measured by its lines' centres, as the eye reads the gaps.
        const int rowPitch = cached.center().y() - used.center().y();
        // The rows must be evenly spaced; one pixel is allowed because whole-pixel positions
        // round.
        EXPECT_NEAR(swap.center().y() - cached.center().y(), rowPitch, 1) << points;
        // The gap under the header and the one at the bottom may be at most one and a half rows:
        // with rows 20 pixels apart, up to 30.
        EXPECT_LE(used.center().y() - title.center().y(), rowPitch * 3 / 2) << "a band under the header, " << points;
        EXPECT_LE(card.height() - swap.center().y(), rowPitch * 3 / 2) << "a band at the bottom, " << points;
    }
}

TEST(MemoryCard, TheSurfaceMovesOnlyWhileItsPageIsOnScreen) {
    // The card sits in a scaled page, as in the Optimize hub: a widget in a
    // graphics scene learns of the page's visibility only through the page.
    Polling polling;
    // Declared after polling, so the window is destroyed before the controller that the card was
    // given.
    QWidget window;
    auto* stack = new QStackedLayout(&window);
    auto* content = new QWidget;
    auto* card = new MemoryOptimizeCard(160, &polling.controller, content);
    auto* page = new ui::ScaledPage(content, QSizeF(400, 200));
    auto* other = new QWidget;
    // The first widget added to a stacked layout becomes the current one, so the card's page
    // starts out hidden even when the window is shown.
    stack->addWidget(other);
    stack->addWidget(page);
    EXPECT_EQ(card->phaseRate(), 0) << "built, never shown";

    window.show();
    QApplication::processEvents();
    EXPECT_EQ(card->phaseRate(), 0) << "on a section that is not shown";

    stack->setCurrentWidget(page);
    // Checked without running the event loop: switching the stack shows the page directly, and the
    // card must follow at once.
    EXPECT_EQ(card->phaseRate(), 3);

    window.showMinimized();
    // The change of window state may arrive as an event, so the loop runs before the rate is read.
    QApplication::processEvents();
    EXPECT_EQ(card->phaseRate(), 0) << "in a minimised window";
    window.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(card->phaseRate(), 3);

    stack->setCurrentWidget(other);
    EXPECT_EQ(card->phaseRate(), 0) << "another section";
    // The window is hidden before the card's page becomes current again, so being the current page
    // must not be enough to start the movement.
    window.hide();
    stack->setCurrentWidget(page);
    EXPECT_EQ(card->phaseRate(), 0) << "a closed window";
}

TEST(TopAppsPopover, ShowsNoDataThenRowsAndRescansASecondAfterQuit) {
    platform::TestClock clock;
    // Installed before the popover exists, so the delay after a quit is measured on this clock.
    platform::Clock::setCurrent(&clock);
    int scans = 0;
    QList<TopAppRow> quitRows;
    {
        TopAppsPopover popover(
            [&] {
                ++scans;
                // The first scan finds nothing and later ones find one row, so the two reloads
                // below show both states.
                return scans == 1 ? QList<TopAppRow>{} : QList<TopAppRow>{TopAppRow{"a", "Älpha", "a", 5 * 1048576, 42, "/x", 1}};
            },
            [&](const TopAppRow& row) {
                quitRows.append(row);
                return TopAppsScanner::QuitOutcome::asked;
            });
        popover.reload();
        EXPECT_TRUE(popover.items().isEmpty());
        popover.reload();
        ASSERT_EQ(popover.items().size(), 1);
        popover.quit(popover.items().first());
        EXPECT_EQ(quitRows.size(), 1);
        // Still 2: quitting does not read the list at once. The new scan comes when the clock has
        // moved a full second, 0.9 and then 0.1.
        EXPECT_EQ(scans, 2);
        clock.advance(0.9);
        EXPECT_EQ(scans, 2);
        clock.advance(0.1);
        EXPECT_EQ(scans, 3);
    }
    // The test clock is a local object, so the shared pointer to it must be cleared before this
    // function returns.
    platform::Clock::setCurrent(nullptr);
}

TEST(TopAppsPopover, QuitIsDisabledWithItsReasonWhereNobodyKnowsWhoseWindowsAreWhose) {
    TopAppRow known{"a", "Älpha", "a", 5 * 1048576, 42, "/x", 1, {{0x400001, 42, "/x", 1}}};
    TopAppRow unknown{"b", "Beta", "b", 4 * 1048576, 43, "/y", 1};
    unknown.windowsUnknown = true;
    // Both rows are captured by reference, so clearing windowsUnknown later changes what the next
    // reload finds.
    TopAppsPopover popover([&] { return QList<TopAppRow>{known, unknown}; },
                           [](const TopAppRow&) { return TopAppsScanner::QuitOutcome::asked; });
    popover.reload();
    QList<QAbstractButton*> quits;
    for (QAbstractButton* b : popover.findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("  Quit  "))
            quits.append(b);
    // The checks by index below need both buttons, in the order of the rows: Älpha, then Beta.
    ASSERT_EQ(quits.size(), 2);
    // A screen reader says which application each button quits.
    EXPECT_EQ(quits[0]->accessibleName(), QStringLiteral("Quit Älpha"));
    EXPECT_EQ(quits[1]->accessibleName(), QStringLiteral("Quit Beta"));
    EXPECT_TRUE(quits[0]->isEnabled());
    EXPECT_TRUE(quits[0]->toolTip().isEmpty());
    EXPECT_FALSE(quits[1]->isEnabled());
    EXPECT_TRUE(quits[1]->toolTip().contains(QStringLiteral("unsaved work")));
    // A disabled button takes no focus and a tooltip needs a pointer: the
    // reason is also a line anyone can read, and the button's description.
    EXPECT_TRUE(quits[1]->accessibleDescription().contains(QStringLiteral("unsaved work")));
    // Counts labels that would be visible with the popover. Tooltips and accessible descriptions
    // are not labels, so they do not add to it.
    const auto reasonLines = [&] {
        int shown = 0;
        for (QLabel* label : popover.findChildren<QLabel*>())
            if (label->isVisibleTo(&popover) && label->text().contains(QStringLiteral("unsaved work")))
                ++shown;
        return shown;
    };
    popover.show();
    EXPECT_EQ(reasonLines(), 1);
    unknown.windowsUnknown = false;
    popover.reload();
    // Labels from the old list may be waiting for deferred deletion and would still be found as
    // children; this deletes them before the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(reasonLines(), 0);
}

TEST(TopAppsPopover, AQuitThatCouldAskNothingSaysSoWhenTheListIsReadAgain) {
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);
    {
        const TopAppRow row{"a", "Älpha", "a", 5 * 1048576, 42, "/x", 1};
        // The quit callback returns this variable by reference capture, so assigning it later
        // decides the answer to the next quit.
        TopAppsScanner::QuitOutcome outcome = TopAppsScanner::QuitOutcome::refused;
        TopAppsPopover popover([&] { return QList<TopAppRow>{row}; }, [&](const TopAppRow&) { return outcome; });
        popover.show();
        const auto notices = [&] {
            QStringList shown;
            for (QLabel* label : popover.findChildren<QLabel*>())
                if (label->isVisibleTo(&popover) && label->text().contains(QStringLiteral("could not ask")))
                    shown.append(label->text());
            return shown;
        };
        // Its windows went, changed hands, or take no request to close:
        // nothing happened, and the person is told, not left to guess.
        popover.quit(row);
        // The list is read again one second after a quit, and that is when the notice is expected.
        clock.advance(1.0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Must stop the test if there is no notice, because first() on an empty list is not
        // allowed.
        ASSERT_EQ(notices().size(), 1);
        EXPECT_TRUE(notices().first().contains(QStringLiteral("Älpha")));
        // An application that was asked says for itself whether it quits.
        outcome = TopAppsScanner::QuitOutcome::asked;
        popover.quit(row);
        clock.advance(1.0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The same application is still in the list, so the notice has gone because the second
        // quit was asked, not because its row vanished.
        EXPECT_TRUE(notices().isEmpty());
    }
    platform::Clock::setCurrent(nullptr);
}

}  // namespace

// Linux keeps no figure of wired memory: the card names the figures the
// kernel does keep and no other.
TEST(MemoryCard, ShowsOnlyFiguresLinuxKeeps) {
    Polling polling;
    MemoryOptimizeCard card(160, &polling.controller);
    // Collects the words on the card and leaves out figures, which start with a digit. Empty
    // labels are ruled out first, since front() needs at least one character.
    QStringList titles;
    for (QLabel* l : card.findChildren<QLabel*>())
        if (!l->text().isEmpty() && !l->text().front().isDigit())
            titles << l->text();
    for (const char* kept : {"Memory Used", "Cached Files", "Swap Used", "App Memory", "Compressed"})
        EXPECT_TRUE(titles.contains(QLatin1String(kept))) << kept;
    // Compared without regard to case and anywhere in the text, so a title such as "Wired Memory"
    // would fail here.
    for (const QString& t : titles)
        EXPECT_FALSE(t.contains(QStringLiteral("Wired"), Qt::CaseInsensitive)) << t.toStdString();
}
