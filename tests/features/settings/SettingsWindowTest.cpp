/*
 * Runs the settings and About windows for real and checks their modal guard, tab handling, layout
 * and drawing. Since show() blocks until its window closes, a test queues a zero-delay timer
 * first; its callback runs inside the modal loop, does the checks and closes the window, which
 * lets show() return. Two of the tests fix a real font, one to measure pixels in a grab and one to
 * walk the Tab stops on small screens. The last test covers the text helpers of the About window
 * without opening one.
 */
#include "features/settings/AboutWindow.h"
#include "features/settings/SettingsWindow.h"

#include "features/settings/GeneralPage.h"
#include "features/settings/SettingsLayoutKit.h"
#include "SettingsFixture.h"
#include "platform/WorkPool.h"
#include "tests/common/FocusWalk.h"
#include "tests/common/TestSupport.h"
#include "ui/KitTheme.h"

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QImage>
#include <QSignalBlocker>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace settings;

namespace {

// Adds a fixed answer to the full disk access probe, so that the pages built here do not depend on
// what the machine running the tests allows.
class SettingsWindowTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        FullDiskAccessRow::setProbeForTesting([] { return false; });
    }
    void TearDown() override {
        // Work still on the pool gets up to 15 seconds to finish before the probe and the shared
        // settings are taken away. Resetting those first could pull them from under a running job.
        platform::workPool()->waitForDone(15000);
        FullDiskAccessRow::setProbeForTesting({});
        SettingsTest::TearDown();
    }
};

TEST_F(SettingsWindowTest, TabsByTitle) {
    QStringList titles;
    for (SettingsTopTab tab : allSettingsTabs)
        titles << tabTitle(tab);
    // Compares order as well as titles. The order matters to the next test, which takes the button
    // at index 2 to be "Scan Rules".
    EXPECT_EQ(titles, (QStringList{"General", "Menu", "Scan Rules", "Ignore List"}));
    EXPECT_EQ(tabNamed(QStringLiteral("Scan Rules")), SettingsTopTab::scanning);
    // The lookup is case-sensitive, and an unknown title gives an empty result, not a default tab.
    EXPECT_FALSE(tabNamed(QStringLiteral("scan rules")));
}

TEST_F(SettingsWindowTest, ASecondShowWhileOpenOnlyRaisesAndTheTabSurvivesReopening) {
    SettingsWindowController controller({});
    int nestedReturned = 0;
    QDialog* firstWindow = nullptr;
    // Has to be queued before show(), which does not return while the window is open. The timer
    // fires once the modal loop starts to run.
    QTimer::singleShot(0, &controller, [&] {
        ASSERT_TRUE(controller.isRunningModal());
        firstWindow = controller.window();
        EXPECT_EQ(firstWindow->property("twWindowIdentifier").toString(), QStringLiteral("settings"));
        EXPECT_EQ(firstWindow->width(), SettingsWindowController::width);
        EXPECT_GE(firstWindow->height(), SettingsWindowController::minimumHeight);
        controller.show();  // returns at once: no second loop
        // Reached while the outer show() is still running, so a count of 1 afterwards proves that
        // the inner call came back without waiting for the window to close.
        ++nestedReturned;
        // Chosen from the keyboard: Tab to it, then Return.
        controller.tabButtons().at(2)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(controller.tabButtons().at(2), Qt::Key_Return);
        EXPECT_TRUE(controller.tabButtons().at(2)->isSelected());
        firstWindow->close();
    });
    controller.show();
    EXPECT_EQ(nestedReturned, 1);
    EXPECT_FALSE(controller.isRunningModal());
    // Closing hides the window but does not delete it, so the pointer is still good here and the
    // second show can use it again.
    EXPECT_FALSE(controller.window()->isVisible());

    // Nothing selects a tab this time: the title, page and button have to come from the choice
    // made before the window was closed.
    QTimer::singleShot(0, &controller, [&] {
        EXPECT_EQ(controller.window(), firstWindow) << "the same window is reused";
        EXPECT_EQ(controller.headerTitle(), QStringLiteral("Scan Rules"));
        EXPECT_EQ(controller.page()->objectName(), QStringLiteral("Scan Rules"));
        EXPECT_TRUE(controller.tabButtons().at(2)->isSelected());
        controller.window()->close();
    });
    controller.show();
    EXPECT_EQ(controller.tab(), SettingsTopTab::scanning);
}

TEST_F(SettingsWindowTest, EveryTabBuildsItsPageNamedInTheTitleBarWithItsSwitchesInOneColumn) {
    SettingsWindowController controller({});
    QTimer::singleShot(0, &controller, [&] {
        for (SettingsTopTab tab : allSettingsTabs) {
            controller.setTab(tab);
            EXPECT_EQ(controller.page()->objectName(), tabTitle(tab));
            EXPECT_EQ(controller.headerTitle(), tabTitle(tab));
            EXPECT_EQ(controller.window()->windowTitle(), tabTitle(tab));
            // Lets pending layout and resize events run, as positions read straight after the tab
            // change could be those from before the layout.
            QApplication::processEvents();
            QSet<int> lefts;
            for (SettingsSwitch* s : controller.page()->findChildren<SettingsSwitch*>())
                lefts.insert(s->mapTo(controller.window(), QPoint(0, 0)).x());
            // At most one, not exactly one, so that a page without switches passes with an empty
            // set.
            EXPECT_LE(lefts.size(), 1) << tabTitle(tab).toStdString() << ": switches start at " << lefts.size()
                                       << " different places";
        }
        controller.window()->close();
    });
    controller.show();
}

// Where a person sees each switch end: the rightmost column of the switch's
// own colour in its row of a grab of the window (-1: none drawn there).
int drawnRightEdge(const QImage& shot, const QRect& row, const QColor& colour) {
    // A channel may differ by up to 11, which lets slightly blended pixels count: against 100, a
    // value of 111 matches and 112 does not.
    const auto near = [&](QColor c) {
        return std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
               std::abs(c.blue() - colour.blue()) < 12;
    };
    int right = -1;
    // Rows are clamped to the image, and a row wholly outside leaves the result at -1. Each line
    // is scanned from the right and stops at the best column so far, so a later line can only move
    // the result further right. Only the top and bottom of row are used, not its left and right.
    for (int y = std::max(0, row.top()); y <= std::min(shot.height() - 1, row.bottom()); ++y)
        for (int x = shot.width() - 1; x > right; --x)
            if (near(shot.pixelColor(x, y))) {
                right = x;
                break;
            }
    return right;
}

// The switches of a page share one right edge as drawn under a real font at
// both text sizes. The switches' boxes alone said nothing: they all start at
// the column's left edge, while each switch was drawn right after its label.
TEST_F(SettingsWindowTest, SwitchesOfAPageEndAtOneRightEdgeAsDrawn) {
    // Puts the application font back when the test ends, also when the ASSERT below returns early,
    // so that later tests are not measured in this one's font.
    struct Restore {
        QFont font = QApplication::font();
        ~Restore() { QApplication::setFont(font); }
    } const restore;
    for (const qreal points : {9.0, 11.0}) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(points);
        QApplication::setFont(font);
        // QFontInfo reports the font really in use. Qt quietly substitutes a missing family, and
        // the widths would then be measured under some other font.
        ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans")) << "scripts/setup.sh installs it";
        SettingsWindowController controller({});
        QTimer::singleShot(0, &controller, [&] {
            QDialog* window = controller.window();
            for (SettingsTopTab tab : {SettingsTopTab::general, SettingsTopTab::menu}) {
                controller.setTab(tab);
                const QList<SettingsSwitch*> switches = controller.page()->findChildren<SettingsSwitch*>();
                // With a single switch there would be nothing to compare, and one shared edge
                // would hold by itself.
                EXPECT_GE(switches.size(), 3);
                // Every switch on, so each one is drawn in the accent colour.
                for (SettingsSwitch* s : switches) {
                    // With signals blocked, turning the switches on changes only how they look;
                    // the page's handlers do not run and nothing is stored.
                    const QSignalBlocker quiet(s);
                    s->setChecked(true);
                }
                QApplication::processEvents();
                const QImage shot = window->grab().toImage();
                const QColor accent = ui::KitTheme::of(window).accent;
                QSet<int> laidOut, drawn;
                QStringList seen;
                for (SettingsSwitch* s : switches) {
                    const QRect row(s->mapTo(window, QPoint(0, 0)), s->size());
                    // The edge according to the layout, kept apart from the edge found in the
                    // pixels. The two are never compared with each other, since rounding can set
                    // them apart by a pixel; each only has to agree across the switches.
                    const int trackRight = s->mapTo(window, s->trackRect().topRight().toPoint()).x();
                    // Searches the full width of the window at the switch's height, so a track
                    // drawn outside the switch's own box is found too.
                    const int edge = drawnRightEdge(shot, QRect(0, row.top(), shot.width(), row.height()), accent);
                    laidOut.insert(trackRight);
                    drawn.insert(edge);
                    seen << QStringLiteral("%1: drawn to %2, laid out to %3").arg(s->text()).arg(edge).arg(trackRight);
                    // The track has to end in the right half of its box: with a left edge of 20
                    // and a width of 400, beyond 220. This also catches -1, where no accent colour
                    // was found, which all switches could otherwise share.
                    EXPECT_GT(edge, row.left() + row.width() / 2) << seen.last().toStdString();
                }
                const std::string where =
                    QStringLiteral("%1 at %2 pt: %3").arg(tabTitle(tab)).arg(points).arg(seen.join(", ")).toStdString();
                EXPECT_EQ(drawn.size(), 1) << where;
                EXPECT_EQ(laidOut.size(), 1) << where;
            }
            window->close();
        });
        controller.show();
    }
}

// On a small screen at a large font the window lies within the screen's
// available area on every tab, and every stop Tab reaches is in view with the
// kit's ring: a page taller than the room scrolls rather than pushing the
// window's title bar and its last controls off the screen.
TEST_F(SettingsWindowTest, OnSmallScreensAtElevenPointsTheWindowItsPagesAndEveryStopLieWithinTheScreen) {
    // The offscreen platform reads its screens when the application starts, so each size needs a
    // process of its own. The parent writes a configuration, starts the child and reads its exit
    // code; the child skips this block and runs the checks below.
    if (!tw::test::inNewProcess()) {
        QTemporaryDir dir;
        for (const QSize screen : {QSize(1024, 600), QSize(1024, 700)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
            // Only the height goes into the name, which is enough to keep the two files apart: 600
            // and 700.
            QFile config(dir.filePath(QStringLiteral("screen-%1.json").arg(screen.height())));
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0, )"
                                        R"("width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                             .arg(screen.width())
                             .arg(screen.height())
                             .toUtf8());
            // Closing writes out what is still buffered, so the child finds the whole file.
            config.close();
            QByteArray output;
            EXPECT_EQ(tw::test::rerunInNewProcess(&output, {QStringLiteral("QT_QPA_PLATFORM=offscreen:configfile=") +
                                                            config.fileName()}),
                      0)
                << output.toStdString();
        }
        // The parent must stop here, as its own screen is not one of the small ones.
        return;
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(11);
    QApplication::setFont(font);
    SettingsWindowController controller({});
    QTimer::singleShot(0, &controller, [&] {
        QDialog* window = controller.window();
        const QRect area = window->screen()->availableGeometry();
        for (SettingsTopTab tab : allSettingsTabs) {
            SCOPED_TRACE(tabTitle(tab).toStdString());
            controller.setTab(tab);
            tw::focuswalk::settle();
            // The frame geometry includes the title bar, which the plain geometry leaves out. For
            // this the configuration above turns frame margins on.
            EXPECT_TRUE(area.contains(window->frameGeometry()))
                << window->frameGeometry().y() << " to " << window->frameGeometry().bottom() << " in " << area.height();
            // The page scrolls only up and down: nothing of it is cut at the right.
            const QWidget* viewport = controller.page()->parentWidget();
            ASSERT_TRUE(viewport);
            // As there is no sideways scrolling, a page that needs more width than its parent
            // widget offers would lose its right side for good.
            EXPECT_LE(controller.page()->minimumSizeHint().width(), viewport->width()) << "the page is cut at its right";
            // Moves the focus off the tab's earlier widgets, so that the walk for each tab begins
            // at its page.
            controller.page()->setFocus(Qt::OtherFocusReason);
            const tw::focuswalk::Walk walk = tw::focuswalk::walk(window, 60);
            // Without a stop the loop below would check nothing and the tab would pass.
            ASSERT_FALSE(walk.stops.empty());
            for (const tw::focuswalk::Stop& stop : walk.stops) {
                EXPECT_TRUE(stop.shown) << tw::focuswalk::report(walk);
                EXPECT_GE(stop.changed, 40) << stop.name.toStdString() << " shows no ring\n"
                                            << tw::focuswalk::report(walk);
                // The stop's area is in window coordinates and the screen's is global, so its
                // corner is mapped before the comparison.
                EXPECT_TRUE(area.contains(QRect(window->mapToGlobal(stop.area.topLeft()), stop.area.size())))
                    << stop.name.toStdString();
            }
        }
        window->close();
    });
    controller.show();
}

TEST_F(SettingsWindowTest, AboutHasTheSameGuardAndNamesTheApplication) {
    AboutWindowController::Services services;
    // Supplies the bundle values directly, so the window does not depend on how the test program
    // itself is packaged.
    services.info = [] {
        return QVariantMap{{"CFBundleName", "Tarnwick"}, {"CFBundleShortVersionString", "2.4"}};
    };
    AboutWindowController about(services);
    int nestedReturned = 0;
    QTimer::singleShot(0, &about, [&] {
        EXPECT_EQ(about.window()->property("twWindowIdentifier").toString(), QStringLiteral("about"));
        // Returns at once because the window is already open. If it waited for a second loop, the
        // close two lines below would not be reached.
        about.show();
        ++nestedReturned;
        about.window()->close();
    });
    about.show();
    EXPECT_EQ(nestedReturned, 1);
    EXPECT_FALSE(about.isRunningModal());
    // A later show opens the window again and returns once it is closed.
    QTimer::singleShot(0, &about, [&] { about.window()->close(); });
    about.show();
}

TEST(AboutInfo, NameAndVersionFallBackInOrder) {
    const struct {
        QVariantMap info;
        const char* name;
        const char* version;
    } cases[] = {
        {{{"CFBundleDisplayName", "Shown"}, {"CFBundleName", "Named"}, {"CFBundleShortVersionString", "3.1"}},
         "Shown",
         "3.1"},
        {{{"CFBundleName", "Named"}}, "Named", "1.0"},
        {{}, "App", "1.0"},
        {{{"CFBundleDisplayName", 7}, {"CFBundleShortVersionString", ""}}, "App", ""},
    };
    // The name is taken from the display name, then the bundle name, then "App"; a missing version
    // becomes "1.0". In the last case the display name is the number 7, which is not text and is
    // passed over, and with no bundle name the result is "App".
    for (const auto& c : cases) {
        EXPECT_EQ(aboutApplicationName(c.info), QString::fromUtf8(c.name));
        EXPECT_EQ(aboutApplicationVersion(c.info), QString::fromUtf8(c.version));
    }
    // The year comes from the argument and not from today's date, so the expected text stays valid
    // whenever the test runs.
    EXPECT_EQ(ownershipLine(2031), QStringLiteral("© 2031 Quelvo"));
}

}  // namespace
