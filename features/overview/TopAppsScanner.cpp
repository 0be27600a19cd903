#include "features/overview/TopAppsScanner.h"

#include "platform/CurrentDesktop.h"
#include "platform/DesktopApplications.h"
#include "platform/Roots.h"
#include "platform/Wildcard.h"
#include "platform/WindowOwners.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <tuple>
#include <cstdlib>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr qint64 smallFileCap = 64 * 1024;
// An environment may be long; the variable looked for can be anywhere in it.
constexpr qint64 environmentCap = 1024 * 1024;

// Files under /proc are read whole through a plain descriptor, up to a cap.
std::optional<QByteArray> readSmall(const QString& path, qint64 cap = smallFileCap) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    QByteArray out;
    char buffer[4096];
    while (out.size() < cap) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

std::optional<QByteArray> readLink(const QString& path) {
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    if (n <= 0 || n >= buffer.size())
        return std::nullopt;
    buffer.truncate(n);
    return buffer;
}

std::int64_t residentBytes(int pid) {
    const std::optional<QByteArray> statm = readSmall(platform::Roots::proc(QStringLiteral("%1/statm").arg(pid)));
    if (!statm)
        return 0;
    const QList<QByteArray> fields = statm->simplified().split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    const qint64 pages = fields[1].toLongLong(&ok);
    if (!ok || pages <= 0)
        return 0;
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages * pageSize;
}

struct Agg {
    QString name;
    QString bid;
    std::int64_t bytes = 0;
    int repPID = 0;
    QByteArray repExecutable;
    std::uint64_t repStart = 0;
    int bestScore = 0;
    int order = 0;
    QList<TopAppWindow> windows;
    bool repMayShowUnlisted = false;
    bool inTerminal = false;
    // Whether any of its processes talks to the display.
    bool connected = false;
};

// What the window manager lists of one process.
struct ProcessWindows {
    QList<std::uint32_t> ids;
    QList<bool> takeCloseRequests;  // beside ids
    QList<QByteArray> classes;
    QString title;  // of its first window that has one
};

QHash<int, ProcessWindows> windowsByProcess(const platform::ClientWindows& windows) {
    QHash<int, ProcessWindows> byPid;
    for (const platform::ClientWindow& w : windows.windows) {
        if (w.pid <= 1 || w.pid == windows.windowManagerPid)
            continue;
        ProcessWindows& p = byPid[w.pid];
        p.ids.append(w.id);
        p.takeCloseRequests.append(w.takesCloseRequest);
        for (const QByteArray& c : w.classes)
            if (!p.classes.contains(c))
                p.classes.append(c);
        if (p.title.isEmpty())
            p.title = w.title.simplified();
    }
    return byPid;
}

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// An Exec line's words from its program on: an "env VAR=..." prefix dropped.
QStringList execWords(const QString& exec);

bool isFieldCode(const QString& word) {
    return word.size() == 2 && word[0] == QLatin1Char('%') && word[1].isLetter();
}

// The value of one variable of a NUL-separated environment block.
std::optional<QByteArray> environmentValue(const QByteArray& block, const QByteArray& name) {
    const QByteArray key = name + '=';
    for (const QByteArray& entry : block.split('\0'))
        if (entry.startsWith(key))
            return entry.mid(key.size());
    return std::nullopt;
}

// An X11 display name, "[host]:number[.screen]", as the parts that tell two
// apart: a local one's host is empty ("unix:0" is ":0"), the screen is 0
// when not given. None for text that names no display.
std::optional<std::tuple<QByteArray, int, int>> displayParts(const QByteArray& name) {
    const qsizetype colon = name.lastIndexOf(':');
    if (colon < 0)
        return std::nullopt;
    QByteArray host = name.left(colon);
    if (host == "unix")
        host.clear();
    const QList<QByteArray> rest = name.mid(colon + 1).split('.');
    bool ok = false;
    const int number = rest[0].toInt(&ok);
    if (!ok || rest.size() > 2)
        return std::nullopt;
    const int screen = rest.size() == 2 ? rest[1].toInt(&ok) : 0;
    if (!ok)
        return std::nullopt;
    return std::tuple{host, number, screen};
}

// Whether a process may show windows that the listed display does not hold:
// on a Wayland display, or on another X11 display or screen. Its windows
// there can hold unsaved work that no signal may throw away.
bool mayShowUnlistedWindows(const QByteArray& environment, const QByteArray& listedDisplay) {
    if (!environmentValue(environment, "WAYLAND_DISPLAY").value_or(QByteArray()).isEmpty())
        return true;
    const QByteArray display = environmentValue(environment, "DISPLAY").value_or(QByteArray());
    if (display.isEmpty())
        return false;
    const auto parts = displayParts(display);
    return !parts || parts != displayParts(listedDisplay);
}

// The desktop-file id of an entry's path: its name below an "applications"
// folder with "/" as "-" ("kde4/kate.desktop" is "kde4-kate").
QString entryIdOfPath(const QByteArray& path) {
    if (!path.endsWith(".desktop"))
        return {};
    QByteArray rest = path.chopped(8);
    const qsizetype folder = rest.lastIndexOf("/applications/");
    rest = folder >= 0 ? rest.mid(folder + 14) : rest.mid(rest.lastIndexOf('/') + 1);
    rest.replace('/', '-');
    return QString::fromUtf8(rest);
}

// The unit a process runs in, from its cgroup file: the last part of the
// unified hierarchy's path, else of the systemd hierarchy's.
struct CgroupPlace {
    QString unit;
    bool inSessionSlice = false;
};

CgroupPlace cgroupPlace(const QByteArray& file) {
    QByteArray path;
    for (const QByteArray& line : file.split('\n')) {
        if (line.startsWith("0::")) {
            path = line.mid(3);
            break;
        }
        if (const qsizetype at = line.indexOf(":name=systemd:"); at >= 0 && path.isEmpty())
            path = line.mid(at + 14);
    }
    path = path.trimmed();
    CgroupPlace place;
    place.unit = QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1));
    place.inSessionSlice = path.contains("/session.slice/");
    return place;
}

// systemd's escaping of unit names: "\x2d" for "-".
QString unescapeUnitName(const QString& text) {
    QByteArray out;
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int byte = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(byte));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// Whether the process is the one an application unit was made for, rather
// than one that inherited the unit: the process a GNOME-style launcher
// started, whose pid ends the scope's name ("app-gnome-xterm-1234.scope"),
// or any process of a Flatpak sandbox, whose unit the sandbox makes for
// itself ("app-flatpak-org.mozilla.firefox-2741.scope") and which runs
// nothing but the application's own files.
bool isUnitsOwnProcess(const QString& unit, int pid) {
    if (!unit.startsWith(QLatin1String("app-")) || !unit.endsWith(QLatin1String(".scope")))
        return false;
    if (unit.startsWith(QLatin1String("app-flatpak-")))
        return true;
    return QStringView(unit).chopped(6).endsWith(QLatin1Char('-') + QString::number(pid));
}

QStringList splitExec(const QString& exec) {
    // Desktop-entry quoting: words apart by spaces, double quotes group, a
    // backslash escapes inside quotes.
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c.isSpace()) {
            if (any || !word.isEmpty())
                words.append(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any || !word.isEmpty())
        words.append(word);
    return words;
}

// File managers that draw the desktop's icons in the same process: pcmanfm
// when started with "--desktop", caja unless told "--no-desktop". Quitting
// one of those takes the desktop away.
bool drawsTheDesktop(const QString& program, const QByteArray& commandLine) {
    const QList<QByteArray> arguments = commandLine.split('\0').mid(1);
    if (program == QLatin1String("pcmanfm") || program == QLatin1String("pcmanfm-qt"))
        return arguments.contains("--desktop");
    if (program == QLatin1String("caja"))
        return !arguments.contains("--no-desktop");
    return false;
}

QByteArray withoutDeletedMark(const QByteArray& executable) {
    static const QByteArray mark = " (deleted)";
    return executable.endsWith(mark) ? executable.chopped(mark.size()) : executable;
}

QByteArray realPath(const QByteArray& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.constData(), resolved))
        return QByteArray(resolved);
    return path;
}

}  // namespace

QString decodeCStringBuffer(const QByteArray& buffer) {
    const qsizetype nul = buffer.indexOf('\0');
    const QByteArray bytes = nul < 0 ? buffer : buffer.left(nul);
    return QString::fromUtf8(bytes);  // invalid sequences become U+FFFD
}

// ---- desktop entries ---------------------------------------------------------

QStringList DesktopEntryIndex::standardFolders() {
    QStringList folders{platform::Roots::dataHome() + QStringLiteral("/applications")};
    QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = "/usr/local/share:/usr/share";
    for (const QByteArray& d : dirs.split(':'))
        if (d.startsWith('/'))
            folders.append(platform::Roots::system(QFile::decodeName(d) + QStringLiteral("/applications")));
    folders.append(flatpakUserInstallation(platform::Roots::dataHome()) + QStringLiteral("/exports/share/applications"));
    folders.append(flatpakSystemInstallation(platform::Roots::systemRoot()) + QStringLiteral("/exports/share/applications"));
    folders.removeDuplicates();
    return folders;
}

namespace {

QStringList execWords(const QString& exec) {
    QStringList words = splitExec(exec);
    if (!words.isEmpty() && (words.first() == QLatin1String("env") || words.first().endsWith(QLatin1String("/env")))) {
        words.removeFirst();
        while (!words.isEmpty() && (words.first().contains(QLatin1Char('=')) || words.first().startsWith(QLatin1Char('-'))))
            words.removeFirst();
    }
    return words;
}

}  // namespace

bool DesktopEntryIndex::isInterpreter(const QByteArray& program) {
    // A versioned name counts as its family: python3.11, perl5.36.0, guile-3.0.
    static const QStringList families{
        QStringLiteral("python"), QStringLiteral("pypy"), QStringLiteral("perl"), QStringLiteral("ruby"),
        QStringLiteral("node"), QStringLiteral("nodejs"), QStringLiteral("java"), QStringLiteral("lua"),
        QStringLiteral("luajit"), QStringLiteral("php"), QStringLiteral("tclsh"), QStringLiteral("wish"),
        QStringLiteral("gjs"), QStringLiteral("gjs-console"), QStringLiteral("guile"), QStringLiteral("mono"),
        QStringLiteral("dotnet"), QStringLiteral("Rscript"), QStringLiteral("env"), QStringLiteral("sh"),
        QStringLiteral("bash"), QStringLiteral("dash"), QStringLiteral("zsh"), QStringLiteral("ksh"),
        QStringLiteral("mksh"), QStringLiteral("fish"), QStringLiteral("csh"), QStringLiteral("tcsh")};
    const QString name = QFile::decodeName(program.mid(program.lastIndexOf('/') + 1));
    for (const QString& family : families) {
        if (!name.startsWith(family))
            continue;
        const QStringView rest = QStringView(name).mid(family.size());
        if (rest.isEmpty() || rest[0].isDigit() || (rest[0] == QLatin1Char('.') && rest.size() > 1 && rest[1].isDigit()) ||
            (rest[0] == QLatin1Char('-') && rest.size() > 1 && rest[1].isDigit()))
            return true;
    }
    return false;
}

QString DesktopEntryIndex::scriptOf(const QList<QByteArray>& arguments, const QString& workingFolder) {
    // Options that take the next word as their value, and those whose value
    // is code rather than a file.
    static const QSet<QByteArray> valued{"-W", "-X", "-r", "--require", "-cp", "-classpath", "--class-path"};
    static const QSet<QByteArray> inlineCode{"-c", "-e", "-E", "--eval", "-p", "--print"};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& word = arguments[i];
        if (word == "-m" || word == "-jar" || word == "--") {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                return {};
            if (word == "-m")
                return QFile::decodeName(arguments[i + 1]);
            ++i;
        } else if (inlineCode.contains(word)) {
            return {};
        } else if (valued.contains(word)) {
            ++i;
            continue;
        } else if (word.startsWith('-') || word.isEmpty()) {
            continue;
        }
        const QString script = QFile::decodeName(arguments[i]);
        if (script.startsWith(QLatin1Char('/')) || workingFolder.isEmpty())
            return script;
        return workingFolder + QLatin1Char('/') + script;
    }
    return {};
}

QByteArray DesktopEntryIndex::programOf(const QString& exec, const QStringList& searchPath) {
    const QStringList words = execWords(exec);
    if (words.isEmpty())
        return {};
    const QString program = words.first();
    if (program.startsWith(QLatin1Char('/')))
        return QFile::encodeName(program);
    if (program.contains(QLatin1Char('/')))
        return {};
    for (const QString& dir : searchPath) {
        const QString candidate = dir + QLatin1Char('/') + program;
        if (QFileInfo(candidate).isExecutable())
            return QFile::encodeName(candidate);
    }
    return {};
}

DesktopEntryIndex DesktopEntryIndex::load(const QStringList& folders) {
    DesktopEntryIndex index;
    QStringList searchPath;
    for (const QByteArray& d : qgetenv("PATH").split(':'))
        if (d.startsWith('/'))
            searchPath.append(QFile::decodeName(d));
    QSet<QString> seenIds;
    for (const QString& folder : folders) {
        QDir dir(folder);
        const QStringList files = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& file : files) {
            const QString id = file.chopped(8);
            // The first folder that holds an id wins, as with launchers.
            if (seenIds.contains(id))
                continue;
            seenIds.insert(id);
            const std::optional<QByteArray> data = readSmall(dir.filePath(file));
            if (!data)
                continue;
            index.addEntryText(id, *data, searchPath);
        }
    }
    return index;
}

void DesktopEntryIndex::addEntryText(const QString& id, const QByteArray& data, const QStringList& searchPath) {
    bool inMain = false;
    QString name, exec, tryExec, windowClass;
    bool hidden = false, noDisplay = false, sandboxed = false, terminal = false;
    for (const QByteArray& rawLine : data.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name"))
            name = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("TryExec"))
            tryExec = value;
        else if (key == QLatin1String("StartupWMClass"))
            windowClass = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
        else if (key == QLatin1String("NoDisplay"))
            noDisplay = value == QLatin1String("true");
        // Any spelling of true: taking a program for one in a terminal only
        // ever withholds a signal.
        else if (key == QLatin1String("Terminal"))
            terminal = value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
        else if (key == QLatin1String("X-Flatpak") || key == QLatin1String("X-SnapInstanceName"))
            sandboxed = !value.isEmpty();
    }
    // An entry kept off the menus is no application the person launched:
    // window managers, interpreters and applets ship such entries. It is
    // kept only as a name for a program another entry makes an application.
    const bool offMenu = hidden || noDisplay;
    Entry entry{id, name.isEmpty() ? id : name, {}, terminal};
    const QStringList words = execWords(exec);
    if (const QByteArray program = programOf(exec, searchPath);
        !program.isEmpty() && (isInterpreter(program) || isInterpreter(realPath(program)))) {
        QList<QByteArray> arguments;
        for (const QString& word : words)
            arguments.append(QFile::encodeName(word));
        entry.script = fileNameOf(scriptOf(arguments));
    }
    if (!offMenu && !byId_.contains(id))
        byId_.insert(id, entry);
    // A sandboxed application's entry runs the packaging tool, which hands
    // over to the sandbox: the tool running on its own (an update in a
    // terminal) is none of the applications. The application is known by
    // its unit instead.
    if (sandboxed)
        return;
    const bool bareExec = std::all_of(words.begin() + std::min<qsizetype>(1, words.size()), words.end(), isFieldCode);
    for (const auto& [program, isExec] : {std::pair{exec, true}, std::pair{tryExec, false}}) {
        if (program.isEmpty())
            continue;
        const QByteArray path = programOf(program, searchPath);
        if (path.isEmpty())
            continue;
        const QByteArray resolved = realPath(path);
        // An interpreter runs every script of the machine: its program says
        // nothing of which application a process is.
        if (isInterpreter(path) || isInterpreter(resolved))
            continue;
        QList<Candidate>& candidates = (offMenu ? offMenuByExecutable_ : byExecutable_)[resolved];
        const bool bare = isExec && bareExec;
        const auto same = std::find_if(candidates.begin(), candidates.end(),
                                       [&](const Candidate& c) { return c.entry.id == id; });
        if (same != candidates.end())
            same->bareExec = same->bareExec || bare;
        else
            candidates.append({entry, windowClass, bare});
    }
}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::owner(const QByteArray& executable,
                                                                  const QList<QByteArray>& windowClasses) const {
    const auto it = byExecutable_.constFind(executable);
    if (it == byExecutable_.constEnd() || it->isEmpty())
        return std::nullopt;
    // Several entries run one program: an application's own and its
    // settings launcher's ("mousepad --preferences"), or one per part of a
    // suite.
    QStringList names{QFile::decodeName(executable.mid(executable.lastIndexOf('/') + 1))};
    for (const QByteArray& c : windowClasses)
        names.append(QString::fromUtf8(c));
    const auto names_ = [&](const QString& text) {
        return !text.isEmpty() && std::any_of(names.begin(), names.end(), [&](const QString& n) {
            return n.compare(text, Qt::CaseInsensitive) == 0;
        });
    };
    const auto best = [&](const QList<Candidate>& candidates) {
        const Candidate* found = nullptr;
        int bestRank = -1;
        for (const Candidate& c : candidates) {
            const QString& id = c.entry.id;
            const bool named = names_(id) || names_(id.mid(id.lastIndexOf(QLatin1Char('.')) + 1)) || names_(c.windowClass);
            const int rank = (named ? 2 : 0) + (c.bareExec ? 1 : 0);
            if (rank > bestRank) {
                found = &c;
                bestRank = rank;
            }
        }
        return std::pair{found, bestRank};
    };
    const auto [onMenu, rank] = best(*it);
    if (rank == 0) {
        const auto offMenu = offMenuByExecutable_.constFind(executable);
        if (offMenu != offMenuByExecutable_.constEnd())
            if (const auto [own, ownRank] = best(*offMenu); own && ownRank > 0)
                return own->entry;
    }
    return onMenu->entry;
}

bool DesktopEntryIndex::launches(const QString& id, const QByteArray& executable) const {
    const auto it = byExecutable_.constFind(executable);
    return it != byExecutable_.constEnd() &&
           std::any_of(it->begin(), it->end(), [&](const Candidate& c) { return c.entry.id == id; });
}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::entry(const QString& id) const {
    const auto it = byId_.constFind(id);
    if (it == byId_.constEnd())
        return std::nullopt;
    return *it;
}

// ---- session -------------------------------------------------------------------

TopAppsSession TopAppsSession::current() {
    TopAppsSession session;
    for (const QString& name : platform::CurrentDesktop::names())
        if (!name.trimmed().isEmpty())
            session.desktops.append(name.trimmed());
    session.shells = TopAppsScanner::shellNames();
    if (const std::optional<platform::ClientWindows> windows = platform::x11ClientWindows()) {
        session.windows = *windows;
        session.display = qgetenv("DISPLAY");
    }
    return session;
}

bool TopAppsScanner::isSessionProcess(const QString& name, const TopAppsSession& session) {
    if (name.isEmpty())
        return true;
    // Ending any of these ends or cripples the person's session, whichever
    // desktop it belongs to: a session can run another desktop's window
    // manager or panel, and the desktop's name need not say which.
    static const QStringList patterns{
        // Display servers, compositors and window managers.
        QStringLiteral("X"), QStringLiteral("Xorg"), QStringLiteral("Xwayland"), QStringLiteral("gnome-shell"),
        QStringLiteral("gnome-shell-*"), QStringLiteral("mutter"), QStringLiteral("metacity"), QStringLiteral("kwin"),
        QStringLiteral("kwin_*"), QStringLiteral("xfwm4"), QStringLiteral("openbox"), QStringLiteral("marco"),
        QStringLiteral("muffin"), QStringLiteral("cinnamon"), QStringLiteral("budgie-wm"), QStringLiteral("gala"),
        QStringLiteral("gala-daemon"), QStringLiteral("i3"), QStringLiteral("sway"), QStringLiteral("awesome"),
        QStringLiteral("fluxbox"), QStringLiteral("blackbox"), QStringLiteral("icewm"), QStringLiteral("icewm-session"),
        QStringLiteral("jwm"), QStringLiteral("fvwm"), QStringLiteral("fvwm2"), QStringLiteral("fvwm3"),
        QStringLiteral("enlightenment"), QStringLiteral("enlightenment_*"), QStringLiteral("bspwm"),
        QStringLiteral("herbstluftwm"), QStringLiteral("dwm"), QStringLiteral("xmonad"), QStringLiteral("xmonad-*"),
        QStringLiteral("qtile"), QStringLiteral("spectrwm"), QStringLiteral("wmaker"), QStringLiteral("compiz"),
        QStringLiteral("labwc"), QStringLiteral("wayfire"), QStringLiteral("Hyprland"), QStringLiteral("river"),
        QStringLiteral("niri"), QStringLiteral("weston"), QStringLiteral("picom"), QStringLiteral("compton"),
        QStringLiteral("xcompmgr"), QStringLiteral("pekwm"), QStringLiteral("twm"), QStringLiteral("ctwm"),
        // Shells, panels, bars and docks.
        QStringLiteral("plasmashell"), QStringLiteral("xfce4-panel"), QStringLiteral("wrapper-2.0"),
        QStringLiteral("lxpanel"), QStringLiteral("lxqt-panel"), QStringLiteral("mate-panel"),
        QStringLiteral("gnome-panel"), QStringLiteral("gnome-flashback"), QStringLiteral("budgie-panel"),
        QStringLiteral("wingpanel"), QStringLiteral("io.elementary.wingpanel"), QStringLiteral("plank"),
        QStringLiteral("tint2"), QStringLiteral("polybar"), QStringLiteral("waybar"), QStringLiteral("i3bar"),
        QStringLiteral("i3status"), QStringLiteral("i3blocks"), QStringLiteral("swaybar"), QStringLiteral("swaybg"),
        QStringLiteral("swayidle"), QStringLiteral("cairo-dock"), QStringLiteral("docky"), QStringLiteral("latte-dock"),
        QStringLiteral("fbpanel"), QStringLiteral("xmobar"), QStringLiteral("lemonbar"), QStringLiteral("trayer"),
        QStringLiteral("stalonetray"),
        // Desktop icons (the file managers that also draw them: see the scan).
        QStringLiteral("xfdesktop"), QStringLiteral("nemo-desktop"), QStringLiteral("nautilus-desktop"),
        QStringLiteral("org.buddiesofbudgie.budgie-desktop-view"),
        // Input methods.
        QStringLiteral("ibus-daemon"), QStringLiteral("ibus-*"), QStringLiteral("fcitx"), QStringLiteral("fcitx-*"),
        QStringLiteral("fcitx5"), QStringLiteral("fcitx5-*"), QStringLiteral("uim-*"), QStringLiteral("scim"),
        QStringLiteral("scim-*"),
        // Sessions, settings daemons, notification daemons and lockers.
        QStringLiteral("systemd"), QStringLiteral("systemd-*"), QStringLiteral("(sd-pam)"), QStringLiteral("dbus-*"),
        QStringLiteral("gnome-session*"), QStringLiteral("gnome-settings-daemon"), QStringLiteral("gsd-*"),
        QStringLiteral("ksmserver"), QStringLiteral("kded*"), QStringLiteral("kglobalaccel*"),
        QStringLiteral("kactivitymanagerd"), QStringLiteral("kaccess"), QStringLiteral("org_kde_powerdevil"),
        QStringLiteral("xembedsniproxy"), QStringLiteral("gmenudbusmenuproxy"), QStringLiteral("startplasma-*"),
        QStringLiteral("plasma_session"), QStringLiteral("xfce4-session"), QStringLiteral("xfsettingsd"),
        QStringLiteral("xfce4-notifyd"), QStringLiteral("xfce4-power-manager"), QStringLiteral("xfce4-screensaver"),
        QStringLiteral("lxsession"), QStringLiteral("lxqt-session"), QStringLiteral("lxqt-globalkeysd"),
        QStringLiteral("lxqt-notificationd"), QStringLiteral("lxqt-powermanagement"), QStringLiteral("lxqt-runner"),
        QStringLiteral("mate-session"), QStringLiteral("mate-settings-daemon"), QStringLiteral("mate-screensaver"),
        QStringLiteral("mate-notification-daemon"), QStringLiteral("cinnamon-session*"),
        QStringLiteral("cinnamon-settings-daemon"), QStringLiteral("csd-*"), QStringLiteral("cinnamon-screensaver"),
        QStringLiteral("budgie-daemon"), QStringLiteral("io.elementary.settings-daemon"), QStringLiteral("xsettingsd"),
        QStringLiteral("notification-daemon"), QStringLiteral("dunst"), QStringLiteral("mako"),
        QStringLiteral("light-locker"), QStringLiteral("xss-lock"),
        // Polkit agents.
        QStringLiteral("*polkit*agent*"), QStringLiteral("*agent-polkit*"), QStringLiteral("lxpolkit"),
        QStringLiteral("xfce-polkit"), QStringLiteral("mate-polkit"), QStringLiteral("budgie-polkit-dialog"),
        // Services the session runs for the person.
        QStringLiteral("pipewire*"), QStringLiteral("wireplumber"), QStringLiteral("pulseaudio"),
        QStringLiteral("*-keyring-*"), QStringLiteral("gvfs*"), QStringLiteral("xdg-*portal*"), QStringLiteral("at-spi*"),
        // This application's own programs.
        QStringLiteral("Tarnwick"), QStringLiteral("TarnwickMenubar"), QStringLiteral("com.quelvo.Tarnwick.helper")};
    for (const QString& pattern : patterns)
        if (platform::wildcardMatch(pattern, name))
            return true;
    // A compositor that is the desktop itself ("sway", "Hyprland").
    for (const QString& desktop : session.desktops)
        if (name.compare(desktop, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TopAppsScanner::isAssistiveTechnology(const QString& name) {
    // Someone who cannot see the screen or use a keyboard loses the whole
    // desktop with these, and most are scripts run by an interpreter.
    static const QStringList patterns{
        // Screen readers and speech.
        QStringLiteral("orca"), QStringLiteral("fenrir"), QStringLiteral("espeakup"), QStringLiteral("speech-dispatcher"),
        QStringLiteral("sd_*"), QStringLiteral("kmouth"),
        // Braille.
        QStringLiteral("brltty"), QStringLiteral("xbrlapi"),
        // Magnifiers.
        QStringLiteral("kmag"), QStringLiteral("gnome-magnifier"), QStringLiteral("magnus"), QStringLiteral("vmg"),
        QStringLiteral("xzoom"),
        // On-screen keyboards and pointer aids.
        QStringLiteral("onboard"), QStringLiteral("florence"), QStringLiteral("caribou"), QStringLiteral("eekboard"),
        QStringLiteral("eekboard-server"), QStringLiteral("cellwriter"), QStringLiteral("xvkbd"), QStringLiteral("kvkbd"),
        QStringLiteral("matchbox-keyboard"), QStringLiteral("squeekboard"), QStringLiteral("maliit-server"),
        QStringLiteral("maliit-keyboard"), QStringLiteral("gok"), QStringLiteral("dasher"), QStringLiteral("kmousetool"),
        QStringLiteral("mousetweaks"), QStringLiteral("kaccess"), QStringLiteral("svkbd*"), QStringLiteral("wvkbd*"),
        // Pointers moved by a camera or the head.
        QStringLiteral("eviacam"), QStringLiteral("mousetrap"),
        // The accessibility bus, its launcher and its registry.
        QStringLiteral("at-spi*")};
    for (const QString& pattern : patterns)
        if (platform::wildcardMatch(pattern, name))
            return true;
    return false;
}

QStringList TopAppsScanner::unitEntryIds(const QString& unit) {
    // app[-<launcher>]-<id>-<random>.scope and app[-<launcher>]-<id>[@<random>].service;
    // the launcher is optional and a launcher may not escape dashes, so
    // every reading is offered and the index decides.
    if (!unit.startsWith(QLatin1String("app-")))
        return {};
    QString body;
    QStringList bodies;
    if (unit.endsWith(QLatin1String(".scope"))) {
        body = unit.mid(4).chopped(6);
        const qsizetype dash = body.lastIndexOf(QLatin1Char('-'));
        if (dash > 0)
            bodies.append(body.left(dash));
        bodies.append(body);
    } else if (unit.endsWith(QLatin1String(".service"))) {
        body = unit.mid(4).chopped(8);
        const qsizetype at = body.indexOf(QLatin1Char('@'));
        bodies.append(at >= 0 ? body.left(at) : body);
    } else {
        return {};
    }
    QStringList ids;
    for (const QString& b : bodies) {
        for (const QString& candidate : {b, b.mid(b.indexOf(QLatin1Char('-')) + 1)}) {
            const QString id = unescapeUnitName(candidate);
            if (!id.isEmpty() && !ids.contains(id))
                ids.append(id);
        }
    }
    return ids;
}

// ---- scan --------------------------------------------------------------------

std::optional<QByteArray> TopAppsScanner::processExecutablePath(int pid) {
    return readLink(platform::Roots::proc(QStringLiteral("%1/exe").arg(pid)));
}

std::optional<std::uint64_t> TopAppsScanner::processStartTime(int pid) {
    const std::optional<QByteArray> stat = readSmall(platform::Roots::proc(QStringLiteral("%1/stat").arg(pid)));
    if (!stat)
        return std::nullopt;
    // The name in parentheses may hold spaces and parentheses: fields count
    // from the last ')'.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 2).simplified().split(' ');
    // starttime is field 22 of the line, the 20th after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t start = fields[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return start;
}

namespace {

// Pseudo-terminals (Unix98 slaves 136-143, the BSD ends 2 and 3, the
// multiplexer 5:2), virtual consoles and serial lines (4), /dev/tty (5:0) and
// /dev/console (5:1).
bool isTerminalDevice(unsigned deviceMajor, unsigned deviceMinor) {
    return (deviceMajor >= 136 && deviceMajor <= 143) || deviceMajor == 2 || deviceMajor == 3 || deviceMajor == 4 ||
           (deviceMajor == 5 && deviceMinor <= 2);
}

}  // namespace

bool TopAppsScanner::holdsTerminal(int pid) {
    if (const std::optional<QByteArray> stat = readSmall(platform::Roots::proc(QStringLiteral("%1/stat").arg(pid)))) {
        const qsizetype close = stat->lastIndexOf(')');
        // tty_nr is field 7 of the line, the 5th after the name.
        const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : stat->mid(close + 2).simplified().split(' ');
        bool ok = false;
        const qint64 tty = fields.size() > 4 ? fields[4].toLongLong(&ok) : 0;
        const auto deviceMajor = unsigned((tty >> 8) & 0xfff);
        const auto deviceMinor = unsigned((tty & 0xff) | ((tty >> 12) & 0xfff00));
        if (ok && tty > 0 && isTerminalDevice(deviceMajor, deviceMinor))
            return true;
    }
    const QByteArray folder = QFile::encodeName(platform::Roots::proc(QStringLiteral("%1/fd").arg(pid)));
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A process that is gone holds nothing; one whose descriptors may not be
    // read may hold a terminal.
    if (dirFd < 0)
        return errno != ENOENT;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return true;
    }
    bool holds = false;
    while (!holds) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        // Sockets, pipes and the kernel's own objects read "socket:[...]";
        // only a file reached by a path can be a terminal.
        char target[16];
        const ssize_t n = ::readlinkat(dirFd, entry->d_name, target, sizeof target);
        if (n <= 0 || target[0] != '/')
            continue;
        // Through the link to the open file itself, never to what its path
        // names now; with cached facts, so a hung network or FUSE file
        // system holds nothing up.
        struct statx facts {};
        if (::statx(dirFd, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &facts) == 0 && S_ISCHR(facts.stx_mode) &&
            isTerminalDevice(facts.stx_rdev_major, facts.stx_rdev_minor))
            holds = true;
    }
    ::closedir(dir);
    return holds;
}

QSet<QString> TopAppsScanner::shellNames() {
    QSet<QString> shells;
    for (const char* name : {"sh", "bash", "rbash", "dash", "zsh", "fish", "ksh", "mksh", "tcsh", "csh", "nu"})
        shells.insert(QString::fromLatin1(name));
    if (const std::optional<QByteArray> list = readSmall(platform::Roots::system(QStringLiteral("/etc/shells")))) {
        for (const QByteArray& line : list->split('\n')) {
            const QByteArray path = line.trimmed();
            if (path.startsWith('/'))
                shells.insert(QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)));
        }
    }
    return shells;
}

bool TopAppsScanner::isInteractiveShell(const QList<QByteArray>& arguments) {
    // Options whose value is the next word, not a script.
    static const QSet<QByteArray> valued{"--rcfile", "--init-file", "-o", "+o", "-O", "+O"};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& word = arguments[i];
        if (word == "-c" || word == "--command" || (word.startsWith('-') && !word.startsWith("--") && word.contains('c')))
            return false;
        if (valued.contains(word)) {
            ++i;
            continue;
        }
        if (word == "-" || word == "--" || word == "-i" || word == "-s")
            continue;
        if (!word.startsWith('-') && !word.startsWith('+'))
            return false;  // a script
    }
    return true;
}

namespace {

// What the job reading needs of a process, from "<proc>/<pid>/stat".
struct ProcessFacts {
    int pid = 0;
    int parent = 0;
    int group = 0;
    int session = 0;
    qint64 terminal = 0;  // tty_nr; 0: none
    int foreground = 0;   // the foreground process group of its terminal (tpgid)
    QString shortName;    // the kernel's short name
};

std::optional<ProcessFacts> processFacts(int pid) {
    const std::optional<QByteArray> stat = readSmall(platform::Roots::proc(QStringLiteral("%1/stat").arg(pid)));
    if (!stat)
        return std::nullopt;
    // The name in parentheses may hold spaces and parentheses: fields count
    // from the last ')'.
    const qsizetype open = stat->indexOf('(');
    const qsizetype close = stat->lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 2).simplified().split(' ');
    // state, ppid, pgrp, session, tty_nr, tpgid
    if (fields.size() < 6)
        return std::nullopt;
    ProcessFacts f;
    f.pid = pid;
    f.parent = fields[1].toInt();
    f.group = fields[2].toInt();
    f.session = fields[3].toInt();
    f.terminal = fields[4].toLongLong();
    f.foreground = fields[5].toInt();
    f.shortName = decodeCStringBuffer(stat->mid(open + 1, close - open - 1));
    return f;
}

// Unix98 pseudo-terminals' slave ends.
bool isPseudoTerminal(qint64 tty) {
    const auto deviceMajor = unsigned((tty >> 8) & 0xfff);
    return tty > 0 && deviceMajor >= 136 && deviceMajor <= 143;
}

}  // namespace

QStringList TopAppsScanner::terminalJobs(const TopAppRow& row) {
    QSet<int> emulators;
    for (const TopAppWindow& window : row.windows)
        emulators.insert(window.pid);
    if (row.representativePID)
        emulators.insert(*row.representativePID);
    emulators.remove(0);
    return emulators.isEmpty() ? QStringList() : terminalJobs(emulators, shellNames());
}

QStringList TopAppsScanner::terminalJobs(const QSet<int>& emulators, const QSet<QString>& shells) {
    // One reading of every process: who started whom, and who is on which
    // terminal.
    QList<ProcessFacts> all;
    QHash<int, QList<int>> children;
    QDir proc(platform::Roots::procRoot());
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        if (std::optional<ProcessFacts> f = processFacts(pid)) {
            children[f->parent].append(pid);
            all.append(std::move(*f));
        }
    }
    std::sort(all.begin(), all.end(), [](const ProcessFacts& a, const ProcessFacts& b) { return a.pid < b.pid; });
    QHash<int, const ProcessFacts*> byPid;
    for (const ProcessFacts& f : std::as_const(all))
        byPid.insert(f.pid, &f);

    // The terminals the emulators serve: those of the sessions their
    // descendants lead (the shell each terminal started), not the one the
    // emulator itself was started from.
    QSet<qint64> own;
    for (const int e : emulators)
        if (const ProcessFacts* f = byPid.value(e))
            own.insert(f->terminal);
    QHash<qint64, int> served;  // terminal -> its foreground process group
    QList<int> queue(emulators.cbegin(), emulators.cend());
    QSet<int> seen(emulators);
    while (!queue.isEmpty()) {
        const int pid = queue.takeLast();
        for (const int child : children.value(pid)) {
            if (seen.contains(child))
                continue;
            seen.insert(child);
            queue.append(child);
            const ProcessFacts* f = byPid.value(child);
            if (f && f->session == f->pid && isPseudoTerminal(f->terminal) && !own.contains(f->terminal))
                served.insert(f->terminal, f->foreground);
        }
    }
    if (served.isEmpty())
        return {};

    QStringList foreground, background;
    for (const ProcessFacts& f : std::as_const(all)) {
        if (!served.contains(f.terminal) || emulators.contains(f.pid))
            continue;
        const std::optional<QByteArray> exe = processExecutablePath(f.pid);
        const QByteArray program = exe ? withoutDeletedMark(*exe) : QByteArray();
        // Another user's process (a root shell by sudo) shows only its short name.
        const QString programName =
            program.isEmpty() ? f.shortName : QFile::decodeName(program.mid(program.lastIndexOf('/') + 1));
        QList<QByteArray> arguments =
            readSmall(platform::Roots::proc(QStringLiteral("%1/cmdline").arg(f.pid))).value_or(QByteArray()).split('\0');
        if (!arguments.isEmpty() && arguments.last().isEmpty())
            arguments.removeLast();
        if (shells.contains(programName) && isInteractiveShell(arguments))
            continue;
        // A script is named by its own name: "backup.sh", not "bash".
        QString job = programName;
        if (!program.isEmpty() && DesktopEntryIndex::isInterpreter(program))
            if (const QString script = fileNameOf(DesktopEntryIndex::scriptOf(arguments)); !script.isEmpty())
                job = script;
        QStringList& list = f.group == served.value(f.terminal) ? foreground : background;
        if (!job.isEmpty() && !foreground.contains(job) && !background.contains(job))
            list.append(job);
    }
    return foreground + background;
}

TopAppsScanner::QuitBlock TopAppsScanner::quitBlock(const TopAppRow& row) {
    if (row.windowsUnknown)
        return QuitBlock::windowsUnknown;
    if (row.windows.isEmpty())
        return row.runsInTerminal ? QuitBlock::runsInTerminal : QuitBlock::noWindow;
    const bool anyAskable = std::any_of(row.windows.begin(), row.windows.end(),
                                        [](const TopAppWindow& w) { return w.takesCloseRequest; });
    return anyAskable ? QuitBlock::none : QuitBlock::cannotBeAsked;
}

QList<TopAppRow> TopAppsScanner::scan() {
    return scan(DesktopEntryIndex::load(DesktopEntryIndex::standardFolders()), TopAppsSession::current());
}

QList<TopAppRow> TopAppsScanner::scan(const DesktopEntryIndex& entries, const TopAppsSession& session) {
    QList<int> pids;
    QDir proc(platform::Roots::procRoot());
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (ok && pid > 1)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    const int self = int(::getpid());
    const QSet<int> windowOwners = platform::applicationWindowOwners(session.windows);
    const QSet<int> desktopParts = platform::desktopPartOwners(session.windows);
    const QHash<int, ProcessWindows> windows = windowsByProcess(session.windows);

    QHash<QString, Agg> byBundle;
    int order = 0;
    for (int pid : pids) {
        if (pid == self || pid == session.windows.windowManagerPid || desktopParts.contains(pid))
            continue;
        const std::optional<QByteArray> exe = processExecutablePath(pid);
        if (!exe)
            continue;
        // The program the process runs, for naming and judging it: after an
        // upgrade replaced its file the kernel marks the link " (deleted)",
        // yet it is still the screen reader, the interpreter or the editor.
        // Quit compares the link as the kernel shows it.
        const QByteArray program = withoutDeletedMark(*exe);
        const QString programName = QFileInfo(decodeCStringBuffer(program)).fileName();
        const QString shortName =
            decodeCStringBuffer(readSmall(platform::Roots::proc(QStringLiteral("%1/comm").arg(pid))).value_or(QByteArray()))
                .trimmed();
        const QByteArray commandLine =
            readSmall(platform::Roots::proc(QStringLiteral("%1/cmdline").arg(pid))).value_or(QByteArray());
        // What an interpreter runs is the program: the screen reader is
        // "python3 /usr/bin/orca".
        const bool interpreted = DesktopEntryIndex::isInterpreter(program);
        QList<QByteArray> arguments = commandLine.split('\0');
        if (!arguments.isEmpty() && arguments.last().isEmpty())
            arguments.removeLast();
        const QString script =
            interpreted ? DesktopEntryIndex::scriptOf(
                              arguments, QFile::decodeName(readLink(platform::Roots::proc(QStringLiteral("%1/cwd").arg(pid)))
                                                               .value_or(QByteArray())))
                        : QString();
        const QString scriptName = fileNameOf(script);
        // A script run through a link is the script linked to: the screen
        // reader started by another name is still the screen reader.
        const QString linkedScriptName =
            script.startsWith(QLatin1Char('/')) ? fileNameOf(QFileInfo(script).canonicalFilePath()) : QString();
        bool excluded = session.shells.contains(programName) || isSessionProcess(programName, session) ||
                        isAssistiveTechnology(programName);
        for (const QString& name : {shortName, scriptName, linkedScriptName})
            if (!name.isEmpty() && (isSessionProcess(name, session) || isAssistiveTechnology(name)))
                excluded = true;
        // A copy under another name is still the on-screen keyboard: the
        // class it gives its windows says so ("onboard", "Onboard").
        const ProcessWindows own = windows.value(pid);
        for (const QByteArray& windowClass : own.classes)
            if (isAssistiveTechnology(QString::fromUtf8(windowClass).toLower()))
                excluded = true;
        if (excluded)
            continue;
        // A login program's first argument starts with "-".
        if (commandLine.startsWith('-') || drawsTheDesktop(programName, commandLine))
            continue;
        const CgroupPlace place =
            cgroupPlace(readSmall(platform::Roots::proc(QStringLiteral("%1/cgroup").arg(pid))).value_or(QByteArray()));
        if (place.inSessionSlice)
            continue;

        // A process is an application by its own entry only: one that runs
        // its program (under an interpreter, its script). Everything the
        // application starts inherits the launcher's variables and the
        // application unit, and may outlive it: a job run in a terminal, a
        // backup left running when the terminal closed, mosh-server. They
        // name only the process the launcher started.
        const auto ownEntry = [&](const DesktopEntryIndex::Entry& e) {
            return interpreted ? !e.script.isEmpty() && e.script == scriptName : entries.launches(e.id, program);
        };
        // The entry is named before the memory is read, so processes of no
        // application cost no further reads.
        std::optional<DesktopEntryIndex::Entry> entry;
        bool launched = false;
        const QByteArray environment =
            readSmall(platform::Roots::proc(QStringLiteral("%1/environ").arg(pid)), environmentCap).value_or(QByteArray());
        if (const auto file = environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE")) {
            entry = entries.entry(entryIdOfPath(*file));
            // The launched process is the one whose pid the launcher wrote
            // beside it.
            launched = entry && environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE_PID") == QByteArray::number(pid);
            if (entry && !launched && !ownEntry(*entry))
                entry.reset();
        }
        if (!entry)
            for (const QString& id : unitEntryIds(place.unit))
                if ((entry = entries.entry(id))) {
                    if (!ownEntry(*entry) && !isUnitsOwnProcess(place.unit, pid))
                        entry.reset();
                    break;
                }
        const std::optional<DesktopEntryIndex::Entry> runs = entries.owner(program, own.classes);
        if (!entry)
            entry = runs;
        // Started through one of several entries that run this program (its
        // settings launcher's "--preferences"), it is still the program, and
        // later windows are that process's: named as its own entry. An entry
        // only inherited (from the terminal or mail program that started it,
        // or their unit) yields to the program's own: the editor started in
        // a terminal is the editor, and quitting the terminal does not ask it.
        else if (runs && runs->id != entry->id && (!launched || entries.launches(entry->id, program)))
            entry = runs;
        // A window is an application the person sees, entry or not; under
        // an interpreter each program is a row of its own, named by its
        // script or else its window, and a window of neither is not offered.
        if (!entry && windowOwners.contains(pid)) {
            if (!interpreted)
                entry = DesktopEntryIndex::Entry{decodeCStringBuffer(program), programName, {}};
            else if (!script.isEmpty())
                entry = DesktopEntryIndex::Entry{decodeCStringBuffer(program) + QLatin1Char(' ') + script, scriptName, {}};
            else if (!own.title.isEmpty())
                entry = DesktopEntryIndex::Entry{decodeCStringBuffer(program) + QStringLiteral(" #%1").arg(pid), own.title, {}};
        }
        if (!entry || entry->id == QLatin1String("com.quelvo.Tarnwick") ||
            entry->id.startsWith(QLatin1String("com.quelvo.Tarnwick.")))
            continue;

        const std::int64_t resident = residentBytes(pid);
        if (resident <= 0)
            continue;
        const std::int64_t estimate = std::int64_t(double(resident) * 1.6);
        if (estimate <= 1048575)
            continue;
        // The application's own program outranks what it started; a helper
        // is told by its program's name.
        const bool isMain = launched || (runs && runs->id == entry->id);
        const int score = (isMain ? 3 : 0) + (programName.toLower().contains(QLatin1String("helper")) ? 0 : 2);
        const std::uint64_t start = processStartTime(pid).value_or(0);
        const bool mayShowUnlisted = mayShowUnlistedWindows(environment, session.display);
        auto it = byBundle.find(entry->id);
        if (it == byBundle.end())
            it = byBundle.insert(entry->id,
                                 Agg{entry->name, entry->id, 0, pid, *exe, start, score, order++, {}, mayShowUnlisted});
        else if (it->bestScore < score) {
            it->repPID = pid;
            it->repExecutable = *exe;
            it->repStart = start;
            it->bestScore = score;
            it->repMayShowUnlisted = mayShowUnlisted;
        }
        it->bytes += estimate;
        it->connected = it->connected || session.windows.clients.contains(pid);
        it->inTerminal = it->inTerminal || entry->terminal || holdsTerminal(pid);
        for (qsizetype i = 0; i < own.ids.size(); ++i)
            it->windows.append({own.ids[i], pid, *exe, start, own.takeCloseRequests[i]});
    }

    QList<Agg> all = byBundle.values();
    std::sort(all.begin(), all.end(), [](const Agg& a, const Agg& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.order < b.order;
    });
    QList<TopAppRow> rows;
    for (const Agg& a : all) {
        if (rows.size() == limit)
            break;
        // Without a listed window Quit would signal the program: not while
        // it may show windows the list does not hold, on another display or
        // on this one out of the window manager's sight (in the tray), from
        // whichever of its processes talks to the display.
        const bool windowsUnknown =
            !session.windows.listed ||
            (a.windows.isEmpty() && (a.repMayShowUnlisted || a.connected));
        rows.append({a.bid, a.name, a.bid, a.bytes, a.repPID, a.repExecutable, a.repStart, a.windows, windowsUnknown,
                     a.inTerminal});
    }
    return rows;
}

namespace {

// A process pinned by a descriptor: while it is open, a check through /proc
// that still matches speaks of this very process, never a reused pid.
class PinnedProcess {
public:
    PinnedProcess(int pid, const QByteArray& executable, std::uint64_t startTime)
        : fd_(pid > 1 && !executable.isEmpty() ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1) {
        if (fd_ < 0)
            return;
        const std::optional<QByteArray> exe = TopAppsScanner::processExecutablePath(pid);
        const std::optional<std::uint64_t> start = TopAppsScanner::processStartTime(pid);
        same_ = exe && *exe == executable && start && *start == startTime;
    }
    ~PinnedProcess() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;
    // Whether it is the process the scan saw.
    bool same() const { return same_; }

private:
    int fd_;
    bool same_ = false;
};

}  // namespace

TopAppsScanner::QuitOutcome TopAppsScanner::quit(const TopAppRow& row) {
    if (!canQuit(row))
        return QuitOutcome::refused;
    const platform::XcbConnection display = platform::connectToApplicationDisplay();
    return display ? quit(row, display.get()) : QuitOutcome::refused;
}

TopAppsScanner::QuitOutcome TopAppsScanner::quit(const TopAppRow& row, xcb_connection_t* display) {
    if (!canQuit(row) || !row.representativePID || *row.representativePID <= 1 || row.representativeExecutable.isEmpty())
        return QuitOutcome::refused;
    if (*row.representativePID == int(::getpid())) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        return QuitOutcome::ownProcess;
    }
    // A window's close button asks, and the application may ask to save or
    // refuse; a signal would throw away unsaved work, so none is ever sent.
    if (!display)
        return QuitOutcome::refused;
    // A terminal emulator asked to close hangs up its terminals, and the
    // jobs in them end unasked: it is not asked while one runs.
    if (!terminalJobs(row).isEmpty())
        return QuitOutcome::jobsRunning;
    bool asked = false;
    for (const TopAppWindow& window : row.windows) {
        // The window manager's close of a window that takes no request to
        // close ends its program.
        if (!window.takesCloseRequest)
            continue;
        const PinnedProcess process(window.pid, window.executable, window.startTime);
        if (!process.same())
            continue;
        const platform::CloseRequest request = platform::askToClose(display, window.id, window.pid);
        asked = asked || request == platform::CloseRequest::throughWindowManager ||
                request == platform::CloseRequest::toTheWindow;
    }
    return asked ? QuitOutcome::asked : QuitOutcome::refused;
}
