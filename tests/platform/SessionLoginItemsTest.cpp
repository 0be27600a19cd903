#include "platform/Roots.h"
#include "platform/SessionLoginItems.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::SessionLoginItems;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray kEntry =
    "# written by hand\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Syncthing\n"
    "Exec=syncthing -no-browser\n"
    "\n"
    "[Desktop Action Quit]\n"
    "Hidden=true\n";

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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SessionLoginItems::isShown(c.entry), c.shown) << c.entry.toStdString();
        EXPECT_EQ(SessionLoginItems::shownText(c.entry), c.whenShown) << c.entry.toStdString();
    }
    EXPECT_EQ(SessionLoginItems::hiddenText("[Desktop Entry]"), QByteArray("[Desktop Entry]\nHidden=true\n"));
    EXPECT_EQ(SessionLoginItems::hiddenText("[Desktop Entry]\nHidden=false\n"), QByteArray("[Desktop Entry]\nHidden=true\n"));
}

TEST(SessionLoginItems, RemoveHidesTheEntryAndInsertBringsItBackWhole) {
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
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    // The person's folder is the configuration home, wherever that is.
    platform::Roots::setConfigHome(tree.path(QStringLiteral("elsewhere/config")));
    const QString own = tree.path(QStringLiteral("elsewhere/config/autostart"));

    const QByteArray agent = "[Desktop Entry]\nType=Application\nName=Agent\nExec=agent\n";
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
