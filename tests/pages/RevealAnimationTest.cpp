/*
 * Checks the circular reveal and conceal of a widget, first as plain numbers and then as running
 * animations. The number tests take a card size and a start point and compare the radii, scales
 * and mask pixels that come back. The running tests share a fixture whose clock moves only when a
 * test advances it, so an animation of 0.28 seconds ends without any waiting. Tests that expect
 * the graphics effect to be gone drain the main thread first, after the clock or a cancel has
 * ended the animation.
 */
#include "pages/RevealAnimation.h"

#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

// The expected values fit together: R is the distance to the farthest corner, S is R / 3 held
// between 96 and 256, r0 is S less the feather, and k is R / r0. For the first row hypot(480, 300)
// = 566.04, S = 188.68, r0 = 170.68 and k = 3.316. The scale runs from 0.75 / S up to k +
// overshoot / S, here 3.3164 + 24 / 188.68 = 3.4436.
TEST(RevealAnimation, MaskGeometryTable) {
    struct Case {
        const char* what;
        double w, h, x, y, feather, overshoot;
        double R, S, r0, k, from, to;
    } cases[] = {
        {"960x600 from the centre", 960, 600, 480, 300, 18, 24, 566.0389, 188.6796, 170.6796, 3.3164, 0.003975, 3.4436},
        {"960x600 from a corner: upper clamp", 960, 600, 0, 0, 18, 24, 1132.0777, 256, 238, 4.7566, 0.002930, 4.8504},
        {"300x200 from the centre: lower clamp", 300, 200, 150, 100, 18, 24, 180.2776, 96, 78, 2.3113, 0.0078125,
         2.3113 + 24.0 / 96},
    };
    for (const Case& c : cases) {
        const cards::RadialPlan plan = cards::revealPlan(c.w, c.h, QPointF(c.x, c.y), c.feather, c.overshoot);
        // The table is rounded to about four decimals, so the tolerances follow its precision,
        // with a finer one for the tiny start scale.
        EXPECT_NEAR(plan.R, c.R, 1e-3) << c.what;
        EXPECT_NEAR(plan.geometry.S, c.S, 1e-3) << c.what;
        EXPECT_NEAR(plan.geometry.r0, c.r0, 1e-3) << c.what;
        EXPECT_NEAR(plan.geometry.k, c.k, 1e-4) << c.what;
        EXPECT_NEAR(plan.startScale, c.from, 1e-6) << c.what;
        EXPECT_NEAR(plan.endScale, c.to, 1e-4) << c.what;
        const cards::RadialPlan back = cards::concealPlan(c.w, c.h, QPointF(c.x, c.y), c.feather, c.overshoot);
        // A conceal is the same plan run backwards. Its ends must equal the reveal's to the last
        // few bits, or the disc would jump when one follows the other.
        EXPECT_DOUBLE_EQ(back.startScale, plan.endScale) << c.what;
        EXPECT_DOUBLE_EQ(back.endScale, plan.startScale) << c.what;
    }
}

// R = 180.2776 gives S = 96 by the lower clamp. The feather is held between 1 and 0.6 * S: 0
// becomes 1 and leaves r0 = 95, while 500 becomes 57.6 and leaves 38.4. NaN ends at the lower
// bound too, so it cannot spread into r0 and k.
TEST(RevealAnimation, FeatherClamps) {
    EXPECT_DOUBLE_EQ(cards::radialMaskGeometry(180.2776, 0).F, 1);
    EXPECT_DOUBLE_EQ(cards::radialMaskGeometry(180.2776, 0).r0, 95);
    EXPECT_NEAR(cards::radialMaskGeometry(180.2776, 500).F, 57.6, 1e-9);
    EXPECT_NEAR(cards::radialMaskGeometry(180.2776, 500).r0, 38.4, 1e-9);
    EXPECT_DOUBLE_EQ(cards::radialMaskGeometry(180.2776, std::nan("")).F, 1);
    // A start point outside the card: R is measured to the farthest corner.
    EXPECT_NEAR(cards::farthestCornerDistance(100, 100, -50, 50), std::hypot(150, 50), 1e-9);
    // A tiny card never lets the disc scale below 1.
    EXPECT_DOUBLE_EQ(cards::radialMaskGeometry(10, 18).k, 1);
}

TEST(RevealAnimation, MaskImageIsOpaqueInsideAndClearOutside) {
    // The disc is centred at (100, 100), opaque up to radius 60 and clear from 100. The samples
    // sit at radius 0, 55 and 80, and at about 139 near the corner.
    const QImage mask = cards::makeRadialMaskImage(200, 200, 60, 100);
    ASSERT_FALSE(mask.isNull());
    EXPECT_EQ(qAlpha(mask.pixel(100, 100)), 255);
    EXPECT_EQ(qAlpha(mask.pixel(100 + 55, 100)), 255);
    const int ramp = qAlpha(mask.pixel(100 + 80, 100));
    EXPECT_GT(ramp, 0);
    EXPECT_LT(ramp, 255);
    EXPECT_EQ(qAlpha(mask.pixel(2, 2)), 0);
    // An image without width comes back null, so a caller has to check for that before it uses the
    // mask.
    EXPECT_TRUE(cards::makeRadialMaskImage(0, 10, 1, 2).isNull());
}

// The conceal runs its finishing action when the scale animation and the
// hold are over, on the platform clock.
class ConcealTiming : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock goes in before a test can start an animation, so that every animation here is
        // timed by it.
        platform::Clock::setCurrent(&clock);
        window.resize(600, 400);
        // The window owns the card through Qt's parent link; the fixture must not delete it.
        card = new QWidget(&window);
        card->setGeometry(100, 50, 300, 200);
        window.show();
    }
    // The current clock is a plain pointer to a member of this fixture, so it is reset before that
    // member is destroyed.
    void TearDown() override { platform::Clock::setCurrent(nullptr); }
    platform::TestClock clock;
    QWidget window;
    QWidget* card = nullptr;
};

// The arguments are duration, feather, overshoot and hold. The finishing action is due at 0.28 +
// 0.12 = 0.40 seconds, and nothing may fire at 0.28.
TEST_F(ConcealTiming, HoldDelaysTheFinishingAction) {
    int finished = 0;
    cards::playHideAnimation(card, cards::HideAnimation::circularConceal(0.28, 18, 24, 0.12), std::nullopt,
                             [&] { ++finished; });
    EXPECT_TRUE(cards::isAnimating(card));
    clock.advance(0.28);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(cards::isAnimating(card));  // the layer holds the final disc
    clock.advance(0.12);
    EXPECT_EQ(finished, 1);
    // The finishing action has already run by now, but the layer and the effect are only expected
    // to be gone once the queued main thread work is done.
    platform::MainThread::drain();
    EXPECT_FALSE(cards::isAnimating(card));
    EXPECT_EQ(card->graphicsEffect(), nullptr);
}

TEST_F(ConcealTiming, NoHoldFinishesInTheCompletionAndFadesTakeTheWholeDuration) {
    int finished = 0;
    cards::playHideAnimation(card, cards::HideAnimation::circularConceal(0.28, 18, 24, 0), std::nullopt,
                             [&] { ++finished; });
    // No drain here: without a hold the action has to run inside this advance.
    clock.advance(0.28);
    EXPECT_EQ(finished, 1);

    cards::playHideAnimation(card, cards::HideAnimation::fade(0.5), std::nullopt, [&] { ++finished; });
    clock.advance(0.49);
    EXPECT_EQ(finished, 1);
    clock.advance(0.01);
    EXPECT_EQ(finished, 2);
}

// Cancelling drops the finishing action for good, whereas a hidden card runs it inside the play
// call, with no step of the clock. Callers must be ready for either.
TEST_F(ConcealTiming, CancelledOrOffScreenAnimations) {
    int finished = 0;
    cards::playHideAnimation(card, cards::HideAnimation::circularConceal(), std::nullopt, [&] { ++finished; });
    cards::cancelAnimation(card);
    clock.advance(1);
    EXPECT_EQ(finished, 0);  // a cancelled conceal never finishes
    platform::MainThread::drain();
    EXPECT_EQ(card->graphicsEffect(), nullptr);

    card->hide();  // not on screen: finishes at once, and a reveal draws nothing
    cards::playHideAnimation(card, cards::HideAnimation::circularConceal(), std::nullopt, [&] { ++finished; });
    EXPECT_EQ(finished, 1);
    cards::playShowAnimation(card, cards::ShowAnimation::circularReveal(), std::nullopt);
    EXPECT_FALSE(cards::isAnimating(card));
}

// The layer's frames follow the animation's clock: while it stands still
// (a test's clock between steps, the final disc held) the ticks draw nothing
// new, and the next tick after it moves draws again.
TEST_F(ConcealTiming, TicksDrawOnlyWhenTheClockHasMoved) {
    // The ticks come from a real QTimer in the event loop, while the animation's time comes from
    // the test clock. That is why the two can be moved apart here.
    cards::playHideAnimation(card, cards::HideAnimation::circularConceal(0.28, 18, 24, 0.12), std::nullopt, [] {});
    QWidget* layer = window.findChild<QWidget*>(QStringLiteral("revealLayer"));
    ASSERT_NE(layer, nullptr);
    auto* ticker = layer->findChild<QTimer*>();
    ASSERT_NE(ticker, nullptr);
    struct Paints final : QObject {
        int count = 0;
        // Returning false lets the layer still receive the event, so counting does not change what
        // is drawn.
        bool eventFilter(QObject*, QEvent* e) override {
            count += e->type() == QEvent::Paint;
            return false;
        }
    } paints;
    layer->installEventFilter(&paints);
    int ticks = 0;
    QObject::connect(ticker, &QTimer::timeout, &paints, [&] { ++ticks; });
    // The argument is the total number of ticks since the connection, not a number of further
    // ones. The 30 second limit turns a dead timer into a failure, and the last processEvents
    // delivers paints that the final tick asked for.
    const auto untilTicks = [&](int n) {
        QElapsedTimer waited;
        waited.start();
        while (ticks < n && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        return ticks >= n;
    };
    ASSERT_TRUE(untilTicks(1));
    // The first frame is painted when the layer appears, so counting starts afresh after one tick.
    paints.count = 0;
    ASSERT_TRUE(untilTicks(6));
    EXPECT_EQ(paints.count, 0) << "frames drawn while the clock stood still";

    clock.advance(0.1);
    const int before = ticks;
    ASSERT_TRUE(untilTicks(before + 2));
    // Qt may merge or repeat paint events, so only a lower bound can be asked for.
    EXPECT_GE(paints.count, 1) << "no frame once the clock moved";
}

TEST_F(ConcealTiming, RevealEndsUnmasked) {
    // The start point is given in global coordinates. The window's corner lies 100 left of and 50
    // above the card, so this reveal also starts outside the card.
    cards::playShowAnimation(card, cards::ShowAnimation::circularReveal(0.38, 18, 24), QPointF(window.mapToGlobal(QPoint(0, 0))));
    EXPECT_TRUE(cards::isAnimating(card));
    EXPECT_NE(card->graphicsEffect(), nullptr);
    clock.advance(0.38);
    platform::MainThread::drain();
    EXPECT_FALSE(cards::isAnimating(card));
    EXPECT_EQ(card->graphicsEffect(), nullptr);
}

}  // namespace
