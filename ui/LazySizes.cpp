/*
 * Measures item sizes through a runner and keeps the results by id. A request marks the id as
 * being measured, the runner's job finds the size, and land() moves the id from measuring_ to
 * sizes_ on the main thread. The id token and cancel token taken at request time tie an answer to
 * its round. The free functions choose between a measured size and one found earlier.
 */
#include "ui/LazySizes.h"

#include "platform/MainThread.h"
#include "ui/Helpers.h"

#include <QPointer>

namespace ui {

void LazySizes::request(QObject* owner, const QUuid& id, const Runner& runner, Measure measure, Landed landed) {
    if (isKnownOrMeasuring(id))
        return;
    // Marked before the job is handed over, since land() drops an answer whose id is not in this
    // set.
    measuring_.insert(id);
    // The sizes live in the owner: an answer reaches them only while it does.
    const QPointer<QObject> alive(owner);
    // A copy: reset() replaces cancel_, and a late job must still test its own round's token.
    const platform::CancelToken cancel = cancel_;
    runner([this, alive, id, token = token_, cancel, measure = std::move(measure), landed = std::move(landed)] {
        if (cancel.isCancelled())
            return;
        const std::optional<qint64> bytes = measure(cancel);
        if (!bytes || cancel.isCancelled())
            return;
        platform::MainThread::post(nullptr, [this, alive, id, token, bytes = *bytes, landed] {
            if (alive)
                land(token, id, bytes, landed);
        });
    });
}

void LazySizes::land(const QUuid& token, const QUuid& id, qint64 bytes, const Landed& landed) {
    // An answer of an earlier round, or for an item forgotten meanwhile, has
    // nowhere to go.
    if (token != token_ || !measuring_.remove(id))
        return;
    sizes_.insert(id, bytes);
    if (landed)
        landed(id, bytes);
}

void LazySizes::forget(const QUuid& id) {
    sizes_.remove(id);
    measuring_.remove(id);
}

void LazySizes::reset() {
    // Cancelled before it is replaced, while the old token can still be reached here.
    cancel_.cancel();
    cancel_ = platform::CancelToken();
    token_ = QUuid::createUuid();
    sizes_.clear();
    measuring_.clear();
}

qint64 measuredOr(const QHash<QUuid, qint64>& measured, const QUuid& id, qint64 found) {
    const auto it = measured.constFind(id);
    if (it != measured.constEnd())
        return *it;
    return found > 0 ? found : 0;
}

std::optional<qint64> shownSize(const QHash<QUuid, qint64>& measured, const QUuid& id, qint64 found) {
    const auto it = measured.constFind(id);
    if (it != measured.constEnd())
        return *it;
    // Zero counts as known: 0 gives 0, -1 gives nothing.
    if (found >= 0)
        return found;
    return std::nullopt;
}

QString measuredOrText(const QHash<QUuid, qint64>& measured, const QUuid& id, qint64 found) {
    const auto it = measured.constFind(id);
    if (it != measured.constEnd())
        return formatByteCount(*it);
    if (found >= 0)
        return formatByteCount(found);
    return QStringLiteral("\u2026");
}

}  // namespace ui
