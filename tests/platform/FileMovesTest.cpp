/*
 * Exercises moves between two open folders that must not overwrite anything, on real files in a
 * fixture tree. The steps build on each other: the refused moves leave the source in place for the
 * numbered move, which uses it up for the last check.
 */
#include "platform/FileMoves.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A file that can't be opened reads as empty, so the checks below compare against non-empty text.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Dir {
    int fd;
    explicit Dir(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY)) {}
    ~Dir() { ::close(fd); }
};

}  // namespace

TEST(FileMoves, NeverReplaceWhatIsThere) {
    tw::test::FixtureTree tree;
    tree.file(QStringLiteral("from/a"), "moving");
    tree.file(QStringLiteral("to/a"), "kept");
    tree.folder(QStringLiteral("to/empty"));
    const Dir from(tree.path(QStringLiteral("from"))), to(tree.path(QStringLiteral("to")));

    EXPECT_EQ(platform::FileMoves::moveNoReplace(from.fd, "a", to.fd, "a"), EEXIST);
    EXPECT_EQ(platform::FileMoves::moveNoReplace(from.fd, "a", to.fd, "empty"), EEXIST);
    EXPECT_EQ(readAll(tree.path(QStringLiteral("to/a"))), QByteArray("kept"));

    QByteArray chosen;
    // Candidate 0 is the plain name and n gives "a n"; with "a" and "a 1" taken, the first free
    // one is "a 2".
    auto numbered = [](int n) { return n == 0 ? QByteArray("a") : "a " + QByteArray::number(n); };
    tree.file(QStringLiteral("to/a 1"), "kept too");
    EXPECT_EQ(platform::FileMoves::moveToFreeName(from.fd, "a", to.fd, numbered, &chosen), 0);
    EXPECT_EQ(chosen, QByteArray("a 2"));
    EXPECT_EQ(readAll(tree.path(QStringLiteral("to/a 2"))), QByteArray("moving"));
    EXPECT_EQ(readAll(tree.path(QStringLiteral("to/a 1"))), QByteArray("kept too"));
    EXPECT_FALSE(tree.exists(QStringLiteral("from/a")));

    // A missing source is its own error, not a reason to try further names.
    EXPECT_EQ(platform::FileMoves::moveToFreeName(from.fd, "a", to.fd, numbered, &chosen), ENOENT);
}
