#pragma once

#include "helper/contract/PrivilegedHelperXPC.h"
#include "helper/contract/StartupToggleResult.h"
#include "platform/PrivilegedConnection.h"

#include <QSet>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <functional>
#include <mutex>

// The main application's one way to the helper. Each request opens a
// connection of its own, sends one message, turns the reply into a
// StartupToggleResult and ends the connection. It also installs the helper,
// asking an administrator first.
//
// Every operation blocks while it talks to the helper or waits for the
// administrator, so none of them runs on the GUI thread: called there, an
// operation moves to the client's own threads. Completions run on the thread
// that served the request (never the GUI thread); callers go back to the GUI
// thread themselves.
class PrivilegedHelperClient final {
public:
    using Connection = platform::PrivilegedConnection;
    using ResultHandler = std::function<void(const StartupToggleResult&)>;

    static PrivilegedHelperClient& shared();
    PrivilegedHelperClient();
    // Ends the connections still waiting for a reply, so that quitting never
    // waits for a silent helper.
    ~PrivilegedHelperClient();
    PrivilegedHelperClient(const PrivilegedHelperClient&) = delete;
    PrivilegedHelperClient& operator=(const PrivilegedHelperClient&) = delete;

    // The service's name, the job that is installed and looked up.
    const QString helperID = PrivilegedHelperXPC::serviceName();

    // Opens a connection and hands it to body, which sends one message; the
    // connection ends when body returns, if body did not end it first.
    // onError gets the reason when no connection could be made.
    void withConnection(std::function<void(Connection&)> body, std::function<void(const QString&)> onError);

    // Send one request on the connection, hand the decoded reply to the
    // completion, then end the connection. A connection that ends without a
    // reply completes at once with ok false; a reply that takes longer than
    // the reply time (three minutes from sending) completes with ok false.
    void moveToArchive(Connection& connection, const QString& plistPath, const ResultHandler& completion);
    void restoreFromArchive(Connection& connection, const QString& originalPath, const QString& storedName,
                            const ResultHandler& completion);
    // True only for a decodable reply whose "ok" is true.
    void ping(Connection& connection, const std::function<void(bool)>& completion);

    // "Bad response" for anything that is not a StartupToggleResult.
    static StartupToggleResult decodeReply(const QByteArray& data);

    // Install the helper, then send the request on a new connection; a
    // failed installation, or a failed connection after it, completes with
    // ok false and its message.
    void installThenMove(const QString& plistPath, ResultHandler completion);
    void installThenRestore(const QString& originalPath, const QString& storedName, ResultHandler completion);
    // Install the helper and report, without connecting.
    void install(ResultHandler completion);

    // Where the helper listens, and who must own it (tests serve elsewhere).
    Connection::Endpoint endpoint() const;
    void setEndpoint(const Connection::Endpoint& endpoint);
    double replyTimeoutSeconds() const;
    void setReplyTimeoutSeconds(double seconds);

    // Tests: runs when a caller joins an installation that is already running.
    void setJoinedInstallationHookForTesting(std::function<void()> hook);

    // Room for the administrator's password, which the helper may ask for
    // before a change (two minutes at most), and for the change itself.
    static constexpr double kDefaultReplyTimeoutSeconds = 180;
    static QString badResponse() { return QStringLiteral("Bad response"); }
    static QString connectionInterrupted() { return QStringLiteral("Connection interrupted"); }
    static QString noReply() { return QStringLiteral("The helper did not reply"); }

private:
    void send(Connection& connection, const PrivilegedHelperXPC::Request& request, const ResultHandler& completion);
    // Runs fn here, or on the client's threads when called on the GUI thread.
    void offGuiThread(std::function<void()> fn);
    // The installation; while one runs, later callers wait for it and share
    // its result instead of asking the administrator again.
    StartupToggleResult installOnce();
    StartupToggleResult runInstallation();

    QThreadPool pool_;
    mutable std::mutex mutex_;
    Connection::Endpoint endpoint_;
    double replyTimeout_ = kDefaultReplyTimeoutSeconds;
    QSet<Connection*> open_;

    std::mutex installMutex_;
    std::condition_variable installDone_;
    bool installing_ = false;
    quint64 installGeneration_ = 0;
    StartupToggleResult lastInstall_;
    std::function<void()> joinedHook_;
};
