/*
 * Brings up a private X desktop one layer at a time and runs this same executable on it. Each step
 * feeds the next: the display number read from Xvfb goes into the environment openbox gets, the
 * bus starts once the window manager has announced itself, and the bus address joins that
 * environment for the second run. Failed steps print a tagged line and return 1. The helper
 * processes are locals, so on return they are stopped in reverse order, the X server last.
 */
#include "tests/app/programs/OwnDesktop.h"

#include "tests/app/programs/RealInput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace owndesktop {

namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Stops its program when the scope ends, which covers the early returns too. A program that
// ignores the polite request is killed after 10 seconds, so one helper can hold up the exit for
// about 20 seconds at most.
struct OwnProcess {
    QProcess process;
    ~OwnProcess() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

// The first line a starting program prints on its standard output (a
// display number, a bus address), within a minute.
QByteArray firstLine(QProcess& process) {
    QByteArray line;
    QElapsedTimer waited;
    waited.start();
    // Output may arrive in pieces, so they are joined until a newline shows up. A program that
    // exits early ends the loop through its state, without using up the minute.
    while (!line.contains('\n') && waited.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(int(60000 - waited.elapsed()));
        line += process.readAllStandardOutput();
    }
    // Text without a newline may be cut short, so it counts as no answer; callers take the empty
    // result as failure. "99\n" comes back as "99".
    return line.contains('\n') ? line.trimmed() : QByteArray();
}

}  // namespace

int runOnOwnDesktop(int argc, char** argv, const Options& options) {
    QCoreApplication app(argc, argv);
    const QString tag = options.tag;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (xvfb.isEmpty() || openbox.isEmpty() || dbus.isEmpty()) {
        // Names one program even when several are missing, in the order Xvfb, openbox,
        // dbus-daemon.
        out() << tag << " FAIL: " << (xvfb.isEmpty() ? "Xvfb" : openbox.isEmpty() ? "openbox" : "dbus-daemon")
              << " is not installed; scripts/setup.sh installs it (packages xvfb, openbox, dbus)" << Qt::endl;
        return 1;
    }

    // The server prints the display it chose on its standard output.
    OwnProcess server;
    server.process.setProgram(xvfb);
    // Descriptor 1 is the pipe that firstLine() reads. With -noreset the server keeps its state
    // when its last client disconnects.
    server.process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                 QStringLiteral("0"), options.screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                 QStringLiteral("-noreset")});
    server.process.setProcessChannelMode(QProcess::SeparateChannels);
    server.process.setStandardErrorFile(QProcess::nullDevice());
    server.process.start();
    const QByteArray number = firstLine(server.process);
    if (number.isEmpty()) {
        out() << tag << " FAIL: Xvfb did not name its display within a minute" << Qt::endl;
        return 1;
    }
    const QString display = QLatin1Char(':') + QString::fromLatin1(number);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // Both variables describe the desktop the first run was started from: its Wayland socket and
    // its X authority file.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    OwnProcess manager;
    manager.process.setProgram(openbox);
    manager.process.setArguments({QStringLiteral("--sm-disable")});
    manager.process.setProcessEnvironment(env);
    manager.process.setStandardOutputFile(QProcess::nullDevice());
    manager.process.setStandardErrorFile(QProcess::nullDevice());
    manager.process.start();
    std::string why;
    // The display is passed by name because this process's own DISPLAY still has its old value. An
    // openbox that fails to start shows up here too, as a timeout.
    if (!walkinput::waitForWindowManager(display.toLocal8Bit().constData(), 60000, &why)) {
        out() << tag << " FAIL: openbox on " << display << ": " << QString::fromStdString(why) << Qt::endl;
        return 1;
    }

    // A session bus of its own, on which the second run starts the
    // accessibility bus: Qt's bridge then reports to it as to a screen reader.
    // That bus puts its socket in the runtime folder, else in the home's
    // cache where every run beside this one would put its own: a runtime
    // folder of its own.
    QTemporaryDir runtime;
    if (!runtime.isValid()) {
        out() << tag << " FAIL: no runtime folder: " << runtime.errorString() << Qt::endl;
        return 1;
    }
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    OwnProcess bus;
    // The environment is handed over before the bus address exists, but already holds DISPLAY and
    // the runtime folder, which services started by the bus inherit.
    bus.process.setProcessEnvironment(env);
    bus.process.setProgram(dbus);
    // Without --nofork the daemon could detach, and OwnProcess would no longer hold the process it
    // has to stop.
    bus.process.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address=1")});
    bus.process.setStandardErrorFile(QProcess::nullDevice());
    bus.process.start();
    const QByteArray address = firstLine(bus.process);
    if (address.isEmpty()) {
        out() << tag << " FAIL: the session bus gave no address within a minute" << Qt::endl;
        return 1;
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(options.marker, QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess run;
    run.setProgram(QCoreApplication::applicationFilePath());
    run.setArguments(options.arguments);
    run.setProcessEnvironment(env);
    // The second run writes straight to this run's output, so no pipe has to be read while
    // waiting.
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start();
    if (!run.waitForFinished(options.limitMs)) {
        // Whole minutes: the default 480000 prints as 8, and a limit below 60000 would print as 0.
        out() << tag << " FAIL: the run on the desktop did not end within " << options.limitMs / 60000 << " minutes"
              << Qt::endl;
        run.kill();
        run.waitForFinished(10000);
        return 1;
    }
    // A crashed run has no meaningful exit code, so it is reported as 1.
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
}

}  // namespace owndesktop
