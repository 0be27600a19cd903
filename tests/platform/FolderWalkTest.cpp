/*
 * Runs the folder walk over fixture trees and compares the entries its callback receives with the
 * expected names. The callback's return value steers the walk: true goes on, false ends it. Beyond
 * names, the cases cover hidden entries, links, depth, open descriptors and mount points.
 */
#include "platform/FolderWalk.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>

using platform::FolderWalk;

namespace {

// The count takes in "." and ".." and the descriptor opendir itself holds. These are the same at
// each call, so only the difference between two counts means anything.
int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// A multiset, so that an entry reported twice shows up as a mismatch.
std::multiset<std::string> namesBelow(const QString& folder, FolderWalk::Options o = FolderWalk::Options()) {
    std::multiset<std::string> names;
    FolderWalk::walk(QFile::encodeName(folder), o, [&](const FolderWalk::Entry& e) {
        names.insert(e.name);
        return true;
    });
    return names;
}

}  // namespace

TEST(FolderWalk, VisitsEveryVisibleEntryWithoutFollowingLinks) {
    tw::test::FixtureTree tree;
    tree.file("a.txt", "a");
    tree.file("Con 자백/b.txt", "b");
    tree.file(".hidden/c.txt", "c");
    tree.file("elsewhere/d.txt", "d");
    tree.symlink("Con 자백/link", tree.path("elsewhere"));
    tree.fifo("pipe");
    const auto names = namesBelow(tree.root());
    // "d.txt" stands once, reached through "elsewhere"; following the link would list it twice.
    EXPECT_EQ(names, (std::multiset<std::string>{"a.txt", "Con 자백", "b.txt", "link", "elsewhere", "d.txt",
                                                 "pipe"}));
    FolderWalk::Options all;
    all.skipHidden = false;
    EXPECT_TRUE(namesBelow(tree.root(), all).count("c.txt"));

    // A link given as the folder is followed only when asked.
    const QString link = tree.symlink("link-to-elsewhere", tree.path("elsewhere"));
    EXPECT_FALSE(FolderWalk::walk(QFile::encodeName(link), FolderWalk::Options(), [](const auto&) { return true; }));
    FolderWalk::Options follow;
    follow.followRoot = true;
    EXPECT_EQ(namesBelow(link, follow), (std::multiset<std::string>{"d.txt"}));
    // A pseudo file system gives nothing.
    EXPECT_FALSE(FolderWalk::walk("/proc/self", FolderWalk::Options(), [](const auto&) { return true; }));

    // The callback ends the walk.
    int seen = 0;
    // The third call returns false; a walk that went on would push seen past 3, as the tree holds
    // more entries.
    FolderWalk::walk(QFile::encodeName(tree.root()), all, [&](const auto&) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);
}

TEST(FolderWalk, TreesDeeperThanPathMaxWithFewDescriptors) {
    tw::test::FixtureTree tree{tw::test::FixtureTree::InMemory()};
    tree.file("top.txt", "t");
    const tw::test::DeepChain chain(tree.root(), 8000, "bottom.txt", "deep");
    tree.file("zz-after/late.txt", "l");  // reached after climbing back out
    const int before = openDescriptors();
    int most = 0, deepest = 0;
    std::set<std::string> files;
    EXPECT_TRUE(FolderWalk::walk(QFile::encodeName(tree.root()), FolderWalk::Options(), [&](const FolderWalk::Entry& e) {
        // Each count reads a whole directory, so only every 250th level is sampled.
        if (e.depth % 250 == 0)
            most = std::max(most, openDescriptors() - before);
        deepest = std::max(deepest, e.depth);
        if (S_ISREG(e.status.stx_mode))
            files.insert(e.name);
        return true;
    }));
    EXPECT_EQ(files, (std::set<std::string>{"top.txt", "bottom.txt", "late.txt"}));
    // 8000 nested folders and the file in the last one, with the root's own children at depth 1.
    EXPECT_EQ(deepest, 8001);
    // Keeping one descriptor open per level would reach thousands here.
    EXPECT_LT(most, 40);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(FolderWalk, NeverEntersAMountPoint) {
    tw::test::FixtureTree tree;
    tree.file("outside.txt", "o");
    const QString point = tree.folder("sub/mounted");
    QString reason;
    std::multiset<std::string> names;
    if (!tw::test::withMountOn(point, [&] { names = namesBelow(tree.root()); }, &reason))
        GTEST_SKIP() << reason.toStdString();
    // The mount point itself goes unreported too, not only what lies under it.
    EXPECT_EQ(names, (std::multiset<std::string>{"outside.txt", "sub"}));
}
