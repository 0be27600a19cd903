/*
 * Provides a helper on a Unix socket, a job domain whose installations can be paused, and scoped
 * replacements for the shared client's settings and Qt's message handler. One server thread takes
 * connections in turn: it sends the ready message, reads a request, records it and acts on the
 * handler's answer, so a slow handler delays the next connection. The scoped objects change state
 * of the whole process and must be destroyed before the fakes they point to.
 */
#include "tests/features/startup/StartupTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw::test {

FakeHelper::FakeHelper(Handler handler)
    : handler_(std::move(handler)), dir_(QStringLiteral("/tmp/tw-helper-XXXXXX")) {
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    // A socket path has to fit into sun_path, 108 bytes on Linux; this one takes 28.
    path_ = QFile::encodeName(dir_.path()) + "/h.sock";
}

FakeHelper::~FakeHelper() {
    // The byte wakes the poll in serve(), and the join comes before the closing so that the thread
    // never uses a closed descriptor. If start() was not called there is no thread to stop.
    if (thread_.joinable()) {
        [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    for (int fd : held_)
        ::close(fd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

void FakeHelper::start() {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address is zeroed above, so the copied path stays terminated.
    std::memcpy(a.sun_path, path_.constData(), static_cast<size_t>(path_.size()));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0)
        qFatal("fake helper cannot listen");
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        qFatal("fake helper cannot make its pipe");
    // Started last, once the socket and the pipe it polls both exist.
    thread_ = std::thread([this] { serve(); });
}

void FakeHelper::serve() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            continue;
        // Stopping is checked first, so a waiting connection can't delay the destructor.
        if (p[1].revents)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        platform::MessageFraming::write(fd, platform::PrivilegedConnection::readyMessage(), 10);
        QByteArray data;
        const auto status = platform::MessageFraming::read(fd, &data, PrivilegedHelperXPC::maxMessageBytes, 10);
        const auto request = PrivilegedHelperXPC::Request::fromJson(data);
        if (status != platform::MessageFraming::ReadStatus::Ok || !request) {
            ::close(fd);
            continue;
        }
        {
            // The lock covers the list only; the handler runs outside it and may call requests()
            // itself.
            std::lock_guard lock(mutex_);
            requests_ << *request;
        }
        const Answer answer = handler_(*request);
        if (answer.action == Action::Reply)
            platform::MessageFraming::write(fd, answer.data, 10);
        // A held connection stays open without an answer, which leaves the client waiting until
        // its reply time-out.
        if (answer.action == Action::Hold) {
            std::lock_guard lock(mutex_);
            held_ << fd;
        } else {
            ::close(fd);
        }
    }
}

// The fake runs as the test's own user, hence getuid() and not the 0 that ScopedHelperClient puts
// back.
platform::PrivilegedConnection::Endpoint FakeHelper::endpoint() const { return {path_, ::getuid()}; }

QList<PrivilegedHelperXPC::Request> FakeHelper::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The start is announced before the wait, so a test can hold(), waitUntilBlessing(), look around
// and then release(). onBless runs with the mutex locked and must not call any of those three.
platform::BlessOutcome FakeJobs::blessSystemJob(const QString&) {
    std::unique_lock lock(mutex_);
    blessing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    ++blessings;
    if (outcome.ok() && onBless)
        onBless();
    return outcome;
}

void FakeJobs::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeJobs::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

// Gives false after 20 seconds. blessing_ is not set back, so after a first installation this
// returns true at once.
bool FakeJobs::waitUntilBlessing() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return blessing_; });
}

ScopedHelperClient::ScopedHelperClient(const FakeHelper& helper, FakeJobs& jobs, double replyTimeoutSeconds) {
    PrivilegedHelperClient::shared().setEndpoint(helper.endpoint());
    PrivilegedHelperClient::shared().setReplyTimeoutSeconds(replyTimeoutSeconds);
    platform::ServiceManagement::setCurrent(&jobs);
}

ScopedHelperClient::~ScopedHelperClient() {
    PrivilegedHelperClient::shared().setEndpoint({PrivilegedHelperXPC::defaultSocketPath(), 0});
    PrivilegedHelperClient::shared().setReplyTimeoutSeconds(PrivilegedHelperClient::kDefaultReplyTimeoutSeconds);
    // The constructor doesn't set this hook; clearing it here lets a test set one and leave it.
    PrivilegedHelperClient::shared().setJoinedInstallationHookForTesting({});
    platform::ServiceManagement::setCurrent(nullptr);
}

namespace {

// One set of globals serves the whole process, so only one ConsoleCapture may live at a time.
std::mutex consoleMutex;
QString consolePrefix;
QStringList consoleLines;
QtMessageHandler previousHandler = nullptr;

// Messages may come from several threads. Matching lines are kept and not printed; others are
// passed on after the lock is released.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        std::lock_guard lock(consoleMutex);
        if (message.startsWith(consolePrefix)) {
            consoleLines << message;
            return;
        }
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

}  // namespace

ConsoleCapture::ConsoleCapture(QString prefix) {
    std::lock_guard lock(consoleMutex);
    consolePrefix = std::move(prefix);
    consoleLines.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

ConsoleCapture::~ConsoleCapture() { qInstallMessageHandler(previousHandler); }

QStringList ConsoleCapture::lines() const {
    std::lock_guard lock(consoleMutex);
    return consoleLines;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    return QTest::qWaitFor(condition, milliseconds);
}

}  // namespace tw::test
