#pragma once

// The lasting record of what the cleaning modules removed: one record per
// finished deletion run and the running totals, kept in the app-group
// defaults suite as compact JSON data under two keys.
//
// Writers (the deletion sheet, the file shredder) call only the writes of
// DeletionHistoryStore, on the GUI thread. append writes at once and asks
// DeletionHistoryVM::shared() to reload on a later turn of the event loop.
// appendOnWriter (the sheet: a record of 100,000 items takes most of a
// second to make and store) queues the write on one writer thread, where
// writes run one after another in the order they were asked for, and hand
// the view model what was stored. Every read (load) and
// every write at once waits for the queued writes first, so it sees every
// run in order; quitting waits for them as for any detached job
// (platform::waitForDetachedJobs).

#include "modules/BarModule.h"
#include "deletion/FileURL.h"

#include <QByteArray>
#include <QCalendar>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// Item -> byte count. One entry per URL.
using FileSizeMap = QMap<FileURL, qint64>;

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC, with fraction.
double referenceSecondsFromDate(const QDateTime& date);
QDateTime dateFromReferenceSeconds(double seconds);

// One finished deletion run.
struct DeletionHistoryRecord {
    QUuid id;
    double createdAt = 0;  // seconds since 2001-01-01 UTC: the end of the run
    BarModule module;
    // false: the items were moved to the Trash, which frees nothing: the
    // run's bytes are moved bytes, and the totals count them apart.
    bool permanentlyDelete = true;
    FileSizeMap doneFiles;          // removed items, with what the volume got back (removed for
                                    // good) or the size the module reported (moved to the Trash)
    FileSizeMap failedFiles;        // items whose removal failed
    qint64 totalDoneBytes = 0;      // set by the writer; also counts what went of folders removed in part
    qint64 totalFailedBytes = 0;    // set by the writer

    // What the run freed: its done bytes when it removed for good, none
    // when it moved to the Trash.
    qint64 freedBytes() const { return permanentlyDelete ? totalDoneBytes : 0; }
    qint64 movedBytes() const { return permanentlyDelete ? 0 : totalDoneBytes; }

    QDateTime createdDate() const { return dateFromReferenceSeconds(createdAt); }
    friend bool operator==(const DeletionHistoryRecord&, const DeletionHistoryRecord&) = default;
};

// The running totals of every recorded run, of the year and of the month of
// the last recorded run. The done bytes are what the volumes got back; a run
// that moved its items to the Trash freed nothing and counts in the moved
// bytes (stored under keys of their own, which totals written before they
// existed lack: they read as 0).
struct DeletionAggregateStats {
    qint64 allTimeDoneBytes = 0;
    qint64 allTimeFailedBytes = 0;
    qint64 allTimeOperations = 0;
    qint64 ytdYear = 0;
    qint64 ytdDoneBytes = 0;
    qint64 ytdFailedBytes = 0;
    qint64 ytdOperations = 0;
    QString mtdMonthKey;
    qint64 mtdDoneBytes = 0;
    qint64 mtdFailedBytes = 0;
    qint64 mtdOperations = 0;
    double lastUpdatedAt = 0;  // seconds since 2001-01-01 UTC
    qint64 allTimeMovedBytes = 0;
    qint64 ytdMovedBytes = 0;
    qint64 mtdMovedBytes = 0;

    // The empty totals as of now (platform::Clock): counters 0, the year and
    // month of now, lastUpdatedAt now.
    DeletionAggregateStats();
    static DeletionAggregateStats emptyAt(const QDateTime& now);

    friend bool operator==(const DeletionAggregateStats&, const DeletionAggregateStats&) = default;

private:
    struct ZeroTag {};
    explicit DeletionAggregateStats(ZeroTag) {}
};

// "2025-03": the date's year and month in the calendar, in local time.
QString deletionMonthKey(const QDateTime& date, const QCalendar& calendar = QCalendar());

class DeletionHistoryStore final {
public:
    DeletionHistoryStore() = delete;
    static constexpr const char* key = "deletion.history.records.v1";
    static constexpr int maxRecords = 200;

    // The stored runs, newest first; empty when absent or unreadable.
    static QList<DeletionHistoryRecord> load();
    // Stores the run in front (keeping the newest 200), adds it to the totals
    // and asks the history view model to reload. Done at once, after the
    // writes queued before it.
    static void append(const DeletionHistoryRecord& record);
    // The same, queued on the history's writer: the record is made by
    // build() there too (a long run's record takes long to make and store),
    // and the writer hands the view model what it stored. A record is never
    // changed once stored: what a run did not remove stays failed, as the
    // totals count it, whatever becomes of it later.
    static void appendOnWriter(std::function<DeletionHistoryRecord()> build);
    // Reads both stores on the history's writer, after the writes asked
    // for before, and publishes them to DeletionHistoryVM on the GUI thread.
    static void reloadOnWriter();
    // Waits until every write queued so far is stored.
    static void waitForWrites();
    // Whether a queued write is not stored yet.
    static bool isWriting();

    // The stored form. Encoding fails (with a reason) only for a date that
    // is not a finite number.
    static std::optional<QByteArray> encode(const QList<DeletionHistoryRecord>& records, QString* error = nullptr);
    // Strict: a missing member, a member of another type or a bad element
    // anywhere makes the whole value unreadable.
    static std::optional<QList<DeletionHistoryRecord>> decode(const QByteArray& data);
};

class DeletionAggregateStore final {
public:
    DeletionAggregateStore() = delete;
    static constexpr const char* key = "deletion.history.aggregate.v1";

    // The stored totals (once the history's writes asked for are stored);
    // the empty totals when absent or unreadable.
    static DeletionAggregateStats load();
    // Adds one run to the totals as of the date, then saves them: what it
    // removed for good to the done bytes, what it moved to the Trash to the
    // moved bytes.
    static void record(const DeletionHistoryRecord& record, const QDateTime& date);
    static void save(const DeletionAggregateStats& stats);

    static std::optional<QByteArray> encode(const DeletionAggregateStats& stats, QString* error = nullptr);
    static std::optional<DeletionAggregateStats> decode(const QByteArray& data);
    // The stored totals without waiting for the history's writes (for the
    // writer itself).
    static DeletionAggregateStats loadNow();
};
