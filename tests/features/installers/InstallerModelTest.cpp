/*
 * Checks the rules that turn a file name into a comparison key, an installer verdict, a version,
 * an extension and a kind, and then how items compare and how disk size is measured. The name
 * tests are tables of input and expected output, and a failing row prints its input. The item test
 * works on values in memory, while the size test builds real files, a link and a folder in a
 * temporary tree.
 */
#include "features/installers/InstallerModel.h"

#include "tests/common/TestSupport.h"

#include <QFile>

using namespace installers;

TEST(InstallerName, NormalizesEveryExample) {
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("Editor 120.0.1 (Intel).dmg"), QStringLiteral("editor")},
        {QStringLiteral("Chat-Installer_5.17.5 (arm64).pkg"), QStringLiteral("chat")},
        {QStringLiteral("Player-3.0.20-universal.dmg"), QStringLiteral("player")},
        {QStringLiteral("Photos_for_MacOSX-1.0.dmg"), QStringLiteral("photos for")},
        // Only the last extension goes, and "macOS" loses "mac" alone.
        {QStringLiteral("macOS Installer.app.zip"), QStringLiteral("os .app")},
        // The words are cut inside longer words too.
        {QStringLiteral("Macaw_Setup-2.1.dmg"), QStringLiteral("aw")},
        {QStringLiteral("Foo  Bar 2.0.dmg"), QStringLiteral("foo  bar")},
        {QStringLiteral("Tool_v2.dmg"), QStringLiteral("tool v2")},
        {QStringLiteral("app-1.2.3.4.5.tar.gz"), QStringLiteral("app .5.tar")},
        {QStringLiteral("Setup.exe"), QString()},
        {QString(), QString()},
        // Composed and decomposed accents give one key.
        {QStringLiteral("Cafe\u0301 2.0.dmg"), QStringLiteral("caf\u00e9")},
        // Digits of other scripts are digits, as in the system's engine.
        {QStringLiteral("Tool \u0661.\u0662.dmg"), QStringLiteral("tool")},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(normalizeInstallerName(name), expected) << name.toStdString();
}

TEST(InstallerName, LooksLikeAnInstaller) {
    // The words match inside longer words and in either case: "Uninstaller" holds "installer". An
    // inner extension such as .app or .mpkg counts too.
    for (const char* yes : {"Uninstaller.zip", "MyTool.app.zip", "SETUP.ZIP", "thing.mpkg.tar"})
        EXPECT_TRUE(looksLikeInstallerName(QString::fromUtf8(yes))) << yes;
    // A disk image extension alone does not make the name look like an installer.
    for (const char* no : {"Editor.dmg", "photos.zip", ""})
        EXPECT_FALSE(looksLikeInstallerName(QString::fromUtf8(no))) << no;
}

TEST(InstallerName, VersionsAndKinds) {
    // A version needs a dot, so the bare 2 is passed over and 1.2.3 is found.
    EXPECT_EQ(firstVersionIn(QStringLiteral("Foo 2 (1.2.3).dmg")), QStringLiteral("1.2.3"));
    // At most four parts are taken; the fifth is cut off.
    EXPECT_EQ(firstVersionIn(QStringLiteral("Foo-10.15.7.1.2.pkg")), QStringLiteral("10.15.7.1"));
    EXPECT_EQ(firstVersionIn(QStringLiteral("Foo 2024.dmg")), std::nullopt);

    EXPECT_EQ(lowerExtensionOf(QStringLiteral("Tool.DMG")), QStringLiteral("dmg"));
    EXPECT_EQ(lowerExtensionOf(QStringLiteral("tool-setup.tar.gz")), QStringLiteral("gz"));
    // A leading dot starts a hidden name, not an extension.
    EXPECT_EQ(lowerExtensionOf(QStringLiteral(".hidden")), QString());
    EXPECT_EQ(lowerExtensionOf(QStringLiteral("noext")), QString());
    EXPECT_EQ(installerKindForExtension(QStringLiteral("iso")), InstallerKind::diskImage);
    EXPECT_EQ(installerKindForExtension(QStringLiteral("mpkg")), InstallerKind::package);
    EXPECT_EQ(installerKindForExtension(QStringLiteral("7z")), InstallerKind::archive);
    EXPECT_EQ(installerKindForExtension(QStringLiteral("txt")), InstallerKind::other);
    EXPECT_EQ(installerKindFromRawValue(QStringLiteral("Disk Image")), InstallerKind::diskImage);
    // Raw values are matched with their exact case, unlike the extensions, which are lowered
    // first.
    EXPECT_EQ(installerKindFromRawValue(QStringLiteral("disk image")), std::nullopt);
    EXPECT_EQ(notNeededReasonFromRawValue(QStringLiteral("Duplicate Copy")), NotNeededReason::exactDuplicate);
    EXPECT_EQ(installerLeftNodeFromTitle(QStringLiteral("Unnecessary")), InstallerLeftNode::notNeeded);
}

TEST(InstallerItem, ChangedReasonsMakeAnotherValue) {
    InstallerItem item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("Tool.dmg");
    InstallerItem changed = item;
    EXPECT_EQ(changed, item);
    // The reasons take part in equality, so a row whose reasons alone changed still counts as
    // changed.
    changed.reasons.insert(NotNeededReason::olderDuplicate);
    EXPECT_NE(changed, item);
}

TEST(InstallerItem, AllocatedSizeOfFilesOnly) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("a.dmg"), 10000);
    tree.symlink(QStringLiteral("link.dmg"), tree.path(QStringLiteral("a.dmg")));
    tree.folder(QStringLiteral("Folder.pkg/Contents"));
    tree.sizedFile(QStringLiteral("Folder.pkg/Contents/big"), 100000);
    // Disk space is handed out in whole blocks: with blocks of 4096 bytes, 10000 bytes take 12288.
    // The check is therefore a lower bound.
    EXPECT_GE(allocatedFileSize(QFile::encodeName(tree.path(QStringLiteral("a.dmg")))), 10000);
    // A missing file gives 0, so a caller cannot tell it from an empty one by this number.
    EXPECT_EQ(allocatedFileSize(QFile::encodeName(tree.path(QStringLiteral("missing.dmg")))), 0);
    // The link itself, never what it points to; a folder is never walked.
    EXPECT_LT(allocatedFileSize(QFile::encodeName(tree.path(QStringLiteral("link.dmg")))), 10000);
    EXPECT_EQ(allocatedFileSize(QFile::encodeName(tree.path(QStringLiteral("Folder.pkg")))), 0);
}
