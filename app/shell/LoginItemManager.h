#pragma once

#include <QString>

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
    // Reads the setting (storing true when it has no value at all) and
    // applies it.
    void syncFromSettings();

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
};
