/*
 * Checks how a settings panel becomes a running program, one step at a time. The first test hands
 * launchFor a made-up program lookup, so the command or the refusal does not depend on what the
 * machine has installed. The second sets XDG_CURRENT_DESKTOP and asks which desktop that means.
 * The third goes through open() with a PATH that holds two small scripts, and looks at what really
 * ran and at the error text when nothing did.
 */
#include "platform/SystemSettings.h"

#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using platform::DesktopSystemSettings;
using platform::SettingsPanel;
using Desktop = DesktopSystemSettings::Desktop;
using tw::test::ScopedEnv;

TEST(SystemSettings, EachPanelMapsToTheDesktopsOwnOrToAReason) {
    // Only these programs are installed.
    const auto find = [](const QString& name) -> QString {
        // An empty string means not installed, so taking a name off this list turns its rows below
        // into refusals.
        for (const char* installed : {"gnome-control-center", "systemsettings5", "gnome-software"})
            if (name == QLatin1String(installed))
                return QStringLiteral("/usr/bin/") + name;
        return {};
    };
    const struct {
        SettingsPanel panel;
        Desktop desktop;
        const char* command;  // program and arguments, or empty: not offered
    } cases[] = {
        {SettingsPanel::notifications, Desktop::gnome, "/usr/bin/gnome-control-center notifications"},
        {SettingsPanel::search, Desktop::gnome, "/usr/bin/gnome-control-center search"},
        {SettingsPanel::fullDiskAccess, Desktop::gnome, ""},  // no file-access settings on GNOME
        {SettingsPanel::battery, Desktop::gnome, "/usr/bin/gnome-control-center power"},
        {SettingsPanel::about, Desktop::gnome, "/usr/bin/gnome-control-center info-overview"},
        {SettingsPanel::softwareUpdate, Desktop::gnome, "/usr/bin/gnome-software --mode=updates"},
        {SettingsPanel::menuBar, Desktop::gnome, ""},
        {SettingsPanel::desktopAndDock, Desktop::gnome, ""},
        {SettingsPanel::systemMonitor, Desktop::gnome, ""},  // gnome-system-monitor is not installed
        // The older name of KDE's program is found when the newer is missing.
        {SettingsPanel::notifications, Desktop::kde, "/usr/bin/systemsettings5 kcm_notifications"},
        {SettingsPanel::fullDiskAccess, Desktop::kde, ""},
        {SettingsPanel::startupApplications, Desktop::kde, "/usr/bin/systemsettings5 kcm_autostart"},
        {SettingsPanel::startupApplications, Desktop::gnome, ""},
        {SettingsPanel::softwareUpdate, Desktop::kde, ""},  // no plasma-discover
        {SettingsPanel::notifications, Desktop::other, ""},
    };
    for (const auto& c : cases) {
        const platform::SettingsLaunch launch = DesktopSystemSettings::launchFor(c.panel, c.desktop, find);
        // Joined with spaces, one string stands for program and arguments, but it does not show
        // where one argument ends. A refusal becomes an empty string and so equals the empty
        // command of its row.
        const QString command = launch.available() ? (QStringList{launch.program} + launch.arguments).join(u' ') : QString();
        EXPECT_EQ(command, QString::fromLatin1(c.command)) << int(c.panel) << " on " << int(c.desktop);
        EXPECT_EQ(launch.unavailableReason.isEmpty(), launch.available()) << "a control left out always says why";
    }
    // File access has settings on no desktop, and the reason says that on every one.
    for (const Desktop desktop : {Desktop::gnome, Desktop::kde, Desktop::other})
        EXPECT_EQ(DesktopSystemSettings::launchFor(SettingsPanel::fullDiskAccess, desktop, find).unavailableReason,
                  QStringLiteral("This desktop has no privacy settings for file access: the app reads what your "
                                 "account can read."))
            << int(desktop);
}

TEST(SystemSettings, TheDesktopIsReadFromItsListOfNames) {
    const struct {
        const char* value;
        Desktop desktop;
    } cases[] = {{"ubuntu:GNOME", Desktop::gnome}, {"KDE", Desktop::kde}, {"XFCE", Desktop::other}, {"", Desktop::other}};
    for (const auto& c : cases) {
        // The variable holds names separated by colons: in "ubuntu:GNOME" the second name decides.
        // An empty value counts as other.
        ScopedEnv env("XDG_CURRENT_DESKTOP", c.value);
        EXPECT_EQ(DesktopSystemSettings::currentDesktop(), c.desktop) << c.value;
    }
}

TEST(SystemSettings, OpeningCountsOnlyWhenAProgramStarted) {
    tw::test::FixtureTree tree;
    const QString record = tree.path(QStringLiteral("gerufen mit.txt"));
    // The script writes each argument on a line of its own. The record's name has a space, hence
    // the single quotes around it in the shell line.
    tree.file(QStringLiteral("bin/gnome-control-center"),
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(record) + "'\n");
    // Found on the path, but nothing can run it.
    tree.file(QStringLiteral("bin/gnome-software"), "#!/nonexistent/interpreter\n");
    // A search of the PATH passes by files without the execute bit, and the second program would
    // then count as missing instead of failing to start.
    for (const char* name : {"bin/gnome-control-center", "bin/gnome-software"})
        QFile::setPermissions(tree.path(QString::fromLatin1(name)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // With just this folder on the PATH, the machine's own programs cannot answer. The script
    // names its shell by full path, so it still runs.
    ScopedEnv path("PATH", QFile::encodeName(tree.path(QStringLiteral("bin"))));
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    DesktopSystemSettings settings;

    const platform::SettingsOpenResult opened = settings.open(SettingsPanel::notifications);
    EXPECT_TRUE(opened.started);
    // The program runs on its own after open() returns, so its result has to be waited for. The
    // shell creates the record before printf fills it, which is why the content is compared and
    // not just the file's existence.
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "notifications\n";
    }));

    const platform::SettingsOpenResult broken = settings.open(SettingsPanel::softwareUpdate);
    EXPECT_FALSE(broken.started);
    EXPECT_EQ(broken.error, QStringLiteral("gnome-software could not be started."));

    const platform::SettingsOpenResult missing = settings.open(SettingsPanel::menuBar);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error, QStringLiteral("This desktop has no settings for a menu bar."));
}
