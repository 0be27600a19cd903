/*
 * Runs the clipboard trim and erase hooks against a store on disk and checks which records are
 * left. The tests fill the store, mark the oldest record as a favourite, and then ask whether a
 * retention option would remove anything, or run the hooks directly or through the settings model.
 * The hooks do their work on the shared work pool, so the tests poll for the outcome instead of
 * expecting it when a call returns. The notification centre and the lock timeout are process-wide,
 * so the pool is drained before they are put back.
 */
#include "features/settings/ClipboardEngineHooks.h"
#include "features/settings/MenuSettingsModel.h"

#include "modules/clipboard/ClipboardDiskStore.h"
#include "platform/Notifications.h"
#include "tests/common/TestSupport.h"
#include "tests/modules/clipboard/ClipboardTestSupport.h"

#include "platform/WorkPool.h"

#include <QFile>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace settings;
using platform::DistributedNotificationCenter;

namespace {

class ClipboardEngineHooksTest : public cliptest::ClipboardFixture {
protected:
    // count records, one second apart, the newest first; returns their ids
    // newest first.
    QList<QUuid> saveRecords(int count, double firstAge = 0) {
        QList<QUuid> ids;
        clipboard::ClipboardDiskStore disk;
        // Saved from the oldest to the newest, with each id prepended: for a count of 3 the ages
        // are 2, 1 and 0 seconds and the list ends up as 0, 1, 2. ids.last() is therefore the
        // oldest record, the first one a limit by number would remove.
        for (int i = count - 1; i >= 0; --i) {
            const clipboard::ClipboardRecordFile r =
                textRecord(QStringLiteral("Eintrag %1 – ü").arg(i), firstAge + static_cast<double>(i));
            disk.save(r);
            ids.prepend(r.meta.id);
        }
        return ids;
    }
    // Each call makes a new store and loads the index again, so changes made by a worker's own
    // store are seen.
    qsizetype indexSize() { return clipboard::ClipboardDiskStore().loadIndex().size(); }
};

TEST_F(ClipboardEngineHooksTest, TrimCheckCountsOnlyWhatPruningWouldRemove) {
    EXPECT_FALSE(retentionWouldRemoveRecords(RetentionOption::last100)) << "an empty history";
    const QList<QUuid> ids = saveRecords(101);
    // The 101 records are 0 to 100 seconds old: one too many for the limit of a hundred, but all
    // well within a day.
    EXPECT_TRUE(retentionWouldRemoveRecords(RetentionOption::last100));
    EXPECT_FALSE(retentionWouldRemoveRecords(RetentionOption::oneDay));
    EXPECT_FALSE(retentionWouldRemoveRecords(RetentionOption::keepForever));

    // The one record beyond the newest hundred is a favourite: nothing to trim.
    setFavorites({ids.last()});
    EXPECT_FALSE(retentionWouldRemoveRecords(RetentionOption::last100));

    saveRecords(1, 2 * 86400);  // two days old
    EXPECT_TRUE(retentionWouldRemoveRecords(RetentionOption::oneDay));
    EXPECT_FALSE(retentionWouldRemoveRecords(RetentionOption::oneWeek));
}

TEST_F(ClipboardEngineHooksTest, ConfirmedTrimAndEraseChangeTheHistoryAndTellTheMenuBar) {
    // Random names keep runs that happen at the same time from hearing each other. The leading
    // letter ensures that a name does not start with a digit.
    auto token = [] { return QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128).left(16); };
    const QString channel = token();
    // Two connections on one channel stand for two applications: the model's side posts on one,
    // and the test counts what arrives on the other.
    auto poster = DistributedNotificationCenter::createOnConnection(token(), {}, channel);
    auto listener = DistributedNotificationCenter::createOnConnection(token(), {}, channel);
    DistributedNotificationCenter::setDefaultForTesting(poster.get());
    QObject context;
    int changes = 0;
    listener->addObserver(MenuSettingsModel::clipboardHistoryChanged, &context,
                          [&](const QString&, const QVariantMap&) { ++changes; });

    const QList<QUuid> ids = saveRecords(103);
    setFavorites({ids.last()});
    // Starting from the option that keeps everything makes the move to position 0 a tightening,
    // which has to be confirmed before it takes effect.
    group.set(MenuSettingsModel::retentionKey, QStringLiteral("Keep forever"));
    MenuSettingsModel::Services services;
    services.clipboard = engineClipboardHooks();
    services.center = poster.get();
    MenuSettingsModel model(services);
    model.syncSliderToStoredOption();
    model.sliderDragStarted();
    model.sliderMoved(0);
    model.sliderDragEnded();
    ASSERT_EQ(model.activeAlert(), MenuSettingsModel::Alert::trim);
    EXPECT_EQ(indexSize(), 103) << "nothing goes before the person confirms";
    model.confirmTrim();
    // The menu bar is told once the history has changed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 15000));
    EXPECT_EQ(indexSize(), 101) << "the newest hundred and the favourite stay";

    model.requestErase();
    model.confirmErase();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 2; }, 15000));
    const auto left = clipboard::ClipboardDiskStore().loadIndex();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().id, ids.last());
    // The workers have to be finished before the default centre is reset and the local poster is
    // destroyed.
    platform::workPool()->waitForDone();
    DistributedNotificationCenter::setDefaultForTesting(nullptr);
}

}  // namespace

namespace {

// While the other application holds the history's lock, a confirmed trim or
// erase leaves the GUI thread free: a worker waits for the lock.
TEST_F(ClipboardEngineHooksTest, TrimAndEraseWaitForTheOtherApplicationsLockOffTheGuiThread) {
    const QList<QUuid> ids = saveRecords(103);
    setFavorites({ids.last()});
    const ClipboardHooks hooks = engineClipboardHooks();
    const int waitWas = clipboard::ClipboardDiskStore::lockWaitMs;
    // A worker that meets the lock must keep waiting until the test lets go, not give up first.
    // The value is static, so the old one is kept and restored at the end.
    clipboard::ClipboardDiskStore::lockWaitMs = 20000;
    // The steps build on each other: 103 records become the newest hundred plus the favourite,
    // 101, and the erase then leaves just the favourite.
    const struct {
        const char* name;
        std::function<void()> run;
        qsizetype left;
    } steps[] = {{"trim", [&] { hooks.applyRetention(RetentionOption::last100); }, 101},
                 {"erase", [&] { hooks.clearAllExceptFavorites(); }, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const QByteArray lockPath = QFile::encodeName(clipboard::ClipboardDiskStore().lockPath());
        // A flock belongs to the open file description, so this separate open shuts out the store
        // even within the same process. There is no O_CREAT: the lock file must already exist.
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // the other application, in the midst of a save
        // The call has to return while the lock is still held. If it waited on this thread, the
        // close that drops the lock would not be reached until the wait had run out.
        step.run();
        ::close(lock);
        EXPECT_TRUE(QTest::qWaitFor([&] { return indexSize() == step.left; }, 15000)) << indexSize();
    }
    platform::workPool()->waitForDone();
    clipboard::ClipboardDiskStore::lockWaitMs = waitWas;
}

}  // namespace
