#pragma once

// What the page benchmarks share besides the stall ticker: the process's CPU
// time, the engine's own scan of a folder (the yardstick every figure is
// given against), and the run of an earlier build's benchmark beside this
// one (--baseline OLD_PROGRAM), whose lines are printed as they come.

#include "scan/TWScanService.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include <sys/resource.h>

#include <cstring>
#include <optional>

namespace bench {

// User and system time of every thread of the process so far, in ms.
inline double processCpuMs() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The value after `--baseline`, if any.
inline std::optional<QString> baselineProgram(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--baseline") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return std::nullopt;
}

// The first argument that is a number (the item count), else the default.
inline int countArgument(int argc, char** argv, int fallback) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--baseline") == 0) {
            ++i;
            continue;
        }
        bool ok = false;
        const int n = QByteArray(argv[i]).toInt(&ok);
        if (ok && n > 0)
            return n;
    }
    return fallback;
}

// Runs the earlier build's benchmark with the same count (and --burn when
// asked; an old program ignores what it does not know) and prints its lines.
inline void runBaseline(const QString& program, int count, bool burn, QTextStream& out) {
    QStringList args{QString::number(count)};
    if (burn)
        args << QStringLiteral("--burn");
    out << "-- baseline: " << program << " " << args.join(QLatin1Char(' ')) << Qt::endl;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) {
        out << "   (the baseline did not run: " << p.errorString() << ")" << Qt::endl;
        return;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            out << "   before | " << QString::fromLocal8Bit(line) << Qt::endl;
    out << "-- this build:" << Qt::endl;
}

// The engine's own scan of a folder (hidden entries and package insides
// left out, as the pages do), in ms on the wall clock.
inline double engineScanMs(const QByteArray& root, qsizetype* nodes = nullptr) {
    TWScanService service;
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    double ms = 0;
    TWScanService::Options options(true, true);
    // The benchmarks' files are sparse: they are no cloud placeholders.
    options.skipPlaceholders = false;
    service.scan(root, options, {}, {}, [&](const TWScanService::Result& r) {
        ms = t.nsecsElapsed() / 1e6;
        if (nodes)
            *nodes = qsizetype(r.nodes.size());
        loop.quit();
    });
    loop.exec();
    return ms;
}

}  // namespace bench
