#pragma once

#include "features/startup/PrivilegedHelperClient.h"
#include "helper/contract/PrivilegedHelperXPC.h"
#include "helper/contract/StartupToggleResult.h"
#include "platform/PrivilegedConnection.h"
#include "platform/ServiceManagement.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tw::test {

// A stand-in helper on a socket in a temporary folder of the test's own:
// one request per connection, answered by the handler on the server thread.
class FakeHelper {
public:
    enum class Action { Reply, Close, Hold };
    struct Answer {
        Action action = Action::Reply;
        QByteArray data;
    };
    using Handler = std::function<Answer(const PrivilegedHelperXPC::Request&)>;

    static Answer reply(const StartupToggleResult& result) { return {Action::Reply, result.toJson()}; }

    explicit FakeHelper(Handler handler);
    ~FakeHelper();
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    // Binds and serves; until then connecting fails as with no helper.
    void start();
    platform::PrivilegedConnection::Endpoint endpoint() const;
    QList<PrivilegedHelperXPC::Request> requests() const;
    int connectionCount() const { return connections_.load(); }

private:
    void serve();

    Handler handler_;
    QTemporaryDir dir_;
    QByteArray path_;
    int listenFd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    QList<PrivilegedHelperXPC::Request> requests_;
    QList<int> held_;
    std::atomic<int> connections_{0};
};

// The job domain: whether the job exists, and what an installation does.
class FakeJobs final : public platform::ServiceManagement {
public:
    bool systemJobExists(const QString&) override {
        ++lookups;
        return jobExists;
    }
    platform::BlessOutcome blessSystemJob(const QString&) override;

    // Holds the next installations until released.
    void hold();
    void release();
    // Waits (bounded) until an installation has started.
    bool waitUntilBlessing();

    std::atomic<bool> jobExists{false};
    std::atomic<int> lookups{0};
    std::atomic<int> blessings{0};
    platform::BlessOutcome outcome;
    std::function<void()> onBless;  // e.g. start the fake helper

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool blessing_ = false;
};

// Points the shared client at a fake helper and installs the fake job
// domain for the life of the object.
class ScopedHelperClient {
public:
    ScopedHelperClient(const FakeHelper& helper, FakeJobs& jobs, double replyTimeoutSeconds = 60);
    ~ScopedHelperClient();
    ScopedHelperClient(const ScopedHelperClient&) = delete;
    ScopedHelperClient& operator=(const ScopedHelperClient&) = delete;
};

// Collects console lines of a tag while it lives.
class ConsoleCapture {
public:
    explicit ConsoleCapture(QString prefix);
    ~ConsoleCapture();
    QStringList lines() const;
};

// Waits for a worker's result, processing GUI-thread events meanwhile.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000);

}  // namespace tw::test
