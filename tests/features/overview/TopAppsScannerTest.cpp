#include "features/overview/TopAppsScanner.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process table of files: each process an exe link, a statm, a stat and,
// when given, its environment, cgroup, short name and command line.
struct FakeProc {
    tw::test::FixtureTree tree;
    QString root = tree.folder(QStringLiteral("prozesse ä"));
    FakeProc() { platform::Roots::setProcRoot(root); }
    ~FakeProc() { platform::Roots::setProcRoot(QString()); }

    struct Extra {
        QByteArray environment;  // "A=1\0B=2"
        QByteArray cgroup;   // the unified hierarchy's path
        QByteArray comm;
        QByteArray cmdline;
    };

    void process(int pid, const QString& exe, qint64 residentBytes, std::uint64_t start = 100, const Extra& extra = {}) {
        const QString dir = QStringLiteral("prozesse ä/%1").arg(pid);
        tree.folder(dir);
        tree.symlink(dir + QStringLiteral("/exe"), exe);
        const qint64 pages = residentBytes / ::sysconf(_SC_PAGESIZE);
        tree.file(dir + QStringLiteral("/statm"), QByteArray::number(pages * 3) + ' ' + QByteArray::number(pages) + " 0 0 0 0 0\n");
        QByteArray stat = QByteArray::number(pid) + " (a (b) c) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                          QByteArray::number(quint64(start)) + " 0 0\n";
        tree.file(dir + QStringLiteral("/stat"), stat);
        if (!extra.environment.isEmpty())
            tree.file(dir + QStringLiteral("/environ"), extra.environment + '\0');
        if (!extra.cgroup.isEmpty())
            tree.file(dir + QStringLiteral("/cgroup"), "0::" + extra.cgroup + '\n');
        if (!extra.comm.isEmpty())
            tree.file(dir + QStringLiteral("/comm"), extra.comm + '\n');
        if (!extra.cmdline.isEmpty())
            tree.file(dir + QStringLiteral("/cmdline"), extra.cmdline + '\0');
    }
};

constexpr qint64 MiB = 1024 * 1024;

DesktopEntryIndex entriesFor(std::initializer_list<std::pair<QByteArray, DesktopEntryIndex::Entry>> programs) {
    DesktopEntryIndex entries;
    for (const auto& [exe, entry] : programs)
        entries.add(exe, entry);
    return entries;
}

const QByteArray appScope = "/user.slice/user-1000.slice/user@1000.service/app.slice/";

TEST(TopApps, ListsTheApplicationsAnEntryNamesAndNoneOfTheSession) {
    tw::test::FixtureTree home;
    tw::test::ScopedRoots roots(home.folder(QStringLiteral("heim")), home.folder(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", "/usr/share");
    auto entry = [&](const QString& where, const QByteArray& text) { home.file(where, "[Desktop Entry]\n" + text); };
    const QString sys = QStringLiteral("system/usr/share/applications/");
    entry(sys + QStringLiteral("org.gnome.TextEditor.desktop"), "Name=Texteditor\nExec=gnome-text-editor-fehlt %U\n");
    entry(sys + QStringLiteral("org.kde.kate.desktop"), "Name=Kate\nExec=kate-fehlt\n");
    entry(sys + QStringLiteral("firefox-esr.desktop"), "Name=Feuerfuchs ESR\nExec=/opt/Feuerfuchs/feuerfuchs %u\n");
    entry(QStringLiteral("heim/.local/share/applications/org.quelvo.Zeichner.desktop"),
          "Name=Zeichner Ü\nExec=/opt/Zeichner/zeichner\n");
    entry(sys + QStringLiteral("org.quelvo.Rechner.desktop"), "Name=Rechner\nExec=rechner-fehlt\nTryExec=/opt/rechner\n");
    entry(sys + QStringLiteral("org.gnome.Terminal.desktop"), "Name=Terminal\nExec=/usr/bin/gnome-terminal\n");
    // Entries that name parts of the session: never a reason to list them.
    entry(sys + QStringLiteral("org.gnome.Shell.desktop"), "Name=GNOME Shell\nExec=/usr/bin/gnome-shell\n");
    entry(sys + QStringLiteral("org.kde.plasmashell.desktop"), "Name=Plasma\nExec=/usr/bin/plasmashell\n");
    entry(sys + QStringLiteral("xdg-desktop-portal-gnome.desktop"), "Name=Portal\nExec=/usr/libexec/xdg-desktop-portal-gnome\n");
    entry(sys + QStringLiteral("com.quelvo.Tarnwick.desktop"), "Name=Tarnwick\nExec=/usr/bin/Tarnwick\n");
    entry(sys + QStringLiteral("versteckt.desktop"), "Name=Versteckt\nExec=/opt/versteckt\nHidden=true\n");
    const DesktopEntryIndex entries = DesktopEntryIndex::load(DesktopEntryIndex::standardFolders());
    qputenv("XDG_DATA_DIRS", oldDirs);

    FakeProc proc;
    const QByteArray zeichnerEntry = QFile::encodeName(home.path(QStringLiteral("heim/.local/share/applications/org.quelvo.Zeichner.desktop")));
    const QByteArray terminalEnv = "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.gnome.Terminal.desktop";
    // Named by the cgroup's application unit, with and without a launcher.
    proc.process(10, QStringLiteral("/usr/bin/gnome-text-editor"), 40 * MiB, 100,
                 {.cgroup = appScope + "app-gnome-org.gnome.TextEditor-4711.scope"});
    proc.process(11, QStringLiteral("/usr/bin/kate"), 30 * MiB, 100, {.cgroup = appScope + "app-org.kde.kate-2f9a1c.scope"});
    // Named by the launcher's variable: the launched process and its child.
    proc.process(12, QStringLiteral("/opt/Zeichner/zeichner-render"), 20 * MiB, 100,
                 {.environment = "GIO_LAUNCHED_DESKTOP_FILE=" + zeichnerEntry + '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=13"});
    proc.process(13, QStringLiteral("/opt/Zeichner/zeichner"), 50 * MiB, 100,
                 {.environment = QByteArray("HOME=/x") + '\0' + "GIO_LAUNCHED_DESKTOP_FILE=" + zeichnerEntry + '\0' +
                                  "GIO_LAUNCHED_DESKTOP_FILE_PID=13"});
    // Named by Exec and by TryExec.
    proc.process(14, QStringLiteral("/opt/Feuerfuchs/feuerfuchs"), 60 * MiB);
    proc.process(15, QStringLiteral("/opt/rechner"), 10 * MiB);
    // A terminal started from the desktop; its shell and a build run in it
    // inherit its variable.
    proc.process(16, QStringLiteral("/usr/bin/gnome-terminal"), 5 * MiB, 100, {.environment = terminalEnv});
    proc.process(17, QStringLiteral("/usr/bin/bash"), 900 * MiB, 100, {.environment = terminalEnv});
    proc.process(18, QStringLiteral("/usr/bin/make"), 7 * MiB, 100, {.environment = terminalEnv});

    // The largest processes of all, none of them an application to quit.
    const qint64 huge = 2000 * MiB;
    int pid = 100;
    // A window with no entry behind it.
    proc.process(19, QStringLiteral("/opt/Fenster/fenster"), 9 * MiB);
    const QByteArray sessionSlice = "/user.slice/user-1000.slice/user@1000.service/session.slice/";
    for (const char* exe : {"/usr/lib/xorg/Xorg", "/usr/bin/Xwayland", "/usr/bin/gnome-shell", "/usr/bin/kwin_wayland",
                            "/usr/bin/plasmashell", "/usr/bin/mutter", "/usr/bin/weston", "/usr/bin/sway",
                            "/usr/lib/systemd/systemd", "/usr/bin/dbus-daemon", "/usr/bin/dbus-broker",
                            "/usr/bin/pipewire", "/usr/bin/pipewire-pulse", "/usr/bin/wireplumber", "/usr/bin/pulseaudio",
                            "/usr/libexec/gnome-session-binary", "/usr/bin/ksmserver", "/usr/bin/gnome-keyring-daemon",
                            "/usr/libexec/gvfsd-fuse", "/usr/libexec/xdg-desktop-portal",
                            "/usr/libexec/xdg-desktop-portal-gnome", "/usr/libexec/at-spi-bus-launcher",
                            "/usr/bin/Hyprland", "/usr/bin/xfwm4", "/usr/bin/zsh", "/usr/bin/Tarnwick",
                            "/usr/bin/TarnwickMenubar", "/usr/libexec/com.quelvo.Tarnwick.helper"})
        proc.process(pid++, QString::fromLatin1(exe), huge, 100,
                     {.environment = terminalEnv, .cgroup = appScope + "app-gnome-org.gnome.Terminal-99.scope"});
    // The compositor in the session's slice, under a name of its own.
    proc.process(pid++, QStringLiteral("/usr/bin/compositor"), huge, 100,
                 {.cgroup = sessionSlice + "org.gnome.Shell@wayland.service"});
    // A renamed display server still says what it is in its short name.
    proc.process(pid++, QStringLiteral("/usr/lib/xorg/server"), huge, 100, {.comm = "Xorg"});
    // A login shell, whatever its program.
    proc.process(pid++, QStringLiteral("/usr/bin/ganz-eigen"), huge, 100, {.environment = terminalEnv, .cmdline = "-ganz-eigen"});
    const int sessionEnd = pid;
    // A hidden entry names nothing; a tool no entry names stands for nothing.
    proc.process(pid++, QStringLiteral("/opt/versteckt"), huge);
    proc.process(pid++, QStringLiteral("/usr/bin/cc1plus"), huge, 100,
                 {.cgroup = appScope + "vte-spawn-1f2e.scope"});

    TopAppsSession session;
    session.desktops = {QStringLiteral("Hyprland"), QStringLiteral("XFCE")};
    session.shells = {QStringLiteral("bash"), QStringLiteral("zsh")};
    // The session's processes own windows too (the shell's panels, the
    // desktop): still never listed.
    session.windowOwners = {19};
    for (int p = 100; p < sessionEnd; ++p)
        session.windowOwners.insert(p);
    const QList<TopAppRow> rows = TopAppsScanner::scan(entries, session);
    QStringList names;
    for (const TopAppRow& row : rows)
        names << row.name;
    EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(), "Zeichner Ü, Feuerfuchs ESR, Texteditor, Kate, Terminal, Rechner, fenster");
    ASSERT_EQ(rows.size(), 7);
    // The launched process stands for the application; the child adds to it.
    EXPECT_EQ(rows[0].bundleID, QStringLiteral("org.quelvo.Zeichner"));
    EXPECT_EQ(rows[0].representativePID, 13);
    EXPECT_EQ(rows[0].bytes, std::int64_t(20 * MiB * 1.6) + std::int64_t(50 * MiB * 1.6));
    EXPECT_EQ(rows[2].bundleID, QStringLiteral("org.gnome.TextEditor"));
    // The build run in the terminal counts towards it; its shell does not.
    EXPECT_EQ(rows[4].representativePID, 16);
    EXPECT_EQ(rows[4].bytes, std::int64_t(5 * MiB * 1.6) + std::int64_t(7 * MiB * 1.6));
    EXPECT_EQ(rows[6].bundleID, QStringLiteral("/opt/Fenster/fenster"));
}

TEST(TopApps, ApplicationUnitsNameTheirEntry) {
    struct Case {
        const char* unit;
        QStringList first;  // the likeliest ids, in order
    };
    const Case cases[] = {
        {"app-gnome-org.gnome.TextEditor-1234.scope", {"gnome-org.gnome.TextEditor", "org.gnome.TextEditor"}},
        {"app-org.kde.kate-2f9a1c.scope", {"org.kde.kate"}},
        {"app-flatpak-org.mozilla.firefox-99.scope", {"flatpak-org.mozilla.firefox", "org.mozilla.firefox"}},
        {"app-gnome-firefox\\x2desr-7.scope", {"gnome-firefox-esr", "firefox-esr"}},
        {"app-org.kde.kdeconnect.daemon@autostart.service", {"org.kde.kdeconnect.daemon"}},
        {"app-gnome-org.gnome.Evolution.service", {"gnome-org.gnome.Evolution", "org.gnome.Evolution"}},
        {"app.slice", {}},
        {"session-2.scope", {}},
        {"org.gnome.Shell@wayland.service", {}},
        {"vte-spawn-1f2e.scope", {}},
    };
    for (const Case& c : cases) {
        const QStringList ids = TopAppsScanner::unitEntryIds(QString::fromLatin1(c.unit));
        EXPECT_EQ(ids.mid(0, c.first.size()), c.first) << c.unit;
        if (c.first.isEmpty())
            EXPECT_TRUE(ids.isEmpty()) << c.unit;
    }
}

TEST(TopApps, AggregatesByDesktopEntryAndRanksTheRepresentative) {
    FakeProc proc;
    const DesktopEntryIndex entries =
        entriesFor({{"/opt/Zeichner/zeichner", {QStringLiteral("org.quelvo.Zeichner"), QStringLiteral("Zeichner")}},
                    {"/opt/Zeichner/zeichner-helper", {QStringLiteral("org.quelvo.Zeichner"), QStringLiteral("Zeichner")}},
                    {"/usr/bin/dämon", {QStringLiteral("dämon"), QStringLiteral("Dämon")}}});
    // The helper is listed first; the main process outranks it.
    proc.process(40, QStringLiteral("/opt/Zeichner/zeichner-helper"), 100 * MiB);
    proc.process(41, QStringLiteral("/opt/Zeichner/zeichner"), 300 * MiB);
    proc.process(50, QStringLiteral("/usr/bin/dämon"), 10 * MiB);
    proc.process(1, QStringLiteral("/opt/Zeichner/zeichner"), 500 * MiB);  // never listed
    const QList<TopAppRow> rows = TopAppsScanner::scan(entries, TopAppsSession());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].bundleID, QStringLiteral("org.quelvo.Zeichner"));
    EXPECT_EQ(rows[0].name, QStringLiteral("Zeichner"));
    EXPECT_EQ(rows[0].bytes, std::int64_t(400 * MiB * 1.6));
    EXPECT_EQ(rows[0].representativePID, 41);
    EXPECT_EQ(rows[0].representativeStartTime, 100u);
    EXPECT_EQ(rows[1].name, QStringLiteral("Dämon"));
    EXPECT_EQ(rows[1].representativeExecutable, QByteArray("/usr/bin/d\xc3\xa4mon"));
}

TEST(TopApps, TheOneMebibyteThresholdAndTheLimitOfTen) {
    FakeProc proc;
    DesktopEntryIndex entries;
    auto app = [&](const QString& exe) {
        entries.add(QFile::encodeName(exe), {QFileInfo(exe).fileName(), QFileInfo(exe).fileName()});
        return exe;
    };
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    // 655,360 resident bytes estimate exactly 1 MiB; one page less does not.
    proc.process(100, app(QStringLiteral("/bin/genau")), 655360 / page * page);
    proc.process(101, app(QStringLiteral("/bin/knapp")), 655360 / page * page - page);
    proc.process(102, app(QStringLiteral("/bin/leer")), 0);
    EXPECT_EQ(TopAppsScanner::scan(entries, TopAppsSession()).size(), 655360 % page == 0 ? 1 : 0);
    for (int i = 0; i < 11; ++i)
        proc.process(200 + i, app(QStringLiteral("/bin/app%1").arg(i)), (i + 2) * MiB);
    const QList<TopAppRow> rows = TopAppsScanner::scan(entries, TopAppsSession());
    ASSERT_EQ(rows.size(), 10);
    EXPECT_EQ(rows.first().name, QStringLiteral("app10"));
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i - 1].bytes, rows[i].bytes);
}

TEST(TopApps, DesktopEntriesNameTheirProgram) {
    tw::test::FixtureTree tree;
    const QString bin = tree.folder(QStringLiteral("bin ü"));
    tree.file(QStringLiteral("bin ü/rechner"), "#!/bin/sh\n");
    QFile::setPermissions(tree.path(QStringLiteral("bin ü/rechner")), QFile::ReadOwner | QFile::ExeOwner);
    const QStringList path{bin};
    EXPECT_EQ(DesktopEntryIndex::programOf(QStringLiteral("rechner %U"), path), QFile::encodeName(bin + "/rechner"));
    EXPECT_EQ(DesktopEntryIndex::programOf(QStringLiteral("env A=1 B=2 rechner"), path), QFile::encodeName(bin + "/rechner"));
    EXPECT_EQ(DesktopEntryIndex::programOf(QStringLiteral("\"/opt/mit leer/x\" --flag"), path), QByteArray("/opt/mit leer/x"));
    EXPECT_TRUE(DesktopEntryIndex::programOf(QStringLiteral("fehlt"), path).isEmpty());
    EXPECT_TRUE(DesktopEntryIndex::programOf(QStringLiteral("rel/x"), path).isEmpty());

    tree.file(QStringLiteral("apps/org.quelvo.Rechner.desktop"),
              "[Desktop Entry]\nName=Rechner\nExec=\"" + QFile::encodeName(bin) + "/rechner\" %F\n[Desktop Action x]\nName=Nein\n");
    const DesktopEntryIndex index = DesktopEntryIndex::load({tree.path(QStringLiteral("apps"))});
    const auto owner = index.owner(QFile::encodeName(QFileInfo(bin + "/rechner").canonicalFilePath()));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->id, QStringLiteral("org.quelvo.Rechner"));
    EXPECT_EQ(owner->name, QStringLiteral("Rechner"));
    EXPECT_EQ(decodeCStringBuffer(QByteArray("ab\0cd", 5)), QStringLiteral("ab"));
    EXPECT_EQ(decodeCStringBuffer(QByteArray("a\xff")), QStringLiteral("a\uFFFD"));
}

TEST(TopApps, QuitSignalsOnlyTheProcessTheScanSaw) {
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("1000")});
    ASSERT_TRUE(child.waitForStarted());
    const int pid = int(child.processId());
    const auto exe = TopAppsScanner::processExecutablePath(pid);
    const auto start = TopAppsScanner::processStartTime(pid);
    ASSERT_TRUE(exe && start);

    TopAppRow row{QString(), QStringLiteral("sleep"), QString(), 0, pid, *exe, *start};
    TopAppRow otherStart = row;
    otherStart.representativeStartTime = *start + 1;
    EXPECT_EQ(TopAppsScanner::quit(otherStart), TopAppsScanner::QuitOutcome::refused);
    TopAppRow otherExe = row;
    otherExe.representativeExecutable = "/bin/true";
    EXPECT_EQ(TopAppsScanner::quit(otherExe), TopAppsScanner::QuitOutcome::refused);
    TopAppRow noExe = row;
    noExe.representativeExecutable.clear();
    EXPECT_EQ(TopAppsScanner::quit(noExe), TopAppsScanner::QuitOutcome::refused);
    for (int bad : {1, 0, -1}) {
        TopAppRow r = row;
        r.representativePID = bad;
        EXPECT_EQ(TopAppsScanner::quit(r), TopAppsScanner::QuitOutcome::refused);
    }
    EXPECT_EQ(child.state(), QProcess::Running);

    EXPECT_EQ(TopAppsScanner::quit(row), TopAppsScanner::QuitOutcome::signalled);
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}

}  // namespace
