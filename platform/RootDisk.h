#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The mount that holds "/", from /proc/self/mountinfo (the last mount over
// "/" wins, as the kernel resolves it).
struct RootMount {
    QByteArray source;  // "/dev/nvme0n1p2", "/dev/root", "overlay", ...
    QString fileSystemType;  // "ext4", "btrfs", ...
    unsigned major = 0;
    unsigned minor = 0;
};

enum class SolidState { solidState, rotational, undetermined };

class RootDisk final {
public:
    RootDisk() = delete;

    static std::optional<RootMount> mount();
    // The whole disk holding the mount's device ("nvme0n1" for
    // /dev/nvme0n1p2, "sda" for /dev/sda1), found in /sys/block by name,
    // else by the device numbers; nothing for a device that is not a disk
    // partition or disk (an overlay, a mapped device).
    static std::optional<QString> wholeDisk(const RootMount& mount);
    // /sys/block/<disk>/queue/rotational.
    static SolidState solidState(const QString& wholeDisk);
    // The file-system label of the mount's device from /dev/disk/by-label
    // (below the system root); nothing when it has none.
    static std::optional<QString> volumeLabel(const RootMount& mount);
};

}  // namespace platform
