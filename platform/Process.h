#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

// A cancel flag that another thread can raise while a child process runs.
// Copies share one flag; cancelling is idempotent and thread-safe. A runner
// waiting on the token wakes at once (no polling interval).
class CancelToken final {
public:
    CancelToken();
    void cancel() const;
    bool isCancelled() const;

    // A descriptor that turns readable once the token is cancelled, for poll().
    // Created on first use; owned by the token; -1 if it cannot be made.
    int waitDescriptor() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// What the runner does with the child's standard output and error.
enum class ProcessOutput {
    Merged,      // both into one pipe, read into ProcessResult::output (the house default)
    Separate,    // a pipe each: output and errorOutput
    StdoutOnly,  // standard output read; standard error goes to /dev/null
    None,        // both go to /dev/null
};

// One child process to run. The program is an absolute path (no PATH search,
// never a shell); arguments are bytes so that file names that are not UTF-8
// reach the tool unchanged.
struct ProcessRequest {
    ProcessRequest() = default;
    explicit ProcessRequest(QByteArray programPath) : program(std::move(programPath)) {}
    explicit ProcessRequest(const QString& programPath);

    QByteArray program;
    QList<QByteArray> arguments;

    // Outside paths go after "--" so that a name starting with "-" is never
    // read as an option. Only for tools that take options and honour "--":
    // the caller decides, since some tools (or some operands) do not.
    // The first call appends "--"; later calls append paths only.
    ProcessRequest& arg(const QByteArray& a);
    ProcessRequest& arg(const QString& a);
    ProcessRequest& pathOperand(const QByteArray& path);
    ProcessRequest& pathOperand(const QString& path);

    ProcessOutput output = ProcessOutput::Merged;
    // With ProcessOutput::None: both streams go to this descriptor (a log
    // file) instead of /dev/null. For a child that leaves a daemon behind:
    // the daemon keeps writing there, never to a pipe of this process, so
    // this process's end cannot end the daemon.
    int logDescriptor = -1;

    // Bytes written to the child's standard input, then it is closed; without
    // them standard input is at end of file from the start. Secrets
    // (passwords) go here, never in the arguments or the environment.
    QByteArray input;
    bool feedInput = false;
    ProcessRequest& withInput(QByteArray bytes) {
        input = std::move(bytes);
        feedInput = true;
        return *this;
    }

    // Each captured stream keeps at most this many bytes; the rest is read and
    // dropped (so the child never blocks on a full pipe) and the result says so.
    qint64 outputCap = 16 * 1024 * 1024;

    // Seconds the child may run; 0 means no limit. Past it the child gets
    // SIGTERM and, killGraceSeconds later, SIGKILL.
    double timeoutSeconds = 0;
    double killGraceSeconds = 2.0;

    // Start the child in a process group of its own; the deadline and a
    // cancel then signal the whole group, so helpers it started go too.
    bool ownProcessGroup = false;

    // Empty: the current directory of this process.
    QByteArray workingDirectory;

    // Descriptors of this process handed to the child as 3, 4, ... in this
    // order; every other descriptor above 2 is closed in the child. For a lock
    // that a daemon the child leaves behind must go on holding.
    std::vector<int> inheritedDescriptors;

    // Variables set (or replaced) in the child's environment, which is
    // otherwise inherited. For things like LC_ALL=C, never for secrets.
    std::vector<std::pair<QByteArray, QByteArray>> environment;

    // Raised from any thread: the child is terminated as at the deadline.
    CancelToken cancel;

    // Called on the runner's thread after each read, with the captured
    // standard output so far (with standard error when merged). True stops
    // the reading and kills the child (its group, with ownProcessGroup) at
    // once; the result keeps what was read and says stoppedEarly. For tools
    // whose first lines are all that is wanted.
    std::function<bool(const QByteArray& outputSoFar)> stopReading;

private:
    bool endOfOptions_ = false;
};

struct ProcessResult {
    int launchError = 0;    // errno when the child could not be started, else 0
    bool exited = false;    // ended through exit(); exitCode is valid
    int exitCode = -1;
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // the runner terminated it at the deadline
    bool cancelled = false; // the runner terminated it because the token was raised
    bool stoppedEarly = false;  // the runner killed it because stopReading said so

    QByteArray output;       // standard output (with standard error when merged)
    QByteArray errorOutput;  // standard error, when kept apart
    bool outputTruncated = false;
    bool errorOutputTruncated = false;

    bool started() const { return launchError == 0; }
    // Started, ran to its own end, and exited with status 0.
    bool succeeded() const { return started() && exited && exitCode == 0 && !timedOut && !cancelled; }
    // One line for the console: "exit 1", "signal 9 (timed out)", "launch failed: No such file...".
    QString describe() const;
};

// The one runner of child processes. run() blocks the calling thread until the
// child has ended and been reaped, so it belongs on worker threads; start()
// runs it on a pool thread and hands the result to the GUI thread.
class ProcessRunner final {
public:
    ProcessRunner() = delete;

    static ProcessResult run(const ProcessRequest& request);

    // Runs on a thread pool of the runner's own; done runs on the GUI thread
    // with the result unless context is gone by then. Cancel through
    // request.cancel.
    static void start(ProcessRequest request, QObject* context, std::function<void(const ProcessResult&)> done);

    // Test double: runs `replacement` wherever `program` is asked for
    // (exact path match, e.g. "/usr/bin/du" -> a fixture script). Process-wide.
    static void overrideTool(const QByteArray& program, const QByteArray& replacement);
    static void clearToolOverride(const QByteArray& program);
    // The path that run() would execute for program.
    static QByteArray resolvedTool(const QByteArray& program);
};

// Holds a tool override for the life of the object (tests).
class ScopedToolOverride final {
public:
    ScopedToolOverride(QByteArray program, const QByteArray& replacement);
    ~ScopedToolOverride();
    ScopedToolOverride(const ScopedToolOverride&) = delete;
    ScopedToolOverride& operator=(const ScopedToolOverride&) = delete;

private:
    QByteArray program_;
    QByteArray previous_;
};

}  // namespace platform
