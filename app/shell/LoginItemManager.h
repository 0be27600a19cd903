#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Keeps the menu-bar application registered as the person's login item, in
// line with "settings.menu.launchAtLogin". Here the login item is the XDG
// autostart entry "<config home>/autostart/<helperBundleID>.desktop" (the
// config home is $XDG_CONFIG_HOME, else "<home>/.config"; see
// Roots::configHome), whose command starts the TarnwickMenubar program beside
// the running one.
// Failures are silent: the setting keeps its value and the next launch tries
// again, while "Open at login" shows what the folder holds.
class LoginItemManager final {
public:
    static LoginItemManager& shared();

    const QString helperBundleID = QStringLiteral("com.quelvo.Tarnwick.Menubar");

    // Writes the autostart entry (true) or removes it, and only it (false).
    // An entry that already starts the program is kept as it is, with the
    // lines the person added. Where the system's autostart folder has an
    // entry of the same name, off hides it for this person with an entry of
    // their own; the system's file is never written.
    void setEnabled(bool enabled);
    // What "Open at login" shows, in either kind of copy: whether the session
    // will start the entry at the next login. The entry the session reads is
    // the person's, else the system's of the same name; it must be a regular
    // file (or a link to one), neither "Hidden=true" nor
    // "X-GNOME-Autostart-enabled=false" (the desktop's own way to switch an
    // entry off), meant for this desktop (OnlyShowIn, NotShowIn), and its
    // TryExec must find its program.
    bool isEnabled() const;
    // Why the switch can show neither on nor off: the session's starter
    // refuses the entry whole, or reads it in a way that cannot be
    // followed. Empty otherwise.
    QString whyNeitherOnNorOff() const;
    // Reads the setting (storing true when it has no value at all) and
    // applies it, for an installed copy only: a copy run from a build folder
    // leaves the autostart folder untouched, so a developer's build never
    // starts at every login (nor takes the installed copy's entry over).
    // An entry the desktop switched off, or keeps from this desktop, is left
    // as it is, and so is one that starts the program. An entry this app
    // wrote that is gone since (the desktop's startup settings delete it)
    // is not written again: the setting turns off. Turning the setting on in
    // the settings window calls setEnabled.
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
    // What the session makes of the entry of our name.
    struct SessionEntry {
        bool started = false;          // at the next login
        bool desktopsOff = false;      // switched off, or kept from this desktop, by the desktop's own means
        bool startsOurProgram = false;  // started, with the Exec line this copy writes
        QString unknown;                // see whyNeitherOnNorOff
    };
    SessionEntry sessionEntry() const;
    // Whether the entry this app wrote has been deleted since by someone
    // else: no file of its name is left in any autostart folder.
    bool entryRemovedOutside() const;
    QString programOverride_;
    QStringList installedOverride_;
};
