#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

// One bookmark of an XBEL file (the desktop's recent-files and server lists):
// its target as written, its title, and where its element lies in the text.
struct XbelBookmark {
    QString href;
    QString title;     // the <title> child, empty when there is none
    qsizetype begin = 0;  // UTF-16 offsets of the element in the decoded text,
    qsizetype end = 0;    // indentation before it and the line end after it included
};

// Reads and edits XBEL documents without changing anything but the removed
// bookmarks: the rest of the text stays exactly as it was.
class Xbel final {
public:
    Xbel() = delete;

    // Elements nested deeper than this make the document unreadable.
    static constexpr int maxDepth = 64;
    // Larger files are not lists we read.
    static constexpr qint64 maxFileBytes = 32LL * 1024 * 1024;

    // The bookmarks in document order (at any depth, folders included), or
    // nothing when the data is not a well-formed UTF-8 XBEL document. A
    // document type declaration is refused: it could define entities.
    static std::optional<QList<XbelBookmark>> parse(const QByteArray& data);
    // The document without the bookmarks for which drop() holds; nothing
    // when the data cannot be parsed. *removed counts what went.
    static std::optional<QByteArray> without(const QByteArray& data, const std::function<bool(const XbelBookmark&)>& drop,
                                             int* removed = nullptr);
};

// The three recent-items lists of the user, as the system keeps them. Here
// each list is a set of XBEL files read in this order:
//   - the stand-in in the shared-file-list folder,
//     "<home>/Library/Application Support/com.apple.sharedfilelist/
//      com.apple.LSSharedFileList.Recent{Documents,Applications,Servers}.xbel";
//   - the desktop's counterpart: "<data home>/recently-used.xbel" for
//     documents, "<config home>/gtk-3.0/servers" and "gtk-4.0/servers" for
//     servers; applications have none.
// Reading a list resolves file targets (a file system call that can block on
// a dead mount): call it off the GUI thread.
class SharedFileList final {
public:
    enum class Type { recentDocuments, recentApplications, recentServers };

    struct Item {
        QString displayName;
        // The target resolved now: a file address whose item exists (not
        // following a link at the end), as written; a URL of another scheme;
        // nothing when a file target is gone or the href is no URL.
        std::optional<QString> resolvedURL;
        QString address;  // the href as written
        QString file;  // the list file that holds it
    };

    SharedFileList() = delete;

    // "<home>/Library/Application Support/com.apple.sharedfilelist".
    static QString folder();
    static QStringList files(Type type);

    // The items of every file of the list, in order. Unreadable files give
    // nothing; the list is empty when none can be read.
    static QList<Item> snapshot(Type type);

    // Removes from every file of the list the items for which drop() holds
    // (called with the item as read now). A file is rewritten only when it
    // loses an item; *failures counts files that should have been rewritten
    // and could not.
    static void remove(Type type, const std::function<bool(const Item&)>& drop, int* failures = nullptr);

    // The display name of an href without a title: the last path name of a
    // file URL, the host of another URL, else the href itself.
    static QString displayNameFor(const QString& href);
    static std::optional<QString> resolve(const QString& href);
    // The local path of a file URL, for display; the URL's own text for
    // other schemes.
    static QString displayPathOf(const QString& url);
    // The path a file address names, percent-decoded to bytes without a trip
    // through text (a Latin-1 name stays its own file); nothing for another
    // scheme, another machine's file, a path that is not absolute, an
    // address with a '%' not followed by two hex digits or an escaped '/',
    // and one with a '#'. A '?' is part of the name, as it is on the desktop.
    static std::optional<QByteArray> localPathOf(const QString& href);
};

// Where a rewrite of a file that lies inside the home may write. A regular
// file is written where it is. A link is followed to its final target, which
// must be a regular file strictly inside the canonical home: the target is
// then rewritten beside itself and the link stays a link. Anything else
// (a link leading out of the home, a dangling link, a folder, a device, an
// empty or unresolvable home) gives nothing: no write.
std::optional<QByteArray> rewriteTarget(const QByteArray& path);

// Whether `path` lies strictly inside the canonical home (Roots::home()
// resolved), compared by whole path names; false for an empty or
// unresolvable home.
bool isStrictlyInsideHome(const QByteArray& canonicalPath);
QByteArray canonicalHome();

}  // namespace platform
