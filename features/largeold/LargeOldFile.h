#pragma once

#include "platform/FilesInUse.h"
#include "platform/PathResolver.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSharedData>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QCollator;
class QCollatorSortKey;
class QStringMatcher;

// The twelve filters of the large and old files finder, in sidebar order.
enum class FilterKind {
    all,
    kindArchives,
    kindVideos,
    kindOthers,
    sizeHuge,
    sizeMedium,
    sizeSmall,
    dateWeek,
    dateMonth,
    date6m,
    dateYear,
    dateOlder,
};
inline constexpr int kFilterKindCount = 12;
inline constexpr std::array<FilterKind, kFilterKindCount> allFilterKinds{
    FilterKind::all,       FilterKind::kindArchives, FilterKind::kindVideos, FilterKind::kindOthers,
    FilterKind::sizeHuge,  FilterKind::sizeMedium,   FilterKind::sizeSmall,  FilterKind::dateWeek,
    FilterKind::dateMonth, FilterKind::date6m,       FilterKind::dateYear,   FilterKind::dateOlder,
};
// "All files", "Archives", ... "Over a Year Ago".
QString title(FilterKind kind);

// What a scan hands the finder for one item: the scan engine's node reduced
// to the fields the finder reads.
struct LargeOldRecord {
    QByteArray path;  // as found on disk
    qint64 size = 0;
    std::optional<qint64> mtimeMs;  // modification time, ms since the epoch
    std::optional<QString> uti;
    bool isDir = false;
    // The file's device and inode, when the scan read them: hard links share them.
    std::optional<std::pair<quint64, quint64>> identity;
    // Whether the listing saw a link; none: not known, the path is looked at.
    std::optional<bool> isLink;
};

// The class of a file's type that the kind filters test.
enum class TypeClass : std::uint8_t {
    none,          // no known type
    video,         // conforms to the movie type
    archiveLike,   // an archive or disk image, or a "pkg"/"mpkg"
    documentLike,  // content that is neither image, audio nor movie (PDF, text, office)
    other,         // images, audio and other data
};

// The type of a file: its recorded identifier when that is a known one, else
// the data type its extension names; nothing otherwise.
std::optional<QString> typeOfFile(const std::optional<QString>& uti, const QByteArray& path);
TypeClass typeClassOf(const std::optional<QString>& type, const QByteArray& path);
// Without a type: true when the extension is in none of the finder's lists
// (archives, videos, documents, installer packages), a missing one included.
bool isOtherByExtension(const QByteArray& path);
// Whether the preview can show the file, from its type and extension.
bool isPreviewable(const std::optional<QString>& type, const QByteArray& path);

// One kept file, with what the lists need of it worked out once: its type
// class, the folded texts the search reads and the local calendar day and
// time of its modification. Each of these is a function of
// the file's own fields (and the process's locale and time zone), so a read
// that uses them equals one that works them out again.
struct LargeOldFile {
    quint64 id = 0;         // unique within the model's lifetime
    QByteArray path;        // as found on disk
    QByteArray resolved;    // standardized, links resolved (ignore and deletion matching)
    QString name;           // last component
    qint64 size = 0;
    std::optional<qint64> mtimeMs;
    // The recorded type is read once, for the type class below: a list
    // holds no copy of it.

    // The folder's text and fold, shared by the files of a folder: a file
    // holds one pointer to them, not two strings of its own.
    struct Folder final : QSharedData {
        QString text;
        // Null when the name's part holds the whole path's fold.
        QString folded;
    };
    QExplicitlySharedDataPointer<const Folder> folderFacts;
    // The path folded for the search, in two parts: the folder's fold
    // (foldedFolder()) and the name's (the name itself when folding leaves
    // it as it is), so a file holds no folded copy of its folder. The path's
    // fold is the folder's, "/" and the name's. A null folder fold: the
    // name's part holds the whole path's fold (a file at the root, a folder
    // whose bytes are not text).
    QString foldedName;
    std::optional<std::pair<quint64, quint64>> identity;  // device and inode
    qint64 localDay = 0;   // Julian day of the modification, local time zone
    int localMsOfDay = 0;  // its wall-clock time in ms
    // The small fields last, side by side and in the room the time of day
    // leaves: a list holds a hundred thousand files, and each byte of
    // padding is 100 KB of fresh memory to fault in.
    TypeClass typeClass = TypeClass::none;
    bool otherByExtension = false;
    bool previewable = false;
    // Another file of the same list is the same data (a hard link): totals
    // count it once.
    bool sharesData = false;
    // A download in progress or a file another process writes to, as the
    // scan's one reading of /proc found it: never selected.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;

    // The path of the folder that holds it (null: none).
    const QString& folder() const;
    const QString& foldedFolder() const;
    std::optional<QDateTime> mtime() const;
    QString foldedPath() const;
    // Whether the folded path holds the matcher's (folded) text.
    bool foldedPathHolds(const QStringMatcher& matcher) const;

    // What the files of one result share while they are made: the zone's
    // offsets and the facts of each type met so far. One per thread.
    struct Context;

    // Built on any thread. A resolver shared by the files of one result
    // resolves each folder once.
    static LargeOldFile make(const LargeOldRecord& record, quint64 id, platform::PathResolver* resolver = nullptr);
    // Sets up a default-made file in place, as the other make would return
    // it: a long list's files are made where they stay, not moved there.
    static void make(LargeOldFile& into, const LargeOldRecord& record, quint64 id, platform::PathResolver* resolver,
                     Context& context);
};

// The local calendar day and wall-clock time of instants between two bounds,
// from the local zone's offsets read once: each file then costs an addition
// instead of a conversion that consults the zone again. The offsets are
// checked week by week against the full conversion; a week that disagrees
// (or an instant outside the bounds) takes the full conversion.
class LocalDays final {
public:
    LocalDays(qint64 fromMs, qint64 toMs);
    // Julian day and ms since the start of that day.
    std::pair<qint64, int> at(qint64 ms) const;
    // The full conversion.
    static std::pair<qint64, int> converted(qint64 ms);

private:
    struct Span {
        qint64 startMs;
        int offsetSeconds;
        bool checked;
    };
    qint64 fromMs_ = 0, toMs_ = -1;
    std::vector<Span> spans_;
};

struct LargeOldFile::Context {
    explicit Context(LocalDays days) : days(std::move(days)) {}
    LocalDays days;
    struct TypeFacts {
        TypeClass typeClass;
        bool otherByExtension;
        bool previewable;
    };
    // By recorded type ("+" and the type; null: none) and extension.
    QHash<std::pair<QString, QByteArray>, TypeFacts> types;
    // The folders met, by their bytes (a file at the root by none): text,
    // fold, and whether the folder is its own real path. Bounded.
    struct FolderFacts {
        QExplicitlySharedDataPointer<const LargeOldFile::Folder> folder;
        bool isResolved = false;
    };
    static constexpr qsizetype kMaxFolders = 8192;
    QHash<QByteArray, FolderFacts> folders;
};

// The key the name sort compares: the collator compares without case, but
// its sort keys keep case apart, so the key is made of the case-folded name
// and names equal apart from case stay equal.
QCollatorSortKey nameSortKey(const QString& name, const QCollator& collator);
// Each file's name rank within the list: the place of its name among the
// names of the list (equal names share one), in the order of nameSortKey.
std::vector<quint32> rankNames(const std::vector<LargeOldFile>& files);
// Marks the files whose data another file of the list shares (sharesData).
void markSharedData(std::vector<LargeOldFile>& files);

// The clock and calendar a filter pass reads once: now, today's local date
// and time, and whether these two days hold a change of the local offset (then
// ages are worked out with the full calendar arithmetic).
struct AgeClock {
    qint64 nowMs = 0;
    qint64 today = 0;  // Julian day
    int nowMsOfDay = 0;
    bool irregular = false;

    static AgeClock at(const QDateTime& now);
};

// Whole elapsed days from the modification to now: the largest n for which the
// modification time plus n calendar days (local time zone) is not after now.
// Negative for a date in the future.
qint64 ageInDays(const LargeOldFile& file, const AgeClock& clock);
// The date filter an age falls in (dateWeek ... dateOlder).
FilterKind ageClass(qint64 days);
