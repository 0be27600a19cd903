#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace platform {

// How much room a volume has, in bytes. Linux keeps no notion of space that
// the system could free on demand ("capacity for important usage"), so that
// value is never known here; callers treat it as unavailable.
struct VolumeCapacity {
    std::optional<std::int64_t> available;                  // free bytes this user may fill
    std::optional<std::int64_t> availableForImportantUsage;  // always absent on Linux
    std::optional<std::int64_t> totalSize;                  // size of the file system

    // Reads the file system holding path with statvfs; every value absent
    // when it cannot be read.
    static VolumeCapacity read(const QByteArray& path);
};

}  // namespace platform
