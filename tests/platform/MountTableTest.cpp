/*
 * Checks how mount tables are parsed, searched and cached. Text goes through fromText(), a named
 * file through read(file), and the process's own table through read(), where liveParseCount()
 * shows whether a call parsed again. The last test changes real mounts in a forked child and gets
 * the result back as an exit code.
 */
#include "platform/Mounts.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::MountTable;

TEST(MountTable, ParsesMountInfoAndFindsTheHoldingMount) {
    const QByteArray text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:25 / /media/My\\040Disk rw - vfat /dev/sdb1 rw\n"
        "31 22 8:1 /usr /home/u/b rw - ext4 /dev/sda1 rw\n"
        "32 22 0:26 / /media/My\\040Disk rw - tmpfs none rw\n"  // stacked on top: wins
        "broken line\n";
    const MountTable table = MountTable::fromText(text);
    // Five lines leave three mounts: the broken one is skipped, and the tmpfs replaces the vfat at
    // the same mount point.
    ASSERT_EQ(table.mounts().size(), 3u);
    const MountTable copy = table;  // a value: copies read the same
    const MountTable::Mount* disk = copy.containing("/media/My Disk/x/y");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->type, "tmpfs");
    EXPECT_EQ(copy.at("/home/u/b")->root, "/usr");
    // /home/u/c lies beside the mount /home/u/b, so the root holds it. at() wants the exact mount
    // point, so /home/u gives null.
    EXPECT_EQ(copy.containing("/home/u/c")->mountPoint, "/");
    EXPECT_EQ(copy.at("/home/u"), nullptr);
    EXPECT_TRUE(MountTable().isEmpty());
    EXPECT_EQ(MountTable().containing("/x"), nullptr);
}

TEST(MountTable, AnotherFileIsReadAgainEveryTime) {
    tw::test::FixtureTree tree;
    const QString file = tree.file("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    EXPECT_EQ(MountTable::read(file).mounts().size(), 1u);
    tree.file("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n23 22 0:5 / /mnt rw - tmpfs none rw\n");
    // A table kept from the first read would have no /mnt.
    EXPECT_NE(MountTable::read(file).at("/mnt"), nullptr);
}

TEST(MountTable, TheOwnTableIsParsedOnlyAfterAChange) {
    const MountTable first = MountTable::read();
    ASSERT_FALSE(first.isEmpty());
    const std::uint64_t parses = MountTable::liveParseCount();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(MountTable::read().mounts().size(), first.mounts().size());
    EXPECT_EQ(MountTable::liveParseCount(), parses);
}

// In a child of its own mount namespace (root only): a mount and an unmount
// made after the table was read are both seen by the next read.
TEST(MountTable, TheOwnTableFollowsMountsAndUnmounts) {
    tw::test::FixtureTree tree;
    const QByteArray point = QFile::encodeName(tree.folder("point"));
    MountTable::read();  // the cache holds the parent's namespace
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit(), which skips the exit handlers inherited from the test
    // program. Codes 1 to 5 tell which step failed.
    if (child == 0) {
        constexpr int cannot = 77;
        // A new mount namespace can still pass mounts on to the one it was copied from; making the
        // whole tree private keeps the tmpfs below inside the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(cannot);
        // Another namespace: the table is read again.
        if (MountTable::read().at(point) != nullptr)
            ::_exit(1);
        // Counted after the first read in the new namespace, so the second read must come from the
        // cache.
        const std::uint64_t parses = MountTable::liveParseCount();
        if (MountTable::read().at(point) != nullptr || MountTable::liveParseCount() != parses)
            ::_exit(2);
        if (::mount("none", point.constData(), "tmpfs", 0, nullptr) != 0)
            ::_exit(cannot);
        const MountTable mounted = MountTable::read();
        if (mounted.at(point) == nullptr || mounted.at(point)->type != "tmpfs")
            ::_exit(3);
        if (::umount(point.constData()) != 0)
            ::_exit(4);
        if (MountTable::read().at(point) != nullptr)
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    // The same 77 as `cannot`, which exists only in the child's branch.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
