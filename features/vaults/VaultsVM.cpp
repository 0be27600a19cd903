/*
 * Keeps the vault page's list, sheets, marks and message line on the GUI thread while the vault
 * work itself runs on one worker. A request is checked against the current state and queued as a
 * job by run(); the job calls the backend, and its outcome returns as a step that deliver() posts
 * to the model, which then changes its fields and emits signals. bootstrap() has to come first,
 * since its job builds the backend that later jobs use. Before it, an unlock is held back and a
 * request for a saved password gets an empty answer, while requests such as create or delete are
 * ignored.
 */
#include "features/vaults/VaultsVM.h"
#include "platform/ConsoleLog.h"

#include "features/vaults/VaultManager.h"
#include "features/vaults/VaultRegistry.h"
#include "features/vaults/VaultSecretStore.h"
#include "platform/MainThread.h"
#include "platform/UserPresence.h"
#include "platform/Workspace.h"

#include <QDebug>
#include <QFile>
#include <QElapsedTimer>
#include <QUrl>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

namespace vaults {

namespace {

// The keychain store of the page's manager. Once the page is going, a read
// that would show the presence prompt answers as a cancelled prompt instead,
// so no prompt appears for a page that is gone.
class PromptGuardedSecretStore final : public VaultSecretStore {
public:
    PromptGuardedSecretStore(std::shared_ptr<VaultSecretStore> inner, std::shared_ptr<std::atomic<bool>> cancelled)
        : inner_(std::move(inner)), cancelled_(std::move(cancelled)) {}
    VaultResult<void> save(const QString& password, const QUuid& id, bool requireUserPresence) override {
        return inner_->save(password, id, requireUserPresence);
    }
    VaultResult<std::optional<QString>> read(const QUuid& id, bool useAuthenticationContext,
                                            const QString& reason) override {
        // Only reads with an authentication context are cut off; the others still pass through
        // after a cancel. The empty optional is a successful result, so the caller sees "no
        // password" and not an error.
        if (useAuthenticationContext && cancelled_->load())
            return std::optional<QString>();
        return inner_->read(id, useAuthenticationContext, reason);
    }
    bool hasItem(const QUuid& id) override { return inner_->hasItem(id); }
    VaultResult<void> remove(const QUuid& id) override { return inner_->remove(id); }

private:
    std::shared_ptr<VaultSecretStore> inner_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class ManagerBackend final : public VaultBackend {
public:
    ManagerBackend(std::shared_ptr<VaultStore> store, std::shared_ptr<VaultSecretStore> secrets)
        : cancelled_(std::make_shared<std::atomic<bool>>(false)) {
        // This process will hold vault passwords: a crash leaves no core.
        const struct rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Built after the core limit is in place. The manager is given the wrapped store, and the
        // wrapper shares the flag with this object, so setting it in cancelPendingPrompts() takes
        // effect on the very next read.
        manager_ = std::make_unique<VaultManager>(
            std::move(store), std::make_shared<PromptGuardedSecretStore>(std::move(secrets), cancelled_));
    }

    QList<VaultRecord> vaults() override { return manager_->vaults(); }
    void reloadAndRefresh() override { manager_->reloadAndRefresh(); }
    void refreshHoldingLock() override {
        // Only this call takes the manager's lock before going on; the other calls here are
        // forwarded without it.
        std::lock_guard guard(manager_->lock());
        manager_->refresh();
    }
    VaultResult<VaultRecord> create(const QString& name, qint64 sizeBytes, const QString& password,
                                    bool remember) override {
        return manager_->create(name, sizeBytes, password, remember);
    }
    VaultResult<VaultRecord> open(const QUuid& id, const std::optional<QString>& password, bool remember) override {
        return manager_->open(id, password, remember);
    }
    VaultResult<void> close(const QUuid& id) override { return manager_->close(id); }
    std::optional<QString> takeNotice(const QUuid& id) override { return manager_->takeNotice(id); }
    std::optional<qint64> refreshOne(const QUuid& id) override { return manager_->refreshOne(id); }
    VaultResult<void> changePassword(const QUuid& id, const std::optional<QString>& oldPassword,
                                     const QString& newPassword, bool remember) override {
        return manager_->changePassword(id, oldPassword, newPassword, remember);
    }
    VaultResult<void> expandQuota(const QUuid& id, qint64 newSizeBytes) override {
        return manager_->expandQuota(id, newSizeBytes);
    }
    VaultResult<void> deleteVault(const QUuid& id) override { return manager_->deleteVault(id); }
    VaultResult<std::optional<QString>> readSavedPassword(const QUuid& id, const QString& reason) override {
        return manager_->secrets().read(id, true, reason);
    }
    bool hasSavedPassword(const QUuid& id) override { return manager_->secrets().hasItem(id); }
    // A failed removal is discarded, so an unlock that also forgets the password still counts as a
    // success.
    void forgetSavedPassword(const QUuid& id) override { (void)manager_->secrets().remove(id); }
    // Called from the GUI thread while a job may be inside the manager, so it touches nothing but
    // an atomic flag. It stops later prompts; a read already past the check goes on.
    void cancelPendingPrompts() override { cancelled_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::unique_ptr<VaultManager> manager_;
};

// Trimmed as the sheets trim: white space and line breaks at both ends.
QString trimmedPassword(const QString& text) { return text.trimmed(); }

}  // namespace

std::shared_ptr<VaultBackend> makeManagerBackend() {
    const QString registry = vaultRegistryURL();
    auto backend = makeManagerBackend(std::make_shared<FileVaultStore>(registry),
                                      std::make_shared<KeychainVaultSecretStore>(
                                          KeychainVaultSecretStore::defaultService(),
                                          KeychainVaultSecretStore::defaultAccessGroup()));
    qCDebug(twTrace).noquote() << QStringLiteral("Vault registryURL = ") + registry;
    qCDebug(twTrace).noquote() << QStringLiteral("Vault root = ") + vaultsRootURL();
    return backend;
}

std::shared_ptr<VaultBackend> makeManagerBackend(std::shared_ptr<VaultStore> store,
                                                 std::shared_ptr<VaultSecretStore> secrets) {
    return std::make_shared<ManagerBackend>(std::move(store), std::move(secrets));
}

QString vaultErrorMessage(const VaultError& error) { return error.errorDescription(); }

// Where the worker hands its results: the model while it lives. The model
// clears it before it goes, under the same mutex the worker posts under.
struct VaultsVM::Inbox {
    std::mutex mutex;
    VaultsVM* target = nullptr;
};

// The backend, touched only on the worker.
struct VaultsVM::Slot {
    // Needs no lock, since only jobs use it and they run one at a time on the same thread.
    std::shared_ptr<VaultBackend> backend;
    // Set from the GUI thread, read on the worker.
    std::mutex mutex;
    // The same backend under a second name: stored by the bootstrap job on the worker and read by
    // the destructor on the GUI thread, which is why both take the mutex.
    std::shared_ptr<VaultBackend> forCancel;
};

VaultsVM::VaultsVM(QObject* parent) : VaultsVM(Options(), parent) {}

VaultsVM::VaultsVM(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      inbox_(std::make_shared<Inbox>()),
      slot_(std::make_shared<Slot>()),
      worker_(std::make_unique<VaultWorker>()) {
    inbox_->target = this;
    // The factory is only stored here. bootstrap() calls it inside its first job, so building the
    // manager does not hold up the GUI thread.
    if (!options_.makeBackend)
        options_.makeBackend = [] { return makeManagerBackend(); };
}

// The order matters. First the inbox is cut, so no further step is posted to this object; then
// prompts are refused, so a queued read cannot ask for one and use up the deadline; only then does
// the wait for the worker begin. A job that outlives the deadline owns its inbox and slot through
// shared pointers and can end without the model.
VaultsVM::~VaultsVM() {
    {
        std::lock_guard guard(inbox_->mutex);
        inbox_->target = nullptr;
    }
    {
        std::lock_guard guard(slot_->mutex);
        // Null when bootstrap() was not called or its job has not stored a backend yet.
        if (slot_->forCancel)
            slot_->forCancel->cancelPendingPrompts();
    }
    worker_->stop(options_.quitDeadlineSeconds);
    platform::wipeSecret(unlockPassword_);
}

// The pointer leads into vaults_ and holds only until that list next changes. Use it at once, and
// copy what a job needs.
const VaultRecord* VaultsVM::vault(const QUuid& id) const {
    for (const VaultRecord& v : vaults_)
        if (v.id == id)
            return &v;
    return nullptr;
}

void VaultsVM::deliver(const std::shared_ptr<Inbox>& inbox, std::function<void(VaultsVM&)> step) {
    // The mutex is held across both the null check and the post, so the destructor cannot clear
    // the target and go on destroying the model between the two.
    std::lock_guard guard(inbox->mutex);
    VaultsVM* vm = inbox->target;
    if (!vm)
        return;
    platform::MainThread::post(vm, [vm, step = std::move(step)] { step(*vm); });
}

// The queued closure holds the slot and the inbox and not this, so it stays valid after the model
// is gone. The backend is looked up when the job runs, not when it is queued, which lets
// bootstrap() queue waiting jobs behind the one that builds it.
void VaultsVM::run(Job job) {
    worker_->submit([slot = slot_, inbox = inbox_, job = std::move(job)] {
        if (slot->backend)
            job(*slot->backend, inbox);
    });
}

// Callers evaluate this in the capture list of the step they deliver, so the reload runs on the
// worker and the GUI thread receives only the finished list.
QList<VaultRecord> VaultsVM::publish(VaultBackend& backend) {
    backend.reloadAndRefresh();
    return backend.vaults();
}

void VaultsVM::setVaults(QList<VaultRecord> list) {
    // Jobs publish the list whether or not it changed; an equal one ends here, so the page updates
    // only for a real difference.
    if (list == vaults_)
        return;
    vaults_ = std::move(list);
    emit vaultsChanged();
}

void VaultsVM::setErrorText(std::optional<QString> text) {
    if (text == errorText_)
        return;
    errorText_ = std::move(text);
    emit errorTextChanged();
}

void VaultsVM::endBusy(const QUuid& id) {
    // remove() tells whether the id was there, so the signal goes out only when a mark really
    // ended.
    if (busyIDs_.remove(id))
        emit marksChanged();
}

void VaultsVM::playCue(SoundCue cue) {
    if (options_.playCue)
        options_.playCue(cue);
    else
        playSound(cue);
}

void VaultsVM::setUnlockPassword(const QString& password) {
    if (password == unlockPassword_)
        return;
    platform::wipeSecret(unlockPassword_);
    unlockPassword_ = password;
    emit sheetsChanged();
}

void VaultsVM::setUnlockSaveWithTouchID(bool on) {
    if (on == unlockSaveWithTouchID_)
        return;
    unlockSaveWithTouchID_ = on;
    emit sheetsChanged();
}

void VaultsVM::dismissChangePassword() {
    showingChangePasswordSheet_ = false;
    changePasswordTargetID_.reset();
    emit sheetsChanged();
}

void VaultsVM::dismissExpandQuota() {
    showingExpandQuotaSheet_ = false;
    expandQuotaTargetID_.reset();
    emit sheetsChanged();
}

void VaultsVM::dismissDelete() {
    showingDeleteSheet_ = false;
    deleteTargetID_.reset();
    emit sheetsChanged();
}

// Clears only the showing flag and keeps the target id, unlike the dismiss functions, which forget
// the target as well.
void VaultsVM::hideSheet(VaultSheet sheet) {
    // Stays null unless a case sets it and is dereferenced right after the switch, so a new
    // VaultSheet value needs its own case.
    bool* flag = nullptr;
    switch (sheet) {
    case VaultSheet::unlock: flag = &showingUnlockSheet_; break;
    case VaultSheet::changePassword: flag = &showingChangePasswordSheet_; break;
    case VaultSheet::expandQuota: flag = &showingExpandQuotaSheet_; break;
    case VaultSheet::deleteVault: flag = &showingDeleteSheet_; break;
    }
    if (!*flag)
        return;
    *flag = false;
    emit sheetsChanged();
}

void VaultsVM::bootstrap() {
    if (booted_)
        return;
    // Set before the job has run: it means that the construction is queued, not that it is done.
    // That is enough for later requests, because their jobs line up behind it.
    booted_ = true;
    worker_->submit([slot = slot_, inbox = inbox_, make = options_.makeBackend] {
        std::shared_ptr<VaultBackend> backend = make();
        if (!backend)
            return;
        {
            // The reference for cancelling is stored before the backend is first used, so a page
            // that closes during the reload below can already refuse prompts.
            std::lock_guard guard(slot->mutex);
            slot->forCancel = backend;
        }
        slot->backend = backend;
        // The list goes out three times, before the reload, after it and after the refresh under
        // the lock, so the page has something to show while the later steps still run.
        auto show = [&inbox](QList<VaultRecord> list) {
            deliver(inbox, [list = std::move(list)](VaultsVM& vm) { vm.setVaults(list); });
        };
        show(backend->vaults());
        backend->reloadAndRefresh();
        show(backend->vaults());
        backend->refreshHoldingLock();
        show(backend->vaults());
    });
    // The construction job is already in the queue, so these run after it and in the order in
    // which they were asked for.
    for (Job& job : waitingForBoot_)
        run(std::move(job));
    waitingForBoot_.clear();
}

void VaultsVM::createVault(const QString& name, qint64 sizeBytes, const QString& password, bool saveWithTouchID) {
    if (!booted_)
        return;
    // Trimmed as unlock and change trim, so the vault opens with what the
    // person types again, whoever called.
    run([name, sizeBytes, password = trimmedPassword(password), saveWithTouchID](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) mutable {
        VaultResult<VaultRecord> made = b.create(name, sizeBytes, password, saveWithTouchID);
        // The job wipes its own copy as soon as create() is done with it, before the reload in
        // publish(). Wiping changes the captured value, so the lambda has to be mutable.
        platform::wipeSecret(password);
        std::optional<QString> error;
        if (!made.ok())
            error = vaultErrorMessage(made.error());
        // A failed create publishes too, so the list shows whatever the attempt left behind. An
        // empty error clears an older message.
        deliver(inbox, [error, list = publish(b)](VaultsVM& vm) {
            vm.setErrorText(error);
            vm.setVaults(list);
        });
    });
}

void VaultsVM::reloadAll() {
    if (!booted_)
        return;
    run([](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) {
        deliver(inbox, [list = publish(b)](VaultsVM& vm) { vm.setVaults(list); });
    });
}

void VaultsVM::refreshVault(const QUuid& id) {
    if (!booted_ || refreshingIDs_.contains(id))
        return;
    // The id stays in the set from here until applyUsedBytes() removes it, so repeated requests
    // for one vault join the refresh already under way.
    refreshingIDs_.insert(id);
    emit marksChanged();
    run([id](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) {
        const std::optional<qint64> used = b.refreshOne(id);
        deliver(inbox, [id, used](VaultsVM& vm) { vm.applyUsedBytes(id, used); });
    });
}

void VaultsVM::applyUsedBytes(const QUuid& id, std::optional<qint64> usedBytes) {
    // The mark ends first, even when no size came back or the vault has left the list meanwhile.
    // Without a size, the old number and its time stay as they were.
    if (refreshingIDs_.remove(id))
        emit marksChanged();
    if (!usedBytes)
        return;
    for (VaultRecord& v : vaults_) {
        if (v.id == id) {
            v.usedBytes = *usedBytes;
            v.updatedAt = platform::Clock::current().wallNow();
            emit vaultsChanged();
            return;
        }
    }
}

void VaultsVM::toggleOpenClose(const QUuid& id) {
    if (!booted_ || busyIDs_.contains(id))
        return;
    // Marked on the GUI thread before anything is queued, so a second press returns at the check
    // above and does not queue the opposite action. Each outcome of openVault() and closeVault()
    // ends the mark in its step.
    busyIDs_.insert(id);
    emit marksChanged();
    setErrorText(std::nullopt);
    // An id that is not in the list counts as closed and goes to openVault(), which leaves the
    // answer to the backend.
    const VaultRecord* v = vault(id);
    if (v && v->state.isOpen())
        closeVault(id);
    else
        openVault(id);
}

void VaultsVM::openVault(const QUuid& id) {
    run([id](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) {
        // The first try passes no password, so a vault with a saved one can open without the
        // sheet. Three outcomes follow, opened, password needed or failed, and each delivers
        // exactly one step.
        VaultResult<VaultRecord> opened = b.open(id, std::nullopt, false);
        if (opened.ok()) {
            deliver(inbox, [id, notice = b.takeNotice(id), list = publish(b)](VaultsVM& vm) {
                vm.endBusy(id);
                vm.setErrorText(notice);
                vm.setVaults(list);
                vm.playCue(SoundCue::vaultOperationEnded);
            });
            return;
        }
        if (opened.error().kind() == VaultError::Kind::passwordRequired) {
            // No saved password, or the prompt was cancelled: ask for it.
            const bool saved = b.hasSavedPassword(id);
            deliver(inbox, [id, saved](VaultsVM& vm) {
                vm.endBusy(id);
                vm.unlockTargetID_ = id;
                // Text from an earlier unlock, perhaps for another vault, must not stand in the
                // field for this one.
                platform::wipeSecret(vm.unlockPassword_);
                vm.unlockPassword_.clear();
                // With an item still in the keychain the switch starts on. Otherwise someone who
                // cancels the prompt and types the password would unlock with the switch off, and
                // confirmUnlock() would then remove the saved one.
                vm.unlockSaveWithTouchID_ = saved;
                vm.showingUnlockSheet_ = true;
                emit vm.sheetsChanged();
                vm.setErrorText(std::nullopt);
            });
            return;
        }
        deliver(inbox, [id, error = vaultErrorMessage(opened.error()), list = publish(b)](VaultsVM& vm) {
            vm.endBusy(id);
            vm.setErrorText(error);
            vm.setVaults(list);
        });
    });
}

void VaultsVM::closeVault(const QUuid& id) {
    run([id](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) {
        VaultResult<void> closed = b.close(id);
        std::optional<QString> error;
        if (!closed.ok())
            error = vaultErrorMessage(closed.error());
        deliver(inbox, [id, error, list = publish(b)](VaultsVM& vm) {
            vm.endBusy(id);
            vm.setErrorText(error);
            vm.setVaults(list);
            if (!error)
                vm.playCue(SoundCue::vaultSucceeded);
        });
    });
}

void VaultsVM::revealVault(const QUuid& id) {
    const VaultRecord* v = vault(id);
    if (v)
        openVaultMountPoint(*v, platform::Workspace::shared());
}

bool openVaultMountPoint(const VaultRecord& vault, platform::Workspace& workspace) {
    if (!vault.mountPoint || vault.mountPoint->isEmpty())
        return false;
    // Opening hands the path to the person's default handler: only a real
    // folder goes there, never a file or a link planted at the mount point.
    struct stat st {};
    // lstat() does not follow a link, so a link to a folder also fails the folder test. A path
    // that does not exist is refused by the nonzero result.
    if (::lstat(QFile::encodeName(*vault.mountPoint).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return workspace.openURL(QUrl::fromLocalFile(*vault.mountPoint));
}

// Only notes the target and raises the sheet; nothing reaches the worker until the matching
// confirm call. The target is set before the signal, so whoever reacts to it can already read the
// right vault.
void VaultsVM::handleMenuAction(VaultMenuAction action, const QUuid& id) {
    setErrorText(std::nullopt);
    switch (action) {
    case VaultMenuAction::changePassword:
        changePasswordTargetID_ = id;
        showingChangePasswordSheet_ = true;
        break;
    case VaultMenuAction::expandQuota:
        expandQuotaTargetID_ = id;
        showingExpandQuotaSheet_ = true;
        break;
    case VaultMenuAction::deleteVault:
        deleteTargetID_ = id;
        showingDeleteSheet_ = true;
        break;
    }
    emit sheetsChanged();
}

void VaultsVM::cancelUnlock() {
    showingUnlockSheet_ = false;
    // Without a target, a confirmUnlock() that arrives after the cancel returns at once.
    unlockTargetID_.reset();
    platform::wipeSecret(unlockPassword_);
    unlockPassword_.clear();
    unlockSaveWithTouchID_ = false;
    emit sheetsChanged();
}

void VaultsVM::confirmUnlock() {
    if (!unlockTargetID_)
        return;
    QString password = trimmedPassword(unlockPassword_);
    // Tested after trimming, so three spaces count as empty. The sheet stays open, and no job is
    // queued.
    if (password.isEmpty()) {
        setErrorText(QStringLiteral("Password is empty."));
        return;
    }
    const QUuid id = *unlockTargetID_;
    // The switch as it stood when Unlock was pressed decides both saving and
    // forgetting, so the two can never disagree.
    const bool remember = unlockSaveWithTouchID_;
    showingUnlockSheet_ = false;
    emit sheetsChanged();
    setErrorText(std::nullopt);
    // This path does not pass through toggleOpenClose(), so it sets the mark itself; a press on
    // the vault's button is then ignored until the unlock has ended.
    busyIDs_.insert(id);
    emit marksChanged();
    Job unlock = [id, password, remember](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) mutable {
        VaultResult<VaultRecord> opened = b.open(id, password, remember);
        platform::wipeSecret(password);
        std::optional<QString> error;
        if (opened.ok()) {
            // Forgetting waits for a success: after a mistyped password the saved one remains.
            if (!remember)
                b.forgetSavedPassword(id);
            error = b.takeNotice(id);  // shown on the message line; the vault is open
        } else {
            error = vaultErrorMessage(opened.error());
        }
        // ok travels apart from error because a notice fills error on a success too, and the cue
        // must still play then.
        deliver(inbox, [id, error, ok = opened.ok(), list = publish(b)](VaultsVM& vm) {
            vm.endBusy(id);
            vm.setErrorText(error);
            vm.setVaults(list);
            if (ok)
                vm.playCue(SoundCue::vaultOperationEnded);
        });
    };
    // Before the worker has its manager the unlock waits for it; bootstrap
    // queues it right behind the manager's construction.
    if (!booted_) {
        waitingForBoot_.push_back(std::move(unlock));
        return;
    }
    run(std::move(unlock));
}

void VaultsVM::fetchSavedPassword(const QUuid& id, QObject* context, SavedPasswordDone done) {
    // Becomes null when the asking object is destroyed, so the callback is skipped for an object
    // that is gone.
    QPointer<QObject> guard(context);
    if (!booted_) {
        // With no manager yet there is nothing to read, so the answer is the same empty optional
        // that stands for no saved password.
        platform::MainThread::post(this, [guard, done = std::move(done)] {
            if (guard)
                done(std::optional<QString>());
        });
        return;
    }
    run([id, guard, done = std::move(done)](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) {
        // May wait for the presence prompt, and since jobs run one at a time, whatever is queued
        // behind it waits as well.
        VaultResult<std::optional<QString>> read = b.readSavedPassword(id, QStringLiteral("Use saved password"));
        deliver(inbox, [guard, done, read](VaultsVM&) mutable {
            if (guard)
                done(read);
            if (read.ok() && read.value())
                platform::wipeSecret(*read.value());
        });
        if (read.ok() && read.value())
            platform::wipeSecret(*read.value());
    });
}

void VaultsVM::confirmChangePassword(const QString& oldPassword, const QString& newPassword, bool saveWithTouchID) {
    if (!changePasswordTargetID_ || !booted_)
        return;
    // Trimmed as create and unlock trim, so the minimum length counts what
    // can be typed again at the next unlock.
    QString oldTrimmed = trimmedPassword(oldPassword);
    QString newTrimmed = trimmedPassword(newPassword);
    const QUuid id = *changePasswordTargetID_;
    run([id, oldTrimmed, newTrimmed, saveWithTouchID](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) mutable {
        // The result decides what the message line shows: the notice, if there is one, after a
        // success, and the error text after a failure.
        VaultResult<void> changed = b.changePassword(id, oldTrimmed, newTrimmed, saveWithTouchID);
        platform::wipeSecret(oldTrimmed);
        platform::wipeSecret(newTrimmed);
        // A success may still have something to tell: what the check before
        // it repaired, on the message line.
        const std::optional<QString> error = changed.ok() ? b.takeNotice(id) : vaultErrorMessage(changed.error());
        // The sheet is dismissed only after a success. After a failure it keeps its target, so the
        // person can correct the entry and confirm again.
        deliver(inbox, [error, ok = changed.ok(), list = publish(b)](VaultsVM& vm) {
            if (ok)
                vm.dismissChangePassword();
            vm.setErrorText(error);
            vm.setVaults(list);
        });
    });
}

void VaultsVM::confirmExpandQuota(qint64 additionalBytes) {
    if (!expandQuotaTargetID_ || !booted_)
        return;
    const VaultRecord* v = vault(*expandQuotaTargetID_);
    if (!v)
        return;
    // The backend is given the new total and not the addition: a limit of 1000 bytes with 500 more
    // is passed on as 1500. A sum that fails the check shows its message, and no job is queued.
    const VaultResult<qint64> newSize = checkedQuotaSum(v->maxSizeBytes, additionalBytes);
    if (!newSize.ok()) {
        setErrorText(vaultErrorMessage(newSize.error()));
        return;
    }
    // v leads into vaults_, which may be replaced before the job runs, so the id and the new size
    // are copied now.
    const QUuid id = v->id;
    run([id, size = newSize.value()](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) {
        VaultResult<void> expanded = b.expandQuota(id, size);
        const std::optional<QString> error = expanded.ok() ? b.takeNotice(id) : vaultErrorMessage(expanded.error());
        deliver(inbox, [error, ok = expanded.ok(), list = publish(b)](VaultsVM& vm) {
            if (ok)
                vm.dismissExpandQuota();
            vm.setErrorText(error);
            vm.setVaults(list);
        });
    });
}

void VaultsVM::confirmDelete() {
    if (!deleteTargetID_ || !booted_)
        return;
    // The id is copied when the person confirms, so opening the sheet for another vault meanwhile
    // cannot change which one is deleted.
    run([id = *deleteTargetID_](VaultBackend& b, const std::shared_ptr<Inbox>& inbox) {
        VaultResult<void> deleted = b.deleteVault(id);
        std::optional<QString> error;
        if (!deleted.ok())
            error = vaultErrorMessage(deleted.error());
        // No notice is taken here, so error is set only by a failure and can decide alone whether
        // the sheet closes.
        deliver(inbox, [error, list = publish(b)](VaultsVM& vm) {
            if (!error)
                vm.dismissDelete();
            vm.setErrorText(error);
            vm.setVaults(list);
        });
    });
}

// Raises the sheet without the attempt to open that normally comes before it; the password field
// and the switch stay as they are.
void VaultsVM::showUnlockSheetForTesting(const QUuid& id) {
    unlockTargetID_ = id;
    showingUnlockSheet_ = true;
    emit sheetsChanged();
}

// A finished job may have posted a step, and a step run by drain() may queue another job, so one
// pass is not enough. Four rounds follow such chains and still keep the loop bounded.
bool VaultsVM::settleForTesting(double limitSeconds) {
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 4; ++round) {
        // The limit covers all rounds together: with 2 seconds allowed and 500 ms gone, the next
        // wait gets 1.5 seconds.
        const double left = limitSeconds - timer.elapsed() / 1000.0;
        if (left <= 0 || !worker_->waitIdle(left))
            return false;
        platform::MainThread::drain();
    }
    return true;
}

}  // namespace vaults
