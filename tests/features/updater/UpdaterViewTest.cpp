/*
 * Shows an UpdaterView on a live UpdaterVM and checks what the page says while scanning, with
 * results and when there is nothing to list. Showing the widget starts the scan; the loopback
 * server answers it, the model signals scanFinished, and the test then reads the view through its
 * accessors. Two bundles serve most tests, one checked through the store and one through its feed.
 * A test that needs other applications sets its own roots on top of the fixture's.
 */
#include "features/updater/UpdaterView.h"

#include "features/updater/MASClient.h"
#include "platform/MainThread.h"
#include "ui/KitTheme.h"
#include "ui/SearchBar.h"
#include "tests/common/HostileMarkup.h"
#include "UpdaterFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using tw::test::CannedReply;
using tw::test::FixtureTree;
using tw::test::LoopbackHttps;
using tw::test::pumpUntil;
using updater_test::makeBundle;

namespace {

// Pictures of the page for people to look at: set TW_UPDATER_SHOTS to a
// folder and run this test.
void picture(QWidget* w, const QString& name) {
    // Without the variable this returns before the wait, so ordinary runs lose no time here.
    const QString dir = qEnvironmentVariable("TW_UPDATER_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Rows added to a shown list appear on the next turn of the loop.
    pumpUntil([] { return false; }, 200);
    // `name` becomes the file name, so a second picture with the same name replaces the first.
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class UpdaterViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(platform::HttpHosts::setBaseOverride(QUrl(server.base())));
        roots = std::make_unique<tw::test::ScopedRoots>(tree.folder("hôme"), tree.folder("sÿstem"));
        QImage icon(64, 64, QImage::Format_ARGB32);
        icon.fill(QColor(40, 120, 220));
        // Made before the icon is saved, because QImage::save creates no folders. makeBundle adds
        // the Info.plist to the same bundle afterwards.
        tree.folder("sÿstem/Applications/Störe.app/Contents/Resources");
        icon.save(tree.path("sÿstem/Applications/Störe.app/Contents/Resources/icon.png"), "PNG");
        // With a receipt and no feed address, this application can be checked only through the
        // store.
        makeBundle(tree, "sÿstem/Applications/Störe.app",
                   {{"CFBundleName", "Störe Photo Editor"}, {"CFBundleIdentifier", "com.x.store"},
                    {"CFBundleShortVersionString", "1.2"}, {"CFBundleIconFile", "icon.png"}}, true);
        // The other way round: a feed address and no receipt.
        makeBundle(tree, "sÿstem/Applications/Feedy.app",
                   {{"CFBundleName", "Feedy"}, {"CFBundleIdentifier", "com.x.feedy"},
                    {"CFBundleShortVersionString", "1.4"}, {"SUFeedURL", server.base() + "/feeds/feedy.xml"}});
        server.setHandler([this](const QByteArray& target) {
            CannedReply r;
            // In the raw string \n stays a backslash and an n, which the JSON parser turns into a
            // line break; a real line break inside a JSON string would be invalid. The screenshot
            // address points back to this server.
            if (target.startsWith("/lookup?bundleId=com.x.store&"))
                r.body = updater_test::storeReply(
                    7, "1.10",
                    R"(,"fileSizeBytes":"52428800","currentVersionReleaseDate":"2024-03-05T10:00:00Z","releaseNotes":"Sharper exports.\n\n\n\nFewer crashes.","screenshotUrls":[")" +
                        server.base().toUtf8() + R"(/shot.png"])");
            else if (target == "/feeds/feedy.xml")
                r.body = updater_test::feedWith("2.0", R"(<description><![CDATA[<p>New sidebar.<br>Dark mode.</p>]]></description>
                    <enclosure url="https://dl.example/f.zip" length="1048576"/><pubDate>Tue, 05 Mar 2024 14:30:00 +0000</pubDate>)");
            else if (target == "/shot.png") {
                // The picture is encoded to PNG in memory, so the reply needs no image file on
                // disk.
                QImage shot(480, 300, QImage::Format_RGB32);
                shot.fill(QColor(230, 150, 60));
                QByteArray png;
                QBuffer buffer(&png);
                // The buffer must be open for writing before QImage can save into it.
                buffer.open(QIODevice::WriteOnly);
                shot.save(&buffer, "PNG");
                r.body = png;
            } else
                r.status = 404;
            return r;
        });
    }
    // The override is static and would otherwise still name this server in the next test.
    void TearDown() override { platform::HttpHosts::setBaseOverride(QUrl()); }

    // The openers report success and do nothing, so no browser or application starts during a
    // test.
    UpdaterVM::Services services() {
        UpdaterVM::Services s;
        s.store = &store;
        s.openURL = [](const QUrl&) { return true; };
        s.openApplication = [](const QString&) { return true; };
        return s;
    }

    // The models and views are locals of the tests and so are destroyed before these members,
    // among them the store client the model points to.
    LoopbackHttps server;
    FixtureTree tree;
    std::unique_ptr<tw::test::ScopedRoots> roots;
    MASClient store;
};

TEST_F(UpdaterViewTest, ScanningResultsAndDetails) {
    UpdaterVM vm(services());
    UpdaterView::Options options;
    int sounds = 0;
    // Counts the calls. The count is read after both scans and must be 1, so the scan started by
    // showing the page makes no sound and rescan() does.
    options.playRefreshSound = [&] { ++sounds; };
    UpdaterView view(&vm, options);
    view.resize(1000, 680);
    // Connected before show(), because show() starts the scan and its finish must not be missed.
    QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
    view.show();  // showing the page starts the scan
    // Read with no turn of the event loop in between: the page must switch to progress within
    // show().
    EXPECT_EQ(view.screen(), UpdaterView::Screen::progress);
    picture(&view, "updater-scanning");
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000));
    EXPECT_EQ(view.screen(), UpdaterView::Screen::results);
    EXPECT_EQ(view.rowCount(), 2);
    EXPECT_EQ(view.countText(), "2 updates available");
    // Checked again at a width of 1400 below: the list keeps its 300 and the rest of the page
    // takes the added space.
    EXPECT_EQ(view.listPane()->width(), 300);

    // The feed's notes came with the scan; the store's come with the details.
    const UpdateItem feedy = vm.updates()[0];
    view.clickRow(feedy.id);
    EXPECT_EQ(view.actionTitle(), "Open app to update");
    // The <br> in the feed's description becomes a line break, and the paragraph tags leave
    // nothing behind.
    EXPECT_EQ(view.notesText(), "New sidebar.\nDark mode.");
    EXPECT_FALSE(view.showsScreenshotArea());

    const UpdateItem stored = vm.updates()[1];
    view.clickRow(stored.id);
    EXPECT_EQ(view.actionTitle(), "Open in App Store");
    EXPECT_TRUE(view.showsScreenshotArea());
    // The focused item is tested first, as there may be none; its notes are filled in by the
    // details request that the click started.
    ASSERT_TRUE(pumpUntil([&] { return vm.focusedItem() && vm.focusedItem()->whatsNew.has_value(); }));
    // The reply has four line breaks between the sentences; the page keeps two, which is one blank
    // line.
    EXPECT_EQ(view.notesText(), "Sharper exports.\n\nFewer crashes.");
    EXPECT_FALSE(view.notesAreSecondary());
    // The result is ignored on purpose: the screenshot matters to the saved picture, not to an
    // expectation.
    pumpUntil([&] { return server.hitCount("/shot.png") > 0; });
    vm.waitForWorkers();
    // The condition never holds, so this runs the event loop for the full time and lets the loaded
    // screenshot reach the page.
    pumpUntil([&] { return false; }, 300);
    picture(&view, "updater-results");

    // A search that matches nothing empties the list but not the count.
    vm.setQuery("zzz");
    EXPECT_EQ(view.rowCount(), 0);
    EXPECT_EQ(view.countText(), "2 updates available");
    vm.setQuery("");

    view.resize(800, 600);
    picture(&view, "updater-results-minimum");
    // A copy of the view's font; the page changes only when it is set back with the new size.
    QFont small = view.font();
    small.setPointSize(11);
    view.setFont(small);
    picture(&view, "updater-results-11pt");
    view.resize(1400, 700);
    EXPECT_EQ(view.listPane()->width(), 300);

    view.rescan();
    EXPECT_EQ(sounds, 1);
    EXPECT_EQ(view.screen(), UpdaterView::Screen::progress);
    // The spy keeps its count from the first scan, so the second finish makes it 2.
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 2; }, 60000));
}

// The list of updates is one Tab stop: the arrows choose the update whose
// details and action show, and the focus and its ring stay on the list as
// its rows are made again.
TEST_F(UpdaterViewTest, TheListIsOneTabStopWhoseArrowsChooseTheUpdateShown) {
    UpdaterVM vm(services());
    UpdaterView view(&vm);
    view.resize(1000, 680);
    QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
    view.show();
    // Qt reports a focus widget only for the active window, so the key presses below need this.
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000));
    ASSERT_EQ(view.rowCount(), 2);
    QWidget* list = view.listPane();
    // Tab goes to the widget that has the focus, or to the view while there is none. The limit of
    // 20 ends the loop if the list cannot be reached, and the ASSERT after it then reports that.
    for (int i = 0; i < 20 && QApplication::focusWidget() != list; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    // A copy of the rows in the order shown, so the ids stay comparable while the keys move the
    // focus.
    const QList<UpdateItem> shown = vm.visibleUpdates();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(vm.focusedID(), shown[1].id);
    // updates()[1] is the store application, so the expected title follows the row that was
    // chosen: the action must change together with the focus.
    EXPECT_EQ(view.actionTitle(), shown[1].id == vm.updates()[1].id ? "Open in App Store" : "Open app to update");
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(vm.focusedID(), shown[0].id);
    // The focus belongs to the list and not to a row, so it has to survive the two changes of the
    // chosen update.
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_TRUE(ui::showsFocusRing(list));
}

// An application's name and its feed's version come from outside: in the
// list and in the details they are shown as the characters they are, with no
// link to click and no picture loaded.
TEST_F(UpdaterViewTest, AnApplicationsNameAndItsFeedsVersionAreShownAsText) {
    const tw::test::HostileMarkup markup(tree);
    ASSERT_TRUE(markup.ready());
    // Placed under its own "markup" folder, outside the fixture's roots, so Feedy and Störe stay
    // out of this scan. The name is passed unescaped because infoPlist escapes it.
    makeBundle(tree, "markup/sÿstem/Applications/Markup.app",
               {{"CFBundleName", QStringLiteral("Markup ") + markup.text()}, {"CFBundleIdentifier", "com.x.markup"},
                {"CFBundleShortVersionString", "1.0"}, {"SUFeedURL", server.base() + "/feeds/markup.xml"}});
    // A local, so it ends with the test, before the fixture's own roots are destroyed.
    const tw::test::ScopedRoots own(tree.folder("markup/hôme"), tree.folder("markup/sÿstem"));
    // feedWith does not escape, so the version is escaped here; the XML parser then gives the
    // model the original characters. Unescaped, they would become elements of the feed.
    server.setHandler([&](const QByteArray&) {
        return CannedReply{200, updater_test::feedWith(QStringLiteral("2.0 ") + markup.text().toHtmlEscaped())};
    });

    UpdaterVM vm(services());
    UpdaterView view(&vm);
    view.resize(1000, 680);
    QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
    view.show();
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000));
    // The version still counts as newer than 1.0, although text follows its 2.0.
    ASSERT_EQ(view.rowCount(), 1);
    view.clickRow(vm.updates()[0].id);
    (void)view.grab();  // laid out and painted
    // Taken after the grab, when the details of the clicked row have been built and painted, so
    // labels from both the list and the details are found.
    const tw::test::LabelsShowing shown = tw::test::labelsShowing(&view, markup.text());
    EXPECT_GE(shown.all, 4);  // the row's name and version, the details' name and version
    EXPECT_EQ(shown.notPlain, 0);
    EXPECT_FALSE(markup.pictureOpened()) << "the page opened the picture the feed named";
}

// "All up to date" only when every application was checked: checks that
// failed are counted with the first one's reason, an application with no
// update source was not checked, and a computer with no applications to
// check says so.
TEST_F(UpdaterViewTest, AllUpToDateOnlyWhenEveryApplicationWasChecked) {
    // Which bundles a case scans: the fixture's two, none at all, or Feedy together with an
    // application that has neither receipt nor feed.
    enum class Apps { fixture, none, oneWithoutSource };
    // An empty `action` marks a case that ends on the results screen, where `message` is the count
    // line and `detailEnd` is unused.
    struct Case {
        const char* name;
        std::function<CannedReply(const QByteArray&)> handler;
        Apps apps;
        QString message, detailEnd, action;  // of the empty screen; else the count line
    };
    const Case cases[] = {
        {"every check fails", [](const QByteArray&) { return CannedReply{404}; }, Apps::fixture,
         QStringLiteral("Couldn't check 2 apps."), QStringLiteral("answered with status 404."), QStringLiteral("Try Again")},
        {"one check fails",
         [](const QByteArray& target) {
             // The store offers the installed 1.2, so that check succeeds without an update and
             // Feedy's 500 is the one failure.
             return target.startsWith("/lookup?bundleId=com.x.store&") ? CannedReply{200, updater_test::storeReply(7, "1.2")}
                                                                       : CannedReply{500};
         },
         Apps::fixture, QStringLiteral("Couldn't check 1 app."), QStringLiteral("Feedy: The update feed answered with status 500."),
         QStringLiteral("Try Again")},
        {"nothing newer",
         [](const QByteArray& target) {
             // Both sources name the installed versions, 1.2 and 1.4: two successful checks and no
             // update.
             return target.startsWith("/lookup?bundleId=com.x.store&") ? CannedReply{200, updater_test::storeReply(7, "1.2")}
                                                                       : CannedReply{200, updater_test::feedWith("1.4")};
         },
         Apps::fixture, QStringLiteral("All up to date"), QString(), QStringLiteral("Rescan")},
        {"an update and a failure",
         [](const QByteArray& target) {
             // 1.10 is newer than 1.2, so there is a row to show, and the failed check moves into
             // the count line instead of an empty screen.
             return target.startsWith("/lookup?bundleId=com.x.store&") ? CannedReply{200, updater_test::storeReply(7, "1.10")}
                                                                       : CannedReply{500};
         },
         Apps::fixture, QStringLiteral("1 updates available \u00b7 Couldn't check 1 app."), QString(), QString()},
        {"an application without an update source",
         [](const QByteArray& target) {
             // Feedy is up to date at 1.4, so the one unchecked application is Stille, for which
             // there is nothing to ask.
             return target == "/feeds/feedy.xml" ? CannedReply{200, updater_test::feedWith("1.4")} : CannedReply{404};
         },
         Apps::oneWithoutSource, QStringLiteral("Couldn't check 1 app."),
         QStringLiteral("Stille: It has no update source (no App Store receipt and no update feed)."),
         QStringLiteral("Try Again")},
        {"no applications", [](const QByteArray&) { return CannedReply{404}; }, Apps::none,
         QStringLiteral("No applications to check on this computer."),
         // It says what it looks for.
         QStringLiteral("Programs installed from the system\u2019s packages or with Flatpak are not checked here."),
         QStringLiteral("Rescan")},
    };
    for (const Case& c : cases) {
        server.setHandler(c.handler);
        // A case with applications of its own sets its own roots for the case.
        std::unique_ptr<tw::test::ScopedRoots> own;
        // Both folders are created but stay empty, so the scan finds no application.
        if (c.apps == Apps::none)
            own = std::make_unique<tw::test::ScopedRoots>(tree.folder("leer/hôme"), tree.folder("leer/sÿstem"));
        if (c.apps == Apps::oneWithoutSource) {
            makeBundle(tree, "ohne/sÿstem/Applications/Feedy.app",
                       {{"CFBundleName", "Feedy"}, {"CFBundleIdentifier", "com.x.feedy"},
                        {"CFBundleShortVersionString", "1.4"}, {"SUFeedURL", server.base() + "/feeds/feedy.xml"}});
            // In the home root, while Feedy is in the system root, so this case needs both of
            // them.
            makeBundle(tree, "ohne/hôme/Applications/Stille.app",
                       {{"CFBundleName", "Stille"}, {"CFBundleIdentifier", "com.x.stille"},
                        {"CFBundleShortVersionString", "3.1"}});
            own = std::make_unique<tw::test::ScopedRoots>(tree.folder("ohne/hôme"), tree.folder("ohne/sÿstem"));
        }
        // A new client for every case: several cases ask for the same identifier and expect
        // different replies.
        MASClient fresh;
        UpdaterVM::Services s = services();
        s.store = &fresh;
        UpdaterVM vm(s);
        // Declared after the model, so the view is destroyed before the model it points to.
        UpdaterView view(&vm);
        view.resize(900, 640);
        QSignalSpy finished(&vm, &UpdaterVM::scanFinished);
        view.show();
        ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000)) << c.name;
        // Results cases stop here, as they have no empty screen to read.
        if (c.action.isEmpty()) {
            EXPECT_EQ(view.screen(), UpdaterView::Screen::results) << c.name;
            EXPECT_EQ(view.countText(), c.message) << c.name;
            continue;
        }
        EXPECT_EQ(view.screen(), UpdaterView::Screen::empty) << c.name;
        EXPECT_EQ(view.emptyMessage(), c.message) << c.name;
        // Only the end is compared, because when both checks fail either application may be the
        // first to report.
        EXPECT_TRUE(view.emptyDetail().endsWith(c.detailEnd)) << c.name << " " << qPrintable(view.emptyDetail());
        // Every text ends with an empty string, so the check above proves nothing for a case
        // without a detail. This one makes sure that the detail is then really empty.
        EXPECT_EQ(view.emptyDetail().isEmpty(), c.detailEnd.isEmpty()) << c.name;
        // U+2060, the invisible word joiner, is taken out before comparing, so the expected
        // sentence can be written without it.
        if (c.apps == Apps::none)
            EXPECT_TRUE(view.emptyDetail().remove(QChar(0x2060)).startsWith(QStringLiteral(
                "This page looks only for application bundles (.app) in /Applications, /System/Applications "
                "and ~/Applications.")))
                << qPrintable(view.emptyDetail());
        EXPECT_EQ(view.emptyActionTitle(), c.action) << c.name;
        // Spaces in the case name become hyphens, as in "updater-empty-nothing-newer".
        picture(&view, QStringLiteral("updater-empty-%1").arg(QString::fromLatin1(c.name).replace(' ', '-')));
    }
}

}  // namespace
