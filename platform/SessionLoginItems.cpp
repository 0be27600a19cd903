#include "platform/SessionLoginItems.h"

#include "platform/DesktopEntryEscapes.h"

#include "platform/AtomicFile.h"
#include "platform/CurrentDesktop.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/WindowOwners.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QHash>
#include <QSet>
#include <QPair>
#include <QRegularExpression>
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
    unknown,  // a session whose starter is not known: nothing is guessed
    gnome,    // gnome-session (GLib)
    kde,      // KDE's session (KConfig)
    lxde,     // lxsession (GLib)
    lxqt,     // lxqt-session (libqtxdg)
    mate,     // mate-session (GLib)
    xfce,     // xfce4-session (libxfce4util)
    openbox,  // openbox-session's openbox-xdg-autostart (pyxdg)
    i3,       // dex --autostart: Debian's i3 configuration runs it, a sway configuration may
    sway,     // sway as Debian ships it, which starts no entry at all
};

// The starter of the session these desktops name: the first name it knows,
// the most specific first ("ubuntu:GNOME" is GNOME's).
Starter starterFor(const QStringList& desktops) {
    static const std::pair<const char*, Starter> known[] = {
        {"GNOME", Starter::gnome},     {"KDE", Starter::kde},   {"LXDE", Starter::lxde}, {"LXQt", Starter::lxqt},
        {"MATE", Starter::mate},       {"XFCE", Starter::xfce}, {"OPENBOX", Starter::openbox},
        {"i3", Starter::i3},           {"sway", Starter::sway},
    };
    for (const QString& desktop : desktops)
        for (const auto& [name, starter] : known)
            if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return starter;
    return Starter::unknown;
}

// How a session's starter reads its entries: who it is, the names it
// compares OnlyShowIn and NotShowIn with, and the language of its
// localised keys.
struct Reader {
    Starter starter = Starter::unknown;
    QStringList desktops;  // the session's own names, for what is said
    QStringList names;     // compared with OnlyShowIn and NotShowIn
    bool listsRead = true;  // dex without --environment reads neither list
    QString locale;
};

Reader readerFor(const QStringList& desktops, const QString& locale);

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

// A line's key and value as the starter reads them. dex takes both as
// written around the first "=", spaces and all ("Hidden = true" is no
// Hidden there); the others trim them.
bool keyValue(const QByteArray& line, QByteArray* key, QByteArray* value, Starter starter = Starter::unknown) {
    if (starter == Starter::i3) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            return false;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            return false;
        *key = line.left(eq);
        *value = line.mid(eq + 1);
        return true;
    }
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

QList<QByteArray> localisedKeys(const QByteArray& key, const QString& locale);

// A key's name without its language ("Hidden" of "Hidden[de]").
QByteArray baseKey(const QByteArray& key) {
    const qsizetype bracket = key.indexOf('[');
    return bracket < 0 ? key : key.left(bracket);
}

// The main group's values as the starter merges them: a key's last line
// counts. Xfce's reader gives a key in the person's language ("Hidden[de]"
// for de_DE) before the plain one, whatever key it is.
QHash<QByteArray, QByteArray> mainValues(const QList<Line>& lines, const Reader& reader) {
    QHash<QByteArray, QByteArray> values;
    for (const auto& [header, last] : mainGroups(lines, reader.starter)) {
        for (qsizetype i = header + 1; i < last; ++i) {
            QByteArray key, value;
            if (keyValue(lines[i].text, &key, &value, reader.starter))
                values.insert(key, value);
        }
    }
    if (reader.starter == Starter::xfce && !reader.locale.isEmpty()) {
        QSet<QByteArray> localised;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it.key().contains('['))
                localised.insert(baseKey(it.key()));
        for (const QByteArray& key : std::as_const(localised)) {
            for (const QByteArray& variant : localisedKeys(key, reader.locale)) {
                if (const auto it = values.constFind(variant); it != values.constEnd()) {
                    values.insert(key, *it);
                    break;
                }
            }
        }
    }
    return values;
}

// Whether a key of the main group feeds the key `name` as the starter reads
// it: the key itself, and under Xfce its variant in the person's language.
bool feeds(const QByteArray& key, const QByteArray& name, const Reader& reader) {
    if (key == name)
        return true;
    if (reader.starter != Starter::xfce || baseKey(key) != name)
        return false;
    return localisedKeys(name, reader.locale).contains(key);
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
    case Starter::lxqt:
        // libqtxdg: anything but an empty value, "0" or "false" in any case.
        return !value.isEmpty() && value != "0" && value.compare("false", Qt::CaseInsensitive) != 0;
    case Starter::openbox:
    case Starter::i3:
        // pyxdg and dex: "true" or "True" only; "1" is false to both.
        return value == "true" || value == "True";
    default: return glibTrue(value);
    }
}

// Whether X-GNOME-Autostart-enabled keeps the starter from starting the
// entry. GNOME's session starts an entry with that key only when it reads
// true; mate-session, xfce4-session, lxsession, lxqt-session, openbox's
// starter and dex never read it; elsewhere "false" or "0" is the desktop's
// own off.
bool disabledBy(const QByteArray& value, Starter starter) {
    switch (starter) {
    case Starter::gnome: return !glibTrue(value);
    case Starter::mate:
    case Starter::xfce:
    case Starter::lxde:
    case Starter::lxqt:
    case Starter::openbox:
    case Starter::i3:
    case Starter::sway: return false;
    default: return glibFalse(value);
    }
}

// A line that keeps the session's starter from starting the entry at login:
// the starter's own off. (Xfce's RunHook makes a trigger, not an off.)
bool hidesEntry(const QByteArray& key, const QByteArray& value, const Reader& reader) {
    if (feeds(key, "Hidden", reader))
        return hiddenBy(value, reader.starter);
    if (key == "X-GNOME-Autostart-enabled")
        return disabledBy(value, reader.starter);
    return false;
}

// Whether the session starts the entry as far as its own flags go: a key's
// last line counts, in the "[Desktop Entry]" groups the starter reads. False
// for a text without that group.
bool shownFor(const QByteArray& entry, const Reader& reader) {
    const QList<Line> lines = splitLines(entry);
    if (mainGroups(lines, reader.starter).isEmpty())
        return false;
    const QHash<QByteArray, QByteArray> values = mainValues(lines, reader);
    if (hiddenBy(values.value("Hidden"), reader.starter))
        return false;
    if (const auto it = values.constFind("X-GNOME-Autostart-enabled"); it != values.constEnd() && disabledBy(*it, reader.starter))
        return false;
    return true;
}

// xfce4-session runs an entry whose RunHook reads other than 0 at that
// event (log-out, suspend...), never at login. libxfce4util reads the number
// with strtol (leading blanks and a sign, then digits, the rest ignored; no
// digits read as 0), takes the default, 0, where that overflows a long, and
// keeps the low 32 bits of the rest as its int: 4294967296 reads as 0,
// 4294967297 as 1.
int runHookOf(const QByteArray& value) {
    errno = 0;
    const long number = std::strtol(value.constData(), nullptr, 10);
    if (errno != 0)
        return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
}

// The event at which Xfce runs an entry of that RunHook, as its session
// settings name them.
QString xfceTrigger(int hook) {
    switch (hook) {
    case 1: return QStringLiteral("Xfce runs it when you log out");
    case 2: return QStringLiteral("Xfce runs it when the computer shuts down");
    case 3: return QStringLiteral("Xfce runs it when the computer restarts");
    case 4: return QStringLiteral("Xfce runs it when the computer suspends");
    case 5: return QStringLiteral("Xfce runs it when the computer hibernates");
    case 6: return QStringLiteral("Xfce runs it when the computer goes into hybrid sleep");
    case 7: return QStringLiteral("Xfce runs it when you switch user");
    default: return QStringLiteral("Xfce never runs it at login (RunHook=%1)").arg(hook);
    }
}

// A start condition as the session's starter reads it.
struct Condition {
    enum class Kind { none, honoured, unknown } kind = Kind::none;
    QString startsOn;  // "Starts when …"
    QString offNote;   // what switched off means for it
    QString why;       // why an unknown kind never starts
};

// A path the way a person reads it: the home as "~".
QString shownPath(const QString& path) {
    const QString home = Roots::home();
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// The settings people know by name in the desktop's own panels.
QString settingName(const QString& schema, const QString& key) {
    static const struct {
        const char* schema;
        const char* key;
        const char* name;
    } known[] = {
        {"org.gnome.desktop.a11y.applications", "screen-reader-enabled", "the Screen Reader setting"},
        {"org.gnome.desktop.a11y.applications", "screen-keyboard-enabled", "the Screen Keyboard setting"},
        {"org.gnome.desktop.a11y.applications", "screen-magnifier-enabled", "the Zoom setting"},
    };
    for (const auto& k : known)
        if (schema == QLatin1String(k.schema) && key == QLatin1String(k.key))
            return QLatin1String(k.name);
    return QStringLiteral("the setting \u201c%1\u201d of \u201c%2\u201d").arg(key, schema);
}

// AutostartCondition as gnome-session and mate-session read it: a kind,
// named in any case, then blanks, then what it names. Both know "GSettings
// <schema> <key>" (a Boolean setting), "if-exists <file>" and "unless-exists
// <file>" (a relative file in the configuration home); gnome-session also
// "GNOME3 if-session <name>" and "GNOME3 unless-session <name>". An entry
// with a kind its starter does not know never starts. The others do not
// read the key at all. `value` has only its leading blanks taken off, as
// GLib reads a string.
Condition conditionOf(const QByteArray& value, Starter starter) {
    Condition c;
    if ((starter != Starter::gnome && starter != Starter::mate) || value.isEmpty())
        return c;
    // A word up to a blank, and what follows the blanks after it.
    const auto firstWord = [](const QByteArray& text) {
        const auto isBlank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
        qsizetype end = 0;
        while (end < text.size() && !isBlank(text[end]))
            ++end;
        qsizetype rest = end;
        while (rest < text.size() && isBlank(text[rest]))
            ++rest;
        return std::pair(text.left(end), text.mid(rest));
    };
    const auto [kind, named] = firstWord(value);
    const QString text = QString::fromUtf8(value);
    const auto unknown = [&] {
        c.kind = Condition::Kind::unknown;
        c.why = QStringLiteral("Not started: this session cannot read its start condition \u201c%1\u201d").arg(text);
        return c;
    };
    if (kind.compare("if-exists", Qt::CaseInsensitive) == 0 || kind.compare("unless-exists", Qt::CaseInsensitive) == 0) {
        QString file = QString::fromUtf8(named);
        if (!QDir::isAbsolutePath(file))
            file = Roots::configHome() + (file.isEmpty() ? QString() : QLatin1Char('/') + file);
        const QString shown = QStringLiteral("\u201c%1\u201d").arg(shownPath(file));
        c.kind = Condition::Kind::honoured;
        if (kind.compare("if-exists", Qt::CaseInsensitive) == 0) {
            c.startsOn = QStringLiteral("Starts when %1 exists").arg(shown);
            c.offNote = QStringLiteral("Switched off: it does not start even when %1 exists").arg(shown);
        } else {
            c.startsOn = QStringLiteral("Starts while %1 does not exist").arg(shown);
            c.offNote = QStringLiteral("Switched off: it does not start even while %1 does not exist").arg(shown);
        }
        return c;
    }
    if (kind.compare("GSettings", Qt::CaseInsensitive) == 0) {
        // gnome-session wants exactly a schema and a key, one space apart;
        // mate-session takes the rest after the first space as the key.
        const QList<QByteArray> parts = starter == Starter::gnome ? named.split(' ')
                                                                  : QList<QByteArray>{named.left(named.indexOf(' ')),
                                                                                      named.mid(named.indexOf(' ') + 1)};
        if (named.indexOf(' ') < 0 || parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
            return unknown();
        const QString setting = settingName(QString::fromUtf8(parts[0]), QString::fromUtf8(parts[1]));
        c.kind = Condition::Kind::honoured;
        c.startsOn = QStringLiteral("Starts when %1 is on").arg(setting);
        c.offNote = QStringLiteral("Switched off: it does not start even when %1 is on").arg(setting);
        return c;
    }
    if (starter == Starter::gnome && kind.compare("GNOME3", Qt::CaseInsensitive) == 0) {
        const auto [which, name] = firstWord(named);
        const QString session = QStringLiteral("\u201c%1\u201d").arg(QString::fromUtf8(name));
        c.kind = Condition::Kind::honoured;
        if (which.compare("if-session", Qt::CaseInsensitive) == 0) {
            c.startsOn = QStringLiteral("Starts only in the %1 session").arg(session);
            c.offNote = QStringLiteral("Switched off: it does not start even in the %1 session").arg(session);
            return c;
        }
        if (which.compare("unless-session", Qt::CaseInsensitive) == 0) {
            c.startsOn = QStringLiteral("Starts in every session but %1").arg(session);
            c.offNote = QStringLiteral("Switched off: it does not start in any session");
            return c;
        }
    }
    return unknown();
}

// Whether gnome-session runs in its systemd mode, where the units of
// gnome-settings-daemon and the like start what their entries marked
// X-GNOME-HiddenUnderSystemd name, and gnome-session skips those entries.
// The session manager on the session bus says so by its command line; none
// found: nothing known.
QMutex gGnomeModeMutex;
std::optional<bool> gGnomeSystemd;
QString gSessionBusForTesting;

std::optional<bool> gnomeSessionUnderSystemd() {
    QMutexLocker lock(&gGnomeModeMutex);
    if (gGnomeSystemd)
        return gGnomeSystemd;
    QDBusConnection bus = gSessionBusForTesting.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(gSessionBusForTesting, QStringLiteral("tw-login-items-test"));
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    const QDBusReply<uint> pid = bus.interface()->servicePid(QStringLiteral("org.gnome.SessionManager"));
    if (!pid.isValid() || pid.value() == 0)
        return std::nullopt;
    const auto command = SafeFile::read(QStringLiteral("/proc/%1/cmdline").arg(pid.value()), 64 * 1024, false, false);
    if (!command)
        return std::nullopt;
    const QList<QByteArray> words = command->split('\0');
    if (words.isEmpty() || !words.first().endsWith("gnome-session-binary"))
        return std::nullopt;
    // The manager is the same process for the whole session.
    gGnomeSystemd = words.contains("--systemd-service");
    return gGnomeSystemd;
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
    case Starter::lxqt:
        // xfce4-session and lxqt-session start only applications, by their
        // Exec line.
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

bool SessionLoginItems::isShown(const QByteArray& entry) {
    return shownFor(entry, readerFor(sessionDesktops(), messagesLocale()));
}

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
            !name.isEmpty() && !name.contains(QLatin1Char('/')) && starterFor({name}) != Starter::unknown)
            return {name};
    // sway names itself to what it starts by its socket, whoever started it.
    if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
        return {QStringLiteral("sway")};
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

void SessionLoginItems::setSessionBusForTesting(const QString& address) {
    QMutexLocker lock(&gGnomeModeMutex);
    gSessionBusForTesting = address;
    gGnomeSystemd.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("tw-login-items-test"));
}

QByteArray SessionLoginItems::hiddenText(const QByteArray& entry) {
    QList<Line> lines = splitLines(entry);
    const Reader reader = readerFor(sessionDesktops(), messagesLocale());
    const auto groups = mainGroups(lines, reader.starter);
    if (groups.isEmpty())
        return {};
    // The mark goes in the last group, which every reader takes in: a
    // reader that merges the groups takes its last line, pyxdg only that
    // group. A line any reader takes for Hidden says true, and so does
    // Xfce's Hidden in the person's language.
    bool inLast = false;
    for (const auto& [header, last] : groups) {
        for (qsizetype i = header + 1; i < last; ++i) {
            QByteArray key, value;
            if (!keyValue(lines[i].text, &key, &value))
                continue;
            if (key == "Hidden") {
                lines[i].text = "Hidden=true";
                inLast = inLast || header == groups.last().first;
            } else if (feeds(key, "Hidden", reader)) {
                lines[i].text = key + "=true";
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
    const Reader reader = readerFor(sessionDesktops(), messagesLocale());
    const auto groups = mainGroups(lines, reader.starter);
    if (groups.isEmpty())
        return {};
    if (shownFor(entry, reader))
        return entry;
    // Last group first, so the indices of the earlier ones still hold.
    for (qsizetype g = groups.size() - 1; g >= 0; --g) {
        for (qsizetype i = groups[g].second - 1; i > groups[g].first; --i) {
            QByteArray key, value;
            if (keyValue(lines[i].text, &key, &value, reader.starter) && hidesEntry(key, value, reader))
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

QString SessionLoginItems::execProgram(const QString& exec) {
    // The first word: up to a blank, or a quoted one, where a backslash
    // takes the next character as it is.
    qsizetype i = 0;
    while (i < exec.size() && exec[i].isSpace())
        ++i;
    QString word;
    if (i < exec.size() && exec[i] == QLatin1Char('"')) {
        for (++i; i < exec.size() && exec[i] != QLatin1Char('"'); ++i) {
            if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
                ++i;
            word += exec[i];
        }
        return word;
    }
    while (i < exec.size() && !exec[i].isSpace())
        word += exec[i++];
    return word;
}

namespace {

// What stands in the way of the session's starting the entry at login, as
// each starter decides it; the entry's fields are filled in.
void judge(SessionLoginItems::Entry& e, const QList<Line>& lines, const QHash<QByteArray, QByteArray>& values,
           const Reader& reader, bool onlyMatches, const QStringList& only, const QStringList& excluded,
           const std::function<bool(const QString&)>& programExists) {
    const Starter starter = reader.starter;
    if (starter == Starter::unknown) {
        e.cannotTell = true;
        e.notStarting = reader.desktops.isEmpty()
                            ? QStringLiteral("Cannot tell whether this session starts it: the session names no desktop, "
                                             "and no program that starts autostart entries was found")
                            : QStringLiteral("Cannot tell whether this session starts it: no starter of autostart "
                                             "entries is known for \u201c%1\u201d")
                                  .arg(reader.desktops.join(QLatin1Char(':')));
        return;
    }
    if (starter == Starter::sway) {
        e.notStarting = QStringLiteral("Not started: sway starts no autostart entries");
        return;
    }
    if (const QString refused = refusal(lines, values, starter); !refused.isEmpty()) {
        e.notStarting = refused;
        e.cannotTell = true;
        return;
    }
    if (!onlyMatches) {
        e.notStarting = QStringLiteral("Not started on this desktop: only on %1").arg(only.join(QStringLiteral(", ")));
        return;
    }
    if (!excluded.isEmpty()) {
        e.notStarting = QStringLiteral("Not started on this desktop: not on %1").arg(excluded.join(QStringLiteral(", ")));
        return;
    }
    // Every starter looks the program up before it starts anything: TryExec
    // where there is one, and the command's own program (GLib refuses the
    // entry; the others fail to start it).
    if (programExists) {
        const QString tryExec = unescaped(values.value("TryExec"));
        if (!tryExec.isEmpty() && !programExists(tryExec)) {
            e.notStarting = QStringLiteral("Not started: \u201c%1\u201d is not installed").arg(tryExec);
            return;
        }
        const QString program = SessionLoginItems::execProgram(e.exec);
        if (!program.isEmpty() && !programExists(program)) {
            e.notStarting = QStringLiteral("Not started: \u201c%1\u201d is not installed").arg(program);
            return;
        }
    }
    // An Xfce trigger runs at its event; writing it as a login item would
    // run it at login or stop it there, so it has no switch anywhere.
    if (const auto hook = values.constFind("RunHook"); hook != values.constEnd() && runHookOf(*hook) != 0) {
        e.trigger = xfceTrigger(runHookOf(*hook));
        if (starter == Starter::xfce) {
            e.notStarting = QStringLiteral("Not started at login: ") + e.trigger;
            return;
        }
    }
    // The condition keeps its blanks at the end, as GLib reads a string.
    QByteArray condition;
    for (const auto& [header, last] : mainGroups(lines, starter)) {
        for (qsizetype i = header + 1; i < last; ++i) {
            QByteArray key, value;
            if (keyValue(lines[i].text, &key, &value) && key == "AutostartCondition") {
                QByteArray raw = lines[i].text.mid(lines[i].text.indexOf('=') + 1);
                while (!raw.isEmpty() && (raw[0] == ' ' || raw[0] == '\t'))
                    raw.remove(0, 1);
                condition = raw;
            }
        }
    }
    const Condition c = conditionOf(condition, starter);
    if (c.kind == Condition::Kind::unknown) {
        e.notStarting = c.why;
        return;
    }
    if (c.kind == Condition::Kind::honoured) {
        e.startsOn = c.startsOn;
        e.offNote = c.offNote;
        return;
    }
    if (starter == Starter::gnome && glibTrue(values.value("X-GNOME-HiddenUnderSystemd"))) {
        const std::optional<bool> systemd = gnomeSessionUnderSystemd();
        if (!systemd) {
            e.cannotTell = true;
            e.notStarting = QStringLiteral("Cannot tell whether this session starts it: in its systemd mode GNOME "
                                           "leaves it to a service of its own, and no session manager answered");
        } else if (*systemd) {
            e.startsOn = QStringLiteral("Started by a systemd service of its own in this GNOME session, not by this entry");
            e.offNote = e.startsOn;
        }
    }
}

// The names the session's starter compares OnlyShowIn and NotShowIn with:
// openbox's starter "OPENBOX", dex the environment it is given.
QString swayDexEnvironment(bool* runs);

Reader readerFor(const QStringList& desktops, const QString& locale) {
    Reader r;
    r.starter = starterFor(desktops);
    r.desktops = desktops;
    r.locale = locale;
    r.names = desktops;
    switch (r.starter) {
    case Starter::openbox: r.names = {QStringLiteral("OPENBOX")}; break;
    case Starter::i3: r.names = {QStringLiteral("i3")}; break;
    case Starter::sway: {
        bool runs = false;
        const QString environment = swayDexEnvironment(&runs);
        if (runs) {
            r.starter = Starter::i3;
            r.names = {environment};
            // dex without an environment reads neither list.
            r.listsRead = !environment.isEmpty();
        }
        break;
    }
    default: break;
    }
    return r;
}

// sway runs what its configuration's exec lines name: where one runs
// "dex --autostart", dex is the starter, with the environment that line
// gives it (`runs` says whether one does). The configuration is the file
// sway 1.7 reads first of ~/.sway/config, <config home>/sway/config,
// ~/.i3/config, <config home>/i3/config, /etc/sway/config and
// /etc/i3/config, with the files its include lines name.
QString swayDexEnvironment(bool* runs) {
    *runs = false;
    const QString home = Roots::home();
    const QString config = Roots::configHome();
    QString first;
    for (const QString& candidate : {home + QStringLiteral("/.sway/config"), config + QStringLiteral("/sway/config"),
                                     home + QStringLiteral("/.i3/config"), config + QStringLiteral("/i3/config"),
                                     Roots::system(QStringLiteral("/etc/sway/config")),
                                     Roots::system(QStringLiteral("/etc/i3/config"))}) {
        if (QFileInfo(candidate).isFile()) {
            first = candidate;
            break;
        }
    }
    QStringList pending{first};
    QSet<QString> read;
    QString environment;
    // A bounded number of files: includes can name each other.
    while (!pending.isEmpty() && read.size() < 64 && !first.isEmpty()) {
        const QString file = pending.takeFirst();
        if (read.contains(file))
            continue;
        read.insert(file);
        const auto text = SafeFile::read(file, 256 * 1024, false, true);
        if (!text)
            continue;
        const QString folder = QFileInfo(file).absolutePath();
        for (const QByteArray& raw : text->split('\n')) {
            const QStringList words = QString::fromUtf8(raw).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            if (words.isEmpty() || words.first().startsWith(QLatin1Char('#')))
                continue;
            if (words.first() == QLatin1String("include") && words.size() == 2) {
                QString pattern = words[1];
                if (pattern.startsWith(QStringLiteral("~/")))
                    pattern = home + pattern.mid(1);
                pattern.replace(QStringLiteral("$HOME"), home).replace(QStringLiteral("$XDG_CONFIG_HOME"), config);
                if (!QDir::isAbsolutePath(pattern))
                    pattern = folder + QLatin1Char('/') + pattern;
                const QFileInfo info(pattern);
                const QDir dir = info.dir();
                for (const QString& name : dir.entryList({info.fileName()}, QDir::Files, QDir::Name))
                    pending << dir.filePath(name);
                continue;
            }
            if (words.first() != QLatin1String("exec") && words.first() != QLatin1String("exec_always"))
                continue;
            qsizetype at = 1;
            while (at < words.size() && words[at].startsWith(QStringLiteral("--no-startup-id")))
                ++at;
            if (at >= words.size() || QFileInfo(words[at]).fileName() != QLatin1String("dex"))
                continue;
            bool autostart = false;
            QString given;
            for (qsizetype w = at + 1; w < words.size(); ++w) {
                const QString& word = words[w];
                if (word == QLatin1String("-a") || word == QLatin1String("--autostart"))
                    autostart = true;
                else if ((word == QLatin1String("-e") || word == QLatin1String("--environment")) && w + 1 < words.size())
                    given = words[++w];
                else if (word.startsWith(QStringLiteral("--environment=")))
                    given = word.mid(14);
                else if (word.startsWith(QStringLiteral("-e")) && word.size() > 2)
                    given = word.mid(2);
            }
            if (autostart) {
                *runs = true;
                environment = given;
            }
        }
    }
    return environment;
}

}  // namespace

std::optional<SessionLoginItems::Entry> SessionLoginItems::describe(
    const QString& path, const QByteArray& text, const QStringList& desktops, const QString& messagesLocale,
    const std::function<bool(const QString&)>& programExists) {
    const Reader reader = readerFor(desktops, messagesLocale);
    const QList<Line> lines = splitLines(text);
    const Starter starter = reader.starter;
    if (mainGroups(lines, starter).isEmpty())
        return std::nullopt;
    const QHash<QByteArray, QByteArray> values = mainValues(lines, reader);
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
    e.switchedOn = shownFor(text, reader);
    e.exec = unescaped(values.value("Exec"));

    const QStringList only = listValue(values.value("OnlyShowIn"));
    const QStringList notIn = listValue(values.value("NotShowIn"));
    // Xfce's session, lxqt-session and dex find their own name in these
    // lists in any case, and Xfce starts an entry its settings switched on
    // for it whatever OnlyShowIn says.
    const bool xfce = starter == Starter::xfce;
    const Qt::CaseSensitivity sensitivity =
        xfce || starter == Starter::i3 || starter == Starter::lxqt ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool xfceOverride = xfce && hiddenBy(values.value("X-XFCE-Autostart-Override"), Starter::xfce);
    QStringList excluded;
    bool named = false;
    if (reader.listsRead) {
        for (const QString& d : reader.names) {
            if (notIn.contains(d, sensitivity))
                excluded << d;
            named = named || only.contains(d, sensitivity);
        }
    }
    const bool onlyMatches = !reader.listsRead || only.isEmpty() || xfceOverride || named;
    // openbox's starter starts an entry whose OnlyShowIn names it even where
    // NotShowIn names it too.
    if (starter == Starter::openbox && named)
        excluded.clear();
    e.forThisDesktop = onlyMatches && excluded.isEmpty();
    judge(e, lines, values, reader, onlyMatches, only, excluded, programExists);
    return e;
}

QString SessionLoginItems::sessionPath(const QString& fileName) { return effectivePath(fileName); }

std::optional<QByteArray> SessionLoginItems::sessionText(const QString& fileName) {
    return sessionTextOf(fileName, starterFor(sessionDesktops()));
}

QByteArray SessionLoginItems::overLayers(const QString& fileName, const QByteArray& own) {
    const Reader reader = readerFor(sessionDesktops(), messagesLocale());
    if (reader.starter != Starter::xfce || !shownFor(own, reader))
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
    if (below.isEmpty() || shownFor(below + "[X-Layer]\n" + own, reader))
        return own;
    // The person's file states that the system's Hidden is not theirs.
    QList<Line> lines = splitLines(own);
    const auto groups = mainGroups(lines, Starter::xfce);
    if (groups.isEmpty())
        return own;
    const qsizetype header = groups.last().first;
    if (!lines[header].end.endsWith('\n'))
        lines[header].end += '\n';
    lines.insert(header + 1, Line{"Hidden=false", lines[header].end});
    // A Hidden in the person's language beneath says false too.
    const QHash<QByteArray, QByteArray> beneath = mainValues(splitLines(below), Reader{Starter::xfce, {}, {}, true, {}});
    for (const QByteArray& key : localisedKeys("Hidden", reader.locale))
        if (beneath.contains(key))
            lines.insert(header + 2, Line{key + "=false", lines[header].end});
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
    const Starter starter = readerFor(desktops, QString()).starter;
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
            for (Entry& e : out) {
                if (e.notStarting.isEmpty()) {
                    e.notStarting = why;
                    e.cannotTell = true;
                }
            }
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

namespace {

// Whether the entry of that file name has a switch in this session: the
// session reads it, and nothing but its own flags decides whether it starts
// at login. Nothing there at all: there is no switch to refuse.
bool switchable(const QString& name) {
    const QString path = effectivePath(name);
    if (path.isEmpty())
        return true;
    const auto text = SessionLoginItems::sessionText(name);
    if (!text)
        return false;
    const auto e = SessionLoginItems::describe(path, *text, SessionLoginItems::sessionDesktops(),
                                               SessionLoginItems::messagesLocale(), &SessionLoginItems::programExists);
    return e && e->switchable();
}

}  // namespace

bool SessionLoginItems::insert(const QString& path) {
    const auto entry = entryName(path);
    if (!entry || !switchable(entry->name))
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
    // An entry without a switch is never written: hiding the screen
    // reader's conditional start, or an Xfce log-out job, takes from the
    // person what no switch offered.
    if (!switchable(entry->name))
        return false;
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
