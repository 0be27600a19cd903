#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// The mount table of the calling thread (its mount namespace), read once
// from /proc/thread-self/mountinfo.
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
    // a thread can have a mount namespace of its own.
    static MountTable read(const QString& mountInfoPath = QString());
    static MountTable fromText(const QByteArray& mountInfo);

    // The mount whose mount point is exactly path, if any.
    const Mount* at(const QByteArray& path) const;
    // The mount that holds path (longest mount point prefix).
    const Mount* containing(const QByteArray& path) const;
    bool isEmpty() const { return mounts_.empty(); }
    // Mount points strictly below folder (a path without a trailing "/").
    std::vector<QByteArray> pointsBelow(const QByteArray& folder) const;
    // Every mount, by mount point (decoded), the topmost one where several stack.
    const std::unordered_map<std::string, Mount>& mounts() const { return mounts_; }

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
    std::unordered_map<std::string, Mount> mounts_;
};

}  // namespace platform
