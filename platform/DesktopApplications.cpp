#include "platform/DesktopApplications.h"

#include "platform/DirectoryWalk.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

}  // namespace

bool isFlatpakIdentifier(const QString& name) {
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || (part.at(0) >= QLatin1Char('0') && part.at(0) <= QLatin1Char('9')))
            return false;
        for (QChar c : part) {
            const char16_t u = c.unicode();
            const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                            u == '_';
            if (!ok)
                return false;
        }
    }
    return true;
}

namespace {

// Installation files are a few lines; a larger one names nothing worth reading.
constexpr qint64 kInstallationFileLimit = 64 * 1024;

// A key file value with its escapes (\s, \t, \n, \r, \\) undone.
QByteArray keyFileValue(const QByteArray& raw) {
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
        case 's': out += ' '; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: out += raw[i]; break;
        }
    }
    return out;
}

// The Path of each "[Installation ...]" group of one installation file.
// A relative path names nothing; the other groups and keys are the
// installation's name, priority and kind of storage.
QList<QByteArray> installationPaths(const QByteArray& text) {
    QList<QByteArray> paths;
    bool inInstallation = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inInstallation = line.startsWith("[Installation \"") && line.endsWith("\"]");
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inInstallation || eq < 0 || line.left(eq).trimmed() != "Path")
            continue;
        const QByteArray path = keyFileValue(line.mid(eq + 1).trimmed());
        if (path.startsWith('/'))
            paths << path;
    }
    return paths;
}

}  // namespace

namespace {

// A folder a Flatpak variable names as Flatpak takes it: set and not empty,
// a relative one from the working folder, without a trailing "/".
QString flatpakVariableFolder(const char* name) {
    QString dir = QFile::decodeName(qgetenv(name));
    if (dir.isEmpty())
        return {};
    if (!dir.startsWith(QLatin1Char('/')))
        dir = QDir::currentPath() + QLatin1Char('/') + dir;
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QString withoutTrailingSlash(QString path) {
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// A system path as named, and below the system root.
QString belowRoot(const QString& sys, const QString& shown) { return shown == QStringLiteral("/") ? sys : sys + shown; }

struct Installation {
    QString folder;  // below the system root where the system names it
    QString shown;   // as named
    bool named = false;  // named explicitly, so its folder is expected
};

struct Installations {
    QList<Installation> list;
    // What names installations but cannot be read, as named: their
    // applications cannot be known.
    QStringList unreadable;
};

// The installations one "installations.d" folder names, added to `out`.
void readInstallationFiles(const QString& sys, const QString& folderShown, Installations& out) {
    const QByteArray folder = encoded(belowRoot(sys, folderShown));
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            out.unreadable << folderShown;
        return;
    }
    ::close(fd);
    std::vector<platform::DirectoryWalk::Entry> files = platform::DirectoryWalk::list(folder, false);
    // Flatpak reads them in name order; the first to name a folder keeps its place.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::DirectoryWalk::Entry& file : files) {
        if (!file.name.endsWith(".conf") || file.facts.isDirectory())
            continue;
        const std::optional<QByteArray> text = platform::SafeFile::read(file.path, kInstallationFileLimit);
        if (!text) {
            // Whatever it names may hold applications.
            out.unreadable << folderShown + QLatin1Char('/') + QFile::decodeName(file.name);
            continue;
        }
        for (QByteArray path : installationPaths(*text)) {
            while (path.size() > 1 && path.endsWith('/'))
                path.chop(1);
            const QString shown = QFile::decodeName(path);
            const QString installation = belowRoot(sys, shown);
            const bool known = std::any_of(out.list.cbegin(), out.list.cend(),
                                           [&](const Installation& i) { return i.folder == installation; });
            if (!known)
                out.list.append({installation, shown, true});
        }
    }
}

Installations flatpakInstallations(const QString& systemRoot, const QString& dataHome) {
    const QString sys = withoutTrailingSlash(systemRoot);
    Installations out;
    const QString user = flatpakUserInstallation(dataHome);
    if (!user.isEmpty())
        out.list.append({user, user, !qEnvironmentVariableIsEmpty("FLATPAK_USER_DIR")});
    // Moved elsewhere by $FLATPAK_USER_DIR, the default folder's applications
    // are still on disk, and installed again for a session without it. So
    // with the system's installation and configuration moved by
    // $FLATPAK_SYSTEM_DIR and $FLATPAK_CONFIG_DIR.
    if (const QString usual = dataHome + QStringLiteral("/flatpak"); !dataHome.isEmpty() && usual != user)
        out.list.append({usual, usual, false});
    const QString usualSystem = QStringLiteral("/var/lib/flatpak");
    if (const QString system = flatpakVariableFolder("FLATPAK_SYSTEM_DIR"); !system.isEmpty() && system != usualSystem)
        out.list.append({belowRoot(sys, system), system, true});
    out.list.append({belowRoot(sys, usualSystem), usualSystem, false});
    const QString usualConfig = QStringLiteral("/etc/flatpak");
    if (const QString config = flatpakVariableFolder("FLATPAK_CONFIG_DIR"); !config.isEmpty() && config != usualConfig)
        readInstallationFiles(sys, withoutTrailingSlash(config) + QStringLiteral("/installations.d"), out);
    readInstallationFiles(sys, usualConfig + QStringLiteral("/installations.d"), out);
    return out;
}

}  // namespace

QString flatpakUserInstallation(const QString& dataHome) {
    const QString dir = flatpakVariableFolder("FLATPAK_USER_DIR");
    if (dir.isEmpty())
        return dataHome.isEmpty() ? QString() : dataHome + QStringLiteral("/flatpak");
    return dir;
}

QString flatpakSystemInstallation(const QString& systemRoot) {
    const QString system = flatpakVariableFolder("FLATPAK_SYSTEM_DIR");
    return belowRoot(withoutTrailingSlash(systemRoot), system.isEmpty() ? QStringLiteral("/var/lib/flatpak") : system);
}

FlatpakInstallations FlatpakInstallations::read(const QString& systemRoot, const QString& dataHome) {
    FlatpakInstallations out;
    const Installations installations = flatpakInstallations(systemRoot, dataHome);
    out.away = installations.unreadable;
    for (const Installation& installation : installations.list) {
        const QString apps = installation.folder + QStringLiteral("/app");
        out.appFolders << apps;
        // A named installation is there when its repository is: its folder
        // may be missing, or stand empty as the mount point of a disk that
        // is not mounted, and Flatpak refuses it either way.
        struct stat st {};
        if (installation.named && (::stat(encoded(installation.folder + QStringLiteral("/repo")).constData(), &st) != 0 ||
                                   !S_ISDIR(st.st_mode))) {
            out.away << installation.shown;
            continue;
        }
        const int fd = ::open(encoded(apps).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // An installation without applications has no "app" folder yet.
            if (errno != ENOENT)
                out.away << installation.shown;
            continue;
        }
        ::close(fd);
        // Whatever stands there under an identifier's name counts: a half
        // removed installation still hides its data rather than offer it.
        for (const platform::DirectoryWalk::Entry& entry : platform::DirectoryWalk::list(encoded(apps), true)) {
            const QString name = QFile::decodeName(entry.name);
            if (isFlatpakIdentifier(name))
                out.identifiers.insert(name);
        }
    }
    return out;
}

QSet<QString> collectFlatpakIdentifiers(const QString& systemRoot, const QString& dataHome) {
    return FlatpakInstallations::read(systemRoot, dataHome).identifiers;
}

namespace platform {

namespace {

// Entries are small; a larger file is no desktop entry worth reading.
constexpr qsizetype kEntryLimit = 64 * 1024;

QByteArray readEntry(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray text(kEntryLimit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, static_cast<size_t>(text.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    text.truncate(got);
    return text;
}

// The program an Exec or TryExec value runs: its first word without its
// folder, past an "env VAR=value" prefix and the Flatpak launcher.
QString programOf(const QByteArray& value) {
    const QList<QByteArray> words = value.simplified().split(' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
        QByteArray w = words[i];
        if (w.startsWith('"') && w.endsWith('"') && w.size() >= 2)
            w = w.mid(1, w.size() - 2);
        const qsizetype slash = w.lastIndexOf('/');
        const QByteArray base = slash < 0 ? w : w.mid(slash + 1);
        if (base == "env" || w.contains('=') || w.startsWith('-'))
            continue;
        if (base == "flatpak") {
            // "flatpak run [options] <id> ...": the identifier names it.
            for (qsizetype j = i + 1; j < words.size(); ++j) {
                if (words[j] == "run" || words[j].startsWith('-'))
                    continue;
                return QString::fromUtf8(words[j]);
            }
            return {};
        }
        return QString::fromUtf8(base);
    }
    return {};
}

}  // namespace

void DesktopApplicationIndex::addEntry(const QByteArray& entryPath, const QByteArray& entryText) {
    const qsizetype slash = entryPath.lastIndexOf('/');
    QByteArray file = slash < 0 ? entryPath : entryPath.mid(slash + 1);
    if (!file.endsWith(".desktop"))
        return;
    file.chop(8);
    QStringList names{QString::fromUtf8(file)};
    bool inMain = false;
    for (const QByteArray& raw : entryText.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        if (line.startsWith("Exec=") || line.startsWith("TryExec="))
            names << programOf(line.mid(line.indexOf('=') + 1));
    }
    for (const QString& name : std::as_const(names)) {
        const QString key = name.toLower();
        // The first entry to claim a name keeps it: the person's folder is read first.
        if (!key.isEmpty() && !byName_.contains(key))
            byName_.insert(key, entryPath);
    }
}

DesktopApplicationIndex DesktopApplicationIndex::build() {
    DesktopApplicationIndex index;
    const QString dataHome = Roots::dataHome();
    const QStringList folders{
        dataHome + QStringLiteral("/applications"),
        flatpakUserInstallation(dataHome) + QStringLiteral("/exports/share/applications"),
        flatpakSystemInstallation(Roots::systemRoot()) + QStringLiteral("/exports/share/applications"),
        Roots::system(QStringLiteral("/usr/local/share/applications")),
        Roots::system(QStringLiteral("/usr/share/applications")),
    };
    for (const QString& folder : folders) {
        for (const DirectoryWalk::Entry& entry : DirectoryWalk::list(encoded(folder), true)) {
            if ((entry.facts.isRegular() || entry.facts.isSymlink()) && entry.name.endsWith(".desktop"))
                index.addEntry(entry.path, readEntry(entry.path));
        }
    }
    // A Flatpak application without an exported entry still answers to its
    // identifier, by the first installation that holds it.
    const FlatpakInstallations flatpak = FlatpakInstallations::read(Roots::systemRoot(), dataHome);
    const QStringList& installations = flatpak.appFolders;
    for (const QString& id : flatpak.identifiers) {
        if (index.byName_.contains(id.toLower()))
            continue;
        QString folder = installations.value(0) + QLatin1Char('/') + id;
        for (const QString& installation : installations) {
            if (QFile::exists(installation + QLatin1Char('/') + id)) {
                folder = installation + QLatin1Char('/') + id;
                break;
            }
        }
        index.byName_.insert(id.toLower(), encoded(folder));
    }
    return index;
}

std::optional<QByteArray> DesktopApplicationIndex::find(const QString& name) const {
    const auto it = byName_.constFind(name.toLower());
    if (it == byName_.constEnd())
        return std::nullopt;
    return *it;
}

}  // namespace platform
