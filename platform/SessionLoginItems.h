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
// comes first. An item is named by its entry's path. An entry is in the list
// while the session would start it at login: it is not "Hidden=true" and not
// "X-GNOME-Autostart-enabled=false", and on Xfce its RunHook is 0 or absent,
// read as the running session's own starter reads them (a repeated
// "[Desktop Entry]" group adds to it, but openbox's starter reads only the
// last one; a key's last line counts; GLib's readers take "true" and "1",
// Xfce's also "True", "yes" and "on", openbox's starter and dex "true" and
// "True" only; xfce4-session, lxsession, openbox's starter and dex never
// read X-GNOME-Autostart-enabled; Xfce reads RunHook as a C int). Taking an item out of the list hides its
// entry (Hidden=true) instead of deleting it, and putting it back removes
// exactly that mark again, so the entry comes back as it was. The system's
// entries are never written: they are hidden by an entry of the same name in
// the person's folder, which putting the item back removes again.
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
        bool switchedOn = false;  // neither "Hidden=true" nor "X-GNOME-Autostart-enabled=false"
        // OnlyShowIn and NotShowIn let the current desktop start it.
        bool forThisDesktop = true;
        // Why the session will not start it even when switched on (OnlyShowIn
        // or NotShowIn against the current desktop, a TryExec program not
        // found), or why it could not be judged (an entry too large to read,
        // listed off); empty when nothing stands in its way.
        QString notStarting;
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
    // The locale whose names are shown: $LC_ALL, else $LC_MESSAGES, else $LANG.
    static QString messagesLocale();
    // Whether a TryExec value names a program that is there: an absolute
    // path to an executable file, else a name found on $PATH.
    static bool programExists(const QString& tryExec);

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
