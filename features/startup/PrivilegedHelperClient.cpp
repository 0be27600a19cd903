/*
 * Runs requests to the privileged helper and the helper's installation, keeping both off the GUI
 * thread. Public operations pass through offGuiThread; withConnection then opens a connection,
 * lists it in open_ and runs the body, which ends in send, where the reply status becomes a
 * StartupToggleResult. The installThen... operations put installOnce in front of that path. mutex_
 * guards the endpoint, the reply time and open_, while installMutex_ guards the state of a shared
 * installation; neither is held during the blocking work itself.
 */
#include "features/startup/PrivilegedHelperClient.h"

#include "platform/MainThread.h"
#include "platform/ServiceManagement.h"

#include <QDebug>

PrivilegedHelperClient& PrivilegedHelperClient::shared() {
    static PrivilegedHelperClient client;
    return client;
}

PrivilegedHelperClient::PrivilegedHelperClient() {
    endpoint_.socketPath = PrivilegedHelperXPC::defaultSocketPath();
    // Uid 0 is root, so the default endpoint names root as the owner.
    endpoint_.ownerUid = 0;
    // Requests wait on the helper and installations on a person; neither
    // should queue behind the other.
    pool_.setMaxThreadCount(8);
}

PrivilegedHelperClient::~PrivilegedHelperClient() {
    {
        std::lock_guard lock(mutex_);
        // The pointers are not owned. They are still alive here because withConnection takes its
        // entry out under this same mutex before the connection is destroyed.
        for (Connection* c : std::as_const(open_))
            c->invalidate();
    }
    // Waits without the lock: a job that is finishing needs mutex_ to leave open_, so holding it
    // here would deadlock.
    pool_.waitForDone();
}

PrivilegedHelperClient::Connection::Endpoint PrivilegedHelperClient::endpoint() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

void PrivilegedHelperClient::setEndpoint(const Connection::Endpoint& endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = endpoint;
}

double PrivilegedHelperClient::replyTimeoutSeconds() const {
    std::lock_guard lock(mutex_);
    return replyTimeout_;
}

void PrivilegedHelperClient::setReplyTimeoutSeconds(double seconds) {
    std::lock_guard lock(mutex_);
    replyTimeout_ = seconds;
}

// Called on another thread, fn has finished when this returns, so nested operations run in
// sequence and their lambdas may capture locals by reference. Called on the GUI thread, it returns
// at once and fn must own what it uses.
void PrivilegedHelperClient::offGuiThread(std::function<void()> fn) {
    if (platform::MainThread::isCurrent())
        pool_.start(std::move(fn));
    else
        fn();
}

void PrivilegedHelperClient::withConnection(std::function<void(Connection&)> body,
                                            std::function<void(const QString&)> onError) {
    offGuiThread([this, body = std::move(body), onError = std::move(onError)] {
        QString error;
        // endpoint() copies the value under the lock and releases it, so a slow open does not
        // block the setters or other requests.
        const auto connection = Connection::open(endpoint(), &error);
        if (!connection) {
            if (onError)
                onError(error);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            open_.insert(connection.get());
        }
        body(*connection);
        connection->invalidate();
        // Removal comes before the end of the scope. Locals are destroyed in reverse order, so the
        // lock is released first and the connection dies after its pointer has left open_.
        std::lock_guard lock(mutex_);
        open_.remove(connection.get());
    });
}

StartupToggleResult PrivilegedHelperClient::decodeReply(const QByteArray& data) {
    return StartupToggleResult::fromJson(data).value_or(StartupToggleResult::failure(badResponse()));
}

// Blocks until a reply, an interruption or the timeout, and calls the completion before returning.
// The connection is ended after the completion, so a completion that opens another connection does
// so while this one is still open.
void PrivilegedHelperClient::send(Connection& connection, const PrivilegedHelperXPC::Request& request,
                                  const ResultHandler& completion) {
    using Xpc = PrivilegedHelperXPC;
    // A path that would reach the helper as other bytes is never sent.
    for (const QString* text : {&request.plistPath, &request.originalPath, &request.storedName}) {
        if (!Xpc::survivesUtf8(*text)) {
            if (completion)
                completion(StartupToggleResult::failure(Xpc::invalidPath()));
            connection.invalidate();
            return;
        }
    }
    // The reply time is read for each request, so a new value applies from the next send and not
    // to one already waiting.
    const Connection::Reply reply =
        connection.send(request.toJson(), replyTimeoutSeconds(), PrivilegedHelperXPC::maxMessageBytes);
    StartupToggleResult result;
    switch (reply.status) {
    case Connection::Status::Replied:
        result = decodeReply(reply.data);
        break;
    case Connection::Status::Interrupted:
        result = StartupToggleResult::failure(connectionInterrupted());
        break;
    case Connection::Status::TimedOut:
        result = StartupToggleResult::failure(noReply());
        break;
    }
    if (completion)
        completion(result);
    connection.invalidate();
}

void PrivilegedHelperClient::moveToArchive(Connection& connection, const QString& plistPath,
                                           const ResultHandler& completion) {
    send(connection, PrivilegedHelperXPC::Request::moveToArchive(plistPath), completion);
}

void PrivilegedHelperClient::restoreFromArchive(Connection& connection, const QString& originalPath,
                                                const QString& storedName, const ResultHandler& completion) {
    send(connection, PrivilegedHelperXPC::Request::restoreFromArchive(originalPath, storedName), completion);
}

void PrivilegedHelperClient::ping(Connection& connection, const std::function<void(bool)>& completion) {
    // Capturing the completion by reference works because send calls the handler before it
    // returns.
    send(connection, PrivilegedHelperXPC::Request::ping(), [&completion](const StartupToggleResult& result) {
        if (completion)
            completion(result.ok);
    });
}

// Turns each step at which the installation can stop into a result with its own message. Only a
// failure of the blessing step itself leaves the switch and goes on to the error details below.
StartupToggleResult PrivilegedHelperClient::runInstallation() {
    const platform::BlessOutcome outcome = platform::ServiceManagement::current().blessSystemJob(helperID);
    switch (outcome.step) {
    case platform::BlessOutcome::Step::Blessed:
        qInfo().noquote() << "[SMJobBless] OK";
        return StartupToggleResult::success();
    case platform::BlessOutcome::Step::AuthorizationCreateFailed:
        return StartupToggleResult::failure(QStringLiteral("AuthorizationCreate failed (%1)").arg(outcome.status));
    case platform::BlessOutcome::Step::AuthorizationCopyRightsFailed:
        // This status means that the user could not be asked, so it gets a message of its own
        // instead of the bare number.
        if (outcome.status == platform::kAuthorizationInteractionNotAllowed)
            return StartupToggleResult::failure(PrivilegedHelperXPC::noAuthenticationAgent());
        return StartupToggleResult::failure(QStringLiteral("AuthorizationCopyRights failed (%1)").arg(outcome.status));
    case platform::BlessOutcome::Step::BlessFailed:
        break;
    }
    if (!outcome.error) {
        qWarning().noquote() << "[SMJobBless] FAIL: unknown";
        return StartupToggleResult::failure(QStringLiteral("SMJobBless failed"));
    }
    const platform::BlessError& e = *outcome.error;
    const QString description = e.description.isEmpty() ? QStringLiteral("n/a") : e.description;
    const QString reason = e.failureReason.isEmpty() ? QStringLiteral("n/a") : e.failureReason;
    qWarning().noquote() << QStringLiteral("[SMJobBless] FAIL domain=%1 code=%2 desc=%3").arg(e.domain).arg(e.code).arg(description);
    qWarning().noquote() << QStringLiteral("[SMJobBless] reason=%1").arg(reason);
    qWarning().noquote() << QStringLiteral("[SMJobBless] userInfo=%1").arg(e.userInfo);
    // For domain "CFErrorDomainLaunchd", code 4 and no description the message reads
    // "CFErrorDomainLaunchd(4): n/a".
    return StartupToggleResult::failure(QStringLiteral("%1(%2): %3").arg(e.domain).arg(e.code).arg(description));
}

StartupToggleResult PrivilegedHelperClient::installOnce() {
    std::unique_lock lock(installMutex_);
    if (installing_) {
        // Remembers which run is being joined. If the count is 3, the running installation ends by
        // making it 4 and the wait is over. Waiting for installing_ to turn false could miss that
        // moment when another caller starts a new run before this thread wakes.
        const quint64 generation = installGeneration_;
        // Runs with installMutex_ held, so the hook must not start an installation or set a new
        // hook on this thread.
        if (joinedHook_)
            joinedHook_();
        installDone_.wait(lock, [&] { return installGeneration_ != generation; });
        return lastInstall_;
    }
    installing_ = true;
    // The lock is released for the installation so that other callers can get in and join it.
    lock.unlock();
    const StartupToggleResult result = runInstallation();
    lock.lock();
    // Result, flag and count change together under the lock, so a woken caller finds the result
    // already stored.
    lastInstall_ = result;
    installing_ = false;
    ++installGeneration_;
    installDone_.notify_all();
    return result;
}

void PrivilegedHelperClient::setJoinedInstallationHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(installMutex_);
    joinedHook_ = std::move(hook);
}

void PrivilegedHelperClient::install(ResultHandler completion) {
    offGuiThread([this, completion = std::move(completion)] {
        const StartupToggleResult result = installOnce();
        if (completion)
            completion(result);
    });
}

// The completion must be set, since a failed installation calls it without a check. The inner
// withConnection already runs off the GUI thread and therefore finishes inside this lambda, which
// keeps its by-reference captures valid.
void PrivilegedHelperClient::installThenMove(const QString& plistPath, ResultHandler completion) {
    offGuiThread([this, plistPath, completion = std::move(completion)] {
        const StartupToggleResult installed = installOnce();
        if (!installed.ok) {
            completion(installed);
            return;
        }
        withConnection([&](Connection& c) { moveToArchive(c, plistPath, completion); },
                       [&](const QString& error) { completion(StartupToggleResult::failure(error)); });
    });
}

// Follows the same path as installThenMove and has the same need for a completion that is set.
void PrivilegedHelperClient::installThenRestore(const QString& originalPath, const QString& storedName,
                                                ResultHandler completion) {
    offGuiThread([this, originalPath, storedName, completion = std::move(completion)] {
        const StartupToggleResult installed = installOnce();
        if (!installed.ok) {
            completion(installed);
            return;
        }
        withConnection([&](Connection& c) { restoreFromArchive(c, originalPath, storedName, completion); },
                       [&](const QString& error) { completion(StartupToggleResult::failure(error)); });
    });
}
