/*
 * Requests pass through a ping, then a sheet if consent was never given, then a job check that
 * ends in an install or a second ping. Requests that meet the sheet are parked in waiting_ and
 * share one answer, so three of them lead to one job check and three completions. Helper callbacks
 * and worker results are posted to the main thread before they touch members or call a completion.
 */
#include "features/startup/SystemStartupControl.h"

#include "features/startup/PrivilegedHelperClient.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/ServiceManagement.h"
#include "platform/WorkPool.h"

#include <QPointer>
#include <QThreadPool>

SystemStartupControl::SystemStartupControl(QObject* parent) : QObject(parent) {}

void SystemStartupControl::ensureSystemControlReady(ResultHandler completion) {
    QPointer<SystemStartupControl> self(this);
    auto back = [self, completion](bool reachable) {
        platform::MainThread::post(self, [self, completion, reachable] { self->proceedAfterPing(reachable, completion); });
    };
    auto& client = PrivilegedHelperClient::shared();
    // A failed connection counts as an unanswered ping; its message is dropped here.
    client.withConnection([&client, back](PrivilegedHelperClient::Connection& c) { client.ping(c, back); },
                          [back](const QString&) { back(false); });
}

void SystemStartupControl::proceedAfterPing(bool reachable, ResultHandler completion) {
    if (reachable) {
        completion(StartupToggleResult::success());
        return;
    }
    if (platform::Defaults::standard().boolForKey(explainedOnceKey())) {
        checkJobAndFinish(std::move(completion));
        return;
    }
    // Every request that arrives while the sheet is up waits for its answer.
    waiting_ << std::move(completion);
    setSheetShown(true);
}

void SystemStartupControl::answerSystemControlSheet(bool proceed) {
    setSheetShown(false);
    // Emptied before any handler runs, so a handler that asks again joins a new list, and a second
    // answer finds nothing to do.
    const QList<ResultHandler> waiting = std::exchange(waiting_, {});
    if (waiting.isEmpty())
        return;
    proceedAfterConsent(proceed, [waiting](const StartupToggleResult& result) {
        for (const ResultHandler& w : waiting)
            w(result);
    });
}

void SystemStartupControl::proceedAfterConsent(bool proceed, ResultHandler completion) {
    if (!proceed) {
        completion(StartupToggleResult::failure(QStringLiteral("Cancelled")));
        return;
    }
    // Stored before the installation, so a failed one does not bring the sheet back; Cancel stores
    // nothing, and the next unanswered ping shows it again.
    platform::Defaults::standard().set(explainedOnceKey(), true);
    checkJobAndFinish(std::move(completion));
}

void SystemStartupControl::checkJobAndFinish(ResultHandler completion) {
    QPointer<SystemStartupControl> self(this);
    auto finish = [self, completion](const StartupToggleResult& result) {
        platform::MainThread::post(self, [completion, result] { completion(result); });
    };
    platform::workPool()->start([finish] {
        auto& client = PrivilegedHelperClient::shared();
        // An existing job is never reinstalled, only pinged again.
        if (!platform::ServiceManagement::current().systemJobExists(client.helperID)) {
            client.install(finish);
            return;
        }
        // Stays false without a connection or reply; it is read as soon as withConnection returns,
        // so the ping must have called back by then.
        bool answered = false;
        client.withConnection([&](PrivilegedHelperClient::Connection& c) { client.ping(c, [&](bool ok) { answered = ok; }); },
                              {});
        finish(answered ? StartupToggleResult::success()
                        : StartupToggleResult::failure(QStringLiteral("Helper installed but not reachable")));
    });
}

void SystemStartupControl::setSheetShown(bool shown) {
    if (sheetShown_ == shown)
        return;
    // Set before the signal, so slots reading showSystemControlSheet() see the new state.
    sheetShown_ = shown;
    emit showSystemControlSheetChanged(shown);
}
