/*
 * Turns the contents of a Trash folder into entries and derives the type, category, size and
 * wording each one carries. listTrashFolder gets names through a lister with the shape of
 * listFolderNames and joins them to the folder; makeTrashEntry reads one such path and fills an
 * entry from its file facts. For the desktop's Trash, addDesktopRecords then matches entries with
 * their ".trashinfo" records and appends entries for records left alone. The record state it sets
 * steers both subline and markTrashInUse. Matching records is not a pure read: it can put an item
 * back in its place and delete that item's record.
 */
#include "features/trash/TrashEntry.h"

#include "deletion/ItemRemoval.h"

#include "platform/Trash.h"

#include "platform/FileFacts.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QSet>
#include <QTimeZone>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using platform::TypeRegistry;

// Trailing slashes are dropped first, so "/a/b//" gives "b"; "/" keeps its one slash and gives an
// empty name. The result is a view into the caller's bytes and must not outlive them.
QByteArrayView lastComponent(QByteArrayView path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.sliced(slash + 1);
}

QByteArray lowerExtension(QByteArrayView path) { return platform::FileFacts::lowerExtension(lastComponent(path)); }

bool conforms(const QString& type, const char* to) { return TypeRegistry::conforms(type, QString::fromLatin1(to)); }

// The type of an extension, when a data type claims it.
std::optional<QString> dataTypeFor(const QByteArray& ext) {
    if (ext.isEmpty())
        return std::nullopt;
    return TypeRegistry::identifierForExtension(ext);
}

}  // namespace

// These strings are also what trashFileCategoryFromRawValue compares against, so changing one
// makes a value written with the old string unreadable. A value outside the enum gives a null
// string.
QString rawValue(TrashFileCategory c) {
    switch (c) {
    case TrashFileCategory::all: return QStringLiteral("all");
    case TrashFileCategory::images: return QStringLiteral("images");
    case TrashFileCategory::videos: return QStringLiteral("videos");
    case TrashFileCategory::audio: return QStringLiteral("audio");
    case TrashFileCategory::archives: return QStringLiteral("archives");
    case TrashFileCategory::diskImages: return QStringLiteral("diskImages");
    case TrashFileCategory::documents: return QStringLiteral("documents");
    case TrashFileCategory::applications: return QStringLiteral("applications");
    case TrashFileCategory::others: return QStringLiteral("others");
    }
    return {};
}

// Searches by rawValue instead of keeping a second table, so the two directions cannot drift
// apart. The match is exact, including case; an unknown or empty string gives no category.
std::optional<TrashFileCategory> trashFileCategoryFromRawValue(const QString& raw) {
    for (TrashFileCategory c : allTrashFileCategories)
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

QString chipTitle(TrashFileCategory c) {
    switch (c) {
    case TrashFileCategory::all: return QStringLiteral("All Types");
    case TrashFileCategory::images: return QStringLiteral("Images");
    case TrashFileCategory::videos: return QStringLiteral("Videos");
    case TrashFileCategory::audio: return QStringLiteral("Audio");
    case TrashFileCategory::archives: return QStringLiteral("Archives");
    case TrashFileCategory::diskImages: return QStringLiteral("Disk Images");
    case TrashFileCategory::documents: return QStringLiteral("Documents");
    case TrashFileCategory::applications: return QStringLiteral("Applications");
    case TrashFileCategory::others: return QStringLiteral("Other");
    }
    return {};
}

// Compared byte for byte with the result of lowerExtension, so entries must be lower case and have
// no dot. The list is built once and the reference stays valid while the program runs.
const QList<QByteArray>& trashDocumentExtensions() {
    static const QList<QByteArray> list{"emlx", "txt", "md",   "rtf", "pdf",   "doc",     "docx",
                                        "xls",  "xlsx", "ppt", "pptx", "pages", "numbers", "key"};
    return list;
}

const QList<QByteArray>& previewTextExtensions() {
    static const QList<QByteArray> list{"txt", "md", "log", "json", "plist", "csv", "xml", "yaml", "yml"};
    return list;
}

const QList<QByteArray>& previewExtensions() {
    static const QList<QByteArray> list{"png", "jpg", "jpeg", "gif", "heic", "tiff", "bmp", "webp",
                                        "mp4", "mov", "m4v",  "avi", "mkv",  "mp3",  "m4a", "aac",
                                        "wav", "aiff", "flac", "pdf", "txt",  "md",   "rtf", "log"};
    return list;
}

// The first match wins, so the order of the tests is part of the result. A given content type
// beats the extension; without one, the extension's type is used, and "public.data" when the
// extension has none.
TrashFileCategory classifyTrashItem(QByteArrayView path, const std::optional<QString>& contentType,
                                    bool isPlainFolder) {
    if (isPlainFolder)
        return TrashFileCategory::others;
    const QByteArray ext = lowerExtension(path);
    const QString type = contentType ? *contentType : dataTypeFor(ext).value_or(QStringLiteral("public.data"));
    if (conforms(type, "public.image"))
        return TrashFileCategory::images;
    if (conforms(type, "public.audio"))
        return TrashFileCategory::audio;
    if (conforms(type, "public.movie") || conforms(type, "public.audiovisual-content"))
        return TrashFileCategory::videos;
    // Disk images are archives in the type tree; they have a category of their own.
    const bool diskImage = conforms(type, "public.disk-image");
    // A disk image conforms to the archive type too, so without the exclusion it would stop here
    // and never reach its own category.
    if (conforms(type, "public.archive") && !diskImage)
        return TrashFileCategory::archives;
    // The two extensions catch an image whose type is only plain data. This comes after the
    // archive test, so a type that counts as an archive but not as a disk image has already been
    // settled.
    if (diskImage || ext == "dmg" || ext == "iso")
        return TrashFileCategory::diskImages;
    if (conforms(type, "com.apple.application") || conforms(type, "com.apple.bundle") || ext == "app")
        return TrashFileCategory::applications;
    // The extension list comes before the type test so that formats whose type is unknown, and so
    // plain data, still count as documents.
    if (trashDocumentExtensions().contains(ext))
        return TrashFileCategory::documents;
    if (conforms(type, "public.content") || conforms(type, "public.text"))
        return TrashFileCategory::documents;
    return TrashFileCategory::others;
}

QString TrashEntry::path() const { return QFile::decodeName(url); }

// Cuts at the last slash: "/a/b" gives "/a", "/a" gives "/", and a path with no slash gives an
// empty string.
QString TrashEntry::parentPath() const {
    const QString p = path();
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

// Cases that lack the path they need break out of the switch and fall back to the folder the entry
// itself lies in.
QString TrashEntry::subline() const {
    switch (record) {
    case Record::complete:
    case Record::recordWithoutItem: {
        if (!originalPath)
            break;
        // addDesktopRecords leaves a relative path as it is for the home's Trash, so such a path
        // can arrive here; it is shown whole because no folder can be derived from it.
        if (!originalPath->startsWith('/'))
            return QStringLiteral("Its record's path is not valid: %1").arg(QFile::decodeName(*originalPath));
        const qsizetype slash = originalPath->lastIndexOf('/');
        // "/docs/a.txt" gives "/docs"; for "/a.txt" the slash is at 0 and the part before it would
        // be empty, hence the explicit "/".
        const QString folder = slash <= 0 ? QStringLiteral("/") : QFile::decodeName(originalPath->left(slash));
        return record == Record::complete ? folder
                                          : QStringLiteral("Only the record is left: was in %1").arg(folder);
    }
    case Record::itemWithoutRecord:
        return QStringLiteral("No record of where it was");
    case Record::itemSetAside: {
        if (!setAsidePath)
            break;
        const qsizetype slash = setAsidePath->lastIndexOf('/');
        return QStringLiteral("Not in the Trash: a removal cut short left it as \u201c%1\u201d in %2")
            .arg(QFile::decodeName(setAsidePath->mid(slash + 1)),
                 slash <= 0 ? QStringLiteral("/") : QFile::decodeName(setAsidePath->left(slash)));
    }
    case Record::none:
        break;
    }
    return parentPath();
}

// The type stored in the entry is preferred to one looked up from the extension. The extension
// lists still decide when the type says too little: a "json" file typed as plain data passes
// through previewTextExtensions.
bool TrashEntry::isPreviewable() const {
    const QByteArray ext = lowerExtension(url);
    const std::optional<QString> type = contentType ? contentType : dataTypeFor(ext);
    if (!type)
        return previewExtensions().contains(ext);
    for (const char* t : {"public.image", "public.movie", "public.audiovisual-content", "public.audio", "com.adobe.pdf",
                          "public.text", "public.rtf"})
        if (conforms(*type, t))
            return true;
    if (conforms(*type, "public.data") && previewTextExtensions().contains(ext))
        return true;
    return previewExtensions().contains(ext);
}

size_t qHash(const TrashEntry& e, size_t seed) {
    // The id is part of the hash and makeTrashEntry draws a new one each time, so two listings of
    // the same file do not hash alike.
    seed = qHashMulti(seed, e.id, e.url, e.displayName, e.domain, e.isDirectory, e.isPackage, e.note,
                      e.category, e.baseSize);
    // Each optional is mixed in with a 1 before its value or a lone 0, so a missing value and an
    // empty one feed the hash differently.
    seed = e.date ? qHashMulti(seed, 1, e.date->toMSecsSinceEpoch()) : qHashMulti(seed, 0);
    seed = e.contentType ? qHashMulti(seed, 1, *e.contentType) : qHashMulti(seed, 0);
    seed = e.originalPath ? qHashMulti(seed, 1, *e.originalPath) : qHashMulti(seed, 0);
    return qHashMulti(seed, e.infoPath, static_cast<int>(e.record), static_cast<int>(e.inUse));
}

std::variant<QList<QByteArray>, TrashListingError> listFolderNames(const QByteArray& folder) {
    // O_NOFOLLOW makes the open fail when the folder's last component is a link, so a link
    // standing in for the Trash is not listed.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        return TrashListingError{err, err == EACCES || err == EPERM};
    }
    // On success the DIR owns the descriptor and closedir closes it. On failure the pointer is
    // null and its deleter does not run, so the descriptor is closed by hand, after errno is saved
    // because close may change it.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return TrashListingError{err, false};
    }
    QList<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared before each
        // call tells them apart.
        errno = 0;
        dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0) {
                const int err = errno;
                // An error midway discards the names read so far, so a caller gets either the full
                // pass or an error, not a list that silently stops short.
                return TrashListingError{err, err == EACCES || err == EPERM};
            }
            break;
        }
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        // A name that does not come back from text could not be shown or
        // handed on without being mangled.
        if (!platform::Paths::survivesText(name))
            continue;
        names.append(name);
    }
    // readdir promises no order; sorting by bytes makes it repeatable, with "B" before "a".
    std::sort(names.begin(), names.end());
    return names;
}

// Makes at most four attempts, and only for errors that may pass by themselves. Refused access and
// other failures return at once, kept apart as denied and failed. The wait callback replaces the
// real sleep; without it the calling thread blocks.
TrashListing listTrashFolder(const QByteArray& folder, const TrashFolderLister& lister,
                             const std::function<void(int ms)>& wait) {
    auto sleep = [&](int ms) {
        if (wait)
            wait(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    TrashListingError last;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto result = lister(folder);
        if (auto* names = std::get_if<QList<QByteArray>>(&result)) {
            TrashListing out{{}, TrashListingOutcome::listed};
            out.urls.reserve(names->size());
            // The folder may come with or without a final slash; "/t" and "/t/" both give
            // "/t/name".
            const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
            for (const QByteArray& name : *names)
                if (name != ".DS_Store")
                    out.urls.append(prefix + name);
            return out;
        }
        last = std::get<TrashListingError>(result);
        const int u = last.underlyingErrno;
        if (u == EINTR) {
            // The pauses grow with the attempt: 10, 30, 50 and 70 ms here, and 20, 50, 80 and 110
            // ms for a busy or timed-out folder.
            sleep(10 + 20 * attempt);
            continue;
        }
        if (u == EAGAIN || u == ETIMEDOUT || u == EBUSY) {
            sleep(20 + 30 * attempt);
            continue;
        }
        // The lister's own flag counts as well as the errno, so a lister can report a refusal
        // under another error number.
        if (u == EACCES || u == EPERM || last.noReadPermission)
            return {{}, TrashListingOutcome::denied};
        return {{}, TrashListingOutcome::failed};
    }
    // Every attempt met a retried error: only the error as a whole decides now.
    return {{}, last.noReadPermission ? TrashListingOutcome::denied : TrashListingOutcome::failed};
}

// Yields an entry even when the facts cannot be read: type, date and identity then stay unset, and
// the category comes from the extension alone.
TrashEntry makeTrashEntry(const QByteArray& url, const TrashDomain& domain) {
    using Kind = platform::FileFacts::Kind;
    const auto facts = platform::FileFacts::read(url, false);
    const bool directory = facts && facts->isDirectory();
    const bool package = facts && facts->package;
    const QByteArray ext = lowerExtension(url);

    std::optional<QString> type;
    if (facts) {
        switch (facts->kind) {
        case Kind::directory:
            // A package is a folder shown as one item. Only the "app" extension gives it the
            // application type, which classifyTrashItem then sorts under applications.
            type = package ? (ext == "app" ? QStringLiteral("com.apple.application-bundle")
                                           : QStringLiteral("com.apple.package"))
                           : QStringLiteral("public.folder");
            break;
        case Kind::regular:
            // Every file has a type; one the table does not know is plain data.
            type = dataTypeFor(ext).value_or(QStringLiteral("public.data"));
            break;
        case Kind::symlink:
            type = QStringLiteral("public.symlink");
            break;
        default:
            type = QStringLiteral("public.item");
            break;
        }
    }

    TrashEntry e;
    e.id = QUuid::createUuid();
    e.url = url;
    e.displayName = QFile::decodeName(lastComponent(url).toByteArray());
    e.domain = domain;
    // isDirectory means a plain folder here; a package sets isPackage instead, so code that wants
    // both must test both, as markTrashInUse does.
    e.isDirectory = directory && !package;
    e.isPackage = package;
    e.note = package ? QStringLiteral("Package") : QString();
    e.category = classifyTrashItem(url, type, directory && !package);
    // -1 marks a size not measured, since a folder's own blocks say nothing about its contents.
    // Sums and comparisons must allow for it; markTrashInUse raises it to 0.
    if (directory || package)
        e.baseSize = -1;
    else if (facts && facts->allocatedSize)
        e.baseSize = *facts->allocatedSize;
    else
        e.baseSize = platform::allocatedFileSize(url);
    e.date = facts ? platform::dateFromMs(facts->changedMs) : std::nullopt;
    e.contentType = type;
    // identity is set for regular files only, and markTrashInUse picks its file check by it.
    // listedObject holds the same device and inode pair for whatever kind was found, links and
    // folders included.
    if (facts && facts->kind == Kind::regular)
        e.identity = std::pair<quint64, quint64>(facts->device, facts->inode);
    if (facts)
        e.listedObject = std::pair<quint64, quint64>(facts->device, facts->inode);
    return e;
}

void markTrashInUse(QList<TrashEntry>& entries, const platform::FilesInUse& inUse) {
    for (TrashEntry& e : entries) {
        // For these two states the url is the ".trashinfo" file and not the item, so a check would
        // answer for the wrong file.
        if (e.record == TrashEntry::Record::recordWithoutItem || e.record == TrashEntry::Record::itemSetAside)
            continue;
        if (e.identity)
            e.inUse = inUse.useOfListed(e.url, std::max<qint64>(e.baseSize, 0), e.identity);
        // A folder thrown away while a build still writes its log there.
        else if (e.isDirectory || e.isPackage)
            e.inUse = inUse.useOfFolder(e.url);
    }
}

// Gives the folder that holds "files" and "info", or nothing when the location is not a desktop
// Trash. With uid 1000, "/mnt/x/.Trash-1000/files" gives "/mnt/x/.Trash-1000" and
// "/mnt/x/.Trash/1000/files" gives "/mnt/x/.Trash/1000"; another user's number does not match.
std::optional<QByteArray> desktopTrashFolder(const TrashDomain& domain) {
    if (domain.kind() != TrashDomain::Case::disk || !domain.trashDir().endsWith("/files"))
        return std::nullopt;
    // 6 is the length of "/files", whose presence was tested just above.
    const QByteArray folder = domain.trashDir().chopped(6);
    const qsizetype slash = folder.lastIndexOf('/');
    const QByteArray name = folder.mid(slash + 1);
    const QByteArray uid = QByteArray::number(::getuid());
    if (name == "Trash" || name == ".Trash-" + uid || folder.endsWith("/.Trash/" + uid))
        return folder;
    return std::nullopt;
}

// Works in two passes: the first gives each entry its record, the second looks for records that no
// entry claimed. The entries must therefore hold all items of the folder; with a filtered list,
// the record of an item still there would be taken for a leftover. Does nothing for a location
// that is not a desktop Trash.
void addDesktopRecords(QList<TrashEntry>& entries, const TrashDomain& domain, const QList<QByteArray>& infoNames) {
    const std::optional<QByteArray> trash = desktopTrashFolder(domain);
    if (!trash)
        return;
    // A relative path in a volume's record is relative to its top folder.
    // The home's Trash has no top folder: a relative path there names no
    // place and is kept as the record says, to be shown as not valid.
    const bool homeTrash = trash->endsWith("/Trash");
    const QByteArray topdir = domain.mountPath() == QLatin1String("/") ? QByteArray("/")
                                                                       : QFile::encodeName(domain.mountPath());
    auto absolute = [&](const QByteArray& p) {
        return p.startsWith('/') || homeTrash ? p : platform::Paths::appending(topdir, p);
    };
    static const QByteArray suffix(".trashinfo");
    // The folder is opened once, and records are read and removed relative to this descriptor, so
    // these steps act on the same folder even if its path is renamed meanwhile.
    const platform::UniqueFd infoFolder(platform::DesktopTrash::openInfoFolder(*trash));
    QSet<QByteArray> itemNames;
    for (TrashEntry& e : entries) {
        const QByteArray name = e.url.mid(e.url.lastIndexOf('/') + 1);
        itemNames.insert(name);
        // Takes the item's name without the suffix, as the second pass does after cutting it off.
        const auto info = platform::DesktopTrash::readInfoAt(infoFolder.get(), name);
        if (!info) {
            e.record = TrashEntry::Record::itemWithoutRecord;
            continue;
        }
        e.record = TrashEntry::Record::complete;
        e.originalPath = absolute(info->path);
        e.infoPath = *trash + "/info/" + name + suffix;
        // The recorded deletion time replaces the change time set by makeTrashEntry, which remains
        // when the record has no date.
        if (info->deletedAt)
            e.date = info->deletedAt;
    }
    for (const QByteArray& infoName : infoNames) {
        // A file named just ".trashinfo" would leave an empty item name, so it is passed over like
        // files with other endings.
        if (!infoName.endsWith(suffix) || infoName.size() == suffix.size())
            continue;
        const QByteArray name = infoName.chopped(suffix.size());
        if (itemNames.contains(name))
            continue;
        // Built from the record file itself, so the size and identity are the record's, not the
        // lost item's. The category and name are then overwritten, as they would otherwise
        // describe the ".trashinfo" file.
        TrashEntry e = makeTrashEntry(*trash + "/info/" + infoName, domain);
        e.record = TrashEntry::Record::recordWithoutItem;
        e.infoPath = e.url;
        e.category = TrashFileCategory::others;
        const auto info = platform::DesktopTrash::readInfoAt(infoFolder.get(), name);
        e.displayName = QFile::decodeName(name);
        // A record that cannot be read still gets its entry, without an original path, so the
        // leftover stays visible in the list.
        if (info) {
            e.originalPath = absolute(info->path);
            if (info->deletedAt)
                e.date = info->deletedAt;
        }
        // A relative path would be resolved against the process's working directory, so only an
        // absolute one is looked up.
        if (e.originalPath && e.originalPath->startsWith('/')) {
            QByteArray where;
            // This call can change the disk, not just look. A restored item leaves no entry, one
            // still aside is listed with the place it was found, and with none the entry stays a
            // record without an item.
            switch (ItemRemoval::recoverSetAsideAt(*e.originalPath, &where)) {
            case ItemRemoval::Recovery::restored:
                // Back in its place, it never reached the Trash: the
                // record of that move goes.
                ::unlinkat(infoFolder.get(), infoName.constData(), 0);
                continue;
            case ItemRemoval::Recovery::stillAside:
                e.record = TrashEntry::Record::itemSetAside;
                e.setAsidePath = where;
                break;
            case ItemRemoval::Recovery::none:
                break;
            }
        }
        entries.append(std::move(e));
    }
}
