#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// A mounted volume as the person sees it: a disk, a partition, a memory stick,
// a network share. Pseudo file systems (proc, sysfs, tmpfs, cgroups...) and
// the system's own mounts (/boot, /efi, /var, /snap...) are left out; "/" is
// always there as the start-up volume.
struct MountedVolume {
    QString path;    // the mount point
    QString name;    // the file system's label; empty when it has none
    QString fsType;
    QString source;  // "/dev/sdb1", "server:/export"
    bool readOnly = false;
    bool isStartup = false;    // mounted at "/"
    bool isRemovable = false;  // under "/media" or "/run/media"
    bool isNetwork = false;
};

class Volumes final {
public:
    Volumes() = delete;

    // The start-up volume first, then the others in mount order.
    static QList<MountedVolume> mounted();
    // The mounted volume whose mount point is exactly path.
    static std::optional<MountedVolume> find(const QString& mountPoint);

    // The same selection from a mount table in the format of
    // /proc/self/mountinfo, with labels read from a by-label folder.
    static QList<MountedVolume> parse(const QByteArray& mountInfo, const QString& labelFolder);

    // Tests: where the mount table and the labels come from (null puts the
    // real ones back).
    struct Sources {
        std::function<QByteArray()> mountInfo;
        QString labelFolder;
    };
    static void setSourcesForTesting(const Sources* sources);
};

}  // namespace platform
