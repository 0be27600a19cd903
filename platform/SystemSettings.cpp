/*
 * Turns a settings panel into a command for GNOME or KDE and starts it detached. The launchFor
 * that takes a desktop makes the decision: it settles the special panels itself, takes the page
 * name of the others from a table, and keeps the first program that the lookup finds. The other
 * launchFor feeds it the current desktop and a $PATH lookup, and open() starts the result. A panel
 * or program that is missing becomes a reason text, so a launch carries either a program or a
 * reason.
 */
#include "platform/SystemSettings.h"

#include "platform/CurrentDesktop.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace platform {

namespace {

// Not owned: whoever sets it keeps the object alive until it is replaced or reset. No lock guards
// it.
SystemSettings* sharedOverride = nullptr;

// The panel's name on each desktop; empty where the desktop has none.
struct PanelNames {
    const char* gnome;
    const char* kde;
};

PanelNames panelNames(SettingsPanel panel) {
    // There is no default label, so a compiler that checks enum switches can point out a panel
    // that was added without a row here.
    switch (panel) {
    // Neither desktop has a setting for file access: GNOME's privacy panel
    // is gone (43 opens its default page instead), and a file's owner and
    // mode decide what the app can read.
    case SettingsPanel::fullDiskAccess: return {nullptr, nullptr};
    case SettingsPanel::battery: return {"power", "kcm_powerdevilprofilesconfig"};
    case SettingsPanel::about: return {"info-overview", "kcm_about-distro"};
    case SettingsPanel::notifications: return {"notifications", "kcm_notifications"};
    case SettingsPanel::search: return {"search", "kcm_baloofile"};
    case SettingsPanel::accessibility: return {"universal-access", "kcm_access"};
    // GNOME's settings have no page for what starts at login.
    case SettingsPanel::startupApplications: return {nullptr, "kcm_autostart"};
    // launchFor handles softwareUpdate and systemMonitor before it asks this table; the other two
    // have no page on either desktop and end in their reason text.
    case SettingsPanel::menuBar:
    case SettingsPanel::desktopAndDock:
    case SettingsPanel::softwareUpdate:
    case SettingsPanel::systemMonitor: break;
    }
    return {nullptr, nullptr};
}

QString missingPanelReason(SettingsPanel panel) {
    switch (panel) {
    case SettingsPanel::fullDiskAccess:
        return QStringLiteral("This desktop has no privacy settings for file access: the app reads what your "
                              "account can read.");
    case SettingsPanel::menuBar: return QStringLiteral("This desktop has no settings for a menu bar.");
    case SettingsPanel::desktopAndDock: return QStringLiteral("This desktop has no settings for a dock.");
    case SettingsPanel::startupApplications:
        return QStringLiteral("This desktop's settings have no page for what starts at login.");
    // Covers the panels without a text of their own, so the reason is not empty for a panel added
    // later.
    default: return QStringLiteral("This desktop's settings have no page for this.");
    }
}

}  // namespace

SystemSettings& SystemSettings::shared() {
    if (sharedOverride)
        return *sharedOverride;
    // Built at the first call that finds no override, and kept until the program ends.
    static DesktopSystemSettings desktop;
    return desktop;
}

void SystemSettings::setSharedForTesting(SystemSettings* settings) { sharedOverride = settings; }

DesktopSystemSettings::Desktop DesktopSystemSettings::currentDesktop() {
    // A list such as "ubuntu:GNOME" or "KDE", most specific first.
    for (const QString& name : CurrentDesktop::names()) {
        // Whole names are compared, and the first match wins: in "ubuntu:GNOME" the first name
        // matches neither desktop and the second decides.
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return Desktop::gnome;
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return Desktop::kde;
    }
    return Desktop::other;
}

SettingsLaunch DesktopSystemSettings::launchFor(SettingsPanel panel, Desktop desktop,
                                                const std::function<QString(const QString&)>& find) {
    SettingsLaunch launch;
    // No desktop has settings for file access: the reason is the same on all.
    if (panel == SettingsPanel::fullDiskAccess) {
        launch.unavailableReason = missingPanelReason(panel);
        return launch;
    }
    // Has to come before the choices below, which take every desktop that is not GNOME to be KDE.
    if (desktop == Desktop::other) {
        launch.unavailableReason = QStringLiteral("No settings program of this desktop is known here.");
        return launch;
    }
    QStringList programs;
    if (panel == SettingsPanel::systemMonitor) {
        programs = desktop == Desktop::gnome
                       ? QStringList{QStringLiteral("gnome-system-monitor")}
                       : QStringList{QStringLiteral("plasma-systemmonitor"), QStringLiteral("ksysguard")};
    } else if (panel == SettingsPanel::softwareUpdate) {
        // Updates live in the desktop's software centre, not in its settings.
        if (desktop == Desktop::gnome) {
            programs = {QStringLiteral("gnome-software")};
            launch.arguments = {QStringLiteral("--mode=updates")};
        } else {
            programs = {QStringLiteral("plasma-discover")};
            // Two list items, because each item reaches the program as one argument and no shell
            // splits them.
            launch.arguments = {QStringLiteral("--mode"), QStringLiteral("update")};
        }
    } else {
        const PanelNames names = panelNames(panel);
        const char* name = desktop == Desktop::gnome ? names.gnome : names.kde;
        if (!name) {
            launch.unavailableReason = missingPanelReason(panel);
            return launch;
        }
        programs = desktop == Desktop::gnome
                       ? QStringList{QStringLiteral("gnome-control-center")}
                       : QStringList{QStringLiteral("systemsettings"), QStringLiteral("systemsettings5")};
        launch.arguments = {QString::fromLatin1(name)};
    }
    // Order is preference. For the battery panel on KDE, "systemsettings5" is used only when
    // "systemsettings" is not found; both get the same page name.
    for (const QString& program : programs) {
        const QString path = find(program);
        if (!path.isEmpty()) {
            launch.program = path;
            return launch;
        }
    }
    // The arguments were filled in before any program was found, so they are dropped here. The
    // message names the first choice only: with neither KDE monitor present it reads
    // "plasma-systemmonitor is not installed."
    launch.arguments.clear();
    launch.unavailableReason = QStringLiteral("%1 is not installed.").arg(programs.first());
    return launch;
}

SettingsLaunch DesktopSystemSettings::launchFor(SettingsPanel panel) {
    return launchFor(panel, currentDesktop(), [](const QString& name) { return QStandardPaths::findExecutable(name); });
}

SettingsOpenResult DesktopSystemSettings::open(SettingsPanel panel) {
    // Looked up anew at each click, so a program removed since the control was shown yields its
    // reason instead of a failed start.
    const SettingsLaunch launch = launchFor(panel);
    if (!launch.available())
        return {false, launch.unavailableReason};
    // startDetached answers true only once the program was executed.
    if (!QProcess::startDetached(launch.program, launch.arguments)) {
        // The log gets the full path, the person only the file name, such as "gnome-software could
        // not be started."
        std::fprintf(stderr, "[SystemSettings] could not start %s\n", qPrintable(launch.program));
        return {false, QStringLiteral("%1 could not be started.").arg(QFileInfo(launch.program).fileName())};
    }
    return {true, {}};
}

}  // namespace platform
