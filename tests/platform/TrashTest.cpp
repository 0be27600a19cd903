/*
 * Moves real files into a Trash inside a temporary tree and then looks at the disk, in two
 * layouts. The first is a plain "~/.Trash", where a taken name becomes "report 2.txt"; the second
 * is the desktop's Trash, which keeps items in "files" and a record of each one's origin in
 * "info". Both fixtures set the home before a test asks Trash::current(), and a home with a data
 * folder but no "~/.Trash" gets the desktop's layout. Later tests read records back, restore from
 * them, forget them, and repeat the move on a mounted volume.
 */
#include "platform/Trash.h"

#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::DesktopTrash;
using platform::HomeTrash;
using platform::Trash;
using platform::TrashResult;

namespace {

// Gives a path as the bytes that the system calls take. Names that are not UTF-8 are put together
// as bytes from the start, since a QString may not hold them unchanged.
QByteArray b(const QString& s) { return QFile::encodeName(s); }

// Uses lstat, so a link counts as itself and a dangling one still exists. A type such as S_IFDIR
// or S_IFLNK must match exactly; 0 accepts whatever is there.
bool lexists(const QByteArray& p, mode_t type = 0) {
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0)
        return false;
    return type == 0 || (st.st_mode & S_IFMT) == type;
}

// The members build on each other in this order: the tree makes the home, the roots point at it,
// and the Trash path is derived from it. That path is only a name here; nothing has created the
// folder yet, so a test that needs it beforehand makes it itself.
struct TrashFixture : ::testing::Test {
    tw::test::FixtureTree tree;
    QString home = tree.folder("home");
    tw::test::ScopedRoots roots{home};
    QByteArray trash = b(home) + "/.Trash";
};

}  // namespace

TEST(HomeTrashNames, FinderStyleNumbering) {
    // The number goes before the last dot, so "archive.tar.gz" keeps just ".gz" behind it. A dot
    // that starts or ends the name begins no extension: ".bashrc" and "name." get the number at
    // the end. A folder's name is not split at all, which is why "My.Folder" becomes "My.Folder 3"
    // and not "My 3.Folder".
    struct Case {
        QByteArray name;
        bool folder;
        int number;
        QByteArray expected;
    } cases[] = {
        {"report.txt", false, 2, "report 2.txt"},
        {"report.txt", false, 3, "report 3.txt"},
        {"archive.tar.gz", false, 2, "archive.tar 2.gz"},
        {".bashrc", false, 2, ".bashrc 2"},
        {".config.json", false, 2, ".config 2.json"},
        {"README", false, 2, "README 2"},
        {"name.", false, 2, "name. 2"},
        {"Folder", true, 2, "Folder 2"},
        {"My.Folder", true, 3, "My.Folder 3"},
        {"Con 자백.txt", false, 2, "Con 자백 2.txt"},
        {"caf\xe9.txt", false, 2, "caf\xe9 2.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HomeTrash::numberedName(c.name, c.number, c.folder), c.expected) << c.name.constData();

    // A name at the length limit is shortened before the number, never mid-character.
    const QByteArray longName = QString(120, QChar(0x00E9)).toUtf8() + ".txt";  // 244 bytes
    const QByteArray numbered = HomeTrash::numberedName(longName, 12345, false);
    EXPECT_LE(numbered.size(), NAME_MAX);
    EXPECT_TRUE(numbered.endsWith(" 12345.txt"));
    // Half a character would decode to a replacement character and encode to other bytes, so the
    // round trip holds just for whole ones.
    EXPECT_EQ(QString::fromUtf8(numbered).toUtf8(), numbered);  // still valid UTF-8
}

TEST_F(TrashFixture, CollisionsGetNumberedNamesAndNothingElseMoves) {
    const QString data = tree.folder("data");
    tree.file("data/keep.txt", "keep");

    // The same names trashed again and again, as after several cleanups.
    QList<QByteArray> got;
    // Each round writes its own number into report.txt, so the content tells later which round an
    // item came from.
    for (int i = 0; i < 3; ++i) {
        tree.file("data/report.txt", QByteArray::number(i));
        tree.file("data/archive.tar.gz", "a");
        tree.file("data/.bashrc", "b");
        tree.folder("data/Folder/inner");
        for (const char* n : {"report.txt", "archive.tar.gz", ".bashrc", "Folder"}) {
            const TrashResult r = Trash::current().moveToTrash(b(data) + '/' + n);
            ASSERT_TRUE(r.ok()) << r.error.toStdString();
            // Cuts off the Trash path and the slash after it, which leaves the name the item was
            // given.
            got << r.trashedPath.mid(trash.size() + 1);
        }
    }
    EXPECT_EQ(got, (QList<QByteArray>{"report.txt", "archive.tar.gz", ".bashrc", "Folder",  //
                                      "report 2.txt", "archive.tar 2.gz", ".bashrc 2", "Folder 2",  //
                                      "report 3.txt", "archive.tar 3.gz", ".bashrc 3", "Folder 3"}));
    // Contents moved with their names; nothing was overwritten.
    QFile first(QFile::decodeName(trash + "/report.txt"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // Round 0 took the plain name. A later move that replaced it would have left "1" or "2" here.
    EXPECT_EQ(first.readAll(), "0");
    EXPECT_TRUE(lexists(trash + "/Folder 3/inner", S_IFDIR));
    // The sibling that was not chosen stays where it was.
    EXPECT_TRUE(tree.exists("data/keep.txt"));
    // Hidden entries are listed too, since a .bashrc left behind would otherwise go unnoticed.
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});

    struct stat st {};
    ASSERT_EQ(::stat(trash.constData(), &st), 0);
    // The mask takes in the set-id and sticky bits as well, so the folder must be open to its
    // owner and have no other bit set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(TrashFixture, AnEmptyFolderAlreadyInTheTrashIsNotReplaced) {
    // A plain rename(2) of a folder onto an empty folder replaces it.
    QDir().mkpath(QFile::decodeName(trash + "/Empty"));
    tree.folder("data/Empty");
    // The name has to count as taken even though the folder there is empty, so the item goes in
    // under number 2 and both folders exist afterwards.
    const TrashResult r = Trash::current().moveToTrash(tree.path("data/Empty"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.trashedPath, trash + "/Empty 2");
    EXPECT_TRUE(lexists(trash + "/Empty", S_IFDIR));
}

TEST_F(TrashFixture, ALinkMovesAsTheLinkAndItsTargetIsUntouched) {
    tree.file("data/target/precious.txt", "precious");
    tree.symlink("data/link", tree.path("data/target"));
    tree.symlink("data/dangling", tree.path("data/nowhere"));
    // With a trailing slash, rename(2) would act on the target.
    const TrashResult r = Trash::current().moveToTrash(b(tree.path("data/link")) + "/");
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.trashedPath, trash + "/link");
    EXPECT_TRUE(lexists(trash + "/link", S_IFLNK));
    EXPECT_FALSE(tree.exists("data/link"));
    EXPECT_TRUE(tree.exists("data/target/precious.txt"));
    EXPECT_FALSE(lexists(trash + "/precious.txt"));

    // A check for existence that followed links would call this item missing. It has to be moved
    // like one whose target exists.
    const TrashResult d = Trash::current().moveToTrash(tree.path("data/dangling"));
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(lexists(trash + "/dangling", S_IFLNK));
}

TEST_F(TrashFixture, NamesThatAreNotUtf8) {
    // The byte 0xe9 is "é" in Latin-1 but no complete character in UTF-8, so a detour through text
    // could change the name.
    const QByteArray odd = b(tree.folder("data")) + "/caf\xe9.txt";
    // close() fails on the -1 of a failed open(), so this one check covers both calls.
    ASSERT_EQ(::close(::open(odd.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    const QByteArray odd2 = trash + "/caf\xe9.txt";
    ASSERT_EQ(::mkdir(trash.constData(), 0700), 0);
    ASSERT_EQ(::close(::open(odd2.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    const TrashResult r = Trash::current().moveToTrash(odd);
    ASSERT_TRUE(r.ok());
    // The number is put in between bytes, and the odd byte before it comes through unchanged.
    EXPECT_EQ(r.trashedPath, trash + "/caf\xe9 2.txt");
    EXPECT_TRUE(lexists(odd2));
    // QTemporaryDir cannot remove names it cannot decode.
    ::unlink(odd2.constData());
    ::unlink(r.trashedPath.constData());
}

TEST_F(TrashFixture, FailuresAreValuesAndLeaveEverythingInPlace) {
    // Missing item.
    TrashResult r = Trash::current().moveToTrash(tree.path("data/missing"));
    EXPECT_FALSE(r.ok());
    // The caller gets the system's error number along with a sentence to show, and an empty path,
    // since nothing reached the Trash.
    EXPECT_EQ(r.errorCode, ENOENT);
    EXPECT_TRUE(r.error.endsWith('.'));
    EXPECT_TRUE(r.trashedPath.isEmpty());

    // Names that are not items.
    for (const QByteArray p : {QByteArray(""), QByteArray("/"), b(tree.path("data/..")), b(tree.path("."))}) {
        // An empty path and "/" have no last name to move, while ".." and "." stand for a folder
        // without naming it. Each must be refused before something is renamed.
        r = Trash::current().moveToTrash(p);
        EXPECT_FALSE(r.ok()) << p.constData();
    }

    // The home and the Trash itself.
    tree.file("home/file", "x");
    // The Trash lies inside the home, so either move would put a folder into itself.
    r = Trash::current().moveToTrash(home);
    EXPECT_FALSE(r.ok());
    r = Trash::current().moveToTrash(QFile::decodeName(trash));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(tree.exists("home/file"));
    EXPECT_TRUE(lexists(trash, S_IFDIR));
}

TEST_F(TrashFixture, ALinkPlantedAsTheTrashIsNotFollowed) {
    tree.folder("elsewhere");
    tree.symlink("home/.Trash", tree.path("elsewhere"));
    tree.file("data/item", "x");
    // Following the link would drop the item into "elsewhere". The move fails instead, the item
    // stays, and the link's target stays empty.
    const TrashResult r = Trash::current().moveToTrash(tree.path("data/item"));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(tree.exists("data/item"));
    EXPECT_TRUE(QDir(tree.path("elsewhere")).isEmpty());
}

TEST_F(TrashFixture, AnItemAlreadyInTheTrashStays) {
    tree.file("home/.Trash/old.txt", "x");
    const TrashResult r = Trash::current().moveToTrash(QFile::decodeName(trash + "/old.txt"));
    // This counts as success and returns the path as it was given. Treating it as a new arrival
    // would find its own name taken and rename it to "old 2.txt".
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.trashedPath, trash + "/old.txt");
    EXPECT_FALSE(lexists(trash + "/old 2.txt"));
}

TEST(DesktopTrashNames, NumberedAsTheDesktopDoes) {
    // The same split at the last dot as in the home's Trash, but with a dot before the number
    // instead of a space: "report.2.txt". A name without an extension, and a folder, get it at the
    // end.
    struct Case {
        QByteArray name;
        bool folder;
        int number;
        QByteArray expected;
    } cases[] = {
        {"report.txt", false, 2, "report.2.txt"},
        {"archive.tar.gz", false, 3, "archive.tar.3.gz"},
        {".bashrc", false, 2, ".bashrc.2"},
        {"README", false, 2, "README.2"},
        {"My.Folder", true, 2, "My.Folder.2"},
        {"Con 자백.txt", false, 2, "Con 자백.2.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopTrash::numberedName(c.name, c.number, c.folder), c.expected) << c.name.constData();
    // The info file's name (plus ".trashinfo") must still fit.
    const QByteArray longName = QString(125, QChar(0x00E9)).toUtf8() + ".txt";  // 254 bytes
    // The long name fits by itself, but ".7" and the 10 bytes of ".trashinfo" would bring 254 to
    // 266, past the 255 that Linux allows. At least 11 bytes must go, and as each "é" has two,
    // that means six of them.
    const QByteArray numbered = DesktopTrash::numberedName(longName, 7, false);
    EXPECT_LE(numbered.size() + 10, NAME_MAX);
    EXPECT_TRUE(numbered.endsWith(".7.txt"));
    EXPECT_EQ(QString::fromUtf8(numbered).toUtf8(), numbered);
}

TEST(DesktopTrashInfo, ReadsWhatIsWrittenAndRefusesWhatIsNotAnInfoFile) {
    // The record keeps whole seconds, so the time must have no milliseconds or it would not
    // compare equal after reading.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    for (const QByteArray path : {QByteArray("/home/ann/Con 자백.txt"), QByteArray("/home/ann/line\nbreak%.txt"),
                                  QByteArray("/home/ann/caf\xe9\xff.txt"), QByteArray("relative/on the drive")}) {
        // The paths cover what could break a line-based file: a newline, a percent sign that must
        // not read as an escape, bytes outside UTF-8, and a path without a leading slash as
        // volumes use it.
        const QByteArray text = DesktopTrash::infoText(path, when);
        EXPECT_FALSE(text.mid(1).contains('\n' + QByteArray("break")));  // the newline is encoded
        const auto info = DesktopTrash::parseInfo(text);
        ASSERT_TRUE(info) << text.constData();
        EXPECT_EQ(info->path, path);
        ASSERT_TRUE(info->deletedAt);
        EXPECT_EQ(*info->deletedAt, when);
    }
    // Slashes stay readable while a space becomes %20. The date is local time and carries no zone.
    EXPECT_EQ(DesktopTrash::infoText("/a b", when), "[Trash Info]\nPath=/a%20b\nDeletionDate=2026-03-04T05:06:07\n");

    // Written by another program: comments, CRLF, keys of other groups.
    const auto other = DesktopTrash::parseInfo("# x\r\n[Other]\r\nPath=/wrong\r\n[Trash Info]\r\nDeletionDate=bad\r\n"
                                               "Path=/home/ann/%C3%A9.txt\r\n");
    // The Path of the other group must not win, and the carriage returns must not end up in the
    // value. A date that cannot be read leaves deletedAt unset but does not spoil the record,
    // since the path is enough to restore by.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->path, QByteArray("/home/ann/\xc3\xa9.txt"));
    EXPECT_FALSE(other->deletedAt);
    // Refused are a missing group, a path that is empty, and a Path that stands in another group.
    // An encoded zero byte is refused too: system calls would end the path there, so "/a%00b"
    // would act on "/a".
    for (const QByteArray bad : {QByteArray(""), QByteArray("Path=/x\n"), QByteArray("[Trash Info]\nPath=\n"),
                                 QByteArray("[Trash Info]\nPath=/a%00b\n"), QByteArray("[Other]\nPath=/x\n")})
        EXPECT_FALSE(DesktopTrash::parseInfo(bad)) << bad.constData();
}

namespace {

// A home with the desktop's layout: a data folder and no "~/.Trash".
struct DesktopHome : ::testing::Test {
    // Built in this order because the later members use the earlier ones. The accented home name
    // sends each test through the encoding of paths, in the records as on disk.
    tw::test::FixtureTree tree;
    QString home = tree.folder("home/\u00e9l\u00e8ve");
    tw::test::ScopedRoots roots{home};
    QString data = tree.folder("home/\u00e9l\u00e8ve/.local/share");
    QByteArray trash = b(data) + "/Trash";
    platform::TestClock clock{QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::LocalTime)};
    // The clock is handed over by address, so the destructor has to take it back; its body runs
    // before the members go, while the clock still exists. The fixed time makes the DeletionDate
    // of a record predictable.
    DesktopHome() { platform::Clock::setCurrent(&clock); }
    ~DesktopHome() override { platform::Clock::setCurrent(nullptr); }

    // Puts an item back where its info file says, as a file manager does.
    QByteArray restore(const QByteArray& trashedName) {
        // The record is read first, as it alone knows where the item came from. It is removed
        // after the rename has worked, so a failed restore keeps it. An empty result means that
        // nothing was put back.
        const auto info = DesktopTrash::readInfo(trash, trashedName);
        if (!info)
            return {};
        if (::rename((trash + "/files/" + trashedName).constData(), info->path.constData()) != 0)
            return {};
        ::unlink((trash + "/info/" + trashedName + ".trashinfo").constData());
        return info->path;
    }
};

// The text for a missing file keeps it apart from an empty one in a comparison.
QByteArray readAll(const QByteArray& path) {
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST_F(DesktopHome, FilesAndFoldersGoToTheDesktopsTrashAndComeBack) {
    EXPECT_TRUE(HomeTrash::usesDesktopTrash());
    const QByteArray file = b(tree.file("home/\u00e9l\u00e8ve/Documents/Con 자백.txt", "text"));
    const QByteArray folder = b(tree.folder("home/\u00e9l\u00e8ve/Documents/Old.Project")) ;
    tree.file("home/\u00e9l\u00e8ve/Documents/Old.Project/inner.txt", "inner");
    tree.file("home/\u00e9l\u00e8ve/Documents/keep.txt", "keep");

    // The results go on to "files", and the names stay as they were because nothing there has
    // taken them yet.
    const TrashResult f = Trash::current().moveToTrash(file);
    ASSERT_TRUE(f.ok()) << f.error.toStdString();
    EXPECT_EQ(f.trashedPath, trash + "/files/Con 자백.txt");
    const TrashResult d = Trash::current().moveToTrash(folder);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    EXPECT_EQ(d.trashedPath, trash + "/files/Old.Project");
    EXPECT_FALSE(lexists(file));
    EXPECT_FALSE(lexists(b(home) + "/.Trash"));  // the system's folder is not made

    // The path is encoded byte by byte with its slashes left alone, and the date is the fixture's
    // fixed clock, so the whole record can be compared.
    EXPECT_EQ(readAll(trash + "/info/Con 자백.txt.trashinfo"),
              "[Trash Info]\nPath=" + file.toPercentEncoding("/") + "\nDeletionDate=2026-05-06T07:08:09\n");
    struct stat st {};
    ASSERT_EQ(::stat((trash + "/info/Con 자백.txt.trashinfo").constData(), &st), 0);
    // A record tells where the person keeps things, so it is readable by its owner alone, like the
    // Trash folder around it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(trash.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(restore("Con 자백.txt"), file);
    EXPECT_EQ(readAll(file), "text");
    EXPECT_EQ(restore("Old.Project"), folder);
    EXPECT_EQ(readAll(folder + "/inner.txt"), "inner");
    EXPECT_EQ(readAll(b(tree.path("home/\u00e9l\u00e8ve/Documents/keep.txt"))), "keep");
}

TEST_F(DesktopHome, TakenNamesAreNumberedAndAStrayInfoOrItemIsNeverReplaced) {
    // One stray of each kind: a record without an item, then an item without a record. Either is
    // enough to make its name taken.
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/info/report.txt.trashinfo", "someone's record");
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/files/report.2.txt", "an item without a record");
    QList<QByteArray> got;
    for (int i = 0; i < 2; ++i) {
        tree.file("home/\u00e9l\u00e8ve/report.txt", QByteArray::number(i));
        const TrashResult r = Trash::current().moveToTrash(tree.path("home/\u00e9l\u00e8ve/report.txt"));
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        // The 7 is the length of "/files/".
        got << r.trashedPath.mid(trash.size() + 7);
    }
    // In the first round "report.txt" falls to the stray record and "report.2.txt" to the stray
    // item, which leaves 3. The second round finds 3 taken as well and gets 4.
    EXPECT_EQ(got, (QList<QByteArray>{"report.3.txt", "report.4.txt"}));
    EXPECT_EQ(readAll(trash + "/info/report.txt.trashinfo"), "someone's record");
    EXPECT_EQ(readAll(trash + "/files/report.2.txt"), "an item without a record");
    // The record claimed for the taken item name was taken back.
    EXPECT_FALSE(lexists(trash + "/info/report.2.txt.trashinfo"));
    EXPECT_EQ(readAll(trash + "/files/report.3.txt"), "0");
    EXPECT_TRUE(DesktopTrash::readInfo(trash, "report.4.txt"));
}

TEST_F(DesktopHome, NamesWithNewlinesAndBytesThatAreNotUtf8RoundTrip) {
    for (const QByteArray name : {QByteArray("two\nlines.txt"), QByteArray("caf\xe9\xff.txt")}) {
        // Joined as bytes, because 0xe9 and 0xff do not form UTF-8 text. A newline in a name is
        // just as legal on disk, but raw in the record it would end the Path line early.
        const QByteArray path = b(home) + '/' + name;
        ASSERT_EQ(::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644)), 0);
        const TrashResult r = Trash::current().moveToTrash(path);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_FALSE(readAll(trash + "/info/" + name + ".trashinfo").contains(name));  // encoded
        EXPECT_EQ(restore(name), path);
        EXPECT_TRUE(lexists(path));
        ::unlink(path.constData());
    }
}

TEST_F(DesktopHome, AnExistingSystemTrashKeepsBeingUsed) {
    tree.folder("home/\u00e9l\u00e8ve/.Trash");
    // The folder's mere existence decides, even with the data folder present. The item then lies
    // directly in it, without a "files" level.
    EXPECT_FALSE(HomeTrash::usesDesktopTrash());
    const TrashResult r = Trash::current().moveToTrash(tree.file("home/\u00e9l\u00e8ve/a.txt", "a"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.trashedPath, b(home) + "/.Trash/a.txt");
}

TEST_F(DesktopHome, ForgettingAnEntryRemovesItsRecordAndItsCachedSize) {
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/info/Old.trashinfo", "[Trash Info]\nPath=/x\n");
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/info/Keep.trashinfo", "[Trash Info]\nPath=/y\n");
    // A line holds a size, a time and the percent-encoded name, so a name has to be encoded or
    // decoded before it can be matched.
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/directorysizes",
              "4096 1700000000 Old\n8192 1700000001 Keep\n12 1700000002 %C3%A9t%C3%A9\n");
    ::chmod((trash + "/directorysizes").constData(), 0640);
    // The return value is 0 for success. Dropping the line of "Old" must leave the others byte for
    // byte and in their order.
    EXPECT_EQ(DesktopTrash::forget(trash, "Old"), 0);
    EXPECT_FALSE(lexists(trash + "/info/Old.trashinfo"));
    EXPECT_TRUE(lexists(trash + "/info/Keep.trashinfo"));
    EXPECT_EQ(readAll(trash + "/directorysizes"), "8192 1700000001 Keep\n12 1700000002 %C3%A9t%C3%A9\n");
    // There is no record under this name, and that is no failure: its cached size still goes. The
    // bytes given here match the line's %C3%A9t%C3%A9.
    EXPECT_EQ(DesktopTrash::forget(trash, "\xc3\xa9t\xc3\xa9"), 0);
    EXPECT_EQ(readAll(trash + "/directorysizes"), "8192 1700000001 Keep\n");
    struct stat st {};
    ASSERT_EQ(::stat((trash + "/directorysizes").constData(), &st), 0);
    // Changing the list must not change who may read it, so the mode set above has to survive.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(QFile::decodeName(trash)).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
}

// Forgotten after its item went, a name may already hold a newer item the
// desktop put in the Trash meanwhile: its record and cached size stay.
TEST_F(DesktopHome, ARecordWhoseNameHoldsAnItemAgainIsKept) {
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/files/Neu \u00fc/a.txt", "newer");
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/info/Neu \u00fc.trashinfo", "[Trash Info]\nPath=/z\n");
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/directorysizes", "4096 1700000000 Neu%20%C3%BC\n");
    // The item's presence in "files" makes the result nonzero, and both the record and the size
    // line must then be untouched. Removing them would leave the newer item without a way back.
    EXPECT_NE(DesktopTrash::forget(trash, "Neu \xc3\xbc"), 0);
    EXPECT_EQ(readAll(trash + "/info/Neu \xc3\xbc.trashinfo"), "[Trash Info]\nPath=/z\n");
    EXPECT_EQ(readAll(trash + "/directorysizes"), "4096 1700000000 Neu%20%C3%BC\n");
}

// An "info" folder that is a link to the person's notes: no record is read
// through it, and forgetting the item unlinks nothing there.
TEST_F(DesktopHome, ALinkedInfoFolderIsNeitherReadNorWrittenThrough) {
    tree.file("home/\u00e9l\u00e8ve/.local/share/Trash/files/report.pdf", "pdf");
    const QString notes = tree.folder("home/\u00e9l\u00e8ve/Notes");
    const QByteArray record = "[Trash Info]\nPath=/tmp/report.pdf\n";
    tree.file("home/\u00e9l\u00e8ve/Notes/report.pdf.trashinfo", record);
    tree.symlink("home/\u00e9l\u00e8ve/.local/share/Trash/info", notes);
    // The record behind the link is well formed and has the right name, so a reader that followed
    // the link would return it.
    EXPECT_FALSE(DesktopTrash::readInfo(trash, "report.pdf"));
    EXPECT_NE(DesktopTrash::forget(trash, "report.pdf"), 0);
    EXPECT_EQ(readAll(b(notes) + "/report.pdf.trashinfo"), record);
}

namespace {

// Runs body with a tmpfs mounted on "<fixture>/vol" (a thread of its own
// mount namespace), or skips.
#define WITH_VOLUME(tree, body)                                                              \
    do {                                                                                     \
        const QString volume_ = (tree).folder("Volume \u00e9t\u00e9");                       \
        QString skip_;                                                                       \
        if (!tw::test::withMountOn(volume_, [&] { const QByteArray V = b(volume_); body; }, &skip_)) \
            GTEST_SKIP() << skip_.toStdString();                                             \
    } while (0)

}  // namespace

TEST_F(DesktopHome, AnItemOnAnotherVolumeGoesToThatVolumesOwnTrash) {
    // The block is a single macro argument, and braces do not shield commas from the preprocessor:
    // a comma in it must stand inside parentheses. It runs as the body of a lambda, so a failed
    // ASSERT leaves the block and not the test around it.
    WITH_VOLUME(tree, {
        const QByteArray uid = QByteArray::number(::getuid());
        ASSERT_EQ(::mkdir((V + "/Photos").constData(), 0755), 0);
        ASSERT_EQ(::close(::open((V + "/Photos/a b.jpg").constData(), O_CREAT | O_WRONLY, 0644)), 0);
        const TrashResult r = Trash::current().moveToTrash(V + "/Photos/a b.jpg");
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        const QByteArray own = V + "/.Trash-" + uid;
        EXPECT_EQ(r.trashedPath, own + "/files/a b.jpg");
        struct stat st {};
        ASSERT_EQ(::stat(own.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Recorded relative to the volume, which may be mounted elsewhere next time.
        const auto info = DesktopTrash::readInfo(own, "a b.jpg");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->path, QByteArray("Photos/a b.jpg"));
        EXPECT_FALSE(lexists(trash + "/files/a b.jpg"));
        EXPECT_EQ(DesktopTrash::volumeFolders(V), QList<QByteArray>{own});
    });
}

TEST_F(DesktopHome, AVolumesSharedTrashIsUsedOnlyWhenItIsARealStickyFolder) {
    // Three states of the shared folder follow one another on the same volume: a link, a plain
    // folder, a sticky one. The chmod after a mkdir is needed because the umask takes bits away
    // from the mode given there. The user's own folder is still listed at the end, after the
    // shared one, since the first two items went into it.
    WITH_VOLUME(tree, {
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray shared = V + "/.Trash";
        const QByteArray own = V + "/.Trash-" + uid;
        auto trashOne = [&](const QByteArray& name) {
            const QByteArray p = V + '/' + name;
            ::close(::open(p.constData(), O_CREAT | O_WRONLY, 0644));
            // The file is new each time and lies on the volume itself, so the answer depends just
            // on the state of the shared folder at this moment.
            return Trash::current().moveToTrash(p);
        };
        // A link to a sticky folder elsewhere on the volume.
        ASSERT_EQ(::mkdir((V + "/elsewhere").constData(), 01777), 0);
        ::chmod((V + "/elsewhere").constData(), 01777);
        ASSERT_EQ(::symlink("elsewhere", shared.constData()), 0);
        TrashResult r = trashOne("one.txt");
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.trashedPath, own + "/files/one.txt");
        EXPECT_FALSE(lexists(V + "/elsewhere/" + uid));

        // A real folder without the sticky bit.
        ASSERT_EQ(::unlink(shared.constData()), 0);
        ASSERT_EQ(::mkdir(shared.constData(), 0777), 0);
        ::chmod(shared.constData(), 0777);
        r = trashOne("two.txt");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.trashedPath, own + "/files/two.txt");
        EXPECT_FALSE(lexists(shared + '/' + uid));

        // A real sticky folder: the user's folder in it.
        ::chmod(shared.constData(), 01777);
        r = trashOne("three.txt");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.trashedPath, shared + '/' + uid + "/files/three.txt");
        EXPECT_EQ(DesktopTrash::volumeFolders(V), (QList<QByteArray>{shared + '/' + uid, own}));
    });
}
