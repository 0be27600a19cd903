/*
 * Checks directory walks end to end: the tests build small trees on disk, walk them and compare
 * nodes, byte totals, progress reports and outcomes with figures worked out from the fixture.
 * Plain cases go through the local walk helper, while those about cancelling or swapping folders
 * build a TWScanOperation and run main() on it, so that a callback can act in the middle of the
 * walk. Worker count, start hook, chunk hook, mount table and clock are set through static setters
 * and outlive the call that set them. Each test that changes one therefore has to put it back, or
 * later tests would run with it.
 */
#include "platform/MainThread.h"
#include "platform/DirectoryWalk.h"
#include "platform/Mounts.h"
#include "scan/FileHashes.h"
#include "scan/PackageSize.h"
#include "scan/TWScanOperation.h"
#include "tests/common/TestSupport.h"
#include "tests/common/LyingJpegs.h"
#include "tests/scan/ScanTestSupport.h"

#include <QDir>
#include <QImage>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

using Options = TWScanService::Options;
using Result = TWScanService::Result;
using tw::test::bytes;
using tw::test::findNode;
using tw::test::names;

namespace {

// Walks without a progress callback and returns the result directly, for tests that only look at
// the nodes and totals.
Result walk(const QString& root, const Options& o = Options()) { return TWScanOperation::walk(bytes(root), o); }

// Uses lstat, so a link is described itself and not its target. The struct starts zeroed and the
// return code is dropped, so a path that is not there yields zeros and shows up as a failed
// comparison in the test.
struct stat lstatOf(const QString& path) {
    struct stat st {};
    ::lstat(bytes(path).constData(), &st);
    return st;
}

}  // namespace

// Even a root with nothing in it must give two separate reports, one at 0.0 before any folder is
// counted and one at 1.0 after the root itself has been counted.
TEST(ScanWalk, EmptyRootReportsFirstAndLast) {
    tw::test::FixtureTree tree;
    std::mutex m;
    std::vector<TWScanService::ProgressInfo> reports;
    const Result r = TWScanOperation::walk(bytes(tree.root()), Options(), [&](const auto& p) {
        // The vector is shared with whatever thread delivers the report, so each append takes the
        // lock. It is read without the lock below, once the walk has returned.
        std::lock_guard lock(m);
        reports.push_back(p);
    });
    EXPECT_TRUE(r.nodes.empty());
    EXPECT_EQ(r.totalBytes, 0);
    EXPECT_TRUE(r.finishedAt.has_value());
    // An assertion that ends the test, because front() and back() below need entries, and with a
    // single report they would be the same one.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().percentComplete, 0.0);
    EXPECT_EQ(reports.front().currentPath, bytes(tree.root()));
    EXPECT_EQ(reports.front().scannedDirs, 0);
    EXPECT_EQ(reports.back().percentComplete, 1.0);
    EXPECT_EQ(reports.back().scannedDirs, 1);
}

// A walk takes on workers as it finds entries: a tree large enough to start
// several, with a folder of many entries among many small ones, comes back
// whole and with each node once, as a walk with every worker from the start
// gives it.
TEST(ScanWalk, WorkersTakenOnDuringTheWalkMissAndRepeatNothing) {
    tw::test::FixtureTree tree;
    for (int f = 0; f < 2500; ++f)
        tree.file(QString("gro\u00df/f%1").arg(f), "");
    for (int d = 0; d < 60; ++d)
        for (int f = 0; f < 40; ++f)
            tree.file(QString("d%1/e/f%2.txt").arg(d).arg(f), "xy");
    Options o;
    o.includeDirectories = true;
    const Result ramped = walk(tree.root(), o);
    // A count of 8 replaces the growing number of workers for this second walk, which serves as
    // the reference. The 0 further down gives the normal count back.
    TWScanOperation::setWorkerCountOverride(8);
    const Result fixed = walk(tree.root(), o);
    TWScanOperation::setWorkerCountOverride(0);
    // One node for the big folder, 2500 files in it, two folders (d and d/e) for each of the 60
    // branches and 40 files in each branch: 1 + 2500 + 120 + 2400 = 5021. The root gets no node of
    // its own.
    const std::size_t expected = 1 + 2500 + 60 * 2 + 60 * 40;
    EXPECT_EQ(ramped.nodes.size(), expected);
    EXPECT_EQ(ramped.totalBytes, fixed.totalBytes);
    // Full paths are compared and not names, since f0.txt and its like occur in each of the 60
    // branches. Sorting removes the order in which workers happened to finish.
    auto paths = [](const Result& r) {
        std::vector<QByteArray> out;
        for (std::size_t i = 0; i < r.nodes.size(); ++i)
            out.push_back(r.nodes.ref(i).path());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<QByteArray> seen = paths(ramped);
    // In a sorted list two equal paths stand side by side, so finding no equal neighbours proves
    // that no node was reported twice.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, paths(fixed));
}

// A folder whose listing takes several reads (long names, beyond one
// listing buffer) comes back whole, beside a small one.
TEST(ScanWalk, AFolderOfSeveralListingsComesBackWhole) {
    tw::test::FixtureTree tree;
    // The 244 bytes are three digits, a dash and 240 bytes of tail, which stays below the usual
    // limit of 255 bytes for a name. The 400 names add up to about 97 KB, which is what spreads
    // the listing over several reads.
    const QString tail(120, QChar(0x00e9));  // two bytes each in UTF-8: names of 244 bytes
    for (int f = 0; f < 400; ++f)
        tree.file(QString("lang/%1-%2").arg(f).arg(tail), "abc");
    tree.file("kurz/a", "z");
    const Result r = walk(tree.root());
    // 400 long names and the one file in the small folder. Folders are not reported with default
    // options, so neither lang nor kurz adds to the count.
    EXPECT_EQ(r.nodes.size(), 401u);
    EXPECT_EQ(r.totalBytes, 400 * 3 + 1);
}

// Runs with 8 workers so that reports can come from several threads. They are checked in the order
// of arrival, so the walk has to deliver them in order and not merely compute rising values.
TEST(ScanWalk, ProgressNeverFallsAndEndsAtOne) {
    tw::test::FixtureTree tree;
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 30; ++f)
            tree.file(QString("d%1/sub/f%2.txt").arg(d).arg(f), "x");
    TWScanOperation::setWorkerCountOverride(8);
    std::mutex m;
    std::vector<TWScanService::ProgressInfo> reports;
    const Result r = TWScanOperation::walk(bytes(tree.root()), Options(), [&](const auto& p) {
        std::lock_guard lock(m);
        reports.push_back(p);
    });
    TWScanOperation::setWorkerCountOverride(0);
    EXPECT_EQ(r.nodes.size(), 1200u);
    EXPECT_EQ(r.totalBytes, 1200);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].percentComplete, reports[i - 1].percentComplete);
        EXPECT_GE(reports[i].scannedFiles, reports[i - 1].scannedFiles);
        // Only the final report may pass 0.98. Anything before it has to stay at or below that
        // mark, so that a caller can take 1.0 as the end of the walk.
        if (i + 1 < reports.size())
            EXPECT_LE(reports[i].percentComplete, 0.98);
    }
    EXPECT_EQ(reports.back().percentComplete, 1.0);
    EXPECT_EQ(reports.back().scannedFiles, 1200);
    // The root, 40 folders d0 to d39 and a sub folder in each: 1 + 40 + 40 = 81.
    EXPECT_EQ(reports.back().scannedDirs, 81);
}

// Each file here is dropped by a different rule, apart from the two that must survive. The
// non-ASCII folder and file show that names pass through as UTF-8 bytes.
TEST(ScanWalk, HiddenExcludedAndNamedEntries) {
    tw::test::FixtureTree tree;
    tree.file("keep.txt", "1");
    tree.file(".hidden", "1");
    tree.file(".hiddendir/inner.txt", "1");
    tree.file(".DS_Store", "1");
    tree.file("node_modules/pkg/index.js", "1");
    tree.file("Server.LOG", "1");
    tree.file("Thumbs.db", "1");
    tree.file("skipme/a.txt", "1");
    tree.file("skipme-too/b.txt", "1");
    tree.file("Ünïcødé/名前.txt", "1");

    Options o;
    o.excludedDirNames = {"node_modules"};
    // Given in lower case and without a dot, it still has to drop Server.LOG, so extensions are
    // matched without regard to case.
    o.excludedFileExtensions = {"log"};
    o.excludedFileNames = {"Thumbs.db"};
    o.excludedPrefixes = {bytes(tree.path("skipme"))};  // a plain prefix: also skips "skipme-too"
    // names() sorts by bytes, so the ASCII name comes before the one whose first byte is above
    // 0x7f.
    EXPECT_EQ(names(walk(tree.root(), o)), (std::vector<QByteArray>{"keep.txt", QString("名前.txt").toUtf8()}));

    Options visible;
    // With hidden entries allowed, .hiddendir is also entered, which is why inner.txt turns up
    // although its own name is not hidden.
    visible.skipHidden = false;
    const Result all = walk(tree.root(), visible);
    EXPECT_TRUE(findNode(all, ".hidden"));
    EXPECT_TRUE(findNode(all, "inner.txt"));
    EXPECT_FALSE(findNode(all, ".DS_Store"));  // never reported

    // A root under an excluded prefix gives nothing.
    Options underPrefix;
    underPrefix.excludedPrefixes = {bytes(tree.root())};
    EXPECT_TRUE(walk(tree.root(), underPrefix).nodes.empty());
}

// The same two files are walked in two modes. By default size is the file length and totalSize
// stays 0; in the on-disk mode size is the allocated space and totalSize carries the length.
TEST(ScanWalk, LogicalAndOnDiskSizes) {
    tw::test::FixtureTree tree;
    const QString one = tree.file("one.bin", "x");
    const QString sparse = tree.path("sparse.bin");
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(1 << 20));  // a hole: length without blocks
    }
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so the
    // factor is fixed. The value is read from the real file because a one-byte file takes a
    // different amount of space on different file systems.
    const qint64 allocated = static_cast<qint64>(lstatOf(one).st_blocks) * 512;

    const Result logical = walk(tree.root());
    ASSERT_TRUE(findNode(logical, "one.bin"));
    EXPECT_EQ(findNode(logical, "one.bin")->size, 1);
    EXPECT_EQ(findNode(logical, "one.bin")->totalSize, 0);
    EXPECT_FALSE(findNode(logical, "sparse.bin"));  // looks like a placeholder

    Options space;
    // The scan key is what switches to on-disk sizes. Placeholders have to be let in as well, or
    // the file made of a hole would be dropped before it is measured.
    space.scanKey = QStringLiteral("spaceAnalyzer");
    space.skipPlaceholders = false;
    const Result onDisk = walk(tree.root(), space);
    EXPECT_EQ(findNode(onDisk, "one.bin")->size, allocated);
    EXPECT_EQ(findNode(onDisk, "one.bin")->totalSize, 1);
    ASSERT_TRUE(findNode(onDisk, "sparse.bin"));
    EXPECT_EQ(findNode(onDisk, "sparse.bin")->totalSize, 1 << 20);
    // The total adds up allocated space and not lengths. The sparse file's share is taken from its
    // node, since the space a hole takes is up to the file system.
    EXPECT_EQ(onDisk.totalBytes, allocated + findNode(onDisk, "sparse.bin")->size);

    Options min;
    // one.bin has 1 byte and falls below the minimum of 2. sparse.bin is long enough at 1048576
    // bytes, but the default options still drop it as a placeholder, so nothing is left.
    min.minFileSize = 2;
    EXPECT_TRUE(walk(tree.root(), min).nodes.empty());
}

TEST(ScanWalk, FileNodeFields) {
    tw::test::FixtureTree tree;
    const QString p = tree.file("photo.JPG", "jpeg bytes");
    const Result r = walk(tree.root());
    ASSERT_EQ(r.nodes.size(), 1u);
    const auto& n = r.nodes.front();
    EXPECT_FALSE(n.id.isNull());
    EXPECT_EQ(n.id.version(), QUuid::Random);
    EXPECT_EQ(n.path, bytes(p));
    EXPECT_EQ(n.parentPath(), bytes(tree.root()));
    EXPECT_FALSE(n.isDir);
    ASSERT_TRUE(n.mtime.has_value());
    // Compared in whole seconds, because a QDateTime holds milliseconds and could not match the
    // nanoseconds of the status.
    EXPECT_EQ(n.mtime->toSecsSinceEpoch(), lstatOf(p).st_mtim.tv_sec);
    EXPECT_FALSE(n.uti.has_value());  // no option needs a type
    // Device and inode from the walk's own status read.
    EXPECT_EQ(n.dev, static_cast<qint64>(lstatOf(p).st_dev));
    EXPECT_EQ(n.inode, static_cast<qint64>(lstatOf(p).st_ino));
    EXPECT_FALSE(n.width.has_value());

    Options typed;
    // An allow list makes the walk work out types. The entry names a general type, and public.jpeg
    // passes because it is a kind of public.image.
    typed.allowedUTIs = QSet<QString>{"public.image"};
    const Result images = walk(tree.root(), typed);
    ASSERT_EQ(images.nodes.size(), 1u);
    EXPECT_EQ(images.nodes.front().uti, QString("public.jpeg"));
    EXPECT_EQ(images.nodes.front().fileType, QString("public.jpeg"));
    // The contents of these files are plain words and not image data, so the HEIC file can only
    // pass by its extension. notes.txt is refused because its type is not an image.
    tree.file("notes.txt", "text");
    tree.file("scan.heic", "heic");
    EXPECT_EQ(names(walk(tree.root(), typed)), (std::vector<QByteArray>{"photo.JPG", "scan.heic"}));
}

// Folder endings decide the outcome: Thing.app is recorded as one node and not entered, while
// Thing.weird has an ending that is not known as a package and is walked like any folder.
TEST(ScanWalk, FoldersAndPackages) {
    tw::test::FixtureTree tree;
    tree.file("Thing.app/Contents/MacOS/thing", QByteArray(10, 'x'));
    tree.file("Thing.app/Contents/.hidden", QByteArray(100, 'x'));
    tree.file("Thing.weird/inside.txt", "12345");
    tree.file("plain/a.txt", "1");

    const Result r = walk(tree.root());
    const auto app = findNode(r, "Thing.app");
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->isDir);
    EXPECT_TRUE(app->isPackage);
    EXPECT_EQ(app->size, 10);  // hidden contents do not count
    EXPECT_FALSE(app->mtime.has_value());
    EXPECT_FALSE(findNode(r, "thing"));  // not entered
    EXPECT_TRUE(findNode(r, "inside.txt"));
    EXPECT_FALSE(findNode(r, "plain"));  // no folder nodes by default
    // The package counts with its 10 visible bytes, inside.txt with 5 and a.txt with 1. The 100
    // hidden bytes in the package are missing from the total just as they are from its size.
    EXPECT_EQ(r.totalBytes, 10 + 5 + 1);

    Options dirs;
    dirs.includeDirectories = true;
    // Turning this off makes the walk go into packages. The folder node keeps its package mark,
    // and the files inside are reported as nodes of their own.
    dirs.recordPackages = false;
    const Result withDirs = walk(tree.root(), dirs);
    ASSERT_TRUE(findNode(withDirs, "plain"));
    // A folder node carries no size even though plain holds a file of one byte. With directories
    // included, file bytes are thus not counted a second time through their folders.
    EXPECT_EQ(findNode(withDirs, "plain")->size, 0);
    ASSERT_TRUE(findNode(withDirs, "Thing.app"));
    EXPECT_TRUE(findNode(withDirs, "Thing.app")->isPackage);  // still marked, but entered
    EXPECT_TRUE(findNode(withDirs, "thing"));

    Options unsized;
    // The package still gets its node, only without a measurement, so it reads 0 and not 10.
    unsized.recordPackageSize = false;
    EXPECT_EQ(findNode(walk(tree.root(), unsized), "Thing.app")->size, 0);
}

// Calls the measuring function directly to pin down its options and limits, and ends with a walk
// through a link. Big.APP is flat with 40 files of 2 bytes, so a sum tells at once how many
// entries were counted: 20 bytes means 10 entries.
TEST(ScanWalk, PackageMeasurementRulesAndBudgets) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder("home"));
    for (int i = 0; i < 40; ++i)
        tree.file(QString("Big.APP/f%1").arg(i), "ab");
    tree.file("Thing.weird/x", "123");
    tree.file("home/Library/CloudStorage/Drive/Doc.pages/x", "123");
    const QString file = tree.file("lone.bin", "12345");
    // The third argument is the stop check that the measurement asks as it goes; this one lets it
    // run to the end.
    const auto never = [] { return false; };
    Options o;
    // All 40 files of 2 bytes. The ending is in upper case, so a package has to be recognised
    // without regard to case.
    EXPECT_EQ(packageSizeByEnumeration(bytes(tree.path("Big.APP")), o, never), 80);
    EXPECT_EQ(packageSizeByEnumeration(bytes(tree.path("Thing.weird")), o, never), 0);  // lazy: unknown kind
    EXPECT_EQ(packageSizeByEnumeration(bytes(file), o, never), 5);  // the file system's own total
    EXPECT_EQ(packageSizeByEnumeration(bytes(tree.path("home/Library/CloudStorage/Drive/Doc.pages")), o, never), 0);
    Options eager;
    // Without the lazy rule the folder of unknown kind is measured too, and its one file gives 3
    // bytes where the same call gave 0 above.
    eager.lazyPackageSize = false;
    EXPECT_EQ(packageSizeByEnumeration(bytes(tree.path("Thing.weird")), eager, never), 3);
    Options off;
    off.recordPackageSize = false;
    EXPECT_EQ(packageSizeByEnumeration(bytes(tree.path("Big.APP")), off, never), 0);

    // Item limit: the sum so far.
    PackageSizeLimits items;
    // Ten entries of 2 bytes give 20. Reaching a limit is not an error: the caller gets the
    // partial sum.
    items.itemLimit = 10;
    EXPECT_EQ(packageSizeByEnumeration(bytes(tree.path("Big.APP")), o, never, items), 20);

    // Time limit on the test clock, checked every 8 entries.
    platform::TestClock clock;
    // The clock is a local object behind a static pointer, so it has to be taken out again before
    // the test ends; otherwise later code would read a destroyed clock.
    platform::Clock::setCurrent(&clock);
    PackageSizeLimits timed;
    // Eight entries at half a second make 4 seconds, which is over the limit of 3, so the first
    // check stops the sum at 8 * 2 = 16. A check at each entry would have stopped sooner and given
    // a smaller sum.
    timed.timeCheckEvery = 8;
    const auto slow = [&] {
        clock.advance(0.5);  // every entry takes half a second
        return false;
    };
    EXPECT_EQ(packageSizeByEnumeration(bytes(tree.path("Big.APP")), o, slow, timed), 16);
    // The real budget constants.
    EXPECT_EQ(PackageSizeLimits().timeLimitSeconds, 3.0);
    EXPECT_EQ(PackageSizeLimits().timeCheckEvery, 16384);
    EXPECT_EQ(PackageSizeLimits().itemLimit, 500000);
    platform::Clock::setCurrent(nullptr);

    int seen = 0;
    // The check is asked before an entry is added. It answers false three times and true on the
    // fourth, so three files of 2 bytes are in the sum.
    EXPECT_EQ(packageSizeByEnumeration(bytes(tree.path("Big.APP")), o, [&] { return ++seen > 3; }), 6);

    // A package reached through a followed link measures its contents.
    tree.symlink("Linked.app", tree.path("Big.APP"));
    Options follow;
    // Links are skipped by default, so this is needed for the link to be seen at all. The node
    // bears the name of the link and the size of the package it leads to.
    follow.followSymlink = true;
    EXPECT_EQ(findNode(walk(tree.root(), follow), "Linked.app")->size, 80);
}

// Measures the package both directly and through a walk while something is mounted on a folder
// inside it; both have to end with the 10 bytes of the package's own file.
TEST(ScanWalk, PackageWithAMountInside) {
    tw::test::FixtureTree tree;
    tree.file("Big.app/Contents/thing", QByteArray(10, 'x'));
    const QString point = tree.folder("Big.app/Contents/Volume");
    // Starts at -1, and the result as an empty optional, so that a callback that never ran cannot
    // pass for a measurement. The checks come after the mount helper has returned.
    qint64 size = -1;
    std::optional<Result> r;
    QString reason;
    if (!tw::test::withMountOn(
            point,
            [&] {
                size = packageSizeByEnumeration(bytes(tree.path("Big.app")), Options(), [] { return false; });
                r = walk(tree.root());
            },
            &reason))
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(size, 10);
    ASSERT_TRUE(r && findNode(*r, "Big.app"));
    EXPECT_EQ(findNode(*r, "Big.app")->size, 10);
}

// The folder real can be reached by its own name, by linked-dir and by the loop inside itself.
// Without following, all links are left out; with following, the walk must still come to an end.
TEST(ScanWalk, SymlinksSkippedUnlessFollowedAndCyclesEnd) {
    tw::test::FixtureTree tree;
    tree.file("real/a.txt", "abc");
    tree.file("real/deeper/b.txt", "de");
    tree.symlink("real/loop", tree.path("real"));      // a cycle
    tree.symlink("linked-file", tree.path("real/a.txt"));
    tree.symlink("linked-dir", tree.path("real"));
    tree.symlink("dangling", tree.path("nowhere"));

    EXPECT_EQ(names(walk(tree.root())), (std::vector<QByteArray>{"a.txt", "b.txt"}));

    Options follow;
    follow.followSymlink = true;
    const Result r = walk(tree.root(), follow);
    // Each folder is entered once, by whichever path reached it first.
    std::vector<QByteArray> n = names(r);
    // Counted by name, because a second visit to the folder under another path would add a second
    // a.txt. Which of the paths wins depends on the order of the walk and is left open.
    EXPECT_EQ(std::count(n.begin(), n.end(), QByteArray("a.txt")), 1);
    EXPECT_EQ(std::count(n.begin(), n.end(), QByteArray("b.txt")), 1);
    // A link to a file gets a node under its own name, beside the node of the file it leads to.
    // Entering only once applies to folders.
    EXPECT_EQ(std::count(n.begin(), n.end(), QByteArray("linked-file")), 1);
    EXPECT_FALSE(findNode(r, "dangling"));
}

// The name ends in .jpg on purpose: going by the extension alone, all three hash options would
// want to read it. The kind of the entry has to be looked at before any of them opens it.
TEST(ScanWalk, FifoInTheTreeIsNeverOpened) {
    tw::test::FixtureTree tree;
    tree.fifo("pipe.jpg");
    tree.file("a.jpg", "data");
    Options o;
    o.computeQuickHash = true;
    o.computeFullHash = true;
    o.computePHash = true;
    // Opening the FIFO would block this thread forever; the walk finishes.
    const Result r = walk(tree.root(), o);
    const auto pipe = findNode(r, "pipe.jpg");
    // The FIFO is still reported as an entry, only without a type and without hashes.
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(pipe->uti.has_value());
    EXPECT_FALSE(pipe->quickHash.has_value());
    EXPECT_FALSE(pipe->fullHash.has_value());
    EXPECT_FALSE(pipe->pHash64.has_value());
    EXPECT_EQ(findNode(r, "a.jpg")->uti, QString("public.jpeg"));

    // An allow list refuses what has no type.
    Options photos;
    photos.allowedUTIs = QSet<QString>{"public.image"};
    EXPECT_EQ(names(walk(tree.root(), photos)), (std::vector<QByteArray>{"a.jpg"}));
}

// The images of one folder are hashed in pieces that any worker takes, after
// the folder is listed: each node still gets the hash of its own file, the
// listing's other hashes stay beside it, and what does not decode gets none.
TEST(ScanWalk, EveryImageOfAFolderGetsItsOwnHash) {
    tw::test::FixtureTree tree;
    std::vector<QByteArray> images;
    for (int i = 0; i < 21; ++i) {
        // Width, colours and stripe pattern all depend on i, so that the pictures differ and a
        // hash put on the wrong node is likely to show up.
        QImage picture(48 + i, 40, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 17, 200, 120 + i * 5));
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if ((x * (i + 3)) / 16 % 2 == (y * (i + 1)) / 12 % 2)
                    picture.setPixel(x, y, qRgb(255 - i * 9, i * 11, 40));
        // The first 18 pictures share one folder and the last 3 go into a folder below it. Even
        // numbers are saved as JPEG and odd ones as PNG.
        const QString name = (i < 18 ? QStringLiteral("Fotos \u00fc/bild-%1") : QStringLiteral("Fotos \u00fc/mehr/bild-%1"))
                                 .arg(i) + (i % 2 ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        // Creates the file along with its folders; saving the picture then writes over it.
        const QString path = tree.file(name);
        ASSERT_TRUE(picture.save(path, i % 2 ? "PNG" : "JPG", 90));
        images.push_back(bytes(path));
    }
    tree.file("Fotos \u00fc/kaputt.jpg", "no picture at all");
    tree.file("Fotos \u00fc/notiz.txt", "text");
    Options o;
    o.computeQuickHash = true;
    o.computePHash = true;
    // One worker does all the pieces itself, while four can share them. The result has to be the
    // same either way.
    for (const int workers : {1, 4}) {
        TWScanOperation::setWorkerCountOverride(workers);
        const Result r = walk(tree.root(), o);
        int hashed = 0;
        for (std::size_t i = 0; i < r.nodes.size(); ++i) {
            const TWScanService::Node n = r.nodes[i];
            if (n.isDir)
                continue;
            EXPECT_TRUE(n.quickHash.has_value()) << n.path.constData();
            // The reference is the hash computed directly from the file at the node's own path.
            // For the broken picture and the text file nothing is expected.
            const auto expected = std::find(images.begin(), images.end(), n.path) != images.end()
                ? perceptualHash64OfImage(n.path)
                : std::nullopt;
            // Presence is compared first, so a hash that is missing or one too many fails here.
            // The values are only read when both sides have one.
            EXPECT_EQ(n.pHash64.has_value(), expected.has_value()) << n.path.constData();
            if (expected && n.pHash64) {
                EXPECT_EQ(*n.pHash64, *expected) << n.path.constData();
                ++hashed;
            }
        }
        // Without this count the loop would also pass if neither side had produced a hash, or if
        // the pictures were missing from the result.
        EXPECT_EQ(hashed, 21) << workers;
    }
    TWScanOperation::setWorkerCountOverride(0);
}

// An image that gets no hash is counted with why, whichever worker reads it.
TEST(ScanWalk, ImagesLeftOutAreCountedByWhy) {
    tw::test::FixtureTree tree;
    const QByteArray progressive = tw::test::smallJpeg(64);
    tree.file("Fotos \u00fc/gut.jpg", progressive);
    // The same picture with its frame size changed to 14000 by 14000, which is 196 million pixels.
    // It has to be turned down for the memory that would take, and counted apart from broken
    // files.
    tree.file("Fotos \u00fc/riesig.jpg", tw::test::withFrameSize(progressive, 14000, 14000));
    tree.file("Fotos \u00fc/scans.jpg", tw::test::withRepeatedFirstScan(progressive, 3000));
    tree.file("Fotos \u00fc/kaputt.jpg", "no picture at all");
    Options o;
    o.computePHash = true;
    for (const int workers : {1, 4}) {
        TWScanOperation::setWorkerCountOverride(workers);
        const Result r = walk(tree.root(), o);
        // One file for each reason: kaputt.jpg does not decode, riesig.jpg needs too much memory
        // and scans.jpg has too many scans. Comparing the whole struct also fails if a picture is
        // counted under two reasons.
        TWScanService::Result::ImagesLeftOut expected;
        expected.notDecoded = 1;
        expected.tooMuchMemory = 1;
        expected.tooManyScans = 1;
        EXPECT_EQ(r.imagesLeftOut, expected) << workers;
        EXPECT_TRUE(findNode(r, "gut.jpg")->pHash64.has_value());
        EXPECT_FALSE(findNode(r, "riesig.jpg")->pHash64.has_value());
    }
    TWScanOperation::setWorkerCountOverride(0);
}

// The path of the bottom file is longer than PATH_MAX, which is 4096 bytes on Linux, so a system
// call given the whole path would refuse it. The walk has to work relative to open folders, and
// still report the full path.
TEST(ScanWalk, TreeDeeperThanPathMaxIsWalkedWhole) {
    tw::test::FixtureTree tree{tw::test::FixtureTree::InMemory()};
    tree.file("top.txt", "t");
    const tw::test::DeepChain chain(tree.root(), 8000, "bottom.txt", "bottom");
    Options o;
    o.computeQuickHash = true;
    const Result r = walk(tree.root(), o);
    EXPECT_EQ(names(r), (std::vector<QByteArray>{"bottom.txt", "top.txt"}));
    const auto bottom = findNode(r, "bottom.txt");
    ASSERT_TRUE(bottom);
    EXPECT_EQ(bottom->path, chain.bottom() + "/bottom.txt");
    EXPECT_EQ(bottom->size, 6);
    EXPECT_TRUE(bottom->quickHash.has_value());  // read through its folder, not by its path
    // Six bytes at the bottom and one at the top. A chain cut short would lose the six.
    EXPECT_EQ(r.totalBytes, 7);
    EXPECT_EQ(r.unreadableFolders, 0);
}

// A folder the user may not read is counted in the result and logged, and
// the walk goes on with its siblings. Root reads every folder, so under root
// (as CI runs) the case runs again as an ordinary user.
TEST(ScanWalk, UnreadableFolderIsCountedAndSiblingsGoOn) {
    // Shared by both ways of running the case. It takes the path as bytes because the second run
    // gets it as an argument and does not build a tree itself.
    auto check = [](const QByteArray& caches) {
        // The log goes to standard output, so it is captured around the walk alone. The 13
        // expected in the line is EACCES on Linux, the error for a folder without read permission.
        testing::internal::CaptureStdout();
        const Result r = TWScanOperation::walk(caches, Options());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(findNode(r, "sibling.txt"));
        EXPECT_FALSE(findNode(r, "secret.txt"));
        EXPECT_EQ(r.unreadableFolders, 1);
        EXPECT_EQ(r.outcome, TWScanService::Outcome::finished);
        // Inside a heavy Library folder the raw reader logs it.
        EXPECT_NE(out.find("opendir failed: " + caches.toStdString() + "/locked 13\n"), std::string::npos) << out;
    };
    // This is the second run, started by the branch for root below. It only checks the tree that
    // the first run built and returns before making one, since that tree belongs to the first run.
    if (const std::optional<QByteArray> caches = tw::test::unprivilegedArgument()) {
        // Drops the last three parts of the path: .../home/Library/Caches/app becomes .../home,
        // the same root that the first run uses.
        tw::test::ScopedRoots roots(QFile::decodeName(*caches).section('/', 0, -4));
        check(*caches);
        return;
    }
    tw::test::FixtureTree tree;
    const QString home = tree.folder("home");
    tw::test::ScopedRoots roots(home);
    const QString caches = tree.folder("home/Library/Caches/app");
    tree.file("home/Library/Caches/app/sibling.txt", "1");
    tree.file("home/Library/Caches/app/locked/secret.txt", "1");
    // Mode 0 takes away reading and entering. It is set back to 0755 before the skip and at the
    // end, so that an ordinary user can delete the tree again.
    ASSERT_EQ(::chmod(bytes(tree.path("home/Library/Caches/app/locked")).constData(), 0), 0);
    if (::geteuid() != 0) {
        check(bytes(caches));
    } else {
        // The other user has to be able to pass through the top folder of the tree, or the walk
        // would fail there and never meet the locked folder.
        ASSERT_EQ(::chmod(bytes(tree.root()).constData(), 0755), 0);
        QString reason;
        QByteArray output;
        // An empty status means that the second run could not be started, which is a reason to
        // skip. A status other than 0 is a real failure.
        const std::optional<int> status = tw::test::rerunUnprivileged(bytes(caches), &reason, &output);
        if (!status) {
            ::chmod(bytes(tree.path("home/Library/Caches/app/locked")).constData(), 0755);
            GTEST_SKIP() << reason.toStdString();
        }
        EXPECT_EQ(*status, 0) << output.toStdString();
        // The exit status alone proves too little, since a run in which the test was skipped also
        // ends with 0. The summary has to show that one test really passed.
        EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.toStdString();
    }
    ::chmod(bytes(tree.path("home/Library/Caches/app/locked")).constData(), 0755);

    // A root that does not exist: no nodes, nothing unreadable, a normal end.
    const Result missing = walk(tree.path("nowhere"));
    EXPECT_TRUE(missing.nodes.empty());
    EXPECT_EQ(missing.unreadableFolders, 0);
    EXPECT_EQ(missing.outcome, TWScanService::Outcome::finished);
}

// Folders below Library/Caches of the home are listed by the raw reader. Its nodes need the device
// and inode just as on the ordinary route, and packages must be recognised there too.
TEST(ScanWalk, RawRouteCarriesDeviceAndInode) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder("home"));
    const QString f = tree.file("home/Library/Caches/app/data.bin", "1");
    tree.file("home/Library/Caches/app/Old.app/x", "22");
    const Result r = walk(tree.path("home/Library/Caches/app"));
    const auto n = findNode(r, "data.bin");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->inode, static_cast<qint64>(lstatOf(f).st_ino));
    EXPECT_TRUE(n->dev.has_value());
    ASSERT_TRUE(findNode(r, "Old.app"));
    EXPECT_TRUE(findNode(r, "Old.app")->isPackage);
}

TEST(ScanWalk, PseudoFileSystemsAreNeverRead) {
    EXPECT_TRUE(TWScanOperation::walk("/proc", Options()).nodes.empty());
    EXPECT_TRUE(TWScanOperation::walk("/sys/kernel", Options()).nodes.empty());

    // Nor through a followed link, which no mount point names.
    tw::test::FixtureTree tree;
    tree.file("a.txt", "a");
    tree.symlink("kernel", "/proc/sys/kernel");
    Options follow;
    follow.followSymlink = true;
    EXPECT_EQ(names(walk(tree.root(), follow)), (std::vector<QByteArray>{"a.txt"}));
}

// Checks the values an operation derives from its root and options alone, so no walk is needed.
TEST(ScanWalk, OperationFixedState) {
    struct Tau {
        const char* root;
        double tau;
    };
    // The table shows that the value depends on the exact place: /Library/Caches has 90000, while
    // /Library above it gets 35000, the same as an ordinary folder in a home.
    for (const Tau& t : {Tau{"/", 140000}, Tau{"/System/Library", 90000}, Tau{"/Library/Caches", 90000},
                         Tau{"/Library", 35000}, Tau{"/home/x/Documents", 35000}})
        EXPECT_EQ(TWScanOperation::progressTauFor(t.root), t.tau) << t.root;
    Options o;
    // Keys match whatever their case, but only as whole words: a space in the middle, an empty key
    // or no key at all leaves on-disk sizes off.
    for (const char* key : {"spaceAnalyzer", "SPACE", "space"}) {
        o.scanKey = QString(key);
        EXPECT_TRUE(TWScanOperation::wantOnDiskSizeFor(o)) << key;
    }
    for (const char* key : {"space Analyzer", ""}) {
        o.scanKey = QString(key);
        EXPECT_FALSE(TWScanOperation::wantOnDiskSizeFor(o)) << key;
    }
    o.scanKey.reset();
    EXPECT_FALSE(TWScanOperation::wantOnDiskSizeFor(o));
    // The walk may start with fewer workers than the maximum and take on more, so the starting
    // count must not be above the maximum, which itself is at most 64.
    const int n = TWScanOperation::workerCount(false);
    EXPECT_GE(n, 2);
    EXPECT_GE(TWScanOperation::maxWorkerCount(false), n);
    EXPECT_LE(TWScanOperation::maxWorkerCount(false), 64);
    EXPECT_EQ(TWScanOperation::workerCount(true), 1);
    EXPECT_EQ(TWScanOperation::maxWorkerCount(true), 1);
    // An override sets the starting count and the maximum to the same number, so a walk under it
    // has a fixed number of workers.
    TWScanOperation::setWorkerCountOverride(12);
    EXPECT_EQ(TWScanOperation::workerCount(false), 12);
    EXPECT_EQ(TWScanOperation::maxWorkerCount(false), 12);
    TWScanOperation::setWorkerCountOverride(0);
}

TEST(ScanWalk, CloudRootIsWalkedWholeByOneWorker) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder("home"));
    tree.file("home/Library/Mobile Documents/com~apple~CloudDocs/a/b/c/deep.txt", "1");
    tree.file("home/Library/Mobile Documents/com~apple~CloudDocs/top.txt", "1");
    // This operation is never run; it is only built to ask how the root is classified. The walk
    // below makes its own.
    TWScanOperation op(bytes(tree.path("home/Library/Mobile Documents/com~apple~CloudDocs")), Options(), {}, {}, {});
    EXPECT_TRUE(op.rootIsCloud());
    const Result r = walk(tree.path("home/Library/Mobile Documents/com~apple~CloudDocs"));
    // The file four folders down must come back as well, so a cloud root given by the caller is
    // walked to its full depth.
    EXPECT_EQ(names(r), (std::vector<QByteArray>{"deep.txt", "top.txt"}));
}

// The lines follow the Linux mountinfo format. They include a space written as \040, which has to
// be decoded, and a line with the optional field shared:5, so the type must be found after the
// lone dash and not at a fixed column.
TEST(MountTable, ParsesAndClassifies) {
    const QByteArray info =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "23 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "24 1 0:40 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
        "25 1 0:41 / /srv/share rw shared:5 - nfs4 server:/x rw\n"
        "26 1 0:42 / /home/u/remote rw - fuse.sshfs u@h:/ rw\n"
        "27 1 0:43 / /data rw - xfs /dev/sdc1 rw\n";
    const auto t = platform::MountTable::fromText(info);
    ASSERT_TRUE(t.at("/proc"));
    EXPECT_TRUE(platform::MountTable::isPseudoType(t.at("/proc")->type));
    ASSERT_TRUE(t.at("/media/usb stick"));
    EXPECT_TRUE(platform::MountTable::isRemovableOrNetworkMount("/media/usb stick", *t.at("/media/usb stick")));
    EXPECT_TRUE(platform::MountTable::isRemovableOrNetworkMount("/srv/share", *t.at("/srv/share")));
    EXPECT_TRUE(platform::MountTable::isRemovableOrNetworkMount("/home/u/remote", *t.at("/home/u/remote")));
    EXPECT_FALSE(platform::MountTable::isRemovableOrNetworkMount("/data", *t.at("/data")));
    EXPECT_FALSE(platform::MountTable::isPseudoType("ext4"));
    // Both / and /proc contain this path, and the deeper mount has to win. /etc/passwd has no
    // closer mount and falls back to the root's ext4.
    EXPECT_EQ(t.containing("/proc/self/fd")->type, "proc");
    EXPECT_EQ(t.containing("/etc/passwd")->type, "ext4");
}

// Nothing is really mounted: the folders are ordinary ones, and only the table handed to the walk
// declares some of them to be mounts. That way the rules can be tested without special rights.
TEST(ScanWalk, MountsPseudoAlwaysRemovableAndNetworkOnWholeDiskScans) {
    tw::test::FixtureTree tree;
    tree.file("disk/a.txt", "1");
    tree.file("proc/self/status", "1");
    tree.file("nfs/share/b.txt", "1");
    tree.file("media/usb/c.txt", "1");
    const QByteArray root = bytes(tree.root());
    // Builds one mountinfo line. Spaces in the path are escaped as the kernel does it, or a
    // temporary folder with a space in its name would break the fields apart.
    const auto line = [](const QByteArray& point, const char* type) {
        return "1 1 0:1 / " + QByteArray(point).replace(" ", "\\040") + " rw - " + type + " src rw\n";
    };
    const platform::MountTable table = platform::MountTable::fromText(
        line(root + "/disk", "ext4") + line(root + "/proc", "proc") + line(root + "/nfs", "nfs4"));
    // The walk reads the table through this pointer, so the table has to live until the pointer is
    // cleared at the end of the test.
    TWScanOperation::setMountTableForTesting(&table);
    // Any scan leaves pseudo file systems out; only a whole-disk scan leaves
    // out network mounts.
    EXPECT_EQ(names(walk(tree.root())), (std::vector<QByteArray>{"a.txt", "b.txt", "c.txt"}));
    Options wholeDisk;
    // Now b.txt goes with the network mount. c.txt stays although it lies below media/usb, because
    // the table has no mount there.
    wholeDisk.skipVolumesMounts = true;
    EXPECT_EQ(names(walk(tree.root(), wholeDisk)), (std::vector<QByteArray>{"a.txt", "c.txt"}));
    // A network mount chosen as the root itself is walked.
    EXPECT_EQ(names(walk(tree.path("nfs"), wholeDisk)), (std::vector<QByteArray>{"b.txt"}));
    // A root given through a link meets the same mounts by their real paths.
    tw::test::FixtureTree elsewhere;
    // The link lives in a second tree so that it is not itself an entry of the tree being walked.
    const QString alias = elsewhere.symlink("alias", tree.root());
    EXPECT_EQ(names(walk(alias, wholeDisk)), (std::vector<QByteArray>{"a.txt", "c.txt"}));
    EXPECT_EQ(names(walk(alias + "/", wholeDisk)), (std::vector<QByteArray>{"a.txt", "c.txt"}));
    TWScanOperation::setMountTableForTesting(nullptr);
}

// A cancelled operation still closes its reports: the one at 1.0 comes next to last and the
// completion comes last, exactly once. A caller can therefore clean up in the completion.
TEST(ScanWalk, CancelledOperationCompletesOnceAfterItsLastReport) {
    tw::test::FixtureTree tree;
    tree.file("a/b.txt", "1");
    std::vector<std::string> events;
    std::vector<Result> results;
    std::mutex m;
    TWScanOperation op(
        bytes(tree.root()), Options(), {},
        [&](const TWScanService::ProgressInfo& p) {
            std::lock_guard lock(m);
            events.push_back(p.percentComplete == 1.0 ? "last" : "progress");
        },
        [&](const Result& r) {
            std::lock_guard lock(m);
            events.push_back("done");
            results.push_back(r);
        });
    // Cancels from inside the start hook, so the operation is already running but has listed
    // nothing yet. The hook refers to op and is cleared as soon as main() returns.
    TWScanOperation::setStartHookForTesting([&](const QByteArray&) { op.cancel(); });
    op.main();
    TWScanOperation::setStartHookForTesting({});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, TWScanService::Outcome::cancelled);
    EXPECT_TRUE(results[0].nodes.empty());
    // At least one earlier report, the one at 1.0 and the completion. This also makes the index of
    // size minus 2 valid.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], "last");
    EXPECT_EQ(events.back(), "done");

    // Cancelled before it started: nothing at all.
    int calls = 0;
    // Both callbacks raise the same counter, so 0 proves that neither a report nor a completion
    // was sent.
    TWScanOperation early(bytes(tree.root()), Options(), {}, [&](const auto&) { ++calls; },
                          [&](const Result&) { ++calls; });
    early.cancel();
    early.main();
    EXPECT_EQ(calls, 0);
}

// A scan that hashes whole files stops between the pieces of a file when
// cancelled, and answers cancelled.
TEST(ScanWalk, ACancelStopsAWholeFileHashBetweenPieces) {
    tw::test::FixtureTree tree;
    // Large enough to be read in several pieces, with 7 bytes over so that it does not end on an
    // even boundary.
    tree.sizedFile("big.bin", 5 * 1024 * 1024 + 7);
    Options o;
    o.computeFullHash = true;
    std::vector<Result> results;
    TWScanOperation op(bytes(tree.root()), o, {}, {}, [&](const Result& r) { results.push_back(r); });
    int pieces = 0;
    // Runs once for each piece and cancels during the first. If the hash only looked for a cancel
    // at the end of the file, the counter would go on rising.
    TWScanOperation::setConfirmChunkHookForTesting([&] {
        ++pieces;
        op.cancel();
    });
    op.main();
    TWScanOperation::setConfirmChunkHookForTesting({});
    EXPECT_EQ(pieces, 1);  // nothing read after the cancel
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, TWScanService::Outcome::cancelled);
}

// A folder replaced by a link while the walk runs is never entered through
// that link, also where the walk has to open a folder by its path (more
// folders waiting than it keeps open): nothing from outside the root is
// reported as inside it.
TEST(ScanWalk, AFolderSwappedForALinkMidWalkIsNotEnteredThroughIt) {
    tw::test::FixtureTree tree, outside;
    // A chain of folders, each holding the next and a side folder. The side
    // folder is listed first, so the walk (newest first, one worker) goes
    // down the chain while every side folder waits and its parent stays
    // open, until no more folders may be kept open.
    QString level, mirror;
    QString firstName;
    for (int depth = 0; depth < 24; ++depth) {
        const QString here = level.isEmpty() ? tree.root() : tree.path(level);
        ::mkdir(bytes(here + "/a").constData(), 0755);
        ::mkdir(bytes(here + "/b").constData(), 0755);
        // The file system decides in which order a and b are listed, so the order is read back.
        // The first becomes the side folder and the second carries the chain on, which gives the
        // walk described above on any file system.
        std::vector<QByteArray> order;
        for (const auto& e : platform::DirectoryWalk::list(bytes(here), false))
            order.push_back(e.name);
        ASSERT_EQ(order.size(), 2u);
        const QString side = QString::fromLatin1(order[0]), next = QString::fromLatin1(order[1]);
        tree.file(level + (level.isEmpty() ? "" : "/") + side + "/mine.txt", "1");
        // The outer tree has the same layout with secret.txt in place of mine.txt. A path that
        // goes through the link would therefore lead to a real folder there, and the mistake would
        // show up by name.
        outside.file(level + (level.isEmpty() ? "" : "/") + side + "/secret.txt", "1");
        if (firstName.isEmpty())
            firstName = next;
        level += (level.isEmpty() ? "" : "/") + next;
    }
    // The package at the bottom marks the moment for the swap: its path in a report means that the
    // walk has gone down the whole chain while the side folders still wait.
    tree.folder(level + "/p.app");
    tree.file(level + "/p.app/x", "1");

    struct rlimit before {};
    ::getrlimit(RLIMIT_NOFILE, &before);
    struct rlimit low = before;
    // With 24 side folders waiting and at most 16 folders held open, some of them have to be
    // opened again by path. The old limit is kept and put back after the run.
    low.rlim_cur = 64;  // keeps at most 16 folders open
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TWScanOperation::setWorkerCountOverride(1);
    bool swapped = false;
    Result result;
    TWScanOperation op(
        bytes(tree.root()), Options(), {},
        [&](const TWScanService::ProgressInfo& p) {
            // Set off only once, by the first report whose path ends in p.app; later reports
            // return here.
            if (swapped || !p.currentPath.endsWith("p.app"))
                return;
            // Deep in the chain: its first folder becomes a link elsewhere.
            swapped = true;
            const QByteArray first = bytes(tree.path(firstName));
            // The rename leaves folders that are already open usable, as they are held by
            // descriptor. A path through the old name now leads through the link into the outer
            // tree.
            ASSERT_EQ(::rename(first.constData(), bytes(tree.path("moved")).constData()), 0);
            ASSERT_EQ(::symlink(bytes(outside.path(firstName)).constData(), first.constData()), 0);
        },
        {});
    // The sink receives the result by move, so the operation needs no completion callback here.
    op.setResultSink([&](Result&& r) { result = std::move(r); });
    op.main();
    TWScanOperation::setWorkerCountOverride(0);
    ::setrlimit(RLIMIT_NOFILE, &before);
    // If the report for p.app never came, no folder was swapped and the check for secret.txt would
    // pass without testing anything.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(result.outcome, TWScanService::Outcome::finished);
    // Only names from outside are ruled out. How many mine.txt files are found after the swap is
    // not fixed here.
    for (const QByteArray& name : names(result))
        EXPECT_NE(name, "secret.txt");
}
