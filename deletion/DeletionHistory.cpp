/*
 * Keeps the deletion runs and their running totals as two JSON values in the shared defaults. A
 * new run is read in, put in front, cut to the limit and written back, and then added to the
 * totals. This happens either on the calling thread after queued writes are done, or on the single
 * writer thread, which then hands the results to the view model on the main thread. Decoding is
 * strict, so one bad member refuses the whole value, and the unreadable bytes are copied aside
 * before they are overwritten.
 */
#include "deletion/DeletionHistory.h"

#include "deletion/CompactJson.h"
#include "deletion/DeletionHistoryVM.h"
#include "deletion/SerialWorker.h"
#include "platform/Defaults.h"
#include "platform/DefaultsTesting.h"
#include "platform/DetachedJobs.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <limits>

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 kReferenceMs = 978307200000LL;

// --- encoding ------------------------------------------------------------

void writeFileMap(CompactJsonWriter& w, const FileSizeMap& files) {
    // One flat array with URL and size in turn, such as [url1, 10, url2, 20]; fileMapMember()
    // reads it back in pairs.
    w.beginArray();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Never write what the strict reader would refuse: it would make the
        // whole history unreadable.
        if (!it.key().isAbsolute())
            w.fail(QStringLiteral("%1 is not a file URL.").arg(it.key().displayPath()));
        w.string(it.key().absoluteString());
        w.integer(it.value());
    }
    w.endArray();
}

void writeRecord(CompactJsonWriter& w, const DeletionHistoryRecord& r) {
    w.beginObject();
    w.key("id");
    // Upper case without braces gives the 36 characters that readRecord() insists on.
    w.string(r.id.toString(QUuid::WithoutBraces).toUpper());
    w.key("createdAt");
    w.number(r.createdAt);
    w.key("module");
    w.string(r.module.rawValue());
    w.key("permanentlyDelete");
    w.boolean(r.permanentlyDelete);
    w.key("doneFiles");
    writeFileMap(w, r.doneFiles);
    w.key("failedFiles");
    writeFileMap(w, r.failedFiles);
    w.key("totalDoneBytes");
    w.integer(r.totalDoneBytes);
    w.key("totalFailedBytes");
    w.integer(r.totalFailedBytes);
    w.endObject();
}

// --- strict decoding -----------------------------------------------------

std::optional<qint64> integerMember(const QJsonObject& o, const char* name) {
    // A missing member reads as undefined, which is not a double, so it is refused just like a
    // member of the wrong type.
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isDouble())
        return std::nullopt;
    // For example 1.5 comes back as the sentinel but reads as 1.5, so it is refused, while a
    // stored -9223372036854775808 reads as the sentinel's own double and is kept.
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 i = v.toInteger(sentinel);
    // toInteger gives the sentinel for a fraction or a number out of range;
    // the sentinel itself is told apart by the double it reads as.
    if (i == sentinel && v.toDouble() != static_cast<double>(sentinel))
        return std::nullopt;
    return i;
}

std::optional<double> numberMember(const QJsonObject& o, const char* name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> stringMember(const QJsonObject& o, const char* name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> boolMember(const QJsonObject& o, const char* name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<FileSizeMap> fileMapMember(const QJsonObject& o, const char* name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray a = v.toArray();
    // URL and size come in pairs, so an odd count means a damaged list. It also keeps at(i + 1)
    // below in range.
    if (a.size() % 2 != 0)
        return std::nullopt;
    FileSizeMap map;
    for (qsizetype i = 0; i < a.size(); i += 2) {
        if (!a.at(i).isString())
            return std::nullopt;
        const std::optional<FileURL> url = FileURL::fromString(a.at(i).toString());
        if (!url)
            return std::nullopt;
        // The size is wrapped in a small object only because integerMember() looks members up by
        // name; this way both places share one check.
        QJsonObject holder;
        holder.insert(QStringLiteral("n"), a.at(i + 1));
        const std::optional<qint64> bytes = integerMember(holder, "n");
        if (!bytes)
            return std::nullopt;
        map.insert(*url, *bytes);  // a URL given twice keeps the later count
    }
    return map;
}

std::optional<DeletionHistoryRecord> readRecord(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const std::optional<QString> id = stringMember(o, "id");
    const std::optional<double> createdAt = numberMember(o, "createdAt");
    const std::optional<QString> module = stringMember(o, "module");
    const std::optional<bool> permanently = boolMember(o, "permanentlyDelete");
    std::optional<FileSizeMap> done = fileMapMember(o, "doneFiles");
    std::optional<FileSizeMap> failed = fileMapMember(o, "failedFiles");
    const std::optional<qint64> totalDone = integerMember(o, "totalDoneBytes");
    const std::optional<qint64> totalFailed = integerMember(o, "totalFailedBytes");
    // No member is optional and none gets a default. One record refused here makes decode() refuse
    // the whole list.
    if (!id || !createdAt || !module || !permanently || !done || !failed || !totalDone || !totalFailed)
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(*id);
    const std::optional<BarModule> barModule = BarModule::initRawValue(*module);
    // The canonical hyphenated form, 36 characters, no braces.
    if (uuid.isNull() || id->size() != 36 || !barModule)
        return std::nullopt;
    DeletionHistoryRecord r;
    r.id = uuid;
    r.createdAt = *createdAt;
    r.module = *barModule;
    r.permanentlyDelete = *permanently;
    r.doneFiles = std::move(*done);
    r.failedFiles = std::move(*failed);
    r.totalDoneBytes = *totalDone;
    r.totalFailedBytes = *totalFailed;
    return r;
}

std::optional<QJsonDocument> parse(const QByteArray& data) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

// --- storage -------------------------------------------------------------

// The stored value under key, as raw value and as data.
struct Stored {
    // Tells "nothing stored" (not valid) from "something stored that is not readable data". Only
    // the second is worth keeping aside.
    QVariant raw;
    std::optional<QByteArray> data;
};

Stored stored(platform::Defaults& defaults, const char* key) {
    const QString k = QLatin1String(key);
    return {defaults.storedObject(k), defaults.dataValue(k)};
}

// A value that cannot be read is copied to "<key>.corrupt" before anything
// new is written over it, every time: the copy holds the newest unreadable
// bytes, the ones that carry the most recent runs.
void keepUnreadable(platform::Defaults& defaults, const char* key, const QVariant& raw) {
    const QString corrupt = QLatin1String(key) + QStringLiteral(".corrupt");
    // The same bytes are there already, so neither the copy nor the warning is repeated.
    if (defaults.storedObject(corrupt) == raw)
        return;
    defaults.set(corrupt, raw);
    qWarning().noquote() << QStringLiteral("[DeletionHistory] The stored value of \"%1\" cannot be read; it is kept "
                                           "under \"%2\".")
                                .arg(QLatin1String(key), corrupt);
}

void requestReload() {
    platform::MainThread::post(nullptr, [] { DeletionHistoryVM::shared().reload(); });
}

// The one thread that writes the history, in the order writes are asked for.
// Never destroyed: a write may still run while the process exits.
// Bounded all the same: a home on a network volume that stopped answering
// must not hold the quit for ever.
constexpr int kQuitWriteWaitSeconds = 60;

class HistoryWriter final {
public:
    static HistoryWriter& shared() {
        // Built on first use, which C++ guarantees to happen once even when several threads arrive
        // together. The hooks below are therefore installed once too.
        static HistoryWriter* writer = [] {
            auto* w = new HistoryWriter;
            // The defaults must not be exchanged under a write that is still queued or running.
            platform::setBeforeDefaultsTestingSwap([w] { w->wait(); });
            // Quitting waits for the history's queued writes past the grace
            // it gives other jobs: a record of a long run takes seconds on
            // a busy machine, and it is the user's own data on a local file.
            qAddPostRoutine([] { shared().waitFor(std::chrono::seconds(kQuitWriteWaitSeconds)); });
            return w;
        }();
        return *writer;
    }

    void post(std::function<void()> write) {
        {
            std::lock_guard lock(mutex_);
            // Counted before the job is queued, so a wait() that follows post() cannot miss it,
            // even if the worker has not begun.
            ++pending_;
        }
        // Counted from now, not from when it starts: quitting waits for a
        // write still in the queue too.
        auto counted = std::make_shared<platform::DetachedJobScope>();
        worker_.post([this, write = std::move(write), counted = std::move(counted)]() mutable {
            write();
            // Releases what the write captured before the count drops, so that nobody who waited
            // finds those objects still alive.
            write = nullptr;
            std::lock_guard lock(mutex_);
            if (--pending_ == 0)
                idle_.notify_all();
        });
    }

    void wait() {
        std::unique_lock lock(mutex_);
        // Must not be called from a write: that write is itself counted in pending_, so the count
        // could never reach 0 and the writer would wait for itself.
        idle_.wait(lock, [this] { return pending_ == 0; });
    }

    bool waitFor(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // Gives false when the limit passes with writes still pending.
        return idle_.wait_for(lock, limit, [this] { return pending_ == 0; });
    }

    bool busy() {
        std::lock_guard lock(mutex_);
        // True only for the moment of asking; another thread may post or finish a write right
        // after.
        return pending_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int pending_ = 0;
    SerialWorker worker_;
};

// Hands the stored values to the file now, on the writer's thread: a file
// write of the whole history would otherwise wait for the GUI thread's loop.
void storeNow(platform::Defaults& defaults) { defaults.synchronize(); }

QList<DeletionHistoryRecord> loadNow() {
    // Does not wait for queued writes, so the writer itself can call it; others go through load().
    // Missing and unreadable values both give an empty list here, and nothing is written.
    const Stored s = stored(platform::Defaults::group(), DeletionHistoryStore::key);
    if (!s.data)
        return {};
    return DeletionHistoryStore::decode(*s.data).value_or(QList<DeletionHistoryRecord>());
}

// On the writer: the stored values go to the file from there, and the view
// model gets what was stored, worked out there too.
void publishFromWriter(platform::Defaults& defaults, QList<DeletionHistoryRecord> records) {
    storeNow(defaults);
    QList<DeletionHistoryRecord> shown = DeletionHistoryVM::shownRecords(std::move(records));
    // Read after the run was added to the totals, so runs and totals belong together when they are
    // shown.
    const DeletionAggregateStats stats = DeletionAggregateStore::loadNow();
    // The list is moved into the job, not shared with it, so the two threads hold no common data.
    platform::MainThread::post(nullptr, [shown = std::move(shown), stats]() mutable {
        DeletionHistoryVM::publishShared(std::move(shown), stats);
    });
}

// Says on which thread appendNow() runs, and so how the view model learns of the run: "here" asks
// it to reload, "writer" hands it the finished results.
enum class Where { here, writer };

void appendNow(const DeletionHistoryRecord& record, Where where) {
    platform::Defaults& defaults = platform::Defaults::group();
    const char* key = DeletionHistoryStore::key;
    // From this read to the set() below is one read-change-write step. Another write in between
    // would be lost, which is why append() waits first and everything else goes through the single
    // writer.
    const Stored s = stored(defaults, key);
    std::optional<QList<DeletionHistoryRecord>> list = s.data ? DeletionHistoryStore::decode(*s.data) : std::nullopt;
    // With nothing stored, raw is not valid, and the history simply starts empty without a copy.
    if (!list && s.raw.isValid())
        keepUnreadable(defaults, key, s.raw);
    QList<DeletionHistoryRecord> records = list.value_or(QList<DeletionHistoryRecord>());
    records.prepend(record);
    // The oldest runs are at the end. A list already at maxRecords is one too long after the
    // prepend and loses its last run.
    while (records.size() > DeletionHistoryStore::maxRecords)
        records.removeLast();
    QString error;
    // When encoding fails, the stored value stays as it was and only the reason is logged.
    if (const std::optional<QByteArray> data = DeletionHistoryStore::encode(records, &error))
        defaults.set(QLatin1String(key), *data);
    else
        qWarning().noquote() << QStringLiteral("DeletionHistoryStore.append encode failed: %1").arg(error);
    // Uses the time of writing, not the record's createdAt, to choose year and month. The totals
    // are kept apart from the list, so runs cut off above still count in them.
    DeletionAggregateStore::record(record, platform::Clock::current().wallNow());
    if (where == Where::writer)
        publishFromWriter(defaults, std::move(records));
    else
        requestReload();
}

}  // namespace

double referenceSecondsFromDate(const QDateTime& date) {
    // Dates before the reference give negative seconds; 2001-01-01 00:00:01.500 UTC gives 1.5.
    return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceMs) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds) {
    // Rounding NaN or infinity to an integer has no defined result, so these give an invalid date
    // instead.
    if (!std::isfinite(seconds))
        return {};
    // Rounded, not cut, to the millisecond: a double just below 1.5 still becomes 1500 ms and
    // survives the way there and back.
    return QDateTime::fromMSecsSinceEpoch(kReferenceMs + std::llround(seconds * 1000.0), Qt::UTC);
}

QString deletionMonthKey(const QDateTime& date, const QCalendar& calendar) {
    // The month is that of the local time zone. 23:30 UTC on 31 January 2026 is already "2026-02"
    // one hour further east.
    const QCalendar::YearMonthDay parts = calendar.partsFromDate(date.toLocalTime().date());
    return QString::asprintf("%04d-%02d", parts.year, parts.month);
}

DeletionAggregateStats::DeletionAggregateStats() : DeletionAggregateStats(emptyAt(platform::Clock::current().wallNow())) {}

DeletionAggregateStats DeletionAggregateStats::emptyAt(const QDateTime& now) {
    // The tagged constructor is needed here: the default one calls this function and would recurse
    // without end.
    DeletionAggregateStats s{ZeroTag{}};
    const QCalendar calendar;
    // Year and month are set to the current ones, so the first run of this period adds to the
    // zeros without a reset.
    s.ytdYear = calendar.partsFromDate(now.toLocalTime().date()).year;
    s.mtdMonthKey = deletionMonthKey(now, calendar);
    s.lastUpdatedAt = referenceSecondsFromDate(now);
    return s;
}

// --- DeletionHistoryStore ------------------------------------------------

std::optional<QByteArray> DeletionHistoryStore::encode(const QList<DeletionHistoryRecord>& records, QString* error) {
    CompactJsonWriter w;
    w.beginArray();
    for (const DeletionHistoryRecord& r : records)
        writeRecord(w, r);
    w.endArray();
    // All or nothing: a single record that cannot be written fails the whole list, and no partial
    // text leaves this function.
    if (!w.ok()) {
        if (error)
            *error = w.error();
        return std::nullopt;
    }
    return w.data();
}

std::optional<QList<DeletionHistoryRecord>> DeletionHistoryStore::decode(const QByteArray& data) {
    const std::optional<QJsonDocument> doc = parse(data);
    if (!doc || !doc->isArray())
        return std::nullopt;
    QList<DeletionHistoryRecord> records;
    for (const QJsonValue& v : doc->array()) {
        std::optional<DeletionHistoryRecord> r = readRecord(v);
        // Skipping just the bad record would make the next append write the list back without it,
        // losing it unnoticed. Refusing the list lets appendNow() keep the stored bytes aside.
        if (!r)
            return std::nullopt;
        records.append(std::move(*r));
    }
    return records;
}

QList<DeletionHistoryRecord> DeletionHistoryStore::load() {
    // Includes runs that were queued before this call. Like every waiting function here, it must
    // not be called from a write.
    waitForWrites();
    return loadNow();
}

void DeletionHistoryStore::append(const DeletionHistoryRecord& record) {
    // Runs already queued go in first; this one then lands in front of them.
    waitForWrites();
    appendNow(record, Where::here);
}

void DeletionHistoryStore::appendOnWriter(std::function<DeletionHistoryRecord()> build) {
    // build runs on the writer's thread as well, so everything it captures must be usable there
    // and live until then.
    HistoryWriter::shared().post([build = std::move(build)] { appendNow(build(), Where::writer); });
}

void DeletionHistoryStore::reloadOnWriter() {
    // Queued behind the writes already asked for, so the result includes them. The reading and
    // decoding stay off the calling thread.
    HistoryWriter::shared().post([] {
        QList<DeletionHistoryRecord> shown = DeletionHistoryVM::shownRecords(loadNow());
        const DeletionAggregateStats stats = DeletionAggregateStore::loadNow();
        platform::MainThread::post(nullptr, [shown = std::move(shown), stats]() mutable {
            DeletionHistoryVM::shared().publish(std::move(shown), stats);
        });
    });
}

void DeletionHistoryStore::waitForWrites() { HistoryWriter::shared().wait(); }

bool DeletionHistoryStore::isWriting() { return HistoryWriter::shared().busy(); }

// --- DeletionAggregateStore ----------------------------------------------

std::optional<QByteArray> DeletionAggregateStore::encode(const DeletionAggregateStats& s, QString* error) {
    CompactJsonWriter w;
    w.beginObject();
    w.key("allTimeDoneBytes");
    w.integer(s.allTimeDoneBytes);
    w.key("allTimeFailedBytes");
    w.integer(s.allTimeFailedBytes);
    w.key("allTimeOperations");
    w.integer(s.allTimeOperations);
    w.key("ytdYear");
    w.integer(s.ytdYear);
    w.key("ytdDoneBytes");
    w.integer(s.ytdDoneBytes);
    w.key("ytdFailedBytes");
    w.integer(s.ytdFailedBytes);
    w.key("ytdOperations");
    w.integer(s.ytdOperations);
    w.key("mtdMonthKey");
    w.string(s.mtdMonthKey);
    w.key("mtdDoneBytes");
    w.integer(s.mtdDoneBytes);
    w.key("mtdFailedBytes");
    w.integer(s.mtdFailedBytes);
    w.key("mtdOperations");
    w.integer(s.mtdOperations);
    w.key("lastUpdatedAt");
    w.number(s.lastUpdatedAt);
    // The moved counts come last and are the only members that decode() lets be absent.
    w.key("allTimeMovedBytes");
    w.integer(s.allTimeMovedBytes);
    w.key("ytdMovedBytes");
    w.integer(s.ytdMovedBytes);
    w.key("mtdMovedBytes");
    w.integer(s.mtdMovedBytes);
    w.endObject();
    if (!w.ok()) {
        if (error)
            *error = w.error();
        return std::nullopt;
    }
    return w.data();
}

std::optional<DeletionAggregateStats> DeletionAggregateStore::decode(const QByteArray& data) {
    const std::optional<QJsonDocument> doc = parse(data);
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonObject o = doc->object();
    // A fixed date instead of the clock makes the result depend on the data alone. Year, month and
    // update time are all overwritten below; only the moved counts may keep their starting value.
    DeletionAggregateStats s = DeletionAggregateStats::emptyAt(QDateTime::fromMSecsSinceEpoch(kReferenceMs));
    struct IntegerField {
        const char* name;
        qint64* target;
    };
    // Pairs each name with the field it fills, so one loop applies the same strict check to all of
    // them.
    const IntegerField integers[] = {
        {"allTimeDoneBytes", &s.allTimeDoneBytes}, {"allTimeFailedBytes", &s.allTimeFailedBytes},
        {"allTimeOperations", &s.allTimeOperations}, {"ytdYear", &s.ytdYear},
        {"ytdDoneBytes", &s.ytdDoneBytes},         {"ytdFailedBytes", &s.ytdFailedBytes},
        {"ytdOperations", &s.ytdOperations},       {"mtdDoneBytes", &s.mtdDoneBytes},
        {"mtdFailedBytes", &s.mtdFailedBytes},     {"mtdOperations", &s.mtdOperations},
    };
    for (const IntegerField& f : integers) {
        const std::optional<qint64> v = integerMember(o, f.name);
        if (!v)
            return std::nullopt;
        *f.target = *v;
    }
    const std::optional<QString> month = stringMember(o, "mtdMonthKey");
    const std::optional<double> updated = numberMember(o, "lastUpdatedAt");
    if (!month || !updated)
        return std::nullopt;
    s.mtdMonthKey = *month;
    s.lastUpdatedAt = *updated;
    // Totals stored before moves were counted apart lack these: none moved.
    for (const IntegerField& f : {IntegerField{"allTimeMovedBytes", &s.allTimeMovedBytes},
                                  IntegerField{"ytdMovedBytes", &s.ytdMovedBytes},
                                  IntegerField{"mtdMovedBytes", &s.mtdMovedBytes}}) {
        // Absent is accepted, but a member that is there with a wrong type is refused like the
        // others.
        if (!o.contains(QLatin1String(f.name)))
            continue;
        const std::optional<qint64> v = integerMember(o, f.name);
        if (!v)
            return std::nullopt;
        *f.target = *v;
    }
    return s;
}

DeletionAggregateStats DeletionAggregateStore::load() {
    // A queued run changes the totals as well as the list, so these wait for the same writer.
    DeletionHistoryStore::waitForWrites();
    return loadNow();
}

DeletionAggregateStats DeletionAggregateStore::loadNow() {
    const Stored s = stored(platform::Defaults::group(), key);
    if (s.data) {
        if (std::optional<DeletionAggregateStats> stats = decode(*s.data))
            return *stats;
    }
    // Nothing stored or nothing readable: totals of zero for the current year and month. The
    // unreadable value is still in place; save() copies it aside.
    return DeletionAggregateStats();
}

void DeletionAggregateStore::record(const DeletionHistoryRecord& record, const QDateTime& date) {
    // Not load(): the history's writer calls this, and must not wait for itself.
    DeletionAggregateStats s = loadNow();
    const QCalendar calendar;
    const qint64 year = calendar.partsFromDate(date.toLocalTime().date()).year;
    const QString month = deletionMonthKey(date, calendar);

    // A move to the Trash frees nothing: its bytes count as moved.
    auto add = [&record](qint64& done, qint64& moved, qint64& failed, qint64& operations) {
        done += record.freedBytes();
        moved += record.movedBytes();
        failed += record.totalFailedBytes;
        operations += 1;
    };
    // Suppose the stored year is 2025 with 500 bytes freed, and a run in January 2026 frees 100.
    // The all-time sum grows by 100, while the year is first set to 0 and then holds 100. Each
    // reset therefore has to come before its own add().
    add(s.allTimeDoneBytes, s.allTimeMovedBytes, s.allTimeFailedBytes, s.allTimeOperations);
    // A different period, not only a later one, starts its counters afresh.
    if (year != s.ytdYear) {
        s.ytdYear = year;
        s.ytdDoneBytes = s.ytdMovedBytes = s.ytdFailedBytes = s.ytdOperations = 0;
    }
    add(s.ytdDoneBytes, s.ytdMovedBytes, s.ytdFailedBytes, s.ytdOperations);
    // The key holds the year too, so January 2026 does not continue the counters of January 2025.
    if (month != s.mtdMonthKey) {
        s.mtdMonthKey = month;
        s.mtdDoneBytes = s.mtdMovedBytes = s.mtdFailedBytes = s.mtdOperations = 0;
    }
    add(s.mtdDoneBytes, s.mtdMovedBytes, s.mtdFailedBytes, s.mtdOperations);
    s.lastUpdatedAt = referenceSecondsFromDate(date);
    save(s);
}

void DeletionAggregateStore::save(const DeletionAggregateStats& stats) {
    platform::Defaults& defaults = platform::Defaults::group();
    QString error;
    // Encoded before anything is touched: on failure the stored totals remain as they were.
    const std::optional<QByteArray> data = encode(stats, &error);
    if (!data) {
        qWarning().noquote() << QStringLiteral("DeletionAggregateStore.save encode failed: %1").arg(error);
        return;
    }
    const Stored s = stored(defaults, key);
    // Checked against what is stored now, just before it is overwritten; after the set() below the
    // old bytes would be gone.
    if (s.raw.isValid() && !(s.data && decode(*s.data)))
        keepUnreadable(defaults, key, s.raw);
    defaults.set(QLatin1String(key), *data);
}
