#include "platform/Process.h"

#include "platform/MainThread.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

// ---------------------------------------------------------------------------
// CancelToken

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    int fd = -1;
    ~State() {
        if (fd >= 0)
            ::close(fd);
    }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    state_->cancelled.store(true);
    std::lock_guard lock(state_->mutex);
    if (state_->fd >= 0) {
        const uint64_t one = 1;
        // The counter is never read, so the descriptor stays readable for
        // every runner that shares this token.
        [[maybe_unused]] ssize_t n = ::write(state_->fd, &one, sizeof one);
    }
}

bool CancelToken::isCancelled() const { return state_->cancelled.load(); }

int CancelToken::waitDescriptor() const {
    std::lock_guard lock(state_->mutex);
    if (state_->fd < 0) {
        state_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state_->fd >= 0 && state_->cancelled.load()) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(state_->fd, &one, sizeof one);
        }
    }
    return state_->fd;
}

// ---------------------------------------------------------------------------
// ProcessRequest

ProcessRequest::ProcessRequest(const QString& programPath) : program(QFile::encodeName(programPath)) {}

ProcessRequest& ProcessRequest::arg(const QByteArray& a) {
    arguments << a;
    return *this;
}

ProcessRequest& ProcessRequest::arg(const QString& a) { return arg(QFile::encodeName(a)); }

ProcessRequest& ProcessRequest::pathOperand(const QByteArray& path) {
    if (!endOfOptions_) {
        arguments << QByteArrayLiteral("--");
        endOfOptions_ = true;
    }
    arguments << path;
    return *this;
}

ProcessRequest& ProcessRequest::pathOperand(const QString& path) { return pathOperand(QFile::encodeName(path)); }

// ---------------------------------------------------------------------------
// ProcessResult

QString ProcessResult::describe() const {
    if (!started())
        return QStringLiteral("launch failed: ") + qt_error_string(launchError);
    QString s = exited ? QStringLiteral("exit %1").arg(exitCode) : QStringLiteral("signal %1").arg(signal);
    if (timedOut)
        s += QStringLiteral(" (timed out)");
    if (cancelled)
        s += QStringLiteral(" (cancelled)");
    if (stoppedEarly)
        s += QStringLiteral(" (stopped early)");
    return s;
}

// ---------------------------------------------------------------------------
// Tool overrides

namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

QHash<QByteArray, QByteArray>& overrides() {
    static QHash<QByteArray, QByteArray> map;
    return map;
}

}  // namespace

void ProcessRunner::overrideTool(const QByteArray& program, const QByteArray& replacement) {
    std::lock_guard lock(overrideMutex());
    overrides().insert(program, replacement);
}

void ProcessRunner::clearToolOverride(const QByteArray& program) {
    std::lock_guard lock(overrideMutex());
    overrides().remove(program);
}

QByteArray ProcessRunner::resolvedTool(const QByteArray& program) {
    std::lock_guard lock(overrideMutex());
    return overrides().value(program, program);
}

ScopedToolOverride::ScopedToolOverride(QByteArray program, const QByteArray& replacement)
    : program_(std::move(program)), previous_(ProcessRunner::resolvedTool(program_)) {
    ProcessRunner::overrideTool(program_, replacement);
}

ScopedToolOverride::~ScopedToolOverride() {
    if (previous_ == program_)
        ProcessRunner::clearToolOverride(program_);
    else
        ProcessRunner::overrideTool(program_, previous_);
}

// ---------------------------------------------------------------------------
// The runner

namespace {

using SteadyClock = std::chrono::steady_clock;


// Both ends close-on-exec and above the standard descriptors, so the dup2s of
// the child can never clobber one end with another.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return false;
    for (int& f : p) {
        if (f < 3) {
            const int moved = ::fcntl(f, F_DUPFD_CLOEXEC, 3);
            ::close(f);
            f = moved;
        }
    }
    readEnd.reset(p[0]);
    writeEnd.reset(p[1]);
    return readEnd.valid() && writeEnd.valid();
}

void setNonBlocking(int fd) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1)
        ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end this
// process. The signal is blocked for this thread around the write and a
// SIGPIPE that the write itself raised is consumed before unblocking.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    const ssize_t n = ::write(fd, data, size);
    const int err = errno;
    if (n < 0 && err == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

struct Capture {
    UniqueFd fd;
    QByteArray* buffer = nullptr;
    bool* truncated = nullptr;
    qint64 cap = 0;

    // Reads what is there now. False at end of file or on an error.
    bool drain() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n > 0) {
                const qint64 room = std::max<qint64>(0, cap - buffer->size());
                const qint64 keep = std::min<qint64>(room, n);
                if (keep > 0)
                    buffer->append(buf, static_cast<qsizetype>(keep));
                if (keep < n)
                    *truncated = true;
                continue;
            }
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
};

class SpawnSetup final {
public:
    SpawnSetup() {
        okActions_ = posix_spawn_file_actions_init(&actions_) == 0;
        okAttr_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (okActions_)
            posix_spawn_file_actions_destroy(&actions_);
        if (okAttr_)
            posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    bool ok() const { return okActions_ && okAttr_; }
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;

private:
    bool okActions_ = false;
    bool okAttr_ = false;
};

// After the child itself has exited, helpers it left behind may still hold the
// pipes open; what they write is read for this long, then the runner stops.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(500);
// Without a pidfd the runner checks for the child's end this often.
constexpr int kExitPollMs = 20;

int msUntil(SteadyClock::time_point t, SteadyClock::time_point now) {
    if (t <= now)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

SteadyClock::time_point after(SteadyClock::time_point from, double seconds) {
    if (seconds <= 0)
        return from;
    const auto d = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    return from + d;
}

}  // namespace

ProcessResult ProcessRunner::run(const ProcessRequest& req) {
    ProcessResult result;
    const QByteArray program = resolvedTool(req.program);
    if (program.isEmpty() || !program.startsWith('/')) {
        result.launchError = EINVAL;
        return result;
    }
    if (req.cancel.isCancelled()) {
        result.launchError = ECANCELED;
        result.cancelled = true;
        return result;
    }

    const bool wantOut = req.output != ProcessOutput::None;
    const bool wantErr = req.output == ProcessOutput::Separate;
    UniqueFd outRead, outWrite, errRead, errWrite, inRead, inWrite;
    if ((wantOut && !makePipe(outRead, outWrite)) || (wantErr && !makePipe(errRead, errWrite)) ||
        !makePipe(inRead, inWrite)) {
        result.launchError = errno ? errno : EMFILE;
        return result;
    }

    SpawnSetup setup;
    if (!setup.ok()) {
        result.launchError = ENOMEM;
        return result;
    }
    auto* fa = &setup.actions_;
    // Without input the child gets a pipe with no writer: end of file at once,
    // whatever state the machine's /dev/null is in.
    if (!req.feedInput)
        inWrite.reset();
    posix_spawn_file_actions_adddup2(fa, inRead.get(), 0);
    const bool toLog = req.output == ProcessOutput::None && req.logDescriptor > 2;
    if (wantOut)
        posix_spawn_file_actions_adddup2(fa, outWrite.get(), 1);
    else if (toLog)
        posix_spawn_file_actions_adddup2(fa, req.logDescriptor, 1);
    else
        posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
    if (req.output == ProcessOutput::Merged)
        posix_spawn_file_actions_adddup2(fa, outWrite.get(), 2);
    else if (wantErr)
        posix_spawn_file_actions_adddup2(fa, errWrite.get(), 2);
    else if (toLog)
        posix_spawn_file_actions_adddup2(fa, req.logDescriptor, 2);
    else
        posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
    // Inherited descriptors are first copied above every target number, so
    // that placing one on 3 + i never overwrites another still to be placed.
    std::deque<UniqueFd> inherited;
    for (const int fd : req.inheritedDescriptors) {
        inherited.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 3 + static_cast<int>(req.inheritedDescriptors.size())));
        if (!inherited.back().valid()) {
            result.launchError = errno ? errno : EBADF;
            return result;
        }
    }
    for (std::size_t i = 0; i < inherited.size(); ++i)
        posix_spawn_file_actions_adddup2(fa, inherited[i].get(), 3 + static_cast<int>(i));
    // Descriptors that some library opened without close-on-exec stay here.
    posix_spawn_file_actions_addclosefrom_np(fa, 3 + static_cast<int>(inherited.size()));
    if (!req.workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(fa, req.workingDirectory.constData());

    // A clean signal state: nothing blocked, nothing ignored (an ignored
    // SIGPIPE or SIGTERM would otherwise be inherited through exec).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (req.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attr_, 0);
    }
    posix_spawnattr_setflags(&setup.attr_, flags);
    posix_spawnattr_setsigmask(&setup.attr_, &none);
    posix_spawnattr_setsigdefault(&setup.attr_, &all);

    std::vector<QByteArray> argStore;
    argStore.reserve(req.arguments.size() + 1);
    argStore.push_back(program);
    for (const QByteArray& a : req.arguments)
        argStore.push_back(a);
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        const QByteArray name = eq < 0 ? entry : entry.left(eq);
        const bool replaced = std::any_of(req.environment.begin(), req.environment.end(),
                                          [&](const auto& kv) { return kv.first == name; });
        if (!replaced)
            envStore.push_back(entry);
    }
    for (const auto& [name, value] : req.environment)
        envStore.push_back(name + '=' + value);
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, program.constData(), fa, &setup.attr_, argv.data(), envp.data());
    outWrite.reset();
    errWrite.reset();
    inRead.reset();
    if (spawnError != 0) {
        result.launchError = spawnError;
        return result;
    }

    Capture out, err;
    if (wantOut) {
        out.fd.reset(outRead.release());
        out.buffer = &result.output;
        out.truncated = &result.outputTruncated;
        out.cap = std::max<qint64>(0, req.outputCap);
        setNonBlocking(out.fd.get());
    }
    if (wantErr) {
        err.fd.reset(errRead.release());
        err.buffer = &result.errorOutput;
        err.truncated = &result.errorOutputTruncated;
        err.cap = std::max<qint64>(0, req.outputCap);
        setNonBlocking(err.fd.get());
    }
    if (inWrite.valid())
        setNonBlocking(inWrite.get());
    qsizetype inputOffset = 0;
    if (inWrite.valid() && req.input.isEmpty())
        inWrite.reset();

    UniqueFd pidFd(openPidFd(pid));
    const int cancelFd = req.cancel.waitDescriptor();
    const auto killTarget = req.ownProcessGroup ? -pid : pid;

    const auto startTime = SteadyClock::now();
    const bool hasDeadline = req.timeoutSeconds > 0;
    const auto deadline = after(startTime, req.timeoutSeconds);
    bool terminating = false, killed = false, childDone = false;
    SteadyClock::time_point killAt{}, drainUntil{};
    siginfo_t info{};

    for (;;) {
        const auto now = SteadyClock::now();
        if (!childDone) {
            // WNOWAIT: the child stays a zombie until the end, so its pid (and
            // its group id) cannot be reused while the runner may signal it.
            info = {};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                childDone = true;
                drainUntil = now + kDrainAfterExit;
                inWrite.reset();
            }
        }
        if (childDone && !out.fd.valid() && !err.fd.valid())
            break;
        if (childDone && now >= drainUntil)
            break;
        if (!childDone) {
            if (!terminating && (req.cancel.isCancelled() || (hasDeadline && now >= deadline))) {
                if (req.cancel.isCancelled())
                    result.cancelled = true;
                else
                    result.timedOut = true;
                ::kill(killTarget, SIGTERM);
                terminating = true;
                killAt = after(now, req.killGraceSeconds);
            }
            if (terminating && !killed && now >= killAt) {
                ::kill(killTarget, SIGKILL);
                killed = true;
            }
        }

        pollfd fds[5];
        nfds_t n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (out.fd.valid()) {
            outIdx = static_cast<int>(n);
            fds[n++] = {out.fd.get(), POLLIN, 0};
        }
        if (err.fd.valid()) {
            errIdx = static_cast<int>(n);
            fds[n++] = {err.fd.get(), POLLIN, 0};
        }
        if (inWrite.valid()) {
            inIdx = static_cast<int>(n);
            fds[n++] = {inWrite.get(), POLLOUT, 0};
        }
        if (!childDone && !terminating && cancelFd >= 0)
            fds[n++] = {cancelFd, POLLIN, 0};
        if (!childDone && pidFd.valid())
            fds[n++] = {pidFd.get(), POLLIN, 0};

        int timeout = -1;
        auto limit = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
        if (childDone)
            limit(msUntil(drainUntil, now));
        else {
            if (!terminating && hasDeadline)
                limit(msUntil(deadline, now));
            if (terminating && !killed)
                limit(msUntil(killAt, now));
            if (!pidFd.valid())
                limit(kExitPollMs);
            if (cancelFd < 0 && !terminating)
                limit(kExitPollMs);
        }

        const int rc = ::poll(fds, n, timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            // Should not happen; fall back to a plain wait so nothing is left behind.
            break;
        }
        if (outIdx >= 0 && fds[outIdx].revents && !out.drain())
            out.fd.reset();
        if (errIdx >= 0 && fds[errIdx].revents && !err.drain())
            err.fd.reset();
        if (outIdx >= 0 && req.stopReading && !result.stoppedEarly && req.stopReading(result.output)) {
            result.stoppedEarly = true;
            if (!childDone) {
                ::kill(killTarget, SIGKILL);
                terminating = killed = true;
            }
            // A write that races the kill may end the child with SIGPIPE instead.
            out.fd.reset();
            err.fd.reset();
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            if (fds[inIdx].revents & (POLLERR | POLLHUP)) {
                inWrite.reset();
            } else {
                const ssize_t w = writeWithoutSigpipe(inWrite.get(), req.input.constData() + inputOffset,
                                                      static_cast<size_t>(req.input.size() - inputOffset));
                if (w > 0)
                    inputOffset += w;
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    inWrite.reset();
                if (inputOffset >= req.input.size())
                    inWrite.reset();
            }
        }
    }

    out.fd.reset();
    err.fd.reset();
    inWrite.reset();

    if (!childDone) {
        // Only reached when poll failed outright: end the child rather than leave it.
        ::kill(killTarget, SIGKILL);
        info = {};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }
    // Helpers left in the child's group after a deadline or cancel go as well;
    // the zombie leader keeps the group id from being reused until the reap.
    if (req.ownProcessGroup && (result.timedOut || result.cancelled || result.stoppedEarly))
        ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }

    if (info.si_code == CLD_EXITED) {
        result.exited = true;
        result.exitCode = info.si_status;
    } else {
        result.signal = info.si_status;
    }
    return result;
}

void ProcessRunner::start(ProcessRequest request, QObject* context,
                          std::function<void(const ProcessResult&)> done) {
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // Children can run for minutes (du on a large folder), so they wait on a
    // pool of their own rather than hold threads of the global one. Never
    // freed: destroying a pool waits for its threads, which would hold up
    // quitting behind a running child.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(32);
        p->setObjectName(QStringLiteral("ProcessRunner"));
        return p;
    }();
    pool->start([request = std::move(request), guard, hasContext, done = std::move(done)] {
        ProcessResult result = run(request);
        // The guard is read on the GUI thread only: the context may be deleted
        // there at any moment, and a weak pointer made here from its address
        // could name an object already gone.
        MainThread::post(nullptr, [guard, hasContext, done, result = std::move(result)] {
            if (!hasContext || guard)
                done(result);
        });
    });
}

}  // namespace platform
