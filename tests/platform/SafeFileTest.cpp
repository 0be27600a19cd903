#include "platform/SafeFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

using platform::SafeFile;

TEST(SafeFile, OpensOnlyRegularFilesAndNeverWaitsOnAFifo) {
    tw::test::FixtureTree tree;
    const QString regular = tree.file("Con 자백.plist", "<plist/>");
    const QString fifo = tree.fifo("Info.plist");  // no writer: a blocking open would hang
    const QString folder = tree.folder("dir");
    const QString linkToFifo = tree.symlink("link-to-fifo", fifo);

    const int fd = SafeFile::openRegular(regular);
    ASSERT_GE(fd, 0);
    ::close(fd);

    struct Case {
        QString path;
        int expectedErrno;
    } cases[] = {
        {fifo, EINVAL},
        {linkToFifo, EINVAL},
        {folder, EINVAL},
        {QStringLiteral("/dev/zero"), EINVAL},
        {tree.path("missing"), ENOENT},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(SafeFile::openRegular(c.path), -1) << c.path.toStdString();
        EXPECT_EQ(errno, c.expectedErrno) << c.path.toStdString();
        EXPECT_FALSE(SafeFile::read(c.path).has_value()) << c.path.toStdString();
    }
    EXPECT_EQ(SafeFile::read(regular), QByteArray("<plist/>"));
}

TEST(SafeFile, SymlinkRefusedWhenLinksAreNotFollowed) {
    tw::test::FixtureTree tree;
    tree.file("target", "data");
    const QString link = tree.symlink("link", tree.path("target"));
    EXPECT_EQ(SafeFile::read(link), QByteArray("data"));
    errno = 0;
    EXPECT_EQ(SafeFile::openRegular(link, false), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(SafeFile::read(link, 1024, false, false).has_value());
}

TEST(SafeFile, SizeCap) {
    tw::test::FixtureTree tree;
    const QString big = tree.sizedFile("big", 100, 'b');
    EXPECT_FALSE(SafeFile::read(big, 99).has_value());
    EXPECT_EQ(SafeFile::read(big, 100)->size(), 100);
    const auto head = SafeFile::read(big, 10, /*truncate*/ true);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, QByteArray(10, 'b'));
    EXPECT_EQ(SafeFile::read(tree.file("empty")), QByteArray());
    // Bytes that are not UTF-8 in the name.
    const QByteArray odd = QFile::encodeName(tree.root()) + "/caf\xe9";
    { std::ofstream(odd.constData()) << "odd"; }
    EXPECT_EQ(SafeFile::read(odd), QByteArray("odd"));
    ::unlink(odd.constData());  // QTemporaryDir cannot remove a name it cannot decode
}

TEST(SafeFile, PseudoFilesAreReadToTheirEnd) {
    // /proc reports a size of 0; a reader trusting st_size would return nothing.
    std::ifstream in("/proc/self/mountinfo");
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    const auto got = SafeFile::readPseudo(QStringLiteral("/proc/self/mountinfo"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->toStdString(), expected);
    // The plain reader gets the same, since it reads to the end too.
    const auto plain = SafeFile::read(QStringLiteral("/proc/self/mountinfo"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), static_cast<qsizetype>(expected.size()));
    // And the cap holds.
    EXPECT_EQ(SafeFile::readPseudo(QStringLiteral("/proc/self/mountinfo"), 5)->size(), 5);
}
