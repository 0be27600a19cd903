/*
 * Checks which paths may be deleted and which are refused, from plain string rules up to a real
 * bind mount. The first tests feed path texts to single rules, with only the home, and at times
 * the system root, replaced. The fixture tests then build a small system tree on disk and ask for
 * the full answer, so links, missing items and file facts count too. Some install a facts source
 * that replaces what would be read from the machine; it is process-wide state and must be cleared
 * again before the test ends. The last group gives paths as raw bytes and also checks which path
 * was judged.
 */
#include "scan/DeletabilityGuard.h"

#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

// One row of a table. The meaning of expected depends on the table: in the list tests true means
// the rule protects the path, while in the fixture tree test true means the item may be deleted.
struct ListCase {
    const char* path;
    bool expected;
};

// The list tests are string tests: the paths need not exist.
TEST(DeletabilityGuardLists, MacSystemAndHomeLists) {
    // The home has to be set before the tables run, because "~/Library/Caches" and the
    // "/Users/ann" rows are protected only in relation to it.
    ScopedRoots roots(QStringLiteral("/Users/ann"));
    // This rule matches whole paths after folding them as text, so a protected folder does not
    // cover its children: "/Applications" is true but "/Applications/Some.app" is false. Folding
    // also drops a trailing slash and handles dots, so "/usr/local/../lib/.." becomes
    // "/usr/lib/.." and then "/usr", which is listed.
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

    // Unlike the exact list, this rule covers what lies below a prefix, but it compares whole
    // components: "/bin" matches and "/binaries/x" does not. "/usr/local" stays outside although
    // "/usr/lib" and "/usr/bin" are inside.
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

    // A dot name counts when it sits directly in the home, with or without a trailing slash.
    // Deeper down, as in "Projects/app/.git", it is ordinary content.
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
    // This home lies below "/var", which is itself protected, so the table needs both sides of the
    // exemption: contents of "/var/home/ann" are free, while the home folder and the neighbour
    // "/var/home/bob" are not.
    ScopedRoots roots(QStringLiteral("/var/home/ann"));
    // Depth matters in several rows. "/run/media/ann" is refused as the folder that holds a user's
    // disks, but "/run/media/ann/Disk/movie.mkv" is not. The last row is folded as text first:
    // "/etc/../tmp/x" becomes "/tmp/x", which is allowed, in contrast to the prefix rule above
    // that takes the path as given.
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
    // The two false rows show that a home at the root does not turn into a blanket refusal either:
    // removable media and contents of "/tmp" keep their usual answer.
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
    // The order of these members matters. They are built from top to bottom, so home needs tree
    // and roots needs both, and they are destroyed in reverse, so the roots go before the folder
    // they point to.
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("var/home/ann"));
    ScopedRoots roots{home, tree.root()};
    QString p(const char* relative) const { return tree.path(QString::fromUtf8(relative)); }
};

TEST_F(DeletabilityGuardTree, RefusesSystemFoldersAndAllowsTheHomesContents) {
    // The items are really created because an item that does not exist is refused too, as the
    // "missing.txt" row shows. Without them a refusal would say nothing about the protected
    // folders.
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

    // Paths are relative to the fixture root, and p() makes them absolute. The rows join several
    // rules: ".bashrc" falls to the hidden-item rule, "Library/Caches" to the exact list and
    // "var/home/bob/file" to the Linux list, while "project/.git" passes all of them.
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
    // The links point at a protected folder, at nothing, at a second protected folder and at the
    // home, so that the place of a link and the place of its target give different answers.
    tree.symlink(QStringLiteral("var/home/ann/etc-link"), p("etc"));
    tree.symlink(QStringLiteral("var/home/ann/dangling"), p("nowhere"));
    tree.symlink(QStringLiteral("var/home/ann/sys"), p("usr"));
    tree.symlink(QStringLiteral("tmp/home-link"), home);

    // Deleting a link removes only the link, so its own place in the home decides. That is also
    // why the dangling one is allowed although its target does not exist.
    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(p("var/home/ann/etc-link")));
    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(p("var/home/ann/dangling")));
    // Once a component follows the link, the real location decides: "etc-link/passwd" is the
    // fixture's "etc/passwd".
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(p("var/home/ann/etc-link/passwd")));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(p("var/home/ann/sys/lib/libx.so")));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(p("var/home/ann/../bob")));
    // A hidden item of the home reached through a link to the home.
    tree.file(QStringLiteral("var/home/ann/.profile"));
    // The text places this item under "tmp", where contents are free. Resolved, it is
    // "var/home/ann/.profile", a hidden item directly in the home.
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
    // The home is given in its linked spelling only, yet items must be recognised under the real
    // spelling as well. A plain text comparison would take "var/home/ann/notes.txt" for a foreign
    // file below "var".
    ScopedRoots roots(tree.path(QStringLiteral("home/ann")), tree.root());

    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("home/ann/notes.txt"))));
    EXPECT_TRUE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("var/home/ann/notes.txt"))));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("var/home/bob/notes.txt"))));
    // The home folder itself must stay refused in both spellings, not just in the one that was
    // configured.
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("home/ann"))));
    EXPECT_FALSE(DeletabilityGuard::canDeleteItem(tree.path(QStringLiteral("var/home/ann"))));
}

TEST_F(DeletabilityGuardTree, EveryDoubtfulFileFactRefuses) {
    const QString item = tree.file(QStringLiteral("var/home/ann/Projects/report.pdf"));
    // Each case starts from facts that permit deletion and spoils one of them through change,
    // which receives the item facts, the folder facts and the deletable flag by reference.
    struct FactCase {
        const char* name;
        std::function<void(std::optional<platform::ItemFacts>&, std::optional<platform::FolderFacts>&, bool&)> change;
        bool expected;
    };
    // The "plain" row changes nothing and must be allowed. It proves that the starting facts are
    // acceptable, so each refusal below it comes from its single change.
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
        // The facts are built anew in each round, so a change made by one case cannot leak into
        // the next.
        std::optional<platform::ItemFacts> itemFacts = platform::ItemFacts{};
        std::optional<platform::FolderFacts> folderFacts = platform::FolderFacts{};
        folderFacts->writable = true;
        bool deletable = true;
        c.change(itemFacts, folderFacts, deletable);
        // The callbacks capture by reference and ignore the path they are asked about, so item and
        // parent folder get the prepared facts wherever they lie.
        const DeletabilityGuard::FactsSource source{
            [&](const QByteArray&) { return itemFacts; },
            [&](const QByteArray&) { return folderFacts; },
            [&](const QByteArray&) { return deletable; },
        };
        // The source is handed over by address and lives only for this round, so it has to be
        // withdrawn below before the loop body ends. EXPECT rather than ASSERT in between keeps a
        // failure from leaving the function early.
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
    // These facts are returned for whatever path is asked about, which makes the fixture root look
    // like the root of a mounted volume.
    platform::ItemFacts mountRoot;
    mountRoot.isDirectory = true;
    mountRoot.isVolumeRoot = true;
    const DeletabilityGuard::FactsSource source{[&](const QByteArray&) { return std::optional(mountRoot); }, {}, {}};
    DeletabilityGuard::setFactsSourceForTesting(&source);
    EXPECT_TRUE(DeletabilityGuard::isProtectedHiddenItem(trashes));
    EXPECT_TRUE(DeletabilityGuard::isProtectedHiddenItem(spotlight));
    EXPECT_FALSE(DeletabilityGuard::isProtectedHiddenItem(other));
    DeletabilityGuard::setFactsSourceForTesting(nullptr);
    // With the source withdrawn the same folder is judged by its real facts. The fixture root is
    // then the system root and no separate volume, so the answer for ".mydata" turns from false to
    // true.
    EXPECT_TRUE(DeletabilityGuard::isProtectedHiddenItem(other));  // on the start-up volume
}

}  // namespace

// --- The path as the kernel reads it -----------------------------------------

namespace kernel {

// One case: the path as a caller gives it ("H" the home, "R" the system root
// as prefixes), the answer, and the path that was judged (and that a deleter
// acts on) when the item may be deleted.
struct KernelCase {
    // Bytes rather than text, because some cases hold names that are not UTF-8 or contain a NUL,
    // which a conversion could alter.
    QByteArray given;
    bool deletable;
    QByteArray judgedPath;  // empty: not checked
};

QByteArray bytesOf(const QString& s) { return QFile::encodeName(s); }

class DeletabilityGuardKernel : public ::testing::Test {
protected:
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("home/ann"));
    ScopedRoots roots{home, tree.root()};
    QByteArray H = bytesOf(home);
    QByteArray R = bytesOf(tree.root());

    // Replaces only the leading letter, so the rest reaches the judge exactly as spelled:
    // "H/x/L/.." becomes the home followed by "/x/L/..", and "H/" keeps its trailing slash.
    // Anything else, such as "usr/bin", "/" or the empty path, passes through unchanged.
    QByteArray expand(const QByteArray& spelled) const {
        if (spelled.startsWith("H/") || spelled == "H")
            return H + spelled.mid(1);
        if (spelled.startsWith("R/"))
            return R + spelled.mid(1);
        return spelled;
    }
    // Asks both entry points about each path, so the detailed judgement and the plain yes or no
    // cannot drift apart. The judged path is compared only for deletable cases that name one.
    void run(const std::vector<KernelCase>& cases) {
        for (const KernelCase& c : cases) {
            const QByteArray given = expand(c.given);
            const DeletabilityGuard::Judgement j = DeletabilityGuard::judge(given);
            EXPECT_EQ(j.deletable, c.deletable) << c.given.toStdString();
            EXPECT_EQ(DeletabilityGuard::canDeleteItem(given), c.deletable) << c.given.toStdString();
            if (c.deletable && !c.judgedPath.isEmpty())
                EXPECT_EQ(j.path, expand(c.judgedPath)) << c.given.toStdString();
        }
    }
    // Creates real files in the protected folders, plus one under "usr/local" that may be deleted,
    // so that a path leading out of the home can end in either answer.
    void makeSystem() {
        tree.file(QStringLiteral("usr/bin/tool"));
        tree.file(QStringLiteral("usr/share/doc/readme"));
        tree.file(QStringLiteral("usr/local/share/x"));
        tree.file(QStringLiteral("etc/hosts"));
    }
};

TEST_F(DeletabilityGuardKernel, LinksAreResolvedBeforeDotDot) {
    makeSystem();
    tree.folder(QStringLiteral("home/ann/x"));
    // From here ".." means the parent of the target: "x/L/../bin" leads to "usr/bin". Folding the
    // text first would drop "L/.." and give "x/bin".
    tree.symlink(QStringLiteral("home/ann/x/L"), tree.path(QStringLiteral("usr/share")));
    tree.folder(QStringLiteral("home/ann/a/b"));
    tree.folder(QStringLiteral("home/ann/c"));
    tree.folder(QStringLiteral("home/ann/Documents"));
    tree.folder(QStringLiteral("home/ann/bin"));  // what "x/L/../bin" folds to as text
    // A relative target counts from the folder that holds the link, so "../../c" seen from "a/b"
    // is the home's "c". "a/b/L2/../Documents" therefore steps from "c" up to the home and ends in
    // its protected Documents.
    tree.symlink(QStringLiteral("home/ann/a/b/L2"), QStringLiteral("../../c"));
    tree.file(QStringLiteral("home/ann/c/notes.txt"));
    tree.file(QStringLiteral("home/ann/Projects/app/build.log"));
    tree.symlink(QStringLiteral("home/ann/x/up"), QStringLiteral(".."));

    run({
        {"H/x/L/../bin", false},                  // R/usr/bin, not H/x/bin
        {"H/x/L/../bin/tool", false},
        {"H/a/b/L2/../Documents", false},         // the home's Documents, not H/a/b/Documents
        {"H/a/b/L2/notes.txt", true, "H/c/notes.txt"},
        {"H/x/L/../local/share/x", true, "R/usr/local/share/x"},
        {"H/x/up/Projects/app/build.log", true, "H/Projects/app/build.log"},
        {"H/x/up/x/up/Documents", false},
        {"H/Projects/app/../app/build.log", true, "H/Projects/app/build.log"},
        {"H/Projects/./app//build.log", true, "H/Projects/app/build.log"},
        {"H/Projects/app/..", true, "H/Projects"},  // ".." last names the real folder
        {"H/Projects/..", false},                   // the home itself
        {"H/x/L/..", false},                        // R/usr
        {"R/usr/local/../bin/tool", false},
    });
}

TEST_F(DeletabilityGuardKernel, RelativeAndEmptyPathsAreRefused) {
    makeSystem();
    tree.file(QStringLiteral("home/ann/notes.txt"));
    // Whatever the working folder, a relative path is never resolved.
    const QByteArray cwd = QDir::currentPath().toLocal8Bit();
    // Moving to the fixture root makes "usr/bin" and "home/ann/notes.txt" name existing items, so
    // their refusal comes from being relative and not from being absent.
    ASSERT_EQ(::chdir(R.constData()), 0);
    // The explicit length 13 keeps the NUL and the "x" after it. Read as a C string that path
    // would end at "H/notes.txt", which the last row allows, so cutting it there would judge a
    // different path from the one given.
    run({
        {"usr/bin", false},
        {"home/ann/notes.txt", false},
        {"./home/ann/notes.txt", false},
        {"~/notes.txt", false},
        {"", false},
        {QByteArray("H/notes.txt\0x", 13), false},  // an embedded NUL
        {"H/notes.txt", true, "H/notes.txt"},
    });
    // The working folder belongs to the whole process, so later tests would otherwise run from a
    // folder that is about to be removed.
    ASSERT_EQ(::chdir(cwd.constData()), 0);
}

TEST_F(DeletabilityGuardKernel, NamesThatAreNotUtf8AreJudgedByTheirBytes) {
    makeSystem();
    // A link named "\xff" beside a folder named U+FFFD, the text a lossy
    // conversion turns "\xff" into.
    const QByteArray link = H + "/\xff";
    const QByteArray folder = H + "/\xef\xbf\xbd";
    // System calls are used here because the fixture's helpers take text, which cannot carry the
    // byte "\xff".
    ASSERT_EQ(::symlink(bytesOf(tree.path(QStringLiteral("usr/share"))).constData(), link.constData()), 0);
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    // This subfolder matters: if the link's name were converted to U+FFFD, "H/\xff/doc" would find
    // this deletable folder instead of the one in "usr/share", and the wrong answer would be yes.
    ASSERT_EQ(::mkdir((folder + "/doc").constData(), 0755), 0);
    // A hex escape runs on for as long as hex digits follow. Here the dot ends it, so the name
    // holds the single byte e9; a letter from a to f in that place would be swallowed.
    const QByteArray latin1Name = H + "/caf\xe9.txt";
    ASSERT_EQ(::close(::open(latin1Name.constData(), O_CREAT | O_WRONLY, 0644)), 0);

    run({
        {"H/\xff/doc", false},                      // R/usr/share/doc
        {"H/\xff/doc/readme", false},
        {"H/\xff", true, "H/\xff"},                  // the link itself
        {"H/\xef\xbf\xbd/doc", true, "H/\xef\xbf\xbd/doc"},
        {"H/caf\xe9.txt", true, "H/caf\xe9.txt"},
    });
    // The temporary folder's removal goes through text and cannot name these.
    ::unlink(link.constData());
    ::unlink(latin1Name.constData());
    ::rmdir((folder + "/doc").constData());
    ::rmdir(folder.constData());
}

TEST_F(DeletabilityGuardKernel, TrailingSlashOrDotOnALinkNamesItsTarget) {
    makeSystem();
    tree.symlink(QStringLiteral("home/ann/L"), tree.path(QStringLiteral("usr/share")));
    tree.folder(QStringLiteral("home/ann/Projects/old"));
    tree.symlink(QStringLiteral("home/ann/Lok"), tree.path(QStringLiteral("home/ann/Projects/old")));
    tree.symlink(QStringLiteral("home/ann/Lhome"), home);
    // The target is relative and is created only by the next line. A symbolic link may be made
    // before its target exists.
    tree.symlink(QStringLiteral("home/ann/Ldocs"), QStringLiteral("Documents"));
    tree.folder(QStringLiteral("home/ann/Documents"));

    // The pairs differ only in the ending. "H/Lok" is the link and is judged in its own place,
    // while "H/Lok/" is the folder "H/Projects/old", and that is the path to be reported. Were the
    // link's path returned for it, a deleter would act on something other than what was judged.
    run({
        {"H/L", true, "H/L"},  // the link as itself
        {"H/L/", false},       // the kernel follows it: R/usr/share
        {"H/L/.", false},
        {"H/L/./", false},
        {"H/L//", false},
        {"H/Lok", true, "H/Lok"},
        {"H/Lok/", true, "H/Projects/old"},  // judged, and acted on, as the target
        {"H/Lok/.", true, "H/Projects/old"},
        {"H/Lhome/", false},
        {"H/Ldocs", true, "H/Ldocs"},
        {"H/Ldocs/", false},
        {"H/Projects/old/", true, "H/Projects/old"},
        {"H/", false},
        {"H/.", false},
        {"/", false},
        {"/.", false},
    });
    // The kind follows the same distinction: without the slash the link is described, with it the
    // folder behind the link.
    EXPECT_EQ(DeletabilityGuard::judge(H + "/L").kind, DeletabilityGuard::Kind::link);
    EXPECT_EQ(DeletabilityGuard::judge(H + "/Lok/").kind, DeletabilityGuard::Kind::folder);
}

// The mount table read from text: the fixture root stands for the root file
// system (device 8:1), with bind mounts of its folders into the home.
TEST_F(DeletabilityGuardKernel, BindMountsOfProtectedFoldersAreRefused) {
    // Nothing is mounted in this test. The folders are ordinary ones on disk, and only the mount
    // table text below declares them to be bind mounts.
    makeSystem();
    tree.file(QStringLiteral("home/ann/binds/usr/lib/libx.so"));
    tree.file(QStringLiteral("home/ann/binds/etc/hosts"));
    tree.file(QStringLiteral("home/ann/mirror/report.txt"));
    tree.file(QStringLiteral("home/ann/Projects/report.txt"));
    tree.file(QStringLiteral("home/ann/foreign/lib/x.so"));
    tree.file(QStringLiteral("home/ann/notes.txt"));
    // Builds one line in the format of Linux's mountinfo. The parts that vary are the mount id,
    // the device, the folder within the file system that is mounted, and the place where it
    // appears.
    auto line = [&](int id, const char* dev, const QByteArray& root, const QByteArray& point) {
        return QByteArray::number(id) + " 1 " + dev + ' ' + root + ' ' + point + " rw - ext4 /dev/x rw\n";
    };
    // Device 8:1 has its root at R, so a bound path can be traced back: "H/binds/usr/lib/libx.so"
    // lies in the mount of "/usr" and is really "R/usr/lib/libx.so", which is refused.
    // "H/mirror/report.txt" leads to "R/home/ann/Projects/report.txt" and is allowed, though the
    // path reported remains the one under "mirror".
    const QByteArray info = line(1, "8:1", "/", R) +
                            line(2, "8:1", "/usr", H + "/binds/usr") +
                            line(3, "8:1", "/etc", H + "/binds/etc") +
                            line(4, "8:1", "/home/ann/Projects", H + "/mirror") +
                            line(5, "9:9", "/usr", H + "/foreign");  // a file system whose root is mounted nowhere
    // Only the fourth callback, the one for the mount table, is filled in; the three used in the
    // fact tests stay empty.
    const DeletabilityGuard::FactsSource source{{}, {}, {}, [&] { return info; }};
    DeletabilityGuard::setFactsSourceForTesting(&source);
    run({
        {"H/binds/usr/lib/libx.so", false},
        {"H/binds/usr/lib", false},
        {"H/binds/etc/hosts", false},
        {"H/mirror/report.txt", true, "H/mirror/report.txt"},
        {"H/foreign/lib/x.so", false},  // its root field names "/usr"
        {"H/notes.txt", true},
    });

    // The whole home bound from "/var/home": the home's own files stay deletable.
    tree.file(QStringLiteral("var/home/ann/notes.txt"));
    // By this table "H/notes.txt" is really "/var/home/ann/notes.txt" on the root file system.
    // That lies below the protected "var", so the translated path has to be recognised as the
    // home's own content.
    const QByteArray homeBound = line(1, "8:1", "/", R) + line(6, "8:1", "/var/home", R + "/home");
    const DeletabilityGuard::FactsSource bound{{}, {}, {}, [&] { return homeBound; }};
    DeletabilityGuard::setFactsSourceForTesting(&bound);
    run({
        {"H/notes.txt", true},
        {"H/Projects/report.txt", true},
        {"H/.bashrc-missing", false},
    });
    DeletabilityGuard::setFactsSourceForTesting(nullptr);
}

// A real bind mount, made in a mount namespace of a child process so nothing
// else on the machine sees it. Skipped where the machine allows none.
TEST(DeletabilityGuardBindMount, RealBindMountOfASystemFolderIsRefused) {
    FixtureTree tree;
    const QString home = tree.folder(QStringLiteral("home/ann"));
    tree.folder(QStringLiteral("home/ann/binds/share"));
    tree.file(QStringLiteral("home/ann/Projects/report.txt"));
    tree.folder(QStringLiteral("home/ann/mirror"));
    // The real root is needed because the child binds the machine's own "/usr/share", not a
    // fixture folder.
    ScopedRoots roots(home);  // the real system root
    const QByteArray H = QFile::encodeName(home);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new namespace can still pass mounts on to the one it was copied from. Making
        // everything private, recursively from "/", must therefore come before the first bind
        // mount.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        if (::mount("/usr/share", (H + "/binds/share").constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount((H + "/Projects").constData(), (H + "/mirror").constData(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        // Each failed check sets its own bit, so one exit status can report several: 5 means that
        // the first and the third failed. The child avoids test assertions because they would
        // report in its own copy of the process, and it leaves through _exit so that no destructor
        // removes the fixture folder the parent still uses.
        int failures = 0;
        if (DeletabilityGuard::canDeleteItem(H + "/binds/share/doc"))
            failures |= 1;
        if (!DeletabilityGuard::canDeleteItem(H + "/mirror/report.txt"))
            failures |= 2;
        // Refused for being a mount point, apart from what is mounted there.
        if (DeletabilityGuard::canDeleteItem(H + "/binds/share"))  // a mount point
            failures |= 4;
        ::_exit(failures);
    }
    int status = 0;
    // Waiting also keeps the fixture folder in place until the child has finished. The namespace
    // goes away with its last process, so the bind mounts need no unmounting.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The failure bits add up to 7 at most, so 77 cannot be mistaken for a failed check.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine allows no private bind mount";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the bound system folder was allowed, 2: an ordinary bound file was "
                                         "refused, 4: the mount point was allowed";
}

}  // namespace kernel
