/*
 * Exercises the model and page behind the menu settings, using in-memory settings, a clock moved
 * by hand, a recording clipboard history and real notifications on the session bus. The code under
 * test posts through one centre, a second centre hears it, and settle() returns what was heard
 * since the previous call. A retention choice runs from slider moves, through a drag end or a
 * settle delay, to a question put to the history, which leads either to storing the choice or to a
 * trim alert. Tests with a model drive these steps directly, while the page tests click widgets
 * and press keys.
 */
#include "features/settings/MenuPage.h"
#include "features/settings/MenuSettingsModel.h"

#include "platform/Notifications.h"

#include "SettingsFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QUuid>

using namespace settings;
using platform::DistributedNotificationCenter;
using Alert = MenuSettingsModel::Alert;

namespace {

// Gives a new 17-character name on each call, "t" and 16 hex digits, so that test processes
// running at once on one session bus do not hear each other.
QString channelName() { return QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128).left(16); }

// The menu-bar application's side: a second centre on a test channel of the
// session bus, hearing what the page posts.
struct MenubarSide {
    // Must stay declared before the two centres: members are initialised in declaration order, and
    // both initialisers read it. The centres share this channel, but each makes its own
    // channelName() call for its first argument.
    QString channel = channelName();
    std::unique_ptr<DistributedNotificationCenter> poster =
        DistributedNotificationCenter::createOnConnection(channelName(), {}, channel);
    std::unique_ptr<DistributedNotificationCenter> listener =
        DistributedNotificationCenter::createOnConnection(channelName(), {}, channel);
    QObject context;
    QStringList received;
    MenubarSide() {
        // retentionChanged is not in this list, so an empty settle() says nothing about it. The
        // test that needs it adds its own observer.
        for (const QString& name : {MenuSettingsModel::clipboardToggleChanged, MenuSettingsModel::menubarSettingsChanged,
                                    MenuSettingsModel::clipboardHistoryChanged})
            listener->addObserver(name, &context, [this](const QString& n, const QVariantMap&) { received << n; });
    }
    // Waits for count notifications, then a little for any stray one: a
    // final marker post is delivered after everything posted before it.
    QStringList settle() {
        const QString marker = QStringLiteral("com.quelvo.Tarnwick.test.marker");
        bool seen = false;
        listener->addObserver(marker, &context, [&](const QString&, const QVariantMap&) { seen = true; });
        // Sent through the same centre that the model and page are given, because the marker can
        // only close off earlier posts if it travels behind them from the same sender.
        poster->post(marker);
        // The 15 seconds are a limit, not a delay: the wait ends as soon as the marker arrives.
        // EXPECT is needed here because ASSERT macros return without a value and do not compile in
        // a function that returns one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen; }, 15000));
        // Handing over the list and emptying it makes each check cover only the posts since the
        // last settle().
        QStringList out = received;
        received.clear();
        return out;
    }
};

// Plays the clipboard store. A test sets wouldRemove to choose the answer the model gets, then
// reads the counters and the list to see which hooks ran.
struct FakeHistory {
    int wouldRemoveAsked = 0;
    bool wouldRemove = false;
    QList<RetentionOption> applied;
    int erased = 0;
    // The hooks capture this object by pointer, so it has to outlive the model or page that holds
    // them. As a fixture member it does, since those are locals of the test body.
    ClipboardHooks hooks() {
        return {[this](RetentionOption) {
                    // Counting the questions, not only answering them, lets the slider test prove
                    // that a value passed on the way was never looked at.
                    ++wouldRemoveAsked;
                    return wouldRemove;
                },
                [this](RetentionOption o) { applied << o; }, [this] { ++erased; }};
    }
};

class MenuSettingsTest : public SettingsTest {
protected:
    // Records each login item call in order, and lends the poster without giving up ownership.
    // Call it once per model; the lists and counters behind the hooks are shared by all models of
    // one test.
    MenuSettingsModel::Services services() {
        return {[this](bool on) { loginItem << on; }, history.hooks(), bus.poster.get()};
    }
    // A missing key comes back as an empty string, which matches none of the titles the tests
    // compare with, so a choice that was not stored fails the check.
    QString storedRetention() { return group.stringValue(MenuSettingsModel::retentionKey).value_or(QString()); }
    MenubarSide bus;
    FakeHistory history;
    QList<bool> loginItem;
};

TEST_F(MenuSettingsTest, FillingMissingKeysStoresTrueAndTellsTheMenuBar) {
    // Without a registered default, "Open at login" is stored and applied.
    {
        MenuSettingsModel model(services());
        model.fillMissingMenuSettings();
        EXPECT_EQ(group.storedObject(MenuSettingsModel::launchAtLoginKey), QVariant(true));
        EXPECT_EQ(loginItem, QList<bool>{true});
        // Drains the posts of the first part, which would otherwise be counted in the second
        // part's list.
        bus.settle();
    }
    // Back to an empty store, so that the registered default below is the only difference between
    // the two parts.
    for (const QString& key : group.storedKeys())
        group.remove(key);
    loginItem.clear();

    group.registerDefaults({{MenuSettingsModel::launchAtLoginKey, true}});
    MenuSettingsModel model(services());
    model.fillMissingMenuSettings();
    for (const QString& key : {MenuSettingsModel::showClipboardKey, MenuSettingsModel::showVaultsKey,
                               MenuSettingsModel::suggestCleanupKey})
        EXPECT_EQ(group.storedObject(key), QVariant(true)) << key.toStdString();
    // storedObject and hasStoredValue look at what was written, while a registered default is only
    // a fallback for reading. That is how filling can skip this key and leave the login item
    // alone.
    EXPECT_FALSE(group.hasStoredValue(MenuSettingsModel::launchAtLoginKey)) << "its registered default counts";
    EXPECT_TRUE(loginItem.isEmpty());
    QStringList heard = bus.settle();
    // The order of the two posts is left open, so the expected list is written in sorted order.
    // Three keys are filled but only two names are heard, as the vaults switch has no post of its
    // own here.
    heard.sort();
    EXPECT_EQ(heard, (QStringList{MenuSettingsModel::clipboardToggleChanged, MenuSettingsModel::menubarSettingsChanged}));

    // A second showing finds every key and posts nothing.
    model.fillMissingMenuSettings();
    EXPECT_TRUE(bus.settle().isEmpty());
}

TEST_F(MenuSettingsTest, SwitchesStoreAndPostWhatTheMenuBarFollows) {
    MenuSettingsModel model(services());
    EXPECT_TRUE(model.showClipboard()) << "absent reads as on";
    model.setShowClipboard(false);
    // Settling after each switch ties a post to the setter that caused it.
    EXPECT_EQ(bus.settle(), QStringList{MenuSettingsModel::clipboardToggleChanged});
    // Stored like the others, but the menu bar is not told: none of the three observed names is
    // posted.
    model.setShowVaults(false);
    EXPECT_TRUE(bus.settle().isEmpty());
    model.setSuggestCleanup(false);
    EXPECT_EQ(bus.settle(), QStringList{MenuSettingsModel::menubarSettingsChanged});
    model.setLaunchAtLogin(false);
    EXPECT_EQ(loginItem, QList<bool>{false});
    for (const QString& key : {MenuSettingsModel::showClipboardKey, MenuSettingsModel::showVaultsKey,
                               MenuSettingsModel::suggestCleanupKey, MenuSettingsModel::launchAtLoginKey})
        EXPECT_EQ(group.storedObject(key), QVariant(false)) << key.toStdString();
}

// Only an exact title selects its step. A missing key, a number or a title in the wrong case falls
// back to index 0, the step that another test sees stored as "Keep 100 items".
TEST_F(MenuSettingsTest, StoredRetentionReadsLeniently) {
    MenuSettingsModel model(services());
    const struct {
        QVariant stored;
        int index;
    } cases[] = {{QVariant(), 0}, {QVariant(qint64(0)), 0}, {QVariant(QStringLiteral("Keep 1 week")), 2},
                 {QVariant(QStringLiteral("keep 1 week")), 0}, {QVariant(QStringLiteral("Keep forever")), 5}};
    for (const auto& c : cases) {
        // An invalid QVariant in the table stands for "no such key", so it removes the key instead
        // of storing an empty value.
        c.stored.isValid() ? group.set(MenuSettingsModel::retentionKey, c.stored)
                           : group.remove(MenuSettingsModel::retentionKey);
        // One model serves all cases, so the order matters: "keep 1 week" follows a case that left
        // the slider at 2, and its 0 therefore proves that the sync really moves the slider back.
        model.syncSliderToStoredOption();
        EXPECT_EQ(model.sliderIndex(), c.index) << c.stored.toString().toStdString();
    }
}

TEST_F(MenuSettingsTest, SliderStoresDragEndsAndSettledStepsButNotProgrammaticMoves) {
    MenuSettingsModel model(services());
    model.syncSliderToStoredOption();
    EXPECT_FALSE(group.hasStoredValue(MenuSettingsModel::retentionKey));

    // The first drag after the page came on screen counts.
    model.sliderDragStarted();
    model.sliderMoved(3);
    model.sliderMoved(4);
    // Far longer than the settle delay, so a settle timer left running during the drag would store
    // index 4 here and fail the next check.
    clock.advance(5);
    EXPECT_FALSE(group.hasStoredValue(MenuSettingsModel::retentionKey)) << "nothing during a drag";
    // The end of a drag commits the last position at once, index 4 or "Keep 1 year", without the
    // clock moving.
    model.sliderDragEnded();
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep 1 year"));

    // Key steps are one choice once the slider settles: the value passed on
    // the way is never checked or stored.
    history.wouldRemoveAsked = 0;
    model.sliderMoved(3);
    // Each step restarts the delay. The second step comes at 0.2 s, so at 0.59 s only 0.39 s have
    // passed since it and nothing is stored; at 0.61 s it is 0.41 s and index 2 is stored. A delay
    // counted from the first step would already have run out at 0.59 s.
    clock.advance(0.2);
    model.sliderMoved(2);
    clock.advance(0.39);
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep 1 year"));
    clock.advance(0.02);
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep 1 week"));
    EXPECT_EQ(history.wouldRemoveAsked, 1);

    // A drag that ends on the stored choice stores nothing new.
    model.sliderDragStarted();
    // Index 2 is the stored "Keep 1 week". The unchanged question count shows that the model
    // compares with the stored choice before it asks the history.
    model.sliderMoved(2);
    model.sliderDragEnded();
    EXPECT_EQ(history.wouldRemoveAsked, 1);
    EXPECT_TRUE(history.applied.isEmpty()) << "nothing that removes nothing prunes";
    EXPECT_TRUE(bus.settle().isEmpty());
}

TEST_F(MenuSettingsTest, TheRetentionChoiceIsTheMenuBarsToo) {
    // A choice the menu-bar application stored under its older key shows
    // until the page has one of its own.
    group.set(QStringLiteral("clipboard.retention.option"), QStringLiteral("Keep 1 month"));
    MenuSettingsModel model(services());
    model.syncSliderToStoredOption();
    EXPECT_EQ(model.sliderIndex(), 3);

    // A choice here is announced to the menu-bar application.
    QStringList heard;
    QObject context;
    bus.listener->addObserver(MenuSettingsModel::retentionChanged, &context,
                              [&](const QString& n, const QVariantMap&) { heard << n; });
    model.sliderDragStarted();
    model.sliderMoved(5);
    model.sliderDragEnded();
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep forever"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 15000));

    // And a choice made there moves the slider here.
    group.set(MenuSettingsModel::retentionKey, QStringLiteral("Keep 1 week"));
    bus.listener->post(MenuSettingsModel::retentionChanged);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.sliderIndex() == 2; }, 15000));
}

TEST_F(MenuSettingsTest, TrimAsksFirstAndCancelPutsTheSliderBack) {
    group.set(MenuSettingsModel::retentionKey, QStringLiteral("Keep 1 week"));
    history.wouldRemove = true;
    MenuSettingsModel model(services());
    model.syncSliderToStoredOption();

    model.sliderDragStarted();
    model.sliderMoved(0);
    // Because the history says items would go, the drag end raises the alert in place of storing.
    // The stored title is still the old one, and that is what lets cancelTrim() return the slider
    // to index 2.
    model.sliderDragEnded();
    EXPECT_EQ(model.activeAlert(), Alert::trim);
    EXPECT_EQ(model.sliderIndex(), 0) << "the slider stays while the alert is up";
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep 1 week"));
    model.cancelTrim();
    EXPECT_EQ(model.sliderIndex(), 2);
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep 1 week"));
    EXPECT_TRUE(history.applied.isEmpty());
    EXPECT_TRUE(bus.settle().isEmpty());

    // The same change again, this time as a key step, to show that the settle delay leads to the
    // same question as a drag end.
    model.sliderMoved(0);
    clock.advance(1);
    ASSERT_EQ(model.activeAlert(), Alert::trim);
    // Confirming does what the drag end held back: it stores the title, hands the option to the
    // history to prune, and posts that the history changed.
    model.confirmTrim();
    EXPECT_FALSE(model.activeAlert());
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep 100 items"));
    EXPECT_EQ(history.applied, QList<RetentionOption>{RetentionOption::last100});
    EXPECT_EQ(bus.settle(), QStringList{MenuSettingsModel::clipboardHistoryChanged});

    // "Keep forever" removes nothing, so it never asks (the history says so).
    history.wouldRemove = false;
    model.sliderMoved(5);
    clock.advance(1);
    EXPECT_FALSE(model.activeAlert());
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep forever"));
}

TEST_F(MenuSettingsTest, EraseClearsAfterConfirmingAndTellsTheMenuBar) {
    MenuSettingsModel model(services());
    model.requestErase();
    EXPECT_EQ(model.activeAlert(), Alert::erase);
    // Dismissing only drops the alert. The erase hook and the post belong to confirmErase().
    model.dismissAlert();
    EXPECT_EQ(history.erased, 0);
    EXPECT_TRUE(bus.settle().isEmpty());
    model.requestErase();
    model.confirmErase();
    EXPECT_EQ(history.erased, 1);
    EXPECT_FALSE(model.activeAlert());
    EXPECT_EQ(bus.settle(), QStringList{MenuSettingsModel::clipboardHistoryChanged});
}

// "Open at login" shows whether something starts at login, whatever the
// setting stored: a copy run from a build folder stores "on" at its first
// start without writing an entry.
TEST_F(MenuSettingsTest, OpenAtLoginShowsWhetherTheLoginItemIsThere) {
    // The stored value says on while no entry exists, so a switch that read the setting would fail
    // the first check below.
    group.set(MenuSettingsModel::launchAtLoginKey, true);
    bool entry = false;
    bool writable = true;
    SettingsServices s;
    s.center = bus.poster.get();
    s.clipboard = history.hooks();
    // A failed write gives no sign, since the hook returns nothing. The page can only learn the
    // result by asking loginItemEnabled again after the call.
    s.setLoginItemEnabled = [&](bool on) {
        if (writable)
            entry = on;
    };
    s.loginItemEnabled = [&] { return entry; };
    MenuPage page(s);
    page.show();
    auto* login = page.findChild<QAbstractButton*>(QStringLiteral("launchAtLogin"));
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->isChecked());
    login->click();
    EXPECT_TRUE(entry);
    EXPECT_TRUE(login->isChecked());
    login->click();
    EXPECT_FALSE(entry);
    EXPECT_FALSE(login->isChecked());
    writable = false;
    // The click itself turns the button on, so the page has to set it back after finding that
    // there is still no entry.
    login->click();
    EXPECT_FALSE(login->isChecked()) << "an entry that could not be written is not shown as on";
    // Written outside the app while the page was away.
    page.hide();
    entry = true;
    // Showing the page again is what makes it read the entry anew; nothing announces the outside
    // change.
    page.show();
    EXPECT_TRUE(login->isChecked());
    auto* unknownNote = page.findChild<QLabel*>(QStringLiteral("launchAtLoginUnknown"));
    ASSERT_TRUE(unknownNote);
    EXPECT_FALSE(unknownNote->isVisibleTo(&page));

    // An entry the session's starter refuses whole is neither on nor off:
    // the switch says why instead.
    QString unknown = QStringLiteral("Not read by this session\u2019s starter: line 10 is not a key and a value");
    s.loginItemUnknown = [&] { return unknown; };
    MenuPage refused(s);
    refused.show();
    auto* refusedLogin = refused.findChild<QAbstractButton*>(QStringLiteral("launchAtLogin"));
    auto* note = refused.findChild<QLabel*>(QStringLiteral("launchAtLoginUnknown"));
    ASSERT_TRUE(refusedLogin && note);
    // The entry is still true from above, so the unknown state takes precedence over what
    // loginItemEnabled answers.
    EXPECT_FALSE(refusedLogin->isChecked());
    EXPECT_FALSE(refusedLogin->isEnabled());
    EXPECT_TRUE(note->isVisibleTo(&refused));
    EXPECT_EQ(note->text(), unknown);
    refused.hide();
    // An empty text means the state is known again. After the next show the switch is on, because
    // the entry was there all along.
    unknown.clear();
    refused.show();
    EXPECT_TRUE(refusedLogin->isChecked());
    EXPECT_TRUE(refusedLogin->isEnabled());
    EXPECT_FALSE(note->isVisibleTo(&refused));
}

TEST_F(MenuSettingsTest, PageShowsTheStoredChoiceAndGreysOutRetentionWithoutClipboard) {
    group.set(MenuSettingsModel::retentionKey, QStringLiteral("Keep 1 month"));
    group.set(MenuSettingsModel::showClipboardKey, false);
    SettingsServices s;
    s.center = bus.poster.get();
    s.clipboard = history.hooks();
    MenuPage page(s);
    page.show();
    EXPECT_EQ(page.slider()->value(), 3);
    EXPECT_FALSE(page.slider()->isEnabled()) << "retention is off while the clipboard is hidden";

    // A key press on the slider is stored once it settles.
    page.model().setShowClipboard(true);
    ASSERT_TRUE(page.slider()->isEnabled());
    page.slider()->setFocus();
    QTest::keyClick(page.slider(), Qt::Key_Right);
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep 1 month"));
    // Advancing by exactly the settle delay is enough: the timer fires when the time is reached,
    // not only once it is passed. The key moved the slider from 3 to 4, "Keep 1 year".
    clock.advance(MenuSettingsModel::sliderSettleSeconds);
    EXPECT_EQ(storedRetention(), QStringLiteral("Keep 1 year"));

    // The trim and erase confirmations are the page's alerts: both remove
    // clipboard items, so Cancel is their default and Escape's; Cancel
    // removes nothing.
    history.wouldRemove = true;
    QTest::keyClick(page.slider(), Qt::Key_Left);
    clock.advance(MenuSettingsModel::sliderSettleSeconds);
    // The alert opens through the event loop, so the test waits for it. ASSERT stops the test
    // before the lines below would use a null pointer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.openAlert() != nullptr; }, 5000));
    EXPECT_EQ(page.openAlert()->text(), QStringLiteral("Trim clipboard history?"));
    EXPECT_EQ(page.openAlert()->defaultButton(), page.openAlert()->button(QMessageBox::Cancel));
    EXPECT_EQ(page.openAlert()->escapeButton(), page.openAlert()->button(QMessageBox::Cancel));
    page.openAlert()->button(QMessageBox::Cancel)->click();
    EXPECT_TRUE(history.applied.isEmpty());
    history.wouldRemove = false;
    page.model().requestErase();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.openAlert() != nullptr; }, 5000));
    EXPECT_EQ(page.openAlert()->defaultButton(), page.openAlert()->button(QMessageBox::Cancel));
    page.openAlert()->button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(page.model().activeAlert());
    EXPECT_EQ(history.erased, 0);
}

}  // namespace
