/*
 * Drives the docked card controller through show, dismiss, hide and removal in a real window, and
 * checks geometry, stashing, click routing and keyboard focus. Time stands still until a test
 * moves the clock, so a test can look at a card in the middle of its conceal or call finish() to
 * see the settled state. A counter in the page builder tells a reused card from a newly built one.
 * The registry and the any-shown state are shared by all controllers of the process, which is why
 * the controllers live inside the test bodies.
 */
#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"

#include "platform/MainThread.h"
#include "ui/KitTheme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

using Controller = DockedSidebarController;

// A shown window on the test clock; animations finish when the clock moves.
class DockedCards : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setCurrent(&clock);
        window.resize(1200, 700);
        below = new QLabel(QStringLiteral("page"), &window);
        below->setGeometry(window.rect());
        window.show();
    }
    void TearDown() override {
        // Runs what is still pending while the test clock is in place and the window still exists.
        finish();
        platform::Clock::setCurrent(nullptr);
    }
    // Moves the clock past the animations, then drains the work queued on the main thread; the
    // settled state needs both steps.
    void finish() {
        clock.advance(2);
        platform::MainThread::drain();
    }
    // The returned builder keeps the pointer, so the counter must outlive every show that may
    // build a page.
    Controller::ContentBuilder builder(int* calls) {
        return [calls] {
            ++*calls;
            return new QLabel(QStringLiteral("module"));
        };
    }
    QWidget* show(Controller& c, int* calls, std::optional<Controller::Options> options = std::nullopt) {
        return c.show(&window, options, QPointF(10, 10), builder(calls));
    }

    platform::TestClock clock;
    QWidget window;
    QLabel* below = nullptr;
};

// fixedAuto takes its offset from the window's width: 1200 - 240 = 960. For a window of 400 that
// leaves 160, which the minimum lifts to 240, and an offset of 5000 would go negative and ends at
// 240 too. Fixed widths are held between 240 and 12000 without regard to the window.
TEST_F(DockedCards, WidthClampsAndInsets) {
    struct Case {
        const char* what;
        Controller::WidthBehavior behavior;
        int windowWidth;
        int expected;
    } cases[] = {
        {"fixedAuto 240 of 1200", Controller::WidthBehavior::fixedAuto(240), 1200, 960},
        {"fixedAuto 240 of 400: minWidth", Controller::WidthBehavior::fixedAuto(240), 400, 240},
        {"offset wider than the window", Controller::WidthBehavior::fixedAuto(5000), 1200, 240},
        {"fixed 100", Controller::WidthBehavior::fixed(100), 1200, 240},
        {"fixed 20000", Controller::WidthBehavior::fixed(20000), 1200, 12000},
    };
    for (const Case& c : cases) {
        window.resize(c.windowWidth, 700);
        Controller controller;
        Controller::Options o;
        o.widthBehavior = c.behavior;
        int calls = 0;
        QWidget* card = show(controller, &calls, o);
        EXPECT_EQ(card->width(), c.expected) << c.what;
        EXPECT_EQ(card->geometry().top(), 12) << c.what;
        // QRect::bottom() is top + height - 1, hence the extra 1: in a window 700 high the card
        // ends at 687, which leaves 12.
        EXPECT_EQ(window.height() - 1 - card->geometry().bottom(), 12) << c.what;
        EXPECT_EQ(window.width() - 1 - card->geometry().right(), 12) << c.what;
        // Takes the card out of the shared window before the next case resizes it.
        controller.hideAndRemove();
        finish();
    }
    Controller fill;
    Controller::Options o;
    o.widthBehavior = Controller::WidthBehavior::fill();
    window.resize(1200, 700);
    int calls = 0;
    // With fill the card runs from inset to inset, so its left edge shows the inset as well.
    EXPECT_EQ(show(fill, &calls, o)->geometry().left(), 12);
}

TEST_F(DockedCards, StashedCardKeepsItsPageAndRemovedCardBuildsAnew) {
    Controller c;
    int calls = 0;
    QWidget* card = show(c, &calls);
    EXPECT_TRUE(c.isShown());
    EXPECT_TRUE(Controller::anyShown());
    c.dismiss();
    EXPECT_TRUE(c.isShown());  // until the conceal has finished
    finish();
    EXPECT_FALSE(c.isShown());
    EXPECT_TRUE(c.isStashed());
    EXPECT_FALSE(Controller::anyShown());
    EXPECT_FALSE(card->isVisible());
    // The same pointer and an unchanged count together prove that the stash was used; after
    // hideAndRemove the count goes to 2.
    EXPECT_EQ(show(c, &calls), card);
    EXPECT_EQ(calls, 1);
    c.hideAndRemove();
    finish();
    EXPECT_EQ(c.cardView(), nullptr);
    show(c, &calls);
    EXPECT_EQ(calls, 2);
}

TEST_F(DockedCards, ShowWhileHidingReusesTheCardAndCancelsTheStash) {
    Controller c;
    int calls = 0;
    QWidget* card = show(c, &calls);
    finish();
    c.dismiss();
    clock.advance(0.2);  // mid-conceal
    EXPECT_EQ(show(c, &calls), card);
    finish();  // the old conceal's hold and stash never run
    EXPECT_TRUE(c.isShown());
    EXPECT_FALSE(c.isStashed());
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(calls, 1);
    // Showing again must not stack a second overlay on the window.
    EXPECT_EQ(window.findChildren<PassthroughOverlayView*>().size(), 1);
    // A show of a shown card reuses it too.
    EXPECT_EQ(show(c, &calls), card);
    EXPECT_EQ(window.findChildren<PassthroughOverlayView*>().size(), 1);
}

TEST_F(DockedCards, HideAllDuringAHideHidesAgainAndCallsOnHideAgain) {
    Controller a, b;
    int calls = 0, hides = 0;
    a.onHide = [&] { ++hides; };
    show(a, &calls);
    show(b, &calls);
    finish();
    a.dismiss();
    // onHide runs at once, before the clock has moved.
    EXPECT_EQ(hides, 1);
    Controller::hideAll(true);
    // The first card still counts as shown while it conceals, so hideAll reaches it a second time.
    EXPECT_EQ(hides, 2);
    finish();
    EXPECT_TRUE(a.isStashed());
    EXPECT_TRUE(b.isStashed());
    EXPECT_FALSE(Controller::anyShown());
    // A hide of a stashed card replays without onHide and stays stashed.
    a.hide(true);
    finish();
    EXPECT_EQ(hides, 2);
    EXPECT_TRUE(a.isStashed());
}

TEST_F(DockedCards, ReuseKeepsStoredOptionsAndBuildsNoDimView) {
    Controller c;
    c.setBlockBackgroundClicks(true);  // before the first show: the build uses the defaults
    int calls = 0;
    show(c, &calls);
    EXPECT_FALSE(c.options().blockBackgroundClicks);
    Controller::Options o;
    // A top inset of 30 differs from the default 12, so the later check can tell stored options
    // from fresh ones.
    o.insets = QMarginsF(12, 30, 12, 12);
    c.dismiss();
    finish();
    show(c, &calls, o);
    c.dismiss();
    finish();
    show(c, &calls);  // no options: the stored ones stay
    EXPECT_EQ(c.cardView()->geometry().top(), 30);
    Controller::Options dim;
    dim.showDimBackground = true;
    c.dismiss();
    finish();
    show(c, &calls, dim);
    // The card was built without a dim view, and reuse applies the options without adding one.
    EXPECT_EQ(c.dimView(), nullptr);
}

TEST_F(DockedCards, ClicksReachTheCardTheLeftStripAndTheBackgroundAsRuled) {
    Controller c;
    Controller::Options o;
    o.blockBackgroundClicks = true;
    int calls = 0;
    QWidget* card = show(c, &calls, o);
    finish();
    PassthroughOverlayView* overlay = c.container();
    using Hit = PassthroughOverlayView::Hit;
    EXPECT_EQ(overlay->hitTest(QPointF(100, 300)), Hit::passThrough);  // left 200 points
    EXPECT_EQ(overlay->hitTest(QPointF(200, 300)), Hit::passThrough);
    EXPECT_EQ(overlay->hitTest(card->geometry().center()), Hit::card);
    // The card is 960 wide with a right inset of 12, so it starts at 1200 - 12 - 960 = 228; the
    // point is right of that edge but above the card's top at 12.
    EXPECT_EQ(overlay->hitTest(QPointF(230, 5)), Hit::overlay);  // above the card, intercepting
    // Qt's own routing agrees.
    EXPECT_EQ(window.childAt(100, 300), below);
    // childAt returns the deepest widget, which may be the page label inside the card or the card
    // itself.
    EXPECT_TRUE(card->isAncestorOf(window.childAt(card->geometry().center())) ||
                window.childAt(card->geometry().center()) == card);
    EXPECT_EQ(window.childAt(230, 5), overlay);
    // Takes effect on the shown card without a new show and without moving the clock.
    c.setBlockBackgroundClicks(false);
    EXPECT_EQ(overlay->hitTest(QPointF(230, 5)), Hit::passThrough);
    EXPECT_EQ(window.childAt(230, 5), below);
}

TEST_F(DockedCards, WindowResizeFollowsFixedAutoBeyondHalfAPoint) {
    Controller c;
    int calls = 0;
    QWidget* card = show(c, &calls);
    finish();
    EXPECT_EQ(card->width(), 960);
    window.resize(1300, 700);
    QCoreApplication::processEvents();
    // The default offset of 240 is applied again: 1300 - 240 = 1060.
    EXPECT_EQ(card->width(), 1060);
    EXPECT_EQ(c.container()->sidebarHitRect(), QRectF(card->geometry()));
}

TEST_F(DockedCards, DestroyedControllerLeavesTheRegistry) {
    // Compared with the count from before, as the registry is static; constructing a controller
    // registers it even if it is never shown.
    const qsizetype before = Controller::registry().size();
    {
        Controller c;
        EXPECT_EQ(Controller::registry().size(), before + 1);
    }
    EXPECT_EQ(Controller::registry().size(), before);
}

}  // namespace

// A plain TEST, so no fixture window is visible that could be picked as the target.
TEST(ModulePresenters, APageScaledThroughAGraphicsProxyIsNeverTheMainWindow) {
    // Parentless and visible in its scene even when no view shows it.
    QGraphicsScene scene;
    QGraphicsProxyWidget* proxy = scene.addWidget(new QLabel(QStringLiteral("hub")));
    ASSERT_TRUE(proxy->widget()->isVisible());
    EXPECT_EQ(presenterTargetWindow(), nullptr);
    QWidget window;
    window.show();
    EXPECT_EQ(presenterTargetWindow(), &window);
}

// The keyboard with a card shown: Tab passes over what the card hides and
// keeps to what is in sight; closing the card gives the focus back to the
// control that opened it, also one greyed while the card showed (the
// shortcut bar's), with its ring when the keyboard had it there.
TEST_F(DockedCards, TabSkipsWhatTheCardHidesAndTheOpenerGetsTheFocusBack) {
    below->hide();
    auto* opener = new QPushButton(QStringLiteral("Downloads"), &window);
    opener->setGeometry(10, 600, 120, 30);  // in the strip the card leaves free
    auto* under = new QPushButton(QStringLiteral("Unter der Karte"), &window);
    under->setGeometry(600, 300, 160, 30);
    opener->show();
    under->show();
    // The opener is the connection's context object, so the connection to the shared state ends
    // when the button is destroyed.
    QObject::connect(&DockedSidebarOverlayState::shared(), &DockedSidebarOverlayState::anyShownChanged, opener,
                     [opener](bool shown) { opener->setEnabled(!shown); });
    QApplication::setActiveWindow(&window);
    under->setFocus(Qt::MouseFocusReason);
    // The focus reaches the opener by keyboard, which the ring check at the end depends on.
    QTest::keyClick(under, Qt::Key_Backtab);
    ASSERT_TRUE(opener->hasFocus());

    Controller c;
    // The page needs buttons here, as the label from builder() would give Tab nowhere to stop.
    c.show(&window, std::nullopt, QPointF(10, 10), [] {
        auto* page = new QWidget;
        auto* row = new QHBoxLayout(page);
        row->addWidget(new QPushButton(QStringLiteral("Zurück")));
        row->addWidget(new QPushButton(QStringLiteral("Löschen")));
        return page;
    });
    finish();
    ASSERT_TRUE(c.cardView()->isAncestorOf(QApplication::focusWidget()));
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        // Six presses are more than the page has buttons, so the focus has to wrap around in both
        // directions.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            platform::MainThread::drain();
            QApplication::processEvents();
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            EXPECT_NE(focus, under) << i;
            EXPECT_TRUE(c.cardView()->isAncestorOf(focus)) << focus->metaObject()->className();
        }
    }

    // What lies over the card, as a sheet of the window does, is in sight.
    auto* over = new QPushButton(QStringLiteral("Über der Karte"), &window);
    over->setGeometry(600, 400, 160, 30);
    over->show();
    over->raise();
    over->setFocus(Qt::TabFocusReason);
    platform::MainThread::drain();
    QApplication::processEvents();
    EXPECT_TRUE(over->hasFocus());
    delete over;
    // Puts the focus back inside the card, so that closing it is what moves the focus to the
    // opener.
    c.cardView()->findChild<QPushButton*>()->setFocus(Qt::TabFocusReason);

    c.dismiss();
    finish();
    QApplication::processEvents();
    EXPECT_TRUE(opener->isEnabled());
    // Qt gives no focus to a disabled widget, so the opener has to be enabled again before the
    // focus is handed back.
    EXPECT_TRUE(opener->hasFocus());
    EXPECT_TRUE(ui::showsFocusRing(opener));

    // An opener gone from sight keeps nothing: the focus stays where it went.
    c.show(&window, std::nullopt, QPointF(10, 10), {});
    finish();
    opener->hide();
    c.dismiss();
    finish();
    EXPECT_FALSE(opener->hasFocus());
}
