/*
 * Checks the startup items page at three levels: its static rules for counts, search and filters,
 * the widgets it builds from entries set directly in the view model, and switches worked on a
 * fixture home. The PageSwitches fixture supplies temporary folders, a script in place of
 * launchctl, and a page bound to one view model. Its tests scan, look an entry up by name, and use
 * the entry's id to find its switch. A change rebuilds the row, so they wait until the entry is no
 * longer busy and then ask the page for the switch again.
 */
#include "features/startup/StartupItemsView.h"
#include "features/startup/SystemStartupControl.h"
#include "platform/Defaults.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/SystemSettings.h"
#include "platform/Workspace.h"
#include "tests/common/TestSupport.h"
#include "tests/features/startup/StartupTestSupport.h"
#include "ui/KitTheme.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Sections = StartupItemsView::Sections;

// Every call makes a new random id, so entries with equal names stay distinct. A loaded value of
// nullopt stands for an entry whose state is unknown, which is different from off.
StartupEntry entry(const QString& name, std::optional<bool> loaded, ControlType control = ControlType::sflToggle) {
    StartupEntry e;
    e.id = QUuid::createUuid();
    e.name = name;
    e.isLoaded = loaded;
    e.control = control;
    return e;
}

// Finds the labels by object name whether or not they are visible, so it also works on a page that
// was never shown. An empty list means that no such label exists.
QStringList shownMessages(const QWidget* page) {
    QStringList texts;
    for (const QLabel* l : page->findChildren<QLabel*>(QStringLiteral("emptyMessage")))
        texts << l->text();
    return texts;
}

}  // namespace

TEST(StartupPageRules, CountsTextNamesDisabledOnlyOnceSomethingIsOff) {
    StartupItemsVM vm;
    EXPECT_EQ(StartupItemsView::countsText(vm), QStringLiteral("Total: 0"));
    QList<StartupEntry> logins;
    for (int i = 0; i < 9; ++i)
        logins << entry(QStringLiteral("on %1").arg(i), true);
    // Entries without a known state count towards the total but never as disabled: 9 login items
    // and 2 helpers give "Total: 11" with no disabled part.
    const QList<StartupEntry> helpers{entry("h1", std::nullopt, ControlType::openParentOnly),
                                      entry("h2", std::nullopt, ControlType::openParentOnly)};
    vm.setEntries({{StartupSection::loginItems, logins}, {StartupSection::embeddedHelpers, helpers}});
    EXPECT_EQ(StartupItemsView::countsText(vm), QStringLiteral("Total: 11"));
    // One entry that is definitely off brings in the disabled part: 10 login items and 2 helpers
    // make 12, 1 of them off.
    logins << entry("off", false);
    vm.setEntries({{StartupSection::loginItems, logins}, {StartupSection::embeddedHelpers, helpers}});
    EXPECT_EQ(StartupItemsView::countsText(vm), QStringLiteral("Disabled: 1 / Total: 12"));
}

TEST(StartupPageRules, SearchLooksAtNameIdentifierDetailsAndFileNameOnly) {
    // Each field holds text that the others lack, so a query can match through one field only.
    // "sync.plist" occurs just in the path's file name, "LaunchAgents" just in its folders, and
    // "Parent" just in the parent app's path; the last two must find nothing.
    StartupEntry agent = entry(QStringLiteral("backup agent"), true, ControlType::userAgentFileToggle);
    agent.bundleID = QStringLiteral("com.example.backupd");
    agent.details = QStringLiteral("/usr/local/bin/backupd");
    agent.path = QStringLiteral("/Users/x/Library/LaunchAgents/com.example.sync.plist");
    agent.parentAppPath = QStringLiteral("/Applications/Parent.app");
    const Sections all{{StartupSection::userLaunchAgents, {agent}},
                       {StartupSection::loginItems, {entry(QStringLiteral("Zeta"), true)}}};
    struct Case {
        QString query;
        bool found;
    };
    // Queries are trimmed and compared without regard to case. Three spaces trim to nothing, and
    // an empty query keeps every entry.
    const Case cases[] = {
        {QStringLiteral("   "), true},          {QStringLiteral("BACKUP AGENT"), true},
        {QStringLiteral(" EXAMPLE.BACKUPD "), true}, {QStringLiteral("local/bin"), true},
        {QStringLiteral("sync.plist"), true},  {QStringLiteral("LaunchAgents"), false},
        {QStringLiteral("Parent"), false},
    };
    for (const Case& c : cases) {
        const Sections kept = StartupItemsView::filteredEntries(all, c.query);
        // The result has a key for each of the five sections, although the input has two, so an
        // empty section is present and not missing.
        EXPECT_EQ(kept.size(), 5);
        EXPECT_EQ(kept.value(StartupSection::userLaunchAgents).size(), c.found ? 1 : 0) << c.query.toStdString();
    }

    using Body = StartupItemsView::Body;
    // Only the login item is left. Under all filters together that is a list, while the user
    // agents' category is empty on its own account.
    const auto zeta = StartupItemsView::filteredEntries(all, QStringLiteral("zeta"));
    EXPECT_EQ(StartupItemsView::body(zeta, StartupFilter::all()), Body::list);
    EXPECT_EQ(StartupItemsView::body(zeta, StartupFilter::of(StartupSection::userLaunchAgents)), Body::noItemsInCategory);
    // With nothing left in any section the search message wins under each filter, even one for a
    // single category.
    const auto none = StartupItemsView::filteredEntries(all, QStringLiteral("nothing like it"));
    for (const StartupFilter& f : StartupItemsView::filters())
        EXPECT_EQ(StartupItemsView::body(none, f), Body::noItemsFound);
}

TEST(StartupPageRules, FilterTableIsInSidebarOrder) {
    QStringList titles;
    for (const StartupFilter& f : StartupItemsView::filters())
        titles << StartupItemsView::info(f).sidebarTitle;
    EXPECT_EQ(titles, (QStringList{"All", "Login Items", "Background Items (This User)", "Background Items (All Users)",
                                   "System Services", "Managed by Apps"}));
}

TEST(StartupPage, ShowsOnlySectionsWithEntriesAndTheSettingsButtonUnderAll) {
    StartupItemsVM vm;
    StartupItemsView page(&vm, {});
    EXPECT_EQ(shownMessages(&page), QStringList{"No items found."});

    // The control decides the widget: openParentOnly gets a button and no switch, while none gets
    // a switch that cannot be used.
    StartupEntry helper = entry(QStringLiteral("Helper"), std::nullopt, ControlType::openParentOnly);
    StartupEntry none = entry(QStringLiteral("Fixed"), true, ControlType::none);
    vm.setEntries({{StartupSection::loginItems, {entry("Login", true), none}},
                   {StartupSection::embeddedHelpers, {helper}}});
    EXPECT_TRUE(shownMessages(&page).isEmpty());
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("sectionBlock.loginItems")), nullptr);
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("sectionBlock.embeddedHelpers")), nullptr);
    // A section without entries has no block at all; it is not merely hidden.
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("sectionBlock.userLaunchAgents")), nullptr);
    auto* manage = page.findChild<QWidget*>(QStringLiteral("manageInSettingsButton"));
    // isHidden() and not isVisible(), because the page itself is never shown here and isVisible()
    // would be false for all its children.
    EXPECT_FALSE(manage->isHidden());

    // A helper without any path to open has its button disabled.
    ASSERT_NE(page.openAppButtonFor(helper.id), nullptr);
    EXPECT_FALSE(page.openAppButtonFor(helper.id)->isEnabled());
    EXPECT_EQ(page.switchFor(helper.id), nullptr);
    EXPECT_FALSE(page.switchFor(none.id)->isEnabled());

    // This section has no entries, but others do, so the message speaks of the category.
    page.setSelectedFilter(StartupFilter::of(StartupSection::globalLaunchDaemons));
    EXPECT_TRUE(manage->isHidden());
    EXPECT_EQ(shownMessages(&page), QStringList{"No items in this category."});
    // The counts follow neither the filter nor the search.
    page.setSearchText(QStringLiteral("nothing"));
    EXPECT_EQ(shownMessages(&page), QStringList{"No items found."});
    // Two login items and one helper, although the filter and the search leave nothing on the
    // page.
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("countsText"))->text(), QStringLiteral("Total: 3"));
}

// Where the desktop has no settings for login items the button opens the
// autostart folder; a launch that started nothing says so at the button.
TEST(StartupPage, AnAutostartFolderThatCannotBeOpenedSaysSoAtTheButton) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.root());
    platform::FakeWorkspace workspace;
    // The fakes are locals and the shared pointers outlast this test, so both pointers are set
    // back to nullptr at its end.
    platform::Workspace::setSharedForTesting(&workspace);
    platform::FakeSystemSettings settings;
    platform::SystemSettings::setSharedForTesting(&settings);
    StartupItemsVM vm;
    StartupItemsView page(&vm, {});
    auto* manage = page.findChild<QAbstractButton*>(QStringLiteral("manageInSettingsButton"));
    ASSERT_NE(manage, nullptr);
    // Failure comes first, so the second click also shows that a folder that opens clears the
    // error left by the first.
    for (const bool opens : {false, true}) {
        workspace.openSucceeds = opens;
        manage->click();
        EXPECT_EQ(manage->property("settingsError").toString(),
                  opens ? QString() : QStringLiteral("The autostart folder could not be opened."));
    }
    // The failed attempt is recorded too: one call for each click.
    EXPECT_EQ(workspace.openedURLs.size(), 2);
    platform::SystemSettings::setSharedForTesting(nullptr);
    platform::Workspace::setSharedForTesting(nullptr);
}

// At 11 points in a narrow window, entries with long paths fit the list's
// pane: no horizontal scroll bar, no row wider than the viewport, and a path
// under the home shown from "~", cut in the middle, whole in its tooltip.
TEST(StartupPage, LongPathsFitThePaneAt11Points) {
    // Put back however the test ends.
    struct Restore {
        // Taken when the guard is made, so the guard has to exist before the application's font is
        // changed.
        QFont font = QApplication::font();
        ~Restore() {
            platform::Defaults::resetForTesting();
            QApplication::setFont(font);
        }
    };
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(11);
    tw::test::FixtureTree tree;
    const QString home = tree.folder(QStringLiteral("Heim ö"));
    const tw::test::ScopedRoots roots(home, tree.folder(QStringLiteral("sys")));
    platform::MemoryDefaults defaults;
    // Declared after defaults and therefore destroyed before it: the global setting lets go of
    // that object while it still exists.
    const Restore restore;
    QApplication::setFont(font);
    platform::Defaults::setStandardForTesting(&defaults);
    const QString deep = QStringLiteral("/Applications/Fotoschrank Bibliothek Verwaltung Professional Edition.app/"
                                        "Contents/Library/LoginItems/Fotoschrank Hintergrund-Indexierung.app/"
                                        "Contents/MacOS/fotoschrank-hintergrund-indexierung");
    // Both the plist and the program it starts lie under the home, so both of this agent's paths
    // are long and can be shortened to "~".
    const QString agent = tree.file(
        QStringLiteral("Heim ö/Library/LaunchAgents/org.fotoschrank.bibliothek.hintergrund-indexierung.nachts.plist"),
        platform::PropertyList::toXml(
            QVariantMap{{"Label", "org.fotoschrank.indexer"}, {"ProgramArguments", QVariantList{home + deep}}}));
    // The daemon's paths lie outside the home. They must fit the pane as well, but are not
    // expected to begin with "~".
    tree.file(QStringLiteral("sys/Library/LaunchDaemons/com.example.a-system-daemon-with-a-long-identifier.plist"),
              platform::PropertyList::toXml(QVariantMap{
                  {"Label", "com.example.daemon"},
                  {"ProgramArguments", QVariantList{QStringLiteral("/Library/Application Support/Example Vendor "
                                                                   "Incorporated/Helpers/a-system-daemon-helper")}}}));

    StartupItemsVM vm;
    StartupItemsView page(&vm, {});
    page.resize(760, 560);
    page.show();
    // No scan is started by hand here. Waiting only for isScanning() to be false could succeed
    // before a scan has begun, so an entry has to be listed as well.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return !vm.isScanning() && !vm.entries().value(StartupSection::userLaunchAgents).isEmpty(); }));
    // Lets the layout of the new rows settle before anything is measured.
    QApplication::processEvents();

    auto* pane = page.findChild<QScrollArea*>(QStringLiteral("startupPaneBody"));
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->horizontalScrollBar()->isVisible());
    EXPECT_LE(pane->widget()->width(), pane->viewport()->width());
    const QList<QWidget*> rows = pane->widget()->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^entryRow\\.")));
    EXPECT_GE(rows.size(), 2);
    // Compares the right edge in the viewport's coordinates, not just the width. In a viewport 760
    // wide, a row that starts at 16 and is 750 wide ends at 766 and fails, though its width alone
    // would pass.
    for (const QWidget* row : rows)
        EXPECT_LE(row->mapTo(pane->viewport(), QPoint(row->width(), 0)).x(), pane->viewport()->width())
            << row->objectName().toStdString();

    QStringList shown;
    for (const QLabel* line : pane->widget()->findChildren<QLabel*>(QStringLiteral("pathLine"))) {
        shown << line->text();
        // The tooltip holds the whole path and so tells which label belongs to the agent. Only its
        // two paths are checked for the "~" and the ellipsis.
        if (line->toolTip() == agent || line->toolTip() == home + deep) {
            EXPECT_TRUE(line->text().startsWith(QStringLiteral("~/"))) << line->text().toStdString();
            EXPECT_TRUE(line->text().contains(QChar(0x2026))) << line->text().toStdString();
            // The shortened text has to fit its label in the label's own font, or the end would be
            // clipped after all.
            EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
        }
        EXPECT_FALSE(line->text().contains(home)) << line->text().toStdString();
    }
    // A plist path and a program path for each of the two entries; without this count the loop
    // would pass with no labels at all.
    EXPECT_GE(shown.size(), 4) << shown.join(QStringLiteral(" | ")).toStdString();
}

// A launch agent of the person's own on a fixture home, switched off and on
// again from the page, with launchctl standing in.
class PageSwitches : public ::testing::Test {
protected:
    // The page and the view model are built by their member initialisers before this body runs, so
    // the folders are redirected only afterwards. No scan may start until the body is done.
    PageSwitches() {
        home = tree.folder(QStringLiteral("Heim ö"));
        roots = std::make_unique<tw::test::ScopedRoots>(home, tree.folder(QStringLiteral("sys")));
        platform::Defaults::setStandardForTesting(&defaults);
        const QString log = tree.path(QStringLiteral("launchctl.log"));
        const QString script = tree.file(QStringLiteral("launchctl"),
                                         "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(log) + "'\n");
        ::chmod(QFile::encodeName(script).constData(), 0755);
        launchctl = std::make_unique<platform::ScopedToolOverride>("/bin/launchctl", QFile::encodeName(script));
        agent = tree.file(QStringLiteral("Heim ö/Library/LaunchAgents/com.example.sync.plist"),
                          platform::PropertyList::toXml(QVariantMap{{"Label", "com.example.sync"}}));
        // A second agent that is never switched; the tests check that its file stays where it is.
        bystander = tree.file(QStringLiteral("Heim ö/Library/LaunchAgents/com.example.keep.plist"),
                              platform::PropertyList::toXml(QVariantMap{{"Label", "com.example.keep"}}));
    }
    // The defaults object is a member and dies after this body, so the global setting has to let
    // go of it here.
    ~PageSwitches() override { platform::Defaults::resetForTesting(); }

    void scan() {
        // A failed assertion below leaves this helper only and not the calling test, so callers
        // check the entry they look up.
        page->startScan();
        ASSERT_TRUE(tw::test::pumpUntil([&] { return !vm.isScanning(); }));
    }
    // Returns a copy, which keeps the state of that moment; call it again after a change. An
    // unknown name gives a default entry, which callers detect by its null id or by finding no
    // switch for it.
    StartupEntry listed(const QString& name, StartupSection s = StartupSection::userLaunchAgents) const {
        for (const StartupEntry& e : vm.entries().value(s))
            if (e.name == name)
                return e;
        return {};
    }
    // Runs the event loop until the entry's change has ended, and returns false if it does not end
    // in time.
    bool idle(const QUuid& id) {
        return tw::test::pumpUntil([&] { return !vm.isBusy(id); });
    }

    // Members are destroyed in reverse order: the page goes first, while the view model it points
    // to still exists, and the folder tree goes last.
    tw::test::FixtureTree tree;
    QString home, agent, bystander;
    std::unique_ptr<tw::test::ScopedRoots> roots;
    platform::MemoryDefaults defaults;
    std::unique_ptr<platform::ScopedToolOverride> launchctl;
    StartupItemsVM vm;
    std::unique_ptr<StartupItemsView> page = std::make_unique<StartupItemsView>(&vm, std::function<void()>());
};

TEST_F(PageSwitches, AUserAgentIsSwitchedOffAndBackOnFromThePage) {
    scan();
    const StartupEntry sync = listed(QStringLiteral("com.example.sync"));
    ASSERT_FALSE(sync.id.isNull());
    // Valid only until the click below: the row is then rebuilt, so later checks ask the page for
    // the switch again.
    StartupSwitch* toggle = page->switchFor(sync.id);
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());

    toggle->click();
    // While it runs the row is rebuilt busy, showing the requested position.
    if (vm.isBusy(sync.id)) {
        EXPECT_FALSE(page->switchFor(sync.id)->isChecked());
        EXPECT_FALSE(page->switchFor(sync.id)->isEnabled());
    }
    ASSERT_TRUE(idle(sync.id));
    // isLoaded is optional, so comparing with false demands a definite off; an unknown state would
    // fail.
    EXPECT_EQ(listed(QStringLiteral("com.example.sync")).isLoaded, false);
    EXPECT_FALSE(QFile::exists(agent));
    EXPECT_TRUE(QFile::exists(bystander));
    // Switching off moves the plist into the user's archive folder and does not delete it. The
    // entry stays listed, so the total remains 2.
    EXPECT_TRUE(QFile::exists(StartupItemsVM::userArchiveFolder(home) + QStringLiteral("/com.example.sync.plist")));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("countsText"))->text(), QStringLiteral("Disabled: 1 / Total: 2"));

    // A new scan lists it from the archive, off; switching it on puts it back.
    scan();
    // Looked up again by name, because a new scan may give the entry another id.
    const StartupEntry archived = listed(QStringLiteral("com.example.sync"));
    EXPECT_EQ(archived.isLoaded, false);
    // The archived entry keeps its original location as its path, which is where switching it on
    // has to put the file.
    EXPECT_EQ(archived.path, agent);
    ASSERT_NE(page->switchFor(archived.id), nullptr);
    EXPECT_FALSE(page->switchFor(archived.id)->isChecked());
    page->switchFor(archived.id)->click();
    ASSERT_TRUE(idle(archived.id));
    EXPECT_EQ(listed(QStringLiteral("com.example.sync")).isLoaded, true);
    EXPECT_TRUE(QFile::exists(agent));
    // Putting the file back also removes its record, so the manifest ends up empty.
    EXPECT_TRUE(StartupItemsVM::readManifest(StartupItemsVM::manifestURL(home)).isEmpty());
    EXPECT_TRUE(QFile::exists(bystander));
}

// A row's menu names the desktop's file manager, not another system's.
TEST_F(PageSwitches, ARowsMenuShowsTheEntryInTheFileManager) {
    page->resize(760, 560);
    page->show();
    scan();
    QWidget* row = page->findChild<QWidget*>(QStringLiteral("entryRow.com.example.sync"));
    ASSERT_NE(row, nullptr);
    QStringList actions;
    // The menu runs its own loop: read it and close it from there.
    QTimer reader;
    // Without a menu the reader gives up after 500 ticks of 10 ms, about five seconds.
    int tries = 0;
    // Fires inside the menu's own loop. Closing the menu there ends that loop and lets sendEvent()
    // return.
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* a : menu->actions())
                actions << a->text();
            menu->close();
        } else if (++tries > 500) {
            reader.stop();
        }
    });
    reader.start(10);
    // Carries the same point twice, in the row's coordinates and in the screen's.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), row->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(row, &event);
    reader.stop();
    // Compares the whole list, so an extra action fails just as a missing one does.
    EXPECT_EQ(actions, QStringList{QStringLiteral("Show in File Manager")}) << actions.join('|').toStdString();
}

// A switch flipped from the keyboard keeps the focus and its ring while
// its row is made again, busy and then done: the person's next Tab goes on
// from there, not from the top of the window.
TEST_F(PageSwitches, ASwitchFlippedByTheKeyboardKeepsTheFocusAsItsRowIsMadeAgain) {
    page->resize(900, 600);
    page->show();
    // Keyboard focus exists only in the active window; without this focusWidget() could stay null.
    QApplication::setActiveWindow(page.get());
    scan();
    const StartupEntry sync = listed(QStringLiteral("com.example.sync"));
    ASSERT_NE(page->switchFor(sync.id), nullptr);
    // The reason matters: focus that arrives by Tab is the kind that shows a ring, which is
    // checked after the row is rebuilt.
    page->switchFor(sync.id)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->switchFor(sync.id), Qt::Key_Space);
    ASSERT_TRUE(idle(sync.id));
    QApplication::processEvents();
    // The row has been made again, so the focus has to be on this new switch and not on the one
    // that took the key.
    StartupSwitch* now = page->switchFor(sync.id);
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(now->isChecked());
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, now) << (focus ? focus->metaObject()->className() : "no focus");
    EXPECT_TRUE(ui::showsFocusRing(now));
    // And Tab goes on to the next stop of the page.
    QTest::keyClick(now, Qt::Key_Tab);
    // The focus has to move, and to stay within the page: having none, or remaining on the switch,
    // both fail.
    EXPECT_TRUE(QApplication::focusWidget() && page->isAncestorOf(QApplication::focusWidget()) &&
                QApplication::focusWidget() != now);
}

TEST_F(PageSwitches, AFailedSwitchGoesBackWithoutAMessage) {
    scan();
    const StartupEntry sync = listed(QStringLiteral("com.example.sync"));
    QFile::remove(agent);  // gone since the scan: the archive step fails
    std::optional<StartupToggleResult> result;
    // The empty argument is the consent step, which a change to the user's own agent does without.
    vm.applySwitch(StartupSection::userLaunchAgents, sync.id, false, {},
                   [&](const StartupToggleResult& r) { result = r; });
    // A busy entry takes no second switch.
    vm.applySwitch(StartupSection::userLaunchAgents, sync.id, true, {}, [](const StartupToggleResult&) { FAIL(); });
    ASSERT_TRUE(tw::test::pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok);
    // The model returns to its state before the switch and does not look at the disk again, so the
    // entry is on although its file is gone.
    EXPECT_EQ(listed(QStringLiteral("com.example.sync")).isLoaded, true);
    EXPECT_TRUE(page->switchFor(sync.id)->isChecked());
    EXPECT_TRUE(page->switchFor(sync.id)->isEnabled());
}

TEST_F(PageSwitches, CancellingTheConsentSheetPutsASystemDaemonBack) {
    tw::test::FakeHelper helper{
        [](const PrivilegedHelperXPC::Request&) { return tw::test::FakeHelper::reply(StartupToggleResult::success()); }};
    tw::test::FakeJobs jobs;
    tw::test::ScopedHelperClient scoped{helper, jobs};  // never started: the helper does not answer
    // Written before the page is shown, because the scan awaited below has to find it.
    const QString daemon = tree.file(QStringLiteral("sys/Library/LaunchDaemons/com.example.backupd.plist"),
                                     platform::PropertyList::toXml(QVariantMap{{"Label", "com.example.backupd"}}));
    page->show();
    QApplication::setActiveWindow(page.get());
    ASSERT_TRUE(tw::test::pumpUntil([&] { return !vm.isScanning(); }));
    const StartupEntry backupd = listed(QStringLiteral("com.example.backupd"), StartupSection::globalLaunchDaemons);
    ASSERT_NE(page->switchFor(backupd.id), nullptr);
    // From the keyboard: the focus comes back to the switch after the sheet.
    page->switchFor(backupd.id)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->switchFor(backupd.id), Qt::Key_Space);
    // The sheet opens only after the key press has been handled, so the event loop has to run
    // until it appears.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return page->consentSheet() != nullptr; }));
    // The entry stays busy while the question is open, so it cannot be switched a second time.
    EXPECT_TRUE(vm.isBusy(backupd.id));
    // Answers the sheet with a refusal. The daemon's file must then stay in place and no request
    // may reach the helper.
    page->finishConsent(false);
    ASSERT_TRUE(idle(backupd.id));
    EXPECT_EQ(page->consentSheet(), nullptr);
    EXPECT_EQ(listed(QStringLiteral("com.example.backupd"), StartupSection::globalLaunchDaemons).isLoaded, true);
    EXPECT_TRUE(page->switchFor(backupd.id)->isChecked());
    EXPECT_TRUE(QFile::exists(daemon));
    EXPECT_TRUE(helper.requests().isEmpty());
    // The focus may return only some events after the entry stops being busy, so this waits for
    // it.
    EXPECT_TRUE(tw::test::pumpUntil([&] { return QApplication::focusWidget() == page->switchFor(backupd.id); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
    EXPECT_TRUE(ui::showsFocusRing(page->switchFor(backupd.id)));
}

// With no authentication agent in the session nobody can be asked to
// approve a system-wide change: the switch goes back and the page says why,
// whether the helper refused the change or its installation failed so. The
// next switch that ends otherwise takes the note away.
TEST_F(PageSwitches, ASystemSwitchNobodyCouldApproveSaysWhy) {
    // The same sentence that the client gives for authorization status -60007; the page has to
    // show it word for word.
    const QString noAgent = QStringLiteral("No authentication agent is running, so the change cannot be approved");
    tw::test::FakeHelper helper{[&](const PrivilegedHelperXPC::Request&) {
        return tw::test::FakeHelper::reply(StartupToggleResult::failure(noAgent));
    }};
    helper.start();
    tw::test::FakeJobs jobs;
    tw::test::ScopedHelperClient scoped{helper, jobs};
    tree.file(QStringLiteral("sys/Library/LaunchDaemons/com.example.backupd.plist"),
              platform::PropertyList::toXml(QVariantMap{{"Label", "com.example.backupd"}}));
    page->show();
    scan();
    const StartupEntry backupd = listed(QStringLiteral("com.example.backupd"), StartupSection::globalLaunchDaemons);
    ASSERT_FALSE(backupd.id.isNull());
    auto* notice = page->findChild<QLabel*>(QStringLiteral("switchNotice"));
    ASSERT_NE(notice, nullptr);
    // The page is visible by now, so a false here means that the label itself is hidden.
    EXPECT_FALSE(notice->isVisible());

    struct Case {
        const char* name;
        StartupToggleResult ready;  // what the consent step answers
        bool said;
    };
    // The order matters. The first case brings up the note through the helper's refusal, the
    // second must take it away, and the third brings it back through the consent step without
    // asking the helper.
    const Case cases[] = {
        {"the helper could not ask", StartupToggleResult::success(), true},
        {"the consent sheet was cancelled", StartupToggleResult::failure(QStringLiteral("Cancelled")), false},
        {"the installation could not ask", StartupToggleResult::failure(noAgent), true},
    };
    for (const Case& c : cases) {
        std::optional<StartupToggleResult> result;
        // The consent step is given as a function that answers at once with the case's result, so
        // no sheet opens and the page only follows the outcome.
        vm.applySwitch(
            StartupSection::globalLaunchDaemons, backupd.id, false,
            [&](StartupItemsVM::ResultHandler done) { done(c.ready); }, [&](const StartupToggleResult& r) { result = r; });
        ASSERT_TRUE(tw::test::pumpUntil([&] { return result.has_value(); })) << c.name;
        ASSERT_TRUE(idle(backupd.id)) << c.name;
        EXPECT_FALSE(result->ok) << c.name;
        EXPECT_TRUE(page->switchFor(backupd.id)->isChecked()) << c.name;
        EXPECT_EQ(notice->isVisible(), c.said) << c.name;
        EXPECT_EQ(notice->text(), c.said ? noAgent : QString()) << c.name;
    }
    // Only the first case gets past the consent step, so three switches make one request.
    EXPECT_EQ(helper.requests().size(), 1);
}
