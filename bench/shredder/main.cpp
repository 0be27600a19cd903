// Shreds a file of real random data at 1, 3 and 7 passes and reports the
// time, the overwrite throughput (bytes written over time, fsync included)
// and the peak resident memory of the process. The file is made in the given
// folder (/var/tmp by default), so the numbers are those of a real disk.
#include "features/shredder/FileShredder.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

bool makeFile(const QByteArray& path, qint64 bytes) {
    const int fd = ::open(path.constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<unsigned char> chunk(4 * 1024 * 1024);
    for (qint64 left = bytes; left > 0;) {
        const size_t n = size_t(std::min<qint64>(left, qint64(chunk.size())));
        kernelRandomBytes(chunk.data(), n);
        if (::write(fd, chunk.data(), n) != ssize_t(n)) {
            ::close(fd);
            return false;
        }
        left -= qint64(n);
    }
    ::fsync(fd);
    ::close(fd);
    return true;
}

long peakKiB() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const QByteArray folder = argc > 2 ? QByteArray(argv[2]) : QByteArray("/var/tmp");
    QTextStream out(stdout);
    const FileShredder shredder;
    for (ShredPasses passes : {ShredPasses::one, ShredPasses::three, ShredPasses::seven}) {
        const QByteArray path = folder + "/tw-bench-shred-" + QByteArray::number(int(passes)) + ".bin";
        if (!makeFile(path, mib * 1024 * 1024)) {
            out << "cannot make " << path << "\n";
            return 1;
        }
        const long before = peakKiB();
        qint64 written = 0;
        AtomicFlag cancel;
        QElapsedTimer timer;
        timer.start();
        const ShredOutcome outcome = shredder.shred({path, passes, true, std::nullopt}, cancel,
                                                    [&](qint64 n) { written += n; });
        const double seconds = timer.nsecsElapsed() / 1e9;
        out << Qt::left << qSetFieldWidth(0) << int(passes) << " pass(es), " << mib << " MiB: "
            << QString::number(seconds, 'f', 2) << " s, "
            << QString::number(double(written) / (1024.0 * 1024.0) / seconds, 'f', 0) << " MiB/s written, peak RSS "
            << peakKiB() / 1024 << " MiB (was " << before / 1024 << " MiB)"
            << (outcome.ok() ? "" : ", FAILED: " + shredErrorMessage(outcome.error)) << "\n";
        out.flush();
        if (QFile::exists(QFile::decodeName(path)))
            QFile::remove(QFile::decodeName(path));
    }
    return 0;
}
