#include "features/largeold/LargeOldFile.h"

#include <QHash>

#include "platform/ParallelFor.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "ui/SortKey.h"
#include "ui/TextFold.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QFile>
#include <QStringMatcher>
#include <QTimeZone>

#include <algorithm>
#include <iterator>
#include <tuple>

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

// ASCII without capitals: the search's fold changes nothing.
bool foldsToItself(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (u >= 'A' && u <= 'Z'))
            return false;
    }
    return true;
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

namespace {
const QString kNoText;
}  // namespace

const QString& LargeOldFile::folder() const { return folderFacts ? folderFacts->text : kNoText; }

const QString& LargeOldFile::foldedFolder() const { return folderFacts ? folderFacts->folded : kNoText; }

QString LargeOldFile::foldedPath() const {
    const QString& foldedFolder = this->foldedFolder();
    if (foldedFolder.isNull())
        return foldedName;
    return foldedFolder + QLatin1Char('/') + foldedName;
}

bool LargeOldFile::foldedPathHolds(const QStringMatcher& matcher) const {
    if (matcher.indexIn(foldedName) >= 0)
        return true;
    const QString& foldedFolder = this->foldedFolder();
    if (foldedFolder.isNull())
        return false;
    if (matcher.indexIn(foldedFolder) >= 0)
        return true;
    // Across the "/" between the two: one of the text's own "/" stands on
    // it, with what comes before at the end of the folder's fold and what
    // follows at the start of the name's.
    const QString text = matcher.pattern();
    for (qsizetype k = text.indexOf(QLatin1Char('/')); k >= 0; k = text.indexOf(QLatin1Char('/'), k + 1))
        if (foldedFolder.endsWith(QStringView(text).first(k)) && foldedName.startsWith(QStringView(text).sliced(k + 1)))
            return true;
    return false;
}

std::optional<QDateTime> LargeOldFile::mtime() const {
    if (!mtimeMs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*mtimeMs);
}

LargeOldFile LargeOldFile::make(const LargeOldRecord& record, quint64 id, platform::PathResolver* resolver) {
    const qint64 ms = record.mtimeMs.value_or(0);
    Context context{LocalDays(ms, ms)};
    LargeOldFile f;
    make(f, record, id, resolver, context);
    return f;
}

void LargeOldFile::make(LargeOldFile& f, const LargeOldRecord& record, quint64 id, platform::PathResolver* resolver,
                        Context& context) {
    f.id = id;
    f.path = record.path;
    const qsizetype slash = record.path.lastIndexOf('/');
    const QByteArrayView nameBytes = QByteArrayView(record.path).sliced(slash + 1);
    const QByteArrayView folderBytes =
        slash < 0 ? QByteArrayView() : (slash == 0 ? QByteArrayView("/") : QByteArrayView(record.path).first(slash));
    // Files of one folder share its text and fold, and when the folder is
    // its own real path (no link on the way), a file the listing saw as no
    // link is its own resolved path too.
    const bool plainName = !nameBytes.isEmpty() && nameBytes != "." && nameBytes != "..";
    Context::FolderFacts* facts = nullptr;
    if (slash >= 0) {
        // A file at the root keeps the whole path's fold: its folder "/"
        // goes by no bytes, apart from the folder of a path like "//name".
        const QByteArrayView key = slash == 0 ? QByteArrayView() : folderBytes;
        auto it = context.folders.find(QByteArray::fromRawData(key.data(), key.size()));
        if (it == context.folders.end()) {
            if (context.folders.size() >= Context::kMaxFolders)
                context.folders.clear();
            auto folder = new Folder;
            folder->text = folderOf(record.path);
            // Text up to a "/" decodes and folds on its own: the path's fold
            // is the folder's, "/" and the name's. Bytes that are not text
            // could leave a sequence open at the "/", so those folders take
            // the long way.
            if (slash > 0 && folder->text.toUtf8() == folderBytes)
                folder->folded = ui::foldForSearch(folder->text);
            Context::FolderFacts made;
            made.folder = QExplicitlySharedDataPointer<const Folder>(folder);
            it = context.folders.insert(key.toByteArray(), std::move(made));
        }
        facts = &*it;
    }
    if (!resolver) {
        f.resolved = platform::Paths::normalized(record.path);
    } else if (facts && facts->isResolved && record.isLink == false && plainName) {
        f.resolved = record.path;
    } else {
        f.resolved = record.isLink ? resolver->normalized(record.path, *record.isLink) : resolver->normalized(record.path);
        // A file that is no link and resolves to its own path: its folder is
        // its own real path.
        if (facts && record.isLink == false && plainName && f.resolved == record.path)
            facts->isResolved = true;
    }
    f.name = QString::fromUtf8(nameBytes);
    if (facts)
        f.folderFacts = facts->folder;
    const bool folderFolded = facts && !facts->folder->folded.isNull();
    f.size = record.size;
    f.mtimeMs = record.mtimeMs;
    f.identity = record.identity;
    // The type's facts depend on the recorded type and the extension alone,
    // and a result holds few of each: they are looked up by the extension's
    // bytes as they stand, with no copy.
    const qsizetype dot = nameBytes.lastIndexOf('.');
    const QByteArrayView extension = dot <= 0 ? QByteArrayView() : nameBytes.sliced(dot + 1);
    const std::pair<QString, QByteArray> typeKey(record.uti ? QLatin1Char('+') + *record.uti : QString(),
                                                QByteArray::fromRawData(extension.data(), extension.size()));
    auto known = context.types.constFind(typeKey);
    if (known == context.types.constEnd()) {
        const std::optional<QString> type = typeOfFile(record.uti, record.path);
        const Context::TypeFacts facts{typeClassOf(type, record.path), !type && isOtherByExtension(record.path),
                                       isPreviewable(type, record.path)};
        known = context.types.insert({typeKey.first, extension.toByteArray()}, facts);
    }
    f.typeClass = known->typeClass;
    f.otherByExtension = known->otherByExtension;
    f.previewable = !record.isDir && known->previewable;
    if (folderFolded) {
        f.foldedName = foldsToItself(f.name) ? f.name : ui::foldForSearch(f.name);
    } else {
        f.foldedName = ui::foldForSearch(QFile::decodeName(record.path));
    }
    if (record.mtimeMs)
        std::tie(f.localDay, f.localMsOfDay) = context.days.at(*record.mtimeMs);
}

// ---- local days -------------------------------------------------------------------

namespace {

constexpr qint64 kDayMs = 86400000;
constexpr qint64 kUnixEpochJulianDay = 2440588;

std::pair<qint64, int> dayOfLocalMs(qint64 localMs) {
    qint64 day = localMs / kDayMs;
    qint64 rest = localMs % kDayMs;
    if (rest < 0) {
        --day;
        rest += kDayMs;
    }
    return {day + kUnixEpochJulianDay, int(rest)};
}

// Where each stretch's items of each bucket go, from how many each stretch
// gave each bucket (counts[stretch * buckets + bucket]): buckets in order,
// and within a bucket the stretches in order. `at` gets each stretch's first
// place in each bucket, `bucketStart` each bucket's first place and the end;
// returns the number of items.
std::size_t placeStretchesInBuckets(const std::vector<std::size_t>& counts, std::size_t stretches,
                                    std::size_t buckets, std::vector<std::size_t>& at,
                                    std::vector<std::size_t>& bucketStart) {
    at.assign(stretches * buckets, 0);
    bucketStart.assign(buckets + 1, 0);
    std::size_t place = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        bucketStart[b] = place;
        for (std::size_t p = 0; p < stretches; ++p) {
            at[p * buckets + b] = place;
            place += counts[p * buckets + b];
        }
    }
    bucketStart[buckets] = place;
    return place;
}

}  // namespace

std::pair<qint64, int> LocalDays::converted(qint64 ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return {local.date().toJulianDay(), local.time().msecsSinceStartOfDay()};
}

LocalDays::LocalDays(qint64 fromMs, qint64 toMs) : fromMs_(fromMs), toMs_(toMs) {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid() || toMs < fromMs)
        return;
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(fromMs, QTimeZone::utc());
    spans_.push_back({fromMs, zone.offsetFromUtc(from), false});
    for (const QTimeZone::OffsetData& t : zone.transitions(from, QDateTime::fromMSecsSinceEpoch(toMs, QTimeZone::utc()))) {
        const qint64 at = t.atUtc.toMSecsSinceEpoch();
        if (at <= spans_.back().startMs)
            spans_.back().offsetSeconds = t.offsetFromUtc;
        else if (t.offsetFromUtc != spans_.back().offsetSeconds)
            spans_.push_back({at, t.offsetFromUtc, false});
    }
    // The zone's list can leave changes out (those its rule makes after its
    // last listed one): spans are cut into weeks, and each week is checked
    // against the conversion the rest of the app makes at its first and
    // last instant. A week that disagrees takes the full conversion.
    constexpr qint64 kWeekMs = 7 * kDayMs;
    std::vector<Span> weeks;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        const qint64 end = i + 1 < spans_.size() ? spans_[i + 1].startMs : toMs + 1;
        for (qint64 start = spans_[i].startMs; start < end; start = end - start > kWeekMs ? start + kWeekMs : end)
            weeks.push_back({start, spans_[i].offsetSeconds, false});
    }
    spans_ = std::move(weeks);
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        const qint64 first = spans_[i].startMs;
        const qint64 last = i + 1 < spans_.size() ? spans_[i + 1].startMs - 1 : toMs;
        const qint64 offsetMs = qint64(spans_[i].offsetSeconds) * 1000;
        spans_[i].checked = converted(first) == dayOfLocalMs(first + offsetMs) &&
                            converted(last) == dayOfLocalMs(last + offsetMs);
    }
}

std::pair<qint64, int> LocalDays::at(qint64 ms) const {
    if (spans_.empty() || ms < fromMs_ || ms > toMs_)
        return converted(ms);
    const auto it = std::upper_bound(spans_.begin(), spans_.end(), ms,
                                     [](qint64 v, const Span& s) { return v < s.startMs; });
    const Span& span = *std::prev(it);
    if (!span.checked)
        return converted(ms);
    return dayOfLocalMs(ms + qint64(span.offsetSeconds) * 1000);
}

void markSharedData(std::vector<LargeOldFile>& files) {
    // A scan gives every file its device and inode: one table of them all,
    // grown on one thread, took longer than the rest of keeping a long list
    // bar the making and ranking. The identities go to buckets by a hash of
    // them instead, and each bucket is sorted on its own, in pieces handed
    // out on the work pool: the files of one identity meet in one bucket.
    using Identity = std::pair<quint64, quint64>;
    const std::size_t n = files.size();
    const std::size_t buckets = n < 16384 ? 1 : std::size_t(platform::parallelForWorkers()) * 4;
    const auto bucketOf = [buckets](const Identity& id) {
        const quint64 mixed = (id.first * 0x9E3779B97F4A7C15ull) ^ (id.second * 0xC2B2AE3D27D4EB4Full);
        return std::size_t((mixed ^ (mixed >> 29)) % buckets);
    };
    constexpr std::size_t kStretch = 4096;
    const std::size_t stretches = (n + kStretch - 1) / kStretch;
    std::vector<std::size_t> counts(stretches * buckets, 0);
    platform::parallelFor(0, stretches, 1, [&](std::size_t p, std::size_t, int) {
        for (std::size_t i = p * kStretch, end = std::min(n, (p + 1) * kStretch); i < end; ++i) {
            files[i].sharesData = false;
            if (files[i].identity)
                ++counts[p * buckets + bucketOf(*files[i].identity)];
        }
    });
    std::vector<std::size_t> at, bucketStart;
    const std::size_t place = placeStretchesInBuckets(counts, stretches, buckets, at, bucketStart);
    struct Entry {
        Identity id;
        std::uint32_t file;
    };
    std::vector<Entry> entries(place);
    platform::parallelFor(0, stretches, 1, [&](std::size_t p, std::size_t, int) {
        std::size_t* into = &at[p * buckets];
        for (std::size_t i = p * kStretch, end = std::min(n, (p + 1) * kStretch); i < end; ++i)
            if (files[i].identity)
                entries[into[bucketOf(*files[i].identity)]++] = {*files[i].identity, std::uint32_t(i)};
    });
    platform::parallelFor(0, buckets, 1, [&](std::size_t b, std::size_t, int) {
        const auto first = entries.begin() + std::ptrdiff_t(bucketStart[b]);
        const auto last = entries.begin() + std::ptrdiff_t(bucketStart[b + 1]);
        std::sort(first, last, [](const Entry& x, const Entry& y) { return x.id < y.id; });
        for (auto run = first; run != last;) {
            auto next = run + 1;
            while (next != last && next->id == run->id)
                ++next;
            if (next - run > 1)
                for (auto e = run; e != next; ++e)
                    files[e->file].sharesData = true;
            run = next;
        }
    });
}

QCollatorSortKey nameSortKey(const QString& name, const QCollator& collator) {
    return collator.sortKey(name.toCaseFolded());
}

std::vector<quint32> rankNames(const std::vector<LargeOldFile>& files) {
    const std::size_t n = files.size();
    std::vector<quint32> ranks(n, 0);
    if (n == 0)
        return ranks;
    // Only the name sort reads the ranks, so they are made when it is first
    // asked for, not while the list is kept; the keys are made here, each
    // thread with a collator of its own, and dropped at the end.
    constexpr std::size_t kStretch = 4096;
    const std::size_t stretches = (n + kStretch - 1) / kStretch;
    std::vector<std::optional<QCollatorSortKey>> keys(n);
    std::vector<std::optional<QCollator>> collators(std::size_t(platform::parallelForWorkers()));
    platform::parallelFor(0, stretches, 1, [&](std::size_t from, std::size_t to, int w) {
        std::optional<QCollator>& collator = collators[std::size_t(w)];
        if (!collator)
            collator = sortNameCollator();
        for (std::size_t i = from * kStretch, end = std::min(n, to * kStretch); i < end; ++i)
            keys[i] = nameSortKey(files[i].name, *collator);
    });
    const auto less = [](const QCollatorSortKey* a, const QCollatorSortKey* b) { return a->compare(*b) < 0; };
    // A long list is cut into buckets of key ranges by splitters taken from
    // a sample, and each bucket is sorted and ranked on its own: no part of
    // the work waits for a merge over the whole list. Equal keys fall in one
    // bucket, so a bucket's ranks follow from the number of distinct names
    // in the buckets before it. There are a few buckets for each thread, and
    // all the work is handed out in small pieces as threads ask for it: a
    // thread that waits for a core holds up one small piece, not a share.
    const std::size_t buckets = n < 16384 ? 1 : std::size_t(platform::parallelForWorkers()) * 4;
    std::vector<const QCollatorSortKey*> splitters;
    if (buckets > 1) {
        constexpr std::size_t kSamplesPerBucket = 64;
        std::vector<const QCollatorSortKey*> sample(buckets * kSamplesPerBucket);
        for (std::size_t i = 0; i < sample.size(); ++i)
            sample[i] = &*keys[i * n / sample.size()];
        std::sort(sample.begin(), sample.end(), less);
        for (std::size_t b = 1; b < buckets; ++b)
            splitters.push_back(sample[b * kSamplesPerBucket]);
    }
    // Stretches of the input: each one's bucket of every key, and how many
    // each bucket got from it.
    std::vector<std::uint8_t> bucketOf(buckets > 1 ? n : 0);
    std::vector<std::size_t> counts(stretches * buckets, 0);
    if (buckets > 1)
        platform::parallelFor(0, stretches, 1, [&](std::size_t from, std::size_t to, int) {
            for (std::size_t p = from; p < to; ++p) {
                std::size_t* count = &counts[p * buckets];
                for (std::size_t i = p * kStretch, end = std::min(n, (p + 1) * kStretch); i < end; ++i) {
                    const auto b = std::size_t(
                        std::upper_bound(splitters.begin(), splitters.end(), &*keys[i], less) -
                        splitters.begin());
                    bucketOf[i] = std::uint8_t(b);
                    ++count[b];
                }
            }
        });
    else
        for (std::size_t p = 0; p < stretches; ++p)
            counts[p] = std::min(n, (p + 1) * kStretch) - p * kStretch;
    // Where each stretch's keys of each bucket go: buckets in order, and
    // within a bucket the stretches in order.
    std::vector<std::size_t> at, bucketStart;
    placeStretchesInBuckets(counts, stretches, buckets, at, bucketStart);
    // Each key moves next to its file's place, in its bucket's stretch: a
    // bucket's sort then compares keys it holds, not keys it looks up
    // through the files.
    struct Entry {
        std::optional<QCollatorSortKey> key;
        std::uint32_t file = 0;
    };
    std::vector<Entry> entries(n);
    platform::parallelFor(0, stretches, 1, [&](std::size_t from, std::size_t to, int) {
        for (std::size_t p = from; p < to; ++p) {
            std::size_t* into = &at[p * buckets];
            for (std::size_t i = p * kStretch, end = std::min(n, (p + 1) * kStretch); i < end; ++i) {
                Entry& e = entries[into[buckets > 1 ? bucketOf[i] : 0]++];
                e.key = std::move(keys[i]);
                keys[i].reset();
                e.file = std::uint32_t(i);
            }
        }
    });
    // Each bucket sorted, and where a name differs from the one before it.
    std::vector<std::uint8_t> differs(n, 0);
    std::vector<quint32> distinct(buckets, 0);
    platform::parallelFor(0, buckets, 1, [&](std::size_t b, std::size_t, int) {
        const std::size_t from = bucketStart[b], end = bucketStart[b + 1];
        if (from == end)
            return;
        std::sort(entries.begin() + std::ptrdiff_t(from), entries.begin() + std::ptrdiff_t(end),
                  [](const Entry& x, const Entry& y) { return x.key->compare(*y.key) < 0; });
        quint32 groups = 1;
        for (std::size_t i = from + 1; i < end; ++i) {
            differs[i] = entries[i - 1].key->compare(*entries[i].key) != 0 ? 1 : 0;
            groups += differs[i];
        }
        distinct[b] = groups;
    });
    // The ranks, a bucket at a time.
    std::vector<quint32> firstRank(buckets, 0);
    for (std::size_t b = 1; b < buckets; ++b)
        firstRank[b] = firstRank[b - 1] + distinct[b - 1];
    platform::parallelFor(0, buckets, 1, [&](std::size_t b, std::size_t, int) {
        quint32 rank = firstRank[b];
        for (std::size_t i = bucketStart[b]; i < bucketStart[b + 1]; ++i) {
            rank += differs[i];
            ranks[entries[i].file] = rank;
        }
    });
    // The ranks are all the lists read: the keys are freed on a pool thread
    // of their own, so their frees of cold memory (two a name) are no part
    // of the wait for the list.
    if (n >= 16384)
        platform::workPool()->start([dropped = std::make_shared<std::vector<Entry>>(std::move(entries))] {});
    return ranks;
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
