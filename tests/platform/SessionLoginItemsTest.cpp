#include "platform/CurrentDesktop.h"
#include "platform/Roots.h"
#include "platform/SessionLoginItems.h"
#include "platform/WindowOwners.h"
#include "tests/common/LiveDisplay.h"
#include "tests/platform/StarterCases.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

using platform::SessionLoginItems;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Its program is env, which every system has: an entry whose program is
// missing has no switch.
const QByteArray kEntry =
    "# written by hand\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Syncthing\n"
    "Exec=env syncthing -no-browser\n"
    "\n"
    "[Desktop Action Quit]\n"
    "Hidden=true\n";

// A session whose starter is known, GNOME's unless named otherwise, for a
// test of the switch itself; the environment's names come back after it.
class KnownSession {
public:
    explicit KnownSession(const QStringList& names = {QStringLiteral("GNOME")}) {
        platform::CurrentDesktop::setNamesForTesting(names);
    }
    ~KnownSession() { platform::CurrentDesktop::setNamesForTesting(std::nullopt); }
    KnownSession(const KnownSession&) = delete;
    KnownSession& operator=(const KnownSession&) = delete;
};

}  // namespace

TEST(SessionLoginItems, HidingMarksOnlyTheMainGroupAndShowingUndoesExactly) {
    EXPECT_TRUE(SessionLoginItems::isShown(kEntry));  // a hidden action is not the entry
    const QByteArray hidden = SessionLoginItems::hiddenText(kEntry);
    EXPECT_FALSE(SessionLoginItems::isShown(hidden));
    EXPECT_TRUE(hidden.startsWith("# written by hand\n[Desktop Entry]\nHidden=true\nType=Application\n"));
    EXPECT_EQ(SessionLoginItems::shownText(hidden), kEntry);

    struct Case {
        QByteArray entry;
        bool shown;
        QByteArray whenShown;
    };
    const Case cases[] = {
        {"[Desktop Entry]\r\nHidden = true\r\nExec=x\r\n", false, "[Desktop Entry]\r\nExec=x\r\n"},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=x", false, "[Desktop Entry]\nExec=x"},
        {"[Desktop Entry]\nHidden=false\nExec=x\n", true, "[Desktop Entry]\nHidden=false\nExec=x\n"},
        {"[Desktop Entry]", true, "[Desktop Entry]"},
        {"Exec=x\n", false, ""},
        // A repeated main group is more of it, and a key's last line counts.
        {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nExec=y\n[Desktop Entry]\nHidden=true\n", false,
         "[Desktop Entry]\nExec=x\n[Desktop Action a]\nExec=y\n[Desktop Entry]\n"},
        {"[Desktop Entry]\nHidden=true\nHidden=false\n", true, "[Desktop Entry]\nHidden=true\nHidden=false\n"},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=0\n", false,
         "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SessionLoginItems::isShown(c.entry), c.shown) << c.entry.toStdString();
        EXPECT_EQ(SessionLoginItems::shownText(c.entry), c.whenShown) << c.entry.toStdString();
    }
    EXPECT_EQ(SessionLoginItems::hiddenText("[Desktop Entry]"), QByteArray("[Desktop Entry]\nHidden=true\n"));
    EXPECT_EQ(SessionLoginItems::hiddenText("[Desktop Entry]\nHidden=false\n"), QByteArray("[Desktop Entry]\nHidden=true\n"));
    // A last header ended by a carriage return alone: the mark still goes on
    // a line of its own, and the entry it makes is hidden.
    const QByteArray bareReturn("[Desktop Entry]\nName=A\n[Desktop Entry]\r");
    EXPECT_EQ(SessionLoginItems::hiddenText(bareReturn), QByteArray("[Desktop Entry]\nName=A\n[Desktop Entry]\r\nHidden=true\r\n"));
    EXPECT_FALSE(SessionLoginItems::isShown(SessionLoginItems::hiddenText(bareReturn)));
}

TEST(SessionLoginItems, RemoveHidesTheEntryAndInsertBringsItBackWhole) {
    KnownSession session;
    tw::test::FixtureTree tree;
    // The system's own autostart entries stay out of the fixture.
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QString entry = tree.file(QStringLiteral("home/.config/autostart/syncthing.desktop"), kEntry);
    ::chmod(QFile::encodeName(entry).constData(), 0640);
    tree.file(QStringLiteral("home/.config/autostart/off.desktop"), "[Desktop Entry]\nHidden=true\n");
    tree.file(QStringLiteral("home/.config/autostart/notes.txt"), "[Desktop Entry]\n");
    tree.fifo(QStringLiteral("home/.config/autostart/pipe.desktop"));
    EXPECT_EQ(SessionLoginItems::items(), QStringList{entry});

    EXPECT_TRUE(SessionLoginItems::remove(entry));
    EXPECT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(SessionLoginItems::items().isEmpty());
    EXPECT_TRUE(SessionLoginItems::remove(entry));  // already out

    EXPECT_TRUE(SessionLoginItems::insert(entry));
    EXPECT_EQ(readAll(entry), kEntry);
    struct stat st {};
    ::lstat(QFile::encodeName(entry).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(SessionLoginItems::insert(entry));  // already in

    // Only entries of the folder are items; nothing is made for the others.
    EXPECT_FALSE(SessionLoginItems::insert(tree.path(QStringLiteral("home/.config/autostart/new.desktop"))));
    EXPECT_FALSE(SessionLoginItems::insert(tree.file(QStringLiteral("home/Desktop/app.desktop"), kEntry)));
    EXPECT_TRUE(SessionLoginItems::remove(tree.path(QStringLiteral("home/.config/autostart/../autostart/none.desktop"))));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/.config/autostart/new.desktop")));
}

TEST(SessionLoginItems, AnEntryLinkedFromElsewhereIsNeverWrittenThrough) {
    KnownSession session;
    tw::test::FixtureTree tree;
    // The system's own autostart entries stay out of the fixture.
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QString shared = tree.file(QStringLiteral("usr/share/applications/app.desktop"), kEntry);
    const QString link = tree.symlink(QStringLiteral("home/.config/autostart/app.desktop"), shared);
    EXPECT_EQ(SessionLoginItems::items(), QStringList{link});

    EXPECT_TRUE(SessionLoginItems::remove(link));
    EXPECT_EQ(readAll(shared), kEntry);
    EXPECT_TRUE(SessionLoginItems::insert(link));
    EXPECT_EQ(readAll(link), kEntry);
    EXPECT_EQ(readAll(shared), kEntry);
}

TEST(SessionLoginItems, SystemEntriesAreListedAndTurnedOffByAnOverrideOfTheirName) {
    KnownSession session;
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    // The person's folder is the configuration home, wherever that is.
    platform::Roots::setConfigHome(tree.path(QStringLiteral("elsewhere/config")));
    const QString own = tree.path(QStringLiteral("elsewhere/config/autostart"));

    const QByteArray agent = "[Desktop Entry]\nType=Application\nName=Agent\nExec=env agent\n";
    const QString systemAgent = tree.file(QStringLiteral("system/etc/xdg/autostart/agent.desktop"), agent);
    tree.file(QStringLiteral("system/etc/xdg/autostart/off.desktop"), "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
    const QString systemMine = tree.file(QStringLiteral("system/etc/xdg/autostart/mine.desktop"), agent);
    const QString ownMine = tree.file(QStringLiteral("elsewhere/config/autostart/mine.desktop"), kEntry);
    tree.file(QStringLiteral("home/.config/autostart/stale.desktop"), kEntry);  // not the configuration home
    EXPECT_EQ(SessionLoginItems::items(), (QStringList{systemAgent, ownMine}));

    // Off: a hidden copy in the person's folder; the system's file is untouched.
    EXPECT_TRUE(SessionLoginItems::remove(systemAgent));
    EXPECT_EQ(readAll(systemAgent), agent);
    EXPECT_EQ(readAll(own + QStringLiteral("/agent.desktop")), SessionLoginItems::hiddenText(agent));
    EXPECT_FALSE(SessionLoginItems::contains(systemAgent));
    EXPECT_EQ(SessionLoginItems::items(), QStringList{ownMine});

    // On again: the override goes, nothing else.
    EXPECT_TRUE(SessionLoginItems::insert(systemAgent));
    EXPECT_FALSE(QFile::exists(own + QStringLiteral("/agent.desktop")));
    EXPECT_EQ(readAll(systemAgent), agent);
    EXPECT_EQ(SessionLoginItems::items(), (QStringList{systemAgent, ownMine}));

    // A person's own entry of a system name is theirs: hidden and shown in place.
    EXPECT_TRUE(SessionLoginItems::contains(ownMine));
    EXPECT_TRUE(SessionLoginItems::remove(ownMine));
    EXPECT_FALSE(SessionLoginItems::isShown(readAll(ownMine)));
    EXPECT_TRUE(SessionLoginItems::insert(systemMine));
    EXPECT_EQ(readAll(ownMine), kEntry);
    EXPECT_EQ(readAll(systemMine), agent);

    // A system entry the system itself turned off is not an item, and nothing is written for it.
    EXPECT_TRUE(SessionLoginItems::remove(tree.path(QStringLiteral("system/etc/xdg/autostart/off.desktop"))));
    EXPECT_FALSE(QFile::exists(own + QStringLiteral("/off.desktop")));

    platform::Roots::setConfigHome(QString());
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}

// An entry as the desktop sees it: its name in the person's language, and
// why this desktop will not start it.
TEST(SessionLoginItems, EntriesAreDescribedAsTheDesktopSeesThem) {
    const auto installed = [](const QString& program) {
        return !program.startsWith(QStringLiteral("/usr/bin/absent")) && !program.startsWith(QStringLiteral("/opt/Gone"));
    };
    const QStringList gnome{QStringLiteral("ubuntu"), QStringLiteral("GNOME")};
    const struct {
        const char* label;
        QByteArray text;
        QStringList desktops;
        const char* locale;
        QString name;
        bool switchedOn;
        QString notStarting;
    } cases[] = {
        {"localised name", "[Desktop Entry]\nName=SSH Key Agent\nName[de]=SSH-Schl\xc3\xbcsselagent\n", gnome,
         "de_DE.UTF-8", QStringLiteral("SSH-Schlüsselagent"), true, {}},
        {"country before language", "[Desktop Entry]\nName=Colour\nName[en]=Colour\nName[en_US]=Color\n", gnome,
         "en_US.UTF-8", QStringLiteral("Color"), true, {}},
        {"modifier", "[Desktop Entry]\nName=Agent\nName[sr]=\xd0\x90\nName[sr@latin]=A lat\n", gnome, "sr_RS@latin",
         QStringLiteral("A lat"), true, {}},
        {"no match: the plain name", "[Desktop Entry]\nName=Agent\nName[fr]=Agent fr\n", gnome, "C",
         QStringLiteral("Agent"), true, {}},
        {"no name: the file name", "[Desktop Entry]\nExec=x\n", gnome, "de_DE", QStringLiteral("gnome-keyring-ssh"),
         true, {}},
        {"escapes", "[Desktop Entry]\nName=\\sLeading\\tTab\n", gnome, "", QStringLiteral(" Leading\tTab"), true, {}},
        {"only on another desktop", "[Desktop Entry]\nName=K\nOnlyShowIn=KDE;LXQt;\n", gnome, "", QStringLiteral("K"),
         true, QStringLiteral("Not started on this desktop: only on KDE, LXQt")},
        {"only on this desktop", "[Desktop Entry]\nName=G\nOnlyShowIn=GNOME;Unity;\n", gnome, "", QStringLiteral("G"),
         true, {}},
        // Nothing says which program starts the entries: nothing is guessed.
        {"no desktop named", "[Desktop Entry]\nName=G\nOnlyShowIn=GNOME;\n", {}, "", QStringLiteral("G"), true,
         QStringLiteral("Cannot tell whether this session starts it: the session names no desktop, and no program "
                        "that starts autostart entries was found")},
        {"a desktop no starter is known for", "[Desktop Entry]\nName=G\n", {QStringLiteral("Hyprland")}, "",
         QStringLiteral("G"), true,
         QStringLiteral("Cannot tell whether this session starts it: no starter of autostart entries is known for "
                        "\u201cHyprland\u201d")},
        {"not on this desktop", "[Desktop Entry]\nName=N\nNotShowIn=GNOME;\n", gnome, "", QStringLiteral("N"), true,
         QStringLiteral("Not started on this desktop: not on GNOME")},
        {"not on another desktop", "[Desktop Entry]\nName=N\nNotShowIn=KDE;\n", gnome, "", QStringLiteral("N"), true,
         {}},
        {"program missing", "[Desktop Entry]\nName=T\nTryExec=/usr/bin/absent\n", gnome, "", QStringLiteral("T"),
         true, QStringLiteral("Not started: \u201c/usr/bin/absent\u201d is not installed")},
        {"program there", "[Desktop Entry]\nName=T\nTryExec=/usr/bin/present\n", gnome, "", QStringLiteral("T"), true,
         {}},
        // The starters look the command's own program up as they do TryExec.
        {"the command's program missing", "[Desktop Entry]\nName=E\nExec=\"/opt/Gone App/run\" --now\n", gnome, "",
         QStringLiteral("E"), true, QStringLiteral("Not started: \u201c/opt/Gone App/run\u201d is not installed")},
        {"the command's program missing, TryExec there", "[Desktop Entry]\nName=E\nTryExec=env\nExec=/opt/Gone/run\n",
         gnome, "", QStringLiteral("E"), true, QStringLiteral("Not started: \u201c/opt/Gone/run\u201d is not installed")},
        {"the command's program on the path", "[Desktop Entry]\nName=E\nExec=  run-me %U\n", gnome, "",
         QStringLiteral("E"), true, {}},
        {"switched off by the desktop's tools", "[Desktop Entry]\nName=Off\nX-GNOME-Autostart-enabled=false\n", gnome,
         "", QStringLiteral("Off"), false, {}},
        {"hidden", "[Desktop Entry]\nName=Hid\nHidden=true\n", gnome, "", QStringLiteral("Hid"), false, {}},
        {"keys of another group", "[Desktop Entry]\nName=Main\n[Desktop Action x]\nName=Other\nOnlyShowIn=KDE;\n",
         gnome, "", QStringLiteral("Main"), true, {}},
    };
    for (const auto& c : cases) {
        const auto e = SessionLoginItems::describe(QStringLiteral("/etc/xdg/autostart/gnome-keyring-ssh.desktop"),
                                                   c.text, c.desktops, QString::fromUtf8(c.locale), installed);
        ASSERT_TRUE(e) << c.label;
        EXPECT_EQ(e->name, c.name) << c.label;
        EXPECT_EQ(e->fileName, QStringLiteral("gnome-keyring-ssh.desktop")) << c.label;
        EXPECT_EQ(e->switchedOn, c.switchedOn) << c.label;
        EXPECT_EQ(e->notStarting, c.notStarting) << c.label;
    }
    EXPECT_FALSE(SessionLoginItems::describe(QStringLiteral("/x.desktop"), "Name=x\n", gnome, {}, installed));
}

// An entry the desktop's own tools switched off (X-GNOME-Autostart-enabled=
// false) is listed, switched on through the person's copy without the mark,
// and off again; the system's file is never written.
TEST(SessionLoginItems, EntriesSwitchedOffInPlaceAreListedAndSwitchedOnInTheirCopy) {
    KnownSession session;
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    const QString own = platform::SessionLoginItems::folder();

    const QByteArray systemText = "[Desktop Entry]\nType=Application\nName=Tracker\nExec=env tracker\n"
                                  "X-GNOME-Autostart-enabled=false\n";
    const QString systemPath = tree.file(QStringLiteral("system/etc/xdg/autostart/tracker ü.desktop"), systemText);
    const QString ownOff = tree.file(QStringLiteral("home/.config/autostart/mine.desktop"),
                                     "[Desktop Entry]\nName=Mine\nExec=env mine\nX-GNOME-Autostart-enabled=false\n");
    QList<SessionLoginItems::Entry> all = SessionLoginItems::entries();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].name, QStringLiteral("Mine"));
    EXPECT_FALSE(all[0].switchedOn);
    EXPECT_EQ(all[1].name, QStringLiteral("Tracker"));
    EXPECT_EQ(all[1].path, systemPath);
    EXPECT_FALSE(all[1].switchedOn);
    EXPECT_TRUE(SessionLoginItems::items().isEmpty());

    // On: the person's copy, without the mark; the system's file as it was.
    const QString copy = own + QStringLiteral("/tracker ü.desktop");
    EXPECT_TRUE(SessionLoginItems::insert(systemPath));
    EXPECT_EQ(readAll(copy), QByteArray("[Desktop Entry]\nType=Application\nName=Tracker\nExec=env tracker\n"));
    EXPECT_EQ(readAll(systemPath), systemText);
    all = SessionLoginItems::entries();
    EXPECT_EQ(all[1].path, copy);
    EXPECT_TRUE(all[1].switchedOn);
    // The person's own entry loses the mark in place.
    EXPECT_TRUE(SessionLoginItems::insert(ownOff));
    EXPECT_EQ(readAll(ownOff), QByteArray("[Desktop Entry]\nName=Mine\nExec=env mine\n"));

    // Off again, through the copy; on again, still without touching the system's file.
    EXPECT_TRUE(SessionLoginItems::remove(copy));
    EXPECT_FALSE(SessionLoginItems::entries()[1].switchedOn);
    EXPECT_TRUE(SessionLoginItems::insert(copy));
    EXPECT_TRUE(SessionLoginItems::entries()[1].switchedOn);
    EXPECT_EQ(readAll(systemPath), systemText);

    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}

// An entry with a line longer than the reader takes is listed with why it
// was not read, off and without a switch; one just under the cap is read.
TEST(SessionLoginItems, AnEntryTooLargeToReadIsListedWithANote) {
    KnownSession session;
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    const QByteArray head = "[Desktop Entry]\nName=Lang\nExec=env run ";
    const QByteArray fits = head + QByteArray(256 * 1024 - head.size() - 1, 'a') + '\n';
    ASSERT_EQ(fits.size(), 256 * 1024);
    tree.file(QStringLiteral("home/.config/autostart/fits.desktop"), fits);
    const QString longPath = tree.file(QStringLiteral("home/.config/autostart/lange Zeile ü.desktop"),
                                       head + QByteArray(300 * 1024, 'a') + '\n');
    const QList<SessionLoginItems::Entry> all = SessionLoginItems::entries();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].name, QStringLiteral("Lang"));
    EXPECT_TRUE(all[0].switchedOn);
    EXPECT_TRUE(all[0].notStarting.isEmpty());
    EXPECT_EQ(all[1].path, longPath);
    EXPECT_EQ(all[1].name, QStringLiteral("lange Zeile ü"));
    EXPECT_FALSE(all[1].switchedOn);
    EXPECT_EQ(all[1].notStarting, QStringLiteral("Not read: the entry is larger than 256 KB"));
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}


// Each session's own starter reads an entry its own way: GLib's key files
// (gnome-session, lxsession, mate-session), KConfig, xfce4-session, pyxdg
// behind openbox-session and dex behind Debian's i3. The switch and its note
// say what that starter does.
TEST(SessionLoginItems, TheSwitchReadsAnEntryAsTheSessionsOwnStarterDoes) {
    const auto installed = [](const QString& program) { return program != QStringLiteral("/usr/bin/absent"); };
    for (const StarterCase& c : kStarterCases) {
        const QByteArray text = starterCaseEntry(c, "Dienst \xc3\xa4");
        for (qsizetype d = 0; d < std::size(kStarterDesktops); ++d) {
            const QStringList& desktops = kStarterDesktops[d];
            const std::string label = std::string(c.lines) + " on " + desktops.join(':').toStdString();
            const auto e = SessionLoginItems::describe(QStringLiteral("/etc/xdg/autostart/dienst.desktop"), text,
                                                       desktops, QString(), installed);
            ASSERT_TRUE(e) << label;
            const char expected = c.outcomes[d];
            EXPECT_EQ(e->switchedOn, expected != 'o') << label;
            EXPECT_EQ(e->startsAtLogin(), expected == 'S') << label << ": " << e->notStarting.toStdString();
            EXPECT_EQ(!e->startsOn.isEmpty(), expected == 'c') << label << ": " << e->startsOn.toStdString();
        }
    }

    // Switched on, the entry loses what kept that starter from starting it.
    for (const auto& [desktop, line] : {std::pair{"XFCE", "Hidden=yes"}, std::pair{"openbox", "Hidden=True"},
                                        std::pair{"i3", "Hidden=True"}, std::pair{"LXQt", "Hidden=1"}}) {
        platform::CurrentDesktop::setNamesForTesting(QStringList{QLatin1String(desktop)});
        const QByteArray text = QByteArray("[Desktop Entry]\nName=D\nExec=d\n") + line + '\n';
        EXPECT_FALSE(SessionLoginItems::isShown(text)) << desktop;
        EXPECT_EQ(SessionLoginItems::shownText(text), QByteArray("[Desktop Entry]\nName=D\nExec=d\n")) << desktop;
    }
    // An Xfce trigger is no off: nothing takes its RunHook away.
    platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("XFCE")});
    EXPECT_TRUE(SessionLoginItems::isShown("[Desktop Entry]\nName=D\nExec=d\nRunHook=1\n"));
    EXPECT_EQ(SessionLoginItems::shownText("[Desktop Entry]\nName=D\nExec=d\nRunHook=1\nHidden=true\n"),
              QByteArray("[Desktop Entry]\nName=D\nExec=d\nRunHook=1\n"));
    // Off marks the last of two groups, which every starter reads; on takes
    // exactly that mark away again.
    const QByteArray twoGroups = "[Desktop Entry]\nName=D\nExec=d\n[Desktop Entry]\nName=D\nExec=d\n";
    for (const char* desktop : {"openbox", "XFCE", "GNOME"}) {
        platform::CurrentDesktop::setNamesForTesting(QStringList{QLatin1String(desktop)});
        const QByteArray hidden = SessionLoginItems::hiddenText(twoGroups);
        EXPECT_EQ(hidden, "[Desktop Entry]\nName=D\nExec=d\n[Desktop Entry]\nHidden=true\nName=D\nExec=d\n") << desktop;
        for (const char* reader : {"openbox", "XFCE", "GNOME", "i3"}) {
            platform::CurrentDesktop::setNamesForTesting(QStringList{QLatin1String(reader)});
            EXPECT_FALSE(SessionLoginItems::isShown(hidden)) << desktop << " read on " << reader;
        }
        platform::CurrentDesktop::setNamesForTesting(QStringList{QLatin1String(desktop)});
        EXPECT_EQ(SessionLoginItems::shownText(hidden), twoGroups) << desktop;
    }
    // A bare window manager's session often names no desktop: its session's
    // name says whose starter runs.
    platform::CurrentDesktop::setNamesForTesting(QStringList());
    const QByteArray oldSession = qgetenv("XDG_SESSION_DESKTOP");
    qputenv("XDG_SESSION_DESKTOP", "openbox");
    EXPECT_EQ(SessionLoginItems::sessionDesktops(), QStringList{QStringLiteral("openbox")});
    EXPECT_FALSE(SessionLoginItems::isShown("[Desktop Entry]\nName=D\nExec=d\nHidden=True\n"));
    if (oldSession.isNull())
        qunsetenv("XDG_SESSION_DESKTOP");
    else
        qputenv("XDG_SESSION_DESKTOP", oldSession);
    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
}

namespace {

// openbox's own starter, as openbox-session runs it; empty where it is not installed.
QString openboxStarter() {
    for (const QString& dir : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = QStringLiteral("/usr/lib/") + dir + QStringLiteral("/openbox-xdg-autostart");
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

}  // namespace

// The openbox column of the table is what openbox's own starter (pyxdg
// behind openbox-session) makes of the same entries: it lists each with
// whether it would start it.
TEST(SessionLoginItems, OpenboxsOwnStarterStartsWhatTheSwitchShows) {
    const QString starter = openboxStarter();
    if (starter.isEmpty())
        GTEST_SKIP() << "needs openbox's openbox-xdg-autostart";
    tw::test::FixtureTree tree;
    const QString present = tree.file(QStringLiteral("bin/present"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(present).constData(), 0755);
    const QString absent = tree.path(QStringLiteral("bin/absent"));
    QHash<QString, QByteArray> texts;  // by the entry's name
    for (qsizetype i = 0; i < qsizetype(std::size(kStarterCases)); ++i) {
        const QByteArray name = "case-" + QByteArray::number(i);
        QByteArray text = starterCaseEntry(kStarterCases[i], name);
        // The repeated group's own name line.
        text.replace("Name=Dienst\n", "Name=" + name + '\n');
        text.replace("/usr/bin/present", QFile::encodeName(present));
        text.replace("/usr/bin/absent", QFile::encodeName(absent));
        tree.file(QStringLiteral("config/autostart/") + QString::fromLatin1(name) + QStringLiteral(" ä.desktop"), text);
        texts.insert(QString::fromLatin1(name), text);
    }
    tree.folder(QStringLiteral("system/autostart"));

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), tree.path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tree.path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), tree.path(QStringLiteral("system")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    run.setProcessEnvironment(env);
    // openbox-session names its environment "OPENBOX".
    run.start(starter, {QStringLiteral("--list"), QStringLiteral("OPENBOX")});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QByteArray out = run.readAllStandardOutput();
    const QByteArray errors = run.readAllStandardError();
    if (errors.contains("requires PyXDG"))
        GTEST_SKIP() << "openbox's starter needs python3-xdg";
    ASSERT_EQ(run.exitCode(), 0) << errors.constData();

    QHash<QString, bool> started;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("[*] ") || line.startsWith("[ ] "))
            started.insert(QString::fromUtf8(line.mid(4)), line.startsWith("[*]"));
    ASSERT_EQ(started.size(), texts.size()) << out.constData();
    for (qsizetype i = 0; i < qsizetype(std::size(kStarterCases)); ++i) {
        const QString name = QStringLiteral("case-") + QString::number(i);
        const std::string label = kStarterCases[i].lines;
        ASSERT_TRUE(started.contains(name)) << label;
        EXPECT_EQ(started.value(name), kStarterCases[i].outcomes[kOpenboxColumn] == 'S') << label;
        const auto e = SessionLoginItems::describe(QStringLiteral("/x/dienst.desktop"), texts.value(name),
                                                   {QStringLiteral("Openbox")}, QString(),
                                                   &SessionLoginItems::programExists);
        ASSERT_TRUE(e) << label;
        EXPECT_EQ(e->startsAtLogin(), started.value(name)) << label;
    }
}

// openbox's own starter, run as openbox-session runs it, launches each entry
// it takes (by "sh -c exec <command>"): a removed program's entry starts
// nothing, and an Xfce trigger starts at every login here. Neither shows as
// a login item that a switch could turn off, and neither file is ever
// written, before or after the other entry is flipped.
TEST(SessionLoginItems, UnderOpenboxAMissingProgramAndAnXfceTriggerHaveNoSwitch) {
    const QString starter = openboxStarter();
    if (starter.isEmpty())
        GTEST_SKIP() << "needs openbox's openbox-xdg-autostart";
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    KnownSession session({QStringLiteral("OPENBOX")});
    tree.folder(QStringLiteral("system/etc/xdg/autostart"));
    const QString out = tree.path(QStringLiteral("started"));
    const auto touching = [&](const char* name, const QByteArray& extra) {
        return "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) + "\nExec=touch \"" + QFile::encodeName(out) +
               '/' + name + "\"\n" + extra;
    };
    const QString plain = tree.file(QStringLiteral("home/.config/autostart/plain.desktop"), touching("plain", ""));
    const QString trigger =
        tree.file(QStringLiteral("home/.config/autostart/trigger \u00e4.desktop"), touching("trigger", "RunHook=1\n"));
    const QString gone = tree.file(QStringLiteral("home/.config/autostart/gone.desktop"),
                                   "[Desktop Entry]\nType=Application\nName=Gone\nExec=\"" +
                                       QFile::encodeName(tree.path(QStringLiteral("removed/gone-app"))) + "\" --tray\n");
    const QByteArray triggerText = readAll(trigger), goneText = readAll(gone);

    const auto run = [&](const QStringList& expected) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QProcess autostart;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tree.path(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), tree.path(QStringLiteral("system/etc/xdg")));
        autostart.setProcessEnvironment(env);
        autostart.start(starter, {QStringLiteral("OPENBOX")});
        EXPECT_TRUE(autostart.waitForFinished(120000));
        // What it launched runs on its own: each leaves its file.
        EXPECT_TRUE(tw::test::pumpUntil([&] {
            return std::all_of(expected.cbegin(), expected.cend(),
                               [&](const QString& name) { return QFile::exists(out + QLatin1Char('/') + name); });
        }, 60000)) << expected.join(' ').toStdString();
    };
    const auto entry = [](const QString& path) {
        for (const SessionLoginItems::Entry& e : SessionLoginItems::entries())
            if (e.path == path)
                return e;
        ADD_FAILURE() << path.toStdString() << " is not listed";
        return SessionLoginItems::Entry{};
    };
    for (const char* pass : {"before a flip", "after a flip"}) {
        SCOPED_TRACE(pass);
        const bool before = QByteArray(pass) == "before a flip";
        run(before ? QStringList{QStringLiteral("plain"), QStringLiteral("trigger")} : QStringList{QStringLiteral("trigger")});
        EXPECT_EQ(entry(plain).startsAtLogin(), before);
        EXPECT_TRUE(entry(plain).switchable());
        EXPECT_TRUE(entry(trigger).startsAtLogin());
        EXPECT_FALSE(entry(trigger).switchable());
        EXPECT_EQ(entry(trigger).trigger, QStringLiteral("Xfce runs it when you log out"));
        EXPECT_FALSE(entry(gone).startsAtLogin());
        EXPECT_FALSE(entry(gone).switchable());
        EXPECT_TRUE(entry(gone).notStarting.endsWith(QStringLiteral("gone-app\u201d is not installed")))
            << entry(gone).notStarting.toStdString();
        for (const QString& path : {trigger, gone}) {
            EXPECT_FALSE(SessionLoginItems::insert(path));
            EXPECT_FALSE(SessionLoginItems::remove(path));
        }
        EXPECT_EQ(readAll(trigger), triggerText);
        EXPECT_EQ(readAll(gone), goneText);
        if (before)
            EXPECT_TRUE(SessionLoginItems::remove(plain));
    }
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}

// Started with no session names at all ("exec openbox-session" in
// .xinitrc), the running window manager says whose starter runs: openbox's,
// which never reads X-GNOME-Autostart-enabled and reads only the last of two
// groups. Once it is gone, nothing names a starter and GLib's reading holds.
TEST(SessionLoginItems, WithoutSessionNamesTheRunningWindowManagerNamesTheStarter) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return !platform::x11WindowManagerName(x.connection).isEmpty(); }, 60000));
    EXPECT_EQ(platform::x11WindowManagerName(x.connection), QByteArray("Openbox"));

    platform::CurrentDesktop::setNamesForTesting(QStringList());
    const QByteArray saved[] = {qgetenv("XDG_SESSION_DESKTOP"), qgetenv("DESKTOP_SESSION")};
    qunsetenv("XDG_SESSION_DESKTOP");
    qunsetenv("DESKTOP_SESSION");
    SessionLoginItems::setDisplayForTesting(x.connection);

    const QByteArray gnomeOff = "[Desktop Entry]\nName=D\nExec=d\nX-GNOME-Autostart-enabled=false\n";
    const QByteArray lastGroupOn = "[Desktop Entry]\nName=D\nExec=d\nHidden=true\n[Desktop Entry]\nName=D\nExec=d\n";
    EXPECT_EQ(SessionLoginItems::sessionDesktops(), QStringList{QStringLiteral("Openbox")});
    EXPECT_TRUE(SessionLoginItems::isShown(gnomeOff));
    EXPECT_TRUE(SessionLoginItems::isShown(lastGroupOn));
    EXPECT_FALSE(SessionLoginItems::isShown("[Desktop Entry]\nName=D\nExec=d\nHidden=True\n"));

    x.wm.kill();
    x.wm.waitForFinished(60000);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return platform::x11WindowManagerName(x.connection).isEmpty(); }, 60000));
    EXPECT_TRUE(SessionLoginItems::sessionDesktops().isEmpty());
    EXPECT_FALSE(SessionLoginItems::isShown(gnomeOff));
    EXPECT_FALSE(SessionLoginItems::isShown(lastGroupOn));

    SessionLoginItems::setDisplayForTesting(nullptr);
    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
    const char* names[] = {"XDG_SESSION_DESKTOP", "DESKTOP_SESSION"};
    for (int i = 0; i < 2; ++i)
        if (!saved[i].isNull())
            qputenv(names[i], saved[i]);
}

namespace {

// What the session's own starter starts of the fixture's autostart folders
// (by file name), and the entries it refuses whole: openbox's starter as
// openbox-session runs it ("OPENBOX"), or dex as Debian's i3 runs it.
struct Started {
    QSet<QString> started, refused;
    QByteArray output;
    bool ran = false;
};

Started startedBy(const QString& starter, const QString& configHome, const QString& configDirs) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), configDirs);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    const bool dex = starter.endsWith(QStringLiteral("/dex"));
    run.start(starter, dex ? QStringList{QStringLiteral("--autostart"), QStringLiteral("--environment"), QStringLiteral("i3"),
                                         QStringLiteral("--dry-run"), QStringLiteral("--verbose")}
                           : QStringList{QStringLiteral("--list"), QStringLiteral("OPENBOX")});
    Started s;
    s.ran = run.waitForFinished(120000) && run.exitStatus() == QProcess::NormalExit;
    s.output = run.readAll();
    const auto fileName = [](const QByteArray& path) { return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)); };
    QByteArray lastListed;
    for (const QByteArray& line : s.output.split('\n')) {
        if (dex && line.startsWith("Autostart file: "))
            s.started.insert(fileName(line.mid(16)));
        // An entry dex does not start is "ignored": loading it alone tells
        // one it refuses whole from one it leaves out.
        if (dex && line.startsWith("Ignoring empty file: ")) {
            QProcess load;
            load.setProcessChannelMode(QProcess::MergedChannels);
            load.start(starter, {QStringLiteral("--dry-run"), QStringLiteral("--verbose"), QFile::decodeName(line.mid(21))});
            if (load.waitForFinished(120000) && load.readAll().contains("Execution faild"))
                s.refused.insert(fileName(line.mid(21)));
        }
        // openbox's starter lists each entry ("[*] Name" for one it
        // starts), then its file.
        if (!dex && (line.startsWith("[*] ") || line.startsWith("[ ] ")))
            lastListed = line.left(3);
        if (!dex && line.trimmed().startsWith("File: ") && lastListed == "[*]")
            s.started.insert(fileName(line.trimmed().mid(6)));
        if (!dex && line.startsWith("Invalid .desktop file: "))
            s.refused.insert(fileName(line.mid(23)));
    }
    return s;
}

// Sets the session's names for a test and puts them back after it.
class SessionNames {
public:
    explicit SessionNames(const QByteArray& sessionName) {
        for (int i = 0; i < 2; ++i) {
            saved_[i] = qgetenv(kNames[i]);
            qputenv(kNames[i], sessionName);
        }
        platform::CurrentDesktop::setNamesForTesting(QStringList());
    }
    ~SessionNames() {
        platform::CurrentDesktop::setNamesForTesting(std::nullopt);
        SessionLoginItems::setDisplayForTesting(nullptr);
        for (int i = 0; i < 2; ++i) {
            if (saved_[i].isNull())
                qunsetenv(kNames[i]);
            else
                qputenv(kNames[i], saved_[i]);
        }
    }

private:
    static constexpr const char* kNames[2] = {"XDG_SESSION_DESKTOP", "DESKTOP_SESSION"};
    QByteArray saved_[2];
};

// Entries the starters read apart from GLib's rules, in the person's folder
// and the system's; and one each starter refuses whole.
void layStarterEntries(tw::test::FixtureTree& tree) {
    const QByteArray head = "[Desktop Entry]\nType=Application\nExec=true\n";
    tree.file(QStringLiteral("home/.config/autostart/gnome-off \xc3\xa4.desktop"),
              head + "Name=GnomeOff\nX-GNOME-Autostart-enabled=false\n");
    tree.file(QStringLiteral("home/.config/autostart/hidden-True.desktop"), head + "Name=HiddenTrue\nHidden=True\n");
    tree.file(QStringLiteral("home/.config/autostart/plain.desktop"), head + "Name=Plain\n");
    tree.file(QStringLiteral("system/etc/xdg/autostart/system.desktop"), head + "Name=System\n");
    tree.file(QStringLiteral("system/etc/xdg/autostart/system-off.desktop"),
              head + "Name=SystemOff\nX-GNOME-Autostart-enabled=false\n");
    // A line neither starter takes: both refuse the file.
    tree.file(QStringLiteral("home/.config/autostart/broken.desktop"), head + "Name=Broken\nnot a key\n");
}

// Under a display manager's default session ("lightdm-xsession", no desktop
// names) the switch reads each entry as the running window manager's own
// starter does, and says so where that starter refuses the entry whole:
// what it shows matches what the real starter starts, before and after each
// switch is flipped.
void expectSwitchesMatch(const QString& starter, tw::test::FixtureTree& tree) {
    const QString configHome = tree.path(QStringLiteral("home/.config"));
    const QString configDirs = tree.path(QStringLiteral("system/etc/xdg"));
    for (const char* pass : {"before a flip", "after a flip"}) {
        SCOPED_TRACE(pass);
        const Started real = startedBy(starter, configHome, configDirs);
        ASSERT_TRUE(real.ran) << real.output.constData();
        const QList<SessionLoginItems::Entry> shown = SessionLoginItems::entries();
        ASSERT_EQ(shown.size(), 6);
        for (const SessionLoginItems::Entry& e : shown) {
            SCOPED_TRACE(e.fileName.toStdString());
            EXPECT_EQ(e.startsAtLogin(), real.started.contains(e.fileName)) << real.output.constData();
            EXPECT_EQ(e.notStarting.startsWith(SessionLoginItems::kNotReadPrefix), real.refused.contains(e.fileName))
                << e.notStarting.toStdString();
        }
        if (QByteArray(pass) == "after a flip")
            break;
        for (const SessionLoginItems::Entry& e : shown) {
            if (!e.notStarting.isEmpty())
                continue;  // no switch
            if (e.switchedOn)
                EXPECT_TRUE(SessionLoginItems::remove(e.path)) << e.fileName.toStdString();
            else
                EXPECT_TRUE(SessionLoginItems::insert(e.path)) << e.fileName.toStdString();
        }
    }
}

}  // namespace

TEST(SessionLoginItems, UnderADisplayManagersDefaultSessionOpenboxsStarterIsAsked) {
    const QString starter = openboxStarter();
    if (starter.isEmpty())
        GTEST_SKIP() << "needs openbox's openbox-xdg-autostart";
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return !platform::x11WindowManagerName(x.connection).isEmpty(); }, 60000));
    SessionNames names("lightdm-xsession");
    SessionLoginItems::setDisplayForTesting(x.connection);
    EXPECT_EQ(SessionLoginItems::sessionDesktops(), QStringList{QStringLiteral("Openbox")});
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    layStarterEntries(tree);
    expectSwitchesMatch(starter, tree);
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}

// The same under i3, whose Debian configuration starts the entries with dex.
// The window manager's name comes from a check window that names itself
// "i3", as i3's does.
TEST(SessionLoginItems, UnderADisplayManagersDefaultSessionI3sDexIsAsked) {
    const QString dex = QStandardPaths::findExecutable(QStringLiteral("dex"));
    if (dex.isEmpty())
        GTEST_SKIP() << "needs dex";
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "needs Xvfb";
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    const xcb_window_t check = xcb_generate_id(x.connection);
    xcb_create_window(x.connection, XCB_COPY_FROM_PARENT, check, x.root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t supporting = x.atom("_NET_SUPPORTING_WM_CHECK");
    for (const xcb_window_t w : {x.root, check})
        xcb_change_property(x.connection, XCB_PROP_MODE_REPLACE, w, supporting, XCB_ATOM_WINDOW, 32, 1, &check);
    xcb_change_property(x.connection, XCB_PROP_MODE_REPLACE, check, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 8, 2, "i3");
    xcb_flush(x.connection);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return platform::x11WindowManagerName(x.connection) == "i3"; }, 60000));

    SessionNames names("lightdm-xsession");
    SessionLoginItems::setDisplayForTesting(x.connection);
    EXPECT_EQ(SessionLoginItems::sessionDesktops(), QStringList{QStringLiteral("i3")});
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    layStarterEntries(tree);
    expectSwitchesMatch(dex, tree);
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}

// dex's column of the table is what dex itself does with each entry alone:
// at a Hidden it cannot read it stops and starts nothing, which the switch
// says instead of showing on or off.
TEST(SessionLoginItems, DexStartsWhatTheSwitchShows) {
    const QString dex = QStandardPaths::findExecutable(QStringLiteral("dex"));
    if (dex.isEmpty())
        GTEST_SKIP() << "needs dex";
    tw::test::FixtureTree tree;
    const QString present = tree.file(QStringLiteral("bin/present"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(present).constData(), 0755);
    for (qsizetype i = 0; i < qsizetype(std::size(kStarterCases)); ++i) {
        const std::string label = kStarterCases[i].lines;
        QByteArray text = starterCaseEntry(kStarterCases[i], "Dienst");
        text.replace("/usr/bin/present", QFile::encodeName(present));
        text.replace("/usr/bin/absent", QFile::encodeName(tree.path(QStringLiteral("bin/absent"))));
        const QString folder = QStringLiteral("case%1").arg(i);
        tree.file(folder + QStringLiteral("/config/autostart/dienst.desktop"), text);
        tree.folder(folder + QStringLiteral("/system"));
        const Started real = startedBy(dex, tree.path(folder + QStringLiteral("/config")), tree.path(folder + QStringLiteral("/system")));
        ASSERT_TRUE(real.ran) << label;
        const auto e = SessionLoginItems::describe(QStringLiteral("/x/dienst.desktop"), text, {QStringLiteral("i3")}, QString(),
                                                   &SessionLoginItems::programExists);
        ASSERT_TRUE(e) << label;
        EXPECT_EQ(e->startsAtLogin(), real.started.contains(QStringLiteral("dienst.desktop")))
            << label << ": " << real.output.constData();
        EXPECT_EQ(kStarterCases[i].outcomes[6] == 'S', real.started.contains(QStringLiteral("dienst.desktop"))) << label;
    }

    // Where dex stops at one entry it starts none of the others either.
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("stops/home")), tree.path(QStringLiteral("stops/system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("i3")});
    const QByteArray head = "[Desktop Entry]\nType=Application\nExec=true\n";
    tree.file(QStringLiteral("stops/home/.config/autostart/a-plain.desktop"), head + "Name=Plain\n");
    tree.file(QStringLiteral("stops/home/.config/autostart/b-stops.desktop"), head + "Name=Stops\nHidden=1\n");
    tree.folder(QStringLiteral("stops/system/etc/xdg/autostart"));
    const Started real = startedBy(dex, tree.path(QStringLiteral("stops/home/.config")), tree.path(QStringLiteral("stops/system/etc/xdg")));
    EXPECT_TRUE(real.started.isEmpty()) << real.output.constData();
    const QList<SessionLoginItems::Entry> shown = SessionLoginItems::entries();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].notStarting, SessionLoginItems::kNotReadPrefix + QStringLiteral("dex stops at \u201cStops\u201d and starts no entry"));
    EXPECT_TRUE(shown[1].notStarting.endsWith(QStringLiteral("and stops every entry from starting")));
    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}

namespace {

// xfce4-session's reading of an entry, as libxfce4util documents its
// resource files: every file of that name in the configuration folders,
// the person's over the system's, read key by key, so the person's file
// wins only for the keys it has. Whether the session starts the entry there
// (Hidden, RunHook; the rest of the entry is as the table above reads it).
bool xfceStarts(const QList<QByteArray>& filesLowestFirst) {
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& file : filesLowestFirst) {
        bool inMain = false;
        for (QByteArray line : file.split('\n')) {
            line = line.trimmed();
            if (line.startsWith('['))
                inMain = line == "[Desktop Entry]";
            else if (inMain && line.contains('='))
                values.insert(line.left(line.indexOf('=')).trimmed(), line.mid(line.indexOf('=') + 1).trimmed());
        }
    }
    const QByteArray hidden = values.value("Hidden").toLower();
    return hidden != "true" && hidden != "yes" && hidden != "on" && values.value("RunHook", "0").toInt() == 0;
}

}  // namespace

// On Xfce a person's copy of a system entry is read over the system's file,
// key by key: a system entry hidden in its own file stays hidden under a
// copy that merely lacks the mark. The switch reads the two together, and
// turning such an entry on says Hidden=false in the copy; off and on again
// keep the system's file as it is.
TEST(SessionLoginItems, OnXfceThePersonsCopyIsReadOverTheSystemsEntry) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("XFCE")});
    const QString own = SessionLoginItems::folder();
    struct Case {
        const char* name;
        QByteArray system, ownBefore;  // ownBefore empty: no copy
    };
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Agent\nExec=env agent\n";
    const Case cases[] = {
        {"hidden in its own file", head + "Hidden=true\n", {}},
        // A copy without the mark, as an earlier turn-on wrote it, under a
        // system file that hides it.
        {"a copy without the mark", head + "Hidden=true\n", head},
        {"shown in its own file", head, {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("agent%1 \u00e4.desktop").arg(i++);
        const QString systemPath = tree.file(QStringLiteral("system/etc/xdg/autostart/") + name, c.system);
        const QString copy = own + QLatin1Char('/') + name;
        if (!c.ownBefore.isEmpty())
            tree.file(QStringLiteral("home/.config/autostart/") + name, c.ownBefore);
        const auto reads = [&] {
            QList<QByteArray> files{c.system};
            if (QFile::exists(copy))
                files << readAll(copy);
            return files;
        };
        const auto shown = [&] {
            for (const SessionLoginItems::Entry& e : SessionLoginItems::entries())
                if (e.fileName == name)
                    return e.startsAtLogin();
            ADD_FAILURE() << "not listed";
            return false;
        };
        EXPECT_EQ(shown(), xfceStarts(reads())) << "before";
        EXPECT_EQ(SessionLoginItems::contains(systemPath), xfceStarts(reads()));

        EXPECT_TRUE(SessionLoginItems::insert(systemPath));
        EXPECT_TRUE(xfceStarts(reads())) << readAll(copy).constData();
        EXPECT_TRUE(shown());
        EXPECT_TRUE(SessionLoginItems::items().contains(SessionLoginItems::sessionPath(name)));

        EXPECT_TRUE(SessionLoginItems::remove(SessionLoginItems::sessionPath(name)));
        EXPECT_FALSE(xfceStarts(reads()));
        EXPECT_FALSE(shown());
        EXPECT_TRUE(SessionLoginItems::insert(SessionLoginItems::sessionPath(name)));
        EXPECT_TRUE(xfceStarts(reads()));
        EXPECT_TRUE(shown());
        EXPECT_EQ(readAll(systemPath), c.system);
    }
    // Elsewhere the person's copy replaces the system's file whole: nothing
    // is added to it.
    platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("GNOME")});
    tree.file(QStringLiteral("system/etc/xdg/autostart/gnome.desktop"), head + "Hidden=true\n");
    EXPECT_TRUE(SessionLoginItems::insert(tree.path(QStringLiteral("system/etc/xdg/autostart/gnome.desktop"))));
    EXPECT_EQ(readAll(own + QStringLiteral("/gnome.desktop")), head);

    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}

namespace {

// xfce4-session on a display of its own, over the fixture's folders: its
// one session client is openbox; it runs the autostart entries, each of
// which leaves a file named after itself in `out`. Once the session says it
// is up (its startup state is over, the entries spawned) and no program it
// started for them still runs, what is in `out` is what it started. The
// names of the files started, or nothing where the session would not run.
std::optional<QSet<QString>> xfceSessionStarts(tw::test::LiveDisplay& x, tw::test::FixtureTree& tree, const QString& out,
                                               const QHash<QString, QString>& language = {}) {
    const QString script = tree.file(QStringLiteral("session.sh"), R"sh(#!/bin/sh
out="$1"
xfce4-session >"$out.log" 2>&1 &
session=$!
state=
for i in $(seq 1200); do
  state=$(dbus-send --session --print-reply --dest=org.xfce.SessionManager /org/xfce/SessionManager \
          org.xfce.Session.Manager.GetState 2>/dev/null | awk '/uint32/ { print $2 }')
  [ "$state" = 1 ] && break
  kill -0 $session 2>/dev/null || break
  sleep 0.1
done
# The entries' programs name the folder: wait until none of them runs.
for i in $(seq 1200); do
  busy=
  for c in /proc/[0-9]*/cmdline; do
    case "$(tr '\0' ' ' <"$c" 2>/dev/null)" in "touch $out/"*) busy=1; break ;; esac
  done
  [ -z "$busy" ] && break
  sleep 0.1
done
# Ended as a signal ends it: it tells its clients to go.
kill $session 2>/dev/null
for i in $(seq 600); do kill -0 $session 2>/dev/null || break; sleep 0.1; done
[ "$state" = 1 ]
)sh");
    ::chmod(QFile::encodeName(script).constData(), 0755);
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QProcess run;
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("HOME"), tree.path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tree.path(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), tree.path(QStringLiteral("system/etc/xdg")));
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "SESSION_MANAGER"})
        env.remove(QString::fromLatin1(name));
    for (auto it = language.cbegin(); it != language.cend(); ++it)
        env.insert(it.key(), it.value());
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), script, out});
    if (!run.waitForFinished(300000) || run.exitCode() != 0) {
        ADD_FAILURE() << "the session did not come up: " << run.readAll().constData() << readAll(out + ".log").constData();
        return std::nullopt;
    }
    QSet<QString> started;
    for (const QString& name : QDir(out).entryList(QDir::Files))
        started.insert(name + QStringLiteral(".desktop"));
    return started;
}

// The session's own settings: openbox as its one client, no agents.
void layXfceSessionSettings(tw::test::FixtureTree& tree) {
    tree.file(QStringLiteral("system/etc/xdg/xfce4/xfconf/xfce-perchannel-xml/xfce4-session.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
  </property>
  <property name="startup" type="empty">
    <property name="ssh-agent" type="empty"><property name="enabled" type="bool" value="false"/></property>
    <property name="gpg-agent" type="empty"><property name="enabled" type="bool" value="false"/></property>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="1"/>
      <property name="Client0_Command" type="array"><value type="string" value="openbox"/></property>
      <property name="Client0_Priority" type="int" value="15"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
    </property>
  </property>
</channel>
)");
}

}  // namespace

// What xfce4-session itself starts, system entries hidden in their own files
// among them, is what the switches show, before and after each is flipped.
// An entry whose program is gone and an Xfce trigger (RunHook=1, log-out)
// never show as login items and are never written.
TEST(SessionLoginItems, XfcesOwnSessionStartsWhatTheSwitchShows) {
    for (const char* program : {"xfce4-session", "Xvfb", "openbox", "dbus-run-session", "dbus-send"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << "needs " << program;
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("XFCE")});
    layXfceSessionSettings(tree);
    const QString out = tree.path(QStringLiteral("started"));
    const auto entry = [&](const char* name, const QByteArray& extra) {
        return "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) + "\nExec=touch \"" + QFile::encodeName(out) +
               '/' + name + "\"\n" + extra;
    };
    for (const char* name : {"plain", "hidden", "lacks-the-mark", "runs-at-logout", "person-hid"})
        tree.file(QStringLiteral("system/etc/xdg/autostart/%1.desktop").arg(QLatin1String(name)),
                  entry(name, QByteArray(name) == "plain" || QByteArray(name) == "person-hid" ? ""
                              : QByteArray(name) == "runs-at-logout"                        ? "RunHook=1\n"
                                                                                            : "Hidden=true\n"));
    // A person's copy that only lacks the system file's mark, as a turn-on
    // elsewhere writes it; and one the person hid.
    tree.file(QStringLiteral("home/.config/autostart/lacks-the-mark.desktop"), entry("lacks-the-mark", ""));
    tree.file(QStringLiteral("home/.config/autostart/person-hid.desktop"), entry("person-hid", "Hidden=true\n"));
    // A removed program's entry left behind: its command names a program
    // that is gone.
    const QString gone = tree.file(QStringLiteral("home/.config/autostart/program-gone.desktop"),
                                   "[Desktop Entry]\nType=Application\nName=Gone\nExec=\"" +
                                       QFile::encodeName(tree.path(QStringLiteral("removed/gone-app"))) + "\" --tray\n");
    const QString trigger = tree.path(QStringLiteral("system/etc/xdg/autostart/runs-at-logout.desktop"));
    const QByteArray goneText = readAll(gone), triggerText = readAll(trigger);

    for (const char* pass : {"before a flip", "after a flip"}) {
        SCOPED_TRACE(pass);
        const auto started = xfceSessionStarts(x, tree, out);
        ASSERT_TRUE(started);
        const QList<SessionLoginItems::Entry> shown = SessionLoginItems::entries();
        ASSERT_EQ(shown.size(), 6);
        for (const SessionLoginItems::Entry& e : shown) {
            SCOPED_TRACE(e.fileName.toStdString());
            EXPECT_EQ(e.startsAtLogin(), started->contains(e.fileName));
            // The trigger and the gone program have no switch, and say why.
            EXPECT_EQ(e.switchable(), e.path != gone && e.path != trigger) << e.notStarting.toStdString();
        }
        // Whatever is tried, neither file is written: no Hidden=true that
        // would stop the log-out job, no RunHook taken away.
        for (const QString& path : {gone, trigger}) {
            EXPECT_FALSE(SessionLoginItems::insert(path));
            EXPECT_FALSE(SessionLoginItems::remove(path));
        }
        EXPECT_EQ(readAll(gone), goneText);
        EXPECT_EQ(readAll(trigger), triggerText);
        EXPECT_FALSE(QFile::exists(SessionLoginItems::folder() + QStringLiteral("/runs-at-logout.desktop")));
        if (QByteArray(pass) == "before a flip") {
            EXPECT_EQ(*started, QSet<QString>{QStringLiteral("plain.desktop")});
            for (const SessionLoginItems::Entry& e : shown)
                if (e.switchable())
                    EXPECT_TRUE(e.switchedOn ? SessionLoginItems::remove(e.path) : SessionLoginItems::insert(e.path))
                        << e.fileName.toStdString();
        } else {
            EXPECT_EQ(started->size(), 3) << "the three switched on";
        }
    }
    for (const SessionLoginItems::Entry& e : SessionLoginItems::entries()) {
        if (e.path == trigger)
            EXPECT_EQ(e.notStarting, QStringLiteral("Not started at login: Xfce runs it when you log out"));
        if (e.path == gone)
            EXPECT_EQ(e.notStarting, QStringLiteral("Not started: \u201c%1\u201d is not installed")
                                         .arg(tree.path(QStringLiteral("removed/gone-app"))));
    }
    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}

// xfce4-session reads a key in the person's language before the plain one,
// whatever key it is: in a German session "Hidden[de]=true" hides an entry,
// and "Hidden[de]=false" shows one whose Hidden is true. The switch reads
// them so, and flipping writes what that session reads, before and after.
TEST(SessionLoginItems, XfceInGermanReadsHiddenInItsLanguage) {
    for (const char* program : {"xfce4-session", "Xvfb", "openbox", "dbus-run-session", "dbus-send", "localedef"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << "needs " << program;
    tw::test::FixtureTree tree;
    // The session needs the German locale; a folder of its own holds it.
    const QString locales = tree.folder(QStringLiteral("locales"));
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     locales + QStringLiteral("/de_DE.UTF-8")});
    if (!localedef.waitForFinished(120000) || !QFileInfo::exists(locales + QStringLiteral("/de_DE.UTF-8/LC_MESSAGES")))
        GTEST_SKIP() << "the German locale cannot be made here (the locales package): " << localedef.readAll().constData();
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS"), oldLocale = qgetenv("LC_ALL");
    qunsetenv("XDG_CONFIG_DIRS");
    qputenv("LC_ALL", "de_DE.UTF-8");
    KnownSession session({QStringLiteral("XFCE")});
    layXfceSessionSettings(tree);
    const QString out = tree.path(QStringLiteral("started"));
    const auto entry = [&](const char* name, const QByteArray& extra) {
        return "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) + "\nName[de]=" + name + " (de)\nExec=touch \"" +
               QFile::encodeName(out) + '/' + name + "\"\n" + extra;
    };
    tree.file(QStringLiteral("home/.config/autostart/plain.desktop"), entry("plain", ""));
    tree.file(QStringLiteral("home/.config/autostart/hidden-de.desktop"), entry("hidden-de", "Hidden[de]=true\n"));
    tree.file(QStringLiteral("home/.config/autostart/hidden-de_DE.desktop"), entry("hidden-de_DE", "Hidden[de_DE]=true\n"));
    tree.file(QStringLiteral("home/.config/autostart/shown-de.desktop"), entry("shown-de", "Hidden=true\nHidden[de]=false\n"));
    tree.file(QStringLiteral("home/.config/autostart/hidden-fr.desktop"), entry("hidden-fr", "Hidden[fr]=true\n"));
    const QHash<QString, QString> german{{QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8")},
                                         {QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8")},
                                         {QStringLiteral("LOCPATH"), locales}};
    for (const char* pass : {"before a flip", "after a flip"}) {
        SCOPED_TRACE(pass);
        const auto started = xfceSessionStarts(x, tree, out, german);
        ASSERT_TRUE(started);
        const QList<SessionLoginItems::Entry> shown = SessionLoginItems::entries();
        ASSERT_EQ(shown.size(), 5);
        for (const SessionLoginItems::Entry& e : shown)
            EXPECT_EQ(e.startsAtLogin(), started->contains(e.fileName)) << e.fileName.toStdString();
        if (QByteArray(pass) == "before a flip") {
            EXPECT_EQ(*started, (QSet<QString>{QStringLiteral("plain.desktop"), QStringLiteral("shown-de.desktop"),
                                               QStringLiteral("hidden-fr.desktop")}));
            for (const SessionLoginItems::Entry& e : shown)
                EXPECT_TRUE(e.switchedOn ? SessionLoginItems::remove(e.path) : SessionLoginItems::insert(e.path))
                    << e.fileName.toStdString();
        } else {
            EXPECT_EQ(*started, (QSet<QString>{QStringLiteral("hidden-de.desktop"), QStringLiteral("hidden-de_DE.desktop")}));
        }
    }
    if (oldLocale.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", oldLocale);
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}
