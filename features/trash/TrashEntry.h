#pragma once

#include "features/trash/TrashDomain.h"
#include "platform/FilesInUse.h"
#include "ui/Helpers.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

// The file category of a Trash entry; `all` is only the filter value.
enum class TrashFileCategory : quint8 { all, images, videos, audio, archives, diskImages, documents, applications, others };

inline constexpr std::array<TrashFileCategory, 9> allTrashFileCategories{
    TrashFileCategory::all,       TrashFileCategory::images,     TrashFileCategory::videos,
    TrashFileCategory::audio,     TrashFileCategory::archives,   TrashFileCategory::diskImages,
    TrashFileCategory::documents, TrashFileCategory::applications, TrashFileCategory::others};

// The case name ("diskImages"); a category from exactly one of the nine names.
QString rawValue(TrashFileCategory category);
std::optional<TrashFileCategory> trashFileCategoryFromRawValue(const QString& raw);
// The chip title ("All Types", "Disk Images", "Other").
QString chipTitle(TrashFileCategory category);

inline size_t qHash(TrashFileCategory c, size_t seed = 0) noexcept { return ::qHash(static_cast<int>(c), seed); }

// The category of an item: a plain folder is `others`; otherwise its type
// (the given content type, else the type of its extension, else generic data)
// decides, with a few extension rules. Never `all`.
TrashFileCategory classifyTrashItem(QByteArrayView path, const std::optional<QString>& contentType,
                                    bool isPlainFolder);

// One top-level item of a Trash folder.
struct TrashEntry {
    QUuid id;
    QByteArray url;  // the item's path as listed
    QString displayName;
    TrashDomain domain;
    bool isDirectory = false;  // a plain folder: a directory that is not a package
    bool isPackage = false;
    QString note;  // "Package" for a package
    TrashFileCategory category = TrashFileCategory::others;
    qint64 baseSize = 0;  // allocated size of a file; -1 for folders and packages
    std::optional<QDateTime> date;           // when its attributes last changed (moving it to a Trash does)
    std::optional<QString> contentType;      // uniform type identifier
    // Device and inode of a file: hard links share them, and totals count
    // their data once.
    std::optional<std::pair<quint64, quint64>> identity;
    // Device and inode of the item as listed, whatever its kind: the review
    // sheet removes that very object or nothing, so a Trash folder swapped
    // for a link after the listing leads nowhere.
    std::optional<std::pair<quint64, quint64>> listedObject;
    // In the desktop's Trash, from the item's info file: where it was (an
    // absolute path; a relative one in the home's Trash, which is not valid
    // and shown as such), and the info file that goes and is removed with
    // it. For an info file without its item, the entry is that info file.
    std::optional<QByteArray> originalPath;
    QByteArray infoPath;
    // itemSetAside: a record whose move to the Trash was cut short; its item
    // sits beside the recorded place under a private name (setAsidePath)
    // because another item holds its name now. The entry is the info file,
    // as for a record without item.
    enum class Record : quint8 { none, complete, itemWithoutRecord, recordWithoutItem, itemSetAside };
    Record record = Record::none;
    std::optional<QByteArray> setAsidePath;
    // A file a person is still using (a download another program still
    // writes, held even here), which is no choice; or a download left
    // behind, which is only told.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;

    // The path as text (names that are not text never become entries).
    QString path() const;
    // The folder that holds the item.
    QString parentPath() const;
    // The row's second line: where the item was, for an item of the
    // desktop's Trash with its record; else the folder that holds it.
    QString subline() const;
    // Whether the preview may show it (the type and extension rules only).
    bool isPreviewable() const;

    friend bool operator==(const TrashEntry&, const TrashEntry&) = default;
};

size_t qHash(const TrashEntry& entry, size_t seed = 0);

// The three fixed extension lists.
const QList<QByteArray>& trashDocumentExtensions();
const QList<QByteArray>& previewTextExtensions();
const QList<QByteArray>& previewExtensions();

enum class TrashListingOutcome { listed, failed, denied };

// Why a listing failed. `underlyingErrno` is the errno of the failing call (0:
// none known); `noReadPermission` marks a failure that reads as "no
// permission to read the folder" as a whole.
struct TrashListingError {
    int underlyingErrno = 0;
    bool noReadPermission = false;
};

// Lists the names in one folder (one level, hidden ones included), or tells
// why it could not.
using TrashFolderLister = std::function<std::variant<QList<QByteArray>, TrashListingError>(const QByteArray& folder)>;

// The real lister: opens the folder itself (never through a link at its
// end), reads it with readdir and skips ".", ".." and names that do not
// survive the trip to text. Entries come in byte order of their names.
std::variant<QList<QByteArray>, TrashListingError> listFolderNames(const QByteArray& folder);

struct TrashListing {
    QList<QByteArray> urls;
    TrashListingOutcome outcome = TrashListingOutcome::failed;
};

// Reads one Trash folder with up to four attempts: interrupted calls and
// busy/try-again/timed-out errors are retried after a growing wait;
// permission errors answer `denied`, anything else `failed`. ".DS_Store" is
// dropped. `wait` sleeps the calling thread for the given milliseconds.
TrashListing listTrashFolder(const QByteArray& folder, const TrashFolderLister& lister = listFolderNames,
                             const std::function<void(int ms)>& wait = {});

// Builds the entry of one listed item (read with lstat: a link is an item of
// its own). Never fails: what cannot be read takes its default.
TrashEntry makeTrashEntry(const QByteArray& url, const TrashDomain& domain);

// Gives each entry its use by the one reading `inUse`: a file its own, a
// folder whether it holds a file in use.
void markTrashInUse(QList<TrashEntry>& entries, const platform::FilesInUse& inUse);


// The desktop's Trash folder whose "files" folder is the domain's Trash
// folder ("<data home>/Trash", "$topdir/.Trash-$uid", "$topdir/.Trash/$uid"),
// when the domain is one.
std::optional<QByteArray> desktopTrashFolder(const TrashDomain& domain);

// Completes the entries of one desktop Trash: each item gets its record
// (original place, deletion date as its date, its info file) or is marked
// as an item without one; each info file whose item is gone becomes an entry
// of its own, removable as such. `infoNames` lists "<trash>/info". An item
// whose move here was cut short after its record was written sits beside
// its recorded place under a private name: it is given its name back where
// the name is free (its record, of a move that never happened, goes), or
// its entry says where it is.
void addDesktopRecords(QList<TrashEntry>& entries, const TrashDomain& domain, const QList<QByteArray>& infoNames);
