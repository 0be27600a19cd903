/*
 * Checks how removal runs are kept: the exact stored bytes of the record list and of the totals,
 * what the decoders refuse, and what the view model shows. One append goes two ways, into the list
 * of records and into the all-time, year and month counters, and the two can succeed or fail
 * apart. Most tests build a HistoryEnvironment first, then seed or read its settings group
 * directly to see stored values without the decoders in between. The view model catches up with an
 * append only when the main thread's queue is drained. The last test covers the file URL text that
 * the records use for their paths.
 */
#include "deletion/DeletionHistory.h"
#include "deletion/DeletionHistoryVM.h"

#include "tests/deletion/DeletionTestSupport.h"

#include <QSignalSpy>

using tw::test::HistoryEnvironment;
using tw::test::historyRecord;
using tw::test::url;

namespace {


// Reads the raw bytes rather than load(), so a test can tell an untouched value from one written
// again. An absent value and one that is not data both come back as an empty array.
QByteArray storedRecords(HistoryEnvironment& env) {
    return env.group.dataValue(QLatin1String(DeletionHistoryStore::key)).value_or(QByteArray());
}

// The expected text is spelled out byte for byte: a change in member order, escaping or number
// format breaks it, even when encode and decode still agree with each other.
TEST(DeletionHistoryFormat, GoldenBytesOfARecordAndTheTotals) {
    HistoryEnvironment env;
    DeletionHistoryRecord r;
    // Given in lower case and expected in upper case below, so the encoder sets the case of the
    // stored id.
    r.id = QUuid::fromString(QStringLiteral("0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b"));
    // A quarter has an exact binary form, so the decimal text carries no rounding.
    r.createdAt = 789012345.25;
    r.module = BarModule::fileShredder;
    r.permanentlyDelete = false;
    // In the stored text the space becomes %20, the lone byte 0xff becomes %FF and each slash is
    // written as \/. The file and its size stand as two neighbours in one flat array.
    r.doneFiles.insert(url("/Users/ann/Library/Caches/a b/\xff"), 1536);
    r.totalDoneBytes = 1536;
    EXPECT_EQ(*DeletionHistoryStore::encode({r}),
              QByteArray("[{\"id\":\"0F8E2A4C-1B2D-4E5F-8A9B-0C1D2E3F4A5B\",\"createdAt\":789012345.25,"
                         "\"module\":\"fileShredder\",\"permanentlyDelete\":false,"
                         "\"doneFiles\":[\"file:\\/\\/\\/Users\\/ann\\/Library\\/Caches\\/a%20b\\/%FF\",1536],"
                         "\"failedFiles\":[],\"totalDoneBytes\":1536,\"totalFailedBytes\":0}]"));
    // The bytes of a name that is not UTF-8 come back as they were.
    const auto decoded = DeletionHistoryStore::decode(*DeletionHistoryStore::encode({r}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->front(), r);

    // A move to the Trash freed nothing: its bytes are counted as moved.
    DeletionAggregateStore::record(r, QDateTime(QDate(2026, 3, 9), QTime(10, 0), Qt::LocalTime));
    const DeletionAggregateStats s = DeletionAggregateStore::load();
    // Seventeen significant digits are enough to bring any double back unchanged, so this text can
    // be compared with the encoder's.
    const QByteArray updated =
        QByteArray::number(referenceSecondsFromDate(QDateTime(QDate(2026, 3, 9), QTime(10, 0), Qt::LocalTime)), 'g', 17);
    // Left without its closing brace, so the same prefix can be closed as the earlier form or
    // continued with the moved counts, good or bad.
    const QByteArray earlierKeys =
        "{\"allTimeDoneBytes\":0,\"allTimeFailedBytes\":0,\"allTimeOperations\":1,"
        "\"ytdYear\":2026,\"ytdDoneBytes\":0,\"ytdFailedBytes\":0,\"ytdOperations\":1,"
        "\"mtdMonthKey\":\"2026-03\",\"mtdDoneBytes\":0,\"mtdFailedBytes\":0,"
        "\"mtdOperations\":1,\"lastUpdatedAt\":" +
        updated;
    EXPECT_EQ(*DeletionAggregateStore::encode(s),
              earlierKeys + ",\"allTimeMovedBytes\":1536,\"ytdMovedBytes\":1536,\"mtdMovedBytes\":1536}");
    // Totals stored before moves were counted apart read as they were, with
    // nothing moved; a moved count of another type is as bad as any member.
    const std::optional<DeletionAggregateStats> earlier = DeletionAggregateStore::decode(earlierKeys + "}");
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->allTimeOperations, 1);
    EXPECT_EQ(earlier->allTimeMovedBytes + earlier->ytdMovedBytes + earlier->mtdMovedBytes, 0);
    EXPECT_FALSE(DeletionAggregateStore::decode(earlierKeys + ",\"allTimeMovedBytes\":\"1536\"}"));
    // Year and month are padded with zeros to four and two digits: January gives 01 and the year
    // 987 gives 0987.
    EXPECT_EQ(deletionMonthKey(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::LocalTime)), QStringLiteral("2026-01"));
    EXPECT_EQ(deletionMonthKey(QDateTime(QDate(987, 11, 12), QTime(12, 0), Qt::LocalTime)), QStringLiteral("0987-11"));
}

// Starts from one good record and spoils a single place at a time, so each refusal has one
// possible cause.
TEST(DeletionHistoryFormat, StrictDecodingRefusesEveryBadValue) {
    const QByteArray good =
        "{\"id\":\"0F8E2A4C-1B2D-4E5F-8A9B-0C1D2E3F4A5B\",\"createdAt\":1.5,\"module\":\"junkFiles\","
        "\"permanentlyDelete\":true,\"doneFiles\":[\"file:\\/\\/\\/a\",1],\"failedFiles\":[],"
        "\"totalDoneBytes\":1,\"totalFailedBytes\":0}";
    // If the untouched record were refused, every refusal below would prove nothing.
    ASSERT_TRUE(DeletionHistoryStore::decode('[' + good + ']'));
    const struct {
        const char* from;
        const char* to;
    } corruptions[] = {
        {",\"totalFailedBytes\":0", ""},                           // a missing member
        {"\"totalDoneBytes\":1", "\"totalDoneBytes\":\"1\""},        // another type
        {"\"totalDoneBytes\":1", "\"totalDoneBytes\":1.5"},          // not an integer
        {"\"permanentlyDelete\":true", "\"permanentlyDelete\":1"},
        {"\"module\":\"junkFiles\"", "\"module\":\"JunkFiles\""},  // no such module
        {"\"id\":\"0F8E2A4C", "\"id\":\"XF8E2A4C"},
        {"[\"file:\\/\\/\\/a\",1]", "[\"file:\\/\\/\\/a\"]"},      // odd length
        {"[\"file:\\/\\/\\/a\",1]", "[\"not a url\",1]"},
        {"[\"file:\\/\\/\\/a\",1]", "[\"file:\\/\\/\\/a%G1\",1]"},
        {"[\"file:\\/\\/\\/a\",1]", "[1,\"file:\\/\\/\\/a\"]"},
        {"\"createdAt\":1.5", "\"createdAt\":null"},
    };
    for (const auto& c : corruptions) {
        QByteArray bad = good;
        // A row whose text is not in the record would leave it unspoiled, and the failure would
        // then look like a decoder that is too lenient.
        ASSERT_TRUE(bad.contains(c.from)) << c.from;
        bad.replace(c.from, c.to);
        // One bad element anywhere makes the whole list unreadable.
        EXPECT_FALSE(DeletionHistoryStore::decode("[" + good + "," + bad + "]")) << c.to;
    }
    EXPECT_FALSE(DeletionHistoryStore::decode("{}"));
    EXPECT_FALSE(DeletionHistoryStore::decode("[1"));
    // A URL given twice keeps the later count.
    QByteArray twice = good;
    // The total stays 1 while the kept count is 7: the decoder does not hold the two against each
    // other.
    twice.replace("[\"file:\\/\\/\\/a\",1]", "[\"file:\\/\\/\\/a\",1,\"file:\\/\\/\\/a\",7]");
    EXPECT_EQ(DeletionHistoryStore::decode('[' + twice + ']')->front().doneFiles.value(url("/a")), 7);

    DeletionAggregateStats s = DeletionAggregateStats::emptyAt(QDateTime::currentDateTime());
    QByteArray totals = *DeletionAggregateStore::encode(s);
    ASSERT_TRUE(DeletionAggregateStore::decode(totals));
    // Puts the number 1 in as the month key and hands the old string to an unknown member x. The
    // text remains valid JSON, so only the type of the key is wrong.
    totals.replace("\"mtdMonthKey\":", "\"mtdMonthKey\":1,\"x\":");
    EXPECT_FALSE(DeletionAggregateStore::decode(totals));
}

TEST(DeletionHistoryStore, AppendKeepsTheNewest200AndCountsTheRun) {
    HistoryEnvironment env;
    DeletionHistoryStore::append(historyRecord(100, {}, {}));  // nothing done or failed: still one operation
    EXPECT_EQ(DeletionHistoryStore::load().size(), 1);
    EXPECT_EQ(DeletionAggregateStore::load().allTimeOperations, 1);
    EXPECT_EQ(DeletionAggregateStore::load().ytdOperations, 1);
    EXPECT_EQ(DeletionAggregateStore::load().mtdOperations, 1);

    // Dates run from 1000 down to 801, newest first as the store keeps them. The list is written
    // straight into the settings, so these 200 runs never reach the totals.
    QList<DeletionHistoryRecord> full;
    for (int i = 0; i < 200; ++i)
        full.append(historyRecord(1000 - i, {{url("/x"), i}}));
    env.group.set(QLatin1String(DeletionHistoryStore::key), *DeletionHistoryStore::encode(full));
    const DeletionHistoryRecord newest = historyRecord(5000, {{url("/new"), 9}}, {{url("/bad"), 4}});
    DeletionHistoryStore::append(newest);
    const QList<DeletionHistoryRecord> stored = DeletionHistoryStore::load();
    ASSERT_EQ(stored.size(), 200);
    EXPECT_EQ(stored.front(), newest);
    EXPECT_EQ(stored.at(1), full.front());
    // The new record takes the front, so the entry dated 801 falls off and the one dated 802 is
    // now last.
    EXPECT_EQ(stored.back(), full.at(198));  // the oldest went
    const DeletionAggregateStats totals = DeletionAggregateStore::load();
    // The empty run at the top and the newest one; the seeded list was not counted.
    EXPECT_EQ(totals.allTimeOperations, 2);
    EXPECT_EQ(totals.allTimeDoneBytes, 9);
    EXPECT_EQ(totals.allTimeFailedBytes, 4);
    // The totals are dated by the clock at the append, not by the record.
    EXPECT_EQ(totals.lastUpdatedAt, referenceSecondsFromDate(env.clock.wallNow()));
}

// All steps add the same run to one store, so their order matters. Expected bytes follow from the
// operation counts: 10 done and 1 failed for each run in the period.
TEST(DeletionHistoryStore, YearAndMonthCountersRestartInADifferentPeriod) {
    HistoryEnvironment env;
    auto at = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0), Qt::LocalTime); };
    const DeletionHistoryRecord run = historyRecord(0, {{url("/a"), 10}}, {{url("/b"), 1}});
    // The three counts are the operations expected after the step, not what the step adds.
    struct Step {
        QDateTime date;
        qint64 all, ytd, mtd;
        qint64 year;
        const char* month;
    };
    // Only one year and one month are held at a time. The last step returns to 2026, which had
    // reached 3, and still starts again at 1.
    const Step steps[] = {
        {at(2026, 1, 10), 1, 1, 1, 2026, "2026-01"},
        {at(2026, 1, 20), 2, 2, 2, 2026, "2026-01"},
        {at(2026, 2, 1), 3, 3, 1, 2026, "2026-02"},   // a new month of the same year
        {at(2027, 2, 1), 4, 1, 1, 2027, "2027-02"},   // a new year: same month number, still restarted
        {at(2026, 12, 1), 5, 1, 1, 2026, "2026-12"},  // an earlier period starts afresh too
    };
    for (const Step& s : steps) {
        DeletionAggregateStore::record(run, s.date);
        const DeletionAggregateStats t = DeletionAggregateStore::load();
        EXPECT_EQ(t.allTimeOperations, s.all) << s.month;
        EXPECT_EQ(t.allTimeDoneBytes, 10 * s.all);
        EXPECT_EQ(t.ytdOperations, s.ytd) << s.month;
        EXPECT_EQ(t.ytdDoneBytes, 10 * s.ytd);
        EXPECT_EQ(t.ytdFailedBytes, s.ytd);
        EXPECT_EQ(t.mtdOperations, s.mtd) << s.month;
        EXPECT_EQ(t.mtdDoneBytes, 10 * s.mtd);
        EXPECT_EQ(t.ytdYear, s.year);
        EXPECT_EQ(t.mtdMonthKey, QString::fromLatin1(s.month));
    }
}

TEST(DeletionHistoryStore, AnUnreadableValueIsCopiedAsideBeforeItIsReplaced) {
    HistoryEnvironment env;
    const QString recordsKey = QLatin1String(DeletionHistoryStore::key);
    const QString totalsKey = QLatin1String(DeletionAggregateStore::key);
    // Well-formed JSON that is no valid record, so it is the strict decoding that refuses it, not
    // the parser.
    const QByteArray broken = "[{\"id\":\"nope\"}]";
    env.group.set(recordsKey, broken);
    // A value of another type altogether. The copy must keep that type, which is why it is read
    // back below as a string, and later as an integer.
    env.group.set(totalsKey, QStringLiteral("a string, not data"));
    EXPECT_TRUE(DeletionHistoryStore::load().isEmpty());  // reading stays strict

    const DeletionHistoryRecord first = historyRecord(10, {{url("/a"), 1}});
    DeletionHistoryStore::append(first);
    EXPECT_EQ(env.group.dataValue(recordsKey + QStringLiteral(".corrupt")), broken);
    EXPECT_EQ(env.group.stringValue(totalsKey + QStringLiteral(".corrupt")), QStringLiteral("a string, not data"));
    EXPECT_EQ(DeletionHistoryStore::load(), QList<DeletionHistoryRecord>{first});
    EXPECT_EQ(DeletionAggregateStore::load().allTimeOperations, 1);

    // A second unreadable value is copied aside too: the newest bytes are kept.
    env.group.set(recordsKey, QByteArray("garbage \xff"));
    env.group.set(totalsKey, qint64(12));
    const DeletionHistoryRecord second = historyRecord(20, {{url("/b"), 1}});
    DeletionHistoryStore::append(second);
    EXPECT_EQ(env.group.dataValue(recordsKey + QStringLiteral(".corrupt")), QByteArray("garbage \xff"));
    EXPECT_EQ(env.group.integerValue(totalsKey + QStringLiteral(".corrupt")), 12);
    EXPECT_EQ(DeletionHistoryStore::load(), QList<DeletionHistoryRecord>{second});
    // One again, not two: the unreadable totals gave nothing to add to, so counting restarted with
    // this run.
    EXPECT_EQ(DeletionAggregateStore::load().allTimeOperations, 1);
    // A readable value is never copied.
    env.group.remove(recordsKey + QStringLiteral(".corrupt"));
    // The earlier copy is removed first; otherwise a leftover could not be told from a new one.
    DeletionHistoryStore::append(historyRecord(30, {{url("/c"), 1}}));
    EXPECT_FALSE(env.group.hasStoredValue(recordsKey + QStringLiteral(".corrupt")));
}

TEST(DeletionHistoryStore, AnEncodingFailureWritesNothingButStillCountsTheRun) {
    HistoryEnvironment env;
    DeletionHistoryStore::append(historyRecord(10, {{url("/a"), 1}}));
    const QByteArray before = storedRecords(env);
    // JSON has no form for NaN, so a record with this date cannot be encoded. The stored list must
    // stay byte for byte as it was, while the totals, written apart, go from 1 to 2.
    DeletionHistoryStore::append(historyRecord(std::nan(""), {{url("/b"), 2}}));
    EXPECT_EQ(storedRecords(env), before);
    EXPECT_EQ(DeletionAggregateStore::load().allTimeOperations, 2);
}

TEST(DeletionHistoryVM, ShowsRunsThatRemovedSomethingNewestFirst) {
    HistoryEnvironment env;
    // The shared model can still hold what an earlier test left, so the check before the drain
    // asks only that it does not show three records yet.
    DeletionHistoryVM& vm = DeletionHistoryVM::shared();
    const DeletionHistoryRecord older = historyRecord(100, {{url("/a"), 1}});
    // Has the latest date of the four, so it would lead the list if runs that removed nothing were
    // shown.
    const DeletionHistoryRecord onlyFailed = historyRecord(300, {}, {{url("/b"), 2}});
    const DeletionHistoryRecord sameDateFirst = historyRecord(200, {{url("/c"), 3}});
    const DeletionHistoryRecord sameDateSecond = historyRecord(200, {{url("/d"), 4}});
    for (const auto& r : {older, onlyFailed, sameDateFirst, sameDateSecond})
        DeletionHistoryStore::append(r);
    // Right after append the view model still shows what it had.
    EXPECT_NE(vm.records().size(), 3);
    // Runs the update that the appends left waiting for the main thread.
    platform::MainThread::drain();
    ASSERT_EQ(vm.records().size(), 3);
    EXPECT_EQ(vm.records().at(0), sameDateSecond);  // stored first (appended later)
    EXPECT_EQ(vm.records().at(1), sameDateFirst);
    EXPECT_EQ(vm.records().at(2), older);
    EXPECT_EQ(vm.stats().allTimeOperations, 4);  // the totals count the failed-only run
    EXPECT_EQ(vm.stats().allTimeFailedBytes, 2);

    // Attached after the drain, so the spies count only what reload() sends. The counts are read
    // with no further drain, so both signals must come before it returns.
    QSignalSpy records(&vm, &DeletionHistoryVM::recordsChanged);
    QSignalSpy stats(&vm, &DeletionHistoryVM::statsChanged);
    vm.reload();  // nothing new: both are published again
    EXPECT_EQ(records.count(), 1);
    EXPECT_EQ(stats.count(), 1);
}

TEST(FileURL, TextFormRoundTripsEveryPath) {
    // Bytes that are not UTF-8, characters with a meaning in URLs, the root and a trailing slash:
    // each must survive the way to text and back.
    const QByteArray paths[] = {"/a b/c", "/caf\xc3\xa9", "/\xff\xfe", "/100%/#?x", "/", "/a/b/"};
    for (const QByteArray& p : paths) {
        const FileURL u = FileURL::fromPath(p);
        EXPECT_EQ(FileURL::fromString(u.absoluteString()), u) << p.toStdString();
    }
    EXPECT_EQ(FileURL::fromPath("/a b/\xc3\xa9").absoluteString(), QStringLiteral("file:///a%20b/%C3%A9"));
    // A host of localhost means this machine and is dropped; another host is refused below.
    EXPECT_EQ(FileURL::fromString(QStringLiteral("file://localhost/x"))->path(), QByteArray("/x"));
    EXPECT_EQ(FileURL::fromString(QStringLiteral("file:///caf\u00e9"))->path(), QByteArray("/caf\xc3\xa9"));
    // In order: another scheme, a foreign host, no leading slash, a raw space, an escape cut
    // short, a query, an escaped NUL, which would end a C path early, and a path with no scheme.
    for (const char* bad : {"http://x/a", "file://host/a", "file:a", "file:///a b", "file:///a%2", "file:///a?q",
                            "file:///a%00b", "/plain/path"})
        EXPECT_FALSE(FileURL::fromString(QString::fromLatin1(bad))) << bad;
    // The trailing slash is no component of its own: b is what goes, and the parent comes back
    // without a slash. The parent of a top-level name is the root, not an empty path.
    EXPECT_EQ(FileURL::fromPath("/a/b/").deletingLastPathComponent().path(), QByteArray("/a"));
    EXPECT_EQ(FileURL::fromPath("/a").deletingLastPathComponent().path(), QByteArray("/"));
}

}  // namespace
