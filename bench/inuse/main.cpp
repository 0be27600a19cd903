// The one reading of the files in use, as every results page, the review
// sheet, removal and the shredder take it: FilesInUse::read(), one pass over
// /proc. Starts `processes` children shaped like a desktop's programs (each
// a copy of this one, with its libraries mapped, holding files open for
// reading and one for writing, and mapping two), then times the reading on
// the wall and on the CPU of the reading thread, and the marking of a list
// of 100,000 files after it (useOfListed, none of them held), as a page
// marks its rows.
//
//   bench_inuse [processes] [--rounds N] [--baseline OLD_BENCH_INUSE]
//
// processes defaults to 200; --baseline runs an earlier build's bench_inuse
// first with the same arguments.
#include "platform/FilesInUse.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kFilesEach = 20;

double threadCpuMs() {
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int argumentAfter(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return QByteArray(argv[i + 1]).toInt();
    return fallback;
}

int firstCount(int argc, char** argv, int fallback) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            ++i;
            continue;
        }
        const int n = QByteArray(argv[i]).toInt();
        if (n > 0)
            return n;
    }
    return fallback;
}

// What the machine's processes hold as this process can read it: how many
// processes, descriptors and lines of mappings a pass goes through.
QString population() {
    qint64 processes = 0, descriptors = 0, mapLines = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        ++processes;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        descriptors += fds.entryList(QDir::System | QDir::NoDotAndDotDot).size();
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (maps.open(QIODevice::ReadOnly))
            mapLines += maps.readAll().count('\n');
    }
    return QStringLiteral("%1 processes, %2 descriptors, %3 lines of mappings")
        .arg(processes)
        .arg(descriptors)
        .arg(mapLines);
}

struct Figures {
    double median = 0, low = 0, high = 0;
};

Figures of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int count = firstCount(argc, argv, 200);
    const int rounds = std::max(3, argumentAfter(argc, argv, "--rounds", 30));
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--baseline") != 0)
            continue;
        out << "-- baseline: " << argv[i + 1] << Qt::endl;
        QProcess before;
        before.setProcessChannelMode(QProcess::MergedChannels);
        before.start(QString::fromLocal8Bit(argv[i + 1]),
                     {QString::number(count), QStringLiteral("--rounds"), QString::number(rounds)});
        before.waitForFinished(-1);
        for (const QByteArray& line : before.readAll().split('\n'))
            if (!line.isEmpty())
                out << "   before | " << QString::fromLocal8Bit(line) << Qt::endl;
        out << "-- this build:" << Qt::endl;
    }

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/tw-bench-inuse-XXXXXX"));
    std::vector<QByteArray> files;
    for (int i = 0; i < count * kFilesEach; ++i) {
        const QByteArray path = QFile::encodeName(scratch.path()) + "/file-" + QByteArray::number(i) + ".dat";
        QFile f(QFile::decodeName(path));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(4096, 'd')) != 4096)
            return 1;
        files.push_back(path);
    }
    int ready[2];
    if (::pipe(ready) != 0)
        return 1;
    std::vector<pid_t> children;
    const pid_t parent = ::getpid();
    for (int c = 0; c < count; ++c) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            for (int i = 0; i < kFilesEach; ++i) {
                const QByteArray& path = files[std::size_t(c * kFilesEach + i)];
                const int fd = ::open(path.constData(), i == 0 ? O_WRONLY | O_APPEND : O_RDONLY);
                if (i >= kFilesEach - 2 && fd >= 0) {
                    (void)::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
                    ::close(fd);
                }
            }
            (void)!::write(ready[1], "y", 1);
            for (;;)
                ::pause();
        }
        children.push_back(pid);
    }
    ::close(ready[1]);
    for (int c = 0; c < count; ++c) {
        char said = 0;
        if (::read(ready[0], &said, 1) != 1)
            break;
    }
    out << "population: " << population() << " (" << count << " started here)" << Qt::endl;

    std::vector<double> wall, cpu;
    platform::FilesInUse last;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const double before = threadCpuMs();
        last = platform::FilesInUse::read();
        cpu.push_back(threadCpuMs() - before);
        wall.push_back(t.nsecsElapsed() / 1e6);
    }
    const Figures w = of(wall), c = of(cpu);
    out << QStringLiteral("read: median %1 ms wall (%2-%3), %4 ms CPU (%5-%6), %7 rounds")
               .arg(w.median, 0, 'f', 2).arg(w.low, 0, 'f', 2).arg(w.high, 0, 'f', 2)
               .arg(c.median, 0, 'f', 2).arg(c.low, 0, 'f', 2).arg(c.high, 0, 'f', 2).arg(rounds)
        << Qt::endl;

    // A page marks each listed file from what its scan read: none held here.
    QElapsedTimer t;
    t.start();
    int marked = 0;
    for (quint64 i = 0; i < 100000; ++i)
        if (last.useOfListed("/nowhere/listed.dat", 4096, std::pair<quint64, quint64>(1, i + 1)) !=
            platform::FilesInUse::Use::none)
            ++marked;
    out << QStringLiteral("marking 100,000 listed files: %1 ms (%2 marked)")
               .arg(t.nsecsElapsed() / 1e6, 0, 'f', 2)
               .arg(marked)
        << Qt::endl;

    for (const pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}
