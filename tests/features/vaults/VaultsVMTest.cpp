/*
 * Tests the worker thread that runs vault jobs and the model that drives it, against the in-memory
 * backend. The usual path is: set the backend's answer, call the model, check what changed at once
 * (busy marks, sheets), settle, then check what the answer changed (records, error text, cues,
 * logged calls). Settling matters because backend calls run on the worker and their results come
 * back to the GUI thread. Gates hold a job in the middle where a test needs to look while it runs.
 */
#include "features/vaults/VaultWorker.h"
#include "features/vaults/VaultsVM.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "tests/common/TestSupport.h"
#include "tests/features/vaults/VaultsVMFakes.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace vaults;
using namespace vaults::test;

namespace {

// Starts from a settled model with one closed and one open vault. The two records are copies made
// before the model existed, so they serve as the "before" values in comparisons; the backend's
// list is what changes.
class VaultsVMTest : public ::testing::Test {
protected:
    void SetUp() override {
        closed = sampleVault(QStringLiteral("Steuer Unterlagen 2025"));
        opened = sampleVault(QStringLiteral("Fotos – Ärzte"), VaultOpenState::open());
        rig.backend->list = {closed, opened};
        vm = std::make_unique<VaultsVM>(rig.options());
        vm->bootstrap();
        ASSERT_TRUE(vm->settleForTesting());
    }
    // An ASSERT returns from the function it stands in, so a failed settle is reported but the
    // calling test goes on to its next line.
    void settle() { ASSERT_TRUE(vm->settleForTesting()); }

    FakeRig rig;
    VaultRecord closed, opened;
    // Declared last and therefore destroyed first, while the rig and its records still exist.
    std::unique_ptr<VaultsVM> vm;
};

// The first job blocks the worker so that the three after it must queue. Their order is kept in a
// plain vector without a lock: one thread runs them in turn, and the test reads it after waitIdle.
TEST(VaultWorkerTest, RunsJobsInOrderOffTheCallingThreadAndDropsThePendingOnesAtStop) {
    VaultWorker worker;
    auto gate = std::make_shared<tw::test::Gate>();
    auto order = std::make_shared<std::vector<int>>();
    auto offThread = std::make_shared<std::atomic<bool>>(true);
    const auto caller = std::this_thread::get_id();
    worker.submit([gate] { gate->wait(); });
    // Captures by value: i is fixed per job, and the shared pointers keep their targets alive for
    // jobs that run later.
    for (int i = 0; i < 3; ++i)
        worker.submit([=] {
            order->push_back(i);
            if (std::this_thread::get_id() == caller)
                *offThread = false;
        });
    ASSERT_TRUE(gate->waitEntered());
    gate->release();
    ASSERT_TRUE(worker.waitIdle(30));
    EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(*offThread);

    // A job that hangs past the deadline is left behind; the one queued
    // behind it never runs.
    auto hang = std::make_shared<tw::test::Gate>();
    auto ranLate = std::make_shared<std::atomic<bool>>(false);
    worker.submit([hang] { hang->wait(); });
    worker.submit([ranLate] { *ranLate = true; });
    // Makes sure the hanging job has started. Otherwise stop could drop it as a pending one, and
    // the deadline would not be put to the test.
    ASSERT_TRUE(hang->waitEntered());
    // False means the running job had not ended within 0.01 seconds.
    EXPECT_FALSE(worker.stop(0.01));
    // Lets the abandoned job finish. It owns its gate through a shared pointer, so it may end
    // later than this test.
    hang->release();
    worker.submit([ranLate] { *ranLate = true; });  // after stop: dropped
    EXPECT_FALSE(*ranLate);
}

TEST_F(VaultsVMTest, BootstrapBuildsOneManagerOffTheGuiThreadAndPublishes) {
    EXPECT_EQ(vm->vaults(), rig.backend->list);
    // A second bootstrap must change nothing: the counts below stay at the one build, one reload
    // and one refresh of SetUp.
    vm->bootstrap();
    settle();
    EXPECT_EQ(*rig.built, 1);
    EXPECT_EQ(rig.backend->count(QStringLiteral("reloadAndRefresh")), 1);
    EXPECT_EQ(rig.backend->count(QStringLiteral("refresh")), 1);
    EXPECT_FALSE(rig.backend->calledOnGuiThread);
}

// Without a manager these calls are dropped, not queued, and leave no busy or refreshing mark that
// nobody would clear. A confirmed unlock is treated differently: it waits for bootstrap, see
// AnUnlockConfirmedBeforeBootstrapWaitsForTheManager.
TEST_F(VaultsVMTest, ActionsBeforeBootstrapDoNothing) {
    VaultsVM fresh(rig.options());
    fresh.toggleOpenClose(closed.id);
    fresh.refreshVault(closed.id);
    fresh.reloadAll();
    fresh.createVault(QStringLiteral("x"), 1 << 30, QStringLiteral("secret"), true);
    ASSERT_TRUE(fresh.settleForTesting());
    EXPECT_TRUE(fresh.busyIDs().isEmpty());
    EXPECT_TRUE(fresh.refreshingIDs().isEmpty());
    EXPECT_EQ(*rig.built, 1);  // only the fixture's model built one
}

// The first attempt passes no password. When the backend answers passwordRequired, the model
// raises the sheet instead of showing an error, and sets the switch to whether a saved password
// exists.
TEST_F(VaultsVMTest, UnlockWithoutAUsablePasswordOpensTheSheetWithTheSwitchFromTheKeychain) {
    struct Case {
        bool saved;
    };
    for (Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.saved);
        // Takes down the sheet of the round before, so the second case starts from a clear target
        // and switch.
        vm->cancelUnlock();
        rig.backend->hasSaved = c.saved;  // true: the prompt was cancelled
        rig.backend->openError = VaultError::of(VaultError::Kind::passwordRequired);
        vm->toggleOpenClose(closed.id);
        // The busy mark is set within the call itself, before the worker has answered.
        EXPECT_TRUE(vm->busyIDs().contains(closed.id));
        settle();
        EXPECT_TRUE(vm->showingUnlockSheet());
        EXPECT_EQ(vm->unlockTargetID(), closed.id);
        EXPECT_TRUE(vm->unlockPassword().isEmpty());
        EXPECT_EQ(vm->unlockSaveWithTouchID(), c.saved);
        EXPECT_FALSE(vm->busyIDs().contains(closed.id));
        EXPECT_FALSE(vm->errorText());
        // No value at all, as opposed to an empty password: the manager was left to find one.
        EXPECT_FALSE(rig.backend->lastPassword);
    }
    EXPECT_TRUE(rig.cues->isEmpty());
}

TEST_F(VaultsVMTest, TypedUnlockTrimsTheRefusesBlanksAndForgetsTheSavedPasswordWhenTheSwitchIsOff) {
    rig.backend->openError = VaultError::of(VaultError::Kind::passwordRequired);
    vm->toggleOpenClose(closed.id);
    settle();
    // The next open is to succeed, so that whatever stops the blank password below is the model
    // and not the backend.
    rig.backend->openError.reset();

    // Trims to nothing, so the model refuses before it queues anything: the count of opens stays
    // at the 1 from the first attempt, and the sheet stays up for another try.
    vm->setUnlockPassword(QStringLiteral(" \n\t "));
    vm->confirmUnlock();
    EXPECT_EQ(vm->errorText(), QStringLiteral("Password is empty."));
    EXPECT_TRUE(vm->showingUnlockSheet());
    EXPECT_TRUE(vm->busyIDs().isEmpty());
    settle();
    EXPECT_EQ(rig.backend->count(QStringLiteral("open")), 1);

    vm->setUnlockPassword(QStringLiteral("  korrekt Pferd \n"));
    vm->setUnlockSaveWithTouchID(false);
    vm->confirmUnlock();
    // The sheet goes down on confirming, before the result is known; the busy mark takes over
    // until the open ends.
    EXPECT_FALSE(vm->showingUnlockSheet());
    EXPECT_FALSE(vm->errorText());
    EXPECT_TRUE(vm->busyIDs().contains(closed.id));
    settle();
    // Trimming touches the ends alone; the space between the words stays.
    EXPECT_EQ(rig.backend->lastPassword, QStringLiteral("korrekt Pferd"));
    EXPECT_FALSE(rig.backend->lastRemember);
    // With the switch off, a successful typed unlock also removes a password saved earlier.
    EXPECT_EQ(rig.backend->count(QStringLiteral("forget")), 1);
    EXPECT_TRUE(vm->busyIDs().isEmpty());
    EXPECT_TRUE(vm->vault(closed.id)->state.isOpen());
    EXPECT_EQ(*rig.cues, QList<SoundCue>{SoundCue::vaultOperationEnded});
}

// Confirming closes the sheet before the answer arrives, and a failure does not raise it again.
// The message goes to the page's error line, while the target and the typed text are kept.
TEST_F(VaultsVMTest, TypedUnlockWithTheSwitchOnLetsTheManagerSaveAndAFailureKeepsTheSheetClosed) {
    rig.backend->openError = VaultError::of(VaultError::Kind::passwordRequired);
    vm->toggleOpenClose(closed.id);
    settle();
    rig.backend->openError = VaultError::processFailed(QStringLiteral("Wrong password."));
    vm->setUnlockPassword(QStringLiteral("falsch"));
    vm->setUnlockSaveWithTouchID(true);
    vm->confirmUnlock();
    settle();
    EXPECT_TRUE(rig.backend->lastRemember);
    // With the switch on, the manager is told to remember, and the model must not ask it to
    // forget.
    EXPECT_EQ(rig.backend->count(QStringLiteral("forget")), 0);
    EXPECT_EQ(vm->errorText(), QStringLiteral("Wrong password."));
    EXPECT_FALSE(vm->showingUnlockSheet());
    EXPECT_EQ(vm->unlockTargetID(), closed.id);
    EXPECT_EQ(vm->unlockPassword(), QStringLiteral("falsch"));
    EXPECT_TRUE(rig.cues->isEmpty());
}

// An open that had to repair the vault's file system succeeds, and the page
// says what was done, whether the password was saved or typed.
TEST_F(VaultsVMTest, AnOpenThatRepairedTheVaultSaysSo) {
    const QString told = QStringLiteral("“Taxes” is open; its file system was repaired after an unclean stop.");
    rig.backend->notice = told;
    vm->toggleOpenClose(closed.id);
    settle();
    EXPECT_TRUE(vm->vault(closed.id)->state.isOpen());
    EXPECT_EQ(vm->errorText(), told);
    EXPECT_EQ(*rig.cues, QList<SoundCue>{SoundCue::vaultOperationEnded});

    // Closes the vault behind the model's back, in the backend's list; the sheet is then raised
    // directly, without a first open that asks for a password.
    rig.backend->setState(closed.id, VaultOpenState::closed());
    vm->showUnlockSheetForTesting(closed.id);
    // The first open has already taken the notice, so it has to be set again.
    rig.backend->notice = told;
    vm->setUnlockPassword(QStringLiteral("geheim"));
    vm->confirmUnlock();
    settle();
    EXPECT_EQ(vm->errorText(), told);
    // One cue for each of the two opens: a notice on the error line does not make an open a
    // failure.
    EXPECT_EQ(rig.cues->size(), 2);
}

// A change of password or an enlargement whose check repaired the vault
// succeeds, closes its sheet and says on the message line what was repaired.
TEST_F(VaultsVMTest, AChangeOfPasswordOrAnEnlargementThatRepairedTheVaultSaysSo) {
    const QString told = QStringLiteral("The password of “Taxes” was changed; its file system was repaired (2 problems "
                                        "fixed); the repair removed “Brief.txt”, whose record in the image was "
                                        "destroyed.");
    vm->handleMenuAction(VaultMenuAction::changePassword, closed.id);
    rig.backend->notice = told;
    vm->confirmChangePassword(QStringLiteral("alt-geheim"), QStringLiteral("neu-geheim"), false);
    // The notice arrives on the same line as errors, so a text in errorText() does not by itself
    // mean failure; the closed sheet is what shows success here.
    settle();
    EXPECT_FALSE(vm->showingChangePasswordSheet());
    EXPECT_EQ(vm->errorText(), told);

    vm->handleMenuAction(VaultMenuAction::expandQuota, closed.id);
    rig.backend->notice = QStringLiteral("“Taxes” was enlarged; its file system was checked and repaired.");
    vm->confirmExpandQuota(qint64(1) << 30);
    settle();
    EXPECT_FALSE(vm->showingExpandQuotaSheet());
    EXPECT_EQ(vm->errorText(), QStringLiteral("“Taxes” was enlarged; its file system was checked and repaired."));
}

// Cancelling resets the sheet but leaves the saved password alone: the next attempt asks the
// backend again, finds hasSaved still true and turns the switch back on.
TEST_F(VaultsVMTest, CancellingTheSheetTurnsTheSwitchOffAndEmptiesTheField) {
    rig.backend->hasSaved = true;
    rig.backend->openError = VaultError::of(VaultError::Kind::passwordRequired);
    vm->toggleOpenClose(closed.id);
    settle();
    vm->setUnlockPassword(QStringLiteral("halb getippt"));
    vm->cancelUnlock();
    EXPECT_FALSE(vm->showingUnlockSheet());
    EXPECT_FALSE(vm->unlockTargetID());
    EXPECT_TRUE(vm->unlockPassword().isEmpty());
    EXPECT_FALSE(vm->unlockSaveWithTouchID());
    vm->toggleOpenClose(closed.id);
    settle();
    EXPECT_TRUE(vm->unlockSaveWithTouchID());
}

// The busy mark is what stops the second press. It has to hold for the whole time the worker has
// the job, not just until the event queue has run once.
TEST_F(VaultsVMTest, ASecondPressWhileBusyStartsNothingAndTheGuiThreadNeverWaits) {
    rig.backend->gate = std::make_shared<tw::test::Gate>();
    vm->toggleOpenClose(closed.id);
    ASSERT_TRUE(rig.backend->gate->waitEntered());  // the open is held on the worker
    vm->toggleOpenClose(closed.id);
    // Runs what is queued for the GUI thread while the open is still held. It returns although the
    // worker is blocked, and must not clear the busy mark.
    platform::MainThread::drain();
    EXPECT_TRUE(vm->busyIDs().contains(closed.id));
    rig.backend->gate->release();
    settle();
    // An open is noted after the gate, so it is counted after the release. A second queued open
    // would have made this 2.
    EXPECT_EQ(rig.backend->count(QStringLiteral("open")), 1);
    EXPECT_TRUE(vm->busyIDs().isEmpty());
}

TEST_F(VaultsVMTest, LockPlaysItsCueAndAFailureShowsTheTextAndRepublishes) {
    vm->toggleOpenClose(opened.id);
    settle();
    EXPECT_EQ(rig.backend->count(QStringLiteral("close")), 1);
    EXPECT_FALSE(vm->vault(opened.id)->state.isOpen());
    // Locking has a cue of its own; an unlock plays vaultOperationEnded.
    EXPECT_EQ(*rig.cues, QList<SoundCue>{SoundCue::vaultSucceeded});

    rig.backend->setState(opened.id, VaultOpenState::open());
    // The model works from its own copy of the list. Without this reload it would still see the
    // vault as closed, and the next toggle would unlock instead of lock.
    vm->reloadAll();
    settle();
    // Taken after the reload above, so the failed lock has to account for exactly one more.
    const int published = rig.backend->count(QStringLiteral("reloadAndRefresh"));
    rig.backend->closeError = VaultError::processFailed(QStringLiteral("The vault is in use."));
    vm->toggleOpenClose(opened.id);
    settle();
    EXPECT_EQ(vm->errorText(), QStringLiteral("The vault is in use."));
    EXPECT_EQ(rig.backend->count(QStringLiteral("reloadAndRefresh")), published + 1);
    // Still the cue of the first, successful lock: a failure plays none.
    EXPECT_EQ(rig.cues->size(), 1);
    EXPECT_TRUE(vm->busyIDs().isEmpty());
}

// Runs under a test clock, because a successful measurement stamps the record with the current
// time and the test compares that stamp exactly.
TEST_F(VaultsVMTest, RefreshOfOneVaultUpdatesOnlyItsCopyAndRefusesARepeat) {
    platform::TestClock clock(QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC));
    platform::Clock::setCurrent(&clock);
    rig.backend->gate = nullptr;
    const int published = rig.backend->count(QStringLiteral("reloadAndRefresh"));

    // No measurement: the refresh ends and its mark goes, but the record keeps its old time.
    rig.backend->measured.reset();
    vm->refreshVault(opened.id);
    // Refused because the first refresh still runs; refreshOne is counted once below.
    vm->refreshVault(opened.id);
    EXPECT_TRUE(vm->refreshingIDs().contains(opened.id));
    settle();
    EXPECT_EQ(rig.backend->count(QStringLiteral("refreshOne")), 1);
    EXPECT_TRUE(vm->refreshingIDs().isEmpty());
    EXPECT_EQ(vm->vault(opened.id)->updatedAt, opened.updatedAt);

    rig.backend->measured = 123456789;
    vm->refreshVault(opened.id);
    settle();
    EXPECT_EQ(vm->vault(opened.id)->usedBytes, 123456789);
    EXPECT_EQ(vm->vault(opened.id)->updatedAt, clock.wallNow());
    // Compares the whole record, to show that the other vault was not touched.
    EXPECT_EQ(*vm->vault(closed.id), closed);
    // A refresh of one vault must not turn into a reload of the whole list.
    EXPECT_EQ(rig.backend->count(QStringLiteral("reloadAndRefresh")), published);
    // The clock lives on this test's stack, so it has to be taken out before the function returns.
    platform::Clock::setCurrent(nullptr);
}

TEST_F(VaultsVMTest, RevealOpensOnlyAMountedVault) {
    // A closed vault has no mount point: nothing is asked of the workspace
    // and the error line stays as it was.
    vm->handleMenuAction(VaultMenuAction::changePassword, closed.id);
    vm->revealVault(closed.id);
    EXPECT_FALSE(vm->errorText());
}

TEST_F(VaultsVMTest, RevealOpensTheMountPointOnlyWhenItIsAFolder) {
    // The page hands the path to the person's default handler: a link or a
    // file planted at the mount point is never opened.
    tw::test::FixtureTree tree;
    const QString folder = tree.folder(QStringLiteral("Tresor ä"));
    const QString link = tree.symlink(QStringLiteral("Verknüpfung"), folder);
    const QString file = tree.file(QStringLiteral("Datei ö"), "x");
    struct Case {
        QString mountPoint;
        bool opens;
    };
    // The link points at a real folder and is still refused, so a check that follows links would
    // not pass here.
    for (const Case& c : {Case{folder, true}, Case{link, false}, Case{file, false}}) {
        VaultRecord mounted = opened;
        mounted.mountPoint = c.mountPoint;
        rig.backend->list = {closed, mounted};
        // A model of its own for each case, as the fixture's model has already read a list with
        // another mount point.
        auto model = std::make_unique<VaultsVM>(rig.options());
        model->bootstrap();
        ASSERT_TRUE(model->settleForTesting());
        platform::FakeWorkspace ws;
        // The shared workspace is a global that points at a local object; it is reset right after
        // the call, before ws goes out of scope.
        platform::Workspace::setSharedForTesting(&ws);
        model->revealVault(mounted.id);
        platform::Workspace::setSharedForTesting(nullptr);
        EXPECT_EQ(ws.openedURLs.size(), c.opens ? 1 : 0) << c.mountPoint.toStdString();
    }
}

// A failed lock serves just to put an error on the line. The sheets then keep separate targets:
// raising delete or change password does not disturb the expand target, which is dismissed at the
// end.
TEST_F(VaultsVMTest, MenuActionsClearTheErrorAndRaiseTheirSheetOnTheirVault) {
    rig.backend->closeError = VaultError::processFailed(QStringLiteral("busy"));
    vm->toggleOpenClose(opened.id);
    settle();
    ASSERT_TRUE(vm->errorText());
    vm->handleMenuAction(VaultMenuAction::expandQuota, closed.id);
    EXPECT_FALSE(vm->errorText());
    EXPECT_TRUE(vm->showingExpandQuotaSheet());
    EXPECT_EQ(vm->expandQuotaTargetID(), closed.id);
    vm->handleMenuAction(VaultMenuAction::deleteVault, opened.id);
    EXPECT_EQ(vm->deleteTargetID(), opened.id);
    vm->handleMenuAction(VaultMenuAction::changePassword, closed.id);
    EXPECT_EQ(vm->changePasswordTargetID(), closed.id);
    // Dismissing clears the target as well, unlike hideSheet below, which lowers the flag alone.
    vm->dismissExpandQuota();
    EXPECT_FALSE(vm->showingExpandQuotaSheet());
    EXPECT_FALSE(vm->expandQuotaTargetID());
    vm->hideSheet(VaultSheet::deleteVault);  // by the window: the target stays
    EXPECT_FALSE(vm->showingDeleteSheet());
    EXPECT_EQ(vm->deleteTargetID(), opened.id);
}

// The length rule belongs to the manager, whose refusal is faked here. The model trims, passes on
// and shows the answer. After a refusal the sheet and its target stay, so the same sheet can be
// confirmed again.
TEST_F(VaultsVMTest, ChangePasswordTrimsBothPasswordsAndClosesOnlyOnSuccess) {
    vm->handleMenuAction(VaultMenuAction::changePassword, closed.id);
    rig.backend->changeError = VaultError::processFailed(QStringLiteral("Password must be at least 6 characters."));
    vm->confirmChangePassword(QStringLiteral("  alt-geheim "), QStringLiteral("  neu  "), true);
    settle();
    // Counted after trimming: "neu" is what the manager sees and refuses.
    EXPECT_EQ(rig.backend->lastOld, QStringLiteral("alt-geheim"));
    EXPECT_EQ(rig.backend->lastNew, QStringLiteral("neu"));
    EXPECT_EQ(vm->errorText(), QStringLiteral("Password must be at least 6 characters."));
    EXPECT_TRUE(vm->showingChangePasswordSheet());
    EXPECT_EQ(vm->changePasswordTargetID(), closed.id);

    rig.backend->changeError.reset();
    // The inner space survives and the line break at the end goes: "neues Passwort" arrives.
    vm->confirmChangePassword(QStringLiteral("alt-geheim"), QStringLiteral(" neues Passwort\n"), false);
    settle();
    EXPECT_EQ(rig.backend->lastNew, QStringLiteral("neues Passwort"));
    EXPECT_FALSE(rig.backend->lastRemember);
    EXPECT_FALSE(vm->showingChangePasswordSheet());
    EXPECT_FALSE(vm->changePasswordTargetID());
    EXPECT_FALSE(vm->errorText());
    EXPECT_TRUE(rig.cues->isEmpty());
}

// The sheet gives the amount to add, while the backend expects the new total. The vault starts at
// 10 << 30, so adding 5 << 30 must ask for 15 << 30 = 16106127360 bytes.
TEST_F(VaultsVMTest, ExpandAsksForTheSumAndRefusesAnOverflow) {
    vm->handleMenuAction(VaultMenuAction::expandQuota, closed.id);
    rig.backend->expandError = VaultError::processFailed(QStringLiteral("resize failed"));
    vm->confirmExpandQuota(qint64(5) << 30);
    settle();
    EXPECT_EQ(rig.backend->lastSize, qint64(15) << 30);
    EXPECT_TRUE(vm->showingExpandQuotaSheet());
    EXPECT_EQ(vm->errorText(), QStringLiteral("resize failed"));

    rig.backend->expandError.reset();
    // Adding 10 << 30 to the largest qint64 does not fit, and signed overflow is undefined in C++.
    // The model has to notice before it adds; the count of 1 shows that the backend was not asked.
    vm->confirmExpandQuota(std::numeric_limits<qint64>::max());
    settle();
    EXPECT_EQ(rig.backend->count(QStringLiteral("expandQuota")), 1);
    EXPECT_EQ(vm->errorText(), QStringLiteral("New quota must be larger than current quota."));

    // The refusal left the sheet and its target in place, so a sensible amount goes through
    // without raising it again.
    vm->confirmExpandQuota(qint64(1) << 30);
    settle();
    EXPECT_FALSE(vm->showingExpandQuotaSheet());
    EXPECT_FALSE(vm->expandQuotaTargetID());
}

// The backend refuses first, as it would for a vault that is not closed. Sheet, target and list
// stay as they were until a second confirmation succeeds.
TEST_F(VaultsVMTest, DeleteClosesItsSheetOnlyOnSuccess) {
    vm->handleMenuAction(VaultMenuAction::deleteVault, closed.id);
    rig.backend->deleteError = VaultError::of(VaultError::Kind::vaultMustBeClosed);
    vm->confirmDelete();
    settle();
    EXPECT_TRUE(vm->showingDeleteSheet());
    EXPECT_EQ(vm->errorText(), QStringLiteral("Please close the vault first."));
    EXPECT_EQ(vm->vaults().size(), 2);

    rig.backend->deleteError.reset();
    vm->confirmDelete();
    settle();
    EXPECT_FALSE(vm->showingDeleteSheet());
    EXPECT_FALSE(vm->deleteTargetID());
    EXPECT_EQ(vm->vaults().size(), 1);
    // Looking up a deleted id gives no record, which callers must be ready for.
    EXPECT_FALSE(vm->vault(closed.id));
}

TEST_F(VaultsVMTest, CreateReportsItsFailureAndPublishes) {
    rig.backend->createError = VaultError::processFailed(QStringLiteral("No space left."));
    vm->createVault(QStringLiteral("Neu"), qint64(1) << 30, QStringLiteral("geheim"), true);
    settle();
    EXPECT_EQ(vm->errorText(), QStringLiteral("No space left."));
    rig.backend->createError.reset();
    vm->createVault(QStringLiteral("Neu"), qint64(2) << 30, QStringLiteral("geheim"), false);
    settle();
    EXPECT_FALSE(vm->errorText());
    // The two vaults of the fixture plus the second attempt; the failed one added nothing.
    EXPECT_EQ(vm->vaults().size(), 3);
    // The backend appends new vaults, so the last record is the one just made.
    EXPECT_EQ(vm->vaults().last().maxSizeBytes, qint64(2) << 30);
}

// The page's sheet trims, but the model must not rely on its caller: a
// vault made with white space around its password could never be opened
// with what unlock passes on.
TEST_F(VaultsVMTest, CreateTrimsThePasswordAsUnlockDoes) {
    vm->createVault(QStringLiteral("Neu"), qint64(1) << 30, QStringLiteral("  geheim Wort \n"), false);
    settle();
    EXPECT_EQ(rig.backend->lastPassword, QStringLiteral("geheim Wort"));
}

// The model keeps a confirmed unlock until bootstrap gives it a manager, and runs it once then.
// The vault counts as busy meanwhile.
TEST_F(VaultsVMTest, AnUnlockConfirmedBeforeBootstrapWaitsForTheManager) {
    VaultsVM fresh(rig.options());
    fresh.showUnlockSheetForTesting(closed.id);
    fresh.setUnlockPassword(QStringLiteral(" korrekt Pferd "));
    fresh.confirmUnlock();
    // Settling succeeds although the unlock is still waiting: without a manager there is no job to
    // wait for.
    ASSERT_TRUE(fresh.settleForTesting());
    EXPECT_TRUE(fresh.busyIDs().contains(closed.id));
    EXPECT_EQ(rig.backend->count(QStringLiteral("open")), 0);

    fresh.bootstrap();
    ASSERT_TRUE(fresh.settleForTesting());
    EXPECT_EQ(rig.backend->count(QStringLiteral("open")), 1);
    EXPECT_EQ(rig.backend->lastPassword, QStringLiteral("korrekt Pferd"));
    EXPECT_TRUE(fresh.busyIDs().isEmpty());
    EXPECT_TRUE(fresh.vault(closed.id)->state.isOpen());
}

// The answer comes later on, so the caller names a QObject as context. If that object is destroyed
// before the answer is delivered, the callback is dropped, which matters for a sheet closed during
// a read.
TEST_F(VaultsVMTest, SavedPasswordReachesOnlyALivingContext) {
    rig.backend->savedRead = std::optional<QString>(QStringLiteral("gespeichert"));
    QObject context;
    std::optional<QString> got;
    vm->fetchSavedPassword(closed.id, &context, [&](const VaultResult<std::optional<QString>>& r) {
        got = r.ok() ? r.value() : std::nullopt;
    });
    settle();
    EXPECT_EQ(got, QStringLiteral("gespeichert"));
    EXPECT_EQ(rig.backend->count(QStringLiteral("read:Use saved password")), 1);

    // Declared outside the block so it outlives the context and can be read after settling.
    bool called = false;
    {
        QObject gone;
        vm->fetchSavedPassword(closed.id, &gone, [&](const auto&) { called = true; });
    }
    settle();
    EXPECT_FALSE(called);
}

// Destroying the model must not wait for a stuck job. It cancels prompts, gives the worker its
// deadline of 0.01 seconds and goes on; the abandoned job later runs to its end against the shared
// backend.
TEST(VaultsVMQuit, TheWorkerIsLeftAtItsDeadlineAndPendingPromptsAreCancelled) {
    FakeRig rig;
    VaultRecord v = sampleVault(QStringLiteral("Ablage"));
    rig.backend->list = {v};
    auto gate = std::make_shared<tw::test::Gate>();
    {
        VaultsVM::Options o = rig.options();
        o.quitDeadlineSeconds = 0.01;
        VaultsVM vm(o);
        vm.bootstrap();
        ASSERT_TRUE(vm.settleForTesting());
        // Set after the bootstrap has settled. The test keeps its own pointer to the gate, to
        // release it once the model is gone.
        rig.backend->gate = gate;
        vm.toggleOpenClose(v.id);
        ASSERT_TRUE(gate->waitEntered());
        vm.reloadAll();  // queued behind the held open: dropped at quit
    }
    EXPECT_TRUE(rig.backend->promptsCancelled);
    // Read while the open is still held at its gate, so nothing can add to the count between here
    // and the release.
    const int published = rig.backend->count(QStringLiteral("reloadAndRefresh"));
    gate->release();
    // The held open ends on its own and publishes its list to nobody.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return rig.backend->count(QStringLiteral("vaults")) >= 4; }));
    // Runs what the abandoned job may have posted to the GUI thread; with the model destroyed, it
    // must find no receiver.
    platform::MainThread::drain();
    // The one extra reload comes from the held open's own job. Had the queued reloadAll survived,
    // it would have added another.
    EXPECT_EQ(rig.backend->count(QStringLiteral("reloadAndRefresh")), published + 1);
}

}  // namespace
