/*
 * Finds the Trash folders a user can have and describes each as a TrashDomain: disk Trashes, the
 * iCloud Drive one and those of cloud providers. discoverTrashDomains() runs the three searches in
 * that order and joins their results. The searches look at folders without following links, so a
 * link cannot pass another folder off as Trash. Paths are handled as raw bytes for system calls
 * and turned into text only for keys, titles and JSON. A domain is made through one of three
 * factories, which also build its key, and it can be written to JSON and read back with a precise
 * error.
 */
#include "features/trash/TrashDomain.h"
#include "features/trash/TrashEntry.h"

#include "platform/FileFacts.h"
#include "platform/Mounts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/Trash.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QJsonValue>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

// Decoding can lose bytes that are not valid in the file name encoding, so the result is for
// display, keys and comparison, while the byte path is kept for opening files.
QString text(const QByteArray& path) { return QFile::decodeName(path); }

// Avoids a double slash when the folder is the root: "/" and "x" give "/x", while "/a" and "x"
// give "/a/x".
QByteArray child(const QByteArray& folder, const QByteArray& name) {
    if (folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

// "Does a file exist here": any item, judged without following a link at the
// end. A Trash folder reached through a link is then refused when it is
// listed, never read through the link.
bool exists(const QByteArray& path) { return platform::FileFacts::read(path, false).has_value(); }

// "Does a file exist at base/relative", where base and every folder between
// it and the last name must be real folders, never links: a ".Trashes" on a volume
// that links into the home would otherwise offer the person's own files as
// Trash. The last name is judged as exists() does.
bool existsBelow(const QByteArray& base, const QByteArray& relative) {
    // O_NOFOLLOW together with O_DIRECTORY makes the open fail when base is itself a link or is
    // not a folder.
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The walk goes one name at a time. For ".Trashes/1000", ".Trashes" is opened as a folder and
    // "1000" is only looked up inside it.
    const QList<QByteArray> parts = relative.split('/');
    bool found = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts.at(i);
        // An empty part, "." or ".." ends the walk as not found, so "a//b" and "a/../b" are
        // refused and the walk can only go downwards.
        if (part.isEmpty() || part == "." || part == "..")
            break;
        if (i + 1 == parts.size()) {
            found = platform::FileFacts::readAt(fd, part.constData(), false).has_value();
            break;
        }
        // Opening relative to the descriptor keeps the walk inside the folder already checked,
        // even if its path is renamed or replaced meanwhile. The parent is closed only after the
        // child is opened, and on failure nothing is left open.
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd < 0)
            return false;
    }
    ::close(fd);
    return found;
}

// For user id 1000 this is ".Trashes/1000".
QByteArray perUserTrashes() { return QByteArray(".Trashes/") + QByteArray::number(::getuid()); }

// The visible entries of a folder that are folders themselves (lstat: a link
// is not one), in listing order; nothing when it cannot be listed.
std::optional<QList<QByteArray>> listVisibleFolders(const QByteArray& folder) {
    // A folder that cannot be opened gives nullopt, while one that opens but holds no visible
    // folders gives an empty list.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // From here the DIR owns the descriptor and closedir closes both. Only when fdopendir fails
    // does the descriptor still have to be closed by hand.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    QList<QByteArray> out;
    while (dirent* e = ::readdir(dir.get())) {
        const QByteArray name(e->d_name);
        if (name == "." || name == ".." || platform::FileFacts::isHiddenName(name) || !platform::Paths::survivesText(name))
            continue;
        // Looked up through the open folder, not by path. An entry that disappeared after readdir
        // returned it has no facts and is skipped.
        const auto facts = platform::FileFacts::readAt(::dirfd(dir.get()), e->d_name, false);
        if (!facts || !facts->isDirectory())
            continue;
        out.append(name);
    }
    // readdir's order changes with the file system's hashing; the byte order
    // of the names keeps the sidebar the same from one scan to the next.
    std::sort(out.begin(), out.end());
    return out;
}

// Reads a required string. A failure sets *ok to false and fills error if one is given, but
// success never sets *ok to true, so the caller must start with true. For a missing key the
// reported path ends at the object; for a null or a wrong type it also includes the key.
QString nameValue(const QJsonObject& nested, const char* key, bool* ok, TrashDomain::DecodingError* error,
                  const QStringList& path) {
    const QString k = QString::fromLatin1(key);
    if (!nested.contains(k)) {
        *ok = false;
        if (error)
            *error = {TrashDomain::DecodingError::Kind::keyNotFound, path,
                      QStringLiteral("No value associated with key \"%1\".").arg(k)};
        return {};
    }
    const QJsonValue v = nested.value(k);
    if (v.isNull()) {
        *ok = false;
        if (error)
            *error = {TrashDomain::DecodingError::Kind::valueNotFound, path + QStringList{k},
                      QStringLiteral("Expected String value but found null instead.")};
        return {};
    }
    if (!v.isString()) {
        *ok = false;
        if (error)
            *error = {TrashDomain::DecodingError::Kind::typeMismatch, path + QStringList{k},
                      QStringLiteral("Expected to decode String but found another type instead.")};
        return {};
    }
    return v.toString();
}

QByteArray urlValue(const QJsonObject& nested, const char* key, bool* ok, TrashDomain::DecodingError* error,
                    const QStringList& path) {
    const QString s = nameValue(nested, key, ok, error, path);
    if (!*ok)
        return {};
    const QUrl url(s, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) {
        *ok = false;
        if (error)
            *error = {TrashDomain::DecodingError::Kind::typeMismatch, path + QStringList{QString::fromLatin1(key)},
                      QStringLiteral("Invalid URL string.")};
        return {};
    }
    return QFile::encodeName(url.toLocalFile());
}

QString urlText(const QByteArray& path) { return QUrl::fromLocalFile(text(path)).toString(QUrl::FullyEncoded); }

}  // namespace


// As in the other two factories, makeKey() comes last, because the key is put together from the
// fields set above it. Changing a field later without calling it again would leave an outdated
// key.
TrashDomain TrashDomain::disk(const QString& volumeName, const QString& mountPath, const QByteArray& trashDir) {
    TrashDomain d;
    d.kind_ = Case::disk;
    d.name_ = volumeName;
    d.mountPath_ = mountPath;
    d.trashDir_ = trashDir;
    d.makeKey();
    return d;
}

TrashDomain TrashDomain::iCloudDrive(const QByteArray& trashDir) {
    TrashDomain d;
    d.kind_ = Case::iCloudDrive;
    d.trashDir_ = trashDir;
    d.makeKey();
    return d;
}

TrashDomain TrashDomain::cloudProvider(const QString& name, const QByteArray& root, const QByteArray& trashDir) {
    TrashDomain d;
    d.kind_ = Case::cloudProvider;
    d.name_ = name;
    d.root_ = root;
    d.trashDir_ = trashDir;
    d.makeKey();
    return d;
}

// The prefix keeps the kinds apart even when they share a folder: the same path gives
// "icloud|/v/t" for one kind and "disk|Home|/|/v/t" for another.
void TrashDomain::makeKey() {
    const QChar bar(u'|');
    switch (kind_) {
    case Case::disk:
        key_ = QStringLiteral("disk|") + name_ + bar + mountPath_ + bar + text(trashDir_);
        break;
    case Case::iCloudDrive:
        key_ = QStringLiteral("icloud|") + text(trashDir_);
        break;
    case Case::cloudProvider:
        key_ = QStringLiteral("cloud|") + name_ + bar + text(root_) + bar + text(trashDir_);
        break;
    }
}

// The iCloud factory sets no name, so its title is fixed here.
QString TrashDomain::title() const {
    return kind_ == Case::iCloudDrive ? QStringLiteral("iCloud Drive") : name_;
}

// Mixes in the kind and then only the fields that kind's factory sets. Equal domains must hash
// alike, so a new field that counts for equality may be added here, but one that does not count
// must stay out.
size_t qHash(const TrashDomain& d, size_t seed) {
    seed = qHashMulti(seed, static_cast<int>(d.kind()));
    switch (d.kind()) {
    case TrashDomain::Case::disk:
        return qHashMulti(seed, d.name(), d.mountPath(), d.trashDir());
    case TrashDomain::Case::iCloudDrive:
        return qHashMulti(seed, d.trashDir());
    case TrashDomain::Case::cloudProvider:
        return qHashMulti(seed, d.name(), d.root(), d.trashDir());
    }
    return seed;
}

size_t qHash(const TrashLeftNode& node, size_t seed) {
    // The leading 0 or 1 separates the "all" node from the nodes that stand for a domain, whatever
    // their key is.
    return node.isAll() ? qHashMulti(seed, 0) : qHashMulti(seed, 1, node.key());
}

QJsonObject TrashDomain::encode() const {
    QJsonObject nested;
    QString caseKey;
    switch (kind_) {
    case Case::disk:
        caseKey = QStringLiteral("disk");
        nested.insert(QStringLiteral("volumeName"), name_);
        nested.insert(QStringLiteral("mountPath"), mountPath_);
        nested.insert(QStringLiteral("trashDir"), urlText(trashDir_));
        break;
    case Case::iCloudDrive:
        caseKey = QStringLiteral("iCloudDrive");
        nested.insert(QStringLiteral("trashDir"), urlText(trashDir_));
        break;
    case Case::cloudProvider:
        caseKey = QStringLiteral("cloudProvider");
        nested.insert(QStringLiteral("name"), name_);
        nested.insert(QStringLiteral("root"), urlText(root_));
        nested.insert(QStringLiteral("trashDir"), urlText(trashDir_));
        break;
    }
    return QJsonObject{{caseKey, nested}};
}

// Returns nullopt on the first problem and describes it in error, if given, with the path of keys
// that led there. codingPath is the position of this object in a larger document and is put in
// front of that path.
std::optional<TrashDomain> TrashDomain::decode(const QJsonObject& object, DecodingError* error,
                                               const QStringList& codingPath) {
    static const QStringList caseKeys{QStringLiteral("disk"), QStringLiteral("iCloudDrive"),
                                      QStringLiteral("cloudProvider")};
    QStringList present;
    for (const QString& k : caseKeys)
        if (object.contains(k))
            present.append(k);
    // Both none and more than one of the known keys are refused, as the case would be missing or
    // ambiguous. Keys outside the three are not counted.
    if (present.size() != 1) {
        if (error)
            *error = {DecodingError::Kind::typeMismatch, codingPath,
                      QStringLiteral("Invalid number of keys found, expected one.")};
        return std::nullopt;
    }
    const QString caseKey = present.front();
    const QStringList path = codingPath + QStringList{caseKey};
    const QJsonValue inner = object.value(caseKey);
    if (!inner.isObject()) {
        if (error)
            *error = {DecodingError::Kind::typeMismatch, path,
                      QStringLiteral("Expected to decode Dictionary but found another type instead.")};
        return std::nullopt;
    }
    const QJsonObject nested = inner.toObject();
    bool ok = true;
    if (caseKey == QLatin1String("disk")) {
        const QString volume = nameValue(nested, "volumeName", &ok, error, path);
        // Each field is read only while ok still holds. Otherwise a later failure would overwrite
        // the error of the first one.
        const QString mount = ok ? nameValue(nested, "mountPath", &ok, error, path) : QString();
        const QByteArray trash = ok ? urlValue(nested, "trashDir", &ok, error, path) : QByteArray();
        return ok ? std::optional(disk(volume, mount, trash)) : std::nullopt;
    }
    if (caseKey == QLatin1String("iCloudDrive")) {
        const QByteArray trash = urlValue(nested, "trashDir", &ok, error, path);
        return ok ? std::optional(iCloudDrive(trash)) : std::nullopt;
    }
    // Just one known key is present and the other two cases have returned, so this can only be a
    // cloud provider.
    const QString name = nameValue(nested, "name", &ok, error, path);
    const QByteArray root = ok ? urlValue(nested, "root", &ok, error, path) : QByteArray();
    const QByteArray trash = ok ? urlValue(nested, "trashDir", &ok, error, path) : QByteArray();
    return ok ? std::optional(cloudProvider(name, root, trash)) : std::nullopt;
}

// The order is a ranking: discoverCloudProviderTrashes() takes the first name that exists in a
// provider's folder, so ".Trash" wins over "Trash" when both are there.
const QList<QByteArray>& cloudTrashFolderNames() {
    static const QList<QByteArray> names{".Trash",       ".Trashes", "Trash",    "Recycle Bin",
                                        "recycle bin", ".recycle", ".deleted", ".Trash-1000"};
    return names;
}

QString homeTrashName() { return QStringLiteral("Home"); }

QString homeSystemTrashName() { return QStringLiteral("Home (.Trash)"); }

// Prefers the volume's own name and falls back to the last folder of the mount point:
// "/media/usb/" gives "usb". For "/" nothing is left after the slash, and the name is "Computer".
QString mountedVolumeName(const QByteArray& mountPoint) {
    const QString point = text(mountPoint);
    for (const platform::MountedVolume& v : platform::Volumes::mounted())
        if (v.path == point && !v.name.isEmpty())
            return v.name;
    QByteArray trimmed = mountPoint;
    // Stops at one character so that "/" itself is not trimmed to an empty path.
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const QByteArray folder = trimmed.mid(trimmed.lastIndexOf('/') + 1);
    return folder.isEmpty() ? QStringLiteral("Computer") : text(folder);
}

// Gives one title per domain, in the same order. A title that is unique stays short; one shared by
// several domains gets its place added, and if two results are still the same, the Trash folder is
// added instead of the place.
QStringList trashLocationTitles(const QList<TrashDomain>& domains) {
    const QString dash = QStringLiteral(" \u2014 ");
    auto trashFolder = [](const TrashDomain& d) { return text(desktopTrashFolder(d).value_or(d.trashDir())); };
    const QString home = platform::Roots::home();
    // The home's Trashes are listed with mount path "/": the home names
    // them better.
    auto place = [&](const TrashDomain& d) {
        if (d.kind() == TrashDomain::Case::cloudProvider)
            return text(d.root());
        if (d.kind() != TrashDomain::Case::disk)
            return trashFolder(d);
        if (d.mountPath() != QLatin1String("/"))
            return d.mountPath();
        // The slash after the home path matters: without it "/home/ab/x" would count as lying
        // inside "/home/a".
        return text(d.trashDir()).startsWith(home + QLatin1Char('/')) ? home : trashFolder(d);
    };
    // "Home" and "home" read as one name to the person.
    QHash<QString, int> named;
    for (const TrashDomain& d : domains)
        ++named[d.title().toCaseFolded()];
    QStringList out;
    QHash<QString, int> placed;
    for (const TrashDomain& d : domains) {
        out << (named.value(d.title().toCaseFolded()) > 1 ? d.title() + dash + place(d) : d.title());
        // Counts the finished titles exactly as written. The loop below needs the complete counts,
        // so it cannot be merged into this one.
        ++placed[out.last()];
    }
    for (qsizetype i = 0; i < out.size(); ++i)
        if (placed.value(out[i]) > 1)
            out[i] = domains[i].title() + dash + trashFolder(domains[i]);
    return out;
}

// Collects in a fixed order: the home's ".Trash", the desktop's home Trash, the volumes under
// /Volumes, then the mounted volumes. For desktop Trashes the order also decides which name wins
// when one folder is found twice.
QList<DiskTrash> discoverDiskTrashes(const QByteArray& home) {
    QList<DiskTrash> out;
    const QByteArray homeTrash = child(home, ".Trash");
    if (exists(homeTrash))
        out.append({homeSystemTrashName(), QStringLiteral("/"), homeTrash});
    // The desktop's Trashes are listed by their "files" folder; the records
    // beside it are read with the entries.
    QSet<QPair<quint64, quint64>> seen;
    // Adds a Trash only if it is a real folder with a "files" entry and has not been added before.
    // Device and inode identify it, so the home Trash, added first, keeps its "Home" name when the
    // mount table leads to the same folder again.
    auto addDesktop = [&](const QByteArray& trash, const QString& volumeName, const QString& mountPath) {
        const QByteArray files = child(trash, "files");
        struct stat st {};
        if (!platform::Paths::survivesText(files) || ::lstat(trash.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
        // A volume mounted at two places (a bind mount) has one Trash.
        if (!existsBelow(trash, "files") || seen.contains({st.st_dev, st.st_ino}))
            return;
        seen.insert({st.st_dev, st.st_ino});
        out.append({volumeName, mountPath, files});
    };
    const QByteArray desktopHome = platform::DesktopTrash::homeFolder();
    addDesktop(desktopHome, homeTrashName(), QStringLiteral("/"));

    const QByteArray volumesRoot = QFile::encodeName(platform::Roots::system(QStringLiteral("/Volumes")));
    if (const auto entries = listVisibleFolders(volumesRoot)) {
        for (const QByteArray& name : *entries) {
            const QByteArray volume = child(volumesRoot, name);
            // The check below starts at the volume, so a ".Trashes" that is a link is refused too,
            // and not only a link at the last name.
            const QByteArray trash = child(volume, perUserTrashes());
            if (existsBelow(volume, perUserTrashes()))
                out.append({text(name), text(volume), trash});
        }
    }

    // Every mounted volume's Trash of this user, from the mount table; only
    // those under the system root (a sample system shows only its own).
    const QByteArray root = QFile::encodeName(platform::Roots::systemRoot());
    std::vector<QByteArray> points;
    for (const auto& [point, mount] : platform::MountTable::read().mounts()) {
        // Pseudo and remote file systems are passed over. The exception is "fuseblk", which is a
        // block device mounted through FUSE and so a local disk even where the type test counts it
        // as remote.
        if (platform::MountTable::isPseudoType(mount.type) ||
            (platform::MountTable::isRemoteType(mount.type) && mount.type != "fuseblk"))
            continue;
        const QByteArray p = QByteArray::fromStdString(point);
        // With root "/s", the points "/s" and "/s/usb" are taken but "/s2" is not. The root "/"
        // needs its own test, because adding a slash would give "//", which no normal mount point
        // starts with.
        if (root == "/" || p == root || p.startsWith(root + '/'))
            points.push_back(p);
    }
    // Sorting keeps the order the same between scans. It also settles which mount point names a
    // volume mounted twice: the first in byte order.
    std::sort(points.begin(), points.end());
    for (const QByteArray& point : points)
        for (const QByteArray& trash : platform::DesktopTrash::volumeFolders(point))
            addDesktop(trash, mountedVolumeName(point), text(point));
    return out;
}

// Gives at most one domain. The container folder is tried before CloudDocs and, in each, ".Trash"
// before the per-user folder; the first one found ends the search.
QList<TrashDomain> discoverICloudTrash(const QByteArray& home) {
    const QByteArray mobile = child(home, "Library/Mobile Documents");
    if (!exists(mobile))
        return {};
    for (const QByteArray& sub : {QByteArray(".Trash"), perUserTrashes()})
        if (existsBelow(mobile, sub))
            return {TrashDomain::iCloudDrive(child(mobile, sub))};
    const QByteArray docs = child(mobile, "com~apple~CloudDocs");
    if (!exists(docs))
        return {};
    // Checked from the container down, not from docs: exists() above also accepts a link, and this
    // walk refuses com~apple~CloudDocs if it is one.
    for (const QByteArray& sub : {QByteArray(".Trash"), perUserTrashes()})
        if (existsBelow(mobile, "com~apple~CloudDocs/" + sub))
            return {TrashDomain::iCloudDrive(child(docs, sub))};
    return {};
}

QList<TrashDomain> discoverCloudProviderTrashes(const QByteArray& home) {
    const QByteArray storage = child(home, "Library/CloudStorage");
    if (!exists(storage))
        return {};
    QList<TrashDomain> out;
    // A storage folder that cannot be listed is treated as one without providers. Hidden entries
    // and links are already left out by listVisibleFolders().
    for (const QByteArray& name : listVisibleFolders(storage).value_or(QList<QByteArray>())) {
        const QByteArray provider = child(storage, name);
        for (const QByteArray& folder : cloudTrashFolderNames()) {
            if (exists(child(provider, folder))) {
                out.append(TrashDomain::cloudProvider(text(name), provider, child(provider, folder)));
                // One Trash for each provider: the remaining names are not tried once one was
                // found.
                break;
            }
        }
    }
    return out;
}

// The result starts with the disks, then iCloud Drive, then the cloud providers. Finding none
// gives an empty list, not an error.
QList<TrashDomain> discoverTrashDomains(const QByteArray& home) {
    QList<TrashDomain> out;
    for (const DiskTrash& d : discoverDiskTrashes(home))
        out.append(d.domain());
    out += discoverICloudTrash(home);
    out += discoverCloudProviderTrashes(home);
    return out;
}
