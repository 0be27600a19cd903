// The session starters of Debian 12 run for real over the fixture's
// autostart folders: gnome-session, mate-session, lxqt-session and sway (as
// shipped, and with a configuration that runs dex). Each entry leaves a file
// named after itself when it is started; what the switch shows must be what
// the starter did, before and after each switch is flipped, and an entry
// that has no switch is never written.

#include "platform/CurrentDesktop.h"
#include "platform/Roots.h"
#include "platform/SessionLoginItems.h"
#include "tests/common/LiveDisplay.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/StarterCases.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::SessionLoginItems;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Debian 12's entry of the orca package (43.1-1),
// /etc/xdg/autostart/orca-autostart.desktop, without its translations; the
// installed file itself where orca is installed.
QByteArray debianOrcaEntry() {
    if (const QByteArray installed = readAll(QStringLiteral("/etc/xdg/autostart/orca-autostart.desktop"));
        installed.contains("AutostartCondition=GSettings org.gnome.desktop.a11y.applications screen-reader-enabled"))
        return installed;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orca Screen Reader\n"
           "Exec=orca\n"
           "NoDisplay=true\n"
           "AutostartCondition=GSettings org.gnome.desktop.a11y.applications screen-reader-enabled\n"
           "X-GNOME-AutoRestart=true\n"
           "#X-GNOME-Autostart-Phase=Initialization\n"
           "OnlyShowIn=GNOME;MATE;Unity;Cinnamon;\n";
}

// The fixture of one test: a home and a system root of its own, with the
// session's desktop names and the fixture's programs ahead on the PATH
// (where the starters and this process look programs up alike). All of it
// comes back afterwards.
class Fixture {
public:
    explicit Fixture(const QStringList& desktops)
        : roots_(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system"))) {
        oldDirs_ = qgetenv("XDG_CONFIG_DIRS");
        oldPath_ = qgetenv("PATH");
        qunsetenv("XDG_CONFIG_DIRS");
        qputenv("PATH", QFile::encodeName(tree.folder(QStringLiteral("bin"))) + ':' + oldPath_);
        platform::CurrentDesktop::setNamesForTesting(desktops);
        tree.folder(QStringLiteral("home/.config/autostart"));
        tree.folder(QStringLiteral("system/etc/xdg/autostart"));
        out = tree.folder(QStringLiteral("started"));
        runtime = tree.folder(QStringLiteral("runtime"));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
    }
    ~Fixture() {
        platform::CurrentDesktop::setNamesForTesting(std::nullopt);
        SessionLoginItems::setSessionBusForTesting(QString());
        qputenv("PATH", oldPath_);
        if (!oldDirs_.isNull())
            qputenv("XDG_CONFIG_DIRS", oldDirs_);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // A program in the fixture's bin folder.
    QString program(const QString& name, const QByteArray& script) {
        const QString path = tree.file(QStringLiteral("bin/") + name, "#!/bin/sh\n" + script);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }
    // An entry that leaves "<out>/<marker>" when started.
    QByteArray touching(const QString& marker, const QByteArray& lines = {}) const {
        return "[Desktop Entry]\nType=Application\nName=" + marker.toUtf8() + "\nExec=touch \"" +
               QFile::encodeName(out) + '/' + marker.toUtf8() + "\"\n" + lines;
    }
    QString own(const QString& fileName) const { return SessionLoginItems::folder() + QLatin1Char('/') + fileName; }
    QString system(const QString& fileName) const {
        return tree.path(QStringLiteral("system/etc/xdg/autostart/") + fileName);
    }

    // The environment a starter runs in: the fixture's folders, GLib's
    // settings in a key file of the fixture's home, nothing of the session
    // this test runs in.
    QProcessEnvironment environment(const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const {
        QProcessEnvironment env = base;
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "SESSION_MANAGER",
                                 "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK", "I3SOCK", "WAYLAND_DISPLAY", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), tree.path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tree.path(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), tree.path(QStringLiteral("system/etc/xdg")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), tree.path(QStringLiteral("data")) + QStringLiteral(":/usr/local/share:/usr/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("PATH"), QString::fromLocal8Bit(qgetenv("PATH")));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return env;
    }

    // The names of the entries whose files are in `out`.
    QSet<QString> started() const {
        QSet<QString> names;
        for (const QString& name : QDir(out).entryList(QDir::Files))
            names.insert(name + QStringLiteral(".desktop"));
        return names;
    }
    // Waits until no program an entry started (touch, the stand-in
    // programs, dex) still runs.
    bool quiet() const {
        const QByteArray touch = "touch " + QFile::encodeName(out) + '/';
        return tw::test::pumpUntil([&] {
            for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                const QByteArray command = readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")).replace('\0', ' ');
                if (command.startsWith(touch) || command.contains(QFile::encodeName(tree.path(QStringLiteral("bin")))) ||
                    command.contains("/usr/bin/dex "))
                    return false;
            }
            return true;
        }, 120000);
    }
    void clearStarted() {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }

    tw::test::FixtureTree tree;
    QString out, runtime;

private:
    tw::test::ScopedRoots roots_;
    QByteArray oldDirs_, oldPath_;
};

// The entry of that file name as the switch shows it.
SessionLoginItems::Entry listed(const QString& fileName) {
    for (const SessionLoginItems::Entry& e : SessionLoginItems::entries())
        if (e.fileName == fileName)
            return e;
    ADD_FAILURE() << fileName.toStdString() << " is not listed";
    return {};
}

// A session manager that answers on org.gnome.SessionManager (gnome-session,
// mate-session): true once it says the session runs.
bool sessionRuns(const QString& busAddress) {
    static std::atomic<int> connections{0};
    const QString name = QStringLiteral("tw-starters-%1").arg(++connections);
    bool running = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
        running = tw::test::pumpUntil([&] {
            const QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
                QStringLiteral("org.gnome.SessionManager"), QStringLiteral("IsSessionRunning"));
            const QDBusReply<bool> reply = bus.call(call, QDBus::Block, 5000);
            return reply.isValid() && reply.value();
        }, 120000);
    }
    QDBusConnection::disconnectFromBus(name);
    return running;
}

// Runs a GNOME-like session manager until its session runs and what it
// started has done; `then` runs while it still runs. False where it did not
// come up, with its output.
bool runManager(Fixture& f, const QString& program, const QStringList& arguments, const QProcessEnvironment& base,
                const QString& desktop, const std::function<void(const QProcessEnvironment&)>& then = {}) {
    tw::test::PrivateBus session(f.tree.folder(QStringLiteral("bus-%1").arg(desktop)));
    // The managers ask the system bus for logind: a bus of their own stands in.
    tw::test::PrivateBus system(f.tree.folder(QStringLiteral("system-bus-%1").arg(desktop)));
    if (!session.problem().isEmpty() || !system.problem().isEmpty()) {
        ADD_FAILURE() << session.problem().toStdString() << system.problem().toStdString();
        return false;
    }
    QProcessEnvironment env = f.environment(base);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system.address());
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    QProcess manager;
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::MergedChannels);
    manager.start(program, arguments);
    const bool up = manager.waitForStarted(60000) && sessionRuns(session.address()) && f.quiet();
    if (up && then)
        then(env);
    manager.kill();
    manager.waitForFinished(60000);
    EXPECT_TRUE(up) << program.toStdString() << " did not come up: " << manager.readAll().constData();
    f.quiet();
    return up;
}

QString gnomeSession() {
    if (!QFileInfo(QStringLiteral("/usr/libexec/gnome-session-binary")).isExecutable())
        return {};
    return QStandardPaths::findExecutable(QStringLiteral("gnome-session"));
}

// Sets a GSettings key in the session's key file, as the desktop's settings
// panel or Super+Alt+S do.
void setSetting(const QProcessEnvironment& env, const QStringList& schemaKeyValue) {
    QProcess gsettings;
    gsettings.setProcessEnvironment(env);
    gsettings.setProcessChannelMode(QProcess::MergedChannels);
    gsettings.start(QStringLiteral("gsettings"), QStringList{QStringLiteral("set")} + schemaKeyValue);
    ASSERT_TRUE(gsettings.waitForFinished(60000));
    ASSERT_EQ(gsettings.exitCode(), 0) << gsettings.readAll().constData();
}

// What Debian's orca entry is under a session whose starter honours its
// condition, and that nothing writes it: no switch, its condition said,
// never started at login by itself.
void expectTheScreenReaderLeftAlone(Fixture& f, const QString& orca) {
    const SessionLoginItems::Entry e = listed(QStringLiteral("orca-autostart.desktop"));
    EXPECT_FALSE(e.switchable());
    EXPECT_FALSE(e.startsAtLogin());
    EXPECT_EQ(e.startsOn, QStringLiteral("Starts when the Screen Reader setting is on"));
    EXPECT_TRUE(e.notStarting.isEmpty()) << e.notStarting.toStdString();
    EXPECT_FALSE(SessionLoginItems::remove(orca));
    EXPECT_FALSE(SessionLoginItems::insert(orca));
    EXPECT_FALSE(QFile::exists(f.own(QStringLiteral("orca-autostart.desktop"))));
    EXPECT_EQ(readAll(orca), debianOrcaEntry());
}

// Lays Debian's orca entry and a plain one, with a stand-in orca that leaves
// its file; runs the session, turns the Screen Reader setting on while it
// runs, and waits for the screen reader to start.
void expectTheSettingStartsTheScreenReader(Fixture& f, const QString& manager, const QStringList& arguments,
                                           const QProcessEnvironment& base, const QString& desktop) {
    const QString orca = f.tree.file(QStringLiteral("system/etc/xdg/autostart/orca-autostart.desktop"), debianOrcaEntry());
    f.program(QStringLiteral("orca"), "touch \"" + QFile::encodeName(f.out) + "/orca-autostart\"\n");
    f.tree.file(QStringLiteral("home/.config/autostart/plain.desktop"), f.touching(QStringLiteral("plain")));
    expectTheScreenReaderLeftAlone(f, orca);
    EXPECT_TRUE(listed(QStringLiteral("plain.desktop")).startsAtLogin());

    bool startedOnTheSetting = false;
    runManager(f, manager, arguments, base, desktop, [&](const QProcessEnvironment& env) {
        // The session may run before the programs it started have begun:
        // the plain entry's start says its login's starts have come.
        EXPECT_TRUE(tw::test::pumpUntil([&] { return f.started().contains(QStringLiteral("plain.desktop")); }, 60000));
        f.quiet();
        EXPECT_EQ(f.started(), QSet<QString>{QStringLiteral("plain.desktop")}) << "at login, with the setting off";
        setSetting(env, {QStringLiteral("org.gnome.desktop.a11y.applications"), QStringLiteral("screen-reader-enabled"),
                         QStringLiteral("true")});
        startedOnTheSetting = tw::test::pumpUntil(
            [&] { return f.started().contains(QStringLiteral("orca-autostart.desktop")); }, 60000);
    });
    EXPECT_TRUE(startedOnTheSetting) << "turning the Screen Reader setting on started nothing";
    expectTheScreenReaderLeftAlone(f, orca);
}

}  // namespace

// Debian's orca entry under gnome-session --builtin: "Starts when the Screen
// Reader setting is on", no switch, nothing written; turning the setting on
// while the session runs still starts the screen reader.
TEST(SessionStarters, UnderGnomeSessionTheScreenReaderStartsOnItsSettingAndHasNoSwitch) {
    const QString manager = gnomeSession();
    if (manager.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
        GTEST_SKIP() << "needs gnome-session-bin and gsettings";
    Fixture f({QStringLiteral("GNOME")});
    f.tree.file(QStringLiteral("data/gnome-session/sessions/tw-test.session"), "[GNOME Session]\nName=Test\nRequiredComponents=\n");
    expectTheSettingStartsTheScreenReader(f, manager, {QStringLiteral("--builtin"), QStringLiteral("--session=tw-test")},
                                          QProcessEnvironment::systemEnvironment(), QStringLiteral("GNOME"));
}

namespace {

// mate-session needs a display, and its required components (a window
// manager, a panel, a file manager) are none here.
bool prepareMate(Fixture& f, tw::test::LiveDisplay& x) {
    if (!x.start()) {
        ADD_FAILURE() << x.error.constData();
        return false;
    }
    f.tree.file(QStringLiteral("home/.config/glib-2.0/settings/keyfile"),
                "[org/mate/desktop/session]\nrequired-components-list=@as []\n");
    return true;
}

}  // namespace

// The same under mate-session, which reads the condition as gnome-session
// does.
TEST(SessionStarters, UnderMateSessionTheScreenReaderStartsOnItsSettingAndHasNoSwitch) {
    const QString manager = QStandardPaths::findExecutable(QStringLiteral("mate-session"));
    if (manager.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty() ||
        !tw::test::LiveDisplay::missingPrograms().isEmpty())
        GTEST_SKIP() << "needs mate-session-manager, gsettings and Xvfb";
    Fixture f({QStringLiteral("MATE")});
    tw::test::LiveDisplay x;
    ASSERT_TRUE(prepareMate(f, x));
    expectTheSettingStartsTheScreenReader(f, manager, {}, x.environment(), QStringLiteral("MATE"));
}

namespace {

// Lays every line of the table as an entry of its own, "case-N.desktop",
// that leaves "case-N" when started. Programs the table names as there or
// absent are the fixture's.
void layTable(Fixture& f) {
    const QString present = f.program(QStringLiteral("present"), "exit 0\n");
    for (qsizetype i = 0; i < qsizetype(std::size(kStarterCases)); ++i) {
        const QByteArray name = "case-" + QByteArray::number(i);
        QByteArray text = starterCaseEntry(kStarterCases[i], name);
        text.replace("Name=Dienst\n", "Name=" + name + '\n');
        text.replace("Exec=true", "Exec=touch \"" + QFile::encodeName(f.out) + '/' + name + '"');
        text.replace("/usr/bin/present", QFile::encodeName(present));
        text.replace("/usr/bin/absent", QFile::encodeName(f.tree.path(QStringLiteral("bin/absent"))));
        f.tree.file(QStringLiteral("home/.config/autostart/") + QString::fromLatin1(name) + QStringLiteral(".desktop"), text);
    }
}

// What the starter started is what each switch shows: an entry that starts
// at login was started, one that starts on a condition was started where
// the condition holds (every one of the table's does), no other was. The
// column says the same.
void expectTableStarted(const QSet<QString>& started, qsizetype column, bool flipped) {
    for (qsizetype i = 0; i < qsizetype(std::size(kStarterCases)); ++i) {
        const QString fileName = QStringLiteral("case-%1.desktop").arg(i);
        SCOPED_TRACE(kStarterCases[i].lines);
        const SessionLoginItems::Entry e = listed(fileName);
        const bool onItsCondition = e.switchedOn && !e.startsOn.isEmpty() && e.notStarting.isEmpty();
        EXPECT_EQ(e.startsAtLogin() || onItsCondition, started.contains(fileName)) << e.notStarting.toStdString();
        if (!flipped) {
            const char expected = kStarterCases[i].outcomes[column];
            EXPECT_EQ(started.contains(fileName), expected == 'S' || expected == 'c');
        }
    }
}

// Flips the switch of every entry of the table; one without a switch is
// never written.
void flipTable(Fixture& f) {
    for (const SessionLoginItems::Entry& e : SessionLoginItems::entries()) {
        if (!e.fileName.startsWith(QStringLiteral("case-")))
            continue;
        SCOPED_TRACE(e.fileName.toStdString());
        if (e.switchable()) {
            EXPECT_TRUE(e.switchedOn ? SessionLoginItems::remove(e.path) : SessionLoginItems::insert(e.path));
            continue;
        }
        const QByteArray before = readAll(e.path);
        EXPECT_FALSE(SessionLoginItems::insert(e.path));
        EXPECT_FALSE(SessionLoginItems::remove(e.path));
        EXPECT_EQ(readAll(e.path), before);
    }
    f.clearStarted();
}

}  // namespace

// mate-session reads Hidden as GLib does and never X-GNOME-Autostart-enabled;
// it knows GSettings, if-exists and unless-exists as start conditions, and
// starts an entry with any other kind never.
TEST(SessionStarters, MateSessionStartsWhatTheSwitchShows) {
    const QString manager = QStandardPaths::findExecutable(QStringLiteral("mate-session"));
    if (manager.isEmpty() || !tw::test::LiveDisplay::missingPrograms().isEmpty())
        GTEST_SKIP() << "needs mate-session-manager and Xvfb";
    Fixture f({QStringLiteral("MATE")});
    tw::test::LiveDisplay x;
    ASSERT_TRUE(prepareMate(f, x));
    layTable(f);
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "after a flip" : "before a flip");
        ASSERT_TRUE(runManager(f, manager, {}, x.environment(), QStringLiteral("MATE")));
        expectTableStarted(f.started(), kMateColumn, flipped);
        if (!flipped)
            flipTable(f);
    }
}

// The same for gnome-session, the table's GNOME column.
TEST(SessionStarters, GnomeSessionStartsWhatTheSwitchShows) {
    const QString manager = gnomeSession();
    if (manager.isEmpty())
        GTEST_SKIP() << "needs gnome-session-bin";
    Fixture f({QStringLiteral("GNOME")});
    f.tree.file(QStringLiteral("data/gnome-session/sessions/tw-test.session"), "[GNOME Session]\nName=Test\nRequiredComponents=\n");
    layTable(f);
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "after a flip" : "before a flip");
        ASSERT_TRUE(runManager(f, manager, {QStringLiteral("--builtin"), QStringLiteral("--session=tw-test")},
                               QProcessEnvironment::systemEnvironment(), QStringLiteral("GNOME")));
        expectTableStarted(f.started(), kGnomeColumn, flipped);
        if (!flipped)
            flipTable(f);
    }
}

namespace {

// What gnome-session decided for each entry, from its own debug lines:
// "app-id:<file>\tis-disabled:<0|1>\tis-conditionally-disabled:<0|1>".
QHash<QString, bool> gnomeDecisions(const QByteArray& log) {
    QHash<QString, bool> starts;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype at = line.indexOf("app-id:");
        if (at < 0 || !line.contains("is-disabled:"))
            continue;
        const QList<QByteArray> fields = line.mid(at + 7).split('\t');
        starts.insert(QString::fromUtf8(fields.value(0)),
                      line.contains("is-disabled:0") && line.contains("is-conditionally-disabled:0"));
    }
    return starts;
}

}  // namespace

// In GNOME's systemd mode, gnome-session leaves an entry marked
// X-GNOME-HiddenUnderSystemd to a systemd unit of its own (gnome-settings-
// daemon's): no switch can act on it there. The real gnome-session-binary
// runs in that mode (--systemd-service); with no systemd here it never
// reaches the running phase, so its own debug lines say what it would start.
// The switch learns the mode from the session manager on the bus. Under
// --builtin the same entries are started, and their switches act.
TEST(SessionStarters, InGnomesSystemdModeEntriesLeftToTheirUnitsHaveNoSwitch) {
    const QString manager = gnomeSession();
    if (manager.isEmpty())
        GTEST_SKIP() << "needs gnome-session-bin";
    Fixture f({QStringLiteral("GNOME")});
    f.tree.file(QStringLiteral("data/gnome-session/sessions/tw-test.session"), "[GNOME Session]\nName=Test\nRequiredComponents=\n");
    f.tree.file(QStringLiteral("system/etc/xdg/autostart/unit.desktop"),
                f.touching(QStringLiteral("unit"), "X-GNOME-HiddenUnderSystemd=true\n"));
    // "True" is no GLib boolean: that entry is gnome-session's own.
    f.tree.file(QStringLiteral("system/etc/xdg/autostart/not-a-boolean.desktop"),
                f.touching(QStringLiteral("not-a-boolean"), "X-GNOME-HiddenUnderSystemd=True\n"));
    f.tree.file(QStringLiteral("home/.config/autostart/plain.desktop"), f.touching(QStringLiteral("plain")));

    tw::test::PrivateBus session(f.tree.folder(QStringLiteral("bus")));
    tw::test::PrivateBus system(f.tree.folder(QStringLiteral("system-bus")));
    ASSERT_TRUE(session.problem().isEmpty() && system.problem().isEmpty());
    QProcessEnvironment env = f.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system.address());
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    QProcess binary;
    binary.setProcessEnvironment(env);
    binary.setProcessChannelMode(QProcess::MergedChannels);
    binary.start(QStringLiteral("/usr/libexec/gnome-session-binary"),
                 {QStringLiteral("--systemd-service"), QStringLiteral("--session=tw-test"), QStringLiteral("--debug")});
    QByteArray log;
    const bool decided = tw::test::pumpUntil([&] {
        binary.waitForReadyRead(100);
        log += binary.readAll();
        return gnomeDecisions(log).size() == 3;
    }, 120000);
    ASSERT_TRUE(decided) << log.constData();
    const QHash<QString, bool> starts = gnomeDecisions(log);
    EXPECT_FALSE(starts.value(QStringLiteral("unit.desktop"))) << "left to its unit";
    EXPECT_TRUE(starts.value(QStringLiteral("not-a-boolean.desktop")));
    EXPECT_TRUE(starts.value(QStringLiteral("plain.desktop")));

    SessionLoginItems::setSessionBusForTesting(session.address());
    const SessionLoginItems::Entry unit = listed(QStringLiteral("unit.desktop"));
    EXPECT_FALSE(unit.switchable());
    EXPECT_EQ(unit.startsOn, QStringLiteral("Started by a systemd service of its own in this GNOME session, not by this entry"));
    EXPECT_FALSE(SessionLoginItems::remove(f.system(QStringLiteral("unit.desktop"))));
    EXPECT_FALSE(QFile::exists(f.own(QStringLiteral("unit.desktop"))));
    for (const char* name : {"not-a-boolean.desktop", "plain.desktop"}) {
        const SessionLoginItems::Entry e = listed(QString::fromLatin1(name));
        EXPECT_TRUE(e.switchable()) << name;
        EXPECT_EQ(e.startsAtLogin(), starts.value(QString::fromLatin1(name))) << name;
    }
    binary.kill();
    binary.waitForFinished(60000);

    // --builtin starts the unit's entry itself: there its switch acts.
    ASSERT_TRUE(runManager(f, manager, {QStringLiteral("--builtin"), QStringLiteral("--session=tw-test")},
                           QProcessEnvironment::systemEnvironment(), QStringLiteral("GNOME"), [&](const QProcessEnvironment& env) {
                               SessionLoginItems::setSessionBusForTesting(env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
                               const SessionLoginItems::Entry e = listed(QStringLiteral("unit.desktop"));
                               EXPECT_TRUE(e.switchable());
                               EXPECT_TRUE(e.startsAtLogin());
                           }));
    EXPECT_TRUE(f.started().contains(QStringLiteral("unit.desktop")));
}

namespace {

// lxqt-session on a display and a bus of its own, with openbox as its
// window manager (a fresh display each time: the window manager it started
// outlives it). It says "start <path>" for each entry as it starts them, in
// order: the person's folder, then the system's, each by name. A last entry
// in the system's folder ("zzzz-last") tells when every other was started.
std::optional<QSet<QString>> lxqtStarts(Fixture& f, const QString& run) {
    tw::test::LiveDisplay x;
    if (!x.start()) {
        ADD_FAILURE() << x.error.constData();
        return std::nullopt;
    }
    tw::test::PrivateBus bus(f.tree.folder(QStringLiteral("lxqt-bus-") + run));
    if (!bus.problem().isEmpty()) {
        ADD_FAILURE() << bus.problem().toStdString();
        return std::nullopt;
    }
    QProcessEnvironment env = f.environment(x.environment());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("LXQt"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lxqt-session.debug=true"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess session;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(QStringLiteral("lxqt-session"), {});
    QByteArray log;
    const bool last = tw::test::pumpUntil([&] {
        session.waitForReadyRead(100);
        log += session.readAll();
        return f.started().contains(QStringLiteral("zzzz-last.desktop"));
    }, 120000);
    const bool quiet = f.quiet();
    session.terminate();
    if (!session.waitForFinished(60000)) {
        session.kill();
        session.waitForFinished(60000);
    }
    log += session.readAll();
    QByteArray lastStart;
    for (const QByteArray& line : log.split('\n'))
        if (line.contains(": start \""))
            lastStart = line;
    if (!last || !quiet || !lastStart.contains("zzzz-last.desktop")) {
        ADD_FAILURE() << "lxqt-session did not start its entries in order: " << log.right(4000).constData();
        return std::nullopt;
    }
    QSet<QString> started = f.started();
    started.remove(QStringLiteral("zzzz-last.desktop"));
    return started;
}

}  // namespace

// lxqt-session (libqtxdg) takes any Hidden but an empty one, 0 or false as
// hidden, matches OnlyShowIn and NotShowIn in any case, and reads neither
// X-GNOME-Autostart-enabled nor start conditions: the table's LXQt column.
TEST(SessionStarters, LxqtSessionStartsWhatTheSwitchShows) {
    if (QStandardPaths::findExecutable(QStringLiteral("lxqt-session")).isEmpty() ||
        !tw::test::LiveDisplay::missingPrograms().isEmpty())
        GTEST_SKIP() << "needs lxqt-session, Xvfb and openbox";
    Fixture f({QStringLiteral("LXQt")});
    f.tree.file(QStringLiteral("home/.config/lxqt/session.conf"), "[General]\nwindow_manager=openbox\n");
    f.tree.file(QStringLiteral("system/etc/xdg/autostart/zzzz-last.desktop"), f.touching(QStringLiteral("zzzz-last")));
    layTable(f);
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "after a flip" : "before a flip");
        const auto started = lxqtStarts(f, flipped ? QStringLiteral("after") : QStringLiteral("before"));
        ASSERT_TRUE(started);
        expectTableStarted(*started, kLxqtColumn, flipped);
        if (!flipped)
            flipTable(f);
    }
}

namespace {

// sway as Debian ships it (its /etc/sway/config, or the person's own), run
// headless by a normal user: sway refuses to run as root. Once sway takes
// commands it has run its configuration's exec lines; the environment it
// gives what it starts is then asked of it (SWAYSOCK among it). Nothing
// where sway did not come up.
struct SwayRun {
    QSet<QString> started;
    QProcessEnvironment children;
};

// Ends, by their ids, the programs of this run that outlived it: those
// whose runtime folder is the fixture's own.
void endLeftBehind(const QString& runtime) {
    const QByteArray mark = "XDG_RUNTIME_DIR=" + QFile::encodeName(runtime);
    QList<pid_t> left;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t id = pid.toInt(&number);
        if (number && id != ::getpid() && readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/environ")).split('\0').contains(mark))
            left << id;
    }
    for (const pid_t id : std::as_const(left))
        ::kill(id, SIGKILL);
}

std::optional<SwayRun> swayStarts(Fixture& f) {
    const QString swaymsg = QStandardPaths::findExecutable(QStringLiteral("swaymsg"));
    QProcessEnvironment env = f.environment(QProcessEnvironment());
    env.insert(QStringLiteral("PATH"), QString::fromLocal8Bit(qgetenv("PATH")));
    // No session bus to find, none to start: without this, Debian's
    // configuration has dbus-launch start one over an X server of sway's.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + f.runtime + QStringLiteral("/no-bus"));
    // sway shows its configuration's errors (Debian's wallpaper is not
    // installed) in a bar that would outlive it: a stand-in shows none.
    f.program(QStringLiteral("swaynag"), "exit 0\n");
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    const bool root = ::geteuid() == 0;
    const QStringList asUser = root ? QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                  QStringLiteral("--clear-groups")}
                                    : QStringList();
    QProcess sway;
    sway.setProcessEnvironment(env);
    sway.setProcessChannelMode(QProcess::MergedChannels);
    if (root)
        sway.start(QStringLiteral("setpriv"), asUser + QStringList{QStringLiteral("sway")});
    else
        sway.start(QStringLiteral("sway"), {});
    const QString environment = f.out + QStringLiteral("/../sway-environment");
    QFile::remove(environment);
    bool asked = false;
    const bool up = tw::test::pumpUntil([&] {
        const QStringList sockets = QDir(f.runtime).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        if (sockets.isEmpty())
            return false;
        if (!asked) {
            QProcessEnvironment ipc = env;
            ipc.insert(QStringLiteral("SWAYSOCK"), f.runtime + QLatin1Char('/') + sockets.first());
            QProcess message;
            message.setProcessEnvironment(ipc);
            const QString command = QStringLiteral("exec env > '%1'").arg(environment);
            if (root)
                message.start(QStringLiteral("setpriv"), asUser + QStringList{swaymsg, command});
            else
                message.start(swaymsg, {command});
            asked = message.waitForFinished(60000) && message.exitCode() == 0;
        }
        return asked && QFileInfo(environment).size() > 0;
    }, 120000);
    const bool quiet = up && f.quiet();
    SwayRun run;
    for (const QByteArray& line : readAll(environment).split('\n'))
        if (const qsizetype eq = line.indexOf('='); eq > 0)
            run.children.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    sway.terminate();
    sway.waitForFinished(60000);
    endLeftBehind(f.runtime);
    if (!up || !quiet) {
        ADD_FAILURE() << "sway did not come up: " << sway.readAll().right(4000).constData();
        return std::nullopt;
    }
    run.started = f.started();
    return run;
}

// Sets this process's session to the one sway gives what it starts, and
// puts the old one back.
class AsStartedBySway {
public:
    explicit AsStartedBySway(const QProcessEnvironment& children) {
        for (const char* name : {"SWAYSOCK", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"}) {
            saved_.insert(QString::fromLatin1(name), qgetenv(name));
            if (children.contains(QString::fromLatin1(name)))
                qputenv(name, children.value(QString::fromLatin1(name)).toUtf8());
            else
                qunsetenv(name);
        }
        platform::CurrentDesktop::setNamesForTesting(std::nullopt);
    }
    ~AsStartedBySway() {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().toLatin1().constData());
            else
                qputenv(it.key().toLatin1().constData(), it.value());
        }
    }
    AsStartedBySway(const AsStartedBySway&) = delete;
    AsStartedBySway& operator=(const AsStartedBySway&) = delete;

private:
    QHash<QString, QByteArray> saved_;
};

bool swayHere() {
    return !QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("swaymsg")).isEmpty() &&
           (::geteuid() != 0 || !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty());
}

// The fixture belongs to the normal user sway runs as while it runs, and to
// this process again for the switches, which write only their own files.
void handTo(Fixture& f, const char* owner) {
    if (::geteuid() != 0)
        return;
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QString::fromLatin1(owner), f.tree.root()});
    chown.waitForFinished(60000);
    ::chmod(QFile::encodeName(f.tree.root()).constData(), 0755);
}

}  // namespace

// sway 1.7 as Debian ships it starts no autostart entry at all: the entries
// say so and have no switch, before and after every switch is tried, and
// nothing is written.
TEST(SessionStarters, SwayAsShippedStartsNoEntryAndOffersNoSwitch) {
    if (!swayHere())
        GTEST_SKIP() << "needs sway, swaymsg and setpriv";
    Fixture f(QStringList{});
    f.tree.file(QStringLiteral("home/.config/autostart/plain.desktop"), f.touching(QStringLiteral("plain")));
    f.tree.file(QStringLiteral("home/.config/autostart/hidden.desktop"), f.touching(QStringLiteral("hidden"), "Hidden=true\n"));
    f.tree.file(QStringLiteral("system/etc/xdg/autostart/system.desktop"), f.touching(QStringLiteral("system")));
    // This process reads the configuration sway reads: Debian's.
    f.tree.file(QStringLiteral("system/etc/sway/config"), readAll(QStringLiteral("/etc/sway/config")));
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "after every switch was tried" : "before");
        handTo(f, "nobody:nogroup");
        const auto run = swayStarts(f);
        handTo(f, "root:root");
        ASSERT_TRUE(run);
        EXPECT_TRUE(run->started.isEmpty());
        AsStartedBySway session(run->children);
        EXPECT_EQ(SessionLoginItems::sessionDesktops(), QStringList{QStringLiteral("sway")});
        const QList<SessionLoginItems::Entry> shown = SessionLoginItems::entries();
        ASSERT_EQ(shown.size(), 3);
        for (const SessionLoginItems::Entry& e : shown) {
            SCOPED_TRACE(e.fileName.toStdString());
            EXPECT_FALSE(e.startsAtLogin());
            EXPECT_FALSE(e.switchable());
            EXPECT_EQ(e.notStarting, QStringLiteral("Not started: sway starts no autostart entries"));
            const QByteArray before = readAll(e.path);
            EXPECT_FALSE(SessionLoginItems::insert(e.path));
            EXPECT_FALSE(SessionLoginItems::remove(e.path));
            EXPECT_EQ(readAll(e.path), before);
        }
        EXPECT_EQ(QDir(SessionLoginItems::folder()).entryList(QDir::Files).size(), 2);
    }
}

// A sway configuration of the person's own that runs dex makes dex the
// starter, with the environment the line gives it: the switches read the
// entries as that dex does, and what it starts is what they show, before
// and after a flip.
TEST(SessionStarters, SwayRunningDexStartsWhatTheSwitchShows) {
    if (!swayHere() || QStandardPaths::findExecutable(QStringLiteral("dex")).isEmpty())
        GTEST_SKIP() << "needs sway, swaymsg, setpriv and dex";
    Fixture f(QStringList{});
    f.tree.file(QStringLiteral("home/.config/sway/config"),
                "include /etc/sway/config\n# the person's own\nexec dex --autostart --environment sway\n");
    f.tree.file(QStringLiteral("home/.config/autostart/plain.desktop"), f.touching(QStringLiteral("plain")));
    f.tree.file(QStringLiteral("home/.config/autostart/hidden.desktop"), f.touching(QStringLiteral("hidden"), "Hidden=true\n"));
    f.tree.file(QStringLiteral("home/.config/autostart/spaced.desktop"), f.touching(QStringLiteral("spaced"), "Hidden = true\n"));
    f.tree.file(QStringLiteral("home/.config/autostart/only-sway.desktop"), f.touching(QStringLiteral("only-sway"), "OnlyShowIn=Sway;\n"));
    f.tree.file(QStringLiteral("home/.config/autostart/not-sway.desktop"), f.touching(QStringLiteral("not-sway"), "NotShowIn=sway;\n"));
    f.tree.file(QStringLiteral("system/etc/xdg/autostart/system.desktop"), f.touching(QStringLiteral("system")));
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "after a flip" : "before a flip");
        handTo(f, "nobody:nogroup");
        const auto run = swayStarts(f);
        handTo(f, "root:root");
        ASSERT_TRUE(run);
        AsStartedBySway session(run->children);
        const QList<SessionLoginItems::Entry> shown = SessionLoginItems::entries();
        ASSERT_EQ(shown.size(), 6);
        for (const SessionLoginItems::Entry& e : shown)
            EXPECT_EQ(e.startsAtLogin(), run->started.contains(e.fileName)) << e.fileName.toStdString();
        if (!flipped) {
            EXPECT_EQ(run->started, (QSet<QString>{QStringLiteral("plain.desktop"), QStringLiteral("spaced.desktop"),
                                                   QStringLiteral("only-sway.desktop"), QStringLiteral("system.desktop")}));
            for (const SessionLoginItems::Entry& e : shown)
                if (e.switchable())
                    EXPECT_TRUE(e.switchedOn ? SessionLoginItems::remove(e.path) : SessionLoginItems::insert(e.path))
                        << e.fileName.toStdString();
            f.clearStarted();
        }
    }
}
