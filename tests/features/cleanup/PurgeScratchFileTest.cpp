/*
 * Opens scratch files on a real disk and checks what they leave behind: no name in the folder, no
 * stale file of the user, and no harm to links or to files of others. The fixture's cases run once
 * per value of the bool that options() passes on, and that bool decides whether a taken name stops
 * the opening. The last case uses no fixture and covers the folders that must be refused.
 */
#include "features/cleanup/PurgeScratchFile.h"

#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <linux/magic.h>
#include <unistd.h>

namespace {

using tw::test::FixtureTree;

QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A failed statfs counts as "not tmpfs", so a machine without /dev/shm skips that block of the
// last case. The cast is there because the signedness of f_type differs between platforms.
bool onTmpfs(const char* path) {
    struct statfs fs {};
    return ::statfs(path, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC;
}

// The scratch folder must be on the same disk as the system root: the test
// uses its own fixture folder as both.
class PurgeScratchFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (onTmpfs(QFile::encodeName(tree.root()).constData()))
            GTEST_SKIP() << "the temporary folder is on tmpfs";
    }
    // True asks for the file that needs no name, false for the one created as purge_trigger.
    PurgeScratchOptions options() const { return {GetParam()}; }
    FixtureTree tree;
};

TEST_P(PurgeScratchFileTest, TheFileNeverHasANameAndClosingFreesIt) {
    const QString dir = tree.folder(QStringLiteral("T"));
    QString why;
    auto sink = openPurgeScratchFile(bytes(dir), bytes(tree.root()), &why, options());
    ASSERT_TRUE(sink) << why.toStdString();
    EXPECT_TRUE(entries(dir).isEmpty());
    const QByteArray chunk(1 << 20, '\0');
    EXPECT_TRUE(sink->writeChunk(chunk.constData(), std::size_t(chunk.size())));
    EXPECT_TRUE(entries(dir).isEmpty());
    sink->close();
    // A second close must do nothing, and a write after it must return false.
    sink->close();
    EXPECT_FALSE(sink->writeChunk(chunk.constData(), 1));
    EXPECT_TRUE(entries(dir).isEmpty());
}

TEST_P(PurgeScratchFileTest, AStaleRegularFileOfTheUserIsRemoved) {
    const QString dir = tree.folder(QStringLiteral("T"));
    tree.file(QStringLiteral("T/purge_trigger"), QByteArray(4096, 'x'));
    auto sink = openPurgeScratchFile(bytes(dir), bytes(tree.root()), nullptr, options());
    ASSERT_TRUE(sink);
    EXPECT_TRUE(entries(dir).isEmpty());
}

TEST_P(PurgeScratchFileTest, AnythingElseNamedLikeTheFileIsLeftAlone) {
    const QString dir = tree.folder(QStringLiteral("T"));
    const QString target = tree.file(QStringLiteral("keep/precious.txt"), "precious");
    // If opening followed the link, precious.txt would be changed, so its content is read back
    // below.
    tree.symlink(QStringLiteral("T/purge_trigger"), target);
    auto sink = openPurgeScratchFile(bytes(dir), bytes(tree.root()), nullptr, options());
    // The unnamed file needs no name; the named one cannot take the link's place.
    EXPECT_EQ(static_cast<bool>(sink), GetParam());
    EXPECT_TRUE(QFileInfo(tree.path(QStringLiteral("T/purge_trigger"))).isSymLink());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("precious"));

    // A regular file of another user stays too.
    const QString other = tree.folder(QStringLiteral("U"));
    const QString stale = tree.file(QStringLiteral("U/purge_trigger"), "theirs");
    // Linux lets only a privileged process give a file away, so the case stops here for an
    // ordinary user.
    ASSERT_EQ(::chown(QFile::encodeName(stale).constData(), 65534, 65534), 0);
    auto second = openPurgeScratchFile(bytes(other), bytes(tree.root()), nullptr, options());
    EXPECT_EQ(static_cast<bool>(second), GetParam());
    EXPECT_TRUE(QFileInfo::exists(stale));
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, PurgeScratchFileTest, ::testing::Bool());

TEST(PurgeScratchFolder, MemoryBackedOrForeignFoldersAreRefused) {
    FixtureTree tree;
    QString why;
    // Another device than the system root.
    EXPECT_FALSE(openPurgeScratchFile(bytes(tree.root()), "/proc", &why));
    EXPECT_FALSE(why.isEmpty());
    if (onTmpfs("/dev/shm")) {
        QTemporaryDir shm(QStringLiteral("/dev/shm/tw-purge-XXXXXX"));
        ASSERT_TRUE(shm.isValid());
        why.clear();
        // The same folder serves as scratch folder and root, so the device comparison passes and
        // only the memory check can refuse.
        EXPECT_FALSE(openPurgeScratchFile(bytes(shm.path()), bytes(shm.path()), &why));
        EXPECT_TRUE(why.contains(QStringLiteral("memory")));
        EXPECT_TRUE(entries(shm.path()).isEmpty());
    }
    EXPECT_FALSE(openPurgeScratchFile(bytes(tree.path(QStringLiteral("missing"))), bytes(tree.root())));
}

}  // namespace
