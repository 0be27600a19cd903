// The bulk-select control and the kit's popover.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "platform/MainThread.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/BulkSelectMenu.h"
#include "ui/Popover.h"
#include "ui/ScreenFit.h"

using VS = SelectMenuCheckbox::VisualState;
using Edge = ui::Popover::ArrowEdge;

namespace {

// Each of the three overloads is checked at its edges: an empty whole, a selection that reaches
// outside the whole, and counts below zero or above the total.
TEST(SelectMenuCheckbox, VisualStateFromFlagsSetsAndCounts) {
    struct FlagCase {
        std::vector<bool> flags;
        VS expected;
    };
    // An empty list must give none. A bare "are they all true" check would hold for it and show a
    // full tick over nothing.
    const FlagCase flags[] = {{{}, VS::none},
                              {{false, false, false, false, false}, VS::none},
                              {{true, false, true, false, true}, VS::partial},
                              {{true, true, true, true, true}, VS::all}};
    for (const auto& c : flags)
        EXPECT_EQ(SelectMenuCheckbox::visualState(c.flags), c.expected);

    const QSet<int> all{1, 2, 3};
    // The selection comes first, the whole second. Every set contains the empty set, so an empty
    // whole has to be ruled out before asking whether the selection covers it.
    EXPECT_EQ(SelectMenuCheckbox::visualState(QSet<int>{1, 2, 3}, QSet<int>{}), VS::none);
    EXPECT_EQ(SelectMenuCheckbox::visualState(QSet<int>{7, 8}, all), VS::none);  // strangers ignored
    // What counts is the overlap with the whole, not the size of the selection: {1, 9} shares one
    // id of three and is partial, {1, 2, 3, 9} shares all three and is all, though it has four
    // ids.
    EXPECT_EQ(SelectMenuCheckbox::visualState(QSet<int>{1, 9}, all), VS::partial);
    EXPECT_EQ(SelectMenuCheckbox::visualState(QSet<int>{1, 2, 3, 9}, all), VS::all);

    // The total comes first, the selected count second. With 0 of 0 the selected count already
    // reaches the total, so the test for zero has to win over the test for all.
    EXPECT_EQ(SelectMenuCheckbox::visualState(qint64(0), qint64(0)), VS::none);
    EXPECT_EQ(SelectMenuCheckbox::visualState(qint64(5), qint64(-1)), VS::none);
    EXPECT_EQ(SelectMenuCheckbox::visualState(qint64(-2), qint64(3)), VS::none);
    EXPECT_EQ(SelectMenuCheckbox::visualState(qint64(5), qint64(3)), VS::partial);
    // A count above the total, 7 of 5, still reads as all.
    EXPECT_EQ(SelectMenuCheckbox::visualState(qint64(5), qint64(7)), VS::all);
}

TEST(SelectMenuCheckbox, StandardEntriesInOrder) {
    std::vector<BulkSelectMode> got;
    const auto items = SelectMenuCheckbox::bulkSelectItems([&](BulkSelectMode m) { got.push_back(m); });
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].title, QStringLiteral("Smart Select"));
    EXPECT_EQ(items[1].title, QStringLiteral("Select All"));
    EXPECT_EQ(items[2].title, QStringLiteral("Deselect All"));
    EXPECT_NE(items[0].id, items[1].id);
    // Running the actions in list order makes got prove two things at once: each entry passes on
    // its own mode, and the entries stand in the order smart, all, none.
    for (const auto& i : items)
        i.action();
    EXPECT_EQ(got, (std::vector<BulkSelectMode>{BulkSelectMode::smart, BulkSelectMode::all, BulkSelectMode::none}));
    EXPECT_EQ(SelectMenuCheckbox::displayText(VS::partial), QStringLiteral("Manual"));
}

TEST(SelectMenuCheckbox, ChoosingCloses1stThenActsOnceLater) {
    QWidget window;
    int calls = 0;
    bool closedWhenActing = false;
    // Declared before it is built because the entry's action captures the variable by reference;
    // the action reads it when it runs, by which time the pointer is set.
    SelectMenuCheckbox* control = nullptr;
    control = new SelectMenuCheckbox(QStringLiteral("Files"), VS::none,
                                     {SelectMenuCheckbox::Item(QStringLiteral("Select All"), [&] {
                                         ++calls;
                                         closedWhenActing = !control->isOpen();
                                     })},
                                     Qt::AlignLeading, 8, 10, 6, &window);
    window.show();
    EXPECT_EQ(control->sizeHint().width(), 160);
    EXPECT_EQ(control->accessibleName(), QStringLiteral("Files"));
    control->click();
    ASSERT_TRUE(control->isOpen());
    EXPECT_EQ(control->popover()->arrowEdge(), Edge::Bottom);
    auto rows = control->popover()->findChildren<ui::MenuRowButton*>();
    ASSERT_EQ(rows.size(), 1);
    rows[0]->click();
    EXPECT_FALSE(control->isOpen());  // told to close at once
    EXPECT_EQ(calls, 0);              // the action waits for a later turn
    // The click has closed the menu but left the action pending. Draining the main-thread queue
    // and then Qt's events gives it its turn, and the count of 1 shows that it did not run twice.
    platform::MainThread::drain();
    QApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(closedWhenActing);

    // The state text follows the owner, also while open.
    control->click();
    // Setting the state of an open control must not close it, or the click that follows would open
    // the menu again and the last check would fail.
    control->setState(VS::all);
    EXPECT_EQ(control->state(), VS::all);
    control->click();  // a second click closes it
    EXPECT_FALSE(control->isOpen());
}

TEST(SelectMenuCheckbox, EmptyMenuOpensWithNoRows) {
    QWidget window;
    auto* control = new SelectMenuCheckbox(QStringLiteral("x"), VS::none, QList<SelectMenuCheckbox::Item>{},
                                           Qt::AlignLeading, 8, 10, 6, &window);
    window.show();
    control->click();
    ASSERT_TRUE(control->isOpen());
    EXPECT_TRUE(control->popover()->findChildren<ui::MenuRowButton*>().isEmpty());
    control->setOpen(false);
}

TEST(Popover, ArrowEdgeDefaultsToTopAndPlacesAccordingly) {
    // None means no preference and turns into Top; an edge that was asked for is kept.
    EXPECT_EQ(ui::Popover::resolvedEdge(Edge::None), Edge::Top);
    EXPECT_EQ(ui::Popover::resolvedEdge(Edge::Trailing), Edge::Trailing);

    QWidget window;
    window.setGeometry(100, 200, 400, 200);
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(150, 80, 60, 24);
    window.show();
    // A popover is placed in screen coordinates, so the anchor's rectangle is mapped to them
    // before the two are compared.
    const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());

    ui::Popover above(new QLabel(QStringLiteral("tip")), Edge::None, &window);
    above.showFor(anchor);
    EXPECT_EQ(above.placedEdge(), Edge::Top);
    // Centres are compared rather than edges, since the popover's own rectangle includes its
    // shadow and may reach a little over the anchor.
    EXPECT_LT(above.geometry().center().y(), a.top());

    ui::Popover below(new QLabel(QStringLiteral("tip")), Edge::Bottom, &window);
    below.showFor(anchor);
    EXPECT_EQ(below.placedEdge(), Edge::Bottom);
    EXPECT_GT(below.geometry().center().y(), a.bottom());

    ui::Popover right(new QLabel(QStringLiteral("tip")), Edge::Trailing, &window);
    right.showFor(anchor);
    EXPECT_GT(right.geometry().center().x(), a.right());
}

TEST(Popover, ABubbleTallerThanEitherSideIsCutToTheRoomierSideAndStaysOnScreen) {
    // Content that would like to be taller than the screen and can shrink (a list in a scroll area).
    class Tall final : public QWidget {
    public:
        // The wide gap between the wanted height of 5000 and the minimum of 80 is what lets the
        // popover cut this content instead of having to scroll it.
        QSize sizeHint() const override { return {300, 5000}; }
        QSize minimumSizeHint() const override { return {300, 80}; }
    };
    QWidget window;
    window.show();
    const QRect avail = window.screen()->availableGeometry();
    window.setGeometry(avail.left(), avail.top(), avail.width(), avail.height());
    auto* anchor = new QWidget(&window);
    // Two thirds down leaves clearly more room above. In a window 900 high the anchor starts at
    // 600, with 600 above it and 276 below, so the requested bottom edge has to give way.
    anchor->setGeometry(100, window.height() * 2 / 3, 60, 24);
    const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());

    ui::Popover popover(new Tall, Edge::Bottom, &window);
    popover.showFor(anchor);
    EXPECT_EQ(popover.placedEdge(), Edge::Top);  // more room above
    // The outer pixels of the popover are shadow, which may pass the screen's top or the anchor's
    // edge by this much.
    const int shadow = 10;
    EXPECT_GE(popover.geometry().top() + shadow, avail.top());
    EXPECT_LT(popover.geometry().bottom(), a.top() + shadow);
    // Cut to the room there is, not all the way down to the content's minimum.
    EXPECT_GT(popover.height(), 80);
}

// Where a window goes beside its anchor, on a 1024 by 600 frame: the
// preferred side where it holds the window whole, else another that does,
// else the side that shows the most of it, cut; never outside the frame.
TEST(ScreenFit, ABubbleBesideItsAnchorStaysInsideTheFrame) {
    using ui::Side;
    const QRect frame(0, 0, 1024, 600);
    struct Case {
        const char* what;
        QRect anchor;
        QSize wanted;
        Side preferred;
        Side side;
        bool whole;
    };
    // In the history case no side is big enough even with the 8 pixels of overlap: 508 above and
    // 78 below for a height of 548, 48 on the left and 692 on the right for a width of 700. The
    // preview of the full-width row has 308 above and 268 below for a height of 394. The anchor at
    // the right edge keeps its side, but the window has to slide left to stay inside 1024.
    const Case cases[] = {
        {"room on the preferred side", {100, 100, 60, 24}, {200, 100}, Side::below, Side::below, true},
        {"no room below: above", {100, 540, 60, 24}, {200, 100}, Side::below, Side::above, true},
        {"a history taller than the room above a bar low on the screen", {40, 500, 300, 30}, {700, 548},
         Side::above, Side::above, false},
        {"a film preview of a row as wide as the screen", {0, 300, 1024, 40}, {556, 394}, Side::right, Side::above,
         false},
        {"a preview beside a row at the left edge of a narrow list", {0, 200, 300, 40}, {556, 394}, Side::left,
         Side::right, true},
        {"an anchor at the right edge", {1000, 100, 20, 20}, {300, 100}, Side::below, Side::below, true},
        {"an anchor that fills the frame", {0, 0, 1024, 600}, {300, 200}, Side::below, Side::below, false},
    };
    for (const Case& c : cases) {
        ui::BesideRequest request;
        request.anchor = c.anchor;
        request.frame = frame;
        request.wanted = [&c](Side) { return c.wanted; };
        // Just the preferred side is listed, yet several cases expect another one: sides left out
        // of the order are still tried when the listed one is too small.
        request.order = {c.preferred};
        // A negative gap lets the window overlap the anchor by 8 pixels, the allowance the overlap
        // check below makes.
        request.gap = -8;
        const ui::BesidePlace place = ui::placeBeside(request);
        EXPECT_EQ(place.side, c.side) << c.what;
        EXPECT_EQ(place.whole, c.whole) << c.what;
        EXPECT_TRUE(frame.contains(place.window)) << c.what;
        // A cut window may have any size that stays in the frame; one reported as whole must keep
        // the size it asked for.
        if (c.whole)
            EXPECT_EQ(place.window.size(), c.wanted) << c.what;
        // Beside the anchor, not over it (but for the shadow's overlap).
        if (c.anchor != frame)
            EXPECT_LE(place.window.intersected(c.anchor).height() * place.window.intersected(c.anchor).width(),
                      8 * std::max(place.window.width(), place.window.height()))
                << c.what;
    }
}

// A popover whose content cannot be made smaller (a fixed size) than the
// room the screen has: it stays inside the screen's visible frame and its
// content scrolls, so its last line can still be reached.
TEST(Popover, ContentLargerThanTheScreenScrollsInsideTheVisibleFrame) {
    QWidget window;
    window.show();
    const QRect avail = window.screen()->availableGeometry();
    window.setGeometry(avail);
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(40, window.height() - 60, 300, 30);
    auto* content = new QLabel(QStringLiteral("runs"));
    // The width is held below the screen's so that the height alone overflows, by at least 200
    // pixels. A fixed size sets minimum and maximum alike, so the layout cannot shrink it.
    content->setFixedSize(std::min(680, avail.width() - 40), avail.height() + 200);
    ui::Popover popover(content, Edge::None, &window);
    popover.showFor(anchor);
    EXPECT_TRUE(avail.contains(popover.geometry())) << popover.geometry().x() << "," << popover.geometry().y() << " "
                                                    << popover.width() << "x" << popover.height();
    auto* scroller = popover.findChild<QScrollArea*>();
    ASSERT_TRUE(scroller);
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
    // With no focus policy the scroll area is no Tab stop of its own between the popover and its
    // content.
    EXPECT_EQ(scroller->focusPolicy(), Qt::NoFocus);
}

TEST(Popover, ReportsClosedOnceWhateverClosesIt) {
    QWidget window;
    window.show();
    ui::Popover pop(new QLabel(QStringLiteral("menu")), Edge::Bottom, &window);
    QSignalSpy closed(&pop, &ui::Popover::closed);
    pop.showFor(&window);
    QTest::keyClick(&pop, Qt::Key_Escape);
    EXPECT_FALSE(pop.isVisible());
    // Escape has closed it already, so this second close must not send the signal again.
    pop.close();
    EXPECT_EQ(closed.count(), 1);
    // A click outside closes it as well.
    pop.showFor(&window);
    // The event goes to the popover itself with a point outside its rectangle, which is how Qt
    // hands an outside click to an open popup. The count of 2 shows that each opening reports its
    // own closing.
    QTest::mouseClick(&pop, Qt::LeftButton, {}, QPoint(-50, -50));
    EXPECT_FALSE(pop.isVisible());
    EXPECT_EQ(closed.count(), 2);
}

}  // namespace

namespace {
TEST(SelectMenuCheckbox, KeyboardWalksTheRows) {
    QWidget window;
    int chosen = -1;
    auto* control = new SelectMenuCheckbox(QStringLiteral("Files"), VS::none,
                                           [&](BulkSelectMode m) { chosen = static_cast<int>(m); }, 8, 10, 6, &window);
    window.show();
    control->click();
    ASSERT_TRUE(control->isOpen());
    ui::Popover* pop = control->popover();
    // No row has been given the focus yet, so the first Down goes to the content and moves it to
    // the first row. Later keys go to the focused row, because keyClick sends straight to the
    // widget it is given.
    QTest::keyClick(pop->content(), Qt::Key_Down);
    auto rows = pop->findChildren<ui::MenuRowButton*>();
    ASSERT_EQ(rows.size(), 3);
    ASSERT_TRUE(rows[0]->hasFocus());
    QTest::keyClick(rows[0], Qt::Key_Down);
    ASSERT_TRUE(rows[1]->hasFocus());
    // Return on the second row acts like a click: the menu closes at once and the mode arrives
    // after the drain.
    QTest::keyClick(rows[1], Qt::Key_Return);
    EXPECT_FALSE(control->isOpen());
    platform::MainThread::drain();
    EXPECT_EQ(chosen, static_cast<int>(BulkSelectMode::all));
}
}  // namespace
