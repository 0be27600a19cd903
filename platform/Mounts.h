#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// The mount table of the calling thread (its mount namespace), read from
// /proc/thread-self/mountinfo. A table is an immutable value: copies share
// one parsed map.
class MountTable final {
public:
    struct Mount {
        std::string type;    // "ext4", "proc", "fuse.sshfs"...
        std::string source;
        std::string mountPoint;
        // The folder of the file system that is mounted here: "/" for a whole
        // file system, the bound folder for a bind mount ("/usr").
        std::string root;
        std::string device;  // "major:minor"
    };

    // Reads the calling thread's mount table (or the given file, for tests):
    // a thread can have a mount namespace of its own. A namespace's table is
    // parsed again only after the kernel reports a change to it (a mount, an
    // unmount, a remount, a move); until then every call shares the last
    // parsed table. A given file is read every time.
    static MountTable read(const QString& mountInfoPath = QString());
    // How many times a thread's own table was parsed (for tests).
    static std::uint64_t liveParseCount();
    static MountTable fromText(const QByteArray& mountInfo);

    // The mount whose mount point is exactly path, if any.
    const Mount* at(const QByteArray& path) const;
    // The mount that holds path (longest mount point prefix).
    const Mount* containing(const QByteArray& path) const;
    bool isEmpty() const { return !mounts_ || mounts_->empty(); }
    // Mount points strictly below folder (a path without a trailing "/").
    std::vector<QByteArray> pointsBelow(const QByteArray& folder) const;
    // Every mount, by mount point (decoded), the topmost one where several stack.
    const std::unordered_map<std::string, Mount>& mounts() const;

    // Kernel pseudo file systems: proc, sysfs, devtmpfs, cgroup...
    static bool isPseudoType(const std::string& type);
    // Network, FUSE and automounted file systems, which can hang a reader.
    static bool isRemoteType(const std::string& type);
    // Removable and network places on Linux: mounts under /media, /run/media
    // and /mnt, and remote types anywhere.
    static bool isRemovableOrNetworkMount(const QByteArray& mountPoint, const Mount& mount);
    // The statfs magic of a pseudo file system.
    static bool isPseudoMagic(long fsType);

private:
    using Map = std::unordered_map<std::string, Mount>;
    std::shared_ptr<const Map> mounts_;
};

}  // namespace platform
