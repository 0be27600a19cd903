// The real helper, started directly on a socket in a temporary folder, and
// the real client. The helper is a root service, so these run as root (CI
// does) and are skipped otherwise.
#include "features/startup/StartupItemsVM.h"
#include "platform/PrivilegedConnection.h"
#include "platform/Process.h"
#include "tests/common/TestSupport.h"
#include "tests/features/startup/FakeAuthority.h"
#include "tests/features/startup/StartupTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Xpc = PrivilegedHelperXPC;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray selfExe() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

bool rootsAlone(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

class RealHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper is a root service; these run as root (CI does)";
        ASSERT_TRUE(dir.isValid());
        // Others must be able to reach the socket, as on a real system.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        sys = dir.path() + QStringLiteral("/sys");
        QDir().mkpath(sys + QStringLiteral("/Library/LaunchDaemons"));
        QDir().mkpath(sys + QStringLiteral("/Library/LaunchAgents"));
        QDir().mkpath(dir.path() + QStringLiteral("/run"));
        socket = QFile::encodeName(dir.path()) + "/run/h.sock";
        log = dir.path() + QStringLiteral("/launchctl.log");
        launchctl = file(QStringLiteral("launchctl"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(log) + "'\n", 0755);
    }

    void TearDown() override { stop(); }

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    QString file(const QString& relative, const QByteArray& body, mode_t mode = 0644) {
        const QString path = dir.path() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    // Starts the helper and waits until it listens. Unless the test set
    // another bus, polkit's authority says yes to everything, as it does
    // while an administrator's password is remembered.
    void start(const QByteArray& client, gid_t adminGid = 0) {
        if (polkitBus.isEmpty()) {
            authority = std::make_unique<tw::test::FakeAuthority>(true);
            ASSERT_TRUE(authority->problem().isEmpty()) << authority->problem().toStdString();
            polkitBus = authority->address();
        }
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        const QList<QByteArray> args = {TW_HELPER_PROGRAM, "--socket", socket, "--system-root", QFile::encodeName(sys),
                                        "--launchctl", QFile::encodeName(launchctl), "--client", client,
                                        "--admin-gid", QByteArray::number(adminGid), "--polkit-bus", polkitBus,
                                        "--ready-fd", "3"};
        std::vector<char*> argv;
        for (const QByteArray& a : args)
            argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid, TW_HELPER_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the helper did not start listening";
        char ch = 0;
        ASSERT_EQ(::read(ready[0], &ch, 1), 1) << "the helper ended before listening";
        ::close(ready[0]);
    }

    platform::PrivilegedConnection::Endpoint endpoint() const { return {socket, 0}; }

    // The authorized client: a copy of the probe of root's that others may run.
    QByteArray installClient() {
        const QString client = dir.path() + QStringLiteral("/bin/Tarnwick");
        QDir().mkpath(dir.path() + QStringLiteral("/bin"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(TW_HELPER_PROBE), client));
        ::chmod(QFile::encodeName(client).constData(), 0755);
        return QFile::encodeName(client);
    }

    // The reply to a request sent by the shared client from this process.
    StartupToggleResult archive(const QString& path) {
        auto& client = PrivilegedHelperClient::shared();
        StartupToggleResult result = StartupToggleResult::failure(QStringLiteral("test: no connection"));
        std::thread([&] {
            client.withConnection([&](PrivilegedHelperClient::Connection& c) {
                client.moveToArchive(c, path, [&](const StartupToggleResult& r) { result = r; });
            },
                                  {});
        }).join();
        return result;
    }
    bool ping() {
        auto& client = PrivilegedHelperClient::shared();
        bool ok = false;
        std::thread([&] {
            client.withConnection([&](PrivilegedHelperClient::Connection& c) { client.ping(c, [&](bool r) { ok = r; }); }, {});
        }).join();
        return ok;
    }

    // Runs the probe client, as root or as another user through setpriv.
    QByteArray probe(const QByteArray& program, const QList<QByteArray>& arguments, const passwd* as = nullptr) {
        platform::ProcessRequest request(as ? QByteArray("/usr/bin/setpriv") : program);
        if (as) {
            request.arguments << "--reuid=" + QByteArray::number(as->pw_uid) << "--regid=" + QByteArray::number(as->pw_gid)
                              << "--clear-groups" << program;
        }
        request.arguments << socket << arguments;
        request.output = platform::ProcessOutput::Separate;
        // Generous: a hundred forged attempts on a sanitized build of a
        // loaded machine take minutes.
        request.timeoutSeconds = 200;
        return platform::ProcessRunner::run(request).output.trimmed();
    }

    // How many of the forger's replies were served; every other line is a
    // refusal or no reply at all.
    static int servedAmong(const QList<QByteArray>& lines) {
        int served = 0;
        for (const QByteArray& line : lines) {
            const auto reply = StartupToggleResult::fromJson(line);
            served += reply && reply->ok;
            EXPECT_TRUE(!reply || reply == StartupToggleResult::failure(Xpc::notAuthorized())) << line.constData();
        }
        return served;
    }

    // Over many attempts of one of the forger's modes, however the races
    // fall, nothing is served, while the real client asking for the same
    // person is.
    void expectForgerNeverServed(const QByteArray& mode) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
            GTEST_SKIP() << "needs the user \"nobody\" and setpriv";
        const QByteArray client = installClient();
        start(client, nobody->pw_gid);  // "nobody" is an administrator here
#if defined(__SANITIZE_ADDRESS__)
        // Each attempt starts two sanitized programs: fewer fit the test's time.
        constexpr int kAttempts = 40;
#else
        constexpr int kAttempts = 100;
#endif

        const QString agent =
            file(QStringLiteral("sys/Library/LaunchAgents/%1.plist").arg(QString::fromLatin1(mode)), "agent");
        const QList<QByteArray> lines =
            probe(TW_HELPER_FORGER, {client, mode, QByteArray::number(kAttempts), QFile::encodeName(agent)}, nobody)
                .split('\n');
        EXPECT_EQ(lines.size(), kAttempts);
        EXPECT_EQ(servedAmong(lines), 0);
        EXPECT_EQ(readAll(agent), QByteArray("agent"));
        EXPECT_TRUE(readAll(log).isEmpty());

        // None got as far as the authority.
        EXPECT_TRUE(authority->questions().isEmpty());

        const QString genuine = file(QStringLiteral("sys/Library/LaunchAgents/genuine.plist"), "genuine");
        const auto reply = StartupToggleResult::fromJson(probe(client, {"archive", QFile::encodeName(genuine)}, nobody));
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->ok);
        EXPECT_FALSE(QFile::exists(genuine));
        ASSERT_EQ(authority->questions().size(), 1);
        EXPECT_EQ(authority->questions().first().exe, client);
        EXPECT_EQ(authority->questions().first().uid, qint32(nobody->pw_uid));
    }

    QTemporaryDir dir{QStringLiteral("/tmp/tw-helper-e2e-XXXXXX")};
    QString sys, log, launchctl;
    QByteArray socket;
    pid_t pid = -1;
    QByteArray polkitBus;
    std::unique_ptr<tw::test::FakeAuthority> authority;
};

}  // namespace

TEST_F(RealHelper, TheMainApplicationArchivesAndRestoresThroughIt) {
    const QByteArray self = selfExe();
    if (!rootsAlone(self))
        GTEST_SKIP() << "the test program must be root's alone to stand for the installed main application";
    start(self);
    tw::test::FixtureTree home;
    tw::test::ScopedRoots roots(home.root(), sys);
    tw::test::FakeHelper unused([](const Xpc::Request&) { return tw::test::FakeHelper::Answer{}; });
    tw::test::FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(unused, jobs);
    PrivilegedHelperClient::shared().setEndpoint(endpoint());
    StartupItemsVM vm;
    auto run = [&](bool enable, const StartupEntry& e) {
        std::optional<StartupToggleResult> result;
        auto done = [&](const StartupToggleResult& r) { result = r; };
        enable ? vm.restoreGlobalItem(e, done) : vm.archiveGlobalItem(e, done);
        EXPECT_TRUE(tw::test::waitFor([&] { return result.has_value(); }));
        return result.value_or(StartupToggleResult::failure(QStringLiteral("test: no completion")));
    };

    EXPECT_TRUE(ping());
    const QString daemon = file(QStringLiteral("sys/Library/LaunchDaemons/com.example.d.plist"), "daemon");
    file(QStringLiteral("sys/Library/Application Support/Tarnwick/DisabledGlobalLaunchDaemons/com.example.d.plist"), "older");
    StartupEntry entry;
    entry.id = QUuid::createUuid();
    entry.bundleID = QStringLiteral("com.example.d");
    entry.path = daemon;
    entry.control = ControlType::globalFileToggle;

    EXPECT_TRUE(run(false, entry).ok);
    const QString stored = sys + QStringLiteral("/Library/Application Support/Tarnwick/DisabledGlobalLaunchDaemons/com.example.d (1).plist");
    EXPECT_EQ(readAll(stored), QByteArray("daemon"));
    EXPECT_FALSE(QFile::exists(daemon));
    const DisabledRecord record = StartupItemsVM::readManifest(StartupItemsVM::manifestURL(home.root())).value(daemon);
    EXPECT_EQ(record.storedName, QStringLiteral("com.example.d (1).plist"));
    EXPECT_EQ(record.scope, QStringLiteral("globalDaemons"));

    // A restore onto a file that took the place meanwhile is refused.
    file(QStringLiteral("sys/Library/LaunchDaemons/com.example.d.plist"), "newer");
    EXPECT_EQ(run(true, entry), StartupToggleResult::failure(Xpc::targetAlreadyExists()));
    EXPECT_EQ(readAll(daemon), QByteArray("newer"));
    EXPECT_EQ(readAll(stored), QByteArray("daemon"));

    QFile::remove(daemon);
    EXPECT_EQ(run(true, entry), StartupToggleResult::success());
    EXPECT_EQ(readAll(daemon), QByteArray("daemon"));
    EXPECT_TRUE(StartupItemsVM::readManifest(StartupItemsVM::manifestURL(home.root())).isEmpty());
    EXPECT_EQ(QString::fromUtf8(readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("bootout system ") + daemon, QStringLiteral("bootstrap system ") + daemon}));
    EXPECT_EQ(jobs.blessings.load(), 0);

    // Hostile paths are refused and touch nothing.
    const QString outside = file(QStringLiteral("outside/x.plist"), "outside");
    QFile::link(dir.path() + QStringLiteral("/outside"), sys + QStringLiteral("/Library/LaunchAgents/sub"));
    for (const QString& path : {QStringLiteral("/etc/passwd"), sys + QStringLiteral("/Library/LaunchAgents/../../../outside/x.plist"),
                                sys + QStringLiteral("/Library/LaunchAgents/sub/x.plist"), outside})
        EXPECT_EQ(archive(path), StartupToggleResult::failure(Xpc::invalidPath())) << path.toStdString();
    EXPECT_EQ(readAll(outside), QByteArray("outside"));
}

TEST_F(RealHelper, ServesOthersWhileAClientIsSilentOrGone) {
    const QByteArray self = selfExe();
    if (!rootsAlone(self))
        GTEST_SKIP() << "the test program must be root's alone to stand for the installed main application";
    start(self);
    tw::test::FakeHelper unused([](const Xpc::Request&) { return tw::test::FakeHelper::Answer{}; });
    tw::test::FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(unused, jobs);
    PrivilegedHelperClient::shared().setEndpoint(endpoint());

    const auto silent = platform::PrivilegedConnection::open(endpoint(), nullptr);  // connects, never asks
    ASSERT_TRUE(silent);
    {
        const auto gone = platform::PrivilegedConnection::open(endpoint(), nullptr);
        ASSERT_TRUE(gone);
        // Asks, then hangs up before the reply.
        gone->send(Xpc::Request::ping().toJson(), 0.001, Xpc::maxMessageBytes);
        gone->invalidate();
    }
    EXPECT_TRUE(ping());

    // A request over the size limit is answered, not read.
    const auto big = platform::PrivilegedConnection::open(endpoint(), nullptr);
    ASSERT_TRUE(big);
    const auto reply = big->send(QByteArray(Xpc::maxMessageBytes + 1, ' '), 30, Xpc::maxMessageBytes);
    EXPECT_EQ(StartupToggleResult::fromJson(reply.data), StartupToggleResult::failure(Xpc::badRequest()));
    EXPECT_TRUE(ping());
}

// Connections that never send a whole request hold only their user's share
// of the helper, and each for a second at most, so the application's ping
// is answered at once (it used to wait half a minute behind 200 of them).
TEST_F(RealHelper, StalledConnectionsDoNotHoldUpThePing) {
    const QByteArray self = selfExe();
    if (!rootsAlone(self))
        GTEST_SKIP() << "the test program must be root's alone to stand for the installed main application";
    start(self);
    tw::test::FakeHelper unused([](const Xpc::Request&) { return tw::test::FakeHelper::Answer{}; });
    tw::test::FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(unused, jobs);
    PrivilegedHelperClient::shared().setEndpoint(endpoint());

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.constData(), static_cast<size_t>(socket.size()));
    std::vector<int> stalled;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);  // the queue is full: that is a refusal too
            continue;
        }
        if (i % 2) {
            // Half a length, then nothing; the helper may have hung up
            // already, which must not end this process with SIGPIPE.
            [[maybe_unused]] ssize_t n = ::send(fd, "\0\0", 2, MSG_NOSIGNAL);
        }
        stalled.push_back(fd);
    }

    const auto started = std::chrono::steady_clock::now();
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() - started < std::chrono::seconds(40))
        answered = ping();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answered);
    EXPECT_LT(waited, std::chrono::seconds(8)) << "the ping waited behind stalled connections";

    // Every stalled connection has been closed by the helper, after its
    // go-ahead or its refusal.
    for (const int fd : stalled) {
        ssize_t n = 1;
        for (int reads = 0; n > 0 && reads < 100; ++reads) {
            pollfd p{fd, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 30000), 1);
            char buffer[256];
            n = ::read(fd, buffer, sizeof buffer);
        }
        EXPECT_LE(n, 0);
        ::close(fd);
    }
}

TEST_F(RealHelper, OtherProgramsAndOtherUsersAreNotAuthorized) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs the user \"nobody\" and setpriv";
    const QByteArray clientPath = installClient();
    const group* sudo = ::getgrnam("sudo");
    start(clientPath, sudo ? sudo->gr_gid : 27);
    const QString agent = file(QStringLiteral("sys/Library/LaunchAgents/a.plist"), "agent");

    EXPECT_EQ(probe(clientPath, {"ping"}), QByteArray("true"));  // the client itself, as root

    EXPECT_EQ(probe(clientPath, {"ping"}, nobody), QByteArray("false"));
    EXPECT_EQ(StartupToggleResult::fromJson(probe(clientPath, {"archive", QFile::encodeName(agent)}, nobody)),
              StartupToggleResult::failure(Xpc::notAuthorized()));
    EXPECT_EQ(StartupToggleResult::fromJson(probe(TW_HELPER_PROBE, {"archive", QFile::encodeName(agent)})),
              StartupToggleResult::failure(Xpc::notAuthorized()));

    tw::test::FakeHelper unused([](const Xpc::Request&) { return tw::test::FakeHelper::Answer{}; });
    tw::test::FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(unused, jobs);
    PrivilegedHelperClient::shared().setEndpoint(endpoint());
    EXPECT_FALSE(ping());
    EXPECT_EQ(archive(agent), StartupToggleResult::failure(Xpc::notAuthorized()));
    EXPECT_EQ(readAll(agent), QByteArray("agent"));
    EXPECT_TRUE(readAll(log).isEmpty());
}

// A program that is not the client, run by an administrator, sends its
// request from a process that has the real client as cover: a fork that keeps
// the socket, or an exec of the client right after writing. One test for each
// kind of cover.
TEST_F(RealHelper, AForgedClientThatWritesAndThenBecomesTheClientIsNeverServed) {
    expectForgerNeverServed("send-then-exec");
}

TEST_F(RealHelper, AForgedClientWhoseChildSendsOnceTheParentIsTheClientIsNeverServed) {
    expectForgerNeverServed("child-sends");
}

TEST_F(RealHelper, AForgedClientWhoseParentSendsOnceTheChildIsTheClientIsNeverServed) {
    expectForgerNeverServed("parent-sends");
}

TEST_F(RealHelper, AForgedClientThatSendsOnTheSocketItsChildConnectedAsTheClientIsNeverServed) {
    expectForgerNeverServed("child-connects");
}

// Inside a user and pid namespace of its own, which any user may make, a
// process may name another process of the namespace as the writer of what
// it sends. A forger there names the client it started as the writer of its
// own request: never served.
TEST_F(RealHelper, AWriterThatNamesTheClientInItsOwnNamespaceIsNeverServed) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs the user \"nobody\" and setpriv";
    const QByteArray client = installClient();
    start(client, nobody->pw_gid);  // "nobody" is an administrator here
    const QString agent = file(QStringLiteral("sys/Library/LaunchAgents/claimed.plist"), "agent");

    const QList<QByteArray> lines =
        probe(TW_HELPER_FORGER, {client, "claims-client", "100", QFile::encodeName(agent)}, nobody).split('\n');
    if (lines.contains("no namespace") || lines.contains("no claim"))
        GTEST_SKIP() << "this system lets no user make a namespace in which to name another writer";
    EXPECT_EQ(servedAmong(lines), 0);
    EXPECT_EQ(readAll(agent), QByteArray("agent"));
    EXPECT_TRUE(authority->questions().isEmpty());
}

// Every change is put to polkit's authority, about the process that wrote
// the request; without its yes, or without an authority to ask, nothing
// moves and the job tool does not run. A ping asks nobody.
TEST_F(RealHelper, AChangeNeedsTheAuthoritysYes) {
    const QByteArray self = selfExe();
    if (!rootsAlone(self))
        GTEST_SKIP() << "the test program must be root's alone to stand for the installed main application";
    tw::test::FakeHelper unused([](const Xpc::Request&) { return tw::test::FakeHelper::Answer{}; });
    tw::test::FakeJobs jobs;
    tw::test::ScopedHelperClient scoped(unused, jobs);

    tw::test::FakeAuthority no(false);
    tw::test::FakeAuthority absent(true, false);
    // No authentication agent in the session: polkit could not ask anyone,
    // and the refusal says so rather than "Not authorized".
    tw::test::FakeAuthority noAgent(false, true, false, true);
    ASSERT_TRUE(no.problem().isEmpty() && absent.problem().isEmpty() && noAgent.problem().isEmpty());
    struct Case {
        const char* name;
        QByteArray bus;
        bool served;
        QString refusal = Xpc::notAuthorized();
    };
    const Case cases[] = {
        {"the authority says no", no.address(), false},
        {"nobody answers for polkit on the bus", absent.address(), false},
        {"no bus", "unix:path=" + QFile::encodeName(dir.path()) + "/no-bus", false},
        {"no authentication agent runs", noAgent.address(), false,
         QStringLiteral("No authentication agent is running, so the change cannot be approved")},
        {"the authority says yes", {}, true},  // the fixture's own
    };
    for (const Case& c : cases) {
        polkitBus = c.bus;
        start(self);
        PrivilegedHelperClient::shared().setEndpoint(endpoint());
        const QString agent = file(QStringLiteral("sys/Library/LaunchAgents/%1.plist").arg(QLatin1String(c.name)), "agent");
        EXPECT_TRUE(ping()) << c.name;
        const StartupToggleResult r = archive(agent);
        EXPECT_EQ(r.ok, c.served) << c.name;
        EXPECT_EQ(QFile::exists(agent), !c.served) << c.name;
        if (!c.served)
            EXPECT_EQ(r, StartupToggleResult::failure(c.refusal)) << c.name;
        stop();
    }
    EXPECT_EQ(QString::fromUtf8(readAll(log)).count(QLatin1Char('\n')), 1);

    ASSERT_EQ(no.questions().size(), 1);
    ASSERT_EQ(authority->questions().size(), 1);
    for (const tw::test::FakeAuthority::Question& q : {no.questions().first(), authority->questions().first()}) {
        EXPECT_EQ(q.subjectKind, QStringLiteral("unix-process"));
        EXPECT_EQ(q.pid, quint32(::getpid()));
        EXPECT_TRUE(q.startTimeMatches);
        EXPECT_EQ(q.uid, 0);
        EXPECT_EQ(q.action, QStringLiteral("com.quelvo.Tarnwick.helper"));
        EXPECT_EQ(q.flags, 1u);  // the person may be asked
    }
}

// A client that hangs up while the authority is still deciding (the person
// may be looking at a password dialog) is not served whatever the answer:
// the question is called off at once, so that no dialog stays up for it and
// the connection holds nothing.
TEST_F(RealHelper, AQuestionIsCalledOffWhenItsClientHangsUp) {
    const QByteArray self = selfExe();
    if (!rootsAlone(self))
        GTEST_SKIP() << "the test program must be root's alone to stand for the installed main application";
    tw::test::FakeAuthority held(true, true, true);
    ASSERT_TRUE(held.problem().isEmpty()) << held.problem().toStdString();
    polkitBus = held.address();
    start(self);
    const QString agent = file(QStringLiteral("sys/Library/LaunchAgents/held.plist"), "agent");

    const auto connection = platform::PrivilegedConnection::open(endpoint(), nullptr);
    ASSERT_TRUE(connection);
    std::thread asking([&] {
        connection->send(Xpc::Request::moveToArchive(agent).toJson(), 300, Xpc::maxMessageBytes);
    });
    ASSERT_TRUE(held.waitForQuestions(1)) << "the helper never asked";
    connection->invalidate();
    asking.join();
    // Well within the two minutes the helper would otherwise wait.
    EXPECT_TRUE(held.waitForCancellations(1)) << "the question was not called off";
    EXPECT_EQ(readAll(agent), QByteArray("agent"));
    EXPECT_TRUE(readAll(log).isEmpty());
}

// The person approves a change knowing which: the question names the item
// and the way it turns, as details polkit's agents show and its message
// takes in. A path too long for the prompt keeps its folder (launch agent or
// daemon) and the start and end of its name.
TEST_F(RealHelper, TheQuestionNamesTheItemAndWhichWayItTurns) {
    const QByteArray self = selfExe();
    if (!rootsAlone(self))
        GTEST_SKIP() << "the test program must be root's alone to stand for the installed main application";
    tw::test::FakeAuthority no(false);
    ASSERT_TRUE(no.problem().isEmpty()) << no.problem().toStdString();
    polkitBus = no.address();
    start(self);
    const QString agent = file(QStringLiteral("sys/Library/LaunchAgents/com.example.agent.plist"), "agent");
    const QString daemon = sys + QStringLiteral("/Library/LaunchDaemons/com.example.daemon.plist");
    file(QStringLiteral("sys/Library/Application Support/Tarnwick/DisabledGlobalLaunchDaemons/com.example.daemon.plist"), "daemon");
    // 271 characters in all (the name stays within a file name's 255 bytes).
    const QString folder = sys + QStringLiteral("/Library/LaunchDaemons/");
    const QString longName = QStringLiteral("com.vendorname.") + QString(271 - folder.size() - 36, u'a') +
                             QStringLiteral(".updater-daemon.plist");
    const QString longPath = folder + longName;
    ASSERT_EQ(longPath.size(), 271);
    file(QStringLiteral("sys/Library/LaunchDaemons/") + longName, "daemon");
    const Xpc::Request requests[] = {Xpc::Request::moveToArchive(agent),
                                     Xpc::Request::restoreFromArchive(daemon, QStringLiteral("com.example.daemon.plist")),
                                     Xpc::Request::moveToArchive(longPath)};
    for (const Xpc::Request& request : requests) {
        const auto connection = platform::PrivilegedConnection::open(endpoint(), nullptr);
        ASSERT_TRUE(connection);
        connection->send(request.toJson(), 300, Xpc::maxMessageBytes);
        connection->invalidate();
    }
    ASSERT_TRUE(no.waitForQuestions(3));
    const QList<tw::test::FakeAuthority::Question> questions = no.questions();
    ASSERT_EQ(questions.size(), 3);
    using Details = QMap<QString, QString>;
    EXPECT_EQ(questions[0].details, (Details{{QStringLiteral("item"), agent}, {QStringLiteral("turn"), QStringLiteral("off")}}));
    EXPECT_EQ(questions[1].details, (Details{{QStringLiteral("item"), daemon}, {QStringLiteral("turn"), QStringLiteral("on")}}));
    const QString shown = questions[2].details.value(QStringLiteral("item"));
    EXPECT_LE(shown.size(), 200);
    EXPECT_TRUE(shown.startsWith(folder + QStringLiteral("com.vendorname.aaa"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("aaa.updater-daemon.plist"))) << shown.toStdString();
    EXPECT_EQ(shown.count(QChar(0x2026)), 1) << shown.toStdString();
    EXPECT_EQ(readAll(agent), QByteArray("agent"));
    EXPECT_TRUE(readAll(log).isEmpty());
}

// Nobody types a password for a request the helper would refuse: a path
// that is not one of a launch agent or daemon (an escape sequence, a line
// break that would read as a sentence of the prompt, "..", a relative
// path), an item that is not there, a restore onto a file that took the
// place. Each gets its refusal at once; only the request that can be
// carried out is put to the authority.
TEST_F(RealHelper, ARequestTheHelperWouldRefuseIsRefusedBeforeAnyoneIsAsked) {
    const QByteArray self = selfExe();
    if (!rootsAlone(self))
        GTEST_SKIP() << "the test program must be root's alone to stand for the installed main application";
    start(self);  // the fixture's authority says yes to whatever it is asked
    const QString agents = sys + QStringLiteral("/Library/LaunchAgents/");
    const QString escape = file(QStringLiteral("sys/Library/LaunchAgents/\x1b]8;;http://x\x1b\\red.plist"), "agent");
    const QString twoLines = file(QStringLiteral("sys/Library/LaunchAgents/a\nApproved by your administrator.plist"), "agent");
    const QString kept = file(QStringLiteral("sys/Library/LaunchAgents/com.example.kept.plist"), "kept");
    file(QStringLiteral("sys/Library/Application Support/Tarnwick/DisabledGlobalLaunchAgents/com.example.kept.plist"), "older");
    const QString agent = file(QStringLiteral("sys/Library/LaunchAgents/com.example.agent.plist"), "agent");
    struct Case {
        const char* name;
        Xpc::Request request;
        QString refusal;  // empty: carried out
    };
    const Case cases[] = {
        {"an escape sequence", Xpc::Request::moveToArchive(escape), Xpc::invalidPath()},
        {"a line break", Xpc::Request::moveToArchive(twoLines), Xpc::invalidPath()},
        {"a step up", Xpc::Request::moveToArchive(agents + QStringLiteral("../LaunchAgents/com.example.agent.plist")),
         Xpc::invalidPath()},
        {"a relative path", Xpc::Request::moveToArchive(QStringLiteral("Library/LaunchAgents/com.example.agent.plist")),
         Xpc::invalidPath()},
        {"a stored name with a step up",
         Xpc::Request::restoreFromArchive(agents + QStringLiteral("x.plist"), QStringLiteral("../x.plist")), Xpc::invalidPath()},
        {"an item that is not there", Xpc::Request::moveToArchive(agents + QStringLiteral("com.example.gone.plist")),
         Xpc::fileNotFound()},
        {"an archived item that is not there",
         Xpc::Request::restoreFromArchive(agents + QStringLiteral("com.example.gone.plist"), QStringLiteral("com.example.gone.plist")),
         Xpc::archivedFileNotFound()},
        {"a restore onto a file in its place",
         Xpc::Request::restoreFromArchive(kept, QStringLiteral("com.example.kept.plist")), Xpc::targetAlreadyExists()},
        {"an item that can be switched", Xpc::Request::moveToArchive(agent), {}},
    };
    for (const Case& c : cases) {
        const auto connection = platform::PrivilegedConnection::open(endpoint(), nullptr);
        ASSERT_TRUE(connection) << c.name;
        const auto reply = connection->send(c.request.toJson(), 300, Xpc::maxMessageBytes);
        const auto result = StartupToggleResult::fromJson(reply.data);
        ASSERT_TRUE(result) << c.name;
        if (c.refusal.isEmpty())
            EXPECT_TRUE(result->ok) << c.name;
        else
            EXPECT_EQ(*result, StartupToggleResult::failure(c.refusal)) << c.name;
    }
    const QList<tw::test::FakeAuthority::Question> questions = authority->questions();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0].details.value(QStringLiteral("item")), agent);
    EXPECT_EQ(readAll(escape), QByteArray("agent"));
    EXPECT_EQ(readAll(twoLines), QByteArray("agent"));
    EXPECT_EQ(readAll(kept), QByteArray("kept"));
    EXPECT_FALSE(QFile::exists(agent));
}
