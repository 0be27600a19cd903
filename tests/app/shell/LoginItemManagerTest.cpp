#include "app/shell/LoginItemManager.h"

#include "app/shell/SettingsDefaults.h"
#include "platform/CurrentDesktop.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A session whose starter is known (GNOME's): where none is, the switch
    // shows neither on nor off.
    LoginItemTest() : roots_(tree_.root()) {
        platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("GNOME")});
        LoginItemManager::shared().setMenubarProgramForTesting(QStringLiteral("/opt/Tarnwick 1.0/TarnwickMenubar"));
        LoginItemManager::shared().setInstalledProgramFoldersForTesting({QStringLiteral("/opt/Tarnwick 1.0/")});
    }
    ~LoginItemTest() override {
        platform::CurrentDesktop::setNamesForTesting(std::nullopt);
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

// GNOME Tweaks' Startup Applications and Xfce's session settings remove an
// entry by deleting the person's file. That is the person turning the login
// item off: the next start does not write it back, and the setting follows.
// The person's own switch still turns it on again.
TEST_F(LoginItemTest, AnEntryTheDesktopsSettingsDeletedIsNotWrittenBack) {
    LoginItemManager& manager = LoginItemManager::shared();
    const QString program = tree_.file(QStringLiteral("opt/Tarnwick 1.0/TarnwickMenubar"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(program).constData(), 0755);
    manager.setMenubarProgramForTesting(program);
    manager.setInstalledProgramFoldersForTesting({tree_.path(QStringLiteral("opt/Tarnwick 1.0"))});
    manager.syncFromSettings();  // the first start writes it
    ASSERT_TRUE(tree_.exists(kEntry));
    ASSERT_TRUE(manager.isEnabled());

    ASSERT_TRUE(QFile::remove(tree_.path(kEntry)));
    for (int start = 0; start < 2; ++start) {
        manager.syncFromSettings();
        EXPECT_FALSE(tree_.exists(kEntry)) << "start " << start;
        EXPECT_EQ(Defaults::group().boolValue(kKey), false);
        EXPECT_FALSE(manager.isEnabled());
    }

    // Turned on in the settings window: written, and kept by later starts.
    Defaults::group().set(kKey, true);
    manager.setEnabled(true);
    manager.syncFromSettings();
    EXPECT_TRUE(tree_.exists(kEntry));
    EXPECT_TRUE(manager.isEnabled());
    // Deleted again: off again.
    ASSERT_TRUE(QFile::remove(tree_.path(kEntry)));
    manager.syncFromSettings();
    EXPECT_FALSE(tree_.exists(kEntry));
    EXPECT_EQ(Defaults::group().boolValue(kKey), false);
    // Turned off in the settings window, it is gone by the app's own hand:
    // turning it on later writes it as before.
    Defaults::group().set(kKey, true);
    manager.setEnabled(true);
    Defaults::group().set(kKey, false);
    manager.setEnabled(false);
    Defaults::group().set(kKey, true);
    manager.syncFromSettings();
    EXPECT_TRUE(tree_.exists(kEntry));
}

namespace {

// Runs setup, then body; with readOnly the folder that holds the entry cannot
// be written during body: for an ordinary user by its mode, for root (whom
// modes do not stop) by a read-only mount in a namespace of its own. False,
// with the reason, where neither can be had.
bool inFolder(const QString& folder, bool readOnly, const std::function<void()>& setup,
              const std::function<void()>& body, QString* skip) {
    const QByteArray native = QFile::encodeName(folder);
    if (!readOnly) {
        setup();
        body();
        return true;
    }
    if (::geteuid() != 0) {
        setup();
        EXPECT_EQ(::chmod(native.constData(), 0555), 0);
        body();
        ::chmod(native.constData(), 0755);
        return true;
    }
    return tw::test::withMountOn(folder, [&] {
        setup();
        ASSERT_EQ(::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        body();
    }, skip);
}

// A menu-bar program in the fixture, there for the entry's TryExec to find;
// the installed kind lies in the folder taken for the package's.
QString programIn(FixtureTree& tree, bool installed) {
    const QString folder = installed ? QStringLiteral("opt/Tarnwick 1.0") : QStringLiteral("src/build ä/bin");
    const QString path = tree.file(folder + QStringLiteral("/TarnwickMenubar"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(path).constData(), 0755);
    LoginItemManager::shared().setInstalledProgramFoldersForTesting({tree.path(QStringLiteral("opt/Tarnwick 1.0"))});
    LoginItemManager::shared().setMenubarProgramForTesting(path);
    return path;
}

// Our entry with the desktop's own switches as given (nullptr: no such line).
QByteArray entryWith(const QString& program, const char* hidden, const char* autostartEnabled) {
    QByteArray entry = LoginItemManager::desktopEntry(program);
    entry.replace("X-GNOME-Autostart-enabled=true\n", "");
    if (autostartEnabled)
        entry += QByteArray("X-GNOME-Autostart-enabled=") + autostartEnabled + '\n';
    if (hidden)
        entry += QByteArray("Hidden=") + hidden + '\n';
    return entry;
}

}  // namespace

// "Open at login" shows what the desktop will do at the next login, in both
// kinds of copy and whatever the autostart folder allows: on after a switch
// that wrote the entry, off after one that removed it, and unchanged after
// one that could not write (no failure shown as success). A start of an
// installed copy puts the entry in line with the setting where it can.
TEST_F(LoginItemTest, TheSwitchShowsWhatTheAutostartFolderHolds) {
    LoginItemManager& manager = LoginItemManager::shared();
    QStringList skipped;
    for (const bool installed : {true, false}) {
        for (const bool readOnly : {false, true}) {
            for (const bool entryThere : {false, true}) {
                for (const bool setting : {true, false}) {
                    const std::string name = std::string(installed ? "installed" : "build folder") +
                                             (readOnly ? ", read-only" : ", writable") +
                                             (entryThere ? ", entry there" : ", no entry") +
                                             (setting ? ", setting on" : ", setting off");
                    FixtureTree tree;
                    ScopedRoots roots(tree.root());
                    const QString folder = tree.folder(QStringLiteral(".config/autostart"));
                    const QString program = programIn(tree, installed);
                    Defaults::group().set(kKey, setting);
                    QString skip;
                    const bool ran = inFolder(
                        folder, readOnly, [&] { if (entryThere) tree.file(kEntry, entryWith(program, nullptr, nullptr)); },
                        [&] {
                            SCOPED_TRACE(name);  // here: the body may run on a thread of its own
                            EXPECT_EQ(manager.isEnabled(), entryThere) << "before the start";
                            manager.syncFromSettings();  // a start
                            const bool afterStart = (installed && !readOnly) ? setting : entryThere;
                            EXPECT_EQ(manager.isEnabled(), afterStart) << "after a start";
                            EXPECT_EQ(tree.exists(kEntry), afterStart);
                            manager.setEnabled(true);
                            EXPECT_EQ(manager.isEnabled(), readOnly ? afterStart : true) << "after switching on";
                            manager.setEnabled(false);
                            EXPECT_EQ(manager.isEnabled(), readOnly ? afterStart : false) << "after switching off";
                            EXPECT_EQ(tree.exists(kEntry), readOnly && afterStart);
                        },
                        &skip);
                    if (!ran)
                        skipped << skip;
                }
            }
        }
    }
    // Something other than a file in the entry's place starts nothing.
    tree_.folder(kEntry);
    EXPECT_FALSE(manager.isEnabled());
    if (!skipped.isEmpty())
        GTEST_SKIP() << "read-only cases: " << skipped.first().toStdString();
}

// The desktop's own "off" (Hidden=true, as the session settings and Startup
// Items write it, or X-GNOME-Autostart-enabled=false) shows as off in both
// kinds of copy, and a start keeps it: the entry stays byte for byte. Only
// the person's own switch in the app turns it on again.
TEST_F(LoginItemTest, TheDesktopsOwnOffIsShownAndKeptByAStart) {
    LoginItemManager& manager = LoginItemManager::shared();
    Defaults::group().set(kKey, true);
    QStringList skipped;
    for (const bool installed : {true, false}) {
        for (const bool readOnly : {false, true}) {
            for (const char* hidden : {static_cast<const char*>(nullptr), "true", "false"}) {
                for (const char* enabled : {static_cast<const char*>(nullptr), "true", "false"}) {
                    const std::string name = std::string(installed ? "installed" : "build folder") +
                                             (readOnly ? ", read-only" : ", writable") + ", Hidden=" +
                                             (hidden ? hidden : "(none)") + ", X-GNOME-Autostart-enabled=" +
                                             (enabled ? enabled : "(none)");
                    FixtureTree tree;
                    ScopedRoots roots(tree.root());
                    const QString folder = tree.folder(QStringLiteral(".config/autostart"));
                    const QString program = programIn(tree, installed);
                    const bool desktopSaysOff = (hidden && QByteArray(hidden) == "true") ||
                                                (enabled && QByteArray(enabled) == "false");
                    const QByteArray written = entryWith(program, hidden, enabled);
                    QString skip;
                    const bool ran = inFolder(
                        folder, readOnly, [&] { tree.file(kEntry, written); },
                        [&] {
                            SCOPED_TRACE(name);  // here: the body may run on a thread of its own
                            EXPECT_EQ(manager.isEnabled(), !desktopSaysOff);
                            for (int start = 0; start < 2; ++start) {
                                manager.syncFromSettings();
                                EXPECT_EQ(manager.isEnabled(), !desktopSaysOff) << "after start " << start + 1;
                            }
                            if (desktopSaysOff || !installed || readOnly)
                                EXPECT_EQ(readAll(tree.path(kEntry)), written) << "a start leaves the entry as it is";
                            // The person's own switch: on means on where it can be written.
                            manager.setEnabled(true);
                            EXPECT_EQ(manager.isEnabled(), readOnly ? !desktopSaysOff : true);
                            manager.syncFromSettings();
                            EXPECT_EQ(manager.isEnabled(), readOnly ? !desktopSaysOff : true);
                        },
                        &skip);
                    if (!ran)
                        skipped << skip;
                }
            }
        }
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << "read-only cases: " << skipped.first().toStdString();
}

// Whatever else keeps the session from starting the entry counts as well. A
// desktop the entry is not for (OnlyShowIn, NotShowIn) shows off, and a
// start keeps the entry byte for byte, as it keeps lines the person added to
// an entry that starts the program; a TryExec that finds no program shows
// off, and an installed copy's start writes the entry for the program there
// is. The person's own switch turns it on in every case.
TEST_F(LoginItemTest, TheSwitchShowsWhetherThisDesktopStartsTheEntry) {
    LoginItemManager& manager = LoginItemManager::shared();
    platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("XFCE")});
    struct Case {
        const char* label;
        QByteArray from, to;  // a change to our entry
        bool on;
        bool keptByAStart;  // by an installed copy's start with the setting on
    };
    const QByteArray t = "Terminal=false\n";
    const Case cases[] = {
        {"not for this desktop", t, t + "NotShowIn=LXDE;XFCE;\n", false, true},
        {"only for others", t, t + "OnlyShowIn=GNOME;KDE;\n", false, true},
        {"not for another", t, t + "NotShowIn=GNOME;\n", true, true},
        {"only for this one", t, t + "OnlyShowIn=XFCE;\n", true, true},
        {"started later", t, t + "X-GNOME-Autostart-Delay=10\n", true, true},
        {"no program", "TryExec=/", "TryExec=/nowhere/", false, false},
    };
    for (const bool installed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (installed ? ", installed" : ", build folder"));
            FixtureTree tree;
            ScopedRoots roots(tree.root());
            Defaults::group().set(kKey, true);
            const QString program = programIn(tree, installed);
            QByteArray written = LoginItemManager::desktopEntry(program);
            written.replace(c.from, c.to);
            tree.file(kEntry, written);
            EXPECT_EQ(manager.isEnabled(), c.on);
            manager.syncFromSettings();
            if (c.keptByAStart || !installed) {
                EXPECT_EQ(readAll(tree.path(kEntry)).toStdString(), written.toStdString());
                EXPECT_EQ(manager.isEnabled(), c.on);
            } else {
                EXPECT_TRUE(manager.isEnabled()) << "after a start";
            }
            manager.setEnabled(true);
            EXPECT_TRUE(manager.isEnabled()) << "after switching on";
        }
    }
    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
}

// The switch reads the entry as the running desktop's session does. GLib's
// key files (GNOME, MATE, LXDE) and Xfce's both merge a repeated
// "[Desktop Entry]" group and take a key's last line, where openbox's
// starter reads only the last group; they differ on what hides an entry:
// Xfce takes "True", "yes" or "on" in any case, GLib only "true" or "1"; and
// Xfce finds its name in OnlyShowIn and NotShowIn in any case, GLib only as
// written. GNOME's session starts an entry with X-GNOME-Autostart-enabled
// only when that reads "true" or "1"; xfce4-session, lxsession and
// openbox's starter never read it. Xfce reads RunHook as a C int. A start leaves every such entry as it is, and
// the person's own switch turns it on.
TEST_F(LoginItemTest, TheSwitchReadsTheEntryAsThisDesktopsSessionDoes) {
    LoginItemManager& manager = LoginItemManager::shared();
    struct Case {
        const char* desktop;
        QByteArray added;  // lines added at the end of our entry
        bool on;
    };
    const Case cases[] = {
        {"XFCE", "Hidden=True\n", false},
        {"XFCE", "Hidden=yes\n", false},
        {"XFCE", "Hidden=1\n", true},
        {"LXDE", "Hidden=True\n", true},
        {"LXDE", "Hidden=1\n", false},
        {"GNOME", "X-GNOME-Autostart-enabled=0\n", false},
        {"GNOME", "X-GNOME-Autostart-enabled=False\n", false},
        {"LXDE", "X-GNOME-Autostart-enabled=0\n", true},
        {"XFCE", "X-GNOME-Autostart-enabled=false\n", true},
        {"OPENBOX", "X-GNOME-Autostart-enabled=false\n", true},
        {"XFCE", "X-GNOME-Autostart-enabled=True\n", true},
        {"XFCE", "RunHook=4294967296\n", true},
        {"XFCE", "RunHook=4294967297\n", false},
        // Our entry again after its hidden first group: openbox starts the last.
        {"OPENBOX", "Hidden=true\n@entry@", true},
        {"XFCE", "Hidden=true\n@entry@", false},
        {"XFCE", "hidden=true\n", true},
        {"XFCE", "[Desktop Action Quit]\nExec=true\n[Desktop Entry]\nHidden=true\n", false},
        {"LXDE", "[Desktop Action Quit]\nExec=true\n[Desktop Entry]\nHidden=true\n", false},
        {"XFCE", "Hidden=true\nHidden=false\n", true},
        {"LXDE", "Hidden=true\nHidden=false\n", true},
        {"LXDE", "Hidden=false\nHidden=true\n", false},
        // Xfce's session names itself in OnlyShowIn and NotShowIn in any case.
        {"XFCE", "OnlyShowIn=Xfce;\n", true},
        {"XFCE", "NotShowIn=xfce;\n", false},
        {"LXDE", "OnlyShowIn=lxde;\n", false},
        // What Xfce's own settings write to start an entry meant for others:
        // it outweighs OnlyShowIn there, not NotShowIn, and nowhere else.
        {"XFCE", "OnlyShowIn=GNOME;\nX-XFCE-Autostart-Override=true\n", true},
        {"XFCE", "NotShowIn=XFCE;\nX-XFCE-Autostart-Override=true\n", false},
        {"LXDE", "OnlyShowIn=GNOME;\nX-XFCE-Autostart-Override=true\n", false},
    };
    for (const bool installed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.desktop) + ": " + c.added.toStdString() + (installed ? "installed" : "build folder"));
            platform::CurrentDesktop::setNamesForTesting(QStringList{QString::fromLatin1(c.desktop)});
            FixtureTree tree;
            ScopedRoots roots(tree.root());
            Defaults::group().set(kKey, true);
            const QByteArray ours = LoginItemManager::desktopEntry(programIn(tree, installed));
            const QByteArray written = ours + QByteArray(c.added).replace("@entry@", ours);
            tree.file(kEntry, written);
            EXPECT_EQ(manager.isEnabled(), c.on);
            manager.syncFromSettings();
            EXPECT_EQ(readAll(tree.path(kEntry)).toStdString(), written.toStdString());
            EXPECT_EQ(manager.isEnabled(), c.on) << "after a start";
            manager.setEnabled(true);
            EXPECT_TRUE(manager.isEnabled()) << "after switching on";
        }
    }
    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
}

// An entry of our name in the system's autostart folder starts the program
// for every account: it shows on until the person's folder overrides it. Off
// hides it for this person only, with the system's file left as it is, and
// on shows it again.
TEST_F(LoginItemTest, ASystemWideEntryShowsOnAndOffHidesItForThePersonOnly) {
    const QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    LoginItemManager& manager = LoginItemManager::shared();
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "build folder");
        FixtureTree tree;
        ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
        const QString program = programIn(tree, installed);
        const QByteArray systems = LoginItemManager::desktopEntry(program);
        const QString systemEntry =
            tree.file(QStringLiteral("system/etc/xdg/autostart/com.quelvo.Tarnwick.Menubar.desktop"), systems);
        const QString own = tree.path(QStringLiteral("home/") + kEntry);
        Defaults::group().set(kKey, true);
        EXPECT_TRUE(manager.isEnabled());
        manager.syncFromSettings();
        EXPECT_TRUE(manager.isEnabled());

        manager.setEnabled(false);
        EXPECT_FALSE(manager.isEnabled());
        EXPECT_EQ(readAll(systemEntry).toStdString(), systems.toStdString());
        Defaults::group().set(kKey, false);
        manager.syncFromSettings();
        EXPECT_FALSE(manager.isEnabled()) << "after a start";

        manager.setEnabled(true);
        EXPECT_TRUE(manager.isEnabled());
        EXPECT_EQ(readAll(systemEntry).toStdString(), systems.toStdString());

        // A start with the setting off, from an entry the system alone holds.
        QFile::remove(own);
        EXPECT_TRUE(manager.isEnabled());
        manager.syncFromSettings();
        EXPECT_EQ(manager.isEnabled(), !installed);
        EXPECT_EQ(readAll(systemEntry).toStdString(), systems.toStdString());
    }
    qputenv("XDG_CONFIG_DIRS", savedDirs);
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

// On Xfce an administrator's entry of our name, hidden in its own file, is
// read beneath the person's: "Open at login" shows off, and turning it on
// writes an entry that says Hidden=false, which the session then starts.
// Elsewhere the person's entry replaces the system's whole.
TEST_F(LoginItemTest, OnXfceAnEntryTheAdministratorHidIsTurnedOnOverIt) {
    const QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    LoginItemManager& manager = LoginItemManager::shared();
    for (const char* desktop : {"XFCE", "GNOME"}) {
        SCOPED_TRACE(desktop);
        platform::CurrentDesktop::setNamesForTesting(QStringList{QString::fromLatin1(desktop)});
        FixtureTree tree;
        ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
        const QString program = programIn(tree, true);
        const QByteArray hidden = LoginItemManager::desktopEntry(program) + "Hidden=true\n";
        const QString systemEntry =
            tree.file(QStringLiteral("system/etc/xdg/autostart/com.quelvo.Tarnwick.Menubar.desktop"), hidden);
        const QString own = tree.path(QStringLiteral("home/") + kEntry);
        EXPECT_FALSE(manager.isEnabled());

        manager.setEnabled(true);
        EXPECT_TRUE(manager.isEnabled());
        EXPECT_EQ(readAll(own).contains("\nHidden=false\n"), QByteArray(desktop) == "XFCE") << readAll(own).constData();
        // What xfce4-session makes of the two files, key by key: the
        // person's Hidden over the system's.
        EXPECT_EQ(readAll(systemEntry), hidden);

        // An earlier copy that only lacks the mark is off there.
        tree.file(QStringLiteral("home/") + kEntry, LoginItemManager::desktopEntry(program));
        EXPECT_EQ(manager.isEnabled(), QByteArray(desktop) != "XFCE");
        manager.setEnabled(false);
        EXPECT_FALSE(manager.isEnabled());
        EXPECT_EQ(readAll(systemEntry), hidden);
    }
    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
    qputenv("XDG_CONFIG_DIRS", savedDirs);
}

// Where the session's starter refuses our entry whole (dex at a Hidden it
// cannot read, openbox's at a line that is no key), "Open at login" is
// neither on nor off and says why; turning it on writes an entry it reads.
TEST_F(LoginItemTest, AnEntryTheStarterRefusesIsNeitherOnNorOff) {
    LoginItemManager& manager = LoginItemManager::shared();
    struct Case {
        const char* desktop;
        QByteArray added;
        const char* why;
    };
    const Case cases[] = {
        {"i3", "Hidden=1\n", "Hidden=1 is neither true nor false, and stops every entry from starting"},
        {"OPENBOX", "not a key\n", "line 10 is not a key and a value"},
        {"GNOME", "[Desktop Entry\n", "line 10 opens no group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        platform::CurrentDesktop::setNamesForTesting(QStringList{QString::fromLatin1(c.desktop)});
        FixtureTree tree;
        ScopedRoots roots(tree.root());
        const QString program = programIn(tree, false);
        tree.file(kEntry, LoginItemManager::desktopEntry(program) + c.added);
        EXPECT_FALSE(manager.isEnabled());
        EXPECT_EQ(manager.whyNeitherOnNorOff(),
                  QStringLiteral("Not read by this session\u2019s starter: ") + QString::fromUtf8(c.why));
        manager.setEnabled(true);
        EXPECT_TRUE(manager.isEnabled());
        EXPECT_TRUE(manager.whyNeitherOnNorOff().isEmpty());
    }
    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
}
