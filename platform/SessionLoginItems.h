#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// The person's session login items. Here they are the XDG autostart
// entries: the ".desktop" files in "<config home>/autostart", and those the
// system starts at every login from "<dir>/autostart" of each folder of
// $XDG_CONFIG_DIRS (default "/etc/xdg", under the system root). A name in an
// earlier folder hides the same name in a later one, and the person's folder
// comes first. An item is named by its entry's path. An entry is in the list
// while the session would start it: it is not "Hidden=true" and not
// "X-GNOME-Autostart-enabled=false". Taking an item out of the list hides its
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

    // Paths of the listed entries, in name order.
    static QStringList items();
    static bool contains(const QString& path);

    // Shows the entry at path (a ".desktop" file directly in one of the folders);
    // true when it is listed afterwards. Nothing is created: an entry that
    // does not exist stays out.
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
