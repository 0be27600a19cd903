#pragma once

#include "platform/WindowOwners.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// A window of a row's process, and that process as the scan saw it.
struct TopAppWindow {
    std::uint32_t id = 0;
    int pid = 0;
    QByteArray executable;
    std::uint64_t startTime = 0;
    // Whether the window takes WM_DELETE_WINDOW: one that does not cannot
    // be asked, and the window manager's close of it is a kill.
    bool takesCloseRequest = true;
};

// One application in the top-memory list: what a desktop entry launched,
// or what shows a window. Processes of neither kind (services, tools run
// from a terminal) are never rows, nor are the display server, the shell
// and the session whatever names them.
struct TopAppRow {
    QString id;        // same as bundleID
    QString name;      // the entry's Name; a window's program or script name
    // The desktop entry's id; a window's executable path, or for a program
    // run by an interpreter that path, a space and its script's.
    QString bundleID;
    std::int64_t bytes = 0;
    // The best-ranked process of the application, as the scan saw it: where
    // it is this application's own, Quit quits normally.
    std::optional<int> representativePID;
    QByteArray representativeExecutable;  // the executable link's bytes
    std::uint64_t representativeStartTime = 0;  // clock ticks after boot
    // Every window the window manager lists for the row's processes: Quit
    // asks each to close.
    QList<TopAppWindow> windows;
    // The display tells nobody which windows are whose (Wayland, or no
    // window manager that lists them), or the program holds windows the
    // window manager does not list (hidden in the tray, or on another
    // display): Quit cannot ask politely.
    bool windowsUnknown = false;
    // The program runs in a terminal: its entry says so (Terminal=true), or
    // one of its processes holds a terminal (see holdsTerminal). It shows no
    // window of its own to ask; the person quits it in its terminal.
    bool runsInTerminal = false;
};

// The text of a byte buffer up to its first NUL (all of it without one),
// decoded as UTF-8 with invalid sequences replaced.
QString decodeCStringBuffer(const QByteArray& buffer);

// Which executable each installed desktop entry launches (Exec, and TryExec).
class DesktopEntryIndex final {
public:
    struct Entry {
        QString id;    // file name without ".desktop"
        QString name;  // Name
        // For an entry whose Exec runs an interpreter: the file name of the
        // script (or module) it runs.
        QString script;
        // Terminal=true: the program runs in a terminal emulator.
        bool terminal = false;
    };
    // The folders of the person's and the system's entries.
    static QStringList standardFolders();
    static DesktopEntryIndex load(const QStringList& folders);
    // The entry whose program resolves to this executable path. Of several,
    // the one whose id or StartupWMClass names the program or one of its
    // windows' classes, then one whose Exec gives the program no arguments
    // but field codes (not a settings launcher's "--preferences"), then the
    // first read. Where the first two find none among the entries on the
    // menus, the program's own entry kept off them (by the person's menu
    // editor) names it, rather than a settings launcher.
    std::optional<Entry> owner(const QByteArray& executable, const QList<QByteArray>& windowClasses = {}) const;
    // Whether the entry with this id is one of those that run the executable.
    bool launches(const QString& id, const QByteArray& executable) const;
    // The entry with this id, hidden and NoDisplay ones excepted.
    std::optional<Entry> entry(const QString& id) const;
    void add(const QByteArray& executable, const Entry& entry) {
        byExecutable_[executable].append({entry, {}, false});
        byId_.insert(entry.id, entry);
    }
    // One entry's text, as the file "<id>.desktop" holds it: its programs
    // are added unless an earlier entry claimed them. An entry that is
    // hidden or kept off the menus (NoDisplay) is not added at all, and an
    // interpreter (python, perl, sh, env...) is never one of its programs.
    void addEntryText(const QString& id, const QByteArray& data, const QStringList& searchPath);

    // The program of an Exec line: the first word after any "env VAR=..."
    // prefix, unquoted; resolved through PATH when it is no path.
    static QByteArray programOf(const QString& exec, const QStringList& searchPath);

    // What an interpreter's command line runs: the script's path (resolved
    // against `workingFolder` when relative), or the module or archive given
    // by "-m" or "-jar"; none for code given inline ("-c", "-e") or nothing.
    static QString scriptOf(const QList<QByteArray>& arguments, const QString& workingFolder = {});
    // Whether the program is an interpreter (python3.11, perl, node, sh...).
    static bool isInterpreter(const QByteArray& program);

private:
    struct Candidate {
        Entry entry;
        QString windowClass;  // StartupWMClass
        bool bareExec;        // Exec gives the program only field codes
    };
    QHash<QByteArray, QList<Candidate>> byExecutable_;
    // Entries hidden or kept off the menus: they only ever name a program
    // that is an application by another entry.
    QHash<QByteArray, QList<Candidate>> offMenuByExecutable_;
    QHash<QString, Entry> byId_;
};

// What the scan knows of the person's session.
struct TopAppsSession {
    // The parts of $XDG_CURRENT_DESKTOP ("ubuntu:GNOME").
    QStringList desktops;
    // Program names of the shells: "/etc/shells" under the system root and
    // the common ones.
    QSet<QString> shells;
    // The managed windows and the window manager, where the window system
    // tells (`windows.listed`).
    platform::ClientWindows windows;
    // The X11 display those windows are on ($DISPLAY: ":0", ":0.0").
    QByteArray display;
    static TopAppsSession current();
};

// The ten applications with the largest estimated memory, from the process
// table under the process root. A process counts only when a desktop entry
// names it as its own: the one its launcher put in its environment
// (GIO_LAUNCHED_DESKTOP_FILE) or its cgroup's application unit is named after
// ("app-gnome-org.gnome.TextEditor-1234.scope"), for the process the
// launcher started or one that runs the entry's program; else the one whose
// Exec or TryExec runs its executable. Whatever else runs with the launcher's
// variables or in the unit (a job started in a terminal, and still there once
// the terminal closed) is none of the application's. A process also counts
// when it owns an ordinary application window, not the window manager's,
// named then after its program. An interpreter runs many programs: a process of one is named
// by an entry only as the process that entry launched or one running the
// entry's script, else by its window as a row of its own (its script's name,
// or without one its window's title). Ending the display server, the window
// manager, a panel, the session, a shell or the person's assistive
// technology ends or cripples the person's work, so those are never listed
// whatever an entry or a window says of them.
class TopAppsScanner final {
public:
    TopAppsScanner() = delete;

    static constexpr int limit = 10;
    static constexpr std::int64_t minimumBytes = 1048576;

    static QList<TopAppRow> scan(const DesktopEntryIndex& entries, const TopAppsSession& session);
    static QList<TopAppRow> scan();

    // Whether a process of this name (its executable's file name, or the
    // kernel's short name) belongs to the display server, a window manager,
    // shell, panel, dock or desktop-icon program, an input method, the
    // session and its settings daemons, polkit agents and services, or this
    // application; of any common desktop, whichever the session runs.
    static bool isSessionProcess(const QString& name, const TopAppsSession& session);
    // Whether a program of this name (an executable's or a script's) is
    // assistive technology: a screen reader, magnifier, on-screen keyboard,
    // speech or braille service, or the accessibility bus.
    static bool isAssistiveTechnology(const QString& name);
    // The desktop-entry ids an application unit's name can stand for, the
    // likeliest first: "app-gnome-org.gnome.TextEditor-1234.scope" gives
    // "org.gnome.TextEditor" among others; none for any other unit.
    static QStringList unitEntryIds(const QString& unit);

    // The executable link's bytes; none when it cannot be read.
    static std::optional<QByteArray> processExecutablePath(int pid);
    static std::optional<std::uint64_t> processStartTime(int pid);

    // Whether the process holds a terminal of any kind (either end of a
    // pseudo-terminal, a virtual console or serial line, /dev/tty,
    // /dev/console), as its controlling terminal or as an open descriptor:
    // an editor on a console, or a daemon serving a client's terminal (an
    // emacs daemon behind `emacsclient -t` holds the client's pty open). A
    // process whose descriptors cannot be read is taken to hold one.
    static bool holdsTerminal(int pid);

    // jobsRunning: the row is a terminal emulator and a job other than an
    // idle shell runs in one of its terminals (terminalJobs); nothing was
    // asked, since closing the terminal hangs up the job.
    enum class QuitOutcome { asked, ownProcess, refused, jobsRunning };
    // Quits as a person would: asks each of the row's windows to close
    // through the window manager, so the application may ask to save or
    // refuse (asked); a window that takes no request to close is never
    // asked. No process is ever signalled: a signal throws away unsaved work
    // (an emacs daemon's buffers), so a program without a window to ask is
    // left to the person. Each window is asked only while its process still
    // runs the executable and start time the scan recorded. For this
    // process, the application quits normally. Refused when nothing could be
    // asked, for every row quitBlock blocks.
    static QuitOutcome quit(const TopAppRow& row);
    // The same, with the windows asked through this connection (none:
    // nothing is asked).
    static QuitOutcome quit(const TopAppRow& row, xcb_connection_t* display);

    // The jobs that run in the terminals the row's processes serve (the
    // pseudo-terminals of the shells they started), by program name, the
    // foreground jobs first: every process on such a terminal but an idle
    // interactive shell. A terminal emulator answers a close request by
    // hanging up its terminals, which ends what runs there (an rsync, a
    // build, an upgrade). Empty where only idle shells run, or where the
    // row serves no terminal.
    static QStringList terminalJobs(const TopAppRow& row);
    // The same for these processes, with these shells' program names.
    static QStringList terminalJobs(const QSet<int>& emulators, const QSet<QString>& shells);
    // Whether a shell's command line (`arguments`, with its own name first)
    // is that of an interactive shell, which runs nothing of its own: no
    // script, no command given with -c.
    static bool isInteractiveShell(const QList<QByteArray>& arguments);
    // The program names of shells: the common ones and /etc/shells'.
    static QSet<QString> shellNames();
    // Why Quit cannot act on the row at all: the display tells nobody whose
    // windows are whose, or the program runs in a terminal, or shows no
    // window the window manager lists, or none of its windows takes a
    // request to close.
    enum class QuitBlock { none, windowsUnknown, runsInTerminal, noWindow, cannotBeAsked };
    static QuitBlock quitBlock(const TopAppRow& row);
    static bool canQuit(const TopAppRow& row) { return quitBlock(row) == QuitBlock::none; }
};
