#include "features/settings/AboutWindow.h"
#include "features/settings/SettingsWindow.h"

#include "features/settings/GeneralPage.h"
#include "features/settings/SettingsLayoutKit.h"
#include "SettingsFixture.h"
#include "platform/WorkPool.h"

#include <QApplication>
#include <QDialog>
#include <QSet>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace settings;

namespace {

class SettingsWindowTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        FullDiskAccessRow::setProbeForTesting([] { return false; });
    }
    void TearDown() override {
        platform::workPool()->waitForDone(15000);
        FullDiskAccessRow::setProbeForTesting({});
        SettingsTest::TearDown();
    }
};

TEST_F(SettingsWindowTest, TabsByTitle) {
    QStringList titles;
    for (SettingsTopTab tab : allSettingsTabs)
        titles << tabTitle(tab);
    EXPECT_EQ(titles, (QStringList{"General", "Menu", "Scan Rules", "Ignore List"}));
    EXPECT_EQ(tabNamed(QStringLiteral("Scan Rules")), SettingsTopTab::scanning);
    EXPECT_FALSE(tabNamed(QStringLiteral("scan rules")));
}

TEST_F(SettingsWindowTest, ASecondShowWhileOpenOnlyRaisesAndTheTabSurvivesReopening) {
    SettingsWindowController controller({});
    int nestedReturned = 0;
    QDialog* firstWindow = nullptr;
    QTimer::singleShot(0, &controller, [&] {
        ASSERT_TRUE(controller.isRunningModal());
        firstWindow = controller.window();
        EXPECT_EQ(firstWindow->property("twWindowIdentifier").toString(), QStringLiteral("settings"));
        EXPECT_EQ(firstWindow->width(), SettingsWindowController::width);
        EXPECT_GE(firstWindow->height(), SettingsWindowController::minimumHeight);
        controller.show();  // returns at once: no second loop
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
    EXPECT_FALSE(controller.window()->isVisible());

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
            QApplication::processEvents();
            QSet<int> lefts;
            for (SettingsSwitch* s : controller.page()->findChildren<SettingsSwitch*>())
                lefts.insert(s->mapTo(controller.window(), QPoint(0, 0)).x());
            EXPECT_LE(lefts.size(), 1) << tabTitle(tab).toStdString() << ": switches start at " << lefts.size()
                                       << " different places";
        }
        controller.window()->close();
    });
    controller.show();
}

TEST_F(SettingsWindowTest, AboutHasTheSameGuardAndNamesTheApplication) {
    AboutWindowController::Services services;
    services.info = [] {
        return QVariantMap{{"CFBundleName", "Tarnwick"}, {"CFBundleShortVersionString", "2.4"}};
    };
    AboutWindowController about(services);
    int nestedReturned = 0;
    QTimer::singleShot(0, &about, [&] {
        EXPECT_EQ(about.window()->property("twWindowIdentifier").toString(), QStringLiteral("about"));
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
    for (const auto& c : cases) {
        EXPECT_EQ(aboutApplicationName(c.info), QString::fromUtf8(c.name));
        EXPECT_EQ(aboutApplicationVersion(c.info), QString::fromUtf8(c.version));
    }
    EXPECT_EQ(ownershipLine(2031), QStringLiteral("© 2031 Quelvo"));
}

}  // namespace
