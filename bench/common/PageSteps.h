#pragma once

// The steps a results-page benchmark walks a page through (scan, sort,
// search, select all, deleting everything), each timed with the longest
// stall of the GUI thread while it ran; the passes with and without a CPU
// burner; and the earlier build's program of the same benchmark run beside
// this one (--baseline OLD_PROGRAM). With --events (and an
// EventLogApplication) each step also lists the GUI thread's events of over
// 2 ms.

#include "bench/common/CpuBurner.h"
#include "bench/common/EventLog.h"
#include "bench/common/StallTicker.h"
#include "deletion/DeletionSheetViewModel.h"
#include "deletion/ReviewSheet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

struct StepResult {
    double ms = 0;
    double stallMs = 0;
    // The GUI thread's own CPU time in its longest stall: the rest of the
    // stall is waiting for a core on a loaded machine.
    double stallCpuMs = 0;
    // The most CPU time the GUI thread spent between two ticks: its longest
    // piece of work, whatever the load made of it.
    double busiestCpuMs = 0;
    // The time in the longest stall the GUI thread was ready to run but had
    // no core. The rest of the stall beyond its CPU it was asleep: waiting
    // for a lock, for helper threads (the raster engine's parallel fills) or
    // for the disk, which more cores would not have cut.
    double stallWaitMs = 0;
    // What the busiest turn was made of (printed with --events): when it
    // ended on the monotonic clock (to find it in a system-wide trace), the
    // page faults the GUI thread took in it, and how often it left its core
    // of its own accord or was put off it.
    double busiestEndS = 0;
    long busiestMinorFaults = 0;
    long busiestMajorFaults = 0;
    long busiestVoluntarySwitches = 0;
    long busiestInvoluntarySwitches = 0;
};

// The calling thread's page faults and context switches so far.
struct ThreadCounts {
    long minorFaults = 0, majorFaults = 0, voluntary = 0, involuntary = 0;
    static ThreadCounts now() {
        rusage u {};
        getrusage(RUSAGE_THREAD, &u);
        return {u.ru_minflt, u.ru_majflt, u.ru_nvcsw, u.ru_nivcsw};
    }
};

inline double monotonicS() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// With TW_BENCH_SIGNAL_PIDFILE naming a file that holds a process id, a
// turn of more GUI CPU than TW_BENCH_SIGNAL_MS (30 by default) sends SIGUSR2
// to that process: a recorder kept in a ring buffer writes out what led up
// to the turn.
inline void signalLongTurn(qint64 cpuNs, double startS) {
    static const QString pidFile = qEnvironmentVariable("TW_BENCH_SIGNAL_PIDFILE");
    static const int ms =
        qEnvironmentVariableIsSet("TW_BENCH_SIGNAL_MS") ? qEnvironmentVariableIntValue("TW_BENCH_SIGNAL_MS") : 30;
    if (!pidFile.isEmpty() && cpuNs > qint64(ms) * 1000000) {
        QFile f(pidFile);
        const pid_t pid = f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
        std::fprintf(stderr, "[bench] turn of %.1f ms CPU from %.6f to %.6f s\n", cpuNs / 1e6, startS, monotonicS());
        if (pid > 0)
            ::kill(pid, SIGUSR2);
    }
}

// The time the calling thread has spent ready to run without a core, in ns
// (the kernel's run delay); 0 where the kernel keeps no such count.
inline qint64 runDelayNs() {
    static thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[96];
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = 0;
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
        return 0;
    return qint64(waiting);
}

// Times one step: start() runs on the GUI thread once a 1 ms ticker has
// ticked, so work done at once inside it shows as a stall; then the event
// loop runs until done().
inline StepResult timeStep(const std::function<void()>& start, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0, lastCpu = 0, longestCpu = 0, busiestCpu = 0, lastWait = 0, longestWait = 0;
    bool ticked = false;
    ThreadCounts lastCounts, busiestCounts;
    double busiestEnd = 0, lastTickS = 0;
    const auto noteTurn = [&](qint64 cpu) {
        const ThreadCounts c = ThreadCounts::now();
        const double nowS = monotonicS();
        if (cpu - lastCpu > busiestCpu) {
            busiestCpu = cpu - lastCpu;
            busiestEnd = nowS;
            busiestCounts = {c.minorFaults - lastCounts.minorFaults, c.majorFaults - lastCounts.majorFaults,
                             c.voluntary - lastCounts.voluntary, c.involuntary - lastCounts.involuntary};
        }
        signalLongTurn(cpu - lastCpu, lastTickS);
        lastCounts = c;
        lastTickS = nowS;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const qint64 wait = runDelayNs();
        if (ticked && now - last > longest) {
            longest = now - last;
            longestCpu = cpu - lastCpu;
            longestWait = wait - lastWait;
        }
        lastWait = wait;
        if (ticked) {
            noteTurn(cpu);
        } else {
            lastCounts = ThreadCounts::now();
            lastTickS = monotonicS();
        }
        last = now;
        lastCpu = cpu;
        ticked = true;
    });
    ticker.start(1);
    while (!ticked)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
    const qint64 begin = clock.nsecsElapsed();
    start();
    runUntil(done);
    // One more turn so work queued by the last answer is counted too.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    const qint64 end = clock.nsecsElapsed();
    // A flood of posted calls keeps timers from firing: the time since the
    // last tick is a stall too.
    const qint64 endCpu = threadCpuNs();
    if (end - last > longest) {
        longest = end - last;
        longestCpu = endCpu - lastCpu;
        longestWait = runDelayNs() - lastWait;
    }
    noteTurn(endCpu);
    return StepResult{(end - begin) / 1e6,
                      longest / 1e6,
                      longestCpu / 1e6,
                      busiestCpu / 1e6,
                      longestWait / 1e6,
                      busiestEnd,
                      busiestCounts.minorFaults,
                      busiestCounts.majorFaults,
                      busiestCounts.voluntary,
                      busiestCounts.involuntary};
}

// One pass over a page's steps: each step's time and longest GUI-thread
// stall, and the longest over them all.
class PageSteps final {
public:
    PageSteps(QTextStream& out, QString tag, QString pass = QString())
        : out_(out), tag_(std::move(tag)), pass_(std::move(pass)) {}

    // Times one step (timeStep below) and keeps the longest stall of the pass.
    StepResult time(const std::function<void()>& start, const std::function<bool()>& done) {
        EventLogApplication* log = EventLogApplication::requested();
        if (log)
            log->arm();
        const StepResult r = timeStep(start, done);
        if (log)
            log->armed = false;
        longest_ = std::max(longest_, r.stallMs);
        logged_ = log ? log->lines : QStringList();
        return r;
    }

    // A step timed for comparison only (the way a page worked before): printed,
    // but not counted in the page's longest stall.
    double runApart(const QString& name, const std::function<void()>& start, const std::function<bool()>& done) {
        const double kept = longest_;
        const StepResult r = time(start, done);
        longest_ = kept;
        print(name, r, QStringLiteral(" (for comparison, not counted)"));
        return r.ms;
    }

    // Prints "<tag> <pass>: <name> 12.3 ms, longest GUI stall 4.5 ms<extra>".
    void print(const QString& name, const StepResult& r, const QString& extra = QString()) {
        out_ << tag_ << (pass_.isEmpty() ? QString() : u' ' + pass_) << ": " << qSetFieldWidth(16) << Qt::left << name
             << qSetFieldWidth(0) << ' ' << QString::number(r.ms, 'f', 1) << " ms, longest GUI stall "
             << QString::number(r.stallMs, 'f', 1) << " ms (GUI CPU " << QString::number(r.stallCpuMs, 'f', 1)
             << " ms in it, waited " << QString::number(r.stallWaitMs, 'f', 1) << " ms for a core, busiest turn "
             << QString::number(r.busiestCpuMs, 'f', 1) << " ms)" << extra << Qt::endl;
        if (EventLogApplication::requested())
            out_ << QString::asprintf("    busiest turn ended at %.6f s (monotonic): %ld minor and %ld major page faults, "
                                      "%ld voluntary and %ld involuntary switches",
                                      r.busiestEndS, r.busiestMinorFaults, r.busiestMajorFaults,
                                      r.busiestVoluntarySwitches, r.busiestInvoluntarySwitches)
                 << Qt::endl;
        printEvents();
    }

    // time() and print() in one; the note is known before the step.
    double run(const QString& name, const std::function<void()>& start, const std::function<bool()>& done,
               const QString& note = QString()) {
        const StepResult r = time(start, done);
        print(name, r, note.isEmpty() ? QString() : QStringLiteral(" (") + note + u')');
        return r.ms;
    }

    double longestStallMs() const { return longest_; }
    void summary() {
        out_ << tag_ << (pass_.isEmpty() ? QString() : u' ' + pass_) << ": longest GUI-thread stall over every step "
             << QString::number(longest_, 'f', 1) << " ms (target 16 ms)" << Qt::endl;
    }

private:
    // With --events, the GUI thread's events of over 2 ms in the step.
    void printEvents() {
        for (const QString& line : std::as_const(logged_))
            out_ << line << Qt::endl;
        logged_.clear();
    }

    QTextStream& out_;
    QStringList logged_;
    QString tag_;
    QString pass_;
    double longest_ = 0;
};

// The review sheet's model standing in for the sheet: what a page hands over
// becomes the model's items, and the page hears of the removed paths as the
// sheet would tell it. The sheet's own list is left out: these benchmarks
// measure the pages.
struct SheetRun {
    std::shared_ptr<DeletionSheetViewModel> model;
    std::function<void(const QList<QByteArray>&)> finalized;
    std::function<void()> closed;

    // A page's deletion presenter that fills this run.
    template <class Page, class Items>
    std::function<void(Page*, const Items&, std::function<void(const QList<QByteArray>&)>, std::function<void()>)>
    presenter(BarModule module) {
        return [this, module](Page*, const Items& items, std::function<void(const QList<QByteArray>&)> onFinalized,
                              std::function<void()> onClose) {
            // As the app's sheet does: a long list's rows and list are made
            // on the model's worker (by the page's own maker when its items
            // are a snapshot).
            using deletion::deletionItemInits;
            model = items.size() > DeletionSheetViewModel::kListOnWorkerItems
                        ? DeletionSheetViewModel::createOnWorker(
                              module, [items] { return deletionItemInits(items); }, true)
                        : DeletionSheetViewModel::create(module, deletionItemInits(items), true);
            finalized = std::move(onFinalized);
            closed = std::move(onClose);
        };
    }
};

// Deletes what the page hands over in three steps: the hand-over (the page's
// targets until the model has read them), the model's run, and Done (the
// page drops what was removed, until removed() holds).
inline void deleteThroughModel(PageSteps& steps, const std::function<void()>& open,
                               const std::function<DeletionSheetViewModel*()>& model,
                               const std::function<void(const QList<QByteArray>&)>& finish,
                               const std::function<bool()>& removed) {
    steps.run(QStringLiteral("hand-over"), open, [&] {
        DeletionSheetViewModel* m = model();
        return m && m->isReviewRead();
    });
    steps.run(
        QStringLiteral("removal"), [&] { model()->startDeletion(); },
        [&] { return model()->phase() == DeletionSheetViewModel::Phase::finished; });
    steps.run(
        QStringLiteral("done, pruned"),
        // As the app's sheet reports them: the paths gathered with the run's end.
        [&] { finish(model()->donePaths()); },
        removed);
}

// The value of --name VALUE in argv, empty when absent.
inline QString option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

// argv without the options (--burn, --events, --baseline X): the positional
// arguments.
inline QStringList positional(int argc, char** argv) {
    QStringList out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--baseline") == 0) {
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--burn") == 0 || std::strcmp(argv[i], "--events") == 0)
            continue;
        out << QString::fromLocal8Bit(argv[i]);
    }
    return out;
}

// Runs the passes of a benchmark: one on the machine as it is and, with
// --burn, one more with every core loaded by a burner.
inline void runPasses(int argc, char** argv, QTextStream& out, const std::function<void()>& pass) {
    out << "-- pass on the machine as it is" << Qt::endl;
    pass();
    if (!CpuBurner::requested(argc, argv))
        return;
    const CpuBurner burner;
    out << "-- pass with " << burner.threads() << " burner threads" << Qt::endl;
    pass();
}

// As runPasses, for a pass that returns its longest GUI-thread stall: the
// passes are named "quiet" and "burner on", and both stalls are printed.
inline void runStallPasses(int argc, char** argv, QTextStream& out, const QString& tag,
                           const std::function<double(const QString&)>& pass) {
    const double quiet = pass(QStringLiteral("quiet"));
    double loaded = -1;
    if (CpuBurner::requested(argc, argv)) {
        const CpuBurner burner;
        out << tag << " CPU burner on " << burner.threads() << " threads" << Qt::endl;
        loaded = pass(QStringLiteral("burner on"));
    }
    out << tag << " longest GUI-thread stall: " << QString::number(quiet, 'f', 1) << " ms without the burner";
    if (loaded >= 0)
        out << ", " << QString::number(loaded, 'f', 1) << " ms with it";
    out << Qt::endl;
}

// Runs the earlier build's program with the same arguments (without
// --baseline) and prints its lines under a "before:" heading.
inline void runBaseline(int argc, char** argv, QTextStream& out) {
    const QString program = option(argc, argv, "--baseline");
    if (program.isEmpty())
        return;
    QStringList args = positional(argc, argv);
    if (CpuBurner::requested(argc, argv))
        args << QStringLiteral("--burn");
    out << Qt::endl << "== before: " << program << ' ' << args.join(QLatin1Char(' ')) << Qt::endl;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted()) {
        out << "  could not start it" << Qt::endl;
        return;
    }
    // Its lines as they come, so a slow baseline shows where it is.
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(-1);
        while (p.canReadLine())
            out << "  before| " << QString::fromLocal8Bit(p.readLine()).trimmed() << Qt::endl;
    }
    const QByteArray rest = p.readAll();
    for (const QByteArray& line : rest.split('\n'))
        if (!line.isEmpty())
            out << "  before| " << QString::fromLocal8Bit(line) << Qt::endl;
}

}  // namespace bench
