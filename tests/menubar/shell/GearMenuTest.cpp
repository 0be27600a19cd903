/*
 * Checks the gear menu's rows, their highlighting, their accessible names and the way a click runs
 * an entry. A button is built with four callbacks that write their titles to a list, so a test
 * reads from that list what ran and how often. Most tests take a menu from makeMenu(), inspect it
 * without showing it and delete it themselves; the click test goes through showMenu() and
 * currentMenu(), since it needs a visible window.
 */
#include "menubar/shell/GearMenu.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

namespace {

// The callbacks capture this, so a Gear must not be copied or moved. The list is declared before
// the button and therefore outlives it.
struct Gear {
    QStringList ran;
    GearMenuButton button{200, {[this] { ran << "About"; }, [this] { ran << "Feedback"; },
                                [this] { ran << "Settings"; }, [this] { ran << "Quit"; }}};
};

// Gives null for a separator or any other action that carries no row widget, so callers must index
// a real entry.
GearMenuItemView* rowOf(QAction* a) {
    auto* wa = qobject_cast<QWidgetAction*>(a);
    return wa ? qobject_cast<GearMenuItemView*>(wa->defaultWidget()) : nullptr;
}

}  // namespace

TEST(GearMenu, FourEntriesTwoSeparatorsFixedRows) {
    Gear g;
    QMenu* menu = g.button.makeMenu();
    const QList<QAction*> actions = menu->actions();
    // Fatal on purpose: the loop below indexes six actions.
    ASSERT_EQ(actions.size(), 6);
    const QStringList expected{"About", "Feedback", "", "Settings", "", "Quit"};
    for (int i = 0; i < 6; ++i) {
        if (expected[i].isEmpty()) {
            EXPECT_TRUE(actions[i]->isSeparator()) << i;
            continue;
        }
        GearMenuItemView* row = rowOf(actions[i]);
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->label()->text(), expected[i]);
        EXPECT_EQ(row->size(), QSize(200, 24));
        // The label is centred in the row: 12 + 176 + 12 = 200 across and 3 + 18 + 3 = 24 down.
        EXPECT_EQ(row->label()->geometry(), QRect(12, 3, 176, 18));
    }
    delete menu;
}

TEST(GearMenu, MouseUpClosesTheMenuThenRunsThatEntryOnce) {
    Gear g;
    g.button.showMenu();
    QMenu* menu = g.button.currentMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    GearMenuItemView* settings = rowOf(menu->actions()[3]);
    // A release alone, with no press before it, must be enough. The event is delivered
    // synchronously, so the result can be checked at once.
    QTest::mouseRelease(settings, Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(g.ran, QStringList{"Settings"});
    EXPECT_FALSE(menu->isVisible());
}

// Entries run from the mouse release on their row. Were the actions connected as well, one click
// could run an entry twice.
TEST(GearMenu, EntriesCarryNoActionOfTheirOwn) {
    Gear g;
    QMenu* menu = g.button.makeMenu();
    for (QAction* a : menu->actions())
        a->trigger();
    EXPECT_TRUE(g.ran.isEmpty());
    delete menu;
}

TEST(GearMenu, HoverAndKeyboardSelectionHighlightAlike) {
    Gear g;
    QMenu* menu = g.button.makeMenu();
    GearMenuItemView* about = rowOf(menu->actions()[0]);
    GearMenuItemView* quit = rowOf(menu->actions()[5]);
    EXPECT_FALSE(about->isHighlighted());
    // Enter and leave are sent straight to the row, so the test depends on neither the real
    // pointer nor a shown menu.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(about, &enter);
    EXPECT_TRUE(about->isHighlighted());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(about, &leave);
    EXPECT_FALSE(about->isHighlighted());
    // The keyboard's path: the menu's active action changes and the row has to follow, without any
    // mouse event.
    menu->setActiveAction(menu->actions()[5]);
    EXPECT_TRUE(quit->isHighlighted());
    EXPECT_FALSE(about->isHighlighted());

    // Highlighted rows draw the rounded fill inset 6 x 2 and switch the text colour.
    about->resize(200, 24);
    QApplication::sendEvent(about, &enter);
    const QImage shot = about->grab().toImage();
    const QColor fill = about->palette().color(QPalette::Highlight);
    // With the fill inset by 6 and 2, y = 1 lies above it and x = 3 left of it, while (100, 12) is
    // in its middle.
    EXPECT_NE(QColor(shot.pixel(100, 1)).rgb(), fill.rgb());
    EXPECT_EQ(QColor(shot.pixel(100, 12)).rgb(), fill.rgb());
    EXPECT_NE(QColor(shot.pixel(3, 12)).rgb(), fill.rgb());
    EXPECT_EQ(about->label()->palette().color(QPalette::WindowText),
              about->palette().color(QPalette::HighlightedText));
    delete menu;
}

// Each entry is heard by its title: the menu tells a screen reader of its
// rows by their actions, which the rows' widgets leave without text.
TEST(GearMenu, EachEntryIsHeardByItsTitle) {
    Gear g;
    QMenu* menu = g.button.makeMenu();
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(heard, nullptr);
    QStringList names;
    // Separators are children too and have no title to compare, so they are left out.
    for (int i = 0; i < heard->childCount(); ++i)
        if (QAccessibleInterface* child = heard->child(i); child && child->role() != QAccessible::Separator)
            names << child->text(QAccessible::Name);
    EXPECT_EQ(names, (QStringList{"About", "Feedback", "Settings", "Quit"}));
    delete menu;
}
