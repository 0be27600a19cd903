#pragma once

#include <QByteArray>
#include <QString>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

struct xcb_connection_t;

namespace platform {

// The person's session login items. Here they are the XDG autostart
// entries: the ".desktop" files in "<config home>/autostart", and those the
// system starts at every login from "<dir>/autostart" of each folder of
// $XDG_CONFIG_DIRS (default "/etc/xdg", under the system root). A name in an
// earlier folder hides the same name in a later one, and the person's folder
// comes first. An item is named by its entry's path.
//
// Each session's own starter reads the entries its own way, and an entry is
// read here as the running session's starter reads it:
// - gnome-session (GLib): Hidden and X-GNOME-Autostart-enabled as GLib
//   booleans, AutostartCondition (GSettings, if-exists, unless-exists,
//   GNOME3 if-session and unless-session; any other kind never starts), and
//   in its systemd mode X-GNOME-HiddenUnderSystemd, whose entries their own
//   units start;
// - mate-session (GLib): Hidden only, AutostartCondition (GSettings,
//   if-exists, unless-exists);
// - xfce4-session (libxfce4util): Hidden as "true", "yes" or "on" in any
//   case, keys in the person's language first, RunHook (an entry that runs
//   at log-out, suspend... never at login), the person's file laid over the
//   system's key by key;
// - lxqt-session (libqtxdg): Hidden as anything but empty, "0" or "false",
//   OnlyShowIn and NotShowIn in any case;
// - openbox's starter (pyxdg) and dex as Debian's i3 runs it: Hidden as
//   "true" or "True" only, OnlyShowIn and NotShowIn with their one name;
//   openbox's reads only the last of repeated "[Desktop Entry]" groups, dex
//   takes keys as written, spaces and all;
// - lxsession (GLib, without X-GNOME-Autostart-enabled) and KDE's session
//   (KConfig): Hidden and the desktop lists as those libraries read them;
// - sway starts no entry at all unless its configuration runs dex.
// None of them starts an entry whose program (TryExec, and the Exec
// command's first word) is not installed. Where the starter is not known,
// nothing is guessed: the entries say so.
//
// Taking an item out of the list hides its entry (Hidden=true) instead of
// deleting it, and putting it back removes exactly that mark again, so the
// entry comes back as it was. The system's entries are never written: they
// are hidden by an entry of the same name in the person's folder, which
// putting the item back removes again. An entry that has no switch (one that
// starts on a condition, an Xfce trigger, one whose starter is unknown or
// starts nothing) is never written.
class SessionLoginItems final {
public:
    SessionLoginItems() = delete;

    static QString folder();
    // The system's autostart folders, first one first.
    static QStringList systemFolders();

    // One autostart entry as the desktop sees it.
    struct Entry {
        QString path;      // the file the session reads: the person's copy, else the system's
        QString fileName;  // "gnome-keyring-ssh.desktop"
        QString name;      // the entry's Name in the person's language, else the file name without ".desktop"
        QString exec;      // the Exec value, its escapes undone
        bool switchedOn = false;  // not switched off by the flags its starter reads (Hidden...)
        // OnlyShowIn and NotShowIn let the current desktop start it.
        bool forThisDesktop = true;
        // Why the session will not start it at login even when switched on
        // (OnlyShowIn or NotShowIn against the current desktop, its program
        // not installed, an Xfce trigger, a start condition the starter does
        // not know, a starter that starts nothing), or why it could not be
        // judged (see cannotTell); empty when nothing stands in its way.
        QString notStarting;
        // Neither on nor off: the starter refuses the entry whole, reads it in
        // a way that cannot be followed, or is not known; notStarting says why.
        bool cannotTell = false;
        // What it starts on where that is not the login alone: "Starts when
        // the Screen Reader setting is on" (a start condition its starter
        // honours), or who starts it instead of this entry. Empty otherwise.
        QString startsOn;
        // For a switched-off entry with startsOn: what being off means.
        QString offNote;
        // An Xfce trigger entry's event: "Xfce runs it when you log out".
        QString trigger;

        // Whether a switch can turn it on and off: nothing above stands in
        // the way. Only then is its file ever written.
        bool switchable() const { return notStarting.isEmpty() && startsOn.isEmpty() && trigger.isEmpty(); }
        // Whether the session starts it at every login.
        bool startsAtLogin() const { return switchedOn && notStarting.isEmpty() && startsOn.isEmpty(); }
    };
    // Every entry of the folders, one per file name (the person's copy wins),
    // switched off or not, in file-name order. An entry without a
    // "[Desktop Entry]" group is no entry; one over the size cap is listed
    // with a note.
    static QList<Entry> entries();
    // How notStarting begins where the session's starter refuses the entry
    // whole or reads it in a way that cannot be followed.
    static inline const QString kNotReadPrefix = QStringLiteral("Not read by this session\u2019s starter: ");
    // The entry that `text`, read from path, makes for these desktops and
    // this messages locale ("de_DE.UTF-8", "sr@latin"); programs are looked
    // up with `programExists`. Nothing for a text without the main group.
    static std::optional<Entry> describe(const QString& path, const QByteArray& text, const QStringList& desktops,
                                         const QString& messagesLocale,
                                         const std::function<bool(const QString&)>& programExists);
    // The names of the running desktop: $XDG_CURRENT_DESKTOP's; where it is
    // not set, the session's name ($XDG_SESSION_DESKTOP, else
    // $DESKTOP_SESSION: "openbox", "i3"); where none of them is set, the
    // running window manager's name where that says whose starter runs
    // ("Openbox", "i3").
    static QStringList sessionDesktops();
    // Tests: the X11 display whose window manager is asked (null: the
    // application's).
    static void setDisplayForTesting(xcb_connection_t* connection);
    // Tests: the session bus whose session manager is asked whether GNOME
    // runs in its systemd mode (empty: the application's); the answer is
    // asked anew after each call.
    static void setSessionBusForTesting(const QString& address);
    // The locale whose names are shown: $LC_ALL, else $LC_MESSAGES, else $LANG.
    static QString messagesLocale();
    // Whether a TryExec value names a program that is there: an absolute
    // path to an executable file, else a name found on $PATH.
    static bool programExists(const QString& tryExec);
    // The program an Exec command starts: its first word, quoted as the
    // desktop-entry rules quote it. Empty for an empty command.
    static QString execProgram(const QString& exec);

    // The file the session reads for an entry's file name ("x.desktop"):
    // the person's, else the first system folder's; empty when none has it.
    static QString sessionPath(const QString& fileName);

    // The text the running session's starter reads for an entry's file
    // name: the file sessionPath names; on Xfce, whose session lays the
    // person's file over the system's key by key, every file of that name,
    // merged as it merges them. Nothing where one cannot be read.
    static std::optional<QByteArray> sessionText(const QString& fileName);
    // The person's entry text `own` for that file name, with what it needs so
    // the running session starts it: on Xfce, where a system file of the
    // name hides it beneath the person's (Hidden=true, another RunHook),
    // "Hidden=false" or "RunHook=0" in its main group. Elsewhere, or where
    // `own` itself is off, `own` as it is.
    static QByteArray overLayers(const QString& fileName, const QByteArray& own);

    // Paths of the listed entries, in name order.
    static QStringList items();
    static bool contains(const QString& path);

    // Shows the entry at path (a ".desktop" file directly in one of the folders);
    // true when it is listed afterwards. A system entry switched off in
    // itself (X-GNOME-Autostart-enabled=false, as the desktop's own tools
    // write) is shown by a copy in the person's folder without that mark; an
    // entry that does not exist stays out.
    static bool insert(const QString& path);
    // Hides the entry at path; true when it is not listed afterwards (also
    // when there was nothing to hide).
    static bool remove(const QString& path);

    // Entry texts: whether the session starts it, and the text with its main
    // group hidden or shown (empty for a text without a "[Desktop Entry]"
    // group). Every other line stays byte for byte.
    static bool isShown(const QByteArray& entry);
    static QByteArray hiddenText(const QByteArray& entry);
    static QByteArray shownText(const QByteArray& entry);
};

}  // namespace platform
