#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <sys/stat.h>

namespace platform {

// Files a person is still using, which no page offers for removal and no
// removal takes: a download in progress, by the names browsers give it while
// it runs ("*.part" and "*.crdownload") with the empty placeholder Firefox
// keeps for the finished file beside a running ".part", and any regular file
// that another process holds open for writing, as /proc shows it. Removing
// such a file breaks the download or the writer's work, and frees nothing
// while the writer keeps it open.
//
// A browser holds its running download open for writing, so a name alone
// says "in progress" only for a while: a "*.part" or "*.crdownload" nobody
// holds that was last written more than kRecentDownloadSeconds ago (what a
// crash or a killed download leaves), or that lies in a Trash, is an
// unfinished download: said as such, and the person may remove it.
//
// A reading of /proc is one moment: the holders and the time are read once
// by read() and asked many times. Callable from any thread.
class FilesInUse final {
public:
    // `writingInside`: a folder that holds a file another process writes
    // to. Only useOfFolder() answers it; the folder may still be chosen, and
    // a removal leaves that file in place.
    // `unfinished`: a download's name that no program writes to any more
    // (see above). It is shown for what it is and may be chosen.
    // Whether a use keeps the item out of a selection is refusesChoice()'s
    // to say: never compare with `none` for that.
    enum class Use : std::uint8_t { none, downloading, writing, writingInside, unfinished };

    static constexpr qint64 kRecentDownloadSeconds = 24 * 60 * 60;

    // Knows of no holder: only names and dates count. The time is the
    // clock's now (platform::Clock).
    FilesInUse();
    // One pass over "<proc>/<pid>/fd" and "fdinfo" (platform::Roots): the
    // regular files that processes other than this one hold open with
    // O_WRONLY or O_RDWR. Processes the kernel keeps from us (another
    // user's, unless we are root) are passed over.
    static FilesInUse read();

    bool isHeldForWriting(quint64 device, quint64 inode) const { return writing_.contains({device, inode}); }
    // Whether a file held for writing lies inside the folder whose real path
    // is `folder` (as the holder's descriptor names it now).
    bool holdsWriterInside(QByteArrayView folder) const;

    // A name browsers give a download while it runs: "*.part", "*.crdownload"
    // (any case), with something before the extension.
    static bool isDownloadName(QByteArrayView name);
    // Whether the folder at the real path `folder` is a Trash or lies in
    // one: the home's ("<home>/.Trash", "<data home>/Trash") or a volume's
    // ("$topdir/.Trash-$uid", "$topdir/.Trash/$uid").
    bool isInTrash(QByteArrayView folder) const;
    // The names the empty placeholder of the download `partName` may have
    // by its name alone ("a.Xy12.zip.part" and "a.zip.part": "a.zip"; a name
    // without an extension, "a.Xy12.part": "a"). None when `partName` is no
    // "*.part".
    static QList<QByteArray> placeholderNames(QByteArrayView partName);
    // Whether the empty file `name` beside the running download `partName`
    // may be its placeholder. Firefox often gives the ".part" a name of its
    // own ("hGjotuq9.pdf.part" for "invoice.2026.pdf",
    // "tool_1.1_2OACJ7.0_amd64.deb.part" for "tool_1.0_amd64.deb"), and makes
    // the placeholder when the person has chosen the name, which may be long
    // after the download began (or long before it, when a failed download is
    // tried again): so an empty file whose extension is the download's, or
    // that has none, is taken for its placeholder whatever its name and age.
    // An empty file frees nothing, so taking one too many costs nothing.
    static bool mayBePlaceholder(QByteArrayView name, QByteArrayView partName);

    // The running downloads of one folder, for knowing their placeholders:
    // made by folderAt(), filled by note() with each entry of the folder's
    // listing.
    class Folder final {
    public:
        bool inTrash = false;

    private:
        friend class FilesInUse;
        QList<QByteArray> running;  // the names of the ".part" files in progress
    };
    // The folder open at `dirFd`, before its entries are noted: whether it
    // lies in a Trash.
    Folder folderAt(int dirFd) const;
    // Notes the entry `name` of the folder open at `dirFd`: a ".part" in
    // progress is kept. Other names cost nothing.
    void note(int dirFd, QByteArrayView name, Folder& folder) const;

    // What the entry `name` of a folder is to the person, `st` its status as
    // just read (lstat), `folder` what the folder's listing noted. Only a
    // regular file is in use.
    Use useOf(QByteArrayView name, const struct stat& st, const Folder& folder) const;
    // The same, the folder listed here when it matters (for an empty file,
    // once for the life of this reading; the last few folders are kept).
    Use useAt(int dirFd, const QByteArray& name, const struct stat& st) const;
    // The same for a path (the item itself, not what a link at its end
    // points to). None for what cannot be read.
    Use useOf(const QByteArray& path) const;
    // The same for a regular file a scan listed, from what the scan read of
    // it: its path, size and device and inode. Only an empty file (a
    // placeholder is known by its folder's listing), a download's name (its
    // date counts) or one whose identity was not read is looked at on disk,
    // so a long list costs no more than its reading of /proc.
    Use useOfListed(const QByteArray& path, qint64 size,
                    const std::optional<std::pair<quint64, quint64>>& identity) const;
    // A folder at `path` that holds a file another process writes to:
    // writingInside; otherwise none.
    Use useOfFolder(const QByteArray& path) const;

    // Writers a reading cannot see. A FUSE view of a folder of this machine
    // (bindfs) shows its files under other device and inode numbers than
    // the folder's own, which a program writing through the real path
    // holds: a file on such a view is matched by its backing file too,
    // found from the mount's source, by every question above. Where the
    // backing file cannot be known (a view whose source is no folder here,
    // such as sshfs's server, or a backing file not found under the view's
    // name), the reading cannot tell whether another program writes the
    // file: mayBeWrittenUnseen() says so for a file changed within the last
    // kUnseenWriterSeconds (on the clock, platform::Clock), which nothing
    // rewrites in place.
    static constexpr qint64 kUnseenWriterSeconds = 60;
    bool mayBeWrittenUnseen(int dirFd, const QByteArray& name, const struct stat& st) const;
    static QString unseenWriterReason();

    // Whether the use keeps the item out of every selection: a file in use
    // does; a folder that only holds one may be chosen (its removal leaves
    // that file in place), and so may an unfinished download.
    static bool refusesChoice(Use use) { return use == Use::downloading || use == Use::writing; }

    // Why the person cannot choose the file, what choosing the folder
    // leaves, or why a download's name is no download in progress: a
    // sentence; empty for none.
    static QString reason(Use use);

private:
    struct Listed;
    // A FUSE volume whose writers may not be seen by their device and
    // inode: a view of a folder of this machine (`source`), or one whose
    // other side is out of sight (no source).
    struct FuseView {
        quint64 device = 0;
        QByteArray mountPoint, source;
    };
    static QList<FuseView> readFuseViews();
    const FuseView* fuseViewOf(quint64 device) const;
    // The device and inode of the file a view shows as `name` in the folder
    // open at `dirFd`, where the view's source holds it.
    std::optional<std::pair<quint64, quint64>> backingOf(const FuseView& view, int dirFd, const QByteArray& name) const;
    QList<FuseView> fuseViews_;
    QSet<std::pair<quint64, quint64>> writing_;
    QList<QByteArray> writerPaths_;  // where the holders' descriptors lead
    // The running downloads of the folders listed so far, by device and
    // inode; shared by the copies of this reading.
    std::shared_ptr<Listed> listed_;
    qint64 now_ = 0;                // seconds since the epoch
    QList<QByteArray> trashes_;     // the home's Trash folders, as given and real
};

}  // namespace platform
