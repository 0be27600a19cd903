#pragma once

#include <QByteArray>
#include <QString>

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
    // never touched (a trailing "/" does not make it follow the link).
    virtual TrashResult moveToTrash(const QByteArray& path) = 0;
    TrashResult moveToTrash(const QString& path);

    static Trash& current();
    // nullptr puts the home Trash back.
    static void setCurrent(Trash* trash);
};

// The Trash in the macOS layout: "<home>/.Trash", home from Roots, created
// (mode 0700) on first use. A name already there gets a Finder-style number:
//   "name.ext"      -> "name 2.ext", "name 3.ext", ...
//   "archive.tar.gz" -> "archive.tar 2.gz" (only the last extension is kept apart)
//   ".bashrc"       -> ".bashrc 2" (a leading dot does not start an extension)
//   folder "Folder" -> "Folder 2"; a folder's name is never split ("My.Folder 2")
// The move is one rename(2) that never replaces an existing entry. An item on
// another device than the Trash is refused with a message rather than copied:
// a copy-then-remove could leave half an item on either side when it fails,
// and for big folders it is a long operation the caller did not ask for.
class HomeTrash final : public Trash {
public:
    TrashResult moveToTrash(const QByteArray& path) override;
    using Trash::moveToTrash;

    // "<home>/.Trash" for the current home root.
    static QByteArray folder();

    // The name the item gets when `name` is taken: copy 2, 3... as above.
    // Names are bytes; a name too long for the file system is shortened at
    // a character boundary before the number.
    static QByteArray numberedName(const QByteArray& name, int number, bool isFolder);
};

}  // namespace platform
