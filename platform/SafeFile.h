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
    static std::optional<QByteArray> read(const QString& path, qint64 maxBytes = 16 * 1024 * 1024,
                                          bool truncate = false, bool followLinks = true);

    // Reads a /proc or /sys file to its end (their reported sizes are fake),
    // up to maxBytes.
    static std::optional<QByteArray> readPseudo(const QString& path, qint64 maxBytes = 1024 * 1024);
};

// Path normalization that survives missing paths: links are resolved through
// the nearest existing parent and the missing tail is kept, "." and ".."
// are folded, and the result is never empty for an absolute input.
class Paths final {
public:
    Paths() = delete;
    static QString normalized(const QString& path);
    static QByteArray normalized(const QByteArray& path);
};

}  // namespace platform
