/*
 * Checks the facts read about a path: link, folder, volume root or immutable, and whether it can
 * be read, written or deleted. The tests use real items, either made in a fixture tree or present
 * on Linux such as / and /proc, because the answers come from the file system. A path that does
 * not exist gives no facts at all, rather than facts with every flag false.
 */
#include "platform/VolumeFacts.h"

#include "tests/common/TestSupport.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using tw::test::FixtureTree;

namespace {

QByteArray native(const QString& p) { return QFile::encodeName(p); }

TEST(VolumeFacts, ReadsItemsWithoutFollowingLinks) {
    FixtureTree tree;
    const QString file = tree.file(QStringLiteral("a/file.txt"), "x");
    // The link points at a folder, so following it would make isDirectory true below.
    const QString link = tree.symlink(QStringLiteral("a/link"), tree.path(QStringLiteral("a")));

    const auto fileFacts = platform::VolumeFacts::item(native(file));
    ASSERT_TRUE(fileFacts);
    EXPECT_FALSE(fileFacts->isLink);
    EXPECT_FALSE(fileFacts->isDirectory);
    EXPECT_FALSE(fileFacts->isVolumeRoot);
    EXPECT_FALSE(fileFacts->immutable);

    const auto linkFacts = platform::VolumeFacts::item(native(link));
    ASSERT_TRUE(linkFacts);
    EXPECT_TRUE(linkFacts->isLink);
    EXPECT_FALSE(linkFacts->isDirectory);

    EXPECT_FALSE(platform::VolumeFacts::item(native(tree.path(QStringLiteral("missing")))));
    const auto root = platform::VolumeFacts::item("/");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isVolumeRoot);

    const auto folder = platform::VolumeFacts::folder(native(tree.path(QStringLiteral("a"))));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->writable);
    EXPECT_FALSE(folder->volumeReadOnly);
    EXPECT_FALSE(platform::VolumeFacts::folder(native(file)));  // not a folder
    EXPECT_TRUE(platform::VolumeFacts::isDeletable(native(file)));
    EXPECT_TRUE(platform::VolumeFacts::isReadableFolder(native(tree.path(QStringLiteral("a")))));
    EXPECT_FALSE(platform::VolumeFacts::isReadableFolder(native(file)));
}

TEST(VolumeFacts, AMountPointIsAVolumeRoot) {
    // /proc is mounted beneath /, so a volume root need not be the top of the tree.
    const auto proc = platform::VolumeFacts::item("/proc");
    ASSERT_TRUE(proc);
    EXPECT_TRUE(proc->isVolumeRoot);
}

// Setting the flag needs CAP_LINUX_IMMUTABLE and a file system that keeps it.
TEST(VolumeFacts, ReadsTheImmutableFlag) {
    FixtureTree tree;
    const QByteArray file = native(tree.file(QStringLiteral("locked.txt"), "x"));
    // A read-only descriptor is enough for both ioctls.
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "file flags not supported here";
    }
    // Kept whole, so that restoring brings back the file's other flags too.
    const int original = flags;
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "cannot set the immutable flag here";
    }
    const auto facts = platform::VolumeFacts::item(file);
    const bool deletable = platform::VolumeFacts::isDeletable(file);
    int restore = original;
    ::ioctl(fd, FS_IOC_SETFLAGS, &restore);  // else the fixture cannot be removed
    ::close(fd);
    // Checked only after the flag is restored: a failing ASSERT returns at once and would
    // otherwise leave behind a file that cannot be removed.
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->immutable);
    EXPECT_TRUE(deletable);  // the folder allows it; the flag is the guard's business
}

}  // namespace
