/*
 * Turns mountinfo text into the list of volumes and checks which mounts are kept and how each is
 * described. Names come from a folder of label links that point at devices. The text goes straight
 * to parse(), or reaches find() through replaced sources, which have to be withdrawn before
 * mounted() can read the real system.
 */
#include "platform/Volumes.h"

#include "tests/common/TestSupport.h"

using tw::test::FixtureTree;

namespace {

// \040 is the octal escape for a space, so entry 31 is mounted at "My Disk". Entries 35 and 36
// show subfolders of device 254:0, which is already listed as /, and are left out. Entries 37 and
// 38 share one mount point.
const QByteArray kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda2 rw\n"
    "28 27 254:1 / /boot/efi rw,relatime shared:2 - vfat /dev/vda1 rw\n"
    "29 27 0:25 / /mnt/sandbox ro,nosuid - tmpfs none ro\n"
    "30 27 0:26 / /run rw - tmpfs tmpfs rw\n"
    "31 30 8:17 / /run/media/ann/My\\040Disk rw,nosuid shared:5 - exfat /dev/sdb1 rw\n"
    "32 27 8:33 / /mnt/backup ro,relatime - ext4 /dev/sdc1 ro\n"
    "33 27 0:40 / /mnt/share rw - nfs4 server:/export rw\n"
    "34 27 7:0 / /snap/core/123 ro - squashfs /dev/loop0 ro\n"
    "35 27 254:0 /@home /home rw - btrfs /dev/vda2 rw\n"
    "36 27 254:0 /srv/data /data rw - ext4 /dev/vda2 rw\n"
    "37 27 8:49 / /media/usb rw - vfat /dev/sdd1 rw\n"
    "38 27 8:50 / /media/usb rw - vfat /dev/sdd2 rw\n"
    "garbage line\n";

TEST(Volumes, KeepsDisksAndSharesAndLeavesOutPseudoAndSystemMounts) {
    FixtureTree tree;
    // Label links write a space as \x20 where the mount table writes \040; both have to be decoded
    // for path and name to read "My Disk".
    tree.symlink(QStringLiteral("by-label/My\\x20Disk"), QStringLiteral("/dev/sdb1"));
    tree.symlink(QStringLiteral("by-label/root"), QStringLiteral("/dev/vda2"));

    const QList<platform::MountedVolume> volumes = platform::Volumes::parse(kMountInfo, tree.path(QStringLiteral("by-label")));
    QStringList paths;
    for (const auto& v : volumes)
        paths << v.path;
    EXPECT_EQ(paths, (QStringList{"/", "/run/media/ann/My Disk", "/mnt/backup", "/mnt/share", "/media/usb"}));

    // Guards the indexing below, since a failed EXPECT on the paths does not stop the test.
    ASSERT_EQ(volumes.size(), 5);
    EXPECT_TRUE(volumes[0].isStartup);
    EXPECT_EQ(volumes[0].name, QStringLiteral("root"));
    EXPECT_EQ(volumes[1].name, QStringLiteral("My Disk"));
    EXPECT_TRUE(volumes[1].isRemovable);
    EXPECT_TRUE(volumes[2].readOnly);
    // No label link points at /dev/sdc1, and the name stays empty instead of taking the folder's.
    EXPECT_TRUE(volumes[2].name.isEmpty());
    EXPECT_TRUE(volumes[3].isNetwork);
    EXPECT_EQ(volumes[4].source, QStringLiteral("/dev/sdd2"));  // the later mount hides the earlier
}

TEST(Volumes, TheStartupVolumeIsAlwaysListed) {
    // A container whose "/" is an overlay still has its start-up volume.
    const auto volumes = platform::Volumes::parse("27 1 0:50 / / rw - overlay overlay rw\n", QString());
    ASSERT_EQ(volumes.size(), 1);
    EXPECT_EQ(volumes[0].path, QStringLiteral("/"));
    // Even empty input yields "/". With an empty list value(0) would give a default volume, so the
    // check would fail instead of reading out of range.
    EXPECT_TRUE(platform::Volumes::parse(QByteArray(), QString()).value(0).isStartup);
    // A damaged line (no mount point, or a relative one) lists nothing.
    const auto damaged = platform::Volumes::parse(
        "22 1 8:1 /  rw - ext4 /dev/sda1 rw\n23 1 8:2 / mnt/x rw - ext4 /dev/sda2 rw\n", QString());
    // The single entry is the start-up volume, added although neither line names it.
    ASSERT_EQ(damaged.size(), 1);
    EXPECT_EQ(damaged[0].path, QStringLiteral("/"));

    const platform::Volumes::Sources sources{[] { return kMountInfo; }, QString()};
    platform::Volumes::setSourcesForTesting(&sources);
    EXPECT_TRUE(platform::Volumes::find(QStringLiteral("/mnt/backup")));
    // The text has a line for /boot/efi, but find() sees only what the filter kept.
    EXPECT_FALSE(platform::Volumes::find(QStringLiteral("/boot/efi")));
    platform::Volumes::setSourcesForTesting(nullptr);
    EXPECT_FALSE(platform::Volumes::mounted().isEmpty());
}

}  // namespace
