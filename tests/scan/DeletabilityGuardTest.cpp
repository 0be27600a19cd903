#include "scan/DeletabilityGuard.h"

#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

struct ListCase {
    const char* path;
    bool expected;
};

// The list tests are string tests: the paths need not exist.
TEST(DeletabilityGuardLists, MacSystemAndHomeLists) {
    ScopedRoots roots(QStringLiteral("/Users/ann"));
    const ListCase systemPath[] = {
        {"/", true},
        {"/Applications", true},
        {"/Applications/Some.app", false},
        {"/System/Library/CoreServices/Finder.app", true},
        {"/System/Library/CoreServices/Finder.app/Contents", false},
        {"/bin/rm", true},
        {"/Users/ann/Library/Caches", true},
        {"/Users/ann/Library/Caches/", true},
        {"~/Library/Caches", true},
        {"/Users/ann/Library/Caches/com.some.app", false},
        {"/Users/ann/./Documents", true},
        {"/Users/ann/Documents/../Downloads", true},
        {"/usr/local/../lib/..", true},
        {"/Users/ann/Projects", false},
    };
    for (const ListCase& c : systemPath)
        EXPECT_EQ(DeletabilityGuard::isProtectedSystemPath(QString::fromUtf8(c.path)), c.expected) << c.path;

    const ListCase prefix[] = {
        {"/", true},
        {"/System/Volumes/Data/x", true},
        {"/bin", true},
        {"/binaries/x", false},
        {"/sbin/mount", true},
        {"/usr", false},  // refused by the exact list instead
        {"/usr/local", false},
        {"/usr/local/bin/tool", false},
        {"/usr/lib/libc.so", true},
        {"/usr/bin", true},
        {"/usr/local/../lib/x", false},  // as given, not standardized
    };
    for (const ListCase& c : prefix)
        EXPECT_EQ(DeletabilityGuard::isUnderSystemPrefix(QString::fromUtf8(c.path)), c.expected) << c.path;

    const ListCase hidden[] = {
        {"/Users/ann/.zshrc", true},
        {"/Users/ann/.config/", true},
        {"/Users/ann/Projects/app/.git", false},
        {"/Users/ann/visible", false},
        {"/.hidden-at-the-root", true},  // cannot be read: protected
    };
    for (const ListCase& c : hidden)
        EXPECT_EQ(DeletabilityGuard::isProtectedHiddenItem(QString::fromUtf8(c.path)), c.expected) << c.path;
}

TEST(DeletabilityGuardLists, LinuxListWithHomeUnderVar) {
    ScopedRoots roots(QStringLiteral("/var/home/ann"));
    const ListCase cases[] = {
        {"/", true},
        {"/etc/passwd", true},
        {"/boot/vmlinuz", true},
        {"/usr/share/doc/x", true},
        {"/usr/local", false},
        {"/usr/local/share/x", false},
        {"/lib64/ld.so", true},
        {"/opt/app/bin", true},
        {"/proc/self", true},
        {"/srv/www/index.html", true},
        {"/var/log/syslog", true},
        {"/var/home/bob/file", true},
        {"/var/home/ann", true},  // the home itself
        {"/var/home/ann/", true},
        {"/var/home/ann/notes.txt", false},
        {"/var/home/ann/Music/song.ogg", false},
        {"/run/user/0/socket", true},
        {"/run/media", true},
        {"/run/media/ann", true},
        {"/run/media/ann/Disk/movie.mkv", false},
        {"/media/usb/photo.jpg", false},
        {"/media/ann", true},  // Debian mounts the user's disks in "/media/<user>"
        {"/media/ann/Disk/movie.mkv", false},
        {"/mnt/data/x", false},
        {"/mnt", true},      // direct child of "/"
        {"/tmp", true},
        {"/tmp/build.log", false},
        {"/home", true},
        {"/home/bob", true},  // direct child of "/home"
        {"/home/bob/file", false},
        {"/optional/x", false},  // whole components only
        {"/etc/../tmp/x", false},
    };
    for (const ListCase& c : cases)
        EXPECT_EQ(DeletabilityGuard::isProtectedLinuxPath(QString::fromUtf8(c.path)), c.expected) << c.path;
}

// A service or container user can have HOME=/: such a home holds the whole
// system and must not exempt it.
TEST(DeletabilityGuardLists, AHomeAtTheRootExemptsNothing) {
    ScopedRoots roots(QStringLiteral("/"));
    const ListCase cases[] = {
        {"/etc/passwd", true},
        {"/var/lib/dpkg/status", true},
        {"/boot/vmlinuz", true},
        {"/usr/share/doc/x", true},
        {"/media/usb/photo.jpg", false},
        {"/tmp/build.log", false},
    };
    for (const ListCase& c : cases)
        EXPECT_EQ(DeletabilityGuard::isProtectedLinuxPath(QString::fromUtf8(c.path)), c.expected) << c.path;
}

// A system tree under a fixture root, with the home under "var/home".
class DeletabilityGuardTree : public ::testing::Test {
protected:
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("var/home/ann"));
    ScopedRoots roots{home, tree.root()};
    QString p(const char* relative) const { return tree.path(QString::fromUtf8(relative)); }
};

TEST_F(DeletabilityGuardTree, RefusesSystemFoldersAndAllowsTheHomesContents) {
    tree.file(QStringLiteral("etc/hosts"));
    tree.file(QStringLiteral("usr/lib/libx.so"));
    tree.file(QStringLiteral("usr/local/bin/tool"));
    tree.file(QStringLiteral("opt/app/run"));
    tree.file(QStringLiteral("var/home/bob/file"));
    tree.file(QStringLiteral("var/home/ann/notes é.txt"));
    tree.file(QStringLiteral("var/home/ann/.bashrc"));
    tree.folder(QStringLiteral("var/home/ann/Library/Caches/app"));
    tree.folder(QStringLiteral("var/home/ann/project/.git"));
    tree.file(QStringLiteral("run/media/ann/Disk/movie.mkv"));
    tree.file(QStringLiteral("run/lock/x"));
    tree.file(QStringLiteral("tmp/build.log"));
    tree.folder(QStringLiteral("Applications/Some.app"));
    tree.file(QStringLiteral(".hidden"));

    const ListCase cases[] = {
        {"", false},  // the system root is "/"
        {"etc", false},
        {"etc/hosts", false},
        {"usr/lib/libx.so", false},
        {"usr/local/bin/tool", true},
        {"opt/app/run", false},
        {"var/home/bob/file", false},
        {"var/home/ann", false},
        {"var/home/ann/notes é.txt", true},
        {"var/home/ann/.bashrc", false},
        {"var/home/ann/Library/Caches", false},
        {"var/home/ann/Library/Caches/app", true},
        {"var/home/ann/project/.git", true},
        {"run/media/ann/Disk/movie.mkv", true},
        {"run/lock/x", false},
        {"tmp", false},
        {"tmp/build.log", true},
        {"Applications", false},
        {"Applications/Some.app", true},
        {".hidden", false},
        {"var/home/ann/missing.txt", false},
    };
    for (const ListCase& c : cases)
        EXPECT_EQ(DeletabilityGuard::canDeleteItem(p(c.path)), c.expected) << c.path;
}

TEST_F(DeletabilityGuardTree, JudgesALinkAsItselfButNotAPathThroughIt) {
    tree.file(QStringLiteral("etc/passwd"));
    tree.file(QStringLiteral("usr/lib/libx.so"));
    tree.symlink(QStringLiteral("var/home/ann/etc-link"), p("etc"));
    tree.symlink(QStringLiteral("var/home/ann/dangling"), p("nowhere"));
    tree.symlink(QStringLiteral("var/home/ann/sys"), p("usr"));
    tree.symlink(QStringLiteral("tmp/home-link"), home);

    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(p("var/home/ann/etc-link")));
    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(p("var/home/ann/dangling")));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(p("var/home/ann/etc-link/passwd")));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(p("var/home/ann/sys/lib/libx.so")));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(p("var/home/ann/../bob")));
    // A hidden item of the home reached through a link to the home.
    tree.file(QStringLiteral("var/home/ann/.profile"));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(p("tmp/home-link/.profile")));
    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(p("tmp/home-link")));
}

TEST(DeletabilityGuardTreeLinkedHome, HomeReachedThroughALinkedHomeFolder) {
    // "/home" a link to "/var/home", the home given as "/home/ann".
    FixtureTree tree;
    tree.folder(QStringLiteral("var/home/ann"));
    tree.file(QStringLiteral("var/home/ann/notes.txt"));
    tree.file(QStringLiteral("var/home/bob/notes.txt"));
    tree.symlink(QStringLiteral("home"), tree.path(QStringLiteral("var/home")));
    ScopedRoots roots(tree.path(QStringLiteral("home/ann")), tree.root());

    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("home/ann/notes.txt"))));
    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("var/home/ann/notes.txt"))));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("var/home/bob/notes.txt"))));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("home/ann"))));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("var/home/ann"))));
}

TEST_F(DeletabilityGuardTree, EveryDoubtfulFileFactRefuses) {
    const QString item = tree.file(QStringLiteral("var/home/ann/Projects/report.pdf"));
    struct FactCase {
        const char* name;
        std::function<void(std::optional<platform::ItemFacts>&, std::optional<platform::FolderFacts>&, bool&)> change;
        bool expected;
    };
    const FactCase cases[] = {
        {"plain", [](auto&, auto&, bool&) {}, true},
        {"item facts unreadable", [](auto& i, auto&, bool&) { i.reset(); }, false},
        {"read-only volume", [](auto& i, auto&, bool&) { i->volumeReadOnly = true; }, false},
        {"volume root", [](auto& i, auto&, bool&) { i->isVolumeRoot = true; }, false},
        {"immutable", [](auto& i, auto&, bool&) { i->immutable = true; }, false},
        {"append-only", [](auto& i, auto&, bool&) { i->appendOnly = true; }, false},
        {"not deletable", [](auto&, auto&, bool& d) { d = false; }, false},
        {"parent unreadable", [](auto&, auto& f, bool&) { f.reset(); }, false},
        {"parent on read-only volume", [](auto&, auto& f, bool&) { f->volumeReadOnly = true; }, false},
        {"parent not writable", [](auto&, auto& f, bool&) { f->writable = false; }, false},
    };
    for (const FactCase& c : cases) {
        std::optional<platform::ItemFacts> itemFacts = platform::ItemFacts{};
        std::optional<platform::FolderFacts> folderFacts = platform::FolderFacts{};
        folderFacts->writable = true;
        bool deletable = true;
        c.change(itemFacts, folderFacts, deletable);
        const DeletabilityGuard::FactsSource source{
            [&](const QByteArray&) { return itemFacts; },
            [&](const QByteArray&) { return folderFacts; },
            [&](const QByteArray&) { return deletable; },
        };
        DeletabilityGuard::setFactsSourceForTesting(&source);
        EXPECT_EQ(DeletabilityGuard::canDeleteItem(item), c.expected) << c.name;
        DeletabilityGuard::setFactsSourceForTesting(nullptr);
    }
}

TEST(DeletabilityGuardVolumes, HiddenItemsAtTheRootOfAMountedVolume) {
    // A volume mounted directly at "/": only its housekeeping items stay protected.
    FixtureTree tree;
    const QString trashes = tree.folder(QStringLiteral(".Trashes"));
    const QString spotlight = tree.folder(QStringLiteral(".Spotlight-V200"));
    const QString other = tree.folder(QStringLiteral(".mydata"));
    ScopedRoots roots(tree.folder(QStringLiteral("home/ann")), tree.root());
    platform::ItemFacts mountRoot;
    mountRoot.isDirectory = true;
    mountRoot.isVolumeRoot = true;
    const DeletabilityGuard::FactsSource source{[&](const QByteArray&) { return std::optional(mountRoot); }, {}, {}};
    DeletabilityGuard::setFactsSourceForTesting(&source);
    EXPECT_TRUE(DeletabilityGuard::isProtectedHiddenItem(trashes));
    EXPECT_TRUE(DeletabilityGuard::isProtectedHiddenItem(spotlight));
    EXPECT_FALSE(DeletabilityGuard::isProtectedHiddenItem(other));
    DeletabilityGuard::setFactsSourceForTesting(nullptr);
    EXPECT_TRUE(DeletabilityGuard::isProtectedHiddenItem(other));  // on the start-up volume
}

}  // namespace
