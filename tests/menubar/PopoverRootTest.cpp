/*
 * Tests the content of the menu bar popover: which sections it shows, how tiles open their
 * details, how settings, routes and notifications change it, and whether it fits on the screen.
 * Most tests build a root from PanelRig, set a state on the model and act through the widgets,
 * draining the queue or moving the clock where the effect comes later. One test starts a real peer
 * process, and one only renders pictures on request. The layout tests near the end change the
 * global application font and put it back when they finish.
 */
#include "menubar/popover/MenubarPopoverRoot.h"
#include "menubar/popover/MetricSections.h"
#include "menubar/popover/VaultsMenubarCard.h"
#include "menubar/shell/MenubarPanel.h"
#include "menubar/shell/StatusIcon.h"
#include "app/panels/PanelWindowSystem.h"
#include "tests/menubar/PopoverRig.h"
#include "tests/common/TextFit.h"
#include "tests/platform/NotificationPeer.h"

#include "app/shortcuts/ModuleShortcutBar.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <QAbstractScrollArea>
#include <QSet>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QLabel>
#include <QPainter>

using namespace popover;
using namespace popover::test;
using vaults::test::sampleVault;

namespace {

// Lists the sections' class names in display order, without the namespace, so that one comparison
// covers both which sections exist and how they are arranged.
QStringList sectionKinds(const MenubarPopoverRoot& root) {
    QStringList kinds;
    for (QWidget* w : root.metricSections())
        kinds << QString::fromLatin1(w->metaObject()->className()).remove(QStringLiteral("popover::"));
    return kinds;
}

}  // namespace

TEST(MenubarPopoverRoot, SectionsFollowTheInternalBattery) {
    PanelRig rig;
    rig.vm->setStateForTesting(sampleState(true));
    auto root = rig.makeRoot();
    // There are four sections either way. With a battery, memory has none; without one, the
    // battery section goes and memory comes in after the processor. Other tests rely on these
    // positions: the battery is at index 1 and memory at index 2.
    EXPECT_EQ(sectionKinds(*root), QStringList({"MenubarStorageSectionView", "MenubarBatterySectionView",
                                                "MenubarProcessorSectionView", "MenubarNetworkSectionView"}));
    // The same root gets the new state, so the sections have to be exchanged while it lives.
    rig.vm->setStateForTesting(sampleState(false));
    EXPECT_EQ(sectionKinds(*root), QStringList({"MenubarStorageSectionView", "MenubarProcessorSectionView",
                                                "MenubarMemorySectionView", "MenubarNetworkSectionView"}));
    EXPECT_EQ(root->titleLabel()->text(), "My MacBook Pro");
    // No picture of the model: the symbol stands in.
    EXPECT_EQ(root->machinePicture()->property("symbol").toString(), "desktopcomputer");
}

TEST(MenubarPopoverRoot, TilesFollowTheModelAndToggleTheirPopover) {
    PanelRig rig;
    rig.vm->setStateForTesting(sampleState(true));
    auto root = rig.makeRoot();
    root->show();
    auto* battery = static_cast<MenubarSectionView*>(root->metricSections()[1]);
    EXPECT_EQ(battery->tile()->rowView()->row().trailing, QStringLiteral("82%"));
    OverviewState s = sampleState(true);
    // An unset percentage is not zero: the tile shows a dash for it instead of "0%".
    s.batteryPercentage.reset();
    rig.vm->setStateForTesting(s);
    EXPECT_EQ(battery->tile()->rowView()->row().trailing, QStringLiteral("\u2014"));

    MenubarTileButton* tile = battery->tile();
    tile->click();
    ASSERT_TRUE(tile->showDetails());
    ASSERT_NE(tile->popover(), nullptr);
    EXPECT_TRUE(tile->popover()->isVisible());
    auto* details = qobject_cast<BatteryPopoverDetails*>(tile->details());
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->width(), batteryPopoverWidth);
    // The details follow the model as the tile does: the missing percentage is a dash, while the
    // cycle count, still set, stays at 312.
    EXPECT_EQ(details->headerValue()->text(), QStringLiteral("\u2014"));
    EXPECT_EQ(details->metric("Cycle")->value(), "312");
    EXPECT_EQ(details->metric("health")->shownTitle(), "HEALTH");
    tile->click();
    EXPECT_FALSE(tile->showDetails());
    // Clicking again removes the popover and also clears the tile's pointer to it, so a caller has
    // to fetch the pointer anew after each opening.
    EXPECT_EQ(tile->popover(), nullptr);
    // Closed from outside (a click elsewhere, Escape): the tile follows.
    tile->click();
    ASSERT_NE(tile->popover(), nullptr);
    tile->popover()->close();
    EXPECT_FALSE(tile->showDetails());
}

TEST(MenubarPopoverRoot, MemoryPopoverAsksForEveryMemoryFigure) {
    PanelRig rig;
    rig.vm->setStateForTesting(sampleState(false));
    // Starts from values that differ from the expected ones, so that each change after the click
    // is visible.
    rig.polling->setOptions(PollingControl::processor);
    rig.polling->setActivity(PollingControl::Activity::realtime);
    auto root = rig.makeRoot();
    root->show();
    auto* memory = static_cast<MenubarSectionView*>(root->metricSections()[2]);
    ASSERT_EQ(memory->currentRow().title, "Memory");
    memory->tile()->click();
    platform::MainThread::drain();
    // Memory is added to the options already set, and processor remains. The memory mode rises to
    // full while the activity drops from realtime to background.
    EXPECT_EQ(rig.polling->options(), PollingControl::processor | PollingControl::memory);
    EXPECT_EQ(rig.polling->memoryMode(), PollingControl::MemoryMode::full);
    EXPECT_EQ(rig.polling->activity(), PollingControl::Activity::background);
    auto* details = qobject_cast<MemoryPopoverDetails*>(memory->tile()->details());
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->metric("Pressure")->value(), QStringLiteral("\u2014"));
    EXPECT_EQ(details->headerValue()->text(), "1.0 B");
}

// Linux keeps no wired memory figure, and its system monitor is no Activity
// Monitor: the memory popover names neither.
TEST(MenubarPopoverRoot, MemoryPopoverNamesOnlyWhatThisDesktopHas) {
    PanelRig rig;
    rig.vm->setStateForTesting(sampleState(false));
    auto root = rig.makeRoot();
    root->show();
    auto* memory = static_cast<MenubarSectionView*>(root->metricSections()[2]);
    memory->tile()->click();
    platform::MainThread::drain();
    auto* details = qobject_cast<MemoryPopoverDetails*>(memory->tile()->details());
    ASSERT_NE(details, nullptr);
    EXPECT_NE(details->metric("App"), nullptr);
    EXPECT_NE(details->metric("Compressed"), nullptr);
    EXPECT_EQ(details->metric("Wired"), nullptr);
    // Button texts are gathered into one list, so that both the wanted name and the unwanted one
    // are checked over all buttons of the popover.
    QStringList buttons;
    for (QAbstractButton* b : details->findChildren<QAbstractButton*>())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Open System Monitor"))) << buttons.join(" | ").toStdString();
    EXPECT_FALSE(buttons.join(' ').contains(QStringLiteral("Activity Monitor")));
}

TEST(MenubarPopoverRoot, CardSettingsCollapseTheClipboardAndHideTheVaults) {
    PanelRig rig;
    // The registry supplies the vaults at first and the backend once it has been asked. Both hold
    // the same list, so the card does not change when the backend answers.
    rig.registry = {sampleVault(QStringLiteral("Tresor"))};
    rig.vaultRig.backend->list = rig.registry;
    auto root = rig.makeRoot();
    root->show();
    // Never written: both count as on.
    EXPECT_TRUE(root->showClipboardInMenu());
    EXPECT_TRUE(root->vaultCard()->isVisibleTo(root.get()));
    EXPECT_GT(root->clipboardSlot()->sizeHint().height(), 0);

    // The two settings act differently. The clipboard slot stays visible and is held to a maximum
    // height of 0, whereas the vault card is hidden outright.
    rig.group.set(MenubarPopoverRoot::showClipboardKey, false);
    EXPECT_TRUE(root->clipboardSlot()->isVisibleTo(root.get()));  // keeps its place in the column
    EXPECT_EQ(root->clipboardSlot()->maximumHeight(), 0);
    rig.group.set(MenubarPopoverRoot::showVaultsKey, false);
    EXPECT_FALSE(root->vaultCard()->isVisibleTo(root.get()));
    rig.group.set(MenubarPopoverRoot::showVaultsKey, true);
    EXPECT_TRUE(root->vaultCard()->isVisibleTo(root.get()));
    // Lets the vault model finish its work before the root and the rig are destroyed.
    ASSERT_TRUE(root->panelVaults().vm().settleForTesting());
}

TEST(MenubarPopoverRoot, VaultListChangesThatMoveTheHeightAskForAResize) {
    PanelRig rig;
    // Only the backend knows this vault while rig.registry stays empty, so the card can appear
    // only after the backend has answered.
    rig.vaultRig.backend->list = {sampleVault(QStringLiteral("Neu ä"))};  // registered after the file was read
    int resizes = 0;
    QObject ctx;
    rig.local.addObserver(MenubarPopoverRoot::panelNeedsResizeNotification, &ctx,
                          [&](const QString&, const QVariantMap&) { ++resizes; });
    auto root = rig.makeRoot();
    root->show();
    EXPECT_FALSE(root->vaultCard()->isVisibleTo(root.get()));  // the registry was empty
    ASSERT_TRUE(root->panelVaults().vm().settleForTesting());
    EXPECT_TRUE(root->vaultCard()->isVisibleTo(root.get()));
    // A lower bound: the test needs the resize request to come, not a certain number of them.
    EXPECT_GE(resizes, 1);
    // Listing vaults must stay off the thread that draws the panel.
    EXPECT_FALSE(rig.vaultRig.backend->calledOnGuiThread);
}

TEST(MenubarPopoverRoot, RouteSwapsTheInboxInPlace) {
    PanelRig rig;
    InboxCallbacks got;
    PopoverParts parts;
    // The page is a plain label; the callbacks handed to it are kept, so the test can call them as
    // the page's buttons would.
    parts.makeInboxPage = [&](const InboxCallbacks& cb) {
        got = cb;
        return new QLabel(QStringLiteral("Posteingang"));
    };
    auto root = rig.makeRoot(parts);
    root->show();
    rig.router.setRoute(PanelRouter::Route::uninstallInbox);
    ASSERT_NE(root->inboxPage(), nullptr);
    EXPECT_FALSE(root->overviewPage()->isVisibleTo(root.get()));
    // Going back changes the route alone. The panel stays open, which is why the close counter is
    // still 0.
    got.onBack();
    EXPECT_EQ(rig.router.route(), PanelRouter::Route::overview);
    EXPECT_TRUE(root->overviewPage()->isVisibleTo(root.get()));
    EXPECT_EQ(rig.closes, 0);

    // The inbox's scan: the hand-over file first, then the request.
    rig.router.setRoute(PanelRouter::Route::uninstallInbox);
    QStringList order;
    QObject ctx;
    rig.distributed.addObserver(MainAppLauncher::requestScanLeftoversNotification, &ctx,
                                [&](const QString&, const QVariantMap&) { order << "request"; });
    // Marked as running, so the request follows after the delay and does not wait for a ready
    // announcement.
    rig.workspace.running.insert("com.quelvo.Tarnwick", {platform::RunningApplication{"com.quelvo.Tarnwick", ":1.9", 9}});
    // The callable passed in stands for writing the file. It has to run before the request goes
    // out, since the receiver reads that file on the request.
    got.onOpenMainAndScan([&] { order << "file"; });
    rig.clock.advance(0.15);
    EXPECT_EQ(order, QStringList({"file", "request"}));
    EXPECT_GE(rig.closes, 1);
}

TEST(MenubarPopoverRoot, ShortcutsOpenModulesAndFollowChangesOfTheOtherApplication) {
    PanelRig rig;
    rig.workspace.running.insert("com.quelvo.Tarnwick", {platform::RunningApplication{"com.quelvo.Tarnwick", ":1.9", 9}});
    QList<QVariantMap> opened;
    QObject ctx;
    rig.distributed.addObserver(MainAppLauncher::openModuleNotification, &ctx,
                                [&](const QString&, const QVariantMap& info) { opened << info; });
    auto root = rig.makeRoot();
    root->show();
    const QList<BarModule> shown = root->shortcutBar()->displayedModules();
    ASSERT_FALSE(shown.isEmpty());
    root->shortcutBar()->button(shown.first())->click();
    // The panel closes and the application is activated at once, but the request itself follows
    // only after 0.15 s.
    EXPECT_EQ(rig.closes, 1);
    EXPECT_EQ(rig.workspace.activated.size(), 1);
    EXPECT_TRUE(opened.isEmpty());
    rig.clock.advance(0.15);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QVariantMap({{"module", shown.first().rawValue()}}));

    // Saved by the main application: the bar reloads at once.
    rig.group.set(QLatin1String(BarShortcutStore::defaultsKey), QStringList({"trash", "spaceAnalyzer"}));
    rig.distributed.post(QLatin1String(BarShortcutStore::changedNotification));
    EXPECT_EQ(root->shortcutBar()->displayedModules(), QList<BarModule>({BarModule::trash, BarModule::spaceAnalyzer}));
    // Closed panels do not listen.
    root->hide();
    rig.group.set(QLatin1String(BarShortcutStore::defaultsKey), QStringList({"browser"}));
    rig.distributed.post(QLatin1String(BarShortcutStore::changedNotification));
    // The store still holds the earlier two modules although the defaults now name another one: no
    // reload took place while the root was hidden.
    EXPECT_EQ(rig.shortcuts->modules(), QList<BarModule>({BarModule::trash, BarModule::spaceAnalyzer}));
}

TEST(MenubarPopoverRoot, GearItemsAndTheOpenButton) {
    PanelRig rig;
    GearActions gear;
    PopoverParts parts;
    // Keeps the actions the root offers to its gear button, so the test can trigger them without
    // opening a menu.
    parts.makeGearButton = [&](const GearActions& a) {
        gear = a;
        return new QWidget;
    };
    auto root = rig.makeRoot(parts);
    gear.feedback();
    EXPECT_EQ(rig.closes, 0);  // the panel stays open
    ASSERT_EQ(rig.workspace.openedURLs.size(), 1);
    EXPECT_EQ(rig.workspace.openedURLs[0].path(), "/contact-us/");

    // The application is installed but not running, so the button leads to a launch and not to an
    // activation.
    rig.workspace.installed.insert("com.quelvo.Tarnwick", "/opt/Tarnwick");
    root->openButton()->click();
    EXPECT_EQ(rig.closes, 1);
    EXPECT_EQ(rig.workspace.launched, QStringList({"com.quelvo.Tarnwick"}));

    gear.quit();
    // Quitting closes the panel as well, so the count goes from 1 to 2, and termination is asked
    // for once.
    EXPECT_EQ(rig.closes, 2);
    EXPECT_EQ(rig.terminations, 1);
}

// Pictures for review: TW_POPOVER_SHOTS=<folder> renders the panel with and
// without a battery, each detail popover and the vault cards.
TEST(MenubarPopoverRoot, Pictures) {
    const QString out = qEnvironmentVariable("TW_POPOVER_SHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "set TW_POPOVER_SHOTS to render the pictures";
    QDir().mkpath(out);
    for (bool battery : {true, false}) {
        PanelRig rig;
        rig.registry.clear();
        // Four vaults with a battery and a single one without, so the pictures show both a full
        // and a short row. The first vault is open, the others closed.
        for (int i = 0; i < (battery ? 4 : 1); ++i) {
            auto v = sampleVault(i == 0 ? QStringLiteral("Steuern 2026 ü") : QStringLiteral("Tresor %1").arg(i),
                                 i == 0 ? vaults::VaultOpenState::open() : vaults::VaultOpenState::closed());
            rig.registry << v;
        }
        rig.vaultRig.backend->list = rig.registry;
        rig.vm->setStateForTesting(sampleState(battery));
        auto root = rig.makeRoot();
        root->show();
        ASSERT_TRUE(root->panelVaults().vm().settleForTesting());
        rig.clock.advance(1);
        // The condition never holds, so this simply runs the event loop until the time is up,
        // which gives animations and late layout a chance to finish. The other tests use the same
        // idiom.
        tw::test::pumpUntil([] { return false; }, 300);
        root->adjustSize();
        const QString name = battery ? "popover-battery" : "popover-desktop";
        root->grab().save(QDir(out).filePath(name + ".png"));
        root->vaultCard()->grab().save(QDir(out).filePath(name + "-vaults.png"));
        for (QWidget* w : root->metricSections()) {
            auto* section = static_cast<MenubarSectionView*>(w);
            section->tile()->click();
            tw::test::pumpUntil([] { return false; }, 200);
            if (ui::Popover* pop = section->tile()->popover()) {
                pop->grab().save(QDir(out).filePath(
                    name + "-" + QString::fromLatin1(w->metaObject()->className()).remove("popover::") + ".png"));
            }
            // Closed again before the next section, so that no popover stays open behind another
            // one.
            section->tile()->setShowDetails(false);
        }
        // At an 11-point font.
        QFont small = root->font();
        small.setPointSizeF(11);
        // A second root over the same rig. Its font is set before it is shown, so the first layout
        // already uses it.
        auto smallRoot = rig.makeRoot();
        smallRoot->setFont(small);
        smallRoot->show();
        tw::test::pumpUntil([] { return false; }, 300);
        smallRoot->adjustSize();
        smallRoot->grab().save(QDir(out).filePath(name + "-11pt.png"));
        ASSERT_TRUE(smallRoot->panelVaults().vm().settleForTesting());

        // Dark.
        QPalette dark = root->palette();
        dark.setColor(QPalette::Window, QColor(40, 40, 42));
        dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::Text, QColor(235, 235, 235));
        dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
        dark.setColor(QPalette::PlaceholderText, QColor(160, 160, 165));
        root->setPalette(dark);
        tw::test::pumpUntil([] { return false; }, 300);
        root->adjustSize();
        root->grab().save(QDir(out).filePath(name + "-dark.png"));
    }
}

TEST(MenubarPopoverRoot, FadesInOnTheNextTurnAndRebuildsForANewAppearance) {
    PanelRig rig;
    rig.vm->setStateForTesting(sampleState(true));
    // Starts from the opposite value, so that the check below proves that showing the root
    // switched it on.
    rig.vm->setShown(false);
    auto root = rig.makeRoot();
    root->show();
    EXPECT_FALSE(root->appear());
    EXPECT_TRUE(rig.vm->isShown()) << "the open panel shows the model's figures";
    // The fade-in flag is set by a queued call: it is still false right after show and true once
    // the queue has been drained.
    platform::MainThread::drain();
    EXPECT_TRUE(root->appear());

    // An open detail popover does not survive a switch between light and dark.
    auto* storage = static_cast<MenubarSectionView*>(root->metricSections()[0]);
    storage->tile()->click();
    ASSERT_TRUE(storage->tile()->showDetails());
    // A QPointer turns null when its object is deleted, which shows that the section was really
    // replaced and not just restyled.
    QPointer<QWidget> before = storage;
    // Picks the opposite of the palette in use, so the test forces a real switch whichever
    // appearance the desktop has.
    const bool dark = ui::KitTheme::isDark(root->palette());
    QPalette flipped = root->palette();
    flipped.setColor(QPalette::Window, dark ? QColor(236, 236, 236) : QColor(30, 30, 30));
    flipped.setColor(QPalette::WindowText, dark ? QColor(20, 20, 20) : QColor(240, 240, 240));
    root->setPalette(flipped);
    platform::MainThread::drain();
    // Objects given to deleteLater die only when such events are delivered. The test does not
    // return to an event loop, so it delivers them itself; otherwise the old section would still
    // exist at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull());
    // The list is read again because the old pointer is dangling after the rebuild.
    auto* fresh = static_cast<MenubarSectionView*>(root->metricSections()[0]);
    EXPECT_FALSE(fresh->tile()->showDetails());
    root->hide();
    // Hiding resets both flags, so the next opening fades in anew and the model is no longer
    // marked as shown.
    EXPECT_FALSE(root->appear());
    EXPECT_FALSE(rig.vm->isShown());
}

// As a person would: a click on a shortcut in the panel starts the main
// application, which then opens that module.
TEST(MenubarPopoverRoot, AShortcutClickOpensTheModuleInARealMainApplication) {
    PanelRig rig;
    tw::test::FixtureTree tree;
    const QString channel = tw::test::uniqueToken();
    const QString id = QStringLiteral("com.quelvo.test.") + tw::test::uniqueToken();
    const QString log = tree.path("haupt.log");
    const QString script = tree.file(
        "Tarnwick ä", ("#!/bin/sh\nexec '" + tw::test::shellPeerPath() + "' mainapp " + channel + " " + id +
                       " detached > '" + log + "' 2>&1 < /dev/null\n")
                          .toUtf8());
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    // This workspace starts real programs and takes the place of the rig's recording one for the
    // launcher. The id is unique to the run and mapped to the script, so no installed application
    // answers to it.
    platform::LinuxWorkspace workspace(tree.root());
    workspace.setExecutable(id, script);
    auto center = platform::DistributedNotificationCenter::createOnConnection(tw::test::uniqueToken(), {}, channel);
    MainAppLauncher launcher(&workspace, center.get());
    launcher.setMainAppBundleID(id);
    // Only the launcher is replaced; the rest of the environment remains the rig's. The rig's
    // clock is still in force and nobody moves it here, which works because a stopped application
    // gets its request on its ready announcement and not after the delay.
    PopoverEnvironment env = rig.environment();
    env.launcher = &launcher;
    // Declared after the launcher, the centre and the rig, so it is destroyed before the objects
    // it points to.
    MenubarPopoverRoot root([&] { ++rig.closes; }, env);
    root.show();
    auto logText = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };

    root.shortcutBar()->button(root.shortcutBar()->displayedModules().first())->click();
    // The expected text is built from the first module on display, so the test holds whatever the
    // default shortcuts are.
    const QString expected = "pendingOpenModule=" + root.shortcutBar()->displayedModules().first().rawValue();
    EXPECT_TRUE(QTest::qWaitFor([&] { return logText().contains(expected); }, 20000)) << logText().toStdString();
    EXPECT_EQ(rig.closes, 1);
    center->post("tw.test.quit");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !launcher.isMainAppRunning(); }, 10000));
}

TEST(MenubarPopoverRoot, VaultTilesShowWholeInThePanel) {
    // At the height the panel is placed at, with two vaults, each tile shows
    // whole: nothing is squeezed under the panel's usual upper bound and no
    // arrow takes room while both tiles fit; at the usual and at a large
    // desktop font.
    const QFont saved = QApplication::font();
    for (qreal points : {10.0, 11.0, 14.0}) {
        SCOPED_TRACE(points);
        QFont f = saved;
        f.setPointSizeF(points);
        QApplication::setFont(f);
        // A new rig and root for each size, so no layout made with the previous font is carried
        // over.
        PanelRig rig;
        rig.registry = {sampleVault(QStringLiteral("Steuern ü"), vaults::VaultOpenState::open()),
                        sampleVault(QStringLiteral("Reisepapiere"))};
        rig.vaultRig.backend->list = rig.registry;
        rig.vm->setStateForTesting(sampleState(false));
        auto root = rig.makeRoot();
        root->show();
        ASSERT_TRUE(root->panelVaults().vm().settleForTesting());
        tw::test::pumpUntil([] { return false; }, 50);
        const int width = int(menubarpanel::fixedWidth);
        // A layout whose height depends on its width has to be asked for the height at the panel's
        // fixed width; the size hint alone is used only when there is no such dependency.
        const double fitting = root->hasHeightForWidth() ? root->heightForWidth(width) : root->sizeHint().height();
        // Placement gets the anchor, the wanted height, the visible area and the least height the
        // content can take. The root is then given the height that comes out, so the tiles are
        // measured as the panel would hold them.
        const auto placed = menubarpanel::place({300, 880, 20, 16}, fitting, {0, 0, 1440, 875},
                                                root->minimumSizeHint().height());
        root->resize(width, int(placed.frame.height));
        QApplication::processEvents();
        const QList<popover::SmallVaultCard*> tiles = root->vaultCard()->cards();
        ASSERT_EQ(tiles.size(), 2);
        // The visible region leaves out what a parent cuts off, so it equals the tile's own
        // rectangle only if the whole tile can be seen.
        for (popover::SmallVaultCard* tile : tiles)
            EXPECT_EQ(tile->visibleRegion().boundingRect(), tile->rect())
                << tile->height() << " tall in a card " << root->vaultCard()->height() << " tall";
        EXPECT_FALSE(root->vaultCard()->rightArrow()->isVisible());
    }
    QApplication::setFont(saved);
}

namespace {

// A netbook's screen, 1024 by 600, less the desktop's panels (their struts);
// the tray icon sits on the top one.
class NetbookScreen final : public panels::PanelWindowSystem {
public:
    std::vector<panels::ScreenFrames> screens() const override { return {frames}; }
    std::optional<panels::ScreenFrames> mainScreen() const override { return frames; }
    panels::ScreenFrames frames;
};

// In upward coordinates the icon spans 578 to 600, so it touches the top of the 600-high screen
// and lies within a top panel that begins at 572.
class TrayIcon final : public StatusItemButton {
public:
    void setImage(const QImage&) override {}
    QImage image() const override { return {}; }
    QRect anchorRect() const override { return panels::screenRectToQt({960, 578, 22, 22}); }
};

}  // namespace

TEST(MenubarPopoverRoot, VaultTilesShowWholeInThePanelPlacedOnASmallScreen) {
    // The panel as the application places it, under the tray icon of a
    // 1024 by 600 screen with a top panel, and with a dock at the bottom
    // too: at the usual and at larger desktop fonts each vault tile, brought
    // into sight as the keyboard brings it, lies whole in the panel, and its
    // name and buttons whole in the tile.
    NetbookScreen screen;
    // The shared slot holds a pointer to this local object, so it is cleared again at the end of
    // the test.
    panels::PanelWindowSystem::setSharedForTesting(&screen);
    TrayIcon icon;
    const QFont saved = QApplication::font();
    const struct {
        const char* desktop;
        panels::Rect visible;  // upward coordinates
    } desktops[] = {{"a top panel 28 high", {0, 0, 1024, 572}}, {"and a dock 48 high", {0, 48, 1024, 524}}};
    for (const auto& desktop : desktops)
    for (qreal points : {10.0, 11.0, 14.0}) {
        SCOPED_TRACE(QStringLiteral("%1 pt, %2").arg(points).arg(QLatin1String(desktop.desktop)).toStdString());
        screen.frames = {{0, 0, 1024, 600}, desktop.visible};
        QFont f = saved;
        f.setPointSizeF(points);
        QApplication::setFont(f);
        PanelRig rig;
        rig.registry = {sampleVault(QStringLiteral("Steuern ü"), vaults::VaultOpenState::open()),
                        sampleVault(QStringLiteral("Reisepapiere"))};
        rig.vaultRig.backend->list = rig.registry;
        rig.vm->setStateForTesting(sampleState(true));
        // Ownership of the root passes out of the test, so it is watched through a QPointer that
        // tells when the root has been deleted.
        QPointer<MenubarPopoverRoot> root;
        // Declared after the rig, so the controller is destroyed first, while the polling
        // controller it was given still exists.
        MenubarPanelController controller(
            [&](std::function<void()>) {
                root = rig.makeRoot().release();
                return root.data();
            },
            rig.polling.get());
        controller.show(&icon);
        ASSERT_TRUE(root);
        ASSERT_TRUE(root->panelVaults().vm().settleForTesting());
        tw::test::pumpUntil([] { return false; }, 50);
        // What the panel does when the content asks for a new height.
        controller.resizeToFit(false);
        QApplication::processEvents();
        MenubarPopoverPanel* panel = controller.panel();
        ASSERT_TRUE(panel);
        const QRect shown = panel->geometry();
        // The frame is stored with y going upward, while the panel's geometry uses Qt's downward
        // y. With the dock the area ends at 572 of 600, which puts its top edge 28 below the
        // screen's top.
        const QRect visible = panels::screenRectToQt(screen.frames.visibleFrame);
        EXPECT_TRUE(visible.contains(shown)) << shown.y() << "+" << shown.height() << " on a screen showing "
                                             << visible.y() << "+" << visible.height();
        const QList<popover::SmallVaultCard*> tiles = root->vaultCard()->cards();
        ASSERT_EQ(tiles.size(), 2);
        for (popover::SmallVaultCard* tile : tiles) {
            // Tab from the Open button round the panel to the tile's button.
            root->openButton()->setFocus(Qt::TabFocusReason);
            // Stops as soon as the tile's lock button has the focus. The limit of 60 keeps a focus
            // chain that never gets there from looping forever, and the assertion after it then
            // reports the miss.
            for (int i = 0; i < 60 && !tile->lockButton()->hasFocus(); ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_TRUE(tile->lockButton()->hasFocus());
            QApplication::processEvents();
            // mapTo gives the tile's place within the panel; adding the panel's top left corner
            // turns it into screen coordinates, the ones shown uses.
            const QRect onScreen(tile->mapTo(panel, QPoint(0, 0)) + shown.topLeft(), tile->size());
            EXPECT_TRUE(shown.contains(onScreen)) << "a tile at " << onScreen.y() << "+" << onScreen.height()
                                                  << " in a panel at " << shown.y() << "+" << shown.height();
            // Lying within the panel's rectangle is not enough, as a scroller inside the panel
            // could still cut the tile. This compares what is actually left visible.
            EXPECT_EQ(tile->visibleRegion().boundingRect(), tile->rect())
                << tile->height() << " tall, " << tile->visibleRegion().boundingRect().height() << " of it seen";
            for (QWidget* part : tile->findChildren<QWidget*>())
                if (part->isVisibleTo(tile))
                    EXPECT_TRUE(tile->rect().contains(part->geometry()))
                        << part->metaObject()->className() << " at " << part->geometry().y() << "+"
                        << part->geometry().height() << " in a tile " << tile->height() << " tall";
            // Each cut text becomes a failure of its own without ending the test, so one run lists
            // them all.
            for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(tile))
                ADD_FAILURE() << c.describe().toStdString();
        }
        // The content goes before the objects it reads.
        controller.close();
        // Deletion of the root is deferred, so those events are delivered until the QPointer is
        // null. Leaving the pass earlier would destroy the rig while the root still pointed into
        // it.
        ASSERT_TRUE(tw::test::pumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return root.isNull();
        }));
    }
    QApplication::setFont(saved);
    panels::PanelWindowSystem::setSharedForTesting(nullptr);
}

TEST(MenubarPopoverRoot, NoTextIsCutAtLargerDesktopFonts) {
    // The panel, on a laptop and on a desktop, and the details each of its
    // sections opens: every text whole, by its own box and by what holds it.
    const QFont saved = QApplication::font();
    // Three font sizes by two machine types, because the battery decides which sections and
    // popovers exist.
    for (qreal points : {10.0, 11.0, 14.0}) {
        for (bool battery : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1 pt, %2").arg(points).arg(battery ? "laptop" : "desktop").toStdString());
            QFont f = saved;
            f.setPointSizeF(points);
            QApplication::setFont(f);
            PanelRig rig;
            rig.vm->setStateForTesting(sampleState(battery));
            auto root = rig.makeRoot();
            root->show();
            ASSERT_TRUE(root->panelVaults().vm().settleForTesting());
            tw::test::pumpUntil([] { return false; }, 50);
            root->adjustSize();
            QApplication::processEvents();
            // Checked before any popover is opened, so these findings concern the panel alone.
            for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(root.get()))
                ADD_FAILURE() << c.describe().toStdString();
            for (QWidget* w : root->metricSections()) {
                auto* section = static_cast<MenubarSectionView*>(w);
                section->tile()->click();
                tw::test::pumpUntil([] { return false; }, 50);
                ui::Popover* pop = section->tile()->popover();
                EXPECT_TRUE(pop);
                // The expectation above does not end the test, so the pointer is tested again
                // before it is used and the remaining sections are still checked.
                if (pop)
                    for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(pop))
                        ADD_FAILURE() << w->metaObject()->className() << ": " << c.describe().toStdString();
                section->tile()->setShowDetails(false);
            }
        }
    }
    QApplication::setFont(saved);
}

TEST(MenubarPopoverRoot, EveryTabStopIsAControl) {
    // Tab through the whole panel: every stop is something a person can
    // use, never a frame such as a scroller that would take the focus unseen.
    PanelRig rig;
    rig.registry = {sampleVault(QStringLiteral("Steuern ü")), sampleVault(QStringLiteral("Reisepapiere"))};
    rig.vaultRig.backend->list = rig.registry;
    auto root = rig.makeRoot();
    root->show();
    // Qt reports a focus widget only for the active window, so without this the first lookup in
    // the loop could give null.
    QApplication::setActiveWindow(root.get());
    ASSERT_TRUE(root->panelVaults().vm().settleForTesting());
    tw::test::pumpUntil([] { return false; }, 50);
    root->vaultCard()->cards().first()->lockButton()->setFocus(Qt::TabFocusReason);
    // Remembers the stops already visited. Meeting one a second time means that the chain has come
    // round, and the loop ends there; 60 steps are the upper limit.
    QSet<QWidget*> seen;
    for (int i = 0; i < 60; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (seen.contains(focus))
            break;
        seen.insert(focus);
        // A scroller in the chain would take the focus and leave the person with nothing to press,
        // so such a type fails here and its class name is printed.
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(focus), nullptr) << focus->metaObject()->className();
        EXPECT_TRUE(focus->isVisible());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // Guards against passing too easily: a focus that stuck on one widget would end the loop at
    // once with a single stop seen.
    EXPECT_GE(seen.size(), 4);
}
