// What the history folder holds after damage, a killed process or a full
// disk: no record is lost from the list, none cleared or deleted comes back,
// and a copy that was not written is never reported as saved.

#include "ClipboardTestSupport.h"

#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/ClipboardRetention.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <set>

#include <unistd.h>

using namespace clipboard;
using cliptest::ClipboardFixture;
using Step = ClipboardDiskStore::Step;

namespace {

// A set loses order and duplicates, so comparisons made with it say nothing about how the list is
// sorted. Its own ordering is what std::includes needs in the tests further down.
std::set<QUuid> idSet(const std::vector<ClipboardRecordMeta>& metas) {
    std::set<QUuid> out;
    for (const auto& m : metas)
        out.insert(m.id);
    return out;
}

// The ids listed against those expected, told by what is missing or extra.
::testing::AssertionResult sameIds(const std::set<QUuid>& listed, const std::set<QUuid>& expected) {
    // Counting both directions keeps a failure readable: the message gives totals instead of two
    // long lists of ids.
    int missing = 0, extra = 0;
    for (const QUuid& id : expected)
        missing += listed.count(id) ? 0 : 1;
    for (const QUuid& id : listed)
        extra += expected.count(id) ? 0 : 1;
    if (missing == 0 && extra == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << listed.size() << " listed of " << expected.size() << ": " << missing
                                         << " missing, " << extra << " that should not be";
}

// Where each length-prefixed entry of a journal starts.
std::vector<qsizetype> entryOffsets(const QByteArray& journal) {
    std::vector<qsizetype> out;
    qsizetype at = 0;
    // An entry is a four-byte length in the machine's byte order followed by that many bytes.
    // Lengths of 10 and 20 give the offsets 0 and 14 and end at 38. Fewer than four bytes left
    // over are not counted as an entry.
    while (at + 4 <= journal.size()) {
        quint32 n = 0;
        std::memcpy(&n, journal.constData() + at, 4);
        out.push_back(at);
        at += 4 + qsizetype(n);
    }
    return out;
}

// A file that cannot be opened gives the same empty result as an empty file, so callers that need
// to tell them apart must check for themselves.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns nothing because ASSERT_TRUE leaves the function with a plain return; a failure is
// recorded but the calling test goes on. The bytes reach the file when f is destroyed at the end,
// so the caller can open the path right after.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A binary property list of one string, exactly `size` bytes long.
QByteArray stringPlistOfSize(quint32 size) {
    // Tries one letter more each time until the encoding has the wanted size. Some sizes are never
    // hit, since a string of fifteen or more characters needs extra bytes for its length. The
    // result is then empty, which the caller has to catch by comparing sizes.
    for (quint32 k = 0; k < size; ++k) {
        const QByteArray out = platform::PropertyList::encode(platform::PlistValue::string(QString(qsizetype(k), u'a')),
                                                              platform::PropertyList::Format::Binary);
        if (out.size() == qsizetype(size))
            return out;
    }
    return {};
}

// Every record the store lists can be loaded: no row lost its data.
void expectEveryRowHasItsData(ClipboardDiskStore& disk, const std::vector<ClipboardRecordMeta>& listed) {
    // Load with the state the list was taken from: a change to the folder between listing and this
    // call could make a good row look empty.
    for (const auto& m : listed)
        EXPECT_TRUE(disk.loadRecord(m.id)) << "a listed record has no data: " << m.plainTextPreview.value_or(QString()).toStdString();
}

class StoreFailures : public ClipboardFixture {
protected:
    void TearDown() override {
        // The hook is static and shared by all stores in the process. A test that stops at a
        // failed assertion would otherwise hand its simulated failure to the next one.
        ClipboardDiskStore::faultHook = nullptr;
        ClipboardFixture::TearDown();
    }

    // Saves `count` records, the oldest first: `folded` of them end up in
    // the index, the rest in its journal.
    std::vector<ClipboardRecordFile> fill(ClipboardDiskStore& disk, int count, int folded = 0) {
        std::vector<ClipboardRecordFile> out;
        for (int i = 0; i < count; ++i) {
            // The second argument is an age in seconds, so record 0 is the oldest at 1000 and
            // record 11 has 989. The number in the text matters too: some cases pick their records
            // by a digit in the preview.
            out.push_back(textRecord(QStringLiteral("Eintrag №%1 – geheim").arg(i), 1000 - i));
            disk.save(out.back());
            // With a count of 12 and 6 folded, records 0 to 5 go into the index and 6 to 11 stay
            // in the journal. The default of 0 never matches, as i + 1 starts at 1, so nothing is
            // folded.
            if (i + 1 == folded)
                disk.compact();
        }
        return out;
    }
};

}  // namespace

TEST_F(StoreFailures, ADamagedJournalEntryIsSkippedAndEveryRecordStaysListed) {
    // The damaged entry is an added record's, or the removal of a pruned one;
    // its length prefix is intact, so the entries after it are whole.
    struct Case {
        const char* name;
        bool damageTheRemoval;
        bool wellFormed;  // a property list, but no change of the journal
    };
    const Case cases[] = {
        {"an added record's entry is not a property list", false, false},
        {"an added record's entry is a property list of another shape", false, true},
        {"a removal's entry is not a property list", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so damage done in one cannot reach the next.
        const QString folder = QStringLiteral("Verlauf %1").arg(++n);
        std::vector<ClipboardRecordFile> recs;
        QUuid pruned;
        {
            ClipboardDiskStore disk(folder);
            recs = fill(disk, 30);
            pruned = recs[3].meta.id;
            // The callback names the ids to drop. Its removal entry follows the 30 saves in the
            // journal, and the five saves after it make sure that something readable stands behind
            // it.
            disk.prune([&](const std::vector<ClipboardRecordMeta>&) { return std::vector<QUuid>{pruned}; });
            for (int i = 0; i < 5; ++i)
                recs.push_back(textRecord(QStringLiteral("später %1").arg(i), 10 - i)), disk.save(recs.back());
        }
        ClipboardDiskStore disk(folder);
        QByteArray journal = readAll(disk.journalPath());
        const std::vector<qsizetype> at = entryOffsets(journal);
        // 30 saves, one removal and five more saves make 36 entries. More are accepted, which is
        // why positions are counted from the end.
        ASSERT_GE(at.size(), 36u);
        // Entry 12 is an added record's; the removal follows the 30 saves.
        const size_t victim = c.damageTheRemoval ? at.size() - 6 : at.size() - 36 + 12;
        quint32 length = 0;
        std::memcpy(&length, journal.constData() + at[victim], 4);
        const QByteArray body = c.wellFormed ? stringPlistOfSize(length) : QByteArray(qsizetype(length), 'x');
        ASSERT_EQ(body.size(), qsizetype(length)) << "the stand-in must fit the entry";
        // Only the body is overwritten, past the four bytes of the length and with just as many
        // bytes, so the offsets of the entries behind it stay valid.
        journal.replace(at[victim] + 4, length, body);
        writeAll(disk.journalPath(), journal);

        // The pruned record is left out even in the case where its removal entry is the unreadable
        // one: skipping that entry must not list it again.
        std::set<QUuid> expected;
        for (const auto& r : recs)
            if (r.meta.id != pruned)
                expected.insert(r.meta.id);
        auto listed = disk.loadIndex();
        EXPECT_TRUE(sameIds(idSet(listed), expected));
        expectEveryRowHasItsData(disk, listed);

        // A save, a delete and a clear afterwards keep every other record.
        auto more = textRecord(QStringLiteral("danach"));
        disk.save(more);
        expected.insert(more.meta.id);
        EXPECT_TRUE(sameIds(idSet(disk.loadIndex()), expected));
        disk.removeRecord(recs[0].meta.id);
        expected.erase(recs[0].meta.id);
        // A new store has read nothing yet, so this checks what is in the folder and not what the
        // other store remembers.
        EXPECT_TRUE(sameIds(idSet(ClipboardDiskStore(folder).loadIndex()), expected));
        // The kept ids are exactly those expected, so the clear has no listed record to delete and
        // any loss afterwards is its own doing.
        disk.clearExcept(QSet<QUuid>(expected.begin(), expected.end()));
        listed = ClipboardDiskStore(folder).loadIndex();
        EXPECT_TRUE(sameIds(idSet(listed), expected));
        expectEveryRowHasItsData(disk, listed);
    }
}

TEST_F(StoreFailures, AnIndexOrJournalOverTheReadCapIsRebuiltNeverDropped) {
    for (const char* name : {"index.journal", "index.plist"}) {
        SCOPED_TRACE(name);
        const QString folder = QStringLiteral("Verlauf %1").arg(QString::fromLatin1(name));
        std::vector<ClipboardRecordFile> recs;
        {
            ClipboardDiskStore disk(folder);
            // Eight records go into the index and twelve into the journal, so the loss of either
            // file's contents would show in the list.
            recs = fill(disk, 20, 8);
        }
        ClipboardDiskStore disk(folder);
        // Grown past the cap (sparse: nothing is really written).
        const QString path = disk.dirPath() + u'/' + QString::fromLatin1(name);
        // truncate lengthens a file as well as shortening it. The old contents stay at the front
        // and the added part reads as zeros, so the size is what puts the file beyond the reader's
        // limit.
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), platform::PropertyList::maxFileBytes + 4096), 0);
        std::set<QUuid> expected;
        for (const auto& r : recs)
            expected.insert(r.meta.id);
        EXPECT_TRUE(sameIds(idSet(disk.loadIndex()), expected));
        auto more = textRecord(QStringLiteral("danach"));
        disk.save(more);
        expected.insert(more.meta.id);
        const auto listed = ClipboardDiskStore(folder).loadIndex();
        EXPECT_TRUE(sameIds(idSet(listed), expected));
        expectEveryRowHasItsData(disk, listed);
    }
}

TEST_F(StoreFailures, AKillAtAnyStepOfClearDeleteOrAFoldBringsNothingBack) {
    // Six records in the index, six more in its journal, one favourite.
    struct Case {
        const char* name;
        std::function<void(ClipboardDiskStore&, const std::vector<ClipboardRecordFile>&)> run;
        std::function<bool(int)> stays;  // by the record's place
    };
    const Case cases[] = {
        {"clear", [](ClipboardDiskStore& d, const auto& r) { d.clearExcept({r[9].meta.id}); },
         [](int i) { return i == 9; }},
        {"delete one of the journal", [](ClipboardDiskStore& d, const auto& r) { d.removeRecord(r[8].meta.id); },
         [](int i) { return i != 8; }},
        {"delete one of the index", [](ClipboardDiskStore& d, const auto& r) { d.removeRecord(r[2].meta.id); },
         [](int i) { return i != 2; }},
        {"delete by a rule",
         [](ClipboardDiskStore& d, const auto&) {
             // Of the numbers 0 to 11, the digit 1 occurs in 1, 10 and 11. That takes one record
             // from the index and two from the journal.
             d.removeRecords([](const ClipboardRecordMeta& m) { return m.plainTextPreview.value_or(QString()).contains(u'1'); });
         },
         [](int i) { return i != 1 && i != 10 && i != 11; }},
        {"retention", [](ClipboardDiskStore& d, const auto& r) {
             d.prune([&](const auto&) { return std::vector<QUuid>{r[0].meta.id, r[7].meta.id}; });
         },
         [](int i) { return i != 0 && i != 7; }},
        {"fold", [](ClipboardDiskStore& d, const auto&) { d.compact(); }, [](int) { return true; }},
    };
    int folderNumber = 0;
    for (const Case& c : cases) {
        // The number of steps is not known beforehand, so the loop has no limit. An operation of
        // five steps is killed in runs 1 to 5; run 6 counts 5, which is less than 6, and ends the
        // loop as the one that was not interrupted.
        for (int killAt = 1;; ++killAt) {
            SCOPED_TRACE(std::string(c.name) + ", killed at step " + std::to_string(killAt));
            // A killed run leaves its folder half changed, so each run starts from a newly filled
            // one.
            const QString folder = QStringLiteral("Verlauf %1").arg(++folderNumber);
            std::vector<ClipboardRecordFile> recs;
            {
                ClipboardDiskStore disk(folder);
                recs = fill(disk, 12, 6);
            }
            // The two states that may be found after the kill: the list as it was, and the list
            // with the operation complete.
            std::set<QUuid> before, after;
            for (int i = 0; i < 12; ++i) {
                before.insert(recs[size_t(i)].meta.id);
                if (c.stays(i))
                    after.insert(recs[size_t(i)].meta.id);
            }
            int steps = 0;
            // Returning 0 lets the step go ahead. The hook is set before the store is made, so
            // steps taken while opening it are counted and killed too.
            ClipboardDiskStore::faultHook = [&](Step, const QByteArray&) {
                return ++steps == killAt ? ClipboardDiskStore::crashNow : 0;
            };
            {
                // The inner block destroys the store while the hook is still set, so nothing it
                // might do on the way out escapes the count.
                ClipboardDiskStore dying(folder);
                c.run(dying, recs);
            }
            ClipboardDiskStore::faultHook = nullptr;
            ClipboardDiskStore restarted(folder);
            const auto listed = restarted.loadIndex();
            const std::set<QUuid> ids = idSet(listed);
            // Nothing in between is accepted. After a killed clear the list has twelve records or
            // one, never a part of those to be removed.
            EXPECT_TRUE(ids == before || ids == after) << ids.size() << " records listed: " << sameIds(ids, after).message();
            expectEveryRowHasItsData(restarted, listed);
            // The next start leaves no file of a removed record behind, so
            // an index rebuilt after later damage lists nothing removed.
            restarted.warmUp();
            // With the index unreadable and the journal gone, the record files are the one source
            // left. A file that the start had failed to delete would come back as a row here.
            writeAll(restarted.indexPath(), "damaged");
            QFile::remove(restarted.journalPath());
            EXPECT_TRUE(sameIds(idSet(ClipboardDiskStore(folder).loadIndex()), ids)) << "after a rebuild";
            if (steps < killAt) {  // it ran to the end
                EXPECT_TRUE(sameIds(ids, after));
                break;
            }
        }
    }
}

TEST_F(StoreFailures, OnAFullDiskAKillAtAnyStepOfClearOrDeleteLeavesNoRowWithoutItsData) {
    // The journal takes nothing; the index takes a file only once a record
    // has made room, or at once.
    struct Disk {
        const char* name;
        bool indexFullUntilAFileGoes;
    };
    // In the first case the index can be written at once although the journal cannot. In the
    // second it is refused as well until the deletion of a record is reached, so the two force
    // different orders of work on the store.
    const Disk disks[] = {{"the journal is full", false}, {"the journal and the index are full", true}};
    struct Case {
        const char* name;
        std::function<void(ClipboardDiskStore&, const std::vector<ClipboardRecordFile>&)> run;
        std::function<bool(int)> stays;
    };
    const Case cases[] = {
        {"clear", [](ClipboardDiskStore& d, const auto& r) { d.clearExcept({r[9].meta.id}); },
         [](int i) { return i == 9; }},
        {"delete by a rule",
         [](ClipboardDiskStore& d, const auto&) {
             d.removeRecords([](const ClipboardRecordMeta& m) { return m.plainTextPreview.value_or(QString()).contains(u'1'); });
         },
         [](int i) { return i != 1 && i != 10 && i != 11; }},
    };
    int folderNumber = 0;
    for (const Disk& disk : disks) {
        for (const Case& c : cases) {
            for (int killAt = 1;; ++killAt) {
                SCOPED_TRACE(std::string(disk.name) + ", " + c.name + ", killed at step " + std::to_string(killAt));
                const QString folder = QStringLiteral("Voll %1").arg(++folderNumber);
                std::vector<ClipboardRecordFile> recs;
                {
                    ClipboardDiskStore filling(folder);
                    recs = fill(filling, 12, 6);
                }
                std::set<QUuid> before, after;
                for (int i = 0; i < 12; ++i) {
                    before.insert(recs[size_t(i)].meta.id);
                    if (c.stays(i))
                        after.insert(recs[size_t(i)].meta.id);
                }
                int steps = 0;
                bool roomMade = false;
                ClipboardDiskStore::faultHook = [&](Step step, const QByteArray&) {
                    // The kill is tested before the errors, so a step that would have failed for
                    // lack of room is also a point at which the process can die.
                    if (++steps == killAt)
                        return ClipboardDiskStore::crashNow;
                    if (step == Step::appendJournal)
                        return ENOSPC;
                    if (step == Step::writeIndex && disk.indexFullUntilAFileGoes && !roomMade)
                        return ENOSPC;
                    // Set when a deletion is about to run, so the next write of the index is let
                    // through. It stays set for the rest of the run.
                    roomMade = roomMade || step == Step::removeRecord;
                    return 0;
                };
                {
                    ClipboardDiskStore dying(folder);
                    c.run(dying, recs);
                }
                ClipboardDiskStore::faultHook = nullptr;

                // The next start: every row it lists has its data, and
                // nothing kept is lost.
                ClipboardDiskStore restarted(folder);
                // The list is judged after the start has done its repairs, unlike the kill test
                // above, which reads it first.
                restarted.warmUp();
                const auto listed = restarted.loadIndex();
                expectEveryRowHasItsData(restarted, listed);
                const std::set<QUuid> ids = idSet(listed);
                // A partial removal is allowed here. For the clear, a list of records 9, 10 and 11
                // would pass, as it holds what stays and nothing that was not there before; a list
                // without 9 would not.
                EXPECT_TRUE(std::includes(before.begin(), before.end(), ids.begin(), ids.end()));
                EXPECT_TRUE(std::includes(ids.begin(), ids.end(), after.begin(), after.end()))
                    << sameIds(ids, after).message();
                // Damaged after that start, the index is rebuilt with nothing more.
                writeAll(restarted.indexPath(), "damaged");
                QFile::remove(restarted.journalPath());
                EXPECT_TRUE(sameIds(idSet(ClipboardDiskStore(folder).loadIndex()), ids)) << "after a rebuild";
                if (steps < killAt) {  // it ran to the end
                    // Without a kill the operation has to reach its full result in spite of the
                    // refused writes.
                    EXPECT_TRUE(sameIds(ids, after));
                    break;
                }
            }
        }
    }
}

TEST_F(StoreFailures, OnADiskThatTheSmallerIndexMakesRoomOnARemovalCutShortStaysRemovedWhenTheIndexIsDamaged) {
    // The journal takes nothing until the smaller index has freed the larger
    // one's room. Killed at any step, then the index damaged before either
    // application starts: nothing removed is listed again, no row is without
    // its data. Only a kill at the very write into that room finds no record
    // of the removals; the start then lists nothing more than before.
    enum class Start { menuBar, mainApp };
    int folderNumber = 0;
    for (const Start start : {Start::menuBar, Start::mainApp}) {
        for (int killAt = 1;; ++killAt) {
            SCOPED_TRACE(std::string(start == Start::menuBar ? "the menu-bar app" : "the main app") +
                         " starts, killed at step " + std::to_string(killAt));
            const QString folder = QStringLiteral("Fast voll %1").arg(++folderNumber);
            std::vector<ClipboardRecordFile> recs;
            {
                ClipboardDiskStore filling(folder);
                recs = fill(filling, 12, 6);
            }
            std::set<QUuid> before;
            for (const auto& r : recs)
                before.insert(r.meta.id);
            int steps = 0;
            bool roomMade = false;
            bool killedInTheRoom = false;
            ClipboardDiskStore::faultHook = [&](Step step, const QByteArray&) {
                // The flag is worked out at the kill itself: it is true just when an index write
                // has already been reached and the step cut short is an append to the journal.
                // Such a run is held to the weaker check further down.
                if (++steps == killAt) {
                    killedInTheRoom = roomMade && step == Step::appendJournal;
                    return ClipboardDiskStore::crashNow;
                }
                if (step == Step::appendJournal && !roomMade)
                    return ENOSPC;
                // From the first index write on, the journal accepts entries again. The flag is
                // set as that write begins, so if the write is the step killed, no room has been
                // made.
                roomMade = roomMade || step == Step::writeIndex;
                return 0;
            };
            {
                ClipboardDiskStore dying(folder);
                dying.clearExcept({recs[9].meta.id});
            }
            ClipboardDiskStore::faultHook = nullptr;
            // Taken before the index is damaged, this is the yardstick for the rebuild. It comes
            // from a temporary store, so the store examined later starts without having read
            // anything.
            std::set<QUuid> undamaged = idSet(ClipboardDiskStore(folder).loadIndex());

            // The journal is left in place here, since what it says about removals is what the
            // rebuild has to respect.
            writeAll(ClipboardDiskStore(folder).indexPath(), "damaged");
            ClipboardDiskStore started(folder);
            // The two starts differ in this call. One application warms the store up before
            // listing; the other asks for the list straight away, so the rebuild then happens
            // within loadIndex.
            if (start == Start::menuBar)
                started.warmUp();
            const auto listed = started.loadIndex();
            expectEveryRowHasItsData(started, listed);
            const std::set<QUuid> ids = idSet(listed);
            // Fewer than before the damage where the rebuild finishes
            // removals the crash cut short; never what stays.
            EXPECT_TRUE(ids.count(recs[9].meta.id));
            // When the append was killed, the removals may have left no trace and the old list is
            // the upper limit. In the other runs the rebuild must not list more than the undamaged
            // files did.
            if (killedInTheRoom)
                EXPECT_TRUE(std::includes(before.begin(), before.end(), ids.begin(), ids.end()));
            else
                EXPECT_TRUE(std::includes(undamaged.begin(), undamaged.end(), ids.begin(), ids.end()))
                    << "listed again after the damage: " << sameIds(ids, undamaged).message();
            if (steps < killAt) {
                EXPECT_TRUE(sameIds(ids, {recs[9].meta.id}));
                break;
            }
        }
    }
}

TEST_F(StoreFailures, OnADiskWhoseJournalTakesNothingARemovalCutShortStaysRemovedWhenTheIndexIsDamaged) {
    // Not even the room the smaller index freed takes the removals (another
    // program fills the disk as fast): killed at any step, then the index
    // damaged before either application starts, nothing is listed that the
    // undamaged files did not list, and no row is without its data.
    using Records = std::vector<ClipboardRecordFile>;
    struct Case {
        const char* name;
        std::function<void(ClipboardDiskStore&, const Records&)> run;
        std::function<bool(int)> stays;
    };
    // The clear touches records of both files, and the two deletes take one from each: record 2 is
    // in the index and record 8 in the journal.
    const Case cases[] = {
        {"clear", [](ClipboardDiskStore& d, const Records& r) { d.clearExcept({r[9].meta.id}); },
         [](int i) { return i == 9; }},
        {"delete one of the index", [](ClipboardDiskStore& d, const Records& r) { d.removeRecord(r[2].meta.id); },
         [](int i) { return i != 2; }},
        {"delete one of the journal", [](ClipboardDiskStore& d, const Records& r) { d.removeRecord(r[8].meta.id); },
         [](int i) { return i != 8; }},
    };
    enum class Start { menuBar, mainApp };
    int folderNumber = 0;
    for (const Case& c : cases) {
        for (const Start start : {Start::menuBar, Start::mainApp}) {
            for (int killAt = 1;; ++killAt) {
                SCOPED_TRACE(std::string(c.name) + (start == Start::menuBar ? ", the menu-bar app" : ", the main app") +
                             " starts, killed at step " + std::to_string(killAt));
                const QString folder = QStringLiteral("Randvoll %1").arg(++folderNumber);
                Records recs;
                {
                    ClipboardDiskStore filling(folder);
                    recs = fill(filling, 12, 6);
                }
                int steps = 0;
                ClipboardDiskStore::faultHook = [&](Step step, const QByteArray&) {
                    if (++steps == killAt)
                        return ClipboardDiskStore::crashNow;
                    // The append is refused throughout, whatever has been freed before, so the
                    // store can never fall back on the journal to note a removal.
                    return step == Step::appendJournal ? ENOSPC : 0;
                };
                {
                    ClipboardDiskStore dying(folder);
                    c.run(dying, recs);
                }
                ClipboardDiskStore::faultHook = nullptr;
                const std::set<QUuid> undamaged = idSet(ClipboardDiskStore(folder).loadIndex());

                writeAll(ClipboardDiskStore(folder).indexPath(), "damaged");
                ClipboardDiskStore started(folder);
                if (start == Start::menuBar)
                    started.warmUp();
                const auto listed = started.loadIndex();
                const std::set<QUuid> ids = idSet(listed);
                // Fewer rows than before the damage are accepted, as the rebuild may complete a
                // removal. A row that was not in the undamaged list is a removed record come back.
                EXPECT_TRUE(std::includes(undamaged.begin(), undamaged.end(), ids.begin(), ids.end()))
                    << "listed again after the damage: " << sameIds(ids, undamaged).message();
                // The other limit: each record that is meant to stay must be in the list. Records
                // due for removal pass whether they are listed or not.
                for (int i = 0; i < 12; ++i)
                    EXPECT_TRUE(!c.stays(i) || ids.count(recs[size_t(i)].meta.id)) << "lost: " << i;
                // The data behind the rows is checked where warmUp has run; the other start is
                // judged by its ids.
                if (start == Start::menuBar)
                    expectEveryRowHasItsData(started, listed);
                if (steps < killAt)
                    break;
            }
        }
    }
}

TEST_F(StoreFailures, AKillAtAnyStepThenADamagedIndexListsNothingRemovedAtEitherStart) {
    // Killed, and the index damaged before either application starts again:
    // the start lists what it would have listed from the undamaged index (and
    // perhaps the copy whose save was killed, which nobody removed).
    using Records = std::vector<ClipboardRecordFile>;
    struct Case {
        const char* name;
        // Runs before the kills are counted (a removal cut short earlier).
        std::function<void(const QString& folder, const Records&)> before;
        std::function<void(ClipboardDiskStore&, const Records&, const ClipboardRecordFile& fresh)> run;
    };
    const auto deleteCutShort = [](const QString& folder, const Records& r) {
        // Dies on reaching the deletion of the file, so the steps before it have been carried out
        // and record 8 is left half removed. The hook is cleared afterwards so that the counting
        // in the test begins from nothing.
        ClipboardDiskStore::faultHook = [](Step step, const QByteArray&) {
            return step == Step::removeRecord ? ClipboardDiskStore::crashNow : 0;
        };
        ClipboardDiskStore(folder).removeRecord(r[8].meta.id);
        ClipboardDiskStore::faultHook = nullptr;
    };
    const Case cases[] = {
        {"clear", nullptr, [](ClipboardDiskStore& d, const auto& r, const auto&) { d.clearExcept({r[9].meta.id}); }},
        {"delete one of the index", nullptr, [](ClipboardDiskStore& d, const auto& r, const auto&) { d.removeRecord(r[2].meta.id); }},
        {"retention", nullptr,
         [](ClipboardDiskStore& d, const auto& r, const auto&) {
             d.prune([&](const auto&) { return std::vector<QUuid>{r[0].meta.id, r[7].meta.id}; });
         }},
        {"a fold after a delete cut short", deleteCutShort, [](ClipboardDiskStore& d, const auto&, const auto&) { d.compact(); }},
        {"a save after a delete cut short", deleteCutShort,
         [](ClipboardDiskStore& d, const auto&, const auto& fresh) { d.save(fresh); }},
    };
    enum class Start { menuBar, mainApp };
    int folderNumber = 0;
    for (const Case& c : cases) {
        for (const Start start : {Start::menuBar, Start::mainApp}) {
            for (int killAt = 1;; ++killAt) {
                SCOPED_TRACE(std::string(c.name) + (start == Start::menuBar ? ", the menu-bar app" : ", the main app") +
                             " starts, killed at step " + std::to_string(killAt));
                const QString folder = QStringLiteral("Beschädigt %1").arg(++folderNumber);
                Records recs;
                {
                    ClipboardDiskStore filling(folder);
                    recs = fill(filling, 12, 6);
                }
                // Made for each run but saved by just one of the cases. It is kept out of recs so
                // that the checks can treat it on its own.
                const ClipboardRecordFile fresh = textRecord(QStringLiteral("neu"));
                // An empty std::function tests as false, so the cases with nullptr go straight to
                // the counted run.
                if (c.before)
                    c.before(folder, recs);
                int steps = 0;
                ClipboardDiskStore::faultHook = [&](Step, const QByteArray&) {
                    return ++steps == killAt ? ClipboardDiskStore::crashNow : 0;
                };
                {
                    ClipboardDiskStore dying(folder);
                    c.run(dying, recs, fresh);
                }
                ClipboardDiskStore::faultHook = nullptr;
                // What the undamaged files list (a read that writes nothing).
                std::set<QUuid> undamaged = idSet(ClipboardDiskStore(folder).loadIndex());

                // Reading the undamaged list has to come before this, as there would be nothing
                // left to compare with afterwards.
                writeAll(ClipboardDiskStore(folder).indexPath(), "damaged");
                ClipboardDiskStore started(folder);
                if (start == Start::menuBar)
                    started.warmUp();
                const auto listed = started.loadIndex();
                // The new copy may turn up after a rebuild because its file was written before the
                // kill. It is then added to the expected set. The reverse is not forgiven: if the
                // undamaged files listed it, the rebuild must list it too.
                if (idSet(listed).count(fresh.meta.id))
                    undamaged.insert(fresh.meta.id);
                // Equality, stricter than the inclusion used for full disks: with room in the
                // journal, the damage to the index must not change which records are listed.
                EXPECT_TRUE(sameIds(idSet(listed), undamaged));
                expectEveryRowHasItsData(started, listed);
                if (steps < killAt)
                    break;
            }
        }
    }
}

TEST_F(StoreFailures, AJournalThatIsALinkIsNeitherFollowedNorTheEndOfTheHistory) {
    const QString outside = tree.file(QStringLiteral("anderswo/fremd.journal"), "fremd");
    std::vector<ClipboardRecordFile> recs;
    {
        ClipboardDiskStore disk;
        recs = fill(disk, 5, 2);
        // Records 2 to 4 were noted in the journal alone. Once it is gone their own files are all
        // that tells of them, and they are still expected in the list.
        ASSERT_TRUE(QFile::remove(disk.journalPath()));
        ASSERT_TRUE(QFile::link(outside, disk.journalPath()));
    }
    ClipboardDiskStore disk;
    // These saves meet the link. They have to succeed without writing through it, so both the list
    // and the file outside are checked afterwards.
    for (int i = 0; i < 3; ++i)
        recs.push_back(textRecord(QStringLiteral("neu %1").arg(i))), disk.save(recs.back());
    std::set<QUuid> expected;
    for (const auto& r : recs)
        expected.insert(r.meta.id);
    EXPECT_TRUE(sameIds(idSet(ClipboardDiskStore().loadIndex()), expected));
    EXPECT_EQ(readAll(outside), QByteArray("fremd"));
}

// ---- the recorder ------------------------------------------------------

namespace {

class RecorderFailures : public StoreFailures {
protected:
    void SetUp() override {
        StoreFailures::SetUp();
        // Recording is switched on and the pasteboard filled before any recorder exists, so the
        // first one made already finds a copy to save. Tests that want a start without a save
        // switch it off again.
        group.set(GroupDefaults::recordingKey(), true);
        pb.setText(QStringLiteral("erste Kopie"));
    }
    std::unique_ptr<ClipboardRecorder> make() {
        // With the inline runner the work is done by the time the call returns, so tests can look
        // at the folder right after make or after moving the clock, without waiting.
        auto r = std::make_unique<ClipboardRecorder>(pb, nullptr, ClipboardRecorder::inlineRunner());
        // Connected after construction, so a cue for what the constructor itself recorded is not
        // collected.
        QObject::connect(r.get(), &ClipboardRecorder::recordSaved, [this](bool cue) { cues.push_back(cue); });
        return r;
    }
    // Leaves the index out, so what remains are the record files. The lock and the journal do not
    // match the name pattern.
    std::set<QString> recordFiles() const {
        const QStringList names = QDir(historyDir()).entryList({QStringLiteral("*.plist")}, QDir::Files);
        std::set<QString> out(names.begin(), names.end());
        out.erase(QStringLiteral("index.plist"));
        return out;
    }
    MemoryPasteboard pb;
    std::vector<bool> cues;
};

}  // namespace

TEST_F(RecorderFailures, ACopyThatWasNotWrittenPlaysNoCueLeavesNoRowAndTheCardSaysWhy) {
    struct Case {
        const char* name;
        // breakIt brings about the failure and mendIt takes it away again, so one recorder can be
        // followed through the failed copy and the next good one.
        std::function<void(const QString& journal)> breakIt, mendIt;
        QString reason;
    };
    const Case cases[] = {
        {"the disk is full for the record",
         [](const QString&) {
             ClipboardDiskStore::faultHook = [](Step s, const QByteArray&) { return s == Step::writeRecord ? ENOSPC : 0; };
         },
         [](const QString&) { ClipboardDiskStore::faultHook = nullptr; }, QString::fromLocal8Bit(::strerror(ENOSPC))},
        {"the disk is full for the journal",
         [](const QString&) {
             ClipboardDiskStore::faultHook = [](Step s, const QByteArray&) { return s == Step::appendJournal ? ENOSPC : 0; };
         },
         [](const QString&) { ClipboardDiskStore::faultHook = nullptr; }, QString::fromLocal8Bit(::strerror(ENOSPC))},
        {"the journal is a folder",
         [](const QString& journal) {
             // The journal's path is taken by a folder, and opening a folder for writing fails
             // with EISDIR. This failure comes from the file system itself and not from the hook.
             QFile::remove(journal);
             QDir().mkdir(journal);
         },
         [](const QString& journal) { QDir().rmdir(journal); }, QString::fromLocal8Bit(::strerror(EISDIR))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting without a folder gives each case a list of exactly one record, on which the
        // counts below depend.
        QDir(historyDir()).removeRecursively();
        cues.clear();
        pb.setText(QStringLiteral("erste Kopie"));
        auto rec = make();  // records the first copy at once, before anyone listens
        ASSERT_EQ(rec->disk().loadIndex().size(), 1u);
        const std::set<QString> firstFiles = recordFiles();
        ASSERT_EQ(firstFiles.size(), 1u);

        c.breakIt(rec->disk().journalPath());
        pb.setText(QStringLiteral("zweite Kopie – verloren?"));
        // One full interval on the test clock makes the recorder look at the pasteboard again,
        // without any real waiting.
        clock.advance(ClipboardRecorder::pollInterval);
        EXPECT_TRUE(cues.empty()) << "no cue for a copy that was not saved";
        EXPECT_EQ(rec->disk().loadIndex().size(), 1u);
        // In the two journal cases it is not the record's own file that fails, so one already
        // written has to be taken back. Otherwise a later rebuild would list a copy that was
        // reported as not saved.
        EXPECT_EQ(recordFiles(), firstFiles) << "nothing half-saved stays behind";
        EXPECT_EQ(rec->currentTitle().toStdString(), "Clipboard history is paused");
        EXPECT_TRUE(rec->currentDetail().contains(c.reason)) << rec->currentDetail().toStdString();
        // A failed save must not stop the polling, or the third copy below would never be noticed.
        EXPECT_TRUE(rec->isPolling());

        // Recording goes on once the disk takes the next copy.
        c.mendIt(rec->disk().journalPath());
        pb.setText(QStringLiteral("dritte Kopie"));
        clock.advance(ClipboardRecorder::pollInterval);
        EXPECT_EQ(cues, std::vector<bool>{true});
        // The first and the third copy. The second is not saved later on, as the pasteboard no
        // longer holds it.
        EXPECT_EQ(rec->disk().loadIndex().size(), 2u);
        EXPECT_EQ(rec->currentTitle().toStdString(), "Text");
    }
}

TEST_F(RecorderFailures, TemporaryFilesOfKilledWritesGoAtTheNextStart) {
    QDir().mkpath(historyDir());
    const QString dir = QDir(tree.root()).relativeFilePath(historyDir()) + u'/';
    const QString id = canonicalIdText(QUuid::createUuid());
    // The names that count as leftovers: an id in its canonical capitals or the index, followed by
    // six letters or digits, and an id followed by ".removing".
    const QStringList leftovers = {id + ".plist.Ab12Cd", "index.plist.zZ9yY8", id + ".plist.removing"};
    // Each name misses the pattern in one respect: a suffix of eight characters, a stem that is no
    // id, another extension, or an id in small letters. Such files may belong to somebody else and
    // must stay.
    const QStringList others = {id + ".plist.toolong1", "notizen.plist.Ab12Cd", "Ünïcode.txt", id.toLower() + ".plist.Ab12Cd"};
    for (const QString& name : leftovers)
        tree.sizedFile(dir + name, 256 * 1024);
    for (const QString& name : others)
        tree.file(dir + name, "bleibt");
    // With recording off the start saves nothing, which shows that the clearing up does not depend
    // on a copy being recorded.
    group.set(GroupDefaults::recordingKey(), false);
    auto rec = make();
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(historyDir() + u'/' + name)) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(QFileInfo::exists(historyDir() + u'/' + name)) << name.toStdString();
}

TEST_F(RecorderFailures, ARowWhoseFileIsGoneIsDroppedAtTheStartAndTheListIsToldSo) {
    std::vector<ClipboardRecordFile> recs;
    {
        ClipboardDiskStore disk;
        recs = fill(disk, 3, 1);
        // One record was folded, so this one is listed through the journal. Its entry there is
        // intact while the file it points to is gone.
        ASSERT_TRUE(QFile::remove(disk.recordPath(recs[1].meta.id)));
    }
    group.set(GroupDefaults::recordingKey(), false);
    auto rec = make();
    int changes = 0;
    QObject::connect(rec.get(), &ClipboardRecorder::historyChanged, [&] { ++changes; });
    // The connection is made after the recorder was built and still catches the signal, because
    // the announcement waits in the main thread's queue until it is drained here. Connecting after
    // this call would miss it.
    platform::MainThread::drain();
    // Exactly one announcement is expected for the dropped row; a listener that reloads on each
    // would otherwise do the work twice.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(idSet(rec->disk().loadIndex()), (std::set<QUuid>{recs[0].meta.id, recs[2].meta.id}));
}
