#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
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
// keeps for the finished file beside a running ".part"; any regular file
// that another process holds open for writing; a file a running process
// executes (its program, an AppImage, or a library it maps executable); and
// a disk image that a running process holds open or maps in any mode (the
// base image a virtual machine reads through its overlay). Removing such a
// file breaks the download, the writer's work, the program (which can then
// never start again) or the machine, and frees nothing while it is held.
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
    // `running`: a running process executes the file. `diskInUse`: a disk
    // image a running process holds open or maps, in any mode.
    enum class Use : std::uint8_t { none, downloading, writing, writingInside, unfinished, running, diskInUse };

    static constexpr qint64 kRecentDownloadSeconds = 24 * 60 * 60;

    // Knows of no holder: only names and dates count. The time is the
    // clock's now (platform::Clock).
    FilesInUse();
    // One pass over the processes of "<proc>" (platform::Roots), other than
    // this one: of each, its descriptors ("fd", and "fdinfo" for the mode of
    // one open for writing), its program ("exe") and its mappings ("maps"),
    // indexed by device and inode. A process's mappings are read again only
    // when its "stat" says its address space or its page faults moved since
    // the last pass of this process read them. Processes the kernel keeps
    // from us (another user's, unless we are root) are passed over.
    static FilesInUse read();

    // How other processes hold a file, as bits.
    enum Hold : std::uint8_t {
        holdOpen = 1,      // a descriptor, in any mode
        holdWrite = 2,     // a descriptor open for writing
        holdMap = 4,       // a mapping, in any mode
        holdExecute = 8,   // its program, or a mapping it may execute
    };
    std::uint8_t holdOf(quint64 device, quint64 inode) const { return held_.value({device, inode}).how; }
    bool isHeldForWriting(quint64 device, quint64 inode) const { return holdOf(device, inode) & holdWrite; }
    // The program (its file's name) of a process that holds the file open
    // or maps it in any mode; none when no other process does, an empty
    // name when its program cannot be read. The shredder overwrites in
    // place, so it refuses any such file, and says who holds it.
    std::optional<QString> holderOf(quint64 device, quint64 inode) const;
    // Whether a file held for writing lies inside the folder whose real path
    // is `folder` (as the holder's descriptor names it now).
    bool holdsWriterInside(QByteArrayView folder) const;
    // Whether a running program's file lies inside the folder whose real
    // path is `folder`.
    bool holdsRunningInside(QByteArrayView folder) const;
    // Whether a disk image a running program holds open or maps, in any
    // mode, lies inside the folder whose real path is `folder`.
    bool holdsDiskInside(QByteArrayView folder) const;
    // Whether a file held for writing, a running program's file or a disk
    // in use lies inside the folder whose real path is `folder`.
    bool holdsInUseInside(QByteArrayView folder) const;

    // Whether the first bytes of a file (`head`, from its start) and its
    // last 512 (`tail`) are those of a disk image: qcow, VMDK, VDI, VHD(X),
    // an ISO 9660 or UDF image, a disk image of macOS, or a raw disk (a
    // partition table or a file system at its start).
    static bool isDiskImageContent(QByteArrayView head, QByteArrayView tail);
    // Whether the name is that of a disk image (".img", ".qcow2", ".iso"...):
    // what decides where the bytes tell nothing (a raw disk not yet
    // written).
    static bool isDiskImageName(QByteArrayView name);
    static constexpr qsizetype kDiskImageHeadBytes = 0x10050;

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

    // What the entry `name` of the folder open at `dirFd` is to the person,
    // `st` its status as just read (lstat), `folder` what the folder's
    // listing noted. Only a regular file is in use. A file another process
    // holds only for reading is read (its first bytes) to tell whether it
    // is a disk image; with `dirFd` -1 its name tells.
    Use useOf(int dirFd, QByteArrayView name, const struct stat& st, const Folder& folder) const;
    // The same, the folder listed here when it matters (for an empty file,
    // once for the life of this reading; the last few folders are kept).
    Use useAt(int dirFd, const QByteArray& name, const struct stat& st) const;
    // The same for a path (the item itself, not what a link at its end
    // points to). None for what cannot be read.
    Use useOf(const QByteArray& path) const;
    // The same for a regular file a scan listed, from what the scan read of
    // it: its path, size and device and inode. Only an empty file (a
    // placeholder is known by its folder's listing), a download's name (its
    // date counts), one whose identity was not read, or one that another
    // process holds only for reading (it may be a disk image) is looked at
    // on disk, so a long list costs no more than its reading of /proc.
    Use useOfListed(const QByteArray& path, qint64 size,
                    const std::optional<std::pair<quint64, quint64>>& identity) const;
    // A folder at `path` that holds a file another process writes to, a
    // running program's file or a disk in use: writingInside; otherwise none.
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
    static bool refusesChoice(Use use) {
        return use == Use::downloading || use == Use::writing || use == Use::running || use == Use::diskInUse;
    }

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
    struct Held {
        int pid = 0;  // the first process seen holding it
        std::uint8_t how = 0;
    };
    friend struct ProcessReading;
    // The use by its name, date and holders; `isDisk` tells whether a file
    // held only for reading is a disk image, when that is asked.
    template <typename IsDisk>
    Use useBy(QByteArrayView name, const struct stat& st, const Folder& folder, IsDisk isDisk) const;
    bool isDiskImageAt(int dirFd, QByteArrayView name, const struct stat& st) const;

    QHash<std::pair<quint64, quint64>, Held> held_;
    QHash<int, QString> programs_;   // the program of each holder, by pid
    QList<QByteArray> writerPaths_;  // where the holders' descriptors open for writing lead
    QList<QByteArray> runningPaths_;  // the running programs' files, as the kernel names them
    QList<QByteArray> readPaths_;     // the files held only for reading or mapped, where first seen
    // The running downloads of the folders listed so far, by device and
    // inode; shared by the copies of this reading.
    std::shared_ptr<Listed> listed_;
    qint64 now_ = 0;                // seconds since the epoch
    QList<QByteArray> trashes_;     // the home's Trash folders, as given and real
};

}  // namespace platform
