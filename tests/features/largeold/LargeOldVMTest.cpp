#include "features/largeold/LargeOldVM.h"
#include "features/largeold/LargeOldView.h"

#include "modules/IgnoreLists.h"
#include "platform/Defaults.h"
#include "platform/WorkPool.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/features/largeold/LargeOldFixtures.h"
#include "ui/TextFold.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringMatcher>
#include <QThreadPool>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test;
using namespace tw::test::largeold;
using Stage = LargeOldVM::Stage;

namespace {

class LargeOldVMTest : public ::testing::Test {
protected:
    FixtureTree tree;
    ScopedRoots roots{tree.path(QStringLiteral("home"))};
    Harness h;

    void setMinimum(qint64 bytes) { platform::Defaults::group().set(LargeOldVM::minSizeKey, bytes); }
    QByteArray p(const char* relative) const { return QFile::encodeName(tree.path(QString::fromUtf8(relative))); }
};

// Sets the process's time zone for the life of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// The age by its definition: the largest n for which m plus n calendar days
// (local time) is not after now.
qint64 referenceAge(const QDateTime& m, const QDateTime& now) {
    const QDateTime lm = m.toLocalTime();
    qint64 n = lm.date().daysTo(now.toLocalTime().date()) + 2;
    while (lm.addDays(n) > now)
        --n;
    return n;
}

LargeOldFile fileAt(const QDateTime& mtime) {
    return LargeOldFile::make(record("/x/a.bin", 60 * MiB, mtime), 1);
}

}  // namespace

TEST_F(LargeOldVMTest, SizeBoundariesOfKeepingAndOfTheSizeClasses) {
    h.load({record("/h/below", 52428799), record("/h/exact", 52428800), record("/h/small-top", 209715199),
            record("/h/medium-low", 209715200), record("/h/medium-top", 1073741823), record("/h/huge", 1073741824),
            LargeOldRecord{"/h/folder", 2000 * MiB, {}, {}, true}});
    QStringList kept;
    for (const auto& f : h.vm->files())
        kept << f.name;
    EXPECT_EQ(kept, (QStringList{"exact", "small-top", "medium-low", "medium-top", "huge"}));
    struct Case {
        const char* name;
        FilterKind kind;
    };
    for (const Case c : {Case{"exact", FilterKind::sizeSmall}, Case{"small-top", FilterKind::sizeSmall},
                         Case{"medium-low", FilterKind::sizeMedium}, Case{"medium-top", FilterKind::sizeMedium},
                         Case{"huge", FilterKind::sizeHuge}}) {
        for (const auto& f : h.vm->files()) {
            if (f.name != QLatin1String(c.name))
                continue;
            for (FilterKind k : {FilterKind::sizeSmall, FilterKind::sizeMedium, FilterKind::sizeHuge})
                EXPECT_EQ(h.vm->matches(f, k), k == c.kind) << c.name << " " << title(k).toStdString();
        }
    }
    // With the minimum at 200 MiB "Small" holds nothing.
    setMinimum(209715200);
    EXPECT_EQ(h.vm->bytesForKind(FilterKind::sizeSmall), 0);
}

TEST_F(LargeOldVMTest, AgeIsWholeElapsedDaysInLocalTime) {
    const QDateTime now = h.now;  // 10:00
    struct Case {
        qint64 minutesBefore;
        FilterKind expected;
    };
    const qint64 day = 24 * 60;
    const Case cases[] = {
        {6 * day, FilterKind::dateWeek},        {7 * day, FilterKind::dateMonth},
        {7 * day - 1, FilterKind::dateWeek},    // seven midnights crossed, not seven days
        {29 * day, FilterKind::dateMonth},      {30 * day, FilterKind::date6m},
        {181 * day, FilterKind::date6m},        {182 * day, FilterKind::dateYear},
        {364 * day, FilterKind::dateYear},      {365 * day, FilterKind::dateOlder},
        {365 * day - 1, FilterKind::dateYear},  {3000 * day, FilterKind::dateOlder},
        {-60, FilterKind::dateWeek},            {-40 * day, FilterKind::dateWeek},  // the future
    };
    for (const Case& c : cases) {
        // Whole calendar days back, then the minutes within the day.
        const QDateTime m = now.addDays(-(c.minutesBefore / day)).addSecs(-(c.minutesBefore % day) * 60);
        const LargeOldFile f = fileAt(m);
        EXPECT_EQ(ageClass(ageInDays(f, AgeClock::at(now))), c.expected) << c.minutesBefore;
        for (FilterKind k : {FilterKind::dateWeek, FilterKind::dateMonth, FilterKind::date6m, FilterKind::dateYear,
                             FilterKind::dateOlder})
            EXPECT_EQ(h.vm->matches(f, k), k == c.expected) << c.minutesBefore;
    }
    // No date: no date filter, but every other class as usual.
    const LargeOldFile undated = LargeOldFile::make(record("/x/clip.mov", 60 * MiB), 1);
    for (FilterKind k : allFilterKinds)
        EXPECT_EQ(h.vm->matches(undated, k),
                  k == FilterKind::all || k == FilterKind::kindVideos || k == FilterKind::sizeSmall)
            << title(k).toStdString();
}

TEST(LargeOldAge, AgreesWithTheCalendarAcrossOffsetChanges) {
    ScopedTimeZone tz("Europe/Berlin");
    // Around the spring and autumn changes of 2026 (29 March, 25 October),
    // on the change days themselves and on the days after.
    const QList<QDateTime> nows = {
        QDateTime(QDate(2026, 3, 29), QTime(1, 30), Qt::LocalTime),
        QDateTime(QDate(2026, 3, 29), QTime(12, 0), Qt::LocalTime),
        QDateTime(QDate(2026, 3, 30), QTime(2, 30), Qt::LocalTime),
        QDateTime(QDate(2026, 4, 5), QTime(2, 15), Qt::LocalTime),
        QDateTime(QDate(2026, 10, 25), QTime(2, 30), Qt::LocalTime),
        QDateTime(QDate(2026, 10, 26), QTime(0, 10), Qt::LocalTime),
        QDateTime(QDate(2026, 11, 1), QTime(2, 45), Qt::LocalTime),
    };
    for (const QDateTime& now : nows) {
        const AgeClock clock = AgeClock::at(now);
        // Every 17 minutes over the nine days before and one day after now.
        for (qint64 back = -24 * 60; back <= 9 * 24 * 60; back += 17) {
            const QDateTime m = now.addSecs(-back * 60);
            ASSERT_EQ(ageInDays(fileAt(m), clock), referenceAge(m, now))
                << now.toString(Qt::ISODate).toStdString() << " " << m.toString(Qt::ISODate).toStdString();
        }
    }
}

TEST_F(LargeOldVMTest, KindClasses) {
    struct Case {
        const char* path;
        const char* uti;
        FilterKind kind;  // the one type filter that matches; all for none
    };
    const Case cases[] = {
        {"/h/report.pdf", nullptr, FilterKind::kindArchives},
        {"/h/notes.txt", nullptr, FilterKind::kindArchives},
        {"/h/deck.pptx", nullptr, FilterKind::kindArchives},
        {"/h/backup.zip", nullptr, FilterKind::kindArchives},
        {"/h/Installer.pkg", nullptr, FilterKind::kindArchives},
        {"/h/disk.DMG", nullptr, FilterKind::kindArchives},
        {"/h/photo.jpg", nullptr, FilterKind::kindOthers},
        {"/h/song.mp3", nullptr, FilterKind::kindOthers},
        {"/h/clip.mov", nullptr, FilterKind::kindVideos},
        {"/h/noextension", nullptr, FilterKind::kindOthers},
        {"/h/data.weird", nullptr, FilterKind::kindOthers},
        // The recorded type decides over the extension when it is known...
        {"/h/clip.bin", "public.mpeg-4", FilterKind::kindVideos},
        // ... and an unknown one leaves it to the extension.
        {"/h/film.mkv", "com.example.unknown", FilterKind::kindVideos},
        {"/h/image.iso", "com.example.unknown", FilterKind::kindArchives},
    };
    for (const Case& c : cases) {
        const LargeOldFile f = LargeOldFile::make(
            record(c.path, 60 * MiB, std::nullopt, c.uti ? std::optional(QString::fromLatin1(c.uti)) : std::nullopt), 1);
        for (FilterKind k : {FilterKind::kindArchives, FilterKind::kindVideos, FilterKind::kindOthers})
            EXPECT_EQ(h.vm->matches(f, k), k == c.kind) << c.path << " " << title(k).toStdString();
    }
}

TEST_F(LargeOldVMTest, MinimumIsReadLiveByTheListButNotByTheTotals) {
    const QDateTime old = h.now.addDays(-400);
    h.load({record("/h/a.mov", 60 * MiB, old), record("/h/b.mov", 150 * MiB, old), record("/h/c.zip", 300 * MiB, old)});
    const auto totals = h.vm->kindTotals();
    EXPECT_EQ(h.visibleNames(), (QStringList{"c.zip", "b.mov", "a.mov"}));
    setMinimum(100 * MiB);
    EXPECT_EQ(h.visibleNames(), (QStringList{"c.zip", "b.mov"}));
    const auto raised = h.vm->kindTotals();
    for (FilterKind k : allFilterKinds)
        if (k != FilterKind::sizeSmall)
            EXPECT_EQ(raised[int(k)], totals[int(k)]) << title(k).toStdString();
    EXPECT_EQ(raised[int(FilterKind::sizeSmall)], 150 * MiB);
    setMinimum(LargeOldVM::defaultMinBytes);
    EXPECT_EQ(h.visibleNames(), (QStringList{"c.zip", "b.mov", "a.mov"}));
    // Lower than the scan's minimum brings nothing new.
    setMinimum(1);
    EXPECT_EQ(h.vm->visibleFiles().size(), 3u);
}

TEST_F(LargeOldVMTest, SearchFoldsAndABlankOrMarkOnlyQueryIsNoQuery) {
    h.load({record("/h/Café.mov", 60 * MiB), record("/h/CAFE/report.pdf", 70 * MiB), record("/h/other.zip", 80 * MiB)});
    h.vm->setQuery(QStringLiteral("  cafe \n"));
    EXPECT_EQ(h.visibleNames(), (QStringList{"report.pdf", "Café.mov"}));
    h.vm->setQuery(QStringLiteral("\u0301"));
    EXPECT_EQ(h.vm->visibleFiles().size(), 3u);
    h.vm->setQuery(QStringLiteral("nothing like it"));
    h.vm->syncFocus();
    EXPECT_TRUE(h.vm->visibleFiles().empty());
    EXPECT_EQ(h.vm->stage(), Stage::results);
    EXPECT_FALSE(h.vm->focusedURL());
}

TEST_F(LargeOldVMTest, SortsAreStableAndUndatedFilesGoLast) {
    const QDateTime d = h.now.addDays(-3);
    h.load({record("/h/b", 60 * MiB, d), record("/h/undated1", 70 * MiB), record("/h/A", 60 * MiB, d.addSecs(60)),
            record("/h/a", 60 * MiB, d.addSecs(-60)), record("/h/undated2", 60 * MiB)});
    struct Case {
        SortKey key;
        bool ascending;
        QStringList expected;
    };
    const Case cases[] = {
        // Equal sizes keep the scan's order in both directions.
        {SortKey::size, false, {"undated1", "b", "A", "a", "undated2"}},
        {SortKey::size, true, {"b", "A", "a", "undated2", "undated1"}},
        // "A" and "a" compare equal and keep their order in both directions.
        {SortKey::name, true, {"A", "a", "b", "undated1", "undated2"}},
        {SortKey::name, false, {"undated2", "undated1", "b", "A", "a"}},
        {SortKey::date, true, {"a", "b", "A", "undated1", "undated2"}},
        {SortKey::date, false, {"A", "b", "a", "undated1", "undated2"}},
    };
    for (const Case& c : cases) {
        h.vm->setSortKey(c.key);
        h.vm->setAscending(c.ascending);
        EXPECT_EQ(h.visibleNames(), c.expected) << int(c.key) << c.ascending;
    }
}

TEST_F(LargeOldVMTest, FilesOfEqualSizeShowByPathWhateverOrderTheScanGaveThem) {
    std::vector<LargeOldRecord> records{record("/h/b", 60 * MiB), record("/h/big", 90 * MiB), record("/h/c", 60 * MiB),
                                        record("/h/a", 60 * MiB)};
    for (const bool reversed : {false, true}) {
        if (reversed)
            std::reverse(records.begin(), records.end());
        h.vm->scan();
        h.source->calls.back().done(LargeOldScanSource::Outcome::finished, records);
        Harness::settle();
        h.vm->setAscending(false);
        EXPECT_EQ(h.visibleNames(), (QStringList{"big", "a", "b", "c"})) << reversed;
        h.vm->setAscending(true);
        EXPECT_EQ(h.visibleNames(), (QStringList{"a", "b", "c", "big"})) << reversed;
    }
}

// The visible list and the totals as the rules define them, worked out here
// from nothing but the files and the inputs.
TEST_F(LargeOldVMTest, CachedListAlwaysEqualsAFreshComputation) {
    QRandomGenerator rng(7);
    std::vector<LargeOldRecord> records;
    const char* names[] = {"Café", "cafe", "Straße", "report", "clip", "한국", "Zeta", "alpha"};
    const char* exts[] = {".mov", ".zip", ".pdf", ".jpg", "", ".mp3"};
    for (int i = 0; i < 300; ++i) {
        const QByteArray name = QByteArray(names[rng.bounded(8)]) + QByteArray::number(rng.bounded(5)) + exts[rng.bounded(6)];
        std::optional<QDateTime> m;
        if (rng.bounded(10) != 0)
            m = h.now.addSecs(-qint64(rng.bounded(400 * 24 * 60)) * 60 + 3 * 86400);
        records.push_back(record("/h/d" + QByteArray::number(rng.bounded(4)) + "/" + name,
                                 qint64(rng.bounded(1500)) * MiB + 50 * MiB, m));
    }
    h.load(records);

    QHash<quint64, std::pair<QString, QString>> folds;
    auto reference = [&] {
        const qint64 min = h.vm->appminBytes();
        const auto q = ui::foldedQuery(h.vm->query());
        std::vector<std::uint32_t> out;
        const auto& files = h.vm->files();
        for (std::uint32_t i = 0; i < files.size(); ++i) {
            const LargeOldFile& f = files[i];
            if (f.size < min || (h.vm->selectedKind() != FilterKind::all && !h.vm->matches(f, h.vm->selectedKind())))
                continue;
            if (q) {
                auto it = folds.find(f.id);
                if (it == folds.end())
                    it = folds.insert(f.id, {ui::foldForSearch(f.name), ui::foldForSearch(QFile::decodeName(f.path))});
                if (!it->first.contains(*q) && !it->second.contains(*q))
                    continue;
            }
            out.push_back(i);
        }
        const QCollator collator = sortNameCollator();
        const bool asc = h.vm->isAscending();
        std::stable_sort(out.begin(), out.end(), [&](auto a, auto b) {
            const LargeOldFile &x = files[a], &y = files[b];
            switch (h.vm->sortKey()) {
            case SortKey::name: {
                const int c = collator.compare(x.name, y.name);
                return asc ? c < 0 : c > 0;
            }
            case SortKey::size: return asc ? x.size < y.size : x.size > y.size;
            case SortKey::date:
                if (!x.mtimeMs)
                    return false;
                if (!y.mtimeMs)
                    return true;
                return asc ? *x.mtimeMs < *y.mtimeMs : *x.mtimeMs > *y.mtimeMs;
            }
            return false;
        });
        return out;
    };
    const QString queries[] = {QString(), QStringLiteral("cafe"), QStringLiteral("SS"), QStringLiteral(" d1/"),
                               QStringLiteral("한"), QStringLiteral("\u0308")};
    for (int step = 0; step < 400; ++step) {
        switch (rng.bounded(7)) {
        case 0: h.vm->setSelectedKind(allFilterKinds[rng.bounded(kFilterKindCount)]); break;
        case 1: h.vm->setQuery(queries[rng.bounded(6)]); break;
        case 2: h.vm->setSortKey(allSortKeys[rng.bounded(3)]); break;
        case 3: h.vm->setAscending(rng.bounded(2)); break;
        case 4: setMinimum(qint64(rng.bounded(300)) * MiB); break;
        case 5: h.now = h.now.addSecs(rng.bounded(6 * 3600)); break;  // across age boundaries
        case 6:
            if (!h.vm->files().empty())
                h.vm->ignore(h.vm->files()[rng.bounded(int(h.vm->files().size()))]);
            break;
        }
        // Twice: the second read is the one a cache would serve.
        const auto expected = reference();
        ASSERT_EQ(h.vm->visibleFiles(), expected) << step;
        ASSERT_EQ(h.vm->visibleFiles(), expected) << step;
        if (step % 25 != 0)
            continue;
        const auto totals = h.vm->kindTotals();
        for (FilterKind k : allFilterKinds) {
            qint64 sum = 0;
            for (const auto& f : h.vm->files())
                if (h.vm->matches(f, k))
                    sum += f.size;
            ASSERT_EQ(totals[int(k)], sum) << step << " " << title(k).toStdString();
        }
    }
}

TEST_F(LargeOldVMTest, ScanRunsAreAppliedOnlyWhileCurrent) {
    h.vm->setQuery(QStringLiteral("keep"));
    h.vm->setSelectedKind(FilterKind::kindVideos);
    h.vm->scan();
    ASSERT_EQ(h.source->calls.size(), 1u);
    EXPECT_EQ(h.vm->stage(), Stage::scanning);
    EXPECT_EQ(h.vm->fileToolStage(), FileToolStage::scanning);

    // Cancel, then scan again: the first run's progress and files never land.
    auto first = h.source->calls[0];
    h.vm->cancelScan();
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_EQ(h.source->cancels, 1);
    EXPECT_EQ(h.vm->query(), QStringLiteral("keep"));
    EXPECT_EQ(h.vm->selectedKind(), FilterKind::kindVideos);
    first.progress({5, 1, 100, "/old", 0.5});
    first.done(LargeOldScanSource::Outcome::finished, {record("/old/file.mov", 60 * MiB)});
    Harness::settle();
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_TRUE(h.vm->files().empty());
    EXPECT_EQ(h.vm->progress().scannedFiles, 0);

    h.vm->setQuery(QString());
    h.runAtOnce = false;
    h.vm->scan();
    auto second = h.source->calls[1];
    second.progress({3, 1, 10, "/home/sample/x", 0.25});
    EXPECT_EQ(h.vm->progress().currentPath, QByteArray("/home/sample/x"));
    second.done(LargeOldScanSource::Outcome::finished,
                {record("/h/small.mov", 60 * MiB), record("/h/big.mov", 900 * MiB), record("/h/tiny", 10)});
    // A third scan starts while the second's files are still being kept.
    h.vm->scan();
    h.runBackground();
    Harness::settle();
    EXPECT_EQ(h.vm->stage(), Stage::scanning);
    EXPECT_TRUE(h.vm->files().empty());

    auto third = h.source->calls[2];
    third.done(LargeOldScanSource::Outcome::finished,
               {record("/h/small.mov", 60 * MiB), record("/h/big.mov", 900 * MiB), record("/h/tiny", 10)});
    h.runBackground();
    Harness::settle();
    EXPECT_EQ(h.vm->stage(), Stage::results);
    EXPECT_EQ(h.vm->files().size(), 2u);
    EXPECT_EQ(h.vm->selectedKind(), FilterKind::all);
    EXPECT_EQ(h.vm->focusedURL(), QByteArray("/h/big.mov"));
    EXPECT_EQ(h.vm->fileIndex(), 0);
}

TEST_F(LargeOldVMTest, CancelledRefusedAndUnresolvableScans) {
    // Another tool cancelled every scan: landing with progress zero.
    h.vm->scan();
    h.source->calls[0].progress({9, 2, 100, "/p", 0.7});
    h.source->calls[0].done(LargeOldScanSource::Outcome::cancelled, {});
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_EQ(h.vm->progress().scannedFiles, 0);
    EXPECT_EQ(h.vm->progress().percentComplete, 0.0);

    h.vm->scan();
    h.source->calls[1].done(LargeOldScanSource::Outcome::refused, {});
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_TRUE(h.vm->files().empty());

    // No root, or one that resolves to nothing: nothing at all happens.
    h.vm->setRootChoice(std::nullopt);
    h.vm->scan();
    h.vm->setRootChoice(TWRootChoice::chooseFolderPlaceholder());
    h.vm->scan();
    EXPECT_EQ(h.source->calls.size(), 2u);
    EXPECT_EQ(h.vm->stage(), Stage::landing);

    // The Files hub's stop is the cancel.
    h.vm->setRootChoice(TWRootChoice::home());
    h.vm->scan();
    h.vm->stopForHiddenCard();
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_EQ(h.source->cancels, 1);
}

TEST_F(LargeOldVMTest, EmptyResultAndNothingKept) {
    h.vm->scan();
    h.source->calls[0].done(LargeOldScanSource::Outcome::finished, {record("/h/tiny", 100)});
    Harness::settle();
    EXPECT_EQ(h.vm->stage(), Stage::empty);
}

TEST_F(LargeOldVMTest, IgnoreListHidesAFolderButNotItsNamesakeSibling) {
    tree.sizedFile(QStringLiteral("Movies/a.mov"), 0);
    tree.sizedFile(QStringLiteral("Movies/sub/b.mov"), 0);
    tree.sizedFile(QStringLiteral("Movies2/c.mov"), 0);
    tree.symlink(QStringLiteral("link"), tree.path(QStringLiteral("Movies")));
    // The entry is stored through a link; it is resolved before use.
    ignorelists::addToIgnoreList(LargeOldVM::ignoreKey, tree.path(QStringLiteral("link")));
    const auto kept = LargeOldVM::keepFiles({record(p("Movies/a.mov"), 60 * MiB), record(p("Movies/sub/b.mov"), 60 * MiB),
                                             record(p("Movies2/c.mov"), 60 * MiB), record(p("link/a.mov"), 60 * MiB)},
                                            LargeOldVM::defaultMinBytes, LargeOldVM::resolvedIgnoreEntries(), 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, QStringLiteral("c.mov"));
}

TEST_F(LargeOldVMTest, IgnoreDropsTheFileEverywhereAndRecordsItsResolvedPath) {
    tree.sizedFile(QStringLiteral("real/a.mov"), 0);
    tree.sizedFile(QStringLiteral("real/b.mov"), 0);
    tree.symlink(QStringLiteral("alias"), tree.path(QStringLiteral("real")));
    h.load({record(p("alias/a.mov"), 90 * MiB), record(p("real/b.mov"), 80 * MiB)});
    const LargeOldFile a = h.vm->files()[0];
    h.vm->setSelected(a.id, true);
    h.vm->setSelected(h.vm->files()[1].id, true);
    h.vm->togglePreview(a);
    ASSERT_EQ(h.vm->previewURL(), a.path);

    h.vm->ignore(a);
    EXPECT_FALSE(h.vm->previewURL());
    EXPECT_EQ(h.vm->files().size(), 1u);
    EXPECT_EQ(h.vm->sel().size(), 1u);
    EXPECT_EQ(ignorelists::loadIgnoreList(LargeOldVM::ignoreKey), (QStringList{tree.path(QStringLiteral("real/a.mov"))}));
    EXPECT_EQ(h.vm->focusedURL(), p("real/b.mov"));
    // Ignoring the last file empties the page.
    h.vm->ignore(h.vm->files()[0]);
    EXPECT_EQ(h.vm->stage(), Stage::empty);
    EXPECT_EQ(ignorelists::loadIgnoreList(LargeOldVM::ignoreKey).size(), 2);
}

TEST_F(LargeOldVMTest, FinishDeletionDropsTheDoneFilesInOrderAndTellsTheScanner) {
    for (const char* n : {"d/a.mov", "d/b.zip", "d/c.pdf", "d/e.mov"})
        tree.sizedFile(QString::fromLatin1(n), 0);
    h.load({record(p("d/a.mov"), 400 * MiB), record(p("d/b.zip"), 300 * MiB), record(p("d/c.pdf"), 200 * MiB),
            record(p("d/e.mov"), 100 * MiB)});
    for (const auto& f : h.vm->files())
        h.vm->setSelected(f.id, true);
    h.vm->togglePreview(h.vm->files()[1]);
    h.vm->setFocus(p("d/c.pdf"), 2);

    // Nothing done: nothing happens, the scanner is not told.
    EXPECT_EQ(h.vm->finishDeletion({}), 0);
    EXPECT_TRUE(h.source->marked.isEmpty());
    EXPECT_EQ(h.vm->files().size(), 4u);

    // Since the scan "d" has become a link to a folder of other files:
    // resolved now, the done paths would name those. The paths stored when
    // the files were listed decide.
    QFile::remove(tree.path(QStringLiteral("d/a.mov")));
    QFile::remove(tree.path(QStringLiteral("d/b.zip")));
    ASSERT_TRUE(QDir(tree.root()).rename(QStringLiteral("d"), QStringLiteral("d-old")));
    tree.sizedFile(QStringLiteral("other/a.mov"), 0);
    tree.symlink(QStringLiteral("d"), tree.path(QStringLiteral("other")));
    const QList<QByteArray> done{p("d/b.zip"), p("d/a.mov")};
    EXPECT_EQ(h.vm->finishDeletion(done), 2);
    EXPECT_EQ(h.source->marked, done);
    EXPECT_EQ(h.visibleNames(), (QStringList{"c.pdf", "e.mov"}));
    EXPECT_EQ(h.vm->sel().size(), 2u);
    EXPECT_EQ(h.vm->selectedBytes(), 300 * MiB);
    EXPECT_FALSE(h.vm->previewURL());
    EXPECT_EQ(h.vm->focusedURL(), p("d/c.pdf"));
    EXPECT_EQ(h.vm->fileIndex(), 0);
    EXPECT_EQ(h.vm->stage(), Stage::results);

    h.vm->finishDeletion({p("d/c.pdf"), p("d/e.mov")});
    EXPECT_EQ(h.vm->stage(), Stage::empty);
    EXPECT_TRUE(h.vm->sel().isEmpty());
}

TEST_F(LargeOldVMTest, PreviewTogglesOnlyForPreviewableFilesAndReadsNothing) {
    tree.sizedFile(QStringLiteral("v.mov"), 0);
    tree.sizedFile(QStringLiteral("blob.bin"), 0);
    h.load({record(p("v.mov"), 60 * MiB), record(p("blob.bin"), 60 * MiB), record(p("gone.mov"), 60 * MiB)});
    const auto& files = h.vm->files();
    h.vm->togglePreview(files[0]);
    EXPECT_EQ(h.vm->previewURL(), p("v.mov"));
    h.vm->togglePreview(files[0]);
    EXPECT_FALSE(h.vm->previewURL());
    h.vm->togglePreview(files[0]);
    h.vm->togglePreview(files[1]);  // not previewable: closes
    EXPECT_FALSE(h.vm->previewURL());
    // Gone since the scan: the preview still opens on the scan's facts (the
    // preview itself says the file is gone), with nothing read here.
    h.vm->togglePreview(files[2]);
    EXPECT_EQ(h.vm->previewURL(), p("gone.mov"));
}

TEST_F(LargeOldVMTest, StartOverResetsEverythingButTheRoot) {
    h.load({record("/h/a.mov", 60 * MiB, h.now)});
    h.vm->setRootChoice(TWRootChoice::folder(QStringLiteral("/data")));
    h.vm->setQuery(QStringLiteral("a"));
    h.vm->setSelectedKind(FilterKind::dateWeek);
    h.vm->setSortKey(SortKey::date);
    h.vm->setAscending(true);
    h.vm->setSelected(h.vm->files()[0].id, true);
    h.vm->startOver();
    EXPECT_EQ(h.vm->stage(), Stage::landing);
    EXPECT_TRUE(h.vm->files().empty());
    EXPECT_TRUE(h.vm->sel().isEmpty());
    EXPECT_TRUE(h.vm->query().isEmpty());
    EXPECT_EQ(h.vm->selectedKind(), FilterKind::all);
    EXPECT_EQ(h.vm->sortKey(), SortKey::size);
    EXPECT_FALSE(h.vm->isAscending());
    EXPECT_FALSE(h.vm->focusedURL());
    EXPECT_EQ(h.vm->rootChoice(), TWRootChoice::folder(QStringLiteral("/data")));
}

// The model over the real scan service and folder access on a fixture home:
// large files (mostly holes, so they cost no disk) are found, small, hidden
// and special ones are not.
// The real scan service over a root folder.
static LargeOldServices realScan(TWScanService& service, const QString& root) {
    LargeOldServices s;
    s.resolveRoot = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    s.source = std::make_shared<ScanServiceLargeOldSource>(service);
    s.now = [] { return QDateTime::currentDateTime(); };
    s.runInBackground = [](std::function<void()> t) { platform::workPool()->start(std::move(t)); };
    return s;
}

TEST_F(LargeOldVMTest, RealScanServiceFindsTheLargeFiles) {
    auto big = [&](const char* rel, qint64 size) {
        const QString path = tree.file(QStringLiteral("home/") + QString::fromUtf8(rel), QByteArray(4096, 'x'));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(size));
    };
    big("Movies/Holiday Été.mov", 60 * MiB);
    big("Documents/report.pdf", 70 * MiB);
    big(".hidden/secret.mov", 90 * MiB);
    tree.file(QStringLiteral("home/Downloads/tiny.zip"), "small");
    tree.fifo(QStringLiteral("home/Movies/pipe.mov"));

    TWScanService service;
    LargeOldVM vm(realScan(service, tree.path(QStringLiteral("home"))));
    vm.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results; }));
    QStringList names;
    for (auto i : vm.visibleFiles())
        names << vm.files()[i].name;
    EXPECT_EQ(names, (QStringList{"report.pdf", "Holiday Été.mov"}));
    EXPECT_TRUE(vm.matches(vm.files()[vm.visibleFiles()[1]], FilterKind::kindVideos));
    EXPECT_TRUE(vm.matches(vm.files()[vm.visibleFiles()[0]], FilterKind::dateWeek));
}

TEST_F(LargeOldVMTest, HardLinksToOneFileAreListedEachButCountedOnceInTotals) {
    const QString movie = tree.file(QStringLiteral("home/Movies/Holiday.mov"), QByteArray(4096, 'x'));
    {
        QFile f(movie);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(60 * MiB));
    }
    tree.folder(QStringLiteral("home/Archive"));
    ASSERT_EQ(::link(QFile::encodeName(movie).constData(),
                     QFile::encodeName(tree.path(QStringLiteral("home/Archive/Holiday copy.mov"))).constData()),
              0);
    const QString report = tree.file(QStringLiteral("home/Documents/report.pdf"), QByteArray(4096, 'x'));
    {
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(70 * MiB));
    }

    TWScanService service;
    LargeOldVM vm(realScan(service, tree.path(QStringLiteral("home"))));
    vm.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results; }));
    ASSERT_EQ(vm.visibleFiles().size(), 3u);  // both names are shown
    EXPECT_EQ(vm.bytesForKind(FilterKind::all), 130 * MiB);
    EXPECT_EQ(vm.bytesForKind(FilterKind::kindVideos), 60 * MiB);
    EXPECT_EQ(vm.bytesForKind(FilterKind::sizeSmall), 130 * MiB);
    EXPECT_EQ(vm.bytesForKind(FilterKind::dateWeek), 130 * MiB);
    for (const LargeOldFile& f : vm.files())
        if (f.name.startsWith(QLatin1String("Holiday")))
            vm.setSelected(f.id, true);
    EXPECT_EQ(vm.selectedBytes(), 60 * MiB);

    // What the scan saw of a file lets it be removed while it is unchanged.
    {
        HistoryEnvironment history;
        const auto unchanged = std::find_if(vm.files().begin(), vm.files().end(),
                                            [](const LargeOldFile& f) { return f.name == QLatin1String("report.pdf"); });
        ASSERT_NE(unchanged, vm.files().end());
        auto sheet = DeletionSheetViewModel::create(BarModule::largeOldFiles, LargeOldView::deletionItems({*unchanged}),
                                                    true);
        sheet->startDeletion();
        ASSERT_TRUE(pumpUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
        EXPECT_EQ(sheet->items().value(0).state, DeletionSheetViewModel::ItemState::done)
            << sheet->items().value(0).failureReason.toStdString();
        EXPECT_FALSE(QFile::exists(report));
        vm.finishDeletion({QFile::encodeName(report)});
    }

    // Once one name is gone the other counts alone.
    const QByteArray copy = QFile::encodeName(tree.path(QStringLiteral("home/Archive/Holiday copy.mov")));
    ASSERT_EQ(::unlink(copy.constData()), 0);
    vm.finishDeletion({copy});
    ASSERT_EQ(vm.files().size(), 1u);
    EXPECT_EQ(vm.bytesForKind(FilterKind::all), 60 * MiB);
    EXPECT_EQ(vm.selectedBytes(), 60 * MiB);
}

TEST(LargeOldScanSource, RecordsAreTheFilesAtOrAboveTheMinimumInResultOrder) {
    auto node = [](const QByteArray& path, qint64 size, bool dir = false) {
        TWScanService::Node n;
        n.id = QUuid::createUuid();
        n.path = path;
        n.size = size;
        n.isDir = dir;
        return n;
    };
    TWScanService::Node typed = node("/h/clip", 90 * MiB);
    typed.uti = QStringLiteral("public.mpeg-4");
    typed.mtime = QDateTime::fromMSecsSinceEpoch(1700000000000);
    TWScanService::Result result;
    result.nodes = TWScanService::NodeList({node("/h/folder", 500 * MiB, true), node("/h/small", 50 * MiB - 1), typed,
                                            node("/h/exact", 50 * MiB)});
    const auto records = ScanServiceLargeOldSource::recordsOf(result, 50 * MiB);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, QByteArray("/h/clip"));
    EXPECT_EQ(records[0].uti, QStringLiteral("public.mpeg-4"));
    EXPECT_EQ(records[0].mtimeMs, 1700000000000);
    EXPECT_EQ(records[1].path, QByteArray("/h/exact"));
    EXPECT_FALSE(records[1].mtimeMs);
}

TEST(LargeOldLocalDays, ZoneOffsetsReadOnceAgreeWithTheFullConversion) {
    // Zones with summer time, half-hour and odd offsets, a southern-hemisphere
    // zone, a POSIX rule and none; instants at each change of offset and
    // around it, and some outside the bounds given.
    for (const char* tz : {"Europe/Berlin", "America/Sao_Paulo", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "America/St_Johns", "EST5EDT", "UTC"}) {
        ScopedTimeZone zone(tz);
        const qint64 from = QDateTime(QDate(1965, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        const qint64 to = QDateTime(QDate(2045, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        const LocalDays days(from, to);
        std::vector<qint64> instants{from, to, from - 1, to + 1, 0, -1, -86400001};
        const QTimeZone system = QTimeZone::systemTimeZone();
        for (const QTimeZone::OffsetData& t : system.transitions(QDateTime::fromMSecsSinceEpoch(from, QTimeZone::utc()),
                                                                 QDateTime::fromMSecsSinceEpoch(to, QTimeZone::utc()))) {
            const qint64 at = t.atUtc.toMSecsSinceEpoch();
            for (qint64 d : {-3600001LL, -1LL, 0LL, 1LL, 3599999LL})
                instants.push_back(at + d);
        }
        QRandomGenerator rng(7);
        for (int i = 0; i < 2000; ++i)
            instants.push_back(from + qint64(rng.bounded(1.0) * double(to - from)));
        for (qint64 ms : instants)
            ASSERT_EQ(days.at(ms), LocalDays::converted(ms)) << tz << " at " << ms;
    }
}

TEST(LargeOldKeep, SlicesOnThreadsGiveTheFilesOfOnePass) {
    // More records than one slice, with names that are not ASCII, undated
    // files, files below the minimum and folders in between.
    const char* stems[] = {"Café", "서울", "report", "Straße", "e\u0301t\u00e9", "ZZ", "clip"};
    const char* exts[] = {".mov", ".zip", ".pdf", "", ".MKV", ".dmg", ".bin"};
    std::vector<LargeOldRecord> records;
    const QDateTime base(QDate(2024, 3, 30), QTime(23, 0));
    for (int i = 0; i < 9000; ++i) {
        LargeOldRecord r;
        r.path = "/nowhere/F" + QByteArray::number(i % 37) + "/" + stems[i % 7] + " " + QByteArray::number(i) + exts[i % 7];
        r.size = (i % 11 == 0 ? 10 : 60) * MiB;
        r.isDir = i % 13 == 0;
        if (i % 5 != 0)
            r.mtimeMs = base.addSecs(qint64(i) * 3571).toMSecsSinceEpoch();
        r.isLink = i % 2 == 0 ? std::optional<bool>(false) : std::nullopt;
        if (i % 9 == 0)
            r.uti = i % 2 ? QStringLiteral("public.movie") : QStringLiteral("com.example.unknown");
        records.push_back(std::move(r));
    }
    const auto kept = LargeOldVM::keepFiles(records, LargeOldVM::defaultMinBytes, {}, 100);

    std::vector<LargeOldFile> expected;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!records[i].isDir && records[i].size >= LargeOldVM::defaultMinBytes)
            expected.push_back(LargeOldFile::make(records[i], 100 + i + 1));
    ASSERT_EQ(kept.size(), expected.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const LargeOldFile& a = kept[i];
        const LargeOldFile& b = expected[i];
        ASSERT_EQ(a.id, b.id) << i;
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.resolved, b.resolved);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.folder(), b.folder());
        EXPECT_EQ(a.typeClass, b.typeClass) << a.path.constData();
        EXPECT_EQ(a.otherByExtension, b.otherByExtension);
        EXPECT_EQ(a.previewable, b.previewable);
        EXPECT_EQ(a.foldedPath(), b.foldedPath());
        EXPECT_EQ(a.localDay, b.localDay);
        EXPECT_EQ(a.localMsOfDay, b.localMsOfDay);
    }
}

// A long list's names are ranked in buckets of key ranges, each sorted on a
// thread of its own: the ranks are those of one sort of the whole list (ties
// that could straddle a bucket's edge, case, marks, Hangul, a newline and
// bytes that are not text).
TEST(LargeOldKeep, RanksOfALongListSortedInPartsEqualOneSort) {
    const char* stems[] = {"Café", "cafe\u0301", "CAFÉ", "서울", "report", "Report", "new\nline", "bad\xff", "z", "a"};
    const QCollator collator = sortNameCollator();
    std::vector<LargeOldFile> files;
    for (int i = 0; i < 20000; ++i)
        files.push_back(LargeOldFile::make(
            record("/nowhere/" + QByteArray(stems[i % 10]) + " " + QByteArray::number(i % 1500) + ".mov", 60 * MiB),
            quint64(i + 1)));
    std::vector<QCollatorSortKey> keys;
    for (const LargeOldFile& f : files)
        keys.push_back(nameSortKey(f.name, collator));
    std::vector<std::uint32_t> order(files.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) {
        return keys[a].compare(keys[b]) < 0;
    });
    std::vector<quint32> expected(files.size());
    for (std::size_t k = 1; k < order.size(); ++k)
        expected[order[k]] =
            expected[order[k - 1]] + (keys[order[k - 1]].compare(keys[order[k]]) != 0 ? 1 : 0);
    const std::vector<quint32> ranks = rankNames(files);
    ASSERT_EQ(ranks.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(ranks[i], expected[i]) << i;
}

// A long list's identities are matched in buckets on several threads: the
// marks must be those of one count over the whole list (pairs far apart, a
// group across every stretch, one inode on two devices, files with no
// identity, and marks left from an earlier list).
TEST(LargeOldKeep, SharedDataOfALongListIsMarkedAsByOneCount) {
    std::vector<LargeOldFile> files(20000);
    for (std::size_t i = 0; i < files.size(); ++i) {
        LargeOldFile& f = files[i];
        f.sharesData = i % 7 == 0;
        if (i % 10 == 9)
            continue;
        if (i % 1000 == 3)
            f.identity = {1, 777777};
        else if ((i >= 5000 && i < 5010) || (i >= 15000 && i < 15010))
            f.identity = {2, i % 10000};
        else if (i >= 8000 && i < 8005)
            f.identity = {1, 900000 + i - 8000};
        else if (i >= 9000 && i < 9005)
            f.identity = {2, 900000 + i - 9000};
        else if (i % 4096 == 4095)
            f.identity = {3, 0};
        else
            f.identity = {1, i};
    }
    std::map<std::pair<quint64, quint64>, int> count;
    for (const LargeOldFile& f : files)
        if (f.identity)
            ++count[*f.identity];
    markSharedData(files);
    int shared = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(files[i].sharesData, files[i].identity && count[*files[i].identity] > 1) << i;
        shared += files[i].sharesData ? 1 : 0;
    }
    EXPECT_EQ(shared, 20 + 16 + 4);  // the fixture reached its cases
}

// Files of one folder share its text and its fold: the path's fold must be
// the one the whole path gives, whatever stands at either side of the "/".
TEST(LargeOldKeep, FoldsMadeFromTheFoldersFoldEqualTheWholePathsFold) {
    const QByteArray folders[] = {"/n\xc3\xa4he/\xec\x84\x9c\xec\x9a\xb8", "/bad\xe4\xb8", "/bad\xff", "/pre\xd8\x80",
                                  "/line\nbreak", "/Stra\xc3\x9f" "e", "/", ""};
    const QByteArray names[] = {"\xcc\x81" "accent.mov", "Caf\xc3\xa9.zip", "\xea\xb0\x80.pdf", "plain.bin",
                                "\xc3\x9f.mkv", "\xff.dmg"};
    std::vector<LargeOldRecord> records;
    for (const QByteArray& folder : folders)
        for (const QByteArray& name : names) {
            LargeOldRecord r;
            r.path = folder + "/" + name;
            r.size = 60 * MiB;
            r.isLink = false;
            records.push_back(std::move(r));
        }
    const auto kept = LargeOldVM::keepFiles(records, LargeOldVM::defaultMinBytes, {}, 0);
    ASSERT_EQ(kept.size(), records.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const QString whole = ui::foldForSearch(QFile::decodeName(records[i].path));
        EXPECT_EQ(kept[i].foldedPath(), whole) << i;
        // The search reads the folder's and the name's folds apart: every
        // piece of the path up to six long around its last "/", and the
        // same with a letter changed, is found as in the whole fold.
        const qsizetype cut = whole.lastIndexOf(QLatin1Char('/'));
        for (qsizetype from = std::max<qsizetype>(0, cut - 6); from <= cut; ++from)
            for (qsizetype length = 1; length <= 6 && from + length <= whole.size(); ++length) {
                const QString piece = whole.mid(from, length);
                QString changed = piece;
                changed[0] = changed[0] == QLatin1Char('q') ? QLatin1Char('x') : QLatin1Char('q');
                for (const QString& query : {piece, changed})
                    EXPECT_EQ(kept[i].foldedPathHolds(QStringMatcher(query)), whole.contains(query))
                        << i << " " << query.toStdString();
            }
        // ("//name": a file of the folder "/", whose fold is kept apart from
        // that of a file at the root.)
        if (!records[i].path.startsWith("//"))
            EXPECT_EQ(kept[i].folder() + (kept[i].folder() == QLatin1String("/") ? QString() : QStringLiteral("/")) +
                          kept[i].name,
                      QFile::decodeName(records[i].path))
                << i;
    }
}

// Keeping shares each folder's text, fold and real path among its files,
// whatever order they come in: every file must equal one made alone, its
// path resolved whole, on a real tree with a folder reached through a link,
// a link itself, names that are not text, a newline, Hangul, a deep branch
// and files and folders that are gone.
TEST(LargeOldKeep, FilesKeptWithSharedFolderFactsEqualFilesMadeAlone) {
    FixtureTree tree;
    const QByteArray root = QFile::encodeName(tree.path(QStringLiteral("t")));
    // Made by bytes: names that are not text do not survive a QString.
    auto makeFolders = [](const QByteArray& path) {
        for (qsizetype at = path.indexOf('/', 1); at != -1; at = path.indexOf('/', at + 1))
            ::mkdir(path.left(at).constData(), 0755);
        return ::mkdir(path.constData(), 0755) == 0;
    };
    QByteArray deep = root + "/deep";
    for (int i = 0; i < 60; ++i)
        deep += "/\xea\xb0\x80" + QByteArray::number(i);
    const QByteArray folders[] = {root + "/\xec\x84\x9c\xec\x9a\xb8", root + "/real", root + "/bad\xff",
                                  root + "/line\nbreak", deep};
    for (const QByteArray& folder : folders)
        ASSERT_TRUE(makeFolders(folder)) << folder.constData();
    const QByteArray names[] = {"f1.mov", "Caf\xc3\xa9.zip", "a\nb.pdf", "\xff\xfe", "\xea\xb0\x80.MKV", ".hidden"};
    for (const QByteArray& folder : folders)
        for (const QByteArray& name : names)
            ::close(::open((folder + "/" + name).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_EQ(::symlink((root + "/real").constData(), (root + "/via").constData()), 0);
    ASSERT_EQ(::symlink((root + "/real/f1.mov").constData(), (root + "/real/link.mov").constData()), 0);
    std::vector<QByteArray> places(std::begin(folders), std::end(folders));
    places.push_back(root + "/via");          // a link to a folder: its files resolve into the target
    places.push_back(root + "/gone");         // a folder that is not there
    places.push_back(root + "/real/f1.mov");  // a file used as a folder
    // Folders interleaved, as a slice of a scan by size would give them,
    // over more than one slice, with and without the listing's link flag.
    std::vector<LargeOldRecord> records;
    for (int round = 0; round < 700; ++round)
        for (std::size_t f = 0; f < places.size(); ++f) {
            LargeOldRecord r;
            r.path = places[f] + "/" + (round < 6 ? names[round] : "more " + QByteArray::number(round) + ".bin");
            r.size = 60 * MiB;
            r.isLink = round % 3 == 2 ? std::nullopt : std::optional<bool>(false);
            records.push_back(std::move(r));
        }
    records.push_back(record(root + "/real/link.mov", 60 * MiB));
    records.back().isLink = true;
    records.push_back(record(root + "/via/link.mov", 60 * MiB));
    records.back().isLink = true;
    const auto kept = LargeOldVM::keepFiles(records, LargeOldVM::defaultMinBytes, {}, 0);

    std::vector<LargeOldFile> alone;
    for (std::size_t i = 0; i < records.size(); ++i)
        alone.push_back(LargeOldFile::make(records[i], i + 1));
    ASSERT_EQ(kept.size(), alone.size());
    int throughLink = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const LargeOldFile& a = kept[i];
        const LargeOldFile& b = alone[i];
        ASSERT_EQ(a.path, b.path) << i;
        EXPECT_EQ(a.resolved, b.resolved) << a.path.constData();
        EXPECT_EQ(a.name, b.name) << i;
        EXPECT_EQ(a.folder(), b.folder()) << i;
        EXPECT_EQ(a.foldedPath(), b.foldedPath()) << i;
        EXPECT_EQ(a.typeClass, b.typeClass) << i;
        EXPECT_EQ(a.otherByExtension, b.otherByExtension) << i;
        EXPECT_EQ(a.previewable, b.previewable) << i;
        throughLink += a.path.startsWith(root + "/via/") && a.resolved.startsWith(root + "/real/") ? 1 : 0;
    }
    // The fixture did reach the cases it is for.
    EXPECT_GT(throughLink, 600);
    EXPECT_EQ(kept.back().resolved, root + "/real/f1.mov");
}

TEST_F(LargeOldVMTest, FilteredListsPickedFromTheSortedWholeEqualFilteringThenSorting) {
    // Ties in every key (equal names apart from case, equal sizes, equal
    // dates, undated files), odd names, and a deletion in between that
    // changes the list the sorted orders were made from.
    const QDateTime base = h.now;
    std::vector<LargeOldRecord> records;
    const char* names[] = {"a.mov", "A.MOV", "서울.zip", "line\nbreak.pdf", "Café.mkv", "cafe\u0301.mkv", "z.bin"};
    for (int i = 0; i < 120; ++i) {
        QByteArray path = "/fixture/d" + QByteArray::number(i % 5) + "/" + names[i % 7];
        if (i % 3 == 0)
            path += QByteArray("\xff") + QByteArray::number(i);
        const std::optional<QDateTime> mtime =
            i % 6 == 0 ? std::nullopt : std::optional(base.addDays(-(i % 9) * 40).addSecs(-(i % 4)));
        records.push_back(record(path, (50 + (i % 4) * 700) * MiB, mtime));
    }
    h.load(records);
    auto reference = [&] {
        const auto& files = h.vm->files();
        std::vector<std::uint32_t> kept;
        for (std::uint32_t i = 0; i < files.size(); ++i)
            if (h.vm->matches(files[i], h.vm->selectedKind()) &&
                (!ui::foldedQuery(h.vm->query()) || files[i].foldedPath().contains(*ui::foldedQuery(h.vm->query()))))
                kept.push_back(i);
        const bool asc = h.vm->isAscending();
        const QCollator collator = sortNameCollator();
        std::stable_sort(kept.begin(), kept.end(), [&](std::uint32_t x, std::uint32_t y) {
            const LargeOldFile& a = files[x];
            const LargeOldFile& b = files[y];
            switch (h.vm->sortKey()) {
            case SortKey::name: {
                const int c = nameSortKey(a.name, collator).compare(nameSortKey(b.name, collator));
                return asc ? c < 0 : c > 0;
            }
            case SortKey::size: return asc ? a.size < b.size : a.size > b.size;
            case SortKey::date:
                if (!a.mtimeMs || !b.mtimeMs)
                    return a.mtimeMs.has_value() && !b.mtimeMs.has_value();
                return asc ? *a.mtimeMs < *b.mtimeMs : *a.mtimeMs > *b.mtimeMs;
            }
            return false;
        });
        return kept;
    };
    for (int round = 0; round < 2; ++round) {
        for (SortKey key : allSortKeys)
            for (bool ascending : {false, true})
                for (FilterKind kind : allFilterKinds)
                    for (const QString& query : {QString(), QStringLiteral("cafe")}) {
                        h.vm->setSortKey(key);
                        h.vm->setAscending(ascending);
                        h.vm->setSelectedKind(kind);
                        h.vm->setQuery(query);
                        ASSERT_EQ(h.vm->visibleFiles(), reference())
                            << rawValue(key).toStdString() << ascending << int(kind) << round;
                    }
        // A deletion of every third file: the orders are made again.
        QList<QByteArray> gone;
        for (std::size_t i = 0; i < h.vm->files().size(); i += 3)
            gone << h.vm->files()[i].path;
        h.vm->finishDeletion(gone);
    }
}

// A long list is worked out on a worker and swapped in: it shows what the
// direct route shows, through every filter, sort and search, with the same
// focus, totals and selected bytes, and after a removal under a link's
// spelling and an ignore. Odd names (Hangul, a newline, bytes that are not
// text, composed and decomposed accents), a folder reached through a link,
// a deep branch, hard links and undated files.
TEST_F(LargeOldVMTest, ALongListWorkedOutOnAWorkerEqualsTheDirectList) {
    tree.folder(QStringLiteral("home/real/서울"));
    tree.symlink(QStringLiteral("home/link"), tree.path(QStringLiteral("home/real")));
    QString deep = QStringLiteral("home/deep");
    for (int i = 0; i < 40; ++i)
        deep += QStringLiteral("/d");
    tree.folder(deep);
    const QByteArray folders[] = {p("home/real"), p("home/real/서울"), p("home/link"), p("home/link/서울"),
                                  QFile::encodeName(tree.path(deep)), p("home") + "/\xff\xfe"};
    const QByteArray names[] = {"한글.mov", "new\nline.pdf", "bad\xff.zip", "Café.mkv", "cafe\u0301.mkv",
                                "report.MOV", "z"};
    std::vector<LargeOldRecord> records;
    for (int i = 0; i < 180; ++i) {
        const std::optional<QDateTime> mtime =
            i % 7 == 0 ? std::nullopt : std::optional(h.now.addDays(-(i * 13) % 900).addSecs(-(i * 577) % 86400));
        LargeOldRecord r = record(folders[i % 6] + "/" + QByteArray::number(i % 11) + names[i % 7],
                                  (50 + (i * 37) % 1400) * MiB, mtime);
        if (i % 20 == 3)  // pairs of hard links
            r.identity = std::pair<quint64, quint64>(1, quint64(i / 40));
        records.push_back(std::move(r));
    }
    Harness worker;
    worker.vm->setWorkerListThresholdForTesting(0);
    h.load(records);
    worker.load(records);

    auto paths = [](const LargeOldVM& vm) {
        const auto list = vm.visibleList();
        QList<QByteArray> out;
        for (std::uint32_t i : list->rows)
            out << (*list->files)[i].path;
        return out;
    };
    auto same = [&](const std::string& step) {
        ASSERT_TRUE(pumpUntil([&] { return worker.vm->isListSettled(); })) << step;
        Harness::settle();
        ASSERT_EQ(paths(*worker.vm), paths(*h.vm)) << step;
        EXPECT_EQ(worker.vm->focusedURL(), h.vm->focusedURL()) << step;
        EXPECT_EQ(worker.vm->fileIndex(), h.vm->fileIndex()) << step;
        EXPECT_EQ(worker.vm->visibleList()->totals, h.vm->kindTotals()) << step;
        EXPECT_EQ(worker.vm->selectedBytes(), h.vm->selectedBytes()) << step;
        const auto list = worker.vm->visibleList();
        for (std::size_t row = 0; row < list->rows.size(); ++row)
            ASSERT_EQ(list->rowOfId.value((*list->files)[list->rows[row]].id, -1), int(row)) << step;
    };
    same("loaded");
    for (std::size_t i = 0; i < h.vm->files().size(); i += 3) {
        h.vm->setSelected(h.vm->files()[i].id, true);
        worker.vm->setSelected(worker.vm->files()[i].id, true);
    }
    for (SortKey key : allSortKeys)
        for (bool ascending : {false, true})
            for (FilterKind kind : {FilterKind::all, FilterKind::kindVideos, FilterKind::kindOthers,
                                    FilterKind::sizeMedium, FilterKind::dateMonth, FilterKind::dateOlder})
                for (const QString& query : {QString(), QStringLiteral("cafe"), QStringLiteral("서울/"),
                                             QStringLiteral("\n")}) {
                    for (LargeOldVM* vm : {h.vm.get(), worker.vm.get()}) {
                        vm->setSortKey(key);
                        vm->setAscending(ascending);
                        vm->setSelectedKind(kind);
                        vm->setQuery(query);
                        vm->syncFocus();
                    }
                    same(rawValue(key).toStdString() + (ascending ? " asc " : " desc ") + std::to_string(int(kind)) +
                         " " + query.toStdString());
                }
    // Quick changes in a row: the latest wins (lists never shown move no focus).
    for (LargeOldVM* vm : {h.vm.get(), worker.vm.get()}) {
        vm->setQuery(QStringLiteral("한글"));
        vm->setSelectedKind(FilterKind::all);
        vm->setSortKey(SortKey::name);
        vm->setQuery(QString());
        vm->syncFocus();
    }
    worker.vm->syncFocus();  // asked again while its list is on its way
    same("quick changes");
    // Removed under the link's spelling and the real one; one ignored; the
    // rows shown meanwhile stay those of the files they were made from.
    QList<QByteArray> gone;
    for (const LargeOldFile& f : h.vm->files())
        if (f.id % 4 == 0)
            gone << (f.path.startsWith(p("home/real")) ? p("home/link") + f.path.mid(p("home/real").size()) : f.path);
    h.vm->finishDeletion(gone);
    worker.vm->finishDeletion(gone);
    EXPECT_FALSE(worker.vm->isListSettled());
    EXPECT_GT(worker.vm->files().size(), h.vm->files().size());  // pruned on a worker
    same("pruned");
    EXPECT_LT(h.vm->files().size(), records.size());
    h.vm->ignore(h.vm->files()[h.vm->visibleFiles()[1]]);
    worker.vm->ignore(worker.vm->files()[worker.vm->visibleFiles()[1]]);
    same("ignored");
}

// A deletion from a long list tells the scanner from a worker: once it is
// through, the scan service answers as it does when told at once, and only
// the chosen files left the tree.
TEST_F(LargeOldVMTest, ALongListsDeletionLeavesTheScanServiceAsToldAtOnce) {
    setMinimum(1);
    const QString home = tree.path(QStringLiteral("home"));
    const QByteArray homePath = QFile::encodeName(home);
    const char* const folders[] = {"서울", "line\nbreak", "plain"};
    for (const char* f : folders)
        ASSERT_TRUE(QDir().mkpath(home + QLatin1Char('/') + QString::fromUtf8(f)));
    ASSERT_EQ(::mkdir((homePath + "/caf\xe9").constData(), 0755), 0);
    std::vector<QByteArray> all;
    for (int i = 0; i < 5000; ++i) {
        const QByteArray folder = i % 4 == 3 ? QByteArray("caf\xe9") : QByteArray(folders[i % 3]);
        const QByteArray path = homePath + '/' + folder + "/파일 " + QByteArray::number(i) + (i % 2 ? ".mov" : "\xff.zip");
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Written, not truncated: the scan counts the blocks a file holds.
        const QByteArray bytes(10 + i % 100, 'x');
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
        all.push_back(path);
    }
    const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::largeOldFinder, homePath);

    TWScanService atOnceService;
    TWScanService workerService;
    LargeOldVM atOnce(realScan(atOnceService, home));
    LargeOldVM worker(realScan(workerService, home));
    atOnce.setWorkerListThresholdForTesting(std::numeric_limits<std::size_t>::max());
    for (LargeOldVM* vm : {&atOnce, &worker}) {
        vm->scan();
        ASSERT_TRUE(pumpUntil([&] { return vm->stage() == Stage::results; }));
        ASSERT_EQ(vm->files().size(), all.size());
    }

    QList<QByteArray> chosen;
    std::set<QByteArray> kept;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i % 2 == 0) {
            ASSERT_EQ(::unlink(all[i].constData()), 0);
            chosen << all[i];
        } else {
            kept.insert(all[i]);
        }
    }
    atOnce.finishDeletion(chosen);
    worker.finishDeletion(chosen);
    worker.waitForListWork();
    ASSERT_TRUE(pumpUntil([&] { return worker.isListSettled() && worker.files().size() == kept.size(); }));
    EXPECT_EQ(atOnce.files().size(), kept.size());

    auto filesOf = [&](const TWScanService& service) {
        std::set<QByteArray> out;
        const std::optional<TWScanService::Result> r = service.cachedResult(homePath, options);
        EXPECT_TRUE(r);
        if (r)
            for (std::size_t i = 0; i < r->nodes.size(); ++i)
                if (!r->nodes.ref(i).isDir())
                    out.insert(r->nodes.ref(i).node().path);
        return out;
    };
    const std::set<QByteArray> told = filesOf(workerService);
    EXPECT_EQ(told, filesOf(atOnceService));
    EXPECT_EQ(told, kept);
    EXPECT_EQ(workerService.deletionEpoch(), atOnceService.deletionEpoch());

    // Nothing but the chosen files left the tree.
    std::set<QByteArray> onDisk;
    for (const QByteArray& path : all)
        if (::access(path.constData(), F_OK) == 0)
            onDisk.insert(path);
    EXPECT_EQ(onDisk, kept);
    // The temporary folder's removal reads names as text: this one goes by hand.
    for (const QByteArray& path : kept)
        if (path.contains("/caf\xe9/"))
            ::unlink(path.constData());
    ::rmdir((homePath + "/caf\xe9").constData());
}
