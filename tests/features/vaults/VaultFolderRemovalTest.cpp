// A deleted vault's folder goes through the deletion layer: the guard lets a
// vault folder in the app-group container go, and what changed after the
// path checks is never followed.
#include "features/vaults/VaultFolderRemoval.h"
#include "features/vaults/VaultRegistry.h"
#include "scan/DeletabilityGuard.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/TreeSnapshot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vaults;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A vault folder with an image and a link inside it, as create leaves it.
VaultRecord makeVaultFolder(FixtureTree& tree, const QString& home) {
    VaultRecord r;
    r.id = QUuid::createUuid();
    r.bundlePath = vaultsRootURL() + QLatin1Char('/') + r.idText() + QStringLiteral(".tarnwickvault");
    const QString relative = QDir(tree.root()).relativeFilePath(r.bundlePath);
    tree.file(relative + QStringLiteral("/vault.sparsebundle/disk.ext4"), "data");
    tree.symlink(relative + QStringLiteral("/to-home"), home);
    return r;
}

}  // namespace

// The home as it is laid out here and on the CI machine (root's home is a
// direct child of "/"): the vault folder stays deletable, and only it goes.
TEST(VaultFolderRemoval, AVaultFolderInTheGroupContainerIsRemovedAndNothingElse) {
    for (const char* homeName : {"home/ann", "root", "Users/Ann Lee"}) {
        SCOPED_TRACE(homeName);
        FixtureTree tree;
        const QString home = tree.folder(QString::fromUtf8(homeName));
        ScopedRoots roots(home, tree.root());
        tree.file(QDir(tree.root()).relativeFilePath(home) + QStringLiteral("/Documents/keep.txt"), "keep");
        const VaultRecord r = makeVaultFolder(tree, home);
        const VaultRecord neighbour = makeVaultFolder(tree, home);

        EXPECT_TRUE(DeletabilityGuard::canDeleteItem(QFile::encodeName(r.bundlePath)));
        const VaultResult<VaultFolderTarget> target = checkVaultFolder(r, vaultsRootURL());
        ASSERT_TRUE(target.ok()) << qPrintable(target.error().errorDescription());
        ASSERT_TRUE(target.value().exists);

        const QByteArray root = QFile::encodeName(tree.root());
        const auto before = tw::test::snapshot(root);
        const VaultResult<void> removed = removeVaultFolder(target.value());
        ASSERT_TRUE(removed.ok()) << qPrintable(removed.error().errorDescription());
        const auto gone = tw::test::removedEntries(before, tw::test::snapshot(root));
        const QByteArray folder = QFile::encodeName(QDir(tree.root()).relativeFilePath(r.bundlePath));
        EXPECT_TRUE(gone.count(folder));
        EXPECT_TRUE(tw::test::allUnder(gone, folder)) << "something outside the vault folder was removed";
        EXPECT_TRUE(exists(neighbour.bundlePath + QStringLiteral("/vault.sparsebundle/disk.ext4")));
        EXPECT_TRUE(exists(vaultsRootURL()));
    }
}

TEST(VaultFolderRemoval, WhatChangedAfterTheChecksIsNotFollowed) {
    FixtureTree tree;
    const QString home = tree.folder(QStringLiteral("home/ann"));
    ScopedRoots roots(home, tree.root());
    const QString precious = tree.file(QStringLiteral("precious/doc.txt"), "mine");

    // Swapped for a link to a folder of documents: refused, nothing touched.
    const VaultRecord r = makeVaultFolder(tree, home);
    const VaultResult<VaultFolderTarget> target = checkVaultFolder(r, vaultsRootURL());
    ASSERT_TRUE(target.ok() && target.value().exists);
    const QString movedAway = tree.path(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(r.bundlePath, movedAway));
    ASSERT_EQ(::symlink(QFile::encodeName(tree.path(QStringLiteral("precious"))).constData(),
                        QFile::encodeName(r.bundlePath).constData()),
              0);
    EXPECT_FALSE(removeVaultFolder(target.value()).ok());
    EXPECT_TRUE(exists(precious));
    EXPECT_TRUE(exists(r.bundlePath));
    EXPECT_TRUE(exists(movedAway + QStringLiteral("/vault.sparsebundle/disk.ext4")));

    // Gone meanwhile: counts as removed.
    ASSERT_EQ(::unlink(QFile::encodeName(r.bundlePath).constData()), 0);
    EXPECT_TRUE(removeVaultFolder(target.value()).ok());
    EXPECT_TRUE(exists(precious));
}
