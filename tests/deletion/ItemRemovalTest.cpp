#include "deletion/ItemRemoval.h"

#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/RunningCopy.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/TreeSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/loop.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tw::test::FixtureTree;
using tw::test::ScopedRoots;
using Kind = ItemRemoval::Kind;

namespace {

QByteArray b(const QString& s) { return QFile::encodeName(s); }

bool exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

QByteArray contents(const QByteArray& path) {
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What the files of a folder hold, one entry each (hidden names included).
QStringList contentsOfFiles(const QByteArray& folder) {
    QStringList out;
    const QDir dir(QFile::decodeName(folder));
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        out << QString::fromUtf8(contents(QFile::encodeName(dir.filePath(name))));
    out.sort();
    return out;
}

ItemRemoval::Outcome removeAsReviewed(const QByteArray& path, bool permanently = true) {
    return ItemRemoval::remove(path, ItemRemoval::kindOf(path), permanently);
}

// A home inside a fixture system root, with important files outside the home
// that links point at.
class ItemRemovalTree : public ::testing::Test {
protected:
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("home/ann"));
    ScopedRoots roots{home, tree.root()};
    QByteArray R = b(tree.root());
    QByteArray H = b(home);

    void SetUp() override {
        tree.file(QStringLiteral("outside/keep/important.txt"), "precious");
        tree.file(QStringLiteral("outside/file.txt"), "precious");
        tree.file(QStringLiteral("home/ann/sibling.txt"), "stay");
    }
    void TearDown() override { ItemRemoval::setListedHookForTesting({}); }

    void makeJunk() {
        tree.file(QStringLiteral("home/ann/junk/a/b/c/deep.log"), "x");
        tree.file(QStringLiteral("home/ann/junk/Con 자백/notes.txt"), "x");
        tree.symlink(QStringLiteral("home/ann/junk/a/to-dir"), tree.path(QStringLiteral("outside/keep")));
        tree.symlink(QStringLiteral("home/ann/junk/a/b/to-file"), tree.path(QStringLiteral("outside/file.txt")));
        tree.symlink(QStringLiteral("home/ann/junk/a/b/c/to-root"), QStringLiteral("/"));
        tree.symlink(QStringLiteral("home/ann/junk/dangling"), tree.path(QStringLiteral("nowhere")));
        tree.fifo(QStringLiteral("home/ann/junk/a/pipe.txt"));
        const QByteArray odd = H + "/junk/a/\xff\xfe-name";
        ASSERT_EQ(::close(::open(odd.constData(), O_CREAT | O_WRONLY, 0644)), 0);
        ASSERT_EQ(::mkdir((H + "/junk/\xe9t\xe9").constData(), 0755), 0);
        ASSERT_EQ(::close(::open((H + "/junk/\xe9t\xe9/f").constData(), O_CREAT | O_WRONLY, 0644)), 0);
    }
};

TEST_F(ItemRemovalTree, AFolderGoesWithEverythingInItAndLinksAreNeverFollowed) {
    makeJunk();
    const auto before = tw::test::snapshot(R);
    const ItemRemoval::Outcome out = removeAsReviewed(H + "/junk");
    EXPECT_TRUE(out.done) << out.error.toStdString();
    EXPECT_EQ(out.actedPath, H + "/junk");
    const auto gone = tw::test::removedEntries(before, tw::test::snapshot(R));
    EXPECT_TRUE(gone.count("home/ann/junk"));
    EXPECT_TRUE(tw::test::allUnder(gone, "home/ann/junk")) << "something outside the item was removed";
    EXPECT_TRUE(exists(R + "/outside/keep/important.txt"));
    EXPECT_TRUE(exists(R + "/outside/file.txt"));
}

TEST_F(ItemRemovalTree, AReviewedLinkIsRemovedAsItself) {
    tree.symlink(QStringLiteral("home/ann/link-to-dir"), tree.path(QStringLiteral("outside/keep")));
    tree.symlink(QStringLiteral("home/ann/link-to-file"), tree.path(QStringLiteral("outside/file.txt")));
    const auto before = tw::test::snapshot(R);
    for (const QByteArray name : {"link-to-dir", "link-to-file"}) {
        const ItemRemoval::Outcome out = removeAsReviewed(H + '/' + name);
        EXPECT_TRUE(out.done) << name.toStdString() << ": " << out.error.toStdString();
    }
    const auto gone = tw::test::removedEntries(before, tw::test::snapshot(R));
    EXPECT_EQ(gone, (std::set<QByteArray>{"home/ann/link-to-dir", "home/ann/link-to-file"}));
}

TEST_F(ItemRemovalTree, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    tree.file(QStringLiteral("home/ann/junk/a/b/inner.txt"));
    tree.file(QStringLiteral("home/ann/junk/a/z.txt"));
    // Once "a" is listed, its folder "b" is moved out and a link to the
    // outside folder put in its place.
    ItemRemoval::setListedHookForTesting([&](const QByteArray& rel) {
        if (rel != "a")
            return;
        ASSERT_EQ(::rename((H + "/junk/a/b").constData(), (H + "/moved-b").constData()), 0);
        ASSERT_EQ(::symlink((R + "/outside/keep").constData(), (H + "/junk/a/b").constData()), 0);
    });
    const ItemRemoval::Outcome out = removeAsReviewed(H + "/junk");
    EXPECT_TRUE(out.done) << out.error.toStdString();
    EXPECT_TRUE(exists(R + "/outside/keep/important.txt"));
    EXPECT_TRUE(exists(H + "/moved-b/inner.txt"));  // no longer part of the item
    EXPECT_FALSE(exists(H + "/junk"));
}

TEST_F(ItemRemovalTree, TheItemIsCheckedAgainJustBefore) {
    tree.folder(QStringLiteral("home/ann/Documents"));
    tree.file(QStringLiteral("home/ann/report.txt"));
    tree.folder(QStringLiteral("home/ann/cache"));
    tree.symlink(QStringLiteral("home/ann/was-a-folder"), tree.path(QStringLiteral("outside/keep")));
    const auto before = tw::test::snapshot(R);

    struct Case {
        QByteArray path;
        Kind reviewed;
        const char* messagePart;
    } cases[] = {
        {H + "/was-a-folder", Kind::folder, "it is now a link"},
        {H + "/report.txt", Kind::folder, "it is now a file"},
        {H + "/cache", Kind::link, "it is now a folder"},
        {H + "/Documents", Kind::folder, "protected"},
        {H + "/missing.txt", Kind::file, "no longer exists"},
        {"home/ann/report.txt", Kind::file, "not absolute"},
    };
    for (const Case& c : cases) {
        const ItemRemoval::Outcome out = ItemRemoval::remove(c.path, c.reviewed, true);
        EXPECT_FALSE(out.done) << c.path.toStdString();
        EXPECT_TRUE(out.error.contains(QLatin1String(c.messagePart))) << out.error.toStdString();
        EXPECT_TRUE(out.actedPath.isEmpty());
    }
    EXPECT_EQ(tw::test::snapshot(R), before);
}

TEST_F(ItemRemovalTree, MovingToTheTrashNumbersCollisionsAndActsOnTheJudgedBytes) {
    tree.file(QStringLiteral("home/ann/one/report.txt"), "1");
    tree.file(QStringLiteral("home/ann/two/report.txt"), "2");
    tree.folder(QStringLiteral("home/ann/Projects/old"));
    tree.symlink(QStringLiteral("home/ann/to-old"), tree.path(QStringLiteral("home/ann/Projects/old")));
    EXPECT_TRUE(removeAsReviewed(H + "/one/report.txt", false).done);
    EXPECT_TRUE(removeAsReviewed(H + "/two/report.txt", false).done);
    EXPECT_TRUE(exists(H + "/.Trash/report.txt"));
    EXPECT_TRUE(exists(H + "/.Trash/report 2.txt"));
    // A trailing "/" names the link's target to the kernel: that is what is
    // judged and moved, not the link.
    const ItemRemoval::Outcome out = ItemRemoval::remove(H + "/to-old/", Kind::folder, false);
    EXPECT_TRUE(out.done) << out.error.toStdString();
    EXPECT_EQ(out.actedPath, H + "/Projects/old");
    EXPECT_TRUE(exists(H + "/to-old"));
    EXPECT_TRUE(exists(H + "/.Trash/old"));
    // Already in the Trash: nothing moves, so it is not done.
    const ItemRemoval::Outcome again = removeAsReviewed(H + "/.Trash/old", false);
    EXPECT_FALSE(again.done);
    EXPECT_TRUE(exists(H + "/.Trash/old"));
}

TEST_F(ItemRemovalTree, AnItemOnAnotherFileSystemGoesToThatVolumesTrash) {
    const QString volume = tree.folder(QStringLiteral("home/ann/Drive \u00e9t\u00e9"));
    QString skip;
    const bool mounted = tw::test::withMountOn(volume, [&] {
        const QByteArray V = b(volume);
        ASSERT_EQ(::close(::open((V + "/report.txt").constData(), O_CREAT | O_WRONLY, 0644)), 0);
        const ItemRemoval::Outcome out = removeAsReviewed(V + "/report.txt", false);
        EXPECT_TRUE(out.done) << out.error.toStdString();
        const QByteArray own = V + "/.Trash-" + QByteArray::number(::getuid());
        EXPECT_TRUE(exists(own + "/files/report.txt"));
        EXPECT_TRUE(exists(own + "/info/report.txt.trashinfo"));
        EXPECT_FALSE(exists(V + "/report.txt"));
        // Nothing was copied to the home's Trash.
        EXPECT_FALSE(exists(H + "/.Trash/report.txt"));
    }, &skip);
    if (!mounted)
        GTEST_SKIP() << skip.toStdString();
}

TEST_F(ItemRemovalTree, TheTrashMovesTheCheckedItemEvenWhenAFolderOnTheWayBecomesALink) {
    tree.file(QStringLiteral("home/ann/Projects/old/report.txt"), "reviewed");
    tree.file(QStringLiteral("home/ann/Private/report.txt"), "someone else's");
    // After every check, before the move: the item's folder becomes a link
    // to another folder that holds a file of the same name.
    const QByteArray folder = H + "/Projects/old";
    ItemRemoval::setBeforeActHookForTesting([&](const QByteArray&) {
        EXPECT_EQ(::rename(folder.constData(), (folder + ".moved").constData()), 0);
        EXPECT_EQ(::symlink((H + "/Private").constData(), folder.constData()), 0);
    });
    const ItemRemoval::Outcome out = removeAsReviewed(H + "/Projects/old/report.txt", false);
    ItemRemoval::setBeforeActHookForTesting({});
    // The file of the folder the link leads to stays where it is.
    EXPECT_TRUE(exists(H + "/Private/report.txt"));
    QFile kept(QFile::decodeName(H + "/Private/report.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "someone else's");
    // What moved is the reviewed file, from the folder that was checked.
    EXPECT_TRUE(out.done) << out.error.toStdString();
    EXPECT_FALSE(exists(H + "/Projects/old.moved/report.txt"));
    QFile trashed(QFile::decodeName(H + "/.Trash/report.txt"));
    ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
    EXPECT_EQ(trashed.readAll(), "reviewed");
}

TEST_F(ItemRemovalTree, TreesDeeperThanPathMaxAreRemovedWhole) {
    // 400 levels of 200-byte names: about 80 KB of path, with only a few
    // folders kept open at a time.
    const QByteArray name(200, 'd');
    ASSERT_EQ(::mkdir((H + "/deep").constData(), 0755), 0);
    int fd = ::open((H + "/deep").constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        if (i % 50 == 0)
            ::close(::openat(next, "file", O_CREAT | O_WRONLY, 0644));
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    ItemRemoval::setOpenFolderLimitForTesting(4);
    const ItemRemoval::Outcome out = removeAsReviewed(H + "/deep");
    ItemRemoval::setOpenFolderLimitForTesting(0);
    EXPECT_TRUE(out.done) << out.error.toStdString();
    EXPECT_FALSE(exists(H + "/deep"));
    EXPECT_TRUE(exists(H + "/sibling.txt"));
}

// Real mounts inside the removed folder, made in a mount namespace of a child
// process: a tmpfs (another file system) and a bind mount of a folder of the
// same file system. Both stay with the folders that lead to them, everything
// else goes, and the item fails. Skipped where the machine allows no mount.
TEST_F(ItemRemovalTree, MountsInsideARemovedFolderAreLeftInPlace) {
    tree.file(QStringLiteral("home/ann/junk/plain.txt"));
    tree.folder(QStringLiteral("home/ann/junk/sub/tmp"));
    tree.folder(QStringLiteral("home/ann/junk/bound"));
    tree.file(QStringLiteral("home/ann/junk/other/x.txt"));
    tree.file(QStringLiteral("home/ann/elsewhere/kept.txt"));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tw-test", (H + "/junk/sub/tmp").constData(), "tmpfs", 0, "size=1m") != 0 ||
            ::mount((H + "/elsewhere").constData(), (H + "/junk/bound").constData(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        ::close(::open((H + "/junk/sub/tmp/on-tmpfs").constData(), O_CREAT | O_WRONLY, 0644));
        const ItemRemoval::Outcome out = removeAsReviewed(H + "/junk");
        int failures = 0;
        if (out.done || !out.error.contains(QLatin1String("mounted volume")))
            failures |= 1;
        if (!exists(H + "/junk/sub/tmp/on-tmpfs") || !exists(H + "/junk/bound/kept.txt"))
            failures |= 2;
        if (exists(H + "/junk/plain.txt") || exists(H + "/junk/other"))
            failures |= 4;
        ::umount((H + "/junk/sub/tmp").constData());
        ::umount((H + "/junk/bound").constData());
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine allows no private mount";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the item was reported done, 2: a mount's contents were removed, "
                                         "4: the rest of the folder stayed";
    EXPECT_TRUE(exists(H + "/elsewhere/kept.txt"));
}

TEST_F(ItemRemovalTree, TrashURLsTriesEveryItemOnceInOrder) {
    EXPECT_TRUE(trashURLs({}).moved.isEmpty());
    EXPECT_TRUE(trashURLs({}).failed.isEmpty());
    const FileURL a = FileURL::fromLocalFile(tree.file(QStringLiteral("home/ann/a.txt")));
    const FileURL missing = FileURL::fromLocalFile(home + QStringLiteral("/missing.txt"));
    const FileURL c = FileURL::fromLocalFile(tree.file(QStringLiteral("home/ann/c.txt")));
    const TrashURLsResult r = trashURLs({a, missing, c, a});
    EXPECT_EQ(r.moved, (QList<FileURL>{a, c}));
    EXPECT_EQ(r.failed, (QList<FileURL>{missing, a}));  // the second try of a finds it gone
    EXPECT_TRUE(exists(H + "/.Trash/a.txt"));
    EXPECT_TRUE(exists(H + "/.Trash/c.txt"));

    // A running program's file, a file another program writes, and the
    // folder that holds it stay where they are.
    const QByteArray apps = b(tree.folder(QStringLiteral("home/ann/Programme")));
    const tw::test::RunningCopy running(apps + "/Werkzeug.AppImage");
    const QByteArray log = b(tree.file(QStringLiteral("home/ann/Bau/build.log"), "[1/9]"));
    const tw::test::HeldOpen build(log);
    ASSERT_TRUE(running.running() && build.holding());
    const QList<FileURL> inUse{FileURL::fromPath(apps + "/Werkzeug.AppImage"), FileURL::fromPath(log),
                               FileURL::fromPath(H + "/Bau")};
    const TrashURLsResult kept = trashURLs(inUse);
    EXPECT_TRUE(kept.moved.isEmpty());
    EXPECT_EQ(kept.failed, inUse);
    EXPECT_TRUE(exists(apps + "/Werkzeug.AppImage") && exists(log));
}


TEST_F(ItemRemovalTree, AnItemWhosePathIsLongerThanPathMaxIsNeverSaidToBeGone) {
    // A file 30 levels of 200-byte names down (a scan lists it by its whole path).
    const QByteArray name(200, 'd');
    QByteArray path = H + "/deep";
    ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
    int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += "/" + name;
    }
    ASSERT_EQ(::close(::openat(fd, "big.mov", O_CREAT | O_WRONLY, 0644)), 0);
    path += "/big.mov";
    const ItemRemoval::Outcome out = ItemRemoval::remove(path, ItemRemoval::review(path), true);
    EXPECT_FALSE(out.done);
    EXPECT_NE(out.errorCode, ENOENT);
    EXPECT_FALSE(out.error.contains(QStringLiteral("no longer exists"))) << out.error.toStdString();
    EXPECT_TRUE(out.error.contains(QStringLiteral("too long"))) << out.error.toStdString();
    struct stat st {};
    EXPECT_EQ(::fstatat(fd, "big.mov", &st, AT_SYMLINK_NOFOLLOW), 0);
    ::close(fd);
}

// Another process that can write the folder exchanges the chosen item with
// its neighbour after every check, just before the act: the neighbour is
// neither removed nor moved to the Trash, and the chosen item is refused.
TEST_F(ItemRemovalTree, AnItemExchangedWithItsNeighbourAfterTheChecksIsRefused) {
    struct Case {
        bool permanently;
        bool folder;
    };
    int round = 0;
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        const QString dir = QStringLiteral("home/ann/round %1/").arg(++round);
        const QString suffix = c.folder ? QStringLiteral("/inner.txt") : QString();
        tree.file(dir + QStringLiteral("Bericht ü") + suffix, "chosen");
        tree.file(dir + QStringLiteral("Nachbar") + suffix, "neighbour");
        const QByteArray chosen = b(tree.path(dir + QStringLiteral("Bericht ü")));
        const QByteArray neighbour = b(tree.path(dir + QStringLiteral("Nachbar")));
        const ItemRemoval::Reviewed reviewed = ItemRemoval::review(chosen);
        const auto before = tw::test::snapshot(R);
        ItemRemoval::setBeforeActHookForTesting([&](const QByteArray&) {
            EXPECT_EQ(::renameat2(AT_FDCWD, chosen.constData(), AT_FDCWD, neighbour.constData(), RENAME_EXCHANGE), 0);
        });
        const ItemRemoval::Outcome out = ItemRemoval::remove(chosen, reviewed, c.permanently);
        ItemRemoval::setBeforeActHookForTesting({});
        EXPECT_FALSE(out.done) << round;
        EXPECT_TRUE(out.error.contains(QLatin1String("changed"))) << out.error.toStdString();
        // Both items stay, each under the other's name, and nothing is left
        // under a name of the removal's own.
        EXPECT_EQ(tw::test::snapshot(R), before) << round;
        EXPECT_EQ(contents(chosen + b(suffix)), "neighbour") << round;
        EXPECT_EQ(contents(neighbour + b(suffix)), "chosen") << round;
    }
}

// Moved aside to a private name first, an item still reaches the desktop's
// Trash under its own name, with a record of where it really was.
TEST_F(ItemRemovalTree, TheDesktopTrashNamesAndRecordsTheItemByItsOwnName) {
    tree.folder(QStringLiteral("home/ann/.local/share"));
    ASSERT_TRUE(platform::HomeTrash::usesDesktopTrash());
    const QByteArray file = b(tree.file(QStringLiteral("home/ann/Dokumente/Brief \u00fc.txt"), "x"));
    const ItemRemoval::Outcome out = ItemRemoval::remove(file, ItemRemoval::review(file), false);
    EXPECT_TRUE(out.done) << out.error.toStdString();
    const QByteArray trash = H + "/.local/share/Trash";
    const auto info = platform::DesktopTrash::readInfo(trash, "Brief \xc3\xbc.txt");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, file);
    EXPECT_EQ(contentsOfFiles(trash + "/files"), QStringList{QStringLiteral("x")});
    EXPECT_TRUE(exists(trash + "/files/Brief \xc3\xbc.txt"));
    EXPECT_EQ(contentsOfFiles(H + "/Dokumente"), QStringList());
}

// A process that dies between taking the item under its private name and
// removing it leaves the item in its folder, under a name that says what it
// is and still holds its own; a name of the longest kind is shortened to fit.
TEST_F(ItemRemovalTree, AnItemLeftBetweenItsPrivateNameAndItsRemovalStaysFindable) {
    QByteArray longest;
    while (longest.size() + 2 <= NAME_MAX)
        longest += "\xc3\xbc";  // ü
    for (const QByteArray& name : {QByteArray("Brief.txt"), longest}) {
        const QByteArray dir = H + "/died-" + QByteArray::number(name.size());
        ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
        const QByteArray file = dir + '/' + name;
        ASSERT_EQ(::close(::open(file.constData(), O_CREAT | O_WRONLY, 0644)), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ItemRemoval::setClaimedHookForTesting([](const QByteArray&) { ::_exit(0); });
            ItemRemoval::remove(file, ItemRemoval::review(file), true);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the removal never took the item aside";
        const QStringList left = QDir(QFile::decodeName(dir)).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(left.size(), 1);
        const QByteArray kept = QFile::encodeName(left.front());
        EXPECT_TRUE(kept.startsWith(".tarnwick-removing.")) << kept.toStdString();
        EXPECT_LE(kept.size(), NAME_MAX);
        EXPECT_TRUE(name.startsWith(kept.mid(kept.indexOf('.', 19) + 1))) << kept.toStdString();
        // Removed for good when asked, the longest name too.
        ASSERT_EQ(::rename((dir + '/' + kept).constData(), file.constData()), 0);
        EXPECT_TRUE(ItemRemoval::remove(file, ItemRemoval::review(file), true).done);
        EXPECT_FALSE(exists(file));
    }
}

// A racer exchanging the chosen file and its neighbour in a loop while the
// removal runs: over a few hundred removals, for good and to the Trash, the
// neighbour never goes, and a removal that could not prove its item is
// refused, never said done.
TEST_F(ItemRemovalTree, ARacerExchangingTheChosenFileWithItsNeighbourNeverMakesTheNeighbourGo) {
    int done = 0;
    int trashed = 0;
    for (const bool permanently : {true, false}) {
        for (int run = 0; run < 150; ++run) {
            const QString dir = QStringLiteral("home/ann/race/%1-%2/").arg(permanently).arg(run);
            const QByteArray chosen = b(tree.file(dir + QStringLiteral("Bericht %1 ü.txt").arg(run), "chosen"));
            const QByteArray neighbour = b(tree.file(dir + QStringLiteral("Nachbar.txt"), "neighbour"));
            const ItemRemoval::Reviewed reviewed = ItemRemoval::review(chosen);
            std::atomic<bool> stop{false};
            std::atomic<bool> racing{false};
            std::thread racer([&] {
                racing = true;
                while (!stop.load(std::memory_order_relaxed))
                    ::renameat2(AT_FDCWD, chosen.constData(), AT_FDCWD, neighbour.constData(), RENAME_EXCHANGE);
            });
            while (!racing)
                std::this_thread::yield();
            const ItemRemoval::Outcome out = ItemRemoval::remove(chosen, reviewed, permanently);
            stop = true;
            racer.join();
            const QStringList left = contentsOfFiles(b(tree.path(dir)));
            if (out.done) {
                ++done;
                trashed += permanently ? 0 : 1;
                EXPECT_EQ(left, QStringList{QStringLiteral("neighbour")}) << run << permanently;
            } else {
                EXPECT_FALSE(out.error.isEmpty());
                EXPECT_EQ(left, (QStringList{QStringLiteral("chosen"), QStringLiteral("neighbour")}))
                    << run << permanently << out.error.toStdString();
            }
        }
    }
    // The Trash took only chosen files, one for every move said done, each
    // under its own name.
    const QStringList inTrash = contentsOfFiles(H + "/.Trash");
    EXPECT_EQ(inTrash.size(), trashed);
    EXPECT_EQ(inTrash.count(QStringLiteral("chosen")), trashed);
    for (const QString& name : QDir(QFile::decodeName(H + "/.Trash")).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name.startsWith(QStringLiteral("Bericht "))) << name.toStdString();
    EXPECT_GT(done, 0);
}

// A file deleted and made again under its name often gets the freed inode
// number: it is another item, left alone, for good and for the Trash, a
// folder too, whether it was made again after the review or after the
// checks just before the act.
TEST_F(ItemRemovalTree, AnItemMadeAgainUnderTheReviewedNumberIsRefused) {
    int tried = 0;
    int round = 0;
    for (const bool permanently : {true, false}) {
        for (const bool folder : {false, true}) {
            for (const bool afterTheChecks : {false, true}) {
                const QString relative = QStringLiteral("home/ann/Neu gemacht %1").arg(++round);
                const QByteArray item = b(tree.path(relative));
                const QByteArray held = folder ? item + "/inner.txt" : item;
                auto make = [&](const QByteArray& text) {
                    tree.file(folder ? relative + QStringLiteral("/inner.txt") : relative, text);
                };
                // Made again until the file system hands out the freed number.
                auto makeAgain = [&](quint64 inode) {
                    for (int attempt = 0; attempt < 20; ++attempt) {
                        if (folder)
                            EXPECT_EQ(::unlink(held.constData()), 0);
                        EXPECT_EQ(folder ? ::rmdir(item.constData()) : ::unlink(item.constData()), 0);
                        make("made again");
                        struct stat st {};
                        if (::lstat(item.constData(), &st) == 0 && st.st_ino == inode)
                            return true;
                    }
                    return false;
                };
                make("reviewed");
                const ItemRemoval::Reviewed reviewed = ItemRemoval::review(item);
                ASSERT_TRUE(reviewed.identity);
                bool reused = true;
                if (afterTheChecks)
                    ItemRemoval::setBeforeActHookForTesting(
                        [&](const QByteArray&) { reused = makeAgain(reviewed.identity->second); });
                else
                    reused = makeAgain(reviewed.identity->second);
                const ItemRemoval::Outcome out = ItemRemoval::remove(item, reviewed, permanently);
                ItemRemoval::setBeforeActHookForTesting({});
                if (!reused)
                    continue;
                ++tried;
                EXPECT_FALSE(out.done) << round;
                EXPECT_TRUE(out.error.contains(QLatin1String("changed"))) << round << out.error.toStdString();
                EXPECT_EQ(contents(held), "made again") << round;
                EXPECT_TRUE(QDir(QFile::decodeName(H)).entryList({QStringLiteral(".tarnwick-*")}, QDir::AllEntries | QDir::Hidden).isEmpty())
                    << round;
            }
        }
    }
    if (tried == 0)
        GTEST_SKIP() << "this file system hands out no freed inode number again at once";
}

// On an overlay (a live session's root, a container's) a folder that comes
// from a lower layer cannot be renamed at all, so no one can exchange it for
// another either: it is removed for good where it is, and what lies beside it
// stays. The Trash, which can only rename it, leaves it whole.
TEST_F(ItemRemovalTree, AFolderAnOverlayCannotRenameIsStillRemovedForGood) {
    tree.file(QStringLiteral("layers/lower/Alte Sachen \u00fc/a.txt"), "old");
    tree.file(QStringLiteral("layers/lower/Alte Sachen \u00fc/sub/b.txt"), "old");
    tree.file(QStringLiteral("layers/lower/Nachbar/keep.txt"), "keep");
    const QByteArray options = "lowerdir=" + b(tree.path(QStringLiteral("layers/lower"))) +
                               ",upperdir=" + b(tree.folder(QStringLiteral("layers/upper"))) +
                               ",workdir=" + b(tree.folder(QStringLiteral("layers/work")));
    const QByteArray live = b(tree.folder(QStringLiteral("home/ann/live")));
    const QByteArray item = live + "/Alte Sachen \xc3\xbc";
    QString skip;
    // A namespace of this thread's own, so the mount is seen here only.
    std::thread t([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tw-test", live.constData(), "overlay", 0, options.constData()) != 0) {
            skip = QStringLiteral("no overlay mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const ItemRemoval::Outcome trashed = ItemRemoval::remove(item, ItemRemoval::review(item), false);
        EXPECT_FALSE(trashed.done);
        EXPECT_EQ(trashed.error, QStringLiteral("This item cannot be moved to the Trash."));
        EXPECT_EQ(contents(item + "/sub/b.txt"), "old");

        const ItemRemoval::Outcome out = ItemRemoval::remove(item, ItemRemoval::review(item), true);
        EXPECT_TRUE(out.done) << out.error.toStdString();
        EXPECT_FALSE(exists(item));
        EXPECT_EQ(contents(live + "/Nachbar/keep.txt"), "keep");
        EXPECT_EQ(QDir(QFile::decodeName(live)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Nachbar")});
        ::umount(live.constData());
    });
    t.join();
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(contents(b(tree.path(QStringLiteral("layers/lower/Alte Sachen \u00fc/sub/b.txt")))), "old");
}

// The Trash, or a folder that holds it, cannot go to the Trash: taken aside
// first, it would leave the Trash missing for a moment, and a new Trash would
// be made to take it (in the system's layout, out of the desktop's sight,
// and used for every later item). Nothing moves; what is inside may go.
TEST_F(ItemRemovalTree, AFolderThatIsOrHoldsTheTrashIsNeverMovedToATrash) {
    tree.file(QStringLiteral("home/ann/.local/share/Trash/files/alt \u00fc.txt"), "old");
    tree.file(QStringLiteral("home/ann/.local/share/Trash/info/alt \u00fc.txt.trashinfo"), "[Trash Info]\nPath=/x\n");
    tree.file(QStringLiteral("home/ann/.local/share/Schl\u00fcssel/login.keyring"), "keys");
    const auto before = tw::test::snapshot(R);
    for (const QByteArray& item : {H + "/.local/share/Trash", H + "/.local/share"}) {
        const ItemRemoval::Outcome out = ItemRemoval::remove(item, ItemRemoval::review(item), false);
        EXPECT_FALSE(out.done) << item.toStdString();
        EXPECT_TRUE(out.error.contains(QLatin1String("Trash"))) << out.error.toStdString();
        EXPECT_EQ(tw::test::snapshot(R), before) << item.toStdString();
    }
    const QByteArray inside = H + "/.local/share/Schl\xc3\xbcssel";
    EXPECT_TRUE(ItemRemoval::remove(inside, ItemRemoval::review(inside), false).done);
    EXPECT_TRUE(exists(H + "/.local/share/Trash/files/Schl\xc3\xbcssel/login.keyring"));

    // A volume's own Trash the same.
    const QString volume = tree.folder(QStringLiteral("home/ann/Drive"));
    QString skip;
    const bool mounted = tw::test::withMountOn(volume, [&] {
        const QByteArray own = b(volume) + "/.Trash-" + QByteArray::number(::getuid());
        ASSERT_EQ(::mkdir(own.constData(), 0700), 0);
        ASSERT_EQ(::mkdir((own + "/files").constData(), 0700), 0);
        ASSERT_EQ(::mkdir((own + "/info").constData(), 0700), 0);
        const auto onVolume = tw::test::snapshot(b(volume));
        const ItemRemoval::Outcome out = ItemRemoval::remove(own, ItemRemoval::review(own), false);
        EXPECT_FALSE(out.done);
        EXPECT_TRUE(out.error.contains(QLatin1String("Trash"))) << out.error.toStdString();
        EXPECT_EQ(tw::test::snapshot(b(volume)), onVolume);
    }, &skip);
    if (!mounted)
        GTEST_SKIP() << skip.toStdString();
}

// On an overlay, renaming a file or link of a lower layer first copies it to
// the upper one, which gives it another birth (and, across file systems,
// another inode): it is still the item checked, removed for good or moved
// to the volume's Trash, and nothing beside it goes.
TEST_F(ItemRemovalTree, AFileAnOverlayCopiesUpWhenTakenAsideIsStillTheCheckedItem) {
    tree.file(QStringLiteral("layers/lower/Brief \u00fc.txt"), "letter");
    tree.file(QStringLiteral("layers/lower/Rechnung.pdf"), "bill");
    tree.symlink(QStringLiteral("layers/lower/Verkn\u00fcpfung"), tree.path(QStringLiteral("outside/file.txt")));
    tree.file(QStringLiteral("layers/lower/Nachbar.txt"), "keep");
    const QByteArray options = "lowerdir=" + b(tree.path(QStringLiteral("layers/lower"))) +
                               ",upperdir=" + b(tree.folder(QStringLiteral("layers/upper"))) +
                               ",workdir=" + b(tree.folder(QStringLiteral("layers/work")));
    const QByteArray live = b(tree.folder(QStringLiteral("home/ann/live")));
    QString skip;
    // A namespace of this thread's own, so the mount is seen here only.
    std::thread t([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tw-test", live.constData(), "overlay", 0, options.constData()) != 0) {
            skip = QStringLiteral("no overlay mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        struct Case {
            QByteArray name;
            bool permanently;
        };
        for (const Case& c : {Case{"Brief \xc3\xbc.txt", true}, Case{"Verkn\xc3\xbcpfung", true}, Case{"Rechnung.pdf", false}}) {
            const QByteArray item = live + '/' + c.name;
            const ItemRemoval::Outcome out = ItemRemoval::remove(item, ItemRemoval::review(item), c.permanently);
            EXPECT_TRUE(out.done) << c.name.toStdString() << ": " << out.error.toStdString();
            EXPECT_FALSE(exists(item)) << c.name.toStdString();
        }
        const QByteArray trash = live + "/.Trash-" + QByteArray::number(::getuid());
        EXPECT_EQ(contents(trash + "/files/Rechnung.pdf"), "bill");
        EXPECT_EQ(contents(live + "/Nachbar.txt"), "keep");
        EXPECT_EQ(QDir(QFile::decodeName(live)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QFile::decodeName(trash.mid(live.size() + 1)), QStringLiteral("Nachbar.txt")}));
        ::umount(live.constData());
    });
    t.join();
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(contents(b(tree.path(QStringLiteral("outside/file.txt")))), "precious");
}

}  // namespace

namespace {

// Runs `act` in a child process that dies by SIGKILL once the removal has
// taken the item aside (the claimed hook tells the parent through a pipe and
// waits): a crash or a log-out at the worst moment. True when the child got
// there.
bool killedOnceSetAside(const std::function<void()>& act) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::close(ready[0]);
        ItemRemoval::setClaimedHookForTesting([&](const QByteArray&) {
            (void)::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        });
        act();
        ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    const bool reached = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return reached;
}

QStringList privateNamesIn(const QByteArray& folder) {
    return QDir(QFile::decodeName(folder))
        .entryList({QStringLiteral(".tarnwick-removing.*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

}  // namespace

// A removal killed between taking the item aside and acting on it, for good
// and to the Trash, a file and a folder: the next start gives the item its
// name back; where another item took the name meanwhile, it says where the
// item is (once) and moves nothing; the next removal in that folder, or the
// same removal asked again, gives the name back too. Nothing beside it is
// touched.
TEST_F(ItemRemovalTree, AnItemSetAsideByARemovalCutShortGetsItsNameBack) {
    enum class Then { start, nameTaken, nextRemoval, retried };
    struct Case {
        bool permanently;
        bool folder;
        Then then;
    };
    // A home with its data folder, where the claims are kept.
    tree.folder(QStringLiteral("home/ann/.local/share"));
    int round = 0;
    for (const Case c : {Case{true, false, Then::start}, Case{false, false, Then::start}, Case{false, true, Then::start},
                         Case{true, false, Then::nameTaken}, Case{false, false, Then::nextRemoval},
                         Case{true, false, Then::retried}}) {
        const QString dir = QStringLiteral("home/ann/cut %1/").arg(++round);
        const QString suffix = c.folder ? QStringLiteral("/inner.txt") : QString();
        tree.file(dir + QStringLiteral("Brief \u00fc.txt") + suffix, "chosen");
        tree.file(dir + QStringLiteral("Nachbar.txt"), "neighbour");
        const QByteArray folder = b(tree.path(dir)).chopped(1);
        const QByteArray item = folder + "/Brief \xc3\xbc.txt";
        const ItemRemoval::Reviewed reviewed = ItemRemoval::review(item);
        ASSERT_TRUE(killedOnceSetAside([&] { ItemRemoval::remove(item, reviewed, c.permanently); })) << round;
        ASSERT_FALSE(exists(item)) << round;
        const QStringList aside = privateNamesIn(folder);
        ASSERT_EQ(aside.size(), 1) << round;
        const QByteArray asidePath = folder + '/' + QFile::encodeName(aside.front());

        switch (c.then) {
        case Then::start:
            EXPECT_TRUE(ItemRemoval::recoverSetAside().isEmpty()) << round;
            break;
        case Then::nameTaken: {
            tree.file(dir + QStringLiteral("Brief \u00fc.txt"), "saved anew");
            const QList<ItemRemoval::SetAside> told = ItemRemoval::recoverSetAside();
            ASSERT_EQ(told.size(), 1) << round;
            EXPECT_EQ(told.front().path, asidePath);
            EXPECT_EQ(told.front().ownPath, item);
            EXPECT_EQ(contents(asidePath), "chosen");
            EXPECT_EQ(contents(item), "saved anew");
            EXPECT_TRUE(ItemRemoval::recoverSetAside().isEmpty()) << "told once";
            continue;
        }
        case Then::nextRemoval: {
            const QByteArray neighbour = folder + "/Nachbar.txt";
            EXPECT_TRUE(ItemRemoval::remove(neighbour, ItemRemoval::review(neighbour), true).done) << round;
            tree.file(dir + QStringLiteral("Nachbar.txt"), "neighbour");
            break;
        }
        case Then::retried: {
            // The same removal asked again finds the item and finishes.
            const ItemRemoval::Outcome out = ItemRemoval::remove(item, reviewed, true);
            EXPECT_TRUE(out.done) << out.error.toStdString();
            EXPECT_FALSE(exists(item));
            EXPECT_EQ(contentsOfFiles(folder), QStringList{QStringLiteral("neighbour")});
            continue;
        }
        }
        EXPECT_EQ(contents(item + b(suffix)), "chosen") << round;
        EXPECT_EQ(contents(folder + "/Nachbar.txt"), "neighbour") << round;
        EXPECT_TRUE(privateNamesIn(folder).isEmpty()) << round;
    }
    // Nothing reached a Trash on the way.
    EXPECT_TRUE(contentsOfFiles(H + "/.local/share/Trash/files").isEmpty());
    EXPECT_TRUE(contentsOfFiles(H + "/.Trash").isEmpty());
}

// A read-only volume is told as such, for good and to the Trash, not as an
// item protected by us.
TEST_F(ItemRemovalTree, AnItemOnAReadOnlyVolumeIsToldSo) {
    const QString volume = tree.folder(QStringLiteral("home/ann/Nur lesen"));
    QString skip;
    const bool mounted = tw::test::withMountOn(volume, [&] {
        const QByteArray V = b(volume);
        ASSERT_EQ(::close(::open((V + "/report.txt").constData(), O_CREAT | O_WRONLY, 0644)), 0);
        ASSERT_EQ(::mount(nullptr, V.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        for (const bool permanently : {true, false}) {
            const ItemRemoval::Outcome out = removeAsReviewed(V + "/report.txt", permanently);
            EXPECT_FALSE(out.done);
            EXPECT_EQ(out.error, QStringLiteral("The item is on a read-only volume.")) << permanently;
            EXPECT_TRUE(exists(V + "/report.txt"));
        }
        ::umount(V.constData());
    }, &skip);
    if (!mounted)
        GTEST_SKIP() << skip.toStdString();
}

// No private name can be taken (every one tried is taken, as the kernel tells
// a child process here): the item stays, and the reason says it could not be
// set aside, not that a folder could not be emptied.
TEST_F(ItemRemovalTree, AnItemThatCannotBeSetAsideIsToldSo) {
#if defined(__x86_64__)
    constexpr quint32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr quint32 arch = AUDIT_ARCH_AARCH64;
#else
    GTEST_SKIP() << "no system call filter for this architecture here";
    constexpr quint32 arch = 0;
#endif
    const QByteArray file = b(tree.file(QStringLiteral("home/ann/Brief \u00fc.txt"), "chosen"));
    const ItemRemoval::Reviewed reviewed = ItemRemoval::review(file);
    const auto before = tw::test::snapshot(H);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EEXIST & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(77);
        int failures = 0;
        for (const bool permanently : {true, false}) {
            const ItemRemoval::Outcome out = ItemRemoval::remove(file, reviewed, permanently);
            if (out.done || !exists(file))
                failures |= 1;
            if (!out.error.contains(QLatin1String("could not be set aside")) || out.error.contains(QLatin1String("emptied")))
                failures |= 2;
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no system call filter allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the item went, 2: the reason named another cause";
    EXPECT_EQ(contents(file), "chosen");
    for (const QByteArray& p : tw::test::removedEntries(before, tw::test::snapshot(H)))
        ADD_FAILURE() << "removed: " << p.toStdString();
}

namespace {

// An ext4 image attached to a free loop device that the kernel detaches once
// the last user lets go (the mount made on it). Empty, with the reason, where
// this machine has no loop devices for us.
platform::UniqueFd attachLoop(const QByteArray& image, QByteArray* device, QString* why) {
    platform::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    platform::UniqueFd backing(::open(image.constData(), O_RDWR | O_CLOEXEC));
    if (!control.valid() || !backing.valid()) {
        *why = QStringLiteral("no loop device: ") + QString::fromLocal8Bit(std::strerror(errno));
        return platform::UniqueFd();
    }
    // Another test may take the same free device first: ask again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        *device = "/dev/loop" + QByteArray::number(number);
        platform::UniqueFd loop(::open(device->constData(), O_RDWR | O_CLOEXEC));
        if (!loop.valid())
            continue;
        loop_config config {};
        config.fd = static_cast<__u32>(backing.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0)
            return loop;
    }
    *why = QStringLiteral("no free loop device: ") + QString::fromLocal8Bit(std::strerror(errno));
    return platform::UniqueFd();
}

// Writes until the volume says it is full, as whoever runs this.
int fillVolume(const QByteArray& file) {
    platform::UniqueFd fd(::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid())
        return errno;
    const QByteArray chunk(64 * 1024, 'f');
    for (qsizetype size = chunk.size(); size >= 512;) {
        if (::write(fd.get(), chunk.constData(), size) < 0) {
            if (errno != ENOSPC && errno != EDQUOT)
                return errno;
            size /= 2;
        }
    }
    ::fsync(fd.get());
    return 0;
}

// Fills the folder's blocks with names as long as the private name of
// `chosen`, until the volume can give the folder no further block.
int fillFolder(const QByteArray& folder, const QByteArray& chosen) {
    const qsizetype length = ItemRemoval::privateName(chosen).size();
    for (int i = 0; i < 100000; ++i) {
        const QByteArray name = QByteArray::number(i).rightJustified(length, 'n');
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return errno == ENOSPC || errno == EDQUOT ? 0 : errno;
        ::close(fd);
    }
    return EFBIG;
}

}  // namespace

// Freeing space on a full disk is when removing matters most. A full ext4
// volume whose folder block has no room left for the longer private name
// (the file system adds the new name before it drops the old), as root on a
// volume without reserved blocks and as a user on one that keeps 5 % for
// root: the chosen file is removed for good by its checked name, as `rm`
// does, and nothing else; the Trash, which needs room, says the disk is too
// full, plainly, and moves nothing.
TEST_F(ItemRemovalTree, AFileInAFullFolderOnAFullVolumeIsStillRemovedForGood) {
    const char* mkfs = ::access("/usr/sbin/mkfs.ext4", X_OK) == 0 ? "/usr/sbin/mkfs.ext4"
                       : ::access("/sbin/mkfs.ext4", X_OK) == 0   ? "/sbin/mkfs.ext4"
                                                                  : nullptr;
    if (!mkfs || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and mkfs.ext4 to make a loop volume";
    const struct passwd* nobody = ::getpwnam("nobody");
    // The user's child reaches the volume through the fixture's folders.
    ASSERT_EQ(::chmod(tree.root().toLocal8Bit().constData(), 0755), 0);
    const QByteArray chosenName = "Bericht \xc3\xbc.txt";
    for (const bool asUser : {false, true}) {
        if (asUser && !nobody) {
            ADD_FAILURE() << "no user \"nobody\" to run the user's case";
            continue;
        }
        const QByteArray image = R + (asUser ? "/user.img" : "/root.img");
        {
            QFile f(QFile::decodeName(image));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(16 << 20));
        }
        QStringList args{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"), QStringLiteral("4096"),
                         QStringLiteral("-m"), asUser ? QStringLiteral("5") : QStringLiteral("0"),
                         QFile::decodeName(image)};
        ASSERT_EQ(QProcess::execute(QString::fromLatin1(mkfs), args), 0);
        const QByteArray V = H + (asUser ? "/Volume user" : "/Volume root");
        ASSERT_EQ(::mkdir(V.constData(), 0755), 0);
        QString skip;
        int status = -1;
        std::thread t([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                skip = QStringLiteral("no mount namespace");
                return;
            }
            QByteArray device;
            platform::UniqueFd loop = attachLoop(image, &device, &skip);
            if (!loop.valid())
                return;
            if (::mount(device.constData(), V.constData(), "ext4", 0, nullptr) != 0) {
                skip = QStringLiteral("cannot mount a loop volume: ") + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            loop.reset();
            const QByteArray folder = V + "/Ordner";
            ::mkdir(folder.constData(), 0755);
            {
                QFile f(QFile::decodeName(folder + '/' + chosenName));
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray(64 * 1024, 'c'));
                QFile n(QFile::decodeName(folder + "/Nachbar.txt"));
                n.open(QIODevice::WriteOnly);
                n.write("neighbour");
            }
            if (asUser) {
                for (const QByteArray& p : {V, folder, folder + '/' + chosenName, folder + "/Nachbar.txt"})
                    ::chown(p.constData(), nobody->pw_uid, nobody->pw_gid);
            }
            // The removal runs where the volume is full for whoever runs it.
            auto act = [&]() -> int {
                if (fillVolume(V + "/fill.bin") != 0 || fillFolder(folder, chosenName) != 0)
                    return 64;
                // The folder truly has no room for the private name.
                const QByteArray probe = ItemRemoval::privateName(chosenName);
                if (::renameat2(AT_FDCWD, (folder + "/Nachbar.txt").constData(), AT_FDCWD,
                                (folder + '/' + probe).constData(), RENAME_NOREPLACE) == 0 || errno != ENOSPC)
                    return 65;
                const QByteArray chosen = folder + '/' + chosenName;
                const auto before = tw::test::snapshot(V);
                int failures = 0;
                const ItemRemoval::Outcome trashed = ItemRemoval::remove(chosen, ItemRemoval::review(chosen), false);
                if (trashed.done || !trashed.error.contains(QLatin1String("too full")) || tw::test::snapshot(V) != before)
                    failures |= 1;
                const ItemRemoval::Outcome out = ItemRemoval::remove(chosen, ItemRemoval::review(chosen), true);
                if (!out.done)
                    failures |= 2;
                if (tw::test::removedEntries(before, tw::test::snapshot(V)) != std::set<QByteArray>{"Ordner/" + chosenName} ||
                    tw::test::snapshot(V).size() != before.size() - 1 || contents(folder + "/Nachbar.txt") != "neighbour")
                    failures |= 4;
                if (failures)
                    std::fprintf(stderr, "trash: %s | for good: %s\n", qPrintable(trashed.error), qPrintable(out.error));
                return failures;
            };
            if (!asUser) {
                status = act();
            } else {
                const pid_t child = ::fork();
                if (child == 0) {
                    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
                        ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
                        ::_exit(66);
                    ::_exit(act());
                }
                int raw = 0;
                if (child > 0 && ::waitpid(child, &raw, 0) == child && WIFEXITED(raw))
                    status = WEXITSTATUS(raw);
            }
            ::umount(V.constData());
        });
        t.join();
        if (!skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        EXPECT_EQ(status, 0) << (asUser ? "as a user: " : "as root: ")
                             << "1: the Trash moved something or told another reason, 2: not removed, "
                                "4: something else was touched, 64-66: the full volume could not be made";
    }
}

// Downloads in progress and a file another process writes to: none is
// removed for good or moved to the Trash, each says why; a folder removed
// for good leaves them (and the placeholder beside a ".part") where they
// are, takes the rest and says it went part of the way; moved to the Trash
// whole, a folder another process writes in stays.
TEST_F(ItemRemovalTree, DownloadsInProgressAndFilesAnotherProcessWritesStay) {
    // Below the Downloads folder, which as a standard folder is never removed.
    const QString dl = QStringLiteral("home/ann/Downloads/Laden \u00fc/");
    const QByteArray firefox = b(tree.sizedFile(dl + QStringLiteral("Bericht \u00fc.Xy12ab.pdf.part"), 3 << 20));
    const QByteArray placeholder = b(tree.file(dl + QStringLiteral("Bericht \u00fc.pdf")));
    const QByteArray chromium = b(tree.file(dl + QStringLiteral("Unconfirmed 123456.crdownload"), "PK"));
    const QByteArray written = b(tree.file(dl + QStringLiteral("Film.mkv"), "frames"));
    const QByteArray finished = b(tree.file(dl + QStringLiteral("Fertig.zip"), "PK"));
    tw::test::HeldOpen held(written);
    ASSERT_TRUE(held.holding());

    for (const bool permanently : {true, false}) {
        for (const QByteArray& path : {firefox, placeholder, chromium, written}) {
            const ItemRemoval::Outcome out = ItemRemoval::remove(path, ItemRemoval::review(path), permanently);
            EXPECT_FALSE(out.done) << path.toStdString() << permanently;
            EXPECT_EQ(out.error, path == written
                                     ? QStringLiteral("Another program is still writing to the file, so it was not "
                                                      "removed.")
                                     : QStringLiteral("The file is still being downloaded, so it was not removed."))
                << path.toStdString();
            EXPECT_TRUE(exists(path)) << path.toStdString();
        }
    }
    EXPECT_EQ(QFileInfo(QFile::decodeName(firefox)).size(), 3 << 20);
    EXPECT_EQ(contents(written), "frames");

    const QByteArray downloads = H + "/Downloads/Laden \xc3\xbc";
    const ItemRemoval::Outcome trashed = removeAsReviewed(downloads, false);
    EXPECT_FALSE(trashed.done);
    EXPECT_EQ(trashed.error, QStringLiteral("Another program is still writing to a file in this folder, so it was not "
                                            "moved to the Trash."));
    EXPECT_TRUE(exists(finished));

    const ItemRemoval::Outcome out = removeAsReviewed(downloads, true);
    EXPECT_FALSE(out.done);
    EXPECT_TRUE(out.error.startsWith(QStringLiteral("Partly removed: 1 item inside it went"))) << out.error.toStdString();
    EXPECT_TRUE(out.error.endsWith(QStringLiteral("A file inside is still being downloaded, written to or run by another "
                                                  "program and was left in place.")))
        << out.error.toStdString();
    EXPECT_FALSE(exists(finished));
    for (const QByteArray& path : {firefox, placeholder, chromium, written})
        EXPECT_TRUE(exists(path)) << path.toStdString();
}

// A running program's own file (a running AppImage, and one the loader maps
// for it) and the disk image a running machine reads (held for reading only,
// or mapped) are neither removed nor moved to the Trash: the program could
// never start again, the machine never boot again, and nothing is freed
// while they hold them. A folder removed for good keeps them and takes the
// rest; one that holds a running program is not moved to the Trash.
TEST_F(ItemRemovalTree, ARunningProgramsFileAndARunningMachinesDiskAreNeverRemoved) {
    const QByteArray apps = b(tree.folder(QStringLiteral("home/ann/Applications \u00e4")));
    const QByteArray appImage = apps + "/Werkzeug-x86_64.AppImage";
    const QByteArray loaded = apps + "/Rechner";
    const tw::test::RunningCopy executed(appImage);
    const tw::test::RunningCopy mapped(loaded, true);
    ASSERT_TRUE(executed.running() && mapped.running());
    const QByteArray old = b(tree.file(QStringLiteral("home/ann/Applications \u00e4/Alt-1.0.AppImage"), "ELF"));
    QByteArray qcow("QFI\xfb\0\0\0\3", 8);
    qcow.append(QByteArray(4096, '\0'));
    const QByteArray base = b(tree.file(QStringLiteral("home/ann/VMs/debian-basis.qcow2"), qcow));
    const QByteArray raw = b(tree.file(QStringLiteral("home/ann/VMs/platte \u00e9t\u00e9.img"), QByteArray(8192, '\0')));
    const QByteArray spare = b(tree.file(QStringLiteral("home/ann/VMs/ersatz.qcow2"), qcow));
    const tw::test::HeldOpen machine(base, O_RDONLY);
    const tw::test::HeldOpen mapper(raw, O_RDONLY, true);
    ASSERT_TRUE(machine.holding() && mapper.holding());

    for (const bool permanently : {true, false}) {
        for (const QByteArray& path : {appImage, loaded, base, raw}) {
            const ItemRemoval::Outcome out = ItemRemoval::remove(path, ItemRemoval::review(path), permanently);
            EXPECT_FALSE(out.done) << path.toStdString() << permanently;
            EXPECT_TRUE(out.inUse) << path.toStdString();
            EXPECT_EQ(out.error, path == appImage || path == loaded
                                     ? QStringLiteral("A running program is started from this file, so it was not "
                                                      "removed.")
                                     : QStringLiteral("A running program uses this file as its disk, so it was not "
                                                      "removed."))
                << path.toStdString();
            EXPECT_TRUE(exists(path)) << path.toStdString();
        }
    }
    EXPECT_EQ(contents(base), qcow);

    const ItemRemoval::Outcome trashed = removeAsReviewed(apps, false);
    EXPECT_FALSE(trashed.done);
    EXPECT_TRUE(trashed.inUse);
    EXPECT_EQ(trashed.error, QStringLiteral("A running program is started from a file in this folder, so it was not "
                                            "moved to the Trash."));
    EXPECT_TRUE(exists(old));
    // A folder whose only file in use is a disk a running machine reads.
    const ItemRemoval::Outcome vms = removeAsReviewed(H + "/VMs", false);
    EXPECT_FALSE(vms.done);
    EXPECT_TRUE(vms.inUse);
    EXPECT_EQ(vms.error, QStringLiteral("A running program uses a file in this folder as its disk, so it was not moved "
                                        "to the Trash."));
    EXPECT_TRUE(exists(spare));
    for (const QByteArray& folder : {apps, H + "/VMs"}) {
        const ItemRemoval::Outcome out = removeAsReviewed(folder, true);
        EXPECT_FALSE(out.done) << folder.toStdString();
        EXPECT_TRUE(out.inUse) << folder.toStdString();
    }
    EXPECT_FALSE(exists(old));
    EXPECT_FALSE(exists(spare));
    for (const QByteArray& path : {appImage, loaded, base, raw})
        EXPECT_TRUE(exists(path)) << path.toStdString();
    EXPECT_TRUE(executed.alive() && mapped.alive());
}

// Firefox's running files under names of their own, each held open as the
// browser holds it: neither ".part" nor the empty placeholder of the
// finished file (two and three dots in its name) is removed or moved to the
// Trash, each refusal says why and that it is a file in use, and a folder
// removed for good keeps all four and takes the rest.
TEST_F(ItemRemovalTree, FirefoxsPlaceholdersStayWhateverTheirDownloadsAreNamed) {
    const QString dl = QStringLiteral("home/ann/Downloads/Laden \u00fc/");
    const QByteArray debPart = b(tree.file(dl + QStringLiteral("tool_1.1_2OACJ7.0_amd64.deb.part"), "!<arch>"));
    const QByteArray deb = b(tree.file(dl + QStringLiteral("tool_1.0_amd64.deb")));
    const QByteArray pdfPart = b(tree.file(dl + QStringLiteral("hGjotuq9.pdf.part"), "%PDF-1.7"));
    const QByteArray pdf = b(tree.file(dl + QStringLiteral("invoice.2026.pdf")));
    const QByteArray finished = b(tree.file(dl + QStringLiteral("Fertig.zip"), "PK"));
    tw::test::HeldOpen debHeld(debPart);
    tw::test::HeldOpen pdfHeld(pdfPart);
    ASSERT_TRUE(debHeld.holding() && pdfHeld.holding());

    for (const bool permanently : {true, false}) {
        for (const QByteArray& path : {deb, pdf}) {
            const ItemRemoval::Outcome out = ItemRemoval::remove(path, ItemRemoval::review(path), permanently);
            EXPECT_FALSE(out.done) << path.toStdString();
            EXPECT_TRUE(out.inUse) << path.toStdString();
            EXPECT_EQ(out.error, QStringLiteral("The file is still being downloaded, so it was not removed."));
        }
    }
    const ItemRemoval::Outcome out = removeAsReviewed(H + "/Downloads/Laden \xc3\xbc", true);
    EXPECT_FALSE(out.done);
    EXPECT_TRUE(out.inUse);
    EXPECT_FALSE(exists(finished));
    for (const QByteArray& path : {debPart, deb, pdfPart, pdf})
        EXPECT_TRUE(exists(path)) << path.toStdString();
}

// A download left behind (a ".part" and a ".crdownload" last written 90 days
// ago that no process holds, the placeholder beside that ".part") and a
// ".part" in the Trash are unfinished downloads: removed for good and moved
// to the Trash like any file. A recent one is still refused, and nothing
// beside the chosen files goes.
TEST_F(ItemRemovalTree, DownloadsLeftBehindAndInTheTrashAreRemoved) {
    constexpr qint64 days90 = 90 * 24 * 3600;
    const QString dl = QStringLiteral("home/ann/Downloads/");
    struct Made {
        QByteArray path;
        bool permanently;
    };
    QList<Made> removable;
    for (const bool permanently : {true, false}) {
        const QString in = dl + (permanently ? QStringLiteral("fort/") : QStringLiteral("weg/"));
        const QByteArray part = b(tree.file(in + QStringLiteral("hGjotuq9.pdf.part"), "%PDF-1.7"));
        const QByteArray placeholder = b(tree.file(in + QStringLiteral("invoice.2026.pdf")));
        const QByteArray chromium = b(tree.file(in + QStringLiteral("Unconfirmed 48213.crdownload"), "PK"));
        for (const QByteArray& path : {part, placeholder, chromium}) {
            ASSERT_TRUE(tw::test::writtenAgo(path, days90));
            removable.append({path, permanently});
        }
    }
    const QByteArray trashed = b(tree.file(QStringLiteral("home/ann/.local/share/Trash/files/Film \u00e9t\u00e9.mkv.part"), "mkv"));
    removable.append({trashed, true});
    const QByteArray recent = b(tree.file(dl + QStringLiteral("neu/Bericht.pdf.part"), "%PDF"));
    ASSERT_TRUE(tw::test::writtenAgo(recent, 60));
    const auto before = tw::test::snapshot(R);

    for (const Made& m : removable) {
        const ItemRemoval::Outcome out = ItemRemoval::remove(m.path, ItemRemoval::review(m.path), m.permanently);
        EXPECT_TRUE(out.done) << m.path.toStdString() << ": " << out.error.toStdString();
    }
    const ItemRemoval::Outcome refused = ItemRemoval::remove(recent, ItemRemoval::review(recent), true);
    EXPECT_FALSE(refused.done);
    EXPECT_EQ(refused.error, QStringLiteral("The file is still being downloaded, so it was not removed."));
    EXPECT_TRUE(exists(recent));

    const auto gone = tw::test::removedEntries(before, tw::test::snapshot(R));
    EXPECT_EQ(gone.size(), std::size_t(removable.size())) << "something beside the chosen files went";
    for (const Made& m : removable)
        EXPECT_FALSE(exists(m.path)) << m.path.toStdString();
}

// Claims written by hand in the claims folder: one that names an entry
// that is not the private name made for its item, one whose name is ".",
// "..", holds a newline or a "/", one not named after its private name's
// tag: none renames anything, and each is dropped. A claim of ours whose
// folder was replaced since names the item in the folder that was there,
// never a path inside the new one.
TEST_F(ItemRemovalTree, CraftedClaimsRenameNothingThatIsNotOurs) {
    tree.folder(QStringLiteral("home/ann/.local/share"));
    const QByteArray folder = b(tree.folder(QStringLiteral("home/ann/Ordner \u00fc")));
    const QByteArray claims = H + "/.local/share/com.quelvo.Tarnwick/Removals";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(claims)));
    struct stat folderSt {};
    ASSERT_EQ(::stat(folder.constData(), &folderSt), 0);
    const QByteArray tag = "0123456789abcdef";
    const QByteArray other = "fedcba9876543210";
    auto write = [&](const QByteArray& file, const QByteArray& taken, const QByteArray& name) {
        QFile f(QFile::decodeName(claims + '/' + file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1 " + folder.toHex() + ' ' + QByteArray::number(quint64(folderSt.st_dev)) + ' ' +
                QByteArray::number(quint64(folderSt.st_ino)) + ' ' + taken.toHex() + ' ' + name.toHex() + '\n');
    };
    // Entries a crafted claim could aim at: a plain file, a private name of
    // another item, and names that look private but are not ours to give.
    const QString in = QStringLiteral("home/ann/Ordner \u00fc/");
    tree.file(in + QStringLiteral("Brief.txt"), "letter");
    const QByteArray otherItem = ".tarnwick-removing." + other + ".Anderes.txt";
    tree.file(in + QFile::decodeName(otherItem), "other");
    tree.file(in + QStringLiteral(".tarnwick-removing.x.Brief.txt"), "no tag");
    tree.file(in + QStringLiteral(".tarnwick-removing.aaaaaaaaaaaaaaaa..."), "dot dot");
    tree.file(in + QStringLiteral(".tarnwick-removing.bbbbbbbbbbbbbbbb.."), "dot");
    const QByteArray newline = ".tarnwick-removing.1234567890abcdef.a\nb";
    tree.file(in + QFile::decodeName(newline), "newline");
    const auto before = tw::test::snapshot(folder);

    write(tag + ".claim", otherItem, "Anderes.txt");                        // another claim's private name
    write(other + ".claim", otherItem, "Gestohlen.txt");                     // not the name it was made for
    write("1111111111111111.claim", ".tarnwick-removing.x.Brief.txt", "Brief.txt");  // no tag at all
    write("aaaaaaaaaaaaaaaa.claim", ".tarnwick-removing.aaaaaaaaaaaaaaaa...", "..");
    write("bbbbbbbbbbbbbbbb.claim", ".tarnwick-removing.bbbbbbbbbbbbbbbb..", ".");
    write("1234567890abcdef.claim", newline, "a\nb");
    write("cccccccccccccccc.claim", ".tarnwick-removing.cccccccccccccccc.x/y", "x/y");

    EXPECT_TRUE(ItemRemoval::recoverSetAside().isEmpty());
    EXPECT_EQ(tw::test::snapshot(folder), before);
    EXPECT_EQ(contents(folder + '/' + otherItem), "other");
    EXPECT_EQ(QDir(QFile::decodeName(claims)).entryList({QStringLiteral("*.claim")}, QDir::Files | QDir::Hidden),
              QStringList()) << "a claim that is not ours is dropped";

    // One of ours, exactly as a cut removal leaves it, whose folder was
    // replaced since: named in the folder that was there.
    const QByteArray taken = otherItem;
    write(other + ".claim", taken, "Anderes.txt");
    ASSERT_EQ(::rename(folder.constData(), (H + "/moved away").constData()), 0);
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QList<ItemRemoval::SetAside> told = ItemRemoval::recoverSetAside();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().folderMoved);
    EXPECT_EQ(told.front().path, folder + '/' + taken);
    EXPECT_EQ(told.front().ownPath, folder + "/Anderes.txt");
    EXPECT_FALSE(exists(folder + "/Anderes.txt"));
    EXPECT_EQ(contents(H + "/moved away/" + taken), "other");

    // In its own folder, it is given its name back.
    ASSERT_EQ(::rmdir(folder.constData()), 0);
    ASSERT_EQ(::rename((H + "/moved away").constData(), folder.constData()), 0);
    ASSERT_EQ(::stat(folder.constData(), &folderSt), 0);
    write(other + ".claim", taken, "Anderes.txt");
    EXPECT_TRUE(ItemRemoval::recoverSetAside().isEmpty());
    EXPECT_EQ(contents(folder + "/Anderes.txt"), "other");
    EXPECT_FALSE(exists(folder + '/' + taken));
}
