#pragma once

#include <QString>
#include <QStringList>

// Keeps the menu-bar application registered as the person's login item, in
// line with "settings.menu.launchAtLogin". Here the login item is the XDG
// autostart entry "<config home>/autostart/<helperBundleID>.desktop" (the
// config home is $XDG_CONFIG_HOME, else "<home>/.config"; see
// Roots::configHome), whose command starts the TarnwickMenubar program beside
// the running one.
// Failures are silent: the setting keeps its value and the next launch tries
// again.
class LoginItemManager final {
public:
    static LoginItemManager& shared();

    const QString helperBundleID = QStringLiteral("com.quelvo.Tarnwick.Menubar");

    // Writes the autostart entry (true) or removes it, and only it (false).
    void setEnabled(bool enabled);
    // What "Open at login" shows: whether the entry is there, or for an
    // installed copy, whether its start will write it (the setting).
    bool isEnabled() const;
    // Reads the setting (storing true when it has no value at all) and
    // applies it, for an installed copy only: a copy run from a build folder
    // leaves the autostart folder untouched, so a developer's build never
    // starts at every login (nor takes the installed copy's entry over).
    // Turning the setting on in the settings window calls setEnabled.
    void syncFromSettings();

    // Whether the menu-bar program lies in the folder the package installs
    // the programs to.
    bool isInstalledCopy() const;
    // "/usr/lib/tarnwick" (the package's, see cmake/TwPackage.cmake) and the
    // same below "/usr/local", unless replaced (tests).
    QStringList installedProgramFolders() const;
    void setInstalledProgramFoldersForTesting(const QStringList& folders) { installedOverride_ = folders; }

    // The entry's path under the current config home.
    QString autostartEntryPath() const;
    // The program the entry starts: TarnwickMenubar beside the running
    // program, unless replaced (tests).
    QString menubarProgram() const;
    void setMenubarProgramForTesting(const QString& path) { programOverride_ = path; }

    // The entry text for a program path, its Exec line quoted as the
    // desktop-entry format requires.
    static QByteArray desktopEntry(const QString& program);
    static QString quotedExecArgument(const QString& argument);

    LoginItemManager(const LoginItemManager&) = delete;
    LoginItemManager& operator=(const LoginItemManager&) = delete;

private:
    LoginItemManager() = default;
    QString programOverride_;
    QStringList installedOverride_;
};
