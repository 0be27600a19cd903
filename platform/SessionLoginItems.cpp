#include "platform/SessionLoginItems.h"

#include "platform/DesktopEntryEscapes.h"

#include "platform/AtomicFile.h"
#include "platform/CurrentDesktop.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/WindowOwners.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QPair>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr qint64 kMaxEntryBytes = 256 * 1024;

std::atomic<xcb_connection_t*> gDisplayForTesting{nullptr};

struct Line {
    QByteArray text;  // without its line ending
    QByteArray end;   // "\n", "\r\n" or nothing for a last line without one
};

QList<Line> splitLines(const QByteArray& data) {
    QList<Line> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype nl = data.indexOf('\n', start);
        Line line;
        if (nl < 0) {
            line.text = data.mid(start);
            start = data.size();
        } else {
            line.text = data.mid(start, nl - start);
            line.end = "\n";
            start = nl + 1;
        }
        if (line.text.endsWith('\r')) {
            line.text.chop(1);
            line.end.prepend('\r');
        }
        lines << line;
    }
    return lines;
}

QByteArray joinLines(const QList<Line>& lines) {
    QByteArray out;
    for (const Line& l : lines)
        out += l.text + l.end;
    return out;
}

// The program that starts the session's autostart entries, each of which
// reads them in its own way.
enum class Starter {
    other,    // as the desktop-entry rules and GLib read them
    gnome,    // gnome-session (GLib)
    kde,      // KDE's session (KConfig)
    lxde,     // lxsession (GLib)
    mate,     // mate-session (GLib)
    xfce,     // xfce4-session (libxfce4util)
    openbox,  // openbox-session's openbox-xdg-autostart (pyxdg)
    i3,       // Debian's i3 configuration: dex --autostart --environment i3
};

// The starter of the session these desktops name: the first name it knows,
// the most specific first ("ubuntu:GNOME" is GNOME's).
Starter starterFor(const QStringList& desktops) {
    static const std::pair<const char*, Starter> known[] = {
        {"GNOME", Starter::gnome}, {"KDE", Starter::kde},         {"LXDE", Starter::lxde}, {"MATE", Starter::mate},
        {"XFCE", Starter::xfce},   {"OPENBOX", Starter::openbox}, {"i3", Starter::i3},
    };
    for (const QString& desktop : desktops)
        for (const auto& [name, starter] : known)
            if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return starter;
    return Starter::other;
}

// The name of the group a header line opens, as the starter reads it; none
// for a line that opens no group.
std::optional<QByteArray> groupName(const QByteArray& line, Starter starter) {
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    if (starter == Starter::openbox) {
        // pyxdg strips every "[" before the name and every "]" after it.
        qsizetype from = 0, to = trimmed.size();
        while (from < to && trimmed[from] == '[')
            ++from;
        while (to > from && trimmed[to - 1] == ']')
            --to;
        return trimmed.mid(from, to - from);
    }
    if (!trimmed.endsWith(']'))
        return QByteArray();
    return trimmed.mid(1, trimmed.size() - 2);
}

// The "[Desktop Entry]" groups the starter reads, each as [header, last):
// its header line and the line after its last one. GLib's, Xfce's and
// KConfig's readers take a repeated group as more lines of the first; pyxdg,
// behind openbox's starter, begins the group anew at each header, so only
// the last one counts there.
QList<QPair<qsizetype, qsizetype>> mainGroups(const QList<Line>& lines, Starter starter) {
    QList<QPair<qsizetype, qsizetype>> groups;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (groupName(lines[i].text, starter) != QByteArray("Desktop Entry"))
            continue;
        qsizetype j = i + 1;
        while (j < lines.size() && !lines[j].text.trimmed().startsWith('['))
            ++j;
        groups.append({i, j});
        i = j - 1;
    }
    if (starter == Starter::openbox && groups.size() > 1)
        groups = {groups.last()};
    return groups;
}

bool keyValue(const QByteArray& line, QByteArray* key, QByteArray* value) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#'))
        return false;
    const qsizetype eq = trimmed.indexOf('=');
    if (eq <= 0)
        return false;
    *key = trimmed.left(eq).trimmed();
    *value = trimmed.mid(eq + 1).trimmed();
    return true;
}

// GLib's key files take "true" and "1" for true, "false" and "0" for false;
// anything else ("True") is no boolean, and the reader's default holds.
bool glibTrue(const QByteArray& value) { return value == "true" || value == "1"; }
bool glibFalse(const QByteArray& value) { return value == "false" || value == "0"; }

// Whether the session's starter reads Hidden as true.
bool hiddenBy(const QByteArray& value, Starter starter) {
    switch (starter) {
    case Starter::xfce:
        // libxfce4util: "true", "yes" or "on", in any case.
        return value.compare("true", Qt::CaseInsensitive) == 0 || value.compare("yes", Qt::CaseInsensitive) == 0 ||
               value.compare("on", Qt::CaseInsensitive) == 0;
    case Starter::kde:
        // KConfig: anything but "false", "no", "off" or "0", in any case.
        return !value.isEmpty() && value.compare("false", Qt::CaseInsensitive) != 0 &&
               value.compare("no", Qt::CaseInsensitive) != 0 && value.compare("off", Qt::CaseInsensitive) != 0 &&
               value != "0";
    case Starter::openbox:
    case Starter::i3:
        // pyxdg and dex: "true" or "True" only; "1" is false to both.
        return value == "true" || value == "True";
    default: return glibTrue(value);
    }
}

// Whether X-GNOME-Autostart-enabled keeps the starter from starting the
// entry. GNOME's session starts an entry with that key only when it reads
// true; xfce4-session, lxsession, openbox's starter and dex never read it;
// elsewhere "false" or "0" is the desktop's own off.
bool disabledBy(const QByteArray& value, Starter starter) {
    switch (starter) {
    case Starter::gnome: return !glibTrue(value);
    case Starter::xfce:
    case Starter::lxde:
    case Starter::openbox:
    case Starter::i3: return false;
    default: return glibFalse(value);
    }
}

// xfce4-session starts at login only an entry whose RunHook reads 0 (or
// that has none): another number runs it on log-out, on suspend, and so on.
// libxfce4util reads the number with strtol (leading blanks and a sign, then
// digits, the rest ignored; no digits read as 0), takes the default, 0, where
// that overflows a long, and keeps the low 32 bits of the rest as its int:
// 4294967296 reads as 0, 4294967297 as 1.
bool otherRunHook(const QByteArray& value) {
    errno = 0;
    const long number = std::strtol(value.constData(), nullptr, 10);
    if (errno != 0)
        return false;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number)) != 0;
}

// A line that keeps the session's starter from starting the entry at login.
bool hidesEntry(const QByteArray& key, const QByteArray& value, Starter starter) {
    if (key == "Hidden")
        return hiddenBy(value, starter);
    if (key == "X-GNOME-Autostart-enabled")
        return disabledBy(value, starter);
    if (key == "RunHook")
        return starter == Starter::xfce && otherRunHook(value);
    return false;
}

// Whether the session starts the entry as far as its own flags go: a key's
// last line counts, in the "[Desktop Entry]" groups the starter reads. False
// for a text without that group.
bool shownFor(const QByteArray& entry, const QStringList& desktops) {
    const QList<Line> lines = splitLines(entry);
    const Starter starter = starterFor(desktops);
    const auto groups = mainGroups(lines, starter);
    if (groups.isEmpty())
        return false;
    QHash<QByteArray, bool> hides;  // by key, its last line
    for (const auto& [header, last] : groups) {
        for (qsizetype i = header + 1; i < last; ++i) {
            QByteArray key, value;
            if (keyValue(lines[i].text, &key, &value))
                hides.insert(key, hidesEntry(key, value, starter));
        }
    }
    return std::none_of(hides.cbegin(), hides.cend(), [](bool h) { return h; });
}

// How the reason ends where dex stops at the entry, and so starts none.
constexpr const char* kDexStops = ", and stops every entry from starting";

// Why the session's starter refuses the entry whole, or reads it in a way we
// cannot follow; empty where it takes the entry in. `values` are the main
// group's as that starter merges them.
QString refusal(const QList<Line>& lines, const QHash<QByteArray, QByteArray>& values, Starter starter) {
    const auto notRead = [](const QString& why) { return SessionLoginItems::kNotReadPrefix + why; };
    const auto lineWhy = [](qsizetype i, const char* what) {
        return QStringLiteral("line %1 %2").arg(i + 1).arg(QLatin1String(what));
    };
    switch (starter) {
    case Starter::i3: {
        // dex: every line a comment, a group header ending in "]" or a
        // key=value pair of a group; no group twice.
        QSet<QByteArray> groups;
        bool inGroup = false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Python reads the file with its line ends (CR LF too) taken off.
            const QByteArray& l = lines[i].text;
            if (l.startsWith('#') || l.trimmed().isEmpty())
                continue;
            if (l.startsWith('[')) {
                if (!l.endsWith(']'))
                    return notRead(lineWhy(i, "opens no group"));
                const QByteArray group = l.mid(1, l.size() - 2);
                if (groups.contains(group))
                    return notRead(QStringLiteral("the group \u201c%1\u201d comes twice").arg(QString::fromUtf8(group)));
                groups.insert(group);
                inGroup = true;
                continue;
            }
            if (!inGroup)
                return notRead(lineWhy(i, "belongs to no group"));
            if (l.indexOf('=') <= 0)
                return notRead(lineWhy(i, "is not a key and a value"));
        }
        const QByteArray type = values.value("Type");
        if (type.isEmpty() || (values.value("Name").isEmpty() && type != "Service"))
            return notRead(QStringLiteral("it has no Type or no Name"));
        if (type != "Application" && type != "Service")
            return notRead(QStringLiteral("its Type is not Application"));
        if (values.value("Exec").isEmpty())
            return notRead(QStringLiteral("it has no Exec command"));
        // dex stops the whole start at a Hidden it cannot read as a boolean.
        if (const auto hidden = values.constFind("Hidden");
            hidden != values.constEnd() && *hidden != "true" && *hidden != "True" && *hidden != "false" && *hidden != "False")
            return notRead(QStringLiteral("Hidden=%1 is neither true nor false").arg(QString::fromUtf8(*hidden)) +
                           QLatin1String(kDexStops));
        return {};
    }
    case Starter::openbox: {
        // pyxdg refuses a file with a line outside a group or without "=".
        bool inGroup = false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray l = lines[i].text.trimmed();
            if (l.isEmpty() || l.startsWith('#'))
                continue;
            if (l.startsWith('[')) {
                inGroup = true;
                continue;
            }
            if (!inGroup)
                return notRead(lineWhy(i, "belongs to no group"));
            if (!l.contains('='))
                return notRead(lineWhy(i, "is not a key and a value"));
        }
        if (values.value("Exec").isEmpty())
            return notRead(QStringLiteral("it has no Exec command"));
        return {};
    }
    case Starter::xfce:
        // xfce4-session starts only applications, by their Exec line.
        if (values.value("Type") != "Application")
            return notRead(QStringLiteral("its Type is not Application"));
        if (values.value("Exec").isEmpty())
            return notRead(QStringLiteral("it has no Exec command"));
        return {};
    case Starter::gnome:
    case Starter::lxde:
    case Starter::mate: {
        // GLib's key files refuse a file with a line that is neither a
        // comment, a group nor a key, a key outside a group, or a line that
        // is not UTF-8.
        bool inGroup = false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray l = lines[i].text.trimmed();
            if (l.isEmpty() || l.startsWith('#'))
                continue;
            if (QString::fromUtf8(l).toUtf8() != l)
                return notRead(lineWhy(i, "is not UTF-8"));
            if (l.startsWith('[')) {
                if (!l.endsWith(']'))
                    return notRead(lineWhy(i, "opens no group"));
                inGroup = true;
                continue;
            }
            if (!inGroup)
                return notRead(lineWhy(i, "belongs to no group"));
            if (l.indexOf('=') <= 0)
                return notRead(lineWhy(i, "is not a key and a value"));
        }
        return {};
    }
    default: return {};
    }
}

// Where an item's path points: the person's folder or a system folder, and
// the entry's file name.
struct EntryName {
    QString folder;
    QString name;
    bool system = false;
};

// The folder and name when path names a ".desktop" file directly in one of
// the folders.
std::optional<EntryName> entryName(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    if (!clean.endsWith(QStringLiteral(".desktop")))
        return std::nullopt;
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    const QString dir = clean.left(slash);
    const QString name = clean.mid(slash + 1);
    if (dir == QDir::cleanPath(SessionLoginItems::folder()))
        return EntryName{dir, name, false};
    for (const QString& system : SessionLoginItems::systemFolders())
        if (dir == QDir::cleanPath(system))
            return EntryName{dir, name, true};
    return std::nullopt;
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The file the session reads for this name: the person's entry, else the
// first system folder's.
QString effectivePath(const QString& name) {
    const QString own = SessionLoginItems::folder() + QLatin1Char('/') + name;
    if (exists(own))
        return own;
    for (const QString& system : SessionLoginItems::systemFolders()) {
        const QString path = system + QLatin1Char('/') + name;
        if (exists(path))
            return path;
    }
    return {};
}

// Names of ".desktop" entries in dir that survive the trip to text.
QStringList entryNames(const QString& dir) {
    QStringList out;
    const QByteArray dirBytes = QFile::encodeName(dir);
    DIR* d = ::opendir(dirBytes.constData());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (!name.endsWith(".desktop") || name == ".desktop")
            continue;
        const QString text = QFile::decodeName(name);
        if (QFile::encodeName(text) == name)  // a name that does not survive as text cannot be named again
            out << text;
    }
    ::closedir(d);
    return out;
}

std::optional<QByteArray> readEntry(const QString& path) {
    // Entries are often links into the system's application folders.
    return SafeFile::read(path, kMaxEntryBytes, false, true);
}

// The text the session's starter reads for an entry's file name. Most
// starters read one file: the person's, else the first system folder's.
// xfce4-session lays the files of that name over each other key by key: the
// person's over the first system folder's over the next one's, so a key the
// person's file lacks comes from the system's. Their texts are read here
// lowest first, each in a group of its own ahead of it, so keys outside any
// group stay in their own file: the main groups then merge as Xfce merges
// them. Nothing where a file that is there cannot be read; with `tooLarge`,
// a file over the cap is read in part and said so.
std::optional<QByteArray> sessionTextOf(const QString& name, Starter starter, bool* tooLarge = nullptr) {
    QStringList paths;
    if (starter == Starter::xfce) {
        const QStringList systems = SessionLoginItems::systemFolders();
        for (auto it = systems.crbegin(); it != systems.crend(); ++it)
            if (exists(*it + QLatin1Char('/') + name))
                paths << *it + QLatin1Char('/') + name;
        if (const QString own = SessionLoginItems::folder() + QLatin1Char('/') + name; exists(own))
            paths << own;
    } else if (const QString path = effectivePath(name); !path.isEmpty()) {
        paths << path;
    }
    if (paths.isEmpty())
        return std::nullopt;
    if (paths.size() == 1 && !tooLarge)
        return readEntry(paths.first());
    QByteArray layered;
    for (const QString& path : std::as_const(paths)) {
        const auto text = tooLarge ? SafeFile::read(path, kMaxEntryBytes + 1, true, true) : readEntry(path);
        if (!text)
            return std::nullopt;
        if (tooLarge && text->size() > kMaxEntryBytes)
            *tooLarge = true;
        if (paths.size() == 1)
            return text;
        layered += "[X-Layer]\n" + *text;
        if (!layered.endsWith('\n'))
            layered += '\n';
    }
    return layered;
}

// Replaces the entry with new text in one rename, keeping its mode. A link
// becomes a file of its own holding the text, so the linked file is never
// written; an entry owned by someone else is left alone, since its owner
// could not be kept.
bool rewrite(const QString& path, const QByteArray& text) {
    const QByteArray bytes = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0)
        return false;
    mode_t mode = 0644;
    if (S_ISREG(st.st_mode)) {
        if (st.st_uid != ::geteuid())
            return false;
        mode = st.st_mode & 07777;
    } else if (!S_ISLNK(st.st_mode)) {
        return false;
    }
    return AtomicFile::write(bytes, text, mode) == 0;
}

// Writes a new entry of the person's own.
bool writeOwn(const QString& path, const QByteArray& text) {
    return QDir().mkpath(SessionLoginItems::folder()) && AtomicFile::write(QFile::encodeName(path), text, 0644) == 0;
}

// A string value with the desktop-entry escapes undone.
QString unescaped(const QByteArray& value) { return QString::fromUtf8(unescapeDesktopEntryValue(value)); }

QStringList listValue(const QByteArray& value) {
    QStringList out;
    for (const QByteArray& part : value.split(';'))
        if (!part.trimmed().isEmpty())
            out << unescaped(part.trimmed());
    return out;
}

// The keys of a localised value to look for, best first: "Name[de_DE@x]",
// "Name[de_DE]", "Name[de@x]", "Name[de]", as the desktop-entry rules say.
QList<QByteArray> localisedKeys(const QByteArray& key, const QString& locale) {
    QByteArray l = locale.toUtf8();
    QByteArray modifier;
    if (const qsizetype at = l.indexOf('@'); at >= 0) {
        modifier = l.mid(at + 1);
        l.truncate(at);
    }
    if (const qsizetype dot = l.indexOf('.'); dot >= 0)
        l.truncate(dot);
    QByteArray lang = l, country;
    if (const qsizetype us = l.indexOf('_'); us >= 0) {
        lang = l.left(us);
        country = l.mid(us + 1);
    }
    QList<QByteArray> keys;
    if (lang.isEmpty() || lang == "C" || lang == "POSIX")
        return keys;
    auto add = [&](const QByteArray& tag) { keys << key + '[' + tag + ']'; };
    if (!country.isEmpty() && !modifier.isEmpty())
        add(lang + '_' + country + '@' + modifier);
    if (!country.isEmpty())
        add(lang + '_' + country);
    if (!modifier.isEmpty())
        add(lang + '@' + modifier);
    add(lang);
    return keys;
}

}  // namespace

QString SessionLoginItems::folder() { return Roots::configHome() + QStringLiteral("/autostart"); }

QStringList SessionLoginItems::systemFolders() {
    // The XDG rule: relative entries are ignored; none at all means /etc/xdg.
    QStringList dirs;
    for (const QString& dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dirs << QDir::cleanPath(dir);
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    QStringList out;
    for (const QString& dir : dirs) {
        const QString folder = QDir::cleanPath(Roots::system(dir + QStringLiteral("/autostart")));
        if (!out.contains(folder))
            out << folder;
    }
    return out;
}

bool SessionLoginItems::isShown(const QByteArray& entry) { return shownFor(entry, sessionDesktops()); }

QStringList SessionLoginItems::sessionDesktops() {
    const QStringList names = CurrentDesktop::names();
    if (!names.isEmpty())
        return names;
    // A session of a bare window manager often sets no desktop names: its
    // session's own name says whose starter runs, where a starter goes by
    // that name. A display manager's own names ("lightdm-xsession" for its
    // default session, "default") name none and count as no name.
    for (const char* variable : {"XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
        if (const QString name = qEnvironmentVariable(variable);
            !name.isEmpty() && !name.contains(QLatin1Char('/')) && starterFor({name}) != Starter::other)
            return {name};
    // Started with none of these ("exec openbox-session" in .xinitrc, or
    // through a display manager's default session): the running window
    // manager tells whose starter runs, where it has one.
    xcb_connection_t* display = gDisplayForTesting.load();
    const std::optional<QByteArray> manager = display ? x11WindowManagerName(display) : x11WindowManagerName();
    if (manager) {
        const QString name = QString::fromUtf8(*manager);
        const Starter starter = starterFor({name});
        if (starter == Starter::openbox || starter == Starter::i3)
            return {name};
    }
    return {};
}

void SessionLoginItems::setDisplayForTesting(xcb_connection_t* connection) { gDisplayForTesting.store(connection); }

QByteArray SessionLoginItems::hiddenText(const QByteArray& entry) {
    QList<Line> lines = splitLines(entry);
    const auto groups = mainGroups(lines, starterFor(sessionDesktops()));
    if (groups.isEmpty())
        return {};
    // The mark goes in the last group, which every reader takes in: a
    // reader that merges the groups takes its last line, pyxdg only that
    // group.
    bool inLast = false;
    for (const auto& [header, last] : groups) {
        for (qsizetype i = header + 1; i < last; ++i) {
            QByteArray key, value;
            if (keyValue(lines[i].text, &key, &value) && key == "Hidden") {
                lines[i].text = "Hidden=true";
                inLast = inLast || header == groups.last().first;
            }
        }
    }
    if (!inLast) {
        const qsizetype header = groups.last().first;
        // The mark needs a line of its own: a header ended by the text's end
        // or by a carriage return alone gets a line feed.
        if (!lines[header].end.endsWith('\n'))
            lines[header].end += '\n';
        lines.insert(header + 1, Line{"Hidden=true", lines[header].end});
    }
    return joinLines(lines);
}

QByteArray SessionLoginItems::shownText(const QByteArray& entry) {
    QList<Line> lines = splitLines(entry);
    const QStringList desktops = sessionDesktops();
    const Starter starter = starterFor(desktops);
    const auto groups = mainGroups(lines, starter);
    if (groups.isEmpty())
        return {};
    if (shownFor(entry, desktops))
        return entry;
    // Last group first, so the indices of the earlier ones still hold.
    for (qsizetype g = groups.size() - 1; g >= 0; --g) {
        for (qsizetype i = groups[g].second - 1; i > groups[g].first; --i) {
            QByteArray key, value;
            if (keyValue(lines[i].text, &key, &value) && hidesEntry(key, value, starter))
                lines.removeAt(i);
        }
    }
    return joinLines(lines);
}

QString SessionLoginItems::messagesLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

bool SessionLoginItems::programExists(const QString& tryExec) {
    if (tryExec.isEmpty())
        return true;
    if (!QDir::isAbsolutePath(tryExec))
        return !QStandardPaths::findExecutable(tryExec).isEmpty();
    // The path itself, or the same path in the sample system.
    for (const QString& path : {tryExec, Roots::system(tryExec)}) {
        struct stat st {};
        const QByteArray bytes = QFile::encodeName(path);
        if (::stat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(bytes.constData(), X_OK) == 0)
            return true;
    }
    return false;
}

std::optional<SessionLoginItems::Entry> SessionLoginItems::describe(
    const QString& path, const QByteArray& text, const QStringList& desktops, const QString& messagesLocale,
    const std::function<bool(const QString&)>& programExists) {
    const QList<Line> lines = splitLines(text);
    const Starter starter = starterFor(desktops);
    const auto groups = mainGroups(lines, starter);
    if (groups.isEmpty())
        return std::nullopt;
    QHash<QByteArray, QByteArray> values;  // the last line of a key counts, as the desktop reads it
    for (const auto& [header, last] : groups) {
        for (qsizetype i = header + 1; i < last; ++i) {
            QByteArray key, value;
            if (keyValue(lines[i].text, &key, &value))
                values.insert(key, value);
        }
    }
    Entry e;
    e.path = path;
    e.fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QList<QByteArray> nameKeys = localisedKeys("Name", messagesLocale);
    nameKeys << QByteArray("Name");
    for (const QByteArray& key : std::as_const(nameKeys)) {
        if (const auto it = values.constFind(key); it != values.constEnd() && !it->isEmpty()) {
            e.name = unescaped(*it);
            break;
        }
    }
    if (e.name.trimmed().isEmpty())
        e.name = e.fileName.endsWith(QStringLiteral(".desktop")) ? e.fileName.chopped(8) : e.fileName;
    e.switchedOn = shownFor(text, desktops);
    e.exec = unescaped(values.value("Exec"));

    const QStringList only = listValue(values.value("OnlyShowIn"));
    const QStringList notIn = listValue(values.value("NotShowIn"));
    // openbox's starter and dex compare the lists with the one name they
    // are given, whatever the session's names are.
    const QStringList names = starter == Starter::openbox ? QStringList{QStringLiteral("OPENBOX")}
                              : starter == Starter::i3    ? QStringList{QStringLiteral("i3")}
                                                          : desktops;
    // Xfce's session and dex find their own name in these lists in any case,
    // and Xfce starts an entry its settings switched on for it whatever
    // OnlyShowIn says.
    const bool xfce = starter == Starter::xfce;
    const Qt::CaseSensitivity sensitivity = xfce || starter == Starter::i3 ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool xfceOverride = xfce && hiddenBy(values.value("X-XFCE-Autostart-Override"), Starter::xfce);
    QStringList excluded;
    for (const QString& d : names)
        if (notIn.contains(d, sensitivity))
            excluded << d;
    bool onlyMatches = only.isEmpty() || xfceOverride;
    bool named = false;
    for (const QString& d : names)
        named = named || only.contains(d, sensitivity);
    onlyMatches = onlyMatches || named;
    // openbox's starter starts an entry whose OnlyShowIn names it even where
    // NotShowIn names it too.
    if (starter == Starter::openbox && named)
        excluded.clear();
    const QString tryExec = unescaped(values.value("TryExec"));
    e.forThisDesktop = onlyMatches && excluded.isEmpty();
    if (const QString refused = refusal(lines, values, starter); !refused.isEmpty())
        e.notStarting = refused;
    else if (!onlyMatches)
        e.notStarting = QStringLiteral("Not started on this desktop: only on %1").arg(only.join(QStringLiteral(", ")));
    else if (!excluded.isEmpty())
        e.notStarting = QStringLiteral("Not started on this desktop: not on %1").arg(excluded.join(QStringLiteral(", ")));
    else if (!tryExec.isEmpty() && programExists && !programExists(tryExec))
        e.notStarting = QStringLiteral("Not started: \u201c%1\u201d is not installed").arg(tryExec);
    return e;
}

QString SessionLoginItems::sessionPath(const QString& fileName) { return effectivePath(fileName); }

std::optional<QByteArray> SessionLoginItems::sessionText(const QString& fileName) {
    return sessionTextOf(fileName, starterFor(sessionDesktops()));
}

QByteArray SessionLoginItems::overLayers(const QString& fileName, const QByteArray& own) {
    const QStringList desktops = sessionDesktops();
    if (starterFor(desktops) != Starter::xfce || !shownFor(own, desktops))
        return own;
    // What the system's files of that name say beneath the person's.
    QByteArray below;
    const QStringList systems = systemFolders();
    for (auto it = systems.crbegin(); it != systems.crend(); ++it) {
        if (const auto text = readEntry(*it + QLatin1Char('/') + fileName)) {
            below += "[X-Layer]\n" + *text;
            if (!below.endsWith('\n'))
                below += '\n';
        }
    }
    if (below.isEmpty() || shownFor(below + "[X-Layer]\n" + own, desktops))
        return own;
    // The person's file states each key that keeps the system's hidden.
    QList<Line> lines = splitLines(own);
    const auto groups = mainGroups(lines, Starter::xfce);
    QHash<QByteArray, QByteArray> beneath;
    const QList<Line> belowLines = splitLines(below);
    for (const auto& [header, last] : mainGroups(belowLines, Starter::xfce)) {
        for (qsizetype k = header + 1; k < last; ++k) {
            QByteArray key, value;
            if (keyValue(belowLines[k].text, &key, &value))
                beneath.insert(key, value);
        }
    }
    QList<QByteArray> added;
    if (hidesEntry("Hidden", beneath.value("Hidden"), Starter::xfce))
        added << "Hidden=false";
    if (hidesEntry("RunHook", beneath.value("RunHook"), Starter::xfce))
        added << "RunHook=0";
    if (groups.isEmpty())
        return own;
    const qsizetype header = groups.last().first;
    if (!lines[header].end.endsWith('\n'))
        lines[header].end += '\n';
    for (qsizetype k = added.size() - 1; k >= 0; --k)
        lines.insert(header + 1, Line{added[k], lines[header].end});
    return joinLines(lines);
}

QList<SessionLoginItems::Entry> SessionLoginItems::entries() {
    QStringList names = entryNames(folder());
    for (const QString& system : systemFolders())
        names += entryNames(system);
    names.removeDuplicates();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QFile::encodeName(a) < QFile::encodeName(b);
    });
    const QStringList desktops = sessionDesktops();
    const Starter starter = starterFor(desktops);
    const QString locale = messagesLocale();
    QList<Entry> out;
    for (const QString& name : names) {
        const QString path = effectivePath(name);
        // A byte over the cap tells an entry too long to read from one that
        // fits: the first is listed with why, not left out.
        bool tooLarge = false;
        const auto text = path.isEmpty() ? std::nullopt : sessionTextOf(name, starter, &tooLarge);
        if (!text)
            continue;
        if (tooLarge) {
            Entry e;
            e.path = path;
            e.fileName = name;
            e.name = name.chopped(8);  // without ".desktop"
            e.notStarting = QStringLiteral("Not read: the entry is larger than %1 KB").arg(kMaxEntryBytes / 1024);
            out << e;
            continue;
        }
        if (auto entry = describe(path, *text, desktops, locale, &programExists))
            out << *entry;
    }
    // dex reads every entry before it starts one: an entry it stops at
    // keeps all the others from starting too.
    if (starter == Starter::i3) {
        const auto stopper = std::find_if(out.cbegin(), out.cend(), [](const Entry& e) {
            return e.notStarting.startsWith(kNotReadPrefix) && e.notStarting.endsWith(QLatin1String(kDexStops));
        });
        if (stopper != out.cend()) {
            const QString why = kNotReadPrefix + QStringLiteral("dex stops at \u201c%1\u201d and starts no entry").arg(stopper->name);
            for (Entry& e : out)
                if (e.notStarting.isEmpty())
                    e.notStarting = why;
        }
    }
    return out;
}

QStringList SessionLoginItems::items() {
    QStringList names = entryNames(folder());
    for (const QString& system : systemFolders())
        names += entryNames(system);
    names.removeDuplicates();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QFile::encodeName(a) < QFile::encodeName(b);
    });
    QStringList out;
    for (const QString& name : names) {
        const auto text = sessionText(name);
        if (text && isShown(*text))
            out << effectivePath(name);
    }
    return out;
}

bool SessionLoginItems::contains(const QString& path) {
    const auto entry = entryName(path);
    if (!entry)
        return false;
    const QString effective = effectivePath(entry->name);
    // A system entry the person's entry of the same name overrides counts as
    // that entry: hiding it is what turned the system's item off.
    if (effective.isEmpty() || (!entry->system && effective != entry->folder + QLatin1Char('/') + entry->name))
        return false;
    const auto text = sessionText(entry->name);
    return text && isShown(*text);
}

bool SessionLoginItems::insert(const QString& path) {
    const auto entry = entryName(path);
    if (!entry)
        return false;
    const QString own = folder() + QLatin1Char('/') + entry->name;
    // The system's entry of that name, the one the person's copy overrides.
    QString systemPath;
    for (const QString& system : systemFolders()) {
        if (exists(system + QLatin1Char('/') + entry->name)) {
            systemPath = system + QLatin1Char('/') + entry->name;
            break;
        }
    }
    if (!systemPath.isEmpty()) {
        const auto systemText = readEntry(systemPath);
        if (!systemText)
            return false;
        const auto ownText = exists(own) ? readEntry(own) : std::nullopt;
        if (isShown(*systemText) && ownText && *ownText == hiddenText(*systemText)) {
            // Our own override: removing it lets the system's entry start again.
            if (::unlink(QFile::encodeName(own).constData()) != 0)
                return false;
            return contains(systemPath);
        }
        if (!exists(own)) {
            if (isShown(*systemText))
                return contains(systemPath) || (writeOwn(own, overLayers(entry->name, *systemText)) && contains(own));
            // Switched off in the system's file: the person's copy without
            // the mark shows it (on Xfce, which reads the system's file
            // beneath it, with the mark undone); the system's file is never
            // written.
            const QByteArray shown = shownText(*systemText);
            if (shown.isEmpty() || !isShown(shown))
                return false;
            return writeOwn(own, overLayers(entry->name, shown)) && contains(own);
        }
        // The person's own entry of that name decides: show it as such.
    }
    const auto text = readEntry(own);
    if (!text)
        return false;
    if (contains(path))
        return true;
    QByteArray shown = isShown(*text) ? *text : shownText(*text);
    if (shown.isEmpty() || !isShown(shown))
        return false;
    shown = overLayers(entry->name, shown);
    return (shown == *text || rewrite(own, shown)) && contains(path);
}

bool SessionLoginItems::remove(const QString& path) {
    const auto entry = entryName(path);
    if (!entry)
        return true;
    const QString own = folder() + QLatin1Char('/') + entry->name;
    if (entry->system && !exists(own)) {
        const auto systemText = readEntry(entry->folder + QLatin1Char('/') + entry->name);
        if (!systemText || !isShown(*systemText))
            return true;
        const QByteArray hidden = hiddenText(*systemText);
        if (hidden.isEmpty() || !QDir().mkpath(folder()))
            return false;
        // A file of the person's own: the system's entry is never written.
        return AtomicFile::write(QFile::encodeName(own), hidden, 0644) == 0 && !contains(path);
    }
    const auto text = readEntry(own);
    if (!text || !isShown(*text))
        return true;
    const QByteArray hidden = hiddenText(*text);
    return !hidden.isEmpty() && rewrite(own, hidden) && !contains(path);
}

}  // namespace platform
