#include "features/largeold/LargeOldFile.h"

#include <QHash>

#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "ui/TextFold.h"

#include <QCollator>
#include <QFile>
#include <QTimeZone>

using platform::TypeRegistry;

QString title(FilterKind kind) {
    switch (kind) {
    case FilterKind::all: return QStringLiteral("All files");
    case FilterKind::kindArchives: return QStringLiteral("Archives");
    case FilterKind::kindVideos: return QStringLiteral("Videos");
    case FilterKind::kindOthers: return QStringLiteral("Others");
    case FilterKind::sizeHuge: return QStringLiteral("Huge");
    case FilterKind::sizeMedium: return QStringLiteral("Medium");
    case FilterKind::sizeSmall: return QStringLiteral("Small");
    case FilterKind::dateWeek: return QStringLiteral("Past Week");
    case FilterKind::dateMonth: return QStringLiteral("Past Month");
    case FilterKind::date6m: return QStringLiteral("Past 6 Months");
    case FilterKind::dateYear: return QStringLiteral("Past Year");
    case FilterKind::dateOlder: return QStringLiteral("Over a Year Ago");
    }
    return {};
}

namespace {

QByteArray lowerExtension(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    if (dot <= slash + 1)  // none, or a name that only starts with "."
        return {};
    return path.mid(dot + 1).toLower();
}

bool conformsAny(const QString& type, std::initializer_list<const char*> to) {
    for (const char* t : to)
        if (TypeRegistry::conforms(type, QLatin1String(t)))
            return true;
    return false;
}

bool inList(const QByteArray& e, std::initializer_list<const char*> list) {
    for (const char* x : list)
        if (e == x)
            return true;
    return false;
}

QString lastComponent(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
}

QString folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    return QFile::decodeName(slash == 0 ? QByteArray("/") : path.left(slash));
}

}  // namespace

std::optional<QString> typeOfFile(const std::optional<QString>& uti, const QByteArray& path) {
    if (uti && TypeRegistry::isKnown(*uti))
        return uti;
    const QByteArray e = lowerExtension(path);
    if (e.isEmpty())
        return std::nullopt;
    auto id = TypeRegistry::identifierForExtension(e);
    if (id && TypeRegistry::conforms(*id, QStringLiteral("public.data")))
        return id;
    return std::nullopt;
}

TypeClass typeClassOf(const std::optional<QString>& type, const QByteArray& path) {
    if (!type)
        return TypeClass::none;
    if (TypeRegistry::conforms(*type, QStringLiteral("public.movie")))
        return TypeClass::video;
    const QByteArray e = lowerExtension(path);
    if (conformsAny(*type, {"public.archive", "public.disk-image"}) || e == "pkg" || e == "mpkg")
        return TypeClass::archiveLike;
    if (TypeRegistry::conforms(*type, QStringLiteral("public.content")) &&
        !conformsAny(*type, {"public.image", "public.audio", "public.movie"}))
        return TypeClass::documentLike;
    return TypeClass::other;
}

bool isOtherByExtension(const QByteArray& path) {
    return !inList(lowerExtension(path), {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "dmg", "iso",
                                          "mp4", "mov", "m4v", "avi", "mkv", "webm",
                                          "pdf", "txt", "md", "rtf", "doc", "docx", "ppt", "pptx", "xls", "xlsx",
                                          "pages", "numbers", "key", "pkg", "mpkg"});
}

bool isPreviewable(const std::optional<QString>& type, const QByteArray& path) {
    const QByteArray e = lowerExtension(path);
    if (type) {
        if (conformsAny(*type, {"public.image", "public.movie", "public.audiovisual-content", "public.audio",
                                "com.adobe.pdf", "public.text", "public.rtf"}))
            return true;
        if (TypeRegistry::conforms(*type, QStringLiteral("public.data")) &&
            inList(e, {"txt", "md", "log", "json", "plist", "csv", "xml", "yaml", "yml"}))
            return true;
    }
    return inList(e, {"png", "jpg", "jpeg", "gif", "heic", "tiff", "bmp", "webp", "mp4", "mov", "m4v", "avi", "mkv",
                      "mp3", "m4a", "aac", "wav", "aiff", "flac", "pdf", "txt", "md", "rtf", "log"});
}

std::optional<QDateTime> LargeOldFile::mtime() const {
    if (!mtimeMs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*mtimeMs);
}

LargeOldFile LargeOldFile::make(const LargeOldRecord& record, quint64 id, const QCollator& collator,
                                platform::PathResolver* resolver) {
    LargeOldFile f;
    f.id = id;
    f.path = record.path;
    f.resolved = resolver ? resolver->normalized(record.path) : platform::Paths::normalized(record.path);
    f.name = lastComponent(record.path);
    f.folder = folderOf(record.path);
    f.size = record.size;
    f.mtimeMs = record.mtimeMs;
    f.uti = record.uti;
    f.identity = record.identity;
    const std::optional<QString> type = typeOfFile(record.uti, record.path);
    f.typeClass = typeClassOf(type, record.path);
    f.otherByExtension = !type && isOtherByExtension(record.path);
    f.previewable = !record.isDir && isPreviewable(type, record.path);
    f.foldedPath = ui::foldForSearch(QFile::decodeName(record.path));
    // The collator compares without case, but its sort keys keep case
    // apart: the key is made of the case-folded name so that names equal
    // apart from case stay equal.
    f.nameKey = collator.sortKey(f.name.toCaseFolded());
    if (record.mtimeMs) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(*record.mtimeMs).toLocalTime();
        f.localDay = local.date().toJulianDay();
        f.localMsOfDay = local.time().msecsSinceStartOfDay();
    }
    return f;
}

void markSharedData(std::vector<LargeOldFile>& files) {
    QHash<std::pair<quint64, quint64>, int> count;
    for (const LargeOldFile& f : files)
        if (f.identity)
            ++count[*f.identity];
    for (LargeOldFile& f : files)
        f.sharesData = f.identity && count.value(*f.identity) > 1;
}

void rankNames(std::vector<LargeOldFile>& files) {
    std::vector<std::uint32_t> order(files.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return files[a].nameKey->compare(*files[b].nameKey) < 0;
    });
    quint32 rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && files[order[i - 1]].nameKey->compare(*files[order[i]].nameKey) != 0)
            ++rank;
        files[order[i]].nameRank = rank;
    }
}

AgeClock AgeClock::at(const QDateTime& now) {
    AgeClock c;
    const QDateTime local = now.toLocalTime();
    c.nowMs = now.toMSecsSinceEpoch();
    c.today = local.date().toJulianDay();
    c.nowMsOfDay = local.time().msecsSinceStartOfDay();
    // Yesterday and today must share one offset for the wall-clock shortcut.
    const QDateTime dayBefore(local.date().addDays(-1), QTime(0, 0), Qt::LocalTime);
    const QDateTime dayAfter(local.date().addDays(1), QTime(0, 0), Qt::LocalTime);
    c.irregular = dayBefore.offsetFromUtc() != local.offsetFromUtc() ||
                  dayAfter.addMSecs(-1).offsetFromUtc() != local.offsetFromUtc() ||
                  dayBefore.secsTo(dayAfter) != 2 * 86400;
    return c;
}

qint64 ageInDays(const LargeOldFile& file, const AgeClock& clock) {
    if (!file.mtimeMs)
        return 0;
    if (!clock.irregular)
        return clock.today - file.localDay - (file.localMsOfDay > clock.nowMsOfDay ? 1 : 0);
    // A day with a change of offset: the calendar itself decides.
    const QDateTime m = QDateTime::fromMSecsSinceEpoch(*file.mtimeMs).toLocalTime();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMs).toLocalTime();
    qint64 n = m.date().daysTo(now.date());
    while (m.addDays(n) > now)
        --n;
    while (m.addDays(n + 1) <= now)
        ++n;
    return n;
}

FilterKind ageClass(qint64 days) {
    if (days < 7)
        return FilterKind::dateWeek;
    if (days < 30)
        return FilterKind::dateMonth;
    if (days < 182)
        return FilterKind::date6m;
    if (days < 365)
        return FilterKind::dateYear;
    return FilterKind::dateOlder;
}
