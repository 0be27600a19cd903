// Times a Trash scan of real files in three locations (home, a volume and a
// cloud provider) from start to the first results, a search and a sort by
// name over the whole list, and measures the GUI thread's longest stall with
// a 1 ms ticker while all of it runs. The tree stays in
// /var/tmp/tw-bench-trash-<count> for later runs.
#include "bench/common/ListTimings.h"
#include "features/trash/TrashCleanupVM.h"
#include "platform/Roots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void makeTree(const QString& root, int count) {
    if (QFile::exists(root + "/done"))
        return;
    const QString uid = QString::number(::getuid());
    const QStringList folders{root + "/home/.Trash", root + "/system/Volumes/Disk/.Trashes/" + uid,
                              root + "/home/Library/CloudStorage/Drive/.Trash"};
    const char* exts[] = {".jpg", ".pdf", ".zip", ".mov", ".txt", ".dmg", ".mp3", ".key", ""};
    for (const QString& f : folders)
        QDir().mkpath(f);
    for (int i = 0; i < count; ++i) {
        const QString dir = folders[i % 3];
        const QString name = QStringLiteral("Entry %1%2").arg(i).arg(QLatin1String(exts[i % 9]));
        const QByteArray path = QFile::encodeName(dir + "/" + name);
        if (i % 50 == 0) {  // a folder now and then
            ::mkdir(path.constData(), 0755);
            const QByteArray inner = path + "/inside.bin";
            const int fd = ::open(inner.constData(), O_CREAT | O_WRONLY, 0644);
            ::ftruncate(fd, 8192);
            ::close(fd);
            continue;
        }
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        ::ftruncate(fd, 100 + (i % 7) * 1000);
        ::close(fd);
    }
    QFile done(root + "/done");
    done.open(QIODevice::WriteOnly);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 50000;
    const QString root = QStringLiteral("/var/tmp/tw-bench-trash-%1").arg(count);
    QElapsedTimer build;
    build.start();
    makeTree(root, count);
    QTextStream out(stdout);
    out << "tree: " << root << " (" << build.elapsed() << " ms to prepare)" << Qt::endl;
    platform::Roots::setHome(root + "/home");
    platform::Roots::setSystemRoot(root + "/system");

    TrashCleanupServices services = TrashCleanupServices::standard();
    services.ensureAccess = [](const QString& folder) { return TrashCleanupServices::Access{true, folder}; };
    TrashCleanupVM vm(services);
    TrashCleanupChangeHandlers handlers(&vm);

    const bench::StallTicker stalls;

    QElapsedTimer t;
    t.start();
    vm.refreshAccessAndScan();
    bench::runUntil([&] { return vm.stage() == TrashCleanupVM::Stage::results; });
    const qint64 scanMs = t.elapsed();
    out << "scan to results: " << scanMs << " ms, " << vm.items().size() << " entries in "
        << vm.domains().size() << " locations" << Qt::endl;

    bench::timeSearchAndNameSort(vm, out, QStringLiteral("entry 4"), QLatin1String("Entry 0"),
                                 [](const TrashEntry& e) { return e.displayName; });
    bench::runUntil([&] { return vm.sizingSet().isEmpty(); });
    out << "folders measured by the prefetch: " << vm.sizeCache().size() << Qt::endl;
    out << "longest GUI-thread stall: " << QString::number(stalls.longestMs(), 'f', 1) << " ms" << Qt::endl;
    return 0;
}
