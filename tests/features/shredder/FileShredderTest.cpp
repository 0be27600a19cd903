/*
 * Runs the shredder on real files in temporary trees and checks what is overwritten, what is
 * removed and what is refused. Most tests build a tree, shred one path, then compare the outcome,
 * the byte counts given to the progress callback and what is left on disk. An empty list of counts
 * stands for nothing written, so refusals are checked with it and with the contents. Tests of busy
 * files need their holders running before the shred, and those that mount do so in a namespace of
 * a child process or a thread, where the mounts stay out of the main thread's view.
 */
#include "features/shredder/FileShredder.h"
#include "features/shredder/ShredderViewModel.h"

#include "platform/FileFacts.h"
#include "platform/Roots.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/RunningCopy.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/TreeSnapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

using tw::test::FixtureTree;

namespace {

// The system calls need the path in the file system's encoding. The result is a temporary, so a
// constData() pointer taken from it is good only until the end of the expression that makes the
// call.
QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

// Shreds without an identity stamp, so a replaced item would not be noticed here; the tests for
// that call shred() themselves. If chunks is given, it receives the byte count of each progress
// call in order.
ShredOutcome run(const FileShredder& shredder, const QString& path, ShredPasses passes = ShredPasses::three,
                 bool rename = true, std::vector<qint64>* chunks = nullptr, const AtomicFlag* flag = nullptr) {
    // Shared by the calls that pass no flag of their own. It is const and stays unset, so those
    // shreds are not cancelled.
    static const AtomicFlag idle;
    return shredder.shred({bytes(path), passes, rename, std::nullopt}, flag ? *flag : idle,
                          [chunks](qint64 n) {
                              if (chunks)
                                  chunks->push_back(n);
                          });
}

// A file that cannot be opened gives the same empty array as an empty file. Comparing with text
// that is not empty therefore also proves that the file is still there.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry under the root with its bytes.
QHash<QString, QByteArray> treeContents(const FixtureTree& tree) {
    // Folders and unreadable entries stay in the table with empty bytes, so comparing two tables
    // finds added and missing names as well as changed data.
    QHash<QString, QByteArray> out;
    for (const QByteArray& entry : tw::test::snapshot(bytes(tree.root())))
        out.insert(QFile::decodeName(entry), contents(tree.path(QFile::decodeName(entry))));
    return out;
}

// What a refusal names: the program of the process holding the file, here
// this test's own program, forked.
QString heldByThisTest() {
    return QStringLiteral("in use by ") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// Each item of the table fails with its reason before a byte is written.
void expectRefusedBeforeAnyWrite(const FixtureTree& tree, const std::vector<std::pair<QString, QString>>& table) {
    for (const auto& [item, reason] : table) {
        std::vector<qint64> chunks;
        const ShredOutcome outcome = run(FileShredder(4), tree.path(item), ShredPasses::one, true, &chunks);
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller
        // still goes on to compare the tree.
        ASSERT_EQ(outcome.kind, ShredOutcome::Kind::failed) << item.toStdString();
        EXPECT_EQ(shredErrorMessage(outcome.error), reason) << item.toStdString();
        EXPECT_TRUE(chunks.empty()) << item.toStdString();
    }
}

// Hidden makes leftover dot names show up, and System makes Qt list FIFOs and links whose target
// is missing. Sorting by name lets the result be compared with a fixed list.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(FileShredder, ChunkEdgesWriteEachPassInChunksAndRemoveOnlyTheFile) {
    struct Case {
        qint64 size;
        ShredPasses passes;
        std::vector<qint64> chunks;
    };
    // Chunk size 8 stands in for 8 MiB: exactly one chunk, one byte over, none.
    const std::vector<Case> cases{
        {0, ShredPasses::seven, {}},
        {1, ShredPasses::one, {1}},
        {8, ShredPasses::three, {8, 8, 8}},
        {9, ShredPasses::seven, {8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1}},
    };
    // Each pass starts again at the beginning of the file. With chunk size 8, a 9-byte file gives
    // 8 and 1 per pass, so seven passes make 14 calls. An empty file makes none and still has to
    // be removed.
    const FileShredder shredder(8);
    for (const Case& c : cases) {
        FixtureTree tree;
        const QString victim = tree.sizedFile(QStringLiteral("Geheimnis é.txt"), c.size);
        tree.file(QStringLiteral("Nachbar ü.txt"), "stays");
        std::vector<qint64> chunks;
        const ShredOutcome outcome = run(shredder, victim, c.passes, true, &chunks);
        EXPECT_EQ(outcome.kind, ShredOutcome::Kind::shredded) << c.size;
        EXPECT_EQ(chunks, c.chunks) << c.size;
        EXPECT_EQ(entries(tree.root()), QStringList{QStringLiteral("Nachbar ü.txt")}) << c.size;
        EXPECT_EQ(contents(tree.path(QStringLiteral("Nachbar ü.txt"))), "stays");
    }
}

TEST(FileShredder, OverwritesWithFreshBytesThenHidesTruncatesAndStripsAttributes) {
    FixtureTree tree;
    const QString victim = tree.sizedFile(QStringLiteral("Tagebuch 日記.txt"), 20, 'a');
    // Set so that the check for an empty attribute list at the end has something to prove.
    ASSERT_EQ(::setxattr(bytes(victim).constData(), "user.origin", "x", 1, 0), 0);
    // A descriptor kept open sees the inode after its name is gone.
    const int kept = ::open(bytes(victim).constData(), O_RDONLY);
    ASSERT_GE(kept, 0);
    unsigned char next = 0;
    std::vector<unsigned char> fills;
    // Stands in for the random source: it fills the buffer with 1, then 2, and so on, and returns
    // 0 for success. The byte found on disk thus tells which call produced it.
    const FileShredder shredder(8, [&](unsigned char* buffer, size_t length) {
        ++next;
        fills.push_back(next);
        std::fill(buffer, buffer + length, next);
        return 0;
    });
    // Where the chunk just reported begins. The 20-byte file comes as 8, 8 and 4, so the offset
    // goes 0, 8, 16 and then (16 + 4) % 20 = 0 for the next pass.
    off_t offset = 0;
    bool sawFill = true;
    const AtomicFlag flag;
    // The callback reads the chunk back through the kept descriptor. This works only because a
    // chunk is filled, written and reported before the next one is filled; otherwise next would
    // already be ahead of the bytes on disk.
    const ShredOutcome outcome = shredder.shred({bytes(victim), ShredPasses::three, true, std::nullopt}, flag, [&](qint64 n) {
        std::vector<unsigned char> back(static_cast<size_t>(n));
        ::pread(kept, back.data(), size_t(n), offset);
        // Folded into one flag, so a single wrong chunk in any pass is remembered until the check
        // after the shred.
        sawFill = sawFill && std::all_of(back.begin(), back.end(), [&](unsigned char b) { return b == next; });
        offset = (offset + n) % 20;
    });
    ASSERT_EQ(outcome.kind, ShredOutcome::Kind::shredded);
    EXPECT_TRUE(sawFill);
    EXPECT_EQ(fills.size(), 9u);  // 8 + 8 + 4 per pass, each chunk its own bytes
    struct stat st {};
    // The open descriptor keeps the inode alive, so its last state can still be read: cut to
    // length 0 and with no name left.
    ASSERT_EQ(::fstat(kept, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_nlink, 0u);
    // Called with size 0, flistxattr returns the room the attribute names would need, so 0 means
    // that none are left.
    EXPECT_EQ(::flistxattr(kept, nullptr, 0), 0);
    // Zeroed and one byte longer than what readlink may fill, because readlink adds no terminator.
    char link[512] = {};
    ::readlink(("/proc/self/fd/" + std::to_string(kept)).c_str(), link, sizeof link - 1);
    // For a removed file the kernel shows the last path followed by " (deleted)". Taking the part
    // after the last slash and up to the first space leaves the bare name: a dot and 32 more
    // characters. The original name would have been cut to Tagebuch.
    const QString last = QFile::decodeName(link).section(QLatin1Char('/'), -1).section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(last.size(), 33) << link;
    EXPECT_TRUE(last.startsWith(QLatin1Char('.')));
    ::close(kept);
    EXPECT_TRUE(entries(tree.root()).isEmpty());
}

TEST(FileShredder, WithoutRenameTheFileKeepsItsNameToTheEnd) {
    FixtureTree tree;
    const QString victim = tree.sizedFile(QStringLiteral("Brief ö.txt"), 5);
    // Kept open so that /proc can tell the name the file had when it was removed.
    const int kept = ::open(bytes(victim).constData(), O_RDONLY);
    ASSERT_EQ(run(FileShredder(8), victim, ShredPasses::one, false).kind, ShredOutcome::Kind::shredded);
    char link[512] = {};
    ::readlink(("/proc/self/fd/" + std::to_string(kept)).c_str(), link, sizeof link - 1);
    // Taken aside only to be removed, under a private name that keeps its own.
    const QString removedAs = QFile::decodeName(link).section(QLatin1Char('/'), -1);
    EXPECT_TRUE(removedAs.startsWith(QStringLiteral(".tarnwick-removing."))) << link;
    EXPECT_TRUE(removedAs.endsWith(QStringLiteral(".Brief ö.txt (deleted)"))) << link;
    ::close(kept);
}

TEST(FileShredder, ItemsAlreadyGoneAreReportedAsSuchAndTouchNothing) {
    FixtureTree tree;
    tree.file(QStringLiteral("bleibt.txt"), "x");
    // Three ways for a path to lead nowhere: no such name, a path that goes through a regular
    // file, and a parent folder that does not exist. The system reports the second with another
    // error number than the others, yet the outcome has to be the same.
    for (const QString& missing : {tree.path(QStringLiteral("weg ß.txt")), tree.path(QStringLiteral("bleibt.txt/unter")),
                                   tree.path(QStringLiteral("kein Ordner/datei"))}) {
        EXPECT_EQ(run(FileShredder(8), missing).kind, ShredOutcome::Kind::alreadyGone) << missing.toStdString();
    }
    EXPECT_EQ(contents(tree.path(QStringLiteral("bleibt.txt"))), "x");
}

TEST(FileShredder, LinksFifosAndHardLinkedFilesAreNeverOverwritten) {
    // The link targets live in a separate tree, so a shred that followed a link would show up
    // there, apart from the removal of the link itself.
    FixtureTree outside;
    const QString target = outside.file(QStringLiteral("Ziel ä.txt"), "target data");
    const QString targetDir = outside.folder(QStringLiteral("Zielordner"));
    outside.file(QStringLiteral("Zielordner/inner.txt"), "inner");
    FixtureTree tree;
    const QString fileLink = tree.symlink(QStringLiteral("link → Datei"), target);
    const QString dirLink = tree.symlink(QStringLiteral("link → Ordner"), targetDir);
    const QString dangling = tree.symlink(QStringLiteral("ins Leere"), tree.path(QStringLiteral("nichts")));
    // Opening a FIFO can block until another process opens the other end, so a shredder that
    // treated it like a file could hang here.
    const QString fifo = tree.fifo(QStringLiteral("Röhre"));
    const QString linked = tree.file(QStringLiteral("zweimal.txt"), "both names");
    tree.hardlink(QStringLiteral("zweiter Name.txt"), QStringLiteral("zweimal.txt"));

    std::vector<qint64> chunks;
    // These four count as shredded because the entries themselves go, although no byte is written.
    // The links' targets and the missing one play no part.
    for (const QString& item : {fileLink, dirLink, dangling, fifo})
        EXPECT_EQ(run(FileShredder(8), item, ShredPasses::three, true, &chunks).kind, ShredOutcome::Kind::shredded)
            << item.toStdString();
    EXPECT_TRUE(chunks.empty());
    // The data has two names, and overwriting through one would destroy what the other still
    // shows. The file is therefore refused and both names stay.
    const ShredOutcome hard = run(FileShredder(8), linked);
    ASSERT_EQ(hard.kind, ShredOutcome::Kind::failed);
    EXPECT_EQ(shredErrorMessage(hard.error), QStringLiteral("file in use"));

    EXPECT_EQ(entries(tree.root()), (QStringList{QStringLiteral("zweimal.txt"), QStringLiteral("zweiter Name.txt")}));
    EXPECT_EQ(contents(linked), "both names");
    EXPECT_EQ(contents(target), "target data");
    EXPECT_EQ(contents(outside.path(QStringLiteral("Zielordner/inner.txt"))), "inner");
}

TEST(FileShredder, SparseFilesHaveOnlyTheirDataOverwritten) {
    FixtureTree tree;
    const QString victim = tree.path(QStringLiteral("Abbild 💾.img"));
    const int fd = ::open(bytes(victim).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(4096, 'd');
    // The 4096 bytes lie at offset 1 MiB, with a hole before them; the ftruncate below adds a far
    // larger hole behind them.
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 1 << 20), 4096);
    ASSERT_EQ(::ftruncate(fd, qint64(1) << 30), 0);  // a 1 GiB image holding 4 KiB
    struct stat before {};
    ::fstat(fd, &before);
    std::vector<qint64> chunks;
    // The highest block count seen during the shred. Writing into a hole would allocate blocks, so
    // a rise above the count taken before shows that a hole was filled, even though the file is
    // gone at the end.
    blkcnt_t most = 0;
    const AtomicFlag flag;
    const ShredOutcome outcome =
        FileShredder().shred({bytes(victim), ShredPasses::three, false, std::nullopt}, flag, [&](qint64 n) {
            chunks.push_back(n);
            struct stat now {};
            ::fstat(fd, &now);
            most = std::max(most, now.st_blocks);
        });
    ::close(fd);
    ASSERT_EQ(outcome.kind, ShredOutcome::Kind::shredded);
    const qint64 written = std::accumulate(chunks.begin(), chunks.end(), qint64(0));
    EXPECT_GT(written, 0);
    // Three passes over the 4096 bytes alone would be 12288. The limit of 196608 leaves room for
    // file systems that report a data range in units of up to 64 KiB.
    EXPECT_LE(written, 3 * 64 * 1024);  // the data extent, not the gigabyte
    EXPECT_LE(most, before.st_blocks);
    EXPECT_FALSE(QFile::exists(victim));
}

TEST(FileShredder, PackagesAreShreddedFileByFileAndTheirFoldersRemoved) {
    FixtureTree outside;
    const QString target = outside.file(QStringLiteral("außen.txt"), "outside");
    FixtureTree tree;
    tree.sizedFile(QStringLiteral("Notiz.app/Contents/MacOS/notiz"), 20);
    tree.file(QStringLiteral("Notiz.app/Contents/Info.plist"), "<plist/>");
    tree.file(QStringLiteral("Notiz.app/Contents/Resources/leer"));
    // Both links point out of the package, one to a file and one to a whole folder. They have to
    // go as links, without their targets being entered or written.
    tree.symlink(QStringLiteral("Notiz.app/Contents/Resources/nach außen"), target);
    tree.symlink(QStringLiteral("Notiz.app/Contents/Resources/Ordner außen"), outside.root());
    tree.file(QStringLiteral("Nachbar.txt"), "stays");
    std::vector<qint64> chunks;
    const ShredOutcome outcome =
        run(FileShredder(8), tree.path(QStringLiteral("Notiz.app")), ShredPasses::one, true, &chunks);
    ASSERT_EQ(outcome.kind, ShredOutcome::Kind::shredded);
    // One pass gives 8 + 8 + 4 for the 20-byte file and 8 for <plist/>, 28 in all; the empty file
    // and the two links add nothing.
    EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), qint64(0)), 28);  // overwritten, not only deleted
    EXPECT_EQ(entries(tree.root()), QStringList{QStringLiteral("Nachbar.txt")});
    EXPECT_EQ(contents(target), "outside");
}

TEST(FileShredder, APackageWithAHardLinkedFileFailsAndKeepsThatFile) {
    FixtureTree tree;
    // One inode with a name inside the package and one outside. Shredding the inner name would
    // also ruin the outer one, so the whole package has to fail and both names must still read the
    // same.
    const QString inside = tree.file(QStringLiteral("Paket.bundle/daten"), "shared");
    tree.hardlink(QStringLiteral("draußen"), QStringLiteral("Paket.bundle/daten"));
    const ShredOutcome outcome = run(FileShredder(8), tree.path(QStringLiteral("Paket.bundle")));
    ASSERT_EQ(outcome.kind, ShredOutcome::Kind::failed);
    EXPECT_EQ(shredErrorMessage(outcome.error), QStringLiteral("file in use"));
    EXPECT_EQ(contents(inside), "shared");
    EXPECT_EQ(contents(tree.path(QStringLiteral("draußen"))), "shared");
}

// A download in progress (a ".part" and its empty placeholder, also under
// the names of their own Firefox gives its running files, a ".crdownload")
// and a file another process writes to are never overwritten or removed,
// nor a package that holds such a file: each fails saying why, and nothing
// in the tree changes.
TEST(FileShredder, FilesStillInUseAreRefusedAndNothingIsTouched) {
    FixtureTree tree;
    tree.file(QStringLiteral("Downloads/Bericht \u00fc.Xy12ab.pdf.part"), "%PDF-1.7 halb");
    tree.file(QStringLiteral("Downloads/Bericht \u00fc.pdf"));
    tree.file(QStringLiteral("Downloads/Unconfirmed 123456.crdownload"), "PK halb");
    // The part's name is not simply the final name with a suffix: it has extra characters in the
    // middle. The placeholder tool_1.0_amd64.deb made next must still be recognised as belonging
    // to it while the part is held open.
    const QString debPart = tree.file(QStringLiteral("Downloads/tool_1.1_2OACJ7.0_amd64.deb.part"), "!<arch>");
    tree.file(QStringLiteral("Downloads/tool_1.0_amd64.deb"));
    const QString pdfPart = tree.file(QStringLiteral("Laden.app/hGjotuq9.pdf.part"), "%PDF-1.7");
    tree.file(QStringLiteral("Laden.app/invoice.2026.pdf"));
    const QString film = tree.file(QStringLiteral("Film \u00e9t\u00e9.mkv"), "frames");
    tree.file(QStringLiteral("Notiz.app/Contents/Info.plist"), "<plist/>");
    const QString log = tree.file(QStringLiteral("Notiz.app/Contents/Logs/heute.log"), "log lines");
    const tw::test::HeldOpen filmWriter(bytes(film));
    const tw::test::HeldOpen logWriter(bytes(log), O_RDWR);
    const tw::test::HeldOpen debBrowser(bytes(debPart));
    const tw::test::HeldOpen pdfBrowser(bytes(pdfPart));
    // Checked before the shreds start, because a holder that failed to open its file would leave
    // nothing to refuse and the file would be shredded.
    ASSERT_TRUE(filmWriter.holding() && logWriter.holding() && debBrowser.holding() && pdfBrowser.holding());
    // Taken after the fixtures and the holders are ready, so a later difference can only come from
    // the shreds.
    const QHash<QString, QByteArray> before = treeContents(tree);

    const QString downloading = QStringLiteral("still being downloaded");
    const QString writing = heldByThisTest();
    // The Laden.app and Notiz.app rows name the folder, not the busy file: one such file deep
    // inside decides for the whole package, and with that file's reason.
    const std::vector<std::pair<QString, QString>> table{
        {QStringLiteral("Downloads/Bericht \u00fc.Xy12ab.pdf.part"), downloading},
        {QStringLiteral("Downloads/Bericht \u00fc.pdf"), downloading},
        {QStringLiteral("Downloads/Unconfirmed 123456.crdownload"), downloading},
        {QStringLiteral("Downloads/tool_1.0_amd64.deb"), downloading},
        {QStringLiteral("Laden.app/invoice.2026.pdf"), downloading},
        {QStringLiteral("Laden.app"), downloading},
        {QStringLiteral("Film \u00e9t\u00e9.mkv"), writing},
        {QStringLiteral("Notiz.app"), writing},
    };
    expectRefusedBeforeAnyWrite(tree, table);
    EXPECT_EQ(treeContents(tree), before);
}

// The shredder overwrites in place, so any process that holds the file
// would run or read the random bytes: a program started from it (a running
// AppImage), one the loader maps it for, a virtual machine reading its disk,
// a viewer that has it open only to read, a program that maps it. Each is
// refused before anything is written, naming the program that holds it,
// and so is a package holding such a file; the tree is left as it was. A
// file nobody holds beside them is shredded.
TEST(FileShredder, AFileAnotherProcessRunsReadsOrMapsIsNeverOverwrittenAndSaysWhichProgram) {
    FixtureTree tree;
    tree.folder(QStringLiteral("Programme"));
    const tw::test::RunningCopy appImage(bytes(tree.path(QStringLiteral("Programme/Werkzeug-x86_64.AppImage"))));
    // Started through the dynamic loader, so the running program is the loader and this file is
    // only mapped by it. That is why its row in the table expects the loader's name and not
    // Rechner.
    const tw::test::RunningCopy loaded(bytes(tree.path(QStringLiteral("Programme/Rechner"))), true);
    // The length is given because the literal contains zero bytes; without it the array would end
    // at the first of them, after 4 bytes.
    QByteArray qcow("QFI\xfb\0\0\0\3", 8);
    qcow.append(QByteArray(4096, '\0'));
    const QString disk = tree.file(QStringLiteral("VMs \u00e9t\u00e9/basis.qcow2"), qcow);
    const QString read = tree.file(QStringLiteral("Dokumente/Bericht \u00fc.pdf"), "%PDF-1.7 offen");
    const QString mapped = tree.file(QStringLiteral("Schriften/Fett.ttf"), QByteArray(4096, 's'));
    const QString inside = tree.file(QStringLiteral("Notiz.app/Contents/Resources/Hilfe.html"), "<p>Hilfe</p>");
    tree.file(QStringLiteral("Notiz.app/Contents/Info.plist"), "<plist/>");
    const tw::test::HeldOpen machine(bytes(disk), O_RDONLY);
    const tw::test::HeldOpen viewer(bytes(read), O_RDONLY);
    // This holder maps the file, where the others only have theirs open.
    const tw::test::HeldOpen mapper(bytes(mapped), O_RDONLY, true);
    const tw::test::HeldOpen help(bytes(inside), O_RDONLY);
    ASSERT_TRUE(appImage.running() && loaded.running());
    ASSERT_TRUE(machine.holding() && viewer.holding() && mapper.holding() && help.holding());
    const QString loader = QFileInfo(QFile::decodeName(tw::test::RunningCopy::dynamicLoader())).fileName();
    const QHash<QString, QByteArray> before = treeContents(tree);

    const std::vector<std::pair<QString, QString>> table{
        {QStringLiteral("Programme/Werkzeug-x86_64.AppImage"), QStringLiteral("in use by Werkzeug-x86_64.AppImage")},
        {QStringLiteral("Programme/Rechner"), QStringLiteral("in use by ") + loader},
        {QStringLiteral("VMs \u00e9t\u00e9/basis.qcow2"), heldByThisTest()},
        {QStringLiteral("Dokumente/Bericht \u00fc.pdf"), heldByThisTest()},
        {QStringLiteral("Schriften/Fett.ttf"), heldByThisTest()},
        {QStringLiteral("Notiz.app"), heldByThisTest()},
    };
    expectRefusedBeforeAnyWrite(tree, table);
    EXPECT_EQ(treeContents(tree), before);
    // The refusal must also leave the running programs alone, and overwriting their code in place
    // could have ended them.
    EXPECT_TRUE(appImage.alive() && loaded.alive());

    // The counterpart to the refusals: with the same holders still running, a file none of them
    // has open goes through, so it is the holding and not the folder that decides.
    const QString free = tree.file(QStringLiteral("Dokumente/frei.txt"), "nobody holds it");
    EXPECT_EQ(run(FileShredder(4), free, ShredPasses::one).kind, ShredOutcome::Kind::shredded);
    EXPECT_FALSE(QFile::exists(free));
}

// A download left behind months ago that no process holds is shredded like
// any file.
TEST(FileShredder, ADownloadLeftBehindIsShredded) {
    FixtureTree tree;
    const QString part = tree.file(QStringLiteral("Downloads/hGjotuq9.pdf.part"), "%PDF-1.7 halb");
    const QString beside = tree.file(QStringLiteral("Downloads/Fertig \u00fc.pdf"), "done");
    // Sets the file back by 7776000 seconds, ninety days. No holder is started in this test, so
    // neither age nor use speaks for a running download.
    ASSERT_TRUE(tw::test::writtenAgo(bytes(part), 90 * 24 * 3600));
    EXPECT_TRUE(run(FileShredder(4), part).ok());
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_EQ(contents(beside), "done");
}

TEST(FileShredder, CancelStopsBeforeTheNextChunkOrFileAndLeavesTheRest) {
    FixtureTree tree;
    const QString victim = tree.sizedFile(QStringLiteral("lang ü.bin"), 24, 'o');
    AtomicFlag flag;
    int calls = 0;
    // Pressed during the second of three passes.
    const ShredOutcome outcome =
        FileShredder(8).shred({bytes(victim), ShredPasses::three, true, std::nullopt}, flag, [&](qint64) {
            // 24 bytes make 3 chunks per pass, 9 for the whole job. The fourth call is the first
            // chunk of the second pass; the flag is looked at before the fifth chunk, so the count
            // stays at 4.
            if (++calls == 4)
                flag.set(true);
        });
    ASSERT_EQ(outcome.kind, ShredOutcome::Kind::failed);
    EXPECT_EQ(outcome.error.kind, ShredError::Kind::cancelled);
    EXPECT_EQ(calls, 4);
    // Only the length is compared, since the first pass and part of the second have already
    // replaced the bytes. A length of 24 shows that the file was not truncated.
    EXPECT_EQ(contents(victim).size(), 24);  // still there under its name

    // Set before the item is opened: nothing is touched, empty files included.
    const QString empty = tree.file(QStringLiteral("leer.txt"));
    // The flag is still set from the shred above. An empty file has no chunk before which to stop,
    // so the flag has to be looked at before the file is removed.
    EXPECT_EQ(run(FileShredder(8), empty, ShredPasses::one, true, nullptr, &flag).error.kind,
              ShredError::Kind::cancelled);
    EXPECT_TRUE(QFile::exists(empty));

    // In a package: the files not yet reached stay.
    tree.file(QStringLiteral("P.app/a"), "a");
    tree.file(QStringLiteral("P.app/b"), "b");
    AtomicFlag packageFlag;
    // Each file is a single 1-byte chunk, so the flag is set when the first file's last pass is
    // done. That file is finished, the other is not started, and one entry remains; which of the
    // two it is depends on the order of reading the folder.
    const ShredOutcome package = FileShredder(8).shred(
        {bytes(tree.path(QStringLiteral("P.app"))), ShredPasses::one, true, std::nullopt}, packageFlag,
        [&](qint64) { packageFlag.set(true); });
    EXPECT_EQ(package.error.kind, ShredError::Kind::cancelled);
    EXPECT_EQ(entries(tree.path(QStringLiteral("P.app"))).size(), 1);
}

TEST(FileShredder, AFileWhoseLastPassIsWrittenIsFinishedDespiteACancel) {
    FixtureTree tree;
    const QString victim = tree.sizedFile(QStringLiteral("fertig.txt"), 8);
    AtomicFlag flag;
    // With 8 bytes and one pass the only chunk is also the last, so the cancel arrives when the
    // old data is already gone. Keeping the file would save nothing, and the outcome is shredded,
    // not cancelled.
    const ShredOutcome outcome = FileShredder(8).shred({bytes(victim), ShredPasses::one, true, std::nullopt}, flag,
                                                       [&](qint64) { flag.set(true); });
    EXPECT_EQ(outcome.kind, ShredOutcome::Kind::shredded);
    EXPECT_FALSE(QFile::exists(victim));
}

TEST(FileShredder, ARandomSourceFailureLeavesTheFileAndReadsOverwriteError) {
    FixtureTree tree;
    const QString victim = tree.sizedFile(QStringLiteral("Zufall.txt"), 10, 'z');
    // A result other than 0 means failure and is passed on as the error's code. The buffer is
    // filled before it is written, so the file keeps its ten bytes.
    const FileShredder shredder(8, [](unsigned char*, size_t) { return -25; });
    const ShredOutcome outcome = run(shredder, victim);
    ASSERT_EQ(outcome.kind, ShredOutcome::Kind::failed);
    EXPECT_EQ(outcome.error.code, -25);
    EXPECT_EQ(shredErrorMessage(outcome.error), QStringLiteral("overwrite error"));
    EXPECT_EQ(contents(victim), QByteArray(10, 'z'));
}

TEST(FileShredder, AnItemReplacedSinceItWasChosenIsRefused) {
    FixtureTree tree;
    const QString victim = tree.file(QStringLiteral("gewählt.txt"), "old");
    // Records the identity at the moment of choosing. It goes into the request, and the shredder
    // compares it with what it finds under the path later.
    const std::optional<platform::FileStamp> chosen = platform::FileStamp::read(bytes(victim));
    ASSERT_TRUE(chosen);
    // The new file exists before the old one goes, so it cannot take its inode.
    const QString replacement = tree.file(QStringLiteral("neu.tmp"), "new");
    ASSERT_EQ(::rename(bytes(replacement).constData(), bytes(victim).constData()), 0);
    const AtomicFlag flag;
    const ShredOutcome outcome =
        FileShredder(8).shred({bytes(victim), ShredPasses::one, true, chosen}, flag, {});
    ASSERT_EQ(outcome.kind, ShredOutcome::Kind::failed);
    EXPECT_EQ(contents(victim), "new");
}

// A file deleted and made again under its name often gets the freed inode
// number: whatever else was recorded at choosing must match as well.
TEST(FileShredder, AFileMadeAgainUnderTheChosenNumberIsRefused) {
    FixtureTree tree;
    const QString victim = tree.file(QStringLiteral("Tagebuch ü.txt"), "old");
    const std::optional<platform::FileStamp> old = platform::FileStamp::read(bytes(victim));
    ASSERT_TRUE(old);
    ASSERT_EQ(::unlink(bytes(victim).constData()), 0);
    tree.file(QStringLiteral("Tagebuch ü.txt"), "new");
    const std::optional<platform::FileStamp> now = platform::FileStamp::read(bytes(victim));
    ASSERT_TRUE(now);
    // At least one of these must have been recorded, or the stamp would hold nothing beyond device
    // and inode to tell the two files apart.
    EXPECT_TRUE(old->birthNs || old->generation || old->changedNs);

    // The same device and inode with the old file's birth and generation;
    // and, each on its own, one part of the present file changed.
    auto sameNumber = [&](platform::FileStamp s) {
        s.device = now->device;
        s.inode = now->inode;
        return s;
    };
    std::vector<std::pair<const char*, platform::FileStamp>> cases{{"the deleted file", sameNumber(*old)}};
    // Adds a case in which a single recorded part is off by one and the rest matches. It does
    // nothing and returns false if the file system gave no value for that part, as there is
    // nothing to change.
    auto shifted = [&](auto member) {
        platform::FileStamp s = *now;
        if (!(s.*member))
            return false;
        s.*member = *(s.*member) + 1;
        cases.emplace_back("one part changed", s);
        return true;
    };
    shifted(&platform::FileStamp::birthNs);
    shifted(&platform::FileStamp::generation);
    shifted(&platform::FileStamp::changedNs);
    // A stamp without birth, generation or change time. Where the present file has any of these,
    // the missing parts must count as a mismatch and not as a wildcard.
    platform::FileStamp bare;
    bare.device = now->device;
    bare.inode = now->inode;
    cases.emplace_back("device and inode only", bare);

    const AtomicFlag flag;
    for (const auto& [what, chosen] : cases) {
        if (chosen == *now)
            continue;  // this file system cannot tell these two apart
        const ShredOutcome outcome = FileShredder(8).shred({bytes(victim), ShredPasses::one, true, chosen}, flag, {});
        EXPECT_EQ(outcome.kind, ShredOutcome::Kind::failed) << what;
        EXPECT_EQ(shredErrorMessage(outcome.error), QStringLiteral("not found")) << what;
        EXPECT_EQ(contents(victim), "new") << what;
    }
    // The exact stamp is accepted, which shows that the refusals above came from the altered
    // parts. It has to run last because it removes the file.
    EXPECT_EQ(FileShredder(8).shred({bytes(victim), ShredPasses::one, true, now}, flag, {}).kind,
              ShredOutcome::Kind::shredded);
    EXPECT_EQ(entries(tree.root()), QStringList());
}

// Another process that can write the folder exchanges the chosen item with
// its neighbour in a loop while the item is shredded: the neighbour is never
// removed, nor left under a hidden name; a shred that could not prove its
// item at the end is refused.
TEST(FileShredder, ARacerExchangingTheChosenItemWithItsNeighbourNeverMakesTheNeighbourGo) {
    struct Case {
        const char* what;
        bool rename;
        bool link;
    };
    const AtomicFlag flag;
    // Counts the shreds that went through. Without it the test would also pass if the race made
    // the shredder refuse each time.
    int shredded = 0;
    for (const Case c : {Case{"file, renamed", true, false}, Case{"file, own name", false, false},
                         Case{"link", true, true}}) {
        // Whether an exchange falls into a critical moment is chance, so each case is repeated 100
        // times, with a fresh tree for each round.
        for (int run = 0; run < 100; ++run) {
            FixtureTree tree;
            const QString chosen = c.link ? tree.symlink(QStringLiteral("gewählt ü"), QStringLiteral("/nirgends"))
                                          : tree.file(QStringLiteral("gewählt ü.txt"), "chosen");
            const QString neighbour = tree.file(QStringLiteral("Nachbar.txt"), "neighbour");
            // Taken before the racer starts, while the path still surely leads to the chosen item.
            const std::optional<platform::FileStamp> stamp = platform::FileStamp::read(bytes(chosen));
            ASSERT_TRUE(stamp);
            std::atomic<bool> stop{false};
            std::atomic<bool> racing{false};
            std::thread racer([&] {
                racing = true;
                // RENAME_EXCHANGE swaps the two names in one step, so neither is missing in
                // between. Once one of the items has been removed or taken aside the call fails,
                // which is ignored. Relaxed order is enough because the flag guards no other data.
                while (!stop.load(std::memory_order_relaxed))
                    ::renameat2(AT_FDCWD, bytes(chosen).constData(), AT_FDCWD, bytes(neighbour).constData(),
                                RENAME_EXCHANGE);
            });
            // Waits until the thread is running; otherwise a quick shred could end before the
            // first exchange.
            while (!racing)
                std::this_thread::yield();
            const ShredOutcome outcome =
                FileShredder(8).shred({bytes(chosen), ShredPasses::one, c.rename, stamp}, flag, {});
            stop = true;
            // The folder is read only after the join, when names can no longer change.
            racer.join();
            // The neighbour is in the folder, under one of the two names.
            const QStringList left = entries(tree.root());
            QStringList held;
            // Compared by content, because after an odd number of exchanges the neighbour sits
            // under the chosen item's name.
            for (const QString& name : left)
                held << QString::fromUtf8(contents(tree.path(name)));
            EXPECT_TRUE(held.contains(QStringLiteral("neighbour"))) << c.what << ' ' << run;
            for (const QString& name : left)
                EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << c.what << ' ' << name.toStdString();
            if (outcome.kind == ShredOutcome::Kind::shredded) {
                ++shredded;
                // A finished shred leaves one entry and a refused one leaves both. Together with
                // the content check above, this means that the entry removed was the chosen one.
                EXPECT_EQ(left.size(), 1) << c.what << ' ' << run;
            } else {
                EXPECT_EQ(left.size(), 2) << c.what << ' ' << run;
                EXPECT_EQ(shredErrorMessage(outcome.error), QStringLiteral("not found"));
            }
        }
    }
    EXPECT_GT(shredded, 0);
}

TEST(FileShredder, AnImmutableFileIsRefusedAndLeftUnchanged) {
    FixtureTree tree;
    const QString victim = tree.file(QStringLiteral("gesperrt ✓.txt"), "locked");
    const int fd = ::open(bytes(victim).constData(), O_RDONLY);
    int flags = 0;
    // Reads the flags, adds the immutable bit and writes them back, all in the condition. Either
    // call can fail, the first on a file system without such flags, the second without the needed
    // privilege, and both lead to the skip.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the file system or this process cannot mark files immutable";
    }
    const ShredOutcome outcome = run(FileShredder(8), victim);
    // Cleared before the ASSERT below can leave the function, because an immutable file cannot be
    // deleted and would stay behind.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    ASSERT_EQ(outcome.kind, ShredOutcome::Kind::failed);
    EXPECT_EQ(shredErrorMessage(outcome.error), QStringLiteral("no permission"));
    EXPECT_EQ(contents(victim), "locked");
}

// A file on a volume mounted read-only (a bind mount made read-only in a
// mount namespace of a child process) fails naming the read-only volume and
// is left as it was. Skipped where the machine allows no private mount.
TEST(FileShredder, AFileOnAReadOnlyVolumeFailsNamingTheVolume) {
    FixtureTree tree;
    const QByteArray volume = bytes(tree.folder(QStringLiteral("Stick \u00e9t\u00e9")));
    const QString file = tree.file(QStringLiteral("Stick \u00e9t\u00e9/daten.txt"), "keep");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: a new namespace first, then all mounts made private so that nothing
        // spreads back, then the folder bound onto itself, and only then the remount, since a
        // plain bind does not take the read-only flag. Exit code 77 says that this setup failed.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(volume.constData(), volume.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, volume.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        // A failed expectation in the child would not reach the parent's test run, so the result
        // travels as the exit code. Leaving through _exit also skips the destructors, so the child
        // does not run the clean-up of the tree it shares with the parent.
        const ShredOutcome outcome = run(FileShredder(8), file);
        ::umount(volume.constData());
        ::_exit(outcome.kind == ShredOutcome::Kind::failed &&
                        shredErrorMessage(outcome.error) == QStringLiteral("read-only volume")
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 is the child's failed setup, 0 the expected refusal and 1 any other outcome.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine allows no private mount";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not failed with the read-only volume's text";
    EXPECT_EQ(contents(file), "keep");
}

// On an overlay (a live session's root, a container's) a folder that comes
// from a lower layer cannot be renamed, so no one can exchange it either:
// once emptied it is removed by its own name, and what lies beside it stays.
TEST(FileShredder, APackageAnOverlayCannotRenameIsStillRemoved) {
    FixtureTree tree;
    tree.file(QStringLiteral("lower/Notiz.app/Contents/Info.plist"), "<plist/>");
    tree.file(QStringLiteral("lower/Nachbar.txt"), "stays");
    // The lower folder holds the files, while upper takes the changes and work is the overlay's
    // own scratch space. An overlay needs the last two on the same file system, which one tree
    // provides.
    const QByteArray options = "lowerdir=" + bytes(tree.path(QStringLiteral("lower"))) +
                               ",upperdir=" + bytes(tree.folder(QStringLiteral("upper"))) +
                               ",workdir=" + bytes(tree.folder(QStringLiteral("work")));
    const QString live = tree.folder(QStringLiteral("live"));
    QString skip;
    // A namespace of this thread's own, so the mount is seen here only.
    std::thread t([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tw-test", bytes(live).constData(), "overlay", 0, options.constData()) != 0) {
            // Handed out through a variable, because GTEST_SKIP here would only return from the
            // lambda. The test itself skips after the join.
            skip = QStringLiteral("no overlay mount");
            return;
        }
        const ShredOutcome outcome = run(FileShredder(8), live + QStringLiteral("/Notiz.app"), ShredPasses::one);
        EXPECT_EQ(outcome.kind, ShredOutcome::Kind::shredded) << shredErrorMessage(outcome.error).toStdString();
        // Read on this thread, as the merged folder does not exist for the others; they see live
        // as an empty folder.
        EXPECT_EQ(entries(live), QStringList{QStringLiteral("Nachbar.txt")});
        EXPECT_EQ(contents(live + QStringLiteral("/Nachbar.txt")), "stays");
        ::umount(bytes(live).constData());
    });
    t.join();
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
}

// Bind mounts of the same file system share its device number: a folder
// and a file mounted inside a chosen folder, and a folder mounted inside a
// package, made in a mount namespace of this test's own thread. The chosen
// folder queues only what is its own, and a package holding a mount is
// refused before anything in it is overwritten. Skipped where the machine
// allows no private mount.
TEST(FileShredder, BindMountsInsideAChosenFolderOrAPackageAreNeverEntered) {
    FixtureTree tree;
    // The only entry of Alt that is not going to be covered by a mount, and so the only one the
    // queue may contain.
    tree.file(QStringLiteral("Alt/notes.txt"), "old notes");
    tree.folder(QStringLiteral("Alt/daten"));
    tree.file(QStringLiteral("Alt/brief.txt"), "placeholder");
    tree.file(QStringLiteral("Alt2/Werkzeug.app/Contents/Info.plist"), "<plist/>");
    tree.folder(QStringLiteral("Alt2/Werkzeug.app/Contents/Resources/daten"));
    const QStringList documents{QStringLiteral("Dokumente/bericht1.txt"), QStringLiteral("Dokumente/bericht2.txt"),
                                QStringLiteral("Dokumente/tief/bericht3 ü.txt"), QStringLiteral("Dokumente2/bericht.txt"),
                                QStringLiteral("Briefe/an Anna.txt")};
    for (const QString& d : documents)
        tree.file(d, "kept: " + d.toUtf8());
    const std::vector<std::pair<QString, QString>> binds{
        {QStringLiteral("Dokumente"), QStringLiteral("Alt/daten")},
        {QStringLiteral("Briefe/an Anna.txt"), QStringLiteral("Alt/brief.txt")},
        {QStringLiteral("Dokumente2"), QStringLiteral("Alt2/Werkzeug.app/Contents/Resources/daten")},
    };
    QString skip;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skip = QStringLiteral("no mount namespace here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // Each target already exists and has the kind of its source, a folder for a folder and a
        // file for a file, as a bind mount requires.
        for (const auto& [from, to] : binds) {
            if (::mount(bytes(tree.path(from)).constData(), bytes(tree.path(to)).constData(), nullptr, MS_BIND,
                        nullptr) != 0) {
                skip = QStringLiteral("cannot bind mount: ") + QString::fromLocal8Bit(std::strerror(errno));
                // Mounts already made need no undoing here: they belong to this thread's namespace
                // and go with it when the thread ends.
                return;
            }
        }
        const AtomicFlag idle;
        // Expands the folder the way a choice is queued. Device numbers cannot reveal the mounts,
        // since both sides of a bind have the same one, so daten and brief.txt must be recognised
        // by other means.
        const QList<ShredItem> queued = expandShredPaths({bytes(tree.path(QStringLiteral("Alt")))}, idle);
        QStringList names;
        for (const ShredItem& item : queued)
            names << QFile::decodeName(item.path).mid(tree.root().size() + 1);
        EXPECT_EQ(names, QStringList{QStringLiteral("Alt/notes.txt")});
        // Shreds what was queued with the identity recorded while queuing, so the stamp has to
        // hold inside the namespace as well.
        for (const ShredItem& item : queued)
            EXPECT_EQ(FileShredder(8).shred({item.path, ShredPasses::one, true, item.identity}, idle, {}).kind,
                      ShredOutcome::Kind::shredded);

        // Collected to show that the mount is found before the first write. Info.plist is an
        // ordinary file of the package and could otherwise be overwritten before the walk reaches
        // daten.
        std::vector<qint64> chunks;
        const ShredOutcome package =
            run(FileShredder(8), tree.path(QStringLiteral("Alt2/Werkzeug.app")), ShredPasses::one, true, &chunks);
        EXPECT_EQ(package.kind, ShredOutcome::Kind::failed);
        EXPECT_EQ(shredErrorMessage(package.error), QStringLiteral("holds a mounted volume"));
        EXPECT_TRUE(chunks.empty()) << "overwritten before it was refused";
        EXPECT_EQ(contents(tree.path(QStringLiteral("Alt2/Werkzeug.app/Contents/Info.plist"))), "<plist/>");
        // A mount point chosen as a file of its own is not overwritten either.
        EXPECT_EQ(run(FileShredder(8), tree.path(QStringLiteral("Alt/brief.txt"))).kind, ShredOutcome::Kind::failed);
        // Undone in reverse order, the last mount first.
        for (auto it = binds.rbegin(); it != binds.rend(); ++it)
            ::umount(bytes(tree.path(it->second)).constData());
    });
    t.join();
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    // Read through the original paths after the thread has ended. A shred that had entered a mount
    // would have changed these files, since a bind shows the same inodes.
    for (const QString& d : documents)
        EXPECT_EQ(contents(tree.path(d)), "kept: " + d.toUtf8()) << d.toStdString();
    EXPECT_FALSE(tree.exists(QStringLiteral("Alt/notes.txt")));
    // This thread never saw the bind, so the path leads to the file that lay beneath the mount,
    // which must be unchanged too.
    EXPECT_EQ(contents(tree.path(QStringLiteral("Alt/brief.txt"))), "placeholder");
}

TEST(FileShredder, ErrorTexts) {
    using K = ShredError::Kind;
    // For posix errors the number picks the text, and one without a text of its own, such as EIO,
    // reads as unknown error. For the other kinds the kind decides: random gives overwrite error
    // with 7 here as it does with -25 above.
    const std::vector<std::pair<ShredError, const char*>> table{
        {{K::posix, ENOENT}, "not found"},     {{K::posix, EACCES}, "no permission"},
        {{K::posix, EPERM}, "no permission"},  {{K::posix, EBUSY}, "file in use"},
        {{K::posix, EEXIST}, "file in use"},   {{K::posix, EIO}, "unknown error"},
        {{K::posix, EROFS}, "read-only volume"},
        {{K::random, 7}, "overwrite error"},   {{K::hardLinked, 0}, "file in use"},
        {{K::leftBehind, 0}, "unknown error"}, {{K::otherDevice, 0}, "holds a mounted volume"},
        {{K::mountInside, 0}, "holds a mounted volume"}, {{K::mountPoint, 0}, "mount point"},
        {{K::cancelled, 0}, "Cancelled"},
    };
    for (const auto& [error, text] : table)
        EXPECT_EQ(shredErrorMessage(error), QString::fromLatin1(text)) << text;
    EXPECT_EQ(shredPassesFromRaw(7), ShredPasses::seven);
    // A raw number that is no known pass count gives nullopt and is not rounded to a neighbouring
    // one.
    EXPECT_EQ(shredPassesFromRaw(2), std::nullopt);
}

TEST(FileShredder, StorageWarningFollowsTheDisksRotationalFlag) {
    FixtureTree tree;
    const QString file = tree.file(QStringLiteral("platte.txt"), "x");
    struct stat st {};
    ::stat(bytes(tree.root()).constData(), &st);
    FixtureTree sys;
    // Builds the path from the device that really holds the tree. For device 8:1 it is
    // dev/block/8:1/queue/rotational, laid out under the fake root.
    const QString queue = QStringLiteral("dev/block/%1:%2/queue/rotational").arg(major(st.st_dev)).arg(minor(st.st_dev));
    // Redirects the lookup to the second tree, so that the test can choose the flag, 1 for
    // spinning and 0 for solid, whatever disk the machine has.
    platform::Roots::setSysRoot(sys.root());
    sys.file(queue, "1\n");
    const bool spinning = storageMayKeepCopies(bytes(file));
    sys.file(queue, "0\n");
    const bool solid = storageMayKeepCopies(bytes(file));
    // Put back before the expectations, because the root is global and later tests would otherwise
    // read the fake one.
    platform::Roots::setSysRoot(QString());
    EXPECT_TRUE(solid);
    struct statfs fs {};
    // Only here must a spinning disk give no warning. On another file system the first answer is
    // left unchecked, while a solid disk has to warn in either case.
    if (::statfs(bytes(tree.root()).constData(), &fs) == 0 && fs.f_type == 0xEF53) {  // ext4 here
        EXPECT_FALSE(spinning);
    }
    if (QDir(QStringLiteral("/dev/shm")).exists()) {
        EXPECT_TRUE(storageMayKeepCopies("/dev/shm/anything"));
    }
}
