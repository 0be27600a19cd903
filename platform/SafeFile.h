#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Reading files that someone else wrote (property lists, rules, hand-over
// files, images for thumbnails). Only regular files are opened: the open is
// non-blocking and the descriptor is checked with fstat, so a FIFO or device
// with a friendly name can never hang a thread.
class SafeFile final {
public:
    SafeFile() = delete;

    // Opens a regular file read-only (O_NONBLOCK, O_CLOEXEC; O_NOFOLLOW when
    // followLinks is false) and returns the descriptor with O_NONBLOCK
    // cleared, or -1 (errno set; EINVAL for a file that is not regular).
    static int openRegular(const QByteArray& path, bool followLinks = true);
    static int openRegular(const QString& path, bool followLinks = true);

    // Reads a regular file whole, up to maxBytes. A larger file gives nothing
    // unless truncate is set, in which case the first maxBytes come back.
    static std::optional<QByteArray> read(const QByteArray& path, qint64 maxBytes = 16 * 1024 * 1024,
                                          bool truncate = false, bool followLinks = true);
    static std::optional<QByteArray> read(const QString& path, qint64 maxBytes = 16 * 1024 * 1024,
                                          bool truncate = false, bool followLinks = true);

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
