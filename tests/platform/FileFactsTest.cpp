/*
 * Checks what FileFacts::read and platform::allocatedFileSize report for real items in a temporary
 * fixture tree, using lstat on the same paths as the independent reference. A second, table-driven
 * test covers the name rules, which take just a name and need no item on disk.
 */
#include "platform/FileFacts.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <sys/stat.h>

using platform::FileFacts;

TEST(FileFacts, KindsSizesAndIdentity) {
    tw::test::FixtureTree tree;
    const QString file = tree.file("données.txt", "hello");
    // The mixed-case suffix makes the package check below also prove that case is ignored.
    const QString dir = tree.folder("Thing.App");
    const QString link = tree.symlink("link", file);
    const QString fifo = tree.fifo("pipe");

    const auto f = FileFacts::read(QFile::encodeName(file));
    // ASSERT ends the test here on an empty result, so the dereferences below are not reached.
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isRegular());
    EXPECT_EQ(f->logicalSize, 5);
    struct stat st {};
    ::lstat(QFile::encodeName(file).constData(), &st);
    // st_blocks counts 512-byte units whatever the filesystem's block size, so 8 blocks mean 4096
    // bytes.
    EXPECT_EQ(f->allocatedSize, static_cast<std::int64_t>(st.st_blocks) * 512);
    EXPECT_EQ(f->inode, st.st_ino);
    EXPECT_EQ(f->device, st.st_dev);
    ASSERT_TRUE(f->modifiedMs);
    // Integer division drops the milliseconds, leaving whole seconds to compare with tv_sec.
    EXPECT_EQ(*f->modifiedMs / 1000, st.st_mtim.tv_sec);
    EXPECT_FALSE(f->hidden);

    // A folder's size is absent, never its own block.
    const auto d = FileFacts::read(QFile::encodeName(dir));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isDirectory());
    EXPECT_FALSE(d->logicalSize);
    EXPECT_FALSE(d->allocatedSize);
    EXPECT_TRUE(d->package);

    EXPECT_TRUE(FileFacts::read(QFile::encodeName(link))->isSymlink());
    // Passing true follows the link, so the facts describe the target file.
    EXPECT_TRUE(FileFacts::read(QFile::encodeName(link), true)->isRegular());
    EXPECT_EQ(FileFacts::read(QFile::encodeName(fifo))->kind, FileFacts::Kind::fifo);
    EXPECT_FALSE(FileFacts::read(QFile::encodeName(tree.path("missing"))));

    // The allocated size of the item itself: a link is its own, a folder and a
    // missing item count nothing.
    tree.file("big", QByteArray(64 * 1024, 'x'));
    // The target holds 64 KiB, so counting it instead of the link would show up against the lstat
    // figure.
    const QString toBig = tree.symlink("toBig", tree.path("big"));
    struct stat linkSt {};
    ::lstat(QFile::encodeName(toBig).constData(), &linkSt);
    EXPECT_EQ(platform::allocatedFileSize(QFile::encodeName(file)), qint64(st.st_blocks) * 512);
    EXPECT_EQ(platform::allocatedFileSize(QFile::encodeName(toBig)), qint64(linkSt.st_blocks) * 512);
    EXPECT_GT(platform::allocatedFileSize(QFile::encodeName(tree.path("big"))), 0);
    EXPECT_EQ(platform::allocatedFileSize(QFile::encodeName(dir)), 0);
    EXPECT_EQ(platform::allocatedFileSize(QFile::encodeName(tree.path("missing"))), 0);
}

TEST(FileFacts, NamesHiddenAndPackages) {
    struct Case {
        const char* name;
        bool hidden;
        bool package;
        const char* ext;
    };
    // Only the last suffix counts, so archive.tar.gz gives gz. A leading dot marks a hidden name
    // and starts no extension, so .app is neither a package nor has one.
    for (const Case& c : {Case{".profile", true, false, ""}, Case{"Photos.photoslibrary", false, true, "photoslibrary"},
                          Case{"Tool.APP", false, true, "app"}, Case{"lib.Framework", false, true, "framework"},
                          Case{"archive.tar.gz", false, false, "gz"}, Case{"noext", false, false, ""},
                          Case{".app", true, false, ""}}) {
        EXPECT_EQ(FileFacts::isHiddenName(c.name), c.hidden) << c.name;
        EXPECT_EQ(FileFacts::isPackageName(c.name), c.package) << c.name;
        EXPECT_EQ(FileFacts::lowerExtension(c.name), QByteArray(c.ext)) << c.name;
    }
}
