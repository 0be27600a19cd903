#include "ClipboardTestSupport.h"

#include "modules/clipboard/ClipboardRetention.h"
#include "platform/PropertyList.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace clipboard;
using cliptest::ClipboardFixture;

namespace {

using Store = ClipboardFixture;

std::set<QString> filesIn(const QString& dir) {
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return {names.begin(), names.end()};
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

std::vector<QUuid> ids(const std::vector<ClipboardRecordMeta>& metas) {
    std::vector<QUuid> out;
    for (const auto& m : metas)
        out.push_back(m.id);
    return out;
}

}  // namespace

TEST_F(Store, LivesInTheGroupContainerOwnerOnly) {
    // An older folder with a loose mode is tightened when a store is made.
    QDir().mkpath(historyDir());
    ::chmod(QFile::encodeName(historyDir()).constData(), 0755);
    ClipboardDiskStore disk;
    EXPECT_EQ(disk.dirPath(), historyDir());
    EXPECT_EQ(modeOf(historyDir()), 0700u);
    auto r = textRecord(QStringLiteral("été"));
    disk.save(r);
    EXPECT_EQ(modeOf(disk.recordPath(r.meta.id)), 0600u);
    EXPECT_EQ(modeOf(disk.indexPath()), 0600u);
    EXPECT_EQ(modeOf(disk.lockPath()), 0600u);
    EXPECT_EQ(QFileInfo(disk.recordPath(r.meta.id)).fileName(), canonicalIdText(r.meta.id) + ".plist");
}

TEST_F(Store, ALinkOrAnotherUsersFolderIsNeverUsed) {
    // What sits where the history folder belongs: a link to a folder of
    // ours, or a folder of another user open to all.
    const QString elsewhere = tree.path(QStringLiteral("Elsewhere ü"));
    QDir().mkpath(elsewhere);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
    tree.file(QStringLiteral("Elsewhere ü/keep.txt"), "mine");
    QDir().mkpath(QFileInfo(historyDir()).path());
    const auto attempt = [&](const QString& expectedProblem) {
        ClipboardDiskStore disk;
        EXPECT_FALSE(disk.isUsable());
        EXPECT_TRUE(disk.folderProblem().contains(expectedProblem)) << disk.folderProblem().toStdString();
        disk.save(textRecord(QStringLiteral("пароль")));
        disk.clearExcept({});
        EXPECT_TRUE(disk.loadIndex().empty());
    };

    ASSERT_TRUE(QFile::link(elsewhere, historyDir()));
    attempt(QStringLiteral("is a link"));
    EXPECT_EQ(filesIn(elsewhere), std::set<QString>{QStringLiteral("keep.txt")});
    EXPECT_EQ(modeOf(elsewhere), 0755u);
    ASSERT_TRUE(QFile::remove(historyDir()));

    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    QDir().mkpath(historyDir());
    const QByteArray dir = QFile::encodeName(historyDir());
    ASSERT_EQ(::chown(dir.constData(), 65534, 65534), 0);
    ::chmod(dir.constData(), 0777);
    attempt(QStringLiteral("belongs to another user"));
    EXPECT_TRUE(filesIn(historyDir()).empty());
    EXPECT_EQ(modeOf(historyDir()), 0777u);
}

TEST_F(Store, LaterOperationsStayInTheFolderThatWasOpened) {
    ClipboardDiskStore disk;
    ASSERT_TRUE(disk.isUsable());
    // The folder is swapped for a link after the store checked it.
    const QString moved = historyDir() + QStringLiteral(" (old)");
    const QString elsewhere = tree.path(QStringLiteral("Elsewhere ü"));
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QDir().rename(historyDir(), moved));
    ASSERT_TRUE(QFile::link(elsewhere, historyDir()));
    auto r = textRecord(QStringLiteral("été"));
    disk.save(r);
    EXPECT_TRUE(filesIn(elsewhere).empty());
    EXPECT_TRUE(filesIn(moved).contains(recordFileName(r.meta.id)));
    EXPECT_EQ(disk.loadIndex().size(), 1u);
}

TEST_F(Store, FallsBackToApplicationSupportWithoutAContainer) {
    // A file where the container would be: no container can be made.
    QDir().mkpath(platform::Roots::dataHome());
    QFile f(platform::Roots::groupContainer());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ClipboardDiskStore disk;
    EXPECT_EQ(disk.dirPath(), platform::Roots::dataHome() + QStringLiteral("/ClipboardHistory"));
    EXPECT_TRUE(QFileInfo(disk.dirPath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(platform::Roots::homePath(QStringLiteral("Library"))));
}

TEST_F(Store, RebuildsAMissingOrDamagedIndexFromTheRecords) {
    ClipboardDiskStore disk;
    auto older = textRecord(QStringLiteral("one"), 60);
    auto newer = textRecord(QStringLiteral("two"), 30);
    disk.save(older);
    disk.save(newer);
    // Files the rebuild must pass over: not a property list, hidden, other extensions.
    tree.file(QStringLiteral("Höme/") + QDir(tree.root() + "/Höme").relativeFilePath(historyDir()) +
                  "/" + recordFileName(QUuid::createUuid()),
              "garbage");
    QFile::copy(disk.recordPath(older.meta.id), historyDir() + "/.hidden.plist");
    QFile::copy(disk.recordPath(older.meta.id), historyDir() + "/copy.PLIST");

    QFile::remove(disk.indexPath());
    EXPECT_EQ(ids(disk.loadIndex()), (std::vector<QUuid>{newer.meta.id, older.meta.id}));
    EXPECT_TRUE(QFileInfo::exists(disk.indexPath()));

    QFile idx(disk.indexPath());
    ASSERT_TRUE(idx.open(QIODevice::WriteOnly | QIODevice::Truncate));
    idx.write("not a plist");
    idx.close();
    auto newest = textRecord(QStringLiteral("three"));
    disk.save(newest);
    EXPECT_EQ(ids(disk.loadIndex()), (std::vector<QUuid>{newest.meta.id, newer.meta.id, older.meta.id}));
    EXPECT_EQ(filesIn(historyDir()).size(), 9u);  // the undecodable record stays on disk; the index's journal
}

TEST_F(Store, DuplicatesByFingerprintLeaveNoOrphans) {
    ClipboardDiskStore disk;
    auto first = textRecord(QStringLiteral("same"), 20);
    auto again = textRecord(QStringLiteral("same"), 10);
    EXPECT_TRUE(disk.save(first).fresh);
    EXPECT_FALSE(disk.save(again).fresh);
    EXPECT_EQ(ids(disk.loadIndex()), std::vector<QUuid>{again.meta.id});
    EXPECT_FALSE(QFileInfo::exists(disk.recordPath(first.meta.id)));
    // A rebuild cannot bring the old copy back.
    QFile::remove(disk.indexPath());
    EXPECT_EQ(disk.loadIndex().size(), 1u);

    // A favourite with the same content stays, file and entry.
    setFavorites({again.meta.id});
    auto third = textRecord(QStringLiteral("same"));
    disk.save(third);
    EXPECT_EQ(ids(disk.loadIndex()), (std::vector<QUuid>{third.meta.id, again.meta.id}));
    EXPECT_TRUE(QFileInfo::exists(disk.recordPath(again.meta.id)));

    // Saving an id again replaces its entry.
    third.meta.plainTextPreview = QStringLiteral("edited");
    third.meta.fingerprint = QStringLiteral("other");
    disk.save(third);
    auto metas = disk.loadIndex();
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[0].plainTextPreview, QStringLiteral("edited"));
}

TEST_F(Store, SavesAppendToTheIndexAndKeepTheOrderOfAFullRewrite) {
    // An index as earlier builds wrote it, then saves as before: new ones
    // first among equal dates, same id replaced, same content dropped unless
    // a favourite. The expected list is kept by those rules in the test.
    std::vector<ClipboardRecordFile> existing;
    for (int i = 0; i < 6; ++i)
        existing.push_back(textRecord(QStringLiteral("alt ") + QString::number(i), 100 + 10 * (i / 2)));
    std::vector<ClipboardRecordMeta> expected;
    {
        ClipboardDiskStore disk;
        for (const auto& r : existing) {
            QFile f(disk.recordPath(r.meta.id));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(codec::encodeRecord(r));
            expected.push_back(r.meta);
        }
        ClipboardDiskStore::sortNewestFirst(expected);
        QFile index(disk.indexPath());
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(codec::encodeIndex(expected));
    }
    setFavorites({existing[1].meta.id});
    const auto oldRule = [&](const ClipboardRecordMeta& meta) {
        const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
        std::erase_if(expected, [&](const ClipboardRecordMeta& m) {
            return m.id == meta.id || (m.fingerprint == meta.fingerprint && !favorites.contains(m.id));
        });
        expected.insert(expected.begin(), meta);
        ClipboardDiskStore::sortNewestFirst(expected);
    };
    ClipboardDiskStore disk;
    ClipboardDiskStore other;  // the other application's store, its summaries read early
    other.warmUp();
    struct stat before {};
    ::stat(QFile::encodeName(disk.indexPath()).constData(), &before);
    std::vector<ClipboardRecordFile> saves{textRecord(QStringLiteral("neu"), 110),   // ties with two others
                                          textRecord(QStringLiteral("alt 1"), 5),    // a favourite's content
                                          textRecord(QStringLiteral("alt 4"), 1),    // drops the older copy
                                          textRecord(QStringLiteral("später"), 0)};
    for (size_t i = 0; i < saves.size(); ++i) {
        // Alternating writers: each sees the other's changes.
        (i % 2 ? other : disk).save(saves[i]);
        oldRule(saves[i].meta);
    }
    ClipboardRecordFile again = saves[0];
    again.meta.plainTextPreview = QStringLiteral("neu, bearbeitet");
    other.save(again);
    oldRule(again.meta);
    EXPECT_EQ(disk.loadIndex(), expected);
    EXPECT_EQ(other.loadIndex(), expected);
    struct stat after {};
    ::stat(QFile::encodeName(disk.indexPath()).constData(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a save appends, it does not rewrite the index";
    EXPECT_FALSE(QFileInfo::exists(disk.recordPath(existing[4].meta.id)));

    // A change cut short at the journal's end is left out, then written over.
    QFile journal(disk.journalPath());
    ASSERT_TRUE(journal.open(QIODevice::Append));
    journal.write(QByteArray("\x40\x00\x00\x00" "bpli", 8));
    journal.close();
    EXPECT_EQ(disk.loadIndex(), expected);
    auto last = textRecord(QStringLiteral("zuletzt"));
    other.save(last);
    oldRule(last.meta);
    EXPECT_EQ(disk.loadIndex(), expected);

    // Folding the journal changes nothing but the files.
    disk.compact();
    EXPECT_FALSE(QFileInfo::exists(disk.journalPath()));
    EXPECT_EQ(other.loadIndex(), expected);
    auto afterFold = textRecord(QStringLiteral("danach"));
    other.save(afterFold);
    oldRule(afterFold.meta);
    EXPECT_EQ(disk.loadIndex(), expected);
}

TEST_F(Store, RemovalsRewriteTheIndexSorted) {
    ClipboardDiskStore disk;
    std::vector<ClipboardRecordFile> recs;
    for (int i = 0; i < 4; ++i) {
        recs.push_back(textRecord(QString::number(i), 100 - i));
        disk.save(recs.back());
    }
    // A hand-written index out of order is written back sorted even when nothing matches.
    std::vector<ClipboardRecordMeta> shuffled{recs[0].meta, recs[3].meta, recs[1].meta, recs[2].meta};
    QFile idx(disk.indexPath());
    ASSERT_TRUE(idx.open(QIODevice::WriteOnly | QIODevice::Truncate));
    idx.write(codec::encodeIndex(shuffled));
    idx.close();
    disk.removeRecords([](const ClipboardRecordMeta&) { return false; });
    auto onDisk = codec::decodeIndex(*platform::SafeFile::read(QFile::encodeName(disk.indexPath())));
    EXPECT_EQ(ids(*onDisk), (std::vector<QUuid>{recs[3].meta.id, recs[2].meta.id, recs[1].meta.id, recs[0].meta.id}));

    disk.removeRecord(recs[2].meta.id);
    disk.removeRecord(recs[2].meta.id);  // already gone: harmless
    EXPECT_FALSE(QFileInfo::exists(disk.recordPath(recs[2].meta.id)));
    EXPECT_EQ(disk.loadIndex().size(), 3u);
    EXPECT_FALSE(disk.loadRecord(recs[2].meta.id));
    EXPECT_EQ(disk.loadRecord(recs[1].meta.id), recs[1]);
}

TEST_F(Store, ClearingDeletesStraysButNothingElse) {
    ClipboardDiskStore disk;
    auto kept = textRecord(QStringLiteral("favourite"), 5);
    auto gone = textRecord(QStringLiteral("plain"), 4);
    disk.save(kept);
    disk.save(gone);
    setFavorites({kept.meta.id});
    const QString dir = historyDir();
    // Strays the index does not list, one undecodable, and our temporary files.
    const QString strayId = canonicalIdText(QUuid::createUuid());
    QFile::copy(disk.recordPath(gone.meta.id), dir + "/" + strayId + ".plist");
    tree.file(QDir(tree.root()).relativeFilePath(dir) + "/" + canonicalIdText(QUuid::createUuid()) + ".plist", "junk");
    tree.file(QDir(tree.root()).relativeFilePath(dir) + "/index.plist.Ab12Cd", "tmp");
    tree.file(QDir(tree.root()).relativeFilePath(dir) + "/" + strayId + ".plist.zz99QQ", "tmp");
    // What must survive: others' files, look-alikes, an unlisted favourite, a link.
    const QUuid unlistedFavorite = QUuid::createUuid();
    setFavorites({kept.meta.id, unlistedFavorite});
    QFile::copy(disk.recordPath(kept.meta.id), disk.recordPath(unlistedFavorite));
    const QStringList survivors = {"notes.txt", "Ünïcode.plist", strayId.toLower() + ".plist", "index.plist.x",
                                   strayId + ".plist.toolong1"};
    for (const QString& s : survivors)
        tree.file(QDir(tree.root()).relativeFilePath(dir) + "/" + s, "keep");
    const QString outside = tree.file(QStringLiteral("outside/") + strayId + ".plist", "outside");
    const QString linkName = canonicalIdText(QUuid::createUuid()) + ".plist";
    QFile::link(outside, dir + "/" + linkName);

    ClipboardHistoryService::clearAllExceptFavorites();

    std::set<QString> expected = {".lock", "index.plist", recordFileName(kept.meta.id),
                                  recordFileName(unlistedFavorite), linkName};
    for (const QString& s : survivors)
        expected.insert(s);
    EXPECT_EQ(filesIn(dir), expected);
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(ids(disk.loadIndex()), std::vector<QUuid>{kept.meta.id});
}

TEST_F(Store, TwoWritersLoseNoEntries) {
    constexpr int perWriter = 40;
    auto writer = [&](const QString& prefix) {
        ClipboardDiskStore disk;  // each its own store, as the two applications have
        for (int i = 0; i < perWriter; ++i)
            disk.save(textRecord(prefix + QString::number(i), i));
    };
    // One writer can hold the lock for a whole burst; on a loaded machine the
    // other may wait longer than an application would.
    const int wait = ClipboardDiskStore::lockWaitMs;
    ClipboardDiskStore::lockWaitMs = 120000;
    std::thread a(writer, QStringLiteral("a"));
    std::thread b(writer, QStringLiteral("b"));
    a.join();
    b.join();
    ClipboardDiskStore::lockWaitMs = wait;
    ClipboardDiskStore disk;
    EXPECT_EQ(disk.loadIndex().size(), 2u * perWriter);
}

TEST_F(Store, FavouritesKeepOnlyValidIds) {
    const QUuid id = QUuid::createUuid();
    group.set(GroupDefaults::favoritesKey(),
              QVariantList{QStringLiteral("abc"), canonicalIdText(id), 7});
    EXPECT_EQ(GroupDefaults::shared().loadFavoriteIDs(), QSet<QUuid>{id});
    GroupDefaults::shared().saveFavoriteIDs({id});
    EXPECT_EQ(group.stringArray(GroupDefaults::favoritesKey()), QStringList{canonicalIdText(id)});
}

// ---- retention ---------------------------------------------------------

TEST(ClipboardRetentionOptions, TitlesAreExact) {
    EXPECT_EQ(retentionFromTitle(QStringLiteral("Keep 1 week")), ClipboardRetentionOption::oneWeek);
    EXPECT_FALSE(retentionFromTitle(QStringLiteral("keep 1 week")));
    for (auto o : allRetentionOptions)
        EXPECT_EQ(retentionFromTitle(retentionTitle(o)), o);
}

TEST_F(Store, KeepOneHundredKeepsTheNewestHundredAndFavourites) {
    struct Case {
        int count;
        std::function<bool(int)> favourite;  // by position, 0 = newest
        int remaining;
    };
    const std::vector<Case> cases = {
        {101, [](int) { return false; }, 100},
        {105, [](int i) { return i >= 100; }, 105},        // the five oldest are favourites
        {130, [](int i) { return i < 120; }, 120},         // 120 favourites, the newest
        {130, [](int i) { return i >= 10; }, 130},         // 120 favourites, the oldest: none beyond 100 goes
    };
    for (const Case& c : cases) {
        ClipboardDiskStore disk;
        disk.clearExcept({});
        std::vector<ClipboardRecordMeta> metas;
        QList<QUuid> favs;
        // The index as saving one record after the other leaves it (each
        // first), written once: hundreds of index rewrites only slow this down.
        for (int i = 0; i < c.count; ++i) {
            auto r = textRecord(QString::number(i), i);
            metas.insert(metas.begin(), r.meta);
            if (c.favourite(i))
                favs.append(r.meta.id);
        }
        disk.saveIndex(metas);
        setFavorites(favs);
        const auto before = disk.loadIndex();
        ClipboardHistoryService::applyRetention(ClipboardRetentionOption::last100);
        const auto after = disk.loadIndex();
        EXPECT_EQ(static_cast<int>(after.size()), c.remaining) << c.count;
        // The newest hundred always stay.
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(after[i].id, before[i].id);
        setFavorites({});
    }
}

TEST_F(Store, AgeRetentionRemovesOnlyStrictlyOlderNonFavourites) {
    ClipboardDiskStore disk;
    auto atCutoff = textRecord(QStringLiteral("exactly a day"), 86400);
    auto older = textRecord(QStringLiteral("a day and a second"), 86401);
    auto olderFav = textRecord(QStringLiteral("old favourite"), 90000);
    auto younger = textRecord(QStringLiteral("young"), 86399);
    for (const auto* r : {&atCutoff, &older, &olderFav, &younger})
        disk.save(*r);
    setFavorites({olderFav.meta.id, QUuid::createUuid()});  // a favourite with no record changes nothing
    ClipboardHistoryService::applyRetention(ClipboardRetentionOption::oneDay);
    EXPECT_EQ(ids(disk.loadIndex()), (std::vector<QUuid>{younger.meta.id, atCutoff.meta.id, olderFav.meta.id}));
    EXPECT_FALSE(QFileInfo::exists(disk.recordPath(older.meta.id)));
}

TEST_F(Store, ForeverDoesNotReadTheIndex) {
    ClipboardDiskStore disk;
    QFile idx(disk.indexPath());
    ASSERT_TRUE(idx.open(QIODevice::WriteOnly));
    idx.write("damaged");
    idx.close();
    ClipboardHistoryService::applyRetention(ClipboardRetentionOption::keepForever);
    QFile check(disk.indexPath());
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("damaged"));  // a read would have rebuilt it
}
