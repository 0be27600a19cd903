// Top Apps on a live display: real programs with real windows under a real
// window manager, listed from the real process table and quit as a person
// would quit them.

#include "features/overview/MemoryOptimizeCard.h"
#include "features/overview/TopAppsScanner.h"
#include "platform/WindowOwners.h"
#include "tests/common/LiveDisplay.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A program (by default the editor-like one) under a name of the test's
// choosing in "bin ü": a copy, so that the process's executable carries that
// name as a real program's does, and no other process runs the same file.
QString programCopy(tw::test::FixtureTree& tree, const QString& name,
                    const QString& source = QStringLiteral(TW_CLOSE_ASKER)) {
    const QString path = tree.path(QStringLiteral("bin ü/") + name);
    tree.folder(QStringLiteral("bin ü"));
    EXPECT_TRUE(QFile::copy(source, path)) << source.toStdString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFileInfo(path).canonicalFilePath();
}

// A started program whose output says whether it was asked to close.
struct Program {
    Program() = default;
    Program(Program&&) = default;
    ~Program() {
        if (process && running()) {
            process->kill();
            process->waitForFinished(60000);
        }
    }
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;
    int pid() const { return int(process->processId()); }
    bool asked() {
        output += process->readAllStandardOutput();
        return output.contains("asked");
    }
    bool running() const { return process->state() == QProcess::Running; }
};

Program start(const tw::test::LiveDisplay& x, const QString& program, const QStringList& arguments) {
    Program p;
    p.process->setProcessEnvironment(x.environment());
    p.process->start(program, arguments);
    EXPECT_TRUE(p.process->waitForStarted(60000)) << program.toStdString();
    return p;
}

// The rows the scan gives for processes of this test, by representative.
QHash<int, TopAppRow> rowsOf(const DesktopEntryIndex& entries, const tw::test::LiveDisplay& x, const QList<int>& pids) {
    TopAppsSession session;
    session.windows = platform::x11ClientWindows(x.connection);
    session.display = x.display;
    QHash<int, TopAppRow> rows;
    for (const TopAppRow& row : TopAppsScanner::scan(entries, session))
        if (row.representativePID && pids.contains(*row.representativePID))
            rows.insert(*row.representativePID, row);
    return rows;
}

void waitForAnswer(Program& p) {
    EXPECT_TRUE(tw::test::pumpUntil([&] { return p.asked() || !p.running(); }, 60000));
}

TEST(TopAppsLive, QuitAsksTheWindowsToCloseAndAnEditorThatAsksToSaveStaysListed) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::FixtureTree tree;
    // A text editor as Debian installs it: its program on the search path,
    // its two entries as the package ships them.
    const QString mousepad = programCopy(tree, QStringLiteral("mousepad"));
    const QString rechner = programCopy(tree, QStringLiteral("rechner"));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tree.path(QStringLiteral("bin ü"))) + ":/usr/bin:/bin");
    const DesktopEntryIndex entries = DesktopEntryIndex::load({QStringLiteral(TW_OVERVIEW_DATA)});
    qputenv("PATH", oldPath);

    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    // An editor holding unsaved text, and a program with nothing to save.
    Program editor = start(x, mousepad, {QStringLiteral("--title=Notiz – ungespeichert")});
    Program calculator = start(x, rechner, {QStringLiteral("--closes")});
    ASSERT_TRUE(x.waitForShownWindowsOf({editor.pid(), calculator.pid()}));
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(x.waitForListedWindowsOf({editor.pid(), calculator.pid()})) << "the window manager did not take the windows";

    const QList<int> pids{editor.pid(), calculator.pid()};
    QHash<int, TopAppRow> rows = rowsOf(entries, x, pids);
    ASSERT_TRUE(rows.contains(editor.pid()) && rows.contains(calculator.pid()));
    EXPECT_EQ(rows[editor.pid()].name, QStringLiteral("Mousepad"));
    EXPECT_EQ(rows[calculator.pid()].name, QStringLiteral("rechner"));

    // Quit asks as the window's close button does: the editor asks to save
    // and stays; nothing ended it.
    EXPECT_EQ(TopAppsScanner::quit(rows[editor.pid()], x.connection), TopAppsScanner::QuitOutcome::asked);
    waitForAnswer(editor);
    EXPECT_TRUE(editor.asked());
    EXPECT_TRUE(editor.running());
    // The program that agrees ends on its own, not by a signal.
    EXPECT_EQ(TopAppsScanner::quit(rows[calculator.pid()], x.connection), TopAppsScanner::QuitOutcome::asked);
    ASSERT_TRUE(calculator.process->waitForFinished(60000));
    EXPECT_TRUE(calculator.asked());
    EXPECT_EQ(calculator.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(calculator.process->exitCode(), 0);

    // The list read again: the editor still asking is still there.
    rows = rowsOf(entries, x, pids);
    EXPECT_TRUE(rows.contains(editor.pid()));
    EXPECT_FALSE(rows.contains(calculator.pid()));
    EXPECT_TRUE(editor.running());
}

TEST(TopAppsLive, AWindowIsItsProgramsByTheServersWordNotByWhatTheWindowClaims) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::FixtureTree tree;
    const QString notebook = programCopy(tree, QStringLiteral("notizbuch"));
    const QString sketch = programCopy(tree, QStringLiteral("skizze"));
    DesktopEntryIndex entries;
    entries.add(QFile::encodeName(notebook), {QStringLiteral("org.quelvo.Notizbuch"), QStringLiteral("Notizbuch"), {}});
    entries.add(QFile::encodeName(sketch), {QStringLiteral("org.quelvo.Skizze"), QStringLiteral("Skizze"), {}});

    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    // Another process of the person's, whose number the sketch's window
    // claims as a program in a sandbox's own numbering does.
    Program other = start(x, QStringLiteral("/bin/sleep"), {QStringLiteral("1000")});
    // Editors with unsaved text: one whose window names no process (as Tk's
    // and Java's do not), one whose window names the other process.
    Program notes = start(x, notebook, {QStringLiteral("--no-pid"), QStringLiteral("--title=Notiz ä")});
    Program sketches = start(x, sketch, {QStringLiteral("--pid=%1").arg(other.pid()), QStringLiteral("--title=Skizze ö")});
    ASSERT_TRUE(x.waitForShownWindows(2));
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(x.waitForListedWindows(2)) << "the window manager did not take the windows";

    const QList<int> pids{other.pid(), notes.pid(), sketches.pid()};
    QHash<int, TopAppRow> rows = rowsOf(entries, x, pids);
    EXPECT_FALSE(rows.contains(other.pid())) << "a window the other process never made";
    ASSERT_TRUE(rows.contains(notes.pid()) && rows.contains(sketches.pid()));
    for (Program* p : {&notes, &sketches}) {
        const TopAppRow row = rows[p->pid()];
        EXPECT_EQ(row.windows.size(), 1) << row.name.toStdString();
        // Asked through its window, never ended by a signal.
        EXPECT_EQ(TopAppsScanner::quit(row, x.connection), TopAppsScanner::QuitOutcome::asked) << row.name.toStdString();
        waitForAnswer(*p);
        EXPECT_TRUE(p->asked()) << row.name.toStdString();
        EXPECT_TRUE(p->running()) << row.name.toStdString();
    }
    EXPECT_TRUE(other.running());
}

TEST(TopAppsLive, ProgramsUnderOneInterpreterAreRowsOfTheirOwnAndTheScreenReaderIsNeverOffered) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::FixtureTree tree;
    const QString python = programCopy(tree, QStringLiteral("python3.11"));
    const QString orcaScript = tree.file(QStringLiteral("bin ü/orca"), "#!/usr/bin/python3\n");
    const QString notesScript = tree.file(QStringLiteral("notizen ä/notizen.py"), "import gi\n");
    const QString sumsScript = tree.file(QStringLiteral("notizen ä/rechne.py"), "import tkinter\n");

    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    // The screen reader first, so that it has the lowest pid; it would end
    // if it were asked.
    Program orca = start(x, python, {orcaScript, QStringLiteral("--title=Screen Reader Preferences"), QStringLiteral("--closes")});
    Program notes = start(x, python, {notesScript, QStringLiteral("--title=Notizen")});
    Program sums = start(x, python, {sumsScript, QStringLiteral("--title=Rechnen"), QStringLiteral("--closes")});
    ASSERT_TRUE(x.waitForShownWindowsOf({orca.pid(), notes.pid(), sums.pid()}));
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(x.waitForListedWindowsOf({orca.pid(), notes.pid(), sums.pid()}))
        << "the window manager did not take the windows";

    const QList<int> pids{orca.pid(), notes.pid(), sums.pid()};
    const QHash<int, TopAppRow> rows = rowsOf(DesktopEntryIndex(), x, pids);
    ASSERT_EQ(rows.size(), 2) << "each windowed program its own row, none for the screen reader";
    ASSERT_TRUE(rows.contains(notes.pid()) && rows.contains(sums.pid()));
    EXPECT_EQ(rows[notes.pid()].name, QStringLiteral("notizen.py"));
    EXPECT_EQ(rows[sums.pid()].name, QStringLiteral("rechne.py"));
    EXPECT_NE(rows[notes.pid()].id, rows[sums.pid()].id);

    EXPECT_EQ(TopAppsScanner::quit(rows[sums.pid()], x.connection), TopAppsScanner::QuitOutcome::asked);
    ASSERT_TRUE(sums.process->waitForFinished(60000));
    EXPECT_EQ(sums.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(TopAppsScanner::quit(rows[notes.pid()], x.connection), TopAppsScanner::QuitOutcome::asked);
    waitForAnswer(notes);
    EXPECT_TRUE(notes.asked());
    EXPECT_TRUE(notes.running());
    // The other program under the same interpreter was never asked.
    EXPECT_TRUE(orca.running());
    EXPECT_FALSE(orca.asked());
}

TEST(TopAppsLive, AProgramWhoseWindowsTheWindowManagerDoesNotListIsNeverSignalled) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::FixtureTree tree;
    const QString notes = programCopy(tree, QStringLiteral("notizblock"));
    DesktopEntryIndex entries;
    entries.add(QFile::encodeName(notes), {QStringLiteral("org.quelvo.Notizblock"), QStringLiteral("Notizblock"), {}});

    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return platform::x11ClientWindows(x.connection).listed; }, 60000))
        << "the window manager never listed its windows";
    // Notes hidden in the tray with unsaved text: its window exists, and no
    // window manager lists it.
    Program hidden = start(x, notes, {QStringLiteral("--hidden"), QStringLiteral("--title=Notiz ä")});
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        hidden.output += hidden.process->readAllStandardOutput();
        return hidden.output.contains("ready") || !hidden.running();
    }, 60000));
    ASSERT_TRUE(hidden.running());

    const QHash<int, TopAppRow> rows = rowsOf(entries, x, {hidden.pid()});
    ASSERT_TRUE(rows.contains(hidden.pid()));
    const TopAppRow row = rows[hidden.pid()];
    EXPECT_TRUE(row.windows.isEmpty());
    EXPECT_FALSE(TopAppsScanner::canQuit(row));
    EXPECT_EQ(TopAppsScanner::quit(row, x.connection), TopAppsScanner::QuitOutcome::refused);
    EXPECT_TRUE(hidden.running());

    // A program that never connected to the display has no window at all:
    // its windows are known (there are none), and it is not signalled either.
    const QString sleeper = tree.path(QStringLiteral("bin ü/schlaf"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
    QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::ExeOwner);
    entries.add(QFile::encodeName(QFileInfo(sleeper).canonicalFilePath()),
                {QStringLiteral("org.quelvo.Schlaf"), QStringLiteral("Schlaf"), {}});
    QProcessEnvironment noDisplay = x.environment();
    noDisplay.remove(QStringLiteral("DISPLAY"));
    Program windowless;
    windowless.process->setProcessEnvironment(noDisplay);
    // Not in the terminal the tests may run in: a program in a terminal is
    // never signalled.
    windowless.process->setChildProcessModifier([] { ::setsid(); });
    windowless.process->start(sleeper, {QStringLiteral("1000")});
    ASSERT_TRUE(windowless.process->waitForStarted(60000));
    // Started means exec'd: its libraries are loaded a moment later, and
    // until then it is too small to be listed.
    QHash<int, TopAppRow> after;
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        after = rowsOf(entries, x, {windowless.pid()});
        return after.contains(windowless.pid());
    }, 60000));
    EXPECT_EQ(TopAppsScanner::quitBlock(after[windowless.pid()]), TopAppsScanner::QuitBlock::noWindow);
    EXPECT_EQ(TopAppsScanner::quit(after[windowless.pid()], x.connection), TopAppsScanner::QuitOutcome::refused);
    EXPECT_TRUE(windowless.running());
}

// The text of a file once it holds a whole line; empty while it does not.
QByteArray lineOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = f.readAll();
    return text.endsWith('\n') ? text.trimmed() : QByteArray();
}

TEST(TopAppsLive, AProgramRunningInATerminalIsNeverSignalledAndTheRowSaysWhy) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (xterm.isEmpty())
        GTEST_SKIP() << "needs xterm";
    tw::test::FixtureTree tree;
    // An editor as Debian ships vim: an entry that runs it in a terminal; and
    // a program whose entry says nothing of a terminal, run in one anyway.
    const QString folder = tree.folder(QStringLiteral("bin ü"));
    for (const char* name : {"vim", "notizen"})
        programCopy(tree, QLatin1String(name), QStringLiteral(TW_TERMINAL_EDITOR));
    DesktopEntryIndex entries;
    const QStringList searchPath{QFileInfo(folder).canonicalFilePath()};
    entries.addEntryText(QStringLiteral("vim"),
                         "[Desktop Entry]\nName=Vim\nExec=vim %F\nTerminal=true\nType=Application\n", searchPath);
    entries.addEntryText(QStringLiteral("org.quelvo.Notizen"),
                         "[Desktop Entry]\nName=Notizen\nExec=notizen\nType=Application\n", searchPath);

    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return platform::x11ClientWindows(x.connection).listed; }, 60000))
        << "the window manager never listed its windows";

    struct InTerminal {
        QString name;
        Program terminal;
        QString marker, saved;
        int pid = 0;
    };
    std::vector<InTerminal> editors;
    editors.reserve(2);
    for (const QString name : {QStringLiteral("vim"), QStringLiteral("notizen")}) {
        const QString marker = tree.path(QStringLiteral("läuft-%1").arg(name));
        const QString saved = tree.path(QStringLiteral("gesichert-%1.txt").arg(name));
        editors.push_back(InTerminal{name,
                                     start(x, xterm,
                                           {QStringLiteral("-e"), searchPath[0] + QLatin1Char('/') + name, marker, saved,
                                            QStringLiteral("Ungespeicherter Text ä")}),
                                     marker, saved});
    }
    for (InTerminal& e : editors) {
        ASSERT_TRUE(tw::test::pumpUntil([&] { return !lineOf(e.marker).isEmpty() || !e.terminal.running(); }, 60000));
        e.pid = lineOf(e.marker).toInt();
        ASSERT_GT(e.pid, 1) << e.name.toStdString() << " did not start in the terminal";
    }

    const QHash<int, TopAppRow> rows = rowsOf(entries, x, {editors[0].pid, editors[1].pid});
    for (InTerminal& e : editors) {
        ASSERT_TRUE(rows.contains(e.pid)) << e.name.toStdString();
        const TopAppRow row = rows[e.pid];
        EXPECT_TRUE(row.windows.isEmpty());
        EXPECT_TRUE(row.runsInTerminal) << e.name.toStdString();
        EXPECT_FALSE(TopAppsScanner::canQuit(row)) << e.name.toStdString();
        EXPECT_EQ(TopAppsScanner::quit(row, x.connection), TopAppsScanner::QuitOutcome::refused) << e.name.toStdString();

        // The row says why, where the keyboard's user reads it too.
        TopAppsPopover popover([&] { return QList<TopAppRow>{row}; },
                               [&](const TopAppRow& r) { return TopAppsScanner::quit(r, x.connection); });
        popover.reload();
        bool told = false;
        for (QLabel* label : popover.findChildren<QLabel*>())
            told = told || label->text().contains(QStringLiteral("runs in a terminal: quit it there"));
        EXPECT_TRUE(told) << e.name.toStdString();
    }
    EXPECT_EQ(rows[editors[0].pid].name, QStringLiteral("Vim"));

    // Still running with its text: saved now, it writes it whole.
    for (InTerminal& e : editors) {
        ASSERT_EQ(::kill(e.pid, SIGUSR1), 0) << e.name.toStdString() << " was ended";
        EXPECT_TRUE(tw::test::pumpUntil([&] { return QFile::exists(e.saved); }, 60000)) << e.name.toStdString();
        QFile saved(e.saved);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(saved.readAll()), QStringLiteral("Ungespeicherter Text ä"));
        EXPECT_TRUE(e.terminal.running());
    }
    for (InTerminal& e : editors)
        ::kill(e.pid, SIGKILL);
}

// xterm answers a close request by hanging up its terminals, which ends
// what runs in them. One row holds both xterms of the person: with an rsync
// running in the shell of one, Quit asks neither, says which job runs in
// which terminal, and the job and both terminals run on. Once the shells are
// idle, Quit closes both as before.
TEST(TopAppsLive, QuitOnATerminalRunningAJobSaysWhichAndOnlyIdleTerminalsClose) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const QString installedXterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (installedXterm.isEmpty() || bash.isEmpty())
        GTEST_SKIP() << "needs xterm and bash";
    tw::test::FixtureTree tree;
    // The terminal as a copy of its own: every process of one program is one
    // row, and xterms the person (or another test) runs on other displays
    // would join this one and may stand for it.
    const QString xterm = programCopy(tree, QStringLiteral("xterm"), installedXterm);
    // The backup as a script of its own: it says it runs, then waits on the
    // terminal as a job in the foreground does.
    const QString rsync = tree.file(QStringLiteral("bin \u00fc/rsync"), "#!/bin/sh\necho $$ > \"$1\"\nread line\n");
    QFile::setPermissions(rsync, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Each interactive shell says it has read its start-up file; the first
    // then runs the backup in the foreground.
    const QString startup = tree.file(QStringLiteral("shell \u00e4.rc"),
                                      "PS1='$ '\necho $$ > \"$SHELL_MARKER\"\n"
                                      "if [ -n \"$BACKUP\" ]; then \"$BACKUP\" \"$BACKUP_MARKER\"; fi\n");
    DesktopEntryIndex entries;
    entries.add(QFile::encodeName(xterm), {QStringLiteral("debian-xterm"), QStringLiteral("XTerm"), {}});

    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return platform::x11ClientWindows(x.connection).listed; }, 60000))
        << "the window manager never listed its windows";
    auto terminal = [&](const QString& name, bool backup) {
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("SHELL_MARKER"), tree.path(QStringLiteral("shell-") + name));
        if (backup) {
            env.insert(QStringLiteral("BACKUP"), rsync);
            env.insert(QStringLiteral("BACKUP_MARKER"), tree.path(QStringLiteral("rsync-") + name));
        }
        Program p;
        p.process->setProcessEnvironment(env);
        p.process->start(xterm, {QStringLiteral("-e"), bash, QStringLiteral("--rcfile"), startup, QStringLiteral("-i")});
        EXPECT_TRUE(p.process->waitForStarted(60000));
        return p;
    };
    Program backingUp = terminal(QStringLiteral("a"), true);
    Program idle = terminal(QStringLiteral("b"), false);
    int job = 0;
    ASSERT_TRUE(tw::test::pumpUntil([&] { return (job = lineOf(tree.path(QStringLiteral("rsync-a"))).toInt()) > 1; },
                                    60000))
        << "the backup did not start in the terminal";
    ASSERT_TRUE(tw::test::pumpUntil([&] { return lineOf(tree.path(QStringLiteral("shell-b"))).toInt() > 1; }, 60000));
    ASSERT_TRUE(x.waitForListedWindowsOf({backingUp.pid(), idle.pid()})) << "the window manager did not take the windows";

    const QHash<int, TopAppRow> rows = rowsOf(entries, x, {backingUp.pid(), idle.pid()});
    ASSERT_EQ(rows.size(), 1);
    const TopAppRow row = rows.begin().value();
    EXPECT_EQ(row.name, QStringLiteral("XTerm"));
    EXPECT_EQ(row.windows.size(), 2);
    EXPECT_TRUE(TopAppsScanner::canQuit(row));
    EXPECT_EQ(TopAppsScanner::terminalJobs(row), QStringList{QStringLiteral("rsync")});
    EXPECT_EQ(TopAppsScanner::quit(row, x.connection), TopAppsScanner::QuitOutcome::jobsRunning);
    // The popover says which job runs where.
    TopAppsPopover popover([&] { return QList<TopAppRow>{row}; },
                           [&](const TopAppRow& r) { return TopAppsScanner::quit(r, x.connection); });
    popover.quit(row);
    popover.reload();  // as the list is read again after a Quit
    bool told = false;
    for (QLabel* label : popover.findChildren<QLabel*>())
        told = told || label->text().startsWith(QStringLiteral("rsync is running in XTerm"));
    EXPECT_TRUE(told);
    EXPECT_EQ(::kill(job, 0), 0) << "the backup was ended";
    EXPECT_TRUE(backingUp.running() && idle.running());

    // The backup done, only idle shells are left: Quit asks, and both close.
    ASSERT_EQ(::kill(job, SIGKILL), 0);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return TopAppsScanner::terminalJobs(row).isEmpty(); }, 60000))
        << TopAppsScanner::terminalJobs(row).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(TopAppsScanner::quit(row, x.connection), TopAppsScanner::QuitOutcome::asked);
    EXPECT_TRUE(backingUp.process->waitForFinished(60000));
    EXPECT_TRUE(idle.process->waitForFinished(60000));
}

// The scan's rows of processes of this test, on a display whose windows are
// all listed and none of them these processes'.
QHash<int, TopAppRow> windowlessRowsOf(const DesktopEntryIndex& entries, const QList<int>& pids) {
    TopAppsSession session;
    session.windows.listed = true;
    QHash<int, TopAppRow> rows;
    for (const TopAppRow& row : TopAppsScanner::scan(entries, session))
        if (row.representativePID && pids.contains(*row.representativePID))
            rows.insert(*row.representativePID, row);
    return rows;
}

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// The controlling terminal /proc gives the process (0: none).
qint64 controllingTerminalOf(int pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 4 ? fields[4].toLongLong() : -1;
}

// Whether one of the process's open descriptors is this device.
bool holdsDevice(int pid, dev_t device) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == device)
            return true;
    }
    return false;
}

// Whether the popover, showing the row, says this where the keyboard's user
// reads it too.
bool rowSays(const TopAppRow& row, const QString& why) {
    TopAppsPopover popover([&] { return QList<TopAppRow>{row}; },
                           [&](const TopAppRow& r) { return TopAppsScanner::quit(r, nullptr); });
    popover.reload();
    bool told = false;
    for (QLabel* label : popover.findChildren<QLabel*>())
        told = told || label->text().contains(why);
    return told;
}

bool rowSaysItRunsInATerminal(const TopAppRow& row) {
    return rowSays(row, QStringLiteral("runs in a terminal: quit it there"));
}

// A program that shows no window and has no controlling terminal, but holds
// the terminal device open as a descriptor: Quit never signals it, neither
// from the row the scan gave nor from one read before it opened the
// terminal, and the row says why.
void expectHolderNeverSignalled(const QByteArray& device, int openFlags) {
    tw::test::FixtureTree tree;
    const QString folder = tree.folder(QStringLiteral("bin ü"));
    const QString program = programCopy(tree, QStringLiteral("notizen"), QStringLiteral(TW_TERMINAL_EDITOR));
    DesktopEntryIndex entries;
    entries.addEntryText(QStringLiteral("org.quelvo.Notizen"),
                         "[Desktop Entry]\nName=Notizen\nExec=notizen\nTerminal=false\nType=Application\n",
                         {QFileInfo(folder).canonicalFilePath()});
    struct stat deviceFacts {};
    ASSERT_EQ(::stat(device.constData(), &deviceFacts), 0) << device.constData();

    const QString marker = tree.path(QStringLiteral("läuft"));
    const QString saved = tree.path(QStringLiteral("gesichert.txt"));
    Program holder;
    holder.process->setProcessEnvironment(withoutDisplay());
    // A session of its own, then the device opened without becoming its
    // controlling terminal; the descriptor outlives exec.
    holder.process->setChildProcessModifier([device, openFlags] {
        ::setsid();
        (void)::open(device.constData(), openFlags | O_NOCTTY);
    });
    holder.process->start(program, {marker, saved, QStringLiteral("Ungespeicherter Text ä")});
    ASSERT_TRUE(holder.process->waitForStarted(60000));
    ASSERT_TRUE(tw::test::pumpUntil([&] { return !lineOf(marker).isEmpty() || !holder.running(); }, 60000));
    const int pid = holder.pid();
    ASSERT_EQ(lineOf(marker).toInt(), pid);
    ASSERT_EQ(controllingTerminalOf(pid), 0);
    ASSERT_TRUE(holdsDevice(pid, deviceFacts.st_rdev)) << "the program did not open " << device.constData();

    const QHash<int, TopAppRow> rows = windowlessRowsOf(entries, {pid});
    ASSERT_TRUE(rows.contains(pid));
    const TopAppRow row = rows[pid];
    EXPECT_TRUE(row.windows.isEmpty());
    EXPECT_FALSE(row.windowsUnknown);
    EXPECT_TRUE(row.runsInTerminal);
    EXPECT_EQ(TopAppsScanner::quitBlock(row), TopAppsScanner::QuitBlock::runsInTerminal);
    EXPECT_EQ(TopAppsScanner::quit(row, nullptr), TopAppsScanner::QuitOutcome::refused);
    EXPECT_TRUE(rowSaysItRunsInATerminal(row));
    TopAppRow readBefore = row;
    readBefore.runsInTerminal = false;
    EXPECT_EQ(TopAppsScanner::quit(readBefore, nullptr), TopAppsScanner::QuitOutcome::refused);

    // Still running with its text: saved now, it writes it whole.
    ASSERT_EQ(::kill(pid, SIGUSR1), 0) << "the program was ended";
    ASSERT_TRUE(tw::test::pumpUntil([&] { return QFile::exists(saved); }, 60000));
    QFile text(saved);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(text.readAll()), QStringLiteral("Ungespeicherter Text ä"));
    EXPECT_TRUE(holder.running());
}

// A pseudo-terminal's master, its slave's name beside it.
struct PseudoTerminal {
    PseudoTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            if (const char* name = ::ptsname(master))
                slave = name;
        const struct winsize size {24, 80, 0, 0};
        if (master >= 0)
            ::ioctl(master, TIOCSWINSZ, &size);
        // Held open here too, so the master never reads as hung up between
        // programs.
        if (!slave.isEmpty())
            ownSlave = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PseudoTerminal() {
        stopDraining();
        for (int fd : {ownSlave, master})
            if (fd >= 0)
                ::close(fd);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    // Reads and drops what the program draws, so it never blocks writing.
    void drain() {
        drainer = std::thread([this] {
            char buffer[4096];
            while (!stop) {
                struct pollfd p {master, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0 && ::read(master, buffer, sizeof buffer) <= 0)
                    break;
            }
        });
    }
    void stopDraining() {
        stop = true;
        if (drainer.joinable())
            drainer.join();
    }
    int master = -1;
    QByteArray slave;
    int ownSlave = -1;
    std::atomic<bool> stop{false};
    std::thread drainer;
};

TEST(TopAppsLive, AWindowlessProgramHoldingAPseudoTerminalAsADescriptorOnlyIsNeverSignalled) {
    PseudoTerminal pty;
    ASSERT_FALSE(pty.slave.isEmpty()) << "no pseudo-terminal";
    expectHolderNeverSignalled(pty.slave, O_RDWR);
}

TEST(TopAppsLive, AWindowlessProgramHoldingAVirtualConsoleOpenIsNeverSignalled) {
    // A console may only be opened by root or its group, and a container
    // may have none.
    QByteArray console;
    for (int n = 1; n < 64 && console.isEmpty(); ++n) {
        const QByteArray path = "/dev/tty" + QByteArray::number(n);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != 4)
            continue;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            console = path;
        }
    }
    if (console.isEmpty())
        GTEST_SKIP() << "this machine lets the tests open no virtual console (/dev/tty1-63)";
    expectHolderNeverSignalled(console, O_RDONLY | O_NONBLOCK);
}

// An emacs daemon of the test's own, with no display, in a session of its
// own, and its client to ask it things with.
struct EmacsDaemon {
    QString emacs = QStandardPaths::findExecutable(QStringLiteral("emacs"));
    QString client = QStandardPaths::findExecutable(QStringLiteral("emacsclient"));
    // A server socket's path must stay short. Its folder is not one right
    // below /tmp: emacs removes such a folder when it finds it empty.
    QTemporaryDir runtime{QStringLiteral("/tmp/tw-emacs-XXXXXX")};
    QString server;
    QProcessEnvironment environment = withoutDisplay();
    Program daemon;
    // The daemon's own desktop entry, as the menu's launcher names it in the
    // environment of the process it starts: every other emacs on the machine
    // (another test's) is a row of its own, or none.
    QString entryId = QStringLiteral("org.quelvo.Emacs-%1-%2").arg(::getpid()).arg(quintptr(this), 0, 16);

    bool available() const { return !emacs.isEmpty() && !client.isEmpty(); }
    // Started with this home; true once it answers.
    bool start(const QString& home) {
        if (!runtime.isValid())
            return false;
        const QString sockets = runtime.filePath(QStringLiteral("s"));
        if (::mkdir(QFile::encodeName(sockets).constData(), 0700) != 0)
            return false;
        server = sockets + QStringLiteral("/server");
        environment.insert(QStringLiteral("HOME"), home);
        // No terminal type that emacs asks questions of and waits for answers.
        environment.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
        environment.insert(QStringLiteral("TMPDIR"), runtime.path());  // its own temporary files go with the test's
        QProcessEnvironment launched = environment;
        launched.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                        QStringLiteral("/usr/share/applications/") + entryId + QStringLiteral(".desktop"));
        daemon.process->setProcessEnvironment(launched);
        daemon.process->setChildProcessModifier([] { ::setsid(); });
        // Emacs compiles the libraries it loads in processes of its own,
        // which would be processes of the row too: not here. The shell
        // writes its pid beside the entry, as the launcher does, and becomes
        // emacs.
        daemon.process->start(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"),
                               QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec \"$0\" \"$@\""), emacs,
                               QStringLiteral("-Q"), QStringLiteral("--fg-daemon=") + server, QStringLiteral("--eval"),
                               QStringLiteral("(setq native-comp-deferred-compilation nil)")});
        if (!daemon.process->waitForStarted(60000))
            return false;
        return tw::test::pumpUntil([&] { return ask(QStringLiteral("t")) == "t" || !daemon.running(); }, 60000) &&
               daemon.running();
    }
    // What the daemon answers to an expression; empty when it does not.
    QByteArray ask(const QString& expression) {
        QProcess p;
        p.setProcessEnvironment(environment);
        p.start(client, {QStringLiteral("--socket-name=") + server, QStringLiteral("--eval"), expression});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QByteArray();
        return p.readAllStandardOutput().trimmed();
    }
    // The daemon's row, on a display whose windows are all listed and none
    // of them the daemon's.
    std::optional<TopAppRow> row() const {
        DesktopEntryIndex entries;
        entries.addEntryText(entryId, "[Desktop Entry]\nName=Emacs\nExec=emacs %F\nTerminal=false\n", {});
        const QHash<int, TopAppRow> rows = windowlessRowsOf(entries, {daemon.pid()});
        if (!rows.contains(daemon.pid()))
            return std::nullopt;
        return rows[daemon.pid()];
    }
    ~EmacsDaemon() {
        if (daemon.running())
            ask(QStringLiteral("(kill-emacs)"));
    }
};

// Emacs as Debian's emacs-gtk ships it (Terminal=false), running as a daemon
// whose buffer is edited through `emacsclient -t`: the daemon has no window
// and no controlling terminal, but holds the client's terminal open. Quit
// never signals it, and the typed text is still there to save.
TEST(TopAppsLive, AnEmacsDaemonServingATerminalClientIsNeverSignalled) {
    EmacsDaemon emacs;
    if (!emacs.available())
        GTEST_SKIP() << "needs emacs and emacsclient";
    tw::test::FixtureTree tree;
    const QString notes = tree.file(QStringLiteral("notizen.txt"), "Gesichert\n");
    ASSERT_TRUE(emacs.start(tree.folder(QStringLiteral("heim")))) << "the emacs daemon did not answer";

    PseudoTerminal pty;
    ASSERT_FALSE(pty.slave.isEmpty()) << "no pseudo-terminal";
    pty.drain();
    Program terminalClient;
    terminalClient.process->setProcessEnvironment(emacs.environment);
    // The client in the terminal, as a shell in xterm runs it.
    terminalClient.process->setChildProcessModifier([slave = pty.slave] {
        ::setsid();
        const int fd = ::open(slave.constData(), O_RDWR);
        if (fd >= 0) {
            ::ioctl(fd, TIOCSCTTY, 0);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
    });
    terminalClient.process->start(emacs.client, {QStringLiteral("--socket-name=") + emacs.server, QStringLiteral("-t"), notes});
    ASSERT_TRUE(terminalClient.process->waitForStarted(60000));
    const QString buffer = QStringLiteral("(with-current-buffer \"notizen.txt\" (buffer-string))");
    ASSERT_TRUE(tw::test::pumpUntil([&] { return emacs.ask(buffer).contains("Gesichert"); }, 60000))
        << "the client did not open the file";
    const QByteArray typed = "Typed and not saved";
    ASSERT_EQ(::write(pty.master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
    ASSERT_TRUE(tw::test::pumpUntil([&] { return emacs.ask(buffer).contains(typed); }, 60000)) << "the typing did not arrive";

    const int pid = emacs.daemon.pid();
    ASSERT_EQ(controllingTerminalOf(pid), 0);
    struct stat slaveFacts {};
    ASSERT_EQ(::stat(pty.slave.constData(), &slaveFacts), 0);
    ASSERT_TRUE(holdsDevice(pid, slaveFacts.st_rdev)) << "the daemon does not hold its client's terminal";

    const std::optional<TopAppRow> row = emacs.row();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->windows.isEmpty());
    EXPECT_TRUE(row->runsInTerminal);
    EXPECT_EQ(TopAppsScanner::quit(*row, nullptr), TopAppsScanner::QuitOutcome::refused);
    EXPECT_TRUE(rowSaysItRunsInATerminal(*row));
    EXPECT_TRUE(emacs.daemon.running());

    // The typed text is still the daemon's, and saving writes it.
    EXPECT_EQ(emacs.ask(QStringLiteral("(with-current-buffer \"notizen.txt\" (save-buffer) t)")), QByteArray("t"));
    QFile saved(notes);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains(typed));
    pty.stopDraining();
}

// An emacs daemon holding a buffer of unsaved text with no client at all: no
// window and no terminal, and a signal would lose the text (only its
// auto-save file would remain). Quit never signals it, and its row says why.
TEST(TopAppsLive, AnEmacsDaemonWithUnsavedTextAndNoClientIsNeverSignalled) {
    EmacsDaemon emacs;
    if (!emacs.available())
        GTEST_SKIP() << "needs emacs and emacsclient";
    tw::test::FixtureTree tree;
    const QString notes = tree.file(QStringLiteral("notizen.txt"), "Gesichert\n");
    ASSERT_TRUE(emacs.start(tree.folder(QStringLiteral("heim")))) << "the emacs daemon did not answer";
    const QByteArray typed = "Typed and not saved";
    ASSERT_EQ(emacs.ask(QStringLiteral("(with-current-buffer (find-file-noselect \"%1\") (goto-char (point-max)) "
                                       "(insert \"%2\") (buffer-modified-p))")
                            .arg(notes, QString::fromLatin1(typed))),
              QByteArray("t"));

    const std::optional<TopAppRow> row = emacs.row();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->windows.isEmpty());
    EXPECT_FALSE(row->windowsUnknown);
    EXPECT_FALSE(row->runsInTerminal);
    EXPECT_FALSE(TopAppsScanner::canQuit(*row));
    EXPECT_EQ(TopAppsScanner::quit(*row, nullptr), TopAppsScanner::QuitOutcome::refused);
    EXPECT_TRUE(rowSays(*row, QStringLiteral("shows no window")));
    EXPECT_TRUE(emacs.daemon.running());

    // The text is still the daemon's, and saving writes it whole.
    EXPECT_EQ(emacs.ask(QStringLiteral("(with-current-buffer \"notizen.txt\" (save-buffer) t)")), QByteArray("t"));
    QFile saved(notes);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("Gesichert\n" + typed));
}

TEST(TopAppsLive, AWindowThatTakesNoCloseRequestIsNotAskedThroughTheWindowManager) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::FixtureTree tree;
    const QString program = programCopy(tree, QStringLiteral("zeichnen"));
    const QString other = programCopy(tree, QStringLiteral("skizzen"));
    DesktopEntryIndex entries;
    entries.add(QFile::encodeName(program), {QStringLiteral("org.quelvo.Zeichnen"), QStringLiteral("Zeichnen"), {}});
    entries.add(QFile::encodeName(other), {QStringLiteral("org.quelvo.Skizzen"), QStringLiteral("Skizzen"), {}});

    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    // WM_PROTOCOLS without WM_DELETE_WINDOW, and none at all: openbox's
    // close of either window kills its program.
    Program focusOnly = start(x, program, {QStringLiteral("--no-delete"), QStringLiteral("--title=Skizze ä")});
    Program none = start(x, other, {QStringLiteral("--no-protocols"), QStringLiteral("--title=Skizze ö")});
    ASSERT_TRUE(x.waitForShownWindowsOf({focusOnly.pid(), none.pid()}));
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    ASSERT_TRUE(x.waitForListedWindowsOf({focusOnly.pid(), none.pid()})) << "the window manager did not take the windows";

    QList<xcb_window_t> windows;
    for (Program* p : {&focusOnly, &none}) {
        const QHash<int, TopAppRow> rows = rowsOf(entries, x, {p->pid()});
        ASSERT_TRUE(rows.contains(p->pid()));
        const TopAppRow row = rows[p->pid()];
        ASSERT_EQ(row.windows.size(), 1);
        windows.append(row.windows[0].id);
        EXPECT_FALSE(row.windows[0].takesCloseRequest);
        EXPECT_EQ(TopAppsScanner::quitBlock(row), TopAppsScanner::QuitBlock::cannotBeAsked);
        // Asked anyway (a row read before the window changed), the window is
        // passed over: nothing reaches the window manager.
        TopAppRow stale = row;
        stale.windows[0].takesCloseRequest = true;
        EXPECT_EQ(TopAppsScanner::quit(stale, x.connection), TopAppsScanner::QuitOutcome::refused);
        EXPECT_EQ(platform::askToClose(x.connection, row.windows[0].id, p->pid()), platform::CloseRequest::cannotAsk);

        TopAppsPopover popover([&] { return QList<TopAppRow>{row}; },
                               [&](const TopAppRow& r) { return TopAppsScanner::quit(r, x.connection); });
        popover.reload();
        bool told = false;
        for (QLabel* label : popover.findChildren<QLabel*>())
            told = told || label->text().contains(QStringLiteral("cannot be asked to quit"));
        EXPECT_TRUE(told);
    }
    // A window shown after the requests, once the window manager lists it:
    // it has handled everything sent before, so a kill it had been asked for
    // would have destroyed the windows by now.
    x.window(uint32_t(::getpid()), "", {});
    ASSERT_TRUE(x.waitForListedWindows(3));
    for (const xcb_window_t w : windows) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(x.connection, xcb_get_window_attributes(x.connection, w), nullptr);
        EXPECT_NE(a, nullptr) << "the window was destroyed";
        std::free(a);
    }
    EXPECT_TRUE(focusOnly.running());
    EXPECT_TRUE(none.running());
}

}  // namespace
