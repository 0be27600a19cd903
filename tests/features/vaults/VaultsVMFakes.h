/*
 * Replaces the vault manager in tests of the model and the page, keeping its vaults in a plain
 * list. A test puts records and answers into the backend, hands the rig's options to a model, lets
 * the model settle, then reads back calls, last arguments and cues. Test and worker thread share
 * one backend object: its mutex guards the list, the call log and the notice, while answers and
 * last arguments carry no lock, so set and read them when no job is using them.
 */
#pragma once

#include "features/vaults/VaultsVM.h"
#include "tests/common/Gate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vaults::test {

// Two calls with the same name still give different vaults, as the id is fresh, while both
// timestamps are fixed so a later change of updatedAt shows. The default limit is 10 << 30 =
// 10737418240 bytes. A mount point is filled in just for an open state.
inline VaultRecord sampleVault(const QString& name, VaultOpenState state = VaultOpenState::closed(),
                               qint64 maxBytes = qint64(10) << 30) {
    VaultRecord r;
    r.id = QUuid::createUuid();
    r.name = name;
    r.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    r.updatedAt = r.createdAt;
    r.maxSizeBytes = maxBytes;
    r.state = state;
    if (state.isOpen())
        r.mountPoint = QStringLiteral("/Volumes/") + name;
    r.bundlePath = QStringLiteral("/nowhere/") + r.idText() + QStringLiteral(".tarnwickvault");
    return r;
}

// A manager in memory: answers from what the test sets, records each call
// with its arguments and whether it came on the GUI thread.
class FakeBackend final : public VaultBackend {
public:
    std::mutex mutex;
    QList<VaultRecord> list;
    QStringList calls;
    bool calledOnGuiThread = false;
    // Answers; empty means success.
    std::optional<VaultError> openError, closeError, createError, changeError, expandError, deleteError;
    std::optional<qint64> measured;
    std::optional<QString> notice;  // what the next successful open tells
    bool hasSaved = false;
    VaultResult<std::optional<QString>> savedRead = std::optional<QString>();
    // Other calls pass freely. The wait comes before the call is noted, so a held open does not
    // yet count as "open".
    std::shared_ptr<tw::test::Gate> gate;  // held at the start of every open
    // Atomic because it is set without the mutex, possibly while a job is still held on the
    // worker.
    std::atomic<bool> promptsCancelled{false};

    // Last arguments.
    std::optional<QString> lastPassword;
    bool lastRemember = false;
    std::optional<QString> lastOld;
    QString lastNew;
    qint64 lastSize = 0;

    // Takes the mutex itself, and std::mutex is not recursive: call it before locking, as vaults()
    // does, or the thread deadlocks. Needs a live QCoreApplication, whose thread counts as the GUI
    // thread.
    void note(const QString& call) {
        std::lock_guard l(mutex);
        calls << call;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            calledOnGuiThread = true;
    }
    int count(const QString& call) {
        std::lock_guard l(mutex);
        return int(calls.count(call));
    }
    // Changes the state and nothing else, so a vault opened this way gets no mount point. An
    // unknown id changes nothing.
    void setState(const QUuid& id, VaultOpenState state) {
        std::lock_guard l(mutex);
        for (VaultRecord& r : list)
            if (r.id == id)
                r.state = state;
    }

    QList<VaultRecord> vaults() override {
        note(QStringLiteral("vaults"));
        std::lock_guard l(mutex);
        return list;
    }
    void reloadAndRefresh() override { note(QStringLiteral("reloadAndRefresh")); }
    void refreshHoldingLock() override { note(QStringLiteral("refresh")); }
    VaultResult<VaultRecord> create(const QString& name, qint64 sizeBytes, const QString& password,
                                    bool remember) override {
        note(QStringLiteral("create"));
        // Recorded before the error check, so a refused call still shows what it was given.
        lastPassword = password;
        lastRemember = remember;
        lastSize = sizeBytes;
        if (createError)
            return *createError;
        VaultRecord r = sampleVault(name);
        r.maxSizeBytes = sizeBytes;
        std::lock_guard l(mutex);
        list << r;
        return r;
    }
    VaultResult<VaultRecord> open(const QUuid& id, const std::optional<QString>& password, bool remember) override {
        if (gate)
            gate->wait();
        note(QStringLiteral("open"));
        // Stays without a value when the caller passed no password, which tells an open from the
        // saved password apart from a typed one.
        lastPassword = password;
        lastRemember = remember;
        if (openError)
            return *openError;
        setState(id, VaultOpenState::open());
        // The record returned is blank; the new state reaches the model through the list, which
        // setState has just changed.
        return VaultRecord();
    }
    std::optional<QString> takeNotice(const QUuid&) override {
        std::lock_guard l(mutex);
        // Hands the notice over once and clears it, so a test that expects a second one must set
        // it again.
        return std::exchange(notice, std::nullopt);
    }
    VaultResult<void> close(const QUuid& id) override {
        note(QStringLiteral("close"));
        if (closeError)
            return *closeError;
        setState(id, VaultOpenState::closed());
        return {};
    }
    std::optional<qint64> refreshOne(const QUuid&) override {
        note(QStringLiteral("refreshOne"));
        return measured;
    }
    VaultResult<void> changePassword(const QUuid&, const std::optional<QString>& oldPassword, const QString& newPassword,
                                     bool remember) override {
        note(QStringLiteral("changePassword"));
        lastOld = oldPassword;
        lastNew = newPassword;
        lastRemember = remember;
        if (changeError)
            return *changeError;
        return {};
    }
    VaultResult<void> expandQuota(const QUuid&, qint64 newSizeBytes) override {
        note(QStringLiteral("expandQuota"));
        lastSize = newSizeBytes;
        if (expandError)
            return *expandError;
        return {};
    }
    VaultResult<void> deleteVault(const QUuid& id) override {
        note(QStringLiteral("deleteVault"));
        if (deleteError)
            return *deleteError;
        std::lock_guard l(mutex);
        list.removeIf([&](const VaultRecord& r) { return r.id == id; });
        return {};
    }
    VaultResult<std::optional<QString>> readSavedPassword(const QUuid&, const QString& reason) override {
        // The reason becomes part of the logged call: "Use saved password" is counted as "read:Use
        // saved password".
        note(QStringLiteral("read:") + reason);
        return savedRead;
    }
    bool hasSavedPassword(const QUuid&) override {
        note(QStringLiteral("hasItem"));
        return hasSaved;
    }
    void forgetSavedPassword(const QUuid&) override { note(QStringLiteral("forget")); }
    void cancelPendingPrompts() override { promptsCancelled = true; }
};

// Options of a model over the fake, recording the cues it plays.
struct FakeRig {
    // Shared pointers, copied into the closures below: a worker left behind at quit can still use
    // the backend after the model is gone. Models made from one rig share the backend, the cues
    // and the build count.
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::shared_ptr<QList<SoundCue>> cues = std::make_shared<QList<SoundCue>>();
    std::shared_ptr<int> built = std::make_shared<int>(0);

    VaultsVM::Options options() const {
        VaultsVM::Options o;
        o.makeBackend = [b = backend, built = built]() -> std::shared_ptr<VaultBackend> {
            ++*built;
            return b;
        };
        o.playCue = [cues = cues](SoundCue c) { cues->append(c); };
        return o;
    }
};

}  // namespace vaults::test
