#pragma once

// The steps a results page goes through in its benchmark (scan, sort,
// search, select all, delete everything), each timed with the longest stall
// of the GUI thread while it ran, and the earlier build's program of the same
// benchmark run beside it (--baseline OLD_PROGRAM).

#include "bench/common/CpuBurner.h"
#include "bench/common/StallTicker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace bench {

// Times one step: start() runs on the GUI thread, then the event loop runs
// until done(). The ticker has ticked before start() so a step that works
// synchronously inside start() shows as a stall.
struct StepResult {
    double ms = 0;
    double stallMs = 0;
};

inline StepResult timeStep(const std::function<void()>& start, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    bool ticked = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (ticked)
            longest = std::max(longest, now - last);
        last = now;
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
    longest = std::max(longest, end - last);
    return {(end - begin) / 1e6, longest / 1e6};
}

// Prints "  <name>: 12.3 ms, longest GUI stall 4.5 ms<extra>".
inline void printStep(QTextStream& out, const QString& name, const StepResult& r, const QString& extra = {}) {
    out << "  " << name << ": " << QString::number(r.ms, 'f', 1) << " ms, longest GUI stall "
        << QString::number(r.stallMs, 'f', 1) << " ms" << extra << Qt::endl;
}

// The value of --name VALUE in argv, empty when absent.
inline QString option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

// argv without the options (--burn, --baseline X): the positional arguments.
inline QStringList positional(int argc, char** argv) {
    QStringList out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--baseline") == 0) {
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--burn") == 0)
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
