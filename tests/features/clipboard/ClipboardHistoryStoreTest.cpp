/*
 * Checks the clipboard history list against records saved on disk: paging, search, selection,
 * favourites, clearing and writing a record back to the clipboard. Records are saved before the
 * ClipboardHistoryStore is built, because it loads its first page then. With inlineRunner() the
 * disk work is done inside the call and can be checked on the next line. The tests that hold the
 * history's lock use poolRunner() instead and wait for the workers' results.
 */
#include "features/clipboard/ClipboardHistoryStore.h"
#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/Pasteboard.h"
#include "tests/modules/clipboard/ClipboardTestSupport.h"

#include "platform/WorkPool.h"

#include <QFile>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace clipboard;

namespace {

class HistoryStore : public cliptest::ClipboardFixture {
protected:
    // n records, newest first: "r0" is the newest.
    std::vector<ClipboardRecordFile> fill(int n) {
        ClipboardDiskStore disk;
        std::vector<ClipboardRecordFile> out;
        for (int i = 0; i < n; ++i) {
            // The age grows with the index, so the record saved first is the newest. The list must
            // therefore sort by date and not by order of saving.
            out.push_back(textRecord(QStringLiteral("r%1").arg(i), 10 + i));
            disk.save(out.back());
        }
        return out;
    }
    static QStringList previews(const std::vector<ClipboardRecordMeta>& metas) {
        QStringList out;
        for (const auto& m : metas)
            out.append(m.plainTextPreview.value_or(QStringLiteral("?")));
        return out;
    }
    MemoryPasteboard pb;
};

}  // namespace

TEST_F(HistoryStore, PagesOfTwentyLoadNearTheEnd) {
    auto recs = fill(45);
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    ASSERT_EQ(store.loadedCount(), 20);
    store.loadMoreIfNeeded(store.displayedMetas()[14].id);  // the 15th: not among the last five
    EXPECT_EQ(store.loadedCount(), 20);
    // Index 15 of 20 is the first of the last five, which is where the next page gets loaded.
    store.loadMoreIfNeeded(store.displayedMetas()[15].id);
    EXPECT_EQ(store.loadedCount(), 40);
    EXPECT_EQ(store.displayedMetas()[20].plainTextPreview, QStringLiteral("r20"));
    // Without an id there is no position to check and the next page loads at once: 40 plus the
    // remaining 5. A further call finds nothing more and changes nothing.
    store.loadMoreIfNeeded(std::nullopt);
    EXPECT_EQ(store.loadedCount(), 45);
    store.loadMoreIfNeeded(std::nullopt);
    EXPECT_EQ(store.loadedCount(), 45);
}

TEST_F(HistoryStore, SearchMatchesPreviewsAppNameAndKind) {
    ClipboardDiskStore disk;
    auto make = [&](const QString& text, ClipboardKind kind, std::optional<QString> app, int age) {
        auto r = textRecord(text, age);
        r.meta.kind = kind;
        r.meta.sourceAppName = app;
        r.meta.sourceBundleID = QStringLiteral("org.ima.bundle");  // never searched
        disk.save(r);
    };
    make(QStringLiteral("an image"), ClipboardKind::image, std::nullopt, 1);
    make(QStringLiteral("Animated GIF"), ClipboardKind::rich, std::nullopt, 2);
    make(QStringLiteral("nothing"), ClipboardKind::rich, QStringLiteral("Imaginäre App"), 3);
    make(QStringLiteral("plain"), ClipboardKind::text, std::nullopt, 4);
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    // Blanks around the text and its case do not count, so the search is for "ima". That is found
    // in "image", in "Animated" and in "Imaginäre", but not in the fourth record, whose bundle id
    // alone contains it.
    store.setSearchText(QStringLiteral("  IMA \n"));
    store.resetPage();
    EXPECT_EQ(previews(store.displayedMetas()), (QStringList{"an image", "Animated GIF", "nothing"}));
}

TEST_F(HistoryStore, SelectionMovesWithinTheShownRecords) {
    fill(3);
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    // False moves down and true moves up. With nothing selected, the first step picks the top
    // record.
    store.moveSelection(false);
    EXPECT_EQ(store.selectedID(), store.displayedMetas()[0].id);
    store.moveSelection(true);
    EXPECT_EQ(store.selectedID(), store.displayedMetas()[0].id);
    // Three steps down from the first of three records: the last step has nowhere to go and must
    // not wrap round or clear the selection.
    store.moveSelection(false);
    store.moveSelection(false);
    store.moveSelection(false);
    EXPECT_EQ(store.selectedID(), store.displayedMetas()[2].id);
    store.setTab(ClipboardHistoryStore::Tab::clipboard);  // the current tab again resets
    EXPECT_FALSE(store.selectedID());
}

TEST_F(HistoryStore, FavouritesTabFollowsToggles) {
    auto recs = fill(3);
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    store.toggleFavorite(recs[1].meta.id);
    EXPECT_EQ(store.loadedCount(), 3);  // the clipboard tab keeps its list
    EXPECT_TRUE(store.isFavorite(recs[1].meta.id));
    // The favourite is kept in the group defaults as the id's canonical text, not in the record.
    EXPECT_EQ(group.stringArray(GroupDefaults::favoritesKey()), QStringList{canonicalIdText(recs[1].meta.id)});
    store.setTab(ClipboardHistoryStore::Tab::favorites);
    EXPECT_EQ(previews(store.displayedMetas()), QStringList{"r1"});
    store.setSelectedID(recs[1].meta.id);
    // On this tab the record leaves the list as soon as it is no favourite, and the selection must
    // not point at a record that is no longer shown.
    store.toggleFavorite(recs[1].meta.id);
    EXPECT_EQ(store.loadedCount(), 0);
    EXPECT_FALSE(store.selectedID());
}

TEST_F(HistoryStore, ClearKeepsFavourites) {
    auto recs = fill(4);
    setFavorites({recs[2].meta.id});
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    store.clearHistory();
    EXPECT_EQ(previews(store.allMetas()), QStringList{"r2"});
    // The record's own file has to go too, not just its entry in the list.
    EXPECT_FALSE(QFile::exists(store.disk().recordPath(recs[0].meta.id)));
}

// While the other application holds the history's lock, a Clear leaves the
// GUI thread free: a worker waits for the lock and clears, and the list is
// read again after it.
TEST_F(HistoryStore, ClearWaitsForTheOtherApplicationsLockOffTheGuiThread) {
    auto recs = fill(4);
    setFavorites({recs[2].meta.id});
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::poolRunner());
    // The first page is loaded by a worker here, so the list is not filled yet when the
    // constructor returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.allMetas().size() == 4; }, 15000));
    // A static value shared by all stores in the process, so it is put back at the end. The 20
    // seconds keep the worker from giving up while the lock is held.
    const int waitWas = ClipboardDiskStore::lockWaitMs;
    ClipboardDiskStore::lockWaitMs = 20000;
    // A flock belongs to the open file description, so a second open in this same process
    // conflicts with the store's own, just as one in another process would. There is no O_CREAT:
    // the lock file must already be there from the saves in fill().
    const int lock = ::open(QFile::encodeName(store.disk().lockPath()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // the other application, in the midst of a save

    // The lock is released only after this call, on this same thread. Waiting for it in here would
    // hold the thread up until the wait ran out.
    store.clearHistory();
    ::close(lock);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(store.disk().recordPath(recs[0].meta.id)); }, 15000));
    // The list is read again after the files are gone, so it needs a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return previews(store.allMetas()) == QStringList{"r2"}; }, 15000));
    // The workers must be done before the shared wait time changes back.
    platform::workPool()->waitForDone();
    ClipboardDiskStore::lockWaitMs = waitWas;
}

// Restoring files whose file was replaced since writes the record again with
// fresh marks; while the other application holds the lock, a worker waits.
TEST_F(HistoryStore, ARestoreRefreshesStaleFileMarksOffTheGuiThread) {
    auto live = textRecord(QStringLiteral("live"), 1);
    live.meta.kind = ClipboardKind::files;
    const QString here = tree.file(QStringLiteral("Hier/Bild ä.png"), "x");
    live.fileBookmarks = {*FileBookmark::make(here)};
    ClipboardDiskStore().save(live);
    // Created while the first file still exists, so the two cannot share an inode number. Renaming
    // it then puts a different file under the old path.
    const QString replacement = tree.file(QStringLiteral("Hier/neu.png"), "y");
    ASSERT_TRUE(QFile::remove(here));
    ASSERT_TRUE(QFile::rename(replacement, here));
    const QByteArray fresh = *FileBookmark::make(here);
    // If both marks were equal, the wait at the end would succeed without the record having been
    // written again.
    ASSERT_NE(fresh, live.fileBookmarks.front());

    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::poolRunner());
    const int waitWas = ClipboardDiskStore::lockWaitMs;
    ClipboardDiskStore::lockWaitMs = 20000;
    const int lock = ::open(QFile::encodeName(store.disk().lockPath()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // the other application, in the midst of a save
    // Must return while the lock is still held; only the rewriting of the record has to wait for
    // it.
    store.copyToPasteboard(live.meta.id);
    ::close(lock);
    // Reads the record from disk each time, since the refreshed marks have to be stored there.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto record = store.disk().loadRecord(live.meta.id);
            return record && record->fileBookmarks == std::vector<QByteArray>{fresh};
        },
        15000));
    platform::workPool()->waitForDone();
    ClipboardDiskStore::lockWaitMs = waitWas;
}

TEST_F(HistoryStore, RestoreWritesTheRecordBackAndMovesItFirst) {
    auto recs = fill(3);
    ClipboardRecorder recorder(pb, nullptr, ClipboardRecorder::inlineRunner());
    ClipboardHistoryStore store(pb, &recorder, nullptr, ClipboardHistoryStore::inlineRunner());
    // Selects another record, so that the check below shows the restore clearing the selection.
    store.setSelectedID(recs[0].meta.id);
    store.copyToPasteboard(recs[2].meta.id);
    EXPECT_EQ(pb.content(), (std::vector<std::pair<QString, QByteArray>>{{"text/plain", "r2"}}));
    // Only the list in memory is rearranged: the oldest record goes to the front.
    EXPECT_EQ(store.allMetas().front().id, recs[2].meta.id);
    EXPECT_FALSE(store.selectedID());
    EXPECT_EQ(recorder.currentTitle(), QStringLiteral("Rich Content"));
    EXPECT_EQ(recorder.currentDetail(), QStringLiteral("r2"));
    // The index keeps date order.
    EXPECT_EQ(store.disk().loadIndex().front().id, recs[0].meta.id);

    // A record whose file is gone leaves the clipboard alone.
    QFile::remove(store.disk().recordPath(recs[1].meta.id));
    // Both counters are compared, since even clearing the clipboard would be a change.
    const int writes = pb.writes;
    const qint64 count = pb.changeCount();
    store.copyToPasteboard(recs[1].meta.id);
    EXPECT_EQ(pb.writes, writes);
    EXPECT_EQ(pb.changeCount(), count);
}

TEST_F(HistoryStore, RestoreVariants) {
    ClipboardDiskStore disk;
    // Files whose bookmarks no longer resolve: the stored items come back.
    auto files = textRecord(QStringLiteral("files"), 1);
    files.meta.kind = ClipboardKind::files;
    const QString gone = tree.file(QStringLiteral("Weg/Datei.txt"), "x");
    // The mark can be made only while the file exists, so the file is removed afterwards.
    files.fileBookmarks = {*FileBookmark::make(gone)};
    files.items[0].blobs = {{QStringLiteral("text/uri-list"), {false, QUrl::fromLocalFile(gone).toEncoded()}}};
    QFile::remove(gone);
    // An office record with HTML: the HTML alone.
    auto office = textRecord(QStringLiteral("office"), 2);
    office.meta.sourceBundleID = QStringLiteral("com.microsoft.Word");
    office.items[0].blobs[QStringLiteral("text/html")] = {false, "<b>office</b>"};
    // The same blobs under a new id, fingerprint and bundle id. One format is written for the
    // first record and two for this one, so the bundle id makes the difference.
    auto other = office;
    other.meta.id = QUuid::createUuid();
    other.meta.fingerprint += "x";
    other.meta.sourceBundleID = QStringLiteral("org.example.writer");
    // A rich record with private types only: its text goes in front.
    auto priv = textRecord(QStringLiteral("private"), 3);
    // Replaces the blobs, so the item holds no text format any more; the text put in front has to
    // come from elsewhere in the record.
    priv.items[0].blobs = {{QStringLiteral("application/x-private"), {false, "p"}}};
    // A file that still exists is written as a file list.
    auto live = textRecord(QStringLiteral("live"), 4);
    live.meta.kind = ClipboardKind::files;
    const QString here = tree.file(QStringLiteral("Hier/Bild ä.png"), "x");
    live.fileBookmarks = {*FileBookmark::make(here)};
    // Saved before the store is built, which then finds all five on its first page.
    for (const auto* r : {&files, &office, &other, &priv, &live})
        disk.save(*r);

    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    auto formats = [&] {
        QStringList out;
        for (const auto& [f, d] : pb.content())
            out.append(f);
        return out;
    };
    store.copyToPasteboard(files.meta.id);
    EXPECT_EQ(formats(), QStringList{"text/uri-list"});
    store.copyToPasteboard(office.meta.id);
    EXPECT_EQ(formats(), QStringList{"text/html"});
    store.copyToPasteboard(other.meta.id);
    EXPECT_EQ(formats().size(), 2);
    store.copyToPasteboard(priv.meta.id);
    EXPECT_EQ(pb.content().size(), 2u);
    EXPECT_TRUE(formats().contains("text/plain"));
    store.copyToPasteboard(live.meta.id);
    ASSERT_TRUE(formats().contains("text/uri-list"));
    // GNOME's file manager reads copied files from this format, so a restored file list needs it
    // beside the plain URI list.
    EXPECT_TRUE(formats().contains("x-special/gnome-copied-files"));
}

TEST_F(HistoryStore, ARestoreIsNotRecordedAgain) {
    fill(2);
    // Recording has to be on, or the test would pass simply because nothing is ever recorded.
    group.set(GroupDefaults::recordingKey(), true);
    pb.setText(QStringLiteral("r0"));  // the same content as the newest record
    ClipboardRecorder recorder(pb, nullptr, ClipboardRecorder::inlineRunner());
    ClipboardHistoryStore store(pb, &recorder, nullptr, ClipboardHistoryStore::inlineRunner());
    const size_t before = store.disk().loadIndex().size();
    // Takes the older record, so the clipboard really changes and the recorder has something to
    // notice.
    store.copyToPasteboard(store.allMetas().back().id);
    // One interval lets the recorder look at the clipboard again. If it took the restore for a new
    // copy, the index could grow beyond its two records.
    clock.advance(ClipboardRecorder::pollInterval);
    EXPECT_EQ(store.disk().loadIndex().size(), before);
}
