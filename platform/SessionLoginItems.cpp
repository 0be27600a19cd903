#include "platform/SessionLoginItems.h"

#include "platform/AtomicFile.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr qint64 kMaxEntryBytes = 256 * 1024;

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

// The lines [first, last) of the "[Desktop Entry]" group after its header;
// false when the text has no such group.
bool mainGroup(const QList<Line>& lines, qsizetype* header, qsizetype* last) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].text.trimmed() != "[Desktop Entry]")
            continue;
        *header = i;
        qsizetype j = i + 1;
        while (j < lines.size() && !lines[j].text.trimmed().startsWith('['))
            ++j;
        *last = j;
        return true;
    }
    return false;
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

bool hidesEntry(const QByteArray& key, const QByteArray& value) {
    return (key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false");
}

// The entry's path when it names a ".desktop" file directly in the folder.
QString entryPath(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const QString dir = QDir::cleanPath(SessionLoginItems::folder());
    if (!clean.startsWith(dir + QLatin1Char('/')) || !clean.endsWith(QStringLiteral(".desktop")))
        return {};
    if (clean.mid(dir.size() + 1).contains(QLatin1Char('/')))
        return {};
    return clean;
}

std::optional<QByteArray> readEntry(const QString& path) {
    // Entries are often links into the system's application folders.
    return SafeFile::read(path, kMaxEntryBytes, false, true);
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

}  // namespace

QString SessionLoginItems::folder() { return Roots::homePath(QStringLiteral(".config/autostart")); }

bool SessionLoginItems::isShown(const QByteArray& entry) {
    const QList<Line> lines = splitLines(entry);
    qsizetype header = 0, last = 0;
    if (!mainGroup(lines, &header, &last))
        return false;
    for (qsizetype i = header + 1; i < last; ++i) {
        QByteArray key, value;
        if (keyValue(lines[i].text, &key, &value) && hidesEntry(key, value))
            return false;
    }
    return true;
}

QByteArray SessionLoginItems::hiddenText(const QByteArray& entry) {
    QList<Line> lines = splitLines(entry);
    qsizetype header = 0, last = 0;
    if (!mainGroup(lines, &header, &last))
        return {};
    bool replaced = false;
    for (qsizetype i = header + 1; i < last; ++i) {
        QByteArray key, value;
        if (keyValue(lines[i].text, &key, &value) && key == "Hidden") {
            lines[i].text = "Hidden=true";
            replaced = true;
        }
    }
    if (!replaced) {
        if (lines[header].end.isEmpty())
            lines[header].end = "\n";
        lines.insert(header + 1, Line{"Hidden=true", lines[header].end});
    }
    return joinLines(lines);
}

QByteArray SessionLoginItems::shownText(const QByteArray& entry) {
    QList<Line> lines = splitLines(entry);
    qsizetype header = 0, last = 0;
    if (!mainGroup(lines, &header, &last))
        return {};
    for (qsizetype i = last - 1; i > header; --i) {
        QByteArray key, value;
        if (keyValue(lines[i].text, &key, &value) && hidesEntry(key, value))
            lines.removeAt(i);
    }
    return joinLines(lines);
}

QStringList SessionLoginItems::items() {
    QStringList out;
    const QString dir = folder();
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return out;
    QList<QByteArray> names;
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name.endsWith(".desktop") && name != ".desktop")
            names << name;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(name);
        if (QFile::encodeName(path) != QFile::encodeName(dir) + '/' + name)
            continue;  // a name that does not survive as text cannot be named again
        const auto text = readEntry(path);
        if (text && isShown(*text))
            out << path;
    }
    return out;
}

bool SessionLoginItems::contains(const QString& path) {
    const QString entry = entryPath(path);
    if (entry.isEmpty())
        return false;
    const auto text = readEntry(entry);
    return text && isShown(*text);
}

bool SessionLoginItems::insert(const QString& path) {
    const QString entry = entryPath(path);
    if (entry.isEmpty())
        return false;
    const auto text = readEntry(entry);
    if (!text)
        return false;
    if (isShown(*text))
        return true;
    const QByteArray shown = shownText(*text);
    return !shown.isEmpty() && isShown(shown) && rewrite(entry, shown) && contains(entry);
}

bool SessionLoginItems::remove(const QString& path) {
    const QString entry = entryPath(path);
    if (entry.isEmpty())
        return true;
    const auto text = readEntry(entry);
    if (!text || !isShown(*text))
        return true;
    const QByteArray hidden = hiddenText(*text);
    return !hidden.isEmpty() && rewrite(entry, hidden) && !contains(entry);
}

}  // namespace platform
