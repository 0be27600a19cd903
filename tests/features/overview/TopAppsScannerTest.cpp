#include "features/overview/TopAppsScanner.h"
#include "platform/CurrentDesktop.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        qint64 tty;  // the controlling terminal's device number (0: none)
        QList<QByteArray> descriptors;  // what each open descriptor names
    };

    void process(int pid, const QString& exe, qint64 residentBytes, std::uint64_t start = 100, const Extra& extra = {}) {
        const QString dir = QStringLiteral("prozesse ä/%1").arg(pid);
        tree.folder(dir);
        tree.symlink(dir + QStringLiteral("/exe"), exe);
        const qint64 pages = residentBytes / ::sysconf(_SC_PAGESIZE);
        tree.file(dir + QStringLiteral("/statm"), QByteArray::number(pages * 3) + ' ' + QByteArray::number(pages) + " 0 0 0 0 0\n");
        QByteArray stat = QByteArray::number(pid) + " (a (b) c) S 1 1 1 " + QByteArray::number(extra.tty) +
                          " -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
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
        for (qsizetype fd = 0; fd < extra.descriptors.size(); ++fd)
            tree.symlink(dir + QStringLiteral("/fd/%1").arg(fd), QString::fromUtf8(extra.descriptors[fd]));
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

// A command line as the kernel keeps it: the arguments apart by NULs.
QByteArray arguments(std::initializer_list<const char*> words) {
    QList<QByteArray> list;
    for (const char* word : words)
        list.append(word);
    return list.join('\0');
}

platform::ClientWindow normalWindow(int pid) {
    platform::ClientWindow w{pid, {"_NET_WM_WINDOW_TYPE_NORMAL"}};
    w.takesCloseRequest = true;
    return w;
}

TEST(TopApps, ListsTheApplicationsAnEntryNamesAndNoneOfTheSession) {
    tw::test::FixtureTree home;
    tw::test::ScopedRoots roots(home.folder(QStringLiteral("heim")), home.folder(QStringLiteral("system")));
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", "/usr/share");
    auto entry = [&](const QString& where, const QByteArray& text) { home.file(where, "[Desktop Entry]\n" + text); };
    const QString sys = QStringLiteral("system/usr/share/applications/");
    entry(sys + QStringLiteral("org.gnome.TextEditor.desktop"), "Name=Texteditor\nExec=gnome-text-editor-fehlt %U\n");
    entry(sys + QStringLiteral("org.kde.kate.desktop"), "Name=Kate\nExec=/usr/bin/kate\n");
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
    // Named by the cgroup's application unit: the process a GNOME-style
    // launcher started (its pid ends the scope's name), and one the entry
    // runs in a unit of another launcher.
    proc.process(10, QStringLiteral("/usr/bin/gnome-text-editor"), 40 * MiB, 100,
                 {.cgroup = appScope + "app-gnome-org.gnome.TextEditor-10.scope"});
    proc.process(11, QStringLiteral("/usr/bin/kate"), 30 * MiB, 100, {.cgroup = appScope + "app-org.kde.kate-2f9a1c.scope"});
    // Named by the launcher's variable: the launched process; its child runs
    // another program, which inherited the variable, and is not named by it.
    proc.process(12, QStringLiteral("/opt/Zeichner/zeichner-render"), 20 * MiB, 100,
                 {.environment = "GIO_LAUNCHED_DESKTOP_FILE=" + zeichnerEntry + '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=13"});
    proc.process(13, QStringLiteral("/opt/Zeichner/zeichner"), 50 * MiB, 100,
                 {.environment = QByteArray("HOME=/x") + '\0' + "GIO_LAUNCHED_DESKTOP_FILE=" + zeichnerEntry + '\0' +
                                  "GIO_LAUNCHED_DESKTOP_FILE_PID=13"});
    // Named by Exec and by TryExec.
    proc.process(14, QStringLiteral("/opt/Feuerfuchs/feuerfuchs"), 60 * MiB);
    proc.process(15, QStringLiteral("/opt/rechner"), 10 * MiB);
    // A terminal started from the desktop; its shell and a build run in it
    // inherit its variable, and are none of the terminal's.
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
    session.windows.windows = {normalWindow(19)};
    for (int p = 100; p < sessionEnd; ++p)
        session.windows.windows.append(normalWindow(p));
    const QList<TopAppRow> rows = TopAppsScanner::scan(entries, session);
    QStringList names;
    for (const TopAppRow& row : rows)
        names << row.name;
    EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(), "Feuerfuchs ESR, Zeichner Ü, Texteditor, Kate, Rechner, fenster, Terminal");
    ASSERT_EQ(rows.size(), 7);
    // The launched process stands for the application.
    EXPECT_EQ(rows[1].bundleID, QStringLiteral("org.quelvo.Zeichner"));
    EXPECT_EQ(rows[1].representativePID, 13);
    EXPECT_EQ(rows[1].bytes, std::int64_t(50 * MiB * 1.6));
    EXPECT_EQ(rows[2].bundleID, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(rows[5].bundleID, QStringLiteral("/opt/Fenster/fenster"));
    // Neither the build run in the terminal nor its shell counts towards it.
    EXPECT_EQ(rows[6].representativePID, 16);
    EXPECT_EQ(rows[6].bytes, std::int64_t(5 * MiB * 1.6));
}

// Debian's entries as the openbox and python3.11 packages ship them: a window
// manager's and an interpreter's, both kept off the menus.
const QByteArray debianOpenboxEntry =
    "[Desktop Entry]\nType=Application\nName=Openbox\nExec=openbox\nIcon=openbox\nNoDisplay=true\n"
    "# name we put on the WM spec check window\nX-GNOME-WMName=Openbox\n# gnome-session autostart\n"
    "X-GNOME-Autostart-Phase=WindowManager\nX-GNOME-Provides=windowmanager\n# Ubuntu stuff\n"
    "X-Ubuntu-Gettext-Domain=openbox\n# back compat\nX-GNOME-Autostart-Notify=true\n"
    "Keywords=wm;windowmanager;window;manager;gnome;\n";
const QByteArray debianPythonEntry =
    "[Desktop Entry]\nName=Python (v3.11)\nComment=Python Interpreter (v3.11)\nExec=/usr/bin/python3.11\n"
    "Icon=/usr/share/pixmaps/python3.11.xpm\nTerminal=true\nType=Application\nCategories=Development;\n"
    "StartupNotify=true\nNoDisplay=true\n";

TEST(TopApps, NoPartOfADesktopSessionIsOfferedWhateverTheDesktop) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder(QStringLiteral("heim")), tree.folder(QStringLiteral("system")));
    // The programs the entries name by a bare word, on the search path.
    const QString binFolder = tree.folder(QStringLiteral("bin ü"));
    auto program = [&](const QString& name) {
        const QString path = tree.file(QStringLiteral("bin ü/") + name, "#!/bin/true\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        return QFileInfo(path).canonicalFilePath();
    };
    const QString openbox = program(QStringLiteral("openbox"));
    const QString python = program(QStringLiteral("python3.11"));
    tree.symlink(QStringLiteral("bin ü/python3"), QStringLiteral("python3.11"));
    const QString perl = program(QStringLiteral("perl"));
    const QString pcmanfm = program(QStringLiteral("pcmanfm"));
    const QString apps = QStringLiteral("system/usr/share/applications/");
    tree.file(apps + QStringLiteral("openbox.desktop"), debianOpenboxEntry);
    tree.file(apps + QStringLiteral("python3.11.desktop"), debianPythonEntry);
    // Applications written in a scripting language: only their launch names them.
    tree.file(apps + QStringLiteral("org.quelvo.Notizen.desktop"),
              "[Desktop Entry]\nType=Application\nName=Notizen\nExec=python3 /usr/share/notizen/notizen.py %F\n");
    tree.file(apps + QStringLiteral("org.quelvo.Rechenblatt.desktop"),
              "[Desktop Entry]\nType=Application\nName=Rechenblatt\nExec=env LC_ALL=C.UTF-8 perl /usr/share/rb/rb.pl\n");
    tree.file(apps + QStringLiteral("pcmanfm.desktop"),
              "[Desktop Entry]\nType=Application\nName=Dateimanager PCManFM\nExec=pcmanfm %U\n");
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS"), oldPath = qgetenv("PATH");
    qputenv("XDG_DATA_DIRS", "/usr/share");
    qputenv("PATH", QFile::encodeName(binFolder) + ":/usr/bin:/bin");
    const DesktopEntryIndex entries = DesktopEntryIndex::load(DesktopEntryIndex::standardFolders());
    qputenv("XDG_DATA_DIRS", oldDirs);
    qputenv("PATH", oldPath);

    FakeProc proc;
    const qint64 huge = 2000 * MiB;
    // The window manager, named by its entry.
    proc.process(30, openbox, 20 * MiB, 100, {.cmdline = "openbox"});
    // Python programs the interpreter's entry named: the screen reader, a
    // tray applet, a person's job.
    proc.process(31, QStringLiteral("/usr/bin/python3.11"), huge, 100,
                 {.comm = "orca", .cmdline = arguments({"/usr/bin/python3.11", "/usr/bin/orca"})});
    proc.process(32, QStringLiteral("/usr/bin/python3.11"), huge, 100, {.comm = "blueman-applet"});
    proc.process(33, QStringLiteral("/usr/bin/python3.11"), huge, 100, {.cmdline = arguments({"python3", "rechne.py"})});
    // The same interpreters as the applications' entries run: only the
    // launched ones count.
    proc.process(34, python, huge, 100, {.cmdline = arguments({"python3", "lauf.py"})});
    proc.process(35, python, 70 * MiB, 100,
                 {.environment = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.quelvo.Notizen.desktop") +
                                 '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=35"});
    proc.process(36, perl, 60 * MiB, 100,
                 {.cgroup = appScope + "app-gnome-org.quelvo.Rechenblatt-5150.scope",
                  .cmdline = arguments({"perl", "/usr/share/rb/rb.pl"})});
    proc.process(37, perl, huge);
    // The file manager drawing the desktop's icons, and one showing a folder.
    proc.process(38, pcmanfm, huge, 100, {.cmdline = arguments({"pcmanfm", "--desktop", "--profile", "LXDE"})});
    proc.process(39, pcmanfm, 50 * MiB, 100, {.cmdline = arguments({"pcmanfm", "/home/ich"})});

    platform::ClientWindows windows;
    auto window = [&](int pid, const QString& exe, qint64 bytes, QList<QByteArray> types) {
        proc.process(pid, exe, bytes);
        windows.windows.append({pid, types});
    };
    const QList<QByteArray> normal{"_NET_WM_WINDOW_TYPE_NORMAL"};
    // Windows of the desktop's own kinds.
    window(42, QStringLiteral("/opt/leiste/leiste"), huge, {"_NET_WM_WINDOW_TYPE_DOCK"});
    window(43, QStringLiteral("/opt/symbole/symbole"), huge, {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    window(44, QStringLiteral("/opt/start/start"), huge, {"_NET_WM_WINDOW_TYPE_SPLASH"});
    window(45, QStringLiteral("/opt/hinweis/hinweis"), huge, {"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
    window(46, QStringLiteral("/opt/werkzeug/werkzeug"), huge, {"_NET_WM_WINDOW_TYPE_TOOLBAR"});
    // Ordinary windows: a normal one, a dialog, and one that names no type.
    window(47, QStringLiteral("/opt/fenster/fenster"), 40 * MiB, normal);
    window(48, QStringLiteral("/opt/frage/frage"), 30 * MiB, {"_NET_WM_WINDOW_TYPE_DIALOG"});
    window(49, QStringLiteral("/opt/alt/altfenster ü"), 20 * MiB, {});
    // A window manager of no known name, showing a window of its own.
    window(50, QStringLiteral("/opt/eigen/fensterwerk"), huge, normal);
    windows.windowManagerPid = 50;
    // Window managers, panels, docks, desktop icons, input methods, settings
    // daemons and polkit agents of the common desktops, each with an ordinary
    // window (a Qt window run under the program's name looks just so).
    int pid = 100;
    for (const char* exe :
         {"/usr/bin/lxpanel", "/usr/bin/xfce4-panel", "/usr/bin/openbox", "/usr/bin/xfwm4", "/usr/bin/xfdesktop",
          "/usr/bin/xfsettingsd", "/usr/bin/plasmashell", "/usr/bin/kwin_x11", "/usr/bin/lxqt-panel",
          "/usr/bin/lxqt-session", "/usr/bin/lxsession", "/usr/bin/lxpolkit", "/usr/bin/mate-panel", "/usr/bin/marco",
          "/usr/bin/caja", "/usr/bin/cinnamon", "/usr/bin/nemo-desktop", "/usr/libexec/gsd-xsettings",
          "/usr/bin/budgie-panel", "/usr/bin/budgie-wm", "/usr/bin/io.elementary.wingpanel", "/usr/bin/gala",
          "/usr/bin/plank", "/usr/bin/i3", "/usr/bin/i3bar", "/usr/bin/sway", "/usr/bin/waybar", "/usr/bin/awesome",
          "/usr/bin/tint2", "/usr/bin/ibus-daemon", "/usr/libexec/ibus-x11", "/usr/bin/fcitx5",
          "/usr/lib/policykit-1-gnome/polkit-gnome-authentication-agent-1",
          "/usr/lib/x86_64-linux-gnu/libexec/polkit-kde-authentication-agent-1"})
        window(pid++, QString::fromLatin1(exe), huge, normal);

    const QStringList expected{QStringLiteral("Notizen"), QStringLiteral("Rechenblatt"),
                               QStringLiteral("Dateimanager PCManFM"), QStringLiteral("fenster"),
                               QStringLiteral("frage"), QStringLiteral("altfenster ü")};
    const QList<QStringList> desktops{{QStringLiteral("GNOME")},   {QStringLiteral("KDE")},
                                      {QStringLiteral("XFCE")},    {QStringLiteral("LXDE")},
                                      {QStringLiteral("Openbox")}, {},
                                      {QStringLiteral("ubuntu"), QStringLiteral("GNOME")}};
    for (const QStringList& desktop : desktops) {
        platform::CurrentDesktop::setNamesForTesting(desktop);
        TopAppsSession session = TopAppsSession::current();
        platform::CurrentDesktop::setNamesForTesting(std::nullopt);
        session.windows = windows;
        QStringList names;
        for (const TopAppRow& row : TopAppsScanner::scan(entries, session))
            names << row.name;
        EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(), expected.join(QStringLiteral(", ")).toStdString())
            << "XDG_CURRENT_DESKTOP=" << desktop.join(QLatin1Char(':')).toStdString();
    }
}

TEST(TopApps, ProgramsUnderAnInterpreterAreRowsOfTheirOwnNamedByScriptOrWindow) {
    tw::test::FixtureTree tree;
    const QString bin = tree.folder(QStringLiteral("bin ü"));
    const QString python = tree.file(QStringLiteral("bin ü/python3.11"), "#!/bin/true\n");
    QFile::setPermissions(python, QFile::ReadOwner | QFile::ExeOwner);
    DesktopEntryIndex entries;
    entries.addEntryText(QStringLiteral("org.gnome.Terminal"), "[Desktop Entry]\nName=Terminal\nExec=/usr/bin/gnome-terminal\n", {bin});
    entries.addEntryText(QStringLiteral("org.quelvo.Notizen"),
                         "[Desktop Entry]\nName=Notizen\nExec=python3 /usr/share/notizen/notizen.py %F\n", {bin});

    FakeProc proc;
    TopAppsSession session;
    session.windows.listed = true;
    std::uint32_t nextWindow = 0x400001;
    auto windowed = [&](int pid, const QString& exe, std::initializer_list<const char*> cmdline, const QString& title,
                        FakeProc::Extra extra = {}) {
        extra.cmdline = arguments(cmdline);
        proc.process(pid, exe, 50 * MiB + pid * MiB, 100, extra);
        platform::ClientWindow w;
        w.pid = pid;
        w.types = {"_NET_WM_WINDOW_TYPE_NORMAL"};
        w.id = nextWindow++;
        w.title = title;
        session.windows.windows.append(w);
    };
    const QString py = QStringLiteral("/usr/bin/python3.11");
    const QByteArray terminalEnv = "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.gnome.Terminal.desktop";
    // The screen reader and an on-screen keyboard, each with a window.
    windowed(60, py, {"/usr/bin/python3", "/usr/bin/orca"}, QStringLiteral("Screen Reader Preferences"));
    windowed(61, py, {"python3", "-u", "/usr/bin/onboard"}, QStringLiteral("Onboard"));
    // The person's programs: by path, twice; the same name elsewhere; by a
    // path relative to where it runs; a module; inline code with a title and
    // without; one started in a terminal, which is not the terminal.
    windowed(62, py, {"python3", "-u", "/opt/haushalt/budget.py"}, QStringLiteral("Budget"));
    windowed(63, py, {"python3", "/opt/haushalt/budget.py", "--neu"}, QStringLiteral("Budget 2"));
    windowed(64, py, {"python3", "/opt/anderes/budget.py"}, QStringLiteral("Anderes"));
    windowed(65, py, {"python3", "werkzeug ä.py"}, QString());
    proc.tree.symlink(QStringLiteral("prozesse ä/65/cwd"), QStringLiteral("/home/ich/projekt"));
    windowed(66, py, {"python3", "-m", "notiz.app"}, QStringLiteral("Notiz"));
    windowed(67, py, {"python3", "-c", "import tkinter; tkinter.Tk().mainloop()"}, QStringLiteral("Rechner ü"));
    windowed(68, py, {"python3", "-c", "import tkinter"}, QString());
    windowed(69, py, {"python3", "/home/ich/zeichne.py"}, QStringLiteral("Zeichnen"), {.environment = terminalEnv});
    // The entry's own program, launched by the menu; and another script in
    // that entry's unit, with no window: neither named after it nor offered.
    proc.process(70, py, 70 * MiB, 100,
                 {.environment = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.quelvo.Notizen.desktop") +
                                 '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=70",
                  .cmdline = arguments({"python3", "/usr/share/notizen/notizen.py"})});
    proc.process(71, py, 300 * MiB, 100,
                 {.cgroup = appScope + "app-gnome-org.quelvo.Notizen-5150.scope",
                  .cmdline = arguments({"python3", "/tmp/anders.py"})});
    // The screen reader started through a link of another name: the link's
    // name is all its command line and short name say.
    tree.file(QStringLiteral("lib/orca"), "#!/usr/bin/python3\n");
    tree.symlink(QStringLiteral("bin ü/vorleser"), QStringLiteral("../lib/orca"));
    const QByteArray reader = QFile::encodeName(tree.path(QStringLiteral("bin ü/vorleser")));
    windowed(72, py, {"/usr/bin/python3", reader.constData()}, QStringLiteral("Screen Reader Preferences"),
             {.comm = "vorleser"});

    QStringList names, ids;
    QHash<int, TopAppRow> byProcess;
    for (const TopAppRow& row : TopAppsScanner::scan(entries, session)) {
        names.append(row.name);
        ids.append(row.id);
        byProcess.insert(row.representativePID.value_or(0), row);
    }
    names.sort();
    EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(),
              "Notizen, Rechner ü, budget.py, budget.py, notiz.app, werkzeug ä.py, zeichne.py");
    EXPECT_EQ(ids.size(), QSet<QString>(ids.begin(), ids.end()).size()) << "one row, one program";
    for (int none : {60, 61, 68, 71, 72})
        EXPECT_FALSE(byProcess.contains(none)) << none;
    // Both windows of the program that runs twice are its row's, each with
    // its own process.
    const TopAppRow budget = byProcess.value(62);
    EXPECT_EQ(budget.name, QStringLiteral("budget.py"));
    ASSERT_EQ(budget.windows.size(), 2);
    EXPECT_EQ(budget.windows[0].pid, 62);
    EXPECT_EQ(budget.windows[1].pid, 63);
    EXPECT_EQ(budget.windows[0].id + 1, budget.windows[1].id);
    EXPECT_EQ(byProcess.value(64).name, QStringLiteral("budget.py"));
    EXPECT_TRUE(byProcess.value(65).id.endsWith(QStringLiteral("/home/ich/projekt/werkzeug ä.py")));
    EXPECT_EQ(byProcess.value(67).name, QStringLiteral("Rechner ü"));
    EXPECT_EQ(byProcess.value(69).name, QStringLiteral("zeichne.py"));
    EXPECT_EQ(byProcess.value(70).name, QStringLiteral("Notizen"));
    EXPECT_EQ(byProcess.value(70).bytes, std::int64_t(70 * MiB * 1.6));
    EXPECT_FALSE(byProcess.value(70).windowsUnknown);

    // Assistive technology by any of its names, and nothing that only begins like one.
    for (const char* name : {"orca", "onboard", "florence", "kmag", "kmousetool", "kmouth", "sd_espeak-ng",
                             "speech-dispatcher", "at-spi-bus-launcher", "at-spi2-registryd", "brltty", "eviacam",
                             "mousetrap", "wvkbd-mobintl", "svkbd-mobile-intl"})
        EXPECT_TRUE(TopAppsScanner::isAssistiveTechnology(QString::fromLatin1(name))) << name;
    for (const char* name : {"orcas", "python3.11", "mousepad", "onboarding"})
        EXPECT_FALSE(TopAppsScanner::isAssistiveTechnology(QString::fromLatin1(name))) << name;
}

TEST(TopApps, AssistiveTechnologyRunUnderAnotherNameIsKnownByItsWindowsClass) {
    // Copies of the on-screen keyboard and the screen reader under names of
    // the person's: neither their programs, scripts nor short names say what
    // they are; the class they give their windows does.
    FakeProc proc;
    TopAppsSession session;
    session.windows.listed = true;
    const QString py = QStringLiteral("/usr/bin/python3.11");
    struct Case {
        int pid;
        QByteArray script;
        QList<QByteArray> classes;
    };
    const QList<Case> cases{{80, "/home/ich/tasten ä", {"onboard", "Onboard"}},
                            {81, "/home/ich/vorleser", {"orca", "Orca"}},
                            {82, "/home/ich/lupe", {"lupe", "Kmag"}},
                            // The person's own program, whose class only begins like one.
                            {83, "/home/ich/orcas.py", {"orcas", "Orcas"}}};
    for (const Case& c : cases) {
        proc.process(c.pid, py, 60 * MiB, 100,
                     {.comm = "python3", .cmdline = arguments({"python3", c.script.constData()})});
        platform::ClientWindow w = normalWindow(c.pid);
        w.id = 0x800000u + std::uint32_t(c.pid);
        w.classes = c.classes;
        session.windows.windows.append(w);
    }
    QStringList names;
    for (const TopAppRow& row : TopAppsScanner::scan(DesktopEntryIndex(), session))
        names.append(row.name);
    EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(), "orcas.py");
}

TEST(TopApps, AProgramThatMayShowWindowsWhereNoneAreListedIsToldApartFromOneWithout) {
    FakeProc proc;
    TopAppsSession session;
    session.windows.listed = true;
    session.display = ":5";
    struct Case {
        QByteArray environment;
        bool listedWindow;
        bool unknown;  // Quit cannot act: its windows may be where the list does not reach
    };
    const Case cases[] = {
        // On the listed display, or on none: a program with no window.
        {"DISPLAY=:5", false, false},
        {"DISPLAY=:5.0", false, false},
        {"DISPLAY=unix:5", false, false},
        {"HOME=/home/ich", false, false},
        // Another display, another screen of it, or through a forwarding.
        {"DISPLAY=:6", false, true},
        {"DISPLAY=:5.1", false, true},
        {"DISPLAY=localhost:5.0", false, true},
        // A Wayland client's windows are in no X11 list.
        {QByteArray("WAYLAND_DISPLAY=wayland-0") + '\0' + "DISPLAY=:5", false, true},
        // Windows that are listed are asked, wherever else it shows more.
        {QByteArray("WAYLAND_DISPLAY=wayland-0") + '\0' + "DISPLAY=:5", true, false},
        {"DISPLAY=:6", true, false},
    };
    DesktopEntryIndex entries;
    int pid = 300;
    for (const Case& c : cases) {
        const QString exe = QStringLiteral("/opt/programm-%1/prog ä").arg(pid);
        entries.add(QFile::encodeName(exe), {QStringLiteral("org.quelvo.P%1").arg(pid), QStringLiteral("P%1").arg(pid), {}});
        proc.process(pid, exe, 20 * MiB, 100, {.environment = c.environment});
        if (c.listedWindow) {
            platform::ClientWindow w = normalWindow(pid);
            w.id = 0x600000 + pid;
            session.windows.windows.append(w);
        }
        ++pid;
    }
    QHash<int, TopAppRow> rows;
    for (const TopAppRow& row : TopAppsScanner::scan(entries, session))
        rows.insert(row.representativePID.value_or(0), row);
    pid = 300;
    for (const Case& c : cases) {
        ASSERT_TRUE(rows.contains(pid)) << c.environment.constData();
        EXPECT_EQ(rows[pid].windowsUnknown, c.unknown) << c.environment.constData() << " window " << c.listedWindow;
        const TopAppsScanner::QuitBlock block = c.unknown        ? TopAppsScanner::QuitBlock::windowsUnknown
                                                : c.listedWindow ? TopAppsScanner::QuitBlock::none
                                                                 : TopAppsScanner::QuitBlock::noWindow;
        EXPECT_EQ(TopAppsScanner::quitBlock(rows[pid]), block) << c.environment.constData();
        ++pid;
    }

    // An application whose launched process starts the one that talks to
    // the display (both programs its entry runs), and that one keeps its
    // windows out of the list (in the tray): the row's windows are unknown.
    FakeProc office;
    const QByteArray launched = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.quelvo.Buero.desktop") +
                                '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=400" + '\0' + "DISPLAY=:5";
    for (const QByteArray program : {"/opt/buero/start", "/opt/buero/buero.bin"})
        entries.add(program, {QStringLiteral("org.quelvo.Buero"), QStringLiteral("Büro"), {}});
    office.process(400, QStringLiteral("/opt/buero/start"), 20 * MiB, 100, {.environment = launched});
    office.process(401, QStringLiteral("/opt/buero/buero.bin"), 300 * MiB, 100, {.environment = launched});
    TopAppsSession tray = session;
    tray.windows.windows.clear();
    tray.windows.clients = {401};
    const QList<TopAppRow> officeRows = TopAppsScanner::scan(entries, tray);
    ASSERT_EQ(officeRows.size(), 1);
    EXPECT_EQ(officeRows[0].representativePID, 400);
    EXPECT_EQ(TopAppsScanner::quitBlock(officeRows[0]), TopAppsScanner::QuitBlock::windowsUnknown);
    tray.windows.clients.clear();
    EXPECT_EQ(TopAppsScanner::quitBlock(TopAppsScanner::scan(entries, tray).value(0)), TopAppsScanner::QuitBlock::noWindow);
}

TEST(TopApps, OnlyAProgramWithAWindowThatTakesACloseRequestCanBeQuit) {
    FakeProc proc;
    TopAppsSession session;
    session.windows.listed = true;
    const qint64 pts = (136 << 8) | 3, oldPty = (3 << 8) | 1, console = (4 << 8) | 1;
    struct Case {
        const char* what;
        qint64 tty;
        bool terminalEntry;
        int windows;  // 0 none, 1 one that takes WM_DELETE_WINDOW, -1 one that does not
        TopAppsScanner::QuitBlock block;
        QList<QByteArray> descriptors = {};
    };
    const Case cases[] = {
        {"alone, no terminal", 0, false, 0, TopAppsScanner::QuitBlock::noWindow},
        {"on a pseudo-terminal", pts, false, 0, TopAppsScanner::QuitBlock::runsInTerminal},
        {"on an old BSD pty", oldPty, false, 0, TopAppsScanner::QuitBlock::runsInTerminal},
        {"an entry with Terminal=true", 0, true, 0, TopAppsScanner::QuitBlock::runsInTerminal},
        // Text typed on a console is lost to a signal as it is in a window.
        {"on a virtual console", console, false, 0, TopAppsScanner::QuitBlock::runsInTerminal},
        // No controlling terminal, but one held open: a daemon serving a
        // client's terminal, a program that opened the console itself.
        {"holding /dev/tty open", 0, false, 0, TopAppsScanner::QuitBlock::runsInTerminal, {"/dev/null", "/dev/tty"}},
        {"holding a pty's master", 0, false, 0, TopAppsScanner::QuitBlock::runsInTerminal, {"/dev/ptmx"}},
        {"holding files and pipes only", 0, false, 0, TopAppsScanner::QuitBlock::noWindow,
         {"/dev/null", "pipe:[4711]", "socket:[4712]", "anon_inode:[eventfd]"}},
        // Started from a terminal, with a window of its own: that is asked.
        {"windowed, from a terminal", pts, false, 1, TopAppsScanner::QuitBlock::none, {"/dev/tty"}},
        {"a window without WM_DELETE_WINDOW", 0, false, -1, TopAppsScanner::QuitBlock::cannotBeAsked},
    };
    DesktopEntryIndex entries;
    int pid = 500;
    for (const Case& c : cases) {
        const QString exe = QStringLiteral("/opt/prog-%1/prog-ä").arg(pid);
        entries.addEntryText(QStringLiteral("org.quelvo.P%1").arg(pid),
                             "[Desktop Entry]\nName=P" + QByteArray::number(pid) + "\nExec=" + exe.toUtf8() +
                                 (c.terminalEntry ? "\nTerminal=true\n" : "\n"),
                             {});
        proc.process(pid, exe, 20 * MiB, 100, {.tty = c.tty, .descriptors = c.descriptors});
        if (c.windows != 0) {
            platform::ClientWindow w = normalWindow(pid);
            w.id = 0x700000 + pid;
            w.takesCloseRequest = c.windows > 0;
            session.windows.windows.append(w);
        }
        ++pid;
    }
    QHash<int, TopAppRow> rows;
    for (const TopAppRow& row : TopAppsScanner::scan(entries, session))
        rows.insert(row.representativePID.value_or(0), row);
    pid = 500;
    for (const Case& c : cases) {
        ASSERT_TRUE(rows.contains(pid)) << c.what;
        EXPECT_EQ(TopAppsScanner::quitBlock(rows[pid]), c.block) << c.what;
        if (c.block != TopAppsScanner::QuitBlock::none)
            EXPECT_EQ(TopAppsScanner::quit(rows[pid], nullptr), TopAppsScanner::QuitOutcome::refused) << c.what;
        ++pid;
    }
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

TEST(TopApps, AnApplicationIsNamedByItsOwnEntryNotItsSettingsLauncher) {
    tw::test::FixtureTree tree;
    const QString bin = tree.folder(QStringLiteral("bin ü"));
    auto program = [&](const QString& name) {
        const QString path = tree.file(QStringLiteral("bin ü/") + name, "#!/bin/true\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        return QFile::encodeName(QFileInfo(path).canonicalFilePath());
    };
    const QByteArray mousepad = program(QStringLiteral("mousepad"));
    // Debian 12's two entries of the editor, as its package ships them: the
    // settings launcher sorts first and runs the same program.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
    const DesktopEntryIndex debian = DesktopEntryIndex::load({QStringLiteral(TW_OVERVIEW_DATA)});
    qputenv("PATH", oldPath);
    const auto owner = debian.owner(mousepad);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->id, QStringLiteral("org.xfce.mousepad"));
    EXPECT_EQ(owner->name, QStringLiteral("Mousepad"));
    // Started first through the settings launcher, by the menu's launcher or
    // in its application unit, the editor is still the editor: every window
    // it opens later is that process's.
    const QList<FakeProc::Extra> startedAsSettings{
        {.environment = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.xfce.mousepad-settings.desktop") +
                        '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=80"},
        {.cgroup = appScope + "app-gnome-org.xfce.mousepad\\x2dsettings-4711.scope"},
    };
    for (const FakeProc::Extra& extra : startedAsSettings) {
        FakeProc proc;
        proc.process(80, QFile::decodeName(mousepad), 90 * MiB, 100, extra);
        const QList<TopAppRow> rows = TopAppsScanner::scan(debian, TopAppsSession());
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].name, QStringLiteral("Mousepad")) << extra.cgroup.constData();
        EXPECT_EQ(rows[0].representativePID, 80);
    }

    // The person hid the editor from the menu: the menu editor wrote a copy
    // of its entry, kept off the menus, among the person's own. The
    // settings launcher is still not its name.
    for (const QByteArray& offMenu : {QByteArray("NoDisplay=true\n"), QByteArray("Hidden=true\n")}) {
        QFile own(QStringLiteral(TW_OVERVIEW_DATA "/org.xfce.mousepad.desktop"));
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        QByteArray copy = own.readAll();
        copy.insert(copy.indexOf("[Desktop Entry]\n") + 16, offMenu);
        const QString personal = tree.file(QStringLiteral("heim/applications/org.xfce.mousepad.desktop"), copy);
        qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
        const DesktopEntryIndex hidden =
            DesktopEntryIndex::load({QFileInfo(personal).absolutePath(), QStringLiteral(TW_OVERVIEW_DATA)});
        qputenv("PATH", oldPath);
        const auto named = hidden.owner(mousepad);
        ASSERT_TRUE(named) << offMenu.constData();
        EXPECT_EQ(named->name.toStdString(), "Mousepad") << offMenu.constData();
        // Off the menus, it makes no program an application on its own.
        EXPECT_FALSE(hidden.entry(QStringLiteral("org.xfce.mousepad"))) << offMenu.constData();
    }

    // Entries that all run one program, loaded in this order: which names it.
    const QByteArray suite = program(QStringLiteral("suite"));
    struct Entry {
        const char* id;
        QByteArray lines;
    };
    struct Case {
        QList<Entry> entries;
        QList<QByteArray> windowClasses;
        const char* owner;
    };
    const QList<Case> cases{
        // The id names the program, whatever its prefix.
        {{{"a-suite-tools", "Exec=suite --tools"}, {"org.quelvo.suite", "Exec=suite --new %U"}}, {}, "org.quelvo.suite"},
        {{{"a-tools", "Exec=suite --tools"}, {"suite", "Exec=suite --neu"}}, {}, "suite"},
        // So does its StartupWMClass, the program's or a window's.
        {{{"a", "Exec=suite"}, {"b", "Exec=suite --x\nStartupWMClass=Suite"}}, {}, "b"},
        {{{"a", "Exec=suite\nStartupWMClass=suite-calc"}, {"b", "Exec=suite --writer\nStartupWMClass=suite-writer"}},
         {"suite-writer"}, "b"},
        // Else the one that runs the program with no arguments of its own.
        {{{"a", "Exec=suite --preferences"}, {"b", "Exec=suite %F"}, {"c", "Exec=suite"}}, {}, "b"},
        // Else the first.
        {{{"a", "Exec=suite --eins"}, {"b", "Exec=suite --zwei"}}, {}, "a"},
        {{{"a", "Exec=suite %u"}, {"b", "Exec=suite %F"}}, {}, "a"},
    };
    for (const Case& c : cases) {
        DesktopEntryIndex index;
        QByteArray ids;
        for (const Entry& e : c.entries) {
            index.addEntryText(QString::fromLatin1(e.id), "[Desktop Entry]\nName=N\n" + e.lines + '\n', {bin});
            ids += QByteArray(e.id) + ' ';
        }
        const auto found = index.owner(suite, c.windowClasses);
        ASSERT_TRUE(found) << ids.constData();
        EXPECT_EQ(found->id.toStdString(), c.owner) << ids.constData();
    }
}

TEST(TopApps, EntriesOffTheMenusOrRunningAnInterpreterNameNoProgram) {
    tw::test::FixtureTree tree;
    const QString bin = tree.folder(QStringLiteral("bin ü"));
    auto program = [&](const QString& name) {
        const QString path = tree.file(QStringLiteral("bin ü/") + name, "#!/bin/true\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        return QFile::encodeName(QFileInfo(path).canonicalFilePath());
    };
    for (const char* name : {"perl5.36", "bash", "sh", "node", "java", "guile-3.0", "pythonista"})
        program(QString::fromLatin1(name));
    const QByteArray python = program(QStringLiteral("python3.11"));
    tree.symlink(QStringLiteral("bin ü/python3"), QStringLiteral("python3.11"));
    tree.symlink(QStringLiteral("bin ü/perl"), QStringLiteral("perl5.36"));
    const QByteArray rechner = program(QStringLiteral("rechner"));
    const QByteArray in = QFile::encodeName(bin) + "/";
    struct Case {
        QByteArray lines;
        QByteArray program;  // the program the entry must (or must not) own
        bool named;          // the entry answers to its id
        bool owns;
    };
    const Case cases[] = {
        {"Exec=python3 /usr/share/notizen/notizen.py %F", python, true, false},
        {"Exec=/usr/bin/env python3 x.py", python, true, false},
        {"Exec=env GDK_BACKEND=x11 perl x.pl", program(QStringLiteral("perl5.36")), true, false},
        {"Exec=sh -c \"rechner --neu\"", program(QStringLiteral("sh")), true, false},
        {"Exec=bash x", program(QStringLiteral("bash")), true, false},
        {"Exec=node x.js", program(QStringLiteral("node")), true, false},
        {"Exec=java -jar x.jar", program(QStringLiteral("java")), true, false},
        {"Exec=guile-3.0 x.scm", program(QStringLiteral("guile-3.0")), true, false},
        {"Exec=\"" + in + "python3.11\"", python, true, false},
        // A program whose name only begins like an interpreter's.
        {"Exec=pythonista", program(QStringLiteral("pythonista")), true, true},
        {"Exec=rechner\nTryExec=python3", python, true, false},
        {"Exec=rechner\nTryExec=python3", rechner, true, true},
        {"Exec=rechner\nNoDisplay=true", rechner, false, false},
        {"NoDisplay=true\nExec=rechner", rechner, false, false},
        {"Exec=rechner\nHidden=true", rechner, false, false},
        {"Exec=rechner\nNoDisplay=false", rechner, true, true},
    };
    for (const Case& c : cases) {
        DesktopEntryIndex index;
        index.addEntryText(QStringLiteral("fall"), "[Desktop Entry]\nName=Fall\n" + c.lines + '\n', {bin});
        EXPECT_EQ(index.entry(QStringLiteral("fall")).has_value(), c.named) << c.lines.constData();
        EXPECT_EQ(index.owner(c.program).has_value(), c.owns) << c.lines.constData() << " / " << c.program.constData();
    }
}

TEST(TopApps, AProgramWhoseFileAnUpgradeReplacedIsJudgedAsTheProgramItIs) {
    // The kernel marks the executable link of a program whose file was
    // replaced while it ran: after an upgrade that is most of the session.
    const DesktopEntryIndex entries = entriesFor({{"/usr/bin/mousepad", {"org.xfce.mousepad", "Mousepad", {}}}});
    FakeProc proc;
    TopAppsSession session;
    session.windows.listed = true;
    std::uint32_t nextWindow = 0x600001;
    auto windowed = [&](int pid, const QString& exe, const FakeProc::Extra& extra) {
        proc.process(pid, exe, 40 * MiB + pid * MiB, 100, extra);
        platform::ClientWindow w = normalWindow(pid);
        w.id = nextWindow++;
        w.title = QStringLiteral("Fenster %1").arg(pid);
        session.windows.windows.append(w);
    };
    windowed(40, QStringLiteral("/usr/bin/mousepad (deleted)"), {.comm = "mousepad"});
    // Two Tk programs under perl: each its own row, never one with both.
    windowed(41, QStringLiteral("/usr/bin/perl (deleted)"), {.comm = "perl", .cmdline = arguments({"perl", "/opt/kasse/kasse.pl"})});
    windowed(42, QStringLiteral("/usr/bin/perl (deleted)"), {.comm = "perl", .cmdline = arguments({"perl", "/opt/lager/lager.pl"})});
    // An on-screen keyboard and a power manager whose short names the
    // kernel cut to fifteen letters: only their executables say what they are.
    windowed(43, QStringLiteral("/usr/bin/matchbox-keyboard (deleted)"), {.comm = "matchbox-keyboa"});
    windowed(44, QStringLiteral("/usr/bin/xfce4-power-manager (deleted)"), {.comm = "xfce4-power-man"});

    QStringList names;
    QHash<int, TopAppRow> byProcess;
    for (const TopAppRow& row : TopAppsScanner::scan(entries, session)) {
        names.append(row.name);
        byProcess.insert(row.representativePID.value_or(0), row);
    }
    names.sort();
    EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(), "Mousepad, kasse.pl, lager.pl");
    EXPECT_EQ(byProcess.value(41).windows.size(), 1);
    // Quit still checks the process against the link as the kernel shows it.
    EXPECT_EQ(byProcess.value(40).representativeExecutable, QByteArray("/usr/bin/mousepad (deleted)"));
}

TEST(TopApps, AProgramStartedFromAnotherApplicationIsItsOwnApplicationWhereItHasAnEntry) {
    const DesktopEntryIndex entries = entriesFor({{"/usr/bin/xterm", {"debian-xterm", "XTerm", {}}},
                                                  {"/usr/bin/mousepad", {"org.xfce.mousepad", "Mousepad", {}}},
                                                  {"/usr/bin/thunderbird", {"thunderbird", "Thunderbird", {}}},
                                                  {"/usr/lib/firefox-esr/firefox-esr", {"firefox-esr", "Firefox ESR", {}}}});
    // The menu's launcher wrote its entry into the terminal's environment,
    // and every program started in the terminal inherits it; a session with
    // application units puts them in the terminal's unit.
    const QByteArray xtermLaunched = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/debian-xterm.desktop") +
                                     '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=50";
    const QByteArray mailLaunched = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/thunderbird.desktop") +
                                    '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=53";
    const QByteArray xtermUnit = appScope + "app-gnome-debian\\x2dxterm-4711.scope";
    const QList<FakeProc::Extra> inherited{{.environment = xtermLaunched}, {.cgroup = xtermUnit}};
    for (const FakeProc::Extra& how : inherited) {
        FakeProc proc;
        TopAppsSession session;
        session.windows.listed = true;
        std::uint32_t nextWindow = 0x700001;
        auto windowed = [&](int pid, const QString& exe, qint64 bytes, const FakeProc::Extra& extra) {
            proc.process(pid, exe, bytes, 100, extra);
            platform::ClientWindow w = normalWindow(pid);
            w.id = nextWindow++;
            session.windows.windows.append(w);
        };
        windowed(50, QStringLiteral("/usr/bin/xterm"), 10 * MiB, how);
        // A tool run in the terminal is none of the terminal's.
        proc.process(51, QStringLiteral("/usr/bin/make"), 20 * MiB, 100, how);
        windowed(52, QStringLiteral("/usr/bin/mousepad"), 90 * MiB, how);
        // The mail program opens a link: the browser it starts is the browser.
        windowed(53, QStringLiteral("/usr/bin/thunderbird"), 200 * MiB, {.environment = mailLaunched});
        windowed(54, QStringLiteral("/usr/lib/firefox-esr/firefox-esr"), 300 * MiB, {.environment = mailLaunched});

        QHash<QString, TopAppRow> byName;
        for (const TopAppRow& row : TopAppsScanner::scan(entries, session))
            byName.insert(row.name, row);
        const QStringList names = byName.keys();
        EXPECT_EQ(byName.size(), 4) << names.join(QStringLiteral(", ")).toStdString();
        const TopAppRow editor = byName.value(QStringLiteral("Mousepad"));
        EXPECT_EQ(editor.representativePID, 52) << how.cgroup.constData();
        ASSERT_EQ(editor.windows.size(), 1);
        EXPECT_EQ(editor.windows[0].pid, 52);
        const TopAppRow terminal = byName.value(QStringLiteral("XTerm"));
        EXPECT_EQ(terminal.bytes, std::int64_t(10 * MiB * 1.6)) << how.cgroup.constData();
        ASSERT_EQ(terminal.windows.size(), 1);
        EXPECT_EQ(terminal.windows[0].pid, 50);
        EXPECT_EQ(byName.value(QStringLiteral("Firefox ESR")).representativePID, 54);
        EXPECT_EQ(byName.value(QStringLiteral("Thunderbird")).windows.size(), 1);
    }
}

TEST(TopApps, AProgramThatDrawsTheDesktopOrADockIsNeverOfferedWhateverItsEntry) {
    // A file manager whose entry names it, run twice: once drawing the
    // desktop's icons (by an option no list knows), once showing a folder;
    // and a launcher bar with an entry of its own.
    const DesktopEntryIndex entries =
        entriesFor({{"/opt/raum/raumfm", {"org.quelvo.RaumFM", "Raum FM", {}}},
                    {"/opt/leiste/leiste", {"org.quelvo.Leiste", "Leiste", {}}}});
    FakeProc proc;
    TopAppsSession session;
    session.windows.listed = true;
    auto window = [&](int pid, std::uint32_t id, QList<QByteArray> types) {
        platform::ClientWindow w{pid, std::move(types)};
        w.id = id;
        session.windows.windows.append(w);
    };
    proc.process(60, QStringLiteral("/opt/raum/raumfm"), 200 * MiB, 100, {.cmdline = arguments({"raumfm", "--bureau"})});
    window(60, 0x500001, {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    // The same process may show a folder window too: it still draws the desktop.
    window(60, 0x500002, {"_NET_WM_WINDOW_TYPE_NORMAL"});
    proc.process(61, QStringLiteral("/opt/raum/raumfm"), 50 * MiB, 100, {.cmdline = arguments({"raumfm", "/home/ich"})});
    window(61, 0x500003, {"_NET_WM_WINDOW_TYPE_NORMAL"});
    proc.process(62, QStringLiteral("/opt/leiste/leiste"), 80 * MiB);
    window(62, 0x500004, {"_NET_WM_WINDOW_TYPE_DOCK"});
    window(62, 0x500005, {"_NET_WM_WINDOW_TYPE_DIALOG"});

    const QList<TopAppRow> rows = TopAppsScanner::scan(entries, session);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, QStringLiteral("Raum FM"));
    EXPECT_EQ(rows[0].representativePID, 61);
    EXPECT_EQ(rows[0].bytes, std::int64_t(50 * MiB * 1.6));
    ASSERT_EQ(rows[0].windows.size(), 1);
    EXPECT_EQ(rows[0].windows[0].id, 0x500003u);
}

TEST(TopApps, ThePackagingToolThatStartsSandboxedApplicationsIsNoneOfThem) {
    // Entries as the sandbox's packaging tool exports them: each runs the
    // tool, which hands over to the sandbox; the application runs in a unit
    // of its own.
    DesktopEntryIndex entries;
    entries.addEntryText(QStringLiteral("org.mozilla.firefox"),
                         "[Desktop Entry]\nName=Firefox\nExec=/usr/bin/flatpak run --branch=stable --arch=x86_64 "
                         "--command=firefox --file-forwarding org.mozilla.firefox @@u %u @@\nType=Application\n"
                         "X-Flatpak=org.mozilla.firefox\n",
                         {});
    entries.addEntryText(QStringLiteral("org.gimp.GIMP"),
                         "[Desktop Entry]\nName=GNU Image Manipulation Program\nExec=/usr/bin/flatpak run "
                         "--branch=stable --arch=x86_64 --command=gimp-2.10 --file-forwarding org.gimp.GIMP @@ %U @@\n"
                         "Type=Application\nX-Flatpak=org.gimp.GIMP\n",
                         {});
    FakeProc proc;
    // An update run in a terminal, and the browser in its sandbox.
    proc.process(90, QStringLiteral("/usr/bin/flatpak"), 80 * MiB, 100,
                 {.cmdline = arguments({"flatpak", "update", "-y"})});
    proc.process(91, QStringLiteral("/app/lib/firefox/firefox"), 400 * MiB, 100,
                 {.cgroup = appScope + "app-flatpak-org.mozilla.firefox-2741.scope"});
    const QList<TopAppRow> rows = TopAppsScanner::scan(entries, TopAppsSession());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, QStringLiteral("Firefox"));
    EXPECT_EQ(rows[0].representativePID, 91);
}

// A real process in a session of its own, standing for a job in the fake
// table under its own pid: what a Quit would signal is this very process.
struct Sleeper {
    QProcess process;
    Sleeper() {
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("1000")});
        process.waitForStarted();
    }
    ~Sleeper() {
        process.kill();
        process.waitForFinished(60000);
    }
    int pid() const { return int(process.processId()); }
};

// Jobs started from a terminal carry its launcher's variables and sit in its
// application unit; they are none of the terminal's: not a `setsid nohup`
// backup left in a GNOME-style scope after its terminal closed, not a job
// that inherited the launcher's variables while the terminal runs, and not
// mosh-server. None is listed under the terminal's name, none adds to its
// row, and Quit on every row signals none of them.
TEST(TopApps, AJobStartedFromATerminalIsNeverThatTerminal) {
    const DesktopEntryIndex entries = entriesFor({{"/usr/bin/xterm", {"debian-xterm", "XTerm", {}}}});
    const QByteArray gone = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/debian-xterm.desktop") + '\0' +
                            "GIO_LAUNCHED_DESKTOP_FILE_PID=1234";
    const QByteArray goneScope = appScope + "app-gnome-debian\\x2dxterm-1234.scope";
    struct Case {
        const char* what;
        const char* exe;
        bool terminalRuns;  // the terminal that started it still shows its window
        bool inScope;
        QList<QByteArray> descriptors = {};
    };
    const Case cases[] = {
        {"a backup left by a closed terminal, in its scope", "/usr/bin/xz", false, true},
        {"a backup left by a closed terminal, by its variables", "/usr/bin/xz", false, false},
        {"a job in a running terminal, by its variables", "/usr/bin/xz", true, false},
        {"a job in a running terminal, in its scope", "/usr/bin/xz", true, true},
        {"mosh-server left by a closed terminal", "/usr/bin/mosh-server", false, true, {"/dev/null", "/dev/ptmx"}},
    };
    for (const Case& c : cases) {
        Sleeper job;
        ASSERT_GT(job.pid(), 1) << c.what;
        FakeProc proc;
        TopAppsSession session;
        session.windows.listed = true;
        QByteArray launched = gone;
        QByteArray scope = goneScope;
        if (c.terminalRuns) {
            launched.replace("PID=1234", "PID=50");
            scope.replace("-1234.scope", "-50.scope");
            proc.process(50, QStringLiteral("/usr/bin/xterm"), 10 * MiB, 100,
                         {.environment = launched, .cgroup = scope});
            platform::ClientWindow w = normalWindow(50);
            w.id = 0x900001;
            session.windows.windows.append(w);
        }
        proc.process(job.pid(), QString::fromLatin1(c.exe), 300 * MiB, 100,
                     {.environment = launched, .cgroup = c.inScope ? scope : QByteArray(), .descriptors = c.descriptors});

        const QList<TopAppRow> rows = TopAppsScanner::scan(entries, session);
        for (const TopAppRow& row : rows) {
            EXPECT_NE(row.representativePID, job.pid()) << c.what << ": listed as " << row.name.toStdString();
            EXPECT_FALSE(row.windows.isEmpty()) << c.what << ": " << row.name.toStdString() << " with no window";
            EXPECT_EQ(TopAppsScanner::quit(row, nullptr), TopAppsScanner::QuitOutcome::refused) << c.what;
        }
        if (c.terminalRuns) {
            ASSERT_EQ(rows.size(), 1) << c.what;
            EXPECT_EQ(rows[0].name, QStringLiteral("XTerm")) << c.what;
            EXPECT_EQ(rows[0].bytes, std::int64_t(10 * MiB * 1.6)) << c.what;
        } else {
            EXPECT_TRUE(rows.isEmpty()) << c.what;
        }
        EXPECT_FALSE(job.process.waitForFinished(0)) << c.what << " was signalled";
    }
}

// Quit signals no process: a program with no window to ask, the one the scan
// saw, still running that executable, is refused and keeps running, as is one
// whose windows nobody can tell and one with windows but no display to ask.
TEST(TopApps, QuitNeverSignalsAProgram) {
    Sleeper child;
    const int pid = child.pid();
    const auto exe = TopAppsScanner::processExecutablePath(pid);
    const auto start = TopAppsScanner::processStartTime(pid);
    ASSERT_TRUE(exe && start);

    const TopAppRow row{QString(), QStringLiteral("sleep"), QString(), 0, pid, *exe, *start};
    EXPECT_EQ(TopAppsScanner::quitBlock(row), TopAppsScanner::QuitBlock::noWindow);
    TopAppRow unknown = row;
    unknown.windowsUnknown = true;
    TopAppRow windowed = row;
    windowed.windows = {{0x400001, pid, *exe, *start}};
    for (const TopAppRow& r : {row, unknown})
        EXPECT_EQ(TopAppsScanner::quit(r), TopAppsScanner::QuitOutcome::refused);
    EXPECT_EQ(TopAppsScanner::quit(windowed, nullptr), TopAppsScanner::QuitOutcome::refused);
    EXPECT_FALSE(child.process.waitForFinished(0));
}

}  // namespace

// An interactive shell at its prompt runs nothing of its own; one given a
// script or a command does.
TEST(TopApps, AnInteractiveShellIsKnownByItsCommandLine) {
    struct Case {
        QList<QByteArray> arguments;
        bool interactive;
    };
    for (const Case& c : {
             Case{{"bash"}, true},
             Case{{"-bash"}, true},
             Case{{"bash", "-i"}, true},
             Case{{"bash", "--login"}, true},
             Case{{"bash", "--rcfile", "st\xc3\xa4rt.rc", "-i"}, true},
             Case{{"zsh", "-o", "vi"}, true},
             Case{{"bash", "sicherung.sh"}, false},
             Case{{"sh", "-c", "rsync -a /home /mnt"}, false},
             Case{{"bash", "-ic", "make"}, false},
             Case{{"dash", "/usr/local/bin/rsync", "ziel"}, false},
         }) {
        QByteArray shown;
        for (const QByteArray& word : c.arguments)
            shown += word + ' ';
        EXPECT_EQ(TopAppsScanner::isInteractiveShell(c.arguments), c.interactive) << shown.constData();
    }
}
