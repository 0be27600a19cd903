/*
 * Checks which settings links SystemInfo tries and when it launches the settings application
 * instead, with a recording workspace in place of the shared one. An Installed object registers
 * its own recorder for as long as it lives; the SystemInfo calls reach that recorder through the
 * shared pointer, and the tests then compare the recorded lists. Every scenario has its own
 * Installed in its own scope, so the lists start empty.
 */
#include "platform/Workspace.h"
#include "system/SystemInfo.h"

#include <gtest/gtest.h>

namespace {

class RecordingWorkspace final : public platform::Workspace {
public:
    QStringList opened;
    QStringList launched;
    // False makes each link count as failed, so a caller with several links goes on to the next
    // one.
    bool opens = false;
    QString settingsPath;

    bool openURL(const QUrl& url) override {
        opened.append(url.toString());
        return opens;
    }
    void revealInFileManager(const QString&) override {}
    QList<platform::RunningApplication> runningApplications(const QString&) override { return {}; }
    void activate(const platform::RunningApplication&) override {}
    bool launchApplication(const QString& id) override {
        launched.append(id);
        return true;
    }
    // An empty path means the application is not installed. With settingsPath left unset, the
    // fallback therefore launches nothing.
    QString applicationPath(const QString& id) override {
        return id == QLatin1String("com.apple.systempreferences") ? settingsPath : QString();
    }
    platform::ApplicationRegistration registerApplication(const QString&, std::function<void()>) override {
        return platform::ApplicationRegistration::NoBus;
    }
    QString ownBusName() override { return {}; }
};

// The destructor body clears the shared pointer before ws itself is destroyed, so the pointer does
// not outlive the recorder.
struct Installed {
    RecordingWorkspace ws;
    Installed() { platform::Workspace::setSharedForTesting(&ws); }
    ~Installed() { platform::Workspace::setSharedForTesting(nullptr); }
};

}  // namespace

TEST(SettingsLinks, FixedPanesOpenTheirFirstLinkWithoutLookingAtTheOutcome) {
    Installed i;
    SystemInfo::openFullDiskAccessSettings();
    SystemInfo::openBatterySettings();
    SystemInfo::openSoftwareUpdateSettings();
    EXPECT_EQ(i.ws.opened, (QStringList{"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
                                        "x-apple.systempreferences:com.apple.preference.battery",
                                        "x-apple.systempreferences:com.apple.preferences.softwareupdate"}));
    EXPECT_TRUE(i.ws.launched.isEmpty());
}

TEST(SettingsLinks, FirstSettingsURLStopsAtTheFirstThatOpensElseOpensSettings) {
    {
        Installed i;
        i.ws.settingsPath = QStringLiteral("/usr/share/applications/settings.desktop");
        // With no links to try, the call goes straight to the fallback, which launches because
        // settingsPath is set.
        SystemInfo::openFirstSettingsURL({});
        EXPECT_EQ(i.ws.launched, QStringList{"com.apple.systempreferences"});
    }
    {
        Installed i;
        SystemInfo::openFirstSettingsURL({QStringLiteral("x-apple.systempreferences:a"), QStringLiteral("b c:%%"),
                                          QStringLiteral("x-apple.systempreferences:b")});
        EXPECT_EQ(i.ws.opened, (QStringList{"x-apple.systempreferences:a", "x-apple.systempreferences:b"}))
            << "a text that forms no URL is skipped";
        EXPECT_TRUE(i.ws.launched.isEmpty()) << "no settings application installed: nothing more";
    }
    {
        Installed i;
        i.ws.opens = true;
        SystemInfo::openFirstSettingsURL({QStringLiteral("x-apple.systempreferences:a"),
                                          QStringLiteral("x-apple.systempreferences:b")});
        EXPECT_EQ(i.ws.opened, QStringList{"x-apple.systempreferences:a"});
    }
}
