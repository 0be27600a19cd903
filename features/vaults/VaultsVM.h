#pragma once

#include "features/vaults/VaultRecord.h"
#include "features/vaults/VaultRegistry.h"
#include "features/vaults/VaultSecretStore.h"
#include "features/vaults/VaultWorker.h"
#include "ui/Sound.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class Workspace;
}

namespace vaults {

// The actions of a vault card's menu.
enum class VaultMenuAction { changePassword, expandQuota, deleteVault };

// The sheets the model shows.
enum class VaultSheet { unlock, changePassword, expandQuota, deleteVault };

// What the vaults page needs of the vault manager. Every call is made on the
// page's vault worker, never on the GUI thread.
class VaultBackend {
public:
    virtual ~VaultBackend() = default;
    // A copy of the list, taken under the manager's lock.
    virtual QList<VaultRecord> vaults() = 0;
    virtual void reloadAndRefresh() = 0;
    // Brings mount states in line while holding the manager's lock.
    virtual void refreshHoldingLock() = 0;
    virtual VaultResult<VaultRecord> create(const QString& name, qint64 sizeBytes, const QString& password,
                                            bool remember) = 0;
    virtual VaultResult<VaultRecord> open(const QUuid& id, const std::optional<QString>& password, bool remember) = 0;
    virtual VaultResult<void> close(const QUuid& id) = 0;
    // What the last successful open has to tell the person (its file system
    // was repaired); taken once.
    virtual std::optional<QString> takeNotice(const QUuid&) { return std::nullopt; }
    virtual std::optional<qint64> refreshOne(const QUuid& id) = 0;
    virtual VaultResult<void> changePassword(const QUuid& id, const std::optional<QString>& oldPassword,
                                             const QString& newPassword, bool remember) = 0;
    virtual VaultResult<void> expandQuota(const QUuid& id, qint64 newSizeBytes) = 0;
    virtual VaultResult<void> deleteVault(const QUuid& id) = 0;
    // The saved password behind the presence prompt; nothing when none is
    // kept or the prompt was cancelled.
    virtual VaultResult<std::optional<QString>> readSavedPassword(const QUuid& id, const QString& reason) = 0;
    // Asked without a prompt.
    virtual bool hasSavedPassword(const QUuid& id) = 0;
    // Failures are dropped.
    virtual void forgetSavedPassword(const QUuid& id) = 0;
    // Called from the GUI thread when the page goes: a prompt not yet shown
    // is answered as cancelled from now on.
    virtual void cancelPendingPrompts() {}
};

// The backend of the applications: the registry file of the app-group
// container, the keychain and the disk-image tool. Built on the worker; prints
// the registry and vaults folder paths.
std::shared_ptr<VaultBackend> makeManagerBackend();
// The same over a given store and keychain (tests).
std::shared_ptr<VaultBackend> makeManagerBackend(std::shared_ptr<VaultStore> store,
                                                 std::shared_ptr<VaultSecretStore> secrets);

// The view model of the vaults page. Lives on the GUI thread; every manager
// call runs on its own worker, in order, and comes back as a queued step, so
// the GUI thread neither waits for a tool run or a prompt nor takes the
// manager's lock.
class VaultsVM final : public QObject {
    Q_OBJECT
public:
    using BackendFactory = std::function<std::shared_ptr<VaultBackend>()>;
    struct Options {
        BackendFactory makeBackend;                  // empty: makeManagerBackend
        std::function<void(SoundCue)> playCue;       // empty: playSound
        double quitDeadlineSeconds = VaultWorker::defaultDeadlineSeconds;
    };

    explicit VaultsVM(QObject* parent = nullptr);
    VaultsVM(Options options, QObject* parent = nullptr);
    ~VaultsVM() override;

    // Published state.
    const QList<VaultRecord>& vaults() const { return vaults_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    const QSet<QUuid>& refreshingIDs() const { return refreshingIDs_; }
    const QSet<QUuid>& busyIDs() const { return busyIDs_; }
    bool showingUnlockSheet() const { return showingUnlockSheet_; }
    const std::optional<QUuid>& unlockTargetID() const { return unlockTargetID_; }
    const QString& unlockPassword() const { return unlockPassword_; }
    bool unlockSaveWithTouchID() const { return unlockSaveWithTouchID_; }
    bool showingChangePasswordSheet() const { return showingChangePasswordSheet_; }
    const std::optional<QUuid>& changePasswordTargetID() const { return changePasswordTargetID_; }
    bool showingExpandQuotaSheet() const { return showingExpandQuotaSheet_; }
    const std::optional<QUuid>& expandQuotaTargetID() const { return expandQuotaTargetID_; }
    bool showingDeleteSheet() const { return showingDeleteSheet_; }
    const std::optional<QUuid>& deleteTargetID() const { return deleteTargetID_; }
    bool hasManager() const { return booted_; }
    const VaultRecord* vault(const QUuid& id) const;

    // Two-way bindings of the unlock sheet.
    void setUnlockPassword(const QString& password);
    void setUnlockSaveWithTouchID(bool on);
    // The page's own closing of a sheet: the flag goes, and the target with it.
    void dismissChangePassword();
    void dismissExpandQuota();
    void dismissDelete();
    // A sheet closed by the window rather than by its close button: only
    // its flag goes.
    void hideSheet(VaultSheet sheet);

    // Operations.
    void bootstrap();
    void createVault(const QString& name, qint64 sizeBytes, const QString& password, bool saveWithTouchID);
    void reloadAll();
    void refreshVault(const QUuid& id);
    void toggleOpenClose(const QUuid& id);
    void revealVault(const QUuid& id);
    void handleMenuAction(VaultMenuAction action, const QUuid& id);
    void cancelUnlock();
    void confirmUnlock();
    // done runs on the GUI thread, only while context lives.
    using SavedPasswordDone = std::function<void(const VaultResult<std::optional<QString>>&)>;
    void fetchSavedPassword(const QUuid& id, QObject* context, SavedPasswordDone done);
    void confirmChangePassword(const QString& oldPassword, const QString& newPassword, bool saveWithTouchID);
    void confirmExpandQuota(qint64 additionalBytes);
    void confirmDelete();

    // Tests: waits until the worker is idle and its results are applied.
    bool settleForTesting(double limitSeconds = 30);
    // Tests: the unlock sheet raised for a vault without asking the manager.
    void showUnlockSheetForTesting(const QUuid& id);

signals:
    void vaultsChanged();
    void marksChanged();  // busyIDs, refreshingIDs
    void errorTextChanged();
    void sheetsChanged();  // any sheet flag, target or unlock field

private:
    struct Inbox;
    struct Slot;
    using Job = std::function<void(VaultBackend&, const std::shared_ptr<Inbox>&)>;
    void run(Job job);
    static void deliver(const std::shared_ptr<Inbox>& inbox, std::function<void(VaultsVM&)> step);
    static QList<VaultRecord> publish(VaultBackend& backend);

    void openVault(const QUuid& id);
    void closeVault(const QUuid& id);
    void applyUsedBytes(const QUuid& id, std::optional<qint64> usedBytes);
    void setVaults(QList<VaultRecord> list);
    void setErrorText(std::optional<QString> text);
    void endBusy(const QUuid& id);
    void playCue(SoundCue cue);

    Options options_;
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<Slot> slot_;
    std::unique_ptr<VaultWorker> worker_;

    QList<VaultRecord> vaults_;
    std::optional<QString> errorText_;
    QSet<QUuid> refreshingIDs_;
    QSet<QUuid> busyIDs_;
    bool showingUnlockSheet_ = false;
    std::optional<QUuid> unlockTargetID_;
    QString unlockPassword_;
    bool unlockSaveWithTouchID_ = true;
    bool showingChangePasswordSheet_ = false;
    std::optional<QUuid> changePasswordTargetID_;
    bool showingExpandQuotaSheet_ = false;
    std::optional<QUuid> expandQuotaTargetID_;
    bool showingDeleteSheet_ = false;
    std::optional<QUuid> deleteTargetID_;
    bool booted_ = false;
    std::vector<Job> waitingForBoot_;  // confirmed before bootstrap, run right after it
};

// The failure text of the page's error line.
QString vaultErrorMessage(const VaultError& error);

// Opens a vault's mount point in the file manager, only when it is a folder
// itself (a link or any other entry there is left alone). False when
// nothing was opened.
bool openVaultMountPoint(const VaultRecord& vault, platform::Workspace& workspace);

}  // namespace vaults
