#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSet>

#include <cstdint>
#include <optional>
#include <utility>

namespace platform {

// What the file system says about one item, read without opening it. Paths
// are bytes: a Linux name need not survive a trip through QString.
struct FileFacts {
    enum class Kind : std::uint8_t { regular, directory, symlink, fifo, socket, charDevice, blockDevice, other };

    Kind kind = Kind::other;
    // Logical length and bytes allocated on disk. Absent for a directory: a
    // folder's own block is never counted as content.
    std::optional<std::int64_t> logicalSize;
    std::optional<std::int64_t> allocatedSize;
    // Milliseconds since the epoch. Birth comes from statx and is absent where
    // the file system does not keep it.
    std::optional<std::int64_t> modifiedMs;
    std::optional<std::int64_t> birthMs;
    // Last change of the item's attributes or name (st_ctime): the macOS
    // "attribute modification date". Moving an item into a Trash sets it.
    std::optional<std::int64_t> changedMs;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Names the file has (hard links); a file met under two counts once.
    std::uint32_t linkCount = 1;
    // There are no hidden flags on Linux: a dot name is hidden.
    bool hidden = false;
    // A folder whose extension names a package kind (".app", ".bundle"...).
    bool package = false;

    bool isDirectory() const { return kind == Kind::directory; }
    bool isRegular() const { return kind == Kind::regular; }
    bool isSymlink() const { return kind == Kind::symlink; }

    // Reads the facts of path (lstat semantics unless followLinks). Nothing
    // when the item cannot be read.
    static std::optional<FileFacts> read(const QByteArray& path, bool followLinks = false);
    // The same for a name inside an open directory.
    static std::optional<FileFacts> readAt(int dirFd, const char* name, bool followLinks = false);

    static bool isHiddenName(QByteArrayView name);
    // The lower-case extension of a name, without the dot; empty when none.
    static QByteArray lowerExtension(QByteArrayView name);
    // True when the (case-insensitive) extension of name marks a package.
    static bool isPackageName(QByteArrayView name);
    // The package extensions the file system layer knows, lower case.
    static const QSet<QByteArray>& packageExtensions();
};

// A time the file system gave in milliseconds since the epoch, as a UTC date.
std::optional<QDateTime> dateFromMs(std::optional<std::int64_t> ms);

// The bytes allocated to the item itself (a link: the link's own), 0 when it
// cannot be read or is a folder; folders are not walked.
qint64 allocatedFileSize(const QByteArray& path);

// A file's device and inode: hard links to one file share them.
using FileIdentity = std::pair<quint64, quint64>;

// Tells the very file chosen earlier from a later one under the same device
// and inode number (a freed number is handed out again, often at once). The
// birth time is kept where the file system gives one, and the inode
// generation where it gives one; the change time only when it gives neither.
// Every part must match.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> birthNs;
    std::optional<std::uint32_t> generation;
    std::optional<std::int64_t> changedNs;

    // The item itself (lstat semantics), reached by an O_PATH descriptor.
    static std::optional<FileStamp> read(const QByteArray& path);
    static std::optional<FileStamp> readAt(int dirFd, const char* name);
    // The item an open descriptor (O_PATH included) refers to. Only a regular
    // file or a folder is opened again, read-only, to ask its generation.
    static std::optional<FileStamp> ofDescriptor(int fd);

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// For totals over lists that may name one file twice (hard links): tells
// whether a file's data is met for the first time. A name without an
// identity always counts.
class CountedOnce final {
public:
    bool first(const std::optional<FileIdentity>& identity) {
        if (!identity)
            return true;
        if (seen_.contains(*identity))
            return false;
        seen_.insert(*identity);
        return true;
    }

private:
    QSet<FileIdentity> seen_;
};

}  // namespace platform
