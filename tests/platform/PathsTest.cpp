#include "platform/SafeFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

using platform::Paths;

namespace {
QByteArray b(const QString& s) { return QFile::encodeName(s); }
}  // namespace

TEST(Paths, ResolvesThroughTheNearestExistingParentAndKeepsTheMissingTail) {
    tw::test::FixtureTree tree;
    // The temporary folder may itself sit behind a link.
    const QByteArray root = Paths::normalized(b(tree.root()));
    tree.folder("real/sub");
    tree.file("real/sub/file");
    tree.symlink("link", tree.path("real"));
    tree.symlink("sublink", tree.path("real/sub"));
    tree.symlink("dangling", tree.path("nowhere"));

    struct Case {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {b(tree.path("real/sub/file")), root + "/real/sub/file"},
        {b(tree.path("link/sub/file")), root + "/real/sub/file"},
        {b(tree.path("link/gone/deeper")), root + "/real/gone/deeper"},
        {b(tree.path("real//sub/./file/")), root + "/real/sub/file"},
        {b(tree.path("real/sub/../sub/file")), root + "/real/sub/file"},
        // ".." after a link goes to the link target's parent, as the kernel takes it.
        {b(tree.path("sublink/../gone")), root + "/real/gone"},
        // Dots in the missing tail fold; one may climb back into existing folders.
        {b(tree.path("gone/./a/../b")), root + "/gone/b"},
        {b(tree.path("gone/../link/sub")), root + "/real/sub"},
        // A dangling link is kept as the link's own path.
        {b(tree.path("dangling")), root + "/dangling"},
        // Names that are not UTF-8 survive, in the existing and the missing part.
        {b(tree.path("real/")) + "caf\xe9/\xff", root + "/real/caf\xe9/\xff"},
        {"/", "/"},
        {"/..", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Paths::normalized(c.in), c.out) << c.in.constData();

    // Two deleted items never compare equal, and neither is empty.
    const QString a = Paths::normalized(tree.path("deleted/a"));
    const QString bb = Paths::normalized(tree.path("deleted/b"));
    EXPECT_FALSE(a.isEmpty());
    EXPECT_NE(a, bb);
    EXPECT_EQ(Paths::normalized(QString()), QString());
}

TEST(Paths, RelativePathsStartAtTheCurrentDirectory) {
    tw::test::FixtureTree tree;
    tree.folder("here");
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tree.path("here")));
    const QByteArray got = Paths::normalized(QByteArrayLiteral("missing/../x"));
    QDir::setCurrent(old);
    EXPECT_EQ(got, Paths::normalized(b(tree.path("here"))) + "/x");
}

TEST(Paths, OnlyNamesThatComeBackFromTextSurviveIt) {
    EXPECT_TRUE(Paths::survivesText(QByteArrayLiteral("/Users/ann/caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.pdf")));
    EXPECT_TRUE(Paths::survivesText(QByteArray()));
    EXPECT_FALSE(Paths::survivesText(QByteArrayLiteral("/Users/ann/caf\xe9.pdf")));  // Latin-1, not UTF-8
    EXPECT_FALSE(Paths::survivesText(QByteArrayLiteral("a\xc3")));                   // cut mid-character
}

TEST(Paths, AppendingPutsOneSlashBetween) {
    EXPECT_EQ(Paths::appending("/", "x"), QByteArray("/x"));
    EXPECT_EQ(Paths::appending("/a", "b"), QByteArray("/a/b"));
    EXPECT_EQ(Paths::appending("/a/", "caf\xe9"), QByteArray("/a/caf\xe9"));
}
