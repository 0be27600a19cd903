// Checkbox, badge and the arrow-key catcher.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "platform/MainThread.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/Badge.h"
#include "ui/Checkbox.h"
#include "ui/KeyCatcher.h"

namespace {

// Puts small controls through simulated clicks and keys, then checks the state, signals and focus
// that result. The click rule of CustomCheckbox is called directly with plain values first, then
// live boxes are clicked to show that they follow it. The focus tests need an active window: they
// update an ArrowKeyCatcher, drain the main-thread queue and only then look at who holds the
// focus. The last test clicks in a real QListView, whose delegate has to change check states by
// the same rule as the checkbox.
TEST(CustomCheckbox, ClickRules) {
    EXPECT_TRUE(CustomCheckbox::nextValue(false, true));  // mixed becomes checked
    EXPECT_TRUE(CustomCheckbox::nextValue(true, true));
    EXPECT_TRUE(CustomCheckbox::nextValue(false, false));
    EXPECT_FALSE(CustomCheckbox::nextValue(true, false));

    CustomCheckbox mixed(false, true, 16, 4, false);
    // The spy has to be connected before the click, as it counts only emissions that come after
    // it.
    QSignalSpy changed(&mixed, &CustomCheckbox::isOnChanged);
    QTest::mouseClick(&mixed, Qt::LeftButton, {}, QPoint(15, 15));  // a corner counts
    EXPECT_TRUE(mixed.isOn());
    EXPECT_EQ(changed.count(), 1);
    // While mixed, a click on a box that is on gives nextValue(true, true), which is true again.
    // With mixed cleared the same click gives nextValue(true, false) and turns the box off.
    mixed.setMixed(false);
    QTest::mouseClick(&mixed, Qt::LeftButton);
    EXPECT_FALSE(mixed.isOn());

    CustomCheckbox disabled(false, false, 16, 4, true);
    QSignalSpy none(&disabled, &CustomCheckbox::isOnChanged);
    QTest::mouseClick(&disabled, Qt::LeftButton);
    // A disabled box has to ignore a click made from code as well as one from the mouse, so both
    // routes are tried before the spy is read.
    disabled.click();
    EXPECT_FALSE(disabled.isOn());
    EXPECT_EQ(none.count(), 0);
    EXPECT_FALSE(disabled.isEnabled());
}

TEST(CustomCheckbox, AccessibilityLabelsAndTick) {
    EXPECT_EQ(CustomCheckbox::accessibilityLabel(false, true), QStringLiteral("Partially selected"));
    // Mixed outranks on: the label is the same for either value of the first argument.
    EXPECT_EQ(CustomCheckbox::accessibilityLabel(true, true), QStringLiteral("Partially selected"));
    EXPECT_EQ(CustomCheckbox::accessibilityLabel(true, false), QStringLiteral("Selected"));
    EXPECT_EQ(CustomCheckbox::accessibilityLabel(false, false), QStringLiteral("Not selected"));
    // A screen reader hears a check box named by its label, with its state.
    CustomCheckbox box(false, false, 16, 4, false);
    box.setAccessibleName(QStringLiteral("Move to Trash instead"));
    // Qt's accessibility cache owns this interface, so it isn't deleted here. It reads the box's
    // state on each call, which is why one pointer serves for all the checks below.
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(&box);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->role(), QAccessible::CheckBox);
    EXPECT_EQ(heard->text(QAccessible::Name), QStringLiteral("Move to Trash instead"));
    EXPECT_TRUE(heard->state().checkable);
    EXPECT_FALSE(heard->state().checked);
    box.click();
    EXPECT_TRUE(heard->state().checked);
    // The box is still on from the click above, yet it must be announced as mixed and not as
    // checked.
    box.setMixed(true);
    EXPECT_FALSE(heard->state().checked);
    EXPECT_TRUE(heard->state().checkStateMixed);
    ASSERT_TRUE(heard->actionInterface());
    // The box is on and mixed here, so the toggle follows the click rule and leaves it on. A plain
    // inversion of isOn() would turn it off.
    heard->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(box.isOn());

    // The tick scales with its rectangle: its points lie at 16%, 45% and 90% of the width and at
    // 55%, 85% and 20% of the height. For the first point that is 10 + 0.16 * 100 = 26 and 20 +
    // 0.55 * 50 = 47.5.
    const QPainterPath tick = CheckmarkShape::path(QRectF(10, 20, 100, 50));
    ASSERT_EQ(tick.elementCount(), 3);
    EXPECT_EQ(QPointF(tick.elementAt(0)), QPointF(26, 47.5));
    EXPECT_EQ(QPointF(tick.elementAt(1)), QPointF(55, 62.5));
    EXPECT_EQ(QPointF(tick.elementAt(2)), QPointF(100, 30));
}

TEST(BadgeView, Texts) {
    // Each case is count, max and expected text. Only a count above max is cut to max and a plus
    // sign, so 99 of 99 stays plain, and a negative count is shown as it is.
    const std::tuple<int, int, const char*> cases[] = {
        {120, 99, "99+"}, {99, 99, "99"}, {0, 99, "0"}, {-3, 99, "-3"}, {5, 0, "0+"}};
    for (const auto& [count, max, text] : cases)
        EXPECT_EQ(BadgeView::text(count, max), QString::fromLatin1(text)) << count << " " << max;
    BadgeView still(3, false, 99);
    EXPECT_EQ(still.currentScale(), 1.0);
}

namespace {
// A Qt message handler is a plain function pointer and can't capture anything, so the lines it
// collects live in a static that the test can reach too.
QStringList& heard() {
    static QStringList lines;
    return lines;
}
void hear(QtMsgType, const QMessageLogContext&, const QString& message) { heard() << message; }
}  // namespace

// Hiding a badge that never pulsed holds no animation, and says nothing.
TEST(BadgeView, ShowingAndHidingIsQuiet) {
    const QtMessageHandler before = qInstallMessageHandler(hear);
    for (bool pulse : {false, true}) {
        // The badge lives inside the loop, so messages from its destruction are also collected
        // before the old handler is put back.
        BadgeView badge(3, pulse);
        // The second round shows a badge that has already been hidden once, so starting again is
        // covered as well as the first start.
        for (int round = 0; round < 2; ++round) {
            badge.show();
            badge.hide();
        }
    }
    qInstallMessageHandler(before);
    // Only lines that mention "Animation" fail the test; other messages are tolerated but printed
    // with the failure.
    EXPECT_TRUE(heard().filter(QStringLiteral("Animation")).isEmpty()) << heard().join(u'\n').toStdString();
}

// Stands in as the catcher's parent. Qt hands a key event that a child ignores on to its parent
// widget, so this list holds just the keys the catcher let through.
struct KeyLog : QWidget {
    QList<int> keys;
    void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
};

TEST(ArrowKeyCatcher, KeysAndPassThrough) {
    KeyLog parent;
    int up = 0, down = 0;
    auto* catcher = new ArrowKeyCatcher(true, [&] { ++up; }, [&] { ++down; }, {}, &parent);
    parent.show();
    QTest::keyClick(catcher, Qt::Key_Up);
    QTest::keyClick(catcher, Qt::Key_Down);
    QTest::keyClick(catcher, Qt::Key_Down);
    QTest::keyClick(catcher, Qt::Key_Space);  // no toggle action: swallowed
    QTest::keyClick(catcher, Qt::Key_Left);   // reaches the parent
    EXPECT_EQ(up, 1);
    EXPECT_EQ(down, 2);
    // Comparing the whole list also proves that Up, Down and Space did not leak through to the
    // parent.
    EXPECT_EQ(parent.keys, QList<int>{Qt::Key_Left});

    int toggles = 0;
    catcher->setActions([] {}, [] {}, [&] { ++toggles; });
    QTest::keyClick(catcher, Qt::Key_Space);
    EXPECT_EQ(toggles, 1);
}

TEST(ArrowKeyCatcher, NeverTakesFocusFromATextField) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* search = new QLineEdit(&window);
    layout->addWidget(search);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    search->setFocus();
    // Without this precondition the later checks would say nothing about whether the catcher left
    // the focus alone.
    ASSERT_TRUE(search->hasFocus());

    auto* catcher = new ArrowKeyCatcher(true, [] {}, [] {}, {}, &window);
    layout->addWidget(catcher);
    catcher->show();
    // The focus is checked only after queued main-thread work and pending events have run, as a
    // grab that came later would otherwise go unnoticed.
    platform::MainThread::drain();
    QApplication::processEvents();
    EXPECT_TRUE(search->hasFocus());
    catcher->setActions([] {}, [] {});  // an update asks again, and still yields
    platform::MainThread::drain();
    EXPECT_TRUE(search->hasFocus());

    // Once no text input holds the focus, the active catcher takes it.
    search->clearFocus();
    catcher->setActions([] {}, [] {});
    platform::MainThread::drain();
    EXPECT_TRUE(catcher->hasFocus());

    // An inactive catcher does not ask.
    auto* idle = new ArrowKeyCatcher(false, [] {}, [] {}, {}, &window);
    layout->addWidget(idle);
    idle->show();
    platform::MainThread::drain();
    EXPECT_FALSE(idle->hasFocus());
}

// A refresh asks the catcher to take the focus again; it takes it only where
// no control in sight holds it: never from a button, however the focus came
// there, as a scan's progress refreshes the page.
TEST(ArrowKeyCatcher, NoRefreshTakesTheFocusFromAControlInSight) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &window);
    layout->addWidget(cancel);
    auto* catcher = new ArrowKeyCatcher(true, [] {}, [] {}, {}, &window);
    layout->addWidget(catcher);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (Qt::FocusReason reason :
         {Qt::TabFocusReason, Qt::BacktabFocusReason, Qt::MouseFocusReason, Qt::OtherFocusReason}) {
        cancel->setFocus(reason);
        ASSERT_TRUE(cancel->hasFocus());
        // Several refreshes in a row, each with new actions and a repeated setActive(true), show
        // that the button keeps the focus beyond the first one.
        for (int refresh = 0; refresh < 3; ++refresh) {
            catcher->setActions([] {}, [] {});
            catcher->setActive(true);
            platform::MainThread::drain();
            QApplication::processEvents();
        }
        EXPECT_TRUE(cancel->hasFocus()) << "focus reason " << int(reason);
    }
    // Where no control holds the focus, it takes it again.
    cancel->clearFocus();
    catcher->setActions([] {}, [] {});
    platform::MainThread::drain();
    EXPECT_TRUE(catcher->hasFocus());
}

}  // namespace

#include <QListView>
#include <QStandardItemModel>

#include "ui/HoverHighlightDelegate.h"

namespace {
TEST(HoverHighlightDelegate, ClickOnTheBoxFollowsTheCheckboxRules) {
    QStandardItemModel model;
    // One row for each start state, and a fourth that is disabled below. That one starts
    // unchecked, so a click that got through would show as checked.
    const Qt::CheckState states[] = {Qt::Unchecked, Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked};
    for (Qt::CheckState s : states) {
        auto* item = new QStandardItem(QStringLiteral("row"));
        item->setCheckable(true);
        item->setCheckState(s);
        model.appendRow(item);
    }
    model.item(3)->setEnabled(false);
    QListView view;
    // setItemDelegate does not take ownership, so the view is made the delegate's parent and
    // deletes it.
    auto* delegate = new HoverHighlightDelegate(&view);
    view.setModel(&model);
    view.setItemDelegate(delegate);
    view.resize(300, 300);
    view.show();
    auto clickBox = [&](int row) {
        const QRect cell = view.visualRect(model.index(row, 0));
        // visualRect gives viewport coordinates, and the viewport is the widget that receives the
        // mouse, so the click goes there and not to the view itself.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, delegate->checkboxRect(cell).center().toPoint());
    };
    clickBox(0);
    clickBox(1);
    clickBox(2);
    clickBox(3);
    EXPECT_EQ(model.item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(model.item(1)->checkState(), Qt::Checked);  // mixed becomes checked
    EXPECT_EQ(model.item(2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(model.item(3)->checkState(), Qt::Unchecked);  // disabled row ignores it
    // A double click toggles once per click, not once more for the double click.
    const QRect cell = view.visualRect(model.index(0, 0));
    const QPoint box = delegate->checkboxRect(cell).center().toPoint();
    // Row 0 is checked at this point. Two toggles take it to unchecked and back to checked, while
    // a third for the double click event would leave it unchecked.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(model.item(0)->checkState(), Qt::Checked);
    // A click on the text beside the box leaves the state alone.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 10, cell.center().y()));
    EXPECT_EQ(model.item(0)->checkState(), Qt::Checked);
}
}  // namespace
