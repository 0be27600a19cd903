#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace platform {

// The outcome of moving one item to the Trash: the item's new path, or an
// error message to show in place.
struct TrashResult {
    QByteArray trashedPath;  // where the item now is; empty on failure
    QString error;           // a short sentence ending in a period; empty on success
    int errorCode = 0;       // errno of the failing call, 0 on success

    bool ok() const { return error.isEmpty(); }
};

// Moving items to the Trash. Callers go through Trash::current(); tests may
// install their own.
class Trash {
public:
    virtual ~Trash() = default;

    // Moves the item itself: a symbolic link moves as the link, its target is
    // never touched (a trailing "/" does not make it follow the link). The
    // folder that holds the item is opened from the path (links on the way
    // are followed, as the path names them).
    TrashResult moveToTrash(const QByteArray& path);
    TrashResult moveToTrash(const QString& path);

    // Moves `name` out of the folder open at parentFd, which the caller has
    // checked: the move is a rename from that very descriptor, so a folder on
    // the way swapped for a link since the check leads nowhere else.
    // parentPath is where that folder is (absolute): it is what the item's
    // record of its original place says and what picks the volume's Trash.
    // originalName is the name the item is known by, when it now sits under
    // another (a private name taken just before the move): the Trash names
    // and records it by that name.
    virtual TrashResult moveToTrashAt(int parentFd, const QByteArray& name, const QByteArray& parentPath,
                                      const QByteArray& originalName) = 0;
    TrashResult moveToTrashAt(int parentFd, const QByteArray& name, const QByteArray& parentPath) {
        return moveToTrashAt(parentFd, name, parentPath, name);
    }

    static Trash& current();
    // nullptr puts the home Trash back.
    static void setCurrent(Trash* trash);
};

// The Trash of this computer. An item on the home's device goes to the home
// Trash, which is one of two:
//   - the system's layout, "<home>/.Trash", when that folder exists or the
//     home has no data folder (Roots::dataHome()) for the desktop's Trash;
//   - otherwise the desktop's Trash, "<data home>/Trash" (DesktopTrash).
// An item on another device goes to that volume's desktop Trash
// ("$topdir/.Trash/$uid" or "$topdir/.Trash-$uid"). Nothing is ever copied
// across devices: a copy-then-remove could leave half an item on either side
// when it fails, and for big folders it is a long operation the caller did
// not ask for.
//
// In "<home>/.Trash" (created 0700 on first use) a name already there gets a
// Finder-style number:
//   "name.ext"      -> "name 2.ext", "name 3.ext", ...
//   "archive.tar.gz" -> "archive.tar 2.gz" (only the last extension is kept apart)
//   ".bashrc"       -> ".bashrc 2" (a leading dot does not start an extension)
//   folder "Folder" -> "Folder 2"; a folder's name is never split ("My.Folder 2")
// Every move is one rename(2) that never replaces an existing entry.
class HomeTrash final : public Trash {
public:
    using Trash::moveToTrash;
    using Trash::moveToTrashAt;
    TrashResult moveToTrashAt(int parentFd, const QByteArray& name, const QByteArray& parentPath,
                              const QByteArray& originalName) override;

    // "<home>/.Trash" for the current home root.
    static QByteArray folder();
    // Whether items of the home's device go to the desktop's Trash now.
    static bool usesDesktopTrash();

    // The name the item gets when `name` is taken: copy 2, 3... as above.
    // Names are bytes; a name too long for the file system is shortened at
    // a character boundary before the number.
    static QByteArray numberedName(const QByteArray& name, int number, bool isFolder);
};

// What an info file of the desktop's Trash says about its item.
struct TrashInfo {
    QByteArray path;                   // as written: absolute, or relative to the volume's top folder
    std::optional<QDateTime> deletedAt;  // local time
};

// The desktop's Trash layout: "<trash>/files/<name>" holds the item and
// "<trash>/info/<name>.trashinfo" where it came from and when it went.
class DesktopTrash final {
public:
    DesktopTrash() = delete;

    // "<data home>/Trash".
    static QByteArray homeFolder();
    // The per-user Trash folders that exist on the volume whose top folder is
    // topdir: "$topdir/.Trash/$uid" (only when ".Trash" is a real folder with
    // the sticky bit, never a link) and "$topdir/.Trash-$uid".
    static QList<QByteArray> volumeFolders(const QByteArray& topdir);

    // The name after `name` is taken, as the desktop numbers them:
    // "name.2.ext", "archive.tar.2.gz", ".bashrc.2", folder "My.Folder.2".
    // Names are shortened (at a character boundary) so that the info file's
    // name, the name plus ".trashinfo", still fits the file system.
    static QByteArray numberedName(const QByteArray& name, int number, bool isFolder);

    // The info file's text: the path percent-encoded (every byte but
    // unreserved ones and "/"), so newlines and bytes that are not UTF-8 come
    // back unchanged.
    static QByteArray infoText(const QByteArray& path, const QDateTime& deletedAt);
    // Reads an info file's text; nothing when it is not one.
    static std::optional<TrashInfo> parseInfo(const QByteArray& text);
    // Reads "<trash>/info/<name>.trashinfo" (a regular file, size-capped).
    // The Trash folder, "info" and the record are each opened without
    // following a link.
    static std::optional<TrashInfo> readInfo(const QByteArray& trashFolder, const QByteArray& name);
    // The same in steps, for many records: "<trash>/info" opened once (-1
    // with errno set), then each record read from it.
    static int openInfoFolder(const QByteArray& trashFolder);
    static std::optional<TrashInfo> readInfoAt(int infoFd, const QByteArray& name);

    // After "<trash>/files/<name>" is gone: removes its info file, whatever
    // it is (a link goes as itself), and its line in "directorysizes" (when
    // that cache exists). Nothing is removed through a linked Trash or
    // "info" folder, nor while the name holds an item again (EEXIST). 0 or
    // an errno value.
    static int forget(const QByteArray& trashFolder, const QByteArray& name);
};

}  // namespace platform
