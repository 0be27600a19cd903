#include "features/settings/FullDiskAccessProbe.h"
#include "features/settings/GeneralPage.h"
#include "features/settings/SettingsLayoutKit.h"

#include "platform/WorkPool.h"
#include "tests/common/TestSupport.h"
#include "SettingsFixture.h"

#include "platform/Roots.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace settings;
using Status = FullDiskAccessRow::Status;

namespace {

TEST(FullDiskAccessProbe, GrantedWhenAProtectedPlaceCanBeReadOrListed) {
    const QString tcc = QStringLiteral("Library/Application Support/com.apple.TCC/TCC.db");
    const struct {
        const char* name;
        std::function<void(tw::test::FixtureTree&)> make;
        bool granted;
    } cases[] = {
        {"nothing", [](tw::test::FixtureTree&) {}, false},
        {"only Safari", [](tw::test::FixtureTree& t) { t.folder("hömé/Library/Safari"); }, true},
        {"only Mail", [](tw::test::FixtureTree& t) { t.folder("hömé/Library/Mail"); }, true},
        {"the system database", [&](tw::test::FixtureTree& t) { t.file("sys/" + tcc, "db"); }, true},
        {"the person's database", [&](tw::test::FixtureTree& t) { t.file("hömé/" + tcc, "db"); }, true},
        // Named like the databases and the folders, but nothing to read or list:
        // a FIFO is never opened, so the probe cannot hang on it.
        {"impostors",
         [&](tw::test::FixtureTree& t) {
             t.fifo("sys/" + tcc);
             t.fifo("hömé/" + tcc);
             t.file("hömé/Library/Mail", "not a folder");
         },
         false},
    };
    for (const auto& c : cases) {
        tw::test::FixtureTree tree;
        tree.folder("hömé");
        tree.folder("sys");
        c.make(tree);
        tw::test::ScopedRoots roots(tree.path("hömé"), tree.path("sys"));
        EXPECT_EQ(probeFullDiskAccess(), c.granted) << c.name;
    }
}

// A probe the test releases, standing in for a slow file system.
struct HeldProbe {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> started{0};
    bool result = true;
    std::function<bool()> probe() {
        return [this] {
            ++started;
            std::unique_lock lock(m);
            cv.wait(lock, [this] { return released; });
            return result;
        };
    }
    void release() {
        {
            std::lock_guard lock(m);
            released = true;
        }
        cv.notify_all();
    }
};

class FullDiskAccessRowTest : public SettingsTest {
protected:
    void TearDown() override {
        FullDiskAccessRow::setProbeForTesting({});
        SettingsTest::TearDown();
    }
};

TEST_F(FullDiskAccessRowTest, RefreshShowsCheckingThenTheResult) {
    HeldProbe held;
    held.result = false;
    FullDiskAccessRow::setProbeForTesting(held.probe());
    FullDiskAccessRow row({});
    EXPECT_EQ(row.status(), Status::checking);
    EXPECT_TRUE(row.isChecking());
    auto* refresh = row.findChildren<QPushButton*>().last();
    EXPECT_EQ(refresh->text(), QStringLiteral("Checking…"));
    EXPECT_FALSE(refresh->isEnabled());
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row.isChecking(); }, 15000));
    EXPECT_EQ(row.status(), Status::disabled);
    EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("fdaHeadline"))->text(),
              QStringLiteral("Full Disk Access is not enabled"));
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh"));
}

TEST_F(FullDiskAccessRowTest, AResultForAPageThatIsGoneTouchesNothing) {
    HeldProbe held;
    FullDiskAccessRow::setProbeForTesting(held.probe());
    QPointer<FullDiskAccessRow> row = new FullDiskAccessRow({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 1; }, 15000));
    delete row;  // the person switched tabs while the probe ran
    held.release();
    // The worker finishes and posts; the post is dropped with the row.
    platform::workPool()->waitForDone(15000);
    platform::MainThread::drain();
    QCoreApplication::processEvents();
    EXPECT_TRUE(row.isNull());
}

// Records what the update row asks of the channel.
class RecordingChannel final : public UpdateChannel {
public:
    std::optional<QDateTime> lastCheckedAt() const override { return last; }
    void setLastCheckedAt(const QDateTime& when) override {
        last = when;
        emit changed();
    }
    std::optional<QString> remoteNewerVersion() const override { return newer; }
    bool autoCheckEnabled() const override { return autoCheck; }
    bool autoInstallEnabled() const override { return false; }
    void setAutoCheckEnabled(bool on) override { autoCheck = on; }
    void setAutoInstallEnabled(bool) override {}  // this driver cannot
    void refreshRemoteHint() override { calls << QStringLiteral("hint"); }
    void backgroundCheckIfEnabled() override { calls << QStringLiteral("background"); }
    void check(bool userInitiated) override { calls << QStringLiteral("check:%1").arg(userInitiated); }
    std::optional<QDateTime> last;
    std::optional<QString> newer;
    bool autoCheck = false;
    QStringList calls;
};

TEST_F(FullDiskAccessRowTest, UpdateRowChecksOnceUntilItsTimerRuns) {
    RecordingChannel channel;
    UpdatesRow row(&channel);
    EXPECT_EQ(channel.calls, (QStringList{"hint", "background"}));
    EXPECT_EQ(row.lastCheckedText(), QStringLiteral("Never"));

    row.checkForUpdates();
    row.checkForUpdates();
    EXPECT_EQ(channel.calls.count(QStringLiteral("check:1")), 1);
    EXPECT_EQ(channel.last, clock.wallNow());
    EXPECT_TRUE(row.isChecking());
    clock.advance(UpdatesRow::checkingSeconds);
    EXPECT_FALSE(row.isChecking());

    // A switch the driver cannot follow returns to its published value.
    auto switches = row.findChildren<SettingsSwitch*>();
    ASSERT_EQ(switches.size(), 2);
    switches[1]->click();
    EXPECT_FALSE(switches[1]->isChecked());
    switches[0]->click();
    EXPECT_TRUE(switches[0]->isChecked());
}

TEST_F(FullDiskAccessRowTest, TheCheckingTimerOfAGoneRowIsDropped) {
    RecordingChannel channel;
    auto* row = new UpdatesRow(&channel);
    row->checkForUpdates();
    delete row;
    clock.advance(1);  // must not touch the deleted row
    SUCCEED();
}

TEST_F(FullDiskAccessRowTest, GeneralSwitchesWriteTheSharedSettings) {
    FullDiskAccessRow::setProbeForTesting([] { return true; });
    RecordingChannel channel;
    SettingsServices services;
    services.updates = &channel;
    GeneralPage page(services);
    auto switches = page.findChildren<SettingsSwitch*>();
    ASSERT_GE(switches.size(), 2);
    EXPECT_TRUE(switches[0]->isChecked());
    switches[1]->click();
    EXPECT_EQ(group.storedObject(GeneralPage::showLeftoversKey), QVariant(false));
    EXPECT_FALSE(group.hasStoredValue(GeneralPage::playSoundsKey));
    platform::workPool()->waitForDone(15000);
}

}  // namespace
