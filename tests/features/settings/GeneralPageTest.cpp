/*
 * Tests the general settings page: the disk access probe on made-up homes, the row that shows its
 * result, the update row and the page's switches. The row runs its probe on the work pool and the
 * result comes back through the main thread, so tests swap in a probe they control and then wait
 * or drain both queues. The update tests use a recording channel and a clock moved by hand
 * instead. Probe and system settings are replaced process-wide, and the replacements must be taken
 * out before the objects behind them go.
 */
#include "features/settings/GeneralPage.h"
#include "features/settings/SettingsLayoutKit.h"

#include "platform/WorkPool.h"
#include "tests/common/TestSupport.h"
#include "SettingsFixture.h"

#include "platform/FullDiskAccess.h"
#include "platform/Roots.h"
#include "platform/SystemSettings.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>
#include <condition_variable>
#include <mutex>

using namespace settings;
using Status = FullDiskAccessRow::Status;

namespace {

// The row asks the platform's probe, the one the Overview and every page ask.
TEST(FullDiskAccessProbe, GrantedWhenTheHomeAndItsProtectedFoldersCanBeListed) {
    // A protected folder that is missing does not count against the grant, but something else in
    // its place does. So the bare home is granted, while the file, the FIFO and the link are not.
    const struct {
        const char* name;
        std::function<void(tw::test::FixtureTree&)> make;
        bool granted;
    } cases[] = {
        {"a Linux home without them", [](tw::test::FixtureTree&) {}, true},
        {"the folders there", [](tw::test::FixtureTree& t) {
             for (const char* f : {"hömé/Library/Safari", "hömé/Library/Mail", "hömé/Library/Messages"})
                 t.folder(QString::fromUtf8(f));
         }, true},
        // Named like the folders, but nothing to list: a FIFO is never opened,
        // so the probe cannot hang on it.
        {"impostors",
         [](tw::test::FixtureTree& t) {
             t.fifo("hömé/Library/Messages");
             t.file("hömé/Library/Mail", "not a folder");
         },
         false},
        {"a link in place of a folder", [](tw::test::FixtureTree& t) { t.symlink("hömé/Library/Safari", "/tmp"); },
         false},
    };
    for (const auto& c : cases) {
        tw::test::FixtureTree tree;
        tree.folder("hömé");
        tree.folder("sys");
        c.make(tree);
        // Declared after the tree, so the roots are put back before the tree they point into is
        // destroyed.
        tw::test::ScopedRoots roots(tree.path("hömé"), tree.path("sys"));
        EXPECT_EQ(platform::FullDiskAccess::granted(), c.granted) << c.name;
    }
}

// A probe the test releases, standing in for a slow file system.
struct HeldProbe {
    // Guards released. The probe also reads result under this lock, but a test sets result before
    // it hands the probe out.
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    // Atomic because the test thread polls it without taking the mutex.
    std::atomic<int> started{0};
    bool result = true;
    // The returned function keeps a pointer to this object, which must outlive any worker still
    // inside the probe.
    std::function<bool()> probe() {
        return [this] {
            ++started;
            std::unique_lock lock(m);
            // The predicate covers a release that came before the wait as well as spurious
            // wake-ups. Once released, the probe stays open and later calls return at once.
            cv.wait(lock, [this] { return released; });
            return result;
        };
    }
    // The flag is set under the lock, so a waiter cannot miss it between its check and its sleep.
    // The notification follows outside the lock, so a woken thread can take the mutex straight
    // away.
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
        // The replacement probe is static and would reach into the next test, often with a pointer
        // to a local that is gone.
        FullDiskAccessRow::setProbeForTesting({});
        SettingsTest::TearDown();
    }
};

TEST_F(FullDiskAccessRowTest, RefreshShowsCheckingThenTheResult) {
    HeldProbe held;
    held.result = false;
    FullDiskAccessRow::setProbeForTesting(held.probe());
    // The row starts its probe on construction. As the probe is held, the checking state can be
    // examined without a race.
    FullDiskAccessRow row({});
    EXPECT_EQ(row.status(), Status::checking);
    EXPECT_TRUE(row.isChecking());
    // The button is picked by its position, as the last one in the row; the text expected next
    // confirms the choice.
    auto* refresh = row.findChildren<QPushButton*>().last();
    EXPECT_EQ(refresh->text(), QStringLiteral("Checking…"));
    EXPECT_FALSE(refresh->isEnabled());
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row.isChecking(); }, 15000));
    EXPECT_EQ(row.status(), Status::disabled);
    auto* headline = row.findChild<QLabel*>(QStringLiteral("fdaHeadline"));
    EXPECT_EQ(headline->text(), QStringLiteral("Parts of your home folder cannot be read"));
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh"));
    // What was found is reached by Tab and heard with the words below it.
    EXPECT_EQ(headline->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(headline->accessibleDescription(),
              row.findChild<QLabel*>(QStringLiteral("fdaDetail"))->text().trimmed());
    EXPECT_FALSE(headline->accessibleDescription().isEmpty());
}

// Where the account's rights are all there is, the row never promises that
// scans cover every folder: the home's folders the account cannot read are
// named. Run as a normal user (root reads every folder); as root nothing is
// named and the line says what is left out deeper inside.
TEST_F(FullDiskAccessRowTest, FoldersOfTheHomeThatCannotBeReadAreNamedAsANormalUser) {
    if (platform::FullDiskAccess::systemHasGrant())
        GTEST_SKIP() << "this system has a grant of its own";
    // The roots stay replaced until the row has its answer. Both texts are copied out before the
    // row is destroyed.
    const auto rowShows = [](const QString& home) {
        tw::test::ScopedRoots roots(home);
        FullDiskAccessRow row;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !row.isChecking(); }, 60000));
        return std::pair(row.findChild<QLabel*>(QStringLiteral("fdaHeadline"))->text(),
                         row.findChild<QLabel*>(QStringLiteral("fdaDetail"))->text());
    };
    // This test runs twice. Started as root, it builds the tree, checks what root sees and starts
    // itself again as another user; that second process finds the fixture's path in the argument
    // and runs only this branch.
    if (const std::optional<QByteArray> argument = tw::test::unprivilegedArgument()) {
        const auto [headline, detail] = rowShows(QFile::decodeName(*argument) + QStringLiteral("/home"));
        EXPECT_EQ(headline, QStringLiteral("Parts of your home folder cannot be read"));
        // Three folders are locked but two are named: Dokumente/Tief/Innen lies three levels below
        // the home and is not listed.
        EXPECT_EQ(detail, QStringLiteral("Scans leave out these folders, which your account cannot read: "
                                         "~/.cache/gesperrt, ~/Privat \u00fc."));
        return;
    }
    tw::test::FixtureTree tree;
    tree.file(QStringLiteral("home/Privat \u00fc/brief.txt"), "x");
    tree.file(QStringLiteral("home/.cache/gesperrt/x"), "x");
    tree.file(QStringLiteral("home/Dokumente/Tief/Innen/x"), "x");
    const QStringList locked{tree.path(QStringLiteral("home/Privat \u00fc")), tree.path(QStringLiteral("home/.cache/gesperrt")),
                             tree.path(QStringLiteral("home/Dokumente/Tief/Innen"))};
    for (const QString& folder : locked)
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0), 0);
    if (::geteuid() != 0) {
        // Without read and search permission an ordinary user could not clear out these folders,
        // so they are opened again before the test is skipped.
        for (const QString& folder : locked)
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        GTEST_SKIP() << "needs root, to hand the fixture to another user";
    }
    // Root reads folders regardless of their mode bits, so the same locked tree counts as readable
    // here.
    const auto [headline, detail] = rowShows(tree.path(QStringLiteral("home")));
    EXPECT_EQ(headline, QStringLiteral("Your home folder can be read"));
    EXPECT_EQ(detail, FullDiskAccessRow::detail(Status::enabled));
    EXPECT_FALSE(detail.contains(QStringLiteral("every folder")));
    // The other user needs search permission on each folder along the way, from the tree's root,
    // the empty entry, down to the parents of the locked ones.
    for (const char* folder : {"", "home", "home/.cache", "home/Dokumente", "home/Dokumente/Tief"})
        ::chmod(QFile::encodeName(tree.path(QString::fromLatin1(folder))).constData(), 0755);
    QString reason;
    QByteArray output;
    const std::optional<int> status = tw::test::rerunUnprivileged(QFile::encodeName(tree.root()), &reason, &output);
    // Opened before the status is looked at, because the skip that may follow leaves the function.
    for (const QString& folder : locked)
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    if (!status)
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(*status, 0) << output.toStdString();
    // An exit status of zero is not enough: a second run that skipped the test would also end with
    // zero, but would not report one test passed.
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.toStdString();
}

TEST_F(FullDiskAccessRowTest, AResultForAPageThatIsGoneTouchesNothing) {
    HeldProbe held;
    FullDiskAccessRow::setProbeForTesting(held.probe());
    QPointer<FullDiskAccessRow> row = new FullDiskAccessRow({});
    // The row is deleted only once the worker is inside the probe; deleted earlier, the test might
    // not cover a result that arrives late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 1; }, 15000));
    delete row;  // the person switched tabs while the probe ran
    held.release();
    // The worker finishes and posts; the post is dropped with the row.
    platform::workPool()->waitForDone(15000);
    // The order matters: the pool finishes first, so the worker's post is already queued when the
    // main thread's queue is drained.
    platform::MainThread::drain();
    QCoreApplication::processEvents();
    EXPECT_TRUE(row.isNull());
}

TEST_F(FullDiskAccessRowTest, ThePrivacyButtonIsOfferedOnlyWhereTheDesktopHasTheSettings) {
    FullDiskAccessRow::setProbeForTesting([] { return true; });
    platform::FakeSystemSettings settings;
    platform::SystemSettings::setSharedForTesting(&settings);
    {
        FullDiskAccessRow row;
        // The row is not shown in this test, so isVisible() would be false either way; isHidden()
        // tells whether the button itself was hidden.
        EXPECT_TRUE(row.findChild<QPushButton*>(QStringLiteral("openAccessSettings"))->isHidden());
    }
    // With an entry for the panel the button is offered. A new row is built for this, as the first
    // one was made while the list was empty.
    settings.panels[platform::SettingsPanel::fullDiskAccess] = {QStringLiteral("/usr/bin/gnome-control-center"),
                                                                 QStringLiteral("privacy")};
    {
        FullDiskAccessRow row;
        auto* open = row.findChild<QPushButton*>(QStringLiteral("openAccessSettings"));
        EXPECT_FALSE(open->isHidden());
        open->click();
        EXPECT_EQ(settings.opened, QList<platform::SettingsPanel>{platform::SettingsPanel::fullDiskAccess});
        settings.launchSucceeds = false;
        open->click();
        EXPECT_EQ(open->toolTip(), QStringLiteral("The settings could not be opened.")) << "said at the button";
    }
    // The fake is a local object, so the shared pointer to it is cleared before the function ends.
    platform::SystemSettings::setSharedForTesting(nullptr);
    platform::workPool()->waitForDone(15000);
    platform::MainThread::drain();
}

// Records what the update row asks of the channel.
class RecordingChannel final : public UpdateChannel {
public:
    std::optional<QDateTime> lastCheckedAt() const override { return last; }
    // Announces the change like a real driver would, so whoever listens to the channel can read
    // the new time.
    void setLastCheckedAt(const QDateTime& when) override {
        last = when;
        emit changed();
    }
    std::optional<QString> remoteNewerVersion() const override { return newer; }
    bool autoCheckEnabled() const override { return autoCheck; }
    bool autoInstallEnabled() const override { return autoInstall; }
    bool autoInstallSupported() const override { return installs; }
    void setAutoCheckEnabled(bool on) override { autoCheck = on; }
    void setAutoInstallEnabled(bool) override {}  // this driver cannot
    void refreshRemoteHint() override { calls << QStringLiteral("hint"); }
    void backgroundCheckIfEnabled() override { calls << QStringLiteral("background"); }
    // The flag is written as a digit, so a check the user asked for is recorded as "check:1".
    void check(bool userInitiated) override { calls << QStringLiteral("check:%1").arg(userInitiated); }
    std::optional<QDateTime> last;
    std::optional<QString> newer;
    bool autoCheck = false;
    bool autoInstall = false;
    bool installs = true;
    QStringList calls;
};

TEST_F(FullDiskAccessRowTest, UpdateRowChecksOnceUntilItsTimerRuns) {
    RecordingChannel channel;
    UpdatesRow row(&channel);
    // Building the row is enough to cause both calls, the hint first and the background check
    // second.
    EXPECT_EQ(channel.calls, (QStringList{"hint", "background"}));
    EXPECT_EQ(row.lastCheckedText(), QStringLiteral("Never"));

    // The second call falls within the checking period that the first one began, so just one check
    // reaches the channel.
    row.checkForUpdates();
    row.checkForUpdates();
    EXPECT_EQ(channel.calls.count(QStringLiteral("check:1")), 1);
    EXPECT_EQ(channel.last, clock.wallNow());
    EXPECT_TRUE(row.isChecking());
    // The timer runs on the test's clock, so the checking period ends without any real waiting.
    clock.advance(UpdatesRow::checkingSeconds);
    EXPECT_FALSE(row.isChecking());

    // A switch the driver cannot follow returns to its published value.
    auto switches = row.findChildren<SettingsSwitch*>();
    ASSERT_EQ(switches.size(), 2);
    // The second switch is the one for installing. The channel ignores that setter, so its
    // published value stays false and the switch goes back; the first switch is accepted and stays
    // on.
    switches[1]->click();
    EXPECT_FALSE(switches[1]->isChecked());
    switches[0]->click();
    EXPECT_TRUE(switches[0]->isChecked());
}

// Where nothing installs updates by itself, no switch says it does.
TEST_F(FullDiskAccessRowTest, NoInstallSwitchWhereNothingInstallsUpdates) {
    RecordingChannel channel;
    // Set before the row is built, as assigning the field emits no signal that could make an
    // existing row look again.
    channel.installs = false;
    UpdatesRow row(&channel);
    const auto switches = row.findChildren<SettingsSwitch*>();
    ASSERT_EQ(switches.size(), 1);
    EXPECT_EQ(switches[0]->text(), QStringLiteral("Automatically check for updates"));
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
    // Only the switch that was clicked is stored. The sounds switch shows as on by default, and
    // displaying a default must not write it.
    EXPECT_EQ(group.storedObject(GeneralPage::showLeftoversKey), QVariant(false));
    EXPECT_FALSE(group.hasStoredValue(GeneralPage::playSoundsKey));
    // The page's disk access row has started a probe on the pool; it is left to finish before the
    // page goes.
    platform::workPool()->waitForDone(15000);
}

}  // namespace
