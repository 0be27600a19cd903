#include "app/window/ContentView.h"
#include "features/cleanup/CleanupView.h"
#include "features/vaults/VaultSheets.h"
#include "ui/Cards.h"

#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "app/shell/AuxiliaryWindows.h"
#include "app/shell/CommandCenter.h"
#include "app/shortcuts/ModuleShortcutBar.h"
#include "app/window/MainWindow.h"
#include "app/window/ModulePages.h"
#include "app/window/PlaceholderPages.h"
#include "modules/BarShortcutStore.h"
#include "modules/LeftoversRequestTarget.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/Roots.h"
#include "platform/Workspace.h"
#include "system/PollingControl.h"
#include "tests/common/FocusWalk.h"
#include "tests/common/TestSupport.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PageScaffold.h"
#include "ui/ScaledPage.h"
#include "ui/WindowSheets.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

using M = BarModule;

struct RecordingWindows final : AuxiliaryWindows {
    QStringList shown;
    std::function<void()> during;  // runs "while the window is open"
    void showSettings() override {
        shown << QStringLiteral("settings");
        if (during)
            during();
    }
    void showAbout() override {
        shown << QStringLiteral("about");
        if (during)
            during();
    }
};

struct RecordingPolling final : PollingControl {
    int options_ = 15;
    QStringList calls;
    int options() const override { return options_; }
    void setOptions(int o) override {
        options_ = o;
        calls << QStringLiteral("options=%1").arg(o);
    }
    void setMemoryModeOnMain(MemoryMode m) override { calls << QStringLiteral("memory=%1").arg(static_cast<int>(m)); }
    void setActivityOnMain(Activity a) override { calls << QStringLiteral("activity=%1").arg(static_cast<int>(a)); }
    QList<bool> shown;  // each setReadersShown, in order
    void setReadersShown(bool s) override { shown << s; }
};

struct FakeLeftovers final : LeftoversRequestTarget {
    bool scanning = false;
    QStringList log;
    QList<std::function<void()>> onEnd;
    bool isScanning() const override { return scanning; }
    void setUninstallTargets(const QList<PendingUninstallItem>& items) override {
        log << QStringLiteral("mode:") + names(items);
    }
    void startTargetedScan(const QList<PendingUninstallItem>& items) override {
        log << QStringLiteral("scan:") + names(items);
    }
    void whenScanEnds(QObject*, std::function<void()> fn) override { onEnd << std::move(fn); }
    void endScan() {
        scanning = false;
        const auto fns = std::exchange(onEnd, {});
        for (const auto& fn : fns)
            fn();
    }
    static QString names(const QList<PendingUninstallItem>& items) {
        QStringList n;
        for (const auto& i : items)
            n << i.name;
        return n.join(QLatin1Char(','));
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine's own system folders (its autostart entries among
        // them) never reach the window: the system is the test's.
        roots = std::make_unique<tw::test::ScopedRoots>(tree.folder(QStringLiteral("Home Ä")),
                                                        tree.folder(QStringLiteral("System Ö")));
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::Workspace::setSharedForTesting(&workspace);
        platform::Clock::setCurrent(&clock);
        store = std::make_unique<BarShortcutStore>();
        services.commands = &commands;
        services.shortcuts = store.get();
        services.overlayState = &DockedSidebarOverlayState::shared();
        services.polling = &polling;
        services.windows = &windows;
        services.leftovers = &leftovers;
        services.workspace = &workspace;
    }
    void TearDown() override {
        window.reset();
        settle();
        ui::setAnimationsEnabled(true);
        platform::Clock::setCurrent(nullptr);
        platform::Workspace::setSharedForTesting(nullptr);
        platform::Defaults::resetForTesting();
    }
    MainWindow& open() {
        window = std::make_unique<MainWindow>(services, nullptr);
        window->resize(1200, 720);
        window->show();
        return *window;
    }
    ContentView& view() { return *window->contentView(); }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            platform::MainThread::drain();
        }
        clock.advance(2);
        platform::MainThread::drain();
    }
    void writeRaw(const QByteArray& contents) {
        QDir().mkpath(platform::Roots::groupContainer());
        QFile f(PendingUninstallPayload::filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    }
    void writeHandOver(double ts, const QStringList& names) {
        PendingUninstallPayload p;
        p.ts = ts;
        for (const QString& n : names)
            p.items << PendingUninstallItem{QStringLiteral("com.example.") + n, n, std::nullopt,
                                            QStringLiteral("/Applications/") + n + QStringLiteral(".app")};
        writeRaw(p.encode());
    }
    bool handOverExists() const { return QFileInfo::exists(PendingUninstallPayload::filePath()); }
    QList<M> shownModules() const {
        QList<M> shown;
        for (M m : BarModule::allCases())
            if (window && window->contentView()->card(m) && window->contentView()->card(m)->isShown())
                shown << m;
        return shown;
    }

    tw::test::FixtureTree tree;
    std::unique_ptr<tw::test::ScopedRoots> roots;
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    platform::FakeWorkspace workspace;
    platform::TestClock clock;
    CommandCenter commands;
    std::unique_ptr<BarShortcutStore> store;
    RecordingPolling polling;
    RecordingWindows windows;
    FakeLeftovers leftovers;
    ContentView::Services services;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, OnlyTheFirstScreenIsBuiltBeforeItsPaintAndTheOtherPagesFollow) {
    window = std::make_unique<MainWindow>(services, nullptr);
    const auto builtPages = [this] {
        return view().findChild<QWidget*>(QStringLiteral("pageStack"))->layout()->count();
    };
    EXPECT_EQ(builtPages(), 1);
    // Asked for, a page is there at once, and stays the same page.
    QWidget* files = view().page(SidebarItem::files);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(builtPages(), 2);
    window->resize(1200, 720);
    window->show();
    EXPECT_TRUE(tw::test::pumpUntil([&] { return builtPages() == int(SidebarItem::caseCount); }));
    EXPECT_EQ(view().page(SidebarItem::files), files);
    EXPECT_EQ(view().selection(), SidebarItem::overview);
}

// The menu bar's overflow icon is one of Qt's own PNGs: made with the window,
// it opens none of the image-format plugins (and the libraries behind them),
// and a picture read afterwards still finds them.
TEST_F(MainWindowTest, TheMenuBarOpensNoImagePluginAndPicturesStillFindThem) {
    const auto mapped = [](const char* name) {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
    };
    if (!tw::test::inNewProcess()) {
        // Watched in a process of its own: work an earlier test left running
        // here may read a picture at any moment.
        QByteArray output;
        EXPECT_EQ(tw::test::rerunInNewProcess(&output), 0) << output.constData();
        return;
    }
    window = std::make_unique<MainWindow>(services, nullptr);
    EXPECT_FALSE(mapped("/imageformats/"));
    const QList<QToolButton*> overflow = window->menuBar()->findChildren<QToolButton*>();
    ASSERT_FALSE(overflow.isEmpty());
    EXPECT_FALSE(overflow.first()->icon().isNull());

    QBuffer jpeg;
    ASSERT_TRUE(jpeg.open(QIODevice::ReadWrite));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(&jpeg, "JPEG"));
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("webp"));
    EXPECT_EQ(QImage::fromData(jpeg.data(), "JPEG").size(), QSize(8, 8));
    EXPECT_TRUE(mapped("/imageformats/libqjpeg"));
}

TEST_F(MainWindowTest, RequestsBeforeTheFirstShowRunOneTurnLaterInObserverOrder) {
    commands.setPendingOpenModule(M::duplicateFinder);
    commands.setOpenSettings(true);
    commands.setOpenAbout(true);
    writeHandOver(100, {"Alpha"});
    commands.setRequestScanLeftovers(true);
    open();
    EXPECT_TRUE(commands.openSettings());  // nothing yet in the turn of the show
    QStringList seen;
    windows.during = [&] { seen << (commands.pendingOpenModule() ? "module still set" : "module done"); };
    QCoreApplication::processEvents();
    platform::MainThread::drain();
    EXPECT_EQ(windows.shown, (QStringList{"settings", "about"}));
    EXPECT_EQ(seen.value(0), QStringLiteral("module done"));
    EXPECT_EQ(leftovers.log.value(0), QStringLiteral("mode:Alpha"));
    EXPECT_FALSE(commands.openSettings() || commands.openAbout() || commands.requestScanLeftovers());
    settle();
    EXPECT_EQ(shownModules(), QList<M>{M::leftovers});  // the last opening wins
    EXPECT_FALSE(commands.pendingOpenModule());
    // Nothing is left set to block later requests of the same kind.
    commands.setOpenAbout(true);
    EXPECT_EQ(windows.shown.last(), QStringLiteral("about"));
    EXPECT_FALSE(commands.openAbout());
}

TEST_F(MainWindowTest, CardsOpenInTheMainWindowBesideAPageScaledThroughAProxy) {
    // A hub page shown scaled is parentless and stays visible in its scene
    // while its section is hidden.
    QGraphicsScene scene;
    QGraphicsProxyWidget* proxy = scene.addWidget(new QWidget);
    proxy->widget()->resize(960, 600);
    open();
    settle();
    EXPECT_EQ(windowIdentifier(window.get()), QStringLiteral("main"));
    commands.setPendingOpenModule(M::uninstallApps);
    settle();
    ASSERT_EQ(shownModules(), QList<M>{M::uninstallApps});
    EXPECT_EQ(view().card(M::uninstallApps)->hostedView()->window(), window.get());
}

TEST_F(MainWindowTest, ModuleRequestsHideShownCardsThenOpen) {
    open();
    settle();
    commands.setPendingOpenModule(M::junkFiles);
    settle();
    EXPECT_EQ(shownModules(), QList<M>{M::junkFiles});
    QWidget* junkPage = view().card(M::junkFiles)->hostedView();
    commands.setPendingOpenModule(M::trash);
    settle();
    EXPECT_EQ(shownModules(), QList<M>{M::trash});
    EXPECT_TRUE(view().card(M::junkFiles)->isStashed());
    commands.setPendingOpenModule(M::junkFiles);  // the same page again
    settle();
    EXPECT_EQ(view().card(M::junkFiles)->hostedView(), junkPage);
    commands.setPendingOpenModule(M::browser);  // hides everything, opens nothing
    settle();
    EXPECT_TRUE(shownModules().isEmpty());
    EXPECT_FALSE(commands.pendingOpenModule());
}

TEST_F(MainWindowTest, ModuleRequestWhileSettingsIsKeyOpensNothingAndIsNotKept) {
    open();
    settle();
    QDialog settings;
    settings.setProperty("twWindowIdentifier", QStringLiteral("settings"));
    settings.show();
    QApplication::setActiveWindow(&settings);
    if (QApplication::activeWindow() != &settings)
        GTEST_SKIP() << "this platform does not let the test choose the key window";
    commands.setPendingOpenModule(M::vaults);
    settle();
    EXPECT_TRUE(shownModules().isEmpty());
    EXPECT_FALSE(commands.pendingOpenModule());
}

TEST_F(MainWindowTest, PlaceholderCloseButtonDismissesOnlyItsOwnCard) {
    // Any module whose page has not landed yet.
    std::optional<BarModule> placeholder;
    for (const ModulePageRow& row : modulePageTable())
        if (row.buildPage == &buildPlaceholderModulePage)
            placeholder = row.module;
    if (!placeholder)
        GTEST_SKIP() << "every module has its page";
    open();
    settle();
    view().openModule(*placeholder);
    settle();
    QWidget* page = view().card(*placeholder)->hostedView();
    ASSERT_NE(page, nullptr);
    auto* close = page->findChild<QAbstractButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(close, nullptr);
    close->click();
    settle();
    EXPECT_TRUE(view().card(*placeholder)->isStashed());
}

TEST_F(MainWindowTest, SectionsDrivePollingAndHideCards) {
    open();
    settle();
    view().openModule(M::trash);
    settle();
    polling.calls.clear();
    polling.options_ = 15;
    view().selectSection(SidebarItem::optimize);
    EXPECT_EQ(polling.calls,
              (QStringList{"memory=0", "options=15", "memory=2", "options=31", "activity=1", "activity=2"}));
    settle();
    EXPECT_TRUE(shownModules().isEmpty());
    polling.calls.clear();
    view().selectSection(SidebarItem::cleanup);
    EXPECT_EQ(polling.calls, (QStringList{"memory=0", "options=15", "activity=1"}));
    polling.calls.clear();
    view().selectSection(SidebarItem::overview);
    EXPECT_EQ(polling.calls, (QStringList{"memory=0", "options=15", "activity=1", "activity=2"}));
    polling.calls.clear();
    view().selectSection(SidebarItem::overview);  // the selected one again re-applies
    EXPECT_EQ(polling.calls.size(), 4);
    EXPECT_EQ(view().selection(), SidebarItem::overview);
}

TEST_F(MainWindowTest, AClosedOrMinimisedWindowLeavesTheSamplerWithoutReaders) {
    open();
    settle();
    EXPECT_EQ(polling.shown, QList<bool>{true});
    window->showMinimized();
    settle();
    window->showNormal();
    settle();
    window->close();
    settle();
    EXPECT_EQ(polling.shown, (QList<bool>{true, false, true, false}));
}

TEST_F(MainWindowTest, FeedbackFollowsTheCardsAndVersionLine) {
    open();
    settle();
    EXPECT_TRUE(view().feedbackButton()->isEnabled());
    view().openModule(M::trash);
    EXPECT_FALSE(view().feedbackButton()->isEnabled());
    DockedSidebarController::hideAll(true);
    settle();
    EXPECT_TRUE(view().feedbackButton()->isEnabled());
    view().feedbackButton()->click();
    ASSERT_FALSE(workspace.openedURLs.isEmpty());
    EXPECT_EQ(workspace.openedURLs.last().path(), QStringLiteral("/contact-us/"));
    EXPECT_EQ(ContentView::versionText(QString()), QStringLiteral("Version: 1.0"));
    EXPECT_EQ(ContentView::versionText(QStringLiteral("2.3")), QStringLiteral("Version: 2.3"));
}

// Closing the window with a card shown: the cards report themselves gone while
// the view is being taken down, and nothing of the view answers any more.
TEST_F(MainWindowTest, ClosingWithACardShownFreesTheOverlay) {
    open();
    settle();
    view().openModule(M::trash);
    ASSERT_TRUE(DockedSidebarOverlayState::shared().anyShown());
    window.reset();
    EXPECT_FALSE(DockedSidebarOverlayState::shared().anyShown());
}

TEST_F(MainWindowTest, ScanLeftoversStartsThenDeletesTheHandOver) {
    open();
    settle();
    writeHandOver(100, {"Alpha", "Beta"});
    commands.setRequestScanLeftovers(true);
    EXPECT_FALSE(commands.requestScanLeftovers());
    EXPECT_EQ(leftovers.log, QStringList{"mode:Alpha,Beta"});
    EXPECT_TRUE(handOverExists());  // kept until the scan has started
    settle();
    EXPECT_EQ(leftovers.log, (QStringList{"mode:Alpha,Beta", "scan:Alpha,Beta"}));
    EXPECT_FALSE(handOverExists());
    EXPECT_EQ(shownModules(), QList<M>{M::leftovers});
}

TEST_F(MainWindowTest, ScanLeftoversWithNothingUsableKeepsTheFile) {
    open();
    settle();
    struct Case {
        const char* what;
        QByteArray contents;
    } cases[] = {
        {"empty item list", R"({"ts": 1, "items": []})"},
        {"item without referencePath", R"({"ts": 1, "items": [{"name": "A"}]})"},
        {"malformed", "{\"ts\": 1, \"items\": ["},
        {"bundleID not a string", R"({"ts": 1, "items": [{"name": "A", "referencePath": "/A", "bundleID": 3}]})"},
    };
    for (const Case& c : cases) {
        writeRaw(c.contents);
        commands.setRequestScanLeftovers(true);
        settle();
        EXPECT_FALSE(commands.requestScanLeftovers()) << c.what;
        EXPECT_TRUE(handOverExists()) << c.what;
        EXPECT_TRUE(leftovers.log.isEmpty()) << c.what;
        EXPECT_TRUE(shownModules().isEmpty()) << c.what;
    }
    QFile::remove(PendingUninstallPayload::filePath());
    commands.setRequestScanLeftovers(true);  // no file at all
    settle();
    EXPECT_TRUE(leftovers.log.isEmpty());
}

TEST_F(MainWindowTest, HandOverThatIsAFifoNeverBlocks) {
    open();
    settle();
    QDir().mkpath(platform::Roots::groupContainer());
    ASSERT_EQ(::mkfifo(QFile::encodeName(PendingUninstallPayload::filePath()).constData(), 0600), 0);
    commands.setRequestScanLeftovers(true);  // would hang here if the FIFO were opened blocking
    settle();
    EXPECT_TRUE(leftovers.log.isEmpty());
    EXPECT_TRUE(handOverExists());
}

TEST_F(MainWindowTest, ScanLeftoversWhileAScanRunsWaitsAndALaterRequestReplaces) {
    open();
    settle();
    leftovers.scanning = true;
    writeHandOver(100, {"Alpha"});
    commands.setRequestScanLeftovers(true);
    settle();
    EXPECT_EQ(shownModules(), QList<M>{M::leftovers});  // the card opens at once
    EXPECT_TRUE(leftovers.log.isEmpty());               // nothing is set while the scan runs
    EXPECT_TRUE(handOverExists());
    writeHandOver(200, {"Beta", "Gamma"});
    commands.setRequestScanLeftovers(true);
    settle();
    ASSERT_TRUE(view().waitingLeftovers());
    EXPECT_EQ(view().waitingLeftovers()->ts, 200);
    leftovers.endScan();
    EXPECT_EQ(leftovers.log, (QStringList{"mode:Beta,Gamma", "scan:Beta,Gamma"}));
    EXPECT_FALSE(handOverExists());
    EXPECT_FALSE(view().waitingLeftovers());
}

TEST_F(MainWindowTest, AWaitingScanLeavesAHandOverWrittenSinceForTheNextRequest) {
    open();
    settle();
    leftovers.scanning = true;
    writeHandOver(100, {"Alpha"});
    commands.setRequestScanLeftovers(true);
    settle();
    writeHandOver(300, {"Delta"});  // the menu-bar application wrote again; its request follows
    leftovers.endScan();
    EXPECT_EQ(leftovers.log, (QStringList{"mode:Alpha", "scan:Alpha"}));
    EXPECT_TRUE(handOverExists());
    commands.setRequestScanLeftovers(true);
    settle();
    EXPECT_EQ(leftovers.log.mid(2), (QStringList{"mode:Delta", "scan:Delta"}));
    EXPECT_FALSE(handOverExists());
}

TEST_F(MainWindowTest, ShortcutTapOpensTheModuleAndPagesStayBuilt) {
    open();
    settle();
    QWidget* files = view().page(SidebarItem::files);
    view().selectSection(SidebarItem::files);
    view().selectSection(SidebarItem::privacy);
    EXPECT_EQ(view().page(SidebarItem::files), files);
    EXPECT_FALSE(files->isVisible());
    view().shortcutBar()->button(M::downloads)->click();
    settle();
    EXPECT_EQ(shownModules(), QList<M>{M::downloads});
    // The Cleanup page's own junk card and the window's are two cards.
    view().selectSection(SidebarItem::cleanup);
    settle();
    auto* hub = qobject_cast<CleanupView*>(view().page(SidebarItem::cleanup));
    ASSERT_NE(hub, nullptr);
    QAbstractButton* hubJunk = hub->card(M::junkFiles);
    ASSERT_NE(hubJunk, nullptr);
    hubJunk->click();
    settle();
    EXPECT_FALSE(view().card(M::junkFiles)->isShown());
    EXPECT_TRUE(DockedSidebarController::anyShown());
}

}  // namespace

namespace {

QList<BarModule> modulesWithCards();

// The hub cards of a section page, which may live scaled in a graphics scene.
QList<ui::SectionCardButton*> hubCards(ContentView& view, SidebarItem section) {
    QWidget* root = view.page(section);
    if (auto* scaled = root->findChild<ui::ScaledPage*>())
        root = scaled->content();
    QList<ui::SectionCardButton*> cards;
    for (auto* c : root->findChildren<ui::SectionCardButton*>())
        if (c->isVisibleTo(root))
            cards << c;
    return cards;
}

void pressOnFocus(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

}  // namespace

TEST_F(MainWindowTest, TabReachesEveryHubCard) {
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    for (SidebarItem section : {SidebarItem::cleanup, SidebarItem::applications, SidebarItem::files}) {
        SCOPED_TRACE(section.rawValue().toStdString());
        view().selectSection(section);
        settle();
        const QList<ui::SectionCardButton*> cards = hubCards(view(), section);
        ASSERT_FALSE(cards.isEmpty());
        auto* sidebar = view().findChild<QAbstractButton*>(QStringLiteral("sidebar.") + section.rawValue());
        ASSERT_TRUE(sidebar);
        sidebar->setFocus(Qt::TabFocusReason);
        QSet<ui::SectionCardButton*> reached;
        for (int i = 0; i < 200 && reached.size() < cards.size(); ++i) {
            pressOnFocus(Qt::Key_Tab);
            for (auto* c : cards)
                if (c->hasFocus())
                    reached.insert(c);
        }
        EXPECT_EQ(reached.size(), cards.size());
    }
}

TEST_F(MainWindowTest, EscapeAndAltLeftCloseTheModuleCardAndFocusReturns) {
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    view().selectSection(SidebarItem::files);
    settle();
    const QList<ui::SectionCardButton*> cards = hubCards(view(), SidebarItem::files);
    ASSERT_GE(cards.size(), 2);
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Left)}) {
        const Qt::KeyboardModifiers mods = key == Qt::Key_Left ? Qt::AltModifier : Qt::NoModifier;
        ui::SectionCardButton* opener = cards.at(key == Qt::Key_Escape ? 0 : 1);
        opener->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(opener->hasFocus());
        QTest::keyClick(opener, Qt::Key_Return);  // Return opens the focused card
        settle();
        ASSERT_EQ(shownModules().size(), 1);
        const M shown = shownModules().first();
        // A key the page does not use itself reaches the window's content.
        QTest::keyClick(view().card(shown)->hostedView(), Qt::Key(key), mods);
        settle();
        EXPECT_TRUE(shownModules().isEmpty());
        EXPECT_TRUE(view().card(shown)->isStashed());
        EXPECT_TRUE(opener->hasFocus());
    }
}

// A card opened by Return shows the ring on the stop the focus lands on, so
// the next Return acts where the person sees it; one opened by a click
// shows no ring until the keyboard is used.
TEST_F(MainWindowTest, ACardOpenedByTheKeyboardShowsTheRingWhereTheFocusLands) {
    ui::setAnimationsEnabled(false);
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    view().selectSection(SidebarItem::cleanup);
    settle();
    const QList<ui::SectionCardButton*> cards = hubCards(view(), SidebarItem::cleanup);
    ASSERT_FALSE(cards.isEmpty());
    for (bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "Return" : "a click");
        ui::SectionCardButton* opener = cards.first();
        QWidget* hub = opener->window()->graphicsProxyWidget()->scene()->views().first();
        if (byKeyboard) {
            hub->setFocus(Qt::OtherFocusReason);
            opener->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(tw::focuswalk::focused(), opener);
            ASSERT_TRUE(ui::showsFocusRing(opener));
            pressOnFocus(Qt::Key_Return);
        } else {
            hub->setFocus(Qt::MouseFocusReason);
            opener->click();
        }
        settle();
        DockedSidebarController* card = nullptr;
        for (DockedSidebarController* c : DockedSidebarController::registry())
            if (c->isShown())
                card = c;
        ASSERT_TRUE(card);
        QWidget* landed = tw::focuswalk::focused();
        ASSERT_TRUE(landed && card->cardView()->isAncestorOf(landed)) << tw::focuswalk::describe(landed).toStdString();
        EXPECT_EQ(ui::showsFocusRing(landed), byKeyboard) << tw::focuswalk::describe(landed).toStdString();
        pressOnFocus(Qt::Key_Escape);
        settle();
        ASSERT_FALSE(card->isShown());
    }
}

TEST_F(MainWindowTest, EscapeWithASheetOpenLeavesTheModuleCard) {
    open();
    settle();
    view().openModule(M::updater);
    settle();
    ASSERT_EQ(shownModules(), QList<M>{M::updater});
    QWidget* page = view().card(M::updater)->hostedView();
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* field = new QLineEdit(dialog);
    ui::presentInWindow(page, dialog);
    settle();
    EXPECT_EQ(dialog->window(), window.get());
    QPointer<QDialog> guard(dialog);
    // Escape cancels the sheet, and only the sheet.
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(shownModules(), QList<M>{M::updater});
}

namespace {

// Where a stop of the window lies, in the order Tab reads them.
enum class Region { page, version, shortcuts, mark, feedback, sidebar };

Region regionOf(ContentView& view, const QWidget* w) {
    if (w->objectName().startsWith(QStringLiteral("sidebar.")))
        return Region::sidebar;
    if (w->objectName() == QStringLiteral("versionButton"))
        return Region::version;
    if (view.shortcutBar()->isAncestorOf(w))
        return Region::shortcuts;
    if (w->objectName() == QStringLiteral("watermark"))
        return Region::mark;
    if (w == view.feedbackButton())
        return Region::feedback;
    return Region::page;
}

// What is wrong with what a screen reader reads of a stop of `top`: it must
// be named, with the role of a control, at the place it is drawn at, and lie
// in the window's tree (a page drawn at a scale too).
QString heardWrong(QWidget* w, QWidget* top) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a)
        return QStringLiteral("no accessible interface");
    QStringList wrong;
    if (a->text(QAccessible::Name).trimmed().isEmpty())
        wrong << QStringLiteral("unnamed");
    using R = QAccessible;
    static const QSet<QAccessible::Role> controls = {
        R::Button, R::CheckBox, R::RadioButton, R::PageTab, R::List, R::ListItem, R::EditableText, R::Slider,
        R::ComboBox, R::ButtonMenu, R::ButtonDropDown, R::SpinBox, R::Link, R::Table, R::Tree, R::MenuItem,
        // A stop that only shows (a card's reading and its message).
        R::StaticText};
    if (!controls.contains(a->role()))
        wrong << QStringLiteral("role %1").arg(int(a->role()));
    const QRect area = tw::focuswalk::areaIn(w, top);
    const QRect drawn(top->mapToGlobal(area.topLeft()), area.size());
    const QRect heard = a->rect();
    if (std::abs(heard.left() - drawn.left()) > 2 || std::abs(heard.top() - drawn.top()) > 2 ||
        std::abs(heard.right() - drawn.right()) > 2 || std::abs(heard.bottom() - drawn.bottom()) > 2)
        wrong << QStringLiteral("at %1,%2 %3x%4, drawn at %5,%6 %7x%8")
                     .arg(heard.x()).arg(heard.y()).arg(heard.width()).arg(heard.height())
                     .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height());
    bool inWindow = false;
    QAccessibleInterface* at = a;
    for (int depth = 0; depth < 60 && at && !inWindow; ++depth) {
        inWindow = at->object() == top;
        at = at->parent();
    }
    if (!inWindow)
        wrong << QStringLiteral("not in its window's tree");
    return wrong.join(QStringLiteral(", "));
}

// The application's top-level entries a screen reader finds beside the
// windows: pages drawn at a scale must not be among them.
QString pagesBesideTheWindow() {
    QStringList out;
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; app && i < app->childCount(); ++i) {
        QAccessibleInterface* c = app->child(i);
        auto* w = c ? qobject_cast<QWidget*>(c->object()) : nullptr;
        if (w && w->graphicsProxyWidget())
            out << QString::fromLatin1(w->metaObject()->className());
    }
    return out.join(QStringLiteral(", "));
}

QList<BarModule> modulesWithCards() {
    QList<BarModule> modules;
    for (M m : BarModule::allCases())
        if (m != M::browser)  // opens no card
            modules << m;
    return modules;
}

}  // namespace

// On screens down to 1024 by 600 (an offscreen screen of that size, with
// window frames): the window opens within the screen's area, frame and all,
// its content below its design size; each section's page lies within the
// window, and so does every module card with its page and its bottom bar.
// One case a screen and the sections or one card, so each stays short on a
// busy machine.
struct SmallScreen {
    int height;  // of a screen 1024 wide
    int card;    // the index of the module card in modulesWithCards(); -1: the sections' pages
};

QList<BarModule> cardsOn(const SmallScreen& screen) {
    return screen.card < 0 ? QList<BarModule>{} : QList<BarModule>{modulesWithCards().at(screen.card)};
}

std::vector<SmallScreen> smallScreens() {
    std::vector<SmallScreen> out;
    for (int height : {600, 700})
        for (int card = -1; card < modulesWithCards().size(); ++card)
            out.push_back({height, card});
    return out;
}

// A case's screen and part by their names, as the case is listed.
std::string smallScreenName(const SmallScreen& screen) {
    const QList<BarModule> cards = cardsOn(screen);
    return "1024x" + std::to_string(screen.height) +
           (cards.isEmpty() ? std::string("_sections") : "_card_" + cards.first().rawValue().toStdString());
}
void PrintTo(const SmallScreen& screen, std::ostream* out) { *out << smallScreenName(screen); }

class SmallScreenTest : public MainWindowTest, public ::testing::WithParamInterface<SmallScreen> {};

TEST_P(SmallScreenTest, TheWindowItsPagesAndCardsLieWithinTheScreen) {
    const SmallScreen screen = GetParam();
    if (!tw::test::inNewProcess()) {
        const QString config = tree.file(
            QStringLiteral("screen-%1.json").arg(screen.height),
            QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0, )"
                           R"("width": 1024, "height": %1, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                .arg(screen.height)
                .toUtf8());
        QByteArray output;
        EXPECT_EQ(tw::test::rerunInNewProcess(&output, {QStringLiteral("QT_QPA_PLATFORM=offscreen:configfile=") + config}), 0)
            << output.toStdString();
        return;
    }
    ui::setAnimationsEnabled(false);
    window = std::make_unique<MainWindow>(services, nullptr);
    window->show();
    settle();
    const QRect area = window->screen()->availableGeometry();
    ASSERT_LE(area.width(), 1024);
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width()
        << "x" << window->frameGeometry().height();
    EXPECT_LT(view().height(), 680);  // below the design size
    auto within = [&](const QWidget* w, const QWidget* in) {
        return QRect(QPoint(), in->size()).contains(QRect(w->mapTo(in, QPoint()), w->size()));
    };
    if (screen.card < 0) {
        for (SidebarItem section : SidebarItem::allCases()) {
            view().selectSection(section);
            settle();
            EXPECT_TRUE(within(view().page(section), window.get())) << section.rawValue().toStdString();
        }
        return;
    }
    for (M m : cardsOn(screen)) {
        SCOPED_TRACE(m.rawValue().toStdString());
        view().openModule(m);
        settle();
        QWidget* card = view().card(m)->cardView();
        QWidget* page = view().card(m)->hostedView();
        ASSERT_TRUE(card && page);
        EXPECT_TRUE(within(card, window.get()));
        EXPECT_TRUE(within(page, card)) << page->width() << "x" << page->height() << " in " << card->width() << "x"
                                        << card->height();
        if (auto* scaffold = page->findChild<PageScaffold*>(); scaffold && scaffold->bottom() && scaffold->bottom()->isVisible())
            EXPECT_TRUE(within(scaffold->bottom(), card));
        DockedSidebarController::hideAll(true);
        settle();
    }
}

INSTANTIATE_TEST_SUITE_P(OnScreensDownTo1024By600, SmallScreenTest, ::testing::ValuesIn(smallScreens()),
                         [](const ::testing::TestParamInfo<SmallScreen>& info) { return smallScreenName(info.param); });

// A window open on a large screen that goes to a 1024 by 600 one (a second
// screen, or the same screen made smaller) fits the new screen's area,
// frame and all, its content below its design size; back on the large
// screen it may grow to its design size again.
TEST_F(MainWindowTest, AWindowThatGoesToASmallerScreenFitsIt) {
    if (!tw::test::inNewProcess()) {
        const QString config = tree.file(
            QStringLiteral("two-screens.json"),
            QByteArrayLiteral(R"({"windowFrameMargins": true, "screens": [)"
                              R"({"name": "large", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
                              R"({"name": "small", "x": 1440, "y": 0, "width": 1024, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"));
        QByteArray output;
        EXPECT_EQ(tw::test::rerunInNewProcess(&output, {QStringLiteral("QT_QPA_PLATFORM=offscreen:configfile=") + config}), 0)
            << output.toStdString();
        return;
    }
    ui::setAnimationsEnabled(false);
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen* large = screens.at(0)->size().width() == 1440 ? screens.at(0) : screens.at(1);
    QScreen* small = large == screens.at(0) ? screens.at(1) : screens.at(0);
    window = std::make_unique<MainWindow>(services, nullptr);
    window->setScreen(large);
    window->show();
    settle();
    ASSERT_EQ(window->screen(), large);
    ASSERT_GE(view().height(), 680);
    window->windowHandle()->setScreen(small);
    settle();
    ASSERT_EQ(window->screen(), small);
    EXPECT_TRUE(small->availableGeometry().contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width()
        << "x" << window->frameGeometry().height();
    EXPECT_LT(view().height(), 680);
    window->windowHandle()->setScreen(large);
    settle();
    EXPECT_TRUE(large->availableGeometry().contains(window->frameGeometry()));
    EXPECT_LE(window->minimumHeight(), large->availableGeometry().height());
}

// The sidebar is one Tab stop: the arrows move the ring among its entries
// and leave the section as it is; Return acts on the entry the ring is on.
// Where the focus sits on an entry without the ring (put there after a card
// closed), Return first shows the ring, and the card that is open stays.
TEST_F(MainWindowTest, TheSidebarIsOneStopWhoseArrowsMoveTheRingAndReturnActsOnlyWhereItShows) {
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    auto entry = [&](SidebarItem item) {
        return view().findChild<QWidget*>(QStringLiteral("sidebar.") + item.rawValue());
    };
    entry(SidebarItem::overview)->setFocus(Qt::TabFocusReason);
    pressOnFocus(Qt::Key_Down);
    pressOnFocus(Qt::Key_Down);
    EXPECT_TRUE(entry(SidebarItem::optimize)->hasFocus());
    EXPECT_TRUE(ui::showsFocusRing(entry(SidebarItem::optimize)));
    EXPECT_EQ(view().selection(), SidebarItem::overview);
    pressOnFocus(Qt::Key_Up);
    pressOnFocus(Qt::Key_Return);
    settle();
    EXPECT_EQ(view().selection(), SidebarItem::cleanup);
    // Tab leaves the sidebar for the page; Shift+Tab comes back to the
    // selected entry, not to the one after it.
    pressOnFocus(Qt::Key_End);
    EXPECT_TRUE(entry(SidebarItem::files)->hasFocus());
    pressOnFocus(Qt::Key_Tab);
    settle();
    EXPECT_FALSE(entry(SidebarItem::files)->isAncestorOf(tw::focuswalk::focused()));
    EXPECT_FALSE(tw::focuswalk::focused()->objectName().startsWith(QStringLiteral("sidebar.")))
        << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
    pressOnFocus(Qt::Key_Backtab);
    settle();
    EXPECT_TRUE(entry(SidebarItem::cleanup)->hasFocus()) << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();

    view().openModule(M::trash);
    settle();
    ASSERT_EQ(shownModules(), QList<M>{M::trash});
    entry(SidebarItem::overview)->setFocus(Qt::OtherFocusReason);
    ASSERT_FALSE(ui::showsFocusRing(entry(SidebarItem::overview)));
    pressOnFocus(Qt::Key_Return);
    settle();
    EXPECT_EQ(shownModules(), QList<M>{M::trash});
    EXPECT_EQ(view().selection(), SidebarItem::cleanup);
    EXPECT_TRUE(ui::showsFocusRing(entry(SidebarItem::overview)));
    pressOnFocus(Qt::Key_Return);
    settle();
    EXPECT_EQ(view().selection(), SidebarItem::overview);
    EXPECT_TRUE(shownModules().isEmpty());
}

// A screen reader hears each sidebar entry by its section's title and which
// one is the section shown, as the arrows move the ring among them; Space
// and a click on the shown one leave it shown.
TEST_F(MainWindowTest, AScreenReaderHearsWhichSidebarEntryIsTheSectionShown) {
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    auto heard = [&] {
        QStringList entries;
        for (SidebarItem item : SidebarItem::allCases()) {
            QAccessibleInterface* a =
                QAccessible::queryAccessibleInterface(view().findChild<QWidget*>(QStringLiteral("sidebar.") + item.rawValue()));
            if (!a)
                return QStringLiteral("no accessible interface");
            // A page tab, selected when shown; never a check box.
            if (a->role() != QAccessible::PageTab || a->state().checkable || a->state().checked)
                return QStringLiteral("not a page tab");
            entries << a->text(QAccessible::Name) + (a->state().selected ? QStringLiteral(" (shown)") : QString());
        }
        return entries.join(QStringLiteral(", "));
    };
    EXPECT_EQ(heard().toStdString(), "Overview (shown), Cleanup, Optimize, Privacy, Applications, Files");
    auto* cleanup = view().findChild<QAbstractButton*>(QStringLiteral("sidebar.cleanup"));
    cleanup->setFocus(Qt::TabFocusReason);
    pressOnFocus(Qt::Key_Space);
    settle();
    EXPECT_EQ(heard().toStdString(), "Overview, Cleanup (shown), Optimize, Privacy, Applications, Files");
    pressOnFocus(Qt::Key_Space);
    cleanup->click();
    settle();
    EXPECT_EQ(view().selection(), SidebarItem::cleanup);
    EXPECT_EQ(heard().toStdString(), "Overview, Cleanup (shown), Optimize, Privacy, Applications, Files");
}

// The whole window from the keyboard: from each section's row round every
// stop of the window (the page's cards, the Cleanup hub's purgeable card and
// its button, the version line, the shortcut bar, the maker's mark and
// Feedback, then the sidebar as one stop) and back, each stop shown with its
// ring, in the order a person reads the window: the first Tab from the
// sidebar lands on the page's first card, top left. Every section in the
// light palette, the Cleanup hub in the dark one too; one case each, so each
// stays short on a busy machine.
struct TabWalk {
    SidebarItem section;
    bool dark;
};

std::string tabWalkName(const TabWalk& walk) { return walk.section.rawValue().toStdString() + (walk.dark ? "_dark" : ""); }
void PrintTo(const TabWalk& walk, std::ostream* out) { *out << tabWalkName(walk); }

class TabWalkTest : public MainWindowTest, public ::testing::WithParamInterface<TabWalk> {};

TEST_P(TabWalkTest, EveryTabStopOfTheSectionShowsInReadingOrder) {
    const SidebarItem section = GetParam().section;
    // End states at once: what a grab shows does not depend on the machine's speed.
    ui::setAnimationsEnabled(false);
    const auto paletteBack = qScopeGuard([base = QApplication::palette()] { QApplication::setPalette(base); });
    QApplication::setPalette(tw::gallery::paletteFor(GetParam().dark));
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    view().selectSection(section);
    settle();
    auto* sidebar = view().findChild<QAbstractButton*>(QStringLiteral("sidebar.") + section.rawValue());
    ASSERT_TRUE(sidebar);
    sidebar->setFocus(Qt::TabFocusReason);
    const auto walk = tw::focuswalk::walk(window.get(), 60);
    const std::string chain = tw::focuswalk::report(walk);
    EXPECT_TRUE(walk.cycled) << chain;
    int sidebarStops = 0;
    Region last = Region::page;
    for (const auto& s : walk.stops) {
        EXPECT_TRUE(s.shown) << s.name.toStdString() << "\n" << chain;
        EXPECT_GE(s.changed, 60) << s.name.toStdString() << "\n" << chain;
        if (!s.widget)
            continue;
        const Region region = regionOf(view(), s.widget);
        EXPECT_GE(int(region), int(last)) << s.name.toStdString() << " out of reading order\n" << chain;
        last = region;
        sidebarStops += region == Region::sidebar;
    }
    EXPECT_EQ(sidebarStops, 1) << chain;
    ASSERT_FALSE(walk.stops.empty());
    EXPECT_EQ(regionOf(view(), walk.stops.front().widget), Region::page) << chain;
    // The first card is the one a person reads first: top left.
    QList<ui::SectionCardButton*> cards = hubCards(view(), section);
    std::sort(cards.begin(), cards.end(), [&](QWidget* a, QWidget* b) {
        const QRect ra = tw::focuswalk::areaIn(a, window.get()), rb = tw::focuswalk::areaIn(b, window.get());
        return std::pair(ra.top() / 8, ra.left()) < std::pair(rb.top() / 8, rb.left());
    });
    if (!cards.isEmpty())
        EXPECT_EQ(walk.stops.front().widget, cards.first()) << chain;
}

INSTANTIATE_TEST_SUITE_P(
    EverySection, TabWalkTest,
    ::testing::ValuesIn([] {
        QList<TabWalk> walks;
        for (SidebarItem section : SidebarItem::allCases())
            walks << TabWalk{section, false};
        walks << TabWalk{SidebarItem::cleanup, true};
        return walks;
    }()),
    [](const ::testing::TestParamInfo<TabWalk>& info) { return tabWalkName(info.param); });

// A screen reader names every stop Tab reaches, on every section and in
// every module's card, with the role of the control it is, where it is
// drawn (inside the pages drawn at a scale too), in the window's tree: a
// stop it reads as nothing is a stop a blind person cannot use, and one it
// places elsewhere is one a magnifier shows wrong. The pages drawn at a
// scale are no windows beside the window. One case a section or card, each
// on a window of its own, so each stays short on a busy machine.
namespace {

// The stops Tab reaches from the focus that a screen reader hears wrong,
// one a line. A module may still be scanning when its card opens: where a
// screen gave way to another while the walk went round (its Cancel gone as
// the results came), what shows then is walked again.
std::string unheardStops(MainWindow* window) {
    QStringList out;
    auto walk = tw::focuswalk::walk(window, 90);
    const auto gone = [](const tw::focuswalk::Stop& s) { return !s.widget || !s.widget->isVisible(); };
    for (int again = 0; again < 20 && std::any_of(walk.stops.begin(), walk.stops.end(), gone); ++again)
        walk = tw::focuswalk::walk(window, 90);
    for (const auto& s : walk.stops) {
        if (!s.widget)
            continue;
        if (const QString wrong = heardWrong(s.widget, window); !wrong.isEmpty())
            out << s.name + QStringLiteral(": ") + wrong;
    }
    return out.join(QStringLiteral("\n")).toStdString();
}

}  // namespace

class SectionHeardTest : public MainWindowTest, public ::testing::WithParamInterface<SidebarItem> {};

// A case names its section or module by its raw value.
void PrintTo(const SidebarItem& section, std::ostream* out) { *out << section.rawValue().toStdString(); }
void PrintTo(const BarModule& module, std::ostream* out) { *out << module.rawValue().toStdString(); }

TEST_P(SectionHeardTest, AScreenReaderHearsEveryTabStopNamedWithItsRoleWhereItIsDrawn) {
    ui::setAnimationsEnabled(false);
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    const SidebarItem section = GetParam();
    view().selectSection(section);
    settle();
    EXPECT_EQ(pagesBesideTheWindow(), "");
    view().findChild<QAbstractButton*>(QStringLiteral("sidebar.") + section.rawValue())->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(unheardStops(window.get()), "");
}

INSTANTIATE_TEST_SUITE_P(EverySection, SectionHeardTest, ::testing::ValuesIn(SidebarItem::allCases()),
                         [](const ::testing::TestParamInfo<SidebarItem>& info) { return info.param.rawValue().toStdString(); });

class ModuleCardHeardTest : public MainWindowTest, public ::testing::WithParamInterface<BarModule> {};

TEST_P(ModuleCardHeardTest, AScreenReaderHearsEveryTabStopNamedWithItsRoleWhereItIsDrawn) {
    ui::setAnimationsEnabled(false);
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    view().openModule(GetParam());
    settle();
    settle();
    EXPECT_EQ(pagesBesideTheWindow(), "");
    EXPECT_EQ(unheardStops(window.get()), "");
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleCardHeardTest, ::testing::ValuesIn(modulesWithCards()),
                         [](const ::testing::TestParamInfo<BarModule>& info) { return info.param.rawValue().toStdString(); });

// The ways the focus was lost, with the mouse and the keyboard together: a
// hub card clicked open and closed by Escape, and a section clicked after
// Tabs in another one. Afterwards the focus is on a control in sight and
// every Tab moves a ring a person can see.
TEST_F(MainWindowTest, AfterACardOrASectionClosesByMouseAndKeyTheFocusStaysInSight) {
    ui::setAnimationsEnabled(false);
    auto anyCardShown = [] {
        for (DockedSidebarController* c : DockedSidebarController::registry())
            if (c->isShown())
                return true;
        return false;
    };
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    auto threeTabsInSight = [&](const char* after) {
        SCOPED_TRACE(after);
        QWidget* focus = tw::focuswalk::focused();
        ASSERT_TRUE(focus);
        // A control, not a scaled page's view holding no focused control of
        // its own (Tab there moves nothing a person sees).
        EXPECT_TRUE(!qobject_cast<QGraphicsView*>(focus) && focus->hasFocus() && focus->isVisible() &&
                    !focus->rect().isEmpty())
            << tw::focuswalk::describe(focus).toStdString();
        const auto walk = tw::focuswalk::walk(window.get(), 3);
        const std::string chain = tw::focuswalk::report(walk);
        ASSERT_EQ(walk.stops.size(), 3u) << chain;
        for (const auto& s : walk.stops) {
            EXPECT_TRUE(s.shown) << s.name.toStdString() << "\n" << chain;
            EXPECT_GE(s.changed, 60) << s.name.toStdString() << "\n" << chain;
        }
    };
    view().selectSection(SidebarItem::cleanup);
    settle();
    const QList<ui::SectionCardButton*> cards = hubCards(view(), SidebarItem::cleanup);
    ASSERT_FALSE(cards.isEmpty());
    // A click on a hub card: the pointer focuses the scaled page's view,
    // the card itself takes no focus, and opens.
    QGraphicsProxyWidget* proxy = cards.first()->window()->graphicsProxyWidget();
    ASSERT_TRUE(proxy);
    proxy->scene()->views().first()->setFocus(Qt::MouseFocusReason);
    cards.first()->click();
    settle();
    ASSERT_TRUE(anyCardShown());
    pressOnFocus(Qt::Key_Escape);
    settle();
    ASSERT_FALSE(anyCardShown());
    threeTabsInSight("a clicked card closed by Escape");

    view().selectSection(SidebarItem::optimize);
    settle();
    auto* optimize = view().findChild<QWidget*>(QStringLiteral("sidebar.") + SidebarItem(SidebarItem::optimize).rawValue());
    optimize->setFocus(Qt::TabFocusReason);
    pressOnFocus(Qt::Key_Tab);
    pressOnFocus(Qt::Key_Tab);
    settle();
    QTest::mouseClick(view().findChild<QWidget*>(QStringLiteral("sidebar.") + SidebarItem(SidebarItem::cleanup).rawValue()),
                      Qt::LeftButton);
    settle();
    ASSERT_EQ(view().selection(), SidebarItem::cleanup);
    threeTabsInSight("a click on Cleanup after Tabs in Optimize");
}

// A module opened from the shortcut bar by the keyboard: Tab keeps to what
// is in sight; closed with Escape, the focus is back on its shortcut, ring
// and all, though the bar was greyed while the card showed.
TEST_F(MainWindowTest, ACardFromTheShortcutBarKeepsTabInSightAndEscapeGivesTheFocusBack) {
    // End states at once: what a grab shows does not depend on the machine's speed.
    ui::setAnimationsEnabled(false);
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    QAbstractButton* shortcut = view().shortcutBar()->button(M::downloads);
    ASSERT_TRUE(shortcut);
    shortcut->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shortcut, Qt::Key_Return);
    settle();
    ASSERT_EQ(shownModules(), QList<M>{M::downloads});
    EXPECT_FALSE(shortcut->isEnabled());
    // Round the card and what the window shows beside it, never what the
    // card lies over.
    const auto walk = tw::focuswalk::walk(window.get(), 60);
    const std::string chain = tw::focuswalk::report(walk);
    EXPECT_TRUE(walk.cycled) << chain;
    for (const auto& s : walk.stops)
        EXPECT_TRUE(s.shown) << s.name.toStdString() << "\n" << chain;
    pressOnFocus(Qt::Key_Escape);
    settle();
    EXPECT_TRUE(shownModules().isEmpty());
    EXPECT_TRUE(shortcut->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_TRUE(ui::showsFocusRing(shortcut));
}


// Every module's card as opened from the window, one case each: on the
// test's empty home with twenty autostart entries in its system, each Tab
// stop round the card and the window beside it shows its ring, Tab and
// Shift+Tab (one out of view is scrolled into it); the card's top bar reads left to right; after
// the card's last stop Tab goes on in reading order (the version line, then
// the sidebar's one stop) and back into the card; and a card opened a second
// time has the same stops in the same order.
class ModuleCardKeysTest : public MainWindowTest, public ::testing::WithParamInterface<BarModule> {};


TEST_P(ModuleCardKeysTest, EveryTabStopShowsItsRingInReadingOrderTheSameEachTime) {
    // End states at once: what a grab shows does not depend on the machine's speed.
    ui::setAnimationsEnabled(false);
    // Every other one switched off, so rows side by side look different.
    for (int i = 1; i <= 20; ++i)
        tree.file(QStringLiteral("System Ö/etc/xdg/autostart/helper-%1.desktop").arg(i, 2, 10, QLatin1Char('0')),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Hilfsdienst %1 für später\nExec=/bin/true\n%2")
                      .arg(i, 2, 10, QLatin1Char('0'))
                      .arg(i % 2 ? QStringLiteral("X-GNOME-Autostart-enabled=false\n") : QString())
                      .toUtf8());
    const M module = GetParam();
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    QStringList firstRound;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first opening" : "second opening");
        view().openModule(module);
        settle();
        settle();
        QWidget* card = view().card(module)->cardView();
        ASSERT_TRUE(card);
        QWidget* start = tw::focuswalk::focused();
        ASSERT_TRUE(start && card->isAncestorOf(start)) << tw::focuswalk::describe(start).toStdString();
        // Backwards first, while a scrolled list is at its top: Shift+Tab
        // from the bottom bar enters it at its last row.
        const auto back = tw::focuswalk::walk(window.get(), 80, true);
        const std::string backChain = tw::focuswalk::report(back);
        EXPECT_TRUE(back.cycled) << backChain;
        for (const auto& s : back.stops)
            EXPECT_TRUE(s.shown) << s.name.toStdString() << " (Shift+Tab)\n" << backChain;
        start->setFocus(Qt::TabFocusReason);
        const auto walk = tw::focuswalk::walk(window.get(), 80);
        const std::string chain = tw::focuswalk::report(walk);
        EXPECT_TRUE(walk.cycled) << chain;
        for (const auto& s : walk.stops) {
            EXPECT_TRUE(s.shown) << s.name.toStdString() << "\n" << chain;
            EXPECT_GE(s.changed, 60) << s.name.toStdString() << "\n" << chain;
        }
        // The card's stops from its first one, then what follows it.
        QList<QWidget*> order;
        for (const auto& s : walk.stops)
            order << s.widget.data();
        if (!order.isEmpty() && order.last() == start)
            order.prepend(order.takeLast());
        QStringList names, outside;
        for (QWidget* w : std::as_const(order)) {
            names << tw::focuswalk::describe(w);
            if (w && !card->isAncestorOf(w))
                outside << w->objectName();
        }
        EXPECT_EQ(outside.join(QLatin1Char(' ')).toStdString(), "versionButton sidebar.overview") << chain;
        if (auto* scaffold = card->findChild<PageScaffold*>(); scaffold && scaffold->top()) {
            int lastX = -1;
            for (QWidget* w : std::as_const(order)) {
                if (!w || !scaffold->top()->isAncestorOf(w))
                    continue;
                const int x = tw::focuswalk::areaIn(w, window.get()).left();
                EXPECT_GT(x, lastX) << "the top bar reads right to left at " << tw::focuswalk::describe(w).toStdString()
                                    << "\n" << chain;
                lastX = x;
            }
        }
        EXPECT_EQ(back.stops.size(), walk.stops.size()) << backChain;
        if (round == 0)
            firstRound = names;
        else
            EXPECT_EQ(names.join(QLatin1Char('\n')).toStdString(), firstRound.join(QLatin1Char('\n')).toStdString());
        DockedSidebarController::hideAll(true);
        settle();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleCardKeysTest, ::testing::ValuesIn(modulesWithCards()),
                         [](const ::testing::TestParamInfo<BarModule>& info) { return info.param.rawValue().toStdString(); });

// Every sheet of the vaults opens with the focus, ringed, on its first
// control that acts (not on its close button, but for the delete sheet,
// never on Delete), and a screen reader hears each of its stops named,
// with its role, where it is drawn.
TEST_F(MainWindowTest, EveryVaultSheetOpensRingedOnItsFirstControlAndEachStopIsHeard) {
    ui::setAnimationsEnabled(false);
    open();
    settle();
    QApplication::setActiveWindow(window.get());
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> sheets = {
        {"create", [] { return new vaults::CreateVaultSheet([] {}, [](const QString&, qint64, const QString&, bool) {}); }},
        {"unlock", [] { return new vaults::UnlockVaultSheet(vaults::UnlockVaultSheet::Inputs{}); }},
        {"expand", [] { return new vaults::ExpandQuotaSheet([] {}, [](qint64) {}); }},
        {"delete", [] { return new vaults::DeleteVaultSheet(QStringLiteral("Reisepässe"), [] {}, [] {}); }},
    };
    for (const auto& [name, make] : sheets) {
        SCOPED_TRACE(name);
        auto* dialog = new QDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(make());
        ui::presentInWindow(&view(), dialog);
        settle();
        QWidget* first = QApplication::focusWidget();
        ASSERT_TRUE(first && dialog->isAncestorOf(first));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(first);
        // The delete sheet shows nothing but Delete besides its close button:
        // it opens on the way out, never on what destroys.
        if (std::string_view(name) == "delete")
            EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Close"));
        else
            EXPECT_NE(a->text(QAccessible::Name), QStringLiteral("Close"));
        EXPECT_FALSE(ui::isDestructive(first));
        EXPECT_TRUE(ui::showsFocusRing(first)) << tw::focuswalk::describe(first).toStdString();
        const auto walk = tw::focuswalk::walk(window.get(), 20);
        EXPECT_TRUE(walk.cycled) << tw::focuswalk::report(walk);
        for (const auto& s : walk.stops) {
            ASSERT_TRUE(s.widget);
            EXPECT_TRUE(dialog->isAncestorOf(s.widget)) << s.name.toStdString();
            EXPECT_EQ(heardWrong(s.widget, window.get()), QString()) << s.name.toStdString();
        }
        dialog->close();
        settle();
    }
}
