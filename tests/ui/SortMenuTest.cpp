/*
 * Checks sorting from the raw key names up to the menu that picks a key and a direction. The first
 * tests cover the conversion between keys and strings and the order sortByKey gives a small list.
 * The rest drive a SortMenuButton through its rows by mouse and keyboard. A choice closes the
 * popover at once but is applied from the main-thread queue, so these tests drain the queue before
 * they read the new key or direction.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "platform/MainThread.h"
#include "ui/Popover.h"
#include "ui/SortMenu.h"

using ui::sortmenu::MenuRowButton;

TEST(SortKey, RawValuesAreExactAndOrdered) {
    ASSERT_EQ(allSortKeys.size(), 3u);
    EXPECT_EQ(allSortKeys[0], SortKey::name);
    EXPECT_EQ(allSortKeys[1], SortKey::size);
    EXPECT_EQ(allSortKeys[2], SortKey::date);
    for (SortKey k : allSortKeys) {
        // Each key must survive the trip to its string and back; a changed string would no longer
        // map to its key.
        EXPECT_EQ(sortKeyFromRawValue(rawValue(k)), k);
        EXPECT_EQ(defaultTitle(k), rawValue(k));
    }
    EXPECT_EQ(rawValue(SortKey::size), "Size");
    // Matching is exact: wrong case, a trailing space, an empty string and an unknown word all
    // give no key instead of a fallback.
    for (const char* bad : {"name", "SIZE", "Date ", "", "Kind"})
        EXPECT_FALSE(sortKeyFromRawValue(QString::fromUtf8(bad)).has_value()) << bad;
}

namespace {
struct Item {
    QString name;
    qint64 size;
    QDateTime date;
};

// Takes the list by value, so every case starts from the same unsorted items. The locale is fixed
// to English because name order would otherwise vary with the machine.
QStringList order(std::vector<Item> items, SortKey key, bool ascending) {
    sortByKey(
        items, key, ascending, [](const Item& i) { return i.name; }, [](const Item& i) { return i.size; },
        [](const Item& i) { return i.date; }, QLocale(QLocale::English));
    QStringList names;
    for (const auto& i : items)
        names << i.name;
    return names;
}
}  // namespace

TEST(SortKey, SortsByKeyAndDirectionWithLocalizedCaseInsensitiveNames) {
    const QDateTime d0(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    // Ärger and cherry share the size 20 to force a tie, while the dates are all different.
    const std::vector<Item> items{
        {"banana", 30, d0.addDays(2)},
        {"Apple", 10, d0.addDays(3)},
        {QString::fromUtf8("Ärger"), 20, d0.addDays(1)},
        {"cherry", 20, d0},
        {"apricot", 5, d0.addDays(4)},
    };
    struct Case {
        SortKey key;
        bool ascending;
        QStringList expected;
    };
    const QString ae = QString::fromUtf8("Ärger");
    // By plain character code "Ärger" would come after "cherry"; the locale places it among the A
    // names, after "apricot". For sizes, simply reversing the ascending list would put cherry
    // before Ärger, but the tie keeps its A to Z order when descending.
    const Case cases[] = {
        {SortKey::name, true, {"Apple", "apricot", ae, "banana", "cherry"}},
        {SortKey::name, false, {"cherry", "banana", ae, "apricot", "Apple"}},
        // Equal sizes fall back to the name, A to Z, in both directions.
        {SortKey::size, true, {"apricot", "Apple", ae, "cherry", "banana"}},
        {SortKey::size, false, {"banana", ae, "cherry", "Apple", "apricot"}},
        {SortKey::date, true, {"cherry", ae, "banana", "Apple", "apricot"}},
        {SortKey::date, false, {"apricot", "Apple", "banana", ae, "cherry"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(order(items, c.key, c.ascending), c.expected) << rawValue(c.key).toStdString() << c.ascending;
}

class SortMenuTest : public ::testing::Test {
protected:
    // Draining on both sides keeps a change queued by one test from being applied during the next.
    void SetUp() override { platform::MainThread::drain(); }
    void TearDown() override { platform::MainThread::drain(); }

    // Finds a row by the title it shows and returns null when there is none, so a renamed key must
    // be looked up by its new title.
    static MenuRowButton* row(SortMenuButton& b, const QString& title) {
        for (auto* r : b.rows())
            if (r->text() == title)
                return r;
        return nullptr;
    }
    static void clickLabel(SortMenuButton& b) {
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(b.width() - 5, b.height() / 2));
    }
};

TEST_F(SortMenuTest, ChoosingAKeyClosesFirstThenAppliesOnALaterTurn) {
    SortMenuButton button(SortKey::name, true);
    button.show();
    QSignalSpy keys(&button, &SortMenuButton::sortKeyChanged);
    clickLabel(button);
    ASSERT_TRUE(button.isOpen());
    ASSERT_TRUE(button.popover() && button.popover()->isVisible());

    QStringList titles;
    int checked = 0;
    for (auto* r : button.rows()) {
        titles << r->text();
        // Each checked row adds 1; a row without the property reads as false and adds nothing.
        checked += r->property("checkmark").toBool();
    }
    EXPECT_EQ(titles, QStringList({"Name", "Size", "Date", "Ascending", "Descending"}));
    EXPECT_EQ(checked, 2);  // one key row, one direction row
    EXPECT_TRUE(row(button, "Name")->property("checkmark").toBool());
    EXPECT_TRUE(row(button, "Ascending")->property("checkmark").toBool());

    // The popover may be deleted as it closes, so it is watched through a pointer that turns null
    // instead of dangling.
    QPointer<ui::Popover> pop = button.popover();
    QTest::mouseClick(row(button, "Size"), Qt::LeftButton);
    EXPECT_FALSE(button.isOpen());
    EXPECT_FALSE(pop && pop->isVisible());
    EXPECT_EQ(button.sortKey(), SortKey::name) << "applied only after the popover closed";
    // The chosen key waits in the queue until this call; before it, the button is closed but still
    // reports name.
    platform::MainThread::drain();
    EXPECT_EQ(button.sortKey(), SortKey::size);
    EXPECT_EQ(keys.count(), 1);
    EXPECT_TRUE(button.isAscending()) << "changing the key keeps the direction";
}

TEST_F(SortMenuTest, ClickingTheButtonAgainClosesTheMenu) {
    QWidget host;
    auto* button = new SortMenuButton(SortKey::name, true, SortMenuConfig(), &host);
    button->move(20, 20);
    host.resize(300, 120);
    host.show();
    clickLabel(*button);
    ASSERT_TRUE(button->isOpen());
    // The second click lands on the button while its popover is open. It has to end closed, not
    // closed by the outside click and then opened again by the button.
    clickLabel(*button);
    platform::MainThread::drain();
    EXPECT_FALSE(button->isOpen());
    EXPECT_FALSE(button->popover());
}

TEST_F(SortMenuTest, ChoosingWhatIsCurrentOnlyCloses) {
    SortMenuButton button(SortKey::date, true);
    button.show();
    QSignalSpy keys(&button, &SortMenuButton::sortKeyChanged);
    QSignalSpy dirs(&button, &SortMenuButton::ascendingChanged);
    for (const char* title : {"Date", "Ascending"}) {
        button.setOpen(true);
        QTest::mouseClick(row(button, title), Qt::LeftButton);
        platform::MainThread::drain();
        EXPECT_FALSE(button.isOpen());
    }
    EXPECT_EQ(button.sortKey(), SortKey::date);
    EXPECT_TRUE(button.isAscending());
    // Counts cannot be negative, so a sum of 0 means that neither signal was sent.
    EXPECT_EQ(keys.count() + dirs.count(), 0);

    button.setOpen(true);
    QTest::mouseClick(row(button, "Descending"), Qt::LeftButton);
    platform::MainThread::drain();
    EXPECT_FALSE(button.isAscending());
    EXPECT_EQ(dirs.count(), 1);
}

TEST_F(SortMenuTest, AvailableKeysAndTitles) {
    // No keys: no key rows, no divider, and appearing never changes the key.
    SortMenuConfig none;
    // With nothing to offer there is no first key to fall back on, so date stays although it is
    // not in the list.
    none.availableKeys.clear();
    SortMenuButton empty(SortKey::date, false, none);
    empty.show();
    EXPECT_EQ(empty.sortKey(), SortKey::date);
    empty.setOpen(true);
    QStringList titles;
    for (auto* r : empty.rows())
        titles << r->text();
    EXPECT_EQ(titles, QStringList({"Ascending", "Descending"}));
    empty.setOpen(false);

    // A key that is not offered becomes the first offered one on appear; a
    // key without a title entry shows its default title.
    SortMenuConfig cfg;
    // Size is listed first, so it replaces date when the button appears, and the rows follow this
    // order instead of that of allSortKeys.
    cfg.availableKeys = {SortKey::size, SortKey::name};
    cfg.keyTitles = {{SortKey::name, "File Name"}};
    SortMenuButton button(SortKey::date, true, cfg);
    QSignalSpy keys(&button, &SortMenuButton::sortKeyChanged);
    // The constructor keeps the key it was given; the replacement happens on show, without a
    // drain, and sends one signal.
    EXPECT_EQ(button.sortKey(), SortKey::date);
    button.show();
    EXPECT_EQ(button.sortKey(), SortKey::size);
    EXPECT_EQ(keys.count(), 1);
    EXPECT_EQ(button.titleFor(SortKey::size), "Size");
    EXPECT_EQ(button.titleFor(SortKey::name), "File Name");
    button.setOpen(true);
    // Two keys and two directions make four rows. The check is fatal because the lines below index
    // into the list.
    ASSERT_EQ(button.rows().size(), 4);
    EXPECT_EQ(button.rows()[1]->text(), "File Name");
    EXPECT_TRUE(button.rows()[0]->property("checkmark").toBool());
    EXPECT_FALSE(button.rows()[1]->property("checkmark").toBool());
}

TEST_F(SortMenuTest, KeyboardOpensMovesAndChooses) {
    SortMenuButton button(SortKey::name, true);
    button.show();
    QApplication::setActiveWindow(&button);
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    ASSERT_TRUE(button.isOpen());
    auto rows = button.rows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows[0]->hasFocus()) << "starts at the current key";
    QTest::keyClick(rows[0], Qt::Key_Down);
    EXPECT_TRUE(rows[1]->hasFocus());
    // Two Downs lead from row 0 to row 2, which is Date, and Return chooses it there. As with a
    // click, the popover closes at once and the key changes only after the drain.
    QTest::keyClick(rows[1], Qt::Key_Down);
    QTest::keyClick(rows[2], Qt::Key_Return);
    EXPECT_FALSE(button.isOpen());
    platform::MainThread::drain();
    EXPECT_EQ(button.sortKey(), SortKey::date);

    button.setOpen(true);
    // The rows are fetched again because the earlier ones belonged to the popover that has since
    // closed.
    QTest::keyClick(button.rows()[2], Qt::Key_Escape);
    EXPECT_FALSE(button.isOpen());
    platform::MainThread::drain();
    EXPECT_EQ(button.sortKey(), SortKey::date);
}
