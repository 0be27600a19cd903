#pragma once

#include "platform/VolumeFacts.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

// Decides whether an item a scan found may be offered for deletion. It only
// answers: it deletes nothing and gives no reason. Every doubt answers false.
//
// The item is judged as the kernel will read its path: a path that is not
// absolute is refused; the folder that holds the item is resolved to its real
// path (links and ".." in the order the kernel meets them, never folded as
// text first) and the item is that folder plus its own name, so a link is
// judged as the link itself. A trailing "/" or "/." (and a last name "..")
// makes the kernel follow the last name: such a path is judged as the real
// folder it names. Paths are bytes from the caller to the file system, so a
// name that is not UTF-8 is never mistaken for another.
//
// Whoever removes or moves the item acts on Judgement::path, the very bytes
// that were judged, and can check with Judgement's device and inode numbers
// that the folder and the item are still the ones judged.
//
// System paths ("/System", "/usr", "/etc"...) are read under the system root
// of platform::Roots: with the default root "/" they are the real ones; with a
// fixture root R, "R/usr/lib" counts as "/usr/lib", R itself as "/", and a
// path outside R is no system path at all. The home folder is Roots::home().
// An item that the mount table shows at another place too (inside a bind
// mount, "~/b -> /usr" by mount --bind) is refused when any of its places is.
//
// Callable from any thread; it reads the file system and may block on it.
class DeletabilityGuard final {
public:
    DeletabilityGuard() = delete;

    enum class Kind { missing, file, folder, link, other };

    struct Judgement {
        bool deletable = false;
        // The item as the kernel names it: `parent` is the real path of the
        // folder that holds it, `name` its own name, `path` the two joined.
        // Empty when the path could not be resolved.
        QByteArray path;
        QByteArray parent;
        QByteArray name;
        // Read without following a link at the end (lstat).
        Kind kind = Kind::missing;
        dev_t device = 0;
        ino_t inode = 0;
        dev_t parentDevice = 0;
        ino_t parentInode = 0;
    };

    static Judgement judge(const QByteArray& nativePath);
    // The real path of the folder that holds the item, as judge() names it
    // (links and ".." resolved by the kernel); empty when it cannot be
    // resolved. Cheaper than judge(): it reads no lists and no mount table.
    static QByteArray realParent(const QByteArray& nativePath);
    static bool canDeleteItem(const QString& path);
    static bool canDeleteItem(const QByteArray& nativePath);

    // The list tests below are text tests on the path as written (no file
    // system access except the volume check of a hidden item at the root);
    // canDeleteItem applies them to the path as the kernel resolves it.

    // A hidden item directly in the home folder, or directly in "/" (on a
    // volume root mounted there, only the well-known volume housekeeping names).
    static bool isProtectedHiddenItem(const QString& path);
    // "/" and the top system folders themselves, key system files, and the
    // standard folders of the home (the folders, not what they hold): the
    // fixed list and every folder "<config home>/user-dirs.dirs" names. "~",
    // "." and ".." are standardized as text first.
    static bool isProtectedSystemPath(const QString& path);
    // "/System/...", "/bin...", "/sbin...", "/usr/..." except "/usr/local",
    // tested on the path exactly as given.
    static bool isUnderSystemPrefix(const QString& path);
    // The Linux system folders. As root the folder-writable test always
    // passes, so these are refused by name: "/etc", "/usr" (but "/usr/local"),
    // "/var", "/run" and the others with everything under them, unless the
    // item lies inside the home or on a user volume ("/media", "/run/media",
    // "/mnt"); and "/", every direct child of "/", of "/home", of "/media"
    // and of "/run/media", and the home itself, as items.
    static bool isProtectedLinuxPath(const QString& path);

    static const QSet<QString>& protectedExactPaths();
    static const QSet<QString>& protectedSystemFiles();
    static const QStringList& protectedHomeSubpaths();
    static const QSet<QString>& protectedVolumeRootNames();
    static const QStringList& linuxSystemFolders();

    // Tests: replace the file facts and the mount table (null puts the real
    // ones back; an unset member uses the real source).
    struct FactsSource {
        std::function<std::optional<platform::ItemFacts>(const QByteArray&)> item;
        std::function<std::optional<platform::FolderFacts>(const QByteArray&)> folder;
        std::function<bool(const QByteArray&)> isDeletable;
        std::function<QByteArray()> mountInfo;  // the text of /proc/self/mountinfo
    };
    static void setFactsSourceForTesting(const FactsSource* source);
};
