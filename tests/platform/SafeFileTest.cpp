/*
 * Exercises SafeFile on real files, pipes, links, folders and device nodes in temporary trees. The
 * tests fix which kinds of file it opens, which errno a refusal leaves, how the size cap works and
 * how it copes with names that are not UTF-8 and paths beyond PATH_MAX. One test watches its
 * folder through inotify to show that a refused file was not even opened for reading.
 */
#include "platform/FileFacts.h"
#include "platform/SafeFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <climits>
#include <cstdio>
#include <set>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using platform::SafeFile;

// Links are followed by default, so a link to a FIFO is refused for what it points to. A wrong
// type gives EINVAL, while a missing file keeps the system's ENOENT.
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
        // Cleared so that a value left by the case before cannot satisfy the check.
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
    // With following turned off the link itself is refused, with ELOOP, even though its target is
    // a regular file.
    EXPECT_EQ(SafeFile::openRegular(link, false), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(SafeFile::read(link, 1024, false, false).has_value());
}

TEST(SafeFile, SizeCap) {
    tw::test::FixtureTree tree;
    const QString big = tree.sizedFile("big", 100, 'b');
    // Without truncation the cap is all or nothing: 100 bytes against a cap of 99 give no value,
    // not the first 99, and a file exactly as long as its cap is read whole.
    EXPECT_FALSE(SafeFile::read(big, 99).has_value());
    EXPECT_EQ(SafeFile::read(big, 100)->size(), 100);
    const auto head = SafeFile::read(big, 10, /*truncate*/ true);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, QByteArray(10, 'b'));
    // An empty file is a success holding no bytes. A failed read would be an empty optional, which
    // does not equal an empty QByteArray.
    EXPECT_EQ(SafeFile::read(tree.file("empty")), QByteArray());
    // Bytes that are not UTF-8 in the name.
    const QByteArray odd = QFile::encodeName(tree.root()) + "/caf\xe9";
    { std::ofstream(odd.constData()) << "odd"; }
    // The path goes in as raw bytes, because a lone 0xE9 would not survive a trip through QString.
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

namespace {

// The names opened for reading (IN_OPEN) in a watched folder since the watch
// began. A path-only (O_PATH) descriptor raises no such event.
class OpenWatch {
public:
    // Nonblocking, so that reading an empty queue returns at once and opened() can end.
    explicit OpenWatch(const QString& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd_); }
    // Empties the event queue until read() has nothing more to give, so a second call would report
    // only later opens.
    std::set<std::string> opened() {
        std::set<std::string> names;
        // Events are read in place through a cast, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                if (e->len > 0)
                    names.insert(e->name);
                // Events vary in length: len counts the name with its padding. For "photo.jpg" the
                // name takes 16 bytes after a 16-byte header, so the next event starts 32 bytes
                // on. An event for the watched folder itself has len 0 and no name.
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

}  // namespace

TEST(SafeFile, NothingIsOpenedBeforeItsTypeIsKnown) {
    tw::test::FixtureTree tree;
    tree.file("document.plist", "<plist/>");
    tree.fifo("photo.jpg");
    tree.folder("folder.app");
    tree.symlink("link.jpg", tree.path("photo.jpg"));
    // A device node named like a document (root only; /dev/null's numbers,
    // harmless even if something did open it).
    const bool haveDevice =
        ::mknod(QFile::encodeName(tree.path("Info.plist")).constData(), S_IFCHR | 0644, makedev(1, 3)) == 0;

    // Started only after the tree is built, since writing document.plist opens it and would put
    // its name in the set too early.
    OpenWatch watch(tree.root());
    const QStringList others = {"photo.jpg", "link.jpg", "folder.app", "Info.plist"};
    for (const QString& name : others) {
        EXPECT_EQ(SafeFile::openRegular(tree.path(name)), -1) << name.toStdString();
        EXPECT_FALSE(SafeFile::read(tree.path(name)).has_value()) << name.toStdString();
        // Facts must be available even for the kinds that cannot be opened. Info.plist alone may
        // lack them, when no device node could be made.
        EXPECT_TRUE(platform::FileFacts::read(QFile::encodeName(tree.path(name))).has_value() ||
                    name == "Info.plist" && !haveDevice);
    }
    // Only a regular file or folder is opened for an ioctl; the link is not followed.
    for (const char* name : {"photo.jpg", "link.jpg", "Info.plist"})
        EXPECT_EQ(SafeFile::openFileOrFolder(QFile::encodeName(tree.path(name))), -1) << name;
    // This is a real open, so folder.app is left out of the names checked below for not being
    // opened.
    const int folder = SafeFile::openFileOrFolder(QFile::encodeName(tree.path("folder.app")));
    EXPECT_GE(folder, 0);
    ::close(folder);
    // The one regular file is read as a control: without its event, an empty set could just mean
    // that the watch does not work.
    EXPECT_EQ(SafeFile::read(tree.path("document.plist")), QByteArray("<plist/>"));

    const std::set<std::string> opened = watch.opened();
    EXPECT_TRUE(opened.count("document.plist")) << "the watch sees real opens";
    for (const QString& name : {QStringLiteral("photo.jpg"), QStringLiteral("link.jpg"), QStringLiteral("Info.plist")})
        EXPECT_FALSE(opened.count(name.toStdString())) << name.toStdString() << " was opened";
    if (!haveDevice)
        std::printf("[SafeFile] no device node made (not root): checked the FIFO only\n");
}

TEST(SafeFile, PathsLongerThanPathMax) {
    tw::test::FixtureTree tree{tw::test::FixtureTree::InMemory()};
    const tw::test::DeepChain chain(tree.root(), 2500, "deep.txt", "bottom");  // about 5,000 bytes of path
    const QByteArray file = chain.bottom() + "/deep.txt";
    // The kernel refuses a single path this long with ENAMETOOLONG, so the reads below succeed
    // only if the path is walked in shorter pieces.
    ASSERT_GT(file.size(), PATH_MAX);
    EXPECT_EQ(SafeFile::read(file), QByteArray("bottom"));
    const auto facts = platform::FileFacts::read(file);
    ASSERT_TRUE(facts.has_value());
    EXPECT_TRUE(facts->isRegular());
    EXPECT_EQ(facts->logicalSize, 6);
    const int dir = SafeFile::openFolder(chain.bottom());
    ASSERT_GE(dir, 0);
    struct stat st {};
    // The name is looked up relative to the descriptor, which shows that openFolder reached the
    // deepest folder and not one on the way.
    EXPECT_EQ(::fstatat(dir, "deep.txt", &st, 0), 0);
    ::close(dir);
    // ENOENT, not ENAMETOOLONG, shows that the walk got to the last folder and found the name
    // absent there.
    errno = 0;
    EXPECT_EQ(SafeFile::openRegular(chain.bottom() + "/missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(SafeFile::openRegular(chain.bottom()), -1);  // a folder
}
