/*
 * Drives a real GenericPanelController and its KeyPanel through present, close and teardown, and
 * checks the window state after each step. The fixture supplies the screen, the pointer position,
 * the stored defaults and a test clock. Animation time passes through settle, which advances the
 * clock, runs what is due and carries out deferred deletions, so its position between two checks
 * matters. Screen rectangles have y growing upwards, while local widget and mouse positions use
 * Qt's downward y. Tests that are not about animation turn it off, so that showing and closing
 * take effect at once.
 */
#include "tests/app/panels/PanelFixture.h"

#include "pages/RevealAnimation.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

namespace {

using namespace panels;
using panels::test::PanelTest;

using PanelController = PanelTest;

// Takes the fields by value and overwrites both animations, so a test can still pass other options
// by name. With no close animation, the teardown happens inside close itself and can be checked
// without moving the clock.
PanelOptions noAnimations(PanelOptionFields f = {}) {
    f.showAnimation = PanelAnimation::none();
    f.closeAnimation = PanelAnimation::none();
    return PanelOptions(f);
}

TEST_F(PanelController, PresentBuildsAFloatingFramelessPanelCentredOnItsParent) {
    GenericPanelController c(QStringLiteral("inspector"), 12, true);
    // The label starts without a parent. The later check on label->window() shows that present has
    // put it inside the panel, which then deletes it along with its other children.
    QLabel* label = content();
    KeyPanel* panel = c.present(label, &parent, PanelOptions(), Point{400, 300});
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel->windowType(), Qt::Tool);
    EXPECT_EQ(panel->level(), KeyPanel::Level::floating);
    EXPECT_FALSE(panel->ignoresMouseEvents());
    EXPECT_TRUE(panel->isMovableByWindowBackground());
    // Centring is worked out on the parent's frame (100, 100, 1200, 800): x = 100 + (1200 - 900) /
    // 2 = 250 and y = 100 + (800 - 600) / 2 = 200.
    EXPECT_EQ(panel->frame(), (Rect{250, 200, 900, 600}));
    EXPECT_EQ(panel->minimumSize(), QSize(760, 520));
    EXPECT_EQ(panel->parentWindow(), nullptr);  // not attached without attachAsChild
    EXPECT_FALSE(c.hasMainObserver());
    EXPECT_TRUE(c.hasKeyMonitor());
    EXPECT_FALSE(c.isFirstShow());
    EXPECT_EQ(c.openFromScreenPoint(), (Point{400, 300}));
    EXPECT_EQ(label->window(), panel);
    ASSERT_NE(c.materialView(), nullptr);
    EXPECT_EQ(c.materialView()->cornerRadius(), 12);
    EXPECT_NE(c.materialView()->findChild<BlankDragOverlay*>(), nullptr);
    EXPECT_EQ(c.materialView()->findChild<ResizeCursorOverlay*>(), nullptr);
    EXPECT_EQ(c.materialView()->findChild<DragHandleView*>(), nullptr);

    // The circular reveal: the window fades in over 90 % of 0.48 s while the
    // circle grows over the material.
    EXPECT_EQ(panel->windowOpacity(), 0);
    EXPECT_TRUE(cards::isAnimating(c.materialView()));
    // The fade lasts 0.9 * 0.48 = 0.432 s. After 0.2 s the opacity is part way, the next 0.232 s
    // reach the end of the fade while the circle still grows, and another 0.05 s pass the full
    // 0.48 s.
    settle(0.2);
    EXPECT_GT(panel->windowOpacity(), 0.2);
    EXPECT_LT(panel->windowOpacity(), 1);
    settle(0.232);
    EXPECT_EQ(panel->windowOpacity(), 1);
    EXPECT_TRUE(cards::isAnimating(c.materialView()));
    settle(0.05);
    EXPECT_FALSE(cards::isAnimating(c.materialView()));
    EXPECT_FALSE(c.hasRevealMask());
    EXPECT_TRUE(panel->isActiveWindow());
}

TEST_F(PanelController, ViewsFollowTheOptions) {
    // The last constructor argument is false here, which gives a plain window type instead of
    // Qt::Tool.
    GenericPanelController c(QStringLiteral("views"), 20, false);
    PanelOptions o = noAnimations({.useResizeOverlay = true, .dragBarHeight = 28, .dragOnEmptySpace = false});
    KeyPanel* panel = c.present(content(), &parent, o, std::nullopt);
    EXPECT_EQ(panel->windowType(), Qt::Window);  // no utility style
    EXPECT_EQ(panel->windowOpacity(), 1);
    // No point was passed to present, so the pointer's position (700, 400) is used as the opening
    // point.
    EXPECT_EQ(c.openFromScreenPoint(), windows.mouse);
    // Posted events, such as layout requests, run before the geometry of the child views is read.
    QApplication::processEvents();
    auto* handle = c.materialView()->findChild<DragHandleView*>();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->height(), 28);
    // The hosted content starts directly below the 28-point drag bar, so the two do not overlap.
    EXPECT_EQ(c.hosting()->geometry().top(), 28);
    EXPECT_EQ(c.materialView()->findChild<BlankDragOverlay*>(), nullptr);
    auto* cursors = c.materialView()->findChild<ResizeCursorOverlay*>();
    ASSERT_NE(cursors, nullptr);
    EXPECT_EQ(cursors->geometry(), c.materialView()->rect());
    // The panel's own resize strips have to be as wide as the strips in which the overlay shows
    // resize cursors. Otherwise the cursor would promise a resize where a press does not start
    // one.
    EXPECT_EQ(panel->resizeEdge(), ResizeCursorOverlay::edge);

    // Both overlays: the resize cursors lie above the drag overlay, both
    // above the hosted content.
    GenericPanelController both(QStringLiteral("both"), 12, true);
    both.present(content(), &parent, noAnimations({.useResizeOverlay = true}), std::nullopt);
    // Qt keeps child widgets in stacking order, the last one on top, so comparing indexes compares
    // layers. A null pointer gives index -1, so a missing overlay fails one of these comparisons
    // too.
    const QObjectList order = both.materialView()->children();
    auto index = [&](QObject* o) { return order.indexOf(o); };
    EXPECT_LT(index(both.hosting()), index(both.materialView()->findChild<BlankDragOverlay*>()));
    EXPECT_LT(index(both.materialView()->findChild<BlankDragOverlay*>()),
              index(both.materialView()->findChild<ResizeCursorOverlay*>()));
}

TEST_F(PanelController, RememberedSizeOnFirstShow) {
    // Each case stores a value before the first present and names the frame size that must come
    // out of it. A usable size is raised to the minimum of 760 x 520 and fitted to the visible
    // screen of 1440 x 875. An unusable one is ignored as a whole: a width of 1000 does not
    // survive a height of 0.
    struct Case {
        const char* what;
        QVariant stored;
        QSizeF expected;
    } cases[] = {
        {"below the minimum", QVariantMap{{"w", 500.0}, {"h", 400.0}}, {760, 520}},
        {"zero height: the initial size", QVariantMap{{"w", 1000.0}, {"h", 0.0}}, {900, 600}},
        {"infinite: the initial size",
         QVariantMap{{"w", std::numeric_limits<double>::infinity()}, {"h", 700.0}}, {900, 600}},
        {"huge: fitted to the visible screen", QVariantMap{{"w", 1e300}, {"h", 1e12}}, {1440, 875}},
        {"remembered", QVariantMap{{"w", 1000.0}, {"h", 700.0}}, {1000, 700}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own id, because closing writes the size back under the id and would
        // otherwise feed the next case.
        const QString id = QStringLiteral("sized%1").arg(n++);
        defaults.set(GenericPanelController::sizeKey(id), c.stored);
        GenericPanelController controller(id, 12, true);
        KeyPanel* panel = controller.present(content(), &parent, noAnimations(), std::nullopt);
        EXPECT_EQ(panel->frame().size(), c.expected) << c.what;
        controller.close();
        // Closing saves the size the panel really had, not the value it was read from. In the
        // first case the stored 500 x 400 becomes 760 x 520.
        EXPECT_EQ(stored(id), (QVariant(QVariantMap{{"w", c.expected.width()}, {"h", c.expected.height()}})))
            << c.what;
    }
}

TEST_F(PanelController, ShownPanelKeepsItsWindowAndTheSizeTheUserLeft) {
    GenericPanelController c(QStringLiteral("again"), 12, true);
    KeyPanel* panel = c.present(content(QStringLiteral("first")), &parent, noAnimations(), std::nullopt);
    // Stands in for the user: the panel is resized and moved directly, without telling the
    // controller. The second present has to read the size from the window itself and drop the
    // changed position.
    panel->resize(1000, 650);
    panel->move(panel->pos() + QPoint(-120, 40));
    QLabel* second = content(QStringLiteral("second"));
    EXPECT_EQ(c.present(second, &parent, noAnimations(), std::nullopt), panel);
    // Deferred deletions run here, before the labels are counted, and the panel gets its final
    // position. Centring the kept size gives x = 100 + (1200 - 1000) / 2 = 200 and y = 100 + (800
    // - 650) / 2 = 175.
    settle();
    EXPECT_EQ(panel->frame(), (Rect{200, 175, 1000, 650}));  // re-centred, size kept
    const auto labels = c.hosting()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front(), second);
}

TEST_F(PanelController, TeardownSavesTheSizeOrdersOutAndDeletesThePanelOnce) {
    GenericPanelController c(QStringLiteral("gone"), 12, true);
    // A QPointer turns null when its object is deleted, so the test can tell a hidden panel from a
    // deleted one without touching freed memory.
    QPointer<KeyPanel> panel = c.present(content(), &parent, noAnimations(), std::nullopt);
    int destroyed = 0, tornDown = 0;
    QObject::connect(panel, &QObject::destroyed, [&] { ++destroyed; });
    QObject::connect(&c, &GenericPanelController::tornDown, [&] { ++tornDown; });
    c.close();  // `none`: torn down in the same turn
    EXPECT_EQ(c.panel(), nullptr);
    ASSERT_TRUE(panel);  // deleted later, not now
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(c.isFirstShow());
    EXPECT_EQ(c.openFromScreenPoint(), std::nullopt);
    EXPECT_FALSE(c.hasKeyMonitor());
    EXPECT_EQ(stored(QStringLiteral("gone")), (QVariant(QVariantMap{{"w", 900.0}, {"h", 600.0}})));
    // A call with no panel must do nothing: tornDown is still 1 after the settle below, and the
    // panel is deleted a single time.
    c.teardown();  // nothing left to tear down
    settle();
    EXPECT_FALSE(panel);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(tornDown, 1);

    // The window system closes the window: the same teardown, from inside
    // the close event.
    QPointer<KeyPanel> next = c.present(content(), &parent, noAnimations(), std::nullopt);
    // The new size is above the minimum of 760 x 520, so it is kept as given and differs from the
    // 900 x 600 saved by the first teardown. The stored value therefore shows that this close
    // saved again.
    next->resize(800, 560);
    // close returns true only if the close event was accepted. The controller must have let go of
    // the panel by the time the call returns, while the deletion itself waits for the settle
    // below.
    EXPECT_TRUE(next->close());
    EXPECT_EQ(c.panel(), nullptr);
    EXPECT_EQ(stored(QStringLiteral("gone")), (QVariant(QVariantMap{{"w", 800.0}, {"h", 560.0}})));
    settle();
    EXPECT_FALSE(next);
    EXPECT_EQ(tornDown, 2);
}

TEST_F(PanelController, CircularCloseHandsTheFocusBackThenTearsDown) {
    GenericPanelController c(QStringLiteral("circle"), 12, true);
    KeyPanel* panel = c.present(content(), &parent, PanelOptions({.attachAsChild = true}), Point{300, 300});
    // Lets the reveal finish first, so that the opacity checked after close comes from the close
    // animation and not from an interrupted reveal.
    settle(1);
    ASSERT_EQ(panel->parentWindow(), &parent);
    EXPECT_EQ(panel->windowHandle()->transientParent(), parent.windowHandle());
    EXPECT_TRUE(panel->isActiveWindow());

    // The close is animated, so the panel stays alive for a while. In the same turn it must
    // already stop taking mouse events and drop to the normal level, so that it does not stand in
    // the way while it disappears.
    c.close();
    EXPECT_TRUE(c.isClosing());
    EXPECT_TRUE(panel->ignoresMouseEvents());
    EXPECT_EQ(panel->level(), KeyPanel::Level::normal);
    settle(0.1);  // the hand-back has run: detached, the parent is active
    EXPECT_EQ(panel->parentWindow(), nullptr);
    EXPECT_EQ(panel->windowHandle()->transientParent(), nullptr);
    EXPECT_TRUE(parent.isActiveWindow());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_LT(panel->windowOpacity(), 1);
    // The close ends within 0.3 s in all. The panel may be deleted in this step, so the raw
    // pointer is not used afterwards and only the controller is asked.
    settle(0.2);
    EXPECT_EQ(c.panel(), nullptr);
    EXPECT_FALSE(c.isClosing());
}

TEST_F(PanelController, EscapeClosesOnlyItsOwnPanel) {
    QWidget other;
    other.setGeometry(50, 50, 200, 200);
    other.show();
    // Escape counts when the panel or the parent it is attached to is active. Another key, a
    // cleared escToClose or an unrelated active window must leave the panel open.
    struct Case {
        const char* what;
        bool escToClose;
        int key;
        QWidget* active;  // nullptr: the panel
        bool attach;      // a child panel would follow the other window
        bool closes;
    } cases[] = {
        {"Escape in the panel", true, Qt::Key_Escape, nullptr, true, true},
        {"Escape in the parent", true, Qt::Key_Escape, &parent, true, true},
        {"escToClose off", false, Qt::Key_Escape, nullptr, true, false},
        {"another key", true, Qt::Key_Return, nullptr, true, false},
        {"another window active", true, Qt::Key_Escape, &other, false, false},
    };
    for (const Case& k : cases) {
        GenericPanelController c(QStringLiteral("esc"), 12, true);
        PanelOptions o = noAnimations();
        o.attachAsChild = k.attach;
        o.escToClose = k.escToClose;
        KeyPanel* panel = c.present(content(), &parent, o, Point{10, 10});
        settle();
        // Activation decides where the key goes, so it comes after present and settle, which can
        // activate the panel themselves.
        activate(k.active ? k.active : panel);
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier);
        // The key goes to the focus widget, or to the active window if nothing has focus, much as
        // a real key press would. Sending it through the application also lets event filters see
        // it first.
        const bool delivered = QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget()
                                                                                   : QApplication::activeWindow(),
                                                       &press);
        // Without a close animation, the panel is gone as soon as the event has been handled, so
        // no time has to pass before this check.
        EXPECT_EQ(c.panel() == nullptr, k.closes) << k.what;
        if (k.closes)
            EXPECT_TRUE(delivered && press.isAccepted()) << k.what;  // swallowed
        settle(1);
    }
}

// Closing with Escape and opening again before the close animation has ended
// keeps the panel on screen as a shown panel.
TEST_F(PanelController, OpenedAgainWhileClosing) {
    // The two delays put the reopening on either side of the focus hand-back: at 0 s it is still
    // waiting and must not take effect later, at 0.05 s it has detached the panel and must be
    // undone.
    for (double later : {0.0, 0.05}) {
        GenericPanelController c(QStringLiteral("reopen"), 12, true);
        const PanelOptions o({.attachAsChild = true});
        KeyPanel* panel = c.present(content(), &parent, o, Point{300, 300});
        settle(1);
        panel->resize(1000, 640);
        // The final close of the previous round can have stored a size under the same id. Removing
        // it here means that a size found further down could come only from the interrupted close.
        defaults.remove(GenericPanelController::sizeKey(QStringLiteral("reopen")));
        // Read before Escape is sent, so the later comparison holds whether the close, the new
        // present or both raise the counter.
        const quint64 before = c.generation();

        activate(panel);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(panel, &esc);
        ASSERT_TRUE(c.isClosing()) << later;
        if (later > 0)
            settle(later);  // the focus hand-back has run by now
        EXPECT_EQ(c.present(content(), &parent, o, Point{300, 300}), panel) << later;
        EXPECT_GT(c.generation(), before);
        EXPECT_FALSE(c.isClosing());
        EXPECT_FALSE(panel->ignoresMouseEvents()) << later;
        EXPECT_EQ(panel->level(), KeyPanel::Level::floating) << later;
        EXPECT_EQ(panel->parentWindow(), &parent) << later;

        settle(2);  // every step of the old close is due by now
        EXPECT_EQ(c.panel(), panel) << later;
        EXPECT_TRUE(panel->isVisible()) << later;
        EXPECT_FALSE(panel->ignoresMouseEvents()) << later;
        EXPECT_EQ(panel->level(), KeyPanel::Level::floating) << later;
        EXPECT_EQ(panel->windowOpacity(), 1) << later;
        EXPECT_EQ(panel->parentWindow(), &parent) << later;
        EXPECT_FALSE(cards::isAnimating(c.materialView())) << later;
        EXPECT_FALSE(c.isFirstShow());
        EXPECT_EQ(panel->frame().size(), QSizeF(1000, 640)) << later;
        EXPECT_FALSE(stored(QStringLiteral("reopen")).isValid()) << later;  // no size saved
        // The interrupted close must not leave the controller stuck: an ordinary close afterwards
        // still runs to its end and tears the panel down.
        c.close();
        settle(1);
        EXPECT_EQ(c.panel(), nullptr);
    }
}

TEST_F(PanelController, FollowsTheMainWindow) {
    GenericPanelController c(QStringLiteral("child"), 12, true);
    KeyPanel* panel = c.present(content(), &parent, noAnimations({.attachAsChild = true}), std::nullopt);
    settle();
    EXPECT_TRUE(c.hasMainObserver());
    QWidget document;
    document.setGeometry(300, 300, 400, 300);
    document.show();
    // Activating another window makes it the main window, and the attached panel has to move over
    // to it, both in parentWindow and in the transient parent that the window system sees.
    activate(&document);
    EXPECT_EQ(windows.mainWindow(), &document);
    EXPECT_EQ(panel->parentWindow(), &document);
    EXPECT_EQ(panel->windowHandle()->transientParent(), document.windowHandle());
    EXPECT_TRUE(panel->isVisible());  // moved to the new window without being hidden

    // The panel must not follow itself: taking the new main window as parent here would attach it
    // to itself.
    activate(panel);  // the panel itself becomes main: it stays where it is
    EXPECT_EQ(windows.mainWindow(), panel);
    EXPECT_EQ(panel->parentWindow(), &document);

    // A present without attachAsChild stops following; the attachment stays.
    c.present(content(), &parent, noAnimations(), std::nullopt);
    EXPECT_FALSE(c.hasMainObserver());
    activate(&parent);
    EXPECT_EQ(panel->parentWindow(), &document);
}

TEST_F(PanelController, SnapsWhenAMoveHasEnded) {
    GenericPanelController c(QStringLiteral("snap"), 12, true);
    KeyPanel* panel = c.present(content(), &parent, noAnimations({.attachAsChild = true}), std::nullopt);
    settle(1);
    ASSERT_EQ(panel->frame(), (Rect{250, 200, 900, 600}));

    // Moved by the window system to 6 points from the parent's left edge:
    // nothing happens until the window has rested.
    panel->setFrame({106, 200, 900, 600});
    // The clock first stops half way through the waiting time, where the frame must still be at x
    // = 106, 6 points from the parent's edge at 100. The second wait brings the total to one and a
    // half times the limit, and the panel snaps to 100.
    settle(GenericPanelController::moveSettleSeconds / 2);
    EXPECT_EQ(panel->frame().x, 106);
    settle(GenericPanelController::moveSettleSeconds);
    EXPECT_EQ(panel->frame(), (Rect{100, 200, 900, 600}));
    EXPECT_EQ(clock.pendingCount(), 0);  // the snap's own move does not snap again

    // Dragged with the mouse: it snaps when the button is released.
    auto* overlay = c.materialView()->findChild<BlankDragOverlay*>();
    // On a panel 900 wide, the default protection covers 150 points at the left and 400 at the
    // right of the top strip. That leaves x from 150 to 500 free for dragging, so a press at 400
    // takes hold.
    const QPoint at(400, 20);  // the top strip between the protected corners
    const QPoint globalAt = overlay->mapToGlobal(at);
    // The global position is counted from where the press took place. Calling mapToGlobal for each
    // event would add the panel's own movement, because the overlay travels with the panel.
    auto send = [&](QEvent::Type type, QPoint to) {
        QMouseEvent e(type, to, globalAt + (to - at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(overlay, &e);
    };
    send(QEvent::MouseButtonPress, at);
    send(QEvent::MouseMove, at + QPoint(200, 0));
    // Offsets count from the press, so the earlier 200 is replaced and not added to: x = 100 + 295
    // = 395. Qt's -3 points up and therefore raises y from 200 to 203. The right edge lies at
    // 1295, within reach of the parent's 1300.
    send(QEvent::MouseMove, at + QPoint(295, -3));  // right edge 5 points inside the parent's
    EXPECT_EQ(panel->frame(), (Rect{395, 203, 900, 600}));
    send(QEvent::MouseButtonRelease, at + QPoint(295, -3));
    EXPECT_EQ(panel->frame(), (Rect{400, 203, 900, 600}));

    // Without a parent, the edges of the screen the panel is on.
    panel->setParentWindow(nullptr);
    // The left edge is 4 points from the screen's edge, and the top edge, at 270 + 600 = 870, is 5
    // points below the visible frame's 875. Both axes snap in one move.
    panel->setFrame({4, 270, 900, 600});
    settle(1);
    EXPECT_EQ(panel->frame(), (Rect{0, 275, 900, 600}));  // the dock's 25 points stay free
}

TEST_F(PanelController, NoSnappingWhenBothFlagsAreOff) {
    GenericPanelController c(QStringLiteral("free"), 12, true);
    KeyPanel* panel = c.present(content(), &parent,
                                noAnimations({.attachAsChild = true, .snapToParentEdges = false,
                                              .snapToScreenEdges = false}),
                                std::nullopt);
    settle(1);
    // The left edge is only 3 points from the parent's, well within snapping distance, and the
    // wait is long enough for a snap to have happened.
    panel->setFrame({103, 203, 900, 600});
    settle(1);
    EXPECT_EQ(panel->frame(), (Rect{103, 203, 900, 600}));
}

TEST_F(PanelController, ResizesFromItsEdgeStrips) {
    GenericPanelController c(QStringLiteral("edges"), 12, true);
    KeyPanel* panel = c.present(content(), &parent, noAnimations(), std::nullopt);
    settle();
    // Events go to the native window and not to a widget, so they take the same route through Qt
    // as real mouse input.
    QWindow* w = panel->windowHandle();
    const QSize before = panel->size();
    // The press is 2 points inside the right edge and the pointer moves 50 points to the right, so
    // the width grows from 900 to 950.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(before.width() - 2, 300));
    EXPECT_TRUE(panel->isFollowingMouse());
    QTest::mouseMove(w, QPoint(before.width() + 48, 300));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(before.width() + 48, 300));
    EXPECT_EQ(panel->size(), before + QSize(50, 0));
    // Not below the minimum size, from the left edge.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(1, 300));
    // Moving the left edge by 599 points would leave 950 - 599 = 351, which is below the minimum,
    // so the width stops at 760.
    QTest::mouseMove(w, QPoint(600, 300));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(600, 300));
    EXPECT_EQ(panel->width(), 760);
    EXPECT_EQ(panel->resizeEdgesAt(QPointF(400, 2)), Qt::Edges(Qt::TopEdge));
    EXPECT_EQ(panel->resizeEdgesAt(QPointF(400, 300)), Qt::Edges());

    // A panel that ignores the mouse does not resize.
    panel->setIgnoresMouseEvents(true);
    // The same right-edge gesture as above, which would widen the panel by 50 if it still took
    // mouse events.
    const QSize now = panel->size();
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(now.width() - 2, 300));
    QTest::mouseMove(w, QPoint(now.width() + 48, 300));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(now.width() + 48, 300));
    EXPECT_EQ(panel->size(), now);
}

TEST_F(PanelController, FadeAndScaleAndTheMaskLeftAfterAReveal) {
    GenericPanelController c(QStringLiteral("scale"), 12, true);
    // Both animations last 0.3 s, so 0.31 s are enough to see either one finished, and 0.15 s land
    // in the middle of the closing fade.
    PanelOptions o({.showAnimation = PanelAnimation::fadeAndScale(1.5, 0.3),
                    .closeAnimation = PanelAnimation::fadeAndScale(0.5, 0.3)});
    KeyPanel* panel = c.present(content(), &parent, o, Point{250, 200});
    EXPECT_EQ(panel->windowOpacity(), 1);  // opaque from the first frame
    EXPECT_TRUE(cards::isAnimating(c.materialView()));
    settle(0.31);
    EXPECT_FALSE(cards::isAnimating(c.materialView()));
    c.close();
    settle(0.15);
    EXPECT_GT(panel->windowOpacity(), 0);
    EXPECT_LT(panel->windowOpacity(), 1);
    EXPECT_TRUE(cards::isAnimating(c.materialView()));
    settle(0.16);
    EXPECT_EQ(c.panel(), nullptr);

    GenericPanelController m(QStringLiteral("mask"), 12, true);
    // Normally the mask is removed when the reveal ends. With this option off it outlives the
    // reveal, and the close has to clear it.
    m.present(content(), &parent, PanelOptions({.clearMaskAfterReveal = false}), std::nullopt);
    settle(1);
    EXPECT_TRUE(m.hasRevealMask());
    m.close();
    settle(1);
    EXPECT_FALSE(m.hasRevealMask());
    EXPECT_EQ(m.panel(), nullptr);
}

TEST_F(PanelController, SheetHost) {
    GenericPanelController c(QStringLiteral("host"), 12, true);
    EXPECT_EQ(c.sheetHost(), &parent);  // no panel: the active window
    KeyPanel* panel = c.present(content(), &parent, noAnimations(), std::nullopt);
    EXPECT_EQ(c.sheetHost(), panel);
    // A panel attached to a window passes sheets on to that window. While it stood alone, it was
    // the host itself.
    panel->setParentWindow(&parent);
    EXPECT_EQ(c.sheetHost(), &parent);
}

}  // namespace
