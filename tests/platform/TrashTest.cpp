#include "platform/Trash.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::HomeTrash;
using platform::Trash;
using platform::TrashResult;

namespace {

QByteArray b(const QString& s) { return QFile::encodeName(s); }

bool lexists(const QByteArray& p, mode_t type = 0) {
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0)
        return false;
    return type == 0 || (st.st_mode & S_IFMT) == type;
}

struct TrashFixture : ::testing::Test {
    tw::test::FixtureTree tree;
    QString home = tree.folder("home");
    tw::test::ScopedRoots roots{home};
    QByteArray trash = b(home) + "/.Trash";
};

}  // namespace

TEST(HomeTrashNames, FinderStyleNumbering) {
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
    EXPECT_EQ(QString::fromUtf8(numbered).toUtf8(), numbered);  // still valid UTF-8
}

TEST_F(TrashFixture, CollisionsGetNumberedNamesAndNothingElseMoves) {
    const QString data = tree.folder("data");
    tree.file("data/keep.txt", "keep");

    // The same names trashed again and again, as after several cleanups.
    QList<QByteArray> got;
    for (int i = 0; i < 3; ++i) {
        tree.file("data/report.txt", QByteArray::number(i));
        tree.file("data/archive.tar.gz", "a");
        tree.file("data/.bashrc", "b");
        tree.folder("data/Folder/inner");
        for (const char* n : {"report.txt", "archive.tar.gz", ".bashrc", "Folder"}) {
            const TrashResult r = Trash::current().moveToTrash(b(data) + '/' + n);
            ASSERT_TRUE(r.ok()) << r.error.toStdString();
            got << r.trashedPath.mid(trash.size() + 1);
        }
    }
    EXPECT_EQ(got, (QList<QByteArray>{"report.txt", "archive.tar.gz", ".bashrc", "Folder",  //
                                      "report 2.txt", "archive.tar 2.gz", ".bashrc 2", "Folder 2",  //
                                      "report 3.txt", "archive.tar 3.gz", ".bashrc 3", "Folder 3"}));
    // Contents moved with their names; nothing was overwritten.
    QFile first(QFile::decodeName(trash + "/report.txt"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "0");
    EXPECT_TRUE(lexists(trash + "/Folder 3/inner", S_IFDIR));
    // The sibling that was not chosen stays where it was.
    EXPECT_TRUE(tree.exists("data/keep.txt"));
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});

    struct stat st {};
    ASSERT_EQ(::stat(trash.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(TrashFixture, AnEmptyFolderAlreadyInTheTrashIsNotReplaced) {
    // A plain rename(2) of a folder onto an empty folder replaces it.
    QDir().mkpath(QFile::decodeName(trash + "/Empty"));
    tree.folder("data/Empty");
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

    const TrashResult d = Trash::current().moveToTrash(tree.path("data/dangling"));
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(lexists(trash + "/dangling", S_IFLNK));
}

TEST_F(TrashFixture, NamesThatAreNotUtf8) {
    const QByteArray odd = b(tree.folder("data")) + "/caf\xe9.txt";
    ASSERT_EQ(::close(::open(odd.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    const QByteArray odd2 = trash + "/caf\xe9.txt";
    ASSERT_EQ(::mkdir(trash.constData(), 0700), 0);
    ASSERT_EQ(::close(::open(odd2.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    const TrashResult r = Trash::current().moveToTrash(odd);
    ASSERT_TRUE(r.ok());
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
    EXPECT_EQ(r.errorCode, ENOENT);
    EXPECT_TRUE(r.error.endsWith('.'));
    EXPECT_TRUE(r.trashedPath.isEmpty());

    // Names that are not items.
    for (const QByteArray p : {QByteArray(""), QByteArray("/"), b(tree.path("data/..")), b(tree.path("."))}) {
        r = Trash::current().moveToTrash(p);
        EXPECT_FALSE(r.ok()) << p.constData();
    }

    // The home and the Trash itself.
    tree.file("home/file", "x");
    r = Trash::current().moveToTrash(home);
    EXPECT_FALSE(r.ok());
    r = Trash::current().moveToTrash(QFile::decodeName(trash));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(tree.exists("home/file"));
    EXPECT_TRUE(lexists(trash, S_IFDIR));
}

TEST_F(TrashFixture, AnItemOnAnotherDeviceIsRefused) {
    QTemporaryDir other(QStringLiteral("/dev/shm/tw-trash-XXXXXX"));
    if (!other.isValid())
        GTEST_SKIP() << "no second file system";
    struct stat a {}, c {};
    ::stat(b(home).constData(), &a);
    ::stat(b(other.path()).constData(), &c);
    if (a.st_dev == c.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same device";
    const QString item = other.path() + "/big.bin";
    { QFile f(item); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("data"); }
    const TrashResult r = Trash::current().moveToTrash(item);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.errorCode, EXDEV);
    EXPECT_TRUE(QFile::exists(item));
    EXPECT_TRUE(QDir(QFile::decodeName(trash)).isEmpty());
}

TEST_F(TrashFixture, ALinkPlantedAsTheTrashIsNotFollowed) {
    tree.folder("elsewhere");
    tree.symlink("home/.Trash", tree.path("elsewhere"));
    tree.file("data/item", "x");
    const TrashResult r = Trash::current().moveToTrash(tree.path("data/item"));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(tree.exists("data/item"));
    EXPECT_TRUE(QDir(tree.path("elsewhere")).isEmpty());
}

TEST_F(TrashFixture, AnItemAlreadyInTheTrashStays) {
    tree.file("home/.Trash/old.txt", "x");
    const TrashResult r = Trash::current().moveToTrash(QFile::decodeName(trash + "/old.txt"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.trashedPath, trash + "/old.txt");
    EXPECT_FALSE(lexists(trash + "/old 2.txt"));
}
