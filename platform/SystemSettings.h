#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// The places of the system settings that pages send the person to.
enum class SettingsPanel {
    fullDiskAccess,  // the privacy settings
    battery,
    softwareUpdate,
    about,
    notifications,
    search,
    menuBar,
    accessibility,
    desktopAndDock,
    systemMonitor,  // the desktop's own tool for processes and resources
    startupApplications,  // what starts when the person logs in
};

// What opening a panel takes on this desktop: the program and its
// arguments, or why there is none.
struct SettingsLaunch {
    QString program;  // absolute path; empty when the desktop has no such panel
    QStringList arguments;
    QString unavailableReason;  // set when program is empty
    bool available() const { return !program.isEmpty(); }
};

// What a click did: a program was started, or the message to show in place.
struct SettingsOpenResult {
    bool started = false;
    QString error;
};

// The desktop's own settings, opened at a panel. Callers ask first whether
// the panel exists here and hide or disable their control with the reason
// when it does not; a launch counts as done only when a program started.
class SystemSettings {
public:
    virtual ~SystemSettings() = default;

    static SystemSettings& shared();
    // Tests: replace the shared service (nullptr restores the real one).
    static void setSharedForTesting(SystemSettings* settings);

    virtual SettingsLaunch launchFor(SettingsPanel panel) = 0;
    virtual SettingsOpenResult open(SettingsPanel panel) = 0;

    bool hasPanel(SettingsPanel panel) { return launchFor(panel).available(); }
};

// The Linux desktops: GNOME's control center or KDE's system settings,
// chosen by $XDG_CURRENT_DESKTOP and found on $PATH; updates go to the
// desktop's software centre. Started detached; nothing else on this desktop
// stands in for a panel that it lacks.
class DesktopSystemSettings final : public SystemSettings {
public:
    enum class Desktop { gnome, kde, other };

    // Read at each call, so a test can set the environment first.
    static Desktop currentDesktop();
    // The launch for a panel on a desktop, with `find` looking a program name
    // up (returns the absolute path or empty). Pure, for tests.
    static SettingsLaunch launchFor(SettingsPanel panel, Desktop desktop,
                                    const std::function<QString(const QString&)>& find);

    SettingsLaunch launchFor(SettingsPanel panel) override;
    SettingsOpenResult open(SettingsPanel panel) override;
};

// A stand-in for tests: a table of panels that exist, and a record of what
// was opened.
class FakeSystemSettings final : public SystemSettings {
public:
    QMap<SettingsPanel, QStringList> panels;  // panel -> program and arguments
    QList<SettingsPanel> opened;
    bool launchSucceeds = true;

    SettingsLaunch launchFor(SettingsPanel panel) override {
        const QStringList command = panels.value(panel);
        if (command.isEmpty())
            return {{}, {}, QStringLiteral("This desktop has no settings for this.")};
        return {command.first(), command.mid(1), {}};
    }
    SettingsOpenResult open(SettingsPanel panel) override {
        if (!launchFor(panel).available())
            return {false, launchFor(panel).unavailableReason};
        opened << panel;
        return launchSucceeds ? SettingsOpenResult{true, {}}
                              : SettingsOpenResult{false, QStringLiteral("The settings could not be opened.")};
    }
};

}  // namespace platform
