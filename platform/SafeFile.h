#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

namespace platform {

// Reading files that someone else wrote (property lists, rules, hand-over
// files, images for thumbnails). Only regular files are opened: the type is
// learned through a path-only (O_PATH) descriptor first, which opens nothing,
// and only a regular file is then opened for reading, non-blocking, through
// that very descriptor. So a FIFO can never hang a thread and a device node
// named like a document is never opened (opening some devices acts on them).
// Paths of any length work: one longer than PATH_MAX is reached folder by
// folder.
class SafeFile final {
public:
    SafeFile() = delete;

    // Opens a regular file read-only and returns the descriptor (blocking
    // reads, O_CLOEXEC), or -1 with errno set: EINVAL for an item that is not
    // a regular file, ELOOP for a link when followLinks is false. With
    // noAtime the read does not touch the file's access time where the caller
    // may ask that (its owner, or root).
    static int openRegular(const QByteArray& path, bool followLinks = true, bool noAtime = false);
    static int openRegular(const QString& path, bool followLinks = true);
    // The same for a caller that reads the file with pread only and wants its
    // status: status is what the open descriptor shows, and the descriptor
    // keeps O_NONBLOCK, which reads of a regular file do not heed (two system
    // calls fewer for callers that open thousands of files).
    static int openRegularForPread(const QByteArray& path, bool followLinks, bool noAtime, struct stat& status);
    // The same for a name inside an open folder.
    static int openRegularAt(int dirFd, const char* name, bool followLinks = true, bool noAtime = false);
    // Opens an item for an ioctl or fstat only when it is a regular file or a
    // folder (read-only, non-blocking); -1 with EINVAL for anything else.
    // Links are not followed.
    static int openFileOrFolder(const QByteArray& path);

    // Opens a folder (O_RDONLY | O_DIRECTORY, O_NOFOLLOW for the last name
    // unless followLast) whatever the length of its path; -1 with errno set.
    static int openFolder(const QByteArray& path, bool followLast = true);
    // The folder that holds path's last component, opened as openFolder does
    // with links followed, and that last name. For short paths nothing is
    // opened: the folder is AT_FDCWD. An empty name means the path names no
    // item (empty, or "/"); ownsFd tells whether the caller closes fd.
    struct Parent {
        int fd = -1;
        QByteArray name;
        bool ownsFd = false;
    };
    static Parent openParent(const QByteArray& path);

    // Reads a regular file whole, up to maxBytes. A larger file gives nothing
    // unless truncate is set, in which case the first maxBytes come back.
    static std::optional<QByteArray> read(const QByteArray& path, qint64 maxBytes = 16 * 1024 * 1024,
                                          bool truncate = false, bool followLinks = true);
    static std::optional<QByteArray> read(const QString& path, qint64 maxBytes = 16 * 1024 * 1024,
                                          bool truncate = false, bool followLinks = true);

    // Reads an open file from where it stands to its end, up to maxBytes,
    // as read() does. The buffer grows with what comes, so a large cap costs
    // nothing for a small file.
    static std::optional<QByteArray> readOpen(int fd, qint64 maxBytes, bool truncate = false);

    // Reads a /proc or /sys file to its end (their reported sizes are fake),
    // up to maxBytes.
    static std::optional<QByteArray> readPseudo(const QString& path, qint64 maxBytes = 1024 * 1024);
};

// Path normalization that survives missing paths: the longest existing
// prefix is resolved (links and ".." as the kernel sees them), the missing
// tail is kept with its "." and ".." folded, and the result is never empty for
// a non-empty input. Relative paths are taken from the current directory.
// Works on bytes, so names that are not UTF-8 come through unchanged; the
// QString form is for paths that are known to be text.
class Paths final {
public:
    Paths() = delete;
    static QByteArray normalized(const QByteArray& path);
    static QString normalized(const QString& path);
    // Whether the bytes come back unchanged from a trip to text (decodeName,
    // then encodeName). A name that does not is never shown or handed on as
    // text: it would name another file.
    static bool survivesText(const QByteArray& path);
    // The path of `name` inside `folder`, with one "/" between them.
    static QByteArray appending(const QByteArray& folder, const QByteArray& name);
};

}  // namespace platform
