/*
 * Walks a temporary tree with a link, a hidden folder and a chain of folders deeper than one path
 * can name, and checks which entries are reported. The chain is made and removed through
 * descriptors, because system calls refuse a path that long.
 */
#include "platform/DirectoryWalk.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::DirectoryWalk;

TEST(DirectoryWalk, NeverFollowsLinksSkipsHiddenAndWalksBelowPathMax) {
    tw::test::FixtureTree tree;
    tree.file("root/a/Con 자백.txt", "x");
    tree.file("root/.hidden/x", "x");
    tree.file("outside/secret", "x");
    tree.symlink("root/link", tree.path("outside"));
    // A chain of folders deeper than PATH_MAX, made relative to each parent.
    const QByteArray component(200, 'd');
    int fd = ::open(QFile::encodeName(tree.folder("root/deep")).constData(), O_RDONLY | O_DIRECTORY);
    const int levels = 40;  // 40 * 201 bytes > 4096
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, component.constData(), 0755), 0);
        const int next = ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // Only the newest folder stays open, and each call sees just one 200-byte name.
        fd = next;
    }
    ASSERT_EQ(::close(::openat(fd, "bottom", O_CREAT | O_WRONLY, 0644)), 0);
    ::close(fd);

    QSet<QByteArray> names;
    int deepest = 0;
    qsizetype longest = 0;
    ASSERT_TRUE(DirectoryWalk::walk(QFile::encodeName(tree.path("root")), {}, [&](const DirectoryWalk::Entry& e) {
        names.insert(e.name);
        deepest = std::max(deepest, e.depth);
        longest = std::max(longest, e.path.size());
        return DirectoryWalk::Step::descend;
    }));
    EXPECT_TRUE(names.contains("Con 자백.txt"));
    EXPECT_TRUE(names.contains("link"));      // listed as itself
    EXPECT_FALSE(names.contains("secret"));   // never entered
    EXPECT_FALSE(names.contains(".hidden"));
    EXPECT_TRUE(names.contains("bottom"));
    // Entries directly in the root have depth 0: "deep" is 0, the 40 folders are 1 to 40, and
    // "bottom" is 41.
    EXPECT_EQ(deepest, levels + 1);
    EXPECT_GT(longest, 4096);

    // Remove the chain bottom-up by descriptor: paths this long cannot be removed by name.
    std::vector<int> fds{::open(QFile::encodeName(tree.path("root/deep")).constData(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < levels; ++i)
        fds.push_back(::openat(fds.back(), component.constData(), O_RDONLY | O_DIRECTORY));
    ::unlinkat(fds.back(), "bottom", 0);
    // A folder must be empty to be removed, so this starts at the last one; fds[i - 1] is the
    // parent of fds[i].
    for (int i = levels; i > 0; --i) {
        ::close(fds[size_t(i)]);
        ::unlinkat(fds[size_t(i - 1)], component.constData(), AT_REMOVEDIR);
    }
    ::close(fds.front());

    EXPECT_TRUE(DirectoryWalk::isPseudoFileSystemPath("/proc/self"));
    EXPECT_TRUE(DirectoryWalk::isPseudoFileSystemPath("/dev"));
    // Shares its first letters with /dev but is another folder, so the match must end at a whole
    // path component.
    EXPECT_FALSE(DirectoryWalk::isPseudoFileSystemPath("/devices"));
    EXPECT_FALSE(DirectoryWalk::walk("/proc", {}, [](const auto&) { return DirectoryWalk::Step::descend; }));
}
