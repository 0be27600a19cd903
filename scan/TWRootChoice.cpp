/*
 * Maps a root choice to a folder path, a title and an icon, and keeps the last choice and recent
 * folder of each page in the defaults store. The kind selects the branch, and the payload carries
 * the path for volumes and folders. Volumes are stored as a path and folders as a bookmark, so
 * loading a folder means resolving it. loadLastChoice() does not test whether the place is still
 * there; validatedChoice() does, falling back to home. folderPath() only names the folder, while
 * url() also asks for access to it.
 */
#include "scan/TWRootChoice.h"

#include "platform/Roots.h"
#include "platform/Defaults.h"
#include "platform/VolumeFacts.h"
#include "platform/Volumes.h"
#include "scan/DirectoryAccessManager.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHashFunctions>
#include <QLoggingCategory>

#include <sys/stat.h>

namespace {

Q_LOGGING_CATEGORY(lcPicker, "tarnwick.rootpicker")

const char* const kType = ".lastChoice.type";
// Written for volumes only; saving another storable kind removes it.
const char* const kUrlPath = ".lastChoice.urlPath";
// Written for folders only, and cleared in the same way.
const char* const kBookmark = ".lastChoice.bookmark";
// Separate from the last choice, so saveLastChoice() leaves it as it is.
const char* const kRecent = ".recentFolderBookmark";

// stat() follows links, so a link whose target is gone counts as missing, as does a path the
// process may not reach.
bool exists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

QString homeFolder() { return DirectoryAccessManager::shared().realHomeURL(); }

// Without a desktop session (no platform theme) Qt knows no icon theme at
// all; the freedesktop folders and Adwaita, which the app's packages bring,
// are used then. A theme the desktop chose is left alone.
void ensureIconTheme() {
    static bool done = false;
    if (done)
        return;
    // Set before the work, so a run that finds no theme is not repeated for each icon.
    done = true;
    if (!QIcon::themeName().isEmpty())
        return;
    QStringList paths = QIcon::themeSearchPaths();
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // The XDG base directory rules name these two folders for a variable that is unset or empty.
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString icons = dir + QStringLiteral("/icons");
        // "/usr/share" contributes "/usr/share/icons", but only if that folder exists and is not
        // yet on the list.
        if (!paths.contains(icons) && QFileInfo(icons).isDir())
            paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    // The first search path holding the theme's index decides. If none does, the theme name stays
    // empty and themed() relies on its fallback.
    for (const QString& dir : paths) {
        if (QFileInfo(dir + QStringLiteral("/Adwaita/index.theme")).exists()) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
            break;
        }
    }
}

// The theme has to be set up before the lookup. A name the theme lacks gives a null icon, and Qt's
// own file icon provider steps in.
QIcon themed(const char* name, QAbstractFileIconProvider::IconType fallback) {
    ensureIconTheme();
    const QIcon icon = QIcon::fromTheme(QLatin1String(name));
    if (!icon.isNull())
        return icon;
    static QFileIconProvider provider;
    return provider.icon(fallback);
}

void log(const QString& id, const char* what, const QString& error) {
    qCWarning(lcPicker).noquote() << QStringLiteral("[TWRootPicker:") + id + QStringLiteral("] ") +
                                         QLatin1String(what) + error;
}

// Resolves a stored bookmark; a stale one is replaced by a fresh bookmark of
// the same place. Nothing (after a log line) when it cannot be.
std::optional<QString> resolveStored(const QString& id, const QString& key, const char* what) {
    platform::Defaults& defaults = platform::Defaults::standard();
    const std::optional<QByteArray> data = defaults.dataValue(key);
    // A key that was never stored is the normal first run, so it returns without a log line.
    if (!data)
        return std::nullopt;
    QString error;
    const std::optional<FolderBookmark::Resolved> resolved = FolderBookmark::resolve(*data, &error);
    if (!resolved) {
        log(id, what, error);
        return std::nullopt;
    }
    // Loading can therefore write to the defaults. If no fresh bookmark can be made, the call
    // gives nothing even though the old one did resolve.
    if (resolved->stale) {
        const std::optional<QByteArray> fresh = FolderBookmark::make(resolved->path, &error);
        if (!fresh) {
            log(id, what, error);
            return std::nullopt;
        }
        defaults.set(key, *fresh);
    }
    return resolved->path;
}

}  // namespace

// The kind is mixed in beside the payload because a volume and a folder can carry the same path.
size_t qHash(const TWRootChoice& choice, size_t seed) {
    return qHashMulti(seed, static_cast<int>(choice.kind()), choice.payload());
}

// Only composes the path; whether a library exists there is tested in validatedChoice().
QString TWRootChoice::photosLibraryPath() {
    return homeFolder() + QStringLiteral("/Pictures/Photos Library.photoslibrary");
}

// An empty folder payload gives nothing, but a volume's payload is returned as it is;
// validatedChoice() rejects an empty one through exists().
std::optional<QString> TWRootChoice::folderPath() const {
    switch (kind_) {
    case Kind::home:
        return homeFolder();
    case Kind::photosLibrary:
        return photosLibraryPath();
    case Kind::volume:
        return payload_;
    case Kind::folder:
        if (payload_.isEmpty())
            return std::nullopt;
        return payload_;
    case Kind::chooseFolderPlaceholder:
        return std::nullopt;
    }
    return std::nullopt;
}

// Refused access does not empty the answer: the plain path is returned, so a caller gets nothing
// only when the choice names no folder. The manager's own path is preferred when access is granted
// and it supplies one.
std::optional<QString> TWRootChoice::url() const {
    const std::optional<QString> path = folderPath();
    if (!path)
        return std::nullopt;
    const DirectoryAccessManager::AccessResult access = DirectoryAccessManager::shared().ensureAccess(*path);
    return access.granted && access.url ? *access.url : *path;
}

QString TWRootChoice::displayTitle() const {
    switch (kind_) {
    case Kind::home:
        return QStringLiteral("Home");
    case Kind::photosLibrary:
        return QStringLiteral("System Photos Library");
    case Kind::chooseFolderPlaceholder:
        return QStringLiteral("Choose Folder…");
    case Kind::volume:
        // A volume tries three names in turn: its label, "File System" for the root, and then the
        // last part of its path.
        if (const std::optional<platform::MountedVolume> v = platform::Volumes::find(payload_);
            v && !v->name.isEmpty())
            return v->name;
        // Linux root file systems seldom carry a label; "/" alone reads as
        // a stray character in the list.
        if (payload_ == QLatin1String("/") || payload_ == platform::Roots::systemRoot())
            return QStringLiteral("File System");
        // An unlabelled volume at "/media/u/DISK" is titled like a folder, "DISK".
        [[fallthrough]];
    case Kind::folder: {
        // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole text. A payload ending
        // in a slash leaves an empty part, and the full payload is shown instead.
        const QString last = payload_.mid(payload_.lastIndexOf(QLatin1Char('/')) + 1);
        return last.isEmpty() ? payload_ : last;
    }
    }
    return QString();
}

QIcon TWRootChoice::iconImage() const {
    switch (kind_) {
    case Kind::home:
        return themed("user-home", QAbstractFileIconProvider::Folder);
    case Kind::photosLibrary:
        return themed("folder-pictures", QAbstractFileIconProvider::Folder);
    case Kind::chooseFolderPlaceholder:
    case Kind::folder:
        return themed("folder", QAbstractFileIconProvider::Folder);
    case Kind::volume: {
        // A volume that is no longer mounted is not found and ends up with the hard disk icon.
        const std::optional<platform::MountedVolume> v = platform::Volumes::find(payload_);
        // Network is tested before removable, so a volume reported as both gets the remote icon.
        if (v && v->isNetwork)
            return themed("folder-remote", QAbstractFileIconProvider::Network);
        if (v && v->isRemovable)
            return themed("drive-removable-media", QAbstractFileIconProvider::Drive);
        return themed("drive-harddisk", QAbstractFileIconProvider::Drive);
    }
    }
    return QIcon();
}

// The result is always a choice other than the placeholder. Home is returned without a test on
// disk, since it is what the other kinds fall back to.
TWRootChoice TWRootChoice::validatedChoice(const std::optional<TWRootChoice>& choice) {
    if (!choice || choice->kind_ == Kind::chooseFolderPlaceholder)
        return home();
    if (choice->kind_ == Kind::home)
        return *choice;
    // No library here (any more): never a choice that finds nothing.
    if (choice->kind_ == Kind::photosLibrary)
        return QFileInfo(photosLibraryPath()).isDir() ? *choice : home();
    // Uses folderPath() rather than url(), so checking a choice does not ask for access to it.
    const std::optional<QString> path = choice->folderPath();
    if (!path || !exists(*path))
        return home();
    // A Linux mount point stays as an empty folder when its disk goes: the
    // volume is there only while something is mounted on it.
    if (choice->kind_ == Kind::volume && *path != platform::Roots::systemRoot()) {
        // An existing path is not enough for a volume: it must also be the root of a mounted one.
        // The system root skips this test.
        const std::optional<platform::ItemFacts> facts = platform::VolumeFacts::item(QFile::encodeName(*path));
        if (!facts || !facts->isVolumeRoot)
            return home();
    }
    return *choice;
}

// The suffixes start with their own dot, so the id is inserted as it is. Each id has its own set
// of keys, which keeps the pages' choices apart.
QString TWRootChoice::defaultsKey(const QString& persistenceID, const char* suffix) {
    return QStringLiteral("Tarnwick.") + persistenceID + QLatin1String(suffix);
}

// Each stored kind also removes the values that belong to the others, so a path or bookmark from
// an earlier choice does not linger beside a new type.
void TWRootChoice::saveLastChoice(const TWRootChoice& choice, const QString& id) {
    platform::Defaults& d = platform::Defaults::standard();
    switch (choice.kind_) {
    case Kind::home:
    case Kind::photosLibrary:
        // loadLastChoice() compares these words exactly; changing one here without changing it
        // there makes saved choices unreadable.
        d.set(defaultsKey(id, kType), choice.kind_ == Kind::home ? QStringLiteral("home") : QStringLiteral("photos"));
        d.remove(defaultsKey(id, kUrlPath));
        d.remove(defaultsKey(id, kBookmark));
        return;
    case Kind::volume:
        d.set(defaultsKey(id, kType), QStringLiteral("volume"));
        d.set(defaultsKey(id, kUrlPath), choice.payload_);
        d.remove(defaultsKey(id, kBookmark));
        return;
    case Kind::folder: {
        // The bookmark first: a choice whose bookmark cannot be made leaves
        // every stored value as it was, so the type never says "folder" over
        // an older folder's bookmark.
        QString error;
        const std::optional<QByteArray> bookmark = FolderBookmark::make(choice.payload_, &error);
        if (!bookmark) {
            log(id, "saveLastChoice(folder) bookmark error: ", error);
            return;
        }
        d.set(defaultsKey(id, kType), QStringLiteral("folder"));
        d.set(defaultsKey(id, kBookmark), *bookmark);
        d.remove(defaultsKey(id, kUrlPath));
        return;
    }
    case Kind::chooseFolderPlaceholder:
        // The placeholder is not a place, so the choice stored earlier is kept.
        return;
    }
}

// Gives nothing when no type is stored, when the word is unknown, or when the value that belongs
// to it is missing or cannot be resolved.
std::optional<TWRootChoice> TWRootChoice::loadLastChoice(const QString& id) {
    platform::Defaults& d = platform::Defaults::standard();
    const std::optional<QString> type = d.stringValue(defaultsKey(id, kType));
    if (!type)
        return std::nullopt;
    if (*type == QLatin1String("home"))
        return home();
    if (*type == QLatin1String("photos"))
        return photosLibrary();
    if (*type == QLatin1String("volume")) {
        const std::optional<QString> path = d.stringValue(defaultsKey(id, kUrlPath));
        if (!path)
            return std::nullopt;
        // The path is taken as stored, whether or not a disk is mounted there now.
        return volume(*path);
    }
    if (*type == QLatin1String("folder")) {
        // The folder is wherever the bookmark resolves to; no plain path is stored for it.
        const std::optional<QString> path =
            resolveStored(id, defaultsKey(id, kBookmark), "loadLastChoice(folder) resolve error: ");
        if (!path)
            return std::nullopt;
        return folder(*path);
    }
    return std::nullopt;
}

// If no bookmark can be made, the folder remembered before stays in place and the failure is only
// logged.
void TWRootChoice::saveRecentFolder(const QString& url, const QString& id) {
    QString error;
    const std::optional<QByteArray> bookmark = FolderBookmark::make(url, &error);
    if (!bookmark) {
        log(id, "saveRecentFolder bookmark error: ", error);
        return;
    }
    platform::Defaults::standard().set(defaultsKey(id, kRecent), *bookmark);
}

// Shares the stale-bookmark handling with loadLastChoice(), so this call too may rewrite its
// stored value.
std::optional<QString> TWRootChoice::loadRecentFolder(const QString& id) {
    return resolveStored(id, defaultsKey(id, kRecent), "loadRecentFolder resolve error: ");
}
