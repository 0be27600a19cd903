#include "app/shell/LoginItemManager.h"

#include "app/shell/SettingsDefaults.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

using platform::Defaults;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

const QString kEntry = QStringLiteral(".config/autostart/com.quelvo.Tarnwick.Menubar.desktop");
const QString kKey = QStringLiteral("settings.menu.launchAtLogin");

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray execLine(const QByteArray& entry) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return line.mid(5);
    return {};
}

class LoginItemTest : public ::testing::Test {
protected:
    LoginItemTest() : roots_(tree_.root()) {
        LoginItemManager::shared().setMenubarProgramForTesting(QStringLiteral("/opt/Tarnwick 1.0/TarnwickMenubar"));
        LoginItemManager::shared().setInstalledProgramFoldersForTesting({QStringLiteral("/opt/Tarnwick 1.0/")});
    }
    ~LoginItemTest() override {
        LoginItemManager::shared().setMenubarProgramForTesting(QString());
        LoginItemManager::shared().setInstalledProgramFoldersForTesting({});
    }

    FixtureTree tree_;
    ScopedRoots roots_;
};

}  // namespace

TEST(LoginItemManager, ExecArgumentsAreQuotedForTheDesktopEntryFormat) {
    const std::vector<std::pair<QString, QString>> cases{
        {"/usr/bin/TarnwickMenubar", "/usr/bin/TarnwickMenubar"},
        {"/home/a b/TarnwickMenubar", "\"/home/a b/TarnwickMenubar\""},
        {"/x/$HOME`id`/\"q\"", "\"/x/\\$HOME\\`id\\`/\\\"q\\\"\""},
        {"/x/it's/a\\b", "\"/x/it's/a\\\\b\""},
        {"/x/100%/m", "/x/100%%/m"},
        {"/x/a;b&c|d", "\"/x/a;b&c|d\""},
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(LoginItemManager::quotedExecArgument(argument), quoted) << argument.toStdString();
    // The Exec value is a string value too: a backslash is doubled once more.
    EXPECT_EQ(execLine(LoginItemManager::desktopEntry(QStringLiteral("/x/a\\b c"))), QByteArray("\"/x/a\\\\\\\\b c\""));
}

// An entry left in the home after the app was removed must not start a
// missing program at every login: TryExec names the program, unquoted.
TEST(LoginItemManager, TheEntryIsSkippedOnceTheProgramIsGone) {
    const QByteArray entry = LoginItemManager::desktopEntry(QStringLiteral("/opt/Tarnwick 1.0/a\\b/TarnwickMenubar"));
    EXPECT_TRUE(entry.contains("\nTryExec=/opt/Tarnwick 1.0/a\\\\b/TarnwickMenubar\n")) << entry.constData();
}

TEST(LoginItemManager, StartsTheMenubarProgramBesideTheRunningOne) {
    EXPECT_EQ(LoginItemManager::shared().menubarProgram(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/TarnwickMenubar"));
    EXPECT_EQ(LoginItemManager::shared().helperBundleID, QStringLiteral("com.quelvo.Tarnwick.Menubar"));
}

TEST_F(LoginItemTest, AbsentSettingIsStoredAsTrueAndRegistersTheEntry) {
    LoginItemManager::shared().syncFromSettings();
    EXPECT_EQ(Defaults::group().boolValue(kKey), true);
    EXPECT_TRUE(Defaults::group().hasStoredValue(kKey));
    const QByteArray entry = readAll(tree_.path(kEntry));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_EQ(execLine(entry), QByteArray("\"/opt/Tarnwick 1.0/TarnwickMenubar\""));
}

TEST_F(LoginItemTest, EntryFollowsTheSetting) {
    registerSettingsDefaults();
    LoginItemManager::shared().syncFromSettings();  // default true
    ASSERT_TRUE(tree_.exists(kEntry));

    // The person's other autostart entries, and a look-alike, stay.
    tree_.file(QStringLiteral(".config/autostart/other.desktop"), "[Desktop Entry]\n");
    tree_.file(kEntry + QStringLiteral(".bak"), "keep");
    Defaults::group().set(kKey, false);
    LoginItemManager::shared().syncFromSettings();
    EXPECT_FALSE(tree_.exists(kEntry));
    EXPECT_TRUE(tree_.exists(QStringLiteral(".config/autostart/other.desktop")));
    EXPECT_TRUE(tree_.exists(kEntry + QStringLiteral(".bak")));

    // Unregistering what is not registered is quiet and creates nothing.
    LoginItemManager::shared().syncFromSettings();
    EXPECT_FALSE(tree_.exists(kEntry));
    EXPECT_EQ(Defaults::group().boolValue(kKey), false);

    Defaults::group().set(kKey, true);
    LoginItemManager::shared().syncFromSettings();
    EXPECT_TRUE(tree_.exists(kEntry));
}

TEST_F(LoginItemTest, FalseWithNoAutostartFolderCreatesNothing) {
    Defaults::group().set(kKey, false);
    LoginItemManager::shared().syncFromSettings();
    // (The settings themselves live in the configuration folder.)
    EXPECT_FALSE(tree_.exists(QStringLiteral(".config/autostart")));
}

TEST_F(LoginItemTest, ALinkInTheEntrysPlaceIsReplacedOrRemovedNeverFollowed) {
    const QString target = tree_.file(QStringLiteral("elsewhere/precious.desktop"), "precious");
    tree_.symlink(kEntry, target);
    LoginItemManager::shared().setEnabled(true);
    EXPECT_TRUE(QFileInfo(tree_.path(kEntry)).isFile());
    EXPECT_FALSE(QFileInfo(tree_.path(kEntry)).isSymLink());
    EXPECT_EQ(readAll(target), QByteArray("precious"));

    QFile::remove(tree_.path(kEntry));
    tree_.symlink(kEntry, target);
    LoginItemManager::shared().setEnabled(false);
    EXPECT_FALSE(tree_.exists(kEntry));
    EXPECT_EQ(readAll(target), QByteArray("precious"));
}

TEST_F(LoginItemTest, AFailingRegistrationChangesNeitherTheSettingNorAnythingElse) {
    tree_.file(QStringLiteral(".config/autostart"), "a file where the folder belongs");
    Defaults::group().set(kKey, true);
    LoginItemManager::shared().syncFromSettings();
    EXPECT_EQ(Defaults::group().boolValue(kKey), true);
    EXPECT_EQ(readAll(tree_.path(QStringLiteral(".config/autostart"))), QByteArray("a file where the folder belongs"));
}

// The entry goes where the desktop reads it: $XDG_CONFIG_HOME when that is an
// absolute path (a relative one is ignored, as the XDG rules say).
TEST_F(LoginItemTest, TheEntryFollowsXdgConfigHome) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    // No replacements: the real rule, with the fixture as $HOME.
    platform::Roots::setConfigHome(QString());
    platform::Roots::setHome(QString());
    qputenv("HOME", QFile::encodeName(tree_.root()));
    struct Case {
        QByteArray env;
        QString entryFolder;
    };
    const Case cases[] = {
        {QFile::encodeName(tree_.path(QStringLiteral("xdg config"))), QStringLiteral("xdg config/autostart")},
        {"relative/config", QStringLiteral(".config/autostart")},
        {"", QStringLiteral(".config/autostart")},
    };
    for (const Case& c : cases) {
        qputenv("XDG_CONFIG_HOME", c.env);
        LoginItemManager::shared().setEnabled(true);
        const QString entry = c.entryFolder + QStringLiteral("/com.quelvo.Tarnwick.Menubar.desktop");
        EXPECT_EQ(LoginItemManager::shared().autostartEntryPath(), tree_.path(entry)) << c.env.constData();
        EXPECT_TRUE(tree_.exists(entry)) << c.env.constData();
        LoginItemManager::shared().setEnabled(false);
        EXPECT_FALSE(tree_.exists(entry)) << c.env.constData();
    }
    EXPECT_FALSE(QDir(tree_.path(QStringLiteral("relative"))).exists());
    qputenv("XDG_CONFIG_HOME", saved);
    qputenv("HOME", savedHome);
}

// A copy started from a build folder never registers itself at login: its
// first start leaves the autostart folder as it was, with or without an
// installed copy's entry there. Turning the setting on registers it.
TEST_F(LoginItemTest, ABuildFolderCopyLeavesTheAutostartFolderAlone) {
    LoginItemManager& manager = LoginItemManager::shared();
    manager.setMenubarProgramForTesting(tree_.path(QStringLiteral("src/build ä/bin/TarnwickMenubar")));
    EXPECT_FALSE(manager.isInstalledCopy());
    manager.syncFromSettings();  // first start: the setting reads true
    EXPECT_EQ(Defaults::group().boolValue(kKey), true);
    EXPECT_FALSE(tree_.exists(QStringLiteral(".config/autostart")));

    // The installed copy's entry is neither rewritten nor removed.
    const QByteArray installed = LoginItemManager::desktopEntry(QStringLiteral("/opt/Tarnwick 1.0/TarnwickMenubar"));
    tree_.file(kEntry, installed);
    manager.syncFromSettings();
    Defaults::group().set(kKey, false);
    manager.syncFromSettings();
    EXPECT_EQ(readAll(tree_.path(kEntry)), installed);

    // The person's own choice in the settings still acts.
    manager.setEnabled(true);
    EXPECT_TRUE(execLine(readAll(tree_.path(kEntry))).contains(QStringLiteral("build ä/bin/TarnwickMenubar").toUtf8()));
}

// What "Open at login" shows: from a build folder, whether the entry is
// there; for an installed copy, whether its start writes it.
TEST_F(LoginItemTest, EnabledMeansSomethingStartsAtLogin) {
    LoginItemManager& manager = LoginItemManager::shared();
    manager.syncFromSettings();
    Defaults::group().set(kKey, false);
    EXPECT_FALSE(manager.isEnabled()) << "an installed copy removes the entry at its next start";
    Defaults::group().set(kKey, true);
    QFile::remove(tree_.path(kEntry));
    EXPECT_TRUE(manager.isEnabled()) << "an installed copy writes the entry at its next start";

    manager.setMenubarProgramForTesting(tree_.path(QStringLiteral("src/build ä/bin/TarnwickMenubar")));
    manager.syncFromSettings();
    EXPECT_EQ(Defaults::group().boolValue(kKey), true);
    EXPECT_FALSE(manager.isEnabled()) << "the setting is on, but nothing starts at login";
    manager.setEnabled(true);
    EXPECT_TRUE(manager.isEnabled());
    manager.setEnabled(false);
    EXPECT_FALSE(manager.isEnabled());
    // A folder in the entry's place starts nothing.
    tree_.folder(kEntry);
    EXPECT_FALSE(manager.isEnabled());
}

TEST(LoginItemManager, OnlyThePackagesProgramFolderIsAnInstalledCopy) {
    LoginItemManager& manager = LoginItemManager::shared();
    const struct {
        const char* program;
        bool installed;
    } cases[] = {
        {"/usr/lib/tarnwick/TarnwickMenubar", true},
        {"/usr/local/lib/tarnwick/TarnwickMenubar", true},
        {"/usr/lib/tarnwick/../tarnwick/TarnwickMenubar", true},
        {"/home/dev/tarnwick/build/bin/TarnwickMenubar", false},
        {"/usr/lib/tarnwick-old/TarnwickMenubar", false},
        {"/usr/lib/tarnwick/sub/TarnwickMenubar", false},
    };
    for (const auto& c : cases) {
        manager.setMenubarProgramForTesting(QString::fromUtf8(c.program));
        EXPECT_EQ(manager.isInstalledCopy(), c.installed) << c.program;
    }
    manager.setMenubarProgramForTesting(QString());
    // The test program itself runs from a build folder.
    EXPECT_FALSE(manager.isInstalledCopy());
}
