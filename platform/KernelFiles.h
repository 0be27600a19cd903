#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace platform {

// Reading the small text files of /proc and /sys. Their reported sizes are
// made up (0 or 4096), so a file is read to its end, up to a cap. Only a
// regular file is opened, without blocking, and checked again once open.
class KernelFiles final {
public:
    KernelFiles() = delete;

    static constexpr qint64 defaultCap = 256 * 1024;

    // Nothing when the entry is missing, not a regular file or unreadable.
    static std::optional<QByteArray> read(const QString& path, qint64 cap = defaultCap);
    // The first line, trimmed of white space; nothing when unreadable or empty.
    static std::optional<QByteArray> line(const QString& path);
    // A decimal integer alone on its line (sysfs attributes).
    static std::optional<std::int64_t> integer(const QString& path);
    // Names in a folder, sorted, without "." and ".."; empty when unreadable.
    static QStringList entries(const QString& folder);
    // The same, telling a folder that could not be read (no descriptor left,
    // no memory) apart: nothing then. A missing folder has no entries.
    static std::optional<QStringList> listing(const QString& folder);
    // Whether the entry exists (links not followed).
    static bool exists(const QString& path);
};

}  // namespace platform
