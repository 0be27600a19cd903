#include "platform/PathResolver.h"
#include "platform/SafeFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using platform::PathResolver;
using platform::Paths;

namespace {
QByteArray b(const QString& s) { return QFile::encodeName(s); }
}  // namespace

// A scan's items and the history's rows are resolved folder by folder: the
// answers are those of normalizing each path alone, for items and folders of
// every kind, whichever is asked first.
TEST(PathResolver, AnswersAsNormalizingEachPathAlone) {
    tw::test::FixtureTree tree;
    tree.folder("Téléchargements/sub");
    tree.file("Téléchargements/sub/reçu.pdf");
    tree.file("Téléchargements/целое");
    tree.symlink("Téléchargements/vers-sub", tree.path("Téléchargements/sub"));
    tree.symlink("Téléchargements/vers-reçu", tree.path("Téléchargements/sub/reçu.pdf"));
    tree.symlink("Téléchargements/sub/pendant", tree.path("nulle-part"));
    tree.symlink("lien", tree.path("Téléchargements"));
    tree.file("profond/1/2/3/4/5/6/7/8/9/10/11/12/fond.txt");

    const QList<QByteArray> paths{
        b(tree.path("Téléchargements/sub/reçu.pdf")),
        b(tree.path("Téléchargements/целое")),
        // A link item names its target; a link folder leads elsewhere.
        b(tree.path("Téléchargements/vers-reçu")),
        b(tree.path("Téléchargements/vers-sub")),
        b(tree.path("Téléchargements/vers-sub/reçu.pdf")),
        b(tree.path("lien/sub/reçu.pdf")),
        b(tree.path("Téléchargements/sub/pendant")),
        // Missing items and folders keep their tail.
        b(tree.path("Téléchargements/sub/parti.zip")),
        b(tree.path("lien/parti/loin.zip")),
        // Dots, doubled and trailing slashes, relative paths: the long way.
        b(tree.path("Téléchargements/sub/../целое")),
        b(tree.path("lien/vers-sub/..")),
        b(tree.path("Téléchargements//sub/./reçu.pdf")),
        b(tree.path("Téléchargements/sub/")),
        b(tree.path("Téléchargements/sub/")) + "caf\xe9",
        "relative/item",
        "/",
        "/tw-none-such-folder",
        // Below a missing folder, a file taken for a folder, a dangling link
        // taken for a folder, a deep branch and a name that is not text.
        b(tree.path("parti/loin/plus loin/x.zip")),
        b(tree.path("Téléchargements/целое/x.zip")),
        b(tree.path("Téléchargements/sub/pendant/x.zip")),
        b(tree.path("profond/1/2/3/4/5/6/7/8/9/10/11/12/fond.txt")),
        b(tree.path("lien/sub")) + "/caf\xe9/x",
    };
    PathResolver resolver;
    for (int round = 0; round < 2; ++round)  // the second round from the cache
        for (const QByteArray& p : paths)
            EXPECT_EQ(resolver.normalized(p), Paths::normalized(p)) << p.constData() << " round " << round;

    // Told the type by a listing, it agrees as well.
    PathResolver listed;
    EXPECT_EQ(listed.normalized(paths[2], true), Paths::normalized(paths[2]));
    EXPECT_EQ(listed.normalized(paths[0], false), Paths::normalized(paths[0]));
    EXPECT_EQ(listed.normalized(paths[4], false), Paths::normalized(paths[4]));
}
