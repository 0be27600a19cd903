#include "platform/DirectoryWalk.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>

using platform::DirectoryWalk;
using Step = DirectoryWalk::Step;

namespace {

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

std::multiset<std::string> namesBelow(const QString& folder, DirectoryWalk::Options o = {}) {
    std::multiset<std::string> names;
    DirectoryWalk::walk(QFile::encodeName(folder), o, [&](const DirectoryWalk::Entry& e) {
        names.insert(e.name.toStdString());
        return Step::descend;
    });
    return names;
}

}  // namespace

TEST(DirectoryWalkBounds, ARootGivenAsALinkIsFollowedOnlyWhenAsked) {
    tw::test::FixtureTree tree;
    tree.file("elsewhere/d.txt", "d");
    const QString link = tree.symlink("link-to-elsewhere", tree.path("elsewhere"));
    DirectoryWalk::Options noFollow;
    noFollow.followRoot = false;
    EXPECT_FALSE(DirectoryWalk::walk(QFile::encodeName(link), noFollow, [](const auto&) { return Step::descend; }));
    EXPECT_EQ(namesBelow(link), (std::multiset<std::string>{"d.txt"}));
    // A pseudo file system reached through a link is refused too.
    const QString proc = tree.symlink("kernel", QStringLiteral("/proc/sys/kernel"));
    EXPECT_FALSE(DirectoryWalk::walk(QFile::encodeName(proc), {}, [](const auto&) { return Step::descend; }));
}

// Ten times deeper than the folders it keeps open (paths beyond PATH_MAX are
// the test above's): the walk climbs back through ".." and ends with every
// descriptor closed.
TEST(DirectoryWalkBounds, DeepTreesWithFewDescriptors) {
    tw::test::FixtureTree tree;  // not in /dev/shm: the walk never enters /dev
    tree.file("top.txt", "t");
    const tw::test::DeepChain chain(tree.root(), 320, "bottom.txt", "deep");
    tree.file("zz-after/late.txt", "l");  // reached after climbing back out
    // The mount table keeps one descriptor open once it has been read, to hear
    // of mount changes; read it before counting.
    DirectoryWalk::walk(QFile::encodeName(tree.path("zz-after")), {}, [](const auto&) { return Step::descend; });
    const int before = openDescriptors();
    int most = 0, deepest = 0;
    std::set<std::string> files;
    EXPECT_TRUE(DirectoryWalk::walk(QFile::encodeName(tree.root()), {}, [&](const DirectoryWalk::Entry& e) {
        if (e.depth % 20 == 0)
            most = std::max(most, openDescriptors() - before);
        deepest = std::max(deepest, e.depth);
        if (e.facts.isRegular())
            files.insert(e.name.toStdString());
        return Step::descend;
    }));
    EXPECT_EQ(files, (std::set<std::string>{"top.txt", "bottom.txt", "late.txt"}));
    EXPECT_EQ(deepest, 320);
    EXPECT_LT(most, 50);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(DirectoryWalkBounds, AMountPointIsNeitherReportedNorEntered) {
    tw::test::FixtureTree tree;
    tree.file("outside.txt", "o");
    const QString point = tree.folder("sub/mounted");
    QString reason;
    std::multiset<std::string> names;
    if (!tw::test::withMountOn(point, [&] { names = namesBelow(tree.root()); }, &reason))
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(names, (std::multiset<std::string>{"outside.txt", "sub"}));
}
